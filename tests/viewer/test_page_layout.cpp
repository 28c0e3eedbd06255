#include "AppPaths.h"
#include "Defaults.h"
#include "FolderPages.h"
#include "Plist.h"
#include "readerTool.h"
#include "MuDocumentController.h"
#include "MuScrollView.h"
#include "MuToolView.h"
#include "TestEnv.h"
#include "support_viewer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

using qn::MuDocumentController;
using qn::MuPageViewBase;
using qn::MuPlaceholderPageView;
namespace t = qn::test;

namespace {

const QSizeF kPortrait(600, 800);

// A local document of the given page sizes, opened at actual size. With
// an area the view is shown at it; otherwise it stays hidden and the area
// is given to the re-layout.
std::unique_ptr<MuDocumentController> openLocal(const std::vector<QSizeF> &sizes, const QString &name,
                                                QSize area = QSize(900, 840), bool shown = true,
                                                const QString &zoom = "实际大小")
{
    t::writeScreenInfo(area.width(), area.height());
    t::writeSetupInfo(QVariantMap{{"quillnest-default-scale", zoom}});
    const QString path = t::writePdfPages(t::freshFolder(name) + "/" + name + ".pdf", sizes);
    std::unique_ptr<MuDocumentController> c(
        MuDocumentController::initWithType_filename_path("local", name, path, nullptr));
    // These checks count the layout's requests; nothing needs rendering.
    c->pageViewFactory = qn::placeholderPageViewFactory();
    if (shown) {
        t::showWithArea(c.get(), area.width(), area.height());
        // The first pass runs 0.3 s after the open.
        EXPECT_TRUE(t::waitUntil([&] { return !c->pageViews().isEmpty() || c->layout.pageCount == 0; }));
    } else {
        c->view();
        EXPECT_TRUE(t::waitForOpen(c.get()));
        c->resetupFrame(QRectF(QPointF(0, 0), area));
    }
    t::writeSetupInfo({});
    return c;
}

std::set<int> pageNumbers(const MuDocumentController &c)
{
    std::set<int> out;
    for (MuPageViewBase *pv : c.pageViews())
        out.insert(pv->number());
    return out;
}

} // namespace

// The tables of three pages, 600 x 800, 600 x 800 and 400 x 600: every
// height at the width of the first page, and running totals.
TEST(PageLayoutTables, WorkedExampleGivesTheTablesAndTops)
{
    auto c = openLocal({kPortrait, kPortrait, QSizeF(400, 600)}, "golden");
    EXPECT_EQ(c->layout.PortraitPageSizeArr.texts(), t::tableTexts({800, 800, 900}));
    EXPECT_EQ(c->layout.AllPortraitPageSizeArr.texts(), t::tableTexts({0, 800, 1600, 2500}));
    EXPECT_EQ(c->layout.EvenNumberPortraitPageSizeArr.texts(), t::tableTexts({800, 900}));
    EXPECT_EQ(c->layout.AllEvenNumberPortraitPageSizeArr.texts(), t::tableTexts({0, 800, 1700}));
    EXPECT_EQ(c->layout.AllPortraitPageHeight, 2500.0f);
    EXPECT_EQ(c->layout.AllEvenNumberPortraitPageHeight, 1700.0f);
    EXPECT_EQ(c->layout.firstPageWidth, 600);
    EXPECT_EQ(c->layout.firstPageHeight, 800);
    EXPECT_EQ(c->layout.maxPageWidth, 600);

    // Continuous, natural, scale 1, SH 840.
    ASSERT_EQ(c->layout.zoom.ratio, 1.0);
    ASSERT_EQ(c->layout.screenHeight, 840);
    EXPECT_EQ(c->pageFrame(0), QRectF(150, 0, 600, 800));
    EXPECT_EQ(c->pageFrame(1), QRectF(150, 810, 600, 800));
    EXPECT_EQ(c->pageFrame(2), QRectF(150, 1620, 600, 900)) << "laid out at the first page's width";

    // At y0 = 500 the middle of the band is 900: page 1; pages 0 and 1 in sight.
    c->canvas()->scrollPoint(QPointF(0, 500));
    EXPECT_EQ(c->current, 1);
    EXPECT_EQ(pageNumbers(*c), (std::set<int>{0, 1}));
    EXPECT_EQ(c->currentPageText(), "2");
    EXPECT_EQ(c->totalPageText(), " / 3");
}

