/*
 * Builds a tool window of three labels for a document's name, format and page count, places it
 * over its parent window, and closes it along with a chosen view. showOverParent works out the
 * frame from the parent's frame margins, because this window has no frame yet. closeWithView
 * switches the watched view. eventFilter closes the window on a hide the program makes, and the
 * view's destroyed signal closes it when the view goes.
 */
#include "documentProperty.h"

#include "ViewFrameHelpers.h"

#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QScreen>

namespace qn {

documentProperty::documentProperty(QWidget *parent) : QWidget(parent, Qt::Tool)
{
    // Closing deletes the window, so each close, whether by hide or by destruction, ends it for
    // good.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *form = new QFormLayout(this);
    form->setContentsMargins(20, 20, 20, 20);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(10);
    titleLb = new QLabel(this);
    titleLb->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titleLb->setWordWrap(true);
    FormatLB = new QLabel(this);
    pageLB = new QLabel(this);
    form->addRow(QStringLiteral("文件名："), titleLb);
    form->addRow(QStringLiteral("格式："), FormatLB);
    form->addRow(QStringLiteral("页数："), pageLB);
    setMinimumWidth(360);
}

void documentProperty::showOverParent()
{
    adjustSize();
    // Without a parent window, the window is shown wherever the window manager puts it.
    if (QWidget *over = parentWidget() ? parentWidget()->window() : nullptr) {
        // This window's frame is not made yet: take it to be as wide as the
        // parent's.
        const QRect outer = over->frameGeometry(), inner = over->geometry();
        // Example: a parent whose outer top is 0 and inner top is 30 gives a 30-pixel top margin,
        // which is added above this window's size.
        const QMargins margins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                               outer.bottom() - inner.bottom());
        QRect frame = QRect(QPoint(), size()).marginsAdded(margins);
        frame.moveCenter(outer.center());
        if (const QScreen *screen = over->screen())
            frame = frame::fittedInto(frame, screen->availableGeometry());
        move(frame.topLeft());
    }
    show();
    raise();
}

void documentProperty::closeWithView(QWidget *view)
{
    if (view_)
        view_->removeEventFilter(this);
    view_ = view;
    if (!view)
        return;
    view->installEventFilter(this);
    // Also closes the window when the view is destroyed, whether or not a hide reached the filter
    // first.
    connect(view, &QObject::destroyed, this, &QWidget::close);
}

bool documentProperty::eventFilter(QObject *watched, QEvent *event)
{
    // Spontaneous hides come from the window system, as when the window is minimised; only hides
    // the program makes close the window.
    if (watched == view_ && event->type() == QEvent::Hide && !event->spontaneous())
        close();
    return QWidget::eventFilter(watched, event);
}

} // namespace qn
