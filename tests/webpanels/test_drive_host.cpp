// The cloud drive host: its command table and legacy form, answered through
// its two evaluation operations; the real page set in a web view against
// the fake site's drive; the picker overlay and the alert.
#include "AccountTool.h"
#include "Defaults.h"
#include "DriveApi.h"
#include "PageSet.h"
#include "SelvoDiskCopyView.h"
#include "SelvoDiskViewController.h"
#include "SiteSettings.h"
#include "WebHostPage.h"
#include "support_site_replies.h"
#include "support_web.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>

#include <memory>

using namespace qn;
using namespace qn::test;
using qn::fakesite::FakeDrive;

namespace {

// Stored as the account token in SetUp; the baseParams answer must echo it back.
const QString kToken = QStringLiteral("drive-token");

// A drive host that keeps what it would evaluate and what reaches the
// placeholders of the transfer work, instead of showing anything.
class RecordingDrive : public SelvoDiskViewController {
public:
    // pageScripts and pickerScripts collect what the host would run in the drive page and in the
    // picker, alerts the alert texts, and placeholders one "name|arg|…" line per transfer
    // operation reached.
    QStringList pageScripts, pickerScripts, alerts, placeholders;

    void evaluateJavaScript(const QString &script) override { pageScripts << script; }
    void evaluateCopyJavaScript(const QString &script) override { pickerScripts << script; }
    void alert(const QString &text) override { alerts << text; }

protected:
    // Arguments are joined with '|', so an empty one shows as an empty field: a download list with
    // an empty key reads "downloadList||1|2|down", and an operation without arguments "recent|".
    void note(const QString &name, const QStringList &args) { placeholders << name + u'|' + args.join(u'|'); }
    void boxUploadWithParentID(const QString &a) override { note("upload", {a}); }
    void boxSigDownloadWithPcode(const QString &a, const QString &b) override { note("download", {a, b}); }
    void boxUpLoadListWithKey(const QString &a, const QString &b, const QString &c, const QString &d) override
    {
        note("uploadList", {a, b, c, d});
    }
    void boxDownLoadListWithKey(const QString &a, const QString &b, const QString &c, const QString &d) override
    {
        note("downloadList", {a, b, c, d});
    }
    void deleteMultiUploadListWithTaskIdString(const QString &a, const QString &b) override
    {
        note("deleteUploads", {a, b});
    }
    void deleteMultiDownloadListWithTaskIdString(const QString &a, const QString &b) override
    {
        note("deleteDownloads", {a, b});
    }
    void openFileByPcode(const QString &a, const QString &b, bool online) override
    {
        // The word online is added as a third field only when the flag is set.
        note("openPcode", online ? QStringList{a, b, "online"} : QStringList{a, b});
    }
    void openLoaclFileWithTaskId(const QString &a) override { note("openLocal", {a}); }
    void openLoaclFileDirWithTaskId(const QString &a) override { note("openDir", {a}); }
    void boxUpSigReloadWithTaskId(const QString &a) override { note("reupload", {a}); }
    void recentReadClick() override { note("recent", {}); }
    void searchUploadListWithKeyword(const QString &a) override { note("uploadSearch", {a}); }
    void boxSigUploadDeleteWithMd5Id(const QString &a) override { note("uploadDelMd5", {a}); }
    void boxSigUploadDeleteWithMd5Ids(const QString &a) override { note("uploadDelMd5s", {a}); }
    void boxSigDownloadDeleteWithMIdMd5Id(const QString &a, const QString &b) override
    {
        note("downloadDelPair", {a, b});
    }
    void boxSigDownloadDeleteWithMIds(const QString &a) override { note("downloadDelPairs", {a}); }
};

QJsonArray array(const QByteArray &json)
{
    // Text that is not a JSON array gives an empty array.
    return QJsonDocument::fromJson(json).array();
}

// The arguments of an answer script "name(a,b,…)" read back as JSON: each
// must be one string literal for the script to be what it seems.
QStringList scriptArguments(const QString &script, const QString &name)
{
    // A script that is not a call of name yields a single marker, which no check accepts.
    if (!script.startsWith(name + u'(') || !script.endsWith(u')'))
        return {QStringLiteral("<not a call of %1: %2>").arg(name, script)};
    // Strips name( and the closing parenthesis: for cb("a","b") the inner part is "a","b".
    const QString inner = script.mid(name.size() + 1, script.size() - name.size() - 2);
    QJsonParseError error{};
    // Read as a JSON array, an argument that is not one string literal either breaks the parse or
    // shows up as a non-string value.
    const QJsonArray values = QJsonDocument::fromJson(('[' + inner + ']').toUtf8(), &error).array();
    QStringList out;
    for (const QJsonValue &v : values)
        out << (v.isString() ? v.toString() : QStringLiteral("<not text>"));
    // The marker follows whatever did parse, so size and value checks fail.
    if (error.error != QJsonParseError::NoError)
        out << QStringLiteral("<bad script>");
    return out;
}

class DriveHostTest : public WebTest {
protected:
    void SetUp() override
    {
        // Each test starts from the base fixture's fake site, then adds a token and the drive API
        // on it.
        WebTest::SetUp();
        AccountTool::setAccountValue(AccountKeys::kTokenID, kToken);
        fakesite::serveDriveApi(site, drive);
        // The root folder "0" holds one folder and one file; their ids are kept for the rows that
        // act on them.
        folderA = drive->addFolder("0", "A", 1600000000);
        report = drive->addFile("0", "report", "pdf", "77", 2048, 1600000100);
    }
    void TearDown() override
    {
        // Replies still on their way land here, not in the next test.
        waitUntil(siteRepliesHandled);
        // The token is removed so the next test starts without it.
        Defaults::standard().removeObjectForKey(AccountKeys::kTokenID);
        WebTest::TearDown();
    }
    int actCount(const QString &act) const
    {
        int n = 0;
        // Counts over every request the site saw in this test, so callers compare against a count
        // taken before.
        for (const fakesite::Request &r : site.requests(QString::fromLatin1(fakesite::kDrivePath)))
            n += r.act() == act ? 1 : 0;
        return n;
    }
    // One drive given to serveDriveApi, so rows and checks see the same files.
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    QString folderA, report;
};

} // namespace

