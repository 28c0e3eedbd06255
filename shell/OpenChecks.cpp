#include "OpenChecks.h"

#include "AtomicFile.h"
#include "FileNames.h"
#include "SiteLinks.h"
#include "readerTool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdlib>
#include <limits>

namespace qn {

namespace {

const QStringList &openableExtensions()
{
    static const QStringList list = {QStringLiteral("pdf"),  QStringLiteral("xdf"), QStringLiteral("xps"),
                                     QStringLiteral("oxps"), QStringLiteral("cbz"), QStringLiteral("epub")};
    return list;
}

} // namespace

bool isOpenableExtension(const QString &lowerExtension)
{
    return openableExtensions().contains(lowerExtension);
}

LocalFileKind localFileKind(const QString &path)
{
    const QFileInfo info(path);
    // A regular file only (links followed): a pipe or a device would hold
    // the engine's one worker in its first read.
    if (path.isEmpty() || !info.isFile())
        return LocalFileKind::Missing;
    const QString extension = info.suffix().toLower();
    if (!isOpenableExtension(extension))
        return LocalFileKind::Unsupported;
    return extension == QLatin1String("xdf") ? LocalFileKind::Archive : LocalFileKind::Document;
}

QString openPanelNameFilter()
{
    QStringList patterns;
    for (const QString &extension : openableExtensions())
        patterns << QStringLiteral("*.") + extension;
    return QStringLiteral("文档 (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QString canonicalPathForm(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (canonical.contains(QChar::ReplacementCharacter)) {
        // The canonical name's bytes may not be UTF-8: decoded, two files
        // would share one form, and it would name neither.
        if (char *real = realpath(QFile::encodeName(path).constData(), nullptr)) {
            const QString form = pathOfNameBytes(QByteArray(real));
            free(real);
            return form;
        }
    }
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

namespace {

// A recorded path longer than the system's paths is not one.
constexpr qint64 kOwnerPathBound = 4096;

QString ownerFileOf(const QString &folder)
{
    return folder + QLatin1Char('/') + QLatin1String(kLocalFolderOwnerFile);
}

std::optional<QString> recordedOwner(const QString &folder)
{
    QFile file(ownerFileOf(folder));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = readUpToBound(file, kOwnerPathBound);
    if (bytes.isEmpty() || bytes.size() > kOwnerPathBound)
        return std::nullopt;
    // The path's own bytes: a name that is not UTF-8 reads back the same.
    return QFile::decodeName(bytes);
}

// The file of the oldest local history row naming the folder (a local
// row's id is the time it was made): the owner of a folder made before
// folders recorded theirs.
std::optional<QString> historyOwner(const QString &name, const QList<HistoryFileModel> &history)
{
    const HistoryFileModel *owner = nullptr;
    qint64 oldest = std::numeric_limits<qint64>::max();
    for (const HistoryFileModel &row : history) {
        if (row.type != QLatin1String("local") || !row.fileCachePath || !row.fileRealPath ||
            QFileInfo(*row.fileCachePath).fileName() != name)
            continue;
        bool ok = false;
        const qint64 made = row.fileId.value_or(QString()).toLongLong(&ok);
        if (ok && made < oldest) {
            oldest = made;
            owner = &row;
        }
    }
    if (!owner)
        return std::nullopt;
    return *owner->fileRealPath;
}

void recordOwner(const QString &folder, const QString &canonicalPath)
{
    // Without the record the folder still serves this file: the next
    // opening decides again, from the history.
    if (QDir().mkpath(folder))
        writeFileAtomically(ownerFileOf(folder), QFile::encodeName(canonicalPath), 0600);
}

QString digestKey(const QString &name, const QString &canonicalPath)
{
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(canonicalPath.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    QString safe;
    for (const QChar ch : name)
        safe += readerTool::isUnsafeKeyCharacter(ch) ? QLatin1Char('_') : ch;
    // A path component holds 255 bytes: a long name is shortened.
    while (safe.toUtf8().size() > 255 - 1 - digest.size())
        safe.chop(safe.back().isLowSurrogate() && safe.size() > 1 ? 2 : 1);
    return safe + QLatin1Char('-') + digest;
}

// Another file that still exists.
bool isOtherLiveFile(const QString &owner, const QString &canonicalPath)
{
    return QFileInfo(owner).isFile() && canonicalPathForm(owner) != canonicalPath;
}

} // namespace

QString localDocumentKey(const QString &openedPath, const QString &cacheFolder,
                         const QList<HistoryFileModel> &history)
{
    const QString canonical = canonicalPathForm(openedPath);
    const QString name = QFileInfo(openedPath).completeBaseName();
    if (cacheFolder.isEmpty() || !readerTool::isSafeDocumentKey(name))
        return digestKey(name, canonical);
    const QString folder = cacheFolder + QLatin1Char('/') + name;

    if (const std::optional<QString> owner = recordedOwner(folder)) {
        if (canonicalPathForm(*owner) == canonical)
            return name;
        if (isOtherLiveFile(*owner, canonical))
            return digestKey(name, canonical);
        // Its file is gone; but a file that met a live owner before has a
        // folder of its own, which stays its.
        const QString key = digestKey(name, canonical);
        if (QFileInfo(cacheFolder + QLatin1Char('/') + key).isDir())
            return key;
    } else if (QFileInfo(folder).isDir()) {
        const std::optional<QString> owner = historyOwner(name, history);
        if (owner && isOtherLiveFile(*owner, canonical)) {
            // Recorded, so that file keeps it when the history is cleared.
            recordOwner(folder, canonicalPathForm(*owner));
            return digestKey(name, canonical);
        }
    }
    recordOwner(folder, canonical);
    return name;
}

bool isSiteCodeText(const QString &code)
{
    if (!readerTool::isSiteCode(code))
        return false;
    bool ok = false;
    code.toLongLong(&ok);
    return ok;
}

bool isDocumentFolderName(const QString &name)
{
    return readerTool::isSafeDocumentKey(name);
}

bool isDocumentLink(const QString &address)
{
    // The configured site hosts need not end in "com" or "cn".
    return address.contains(QLatin1String("com/p")) || address.contains(QLatin1String("cn/p")) ||
           siteLinkKind(address) == SiteLinkKind::Document;
}

QString deletingPathExtension(const QString &text)
{
    QString path = text;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot that starts the last component names no extension.
    if (dot <= slash + 1)
        return path;
    return path.left(dot);
}

std::optional<QString> siteCodeOfDocumentLink(const QString &address)
{
    const qsizetype at = address.indexOf(QLatin1String("p-"));
    if (at <= 0)
        return std::nullopt;
    const QString code = deletingPathExtension(address.mid(at)).mid(2);
    if (!isSiteCodeText(code) || code.toLongLong() <= 0)
        return std::nullopt;
    return code;
}

} // namespace qn
