#pragma once

#include "DiskTransferModels.h"
#include "HSDownloadManager.h"
#include "SelvoDiskClient.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qn {

class HSOwnedFile;
class SQLTool;
class SerialQueue;

// Opening a document that is being downloaded.
inline constexpr const char *kDownloadingNotice = "正在下载中，请稍后打开。";
// Downloading a document that is being downloaded.
inline constexpr const char *kAlreadyDownloadingNotice = "正在下载中，请勿重复下载。";
inline constexpr const char *kUnsupportedFormatNotice = "此格式的文档暂不支持打开。";

// The cloud drive's downloads and its document actions: the folder
// choice, the address from "/doc.php" act "download", the task rows (in
// memory and in the local store), the resumable transfer and the download
// list the page shows; opening a drive document from disk, online or
// after a download; opening and revealing a transfer row's file.
//
// It answers through the drive's sink and a few callbacks the host sets,
// so it runs without a web view. Everything here runs on the main thread;
// the downloader's reports arrive on its own threads and are moved to the
// main thread before they touch a row, the store or the page.
//
// A name from the page or the site becomes one path component inside the
// download folder before anything is written. A download of a document
// whose earlier row in that folder did not finish takes that row over
// (one row per document and folder). It continues the partial file the
// row's transfer left, at its path whatever its name, only while the file
// is provably that partial: a regular file of one link, opened without
// following links, whose bytes up to the row's record hash to the digest
// the transfer kept of every byte it wrote (checked off the main thread).
// A row whose file is gone starts over at its path. Any other file is left
// untouched and the download takes the name "name (n).ext".
//
// A row left transferring by a quit or a kill shows as stopped, with the
// share its file holds, from the next launch on.
class SelvoDiskDownloads : public QObject {
    Q_OBJECT
public:
    // The rows are read from the store at once.
    SelvoDiskDownloads(SelvoDiskAnswerSink &sink, SQLTool &store, QObject *parent = nullptr);
    ~SelvoDiskDownloads() override;

    // Every task: the stored rows in table order, then the new ones.
    QList<DiskDownloadModel> downloadModels;

    // Shows the download folder sheet; runs confirmed once the user
    // confirmed it (the sheet has saved the folder), nothing on cancel.
    std::function<void(std::function<void()> confirmed)> folderSheetBlock;
    // The folder the drive page shows (a new row's parentId).
    std::function<QString()> currentParentIDBlock;
    // The warning sheet "提示" with this text and "知道了".
    std::function<void(const QString &text)> noticeBlock;
    // Set by the window: open a local document; open a site document by code.
    std::function<void(const QString &path)> openLocalFile;
    std::function<void(const QString &code)> openOnlineFile;
    // Shows a file in the file manager.
    std::function<void(const QString &path)> revealBlock;
    // The upload rows, scanned before the download rows.
    std::function<QList<DiskTransferRecord>()> uploadRowsBlock;

    // "boxDownload": the folder, the address, then the transfer. A document
    // already being fetched starts nothing and says it is being downloaded.
    void boxSigDownloadWithPcode(const QString &pcode, const QString &fileName);
    // "/doc.php" act "download": done(address) for "result" 1, otherwise
    // the reply's "message" (else "msg") in an alert.
    void getdownloadpathWithPcode(const QString &pcode, std::function<void(const QString &url)> doneBlock);
    // The row made, stored, appended and told, then the transfer started.
    // An address that is not http(s) or a name that is no file name makes
    // no row (alert).
    void downloadWithUrl(const QString &url, const QString &localPath, const QString &pcode, const QString &name);

    // The download list text.
    QString downloadModelsToJSONStringWithKey(const std::optional<QString> &key = std::nullopt) const;
    // "boxDownLoadList": cb(list, "0", key, page, "0").
    void boxDownLoadListWithKey(const QString &key, const QString &sortType, const QString &pageString,
                                const QString &methodString);
    // "deleteMultiDownloadList": ids joined by ","; cb("1", id) per row removed.
    void deleteMultiDownloadListWithTaskIdString(const QString &taskIds, const QString &methodString);
    // Removals by id pairs. Download rows carry no mId, so these find no row.
    void boxSigDownloadDeleteWithMIdMd5Id(const QString &mId, const QString &md5Id);
    void boxSigDownloadDeleteWithMIds(const QString &pairs);

    // "openFileByPcode": a local file of an upload or download row of the
    // code, else by the name's format: online, download first, or the
    // unsupported notice. A document known to be read online (a recent
    // read, whose name carries no format) opens online without the test.
    void openFileByPcode(const QString &pcode, const QString &fileName, bool online = false);
    // "openLocalFile": the row's file when it opens, else as openFileByPcode.
    void openLoaclFileWithTaskId(const QString &taskId);
    // "openLoaclFileDir": the row's file in the file manager.
    void openLoaclFileDirWithTaskId(const QString &taskId);

