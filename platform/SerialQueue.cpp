/*
 * Runs tasks one at a time, in order, on one pthread per SerialQueue, always serving the
 * interactive lane before the background one. The queue and its worker share a State through
 * shared_ptr, so the worker can finish after the queue object is gone. A task whose cancel flag is
 * set when it is taken is dropped and counted. DispatchGroup counts the tasks it queues and posts
 * its notify callbacks to the main thread once that count falls to zero.
 */
#include "SerialQueue.h"

#include "MainThread.h"

#include <future>
#include <system_error>
#include <vector>

namespace qn {
namespace {
// Dropped tasks across every queue, returned by droppedTasksOfAll.
std::atomic<int> g_droppedOfAll{0};
}

struct SerialQueue::State {
    struct Task {
        std::function<void()> run;
        CancelFlag cancelled;
    };
    std::string label;
    std::function<void()> atStart;
    std::function<void()> atExit;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> interactive;
    std::deque<Task> background;
    bool stopping = false;
    pthread_t worker{};
    std::atomic<int> dropped{0};

    void run()
    {
        if (atStart)
            atStart();
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !interactive.empty() || !background.empty(); });
                // Interactive tasks always go first, so a steady stream of them keeps background
                // tasks waiting.
                std::deque<Task> &lane = !interactive.empty() ? interactive : background;
                // Both lanes are drained even after stopping is set: the loop ends only when both
                // are empty, so every task queued before destruction still runs or is dropped.
                if (lane.empty())
                    break; // stopping and drained
                task = std::move(lane.front());
                lane.pop_front();
            }
            // The flag is read only when the task is taken from its lane; setting it later does
            // not stop a task that is already running.
            if (task.cancelled && task.cancelled->load()) {
                ++dropped;
                ++g_droppedOfAll;
                continue; // its captures are released here, on the worker
            }
            task.run();
        }
        if (atExit)
            atExit();
    }
};

SerialQueue::SerialQueue(std::string label, std::size_t stackSize, std::function<void()> atStart,
                         std::function<void()> atExit)
    : state_(std::make_shared<State>())
{
    state_->label = std::move(label);
    state_->atStart = std::move(atStart);
    state_->atExit = std::move(atExit);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize > 0)
        pthread_attr_setstacksize(&attr, stackSize);
    // The worker's own reference, let go as it ends.
    auto *held = new std::shared_ptr<State>(state_);
    // On success start takes ownership of held and deletes it when run returns; on failure it is
    // deleted here, before the throw.
    const int failed = pthread_create(&state_->worker, &attr, &SerialQueue::start, held);
    pthread_attr_destroy(&attr);
    if (failed) {
        delete held;
        throw std::system_error(std::error_code(failed, std::generic_category()),
                                "cannot start the worker of " + state_->label);
    }
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    // Detaching leaves the State alive through the worker's own reference until run returns.
    if (isCurrent())
        pthread_detach(state_->worker); // would wait on itself for ever
    else
        pthread_join(state_->worker, nullptr);
}

void SerialQueue::async(std::function<void()> task)
{
    async(Lane::Interactive, std::move(task));
}

void SerialQueue::async(Lane lane, std::function<void()> task, CancelFlag cancelled)
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        (lane == Lane::Interactive ? state_->interactive : state_->background)
            .push_back({std::move(task), std::move(cancelled)});
    }
    state_->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()> &task, Lane lane)
{
    if (isCurrent()) { // would wait on itself for ever
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing task and done by reference holds because this call blocks on finished until the
    // worker sets one of them; an exception thrown by task is rethrown here by get.
    async(lane, [&task, &done] {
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
    return pthread_equal(pthread_self(), state_->worker);
}

const std::string &SerialQueue::label() const
{
    return state_->label;
}

int SerialQueue::droppedTasks() const
{
    return state_->dropped.load();
}

int SerialQueue::droppedTasksOfAll()
{
    return g_droppedOfAll.load();
}

void *SerialQueue::start(void *state)
{
    std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State> *>(state));
    (*held)->run();
    return nullptr;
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
            // Waiters are taken only when the count reaches zero, then posted outside the lock,
            // each with its own guard.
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
        // Counted before the task is queued, so a notify made after async returns waits for that
        // task even if it has not started.
        ++state_->pending;
    }
    // The task holds its own reference to State, so the group may be destroyed before its tasks
    // finish.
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
        // With nothing pending, done is posted at once rather than stored.
        if (state_->pending > 0) {
            state_->waiters.emplace_back(std::move(guard), std::move(done));
            return;
        }
    }
    postToMain(guard, std::move(done));
}

} // namespace qn
