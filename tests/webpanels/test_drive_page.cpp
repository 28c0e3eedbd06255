// The drive's own pages in real web views against the fake site's drive:
// what a user does with the mouse shows in the site's request log and in
// the page's DOM.
#include "AccountTool.h"
#include "AppPaths.h"
#include "DiskTransferList.h"
#include "SQLTool.h"
#include "Defaults.h"
#include "DriveApi.h"
#include "FailView.h"
#include "PageSet.h"
#include "SelvoDiskCopyView.h"
#include "SelvoDiskViewController.h"
#include "WebHostPage.h"
#include "WebViews.h"
#include "support_site_replies.h"
#include "support_web.h"

#include <QFile>
#include <QJsonArray>
#include <QSet>
#include <QPushButton>
#include <QTest>
#include <QDir>

#include <memory>

using namespace qn;
using namespace qn::test;
using qn::fakesite::FakeDrive;

namespace {

class DrivePageTest : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        AccountTool::setAccountValue(AccountKeys::kTokenID, QStringLiteral("page-token"));
        fakesite::serveDriveApi(site, drive);
        folderA = drive->addFolder("0", "A", 1600000000);
        // A name that is markup must stay text in the page.
        report = drive->addFile("0", "<img src=x onerror=window.injected=1>report", "pdf", "77", 2048, 1600000100);
        host = showDrivePage();
    }
    void TearDown() override
    {
        closeDrivePage(host);
        Defaults::standard().removeObjectForKey(AccountKeys::kTokenID);
        WebTest::TearDown();
    }
    QWebEnginePage *page() { return host->drivePage(); }
    QVariant js(const QString &script) { return evaluate(page(), script); }
    // The names the page lists, in order.
    QStringList names()
    {
        return js("Array.from(document.querySelectorAll('#rows .itemName')).map(function(a){return a.textContent})")
            .toStringList();
    }
    // Generous: on a busy machine the web engine takes seconds to start
    // the page and list the drive.
    bool listedSoon(const QString &name, bool shown = true)
    {
        return waitUntil([&] { return names().contains(name) == shown; });
    }
    int actCount(const QString &act) const
    {
        int n = 0;
        for (const fakesite::Request &r : site.requests(QString::fromLatin1(fakesite::kDrivePath)))
            n += r.act() == act ? 1 : 0;
        return n;
    }
    // Ticks the row's check box as a click would.
    void tick(const QString &id)
    {
        js(QStringLiteral("document.querySelector('#rows input[data-id=\"%1\"]').click()").arg(id));
    }
    void click(const QString &selector)
    {
        js(QStringLiteral("document.querySelector('%1').click()").arg(selector));
    }
    // Types into the inline editor and presses Return.
    void typeInline(const QString &text)
    {
        js(QStringLiteral("var i = document.querySelector('input.inline'); i.value = %1;"
                          "i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));")
               .arg(jsonStringLiteral(text)));
    }

    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    QString folderA, report;
    std::unique_ptr<SelvoDiskViewController> host;
};

} // namespace

TEST_F(DrivePageTest, ListCreateRenameDeleteAndRecover)
{
    const QString markup = "<img src=x onerror=window.injected=1>report";
    // The root, with the base parameters given first.
    ASSERT_TRUE(listedSoon("A"));
    EXPECT_TRUE(names().contains(markup));
    EXPECT_GE(actCount("get_list"), 1);
    EXPECT_EQ(js("base.token").toString(), "page-token");
    EXPECT_EQ(js("base.site").toString(), site.baseUrl());
    EXPECT_EQ(js("window.injected === undefined").toBool(), true);
    EXPECT_EQ(js("document.querySelectorAll('#rows img').length").toInt(), 0);
    EXPECT_TRUE(waitUntil([&] { return js("document.getElementById('capacityText').textContent").toString().contains("/"); }));

    // Create a folder with a name the page must percent-encode.
    click("#newFolderButton");
    typeInline("报告 & 50%");
    ASSERT_TRUE(listedSoon("报告 & 50%"));
    EXPECT_EQ(actCount("insert"), 1);
    QString created;
    for (const fakesite::DriveItem &i : drive->children("0"))
        if (i.name == "报告 & 50%")
            created = i.id;
    ASSERT_FALSE(created.isEmpty());

    // Rename it from its row.
    js(QStringLiteral("document.querySelector('#rows tr[data-id=\"%1\"] td.actions button').click()").arg(created));
    typeInline("季度");
    ASSERT_TRUE(listedSoon("季度"));
    EXPECT_EQ(actCount("update_box"), 1);
    EXPECT_EQ(drive->item(created)->name, "季度");

    // Delete it.
    tick(created);
    click("#deleteButton");
    ASSERT_TRUE(listedSoon("季度", false));
    EXPECT_EQ(actCount("delete_box"), 1);
    EXPECT_TRUE(drive->item(created)->deleted);

    // Recover it from the bin.
    click("aside button[data-section=bin]");
    ASSERT_TRUE(listedSoon("季度"));
    EXPECT_EQ(actCount("get_recycle"), 1);
    tick(created);
    click("#recoverButton");
    ASSERT_TRUE(listedSoon("季度", false));
    EXPECT_EQ(actCount("get_recycle_back"), 1);
    EXPECT_FALSE(drive->item(created)->deleted);
    click("aside button[data-section=files]");
    EXPECT_TRUE(listedSoon("季度"));

    // Open a subfolder and come back by the breadcrumb.
    js("Array.from(document.querySelectorAll('#rows .itemName')).find(function(a){return a.textContent==='A'}).click()");
    EXPECT_TRUE(waitUntil([&] { return js("document.getElementById('crumbs').textContent").toString().endsWith("A"); }));
    EXPECT_EQ(host->currentParentID, folderA);
    js("document.querySelector('#crumbs a').click()");
    EXPECT_TRUE(listedSoon("季度"));
    EXPECT_EQ(host->currentParentID, "0");
}