// Each command row: the request it makes (if any) and the answer script,
// whose every argument must read back as one JSON string.
TEST_F(DriveHostTest, CommandTableAnswersThroughTheSink)
{
    RecordingDrive host;
    // A folder name that would close a single-quoted script string and call another command; sent
    // percent-encoded as the page does, it must come back as this exact text.
    const QString tricky = QStringLiteral("');MacCall('ClearRecycle','x');//");
    const struct {
        const char *label;
        QJsonArray command;
        const char *act;              // nullptr: no request
        const char *target;           // "page", "picker" or nullptr: no answer
        QString function;
        std::function<void(const QStringList &args)> check;
    } rows[] = {
        {"listing with null sort and empty page",
         QJsonArray{"LoadDocsByID", "0", QJsonValue::Null, "", "1", "L9", "listed"}, "get_list", "page", "listed",
         [&](const QStringList &a) {
             // Six arguments: the listing, four "0" fields and the command's "L9" element; the
             // null sort and empty page are stored on the host as "0" and the fourth element "1"
             // as isSynRemote.
             ASSERT_EQ(a.size(), 6);
             EXPECT_TRUE(a[0].contains("\"report\""));
             EXPECT_EQ(a.mid(1), (QStringList{"0", "0", "0", "0", "L9"}));
             EXPECT_EQ(host.sortType, "0");
             EXPECT_EQ(host.page, "0");
             EXPECT_EQ(host.isSynRemote, "1");
         }},
        {"six elements of a listing", array(R"(["LoadDocsByID","0","1","2","1","L9"])"), nullptr, nullptr, {}, {}},
        {"capacity", array(R"(["getCapacity","cap"])"), "get_disk_capacity", "page", "cap",
         [](const QStringList &a) { EXPECT_EQ(a.value(1), "10737418240"); }},
        {"capacity without its callback element", array(R"(["getCapacity"])"), nullptr, nullptr, {}, {}},
        {"a folder named like script", QJsonArray{"createFolderForRemote", QString::fromLatin1(QUrl::toPercentEncoding(tricky)), "0", "made"},
         "insert", "page", "made", [&](const QStringList &a) { EXPECT_EQ(a.value(0), tricky); }},
        {"rename", QJsonArray{"renameFileForRemote", "new%20name", report, "renamed"}, "update_box", "page", "renamed",
         [&](const QStringList &a) {
             // The rename answer carries "0", the file's id and the name percent-decoded from
             // "new%20name".
             EXPECT_EQ(a.value(0), "0");
             EXPECT_EQ(a.value(1), report);
             EXPECT_EQ(a.value(2), "new name");
         }},
        {"search", array(R"(["searchList","new","found"])"), "search_box", "page", "found",
         [](const QStringList &a) { EXPECT_TRUE(a.value(0).contains("new name")); }},
        {"folder list goes to the picker", array(R"(["getFloderListById","0","folders"])"), "get_floder_list",
         "picker", "folders", [](const QStringList &a) { EXPECT_TRUE(a.value(0).contains("\"A\"")); }},
        {"copy goes to the picker", QJsonArray{"copyFileOption", "1", folderA, report, "copied"}, "get_copy_confirm",
         "picker", "copied", [](const QStringList &a) { EXPECT_EQ(a.value(0), "0"); }},
        {"delete", QJsonArray{"deleteFile", report, "deleted"}, "delete_box", "page", "deleted",
         [&](const QStringList &a) { EXPECT_EQ(a.value(0), report); }},
        {"delete with a callback that is not a name", QJsonArray{"deleteFile", folderA, "x);alert(1"}, "delete_box",
         nullptr, {}, {}},
        {"recycle bin", array(R"(["getRecycleData","3","bin"])"), "get_recycle", "page", "bin",
         [&](const QStringList &a) {
             // The report is in the bin because the delete row above removed it; recycle page "3"
             // leaves selectIndex at 2.
             EXPECT_TRUE(a.value(0).contains(report));
             EXPECT_EQ(host.selectIndex, 2u);
         }},
        {"recover", QJsonArray{"recoverFile", report, "back"}, "get_recycle_back", "page", "back",
         [&](const QStringList &a) { EXPECT_EQ(a.mid(0, 2), (QStringList{report, "0"})); }},
        {"delete from the bin", QJsonArray{"DeleteRecycleFile", folderA, "gone"}, "get_recycle_delete", "page",
         "gone", [&](const QStringList &a) { EXPECT_EQ(a.mid(0, 3), (QStringList{folderA, "0", "0"})); }},
        {"clear the bin", array(R"(["ClearRecycle","cleared"])"), "recycle_delete_all", "page", "cleared",
         [](const QStringList &a) { EXPECT_EQ(a.mid(0, 3), (QStringList{"", "1", "0"})); }},
        {"bought documents", array(R"(["displayBuyDoc","2","bought"])"), "user_buy", "page", "bought",
         [&](const QStringList &a) {
             // Bought documents echo the page "2" and leave selectIndex at 1.
             EXPECT_EQ(a.value(1), "2");
             EXPECT_EQ(host.selectIndex, 1u);
         }},
        {"base parameters", array(R"(["baseParams"])"), nullptr, "page", "setBaseParams",
         [&](const QStringList &a) { EXPECT_EQ(a, (QStringList{pageSetFolder(), kToken, site.baseUrl()})); }},
        {"unknown command", array(R"(["formatDisk","cb"])"), nullptr, nullptr, {}, {}},
        {"command word not text", array(R"([7,"cb"])"), nullptr, nullptr, {}, {}},
    };
    // All rows share one host and one drive, so order matters: the search finds "new name" only
    // after the rename row, and the bin holds the report only after the delete row.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        // Counts are taken before each row because requests from earlier rows stay in the site's
        // log.
        const int before = row.act ? actCount(QString::fromLatin1(row.act)) : 0;
        const int pageBefore = host.pageScripts.size(), pickerBefore = host.pickerScripts.size();
        host.MacCall(row.command);
        if (row.act) {
            EXPECT_TRUE(waitUntil([&] { return actCount(QString::fromLatin1(row.act)) == before + 1; }));
        }
        const QString target = row.target ? QString::fromLatin1(row.target) : QString();
        // A reference to the list the answer should land in, compared with its size before the
        // command.
        QStringList &scripts = target == "picker" ? host.pickerScripts : host.pageScripts;
        const int start = target == "picker" ? pickerBefore : pageBefore;
        // This wait only lets the answer arrive; its exact count is checked once every reply is
        // handled.
        if (row.target)
            waitUntil([&] { return scripts.size() > start; });
        // Every reply handled: a late or second answer would show.
        ASSERT_TRUE(waitUntil(siteRepliesHandled));
        EXPECT_TRUE(host.alerts.isEmpty()) << host.alerts.join('\n').toStdString();
        if (!row.target) {
            // Rows without a target leave both lists as they were, including the delete whose
            // callback is not a name: its request still goes out but nothing is answered.
            EXPECT_EQ(host.pageScripts.size(), pageBefore);
            EXPECT_EQ(host.pickerScripts.size(), pickerBefore);
            continue;
        }
        // Exactly one answer, and nothing on the other list.
        ASSERT_EQ(scripts.size(), start + 1);
        EXPECT_EQ((target == "picker" ? host.pageScripts.size() : host.pickerScripts.size()),
                  target == "picker" ? pageBefore : pickerBefore);
        if (row.check)
            row.check(scriptArguments(scripts.last(), row.function));
    }
}

