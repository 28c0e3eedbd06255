#include "PostilStoreWriter.h"

#include "AtomicFile.h"
#include "OwnFiles.h"
#include "SaveFailures.h"
#include "SerialQueue.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

namespace qn::postil {
namespace {

// Every store's writes go one after another on one worker: they are rare
// and short, and one worker keeps the writes of a store that was closed
// and opened again in order.
SerialQueue &storeQueue()
{
    // Never destroyed: writes still queued at exit are waited for, not cut.
    static auto *queue = new SerialQueue("annotation-store");
    return *queue;
}

// Changes queued and not yet written or dropped, by store path.
struct InFlight {
    std::mutex mutex;
    std::condition_variable changed;
    QHash<QString, qsizetype> byPath;
    qsizetype total = 0;
};

InFlight &inFlight()
{
    static auto *counts = new InFlight;
    return *counts;
}

void countInFlight(const QString &path, qsizetype delta)
{
    InFlight &f = inFlight();
    std::lock_guard<std::mutex> lock(f.mutex);
    qsizetype &n = f.byPath[path];
    n += delta;
    f.total += delta;
    if (n == 0)
        f.byPath.remove(path);
    if (delta < 0)
        f.changed.notify_all();
}

void hookQuitOnce()
{
    static bool hooked = false;
    if (hooked)
        return;
    hooked = true;
    // Whatever is still queued when the process ends reaches the file (the
    // application's quit takes the outcomes too: MuPostilParserTool).
    std::atexit([] { waitForAllStoreWrites(); });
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

StoreOutcome failedWith(const QString &failure)
{
    StoreOutcome outcome;
    outcome.written = false;
    outcome.failure = failure;
    return outcome;
}

// The bound size bytes, which a read would refuse for bound, would pass;
// empty when they pass none. What a write killed midway left behind goes
// first, before it can pile up.
QString refusal(const QString &path, qint64 size, StoreBound bound)
{
    removeStaleTemporaries(path);
    if (size > kMaxStoreBytes) {
        reportStoreOversized(path);
        return QStringLiteral("批注文件将超过 %1 MB").arg(kMaxStoreBytes / (1024 * 1024));
    }
    return storeBoundFailure(bound);
}

MuPostilSectionModel modelOf(const RecordCopy &record)
{
    MuPostilSectionModel model;
    model.sectionName = record.name;
    model.dictionary = record.values;
    return model;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A record's bytes as a rewrite keeps them: through the end of its last
// line that is not blank, with its line feed (blank lines between records
// are the writer's to put).
QByteArray blockOfSpan(const QByteArray &bytes, qint64 begin, qint64 end)
{
    qint64 last = end;
    while (last > begin && isBlank(bytes[last - 1]))
        --last;
    if (last == begin)
        return QByteArray();
    const qint64 feed = bytes.indexOf('\n', last);
    if (feed >= 0 && feed < end)
        return bytes.mid(begin, feed + 1 - begin);
    return bytes.mid(begin, last - begin) + '\n';
}

// Gives the records found in the file the identities of the records this
// writer knew there: the same bytes first, in order; then a record written
// again in other bytes by another writer (an older one formats every
// record anew), known by its type, id and values. A record of this
// writer's that is in neither way is no longer in the file: another writer
// took it out, and nothing brings it back.
void carryIdentities(const std::vector<RecordCopy> &known, std::vector<RecordCopy> &found)
{
    QHash<QByteArray, std::vector<size_t>> byBlock;
    for (size_t i = known.size(); i-- > 0;) {
        if (known[i].identity != 0)
            byBlock[known[i].block].push_back(i); // last first: taken from the back
    }
    std::vector<bool> used(known.size(), false);
    bool unmatched = false;
    for (RecordCopy &record : found) {
        auto it = byBlock.find(record.block);
        if (it == byBlock.end() || it->empty()) {
            unmatched = true;
            continue;
        }
        const size_t i = it->back();
        it->pop_back();
        used[i] = true;
        record.identity = known[i].identity;
    }
    if (!unmatched)
        return;
    const QString id = QStringLiteral("id");
    auto keyOf = [&](const RecordCopy &r) { return r.name + QChar(0) + r.values.value(id); };
    QHash<QString, std::vector<size_t>> byKey;
    for (size_t i = known.size(); i-- > 0;) {
        if (!used[i] && known[i].identity != 0)
            byKey[keyOf(known[i])].push_back(i);
    }
    if (byKey.isEmpty())
        return;
    for (RecordCopy &record : found) {
        if (record.identity != 0)
            continue;
        auto it = byKey.find(keyOf(record));
        if (it == byKey.end())
            continue;
        const QByteArray formatted = formatBlock(modelOf(record));
        for (auto candidate = it->rbegin(); candidate != it->rend(); ++candidate) {
            if (!used[*candidate] && formatBlock(modelOf(known[*candidate])) == formatted) {
                used[*candidate] = true;
                record.identity = known[*candidate].identity;
                break;
            }
        }
    }
}

// Another reader over the same cache folder writes the same store: a
// write holds the store's folder locked from its look at the file to its
// rename, so neither writes over what the other wrote meanwhile. A holder
// that does not let go (a process stopped mid-write) is waited for a few
// seconds, then written beside: the write then checks the file as before.
class FolderLock {
public:
    explicit FolderLock(const QString &path)
        : fd_(::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0)
            return;
        for (int waited = 0; ::flock(fd_, LOCK_EX | LOCK_NB) != 0; waited += 5) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= 5000)
                return;
            ::usleep(5000);
        }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int fd_;
};

// A symbolic link put in the store's place holds none of its records: it
// is set aside unfollowed and told, as the reader's own files are, and the
// records go to a fresh file. True when one was set aside.
bool setLinkAside(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    return keepReaderFilePlace(path) == ReaderFilePlace::Free;
}

} // namespace

PostilFileStamp stampOfStatus(const struct stat &st)
{
    PostilFileStamp stamp;
    stamp.exists = true;
    stamp.size = st.st_size;
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.inode = st.st_ino;
    stamp.device = st.st_dev;
    return stamp;
}

std::vector<RecordCopy> recordsOfRead(const QByteArray &bytes, const StoreRead &read)
{
    std::vector<RecordCopy> records;
    records.reserve(read.spans.size());
    for (size_t i = 0; i < read.spans.size() && i < size_t(read.sections.size()); ++i) {
        const RecordSpan &span = read.spans[i];
        const PostilSection &s = read.sections[qsizetype(i)];
        records.push_back({quintptr(s.get()), s->sectionName, s->dictionary,
                           blockOfSpan(bytes, span.begin, span.end), span.headers, true});
    }
    return records;
}

std::shared_ptr<StoreWriter> makeStoreWriter(QString path, StoreWalk walk, PostilFileStamp stamp,
                                             std::vector<RecordCopy> records)
{
    auto writer = std::make_shared<StoreWriter>(std::move(path), std::move(walk), stamp, std::move(records));
    writer->self_ = writer;
    return writer;
}

StoreWriter::StoreWriter(QString path, StoreWalk walk, PostilFileStamp stamp, std::vector<RecordCopy> records)
    : path_(std::move(path)), walk_(std::move(walk)), stamp_(stamp), records_(std::move(records))
{
}

StoreWriter::~StoreWriter() = default;

void StoreWriter::setOutcomeReady(std::function<void()> ready)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = std::move(ready);
}

