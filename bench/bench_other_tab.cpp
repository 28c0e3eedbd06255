// How long another tab's page takes to show while one document's long
// engine work runs, beside the same page with nothing else running.
//
//   bench_other_tab [--asks N] [--wait S]
//
// The long work, each on generated documents and stopped after the asks:
//  - opening a 1.2 KB book whose chapter of <div>s nested 12,000 deep is
//    listed 500 times in its spine (each listing is laid out again);
//  - drawing a page of 2,000 strokes as wide as the page;
//  - searching for an absent word over pages of 400,000 one-point texts;
//  - printing a page of 1,000 wide strokes.
// Meanwhile a page view of another document (a plain page of text, a new
// view of the next page each time, as a tab being paged) is asked for its
// page N times (default 8), half a second apart; each ask is timed from the
// view's request to its image on the main thread, waiting at most S seconds
// (default 40). Printed: min, median and max in ms, how many asks had no
// page within the wait, and whether the long work was still running after
// the last ask (so every ask met it).
#include "bench_documents.h"
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MuPageView.h"
#include "MuPrintView.h"
#include "TextSearch.h"
#include "pdf_fixture.h"
#include "writer_formats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char *kLine = "BT /F1 20 Tf 40 300 Td (a page of the other tab) Tj ET\n";

bool writeDrawn(const QString &path, const std::vector<qn_fx_drawn_page> &pages)
{
    const QByteArray file = path.toUtf8();
    char err[256] = {};
    int rc = -1;
    qn::sharedEngineQueue().sync([&] {
        rc = qn_fx_write_drawn_pdf(qn::sharedEngineContext(), file.constData(), pages.data(), int(pages.size()), err,
                                   sizeof err);
    });
    if (rc != 0)
        std::fprintf(stderr, "cannot write %s: %s\n", file.constData(), err);
    return rc == 0;
}

bool writeDeepBook(const QString &path)
{
    const QByteArray file = path.toUtf8();
    char err[256] = {};
    int rc = -1;
    qn::sharedEngineQueue().sync([&] {
        rc = qn_fx_write_repeated_nested_epub(qn::sharedEngineContext(), file.constData(), 12000, 500, err,
                                              sizeof err);
    });
    if (rc != 0)
        std::fprintf(stderr, "cannot write %s: %s\n", file.constData(), err);
    return rc == 0;
}

std::shared_ptr<qn::DocumentSession> openSession(const QString &path)
{
    const auto opening = qn::DocumentSession::open(path, {});
    return opening ? opening->session : nullptr;
}

void waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

// What stops the long work, and whether it is still running.
struct Started {
    std::function<void()> stop = [] {};
    std::function<bool()> running = [] { return false; };
};

struct Work {
    const char *name;
    std::function<Started(QWidget *host)> start;
};

} // namespace

int main(int argc, char **argv)
{
    const bool workers = bench::useWorkers(argc, argv);
    std::printf("documents: %s\n", workers ? "in worker processes" : "in process");
    QApplication app(argc, argv);
    int asks = 8, waitS = 40;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--asks"))
            asks = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--wait"))
            waitS = std::max(1, std::atoi(argv[++i]));
    }
    QTemporaryDir dir;
    const QString deep = dir.filePath("deep.epub"), drawn = dir.filePath("drawn.pdf"),
                  searched = dir.filePath("searched.pdf"), printed = dir.filePath("printed.pdf"),
                  other = dir.filePath("other.pdf");
    std::vector<qn_fx_drawn_page> slowText(4, {300, 400, QN_FX_TINY_TEXT, 400000});
    if (!writeDeepBook(deep) || !writeDrawn(drawn, {{300, 400, QN_FX_WIDE_STROKE, 2000}}) ||
        !writeDrawn(searched, slowText) || !writeDrawn(printed, {{300, 400, QN_FX_WIDE_STROKE, 1000}}) ||
        !writeDrawn(other, std::vector<qn_fx_drawn_page>(size_t(asks) * 6, {300, 400, kLine, 1})))
        return 1;
    const std::shared_ptr<qn::DocumentSession> tab = openSession(other);
    if (!tab)
        return 1;

    const Work works[] = {
        {"nothing else (reference)", [](QWidget *) { return Started{}; }},
        {"opening a deep book",
         [&](QWidget *) {
             auto *owner = new QObject;
             auto done = std::make_shared<bool>(false);
             qn::DocumentSession::openAsync(deep, {.measure = true, .outline = true}, owner,
                                            [done](const auto &) { *done = true; });
             return Started{[owner] { delete owner; }, [done] { return !*done; }};
         }},
        {"drawing a slow page",
         [&](QWidget *host) {
             const auto session = openSession(drawn);
             auto *view = new qn::MuPageView(QRectF(0, 0, 300, 400), session, 0, nullptr, host);
             view->loadPageWithSize(QSizeF(300, 400));
             return Started{[view] { delete view; },
                            [view] { return view->pageImage().isNull() && view->refusalNotice().isEmpty(); }};
         }},
        {"searching slow pages",
         [&](QWidget *) {
             const auto session = openSession(searched);
             auto search = std::make_shared<qn::TextSearch>(session, int(slowText.size()), 0, 1, "absent", nullptr,
                                                            [](const auto &) {});
             return Started{[search] { search->cancel(); }, [search] { return search->running(); }};
         }},
        {"printing a slow page",
         [&](QWidget *) {
             auto view = std::make_shared<qn::MuPrintView>(openSession(printed));
             auto done = std::make_shared<bool>(false);
             view->imageBack(0, std::make_shared<std::atomic<bool>>(false),
                             [view, done](const QImage &, qn::DocumentSession::PageRefusal) { *done = true; });
             return Started{[] {}, [done] { return !*done; }};
         }},
    };

    std::printf("another tab's page, from its request to its image (ms), %d asks half a second apart\n", asks);
    std::printf("%-28s %8s %8s %8s %8s %s\n", "while", "min", "median", "max", "no page", "work still running");
    int next = 0;
    for (const Work &work : works) {
        auto host = std::make_unique<QWidget>();
        host->resize(800, 900);
        Started started = work.start(host.get());
        pause(300); // the long work is under way
        std::vector<double> ms;
        int missed = 0;
        for (int a = 0; a < asks; ++a) {
            auto *view = new qn::MuPageView(QRectF(400, 0, 300, 400), tab, next++, nullptr, host.get());
            QElapsedTimer clock;
            clock.start();
            view->loadPageWithSize(QSizeF(300, 400));
            waitFor([view] { return !view->pageImage().isNull(); }, waitS * 1000);
            if (view->pageImage().isNull())
                ++missed;
            else
                ms.push_back(double(clock.nsecsElapsed()) / 1e6);
            delete view;
            pause(500);
        }
        const bool running = started.running();
        started.stop();
        host.reset();
        qn::drainEngineWork();
        QCoreApplication::processEvents();
        std::sort(ms.begin(), ms.end());
        if (ms.empty())
            std::printf("%-28s %8s %8s %8s %8d %s\n", work.name, "-", "-", "-", missed, running ? "yes" : "no");
        else
            std::printf("%-28s %8.1f %8.1f %8.1f %8d %s\n", work.name, ms.front(), ms[ms.size() / 2], ms.back(),
                        missed, running ? "yes" : "no");
        std::fflush(stdout);
    }
    return 0;
}
