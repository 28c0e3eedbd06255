// The membership and update panels in real web views, their pages served
// by the fake site on the account path.
#include "AccountApi.h"
#include "AccountTool.h"
#include "Defaults.h"
#include "DocBase64.h"
#include "PXMScopedBookMark.h"
#include "PanelDownload.h"
#include "Plist.h"
#include "SiteSettings.h"
#include "VersionViewController.h"
#include "VipViewController.h"
#include "WebHostPage.h"
#include "WebViews.h"
#include "support_site_replies.h"
#include "support_web.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QRandomGenerator>

using namespace qn;
using namespace qn::test;
namespace fs = qn::fakesite;

namespace {

const QString kApi = QString::fromLatin1(fs::kAccountPath);

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Counts the panel downloads that have ended: each deletes itself once it
// has told its outcome.
class EndedDownloads : public QObject {
public:
    EndedDownloads() { QCoreApplication::instance()->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::DeferredDelete && qobject_cast<PanelDownload *>(watched))
            ++count;
        return false;
    }
};

class SitePanelTest : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        for (const QString &key : fs::accountDefaultsKeys())
            Defaults::standard().removeObjectForKey(key);
        ASSERT_TRUE(plistWriteFile(AccountTool::macInforPath(), QVariantMap{{"mac_infor", "en1|a45e60c2110f"}}));
        fs::serveAccountApi(site, api);
        fs::servePanelPages(site);
        host.resize(900, 700);
        host.show();
    }
    void TearDown() override
    {
        delete panel;
        AccountTool::stopHeartbeat();
        // Replies still on their way land here, not in the next test.
        waitUntil(siteRepliesHandled);
        WebTest::TearDown();
    }

    // Shows the panel over the host window, with the owner's callbacks
    // counted.
    template <class Panel>
    Panel *show(Panel *made)
    {
        panel = made;
        made->closeclick = [this] { ++calls["closeclick"]; };
        made->loginSuccess = [this] { ++calls["loginSuccess"]; };
        made->loginExit = [this] { ++calls["loginExit"]; };
        made->startUpdate = [this] { ++calls["startUpdate"]; };
        made->completeDownload = [this] { ++calls["completeDownload"]; };
        QWidget *view = made->view();
        view->setParent(&host);
        view->setGeometry(host.rect());
        view->show();
        return made;
    }
    VipViewController *showMembership()
    {
        auto *vip = new VipViewController;
        vip->openFile = [this](const QString &path, bool isLocal) { opened.append({path, isLocal}); };
        show(vip);
        vip->setUrl(SitePanelController::membershipAddress());
        return vip;
    }
    VersionViewController *showUpdate()
    {
        auto *update = new VersionViewController;
        update->openpdf = [this](const QString &path, bool isLocal) { opened.append({path, isLocal}); };
        update->setUrl(VersionViewController::pageAddress(AccountTool::tokenID(), "1.0", "3.2.1"));
        show(update);
        return update;
    }

    QWebEnginePage *page() const { return panel->page(); }
    bool loaded() { return waitForPage(page(), QUrl(panel->urlStr)); }
    void send(const QString &bodyScript) { evaluate(page(), "send(" + bodyScript + ")"); }
    // Waits until the panel has handled every message the page posted and
    // the requests they made are answered.
    void postsHandled()
    {
        ASSERT_TRUE(waitForPagePostsHandled(page()));
        ASSERT_TRUE(waitUntil(siteRepliesHandled));
    }
    QJsonArray answers() const
    {
        return QJsonDocument::fromJson(evaluate(page(), "JSON.stringify(answers)").toString().toUtf8()).array();
    }
    QList<double> percents() const
    {
        QList<double> out;
        for (const QJsonValue &a : answers())
            if (a.toArray().at(0) == "setPercent")
                out.append(a.toArray().at(1).toDouble());
        return out;
    }
    QList<fs::Request> acts(const QString &act) const
    {
        QList<fs::Request> out;
        for (const fs::Request &r : site.requests(kApi))
            if (r.act() == act)
                out.append(r);
        return out;
    }
    // Waits for the save dialog, picks path (or cancels with "").
    bool answerSaveDialog(const QString &path)
    {
        if (!waitUntil([&] { return panel->savePanel() != nullptr; }))
            return false;
        QFileDialog *dialog = panel->savePanel();
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            // Past the dialog's own overwrite question, as after a "yes".
            dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
        }
        return true;
    }

    fs::AccountApi api;
    QWidget host;
    SitePanelController *panel = nullptr;
    QMap<QString, int> calls;
    QList<QPair<QString, bool>> opened;
};

} // namespace

