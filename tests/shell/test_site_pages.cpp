// The main window's site pages: the membership and update panels with
// their guards and the addresses they are given, the command words, the
// header's cloud-document page, the help menu's pages, the manual, the
// cache path and the log export.
#include "AccountApi.h"
#include "AccountTool.h"
#include "AppDelegate.h"
#include "AppPaths.h"
#include "DOCWebViewController.h"
#include "Defaults.h"
#include "FakeSite.h"
#include "MainWindowController.h"
#include "MuDocumentController.h"
#include "PXMTabBarItem.h"
#include "PXMTabView.h"
#include "PageSet.h"
#include "SitePages.h"
#include "SiteReplies.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "support_site_replies.h"
#include "VersionViewController.h"
#include "VipViewController.h"
#include "support_opening.h"
#include "support_shell.h"
#include "writer_docinfo.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace t = qn::test;
namespace fs = qn::fakesite;
using qn::SitePanelController;

// ---------------------------------------------------------------------------
// Values

TEST(SitePageValues, CommandWordsAreExact)
{
    using qn::CommandWord;
    // From these rows, only the exact lowercase three-letter words map to a command. Capitals, a
    // leading space, a trailing letter, the empty string and the longer word "update" all give
    // None.
    const struct {
        const char *word;
        CommandWord command;
    } cases[] = {
        {"vip", CommandWord::Membership}, {"upd", CommandWord::Update},  {"set", CommandWord::Settings},
        {"fav", CommandWord::Favourites}, {"his", CommandWord::History}, {"box", CommandWord::Drive},
        {"VIP", CommandWord::None},       {" vip", CommandWord::None},   {"vipx", CommandWord::None},
        {"", CommandWord::None},          {"update", CommandWord::None},
    };
    // Each word goes through QString::fromUtf8 before the lookup, and a failing row prints the
    // word it was testing.
    for (const auto &c : cases)
        EXPECT_EQ(qn::commandWord(QString::fromUtf8(c.word)), c.command) << c.word;
}

TEST(SitePageValues, PanelGuard)
{
    // From the rows, a shown child window refuses the panel whatever checkPanels is. A shown panel
    // refuses only when checkPanels is true, so {false, true, false} is allowed and {false, true,
    // true} is not.
    const struct {
        bool child, panel, checkPanels, allowed;
    } cases[] = {
        {false, false, true, true},  {false, false, false, true}, {true, false, false, false},
        {true, false, true, false},  {false, true, true, false},  {false, true, false, true},
        {true, true, false, false},
    };
    for (const auto &c : cases) {
        // Each row starts from a fresh guard, so fields set by an earlier row cannot decide a
        // later one.
        qn::PanelGuard guard;
        guard.childWindowShown = c.child;
        guard.panelShown = c.panel;
        EXPECT_EQ(qn::mayOpenPanel(guard, c.checkPanels), c.allowed) << c.child << c.panel << c.checkPanels;
    }
}

namespace {

QList<QPair<QString, QString>> queryOf(const QString &address)
{
    // FullyDecoded turns %2B back into "+", %20 into a space and so on. The returned list also
    // keeps field order, so comparing it checks both the decoded values and their order.
    return QUrlQuery(QUrl(address)).queryItems(QUrl::FullyDecoded);
}

} // namespace

