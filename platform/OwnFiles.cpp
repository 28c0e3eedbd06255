/*
 * Opens, checks and moves files the reader keeps for itself, telling apart what stands at their
 * names: a regular file, a folder, something else, nothing, or a failure. openWith is the opener
 * beneath openOwnFile, openOwnFileNoLink and openReaderFile. setOwnFileAside and
 * keepReaderFilePlace move a thing that is not a regular file out of the way, through a rename
 * that replaces no name, and tell the user once.
 */
#include "OwnFiles.h"

#include "SaveFailures.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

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

// ENOTDIR counts as gone too: a folder on the way to the name has become something else.
bool isGone(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

Q_LOGGING_CATEGORY(lcOwnFiles, "quillnest.ownfiles")

// What the thing in a file's place is, in the user's words.
QString kindInWords(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("符号链接");
    if (S_ISDIR(mode))
        return QStringLiteral("文件夹");
    if (S_ISFIFO(mode))
        return QStringLiteral("管道");
    if (S_ISSOCK(mode))
        return QStringLiteral("套接字");
    return QStringLiteral("设备");
}

OwnFileOpen openWith(QFile &file, const QString &path, int extraFlags)
{
    if (file.isOpen())
        file.close();
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK a FIFO's open waits for a writer.
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extraFlags);
    } while (fd < 0 && errno == EINTR);
    // Absent is returned for a gone name, NotRegular for ENXIO or for ELOOP under O_NOFOLLOW (a
    // link), and Failed for any other error, with errno left as it was.
    if (fd < 0) {
        if (isGone(errno))
            return OwnFileOpen::Absent;
        if (errno == ENXIO) // a device or socket with nothing behind it
            return OwnFileOpen::NotRegular;
        if (errno == ELOOP && (extraFlags & O_NOFOLLOW)) // a link in the file's place
            return OwnFileOpen::NotRegular;
        return OwnFileOpen::Failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        // errno is restored after close, so the caller sees fstat's error and not close's.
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
    // When clearing O_NONBLOCK or handing the descriptor to QFile fails, it is closed here and
    // errno kept, EIO if it was zero.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const int error = errno;
        ::close(fd);
        errno = error ? error : EIO;
        return OwnFileOpen::Failed;
    }
    return OwnFileOpen::Opened;
}

} // namespace

OwnFileOpen openOwnFile(QFile &file, const QString &path)
{
    return openWith(file, path, 0);
}

OwnFileOpen openOwnFileNoLink(QFile &file, const QString &path)
{
    return openWith(file, path, O_NOFOLLOW);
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
    // RENAME_NOREPLACE fails with EEXIST when to exists, so nothing is overwritten; EINVAL or
    // ENOSYS means it is not supported, and the fallbacks follow.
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
    // EPERM or EOPNOTSUPP: the file system has no second names, so a look before rename is left.
    if (errno != EPERM && errno != EOPNOTSUPP)
        return false;
    if (ownNameExists(to)) {
        // Set by hand so setOwnFileAside tries its next name as after a refused rename.
        errno = EEXIST;
        return false;
    }
    return ::rename(source.constData(), target.constData()) == 0;
}

OwnFileAside setOwnFileAside(const QString &path, QString &aside)
{
    const QString stem =
        path + QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Tries path.unreadable-yyyyMMdd-HHmmss, then -2 up to -99, on each EEXIST. A path gone
    // meanwhile gives Gone; any other error gives Stuck with aside cleared.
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

ReaderFilePlace keepReaderFilePlace(const QString &path)
{
    struct stat st;
    // lstat, so a link in the place is set aside rather than followed.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return isGone(errno) ? ReaderFilePlace::Free : ReaderFilePlace::Stuck;
    if (S_ISREG(st.st_mode))
        return ReaderFilePlace::Regular;
    QString aside;
    switch (setOwnFileAside(path, aside)) {
    case OwnFileAside::Gone:
        return ReaderFilePlace::Free;
    case OwnFileAside::Stuck:
        qCWarning(lcOwnFiles, "%s is not a regular file and cannot be set aside", qPrintable(path));
        tellOnce(QStringLiteral("“%1”不是普通文件（%2），也无法另存，未使用。").arg(path, kindInWords(st.st_mode)));
        return ReaderFilePlace::Stuck;
    case OwnFileAside::Moved:
        break;
    }
    qCWarning(lcOwnFiles, "%s was not a regular file; set aside as %s", qPrintable(path), qPrintable(aside));
    tellOnce(QStringLiteral("“%1”不是普通文件（%2），已另存为“%3”，现使用新文件。")
                 .arg(path, kindInWords(st.st_mode), QFileInfo(aside).fileName()));
    return ReaderFilePlace::Free;
}

OwnFileOpen openReaderFile(QFile &file, const QString &path)
{
    const OwnFileOpen opened = openWith(file, path, O_NOFOLLOW);
    // Only a folder or other non-regular thing at the name is dealt with here; Opened, Absent and
    // Failed pass through.
    if (opened != OwnFileOpen::Directory && opened != OwnFileOpen::NotRegular)
        return opened;
    switch (keepReaderFilePlace(path)) {
    case ReaderFilePlace::Free:
        // Once the thing is moved aside or gone, the name is free, and the caller acts as if no
        // file were there.
        return OwnFileOpen::Absent;
    case ReaderFilePlace::Regular: // put there since: read next time
        return OwnFileOpen::Failed;
    case ReaderFilePlace::Stuck:
        break;
    }
    // Stuck returns the open's own answer, Directory or NotRegular.
    return opened;
}

} // namespace qn
