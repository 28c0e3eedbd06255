/*
 * Tests the main window controller. One group covers how its set-up writes, reads back and
 * restores the window frame kept in screenInfo.plist: fallbacks for unusable values, fitting into
 * the screen, rounding, the maximised state and coalesced resize writes. Other tests cover the
 * layout of the tab bar, header and home tab, the home view's parts being made late, header
 * callbacks driving the search suggestion list, key-press counting, and entering and leaving full
 * screen. The last test checks the screen scale and the shared engine context with its handler
 * order. Each test starts from a fixture that marks the app as launched before and removes any
 * stored screen info, with one fake services object per test.
 */
#include "EngineGlobals.h"
#include "FifoWatch.h"
#include "HeadView.h"
#include "HistoryViewController.h"
#include "MainWindowController.h"
#include "MainWindowDelegate.h"
#include "PXMTabView.h"
#include "Plist.h"
#include "ScreenScale.h"
#include "SideBarController.h"
#include "TestEnv.h"
#include "qn_engine.h"
#include "support_shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QApplication>
#include <QStyle>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sys/inotify.h>
#include <unistd.h>

using qn::MainWindowController;
using qn::test::RecordingController;

namespace {

QRect available()
{
    // The primary screen's available area is the fallback frame that every unusable stored value
    // must restore to.
    return QGuiApplication::primaryScreen()->availableGeometry();
}

QVariantMap storedInfo()
{
    // Reads through the same bounded settings reader, and toMap gives an empty map when the file
    // holds no dictionary.
    return qn::plistReadFile(MainWindowController::screenInfoPath(), qn::kSettingsPlistBound).toMap();
}

void writeInfo(const QVariant &value)
{
    ASSERT_TRUE(qn::plistWriteFile(MainWindowController::screenInfoPath(), value));
}

QVariantMap frameInfo(const QString &x, const QString &y, const QString &w, const QString &h)
{
    // Values are strings, the form the set-up itself writes; tests that need other types build
    // their maps by hand.
    return {{"quillnest-mainFrameX", x}, {"quillnest-mainFrameY", y}, {"quillnest-mainFrameW", w},
            {"quillnest-mainFrameH", h}};
}

QString text(int v)
{
    return QString::number(v);
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qn::test::setLaunchedBefore(true);
        // Removing the stored file means every test starts from the set-up's no-file case unless
        // it writes its own frame.
        qn::test::removeScreenInfo();
    }
    std::shared_ptr<qn::test::FakeStartServices> services = std::make_shared<qn::test::FakeStartServices>();
};

// The engine's handler registry (private to the engine, laid out as in its
// 1.21 sources), to check the order the set-up registered.
struct HandlerRegistry {
    int refs;
    int count;
    const fz_document_handler *handler[10];
};

// Where a window is kept: its frame's top left and its own size.
QRect placeOf(const QWidget *window)
{
    // Stored X and Y are the frame's top left, title bar included, while W and H are the client
    // size; this rectangle combines the two in the same way for comparison.
    return QRect(window->frameGeometry().topLeft(), window->size());
}

int scrollBarExtent()
{
    // The pages' vertical scroll bar width, which comes off the stored main width.
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

} // namespace

