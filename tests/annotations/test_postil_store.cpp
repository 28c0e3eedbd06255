// The store operations on disk: loading a document's store, appending,
// deleting, the page lists and the annotation list.
#include "AppPaths.h"
#include "AtomicFile.h"
#include "FolderClaim.h"
#include "FifoWatch.h"
#include "MuPostilParserTool.h"
#include "PostilStoreFormat.h"
#include "SaveFailures.h"
#include "TestEnv.h"
#include "posted_so_far.h"
#include "support_postil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <cstdlib>

using qn::MuPostilParserTool;
using qn::PostilManager;
using qn::PostilSection;
using qn::test::postilRecord;
using qn::test::typesOf;
using qn::test::readFile;
using qn::test::underlineBlock;
using qn::test::underlineRecord;
using qn::test::writeFile;

namespace {

// How long a call may take before the test takes it for hung.
constexpr int kHangGuardMs = 180000;

// Each test works in a document folder of its own.
class PostilStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        key = QStringLiteral("store-") + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir(qn::cacheFolder() + "/" + key).removeRecursively();
        path = qn::cacheFolder() + "/" + key + "/docSrc.xml.xdm";
    }

    void TearDown() override { qn::setSaveFailureSink({}); }

    PostilManager load() { return MuPostilParserTool::loadFileWithFileNumber(key, QStringLiteral("local")); }

    // Collects in `told` what the user is told of failed saves from now on;
    // what earlier tests told is delivered and dropped first.
    void collectNotices()
    {
        qn::resetSaveFailures();
        qn::setSaveFailureSink([this](const QString &text) { told << text; });
        ASSERT_TRUE(qn::test::deliverPostedSoFar());
        told.clear();
    }

    QString key;
    QString path;
    QStringList told;
};

TEST_F(PostilStoreTest, DocumentWithoutAStoreGetsAnEmptyOne)
{
    const PostilManager m = load();
    EXPECT_EQ(m->filePath, path);
    EXPECT_EQ(m->documentKey(), key);
    EXPECT_TRUE(m->sections.isEmpty());
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFile(path).size(), 0);
}

TEST_F(PostilStoreTest, AppendWritesTheBlockAndTwoLineFeeds)
{
    const PostilManager m = load();
    const PostilSection s = underlineRecord();
    qn::test::saved(m, MuPostilParserTool::addSection(s, m, false));
    EXPECT_EQ(m->sections, QList<PostilSection>({s}));
    EXPECT_EQ(readFile(path), underlineBlock() + "\n\n");

    const PostilManager again = MuPostilParserTool::loadFileWithPath(path);
    ASSERT_EQ(typesOf(again->sections), QStringList({"none", "underline"}));
    EXPECT_EQ(again->sections[1]->dictionary, s->dictionary);
}

TEST_F(PostilStoreTest, DeleteRewritesTheOthersFromMemory)
{
    const PostilManager m = load();
    const PostilSection first = underlineRecord("1700000000001");
    const PostilSection second = underlineRecord("1700000000002");
    qn::test::saved(m, MuPostilParserTool::addSection(first, m, false));
    qn::test::saved(m, MuPostilParserTool::addSection(second, m, false));
    qn::test::saved(m, MuPostilParserTool::delectSection(first, m));
    EXPECT_EQ(m->sections, QList<PostilSection>({second}));
    EXPECT_EQ(readFile(path), underlineBlock("1700000000002") + "\n");

    qn::test::saved(m, MuPostilParserTool::delectSection(second, m));
    EXPECT_EQ(readFile(path), QByteArray());
}

TEST_F(PostilStoreTest, RecordsFailingTheWriteTestStayInMemoryOnly)
{
    const PostilManager m = load();
    const PostilSection empty = postilRecord("rectpostil", {{"maxrect", "0 0 0 0"}, {"id", "1"}});
    const PostilSection atOrigin = postilRecord("rectpostil", {{"maxrect", "0 0 30 40"}, {"id", "2"}});
    qn::test::saved(m, MuPostilParserTool::addSection(empty, m, false));
    EXPECT_EQ(readFile(path), QByteArray());
    qn::test::saved(m, MuPostilParserTool::addSection(atOrigin, m, false));
    EXPECT_EQ(m->sections.size(), 2);
    EXPECT_EQ(MuPostilParserTool::loadFileWithPath(path)->sections.size(), 2); // placeholder and atOrigin
    EXPECT_EQ(readFile(path), qn::postil::formatBlock(*atOrigin) + "\n\n");
}

// Deletion is by identity: an equal record elsewhere in the list stays.
TEST_F(PostilStoreTest, DeletionTakesTheVeryRecord)
{
    const PostilManager m = load();
    const PostilSection a = underlineRecord("5");
    qn::test::saved(m, MuPostilParserTool::addSection(a, m, false));
    const PostilSection twin = a->copy();
    qn::test::saved(m, MuPostilParserTool::delectSection(twin, m));
    EXPECT_EQ(m->sections, QList<PostilSection>({a}));
}

TEST_F(PostilStoreTest, IdsStayUniqueWithinAStore)
{
    const PostilManager m = load();
    const PostilSection a = underlineRecord("1000");
    const PostilSection b = underlineRecord("1000");
    const PostilSection c = underlineRecord("1000");
    const PostilSection d = underlineRecord("1002");
    for (const PostilSection &s : {a, b, c})
        qn::test::saved(m, MuPostilParserTool::addSection(s, m, false));
    EXPECT_EQ(a->value("id"), "1000");
    EXPECT_EQ(b->value("id"), "1001");
    EXPECT_EQ(c->value("id"), "1002");
    qn::test::saved(m, MuPostilParserTool::addSection(d, m, false));
    EXPECT_EQ(d->value("id"), "1003");
    const PostilManager again = MuPostilParserTool::loadFileWithPath(path);
    QStringList ids;
    for (const PostilSection &s : again->sections.mid(1))
        ids << s->value("id");
    EXPECT_EQ(ids, QStringList({"1000", "1001", "1002", "1003"}));

    // A batch stamped with one time, as an import is, in one pass.
    QList<PostilSection> batch;
    for (int i = 0; i < 5000; ++i)
        batch << underlineRecord("1000");
    const long long looksBefore = MuPostilParserTool::idLooksForTesting();
    ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSections(batch, m, false)));
    // Each record looks at a few ids, not at every id given before it.
    EXPECT_LE(MuPostilParserTool::idLooksForTesting() - looksBefore, 4 * (m->sections.size() + batch.size()));
    QSet<QString> unique;
    for (const PostilSection &s : m->sections)
        unique.insert(s->value("id"));
    EXPECT_EQ(unique.size(), m->sections.size());
    EXPECT_EQ(m->sections.size(), 4 + batch.size());
    EXPECT_EQ(batch.last()->value("id"), "6003");
}

// Old bytes are never re-encoded: a store that is not UTF-8 keeps them.
TEST_F(PostilStoreTest, AppendKeepsTheOldBytes)
{
    const QByteArray old = "[notepostil]\npostiltext = caf\xe9 \xff\xfe\nmaxrect = 1 1 2 2";
    ASSERT_TRUE(writeFile(path, old));
    const PostilManager m = load();
    ASSERT_EQ(typesOf(m->sections), QStringList({"none", "notepostil"}));
    qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord(), m, false));
    // The last line had no line feed: one is put before the new block.
    EXPECT_EQ(readFile(path), old + "\n" + underlineBlock() + "\n\n");
    EXPECT_EQ(typesOf(MuPostilParserTool::loadFileWithPath(path)->sections),
              QStringList({"none", "notepostil", "underline"}));
}

