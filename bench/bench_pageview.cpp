// Page rendering through page views beside the engine's own draw loop, both
// in this process on the same engine context.
//
//   bench_pageview [FILE] [--pages N] [--runs N]
//
// FILE is any document (default: a generated 30-page PDF of text and vector
// drawing). Both sides render the same first N pages (default all, at most
// 100) in RGB without alpha, on one thread, at 72, 144 and 288 dpi:
//  - ours: the document opened through the session, a page view per page
//    (three in flight, as in a scrolling window) asked for the page fitted
//    into its box at screen scale 1, each view deleted once its image has
//    arrived on the main thread;
//  - reference: what `mutool draw -r DPI FILE PAGES` does without an output
//    file: open, then per page load, record a display list, make a pixmap
//    of the page's rounded bounds, clear it to white, replay the list
//    through a draw device, drop everything.
// Runs alternate; the minimum and median of each side and their ratios are
// printed.
#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "MuPageView.h"
#include "ScreenScale.h"
#include "bench_figures.h"

#include <QApplication>
#include <QTemporaryDir>

#include <mupdf/fitz.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

extern "C" int qn_bench_write_pdf(fz_context *ctx, const char *path, int page_count, char *err, size_t errlen);

namespace {

void waitFor(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void settle()
{
    qn::sharedEngineQueue().sync([] {});
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qn::sharedEngineQueue().sync([] {});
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

double throughPageViews(const QString &path, const std::vector<QSizeF> &sizes, double zoom)
{
    const auto start = bench::Clock::now();
    std::shared_ptr<qn::MuDocRef> doc = qn::MuDocRef::initWithFilename(path);
    if (!doc)
        return -1;
    QWidget host;
    const int pages = int(sizes.size());
    std::deque<qn::MuPageView *> queued;
    int next = 0, shown = 0;
    while (shown < pages) {
        while (next < pages && queued.size() < 3) {
            const QSizeF box = sizes[size_t(next)] * zoom;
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
    const double seconds = bench::secondsSince(start);
    doc.reset();
    settle();
    return seconds;
}

// The draw loop of the engine's own tool, on the engine queue.
double engineDrawLoop(const QString &path, int pages, double zoom)
{
    const QByteArray file = path.toUtf8();
    double seconds = -1;
    // Timed from the main thread, like ours: the hop to the engine queue
    // counts on both sides.
    const auto start = bench::Clock::now();
    qn::sharedEngineQueue().sync([&] {
        const qn::EngineResult r = qn::engineTry(qn::sharedEngineContext(), [&](fz_context *ctx) {
            fz_document *doc = fz_open_document(ctx, file.constData());
            fz_page *page = nullptr;
            fz_display_list *list = nullptr;
            fz_device *dev = nullptr;
            fz_pixmap *pix = nullptr;
            fz_var(page);
            fz_var(list);
            fz_var(dev);
            fz_var(pix);
            fz_try(ctx)
            {
                const fz_matrix ctm = fz_scale(float(zoom), float(zoom));
                for (int i = 0; i < pages; ++i) {
                    page = fz_load_page(ctx, doc, i);
                    const fz_rect bounds = fz_bound_page(ctx, page);
                    list = fz_new_display_list(ctx, bounds);
                    dev = fz_new_list_device(ctx, list);
                    fz_run_page(ctx, page, dev, fz_identity, nullptr);
                    fz_close_device(ctx, dev);
                    fz_drop_device(ctx, dev);
                    dev = nullptr;
                    const fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
                    pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
                    fz_clear_pixmap_with_value(ctx, pix, 255);
                    dev = fz_new_draw_device(ctx, ctm, pix);
                    fz_run_display_list(ctx, list, dev, fz_identity, fz_rect_from_irect(box), nullptr);
                    fz_close_device(ctx, dev);
                    fz_drop_device(ctx, dev);
                    dev = nullptr;
                    fz_drop_pixmap(ctx, pix);
                    pix = nullptr;
                    fz_drop_display_list(ctx, list);
                    list = nullptr;
                    fz_drop_page(ctx, page);
                    page = nullptr;
                }
            }
            fz_always(ctx)
            {
                fz_drop_device(ctx, dev);
                fz_drop_pixmap(ctx, pix);
                fz_drop_display_list(ctx, list);
                fz_drop_page(ctx, page);
                fz_drop_document(ctx, doc);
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
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QString path;
    int maxPages = 100, runs = 7;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--pages") && i + 1 < argc)
            maxPages = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            path = QString::fromLocal8Bit(argv[i]);
    }
    QTemporaryDir dir;
    if (path.isEmpty()) {
        path = dir.filePath("pages.pdf");
        const QByteArray file = path.toUtf8();
        char err[256] = {};
        int rc = -1;
        qn::sharedEngineQueue().sync(
            [&] { rc = qn_bench_write_pdf(qn::sharedEngineContext(), file.constData(), 30, err, sizeof err); });
        if (rc != 0) {
            std::fprintf(stderr, "cannot write %s: %s\n", file.constData(), err);
            return 1;
        }
    }
    const std::vector<QSizeF> sizes = pageSizes(path, maxPages);
    if (sizes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path.toLocal8Bit().constData());
        return 1;
    }
    qn::setSharedScreenScale(1.0f);
    std::printf("page rendering, %s, pages 1-%zu, RGB, no alpha, one thread, %d interleaved runs\n",
                path.toLocal8Bit().constData(), sizes.size(), runs);
    std::printf("ours: page views through the document session; ref: the engine's draw loop (mutool draw), "
                "in process\n");
    bench::printHeader("resolution");
    for (int dpi : {72, 144, 288}) {
        const double zoom = dpi / 72.0;
        const bench::Pair p = bench::interleave(
            runs, [&] { return throughPageViews(path, sizes, zoom); },
            [&] { return engineDrawLoop(path, int(sizes.size()), zoom); });
        bench::printRow((std::to_string(dpi) + " dpi").c_str(), p);
    }
    return 0;
}
