/*
 * Keeps the visible origin of a document of any size as a pair of doubles and drives a
 * QAbstractScrollArea whose viewport is the MuBackView holding the page view widgets. Document
 * size changes, scrollPoint, reading keys, resizes and scroll-bar moves all end in setOrigin, and
 * every caller hands it a point already clamped to maxOrigin. setOrigin writes the bars, shifts or
 * re-places the page views, and emits boundsDidChange. The bars carry the origin divided by unitX_
 * and unitY_, so an int range covers any length. syncingBars_ keeps the bars' own value changes
 * from coming back through scrollContentsBy.
 */
#include "MuScrollView.h"

#include "MuPageViewBase.h"
#include "MuPostilConfig.h"
#include "NamedImages.h"
#include "NoteToolTable.h"

#include <QCursor>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace qn {
namespace {

// Shown wherever no page view covers the back view, through its auto-filled Window palette role.
const QColor kBackground(0xf4, 0xf4, 0xf4);
// Scroll bars count in int; beyond this many steps a step stands for more
// than one document unit.
constexpr double kMaxBarSteps = 1.0e9;
// Widget coordinates are int: page views never sit further out than this.
constexpr long long kMaxWidgetOffset = 1000000000;

// A document coordinate in whole pixels. Page views sit at the difference
// of their rounded frame and the rounded visible origin, so every view
// moves by the same whole number of pixels when the origin does, and a
// scroll can move the page area's pixels instead of repainting them.
long long pixelOf(double v)
{
    // The clamp keeps llround within long long: ±4e18 is below 2^63 (about 9.22e18), and the
    // difference of two clamped values, at most 8e18, still fits.
    return std::llround(std::clamp(v, -4.0e18, 4.0e18));
}

int widgetCoordinate(long long v)
{
    // ±1e9 fits an int, and so does right minus left, at most 2e9, which is below 2^31.
    return static_cast<int>(std::clamp<long long>(v, -kMaxWidgetOffset, kMaxWidgetOffset));
}

} // namespace

// Made without a parent: the scroll view's constructor passes it to setViewport, which makes the
// scroll area its parent.
MuBackView::MuBackView(MuScrollView *scrollView) : QWidget(nullptr), scrollView_(scrollView)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBackground);
    setPalette(pal);
    resetCursorRects();
}

void MuBackView::resetCursorRects()
{
    if (showsPenCursor(MuPostilConfig::defaultConfig().postilConfigType()))
        setCursor(QCursor(namedImage(QStringLiteral("note_pen.png")), kPenHotSpot.x(), kPenHotSpot.y()));
    else
        setCursor(Qt::ArrowCursor);
}

QRectF MuBackView::frame() const
{
    // The frame always starts at (0, 0); only its size is held, by the scroll view.
    return QRectF(QPointF(0, 0), scrollView_->documentSize());
}

void MuBackView::setFrame(const QRectF &frame)
{
    // The frame's position is dropped, since frame() always starts at (0, 0).
    scrollView_->setDocumentSize(frame.size());
}

QList<MuPageViewBase *> MuBackView::pageViews() const
{
    // Direct children only, so widgets nested inside a page view are not returned.
    return findChildren<MuPageViewBase *>(QString(), Qt::FindDirectChildrenOnly);
}

void MuBackView::addPageView(MuPageViewBase *pageView)
{
    pageView->setParent(this);
    // Placed before it is shown, so it first appears at its frame's position relative to the
    // visible origin.
    placePageView(pageView);
    pageView->show();
}

void MuBackView::placePageView(MuPageViewBase *pageView)
{
    const QRectF f = pageView->frame();
    const QPointF origin = scrollView_->visibleOrigin();
    const long long x = pixelOf(origin.x()), y = pixelOf(origin.y());
    // Each edge is rounded alone, then the rounded origin is taken off. A frame from x 10.4 to
    // 110.6 at origin x 0.5 gives 10 and 111 less 1 (llround rounds halves away from zero), so
    // left 9 and width 101. Pages sharing an edge get the same pixel for it.
    const int left = widgetCoordinate(pixelOf(f.left()) - x);
    const int top = widgetCoordinate(pixelOf(f.top()) - y);
    // An inverted frame gives an empty widget, not a negative size.
    const int width = std::clamp(widgetCoordinate(pixelOf(f.right()) - x) - left, 0, QWIDGETSIZE_MAX);
    const int height = std::clamp(widgetCoordinate(pixelOf(f.bottom()) - y) - top, 0, QWIDGETSIZE_MAX);
    const QRect geometry(left, top, width, height);
    // Unchanged views get no move or resize event when every view is placed again after a jump.
    if (pageView->geometry() != geometry)
        pageView->setGeometry(geometry);
}

void MuBackView::placePageViews()
{
    for (MuPageViewBase *pageView : pageViews())
        placePageView(pageView);
}

MuScrollView::MuScrollView(QWidget *parent) : QAbstractScrollArea(parent), backView_(new MuBackView(this))
{
    setViewport(backView_);
    setFrameShape(QFrame::NoFrame);
    // Always shown, so the width the pages get does not depend on the
    // document's length.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Off until setHasHorizontalScroller turns it on.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar step stands for unitX_ or unitY_ document units, so a line step passes 20 units once a
    // unit exceeds 1.
    verticalScrollBar()->setSingleStep(kLineStep);
    horizontalScrollBar()->setSingleStep(kLineStep);
}

QRectF MuScrollView::visibleRect() const
{
    // One document unit per viewport pixel.
    return QRectF(origin_, QSizeF(viewport()->size()));
}

