#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <sys/types.h>

class QCryptographicHash;

namespace qn {

class HSDataTask;
class HSTransfer;

// A download's file as its transfer writes it: a descriptor on a regular
// file of a single link, opened without following links, and a running
// SHA-256 of every byte it holds, taken as the bytes are written. What a
// row records of a partial (its size and this digest) is then proven byte
// for byte by hashing the file's prefix again, not by a sample of it.
// Every call may come from any thread.
class HSOwnedFile {
public:
    // What lies at a path, for a partial recorded as size bytes of digest.
    enum class Verdict { Own, Gone, Other };
    struct Snapshot {
        bool exists = false;  // the transfer made or took over a file
        qint64 size = 0;      // bytes written and hashed
        QString digest;       // digestText of those bytes
    };

    HSOwnedFile();
    ~HSOwnedFile();
    HSOwnedFile(const HSOwnedFile &) = delete;
    HSOwnedFile &operator=(const HSOwnedFile &) = delete;

    // The partial at path, opened without following links, when it is a
    // regular file of one link whose first size bytes hash to digest (an
    // empty record: the file is empty). Nothing is written: what follows
    // the record stays until a transfer writes the file (cutToHeld), so a
    // claim nobody takes over changes nothing. Gone when nothing lies at
    // path; Other for anything else, left untouched. Reads the whole
    // prefix: never on the main thread.
    static std::shared_ptr<HSOwnedFile> claim(const QString &path, qint64 size, const QString &digest,
                                              Verdict *verdict);
    // How a digest is recorded: "sha256:" and the lower-case hex.
    static QString digestText(const QByteArray &raw);
    // Whether a recorded digest is of that form.
    static bool isDigestText(const QString &text);

    Snapshot snapshot() const;
    bool isOpen() const;
    qint64 size() const;
    // Makes a new file at path, never over anything that lies there.
    bool create(const QString &path);
    // Takes the file at path as it is (a caller that does not record a
    // digest): no link followed, only a regular file of one link.
    bool openExisting(const QString &path);
    // Drops every byte: the transfer writes the whole file again.
    bool rewrite();
    // Writes all of bytes at the end, then hashes them.
    bool append(const QByteArray &bytes);
    // Drops anything past the bytes written and hashed.
    bool cutToHeld();
    void close();
    // The errno of the last call that failed to make, open or write the
    // file; 0 when none did.
    int lastError() const;

    // Tests stand in for the system's open and write (a full disk, a
    // folder that refuses files, a disk that stalls); empty functions
    // restore the system's own.
    using OpenCall = std::function<int(const char *path, int flags, mode_t mode)>;
    using WriteCall = std::function<ssize_t(int fd, const void *data, size_t size)>;
    static void setCallsForTesting(OpenCall open, WriteCall write);

private:
    bool adopt(int fd);
    void setError(int error);

    // Held by the calls that touch the descriptor (writes, cuts, closes),
    // one at a time, and never by the readers of the state below.
    std::mutex ioMutex_;
    // Guards the state a snapshot reads; held only for moments, never
    // across a system call on the file.
    mutable std::mutex mutex_;
    int fd_ = -1;                 // changed under both locks
    std::atomic<bool> open_{false};
    std::atomic<int> error_{0};
    bool exists_ = false;
    qint64 size_ = 0;             // changed under both locks
    // The hash has seen every byte the file holds (not so for a file
    // taken as it was, which has no digest).
    bool whole_ = true;
    std::unique_ptr<QCryptographicHash> hash_;
};

// How a transfer ended, beyond its state: why it failed and whether the
// server continues a file.
struct HSTransferOutcome {
    int fileError = 0;        // errno of making or writing the file
    int networkError = 0;     // QNetworkReply::NetworkError of the reply
    int httpStatus = 0;       // a status that refused the transfer
    // A body of unknown length that the server never proved whole.
    bool unproven = false;
    // The server answered a range with its bytes (206), or said it takes
    // ranges: a later download continues what the file holds.
    bool takesRanges = false;
};

// Download states reported through the state callback.
enum HSDownloadState { HSDownloadStateRunning = 0, HSDownloadStatePaused = 1,
                       HSDownloadStateCompleted = 2, HSDownloadStateFailed = 3 };

// One download.
struct HSSessionModel {
    using ProgressBlock = std::function<void(const QString &speed, qint64 totalLength, double progress)>;
    using StateBlock = std::function<void(int state)>;

    QString urlPath;
    QString filePath;
    QString fileCachePath;          // the same as filePath
    // The file being written; given by a caller that records its digest,
    // else opened at filePath by the transfer. Written on the download's
    // own thread only.
    std::shared_ptr<HSOwnedFile> file;
    qint64 totalLength = 0;         // the file's full length; -1 while unknown
    QDateTime senddata;             // when the caller started the download
    QString speed;
    QString taskId;
    ProgressBlock progressBlock;
    StateBlock stateBlock;
    qint64 writeBytes = 0;

    HSSessionModel();
    ~HSSessionModel();
};

// The data task of one download: a transfer on a thread of its own, which
// can be suspended (the transfer stops) and resumed (it continues from
// the file's current size).
class HSDataTask {
public:
    enum State { Running, Suspended, Canceling, Completed };

