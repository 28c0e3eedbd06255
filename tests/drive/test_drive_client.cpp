// The drive client against the fake site's drive: what each act sends,
// how each reply is answered, and the failures.
#include "AccountTool.h"
#include "Defaults.h"
#include "DriveApi.h"
#include "FakeSite.h"
#include "SelvoDiskClient.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "support_drive.h"
#include "support_site_replies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>

using qn::SelvoDiskClient;
using qn::fakesite::FakeDrive;
using qn::fakesite::FakeSite;
using qn::fakesite::Reply;
using qn::fakesite::Request;

namespace {

const QString kDrive = QString::fromLatin1(qn::fakesite::kDrivePath);
// A token with the wrapped form's separators in it must still arrive whole.
const QString kToken = QStringLiteral("tok&en=1");

QString pageEncoded(const QString &name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

class DriveClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, kToken);
        ASSERT_TRUE(site.start());
        qn::fakesite::serveDriveApi(site, drive);
        qn::SiteSettings::setSiteBase(site.baseUrl());
        qn::SiteSettings::setApiBase(site.baseUrl());
    }
    void TearDown() override
    {
        // Replies still on their way land here, not in the next test.
        qn::test::waitUntil(qn::test::siteRepliesHandled);
        qn::SiteSettings::reset();
        qn::Defaults::standard().removeObjectForKey(qn::AccountKeys::kTokenID);
    }

    // Waits for the sink to hold n calls and for every reply to be
    // handled, so that an extra call (or a late one where none is
    // expected) would show.
    QList<Call> callsAfter(int n)
    {
        qn::test::waitUntil([&] { return sink.calls.size() >= n && qn::test::siteRepliesHandled(); });
        return std::exchange(sink.calls, {});
    }
    // Runs one operation and answers the one call it led to.
    Call only(const std::function<void()> &op)
    {
        op();
        const QList<Call> calls = callsAfter(1);
        EXPECT_EQ(calls.size(), 1);
        return calls.value(0, alert(QStringLiteral("<none>")));
    }
    // The requests for an act, in order.
    QList<Request> acts(const QString &act) const
    {
        QList<Request> out;
        for (const Request &r : site.requests(kDrive))
            if (r.act() == act)
                out.append(r);
        return out;
    }
    // Lists a folder and answers the listing's items as parsed JSON.
    QJsonArray listed(const QString &folderId, const QString &sortCode = QStringLiteral("0"))
    {
        const Call c = only([&] { client.displayDocsByParentID(folderId, sortCode, "1", "0", "L", "list_cb"); });
        return jsonObject(c.arguments.value(0)).value("info").toArray();
    }

    FakeSite site;
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    RecordingSink sink;
    SelvoDiskClient client{sink};
};