QPointF MuScrollView::maxOrigin() const
{
    // A document smaller than the viewport gives 0 and cannot scroll. A height of 5000 in an
    // 800-pixel viewport gives a largest y of 4200.
    const QSize port = viewport()->size();
    return QPointF(std::max(0.0, documentSize_.width() - port.width()),
                   std::max(0.0, documentSize_.height() - port.height()));
}

QPointF MuScrollView::clamped(const QPointF &p) const
{
    const QPointF most = maxOrigin();
    return QPointF(std::clamp(p.x(), 0.0, most.x()), std::clamp(p.y(), 0.0, most.y()));
}

void MuScrollView::setDocumentSize(const QSizeF &size)
{
    documentSize_ = QSizeF(std::max(0.0, size.width()), std::max(0.0, size.height()));
    // The bars take their new range first: setOrigin then writes values that QScrollBar would
    // otherwise clamp to the old range.
    updateScrollBars();
    setOrigin(clamped(origin_));
}

void MuScrollView::scrollPoint(const QPointF &p)
{
    setOrigin(clamped(p));
}

void MuScrollView::setHasHorizontalScroller(bool shown)
{
    setHorizontalScrollBarPolicy(shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

bool MuScrollView::hasHorizontalScroller() const
{
    return horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

void MuScrollView::updateScrollBars()
{
    const QPointF most = maxOrigin();
    // A largest y of 3e9 gives unitY_ 3, so the bar runs from 0 to 1e9 and a bar value of 100
    // means origin 300.
    unitX_ = std::max(1.0, most.x() / kMaxBarSteps);
    unitY_ = std::max(1.0, most.y() / kMaxBarSteps);
    const QSize port = viewport()->size();
    // Set so that the value changes below, which reach scrollContentsBy, do not move the origin to
    // a rounded bar value.
    syncingBars_ = true;
    horizontalScrollBar()->setRange(0, static_cast<int>(std::ceil(most.x() / unitX_)));
    horizontalScrollBar()->setPageStep(std::max(1, static_cast<int>(port.width() / unitX_)));
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(origin_.x() / unitX_)));
    verticalScrollBar()->setRange(0, static_cast<int>(std::ceil(most.y() / unitY_)));
    verticalScrollBar()->setPageStep(std::max(1, static_cast<int>(port.height() / unitY_)));
    verticalScrollBar()->setValue(static_cast<int>(std::lround(origin_.y() / unitY_)));
    syncingBars_ = false;
}

void MuScrollView::setOrigin(const QPointF &p)
{
    if (p == origin_)
        return;
    // Old rounded pixel less new. Going from y 100.4 to 130.6 gives 100 − 131 = −31, so the
    // contents move up 31 pixels.
    const long long dx = pixelOf(origin_.x()) - pixelOf(p.x());
    const long long dy = pixelOf(origin_.y()) - pixelOf(p.y());
    origin_ = p;
    syncingBars_ = true;
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(p.x() / unitX_)));
    verticalScrollBar()->setValue(static_cast<int>(std::lround(p.y() / unitY_)));
    syncingBars_ = false;
    // A move within the page area shifts its pixels and its page views
    // together, and only the strip that comes into view is painted; a
    // longer jump places the views again and paints the area once.
    const QSize port = backView_->size();
    // QWidget::scroll moves child widgets along with the pixels, and by the same rounded
    // difference that placePageView uses. A move of a whole viewport or more, or a hidden view,
    // has nothing to reuse.
    if (std::abs(dx) < port.width() && std::abs(dy) < port.height() && backView_->isVisible()) {
        if (dx || dy)
            backView_->scroll(static_cast<int>(dx), static_cast<int>(dy));
    } else {
        backView_->placePageViews();
        backView_->update();
    }
    // Emitted after the views are moved, so listeners see the new origin and positions.
    emit boundsDidChange();
}

bool MuScrollView::scrollForKey(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    // A screen less one line, kept in sight, and never negative. An 800-pixel viewport moves 780.
    const double screen = std::max(0, viewport()->height() - kLineStep);
    QPointF by;
    switch (event.key()) {
    case Qt::Key_Up:
        by = {0, -kLineStep};
        break;
    case Qt::Key_Down:
        by = {0, kLineStep};
        break;
    case Qt::Key_Left:
        by = {-kLineStep, 0};
        break;
    case Qt::Key_Right:
        by = {kLineStep, 0};
        break;
    case Qt::Key_Space:
        // Handled before the modifier check below, which refuses every modifier.
        if (modifiers == Qt::ShiftModifier) {
            scrollPoint(origin_ - QPointF(0, screen));
            return true;
        }
        by = {0, screen};
        break;
    default:
        return false;
    }
    // Arrows and Space with any modifier are left to others. The keypad flag was masked off above,
    // so keypad arrows still count.
    if (modifiers != Qt::NoModifier)
        return false;
    scrollPoint(origin_ + by);
    return true;
}

void MuScrollView::keyPressEvent(QKeyEvent *event)
{
    if (scrollForKey(*event))
        event->accept();
    else
        QAbstractScrollArea::keyPressEvent(event);
}

void MuScrollView::scrollContentsBy(int, int)
{
    if (syncingBars_)
        return;
    // Clamped because the ceil in updateScrollBars can put the bar's top a part of a unit past
    // maxOrigin.
    setOrigin(clamped(QPointF(horizontalScrollBar()->value() * unitX_, verticalScrollBar()->value() * unitY_)));
}

void MuScrollView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The viewport's new size changes maxOrigin and the page step, and the origin may now lie past
    // the end.
    updateScrollBars();
    setOrigin(clamped(origin_));
}

} // namespace qn
