#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>

class QObject;

namespace qn {

// A serial queue: one worker thread that runs tasks in the order they were
// queued. The worker never waits on the main thread.
//
// Tasks travel in two lanes on the same worker: interactive (what is on
// screen; every plain async and sync) and background (search, printing,
// thumbnails, whole-document work, cut into one task per page). Between two
// tasks the worker takes the oldest interactive task if there is one, else
// the oldest background task, so a long background job never holds up a
// page coming into view. Order holds within each lane.
class SerialQueue {
public:
    enum class Lane { Interactive, Background };
    // Set from any thread; a task whose flag is set when the worker takes
    // it off the queue is dropped unrun (what it holds is released there).
    using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

    // stackSize: the worker's stack in bytes, reserved, not committed; 0
    // keeps the system's default.
    explicit SerialQueue(std::string label, std::size_t stackSize = 0);
    ~SerialQueue(); // runs what is queued, then stops the worker

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void async(std::function<void()> task);
    void async(Lane lane, std::function<void()> task, CancelFlag cancelled = nullptr);
    // Runs task on the worker after everything queued before it in the
    // interactive lane and returns when it has run. Called only from
    // threads other than the worker.
    void sync(const std::function<void()> &task);

    bool isCurrent() const;
    const std::string &label() const { return label_; }
    // Tasks dropped unrun because their flag was set, for checks.
    int droppedTasks() const { return dropped_.load(); }

private:
    struct Task {
        std::function<void()> run;
        CancelFlag cancelled;
    };
    static void *start(void *self);
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> interactive_;
    std::deque<Task> background_;
    bool stopping_ = false;
    bool started_ = false;
    pthread_t worker_{};
    std::atomic<int> dropped_{0};
};

// A set of tasks whose completion is announced once on the main thread.
class DispatchGroup {
public:
    DispatchGroup();

    void async(SerialQueue &queue, std::function<void()> task);
    // Posts done to the main thread, guarded by context, once every task
    // queued so far has run (at once when none is pending).
    void notify(QObject *context, std::function<void()> done);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace qn