TEST_F(PostilStoreTest, AStoreThatCannotBeReadIsNeverRewritten)
{
    const PostilManager m = load();
    ASSERT_TRUE(m->storeWritable);
    // A folder put where the file was since it was read: it exists and
    // cannot be read, and what it holds is no one's to replace.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));

    // Every change is refused, none is kept as if stored.
    const PostilSection s = underlineRecord();
    qn::resetSaveFailures(); // told once per run: earlier tests may have told it
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::addSection(s, m, false)));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Logged, and told (a log line here, with no window to show it).
    EXPECT_EQ(err, "iniparser: cannot open " + path.toStdString() + "\nquillnest.save: " +
                       QStringLiteral("批注未能保存：批注文件无法读取").toStdString() + "\n");
    EXPECT_FALSE(m->storeWritable);
    EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("7"), m, false)));
    EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::delectSection(s, m)));
    EXPECT_TRUE(m->sections.isEmpty());
    EXPECT_EQ(m->lastFailure, QStringLiteral("批注文件无法读取"));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

// Over the bound in bytes, in records or of one record: left unread, never
// rewritten, and a later change is refused with the reason.
TEST_F(PostilStoreTest, AStoreOverTheBoundIsLeftAlone)
{
    QByteArray manyRecords;
    for (int i = 0; i < 1000000; ++i)
        manyRecords += "[highlight]\n";
    QByteArray bigRecord = "[highlight]\nrect = 0 0 1 1";
    for (qsizetype i = 0; i < qn::postil::kMaxRecordFigures; ++i)
        bigRecord += "|0 0 1 1";
    bigRecord += "\n" + underlineBlock();
    const struct {
        const char *name;
        QByteArray bytes;
        qint64 size; // the file's size, made by resizing when past the bytes
        const char *message;
        QString failure;
    } cases[] = {
        {"bytes", underlineBlock(), qn::postil::kMaxStoreBytes + 1, "bytes; it is left unchanged",
         QStringLiteral("批注文件超过上限（64 MB、100000 条、2000000 个矩形和点，或一页 100000 个矩形和点），未读取")},
        {"records", manyRecords, manyRecords.size(), "100000 records, 2000000 figures or 100000 figures on a page; it is left unchanged",
         QStringLiteral("批注文件超过上限（64 MB、100000 条、2000000 个矩形和点，或一页 100000 个矩形和点），未读取")},
        {"one record", bigRecord, bigRecord.size(), "holds a record of more than 20000 figures",
         QStringLiteral("批注文件中有一条批注超过上限（20000 个矩形或点，或 1 MB 文字），未读取")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(qn::cacheFolder() + "/" + key).removeRecursively();
        ASSERT_TRUE(writeFile(path, c.bytes));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.resize(c.size));
        }
        ::testing::internal::CaptureStderr();
        PostilManager m = load();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(path.toStdString()), std::string::npos);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // One line of the store's own (the notice is logged beside it).
        EXPECT_EQ(QString::fromStdString(err).count(QStringLiteral("annotation store")), 1) << err;
        EXPECT_TRUE(m->sections.isEmpty());
        EXPECT_FALSE(m->storeWritable);

        const PostilSection s = underlineRecord("8");
        EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::addSection(s, m, false)));
        EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::delectSection(s, m)));
        EXPECT_TRUE(m->sections.isEmpty());
        EXPECT_EQ(m->lastFailure, c.failure);
        EXPECT_EQ(QFile(path).size(), c.size);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.read(c.bytes.size()), c.bytes);
        m.reset();
    }
}

// "More than 100,000 records" is refused, reading and writing alike: a
// store of exactly that many reads, and an addition that makes exactly
// that many is stored; one more is refused before it is written.
TEST_F(PostilStoreTest, AChangeThatWouldPassTheRecordBoundIsRefused)
{
    QByteArray belowTheBound;
    for (qsizetype i = 0; i + 1 < qn::postil::kMaxStoreRecords; ++i)
        belowTheBound += "[highlight]\n";
    ASSERT_TRUE(writeFile(path, belowTheBound));
    PostilManager m = load();
    ASSERT_TRUE(m->storeWritable);

    ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("8"), m, false))) << m->lastFailure.toStdString();
    const QByteArray atTheBound = belowTheBound + underlineBlock("8") + "\n\n";
    EXPECT_EQ(readFile(path), atTheBound);
    EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("9"), m, false)));
    EXPECT_EQ(m->lastFailure, QStringLiteral("批注文件将超过 %1 条").arg(qn::postil::kMaxStoreRecords));
    EXPECT_EQ(readFile(path), atTheBound);
    m.reset();
    // Still read whole at the next opening.
    m = load();
    EXPECT_TRUE(m->storeWritable);
    EXPECT_EQ(m->sections.size(), qn::postil::kMaxStoreRecords + 1); // and the placeholder
}

// What the store writes, a read takes back: a record past its own bounds
// is refused as it is added or edited, and nothing of it is kept.
TEST_F(PostilStoreTest, ARecordPastItsBoundsIsNotWritten)
{
    const PostilManager m = load();
    const PostilSection kept = underlineRecord("1");
    ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSection(kept, m, false)));
    const QByteArray before = readFile(path);

    QString rects = QStringLiteral("1 1 5 5");
    for (qsizetype i = 0; i < qn::postil::kMaxRecordFigures; ++i)
        rects += QStringLiteral(" | 1 1 5 5");
    const QString bounds = QStringLiteral("批注超过上限（20000 个矩形或点，或 1 MB 文字）");
    EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::addSection(postilRecord("highlight", {{"rect", rects}, {"maxrect", "1 1 5 5"}}),
                                                m, false)));
    EXPECT_EQ(m->lastFailure, bounds);
    EXPECT_EQ(m->sections, QList<PostilSection>({kept}));

    m->lastFailure.clear();
    const PostilSection edited = kept->copy();
    edited->dictionary.insert("postiltext", QString(qn::postil::kMaxValueBytes / 3 + 1, QChar(0x4E2D)));
    EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::replaceSection(kept, edited, m)));
    EXPECT_EQ(m->lastFailure, bounds);
    EXPECT_EQ(m->sections, QList<PostilSection>({kept}));
    EXPECT_EQ(readFile(path), before);

    // Nor more figures on one page than a read takes: a page filled to
    // its bound takes no more, another page still does.
    auto rectsOf = [](qsizetype n) {
        QStringList items;
        for (qsizetype i = 0; i < n; ++i)
            items << QStringLiteral("1 1 5 5");
        return items.join(QStringLiteral(" | "));
    };
    // The kept record draws one rectangle on page 2.
    QList<PostilSection> full;
    qsizetype drawn = qn::postil::drawnFigureCount(*kept);
    ASSERT_EQ(drawn, 1);
    while (drawn < qn::postil::kMaxPageFigures) {
        const qsizetype n = std::min(qn::postil::kMaxRecordFigures, qn::postil::kMaxPageFigures - drawn);
        full << postilRecord("highlight", {{"page", "2"}, {"rect", rectsOf(n)}, {"maxrect", "1 1 5 5"}});
        drawn += n;
    }
    ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSections(full, m, false))) << m->lastFailure.toStdString();
    EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("2"), m, false)));
    EXPECT_EQ(m->lastFailure, QStringLiteral("这一页的批注将超过 100000 个矩形和点"));
    EXPECT_TRUE(qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("3", "4"), m, false)));
    EXPECT_FALSE(qn::postil::readStore(readFile(path), path).overBound); // and it reads back
}

