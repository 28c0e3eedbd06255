// The account conversations against the fake site: what each request
// carries, what each reply stores, and how the heartbeat chain runs.
#include "AccountApi.h"
#include "AccountTool.h"
#include "Defaults.h"
#include "DocBase64.h"
#include "FakeSite.h"
#include "PrivilegeManager.h"
#include "SiteReplies.h"
#include "TestEnv.h"
#include "support_account_site.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>

using qn::AccountTool;
using qn::fakesite::AccountApi;
using qn::fakesite::FakeSite;
using qn::fakesite::Reply;
using qn::fakesite::Request;
namespace Keys = qn::AccountKeys;

namespace {

using qn::test::kApi;
using qn::test::kUpdate;

// Packs text with the same DocBase64 codec the stored account values and the site's packed replies
// use.
QString encoded(const QString &text)
{
    return qn::DocBase64::base64StringFromText(text);
}

QString encodedJson(const QJsonValue &value)
{
    // Arrays and objects need different QJsonDocument constructors, and any other value goes
    // through toObject as an empty object. Compact output keeps the packed bytes predictable.
    const QJsonDocument doc = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return encoded(QString::fromUtf8(doc.toJson(QJsonDocument::Compact)));
}

// A stored account value decoded straight from the defaults.
std::optional<QString> stored(const QString &key)
{
    const std::optional<QString> raw = qn::Defaults::standard().stringForKey(key);
    // A missing key gives nullopt, so tests can tell "not stored" apart from a stored empty text.
    if (!raw)
        return std::nullopt;
    return qn::DocBase64::textFromBase64String(*raw);
}

// The file as it settles: the store writes changes at most every half
// second, so what is pending is written first.
QByteArray defaultsFile()
{
    qn::Defaults::standard().flush();
    return qn::test::readFile(qn::Defaults::standard().path());
}

std::set<QString> plainFieldNames(const Request &r)
{
    // A set counts a repeated field once and ignores order, so only which plain fields appear is
    // compared.
    std::set<QString> names;
    for (const auto &f : r.query)
        names.insert(f.first);
    for (const auto &f : r.form)
        names.insert(f.first);
    return names;
}

class AccountRequestsTest : public qn::test::AccountSiteTest {
protected:
    // The default wait of three minutes leaves room for heartbeats that are scheduled in seconds.
    bool waitForActs(const QString &act, int count, int ms = 180000)
    {
        return qn::test::waitUntil([&] { return acts(act).size() >= count; }, ms);
    }

