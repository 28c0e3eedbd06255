#include "WebGraphics.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <utility>

// Qt's own hand-over of the context shared by every window; the web engine
// reads it through the same pair, and makes one at start only when none has
// been handed over.
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace qn {

namespace {

// The context handed over at start and not yet made.
QOpenGLContext *&pending()
{
    static QOpenGLContext *context = nullptr;
    return context;
}

void dropSharedContext()
{
    QOpenGLContext *context = qt_gl_global_share_context();
    qt_gl_set_global_share_context(nullptr);
    delete context;
}

} // namespace

void deferWebGraphics()
{
    if (pending() || qt_gl_global_share_context())
        return;
    // Handed over unmade: neither the engine nor the application makes one
    // at start. Made by startWebGraphics, dropped as the application ends,
    // as the engine's own would be.
    pending() = new QOpenGLContext;
    qt_gl_set_global_share_context(pending());
    qAddPostRoutine(dropSharedContext);
}

void startWebGraphics()
{
    QOpenGLContext *context = std::exchange(pending(), nullptr);
    if (!context || context != qt_gl_global_share_context())
        return;
    // As the engine makes it at start: the default format, on the primary
    // screen (there was none when the context object was made).
    context->setScreen(QGuiApplication::primaryScreen());
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
}

} // namespace qn