TEST_F(DrivePageTest, CopyThroughThePicker)
{
    ASSERT_TRUE(listedSoon("A"));
    tick(report);
    click("#copyButton");
    SelvoDiskCopyView *picker = host->selvoDiskCopyView;
    ASSERT_TRUE(waitUntil([&] { return picker->isVisible(); }));
    EXPECT_EQ(picker->title(), "复制文件至");
    WebHostPage *pickerPage = picker->page();
    ASSERT_TRUE(waitUntil([&] {
        return evaluate(pickerPage, "document.querySelectorAll('#folders li').length").toInt() == 1;
    }));
    EXPECT_EQ(evaluate(pickerPage, "document.querySelector('#folders li').textContent").toString(), "A");
    evaluate(pickerPage, "document.querySelector('#folders li').click()");
    EXPECT_TRUE(waitUntil([&] { return evaluate(pickerPage, "path.length").toInt() == 2; }));
    const int listings = actCount("get_list");
    evaluate(pickerPage, "document.getElementById('confirmButton').click()");
    ASSERT_TRUE(waitUntil([&] { return !picker->isVisible(); }));
    EXPECT_EQ(actCount("get_copy_confirm"), 1);
    const QList<fakesite::DriveItem> inA = drive->children(folderA);
    ASSERT_EQ(inA.size(), 1);
    EXPECT_EQ(inA.first().pCode, "77");
    // Closing the picker lists the drive's current folder again.
    EXPECT_TRUE(waitUntil([&] { return actCount("get_list") > listings; }));
    EXPECT_TRUE(drive->item(report).has_value());
}

// Commands count only from the page set: the same page's script posted
// from a site page is dropped.
TEST_F(DrivePageTest, CommandsOnlyFromThePageSet)
{
    ASSERT_TRUE(listedSoon("A"));
    servePage("/drive.html", bridgePage(R"(["ClearRecycle","x"])"));
    const QUrl url(siteUrl("/drive.html"));
    page()->load(url);
    ASSERT_TRUE(waitForPage(page(), url));
    js("send(['deleteFile', '" + folderA + "', 'x'])");
    // Both messages handled, and a request made for one of them answered.
    ASSERT_TRUE(waitForPagePostsHandled(page()));
    ASSERT_TRUE(waitUntil(siteRepliesHandled));
    EXPECT_EQ(actCount("recycle_delete_all"), 0);
    EXPECT_EQ(actCount("delete_box"), 0);
}

// A page set that cannot be loaded shows the failure overlay; refresh
// builds new web views and a new picker and loads the page again.
TEST_F(DrivePageTest, FailureOverlayRebuildsTheDrive)
{
    SelvoDiskViewController broken;
    broken.loadWithUrlStr(pageSetFolder() + "/missing.html");
    broken.view()->resize(800, 500);
    broken.view()->show();
    ASSERT_TRUE(waitUntil([&] { return broken.failView() && broken.failView()->isVisible(); }));
    const QPointer<CustomWKWebView> oldView = broken.wkWebView;
    const QPointer<SelvoDiskCopyView> oldPicker = broken.selvoDiskCopyView;
    broken.urlstr = pageSetFolder() + "/default.html";
    broken.failView()->refreshButton()->click();
    waitUntil([&] { return oldView.isNull(); });
    EXPECT_TRUE(oldView.isNull());
    EXPECT_TRUE(oldPicker.isNull());
    ASSERT_NE(broken.selvoDiskCopyView, nullptr);
    EXPECT_FALSE(broken.selvoDiskCopyView->isVisible());
    EXPECT_TRUE(waitUntil([&] {
        return evaluate(broken.drivePage(), "document.querySelectorAll('#rows .itemName').length").toInt() == 2;
    }));
    EXPECT_EQ(broken.failView(), nullptr);
}

