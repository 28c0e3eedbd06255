// The main window's web panels: made on first use, and what each of their
// callbacks does to the window.
#include "MainWindowController.h"
#include "Plist.h"
#include "PXMTabBarItem.h"
#include "PXMTabView.h"
#include "SelvoDiskViewController.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "posted_so_far.h"
#include "VersionViewController.h"
#include "VipViewController.h"
#include "support_shell.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMainWindow>
#include <QTest>
#include <QWebEngineView>
#include <QWindow>
#include <gtest/gtest.h>

namespace t = qn::test;
using qn::SitePanelController;

namespace {

// Records what reaches the file-manager hand-over too.
class PanelWindow : public t::RecordingController {
public:
    using RecordingController::RecordingController;
    QStringList reveals;
    void openFindwithurl(const QString &path) override { reveals << path; }
};

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class WindowPanels : public ::testing::Test {
protected:
    void SetUp() override
    {
        t::setLaunchedBefore(true);
        t::removeScreenInfo();
        // An address no request reaches: the update check's page is caught
        // below before the desktop could open it.
        qn::SiteSettings::setApiBase(QStringLiteral("https://site.invalid"));
        w = std::make_unique<PanelWindow>(services);
        w->showWindow();
        w->window()->resize(900, 700);
    }
    void TearDown() override
    {
        w.reset();
        flushDeletes();
        qn::SiteSettings::reset();
    }

    QWidget *content() { return w->window()->centralWidget(); }
    // Laid over the window as the panel commands do.
    void show(SitePanelController *panel)
    {
        panel->view()->setParent(content());
        panel->view()->setGeometry(content()->rect());
        panel->view()->show();
    }
    qsizetype tabCount() { return w->tabView->tabViewItems().size(); }

    std::shared_ptr<t::FakeStartServices> services = std::make_shared<t::FakeStartServices>();
    std::unique_ptr<PanelWindow> w;
};

} // namespace

TEST_F(WindowPanels, GettersMakeOnePanelEachWithTheWindowsCallbacks)
{
    qn::VipViewController *vip = dynamic_cast<qn::VipViewController *>(w->vipVC());
    qn::VersionViewController *update = dynamic_cast<qn::VersionViewController *>(w->versionVC());
    ASSERT_NE(vip, nullptr);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(w->vipVC(), vip);
    EXPECT_EQ(w->versionVC(), update);
    for (SitePanelController *panel : {static_cast<SitePanelController *>(vip), static_cast<SitePanelController *>(update)}) {
        EXPECT_TRUE(panel->closeclick);
        EXPECT_TRUE(panel->startUpdate);
        EXPECT_TRUE(panel->loginExit);
        // The window has nothing to do when the user logs in.
        EXPECT_FALSE(panel->loginSuccess);
        EXPECT_FALSE(panel->completeDownload);
    }
    EXPECT_TRUE(vip->openFile);
    EXPECT_TRUE(update->openpdf);
    // Made, not shown: the commands that open a panel lay it over the window.
    EXPECT_EQ(vip->view()->parentWidget(), nullptr);
}

