#pragma once

#include "HttpTool.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace qn {

class OperationQueue;

// Fetches the pieces of an online document (a head's "h.ebt" and the page
// files) into the document folder's head folders, one request at a time
// through its queue, and checks each against its expected length from
// "length.plist".
//
// Every request gets exactly one answer, on the main thread: success with
// the page it named, or failure. A piece already complete on disk is
// answered inside the call, without a request. Requests for a piece that
// is being fetched join that fetch and are answered, in the order they
// were made, when it ends. A fetch that brings a piece of the wrong length
// is a failure, and the next request fetches the piece again; a fetch that
// failed on the network is not repeated by this instance, and later
// requests for it are answered with that failure at once.
//
// Answers still reach the callers when the instance is gone before its
// fetches end; only the statuses are then no longer kept.
class SessionManagerTool {
public:
    using SuccessBlock = std::function<void(int page)>;
    using FailureBlock = std::function<void(const HttpError &error)>;
    // Bytes received so far, the expected length as text, the page, and a
    // flag (see the two requests).
    using ProgressBlock = std::function<void(qint64 received, const QString &expected, int page, bool flag)>;
    using FilePathBlock = std::function<void(const QString &path)>;
    // Called with YES and the page when a fetch starts.
    using ExiteBlock = std::function<void(bool started, int page)>;

    // Piece statuses, kept in memory only.
    enum Status { NotFetched = 0, Fetching = 1, Fetched = 2 };

    // The error of a piece the lists do not cover.
    static constexpr qint64 kOutOfRangeCode = 121;
    static QString outOfRangeDomain() { return QStringLiteral("URLError"); }
    // That error: "页文件超出范围".
    static HttpError outOfRangeError();

    SessionManagerTool();
    ~SessionManagerTool();
    SessionManagerTool(const SessionManagerTool &) = delete;
    SessionManagerTool &operator=(const SessionManagerTool &) = delete;

    // A process-wide instance; open documents make their own instead.
    static SessionManagerTool &sharedSessionManagerTool();

    static bool fileExitPath(const QString &folder, const QString &name);
    // Size in bytes; 0 when there is no file.
    static qint64 fileSizeAtPath(const QString &path);

    // The dictionary of "length.plist": "headFileLengthArray" and
    // "pageFileLengthArray", lists of decimal texts.
    void setFileLengthDict(const QVariantMap &dict);
    QVariantMap fileLengthDict() const;
    // One status per head / per page, as loaded from "headStatus.plist" and
    // "pageStatus.plist".
    void setHeadStatusArray(const QVariantList &statuses);
    QVariantList headStatusArray() const;
    void setFileStatusArray(const QVariantList &statuses);
    QVariantList fileStatusArray() const;
    // The queue the fetches run on; a private one until set. The queue must
    // outlive the fetches added to it.
    void setQueue(OperationQueue *queue);
    OperationQueue *queue() const;
    // The page lengths used by the last page request.
    QVariantList messageArray() const;

    // Head request: "h.ebt" of head `tage` (0-based) into the head folder
    // filePath, for page `page` (0-based, or -1 when no page waits). The
    // progress flag tells whether "%d.ybs" of page + 1 exists in the folder.
    void downloadWith(const QString &url, const QString &fileName, const QString &filePath, int page, int tage,
                      SuccessBlock success, FailureBlock failure, ProgressBlock progress, ExiteBlock exite);
    // Page request: page file fileName of page `page` (0-based) into the
    // head folder filePath. filePathBlock gets the written file's path
    // before success after a fresh fetch. The progress flag is always YES.
    void downloadWith(const QString &url, const QString &fileName, const QString &filePath, int page,
                      SuccessBlock success, FailureBlock failure, ProgressBlock progress,
                      FilePathBlock filePathBlock, ExiteBlock exite);

private:
    struct Core;
    struct Fetch;
    std::shared_ptr<Core> core_;
};

} // namespace qn
