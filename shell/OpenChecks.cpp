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
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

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

// A recorded path longer than the system's paths is not one; the content
// and file lines before it are short.
constexpr qint64 kOwnerPathBound = 4096;
constexpr qint64 kOwnerRecordBound = kOwnerPathBound + 256;

// The line an owner record starts with when it holds its file's content
// identity; a record without it (an absolute path alone) was written
// before records held one.
constexpr char kOwnerContentTag[] = "content ";
// The line after it: the file's device and node, "file <device> <node>".
constexpr char kOwnerFileTag[] = "file ";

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

// A file on its device: what stays the same while the file is changed in
// place, and differs for another file put at its path.
using FileNode = std::pair<quint64, quint64>;

// What a folder records of its file: the content identity, the size and a
// digest of the first and last 64 KiB as text ("<size> <hex>", empty when
// the file cannot be read), and the file's node. The engine reads both
// ends of every document it opens (a PDF's header and trailer, an
// archive's first entries and its directory at the end), so these reads
// touch what the opening reads anyway.
struct FileFacts {
    QByteArray content;
    std::optional<FileNode> node;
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
    const qint64 size = qint64(st.st_size);
    const qint64 head = std::min(size, kContentEdgeBytes);
    const qint64 tailStart = std::max(head, size - kContentEdgeBytes);
    QByteArray edges(head + (size - tailStart), Qt::Uninitialized);
    if (readExactly(fd, edges.data(), head, 0) &&
        readExactly(fd, edges.data() + head, size - tailStart, tailStart))
        facts.content = QByteArray::number(size) + ' ' +
                        QCryptographicHash::hash(edges, QCryptographicHash::Sha256).toHex();
    return facts;
}

