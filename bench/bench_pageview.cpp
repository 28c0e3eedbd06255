// Page rendering through page views beside the engine's own draw loop, both
// in this process on the same engine context.
//
//   bench_pageview [FILE...] [--pages N] [--runs N] [--dpi N]...
//
// FILE is any document (default: a generated 30-page PDF of text and vector
// drawing); with several, the pages of each follow the previous file's.
// Both sides render the same first N pages of each file (default all, at
// most 100) in RGB without alpha, on one thread, at 72, 144 and 288 dpi (or
// the resolutions given),
// with every file opened once before the runs:
//  - ours: a page view per page through the file's document session (three
//    in flight, as in a scrolling window, in one host widget made before
//    the runs) asked for the page fitted into its box at screen scale 1,
//    each view deleted once its image has arrived on the main thread, so
//    each image lives while two more pages are drawn; timed until what the
//    views queued has run or been dropped;
//  - reference: the draw loop of `mutool draw -r DPI FILE PAGES` without an
//    output file: per page load, record a display list, clear the pixmap of
//    the page's rounded bounds to white, replay the list through a draw
//    device, drop the list and page; one pixmap serves every page and run;
//    it draws the documents of ours' sessions, so both share fonts, glyphs
//    and parsed objects.
// Runs alternate; the minimum and median of each side and their ratios are
// printed, in wall time and in the engine thread's processor time (steadier
// on a loaded machine), with the range of the run-by-run wall-time ratios,
// the page faults of a run and how many pages' text the views read (their
// word step, which runs whenever the engine waits for the main thread).
#include "bench_documents.h"
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "MuPageRender.h"
#include "MuPageView.h"
#include "ScreenScale.h"
#include "bench_figures.h"

#include <QApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <mupdf/fitz.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

extern "C" int qn_bench_write_pdf(fz_context *ctx, const char *path, int page_count, char *err, size_t errlen);

namespace {

void waitFor(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Waits until every task queued on the engine queue so far has run or been
// dropped, in both lanes (a page view's queued word step holds its page),
// and the pages they let go have been dropped. One background task runs
// after all of them: the worker takes the interactive lane first, where
// the drop of a page let go by a dropped word step goes. A second round
// follows only while pages, their lists or images are still alive (let go
// by the posted events), so the wait usually costs one hop to the engine,
// like the reference's.
void settle()
{
    for (int round = 0; round < 2; ++round) {
        std::promise<void> drained;
        qn::sharedEngineQueue().async(qn::SerialQueue::Lane::Background, [&drained] { drained.set_value(); });
        drained.get_future().wait();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const qn::PageEngineCounts alive = qn::livePageEngineObjects();
        if (alive.pages == 0 && alive.lists == 0 && alive.pixmaps == 0)
            return;
    }
}

// The page sizes (points) of the first `pages` pages.
std::vector<QSizeF> pageSizes(const QString &path, int pages)
{
    std::vector<QSizeF> sizes;
    const QByteArray file = path.toUtf8();
    qn::sharedEngineQueue().sync([&] {
        qn::engineTry(qn::sharedEngineContext(), [&](fz_context *ctx) {
            fz_document *doc = fz_open_document(ctx, file.constData());
            fz_try(ctx)
            {
                const int n = std::min(pages, fz_count_pages(ctx, doc));
                for (int i = 0; i < n; ++i) {
                    fz_page *page = fz_load_page(ctx, doc, i);
                    const fz_rect b = fz_bound_page(ctx, page);
                    fz_drop_page(ctx, page);
                    sizes.emplace_back(b.x1 - b.x0, b.y1 - b.y0);
                }
            }
            fz_always(ctx) fz_drop_document(ctx, doc);
            fz_catch(ctx) fz_rethrow(ctx);
        });
    });
    return sizes;
}

// One file of the run and the sizes of its pages taking part.
struct Document {
    QString path;
    std::vector<QSizeF> sizes;
};

// Processor time of the engine queue's worker, where both sides draw, for
// figures that a loaded machine moves less than wall time (the main thread
// works beside it and is left out).
double engineThreadSeconds()
{
    timespec t{};
    qn::sharedEngineQueue().sync([&t] { clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t); });
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Page faults of the process so far: memory touched for the first time.
double pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt + usage.ru_majflt);
}

