/*
 * Tests the SQLTool store of collections, reading history and upload and download lists against a
 * real SQLite file in a fresh folder. RawDb opens the same file directly to read schemas, storage
 * types and rows the store's own calls do not show. The tests cover the schema of a new store, the
 * migration of older tables, a round trip of every field, a parameterised table of lookups,
 * updates and deletes each run on a new store filled by fillFixture, and failure handling. That
 * handling spans files that cannot be opened, damaged databases, FIFOs in the places SQLite reads,
 * the logging of failed writes and the once-per-cause notices to the user. Model fields are
 * optional, so tagOrAbsent and the state helpers turn rows into short texts and whole table states
 * compare as string lists.
 */
#include "AppPaths.h"
#include "MainThread.h"
#include "FifoWatch.h"
#include "SQLTool.h"
#include "SaveFailures.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cctype>
#include <functional>
#include <memory>
#include <optional>

// Readable failure output for texts and lists of texts.
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using qn::CollectionFileModel;
using qn::DiskDownloadModel;
using qn::DiskUploadModel;
using qn::HistoryFileModel;
using qn::SQLTool;

// Direct access to the database file, for what the store does not show.
class RawDb {
public:
    // sqlite3_open creates the file when absent, which the legacy tests use to build older schemas
    // before any store opens the folder.
    explicit RawDb(const QString &path) { sqlite3_open(QFile::encodeName(path).constData(), &db_); }
    // The legacy tests scope RawDb in braces so this close happens before SQLTool opens the file.
    ~RawDb() { sqlite3_close(db_); }

    // A failed ASSERT here leaves only this function; the message carries SQLite's error text and
    // the statement.
    void exec(const char *sql)
    {
        char *err = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << " in " << sql;
    }
    // Every row as "a|b|c" texts.
    QStringList rows(const QString &sql)
    {
        QStringList out;
        sqlite3_stmt *st = nullptr;
        // A statement that fails to prepare reads as the single row "<error>", which no expected
        // list holds, so the comparison fails and shows it.
        if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            return {QStringLiteral("<error>")};
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList cells;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
                // SQL NULL reads as "NULL", so an absent value differs from an empty text; a row
                // with subtitle s and no createTime reads "s|NULL".
                cells << (t ? QString::fromUtf8(t) : QStringLiteral("NULL"));
            }
            out << cells.join(QLatin1Char('|'));
        }
        sqlite3_finalize(st);
        return out;
    }
    // name|type|notnull|pk of each column.
    QStringList tableInfo(const QString &table)
    {
        // notnull is quoted because NOTNULL is an SQL keyword; type is the declared type, notnull
        // is 1 for NOT NULL columns, and pk is 1 for the key column and 0 elsewhere.
        return rows(QStringLiteral("select name, type, \"notnull\", pk from pragma_table_info('%1')").arg(table));
    }

private:
    sqlite3 *db_ = nullptr;
};

// The integer key id, then fourteen NOT NULL TEXT columns in declaration order, shared by both
// transfer tables.
QStringList transferColumns()
{
    QStringList cols{QStringLiteral("id|INTEGER|1|1")};
    for (const char *name : {"docType", "fileId", "fileName", "filePath", "fileSize", "parentId", "pcode", "status",
                             "taskId", "type", "transRatio", "uploadTime", "createTime", "md5Id"})
        cols << QStringLiteral("%1|TEXT|1|0").arg(QLatin1String(name));
    return cols;
}

TEST(SQLTool, FreshCacheFolderGetsTheFourTables)
{
    // The folder and its parents do not exist yet; the store must make them along with
    // reader.sqlite.
    const QString folder = qn::test::freshFolder(QStringLiteral("store")) + QStringLiteral("/a/b/Caches");
    ASSERT_FALSE(QFileInfo::exists(folder));
    SQLTool store(folder);
    EXPECT_EQ(store.databasePath(), folder + QStringLiteral("/reader.sqlite"));
    ASSERT_TRUE(QFileInfo::exists(store.databasePath()));

    RawDb db(store.databasePath());
    // The expected columns of each table in declaration order, each checked as name, type, NOT
    // NULL flag and key flag.
    EXPECT_EQ(db.tableInfo(QStringLiteral("reader_collection")),
              QStringList({"id|INTEGER|1|1", "fileId|TEXT|1|0", "type|TEXT|1|0", "fileName|TEXT|1|0",
                           "fileCachePath|TEXT|1|0", "fileRealPath|TEXT|1|0", "fileFormat|TEXT|1|0",
                           "pageCount|INTEGER|1|0", "currentPage|INTEGER|1|0", "subTitle|TEXT|1|0",
                           "createTime|TEXT|1|0"}));
    EXPECT_EQ(db.tableInfo(QStringLiteral("reader_history")),
              QStringList({"id|INTEGER|1|1", "fileId|TEXT|1|0", "type|TEXT|1|0", "fileName|TEXT|1|0",
                           "fileCachePath|TEXT|1|0", "fileRealPath|TEXT|1|0", "currentPage|INTEGER|1|0",
                           "createTime|TEXT|1|0"}));
    EXPECT_EQ(db.tableInfo(QStringLiteral("doc_disk_uploadlist")), transferColumns());
    // The download table is the transfer columns plus three nullable TEXT columns for the partial
    // file.
    EXPECT_EQ(db.tableInfo(QStringLiteral("doc_disk_downloadlist")),
              transferColumns() +
                  QStringList({"partialSize|TEXT|0|0", "partialTime|TEXT|0|0", "partialMark|TEXT|0|0"}));
    // The key is the only index; sqlite_sequence comes with AUTOINCREMENT.
    EXPECT_EQ(db.rows("select name from sqlite_master where type = 'index'"), QStringList());

    // Empty tables give empty lists.
    EXPECT_TRUE(store.searchCollectionDatalist().isEmpty());
    // A search over an empty table gives an empty list.
    EXPECT_TRUE(store.searchHistoryFileModel().isEmpty());
    EXPECT_TRUE(store.searchUploadModels().isEmpty());
    EXPECT_TRUE(store.searchDownloadModels().isEmpty());
}