TEST_F(MainWindowTest, WithoutAFileTheSetUpWritesTheScreenAreaAtOnce)
{
    RecordingController c(services);
    // Calling window() runs the set-up without showing anything, so the file must already be
    // written by the time it returns.
    c.window(); // set-up, before the window shows
    const QRect a = available();
    const QVariantMap info = storedInfo();
    EXPECT_EQ(info.value("quillnest-mainFrameX"), text(a.x()));
    EXPECT_EQ(info.value("quillnest-mainFrameY"), text(a.y()));
    EXPECT_EQ(info.value("quillnest-mainFrameW"), text(a.width()));
    EXPECT_EQ(info.value("quillnest-mainFrameH"), text(a.height()));
    // Home tab with tab bar and header bar shown, side panel closed: the
    // window's content (no menu bar) less those bars and the pages' scroll
    // bar.
    const QSize content = c.window()->centralWidget()->size();
    EXPECT_LE(content.height(), a.height());
    // Tab bar 30 plus header 40 make 70: a 1050-high content area stores mainHeight 980.
    EXPECT_EQ(info.value("quillnest-mainWidth"), text(content.width() - scrollBarExtent()));
    EXPECT_EQ(info.value("quillnest-mainHeight"), text(content.height() - 70));
    EXPECT_EQ(info.value("quillnest-fullScreen"), QStringLiteral("NO"));
    EXPECT_EQ(info.value("quillnest-maximized"), QStringLiteral("NO"));
    // The four frame keys plus mainWidth, mainHeight, fullScreen and maximized make exactly eight.
    EXPECT_EQ(info.size(), 8);
}

TEST_F(MainWindowTest, UnusableStoredFramesFallBackToTheScreen)
{
    QVariantMap nonNumeric = frameInfo("100", "50", "wide", "480");
    QVariantMap threeKeys = frameInfo("100", "50", "640", "480");
    threeKeys.remove("quillnest-mainFrameH");
    const struct {
        const char *name;
        QVariant file;
    } cases[] = {
        {"three keys", threeKeys},
        {"not a number", nonNumeric},
        {"trailing text", frameInfo("100", "50", "640px", "480")},
        {"off every screen", frameInfo("-5000", "-5000", "640", "480")},
        {"no width", frameInfo("100", "50", "0", "480")},
        {"negative height", frameInfo("100", "50", "640", "-480")},
        {"too large", frameInfo("100", "50", "1e300", "480")},
        {"not finite", frameInfo("100", "50", "nan", "480")},
        {"not a dictionary", QVariantList{"100", "50", "640", "480"}},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh controller, and its stored width must be rewritten to the
        // screen's width, so the unusable file is replaced rather than kept.
        writeInfo(c.file);
        RecordingController mw(services);
        EXPECT_EQ(mw.window()->geometry(), available()) << c.name;
        EXPECT_EQ(storedInfo().value("quillnest-mainFrameW"), text(available().width())) << c.name;
    }
    // Garbage bytes instead of a property list.
    ASSERT_TRUE(qn::test::writeFile(MainWindowController::screenInfoPath(), "\x00\xff garbage"));
    RecordingController mw(services);
    EXPECT_EQ(mw.window()->geometry(), available());
}

// The set-up reads "screenInfo.plist" once, through the one reader of
// settings files, which sets aside what it cannot read (a FIFO there among
// them, renamed unopened) and never waits on it.
TEST_F(MainWindowTest, TheSetUpReadsTheStoredFrameOnceAndNeverWaits)
{
    const QString path = MainWindowController::screenInfoPath();
    const QRect a = available();
    const QRect normal(a.x() + 40, a.y() + 30, 500, 400);
    QVariantMap maximized = frameInfo(text(normal.x()), text(normal.y()), text(normal.width()), text(normal.height()));
    maximized.insert("quillnest-maximized", "YES");
    const struct {
        const char *name;
        std::function<bool()> make;
        bool setAside;
    } cases[] = {
        {"a maximised window's frame", [&] { return qn::plistWriteFile(path, maximized); }, false},
        {"a FIFO", [&] { return qn::test::makeFifo(path); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qn::test::removeScreenInfo();
        for (const QString &name : QDir(QFileInfo(path).path()).entryList({"screenInfo.plist.unreadable-*"}, QDir::Files | QDir::System))
            QFile::remove(QFileInfo(path).path() + "/" + name);
        ASSERT_TRUE(c.make());
        // A non-blocking watch lets the drain loop below end as soon as no events are left,
        // instead of blocking on read.
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        // The watch is on the folder and reports IN_OPEN, and each event names the file that was
        // opened.
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(QFileInfo(path).path()).constData(), IN_OPEN), 0);
        RecordingController mw(services);
        // Past minutes the FIFO is fed: the window hung on it.
        EXPECT_TRUE(qn::test::returnsWithin(180000, {path}, [&] { mw.window(); }));
        int opens = 0;
        alignas(inotify_event) char events[8192];
        // Events have variable length: each is a fixed header followed by len bytes of name, so
        // the offset moves by both, and only events naming screenInfo.plist are counted.
        for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                if (event->len > 0 && qstrcmp(event->name, "screenInfo.plist") == 0)
                    ++opens;
                at += qsizetype(sizeof(inotify_event)) + event->len;
            }
        }
        ::close(watch);
        // Exactly one open of the file is expected, in the FIFO case as well as the plain one.
        EXPECT_EQ(opens, 1);
        const QStringList aside =
            QDir(QFileInfo(path).path()).entryList({"screenInfo.plist.unreadable-*"}, QDir::Files | QDir::System);
        EXPECT_EQ(aside.size(), c.setAside ? 1 : 0);
        if (!c.setAside) {
            // The maximised flag in the plain file must still take effect, which shows the single
            // read did get the contents.
            EXPECT_TRUE(mw.window()->windowState() & Qt::WindowMaximized);
        }
    }
}

