#include "TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <QThread>
#include <QUuid>

namespace qn::test {

QString tempHome()
{
    return qEnvironmentVariable("HOME");
}

QString freshFolder(const QString &name)
{
    const QString path = tempHome() + QStringLiteral("/t/") + name + QLatin1Char('-') +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QDir().mkpath(path);
    return path;
}

bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

namespace {

// QWidget's own destroy() and create(), reached as the toolkit reaches them.
struct NativeWindowAccess : QWidget {
    using QWidget::create;
    using QWidget::destroy;
};

} // namespace

void remakeNativeWindow(QWidget *window)
{
    (window->*&NativeWindowAccess::destroy)(true, true);
    (window->*&NativeWindowAccess::create)(0, true, true);
}

} // namespace qn::test