// A position exactly on a row top: both range searches name that row, and
// the current page is the row before it.
TEST(PageLayoutTables, PositionExactlyOnATop)
{
    auto c = openLocal({kPortrait, kPortrait, QSizeF(400, 600)}, "exact");
    struct Case {
        double x;
        int lastEqualSmaller, firstEqualLarger, exact;
    };
    const Case cases[] = {
        {0, 0, 0, 0},        {810, 1, 1, 1},      {1620, 2, 2, 2},  {2530, 3, 3, 3},
        {809.5, 0, 1, 1},    {2600, 3, 4, 4},     {-1, -1, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.x);
        EXPECT_EQ(c->PortraitBinarySearchLastEqualSmaller(k.x), k.lastEqualSmaller);
        EXPECT_EQ(c->PortraitBinarySearchFirstEqualLarger(k.x), k.firstEqualLarger);
        EXPECT_EQ(c->PortraitBinarySearch(k.x), k.exact);
    }
    // Band middle exactly on page 1's top (y0 410, middle 810).
    c->canvas()->scrollPoint(QPointF(0, 410));
    EXPECT_EQ(c->current, 0);
    // Facing: rows 0 (pages 0, 1) and 1 (page 2), found as left pages.
    c->layout.zoom.columns = 2;
    EXPECT_EQ(c->PortraitBinarySearchLastEqualSmaller(810), 2);
    EXPECT_EQ(c->PortraitBinarySearchFirstEqualLarger(1), 2);
    EXPECT_EQ(c->PortraitBinarySearch(100), 2);
}

// Fit page, continuous, SH 840, scale 1: 800 are in sight, every page is
// 760 high so that 40 show below it, and the rows are 770 apart.
TEST(PageLayoutFrames, FitPageWithFivePages)
{
    auto c = openLocal(std::vector<QSizeF>(5, kPortrait), "fit5");
    c->scaleToAdaptPage();
    EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::FitPage);
    EXPECT_EQ(c->zoomTitle(), "适合页面");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(c->pageFrame(i), QRectF(165, 770.0 * i, 570, 760)) << i;
    c->canvas()->scrollPoint(QPointF(0, 1000));
    EXPECT_EQ(c->current, 1);
    EXPECT_EQ(pageNumbers(*c), (std::set<int>{1, 2}));
}

TEST(PageLayoutFrames, FacingPagesMeetAtTheMiddle)
{
    // Page 1 is wide: at a fixed height it would be 1000 wide, more than
    // SW / 2 - 5 = 445, so it is scaled down to that width.
    auto c = openLocal({kPortrait, QSizeF(1000, 800), kPortrait, QSizeF(600, 1000)}, "facing");
    c->layout.zoom.columns = 2;
    c->scaleToAdaptPage();
    const double middle = c->backView->frame().width() / 2;
    const QRectF left = c->pageFrame(0), right = c->pageFrame(1);
    EXPECT_DOUBLE_EQ(left.right(), middle - 5);
    EXPECT_DOUBLE_EQ(right.left(), middle + 5);
    EXPECT_DOUBLE_EQ(right.width(), 445);
    EXPECT_DOUBLE_EQ(right.height(), 800 * 445 / 1000.0);
    EXPECT_DOUBLE_EQ(c->pageFrame(2).top(), 770);

    // Natural: the right page of row 1 (1000 high at width 600) is taller
    // than its left page and is shown at the left page's height.
    c->scaleToRealSize();
    const QRectF tall = c->pageFrame(3);
    EXPECT_DOUBLE_EQ(tall.height(), 800);
    EXPECT_DOUBLE_EQ(tall.width(), 600 * 800 / 1000.0);
    EXPECT_DOUBLE_EQ(tall.left(), c->backView->frame().width() / 2 + 5);
    EXPECT_DOUBLE_EQ(tall.top(), c->pageFrame(2).top());
    EXPECT_DOUBLE_EQ(tall.top(), 10 + 800.0) << "below row 0's left page";
}