TEST(SQLTool, SharedStoreLivesInTheCacheFolder)
{
    SQLTool &store = SQLTool::sharedSQLTool();
    EXPECT_EQ(&store, &SQLTool::sharedSQLTool());
    // The shared store's file sits in the cache folder that qn::cacheFolder names.
    EXPECT_EQ(store.databasePath(), QDir(qn::cacheFolder()).filePath(QStringLiteral("reader.sqlite")));
    EXPECT_TRUE(QFileInfo::exists(store.databasePath()));
}

// Builds the older collection and history tables, which lack createTime, with one row each, and
// then lets a store open the file.
TEST(SQLTool, LegacyTablesGainCreateTime)
{
    const QString folder = qn::test::freshFolder(QStringLiteral("legacy"));
    const QString path = folder + QStringLiteral("/reader.sqlite");
    {
        RawDb db(path);
        db.exec("CREATE TABLE reader_collection ('id' integer PRIMARY KEY AUTOINCREMENT NOT NULL, fileId text NOT "
                "NULL, type text NOT NULL, fileName text NOT NULL, fileCachePath text NOT NULL, fileRealPath text "
                "NOT NULL, fileFormat text NOT NULL, pageCount integer NOT NULL, currentPage integer NOT NULL, "
                "subTitle text NOT NULL)");
        db.exec("CREATE TABLE reader_history ('id' integer PRIMARY KEY AUTOINCREMENT NOT NULL, fileId text NOT "
                "NULL, type text NOT NULL, fileName text NOT NULL, fileCachePath text NOT NULL, fileRealPath text "
                "NOT NULL, currentPage integer NOT NULL)");
        db.exec("INSERT INTO reader_collection (fileId, type, fileName, fileCachePath, fileRealPath, fileFormat, "
                "pageCount, currentPage, subTitle) VALUES ('old', 'local', 'old', '/c', '/r.pdf', 'PDF', 4, 1, 's')");
        db.exec("INSERT INTO reader_history (fileId, type, fileName, fileCachePath, fileRealPath, currentPage) "
                "VALUES ('77', 'web', 'old', '/c', 'http://x', 2)");
    }
    SQLTool store(folder);
    RawDb db(path);
    // The added createTime is declared INTEGER and nullable, unlike the NOT NULL TEXT of a fresh
    // table, so the old rows hold NULL in it.
    EXPECT_EQ(db.tableInfo(QStringLiteral("reader_collection")).last(), QStringLiteral("createTime|INTEGER|0|0"));
    EXPECT_EQ(db.tableInfo(QStringLiteral("reader_history")).last(), QStringLiteral("createTime|INTEGER|0|0"));
    // A table missing from the older file is made with the fresh schema.
    EXPECT_EQ(db.tableInfo(QStringLiteral("doc_disk_uploadlist")), transferColumns());

    QList<CollectionFileModel> collections = store.searchCollectionDatalist();
    ASSERT_EQ(collections.size(), 1);
    EXPECT_FALSE(collections[0].createTime.has_value());
    EXPECT_EQ(collections[0].pageCount, 4u);
    EXPECT_EQ(collections[0].subTitle, QStringLiteral("s"));
    const QList<HistoryFileModel> history = store.searchHistoryFileModel();
    ASSERT_EQ(history.size(), 1);
    EXPECT_FALSE(history[0].createTime.has_value());
    EXPECT_EQ(history[0].currentPage, 2u);

    // Keyed by an absent createTime, an update or delete matches nothing.
    collections[0].subTitle = QStringLiteral("changed");
    store.updateDataWithCollectionFileModel(collections[0]);
    store.deleteDataWithCollectionFileModel(collections[0]);
    // The subtitle is still s and createTime still NULL: neither the update nor the delete touched
    // the row.
    EXPECT_EQ(db.rows("select subTitle, createTime from reader_collection"), QStringList({"s|NULL"}));

    // New rows in the INTEGER column read back as the same text and are
    // matched by it.
    CollectionFileModel fresh;
    fresh.fileId = fresh.type = fresh.fileName = fresh.fileCachePath = fresh.fileRealPath = fresh.fileFormat =
        QStringLiteral("n");
    fresh.subTitle = QStringLiteral("");
    fresh.createTime = QStringLiteral("1700000000");
    store.insertDataWithCollectionFileModel(fresh);
    collections = store.searchCollectionDatalist();
    ASSERT_EQ(collections.size(), 2);
    // Index 1 is the new row, after the migrated one.
    EXPECT_EQ(collections[1].createTime, QStringLiteral("1700000000"));
    collections[1].subTitle = QStringLiteral("renamed");
    store.updateDataWithCollectionFileModel(collections[1]);
    EXPECT_EQ(store.searchCollectionDatalist()[1].subTitle, QStringLiteral("renamed"));
    store.deleteDataWithCollectionFileModel(collections[1]);
    // Only the migrated row is left.
    EXPECT_EQ(store.searchCollectionDatalist().size(), 1);

    // A second open leaves the migrated tables as they are.
    SQLTool again(folder);
    // Ten older columns plus createTime, added once only.
    EXPECT_EQ(db.tableInfo(QStringLiteral("reader_collection")).size(), 11);
}

