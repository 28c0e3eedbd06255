#pragma once

#include <functional>
#include <memory>

namespace qn {

// A queue of asynchronous operations, started in the order they were added
// with at most maxConcurrentOperationCount running at once (below 1: no
// limit). An operation starts on the main thread (where the network client
// lives) and is handed a `done` callback; it counts as running until done
// is called, from any thread, later or at once. Later calls of done are
// ignored. An operation that never calls done holds its place for good.
class OperationQueue {
public:
    using Done = std::function<void()>;
    using Operation = std::function<void(Done done)>;

    static constexpr int kUnlimited = -1;

    explicit OperationQueue(int maxConcurrentOperationCount = kUnlimited);
    virtual ~OperationQueue();

    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    // Safe from any thread.
    void addOperation(Operation operation);

    int maxConcurrentOperationCount() const;
    // Operations waiting plus those running.
    int operationCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace qn
