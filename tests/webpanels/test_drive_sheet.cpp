// The download folder sheet: its defaults, its check box and its folder.
#include "Defaults.h"
#include "PXMScopedBookMark.h"
#include "SQLTool.h"
#include "SelvoDiskViewController.h"
#include "support_site_replies.h"
#include "support_web.h"
#include "SelvoDiskSetupController.h"
#include "TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QMessageBox>
#include <QPointer>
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

void clearDefaults()
{
    Defaults::standard().removeObjectForKey(kPath);
    Defaults::standard().removeObjectForKey(kSetup);
}

class DriveSheetTest : public ::testing::Test {
protected:
    void SetUp() override { clearDefaults(); }
    void TearDown() override { clearDefaults(); }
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

namespace {

// The drive host with the real sheet and notices, against the fake site.
class DriveHostSheetTest : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        clearDefaults();
        SQLTool::sharedSQLTool().deleteAllDownloadModels();
        site.addDownload("91", QByteArray(4096, 'x'));
    }
    void TearDown() override
    {
        host.reset();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w))
                w->close();
        // Replies still on their way land here, not in the next test.
        waitUntil(siteRepliesHandled);
        clearDefaults();
        WebTest::TearDown();
    }
    void send(const QJsonArray &command) { host->MacCall(command); }
    static QMessageBox *notice()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                return box;
        return nullptr;
    }

    std::unique_ptr<SelvoDiskViewController> host = std::make_unique<SelvoDiskViewController>();
};

} // namespace

TEST_F(DriveHostSheetTest, TheSheetComesFirstUnlessItsBoxWasLeftOn)
{
    const QString folder = freshFolder("sheet-downloads");
    // Cancelled: nothing is asked for.
    send({"boxDownload", "", "91", "Paper.pdf"});
    ASSERT_TRUE(host->setupC);
    EXPECT_EQ(host->setupC->windowTitle(), "文件路径保存选择");
    host->setupC->cancelButton->click();
    // A request made anyway would have reached the site by its answer.
    ASSERT_TRUE(waitUntil(siteRepliesHandled));
    EXPECT_EQ(site.hitCount("/doc.php"), 0);

    // Confirmed with the box on: the download goes into the chosen folder.
    send({"boxDownload", "", "91", "Paper.pdf"});
    ASSERT_TRUE(host->setupC);
    host->setupC->path = folder;
    host->setupC->checkButton->setChecked(true);
    host->setupC->enterButton->click();
    ASSERT_TRUE(waitUntil([&] { return host->downloads().downloadModels.value(0).status == "5"; }));
    EXPECT_EQ(QFileInfo(folder + "/Paper.pdf").size(), 4096);
    EXPECT_EQ(site.hitCount("/doc.php"), 1);

    // Next time no sheet.
    QPointer<SelvoDiskSetupController> before = host->setupC;
    send({"boxDownload", "", "91", "Paper.pdf"});
    EXPECT_EQ(host->setupC, before);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(folder + "/Paper (1).pdf").size() == 4096; }));
}

TEST_F(DriveHostSheetTest, NoticesAreWarningSheets)
{
    QStringList online;
    host->openOnlineFile = [&](const QString &code) { online << code; };
    send({"openFileByPcode", "92", "Archive.zip", ""});
    QMessageBox *box = notice();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "提示");
    EXPECT_EQ(box->informativeText(), "此格式的文档暂不支持打开。");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), "知道了");
    box->buttons().first()->click();
    EXPECT_TRUE(waitUntil([] { return notice() == nullptr; }));
    send({"openFileByPcode", "92", "Slides.PPTX", ""});
    EXPECT_EQ(online, QStringList{"92"});
}
