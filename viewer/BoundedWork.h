// One bounded turn of a document's work on its engine worker. Every
// opening, every page's loading, recording, drawing, text, search and
// printing, and the checks of our own inside them run in one, bounded the
// same way:
//   its clock  - the worker's own time (WorkClock.h), whatever else the
//                machine or the other documents' workers do;
//   its memory - what the worker holds through the engine above what it
//                held when the turn began, the reader's own tables for the
//                work charged in (qn_engine_set_work_memory, charge);
//   its depth  - the engine's nested tries (engine/nesting_bound.c),
//                measures before parsing;
//   its stop   - a flag set when nobody waits for the result any more.
// Once stopped, the engine's allocations fail, the runs that take the
// turn's cookie end at their next step, and our own checks stop between
// steps (a loop of the engine's that does neither is ended with its worker
// process); a watchdog thread looks at
// every turn in progress every 20 ms, for a draw that allocates nothing.
// What stopped it comes out as one value (why()). Turns never nest; a turn
// lives on its worker, outside every engine try.
#pragma once

#include "OpeningProgress.h"
#include "WorkClock.h"

#include <mupdf/fitz.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace qn {

class BoundedWork {
public:
    struct Bounds {
        // The worker's own time the turn may take, however much it gets done.
        std::chrono::milliseconds time{0};
        // What the turn may hold above what the worker held when it began
        // (0: nothing at all).
        size_t memory = 0;
        // Set when nobody waits for the result (may be null).
        const std::atomic<bool> *stop = nullptr;
        // When set, the turn also stops once it stands still this long
        // (OpeningProgress: no step counted, no MiB more held).
        std::chrono::milliseconds standStill{0};
    };
    // Why a turn was stopped.
    enum class Stopped { None, Asked, Time, StoodStill, Memory, Depth };

    explicit BoundedWork(const Bounds &bounds);
    ~BoundedWork();
    BoundedWork(const BoundedWork &) = delete;
    BoundedWork &operator=(const BoundedWork &) = delete;

    fz_context *context() const { return ctx_; }
    fz_cookie *cookie() { return &cookie_; }
    // The turn's own count of what it did (chapters laid out, pages
    // measured, outline entries read).
    void step() { ++steps_; }
    // Asked by the turn's own loops between engine calls (the engine may
    // not allocate in them for long): whether to stop now.
    bool haltNow() noexcept;
    // Whether the turn's own code stopped it (a loop's question, a charge).
    bool halted() const { return halted_ != Stopped::None; }
    // Counts `bytes` of the reader's own tables for the work against its
    // memory, given back when the turn ends; false, and the turn stopped as
    // for memory, past it.
    bool charge(size_t bytes) noexcept;
    // Whether the turn was stopped, for whatever reason: what it made since
    // is partial.
    bool stopped() const;
    // Why; None when it was not stopped.
    Stopped why() const;

    // The worker's question (from the engine's allocations and tries) and
    // the watchdog's (any thread: the stop and the time only).
    bool dueOnWorker() noexcept;
    bool dueOffWorker() noexcept;

private:
    bool pastTime() noexcept;

    const Bounds bounds_;
    fz_context *ctx_ = nullptr;
    clockid_t cpuClock_ = CLOCK_THREAD_CPUTIME_ID;
    const WorkTime start_;
    OpeningProgress progress_;
    uint64_t steps_ = 0;
    size_t charged_ = 0;
    Stopped halted_ = Stopped::None;
    std::atomic<bool> timedOut_{false};
    bool stoodStill_ = false;
    fz_cookie cookie_{};
};

} // namespace qn