quint64 StoreWriter::queue(StoreChange change)
{
    hookQuitOnce();
    countInFlight(path_, 1);
    std::lock_guard<std::mutex> lock(mutex_);
    change.serial = nextSerial_++;
    const quint64 serial = change.serial;
    queued_.push_back(std::move(change));
    if (!drainQueued_) {
        drainQueued_ = true;
        // The task holds the writer: a document closed meanwhile still
        // has its changes written.
        std::shared_ptr<StoreWriter> self = self_.lock();
        storeQueue().async([self] { self->drain(); });
    }
    return serial;
}

std::vector<StoreOutcome> StoreWriter::takeOutcomes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(outcomes_, {});
}

void StoreWriter::resume()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        failed_ = false;
        dropQueuedLocked(lock);
    }
    idle_.notify_all();
}

// Drops what is queued, so that nobody waiting for the store's writes
// waits for the main thread to take a failure back.
void StoreWriter::dropQueuedLocked(std::unique_lock<std::mutex> &)
{
    if (queued_.empty())
        return;
    const qsizetype dropped = qsizetype(queued_.size());
    queued_.clear();
    countInFlight(path_, -dropped);
}

void StoreWriter::waitIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !busy_ && (queued_.empty() || failed_); });
}

void StoreWriter::drain()
{
    std::vector<StoreChange> batch;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        drainQueued_ = false;
        // After a failure nothing more is written until the main thread
        // has put the list back: these changes were made on top of it.
        if (failed_) {
            dropQueuedLocked(lock);
            return;
        }
        if (queued_.empty())
            return;
        busy_ = true;
        while (!queued_.empty()) {
            batch.push_back(std::move(queued_.front()));
            queued_.pop_front();
        }
    }
    StoreOutcome outcome = write(batch);
    outcome.lastSerial = batch.back().serial;
    if (outcome.written) {
        for (StoreChange &change : batch) {
            for (PendingReport &report : change.reports)
                outcome.reports.push_back(std::move(report));
        }
    }
    finished(qsizetype(batch.size()), std::move(outcome));
}