// Every file's pages in turn through page views of the open sessions, three
// in flight: each view is deleted once its image has arrived on the main
// thread, so every image stays alive while two more pages are drawn. Timed
// until the pages' engine objects have been dropped. The views are made in
// `host`, made once like the reference's pixmap: a reader's pages go into
// a document view that is already there.
double throughPageViews(const std::vector<std::shared_ptr<qn::MuDocRef>> &sessions,
                        const std::vector<Document> &documents, double zoom, QWidget &host)
{
    struct Item {
        std::shared_ptr<qn::MuDocRef> session;
        int page;
        QSizeF box;
    };
    std::vector<Item> items;
    for (size_t d = 0; d < documents.size(); ++d)
        for (size_t i = 0; i < documents[d].sizes.size(); ++i)
            items.push_back({sessions[d], int(i), documents[d].sizes[i] * zoom});
    const auto start = bench::Clock::now();
    std::deque<qn::MuPageView *> queued;
    size_t next = 0, shown = 0;
    while (shown < items.size()) {
        while (next < items.size() && queued.size() < 3) {
            const Item &item = items[next++];
            auto *view = new qn::MuPageView(QRect(QPoint(0, 0), item.box.toSize()), item.session, item.page, nullptr,
                                            &host);
            view->loadPageWithSize(item.box);
            queued.push_back(view);
        }
        qn::MuPageView *view = queued.front();
        waitFor([view] { return !view->pageImage().isNull(); });
        queued.pop_front();
        delete view;
        ++shown;
    }
    settle();
    return bench::secondsSince(start);
}

// The draw loop of the engine's own tool (mutool draw: load the page, record
// it into a display list, clear the pixmap to white, replay the list through
// a draw device) over the open documents, on the engine queue, into one
// pixmap kept from page to page and run to run (made again only for a page
// of another pixel box): the engine's speed with no allocation in the way.
double engineDrawLoop(const std::vector<fz_document *> &docs, const std::vector<Document> &documents, double zoom,
                      fz_pixmap *&pix)
{
    double seconds = -1;
    // Timed from the main thread, like ours: the hop to the engine queue
    // counts on both sides.
    const auto start = bench::Clock::now();
    qn::sharedEngineQueue().sync([&] {
        const qn::EngineResult r = qn::engineTry(qn::sharedEngineContext(), [&](fz_context *ctx) {
            fz_page *page = nullptr;
            fz_display_list *list = nullptr;
            fz_device *dev = nullptr;
            fz_var(page);
            fz_var(list);
            fz_var(dev);
            fz_try(ctx)
            {
                const fz_matrix ctm = fz_scale(float(zoom), float(zoom));
                for (size_t d = 0; d < docs.size(); ++d) {
                    for (int i = 0; i < int(documents[d].sizes.size()); ++i) {
                        page = fz_load_page(ctx, docs[d], i);
                        const fz_rect bounds = fz_bound_page(ctx, page);
                        list = fz_new_display_list(ctx, bounds);
                        dev = fz_new_list_device(ctx, list);
                        fz_run_page(ctx, page, dev, fz_identity, nullptr);
                        fz_close_device(ctx, dev);
                        fz_drop_device(ctx, dev);
                        dev = nullptr;
                        const fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
                        if (!pix || pix->x != box.x0 || pix->y != box.y0 || pix->w != box.x1 - box.x0
                            || pix->h != box.y1 - box.y0) {
                            fz_drop_pixmap(ctx, pix);
                            pix = nullptr;
                            pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
                        }
                        fz_clear_pixmap_with_value(ctx, pix, 255);
                        dev = fz_new_draw_device(ctx, ctm, pix);
                        fz_run_display_list(ctx, list, dev, fz_identity, fz_rect_from_irect(box), nullptr);
                        fz_close_device(ctx, dev);
                        fz_drop_device(ctx, dev);
                        dev = nullptr;
                        fz_drop_display_list(ctx, list);
                        list = nullptr;
                        fz_drop_page(ctx, page);
                        page = nullptr;
                    }
                }
            }
            fz_always(ctx)
            {
                fz_drop_device(ctx, dev);
                fz_drop_display_list(ctx, list);
                fz_drop_page(ctx, page);
            }
            fz_catch(ctx) fz_rethrow(ctx);
        });
        if (r.ok)
            seconds = 0;
    });
    return seconds < 0 ? seconds : bench::secondsSince(start);
}

} // namespace