// Every act's request: the wrapped ones carry only "pelkin" (and the
// client's "client"), whose decoded pairs are act, token and the act's
// own keys; the plain ones carry those as query fields.
TEST_F(DriveClientTest, EachActSendsItsKeysInItsForm)
{
    using Fields = QList<QPair<QString, QString>>;
    const struct {
        std::function<void(SelvoDiskClient &)> op;
        const char *act;
        bool wrapped;
        Fields keys;
    } cases[] = {
        {[](auto &c) { c.displayDocsByParentID("12", "3", "2", "1", "L", "cb"); }, "get_list", true, {{"id", "12"}}},
        {[](auto &c) { c.getCapacityWithCallBackMethod("cb"); }, "get_disk_capacity", true, {}},
        {[](auto &c) { c.createFolderForRemoteWithFolderName("n%20x", "12", "cb"); }, "insert", true,
         {{"name", "n x"}, {"parent_id", "12"}, {"type", "1"}}},
        {[](auto &c) { c.renameFileForRemoteWithFileName("m", "13", "cb"); }, "update_box", true,
         {{"name", "m"}, {"id", "13"}, {"type", "1"}}},
        {[](auto &c) { c.getFloderListByParentID("0", "cb"); }, "get_floder_list", true, {{"id", "0"}}},
        {[](auto &c) { c.deleteFileByIDs("1,2", "cb"); }, "delete_box", true, {{"id", "1,2"}}},
        {[](auto &c) { c.deleteRecycleFileWithFileIdString("3", "cb"); }, "get_recycle_delete", true, {{"id", "3"}}},
        {[](auto &c) { c.recoverFileWithFileIdString("4,5", "cb"); }, "get_recycle_back", true, {{"id", "4,5"}}},
        {[](auto &c) { c.clearRecycleWithMethodString("cb"); }, "recycle_delete_all", true, {}},
        {[](auto &c) { c.displayBuyDocWithPage("2", "cb"); }, "user_buy", true, {{"page", "2"}}},
        {[](auto &c) { c.recycleWithSortType("5", "cb"); }, "get_recycle", true, {}},
        {[](auto &c) { c.searchListWithSearchKey("a&b=c", "cb"); }, "search_box", false, {{"keyword", "a&b=c"}}},
        {[](auto &c) { c.copyFileOptionWithIsCopyString("1", "9", "1,2", "cb"); }, "get_copy_confirm", false,
         {{"target_id", "9"}, {"idList", "1,2"}}},
        {[](auto &c) { c.copyFileOptionWithIsCopyString("0", "9", "1", "cb"); }, "get_move_confirm", false,
         {{"target_id", "9"}, {"idList", "1"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.act);
        site.clearRequests();
        c.op(client);
        ASSERT_TRUE(qn::test::waitUntil([&] { return site.hitCount(kDrive) == 1; }));
        const Request r = site.requests(kDrive).at(0);
        EXPECT_EQ(r.method, "GET");
        Fields expected{{"act", QString::fromLatin1(c.act)}, {"token", kToken}};
        expected += c.keys;
        std::set<QString> plainNames;
        for (const auto &f : r.query)
            plainNames.insert(f.first);
        EXPECT_EQ(r.value("client"), "1");
        if (c.wrapped) {
            EXPECT_EQ(plainNames, (std::set<QString>{"client", "pelkin"}));
            EXPECT_EQ(r.pelkin, expected);
        } else {
            EXPECT_TRUE(r.pelkinText.isNull());
            std::set<QString> names{"client"};
            for (const auto &[key, value] : expected) {
                names.insert(key);
                EXPECT_EQ(r.values(key), QStringList{value}) << key.toStdString();
            }
            EXPECT_EQ(plainNames, names);
        }
        // Answers (or their absence) are the other tests' business.
        ASSERT_TRUE(qn::test::waitUntil(qn::test::siteRepliesHandled));
        sink.calls.clear();
    }
}

// Create, list, rename, delete, recover, delete for good and empty the
// bin, each answered in the order of its arguments.
TEST_F(DriveClientTest, FolderLifeThroughTheRecycleBin)
{
    const QString docs = drive->addFolder("0", "docs", 1600000000);
    drive->addFile(docs, "report", "pdf", "4242", 2048, 1600000100);

    Call c = only([&] { client.createFolderForRemoteWithFolderName("plans", docs, "created"); });
    ASSERT_EQ(c.function, "created");
    ASSERT_EQ(c.arguments.size(), 3);
    const QString plans = c.arguments[1];
    const std::optional<qn::fakesite::DriveItem> made = drive->item(plans);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, "plans");
    EXPECT_EQ(made->type, "1");
    EXPECT_EQ(made->parentId, docs);
    EXPECT_EQ(c, page("created", {"plans", plans, QString::number(made->createTime)}));

    // The folder first, the file after it, as sort code 0 puts them.
    c = only([&] { client.displayDocsByParentID(docs, "0", "", "1", "list-7", "listed"); });
    EXPECT_EQ(c.function, "listed");
    EXPECT_EQ(c.arguments.mid(1), (QStringList{docs, "0", "", "0", "list-7"}));
    const QJsonObject listing = jsonObject(c.arguments.value(0));
    EXPECT_EQ(listing.value("name"), QJsonValue("docs"));
    EXPECT_EQ(listing.value("idList"), QJsonValue("0," + docs));
    const QJsonArray info = listing.value("info").toArray();
    ASSERT_EQ(info.size(), 2);
    EXPECT_EQ(info[0].toObject().value("id"), QJsonValue(plans));
    EXPECT_EQ(info[1].toObject().value("p_code"), QJsonValue("4242"));
    EXPECT_EQ(info[1].toObject().value("size"), QJsonValue(2048));
    EXPECT_EQ(client.allModel().infos.size(), 2);

    c = only([&] { client.renameFileForRemoteWithFileName("plans%202027", plans, "renamed"); });
    EXPECT_EQ(drive->item(plans)->name, "plans 2027");
    EXPECT_EQ(c, page("renamed", {"0", plans, "plans 2027", "", c.arguments.value(4)}));
    EXPECT_FALSE(c.arguments.value(4).isEmpty());

    c = only([&] { client.deleteFileByIDs(plans, "deleted"); });
    EXPECT_EQ(c, page("deleted", {plans, "0", "删除成功"}));
    EXPECT_EQ(drive->recycled().size(), 1);
    EXPECT_EQ(listed(docs).size(), 1);

    c = only([&] { client.recycleWithSortType("3", "bin"); });
    const QJsonObject bin = jsonObject(c.arguments.value(0));
    EXPECT_EQ(c.arguments.size(), 1);
    EXPECT_EQ(bin.value("info").toArray().at(0).toObject().value("id"), QJsonValue(plans));

    c = only([&] { client.recoverFileWithFileIdString(plans, "recovered"); });
    EXPECT_EQ(c, page("recovered", {plans, "0", "还原成功"}));
    EXPECT_TRUE(drive->recycled().isEmpty());
    EXPECT_EQ(listed(docs).size(), 2);

    only([&] { client.deleteFileByIDs(plans, "deleted"); });
    c = only([&] { client.deleteRecycleFileWithFileIdString(plans, "gone"); });
    EXPECT_EQ(c, page("gone", {plans, "0", "0", "删除成功"}));
    EXPECT_FALSE(drive->item(plans));

    only([&] { client.deleteFileByIDs(docs, "deleted"); });
    c = only([&] { client.clearRecycleWithMethodString("cleared"); });
    EXPECT_EQ(c, page("cleared", {"", "1", "0", "回收站已清空"}));
    EXPECT_EQ(drive->itemCount(), 0);
    EXPECT_TRUE(listed("0").isEmpty());
}

// Names arrive percent-encoded by the page; the site receives them whole,
// "&" and "=" included, and the listing gives them back unchanged.
TEST_F(DriveClientTest, AwkwardFolderNamesReachTheSiteIntact)
{
    const QString names[] = {
        QStringLiteral("x&act=recycle_delete_all"),
        QStringLiteral("it's \"quoted\" \\ back\nslash"),
        QStringLiteral("100%"),
        QStringLiteral("50%26 off %3D %25 %2"),
        QStringLiteral("a+b 中文 ✓"),
        QStringLiteral("'); alert('x"),
    };
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const Call c = only([&] { client.createFolderForRemoteWithFolderName(pageEncoded(name), "0", "made"); });
        ASSERT_EQ(c.arguments.size(), 3);
        EXPECT_EQ(c.arguments[0], name);
        EXPECT_EQ(drive->item(c.arguments[1])->name, name);
        // Newest first: the folder just made leads the listing.
        const QJsonObject first = listed("0").first().toObject();
        EXPECT_EQ(first.value("id"), QJsonValue(c.arguments[1]));
        EXPECT_EQ(first.value("name"), QJsonValue(name));
    }
    // The forbidden act hidden in a name did not run.
    EXPECT_TRUE(acts("recycle_delete_all").isEmpty());
    EXPECT_EQ(drive->children("0").size(), std::size(names));
}

