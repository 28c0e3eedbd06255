#include "MuPostilParserTool.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "OwnFiles.h"
#include "PostilReports.h"
#include "PostilStoreFormat.h"
#include "SaveFailures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace qn {
namespace {

void printDiagnostic(const QByteArray &text)
{
    if (text.isEmpty())
        return;
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

void reportUnreadable(const QString &path)
{
    printDiagnostic("iniparser: cannot open " + path.toUtf8() + '\n');
}

void reportOversized(const QString &path)
{
    printDiagnostic("annotation store " + path.toUtf8() + " is larger than " +
                    QByteArray::number(postil::kMaxStoreBytes) + " bytes; it is left unchanged\n");
}

MuPostilParserTool::FileStamp stampOfStat(const struct stat &st)
{
    MuPostilParserTool::FileStamp stamp;
    stamp.exists = true;
    stamp.size = st.st_size;
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.inode = st.st_ino;
    stamp.device = st.st_dev;
    return stamp;
}

// The whole store file, or nothing when it exists but cannot be read (not
// a regular file among others) or is over the bound. A missing file reads as empty. stamp, when given,
// receives the file the bytes came from.
std::optional<QByteArray> readStoreBytes(const QString &path, MuPostilParserTool::FileStamp *stamp = nullptr)
{
    if (stamp)
        *stamp = MuPostilParserTool::stampOf(path);
    QFile file;
    // Never through a link: the place was made a regular file of the
    // folder's own as the store was read, and one that is something else
    // since is not written over.
    switch (openOwnFileNoLink(file, path)) {
    case OwnFileOpen::Absent:
        return QByteArray();
    case OwnFileOpen::Opened:
        break;
    default:
        reportUnreadable(path);
        return std::nullopt;
    }
    struct stat st;
    if (stamp && ::fstat(file.handle(), &st) == 0)
        *stamp = stampOfStat(st);
    const QByteArray bytes = readUpToBound(file, postil::kMaxStoreBytes);
    if (file.error() != QFileDevice::NoError) {
        reportUnreadable(path);
        return std::nullopt;
    }
    if (bytes.size() > postil::kMaxStoreBytes) {
        reportOversized(path);
        return std::nullopt;
    }
    return bytes;
}

QString unreadableReason()
{
    return QStringLiteral("批注文件无法读取");
}

// The store's bounds and one record's, as the user is told them.
QString storeBounds()
{
    return QStringLiteral("%1 MB、%2 条、%3 个矩形和点，或一页 %4 个矩形和点")
        .arg(postil::kMaxStoreBytes / (1024 * 1024))
        .arg(postil::kMaxStoreRecords)
        .arg(postil::kMaxStoreFigures)
        .arg(postil::kMaxPageFigures);
}

QString recordBounds()
{
    return QStringLiteral("%1 个矩形或点，或 %2 MB 文字")
        .arg(postil::kMaxRecordFigures)
        .arg(postil::kMaxValueBytes / (1024 * 1024));
}

QString overBoundReason(bool recordBound = false)
{
    if (recordBound)
        return QStringLiteral("批注文件中有一条批注超过上限（%1），未读取").arg(recordBounds());
    return QStringLiteral("批注文件超过上限（%1），未读取").arg(storeBounds());
}

void printOverBound(const QString &path, bool recordBound)
{
    if (recordBound)
        printDiagnostic("annotation store " + path.toUtf8() + " holds a record of more than " +
                        QByteArray::number(postil::kMaxRecordFigures) + " figures or a value of more than " +
                        QByteArray::number(postil::kMaxValueBytes) + " bytes; it is left unchanged\n");
    else
        printDiagnostic("annotation store " + path.toUtf8() + " holds more than " +
                        QByteArray::number(postil::kMaxStoreRecords) + " records, " +
                        QByteArray::number(postil::kMaxStoreFigures) + " figures or " +
                        QByteArray::number(postil::kMaxPageFigures) + " figures on a page; it is left unchanged\n");
}

// Why a change that would make the store pass a bound is refused, in the
// user's words; empty for none.
QString boundFailure(postil::StoreBound bound)
{
    switch (bound) {
    case postil::StoreBound::None:
        break;
    case postil::StoreBound::Records:
        return QStringLiteral("批注文件将超过 %1 条").arg(postil::kMaxStoreRecords);
    case postil::StoreBound::Record:
        return QStringLiteral("批注超过上限（%1）").arg(recordBounds());
    case postil::StoreBound::PageFigures:
        return QStringLiteral("这一页的批注将超过 %1 个矩形和点").arg(postil::kMaxPageFigures);
    case postil::StoreBound::StoreFigures:
        return QStringLiteral("批注文件将超过 %1 个矩形和点").arg(postil::kMaxStoreFigures);
    }
    return QString();
}

// Writes the store's size bytes by write; on failure the manager says why.
// bound is what a read of the bytes would refuse them for: nothing a read
// would refuse is written, or the next opening would refuse the whole
// store.
bool writeStore(MuPostilParserManager &manager, qint64 size, postil::StoreBound bound,
                const std::function<bool()> &write)
{
    // What a write killed midway left behind goes now, before it can pile up.
    removeStaleTemporaries(manager.filePath);
    if (size > postil::kMaxStoreBytes) {
        reportOversized(manager.filePath);
        manager.lastFailure =
            QStringLiteral("批注文件将超过 %1 MB").arg(postil::kMaxStoreBytes / (1024 * 1024));
        return false;
    }
    if (bound != postil::StoreBound::None) {
        manager.lastFailure = boundFailure(bound);
        return false;
    }
    if (write())
        return true;
    manager.lastFailure = writeFailureReason(errno);
    return false;
}

// Bytes of an open file from offset on, up to count; nothing when they
// cannot all be read.
std::optional<QByteArray> bytesAt(int fd, qint64 offset, qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(count - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        done += n;
    }
    return bytes;
}

// The records and figures of what the store writes of a list.
void tallyList(const QList<PostilSection> &sections, postil::FigureTally &figures, qsizetype &records)
{
    figures = postil::FigureTally();
    records = 0;
    for (const PostilSection &s : sections) {
        if (postil::passesWriteTest(*s)) {
            figures.add(*s);
            ++records;
        }
    }
}

// Whether a record the store writes reads back as the list has it (its
// kind, page and figures), so that the list's tally stands for the file;
// and the bound its block alone passes (one record's own).
struct BlockCheck {
    postil::StoreBound bound = postil::StoreBound::None;
    bool readsAsListed = true;
};
BlockCheck checkBlock(const MuPostilSectionModel &section, const QByteArray &block)
{
    const postil::StoreRead read = postil::readStore(block, QString());
    if (read.overBound)
        return {read.bound, false};
    if (read.sections.size() != 2) // the placeholder and the record
        return {};
    const MuPostilSectionModel &back = *read.sections.last();
    const QString page = QStringLiteral("page");
    const bool same = back.sectionName == section.sectionName &&
                      postil::leadingInt(back.value(page)) == postil::leadingInt(section.value(page)) &&
                      postil::figureCount(back) == postil::figureCount(section) &&
                      postil::drawnFigureCount(back) == postil::drawnFigureCount(section);
    return {postil::StoreBound::None, same};
}

const QByteArray &blockOf(MuPostilParserManager &manager, const MuPostilSectionModel &section);

// The walk of the bytes a rewrite from the list writes, made from the
// list's tally and the last record's block alone.
postil::StoreWalk walkOfList(MuPostilParserManager &manager)
{
    for (auto it = manager.sections.crbegin(); it != manager.sections.crend(); ++it) {
        const MuPostilSectionModel &last = **it;
        if (!postil::passesWriteTest(last))
            continue;
        postil::FigureTally before = manager.listFigures;
        before.remove(last);
        postil::StoreWalk walk = postil::StoreWalk::afterRecords(manager.listRecords - 1, before);
        walk.feed(blockOf(manager, last) + '\n');
        return walk;
    }
    return postil::StoreWalk();
}

// Whether the store may be changed at all; when not, the manager says why.
bool mayChange(MuPostilParserManager &manager)
{
    if (manager.storeWritable)
        return true;
    manager.lastFailure = manager.unwritableReason.isEmpty() ? unreadableReason() : manager.unwritableReason;
    return false;
}

void makeUnwritable(MuPostilParserManager &manager, const QString &reason)
{
    manager.storeWritable = false;
    manager.unwritableReason = reason;
}

// Open stores by path: a second document over the same store shares the
// first one's manager.
std::map<QString, std::weak_ptr<MuPostilParserManager>> &openStores()
{
    static auto *stores = new std::map<QString, std::weak_ptr<MuPostilParserManager>>;
    return *stores;
}

// A site "del" names a record by its id, so ids stay unique in a store: a
// record made in the same millisecond as another takes the next free one.
// One record (an annotation just made) is looked for among the others
// without gathering them; a batch (an import stamps every record with one
// time), or a record whose id is taken, gathers the ids in use once, and
// each taken id remembers the last one given for it, so a batch costs no
// more than its records.
class IdsInUse {
public:
    IdsInUse(const MuPostilParserManager &manager, qsizetype batch) : manager_(manager)
    {
        if (batch > 1)
            gather();
    }

    void makeUnique(MuPostilSectionModel &section)
    {
        QString id = section.value(kId);
        bool numeric = false;
        const qint64 asked = id.toLongLong(&numeric);
        if (numeric && taken(id)) {
            gather();
            qint64 next = std::max(asked, lastGiven_.value(asked, asked));
            do {
                ++next;
            } while (ids_.contains(QString::number(next)));
            lastGiven_.insert(asked, next);
            id = QString::number(next);
            section.dictionary.insert(kId, id);
        }
        if (gathered_)
            ids_.insert(id);
        else
            given_.insert(id);
    }

private:
    bool taken(const QString &id) const
    {
        if (gathered_)
            return ids_.contains(id);
        if (given_.contains(id))
            return true;
        for (const PostilSection &s : manager_.sections) {
            const auto found = s->dictionary.constFind(kId);
            if (found != s->dictionary.constEnd() && *found == id)
                return true;
        }
        return false;
    }

    void gather()
    {
        if (gathered_)
            return;
        gathered_ = true;
        for (const PostilSection &s : manager_.sections)
            ids_.insert(s->value(kId));
        ids_.unite(given_);
    }

    inline static const QString kId = QStringLiteral("id");
    const MuPostilParserManager &manager_;
    bool gathered_ = false;
    QSet<QString> ids_;
    QSet<QString> given_; // before gathering
    QHash<qint64, qint64> lastGiven_;
};

// The block the store writes for a record, formatted once while the
// record keeps the values it was formatted from.
const QByteArray &blockOf(MuPostilParserManager &manager, const MuPostilSectionModel &section)
{
    auto it = manager.blocks.find(&section);
    if (it == manager.blocks.end() || it->name != section.sectionName ||
        !it->values.isSharedWith(section.dictionary))
        it = manager.blocks.insert(&section, {section.sectionName, section.dictionary, postil::formatBlock(section)});
    return it->bytes;
}

// The whole file for the manager's list: every record that passes the
// write test, in list order. The blocks of records no longer listed are
// forgotten.
QByteArray storeBytes(MuPostilParserManager &manager)
{
    QHash<const MuPostilSectionModel *, MuPostilParserManager::StoredBlock> kept;
    kept.reserve(manager.listRecords);
    QByteArray bytes;
    bytes.reserve(manager.fileStamp.size + 4096);
    for (const PostilSection &s : manager.sections) {
        if (!postil::passesWriteTest(*s))
            continue;
        bytes += blockOf(manager, *s);
        bytes += '\n';
        kept.insert(s.get(), manager.blocks.value(s.get()));
    }
    manager.blocks = std::move(kept);
    return bytes;
}

// The list's tally as it was before a change, put back when the change
// is not stored.
class ListTally {
public:
    explicit ListTally(const MuPostilParserManager &manager)
        : figures_(manager.listFigures), records_(manager.listRecords)
    {
    }
    void restore(MuPostilParserManager &manager) const
    {
        manager.listFigures = figures_;
        manager.listRecords = records_;
    }

private:
    postil::FigureTally figures_;
    qsizetype records_;
};

// Rewrites the file from the list. The list's tally tells the bound the
// bytes pass (own: the bound a new record's block passes alone), so the
// records the list held already are not walked again; a list holding a
// record that does not read back as it is listed has its bytes walked
// whole instead.
bool rewriteStore(MuPostilParserManager &manager, postil::StoreBound own = postil::StoreBound::None)
{
    const QByteArray bytes = storeBytes(manager);
    postil::StoreBound bound = own;
    std::optional<postil::StoreWalk> walked;
    if (!manager.listExact) {
        walked.emplace();
        walked->feed(bytes);
        bound = walked->bound();
    } else if (bound == postil::StoreBound::None) {
        if (manager.listRecords > postil::kMaxStoreRecords)
            bound = postil::StoreBound::Records;
        else if (!manager.listFigures.within())
            bound = manager.listFigures.pastPageBound() ? postil::StoreBound::PageFigures
                                                        : postil::StoreBound::StoreFigures;
    }
    if (!writeStore(manager, bytes.size(), bound, [&] { return writeFileAtomically(manager.filePath, bytes); }))
        return false;
    manager.fileWalk = walked ? std::move(*walked) : walkOfList(manager);
    manager.fileStamp = MuPostilParserTool::stampOf(manager.filePath);
    return true;
}

} // namespace

QString MuPostilParserManager::documentKey() const
{
    if (filePath.isEmpty())
        return QString();
    return QFileInfo(filePath).dir().dirName();
}

QString MuPostilParserTool::storePathForKey(const QString &key)
{
    // The key names one folder of the cache folder and nothing else.
    if (key.isEmpty() || key == QLatin1String(".") || key == QLatin1String("..") || key.contains(QLatin1Char('/')) ||
        key.contains(QChar(0)))
        return QString();
    return cacheFolder() + QLatin1Char('/') + key + QLatin1Char('/') + QLatin1String(kStoreFileName);
}

PostilManager MuPostilParserTool::createFileWithFileNumber(const QString &key)
{
    auto manager = std::make_shared<MuPostilParserManager>();
    manager->filePath = storePathForKey(key);
    return manager;
}

MuPostilParserTool::StoreLoad MuPostilParserTool::readStoreAt(const QString &path)
{
    StoreLoad load;
    load.path = path;
    const QString folder = QFileInfo(path).path();
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    // Anything but a regular file in the store's place (a link, a folder,
    // a FIFO) holds no annotation of this folder: it is set aside unopened
    // and told, and the document gets a store of its own.
    switch (keepReaderFilePlace(path)) {
    case ReaderFilePlace::Regular:
        break;
    case ReaderFilePlace::Free:
        if (!writeFileAtomically(path, QByteArray())) {
            // Neither found nor made: an empty store whose writes will say why.
            return load;
        }
        break;
    case ReaderFilePlace::Stuck:
        reportUnreadable(path);
        load.state = StoreLoad::State::Unreadable;
        return load;
    }
    const std::optional<QByteArray> bytes = readStoreBytes(path, &load.stamp);
    if (!bytes) {
        load.state = QFileInfo(path).size() > postil::kMaxStoreBytes ? StoreLoad::State::OverBound
                                                                      : StoreLoad::State::Unreadable;
        return load;
    }
    postil::StoreRead read = postil::readStore(*bytes, path);
    printDiagnostic(read.diagnostic);
    if (read.overBound) {
        printOverBound(path, read.recordOverBound);
        load.state = StoreLoad::State::OverBound;
        load.recordOverBound = read.recordOverBound;
    }
    load.sections = std::move(read.sections);
    load.walk = std::move(read.walk);
    tallyList(load.sections, load.listFigures, load.listRecords);
    return load;
}

MuPostilParserTool::FileStamp MuPostilParserTool::stampOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return FileStamp();
    return stampOfStat(st);
}

