#include "Defaults.h"
#include "FolderPages.h"
#include "readerTool.h"
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MuDocumentController.h"
#include "MuHitView.h"
#include "MuPageView.h"
#include "MuScrollView.h"
#include "PXMSearchView.h"
#include "TestEnv.h"
#include "TextSearch.h"
#include "pdf_fixture.h"
#include "support_pageview.h"
#include "support_viewer.h"

#include <QApplication>
#include <QLineEdit>
#include <QObject>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

using qn::DocumentSession;
using qn::MuDocumentController;
using qn::TextSearch;
namespace t = qn::test;

namespace {

constexpr double kPageW = 400, kPageH = 500;
// "needle" in 20-point Helvetica is 60.04 points wide (n, e, d at 556/1000
// of the size, l at 222/1000).
constexpr double kNeedleWidth = 60.04;

// Writes one page of width × height per list of texts.
QString writeTextPdf(const QString &path, std::vector<std::vector<qn_fx_text>> &texts, double width, double height)
{
    std::vector<qn_fx_page> pages;
    for (auto &list : texts)
        pages.push_back({float(width), float(height), list.data(), int(list.size()), nullptr, 0});
    const QByteArray file = path.toUtf8();
    char err[256] = {};
    int rc = -1;
    qn::sharedEngineQueue().sync([&] {
        rc = qn_fx_write_pdf(qn::sharedEngineContext(), file.constData(), pages.data(), int(pages.size()), nullptr,
                             0, err, sizeof err);
    });
    EXPECT_EQ(rc, 0) << err;
    return path;
}

// 20 pages of filler text; "needle" once on page 3 at (50, 100) and twice
// on page 15, "marker" on page 7 only.
QString writeSearchPdf(const QString &folder)
{
    std::vector<std::vector<qn_fx_text>> texts(20);
    for (int p = 0; p < 20; ++p)
        texts[size_t(p)].push_back({40, 400, 12, "filler words on every page"});
    texts[3].push_back({50, 100, 20, "needle"});
    texts[15].push_back({200, 300, 20, "needle"});
    texts[15].push_back({60, 50, 20, "a needle here"});
    texts[7].push_back({80, 200, 20, "marker"});
    return writeTextPdf(folder + "/search.pdf", texts, kPageW, kPageH);
}

using qn::test::openSession;

// Runs one search to its end and returns its result.
std::optional<TextSearch::Result> searchOnce(const std::shared_ptr<DocumentSession> &session, int start, int direction,
                                             const char *text)
{
    QObject owner;
    std::optional<TextSearch::Result> got;
    TextSearch search(session, 20, start, direction, text, &owner, [&](const TextSearch::Result &r) { got = r; });
    EXPECT_TRUE(t::waitUntil([&] { return got.has_value(); }));
    return got;
}

// The word's box covers its advance and the glyphs above and below the
// baseline (x, y), and not much more.
void expectCoversWord(const QRectF &box, double x, double y, double width, double scale)
{
    EXPECT_NEAR(box.left(), x * scale, 1.0 * scale);
    EXPECT_NEAR(box.right(), (x + width) * scale, 1.0 * scale);
    EXPECT_LE(box.top(), (y - 14) * scale); // cap height of 20-point Helvetica
    EXPECT_GT(box.top(), (y - 22) * scale);
    EXPECT_GE(box.bottom(), y * scale);
    EXPECT_LT(box.bottom(), (y + 8) * scale);
}

} // namespace

TEST(TextSearchStart, GoesOnFromTheLastMatchOnlyWhenItIsTheCurrentPage)
{
    struct Case {
        int current, searchPage, direction, pageCount, start;
    };
    const Case cases[] = {
        {0, -1, 1, 20, 0},   // a first search starts on the current page
        {4, 4, 1, 20, 5},    // next after a match on page 4
        {4, 4, -1, 20, 3},   // previous after a match on page 4
        {6, 4, 1, 20, 6},    // scrolled away from the match
        {19, 19, 1, 20, -1}, // next after a match on the last page
        {0, 0, -1, 20, -1},  // previous after a match on page 0
        {0, -1, 1, 0, -1},   // no pages
    };
    for (const Case &c : cases)
        EXPECT_EQ(TextSearch::startPage(c.current, c.searchPage, c.direction, c.pageCount), c.start)
            << c.current << " " << c.searchPage << " " << c.direction;
}

