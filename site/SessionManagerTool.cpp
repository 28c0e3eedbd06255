#include "SessionManagerTool.h"

#include "FiledMessage.h"
#include "OperationQueue.h"
#include "Plist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <utility>

namespace qn {
namespace {

const QString kHeadLengths = QStringLiteral("headFileLengthArray");
// A piece body may run this far past its expected length before the fetch
// is cut off; anything longer than expected fails the length check anyway.
constexpr qint64 kLengthMargin = 4096;
const QString kPageLengths = QStringLiteral("pageFileLengthArray");

// The expected length at i of a list of decimal texts; -1 when the list
// does not reach i or the entry is not a length.
qint64 lengthAt(const QVariantList &list, qsizetype i)
{
    if (i < 0 || i >= list.size())
        return -1;
    bool ok = false;
    const qint64 n = list.at(i).toString().trimmed().toLongLong(&ok);
    return ok && n >= 0 ? n : -1;
}

QString textAt(const QVariantList &list, qsizetype i)
{
    return i >= 0 && i < list.size() ? list.at(i).toString() : QString();
}

bool isComplete(const QString &path, qint64 expected)
{
    const QFileInfo info(path);
    return expected >= 0 && info.exists() && info.isFile() && info.size() == expected;
}


HttpError wrongLength(qint64 got, qint64 expected)
{
    HttpError error;
    error.domain = QStringLiteral("SessionManagerTool");
    error.code = 1;
    error.message = QStringLiteral("The piece has %1 bytes instead of %2").arg(got).arg(expected);
    return error;
}

// One request waiting for a fetch.
struct Waiter {
    int page = -1;
    SessionManagerTool::SuccessBlock success;
    SessionManagerTool::FailureBlock failure;
    SessionManagerTool::ProgressBlock progress;
    SessionManagerTool::FilePathBlock filePath;   // pages only
};

} // namespace

// One fetch in flight and everyone waiting for it. Held by the queued
// operation, so the waiters are answered even when the instance is gone.
struct SessionManagerTool::Fetch {
    bool isHead = false;
    int index = 0;          // head index or page
    QString url;            // the requested address
    QString path;
    qint64 expected = -1;
    QString expectedText;
    QString headFolder;
    QList<Waiter> waiters;
};

struct SessionManagerTool::Core : std::enable_shared_from_this<Core> {
    QVariantMap fileLengthDict;
    QVariantList headStatus;
    QVariantList pageStatus;
    QVariantList messageArray;
    // The private queue is shared with the operations added to it, so they
    // still run when the instance goes first.
    std::shared_ptr<OperationQueue> privateQueue = std::make_shared<OperationQueue>();
    OperationQueue *queue = nullptr;

    // Head fetches in flight by the address they were requested with (a
    // redirect does not move them), and by head index; page fetches in
    // flight by page.
    QHash<QString, std::shared_ptr<Fetch>> blockDic;
    QHash<int, std::shared_ptr<Fetch>> headFetches;
    QHash<int, std::shared_ptr<Fetch>> pageFetches;
    // Fetches that failed on the network; not repeated by this instance.
    QHash<int, HttpError> headErrors;
    QHash<int, HttpError> pageErrors;

    static void setStatus(QVariantList &list, int i, int status)
    {
        if (i >= 0 && i < list.size())
            list[i] = qint64(status);
    }