    // The name as one file name, or nothing when none is left ("", ".",
    // "..", NUL): the part after the last "/".
    static std::optional<QString> safeFileName(const QString &name);
    // The address with the fourteen characters the site's addresses may
    // carry unencoded percent-encoded; everything else unchanged.
    static QString encodedDownloadUrl(const QString &url);
    // The row's target: folder, name and the lower-case extension.
    static QString targetPath(const QString &folder, const QString &fileName, const QString &docType);

    // A document whose address is being asked for or whose transfer is
    // under way in this session.
    bool isDownloading(const QString &pcode) const;

    // The downloader's reports of a task, on the main thread. The first
    // progress report stores "4" with the total (unknown: "0"); every even
    // whole percent is told; the partial file is recorded at the first
    // report (made when the file is), at the first with bytes, and then at
    // most every kRecordIntervalMs, the last bytes at the end of their
    // interval even when no report follows; the end stores and tells "5" or "6", a
    // failure with the share (or, the total unknown, the bytes) that
    // arrived, and says so in an alert, with its cause.
    void onProgress(const QString &taskId, qint64 total, double progress);
    void onState(const QString &taskId, int state, const HSTransferOutcome &outcome = {});

    // How often a running transfer's partial file is recorded in its row at most.
    static constexpr qint64 kRecordIntervalMs = 1000;
    // The status of a row whose transfer a quit or a kill stopped.
    static constexpr const char *kStoppedStatus = "3";
    // The alert of a failed download: what failed, why, and what was kept
    // (the percent, -1 when the length is unknown); continuing is promised
    // only when bytes were kept and the server takes ranges.
    static QString failedDownloadText(const QString &fileName, const HSTransferOutcome &outcome, int percentKept,
                                      bool bytesKept);
    // Why a transfer failed, in words; empty when nothing says.
    static QString failureCause(const HSTransferOutcome &outcome);

private:
    void startDownload(const QString &pcode, const QString &fileName);
    void fetchInto(const QString &pcode, const QString &fileName, bool saveBookmarkOnFailure);
    void tellPage();
    DiskDownloadModel *rowWithTaskId(const QString &taskId);
    void removeRow(qsizetype index);
    // An earlier unfinished row of the code whose file lies at path and
    // whose transfer has ended.
    bool isPartialRow(const DiskDownloadModel &row, const QString &pcode, const QString &path) const;
    // The newest unfinished row of the code in folder with that extension
    // whose transfer has ended, if any.
    const DiskDownloadModel *unfinishedRow(const QString &pcode, const QString &folder, const QString &docType) const;
    // What a download needs once its row's partial is checked.
    struct Start {
        QString address, safeName, folder, base, docType, pcode;
    };
    // The checked row continues its own partial, starts over at its path,
    // or goes to a free name, leaving what lies at its path.
    void takeOver(const Start &start, const QString &taskId, int verdict, std::shared_ptr<HSOwnedFile> file);
    // A new row at a free name.
    void startFresh(const Start &start);
    void runTransfer(DiskDownloadModel &row, const QString &safeName, std::shared_ptr<HSOwnedFile> file);
    // Every such row is stored done (the caller tells the page).
    void markPartialsDone(const QString &pcode, const QString &path);
    // Stored done, with the finished file's size.
    void finishRow(DiskDownloadModel &row);
    // Records and stores the size and digest of the bytes the row's
    // transfer wrote, as its file keeps them (none before it made a
    // file): written first, then recorded, so the record never claims a
    // byte that is not on disk.
    void recordPartial(DiskDownloadModel &row);
    // Records a running row's partial and notes when and at what size.
    void recordNow(DiskDownloadModel &row);
    // A row shows arrived bytes: the whole percent of the total, or with no
    // total known the bytes themselves as its size.
    static void showArrived(DiskDownloadModel &row, qint64 arrived);
    // The size of the regular file at path, a link not followed; 0 for
    // anything else.
    static qint64 sizeOnDisk(const QString &path);
    // A file (or link) lies at path, or a running transfer heads there.
    bool pathTaken(const QString &path) const;
    bool runningAt(const QString &path) const;
    void openByFormat(const QString &pcode, const QString &fileName);
    void notice(const QString &text);
    static bool opensFromDisk(const DiskTransferRecord &row);

    SelvoDiskAnswerSink &sink_;
    SQLTool &store_;
    // Task id -> site code of the transfers under way.
    QHash<QString, QString> running_;
    // Codes whose address is being asked for.
    QSet<QString> asking_;
    // Tasks that have had their first progress report.
    QSet<QString> reported_;
    // When each running task's partial was last recorded, and its size then.
    QHash<QString, QElapsedTimer> recorded_;
    QHash<QString, qint64> recordedSize_;
    // Running tasks with a record due at the end of the interval.
    QSet<QString> recordDue_;
    // The file each running task writes.
    QHash<QString, std::shared_ptr<HSOwnedFile>> files_;
    // Codes whose earlier row's partial is being checked.
    QSet<QString> checking_;
    // Where partials are checked: hashing a prefix takes as long as it is.
    std::unique_ptr<SerialQueue> checks_;
};

} // namespace qn
