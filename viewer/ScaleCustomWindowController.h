#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

#include <QComboBox>

namespace qn {

// The custom zoom window: the viewer's fixed zoom factors in an editable
// combo box. It only hands the chosen text back; the main window turns a
// text of the list into its factor (zoomRatioForText) and applies it.
class ScaleCustomWindowController : public QDialog {
    Q_OBJECT
public:
    explicit ScaleCustomWindowController(QWidget *parent = nullptr);

    // The fourteen entries, "8.33%" to "6400%", in list order.
    static const QStringList &entryTexts();

    // Stores the factor and selects the first entry within its tolerance;
    // with none, the combo box stays as it was.
    void setScale(double scale);
    double scale() const { return scale_; }

    QComboBox *comboBox() const { return comboBox_; }
    std::function<void(const QString &)> ensureBlock;
    std::function<void()> closeBlock;

    void ensureButtonClick();
    void cancelButtonClick();

protected:
    // The window's own close button and Esc cancel, as the cancel button.
    void reject() override;

private:
    double scale_ = 0;
    QPointer<QComboBox> comboBox_;
};

// The factor of an entry text, compared exactly; any other text has none.
std::optional<double> zoomRatioForText(const QString &text);

} // namespace qn
