// The find bar's search beside the engine's own text extraction.
//
//   bench_search [pages]
//
// Writes a PDF of `pages` pages (1,000 by default), each with 40 lines of
// text, the word "zeppelin" on the last page only, then
//  1. searches it from page 0 forward the way the find bar does (one page
//     per task on the engine queue's background lane, the result handed to
//     the main thread) beside `mutool draw -F stext -o - FILE | grep -c
//     zeppelin` on the same file, the reference that extracts every page's
//     text once. Its XML holds one element per character, so grep counts
//     no line there; `-F txt`, whose lines grep does match, is the second
//     reference;
//  2. while our search runs, ticks a 1 ms timer on the main thread and
//     reports the longest gap between ticks: how long the main thread was
//     kept from its events, beside the same figure with nothing running,
//     and the main thread's own CPU time and involuntary switches over the
//     search: a gap with little CPU time of its own is the thread waiting
//     for a core, not work it was given.
// Times are wall clock, the best of five runs, ours and mutool's alternating.
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "TextSearch.h"
#include "pdf_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kLines = 40;

bool writeDocument(const QString &path, int pages)
{
    std::vector<std::string> lines;
    for (int l = 0; l < kLines; ++l)
        lines.push_back("line " + std::to_string(l) + " of ordinary words that the search has to read past");
    std::vector<std::vector<qn_fx_text>> texts(static_cast<size_t>(pages));
    for (int p = 0; p < pages; ++p) {
        for (int l = 0; l < kLines; ++l)
            texts[size_t(p)].push_back({40, float(40 + l * 18), 11, lines[size_t(l)].c_str()});
        if (p == pages - 1)
            texts[size_t(p)].push_back({40, 770, 11, "the zeppelin is here"});
    }
    std::vector<qn_fx_page> spec;
    for (auto &t : texts)
        spec.push_back({612, 792, t.data(), int(t.size()), nullptr, 0});
    const QByteArray file = path.toUtf8();
    char err[256] = {};
    int rc = -1;
    qn::sharedEngineQueue().sync([&] {
        rc = qn_fx_write_pdf(qn::sharedEngineContext(), file.constData(), spec.data(), int(spec.size()), nullptr, 0,
                             err, sizeof err);
    });
    if (rc != 0)
        std::fprintf(stderr, "writing the document failed: %s\n", err);
    return rc == 0;
}

// The calling thread's CPU time (ms) and involuntary context switches.
struct ThreadUsage {
    double cpuMs = 0;
    long preempted = 0;
    static ThreadUsage now()
    {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return {(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3,
                u.ru_nivcsw};
    }
    ThreadUsage operator-(const ThreadUsage &o) const { return {cpuMs - o.cpuMs, preempted - o.preempted}; }
};

struct Ours {
    double seconds = 0;
    double longestStallMs = 0;
    int page = -1;
    ThreadUsage mainThread;
};

Ours searchOurs(const std::shared_ptr<qn::DocumentSession> &session, int pages)
{
    Ours out;
    QObject owner;
    std::optional<qn::TextSearch::Result> result;
    QElapsedTimer clock, tick;
    QTimer ticker;
    ticker.setInterval(1);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        out.longestStallMs = std::max(out.longestStallMs, tick.nsecsElapsed() / 1e6);
        tick.restart();
    });
    const ThreadUsage before = ThreadUsage::now();
    clock.start();
    tick.start();
    ticker.start();
    // The main thread sleeps in its event loop as the application's does;
    // polling the loop would keep it busy and measure the polling.
    QEventLoop loop;
    qn::TextSearch search(session, pages, 0, 1, "zeppelin", &owner, [&](const qn::TextSearch::Result &r) {
        out.seconds = clock.nsecsElapsed() / 1e9;
        result = r;
        loop.quit();
    });
    loop.exec();
    ticker.stop();
    out.mainThread = ThreadUsage::now() - before;
    out.page = result->kind == qn::TextSearch::Result::Found ? result->page : -1;
    return out;
}

// format: "stext" (XML, one element per character, so grep finds no word in
// it) or "txt" (plain lines, where grep does find it).
// The same ticking for the same time with nothing running: what the
// machine's scheduling alone costs the main thread.
double idleStallMs(double seconds, ThreadUsage *usage)
{
    const ThreadUsage before = ThreadUsage::now();
    double longest = 0;
    QElapsedTimer clock, tick;
    QTimer ticker;
    ticker.setInterval(1);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, tick.nsecsElapsed() / 1e6);
        tick.restart();
    });
    clock.start();
    tick.start();
    ticker.start();
    QEventLoop loop;
    QTimer::singleShot(std::max(1, int(seconds * 1000)), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    *usage = ThreadUsage::now() - before;
    return longest;
}

double runMutool(const QString &path, const char *format, int *count)
{
    const std::string cmd = std::string("mutool draw -F ") + format + " -o - '" + path.toStdString() +
                            "' 2>/dev/null | grep -c zeppelin";
    QElapsedTimer clock;
    clock.start();
    FILE *pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return -1;
    char line[64] = {};
    if (!std::fgets(line, sizeof line, pipe))
        line[0] = 0;
    pclose(pipe);
    *count = std::atoi(line);
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    QTemporaryDir dir;
    const QString path = dir.path() + "/search.pdf";
    if (!writeDocument(path, pages))
        return 1;
    auto opening = qn::DocumentSession::open(path, {});
    if (!opening || !opening->session)
        return 1;

    double best = 1e9, bestRef = 1e9, bestTxt = 1e9, worstStall = 0;
    ThreadUsage worstMain;
    int found = -1, refCount = 0, txtCount = 0;
    for (int run = 0; run < 5; ++run) {
        const Ours ours = searchOurs(opening->session, pages);
        best = std::min(best, ours.seconds);
        if (ours.longestStallMs >= worstStall)
            worstMain = ours.mainThread;
        worstStall = std::max(worstStall, ours.longestStallMs);
        found = ours.page;
        const double ref = runMutool(path, "stext", &refCount);
        if (ref >= 0)
            bestRef = std::min(bestRef, ref);
        const double txt = runMutool(path, "txt", &txtCount);
        if (txt >= 0)
            bestTxt = std::min(bestTxt, txt);
    }
    std::printf("search of %d pages for a word on the last page\n", pages);
    std::printf("  ours:   %.3f s (found on page %d)\n", best, found);
    std::printf("  mutool draw -F stext | grep: %.3f s (grep count %d)\n", bestRef, refCount);
    std::printf("  mutool draw -F txt | grep:   %.3f s (grep count %d)\n", bestTxt, txtCount);
    std::printf("  ratio ours / mutool stext: %.2f (target <= 1.2)\n", best / bestRef);
    std::printf("  ratio ours / mutool txt:   %.2f\n", best / bestTxt);
    std::printf("  longest main-thread gap during our searches: %.1f ms (target <= 16)\n", worstStall);
    std::printf("  main thread in that search: %.1f ms CPU of its own, %ld involuntary switches\n",
                worstMain.cpuMs, worstMain.preempted);
    double idle = 0;
    ThreadUsage idleMain;
    for (int run = 0; run < 5; ++run)
        idle = std::max(idle, idleStallMs(best, &idleMain));
    std::printf("  longest gap of the same timer with nothing running: %.1f ms (main thread %.1f ms CPU, %ld "
                "involuntary switches in the last run)\n",
                idle, idleMain.cpuMs, idleMain.preempted);
    return found == pages - 1 ? 0 : 2;
}
