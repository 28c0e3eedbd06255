// Page rendering through the page view beside the engine's own renderer.
//
//   bench_pageview [pages]
//
// Writes a text-and-vector PDF, then
//  1. renders its pages at 100%, 200% and 400% through page views (page
//     loaded and its display lists recorded once, replayed into the draw
//     device, pixmap wrapped as an image) beside
//     `mutool draw -r <dpi>` on the same pages, without an output file and
//     with `-o /dev/null` (which 1.21 writes as PNG);
//  2. times an open up to the first page's image beside mutool drawing
//     page 1 of the same document;
//  3. runs page views over a 500-page document in sequence, three pages in
//     sight at a time, each shown before moving on and cancelled and
//     deleted as it leaves (the layout's scrolling, standing in for the
//     document controller), in a child process, and reports its peak
//     memory beside mutool drawing all 500 pages.
// Times (wall clock and processor time) are the best of several runs, ours
// and mutool's alternating. The screen scale is 1 for the
// zoom table and 2 (a high-resolution screen) for the open and the scroll.
#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "MuPageView.h"
#include "ScreenScale.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>

#include <mupdf/fitz.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" int qn_bench_write_pdf(fz_context *ctx, const char *path, int page_count, char *err, size_t errlen);

namespace {

constexpr double kPageW = 612, kPageH = 792;
FILE *g_out = stdout; // the figures

double cpuSeconds(const struct rusage &u)
{
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ownCpuSeconds()
{
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

struct ProcessRun {
    double seconds = -1;
    double cpu = -1;
    long peakKiB = 0;
    int status = -1;
};

std::string g_self; // this program, for the measuring helper

// The measuring helper (`--measure program args...`): forks and runs the
// program with its output discarded, and prints its wall time, processor
// time, peak memory and exit status. A process that is not small when it
// starts a child hands its own peak on to it (the kernel keeps the larger
// of the two), so the bench, grown by its own renders, never starts the
// measured program itself.
int measure(char **args)
{
    struct timespec t0 {}, t1 {};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execvp(args[0], args);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0)
        return 1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    std::printf("%.6f %.6f %ld %d\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9, cpuSeconds(usage),
                usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

// Runs a program through the measuring helper.
ProcessRun runProcess(const std::vector<std::string> &args)
{
    std::string command = "'" + g_self + "' --measure";
    for (const std::string &a : args)
        command += " '" + a + "'"; // our own paths and numbers, no quotes in them
    ProcessRun run;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    if (std::fscanf(pipe, "%lf %lf %ld %d", &run.seconds, &run.cpu, &run.peakKiB, &run.status) != 4)
        run = ProcessRun();
    pclose(pipe);
    return run;
}

bool writePdf(const QString &path, int pages)
{
    const QByteArray file = path.toUtf8();
    char err[256] = {};
    int rc = -1;
    qn::sharedEngineQueue().sync(
        [&] { rc = qn_bench_write_pdf(qn::sharedEngineContext(), file.constData(), pages, err, sizeof err); });
    if (rc != 0)
        std::fprintf(stderr, "cannot write %s: %s\n", file.constData(), err);
    return rc == 0;
}

void settle()
{
    qn::sharedEngineQueue().sync([] {});
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qn::sharedEngineQueue().sync([] {});
}

void waitFor(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // blocks until an event comes
}

// Opens the document and renders every page at `zoom` through page views.
// A few views are queued ahead so the engine queue never runs dry; each
// view goes once its image has arrived.
struct Timing {
    double wall = -1;
    double cpu = -1;
};

Timing renderThroughPageViews(const QString &path, int pages, double zoom)
{
    QElapsedTimer timer;
    timer.start();
    const double cpu0 = ownCpuSeconds();
    std::shared_ptr<qn::MuDocRef> doc = qn::MuDocRef::initWithFilename(path);
    if (!doc)
        return {};
    QWidget host;
    const QSizeF box(kPageW * zoom, kPageH * zoom);
    std::deque<qn::MuPageView *> queued;
    int next = 0, shown = 0;
    while (shown < pages) {
        while (next < pages && queued.size() < 3) {
            auto *view = new qn::MuPageView(QRect(QPoint(0, 0), box.toSize()), doc, next++, nullptr, &host);
            view->loadPageWithSize(box);
            queued.push_back(view);
        }
        qn::MuPageView *view = queued.front();
        waitFor([view] { return !view->pageImage().isNull(); });
        queued.pop_front();
        delete view;
        ++shown;
    }
    const Timing t{timer.nsecsElapsed() / 1e9, ownCpuSeconds() - cpu0};
    doc.reset();
    settle();
    return t;
}

double firstPageAfterOpen(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<qn::MuDocRef> doc = qn::MuDocRef::initWithFilename(path);
    if (!doc)
        return -1;
    QWidget host;
    auto *view = new qn::MuPageView(QRect(0, 0, int(kPageW), int(kPageH)), doc, 0, nullptr, &host);
    view->loadPageWithSize(QSizeF(kPageW, kPageH));
    waitFor([view] { return !view->pageImage().isNull(); });
    const double seconds = timer.nsecsElapsed() / 1e9;
    delete view;
    doc.reset();
    settle();
    return seconds;
}

// The child process of the memory figure: page views over the whole
// document, three in sight at a time.
int scrollThrough(const QString &path)
{
    qn::setSharedScreenScale(2.0f);
    std::shared_ptr<qn::MuDocRef> doc = qn::MuDocRef::initWithFilename(path);
    if (!doc)
        return 1;
    int pages = 0;
    qn::sharedEngineQueue().sync([&] {
        qn::engineTry(qn::sharedEngineContext(), [&](fz_context *ctx) { pages = fz_count_pages(ctx, doc->doc()); });
    });
    QWidget host;
    std::deque<QPointer<qn::MuPageView>> inSight;
    const QSizeF box(kPageW, kPageH);
    for (int top = 0; top < pages; ++top) {
        while (!inSight.empty() && inSight.front() && inSight.front()->number() < top) {
            inSight.front()->setCancel(true);
            delete inSight.front().data(); // no event loop runs here to serve deleteLater
            inSight.pop_front();
        }
        const int next = inSight.empty() ? top : inSight.back()->number() + 1;
        for (int i = next; i < std::min(top + 3, pages); ++i) {
            auto *view = new qn::MuPageView(QRect(QPoint(0, 0), box.toSize()), doc, i, nullptr, &host);
            view->loadPageWithSize(box);
            view->reSizeImageWithSize(box, QRectF(QPointF(0, 0), box), 1.0);
            inSight.emplace_back(view);
        }
        waitFor([&] {
            for (const auto &v : inSight)
                if (v && v->pageImage().isNull())
                    return false;
            return true;
        });
    }
    inSight.clear();
    return 0;
}

constexpr int kRuns = 5;

// The smaller of two times, where a negative time is a failed run.
double keepBest(double best, double run)
{
    if (run < 0)
        return best;
    return best < 0 || run < best ? run : best;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--measure") == 0)
        return measure(argv + 2);
    g_self = argv[0];
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The figures go to a copy of stdout; anything else printed to /dev/null.
    const int figures = dup(1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    close(devnull);
    g_out = fdopen(figures, "w");

    QApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--scroll") == 0)
        return scrollThrough(QString::fromLocal8Bit(argv[2]));

    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    QTemporaryDir dir;
    const QString small = dir.filePath("pages.pdf");
    const QString large = dir.filePath("pages500.pdf");
    if (!writePdf(small, pages) || !writePdf(large, 500))
        return 1;
    const std::string smallPath = small.toStdString(), largePath = large.toStdString();

    std::fprintf(g_out, "page rendering, %d pages of text and vector drawing (612 x 792 pt), best of %d\n", pages,
                 kRuns);
    std::fprintf(g_out, "(mutool: whole process; \"render only\" gives no output file, \"-o /dev/null\" also "
                        "encodes each page as PNG, the format it infers; the ratio is to render only)\n");
    std::fprintf(g_out, "%-6s %22s %22s %16s %14s\n", "zoom", "page views wall/cpu", "mutool render wall/cpu",
                 "mutool /dev/null", "ratio wall/cpu");
    qn::setSharedScreenScale(1.0f);
    for (int zoom : {1, 2, 4}) {
        const std::string dpi = std::to_string(72 * zoom), range = "1-" + std::to_string(pages);
        // Alternating, so both meet the same load on a shared machine.
        Timing ours, ref;
        for (int i = 0; i < kRuns; ++i) {
            const Timing o = renderThroughPageViews(small, pages, zoom);
            ours = {keepBest(ours.wall, o.wall), keepBest(ours.cpu, o.cpu)};
            const ProcessRun r = runProcess({"mutool", "draw", "-r", dpi, smallPath, range});
            if (r.status == 0)
                ref = {keepBest(ref.wall, r.seconds), keepBest(ref.cpu, r.cpu)};
        }
        const ProcessRun devnull = runProcess({"mutool", "draw", "-r", dpi, "-o", "/dev/null", smallPath, range});
        std::fprintf(g_out, "%5d%% %10.3fs / %7.3fs %10.3fs / %7.3fs %15.3fs %6.3f / %5.3f\n", zoom * 100, ours.wall,
                     ours.cpu, ref.wall, ref.cpu, devnull.seconds, ref.wall > 0 ? ours.wall / ref.wall : 0.0,
                     ref.cpu > 0 ? ours.cpu / ref.cpu : 0.0);
        std::fflush(g_out);
    }

    qn::setSharedScreenScale(2.0f);
    double first = -1, firstRef = -1;
    for (int i = 0; i < kRuns; ++i) {
        first = keepBest(first, firstPageAfterOpen(large));
        const ProcessRun r = runProcess({"mutool", "draw", "-r", "144", largePath, "1"});
        firstRef = keepBest(firstRef, r.status == 0 ? r.seconds : -1);
    }
    std::fprintf(g_out, "\nopen to first page image, 500-page document, screen scale 2 (144 dpi), best of %d\n", kRuns);
    std::fprintf(g_out, "page views %.3fs (in process), mutool draw page 1 %.3fs (whole process), ratio %.3f\n",
                 first, firstRef, firstRef > 0 ? first / firstRef : 0.0);
    std::fflush(g_out);

    ProcessRun scroll, scrollRef;
    for (int i = 0; i < 2; ++i) {
        const ProcessRun a = runProcess({g_self, "--scroll", largePath});
        const ProcessRun b = runProcess({"mutool", "draw", "-r", "144", largePath, "1-500"});
        if (a.status == 0) {
            scroll.seconds = keepBest(scroll.seconds, a.seconds);
            scroll.cpu = keepBest(scroll.cpu, a.cpu);
        }
        if (b.status == 0) {
            scrollRef.seconds = keepBest(scrollRef.seconds, b.seconds);
            scrollRef.cpu = keepBest(scrollRef.cpu, b.cpu);
        }
        scroll.peakKiB = std::max(scroll.peakKiB, a.peakKiB);
        scrollRef.peakKiB = std::max(scrollRef.peakKiB, b.peakKiB);
        scroll.status = a.status;
    }
    std::fprintf(g_out, "\n500 pages in sequence at screen scale 2 (stand-in for scrolling: three page views in "
                        "sight, each shown, then cancelled and deleted), best time and highest peak of 2\n");
    std::fprintf(g_out, "page views: %.2fs wall, %.2fs cpu, peak memory %ld MiB (whole process, Qt included)\n",
                 scroll.seconds, scroll.cpu, scroll.peakKiB / 1024);
    std::fprintf(g_out, "mutool draw -r 144 all pages: %.2fs wall, %.2fs cpu, peak memory %ld MiB\n",
                 scrollRef.seconds, scrollRef.cpu, scrollRef.peakKiB / 1024);
    std::fflush(g_out);
    return scroll.status == 0 ? 0 : 1;
}