bool MuPostilParserTool::isCurrent(const StoreLoad &load)
{
    return load.path.isEmpty() || stampOf(load.path) == load.stamp;
}

PostilManager MuPostilParserTool::openedStore(const QString &key, const QString &documentKind)
{
    const QString path = storePathForKey(key);
    if (path.isEmpty())
        return nullptr;
    auto found = openStores().find(path);
    if (found == openStores().end())
        return nullptr;
    PostilManager open = found->second.lock();
    if (open)
        open->reportsToSite = open->reportsToSite || postil::isSiteDocument(documentKind, key);
    return open;
}

PostilManager MuPostilParserTool::adoptStore(const QString &key, const QString &documentKind, StoreLoad load)
{
    if (PostilManager open = openedStore(key, documentKind))
        return open;
    // Read again until a read is the file as it stands (a few times at
    // most: a file that keeps changing under the reader is taken as last
    // read, and its own writer's appends keep their bytes all the same).
    for (int tries = 0; tries < 3 && !isCurrent(load); ++tries)
        load = readStoreAt(load.path);
    auto manager = std::make_shared<MuPostilParserManager>();
    manager->filePath = load.path;
    manager->sections = std::move(load.sections);
    manager->fileWalk = std::move(load.walk);
    manager->fileStamp = load.stamp;
    manager->listFigures = load.listFigures;
    manager->listRecords = load.listRecords;
    switch (load.state) {
    case StoreLoad::State::Read:
        break;
    case StoreLoad::State::Unreadable:
        makeUnwritable(*manager, unreadableReason());
        break;
    case StoreLoad::State::OverBound:
        makeUnwritable(*manager, overBoundReason(load.recordOverBound));
        if (load.recordOverBound)
            tellOnce(QStringLiteral("批注文件“%1”中有一条批注超过上限（%2），未读取，也不会改写。")
                         .arg(load.path, recordBounds()));
        else
            tellOnce(QStringLiteral("批注文件“%1”超过上限（%2），未读取，也不会改写。").arg(load.path, storeBounds()));
        break;
    }
    manager->reportsToSite = postil::isSiteDocument(documentKind, key);
    if (!load.path.isEmpty())
        openStores()[load.path] = manager;
    return manager;
}

