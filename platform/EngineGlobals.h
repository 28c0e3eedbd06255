#pragma once

#include "SerialQueue.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>

extern "C" {
struct fz_context;
}

namespace qn {

// The engine's contexts and its workers. The engine allows one context per
// thread: every engine worker (the shared queue, and each document's own)
// has a context of its own, cloned from one made once per process, sharing
// its store, caches, locks and memory ceiling. makeEngineOnce() returns at
// once: the shared queue's first job makes the first context.
//
// The context of the calling thread: its own on an engine worker, else the
// shared queue's (for checks off the engine threads). Waits for the first
// context; null when it could not be made.
fz_context *sharedEngineContext();
// The shared queue: engine work that belongs to no document (its images'
// last drops, the engine's set-up).
SerialQueue &sharedEngineQueue();
void makeEngineOnce();
bool engineMade();
// A worker of its own for one document's engine work, with its own context,
// so one document's long turn never holds another's pages. It ends once let
// go and drained. Null, logged, when no thread can be started: the
// document is then not opened.
std::shared_ptr<SerialQueue> newEngineWorker();
// The stack each engine thread reserves (address space, touched only as
// used): QN_ENGINE_WORKER_STACK, or what a test set.
std::size_t engineWorkerStackSize();
// In a document's worker process, before the engine is made: an engine
// thread (and the calling one) that runs out of stack ends the process
// with kExitStackOverflow (StackOverflow.h), told as nested too deep.
void exitOnEngineStackOverflow();
// Workers started from now on reserve this stack instead (0: the
// reader's own), so checks can make starting one fail.
void setEngineWorkerStackForTesting(std::size_t bytes);
std::size_t engineWorkerStackForTesting();
// Makes every engine worker started from now on wait for gate before its
// first task, so checks can queue work on it that is not taken yet; an
// invalid future turns it off.
void setEngineWorkerGateForTesting(std::shared_future<void> gate);
// Whether the calling thread is an engine worker.
bool onEngineWorker();
// Engine workers alive, for leak checks.
int liveEngineWorkers();
// Waits until every engine worker has run what was queued on it so far (in
// both lanes),
// and every worker let go has ended: for checks and tools that wait for
// documents to be dropped. Not from an engine worker.
void drainEngineWork();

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
