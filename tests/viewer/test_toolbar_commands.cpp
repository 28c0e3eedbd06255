// The document controller's answers to its toolbar and menu: zoom list,
// zoom steps, page modes, page and screen steps, the page field, the
// stored current page, and the matters passed on to the main window.
#include "AccountTool.h"
#include "Defaults.h"
#include "FolderPages.h"
#include "readerTool.h"
#include "MuDocumentController.h"
#include "MuPageView.h"
#include "MuScrollView.h"
#include "MuToolView.h"
#include "PXMButton.h"
#include "PXMSearchView.h"
#include "TestEnv.h"
#include "documentProperty.h"
#include "support_events.h"
#include "support_toolbar.h"
#include "support_viewer.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QStackedWidget>
#include <QToolButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

using qn::Defaults;
using qn::MuDocumentController;
using Call = qn::test::RecordingToolDelegate::Call;
namespace t = qn::test;

namespace {

// Every generated page is 600 wide and 800 high. The zoom tests' numbers come from it: 900 / 600
// gives the fit-width ratio, and three 800-high pages give the 2400 in the zoom steps.
const QSizeF kPortrait(600, 800);

// Posts and processes events three times over, so events posted while earlier ones are handled (a
// layout, a close) are delivered too before a test checks the result.
void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A shown local document of n pages in a 900 x 840 area, opened at the
// given zoom. Its key is its name.
std::unique_ptr<MuDocumentController> openDocument(const QString &name, int pages,
                                                   const QString &zoom = QStringLiteral("实际大小"))
{
    // The screen and the default zoom are written before the controller is made. The zoom goes in
    // under the setup key that the controller reads as its default scale.
    t::writeScreenInfo(900, 840);
    t::writeSetupInfo(QVariantMap{{"quillnest-default-scale", zoom}});
    const QString path = t::writePdfPages(t::freshFolder(name) + "/" + name + ".pdf", pages, kPortrait);
    std::unique_ptr<MuDocumentController> c(
        MuDocumentController::initWithType_filename_path("local", name, path, nullptr));
    t::showWithArea(c.get(), 900, 840);
    // Waits for the first page views, so a test can use pages and frames at once. This is EXPECT
    // rather than ASSERT because gtest's fatal assertions only compile in functions that return
    // void.
    EXPECT_TRUE(t::waitUntil([&] { return !c->pageViews().isEmpty(); }));
    // Empties the setup map once the document is open. The next open writes its own zoom, so no
    // document inherits this one's.
    t::writeSetupInfo({});
    return c;
}

// The top of the visible part of the canvas. Tests compare it with a page frame's y to see which
// page is scrolled to the top.
double originY(MuDocumentController &c)
{
    return c.canvas()->visibleOrigin().y();
}

} // namespace

// The steps multiply or divide by 1.25 and clamp to 0.25 through 16. For example, 0.3 / 1.25 =
// 0.24 is lifted to 0.25, and 14 * 1.25 = 17.5 is cut to 16. A start already at or past a limit
// (0.2, 64) does not move at all.
TEST(ToolbarCommands, ZoomStepsStayWithinTheirLimits)
{
    auto c = openDocument("zoomsteps", 3);
    struct Case {
        double start;
        bool in;
        double expected;
        const char *title; // nullptr: nothing changes
    };
    const Case cases[] = {
        {0.3, false, 0.25, "25%"},
        {0.25, false, 0.25, nullptr},
        {0.2, false, 0.2, nullptr},
        {1.0, false, 0.800000011920929, "80%"},
        {static_cast<double>(0.0833f), false, static_cast<double>(0.0833f), nullptr},
        {14.0, true, 16.0, "1600%"},
        {16.0, true, 16.0, nullptr},
        {64.0, true, 64.0, nullptr},
        {1.25, true, 1.5625, "156%"},
    };
    for (const Case &k : cases) {
        c->scaleToRatio(k.start);
        const QString before = c->toolView()->zoomPopUpButton->title();
        // The height before the click is kept for the rows that expect no change. For those, the
        // layout must not have been redone.
        const double height = c->backView->frame().height();
        if (k.in)
            c->toolView()->zoomInButtonClick(nullptr);
        else
            c->toolView()->zoomOutButtonClick(nullptr);
        // The ratio is checked as a double: 1.0 stepped out gives 0.8 held as a float
        // (0.800000011920929), and 1.25 stepped in gives 1.5625.
        EXPECT_DOUBLE_EQ(c->layout.zoom.ratio, k.expected) << k.start << (k.in ? " in" : " out");
        if (k.title) {
            EXPECT_EQ(c->toolView()->zoomPopUpButton->title(), k.title) << k.start;
            // Three pages and their gaps, at least the band's 800.
            EXPECT_DOUBLE_EQ(c->backView->frame().height(), std::max(800.0, 30 + k.expected * 2400)) << k.start;
        } else {
            EXPECT_EQ(c->toolView()->zoomPopUpButton->title(), before) << k.start;
            EXPECT_DOUBLE_EQ(c->backView->frame().height(), height) << k.start;
        }
    }
    // The steps keep the fit mode.
    c->scaleToAdaptPage();
    // Fit page in this 900 x 840 area is ratio 1.0, as the zoom list test shows. One step in gives
    // 1.25, and the mode stays FitPage rather than becoming a plain ratio.
    c->zoomIn();
    EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::FitPage);
    EXPECT_DOUBLE_EQ(c->layout.zoom.ratio, 1.25);
}