TEST_F(SitePanelTest, MembershipTakesTheTokenAndRenewsIt)
{
    // The start reply's own token is the one the page gets (a configuration
    // inside the reply would store its token over it).
    api.start.remove("config_json");
    fs::serveAccountApi(site, api);
    showMembership();
    ASSERT_TRUE(loaded());
    send(R"(["setToken","T1",1,"M9"])");
    ASSERT_TRUE(waitUntil([&] { return calls["loginSuccess"] == 1; }));
    EXPECT_EQ(Defaults::standard().stringForKey(AccountKeys::kTokenID), DocBase64::base64StringFromText("T1"));
    EXPECT_EQ(AccountTool::accountValue(AccountKeys::kIsLogin), "1");
    EXPECT_EQ(AccountTool::accountValue(AccountKeys::kMemberIdNew), "M9");
    EXPECT_EQ(calls["loginExit"], 0);
    // The word first with four elements runs no log-in check.
    EXPECT_TRUE(acts("get_config_json").isEmpty());

    // The page's token was refused: a start request without one, then the
    // page again with the token the site handed out.
    const QString before = panel->urlStr;
    send(R"(["tokenWrong",2])");
    ASSERT_TRUE(waitUntil([&] { return panel->urlStr != before; }));
    const QList<fs::Request> starts = acts("start5");
    ASSERT_EQ(starts.size(), 1);
    EXPECT_TRUE(starts.at(0).has("token"));
    EXPECT_EQ(starts.at(0).value("token"), "");
    EXPECT_EQ(AccountTool::tokenID(), "start-token");
    EXPECT_EQ(panel->urlStr, SitePanelController::membershipAddress());
    EXPECT_TRUE(panel->urlStr.contains("act=vip_open&token=start-token&if_check_remote_login=1"));
    ASSERT_TRUE(loaded());

    // Other codes renew nothing.
    send(R"(["tokenWrong",4])");
    postsHandled();
    EXPECT_EQ(acts("start5").size(), 1);
}

TEST_F(SitePanelTest, BareTokenRunsTheLoginCheckByTheStoredFlag)
{
    struct Case {
        const char *iflogin;
        int success, exit;
    } cases[] = {{"1", 1, 0}, {"0", 0, 1}, {"2", 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iflogin);
        calls.clear();
        site.clearRequests();
        QJsonObject config = fs::AccountApi::defaultConfig();
        config["iflogin"] = c.iflogin;
        api.config = config;
        fs::serveAccountApi(site, api);
        delete panel;
        showMembership();
        ASSERT_TRUE(loaded());
        send(R"(["setToken","T2"])");
        // The configuration is asked for twice; only the first answer calls.
        ASSERT_TRUE(waitUntil([&] { return acts("get_config_json").size() == 2; }));
        ASSERT_TRUE(waitUntil(siteRepliesHandled));
        EXPECT_EQ(acts("get_config_json").at(0).value("token"), "T2");
        EXPECT_EQ(calls["loginSuccess"], c.success);
        EXPECT_EQ(calls["loginExit"], c.exit);
    }

    // The update panel stores the token and checks nothing.
    calls.clear();
    site.clearRequests();
    delete panel;
    showUpdate();
    ASSERT_TRUE(loaded());
    send(R"(["setToken","T3"])");
    ASSERT_TRUE(waitUntil([&] { return AccountTool::tokenID() == "T3"; }));
    postsHandled();
    EXPECT_TRUE(acts("get_config_json").isEmpty());
}

