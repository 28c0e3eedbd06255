#include "PageGeometry.h"

#include <algorithm>
#include <cmath>

namespace qn {
namespace {

// Rounds to single precision. Through a volatile: GCC 12 at -O2 folds
// float(double(f) / d) widened back to double into the double quotient,
// which would leave the zooms unrounded.
double single(double value)
{
    volatile float rounded = static_cast<float>(value);
    return rounded;
}

} // namespace

PageZoom PageGeometry::fit(QSizeF pageSize, QSizeF box)
{
    const double pw = pageSize.width(), ph = pageSize.height();
    if (!(pw > 0) || !(ph > 0) || !(box.width() > 0) || !(box.height() > 0))
        return {};
    const double h = single(box.width() / pw);
    const double v = single(box.height() / ph);
    const double s = std::min(h, v);
    const double fw = std::floor(single(pw * s));
    const double fh = std::floor(single(ph * s));
    PageZoom zoom;
    zoom.x = single(fw / pw);
    zoom.y = single(fh / ph);
    return zoom;
}

QSizeF PageGeometry::imageBox(QSizeF box, QSizeF shown)
{
    if (!(shown.width() > 0) || !(shown.height() > 0))
        return box;
    // A view within a pixel of its box is the box rounded to whole pixels.
    if (shown.width() > box.width() - 1 && shown.height() > box.height() - 1)
        return box;
    return QSizeF(std::min(box.width(), shown.width()), std::min(box.height(), shown.height()));
}

PageGeometry::PageGeometry(QSizeF pageSize, QSizeF box, double backingScale)
    : page_(pageSize), k_(backingScale > 0 ? backingScale : 1.0), zoom_(fit(pageSize, box * k_))
{
}

QSizeF PageGeometry::fittedSize() const
{
    return QSizeF(zoom_.x * page_.width() / k_, zoom_.y * page_.height() / k_);
}

QPointF PageGeometry::toWidget(QPointF p) const
{
    return QPointF(p.x() * zoom_.x / k_, p.y() * zoom_.y / k_);
}

QRectF PageGeometry::toWidget(const QRectF &r) const
{
    return QRectF(toWidget(r.topLeft()), toWidget(r.bottomRight()));
}

// A page without area maps every point to its origin.
QPointF PageGeometry::toPage(QPointF p) const
{
    const double x = zoom_.x > 0 ? p.x() * k_ / zoom_.x : 0.0;
    const double y = zoom_.y > 0 ? p.y() * k_ / zoom_.y : 0.0;
    return QPointF(x, y);
}

QRectF PageGeometry::toPage(const QRectF &r) const
{
    return QRectF(toPage(r.topLeft()), toPage(r.bottomRight()));
}

} // namespace qn
