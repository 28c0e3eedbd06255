#include "OpenChecks.h"

#include "AtomicFile.h"
#include "FileNames.h"
#include "OwnFiles.h"
#include "SiteLinks.h"
#include "readerTool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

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

// A recorded path longer than the system's paths is not one; the content
// line before it is short.
constexpr qint64 kOwnerPathBound = 4096;
constexpr qint64 kOwnerRecordBound = kOwnerPathBound + 128;

// The line an owner record starts with when it holds its file's content
// identity; a record without it (an absolute path alone) was written
// before records held one.
constexpr char kOwnerContentTag[] = "content ";

// How much of each end of a file its content identity reads.
constexpr qint64 kContentEdgeBytes = 64 * 1024;

QString ownerFileOf(const QString &folder)
{
    return folder + QLatin1Char('/') + QLatin1String(kLocalFolderOwnerFile);
}

// Reads size bytes at offset; false on an error or an early end.
bool readExactly(int fd, char *out, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        size -= n;
        offset += n;
    }
    return true;
}

// The whole of a small regular file of the reader's own folders; nothing
// for anything else (nothing there, a file over bound bytes; a link, a
// pipe, a device or a folder is set aside by the rule of OwnFiles.h).
std::optional<QByteArray> readSmallRegularFile(const QString &path, qint64 bound)
{
    QFile file;
    if (openReaderFile(file, path) != OwnFileOpen::Opened)
        return std::nullopt;
    const QByteArray bytes = readUpToBound(file, bound);
    if (file.error() != QFileDevice::NoError || bytes.size() > bound)
        return std::nullopt;
    return bytes;
}

// What tells one document's bytes from another's without reading them
// all: the file's size and a digest of its first and last 64 KiB, as text
// ("<size> <hex>"). Empty when the file cannot be read. The engine reads
// both ends of every document it opens (a PDF's header and trailer, an
// archive's first entries and its directory at the end), so these reads
// touch what the opening reads anyway.
QByteArray contentIdentity(const QString &path)
{
    QFile file;
    if (openOwnFile(file, path) != OwnFileOpen::Opened)
        return {};
    const int fd = file.handle();
    struct stat st;
    QByteArray edges;
    bool ok = ::fstat(fd, &st) == 0;
    const qint64 size = ok ? qint64(st.st_size) : 0;
    if (ok) {
        const qint64 head = std::min(size, kContentEdgeBytes);
        const qint64 tailStart = std::max(head, size - kContentEdgeBytes);
        edges.resize(head + (size - tailStart));
        ok = readExactly(fd, edges.data(), head, 0) &&
             readExactly(fd, edges.data() + head, size - tailStart, tailStart);
    }
    if (!ok)
        return {};
    return QByteArray::number(size) + ' ' + QCryptographicHash::hash(edges, QCryptographicHash::Sha256).toHex();
}

struct OwnerRecord {
    QString path;
    QByteArray content; // empty: recorded before records held it
};

OwnerRecord ownerRecordOf(const QByteArray &bytes)
{
    OwnerRecord record;
    QByteArray path = bytes;
    if (bytes.startsWith(kOwnerContentTag)) {
        const qsizetype tag = qsizetype(sizeof kOwnerContentTag) - 1;
        const qsizetype end = bytes.indexOf('\n');
        if (end < 0)
            return {};
        record.content = bytes.mid(tag, end - tag);
        path = bytes.mid(end + 1);
    }
    if (path.size() > kOwnerPathBound)
        return {};
    // The path's own bytes: a name that is not UTF-8 reads back the same.
    record.path = QFile::decodeName(path);
    return record;
}

std::optional<OwnerRecord> recordedOwner(const QString &folder)
{
    const std::optional<QByteArray> bytes = readSmallRegularFile(ownerFileOf(folder), kOwnerRecordBound);
    if (!bytes)
        return std::nullopt;
    OwnerRecord record = ownerRecordOf(*bytes);
    if (record.path.isEmpty())
        return std::nullopt;
    return record;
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

void recordOwner(const QString &folder, const QString &canonicalPath, const QByteArray &content)
{
    QByteArray record;
    if (!content.isEmpty())
        record = kOwnerContentTag + content + '\n';
    record += QFile::encodeName(canonicalPath);
    // Without the record the folder still serves this file: the next
    // opening decides again, from the history.
    if (QDir().mkpath(folder))
        writeFileAtomically(ownerFileOf(folder), record, 0600);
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
    const QString digest = digestKey(name, canonical);
    if (cacheFolder.isEmpty() || !readerTool::isSafeDocumentKey(name))
        return digest;
    // A folder of this file's own digest key stays its: one made when
    // every file was keyed by its canonical name and path, or one it was
    // given when a live file held its name.
    for (const QString &key : {digestKey(QFileInfo(canonical).completeBaseName(), canonical), digest}) {
        if (QFileInfo(cacheFolder + QLatin1Char('/') + key).isDir())
            return key;
    }
    const QString folder = cacheFolder + QLatin1Char('/') + name;

    // A folder made before folders recorded their owner belongs to the file
    // of its oldest history row; that is recorded once decided, so the file
    // keeps it when the history is cleared.
    std::optional<OwnerRecord> owner = recordedOwner(folder);
    const bool recorded = owner.has_value();
    if (!recorded && QFileInfo(folder).isDir()) {
        if (const std::optional<QString> path = historyOwner(name, history))
            owner = OwnerRecord{*path, {}};
    }
    if (!owner) {
        recordOwner(folder, canonical, contentIdentity(openedPath));
        return name;
    }
    const QString ownerPath = canonicalPathForm(owner->path);
    if (ownerPath == canonical) {
        // Kept up to date, so that the file still takes its folder along
        // once moved after another program changed it where it was.
        const QByteArray content = contentIdentity(openedPath);
        if (!recorded || (!content.isEmpty() && content != owner->content))
            recordOwner(folder, canonical, content);
        return name;
    }
    if (isOtherLiveFile(owner->path, canonical)) {
        if (!recorded)
            recordOwner(folder, ownerPath, contentIdentity(owner->path));
        return digest;
    }
    // Its file is gone (moved, deleted): only the same document, moved,
    // takes the folder over. An owner known without its content cannot be
    // told from another document of its name, so its folder waits for its
    // file to come back to where it was.
    const QByteArray content = owner->content.isEmpty() ? QByteArray() : contentIdentity(openedPath);
    if (content.isEmpty() || content != owner->content) {
        if (!recorded)
            recordOwner(folder, ownerPath, {});
        return digest;
    }
    recordOwner(folder, canonical, content);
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
