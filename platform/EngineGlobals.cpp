#include "EngineGlobals.h"

#include "EngineLog.h"
#include "qn_engine.h"

#include <mutex>

namespace qn {
namespace {

fz_context *g_context = nullptr;
SerialQueue *g_queue = nullptr;
std::once_flag g_once;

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
        g_context = qn_new_engine_context();
        if (g_context) {
            routeEngineMessages(g_context);
            quillnest_register_document_handlers(g_context);
        }
    });
}

bool engineMade()
{
    return g_context != nullptr;
}

fz_context *sharedEngineContext()
{
    makeEngineOnce();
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
