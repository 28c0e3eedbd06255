// The bounds on the engine's work after a document opened: drawing a page,
// its text, a search of it and printing it each run under a time and a
// memory bound; a page past them is refused for the session and says why,
// and the rest of the document goes on.
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MuPageRender.h"
#include "MuPageView.h"
#include "MuPrintView.h"
#include "PXMProgressIndicator.h"
#include "RefusedPages.h"
#include "ScreenScale.h"
#include "TestEnv.h"
#include "TextSearch.h"
#include "fixture_documents.h"
#include "pdf_fixture.h"
#include "qn_engine.h"
#include "support_pageview.h"
#include "support_viewer.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QPrinter>
#include <QWidget>
#include <gtest/gtest.h>

#include <mupdf/fitz.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using qn::DocumentSession;
using Refusal = qn::DocumentSession::PageRefusal;
namespace t = qn::test;

namespace {

constexpr size_t MiB = size_t(1) << 20;

// A hostile page in small: one line stroked over and over, and one-point
// texts (QN_FX_TINY_TEXT). Each costs the engine a display-list node (a
// text character) of its own.
constexpr const char *kStroke = "1 w 10 10 m 290 390 l S\n";
constexpr const char *kNeedle = "BT /F1 20 Tf 40 300 Td (needle) Tj ET\n";

using qn::test::writeDrawnPdf;

using qn::test::openSession;

// Sets the bounds of page work for a scope; 0 keeps a default.
class WorkBounds {
public:
    WorkBounds(int ms, size_t bytes)
    {
        DocumentSession::setWorkTurnLimitForTesting(ms);
        DocumentSession::setWorkTurnMemoryForTesting(bytes);
    }
    ~WorkBounds()
    {
        DocumentSession::setWorkTurnLimitForTesting(0);
        DocumentSession::setWorkTurnMemoryForTesting(0);
    }
};

// One kind of page work, run on the session's engine worker: true when it
// gave its result.
struct Work {
    const char *name;
    DocumentSession::PageWork kind;
    std::function<bool(DocumentSession &, int page)> run;
};

constexpr DocumentSession::PageWork kDrawing = DocumentSession::PageWork::Drawing;
constexpr DocumentSession::PageWork kText = DocumentSession::PageWork::Text;

const Work kWorks[] = {
    {"drawing", kDrawing,
     [](DocumentSession &s, int p) {
         return !s.page(p)->render(QSizeF(300, 400), QRectF(0, 0, 300, 400)).isNull();
     }},
    {"the text for selection", kText, [](DocumentSession &s, int p) { return s.page(p)->words() != nullptr; }},
    {"a search", kText,
     [](DocumentSession &s, int p) { return s.searchPageText(p, "needle").refused == Refusal::None; }},
    {"printing", kDrawing,
     [](DocumentSession &s, int p) { return !qn::MuPrintView::renderPrintImage(s, p).isNull(); }},
};

bool runWork(const Work &work, DocumentSession &session, int page)
{
    bool done = false;
    session.queue().sync([&] { done = work.run(session, page); });
    return done;
}

// What the session's worker holds through the engine.
size_t engineMemoryInUse(DocumentSession &session)
{
    size_t used = 0;
    session.queue().sync([&] { used = qn_engine_memory_in_use(qn::sharedEngineContext()); });
    return used;
}

size_t resetEnginePeak(DocumentSession &session)
{
    size_t used = 0;
    session.queue().sync([&] {
        qn_engine_reset_memory_peak(qn::sharedEngineContext());
        used = qn_engine_memory_in_use(qn::sharedEngineContext());
    });
    return used;
}

size_t enginePeak(DocumentSession &session)
{
    size_t peak = 0;
    session.queue().sync([&] { peak = qn_engine_memory_peak(qn::sharedEngineContext()); });
    return peak;
}

// A heavy page (0) beside a light one with "needle" on it (1).
QString writeHeavyPdf(const QString &folder, const char *heavy, int repeat)
{
    return writeDrawnPdf(folder + "/heavy.pdf", {{300, 400, heavy, repeat}, {300, 400, kNeedle, 1}});
}

} // namespace