TEST(TextSearchRun, StopsAtTheFirstPageWithAMatchInEitherDirectionWithoutWrapping)
{
    auto session = openSession(writeSearchPdf(t::freshFolder("search-run")));
    ASSERT_TRUE(session);
    struct Case {
        int start, direction, page, hits;
    };
    const Case cases[] = {
        {0, 1, 3, 1},    {3, 1, 3, 1},   {4, 1, 15, 2},   {16, 1, -1, 0}, // forward, then none: no wrap to 3
        {19, -1, 15, 2}, {14, -1, 3, 1}, {2, -1, -1, 0},                  // backward, then none: no wrap to 15
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " dir " + std::to_string(c.direction));
        auto result = searchOnce(session, c.start, c.direction, "needle");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->kind, c.page >= 0 ? TextSearch::Result::Found : TextSearch::Result::NotFound);
        EXPECT_EQ(result->page, c.page);
        EXPECT_EQ(int(result->boxes.size()), c.hits);
    }
    auto onThree = searchOnce(session, 0, 1, "needle");
    ASSERT_TRUE(onThree && onThree->boxes.size() == 1);
    EXPECT_EQ(onThree->pageSize, QSizeF(kPageW, kPageH));
    expectCoversWord(onThree->boxes[0], 50, 100, kNeedleWidth, 1.0);
}

TEST(TextSearchRun, KeepsAtMost500HitsOfAPage)
{
    const std::string many(600, 'a');
    const qn_fx_text text{10, 50, 1, many.c_str()};
    const qn_fx_page page{1000, 100, &text, 1, nullptr, 0};
    const QByteArray file = (t::freshFolder("search-many") + "/many.pdf").toUtf8();
    char err[256] = {};
    qn::sharedEngineQueue().sync([&] {
        ASSERT_EQ(qn_fx_write_pdf(qn::sharedEngineContext(), file.constData(), &page, 1, nullptr, 0, err, sizeof err),
                  0)
            << err;
    });
    auto session = openSession(QString::fromUtf8(file));
    ASSERT_TRUE(session);
    DocumentSession::PageHits hits;
    session->queue().sync([&] { hits = session->searchPageText(0, "a"); });
    EXPECT_EQ(hits.boxes.size(), size_t(DocumentSession::kMaxSearchHits));
    session->queue().sync([&] { hits = session->searchPageText(5, "a"); });
    EXPECT_TRUE(hits.boxes.empty()) << "a page outside the document has no hits";
}

TEST(TextSearchRun, ACancelledRunNeverReportsAndStopsQueueingPages)
{
    // 400 pages without the word: long enough to be running when cancelled.
    const QString path = t::writePdfPages(t::freshFolder("search-cancel") + "/long.pdf", 400, QSizeF(100, 100));
    auto session = openSession(path);
    ASSERT_TRUE(session);
    QObject owner;
    int reports = 0;
    std::optional<TextSearch::Result> second;
    {
        TextSearch first(session, 400, 0, 1, "needle", &owner, [&](const TextSearch::Result &) { ++reports; });
        first.cancel();
        EXPECT_FALSE(first.running());
        TextSearch replacement(session, 400, 399, -1, "needle", &owner,
                               [&](const TextSearch::Result &r) { second = r; });
        ASSERT_TRUE(t::waitUntil([&] { return second.has_value(); }));
        EXPECT_LT(first.pagesSearched(), 400);
    }
    // Whatever the cancelled run had queued has run, and what it posted
    // has been taken.
    t::settleEngineQueue();
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(second->kind, TextSearch::Result::NotFound);
}

// The overlay maps page units through the page's fit into its bounds, so
// it grows with the page view.
TEST(MuHitViewTest, RectanglesFollowThePageViewsSize)
{
    const std::vector<QRectF> hits{QRectF(50, 80, 60, 25), QRectF(0, 0, 10, 10)};
    for (double zoom : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(zoom);
        qn::MuHitView view(hits);
        view.setPageSize(QSizeF(kPageW, kPageH));
        view.resize(int(kPageW * zoom), int(kPageH * zoom));
        const std::vector<QRectF> drawn = view.drawnRects();
        ASSERT_EQ(drawn.size(), hits.size());
        for (size_t i = 0; i < hits.size(); ++i) {
            EXPECT_NEAR(drawn[i].left(), hits[i].left() * zoom, 1e-3);
            EXPECT_NEAR(drawn[i].top(), hits[i].top() * zoom, 1e-3);
            EXPECT_NEAR(drawn[i].width(), hits[i].width() * zoom, 1e-3);
            EXPECT_NEAR(drawn[i].height(), hits[i].height() * zoom, 1e-3);
        }
        EXPECT_EQ(view.color(), QColor::fromRgbF(37 / 255.0f, 114 / 255.0f, 172 / 255.0f, 0.5f));
    }
    std::vector<QRectF> many(600, QRectF(1, 1, 1, 1));
    EXPECT_EQ(qn::MuHitView(many).hitCount(), 500);
}

