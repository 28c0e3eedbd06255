// The download folder sheet: its defaults, its check box and its folder.
#include "Defaults.h"
#include "PXMScopedBookMark.h"
#include "SelvoDiskSetupController.h"
#include "TestEnv.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <optional>

using namespace qn;
using namespace qn::test;

namespace {

const QString kPath = QString::fromLatin1(kSaveLocalPathKey);
const QString kSetup = QString::fromLatin1(kSaveLocalPathSetupKey);

class DriveSheetTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        Defaults::standard().removeObjectForKey(kPath);
        Defaults::standard().removeObjectForKey(kSetup);
    }
    static std::optional<QString> stored(const QString &key) { return Defaults::standard().stringForKey(key); }
};

} // namespace

// First use writes both defaults at once, even when the sheet is then
// cancelled.
TEST_F(DriveSheetTest, FirstLoadWritesDefaults)
{
    bool closed = false;
    {
        SelvoDiskSetupController sheet;
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        EXPECT_EQ(sheet.path, downloads);
        EXPECT_EQ(sheet.pathTextField->text(), QDir(downloads).dirName());
        EXPECT_FALSE(sheet.checkButton->isChecked());
        EXPECT_EQ(stored(kPath), downloads);
        EXPECT_EQ(stored(kSetup), "NO");
        sheet.closeClick = [&] { closed = true; };
        sheet.cancelButton->click();
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(stored(kSetup), "NO");
}

// The stored setup value decides the check box; only exactly "YES" ticks
// it, and a present value is never rewritten by loading.
TEST_F(DriveSheetTest, CheckBoxFollowsTheStoredValue)
{
    const struct {
        const char *value;
        bool checked;
    } rows[] = {{"YES", true}, {"NO", false}, {"yes", false}, {"1", false}};
    const QString folder = freshFolder("stored folder");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        Defaults::standard().setString(kPath, folder + "/");
        Defaults::standard().setString(kSetup, row.value);
        SelvoDiskSetupController sheet;
        EXPECT_EQ(sheet.checkButton->isChecked(), row.checked);
        EXPECT_EQ(stored(kSetup), row.value);
        // Stored with a trailing "/": still its last component.
        EXPECT_EQ(sheet.pathTextField->text(), QDir(folder).dirName());
    }
}

// Confirming stores the folder (with its bookmark) and the box's state; a
// mixed state writes no setup value.
TEST_F(DriveSheetTest, ConfirmStoresFolderAndCheckBox)
{
    const QString chosen = freshFolder("chosen");
    const struct {
        Qt::CheckState state;
        const char *before;
        const char *after;
    } rows[] = {{Qt::Checked, "NO", "YES"}, {Qt::Unchecked, "YES", "NO"}, {Qt::PartiallyChecked, "yes", "yes"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.after);
        Defaults::standard().setString(kSetup, row.before);
        SelvoDiskSetupController sheet;
        sheet.path = chosen;
        sheet.checkButton->setCheckState(row.state);
        int ensured = 0;
        sheet.ensureClick = [&] { ++ensured; };
        sheet.enterButton->click();
        EXPECT_EQ(ensured, 1);
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
        EXPECT_EQ(stored(kPath), chosen);
        EXPECT_EQ(stored(kSetup), row.after);
    }
    EXPECT_TRUE(PXMScopedBookMark::defaultShareBookmark()->bookmarkStartAccessingSecurityScopedResourceWithFilePath(chosen));
    PXMScopedBookMark::defaultShareBookmark()->bookmarkStopAccessingSecurityScopedResourceWithFilePath(chosen);

    // No folder at all: the Downloads folder is stored.
    SelvoDiskSetupController sheet;
    sheet.path.clear();
    sheet.enterButton->click();
    EXPECT_EQ(stored(kPath), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

// Browsing: OK takes the folder into the sheet (stored only on confirm);
// cancelling the browser or the sheet changes nothing.
TEST_F(DriveSheetTest, BrowseTakesAFolderOnlyOnOk)
{
    const QString first = freshFolder("first");
    const QString second = freshFolder("second");
    Defaults::standard().setString(kPath, first);
    SelvoDiskSetupController sheet;
    sheet.show();

    sheet.browsePathButton->click();
    auto *panel = qobject_cast<QFileDialog *>(sheet.folderPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(panel->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_FALSE(panel->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    panel->reject();
    EXPECT_EQ(sheet.path, first);

    sheet.browsePathButton->click();
    panel = qobject_cast<QFileDialog *>(sheet.folderPanel());
    ASSERT_NE(panel, nullptr);
    panel->selectFile(second);
    static_cast<QDialog *>(panel)->accept();
    EXPECT_EQ(QDir(sheet.path).canonicalPath(), QDir(second).canonicalPath());
    EXPECT_EQ(sheet.pathTextField->text(), QDir(second).dirName());
    EXPECT_EQ(stored(kPath), first);

    sheet.cancelButton->click();
    EXPECT_EQ(stored(kPath), first);
}