// A frame saved at another screen scale can be larger than the screen it
// lies on: it is restored fitted into the screen's available area.
TEST_F(MainWindowTest, StoredFrameLargerThanTheScreenIsFittedIntoIt)
{
    const QRect a = available();
    const struct {
        const char *name;
        QRect stored, restored;
    } cases[] = {
        {"twice the screen", {a.x(), a.y(), a.width() * 2, a.height() * 2}, a},
        {"sticking out on the right",
         {a.x() + a.width() / 2, a.y(), a.width() / 2 + 100, a.height() / 2},
         {a.x() + a.width() / 2 - 100, a.y(), a.width() / 2 + 100, a.height() / 2}},
    };
    for (const auto &c : cases) {
        writeInfo(frameInfo(text(c.stored.x()), text(c.stored.y()), text(c.stored.width()), text(c.stored.height())));
        RecordingController mw(services);
        EXPECT_EQ(mw.window()->geometry(), c.restored) << c.name;
    }
}

TEST_F(MainWindowTest, StoredFrameIsRestoredRoundedAndDoesNotGrow)
{
    // 100.6 rounds to 101, 50.2 to 50 and 640.4 to 640; mainHeight then is 480 less the 70 of
    // bars, 410.
    writeInfo(frameInfo("100.6", "50.2", "640.4", "480"));
    QRect first;
    {
        RecordingController c(services);
        c.showWindow();
        first = placeOf(c.window());
        EXPECT_EQ(first, QRect(101, 50, 640, 480));
        const QVariantMap info = storedInfo();
        EXPECT_EQ(info.value("quillnest-mainFrameX"), QStringLiteral("101"));
        EXPECT_EQ(info.value("quillnest-mainFrameY"), QStringLiteral("50"));
        EXPECT_EQ(info.value("quillnest-mainFrameW"), QStringLiteral("640"));
        EXPECT_EQ(info.value("quillnest-mainHeight"), QStringLiteral("410"));
        c.window()->close();
    }
    const QVariantMap before = storedInfo();
    // Three more launches from that file must keep both the place and the file unchanged, so a
    // frame read back and written again does not drift or grow.
    for (int launch = 0; launch < 3; ++launch) {
        RecordingController c(services);
        c.showWindow();
        EXPECT_EQ(placeOf(c.window()), first) << "launch " << launch;
        c.window()->close();
        EXPECT_EQ(storedInfo(), before) << "launch " << launch;
    }
    // Numbers stored as numbers read the same.
    writeInfo(QVariantMap{{"quillnest-mainFrameX", qint64(120)}, {"quillnest-mainFrameY", 40.0},
                          {"quillnest-mainFrameW", "500"}, {"quillnest-mainFrameH", "400"}});
    RecordingController c(services);
    EXPECT_EQ(c.window()->geometry(), QRect(120, 40, 500, 400));
}