// The store writes only what its next read takes whole. The bytes about to
// be written are checked as a read checks them: every record in them,
// those another writer appended since this store's read and those that
// fail this writer's own test (an append keeps both) included.
TEST_F(PostilStoreTest, TheWriterNeverWritesAStoreItsReaderRefuses)
{
    auto pieces = [](qsizetype n) {
        QByteArray list = "1 1 5 5";
        for (qsizetype i = 1; i < n; ++i)
            list += "|1 1 5 5";
        return list;
    };
    // A record of another writer that this one would not write: its first
    // "maxrect" has no area, but its rectangles are read and drawn (and it
    // has no point).
    auto unwritable = [&](const QByteArray &page, qsizetype figures) {
        return "[highlight]\npage = " + page + "\nrect = " + pieces(figures) + "\nmaxrect = 0 0 0 0\npoints = \n\n";
    };
    // Records of figures up to count, on page (each on a page of its own
    // from 100 on when page is empty).
    auto filling = [&](const QByteArray &page, qsizetype count) {
        QByteArray bytes;
        for (qsizetype n = 0; count > 0; ++n, count -= qn::postil::kMaxRecordFigures)
            bytes += unwritable(page.isEmpty() ? QByteArray::number(100 + n) : page,
                                std::min(count, qn::postil::kMaxRecordFigures));
        return bytes;
    };
    // The store holds ours already: one rectangle drawn on page 2, and a
    // point besides.
    const PostilSection ours = underlineRecord("1");
    ASSERT_EQ(qn::postil::drawnFigureCount(*ours), 1);
    const QByteArray pageFull = filling("2", qn::postil::kMaxPageFigures - 1);
    const QByteArray storeFull = filling("", qn::postil::kMaxStoreFigures - 2);
    QByteArray manyLines = "[notepostil]\npage = 3\nmaxrect = 1 1 2 2\npostiltext = a\n";
    for (int n = 1; n <= 1000; ++n)
        manyLines += "postiltext~" + QByteArray::number(n) + " = a\n";
    const QString pageFailure = QStringLiteral("这一页的批注将超过 100000 个矩形和点");
    const QString storeFailure = QStringLiteral("批注文件将超过 2000000 个矩形和点");
    const QString recordRefused = QStringLiteral("批注文件中有一条批注超过上限（20000 个矩形或点，或 1 MB 文字），未读取");
    // Lines with no header of their own continue the last record.
    const QByteArray pastItsFigures = "points = " + pieces(qn::postil::kMaxRecordFigures + 1) + "\n";
    const struct {
        const char *name;
        QByteArray others; // added by another writer after the read
        bool added;
        QString failure;
    } cases[] = {
        {"within every bound", underlineBlock("5") + "\n\n", true, {}},
        {"one page filled by records this writer would not write", pageFull, false, pageFailure},
        {"the store's figures filled so", storeFull, false, storeFailure},
        {"a record past its figures", unwritable("4", qn::postil::kMaxRecordFigures + 1), false, recordRefused},
        {"a value past its bytes", "[notepostil]\nmaxrect = 1 1 2 2\npostiltext = " +
                                       QByteArray(qn::postil::kMaxValueBytes + 1, 'x') + "\n\n",
         false, recordRefused},
        {"a value past its continuation lines", manyLines, false, recordRefused},
        {"lines that take this writer's last record past its figures", pastItsFigures, false, recordRefused},
        {"a last line without its line feed", "[highlight]\nrect = 1 1 2 2\nmaxrect = 1 1 2 2", true, {}},
    };
    // Appended in place (the same file, grown), or written as a new file
    // put in the store's place.
    for (const bool inPlace : {true, false})
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(inPlace ? "appended in place" : "a new file");
        QDir(qn::cacheFolder() + "/" + key).removeRecursively();
        const PostilManager m = load();
        ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSection(ours->copy(), m, false)));
        if (inPlace) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::Append));
            ASSERT_EQ(f.write(c.others), c.others.size());
        } else {
            ASSERT_TRUE(qn::writeFileAtomically(path, readFile(path) + c.others));
        }
        const QByteArray before = readFile(path);
        // Up to the bound, the file as it stands reads whole.
        EXPECT_EQ(qn::postil::readStore(before, path).overBound, c.failure == recordRefused);
        EXPECT_EQ(qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("2"), m, false)), c.added);
        EXPECT_EQ(m->lastFailure, c.failure);
        const QByteArray after = readFile(path);
        if (!c.added) {
            EXPECT_TRUE(after == before) << "left as it was";
            continue;
        }
        const qn::postil::StoreRead read = qn::postil::readStore(after, path);
        EXPECT_FALSE(read.overBound);
        EXPECT_EQ(read.sections.size(), 4); // the placeholder, ours, the other's, ours
    }
}

// A save walks what it changes, not the store: the writer goes on from
// its walk of the file as it last read or wrote it. A store of thousands
// of records takes an addition, a deletion and an edit, each walking no
// more than a few of its records' bytes; bytes another writer appended
// meanwhile are walked once, and a file put in the store's place whole.
TEST_F(PostilStoreTest, ASaveWalksWhatItChangesNotTheStore)
{
    const int records = 5000;
    QByteArray bytes;
    for (int i = 0; i < records; ++i)
        bytes += underlineBlock(QByteArray::number(1600000000000LL + i), QByteArray::number(i % 300)) + "\n";
    ASSERT_TRUE(writeFile(path, bytes));
    PostilManager m = load();
    ASSERT_EQ(m->sections.size(), records + 1);
    const qint64 block = underlineBlock().size() + 2;
    const QByteArray others = underlineBlock("1500000000000", "9") + "\n\n";
    const struct {
        const char *name;
        std::function<bool()> change;
        qint64 mostWalked;
    } cases[] = {
        {"an addition", [&] { return qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("7"), m, false)); }, 2 * block},
        {"a deletion", [&] { return qn::test::saved(m, MuPostilParserTool::delectSection(m->sections[records / 2], m)); }, 2 * block},
        {"an edit",
         [&] {
             const PostilSection edited = m->sections[10]->copy();
             edited->dictionary.insert("postiltext", "a note");
             return qn::test::saved(m, MuPostilParserTool::replaceSection(m->sections[10], edited, m));
         },
         4 * block},
        {"an addition after another writer's append",
         [&] {
             QFile f(path);
             return f.open(QIODevice::Append) && f.write(others) == others.size() &&
                    (f.close(), qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("8"), m, false)));
         },
         2 * block + others.size()},
        {"an addition after another writer's new file",
         [&] {
             return qn::writeFileAtomically(path, readFile(path)) &&
                    qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("9"), m, false));
         },
         QFileInfo(path).size() * 11 / 10 + 2 * block},
        {"an addition after that", [&] { return qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("10"), m, false)); },
         2 * block},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = qn::postil::bytesWalked();
        ASSERT_TRUE(c.change()) << m->lastFailure.toStdString();
        EXPECT_LE(qn::postil::bytesWalked() - before, c.mostWalked);
    }
    // And what was written reads back as the list holds it.
    const QList<PostilSection> kept = m->sections;
    m.reset();
    const PostilManager again = MuPostilParserTool::loadFileWithPath(path);
    EXPECT_TRUE(again->storeWritable);
    ASSERT_EQ(again->sections.size(), kept.size() + 1); // the other writer's record, dropped by no rewrite since
}

