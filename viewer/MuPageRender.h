#pragma once

#include "PageGeometry.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>

extern "C" {
struct fz_context;
struct fz_display_list;
struct fz_pixmap;
}

namespace qn {

// The single-precision fit of PageGeometry (see there).
inline PageZoom fitPageSizeToBox(QSizeF pageSize, QSizeF box)
{
    return PageGeometry::fit(pageSize, box);
}

// Engine queue only. Replays the page list and then the annotation list
// (either may be null) into a white RGB pixmap, at the zoom that fits the
// page into box x scale, over the pixel box of `tile` (points within the
// fitted page, scaled by the same factor). The scale is
// sharedScreenScale() unless given (printing's fixed factor). Null on an
// engine error; otherwise the caller owns the pixmap.
fz_pixmap *renderDisplayListsToPixmap(fz_context *ctx, fz_display_list *pageList, fz_display_list *annotList,
                                      QSizeF pageSize, QSizeF box, QRectF tile, double scale = 0);

// Engine queue only: drops a pixmap of renderDisplayListsToPixmap that no
// image took over. Null is allowed.
void dropRenderedPixmap(fz_context *ctx, fz_pixmap *pixmap);

// Wraps the pixmap's samples as an image without copying them, with the
// pixmap's own stride and components. The image takes the pixmap over:
// when its last copy goes, on whatever thread, the pixmap is dropped on
// the engine queue. A null pixmap gives a null image.
QImage imageFromPixmap(fz_pixmap *pixmap);

// Counts of the engine objects page views hold, for leak checks: pages
// loaded and not yet dropped, display lists, and pixmaps made by
// renderDisplayListsToPixmap and not yet dropped.
struct PageEngineCounts {
    int pages = 0;
    int lists = 0;
    int pixmaps = 0;
};
PageEngineCounts livePageEngineObjects();
void countPageEngineObject(int pages, int lists, int pixmaps);

} // namespace qn
