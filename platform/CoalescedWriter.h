#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qn {

class SerialQueue;

// Turns a stream of changes into at most one file write per interval. The
// first change after a quiet interval writes at once; later ones mark the
// data dirty and one write follows when the interval is up. A write that
// fails leaves the data dirty: the next change and flush() try again, so
// what is in memory reaches the file once writing works again. Pending
// data is written when the application quits; owners also flush() before
// their data goes.
//
// Changes may be marked from any thread; delayed writes are started on the
// main thread. Without an application (no event loop) every change writes.
//
// A writer made with a label writes on a worker thread of its own, one
// write after another; the write takes the data under its owner's lock
// when it starts, so a later write never holds older data than an earlier
// one, and a write started while one is still waiting for the worker
// adds nothing: the waiting one takes the newer data. flush() waits until
// the worker has written what was pending when it was called.
class CoalescedWriter {
public:
    // Writes the current data; true when the file holds it.
    using Write = std::function<bool()>;

    explicit CoalescedWriter(Write write, int intervalMs = 500);
    // Writes on a worker thread named label; write never waits on the
    // main thread.
    CoalescedWriter(const std::string &label, Write write, int intervalMs = 500);
    ~CoalescedWriter();
    CoalescedWriter(const CoalescedWriter &) = delete;
    CoalescedWriter &operator=(const CoalescedWriter &) = delete;

    void markDirty();
    // Writes now if anything is pending and waits for the worker's writes;
    // true when nothing is left pending. Never called from the worker.
    bool flush();
    bool isDirty() const;
    // Writes that succeeded, for checks of how often the file is written.
    int writesDone() const;

private:
    bool attemptLocked();
    void writeQueued(); // on the worker
    void hookQuitLocked();

    Write write_;
    int interval_;
    mutable std::mutex mutex_;
    bool dirty_ = false;
    bool scheduled_ = false;
    bool quitHooked_ = false;
    int writes_ = 0;
    QElapsedTimer sinceAttempt_;
    // With a worker: writes asked for so far, whether one waits for the
    // worker, and the last ask the worker's writes have covered, with
    // whether that write landed.
    std::uint64_t asked_ = 0;
    bool waiting_ = false;
    std::uint64_t finished_ = 0;
    bool lastWritten_ = true;
    std::condition_variable finishedChanged_;
    // Delayed writes and the quit hook belong to it, so none runs once the
    // writer is gone.
    std::unique_ptr<QObject> context_;
    // Last, so it stops (running what is queued) before the rest goes.
    std::unique_ptr<SerialQueue> worker_;
};

} // namespace qn
