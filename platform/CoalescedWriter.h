#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace qn {

// Turns a stream of changes into at most one file write per interval. The
// first change after a quiet interval writes at once; later ones mark the
// data dirty and one write follows when the interval is up. A write that
// fails leaves the data dirty: the next change and flush() try again, so
// what is in memory reaches the file once writing works again. Pending
// data is written when the application quits; owners also flush() before
// their data goes.
//
// Changes may be marked from any thread; delayed writes run on the main
// thread. Without an application (no event loop) every change writes.
class CoalescedWriter {
public:
    // Writes the current data; true when the file holds it.
    using Write = std::function<bool()>;

    explicit CoalescedWriter(Write write, int intervalMs = 500);
    ~CoalescedWriter();
    CoalescedWriter(const CoalescedWriter &) = delete;
    CoalescedWriter &operator=(const CoalescedWriter &) = delete;

    void markDirty();
    // Writes now if anything is pending; true when nothing is left pending.
    bool flush();
    bool isDirty() const;
    // Writes that succeeded, for checks of how often the file is written.
    int writesDone() const;

private:
    bool attemptLocked();
    void hookQuitLocked();

    Write write_;
    int interval_;
    mutable std::mutex mutex_;
    bool dirty_ = false;
    bool scheduled_ = false;
    bool quitHooked_ = false;
    int writes_ = 0;
    QElapsedTimer sinceAttempt_;
    // Delayed writes and the quit hook belong to it, so none runs once the
    // writer is gone.
    std::unique_ptr<QObject> context_;
};

} // namespace qn
