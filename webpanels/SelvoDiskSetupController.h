#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qn {

inline constexpr const char *kSaveLocalPathKey = "pelkin_save_local_path";
inline constexpr const char *kSaveLocalPathSetupKey = "pelkin_save_local_path_setup";

// The download folder sheet: shows the folder drive downloads are saved
// into, lets the user browse for another, and has a check box that makes
// later downloads use the folder without asking. The choice lives in the
// user defaults ("pelkin_save_local_path", and "YES"/"NO" under
// "pelkin_save_local_path_setup"); the folder gets a bookmark on confirm.
// Loading writes the defaults (the Downloads folder, "NO") where they are
// absent or empty. The opener titles the window and opens it as a sheet.
class SelvoDiskSetupController : public QDialog {
    Q_OBJECT

public:
    explicit SelvoDiskSetupController(QWidget *parent = nullptr);

    QPushButton *pathButton = nullptr;
    QPushButton *browsePathButton = nullptr;
    QLineEdit *pathTextField = nullptr;
    QCheckBox *checkButton = nullptr;
    QPushButton *enterButton = nullptr;
    QPushButton *cancelButton = nullptr;
    // The chosen folder's full path.
    QString path;
    // Run after a confirmation is saved, and on cancel.
    std::function<void()> ensureClick;
    std::function<void()> closeClick;

    void windowDidLoad();
    // Browses for a folder (folders only, new ones may be made) as a sheet
    // on this window; OK takes it, cancel changes nothing.
    void browsePathButtonClick();
    void enterButtonClick();
    void cancelButtonClick();

    // The folder browser while it is open (tests).
    QDialog *folderPanel() const { return folderPanel_; }

private:
    void showPath(const QString &folder);

    QDialog *folderPanel_ = nullptr;
};

} // namespace qn
