// The layout and zoom values on their own: no controller, no widget.
#include "DocumentSession.h"
#include "PageGeometry.h"
#include "PageLayout.h"
#include "ScaleCustomWindowController.h"
#include "support_viewer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using qn::PageGeometry;
using qn::PageLayout;
using qn::ZoomMode;
using qn::ZoomPreset;
using qn::ZoomState;

namespace {

const QSizeF kPortrait(600, 800);

// Three pages, 600 x 800, 600 x 800 and 400 x 600, in a 900 x 840 area.
PageLayout threePages(ZoomMode mode = ZoomMode::Ratio, double ratio = 1.0, int columns = 1)
{
    PageLayout l;
    l.pageCount = 3;
    l.screenWidth = 900;
    l.screenHeight = 840;
    l.zoom.mode = mode;
    l.zoom.ratio = ratio;
    l.zoom.columns = columns;
    l.measure({kPortrait, kPortrait, QSizeF(400, 600)});
    return l;
}

} // namespace

TEST(PageLayoutValue, MeasuresTablesAtTheFirstPagesWidth)
{
    const PageLayout l = threePages();
    EXPECT_EQ(l.PortraitPageSizeArr.texts(), qn::test::tableTexts({800, 800, 900}));
    EXPECT_EQ(l.AllPortraitPageSizeArr.texts(), qn::test::tableTexts({0, 800, 1600, 2500}));
    EXPECT_EQ(l.EvenNumberPortraitPageSizeArr.texts(), qn::test::tableTexts({800, 900}));
    EXPECT_EQ(l.AllEvenNumberPortraitPageSizeArr.texts(), qn::test::tableTexts({0, 800, 1700}));
    EXPECT_EQ(l.AllPortraitPageHeight, 2500.0f);
    EXPECT_EQ(l.maxPageWidth, 600);
    EXPECT_FALSE(l.fitsBand());
}

// The tables' text is "%f"'s, halfway cases included. Heights exact in
// float and double, so no build rounds them differently on the way.
TEST(PageLayoutValue, TableTextIsThatOfPercentF)
{
    PageLayout l;
    l.measure({QSizeF(600, 800.0078125), QSizeF(600, 333.25), QSizeF(600, 0.0009765625), QSizeF(600, 1e9)});
    EXPECT_EQ(l.PortraitPageSizeArr.texts(), qn::test::tableTexts({800.0078125, 333.25, 0.0009765625, 1e9}));
}

// A height reads back exactly as its "%f" text would, whatever the float:
// halfway cases, tiny and huge heights. A running sum reads back as the
// float heights above it summed in double precision, whatever their
// sizes.
TEST(PageLayoutValue, HeightsReadAsTheirTextAndSumsAsTheirHeightsAdded)
{
    std::vector<QSizeF> sizes;
    for (double h : {800.0078125, 333.25, 0.0009765625, 1e9, 0.0000005, 0.1, 1.0 / 3, 123456.789, 3.4e38})
        sizes.emplace_back(600, h);
    for (int i = 1; i < 200; ++i)
        sizes.emplace_back(600 + i, 777.777 * i / 7);
    PageLayout l;
    l.measure(sizes);
    for (const qn::UnitTable *table : {&l.PortraitPageSizeArr, &l.EvenNumberPortraitPageSizeArr}) {
        const QStringList texts = table->texts();
        ASSERT_EQ(texts.size(), table->size());
        for (qsizetype i = 0; i < texts.size(); ++i)
            EXPECT_EQ(table->at(i), texts.at(i).toDouble()) << texts.at(i).toStdString();
    }
    // Each height as the page's size gives it at the first page's width.
    double all = 0, even = 0;
    ASSERT_EQ(l.AllPortraitPageSizeArr.size(), qsizetype(sizes.size()) + 1);
    ASSERT_EQ(l.AllEvenNumberPortraitPageSizeArr.size(), qsizetype(sizes.size() + 1) / 2 + 1);
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(l.AllPortraitPageSizeArr.at(qsizetype(i)), all) << i;
        if (i % 2 == 0)
            EXPECT_EQ(l.AllEvenNumberPortraitPageSizeArr.at(qsizetype(i / 2)), even) << i;
        const float w = float(sizes[i].width()), h = float(sizes[i].height());
        const float height = w == 600.0f ? h : float(600.0 * double(h) / double(w));
        all += double(height);
        even += i % 2 == 0 ? double(height) : 0.0;
    }
    EXPECT_EQ(l.AllPortraitPageSizeArr.at(qsizetype(sizes.size())), all);
    EXPECT_EQ(l.AllPortraitPageHeight, all);
    EXPECT_EQ(l.AllEvenNumberPortraitPageHeight, even);
}