// Something other than a regular file in the store's place (a FIFO, whose
// open for reading waits for a writer) holds no annotation: it is set
// aside unopened and told, and the document gets a store of its own.
TEST_F(PostilStoreTest, AFifoInTheStoresPlaceIsSetAsideUnopened)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(qn::test::makeFifo(path));
    PostilManager m;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(qn::test::returnsWithin(kHangGuardMs, {path}, [&] { m = load(); }));
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->storeWritable);
    const QStringList aside =
        QDir(QFileInfo(path).path()).entryList({"docSrc.xml.xdm.unreadable-*"}, QDir::Files | QDir::System);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(qn::test::isFifo(QFileInfo(path).path() + "/" + aside[0]));
    ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord(), m, false))) << m->lastFailure.toStdString();
    EXPECT_EQ(readFile(path), underlineBlock() + "\n\n");

    // One that appears later is read as nothing, and not written over.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(qn::test::makeFifo(path));
    bool added = true;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(qn::test::returnsWithin(kHangGuardMs, {path}, [&] { added = qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("9"), m, false)); }));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(added);
    EXPECT_TRUE(qn::test::isFifo(path));
}

// A write killed midway leaves its temporary file beside the store; the
// next write of the store removes it, and nothing else: not a name our
// writer does not make, not another file's, not one being written now.
TEST_F(PostilStoreTest, StaleTemporariesGoAtTheNextWrite)
{
    const PostilManager m = load();
    const QString folder = QFileInfo(path).path();
    const struct {
        const char *name;
        bool fresh;
        bool removed;
    } cases[] = {
        {"docSrc.xml.xdm.aB3xZ9", false, true},
        {"docSrc.xml.xdm.Q0q0Q0", false, true},
        {"docSrc.xml.xdm.aB3xZ", false, false},   // five characters
        {"docSrc.xml.xdm.aB3xZ90", false, false}, // seven
        {"docSrc.xml.xdm.aB3-Z9", false, false},  // not mkstemp's
        {"docSrc.xml.xdm.bak", false, false},
        {"docSrc.xml.aB3xZ9", false, false},
        {"other.xdm.aB3xZ9", false, false},
        {"docSrc.xml.xdm.fresh1", true, false}, // may be another writer's, under way
    };
    const QByteArray partial(1 << 20, 'p');
    for (const auto &c : cases) {
        const QString file = folder + "/" + c.name;
        ASSERT_TRUE(writeFile(file, partial));
        if (!c.fresh) {
            const QDateTime old = QDateTime::currentDateTime().addSecs(-10 * qn::kStaleTemporaryAgeSeconds);
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
    }
    // A folder of the same name is nobody's temporary file.
    ASSERT_TRUE(QDir().mkpath(folder + "/docSrc.xml.xdm.dir123"));

    ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord(), m, false)));
    for (const auto &c : cases)
        EXPECT_EQ(QFile::exists(folder + "/" + c.name), !c.removed) << c.name;
    EXPECT_TRUE(QFileInfo(folder + "/docSrc.xml.xdm.dir123").isDir());
    EXPECT_EQ(readFile(path), underlineBlock() + "\n\n");
}

// A read lands after another writer of the same store replaced the file
// (a tab that wrote and closed meanwhile): adopting it reads the file
// again, so the next rewrite keeps that writer's records.
TEST_F(PostilStoreTest, AdoptionReadsAgainAFileChangedSinceTheRead)
{
    ASSERT_TRUE(writeFile(path, underlineBlock("1") + "\n\n"));
    MuPostilParserTool::StoreLoad stale = MuPostilParserTool::readStoreAt(path);
    EXPECT_TRUE(MuPostilParserTool::isCurrent(stale));
    {
        // The other tab: opens, adds, closes.
        PostilManager other = load();
        ASSERT_TRUE(qn::test::saved(other, MuPostilParserTool::addSection(underlineRecord("2"), other, false)));
    }
    EXPECT_FALSE(MuPostilParserTool::isCurrent(stale));

    const PostilManager m = MuPostilParserTool::adoptStore(key, QStringLiteral("local"), std::move(stale));
    QStringList ids;
    for (const PostilSection &s : m->sections.mid(1))
        ids << s->value("id");
    EXPECT_EQ(ids, QStringList({"1", "2"}));
    ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::delectSection(m->sections[1], m)));
    EXPECT_EQ(readFile(path), underlineBlock("2") + "\n");

    // Rewritten in place, same size: its time tells.
    MuPostilParserTool::StoreLoad again = MuPostilParserTool::readStoreAt(path);
    // The file system's clock has moved on from the store's time: a probe
    // written now is later.
    const QString probe = qn::test::freshFolder("clock") + "/probe";
    ASSERT_TRUE(qn::test::waitUntil([&] {
        return writeFile(probe, "t") && QFileInfo(probe).lastModified() > QFileInfo(path).lastModified();
    }));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        bytes.replace("id = 2", "id = 3");
        f.seek(0);
        f.write(bytes);
    }
    EXPECT_FALSE(MuPostilParserTool::isCurrent(again));
}

// A store whose file cannot be replaced (a folder where the temporary file
// or the store goes fails even for root): each change is refused, the list
// stays as the file is, and the reason is kept for the user.
TEST_F(PostilStoreTest, AFailedWriteLeavesTheListAsTheFileIs)
{
    const PostilManager m = load();
    const PostilSection kept = underlineRecord("1");
    ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSection(kept, m, false)));

    // The store's name taken by a folder: renames over it fail.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::delectSection(kept, m)));
    EXPECT_EQ(m->sections, QList<PostilSection>({kept}));
    EXPECT_EQ(m->lastFailure, QStringLiteral("文件的位置被一个文件夹占用"));

    m->lastFailure.clear();
    EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::replaceSection(kept, kept->copy(), m)));
    EXPECT_EQ(m->sections, QList<PostilSection>({kept}));
    EXPECT_EQ(m->lastFailure, QStringLiteral("文件的位置被一个文件夹占用"));

    // An addition reads the file first: unreadable now, it is refused.
    EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("2"), m, false)));
    EXPECT_EQ(m->sections, QList<PostilSection>({kept}));
    EXPECT_EQ(m->lastFailure, QStringLiteral("批注文件无法读取"));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

