#pragma once

#include "PageGeometry.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// fz_cookie is a typedef of an unnamed struct: it cannot be declared ahead.
#include <mupdf/fitz.h>

namespace qn {

// The single-precision fit of PageGeometry (see there).
inline PageZoom fitPageSizeToBox(QSizeF pageSize, QSizeF box)
{
    return PageGeometry::fit(pageSize, box);
}

// The pixels of an image of tile at scale k, as the renderer makes it.
inline double tilePixels(const QRectF &tile, double k)
{
    return std::max(1.0, std::floor(tile.width() * k) * std::floor(tile.height() * k));
}

// The tile of the whole page fitted into box.
inline QRectF wholePageTile(QSizeF pageSize, QSizeF box)
{
    const PageZoom zoom = fitPageSizeToBox(pageSize, box);
    return QRectF(0, 0, zoom.x * pageSize.width(), zoom.y * pageSize.height());
}

// Sample buffers of rendered pixmaps kept for the next pixmap of the same
// byte size. A page view's image is about the same size from one page to
// the next, and a buffer the process touched before costs no page faults:
// filling fresh memory, not drawing, was most of a render's time. Holds at
// most `keep` buffers and `maxBytes` bytes, dropping the oldest first; the
// default keeps a spare for each of the images a scrolling window holds
// while the next is drawn. Any thread.
class PixmapPool {
public:
    static constexpr int kKeep = 4;
    static constexpr size_t kMaxBytes = size_t(96) << 20;
    explicit PixmapPool(int keep = kKeep, size_t maxBytes = kMaxBytes) : keep_(keep), maxBytes_(maxBytes) {}
    ~PixmapPool() { clear(); }
    PixmapPool(const PixmapPool &) = delete;
    PixmapPool &operator=(const PixmapPool &) = delete;

    // A kept buffer of exactly `bytes`, else a new one (allocate); null
    // when out of memory.
    unsigned char *take(size_t bytes);
    // Keeps the buffer (made by take) or releases it.
    void give(unsigned char *buffer, size_t bytes);
    // Releases every kept buffer.
    void clear();
    size_t bytesKept() const;
    int buffersKept() const;

    // A buffer of `bytes` of its own, and its release with the same size.
    // An image-sized buffer is mapped in huge pages where the system has
    // them: a first touch then costs one fault per 2 MiB instead of per
    // 4 KiB, which for a fresh 20 MB image took longer than drawing it.
    // Null when out of memory.
    static unsigned char *allocate(size_t bytes);
    static void release(unsigned char *buffer, size_t bytes);
    // Whether allocate maps a buffer of that size on its own.
    static bool mapsOnItsOwn(size_t bytes);
    // Where every buffer comes from and goes to from now on, instead of the
    // heap and private mappings: a document's worker process draws into
    // memory it can hand to the reader. Set once, before the first buffer.
    using Allocate = unsigned char *(*)(size_t bytes);
    using Release = void (*)(unsigned char *buffer, size_t bytes);
    static void setBufferSource(Allocate allocate, Release release);

private:
    const int keep_;
    const size_t maxBytes_;
    mutable std::mutex lock_;
    std::vector<std::pair<unsigned char *, size_t>> kept_; // oldest first
    size_t bytes_ = 0;
};

// The pool every document session's page images share, so a second tab or
// the next document reuses the buffers of the last: made with the first
// session, released with the last holder (every session and every page
// image with pooled samples holds it), so closing the last tab gives its
// memory back.
std::shared_ptr<PixmapPool> sharedPixmapPool();

// Engine queue only. Replays the page's display list (its contents,
// annotations and widgets; may be null) into a white RGB pixmap, at the
// zoom that fits the page into box x scale, over the pixel box of `tile`
// (points within the fitted page, scaled by the same factor). The scale is
// sharedScreenScale() unless given (printing's fixed factor). Null on an
// engine error; otherwise the caller owns the pixmap. With a pool the
// samples come from it, and whoever drops the pixmap gives them back to the
// same pool. The run takes the cookie (may be null), so a bounded turn can
// stop it; the caller judges whether it was.
fz_pixmap *renderDisplayListsToPixmap(fz_context *ctx, fz_display_list *pageList, QSizeF pageSize, QSizeF box,
                                      QRectF tile, PixmapPool *pool = nullptr, double scale = 0,
                                      fz_cookie *cookie = nullptr);

// Engine queue only: drops a pixmap of renderDisplayListsToPixmap that no
// image took over, giving pooled samples back. Null is allowed.
void dropRenderedPixmap(fz_context *ctx, fz_pixmap *pixmap, PixmapPool *pool = nullptr);

// Wraps the pixmap's samples as an image without copying them, with the
// pixmap's own stride and components. The image takes the pixmap over:
// when its last copy goes, on whatever thread, the pixmap is dropped on
// the engine queue and its samples go back to the pool it was made with,
// which the image keeps alive. A null pixmap gives a null image.
QImage imageFromPixmap(fz_pixmap *pixmap, std::shared_ptr<PixmapPool> pool = nullptr);

// Counts of the engine objects page views hold, for leak checks: pages
// loaded and not yet dropped, display lists, and pixmaps made by
// renderDisplayListsToPixmap and not yet released (a pixmap's image with
// pooled samples counts until the image goes).
struct PageEngineCounts {
    int pages = 0;
    int lists = 0;
    int pixmaps = 0;
};
PageEngineCounts livePageEngineObjects();
void countPageEngineObject(int pages, int lists, int pixmaps);

} // namespace qn