// A document whose pages fit in the band at scale 1 is switched to fit page
// while it is measured.
TEST(PageLayoutTables, ShortDocumentSwitchesToFitPage)
{
    auto c = openLocal({QSizeF(600, 300), QSizeF(600, 300)}, "short", QSize(900, 840), false);
    c->layout.zoom.mode = qn::ZoomMode::Ratio;
    c->layout.zoom.ratio = 2;
    c->getPageSize();
    EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::FitPage);
    EXPECT_EQ(c->layout.zoom.ratio, 1.0);
    EXPECT_EQ(c->zoomTitle(), "适合页面");
}

// Bounds: a page list shorter than the document, a zero height and a
// document without pages read nothing out of range and divide by nothing.
TEST(PageLayoutTables, ShortPageListAndZeroHeightsStayInRange)
{
    t::writeScreenInfo(900, 840);
    std::unique_ptr<MuDocumentController> c(MuDocumentController::initWithType_p_id("web", "808", nullptr));
    t::showWithArea(c.get(), 900, 840);
    t::writePageSizes("808", {kPortrait, QSizeF(600, 0)});
    const QString doc = t::writePdfPages(t::freshFolder("short-list") + "/doc.pdf", 5, kPortrait);
    c->folderDocumentOpened("808", "T", doc, qn::MuDocRef::initWithFilename(doc), "", "", "T", "pdf");
    ASSERT_EQ(c->layout.pageCount, 5);
    EXPECT_EQ(c->layout.PortraitPageSizeArr.size(), 5) << "pages past the list take its last size";
    EXPECT_EQ(c->layout.PortraitPageSizeArr.texts().at(1), "0.000000");
    for (int adapt : {0, 1, 2, 3}) {
        for (int columns : {1, 2}) {
            SCOPED_TRACE(QString("adaptType %1, columns %2").arg(adapt).arg(columns).toStdString());
            c->layout.zoom.mode = static_cast<qn::ZoomMode>(adapt);
            c->layout.zoom.columns = columns;
            c->resetupFrame(QRectF(0, 0, 900, 840));
            for (int i = -1; i <= 6; ++i) {
                const QRectF f = c->pageFrame(i);
                EXPECT_TRUE(std::isfinite(f.x()) && std::isfinite(f.y()) && std::isfinite(f.width()) &&
                            std::isfinite(f.height()));
            }
            for (double y : {0.0, 400.0, 1e7})
                c->canvas()->scrollPoint(QPointF(0, y));
            EXPECT_GE(c->current, 0);
            EXPECT_LT(c->current, 5);
        }
    }

    // No page list at all, and then no pages: empty tables, current -1.
    QFile::remove(qn::cacheFolder() + "/808/pageSize.plist");
    c->getPageSize();
    EXPECT_TRUE(c->layout.PortraitPageSizeArr.isEmpty());
    EXPECT_EQ(c->layout.AllPortraitPageSizeArr.texts(), t::tableTexts({0}));
    c->layout.pageCount = 0;
    c->boundsDidChangeNotification();
    EXPECT_EQ(c->current, -1);
    EXPECT_EQ(c->currentPageText(), "0");
    EXPECT_EQ(c->totalPageText(), " / 0");
    EXPECT_TRUE(c->pageViews().isEmpty());
}

// A page the engine cannot load takes the size of the page before it
// instead of ending the open.
TEST(PageLayoutTables, PageThatDoesNotLoadBorrowsASize)
{
    const QString path =
        t::writePdfPages(t::freshFolder("broken-page") + "/broken.pdf", {kPortrait, QSizeF(500, 700), kPortrait});
    QByteArray bytes = t::readFile(path);
    const qsizetype at = bytes.indexOf("/Count 3");
    ASSERT_GE(at, 0);
    bytes.replace(at, 8, "/Count 4"); // a fourth page the tree does not hold
    ASSERT_TRUE(t::writeFile(path, bytes));
    t::writeScreenInfo(900, 840);
    std::unique_ptr<MuDocumentController> c(
        MuDocumentController::initWithType_filename_path("local", "broken", path, nullptr));
    c->view();
    ASSERT_TRUE(t::waitForOpen(c.get()));
    ASSERT_TRUE(c->docRef);
    ASSERT_EQ(c->layout.pageCount, 4);
    EXPECT_EQ(c->layout.PortraitPageSizeArr.texts(), t::tableTexts({800, 800 * 600 / 500.0 * 700 / 800, 800, 800}));
}