// Download rows stored before partial files were recorded read with none
// recorded; the columns are added once and then written and read back.
TEST(SQLTool, LegacyDownloadRowsReadWithoutARecordedPartial)
{
    // An older download table with all fourteen transfer columns but none of the partial ones.
    const QString folder = qn::test::freshFolder(QStringLiteral("legacy-downloads"));
    const QString path = folder + QStringLiteral("/reader.sqlite");
    {
        RawDb db(path);
        db.exec("CREATE TABLE doc_disk_downloadlist ('id' integer PRIMARY KEY AUTOINCREMENT NOT NULL, "
                "docType text NOT NULL, fileId text NOT NULL, fileName text NOT NULL, filePath text NOT NULL, "
                "fileSize text NOT NULL, parentId text NOT NULL, pcode text NOT NULL, status text NOT NULL, "
                "taskId text NOT NULL, type text NOT NULL, transRatio text NOT NULL, uploadTime text NOT NULL, "
                "createTime text NOT NULL, md5Id text NOT NULL)");
        db.exec("INSERT INTO doc_disk_downloadlist (docType, fileId, fileName, filePath, fileSize, parentId, pcode, "
                "status, taskId, type, transRatio, uploadTime, createTime, md5Id) VALUES ('pdf', '', 'x', "
                "'/d/x.pdf', '0', '0', '9', '6', 'T1', '1', '0.00', '1', '1', '')");
    }
    // Opening the store adds the partial columns, which the old row then holds as absent.
    SQLTool store(folder);
    QList<DiskDownloadModel> rows = store.searchDownloadModels();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].filePath, QStringLiteral("/d/x.pdf"));
    EXPECT_FALSE(rows[0].partialSize.has_value());
    EXPECT_FALSE(rows[0].partialTime.has_value());
    EXPECT_FALSE(rows[0].partialMark.has_value());

    rows[0].partialSize = QStringLiteral("100");
    rows[0].partialTime = QStringLiteral("1700000000123");
    rows[0].partialMark = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    rows[0].status = QStringLiteral("5");
    // Only the three partial columns are written: the status set to 5 in memory stays 6 in the
    // file.
    store.updatePartialWithDownloadModel(rows[0]);
    // A second store over the same folder reads the values from the file and opens the already
    // migrated table.
    SQLTool again(folder);
    const DiskDownloadModel read = again.searchDownloadModels().value(0);
    EXPECT_EQ(read.partialSize, QStringLiteral("100"));
    EXPECT_EQ(read.partialTime, QStringLiteral("1700000000123"));
    EXPECT_EQ(read.partialMark, QStringLiteral("0cc175b9c0f1b6a831c399e269772661"));
    EXPECT_EQ(read.status, QStringLiteral("6")) << "only the partial's columns are written";
    EXPECT_TRUE(again.searchUploadModels().isEmpty());
}

TEST(SQLTool, RecordsRoundTripEveryField)
{
    SQLTool store(qn::test::freshFolder(QStringLiteral("roundtrip")));
    CollectionFileModel c;
    c.fileId = QStringLiteral("1700000000");
    c.type = QStringLiteral("local");
    // Quotes, a semicolon and an SQL comment marker in a name must come back unchanged and leave
    // reader_history in place for the history insert below.
    c.fileName = QString::fromUtf8("报告 'x\"; drop table reader_history; --");
    c.fileCachePath = QStringLiteral("/cache/报告");
    c.fileRealPath = QStringLiteral("/home/u/报告.pdf");
    c.fileFormat = QStringLiteral("PDF");
    // 2^40 + 3 does not fit in 32 bits, so pageCount must be stored and read as a 64-bit integer.
    c.pageCount = (quint64(1) << 40) + 3;
    c.currentPage = 17;
    c.subTitle = QStringLiteral("");
    c.createTime = QStringLiteral("1700000000");
    store.insertDataWithCollectionFileModel(c);

    const QList<CollectionFileModel> got = store.searchCollectionDatalist();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].fileId, c.fileId);
    EXPECT_EQ(got[0].type, c.type);
    EXPECT_EQ(got[0].fileName, c.fileName);
    EXPECT_EQ(got[0].fileCachePath, c.fileCachePath);
    EXPECT_EQ(got[0].fileRealPath, c.fileRealPath);
    EXPECT_EQ(got[0].fileFormat, c.fileFormat);
    EXPECT_EQ(got[0].pageCount, c.pageCount);
    EXPECT_EQ(got[0].currentPage, 17u);
    // Distinguishes an empty subtitle from an absent one, which reads as std::nullopt.
    ASSERT_TRUE(got[0].subTitle.has_value()); // "" stays "", not absent
    EXPECT_TRUE(got[0].subTitle->isEmpty());
    EXPECT_EQ(got[0].createTime, c.createTime);

    HistoryFileModel h;
    h.fileId = QStringLiteral("123");
    h.type = QStringLiteral("web");
    h.fileName = QString::fromUtf8("标题");
    h.fileCachePath = QStringLiteral("/cache/123");
    h.fileRealPath = QStringLiteral("http://site/123.html");
    h.currentPage = 9;
    h.createTime = QStringLiteral("1700000001");
    store.insertDataWithHistoryFileModel(h);
    const QList<HistoryFileModel> hs = store.searchHistoryFileModel();
    ASSERT_EQ(hs.size(), 1);
    EXPECT_EQ(hs[0].fileName, h.fileName);
    EXPECT_EQ(hs[0].fileRealPath, h.fileRealPath);
    EXPECT_EQ(hs[0].currentPage, 9u);
    EXPECT_EQ(hs[0].createTime, h.createTime);

    // Page numbers are stored as integers, texts as texts.
    RawDb db(store.databasePath());
    // typeof gives the storage class of each stored value, e.g. "integer|integer|text" for
    // pageCount, currentPage and fileId.
    EXPECT_EQ(db.rows("select typeof(pageCount), typeof(currentPage), typeof(fileId) from reader_collection"),
              QStringList({"integer|integer|text"}));
    EXPECT_EQ(db.rows("select typeof(currentPage), typeof(createTime) from reader_history"),
              QStringList({"integer|text"}));
}

// ---- one table of lookups, updates and deletes over a fixed fixture

QString tagOrAbsent(const std::optional<QString> &text)
{
    // An absent value reads as "<absent>" so it differs from an empty text in every state list.
    return text ? *text : QStringLiteral("<absent>");
}

// Collection and history rows carry their fixture tag in fileCachePath, transfer rows in taskId;
// these plain overloads win over the template for their two list types.
QStringList tags(const QList<CollectionFileModel> &list)
{
    QStringList out;
    for (const auto &m : list)
        out << tagOrAbsent(m.fileCachePath);
    return out;
}

QStringList tags(const QList<HistoryFileModel> &list)
{
    QStringList out;
    for (const auto &m : list)
        out << tagOrAbsent(m.fileCachePath);
    return out;
}

// Serves upload and download lists, whose rows carry their tag in taskId.
template <class Model>
QStringList tags(const QList<Model> &list)
{
    QStringList out;
    for (const auto &m : list)
        out << tagOrAbsent(m.taskId);
    return out;
}

// The stored state in a short form: tag, then the values the cases change.
QStringList collectionState(SQLTool &s)
{
    QStringList out;
    // The untouched fixture gives "c1 C1" for its first row: the tag, then the subtitle that the
    // update cases change.
    for (const auto &m : s.searchCollectionDatalist())
        out << QStringLiteral("%1 %2").arg(tagOrAbsent(m.fileCachePath), tagOrAbsent(m.subTitle));
    return out;
}

