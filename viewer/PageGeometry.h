// How a page in page units maps onto a page view's pixels. The renderer
// and the main thread (overlays, hit tests) use this one object, so both
// round the same way.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace qn {

// The horizontal and vertical zoom that fit a page into a box. Worked in
// single precision and floored so the fitted page covers whole units in
// each direction; the two zooms therefore differ slightly. A page or box
// without area fits at zoom 0.
struct PageZoom {
    double x = 0;
    double y = 0;
};

class PageGeometry {
public:
    static PageZoom fit(QSizeF pageSize, QSizeF box);
    // The box a page's whole image is made for: the layout's box, or the
    // size the page is shown at where that is smaller (a zoom below 1), so
    // the image has the resolution it is seen at and is never scaled down
    // on screen. Nothing shown yet, or a view within a pixel of the box:
    // the box.
    static QSizeF imageBox(QSizeF box, QSizeF shown);

    // A page of pageSize (page units) shown fitted into box (widget units)
    // on a screen of the given backing scale (device pixels per unit).
    PageGeometry(QSizeF pageSize, QSizeF box, double backingScale = 1.0);

    // Page units to device pixels, as the renderer draws them.
    PageZoom pixelZoom() const { return zoom_; }
    // The fitted page in widget units.
    QSizeF fittedSize() const;

    QPointF toWidget(QPointF pagePoint) const;
    QRectF toWidget(const QRectF &pageRect) const;
    QPointF toPage(QPointF widgetPoint) const;
    QRectF toPage(const QRectF &widgetRect) const;

private:
    QSizeF page_;
    double k_;
    PageZoom zoom_;
};

} // namespace qn
