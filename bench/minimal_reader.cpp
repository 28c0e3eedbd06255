// The launch benchmark's floor: the least a Qt Widgets reader does to show
// a document's first page. It opens the file through our engine library,
// renders page 1 to fit the screen's height and shows it in a label; no
// settings, no tabs, no threads.
//
//   minimal_reader FILE
#include "qn_engine.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

namespace {

struct FirstPage {
    const char *path = nullptr;
    float height = 0; // pixels the page is fitted to
    fz_pixmap *pixmap = nullptr;
};

void renderFirstPage(fz_context *ctx, void *arg)
{
    auto *job = static_cast<FirstPage *>(arg);
    fz_document *doc = fz_open_document(ctx, job->path);
    fz_page *page = nullptr;
    fz_var(page);
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc, 0);
        const fz_rect box = fz_bound_page(ctx, page);
        const float zoom = box.y1 > box.y0 ? job->height / (box.y1 - box.y0) : 1;
        job->pixmap = fz_new_pixmap_from_page(ctx, page, fz_scale(zoom, zoom), fz_device_rgb(ctx), 0);
    }
    fz_always(ctx)
    {
        fz_drop_page(ctx, page);
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: minimal_reader FILE\n");
        return 2;
    }
    fz_context *ctx = qn_new_engine_context();
    if (!ctx)
        return 1;
    quillnest_register_document_handlers(ctx);
    FirstPage job;
    job.path = argv[1];
    job.height = float(app.primaryScreen()->availableGeometry().height()) * 0.9f;
    char err[256] = {};
    if (qn_engine_run(ctx, renderFirstPage, &job, err, sizeof err) != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], err);
        qn_drop_engine_context(ctx);
        return 1;
    }
    fz_pixmap *pix = job.pixmap;
    const QImage image = QImage(fz_pixmap_samples(ctx, pix), fz_pixmap_width(ctx, pix), fz_pixmap_height(ctx, pix),
                                int(fz_pixmap_stride(ctx, pix)), QImage::Format_RGB888)
                             .copy();
    fz_drop_pixmap(ctx, pix);
    qn_drop_engine_context(ctx);

    QLabel label;
    label.setPixmap(QPixmap::fromImage(image));
    // Its own size would be capped at two thirds of the screen.
    label.resize(image.size());
    label.show();
    return app.exec();
}
