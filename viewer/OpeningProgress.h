// Whether a document's opening still gets somewhere. A long book is laid
// out for as long as it takes; only an opening that stands still is
// stopped for time. What moves: the steps the opening counts (chapters laid
// out, pages measured, outline entries read) and the most the engine held
// while it worked (a single chapter's layout grows it as it goes). Each has
// a bound of its own (the page bound, the memory bound), so an opening
// cannot seem to move for ever on one of them. Standing still is counted
// on the work's own clock (WorkClock.h).
#pragma once

#include "WorkClock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qn {

class OpeningProgress {
public:
    // Growth of the engine's most held smaller than this is not a move: an
    // engine that allocates a little as it loops stands still.
    static constexpr size_t kHeldStep = size_t(1) << 20;

    OpeningProgress(WorkTime start, std::chrono::milliseconds window) : last_(start), window_(window) {}

    // Takes a reading at `now`: the steps done so far and the most the
    // engine held. True once nothing moved for a whole window.
    bool stalled(WorkTime now, uint64_t steps, size_t held) noexcept
    {
        if (steps != steps_ || held >= held_ + kHeldStep) {
            steps_ = steps;
            held_ = held;
            last_ = now;
            return false;
        }
        return spent(last_, now) > window_;
    }

private:
    WorkTime last_;
    const std::chrono::milliseconds window_;
    uint64_t steps_ = 0;
    size_t held_ = 0;
};

} // namespace qn