// The transfer commands reach their (placeholder) operations with the
// elements the table names; "config" reaches the window only for "upd".
TEST_F(DriveHostTest, TransferCommandsAndConfigPassTheirElements)
{
    RecordingDrive host;
    QStringList clicks;
    // clickBlock records the config types that reach the window.
    host.clickBlock = [&](const QString &type) { clicks << type; };
    const struct {
        QByteArray command;
        QString placeholder;   // empty: none
        unsigned selectIndex;
    } rows[] = {
        {R"(["boxDownload","ignored","77","report.pdf"])", "download|77|report.pdf", 0},
        {R"(["boxDownload","ignored","77"])", {}, 0},
        {R"(["boxUpload","5"])", "upload|5", 0},
        {R"(["boxUpLoadList","k","1","2","up"])", "uploadList|k|1|2|up", 4},
        {R"(["boxDownLoadList","","1","2","down"])", "downloadList||1|2|down", 3},
        {R"(["deleteMultiUploadList","t1,t2","cb"])", "deleteUploads|t1,t2|cb", 3},
        {R"(["deleteMultiDownloadList","t3","cb"])", "deleteDownloads|t3|cb", 3},
        {R"(["openFileByPcode","77","report.pdf"])", {}, 3},
        {R"(["openFileByPcode","77","report.pdf",""])", "openPcode|77|report.pdf", 3},
        {R"(["openFileByPcode","77","report","1"])", "openPcode|77|report|online", 3},
        {R"(["openLocalFile","t1"])", "openLocal|t1", 3},
        {R"(["openLoaclFileDir","t1"])", "openDir|t1", 3},
        {R"(["boxUpSigReload","t9"])", "reupload|t9", 3},
        {R"(["recentRead"])", "recent|", 3},
        {R"(["open"])", {}, 3},
        {R"(["clearHisDoc"])", {}, 3},
        {R"(["delAllDisplay"])", {}, 3},
        {R"(["config","vip"])", {}, 3},
        {R"(["config","upd"])", {}, 3},
        {R"(["config"])", {}, 3},
    };
    // selectIndex carries over between rows: the upload list sets 4, the download list 3, and no
    // later row changes it.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.command.toStdString());
        host.placeholders.clear();
        host.MacCall(array(row.command));
        // Each row reaches at most one operation; a download or a pcode open with only three
        // elements reaches none, and the open flag "1" adds the online field.
        EXPECT_EQ(host.placeholders, row.placeholder.isEmpty() ? QStringList() : QStringList{row.placeholder});
        EXPECT_EQ(host.selectIndex, row.selectIndex);
    }
    // Only "upd" reaches clickBlock; "vip" and a config without its word do not.
    EXPECT_EQ(clicks, QStringList{"upd"});
    EXPECT_TRUE(host.pageScripts.isEmpty());
    // None of these commands answers the page or asks the drive anything.
    EXPECT_EQ(site.requests(QString::fromLatin1(fakesite::kDrivePath)).size(), 0);
}