// A maximised window comes back maximised, over the frame it had before;
// a file without the maximised key (an older version's) restores its frame
// unmaximised. Placed by its frame, the window's title bar is on the
// screen even at the screen's top.
TEST_F(MainWindowTest, AMaximisedWindowComesBackMaximisedOverItsFrame)
{
    const QRect a = available();
    const QRect normal(a.x() + 40, a.y() + 30, 500, 400);
    writeInfo(frameInfo(text(normal.x()), text(normal.y()), text(normal.width()), text(normal.height())));
    {
        RecordingController c(services);
        // The state is set before the window shows, so the first show is already maximised.
        c.window()->setWindowState(Qt::WindowMaximized);
        c.showWindow();
        QCoreApplication::processEvents();
        ASSERT_TRUE(c.window()->isMaximized());
        c.window()->close();
    }
    const QVariantMap maximized = storedInfo();
    EXPECT_EQ(maximized.value("quillnest-maximized"), QStringLiteral("YES"));
    // While maximised, the stored frame keys keep the normal frame, not the maximised geometry.
    for (const char *key : {"quillnest-mainFrameX", "quillnest-mainFrameY", "quillnest-mainFrameW",
                            "quillnest-mainFrameH"})
        EXPECT_EQ(maximized.value(key).toString(), frameInfo(text(normal.x()), text(normal.y()), text(normal.width()),
                                                  text(normal.height()))
                                            .value(key).toString())
            << key;
    {
        RecordingController c(services);
        // The maximised state is applied during set-up, before the window shows.
        EXPECT_TRUE(c.window()->windowState() & Qt::WindowMaximized) << "not maximised before it shows";
        c.showWindow();
        EXPECT_TRUE(c.window()->isMaximized());
        c.window()->close();
    }
    for (const char *key : {"quillnest-mainFrameX", "quillnest-mainFrameY", "quillnest-mainFrameW",
                            "quillnest-mainFrameH", "quillnest-maximized"})
        EXPECT_EQ(storedInfo().value(key).toString(), maximized.value(key).toString())
            << key << ": a maximised launch changed what is kept";
    {
        RecordingController c(services);
        c.showWindow();
        // Going back to normal and closing must record maximized as NO.
        c.window()->showNormal();
        QCoreApplication::processEvents();
        c.window()->close();
    }
    EXPECT_EQ(storedInfo().value("quillnest-maximized"), QStringLiteral("NO"));

    const struct {
        const char *name;
        QVariantMap file;
        QRect restored;
    } olderFiles[] = {
        {"a frame", frameInfo(text(normal.x()), text(normal.y()), text(normal.width()), text(normal.height())),
         normal},
        {"the screen's whole area", frameInfo(text(a.x()), text(a.y()), text(a.width()), text(a.height())), a},
    };
    for (const auto &c : olderFiles) {
        writeInfo(c.file);
        RecordingController mw(services);
        mw.showWindow();
        EXPECT_FALSE(mw.window()->isMaximized()) << c.name;
        EXPECT_EQ(placeOf(mw.window()), c.restored) << c.name;
        // Even a frame starting at the screen's top must leave the title bar inside the available
        // area.
        EXPECT_GE(mw.window()->frameGeometry().top(), a.top()) << c.name << ": the title bar is off the screen";
        mw.window()->close();
    }
}

