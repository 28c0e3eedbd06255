/*
 * Runs the drive panel's download list: it asks the site for a document's download address by
 * pcode, picks a file path in the chosen folder, runs the transfer through HSDownloadManager and
 * keeps each row in downloadModels and in the store. A click goes through boxSigDownloadWithPcode,
 * startDownload, fetchInto and getdownloadpathWithPcode to downloadWithUrl, which either calls
 * startFresh or checks an earlier unfinished row's file on a serial queue and hands the result to
 * takeOver; both end in runTransfer. Transfer reports arrive on other threads and are posted to
 * the main thread, where onProgress records partial bytes as they grow and onState closes the row.
 * The sets asking_, checking_ and running_ make a pcode count as busy from the first request to
 * the end report, and files_ holds each running task's file for snapshots. The rest lists, deletes
 * and opens rows, from disk when possible and online otherwise.
 */
#include "SelvoDiskDownloads.h"

#include "AccountTool.h"
#include "Defaults.h"
#include "DiskTransferList.h"
#include "HSDownloadManager.h"
#include "HttpTool.h"
#include "MainThread.h"
#include "PXMScopedBookMark.h"
#include "SQLTool.h"
#include "SerialQueue.h"
#include "SiteReplies.h"
#include "SiteSettings.h"
#include "TextHelpers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

