#pragma once

#include "AtomicFile.h"
#include "FolderClaim.h"
#include "MuPostilSectionModel.h"
#include "PostilReports.h"
#include "PostilStoreFormat.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

struct stat;

namespace qn {

class SerialQueue;

// Which file is at a store's path: another writer replaces the file by a
// new one, or changes its size or time.
struct PostilFileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const PostilFileStamp &) const = default;
};

namespace postil {

// The stamp of the file a status was taken of.
PostilFileStamp stampOfStatus(const struct stat &st);

// One record of the file, as the writer keeps it: its bytes as they
// stand in the file (through its last line that is not blank), and the
// type word and values they read as (shared, never the record itself,
// which the main thread may go on changing).
struct RecordCopy {
    // The address of the list's record object, by which a change names
    // it; 0 for a record only the file holds (another writer's).
    quintptr identity = 0;
    QString name;
    MuPostilSectionModel::Dictionary values;
    QByteArray block;
    // Header lines in the block, and whether its values read back from it
    // as one record (else a rewrite walks its bytes whole for the bounds).
    qsizetype headers = 1;
    bool exact = true;
};

// The records a read found in bytes (read being readStore of them), with
// their bytes, each named by its record object in read.sections.
std::vector<RecordCopy> recordsOfRead(const QByteArray &bytes, const StoreRead &read);

// A report to the site, sent once the change that made it is in the file.
// The record is a copy of it as it was then: a record moved is deleted,
// changed and added again, and the site is told the id it knew.
struct PendingReport {
    ReportAction action;
    PostilSection record;
    QString documentKey;
};

// A change of the list, as the file takes it: records taken out of the
// list (by identity, wherever they are) and records appended at its end.
// A change that only appends is appended to the file; one that takes a
// record out rewrites it. A record moved is taken out and appended again
// in one change, so the file holds it at its old place or its new one.
struct StoreChange {
    quint64 serial = 0;
    std::vector<quintptr> removed;
    // Blocks formatted.
    std::vector<RecordCopy> added;
    std::vector<PendingReport> reports;
};

// What became of the changes up to lastSerial: all in the file, or none.
struct StoreOutcome {
    quint64 lastSerial = 0;
    bool written = true;
    // Why not, in the user's words.
    QString failure;
    // The file can no longer be read or passes a bound through another
    // writer's records: no change is taken any more.
    bool unwritable = false;
    QString unwritableReason;
    std::vector<PendingReport> reports;
};

// Where a write stands, for a test to hold it there as a stalled disk or
// a stopped process would: the file read, the new file synced, and right
// before its rename.
enum class WriteStep { Read, Synced, BeforeRename };

// The writer of one store file: it takes the changes the main thread
// made to the list and brings the file in line with them on a worker of
// its own, in order, so a save never holds the main thread for the file's
// size, and a store whose folder another process holds delays no other.
// Changes waiting while an earlier write runs go to the file in one write.
// What a write is checked against is what a read of the file would
// refuse: nothing a read refuses is written, or the next opening would
// refuse the whole store. A write that fails fails every change queued
// behind it as well, until the main thread has taken the outcome back
// (resume()), so the file always holds the list as it stood at one change.
// Another writer (a second reader over the same cache folder) may change
// the file between two writes: a write holds the store's folder locked
// from its look at the file to its rename, a rewrite starts from the file
// as it finds it, takes out only the records this writer's changes name
// (found by their bytes, or their values written anew), and keeps every
// other. A folder another writer holds is never written without its lock:
// the changes wait (the list shows them) and the lock is tried again;
// the user is told once when it is held long.
class StoreWriter {
public:
    // walk and stamp: the file as the list was read from it; records: the
    // records it holds (recordsOfRead); folder: the document's folder as
    // the store was read from it (unset: the folder at the path, whatever
    // it is).
    StoreWriter(QString path, StoreWalk walk, PostilFileStamp stamp, std::vector<RecordCopy> records,
                FolderClaim folder = {});
    ~StoreWriter();
    StoreWriter(const StoreWriter &) = delete;
    StoreWriter &operator=(const StoreWriter &) = delete;

