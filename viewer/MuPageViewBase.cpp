/*
 * Implements the shared page view's frame placement and detachment, plus a page view for checks of
 * the layout that renders nothing: it counts and records each request the layout makes and paints
 * a white page with its outline and number. placeholderPageViewFactory hands that view to the
 * layout.
 */
#include "MuPageViewBase.h"

#include "MuScrollView.h"

#include <QPaintEvent>
#include <QPainter>

namespace qn {

MuPageViewBase::MuPageViewBase(const QRectF &frame, std::shared_ptr<MuDocRef> docRef, int number,
                               BackImageBlock backImage, QWidget *parent)
    : QWidget(parent), frame_(frame), docRef_(std::move(docRef)), number_(number), backImage_(std::move(backImage))
{
}

MuPageViewBase::~MuPageViewBase() = default;

// Inside a MuBackView, the back view places the widget, since the frame is in document coordinates
// that may lie beyond any widget's range; otherwise the frame is rounded straight to widget
// geometry.
void MuPageViewBase::setFrame(const QRectF &frame)
{
    frame_ = frame;
    if (auto *backView = qobject_cast<MuBackView *>(parentWidget()))
        backView->placePageView(this);
    else
        setGeometry(frame.toRect());
}

void MuPageViewBase::removeFromSuperview()
{
    hide();
    setParent(nullptr);
    // Deletion waits for a later turn of the event loop, so callers still on the stack can use the
    // pointer until then.
    deleteLater();
}

void MuPlaceholderPageView::loadPageWithSize(const QSizeF &size)
{
    ++wholePageRequests;
    lastBox = size;
}

void MuPlaceholderPageView::reSizeImageWithSize(const QSizeF &size, const QRectF &frame, double scale)
{
    ++tileRequests;
    lastBox = size;
    lastVisiblePart = frame;
    lastScale = scale;
}

void MuPlaceholderPageView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
    painter.setPen(QColor(0xc8, 0xc8, 0xc8));
    // Shrunk by one pixel so the outline's right and bottom edges fall inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(QColor(0x90, 0x90, 0x90));
    // Page numbers count from 0, so page 0 is labelled 1.
    painter.drawText(rect(), Qt::AlignCenter, QString::number(number() + 1));
}

MuPageViewFactory placeholderPageViewFactory()
{
    return [](const QRectF &frame, const std::shared_ptr<MuDocRef> &docRef, int number,
              MuPageViewBase::BackImageBlock backImage) -> MuPageViewBase * {
        return new MuPlaceholderPageView(frame, docRef, number, std::move(backImage));
    };
}

} // namespace qn