// Every value put into an address is percent-encoded, so text with "+",
// "/", "=", "&" or a space reaches the site as it was.
TEST(SitePageValues, AddressValuesAreEncoded)
{
    // These hosts are global state that every address builder below reads; reset() at the end
    // clears them for the following tests.
    qn::SiteSettings::setApiBase("https://api.example.org");
    qn::SiteSettings::setSiteBase("https://www.example.org");
    qn::SiteSettings::setReaderBase("https://reader.example.org");
    qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, "a+b/c=&d e");
    // The space, "&" and "=" in the version would split into an extra query field if they reached
    // the address unencoded.
    qn::AccountTool::setAccountValue(qn::AccountKeys::kNewVersion, "3.2 beta&new=1");

    const QString update = qn::updatePageAddress();
    EXPECT_TRUE(update.startsWith("https://api.example.org/api/client_api2.php?act=updateshow&token="));
    // Traced on the token: "+" becomes %2B, "/" becomes %2F, "=" becomes %3D, "&" becomes %26, and
    // the space becomes %20 rather than "+".
    EXPECT_TRUE(update.contains("token=a%2Bb%2Fc%3D%26d%20e&")) << update.toStdString();
    // The fields must come in this order: act, token, current, new.
    const QList<QPair<QString, QString>> fields = {{"act", "updateshow"},
                                                   {"token", "a+b/c=&d e"},
                                                   {"current", qn::applicationShortVersion()},
                                                   {"new", "3.2 beta&new=1"}};
    EXPECT_EQ(queryOf(update), fields);

    const QString membership = SitePanelController::membershipAddress();
    EXPECT_EQ(queryOf(membership), (QList<QPair<QString, QString>>{
                                       {"act", "vip_open"}, {"token", "a+b/c=&d e"}, {"if_check_remote_login", "1"}}));

    // The reader's pages take the version through QUrl::toPercentEncoding, so a version with a
    // space or "&" still stays one field.
    EXPECT_EQ(qn::readerHomeAddress(),
              "https://reader.example.org/index.php?act=index_home&tag=client&platform=mac_client&client_version=" +
                  QString::fromLatin1(QUrl::toPercentEncoding(qn::applicationShortVersion())));
    EXPECT_EQ(qn::readerHelpAddress(),
              "https://reader.example.org/index.php?act=client_help_info&platform=mac_client&client_version=" +
                  QString::fromLatin1(QUrl::toPercentEncoding(qn::applicationShortVersion())));
    EXPECT_EQ(qn::manualAddress(), "https://www.example.org/p-2901698127658.html");
    // With true the bundled search page is used bare; with false it ends in "?cc=0".
    EXPECT_TRUE(qn::cloudSearchPage(true).endsWith("SelvoDisk.bundle/search_vexto.html"));
    EXPECT_TRUE(qn::cloudSearchPage(false).endsWith("SelvoDisk.bundle/search_vexto.html?cc=0"));

    // Without the hosts nothing is built.
    qn::SiteSettings::reset();
    // Each builder returns an empty string once the hosts are reset, even though a token and a new
    // version are still stored.
    EXPECT_EQ(qn::updatePageAddress(), "");
    EXPECT_EQ(SitePanelController::membershipAddress(), "");
    EXPECT_EQ(qn::readerHomeAddress(), "");
    EXPECT_EQ(qn::readerHelpAddress(), "");
    EXPECT_EQ(qn::manualAddress(), "");
    // Removing both stored values keeps this token and version out of later tests that read the
    // same defaults.
    qn::Defaults::standard().removeObjectForKey(qn::AccountKeys::kTokenID);
    qn::Defaults::standard().removeObjectForKey(qn::AccountKeys::kNewVersion);
}

TEST(SitePageValues, LogCopy)
{
    const QString dir = t::freshFolder("log-copy");
    // One MiB of bytes from a fixed seed, so every byte value, NUL included, appears and a
    // text-mode or truncating copy would fail the comparison.
    QByteArray log(1 << 20, '\0');
    QRandomGenerator generator(47);
    for (char &byte : log)
        byte = char(generator.bounded(256));
    ASSERT_TRUE(t::writeFile(dir + "/debug.log", log));

    EXPECT_EQ(qn::copyLogFile(dir + "/debug.log", dir + "/out.log"), qn::LogExport::Copied);
    EXPECT_EQ(t::readFile(dir + "/out.log"), log);

    // Over an existing file: replaced by the whole copy.
    ASSERT_TRUE(t::writeFile(dir + "/old.log", "an older export, longer than nothing"));
    // The old file holds different text, so the whole-content comparison also proves that none of
    // it is left behind.
    EXPECT_EQ(qn::copyLogFile(dir + "/debug.log", dir + "/old.log"), qn::LogExport::Copied);
    EXPECT_EQ(t::readFile(dir + "/old.log"), log);

    // A missing source gives NoLog, and the target is never created.
    EXPECT_EQ(qn::copyLogFile(dir + "/none.log", dir + "/out2.log"), qn::LogExport::NoLog);
    EXPECT_FALSE(QFile::exists(dir + "/out2.log"));
    // A target whose folder does not exist gives Failed instead of creating the folders.
    EXPECT_EQ(qn::copyLogFile(dir + "/debug.log", dir + "/no/such/folder/out.log"), qn::LogExport::Failed);
}

// ---------------------------------------------------------------------------
// The window

