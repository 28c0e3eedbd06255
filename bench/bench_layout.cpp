// Open-to-layout time of the document controller for generated PDFs of
// 10, 1,000 and 5,000 pages (open, page count, every page's bounds, the
// tables, default zoom and the first layout pass), beside `mutool pages`
// on the same files, which also loads every page's bounds. Prints both and
// their ratio.
//
//   bench_layout [RUNS=5] [PAGE_COUNTS...]

#include "EngineGlobals.h"
#include "Locale.h"
#include "MuDocumentController.h"
#include "Plist.h"
#include "pdf_fixture.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

bool writePdf(const std::string &path, int pages)
{
    std::vector<qn_fx_page> list(static_cast<size_t>(pages));
    static const qn_fx_text line = {72, 100, 12, "A line of text on every page."};
    for (int i = 0; i < pages; ++i)
        list[static_cast<size_t>(i)] = {i % 7 == 3 ? 842.0f : 595.0f, i % 7 == 3 ? 595.0f : 842.0f, &line, 1, nullptr, 0};
    char err[256] = {};
    int rc = -1;
    qn::sharedEngineQueue().sync([&] {
        rc = qn_fx_write_pdf(qn::sharedEngineContext(), path.c_str(), list.data(), pages, nullptr, 0, err, sizeof err);
    });
    if (rc != 0)
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), err);
    return rc == 0;
}

// One open of the document up to its first layout pass.
double openToLayout(const QString &path, int expectedPages)
{
    const auto t0 = Clock::now();
    auto *c = qn::MuDocumentController::initWithType_filename_path("local", "bench", path, nullptr);
    c->view();
    c->boundsDidChangeNotification();
    const auto t1 = Clock::now();
    if (c->layout.pageCount != expectedPages || c->pageViews().isEmpty())
        std::fprintf(stderr, "unexpected layout: %d pages, %lld page views\n", c->layout.pageCount,
                     static_cast<long long>(c->pageViews().size()));
    delete c;
    qn::sharedEngineQueue().sync([] {}); // the drop of the document
    return seconds(t0, t1);
}

// One run of `mutool pages FILE` with its output discarded.
double mutoolPages(const std::string &path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {"mutool", "pages", path.c_str(), nullptr};
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "mutool", &actions, nullptr, const_cast<char **>(argv), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto t1 = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds(t0, t1) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    // Settings files are read from the cache folder: keep them out of the
    // user's own.
    QTemporaryDir home;
    setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("XDG_RUNTIME_DIR", home.path().toUtf8().constData(), 0);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    qn::applyNumericLocale();
    // The document area the main window would have written.
    QVariantMap area;
    area.insert(QStringLiteral("quillnest-mainWidth"), QStringLiteral("900"));
    area.insert(QStringLiteral("quillnest-mainHeight"), QStringLiteral("840"));
    qn::plistWriteFile(qn::MuDocumentController::screenInfoPath(), area);

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {10, 1000, 5000};

    std::printf("%8s %14s %14s %8s\n", "pages", "ours (ms)", "mutool (ms)", "ratio");
    for (int pages : counts) {
        const std::string path = home.path().toStdString() + "/bench-" + std::to_string(pages) + ".pdf";
        if (!writePdf(path, pages))
            return 1;
        double best = 1e9, bestRef = 1e9;
        for (int r = 0; r < runs; ++r) {
            best = std::min(best, openToLayout(QString::fromStdString(path), pages));
            const double ref = mutoolPages(path);
            if (ref < 0) {
                std::fprintf(stderr, "mutool pages failed (is mupdf-tools installed?)\n");
                return 1;
            }
            bestRef = std::min(bestRef, ref);
        }
        std::printf("%8d %14.2f %14.2f %8.2f\n", pages, best * 1e3, bestRef * 1e3, best / bestRef);
    }
    std::printf("best of %d runs each; mutool's figure includes its process start\n", runs);
    return 0;
}