    // Runs start5 and waits for its completion; answers every value it got.
    QList<int> start5(const QString &token)
    {
        // The list is shared, so the callback still has somewhere to write if it fires after this
        // method returns.
        auto results = std::make_shared<QList<int>>();
        AccountTool::start5RequestWithToken(token, [results](int ok) { results->append(ok); });
        // After the first answer, the reply chains are drained so that any second call of the
        // callback would also be in the list. The tests then compare the whole list, which catches
        // an answer given twice.
        EXPECT_TRUE(qn::test::waitUntil([&] { return !results->isEmpty(); }));
        EXPECT_TRUE(afterReplyChains());
        return *results;
    }
    QList<QVariantMap> userConfig()
    {
        auto results = std::make_shared<QList<QVariantMap>>();
        AccountTool::getUserConfigWithDone([results](const QVariantMap &r) { results->append(r); });
        EXPECT_TRUE(qn::test::waitUntil([&] { return !results->isEmpty(); }));
        EXPECT_TRUE(afterReplyChains());
        return *results;
    }
};

// These are the two maps the configuration callback passes back for success and for failure, and
// they are compared exactly.
const QVariantMap kConfigSuccess{{"result", "1"}, {"message", "sucess"}};
const QVariantMap kConfigFailure{{"result", "0"}, {"message", "网络异常"}};

// --- what goes out ---------------------------------------------------------

TEST_F(AccountRequestsTest, EachRequestCarriesItsPackedText)
{
    // The standing account answers. The token is stored before the cases so that the configuration
    // and heartbeat texts carry a known value.
    qn::fakesite::serveAccountApi(site);
    AccountTool::setAccountValue(Keys::kTokenID, "stored-tok");
    const QString version = qn::applicationShortVersion();
    ASSERT_FALSE(version.isEmpty());

    struct Case {
        const char *name;
        std::function<void()> send;
        QByteArray method;
        QString path;
        QString pelkin;          // null: no pelkin field at all
        std::set<QString> plain; // the plain fields, besides pelkin's pairs
    };
    // Each case lists the exact packed pelkin text. The empty-token start still sends a "token="
    // pair with nothing after it. The GET cases send no pelkin at all, only plain fields.
    const Case cases[] = {
        {"start", [] { AccountTool::start5RequestWithToken("tok-9", {}); }, "POST", kApi,
         "act=start5&client=1&macid=" + kDeviceId + "&token=tok-9&version=" + version + "&if_check_remote_login=1",
         {"pelkin", "debug", "client"}},
        {"start with an empty token", [] { AccountTool::start5RequestWithToken("", {}); }, "POST", kApi,
         "act=start5&client=1&macid=" + kDeviceId + "&token=&version=" + version + "&if_check_remote_login=1",
         {"pelkin", "debug", "client"}},
        {"user configuration", [] { AccountTool::getUserConfigWithDone({}); }, "POST", kApi,
         "act=get_config_json&token=stored-tok&version=" + version, {"pelkin", "debug", "client"}},
        {"heartbeat", [] { AccountTool::getheartbeat(); }, "POST", kApi, "act=heartbeat&token=stored-tok",
         {"pelkin", "client"}},
        {"feature switch", [] { qn::PrivilegeManager::showFunctionWithSuccess({}, {}); }, "GET", kApi, QString(),
         {"act", "client"}},
        {"update text", [] { AccountTool::updataVersionFile(); }, "GET", kUpdate, QString(), {"client"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Keep the token the same for every case (a start reply replaces it).
        AccountTool::setAccountValue(Keys::kTokenID, "stored-tok");
        // Cleared so that first() below is this case's own request and not one left over from the
        // previous case's chain.
        site.clearRequests();
        c.send();
        // Only the first request is awaited here, and any chain it starts is drained at the end of
        // the loop.
        ASSERT_TRUE(qn::test::waitUntil([&] { return site.requestCount() >= 1; }));
        const Request r = site.requests().first();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.pelkinText, c.pelkin);
        EXPECT_EQ(plainFieldNames(r), c.plain);
        EXPECT_EQ(r.value("client"), "1");
        // debug and act are checked by value only where the case lists them among the plain
        // fields.
        if (c.plain.count("debug")) {
            EXPECT_EQ(r.values("debug"), QStringList{"1"});
        }
        if (c.plain.count("act")) {
            EXPECT_EQ(r.values("act"), QStringList{"if_apple_allow"});
        }
        // The chains that a reply starts run out before the next case.
        ASSERT_TRUE(afterReplyChains());
    }
}

// --- start request ---------------------------------------------------------

TEST_F(AccountRequestsTest, AcceptedStartStoresEveryValueThenFetchesUpdateTextAndBeats)
{
    AccountApi api;
    // At 300 seconds the armed beat cannot fire again during the test, so exactly one heartbeat is
    // seen.
    api.heartbeatSeconds = 300;
    qn::fakesite::serveAccountApi(site, api);

    // An empty token still gets a fresh one from the accepted reply, and the callback answers 1
    // exactly once.
    EXPECT_EQ(start5(""), QList<int>{1});
    ASSERT_TRUE(waitForActs("heartbeat", 1));
    // The next beat is armed only once the first beat's reply has been handled, so this wait puts
    // the whole chain behind the checks below.
    ASSERT_TRUE(qn::test::waitUntil([] { return AccountTool::pendingHeartbeatSeconds().has_value(); }));

    const QList<QPair<QString, QString>> expected = {
        {Keys::kTokenID, "config-token"}, // the configuration's token replaces the reply's
        {Keys::kVipDaysNew, "12"},
        {Keys::kMemberIdNew, "4711"},
        {Keys::kIfLoginNew, "1"},
        {Keys::kDynamicFileVersion, "7"},
        {Keys::kCloudDiskResourceVersion, "3"},
        {Keys::kEnableCloudDriveStart, "1"},
        {Keys::kCloudDiskSupportVersion, "2.0"},
        {Keys::kIsPaidVip, "1"},
        {Keys::kVipDays, "30"},
        {Keys::kIsLogin, "1"},
        {Keys::kUserId, "4711"},
        {Keys::kUploadMaxSize, "200"},
        {Keys::kEnableCloudDrive, "1"},
        {Keys::kScode, "s-42"},
        {Keys::kHeadImageUrl, "https://img.example/h.png"},
        {Keys::kNewVersion, "3.2.1"},
    };
    // Each value must decode to the expected text, and the raw stored string must differ from it.
    for (const auto &[key, value] : expected) {
        EXPECT_EQ(stored(key), value) << qPrintable(key);
        // Stored as codec text, never in the clear.
        EXPECT_NE(qn::Defaults::standard().stringForKey(key), value) << qPrintable(key);
    }
    // The chain's order, and the beat goes with the fresh token.
    QList<Request> all = site.requests();
    // Round trips are the test's own marks and not part of the chain.
    all.removeIf([](const Request &r) { return r.path == qn::test::kRoundTripPath; });
    ASSERT_GE(all.size(), 3);
    EXPECT_EQ(all[0].act(), "start5");
    EXPECT_EQ(all[1].path, kUpdate);
    // The beat carries config-token, so it went out after the configuration had replaced the token
    // from the start reply.
    EXPECT_EQ(all[2].pelkinText, "act=heartbeat&token=config-token");
    EXPECT_EQ(AccountTool::pendingHeartbeatSeconds(), 300);
    // There is still only one beat, because the next one waits 300 seconds.
    EXPECT_EQ(acts("heartbeat").size(), 1);
}

TEST_F(AccountRequestsTest, StartThatIsNotAcceptedChangesNothing)
{
    qn::fakesite::serveAccountApi(site);
    const QString html = "<html><body>Sign in to the hotel network</body></html>";
    const struct Case {
        const char *name;
        Reply reply;
    } cases[] = {
        {"refused", Reply::encodedJson({{"result", 1}, {"token", "other"}})},
        {"refused as text", Reply::encodedJson({{"result", "2"}, {"token", "other"}})},
        {"captive portal page", Reply::text(html.toUtf8())},
        {"plain JSON, not codec text", Reply::json({{"result", 0}, {"token", "other"}})},
        {"codec text that is no JSON", Reply::text(encoded("result=0").toLatin1())},
        {"codec JSON array", Reply::text(encodedJson(QJsonArray{0, 1}).toLatin1())},
        {"object without a result", Reply::encodedJson({{"token", "other"}})},
        {"empty body", Reply::text("")},
        {"server error", Reply::withStatus(500, Reply::encodedJson({{"result", 0}}).body)},
        {"dropped connection", Reply::dropped()},
    };
    // Set once before the cases. Each case checks that the whole defaults file, and these values
    // with it, stay exactly the same.
    AccountTool::setAccountValue(Keys::kTokenID, "keep-me");
    AccountTool::setAccountValue(Keys::kVipDaysNew, "5");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        site.clearRequests();
        site.onAct(kApi, "start5", c.reply);
        // The store is flushed before the file is read, so anything a refused start wrote would
        // show as a difference.
        const QByteArray before = defaultsFile();
        ASSERT_FALSE(before.isEmpty());
        // Every refused form, including an error status and a dropped connection, answers 0
        // exactly once.
        EXPECT_EQ(start5("keep-me"), QList<int>{0});
        EXPECT_EQ(defaultsFile(), before);
        EXPECT_EQ(AccountTool::tokenID(), "keep-me");
        // Neither the update text nor a heartbeat follows.
        EXPECT_TRUE(site.requests(kUpdate).isEmpty());
        EXPECT_TRUE(acts("heartbeat").isEmpty());
    }
}

// --- user configuration ----------------------------------------------------

TEST_F(AccountRequestsTest, UserConfigurationStoresItsFieldsByTheirRules)
{
    AccountApi api;
    api.config = AccountApi::defaultConfig();
    api.config["token"] = "";              // empty: the stored token stays
    api.config["scode"] = "";              // empty: not stored
    api.config["upload_max_size"] = "";    // stored whenever present
    api.config["vipdays"] = 45;            // numbers are stored as their text
    qn::fakesite::serveAccountApi(site, api);
    AccountTool::setAccountValue(Keys::kTokenID, "old-token");
    AccountTool::setAccountValue(Keys::kScode, "old-scode");
    AccountTool::setAccountValue(Keys::kUploadMaxSize, "100");

    // The configuration callback gets the success map exactly once.
    EXPECT_EQ(userConfig(), QList<QVariantMap>{kConfigSuccess});
    EXPECT_EQ(stored(Keys::kTokenID), "old-token");
    EXPECT_EQ(stored(Keys::kScode), "old-scode");
    // The raw string is read to show that an entry was written, holding the codec form of the
    // empty text.
    EXPECT_EQ(qn::Defaults::standard().stringForKey(Keys::kUploadMaxSize), encoded(""));
    EXPECT_EQ(stored(Keys::kVipDays), "45");
    EXPECT_EQ(stored(Keys::kIsPaidVip), "1");
    EXPECT_EQ(stored(Keys::kIsLogin), "1");
    EXPECT_EQ(stored(Keys::kUserId), "4711");
    EXPECT_EQ(stored(Keys::kEnableCloudDrive), "1");
    EXPECT_EQ(stored(Keys::kHeadImageUrl), "https://img.example/h.png");
    // Only the configuration: no start values, no update text, no beat.
    EXPECT_FALSE(stored(Keys::kVipDaysNew).has_value());
    // A single request: the configuration itself, with the round trips left out.
    EXPECT_EQ(madeRequests(), 1);
}

TEST_F(AccountRequestsTest, UserConfigurationThatIsNotReadableReportsTheNetworkError)
{
    qn::fakesite::serveAccountApi(site);
    const QJsonObject config = AccountApi::defaultConfig();
    const struct Case {
        const char *name;
        Reply reply;
    } cases[] = {
        {"refused", Reply::json({{"result", 1}, {"config_json", encodedJson(config)}})},
        {"captive portal page", Reply::text("<html>login</html>")},
        {"codec text instead of plain JSON",
         Reply::encodedJson({{"result", 0}, {"config_json", encodedJson(config)}})},
        {"no config_json", Reply::json({{"result", 0}})},
        {"config_json not codec text", Reply::json({{"result", 0}, {"config_json", "{\"token\":\"x\"}"}})},
        {"config_json as an object", Reply::json({{"result", 0}, {"config_json", config}})},
        {"config_json of an array", Reply::json({{"result", 0}, {"config_json", encodedJson(QJsonArray{1})}})},
        {"server error", Reply::withStatus(502)},
        {"dropped connection", Reply::dropped()},
    };
    // Every unreadable reply, including a refused one that carries a readable config_json, must
    // give the failure map and leave the defaults file unchanged.
    AccountTool::setAccountValue(Keys::kTokenID, "keep-me");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // onAct replaces the answer to get_config_json for this case only. The other acts keep
        // their standing answers.
        site.onAct(kApi, "get_config_json", c.reply);
        const QByteArray before = defaultsFile();
        EXPECT_EQ(userConfig(), QList<QVariantMap>{kConfigFailure});
        EXPECT_EQ(defaultsFile(), before);
    }
}