// What a page's refusals hold against its next work: memory, for the text
// or the recording whatever comes next, for a drawing only at its size or
// larger; time (the work's own processor time, which load does not change)
// and a worker's crash for every later work of that kind. The last reason
// is told until the work runs whole.
TEST(PageRefusals, EveryRefusalIsHeldAndADrawingPastMemoryOnlyAtItsSizeOrLarger)
{
    using PageWork = DocumentSession::PageWork;
    constexpr Refusal N = Refusal::None, T = Refusal::Time, M = Refusal::Memory, C = Refusal::Crash;
    constexpr PageWork D = PageWork::Drawing, X = PageWork::Text;
    constexpr double kScreen = 1e6, kSheet = 12e6;
    struct Step {
        PageWork work;
        Refusal why; // None: the work ran whole
        double pixels;
    };
    struct Ask {
        PageWork work;
        double pixels;
        Refusal held;
    };
    const struct {
        const char *name;
        std::vector<Step> steps;
        std::vector<Ask> asks;
        Refusal lastDrawing, lastText;
    } cases[] = {
        {"nothing stopped", {}, {{D, 0, N}, {D, kSheet, N}, {X, 0, N}}, N, N},
        {"a printed sheet past memory",
         {{D, M, kSheet}},
         {{D, kScreen, N}, {D, 0, N}, {D, kSheet, M}, {D, 4 * kSheet, M}, {X, 0, N}},
         M, N},
        {"the recording past memory", {{D, M, 0}}, {{D, 0, M}, {D, 1, M}, {D, kSheet, M}, {X, 0, N}}, M, N},
        {"a smaller drawing past memory after a larger one",
         {{D, M, kSheet}, {D, M, 3e6}},
         {{D, 2e6, N}, {D, 3e6, M}, {D, 4e6, M}},
         M, N},
        {"a screen drawing after a sheet past memory",
         {{D, M, kSheet}, {D, N, kScreen}},
         {{D, kScreen, N}, {D, kSheet, M}},
         N, N},
        {"drawing and text past time", {{D, T, kScreen}, {X, T, 0}}, {{D, 0, T}, {D, kScreen, T}, {X, 0, T}}, T, T},
        {"past time, then run whole elsewhere", {{D, T, kScreen}, {D, N, kScreen}}, {{D, kScreen, T}}, N, N},
        {"a worker's crash", {{D, C, kScreen}}, {{D, 0, C}, {D, kSheet, C}, {X, 0, N}}, C, N},
        {"a worker's crash on the text", {{X, C, 0}}, {{X, 0, C}, {D, 0, N}}, N, C},
        {"the text past memory", {{X, M, 0}}, {{X, 0, M}, {D, 0, N}, {D, kSheet, N}}, N, M},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DocumentSession::Refusals refusals;
        for (const Step &step : c.steps) {
            if (step.why == N)
                refusals.ranWhole(step.work);
            else
                refusals.stopped(step.work, step.why, step.pixels);
        }
        for (const Ask &ask : c.asks)
            EXPECT_EQ(refusals.holds(ask.work, ask.pixels), ask.held)
                << (ask.work == D ? "drawing of " : "text, ") << ask.pixels;
        EXPECT_EQ(refusals.last(D), c.lastDrawing);
        EXPECT_EQ(refusals.last(X), c.lastText);
    }
}

