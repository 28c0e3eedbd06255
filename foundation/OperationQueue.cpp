#include "OperationQueue.h"

#include "MainThread.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace qn {

// Shared with every done callback handed out, so an operation that
// finishes after its queue is gone still finds valid state.
struct OperationQueue::State : std::enable_shared_from_this<State> {
    explicit State(int max) : max(max) {}

    void pump();
    void finishOne();

    const int max;
    mutable std::mutex mutex;
    std::deque<Operation> waiting;
    int running = 0;
};

void OperationQueue::State::pump()
{
    // Posting under the lock keeps start order equal to adding order even
    // when several threads pump at once.
    std::lock_guard<std::mutex> lock(mutex);
    while (!waiting.empty() && (max < 1 || running < max)) {
        Operation op = std::move(waiting.front());
        waiting.pop_front();
        ++running;
        std::shared_ptr<State> self = shared_from_this();
        postToMain(nullptr, [self, op = std::move(op)] {
            auto finished = std::make_shared<std::atomic<bool>>(false);
            op([self, finished] {
                if (!finished->exchange(true))
                    self->finishOne();
            });
        });
    }
}

void OperationQueue::State::finishOne()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        --running;
    }
    pump();
}

OperationQueue::OperationQueue(int maxConcurrentOperationCount)
    : state_(std::make_shared<State>(maxConcurrentOperationCount < 1 ? kUnlimited : maxConcurrentOperationCount))
{
}

OperationQueue::~OperationQueue() = default;

void OperationQueue::addOperation(Operation operation)
{
    if (!operation)
        return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->waiting.push_back(std::move(operation));
    }
    state_->pump();
}

int OperationQueue::maxConcurrentOperationCount() const
{
    return state_->max;
}

int OperationQueue::operationCount() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<int>(state_->waiting.size()) + state_->running;
}

} // namespace qn