QStringList historyState(SQLTool &s)
{
    QStringList out;
    // The tag, then the createTime that the history update cases change, e.g. "h3 100".
    for (const auto &m : s.searchHistoryFileModel())
        out << QStringLiteral("%1 %2").arg(tagOrAbsent(m.fileCachePath), tagOrAbsent(m.createTime));
    return out;
}

template <class Model>
QStringList transferState(const QList<Model> &list)
{
    QStringList out;
    // taskId, status, fileName and md5Id: the fields the transfer cases change or must keep.
    for (const auto &m : list)
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(tagOrAbsent(m.taskId), tagOrAbsent(m.status), tagOrAbsent(m.fileName), tagOrAbsent(m.md5Id));
    return out;
}

// The tag goes in fileCachePath and its upper case in subTitle, so "c1" gives subtitle "C1"; the
// real path follows the file name, so "Doc A" gives "/home/u/Doc A.pdf".
CollectionFileModel collection(const char *tag, const char *type, const char *fileId, const char *fileName,
                               quint64 page, const char *createTime)
{
    CollectionFileModel m;
    m.fileId = QString::fromUtf8(fileId);
    m.type = QString::fromUtf8(type);
    m.fileName = QString::fromUtf8(fileName);
    m.fileCachePath = QString::fromUtf8(tag);
    m.fileRealPath = QStringLiteral("/home/u/") + m.fileName.value() + QStringLiteral(".pdf");
    m.fileFormat = QStringLiteral("PDF");
    m.pageCount = 10;
    m.currentPage = page;
    m.subTitle = QString::fromUtf8(tag).toUpper();
    m.createTime = QString::fromUtf8(createTime);
    return m;
}

// Every history row gets createTime 100 and page 0, so a changed createTime stands out in
// historyState.
HistoryFileModel history(const char *tag, const char *type, const char *fileId, const char *realPath)
{
    HistoryFileModel m;
    m.fileId = QString::fromUtf8(fileId);
    m.type = QString::fromUtf8(type);
    m.fileName = QStringLiteral("name");
    m.fileCachePath = QString::fromUtf8(tag);
    m.fileRealPath = QString::fromUtf8(realPath);
    m.currentPage = 0;
    m.createTime = QStringLiteral("100");
    return m;
}

// md5Id is built from the task id, so "u1" gives "md5-u1", and status starts at 1.
template <class Model>
Model transfer(const char *taskId, const char *type)
{
    Model m;
    m.docType = QStringLiteral("pdf");
    m.fileId = QStringLiteral("");
    m.fileName = QStringLiteral("book");
    m.filePath = QStringLiteral("/home/u/book.pdf");
    m.fileSize = QStringLiteral("2048");
    m.parentId = QStringLiteral("0");
    m.pcode = QStringLiteral("");
    m.status = QStringLiteral("1");
    m.taskId = QString::fromUtf8(taskId);
    m.type = QString::fromUtf8(type);
    m.transRatio = QStringLiteral("0.00");
    m.uploadTime = QStringLiteral("1700000000");
    m.createTime = QStringLiteral("1700000000");
    m.md5Id = QStringLiteral("md5-") + QString::fromUtf8(taskId);
    return m;
}

// Collections c1..c5, history h1..h6, uploads u1/u2, downloads d1/d2.
// c3/c4 and h3/h4 were made in the same second; h1/h6 are one site
// document read online and unpacked.
void fillFixture(SQLTool &s)
{
    // c5's fileName "1001" equals the fileId of c1 and c2, so a local lookup by name can be told
    // from an online lookup by id; c3 and c4 share fileId, name and createTime and differ only in
    // page.
    for (CollectionFileModel m : {collection("c1", "web", "1001", "Doc A", 3, "1700000000"),
                                  collection("c2", "local-xdf", "1001", "Doc A", 3, "1700000001"),
                                  collection("c3", "local", "1700000005", "report", 0, "1700000005"),
                                  collection("c4", "local", "1700000005", "report", 2, "1700000005"),
                                  collection("c5", "local", "1700000009", "1001", 3, "1700000009")})
        s.insertDataWithCollectionFileModel(m);
    // h5 shares h3's real path but is web, and h4 shares h3's fileId with another real path; each
    // update and delete case below tells by these which column it matched on.
    for (HistoryFileModel m : {history("h1", "web", "1001", "http://site/1001.html"),
                               history("h2", "local-xdf", "2002", "http://site/2002.html"),
                               history("h3", "local", "1700000005", "/home/u/report.pdf"),
                               history("h4", "local", "1700000005", "/home/u/other.pdf"),
                               history("h5", "web", "3003", "/home/u/report.pdf"),
                               history("h6", "local-xdf", "1001", "http://site/1001.html")})
        s.insertDataWithHistoryFileModel(m);
    s.insertDataWithUploadModel(transfer<DiskUploadModel>("u1", "0"));
    s.insertDataWithUploadModel(transfer<DiskUploadModel>("u2", "0"));
    s.insertDataWithDownloadModel(transfer<DiskDownloadModel>("d1", "1"));
    s.insertDataWithDownloadModel(transfer<DiskDownloadModel>("d2", "1"));
}

// Returns the first row whose fileCachePath is the tag; with none it records a failure and returns
// a default model whose fields are absent.
template <class List>
auto byTag(const List &list, const char *tag)
{
    for (const auto &m : list)
        if (m.fileCachePath == QString::fromUtf8(tag))
            return m;
    ADD_FAILURE() << "no row " << tag;
    return typename List::value_type{};
}

// The fixture as collectionState and historyState print it straight after fillFixture.
const QStringList kCollections{"c1 C1", "c2 C2", "c3 C3", "c4 C4", "c5 C5"};
const QStringList kHistory{"h1 100", "h2 100", "h3 100", "h4 100", "h5 100", "h6 100"};

using StoreAction = std::function<QStringList(SQLTool &)>;

// Each helper captures its keys and returns an action that runs the lookup and gives the tags it
// found, in the order returned.
StoreAction findCollection(const char *key, const char *kind)
{
    return [=](SQLTool &s) {
        return tags(s.searchCollectionModelWithFileName(QString::fromUtf8(key), QString::fromUtf8(kind)));
    };
}

