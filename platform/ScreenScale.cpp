#include "ScreenScale.h"

#include <atomic>

namespace qn {
namespace {

// Written on the main thread, read by rendering on the engine queue.
std::atomic<float> g_scale{4.0f};

} // namespace

float sharedScreenScale()
{
    return g_scale.load(std::memory_order_relaxed);
}

void setSharedScreenScale(float scale)
{
    g_scale.store(scale, std::memory_order_relaxed);
}

} // namespace qn