namespace qn {
namespace {

// Row statuses are stored as text; the constructor, isPartialRow, finishRow and the transfer
// handlers compare and set row.status with these.
const QString kQueued = QStringLiteral("1");
const QString kTransferring = QStringLiteral("4");
const QString kDone = QStringLiteral("5");
const QString kFailed = QStringLiteral("6");
const QString kBadName = QStringLiteral("文件名无效，无法下载。");
const QString kBadAddress = QStringLiteral("下载地址无效，无法下载。");

// The name's extension (after the last ".") and the name before it.
QPair<QString, QString> splitName(const QString &name)
{
    // Splits at the last dot: "a.tar.gz" gives {"a.tar", "gz"}, "notes" gives {"notes", ""} and
    // ".cfg" gives {"", "cfg"}.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

QString nowText()
{
    // Seconds since the epoch as decimal text, written to a row's uploadTime and createTime.
    return QString::number(QDateTime::currentSecsSinceEpoch());
}

bool isWebAddress(const QString &url)
{
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

SelvoDiskDownloads::SelvoDiskDownloads(SelvoDiskAnswerSink &sink, SQLTool &store, QObject *parent)
    : QObject(parent), sink_(sink), store_(store)
{
    // Every stored row is loaded once here; afterwards the in-memory list is the one edited, and
    // each change is written back through store_.
    downloadModels = store_.searchDownloadModels();
    // Nothing runs yet: a row still queued or transferring was left so by
    // a quit or a kill, and shows as stopped with what its file holds.
    for (DiskDownloadModel &row : downloadModels) {
        if (row.status != kQueued && row.status != kTransferring)
            continue;
        row.status = QString::fromLatin1(kStoppedStatus);
        // A missing or non-regular file counts as 0 bytes, so a row with an announced length shows
        // 0% and one without shows size 0.
        showArrived(row, sizeOnDisk(row.filePath.value_or(QString())));
        store_.updateDataWithDownloadModel(row);
    }
}

SelvoDiskDownloads::~SelvoDiskDownloads() = default;

// ------------------------------------------------------------- helpers

std::optional<QString> SelvoDiskDownloads::safeFileName(const QString &name)
{
    // A name with a NUL character is refused outright.
    if (name.contains(QChar(0)))
        return std::nullopt;
    // Only the text after the last '/' is kept, so "a/b/c.pdf" becomes "c.pdf". With no slash,
    // lastIndexOf gives -1 and the whole name is kept; "dir/" leaves an empty name, which is
    // refused like "." and "..".
    const QString last = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return std::nullopt;
    return last;
}

QString SelvoDiskDownloads::encodedDownloadUrl(const QString &url)
{
    // Each listed character becomes '%' and two upper-case hex digits: a space becomes "%20" and
    // '{' becomes "%7B". '%' is not listed, so escapes already in the address pass unchanged, as
    // do all other characters.
    static const QString kEncoded = QStringLiteral("`#%^{}\"[]|\\<> ");
    QString out;
    out.reserve(url.size());
    for (const QChar c : url) {
        if (kEncoded.contains(c))
            out += QLatin1Char('%') + QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// ("/d", "rep", "pdf") gives "/d/rep.pdf"; an empty docType gives "/d/rep" with no trailing dot.
QString SelvoDiskDownloads::targetPath(const QString &folder, const QString &fileName, const QString &docType)
{
    QString name = fileName;
    if (!docType.isEmpty())
        name += QLatin1Char('.') + docType;
    return QDir(folder).filePath(name);
}

bool SelvoDiskDownloads::isDownloading(const QString &pcode) const
{
    // A pcode counts as busy while its address is being asked for, while an earlier partial is
    // being checked, or while a transfer for it runs. std::find walks running_'s values, which are
    // pcodes.
    return asking_.contains(pcode) || checking_.contains(pcode) || std::find(running_.cbegin(), running_.cend(), pcode) != running_.cend();
}

void SelvoDiskDownloads::notice(const QString &text)
{
    if (noticeBlock)
        noticeBlock(text);
}

void SelvoDiskDownloads::tellPage()
{
    // The whole list, with no key, is sent to the page's updateTransInfo method after each visible
    // change.
    sink_.answerPage(QStringLiteral("updateTransInfo"), {downloadModelsToJSONStringWithKey()});
}

// The returned pointer points into downloadModels and lasts only until the list changes, so
// callers look the row up again after anything that could change it.
DiskDownloadModel *SelvoDiskDownloads::rowWithTaskId(const QString &taskId)
{
    for (DiskDownloadModel &row : downloadModels) {
        if (row.taskId == taskId)
            return &row;
    }
    return nullptr;
}

bool SelvoDiskDownloads::isPartialRow(const DiskDownloadModel &row, const QString &pcode, const QString &path) const
{
    // A row is a candidate for continuing only if it targets the same pcode and path, is not done,
    // has a taskId, and that task is not running now (running_ is keyed by taskId).
    return row.pcode == pcode && row.filePath == path && row.status != kDone && row.taskId &&
           !running_.contains(*row.taskId);
}

// --------------------------------------------------------------- partials

qint64 SelvoDiskDownloads::sizeOnDisk(const QString &path)
{
    // lstat does not follow links, so a symlink, a directory or a missing path all count as 0
    // bytes, as does an empty path.
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return st.st_size;
}

void SelvoDiskDownloads::recordPartial(DiskDownloadModel &row)
{
    // The three fields are cleared first, so when there is no held file, or the file has no digest
    // yet, the store receives cleared values rather than stale ones.
    row.partialSize.reset();
    row.partialTime.reset();
    row.partialMark.reset();
    const std::shared_ptr<HSOwnedFile> file = row.taskId ? files_.value(*row.taskId) : nullptr;
    if (file) {
        // The snapshot comes from the HSOwnedFile that runTransfer put in files_; partialTime is
        // in milliseconds, unlike the row's second-based times.
        const HSOwnedFile::Snapshot held = file->snapshot();
        if (held.exists && !held.digest.isEmpty()) {
            row.partialSize = QString::number(held.size);
            row.partialTime = QString::number(QDateTime::currentMSecsSinceEpoch());
            row.partialMark = held.digest;
        }
    }
    store_.updatePartialWithDownloadModel(row);
}

const DiskDownloadModel *SelvoDiskDownloads::unfinishedRow(const QString &pcode, const QString &folder,
                                                           const QString &docType) const
{
    // Both sides are made absolute and cleaned before comparing, so "/a/b/" and "/a/b/../b" name
    // the same folder.
    const QString dir = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Newest first: its transfer wrote last.
    for (qsizetype i = downloadModels.size() - 1; i >= 0; --i) {
        const DiskDownloadModel &row = downloadModels.at(i);
        if (!row.filePath || !isPartialRow(row, pcode, *row.filePath))
            continue;
        const QFileInfo file(*row.filePath);
        // docType is the lowercased extension from downloadWithUrl, and the file's suffix must
        // match it too; an empty docType matches only files without a suffix.
        if (QDir::cleanPath(file.absolutePath()) == dir && row.docType == docType &&
            file.suffix().toLower() == docType)
            return &row;
    }
    return nullptr;
}

void SelvoDiskDownloads::markPartialsDone(const QString &pcode, const QString &path)
{
    // Every idle, unfinished row for this pcode and path is closed, so none of them is later
    // offered as a partial to continue.
    for (DiskDownloadModel &row : downloadModels) {
        if (!isPartialRow(row, pcode, path))
            continue;
        finishRow(row);
    }
}

void SelvoDiskDownloads::finishRow(DiskDownloadModel &row)
{
    // The row is closed at 100 whatever progress it last showed.
    row.status = kDone;
    row.transRatio = row.upSize = QStringLiteral("100");
    // The finished file's size, whatever the row had seen of its transfer.
    if (const qint64 size = sizeOnDisk(row.filePath.value_or(QString())); size > 0)
        row.fileSize = QString::number(size);
    // The data is always stored; partial fields are cleared and stored only when one was set,
    // which saves a write for rows that never recorded any.
    store_.updateDataWithDownloadModel(row);
    if (row.partialSize || row.partialTime || row.partialMark) {
        row.partialSize.reset();
        row.partialTime.reset();
        row.partialMark.reset();
        store_.updatePartialWithDownloadModel(row);
    }
}

// The percentage is floored and capped: a total of 2,000,000 with 1,999,999 arrived gives 99, and
// more bytes than announced still gives 100.
void SelvoDiskDownloads::showArrived(DiskDownloadModel &row, qint64 arrived)
{
    const qint64 total = row.fileSize.value_or(QString()).toLongLong();
    if (total > 0) {
        const int percent = int(std::min<qint64>(100, arrived * 100 / total));
        row.transRatio = row.upSize = QString::number(percent);
    } else {
        // No length was announced: the size is what arrived.
        row.fileSize = QString::number(arrived);
    }
}

QString SelvoDiskDownloads::failureCause(const HSTransferOutcome &outcome)
{
    // Causes are checked in order: a file error first, then an HTTP status, then an unconfirmed
    // length, then a network error. A fileError of 0 falls through to the later checks, and an
    // empty result means no cause is known.
    switch (outcome.fileError) {
    case 0: break;
    case ENOSPC:
    case EDQUOT: return QStringLiteral("磁盘空间不足");
    case EACCES:
    case EPERM:
    case EROFS: return QStringLiteral("没有写入权限");
    case EFBIG: return QStringLiteral("文件过大，无法写入");
    default: return QStringLiteral("无法写入文件（%1）").arg(QString::fromLocal8Bit(std::strerror(outcome.fileError)));
    }
    if (outcome.httpStatus > 0)
        return QStringLiteral("网站返回错误（HTTP %1）").arg(outcome.httpStatus);
    if (outcome.unproven)
        return QStringLiteral("网站未给出文件长度，无法确认文件完整");
    if (outcome.networkError != 0)
    {
        // The network code is wrapped as a QNetworkReply-domain HttpError so the shared reasonText
        // gives the same wording as other requests.
        HttpError error;
        error.domain = QStringLiteral("QNetworkReply");
        error.code = outcome.networkError;
        return SelvoDiskClient::reasonText(error);
    }
    return QString();
}

QString SelvoDiskDownloads::failedDownloadText(const QString &fileName, const HSTransferOutcome &outcome,
                                               int percentKept, bool bytesKept)
{
    // With no known cause, only the file name is named in the message.
    const QString cause = failureCause(outcome);
    QString text = cause.isEmpty() ? QStringLiteral("“%1”下载失败。").arg(fileName)
                                   : QStringLiteral("“%1”下载失败：%2。").arg(fileName, cause);
    // Only a server that takes ranges lets a later download go on from
    // the bytes kept; without one it starts again from the first byte.
    if (bytesKept && outcome.takesRanges) {
        // percentKept is -1 when no length was announced; then the percentage is left out but the
        // continue note remains.
        if (percentKept >= 0)
            text += QStringLiteral("已下载 %1%，").arg(percentKept);
        text += QStringLiteral("再次下载时将从中断处继续。");
    } else if (!outcome.fileError && !outcome.unproven) {
        text += QStringLiteral("请稍后重新下载。");
    }
    return text;
}

bool SelvoDiskDownloads::pathTaken(const QString &path) const
{
    // QFileInfo::exists follows links, so a dangling symlink reports false; isSymLink catches it.
    // runningAt catches a running transfer whose file may not exist yet.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink() || runningAt(path);
}

bool SelvoDiskDownloads::runningAt(const QString &path) const
{
    // Each running taskId is matched against the rows; a running task whose row was removed
    // matches nothing.
    for (auto it = running_.cbegin(); it != running_.cend(); ++it) {
        for (const DiskDownloadModel &row : downloadModels) {
            if (row.taskId == it.key() && row.filePath == path)
                return true;
        }
    }
    return false;
}

// -------------------------------------------------------------- start

void SelvoDiskDownloads::boxSigDownloadWithPcode(const QString &pcode, const QString &fileName)
{
    // The site check comes before the busy check, so with no site the alert appears even for a
    // pcode already downloading.
    if (!SiteSettings::hasSite()) {
        sink_.alert(QString::fromUtf8(kNoSiteNotice));
        return;
    }
    if (isDownloading(pcode)) {
        notice(QString::fromUtf8(kAlreadyDownloadingNotice));
        return;
    }
    // Reached only when the pcode is not asked for, checked or running, so one document never has
    // two transfers at once.
    startDownload(pcode, fileName);
}

void SelvoDiskDownloads::startDownload(const QString &pcode, const QString &fileName)
{
    const std::optional<QString> setup =
        Defaults::standard().stringForKey(QStringLiteral("pelkin_save_local_path_setup"));
    const std::optional<QString> folder = Defaults::standard().stringForKey(QStringLiteral("pelkin_save_local_path"));
    // The sheet's check box is on exactly when "YES" is stored (with a folder to go with it).
    if (setup == QLatin1String("YES") && folder && !folder->isEmpty()) {
        fetchInto(pcode, fileName, true);
        return;
    }
    // Without a sheet handler and without a stored folder, nothing happens and nothing is shown.
    if (!folderSheetBlock)
        return;
    // The sheet may answer after this object is gone; the QPointer makes that answer do nothing.
    QPointer<SelvoDiskDownloads> self(this);
    folderSheetBlock([self, pcode, fileName] {
        if (self)
            self->fetchInto(pcode, fileName, false);
    });
}

void SelvoDiskDownloads::fetchInto(const QString &pcode, const QString &fileName, bool saveBookmarkOnFailure)
{
    QPointer<SelvoDiskDownloads> self(this);
    // The pcode is marked busy before the request, and getdownloadpathWithPcode removes it on
    // every outcome, including an unreadable reply.
    asking_.insert(pcode);
    getdownloadpathWithPcode(pcode, [self, pcode, fileName, saveBookmarkOnFailure](const QString &url) {
        if (!self)
            return;
        // The folder is read when the address arrives, after the sheet may have stored a new one.
        const QString folder =
            Defaults::standard().stringForKey(QStringLiteral("pelkin_save_local_path")).value_or(QString());
        PXMScopedBookMark *bookmarks = PXMScopedBookMark::defaultShareBookmark();
        if (!bookmarks->bookmarkStartAccessingSecurityScopedResourceWithFilePath(folder)) {
            // A folder chosen on the sheet without access downloads nothing.
            if (!saveBookmarkOnFailure)
                return;
            // On the stored-folder path, failed access is followed by saving a bookmark for the
            // folder, and the download goes on.
            bookmarks->saveOpenFileToBookmarkWithFilePath(folder);
        }
        self->downloadWithUrl(url, folder, pcode, fileName);
    });
}

void SelvoDiskDownloads::getdownloadpathWithPcode(const QString &pcode, std::function<void(const QString &)> doneBlock)
{
    if (!SiteSettings::hasSite()) {
        asking_.remove(pcode);
        sink_.alert(QString::fromUtf8(kNoSiteNotice));
        return;
    }
    // The download address is asked for with a GET to doc.php carrying act=download, the account
    // token and the pcode.
    const HttpParams params{{QStringLiteral("act"), QStringLiteral("download")},
                            {QStringLiteral("token"), AccountTool::tokenID()},
                            {QStringLiteral("pcode"), pcode}};
    QPointer<SelvoDiskDownloads> self(this);
    HttpTool::getWithURL(
        SiteSettings::join(SiteSettings::siteBase(), QStringLiteral("/doc.php")), params,
        [self, pcode, doneBlock = std::move(doneBlock)](const QByteArray &body) {
            if (!self)
                return;
            // asking_ is cleared before the body is parsed, so a reply that is not a JSON object
            // frees the pcode silently.
            self->asking_.remove(pcode);
            const std::optional<QJsonObject> reply = jsonObjectFromBody(body);
            if (!reply)
                return;
            const QJsonValue result = reply->value(QStringLiteral("result"));
            // Only a numeric result equal to 1 counts as success; its data is passed on as text.
            if (result.isDouble() && result.toDouble() == 1) {
                doneBlock(diskAnswerText(reply->value(QStringLiteral("data"))));
                return;
            }
            // The first of "message" and "msg" present is shown; a failing reply with neither
            // shows nothing.
            for (const char *key : {"message", "msg"}) {
                if (reply->contains(QLatin1String(key))) {
                    self->sink_.alert(diskAnswerText(reply->value(QLatin1String(key))));
                    return;
                }
            }
        },
        [self, pcode](const HttpError &error) {
            if (!self)
                return;
            self->asking_.remove(pcode);
            self->sink_.alert(SelvoDiskClient::failureText(error, QStringLiteral("download")));
        });
}

void SelvoDiskDownloads::downloadWithUrl(const QString &url, const QString &localPath, const QString &pcode,
                                         const QString &name)
{
    // The address is encoded before it is checked, so spaces and brackets in the site's address do
    // not make it invalid.
    const QString address = encodedDownloadUrl(url);
    if (!isWebAddress(address)) {
        sink_.alert(kBadAddress);
        return;
    }
    const std::optional<QString> safe = safeFileName(name);
    // An empty folder is refused with the same message as a bad name.
    if (!safe || localPath.isEmpty()) {
        sink_.alert(kBadName);
        return;
    }
    const auto [base, extension] = splitName(*safe);
    // docType is stored lowercased, so "Report.PDF" is saved under "Report.pdf" and matched
    // against lowercase suffixes.
    const Start start{address, *safe, localPath, base, extension.toLower(), pcode};
    // An earlier unfinished row for the same pcode, folder and type sends the download to the
    // partial check; otherwise a new row starts.
    const DiskDownloadModel *earlier = unfinishedRow(pcode, localPath, start.docType);
    if (!earlier) {
        startFresh(start);
        return;
    }
    // The earlier row's partial is proven by hashing its recorded bytes
    // again, which takes as long as the file is: off the main thread. The
    // code counts as being downloaded meanwhile.
    const QString taskId = *earlier->taskId;
    const QString path = *earlier->filePath;
    bool sized = false;
    // A missing or non-numeric partialSize leaves sized false, and -1 is passed to claim as the
    // size.
    const qint64 size = earlier->partialSize.value_or(QString()).toLongLong(&sized);
    const QString mark = earlier->partialMark.value_or(QString());
    checking_.insert(pcode);
    // One serial queue is made on first use and serves all checks, so they run one at a time.
    if (!checks_)
        checks_ = std::make_unique<SerialQueue>("drive-partials");
    const QObjectGuard guard(this);
    QPointer<SelvoDiskDownloads> self(this);
    // Everything the task needs is captured by value, since it runs on the queue's thread.
    checks_->async([guard, self, start, taskId, path, size = sized ? size : qint64(-1), mark] {
        HSOwnedFile::Verdict verdict = HSOwnedFile::Verdict::Other;
        std::shared_ptr<HSOwnedFile> file = HSOwnedFile::claim(path, size, mark, &verdict);
        postToMain(guard, [self, start, taskId, verdict, file] {
            if (!self)
                return;
            self->checking_.remove(start.pcode);
            // The verdict's enum value is passed as an int and turned back into the enum in
            // takeOver.
            self->takeOver(start, taskId, int(verdict), file);
        });
    });
}

void SelvoDiskDownloads::takeOver(const Start &start, const QString &taskId, int verdict,
                                  std::shared_ptr<HSOwnedFile> file)
{
    // The row is looked up again because the list may have changed during the check; a removed
    // row, or a task that is somehow running again, leads to a fresh row.
    DiskDownloadModel *row = rowWithTaskId(taskId);
    // Removed meanwhile: a row of its own.
    if (!row || running_.contains(taskId)) {
        startFresh(start);
        return;
    }
    // The length the site announced for the row's transfer (a failed row
    // without one shows what arrived as its size).
    const qint64 total = HSDownloadManager::sharedInstance().fileTotalLength(taskId);
    const bool own = HSOwnedFile::Verdict(verdict) == HSOwnedFile::Verdict::Own && file;
    // Only a file proven the row's own and exactly the announced length counts as finished; a file
    // of 0 bytes or an unknown total goes on to a transfer.
    if (own && total > 0 && file->size() == total) {
        // Every byte was written and proven before a quit or a kill came:
        // the file is whole and nothing is fetched again. Anything past
        // the record is not the document's.
        file->cutToHeld();
        file->close();
        finishRow(*row);
        markPartialsDone(start.pcode, row->filePath.value_or(QString()));
        tellPage();
        return;
    }
    // Without a proven file, any file claim opened is released here and the transfer starts over
    // with a new file.
    if (!own) {
        file.reset();
        // A file not proven the row's own is left as it is, under its name.
        if (HSOwnedFile::Verdict(verdict) != HSOwnedFile::Verdict::Gone || pathTaken(*row->filePath)) {
            QString savedName = start.base;
            QString path = targetPath(start.folder, savedName, start.docType);
            // With base "rep" and docType "pdf", a taken "rep.pdf" leads to "rep (1).pdf", then
            // "rep (2).pdf", until one is free.
            for (int n = 1; pathTaken(path); ++n) {
                savedName = QStringLiteral("%1 (%2)").arg(start.base).arg(n);
                path = targetPath(start.folder, savedName, start.docType);
            }
            row->fileName = savedName;
            row->filePath = path;
        }
        row->fileSize = QStringLiteral("0");
        row->transRatio = QStringLiteral("0.00");
        row->upSize = QStringLiteral("0");
    } else {
        // A proven file keeps its bytes, and the row shows their share of the announced length.
        showArrived(*row, file->size());
    }
    const QString now = nowText();
    row->status = kQueued;
    row->url = start.address;
    row->uploadTime = now;
    row->createTime = now;
    if (currentParentIDBlock)
        row->parentId = currentParentIDBlock();
    store_.updateDataWithDownloadModel(*row);
    if (!own) {
        // What the row recorded, and the length and validator its last
        // transfer stored, are of a file it no longer writes.
        row->partialSize.reset();
        row->partialTime.reset();
        row->partialMark.reset();
        store_.updatePartialWithDownloadModel(*row);
        // The manager's stored length and validator for this task are dropped too, so the new
        // transfer does not resume against them.
        HSDownloadManager::sharedInstance().forgetTransfer(taskId);
    }
    // The newest task is listed last, as a new row would be.
    for (qsizetype i = 0; i < downloadModels.size(); ++i) {
        if (downloadModels.at(i).taskId == taskId) {
            downloadModels.move(i, downloadModels.size() - 1);
            break;
        }
    }
    // A proven file is handed on for the transfer to go on from; otherwise a new HSOwnedFile is
    // used.
    runTransfer(downloadModels.last(), start.safeName, own ? std::move(file) : std::make_shared<HSOwnedFile>());
}

void SelvoDiskDownloads::startFresh(const Start &start)
{
    // Another file of that name (or a download heading there) is kept.
    QString savedName = start.base;
    QString path = targetPath(start.folder, savedName, start.docType);
    // The suffix loop gives the first free name in the same pattern as takeOver: "rep.pdf", "rep
    // (1).pdf", "rep (2).pdf" and so on.
    for (int n = 1; pathTaken(path); ++n) {
        savedName = QStringLiteral("%1 (%2)").arg(start.base).arg(n);
        path = targetPath(start.folder, savedName, start.docType);
    }

    const QString now = nowText();
    DiskDownloadModel row;
    row.docType = start.docType;
    row.fileId = QString();
    row.fileName = savedName;
    row.filePath = path;
    row.fileSize = QStringLiteral("0");
    row.parentId = currentParentIDBlock ? currentParentIDBlock() : QStringLiteral("0");
    row.pcode = start.pcode;
    row.status = kQueued;
    // Each new row gets a fresh UUID taskId, the key for running_, files_ and the manager.
    row.taskId = uuidString();
    row.type = QStringLiteral("1");
    row.transRatio = QStringLiteral("0.00");
    row.uploadTime = now;
    row.createTime = now;
    row.md5Id = QString();
    row.url = start.address;
    row.upSize = QStringLiteral("0");
    // The row is inserted into the store before it is appended, and runTransfer then uses the
    // appended copy.
    store_.insertDataWithDownloadModel(row);
    downloadModels.append(row);
    runTransfer(downloadModels.last(), start.safeName, std::make_shared<HSOwnedFile>());
}

void SelvoDiskDownloads::runTransfer(DiskDownloadModel &row, const QString &safeName,
                                     std::shared_ptr<HSOwnedFile> file)
{
    const QString taskId = *row.taskId;
    const QString address = row.url.value_or(QString());
    const QString path = *row.filePath;
    // running_ maps taskId to pcode; files_ keeps the task's file so recordPartial and onState can
    // take snapshots while it is written.
    running_.insert(taskId, *row.pcode);
    files_.insert(taskId, file);
    // The page sees the queued row before any report arrives.
    tellPage();

    // Reports come on the downloader's threads: the guard is made here, on
    // the main thread, and each report only queues its work behind it.
    QPointer<SelvoDiskDownloads> self(this);
    const QObjectGuard guard(this);
    HSDownloadManager::sharedInstance().downloadWithUrlString(
        address, taskId, safeName, path,
        [guard, self, taskId](const QString &, qint64 total, double progress) {
            postToMain(guard, [self, taskId, total, progress] {
                if (self)
                    self->onProgress(taskId, total, progress);
            });
        },
        [guard, self, taskId](int state) {
            // Taken here, on the transfer's thread, as soon as it is kept.
            const HSTransferOutcome outcome = state == HSDownloadStateFailed
                                                  ? HSDownloadManager::sharedInstance().takeOutcome(taskId)
                                                  : HSTransferOutcome();
            postToMain(guard, [self, taskId, state, outcome] {
                if (self)
                    self->onState(taskId, state, outcome);
            });
        },
        std::move(file));
}

// Reports for unknown or finished tasks are dropped, which also covers a row deleted while its
// transfer runs.
void SelvoDiskDownloads::onProgress(const QString &taskId, qint64 total, double progress)
{
    DiskDownloadModel *row = rowWithTaskId(taskId);
    // A removed row, or a report after the end: nothing to tell.
    if (!row || !running_.contains(taskId))
        return;
    // The first report of a task turns the row to transferring and stores the announced length, or
    // 0 when none is known.
    if (!reported_.contains(taskId)) {
        reported_.insert(taskId);
        row->status = kTransferring;
        row->fileSize = QString::number(total > 0 ? total : 0);
        store_.updateDataWithDownloadModel(*row);
        tellPage();
        // The row is looked up again because the page answer may change the list.
        row = rowWithTaskId(taskId);
        if (!row)
            return;
    }
    // A quit, a crash or a kill reports nothing: the partial is recorded
    // as it grows, so the next download still knows it for this row's.
    // The report comes after its bytes were written. The file is recorded
    // when it is made, and again at its first bytes, so a stop soon after
    // either leaves a record of what lies there.
    // Bytes that came within the interval are recorded at its end even when
    // no report follows them (a stalled transfer), so a kill then leaves
    // them proven.
    if (const auto last = recorded_.constFind(taskId); last == recorded_.cend() ||
        recordedSize_.value(taskId) <= 0 || last->hasExpired(kRecordIntervalMs)) {
        recordNow(*row);
    } else if (!recordDue_.contains(taskId)) {
        recordDue_.insert(taskId);
        // One timer at a time per task, set for what remains of the interval; when it fires it
        // records only if the task still runs and the row still exists.
        QTimer::singleShot(std::max<qint64>(0, kRecordIntervalMs - last->elapsed()), this, [this, taskId] {
            recordDue_.remove(taskId);
            if (DiskDownloadModel *due = rowWithTaskId(taskId); due && running_.contains(taskId))
                recordNow(*due);
        });
    }
    // The progress is floored to a whole percent, and only even values reach the page: 0.379 gives
    // 37 and is skipped, while 0.38 gives 38. These updates are not written to the store.
    const int percent = int(std::floor(progress * 100.0));
    if (percent % 2 != 0)
        return;
    row->status = kTransferring;
    row->upSize = QString::number(percent);
    row->transRatio = QString::number(percent);
    tellPage();
}

void SelvoDiskDownloads::recordNow(DiskDownloadModel &row)
{
    recordPartial(row);
    // The timer restarts from this record; a recorded size of 0 makes the next report record again
    // at once.
    recorded_[*row.taskId].start();
    recordedSize_[*row.taskId] = row.partialSize.value_or(QString()).toLongLong();
}

void SelvoDiskDownloads::onState(const QString &taskId, int state, const HSTransferOutcome &outcome)
{
    // Other states, such as a pause or start, change nothing here.
    if (state != HSDownloadStateCompleted && state != HSDownloadStateFailed)
        return;
    // remove returns 0 for a task already ended or never started, so a second end report is
    // ignored.
    if (!running_.remove(taskId))
        return;
    reported_.remove(taskId);
    recorded_.remove(taskId);
    recordedSize_.remove(taskId);
    DiskDownloadModel *row = rowWithTaskId(taskId);
    // A row deleted during the transfer only releases its file.
    if (!row) {
        files_.remove(taskId);
        return;
    }
    if (state == HSDownloadStateCompleted) {
        finishRow(*row);
    } else {
        row->status = kFailed;
        const std::shared_ptr<HSOwnedFile> file = files_.value(taskId);
        const HSOwnedFile::Snapshot held = file ? file->snapshot() : HSOwnedFile::Snapshot();
        // The announced length, before a row without one takes what arrived as its size.
        const qint64 total = row->fileSize.value_or(QString()).toLongLong();
        showArrived(*row, held.size);
        store_.updateDataWithDownloadModel(*row);
        // What the transfer left may be continued later, while it stays as it is.
        recordPartial(*row);
        const QString name = row->fileName.value_or(QString()) +
                             (row->docType && !row->docType->isEmpty() ? QLatin1Char('.') + *row->docType : QString());
        sink_.alert(failedDownloadText(name, outcome,
                                       total > 0 ? int(std::min<qint64>(100, held.size * 100 / total)) : -1,
                                       held.exists && held.size > 0));
    }
    files_.remove(taskId);
    // The earlier rows whose partial this transfer continued are done too:
    // none of them may be continued again.
    if (state == HSDownloadStateCompleted && row->pcode && row->filePath)
        markPartialsDone(*row->pcode, *row->filePath);
    tellPage();
}

// --------------------------------------------------------------- lists

QString SelvoDiskDownloads::downloadModelsToJSONStringWithKey(const std::optional<QString> &key) const
{
    // The rows are copied as DiskTransferRecord so the shared converter can serve uploads and
    // downloads alike; the key is passed through as given.
    return transferModelsToJSONString(QList<DiskTransferRecord>(downloadModels.cbegin(), downloadModels.cend()), key);
}

void SelvoDiskDownloads::boxDownLoadListWithKey(const QString &key, const QString &, const QString &pageString,
                                                const QString &methodString)
{
    const QString list = downloadModelsToJSONStringWithKey(key);
    // With no method name nothing is answered; the list is still built.
    if (!methodString.isEmpty())
        sink_.answerPage(methodString, {list, QStringLiteral("0"), key, pageString, QStringLiteral("0")});
}

void SelvoDiskDownloads::removeRow(qsizetype index)
{
    // The store row goes first, then the list entry; later reports for a running task then find no
    // row and are dropped.
    store_.deleteDataWithDownloadModel(downloadModels.at(index));
    downloadModels.removeAt(index);
}

void SelvoDiskDownloads::deleteMultiDownloadListWithTaskIdString(const QString &taskIds, const QString &methodString)
{
    // Ids are separated by commas; each removes the first row with that taskId and is answered
    // with "1" and the id, while unknown ids get no answer.
    for (const QString &id : taskIds.split(QLatin1Char(','))) {
        for (qsizetype i = 0; i < downloadModels.size(); ++i) {
            if (downloadModels.at(i).taskId != id)
                continue;
            removeRow(i);
            if (!methodString.isEmpty())
                sink_.answerPage(methodString, {QStringLiteral("1"), id});
            break;
        }
    }
}

void SelvoDiskDownloads::boxSigDownloadDeleteWithMIdMd5Id(const QString &mId, const QString &md5Id)
{
    for (qsizetype i = 0; i < downloadModels.size(); ++i) {
        // Only the first row matching both ids is removed.
        if (downloadModels.at(i).mId == mId && downloadModels.at(i).md5Id == md5Id) {
            removeRow(i);
            return;
        }
    }
}

void SelvoDiskDownloads::boxSigDownloadDeleteWithMIds(const QString &pairs)
{
    for (const QString &pair : pairs.split(QLatin1Char(','))) {
        // Each entry is "md5Id_mId": "ab_12" gives md5Id "ab" and mId "12". An entry without '_'
        // uses the whole text for both.
        const QString md5Id = pair.section(QLatin1Char('_'), 0, 0);
        const QString mId = pair.section(QLatin1Char('_'), -1);
        boxSigDownloadDeleteWithMIdMd5Id(mId, md5Id);
    }
}

// ----------------------------------------------------------- documents

bool SelvoDiskDownloads::opensFromDisk(const DiskTransferRecord &row)
{
    const QString path = row.filePath.value_or(QString());
    const QFileInfo info(path);
    // isFile follows links, so a link to a regular file with an openable suffix counts.
    return !path.isEmpty() && info.isFile() && isLocallyOpenableType(info.suffix());
}

void SelvoDiskDownloads::openFileByPcode(const QString &pcode, const QString &fileName, bool online)
{
    // Upload rows come first, so a matching upload that opens from disk wins over a download of
    // the same pcode.
    QList<DiskTransferRecord> rows = uploadRowsBlock ? uploadRowsBlock() : QList<DiskTransferRecord>();
    rows += QList<DiskTransferRecord>(downloadModels.cbegin(), downloadModels.cend());
    if (openLocalFile) {
        for (const DiskTransferRecord &row : rows) {
            if (row.pcode == pcode && opensFromDisk(row)) {
                openLocalFile(*row.filePath);
                return;
            }
        }
    }
    // Without a local file, an online request with a pcode opens online; otherwise the extension
    // decides. Neither happens without an online opener.
    if (online && openOnlineFile && !pcode.isEmpty())
        openOnlineFile(pcode);
    else if (openOnlineFile)
        openByFormat(pcode, fileName);
}

void SelvoDiskDownloads::openByFormat(const QString &pcode, const QString &fileName)
{
    static const QStringList kOnline{QStringLiteral("DOC"), QStringLiteral("DOCX"), QStringLiteral("PDF"),
                                     QStringLiteral("PPT"), QStringLiteral("PPTX"), QStringLiteral("TXT"),
                                     QStringLiteral("XLS"), QStringLiteral("XLSX")};
    static const QStringList kDownloadFirst{QStringLiteral("XDF"), QStringLiteral("XPS"), QStringLiteral("OXPS"),
                                            QStringLiteral("CBZ"), QStringLiteral("EPUB")};
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // The format is the upper-cased text after the last dot: "report.Pdf" gives "PDF" and opens
    // online, "book.epub" gives "EPUB" and is downloaded, and a name without a dot gives an empty
    // format, which is unsupported.
    const QString format = dot < 0 ? QString() : fileName.mid(dot + 1).toUpper();
    if (kOnline.contains(format)) {
        openOnlineFile(pcode);
    } else if (kDownloadFirst.contains(format)) {
        if (!SiteSettings::hasSite()) {
            sink_.alert(QString::fromUtf8(kNoSiteNotice));
            return;
        }
        // A document already on its way is not fetched twice.
        if (!isDownloading(pcode))
            startDownload(pcode, fileName);
        // The downloading notice is shown whether or not a new download started.
        notice(QString::fromUtf8(kDownloadingNotice));
    } else {
        notice(QString::fromUtf8(kUnsupportedFormatNotice));
    }
}

void SelvoDiskDownloads::openLoaclFileWithTaskId(const QString &taskId)
{
    QString code, name;
    // The name is the file name plus '.' and the lowercased docType, so a row without one gives a
    // name ending in '.'.
    auto nameOf = [](const DiskTransferRecord &row) {
        return row.fileName.value_or(QString()) + QLatin1Char('.') + row.docType.value_or(QString()).toLower();
    };
    const QList<DiskTransferRecord> uploads = uploadRowsBlock ? uploadRowsBlock() : QList<DiskTransferRecord>();
    for (const DiskTransferRecord &row : uploads) {
        if (row.taskId != taskId)
            continue;
        if (opensFromDisk(row) && openLocalFile) {
            openLocalFile(*row.filePath);
            return;
        }
        code = row.pcode.value_or(QString());
        name = nameOf(row);
        break;
    }
    // A download row with the same taskId takes over the code and name found in the uploads, but
    // only when an online opener exists.
    for (const DiskDownloadModel &row : downloadModels) {
        if (row.taskId != taskId)
            continue;
        if (opensFromDisk(row) && openLocalFile) {
            openLocalFile(*row.filePath);
            return;
        }
        if (openOnlineFile) {
            code = row.pcode.value_or(QString());
            name = nameOf(row);
        }
        break;
    }
    // With no matching row, code and name stay empty and openByFormat shows the unsupported
    // notice.
    if (openOnlineFile)
        openByFormat(code, name);
}

void SelvoDiskDownloads::openLoaclFileDirWithTaskId(const QString &taskId)
{
    QList<DiskTransferRecord> rows = uploadRowsBlock ? uploadRowsBlock() : QList<DiskTransferRecord>();
    rows += QList<DiskTransferRecord>(downloadModels.cbegin(), downloadModels.cend());
    // Only the first row with that taskId counts; if it has no path, or no reveal handler is set,
    // nothing is revealed.
    for (const DiskTransferRecord &row : rows) {
        if (row.taskId == taskId) {
            if (revealBlock && row.filePath)
                revealBlock(*row.filePath);
            return;
        }
    }
}

} // namespace qn