// Each label the toolbar's list can send is checked for the mode, ratio and title it leaves
// behind. A label that is not in the list (a dash, an empty one, or 300%) falls back to 100%.
TEST(ToolbarCommands, ZoomListLabelsMapToZoomOperations)
{
    auto c = openDocument("zoomlist", 3);
    struct Case {
        QString label;
        int adaptType;
        double scale;
        QString title;
    };
    const Case cases[] = {
        {"适合页面", 1, 1.0, "适合页面"},
        {"实际大小", 0, 1.0, "实际大小"},
        {"适合内容", 1, 1.0, "适合内容"},
        {"8.33%", 1, static_cast<double>(0.0833f), "8%"},
        {"12.5%", 1, 0.125, "12%"},
        {"6400%", 1, 64.0, "6400%"},
        {"-", 1, 1.0, "100%"},
        {"", 1, 1.0, "100%"},
        {"300%", 1, 1.0, "100%"},
    };
    for (const Case &k : cases) {
        // The ratio is set to 3.0 before each row. An expected ratio then shows the label set it,
        // rather than the row before leaving it behind.
        c->layout.zoom.ratio = 3.0;
        c->zoomPopUpButtonSelectionWithString(k.label, c->toolView());
        // The mode is never reset between rows. The percentage rows' expected 1 is read after the
        // fit-content row before them.
        EXPECT_EQ(static_cast<int>(c->layout.zoom.mode), k.adaptType) << k.label.toStdString();
        EXPECT_DOUBLE_EQ(c->layout.zoom.ratio, k.scale) << k.label.toStdString();
        // The title shows a whole percentage. For example, 8.33% shows as "8%", and 12.5% shows as
        // "12%".
        EXPECT_EQ(c->toolView()->zoomPopUpButton->title(), k.title) << k.label.toStdString();
    }
    // Fit width from the list, through the toolbar's own menu.
    c->scaleToRealSize();
    const QList<QAction *> items = c->toolView()->zoomPopUpButton->pullDownMenu()->actions();
    // Each menu action sits one place before its label's index in datalist, hence the - 1.
    // Triggering the action runs the same path as a click in the list.
    items.at(c->toolView()->datalist.indexOf("适合宽度") - 1)->trigger();
    EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::FitWidth);
    // Fit width is the area's width over the page's width: 900 / 600 = 1.5.
    EXPECT_DOUBLE_EQ(c->layout.zoom.ratio, 900.0 / 600.0);
    items.at(c->toolView()->datalist.indexOf("125%") - 1)->trigger();
    EXPECT_DOUBLE_EQ(c->layout.zoom.ratio, 1.25);
    // The button's text, its title and the controller's docScale all follow the chosen 125%.
    EXPECT_EQ(c->toolView()->zoomPopUpButton->text(), "125%");
    EXPECT_DOUBLE_EQ(c->docScale(), 1.25);
}

