// Interleaved timing of our code beside its reference, and the figures the
// benchmarks print: the minimum and the median of each side and their
// ratios. Header only; every benchmark includes it.
#pragma once

#include "EngineGlobals.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double timed(const std::function<void()> &run)
{
    const auto start = Clock::now();
    run();
    return secondsSince(start);
}

// Seconds of a reference's engine work, run in the engine's try on the
// engine queue and timed from the main thread, like ours: the hop to the
// queue counts on both sides. -1 when the engine threw.
inline double engineSeconds(const std::function<void(fz_context *)> &work)
{
    const auto start = Clock::now();
    bool ok = false;
    qn::sharedEngineQueue().sync([&] { ok = qn::engineTry(qn::sharedEngineContext(), work).ok; });
    return ok ? secondsSince(start) : -1;
}

struct Figures {
    double min = 0;
    double median = 0;
};

inline Figures figuresOf(std::vector<double> runs)
{
    if (runs.empty())
        return {};
    std::sort(runs.begin(), runs.end());
    const size_t n = runs.size();
    const double median = n % 2 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
    return {runs.front(), median};
}

// Runs ours and each reference alternately, `runs` times each, so all meet
// the same load on a shared machine; a warm-up round goes first and is not
// counted (it fills the page cache of the file for every side).
struct Pair {
    Figures ours, ref;
    std::vector<double> oursRuns, refRuns; // in the order run
};
inline std::vector<Pair> interleave(int runs, const std::function<double()> &ours,
                                    const std::vector<std::function<double()>> &refs)
{
    ours();
    for (const auto &ref : refs)
        ref();
    std::vector<double> a;
    std::vector<std::vector<double>> b(refs.size());
    for (int i = 0; i < runs; ++i) {
        a.push_back(ours());
        for (size_t r = 0; r < refs.size(); ++r)
            b[r].push_back(refs[r]());
    }
    std::vector<Pair> pairs;
    for (const auto &ref : b)
        pairs.push_back({figuresOf(a), figuresOf(ref), a, ref});
    return pairs;
}
inline Pair interleave(int runs, const std::function<double()> &ours, const std::function<double()> &ref)
{
    return interleave(runs, ours, std::vector<std::function<double()>>{ref}).front();
}

// The lowest and highest ratio of ours to the reference run beside it, and
// their median: how much the load on the machine moved the figures.
inline std::string spreadOf(const Pair &p)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < p.oursRuns.size() && i < p.refRuns.size(); ++i)
        if (p.refRuns[i] > 0)
            ratios.push_back(p.oursRuns[i] / p.refRuns[i]);
    if (ratios.empty())
        return "-";
    const Figures f = figuresOf(ratios);
    char text[96];
    std::snprintf(text, sizeof text, "%.3f..%.3f (median %.3f)", f.min, *std::max_element(ratios.begin(), ratios.end()),
                  f.median);
    return text;
}

inline void printHeader(const char *what)
{
    std::printf("%-28s %10s %10s %10s %10s %8s %8s\n", what, "ours min", "ref min", "ours med", "ref med",
                "ratio", "ratio");
    std::printf("%-28s %10s %10s %10s %10s %8s %8s\n", "", "(ms)", "(ms)", "(ms)", "(ms)", "min", "median");
}

inline void printRow(const char *label, const Pair &p)
{
    std::printf("%-28s %10.2f %10.2f %10.2f %10.2f %8.3f %8.3f\n", label, p.ours.min * 1e3, p.ref.min * 1e3,
                p.ours.median * 1e3, p.ref.median * 1e3, p.ref.min > 0 ? p.ours.min / p.ref.min : 0.0,
                p.ref.median > 0 ? p.ours.median / p.ref.median : 0.0);
    std::fflush(stdout);
}

} // namespace bench
