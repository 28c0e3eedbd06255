#include "SerialQueue.h"

#include "MainThread.h"

#include <future>
#include <vector>

namespace qn {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label))
{
    worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable())
        worker_.join();
}

void SerialQueue::async(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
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
    return std::this_thread::get_id() == worker_.get_id();
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty())
                return; // stopping and drained
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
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