// Going to a page whose view exists completes at once.
TEST(PageLayoutNavigation, GoingToAPageInSightCompletesAtOnce)
{
    auto c = openLocal(std::vector<QSizeF>(10, kPortrait), "goto");
    int done = 0;
    c->loadNewPage(1, [&] { ++done; });
    EXPECT_EQ(done, 1);
    EXPECT_EQ(c->current, 1);
    EXPECT_DOUBLE_EQ(c->canvas()->visibleOrigin().y(), 810);
    c->loadNewPage(99, [&] { ++done; });
    EXPECT_EQ(c->current, 9);
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(c->pageViewOfPage(8) && c->pageViewOfPage(9));
    EXPECT_FALSE(c->finishDownload);
}

// Zoom operations. Fit width right after a fit width goes back to the zoom
// it replaced, and the zoom list names that zoom again; after anything else
// chosen in between (fit page, single pages) the button fits the row shown.
TEST(PageLayoutZoom, FitWidthGoesBackRightAfterItselfAndTheListNamesTheZoom)
{
    for (int columns : {1, 2}) {
        SCOPED_TRACE(columns);
        auto c = openLocal(std::vector<QSizeF>(4, kPortrait), "fitwidth", QSize(900, 840), false);
        c->layout.zoom.columns = columns;
        const double fit = columns == 1 ? 1.5 : 445 / 600.0;
        c->scaleToRatio(0.5);
        c->toolView()->adaptWidthButtonClick(nullptr);
        EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::FitWidth);
        EXPECT_DOUBLE_EQ(c->layout.zoom.ratio, fit);
        EXPECT_EQ(c->zoomTitle(), "适合宽度");
        c->toolView()->adaptWidthButtonClick(nullptr);
        EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::Ratio);
        EXPECT_DOUBLE_EQ(c->layout.zoom.ratio, 0.5);
        EXPECT_EQ(c->zoomTitle(), "50%");

        c->toolView()->adaptPageButtonClick(nullptr);
        c->toolView()->adaptWidthButtonClick(nullptr);
        c->toolView()->adaptWidthButtonClick(nullptr);
        EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::FitPage);
        EXPECT_EQ(c->zoomTitle(), "适合页面") << "the list names the fit page shown";

        c->toolView()->adaptWidthButtonClick(nullptr);
        c->scaleToAdaptPage(); // fit page in between: the next fit width fits
        c->toolView()->adaptWidthButtonClick(nullptr);
        EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::FitWidth);
        EXPECT_DOUBLE_EQ(c->layout.zoom.ratio, fit);
        EXPECT_EQ(c->zoomTitle(), "适合宽度");
    }

    // Facing pages fitted to the width, then single pages: the button fits
    // the single page, it does not go back to the fit page before.
    auto c = openLocal(std::vector<QSizeF>(4, kPortrait), "pairthenone", QSize(900, 840), false);
    c->toolView()->adaptPageButtonClick(nullptr);
    c->toolView()->doublePageButtonClick(nullptr);
    c->toolView()->adaptWidthButtonClick(nullptr);
    EXPECT_DOUBLE_EQ(c->layout.zoom.ratio, 445 / 600.0);
    c->toolView()->singlePageButtonClick(nullptr);
    EXPECT_DOUBLE_EQ(c->layout.zoom.ratio, 1.5);
    c->toolView()->adaptWidthButtonClick(nullptr);
    EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::FitWidth);
    EXPECT_DOUBLE_EQ(c->layout.zoom.ratio, 1.5);
    EXPECT_DOUBLE_EQ(c->pageFrame(0).width(), 900) << "one page across the width";
    EXPECT_EQ(c->zoomTitle(), "适合宽度");
}

TEST(PageLayoutZoom, RatioTitlesAndFullScreen)
{
    auto c = openLocal(std::vector<QSizeF>(4, kPortrait), "ratio", QSize(900, 840), false);
    c->scaleToRatio(double(0.0833f));
    EXPECT_EQ(c->zoomTitle(), "8%");
    c->scaleToRatio(1.25);
    EXPECT_EQ(c->zoomTitle(), "125%");
    EXPECT_EQ(c->layout.zoom.ratio, 1.25);
    c->scaleToFullScreen();
    EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::FullScreen);
    EXPECT_EQ(c->zoomTitle(), "适合页面");
    EXPECT_TRUE(c->toolView()->isHidden());
    EXPECT_EQ(c->pageFrame(1).top(), 840 + 10) << "rows of the whole area in full screen";
    c->exitFullScreen();
    EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::FitPage);
    EXPECT_EQ(c->layout.zoom.ratio, 1.0);
    EXPECT_EQ(c->zoomTitle(), "适合页面");
    EXPECT_FALSE(c->toolView()->isHidden());
}

