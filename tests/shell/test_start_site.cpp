// Start-up against the fake site: the launch start request, its notices
// and alerts, and the membership switch, through the site's own services.
#include "AccountApi.h"
#include "AccountTool.h"
#include "AppDelegate.h"
#include "Defaults.h"
#include "DocBase64.h"
#include "FakeSite.h"
#include "SiteReplies.h"
#include "TestEnv.h"
#include "support_shell.h"
#include "../site/support_account_site.h"

#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QUrlQuery>
#include <gtest/gtest.h>

using qn::AccountTool;
using qn::fakesite::AccountApi;
using qn::fakesite::FakeSite;
using qn::fakesite::Reply;
using qn::fakesite::Request;
namespace Keys = qn::AccountKeys;

namespace {

using qn::test::kApi;
using qn::test::kUpdate;
using qn::test::settle;

// One launch with the site's real start services and a main window that
// records its openers. presenter: nothing for the real sheets.
struct Launch {
    // Shared with the delegate's options, so the test reads exactly what the delegate recorded; it
    // stays null when Launch(false) asks for real sheets.
    std::shared_ptr<qn::test::RecordingPresenter> presenter;
    // Counts calls to the terminate hook; tests read it after a notice's button to see whether the
    // launch asked to quit.
    int terminated = 0;
    std::unique_ptr<qn::AppDelegate> delegate;

    explicit Launch(bool recordNotices = true)
    {
        if (recordNotices)
            presenter = std::make_shared<qn::test::RecordingPresenter>();
        qn::AppDelegate::Options options;
        options.presenter = presenter;
        // The factory receives the delegate's start services; wrapping them in a
        // RecordingController records the window's openers.
        options.makeMainWindowController = [](std::shared_ptr<qn::StartServices> s) {
            return new qn::test::RecordingController(s);
        };
        // The lambda captures this, so a Launch must not be moved. The delegate is declared last
        // and so is destroyed first, before the counter it writes.
        options.terminate = [this] { ++terminated; };
        delegate = std::make_unique<qn::AppDelegate>(options);
        // Start-up begins here and runs on through the event loop; tests wait on site requests or
        // alerts, not on a return value.
        delegate->applicationDidFinishLaunching();
    }
    // Only meaningful after applicationDidFinishLaunching has created the main window controller.
    QMainWindow *window() { return delegate->mainWindowController()->window(); }
};

class StartSiteTest : public qn::test::AccountSiteTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, so whatever that set-up prepares already sees the flag.
        qn::test::setLaunchedBefore(true);
        AccountSiteTest::SetUp();
    }

    // The token a start request carried.
    static QString tokenSent(const Request &start)
    {
        // Callers pair this with has("token"), since an empty result alone does not tell an empty
        // token from a missing one.
        return start.value(QStringLiteral("token"));
    }
    // Waits until the start reply has been handled to its end: the update
    // text fetched and the heartbeat sent.
    bool waitForChain()
    {
        // The heartbeat is the last request of the chain; waitUntil returns false if it never
        // comes, and callers ASSERT on that.
        return qn::test::waitUntil([&] { return !acts("heartbeat").isEmpty(); });
    }
};

TEST_F(StartSiteTest, LaunchesSendTheStartRequestsAndStoreTheReply)
{
    AccountApi api;
    // Expected back below as AccountTool's pending heartbeat interval.
    api.heartbeatSeconds = 300;
    qn::fakesite::serveAccountApi(site, api);
    // A token left by an older version of the account system.
    AccountTool::setAccountValue(Keys::kTokenID, "old-token");

    {
        Launch first;
        ASSERT_TRUE(waitForChain());
        // The window's two switch requests and the membership switch.
        ASSERT_TRUE(qn::test::waitUntil([&] { return acts("if_apple_allow").size() == 3; }));
        // The extra settle lets late requests arrive, so the single start5 count below is a real
        // upper bound.
        settle(200);
        const QList<Request> starts = acts("start5");
        ASSERT_EQ(starts.size(), 1);
        EXPECT_TRUE(starts[0].has("token"));
        // The old token is not sent: the field goes out empty, and the reply's "config-token" then
        // replaces the stored value.
        EXPECT_EQ(tokenSent(starts[0]), "");
        EXPECT_TRUE(qn::Defaults::standard().boolForKey(Keys::kFirstRunDone));
        // The site's switch says "off"; any reply shows the entries.
        EXPECT_TRUE(first.delegate->menu().vipItem->isVisible());
        EXPECT_EQ(AccountTool::tokenID(), "config-token");
        EXPECT_EQ(AccountTool::accountValue(Keys::kNewVersion), "3.2.1");
        // The heartbeat carries the token taken from the reply.
        EXPECT_EQ(acts("heartbeat").first().pelkinText, "act=heartbeat&token=config-token");
        EXPECT_EQ(AccountTool::pendingHeartbeatSeconds(), 300);
        EXPECT_TRUE(first.presenter->alerts.isEmpty());
        EXPECT_TRUE(first.presenter->notices.isEmpty());
    }
    // Stops the first launch's heartbeat so its requests are not counted against the second
    // launch.
    AccountTool::stopHeartbeat();
    site.clearRequests();
    {
        // The next launch sends the stored token.
        Launch second;
        ASSERT_TRUE(waitForChain());
        const QList<Request> starts = acts("start5");
        ASSERT_EQ(starts.size(), 1);
        // The second launch sends the token stored from the first reply.
        EXPECT_EQ(tokenSent(starts[0]), "config-token");
    }
}

