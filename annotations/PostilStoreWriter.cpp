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
#include <chrono>
#include <cstdio>
#include <optional>

namespace qn::postil {
namespace {

// Changes queued and not yet written or dropped, by store path, and the
// writers of the path waiting for a lock another process holds.
struct PathWrites {
    qsizetype changes = 0;
    int held = 0;
};
struct InFlight {
    std::mutex mutex;
    std::condition_variable changed;
    QHash<QString, PathWrites> byPath;
};

InFlight &inFlight()
{
    static auto *counts = new InFlight;
    return *counts;
}

void countInFlight(const QString &path, qsizetype changes, int held = 0)
{
    InFlight &f = inFlight();
    std::lock_guard<std::mutex> lock(f.mutex);
    PathWrites &n = f.byPath[path];
    n.changes += changes;
    n.held += held;
    if (n.changes == 0 && n.held == 0)
        f.byPath.remove(path);
    f.changed.notify_all();
}

// Nothing of the path left to write but what waits for another process.
bool settled(const InFlight &f, const QString &path)
{
    const auto it = f.byPath.constFind(path);
    return it == f.byPath.cend() || it->changes == 0 || it->held > 0;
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

// The bound size bytes, which a read would refuse for bound, would pass
// (the file at at, told by its name path);
// empty when they pass none. What a write killed midway left behind goes
// first, before it can pile up.
QString refusal(const QString &at, const QString &path, qint64 size, StoreBound bound)
{
    removeStaleTemporaries(at);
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
// rename, so neither writes over what the other wrote meanwhile. The lock
// is only ever tried: a holder that does not let go (a process stopped
// mid-write, a stalled disk) keeps this writer's changes waiting, never
// written without it.
enum class Lock { Taken, Held, Failed };
Lock tryLock(int folder)
{
    while (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? Lock::Held : Lock::Failed;
    }
    return Lock::Taken;
}

// How often a held folder is tried again.
constexpr auto kHeldRetry = std::chrono::milliseconds(50);

// A symbolic link put in the store's place holds none of its records: it
// is set aside unfollowed and told, as the reader's own files are, and the
// records go to a fresh file. True when one was set aside.
bool setLinkAside(const QString &at, const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(at).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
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
                                             std::vector<RecordCopy> records, FolderClaim folder)
{
    auto writer = std::make_shared<StoreWriter>(std::move(path), std::move(walk), stamp, std::move(records),
                                                std::move(folder));
    writer->self_ = writer;
    return writer;
}

StoreWriter::StoreWriter(QString path, StoreWalk walk, PostilFileStamp stamp, std::vector<RecordCopy> records,
                         FolderClaim folder)
    : path_(std::move(path)), folder_(std::move(folder)), walk_(std::move(walk)), stamp_(stamp),
      records_(std::move(records)), queue_(std::make_unique<SerialQueue>("annotation-store"))
{
}

StoreWriter::~StoreWriter() = default;

void StoreWriter::setStepHook(std::function<void(WriteStep)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stepHook_ = std::move(hook);
}

AtomicStepHook StoreWriter::atomicSteps()
{
    return [this](AtomicStep at) { step(at == AtomicStep::Synced ? WriteStep::Synced : WriteStep::BeforeRename); };
}

void StoreWriter::step(WriteStep at)
{
    std::function<void(WriteStep)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = stepHook_;
    }
    if (hook)
        hook(at);
}

qsizetype StoreWriter::heldChanges()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return held_ ? qsizetype(queued_.size()) : 0;
}

qsizetype StoreWriter::abandonHeldChanges()
{
    qsizetype dropped = 0;
    {
        // Under the lock the worker takes its batch with: either it has
        // taken them (and they are not held) or they are gone for good.
        std::unique_lock<std::mutex> lock(mutex_);
        if (!held_)
            return 0;
        dropped = qsizetype(queued_.size());
        dropQueuedLocked(lock);
    }
    // The worker finds nothing queued at its next try and stops waiting.
    setHeld(false);
    return dropped;
}

void StoreWriter::setHeld(bool held)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held)
            busy_ = false;
        if (held_ == held)
            return;
        held_ = held;
    }
    countInFlight(path_, 0, held ? 1 : -1);
    idle_.notify_all();
}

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
        queue_->async([self] { self->drain(); });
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
    idle_.wait(lock, [this] { return held_ || (!busy_ && (queued_.empty() || failed_)); });
}

