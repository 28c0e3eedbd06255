// Opening a document beside two references, all in this process on the
// same engine context.
//
//   bench_layout [--runs N] [--tool] [--engine-alone] [--no-time-bound] [--turn-memory-mb N] FILE...
//
// With no FILE, generated PDFs of 10, 1,000 and 5,000 pages are used. For
// each file:
//  - "opening turn": the document session's opening turn as a document tab
//    runs it (open, page count, every page's size, the outline with each
//    entry's page);
//  - "open to first layout": the document controller from its creation to
//    its first layout pass (the opening turn, the tables, default zoom and
//    the page views in sight);
//  - "longest main-thread stall": the longest single stretch the main thread
//    spent during "open to first layout", beside one 60 Hz frame.
// The references:
//  - "walk": one linear walk of the engine's: open, count the pages, load
//    and bound every page (a PDF's page tree cached first, so no page is
//    looked up from the root), load the outline; the same work as the
//    opening turn, the way an engine program would do it;
//  - "pages": what `mutool pages FILE` does: open, count, and per page look
//    up its page object from the root and read its boxes and rotation
//    (quadratic in the pages of a flat page tree).
// With --tool only the opening turn is timed, beside the engine's own tool
// on its first run in a process of its own (ToolRun): wall and processor
// time. The goal for a reflowable book is a ratio of at most 1.1.
// With --engine-alone, the same, then the opening turn beside the engine
// alone as its own tools run it: a context of its own (the engine's
// allocator and store), open, count the pages, bound the first one (what
// `mutool draw -o /dev/null FILE 1` does before it draws). The goal for a
// reflowable book is a ratio of at most 1.1; the EPUB check is timed on its
// own beside it, as the part of the turn the engine does not do, and the
// engine's work on a context of the reader's kind.
// Runs alternate; minimum, median and their ratios to each reference are
// printed.
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "Locale.h"
#include "MuDocumentController.h"
#include "Plist.h"
#include "bench_documents.h"
#include "bench_figures.h"
#include "pdf_fixture.h"
#include "qn_engine.h"

#include <QApplication>
#include <QEventLoop>
#include <QDir>
#include <QTemporaryDir>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

namespace {


struct Opened {
    int pages = 0;
    int outline = 0;
};

// The processor time this process has used, all threads (the opening turn
// runs on a worker while the main thread waits).
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The page faults this process has taken (memory first touched, or given
// back to the system and touched again): a cost the instruction counts
// do not show.
long pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

Opened openingTurn(const QString &path, double &seconds, double *cpu = nullptr, long *faults = nullptr)
{
    Opened o;
    const double cpuBefore = processCpuSeconds();
    const long faultsBefore = pageFaults();
    seconds = bench::timed([&] {
        auto opening = qn::DocumentSession::open(path, {.measure = true, .outline = true});
        if (opening && opening->session) {
            o.pages = opening->pageCount;
            o.outline = opening->outline ? int(opening->outline->size()) : 0;
        }
        opening.reset();
        qn::drainEngineWork(); // the drop of the document
    });
    if (cpu)
        *cpu = processCpuSeconds() - cpuBefore;
    if (faults)
        *faults = pageFaults() - faultsBefore;
    return o;
}

// The engine's own tool on its first run, as a person runs it: `mutool draw
// -o /dev/null FILE 1` in a process of its own (open, lay out every chapter
// to count the pages, draw the first, write the layout it learned to an
// accelerator file). Later runs read that file and skip the layout, so
// each run starts without one: the tool is pointed (TEMP) at a folder of
// the bench's own, emptied before every run, and the file found there
// afterwards shows the run laid the document out.
class ToolRun {
public:
    explicit ToolRun(const QString &folder) : folder_(folder)
    {
        const char *named = std::getenv("QN_MUTOOL");
        tool_ = named && *named ? named : "mutool";
        QDir().mkpath(folder_);
    }
    const std::string &tool() const { return tool_; }
    // Wall seconds of one first run, and its processor seconds (user and
    // system) in *cpu; -1 when the tool could not be run or failed.
    double run(const QString &path, double *cpu = nullptr)
    {
        clear();
        const std::string file = path.toLocal8Bit().toStdString();
        const std::string temp = "TEMP=" + folder_.toLocal8Bit().toStdString();
        std::vector<std::string> env = {temp};
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "TEMP=", 5) != 0)
                env.emplace_back(*e);
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {tool_, "draw", "-o", "/dev/null", file, "1"};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Its warnings would time the terminal.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int status = 0;
        rusage usage{};
        const auto start = bench::Clock::now();
        const int spawned = posix_spawnp(&pid, tool_.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return -1;
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        const double seconds = bench::secondsSince(start);
        if (cpu)
            *cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        faults_ = usage.ru_minflt + usage.ru_majflt;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        laidOut_ = !QDir(folder_).entryList({QStringLiteral("*.accel")}, QDir::Files).isEmpty();
        clear();
        return seconds;
    }
    // Whether the last run wrote its accelerator where it was told to.
    bool laidOut() const { return laidOut_; }
    // The page faults of the last run.
    long faults() const { return faults_; }

private:
    void clear()
    {
        QDir dir(folder_);
        for (const QString &name : dir.entryList({QStringLiteral("*.accel")}, QDir::Files))
            dir.remove(name);
    }
    QString folder_;
    std::string tool_;
    bool laidOut_ = false;
    long faults_ = 0;
};

// From the controller's creation to its first layout, as a tab does it: the
// opening turn runs on the engine queue while the main thread turns its
// event loop. stall: the longest stretch the main thread spent in one go
// (creating the controller, or handling one batch of events).
double openToLayout(const QString &path, double *stall = nullptr)
{
    double longest = 0;
    const double total = bench::timed([&] {
        qn::MuDocumentController *c = nullptr;
        longest = bench::timed([&] {
            c = qn::MuDocumentController::initWithType_filename_path("local", "bench", path, nullptr);
            c->view();
        });
        while (c->isOpening()) {
            const double s = bench::timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
            longest = std::max(longest, s);
        }
        // What the posted passes of the opening do, the first layout among them.
        longest = std::max(longest, bench::timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents); }));
        longest = std::max(longest, bench::timed([&] { c->boundsDidChangeNotification(); }));
        if (c->pageViews().isEmpty())
            std::fprintf(stderr, "no page views after the first layout\n");
        delete c;
        qn::drainEngineWork();
    });
    if (stall)
        *stall = longest;
    return total;
}