TEST_F(SitePanelTest, PageCommands)
{
    showMembership();
    ASSERT_TRUE(loaded());
    QGuiApplication::clipboard()->setText("before");

    // Member id, flag 0, word, token: the flag goes under its own key.
    AccountTool::setAccountValue(AccountKeys::kIsLogin, "1");
    send(R"(["M7",0,"setToken","T4"])");
    ASSERT_TRUE(waitUntil([&] { return calls["loginExit"] == 1; }));
    EXPECT_EQ(AccountTool::accountValue(AccountKeys::kIfLoginNew), "0");
    EXPECT_EQ(AccountTool::accountValue(AccountKeys::kIsLogin), "1");
    EXPECT_EQ(AccountTool::tokenID(), "T4");
    EXPECT_EQ(AccountTool::accountValue(AccountKeys::kMemberIdNew), "M7");

    send(R"(["vip",30])");
    send(R"(["copy"])");
    send(R"(["close",1])");
    send(R"(["startUpdate",1])");
    send(R"(["copy","abc"])");
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == "abc"; }));
    EXPECT_EQ(AccountTool::accountValue(AccountKeys::kVipDaysNew), "30");
    EXPECT_EQ(calls["closeclick"], 0);
    EXPECT_EQ(calls["startUpdate"], 1);
    send(R"(["close",0])");
    ASSERT_TRUE(waitUntil([&] { return calls["closeclick"] == 1; }));

    // The legacy form: token, then the log-in check, flag, member id.
    evaluate(page(), "window.external.CppCall('setToken', 'L1', 1, 'M1')");
    ASSERT_TRUE(waitUntil([&] { return acts("get_config_json").size() == 2; }));
    EXPECT_EQ(acts("get_config_json").at(0).value("token"), "L1");
    EXPECT_EQ(AccountTool::accountValue(AccountKeys::kIfLoginNew), "1");
    EXPECT_EQ(AccountTool::accountValue(AccountKeys::kMemberIdNew), "M1");
    evaluate(page(), "window.external.CppCall('close')");
    ASSERT_TRUE(waitUntil([&] { return calls["closeclick"] == 2; }));

    // Before any download there is nothing to open.
    send(R"(["openLocal",1])");
    postsHandled();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(SitePanelTest, MembershipDownloadOverAnExistingFile)
{
    QByteArray bytes(5 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    site.serveCutOnce("/files/book.xdf", bytes, 1500 * 1024);
    const QString folder = freshFolder("vip-download");
    const QString target = folder + "/Book.xdf";
    ASSERT_TRUE(writeFile(target, "old"));

    VipViewController *vip = showMembership();
    vip->titlestr = "Book";
    vip->docformat = "PDF";
    ASSERT_TRUE(loaded());

    // Cancelled: the page hears so, nothing is written.
    const QString address = site.url("/files/book.xdf");
    send(QStringLiteral(R"(["download","Book","%1"])").arg(address));
    ASSERT_TRUE(answerSaveDialog({}));
    ASSERT_TRUE(waitUntil([&] { return answers().contains(QJsonArray{"cancelDownload"}); }));
    EXPECT_EQ(readFile(target), "old");
    EXPECT_FALSE(vip->localFileURL().has_value());

    // The address names an ".xdf": the dialog proposes that type.
    send(QStringLiteral(R"(["page","download","%1"])").arg(address));
    ASSERT_TRUE(waitUntil([&] { return vip->savePanel() != nullptr; }));
    EXPECT_EQ(vip->docformat, "xdf");
    EXPECT_EQ(vip->savePanel()->nameFilters().value(0), "xdf (*.xdf)");
    EXPECT_TRUE(vip->savePanel()->selectedFiles().value(0).endsWith("/Book.xdf"));
    EXPECT_EQ(vip->savePanel()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(vip->savePanel()->windowTitle(), "另存为");
    ASSERT_TRUE(answerSaveDialog(target));

    ASSERT_TRUE(waitUntil([&] { return calls["completeDownload"] == 1; }));
    EXPECT_EQ(md5(readFile(target)), md5(bytes));
    EXPECT_EQ(vip->localFileURL(), target);
    EXPECT_EQ(vip->finderUrl(), folder);
    ASSERT_TRUE(waitUntil([&] { return !percents().isEmpty() && percents().last() == 100.0; }));
    const QList<double> seen = percents();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // The last progress report and the completion's own setPercent(100.00).
    EXPECT_EQ(seen.count(100.0), 2);

    // Handed to the owner; the page can post no more.
    send(R"(["openLocal",1])");
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, (QList<QPair<QString, bool>>{{target, true}}));
    EXPECT_FALSE(vip->page()->hasMessageHandlers());
    EXPECT_TRUE(PXMScopedBookMark::defaultShareBookmark()->bookmarkStartAccessingSecurityScopedResourceWithFilePath(target));
}

TEST_F(SitePanelTest, MembershipRefusedDownloadKeepsTheOldFile)
{
    site.on("/files/gone.pdf", [](const fs::Request &) { return fs::Reply::withStatus(404, "gone"); });
    const QString folder = freshFolder("vip-refused");
    const QString target = folder + "/saved.pdf";
    ASSERT_TRUE(writeFile(target, "old"));
    VipViewController *vip = showMembership();
    ASSERT_TRUE(loaded());
    EndedDownloads ended;
    send(QStringLiteral(R"(["download","%1"])").arg(site.url("/files/gone.pdf")));
    ASSERT_TRUE(answerSaveDialog(target));
    ASSERT_TRUE(waitUntil([&] { return site.hitCount("/files/gone.pdf") >= 1; }));
    // The download has told its outcome, and the page heard what it was told.
    ASSERT_TRUE(waitUntil([&] { return ended.count == 1; }));
    waitForPageCaughtUp(page());
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"saved.pdf"});
    EXPECT_EQ(calls["completeDownload"], 0);
    EXPECT_TRUE(percents().isEmpty());

    // An address that is not http(s) writes nothing and says so.
    send(R"(["download","file:///tmp/http.pdf"])");
    ASSERT_TRUE(waitUntil([&] { return vip->notice() != nullptr; }));
    EXPECT_EQ(vip->notice()->informativeText(), QStringLiteral("下载地址无效，无法下载"));
    EXPECT_EQ(vip->savePanel(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return answers().contains(QJsonArray{"cancelDownload"}); }));
}

