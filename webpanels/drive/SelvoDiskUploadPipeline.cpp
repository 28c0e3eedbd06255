/*
 * The upload side of the cloud drive: a picked local file becomes a task row, kept both in
 * uploadModels and in the local store, and then runs through one chain. The chain fetches an
 * upload key and address, sends an MD5 check that may accept the file at once, otherwise queues a
 * full send limited to kMaxUploadsAtOnce at a time, and finally registers the document with act
 * "insert". running_ holds the raw pointers of rows whose chain is in flight, and waiting_ with
 * sending_ drive the send queue. A state change writes the whole row through store() and sends the
 * whole list to the page as "updateTransInfo". The list, search, reload and delete entry points
 * work on the same shared rows.
 */
#include "SelvoDiskUploadPipeline.h"

#include "AccountTool.h"
#include "DiskTransferList.h"
#include "PXMMD5Util.h"
#include "PXMScopedBookMark.h"
#include "SQLTool.h"
#include "SiteReplies.h"
#include "SiteSettings.h"
#include "TextHelpers.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QUrl>

#include <utility>

namespace qn {
namespace {

// Status and progress texts as the page and the store read them: "1" queued, "4" sending, "5"
// done, "6" failed; a fast-accepted row shows "100.00", a sent one "100.0".
const QString kZero = QStringLiteral("0");
const QString kQueued = QStringLiteral("1");
const QString kSending = QStringLiteral("4");
const QString kDone = QStringLiteral("5");
const QString kFailed = QStringLiteral("6");
const QString kNoProgress = QStringLiteral("0.00");
const QString kFastDone = QStringLiteral("100.00");
const QString kSentDone = QStringLiteral("100.0");

const QString kDriveFull = QStringLiteral("容量已满，暂时不能进行上传");
const QString kOverCapacity = QStringLiteral("容量超出限制，请重新选择");
// %1 is filled with the account's upload limit text exactly as stored, read as megabytes.
const QString kOverLimit = QStringLiteral("文件大小超出限制\n请上传 %1MB 以内的文档");
// Our own texts for the failures the site's client let pass silently.
const QString kUnreadableFile = QStringLiteral("无法读取该文件，请检查后重新选择");
// Used when the file cannot be opened or fully read at send time, which may be long after it was
// picked.
const QString kSourceGone = QStringLiteral("上传失败：无法读取本地文件");
const QString kNoUploadKey = QStringLiteral("获取上传信息失败，请稍后重试");
const QString kRegistrationRefused = QStringLiteral("文档登记失败");

// Seconds since the epoch as decimal text; a new or reloaded row gets the same value as both
// uploadTime and createTime.
QString now()
{
    return QString::number(QDateTime::currentSecsSinceEpoch());
}

// A missing field reads as an empty string, so request fields and JSON values always get text.
QString text(const std::optional<QString> &field)
{
    return field.value_or(QString());
}

// Sizes come as numbers or as decimal text; anything else is 0.
double sizeOf(const QJsonValue &value)
{
    // Text is trimmed and parsed in the C locale, so " 1048576 " gives 1048576 whatever the user's
    // locale is; "abc", "" or null give 0.
    if (value.isDouble())
        return value.toDouble();
    bool ok = false;
    const double n = QLocale::c().toDouble(value.toString().trimmed(), &ok);
    return ok ? n : 0;
}

// Only a non-empty JSON string passes, so a numeric or null value for the key counts as missing.
bool hasText(const QJsonObject &reply, const QString &key)
{
    const QJsonValue v = reply.value(key);
    return v.isString() && !v.toString().isEmpty();
}

void takePcode(DiskUploadModel &row, const QJsonObject &reply)
{
    // Without "p_code" in the reply the row keeps whatever pcode it already had.
    if (reply.contains(QStringLiteral("p_code")))
        row.pcode = diskAnswerText(reply.value(QStringLiteral("p_code")));
}

// Two rows that put the same document under the same name in one folder.
bool sameUpload(const DiskUploadModel &a, const DiskUploadModel &b)
{
    // Status, pcode and fileId are not compared, so a failed row and a done row of the same file
    // still match.
    return a.md5Id == b.md5Id && a.parentId == b.parentId && a.fileName == b.fileName && a.docType == b.docType;
}

} // namespace

SelvoDiskUploadPipeline::SelvoDiskUploadPipeline(SelvoDiskClient &client, SelvoDiskAnswerSink &sink, SQLTool &store,
                                                 QObject *parent)
    : QObject(parent), client_(client), sink_(sink), store_(store)
{
    // Each stored row gets its own shared pointer, so a chain's lambdas keep the row alive even
    // after it leaves the list.
    for (const DiskUploadModel &row : store_.searchUploadModels())
        uploadModels.append(std::make_shared<DiskUploadModel>(row));
    // The default panel has no owner window and so is application modal; a host can replace it
    // with openPanelOn(its window).
    openPanelBlock = openPanelOn(nullptr);
}

SelvoDiskUploadPipeline::~SelvoDiskUploadPipeline() = default;

// ---------------------------------------------------------------- statics

const QStringList &SelvoDiskUploadPipeline::uploadFileTypes()
{
    // These feed the open panel's name filter as "*.pdf", "*.PDF" and so on; only pdf and xdf are
    // listed in both cases.
    static const QStringList types{"pdf", "PDF", "xdf", "XDF", "xls",  "xlsx", "doc",
                                   "docx", "ppt", "pptx", "xps", "oxps", "cbz",  "epub"};
    return types;
}

QString SelvoDiskUploadPipeline::contentTypeForDocType(const QString &docType)
{
    static const QList<QPair<QString, QString>> table{
        {"pdf", "application/pdf"},
        {"txt", "text/plain"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"xps", "application/vnd.ms-xpsdocument"},
        {"oxps", "application/oxps"},
        {"cbz", "application/x-cbr"},
        {"epub", "application/epub+zip"},
        // Our archives: offered by the open panel, so they must carry their bytes.
        {"xdf", "application/octet-stream"},
    };
    // The match is made in lower case, so "PDF" and "pdf" both give application/pdf; an unlisted
    // type such as "png" gives an empty string, and sendUpload then adds no file part.
    const QString lower = docType.toLower();
    for (const auto &[type, contentType] : table) {
        if (type == lower)
            return contentType;
    }
    return {};
}

QString SelvoDiskUploadPipeline::fullUploadUrl(const QString &token, const QString &uploadKey)
{
    // Each value is percent-encoded so a token holding "&" or "=" cannot split the query; v, ce
    // and client are fixed values.
    auto enc = [](const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    return SiteSettings::join(SiteSettings::uploadBase(), QStringLiteral("/u.do")) +
           QStringLiteral("?cc=%1&v=%2&token=%3&uploadkey=%4&ce=0&client=1")
               .arg(enc(SiteSettings::uploadClientCode()), QStringLiteral("1"), enc(token), enc(uploadKey));
}

std::function<void(const QStringList &, SelvoDiskUploadPipeline::ChooseDone)>
SelvoDiskUploadPipeline::openPanelOn(QWidget *window)
{
    // The QPointer turns into null if the window closes, so the dialog is created without a parent
    // instead of on a dead one.
    QPointer<QWidget> owner(window);
    return [owner](const QStringList &types, ChooseDone done) {
        QStringList patterns;
        for (const QString &t : types)
            patterns.append(QStringLiteral("*.") + t);
        // The dialog frees itself after it closes; its finished handler uses the panel as context,
        // so the handler goes away with it.
        auto *panel = new QFileDialog(owner);
        panel->setFileMode(QFileDialog::ExistingFile);
        panel->setAcceptMode(QFileDialog::AcceptOpen);
        panel->setOption(QFileDialog::ReadOnly, true);   // no new folders
        panel->setNameFilter(patterns.join(QLatin1Char(' ')));
        panel->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(panel, &QFileDialog::finished, panel, [panel, done](int result) {
            const QStringList files = panel->selectedFiles();
            // Cancel, or accept with nothing chosen, reports an empty path, which callers treat as
            // cancel.
            done(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
        });
        panel->open();
    };
}

// ------------------------------------------------------- starting uploads

void SelvoDiskUploadPipeline::boxUploadWithParentID(const QString &parentID)
{
    // Each asynchronous step rechecks self, since the pipeline may be destroyed while user config,
    // capacity or the panel is still pending.
    QPointer<SelvoDiskUploadPipeline> self(this);
    AccountTool::getUserConfigWithDone([self, parentID](const QVariantMap &) {
        if (!self)
            return;
        self->client_.getCapacityWithCallBackMethod(
            QString(), [self, parentID](const QJsonValue &countSize, const QJsonValue &totalSize) {
                if (!self)
                    return;
                const double used = sizeOf(countSize);
                const double total = sizeOf(totalSize);
                // If the capacity reply parses to nothing, total is 0 and used is 0, so the drive
                // counts as full and the panel never opens.
                if (used >= total) {
                    self->sink_.alert(kDriveFull);
                    return;
                }
                if (!self->openPanelBlock)
                    return;
                self->openPanelBlock(uploadFileTypes(), [self, parentID, used, total](const QString &path) {
                    if (!self || path.isEmpty())
                        return;
                    // The bookmark is saved as soon as a file is chosen, before the capacity and
                    // limit checks.
                    PXMScopedBookMark::defaultShareBookmark()->saveOpenFileToBookmarkWithFilePath(path);
                    const double size = sizeOf(pxm_fileSizeWithPath(path));
                    const QString limitText = AccountTool::accountValue(AccountKeys::kUploadMaxSize);
                    const double limit = sizeOf(limitText);
                    // Capacity is checked before the size limit: with used 900 and total 1000, a
                    // file of 150 is refused here even when it is under the limit.
                    if (used + size > total) {
                        self->sink_.alert(kOverCapacity);
                        return;
                    }
                    // The limit is in megabytes: "50" gives 52,428,800, so a 60,000,000-byte file
                    // is refused with "50MB" in the alert. An unparsable limit is 0 and refuses
                    // any non-empty file.
                    if (size > limit * 1024 * 1024) {
                        self->sink_.alert(kOverLimit.arg(limitText));
                        return;
                    }
                    self->uploadFileWithPath(path, parentID);
                });
            });
    });
}

void SelvoDiskUploadPipeline::uploadFileWithPath(const QString &path, const QString &parentID)
{
    // A row the store would refuse, and a check with nothing to send, are
    // worse than a clear refusal now.
    const std::optional<QString> md5 = PXMMD5Util::getFileMD5WithPath(path);
    // An unreadable file is refused here, before any row exists, so nothing reaches the store.
    if (!md5) {
        sink_.alert(kUnreadableFile);
        return;
    }
    const QFileInfo info(path);
    const QString time = now();
    auto row = std::make_shared<DiskUploadModel>();
    // For "/x/Report.Final.PDF", docType becomes "pdf" and fileName "Report.Final", because the
    // complete base name keeps every part but the last suffix.
    row->docType = info.suffix().toLower();
    row->fileId = QString();
    row->fileName = info.completeBaseName();
    row->filePath = path;
    row->fileSize = pxm_fileSizeWithPath(path);
    row->parentId = parentID;
    row->pcode = QString();
    row->status = kQueued;
    row->taskId = uuidString();
    row->type = kZero;
    row->transRatio = kNoProgress;
    row->uploadTime = time;
    row->createTime = time;
    row->md5Id = *md5;
    // The row is in memory and in the store before any request; true makes a fast acceptance list
    // the row's own folder.
    uploadModels.append(row);
    store_.insertDataWithUploadModel(*row);
    runChain(row, true);
}

// --------------------------------------------------------------- the chain

void SelvoDiskUploadPipeline::runChain(const DiskUploadRow &row, bool listRowFolder)
{
    // The row is marked as in flight until endChain, which each ending of the chain reaches: a
    // failed step, the send's reply, or the insert reply.
    running_.insert(row.get());
    QPointer<SelvoDiskUploadPipeline> self(this);
    // A key is fetched for the check and a fresh one again before the full send.
    withUploadKey(row, [self, row, listRowFolder](const QString &key, const QString &url) {
        self->checkMD5OrFastUpload(true, row, key, url, [self, row, listRowFolder](bool accepted, const QJsonObject &reply) {
            if (!self)
                return;
            if (accepted) {
                self->acceptFastUpload(row, reply, listRowFolder);
                return;
            }
            // A refused or failed check goes on to the full send instead of ending the chain.
            self->withUploadKey(row, [self, row](const QString &key, const QString &url) {
                self->uploadFileWithUploadModel(row, key, url, text(row->parentId));
            });
        });
    });
}

void SelvoDiskUploadPipeline::withUploadKey(const DiskUploadRow &row,
                                            std::function<void(const QString &, const QString &)> next)
{
    QPointer<SelvoDiskUploadPipeline> self(this);
    // next runs only when both the key and the address arrived; otherwise the row is failed with
    // the upload-key alert.
    getUplodeInfoWithDoneBlock([self, row, next = std::move(next)](const std::optional<QString> &key,
                                                                   const std::optional<QString> &url) {
        if (!self)
            return;
        if (!key || !url) {
            self->failRow(row, kNoUploadKey);
            return;
        }
        next(*key, *url);
    });
}

void SelvoDiskUploadPipeline::getUplodeInfoWithDoneBlock(UploadInfoBlock doneBlock)
{
    const HttpParams params{{QStringLiteral("act"), QStringLiteral("get_upload_key")},
                            {QStringLiteral("token"), AccountTool::tokenID()}};
    HttpTool::getWithURL(
        SiteSettings::accountApiUrl(), params,
        [doneBlock](const QByteArray &body) {
            const std::optional<QJsonObject> reply = jsonObjectFromBody(body);
            // Success needs "result" 1 and both values as non-empty strings; anything else, a
            // network error included, reports both values as nullopt.
            if (reply && integerValueOfJson(reply->value(QStringLiteral("result"))) == 1 &&
                hasText(*reply, QStringLiteral("uploadkey")) && hasText(*reply, QStringLiteral("upload_url"))) {
                doneBlock(reply->value(QStringLiteral("uploadkey")).toString(),
                          reply->value(QStringLiteral("upload_url")).toString());
                return;
            }
            doneBlock(std::nullopt, std::nullopt);
        },
        [doneBlock](const HttpError &) { doneBlock(std::nullopt, std::nullopt); });
}

void SelvoDiskUploadPipeline::checkMD5OrFastUpload(bool first, const DiskUploadRow &row, const QString &uploadKey,
                                                   const QString &uploadUrl, CheckBlock doneBlock)
{
    // The MD5 is sent upper-cased and fn carries the full local path; ce is "1" in the first round
    // and "2" in the second.
    const HttpParams fields{
        {QStringLiteral("uploadkey"), uploadKey},
        {QStringLiteral("v"), QStringLiteral("1")},
        {QStringLiteral("md5"), text(row->md5Id).toUpper()},
        {QStringLiteral("uk"), SiteSettings::uploadUserCode()},
        {QStringLiteral("ce"), first ? QStringLiteral("1") : QStringLiteral("2")},
        {QStringLiteral("fn"), text(row->filePath)},
        {QStringLiteral("cc"), SiteSettings::uploadClientCode()},
        {QStringLiteral("token"), AccountTool::tokenID()},
    };
    QPointer<SelvoDiskUploadPipeline> self(this);
    HttpTool::postWithURL(
        uploadUrl, fields,
        [self, first, row, uploadKey, uploadUrl, doneBlock](const QByteArray &body) {
            if (!self)
                return;
            const QJsonObject reply = jsonObjectFromBody(body).value_or(QJsonObject());
            const bool success = diskReplySucceeded(reply);
            // Only a successful first round whose "type" is the string "1" asks for a second
            // round; a successful first round without it reports false and leads to a full send,
            // and only a successful second round counts as accepted.
            if (first && success && reply.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("1"))) {
                self->checkMD5OrFastUpload(false, row, uploadKey, uploadUrl, doneBlock);
                return;
            }
            // A first check the site refused goes on to the full upload,
            // as a failed one does, rather than leaving the row stuck.
            doneBlock(!first && success, reply);
        },
        [self, doneBlock](const HttpError &) {
            // A network error in either round also reports false, which leads on to the full send.
            if (self)
                doneBlock(false, {});
        });
}

void SelvoDiskUploadPipeline::acceptFastUpload(const DiskUploadRow &row, const QJsonObject &reply,
                                               bool listRowFolder)
{
    // The row is stored as done and shown before registration, so it stays done even if "insert"
    // fails later.
    row->transRatio = kFastDone;
    row->status = kDone;
    takePcode(*row, reply);
    store(row);
    removeFailedTwins(row);
    tellPage();
    QPointer<SelvoDiskUploadPipeline> self(this);
    // The listing follows registration whether or not it succeeded: the row's own folder for a
    // fresh upload, otherwise the folder the page shows.
    insertDocumentWithUploadModel(row, text(row->parentId), reply, [self, row, listRowFolder](bool) {
        if (!self || !self->listFolderBlock)
            return;
        if (listRowFolder)
            self->listFolderBlock(text(row->parentId));
        else if (self->currentParentIDBlock)
            self->listFolderBlock(self->currentParentIDBlock());
    });
}

// ----------------------------------------------------------- full uploads

void SelvoDiskUploadPipeline::uploadFileWithUploadModel(const DiskUploadRow &row, const QString &uploadKey,
                                                        const QString &, const QString &parentID)
{
    // The row joins waiting_ in arrival order; the "4" reaches the page with the first
    // even-percent progress report.
    row->status = kSending;
    running_.insert(row.get());
    waiting_.append({row, uploadKey, parentID});
    sendNextUpload();
}

void SelvoDiskUploadPipeline::sendNextUpload()
{
    // sending_ counts sends in flight; with a limit of N, at most N run at once and the rest wait
    // for finished() to pull them.
    while (sending_ < kMaxUploadsAtOnce && !waiting_.isEmpty())
        sendUpload(waiting_.takeFirst());
}

void SelvoDiskUploadPipeline::sendUpload(const PendingUpload &upload)
{
    const DiskUploadRow row = upload.row;
    // Read only now, so waiting uploads hold no file in memory.
    QFile file(text(row->filePath));
    if (!file.open(QIODevice::ReadOnly)) {
        failRow(row, kSourceGone);
        return;
    }
    // The whole file is held in memory during its send, and a read error fails the row instead of
    // sending a truncated file.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        failRow(row, kSourceGone);
        return;
    }
    QList<HttpFilePart> parts;
    const QString contentType = contentTypeForDocType(text(row->docType));
    if (!contentType.isEmpty())
        parts.append({text(row->fileName), QFileInfo(text(row->filePath)).fileName(), contentType, bytes});

    ++sending_;
    QPointer<SelvoDiskUploadPipeline> self(this);
    // Each upload frees its turn exactly once, whichever way it ends.
    auto finished = [self] {
        if (!self)
            return;
        --self->sending_;
        self->sendNextUpload();
    };
    const QString parentID = upload.parentID;
    HttpTool::uploadWithURL(
        fullUploadUrl(AccountTool::tokenID(), upload.uploadKey), parts,
        [self, row](qint64 sent, qint64 expected) {
            if (!self || expected <= 0)
                return;
            // For 3,000 of 8,000 bytes, percent is 37 and the page is not told; 38 would tell it.
            // Progress lives only in memory until a later store.
            const int percent = int(float(sent) / float(expected) * 100.0f);
            row->transRatio = QString::number(percent);
            if (percent % 2 == 0)
                self->tellPage();
        },
        [self, row, parentID, finished](const QByteArray &body) {
            finished();
            if (!self)
                return;
            // A reply without a readable "result" is no proof the file
            // arrived, so it counts as refused.
            const std::optional<QJsonObject> reply = jsonObjectFromBody(body);
            const std::optional<long long> result =
                reply ? integerValueOfJson(reply->value(QStringLiteral("result"))) : std::nullopt;
            // A missing or unreadable result is nullopt, which is not 0, so it fails the row, as
            // any non-zero result does; this path gives no alert.
            if (result != 0) {
                row->status = kFailed;
                row->transRatio = kNoProgress;
                self->tellPage();
                self->store(row);
                self->endChain(row);
                return;
            }
            // A send succeeds on "result" 0, whereas get_upload_key succeeds on 1.
            row->transRatio = kSentDone;
            row->status = kDone;
            takePcode(*row, *reply);
            self->store(row);
            self->removeFailedTwins(row);
            self->tellPage();
            self->insertDocumentWithUploadModel(row, parentID, *reply, [self](bool) {
                if (self && self->listFolderBlock && self->currentParentIDBlock)
                    self->listFolderBlock(self->currentParentIDBlock());
            });
        },
        [self, row, finished](const HttpError &error) {
            finished();
            if (self)
                self->failRow(row, SelvoDiskClient::failureText(error, QStringLiteral("upload")));
        },
        kUploadTimeoutMs);
}

void SelvoDiskUploadPipeline::insertDocumentWithUploadModel(const DiskUploadRow &row, const QString &,
                                                            const QJsonObject &, std::function<void(bool)> doneBlock)
{
    // The registered name is rebuilt as base name, ".", and the lower-case docType; size is the
    // row's fileSize text.
    const HttpParams params{
        {QStringLiteral("act"), QStringLiteral("insert")},
        {QStringLiteral("type"), QStringLiteral("2")},
        {QStringLiteral("name"), text(row->fileName) + QLatin1Char('.') + text(row->docType)},
        {QStringLiteral("format"), text(row->docType)},
        {QStringLiteral("parent_id"), text(row->parentId)},
        {QStringLiteral("p_code"), text(row->pcode)},
        {QStringLiteral("token"), AccountTool::tokenID()},
        {QStringLiteral("size"), text(row->fileSize)},
    };
    QPointer<SelvoDiskUploadPipeline> self(this);
    SelvoDiskClient::getAct(
        QStringLiteral("insert"), params,
        [self, row, doneBlock](const QByteArray &body) {
            if (!self)
                return;
            // The chain ends as soon as "insert" answers, before the outcome is read, so a reload
            // of the row is no longer blocked.
            self->endChain(row);
            const QJsonObject reply = jsonObjectFromBody(body).value_or(QJsonObject());
            if (diskReplySucceeded(reply)) {
                // The stored uploadTime is replaced by the site's "time" from the reply.
                row->uploadTime = diskAnswerText(reply.value(QStringLiteral("time")));
                self->store(row);
                if (doneBlock)
                    doneBlock(true);
                return;
            }
            const QString message = diskAnswerText(reply.value(QStringLiteral("message")));
            // The site's message, or the fallback when it is empty, is shown, and doneBlock still
            // runs with false, so callers list the folder anyway.
            self->sink_.alert(message.isEmpty() ? kRegistrationRefused : message);
            if (self && doneBlock)
                doneBlock(false);
        },
        [self, row](const HttpError &error) {
            if (!self)
                return;
            self->endChain(row);
            // The drive may hold the document anyway: the listing is read
            // again, and the alert says how that went.
            if (SelvoDiskClient::mayHaveReachedTheSite(error))
                self->client_.tellUnconfirmedChange(QStringLiteral("register"), error);
            else
                self->sink_.alert(SelvoDiskClient::failureText(error, QStringLiteral("register")));
        });
}

// ------------------------------------------------------------ row helpers

void SelvoDiskUploadPipeline::tellPage()
{
    // The full list is sent each time, not just the row that changed.
    sink_.answerPage(QStringLiteral("updateTransInfo"), {uploadModelsToJSONStringWithKey()});
}

void SelvoDiskUploadPipeline::store(const DiskUploadRow &row)
{
    store_.updateDataWithUploadModel(*row);
}

void SelvoDiskUploadPipeline::failRow(const DiskUploadRow &row, const QString &alertText)
{
    // Order: memory, then page, then store, then the chain ends, and the alert comes last.
    row->transRatio = kNoProgress;
    row->status = kFailed;
    tellPage();
    store(row);
    endChain(row);
    sink_.alert(alertText);
}

void SelvoDiskUploadPipeline::endChain(const DiskUploadRow &row)
{
    running_.remove(row.get());
}

void SelvoDiskUploadPipeline::removeFailedTwins(const DiskUploadRow &done)
{
    // The loop runs over a copy, since removeRow changes uploadModels; rows still in a chain and
    // the done row itself are kept.
    const QList<DiskUploadRow> rows = uploadModels;
    for (const DiskUploadRow &row : rows) {
        if (row != done && row->status == kFailed && !running_.contains(row.get()) && sameUpload(*row, *done))
            removeRow(row);
    }
}

DiskUploadRow SelvoDiskUploadPipeline::rowWithTaskId(const QString &taskId) const
{
    // The first row with that id, or null when none has it.
    for (const DiskUploadRow &row : uploadModels) {
        if (row->taskId == taskId)
            return row;
    }
    return nullptr;
}

void SelvoDiskUploadPipeline::removeRow(const DiskUploadRow &row)
{
    // The row leaves the store first, then memory; chains still holding its pointer keep it alive.
    store_.deleteDataWithUploadModel(*row);
    uploadModels.removeOne(row);
}

// ------------------------------------------------------------------ lists

QString SelvoDiskUploadPipeline::uploadModelsToJSONStringWithKey(const std::optional<QString> &key) const
{
    QList<DiskTransferRecord> rows;
    rows.reserve(uploadModels.size());
    // Each shared row is copied into a plain record; key is passed on to the shared list
    // formatter.
    for (const DiskUploadRow &row : uploadModels)
        rows.append(*row);
    return transferModelsToJSONString(rows, key);
}

void SelvoDiskUploadPipeline::boxUpLoadListWithKey(const QString &key, const QString &, const QString &pageString,
                                                   const QString &methodString)
{
    // With no method name the list is built but nothing is answered; otherwise the page gets list,
    // "0", key, page, "0".
    const QString list = uploadModelsToJSONStringWithKey(key);
    if (!methodString.isEmpty())
        sink_.answerPage(methodString, {list, kZero, key, pageString, kZero});
}

void SelvoDiskUploadPipeline::searchUploadListWithKeyword(const QString &keyword)
{
    QJsonArray list;
    for (const DiskUploadRow &row : uploadModels) {
        // A case-insensitive substring test, so an empty keyword matches every row; file_count
        // counts all rows, not only matches.
        if (!text(row->fileName).toUpper().contains(keyword.toUpper()))
            continue;
        list.append(QJsonObject{
            {"md5Id", text(row->md5Id)},
            {"filePath", text(row->filePath)},
            {"fileName", text(row->fileName)},
            {"fileSize", text(row->fileSize)},
            {"type", text(row->type)},
            {"status", text(row->status)},
            {"docType", text(row->docType)},
            {"uploadTime", text(row->uploadTime)},
        });
    }
    const QJsonObject top{{"task_name", "task_box_upload"},
                          {"file_count", QString::number(uploadModels.size())},
                          {"file_list", list}};
    sink_.answerPage(QStringLiteral("init_box_upload_list"),
                     {QString::fromUtf8(QJsonDocument(top).toJson(QJsonDocument::Compact)), kZero});
}

void SelvoDiskUploadPipeline::boxUpSigReloadWithTaskId(const QString &taskId)
{
    const DiskUploadRow row = rowWithTaskId(taskId);
    // A chain still running would race the new one over the same row.
    if (!row || running_.contains(row.get()))
        return;
    // The document is on the drive already, or on its way there, by
    // another row: sending it again would make a second copy.
    for (const DiskUploadRow &other : uploadModels) {
        if (other != row && sameUpload(*other, *row) &&
            (other->status == kDone || running_.contains(other.get()))) {
            // A twin that is done or running stops the reload; the row is removed only if it has
            // failed, otherwise it stays as it is.
            if (row->status == kFailed) {
                removeRow(row);
                tellPage();
            }
            return;
        }
    }
    const QString time = now();
    // These values reach the store only when a later step of the chain stores the row; false makes
    // a fast acceptance list the page's folder.
    row->status = kQueued;
    row->transRatio = kNoProgress;
    row->uploadTime = time;
    row->createTime = time;
    runChain(row, false);
}

void SelvoDiskUploadPipeline::deleteMultiUploadListWithTaskIdString(const QString &taskIds,
                                                                    const QString &methodString)
{
    // Ids not found are skipped silently; each removed row answers "0" and its id.
    for (const QString &id : taskIds.split(QLatin1Char(','))) {
        const DiskUploadRow row = rowWithTaskId(id);
        if (!row)
            continue;
        removeRow(row);
        if (!methodString.isEmpty())
            sink_.answerPage(methodString, {kZero, id});
    }
}

void SelvoDiskUploadPipeline::boxSigUploadDeleteWithMd5Id(const QString &md5Id)
{
    for (const DiskUploadRow &row : uploadModels) {
        if (row->md5Id == md5Id) {
            // Only the first row with that md5 is removed, and the loop stops at once, since
            // removeRow changes the list being walked.
            removeRow(DiskUploadRow(row));
            return;
        }
    }
}

void SelvoDiskUploadPipeline::boxSigUploadDeleteWithMd5Ids(const QString &md5Ids)
{
    // Each piece keeps only its text before the first "_", so "abc_12" removes by "abc"; a piece
    // without "_" is used whole.
    for (const QString &piece : md5Ids.split(QLatin1Char(',')))
        boxSigUploadDeleteWithMd5Id(piece.section(QLatin1Char('_'), 0, 0));
}

} // namespace qn