namespace {

TEST_F(DrivePageTest, ADownloadRisesToDoneInTheDownloadList)
{
    const QString folder = freshFolder("page-downloads");
    Defaults::standard().setString("pelkin_save_local_path", folder);
    Defaults::standard().setString("pelkin_save_local_path_setup", "YES");
    QByteArray bytes(3 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 % 251);
    site.addDownload("88", bytes);
    const QString book = drive->addFile("0", "Book.epub", "epub", "88", bytes.size(), 1600000200);
    QStringList opened;
    host->openLocalFile = [&opened](const QString &path) { opened << path; };
    ASSERT_TRUE(listedSoon("Book.epub"));

    // The row's download button, then the download list.
    js(QStringLiteral("document.querySelector('#rows tr[data-id=\"%1\"] td.actions button').click()").arg(book));
    click("aside button[data-section=downloads]");
    QSet<int> ratios;
    auto done = [&] {
        const QString ratio = js("(document.querySelector('#rows tr .ratio') || {}).textContent || ''").toString();
        if (!ratio.isEmpty())
            ratios.insert(ratio.trimmed().chopped(1).toInt());
        return js("(document.querySelector('#rows tr .status') || {}).textContent || ''").toString() == "已完成";
    };
    ASSERT_TRUE(waitUntil(done));
    EXPECT_EQ(js("document.querySelector('#rows tr .ratio').textContent").toString(), " 100%");
    EXPECT_FALSE(ratios.isEmpty());
    EXPECT_EQ(js("document.querySelectorAll('#rows tr').length").toInt(), 1);
    EXPECT_EQ(js("document.querySelector('#rows td.name').textContent").toString(), "Book.epub");
    EXPECT_EQ(readFile(folder + "/Book.epub"), bytes);

    // Its open button opens the file through the window.
    js("Array.from(document.querySelectorAll('#rows td.actions button')).find(function(b){return b.textContent==='打开'}).click()");
    EXPECT_TRUE(waitUntil([&] { return opened == QStringList{folder + "/Book.epub"}; }));
    // Removed from the list, and from the store.
    js("Array.from(document.querySelectorAll('#rows td.actions button')).find(function(b){return b.textContent==='删除'}).click()");
    EXPECT_TRUE(waitUntil([&] { return js("document.querySelectorAll('#rows tr').length").toInt() == 0; }));
    EXPECT_TRUE(host->downloads().downloadModels.isEmpty());
}

// A download button pressed with the mouse downloads once: a later Enter
// in the page (meant for anything else) does not press it again and make
// a second copy.
TEST_F(DrivePageTest, EnterAfterADownloadButtonDownloadsNothingMore)
{
    const QString folder = freshFolder("page-enter");
    Defaults::standard().setString("pelkin_save_local_path", folder);
    Defaults::standard().setString("pelkin_save_local_path_setup", "YES");
    site.addDownload("89", QByteArray(20000, 'x'));
    const QString paper = drive->addFile("0", "Paper.pdf", "pdf", "89", 20000, 1600000300);
    ASSERT_TRUE(listedSoon("Paper.pdf"));
    const QString button = QStringLiteral("document.querySelector('#rows tr[data-id=\"%1\"] td.actions button')").arg(paper);
    const QVariantList box =
        js(QStringLiteral("(function(){var r=%1.getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];})()")
               .arg(button))
            .toList();
    ASSERT_EQ(box.size(), 2);
    QWidget *surface = host->wkWebView->focusProxy();
    ASSERT_NE(surface, nullptr);
    const QPoint at(int(box[0].toDouble()), int(box[1].toDouble()));
    QTest::mouseClick(surface, Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitUntil([&] {
        const auto &rows = host->downloads().downloadModels;
        return !rows.isEmpty() && rows.last().status == QStringLiteral("5");
    }));
    // The page tells when it has taken each key (a button's press by the
    // keyboard comes with the key's own events, the Space's last).
    js("window.keysTaken = []; window.addEventListener('keyup', function(e) { keysTaken.push(e.key); }, true)");
    QTest::keyClick(surface, Qt::Key_Return);
    QTest::keyClick(surface, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return js("keysTaken.join(',')").toString() == "Enter, "; }));
    // A download the keys started would have asked the site by now.
    ASSERT_TRUE(waitForPagePostsHandled(page()));
    ASSERT_TRUE(waitUntil(siteRepliesHandled));
    EXPECT_EQ(site.hitCount("/doc.php"), 1);
    EXPECT_EQ(host->downloads().downloadModels.size(), 1);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"Paper.pdf"});
    // The stored row would meet the next host.
    for (const DiskDownloadModel &row : QList<DiskDownloadModel>(host->downloads().downloadModels))
        host->downloads().deleteMultiDownloadListWithTaskIdString(*row.taskId, QString());
}