TEST_F(MainWindowTest, LayoutAndHomeTab)
{
    writeInfo(frameInfo("0", "0", "700", "500"));
    RecordingController c(services);
    c.showWindow();
    // The window applies its size asynchronously, so the test waits for the central widget to
    // reach the stored 700.
    ASSERT_TRUE(qn::test::waitUntil([&] { return c.window()->centralWidget()->width() == 700; }));
    const int w = c.window()->centralWidget()->width();
    EXPECT_EQ(c.tabView->geometry(), c.window()->centralWidget()->rect());
    // The tab bar takes rows 0 to 30 and the header 30 to 70, and the page stack starts below them
    // at 70.
    EXPECT_EQ(c.tabView->tabBarView()->geometry(), QRect(0, 0, w, 30));
    EXPECT_EQ(c.headView->geometry(), QRect(0, 30, w, 40));
    EXPECT_EQ(c.tabView->stackView()->geometry().top(), 70);
    EXPECT_TRUE(c.SearchView->isHidden());
    EXPECT_TRUE(c.searchArr.isEmpty());
    // The suggestion list is made when first needed, in its place.
    EXPECT_EQ(c.SearchTable, nullptr);
    const int placeWithoutList = c.SearchView->height();
    QTableWidget *list = c.searchTable();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(c.searchTable(), list);
    EXPECT_EQ(list->parentWidget(), c.SearchView);
    // Once the list is placed inside SearchView, the view grows by the list's frame width on each
    // side.
    EXPECT_EQ(c.SearchView->height(), placeWithoutList + 2 * list->frameWidth());
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(list->alternatingRowColors());
    // The side panel fills the (closed) left view.
    EXPECT_EQ(c.sideBarV()->view()->parentWidget(), c.tabView->leftCollectView());
    // Zero width is the side panel's closed state.
    EXPECT_EQ(c.tabView->leftCollectView()->width(), 0);
    // The home tab is entry 0 and selected.
    ASSERT_EQ(c.documentControllers.size(), 1);
    EXPECT_EQ(c.documentControllers.first(), c.historyVC);
    ASSERT_EQ(c.tabView->tabViewItems().size(), 1);
    qn::PXMTabBarItem *home = c.tabView->tabViewItems().first();
    EXPECT_EQ(c.tabView->selectedTabViewItem(), home);
    EXPECT_EQ(home->titleLB->text(), QStringLiteral("首页"));
    EXPECT_EQ(home->itemType(), QStringLiteral("WEB-HOME"));
    EXPECT_EQ(home->itemView(), c.historyVC->view());
    EXPECT_TRUE(c.historyVC->view()->isVisible());
}

// The home view's parts are made as it first shows, not with the window:
// a launch with a document never shows the home tab before its first
// frame. Made then, they show and are laid out as the view's own.
TEST_F(MainWindowTest, TheHomeViewsPartsAreMadeWhenItFirstShows)
{
    writeInfo(frameInfo("0", "0", "700", "500"));
    RecordingController c(services);
    // The window() call runs the set-up, and with it historyVC exists while its view is still
    // empty.
    QWidget *homeView = c.window() ? c.historyVC->view() : nullptr;
    ASSERT_NE(homeView, nullptr);
    EXPECT_TRUE(homeView->findChildren<QWidget *>().isEmpty()) << "nothing made before the view shows";
    // The site's switches answer before the view shows: drive and update
    // buttons off, kept for when the parts are made.
    services->answerAll("0");
    EXPECT_TRUE(homeView->findChildren<QWidget *>().isEmpty());

    c.showWindow();
    ASSERT_TRUE(qn::test::waitUntil([&] { return homeView->isVisible() && homeView->width() == 700; }));
    QListView *grid = homeView->findChild<QListView *>();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid, c.historyVC->gridView());
    for (QWidget *part : {c.historyVC->toolView(), static_cast<QWidget *>(c.historyVC->titleLabel()),
                          static_cast<QWidget *>(grid)})
        EXPECT_TRUE(part->isVisible()) << part->metaObject()->className();
    EXPECT_EQ(c.historyVC->toolView()->geometry(), QRect(0, 0, 700, 60));
    EXPECT_TRUE(c.historyVC->docDiskItem()->isHidden());
    EXPECT_TRUE(c.historyVC->versionItem()->isHidden());
    const auto buttons = c.historyVC->toolView()->findChildren<QPushButton *>();
    const auto clear = std::find_if(buttons.begin(), buttons.end(),
                                    [](QPushButton *b) { return b->text() == QStringLiteral("清除历史"); });
    ASSERT_NE(clear, buttons.end());
    // The start of 20 plus three 110 steps gives 350: clear history sits right after three
    // buttons, with no step for the hidden drive button.
    EXPECT_EQ((*clear)->x(), 20 + 3 * 110) << "no gap where the hidden drive button is";
    // The grid starts at y 100, under the 60-high tool view and the title row, and takes the rest
    // of the height.
    EXPECT_EQ(grid->geometry(), QRect(0, 100, 700, homeView->height() - 100));
}

