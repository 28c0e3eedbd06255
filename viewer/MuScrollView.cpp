#include "MuScrollView.h"

#include "MuPageViewBase.h"
#include "MuPostilConfig.h"
#include "NamedImages.h"

#include <QCursor>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace qn {
namespace {

const QColor kBackground(0xf4, 0xf4, 0xf4);
// Scroll bars count in int; beyond this many steps a step stands for more
// than one document unit.
constexpr double kMaxBarSteps = 1.0e9;
// Widget coordinates are int: page views never sit further out than this.
constexpr double kMaxWidgetOffset = 1.0e9;

int widgetCoordinate(double v)
{
    return static_cast<int>(std::lround(std::clamp(v, -kMaxWidgetOffset, kMaxWidgetOffset)));
}

} // namespace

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
    if (MuPostilConfig::defaultConfig().postilConfigType() == kPostilPen)
        setCursor(QCursor(namedImage(QStringLiteral("note_pen.png")), kPenHotSpot.x(), kPenHotSpot.y()));
    else
        setCursor(Qt::ArrowCursor);
}

QRectF MuBackView::frame() const
{
    return QRectF(QPointF(0, 0), scrollView_->documentSize());
}

void MuBackView::setFrame(const QRectF &frame)
{
    scrollView_->setDocumentSize(frame.size());
}

QList<MuPageViewBase *> MuBackView::pageViews() const
{
    return findChildren<MuPageViewBase *>(QString(), Qt::FindDirectChildrenOnly);
}

void MuBackView::addPageView(MuPageViewBase *pageView)
{
    pageView->setParent(this);
    placePageView(pageView);
    pageView->show();
}

void MuBackView::placePageView(MuPageViewBase *pageView)
{
    const QRectF f = pageView->frame().translated(-scrollView_->visibleOrigin());
    const int left = widgetCoordinate(f.left());
    const int top = widgetCoordinate(f.top());
    const int width = std::clamp(widgetCoordinate(f.right()) - left, 0, QWIDGETSIZE_MAX);
    const int height = std::clamp(widgetCoordinate(f.bottom()) - top, 0, QWIDGETSIZE_MAX);
    pageView->setGeometry(left, top, width, height);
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
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setSingleStep(20);
}

QRectF MuScrollView::visibleRect() const
{
    return QRectF(origin_, QSizeF(viewport()->size()));
}

QPointF MuScrollView::maxOrigin() const
{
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
    unitX_ = std::max(1.0, most.x() / kMaxBarSteps);
    unitY_ = std::max(1.0, most.y() / kMaxBarSteps);
    const QSize port = viewport()->size();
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
    origin_ = p;
    syncingBars_ = true;
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(p.x() / unitX_)));
    verticalScrollBar()->setValue(static_cast<int>(std::lround(p.y() / unitY_)));
    syncingBars_ = false;
    backView_->placePageViews();
    emit boundsDidChange();
}

void MuScrollView::scrollContentsBy(int, int)
{
    if (syncingBars_)
        return;
    setOrigin(clamped(QPointF(horizontalScrollBar()->value() * unitX_, verticalScrollBar()->value() * unitY_)));
}

void MuScrollView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    setOrigin(clamped(origin_));
}

} // namespace qn