// The document view's size for each layout.
TEST(PageLayoutZoom, DocumentViewSizeTable)
{
    struct Case {
        const char *name;
        std::vector<QSizeF> pages;
        int columns;
        int adaptType;
        double scale;
        double width, height;
        std::optional<bool> scroller;
    };
    const Case cases[] = {
        {"continuous, actual, wider than the area", {QSizeF(500, 800)}, 1, 0, 2.0, 1020, 1610, true},
        {"continuous, actual, narrower than the area", {QSizeF(400, 800)}, 1, 0, 2.0, 900, 1610, false},
        // Rows of 760 and the gap; the last one can come to the top.
        {"continuous, fit page, 5 pages", std::vector<QSizeF>(5, kPortrait), 1, 1, 1.0, 900, 4 * 770 + 800, false},
        {"continuous, fit page, 5 pages at 0.1", std::vector<QSizeF>(5, kPortrait), 1, 1, 0.1, 900, 430, false},
        {"continuous, fit page, zoomed past the area", std::vector<QSizeF>(5, kPortrait), 1, 1, 2.0, 1140, 7650,
         true},
        {"continuous, actual, one short page", {QSizeF(600, 300)}, 1, 0, 1.0, 900, 800, false},
        {"continuous, full screen", std::vector<QSizeF>(3, kPortrait), 1, 3, 1.0, 900, 30 + 840 * 3, std::nullopt},
        {"facing, fit page, 5 pages: 3 rows", std::vector<QSizeF>(5, kPortrait), 2, 1, 1.0, 900, 2 * 770 + 800, false},
        {"facing, actual", std::vector<QSizeF>(4, kPortrait), 2, 0, 1.0, 1210, 20 + 1600, true},
        {"facing, full screen", std::vector<QSizeF>(5, kPortrait), 2, 3, 1.0, 900, 30 + 840 * 3, std::nullopt},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto c = openLocal(k.pages, "table", QSize(900, 840), false);
        c->canvas()->setHasHorizontalScroller(false);
        c->layout.zoom.columns = k.columns;
        c->layout.zoom.mode = static_cast<qn::ZoomMode>(k.adaptType);
        c->layout.zoom.ratio = k.scale;
        c->resetupFrame(QRectF(0, 0, 900, 840));
        EXPECT_DOUBLE_EQ(c->backView->frame().width(), k.width);
        EXPECT_DOUBLE_EQ(c->backView->frame().height(), k.height);
        EXPECT_EQ(c->canvas()->hasHorizontalScroller(), k.scroller.value_or(false));
    }
    // The zero rectangle takes the area from "screenInfo.plist".
    auto c = openLocal({kPortrait}, "zero", QSize(900, 840), false);
    QFile::remove(MuDocumentController::screenInfoPath());
    c->resetupFrame(QRectF());
    EXPECT_EQ(c->layout.screenWidth, 0);
    EXPECT_EQ(c->layout.screenHeight, 0);
}

// Facing pages from fit width, as a reader goes through them: the pair
// fills the width without a horizontal scroller, the page field names the
// row's left page, and back in single pages that page is the one shown.
TEST(PageLayoutZoom, FacingPagesFromFitWidthShowThePairAndItsLeftPage)
{
    auto c = openLocal(std::vector<QSizeF>(12, QSizeF(612, 792)), "facingwidth", QSize(1100, 900), true, "适合宽度");
    ASSERT_EQ(c->layout.zoom.mode, qn::ZoomMode::FitWidth);
    c->gotoPage(6);
    c->toolView()->doublePageButtonClick(nullptr);
    const double BW = c->backView->frame().width();
    EXPECT_EQ(BW, 1100);
    EXPECT_FALSE(c->canvas()->hasHorizontalScroller());
    EXPECT_NEAR(c->pageFrame(6).left(), 0, 1e-9);
    EXPECT_NEAR(c->pageFrame(7).right(), 1100, 1e-9);
    EXPECT_EQ(c->current, 6);
    EXPECT_EQ(c->toolView()->pageTextField->text(), "7");

    c->toolView()->singlePageButtonClick(nullptr);
    EXPECT_EQ(c->backView->frame().width(), 1100) << "one page across the width again";
    c->scaleToAdaptPage();
    EXPECT_EQ(c->current, 6);
    EXPECT_EQ(c->toolView()->pageTextField->text(), "7");
    EXPECT_DOUBLE_EQ(c->canvas()->visibleOrigin().y(), c->pageFrame(6).top());
}