// The work of `mutool pages FILE`, without its printing.
double enginePages(const QString &path)
{
    const QByteArray file = path.toUtf8();
    return bench::engineSeconds([&](fz_context *ctx) {
        pdf_document *doc = pdf_open_document(ctx, file.constData());
        fz_try(ctx)
        {
            const int n = pdf_count_pages(ctx, doc);
            float sink = 0;
            for (int i = 0; i < n; ++i) {
                pdf_obj *page = pdf_lookup_page_obj(ctx, doc, i);
                for (pdf_obj *key : {PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(ArtBox), PDF_NAME(BleedBox),
                                     PDF_NAME(TrimBox)})
                    sink += pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, page, key)).x1;
                sink += float(pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Rotate))));
                sink += pdf_to_real(ctx, pdf_dict_get(ctx, page, PDF_NAME(UserUnit)));
            }
            if (sink == -1)
                std::fprintf(stderr, " ");
        }
        fz_always(ctx) pdf_drop_document(ctx, doc);
        fz_catch(ctx) fz_rethrow(ctx);
    });
}

// One linear walk of the engine's over the document: open, count, load and
// bound every page, load the outline (with each entry's page).
double engineWalk(const QString &path)
{
    const QByteArray file = path.toUtf8();
    return bench::engineSeconds([&](fz_context *ctx) {
        fz_document *doc = fz_open_document(ctx, file.constData());
        pdf_document *pdf = pdf_specifics(ctx, doc);
        fz_outline *outline = nullptr;
        bool tree = false;
        fz_var(outline);
        fz_var(tree);
        fz_try(ctx)
        {
            const int n = fz_count_pages(ctx, doc);
            if (pdf) {
                pdf_load_page_tree(ctx, pdf);
                tree = true;
            }
            float sink = 0;
            for (int i = 0; i < n; ++i) {
                fz_page *page = fz_load_page(ctx, doc, i);
                sink += fz_bound_page(ctx, page).x1;
                fz_drop_page(ctx, page);
            }
            outline = fz_load_outline(ctx, doc);
            if (sink == -1)
                std::fprintf(stderr, " ");
        }
        fz_always(ctx)
        {
            fz_drop_outline(ctx, outline);
            if (tree)
                pdf_drop_page_tree(ctx, pdf);
            fz_drop_document(ctx, doc);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
}

// The engine's messages are dropped on the references' own contexts, as the
// reader's log drops repeats: writing thousands of them would time stderr.
void quiet(void *, const char *) {}

fz_context *referenceContext()
{
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (ctx) {
        fz_set_warning_callback(ctx, quiet, nullptr);
        fz_set_error_callback(ctx, quiet, nullptr);
    }
    return ctx;
}

// The engine alone: a context as the engine's tools make it, on the main
// thread. With `counting`, the same work on a context of the reader's kind
// (its counting allocator, its store), to tell that allocator's share.
double engineAlone(const QString &path, bool counting = false)
{
    const QByteArray file = path.toUtf8();
    return bench::timed([&] {
        fz_context *ctx = counting ? qn_new_engine_context() : referenceContext();
        if (!ctx)
            return;
        if (counting) {
            fz_set_warning_callback(ctx, quiet, nullptr);
            fz_set_error_callback(ctx, quiet, nullptr);
        }
        fz_document *doc = nullptr;
        qn::engineTry(ctx, [&](fz_context *c) {
            fz_register_document_handlers(c);
            doc = fz_open_document(c, file.constData());
            if (fz_count_pages(c, doc) > 0) {
                fz_page *page = fz_load_page(c, doc, 0);
                fz_bound_page(c, page);
                fz_drop_page(c, page);
            }
        });
        fz_drop_document(ctx, doc);
        if (counting)
            qn_drop_engine_context(ctx);
        else
            fz_drop_context(ctx);
    });
}

// The EPUB check alone, on a context as above.
double checkAlone(const QString &path)
{
    const QByteArray file = path.toUtf8();
    return bench::timed([&] {
        fz_context *ctx = referenceContext();
        if (!ctx)
            return;
        fz_stream *stm = nullptr;
        qn::engineTry(ctx, [&](fz_context *c) {
            stm = qn_open_file_stream(c, file.constData());
            qn_check_epub(c, stm);
        });
        fz_drop_stream(ctx, stm);
        fz_drop_context(ctx);
    });
}

double loadAverage()
{
    double load[1] = {-1};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The opening turn against the tool's first run, alternately, `runs` times
// each after one warm-up round of both: wall time, and the processor time
// each side used (what the machine's load moves least).
bool compareWithTool(const QString &file, int runs, ToolRun &tool)
{
    const double loadBefore = loadAverage();
    double unused = 0;
    openingTurn(file, unused);
    if (tool.run(file) < 0) {
        std::fprintf(stderr, "cannot run %s draw on %s (set QN_MUTOOL to the tool)\n", tool.tool().c_str(),
                     file.toLocal8Bit().constData());
        return false;
    }
    if (!tool.laidOut())
        std::fprintf(stderr, "the tool wrote no accelerator where it was told to: its runs may not be first runs\n");
    bench::Pair wall, cpu;
    std::vector<double> oursFaults, toolFaults;
    for (int i = 0; i < runs; ++i) {
        double seconds = 0, processor = 0;
        long faults = 0;
        openingTurn(file, seconds, &processor, &faults);
        wall.oursRuns.push_back(seconds);
        cpu.oursRuns.push_back(processor);
        oursFaults.push_back(double(faults));
        wall.refRuns.push_back(tool.run(file, &processor));
        cpu.refRuns.push_back(processor);
        toolFaults.push_back(double(tool.faults()));
    }
    for (bench::Pair *p : {&wall, &cpu}) {
        p->ours = bench::figuresOf(p->oursRuns);
        p->ref = bench::figuresOf(p->refRuns);
    }
    bench::printRow("opening turn / tool, wall", wall);
    std::printf("  ratio per run: %s\n", bench::spreadOf(wall).c_str());
    bench::printRow("opening turn / tool, cpu", cpu);
    std::printf("  ratio per run: %s\n", bench::spreadOf(cpu).c_str());
    std::printf("  page faults, median: opening turn %.0f, tool %.0f\n", bench::figuresOf(oursFaults).median,
                bench::figuresOf(toolFaults).median);
    std::printf("  load average %.2f before, %.2f after\n", loadBefore, loadAverage());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const bool workers = bench::useWorkers(argc, argv);
    std::printf("documents: %s\n", workers ? "in worker processes" : "in process");
    bench::DocumentApp app(argv);
    const QTemporaryDir &home = app.home;

    int runs = 7;
    bool alone = false;
    bool toolOnly = false;
    std::vector<QString> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--engine-alone"))
            alone = true;
        else if (!std::strcmp(argv[i], "--tool"))
            toolOnly = true;
        else if (!std::strcmp(argv[i], "--no-time-bound")) {
            // Neither the window without progress nor the processor time
            // (a run under an instruction counter is fifty times slower).
            qn::DocumentSession::setOpenTurnLimitForTesting(3600 * 1000);
            qn::DocumentSession::setOpenTurnCostForTesting(3600 * 1000);
        }
        else if (!std::strcmp(argv[i], "--turn-memory-mb") && i + 1 < argc)
            qn::DocumentSession::setOpenTurnMemoryForTesting(size_t(std::max(1, std::atoi(argv[++i]))) << 20);
        else
            files.push_back(QString::fromLocal8Bit(argv[i]));
    }
    if (files.empty()) {
        for (int pages : {10, 1000, 5000}) {
            const std::string path = home.path().toStdString() + "/bench-" + std::to_string(pages) + ".pdf";
            if (!bench::writeTextPdf(path, pages))
                return 1;
            files.push_back(QString::fromStdString(path));
        }
    }
    std::printf("opening, %d interleaved runs; refs in process: walk (one linear walk of the engine's), pages "
                "(the work of `mutool pages`)\n",
                runs);
    for (const QString &file : files) {
        double unused = 0;
        const Opened o = openingTurn(file, unused);
        if (o.pages == 0) {
            std::fprintf(stderr, "cannot open %s\n", file.toLocal8Bit().constData());
            return 1;
        }
        std::printf("\n%s: %d pages, %d outline entries\n", file.toLocal8Bit().constData(), o.pages, o.outline);
        bench::printHeader("");
        if (toolOnly || alone) {
            ToolRun tool(home.path() + QStringLiteral("/tool-temp"));
            if (!compareWithTool(file, runs, tool))
                return 1;
            if (toolOnly)
                continue;
        }
        if (alone) {
            const std::vector<bench::Pair> pairs = bench::interleave(
                runs,
                [&] {
                    double s = 0;
                    openingTurn(file, s);
                    return s;
                },
                {[&] { return engineAlone(file); }, [&] { return checkAlone(file); },
                 [&] { return engineAlone(file, true); }});
            bench::printRow("opening turn / engine alone", pairs[0]);
            std::printf("  ratio per run: %s\n", bench::spreadOf(pairs[0]).c_str());
            bench::printRow("opening turn / check alone", pairs[1]);
            bench::printRow("opening turn / counting ctx", pairs[2]);
            // What the turn held at most above what the engine held before
            // it (the turn counts the reader's own tables there too).
            // The turn runs on a worker of its own: the whole engine's figures.
            size_t before = 0, peak = 0;
            qn::sharedEngineQueue().sync([&] {
                qn_engine_reset_memory_all_peak(qn::sharedEngineContext());
                before = qn_engine_memory_all_in_use(qn::sharedEngineContext());
            });
            double unusedSeconds = 0;
            openingTurn(file, unusedSeconds);
            qn::sharedEngineQueue().sync([&] { peak = qn_engine_memory_all_peak(qn::sharedEngineContext()); });
            std::printf("  opening turn held at most %.1f MB above the engine's %.1f MB\n",
                        double(peak - std::min(peak, before)) / 1048576, double(before) / 1048576);
            continue;
        }
        const std::vector<std::function<double()>> refs = {[&] { return engineWalk(file); },
                                                           [&] { return enginePages(file); }};
        const auto rows = [](const char *what, const std::vector<bench::Pair> &pairs) {
            bench::printRow((std::string(what) + " / walk").c_str(), pairs[0]);
            bench::printRow((std::string(what) + " / pages").c_str(), pairs[1]);
        };
        rows("opening turn", bench::interleave(
                                 runs,
                                 [&] {
                                     double s = 0;
                                     openingTurn(file, s);
                                     return s;
                                 },
                                 refs));
        std::vector<double> stalls;
        rows("open to first layout", bench::interleave(
                                         runs,
                                         [&] {
                                             double stall = 0;
                                             const double s = openToLayout(file, &stall);
                                             stalls.push_back(stall);
                                             return s;
                                         },
                                         refs));
        // Beside one frame at 60 Hz; the warm-up run is not counted.
        stalls.erase(stalls.begin());
        const double frame = 1.0 / 60;
        const double worst = *std::max_element(stalls.begin(), stalls.end());
        const bench::Figures f = bench::figuresOf(stalls);
        std::printf("%-28s %10.2f %10.2f %10.2f %10.2f %8.3f %8.3f   (max %.2f ms)\n", "longest main-thread stall",
                    f.min * 1e3, frame * 1e3, f.median * 1e3, frame * 1e3, f.min / frame, f.median / frame,
                    worst * 1e3);
    }
    return 0;
}