TEST_F(DriveHostTest, LegacyForm)
{
    RecordingDrive host;
    QStringList clicks, opened;
    // webclick records the addresses the legacy openurl passes on.
    host.clickBlock = [&](const QString &type) { clicks << type; };
    host.webclick = [&](const QString &url) { opened << url; };
    const struct {
        QByteArray arguments;
        QString placeholder;
    } rows[] = {
        // The script array, its undefined callback arriving as null: asks, answers nobody.
        {R"(["jscall_cloud_disk",["getCapacity",null]])", {}},
        {R"(["jscall_cloud_disk",[]])", {}},
        {R"(["jscall_cloud_disk",null])", {}},
        // Not an array: its length is 0, and the call ends before the deletion tests.
        {R"(["jscall_cloud_disk","boxUpSigDel","m1"])", {}},
        {R"(["anything","boxUpSigDel","m1"])", "uploadDelMd5|m1"},
        {R"([null,"boxUpSigDel","m2"])", "uploadDelMd5|m2"},
        {R"(["boxUpMulDel","m1,m2"])", "uploadDelMd5s|m1,m2"},
        {R"(["mid","boxSigDownloadDel","md5"])", "downloadDelPair|mid|md5"},
        {R"(["boxMulDownloadDel","a_b,c_d"])", "downloadDelPairs|a_b,c_d"},
        {R"(["boxUpSearch","rep"])", "uploadSearch|rep"},
        {R"(["boxUpSearch"])", {}},
        {R"(["config","upd"])", {}},
        {R"(["config","vip"])", {}},
        {R"(["config",""])", {}},
        {R"(["openurl","https://example.org/p-1.html"])", {}},
        {R"(["saveCurrID","42"])", {}},
        {R"(["copy","copied text"])", {}},
        {R"(["hisdisplay","x"])", {}},
    };
    // The deletion words are read at different places, as the rows show: boxUpSigDel and
    // boxSigDownloadDel as the second element, boxUpMulDel, boxMulDownloadDel and boxUpSearch as
    // the first.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments.toStdString());
        host.placeholders.clear();
        host.MacCallEx(array(row.arguments));
        EXPECT_EQ(host.placeholders, row.placeholder.isEmpty() ? QStringList() : QStringList{row.placeholder});
    }
    // Only the first row asks for the capacity; the empty and null script arrays ask nothing.
    EXPECT_TRUE(waitUntil([&] { return actCount("get_disk_capacity") == 1; }));
    ASSERT_TRUE(waitUntil(siteRepliesHandled));
    // Checked again once every reply is handled, so a late second request would show.
    EXPECT_EQ(actCount("get_disk_capacity"), 1);
    EXPECT_TRUE(host.pageScripts.isEmpty());
    EXPECT_EQ(clicks, QStringList{"upd"});
    EXPECT_EQ(opened, QStringList{"https://example.org/p-1.html"});
    // saveCurrID stores its element as the current parent id.
    EXPECT_EQ(host.currentParentID, "42");
    EXPECT_EQ(QApplication::clipboard()->text(), "copied text");
}

