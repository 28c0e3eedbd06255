// A document's work ends when it is told to whatever it is doing, also in
// our own checks' loops: a stop (its tab closed, its view gone, its time
// bound) ends the work, its worker thread goes, and the next document
// draws. One row for each such loop a few bytes of file drive for hours.
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "EngineLog.h"
#include "TestEnv.h"
#include "pdf_fixture.h"
#include "support_pageview.h"
#include "support_viewer.h"
#include "writer_archives.h"
#include "writer_padded_pdf.h"

#include <QObject>
#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

using qn::DocumentSession;
using qn::fx::Padding;
namespace t = qn::test;

namespace {

// A hundred GiB of spaces, a file of a quarter MB: the engine lexes it for
// most of an hour.
constexpr uint64_t kEndless = uint64_t(100) << 30;
constexpr int kHangGuardMs = 180000;

std::chrono::milliseconds processTime()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::milliseconds(int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

// Waits until the process has used a second and a half of processor more
// than at `since`: the only work running is the document's, which then is
// deep in its loop (what comes before it takes milliseconds).
bool workUnderWay(std::chrono::milliseconds since)
{
    return t::waitUntil([&] { return processTime() - since > std::chrono::milliseconds(1500); }, kHangGuardMs);
}

enum class Stage { Opening, Page };
enum class Stop { Closed, Bound };

struct Row {
    const char *loop;
    const char *name;
    QByteArray (*file)();
    Stage stage;
};

// Sixty nested blocks around a hundred thousand elements no style shows,
// each matched against a selector that backtracks over every ancestor:
// just within the bound on one element (hundredths of a second), hours
// over all of them, and no box built for any.
QByteArray matchedElementsBook()
{
    using qn::fx::repeated;
    return qn::fx::epub(qn::fx::xhtml("<style>p{display:none} q div div div div p{color:red}</style>",
                                      repeated("<div>", 60) + repeated("<p/>", 100000) + repeated("</div>", 60)));
}

// The engine's own loops that allocate nothing (lexing padding) run through
// a worker process, which is ended when it does not stop
// (test_document_workers.cpp).
const Row kRows[] = {
    {"our nesting check reading a padded calculator function", "padded.pdf",
     [] { return qn::fx::paddedPdf(Padding::Calculator, kEndless); }, Stage::Page},
    {"matching the style of each element a chapter's boxes are built from", "matched.epub", matchedElementsBook,
     Stage::Opening},
};

// What came of one stopped opening.
struct Opened {
    bool done = false;
    std::shared_ptr<DocumentSession::Opening> result;
};

// Opens the file on a worker of its own and stops it: by deleting the
// opening's owner (its tab) once it is deep in its work, or by its bound.
// True once the opening ended (its result, when it was waited for, in out).
bool stopOpening(const QString &path, Stop stop, Opened &out)
{
    auto *owner = new QObject;
    const auto done = std::make_shared<Opened>();
    const auto since = processTime();
    DocumentSession::openAsync(path, {.measure = true, .outline = true}, owner,
                               [done](const auto &result) {
                                   done->done = true;
                                   done->result = result;
                               });
    if (stop == Stop::Closed) {
        EXPECT_TRUE(workUnderWay(since));
        delete owner;
        return true; // its end is its worker's going
    }
    const bool ended = t::waitUntil([&] { return done->done; }, kHangGuardMs);
    delete owner;
    out = *done;
    return ended;
}

// Draws page 0 on the session's worker and stops it: by its cancel flag
// (its view went) once it is deep in its work, or by its bound. True once
// the draw ended.
bool stopDrawing(const std::shared_ptr<DocumentSession> &session, Stop stop)
{
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    const auto since = processTime();
    session->queue().async([session, cancel, ended] {
        session->page(0)->render(QSizeF(200, 200), QRectF(0, 0, 200, 200), 0, cancel.get());
        *ended = true;
    });
    if (stop == Stop::Closed) {
        EXPECT_TRUE(workUnderWay(since));
        *cancel = true;
    }
    return t::waitUntil([&] { return ended->load(); }, kHangGuardMs);
}

} // namespace

TEST(WorkStops, AStopEndsEveryLoopItsThreadGoesAndTheNextDocumentDraws)
{
    const QString dir = t::freshFolder("work-stops");
    const QString next = t::writeDrawnPdf(dir + "/next.pdf", {{300, 400, "0 0 1 rg 0 0 300 400 re f\n", 1}});
    for (const Row &row : kRows) {
        const QString path = dir + "/" + row.name;
        ASSERT_TRUE(t::writeFile(path, row.file()));
        for (const Stop stop : {Stop::Closed, Stop::Bound}) {
            SCOPED_TRACE(std::string(row.loop) + (stop == Stop::Closed ? ", closed" : ", past its time"));
            t::settleEngineQueue();
            const int workers = qn::liveEngineWorkers();
            // The time bounds, short, only where they are the stop.
            DocumentSession::setOpenTurnCostForTesting(stop == Stop::Bound ? 300 : 0);
            DocumentSession::setWorkTurnLimitForTesting(stop == Stop::Bound ? 300 : 0);
            if (row.stage == Stage::Opening) {
                Opened opened;
                if (!stopOpening(path, stop, opened)) {
                    ADD_FAILURE() << "the opening did not end";
                    continue;
                }
                if (stop == Stop::Bound) {
                    ASSERT_TRUE(opened.result);
                    EXPECT_EQ(opened.result->failure(), qn::OpenFailure::OverLimit);
                    EXPECT_EQ(opened.result->notice(), QStringLiteral("文档排版超过上限（0.3 秒），无法打开。"));
                }
            } else {
                std::shared_ptr<DocumentSession> session = t::openSession(path);
                ASSERT_TRUE(session);
                if (!stopDrawing(session, stop)) {
                    ADD_FAILURE() << "the draw did not end";
                    continue;
                }
                EXPECT_EQ(session->pageRefusal(0), stop == Stop::Bound ? DocumentSession::PageRefusal::Time
                                                                       : DocumentSession::PageRefusal::None);
                session.reset();
            }
            EXPECT_TRUE(t::waitUntil([&] { return qn::liveEngineWorkers() <= workers; }, kHangGuardMs))
                << "the document's worker is gone";
        }
        // The reader goes on: the next document opens and draws.
        const std::shared_ptr<DocumentSession> other = t::openSession(next);
        ASSERT_TRUE(other);
        QImage drawn;
        other->queue().sync([&] { drawn = other->page(0)->render(QSizeF(300, 400), QRectF(0, 0, 300, 400)); });
        EXPECT_FALSE(drawn.isNull());
    }
    DocumentSession::setOpenTurnCostForTesting(0);
    DocumentSession::setWorkTurnLimitForTesting(0);
    t::settleEngineQueue();
}

// A stitching function that refers to one calculator function thousands of
// times costs our nesting check one reading of the calculator, not one for
// each reference: the page draws within its bound.
TEST(WorkStops, AFunctionSharedByThousandsOfReferencesIsMeasuredOnce)
{
    const QString path = t::freshFolder("shared-function") + "/shared.pdf";
    ASSERT_TRUE(t::writeFile(path, qn::fx::sharedFunctionPdf(9000, 8 << 20)));
    const std::shared_ptr<DocumentSession> session = t::openSession(path);
    ASSERT_TRUE(session);
    QImage drawn;
    session->queue().sync([&] { drawn = session->page(0)->render(QSizeF(40, 40), QRectF(0, 0, 40, 40)); });
    EXPECT_FALSE(drawn.isNull());
    EXPECT_EQ(session->pageRefusal(0), DocumentSession::PageRefusal::None);
    t::settleEngineQueue();
}

// A page's time bound counts its worker's own processor time: on a machine
// so busy that the worker gets an eighth of its processor (seven threads
// that spin on the same one), a page that takes a third of its bound
// draws, though it takes the wall clock more than twice the bound.
TEST(WorkStops, APageOnABusyMachineIsNotRefusedForTime)
{
    const QString path =
        t::writeDrawnPdf(t::freshFolder("busy-machine") + "/strokes.pdf", {{300, 400, QN_FX_WIDE_STROKE, 30}});
    const std::shared_ptr<DocumentSession> session = t::openSession(path);
    ASSERT_TRUE(session);
    const QSizeF box(900, 1200);
    const QRectF whole(0, 0, 900, 1200);
    const auto threadTime = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::milliseconds(int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    };
    // Recorded, then drawn once to learn what a draw costs the worker.
    std::chrono::milliseconds cost{0};
    int processor = 0;
    session->queue().sync([&] {
        ASSERT_FALSE(session->page(0)->render(box, whole).isNull());
        const auto before = threadTime();
        ASSERT_FALSE(session->page(0)->render(box, whole).isNull());
        cost = threadTime() - before;
        processor = sched_getcpu();
    });
    ASSERT_GE(processor, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    std::atomic<bool> spin{true};
    std::vector<std::thread> busy;
    for (int i = 0; i < 7; ++i)
        busy.emplace_back([&] {
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            while (spin.load(std::memory_order_relaxed))
                ;
        });
    DocumentSession::setWorkTurnLimitForTesting(int(std::max<int64_t>(3 * cost.count(), 30)));
    QImage drawn;
    session->queue().sync([&] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        drawn = session->page(0)->render(box, whole);
    });
    spin = false;
    for (std::thread &thread : busy)
        thread.join();
    DocumentSession::setWorkTurnLimitForTesting(0);
    EXPECT_FALSE(drawn.isNull()) << "a draw of " << cost.count() << " ms of processor";
    EXPECT_EQ(session->pageRefusal(0), DocumentSession::PageRefusal::None);
    t::settleEngineQueue();
}

namespace {

QStringList g_engineFailures;

void keepEngineFailures(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "quillnest.engine" && message.contains("failed"))
        g_engineFailures.append(message);
    (void)type;
}

} // namespace