// Every callback but loginExit takes the panel out of the window, drops it
// (the next use makes a new one), and then does its own part.
TEST_F(WindowPanels, ClosingCallbacksDropThePanelThenAct)
{
    t::UrlRecorder desktop({QStringLiteral("http"), QStringLiteral("https")});
    enum Action { Close, OpenLocal, OpenFolder, StartUpdate };
    struct Case {
        const char *name;
        bool membership;
        Action action;
        QStringList opened, reveals;
        int updateChecks;
    };
    const Case cases[] = {
        {"membership close", true, Close, {}, {}, 0},
        {"membership file", true, OpenLocal, {"file:/tmp/got/a.pdf"}, {}, 0},
        {"membership folder", true, OpenFolder, {}, {"/tmp/got"}, 0},
        {"membership update", true, StartUpdate, {}, {}, 1},
        {"update close", false, Close, {}, {}, 0},
        {"update file", false, OpenLocal, {"file:/tmp/got/a.pdf"}, {}, 0},
        {"update folder", false, OpenFolder, {}, {"/tmp/got"}, 0},
        {"update update", false, StartUpdate, {}, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w->calls.clear();
        w->reveals.clear();
        desktop.urls.clear();
        const qsizetype before = content()->children().size();
        QPointer<SitePanelController> panel = c.membership ? dynamic_cast<SitePanelController *>(w->vipVC())
                                                           : dynamic_cast<SitePanelController *>(w->versionVC());
        show(panel);
        const auto open = c.membership ? w->vipVC()->openFile : w->versionVC()->openpdf;
        switch (c.action) {
        case Close:
            panel->closeclick();
            break;
        case OpenLocal:
            open("/tmp/got/a.pdf", true);
            break;
        case OpenFolder:
            open("/tmp/got", false);
            break;
        case StartUpdate:
            panel->startUpdate();
            break;
        }
        // Out of the window at once, gone once the callback has returned.
        ASSERT_FALSE(panel.isNull());
        EXPECT_EQ(panel->view()->parentWidget(), nullptr);
        EXPECT_EQ(content()->children().size(), before);
        flushDeletes();
        EXPECT_TRUE(panel.isNull());
        EXPECT_EQ(w->calls, c.opened);
        EXPECT_EQ(w->reveals, c.reveals);
        ASSERT_EQ(desktop.urls.size(), c.updateChecks);
        if (c.updateChecks) {
            EXPECT_EQ(desktop.urls.first().host(), QStringLiteral("site.invalid"));
        }
        // The next use makes a new panel.
        SitePanelController *next = c.membership ? dynamic_cast<SitePanelController *>(w->vipVC())
                                                 : dynamic_cast<SitePanelController *>(w->versionVC());
        EXPECT_NE(next, nullptr);
        EXPECT_EQ(next->view()->parentWidget(), nullptr);
    }
}

// A panel's page closes it through its own command; the other panel stays.
TEST_F(WindowPanels, PageCloseDropsOnlyItsOwnPanel)
{
    QPointer<qn::VipViewController> vip = dynamic_cast<qn::VipViewController *>(w->vipVC());
    QPointer<qn::VersionViewController> update = dynamic_cast<qn::VersionViewController *>(w->versionVC());
    show(update);
    show(vip);
    vip->MacCall(QJsonArray{"close", 0});
    flushDeletes();
    EXPECT_TRUE(vip.isNull());
    ASSERT_FALSE(update.isNull());
    EXPECT_EQ(update->view()->parentWidget(), content());
    EXPECT_EQ(w->versionVC(), update.data());

    // A callback kept from a dropped panel must not close its successor.
    QPointer<qn::VipViewController> first = dynamic_cast<qn::VipViewController *>(w->vipVC());
    const auto staleClose = first->closeclick;
    first->closeclick();
    flushDeletes();
    QPointer<qn::VipViewController> second = dynamic_cast<qn::VipViewController *>(w->vipVC());
    show(second);
    staleClose();
    flushDeletes();
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(second->view()->parentWidget(), content());
    EXPECT_EQ(w->vipVC(), second.data());
}

// Logged out (the page's flag 0): the drive tab closes, the drive's
// controller is kept, and the panel stays on screen.
TEST_F(WindowPanels, LoginExitClosesTheDriveTabAndKeepsThePanel)
{
    for (bool membership : {true, false}) {
        SCOPED_TRACE(membership ? "membership" : "update");
        w->openSelvoDiskVC();
        ASSERT_EQ(tabCount(), 2);
        QPointer<QObject> disk = w->diskVC;
        SitePanelController *panel = membership ? dynamic_cast<SitePanelController *>(w->vipVC())
                                                : dynamic_cast<SitePanelController *>(w->versionVC());
        show(panel);
        if (membership)
            panel->MacCall(QJsonArray{"setToken", "T1", 0, "M9"});
        else
            panel->loginExit();
        flushDeletes();
        EXPECT_EQ(tabCount(), 1);
        EXPECT_EQ(w->documentControllers.size(), 1);
        ASSERT_FALSE(disk.isNull());
        EXPECT_EQ(w->diskVC, disk);
        EXPECT_EQ(panel->view()->parentWidget(), content());

        // No drive tab: nothing to close, the home tab stays.
        panel->loginExit();
        flushDeletes();
        EXPECT_EQ(tabCount(), 1);
        panel->closeclick();
        flushDeletes();
    }
}

// The first web view in a window, composited on the GPU, has the toolkit
// make the window's native window anew. Whichever web panel does it, a maximised window stays
// maximised (the new native window is maximised, and so is what is kept
// for the next launch) and a window with its own frame keeps it.
TEST_F(WindowPanels, ShowingAWebPanelKeepsTheWindowsStateAndFrame)
{
    const QString address = QStringLiteral("https://site.invalid/page");
    const struct {
        const char *name;
        std::function<void(PanelWindow &, t::FakeStartServices &)> show;
    } panels[] = {
        {"drive", [](PanelWindow &c, t::FakeStartServices &) { c.openSelvoDiskVC(); }},
        {"membership",
         [&](PanelWindow &c, t::FakeStartServices &s) {
             c.openVipViewWithUrl(address);
             s.answerAll("1");
         }},
        {"update", [&](PanelWindow &c, t::FakeStartServices &) { c.openVersionViewWithUrl(address); }},
        {"site page",
         [](PanelWindow &c, t::FakeStartServices &) {
             qn::SiteSettings::setReaderBase(QStringLiteral("https://site.invalid"));
             c.visitWebsite();
         }},
    };
    for (const auto &panel : panels) {
        for (const bool maximized : {true, false}) {
            SCOPED_TRACE(std::string(panel.name) + (maximized ? " maximised" : " with its own frame"));
            t::removeScreenInfo();
            services = std::make_shared<t::FakeStartServices>();
            w = std::make_unique<PanelWindow>(services);
            w->window()->setGeometry(130, 110, 820, 640);
            if (maximized)
                w->window()->setWindowState(Qt::WindowMaximized);
            w->showWindow();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w->window(), 180000));
            const Qt::WindowStates state = w->window()->windowHandle()->windowStates();
            ASSERT_EQ(state.testFlag(Qt::WindowMaximized), maximized);
            const QRect frame = w->window()->geometry();
            const WId before = w->window()->winId();

            panel.show(*w, *services);
            // On a desktop the web page joins the window as a GPU-composited
            // widget, which has the toolkit remake the window's native window.
            ASSERT_FALSE(w->window()->findChildren<QWebEngineView *>().isEmpty());
            t::remakeNativeWindow(w->window());
            ASSERT_NE(w->window()->internalWinId(), before);
            ASSERT_TRUE(t::deliverPostedSoFar()); // what the remake posted has been handled

            EXPECT_EQ(w->window()->windowHandle()->windowStates(), state);
            EXPECT_EQ(w->window()->windowState(), state);
            EXPECT_EQ(w->window()->windowHandle()->geometry(), frame);
            EXPECT_EQ(w->window()->geometry(), frame);
            w->saveScreenInfo();
            ASSERT_TRUE(w->flushScreenInfo());
            const QVariantMap info = qn::plistReadFile(w->screenInfoPath(), qn::kSettingsPlistBound).toMap();
            EXPECT_EQ(info.value(QStringLiteral("quillnest-maximized")).toString(),
                      maximized ? QStringLiteral("YES") : QStringLiteral("NO"));
            w.reset();
            flushDeletes();
        }
    }
}
