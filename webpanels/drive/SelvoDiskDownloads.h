#pragma once

#include "DiskTransferModels.h"
#include "SelvoDiskClient.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace qn {

class SQLTool;

inline constexpr const char *kDownloadingNotice = "正在下载中，请稍后打开。";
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
// whose earlier row in that folder did not finish continues the partial
// file that row's transfer left, at its path whatever its name, while the
// file is provably still that partial (the row records it as the transfer
// goes); a row whose file is gone starts over at its path. Any other file
// is kept and the download takes the name "name (n).ext".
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
    // already being fetched starts nothing and shows the notice.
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
    // report and then at most every kRecordIntervalMs; the end stores and
    // tells "5" or "6", a failure with the share (or, the total unknown,
    // the bytes) that arrived.
    void onProgress(const QString &taskId, qint64 total, double progress);
    void onState(const QString &taskId, int state);

    // How often a running transfer's partial file is recorded in its row at most.
    static constexpr qint64 kRecordIntervalMs = 1000;
    // What proves a partial's bytes: the MD5 (hex) of the file's first
    // 4 KiB and of the 64 KiB before size, nothing when the file holds
    // fewer than size bytes or cannot be read.
    static std::optional<QString> partialMarkOf(const QString &path, qint64 size);

private:
    // What lies at an unfinished row's path: the partial its own transfer
    // left, nothing, or something that is not provably that partial.
    enum class Partial { Own, Gone, Other };
    // The row to continue or start over at, if any, and where from.
    struct Earlier {
        const DiskDownloadModel *row = nullptr;
        Partial state = Partial::Other;
        qint64 from = 0;
    };
    void startDownload(const QString &pcode, const QString &fileName);
    void fetchInto(const QString &pcode, const QString &fileName, bool saveBookmarkOnFailure);
    void tellPage();
    DiskDownloadModel *rowWithTaskId(const QString &taskId);
    void removeRow(qsizetype index);
    // An earlier unfinished row of the code whose file lies at path and
    // whose transfer has ended.
    bool isPartialRow(const DiskDownloadModel &row, const QString &pcode, const QString &path) const;
    // Of the earlier unfinished rows of the code in folder with that
    // extension, newest first: the first whose partial is its own (Own,
    // continued from its recorded size), else the newest whose file is gone
    // (Gone, started over at its path), else none. A file already whole
    // marks the rows of its path done.
    Earlier earlierPartial(const QString &pcode, const QString &folder, const QString &docType);
    // Every such row is stored done (the caller tells the page).
    void markPartialsDone(const QString &pcode, const QString &path);
    // Stored done, with the finished file's size.
    void finishRow(DiskDownloadModel &row);
    // Records and stores the size, time and mark of the file the row's
    // transfer left at its path (none when no byte lies there). Taken from
    // the file as it is, after the bytes were written, so the record never
    // claims a byte that is not on disk.
    void recordPartial(DiskDownloadModel &row);
    // The row's partial as the row recorded it; from is its recorded size.
    static Partial partialAt(const DiskDownloadModel &row, qint64 *from);
    // A failed row shows what arrived: the whole percent of the total, or
    // with no total known the bytes themselves as its size.
    static void showArrived(DiskDownloadModel &row);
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
    // When each running task's partial was last recorded.
    QHash<QString, QElapsedTimer> recorded_;
};

} // namespace qn
