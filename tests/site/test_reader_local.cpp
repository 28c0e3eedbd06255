#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "support_opener.h"
#include "TestEnv.h"
#include "readerTool.h"
#include "support_docfixtures.h"

#include <gtest/gtest.h>

#include <mupdf/fitz.h>

using qn::CatalogModel;
using qn::readerTool;

namespace {

using Rows = std::optional<QList<CatalogModel>>;

struct LocalOpen {
    std::shared_ptr<qn::MuDocRef> ref;
    Rows rows;
    QStringList calls;
};

LocalOpen openLocal(const QString &path)
{
    LocalOpen out;
    readerTool tool;
    tool.opener = qn::test::readerOpener();
    tool.httpMessageWithPath(
        path,
        [&](const std::shared_ptr<qn::OpenedDocument> &opened_r) {
            const auto r = qn::test::sessionOf(opened_r);
            out.ref = r;
            out.calls << "done";
        },
        [&](const Rows &rows) {
            out.rows = rows;
            out.calls << "outline";
        },
        [&](const auto &) { out.calls << "marks"; });
    return out;
}

QString spaces(int n)
{
    return QString(n, QLatin1Char(' '));
}

} // namespace

TEST(ReaderLocal, FlattensTheOutlineDepthFirstWithCappedIndentation)
{
    // A chain nested 11 deep: levels 0-10.
    qn_fx_outline chain[11];
    QByteArray titles[11];
    for (int i = 10; i >= 0; --i) {
        titles[i] = "Level " + QByteArray::number(i);
        chain[i] = {titles[i].constData(), i % 12, nullptr, i < 10 ? &chain[i + 1] : nullptr, i < 10 ? 1 : 0};
    }
    const qn_fx_outline underNoTarget[] = {{"Deep under no target", 4, nullptr, nullptr, 0}};
    const qn_fx_outline underWeb[] = {
        {"Under web", 2, nullptr, nullptr, 0},
        {nullptr, 3, nullptr, nullptr, 0},                  // untitled go-to
        {"No target", -1, nullptr, underNoTarget, 1},       // neither page nor address
    };
    const qn_fx_outline top[] = {
        {chain[0].title, 0, nullptr, &chain[1], 1},
        {"Web", -1, "https://example.com/a.html", underWeb, 3},
        {"Missing name", 5, nullptr, nullptr, 0},           // repointed at a name the file lacks
        {"Last", 11, nullptr, nullptr, 0},
    };
    const QString path = qn::test::writePdf(qn::test::freshFolder("outline") + "/deep.pdf", 12, top, 4);
    qn::test::pointOutlineEntryAtMissingName(path, "Missing name");

    const LocalOpen open = openLocal(path);
    ASSERT_TRUE(open.ref);
    EXPECT_EQ(open.calls, QStringList({"done", "outline"}));
    ASSERT_TRUE(open.rows);

    QList<CatalogModel> expected;
    for (int i = 0; i <= 10; ++i)
        expected.append({spaces(4 * std::min(i, 8)) + QString::fromLatin1(titles[i]), i % 12});
    expected.append({spaces(4) + "Under web", 2});
    expected.append({spaces(8) + "Deep under no target", 4});
    expected.append({"Last", 11});
    ASSERT_EQ(open.rows->size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(open.rows->at(i).title, expected[i].title) << "row " << i;
        EXPECT_EQ(open.rows->at(i).page, expected[i].page) << "row " << i;
    }
}

TEST(ReaderLocal, OutlineAbsentOrEmpty)
{
    const QString dir = qn::test::freshFolder("outline-edges");
    const qn_fx_outline allFail[] = {
        {"Address only", -1, "https://example.com/", nullptr, 0},
        {nullptr, 0, nullptr, nullptr, 0},
    };
    const struct {
        const char *name;
        QString path;
        bool hasRows;
    } cases[] = {
        {"pdf without outline", qn::test::writePdf(dir + "/none.pdf", 2), false},
        {"xps without outline", qn::test::writeXps(dir + "/none.xps", 1), false},
        {"cbz", qn::test::writeCbz(dir + "/none.cbz", 2), false},
        {"every entry refused", qn::test::writePdf(dir + "/refused.pdf", 1, allFail, 2), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LocalOpen open = openLocal(c.path);
        ASSERT_TRUE(open.ref);
        EXPECT_EQ(open.calls, QStringList({"done", "outline"}));
        EXPECT_EQ(open.rows.has_value(), c.hasRows);
        if (open.rows) {
            EXPECT_TRUE(open.rows->isEmpty());
        }
    }
}

TEST(ReaderLocal, EpubChaptersBecomeDocumentPageNumbers)
{
    const QString path = qn::test::writeEpub(qn::test::freshFolder("epub") + "/book.epub", 3);
    const LocalOpen open = openLocal(path);
    ASSERT_TRUE(open.ref);
    ASSERT_TRUE(open.rows);
    ASSERT_EQ(open.rows->size(), 3);
    // Each short chapter lays out on one page, so chapter n starts on page n-1.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(open.rows->at(i).title, QString("Chapter %1").arg(i + 1));
        EXPECT_EQ(open.rows->at(i).page, i);
    }
    EXPECT_EQ(qn::test::countPagesOnQueue(open.ref->doc()), 3);
}

TEST(ReaderLocal, AFileThatDoesNotOpenCallsNothing)
{
    const QString dir = qn::test::freshFolder("local-bad");
    ASSERT_TRUE(qn::test::writeFile(dir + "/bad.pdf", QByteArray(512, 'x')));
    for (const QString &path : {dir + "/bad.pdf", dir + "/absent.pdf"}) {
        const LocalOpen open = openLocal(path);
        EXPECT_FALSE(open.ref);
        EXPECT_TRUE(open.calls.isEmpty());
    }
}

TEST(ReaderLocal, OutlineReadInTheOpeningTurnAskedFromTheMainThread)
{
    const qn_fx_outline top[] = {{"One", 0, nullptr, nullptr, 0}, {"Two", 1, nullptr, nullptr, 0}};
    const QString path = qn::test::writePdf(qn::test::freshFolder("outline-main") + "/two.pdf", 2, top, 2);
    const int off = qn::engineCallsOffQueue();
    const auto opened = qn::DocumentSession::open(path, {.outline = true});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->pageCount, 2);
    const Rows rows = opened->outlineRows();
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, QList<CatalogModel>({{"One", 0}, {"Two", 1}}));
    EXPECT_EQ(qn::engineCallsOffQueue(), off);
}