// Changes are written off the main thread, in order. A write the file
// refuses puts the list back as it stood before the first change the file
// did not take (changes queued behind it included), says why, tells the
// user and calls the listeners; changes made after that are written again.
TEST_F(PostilStoreTest, AWriteTheFileRefusesPutsTheListBackAndWritingGoesOn)
{
    collectNotices();
    const PostilManager m = load();
    int putBack = 0;
    m->listBackListeners.push_back([&putBack] { ++putBack; return true; });
    const QList<PostilSection> kept = {underlineRecord("1"), underlineRecord("2"), underlineRecord("3")};
    ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSections(kept, m, false)));
    const QByteArray stored = readFile(path);

    // The store's name taken by a folder: the rename of a rewrite fails.
    // A deletion in the middle, an edit, an addition and the same record
    // twice are taken and shown at once; the file takes none of them.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    const PostilSection edited = kept[0]->copy();
    edited->dictionary.insert("postiltext", "a note");
    const PostilSection later = underlineRecord("4");
    EXPECT_TRUE(MuPostilParserTool::delectSection(kept[1], m));
    EXPECT_TRUE(MuPostilParserTool::replaceSection(kept[0], edited, m));
    EXPECT_TRUE(MuPostilParserTool::addSections({later, later}, m, false));
    EXPECT_EQ(m->sections, QList<PostilSection>({kept[2], edited, later, later}));
    EXPECT_TRUE(MuPostilParserTool::delectSection(later, m));
    EXPECT_EQ(m->sections, QList<PostilSection>({kept[2], edited}));
    EXPECT_FALSE(MuPostilParserTool::flush(m));
    EXPECT_EQ(m->sections, kept);
    EXPECT_EQ(m->listRecords, 3);
    EXPECT_EQ(m->lastFailure, QStringLiteral("文件的位置被一个文件夹占用"));
    EXPECT_EQ(putBack, 1);
    const QString notice = QStringLiteral("批注未能保存：文件的位置被一个文件夹占用");
    qn::test::waitUntil([&] { return told.contains(notice); });
    EXPECT_EQ(told.count(notice), 1);
    EXPECT_TRUE(m->storeWritable);

    // The place is the store's again: the next changes are written, over
    // what the list holds now.
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(writeFile(path, stored));
    const PostilSection after = underlineRecord("5");
    EXPECT_TRUE(qn::test::saved(m, MuPostilParserTool::addSection(after, m, false)));
    EXPECT_EQ(readFile(path), stored + underlineBlock("5") + "\n\n");
    EXPECT_TRUE(qn::test::saved(m, MuPostilParserTool::delectSection(kept[1], m)));
    EXPECT_EQ(m->sections, QList<PostilSection>({kept[0], kept[2], after}));
    EXPECT_EQ(readFile(path), underlineBlock("1") + "\n" + underlineBlock("3") + "\n" + underlineBlock("5") + "\n");
    qn::setSaveFailureSink({});
}

// A document closed while its changes are still being written: they land
// all the same, and the store opened again reads them.
TEST_F(PostilStoreTest, ChangesOfAClosedDocumentLandBeforeTheNextRead)
{
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += underlineBlock(QByteArray::number(1600000000000LL + i)) + "\n";
    ASSERT_TRUE(writeFile(path, bytes));
    PostilManager m = load();
    ASSERT_EQ(m->sections.size(), 20001);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(MuPostilParserTool::delectSection(m->sections[1], m));
        ASSERT_TRUE(MuPostilParserTool::addSection(underlineRecord(QString::number(1700000000000LL + i)), m, false));
    }
    QStringList ids;
    for (const PostilSection &s : m->sections.mid(1))
        ids << s->value("id");
    m.reset();
    const PostilManager reopened = load();
    QStringList reread;
    for (const PostilSection &s : reopened->sections.mid(1))
        reread << s->value("id");
    EXPECT_EQ(reread, ids);
}

// The ids of the records a read of the store finds, in file order.
QStringList storedIds(const QString &path)
{
    QStringList ids;
    for (const PostilSection &s : qn::postil::readStore(readFile(path), path).sections) {
        if (s->sectionName != qn::postil::kNone)
            ids << s->value("id");
    }
    return ids;
}

PostilSection recordWithId(const PostilManager &m, const QString &id)
{
    for (const PostilSection &s : m->sections) {
        if (s->sectionName != qn::postil::kNone && s->value("id") == id)
            return s;
    }
    return nullptr;
}

// Two readers whose cache folders are one write one store, each from the
// list it read: a rewrite keeps every record the file holds that its
// writer did not take out (another writer's additions included), never
// brings back one that another writer deleted, and takes out only the
// record it names, as it stands in the file.
TEST_F(PostilStoreTest, TwoWritersOfOneStoreKeepEachOthersChanges)
{
    enum Kind { Open, Add, Delete, Move, Link };
    struct Step {
        char who;
        Kind kind;
        const char *id = "";
        const char *to = ""; // a move's new id
    };
    const struct {
        const char *name;
        std::vector<Step> steps;
        QStringList stored;
    } cases[] = {
        {"A deletes its record: B's stays",
         {{'A', Open}, {'B', Open}, {'A', Add, "1"}, {'B', Add, "2"}, {'A', Delete, "1"}}, {"2"}},
        {"then B deletes its own: A's deletion stays",
         {{'A', Open}, {'B', Open}, {'A', Add, "1"}, {'B', Add, "2"}, {'A', Delete, "1"}, {'B', Delete, "2"}}, {}},
        {"B deletes its own: what A saved since stays",
         {{'A', Open}, {'A', Add, "1"}, {'B', Open}, {'A', Add, "2"}, {'B', Add, "3"}, {'B', Delete, "3"}}, {"1", "2"}},
        {"both delete one record: nothing else goes",
         {{'A', Open}, {'A', Add, "1"}, {'A', Add, "2"}, {'B', Open}, {'A', Delete, "1"}, {'B', Delete, "1"}}, {"2"}},
        {"B deletes a record A moved since: the moved one stays",
         {{'A', Open}, {'A', Add, "1"}, {'B', Open}, {'A', Move, "1", "5"}, {'B', Delete, "1"}}, {"5"}},
        {"A moves one while B adds and deletes another",
         {{'A', Open}, {'A', Add, "1"}, {'A', Add, "2"}, {'B', Open}, {'B', Add, "3"}, {'A', Move, "1", "5"},
          {'B', Delete, "2"}},
         {"3", "5"}},
        {"A deletes after both appended",
         {{'A', Open}, {'B', Open}, {'B', Add, "2"}, {'A', Add, "3"}, {'A', Delete, "3"}}, {"2"}},
        {"additions only", {{'A', Open}, {'B', Open}, {'A', Add, "1"}, {'B', Add, "2"}, {'A', Add, "3"}}, {"1", "2", "3"}},
        {"a link put in the store's place: what B took out stays out",
         {{'A', Open}, {'B', Open}, {'B', Add, "2"}, {'A', Add, "1"}, {'A', Delete, "1"}, {'B', Delete, "2"},
          {'A', Link}, {'A', Add, "3"}},
         {"3"}},
    };
    const QString outside = qn::test::freshFolder("two-writers-link") + "/elsewhere.xdm";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(qn::cacheFolder() + "/" + key).removeRecursively();
        ASSERT_TRUE(writeFile(path, QByteArray()));
        std::map<char, PostilManager> writers;
        for (const Step &step : c.steps) {
            PostilManager &m = writers[step.who];
            switch (step.kind) {
            case Open:
                m = MuPostilParserTool::loadFileWithPath(path);
                break;
            case Add:
                ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord(step.id), m, false)));
                break;
            case Delete: {
                const PostilSection s = recordWithId(m, step.id);
                ASSERT_TRUE(s);
                ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::delectSection(s, m)));
                break;
            }
            case Move: {
                const PostilSection s = recordWithId(m, step.id);
                ASSERT_TRUE(s);
                auto values = s->dictionary;
                values.insert("id", step.to);
                values.insert("maxrect", "50.000000 60.000000 70.000000 20.000000");
                ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::moveSection(s, values, m)));
                break;
            }
            case Link:
                ASSERT_TRUE(writeFile(outside, underlineBlock("9") + "\n"));
                ASSERT_TRUE(QFile::remove(path));
                ASSERT_TRUE(QFile::link(outside, path));
                break;
            }
        }
        QStringList ids = storedIds(path);
        ids.sort();
        EXPECT_EQ(ids, c.stored);
        EXPECT_FALSE(QFileInfo(path).isSymLink());
    }
}