namespace {

struct SearchController {
    std::unique_ptr<MuDocumentController> c;

    explicit SearchController(const QString &path)
    {
        t::writeSetupInfo(QVariantMap{{"quillnest-default-scale", "实际大小"}});
        t::writeScreenInfo(900, 840);
        // Every run starts at the first page, not where an earlier search left it.
        qn::Defaults::standard().removeObjectForKey(MuDocumentController::currentPageDefaultsKey("search"));
        qn::setFolderPage(qn::readerTool::documentFolder("search"), 0);
        c.reset(MuDocumentController::initWithType_filename_path("local", "search", path,
                                                                 [](const QString &, const QString &) {}));
        t::showWithArea(c.get(), 900, 840);
        EXPECT_TRUE(t::waitUntil([&] { return c->pageViewOfPage(0) != nullptr; }));
        c->searchWithToolView(nullptr);
    }
    ~SearchController() { t::writeSetupInfo({}); }

    void type(const QString &text)
    {
        c->searchView->searchTextField()->setText(text);
        c->controlTextDidChange();
    }
    // Waits for the running search to end.
    bool settle() { return t::waitUntil([&] { return !c->isSearching; }); }
    // Waits until the scroll tracking has taken in the zoom and the scroll
    // and run the layout pass after them.
    bool settleZoom()
    {
        return t::waitUntil([&] {
            return c->scrollScale == c->layout.zoom.ratio && c->scrollPosition == c->canvas()->visibleOrigin() &&
                   !c->scale_animating && !c->scroll_animating;
        });
    }
    qn::MuHitView *hitsOf(int page)
    {
        auto *view = dynamic_cast<qn::MuPageView *>(c->pageViewOfPage(page));
        return view ? view->hitView() : nullptr;
    }
    bool buttonsEnabled() const
    {
        return c->searchView->searchNextButton()->isEnabled() && c->searchView->searchPrevButton()->isEnabled();
    }
};

} // namespace

TEST(DocumentSearch, NextAndPreviousWalkTheMatchesAndStopAtTheEnds)
{
    SearchController s(writeSearchPdf(t::freshFolder("search-controller")));
    MuDocumentController *c = s.c.get();
    ASSERT_TRUE(c->searchView->isVisible());

    // Searching is ordinary use: no step of it prints to the terminal,
    // whether it finds a match or runs out of pages.
    testing::internal::CaptureStdout();
    s.type("needle");
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(c->searchPage, 3);
    EXPECT_EQ(c->current, 3);
    ASSERT_TRUE(s.hitsOf(3));
    ASSERT_EQ(s.hitsOf(3)->hitCount(), 1);
    // At 100 % the page view is the page's size: the drawn box is the word's.
    expectCoversWord(s.hitsOf(3)->drawnRects()[0], 50, 100, kNeedleWidth, 1.0);
    EXPECT_TRUE(s.buttonsEnabled());

    c->searchNextWithToolView(nullptr);
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(c->searchPage, 15);
    ASSERT_TRUE(s.hitsOf(15));
    EXPECT_EQ(s.hitsOf(15)->hitCount(), 2);

    c->searchNextWithToolView(nullptr);
    ASSERT_TRUE(s.settle());
    EXPECT_FALSE(s.buttonsEnabled());
    EXPECT_TRUE(s.hitsOf(15)) << "a search without a match leaves the last overlay";
    EXPECT_EQ(c->current, 15) << "never wraps back to page 3";

    // Backward from the last page.
    c->gotoPage(19, false);
    c->resetSearch();
    c->searchInDirection(-1);
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(c->searchPage, 15);
    c->searchPrevWithToolView(nullptr);
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(c->searchPage, 3);
    EXPECT_TRUE(s.hitsOf(3));
    EXPECT_FALSE(s.hitsOf(15) && s.hitsOf(15)->isVisible() && c->pageViewOfPage(15)->isVisible());
    c->searchPrevWithToolView(nullptr);
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(c->current, 3) << "never wraps forward to page 15";
    EXPECT_FALSE(s.buttonsEnabled());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Closing the find bar empties it and removes every overlay.
    c->hiddenSearchView();
    EXPECT_FALSE(c->searchView->isVisible());
    EXPECT_TRUE(c->searchView->searchTextField()->text().isEmpty());
    for (qn::MuPageViewBase *view : c->pageViews())
        EXPECT_FALSE(dynamic_cast<qn::MuPageView *>(view)->hitView()) << view->number();
}

