// One document's long engine work never holds another document's pages:
// while one tab's book lays out, or its page draws, is searched or printed,
// another tab's page shows. And what a book may cost its worker to open is
// bounded.
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MuPageView.h"
#include "MuPrintView.h"
#include "TestEnv.h"
#include "TextSearch.h"
#include "fixture_documents.h"
#include "pdf_fixture.h"
#include "support_pageview.h"
#include "support_viewer.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using qn::DocumentSession;
namespace t = qn::test;

namespace {

constexpr const char *kLine = "BT /F1 20 Tf 40 300 Td (a light page) Tj ET\n";

using qn::test::writeDrawnPdf;

using qn::test::openSession;

// The documents whose work is long, and what starts and stops it.
struct Slow {
    QString deepBook;  // a chapter nested 12,000 deep, listed four times
    QString drawn;     // page 0 of many wide strokes
    QString searched;  // a light page 0, then a page of many one-point texts
    QString printed;   // page 0 of fewer wide strokes: printing cannot be stopped
};

// A long piece of one document's engine work under way. `finished` is set
// on the main thread once its result has come back; stop() ends what can
// be ended.
struct Running {
    std::shared_ptr<bool> finished = std::make_shared<bool>(false);
    std::function<void()> stop = [] {};
};

struct LongWork {
    const char *name;
    // Starts the work; returns once it is running on the engine, as far as
    // the test can see.
    std::function<Running(const Slow &, QWidget *host)> start;
};

const LongWork kLongWorks[] = {
    {"an opening that lays out a deep book",
     [](const Slow &slow, QWidget *) {
         Running run;
         auto *owner = new QObject;
         DocumentSession::openAsync(slow.deepBook, {.measure = true, .outline = true}, owner,
                                    [finished = run.finished](const auto &) { *finished = true; });
         // Closing the tab stops the turn.
         run.stop = [owner] { delete owner; };
         return run;
     }},
    {"a page that draws",
     [](const Slow &slow, QWidget *host) {
         Running run;
         const std::shared_ptr<DocumentSession> session = openSession(slow.drawn);
         auto *view = new qn::MuPageView(QRectF(0, 0, 300, 400), session, 0, nullptr, host);
         view->loadPageWithSize(QSizeF(300, 400));
         const QPointer<qn::MuPageView> watched(view);
         const auto finished = run.finished;
         // The page's image, or its refusal, is the draw's end.
         auto *poll = new QTimer(host);
         QObject::connect(poll, &QTimer::timeout, [watched, finished] {
             if (watched && (!watched->pageImage().isNull() || !watched->refusalNotice().isEmpty()))
                 *finished = true;
         });
         poll->start(5);
         run.stop = [watched, poll] {
             delete poll;
             delete watched.data(); // cancels its render
         };
         return run;
     }},
    {"a search over a slow page",
     [](const Slow &slow, QWidget *) {
         Running run;
         const std::shared_ptr<DocumentSession> session = openSession(slow.searched);
         auto search = std::make_shared<std::unique_ptr<qn::TextSearch>>();
         *search = std::make_unique<qn::TextSearch>(session, 2, 0, 1, "absent", nullptr,
                                                    [finished = run.finished](const auto &) { *finished = true; });
         // Past the light page the worker takes the slow one: the lane has
         // nothing else.
         EXPECT_TRUE(t::waitUntil([&] { return (*search)->pagesSearched() >= 1; }, 60000));
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         run.stop = [search] { search->reset(); };
         return run;
     }},
    {"printing a slow page",
     [](const Slow &slow, QWidget *) {
         Running run;
         const std::shared_ptr<DocumentSession> session = openSession(slow.printed);
         auto view = std::make_shared<qn::MuPrintView>(session);
         auto first = std::make_shared<bool>(false);
         view->imageBack(1, std::make_shared<std::atomic<bool>>(false),
                         [first](const QImage &, DocumentSession::PageRefusal) { *first = true; });
         view->imageBack(0, std::make_shared<std::atomic<bool>>(false),
                         [finished = run.finished, view](const QImage &, DocumentSession::PageRefusal) { *finished = true; });
         EXPECT_TRUE(t::waitUntil([&] { return *first; }, 60000));
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         return run;
     }},
};

} // namespace

// While one document's long work runs on the engine, another document's
// page is drawn and shown: its image arrives before the long work's result.
// With one worker for every document the page waited behind the work.
TEST(EngineWorkers, AnotherDocumentsPageShowsWhileOneDocumentWorks)
{
    const QString dir = t::freshFolder("engine-workers");
    Slow slow;
    slow.deepBook = t::writeNestedEpub(dir + "/deep.epub", 12000, 4);
    slow.drawn = writeDrawnPdf(dir + "/drawn.pdf", {{300, 400, QN_FX_WIDE_STROKE, 2000}});
    slow.searched = writeDrawnPdf(dir + "/searched.pdf", {{300, 400, kLine, 1}, {300, 400, QN_FX_TINY_TEXT, 400000}});
    slow.printed = writeDrawnPdf(dir + "/printed.pdf", {{300, 400, QN_FX_WIDE_STROKE, 300}, {300, 400, kLine, 1}});
    const QString other = writeDrawnPdf(dir + "/other.pdf", {{300, 400, kLine, 1}});

    for (const LongWork &work : kLongWorks) {
        SCOPED_TRACE(work.name);
        auto host = std::make_unique<QWidget>();
        host->resize(800, 900);
        const std::shared_ptr<DocumentSession> tab = openSession(other);
        ASSERT_TRUE(tab);
        Running running = work.start(slow, host.get());
        ASSERT_FALSE(*running.finished) << "the work must outlast the other page's drawing";

        auto *page = new qn::MuPageView(QRectF(400, 0, 300, 400), tab, 0, nullptr, host.get());
        page->loadPageWithSize(QSizeF(300, 400));
        ASSERT_TRUE(t::waitUntil([&] { return !page->pageImage().isNull() || *running.finished; }, 120000));
        EXPECT_FALSE(page->pageImage().isNull());
        EXPECT_FALSE(*running.finished) << "the other page waited for the long work to end";

        running.stop();
        host.reset();
        t::settleEngineQueue();
    }
}

// Opening a book may cost its worker only so much of its time, however
// much the layout gets done; past it the book is refused and says why. A
// book within the bound opens.
TEST(EngineWorkers, ABookThatCostsMoreThanItsBoundToOpenIsRefusedWithItsReason)
{
    const QString dir = t::freshFolder("opening-cost");
    const QString deep = t::writeNestedEpub(dir + "/deep.epub", 12000, 4);
    const QString plain = t::writeEpub(dir + "/plain.epub", 20);
    const struct {
        const char *name;
        QString path;
        qn::OpenFailure failure;
        QString notice;
    } cases[] = {
        {"a deep book, laid out again and again", deep, qn::OpenFailure::OverLimit,
         QStringLiteral("文档排版超过上限（0.5 秒），无法打开。")},
        {"twenty short chapters", plain, qn::OpenFailure::None, QString()},
    };
    DocumentSession::setOpenTurnCostForTesting(500);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = DocumentSession::open(c.path, {.measure = true, .outline = true});
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->failure(), c.failure);
        EXPECT_EQ(opened->notice(), c.notice);
        EXPECT_EQ(opened->session != nullptr, c.failure == qn::OpenFailure::None);
    }
    DocumentSession::setOpenTurnCostForTesting(0);
    t::settleEngineQueue();
}