namespace {

// Records what reaches the file-manager hand-over.
class SiteWindow : public qn::MainWindowController {
public:
    using MainWindowController::MainWindowController;
    // Paths are kept in arrival order; the override keeps the hand-over from reaching the real
    // file manager during tests.
    QStringList reveals;
    void openFindwithurl(const QString &path) override { reveals << path; }
};

class SitePages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Marking the app as launched before, with the screen info removed, gives every test the
        // same starting window.
        t::setLaunchedBefore(true);
        t::removeScreenInfo();
        // Stored account values are cleared first, so no token or login state from an earlier test
        // decides which requests are sent.
        for (const QString &key : fs::accountDefaultsKeys())
            qn::Defaults::standard().removeObjectForKey(key);
        ASSERT_TRUE(site.start());
        fs::serveAccountApi(site, api);
        fs::servePanelPages(site);
        site.serve("/index.php", "<html><body>reader</body></html>");
        // All three hosts point at the fake site, so every address the window builds is answered,
        // and counted, by it.
        qn::SiteSettings::setApiBase(site.baseUrl());
        qn::SiteSettings::setSiteBase(site.baseUrl());
        qn::SiteSettings::setReaderBase(site.baseUrl());
        // The fake services hold the feature-switch requests in pending until a test answers or
        // fails them, which lets each test decide the switch's reply.
        w = std::make_unique<SiteWindow>(services);
        w->showWindow();
        w->window()->resize(900, 700);
        // The window's own set-up asks the switch for its buttons.
        services->pending.clear();
    }
    void TearDown() override
    {
        // Dialogs, notices and panels left open are closed before the window is destroyed, so none
        // of them outlives its parent into the next test.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget != w->window() && widget->isVisible())
                widget->close();
        w.reset();
        // Runs the deferred deletions, so closed widgets are really gone before the heartbeat is
        // stopped and the hosts are reset.
        t::flushDeletes();
        qn::AccountTool::stopHeartbeat();
        qn::SiteSettings::reset();
        for (const QString &key : fs::accountDefaultsKeys())
            qn::Defaults::standard().removeObjectForKey(key);
    }

    QWidget *content() { return w->window()->centralWidget(); }
    // A panel counts as shown only while its view is parented to the central widget; a null panel
    // gives false.
    bool shown(SitePanelController *panel) { return panel && panel->view()->parentWidget() == content(); }
    // The panels, if they exist, without making them.
    qn::VipViewController *vip() { return w->findChild<qn::VipViewController *>(QString(), Qt::FindDirectChildrenOnly); }
    qn::VersionViewController *update()
    {
        // FindDirectChildrenOnly looks only at the window's own children and returns nullptr when
        // no panel was ever made, so asking never creates one.
        return w->findChild<qn::VersionViewController *>(QString(), Qt::FindDirectChildrenOnly);
    }
    int acts(const QString &act)
    {
        // Counts requests to the account path whose act equals the given one; for example,
        // acts("updateshow") is 1 after one update page load.
        int n = 0;
        for (const fs::Request &r : site.requests(fs::kAccountPath))
            n += r.act() == act;
        return n;
    }
    qsizetype tabCount() { return w->tabView->tabViewItems().size(); }
    // With only the first tab open this is index 0.
    qn::PXMTabBarItem *lastTab() { return w->tabView->tabViewItemAtIndex(tabCount() - 1); }
    // The notice sheet on the window showing this text, if any.
    QMessageBox *notice(const QString &text)
    {
        // A box matches only while it is visible and its informative text equals the given one, so
        // a notice that was already closed is not found.
        for (QMessageBox *box : w->window()->findChildren<QMessageBox *>())
            if (box->informativeText() == text && box->isVisible())
                return box;
        return nullptr;
    }
    // A dialog of the window, as the go-to-page window is.
    QDialog *openChildWindow()
    {
        // Deleting itself on close lets the QPointer callers hold become null, so the guard no
        // longer sees a child window.
        auto *dialog = new QDialog(w->window(), Qt::Tool);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        return dialog;
    }
    void setToken(const QString &token) { qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, token); }

    fs::FakeSite site;
    fs::AccountApi api;
    std::shared_ptr<t::FakeStartServices> services = std::make_shared<t::FakeStartServices>();
    std::unique_ptr<SiteWindow> w;
};

} // namespace