TEST(DocumentSearch, ANewStringReplacesTheRunningSearch)
{
    const QString path = writeSearchPdf(t::freshFolder("search-replace"));
    struct Case {
        const char *second;
        int page; // -1: no match, the view stays on page 0
    };
    for (const Case &k : {Case{"marker", 7}, Case{"absent", -1}}) {
        SCOPED_TRACE(k.second);
        SearchController s(path);
        MuDocumentController *c = s.c.get();
        s.type("needle"); // matches on page 3
        // Its match found and on its way, but not yet taken by the main
        // thread: the replaced search must still not show it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (c->searchedPages() < 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(c->searchedPages(), 4);
        s.type(k.second);
        ASSERT_TRUE(s.settle());
        t::settleEngineQueue(); // anything the first search still had queued
        EXPECT_EQ(c->searchPage, k.page);
        EXPECT_EQ(c->current, std::max(k.page, 0)) << "no stale result scrolls the view";
        for (qn::MuPageViewBase *view : c->pageViews())
            EXPECT_EQ(dynamic_cast<qn::MuPageView *>(view)->hitView() != nullptr, view->number() == k.page)
                << view->number();
    }
}

TEST(DocumentSearch, OverlayFollowsTheZoom)
{
    SearchController s(writeSearchPdf(t::freshFolder("search-zoom")));
    MuDocumentController *c = s.c.get();
    c->zoomPopUpButtonSelectionWithString("200%", nullptr);
    ASSERT_TRUE(s.settleZoom());
    s.type("needle");
    ASSERT_TRUE(s.settle());
    ASSERT_TRUE(t::waitUntil([&] { return s.hitsOf(3) != nullptr; }));
    qn::MuHitView *hits = s.hitsOf(3);
    EXPECT_EQ(hits->geometry(), c->pageViewOfPage(3)->rect());
    EXPECT_EQ(hits->size(), QSize(int(kPageW * 2), int(kPageH * 2)));
    expectCoversWord(hits->drawnRects()[0], 50, 100, kNeedleWidth, 2.0);
}

// Return in the find field goes on to the next match as the next button
// does, and does nothing where that button cannot; the field keeps the
// keyboard for the next Return.
TEST(DocumentSearch, ReturnInTheFindFieldGoesToTheNextMatch)
{
    SearchController s(writeSearchPdf(t::freshFolder("search-return")));
    MuDocumentController *c = s.c.get();
    QWidget *window = c->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 180000));
    QLineEdit *field = c->searchView->searchTextField();
    ASSERT_TRUE(t::waitUntil([&] { return field->hasFocus(); })) << "the toolbar's find focuses the field";

    s.type("needle");
    ASSERT_TRUE(s.settle());
    ASSERT_EQ(c->searchPage, 3);
    const struct {
        Qt::Key key;
        int page;
        bool buttons;
    } steps[] = {{Qt::Key_Return, 15, true}, {Qt::Key_Enter, 15, false}, {Qt::Key_Return, 15, false}};
    for (const auto &step : steps) {
        QTest::keyClick(field, step.key);
        ASSERT_TRUE(s.settle());
        EXPECT_EQ(c->searchPage, step.page);
        EXPECT_EQ(s.buttonsEnabled(), step.buttons);
        EXPECT_TRUE(field->hasFocus());
        EXPECT_EQ(field->text(), "needle");
    }
    EXPECT_EQ(c->current, 15);
}

// Every keystroke starts a search; the field must keep the keyboard so the
// next character of the word reaches it.
TEST(DocumentSearch, TypingKeepsTheKeyboardInTheFindField)
{
    SearchController s(writeSearchPdf(t::freshFolder("search-focus")));
    MuDocumentController *c = s.c.get();
    QWidget *window = c->view()->window();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QLineEdit *field = c->searchView->searchTextField();
    field->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(t::waitUntil([&] { return field->hasFocus(); }));

    s.type("n");
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(field->hasFocus());
    s.type("needle");
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(field->hasFocus());
}

