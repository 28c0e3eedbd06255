#include "OpenChecks.h"

#include "AtomicFile.h"
#include "FileNames.h"
#include "FolderClaim.h"
#include "FolderPages.h"
#include "OwnFiles.h"
#include "SiteLinks.h"
#include "readerTool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <tuple>

#include <dirent.h>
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

// A recorded path longer than the system's paths is not one; the tagged
// lines before it are short (a document id is at most kIdBytes).
constexpr qint64 kOwnerPathBound = 4096;
constexpr qint64 kOwnerRecordBound = kOwnerPathBound + 512;

// The line an owner record starts with when it holds its file's content
// identity; a record without it (an absolute path alone) was written
// before records held one.
constexpr char kOwnerContentTag[] = "content ";
// The file's device and node, "file <device> <node>".
constexpr char kOwnerFileTag[] = "file ";
// A PDF's first /ID element, in hex, "id <hex>".
constexpr char kOwnerIdTag[] = "id ";

// How much of each end of a file its content identity reads.
constexpr qint64 kContentEdgeBytes = 64 * 1024;
// A first /ID element longer than this is not kept (a digest is 16 bytes).
constexpr qsizetype kIdBytes = 128;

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

// A file on its device: what stays the same while the file is changed in
// place, and differs for another file put at its path.
using FileNode = std::pair<quint64, quint64>;

// The content identity of the first size bytes of the open file: the size
// and a digest of their first and last 64 KiB, as text ("<size> <hex>");
// empty when they cannot be read. tail, when given, receives their last
// 64 KiB.
QByteArray contentOfFirstBytes(int fd, qint64 size, QByteArray *tail = nullptr)
{
    const qint64 head = std::min(size, kContentEdgeBytes);
    const qint64 tailStart = std::max(head, size - kContentEdgeBytes);
    QByteArray edges(head + (size - tailStart), Qt::Uninitialized);
    if (!readExactly(fd, edges.data(), head, 0) ||
        !readExactly(fd, edges.data() + head, size - tailStart, tailStart))
        return {};
    if (tail)
        *tail = edges.right(std::min(size, kContentEdgeBytes));
    return QByteArray::number(size) + ' ' + QCryptographicHash::hash(edges, QCryptographicHash::Sha256).toHex();
}

// What a folder records of its file. The engine reads both ends of every
// document it opens (a PDF's header and trailer, an archive's first
// entries and its directory at the end), so these reads touch what the
// opening reads anyway.
struct FileFacts {
    QByteArray content;
    std::optional<FileNode> node;
    QByteArray id; // a PDF's first /ID element, in hex; empty for none
};

FileFacts factsOf(const QString &path)
{
    FileFacts facts;
    QFile file;
    if (openOwnFile(file, path) != OwnFileOpen::Opened)
        return facts;
    const int fd = file.handle();
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return facts;
    facts.node = FileNode(quint64(st.st_dev), quint64(st.st_ino));
    QByteArray tail;
    facts.content = contentOfFirstBytes(fd, qint64(st.st_size), &tail);
    char magic[5];
    if (!facts.content.isEmpty() && readExactly(fd, magic, 5, 0) && QByteArrayView(magic, 5) == "%PDF-")
        facts.id = pdfFirstIdOfTail(tail).toHex();
    return facts;
}

struct OwnerRecord {
    QString path;
    QByteArray content;           // empty: recorded before records held it
    std::optional<FileNode> node; // none: recorded before records held it
    QByteArray id;                // empty: none, or recorded before records held it
};