    ~HSDataTask();
    HSDataTask(const HSDataTask &) = delete;
    HSDataTask &operator=(const HSDataTask &) = delete;

    // Unique among the downloads of the process.
    qint64 taskIdentifier() const { return number_; }
    State state() const;

    void resume();
    void suspend();
    void cancel();

private:
    friend class HSDownloadManager;
    friend class HSTransfer;
    HSDataTask(qint64 number, const QString &taskId);

    const qint64 number_;
    const QString taskId_;
    mutable std::mutex mutex_;
    State state_ = Suspended;
    class QThread *thread_ = nullptr;
    HSTransfer *transfer_ = nullptr;
};

// Downloads whole files to a path the caller chooses, resuming a partial
// file with a Range request, and remembers each download's full length in
// "totalLength.plist" (Documents folder, task id -> length) so a finished
// file is recognised later.
//
// Starting, toggling and deleting run on the main thread. Each download's
// response, data and completion run on a background thread of its own, and
// its progress and later state reports are made there; receivers move to
// the main thread before touching views or the store. The two tables and
// "totalLength.plist" are only touched under the manager's lock.
//
// A reply continues the file only as a 206 whose Content-Range starts at
// the file's size; a 200 is the whole file and rewrites it from byte 0; a
// 416 means done when the file already has its full length; any other
// reply fails the download (state 3) and leaves the file as it was. A
// body never runs past the full length the reply announced. A body of
// unknown length (chunked, or ended by closing the connection) is done
// only once the server confirms it whole: asked for what follows it, it
// answers 416 with a full length equal to the file's, or, ignoring ranges,
// the same file again: the same non-empty validator with that
// Content-Length, or (no validator or no length to go by) the very bytes
// the file holds, as many and with the same digest. The network layer
// ends such a body cut by a closed connection as if whole at times, and a
// close-ended one always. Anything else fails the download and leaves the
// file to be continued; how it failed is kept for takeOutcome.
//
// The validator of what lies in a partial file (the reply's strong ETag,
// else its Last-Modified) is kept with its path, and a resume sends it as
// If-Range: a file changed on the server comes back whole (200) instead
// of its new tail being joined to the old head.
class HSDownloadManager {
public:
    static HSDownloadManager &sharedInstance();

    HSDownloadManager(const HSDownloadManager &) = delete;
    HSDownloadManager &operator=(const HSDownloadManager &) = delete;

    // With a file, the transfer writes only into it: a new one is made at
    // filePath at the first reply (never over what lies there), one given
    // open continues from the bytes it holds; the file records a digest of
    // every byte, and the first progress report comes once the file is
    // made. Without one, the file at filePath is continued from its size.
    void downloadWithUrlString(const QString &url, const QString &taskId, const QString &fileName,
                               const QString &filePath, HSSessionModel::ProgressBlock progress,
                               HSSessionModel::StateBlock state, std::shared_ptr<HSOwnedFile> file = {});

    void start(const QString &taskId);
    void pause(const QString &taskId);
    // Pauses a running download, resumes any other.
    void handle(const QString &taskId);

    std::shared_ptr<HSDataTask> getTask(const QString &taskId);
    std::shared_ptr<HSSessionModel> getSessionModel(qint64 taskNumber);

    // The stored full length of the model's task id is positive and the
    // destination, a regular file (a link is not followed), has exactly
    // that size.
    bool isCompletion(const HSSessionModel &model);
    // The stored full length; 0 when there is none.
    qint64 fileTotalLength(const QString &taskId);
    void createCacheDirectory();
    static QString formatByteCount(qint64 bytes);
    // Removes the model's file and forgets its task and stored length.
    void deleteFile(const HSSessionModel &model);
    // Cancels every download, forgets them all and removes "totalLength.plist".
    void deleteAllFile();
    // Stops every download where it is, as quitting does: nothing is
    // reported, the tasks are forgotten, and the files with their stored
    // lengths and validators stay for a later download to continue.
    void stopAll();
    // Forgets the task's stored length and validator: its next transfer
    // writes a new file, which the old ones do not describe.
    void forgetTransfer(const QString &taskId);

    static QString totalLengthPath();
    // Task id -> {"path", "validator"} of partial files.
    static QString validatorsPath();
    // The validator stored for the task's file at path; empty when none.
    QString storedValidator(const QString &taskId, const QString &path);
    // How the task's last transfer ended, once: it is forgotten as it is
    // taken. Ready when its final state is reported.
    HSTransferOutcome takeOutcome(const QString &taskId);

private:
    friend class HSTransfer;
    HSDownloadManager();

    // Under the lock.
    QVariantMap readTotals() const;
    void writeTotals(const QVariantMap &totals);
    // Stores the validator, or forgets the task's when it is empty.
    void storeValidator(const QString &taskId, const QString &path, const QString &validator);

    std::mutex mutex_;
    QHash<QString, std::shared_ptr<HSDataTask>> tasks_;
    QHash<QString, std::shared_ptr<HSSessionModel>> sessionModels_;
    QHash<QString, HSTransferOutcome> outcomes_;
};

} // namespace qn
