/*
 * Paints one page's search matches as translucent fills; the constructor keeps page-unit
 * rectangles, and every paint maps them onto the widget's current size through PageGeometry, so a
 * resize or setPageSize changes what is drawn.
 */
#include "MuHitView.h"

#include "PageGeometry.h"

#include <QPainter>

namespace qn {

MuHitView::MuHitView(const std::vector<QRectF> &rects, QWidget *parent)
    : QWidget(parent), color_(QColor::fromRgbF(37 / 255.0f, 114 / 255.0f, 172 / 255.0f, 0.5f))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 100, 100);
    // For example, 700 matches keep only the first 500; the min keeps begin() plus the count from
    // running past end().
    hitRects_.assign(rects.begin(), rects.begin() + std::min<std::ptrdiff_t>(rects.size(), kMaxHits));
}

void MuHitView::setPageSize(QSizeF size)
{
    pageSize_ = size;
    // The drawn rectangles depend on the page size, so a repaint is needed.
    update();
}

std::vector<QRectF> MuHitView::drawnRects() const
{
    // The widget's own units: the renderer's backing scale plays no part.
    const PageGeometry geometry(pageSize_, QSizeF(size()));
    std::vector<QRectF> drawn;
    drawn.reserve(hitRects_.size());
    for (const QRectF &rect : hitRects_)
        drawn.push_back(geometry.toWidget(rect));
    return drawn;
}

void MuHitView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    for (const QRectF &rect : drawnRects())
        painter.fillRect(rect, color_);
}

} // namespace qn