    const QString &path() const { return path_; }
    const FolderClaim &folder() const { return folder_; }

    // Called on the worker whenever an outcome waits to be taken.
    void setOutcomeReady(std::function<void()> ready);
    // Queues a change (main thread); its serial is given here.
    quint64 queue(StoreChange change);
    // The outcomes so far, in order (main thread).
    std::vector<StoreOutcome> takeOutcomes();
    // After a failed outcome was taken: the changes still queued are
    // dropped (the list has been put back past them) and writing goes on.
    void resume();
    // Waits until every change queued so far has been written or dropped,
    // or waits for a folder another writer holds. Not on the worker.
    void waitIdle();
    // Changes waiting for the lock another writer holds; 0 when none.
    qsizetype heldChanges();
    // Drops the changes waiting for the lock another writer holds and
    // returns how many there were (0 when none waits): quitting, they are
    // told as not saved, and so are never written afterwards. A write
    // under way is not one of them.
    qsizetype abandonHeldChanges();

    // Called on the worker at each step of every write (tests).
    void setStepHook(std::function<void(WriteStep)> hook);

private:
    StoreOutcome write(std::vector<StoreChange> &batch);
    std::optional<StoreOutcome> reconcile();
    StoreOutcome rewrite();
    StoreOutcome append(const std::vector<RecordCopy> &records);
    void drain();
    void setHeld(bool held);
    void step(WriteStep at);
    AtomicStepHook atomicSteps();
    void finished(qsizetype changes, StoreOutcome outcome);
    void dropQueuedLocked(std::unique_lock<std::mutex> &lock);

    const QString path_;
    const FolderClaim folder_;
    // The worker's own: the path the write under way goes through (the
    // folder's descriptor), the walk of the file as last read or written
    // and which file that was (an append walks only what it adds, and
    // what another writer appended since), and the records the file holds,
    // in order, with their blocks once formatted.
    QString at_;
    StoreWalk walk_;
    PostilFileStamp stamp_;
    std::vector<RecordCopy> records_;
    // Whether records_ is all the file held at stamp_ (not so once another
    // writer's bytes were appended to without being read as records).
    bool recordsKnown_ = true;
    bool heldTold_ = false;

    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<StoreChange> queued_;
    quint64 nextSerial_ = 1;
    bool drainQueued_ = false;
    bool busy_ = false;
    bool held_ = false;
    bool failed_ = false;
    std::vector<StoreOutcome> outcomes_;
    std::function<void()> ready_;
    std::function<void(WriteStep)> stepHook_;
    std::unique_ptr<SerialQueue> queue_;
    std::weak_ptr<StoreWriter> self_;
    friend std::shared_ptr<StoreWriter> makeStoreWriter(QString, StoreWalk, PostilFileStamp, std::vector<RecordCopy>,
                                                        FolderClaim);
};

std::shared_ptr<StoreWriter> makeStoreWriter(QString path, StoreWalk walk, PostilFileStamp stamp,
                                             std::vector<RecordCopy> records, FolderClaim folder = {});

// Waits until the writes queued for the store at path (by any writer,
// including one whose document has closed) have landed, so a read sees
// them, or wait for a folder another process holds (never waited for).
// Not on the worker.
void waitForStoreWrites(const QString &path);
// Waits for every store's queued writes the same way (quitting).
void waitForAllStoreWrites();
// How long a folder is held before the user is told.
inline constexpr int kStoreHeldTellMs = 5000;
QString storeHeldReason();

// The store's messages, shared by its reader and its writer.
void printStoreDiagnostic(const QByteArray &text);
void reportStoreUnreadable(const QString &path);
void reportStoreOversized(const QString &path);
QString storeUnreadableReason();
QString storeOverBoundReason(bool recordBound = false);
QString storeBoundsText();
QString recordBoundsText();
QString storeBoundFailure(StoreBound bound);

} // namespace postil
} // namespace qn