// Work stopped on purpose (a page's render its view no longer needs) unwinds
// through failed allocations: none of them is logged as a failure.
TEST(WorkStops, WorkStoppedOnPurposeLogsNoFailure)
{
    const QString path =
        t::writeDrawnPdf(t::freshFolder("stopped-quietly") + "/texts.pdf", {{300, 400, QN_FX_TINY_TEXT, 400000}});
    const std::shared_ptr<DocumentSession> session = t::openSession(path);
    ASSERT_TRUE(session);
    qn::flushRepeatedEngineMessages(); // every kind is told afresh
    g_engineFailures.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepEngineFailures);
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    const int cancelled = DocumentSession::cancelledTurns();
    const auto since = processTime();
    session->queue().async([session, cancel, ended] {
        session->page(0)->render(QSizeF(300, 400), QRectF(0, 0, 300, 400), 0, cancel.get());
        *ended = true;
    });
    // Well into recording its hundreds of thousands of texts.
    EXPECT_TRUE(t::waitUntil([&] { return processTime() - since > std::chrono::milliseconds(300); }, kHangGuardMs));
    *cancel = true;
    EXPECT_TRUE(t::waitUntil([&] { return ended->load(); }, kHangGuardMs));
    qInstallMessageHandler(previous);
    EXPECT_EQ(session->pageRefusal(0), DocumentSession::PageRefusal::None);
    EXPECT_EQ(DocumentSession::cancelledTurns(), cancelled + 1) << "the render was stopped";
    EXPECT_TRUE(g_engineFailures.isEmpty()) << g_engineFailures.join('\n').toStdString();
    t::settleEngineQueue();
}