// Fit width over a document area that narrows and widens, as the side
// panel and the window's size change it: the row is fitted to each width,
// with no horizontal scroller, the current page stays at the top and the
// list still names fit width; fit width again goes back to the zoom before.
TEST(PageLayoutZoom, FitWidthFitsEveryNewArea)
{
    for (int columns : {1, 2}) {
        SCOPED_TRACE(columns);
        auto c = openLocal(std::vector<QSizeF>(12, kPortrait), "fitfollow", QSize(1100, 840));
        if (columns == 2)
            c->toolView()->doublePageButtonClick(nullptr);
        c->scaleToRatio(0.5);
        c->toolView()->adaptWidthButtonClick(nullptr);
        c->gotoPage(6);
        ASSERT_EQ(c->current, 6);

        const struct {
            const char *how;
            int width;
            bool resize; // the view itself resized, else the area handed over
        } areas[] = {
            {"side panel shown", 750, false}, {"side panel hidden", 1100, false}, {"window narrowed", 700, true},
            {"window maximised", 1550, true}, {"window restored", 1100, true},
        };
        for (const auto &a : areas) {
            SCOPED_TRACE(a.how);
            if (a.resize)
                t::showWithArea(c.get(), a.width, 840);
            else
                c->resetupFrame(QRectF(0, 0, a.width, 840));
            QCoreApplication::processEvents();
            ASSERT_EQ(c->layout.screenWidth, a.width);
            EXPECT_EQ(c->zoomTitle(), "适合宽度");
            EXPECT_FALSE(c->canvas()->hasHorizontalScroller());
            EXPECT_EQ(c->backView->frame().width(), a.width);
            const QRectF first = c->pageFrame(6), last = c->pageFrame(6 + columns - 1);
            EXPECT_NEAR(first.left(), 0, 1);
            EXPECT_NEAR(last.right(), a.width, 1) << "the row across the width";
            EXPECT_EQ(c->current, 6);
            EXPECT_DOUBLE_EQ(c->canvas()->visibleOrigin().y(), first.top());
        }
        c->toolView()->adaptWidthButtonClick(nullptr);
        EXPECT_EQ(c->zoomTitle(), "50%");
        EXPECT_DOUBLE_EQ(c->layout.zoom.ratio, 0.5);
    }
}

// A new document area keeps the current page at the top of the view.
TEST(PageLayoutZoom, ResizeKeepsTheCurrentPageAtTheTop)
{
    auto c = openLocal(std::vector<QSizeF>(20, kPortrait), "resize");
    c->scaleToAdaptPage();
    c->loadNewPage(7, [] {});
    EXPECT_DOUBLE_EQ(c->canvas()->visibleOrigin().y(), 7 * 770.0);
    c->resetupFrame(QRectF(0, 0, 1200, 1040));
    EXPECT_DOUBLE_EQ(c->canvas()->visibleOrigin().y(), 7 * 970.0);
    EXPECT_EQ(c->current, 7);
    for (MuPageViewBase *pv : c->pageViews())
        EXPECT_EQ(pv->frame(), c->pageFrame(pv->number()));

    // A real resize of the view does the same through the document area.
    t::showWithArea(c.get(), 1000, 940);
    EXPECT_EQ(c->layout.screenWidth, 1000);
    EXPECT_EQ(c->layout.screenHeight, 940);
    EXPECT_DOUBLE_EQ(c->canvas()->visibleOrigin().y(), 7 * 870.0);
    EXPECT_EQ(c->current, 7);
}