// Tagged lines, then the path, which may hold any byte (a path is
// absolute, so it never starts with a tag).
OwnerRecord ownerRecordOf(const QByteArray &bytes)
{
    OwnerRecord record;
    qsizetype at = 0;
    for (;;) {
        const QByteArrayView rest = QByteArrayView(bytes).sliced(at);
        const char *tag = rest.startsWith(kOwnerContentTag) ? kOwnerContentTag
                          : rest.startsWith(kOwnerFileTag)  ? kOwnerFileTag
                          : rest.startsWith(kOwnerIdTag)    ? kOwnerIdTag
                                                            : nullptr;
        if (!tag)
            break;
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            return {};
        const qsizetype from = at + qsizetype(qstrlen(tag));
        const QByteArray value = bytes.mid(from, end - from);
        if (tag == kOwnerContentTag) {
            record.content = value;
        } else if (tag == kOwnerIdTag) {
            record.id = value;
        } else {
            const QList<QByteArray> numbers = value.split(' ');
            bool deviceOk = false, nodeOk = false;
            if (numbers.size() == 2) {
                const quint64 device = numbers[0].toULongLong(&deviceOk);
                const quint64 node = numbers[1].toULongLong(&nodeOk);
                if (deviceOk && nodeOk)
                    record.node = FileNode(device, node);
            }
        }
        at = end + 1;
    }
    const QByteArray path = bytes.mid(at);
    if (path.size() > kOwnerPathBound)
        return {};
    // The path's own bytes: a name that is not UTF-8 reads back the same.
    record.path = QFile::decodeName(path);
    return record;
}

// The folder's record, and when it was written (newer records win ties).
// A link at the folder's name holds no record: it is no document's folder.
std::optional<OwnerRecord> recordedOwner(const QString &folder, qint64 *writtenAt = nullptr)
{
    const ClaimedFolder claimed(folder);
    QFile file;
    if (!claimed.holds() || openReaderFile(file, claimed.pathOf(QLatin1String(kLocalFolderOwnerFile))) != OwnFileOpen::Opened)
        return std::nullopt;
    struct stat st;
    if (writtenAt && ::fstat(file.handle(), &st) == 0)
        *writtenAt = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const QByteArray bytes = readUpToBound(file, kOwnerRecordBound);
    if (file.error() != QFileDevice::NoError || bytes.size() > kOwnerRecordBound)
        return std::nullopt;
    OwnerRecord record = ownerRecordOf(bytes);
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

bool recordsAsIs(const OwnerRecord &record, const QString &canonicalPath, const FileFacts &facts)
{
    return record.path == canonicalPath && record.content == facts.content && record.node == facts.node &&
           record.id == facts.id;
}

void recordOwner(const QString &folder, const QString &canonicalPath, const FileFacts &facts)
{
    QByteArray record;
    if (!facts.content.isEmpty())
        record += kOwnerContentTag + facts.content + '\n';
    if (facts.node)
        record += kOwnerFileTag + QByteArray::number(facts.node->first) + ' ' +
                  QByteArray::number(facts.node->second) + '\n';
    if (!facts.id.isEmpty())
        record += kOwnerIdTag + facts.id + '\n';
    record += QFile::encodeName(canonicalPath);
    // A folder's first record reaches the disk before the folder is used:
    // lost to a power cut, it would leave the folder to the rules of
    // folders made before records, which may give it to another file of
    // the name. Later updates are not waited for: a power cut leaves the
    // last record whole, which still names this file's folder.
    // Claims of the folder taken before (a page still pending) go on
    // holding: it is the same file's.
    // Written through the folder's descriptor, never through a link at its
    // name.
    const FolderClaim before = claimFolder(folder);
    if (!QDir().mkpath(folder))
        return;
    const ClaimedFolder claimed(folder);
    if (!claimed.holds())
        return;
    const QString path = claimed.pathOf(QLatin1String(kLocalFolderOwnerFile));
    if (writeFileAtomically(path, record, 0600, !ownNameExists(path)))
        noteOwnerRenewed(before);
}

constexpr qsizetype kDigestHexDigits = 16;

// A name as one path component of at most bytes bytes (a component holds
// 255), leaving room for what follows it.
QString safeNameOf(const QString &name, qsizetype bytes)
{
    QString safe;
    for (const QChar ch : name)
        safe += readerTool::isUnsafeKeyCharacter(ch) ? QLatin1Char('_') : ch;
    while (safe.toUtf8().size() > bytes)
        safe.chop(safe.back().isLowSurrogate() && safe.size() > 1 ? 2 : 1);
    return safe;
}

// The base of the names with a count: room for "-<digest>-<n>".
QString keyBaseOf(const QString &name)
{
    return safeNameOf(name, 255 - 1 - kDigestHexDigits - 6);
}

QString digestKey(const QString &name, const QString &canonicalPath)
{
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(canonicalPath.toUtf8(), QCryptographicHash::Sha256).toHex().left(kDigestHexDigits));
    return safeNameOf(name, 255 - 1 - kDigestHexDigits) + QLatin1Char('-') + digest;
}