// gotoPage clamps to the first and last page, scrolls the page's top to the top of the view, and
// writes the page into the field counting from 1. For example, -1 goes to page 0 and shows "1",
// while 15 goes to page 9 and shows "10".
TEST(ToolbarCommands, GotoPageClampsAndScrollsToThePageTop)
{
    auto c = openDocument("gotopage", 10);
    struct Case {
        int page;
        int expected;
    };
    for (const Case k : {Case{5, 5}, Case{-1, 0}, Case{15, 9}, Case{9, 9}, Case{0, 0}}) {
        c->gotoPage(k.page);
        EXPECT_EQ(c->current, k.expected) << k.page;
        EXPECT_DOUBLE_EQ(originY(*c), c->pageFrame(k.expected).y()) << k.page;
        EXPECT_EQ(c->toolView()->pageTextField->text(), QString::number(k.expected + 1));
        EXPECT_EQ(c->toolView()->pageLabel->text(), " / 10");
    }
    // Two pages side by side: page 5 lies in the row of pages 4 and 5.
    c->doublePageWithToolView(c->toolView());
    c->gotoPage(5, true);
    EXPECT_DOUBLE_EQ(originY(*c), c->pageFrame(4).y());
    // In facing pages the row is current / 2, so either page 4 or page 5 passes as row 2.
    EXPECT_EQ(c->current / 2, 2);

    c->singlePageWithToolView(c->toolView());
    // The last and first page commands go through the same clamped path. The first page puts the
    // canvas origin back at 0.
    c->gotoLastPage();
    EXPECT_EQ(c->current, 9);
    c->gotoFirstPage();
    EXPECT_EQ(c->current, 0);
    EXPECT_DOUBLE_EQ(originY(*c), 0.0);
    EXPECT_EQ(c->getTotalPageCount(), 10);
}

// The previous- and next-page steps in fit page (absolute moves) and in
// actual size (moves by the new page's height and the gap).
TEST(ToolbarCommands, PreviousAndNextPageStepAndStayInRange)
{
    // Each row names a zoom, a column count, a start page and a direction. The first and last rows
    // stay where they are, and in facing pages a step moves by a whole row. For example, from page
    // 3 (row 1) next goes to row 2, which starts at page 4.
    struct Case {
        const char *zoom;
        int columns;
        int start;
        bool next;
        int expectedRow; // the row scrolled to the top
    };
    const Case cases[] = {
        {"适合页面", 1, 0, false, 0}, {"适合页面", 1, 9, true, 9}, {"适合页面", 1, 3, true, 4},
        {"适合页面", 1, 3, false, 2}, {"适合页面", 2, 3, true, 2}, {"适合页面", 2, 2, true, 2},
        {"适合页面", 2, 8, true, 4},  {"适合页面", 2, 5, false, 1}, {"适合页面", 2, 0, false, 0},
        {"实际大小", 1, 0, false, 0}, {"实际大小", 1, 3, true, 4}, {"实际大小", 1, 4, false, 3},
        {"实际大小", 1, 9, true, 9}, {"实际大小", 1, 8, true, 9}, {"实际大小", 2, 3, true, 2},
        {"实际大小", 2, 4, false, 1},
    };
    // One document per zoom is opened on first use and reused by the later rows of that zoom.
    // Because operator[] inserts before size() is read, the names run "steps-1" and "steps-2".
    std::map<std::string, std::unique_ptr<MuDocumentController>> documents;
    for (const Case &k : cases) {
        auto &c = documents[k.zoom];
        if (!c)
            c = openDocument(QStringLiteral("steps-%1").arg(documents.size()), 10, k.zoom);
        // The page mode is set again on every row, because a reused document keeps the last row's
        // mode.
        if (k.columns == 2)
            c->toolView()->doublePageSelect();
        else
            c->toolView()->singlePageSelect();
        c->gotoPage(k.start);
        c->current = k.start; // in facing pages the layout names the row's left page
        if (k.next)
            c->toolView()->nextPageButtonClick(nullptr);
        else
            c->toolView()->prevPageButtonClick(nullptr);
        // Row r of facing pages starts at page 2r. For example, row 4 starts at page 8.
        const int firstOfRow = k.columns == 2 ? 2 * k.expectedRow : k.expectedRow;
        const std::string label = std::string(k.zoom) + " cols " + std::to_string(k.columns) + " from " +
                                  std::to_string(k.start) + (k.next ? " next" : " prev");
        EXPECT_DOUBLE_EQ(originY(*c), c->pageFrame(firstOfRow).y()) << label;
        EXPECT_EQ(k.columns == 2 ? c->current / 2 : c->current, k.expectedRow) << label;
    }
}

