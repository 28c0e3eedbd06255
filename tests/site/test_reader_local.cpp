/*
 * Tests httpMessageWithPath on local PDF, XPS, CBZ and EPUB files made by fixture writers.
 * openLocal runs one open and records the order of the done and outline callbacks, the session
 * handle, the failure reason and the outline rows. An empty optional means the file has no
 * outline, and an empty list means it has one but nothing usable. The cases cover depth-first
 * flattening with capped indentation, absent and refused outlines, EPUB chapters mapped to page
 * numbers, and the reason reported for files that do not open. A direct DocumentSession open
 * checks that the outline is read in the opening turn without extra engine calls off the queue.
 */
#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "support_opener.h"
#include "TestEnv.h"
#include "readerTool.h"
#include "support_docfixtures.h"
#include "fixture_documents.h"
#include "writer_formats.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <mupdf/fitz.h>

using qn::CatalogModel;
using qn::readerTool;

namespace {

using Rows = std::optional<QList<CatalogModel>>;

// calls holds the callback names in arrival order, so tests can check that done comes before
// outline and that outline is skipped on failure.
struct LocalOpen {
    std::shared_ptr<qn::MuDocRef> ref;
    Rows rows;
    QStringList calls;
    qn::OpenFailure failure = qn::OpenFailure::None;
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
            // A null opened document records None, so the failure cases below rely on a non-null
            // document that carries the reason while sessionOf gives no handle.
            out.failure = opened_r ? opened_r->failure() : qn::OpenFailure::None;
            out.calls << "done";
        },
        [&](const Rows &rows) {
            out.rows = rows;
            out.calls << "outline";
        },
        [&](const auto &) { out.calls << "marks"; });
    // The opening turn's result arrives later, on the main thread.
    EXPECT_TRUE(qn::test::waitUntil([&] { return !out.calls.isEmpty(); }));
    // One more event pass, so an outline callback posted after done is recorded before the tool
    // goes out of scope.
    QCoreApplication::processEvents();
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
    // Each entry points at its title's bytes, so titles must outlive chain. i % 12 keeps every
    // page inside the 12-page file, and level 10 has no child.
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
    // Twelve pages and four top-level entries.
    const QString path = qn::test::writePdf(qn::test::freshFolder("outline") + "/deep.pdf", 12, top, 4);
    // The entry is repointed at a name the file lacks, so it has no target and gives no row.
    qn::test::pointOutlineEntryAtMissingName(path, "Missing name");

    const LocalOpen open = openLocal(path);
    ASSERT_TRUE(open.ref);
    EXPECT_EQ(open.calls, QStringList({"done", "outline"}));
    ASSERT_TRUE(open.rows);

    QList<CatalogModel> expected;
    // Four spaces per level, capped at level 8: levels 9 and 10 get 4 * min(10, 8) = 32 spaces,
    // the same as level 8.
    for (int i = 0; i <= 10; ++i)
        expected.append({spaces(4 * std::min(i, 8)) + QString::fromLatin1(titles[i]), i % 12});
    // Web has only an address, so it gives no row, but its children are kept one level down. Under
    // web gets 4 spaces, and the untitled go-to is dropped.
    expected.append({spaces(4) + "Under web", 2});
    // No target gives no row, yet its child stays at level 2, so 8 spaces.
    expected.append({spaces(8) + "Deep under no target", 4});
    // Missing name is dropped; Last is a top-level entry, so it has no indentation.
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
    // Neither entry can become a row: one has only an address, the other no title.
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
        // The outline callback comes after done even when there is no outline, carrying an empty
        // optional.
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
    // Three chapters, three pages.
    EXPECT_EQ(qn::test::countPagesOnQueue(open.ref->doc()), 3);
}

// A file with nothing to show is reported with the reason, so the tab can
// say why; its outline is not asked for.
TEST(ReaderLocal, AFileThatDoesNotOpenReportsWhy)
{
    using qn::OpenFailure;
    const QString dir = qn::test::freshFolder("local-bad");
    // Three pages and no outline, the source of the truncated copy.
    const QString whole = qn::test::writePdf(dir + "/whole.pdf", 3, nullptr, 0);
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    // Only the first third of a valid file.
    ASSERT_TRUE(qn::test::writeFile(dir + "/truncated.pdf", bytes.left(bytes.size() / 3)));
    ASSERT_TRUE(qn::test::writeFile(dir + "/empty.pdf", QByteArray()));
    // Plain text repeated 40 times, with no PDF structure.
    ASSERT_TRUE(qn::test::writeFile(dir + "/text.pdf", QByteArray("just some notes\n").repeated(40)));
    const QByteArray locked = (dir + "/locked.pdf").toUtf8();
    const QByteArray open = (dir + "/open.pdf").toUtf8();
    qn::test::runFixtureWriter([&](fz_context *ctx, char *err, size_t errlen) {
        // Needs the user password, so it reports Encrypted.
        return qn_fx_write_encrypted_pdf(ctx, locked.constData(), "secret", "owner", err, errlen);
    });
    qn::test::runFixtureWriter([&](fz_context *ctx, char *err, size_t errlen) {
        // An empty user password opens without asking, so this one reports no failure.
        return qn_fx_write_encrypted_pdf(ctx, open.constData(), "", "owner", err, errlen);
    });
    const struct {
        const char *name;
        OpenFailure failure;
    } cases[] = {
        {"truncated.pdf", OpenFailure::Damaged}, {"empty.pdf", OpenFailure::Damaged},
        {"text.pdf", OpenFailure::Damaged},      {"absent.pdf", OpenFailure::Damaged},
        {"locked.pdf", OpenFailure::Encrypted},  {"open.pdf", OpenFailure::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LocalOpen opened = openLocal(dir + "/" + c.name);
        EXPECT_EQ(opened.failure, c.failure);
        EXPECT_EQ(bool(opened.ref), c.failure == OpenFailure::None);
        // Only an opened document gets the outline call.
        if (c.failure == OpenFailure::None)
            EXPECT_EQ(opened.calls, QStringList({"done", "outline"}));
        else
            EXPECT_EQ(opened.calls, QStringList({"done"}));
    }
}

TEST(ReaderLocal, OutlineReadInTheOpeningTurnAskedFromTheMainThread)
{
    const qn_fx_outline top[] = {{"One", 0, nullptr, nullptr, 0}, {"Two", 1, nullptr, nullptr, 0}};
    const QString path = qn::test::writePdf(qn::test::freshFolder("outline-main") + "/two.pdf", 2, top, 2);
    // Taken before the open; the unchanged count afterwards shows that asking for the rows made no
    // engine call off the queue.
    const int off = qn::engineCallsOffQueue();
    // Opens through DocumentSession directly, with the outline requested, bypassing readerTool.
    const auto opened = qn::DocumentSession::open(path, {.outline = true});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->pageCount, 2);
    // The rows were read while opening; this call from the main thread only hands them over.
    const Rows rows = opened->outlineRows();
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, QList<CatalogModel>({{"One", 0}, {"Two", 1}}));
    EXPECT_EQ(qn::engineCallsOffQueue(), off);
}
