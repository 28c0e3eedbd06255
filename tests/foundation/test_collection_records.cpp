/*
 * Checks the collection helpers that store and find per-page records in an SQLTool store, each
 * case in a fresh folder so no rows leak between cases. storeRecord reports Inserted, Kept,
 * Renamed or Refused. A repeat store of the same document and page with no name keeps the row, a
 * new name renames it, and a record with no usable key or an unknown kind is refused. findRecords
 * matches by kind and that kind's key, optionally narrowed to one page.
 */
#include "CollectionRecords.h"
#include "SQLTool.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using qn::CollectionFileModel;
using qn::SQLTool;
using qn::collection::Stored;

// Builds a model with format, page count 9 and empty cache path fixed, so cases differ only in
// kind, key, name, path and page; subTitle is not set here.
CollectionFileModel record(const QString &type, const QString &fileId, const QString &name, const QString &path,
                           quint64 page)
{
    CollectionFileModel m;
    m.type = type;
    m.fileId = fileId;
    m.fileName = name;
    m.fileCachePath = QStringLiteral("");
    m.fileRealPath = path;
    m.fileFormat = QStringLiteral("PDF");
    m.pageCount = 9;
    m.currentPage = page;
    return m;
}

// Each row's kind, key and page and its name, in store order.
QStringList rows(SQLTool &store)
{
    // Renders each row as kind, key, path, page and name, with '-' for an absent field and
    // "<absent>" for no subTitle, so assertions and failure output show the whole table.
    QStringList out;
    for (const CollectionFileModel &m : store.searchCollectionDatalist())
        out << QStringLiteral("%1 %2 %3 p%4 '%5'")
                   .arg(m.type.value_or("-"), m.fileId.value_or("-"), m.fileRealPath.value_or("-"))
                   .arg(m.currentPage)
                   .arg(m.subTitle.value_or("<absent>"));
    return out;
}

TEST(CollectionRecords, SecondStoreOfOnePageKeepsOneEntryAndTakesTheName)
{
    struct Case {
        const char *what;
        CollectionFileModel doc;
    };
    const Case cases[] = {
        {"local file", record("local", "0", "a", "/docs/a.pdf", 2)},
        {"web document", record("web", "123", "a", "", 2)},
        {"unpacked archive", record("local-xdf", "456", "a", "", 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each kind gets its own fresh folder named after the case, so the single-row count below
        // reflects only that kind's three stores.
        SQLTool store(qn::test::freshFolder(QStringLiteral("collect-") + QString::fromLatin1(c.what)));
        const QString kind = *c.doc.type;
        EXPECT_EQ(qn::collection::storeRecord(store, kind, c.doc, QStringLiteral("mark")), Stored::Inserted);
        // The open's own record of the page adds nothing and renames nothing.
        EXPECT_EQ(qn::collection::storeRecord(store, kind, c.doc, std::nullopt), Stored::Kept);
        EXPECT_EQ(qn::collection::storeRecord(store, kind, c.doc, QStringLiteral("mark2")), Stored::Renamed);
        const QStringList now = rows(store);
        ASSERT_EQ(now.size(), 1) << now.join('\n').toStdString();
        EXPECT_TRUE(now.first().endsWith(QStringLiteral("p2 'mark2'"))) << now.first().toStdString();
        // With no page, findRecords finds the row; page 2 finds it and page 3 finds nothing, so
        // the page filter applies only when a page is given.
        EXPECT_EQ(qn::collection::findRecords(store, kind, c.doc).size(), 1);
        EXPECT_EQ(qn::collection::findRecords(store, kind, c.doc, 2).size(), 1);
        EXPECT_TRUE(qn::collection::findRecords(store, kind, c.doc, 3).isEmpty());
    }
}

// Local files are told apart by path even with equal name and fileId "0", and web and archive
// records sharing code "77" are told apart by kind, so all four stores insert.
TEST(CollectionRecords, DocumentsAreToldApartByTheirOwnKey)
{
    SQLTool store(qn::test::freshFolder(QStringLiteral("collect-apart")));
    // Same file name in two folders; the same code as web and as archive.
    const CollectionFileModel a = record("local", "0", "a", "/one/a.pdf", 0);
    const CollectionFileModel b = record("local", "0", "a", "/two/a.pdf", 0);
    const CollectionFileModel web = record("web", "77", "a", "", 0);
    const CollectionFileModel xdf = record("local-xdf", "77", "a", "", 0);
    for (const CollectionFileModel &m : {a, b, web, xdf})
        EXPECT_EQ(qn::collection::storeRecord(store, *m.type, m, std::nullopt), Stored::Inserted);
    EXPECT_EQ(rows(store).size(), 4);
    for (const CollectionFileModel &m : {a, b, web, xdf}) {
        const QList<CollectionFileModel> found = qn::collection::findRecords(store, *m.type, m);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.first().type, m.type);
        EXPECT_EQ(found.first().fileRealPath, m.fileRealPath);
        // A record stored with no name reads back with an empty subTitle, not an absent one.
        EXPECT_EQ(found.first().subTitle, QStringLiteral(""));
    }
}

TEST(CollectionRecords, RecordsNamingNoDocumentAreRefused)
{
    SQLTool store(qn::test::freshFolder(QStringLiteral("collect-refused")));
    struct Case {
        const char *what;
        QString kind;
        CollectionFileModel doc;
    };
    CollectionFileModel noPath = record("local", "0", "a", "", 0);
    // reset makes the path absent, unlike the empty-path case below; both must be refused.
    noPath.fileRealPath.reset();
    const Case cases[] = {
        {"local without a path", "local", noPath},
        {"local with an empty path", "local", record("local", "0", "a", "", 0)},
        {"web without a code", "web", record("web", "", "a", "", 0)},
        {"unknown kind", "shared", record("shared", "5", "a", "/x.pdf", 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qn::collection::storeRecord(store, c.kind, c.doc, QStringLiteral("n")), Stored::Refused);
        EXPECT_TRUE(qn::collection::findRecords(store, c.kind, c.doc).isEmpty());
    }
    // Every refused store must leave the table empty, so refusal happens before anything is
    // written.
    EXPECT_TRUE(rows(store).isEmpty());
}

} // namespace