// A record moved is one change of the store: the file holds it at its old
// place or at its new one. A move the file does not take leaves the record
// where it was, with the values it had.
TEST_F(PostilStoreTest, AMoveIsOneChangeTheFileTakesWholeOrNotAtAll)
{
    const PostilManager m = load();
    const PostilSection moved = underlineRecord("1");
    const PostilSection other = underlineRecord("2");
    ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSections({moved, other}, m, false)));
    const auto before = moved->dictionary;
    auto values = before;
    values.insert("id", "7");
    values.insert("maxrect", "50.000000 60.000000 70.000000 20.000000");

    // The store's name taken by a folder: the rewrite fails.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_TRUE(MuPostilParserTool::moveSection(moved, values, m));
    EXPECT_EQ(m->sections.last(), moved);
    EXPECT_EQ(moved->value("id"), "7");
    EXPECT_EQ(m->unconfirmed.size(), 1u);
    EXPECT_FALSE(MuPostilParserTool::flush(m));
    EXPECT_EQ(m->sections, QList<PostilSection>({moved, other}));
    EXPECT_EQ(moved->dictionary, before);

    // Taken: at the end, with its new values, in one write.
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(writeFile(path, underlineBlock("1") + "\n\n" + underlineBlock("2") + "\n\n"));
    ASSERT_TRUE(MuPostilParserTool::moveSection(moved, values, m));
    EXPECT_EQ(m->unconfirmed.size(), 1u);
    EXPECT_TRUE(MuPostilParserTool::flush(m));
    EXPECT_EQ(storedIds(path), QStringList({"2", "7"}));
    EXPECT_EQ(m->sections, QList<PostilSection>({other, moved}));
}

// Every change the file does not take is told, each time, however often
// the same cause comes back; one that fails while the reader quits is told
// before it ends (the quit takes every store's outcomes at once).
TEST_F(PostilStoreTest, EveryChangeTheFileDoesNotTakeIsToldEachTime)
{
    collectNotices();
    const PostilManager m = load();
    const QList<PostilSection> kept = {underlineRecord("1"), underlineRecord("2")};
    ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSections(kept, m, false)));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    const QString notice = QStringLiteral("批注未能保存：文件的位置被一个文件夹占用");
    const struct {
        const char *name;
        std::function<bool()> change;
    } changes[] = {
        {"a deletion", [&] { return MuPostilParserTool::delectSection(kept[0], m); }},
        {"an edit", [&] { return MuPostilParserTool::replaceSection(kept[1], kept[1]->copy(), m); }},
        {"the same deletion again", [&] { return MuPostilParserTool::delectSection(kept[0], m); }},
    };
    int expected = 0;
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.change());
        EXPECT_FALSE(MuPostilParserTool::flush(m));
        ++expected;
        qn::test::waitUntil([&] { return told.count(notice) >= expected; });
        EXPECT_EQ(told.count(notice), expected);
    }

    // Quitting: the change is still being written as the reader quits.
    ASSERT_TRUE(MuPostilParserTool::delectSection(kept[0], m));
    const QStringList atQuit = qn::collectSaveFailures([] { MuPostilParserTool::flushAll(); });
    EXPECT_EQ(atQuit, QStringList({notice}));
    EXPECT_EQ(m->sections, kept);
    qn::setSaveFailureSink({});
}

// A symbolic link put in the store's place while the document is open
// holds none of its records: it is set aside unfollowed and told, as the
// reader's own files are, and the store goes on in a fresh file with the
// records it held; what the link leads to is left as it was.
TEST_F(PostilStoreTest, ALinkPutInTheStoresPlaceIsSetAsideAndTold)
{
    const struct {
        const char *name;
        bool deletes;
        QStringList stored;
    } cases[] = {
        {"an addition", false, {"1", "2", "3"}},
        {"a deletion", true, {"2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        collectNotices();
        QDir(qn::cacheFolder() + "/" + key).removeRecursively();
        const PostilManager m = load();
        const QList<PostilSection> kept = {underlineRecord("1"), underlineRecord("2")};
        ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSections(kept, m, false)));
        const QString target = qn::test::freshFolder("link-target") + "/elsewhere.xdm";
        const QByteArray elsewhere = underlineBlock("9") + "\n";
        ASSERT_TRUE(writeFile(target, elsewhere));
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::link(target, path));

        const bool taken = c.deletes ? MuPostilParserTool::delectSection(kept[0], m)
                                     : MuPostilParserTool::addSection(underlineRecord("3"), m, false);
        EXPECT_TRUE(qn::test::saved(m, taken)) << m->lastFailure.toStdString();
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(storedIds(path), c.stored);
        EXPECT_EQ(readFile(target), elsewhere);
        const QStringList aside =
            QDir(QFileInfo(path).path()).entryList({"docSrc.xml.xdm.unreadable-*"}, QDir::System | QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(QFileInfo(QFileInfo(path).path() + "/" + aside[0]).isSymLink());
        qn::test::waitUntil([&] { return !told.isEmpty(); });
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].contains(aside[0])) << told[0].toStdString();
        qn::setSaveFailureSink({});
    }
}

TEST_F(PostilStoreTest, OneManagerPerStoreWhileItIsOpen)
{
    PostilManager first = load();
    PostilManager second = load();
    EXPECT_EQ(first, second);
    qn::test::saved(first, MuPostilParserTool::addSection(underlineRecord("1"), first, false));
    qn::test::saved(second, MuPostilParserTool::addSection(underlineRecord("2"), second, false));
    EXPECT_EQ(first->sections.size(), 2);
    first.reset();
    second.reset();
    // Closed everywhere: the next open reads the file again.
    const PostilManager reopened = load();
    EXPECT_EQ(typesOf(reopened->sections), QStringList({"none", "underline", "underline"}));
}

TEST(PostilStoreKeys, KeysThatAreNotOneFolderNameGetNoStore)
{
    for (const QString &key : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../evil"),
                               QStringLiteral("a/b"), QStringLiteral("x") + QChar(0)}) {
        EXPECT_TRUE(MuPostilParserTool::storePathForKey(key).isEmpty()) << key.toStdString();
        const PostilManager m = MuPostilParserTool::loadFileWithFileNumber(key, QStringLiteral("web"));
        EXPECT_FALSE(m->storeWritable);
        EXPECT_FALSE(m->reportsToSite);
        EXPECT_FALSE(qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord(), m, true)));
        EXPECT_TRUE(m->sections.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(qn::cacheFolder() + "/../evil"));
}