TEST_F(MainWindowTest, ResizeWithTheSidePanelOpenStoresTheSmallerArea)
{
    writeInfo(frameInfo("0", "0", "700", "500"));
    RecordingController c(services);
    c.showWindow();
    c.tabView->leftCollectView()->setFixedWidth(350);
    c.tabView->leftCollectView()->show();
    c.window()->resize(900, 600);
    c.flushScreenInfo(); // resizes are written at most every half second
    const QVariantMap info = storedInfo();
    EXPECT_EQ(info.value("quillnest-mainFrameW"), QStringLiteral("900"));
    const QSize content = c.window()->centralWidget()->size();
    // With the panel 350 wide, a 900-wide content area stores 900 minus 350 minus the scroll bar
    // width as mainWidth.
    EXPECT_EQ(info.value("quillnest-mainWidth"), text(content.width() - 350 - scrollBarExtent()));
    EXPECT_EQ(info.value("quillnest-mainHeight"), text(content.height() - 70));
}

// Sixty resizes write the file at most every half second; closing the
// window writes what is still pending.
TEST_F(MainWindowTest, ABurstOfResizesIsCoalescedAndTheCloseWritesTheLastSize)
{
    writeInfo(frameInfo("0", "0", "700", "500"));
    RecordingController c(services);
    c.showWindow();
    c.window()->showNormal(); // a window left maximized by a first launch keeps its size
    c.flushScreenInfo();      // the set-up's own writes are past: the burst's intervals start now
    const int before = c.screenInfoWrites();
    QElapsedTimer clock;
    clock.start();
    for (int width = 701; width <= 760; ++width) {
        c.window()->resize(width, 500);
        QCoreApplication::processEvents();
    }
    const int writes = c.screenInfoWrites() - before;
    // The write bound comes from elapsed time by integer division: over 1200 ms at most 1 + 2 = 3
    // writes.
    EXPECT_LE(writes, 1 + clock.elapsed() / 500) << "over " << clock.elapsed() << " ms";
    c.window()->close();
    // Closing must write the pending last size, 760, even if no interval ended after the final
    // resize.
    EXPECT_EQ(storedInfo().value("quillnest-mainFrameW"), QStringLiteral("760"));
}

