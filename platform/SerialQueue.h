#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QObject;

namespace qn {

// A serial queue: one worker thread that runs tasks in the order they were
// queued. The worker never waits on the main thread.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue(); // runs what is queued, then stops the worker

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void async(std::function<void()> task);
    // Runs task on the worker after everything queued before it and returns
    // when it has run. Called only from threads other than the worker.
    void sync(const std::function<void()> &task);

    bool isCurrent() const;
    const std::string &label() const { return label_; }

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread worker_;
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