TEST(ToolbarCommands, MenuPageStepsAndScreenSteps)
{
    auto c = openDocument("screens", 10);
    // The menu's page steps move current by one page, as the toolbar's buttons do.
    c->gotoNextPage();
    EXPECT_EQ(c->current, 1);
    c->gotoPrevPage();
    EXPECT_EQ(c->current, 0);

    // One screen is the band's height: 840 - 40.
    c->gotoNextScreenPage();
    // With no gap at this zoom's band, two steps from the top land at 800 and then 1600. A step
    // back returns to 800.
    EXPECT_DOUBLE_EQ(originY(*c), 800.0);
    c->gotoNextScreenPage();
    EXPECT_DOUBLE_EQ(originY(*c), 1600.0);
    EXPECT_EQ(c->current, 2); // the band's middle, 2000, lies in page 2 (1620 to 2420)
    c->gotoPrevScreenPage();
    EXPECT_DOUBLE_EQ(originY(*c), 800.0);
    // Less than a screen from the top goes to the top.
    c->canvas()->scrollPoint(QPointF(0, 300));
    c->gotoPrevScreenPage();
    EXPECT_DOUBLE_EQ(originY(*c), 0.0);
    EXPECT_EQ(c->current, 0);
}

// In fit page every screen step, down and then back up, lands on a page's
// top, from the first page to the last, single and facing.
TEST(ToolbarCommands, ScreenStepsInFitPageLandOnPageTops)
{
    // Seventy pages give 70 rows single or 35 rows facing. Every step must land on a row's first
    // page exactly, with no drift that adds up over the rows.
    for (const bool facing : {false, true}) {
        SCOPED_TRACE(facing ? "facing" : "single");
        auto c = openDocument(facing ? "fitscreensfacing" : "fitscreens", 70, "适合页面");
        if (facing)
            c->doublePageSelect();
        c->gotoFirstPage();
        const int rows = facing ? 35 : 70;
        for (int row = 1; row < rows; ++row) {
            c->gotoNextScreenPage();
            EXPECT_EQ(c->current, facing ? 2 * row : row);
            // This is ASSERT so that a first miss stops the loop, rather than bringing dozens of
            // failures that follow from it.
            ASSERT_DOUBLE_EQ(originY(*c), c->pageFrame(c->current).top()) << "down to row " << row;
        }
        // A step past the last row must not leave the last page partly scrolled; its top stays at
        // the top.
        c->gotoNextScreenPage();
        EXPECT_DOUBLE_EQ(originY(*c), c->pageFrame(c->current).top()) << "the last page stays at the top";
        // The way back starts at rows - 2, because the step above left the view on the last row.
        for (int row = rows - 2; row >= 0; --row) {
            c->gotoPrevScreenPage();
            ASSERT_DOUBLE_EQ(originY(*c), c->pageFrame(facing ? 2 * row : row).top()) << "up to row " << row;
        }
        EXPECT_EQ(c->current, 0);
    }
}

TEST(ToolbarCommands, PageModesChangeOnlyOnAChange)
{
    auto c = openDocument("modes", 10, "适合页面");
    const double singleHeight = c->backView->frame().height();
    // The single-page mode is selected again while already single. The same band height shows the
    // layout was not rebuilt.
    c->toolView()->singlePageSelect(); // already single: nothing moves
    EXPECT_EQ(c->layout.zoom.columns, 1);
    EXPECT_DOUBLE_EQ(c->backView->frame().height(), singleHeight);

    c->doublePageSelect(); // the menu's form goes through the toolbar
    EXPECT_EQ(c->layout.zoom.columns, 2);
    // The toolbar's two mode buttons follow the menu's choice, with only one of them selected.
    EXPECT_TRUE(c->toolView()->doublePageButton->selected());
    EXPECT_FALSE(c->toolView()->singlePageButton->selected());
    EXPECT_DOUBLE_EQ(c->backView->frame().height(), 4 * 770.0 + 800); // 5 rows, the last one can come to the top
    c->singlePageSelect();
    EXPECT_EQ(c->layout.zoom.columns, 1);
    EXPECT_DOUBLE_EQ(c->backView->frame().height(), singleHeight);

    // The menu's fit width and fit page set the zoom mode directly.
    c->adaptWidthSelect();
    EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::FitWidth);
    c->adaptPageSelect();
    EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::FitPage);
}

