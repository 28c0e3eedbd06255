#include "EngineGlobals.h"

#include "EngineLog.h"
#include "StackOverflow.h"
#include "qn_engine.h"

#include <atomic>
#include <condition_variable>
#include <utility>
#include <vector>
#include <future>
#include <mutex>
#include <system_error>

#include <pthread.h>
#include <unistd.h>

namespace qn {
namespace {

// The first context: never used for work, only cloned, so a clone never
// copies a context another thread is changing.
fz_context *g_template = nullptr;
SerialQueue *g_queue = nullptr;
std::once_flag g_once;
// Ready once the queue's first job has made the context (or failed to).
std::promise<void> g_contextMade;
std::shared_future<void> g_contextReady;
std::atomic<bool> g_queueMade{false};
std::mutex g_cloneLock;
thread_local fz_context *t_context = nullptr;
thread_local bool t_worker = false;
fz_context *g_sharedContext = nullptr; // the shared queue's

// Workers alive (their threads not yet ended), and the worker queues not
// yet let go, for drainEngineWork.
std::mutex g_workersLock;
std::condition_variable g_workersEnded;
int g_liveWorkers = 0;
std::vector<std::weak_ptr<SerialQueue>> g_workers;
std::shared_future<void> g_workerGate; // tests only; under g_workersLock

// The engine recurses as deep as a document nests (HTML and EPUB layout,
// PDF object graphs): far more stack than an ordinary thread's 8 MiB
// (qn_engine.h). Reserved address space, touched only as used.
constexpr std::size_t kEngineStackSize = QN_ENGINE_WORKER_STACK;
std::atomic<std::size_t> g_workerStackForTesting{0};
// Set in a document's worker process: every engine thread's overflow ends
// the process as one (StackOverflow.h), told as nested too deep. The
// threads keep the engine's large stack: what opens in it is not refused
// for its depth, and what passes it ends only its worker.
std::atomic<bool> g_guardStacks{false};

std::size_t engineStackSize()
{
    if (const std::size_t forTesting = g_workerStackForTesting.load())
        return forTesting;
    return kEngineStackSize;
}

void guardIfAsked()
{
    if (g_guardStacks.load())
        guardThisThreadStack();
}

void trampoline(fz_context *ctx, void *arg)
{
    (*static_cast<const std::function<void(fz_context *)> *>(arg))(ctx);
}

// The calling thread's own context, cloned from the first.
fz_context *cloneForThisThread()
{
    if (!g_template)
        return nullptr;
    const std::lock_guard<std::mutex> lock(g_cloneLock);
    return qn_clone_engine_context(g_template);
}

} // namespace

void makeEngineOnce()
{
    std::call_once(g_once, [] {
        g_queue = new SerialQueue("com.artifex.mupdf.queue", engineStackSize());
        g_contextReady = g_contextMade.get_future().share();
        // The queue's first job makes the context: its caches and colour
        // profiles load on the engine's thread while the caller goes on,
        // and every later job runs after it.
        g_queue->async([] {
            guardIfAsked();
            g_template = qn_new_engine_context();
            if (g_template) {
                routeEngineMessages(g_template);
                quillnest_register_document_handlers(g_template);
                t_context = cloneForThisThread();
                t_worker = true;
                g_sharedContext = t_context;
                if (!g_sharedContext) {
                    qn_drop_engine_context(g_template);
                    g_template = nullptr;
                }
            }
            g_contextMade.set_value();
        });
        g_queueMade = true;
    });
}

bool engineMade()
{
    if (!g_queueMade)
        return false;
    g_contextReady.wait();
    return g_template != nullptr;
}

fz_context *sharedEngineContext()
{
    if (t_worker)
        return t_context; // null when its clone failed: no other thread's
    makeEngineOnce();
    g_contextReady.wait();
    return g_sharedContext;
}

SerialQueue &sharedEngineQueue()
{
    makeEngineOnce();
    return *g_queue;
}

std::shared_ptr<SerialQueue> newEngineWorker()
{
    makeEngineOnce();
    std::shared_future<void> gate;
    {
        const std::lock_guard<std::mutex> lock(g_workersLock);
        ++g_liveWorkers;
        gate = g_workerGate;
    }
    auto atStart = [gate] {
        if (gate.valid())
            gate.wait();
        g_contextReady.wait();
        guardIfAsked();
        t_context = cloneForThisThread();
        t_worker = true;
    };
    auto atExit = [] {
        if (t_context)
            qn_drop_engine_context(std::exchange(t_context, nullptr));
        releaseThisThreadGuard();
        const std::lock_guard<std::mutex> lock(g_workersLock);
        --g_liveWorkers;
        g_workersEnded.notify_all();
    };
    std::shared_ptr<SerialQueue> worker;
    try {
        worker = std::make_shared<SerialQueue>("document-engine", engineStackSize(), atStart, atExit);
    } catch (const std::system_error &e) {
        // No thread to be had (no address space left for its stack, or the
        // system's limit on threads): the document is not opened, rather
        // than put on a queue where another document's long turn holds it.
        int alive = 0;
        {
            const std::lock_guard<std::mutex> lock(g_workersLock);
            alive = --g_liveWorkers;
        }
        qCWarning(engineLog, "no engine worker for a document, %d running: %s", alive, e.what());
        return nullptr;
    }
    const std::lock_guard<std::mutex> lock(g_workersLock);
    std::erase_if(g_workers, [](const std::weak_ptr<SerialQueue> &w) { return w.expired(); });
    g_workers.push_back(worker);
    return worker;
}

std::size_t engineWorkerStackSize()
{
    return engineStackSize();
}

void exitOnEngineStackOverflow()
{
    if (exitOnStackOverflow() && !g_guardStacks.exchange(true))
        guardThisThreadStack();
}

void setEngineWorkerStackForTesting(std::size_t bytes)
{
    g_workerStackForTesting = bytes;
}

std::size_t engineWorkerStackForTesting()
{
    return g_workerStackForTesting.load();
}

void setEngineWorkerGateForTesting(std::shared_future<void> gate)
{
    const std::lock_guard<std::mutex> lock(g_workersLock);
    g_workerGate = std::move(gate);
}

bool onEngineWorker()
{
    return t_worker;
}

int liveEngineWorkers()
{
    const std::lock_guard<std::mutex> lock(g_workersLock);
    return g_liveWorkers;
}

void drainEngineWork()
{
    // A worker's last task may let go of another's document or images,
    // which queues more: until a round finds nothing moved.
    for (int round = 0; round < 16; ++round) {
        std::vector<std::shared_ptr<SerialQueue>> queues;
        int alive = 0;
        {
            const std::lock_guard<std::mutex> lock(g_workersLock);
            for (const auto &w : g_workers)
                if (auto q = w.lock())
                    queues.push_back(std::move(q));
            alive = g_liveWorkers;
        }
        for (const auto &q : queues)
            q->sync([] {}, SerialQueue::Lane::Background);
        const int held = int(queues.size());
        queues.clear(); // a queue let go here ends by itself
        {
            std::unique_lock<std::mutex> lock(g_workersLock);
            int stillHeld = 0;
            for (const auto &w : g_workers)
                stillHeld += w.expired() ? 0 : 1;
            g_workersEnded.wait(lock, [&] { return g_liveWorkers <= stillHeld; });
            if (round > 0 && g_liveWorkers == alive && stillHeld == held) {
                lock.unlock();
                sharedEngineQueue().sync([] {}, SerialQueue::Lane::Background);
                return;
            }
        }
        sharedEngineQueue().sync([] {}, SerialQueue::Lane::Background);
    }
}

EngineResult engineTry(fz_context *ctx, const std::function<void(fz_context *)> &fn)
{
    EngineResult result;
    if (!ctx) {
        result.ok = false;
        result.code = -1;
        result.error = QStringLiteral("no engine context");
        return result;
    }
    char message[512];
    const int code = qn_engine_run(ctx, trampoline, const_cast<std::function<void(fz_context *)> *>(&fn),
                                   message, sizeof message);
    if (code != 0) {
        result.ok = false;
        result.code = code;
        result.error = QString::fromUtf8(message);
    }
    return result;
}

} // namespace qn
