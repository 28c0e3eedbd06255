// The find bar's search beside the engine's own search, both in process.
//
//   bench_search [FILE] [--word WORD] [--pages N] [--runs N]
//
// Without FILE, writes a PDF of N pages (1,000 by default), each with 40
// lines of text, WORD ("zeppelin" by default) on the last page only. Then
//  1. searches the document for WORD from page 0 forward the way the find
//     bar does (one page per task on the engine queue's background lane, the
//     result handed to the main thread) beside the engine's own search over
//     the same pages on the same queue (each page's structured text made and
//     searched, stopping at the first page with a match), each page loaded
//     by its number as ours is, and again with a PDF's page tree cached for
//     the run, so no page is looked up from the root. In a real document
//     without WORD all of them read every page;
//  2. while our search runs, ticks a 1 ms timer on the main thread and
//     reports the longest gap between ticks: how long the main thread was
//     kept from its events, beside the same figure with nothing running,
//     and the main thread's own CPU time and involuntary switches over the
//     search: a gap with little CPU time of its own is the thread waiting
//     for a core, not work it was given.
// Times are wall clock, ours and the reference's runs alternating; minimum,
// median and their ratios are printed.
#include "bench_documents.h"
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "TextSearch.h"
#include "bench_figures.h"
#include "pdf_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <mupdf/pdf.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kLines = 40;