TEST_F(DriveClientTest, NamesThatDoNotPercentDecodeGoAsGiven)
{
    const struct {
        const char *fromPage;
        const char *sent;
    } cases[] = {
        {"100%", "100%"},           // bare "%"
        {"%zz", "%zz"},             // not hex
        {"%E4%B8", "%E4%B8"},       // cut-off UTF-8
        {"%FF", "%FF"},             // never UTF-8
        {"%41b%2B", "Ab+"},         // decodes; "+" stays a plus
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SelvoDiskClient::percentDecodedName(QString::fromUtf8(c.fromPage)), QString::fromUtf8(c.sent))
            << c.fromPage;
    const QString id = drive->addFolder("0", "old", 1);
    const Call c = only([&] { client.renameFileForRemoteWithFileName("%zz", id, "renamed"); });
    EXPECT_EQ(c.arguments.value(2), "%zz");
    EXPECT_EQ(drive->item(id)->name, "%zz");
}

// Refusals: the acts that report them show the reply's message (also a
// success nobody asked about); capacity, insert and rename stay silent.
TEST_F(DriveClientTest, RefusalsAlertOrStaySilentAsEachActSays)
{
    const QString id = drive->addFolder("0", "keep", 1);
    const QByteArray kRich = R"({"result":"1","message":"<b>没有权限</b>"})";
    const struct {
        const char *name;
        const char *act;
        Reply reply;
        std::function<void(SelvoDiskClient &)> op;
        QList<Call> expected;
    } cases[] = {
        {"delete refused", "delete_box", Reply::text(kRich), [&](auto &c) { c.deleteFileByIDs(id, "cb"); },
         {alert("<b>没有权限</b>")}},
        {"numeric 0 is no success", "delete_box", Reply::json({{"result", 0}, {"message", "m"}}),
         [&](auto &c) { c.deleteFileByIDs(id, "cb"); }, {alert("m")}},
        {"success without a callback", "delete_box", Reply::json({{"result", "0"}, {"message", "done"}}),
         [&](auto &c) { c.deleteFileByIDs(id, ""); }, {alert("done")}},
        {"silent success without message", "delete_box", Reply::json({{"result", "0"}}),
         [&](auto &c) { c.deleteFileByIDs(id, ""); }, {}},
        {"refusal without message", "get_recycle_back", Reply::json({{"result", "1"}}),
         [&](auto &c) { c.recoverFileWithFileIdString(id, "cb"); }, {alert("操作失败")}},
        {"body not JSON", "get_recycle_delete", Reply::text("<html>busy</html>"),
         [&](auto &c) { c.deleteRecycleFileWithFileIdString(id, "cb"); }, {alert("服务器返回的数据无法识别")}},
        {"clear refused", "recycle_delete_all", Reply::json({{"result", "2"}, {"message", "稍后再试"}}),
         [&](auto &c) { c.clearRecycleWithMethodString("cb"); }, {alert("稍后再试")}},
        {"copy refused", "get_copy_confirm", Reply::json({{"result", "1"}, {"message", "空间不足"}}),
         [&](auto &c) { c.copyFileOptionWithIsCopyString("1", "0", id, "cb"); }, {alert("空间不足")}},
        {"capacity numeric 0", "get_disk_capacity", Reply::json({{"result", 0}, {"countSize", 1}}),
         [&](auto &c) { c.getCapacityWithCallBackMethod("cb"); }, {}},
        {"insert refused", "insert", Reply::json({{"result", "1"}, {"message", "exists"}}),
         [&](auto &c) { c.createFolderForRemoteWithFolderName("n", "0", "cb"); }, {}},
        {"rename not JSON", "update_box", Reply::text("oops"),
         [&](auto &c) { c.renameFileForRemoteWithFileName("n", id, "cb"); }, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        site.scriptAct(kDrive, QString::fromLatin1(c.act), c.reply);
        c.op(client);
        ASSERT_TRUE(qn::test::waitUntil([&] { return acts(QString::fromLatin1(c.act)).size() > 0; }));
        EXPECT_EQ(callsAfter(int(c.expected.size())), c.expected);
        site.clearRequests();
    }
    // Scripted replies come first and leave the drive as it was.
    EXPECT_EQ(drive->item(id)->name, "keep");
    EXPECT_TRUE(drive->recycled().isEmpty());
}

// A failed request says in words what failed and why, and tells the page
// nothing.
TEST_F(DriveClientTest, TransportFailuresAreToldInWords)
{
    const struct {
        const char *name;
        Reply reply;
        QString why;
    } cases[] = {
        {"status 500", Reply::withStatus(500, R"({"result":"0"})"), "网站返回错误（HTTP 500）"},
        {"dropped", Reply::dropped(), "网站中断了连接"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every attempt fails, so a silent retry of the network stack
        // cannot turn the failure into a success.
        site.on(kDrive, [reply = c.reply](const Request &) { return reply; });
        client.displayDocsByParentID("0", "0", "1", "0", "L", "listed");
        EXPECT_EQ(callsAfter(1), QList<Call>{alert("读取文件列表失败：" + c.why + "。")});
        client.displayBuyDocWithPage("1", "bought");
        EXPECT_EQ(callsAfter(1), QList<Call>{alert("读取已购文档失败：" + c.why + "。")});
    }
}

// A request crosses the close of the kept-alive connection it went out on.
// An act that changes the drive is not sent a second time (the site may
// have made the change): it fails once, the page's last listing is read
// again, and one alert says what failed and that the listing shows what
// happened. An act that only reads is sent again and answered.
TEST_F(DriveClientTest, ActsThatChangeTheDriveAreNeverSentTwice)
{
    const struct {
        std::function<void(SelvoDiskClient &)> op;
        const char *act;
        const char *what;   // for a change, in its failure's words; nullptr for a read
    } cases[] = {
        {[](auto &c) { c.displayDocsByParentID("0", "0", "1", "0", "L", "cb"); }, "get_list", nullptr},
        {[](auto &c) { c.getFloderListByParentID("0", "cb"); }, "get_floder_list", nullptr},
        {[](auto &c) { c.recycleWithSortType("0", "cb"); }, "get_recycle", nullptr},
        {[](auto &c) { c.searchListWithSearchKey("a", "cb"); }, "search_box", nullptr},
        {[](auto &c) { c.displayBuyDocWithPage("1", "cb"); }, "user_buy", nullptr},
        {[](auto &c) { c.createFolderForRemoteWithFolderName("n", "0", "cb"); }, "insert", "新建文件夹"},
        {[](auto &c) { c.renameFileForRemoteWithFileName("m", "13", "cb"); }, "update_box", "重命名"},
        {[](auto &c) { c.deleteFileByIDs("1,2", "cb"); }, "delete_box", "删除"},
        {[](auto &c) { c.deleteRecycleFileWithFileIdString("3", "cb"); }, "get_recycle_delete", "彻底删除"},
        {[](auto &c) { c.recoverFileWithFileIdString("4", "cb"); }, "get_recycle_back", "还原"},
        {[](auto &c) { c.clearRecycleWithMethodString("cb"); }, "recycle_delete_all", "清空回收站"},
        {[](auto &c) { c.copyFileOptionWithIsCopyString("1", "9", "1", "cb"); }, "get_copy_confirm", "复制"},
        {[](auto &c) { c.copyFileOptionWithIsCopyString("0", "9", "1", "cb"); }, "get_move_confirm", "移动"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.act);
        // A connection left open by an answered request.
        client.getCapacityWithCallBackMethod("capacity", {});
        ASSERT_EQ(callsAfter(1).size(), 1);
        site.clearRequests();
        site.scriptAct(kDrive, QString::fromLatin1(c.act), Reply::hungUp());
        c.op(client);
        const QList<Call> calls = callsAfter(c.what ? 2 : 1);
        const QList<Request> sent = acts(QString::fromLatin1(c.act));
        if (c.what) {
            EXPECT_EQ(sent.size(), 1);
            // The last listing of the table's reads: the bought documents.
            ASSERT_EQ(calls.size(), 2);
            EXPECT_EQ(calls[0].function, "cb");
            EXPECT_EQ(calls[0].arguments.value(1), "1");
            EXPECT_EQ(calls[1], alert(QString::fromUtf8(c.what) +
                                      "未能确认：网站中断了连接。更改可能已在网盘生效。列表已刷新以显示结果。"));
        } else {
            EXPECT_EQ(sent.size(), 2);
            ASSERT_EQ(calls.size(), 1);
            EXPECT_NE(calls.first().target, Call::Alert);
        }
    }
}

// After a change that may have reached the site, the alert says how the
// listing read again went: refreshed, or not, and why; never that it was
// refreshed when its reading failed, and never in a second alert. With no
// listing to read again the page is asked to list, and the alert does not
// say how that went.
TEST_F(DriveClientTest, AnUnconfirmedChangeSaysHowTheListingWent)
{
    const QString unconfirmed = QStringLiteral("重命名未能确认：网站中断了连接。更改可能已在网盘生效。");
    const QString folder = drive->addFolder("0", "a", 1);
    // No listing asked for yet.
    site.scriptAct(kDrive, "update_box", Reply::hungUp());
    client.renameFileForRemoteWithFileName("b", folder, "renamed");
    EXPECT_EQ(callsAfter(2), (QList<Call>{alert(unconfirmed), page("reload", {})}));

    const struct {
        const char *name;
        std::optional<Reply> listing;   // the listing read again; none: as the drive holds it
        QList<Call> told;
    } cases[] = {
        {"the listing read again", std::nullopt,
         {alert(unconfirmed + QStringLiteral("列表已刷新以显示结果。"))}},
        {"the listing refused", Reply::withStatus(500),
         {alert(unconfirmed + QStringLiteral("列表未能刷新：网站返回错误（HTTP 500）。"))}},
        {"the listing cut off", Reply::dropped(),
         {alert(unconfirmed + QStringLiteral("列表未能刷新：网站中断了连接。"))}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        client.displayDocsByParentID("0", "0", "1", "0", "L", "listed");
        ASSERT_EQ(callsAfter(1).value(0).function, "listed");
        site.clearRequests();
        site.scriptAct(kDrive, "update_box", Reply::hungUp());
        if (c.listing) {
            // Every attempt fails, so a retry of the network stack cannot answer it.
            site.onAct(kDrive, "get_list", *c.listing);
        }
        client.renameFileForRemoteWithFileName("b", folder, "renamed");
        QList<Call> calls = callsAfter(c.listing ? 1 : 2);
        site.onAct(kDrive, "get_list", [this](const Request &r) { return drive->handle(r); });
        if (!c.listing) {
            ASSERT_EQ(calls.size(), 2);
            EXPECT_EQ(calls.takeFirst().function, "listed");
        }
        EXPECT_EQ(calls, c.told);
        EXPECT_EQ(acts("update_box").size(), 1);
        EXPECT_GE(acts("get_list").size(), 1);
    }
}

TEST_F(DriveClientTest, SiteStoppedDeleteAlertsAndEvaluatesNothing)
{
    const QString id = drive->addFolder("0", "a", 1);
    site.stop();
    client.deleteFileByIDs(id, "deleted");
    client.getCapacityWithCallBackMethod("cap", [&](const QJsonValue &, const QJsonValue &) {
        ADD_FAILURE() << "no capacity without a reply";
    });
    // Nothing reached the site: nothing to list again.
    const QList<Call> calls = callsAfter(2);
    EXPECT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls.contains(alert("删除失败：无法连接网站。")));
    EXPECT_TRUE(calls.contains(alert("读取网盘容量失败：无法连接网站。")));
    EXPECT_FALSE(drive->item(id)->deleted);
}

TEST_F(DriveClientTest, CapacityGoesToTheDoneCallbackFirstThenThePage)
{
    drive->totalSize = 5000;
    drive->addFile("0", "f", "pdf", "1", 1200, 1);
    QList<QJsonValue> seen;
    client.getCapacityWithCallBackMethod("capacity", [&](const QJsonValue &count, const QJsonValue &total) {
        seen = {count, total};
        EXPECT_TRUE(sink.calls.isEmpty()) << "the page hears after the done callback";
    });
    EXPECT_EQ(callsAfter(1), QList<Call>{page("capacity", {"1200", "5000"})});
    // As the reply holds them: a number and a text.
    EXPECT_EQ(seen, (QList<QJsonValue>{QJsonValue(1200), QJsonValue("5000")}));

    // With no callback name only the done callback hears.
    seen.clear();
    client.getCapacityWithCallBackMethod("", [&](const QJsonValue &count, const QJsonValue &) { seen = {count}; });
    EXPECT_TRUE(qn::test::waitUntil([&] { return !seen.isEmpty(); }));
    EXPECT_TRUE(callsAfter(0).isEmpty());
}

TEST_F(DriveClientTest, CopyAndMoveAnswerThePicker)
{
    const QString src = drive->addFolder("0", "src", 1);
    drive->addFile(src, "inner", "pdf", "7", 10, 2);
    const QString dst = drive->addFolder("0", "dst", 3);
    const QString loose = drive->addFile("0", "loose", "pdf", "8", 10, 4);

    EXPECT_EQ(only([&] { client.copyFileOptionWithIsCopyString("1", dst, src, "copied"); }),
              picker("copied", {"0", "复制成功"}));
    ASSERT_EQ(drive->children(dst).size(), 1);
    EXPECT_EQ(drive->children(drive->children(dst)[0].id).size(), 1) << "a folder is copied with its contents";
    EXPECT_EQ(drive->children(src).size(), 1);

    // Any flag but "1" moves.
    for (const char *flag : {"0", "true", ""}) {
        only([&] { client.copyFileOptionWithIsCopyString(QString::fromLatin1(flag), dst, loose, "moved"); });
        only([&] { client.copyFileOptionWithIsCopyString(QString::fromLatin1(flag), "0", loose, "moved"); });
    }
    EXPECT_EQ(acts("get_move_confirm").size(), 6);
    EXPECT_EQ(drive->item(loose)->parentId, "0");

    const Call c = only([&] { client.getFloderListByParentID("0", "folders"); });
    EXPECT_EQ(c.target, Call::Picker);
    const QJsonArray folders = jsonObject(c.arguments.value(0)).value("info").toArray();
    EXPECT_EQ(folders.size(), 2);
}

// Searches, bought documents and the bin hand the decoded text over
// unexamined; an empty body gives empty text; no callback name, no call.
TEST_F(DriveClientTest, TextRepliesGoToThePageDecoded)
{
    drive->addFile("0", "annual report", "pdf", "11", 1, 1);
    drive->addBought({{"p_code", "99"}, {"title", "bought one"}});

    Call c = only([&] { client.searchListWithSearchKey("report", "found"); });
    EXPECT_EQ(c.arguments.size(), 1);
    EXPECT_EQ(jsonObject(c.arguments[0]).value("info").toArray().size(), 1);

    c = only([&] { client.displayBuyDocWithPage("3", "bought"); });
    EXPECT_EQ(c.arguments.value(1), "3");
    EXPECT_EQ(jsonObject(c.arguments[0]).value("info").toArray().at(0).toObject().value("p_code"), QJsonValue("99"));

    const char *textActs[] = {"search_box", "user_buy", "get_recycle", "get_floder_list"};
    for (const char *act : textActs)
        site.scriptAct(kDrive, QString::fromLatin1(act), Reply::text(""));
    client.searchListWithSearchKey("x", "found");
    client.displayBuyDocWithPage("1", "bought");
    client.recycleWithSortType("0", "bin");
    client.getFloderListByParentID("0", "folders");
    // The four replies may come back in any order.
    QList<Call> empties = callsAfter(4);
    std::sort(empties.begin(), empties.end(), [](const Call &a, const Call &b) { return a.function < b.function; });
    EXPECT_EQ(empties, (QList<Call>{page("bin", {""}), page("bought", {"", "1"}), picker("folders", {""}),
                                    page("found", {""})}));

    client.searchListWithSearchKey("report", "");
    client.displayBuyDocWithPage("1", "");
    client.recycleWithSortType("0", "");
    client.getFloderListByParentID("0", "");
    client.deleteFileByIDs("nope", "");   // refused: still alerts
    ASSERT_TRUE(qn::test::waitUntil([&] { return site.hitCount(kDrive) >= 9; }));
    EXPECT_EQ(callsAfter(1), QList<Call>{alert("文件不存在")});
}

TEST_F(DriveClientTest, ListingAnswersCarryTheirOwnRequestAndSort)
{
    drive->addFile("0", "b", "pdf", "1", 1, 10);
    drive->addFile("0", "a", "pdf", "2", 1, 20);
    drive->addFolder("0", "z", 5);
    // Two listings outstanding at once, the first answered last.
    site.scriptAct(kDrive, "get_list", Reply::encodedJson(jsonObject(R"({"info":[{"id":"late"}]})")).after(300));
    client.displayDocsByParentID("0", "1", "4", "1", "first", "listed");
    client.displayDocsByParentID("0", "2", "5", "0", "second", "listed");
    const QList<Call> calls = callsAfter(2);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].arguments.mid(1), (QStringList{"0", "2", "5", "0", "second"}));
    EXPECT_EQ(calls[1].arguments.mid(1), (QStringList{"0", "1", "4", "0", "first"}));
    QStringList names;
    for (const QJsonValue &item : jsonObject(calls[0].arguments[0]).value("info").toArray())
        names << item.toObject().value("name").toString();
    EXPECT_EQ(names, (QStringList{"z", "b", "a"}));
    // The model is the last listing answered.
    ASSERT_EQ(client.allModel().infos.size(), 1);
    EXPECT_EQ(client.allModel().infos[0].fileId, QJsonValue("late"));

    // A reply that is not a listing gives one with no items.
    site.scriptAct(kDrive, "get_list", Reply::text("not encoded {"));
    const Call c = only([&] { client.displayDocsByParentID("0", "0", "1", "0", "L", "listed"); });
    EXPECT_EQ(jsonObject(c.arguments.value(0)), (QJsonObject{{"info", QJsonArray()}}));
}