// Whether a folder's name is one a file of that base name is given: the
// bare name, "<base>-<16 hex>", or "<base>-<16 hex>-<n>" (a digest key
// already taken). Any other folder belongs to other names.
bool isFolderNameOfBase(const QByteArray &name, const QByteArray &base, bool bareToo)
{
    if (!name.startsWith(base))
        return false;
    if (name.size() == base.size())
        return bareToo;
    const QByteArrayView rest = QByteArrayView(name).sliced(base.size());
    if (rest.size() < 1 + kDigestHexDigits || rest[0] != '-')
        return false;
    for (qsizetype i = 1; i <= kDigestHexDigits; ++i)
        if (!std::isxdigit(uchar(rest[i])) || std::isupper(uchar(rest[i])))
            return false;
    const QByteArrayView count = rest.sliced(1 + kDigestHexDigits);
    if (count.isEmpty())
        return true;
    if (count.size() < 2 || count[0] != '-')
        return false;
    return std::all_of(count.begin() + 1, count.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct CandidateFolder {
    QString name;
    std::optional<OwnerRecord> record;
    qint64 recordedAt = 0;
};

// The folders of the cache folder a file of these base names may have:
// one read of the folder's names, compared as bytes, then the records of
// the few that match. taken receives every matching name, folder or not.
QList<CandidateFolder> candidateFolders(const QString &cacheFolder, const QStringList &bases,
                                        const QStringList &bares, QSet<QString> &taken)
{
    QList<QByteArray> encodedBases;
    for (const QString &base : bases)
        encodedBases << QFile::encodeName(base);
    QList<QByteArray> encodedBares;
    for (const QString &bare : bares)
        encodedBares << QFile::encodeName(bare);
    const QByteArray encodedCache = QFile::encodeName(cacheFolder);
    QList<std::pair<QByteArray, bool>> matching; // a name, and whether it is known to be a folder
    if (DIR *dir = ::opendir(encodedCache.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name = QByteArray::fromRawData(entry->d_name, qsizetype(std::strlen(entry->d_name)));
            if (std::any_of(encodedBases.cbegin(), encodedBases.cend(), [&](const QByteArray &base) {
                    return isFolderNameOfBase(name, base, encodedBares.contains(base));
                }))
                matching << std::pair(QByteArray(entry->d_name), entry->d_type == DT_DIR);
        }
        ::closedir(dir);
    }
    std::sort(matching.begin(), matching.end());
    QList<CandidateFolder> folders;
    for (const auto &[encoded, isFolder] : matching) {
        CandidateFolder folder;
        folder.name = QFile::decodeName(encoded);
        taken.insert(folder.name);
        const QString path = cacheFolder + QLatin1Char('/') + folder.name;
        // A link at a name of the file's is no folder of its (nor free).
        struct stat st;
        if (!isFolder && (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)))
            continue;
        folder.record = recordedOwner(path, &folder.recordedAt);
        folders << folder;
    }
    return folders;
}

// Records hold canonical paths: a record's path is this file's when it is
// spelled the same; one that holds neither content nor node, from before
// records held them, by its canonical form.
bool samePath(const OwnerRecord &record, const QString &canonicalPath)
{
    if (record.path == canonicalPath)
        return true;
    return record.content.isEmpty() && !record.node && canonicalPathForm(record.path) == canonicalPath;
}

// How many other files, or other parts of this one, one lookup reads at
// most: the one cost here that grows with the folders.
constexpr int kReadsBound = 4;

// mayRead false: only whether it is this very file is asked (the rule
// looks no further for a folder of neither this node nor this content),
// and another file of the same size there is not read.
folderrule::Now recordedFileNow(const OwnerRecord &record, const FileFacts &file, int &readsLeft, bool mayRead)
{
    using folderrule::Now;
    struct stat st;
    if (::stat(QFile::encodeName(record.path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Now::Gone : Now::There;
    if (!S_ISREG(st.st_mode))
        return Now::Gone;
    const FileNode node(quint64(st.st_dev), quint64(st.st_ino));
    if (file.node && *file.node == node)
        return Now::ThisFile;
    // Where the record holds no node, a file at its path may be its own
    // changed in place: it is there.
    if (!record.node || *record.node == node)
        return Now::There;
    // Another size is another content, without reading it.
    bool sized = false;
    const qint64 size = record.content.left(record.content.indexOf(' ')).toLongLong(&sized);
    if (sized && size != qint64(st.st_size))
        return Now::Gone;
    // Past a few reads, a file of the same size is taken to be its own.
    if (!mayRead || readsLeft <= 0)
        return Now::There;
    --readsLeft;
    const QByteArray there = factsOf(record.path).content;
    return !there.isEmpty() && there != record.content ? Now::Gone : Now::There;
}

// Whether the file at path is the one the record holds, saved again: its
// PDF keeps the recorded first /ID element, or it begins with the recorded
// bytes (an incremental update appends to them).
bool savedFrom(const OwnerRecord &record, const FileFacts &file, const QString &path, int &readsLeft)
{
    if (!record.id.isEmpty() && record.id == file.id)
        return true;
    bool sized = false, grownSized = false;
    const qint64 size = record.content.left(record.content.indexOf(' ')).toLongLong(&sized);
    const qint64 now = file.content.left(file.content.indexOf(' ')).toLongLong(&grownSized);
    if (!sized || !grownSized || size <= 0 || size >= now || readsLeft <= 0)
        return false;
    --readsLeft;
    QFile opened;
    if (openOwnFile(opened, path) != OwnFileOpen::Opened)
        return false;
    return contentOfFirstBytes(opened.handle(), size) == record.content;
}

folderrule::Fact compared(bool known, bool same)
{
    return !known ? folderrule::Fact::Unknown : same ? folderrule::Fact::Same : folderrule::Fact::Differs;
}

// Takes the first free name of the list for a new folder: made here, so
// that two openings at once never share one.
std::optional<QString> makeNewFolder(const QString &cacheFolder, const QStringList &names, const QSet<QString> &taken)
{
    if (!QDir().mkpath(cacheFolder))
        return std::nullopt;
    for (const QString &name : names) {
        if (taken.contains(name))
            continue;
        const QByteArray path = QFile::encodeName(cacheFolder + QLatin1Char('/') + name);
        if (::mkdir(path.constData(), 0777) == 0)
            return name;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

bool isPdfDelimiter(char c)
{
    return std::strchr("()<>[]{}/%", c) != nullptr;
}

bool isPdfSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// A hex string's bytes from its '<'; empty when it is not one.
QByteArray hexStringAt(QByteArrayView text, qsizetype at)
{
    QByteArray digits;
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '>') {
            if (digits.size() % 2)
                digits += '0';
            return QByteArray::fromHex(digits);
        }
        if (isPdfSpace(c))
            continue;
        if (!std::isxdigit(uchar(c)) || digits.size() >= 2 * kIdBytes)
            return {};
        digits += c;
    }
    return {};
}

// A literal string's bytes from its '('; empty when it is not one.
QByteArray literalStringAt(QByteArrayView text, qsizetype at)
{
    QByteArray bytes;
    int depth = 1;
    for (qsizetype i = at + 1; i < text.size() && bytes.size() <= kIdBytes; ++i) {
        char c = text[i];
        if (c == '\\') {
            if (++i >= text.size())
                return {};
            c = text[i];
            switch (c) {
            case 'n': bytes += '\n'; break;
            case 'r': bytes += '\r'; break;
            case 't': bytes += '\t'; break;
            case 'b': bytes += '\b'; break;
            case 'f': bytes += '\f'; break;
            case '\r':
                if (i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
                break;
            case '\n':
                break;
            default:
                if (c >= '0' && c <= '7') {
                    int value = 0;
                    for (int n = 0; n < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++n, ++i)
                        value = value * 8 + (text[i] - '0');
                    --i;
                    bytes += char(value & 0xff);
                } else {
                    bytes += c;
                }
            }
            continue;
        }
        if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0)
            return bytes;
        bytes += c;
    }
    return {};
}

} // namespace

QByteArray pdfFirstIdOfTail(QByteArrayView tail)
{
    // The last trailer comes last: the last "/ID" key followed by an array
    // whose first element is a string.
    for (qsizetype at = tail.lastIndexOf(QByteArrayView("/ID")); at >= 0;
         at = at > 0 ? tail.lastIndexOf(QByteArrayView("/ID"), at - 1) : -1) {
        qsizetype i = at + 3;
        if (i < tail.size() && !isPdfSpace(tail[i]) && !isPdfDelimiter(tail[i]))
            continue; // a longer name
        while (i < tail.size() && isPdfSpace(tail[i]))
            ++i;
        if (i >= tail.size() || tail[i] != '[')
            continue;
        ++i;
        while (i < tail.size() && isPdfSpace(tail[i]))
            ++i;
        if (i >= tail.size())
            continue;
        const QByteArray id = tail[i] == '<' ? hexStringAt(tail, i) : tail[i] == '(' ? literalStringAt(tail, i) : QByteArray();
        // Too short to tell documents apart: none.
        if (id.size() >= 4 && id.size() <= kIdBytes)
            return id;
        return {};
    }
    return {};
}

QString localDocumentKey(const QString &openedPath, const QString &cacheFolder,
                         const QList<HistoryFileModel> &history)
{
    return localDocumentKeyAskingHistory(openedPath, cacheFolder, [&] { return history; });
}

QString localDocumentKeyAskingHistory(const QString &openedPath, const QString &cacheFolder,
                                      const std::function<QList<HistoryFileModel>()> &history)
{
    using namespace folderrule;
    // A link is the file it leads to: its folders are those of the file's
    // own name.
    const QString canonical = canonicalPathForm(openedPath);
    const QString name = QFileInfo(canonical).completeBaseName();
    const QString digest = digestKey(name, canonical);
    if (cacheFolder.isEmpty())
        return digest;
    // Earlier keys gave a file opened through a link the link's name.
    const QString openedName = QFileInfo(openedPath).completeBaseName();
    const QString openedDigest = digestKey(openedName, canonical);
    const QString bare = readerTool::isSafeDocumentKey(name) ? name : QString();
    const QString openedBare = readerTool::isSafeDocumentKey(openedName) ? openedName : QString();
    // The names a file is first given, in the order they win ties.
    QStringList given;
    for (const QString &key : {bare, digest, openedBare, openedDigest})
        if (!key.isEmpty() && !given.contains(key))
            given << key;
    QStringList bases, bares;
    for (const QString &key : {keyBaseOf(name), digest.left(digest.size() - 1 - kDigestHexDigits), keyBaseOf(openedName),
                               openedDigest.left(openedDigest.size() - 1 - kDigestHexDigits), bare, openedBare})
        if (!key.isEmpty() && !bases.contains(key))
            bases << key;
    for (const QString &key : {bare, openedBare})
        if (!key.isEmpty())
            bares << key;

    const FileFacts file = factsOf(openedPath);
    auto folderOf = [&](const QString &key) { return cacheFolder + QLatin1Char('/') + key; };
    // The usual answer, a file opened again unchanged where it was, without
    // reading the cache folder's names: the first row in a name it is first
    // given.
    for (const QString &key : {bare, digest}) {
        if (key.isEmpty())
            continue;
        const std::optional<OwnerRecord> record = recordedOwner(folderOf(key));
        if (record && record->path == canonical && !file.content.isEmpty() && record->content == file.content &&
            record->node && record->node == file.node) {
            if (record->id != file.id)
                recordOwner(folderOf(key), canonical, file);
            return key;
        }
    }

    // The facts of every folder of the name.
    QSet<QString> taken;
    const QList<CandidateFolder> folders = candidateFolders(cacheFolder, bases, bares, taken);
    std::optional<QList<HistoryFileModel>> rows;
    QList<FolderFacts> facts;
    QList<std::optional<QString>> otherOwners; // an earlier folder of the name's file, where it is another's
    int readsLeft = kReadsBound;
    for (const CandidateFolder &folder : folders) {
        FolderFacts f;
        const qsizetype order = given.indexOf(folder.name);
        f.givenOrder = order < 0 ? int(given.size()) : int(order);
        f.recordedAt = folder.recordedAt;
        std::optional<QString> otherOwner;
        if (const std::optional<OwnerRecord> &record = folder.record) {
            f.folder = Folder::Recorded;
            f.path = samePath(*record, canonical) ? Fact::Same : Fact::Differs;
            f.node = compared(record->node && file.node, record->node == file.node);
            f.content = compared(!record->content.isEmpty() && !file.content.isEmpty(), record->content == file.content);
            if (f.content == Fact::Differs && (f.path == Fact::Same || f.node == Fact::Same))
                f.saved = savedFrom(*record, file, openedPath, readsLeft) ? Fact::Same : Fact::Differs;
            if (f.path == Fact::Differs)
                f.now = recordedFileNow(*record, file, readsLeft,
                                        f.node == Fact::Same || f.content == Fact::Same);
        } else if (folder.name == digest || folder.name == openedDigest) {
            f.folder = Folder::EarlierOwnDigest;
        } else if (bares.contains(folder.name)) {
            if (!rows)
                rows = history ? history() : QList<HistoryFileModel>();
            const std::optional<QString> owner = historyOwner(folder.name, *rows);
            if (!owner || canonicalPathForm(*owner) == canonical) {
                f.folder = Folder::EarlierNameOfThis;
            } else {
                f.folder = Folder::EarlierNameOfAnother;
                otherOwner = owner;
            }
        } else {
            f.folder = Folder::EarlierOther;
        }
        facts << f;
        otherOwners << otherOwner;
    }

    const std::optional<qsizetype> chosen = chooseFolder(facts);

    // Only now is anything written. An earlier folder of the name that the
    // history gives another file is recorded for it, so that it keeps the
    // folder once the history is cleared: a file there with what it holds
    // now, a file gone by its path alone, so that its folder waits for it
    // to come back where it was.
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (const std::optional<QString> &owner = otherOwners[i])
            recordOwner(folderOf(folders[i].name), canonicalPathForm(*owner),
                        QFileInfo(*owner).isFile() ? factsOf(*owner) : FileFacts{});
    }
    if (chosen) {
        const CandidateFolder &folder = folders[*chosen];
        // Kept up to date, so that the file still takes its folder along
        // once moved after another program changed it where it was.
        if (judgeFolder(facts[*chosen]).claim == Claim::Its &&
            (!folder.record || !recordsAsIs(*folder.record, canonical, file)))
            recordOwner(folderOf(folder.name), canonical, file);
        return folder.name;
    }

    // A clean folder of its own: the name while it is free, else the
    // digest key, else the digest key with a count.
    QStringList names;
    if (!bare.isEmpty())
        names << bare;
    names << digest;
    const QString counted = keyBaseOf(name) + digest.right(1 + kDigestHexDigits) + QLatin1Char('-');
    for (qsizetype n = 2; n <= 2 + folders.size() + 64; ++n)
        names << counted + QString::number(n);
    if (const std::optional<QString> made = makeNewFolder(cacheFolder, names, taken)) {
        recordOwner(folderOf(*made), canonical, file);
        settleFolderPage(folderOf(*made), *made, true);
        return *made;
    }
    return digest;
}

void dropUnusedLocalFolder(const QString &cacheFolder, const QString &key)
{
    if (cacheFolder.isEmpty() || !readerTool::isSafeDocumentKey(key))
        return;
    const QString folder = cacheFolder + QLatin1Char('/') + key;
    // A link at the name, and what it leads to, are not the reader's.
    if (isLinkAt(folder) || folderPage(folder).value_or(0) != 0)
        return;
    flushFolderPages();
    const QDir dir(folder);
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QStringList own = {QLatin1String(kLocalFolderOwnerFile), QLatin1String(kFolderPageFile)};
    for (const QString &entry : entries) {
        struct stat st;
        if (!own.contains(entry) || ::lstat(QFile::encodeName(dir.filePath(entry)).constData(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            return;
    }
    for (const QString &entry : entries)
        ::unlink(QFile::encodeName(dir.filePath(entry)).constData());
    // Fails, and keeps the folder, when something was put there meanwhile.
    ::rmdir(QFile::encodeName(folder).constData());
}

namespace folderrule {

namespace {

struct Row {
    Folder folder;
    Fact path;
    Fact node;
    Fact content;
    Fact saved;
    Now now;
    Claim claim;
};

constexpr Fact Same = Fact::Same, Differs = Fact::Differs, Unknown = Fact::Unknown, Any = Fact::Any;

// The rule, best first: a folder's claim is that of the first row it
// matches; a folder that matches none is not the file's.
constexpr Row kRule[] = {
    // folder                      path     node     content  saved  now             claim
    // Opened again where it was, unchanged.
    {Folder::Recorded,             Same,    Same,    Same,    Any,   Now::Any,       Claim::Its},
    // Another name of this very file (a hard link, or the recorded path
    // through a link): the record stays with the name it holds.
    {Folder::Recorded,             Differs, Any,     Any,     Any,   Now::ThisFile,  Claim::ItsElsewhere},
    // Written again with the same bytes, or copied back where it was.
    {Folder::Recorded,             Same,    Any,     Same,    Any,   Now::Any,       Claim::Its},
    // Saved again where it was: in place, or as a new file renamed over it.
    {Folder::Recorded,             Same,    Any,     Differs, Same,  Now::Any,       Claim::Its},
    // Moved or renamed (the node goes along), and maybe saved since.
    {Folder::Recorded,             Differs, Same,    Same,    Any,   Now::Gone,      Claim::Its},
    {Folder::Recorded,             Differs, Same,    Differs, Same,  Now::Gone,      Claim::Its},
    // Its content, whose file is gone: moved to another disk, or a copy
    // kept where the file was deleted.
    {Folder::Recorded,             Differs, Any,     Same,    Any,   Now::Gone,      Claim::Its},
    // Recorded before records held the node: its path alone tells.
    {Folder::Recorded,             Same,    Unknown, Any,     Any,   Now::Any,       Claim::Its},
    // Made before folders recorded their file: one of this file's digest
    // key, then the bare name's, where the history gives it this file.
    {Folder::EarlierOwnDigest,     Any,     Any,     Any,     Any,   Now::Any,       Claim::Its},
    {Folder::EarlierNameOfThis,    Any,     Any,     Any,     Any,   Now::Any,       Claim::Its},
    // Anything else is not the file's: another file put at its path (the
    // same node or not, with content that shows no save of the recorded
    // one), and a file elsewhere on another node whose content differs,
    // even where it shows a save of the recorded one: a copy grown or
    // saved elsewhere looks the same as the document saved and then moved.
};

bool matches(Fact want, Fact have)
{
    return want == Fact::Any || want == have;
}

bool matches(Now want, Now have)
{
    return want == Now::Any || want == have;
}

} // namespace

Judgement judgeFolder(const FolderFacts &facts)
{
    for (int i = 0; i < int(std::size(kRule)); ++i) {
        const Row &row = kRule[i];
        if (row.folder == facts.folder && matches(row.path, facts.path) && matches(row.node, facts.node) &&
            matches(row.content, facts.content) && matches(row.saved, facts.saved) && matches(row.now, facts.now))
            return {i, row.claim};
    }
    return {};
}

std::optional<qsizetype> chooseFolder(const QList<FolderFacts> &folders)
{
    std::optional<qsizetype> best;
    int bestRow = 0;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const Judgement judged = judgeFolder(folders[i]);
        if (judged.claim == Claim::NotIts)
            continue;
        if (best) {
            const FolderFacts &held = folders[*best];
            const auto rank = [](int row, const FolderFacts &f) { return std::tuple(row, f.givenOrder, -f.recordedAt); };
            if (rank(judged.row, folders[i]) >= rank(bestRow, held))
                continue;
        }
        best = i;
        bestRow = judged.row;
    }
    return best;
}

} // namespace folderrule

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