TEST_F(MainWindowTest, HeaderCallbacksDriveTheSuggestionList)
{
    RecordingController c(services);
    c.showWindow();
    c.searchRowIndex = 5;
    // A false first argument with text counts as typing: the list shows, searching is set and the
    // row index goes back to 0.
    c.headView->TFblock(false, QStringLiteral("abc"));
    EXPECT_FALSE(c.SearchView->isHidden());
    EXPECT_TRUE(c.headView->isSearching);
    EXPECT_EQ(c.searchRowIndex, 0u);
    // A true first argument hides the list, and both calls are recorded as searches, the second
    // with empty text.
    c.headView->TFblock(true, QString());
    EXPECT_TRUE(c.SearchView->isHidden());
    EXPECT_EQ(c.searches, (QStringList{"abc", ""}));

    c.SearchView->show();
    c.searchRowIndex = 3;
    // Opening an address hides the list, ends searching, resets the row index and records the
    // address once.
    c.headView->openblock(QStringLiteral("https://www.site.example/p-1.html"));
    EXPECT_TRUE(c.SearchView->isHidden());
    EXPECT_FALSE(c.headView->isSearching);
    EXPECT_EQ(c.searchRowIndex, 0u);
    EXPECT_EQ(c.webAddresses, QStringList{"https://www.site.example/p-1.html"});
    c.headView->menublock(3);
    EXPECT_EQ(c.menuTags, QList<int>{3});

    c.SearchView->show();
    // The home view's hide callback is wired to hide the window's suggestion list.
    c.historyVC->searchhide();
    EXPECT_TRUE(c.SearchView->isHidden());
    // A click that no view takes hides the list too.
    c.SearchView->show();
    QTest::mouseClick(c.window()->centralWidget(), Qt::LeftButton, {}, QPoint(5, 300));
    EXPECT_TRUE(c.SearchView->isHidden());
}

TEST_F(MainWindowTest, EveryKeyPressReachesTheKeyHandlerOnceAndItsTarget)
{
    RecordingController c(services);
    c.showWindow();
    QLineEdit *field = c.headView->searchField();
    // The same key twice is two presses.
    QTest::keyClicks(field, "abb");
    EXPECT_EQ(field->text(), QStringLiteral("abb"));
    EXPECT_EQ(c.keyDowns, 3);
    // A press nobody takes travels up the parents: still one press.
    QTest::keyClick(c.tabView->tabBarView(), Qt::Key_X);
    EXPECT_EQ(c.keyDowns, 4);
    // Key releases are not presses.
    QTest::keyRelease(field, Qt::Key_Y);
    EXPECT_EQ(c.keyDowns, 4);
}

TEST_F(MainWindowTest, FullScreenFollowsTheWindowAndTheHeaderComesBack)
{
    // The delegate answers only the two full-screen messages, so the controller sends it nothing
    // else.
    struct Delegate : qn::MainWindowDelegate {
        QStringList heard;
        bool answers(Message m) const override { return m == EnterFullScreen || m == ExitFullScreen; }
        void enterFullScreen() override { heard << "enter"; }
        void exitFullScreen() override { heard << "exit"; }
    } delegate;
    RecordingController c(services);
    c.delegate = &delegate;
    c.showWindow();
    c.window()->showFullScreen();
    EXPECT_TRUE(c.isFullScreen);
    c.saveScreenInfo();
    c.flushScreenInfo();
    EXPECT_EQ(storedInfo().value("quillnest-fullScreen"), QStringLiteral("YES"));
    // The header and tab bar are changed on purpose while in full screen, so the checks below show
    // that leaving full screen puts them back, with the stack top back at 70.
    c.headView->hide();
    c.tabView->setStackTop(30);
    c.window()->showNormal();
    EXPECT_FALSE(c.isFullScreen);
    EXPECT_EQ(delegate.heard, (QStringList{"enter", "exit"}));
    EXPECT_FALSE(c.headView->isHidden());
    EXPECT_FALSE(c.tabView->isHiddenTabBarView());
    EXPECT_EQ(c.tabView->stackTop(), 70);
    // The stored flag is never read back: the next launch is windowed.
    c.saveScreenInfo();
    // The stored "YES" must not make the next launch full screen.
    qn::plistWriteFile(MainWindowController::screenInfoPath(),
                       QVariantMap{{"quillnest-fullScreen", "YES"}, {"quillnest-mainFrameX", "0"},
                                   {"quillnest-mainFrameY", "0"}, {"quillnest-mainFrameW", "600"},
                                   {"quillnest-mainFrameH", "400"}});
    RecordingController next(services);
    next.showWindow();
    EXPECT_FALSE(next.isFullScreen);
    EXPECT_FALSE(next.window()->windowState() & Qt::WindowFullScreen);
}