// Scroll tracking over a scripted clock: while the document moves, new page
// views get whole-page renders only; the tick after it stops runs one pass
// that sharpens every page in sight, and no more.
TEST(PageLayoutTracking, ScrollMakesWholePageLoadsThenOneSharpeningPass)
{
    auto c = openLocal(std::vector<QSizeF>(60, kPortrait), "tracking");
    ASSERT_TRUE(t::waitForOpen(c.get())); // and the passes its opening posted have run
    c->timer->stop(); // the test is the clock
    c->calculateScrollPosition();
    c->calculateScrollPosition();
    ASSERT_FALSE(c->scroll_animating || c->scale_animating);

    std::map<int, QPointer<MuPlaceholderPageView>> seen;
    std::map<int, int> tilesBefore;
    auto note = [&] {
        for (MuPageViewBase *pv : c->pageViews()) {
            auto *p = qobject_cast<MuPlaceholderPageView *>(pv);
            ASSERT_TRUE(p);
            if (!seen.count(p->number())) {
                seen[p->number()] = p;
                tilesBefore[p->number()] = p->tileRequests;
            }
        }
    };
    note();
    double y = 0;
    c->canvas()->scrollPoint(QPointF(0, y += 350));
    c->calculateScrollPosition(); // sees the movement
    ASSERT_TRUE(c->scroll_animating);
    note();
    const std::set<int> beforeMoving = pageNumbers(*c);

    // Three seconds of scrolling: a step every 100 ms, a tick every 500 ms.
    for (int step = 1; step <= 30; ++step) {
        c->canvas()->scrollPoint(QPointF(0, y += 350));
        if (step % 5 == 0)
            c->calculateScrollPosition();
        ASSERT_TRUE(c->scroll_animating);
        note();
    }
    int madeWhileMoving = 0;
    for (auto &[page, pv] : seen) {
        if (beforeMoving.count(page))
            continue;
        ++madeWhileMoving;
        if (pv) {
            EXPECT_EQ(pv->wholePageRequests, 1) << page;
            EXPECT_EQ(pv->tileRequests, 0) << page;
        }
    }
    EXPECT_GT(madeWhileMoving, 10);
    for (MuPageViewBase *pv : c->pageViews()) {
        auto *p = qobject_cast<MuPlaceholderPageView *>(pv);
        EXPECT_EQ(p->tileRequests, tilesBefore[p->number()]) << "no sharp render while moving, page " << p->number();
    }

    // Stopped: the next tick sharpens each page in sight once.
    c->calculateScrollPosition();
    EXPECT_FALSE(c->scroll_animating);
    const auto visible = c->pageViews();
    ASSERT_FALSE(visible.isEmpty());
    std::map<int, int> afterStop;
    for (MuPageViewBase *pv : visible) {
        auto *p = qobject_cast<MuPlaceholderPageView *>(pv);
        EXPECT_EQ(p->tileRequests, tilesBefore[p->number()] + 1) << p->number();
        EXPECT_EQ(p->lastScale, 1.0);
        afterStop[p->number()] = p->tileRequests;
    }
    for (int tick = 0; tick < 4; ++tick)
        c->calculateScrollPosition();
    for (MuPageViewBase *pv : c->pageViews())
        EXPECT_EQ(qobject_cast<MuPlaceholderPageView *>(pv)->tileRequests, afterStop[pv->number()]);
}

// Scrolling a long document page by page changes the current page 999
// times; the page kept in its folder is written only every half second at
// most, and after quit the folder holds the last page shown.
TEST(PageLayoutScrolling, AThousandPagesWriteTheDefaultsOnlyAFewTimes)
{
    auto c = openLocal(std::vector<QSizeF>(1000, kPortrait), "thousand");
    ASSERT_EQ(c->layout.pageCount, 1000);
    ASSERT_FALSE(c->key.isEmpty());
    ASSERT_TRUE(qn::flushFolderPages());
    const int before = qn::folderPageWrites();
    QElapsedTimer clock;
    clock.start();
    for (int page = 1; page < 1000; ++page) {
        c->canvas()->scrollPoint(QPointF(0, c->pageFrame(page).top()));
        ASSERT_EQ(c->current, page);
        QCoreApplication::processEvents();
    }
    const int writes = qn::folderPageWrites() - before;
    EXPECT_LE(writes, 2 + clock.elapsed() / 500) << "over " << clock.elapsed() << " ms";
    EXPECT_LT(writes, 999);

    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
    const QString folder = qn::readerTool::documentFolder(c->key);
    EXPECT_EQ(t::readFile(folder + "/" + qn::kFolderPageFile), "999");
    EXPECT_FALSE(qn::Defaults::standard().hasKey(MuDocumentController::currentPageDefaultsKey(c->key)));
}
