/*
 * Runs the download folder dialog. The constructor lays out the path row, the check box and the
 * two buttons, then windowDidLoad reads the stored folder and ask flag from Defaults and writes a
 * default for each one that is empty. Browsing only changes path and the field. The folder and
 * flag are written only by enterButtonClick, which then saves a bookmark, runs ensureClick and
 * accepts. Cancel runs closeClick and rejects, and stores nothing.
 */
#include "SelvoDiskSetupController.h"

#include "Defaults.h"
#include "PXMScopedBookMark.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>

namespace qn {

namespace {

QString downloadsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

} // namespace

SelvoDiskSetupController::SelvoDiskSetupController(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SelvoDiskSetupController"));
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("下载文件保存至："), this), 0, 0);

    pathButton = new QPushButton(this);
    pathButton->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    pathButton->setFlat(true);
    pathButton->setFocusPolicy(Qt::NoFocus);
    pathTextField = new QLineEdit(this);
    pathTextField->setReadOnly(true);
    pathTextField->setMinimumWidth(220);
    browsePathButton = new QPushButton(QStringLiteral("浏览…"), this);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(pathButton);
    pathRow->addWidget(pathTextField, 1);
    pathRow->addWidget(browsePathButton);
    grid->addLayout(pathRow, 0, 1);

    checkButton = new QCheckBox(QStringLiteral("以后下载时使用此文件夹，不再询问"), this);
    grid->addWidget(checkButton, 1, 1);

    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    enterButton = new QPushButton(QStringLiteral("确定"), this);
    enterButton->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(enterButton);
    grid->addLayout(buttons, 2, 0, 1, 2);

    connect(browsePathButton, &QPushButton::clicked, this, &SelvoDiskSetupController::browsePathButtonClick);
    connect(enterButton, &QPushButton::clicked, this, &SelvoDiskSetupController::enterButtonClick);
    connect(cancelButton, &QPushButton::clicked, this, &SelvoDiskSetupController::cancelButtonClick);
    windowDidLoad();
}

void SelvoDiskSetupController::showPath(const QString &folder)
{
    // path keeps the full folder for saving, and the tooltip shows all of it next to the short
    // name in the field.
    path = folder;
    // The last component, also for a path given with a trailing "/".
    pathTextField->setText(QDir(folder).dirName());
    pathTextField->setToolTip(folder);
}

void SelvoDiskSetupController::windowDidLoad()
{
    Defaults &defaults = Defaults::standard();
    const QString folder = defaults.stringForKey(QLatin1String(kSaveLocalPathKey)).value_or(QString());
    const QString setup = defaults.stringForKey(QLatin1String(kSaveLocalPathSetupKey)).value_or(QString());
    // An absent or empty stored folder falls back to the Downloads location, and that fallback is
    // written back at once.
    if (folder.isEmpty()) {
        showPath(downloadsFolder());
        defaults.setString(QLatin1String(kSaveLocalPathKey), path);
    } else {
        showPath(folder);
    }
    // Only the exact text "YES" checks the box. Any other non-empty value unchecks it and is left
    // as stored, and an empty value is replaced by "NO".
    if (!setup.isEmpty()) {
        checkButton->setChecked(setup == QLatin1String("YES"));
    } else {
        checkButton->setChecked(false);
        defaults.setString(QLatin1String(kSaveLocalPathSetupKey), QStringLiteral("NO"));
    }
}

void SelvoDiskSetupController::browsePathButtonClick()
{
    // A click while the browser is open only brings it to the front, so at most one folder dialog
    // exists at a time.
    if (folderPanel_) {
        folderPanel_->raise();
        return;
    }
    auto *panel = new QFileDialog(this);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's own dialog offers "new folder" on every desktop.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setOption(QFileDialog::ReadOnly, false);
    panel->setDirectory(path);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    folderPanel_ = panel;
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        // Cleared on every result, so the next click opens a new dialog; WA_DeleteOnClose disposes
        // of this one.
        folderPanel_ = nullptr;
        const QStringList chosen = panel->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            showPath(chosen.first());
    });
    panel->open();
}

void SelvoDiskSetupController::enterButtonClick()
{
    Defaults &defaults = Defaults::standard();
    PXMScopedBookMark *bookmarks = PXMScopedBookMark::defaultShareBookmark();
    const QString stored = defaults.stringForKey(QLatin1String(kSaveLocalPathKey)).value_or(QString());
    // The stop runs only after a start that succeeded, so the two calls stay paired; the bookmark
    // for the new path is saved next.
    if (bookmarks->bookmarkStartAccessingSecurityScopedResourceWithFilePath(stored))
        bookmarks->bookmarkStopAccessingSecurityScopedResourceWithFilePath(stored);
    bookmarks->saveOpenFileToBookmarkWithFilePath(path);
    // An empty path falls back to the Downloads folder here too.
    defaults.setString(QLatin1String(kSaveLocalPathKey), path.isEmpty() ? downloadsFolder() : path);
    switch (checkButton->checkState()) {
    case Qt::Checked:
        defaults.setString(QLatin1String(kSaveLocalPathSetupKey), QStringLiteral("YES"));
        break;
    case Qt::Unchecked:
        defaults.setString(QLatin1String(kSaveLocalPathSetupKey), QStringLiteral("NO"));
        break;
    // A partly checked box leaves the stored flag as it was.
    case Qt::PartiallyChecked:
        break;
    }
    // ensureClick runs after the defaults are written, so it sees the new folder and flag, and
    // before accept() closes the dialog.
    if (ensureClick)
        ensureClick();
    accept();
}

void SelvoDiskSetupController::cancelButtonClick()
{
    if (closeClick)
        closeClick();
    reject();
}

} // namespace qn