// The membership panel opens on the feature switch's "1" only, with the
// stored token encoded; a shown panel keeps its page.
TEST_F(SitePages, MembershipWordAsksTheSwitchAndKeepsAShownPage)
{
    setToken("T+k/=");
    struct Case {
        const char *name;
        const char *reply; // nullptr: the switch request fails
        bool opens;
    };
    // The three cases run in order on the same window: the first two leave no panel, so only the
    // third finds the window free and opens it.
    const Case cases[] = {{"switch off", "0", false}, {"switch failed", nullptr, false}, {"switch on", "1", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w->clickButtonWithType("vip");
        // Each click while no panel is shown sends exactly one switch request.
        ASSERT_EQ(services->pending.size(), 1u);
        if (c.reply)
            services->answerAll(c.reply);
        else
            services->failAll();
        EXPECT_EQ(shown(vip()), c.opens);
    }
    qn::VipViewController *panel = vip();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->urlStr, site.baseUrl() + "/api/client_api2.php?act=vip_open&token=T%2Bk%2F%3D&if_check_remote_login=1");
    // The panel's view covers the central widget's whole rect.
    EXPECT_EQ(panel->view()->geometry(), content()->rect());
    // Pinned: it follows the window.
    w->window()->resize(1000, 760);
    // Waits for the layout to apply the new size before comparing geometry.
    ASSERT_TRUE(t::waitUntil([&] { return content()->width() == 1000; }));
    EXPECT_EQ(panel->view()->geometry(), content()->rect());

    // Shown already: the panel test stops "vip"; a direct address is dropped.
    w->clickButtonWithType("vip");
    EXPECT_TRUE(services->pending.empty());
    // Answering "1" after this call leaves the first address and the same panel object, so a
    // direct address does not replace a shown page.
    w->openVipViewWithUrl(site.baseUrl() + "/api/client_api2.php?act=vip_open&token=other");
    services->answerAll("1");
    EXPECT_EQ(panel->urlStr, site.baseUrl() + "/api/client_api2.php?act=vip_open&token=T%2Bk%2F%3D&if_check_remote_login=1");
    EXPECT_EQ(vip(), panel);
}

// A child window stops every panel command; the update panel laid over the
// window stops "vip" and ChecktheUpdate, while "upd" only hands it an
// address, which it stores: the page on screen stays.
TEST_F(SitePages, GuardsOfThePanelCommands)
{
    setToken("tok");
    // The QPointer becomes null once the dialog deletes itself on close.
    QPointer<QDialog> child = openChildWindow();
    w->clickButtonWithType("vip");
    w->clickButtonWithType("upd");
    w->ChecktheUpdate();
    w->getVIPprivilege(nullptr);
    // Any request that was pending is answered "1" here, yet no panel exists afterwards, which
    // shows the child window stopped all four calls.
    services->answerAll("1");
    EXPECT_EQ(vip(), nullptr);
    EXPECT_EQ(update(), nullptr);
    child->close();
    t::flushDeletes();

    // "upd" opens the update panel directly, with no switch request to answer.
    w->clickButtonWithType("upd");
    QPointer<qn::VersionViewController> panel = update();
    ASSERT_TRUE(shown(panel));
    const QString first = panel->urlStr;
    EXPECT_EQ(first, qn::updatePageAddress());
    // Loading the panel's page makes exactly one updateshow request to the fake site.
    ASSERT_TRUE(t::waitUntil([&] { return acts("updateshow") == 1; }));

    w->clickButtonWithType("vip");
    w->ChecktheUpdate();
    // While the update panel is shown, neither call sends a switch request.
    EXPECT_TRUE(services->pending.empty());
    EXPECT_EQ(vip(), nullptr);

    qn::AccountTool::setAccountValue(qn::AccountKeys::kNewVersion, "9.9");
    w->clickButtonWithType("upd");
    EXPECT_EQ(update(), panel.data());
    // The stored address changes to carry the new version, but after all requests are answered the
    // count stays 1, so the shown page was not reloaded.
    EXPECT_TRUE(panel->urlStr.endsWith("&new=9.9"));
    ASSERT_TRUE(t::waitForRequestsAnswered());
    EXPECT_EQ(acts("updateshow"), 1);

    // The update panel's own close takes it away.
    panel->closeclick();
    t::flushDeletes();
    EXPECT_TRUE(panel.isNull());
}