// The document is named after the login token's setting, and that setting is set to "secret". The
// checks then show that the page record never touches that setting.
TEST(ToolbarCommands, CurrentPageIsStoredUnderItsOwnKey)
{
    // A document named like the login token's setting: a local document
    // keeps its page in its folder, never in the settings.
    const QString name = qn::AccountKeys::kTokenID;
    Defaults::standard().setString(name, "secret");
    auto c = openDocument(name, 10);
    const QString folder = qn::readerTool::documentFolder(name);
    // The settings key for a page is built from the document's key and differs from it. A page
    // number therefore cannot overwrite a setting of the same name.
    const QString stored = MuDocumentController::currentPageDefaultsKey(name);
    EXPECT_NE(stored, name);
    // A freshly written folder has no page yet, or page 0.
    EXPECT_EQ(qn::folderPage(folder).value_or(0), 0);

    c->gotoPage(7);
    EXPECT_EQ(qn::folderPage(folder), 7);
    EXPECT_EQ(Defaults::standard().stringForKey(name), "secret");
    // Reading on, by scrolling, replaces it.
    c->canvas()->scrollPoint(QPointF(0, c->pageFrame(8).y()));
    EXPECT_EQ(c->current, 8);
    EXPECT_EQ(qn::folderPage(folder), 8);
    // Back at the first page, the folder keeps the first page.
    c->gotoFirstPage();
    EXPECT_EQ(qn::folderPage(folder), 0);
    ASSERT_TRUE(qn::flushFolderPages());
    EXPECT_EQ(t::readFile(folder + "/" + qn::kFolderPageFile), "0");
    EXPECT_FALSE(Defaults::standard().hasKey(stored));
    EXPECT_EQ(Defaults::standard().stringForKey(name), "secret");
    Defaults::standard().removeObjectForKey(name);

    // Any other document keeps it in the settings, under its own key: a
    // later page is written, the first page removes it.
    std::unique_ptr<MuDocumentController> web(MuDocumentController::initWithType_p_id("web", "123", nullptr));
    web->key = "123";
    const QString webStored = MuDocumentController::currentPageDefaultsKey("123");
    web->setCurrent(5);
    EXPECT_EQ(Defaults::standard().integerForKey(webStored), 5);
    web->setCurrent(0);
    EXPECT_FALSE(Defaults::standard().hasKey(webStored));

    // Before an online document has its key nothing is written.
    web.reset(MuDocumentController::initWithType_p_id("web", "123", nullptr));
    // With no key yet, setCurrent still moves current. The check below looks under the key derived
    // from an empty key.
    web->setCurrent(5);
    EXPECT_EQ(web->current, 5);
    EXPECT_FALSE(Defaults::standard().hasKey(MuDocumentController::currentPageDefaultsKey("")));
}

TEST(ToolbarCommands, ReturnInThePageFieldGoesToTheTypedPage)
{
    auto c = openDocument("pagefield", 10);
    QWidget *window = c->view()->window();
    window->activateWindow();
    // Key clicks reach the field only in an active window, so the test waits for the window to
    // become active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 180000));
    QLineEdit *field = c->toolView()->pageTextField;
    struct Case {
        QString text;
        int expected;
    };
    // The typed number counts from 1 and is clamped. For example, "5" goes to 4, and "99" goes to
    // the last page, 9. Text with no leading digits goes to page 0, "3x" reads its leading 3 and
    // goes to 2, and a number past int's range still ends on page 9.
    const Case cases[] = {{"5", 4}, {"", 0}, {"7", 6}, {"0", 0}, {"99", 9}, {"abc", 0}, {"3x", 2},
                          {"99999999999", 9}};
    for (const Case &k : cases) {
        // Each row starts from page 5, so a result of 0 or 9 cannot be the page the row started
        // on.
        c->gotoPage(5);
        field->setFocus();
        field->setText(k.text); // not through the keyboard, so any text
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(c->current, k.expected) << k.text.toStdString();
        // Return also takes focus from the field.
        EXPECT_FALSE(field->hasFocus());
    }
    // Typing takes digits only; Enter on the keypad acts as Return.
    field->clear();
    field->setFocus();
    // The field takes digits only from the keyboard, so "a8b" leaves "8".
    QTest::keyClicks(field, "a8b");
    EXPECT_EQ(field->text(), "8");
    QTest::keyClick(field, Qt::Key_Enter);
    EXPECT_EQ(c->current, 7);
    // Other commands are not the controller's.
    EXPECT_FALSE(c->control(field, field, "cancelOperation:"));
}