StoreAction findCollectionPage(const char *key, quint64 page, const char *kind)
{
    return [=](SQLTool &s) {
        return tags(s.searchCollectionModelWithFileName(QString::fromUtf8(key), page, QString::fromUtf8(kind)));
    };
}

StoreAction findHistory(const char *key, const char *kind)
{
    return [=](SQLTool &s) {
        return tags(s.searchHistoryFileModelWithFileName(QString::fromUtf8(key), QString::fromUtf8(kind)));
    };
}

// One parameterised case: a name for the test, an action on the filled store and the texts it must
// return.
struct StoreCase {
    const char *name;
    StoreAction run; // acts, then reports what it saw
    QStringList expected;
};

// Each case runs on its own freshly filled store, so no case sees another's changes.
const StoreCase kStoreCases[] = {
    // Collection lookups: online kinds match fileId and the kind asked for
    // only; any other kind matches fileName.
    {"collection web key", findCollection("1001", "web"), {"c1"}},
    {"collection local-xdf key", findCollection("1001", "local-xdf"), {"c2"}},
    {"collection local by file name", findCollection("1001", "local"), {"c5"}},
    {"collection web never by name", findCollection("Doc A", "web"), {}},
    {"collection kind is case-sensitive", findCollection("1001", "WEB"), {}},
    {"collection same name", findCollection("report", "local"), {"c3", "c4"}},
    {"collection page web", findCollectionPage("1001", 3, "web"), {"c1"}},
    {"collection page local", findCollectionPage("report", 2, "local"), {"c4"}},
    {"collection page missing", findCollectionPage("report", 7, "local"), {}},
    {"collection absent key", [](SQLTool &s) {
         // An absent key finds nothing, even though every row has a fileName.
         return tags(s.searchCollectionModelWithFileName(std::nullopt, QStringLiteral("local"))); }, {}},

    // History lookups: either online kind finds rows of both.
    {"history web key finds a local-xdf row", findHistory("2002", "web"), {"h2"}},
    {"history local-xdf key finds both kinds", findHistory("1001", "local-xdf"), {"h1", "h6"}},
    {"history local by real path and kind", findHistory("/home/u/report.pdf", "local"), {"h3"}},
    {"history web never by real path", findHistory("/home/u/report.pdf", "web"), {}},

    // Collection updates and deletes.
    {"delete one of two same-second entries", [](SQLTool &s) {
         // c3 and c4 share a createTime; deleting c3 must leave c4.
         s.deleteDataWithCollectionFileModel(byTag(s.searchCollectionDatalist(), "c3"));
         return collectionState(s); }, {"c1 C1", "c2 C2", "c4 C4", "c5 C5"}},
    {"rename one of two same-second entries", [](SQLTool &s) {
         // Found by page 2, c4 is updated while c3, which shares its fileId, name and createTime,
         // keeps its subtitle.
         auto m = s.searchCollectionModelWithFileName(QStringLiteral("report"), 2, QStringLiteral("local")).value(0);
         m.subTitle = QString::fromUtf8("第二页");
         m.fileName = QStringLiteral("ignored");
         s.updateDataWithCollectionFileModel(m);
         return collectionState(s); }, {"c1 C1", "c2 C2", "c3 C3", QString::fromUtf8("c4 第二页"), "c5 C5"}},
    {"delete by a hand-made record keyed by time", [](SQLTool &s) {
         // A record holding only createTime 1700000001 deletes c2, the one row with that time.
         CollectionFileModel m;
         m.createTime = QStringLiteral("1700000001");
         s.deleteDataWithCollectionFileModel(m);
         return collectionState(s); }, {"c1 C1", "c3 C3", "c4 C4", "c5 C5"}},
    {"update to an absent subtitle changes nothing", [](SQLTool &s) {
         // With the subtitle absent the update stores nothing: c1 keeps C1.
         auto m = byTag(s.searchCollectionDatalist(), "c1");
         m.subTitle.reset();
         s.updateDataWithCollectionFileModel(m);
         return collectionState(s); }, kCollections},
    {"same-second inserts stay separately deletable", [](SQLTool &s) {
         // n1 and n2 share fileId and createTime; deleting n1 and updating n2 each touch their own
         // row only.
         CollectionFileModel a = collection("n1", "local", "1800000000", "new", 0, "1800000000");
         CollectionFileModel b = collection("n2", "local", "1800000000", "new", 1, "1800000000");
         s.insertDataWithCollectionFileModel(a);
         s.insertDataWithCollectionFileModel(b);
         s.deleteDataWithCollectionFileModel(a);
         b.subTitle = QStringLiteral("kept");
         s.updateDataWithCollectionFileModel(b);
         return collectionState(s); }, {"c1 C1", "c2 C2", "c3 C3", "c4 C4", "c5 C5", "n2 kept"}},
    {"collection insert with an absent field stores nothing", [](SQLTool &s) {
         // One absent field stops the whole insert: no n1 row appears.
         CollectionFileModel m = collection("n1", "local", "1800000000", "new", 0, "1800000000");
         m.fileFormat.reset();
         s.insertDataWithCollectionFileModel(m);
         return collectionState(s); }, kCollections},

    // History updates and deletes.
    {"history update of a local row goes by real path", [](SQLTool &s) {
         // The update goes by real path, so h5, a web row with the same path, also gets 999, while
         // h4, sharing only the fileId, does not.
         HistoryFileModel m = byTag(s.searchHistoryFileModel(), "h3");
         m.createTime = QStringLiteral("999");
         s.updateDataWithHistoryFileModel(m);
         return historyState(s); }, {"h1 100", "h2 100", "h3 999", "h4 100", "h5 999", "h6 100"}},
    {"history update of a local row moves its folder, not another kind's", [](SQLTool &s) {
         // Unlike createTime above, the new folder reaches h3 alone and leaves h5 as it was.
         HistoryFileModel m = byTag(s.searchHistoryFileModel(), "h3");
         m.fileCachePath = QStringLiteral("moved");
         s.updateDataWithHistoryFileModel(m);
         return historyState(s); }, {"h1 100", "h2 100", "moved 100", "h4 100", "h5 100", "h6 100"}},
    {"history update of an online row goes by file id", [](SQLTool &s) {
         // h1 and h6 share fileId 1001 across web and local-xdf, so both get 999.
         HistoryFileModel m = byTag(s.searchHistoryFileModel(), "h6");
         m.createTime = QStringLiteral("999");
         s.updateDataWithHistoryFileModel(m);
         return historyState(s); }, {"h1 999", "h2 100", "h3 100", "h4 100", "h5 100", "h6 999"}},
    {"history delete of an online row takes both kinds", [](SQLTool &s) {
         // Deleting h1 by its fileId takes h6 too.
         s.deleteDataWithHistoryFileModel(byTag(s.searchHistoryFileModel(), "h1"));
         return historyState(s); }, {"h2 100", "h3 100", "h4 100", "h5 100"}},
    {"history delete of a local row takes only that row", [](SQLTool &s) {
         // h4 shares fileId and createTime with h3, yet only h4 goes.
         s.deleteDataWithHistoryFileModel(byTag(s.searchHistoryFileModel(), "h4"));
         return historyState(s); }, {"h1 100", "h2 100", "h3 100", "h5 100", "h6 100"}},
    {"same-second local history inserts stay separately deletable", [](SQLTool &s) {
         // n1 and n2 share fileId and createTime; deleting n2 leaves n1.
         HistoryFileModel a = history("n1", "local", "1800000000", "/a.pdf");
         HistoryFileModel b = history("n2", "local", "1800000000", "/b.pdf");
         s.insertDataWithHistoryFileModel(a);
         s.insertDataWithHistoryFileModel(b);
         s.deleteDataWithHistoryFileModel(b);
         return historyState(s); }, {"h1 100", "h2 100", "h3 100", "h4 100", "h5 100", "h6 100", "n1 100"}},
    {"history insert with an absent field stores nothing", [](SQLTool &s) {
         // Without createTime nothing is inserted.
         HistoryFileModel m = history("n1", "local", "1800000000", "/a.pdf");
         m.createTime.reset();
         s.insertDataWithHistoryFileModel(m);
         return historyState(s); }, kHistory},
    {"clear the history", [](SQLTool &s) {
         // The history empties and adds nothing to the result, so the whole equals the untouched
         // collections.
         s.deleteAllHistoryData();
         return historyState(s) + collectionState(s); }, kCollections},

    // Transfer lists: keyed by task id; the update never touches md5Id.
    {"upload update keeps md5", [](SQLTool &s) {
         // Status and file name are written but md5Id keeps md5-u2.
         DiskUploadModel m = s.searchUploadModelsWithTaskId(QStringLiteral("u2")).value(0);
         m.status = QStringLiteral("5");
         m.fileName = QStringLiteral("renamed");
         m.md5Id = QStringLiteral("changed");
         s.updateDataWithUploadModel(m);
         return transferState(s.searchUploadModels()); }, {"u1 1 book md5-u1", "u2 5 renamed md5-u2"}},
    {"download update keeps md5", [](SQLTool &s) {
         // A record built by hand, not read from the store, still finds d1 by its task id.
         DiskDownloadModel m = transfer<DiskDownloadModel>("d1", "1");
         m.status = QStringLiteral("4");
         m.md5Id = QStringLiteral("changed");
         s.updateDataWithDownloadModel(m);
         return transferState(s.searchDownloadModels()); }, {"d1 4 book md5-d1", "d2 1 book md5-d2"}},
    {"update of an unknown task adds nothing", [](SQLTool &s) {
         // Updating unknown task ids adds no rows to either list.
         s.updateDataWithUploadModel(transfer<DiskUploadModel>("u9", "0"));
         s.updateDataWithDownloadModel(transfer<DiskDownloadModel>("d9", "1"));
         return transferState(s.searchUploadModels()) + transferState(s.searchDownloadModels()); },
     {"u1 1 book md5-u1", "u2 1 book md5-u2", "d1 1 book md5-d1", "d2 1 book md5-d2"}},
    {"update with an absent field changes nothing", [](SQLTool &s) {
         // An absent pcode stops the whole update: u1 keeps status 1, not 6.
         DiskUploadModel m = transfer<DiskUploadModel>("u1", "0");
         m.status = QStringLiteral("6");
         m.pcode.reset();
         s.updateDataWithUploadModel(m);
         return transferState(s.searchUploadModels()); }, {"u1 1 book md5-u1", "u2 1 book md5-u2"}},
    {"transfer insert with an absent field stores nothing", [](SQLTool &s) {
         // Neither insert happens, each lacking one field.
         DiskUploadModel u = transfer<DiskUploadModel>("u3", "0");
         u.md5Id.reset();
         s.insertDataWithUploadModel(u);
         DiskDownloadModel d = transfer<DiskDownloadModel>("d3", "1");
         d.pcode.reset();
         s.insertDataWithDownloadModel(d);
         return transferState(s.searchUploadModels()) + transferState(s.searchDownloadModels()); },
     {"u1 1 book md5-u1", "u2 1 book md5-u2", "d1 1 book md5-d1", "d2 1 book md5-d2"}},
    {"delete a task by id", [](SQLTool &s) {
         // Hand-made records delete by task id, one from each list.
         s.deleteDataWithUploadModel(transfer<DiskUploadModel>("u1", "0"));
         s.deleteDataWithDownloadModel(transfer<DiskDownloadModel>("d2", "1"));
         return transferState(s.searchUploadModels()) + transferState(s.searchDownloadModels()); },
     {"u2 1 book md5-u2", "d1 1 book md5-d1"}},
    {"lookup a task by id", [](SQLTool &s) {
         // The last lookup asks the download list for an upload id and finds nothing, so two tags
         // come back.
         return tags(s.searchUploadModelsWithTaskId(QStringLiteral("u2"))) +
                tags(s.searchDownloadModelsWithTaskId(QStringLiteral("d1"))) +
                tags(s.searchDownloadModelsWithTaskId(QStringLiteral("u2"))); }, {"u2", "d1"}},
    {"clear both transfer lists", [](SQLTool &s) {
         // Both transfer lists empty while all five collections stay, hence the single "5".
         s.deleteAllUploadModels();
         s.deleteAllDownloadModels();
         return transferState(s.searchUploadModels()) + transferState(s.searchDownloadModels()) +
                QStringList{QString::number(s.searchCollectionDatalist().size())}; }, {"5"}},
};

