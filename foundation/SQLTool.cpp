/*
 * Keeps the reader's collections, reading history and upload and download lists in one SQLite
 * file, reader.sqlite, inside the cache folder. The shared SQLTool prepares that file when it is
 * first used: it sets aside non-regular files and damaged stores, then creates missing tables and
 * adds missing columns in one transaction. Each later call opens its own Database, prepares one
 * Statement with bound values, steps it, and closes both on return, so no connection is held
 * between calls. Failed collection and history writes are logged and reported to the user; failed
 * transfer-list writes are only logged. Rows are read back by column name into the model types.
 */
#include "SQLTool.h"

#include "AppPaths.h"
#include "OwnFiles.h"
#include "SaveFailures.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>

#include <sqlite3.h>
#include <sys/stat.h>

namespace qn {
namespace {

// Every store warning goes under this one category, so Qt's logging rules can switch them on or
// off together.
Q_LOGGING_CATEGORY(lcStore, "quillnest.store")

using Text = std::optional<QString>;

// What the user is told of a failed write, from SQLite's result code.
QString failureReason(int code)
{
    // The mask reduces an extended code to its primary code. For example, SQLITE_IOERR_WRITE is
    // 778, and 778 & 0xff is 10, which is SQLITE_IOERR, so every I/O variant gets the same reason.
    switch (code & 0xff) {
    case SQLITE_FULL:
        return QStringLiteral("磁盘空间不足");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("“reader.sqlite”不可写入");
    case SQLITE_CANTOPEN:
        return QStringLiteral("无法打开“reader.sqlite”");
    case SQLITE_IOERR:
        return QStringLiteral("读写“reader.sqlite”出错");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("“reader.sqlite”已损坏");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("“reader.sqlite”正被占用");
    default:
        // Any code without a reason of its own falls back to SQLite's own description of it.
        return QString::fromUtf8(sqlite3_errstr(code));
    }
}

// Each table has its own autoincrement id. The collection and history readers copy it into
// storeRowId, so a later update or delete can name a single row.
const char kCreateCollection[] =
    "CREATE TABLE IF NOT EXISTS reader_collection ('id' integer PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "fileId text NOT NULL, type text NOT NULL, fileName text NOT NULL, fileCachePath text NOT NULL, "
    "fileRealPath text NOT NULL, fileFormat text NOT NULL, pageCount integer NOT NULL, "
    "currentPage integer NOT NULL, subTitle text NOT NULL, createTime text NOT NULL);";
const char kCreateHistory[] =
    "CREATE TABLE IF NOT EXISTS reader_history ('id' integer PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "fileId text NOT NULL, type text NOT NULL, fileName text NOT NULL, fileCachePath text NOT NULL, "
    "fileRealPath text NOT NULL, currentPage integer NOT NULL, createTime text NOT NULL);";
const char kCreateUploads[] =
    "CREATE TABLE IF NOT EXISTS doc_disk_uploadlist ('id' integer PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "docType text NOT NULL, fileId text NOT NULL, fileName text NOT NULL, filePath text NOT NULL, "
    "fileSize text NOT NULL, parentId text NOT NULL, pcode text NOT NULL, status text NOT NULL, "
    "taskId text NOT NULL, type text NOT NULL, transRatio text NOT NULL, uploadTime text NOT NULL, "
    "createTime text NOT NULL, md5Id text NOT NULL);";
// The download table's partial columns are not declared here; initDataBase adds them with
// ensureColumn, which also reaches tables made before those columns existed.
const char kCreateDownloads[] =
    "CREATE TABLE IF NOT EXISTS doc_disk_downloadlist ('id' integer PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "docType text NOT NULL, fileId text NOT NULL, fileName text NOT NULL, filePath text NOT NULL, "
    "fileSize text NOT NULL, parentId text NOT NULL, pcode text NOT NULL, status text NOT NULL, "
    "taskId text NOT NULL, type text NOT NULL, transRatio text NOT NULL, uploadTime text NOT NULL, "
    "createTime text NOT NULL, md5Id text NOT NULL);";

// Only these two kinds identify a document by fileId. Every other kind, including an absent type,
// is matched by name or path instead.
bool isOnlineKind(const Text &type)
{
    return type && (*type == QLatin1String("web") || *type == QLatin1String("local-xdf"));
}

// The files SQLite opens beside the database: it reads and writes each,
// following links, and anything but a regular file in a place would hold a
// read for good (a FIFO), fail every open (a folder, a link to one) or
// have it write outside the folder (a link).
constexpr const char *kDatabaseFiles[] = {"", "-journal", "-wal", "-shm"};

// lstat inspects the entry itself, not a link's target. A missing file makes lstat fail and still
// passes, so a store not yet made is accepted. For example, a folder at reader.sqlite-wal makes
// S_ISREG false, and so the whole check returns false.
bool onlyRegularFiles(const QString &path)
{
    for (const char *suffix : kDatabaseFiles) {
        struct stat st;
        if (::lstat(QFile::encodeName(path + QLatin1String(suffix)).constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return false;
    }
    return true;
}

// One open of the database for the length of one store call.
class Database {
public:
    explicit Database(const QString &path)
    {
        // The check comes before the open, so SQLite never touches such a file. SQLITE_CANTOPEN is
        // recorded so that a later write reports it as an open failure.
        if (!onlyRegularFiles(path)) {
            qCWarning(lcStore, "reader.sqlite or a file beside it is not a regular file; not opened");
            openError_ = SQLITE_CANTOPEN;
            return;
        }
        const QByteArray file = QFile::encodeName(path);
        // SQLITE_OPEN_NOFOLLOW makes SQLite refuse a database path that is a symbolic link, which
        // also covers a link that appears after the lstat check. SQLITE_OPEN_CREATE makes a
        // missing file.
        openError_ = sqlite3_open_v2(file.constData(), &db_,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (openError_ != SQLITE_OK) {
            // sqlite3_open_v2 can hand back a handle even when it fails, and that handle must
            // still be closed. A null handle means SQLite could not allocate one.
            qCWarning(lcStore, "reader.sqlite cannot be opened: %s", db_ ? sqlite3_errmsg(db_) : "out of memory");
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    sqlite3 *handle() const { return db_; }
    // SQLite's code when the open failed.
    int openError() const { return openError_; }

private:
    sqlite3 *db_ = nullptr;
    int openError_ = SQLITE_OK;
};

// A prepared statement. Values are only ever bound, never written into the
// SQL text; columns are read by name. A statement that failed to prepare
// binds nothing, steps no row and reports failure.
class Statement {
public:
    // error_ starts as the open's code, so a statement on a database that never opened still
    // reports why.
    Statement(const Database &db, const char *sql) : db_(db.handle()), sql_(sql), error_(db.openError())
    {
        // A failed prepare leaves stmt_ null. From then on every bind is skipped and run, save and
        // next all report failure.
        if (!db_ || sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            if (db_) {
                error_ = sqlite3_extended_errcode(db_);
                qCWarning(lcStore, "reader.sqlite refused \"%s\": %s", sql, sqlite3_errmsg(db_));
            }
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            return;
        }
        // Column indexes are looked up once, right after preparing. The "select *" rows are then
        // read by name, whatever order the table's columns are in, including columns that ALTER
        // TABLE added later.
        const int count = sqlite3_column_count(stmt_);
        for (int i = 0; i < count; ++i)
            columns_.insert(QByteArray(sqlite3_column_name(stmt_, i)), i);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // An absent text binds NULL, which a NOT NULL column refuses.
    Statement &text(const Text &value)
    {
        // The index advances even when there is no prepared statement, so the binds stay in step.
        // Each bind takes the next parameter, which is why ?1, ?2 and ?3 in the local history
        // update match the first, second and third bind, with ?2 bound once but used twice.
        const int index = ++bound_;
        if (!stmt_)
            return *this;
        if (!value) {
            sqlite3_bind_null(stmt_, index);
        } else {
            const QByteArray utf8 = value->toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes. This is needed because utf8 is freed
            // when this block ends.
            sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        return *this;
    }
    // The value is stored as SQLite's signed 64-bit integer, and columnUnsigned casts it back to
    // unsigned.
    Statement &unsignedInteger(quint64 value)
    {
        const int index = ++bound_;
        if (stmt_)
            sqlite3_bind_int64(stmt_, index, sqlite3_int64(value));
        return *this;
    }
    Statement &rowId(qint64 value)
    {
        const int index = ++bound_;
        if (stmt_)
            sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }

    // Runs a statement that returns no rows; true when it completed. A
    // failure is logged (the statement, never its values): the store's
    // callers are told nothing, so the log is where a full disk shows.
    bool run()
    {
        if (!stmt_)
            return false;
        // Only SQLITE_DONE counts as success. A statement that produced a row, or any error,
        // returns false and records the extended code for save to report.
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_DONE) {
            error_ = sqlite3_extended_errcode(db_);
            qCWarning(lcStore, "reader.sqlite failed \"%s\": %s", sql_, sqlite3_errmsg(db_));
        }
        return rc == SQLITE_DONE;
    }
    // run() for a write of the user's data: a failure is also told to the
    // user, once per cause, as what was not saved.
    bool save(const QString &what)
    {
        if (run())
            return true;
        // If a failure left no code recorded, the generic SQLITE_ERROR is used, so failureReason
        // still produces a reason.
        reportSaveFailure(what, failureReason(error_ == SQLITE_OK ? SQLITE_ERROR : error_));
        return false;
    }
    bool next()
    {
        if (!stmt_)
            return false;
        // The end of the rows and an error both end the caller's loop with false. An error is only
        // logged, so the caller gets the rows read up to that point.
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            qCWarning(lcStore, "reader.sqlite failed reading \"%s\": %s", sql_, sqlite3_errmsg(db_));
        return rc == SQLITE_ROW;
    }

    Text columnText(const char *name) const
    {
        // A name the statement has no column for, or a NULL value, reads as absent. For example,
        // the partial columns of a download row are NULL until updatePartialWithDownloadModel
        // writes them.
        const int i = columns_.value(QByteArray(name), -1);
        if (i < 0 || sqlite3_column_type(stmt_, i) == SQLITE_NULL)
            return std::nullopt;
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, i));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(stmt_, i));
    }
    quint64 columnUnsigned(const char *name) const
    {
        const int i = columns_.value(QByteArray(name), -1);
        if (i < 0 || sqlite3_column_type(stmt_, i) == SQLITE_NULL)
            return 0;
        return quint64(sqlite3_column_int64(stmt_, i));
    }
    qint64 columnInteger(const char *name) const
    {
        const int i = columns_.value(QByteArray(name), -1);
        // There is no NULL check here: sqlite3_column_int64 turns NULL into 0, and readRows's
        // callers treat 0 as no known row.
        return i < 0 ? 0 : qint64(sqlite3_column_int64(stmt_, i));
    }

    // This id belongs to the connection, and each store call opens its own connection, so it is
    // the id of this statement's insert.
    qint64 lastInsertRowId() const { return db_ ? qint64(sqlite3_last_insert_rowid(db_)) : 0; }

private:
    sqlite3 *db_ = nullptr;
    const char *sql_;
    int error_ = SQLITE_OK;
    sqlite3_stmt *stmt_ = nullptr;
    QHash<QByteArray, int> columns_;
    int bound_ = 0;
};

// Whether SQLite says the file is damaged: it is not a database, or its
// quick check finds anything (every page and record is read, as the full
// check does, without matching each index against its table, which would
// cost a search per row at every launch). A file that merely cannot be
// opened now (busy, unreadable) is not.
bool isDamaged(const QString &path)
{
    sqlite3 *db = nullptr;
    const QByteArray file = QFile::encodeName(path);
    // The file is opened without SQLITE_OPEN_CREATE, so a missing file is not made here. Any open
    // failure, such as a busy or unreadable file, returns false and leaves the normal open to
    // report it.
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt *st = nullptr;
    bool damaged = false;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        // quick_check returns one row reading "ok" when it finds nothing, and otherwise one row
        // for each problem.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            if (!text || qstrcmp(text, "ok") != 0)
                damaged = true;
        }
    }
    // After the loop, rc holds the last step's code, or the prepare's code if the prepare failed.
    // A file that is not a database fails the prepare with SQLITE_NOTADB, which ends up here and
    // marks the file as damaged.
    const int code = rc & 0xFF;
    damaged = damaged || code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return damaged;
}

bool hasColumn(const Database &db, const char *pragma, const QString &column)
{
    Statement st(db, pragma);
    while (st.next()) {
        // SQLite treats column names case-insensitively, so a column spelled "CREATETIME" already
        // counts as present and is not added again.
        if (st.columnText("name").value_or(QString()).compare(column, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Tables made before a column existed gain it (nullable, so old rows read
// it as absent).
void ensureColumn(const Database &db, const char *table, const char *column, const char *type)
{
    // table_info returns one row for each column of the table, with the column's name in "name".
    const QByteArray pragma = QByteArray("PRAGMA table_info(") + table + ")";
    if (hasColumn(db, pragma.constData(), QString::fromLatin1(column)))
        return;
    // Table and column names cannot be bound as parameters, so they are joined into the SQL text.
    // Every caller passes literals from this file. A failed ALTER is only logged.
    const QByteArray alter = QByteArray("ALTER TABLE ") + table + " ADD " + column + ' ' + type;
    Statement(db, alter.constData()).run();
}

void ensureCreateTime(const Database &db, const char *table)
{
    // Both table definitions already declare createTime. This only alters a table that was made
    // without it.
    ensureColumn(db, table, "createTime", "INTEGER");
}

// Any field whose column is NULL or missing reads as absent, or as 0 for the page numbers.
// storeRowId is filled in by readRows, not here.
void readFields(const Statement &st, CollectionFileModel &m)
{
    m.fileId = st.columnText("fileId");
    m.type = st.columnText("type");
    m.fileName = st.columnText("fileName");
    m.fileCachePath = st.columnText("fileCachePath");
    m.fileRealPath = st.columnText("fileRealPath");
    m.fileFormat = st.columnText("fileFormat");
    m.pageCount = st.columnUnsigned("pageCount");
    m.currentPage = st.columnUnsigned("currentPage");
    m.subTitle = st.columnText("subTitle");
    m.createTime = st.columnText("createTime");
}

void readFields(const Statement &st, HistoryFileModel &m)
{
    m.fileId = st.columnText("fileId");
    m.type = st.columnText("type");
    m.fileName = st.columnText("fileName");
    m.fileCachePath = st.columnText("fileCachePath");
    m.fileRealPath = st.columnText("fileRealPath");
    m.currentPage = st.columnUnsigned("currentPage");
    m.createTime = st.columnText("createTime");
}

void readTransfer(const Statement &st, DiskTransferRecord &m)
{
    m.docType = st.columnText("docType");
    m.fileId = st.columnText("fileId");
    m.fileName = st.columnText("fileName");
    m.filePath = st.columnText("filePath");
    m.fileSize = st.columnText("fileSize");
    m.parentId = st.columnText("parentId");
    m.pcode = st.columnText("pcode");
    m.status = st.columnText("status");
    m.taskId = st.columnText("taskId");
    m.type = st.columnText("type");
    m.transRatio = st.columnText("transRatio");
    m.uploadTime = st.columnText("uploadTime");
    m.createTime = st.columnText("createTime");
    m.md5Id = st.columnText("md5Id");
}

// The eight columns that both the insert and the update write first, in
// the order of their column lists.
void bindTransferColumns(Statement &st, const DiskTransferRecord &m)
{
    st.text(m.docType).text(m.fileId).text(m.fileName).text(m.filePath).text(m.fileSize).text(m.parentId);
    st.text(m.pcode).text(m.status);
}

void insertTransfer(const QString &path, const char *sql, const DiskTransferRecord &m)
{
    Database db(path);
    Statement st(db, sql);
    bindTransferColumns(st, m);
    // These six binds bring the total to fourteen, which matches the insert's fourteen
    // placeholders in column order.
    st.text(m.taskId).text(m.type).text(m.transRatio).text(m.uploadTime).text(m.createTime).text(m.md5Id);
    // This uses run, not save: a failed transfer-list write is logged but is not reported to the
    // user.
    st.run();
}

// md5Id is never part of an update: it stays as the insert wrote it.
void updateTransfer(const QString &path, const char *sql, const DiskTransferRecord &m)
{
    Database db(path);
    Statement st(db, sql);
    bindTransferColumns(st, m);
    // taskId is bound last because it fills the WHERE clause, after the four remaining SET
    // columns. Twelve SET values plus the key make thirteen binds.
    st.text(m.type).text(m.transRatio).text(m.uploadTime).text(m.createTime).text(m.taskId);
    st.run();
}

// What only a download row keeps: the partial file its transfer left.
void readOwnFields(const Statement &, DiskUploadModel &) {}
void readOwnFields(const Statement &st, DiskDownloadModel &m)
{
    m.partialSize = st.columnText("partialSize");
    m.partialTime = st.columnText("partialTime");
    m.partialMark = st.columnText("partialMark");
}

template <class Model>
QList<Model> queryTransfers(const QString &path, const char *sql, const Text *taskId = nullptr)
{
    QList<Model> list;
    Database db(path);
    Statement st(db, sql);
    // taskId is a pointer so that "no filter" (nullptr) can be told apart from an absent task id.
    // An absent id binds NULL, and "taskId = NULL" matches no row.
    if (taskId)
        st.text(*taskId);
    while (st.next()) {
        Model m;
        readTransfer(st, m);
        readOwnFields(st, m);
        list.append(m);
    }
    return list;
}

// This is used by the transfer-list deletes. Like the other transfer writes, a failure here is
// only logged.
void runPlain(const QString &path, const char *sql, const Text *value = nullptr)
{
    Database db(path);
    Statement st(db, sql);
    if (value)
        st.text(*value);
    st.run();
}

// These labels are passed to save and name, in the user's failure report, what was not saved.
const QString kCollections = QStringLiteral("收藏");
const QString kHistory = QStringLiteral("阅读记录");

} // namespace

// Collection and history queries share this. The readFields overload is chosen by Model, and then
// the row's id is kept in storeRowId for later updates and deletes.
template <class Model, class Rows>
QList<Model> SQLTool::readRows(Rows &st)
{
    QList<Model> list;
    while (st.next()) {
        Model m;
        readFields(st, m);
        m.storeRowId = st.columnInteger("id");
        list.append(m);
    }
    return list;
}

SQLTool &SQLTool::sharedSQLTool()
{
    // As a function-local static, the tool is built, and the store prepared, only on the first
    // call. C++ runs that first construction only once, even across threads.
    static SQLTool tool(cacheFolder());
    return tool;
}

SQLTool::SQLTool(const QString &cacheFolder)
{
    initDataBase(cacheFolder);
}

void SQLTool::initDataBase(const QString &cacheFolder)
{
    // A folder that cannot be made leaves every later call failing quietly.
    if (!QFileInfo::exists(cacheFolder))
        QDir().mkpath(cacheFolder);
    path_ = QDir(cacheFolder).filePath(QStringLiteral("reader.sqlite"));

    // Anything but a regular file in the place of the database or of a file
    // beside it (a link, a folder, a FIFO) holds no record of this folder:
    // it is set aside unopened and told, and SQLite makes a fresh one.
    for (const char *suffix : kDatabaseFiles)
        keepReaderFilePlace(path_ + QLatin1String(suffix));

    // A damaged store would hide rows and drop writes for good: it is kept
    // under a name with the time, and a fresh one takes its place.
    if (QFileInfo::exists(path_) && onlyRegularFiles(path_) && isDamaged(path_)) {
        // The suffix records the local time, to the second, at which the file was set aside.
        const QString aside =
            path_ + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (QFile::rename(path_, aside)) {
            movedAsidePath_ = aside;
            // The journal moves too, so that it stays paired with the file it was written for and
            // is not taken for the fresh store's journal. A failure to move it is not checked.
            QFile::rename(path_ + QStringLiteral("-journal"), aside + QStringLiteral("-journal"));
            qCWarning(lcStore, "reader.sqlite was damaged; kept as %s, a fresh one made", qPrintable(aside));
        } else {
            qCWarning(lcStore, "reader.sqlite is damaged and could not be moved aside");
        }
    }

    // One transaction: a fresh store is written (and synced) once, not once
    // per table.
    Database db(path_);
    // If BEGIN fails, each of the following statements simply runs on its own, and the COMMIT that
    // follows fails harmlessly with a log line.
    Statement(db, "BEGIN").run();
    Statement(db, kCreateCollection).run();
    // CREATE TABLE IF NOT EXISTS leaves an older existing table as it is, so the missing column is
    // added separately, right after the create.
    ensureCreateTime(db, "reader_collection");
    Statement(db, kCreateHistory).run();
    ensureCreateTime(db, "reader_history");
    Statement(db, kCreateUploads).run();
    Statement(db, kCreateDownloads).run();
    // The partial columns exist only through these calls, so a fresh download table always gains
    // them here as nullable text.
    ensureColumn(db, "doc_disk_downloadlist", "partialSize", "text");
    ensureColumn(db, "doc_disk_downloadlist", "partialTime", "text");
    ensureColumn(db, "doc_disk_downloadlist", "partialMark", "text");
    Statement(db, "COMMIT").run();
}

// ---- collections

void SQLTool::insertDataWithCollectionFileModel(CollectionFileModel &model)
{
    Database db(path_);
    Statement st(db, "INSERT INTO reader_collection (fileId, type, fileName, fileCachePath, fileRealPath, "
                     "fileFormat, pageCount, currentPage, subTitle, createTime) VALUES (?,?,?,?,?,?,?,?,?,?)");
    // The binds follow the ten placeholders in column order. An absent text binds NULL, which
    // every one of these NOT NULL columns refuses, so save then fails and reports it.
    st.text(model.fileId).text(model.type).text(model.fileName).text(model.fileCachePath);
    st.text(model.fileRealPath).text(model.fileFormat).unsignedInteger(model.pageCount);
    st.unsignedInteger(model.currentPage).text(model.subTitle).text(model.createTime);
    // The new row's id is written back only on success, so that a later update or delete of this
    // model can name exactly this row.
    if (st.save(kCollections))
        model.storeRowId = st.lastInsertRowId();
}

void SQLTool::updateDataWithCollectionFileModel(const CollectionFileModel &model)
{
    Database db(path_);
    // When the row id is known, both createTime and id must match. Without it, every row with that
    // createTime gets the new subTitle.
    if (model.storeRowId > 0) {
        Statement st(db, "UPDATE reader_collection SET subTitle = ? WHERE createTime = ? and id = ?");
        st.text(model.subTitle).text(model.createTime).rowId(model.storeRowId).save(kCollections);
    } else {
        Statement st(db, "UPDATE reader_collection SET subTitle = ? WHERE createTime = ?");
        st.text(model.subTitle).text(model.createTime).save(kCollections);
    }
}

void SQLTool::deleteDataWithCollectionFileModel(const CollectionFileModel &model)
{
    Database db(path_);
    // The same rule applies as for the update: without a known id, every collection row with this
    // createTime is deleted.
    if (model.storeRowId > 0) {
        Statement st(db, "delete from reader_collection where createTime = ? and id = ?");
        st.text(model.createTime).rowId(model.storeRowId).save(kCollections);
    } else {
        Statement st(db, "delete from reader_collection where createTime = ?");
        st.text(model.createTime).save(kCollections);
    }
}

QList<CollectionFileModel> SQLTool::searchCollectionDatalist()
{
    Database db(path_);
    Statement st(db, "select * from reader_collection");
    return readRows<CollectionFileModel>(st);
}

QList<CollectionFileModel> SQLTool::searchCollectionModelWithFileName(const std::optional<QString> &fileName,
                                                                      const std::optional<QString> &type)
{
    Database db(path_);
    // For the online kinds, the fileName argument is compared against the fileId column; for any
    // other kind it is compared against fileName. An absent argument binds NULL and matches
    // nothing.
    Statement st(db, isOnlineKind(type) ? "select * from reader_collection where fileId = ? and type = ?"
                                        : "select * from reader_collection where fileName = ? and type = ?");
    st.text(fileName).text(type);
    return readRows<CollectionFileModel>(st);
}

QList<CollectionFileModel> SQLTool::searchCollectionModelWithFileName(const std::optional<QString> &fileName,
                                                                      quint64 currentPage,
                                                                      const std::optional<QString> &type)
{
    Database db(path_);
    Statement st(db, isOnlineKind(type)
                         ? "select * from reader_collection where fileId = ? and type = ? and currentPage = ?"
                         : "select * from reader_collection where fileName = ? and type = ? and currentPage = ?");
    // currentPage narrows the match to one page of the document. This is the third bind, in the
    // order of the placeholders.
    st.text(fileName).text(type).unsignedInteger(currentPage);
    return readRows<CollectionFileModel>(st);
}

QList<CollectionFileModel> SQLTool::searchLocalCollectionModelsWithFilePath(const QString &fileRealPath,
                                                                            std::optional<quint64> currentPage)
{
    Database db(path_);
    // The path is wrapped so it binds as text. The kind is always "local", because this lookup
    // serves only local files.
    const Text path = fileRealPath;
    const Text local = QStringLiteral("local");
    if (currentPage) {
        Statement st(db, "select * from reader_collection where fileRealPath = ? and type = ? and currentPage = ?");
        st.text(path).text(local).unsignedInteger(*currentPage);
        return readRows<CollectionFileModel>(st);
    }
    Statement st(db, "select * from reader_collection where fileRealPath = ? and type = ?");
    st.text(path).text(local);
    return readRows<CollectionFileModel>(st);
}

// ---- history

void SQLTool::insertDataWithHistoryFileModel(HistoryFileModel &model)
{
    Database db(path_);
    Statement st(db, "INSERT INTO reader_history (fileId, type, fileName, fileCachePath, fileRealPath, "
                     "currentPage, createTime) VALUES (?,?,?,?,?,?,?)");
    st.text(model.fileId).text(model.type).text(model.fileName).text(model.fileCachePath);
    st.text(model.fileRealPath).unsignedInteger(model.currentPage).text(model.createTime);
    // As with collections, storeRowId is set only when the insert was saved.
    if (st.save(kHistory))
        model.storeRowId = st.lastInsertRowId();
}

void SQLTool::updateDataWithHistoryFileModel(const HistoryFileModel &model)
{
    Database db(path_);
    if (isOnlineKind(model.type)) {
        // For an online document, the read time is refreshed on every row with that fileId,
        // whatever its stored kind.
        Statement st(db, "UPDATE reader_history SET createTime = ? WHERE fileId = ?");
        st.text(model.createTime).text(model.fileId).save(kHistory);
    } else {
        // A local file's row also follows the file's folder in the cache
        // folder: one statement, so the reopen is one write.
        Statement st(db, "UPDATE reader_history SET createTime = ?1, fileCachePath = CASE WHEN type = 'local' AND "
                         "?2 IS NOT NULL THEN ?2 ELSE fileCachePath END WHERE fileRealPath = ?3");
        // The binds map in order to ?1, ?2 and ?3. When fileCachePath is absent, ?2 is NULL and
        // the column keeps its value. Only rows of kind 'local' take a new cache path, but every
        // row with that fileRealPath gets the new time.
        st.text(model.createTime).text(model.fileCachePath).text(model.fileRealPath).save(kHistory);
    }
}

void SQLTool::deleteDataWithHistoryFileModel(const HistoryFileModel &model)
{
    Database db(path_);
    // An online row's fileId is the document code: every row of it goes,
    // whichever online kind it was stored as. A local row's fileId is only
    // a creation time, so a known row is deleted alone.
    if (!isOnlineKind(model.type) && model.storeRowId > 0) {
        Statement st(db, "delete from reader_history where fileId = ? and id = ?");
        st.text(model.fileId).rowId(model.storeRowId).save(kHistory);
    } else {
        Statement st(db, "delete from reader_history where fileId = ?");
        st.text(model.fileId).save(kHistory);
    }
}

QList<HistoryFileModel> SQLTool::searchHistoryFileModel()
{
    Database db(path_);
    Statement st(db, "select * from reader_history");
    return readRows<HistoryFileModel>(st);
}

QList<HistoryFileModel> SQLTool::searchHistoryFileModelWithFileName(const std::optional<QString> &fileName,
                                                                    const std::optional<QString> &type)
{
    Database db(path_);
    // Statement cannot be copied and its SQL is chosen at run time, so it is constructed in place
    // inside an optional.
    std::optional<Statement> st;
    if (isOnlineKind(type)) {
        // A document read online and the same document unpacked from its
        // archive share one history row.
        st.emplace(db, "select * from reader_history where fileId = ? and (type = ? or type = ?)");
        // For online kinds, the fileName argument is matched against fileId, with both online
        // kinds accepted.
        st->text(fileName).text(QStringLiteral("web")).text(QStringLiteral("local-xdf"));
    } else {
        st.emplace(db, "select * from reader_history where fileRealPath = ? and type = ?");
        // For any other kind, the fileName argument is matched against the stored fileRealPath,
        // not the fileName column.
        st->text(fileName).text(type);
    }
    return readRows<HistoryFileModel>(*st);
}

void SQLTool::deleteAllHistoryData()
{
    Database db(path_);
    // This clears the whole history table in one statement, and a failure is reported to the user.
    Statement(db, "delete from reader_history").save(kHistory);
}

// ---- transfer lists

void SQLTool::insertDataWithUploadModel(const DiskUploadModel &model)
{
    insertTransfer(path_,
                   "INSERT INTO doc_disk_uploadlist (docType, fileId, fileName, filePath, fileSize, parentId, "
                   "pcode, status, taskId, type, transRatio, uploadTime, createTime, md5Id) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                   model);
}

void SQLTool::updateDataWithUploadModel(const DiskUploadModel &model)
{
    updateTransfer(path_,
                   "UPDATE doc_disk_uploadlist SET docType = ?, fileId = ?, fileName = ?, filePath = ?, "
                   "fileSize = ?, parentId = ?, pcode = ?, status = ?, type = ?, transRatio = ?, "
                   "uploadTime = ?, createTime = ? WHERE taskId = ?",
                   model);
}

void SQLTool::deleteDataWithUploadModel(const DiskUploadModel &model)
{
    // The row is found by taskId alone, so every upload row sharing that task id goes.
    runPlain(path_, "delete from doc_disk_uploadlist where taskId = ?", &model.taskId);
}

QList<DiskUploadModel> SQLTool::searchUploadModels()
{
    return queryTransfers<DiskUploadModel>(path_, "select * from doc_disk_uploadlist");
}

QList<DiskUploadModel> SQLTool::searchUploadModelsWithTaskId(const std::optional<QString> &taskId)
{
    return queryTransfers<DiskUploadModel>(path_, "select * from doc_disk_uploadlist where taskId = ?", &taskId);
}

void SQLTool::deleteAllUploadModels()
{
    // This empties the upload list; the download list is cleared separately, by
    // deleteAllDownloadModels.
    runPlain(path_, "delete from doc_disk_uploadlist");
}

void SQLTool::insertDataWithDownloadModel(const DiskDownloadModel &model)
{
    insertTransfer(path_,
                   "INSERT INTO doc_disk_downloadlist (docType, fileId, fileName, filePath, fileSize, parentId, "
                   "pcode, status, taskId, type, transRatio, uploadTime, createTime, md5Id) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                   model);
}

void SQLTool::updateDataWithDownloadModel(const DiskDownloadModel &model)
{
    updateTransfer(path_,
                   "UPDATE doc_disk_downloadlist SET docType = ?, fileId = ?, fileName = ?, filePath = ?, "
                   "fileSize = ?, parentId = ?, pcode = ?, status = ?, type = ?, transRatio = ?, "
                   "uploadTime = ?, createTime = ? WHERE taskId = ?",
                   model);
}

void SQLTool::updatePartialWithDownloadModel(const DiskDownloadModel &model)
{
    Database db(path_);
    Statement st(db, "UPDATE doc_disk_downloadlist SET partialSize = ?, partialTime = ?, partialMark = ? "
                     "WHERE taskId = ?");
    // Only the partial columns are written, so a transfer's progress can be saved without
    // rewriting the rest of the row. A failure is only logged.
    st.text(model.partialSize).text(model.partialTime).text(model.partialMark).text(model.taskId);
    st.run();
}

void SQLTool::deleteDataWithDownloadModel(const DiskDownloadModel &model)
{
    // As with uploads, every download row with this taskId is removed.
    runPlain(path_, "delete from doc_disk_downloadlist where taskId = ?", &model.taskId);
}

QList<DiskDownloadModel> SQLTool::searchDownloadModels()
{
    return queryTransfers<DiskDownloadModel>(path_, "select * from doc_disk_downloadlist");
}

QList<DiskDownloadModel> SQLTool::searchDownloadModelsWithTaskId(const std::optional<QString> &taskId)
{
    return queryTransfers<DiskDownloadModel>(path_, "select * from doc_disk_downloadlist where taskId = ?",
                                             &taskId);
}

void SQLTool::deleteAllDownloadModels()
{
    runPlain(path_, "delete from doc_disk_downloadlist");
}

} // namespace qn