// The recording delegate logs each call's name, its tool view argument and its path. For the edit
// menu and full screen, the controller passes no tool view, while exit full screen passes the
// toolbar.
TEST(ToolbarCommands, WindowMattersArePassedOnToAnsweringDelegate)
{
    auto c = openDocument("relay", 3);
    t::RecordingToolDelegate window;
    c->delegate = &window;
    qn::MuToolView *bar = c->toolView();

    bar->cloudButtonClick(nullptr);
    bar->collectButtonClick(nullptr);
    c->openFileWithPath("/x/y.pdf", bar);
    c->showEditMenu();
    c->hiddenEditMenu();
    c->scaleToFullScreen();
    c->exitFullScreen();
    EXPECT_EQ(window.calls, (std::vector<Call>{{"cloudFileWithToolView", bar, {}},
                                               {"collectPDFFileWithToolView", bar, {}},
                                               {"openFileWithPath", bar, "/x/y.pdf"},
                                               {"showEditMenu", nullptr, {}},
                                               {"hiddenEditMenu", nullptr, {}},
                                               {"adaptFullScreenToolView", nullptr, {}},
                                               {"exitFullScreenToolView", bar, {}}}));

    window.calls.clear();
    // With answersAll false, the delegate answers none of these messages. The controller then
    // sends nothing, so no call is recorded.
    window.answersAll = false;
    bar->cloudButtonClick(nullptr);
    bar->collectButtonClick(nullptr);
    c->openFileWithPath("/x/y.pdf", bar);
    c->showEditMenu();
    c->scaleToFullScreen();
    c->exitFullScreen();
    EXPECT_TRUE(window.calls.empty());

    // The controller answers the toolbar's own commands and none that are
    // another part's.
    EXPECT_TRUE(c->answers(qn::MuToolViewDegate::Message::zoomPopUpButtonSelectionWithString));
    EXPECT_TRUE(c->answers(qn::MuToolViewDegate::Message::jumpNextPageToolView));
    EXPECT_FALSE(c->answers(qn::MuToolViewDegate::Message::updateHistoryVCWithToolView));
    EXPECT_FALSE(c->answers(qn::MuToolViewDegate::Message::exitFullScreenToolView));
    c->delegate = nullptr;
}

TEST(ToolbarCommands, FindShowsTheFindBarAndFocusesItsField)
{
    auto c = openDocument("find", 3);
    QWidget *window = c->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 180000));
    qn::MuToolView *bar = c->toolView();
    // The same field is expected to take focus whichever way the find bar is opened.
    QLineEdit *field = c->searchView->searchTextField();
    // The menu's find, the toolbar's button, and the same button from the
    // overflow panel of a toolbar too narrow for it.
    const struct {
        const char *way;
        int width;
        std::function<void()> open;
    } ways[] = {
        {"menu", 900, [&] { c->findClick(); }},
        {"toolbar", 900, [&] { t::clickCentre(bar->searchButton); }},
        {"overflow", 500,
         [&] {
             // A fatal assertion inside this lambda only leaves the lambda; the loop's own checks
             // after it still run. At width 500, the search button must already sit in the
             // overflow panel.
             ASSERT_EQ(bar->searchButton->parentWidget(), bar->overflowPanel());
             t::clickCentre(bar->overflowButton());
             ASSERT_TRUE(t::waitUntil([&] { return bar->overflowPanel()->isVisible(); }));
             t::clickCentre(bar->searchButton);
             // Choosing the button from the overflow panel closes the panel.
             EXPECT_FALSE(bar->overflowPanel()->isVisible());
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.way);
        // Each way starts with the find bar hidden and the window at that way's width. The events
        // are drained so the toolbar has moved its buttons before the click.
        c->hiddenSearchView();
        window->resize(way.width, 840);
        t::drainEvents();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 180000));
        ASSERT_TRUE(c->searchView->isHidden());
        way.open();
        EXPECT_FALSE(c->searchView->isHidden());
        EXPECT_TRUE(t::waitUntil([&] { return field->hasFocus(); }));
        // What is typed next goes into the field.
        QTest::keyClicks(QApplication::focusWidget(), "ab");
        EXPECT_EQ(field->text(), "ab");
    }
}

