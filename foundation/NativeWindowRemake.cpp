#include "NativeWindowRemake.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <memory>

namespace qn {
namespace {

// How long the cover may stay at most, should the new window never paint.
constexpr int kCoverMostMs = 1500;
// What the window manager and the X server take, once the new window has
// painted, to frame it and show it.
constexpr int kCoverAfterPaintMs = 60;

// A still picture of the window and its frame, put over them while the old
// native window goes and the new one is framed and painted. The X server
// draws it by itself (it is the window's background), so it shows without
// an event loop turn: the remake runs inside a call that adds a widget.
class RemakeCover {
public:
    static std::unique_ptr<RemakeCover> over(const QWidget *window)
    {
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        QScreen *screen = window->screen();
        if (!x11 || !x11->connection() || !screen)
            return nullptr;
        xcb_connection_t *c = x11->connection();
        const xcb_screen_t *root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (!root || root->root_depth != 24)
            return nullptr;
        const QRect frame = window->frameGeometry();
        const QPoint origin = screen->geometry().topLeft();
        QImage picture = screen->grabWindow(0, frame.x() - origin.x(), frame.y() - origin.y(), frame.width(),
                                            frame.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
        if (picture.isNull())
            return nullptr;
        const qreal ratio = picture.devicePixelRatio();
        const QPoint at = frame.topLeft() * ratio;
        auto cover = std::unique_ptr<RemakeCover>(new RemakeCover(c));
        cover->pixmap_ = xcb_generate_id(c);
        xcb_create_pixmap(c, 24, cover->pixmap_, root->root, uint16_t(picture.width()), uint16_t(picture.height()));
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, cover->pixmap_, 0, nullptr);
        // Rows in pieces that fit one request, whatever the server allows.
        const size_t requestBytes = size_t(xcb_get_maximum_request_length(c)) * 4;
        const size_t rowBytes = size_t(picture.bytesPerLine());
        const int rowsAtOnce = int(std::max<size_t>(1, (requestBytes - 64) / rowBytes));
        for (int y = 0; y < picture.height(); y += rowsAtOnce) {
            const int rows = std::min(rowsAtOnce, picture.height() - y);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, cover->pixmap_, gc, uint16_t(picture.width()),
                          uint16_t(rows), 0, int16_t(y), 0, 24, uint32_t(rowBytes * size_t(rows)),
                          picture.constScanLine(y));
        }
        xcb_free_gc(c, gc);
        cover->window_ = xcb_generate_id(c);
        const uint32_t values[] = {cover->pixmap_, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, cover->window_, root->root, int16_t(at.x()), int16_t(at.y()),
                          uint16_t(picture.width()), uint16_t(picture.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          root->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, cover->window_);
        xcb_flush(c);
        return cover;
    }

    ~RemakeCover()
    {
        if (window_)
            xcb_destroy_window(c_, window_);
        if (pixmap_)
            xcb_free_pixmap(c_, pixmap_);
        xcb_flush(c_);
    }

private:
    explicit RemakeCover(xcb_connection_t *c) : c_(c) {}

    xcb_connection_t *c_;
    xcb_pixmap_t pixmap_ = 0;
    xcb_window_t window_ = 0;
};

// Lives as a child of the window it keeps. The widget's own state and
// geometry outlive the native window; only the new native window has to
// be told them.
class RemakeKeeper : public QObject {
public:
    explicit RemakeKeeper(QWidget *window) : QObject(window), window_(window)
    {
        window->installEventFilter(this);
        watchNative();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == native_ && event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
            // Going while shown: Qt is making it anew. Hide the change.
            if (window_->isVisible() && native_->isExposed() && !cover_)
                coverWhileRemade();
            return false;
        }
        // The new window's first exposure is painted and flushed before the
        // event returns; the timer fires after that.
        if (watched == native_ && event->type() == QEvent::Expose && cover_ && remade_)
            QTimer::singleShot(kCoverAfterPaintMs, this, [this] { cover_.reset(); });
        if (watched != window_ || event->type() != QEvent::WinIdChange)
            return false;
        watchNative();
        // A window's first native window is made before it counts as shown
        // and already has its state; a remade one comes while it is shown,
        // after the new native window is made and before it is mapped.
        QWindow *native = window_->windowHandle();
        if (!native || !window_->internalWinId() || !window_->isVisible())
            return false;
        remade_ = true;
        const Qt::WindowStates state = window_->windowState() & ~Qt::WindowActive;
        if (!(state & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
            native->setGeometry(window_->geometry());
        if (native->windowStates() != state)
            native->setWindowStates(state);
        return false;
    }

private:
    void watchNative()
    {
        QWindow *native = window_->windowHandle();
        if (native == native_)
            return;
        native_ = native;
        if (native_)
            native_->installEventFilter(this);
    }

    void coverWhileRemade()
    {
        cover_ = RemakeCover::over(window_);
        if (!cover_)
            return;
        remade_ = false;
        QTimer::singleShot(kCoverMostMs, this, [this] { cover_.reset(); });
    }

    QWidget *window_;
    QPointer<QWindow> native_;
    std::unique_ptr<RemakeCover> cover_;
    bool remade_ = false;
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