bool writeDocument(const QString &path, int pages, const char *word)
{
    std::vector<std::string> lines;
    for (int l = 0; l < kLines; ++l)
        lines.push_back("line " + std::to_string(l) + " of ordinary words that the search has to read past");
    std::vector<std::vector<qn_fx_text>> texts(static_cast<size_t>(pages));
    for (int p = 0; p < pages; ++p) {
        for (int l = 0; l < kLines; ++l)
            texts[size_t(p)].push_back({40, float(40 + l * 18), 11, lines[size_t(l)].c_str()});
        if (p == pages - 1)
            texts[size_t(p)].push_back({40, 770, 11, word});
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

Ours searchOurs(const std::shared_ptr<qn::DocumentSession> &session, int pages, const QByteArray &word)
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
    qn::TextSearch search(session, pages, 0, 1, word, &owner, [&](const qn::TextSearch::Result &r) {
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

// The engine's own search over the same pages, in process on the engine
// queue: from page 0 forward, each page's structured text made and searched
// (what our search does per page, without the queue's tasks and the hand
// back to the main thread), stopping at the first page with a match. The
// document is the reference's own, opened once and kept like our session's.
// Each page is loaded by its number, which looks it up from the root of the
// page tree, as ours does; with `cacheTree` a PDF's page tree is cached for
// the run first (linear in the pages, where the lookups are quadratic in a
// long flat tree).
struct EngineSearch {
    fz_document *doc = nullptr;
    int pages = 0;
    QByteArray word;
    bool cacheTree = false;
    int found = -1; // the page of the last run's match

    static bool pageHas(fz_context *ctx, fz_document *doc, int number, const char *word)
    {
        fz_page *page = fz_load_page(ctx, doc, number);
        fz_stext_page *text = nullptr;
        int hits = 0;
        fz_var(text);
        fz_var(hits);
        fz_try(ctx)
        {
            fz_quad quads[16];
            text = fz_new_stext_page_from_page(ctx, page, nullptr);
            hits = fz_search_stext_page(ctx, text, word, nullptr, quads, 16);
        }
        fz_always(ctx)
        {
            fz_drop_stext_page(ctx, text);
            fz_drop_page(ctx, page);
        }
        fz_catch(ctx) fz_rethrow(ctx);
        return hits > 0;
    }

    static void searchPages(fz_context *ctx, EngineSearch *self)
    {
        for (int i = 0; i < self->pages && self->found < 0; ++i)
            if (pageHas(ctx, self->doc, i, self->word.constData()))
                self->found = i;
    }

    static void run(fz_context *ctx, EngineSearch *self)
    {
        self->found = -1;
        pdf_document *pdf = self->cacheTree ? pdf_specifics(ctx, self->doc) : nullptr;
        if (!pdf) {
            searchPages(ctx, self);
            return;
        }
        pdf_load_page_tree(ctx, pdf);
        fz_try(ctx) searchPages(ctx, self);
        fz_always(ctx) pdf_drop_page_tree(ctx, pdf);
        fz_catch(ctx) fz_rethrow(ctx);
    }

    double timed()
    {
        return bench::engineSeconds([this](fz_context *ctx) { run(ctx, this); });
    }
};

} // namespace

int main(int argc, char **argv)
{
    const bool workers = bench::useWorkers(argc, argv);
    std::printf("documents: %s\n", workers ? "in worker processes" : "in process");
    QCoreApplication app(argc, argv);
    QString path;
    QByteArray word = "zeppelin";
    int generated = 1000, runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--word") && i + 1 < argc)
            word = argv[++i];
        else if (!std::strcmp(argv[i], "--pages") && i + 1 < argc)
            generated = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            path = QString::fromLocal8Bit(argv[i]);
    }
    QTemporaryDir dir;
    if (path.isEmpty()) {
        path = dir.path() + "/search.pdf";
        const QByteArray line = "the " + word + " is here";
        if (!writeDocument(path, generated, line.constData()))
            return 1;
    }
    auto opening = qn::DocumentSession::open(path, {});
    if (!opening || !opening->session || opening->pageCount <= 0) {
        std::fprintf(stderr, "cannot open %s\n", path.toLocal8Bit().constData());
        return 1;
    }
    const int pages = opening->pageCount;

    EngineSearch ref;
    ref.pages = pages;
    ref.word = word;
    const QByteArray file = path.toLocal8Bit();
    qn::sharedEngineQueue().sync([&] {
        const qn::EngineResult r = qn::engineTry(qn::sharedEngineContext(),
                                                 [&](fz_context *c) { ref.doc = fz_open_document(c, file.constData()); });
        if (!r)
            ref.doc = nullptr;
    });
    if (!ref.doc) {
        std::fprintf(stderr, "the engine cannot open %s\n", file.constData());
        return 1;
    }

    double worstStall = 0;
    ThreadUsage worstMain;
    int found = -1;
    EngineSearch cached = ref;
    cached.cacheTree = true;
    const std::vector<bench::Pair> times = bench::interleave(
        runs,
        [&] {
            const Ours ours = searchOurs(opening->session, pages, word);
            if (ours.longestStallMs >= worstStall)
                worstMain = ours.mainThread;
            worstStall = std::max(worstStall, ours.longestStallMs);
            found = ours.page;
            return ours.seconds;
        },
        {[&] { return ref.timed(); }, [&] { return cached.timed(); }});
    qn::sharedEngineQueue().sync([&] { fz_drop_document(qn::sharedEngineContext(), ref.doc); });

    const auto where = [](int page) { return page < 0 ? std::string("not found") : "found on page " + std::to_string(page + 1); };
    std::printf("search of %s (%d pages) for \"%s\", %d interleaved runs\n", file.constData(), pages,
                word.constData(), runs);
    std::printf("  ours: %s; the engine's search: %s (page tree cached: %s)\n", where(found).c_str(),
                where(ref.found).c_str(), where(cached.found).c_str());
    bench::printHeader("");
    bench::printRow("search / engine", times[0]);
    bench::printRow("search / engine, tree cached", times[1]);
    std::printf("  longest main-thread gap during our searches: %.1f ms (target <= 16)\n", worstStall);
    std::printf("  main thread in that search: %.1f ms CPU of its own, %ld involuntary switches\n",
                worstMain.cpuMs, worstMain.preempted);
    double idle = 0;
    ThreadUsage idleMain;
    for (int run = 0; run < 5; ++run)
        idle = std::max(idle, idleStallMs(times[0].ours.min, &idleMain));
    std::printf("  longest gap of the same timer with nothing running: %.1f ms (main thread %.1f ms CPU, %ld "
                "involuntary switches in the last run)\n",
                idle, idleMain.cpuMs, idleMain.preempted);
    // Both sides must have searched the same pages to the same end.
    return found == ref.found && found == cached.found ? 0 : 2;
}