TEST_F(DriveClientTest, NoAnswerOnceTheClientIsGone)
{
    auto gone = std::make_unique<SelvoDiskClient>(sink);
    site.scriptAct(kDrive, "delete_box", Reply::json({{"result", "1"}, {"message", "m"}}).after(200));
    gone->deleteFileByIDs("1", "cb");
    gone->displayDocsByParentID("0", "0", "1", "0", "L", "listed");
    // Gone before any answer can have come back, however busy the machine;
    // both requests still reach the site and are answered.
    gone.reset();
    ASSERT_TRUE(qn::test::waitUntil([&] { return site.hitCount(kDrive) == 2; }));
    // Both answers came back and were handled.
    ASSERT_TRUE(qn::test::waitUntil(qn::test::siteRepliesHandled));
    EXPECT_TRUE(sink.calls.isEmpty());
}

} // namespace

// Without a site every act says so at once and nothing goes out.
TEST_F(DriveClientTest, WithoutASiteEveryActSaysSo)
{
    qn::SiteSettings::reset();
    client.displayDocsByParentID("0", "0", "1", "", "", "cb");
    client.getCapacityWithCallBackMethod("cb");
    client.displayBuyDocWithPage("1", "cb");
    client.recycleWithSortType("0", "cb");
    const Call notice = alert(QString::fromUtf8(qn::kNoSiteNotice));
    EXPECT_EQ(sink.calls, (QList<Call>{notice, notice, notice, notice}));
    // A request sent anyway would be answered (or refused) by now.
    ASSERT_TRUE(qn::test::waitUntil(qn::test::siteRepliesHandled));
    EXPECT_EQ(site.requestCount(), 0);
}