TEST_F(StartSiteTest, TheStartReplyNoticeIsChosenByItsType)
{
    // Set once before the loop, so every case launches in the same state and only the start reply
    // differs.
    qn::Defaults::standard().setBool(Keys::kFirstRunDone, true);
    qn::test::UrlRecorder desktop({"http", "https"});
    const struct Case {
        const char *name;
        QJsonValue type;
        QJsonValue message;
        QString button; // empty: no notice
        int terminated; // after pressing the button
        bool opensUpdatePage;
    } cases[] = {
        {"plain", "1", "维护通知", "知道了", 0, false},
        {"quit", "2", "请退出", "退出软件", 1, false},
        {"quit as a number", 2, "请退出", "退出软件", 1, false},
        {"upgrade", "3", "有新版本", "升级软件", 0, true},
        {"unknown type", "4", "x", "", 0, false},
        {"quit without a message", "2", "", "", 0, false},
        {"null message", "1", QJsonValue::Null, "", 0, false},
        {"no type", QJsonValue::Undefined, "x", "", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the default reply with a token unique to the case, so the stored
        // token proves this launch's reply was the one kept.
        QJsonObject reply = AccountApi::defaultStartReply();
        reply["token"] = QString("token-") + c.name;
        reply.remove("config_json");
        // Undefined means notify_type is left out entirely (the "no type" case); a null message is
        // still written, as a JSON null.
        if (!c.type.isUndefined())
            reply["notify_type"] = c.type;
        reply["notify_msg"] = c.message;
        AccountApi api;
        api.start = reply;
        // Serving again replaces the previous case's api; requests and recorded URLs are cleared
        // so each case counts only its own.
        qn::fakesite::serveAccountApi(site, api);
        site.clearRequests();
        desktop.urls.clear();

        Launch launch;
        ASSERT_TRUE(waitForChain());
        // The values are stored whatever the notice.
        EXPECT_EQ(AccountTool::tokenID(), QString("token-") + c.name);
        EXPECT_TRUE(launch.presenter->alerts.isEmpty());
        // An empty button marks the cases that must show no notice: unknown type, quit with an
        // empty message, null message, no type.
        if (c.button.isEmpty()) {
            EXPECT_TRUE(launch.presenter->notices.isEmpty());
            continue;
        }
        ASSERT_EQ(launch.presenter->notices.size(), 1);
        const auto &notice = launch.presenter->notices.first();
        EXPECT_EQ(notice.text, c.message.toString());
        EXPECT_EQ(notice.button, c.button);
        // Nothing terminates before the button is pressed, even for a quit notice.
        EXPECT_EQ(launch.terminated, 0);
        // Calls the recorded handler as a button press would: "quit" moves terminated from 0 to 1,
        // and "upgrade" opens one URL.
        if (notice.confirmed)
            notice.confirmed();
        EXPECT_EQ(launch.terminated, c.terminated);
        ASSERT_EQ(desktop.urls.size(), c.opensUpdatePage ? 1 : 0);
        if (c.opensUpdatePage) {
            // The site's update page with both versions, and no token.
            const QUrl page = desktop.urls.first();
            EXPECT_EQ(page.adjusted(QUrl::RemoveQuery).toString(), site.url(kApi));
            const QUrlQuery query(page);
            EXPECT_EQ(query.queryItemValue("act"), "updateshow");
            EXPECT_EQ(query.queryItemValue("current"), qn::applicationShortVersion());
            EXPECT_EQ(query.queryItemValue("new"), "3.2.1");
            // The token must not appear in the update page's URL, neither as a query item nor
            // anywhere in the string.
            EXPECT_FALSE(query.hasQueryItem("token"));
            EXPECT_FALSE(page.toString().contains(AccountTool::tokenID()));
        }
    }
}

TEST_F(StartSiteTest, RefusedOrFailedStartAlertsAndStoresNothing)
{
    // The default api is served; each case then overrides only the start5 act.
    qn::fakesite::serveAccountApi(site);
    qn::Defaults::standard().setBool(Keys::kFirstRunDone, true);
    // A stored token that every failed start must leave untouched.
    AccountTool::setAccountValue(Keys::kTokenID, "keep-me");
    const struct Case {
        const char *name;
        Reply reply;
        QString alert;
    } cases[] = {
        {"refused", Reply::encodedJson({{"result", 1}, {"notify_type", "2"}, {"notify_msg", "x"}}), "请求错误"},
        {"captive portal page", Reply::text("<html>Welcome to the airport network</html>"), "请求错误"},
        {"server error", Reply::withStatus(500), "HTTP 500"},
        // Sent once: the network layer does not send it again on its own.
        {"dropped connection", Reply::dropped(), "QNetworkReply 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        site.onAct(kApi, "start5", c.reply);
        site.clearRequests();
        // Writes of the defaults are coalesced: compare settled files.
        qn::Defaults::standard().flush();
        const QByteArray before = qn::test::readFile(qn::Defaults::standard().path());
        Launch launch;
        // Waits for the alert rather than the chain, since a failed start never reaches the
        // heartbeat.
        ASSERT_TRUE(qn::test::waitUntil([&] { return !launch.presenter->alerts.isEmpty(); }));
        settle(300);
        EXPECT_EQ(launch.presenter->alerts, QStringList{c.alert});
        EXPECT_TRUE(launch.presenter->notices.isEmpty());
        EXPECT_EQ(launch.terminated, 0);
        qn::Defaults::standard().flush();
        // A byte-equal defaults file shows nothing from the failed reply was stored, the kept
        // token included.
        EXPECT_EQ(qn::test::readFile(qn::Defaults::standard().path()), before);
        // No update fetch and no heartbeat: the chain stops at the failed start.
        EXPECT_TRUE(site.requests(kUpdate).isEmpty());
        EXPECT_TRUE(acts("heartbeat").isEmpty());
        EXPECT_EQ(acts("start5").size(), 1);
    }
}

TEST_F(StartSiteTest, NoticesAreSheetsOnTheMainWindow)
{
    qn::Defaults::standard().setBool(Keys::kFirstRunDone, true);
    const struct Case {
        const char *type;
        const char *button;
        int terminated;
    } cases[] = {{"1", "知道了", 0}, {"2", "退出软件", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        AccountApi api;
        api.start["notify_type"] = c.type;
        api.start["notify_msg"] = "今晚维护";
        qn::fakesite::serveAccountApi(site, api);

        // With recordNotices false the presenter stays null, so the notice appears as a real
        // message box.
        Launch launch(false);
        QMessageBox *box = nullptr;
        // The box is searched among the main window's children, so finding it there shows it is
        // attached to that window.
        ASSERT_TRUE(qn::test::waitUntil([&] { return (box = launch.window()->findChild<QMessageBox *>()); }));
        EXPECT_EQ(box->text(), "提示");
        EXPECT_EQ(box->informativeText(), "今晚维护");
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons().first()->text(), c.button);
        EXPECT_EQ(launch.terminated, 0);
        // Clicking the only button: type "2" must then call terminate once, and type "1" never.
        box->buttons().first()->click();
        EXPECT_TRUE(qn::test::waitUntil([&] { return launch.window()->findChild<QMessageBox *>() == nullptr; }));
        EXPECT_EQ(launch.terminated, c.terminated);
        // The chain still completes behind the notice; the heartbeat is stopped and requests
        // cleared before the next case.
        ASSERT_TRUE(waitForChain());
        AccountTool::stopHeartbeat();
        site.clearRequests();
    }
}

} // namespace

// Without a site nothing goes out and a launch is silent; once the settings
// file names the site, the next launch talks to it.
TEST_F(StartSiteTest, WithoutASiteALaunchSendsNothingAndSaysNothing)
{
    qn::fakesite::serveAccountApi(site);
    // With the settings file removed, loading fails and hasSite is false for the first launch.
    QFile::remove(qn::SiteSettings::settingsPath());
    EXPECT_FALSE(qn::SiteSettings::loadFile());
    EXPECT_FALSE(qn::SiteSettings::hasSite());
    {
        Launch launch;
        // A fixed wait, because nothing is expected to arrive; the checks then confirm nothing
        // did.
        settle(500);
        EXPECT_TRUE(launch.presenter->alerts.isEmpty());
        EXPECT_TRUE(launch.presenter->notices.isEmpty());
        EXPECT_TRUE(site.requests(kApi).isEmpty());
        EXPECT_TRUE(site.requests(kUpdate).isEmpty());
        // Without a start reply the membership entry stays hidden, unlike the first test, where
        // any reply shows it.
        EXPECT_FALSE(launch.delegate->menu().vipItem->isVisible());
    }
    // A minimal settings file: api set to the fake site's base URL, and site set to the same URL
    // with a trailing slash.
    const QByteArray ini = "[site]\napi=" + site.baseUrl().toUtf8() + "\nsite=" + site.baseUrl().toUtf8() + "/\n";
    ASSERT_TRUE(qn::test::writeFile(qn::SiteSettings::settingsPath(), ini));
    ASSERT_TRUE(qn::SiteSettings::loadFile());
    {
        Launch launch;
        ASSERT_TRUE(waitForChain());
        EXPECT_EQ(acts("start5").size(), 1);
        EXPECT_TRUE(launch.presenter->alerts.isEmpty());
    }
    // Removed again so later tests start without a settings file.
    QFile::remove(qn::SiteSettings::settingsPath());
}