void StoreWriter::finished(qsizetype changes, StoreOutcome outcome)
{
    std::function<void()> ready;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        busy_ = false;
        outcomes_.push_back(std::move(outcome));
        ready = ready_;
        countInFlight(path_, -changes);
        if (!outcomes_.back().written) {
            failed_ = true;
            dropQueuedLocked(lock);
        }
    }
    idle_.notify_all();
    if (ready)
        ready();
}

StoreOutcome StoreWriter::write(std::vector<StoreChange> &batch)
{
    const FolderLock locked(path_);
    bool anyTaken = false;
    for (const StoreChange &change : batch)
        anyTaken = anyTaken || !change.removed.empty();
    // A link in the store's place: the records the list shows go to a
    // fresh file whole. Those only another writer's list holds are left
    // out: that writer may have taken them out since this one last looked.
    const bool linkSetAside = setLinkAside(path_);
    if (linkSetAside) {
        std::erase_if(records_, [](const RecordCopy &record) { return record.identity == 0; });
        recordsKnown_ = true;
        stamp_ = PostilFileStamp();
    } else if (anyTaken) {
        // A rewrite starts from the file as it stands.
        if (std::optional<StoreOutcome> failed = reconcile())
            return std::move(*failed);
    }
    // The batch's changes are made to the records the file holds, and
    // taken back, last first, if the file does not take them.
    struct Step {
        bool taken; // else appended
        size_t at;
        RecordCopy record;
    };
    std::vector<Step> steps;
    std::vector<RecordCopy> added;
    for (StoreChange &change : batch) {
        for (const quintptr identity : change.removed) {
            // The first record of that identity only: a record the file
            // no longer holds is taken out of nothing.
            for (size_t i = 0; i < records_.size(); ++i) {
                if (records_[i].identity == identity) {
                    steps.push_back({true, i, std::move(records_[i])});
                    records_.erase(records_.begin() + qsizetype(i));
                    break;
                }
            }
        }
        for (RecordCopy &record : change.added) {
            added.push_back(record);
            steps.push_back({false, records_.size(), {}});
            records_.push_back(std::move(record));
        }
    }
    // Nothing taken out: the file keeps its bytes and takes the new ones.
    StoreOutcome outcome = anyTaken || linkSetAside ? rewrite() : append(added);
    if (!outcome.written) {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            if (it->taken)
                records_.insert(records_.begin() + qsizetype(it->at), std::move(it->record));
            else
                records_.pop_back();
        }
    }
    return outcome;
}

// Brings the records in line with the file when it is not the one this
// writer last read or wrote (or holds bytes another writer appended that
// were never read as records): the file is read whole, and its records
// take the identities of those this writer knew in it. Nothing when the
// records stand for the file; else the outcome of a file that cannot be
// read or passes a bound, which is not changed any more.
std::optional<StoreOutcome> StoreWriter::reconcile()
{
    auto unwritable = [&](const QString &reason) {
        StoreOutcome outcome = failedWith(reason);
        outcome.unwritable = true;
        outcome.unwritableReason = reason;
        return outcome;
    };
    // What cannot be read now may be put right (a folder in the file's
    // place taken away): the change fails, and the next one tries again.
    QFile file;
    PostilFileStamp stamp;
    switch (openOwnFileNoLink(file, path_)) {
    case OwnFileOpen::Opened:
        break;
    case OwnFileOpen::Absent: // taken away: none of its records is brought back
        break;
    case OwnFileOpen::Directory:
        return failedWith(writeFailureReason(EISDIR));
    default:
        reportStoreUnreadable(path_);
        return failedWith(storeUnreadableReason());
    }
    struct stat st;
    if (file.isOpen()) {
        if (::fstat(file.handle(), &st) != 0) {
            reportStoreUnreadable(path_);
            return failedWith(storeUnreadableReason());
        }
        stamp = stampOfStatus(st);
    }
    if (recordsKnown_ && stamp == stamp_)
        return std::nullopt;
    if (stamp.size > kMaxStoreBytes) {
        reportStoreOversized(path_);
        return unwritable(storeOverBoundReason());
    }
    QByteArray bytes;
    if (stamp.size > 0) {
        const std::optional<QByteArray> read = bytesAt(file.handle(), 0, stamp.size);
        if (!read) {
            reportStoreUnreadable(path_);
            return failedWith(storeUnreadableReason());
        }
        bytes = *read;
    }
    StoreRead read = readStore(bytes, path_);
    if (read.overBound)
        return unwritable(storeOverBoundReason(read.recordOverBound));
    std::vector<RecordCopy> found = recordsOfRead(bytes, read);
    // Named by the read's own objects, which go with it: none is the list's.
    for (RecordCopy &record : found)
        record.identity = 0;
    carryIdentities(records_, found);
    records_ = std::move(found);
    walk_ = std::move(read.walk);
    stamp_ = stamp;
    recordsKnown_ = true;
    return std::nullopt;
}