PostilManager MuPostilParserTool::loadFileWithFileNumber(const QString &key, const QString &documentKind)
{
    const QString path = storePathForKey(key);
    if (path.isEmpty()) {
        auto manager = createFileWithFileNumber(key);
        makeUnwritable(*manager, QStringLiteral("文档没有可用的批注文件位置"));
        return manager;
    }
    if (PostilManager open = openedStore(key, documentKind))
        return open;
    return adoptStore(key, documentKind, readStoreAt(path));
}

PostilManager MuPostilParserTool::loadFileWithPath(const QString &path)
{
    auto manager = std::make_shared<MuPostilParserManager>();
    manager->filePath = path;
    QFile file(path);
    if (!file.exists()) {
        reportUnreadable(path);
        return manager;
    }
    const std::optional<QByteArray> bytes = readStoreBytes(path, &manager->fileStamp);
    if (!bytes) {
        // What it holds is not known, so it is never replaced.
        makeUnwritable(*manager, unreadableReason());
        return manager;
    }
    postil::StoreRead read = postil::readStore(*bytes, path);
    printDiagnostic(read.diagnostic);
    if (read.overBound) {
        printOverBound(path, read.recordOverBound);
        makeUnwritable(*manager, overBoundReason(read.recordOverBound));
    }
    manager->sections = std::move(read.sections);
    manager->fileWalk = std::move(read.walk);
    tallyList(manager->sections, manager->listFigures, manager->listRecords);
    return manager;
}