TEST(PostilStoreLists, PageListsAndTheAnnotationList)
{
    auto m = std::make_shared<qn::MuPostilParserManager>();
    const struct {
        const char *type;
        const char *page;
    } records[] = {
        {"none", "0"},       {"underline", "1"},          {"HIGHLIGHT", "0"},    {"straightLinePostil", "4"},
        {"notepostil", "7"}, {"someOtherWord", "1"},      {"penpostil", "x"},    {"rectpostil", "-1"},
        {"squiggly", "1"},   {"arrowLinePostil", "4abc"},
    };
    for (const auto &r : records)
        m->sections.append(postilRecord(r.type, {{"page", r.page}}));
    const QList<PostilSection> &all = m->sections;

    const QList<QList<PostilSection>> pages = MuPostilParserTool::getPageArrayWithNumber(5, m);
    ASSERT_EQ(pages.size(), 5);
    EXPECT_EQ(pages[0], QList<PostilSection>({all[2], all[6]}));
    EXPECT_EQ(pages[1], QList<PostilSection>({all[1], all[8]}));
    EXPECT_TRUE(pages[2].isEmpty());
    EXPECT_TRUE(pages[3].isEmpty());
    EXPECT_EQ(pages[4], QList<PostilSection>({all[3], all[9]}));

    // Highest page first, store order within a page; page 7 of 5 listed.
    EXPECT_EQ(MuPostilParserTool::getNotesManager(m),
              QList<PostilSection>({all[4], all[3], all[9], all[1], all[8], all[2], all[6], all[7]}));
    EXPECT_TRUE(MuPostilParserTool::getPageArrayWithNumber(0, m).isEmpty());
}

TEST(PostilStoreFiles, AMissingFileReadsAsNothingWithOneMessage)
{
    const QString missing = qn::test::freshFolder("missing") + "/docSrc.xml.xdm";
    ::testing::internal::CaptureStderr();
    const PostilManager m = MuPostilParserTool::loadFileWithPath(missing);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "iniparser: cannot open " + missing.toStdString() + "\n");
    EXPECT_TRUE(m->sections.isEmpty());
    EXPECT_TRUE(m->storeWritable);
}

TEST(PostilStoreFiles, SyntaxErrorsGoToStandardError)
{
    const QString file = qn::test::freshFolder("syntax") + "/docSrc.xml.xdm";
    ASSERT_TRUE(writeFile(file, "[underline]\nid = 1\nabc\npage = 3\n"));
    ::testing::internal::CaptureStderr();
    const PostilManager m = MuPostilParserTool::loadFileWithPath(file);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "iniparser: syntax error in " + file.toStdString() + " (3)\n");
    ASSERT_EQ(m->sections.size(), 2);
    EXPECT_EQ(m->sections[1]->value("page"), "3");
}

} // namespace

namespace {

// The writer of the test below, in a child process: adds records to the
// store the environment names, deleting an older one now and then (a
// rewrite of the whole file), and prints each change once it returned.
TEST(PostilStoreKill, Writer)
{
    const QString path = QString::fromLocal8Bit(qgetenv("QN_KILLED_WRITER_STORE"));
    if (path.isEmpty())
        GTEST_SKIP() << "run as a child by KilledWhileWritingKeepsEveryWrittenRecord";
    const PostilManager m = MuPostilParserTool::loadFileWithPath(path);
    for (int i = 1; i < 1000000; ++i) {
        const PostilSection s = underlineRecord(QString::number(i));
        if (!qn::test::saved(m, MuPostilParserTool::addSection(s, m, false)))
            return;
        std::printf("+%d\n", i);
        std::fflush(stdout);
        if (i % 5 == 0 && qn::test::saved(m, MuPostilParserTool::delectSection(m->sections[m->sections.size() - 3], m))) {
            std::printf("-%d\n", i - 2);
            std::fflush(stdout);
        }
    }
}

// kill -9 at any moment while records are written: the store stays
// readable, with every record whose write returned before the kill and
// none whose deletion did.
TEST(PostilStoreKill, KilledWhileWritingKeepsEveryWrittenRecord)
{
    std::srand(55);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const QString path = qn::test::freshFolder("killed") + "/docSrc.xml.xdm";
        ASSERT_TRUE(writeFile(path, QByteArray()));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QN_KILLED_WRITER_STORE", path);
        child.setProcessEnvironment(env);
        child.start(QFileInfo("/proc/self/exe").canonicalFilePath(), {"--gtest_filter=PostilStoreKill.Writer"});
        ASSERT_TRUE(child.waitForStarted());
        // Killed once writing has begun, after a random number of records:
        // the child goes on writing while the kill is on its way.
        const int records = 1 + std::rand() % 60;
        QByteArray out;
        while (out.count("\n+") < records && child.waitForReadyRead(kHangGuardMs))
            out += child.readAllStandardOutput();
        child.kill(); // SIGKILL
        ASSERT_TRUE(child.waitForFinished());
        out += child.readAllStandardOutput();

        QSet<QString> written;
        QByteArray last;
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith('+'))
                written.insert(QString::fromLatin1(line.mid(1)));
            else if (line.startsWith('-'))
                written.remove(QString::fromLatin1(line.mid(1)));
            if (line.startsWith('+') || line.startsWith('-'))
                last = line;
        }
        // A deletion may have been in flight (after every fifth addition).
        QSet<QString> mayBeGone;
        if (last.startsWith('+') && last.mid(1).toInt() % 5 == 0)
            mayBeGone.insert(QString::number(last.mid(1).toInt() - 2));
        ASSERT_FALSE(written.isEmpty()) << "the writer wrote nothing before the kill";
        const qn::postil::StoreRead read = qn::postil::readStore(readFile(path), path);
        EXPECT_TRUE(read.diagnostic.isEmpty()) << read.diagnostic.toStdString();
        QSet<QString> stored;
        for (const PostilSection &s : read.sections) {
            if (s->sectionName == QLatin1String("underline"))
                stored.insert(s->value("id"));
        }
        // The one change in flight at the kill may or may not have landed.
        const QSet<QString> missing = written - stored - mayBeGone;
        EXPECT_TRUE(missing.isEmpty()) << missing.size() << " written records lost";
        EXPECT_LE((stored - written).size(), 1);
    }
}

} // namespace

