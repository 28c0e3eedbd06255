#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace qn {

// The preferences sheet, the only writer of "setupInfo.plist": the default
// zoom, whether it applies when a document opens (keep location), whether
// to check for updates and whether to keep a reading history. Filled from
// the file when made; confirm replaces the file with all four keys, cancel
// leaves it untouched.
class SetupControler : public QDialog {
    Q_OBJECT
public:
    explicit SetupControler(QWidget *parent = nullptr);

    // Outlets.
    QComboBox *laoutBox = nullptr;
    QComboBox *zoomBox = nullptr;
    QCheckBox *keepLocationButton = nullptr;
    QCheckBox *checkUpdateButton = nullptr;
    QCheckBox *keephistoryButton = nullptr;
    QPushButton *ensureButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *clearHistoryButton = nullptr;

    // Run after the file was written, with the layout and zoom texts.
    std::function<void(const QString &, const QString &)> ensureblock;
    // Run when the custom zoom-width layout is chosen.
    std::function<void()> customblock;
    // Run on cancel, after the sheet closed.
    std::function<void()> closeClick;

    // The zoom labels of the zoom menu, and the layout choices.
    static const QStringList &zoomTexts();
    static const QStringList &layoutTexts();
    static QString customZoomWidthText() { return QStringLiteral("自定义缩放宽度"); }

    // Fills the controls from the file; without one they keep their
    // initial states (first entries, every box on).
    void setupData();
    // Writes the file; a failed write shows a notice, keeps the sheet open
    // and leaves the old file.
    void ensureclick();
    void cancelclick();
    void actonclick();
    // Every history row goes from the store at once, without asking.
    void clearupHistory();

protected:
    void reject() override;
};

} // namespace qn