// --- update text and heartbeat ---------------------------------------------

TEST_F(AccountRequestsTest, UpdateTextStoresLatestAndStartsTheBeatOnlyWhenRead)
{
    qn::fakesite::serveAccountApi(site);
    const struct Case {
        const char *name;
        std::optional<Reply> reply; // nothing: the standing answer
        std::optional<QString> newversion;
        bool beats;
    } cases[] = {
        {"standing answer", std::nullopt, QString("3.2.1"), true},
        {"no Latest stores the empty text", Reply::encodedJson({{"Notes", "x"}}), QString(""), true},
        {"missing file", Reply::withStatus(404), std::nullopt, false},
        {"portal page", Reply::text("<html></html>"), std::nullopt, false},
        {"dropped connection", Reply::dropped(), std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed in each case, so that nullopt means this case stored nothing.
        qn::Defaults::standard().removeObjectForKey(Keys::kNewVersion);
        site.clearRequests();
        // Served again in each case to restore the standing update text before this case's
        // override.
        qn::fakesite::serveAccountApi(site);
        if (c.reply)
            site.on(kUpdate, [r = *c.reply](const Request &) { return r; });
        AccountTool::updataVersionFile();
        ASSERT_TRUE(qn::test::waitUntil([&] { return site.requestCount() >= 1; }));
        ASSERT_TRUE(afterReplyChains());
        EXPECT_EQ(stored(Keys::kNewVersion), c.newversion);
        // Only an update text that was read starts the beat. A 404, a page that is not packed
        // JSON, or a dropped connection starts none.
        EXPECT_EQ(acts("heartbeat").size(), c.beats ? 1 : 0);
    }
}

TEST_F(AccountRequestsTest, HeartbeatOfOneSecondThenZeroBeatsExactlyTwice)
{
    qn::fakesite::serveAccountApi(site); // heartbeat answers 0
    site.scriptAct(kApi, "heartbeat", Reply::encodedJson({{"result", 1}}));
    // A known non-zero value shows when the zero reply has been stored.
    AccountTool::setAccountValue(Keys::kVipDaysNew, "12");

    QElapsedTimer clock;
    clock.start();
    AccountTool::getheartbeat();
    ASSERT_TRUE(waitForActs("heartbeat", 2));
    // At least 900 ms between the call and the second beat shows the one-second wait was honoured,
    // with some slack for timer precision.
    EXPECT_GE(clock.elapsed(), 900);
    // The zero reply was handled; it armed nothing, so nothing beats again.
    ASSERT_TRUE(qn::test::waitUntil([&] { return stored(Keys::kVipDaysNew) == "0"; }));
    ASSERT_TRUE(afterReplyChains());
    EXPECT_EQ(acts("heartbeat").size(), 2);
    EXPECT_FALSE(AccountTool::pendingHeartbeatSeconds().has_value());
    EXPECT_EQ(stored(Keys::kVipDaysNew), "0");
}

TEST_F(AccountRequestsTest, HeartbeatRepliesThatEndTheChainQuietly)
{
    qn::fakesite::serveAccountApi(site);
    const struct Case {
        const char *name;
        Reply reply;
    } cases[] = {
        {"portal page", Reply::text("<html>portal</html>")},
        {"plain JSON", Reply::json({{"result", 30}})},
        {"no result", Reply::encodedJson({{"next", 30}})},
        {"negative seconds", Reply::encodedJson({{"result", -5}})},
        {"server error", Reply::withStatus(500)},
        {"dropped connection", Reply::dropped()},
    };
    // Set so that a reply that stored anything would change the file compared below.
    AccountTool::setAccountValue(Keys::kVipDaysNew, "12");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        site.clearRequests();
        site.onAct(kApi, "heartbeat", c.reply);
        const QByteArray before = defaultsFile();
        AccountTool::getheartbeat();
        ASSERT_TRUE(waitForActs("heartbeat", 1));
        ASSERT_TRUE(afterReplyChains());
        // None of these replies leaves a beat armed, and none of them writes to the defaults.
        EXPECT_FALSE(AccountTool::pendingHeartbeatSeconds().has_value());
        EXPECT_EQ(defaultsFile(), before);
    }
}

