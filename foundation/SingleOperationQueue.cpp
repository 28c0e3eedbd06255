/*
 * The queue of width one is allocated on first call and never freed.
 */
#include "SingleOperationQueue.h"

namespace qn {

SingleOperationQueue &SingleOperationQueue::sharedOperationQueue()
{
    static SingleOperationQueue *shared = new SingleOperationQueue;
    return *shared;
}

} // namespace qn