// With no token stored, the start request fetches one first; the panel's
// address carries the fresh token.
TEST_F(SitePages, EmptyTokenIsRenewedBeforeAPanelOpens)
{
    // The account API is served again with a token holding "+", "/" and "=", so the panel address
    // also checks how the renewed token is encoded.
    api.config[QStringLiteral("token")] = QStringLiteral("fresh+/=");
    api.start[QStringLiteral("token")] = QStringLiteral("fresh+/=");
    api.start[QStringLiteral("config_json")] = api.config;
    fs::serveAccountApi(site, api);
    auto starts = [&] { return acts("start5"); };

    // With no token stored, this first runs a start request, then opens the update panel without
    // asking the switch.
    w->ChecktheUpdate();
    ASSERT_TRUE(t::waitUntil([&] { return shown(update()); }));
    EXPECT_EQ(starts(), 1);
    const auto fields = queryOf(update()->urlStr);
    // The four fields are act, token, current and new; the token is compared decoded.
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields.at(1), (QPair<QString, QString>{"token", "fresh+/="}));
    EXPECT_EQ(fields.at(2), (QPair<QString, QString>{"current", qn::applicationShortVersion()}));
    update()->closeclick();
    t::flushDeletes();

    // The toolbar's membership button: switch, then the renewal, then the
    // switch again for the panel itself.
    setToken("");
    // The first answer is for the switch. The start request then renews the empty token, and a
    // second switch request appears; the next answer opens the panel.
    w->VIPPrivilegeClick(nullptr);
    services->answerAll("1");
    ASSERT_TRUE(t::waitUntil([&] { return !services->pending.empty(); }));
    EXPECT_EQ(starts(), 2);
    services->answerAll("1");
    ASSERT_TRUE(shown(vip()));
    // The fresh token "fresh+/=" is encoded as fresh%2B%2F%3D.
    EXPECT_TRUE(vip()->urlStr.contains("&token=fresh%2B%2F%3D&"));

    // Shown already: the toolbar's button does nothing more.
    w->VIPPrivilegeClick(nullptr);
    services->answerAll("1");
    EXPECT_TRUE(services->pending.empty());
    // No second start request was sent, so the renewed token was kept.
    EXPECT_EQ(starts(), 2);
}

// Esc with a child window shown closes the membership panel; a document's
// fileurl closes it too and shows a page's path in the file manager.
TEST_F(SitePages, MembershipPanelClosesOnEscAndOnADocumentsHandOver)
{
    setToken("tok");
    auto openPanel = [&] {
        // Opens through the direct address and answers the switch "1", the path by which the panel
        // appears.
        w->openVipViewWithUrl(SitePanelController::membershipAddress());
        services->answerAll("1");
        return QPointer<qn::VipViewController>(vip());
    };
    QPointer<qn::VipViewController> panel = openPanel();
    ASSERT_TRUE(shown(panel));
    QPointer<QDialog> child = openChildWindow();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // With the key in the main window, a child window shown and no full screen, Esc closes the
    // membership panel rather than minimising the window.
    w->keyDown(&esc, content());
    t::flushDeletes();
    EXPECT_TRUE(panel.isNull());
    EXPECT_FALSE(w->window()->isMinimized());
    child->close();
    t::flushDeletes();

    const QString pdf = t::writeOpeningPdf(t::freshFolder("site-pages") + "/a.pdf", 2);
    w->openDocumentWithFilePath(pdf, nullptr);
    // The document becomes the second tab, after the first one.
    ASSERT_EQ(tabCount(), 2);
    auto *document = qobject_cast<qn::MuDocumentController *>(w->documentControllers.at(1));
    ASSERT_NE(document, nullptr);
    panel = openPanel();
    ASSERT_TRUE(shown(panel));
    // The document's fileurl call closes the panel and passes the path on to openFindwithurl,
    // which records it once.
    document->fileurl("/tmp/from-page", 0);
    t::flushDeletes();
    EXPECT_TRUE(panel.isNull());
    EXPECT_EQ(w->reveals, QStringList{"/tmp/from-page"});
}

