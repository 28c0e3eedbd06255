/*
 * Hands on a path whose bytes do not survive a QString as a symbolic link of ours that leads to
 * those bytes. pathOfNameBytes decides whether a link is needed, and leadsTo lets an existing
 * link, or one a racing launch made, be reused.
 */
#include "FileNames.h"

#include "AppPaths.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qn {
namespace {

// A relative path is joined to the working folder so the link leads to the same file from
// anywhere; empty when the working folder cannot be read.
QByteArray absoluteBytes(const QByteArray &path)
{
    if (path.startsWith('/'))
        return path;
    char *folder = getcwd(nullptr, 0);
    if (!folder)
        return {};
    QByteArray absolute = QByteArray(folder) + '/' + path;
    free(folder);
    return absolute;
}

// The link's name: the file's name made valid, within the system's bound
// for a name, its extension kept.
QString linkName(const QByteArray &name)
{
    QString valid = QFile::decodeName(name);
    // Drops one character at a time until the encoded name fits. It drops the one before the last
    // dot, so the extension stays, or the last one when no dot lies past the first character.
    while (QFile::encodeName(valid).size() > NAME_MAX) {
        const qsizetype dot = valid.lastIndexOf(QLatin1Char('.'));
        valid.remove(dot > 0 ? dot - 1 : valid.size() - 1, 1);
    }
    return valid;
}

bool leadsTo(const QByteArray &link, const QByteArray &target)
{
    char buffer[PATH_MAX];
    const ssize_t size = readlink(link.constData(), buffer, sizeof buffer);
    // readlink does not end the buffer with a zero, so size and bytes are compared; a failed read
    // gives -1 and cannot match.
    return size == target.size() && memcmp(buffer, target.constData(), size_t(size)) == 0;
}

} // namespace

QString pathOfNameBytes(const QByteArray &path)
{
    const QString decoded = QFile::decodeName(path);
    // A path that decodes and encodes back to its own bytes needs no link; one holding a zero byte
    // cannot be handed to the system, so it is not linked.
    if (QFile::encodeName(decoded) == path || path.contains('\0'))
        return decoded;
    const QByteArray target = absoluteBytes(path);
    const QByteArray name = target.mid(target.lastIndexOf('/') + 1);
    if (target.size() >= PATH_MAX || name.isEmpty() || name == "." || name == "..")
        return decoded;

    const QString folder = nameLinksFolder() + QLatin1Char('/') +
                           QString::fromLatin1(QCryptographicHash::hash(target, QCryptographicHash::Sha256).toHex().left(32));
    if (mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return decoded;
    const QString link = folder + QLatin1Char('/') + linkName(name);
    const QByteArray linkBytes = QFile::encodeName(link);
    if (leadsTo(linkBytes, target))
        return link;
    // Ours, leading elsewhere: made again. Another launch may make it at the same time.
    struct stat info {};
    if (lstat(linkBytes.constData(), &info) == 0 && S_ISLNK(info.st_mode))
        unlink(linkBytes.constData());
    // A failed symlink, perhaps because another launch made it first, still counts when the link
    // now leads to the target.
    if (symlink(target.constData(), linkBytes.constData()) != 0 && !leadsTo(linkBytes, target))
        return decoded;
    return link;
}

} // namespace qn
