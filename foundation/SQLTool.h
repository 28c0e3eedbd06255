#pragma once

#include "DiskTransferModels.h"
#include "FileModels.h"

#include <QList>
#include <QString>

#include <optional>

namespace qn {

// The local store "reader.sqlite" in the cache folder: collections, reading
// history and the cloud drive's two transfer lists. Each call opens the
// database, runs one statement with bound values and closes it again; the
// store reports no failures to its callers (a failed query gives an empty
// list, a failed write changes nothing) but logs each one, and a failed
// write of a collection or history row is told to the user once per cause
// (reportSaveFailure). A database that
// fails SQLite's quick check when the store is made is renamed aside
// with the time and replaced by a fresh one; so is anything but a regular
// file in its place or in that of a file SQLite keeps beside it (a FIFO
// there would hold every call), moved unopened, and a call that finds one
// there later opens nothing. Main thread only: two calls
// must never interleave.
class SQLTool {
public:
    // The one store, over qn::cacheFolder(); made and set up on first call.
    static SQLTool &sharedSQLTool();
    // A store over another folder (tests and tools): creates the folder and
    // the tables, as the shared store does on first use.
    explicit SQLTool(const QString &cacheFolder);

    SQLTool(const SQLTool &) = delete;
    SQLTool &operator=(const SQLTool &) = delete;

    QString databasePath() const { return path_; }
    // Where a damaged database was moved when this store was made; empty
    // when none was.
    QString movedAsidePath() const { return movedAsidePath_; }

    // Collections. Update and delete are keyed by createTime; a record read
    // from or inserted into the store hits only its own row.
    void insertDataWithCollectionFileModel(CollectionFileModel &model);
    void updateDataWithCollectionFileModel(const CollectionFileModel &model);
    void deleteDataWithCollectionFileModel(const CollectionFileModel &model);
    QList<CollectionFileModel> searchCollectionDatalist();
    // Kind "web"/"local-xdf" matches fileId and kind, any other kind
    // fileName and kind.
    QList<CollectionFileModel> searchCollectionModelWithFileName(const std::optional<QString> &fileName,
                                                                 const std::optional<QString> &type);
    QList<CollectionFileModel> searchCollectionModelWithFileName(const std::optional<QString> &fileName,
                                                                 quint64 currentPage,
                                                                 const std::optional<QString> &type);
    // "local" entries of the file at that path: every page, or one page.
    QList<CollectionFileModel> searchLocalCollectionModelsWithFilePath(const QString &fileRealPath,
                                                                       std::optional<quint64> currentPage);

    // History. Update: createTime by fileId (online kinds), or by
    // fileRealPath, and there the local rows' fileCachePath too.
    void insertDataWithHistoryFileModel(HistoryFileModel &model);
    void updateDataWithHistoryFileModel(const HistoryFileModel &model);
    void deleteDataWithHistoryFileModel(const HistoryFileModel &model);
    QList<HistoryFileModel> searchHistoryFileModel();
    // Kind "web"/"local-xdf": fileId among rows of both online kinds; any
    // other kind: fileRealPath and that kind.
    QList<HistoryFileModel> searchHistoryFileModelWithFileName(const std::optional<QString> &fileName,
                                                               const std::optional<QString> &type);
    void deleteAllHistoryData();

    // Transfer lists, keyed by taskId; md5Id is written by the insert only.
    void insertDataWithUploadModel(const DiskUploadModel &model);
    void updateDataWithUploadModel(const DiskUploadModel &model);
    void deleteDataWithUploadModel(const DiskUploadModel &model);
    QList<DiskUploadModel> searchUploadModels();
    QList<DiskUploadModel> searchUploadModelsWithTaskId(const std::optional<QString> &taskId);
    void deleteAllUploadModels();

    void insertDataWithDownloadModel(const DiskDownloadModel &model);
    void updateDataWithDownloadModel(const DiskDownloadModel &model);
    // Writes the row's partialSize, partialTime and partialMark; a missing
    // row changes nothing.
    void updatePartialWithDownloadModel(const DiskDownloadModel &model);
    void deleteDataWithDownloadModel(const DiskDownloadModel &model);
    QList<DiskDownloadModel> searchDownloadModels();
    QList<DiskDownloadModel> searchDownloadModelsWithTaskId(const std::optional<QString> &taskId);
    void deleteAllDownloadModels();

private:
    void initDataBase(const QString &cacheFolder);
    // Every row a search steps through, each record remembering its row.
    // A member because the row id is for the store's eyes only.
    template <class Model, class Rows>
    static QList<Model> readRows(Rows &st);

    QString path_;
    QString movedAsidePath_;
};

} // namespace qn