// Every page of the longest documents lies where the pages above it end,
// at every zoom the zoom list offers: its top is the gaps above it and the
// heights above it summed in double precision, and its bottom is one gap
// above the next page's top (to a thousandth of a pixel). Pages of A4, A5
// across and A3 heights at the first page's width, whose heights have bits
// down to 2^-14 (a float sum rounds each page's slot to 128 units near the
// page bound, so pages overlapped or left gaps there).
TEST(PageLayoutValue, EveryPageLiesWhereThePagesAboveItEndUpToThePageBound)
{
    const float heights[] = {841.89f, 420.945f, 1190.55f, 841.89f};
    std::vector<double> zooms;
    for (const QString &label : qn::ScaleCustomWindowController::entryTexts())
        zooms.push_back(qn::zoomPresetForLabel(label)->ratio);
    ASSERT_EQ(zooms.back(), 64.0);
    for (const int pages : {1000000, qn::DocumentSession::openPageLimit()}) {
        SCOPED_TRACE(pages);
        std::vector<QSizeF> sizes;
        sizes.reserve(size_t(pages));
        for (int i = 0; i < pages; ++i)
            sizes.emplace_back(595.276f, heights[i % 4]);
        PageLayout l;
        l.pageCount = pages;
        l.screenWidth = 1200;
        l.screenHeight = 900;
        l.measure(std::move(sizes));
        std::vector<double> above(size_t(pages) + 1, 0.0);
        for (int i = 0; i < pages; ++i)
            above[size_t(i) + 1] = above[size_t(i)] + double(heights[i % 4]);
        for (const double zoom : zooms) {
            SCOPED_TRACE(zoom);
            l.zoom.ratio = zoom;
            // Every page at the highest zoom and at actual size; every
            // 997th at the others.
            const int step = zoom == 64.0 || zoom == 1.0 ? 1 : 997;
            int misplaced = 0, badGaps = 0, firstMisplaced = -1;
            QRectF previous;
            for (int i = 0; i < pages; i += step) {
                const QRectF f = l.pageFrame(i, 1200);
                if (f.top() != 10.0 * i + zoom * above[size_t(i)]) {
                    ++misplaced;
                    firstMisplaced = firstMisplaced < 0 ? i : firstMisplaced;
                }
                if (step == 1 && i > 0 && std::abs(f.top() - previous.bottom() - 10.0) > 1e-3)
                    ++badGaps;
                previous = f;
            }
            EXPECT_EQ(misplaced, 0) << "first at page " << firstMisplaced;
            EXPECT_EQ(badGaps, 0);
            // The document ends one page below the last page's top.
            const QRectF last = l.pageFrame(pages - 1, 1200);
            EXPECT_EQ(l.documentSize().size.height(), 10.0 * pages + zoom * above[size_t(pages)]);
            EXPECT_NEAR(l.documentSize().size.height() - last.bottom(), 10.0, 1e-3);
        }
        // Gone to the last page at 6400 %: its top is the top of the view,
        // within the document, and the page in sight is the last one.
        l.zoom.ratio = 64.0;
        const double top = l.pageRowTop(pages - 1);
        EXPECT_EQ(top, l.pageFrame(pages - 1, 1200).top());
        EXPECT_LE(top, l.documentSize().size.height() - l.visibleHeight());
        EXPECT_EQ(l.currentPageAt(top), pages - 1);
        const PageLayout::PageRange inSight = l.pagesInSight(top);
        EXPECT_LE(inSight.first, pages - 1);
        EXPECT_EQ(inSight.last, pages);
        EXPECT_EQ(l.PortraitBinarySearch(top), pages - 1);
        EXPECT_EQ(l.PortraitBinarySearch(top - 0.5), pages - 1) << "a pixel above is the gap above it";
        EXPECT_EQ(l.PortraitBinarySearch(top + 0.5), pages);
    }
}

// A long document's tables stay small: a million pages in 18 bytes each, a
// float height and a double running sum a page and half as much again for
// the rows of facing pages (they were texts once, about 80 bytes an entry).
TEST(PageLayoutValue, AMillionPagesTakeAFewBytesEach)
{
    constexpr size_t kPages = 1000000;
    const std::vector<QSizeF> sizes(kPages, QSizeF(600, 800));
    const size_t before = qn::test::heapInUse();
    const qn::PageTables tables = qn::PageTables::measured(sizes);
    const size_t held = qn::test::heapInUse() - before;
    EXPECT_EQ(tables.PortraitPageSizeArr.size(), qsizetype(kPages));
    EXPECT_LE(held, 18 * kPages + 64 * 1024) << held / kPages << " bytes a page";
    // What an opening counts for them against its memory bound is what they hold.
    EXPECT_GE(tables.bytes(), held * 9 / 10);
    // The result, the controller and its layout hold one set between them.
    const size_t beforeCopies = qn::test::heapInUse();
    const qn::PageTables kept = tables;
    PageLayout layout;
    layout.adoptTables(kept);
    EXPECT_LE(qn::test::heapInUse() - beforeCopies, size_t(4096));
    EXPECT_EQ(layout.tableHeight(int(kPages) - 1), 800);
}

