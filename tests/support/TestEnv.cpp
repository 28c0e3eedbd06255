/*
 * Test helpers built on the HOME folder, plain file IO, bounded event-loop waits, a folder kept
 * unwritable while an UnwritableFolder lives, and a rebuilt native window. UnwritableFolder picks
 * chmod or the immutable flag by effective user id, and its destructor undoes the same change.
 */
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <QThread>
#include <QUuid>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qn::test {

QString tempHome()
{
    return qEnvironmentVariable("HOME");
}

QString freshFolder(const QString &name)
{
    // The first 8 characters of a random UUID keep two calls with the same name apart: "docs"
    // gives HOME/t/docs- followed by those 8 characters.
    const QString path = tempHome() + QStringLiteral("/t/") + name + QLatin1Char('-') +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QDir().mkpath(path);
    return path;
}

bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // pred is checked once more after the deadline, so a condition met during the last event
        // pass still counts.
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
    // True only when the open succeeds and every byte was written.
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

namespace {

// Sets or clears a folder's immutable flag, where its filesystem has one;
// whether it could.
bool setImmutable(const QByteArray &path, bool on)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // Reading the flags first means only the immutable bit changes; a filesystem without these
    // ioctls makes the result false.
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (set) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return set;
}

} // namespace

UnwritableFolder::UnwritableFolder(const QString &path) : path_(QFile::encodeName(path))
{
    changed_ = geteuid() != 0 ? ::chmod(path_.constData(), 0555) == 0 : setImmutable(path_, true);
    const QByteArray probe = path_ + "/probe";
    // An O_EXCL probe records the errno a writer would meet; when it succeeds, the probe is
    // removed and error_ stays 0.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = errno;
    } else {
        ::close(fd);
        ::unlink(probe.constData());
    }
}

UnwritableFolder::~UnwritableFolder()
{
    // The same euid test as the constructor picks which change to undo; chmod sets 0755, not the
    // folder's earlier mode.
    if (changed_ && geteuid() != 0)
        ::chmod(path_.constData(), 0755);
    else if (changed_)
        setImmutable(path_, false);
}

} // namespace qn::test