void StoreWriter::drain()
{
    const auto heldSince = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            drainQueued_ = false;
            // After a failure nothing more is written until the main thread
            // has put the list back: these changes were made on top of it.
            if (failed_) {
                dropQueuedLocked(lock);
                return;
            }
            if (queued_.empty()) {
                // Held changes abandoned while waiting: no longer held.
                lock.unlock();
                setHeld(false);
                return;
            }
            busy_ = true;
        }
        // Through the folder as it was checked: one put in its place
        // afterwards never receives the file.
        const QString folderPath = folder_.isSet() ? folder_.path : QFileInfo(path_).path();
        const ClaimedFolder folder = folder_.isSet() ? ClaimedFolder(folder_) : ClaimedFolder(folderPath);
        std::optional<StoreOutcome> refused;
        if (!folder.holds() && (folder_.isSet() || isLinkAt(folderPath))) {
            // The document's folder went, or is another file's now, or a
            // link took its name.
            tellFolderGone(folder_.isSet() ? folder_ : FolderClaim{folderPath});
            refused = failedWith(folderGoneReason());
            refused->unwritable = true;
            refused->unwritableReason = refused->failure;
        } else if (folder.holds()) {
            const Lock lock = tryLock(folder.fd());
            if (lock == Lock::Held) {
                setHeld(true);
                if (!heldTold_ && std::chrono::steady_clock::now() - heldSince >=
                                      std::chrono::milliseconds(kStoreHeldTellMs)) {
                    heldTold_ = true;
                    tellOnce(QStringLiteral("批注文件“%1”被另一个程序占用，批注的更改尚未保存，它放开后即写入。")
                                 .arg(path_));
                }
                std::unique_lock<std::mutex> wait(mutex_);
                idle_.wait_for(wait, kHeldRetry);
                continue;
            }
            if (lock == Lock::Failed)
                refused = failedWith(writeFailureReason(errno));
        }
        setHeld(false);
        std::vector<StoreChange> batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            busy_ = true;
            while (!queued_.empty()) {
                batch.push_back(std::move(queued_.front()));
                queued_.pop_front();
            }
        }
        if (batch.empty()) { // dropped meanwhile (resume)
            {
                std::lock_guard<std::mutex> lock(mutex_);
                busy_ = false;
            }
            idle_.notify_all();
            return;
        }
        at_ = folder.pathOf(QFileInfo(path_).fileName());
        StoreOutcome outcome = refused ? std::move(*refused) : write(batch);
        outcome.lastSerial = batch.back().serial;
        if (outcome.written) {
            for (StoreChange &change : batch) {
                for (PendingReport &report : change.reports)
                    outcome.reports.push_back(std::move(report));
            }
        }
        // Let go before the outcome is told: a change waiting on it, in
        // this process too, finds the folder free.
        if (folder.holds())
            ::flock(folder.fd(), LOCK_UN);
        finished(qsizetype(batch.size()), std::move(outcome));
        return;
    }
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
    bool anyTaken = false;
    for (const StoreChange &change : batch)
        anyTaken = anyTaken || !change.removed.empty();
    // A link in the store's place: the records the list shows go to a
    // fresh file whole. Those only another writer's list holds are left
    // out: that writer may have taken them out since this one last looked.
    const bool linkSetAside = setLinkAside(at_, path_);
    if (linkSetAside) {
        std::erase_if(records_, [](const RecordCopy &record) { return record.identity == 0; });
        recordsKnown_ = true;
        stamp_ = PostilFileStamp();
    } else if (anyTaken) {
        // A rewrite starts from the file as it stands.
        if (std::optional<StoreOutcome> failed = reconcile())
            return std::move(*failed);
        step(WriteStep::Read);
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
    switch (openOwnFileNoLink(file, at_)) {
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
    const QString refused = refusal(at_, path_, bytes.size(), bound);
    if (!refused.isEmpty())
        return failedWith(refused);
    struct stat written;
    if (!writeFileAtomically(at_, bytes, 0644, true, &written, atomicSteps()))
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
    switch (openOwnFileNoLink(file, at_)) {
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
    step(WriteStep::Read);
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
    QString refused = refusal(at_, path_, stamp.size + added.size(), after.bound());
    struct stat written;
    if (refused.isEmpty()) {
        const bool done = file.isOpen()
                              ? appendFileAtomically(at_, file.handle(), stamp.size, added, 0644, &written,
                                                     atomicSteps())
                              : writeFileAtomically(at_, added, 0644, true, &written, atomicSteps());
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
    f.changed.wait(lock, [&] { return settled(f, path); });
}

void waitForAllStoreWrites()
{
    InFlight &f = inFlight();
    std::unique_lock<std::mutex> lock(f.mutex);
    f.changed.wait(lock, [&] {
        for (auto it = f.byPath.cbegin(); it != f.byPath.cend(); ++it) {
            if (!settled(f, it.key()))
                return false;
        }
        return true;
    });
}

QString storeHeldReason()
{
    return QStringLiteral("批注文件被另一个程序占用");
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