// Pages that failed to load borrow the nearest good size before them, or
// after them at the start; a page of width 0 has height 0 in the tables.
TEST(PageLayoutValue, FailedAndEmptyPagesKeepEveryPageInTheTables)
{
    const struct {
        const char *name;
        std::vector<QSizeF> sizes;
        std::vector<int> failed;
        QStringList heights;
    } cases[] = {
        {"middle failed", {kPortrait, QSizeF(1, 1), QSizeF(300, 600)}, {1}, qn::test::tableTexts({800, 800, 1200})},
        {"first failed", {QSizeF(1, 1), QSizeF(300, 600), kPortrait}, {0}, qn::test::tableTexts({600, 600, 400})},
        {"all failed: sizes as reported", {QSizeF(1, 1), QSizeF(2, 2)}, {0, 1}, qn::test::tableTexts({1, 1})},
        {"zero width", {kPortrait, QSizeF(0, 500)}, {}, qn::test::tableTexts({800, 0})},
        {"failed index out of range", {kPortrait}, {-1, 7}, qn::test::tableTexts({800})},
        {"no pages", {}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PageLayout l;
        l.measure(c.sizes, c.failed);
        EXPECT_EQ(l.PortraitPageSizeArr.texts(), c.heights);
        EXPECT_EQ(l.AllPortraitPageSizeArr.size(), c.heights.size() + 1);
    }
}

// A site document's stored sizes: what the folder's list holds, at the
// first page's width; bad numbers count as 0, a short list lends its last
// size to the pages past its end, no list gives empty tables.
TEST(PageLayoutValue, StoredSizesMakeTheTablesOfEveryPage)
{
    const auto page = [](QVariant w, QVariant h) { return QVariantMap{{"width", w}, {"height", h}}; };
    const struct {
        const char *name;
        QVariant stored;
        int pageCount;
        QStringList heights;
    } cases[] = {
        {"one per page", QVariantList{page(600, 800), page("300", "600")}, 2, qn::test::tableTexts({800, 1200})},
        {"short list", QVariantList{page(600, 800), page(300, 300)}, 4, qn::test::tableTexts({800, 600, 600, 600})},
        {"longer than the document", QVariantList{page(600, 800), page(600, 900)}, 1,
         qn::test::tableTexts({800, 900})},
        {"bad numbers", QVariantList{page(600, 800), page(-5, 100), page("wide", 100), page(600, qQNaN())}, 4,
         qn::test::tableTexts({800, 0, 0, 0})},
        {"not a dictionary", QVariantList{page(600, 800), QVariant(7)}, 2, qn::test::tableTexts({800, 0})},
        {"empty list", QVariantList{}, 3, {}},
        {"no list", QVariantMap{{"width", 600}}, 3, {}},
        {"nothing stored", QVariant(), 3, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qn::PageTables t = qn::PageTables::fromStoredSizes(c.stored, c.pageCount);
        EXPECT_EQ(t.PortraitPageSizeArr.texts(), c.heights);
        EXPECT_EQ(t.AllPortraitPageSizeArr.size(), c.heights.size() + 1);
    }
}

TEST(PageLayoutValue, TheThreeSearchesContinuousAndFacing)
{
    struct Case {
        int columns;
        double x;
        int lastEqualSmaller, firstEqualLarger, exact;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 0},      {1, 810, 1, 1, 1},   {1, 1620, 2, 2, 2}, {1, 2530, 3, 3, 3},
        {1, 809.5, 0, 1, 1},  {1, 2600, 3, 4, 4},  {1, -1, -1, 0, 0},
        // Facing: rows (0, 1) and (2) with tops 0, 810, 1720; left pages.
        {2, 810, 2, 2, 2},    {2, 1, 0, 2, 2},     {2, 100, 0, 2, 2},  {2, 5000, 4, 6, 6},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.columns << " columns at " << k.x);
        const PageLayout l = threePages(ZoomMode::Ratio, 1.0, k.columns);
        EXPECT_EQ(l.PortraitBinarySearchLastEqualSmaller(k.x), k.lastEqualSmaller);
        EXPECT_EQ(l.PortraitBinarySearchFirstEqualLarger(k.x), k.firstEqualLarger);
        EXPECT_EQ(l.PortraitBinarySearch(k.x), k.exact);
    }
}