// Every kind of work on a page past a bound stops, says which bound it
// passed, gives its memory back and leaves the other pages as they were.
// Past memory the work stays refused for the session and a retry runs
// nothing; past time too, since the time is the work's own processor time. A page of strokes has
// no text: its text costs only the reading of its contents. Within the
// default bounds a page of thousands of strokes is no trouble.
TEST(PageWorkBounds, WorkPastABoundRefusesThePageOnceAndGivesItsMemoryBack)
{
    const QString dir = t::freshFolder("work-bounds");
    const QString strokes = writeHeavyPdf(dir + "/strokes", kStroke, 200000);
    const QString texts = writeHeavyPdf(dir + "/texts", QN_FX_TINY_TEXT, 200000);
    const QString fewer = writeHeavyPdf(dir + "/fewer", kStroke, 2000);
    constexpr Refusal N = Refusal::None, T = Refusal::Time, M = Refusal::Memory;
    const struct {
        const char *name;
        QString path;
        int limitMs;
        size_t memory;
        Refusal refused[4]; // drawing, selection text, search, printing
    } cases[] = {
        {"200,000 strokes past a 10 ms bound", strokes, 10, 0, {T, T, T, T}},
        {"200,000 strokes past an 8 MB bound", strokes, 0, 8 * MiB, {M, N, N, M}},
        {"200,000 one-point texts past an 8 MB bound", texts, 0, 8 * MiB, {M, M, M, M}},
        {"2,000 strokes within the default bounds", fewer, 0, 0, {N, N, N, N}},
    };
    for (const auto &c : cases) {
        for (size_t w = 0; w < std::size(kWorks); ++w) {
            const Work &work = kWorks[w];
            const Refusal refused = c.refused[w];
            SCOPED_TRACE(std::string(c.name) + ", " + work.name);
            // The sessions before this one drop their lists on workers of
            // their own: settled first, the count is this session's alone.
            t::settleEngineQueue();
            const std::shared_ptr<DocumentSession> session = openSession(c.path);
            ASSERT_TRUE(session);
            {
                const WorkBounds set(c.limitMs, c.memory);
                const size_t before = engineMemoryInUse(*session);
                const int lists = qn::livePageEngineObjects().lists;
                EXPECT_EQ(runWork(work, *session, 0), refused == Refusal::None);
                EXPECT_EQ(session->pageRefusal(0, work.kind), refused);
                if (refused == Refusal::None)
                    continue;
                EXPECT_NE(DocumentSession::refusalNotice(refused), QString());
                EXPECT_EQ(qn::livePageEngineObjects().lists, lists) << "a refused page keeps no display list";
                EXPECT_LE(engineMemoryInUse(*session), before + 2 * MiB) << "what the stopped work held is given back";
                // Another zoom, another pass: refused at once, running nothing.
                const size_t base = resetEnginePeak(*session);
                const int turns = DocumentSession::workTurns();
                for (const Work &again : kWorks) {
                    if (again.kind != work.kind)
                        continue;
                    EXPECT_FALSE(runWork(again, *session, 0)) << again.name;
                }
                EXPECT_EQ(DocumentSession::workTurns(), turns) << "a refused page's work is not begun again";
                EXPECT_LE(enginePeak(*session), base + MiB);
                EXPECT_EQ(session->pageRefusal(0, work.kind), refused);
            }
            // The page beside it is untouched.
            for (const Work &other : kWorks)
                EXPECT_TRUE(runWork(other, *session, 1)) << other.name;
            EXPECT_EQ(session->pageRefusal(1, kDrawing), Refusal::None);
            EXPECT_EQ(session->pageRefusal(1, kText), Refusal::None);
        }
    }
    t::settleEngineQueue();
}

