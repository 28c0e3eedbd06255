/*
 * Draws the opaque "page unreachable" overlay. Its three children have fixed sizes and are placed
 * by hand around the centre in layOut(), which runs at construction and on every resize.
 * showOver() reparents the overlay onto the area it covers and installs an event filter on that
 * area, so the overlay grows and shrinks with it. The buttons only call the std::function
 * callbacks that the owning panel set.
 */
#include "FailView.h"

#include "NamedImages.h"

#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace qn {

FailView::FailView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    setObjectName(QStringLiteral("FailView"));
    // Auto-filled with the light grey window colour, so the page underneath does not show through.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    setPalette(palette);

    message_ = new QLabel(QStringLiteral("无法访问此页面"), this);
    QFont font = message_->font();
    font.setPixelSize(18);
    message_->setFont(font);
    message_->setStyleSheet(QStringLiteral("color: #999999; background: transparent;"));
    message_->setTextFormat(Qt::PlainText);
    message_->resize(160, 20);

    refresh_ = new QPushButton(QStringLiteral("刷新页面"), this);
    refresh_->resize(80, 20);
    connect(refresh_, &QPushButton::clicked, this, &FailView::reloadclick);

    closebutton = new QPushButton(this);
    closebutton->setFlat(true);
    closebutton->setIcon(namedIcon(QStringLiteral("close.png")));
    closebutton->setIconSize(QSize(45, 45));
    closebutton->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    closebutton->resize(45, 45);
    connect(closebutton, &QPushButton::clicked, this, &FailView::closeclick);

    layOut();
}

void FailView::reloadclick()
{
    if (buttonclick)
        buttonclick();
}

void FailView::closeclick()
{
    if (closeblock)
        closeblock();
}

void FailView::showOver(QWidget *area)
{
    // Reparenting happens only for a new area; the filter moves from the old parent to the new
    // one, so only one parent is ever watched.
    if (parentWidget() != area) {
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
        setParent(area);
        area->installEventFilter(this);
    }
    // setParent() leaves a widget hidden, so show() is needed after a reparent. Raising puts the
    // overlay above the web view, which shares the same parent.
    setGeometry(area->rect());
    raise();
    show();
}

void FailView::resizeEvent(QResizeEvent *)
{
    layOut();
}

bool FailView::eventFilter(QObject *watched, QEvent *event)
{
    // Resizing to the parent's rect sends a resize event to the overlay, which calls layOut() in
    // turn.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void FailView::layOut()
{
    // For a 400×300 overlay the centre is (200,150): message at (135,90), refresh at (160,150),
    // close at (353,2).
    const int cx = width() / 2;
    const int cy = height() / 2;
    message_->move(cx - 65, cy - 60);
    refresh_->move(cx - 40, cy);
    closebutton->move(width() - 2 - 45, 2);
}

} // namespace qn
