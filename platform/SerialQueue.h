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
    // keeps the system's default. atStart and atExit run on the worker,
    // before its first task and after its last. Throws std::system_error,
    // with pthread_create's error, when no thread can be started.
    explicit SerialQueue(std::string label, std::size_t stackSize = 0, std::function<void()> atStart = nullptr,
                         std::function<void()> atExit = nullptr);
    // Runs what is queued, then stops the worker. Let go on its own worker
    // (the last holder was a task of its own), the worker is not waited
    // for: it runs what is left and ends by itself.
    ~SerialQueue();

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void async(std::function<void()> task);
    void async(Lane lane, std::function<void()> task, CancelFlag cancelled = nullptr);
    // Runs task on the worker after everything queued before it in the
    // lane (the background lane: in both lanes) and returns when it has
    // run. On the worker itself it runs at once.
    void sync(const std::function<void()> &task, Lane lane = Lane::Interactive);

    bool isCurrent() const;
    const std::string &label() const;
    // Tasks dropped unrun because their flag was set, for checks: by this
    // queue, and by every queue of the process.
    int droppedTasks() const;
    static int droppedTasksOfAll();

private:
    // What the worker uses; it holds it, so the queue may go first.
    struct State;
    static void *start(void *state);
    std::shared_ptr<State> state_;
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
