// The clock every time bound on a document's work counts: the processor
// time of the work's own thread, so a machine busy with other programs, or
// with other documents' workers, never brings a real page or book to its
// bound. Work that waits rather than works (its file read from a slow
// disk) uses next to no processor: for it, and only while it waits, the
// wall clock counts.
#pragma once

#include <chrono>
#include <ctime>

namespace qn {

struct WorkTime {
    std::chrono::milliseconds wall{0};
    std::chrono::milliseconds cpu{0};
};

// A thread that used less than this share of the wall clock was waiting:
// a runnable thread gets far more even on a machine loaded many times over.
constexpr int kWaitingShare = 100;

// How much of a bound the work spent between two readings: its processor
// time, or the wall clock's time when it was waiting.
inline std::chrono::milliseconds spent(WorkTime from, WorkTime to)
{
    const auto cpu = to.cpu - from.cpu;
    const auto wall = to.wall - from.wall;
    return cpu * kWaitingShare < wall ? wall : cpu;
}

// A reading of the thread whose processor clock is `cpuClock` (its
// pthread_getcpuclockid, readable from any thread while it lives).
inline WorkTime readWorkTime(clockid_t cpuClock)
{
    using std::chrono::milliseconds;
    timespec ts{};
    clock_gettime(cpuClock, &ts);
    const auto cpu = milliseconds(int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    const auto wall = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return {wall, cpu};
}

} // namespace qn
