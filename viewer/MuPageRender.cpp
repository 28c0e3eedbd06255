/*
 * Manages the memory and lifetime of rendered page pixmaps. PixmapPool keeps freed sample buffers
 * of exact byte sizes for reuse. Buffers come from an installed source, the heap, or, from 4 MiB
 * up, private mappings aligned to 2 MiB. renderDisplayListsToPixmap draws a display list into an
 * RGB pixmap whose samples may come from a pool. dropRenderedPixmap or the image made by
 * imageFromPixmap later gives those samples back to the same pool. Atomic counters follow live
 * pages, lists and pixmaps for leak checks.
 */
#include "MuPageRender.h"

#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "ScreenScale.h"

#include <mupdf/fitz.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>

#include <sys/mman.h>

namespace qn {
namespace {

std::atomic<int> g_pages{0};
std::atomic<int> g_lists{0};
std::atomic<int> g_pixmaps{0};

// A pixmap whose samples came from a pool: it does not free them itself.
bool pooledSamples(const fz_pixmap *pixmap)
{
    // Samples handed in with fz_new_pixmap_with_bbox_and_data lack this flag, so the engine leaves
    // them to us.
    return !(pixmap->flags & FZ_PIXMAP_FLAG_FREE_SAMPLES);
}

// What an image made by imageFromPixmap releases when it goes: its pixmap,
// or, for pooled samples, only the samples (the pixmap went at once).
struct ImageData {
    // Null once the pixmap has been dropped and only its samples remain with the image.
    fz_pixmap *pixmap;
    std::shared_ptr<PixmapPool> pool;
    unsigned char *samples = nullptr;
    size_t bytes = 0;
};

// Runs as the image's cleanup when the last copy of the image is destroyed, on whichever thread
// that happens.
void releasePixmapData(void *info)
{
    auto *data = static_cast<ImageData *>(info);
    if (!data->pixmap) {
        // Back to the pool from any thread: no engine object is involved.
        data->pool->give(data->samples, data->bytes);
        delete data;
        --g_pixmaps;
        return;
    }
    auto drop = [data] {
        dropRenderedPixmap(sharedEngineContext(), data->pixmap, data->pool.get());
        delete data;
    };
    // With no engine made yet, the drop runs here at once.
    if (engineMade())
        sharedEngineQueue().async(drop);
    else
        drop();
}

} // namespace

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Smaller buffers come from the heap, where freed memory is reused.
constexpr size_t kMappedFrom = size_t(4) << 20;

size_t mappedBytes(size_t bytes)
{
    // Rounds up to whole huge pages: 5 MiB plus one byte maps 6 MiB.
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

} // namespace

namespace {
// Atomic, so allocate and release on any thread see either no source or a whole one.
std::atomic<PixmapPool::Allocate> g_allocate{nullptr};
std::atomic<PixmapPool::Release> g_release{nullptr};
} // namespace

void PixmapPool::setBufferSource(Allocate allocate, Release release)
{
    g_allocate = allocate;
    g_release = release;
}

bool PixmapPool::mapsOnItsOwn(size_t bytes)
{
    return bytes >= kMappedFrom;
}

unsigned char *PixmapPool::allocate(size_t bytes)
{
    // An installed source takes every size, small ones included.
    if (const Allocate source = g_allocate.load())
        return source(bytes);
    if (!mapsOnItsOwn(bytes))
        return static_cast<unsigned char *>(std::malloc(bytes));
    const size_t length = mappedBytes(bytes);
    // Over-mapped by a huge page so the buffer can start on a boundary.
    void *mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    // Example: a mapping starting 4 KiB past a boundary aligns to the next boundary. That trims 2
    // MiB - 4 KiB from the head here and the remaining 4 KiB from the tail below.
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t(kHugePage) - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    const uintptr_t end = start + length + kHugePage;
    if (end > aligned + length)
        munmap(reinterpret_cast<void *>(aligned + length), end - aligned - length);
    // Advice only: its result is ignored, and without huge pages the buffer still works in normal
    // pages.
    madvise(reinterpret_cast<void *>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<unsigned char *>(aligned);
}

// The same size threshold as allocate decides free or munmap, so a buffer must come back with the
// byte count it was made with.
void PixmapPool::release(unsigned char *buffer, size_t bytes)
{
    if (!buffer)
        return;
    if (const Release source = g_release.load())
        source(buffer, bytes);
    else if (!mapsOnItsOwn(bytes))
        std::free(buffer);
    else
        munmap(buffer, mappedBytes(bytes));
}

unsigned char *PixmapPool::take(size_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Searches newest first and takes only an exact size match; a larger spare is not cut
        // down.
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (it->second != bytes)
                continue;
            unsigned char *buffer = it->first;
            bytes_ -= bytes;
            kept_.erase(std::next(it).base());
            return buffer;
        }
    }
    // Allocates outside the lock, so a slow mapping does not hold up other threads.
    return allocate(bytes);
}

