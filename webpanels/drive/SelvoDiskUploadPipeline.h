#pragma once

#include "DiskTransferModels.h"
#include "SelvoDiskClient.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace qn {

class SQLTool;

// One upload task. Shared, so that a chain still running for a row that was
// removed from the list goes on changing only its own object.
using DiskUploadRow = std::shared_ptr<DiskUploadModel>;

// The cloud drive's uploads: the checks before a file is taken, the task
// rows (in memory and in the local store), the chain of site requests of
// each task and the upload list the drive page shows. It answers through
// the drive's sink ("updateTransInfo" with the whole list, alerts), so it
// runs without a web view.
//
// A task's chain: upload key -> MD5 check (a site that holds the file
// already stores it without receiving it) -> otherwise a new key and the
// full multipart upload -> registration of the document in its folder ->
// the folder listed again. Everything runs on the main thread; each chain
// holds its row and holds the pipeline weakly. The token and upload keys
// never reach a log.
class SelvoDiskUploadPipeline : public QObject {
    Q_OBJECT
public:
    // The rows are read from the store at once.
    SelvoDiskUploadPipeline(SelvoDiskClient &client, SelvoDiskAnswerSink &sink, SQLTool &store,
                            QObject *parent = nullptr);
    ~SelvoDiskUploadPipeline() override;

    // Every task: the stored rows in table order, then the new ones.
    QList<DiskUploadRow> uploadModels;

    // Asks the user for one file of the given extensions and calls done
    // with its path, or with "" when the user cancelled. Set by the host
    // (a window-modal panel on the drive's window) or by tests.
    using ChooseDone = std::function<void(const QString &path)>;
    std::function<void(const QStringList &types, ChooseDone done)> openPanelBlock;
    // Lists a drive folder again with the drive's stored listing request.
    std::function<void(const QString &parentID)> listFolderBlock;
    // The folder the drive page shows.
    std::function<QString()> currentParentIDBlock;

    // A window-modal open panel on the window (none: a free-standing one).
    static std::function<void(const QStringList &, ChooseDone)> openPanelOn(QWidget *window);
    // The extensions the open panel offers, in order.
    static const QStringList &uploadFileTypes();
    // The content type of the file part for a lower-case extension; empty
    // for a type that is not uploaded.
    static QString contentTypeForDocType(const QString &docType);
    // The full upload's address on the upload host, every query value
    // percent-encoded.
    static QString fullUploadUrl(const QString &token, const QString &uploadKey);

    static constexpr int kMaxUploadsAtOnce = 3;
    static constexpr int kUploadTimeoutMs = 30000;

    // The user-facing upload into a folder: configuration, capacity, the
    // open panel, the size checks, then the task.
    void boxUploadWithParentID(const QString &parentID);
    // Creates the task for a checked file and starts its chain. A file that
    // cannot be read is refused with an alert and makes no row.
    void uploadFileWithPath(const QString &path, const QString &parentID);

    // "get_upload_key": done(key, check address) once; both absent unless
    // the reply's "result" is 1 and both are non-empty texts.
    using UploadInfoBlock = std::function<void(const std::optional<QString> &uploadKey,
                                               const std::optional<QString> &uploadUrl)>;
    void getUplodeInfoWithDoneBlock(UploadInfoBlock doneBlock);
    // The MD5 check ("ce" 1 first, 2 for the follow-up the site asks for
    // with "type" "1"). done(accepted, reply); a failed request gives
    // (false, {}).
    using CheckBlock = std::function<void(bool accepted, const QJsonObject &reply)>;
    void checkMD5OrFastUpload(bool first, const DiskUploadRow &row, const QString &uploadKey,
                              const QString &uploadUrl, CheckBlock doneBlock);
    // The full upload; waits while three others are being sent.
    void uploadFileWithUploadModel(const DiskUploadRow &row, const QString &uploadKey, const QString &uploadUrl,
                                   const QString &parentID);
    // Registers the stored document in the row's folder ("insert" type 2).
    // done(registered) runs on any reply, not after a failed request.
    void insertDocumentWithUploadModel(const DiskUploadRow &row, const QString &parentID, const QJsonObject &dict,
                                       std::function<void(bool)> doneBlock);

    // The upload list text: "file_count" of every row, "file_list" of the
    // rows whose fileName holds the key (all rows for an absent or empty
    // key), twelve members each.
    QString uploadModelsToJSONStringWithKey(const std::optional<QString> &key = std::nullopt) const;
    // "boxUpLoadList": cb(list, "0", key, page, "0").
    void boxUpLoadListWithKey(const QString &key, const QString &sortType, const QString &pageString,
                              const QString &methodString);
    // "boxUpSearch": init_box_upload_list(list, "0"), names matched
    // without regard to case.
    void searchUploadListWithKeyword(const QString &keyword);
    // "boxUpSigReload": the row's chain again from the key. A row whose
    // chain is still running is left alone; a failed row whose document
    // another row has put (or is putting) in that folder under that name
    // is removed instead, as sending it again would make a second copy.
    void boxUpSigReloadWithTaskId(const QString &taskId);
    // "deleteMultiUploadList": ids joined by ","; cb("0", id) per row removed.
    void deleteMultiUploadListWithTaskIdString(const QString &taskIds, const QString &methodString);
    // Removals by MD5: one row, or a "," list of "md5_…" pieces.
    void boxSigUploadDeleteWithMd5Id(const QString &md5Id);
    void boxSigUploadDeleteWithMd5Ids(const QString &md5Ids);

    // Full uploads being sent, and those waiting for a turn.
    int uploadsSending() const { return sending_; }
    int uploadsWaiting() const { return int(waiting_.size()); }

private:
    struct PendingUpload {
        DiskUploadRow row;
        QString uploadKey;
        QString parentID;
    };

    void tellPage();
    void store(const DiskUploadRow &row);
    DiskUploadRow rowWithTaskId(const QString &taskId) const;
    void removeRow(const DiskUploadRow &row);
    // Ends a chain as failed ("6"): page told, row stored, the alert shown.
    void failRow(const DiskUploadRow &row, const QString &alertText);
    // Asks for a key; a missing one ends the row as failed.
    void withUploadKey(const DiskUploadRow &row, std::function<void(const QString &, const QString &)> next);
    // A fast upload accepted: row done, stored, told, registered, listed.
    void acceptFastUpload(const DiskUploadRow &row, const QJsonObject &reply, bool listRowFolder);
    // Key, first check and what follows.
    void runChain(const DiskUploadRow &row, bool listRowFolder);
    void sendNextUpload();
    void sendUpload(const PendingUpload &upload);
    void endChain(const DiskUploadRow &row);
    // Removes the failed rows of the same document, name and folder as a
    // row just done: what they failed to send is on the drive now.
    void removeFailedTwins(const DiskUploadRow &done);

    SelvoDiskClient &client_;
    SelvoDiskAnswerSink &sink_;
    SQLTool &store_;
    QList<PendingUpload> waiting_;
    int sending_ = 0;
    QSet<const DiskUploadModel *> running_;
};

} // namespace qn