    void enqueue(const std::shared_ptr<Fetch> &fetch);
    static void finish(const std::shared_ptr<Fetch> &fetch, const std::weak_ptr<Core> &weak,
                       const std::optional<HttpError> &error);
};

void SessionManagerTool::Core::enqueue(const std::shared_ptr<Fetch> &fetch)
{
    std::weak_ptr<Core> weak = weak_from_this();
    std::shared_ptr<OperationQueue> keep = queue ? nullptr : privateQueue;
    OperationQueue *q = queue ? queue : privateQueue.get();
    q->addOperation([fetch, weak, keep](OperationQueue::Done done) {
        // Another downloader of the same folder (the one a reopened document
        // replaced) may have fetched the piece while this waited; its bytes
        // are the piece. Anything else there is cleared now, not when the
        // request was made: the body is appended as it comes.
        if (isComplete(fetch->path, fetch->expected)) {
            finish(fetch, weak, std::nullopt);
            done();
            return;
        }
        QFile::remove(fetch->path);
        auto progress = [fetch](qint64 received, qint64) {
            const QList<Waiter> waiters = fetch->waiters;
            for (const Waiter &w : waiters) {
                if (!w.progress)
                    continue;
                // A head reports whether the page's "%d.ybs" stands beside it.
                const bool flag = fetch->isHead
                                      ? QFileInfo::exists(fetch->headFolder + QLatin1Char('/') +
                                                          QString::number(w.page + 1) + QStringLiteral(".ybs"))
                                      : true;
                w.progress(received, fetch->expectedText, w.page, flag);
            }
        };
        HttpTool::downloadToFile(
            fetch->url, fetch->path, progress,
            [fetch, weak, done](qint64) {
                finish(fetch, weak, std::nullopt);
                done();
            },
            [fetch, weak, done](const HttpError &error) {
                finish(fetch, weak, error);
                done();
            },
            fetch->expected + kLengthMargin);
        (void)keep;
    });
}

void SessionManagerTool::Core::finish(const std::shared_ptr<Fetch> &fetch, const std::weak_ptr<Core> &weak,
                                      const std::optional<HttpError> &networkError)
{
    // The body is checked here, not at the next request: a piece of the
    // wrong length is never reported as fetched.
    std::optional<HttpError> error = networkError;
    if (!error && !isComplete(fetch->path, fetch->expected))
        error = wrongLength(fileSizeAtPath(fetch->path), fetch->expected);
    // What came of a body cut off for its length is no piece, even when it
    // happens to have the expected size.
    if (error && error->domain == QLatin1String("HttpTool") && error->code == HttpError::kTooLarge)
        QFile::remove(fetch->path);

    if (std::shared_ptr<Core> core = weak.lock()) {
        auto &fetches = fetch->isHead ? core->headFetches : core->pageFetches;
        if (fetches.value(fetch->index) == fetch)
            fetches.remove(fetch->index);
        if (fetch->isHead && core->blockDic.value(fetch->url) == fetch)
            core->blockDic.remove(fetch->url);
        QVariantList &statuses = fetch->isHead ? core->headStatus : core->pageStatus;
        if (!error) {
            setStatus(statuses, fetch->index, Fetched);
        } else if (!networkError) {
            // Wrong length: the next request deletes the file and fetches again.
            setStatus(statuses, fetch->index, NotFetched);
        } else {
            (fetch->isHead ? core->headErrors : core->pageErrors).insert(fetch->index, *error);
        }
    }

    // Answers go out in the order the requests came. New requests made from
    // inside a callback start a fetch of their own.
    const QList<Waiter> waiters = std::exchange(fetch->waiters, {});
    for (const Waiter &w : waiters) {
        if (error) {
            if (w.failure)
                w.failure(*error);
            continue;
        }
        if (w.filePath)
            w.filePath(fetch->path);
        if (w.success)
            w.success(w.page);
    }
}

// ------------------------------------------------------------------ tool

HttpError SessionManagerTool::outOfRangeError()
{
    HttpError error;
    error.domain = outOfRangeDomain();
    error.code = kOutOfRangeCode;
    error.message = QStringLiteral("页文件超出范围");
    return error;
}

SessionManagerTool::SessionManagerTool() : core_(std::make_shared<Core>()) {}

SessionManagerTool::~SessionManagerTool() = default;

SessionManagerTool &SessionManagerTool::sharedSessionManagerTool()
{
    static SessionManagerTool *shared = new SessionManagerTool;
    return *shared;
}

bool SessionManagerTool::fileExitPath(const QString &folder, const QString &name)
{
    return QFileInfo::exists(folder + QLatin1Char('/') + name);
}

qint64 SessionManagerTool::fileSizeAtPath(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

void SessionManagerTool::setFileLengthDict(const QVariantMap &dict) { core_->fileLengthDict = dict; }
QVariantMap SessionManagerTool::fileLengthDict() const { return core_->fileLengthDict; }
void SessionManagerTool::setHeadStatusArray(const QVariantList &statuses) { core_->headStatus = statuses; }
QVariantList SessionManagerTool::headStatusArray() const { return core_->headStatus; }
void SessionManagerTool::setFileStatusArray(const QVariantList &statuses) { core_->pageStatus = statuses; }
QVariantList SessionManagerTool::fileStatusArray() const { return core_->pageStatus; }
void SessionManagerTool::setQueue(OperationQueue *queue) { core_->queue = queue; }
QVariantList SessionManagerTool::messageArray() const { return core_->messageArray; }

OperationQueue *SessionManagerTool::queue() const
{
    return core_->queue ? core_->queue : core_->privateQueue.get();
}

void SessionManagerTool::downloadWith(const QString &url, const QString &fileName, const QString &filePath,
                                      int page, int tage, SuccessBlock success, FailureBlock failure,
                                      ProgressBlock progress, ExiteBlock exite)
{
    Core &core = *core_;
    const QVariantList lengths = core.fileLengthDict.value(kHeadLengths).toList();
    const qint64 expected = lengthAt(lengths, tage);
    const QString path = filePath + QLatin1Char('/') + fileName;
    Waiter waiter{page, std::move(success), std::move(failure), std::move(progress), {}};

    if (isComplete(path, expected)) {
        if (waiter.success)
            waiter.success(page);
        return;
    }
    if (expected < 0 || tage < 0 || tage >= core.headStatus.size()) {
        if (waiter.failure)
            waiter.failure(SessionManagerTool::outOfRangeError());
        return;
    }
    // Join the fetch of this address, or of this head under another address.
    std::shared_ptr<Fetch> running = core.blockDic.value(url);
    if (!running)
        running = core.headFetches.value(tage);
    if (running) {
        running->waiters.append(std::move(waiter));
        return;
    }
    const int status = core.headStatus.at(tage).toInt();
    if (status == Fetching && core.headErrors.contains(tage)) {
        if (waiter.failure)
            waiter.failure(core.headErrors.value(tage));
        return;
    }

    // Not fetched yet, or its file went away or is wrong: fetch it afresh
    // (the queued operation clears what is there when its turn comes).
    auto fetch = std::make_shared<Fetch>();
    fetch->isHead = true;
    fetch->index = tage;
    fetch->url = url;
    fetch->path = path;
    fetch->expected = expected;
    fetch->expectedText = textAt(lengths, tage);
    fetch->headFolder = filePath;
    fetch->waiters.append(std::move(waiter));
    core.blockDic.insert(url, fetch);
    core.headFetches.insert(tage, fetch);
    core.headErrors.remove(tage);
    Core::setStatus(core.headStatus, tage, Fetching);
    if (exite)
        exite(true, page);
    core.enqueue(fetch);
}

void SessionManagerTool::downloadWith(const QString &url, const QString &fileName, const QString &filePath,
                                      int page, SuccessBlock success, FailureBlock failure,
                                      ProgressBlock progress, FilePathBlock filePathBlock, ExiteBlock exite)
{
    Core &core = *core_;
    // The document folder's own "length.plist" has the last word on lengths.
    const QVariant onDisk = plistReadFile(QFileInfo(filePath).dir().filePath(QStringLiteral("length.plist")),
                                          documentPlistBound(QStringLiteral("length.plist")));
    if (onDisk.typeId() == QMetaType::QVariantMap && onDisk.toMap().contains(kPageLengths))
        core.messageArray = onDisk.toMap().value(kPageLengths).toList();
    else
        core.messageArray = core.fileLengthDict.value(kPageLengths).toList();
    const qint64 expected = lengthAt(core.messageArray, page);
    const QString path = filePath + QLatin1Char('/') + fileName;
    Waiter waiter{page, std::move(success), std::move(failure), std::move(progress), std::move(filePathBlock)};

    if (isComplete(path, expected)) {
        if (waiter.success)
            waiter.success(page);
        return;
    }
    if (std::shared_ptr<Fetch> running = core.pageFetches.value(page)) {
        running->waiters.append(std::move(waiter));
        return;
    }
    const bool inList = page >= 0 && page < core.pageStatus.size() && expected >= 0;
    const int status = inList ? core.pageStatus.at(page).toInt() : NotFetched;
    const bool exists = QFileInfo::exists(path);
    // Beyond the lists, or fetched by this instance and since gone.
    if (!inList || (status == Fetched && !exists)) {
        if (waiter.failure)
            waiter.failure(SessionManagerTool::outOfRangeError());
        return;
    }
    if (status == Fetching && core.pageErrors.contains(page)) {
        if (waiter.failure)
            waiter.failure(core.pageErrors.value(page));
        return;
    }

    auto fetch = std::make_shared<Fetch>();
    fetch->isHead = false;
    fetch->index = page;
    fetch->url = url;
    fetch->path = path;
    fetch->expected = expected;
    fetch->expectedText = textAt(core.messageArray, page);
    fetch->headFolder = filePath;
    fetch->waiters.append(std::move(waiter));
    core.pageFetches.insert(page, fetch);
    core.pageErrors.remove(page);
    Core::setStatus(core.pageStatus, page, Fetching);
    if (exite)
        exite(true, page);
    core.enqueue(fetch);
}

} // namespace qn