TEST_F(DrivePageTest, RecentReadsListTheNewestHistory)
{
    SQLTool &store = SQLTool::sharedSQLTool();
    store.deleteAllHistoryData();
    for (int i = 0; i < 20; ++i) {
        HistoryFileModel m;
        m.fileId = QString::number(1000 + i);
        m.type = "pdf";
        m.fileName = QStringLiteral("读过的 %1").arg(i);
        m.fileCachePath = m.fileRealPath = QStringLiteral("/tmp/r%1.pdf").arg(i);
        m.createTime = QString::number(1700000000 + i);
        store.insertDataWithHistoryFileModel(m);
    }
    ASSERT_TRUE(listedSoon("A"));
    click("aside button[data-section=recent]");
    ASSERT_TRUE(waitUntil([&] { return names().size() == kRecentReadCount; }));
    EXPECT_EQ(names().first(), "读过的 19");
    EXPECT_EQ(host->dataList.size(), kRecentReadCount);

    // History switched off in the preferences: an empty list.
    ASSERT_TRUE(writeFile(cacheFolder() + "/setupInfo.plist",
                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                          "<key>quillnest-default-keephistory</key><string>NO</string></dict></plist>"));
    click("aside button[data-section=files]");
    ASSERT_TRUE(listedSoon("A"));
    click("aside button[data-section=recent]");
    EXPECT_TRUE(waitUntil([&] { return names().isEmpty() && host->dataList.isEmpty(); }));
    QFile::remove(cacheFolder() + "/setupInfo.plist");
    store.deleteAllHistoryData();
}

// A recent read of a site document opens it by its code; a local file's
// row has no command to send and is plain text.
TEST_F(DrivePageTest, RecentReadsOfSiteDocumentsOpenByTheirCode)
{
    SQLTool &store = SQLTool::sharedSQLTool();
    store.deleteAllHistoryData();
    const struct {
        const char *kind, *id, *name;
    } rows[] = {
        {"local", "1700000001", "本地文件"},
        {"local-xdf", "2718", "离线文档"},
        {"web", "31415", "在线文档"},
    };
    int time = 1700000000;
    for (const auto &r : rows) {
        HistoryFileModel m;
        m.fileId = QString::fromLatin1(r.id);
        m.type = QString::fromLatin1(r.kind);
        m.fileName = QString::fromUtf8(r.name);
        m.fileCachePath = m.fileRealPath = QStringLiteral("/tmp/%1.pdf").arg(r.id);
        m.createTime = QString::number(++time);
        store.insertDataWithHistoryFileModel(m);
    }
    QStringList opened;
    host->openOnlineFile = [&opened](const QString &code) { opened << "online " + code; };
    host->openLocalFile = [&opened](const QString &path) { opened << "local " + path; };
    ASSERT_TRUE(listedSoon("A"));
    click("aside button[data-section=recent]");
    ASSERT_TRUE(waitUntil([&] { return names() == QStringList{"在线文档", "离线文档", "本地文件"}; }));
    const QStringList tags =
        js("Array.from(document.querySelectorAll('#rows .itemName')).map(function(a){return a.tagName})")
            .toStringList();
    EXPECT_EQ(tags, (QStringList{"A", "A", "SPAN"}));

    for (int i = 0; i < 3; ++i)
        js(QStringLiteral("document.querySelectorAll('#rows .itemName')[%1].click()").arg(i));
    EXPECT_TRUE(waitUntil([&] { return opened.size() == 2; }));
    ASSERT_TRUE(waitForPagePostsHandled(page()));
    EXPECT_EQ(opened, (QStringList{"online 31415", "online 2718"}));
    store.deleteAllHistoryData();
}

} // namespace