// Leaving full screen gives the window back as it was: maximised, or at its
// earlier frame; whether full screen came from the window command (F11) or
// from reading full screen, and whether Esc or the command ends it.
TEST_F(MainWindowTest, LeavingFullScreenGivesTheWindowBackAsItWas)
{
    const QRect frame(60, 80, 700, 500);
    const struct {
        const char *name;
        bool maximized;
        bool byReading;
        bool byEscape;
    } cases[] = {
        {"maximised, F11, Esc", true, false, true},
        {"maximised, reading full screen, Esc", true, true, true},
        {"maximised, F11, leave command", true, false, false},
        {"framed, F11, Esc", false, false, true},
        {"framed, reading full screen, leave command", false, true, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // A plain controller is used here, not the recording one, with a fresh one for each case.
        MainWindowController c(services);
        c.showWindow();
        QMainWindow *window = c.window();
        if (k.maximized) {
            window->showMaximized();
            ASSERT_TRUE(qn::test::waitUntil([&] { return window->isMaximized(); }));
        } else {
            window->showNormal();
            window->setGeometry(frame);
            ASSERT_TRUE(qn::test::waitUntil([&] { return window->geometry() == frame; }));
        }
        // FullScreen() is the reading full screen and MaxSize() the window command; both must end
        // in the same state.
        if (k.byReading)
            c.FullScreen();
        else
            c.MaxSize();
        ASSERT_TRUE(qn::test::waitUntil([&] { return c.isFullScreen && window->isFullScreen(); }));
        if (k.byEscape)
            QTest::keyClick(c.tabView, Qt::Key_Escape);
        else
            c.leaveWindowFullScreen();
        ASSERT_TRUE(qn::test::waitUntil([&] { return !window->isFullScreen(); }));
        EXPECT_FALSE(c.isFullScreen);
        EXPECT_EQ(window->windowState(), k.maximized ? Qt::WindowMaximized : Qt::WindowNoState);
        if (!k.maximized) {
            EXPECT_EQ(window->geometry(), frame);
        }
        // No frameless flag may be left behind by full screen in any case.
        EXPECT_FALSE(window->windowFlags() & Qt::FramelessWindowHint);
    }
}

TEST_F(MainWindowTest, ScreenScaleThenTheEngineMadeOnceWithOurHandlerOrder)
{
    // A scale set beforehand must be replaced by the primary screen's device pixel ratio during
    // set-up.
    qn::setSharedScreenScale(4.0f);
    fz_context *ctx = nullptr;
    {
        RecordingController c(services);
        c.window();
        EXPECT_FLOAT_EQ(qn::sharedScreenScale(), float(QGuiApplication::primaryScreen()->devicePixelRatio()));
        ASSERT_TRUE(qn::engineMade());
        // The context is kept after its controller is gone, and the second controller must reuse
        // that same context rather than make a new one.
        ctx = qn::sharedEngineContext();
    }
    RecordingController again(services);
    again.window();
    EXPECT_EQ(qn::sharedEngineContext(), ctx);

    std::vector<const fz_document_handler *> order;
    // The registry is read inside a job on the engine's queue, run with sync.
    qn::sharedEngineQueue().sync([&] {
        auto *registry = reinterpret_cast<const HandlerRegistry *>(ctx->handler);
        // The count is capped at 10, so the read never goes past the ten-entry array.
        for (int i = 0; i < registry->count && i < 10; ++i)
            order.push_back(registry->handler[i]);
    });
    // The ybs handler comes right after PDF.
    const std::vector<const fz_document_handler *> expected = {
        &pdf_document_handler, &ybs_document_handler,  &xps_document_handler, &qn_cbz_document_handler,
        &img_document_handler, &html_document_handler, &epub_document_handler};
    // Exactly seven handlers are expected, in this order; a missing, extra or moved handler fails
    // the comparison.
    EXPECT_EQ(order, expected);
}