TEST_F(SitePanelTest, UpdatePanelDifferences)
{
    const QByteArray bytes(300 * 1024, 'u');
    site.serve("/files/setup.pdf", bytes);
    VersionViewController *update = showUpdate();
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(update->urlStr.contains("act=updateshow&token=&current=1.0&new=3.2.1"));

    // The word must come first here.
    send(QStringLiteral(R"(["page","download","%1"])").arg(site.url("/files/setup.pdf")));
    send(R"(["page",0,"close"])");
    postsHandled();
    EXPECT_EQ(update->savePanel(), nullptr);
    EXPECT_EQ(calls["closeclick"], 0);

    const QString folder = freshFolder("update-download");
    send(QStringLiteral(R"(["download","%1"])").arg(site.url("/files/setup.pdf")));
    ASSERT_TRUE(waitUntil([&] { return update->savePanel() != nullptr; }));
    // Neither title nor format: the address's own file name.
    EXPECT_TRUE(update->savePanel()->selectedFiles().value(0).endsWith("/setup.pdf"));
    ASSERT_TRUE(answerSaveDialog(folder + "/setup.pdf"));
    ASSERT_TRUE(waitUntil([&] { return calls["completeDownload"] == 1; }));
    EXPECT_EQ(readFile(folder + "/setup.pdf"), bytes);
    // Every answer of the download has reached the page.
    waitForPageCaughtUp(page());
    // No setPercent(100.00) of its own: only the last progress report's.
    EXPECT_EQ(percents().count(100.0), 1);

    // Handed over at once; the page keeps its bridge.
    send(R"(["openDirectory",1])");
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, (QList<QPair<QString, bool>>{{folder, false}}));
    EXPECT_TRUE(update->page()->hasMessageHandlers());

    // A refused token brings the membership page into this panel.
    send(R"(["tokenWrong",1])");
    ASSERT_TRUE(waitUntil([&] { return update->urlStr.contains("act=vip_open"); }));
    EXPECT_EQ(update->urlStr, SitePanelController::membershipAddress());
    ASSERT_TRUE(loaded());

    send(R"(["close",0])");
    ASSERT_TRUE(waitUntil([&] { return calls["closeclick"] == 1; }));
}

TEST_F(SitePanelTest, AddressesLoadWhenTheViewExists)
{
    // The membership panel set after its view exists loads at once.
    VipViewController *vip = showMembership();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(vip->wkWebView()->page()->backgroundColor(), QColor(Qt::white));

    // Set before its view exists (as a document controller does), the
    // address loads with the view.
    delete panel;
    auto *early = new VipViewController;
    panel = early;
    early->setUrl(SitePanelController::membershipAddress());
    EXPECT_EQ(early->page(), nullptr);
    show(early);
    ASSERT_TRUE(loaded());

    // The update panel's address waits for the view.
    delete panel;
    auto *update = new VersionViewController;
    panel = update;
    update->setUrl(site.url(kApi + "?act=updateshow&token=&current=1&new=2"));
    EXPECT_EQ(update->page(), nullptr);
    show(update);
    ASSERT_TRUE(loaded());
}