// Rewrites the file from the records it holds. Their values (each as its
// bytes read back) tell the bound the bytes pass, so the records are not
// walked again; a record whose bytes do not read back as one record has
// the bytes walked whole instead. Only the last record is walked, for the
// writer to go on from.
StoreOutcome StoreWriter::rewrite()
{
    QByteArray bytes;
    bytes.reserve(stamp_.size + 4096);
    bool exact = true;
    qsizetype headers = 0;
    FigureTally figures;
    for (const RecordCopy &record : records_) {
        if (!record.block.isEmpty()) {
            bytes += record.block;
            bytes += '\n';
        }
        exact = exact && record.exact;
        if (exact && &record != &records_.back()) {
            headers += record.headers;
            figures.add(modelOf(record));
        }
    }
    StoreBound bound = StoreBound::None;
    StoreWalk walk;
    if (!exact) {
        walk.feed(bytes);
        bound = walk.bound();
    } else if (!records_.empty()) {
        walk = StoreWalk::afterRecords(headers, figures);
        walk.feed(records_.back().block + '\n');
        bound = walk.bound();
    }
    const QString refused = refusal(path_, bytes.size(), bound);
    if (!refused.isEmpty())
        return failedWith(refused);
    struct stat written;
    if (!writeFileAtomically(path_, bytes, 0644, true, &written))
        return failedWith(writeFailureReason(errno));
    walk_ = std::move(walk);
    stamp_ = stampOfStatus(written);
    recordsKnown_ = true;
    return StoreOutcome();
}

