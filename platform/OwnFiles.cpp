#include "OwnFiles.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn {
namespace {

OwnFileOpen kindOf(const struct stat &st)
{
    if (S_ISREG(st.st_mode))
        return OwnFileOpen::Opened;
    if (S_ISDIR(st.st_mode))
        return OwnFileOpen::Directory;
    return OwnFileOpen::NotRegular;
}

bool isGone(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

} // namespace

OwnFileOpen openOwnFile(QFile &file, const QString &path)
{
    if (file.isOpen())
        file.close();
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK a FIFO's open waits for a writer.
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (isGone(errno))
            return OwnFileOpen::Absent;
        if (errno == ENXIO) // a device or socket with nothing behind it
            return OwnFileOpen::NotRegular;
        return OwnFileOpen::Failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return OwnFileOpen::Failed;
    }
    const OwnFileOpen kind = kindOf(st);
    if (kind != OwnFileOpen::Opened) {
        ::close(fd);
        return kind;
    }
    // A regular file reads the same either way; reads go on as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const int error = errno;
        ::close(fd);
        errno = error ? error : EIO;
        return OwnFileOpen::Failed;
    }
    return OwnFileOpen::Opened;
}

OwnFileOpen ownFileKind(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return isGone(errno) ? OwnFileOpen::Absent : OwnFileOpen::Failed;
    return kindOf(st);
}

bool ownNameExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool renameOwnFile(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a second name, then the
    // first one goes; and where there are no second names, a rename after
    // looking (the folder is ours alone).
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return false;
    if (ownNameExists(to)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(source.constData(), target.constData()) == 0;
}

OwnFileAside setOwnFileAside(const QString &path, QString &aside)
{
    const QString stem =
        path + QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n < 100; ++n) {
        aside = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        if (renameOwnFile(path, aside))
            return OwnFileAside::Moved;
        if (!ownNameExists(path))
            return OwnFileAside::Gone;
        if (errno != EEXIST)
            break;
    }
    aside.clear();
    return OwnFileAside::Stuck;
}

} // namespace qn
