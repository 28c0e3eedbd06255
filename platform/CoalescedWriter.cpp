#include "CoalescedWriter.h"

#include "MainThread.h"
#include "SerialQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace qn {

CoalescedWriter::CoalescedWriter(Write write, int intervalMs)
    : write_(std::move(write)), interval_(intervalMs), context_(std::make_unique<QObject>())
{
    if (QCoreApplication *app = QCoreApplication::instance(); app && context_->thread() != app->thread())
        context_->moveToThread(app->thread());
}

CoalescedWriter::CoalescedWriter(const std::string &label, Write write, int intervalMs)
    : CoalescedWriter(std::move(write), intervalMs)
{
    worker_ = std::make_unique<SerialQueue>(label);
}

CoalescedWriter::~CoalescedWriter()
{
    worker_.reset();
}

void CoalescedWriter::markDirty()
{
    std::lock_guard<std::mutex> lock(mutex_);
    dirty_ = true;
    hookQuitLocked();
    if (scheduled_)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !sinceAttempt_.isValid() || sinceAttempt_.elapsed() >= interval_) {
        attemptLocked();
        return;
    }
    scheduled_ = true;
    const int wait = static_cast<int>(std::max<qint64>(0, interval_ - sinceAttempt_.elapsed()));
    postToMainAfter(context_.get(), wait, [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        scheduled_ = false;
        if (dirty_)
            attemptLocked();
    });
}

bool CoalescedWriter::flush()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!worker_)
        return !dirty_ || attemptLocked();
    if (dirty_)
        attemptLocked();
    // Every write asked for so far, this flush's last: the worker never
    // waits on this thread, so this wait ends.
    const std::uint64_t awaited = asked_;
    finishedChanged_.wait(lock, [this, awaited] { return finished_ >= awaited; });
    return lastWritten_;
}

bool CoalescedWriter::isDirty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dirty_;
}

int CoalescedWriter::writesDone() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

bool CoalescedWriter::attemptLocked()
{
    sinceAttempt_.start();
    if (!worker_) {
        if (!write_())
            return false;
        dirty_ = false;
        ++writes_;
        return true;
    }
    ++asked_;
    dirty_ = false;
    if (!waiting_) {
        waiting_ = true;
        worker_->async([this] { writeQueued(); });
    }
    return true;
}

void CoalescedWriter::writeQueued()
{
    std::uint64_t covered = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_ = false;
        covered = asked_; // the write takes the data after this
    }
    const bool written = write_();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = covered;
        lastWritten_ = written;
        if (written)
            ++writes_;
        else
            dirty_ = true; // kept for the next change and the quit
    }
    finishedChanged_.notify_all();
}

void CoalescedWriter::hookQuitLocked()
{
    if (quitHooked_)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    quitHooked_ = true;
    QObject::connect(app, &QCoreApplication::aboutToQuit, context_.get(), [this] { flush(); });
}

} // namespace qn