// Appends the records' blocks. The old bytes stay as they are, whatever
// their encoding: the file keeps them and the kernel copies them into the
// new one. Only what the change adds is walked (and what another writer
// added since this store last read or wrote the file; a file replaced by
// another writer is walked whole): the bytes are checked as a read of
// them all would check them, at the cost of the change.
StoreOutcome StoreWriter::append(const std::vector<RecordCopy> &records)
{
    auto unreadable = [&] {
        reportStoreUnreadable(path_);
        StoreOutcome outcome = failedWith(storeUnreadableReason());
        outcome.unwritable = true;
        outcome.unwritableReason = storeUnreadableReason();
        return outcome;
    };
    QFile file;
    PostilFileStamp stamp;
    switch (openOwnFileNoLink(file, path_)) {
    case OwnFileOpen::Opened:
    case OwnFileOpen::Absent: // appended to nothing
        break;
    default:
        return unreadable();
    }
    struct stat st;
    if (file.isOpen()) {
        if (::fstat(file.handle(), &st) != 0)
            return unreadable();
        stamp = stampOfStatus(st);
    }
    if (stamp.size > kMaxStoreBytes) {
        reportStoreOversized(path_);
        StoreOutcome outcome = failedWith(storeOverBoundReason());
        outcome.unwritable = true;
        outcome.unwritableReason = outcome.failure;
        return outcome;
    }
    const bool sameFile = stamp_.exists && stamp.exists && stamp.device == stamp_.device && stamp.inode == stamp_.inode;
    StoreWalk walk;
    if (sameFile && stamp == stamp_) {
        walk = walk_;
    } else {
        const bool appended = sameFile && stamp.size > stamp_.size;
        const qint64 from = appended ? stamp_.size : 0;
        const std::optional<QByteArray> others = bytesAt(file.handle(), from, stamp.size - from);
        if (!others)
            return unreadable();
        if (appended)
            walk = walk_;
        walk.feed(*others);
        // Walked for the bounds, not read as records: the next rewrite
        // reads the file first.
        recordsKnown_ = false;
    }
    walk_ = walk;
    stamp_ = stamp;
    QByteArray added;
    if (stamp.size > 0) {
        const std::optional<QByteArray> lastByte = bytesAt(file.handle(), stamp.size - 1, 1);
        if (!lastByte)
            return unreadable();
        if (*lastByte != "\n")
            added += '\n'; // a last line without its line feed must not run into the header
    }
    for (const RecordCopy &record : records)
        added += record.block + "\n\n";
    StoreWalk after = walk;
    after.feed(added);
    QString refused = refusal(path_, stamp.size + added.size(), after.bound());
    struct stat written;
    if (refused.isEmpty()) {
        const bool done = file.isOpen()
                              ? appendFileAtomically(path_, file.handle(), stamp.size, added, 0644, &written)
                              : writeFileAtomically(path_, added, 0644, true, &written);
        if (!done)
            refused = writeFailureReason(errno);
    }
    if (!refused.isEmpty()) {
        StoreOutcome outcome = failedWith(refused);
        // Records another writer added since the read may pass a bound on
        // their own: the next read refuses that store whole, and it is not
        // changed any more.
        const StoreBound bound = walk.bound();
        if (bound != StoreBound::None) {
            outcome.unwritable = true;
            outcome.unwritableReason = storeOverBoundReason(bound == StoreBound::Record);
            outcome.failure = outcome.unwritableReason;
        }
        return outcome;
    }
    walk_ = std::move(after);
    stamp_ = stampOfStatus(written);
    return StoreOutcome();
}

void waitForStoreWrites(const QString &path)
{
    InFlight &f = inFlight();
    std::unique_lock<std::mutex> lock(f.mutex);
    f.changed.wait(lock, [&] { return !f.byPath.contains(path); });
}

void waitForAllStoreWrites()
{
    InFlight &f = inFlight();
    std::unique_lock<std::mutex> lock(f.mutex);
    f.changed.wait(lock, [&] { return f.total == 0; });
}

void printStoreDiagnostic(const QByteArray &text)
{
    if (text.isEmpty())
        return;
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

void reportStoreUnreadable(const QString &path)
{
    printStoreDiagnostic("iniparser: cannot open " + path.toUtf8() + '\n');
}

void reportStoreOversized(const QString &path)
{
    printStoreDiagnostic("annotation store " + path.toUtf8() + " is larger than " +
                         QByteArray::number(kMaxStoreBytes) + " bytes; it is left unchanged\n");
}

QString storeUnreadableReason()
{
    return QStringLiteral("批注文件无法读取");
}

QString storeBoundsText()
{
    return QStringLiteral("%1 MB、%2 条、%3 个矩形和点，或一页 %4 个矩形和点")
        .arg(kMaxStoreBytes / (1024 * 1024))
        .arg(kMaxStoreRecords)
        .arg(kMaxStoreFigures)
        .arg(kMaxPageFigures);
}

QString recordBoundsText()
{
    return QStringLiteral("%1 个矩形或点，或 %2 MB 文字").arg(kMaxRecordFigures).arg(kMaxValueBytes / (1024 * 1024));
}

QString storeOverBoundReason(bool recordBound)
{
    if (recordBound)
        return QStringLiteral("批注文件中有一条批注超过上限（%1），未读取").arg(recordBoundsText());
    return QStringLiteral("批注文件超过上限（%1），未读取").arg(storeBoundsText());
}

QString storeBoundFailure(StoreBound bound)
{
    switch (bound) {
    case StoreBound::None:
        break;
    case StoreBound::Records:
        return QStringLiteral("批注文件将超过 %1 条").arg(kMaxStoreRecords);
    case StoreBound::Record:
        return QStringLiteral("批注超过上限（%1）").arg(recordBoundsText());
    case StoreBound::PageFigures:
        return QStringLiteral("这一页的批注将超过 %1 个矩形和点").arg(kMaxPageFigures);
    case StoreBound::StoreFigures:
        return QStringLiteral("批注文件将超过 %1 个矩形和点").arg(kMaxStoreFigures);
    }
    return QString();
}

} // namespace qn::postil
