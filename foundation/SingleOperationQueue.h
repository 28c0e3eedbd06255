#pragma once

#include "OperationQueue.h"

namespace qn {

// The process-wide queue that runs one operation at a time. Every open
// document's piece downloader sends its requests here, so all documents
// together fetch a single piece at a time.
class SingleOperationQueue : public OperationQueue {
public:
    // Made on first use (safe from any thread), lives until the process ends.
    static SingleOperationQueue &sharedOperationQueue();

private:
    SingleOperationQueue() : OperationQueue(1) {}
};

} // namespace qn