// A page refused for drawing is past its bound for its text too: the same
// contents would run as long or hold as much. Its text for selection and a
// search of it are refused at once, with the drawing's reason, running
// nothing.
TEST(PageWorkBounds, APageRefusedForDrawingIsNotRunAgainForItsText)
{
    const QString path = writeHeavyPdf(t::freshFolder("drawing-then-text"), QN_FX_TINY_TEXT, 200000);
    const struct {
        const char *name;
        int limitMs;
        size_t memory;
        Refusal refused;
    } cases[] = {
        {"past its memory", 0, 8 * MiB, Refusal::Memory},
        {"past its time", 10, 0, Refusal::Time},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<DocumentSession> session = openSession(path);
        ASSERT_TRUE(session);
        const WorkBounds set(c.limitMs, c.memory);
        EXPECT_FALSE(runWork(kWorks[0], *session, 0));
        ASSERT_EQ(session->pageRefusal(0, kDrawing), c.refused);
        const size_t base = resetEnginePeak(*session);
        for (const Work &text : kWorks) {
            if (text.kind != kText)
                continue;
            EXPECT_FALSE(runWork(text, *session, 0)) << text.name;
        }
        EXPECT_LE(enginePeak(*session), base + MiB) << "the page's text was run";
        EXPECT_EQ(session->pageRefusal(0, kText), c.refused);
        // The page beside it still gives its text.
        EXPECT_TRUE(runWork(kWorks[1], *session, 1));
    }
    t::settleEngineQueue();
}