namespace {

// Holds a store's folder locked as another reader's write holds it.
class ForeignFolderLock {
public:
    explicit ForeignFolderLock(const QString &folder)
        : fd_(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~ForeignFolderLock() { release(); }
    bool locked() const { return locked_; }
    void release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    bool locked_ = false;
};

// A write stopped at one of its steps until let go.
class HeldStep {
public:
    void hold(const PostilManager &m, qn::postil::WriteStep at)
    {
        m->writer->setStepHook([this, at](qn::postil::WriteStep step) {
            if (step != at)
                return;
            std::unique_lock<std::mutex> lock(mutex_);
            reached_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::minutes(5), [this] { return released_; });
        });
    }
    bool waitReached()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(2), [this] { return reached_; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool released_ = false;
};

} // namespace

// Two readers over one cache folder, A's write held in the store's folder
// (a stalled disk, a stopped process) at each of its steps for as long as
// it takes: B never writes without the folder's lock, its change waits,
// shown, and goes to the file once A lets go, on top of what A wrote.
TEST_F(PostilStoreTest, AWriteHeldInTheFolderKeepsTheOthersChangeWaiting)
{
    using qn::postil::WriteStep;
    const struct {
        const char *name;
        WriteStep at;
    } cases[] = {
        {"held after its read", WriteStep::Read},
        {"held after its sync", WriteStep::Synced},
        {"held before its rename", WriteStep::BeforeRename},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path, underlineBlock("1") + "\n"));
        const PostilManager a = MuPostilParserTool::loadFileWithPath(path);
        const PostilManager b = MuPostilParserTool::loadFileWithPath(path);
        ASSERT_EQ(storedIds(path), QStringList({"1"}));
        HeldStep held;
        held.hold(a, c.at);
        // A takes record 1 out: a rewrite from the file it reads.
        ASSERT_TRUE(MuPostilParserTool::delectSection(recordWithId(a, "1"), a));
        ASSERT_TRUE(held.waitReached());
        const QByteArray before = readFile(path);
        ASSERT_TRUE(MuPostilParserTool::addSection(underlineRecord("2"), b, false));
        // B's change waits (or, written without the lock, lands).
        ASSERT_TRUE(qn::test::waitUntil([&] { return b->writer->heldChanges() > 0 || MuPostilParserTool::flush(b); },
                                        120000));
        EXPECT_EQ(readFile(path), before);
        EXPECT_TRUE(recordWithId(b, "2")) << "shown while it waits";
        held.release();
        ASSERT_TRUE(MuPostilParserTool::flush(a));
        ASSERT_TRUE(qn::test::waitUntil(
            [&] { return b->writer->heldChanges() == 0 && MuPostilParserTool::flush(b); }, 120000));
        EXPECT_EQ(storedIds(path), QStringList({"2"}));
        a->writer->setStepHook({});
    }
}

// A folder another process holds: the main thread never waits for it (a
// read of the store, quitting), and the user is told once it is held long.
// What quit tells is what happened: a change written before the quit is
// not told; one still waiting is told as not saved and is then never
// written, even once the holder lets go (the next change to the store
// lands without it).
TEST_F(PostilStoreTest, AFolderHeldByAnotherProcessIsNeverWaitedFor)
{
    const struct {
        const char *name;
        bool letGoBeforeQuit;
        QStringList stored;
    } cases[] = {
        {"let go before the quit", true, {"1", "2", "3"}},
        {"let go after the quit told the change as not saved", false, {"1", "3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        collectNotices();
        ASSERT_TRUE(writeFile(path, underlineBlock("1") + "\n"));
        const PostilManager m = load();
        ForeignFolderLock foreign(QFileInfo(path).path());
        ASSERT_TRUE(foreign.locked());
        ASSERT_TRUE(MuPostilParserTool::addSection(underlineRecord("2"), m, false));
        ASSERT_TRUE(qn::test::waitUntil([&] { return m->writer->heldChanges() > 0; }, 120000));

        auto read =
            std::async(std::launch::async, [&] { return MuPostilParserTool::readStoreAt(path).sections.size(); });
        EXPECT_EQ(read.wait_for(std::chrono::minutes(2)), std::future_status::ready);
        ASSERT_TRUE(qn::test::waitUntil([&] { return told.filter("被另一个程序占用").size() == 1; }, 120000));
        EXPECT_EQ(storedIds(path), QStringList({"1"}));

        if (c.letGoBeforeQuit) {
            foreign.release();
            ASSERT_TRUE(qn::test::waitUntil(
                [&] { return m->writer->heldChanges() == 0 && MuPostilParserTool::flush(m); }, 120000));
        }
        const QStringList atQuit = qn::collectSaveFailures([] { MuPostilParserTool::flushAll(); });
        EXPECT_EQ(atQuit.filter(qn::postil::storeHeldReason()).size(), c.letGoBeforeQuit ? 0 : 1)
            << atQuit.join('\n').toStdString();
        if (!c.letGoBeforeQuit) {
            EXPECT_EQ(m->writer->heldChanges(), 0) << "told as not saved, it no longer waits";
            foreign.release();
        }
        // Written behind whatever still waited: the store holds exactly
        // what quit did not tell as lost.
        ASSERT_TRUE(qn::test::saved(m, MuPostilParserTool::addSection(underlineRecord("3"), m, false)));
        EXPECT_EQ(storedIds(path), c.stored);
        // Told once however often the quit comes (the window, then the
        // application).
        EXPECT_TRUE(qn::collectSaveFailures([] { MuPostilParserTool::flushAll(); }).isEmpty());
        EXPECT_EQ(told.filter("被另一个程序占用").size(), 1);
        qn::setSaveFailureSink({});
    }
}

// A document's folder removed while the document is open, its name then
// taken by another file's folder (or its owner record naming another
// file): nothing of the first document goes there, whatever takes the
// name; its change is refused and told, and the other document's store is
// its own.
TEST_F(PostilStoreTest, AStoreWritesOnlyIntoTheFolderItWasReadFrom)
{
    const QString folder = QFileInfo(path).path();
    const QByteArray mine = "content 1 ab\n/home/user/dir1/report.pdf";
    const QByteArray other = "content 2 cd\n/home/user/dir2/report.pdf";
    const struct {
        const char *name;
        std::function<void()> meanwhile;
        bool folderAfter;
    } cases[] = {
        {"removed", [&] { QDir(folder).removeRecursively(); }, false},
        {"removed and made for another file",
         [&] {
             QDir(folder).removeRecursively();
             writeFile(folder + "/.owner", other);
         },
         true},
        {"its owner record names another file", [&] { writeFile(folder + "/.owner", other); }, true},
        {"moved away and a link to it put at its name",
         [&] {
             QDir(folder + "-moved").removeRecursively();
             ASSERT_TRUE(QDir().rename(folder, folder + "-moved"));
             ASSERT_TRUE(QFile::link(folder + "-moved", folder));
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        collectNotices();
        QDir(folder).removeRecursively();
        ASSERT_TRUE(writeFile(folder + "/.owner", mine));
        const PostilManager first = load();
        ASSERT_TRUE(qn::test::saved(first, MuPostilParserTool::addSection(underlineRecord("1"), first, false)));
        c.meanwhile();
        const QByteArray there = readFile(path);
        EXPECT_FALSE(MuPostilParserTool::addSection(underlineRecord("2"), first, false) &&
                     MuPostilParserTool::flush(first));
        EXPECT_EQ(readFile(path), there);
        EXPECT_EQ(QFileInfo::exists(folder), c.folderAfter);
        EXPECT_FALSE(recordWithId(first, "2"));
        ASSERT_TRUE(qn::test::waitUntil([&] { return !told.filter(qn::folderGoneReason()).isEmpty(); }, 120000));
        // Refused from then on, told no more than once more.
        EXPECT_FALSE(MuPostilParserTool::addSection(underlineRecord("3"), first, false));
        if (c.folderAfter) {
            const PostilManager second = load();
            EXPECT_NE(second, first);
            EXPECT_FALSE(recordWithId(second, "2"));
        }
        if (QFileInfo(folder).isSymLink()) {
            ASSERT_TRUE(QFile::remove(folder));
            ASSERT_TRUE(QDir(folder + "-moved").removeRecursively());
        }
    }
}