TEST(ToolbarCommands, PropertiesWindowShowsTheRecord)
{
    auto c = openDocument("properties", 12);
    // The properties window shows the controller's collection record, not values read from the
    // document.
    qn::CollectionFileModel record;
    record.fileName = "properties.pdf";
    record.fileFormat = "PDF";
    record.pageCount = 12;
    c->collectionFileModel = record;
    c->showFileInfo();
    QPointer<qn::documentProperty> first = c->documentInfoWindow;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->titleLb->text(), "properties.pdf");
    EXPECT_EQ(first->FormatLB->text(), "PDF");
    EXPECT_EQ(first->pageLB->text(), "12");
    EXPECT_EQ(first->windowTitle(), "文档属性");
    EXPECT_EQ(first->parentWidget(), c->view()->window());
    EXPECT_TRUE(first->isWindow());
    EXPECT_TRUE(first->isVisible());

    // A second call opens a new window rather than reusing the first, so both are closed below.
    c->showFileInfo();
    EXPECT_NE(c->documentInfoWindow.data(), first.data());
    first->close();
    c->documentInfoWindow->close();
    drain();
}

// The properties window opens centred over the window it belongs to, kept
// within that window's screen, never where the window manager finds room.
TEST(ToolbarCommands, PropertiesWindowOpensOverItsWindow)
{
    // In the second case, the window's far corner is at 1000, 750. The window is then only
    // required to stay on the screen and overlap the window, not to be centred.
    auto c = openDocument("propertiesplace", 2);
    const struct {
        const char *name;
        QRect window;
        bool centred;
    } cases[] = {
        {"window in the screen", QRect(100, 80, 500, 400), true},
        {"window past the screen's corner", QRect(500, 350, 500, 400), false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        QWidget mainWindow;
        // The document's view is put into a main window so the properties window has a window to
        // place itself over.
        c->view()->setParent(&mainWindow);
        mainWindow.setGeometry(k.window);
        mainWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow, 180000));
        c->showFileInfo();
        QPointer<qn::documentProperty> shown = c->documentInfoWindow;
        ASSERT_TRUE(shown);
        drain();
        ASSERT_TRUE(shown->isVisible());
        const QRect frame = shown->geometry();
        const QRect screen = mainWindow.screen()->availableGeometry();
        if (k.centred) {
            // A distance of 2 allows for rounding when halving odd sizes.
            EXPECT_LE((frame.center() - mainWindow.geometry().center()).manhattanLength(), 2)
                << frame.x() << "," << frame.y() << " over " << mainWindow.geometry().center().x() << ","
                << mainWindow.geometry().center().y();
        }
        EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                            << frame.height();
        EXPECT_TRUE(frame.intersects(mainWindow.geometry()));
        shown->close();
        // The view is taken out again before mainWindow leaves scope. Qt deletes children with
        // their parent, and the view belongs to the controller.
        c->view()->setParent(nullptr);
        drain();
    }
}

// The properties window is the main window's child, but it shows one
// document: closing the tab (the document's view going) closes it, while
// the window stays.
TEST(ToolbarCommands, PropertiesWindowGoesWithTheDocumentsView)
{
    // mainWindow is declared before the controller, so it outlives the controller both at the
    // explicit reset and at scope end.
    QWidget mainWindow;
    auto c = openDocument("propertiesgone", 2);
    c->view()->setParent(&mainWindow);
    mainWindow.show();
    c->showFileInfo();
    QPointer<qn::documentProperty> shown = c->documentInfoWindow;
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->parentWidget(), &mainWindow);
    drain();
    EXPECT_TRUE(shown->isVisible());

    c.reset();
    drain();
    // Objects deleted later by deleteLater are not destroyed by processEvents outside an event
    // loop. The DeferredDelete events are therefore sent explicitly before the QPointer is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull());
    EXPECT_TRUE(mainWindow.isVisible());
}