struct OwnerRecord {
    QString path;
    QByteArray content;           // empty: recorded before records held it
    std::optional<FileNode> node; // none: recorded before records held it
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
std::optional<OwnerRecord> recordedOwner(const QString &folder, qint64 *writtenAt = nullptr)
{
    QFile file;
    if (openReaderFile(file, ownerFileOf(folder)) != OwnFileOpen::Opened)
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

void recordOwner(const QString &folder, const QString &canonicalPath, const FileFacts &facts)
{
    QByteArray record;
    if (!facts.content.isEmpty())
        record += kOwnerContentTag + facts.content + '\n';
    if (facts.node)
        record += kOwnerFileTag + QByteArray::number(facts.node->first) + ' ' +
                  QByteArray::number(facts.node->second) + '\n';
    record += QFile::encodeName(canonicalPath);
    // A folder's first record reaches the disk before the folder is used:
    // lost to a power cut, it would leave the folder to the rules of
    // folders made before records, which may give it to another file of
    // the name. Later updates are not waited for: a power cut leaves the
    // last record whole, which still names this file's folder.
    if (QDir().mkpath(folder)) {
        const QString path = ownerFileOf(folder);
        writeFileAtomically(path, record, 0600, !ownNameExists(path));
    }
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
    bool recordsThisPath = false;
};

// The folders of the cache folder a file of these base names may have:
// one read of the folder's names, compared as bytes, then the records of
// the few that match. taken receives every matching name, folder or not.
QList<CandidateFolder> candidateFolders(const QString &cacheFolder, const QStringList &bases, const QString &bare,
                                        QSet<QString> &taken)
{
    QList<QByteArray> encodedBases;
    for (const QString &base : bases)
        encodedBases << QFile::encodeName(base);
    const QByteArray encodedBare = bare.isEmpty() ? QByteArray() : QFile::encodeName(bare);
    const QByteArray encodedCache = QFile::encodeName(cacheFolder);
    QList<std::pair<QByteArray, bool>> matching; // a name, and whether it is known to be a folder
    if (DIR *dir = ::opendir(encodedCache.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name = QByteArray::fromRawData(entry->d_name, qsizetype(std::strlen(entry->d_name)));
            if (std::any_of(encodedBases.cbegin(), encodedBases.cend(), [&](const QByteArray &base) {
                    return isFolderNameOfBase(name, base, !encodedBare.isEmpty() && base == encodedBare);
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
        if (!isFolder && !QFileInfo(path).isDir())
            continue;
        folder.record = recordedOwner(path, &folder.recordedAt);
        folders << folder;
    }
    return folders;
}

// Records hold canonical paths: a record's path is this file's when it is
// spelled the same. A record of the same content whose path now leads to
// this file through a link is found by its node (step 2 below); one that
// holds neither, from before records held them, by its canonical form.
bool samePath(const OwnerRecord &record, const QString &canonicalPath)
{
    if (record.path == canonicalPath)
        return true;
    return record.content.isEmpty() && !record.node && canonicalPathForm(record.path) == canonicalPath;
}

constexpr int kSameContentAndFile = 4;

// How surely a record names the file now at its recorded path: 0 when
// another file was put there (both its node and its content differ).
int pathMatchStrength(const OwnerRecord &record, const FileFacts &file)
{
    const bool sameContent = !record.content.isEmpty() && record.content == file.content;
    const bool sameFile = record.node && file.node && *record.node == *file.node;
    if (sameContent)
        return sameFile ? kSameContentAndFile : 3;
    if (sameFile)
        return 2; // changed in place
    // Recorded before records held the node: the path alone tells.
    return !record.node || !file.node ? 1 : 0;
}

// Where the file a folder of this content records is now: gone (nothing
// at its path, or another file: neither the recorded node nor its
// content), still there, or this very file (the recorded path leads to it
// through a link, or is another link of it). Where the record holds no
// node, a file at its path may be its own changed in place: it is there.
enum class RecordedFile { Gone, There, ThisFile };

// How many other files one lookup reads at most.
constexpr int kOtherFilesRead = 4;

RecordedFile recordedFileNow(const OwnerRecord &record, const FileFacts &file, int &readsLeft)
{
    struct stat st;
    if (::stat(QFile::encodeName(record.path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? RecordedFile::Gone : RecordedFile::There;
    if (!S_ISREG(st.st_mode))
        return RecordedFile::Gone;
    const FileNode node(quint64(st.st_dev), quint64(st.st_ino));
    if (file.node && *file.node == node)
        return RecordedFile::ThisFile;
    if (!record.node || *record.node == node)
        return RecordedFile::There;
    // Another size is another content, without reading it.
    bool sized = false;
    const qint64 size = record.content.left(record.content.indexOf(' ')).toLongLong(&sized);
    if (sized && size != qint64(st.st_size))
        return RecordedFile::Gone;
    // Reading it is the one cost here that grows with the folders: past a
    // few, a file of the same size is taken to be its own.
    if (readsLeft <= 0)
        return RecordedFile::There;
    --readsLeft;
    const QByteArray there = factsOf(record.path).content;
    return !there.isEmpty() && there != record.content ? RecordedFile::Gone : RecordedFile::There;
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

} // namespace

QString localDocumentKey(const QString &openedPath, const QString &cacheFolder,
                         const QList<HistoryFileModel> &history)
{
    return localDocumentKeyAskingHistory(openedPath, cacheFolder, [&] { return history; });
}

QString localDocumentKeyAskingHistory(const QString &openedPath, const QString &cacheFolder,
                                      const std::function<QList<HistoryFileModel>()> &history)
{
    const QString canonical = canonicalPathForm(openedPath);
    const QString name = QFileInfo(openedPath).completeBaseName();
    const QString digest = digestKey(name, canonical);
    if (cacheFolder.isEmpty())
        return digest;
    const QString canonicalName = QFileInfo(canonical).completeBaseName();
    // The digest key the earliest keys gave every file, by its canonical name.
    const QString canonicalDigest = digestKey(canonicalName, canonical);
    const QString bare = readerTool::isSafeDocumentKey(name) ? name : QString();
    const QString countedBase = keyBaseOf(name);
    QStringList bases = {countedBase};
    for (const QString &key : {digest, canonicalDigest}) {
        const QString base = key.left(key.size() - 1 - kDigestHexDigits);
        if (!bases.contains(base))
            bases << base;
    }
    if (!bare.isEmpty() && !bases.contains(bare))
        bases << bare;

    const FileFacts file = factsOf(openedPath);
    auto folderOf = [&](const QString &key) { return cacheFolder + QLatin1Char('/') + key; };
    // The usual answer, a file opened again unchanged where it was, without
    // reading the cache folder's names: a folder it is first given that
    // records its path, content and node.
    for (const QString &key : {bare, digest, canonicalDigest}) {
        if (key.isEmpty())
            continue;
        const std::optional<OwnerRecord> record = recordedOwner(folderOf(key));
        if (record && record->path == canonical && pathMatchStrength(*record, file) == kSameContentAndFile)
            return key;
    }

    QSet<QString> taken;
    QList<CandidateFolder> folders = candidateFolders(cacheFolder, bases, bare, taken);
    for (CandidateFolder &folder : folders)
        folder.recordsThisPath = folder.record && samePath(*folder.record, canonical);
    auto newer = [](const CandidateFolder *a, const CandidateFolder *b) { return a->recordedAt > b->recordedAt; };

    // 1. The folder that records this file: the same content, or the same
    // file changed in place.
    const CandidateFolder *own = nullptr;
    int ownStrength = 0;
    for (const CandidateFolder &folder : folders) {
        if (!folder.recordsThisPath)
            continue;
        const int strength = pathMatchStrength(*folder.record, file);
        if (strength > ownStrength || (strength > 0 && strength == ownStrength && newer(&folder, own))) {
            own = &folder;
            ownStrength = strength;
        }
    }
    if (own) {
        // Kept up to date, so that the file still takes its folder along
        // once moved after another program changed it where it was.
        if (own->record->content != file.content || own->record->node != file.node)
            recordOwner(folderOf(own->name), canonical, file);
        return own->name;
    }

    // 2. A folder of this content whose file is gone: this document,
    // moved or renamed back to a name of its. (Or one whose recorded path
    // leads to this file by a link: it is this file's.)
    QList<const CandidateFolder *> sameContent;
    for (const CandidateFolder &folder : folders) {
        if (folder.record && !folder.recordsThisPath && !file.content.isEmpty() &&
            folder.record->content == file.content)
            sameContent << &folder;
    }
    std::stable_sort(sameContent.begin(), sameContent.end(), newer);
    const CandidateFolder *moved = nullptr;
    int readsLeft = kOtherFilesRead;
    for (const CandidateFolder *folder : sameContent) {
        switch (recordedFileNow(*folder->record, file, readsLeft)) {
        case RecordedFile::ThisFile:
            return folder->name;
        case RecordedFile::Gone:
            if (!moved)
                moved = folder;
            break;
        case RecordedFile::There:
            break;
        }
    }
    if (moved) {
        recordOwner(folderOf(moved->name), canonical, file);
        return moved->name;
    }

    // 3. Folders made before folders recorded their file serve only where
    // no recording folder does: one of this file's own digest key ...
    auto unrecorded = [&](const QString &key) {
        return std::find_if(folders.cbegin(), folders.cend(), [&](const CandidateFolder &folder) {
            return folder.name == key && !folder.record;
        });
    };
    for (const QString &key : {canonicalDigest, digest}) {
        if (unrecorded(key) != folders.cend()) {
            recordOwner(folderOf(key), canonical, file);
            return key;
        }
    }
    // ... and the folder of the name, the file's of its oldest history
    // row; that is recorded once decided, so the file keeps it when the
    // history is cleared.
    if (!bare.isEmpty() && unrecorded(bare) != folders.cend()) {
        const std::optional<QString> owner = historyOwner(bare, history ? history() : QList<HistoryFileModel>());
        const QString ownerPath = owner ? canonicalPathForm(*owner) : QString();
        if (!owner || ownerPath == canonical) {
            recordOwner(folderOf(bare), canonical, file);
            return bare;
        }
        // Another's: its file, if it is there, is recorded with what it
        // holds now; a file gone is recorded by its path alone, so its
        // folder waits for it to come back where it was.
        const bool live = QFileInfo(*owner).isFile();
        recordOwner(folderOf(bare), ownerPath, live ? factsOf(*owner) : FileFacts{});
    }

    // 4. A clean folder of its own: the name while it is free, else the
    // digest key, else the digest key with a count.
    QStringList names;
    if (!bare.isEmpty())
        names << bare;
    names << digest;
    const QString counted = countedBase + digest.right(1 + kDigestHexDigits) + QLatin1Char('-');
    for (qsizetype n = 2; n <= 2 + folders.size() + 64; ++n)
        names << counted + QString::number(n);
    if (const std::optional<QString> made = makeNewFolder(cacheFolder, names, taken)) {
        recordOwner(folderOf(*made), canonical, file);
        return *made;
    }
    return digest;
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
