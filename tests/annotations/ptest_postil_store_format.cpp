// The store file's format: the block writer, the reader's rules and
// messages, and values the plain line cannot carry.
#include "PostilStoreFormat.h"
#include "support_postil.h"

#include <QStringList>

#include <iterator>
#include <gtest/gtest.h>

namespace postil = qn::postil;
using qn::PostilSection;
using qn::test::postilRecord;
using qn::test::typesOf;
using qn::test::underlineBlock;
using qn::test::underlineRecord;

namespace {

QList<PostilSection> read(const QByteArray &bytes, QByteArray *diagnostic = nullptr)
{
    postil::StoreRead got = postil::readStore(bytes, QStringLiteral("/s/42/docSrc.xml.xdm"));
    if (diagnostic)
        *diagnostic = got.diagnostic;
    return got.sections;
}

TEST(PostilStoreFormat, BlockIsTheElevenLinesExactly)
{
    EXPECT_EQ(postil::formatBlock(*underlineRecord()), underlineBlock());
}

TEST(PostilStoreFormat, AppendedBlockReadsBackAfterThePlaceholder)
{
    const QList<PostilSection> got = read(underlineBlock() + "\n\n");
    ASSERT_EQ(typesOf(got), QStringList({"none", "underline"}));
    EXPECT_EQ(got[1]->dictionary, underlineRecord()->dictionary);
}

// The reader's rules on a file written by hand in the store's format.
TEST(PostilStoreFormat, HandWrittenFileReadsAsTheFormatSays)
{
    const QByteArray file = "page = 9\n"                      // 1: fills the placeholder
                            "; a comment\n"                   // 2
                            "  [ straightLinePostil ]  \n"    // 3: name trimmed, case kept
                            "ID=77\n"                         // 4: key lower-cased
                            "color =   #98F5FF   \n"          // 5
                            "abc\n"                           // 6: syntax error
                            "postiltext = a#b;c \"q\" = d\n"  // 7: kept whole
                            "\n"                              // 8
                            "# another comment\n"             // 9
                            "= no key\n"                      // 10: syntax error
                            "Extra Key = kept\r\n"            // 11: CRLF
                            "[penpostil]\n"                   // 12
                            "width = 2.5";                    // 13: no final line feed
    QByteArray diagnostics;
    const QList<PostilSection> got = read(file, &diagnostics);
    ASSERT_EQ(typesOf(got), QStringList({"none", "straightLinePostil", "penpostil"}));
    EXPECT_EQ(got[0]->value("page"), "9");
    EXPECT_EQ(got[1]->value("id"), "77");
    EXPECT_EQ(got[1]->value("color"), "#98F5FF");
    EXPECT_EQ(got[1]->value("postiltext"), "a#b;c \"q\" = d");
    EXPECT_EQ(got[1]->value("extra key"), "kept");
    EXPECT_EQ(got[1]->value("page"), "0");   // a default of the record
    EXPECT_EQ(got[2]->value("width"), "2.5");
    // One line for the read: the first skipped line and how many.
    EXPECT_EQ(diagnostics, "iniparser: syntax error in /s/42/docSrc.xml.xdm (6), 2 lines skipped\n");
}

// A binary file: one line naming the path and the first bad line, and
// none of the file's bytes.
TEST(PostilStoreFormat, ABinaryStoreIsReportedInOneLineWithoutItsBytes)
{
    QByteArray file = "[underline]\nid = 1\n";
    for (int i = 0; i < 5000; ++i)
        file += QByteArray("\x7f""ELF\x01\x02\xff\xfe secret-bytes ") + QByteArray::number(i) + '\n';
    QByteArray diagnostic;
    const QList<PostilSection> got = read(file, &diagnostic);
    EXPECT_EQ(typesOf(got), QStringList({"none", "underline"}));
    EXPECT_EQ(diagnostic, "iniparser: syntax error in /s/42/docSrc.xml.xdm (3), 5000 lines skipped\n");
    EXPECT_FALSE(diagnostic.contains("secret"));
    // A lone bad line gives no count.
    read("[a]\nbad\n", &diagnostic);
    EXPECT_EQ(diagnostic, "iniparser: syntax error in /s/42/docSrc.xml.xdm (2)\n");
}

// Records are bounded as well as bytes: a store of many empty records is
// small on disk and large in memory. At the bound it reads whole (the
// placeholder before the first header is no record of the file); one
// record more and nothing of it is kept.
TEST(PostilStoreFormat, RecordsOverTheBoundAreNotKept)
{
    const struct {
        qsizetype headers;
        bool over;
    } cases[] = {
        {postil::kMaxStoreRecords, false},
        {postil::kMaxStoreRecords + 1, true},
        {1000000, true}, // the twelve megabytes of "[highlight]" lines
    };
    for (const auto &c : cases) {
        QByteArray file;
        for (qsizetype i = 0; i < c.headers; ++i)
            file += "[highlight]\n";
        const postil::StoreRead got = postil::readStore(file, QStringLiteral("/s/42/docSrc.xml.xdm"));
        EXPECT_EQ(got.overBound, c.over) << c.headers;
        EXPECT_FALSE(got.recordOverBound) << c.headers;
        EXPECT_EQ(got.sections.size(), c.over ? 0 : postil::kMaxStoreRecords + 1) << c.headers;
    }
}

// "n" list items joined by "|", as compact as a list can be.
QByteArray listOf(qsizetype n, const QByteArray &item)
{
    QByteArray out;
    out.reserve(n * (item.size() + 1));
    for (qsizetype i = 0; i < n; ++i) {
        if (i)
            out += '|';
        out += item;
    }
    return out;
}

// One record may hold only so much: figures in a list, bytes in a value,
// however they are spelled (a plain line from elsewhere, or our
// continuation lines). At each bound the store reads; one past it and
// the whole store is refused as over its bounds, before it costs memory.
TEST(PostilStoreFormat, ARecordPastItsBoundsRefusesTheStore)
{
    const qsizetype n = postil::kMaxRecordFigures;
    const QByteArray text(postil::kMaxValueBytes, 'x');
    auto ours = [](const char *key, const QByteArray &value) {
        return postil::formatBlock(*postilRecord("notepostil", {{"maxrect", "1 1 5 5"}, {key, QString::fromUtf8(value)}}));
    };
    QByteArray manyContinuations = "[highlight]\nrect = 1 1 1 1\n";
    for (int i = 1; i <= 100000; ++i)
        manyContinuations += "rect~" + QByteArray::number(i) + " = 0\n";
    const struct {
        const char *name;
        QByteArray file;
        bool over;
    } cases[] = {
        {"rectangles at the bound", "[highlight]\nrect = " + listOf(n, "0 0 1 1") + "\n", false},
        {"rectangles past it", "[highlight]\nrect = " + listOf(n + 1, "0 0 1 1") + "\n", true},
        {"maxrect past it", "[highlight]\nmaxrect = " + listOf(n + 1, "0 0 1 1") + "\n", true},
        {"points at the bound", "[penpostil]\npoints = " + listOf(n, "1 1") + "\n", false},
        {"points past it", "[penpostil]\npoints = " + listOf(n + 1, "1 1") + "\n", true},
        {"empty pieces past it", "[penpostil]\npoints = " + listOf(n + 1, "") + "\n", true},
        {"points of the placeholder", "points = " + listOf(n + 1, "1 1") + "\n[highlight]\n", true},
        {"a plain value at the bound", "[notepostil]\npostiltext = " + text + "\n", false},
        {"a plain value past it", "[notepostil]\npostiltext = " + text + "x\n", true},
        {"a key of no record's past it", "[notepostil]\nother = " + text + "x\n", true},
        {"our value at the bound", ours("postiltext", text), false},
        {"our value past it", ours("postiltext", text + "\n"), true},
        {"our stroke past it", ours("points", listOf(n + 1, "1.000000 2.000000")), true},
        {"continuation lines without end", manyContinuations, true},
    };
    for (const auto &c : cases) {
        const postil::StoreRead got = postil::readStore(c.file, QStringLiteral("/s/42/docSrc.xml.xdm"));
        EXPECT_EQ(got.overBound, c.over) << c.name;
        EXPECT_EQ(got.recordOverBound, c.over) << c.name;
        EXPECT_EQ(got.sections.isEmpty(), c.over) << c.name;
        if (!c.over) {
            ASSERT_EQ(got.sections.size(), 2) << c.name;
            EXPECT_FALSE(postil::overRecordFigureBound(*got.sections[1])) << c.name;
        }
    }
}

// The figures of the whole store are bounded too, and those of one page,
// which are drawn together; the placeholder's defaults do not count, so a
// store our writer filled to a bound reads back.
TEST(PostilStoreFormat, FiguresPastTheStoresBoundsRefuseIt)
{
    // Each record: its rectangles, all drawn, and no point.
    const qsizetype perRecord = postil::kMaxRecordFigures;
    const QByteArray rects = listOf(perRecord, "1 1 5 5");
    auto full = [&](int page) {
        return "[highlight]\npage = " + QByteArray::number(page) + "\nmaxrect = 1 1 5 5\nrect = " + rects +
               "\npoints = \n";
    };
    ASSERT_EQ(postil::kMaxStoreFigures % perRecord, 0);
    ASSERT_EQ(postil::kMaxPageFigures % perRecord, 0);
    QByteArray storeAtBound; // a page each
    for (qsizetype i = 0; i < postil::kMaxStoreFigures / perRecord; ++i)
        storeAtBound += full(int(i));
    QByteArray pageAtBound; // all on page 7
    for (qsizetype i = 0; i < postil::kMaxPageFigures / perRecord; ++i)
        pageAtBound += full(7);
    const struct {
        const char *name;
        QByteArray file;
        bool over;
    } cases[] = {
        {"the store at its bound", storeAtBound, false},
        {"one record more", storeAtBound + "[penpostil]\npage = 5000\n", true},
        {"a page at its bound", pageAtBound, false},
        {"one record more on it", pageAtBound + "[highlight]\npage = 7\n", true},
        {"one record more on another page", pageAtBound + "[highlight]\npage = 8\n", false},
        {"and on the same page, spelled otherwise", pageAtBound + "[highlight]\npage = 07 \n", true},
    };
    for (const auto &c : cases) {
        postil::StoreRead got = postil::readStore(c.file, QStringLiteral("/s/42/docSrc.xml.xdm"));
        EXPECT_EQ(got.overBound, c.over) << c.name;
        EXPECT_FALSE(got.recordOverBound) << c.name;
        EXPECT_EQ(got.sections.isEmpty(), c.over) << c.name;
    }
}

// Keys beyond the ten value keys are kept up to the record's bound and
// dropped past it, with one line on standard error; a value's own
// continuation lines are no such keys.
TEST(PostilStoreFormat, KeysPastTheRecordsBoundAreDropped)
{
    const qsizetype others = postil::kMaxRecordKeys - qsizetype(std::size(postil::kValueKeys));
    const QString note = QString(30000, QLatin1Char('n')) + "\n";
    QByteArray block = postil::formatBlock(*postilRecord("notepostil", {{"maxrect", "1 1 5 5"}, {"postiltext", note}}));
    ASSERT_TRUE(block.contains("postiltext~3 = "));
    for (qsizetype i = 0; i < 1000; ++i)
        block += "k" + QByteArray::number(i) + " = 1\n";
    block += "k0 = 2\n"; // a key kept takes its later value
    QByteArray diagnostic;
    const QList<PostilSection> got = read(block + underlineBlock(), &diagnostic);
    ASSERT_EQ(typesOf(got), QStringList({"none", "notepostil", "underline"}));
    EXPECT_EQ(got[1]->dictionary.size(), postil::kMaxRecordKeys);
    EXPECT_EQ(got[1]->value("postiltext"), note);
    EXPECT_EQ(got[1]->value("k0"), "2");
    for (qsizetype i = 1; i < others; ++i)
        EXPECT_EQ(got[1]->value("k" + QString::number(i)), "1");
    EXPECT_FALSE(got[1]->dictionary.contains("k" + QString::number(others)));
    EXPECT_EQ(got[2]->dictionary, underlineRecord()->dictionary);
    EXPECT_EQ(diagnostic, "annotation store /s/42/docSrc.xml.xdm: " + QByteArray::number(1000 - others) + " keys past " +
                              QByteArray::number(postil::kMaxRecordKeys) + " in a record were not kept in memory\n");
}

TEST(PostilStoreFormat, FilesWithoutSectionsReadAsNothing)
{
    EXPECT_TRUE(read("").isEmpty());
    EXPECT_TRUE(read("\n\n").isEmpty());
    EXPECT_TRUE(read("id = 5\npage = 3\n").isEmpty());
    // A last section of type "none" is the placeholder itself.
    EXPECT_EQ(typesOf(read("[a]\n[none]\nid = 1\n")), QStringList({"none", "a"}));
}

TEST(PostilStoreFormat, WriteTestTable)
{
    const struct {
        const char *type;
        const char *maxrect;
        bool written;
    } cases[] = {
        {"underline", "0 0 0 0", false},
        {"underline", "0 0 10 5", true},
        {"underline", "3 4 10 0", false},
        {"underline", "3 4 0 10", false},
        {"rectpostil", "3 4 -10 -5", true},
        {"rectpostil", "1 2 3", false},                       // no rectangle
        {"rectpostil", "", false},
        {"rectpostil", "0 0 0 0 | 1 1 5 5", false},           // only the first counts
        {"rectpostil", "1 1 nan 5", false},                   // not finite reads as 0
        {"none", "1 1 5 5", false},
        {"NONE", "1 1 5 5", false},
        {"someOtherWord", "1 1 5 5", true},
    };
    for (const auto &c : cases) {
        const PostilSection s = postilRecord(c.type, {{"maxrect", c.maxrect}});
        EXPECT_EQ(postil::passesWriteTest(*s), c.written) << c.type << " " << c.maxrect;
    }
}

// Values the plain line cannot carry come back whole through our reader,
// and every line stays within what any reader of the format takes.
TEST(PostilStoreFormat, ValuesRoundTripWhole)
{
    QString stroke;
    for (int i = 0; i < 2000; ++i)
        stroke += (i ? QStringLiteral(" | ") : QString()) + QStringLiteral("%1.123456 %2.654321").arg(i).arg(2000 - i);
    QString note;
    while (note.toUtf8().size() < 20000)
        note += QStringLiteral("第%1行 note text with 100%% ~1 and = signs\n").arg(note.size());

    const struct {
        const char *name;
        const char *key;
        QString value;
    } cases[] = {
        {"line feed", "postiltext", "first\nsecond"},
        {"CRLF", "selectcontent", "first\r\nsecond\r\n"},
        {"edge blanks", "postiltext", "  padded \t"},
        {"percent", "postiltext", "100% %41 %"},
        {"tilde key text", "postiltext", "postiltext~1 = x\n~"},
        {"NUL", "selectcontent", QString::fromUtf8("a\0b", 3)},
        {"only a line break", "postiltext", "\n"},
        {"20 KB note", "postiltext", note},
        {"2,000-point stroke", "points", stroke},
        {"non-ASCII at the cut", "selectcontent", QString(6000, QChar(0x4E2D))},
    };
    for (const auto &c : cases) {
        const PostilSection s = postilRecord("notepostil", {{"maxrect", "1 1 5 5"}, {c.key, c.value}});
        const QByteArray block = postil::formatBlock(*s);
        for (const QByteArray &line : block.split('\n'))
            EXPECT_LE(line.size(), postil::kMaxLineBytes) << c.name;
        const QList<PostilSection> got = read(block + "\n\n");
        ASSERT_EQ(got.size(), 2) << c.name;
        EXPECT_EQ(got[1]->value(c.key), c.value) << c.name;
        EXPECT_EQ(got[1]->dictionary, s->dictionary) << c.name;
    }
}

// Values the plain line carries are written byte for byte, with no
// continuation lines; the line may be exactly as long as a reader takes.
TEST(PostilStoreFormat, PlainValuesAreWrittenAsTheyAre)
{
    const QString longest(postil::kMaxLineBytes - int(strlen("postiltext = ")), QLatin1Char('x'));
    for (const QString &value : {QStringLiteral("#98F5FF; a # b"), QStringLiteral("a  b\tc"), longest}) {
        const PostilSection s = postilRecord("notepostil", {{"postiltext", value}});
        const QByteArray block = postil::formatBlock(*s);
        EXPECT_TRUE(block.contains("\npostiltext = " + value.toUtf8() + "\n"));
        EXPECT_FALSE(block.contains('~'));
        EXPECT_EQ(block.count('\n'), 11);
    }
    const PostilSection over = postilRecord("notepostil", {{"postiltext", longest + "y"}});
    EXPECT_TRUE(postil::formatBlock(*over).contains("\npostiltext~1 = "));
}

// Another client reads the plain line: a value with line breaks shows
// flattened there, and a too-long one cut, never breaking the file.
TEST(PostilStoreFormat, PlainLineOfAnEscapedValueIsItsFlattenedText)
{
    const PostilSection s = postilRecord("notepostil", {{"postiltext", " one\ntwo\r\nthree "}});
    const QByteArray block = postil::formatBlock(*s);
    EXPECT_TRUE(block.contains("\npostiltext = one two  three\npostiltext~1 = "));
}

// A writer that knows nothing of continuation lines may change the plain
// value and keep them; the plain value then holds.
TEST(PostilStoreFormat, StaleContinuationLinesGiveWayToThePlainValue)
{
    const PostilSection s = postilRecord("notepostil", {{"postiltext", "old\ntext"}});
    QByteArray block = postil::formatBlock(*s);
    block.replace("postiltext = old text", "postiltext = edited elsewhere");
    const QList<PostilSection> got = read(block);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[1]->value("postiltext"), "edited elsewhere");
    EXPECT_FALSE(got[1]->dictionary.contains("postiltext~1"));
}