// The header's cloud button and the toolbar's: the search page in a web-page
// tab, its full form only on the switch's "1".
TEST_F(SitePages, CloudDocumentPageByTheSwitch)
{
    struct Case {
        const char *name;
        const char *reply;
        bool fromToolbar;
        const char *ending;
    };
    // Only "1" gives the full search page. Both "0" and a failed request give the "?cc=0" form,
    // and the rows cover both the header's entry and the toolbar's.
    const Case cases[] = {
        {"on", "1", false, "/search_vexto.html"},
        {"off", "0", true, "/search_vexto.html?cc=0"},
        {"failed", nullptr, false, "/search_vexto.html?cc=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = tabCount();
        if (c.fromToolbar)
            w->cloudFileWithToolView(nullptr);
        else
            w->HistoryVCmenuClick(2);
        // No tab appears until the switch is answered.
        EXPECT_EQ(tabCount(), before);
        if (c.reply)
            services->answerAll(c.reply);
        else
            services->failAll();
        ASSERT_EQ(tabCount(), before + 1);
        EXPECT_EQ(lastTab()->titleLB->text(), "云文档");
        EXPECT_EQ(lastTab()->itemType(), "WEB-NORMAL");
        auto *web = qobject_cast<qn::DOCWebViewController *>(w->documentControllers.last());
        ASSERT_NE(web, nullptr);
        // The address is the page-set folder followed by the bundled page's name and the row's
        // query.
        EXPECT_EQ(web->urlStr, qn::pageSetFolder() + QString::fromLatin1(c.ending));
    }
    // This menu index sends no switch request.
    w->HistoryVCmenuClick(7);
    EXPECT_TRUE(services->pending.empty());
}

TEST_F(SitePages, OtherCommandWords)
{
    // Opens the drive tab, which becomes the second tab.
    w->openSelvoDiskVC();
    ASSERT_EQ(tabCount(), 2);
    // Starting each time from the drive tab, both "set" and "his" select the first tab.
    for (const char *word : {"set", "his"}) {
        w->tabView->selectTabViewItemAtIndex(1);
        w->clickButtonWithType(word);
        EXPECT_EQ(w->tabView->indexOfTabViewItem(w->tabView->selectedTabViewItem()), 0) << word;
    }
    // Logged in: the drive's tab is selected again.
    qn::AccountTool::setAccountValue(qn::AccountKeys::kIsLogin, "1");
    w->clickButtonWithType("box");
    EXPECT_EQ(w->tabView->indexOfTabViewItem(w->tabView->selectedTabViewItem()), 1);
    // Logged out: the membership page, through the switch.
    qn::AccountTool::setAccountValue(qn::AccountKeys::kIsLogin, "0");
    w->clickButtonWithType("box");
    services->answerAll("1");
    ASSERT_TRUE(shown(vip()));
    EXPECT_TRUE(vip()->urlStr.contains("act=vip_open"));
    vip()->closeclick();
    t::flushDeletes();

    // "fav" shows or hides the side panel.
    const bool open = w->isSidePanelOpen();
    w->clickButtonWithType("fav");
    EXPECT_NE(w->isSidePanelOpen(), open);
    w->clickButtonWithType("fav");
    EXPECT_EQ(w->isSidePanelOpen(), open);

    // The empty word, a capitalised word and an unknown word send no request and open no tab.
    for (const char *word : {"", "VIP", "unknown"})
        w->clickButtonWithType(word);
    EXPECT_TRUE(services->pending.empty());
    EXPECT_EQ(tabCount(), 2);
}

// The help menu: the reader's home and help pages, the manual as an online
// document from the site, and the cache folder's path.
TEST_F(SitePages, HelpMenuPages)
{
    w->visitWebsite();
    ASSERT_EQ(tabCount(), 2);
    EXPECT_EQ(lastTab()->titleLB->text(), "Selvo阅读器-官网");
    EXPECT_EQ(lastTab()->itemType(), "WEB-NORMAL");
    auto *home = qobject_cast<qn::DOCWebViewController *>(w->documentControllers.last());
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->urlStr, qn::readerHomeAddress());
    // The home page's tab is opened with FirstPage and webclick set, and clickBlock and
    // searchclick clear.
    EXPECT_TRUE(home->FirstPage);
    EXPECT_TRUE(home->webclick);
    EXPECT_FALSE(home->clickBlock);
    EXPECT_FALSE(home->searchclick);

    w->feedbackTheProblem();
    ASSERT_EQ(tabCount(), 3);
    EXPECT_EQ(lastTab()->titleLB->text(), "Selvo阅读器-帮助");
    auto *help = qobject_cast<qn::DOCWebViewController *>(w->documentControllers.last());
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->urlStr, qn::readerHelpAddress());
    // Both the home page and the help page load from the fake site's /index.php, since the reader
    // host points there.
    ASSERT_TRUE(t::waitUntil([&] { return site.hitCount("/index.php") >= 2; }));

    qn::fx::DocInfo manual = qn::fx::simpleDocInfo("2901698127658", site.baseUrl(), {2});
    manual.name = "用户手册";
    // Serving the manual's document info lets the handbook's lookup by code find it on the fake
    // site.
    site.addDocument("2901698127658", qn::fx::docInfoXml(manual));
    w->handbook();
    ASSERT_EQ(tabCount(), 4);
    // The tab first opens under another type and turns into a PDF file tab once the document info
    // arrives; its title then comes from the served name.
    ASSERT_TRUE(t::waitUntil([&] { return lastTab()->itemType() == "FILE-PDF"; }));
    EXPECT_EQ(lastTab()->titleLB->text(), "用户手册");
    const QList<fs::Request> infos = site.requests("/doc.php");
    ASSERT_FALSE(infos.isEmpty());
    // The manual is requested from doc.php by its p_code.
    EXPECT_EQ(infos.first().value("p_code"), "2901698127658");

    w->showToken();
    // The cache folder's path is shown as the informative text of a warning box with a single
    // button.
    QMessageBox *box = notice(qn::cacheFolder());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "提示");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), "知道了");
}