// Frames in a document view 900 wide, by mode and arrangement.
TEST(PageLayoutValue, FramesByModeAndArrangement)
{
    const struct {
        const char *name;
        ZoomMode mode;
        double ratio;
        int columns;
        int page;
        QRectF frame;
    } cases[] = {
        {"natural", ZoomMode::Ratio, 1, 1, 2, QRectF(150, 1620, 600, 900)},
        {"natural at 2", ZoomMode::Ratio, 2, 1, 1, QRectF(-150, 1610, 1200, 1600)},
        // The 800 in sight less the 40 left below the page.
        {"fit page: band high", ZoomMode::FitPage, 1, 1, 2, QRectF(450 - 760 * 600 / 900.0 / 2, 1540, 760 * 600 / 900.0, 760)},
        {"full screen: screen high", ZoomMode::FullScreen, 1, 1, 1, QRectF(450 - 315, 850, 630, 840)},
        {"facing left", ZoomMode::Ratio, 1, 2, 0, QRectF(-155, 0, 600, 800)},
        {"facing right", ZoomMode::Ratio, 1, 2, 1, QRectF(455, 0, 600, 800)},
        {"facing second row", ZoomMode::Ratio, 1, 2, 2, QRectF(-155, 810, 600, 900)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PageLayout l = threePages(c.mode, c.ratio, c.columns);
        const QRectF f = l.pageFrame(c.page, 900);
        EXPECT_NEAR(f.x(), c.frame.x(), 1e-9);
        EXPECT_NEAR(f.y(), c.frame.y(), 1e-9);
        EXPECT_NEAR(f.width(), c.frame.width(), 1e-9);
        EXPECT_NEAR(f.height(), c.frame.height(), 1e-9);
    }
}

// The facing-page rules: at a fixed height a wide page is held to half the
// area less the gap; in natural mode a right page is no taller than its
// left page.
TEST(PageLayoutValue, FacingPagesAreHeldToTheirRow)
{
    PageLayout l;
    l.pageCount = 4;
    l.screenWidth = 900;
    l.screenHeight = 840;
    l.zoom.columns = 2;
    l.measure({kPortrait, QSizeF(1000, 800), kPortrait, QSizeF(600, 1000)});
    l.zoom.mode = ZoomMode::FitPage;
    l.zoom.ratio = 1;
    EXPECT_DOUBLE_EQ(l.pageBox(1).width(), 445);
    EXPECT_DOUBLE_EQ(l.pageBox(1).height(), 800 * 445 / 1000.0);
    l.zoom.mode = ZoomMode::Ratio;
    EXPECT_DOUBLE_EQ(l.pageBox(3).height(), 800);
    EXPECT_DOUBLE_EQ(l.pageBox(3).width(), 600 * 800 / 1000.0);
    EXPECT_DOUBLE_EQ(l.pageBox(2).height(), 800) << "a left page keeps its height";
}

TEST(PageLayoutValue, CurrentPageAndPagesInSight)
{
    const struct {
        const char *name;
        ZoomMode mode;
        int columns;
        double y0;
        int current, first, last;
    } cases[] = {
        {"natural, middle on page 1", ZoomMode::Ratio, 1, 500, 1, 0, 2},
        {"natural, middle on page 1's top", ZoomMode::Ratio, 1, 410, 0, 0, 2},
        {"natural, above the document", ZoomMode::Ratio, 1, -5000, 0, -1, 0},
        {"natural, past the end", ZoomMode::Ratio, 1, 9000, 2, 3, 4},
        {"fit page", ZoomMode::FitPage, 1, 1000, 1, 1, 3},
        {"fit page facing", ZoomMode::FitPage, 2, 900, 2, 0, 3},
        // Facing at a natural height: the row that holds the middle names
        // its left page, as it does at a fixed height.
        {"natural facing, middle in row 0", ZoomMode::Ratio, 2, 0, 0, 0, 4},
        {"natural facing, middle in row 1", ZoomMode::Ratio, 2, 500, 2, 0, 4},
        {"natural facing, past the end", ZoomMode::Ratio, 2, 9000, 2, 4, 6},
        {"full screen: page 1 starts below the screen", ZoomMode::FullScreen, 1, 0, 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PageLayout l = threePages(c.mode, 1.0, c.columns);
        EXPECT_EQ(l.currentPageAt(c.y0), c.current);
        const PageLayout::PageRange r = l.pagesInSight(c.y0);
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.last, c.last);
    }
}

TEST(PageLayoutValue, DocumentSizeAndScroller)
{
    const struct {
        const char *name;
        ZoomMode mode;
        double ratio;
        int columns;
        QSizeF size;
        std::optional<bool> scroller;
    } cases[] = {
        {"natural", ZoomMode::Ratio, 1, 1, QSizeF(900, 2530), false},
        {"natural wider than the area", ZoomMode::Ratio, 2, 1, QSizeF(1220, 5030), true},
        {"facing", ZoomMode::Ratio, 1, 2, QSizeF(1210, 1720), true},
        // The last row can come to the top: 2 rows of 770, then 800.
        {"fit page", ZoomMode::FitPage, 1, 1, QSizeF(900, 2340), false},
        {"full screen", ZoomMode::FullScreen, 1, 1, QSizeF(900, 2550), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PageLayout::DocumentSize d = threePages(c.mode, c.ratio, c.columns).documentSize();
        EXPECT_EQ(d.size, c.size);
        EXPECT_EQ(d.horizontalScroller, c.scroller);
    }
    PageLayout empty;
    empty.screenWidth = 900;
    empty.screenHeight = 840;
    EXPECT_EQ(empty.documentSize().size, QSizeF(900, 800)) << "never shorter than the band";
    EXPECT_TRUE(empty.fitsBand());
}

TEST(PageLayoutValue, PageStepsLandOnTheNewRow)
{
    const struct {
        const char *name;
        ZoomMode mode;
        int columns;
        double y;
        int target;
        bool next;
        double landing;
    } cases[] = {
        {"next, relative", ZoomMode::Ratio, 1, 0, 1, true, 810},
        {"next to the last page, absolute", ZoomMode::Ratio, 1, 3, 2, true, 1620},
        {"back to the first page", ZoomMode::Ratio, 1, 900, 0, false, 0},
        {"back by the row's height", ZoomMode::Ratio, 1, 1620, 1, false, 810},
        {"facing next", ZoomMode::Ratio, 2, 0, 2, true, 810},
        {"fit page", ZoomMode::FitPage, 1, 0, 2, true, 1540},
        {"full screen", ZoomMode::FullScreen, 1, 0, 1, true, 850},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(threePages(c.mode, 1.0, c.columns).jumpTarget(c.y, c.target, c.next), c.landing);
    }
}

// Fit page shows each page whole with room below it: a row at the top of
// the view ends 40 above the bottom of the pages' area in sight, so the
// page's bottom edge shows; in full screen a page has the whole screen.
TEST(PageLayoutValue, FitPageLeavesRoomBelowEachPage)
{
    const struct {
        const char *name;
        ZoomMode mode;
        int columns;
        double room;
    } cases[] = {
        {"fit page", ZoomMode::FitPage, 1, 40},
        {"fit page, facing", ZoomMode::FitPage, 2, 40},
        {"full screen", ZoomMode::FullScreen, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PageLayout l = threePages(c.mode, 1.0, c.columns);
        l.screenWidth = 1600; // no facing page held to half the width
        const double inSight = c.mode == ZoomMode::FullScreen ? 840 : 800;
        for (int page = 0; page < 3; ++page) {
            const QRectF f = l.pageFrame(page, 1600);
            const double top = l.pageRowTop(page);
            EXPECT_DOUBLE_EQ(f.top(), top) << page;
            EXPECT_DOUBLE_EQ(top + inSight - f.bottom(), c.room) << page;
            EXPECT_DOUBLE_EQ(l.jumpTarget(0, page, true), top) << page;
        }
    }
    PageLayout tiny = threePages(ZoomMode::FitPage);
    tiny.screenHeight = 60;
    EXPECT_EQ(tiny.bandHeight(), 0) << "an area smaller than the margin gives no negative page";
}

// A screen down or up at a fixed height lands on the top of the row that
// comes into sight; where no row top lies within the next screen (a row
// taller than the screen) it moves a screen, and at a natural height it
// always moves a screen.
TEST(PageLayoutValue, ScreenStepsAtAFixedHeightLandOnRowTops)
{
    const auto fivePages = [](ZoomMode mode, double ratio, int columns) {
        PageLayout l;
        l.pageCount = 5;
        l.screenWidth = 900;
        l.screenHeight = 840;
        l.zoom.mode = mode;
        l.zoom.ratio = ratio;
        l.zoom.columns = columns;
        l.measure(std::vector<QSizeF>(5, kPortrait));
        return l;
    };
    const struct {
        const char *name;
        ZoomMode mode;
        double ratio;
        int columns;
        double y;
        bool next;
        double landing;
    } cases[] = {
        // Rows of 760 and the gap: 770 apart, 800 in sight.
        {"fit page, down from the first page", ZoomMode::FitPage, 1, 1, 0, true, 770},
        {"fit page, down from page 3", ZoomMode::FitPage, 1, 1, 3 * 770, true, 4 * 770},
        {"fit page, down from the middle of page 1", ZoomMode::FitPage, 1, 1, 1000, true, 1540},
        {"fit page, down from the last page: no row below", ZoomMode::FitPage, 1, 1, 4 * 770, true, 4 * 770 + 800},
        {"fit page, up from page 3", ZoomMode::FitPage, 1, 1, 3 * 770, false, 2 * 770},
        {"fit page, up from the middle of page 1", ZoomMode::FitPage, 1, 1, 1000, false, 770},
        {"fit page, up near the top", ZoomMode::FitPage, 1, 1, 300, false, 0},
        {"fit page, facing rows", ZoomMode::FitPage, 1, 2, 770, true, 1540},
        // Rows of 380 and the gap: two in sight, the third comes to the top.
        {"fit page at 50%", ZoomMode::FitPage, 0.5, 1, 0, true, 780},
        {"fit page at 50%, up", ZoomMode::FitPage, 0.5, 1, 780, false, 0},
        // Rows of 1520 and the gap: a screen, then the next row's top.
        {"fit page at 200%, a screen", ZoomMode::FitPage, 2, 1, 0, true, 800},
        {"fit page at 200%, to the next top", ZoomMode::FitPage, 2, 1, 800, true, 1530},
        {"fit page at 200%, up a screen", ZoomMode::FitPage, 2, 1, 1530, false, 730},
        {"fit page at 200%, up to the top", ZoomMode::FitPage, 2, 1, 730, false, 0},
        // The whole screen in sight, rows 850 apart.
        {"full screen", ZoomMode::FullScreen, 1, 1, 850, true, 1700},
        {"full screen, up", ZoomMode::FullScreen, 1, 1, 1700, false, 850},
        {"actual size: a screen", ZoomMode::Ratio, 1, 1, 0, true, 800},
        {"actual size: a screen up", ZoomMode::Ratio, 1, 1, 1000, false, 200},
        {"actual size: up near the top", ZoomMode::Ratio, 1, 1, 300, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(fivePages(c.mode, c.ratio, c.columns).screenStepTarget(c.y, c.next), c.landing);
    }
}

// The document view is as wide as its widest row, so every page can be
// scrolled to: pages of 300 x 800 then 600 x 800 at a fixed height are wider
// in the second row than in the first.
TEST(PageLayoutValue, DocumentIsAsWideAsItsWidestRow)
{
    const struct {
        const char *name;
        ZoomMode mode;
        double ratio;
        int columns;
        double width;
        bool scroller;
    } cases[] = {
        // The second row's pages are held to 900 / 2 - 5 = 445 each.
        {"facing, fit page at 120%", ZoomMode::FitPage, 1.2, 2, 2 * 1.2 * 445 + 10, true},
        {"facing, fit page", ZoomMode::FitPage, 1, 2, 900, false},
        // 760 high: 285 wide for 300 x 800, 570 for 600 x 800.
        {"single, fit page at 200%", ZoomMode::FitPage, 2, 1, 2 * 570, true},
        {"single, fit page at 150%", ZoomMode::FitPage, 1.5, 1, 900, false},
        // At a natural height every page has the first page's width.
        {"facing, actual size", ZoomMode::Ratio, 1, 2, 900, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PageLayout l;
        l.pageCount = 4;
        l.screenWidth = 900;
        l.screenHeight = 840;
        l.zoom.mode = c.mode;
        l.zoom.ratio = c.ratio;
        l.zoom.columns = c.columns;
        l.measure({QSizeF(300, 800), QSizeF(300, 800), QSizeF(600, 800), QSizeF(600, 800)});
        const PageLayout::DocumentSize d = l.documentSize();
        EXPECT_DOUBLE_EQ(d.size.width(), c.width);
        EXPECT_EQ(d.horizontalScroller.value_or(false), c.scroller);
        for (int page = 0; page < 4; ++page) {
            const QRectF f = l.pageFrame(page, d.size.width());
            EXPECT_GE(f.left(), -1e-9) << page;
            EXPECT_LE(f.right(), d.size.width() + 1e-9) << page;
        }
    }
}

// Fit width right after a fit width goes back to what the first replaced,
// and the list's title with it. Any zoom or page arrangement chosen in
// between ends that: fit width then fits the row shown to the width.
TEST(ZoomStateValue, FitWidthGoesBackOnlyRightAfterItself)
{
    const double fitOne = 900 / 600.0, fitPair = 445 / 600.0;
    const struct {
        const char *name;
        std::function<void(ZoomState &)> between;
        ZoomMode mode;
        double ratio;
        QString title;
    } cases[] = {
        {"twice in a row", [](ZoomState &) {}, ZoomMode::FitPage, 0.5, "适合页面"},
        {"fit page in between", [](ZoomState &z) { z.choose(ZoomMode::FitPage, 1); }, ZoomMode::FitWidth, fitPair,
         "适合宽度"},
        {"a zoom step in between", [](ZoomState &z) { z.chooseRatio(z.ratio * 1.25); }, ZoomMode::FitWidth, fitPair,
         "适合宽度"},
        {"single pages in between", [](ZoomState &z) { z.setColumns(1, 900, 600); }, ZoomMode::FitWidth, fitOne,
         "适合宽度"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZoomState z;
        z.choose(ZoomMode::FitPage, 0.5);
        z.columns = 2;
        EXPECT_EQ(z.toggleFitWidth(900, 600, "适合页面"), "适合宽度");
        EXPECT_EQ(z.mode, ZoomMode::FitWidth);
        EXPECT_DOUBLE_EQ(z.ratio, fitPair) << "the pair and the gap between its pages across the width";
        c.between(z);
        EXPECT_EQ(z.toggleFitWidth(900, 600, "适合宽度"), c.title);
        EXPECT_EQ(z.mode, c.mode);
        EXPECT_DOUBLE_EQ(z.ratio, c.ratio);
    }

    ZoomState none;
    none.toggleFitWidth(900, 0, "125%");
    EXPECT_EQ(none.ratio, 1.0) << "no first page width: nothing to fit";
    EXPECT_TRUE(ZoomState::initial() == ZoomState());
}

TEST(ZoomStateValue, LabelsAreReadInOnePlace)
{
    const struct {
        const char *label;
        std::optional<ZoomPreset::Kind> kind;
        double ratio;
    } cases[] = {
        {"适合页面", ZoomPreset::FitPage, 1},   {"实际大小", ZoomPreset::ActualSize, 1},
        {"适合宽度", ZoomPreset::FitWidth, 1},  {"适合内容", ZoomPreset::FitContent, 1},
        {"全屏模式", ZoomPreset::FullScreen, 1}, {"-", ZoomPreset::Unset, 1},
        {"8.33%", ZoomPreset::Ratio, double(0.0833f)}, {"125%", ZoomPreset::Ratio, 1.25},
        {"6400%", ZoomPreset::Ratio, 64},       {"130%", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const auto preset = qn::zoomPresetForLabel(QString::fromUtf8(c.label));
        ASSERT_EQ(preset.has_value(), c.kind.has_value());
        if (!preset)
            continue;
        EXPECT_EQ(preset->kind, *c.kind);
        EXPECT_EQ(preset->ratio, c.ratio);
    }
    EXPECT_EQ(qn::zoomRatioTitle(1.25), "125%");
    EXPECT_EQ(qn::zoomRatioTitle(0.0833), "8%");
}

// Page units to widget pixels with the renderer's rounding: the fitted
// size is whole device pixels, and points map back where they came from.
TEST(PageGeometryValue, MapsPageUnitsWithTheRenderersRounding)
{
    const struct {
        QSizeF page, box;
        double k;
        QSizeF fittedPixels;
    } cases[] = {
        {{595, 842}, {300, 300}, 1, {211, 300}},
        {{595, 842}, {300, 300}, 2, {423, 600}},
        {{612, 792}, {612, 792}, 1, {612, 792}},
        {{600, 800}, {300, 300}, 1.5, {337, 450}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.page.width() << "x" << c.page.height() << " k " << c.k);
        const PageGeometry g(c.page, c.box, c.k);
        EXPECT_EQ(g.pixelZoom().x, qn::PageGeometry::fit(c.page, c.box * c.k).x) << "the renderer's zoom";
        EXPECT_NEAR(g.fittedSize().width() * c.k, c.fittedPixels.width(), 1e-3);
        EXPECT_NEAR(g.fittedSize().height() * c.k, c.fittedPixels.height(), 1e-3);
        const QPointF corner = g.toWidget(QPointF(c.page.width(), c.page.height()));
        EXPECT_NEAR(corner.x(), g.fittedSize().width(), 1e-9);
        const QRectF r(10, 20, 30, 40);
        const QRectF back = g.toPage(g.toWidget(r));
        EXPECT_NEAR(back.x(), r.x(), 1e-9);
        EXPECT_NEAR(back.bottom(), r.bottom(), 1e-9);
    }
    const PageGeometry none(QSizeF(0, 800), QSizeF(300, 300));
    EXPECT_EQ(none.fittedSize(), QSizeF(0, 0));
    EXPECT_EQ(none.toPage(QPointF(5, 5)), QPointF(0, 0)) << "no division by a zero zoom";
}

// The box a page's whole image is made for: the layout's box, or the view
// where the page is shown smaller than that.
TEST(PageGeometryValue, ImageBoxIsTheShownSizeBelowZoomOne)
{
    const struct {
        const char *name;
        QSizeF box, shown, image;
    } cases[] = {
        {"zoom 0.8", {612, 792}, {489.6, 633.6}, {489.6, 633.6}},
        {"zoom 1", {612, 792}, {612, 792}, {612, 792}},
        {"zoom 1, the view rounded down", {612.4, 792.3}, {612, 792}, {612.4, 792.3}},
        {"zoom 2", {612, 792}, {1224, 1584}, {612, 792}},
        {"not shown yet", {612, 792}, {0, 0}, {612, 792}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PageGeometry::imageBox(c.box, c.shown), c.image);
    }
}

// The stored default zoom a document opens at; fit width needs a first
// page to fit.
TEST(PageLayoutValue, StoredDefaultZoom)
{
    const struct {
        const char *label;
        bool pages;
        ZoomMode mode;
        double ratio;
    } cases[] = {
        {"适合页面", true, ZoomMode::FitPage, 1},     {"实际大小", true, ZoomMode::Ratio, 1},
        {"-", true, ZoomMode::Ratio, 1},             {"适合宽度", true, ZoomMode::FitWidth, 1.5},
        {"适合宽度", false, ZoomMode::FitWidth, 1},  {"全屏模式", true, ZoomMode::FullScreen, 1},
        {"200%", true, ZoomMode::Ratio, 2},          {"适合内容", true, ZoomMode::FitPage, 1},
        {"nonsense", true, ZoomMode::Ratio, 1.25},   {"", true, ZoomMode::FitPage, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << (c.pages ? "" : ", no pages"));
        PageLayout l;
        l.screenWidth = 900;
        l.screenHeight = 840;
        if (c.pages) {
            l.pageCount = 1;
            l.measure({kPortrait});
        }
        l.zoom.mode = ZoomMode::FullScreen;
        l.zoom.ratio = 7;
        const QString title = l.applyDefaultZoom(QString::fromUtf8(c.label));
        EXPECT_EQ(l.zoom.mode, c.mode);
        EXPECT_DOUBLE_EQ(l.zoom.ratio, c.ratio);
        // The zoom list names the zoom the pages get.
        const std::optional<ZoomPreset> shown = qn::zoomPresetForLabel(title);
        ASSERT_TRUE(shown.has_value()) << title.toStdString();
        PageLayout again = l;
        again.applyDefaultZoom(title);
        EXPECT_EQ(again.zoom.mode, l.zoom.mode) << title.toStdString();
        EXPECT_DOUBLE_EQ(again.zoom.ratio, l.zoom.ratio) << title.toStdString();
    }
}

// Facing pages show the whole pair in the fit modes: fit page both pages
// whole, fit width the pair across the width. The document view is as wide
// as the area while the pair fits in it, and the horizontal scroller shows
// whenever the pair is wider than the area.
TEST(PageLayoutValue, FacingPairsShowWholeAndScrollWhenWider)
{
    const QSizeF letter(612, 792);
    const struct {
        const char *name;
        double SW;
        ZoomMode mode;
        double ratio; // 0: fit width's own
        bool scroller;
    } cases[] = {
        {"fit page, side panel open", 1100, ZoomMode::FitPage, 1, false},
        {"fit page, wide area", 1600, ZoomMode::FitPage, 1, false},
        {"fit page, zoomed past the area", 1100, ZoomMode::FitPage, 2, true},
        {"fit page, zoomed out", 1100, ZoomMode::FitPage, 0.5, false},
        {"fit width", 1100, ZoomMode::FitWidth, 0, false},
        // The fitted pair is the area's width but for rounding.
        {"fit width, area of 986", 986, ZoomMode::FitWidth, 0, false},
        {"actual size, narrow area", 1000, ZoomMode::Ratio, 1, true},
        {"actual size, wide area", 1600, ZoomMode::Ratio, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PageLayout l;
        l.pageCount = 6;
        l.screenWidth = c.SW;
        l.screenHeight = 900;
        l.measure(std::vector<QSizeF>(6, letter));
        l.zoom.mode = c.mode;
        l.zoom.columns = 2;
        l.zoom.ratio = c.mode == ZoomMode::FitWidth ? l.zoom.fitWidthRatio(c.SW, 612) : c.ratio;
        const PageLayout::DocumentSize d = l.documentSize();
        const double BW = d.size.width();
        const QRectF left = l.pageFrame(0, BW), right = l.pageFrame(1, BW);
        // Whole but for the rounding of the fitted ratio.
        EXPECT_GE(left.left(), -1e-9);
        EXPECT_LE(right.right(), BW + 1e-9);
        EXPECT_DOUBLE_EQ(right.left() - left.right(), 10);
        EXPECT_EQ(d.horizontalScroller.value_or(false), c.scroller);
        if (c.scroller)
            EXPECT_GT(BW, c.SW);
        else
            EXPECT_EQ(BW, c.SW) << "pages that fit need no wider view";
        if (c.mode == ZoomMode::FitWidth) {
            EXPECT_NEAR(left.left(), 0, 1e-9);
            EXPECT_NEAR(right.right(), c.SW, 1e-9);
        }
        if (c.mode == ZoomMode::FitPage && c.ratio <= 1) {
            EXPECT_LE(left.height(), l.bandHeight()) << "both pages whole";
        }
    }
}

// Fit width fits what is in a row: changing the columns in fit width fits
// again; in the other modes the zoom stays.
TEST(ZoomStateValue, ColumnsChangedInFitWidthFitTheRowAgain)
{
    ZoomState z;
    z.mode = ZoomMode::FitWidth;
    z.ratio = z.fitWidthRatio(1100, 612);
    EXPECT_DOUBLE_EQ(z.ratio, 1100 / 612.0);
    z.setColumns(2, 1100, 612);
    EXPECT_EQ(z.columns, 2);
    EXPECT_DOUBLE_EQ(z.ratio, 545 / 612.0);
    z.setColumns(1, 1100, 612);
    EXPECT_DOUBLE_EQ(z.ratio, 1100 / 612.0);

    ZoomState ratio;
    ratio.ratio = 0.5;
    ratio.setColumns(2, 1100, 612);
    EXPECT_EQ(ratio.columns, 2);
    EXPECT_EQ(ratio.ratio, 0.5);
}

// A document area of a new width (the side panel shown or hidden, the
// window resized): in fit width the row is fitted to it, one page or the
// pair and its gap, with no horizontal scroller; fit width again goes back
// to the zoom it replaced. Other zooms, and a ratio chosen within fit width
// (a zoom step), stay as they are.
TEST(PageLayoutValue, FitWidthFollowsTheAreaItIsGiven)
{
    const QSizeF letter(612, 792);
    const struct {
        const char *name;
        std::function<void(ZoomState &)> choose;
        int columns;
        bool fits;
    } cases[] = {
        {"fit width", [](ZoomState &z) { z.toggleFitWidth(1100, 612, "适合页面"); }, 1, true},
        {"fit width, facing pages", [](ZoomState &z) { z.toggleFitWidth(1100, 612, "适合页面"); }, 2, true},
        {"a zoom step in fit width",
         [](ZoomState &z) {
             z.toggleFitWidth(1100, 612, "适合页面");
             z.chooseRatio(z.ratio * 1.25);
         },
         1, false},
        {"fit page", [](ZoomState &z) { z.choose(ZoomMode::FitPage, 1); }, 1, false},
        {"a ratio", [](ZoomState &z) { z.choose(ZoomMode::Ratio, 0.5); }, 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PageLayout l;
        l.pageCount = 6;
        l.measure(std::vector<QSizeF>(6, letter));
        l.setArea(1100, 900);
        l.zoom.columns = c.columns;
        l.zoom.choose(ZoomMode::FitPage, 1);
        c.choose(l.zoom);
        const ZoomState chosen = l.zoom;
        for (const double SW : {750.0, 1600.0, 986.0, 1100.0}) {
            SCOPED_TRACE(SW);
            l.setArea(SW, 900);
            EXPECT_EQ(l.screenWidth, SW);
            if (!c.fits) {
                EXPECT_TRUE(l.zoom == chosen);
                continue;
            }
            EXPECT_EQ(l.zoom.mode, ZoomMode::FitWidth);
            const PageLayout::DocumentSize d = l.documentSize();
            EXPECT_EQ(d.size.width(), SW);
            EXPECT_FALSE(d.horizontalScroller.value_or(true));
            const QRectF first = l.pageFrame(0, SW), last = l.pageFrame(c.columns - 1, SW);
            EXPECT_NEAR(first.left(), 0, 1e-9);
            EXPECT_NEAR(last.right(), SW, 1e-9);
        }
        if (c.fits) {
            l.zoom.toggleFitWidth(l.screenWidth, 612, "适合宽度");
            EXPECT_EQ(l.zoom.mode, ZoomMode::FitPage) << "back to what fit width replaced";
            EXPECT_EQ(l.zoom.ratio, 1);
        }
    }
}