void PixmapPool::give(unsigned char *buffer, size_t bytes)
{
    if (!buffer)
        return;
    std::vector<std::pair<unsigned char *, size_t>> freed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A pool made with keep 0, or a buffer bigger than the byte limit, releases at once.
        if (keep_ > 0 && bytes <= maxBytes_) {
            kept_.emplace_back(buffer, bytes);
            bytes_ += bytes;
        } else {
            freed.emplace_back(buffer, bytes);
        }
        // Evicts oldest first. Example: four 20 MiB buffers (80 MiB) plus a fifth make 5 > 4 and
        // 100 MiB > 96 MiB, so the oldest goes and 80 MiB stays.
        while (!kept_.empty() && (int(kept_.size()) > keep_ || bytes_ > maxBytes_)) {
            freed.push_back(kept_.front());
            bytes_ -= kept_.front().second;
            kept_.erase(kept_.begin());
        }
    }
    // Freed outside the lock, so munmap or free does not block other threads taking buffers.
    for (const auto &b : freed)
        release(b.first, b.second);
}

void PixmapPool::clear()
{
    std::vector<std::pair<unsigned char *, size_t>> freed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        freed.swap(kept_);
        bytes_ = 0;
    }
    for (const auto &b : freed)
        release(b.first, b.second);
}

size_t PixmapPool::bytesKept() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_;
}

int PixmapPool::buffersKept() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return int(kept_.size());
}

std::shared_ptr<PixmapPool> sharedPixmapPool()
{
    static std::mutex lock;
    // Held weakly: the pool dies with its last holder, and the next call makes a fresh, empty one.
    static std::weak_ptr<PixmapPool> shared;
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<PixmapPool> pool = shared.lock();
    if (!pool) {
        pool = std::make_shared<PixmapPool>();
        shared = pool;
    }
    return pool;
}

fz_pixmap *renderDisplayListsToPixmap(fz_context *ctx, fz_display_list *pageList, QSizeF pageSize, QSizeF box,
                                      QRectF tile, PixmapPool *pool, double scale, fz_cookie *cookie)
{
    checkEngineThread("renderDisplayListsToPixmap");
    const double k = scale > 0 ? scale : static_cast<double>(sharedScreenScale());
    const PageZoom zoom = PageGeometry(pageSize, box, k).pixelZoom();
    const fz_matrix ctm = fz_scale(static_cast<float>(zoom.x), static_cast<float>(zoom.y));
    const double x = tile.x() * k, y = tile.y() * k, w = tile.width() * k, h = tile.height() * k;
    fz_irect pixels;
    // Truncates toward zero: tile x 10.6 at k = 2 gives x0 = int(21.2) = 21, and width 100 gives
    // x1 = int(221.2) = 221.
    pixels.x0 = static_cast<int>(x);
    pixels.y0 = static_cast<int>(y);
    pixels.x1 = static_cast<int>(x + w);
    pixels.y1 = static_cast<int>(y + h);
    const fz_rect clip = fz_rect_from_irect(pixels);

    // Samples from the pool for a sane size; the engine sizes and checks
    // everything else itself.
    unsigned char *samples = nullptr;
    size_t bytes = 0;
    const long long pw = (long long)pixels.x1 - pixels.x0, ph = (long long)pixels.y1 - pixels.y0;
    // Three bytes per pixel match the RGB pixmap without alpha made below. The row size must fit
    // an int and the whole buffer 2 GiB: 1000 x 800 takes 2,400,000 bytes.
    if (pool && pw > 0 && ph > 0 && pw * 3 <= std::numeric_limits<int>::max() && pw * ph * 3 <= (1ll << 31)) {
        bytes = size_t(pw * ph * 3);
        samples = pool->take(bytes);
    }
    fz_pixmap *pixmap = nullptr;
    fz_device *dev = nullptr;
    const EngineResult drawn = engineTry(ctx, [&](fz_context *c) {
        if (samples)
            pixmap = fz_new_pixmap_with_bbox_and_data(c, fz_device_rgb(c), pixels, nullptr, 0, samples);
        else
            pixmap = fz_new_pixmap_with_bbox(c, fz_device_rgb(c), pixels, nullptr, 0);
        // Counted as soon as made, so the failure path's drop, which decrements, stays balanced.
        ++g_pixmaps;
        fz_clear_pixmap_with_value(c, pixmap, 255);
        // Identity here, since the page's zoom is applied by ctm when the list is replayed.
        dev = fz_new_draw_device(c, fz_identity, pixmap);
        if (pageList)
            fz_run_display_list(c, pageList, dev, ctm, clip, cookie);
        fz_close_device(c, dev);
    });
    fz_drop_device(ctx, dev);
    if (!drawn.ok) {
        // A made pixmap returns its samples through the drop; samples no pixmap took go straight
        // back to the pool.
        if (pixmap)
            dropRenderedPixmap(ctx, pixmap, pool);
        else if (samples)
            pool->give(samples, bytes);
        return nullptr;
    }
    return pixmap;
}