bool MuPostilParserTool::addSection(const PostilSection &section, const PostilManager &manager, bool isSynchronous)
{
    if (!section)
        return false;
    return addSections({section}, manager, isSynchronous);
}

bool MuPostilParserTool::addSections(const QList<PostilSection> &sections, const PostilManager &manager,
                                     bool isSynchronous)
{
    if (!manager)
        return false;
    const qsizetype before = manager->sections.size();
    QList<PostilSection> written;
    IdsInUse ids(*manager, sections.size());
    for (const PostilSection &section : sections) {
        if (!section)
            continue;
        ids.makeUnique(*section);
        manager->sections.append(section);
        if (postil::passesWriteTest(*section))
            written.append(section);
    }
    if (written.isEmpty())
        return true;
    auto refuse = [&] {
        manager->sections.resize(before);
        return false;
    };
    if (!mayChange(*manager))
        return refuse();

    // The old bytes stay as they are, whatever their encoding: the file
    // keeps them and the kernel copies them into the new one. Only what
    // the change adds is walked (and what another writer added since this
    // store last read or wrote the file; a file replaced by another writer
    // is walked whole): the bytes are checked as a read of them all would
    // check them, at the cost of the change.
    QFile file;
    MuPostilParserTool::FileStamp stamp;
    auto unreadable = [&] {
        reportUnreadable(manager->filePath);
        makeUnwritable(*manager, unreadableReason());
        mayChange(*manager);
        return refuse();
    };
    switch (openOwnFileNoLink(file, manager->filePath)) {
    case OwnFileOpen::Opened:
        break;
    case OwnFileOpen::Absent: // appended to nothing
        break;
    default:
        return unreadable();
    }
    struct stat st;
    if (file.isOpen()) {
        if (::fstat(file.handle(), &st) != 0)
            return unreadable();
        stamp = stampOfStat(st);
    }
    if (stamp.size > postil::kMaxStoreBytes) {
        reportOversized(manager->filePath);
        makeUnwritable(*manager, overBoundReason());
        mayChange(*manager);
        return refuse();
    }
    const MuPostilParserTool::FileStamp &known = manager->fileStamp;
    const bool sameFile = known.exists && stamp.exists && stamp.device == known.device && stamp.inode == known.inode;
    postil::StoreWalk walk;
    if (sameFile && stamp == known) {
        walk = manager->fileWalk;
    } else {
        const bool appended = sameFile && stamp.size > known.size;
        const qint64 from = appended ? known.size : 0;
        const std::optional<QByteArray> others = bytesAt(file.handle(), from, stamp.size - from);
        if (!others)
            return unreadable();
        if (appended)
            walk = manager->fileWalk;
        walk.feed(*others);
    }
    manager->fileWalk = walk;
    manager->fileStamp = stamp;
    std::vector<QByteArray> blocks;
    QByteArray added;
    if (stamp.size > 0) {
        const std::optional<QByteArray> last = bytesAt(file.handle(), stamp.size - 1, 1);
        if (!last)
            return unreadable();
        if (*last != "\n")
            added += '\n'; // a last line without its line feed must not run into the header
    }
    for (const PostilSection &section : std::as_const(written)) {
        blocks.push_back(postil::formatBlock(*section));
        added += blocks.back() + "\n\n";
    }
    postil::StoreWalk after = walk;
    after.feed(added);
    const bool stored = writeStore(*manager, stamp.size + added.size(), after.bound(), [&] {
        return file.isOpen() ? appendFileAtomically(manager->filePath, file.handle(), stamp.size, added)
                             : writeFileAtomically(manager->filePath, added);
    });
    if (!stored) {
        // Records another writer added since the read may pass a bound on
        // their own: the next read refuses that store whole, and it is not
        // changed any more.
        const postil::StoreBound bound = walk.bound();
        if (bound != postil::StoreBound::None) {
            makeUnwritable(*manager, overBoundReason(bound == postil::StoreBound::Record));
            mayChange(*manager);
        }
        return refuse();
    }
    manager->fileWalk = std::move(after);
    manager->fileStamp = MuPostilParserTool::stampOf(manager->filePath);
    for (qsizetype i = 0; i < written.size(); ++i) {
        manager->blocks.insert(written[i].get(),
                               {written[i]->sectionName, written[i]->dictionary, blocks[size_t(i)]});
        manager->listFigures.add(*written[i]);
        ++manager->listRecords;
        if (manager->listExact && !checkBlock(*written[i], blocks[size_t(i)]).readsAsListed)
            manager->listExact = false;
    }
    if (isSynchronous && manager->reportsToSite) {
        for (const PostilSection &section : std::as_const(written))
            postil::sendReport(postil::ReportAction::Add, *section, manager->documentKey());
    }
    return true;
}

