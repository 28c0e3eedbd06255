#include "MuPageRender.h"

#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "ScreenScale.h"

#include <mupdf/fitz.h>

#include <atomic>
#include <cmath>

namespace qn {
namespace {

std::atomic<int> g_pages{0};
std::atomic<int> g_lists{0};
std::atomic<int> g_pixmaps{0};

void releasePixmapData(void *info)
{
    fz_pixmap *pixmap = static_cast<fz_pixmap *>(info);
    auto drop = [pixmap] {
        fz_drop_pixmap(sharedEngineContext(), pixmap);
        --g_pixmaps;
    };
    if (engineMade())
        sharedEngineQueue().async(drop);
    else
        drop();
}

} // namespace

fz_pixmap *renderDisplayListsToPixmap(fz_context *ctx, fz_display_list *pageList, fz_display_list *annotList,
                                      QSizeF pageSize, QSizeF box, QRectF tile, double scale)
{
    checkEngineThread("renderDisplayListsToPixmap");
    const double k = scale > 0 ? scale : static_cast<double>(sharedScreenScale());
    const PageZoom zoom = PageGeometry(pageSize, box, k).pixelZoom();
    const fz_matrix ctm = fz_scale(static_cast<float>(zoom.x), static_cast<float>(zoom.y));
    const double x = tile.x() * k, y = tile.y() * k, w = tile.width() * k, h = tile.height() * k;
    fz_irect pixels;
    pixels.x0 = static_cast<int>(x);
    pixels.y0 = static_cast<int>(y);
    pixels.x1 = static_cast<int>(x + w);
    pixels.y1 = static_cast<int>(y + h);
    const fz_rect clip = fz_rect_from_irect(pixels);

    fz_pixmap *pixmap = nullptr;
    fz_device *dev = nullptr;
    const EngineResult drawn = engineTry(ctx, [&](fz_context *c) {
        pixmap = fz_new_pixmap_with_bbox(c, fz_device_rgb(c), pixels, nullptr, 0);
        ++g_pixmaps;
        fz_clear_pixmap_with_value(c, pixmap, 255);
        dev = fz_new_draw_device(c, fz_identity, pixmap);
        if (pageList)
            fz_run_display_list(c, pageList, dev, ctm, clip, nullptr);
        if (annotList)
            fz_run_display_list(c, annotList, dev, ctm, clip, nullptr);
        fz_close_device(c, dev);
    });
    fz_drop_device(ctx, dev);
    if (!drawn.ok) {
        dropRenderedPixmap(ctx, pixmap);
        return nullptr;
    }
    return pixmap;
}

void dropRenderedPixmap(fz_context *ctx, fz_pixmap *pixmap)
{
    if (!pixmap)
        return;
    fz_drop_pixmap(ctx, pixmap);
    --g_pixmaps;
}

QImage imageFromPixmap(fz_pixmap *pixmap)
{
    if (!pixmap)
        return {};
    fz_context *ctx = sharedEngineContext();
    const int n = fz_pixmap_components(ctx, pixmap);
    const bool alpha = fz_pixmap_alpha(ctx, pixmap) != 0;
    QImage::Format format = QImage::Format_Invalid;
    if (n == 3 && !alpha)
        format = QImage::Format_RGB888;
    else if (n == 4 && alpha)
        format = QImage::Format_RGBA8888_Premultiplied;
    else if (n == 4)
        format = QImage::Format_RGBX8888;
    else if (n == 1 && !alpha)
        format = QImage::Format_Grayscale8;
    if (format == QImage::Format_Invalid) {
        releasePixmapData(pixmap);
        return {};
    }
    return QImage(fz_pixmap_samples(ctx, pixmap), fz_pixmap_width(ctx, pixmap), fz_pixmap_height(ctx, pixmap),
                  static_cast<qsizetype>(fz_pixmap_stride(ctx, pixmap)), format, releasePixmapData, pixmap);
}

PageEngineCounts livePageEngineObjects()
{
    return {g_pages.load(), g_lists.load(), g_pixmaps.load()};
}

void countPageEngineObject(int pages, int lists, int pixmaps)
{
    g_pages += pages;
    g_lists += lists;
    g_pixmaps += pixmaps;
}

} // namespace qn