TEST_F(AccountRequestsTest, TwoStartRepliesKeepOneHeartbeatChain)
{
    AccountApi api;
    api.heartbeatSeconds = 1;
    qn::fakesite::serveAccountApi(site, api);
    // The two beats the starts make are answered "again in a second", every
    // later one "no more": one chain beats once more and ends, two would
    // beat twice.
    auto answered = std::make_shared<std::atomic<int>>(0);
    // Counts answers across both chains: the first two get 1 and every later one gets 0.
    site.onAct(kApi, "heartbeat", [answered](const Request &) {
        return Reply::encodedJson({{"result", answered->fetch_add(1) < 2 ? 1 : 0}});
    });

    // Two callers ask for a fresh token at once: both replies restart the beat.
    int done = 0;
    AccountTool::start5RequestWithToken("", [&](int ok) { done += ok; });
    AccountTool::start5RequestWithToken("", [&](int ok) { done += ok; });
    // done reaches 2 only when both starts were accepted.
    ASSERT_TRUE(qn::test::waitUntil([&] { return done == 2; }));
    ASSERT_TRUE(waitForActs("heartbeat", 2));
    ASSERT_TRUE(afterReplyChains());

    // A mark due after any beat armed for a second by now: timers fire in
    // the order they are due.
    bool marked = false;
    QObject context;
    // 1100 ms is past the one second each armed beat waits. PreciseTimer keeps the mark from
    // firing early.
    QTimer::singleShot(1100, Qt::PreciseTimer, &context, [&] { marked = true; });
    ASSERT_TRUE(qn::test::waitUntil([&] { return marked; }));
    ASSERT_TRUE(afterReplyChains());
    // The two beats from the starts plus one more. A second surviving chain would have made four.
    EXPECT_EQ(acts("heartbeat").size(), 3);
    // The last beat was answered 0, so nothing is left armed.
    EXPECT_FALSE(AccountTool::pendingHeartbeatSeconds().has_value());
}