bool MuPostilParserTool::delectSection(const PostilSection &section, const PostilManager &manager)
{
    if (!section || !manager)
        return false;
    const QList<PostilSection> before = manager->sections;
    if (!mayChange(*manager))
        return false;
    const ListTally tallyBefore(*manager);
    if (manager->sections.removeIf([&](const PostilSection &s) { return s.get() == section.get(); }) > 0 &&
        postil::passesWriteTest(*section)) {
        manager->listFigures.remove(*section);
        --manager->listRecords;
    }
    if (!rewriteStore(*manager)) {
        manager->sections = before;
        tallyBefore.restore(*manager);
        return false;
    }
    if (manager->reportsToSite)
        postil::sendReport(postil::ReportAction::Delete, *section, manager->documentKey());
    return true;
}

bool MuPostilParserTool::replaceSection(const PostilSection &section, const PostilSection &replacement,
                                        const PostilManager &manager)
{
    if (!section || !replacement || !manager)
        return false;
    if (!mayChange(*manager))
        return false;
    const QList<PostilSection> before = manager->sections;
    // Unique against the old record too: the site tells them apart by id.
    IdsInUse(*manager, 1).makeUnique(*replacement);
    const ListTally tallyBefore(*manager);
    if (manager->sections.removeIf([&](const PostilSection &s) { return s.get() == section.get(); }) > 0 &&
        postil::passesWriteTest(*section)) {
        manager->listFigures.remove(*section);
        --manager->listRecords;
    }
    manager->sections.append(replacement);
    postil::StoreBound own = postil::StoreBound::None;
    if (postil::passesWriteTest(*replacement)) {
        // The new record alone is walked as a read walks it.
        const BlockCheck check = checkBlock(*replacement, blockOf(*manager, *replacement));
        own = check.bound;
        if (!check.readsAsListed)
            manager->listExact = false;
        manager->listFigures.add(*replacement);
        ++manager->listRecords;
    }
    if (!rewriteStore(*manager, own)) {
        manager->sections = before;
        tallyBefore.restore(*manager);
        return false;
    }
    if (manager->reportsToSite) {
        postil::sendReport(postil::ReportAction::Delete, *section, manager->documentKey());
        if (postil::passesWriteTest(*replacement))
            postil::sendReport(postil::ReportAction::Add, *replacement, manager->documentKey());
    }
    return true;
}

