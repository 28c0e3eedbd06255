#include "EngineGlobals.h"

#include "EngineLog.h"
#include "qn_engine.h"

#include <atomic>
#include <future>
#include <mutex>

namespace qn {
namespace {

fz_context *g_context = nullptr;
SerialQueue *g_queue = nullptr;
std::once_flag g_once;
// Ready once the queue's first job has made the context (or failed to).
std::promise<void> g_contextMade;
std::shared_future<void> g_contextReady;
std::atomic<bool> g_queueMade{false};

// The engine recurses as deep as a document nests (HTML and EPUB layout,
// PDF object graphs); a hostile file of a few kilobytes would overflow an
// ordinary 8 MiB thread stack. Reserved address space, touched only as used.
constexpr std::size_t kEngineStackSize = std::size_t(256) << 20;

void trampoline(fz_context *ctx, void *arg)
{
    (*static_cast<const std::function<void(fz_context *)> *>(arg))(ctx);
}

} // namespace

void makeEngineOnce()
{
    std::call_once(g_once, [] {
        g_queue = new SerialQueue("com.artifex.mupdf.queue", kEngineStackSize);
        g_contextReady = g_contextMade.get_future().share();
        // The queue's first job makes the context: its caches and colour
        // profiles load on the engine's thread while the caller goes on,
        // and every later job runs after it.
        g_queue->async([] {
            g_context = qn_new_engine_context();
            if (g_context) {
                routeEngineMessages(g_context);
                quillnest_register_document_handlers(g_context);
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
    return g_context != nullptr;
}

fz_context *sharedEngineContext()
{
    makeEngineOnce();
    g_contextReady.wait();
    return g_context;
}

SerialQueue &sharedEngineQueue()
{
    makeEngineOnce();
    return *g_queue;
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