// Shows the case name in failure output.
void PrintTo(const StoreCase &c, std::ostream *os)
{
    *os << c.name;
}

class SQLToolCases : public ::testing::TestWithParam<StoreCase> {};

TEST_P(SQLToolCases, Run)
{
    // Each case gets its own fresh folder.
    SQLTool store(qn::test::freshFolder(QStringLiteral("cases")));
    fillFixture(store);
    // The fixture must be as expected before the case acts, or its result would mean nothing.
    ASSERT_EQ(collectionState(store), kCollections);
    ASSERT_EQ(historyState(store), kHistory);
    EXPECT_EQ(GetParam().run(store), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Store, SQLToolCases, ::testing::ValuesIn(kStoreCases),
                         [](const ::testing::TestParamInfo<StoreCase> &info) {
                             // Case names become test names with each character that is not a
                             // letter or digit turned to '_'; the cast keeps isalnum defined for
                             // bytes above 127.
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(SQLTool, UnopenableDatabaseGivesEmptyListsAndNoCrash)
{
    // A folder standing where the database file should be.
    const QString folder = qn::test::freshFolder(QStringLiteral("broken"));
    // A folder named reader.sqlite stands where the database should be, so the store cannot open
    // it; writes must not crash and every search gives an empty list.
    QDir().mkpath(folder + QStringLiteral("/reader.sqlite"));
    SQLTool store(folder);
    CollectionFileModel c = collection("c1", "web", "1001", "Doc A", 3, "1700000000");
    store.insertDataWithCollectionFileModel(c);
    store.deleteDataWithCollectionFileModel(c);
    EXPECT_TRUE(store.searchCollectionDatalist().isEmpty());
    EXPECT_TRUE(store.searchHistoryFileModelWithFileName(QStringLiteral("1001"), QStringLiteral("web")).isEmpty());
    EXPECT_TRUE(store.searchDownloadModelsWithTaskId(QStringLiteral("d1")).isEmpty());
}

// A damaged database is found when the store is made: kept under a name
// with the time, replaced by a fresh one that takes writes again.
TEST(SQLTool, DamagedDatabaseIsMovedAsideAndAFreshOneMade)
{
    // Makes the store, then adds 300 history rows with 132-character paths by a recursive query,
    // so the file spans many 4096-byte pages; the temporary store is gone before RawDb opens the
    // path.
    auto fill = [](const QString &folder) {
        const QString path = SQLTool(folder).databasePath();
        RawDb(path).exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300) "
                         "INSERT INTO reader_history (fileId, type, fileName, fileCachePath, fileRealPath, "
                         "currentPage, createTime) SELECT '0', 'local', 'name', 'h', "
                         "printf('/home/u/%0120d.pdf', x), 0, '100' FROM n");
        return path;
    };
    // Garbage over one page in the middle of the history rows.
    auto corruptOnePage = [](const QString &path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Whole 4096-byte pages; more than six ensure the middle page lies among the rows, e.g. 12
        // pages overwrite the page at offset 24576 with 0x5A bytes.
        const qint64 pages = f.size() / 4096;
        ASSERT_GT(pages, 6);
        f.seek((pages / 2) * 4096);
        f.write(QByteArray(4096, char(0x5A)));
    };
    const struct {
        const char *name;
        std::function<void(const QString &path)> damage;
        bool movedAside;
        // Checked only in cases that are not moved aside.
        qsizetype rowsKept; // when not moved
    } cases[] = {
        {"healthy", [](const QString &) {}, false, 300},
        {"one corrupt page", corruptOnePage, true, 0},
        {"not a database", [](const QString &p) { ASSERT_TRUE(qn::test::writeFile(p, QByteArray(8192, 'x'))); }, true, 0},
        {"empty file (SQLite's empty database)", [](const QString &p) { ASSERT_TRUE(qn::test::writeFile(p, QByteArray())); },
         false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = qn::test::freshFolder(QStringLiteral("damaged"));
        const QString path = fill(folder);
        c.damage(path);
        // The damaged bytes are read before the store opens, to compare with the file it moves
        // aside.
        const QByteArray damagedBytes = qn::test::readFile(path);

        SQLTool store(folder);
        // movedAsidePath is non-empty exactly when the file was moved; an empty file opens as an
        // empty database and stays.
        EXPECT_EQ(!store.movedAsidePath().isEmpty(), c.movedAside);
        if (!c.movedAside) {
            EXPECT_EQ(store.searchHistoryFileModel().size(), c.rowsKept);
            continue;
        }
        // The kept file's name begins with the database's name and "damaged-".
        EXPECT_TRUE(QFileInfo(store.movedAsidePath()).fileName().startsWith("reader.sqlite.damaged-"));
        EXPECT_EQ(qn::test::readFile(store.movedAsidePath()), damagedBytes) << "kept as it was";
        // The fresh database starts empty and takes an insert.
        EXPECT_TRUE(store.searchHistoryFileModel().isEmpty());
        HistoryFileModel h = history("new", "local", "0", "/home/u/new.pdf");
        store.insertDataWithHistoryFileModel(h);
        EXPECT_EQ(store.searchHistoryFileModel().size(), 1);
        // Made again over the fresh file, nothing more moves.
        EXPECT_TRUE(SQLTool(folder).movedAsidePath().isEmpty());
    }
}

// SQLite reads the database and the files it keeps beside it: a FIFO in
// one of their places would hold the read (the main thread's) for good.
// Such a thing is moved aside unopened when the store is made (and told by
// the rule of the reader's own files, not as a damaged database); one that
// appears later fails the call it meets, and the store holds on to what it
// has.
TEST(SQLTool, AFifoInTheDatabasesPlaceNeverHoldsACall)
{
    // The FIFO takes the place of the database, its rollback journal and its WAL file in turn.
    for (const char *suffix : {"", "-journal", "-wal"}) {
        SCOPED_TRACE(suffix);
        const QString folder = qn::test::freshFolder(QStringLiteral("fifo"));
        const QString fifo = folder + "/reader.sqlite" + suffix;
        {
            // A real row is written and the store destroyed before any FIFO appears.
            SQLTool store(folder);
            HistoryFileModel h = history("kept", "local", "0", "/home/u/kept.pdf");
            store.insertDataWithHistoryFileModel(h);
        }
        QFile::remove(fifo); // the database itself, when it is to be the FIFO
        ASSERT_TRUE(qn::test::makeFifo(fifo));
        std::unique_ptr<SQLTool> store;
        // Making the store must return within the time limit despite the FIFO.
        ASSERT_TRUE(qn::test::returnsWithin(180000, {fifo}, [&] { store = std::make_unique<SQLTool>(folder); }));
        // QDir::System is needed because a FIFO is not a regular file to QDir's filters; exactly
        // one moved FIFO must be found.
        const QStringList aside =
            QDir(folder).entryList({QFileInfo(fifo).fileName() + ".unreadable-*"}, QDir::Files | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(qn::test::isFifo(folder + "/" + aside[0]));
        // The FIFO is not reported as a damaged database.
        EXPECT_TRUE(store->movedAsidePath().isEmpty());
        // The history stays unless the database itself was the FIFO.
        EXPECT_EQ(store->searchHistoryFileModel().size(), *suffix ? 1 : 0);

        QFile::remove(fifo); // the fresh database, when the FIFO was its
        ASSERT_TRUE(qn::test::makeFifo(fifo));
        // found starts with one row, so an empty result shows the call returned and replaced it.
        QList<HistoryFileModel> found{history("x", "local", "0", "/x.pdf")};
        ASSERT_TRUE(qn::test::returnsWithin(180000, {fifo}, [&] { found = store->searchHistoryFileModel(); }));
        EXPECT_TRUE(found.isEmpty());
        // With the FIFO gone the store reads the file again, finding the row when only a journal
        // or WAL place was taken.
        ASSERT_TRUE(QFile::remove(fifo));
        EXPECT_EQ(store->searchHistoryFileModel().size(), *suffix ? 1 : 0);
    }
}

// Where the handler records; null outside the logging test, so other messages are dropped.
QStringList *loggedStoreMessages = nullptr;

void recordStoreMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Only messages of the store's logging category are kept.
    if (loggedStoreMessages && QByteArray(context.category) == "quillnest.store")
        *loggedStoreMessages << message;
}

// A write that cannot be made is not silent: the log says which statement
// failed, without the values it carried.
TEST(SQLTool, FailedWritesAreLogged)
{
    const QString folder = qn::test::freshFolder(QStringLiteral("failing"));
    SQLTool store(folder);
    // The file turns into something that is no database under the store.
    ASSERT_TRUE(qn::test::writeFile(store.databasePath(), QByteArray(8192, 'x')));
    QStringList messages;
    loggedStoreMessages = &messages;
    // The handler is in place only around the one insert and the previous one is restored right
    // after.
    const QtMessageHandler previous = qInstallMessageHandler(recordStoreMessage);
    HistoryFileModel h = history("h", "local", "0", "/home/u/secret-name.pdf");
    store.insertDataWithHistoryFileModel(h);
    qInstallMessageHandler(previous);
    loggedStoreMessages = nullptr;
    ASSERT_FALSE(messages.isEmpty());
    // The statement is named but the row's file name is not.
    EXPECT_TRUE(messages.join("\n").contains("INSERT INTO reader_history")) << messages.join("\n").toStdString();
    EXPECT_FALSE(messages.join("\n").contains("secret-name"));
}

// Every notice posted to the main thread so far has been delivered: a mark
// posted behind them has run.
void afterPostedNotices()
{
    // The flag is shared, so the posted function can still set it if it runs after this function
    // has returned.
    const auto marked = std::make_shared<bool>(false);
    qn::postToMain(nullptr, [marked] { *marked = true; });
    ASSERT_TRUE(qn::test::waitUntil([marked] { return *marked; }));
}

// A write of the user's collections or history that fails is told to the
// user, once per cause however often it is tried. The fixtures fail even
// for root: a folder where the file should be, a file that is no database.
TEST(SQLTool, FailedWritesOfTheUsersDataAreToldOncePerCause)
{
    QStringList told;
    // Draining earlier notices and resetting the failure record first keeps other tests' notices
    // out of told.
    afterPostedNotices(); // notices of earlier tests are delivered first
    qn::resetSaveFailures();
    // The sink captures told by reference; it is cleared at the end of the test before told goes
    // out of scope.
    qn::setSaveFailureSink([&told](const QString &text) { told << text; });
    const struct {
        const char *name;
        std::function<void(const QString &path)> spoil;
        const char *reason;
    } cases[] = {
        {"a folder in the file's place", [](const QString &p) { ASSERT_TRUE(QFile::remove(p) && QDir().mkpath(p)); },
         "无法打开“reader.sqlite”"},
        {"no database", [](const QString &p) { ASSERT_TRUE(qn::test::writeFile(p, QByteArray(8192, 'x'))); },
         "“reader.sqlite”已损坏"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        // Each cause gets its own folder and an empty told.
        SQLTool store(qn::test::freshFolder(QStringLiteral("untold")));
        c.spoil(store.databasePath());
        // Two rounds of three collection writes and four history writes, yet exactly one notice
        // per kind and cause must come.
        for (int round = 0; round < 2; ++round) {
            CollectionFileModel entry = collection("c1", "web", "1001", "Doc A", 3, "1700000000");
            store.insertDataWithCollectionFileModel(entry);
            store.updateDataWithCollectionFileModel(entry);
            store.deleteDataWithCollectionFileModel(entry);
            HistoryFileModel row = history("h", "local", "0", "/home/u/a.pdf");
            store.insertDataWithHistoryFileModel(row);
            store.updateDataWithHistoryFileModel(row);
            store.deleteDataWithHistoryFileModel(row);
            store.deleteAllHistoryData();
        }
        // After both notices arrive, the mark drains anything posted later, so a duplicate would
        // show in told.
        qn::test::waitUntil([&told] { return told.size() >= 2; });
        // What the writes told was posted before the mark.
        afterPostedNotices();
        // The collections notice comes first, then the history one, each prefix followed by the
        // case's reason.
        EXPECT_EQ(told, QStringList({QStringLiteral("收藏未能保存：") + QString::fromUtf8(c.reason),
                                     QStringLiteral("阅读记录未能保存：") + QString::fromUtf8(c.reason)}));
    }
    // The sink is removed, since it refers to told, which ends with this test.
    qn::setSaveFailureSink({});
}

} // namespace