QList<QList<PostilSection>> MuPostilParserTool::getPageArrayWithNumber(unsigned pageCount, const PostilManager &manager)
{
    QList<QList<PostilSection>> pages(pageCount);
    if (!manager)
        return pages;
    for (const PostilSection &s : manager->sections) {
        if (!postil::isKnownKind(s->sectionName))
            continue;
        const int page = postil::leadingInt(s->value(QStringLiteral("page")));
        if (page >= 0 && static_cast<unsigned>(page) < pageCount)
            pages[page].append(s);
    }
    return pages;
}

QList<PostilSection> MuPostilParserTool::getNotesManager(const PostilManager &manager)
{
    QList<PostilSection> notes;
    if (!manager)
        return notes;
    // Each page read once, not at every comparison: a store may hold a
    // hundred thousand records, and this runs on the main thread.
    std::vector<std::pair<int, PostilSection>> paged;
    for (const PostilSection &s : manager->sections) {
        if (postil::isKnownKind(s->sectionName))
            paged.emplace_back(postil::leadingInt(s->value(QStringLiteral("page"))), s);
    }
    std::stable_sort(paged.begin(), paged.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    notes.reserve(qsizetype(paged.size()));
    for (auto &p : paged)
        notes.append(std::move(p.second));
    return notes;
}

QList<QRectF> MuPostilParserTool::rectsWithString(const QString &text)
{
    return postil::rectsWithString(text);
}

QList<QPointF> MuPostilParserTool::pointsWithString(const QString &text)
{
    return postil::pointsWithString(text);
}

void MuPostilParserTool::pxm_sectionsWithManager(const PostilManager &manager,
                                                 std::function<void(const std::optional<QJsonValue> &)> backBlock)
{
    // Only site documents ask: a local file's name never goes to the site.
    if (!manager || !manager->reportsToSite) {
        if (backBlock)
            backBlock(std::nullopt);
        return;
    }
    postil::requestSiteAnnotations(manager->documentKey(), std::move(backBlock));
}

} // namespace qn