int main(int argc, char **argv)
{
    const bool workers = bench::useWorkers(argc, argv);
    std::printf("documents: %s\n", workers ? "in worker processes" : "in process");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QStringList paths;
    int maxPages = 100, runs = 7;
    std::vector<int> resolutions;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--pages") && i + 1 < argc)
            maxPages = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--dpi") && i + 1 < argc)
            resolutions.push_back(std::max(1, std::atoi(argv[++i])));
        else
            paths.append(QString::fromLocal8Bit(argv[i]));
    }
    QTemporaryDir dir;
    if (paths.isEmpty()) {
        paths.append(dir.filePath("pages.pdf"));
        const QByteArray file = paths.front().toUtf8();
        char err[256] = {};
        int rc = -1;
        qn::sharedEngineQueue().sync(
            [&] { rc = qn_bench_write_pdf(qn::sharedEngineContext(), file.constData(), 30, err, sizeof err); });
        if (rc != 0) {
            std::fprintf(stderr, "cannot write %s: %s\n", file.constData(), err);
            return 1;
        }
    }
    std::vector<Document> documents;
    size_t pages = 0;
    for (const QString &path : paths) {
        documents.push_back({path, pageSizes(path, maxPages)});
        if (documents.back().sizes.empty()) {
            std::fprintf(stderr, "cannot read %s\n", path.toLocal8Bit().constData());
            return 1;
        }
        pages += documents.back().sizes.size();
    }
    qn::setSharedScreenScale(1.0f);
    // Every file is opened once, before the runs, and kept open: the figures
    // are of drawing pages, as in a reader with its documents open (opening
    // is bench_layout's). Closing the last document gives the engine's
    // caches and the freed memory back, which would otherwise fall between
    // the runs. The reference draws the sessions' own documents: with a
    // second copy of each open, every font would be loaded twice, the
    // engine's one glyph cache would hold each glyph twice in the same hash
    // chains, and the side that drew first would walk past the other's
    // glyphs on every lookup (about 4% of a 72 dpi render).
    std::vector<std::shared_ptr<qn::MuDocRef>> sessions;
    std::vector<fz_document *> docs;
    for (const Document &document : documents) {
        sessions.push_back(qn::MuDocRef::initWithFilename(document.path));
        if (!sessions.back()) {
            std::fprintf(stderr, "cannot open %s\n", document.path.toLocal8Bit().constData());
            return 1;
        }
        fz_document *doc = sessions.back()->doc();
        // In worker processes the sessions hold no engine document here:
        // the reference opens its own.
        if (!doc) {
            const QByteArray file = document.path.toUtf8();
            qn::sharedEngineQueue().sync([&] {
                fz_try(qn::sharedEngineContext()) doc = fz_open_document(qn::sharedEngineContext(), file.constData());
                fz_catch(qn::sharedEngineContext()) doc = nullptr;
            });
        }
        if (!doc) {
            std::fprintf(stderr, "cannot open %s\n", document.path.toLocal8Bit().constData());
            return 1;
        }
        docs.push_back(doc);
    }
    std::printf("page rendering, %zu pages, RGB, no alpha, one thread, %d interleaved runs:\n", pages, runs);
    for (const Document &document : documents)
        std::printf("  %s, pages 1-%zu\n", document.path.toLocal8Bit().constData(), document.sizes.size());
    std::printf("ours: page views of the open documents' sessions, three in flight; ref: the engine's draw loop "
                "(mutool draw) into one reused pixmap; in process, documents open before the runs\n");
    bench::printHeader("wall time");
    QWidget host;
    std::vector<std::string> spreads;
    std::vector<std::pair<std::string, bench::Pair>> processor;
    std::vector<std::string> faults;
    std::vector<std::string> wordSteps;
    if (resolutions.empty())
        resolutions = {72, 144, 288};
    for (int dpi : resolutions) {
        const double zoom = dpi / 72.0;
        std::vector<double> oursCpu, refCpu, oursFaults, refFaults, oursWords;
        fz_pixmap *pix = nullptr;
        // The processor time of each run, beside its wall time.
        auto withCpu = [](std::vector<double> &cpu, std::vector<double> &faults, const std::function<double()> &run) {
            const double before = engineThreadSeconds(), faultsBefore = pageFaults();
            const double seconds = run();
            cpu.push_back(engineThreadSeconds() - before);
            faults.push_back(pageFaults() - faultsBefore);
            return seconds;
        };
        const bench::Pair p = bench::interleave(
            runs,
            [&] {
                const int wordsBefore = qn::DocumentSession::wordExtractions();
                const double seconds = withCpu(oursCpu, oursFaults, [&] {
                    return throughPageViews(sessions, documents, zoom, host);
                });
                oursWords.push_back(qn::DocumentSession::wordExtractions() - wordsBefore);
                return seconds;
            },
            [&] { return withCpu(refCpu, refFaults, [&] { return engineDrawLoop(docs, documents, zoom, pix); }); });
        qn::sharedEngineQueue().sync([&] { fz_drop_pixmap(qn::sharedEngineContext(), pix); });
        const std::string label = std::to_string(dpi) + " dpi";
        bench::printRow(label.c_str(), p);
        spreads.push_back(label + ": " + bench::spreadOf(p));
        // The warm-up pair is not counted.
        // The first run draws into memory nothing has touched yet.
        const int firstOurs = int(oursFaults.front()), firstRef = int(refFaults.front());
        for (std::vector<double> *v : {&oursCpu, &refCpu, &oursFaults, &refFaults, &oursWords})
            v->erase(v->begin());
        faults.push_back(label + ": ours " + std::to_string(int(bench::figuresOf(oursFaults).median)) + ", ref "
                         + std::to_string(int(bench::figuresOf(refFaults).median)) + " (first run: ours "
                         + std::to_string(firstOurs) + ", ref " + std::to_string(firstRef) + ")");
        // A view's word step runs whenever the engine would otherwise wait
        // for the main thread; the reference reads no text.
        std::string steps;
        for (double n : oursWords) {
            if (!steps.empty())
                steps += ' ';
            steps += std::to_string(int(n));
        }
        wordSteps.push_back(label + ": " + steps);
        processor.emplace_back(label, bench::Pair{bench::figuresOf(oursCpu), bench::figuresOf(refCpu), oursCpu, refCpu});
    }
    // How far the machine's load moved the figures: the run-by-run ratios.
    std::printf("wall-time ratio of each interleaved run (ours / ref), lowest..highest:\n");
    for (const std::string &line : spreads)
        std::printf("  %s\n", line.c_str());
    bench::printHeader("engine thread processor time");
    for (const auto &[label, p] : processor)
        bench::printRow(label.c_str(), p);
    std::printf("page faults per run (median):\n");
    for (const std::string &line : faults)
        std::printf("  %s\n", line.c_str());
    std::printf("pages whose text the views read during a run (ours only), run by run:\n");
    for (const std::string &line : wordSteps)
        std::printf("  %s\n", line.c_str());
    docs.clear();
    sessions.clear();
    settle();
    return 0;
}
