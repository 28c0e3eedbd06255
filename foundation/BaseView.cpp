/*
 * A widget that swallows pointer input: both constructors run setupUI, and every pointer handler
 * accepts its event without acting on it. The frame constructor sets the geometry before setup.
 */
#include "BaseView.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace qn {

BaseView::BaseView(QWidget *parent) : QWidget(parent)
{
    setupUI();
}

BaseView::BaseView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    setupUI();
}

void BaseView::setupUI()
{
    // Moves without a button pressed reach the widget only with tracking
    // on; otherwise they would travel on to the parent.
    setMouseTracking(true);
    // Hover events arrive only with WA_Hover set; event() then accepts them and returns true, so
    // they stop at this widget.
    setAttribute(Qt::WA_Hover);
    // Keeps unaccepted mouse events from travelling on to the parent as well.
    setAttribute(Qt::WA_NoMousePropagation);
}

bool BaseView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

void BaseView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void BaseView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void BaseView::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void BaseView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void BaseView::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

void BaseView::enterEvent(QEnterEvent *event)
{
    event->accept();
}

void BaseView::leaveEvent(QEvent *event)
{
    event->accept();
}

void BaseView::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
}

} // namespace qn
