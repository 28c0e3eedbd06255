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
#include "qn_engine.h"
#include "pdf_fixture.h"
#include "support_pageview.h"
#include "support_viewer.h"

#include <QDir>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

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
         EXPECT_TRUE(t::waitUntil([&] { return (*search)->pagesSearched() >= 1; }));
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
         EXPECT_TRUE(t::waitUntil([&] { return *first; }));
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

namespace {

int threadsOfThisProcess()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

size_t engineMemoryHeld()
{
    size_t held = 0;
    qn::sharedEngineQueue().sync([&] { held = qn_engine_memory_all_in_use(qn::sharedEngineContext()); });
    return held;
}

// Keeps the warnings of a category for as long as it lives.
class KeptWarnings {
public:
    explicit KeptWarnings(const char *category)
    {
        s_category = category;
        s_lines.clear();
        before_ = qInstallMessageHandler(&KeptWarnings::keep);
    }
    ~KeptWarnings() { qInstallMessageHandler(before_); }
    QStringList lines() const
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        return s_lines;
    }

private:
    static void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type != QtWarningMsg || !context.category || s_category != context.category)
            return;
        const std::lock_guard<std::mutex> lock(s_mutex);
        s_lines << message;
    }
    inline static std::mutex s_mutex;
    inline static QStringList s_lines;
    inline static std::string s_category;
    QtMessageHandler before_ = nullptr;
};

// The process's limit on its address space, for a scope.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_AS, &before_);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &before_); }
    bool set() const { return set_; }

private:
    rlimit before_{};
    bool set_ = false;
};

// The process's address space now, from /proc/self/status.
rlim_t addressSpaceNow()
{
    const QByteArray status = t::readFile(QStringLiteral("/proc/self/status"));
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith("VmSize:"))
            return rlim_t(line.mid(7).trimmed().split(' ').value(0).toULongLong()) << 10;
    return 0;
}

} // namespace

// Two hundred documents open at once, each on a worker of its own, within
// the address space their workers' stacks need (and the heaps their
// threads may take), then closed: the threads and the engine's memory are
// where they were.
TEST(EngineWorkers, TwoHundredDocumentsOpenAndCloseLeavingThreadsAndMemoryWhereTheyWere)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
#endif
    const QString path = writeDrawnPdf(t::freshFolder("two-hundred") + "/page.pdf", {{300, 400, kLine, 1}});
    // Once first, for what the engine makes once and keeps (its caches,
    // the shared queue).
    {
        const std::shared_ptr<DocumentSession> first = openSession(path);
        ASSERT_TRUE(first);
        first->queue().sync([&] { first->page(0)->render(QSizeF(300, 400), QRectF(0, 0, 300, 400)); });
    }
    t::settleEngineQueue();
    const int threadsBefore = threadsOfThisProcess();
    const int workersBefore = qn::liveEngineWorkers();
    const size_t heldBefore = engineMemoryHeld();

    std::vector<std::shared_ptr<DocumentSession>> open;
    const AddressSpaceLimit limit(addressSpaceNow() + 200 * qn::engineWorkerStackSize() + (rlim_t(8) << 30));
    ASSERT_TRUE(limit.set());
    for (int i = 0; i < 200; ++i) {
        open.push_back(openSession(path));
        ASSERT_TRUE(open.back()) << i;
        const auto &session = open.back();
        bool drawn = false;
        session->queue().sync(
            [&] { drawn = !session->page(0)->render(QSizeF(300, 400), QRectF(0, 0, 300, 400)).isNull(); });
        ASSERT_TRUE(drawn) << i;
        ASSERT_NE(&session->queue(), &qn::sharedEngineQueue()) << i;
    }
    EXPECT_EQ(qn::liveEngineWorkers(), workersBefore + 200);
    EXPECT_GE(threadsOfThisProcess(), threadsBefore + 200);

    open.clear();
    t::settleEngineQueue();
    EXPECT_EQ(qn::liveEngineWorkers(), workersBefore);
    EXPECT_TRUE(t::waitUntil([&] { return threadsOfThisProcess() <= threadsBefore; }))
        << threadsOfThisProcess() << " threads, " << threadsBefore << " before";
    EXPECT_LE(engineMemoryHeld(), heldBefore);
}

// With too little address space left for another worker's stack, a
// document is refused with a notice that says so, and the log says why;
// every document that opens has a worker of its own, never one shared
// with another document.
TEST(EngineWorkers, ADocumentNoWorkerCanBeMadeForIsRefusedAndLogged)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
#endif
    const QString path = writeDrawnPdf(t::freshFolder("no-worker") + "/page.pdf", {{300, 400, kLine, 1}});
    t::settleEngineQueue();
    std::vector<std::shared_ptr<DocumentSession::Opening>> openings;
    QStringList logged;
    {
        const KeptWarnings warnings("quillnest.engine");
        // Room for a few stacks more than now, and for what the openings
        // allocate.
        const AddressSpaceLimit limit(addressSpaceNow() + 4 * qn::engineWorkerStackSize() + (512 << 20));
        ASSERT_TRUE(limit.set());
        for (int i = 0; i < 30; ++i)
            openings.push_back(DocumentSession::open(path, {}));
        logged = warnings.lines();
    }
    int refused = 0;
    std::set<const qn::SerialQueue *> queues;
    for (size_t i = 0; i < openings.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(openings[i]);
        if (openings[i]->session) {
            const qn::SerialQueue *queue = &openings[i]->session->queue();
            EXPECT_NE(queue, &qn::sharedEngineQueue());
            EXPECT_TRUE(queues.insert(queue).second) << "a worker shared with another document";
            continue;
        }
        ++refused;
        EXPECT_EQ(openings[i]->failure(), qn::OpenFailure::OverLimit);
        EXPECT_EQ(openings[i]->notice(), QStringLiteral("系统资源不足（打开的文档过多），无法打开。"));
    }
    EXPECT_GE(queues.size(), size_t(4));
    EXPECT_GE(refused, 1);
    EXPECT_EQ(logged.filter(QStringLiteral("no engine worker for a document")).size(), refused) << logged.join('\n').toStdString();
    openings.clear();
    t::settleEngineQueue();
}
