#include "NativeWindowRemake.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace qn {
namespace {

// Lives as a child of the window it keeps. The widget's own state and
// geometry outlive the native window; only the new native window has to
// be told them.
class RemakeKeeper : public QObject {
public:
    explicit RemakeKeeper(QWidget *window) : QObject(window), window_(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != window_ || event->type() != QEvent::WinIdChange)
            return false;
        // A window's first native window is made before it counts as shown
        // and already has its state; a remade one comes while it is shown,
        // after the new native window is made and before it is mapped.
        QWindow *native = window_->windowHandle();
        if (!native || !window_->internalWinId() || !window_->isVisible())
            return false;
        const Qt::WindowStates state = window_->windowState() & ~Qt::WindowActive;
        if (!(state & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
            native->setGeometry(window_->geometry());
        if (native->windowStates() != state)
            native->setWindowStates(state);
        return false;
    }

private:
    QWidget *window_;
};

} // namespace

void keepStateAcrossNativeRemake(QWidget *window)
{
    if (!window)
        return;
    for (QObject *child : window->children())
        if (dynamic_cast<RemakeKeeper *>(child))
            return;
    new RemakeKeeper(window);
}

} // namespace qn
