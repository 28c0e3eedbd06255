#pragma once

#include "SerialQueue.h"

#include <QString>
#include <functional>

extern "C" {
struct fz_context;
}

namespace qn {

// The one engine context and its serial queue. Made once per process by
// makeEngineOnce(), which returns at once: the queue's first job makes the
// context, and sharedEngineContext() and engineMade() wait for that job.
// The context is only touched from the engine queue.
fz_context *sharedEngineContext();
SerialQueue &sharedEngineQueue();
void makeEngineOnce();
bool engineMade();

// The result of engine work run at the C boundary.
struct EngineResult {
    bool ok = true;
    int code = 0;
    QString error;
    explicit operator bool() const { return ok; }
};

// Runs fn inside the engine's try. fn must keep no object with a destructor
// alive while it calls the engine: an engine error unwinds with longjmp.
EngineResult engineTry(fz_context *ctx, const std::function<void(fz_context *)> &fn);

} // namespace qn
