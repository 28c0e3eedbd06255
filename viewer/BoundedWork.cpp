#include "BoundedWork.h"

#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "qn_engine.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qn {
namespace {

// How often the watchdog looks at a running turn: a draw that has been
// stopped ends within this of its bound or its stop.
constexpr auto kWatchdogStep = std::chrono::milliseconds(20);

// The calling thread's processor clock, readable from other threads while
// it lives.
clockid_t ownClock()
{
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0)
        clock = CLOCK_THREAD_CPUTIME_ID;
    return clock;
}

// Drawing a display list allocates next to nothing: its allocations would
// never ask the interrupt. One thread, for the process, looks at every turn
// in progress every kWatchdogStep and aborts its cookie once it is due,
// which the engine's runs honour at their next step.
class WorkWatchdog {
public:
    static WorkWatchdog &shared()
    {
        // Never destroyed: its thread waits on it until the process ends.
        static WorkWatchdog *dog = new WorkWatchdog;
        return *dog;
    }
    void watch(BoundedWork *work)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        watched_.push_back(work);
        wake_.notify_one();
    }
    // Once this returns the watchdog no longer touches the turn.
    void unwatch(BoundedWork *work)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::erase(watched_, work);
    }

private:
    WorkWatchdog() { std::thread([this] { run(); }).detach(); }
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (watched_.empty()) {
                wake_.wait(lock);
                continue;
            }
            wake_.wait_for(lock, kWatchdogStep);
            for (BoundedWork *work : watched_)
                if (work->dueOffWorker())
                    __atomic_store_n(&work->cookie()->abort, 1, __ATOMIC_RELAXED);
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<BoundedWork *> watched_;
};

int askedFromEngine(void *arg) noexcept
{
    return static_cast<BoundedWork *>(arg)->dueOnWorker() ? 1 : 0;
}

} // namespace

BoundedWork::BoundedWork(const Bounds &bounds)
    : bounds_(bounds), cpuClock_(ownClock()), start_(readWorkTime(cpuClock_)), progress_(start_, bounds.standStill)
{
    WorkWatchdog &dog = WorkWatchdog::shared(); // its thread is made before the engine is handed the turn
    checkEngineThread("qn_engine_set_interrupt");
    ctx_ = sharedEngineContext();
    qn_engine_take_refusal(ctx_, nullptr);
    if (bounds_.standStill.count() > 0)
        qn_engine_reset_memory_peak(ctx_);
    qn_engine_set_interrupt(ctx_, askedFromEngine, this);
    // Never 0, which would be no bound at all.
    qn_engine_set_work_memory(ctx_, std::max<size_t>(bounds_.memory, 1));
    qn_engine_set_cookie(ctx_, &cookie_);
    dog.watch(this);
}

BoundedWork::~BoundedWork()
{
    WorkWatchdog::shared().unwatch(this);
    qn_engine_set_cookie(ctx_, nullptr);
    qn_engine_uncharge(ctx_, charged_);
    qn_engine_set_work_memory(ctx_, 0);
    qn_engine_set_interrupt(ctx_, nullptr, nullptr);
}

bool BoundedWork::pastTime() noexcept
{
    if (spent(start_, readWorkTime(cpuClock_)) <= bounds_.time)
        return false;
    timedOut_ = true;
    return true;
}

bool BoundedWork::dueOffWorker() noexcept
{
    if (bounds_.stop && bounds_.stop->load(std::memory_order_relaxed))
        return true;
    return pastTime();
}

// Inside the engine's allocations and tries: nothing here may throw or
// call the engine.
bool BoundedWork::dueOnWorker() noexcept
{
    if (dueOffWorker())
        return true;
    if (bounds_.standStill.count() > 0 &&
        progress_.stalled(readWorkTime(cpuClock_), steps_, qn_engine_memory_peak(ctx_))) {
        stoodStill_ = true;
        return true;
    }
    return false;
}

bool BoundedWork::haltNow() noexcept
{
    if (halted_ == Stopped::None && dueOnWorker())
        halted_ = Stopped::Asked;
    return halted_ != Stopped::None;
}

bool BoundedWork::charge(size_t bytes) noexcept
{
    if (qn_engine_charge(ctx_, bytes)) {
        charged_ += bytes;
        return true;
    }
    halted_ = Stopped::Memory;
    return false;
}

bool BoundedWork::stopped() const
{
    return halted_ != Stopped::None || qn_engine_interrupted(ctx_) != QN_STOPPED_NONE ||
           __atomic_load_n(&cookie_.abort, __ATOMIC_RELAXED) != 0;
}

BoundedWork::Stopped BoundedWork::why() const
{
    if (!stopped())
        return Stopped::None;
    const int engine = qn_engine_interrupted(ctx_);
    if (halted_ == Stopped::Memory || engine == QN_STOPPED_MEMORY)
        return Stopped::Memory;
    if (engine == QN_STOPPED_DEPTH)
        return Stopped::Depth;
    if (timedOut_.load())
        return Stopped::Time;
    if (stoodStill_)
        return Stopped::StoodStill;
    return Stopped::Asked;
}

} // namespace qn
