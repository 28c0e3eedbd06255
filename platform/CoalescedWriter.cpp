#include "CoalescedWriter.h"

#include "MainThread.h"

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

CoalescedWriter::~CoalescedWriter() = default;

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
    std::lock_guard<std::mutex> lock(mutex_);
    return !dirty_ || attemptLocked();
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
    if (!write_())
        return false;
    dirty_ = false;
    ++writes_;
    return true;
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