// --- feature switch --------------------------------------------------------

TEST_F(AccountRequestsTest, FeatureSwitchAnswersOneForAnyReplyAndFailsOnlyOnErrors)
{
    qn::fakesite::serveAccountApi(site);
    const struct Case {
        const char *name;
        Reply reply;
        std::optional<QString> failureDomain; // nothing: success expected
        qint64 code;
    } cases[] = {
        {"switched off", Reply::text("0"), std::nullopt, 0},
        {"JSON refusal", Reply::json({{"result", 1}}), std::nullopt, 0},
        {"empty body", Reply::text(""), std::nullopt, 0},
        {"not found", Reply::withStatus(404, "1"), QString("HTTP"), 404},
        {"dropped connection", Reply::dropped(), QString("QNetworkReply"), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A standing answer: a GET is retried once after a drop.
        site.onAct(kApi, "if_apple_allow", c.reply);
        QList<QByteArray> successes;
        QList<qn::HttpError> failures;
        // The success callback receives "1" whatever body came back. Only an HTTP error status or
        // a dropped connection reaches the failure callback.
        qn::PrivilegeManager::showFunctionWithSuccess([&](const QByteArray &d) { successes << d; },
                                                      [&](const qn::HttpError &e) { failures << e; });
        ASSERT_TRUE(qn::test::waitUntil([&] { return successes.size() + failures.size() > 0; }));
        ASSERT_TRUE(afterReplyChains());
        if (!c.failureDomain) {
            EXPECT_EQ(successes, QList<QByteArray>{"1"});
            EXPECT_TRUE(failures.isEmpty());
        } else {
            EXPECT_TRUE(successes.isEmpty());
            ASSERT_EQ(failures.size(), 1);
            // A 404 is reported in the HTTP domain with its status as the code. A drop is reported
            // in the QNetworkReply domain.
            EXPECT_EQ(failures[0].domain, *c.failureDomain);
            // A code of -1 in a case means that case's code is not checked.
            if (c.code >= 0) {
                EXPECT_EQ(failures[0].code, c.code);
            }
        }
    }
}

} // namespace