void dropRenderedPixmap(fz_context *ctx, fz_pixmap *pixmap, PixmapPool *pool)
{
    if (!pixmap)
        return;
    // Only this pixmap's last holder may hand its samples on.
    unsigned char *samples = pooledSamples(pixmap) && pixmap->storable.refs == 1 ? pixmap->samples : nullptr;
    const size_t bytes = size_t(pixmap->stride) * size_t(pixmap->h);
    fz_drop_pixmap(ctx, pixmap);
    --g_pixmaps;
    if (samples) {
        if (pool)
            pool->give(samples, bytes);
        else
            PixmapPool::release(samples, bytes);
    }
}

QImage imageFromPixmap(fz_pixmap *pixmap, std::shared_ptr<PixmapPool> pool)
{
    if (!pixmap)
        return {};
    fz_context *ctx = sharedEngineContext();
    const int n = fz_pixmap_components(ctx, pixmap);
    const bool alpha = fz_pixmap_alpha(ctx, pixmap) != 0;
    QImage::Format format = QImage::Format_Invalid;
    // Example: the renderer's 3 components without alpha give RGB888, with rows at the pixmap's
    // own stride.
    if (n == 3 && !alpha)
        format = QImage::Format_RGB888;
    else if (n == 4 && alpha)
        format = QImage::Format_RGBA8888_Premultiplied;
    else if (n == 4)
        format = QImage::Format_RGBX8888;
    else if (n == 1 && !alpha)
        format = QImage::Format_Grayscale8;
    if (format == QImage::Format_Invalid) {
        // A layout QImage cannot show is dropped now, giving its samples back; the caller gets a
        // null image.
        dropRenderedPixmap(ctx, pixmap, pool.get());
        return {};
    }
    unsigned char *samples = fz_pixmap_samples(ctx, pixmap);
    const int w = fz_pixmap_width(ctx, pixmap), h = fz_pixmap_height(ctx, pixmap);
    const qsizetype stride = static_cast<qsizetype>(fz_pixmap_stride(ctx, pixmap));
    auto *data = new ImageData{pixmap, std::move(pool)};
    // Pooled samples outlive their pixmap: it goes now, on this (the
    // engine) thread, and the image alone holds the samples, so letting the
    // image go needs no trip to the engine queue.
    if (data->pool && pooledSamples(pixmap) && pixmap->storable.refs == 1) {
        data->samples = samples;
        data->bytes = size_t(stride) * size_t(h);
        data->pixmap = nullptr;
        checkEngineThread("fz_drop_pixmap");
        fz_drop_pixmap(ctx, pixmap); // still counted: its image stands for it
    }
    // QImage uses the samples without copying and calls releasePixmapData with data when its last
    // copy goes.
    return QImage(samples, w, h, stride, format, releasePixmapData, data);
}

PageEngineCounts livePageEngineObjects()
{
    // Three separate loads, not one snapshot: counts may shift between them while other threads
    // work.
    return {g_pages.load(), g_lists.load(), g_pixmaps.load()};
}

void countPageEngineObject(int pages, int lists, int pixmaps)
{
    // Takes signed deltas: +1 when an object is made, -1 when it goes.
    g_pages += pages;
    g_lists += lists;
    g_pixmaps += pixmaps;
}

} // namespace qn