namespace {

// Four pages taller than the view; page 2 has "upper" near its top left,
// "lower" near its bottom and "right" near its top right edge.
QString writeTallSearchPdf(const QString &folder)
{
    std::vector<std::vector<qn_fx_text>> texts(4);
    for (auto &list : texts)
        list.push_back({40, 60, 12, "filler words on every page"});
    texts[2].push_back({60, 120, 20, "upper"});
    texts[2].push_back({60, 1400, 20, "lower"});
    texts[2].push_back({520, 120, 20, "right"});
    return writeTextPdf(folder + "/tall.pdf", texts, 600, 1500);
}

} // namespace

TEST(TextSearchScroll, OriginShowingAMatchMovesOnlyWhereItIsOutOfSight)
{
    const QRectF visible(100, 1000, 800, 600);
    const struct {
        const char *name;
        QRectF match;
        QPointF origin;
    } cases[] = {
        {"inside", QRectF(150, 1100, 60, 20), {100, 1000}},
        {"touching the bottom edge", QRectF(150, 1580, 60, 20), {100, 1000}},
        {"below", QRectF(150, 2400, 60, 20), {100, 2110}},
        {"cut by the bottom edge", QRectF(150, 1590, 60, 20), {100, 1300}},
        {"above", QRectF(150, 500, 60, 20), {100, 210}},
        {"right", QRectF(1000, 1100, 60, 20), {630, 1000}},
        {"left and below", QRectF(0, 2400, 60, 20), {-370, 2110}},
        {"taller than the view", QRectF(150, 2000, 60, 900), {100, 2000}},
        {"empty", QRectF(5000, 5000, 0, 0), {100, 1000}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF origin = TextSearch::originShowing(visible, c.match);
        EXPECT_DOUBLE_EQ(origin.x(), c.origin.x());
        EXPECT_DOUBLE_EQ(origin.y(), c.origin.y());
    }
}

// Going to a match shows its page's top, as before, when the match is in
// sight there; a match further down or off to the side is brought into
// sight, and the find bar goes on from that page.
TEST(DocumentSearch, AMatchOutOfSightOnItsPageIsBroughtIntoView)
{
    const QString path = writeTallSearchPdf(t::freshFolder("search-scroll"));
    const struct {
        const char *word;
        const char *zoom;
        bool pageTop; // the view stays at the page's top
    } cases[] = {
        {"upper", "适合宽度", true},
        {"lower", "适合宽度", false},
        {"upper", "200%", true},
        {"right", "200%", false},
        {"lower", "200%", false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.word) + " at " + k.zoom);
        SearchController s(path);
        MuDocumentController *c = s.c.get();
        c->zoomPopUpButtonSelectionWithString(k.zoom, nullptr);
        ASSERT_TRUE(s.settleZoom());
        const double left = c->canvas()->visibleOrigin().x();
        s.type(k.word);
        ASSERT_TRUE(s.settle());
        ASSERT_EQ(c->searchPage, 2);
        ASSERT_TRUE(t::waitUntil([&] { return s.hitsOf(2) != nullptr; }));
        QCoreApplication::processEvents();
        const QRectF match = s.hitsOf(2)->drawnRects().at(0).translated(c->pageViewOfPage(2)->frame().topLeft());
        const QPointF origin = c->canvas()->visibleOrigin();
        const QRectF visible(origin, QSizeF(c->layout.screenWidth, c->layout.visibleHeight()));
        EXPECT_TRUE(visible.contains(match)) << "match " << match.x() << "," << match.y() << " " << match.width()
                                             << "x" << match.height() << " view " << origin.x() << ","
                                             << origin.y() << " " << visible.width() << "x" << visible.height();
        if (k.pageTop) {
            EXPECT_DOUBLE_EQ(origin.y(), c->layout.pageRowTop(2));
            EXPECT_DOUBLE_EQ(origin.x(), left);
        }
        EXPECT_EQ(c->current, 2);
        EXPECT_EQ(c->searchPage, 2) << "the next search goes on after this page";
        EXPECT_TRUE(s.hitsOf(2)) << "the overlay stays";
    }
}