// No line limit of our own: a line far longer than the format's limit
// written by someone else is read whole, and records behind it too.
TEST(PostilStoreFormat, LongLinesFromElsewhereAreRead)
{
    const QByteArray longValue(50000, 'z');
    const QByteArray file = "[notepostil]\npostiltext = " + longValue + "\n\n" + underlineBlock();
    const QList<PostilSection> got = read(file);
    ASSERT_EQ(typesOf(got), QStringList({"none", "notepostil", "underline"}));
    EXPECT_EQ(got[1]->value("postiltext").toUtf8(), longValue);
}

TEST(PostilStoreFormat, RectangleAndPointListsTable)
{
    const struct {
        const char *text;
        QList<QRectF> rects;
    } rectCases[] = {
        {"1 2 3 4 | 5 6 7 8", {QRectF(1, 2, 3, 4), QRectF(5, 6, 7, 8)}},
        {"1 2 3", {}},
        {"1  2 3 4", {QRectF(1, 0, 2, 3)}},                     // empty part: five parts
        {"", {}},
        {"\t1 2 3 4\t|x", {QRectF(1, 2, 3, 4)}},
        {"1 2\n 3 4", {QRectF(1, 2, 3, 4)}},                     // line breaks removed
        {"12.500000 30.000000 100.000000 20.000000", {QRectF(12.5, 30, 100, 20)}},
        {"a 2 +3 -4 9", {QRectF(0, 2, 3, -4)}},
        {"inf nan 1e999 4x", {QRectF(0, 0, 0, 4)}},
        {"0.1 0 0 0", {QRectF(double(0.1f), 0, 0, 0)}},          // single precision
        {"0000000000000000000000000000000000000000000000000000000000000000000000000005 1 1 1", {QRectF(5, 1, 1, 1)}},
    };
    for (const auto &c : rectCases)
        EXPECT_EQ(postil::rectsWithString(c.text), c.rects) << c.text;
    // Numbers at, just past and far past the length read without an
    // allocation, in a list and in a record a read of a store draws.
    for (const int digits : {64, 65, 300}) {
        const QByteArray number = QByteArray(digits - 1, '0') + '7';
        EXPECT_EQ(postil::rectsWithString(QString::fromLatin1(number + " 1 1 1")), QList<QRectF>({QRectF(7, 1, 1, 1)}))
            << digits;
        const QByteArray store = "[highlight]\nid = 1\npage = 0\nrect = " + number + " 1 1 1\nmaxrect = 1 1 2 2\n";
        const postil::StoreRead read = postil::readStore(store, QStringLiteral("long.xdm"));
        ASSERT_EQ(read.sections.size(), 2) << digits;
        EXPECT_EQ(read.sections[1]->figures().rects, QList<QRectF>({QRectF(7, 1, 1, 1)})) << digits;
    }

    const struct {
        const char *text;
        QList<QPointF> points;
    } pointCases[] = {
        {"ab cd | 3 4", {QPointF(0, 0), QPointF(3, 4)}},
        {"7 | 1 2 3", {QPointF(1, 2)}},
        {"0 0", {QPointF(0, 0)}},
        {"|||", {}},
    };
    for (const auto &c : pointCases)
        EXPECT_EQ(postil::pointsWithString(c.text), c.points) << c.text;
}

} // namespace