// Drawing a recorded page allocates next to nothing, so the allocator's
// interrupt is never asked: the time bound still stops the draw itself,
// and refuses the page. A draw stopped because nobody waits any more (its
// view went) stops as well, and is not held against the page. Drawn whole
// the page would hold the engine for minutes on any machine (tens of
// thousands of strokes, each covering every pixel of the box), so a draw
// that comes back at all was stopped.
TEST(PageWorkBounds, ADrawThatAllocatesNothingStopsAtItsBoundOrWhenCancelled)
{
    const QString path = writeDrawnPdf(t::freshFolder("draw-stop") + "/wide.pdf", {{300, 400, QN_FX_WIDE_STROKE, 40000}});
    const QSizeF box(1200, 1600);
    const QRectF whole(0, 0, 1200, 1600);
    struct Case {
        const char *name;
        int limitMs;
        bool cancel;
        Refusal refused;
    } cases[] = {
        {"past its time", 50, false, Refusal::Time},
        {"cancelled", 0, true, Refusal::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<DocumentSession> session = openSession(path);
        ASSERT_TRUE(session);
        // Recorded under the default bounds: what is stopped is the draw.
        session->queue().sync([&] { ASSERT_TRUE(session->page(0)->record()); });
        const WorkBounds set(c.limitMs, 0);
        std::atomic<bool> cancel{false};
        std::atomic<bool> drawn{false};
        // Cancelled once the draw is most likely under way; whenever the
        // flag comes, the draw stops unremembered.
        std::thread canceller;
        if (c.cancel)
            canceller = std::thread([&] {
                for (int i = 0; i < 20 && !drawn; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                cancel = true;
            });
        QImage image;
        session->queue().sync([&] { image = session->page(0)->render(box, whole, 0, &cancel); });
        drawn = true;
        if (canceller.joinable())
            canceller.join();
        EXPECT_TRUE(image.isNull());
        EXPECT_EQ(session->pageRefusal(0), c.refused);
    }
    t::settleEngineQueue();
}

// A page view of a page past a bound shows the panel that says why instead
// of a spinner turning for ever; the page beside it draws, and a new view
// of the refused page (scrolled back, another zoom) shows the panel at once.
TEST(PageWorkBounds, APageViewPastABoundShowsWhyAndItsNeighbourDraws)
{
    qn::setSharedScreenScale(1.0f);
    const QString path = writeHeavyPdf(t::freshFolder("view-bounds"), kStroke, 200000);
    const std::shared_ptr<DocumentSession> session = openSession(path);
    ASSERT_TRUE(session);
    const WorkBounds set(0, 8 * MiB);
    auto host = std::make_unique<QWidget>();
    host->resize(800, 900);
    auto *heavy = new qn::MuPageView(QRectF(0, 0, 300, 400), session, 0, nullptr, host.get());
    auto *light = new qn::MuPageView(QRectF(0, 450, 300, 400), session, 1, nullptr, host.get());
    heavy->loadPageWithSize(QSizeF(300, 400));
    light->loadPageWithSize(QSizeF(300, 400));
    const QString notice = QStringLiteral("页面超过上限（内存 8 MB），无法显示。");
    ASSERT_TRUE(t::waitUntil([&] { return !heavy->refusalNotice().isEmpty(); }));
    EXPECT_EQ(heavy->refusalNotice(), notice);
    EXPECT_EQ(heavy->indicator(), nullptr) << "no spinner turns for a refused page";
    EXPECT_TRUE(heavy->pageImage().isNull());
    ASSERT_TRUE(t::waitUntil([&] { return !light->pageImage().isNull(); }));
    EXPECT_TRUE(light->refusalNotice().isEmpty());

    // The panel: light grey, with a line of darker text across its middle.
    const QImage shown = heavy->grab().toImage();
    const auto grey = [](QRgb c) { return qRed(c) == 0xE8 && qGreen(c) == 0xE8 && qBlue(c) == 0xE8; };
    EXPECT_GT(t::shareOfPixels(shown, QRect(0, 0, 300, 100), grey), 0.99);
    EXPECT_GT(t::shareOfPixels(shown, QRect(0, 180, 300, 40), [](QRgb c) { return qRed(c) < 0xC0; }), 0.01);

    const size_t base = resetEnginePeak(*session);
    auto *again = new qn::MuPageView(QRectF(400, 0, 150, 200), session, 0, nullptr, host.get());
    again->loadPageWithSize(QSizeF(150, 200));
    EXPECT_TRUE(t::waitUntil([&] { return again->refusalNotice() == notice; }));
    EXPECT_LE(enginePeak(*session), base + MiB) << "the refused page is not run again";
    host.reset();
    t::settleEngineQueue();
    qn::setSharedScreenScale(4.0f);
}

// The page's own display list counts against its text's bound: a page
// whose list fits, and whose text alone would fit beside it, draws, while
// its text is refused and its view says so along its foot.
TEST(PageWorkBounds, APageWhoseTextIsPastABoundDrawsAndSaysItCannotBeSelected)
{
    qn::setSharedScreenScale(1.0f);
    const QString path = writeHeavyPdf(t::freshFolder("text-bounds"), QN_FX_TINY_TEXT, 200000);
    const std::shared_ptr<DocumentSession> session = openSession(path);
    ASSERT_TRUE(session);
    // What the page's display list holds, recorded under the defaults.
    const std::shared_ptr<DocumentSession::Page> page = session->page(0);
    size_t listBytes = 0;
    session->queue().sync([&] {
        fz_context *ctx = qn::sharedEngineContext();
        const size_t before = qn_engine_memory_in_use(ctx);
        ASSERT_TRUE(page->record());
        listBytes = qn_engine_memory_in_use(ctx) - before;
    });
    // Its text alone, in a session of its own with no list held.
    size_t textBytes = 0;
    {
        const std::shared_ptr<DocumentSession> other = openSession(path);
        ASSERT_TRUE(other);
        const size_t base = resetEnginePeak(*other);
        other->queue().sync([&] { ASSERT_TRUE(other->page(0)->words()); });
        textBytes = enginePeak(*other) - base;
    }
    ASSERT_LT(textBytes + MiB, listBytes + 2 * MiB);
    const WorkBounds set(0, listBytes + 2 * MiB);

    auto host = std::make_unique<QWidget>();
    host->resize(400, 500);
    auto *view = new qn::MuPageView(QRectF(0, 0, 300, 400), session, 0, nullptr, host.get());
    view->loadPageWithSize(QSizeF(300, 400));
    ASSERT_TRUE(t::waitUntil([&] { return !view->textRefusalNotice().isEmpty(); }));
    EXPECT_EQ(view->textRefusalNotice(),
              QStringLiteral("页面文字超过上限（内存 %1 MB），无法选择。").arg((listBytes + 2 * MiB) >> 20));
    ASSERT_TRUE(t::waitUntil([&] { return !view->pageImage().isNull(); }));
    EXPECT_TRUE(view->refusalNotice().isEmpty());
    EXPECT_EQ(session->pageRefusal(0, kDrawing), Refusal::None);
    EXPECT_EQ(session->pageRefusal(0, kText), Refusal::Memory);
    const QImage shown = view->grab().toImage();
    const auto grey = [](QRgb c) { return qRed(c) == 0xE8 && qGreen(c) == 0xE8 && qBlue(c) == 0xE8; };
    EXPECT_GT(t::shareOfPixels(shown, QRect(0, 380, 300, 20), grey), 0.5) << "the band along the foot";
    EXPECT_LT(t::shareOfPixels(shown, QRect(0, 0, 300, 300), grey), 0.01);
    host.reset();
    t::settleEngineQueue();
    qn::setSharedScreenScale(4.0f);
}

// A search passes over a page past a bound and says so; it still finds
// what the other pages hold.
TEST(PageWorkBounds, ASearchNamesThePagesItSkipped)
{
    const QString path = writeHeavyPdf(t::freshFolder("search-bounds"), QN_FX_TINY_TEXT, 200000);
    const struct {
        const char *text;
        qn::TextSearch::Result::Kind kind;
        int page;
    } cases[] = {
        {"needle", qn::TextSearch::Result::Found, 1},
        {"absent", qn::TextSearch::Result::NotFound, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::shared_ptr<DocumentSession> session = openSession(path);
        ASSERT_TRUE(session);
        const WorkBounds set(0, 8 * MiB);
        QObject owner;
        std::optional<qn::TextSearch::Result> got;
        qn::TextSearch search(session, 2, 0, 1, c.text, &owner, [&](const qn::TextSearch::Result &r) { got = r; });
        ASSERT_TRUE(t::waitUntil([&] { return got.has_value(); }));
        EXPECT_EQ(got->kind, c.kind);
        EXPECT_EQ(got->page, c.page);
        EXPECT_EQ(got->skipped, std::vector<int>{0});
    }
    t::settleEngineQueue();
}

// A page the engine cannot draw at a printed sheet's size within its
// memory is skipped by printing, and by the next print at once, while the
// page on screen, far smaller, still draws; a page view of it shows the
// page, not the panel.
TEST(PageWorkBounds, APageRefusedAtThePrintedSizeStillDrawsOnScreen)
{
    qn::setSharedScreenScale(1.0f);
    const QString path = writeDrawnPdf(t::freshFolder("print-size-bound") + "/big.pdf",
                                       {{600, 800, kStroke, 20}, {600, 800, kNeedle, 1}});
    const std::shared_ptr<DocumentSession> session = openSession(path);
    ASSERT_TRUE(session);
    // The printed image: 2400 x 3200 pixels, 23 MB; the screen's 1.4 MB.
    const WorkBounds set(0, 12 * MiB);
    const Work &printing = kWorks[3];
    EXPECT_FALSE(runWork(printing, *session, 0));
    EXPECT_EQ(session->pageRefusal(0, kDrawing), Refusal::Memory);
    const size_t base = resetEnginePeak(*session);
    EXPECT_FALSE(runWork(printing, *session, 0)) << "refused again at once";
    EXPECT_LE(enginePeak(*session), base + MiB);
    EXPECT_EQ(session->pageRefusal(0, kDrawing), Refusal::Memory);

    QImage screen;
    session->queue().sync([&] { screen = session->page(0)->render(QSizeF(600, 800), QRectF(0, 0, 600, 800)); });
    EXPECT_EQ(screen.size(), QSize(600, 800));
    auto host = std::make_unique<QWidget>();
    host->resize(700, 900);
    auto *view = new qn::MuPageView(QRectF(0, 0, 600, 800), session, 0, nullptr, host.get());
    view->loadPageWithSize(QSizeF(600, 800));
    ASSERT_TRUE(t::waitUntil([&] { return !view->pageImage().isNull() || !view->refusalNotice().isEmpty(); }));
    EXPECT_EQ(view->refusalNotice(), QString());
    EXPECT_FALSE(view->pageImage().isNull());
    host.reset();
    t::settleEngineQueue();
    qn::setSharedScreenScale(4.0f);
}

// A print cancelled while the engine draws its page stops that draw at
// its next step (the turn's run is aborted, not finished), holds nothing
// against the page, and writes no file.
TEST(PageWorkBounds, ACancelledPrintStopsItsPageOnTheEngine)
{
    const QString dir = t::freshFolder("print-cancel");
    // Strokes as wide as the page, drawn at the printed size: long to draw,
    // nothing to allocate.
    const QString path = writeDrawnPdf(dir + "/wide.pdf", {{600, 800, QN_FX_WIDE_STROKE, 400}});
    const std::shared_ptr<DocumentSession> session = openSession(path);
    ASSERT_TRUE(session);
    session->queue().sync([&] { ASSERT_TRUE(session->page(0)->record()); });
    auto printer = t::pdfPrinter(dir + "/printed.pdf");
    qn::MuPrintView view(session);
    const int pixmaps = qn::livePageEngineObjects().pixmaps;
    const int cancelled = DocumentSession::cancelledTurns();
    std::optional<bool> printed;
    ASSERT_TRUE(view.printPages(printer, {}, [&](bool whole) { printed = whole; }));
    // The engine is drawing the page once its image exists.
    ASSERT_TRUE(t::waitUntil([&] { return qn::livePageEngineObjects().pixmaps > pixmaps; }));
    view.cancel();
    ASSERT_TRUE(t::waitUntil([&] { return printed.has_value(); }));
    EXPECT_FALSE(*printed);
    t::settleEngineQueue();
    EXPECT_EQ(DocumentSession::cancelledTurns(), cancelled + 1) << "the draw was aborted, not run to its end";
    EXPECT_EQ(session->pageRefusal(0, kDrawing), Refusal::None);
    EXPECT_EQ(qn::livePageEngineObjects().pixmaps, pixmaps);
    EXPECT_FALSE(QFileInfo::exists(dir + "/printed.pdf"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"wide.pdf"}) << "nothing left aside";
}

// Printing prints every other page and names the pages it skipped.
TEST(PageWorkBounds, PrintingNamesThePagesItSkipped)
{
    const QString dir = t::freshFolder("print-bounds");
    const QString path = writeHeavyPdf(dir, kStroke, 200000);
    const std::shared_ptr<DocumentSession> session = openSession(path);
    ASSERT_TRUE(session);
    const WorkBounds set(0, 8 * MiB);
    auto printer = t::pdfPrinter(dir + "/printed.pdf");
    qn::MuPrintView view(session);
    std::optional<bool> whole;
    ASSERT_TRUE(view.printPages(printer, {}, [&](bool w) { whole = w; }));
    ASSERT_TRUE(t::waitUntil([&] { return whole.has_value(); }));
    EXPECT_TRUE(*whole);
    EXPECT_EQ(view.skippedPages(), std::vector<int>{0});
    const std::shared_ptr<DocumentSession> printed = openSession(dir + "/printed.pdf");
    ASSERT_TRUE(printed);
    int pages = 0;
    printed->queue().sync([&] { pages = printed->pageCount(); });
    EXPECT_EQ(pages, 2);
    t::settleEngineQueue();
}

TEST(PageWorkBounds, TheSkippedPagesAreNamedFirstFewAndCounted)
{
    const struct {
        std::vector<int> pages;
        QString notice;
    } cases[] = {
        {{}, QString()},
        {{2}, QStringLiteral("第 3 页超过上限，未搜索。")},
        {{0, 4, 9}, QStringLiteral("第 1、5、10 页超过上限，未搜索。")},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         QStringLiteral("第 1、2、3、4、5、6、7、8、9、10 等 12 页超过上限，未搜索。")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qn::skippedPagesNotice(c.pages, QStringLiteral("搜索")), c.notice);
}