// Without the hosts the pages are not offered: each says so.
TEST_F(SitePages, WithoutASiteEachPageSaysSo)
{
    // Clearing the hosts makes every address builder return an empty string, which each of these
    // steps checks before doing anything.
    qn::SiteSettings::reset();
    const auto steps = std::vector<std::function<void()>>{
        [&] { w->visitWebsite(); }, [&] { w->feedbackTheProblem(); }, [&] { w->handbook(); },
        [&] { w->clickButtonWithType("vip"); }, [&] { w->clickButtonWithType("upd"); }};
    for (const auto &step : steps) {
        step();
        QMessageBox *box = notice(QString::fromUtf8(qn::kNoSiteNotice));
        ASSERT_NE(box, nullptr);
        // Each notice is closed and deleted before the next step, so notice() cannot find one left
        // over from an earlier step.
        box->close();
        t::flushDeletes();
    }
    // No step opened a tab, sent a switch request or made a panel.
    EXPECT_EQ(tabCount(), 1);
    EXPECT_TRUE(services->pending.empty());
    EXPECT_EQ(vip(), nullptr);
}

// The log export: the whole log, over an existing file too; with no log a
// notice and no dialog.
TEST_F(SitePages, LogExportThroughTheSaveDialog)
{
    const QString source = qn::AppDelegate::debugLogPath();
    // With no log file, export shows a notice and creates no save dialog.
    QFile::remove(source);
    w->exportLogFile();
    ASSERT_NE(notice(QString::fromUtf8(qn::kNoLogNotice)), nullptr);
    EXPECT_EQ(w->logSavePanel(), nullptr);

    QByteArray log;
    // A text log of about one MiB, built line by line until it reaches 1 << 20 bytes.
    for (int i = 0; log.size() < (1 << 20); ++i)
        log += "line " + QByteArray::number(i) + " of the diagnostic log\n";
    ASSERT_TRUE(t::writeFile(source, log));
    const QString dir = t::freshFolder("log-export");
    // The same target is used twice, so the second round writes over the first round's file.
    for (const QString &target : {dir + "/日志.log", dir + "/日志.log"}) {
        w->exportLogFile();
        QFileDialog *panel = w->logSavePanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->windowTitle(), "选择路径去保存日志文件");
        EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(panel->defaultSuffix(), "log");
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        panel->setDirectory(dir);
        panel->selectFile(target);
        // Accepted as after the dialog's own overwrite question.
        static_cast<QDialog *>(panel)->done(QDialog::Accepted);
        // The dialog is released once the copy has finished, so its absence marks the end of the
        // export.
        ASSERT_TRUE(t::waitUntil([&] { return w->logSavePanel() == nullptr; }));
        EXPECT_EQ(t::readFile(target), log);
        // The second round exports over the first round's file.
        log += "one more line\n";
        ASSERT_TRUE(t::writeFile(source, log));
    }
}