TEST_F(DriveHostTest, AlertIsPlainTextAndApplicationModal)
{
    SelvoDiskViewController host;
    // Markup and non-ASCII text must show as they are, not as rich text.
    host.alert(QStringLiteral("<b>名字</b>"));
    QMessageBox *box = nullptr;
    // The box is found by polling the top-level widgets for a visible message box.
    waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                box = b;
        return box != nullptr;
    });
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("<b>名字</b>"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    // Closed so the box does not stay open into later tests.
    box->close();
}

TEST_F(DriveHostTest, PickerTitleFollowsTheCopyFlag)
{
    // The real page set, so the picker's page can load.
    setPageSetFolder(sourcePageSetFolder());
    SelvoDiskViewController host;
    QWidget *view = host.view();
    view->resize(900, 600);
    view->show();
    const struct {
        const char *flag;
        const char *title;
    } rows[] = {{"1", "复制文件至"}, {"2", "复制文件至"}, {"0", "移动文件至"}, {"abc", "移动文件至"}, {"", "移动文件至"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.flag);
        // Hidden first, so visibility afterwards shows that this call opened the picker.
        host.selvoDiskCopyView->hide();
        host.MacCall(QJsonArray{"windows_copy", "1,2", row.flag});
        EXPECT_TRUE(host.selvoDiskCopyView->isVisible());
        EXPECT_EQ(host.selvoDiskCopyView->title(), QString::fromUtf8(row.title));
        EXPECT_EQ(host.selvoDiskCopyView->titleTextField->text(), QString::fromUtf8(row.title));
    }
    // The picker page's query after the last row: the id list "1,2" percent-encoded as 1%2C2 and
    // the empty flag as an empty isCopy.
    EXPECT_TRUE(waitUntil([&] {
        return evaluate(host.selvoDiskCopyView->page(), "location.search + '|' + document.readyState").toString() ==
               "?idList=1%2C2&isCopy=|complete";
    }));
    // The overlay covers the drive; the panel is centred.
    EXPECT_EQ(host.selvoDiskCopyView->geometry(), view->rect());
    // A 666 by 440 panel centred in 900 by 600 sits at x = (900 − 666) / 2 = 117 and y = (600 −
    // 440) / 2 = 80.
    EXPECT_EQ(host.selvoDiskCopyView->backView->geometry(), QRect((900 - 666) / 2, (600 - 440) / 2, 666, 440));
    // A title wider than the panel ends in an ellipsis.
    host.selvoDiskCopyView->setTitle(QString(200, u'复'));
    // U+2026 is the ellipsis character.
    EXPECT_TRUE(host.selvoDiskCopyView->titleTextField->text().endsWith(QChar(0x2026)));
    // Too few elements: nothing opens.
    host.selvoDiskCopyView->hide();
    // windows_copy with only the id list and no flag opens nothing.
    host.MacCall(array(R"(["windows_copy","1"])"));
    EXPECT_FALSE(host.selvoDiskCopyView->isVisible());
}