// Another tab selected hides the document's view: its properties window
// (every one shown) goes with it, and one shown again stays.
TEST(ToolbarCommands, PropertiesWindowGoesWhenTheDocumentsViewIsHidden)
{
    // home belongs to the stacked widget once added, and is deleted with it.
    QStackedWidget tabs;
    auto c = openDocument("propertieshidden", 2);
    tabs.addWidget(c->view());
    auto *home = new QWidget;
    tabs.addWidget(home);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs, 180000));
    c->showFileInfo();
    QPointer<qn::documentProperty> first = c->documentInfoWindow;
    c->showFileInfo();
    QPointer<qn::documentProperty> second = c->documentInfoWindow;
    ASSERT_TRUE(first && second);
    drain();
    EXPECT_TRUE(first->isVisible() && second->isVisible());

    // Showing home hides the document's view, and both properties windows must go, not only the
    // latest.
    tabs.setCurrentWidget(home);
    drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());

    // The view is shown again first, so the new window is not caught by the hiding that closed the
    // others.
    tabs.setCurrentWidget(c->view());
    c->showFileInfo();
    QPointer<qn::documentProperty> again = c->documentInfoWindow;
    drain();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isVisible());
    again->close();
    drain();
}

TEST(ToolbarCommands, CopyPutsTheSelectionOnTheClipboard)
{
    // A controller with no document can still copy: copying needs only the text it is given.
    MuDocumentController c;
    // The clipboard is filled first so the check shows that the copy replaced the older text.
    QGuiApplication::clipboard()->setText("older");
    c.copySelectString("选中的 text\nline two");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "选中的 text\nline two");
}

TEST(ToolbarCommands, PageViewRequestsReachTheController)
{
    auto c = openDocument("pagerequests", 10);
    auto *page = dynamic_cast<qn::MuPageView *>(c->pageViews().value(0));
    ASSERT_NE(page, nullptr);
    // The page view's delegate is the controller itself, so each message sent below runs the
    // controller's own handler.
    EXPECT_EQ(page->delegate(), static_cast<qn::MuPageViewDelegate *>(c.get()));
    t::RecordingToolDelegate window;
    c->delegate = &window;
    using Message = qn::MuPageViewDelegate::Message;
    int added = 0, shown = 0;
    // The collection hooks count their calls, so the check shows each message ran its hook exactly
    // once.
    c->addCollectionItem = [&] { ++added; };
    c->showCollectionItem = [&] { ++shown; };

    page->sendToDelegate(Message::lastPagePageView, &qn::MuPageViewDelegate::lastPagePageView);
    EXPECT_EQ(c->current, 9);
    page->sendToDelegate(Message::firstPagePageView, &qn::MuPageViewDelegate::firstPagePageView);
    EXPECT_EQ(c->current, 0);
    // Page 0's view is fetched again after the jumps, rather than reusing the earlier pointer.
    page = dynamic_cast<qn::MuPageView *>(c->pageViews().value(0));
    ASSERT_NE(page, nullptr);
    page->sendToDelegate(Message::copySelectString, &qn::MuPageViewDelegate::copySelectString, "from a page");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "from a page");
    page->sendToDelegate(Message::collectionPageView, &qn::MuPageViewDelegate::collectionPageView);
    page->sendToDelegate(Message::showCollectionItemPageView, &qn::MuPageViewDelegate::showCollectionItemPageView);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(shown, 1);
    page->sendToDelegate(Message::showEditMenu, &qn::MuPageViewDelegate::showEditMenu);
    page->sendToDelegate(Message::hiddenEditMenu, &qn::MuPageViewDelegate::hiddenEditMenu);
    // Of the page view's messages, only the edit menu ones reach the window's delegate.
    EXPECT_EQ(window.calls,
              (std::vector<Call>{{"showEditMenu", nullptr, {}}, {"hiddenEditMenu", nullptr, {}}}));
    page->sendToDelegate(Message::showPDFInfoPageView, &qn::MuPageViewDelegate::showPDFInfoPageView);
    ASSERT_TRUE(c->documentInfoWindow);
    c->documentInfoWindow->close();
    // The page menu's save and print open the save panel and the print
    // dialog, as the toolbar's buttons do.
    page->sendToDelegate(Message::saveFilePageView, &qn::MuPageViewDelegate::saveFilePageView);
    ASSERT_TRUE(c->savePanel);
    c->savePanel->reject();
    page->sendToDelegate(Message::printPDFPageView, &qn::MuPageViewDelegate::printPDFPageView);
    ASSERT_TRUE(c->printPanel);
    c->printPanel->reject();
    // The save panel and print dialog are opened by the controller itself, so the window's call
    // count stays at 2.
    EXPECT_EQ(window.calls.size(), 2u) << "neither reaches the window";
    c->delegate = nullptr;
    drain();
}
