#include "SerialQueue.h"

#include "MainThread.h"

#include <future>
#include <system_error>
#include <vector>

namespace qn {

SerialQueue::SerialQueue(std::string label, std::size_t stackSize) : label_(std::move(label))
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize > 0)
        pthread_attr_setstacksize(&attr, stackSize);
    started_ = pthread_create(&worker_, &attr, &SerialQueue::start, this) == 0;
    pthread_attr_destroy(&attr);
    if (!started_)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start the worker of " + label_);
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (started_)
        pthread_join(worker_, nullptr);
}

void SerialQueue::async(std::function<void()> task)
{
    async(Lane::Interactive, std::move(task));
}

void SerialQueue::async(Lane lane, std::function<void()> task, CancelFlag cancelled)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (lane == Lane::Interactive ? interactive_ : background_).push_back({std::move(task), std::move(cancelled)});
    }
    wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()> &task)
{
    if (isCurrent()) { // would wait on itself for ever
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&task, &done] {
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

bool SerialQueue::isCurrent() const
{
    return started_ && pthread_equal(pthread_self(), worker_);
}

void *SerialQueue::start(void *self)
{
    static_cast<SerialQueue *>(self)->run();
    return nullptr;
}

void SerialQueue::run()
{
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !interactive_.empty() || !background_.empty(); });
            std::deque<Task> &lane = !interactive_.empty() ? interactive_ : background_;
            if (lane.empty())
                return; // stopping and drained
            task = std::move(lane.front());
            lane.pop_front();
        }
        if (task.cancelled && task.cancelled->load()) {
            ++dropped_;
            continue; // its captures are released here, on the worker
        }
        task.run();
    }
}

struct DispatchGroup::State {
    std::mutex mutex;
    int pending = 0;
    std::vector<std::pair<QObjectGuard, std::function<void()>>> waiters;

    void finishOne()
    {
        std::vector<std::pair<QObjectGuard, std::function<void()>>> ready;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (--pending == 0)
                ready.swap(waiters);
        }
        for (auto &w : ready)
            postToMain(w.first, std::move(w.second));
    }
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::async(SerialQueue &queue, std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        ++state_->pending;
    }
    queue.async([state = state_, task = std::move(task)] {
        task();
        state->finishOne();
    });
}

void DispatchGroup::notify(QObject *context, std::function<void()> done)
{
    QObjectGuard guard(context);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->pending > 0) {
            state_->waiters.emplace_back(std::move(guard), std::move(done));
            return;
        }
    }
    postToMain(guard, std::move(done));
}

} // namespace qn
