#include "PostilStoreWriter.h"

#include "AtomicFile.h"
#include "OwnFiles.h"
#include "SaveFailures.h"
#include "SerialQueue.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>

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
    // Whatever is still queued when the process ends reaches the file.
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { waitForAllStoreWrites(); });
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

std::vector<RecordCopy> storedRecords(const QList<PostilSection> &sections)
{
    std::vector<RecordCopy> records;
    records.reserve(size_t(sections.size()));
    for (const PostilSection &s : sections) {
        if (passesWriteTest(*s))
            records.push_back({quintptr(s.get()), s->sectionName, s->dictionary, {}});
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
    // The batch's changes are made to the records the file holds, and
    // taken back, last first, if the file does not take them.
    struct Step {
        bool taken; // else appended
        size_t at;
        RecordCopy record;
    };
    std::vector<Step> steps;
    std::vector<RecordCopy> added;
    bool anyTaken = false;
    for (StoreChange &change : batch) {
        for (const quintptr identity : change.removed) {
            for (size_t i = 0; i < records_.size();) {
                if (records_[i].identity == identity) {
                    steps.push_back({true, i, std::move(records_[i])});
                    records_.erase(records_.begin() + qsizetype(i));
                    anyTaken = true;
                } else {
                    ++i;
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
    StoreOutcome outcome = anyTaken ? rewrite(batch.back()) : append(added);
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

// Rewrites the file from the records it holds. The list's tally tells the
// bound the bytes pass, so the records are not walked again; a list
// holding a record that does not read back as it is listed has its bytes
// walked whole instead. Only records never formatted are formatted.
StoreOutcome StoreWriter::rewrite(const StoreChange &last)
{
    QByteArray bytes;
    bytes.reserve(stamp_.size + 4096);
    for (RecordCopy &record : records_) {
        if (record.block.isEmpty())
            record.block = formatBlock(modelOf(record));
        bytes += record.block;
        bytes += '\n';
    }
    StoreBound bound = StoreBound::None;
    std::optional<StoreWalk> walked;
    if (!last.listExact) {
        walked.emplace();
        walked->feed(bytes);
        bound = walked->bound();
    } else if (last.listRecords > kMaxStoreRecords) {
        bound = StoreBound::Records;
    } else if (!last.listFigures.within()) {
        bound = last.listFigures.pastPageBound() ? StoreBound::PageFigures : StoreBound::StoreFigures;
    }
    const QString refused = refusal(path_, bytes.size(), bound);
    if (!refused.isEmpty())
        return failedWith(refused);
    struct stat written;
    if (!writeFileAtomically(path_, bytes, 0644, true, &written))
        return failedWith(writeFailureReason(errno));
    if (walked) {
        walk_ = std::move(*walked);
    } else if (!records_.empty()) {
        // The walk of the bytes written, made from the list's tally and the
        // last record's block alone.
        FigureTally before = last.listFigures;
        before.remove(modelOf(records_.back()));
        walk_ = StoreWalk::afterRecords(last.listRecords - 1, before);
        walk_.feed(records_.back().block + '\n');
    } else {
        walk_ = StoreWalk();
    }
    stamp_ = stampOfStatus(written);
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
