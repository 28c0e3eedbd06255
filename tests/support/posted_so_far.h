#pragma once

// A positive sign that the main thread has handled what was posted to it:
// a check that something did not happen waits for this instead of a pause.
#include "MainThread.h"
#include "TestEnv.h"

#include <memory>

namespace qn::test {

// Posts a marker behind everything already posted to the main thread
// (from any thread) and runs the event loop until the marker has run.
inline bool deliverPostedSoFar()
{
    auto reached = std::make_shared<bool>(false);
    postToMain(nullptr, [reached] { *reached = true; });
    return waitUntil([reached] { return *reached; });
}

} // namespace qn::test
