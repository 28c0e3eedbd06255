/*
 * Runs closures on the main thread through the application's event queue, each guarded by a weak
 * reference so nothing runs for an object gone meanwhile.
 */
#include "MainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace qn {

void postToMain(const QObjectGuard &owner, std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued on the application object, so the closure runs on its thread whichever thread posts;
    // with no application it is dropped.
    QMetaObject::invokeMethod(
        app,
        [owner, fn = std::move(fn)] {
            if (owner.alive())
                fn();
        },
        Qt::QueuedConnection);
}

void postToMain(QObject *owner, std::function<void()> fn)
{
    postToMain(QObjectGuard(owner), std::move(fn));
}

void postToMainAfter(QObject *owner, int delayMs, std::function<void()> fn)
{
    QObjectGuard guard(owner);
    // The timer is started on the main thread; the guard is checked when it fires.
    postToMain(nullptr, [guard, delayMs, fn = std::move(fn)] {
        QTimer::singleShot(delayMs, QCoreApplication::instance(), [guard, fn] {
            if (guard.alive())
                fn();
        });
    });
}

bool isMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace qn
