#pragma once

#include "DiskTransferModels.h"
#include "SelvoDiskClient.h"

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
// download folder before anything is written. An existing file there is
// continued only when it is the partial of an earlier, unfinished row of
// the same document; any other file is kept and the download takes the
// name "name (n).ext".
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
    // whole percent is told; the end stores and tells "5" or "6".
    void onProgress(const QString &taskId, qint64 total, double progress);
    void onState(const QString &taskId, int state);

private:
    void startDownload(const QString &pcode, const QString &fileName);
    void fetchInto(const QString &pcode, const QString &fileName, bool saveBookmarkOnFailure);
    void tellPage();
    DiskDownloadModel *rowWithTaskId(const QString &taskId);
    void removeRow(qsizetype index);
    // An earlier unfinished row of the code whose file lies at path and
    // whose transfer has ended.
    bool isPartialRow(const DiskDownloadModel &row, const QString &pcode, const QString &path) const;
    // The earlier unfinished row whose partial file lies at path, if any:
    // only when the file is still the one its transfer left (size and time
    // as the row recorded them). A file already whole marks such rows done
    // and answers none.
    const DiskDownloadModel *partialRowFor(const QString &pcode, const QString &path);
    // Every such row is stored done (the caller tells the page).
    void markPartialsDone(const QString &pcode, const QString &path);
    // Stored done, with the finished file's size.
    void finishRow(DiskDownloadModel &row);
    // Records and stores the size and time of the file the row's transfer
    // left at its path (none when no file lies there).
    void recordPartial(DiskDownloadModel &row);
    static bool leftThePartialAt(const DiskDownloadModel &row, const QString &path);
    bool pathTaken(const QString &path) const;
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
};

} // namespace qn
