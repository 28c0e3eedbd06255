/*
 * Tests the ".xdf" archive code from several sides: packing a document folder, parsing the archive
 * back into a member table, loading it into a cache folder, cross-checking against an external
 * Python reader and writer, refusing bad input without touching the target, and the small name
 * helpers. Parsed runs xdf_parse_archive over a file's bytes so that a test can look members up by
 * their backslash-separated names and read each one's method byte. The support fixtures build the
 * folders and archives, and readTree compares whole trees after unpacking. Each test works in its
 * own freshFolder, so no test sees another's files.
 */
#include "support_xdf.h"

#include "TestEnv.h"
#include "writer_swf.h"
#include "XDFRef.h"
#include "xdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace qn::test;

namespace {

// Parses an archive file once, on construction; ok is true only when xdf_parse_archive answers 1,
// and table and info hold meaningful values only then.
struct Parsed {
    QByteArray bytes;
    std::unique_ptr<xdf_member_table> table = std::make_unique<xdf_member_table>();
    unsigned char info[XDF_INFO_LEN] = {};
    bool ok = false;
    explicit Parsed(const QString &path) : bytes(readFile(path))
    {
        // The text and folder buffers receive the archive's text and folder name; these tests read
        // only the info block and the table.
        std::vector<char> text(XDF_TEXT_LEN);
        char folder[XDF_FOLDER_NAME_LEN] = {};
        ok = xdf_parse_archive(reinterpret_cast<const unsigned char *>(bytes.constData()), uint64_t(bytes.size()),
                               table.get(), info, sizeof info, text.data(), folder) == 1;
    }
    QStringList names() const
    {
        QStringList out;
        // Names come in table order, which lets the round-trip test check that docSrc.xml is the
        // last member written.
        for (int i = 0; i < table->count; i++)
            out << QString::fromUtf8(table->members[i].name);
        return out;
    }
    int method(const char *name) const
    {
        // The first byte of a member's data block is its method (0xFF stored, 0 LZMA, 1 LZMA over
        // x86, as in RawMember); -1 means no member has that name.
        const int i = xdf_find_member(table.get(), name);
        return i < 0 ? -1 : table->members[i].data[0];
    }
};

QString toolPath()
{
    // QN_TEST_SOURCE_DIR is a string literal joined by the preprocessor, so the script's path is
    // fixed when the tests are built.
    return QStringLiteral(QN_TEST_SOURCE_DIR "/engine/xdf_tool.py");
}

int runTool(const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    // python3 must be on PATH; the script's path goes first, the tool's own arguments after it.
    p.start("python3", QStringList{toolPath()} + args);
    // False after two minutes or when the process never started; either way the answer is -1 and
    // no output is read.
    if (!p.waitForFinished(120000))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    // A non-zero exit also records the tool's stderr as a test failure, so the cause shows in the
    // log.
    if (p.exitCode() != 0)
        ADD_FAILURE() << p.readAllStandardError().constData();
    // A crash answers -1 whatever exitCode holds, so callers comparing with 0 fail.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

TEST(XdfPack, PackageFolderRoundTrips)
{
    const QString base = freshFolder("xdf-roundtrip");
    const QString folder = makePackageFolder(base + "/src", "123");
    // One link points to a file inside the folder and one to a folder outside it; neither may come
    // back after loading, as checked at the end.
    ASSERT_EQ(symlink("doc.ybs", QFile::encodeName(folder + "/link.ybs").constData()), 0);
    ASSERT_EQ(symlink("/etc", QFile::encodeName(folder + "/1/etc").constData()), 0);
    const QString archive = base + "/123.xdf";

    ASSERT_TRUE(qn::XDFRef::PackXdfArchiveWithDir(folder, archive));

    Parsed p(archive);
    ASSERT_TRUE(p.ok);
    QStringList names = p.names();
    // Checked before sorting, since sorting loses the order in which members were written.
    EXPECT_EQ(names.last(), "123\\docSrc.xml");
    names.sort();
    // Top-level files carry the folder's name as prefix and sub-folder files only their
    // sub-folder's number, with a backslash as separator inside the archive.
    QStringList want{"1\\1.ebt", "1\\2.ebt", "1\\3.ebt", "1\\h.ebt", "123\\FirstImage.png", "123\\doc.ybs",
                                  "123\\docSrc.xml", "123\\message.plist", "123\\tiny", "2\\1.ebt", "2\\2.ebt", "2\\3.ebt",
                                  "2\\h.ebt"};
    want.sort();
    EXPECT_EQ(names, want);
    EXPECT_EQ(p.info[0], 1);
    // Tiny and incompressible files are stored, text and pages compressed.
    EXPECT_EQ(p.method("123\\tiny"), 0xFF);
    const int tiny = xdf_find_member(p.table.get(), "123\\tiny");
    // Four is one more than the 3-byte file: the method byte at the start of the data block is
    // counted in the stored size.
    EXPECT_EQ(p.table->members[tiny].stored_size, 4u);
    EXPECT_EQ(p.method("123\\FirstImage.png"), 0xFF);
    EXPECT_EQ(p.method("123\\docSrc.xml"), 1);
    EXPECT_EQ(p.method("1\\2.ebt"), 1);
    const int src = xdf_find_member(p.table.get(), "123\\docSrc.xml");
    // XML text packs to under a quarter of its size, so this check fails if the file was stored by
    // mistake.
    EXPECT_LT(p.table->members[src].stored_size, p.table->members[src].unpacked_size / 4);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(folder + "/docSrc.xml").constData(), &st), 0);
    // Only the low 32 bits of the modification time are kept in the member, so only those are
    // compared.
    EXPECT_EQ(p.table->members[src].mtime_lo, uint32_t(st.st_mtime));

    const QString target = base + "/cache";
    int calls = 0;
    QString got;
    // The callback runs once per loaded document, with the folder name it was loaded under.
    EXPECT_TRUE(qn::XDFRef::LoadXdfArchiveWithArchivePath(archive, target, [&](const QString &name) {
        calls++;
        got = name;
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, "123");
    auto expected = readTree(folder);
    EXPECT_EQ(readTree(target + "/123"), expected);
    // Links are neither packed nor recreated, so the loaded tree holds regular files only.
    EXPECT_FALSE(QFileInfo::exists(target + "/123/link.ybs"));
    EXPECT_FALSE(QFileInfo::exists(target + "/123/1/etc"));
    // No temporary file is left beside the archive.
    EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"123.xdf", "cache", "src"}));
}

TEST(XdfPack, CrossChecksWithAnIndependentReaderAndWriter)
{
    const QString base = freshFolder("xdf-python");
    const QString folder = makePackageFolder(base + "/src", "4711", 3, 4);
    const auto expected = readTree(folder);

    // Ours -> Python.
    ASSERT_TRUE(xdf_pack_folder(QFile::encodeName(folder).constData(), QFile::encodeName(base + "/ours.xdf").constData()));
    // The listing is the tool's standard output, one line per member.
    QByteArray listing;
    ASSERT_EQ(runTool({"read", base + "/ours.xdf", base + "/py-out"}, &listing), 0);
    std::map<QString, QByteArray> fromPython;
    for (const auto &[rel, bytes] : readTree(base + "/py-out")) {
        // The reader lays members out by their names: the document's own
        // folder for top-level files, sub-folders beside it.
        QString r = rel;
        // The tool writes top-level files under the document's own folder; dropping that prefix
        // makes keys match readTree(folder), e.g. "4711/doc.ybs" becomes "doc.ybs" while "1/2.ebt"
        // stays.
        if (r.startsWith("4711/"))
            r = r.mid(5);
        fromPython[r] = bytes;
    }
    EXPECT_EQ(fromPython, expected);
    // A listing line holds name, method, stored size and unpacked size; the trailing space keeps
    // the method from matching a longer number.
    EXPECT_TRUE(listing.contains("4711\\docSrc.xml 1 "));
    EXPECT_TRUE(listing.contains("4711\\tiny 255 4 3"));

    // Python -> ours.
    ASSERT_EQ(runTool({"write", folder, base + "/py.xdf"}), 0);
    // The other direction: an archive written by the tool must unpack through xdf_unpack_to into
    // the same tree.
    ASSERT_TRUE(xdf_unpack_to(QFile::encodeName(base + "/py.xdf").constData(), QFile::encodeName(base + "/cache").constData()));
    EXPECT_EQ(readTree(base + "/cache/4711"), expected);
}

TEST(XdfPack, FailuresAnswerZeroAndLeaveTheTargetAlone)
{
    const QString base = freshFolder("xdf-packfail");
    const QString folder = makePackageFolder(base + "/src", "555", 1, 1);
    const QString target = base + "/out/555.xdf";
    QDir().mkpath(base + "/out");
    // A previous archive sits at the target: every failing pack must leave its bytes as they are
    // and create nothing beside it.
    writeFile(target, "previous archive");

    // A source folder whose name has 64 characters is refused.
    const QString longName = base + "/src/" + QString(64, '7');
    QDir().mkpath(longName);
    writeFile(longName + "/docSrc.xml", "x");
    const QString badName = makePackageFolder(base + "/src", "556", 1, 1);
    // On Linux a backslash is an ordinary file-name character, but inside the archive it reads as
    // a separator.
    writeFile(badName + "/1/a\\b.ebt", "has a backslash");
    const QString huge = makePackageFolder(base + "/src", "557", 1, 1);
    {
        QFile f(huge + "/1/huge.ebt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // resize extends the file without writing it, so one byte past XDF_MAX_MEMBER_SIZE costs
        // no disk space.
        ASSERT_TRUE(f.resize(qint64(XDF_MAX_MEMBER_SIZE) + 1)); // sparse
    }

    const struct {
        const char *what;
        QString dir;
    } cases[] = {
        {"trailing slash", folder + "/"},
        {"folder name of 64 characters", longName},
        {"missing folder", base + "/src/404"},
        {"file name with a backslash", badName},
        {"file beyond the member limit", huge},
        {"dot folder", base + "/src/."},
    };
    // listAll also lists hidden entries, so a temporary file left in the output folder fails the
    // check.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(qn::XDFRef::PackXdfArchiveWithDir(c.dir, target));
        EXPECT_EQ(readFile(target), QByteArray("previous archive"));
        EXPECT_EQ(listAll(base + "/out"), std::vector<QString>{"555.xdf"});
    }
    EXPECT_FALSE(qn::XDFRef::PackXdfArchiveWithDir(folder, base + "/no-such-folder/555.xdf"));
    // After all the failures the same folder still packs onto the same target, replacing the
    // previous bytes with a parsable archive.
    EXPECT_TRUE(qn::XDFRef::PackXdfArchiveWithDir(folder, target));
    EXPECT_TRUE(Parsed(target).ok);
}

TEST(XdfPack, SecondPackHoldsOnlyItsOwnFiles)
{
    const QString base = freshFolder("xdf-twopacks");
    const QString a = makePackageFolder(base, "100", 2, 2);
    const QString b = makePackageFolder(base, "200", 1, 1);
    // Packing another folder first makes any state carried from one pack to the next show up in
    // the second archive's count or names.
    ASSERT_TRUE(qn::XDFRef::PackXdfArchiveWithDir(a, base + "/a.xdf"));
    ASSERT_TRUE(qn::XDFRef::PackXdfArchiveWithDir(b, base + "/b.xdf"));
    Parsed p(base + "/b.xdf");
    ASSERT_TRUE(p.ok);
    // One member for each regular file of b, nothing more.
    EXPECT_EQ(p.table->count, int(readTree(b).size()));
    for (const QString &n : p.names())
        EXPECT_TRUE(n.startsWith("200\\") || n.startsWith("1\\")) << n.toStdString();
}

TEST(XdfPack, WholeOnlineDocumentOfFiveThousandPages)
{
    const QString base = freshFolder("xdf-large");
    const QString root = base + "/src/9000001";
    writeFile(root + "/doc.ybs", "<doc/>");
    writeFile(root + "/docSrc.xml", "<docSrc/>");
    for (int s = 1; s <= 5; s++) {
        // Five sub-folders, each with a header and 1000 pages, plus doc.ybs and docSrc.xml: 5 *
        // 1001 + 2 = 5007 members. Seeds differ for every page, and sizes run from 200 to 249
        // bytes by p % 50.
        writeFile(root + "/" + QString::number(s) + "/h.ebt", swfLikePage(300, uint32_t(s)));
        for (int p = 1; p <= 1000; p++)
            writeFile(root + "/" + QString::number(s) + "/" + QString::number(p) + ".ebt",
                      swfLikePage(200 + p % 50, uint32_t(s * 10000 + p)));
    }
    ASSERT_TRUE(qn::XDFRef::PackXdfArchiveWithDir(root, base + "/big.xdf"));
    Parsed p(base + "/big.xdf");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.table->count, 5007);
    // The docSrc.xml-last order holds even with thousands of members before it.
    EXPECT_EQ(p.names().last(), "9000001\\docSrc.xml");
    ASSERT_TRUE(xdf_unpack_to(QFile::encodeName(base + "/big.xdf").constData(), QFile::encodeName(base + "/cache").constData()));
    EXPECT_EQ(readTree(base + "/cache/9000001"), readTree(root));
}

TEST(XdfText, DirnameAndNameChecks)
{
    const struct {
        const char *path;
        const char *dir;
    } dirs[] = {
        {"123\\doc.ybs", "123"}, {"a/b/c", "a/b"}, {"file", "."}, {"/file", "/"},
        {"C:\\file", "C:\\"},    {"\\\\server", "\\\\server"}, {"a\\b/c", "a\\b"},
    };
    // xdf_dirname returns a heap string that the caller frees; either separator splits, a path
    // with none gives ".", and a root such as "/" or "C:\\" keeps its separator.
    for (const auto &d : dirs) {
        char *got = xdf_dirname(d.path);
        EXPECT_STREQ(got, d.dir) << d.path;
        free(got);
    }
    // xdf_basename cuts after the last backslash and gives the whole string back when there is
    // none.
    EXPECT_STREQ(xdf_basename("1\\3.ebt"), "3.ebt");
    EXPECT_STREQ(xdf_basename("plain"), "plain");
    EXPECT_EQ(xdf_str_has_suffix("a.xdf", ".xdf"), 1);
    // The suffix check is case-sensitive and an empty suffix never matches, while the extension
    // check ignores case.
    EXPECT_EQ(xdf_str_has_suffix("a.XDF", ".xdf"), 0);
    EXPECT_EQ(xdf_str_has_suffix("a", ""), 0);
    EXPECT_EQ(xdf_path_has_xdf_extension("a.XDF"), 1);
    EXPECT_EQ(xdf_path_has_xdf_extension("a.xDf"), 1);
    EXPECT_EQ(xdf_path_has_xdf_extension("a_xdf"), 0);
    EXPECT_EQ(xdf_path_has_xdf_extension(".xd"), 0);
    EXPECT_EQ(xdf_str_has_prefix("xd", "xdf"), 0);
    // xdf_str_equal_strict answers -1 for strings of different lengths and for two empty strings,
    // and 0 for same-length strings that differ.
    EXPECT_EQ(xdf_str_equal_strict("ab", "abc"), -1);
    EXPECT_EQ(xdf_str_equal_strict("", ""), -1);
    EXPECT_EQ(xdf_str_equal_strict("ab", "ac"), 0);
    // Two null pointers count as equal.
    EXPECT_EQ(xdf_str_equal(nullptr, nullptr), 1);
    EXPECT_EQ(xdf_str_case_equal("DocSrc", "docsrc"), 1);
}

namespace {

// Pieces shaped like a real online document's: a header whose font has
// curved glyphs, pages of text lines and rules, every fourth page with a
// photo-like JPEG; the files compressed as the site serves them.
QString writeRealisticDocument(const QString &parent, const QString &code, int pages)
{
    using namespace qn::fx;
    // Seeded from the page count, so each page count gives the same bytes on every run.
    std::mt19937 rng(uint32_t(pages) * 7919u);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Each object is placed at a depth equal to its id.
    auto place = [](uint16_t id) {
        Place p;
        p.depth = id;
        p.id = id;
        return placeObject2(p);
    };
    std::vector<Glyph> glyphs;
    // Ninety glyphs, each a start point, six curves and a closing line; their codes run upward
    // from 0x4E00.
    for (int g = 0; g < 90; g++) {
        ShapeRecords r(1, 0);
        r.change(std::make_pair(pick(0, 100), -pick(600, 700)), std::nullopt, 1);
        for (int k = 0; k < 6; k++)
            r.curveTo(pick(0, 500), -pick(0, 700), pick(0, 500), -pick(0, 700));
        r.lineTo(pick(0, 100), 0);
        glyphs.push_back({r.finish(), int16_t(pick(400, 600)), uint16_t(0x4E00 + g)});
    }
    // The page is 595 x 842 points, and the header carries font 1 that every text run uses.
    const Bytes header = simpleHeader(595, 842, defineFont2(2, 1, "Body", glyphs, FontLayout{900, 200, 0}));
    std::vector<PackagePage> list;
    for (int p = 0; p < pages; p++) {
        Bytes records;
        uint16_t id = 10;
        // Thirty-eight lines spaced 400 twips apart from 1600: the last lies at 1600 + 37 * 400 =
        // 16400, inside the 16840-twip page height.
        for (int line = 0; line < 38; line++) {
            TextRun run;
            run.fontId = 1;
            run.height = 210;
            run.color = Rgba{0, 0, 0, 255};
            run.x = int16_t(1400);
            run.y = int16_t(1600 + line * 400);
            // Glyph indexes 0..89 name only the 90 glyphs defined above; advances run from 200 to
            // 215.
            for (int g = 0, n = pick(30, 48); g < n; g++)
                run.glyphs.emplace_back(uint32_t(pick(0, 89)), pick(200, 215));
            records += defineText(2, id, 0, 10000, 0, 300, Matrix{}, {run}) + place(id);
            id++;
        }
        ShapeRecords rule(0, 1);
        // A horizontal rule from 1400 to 10500 twips at y = 1200, above the first text line.
        rule.change(std::make_pair(1400, 1200), std::nullopt, std::nullopt, 1).lineTo(10500, 1200);
        records += defineShape(1, id, 0, 11900, 0, 16840, {}, {{20, Rgba{0, 0, 0, 255}}}, rule) +
                   place(id);
        id++;
        // Pages 0, 4, 8 and so on carry a 240 x 160 JPEG (15 of them for 60 pages), its pixels a
        // horizontal ramp with noise, already compressed as a photo would be.
        if (p % 4 == 0) {
            Bytes pixels(240 * 160 * 3);
            for (size_t i = 0; i < pixels.size(); i++)
                pixels[i] = uint8_t((i / 3 % 240) + pick(0, 40));
            records += defineBitsJpeg2(id, jpegEncode(240, 160, pixels, false, 85));
        }
        list.push_back({595, 842, ybsPageFile(defineSprite(1, 1, records + showFrame()))});
    }
    const QString root = parent + "/" + code;
    // An empty string tells the caller the package could not be written.
    if (!writeYbsPackage(root, {{header, list}}))
        return {};
    writeFile(root + "/docSrc.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc><title>A document</title>"
                                    "<pages>" + QByteArray::number(pages) + "</pages></doc>\n");
    return root;
}

} // namespace

// The unpacker's bound on expansion stands far above what documents reach:
// their pieces are compressed already.
TEST(XdfPack, RealisticDocumentsStayFarBelowTheExpansionBound)
{
    const QString base = freshFolder("xdf-ratio");
    // A short and a longer document, so the ratio is checked at two sizes.
    for (int pages : {3, 60}) {
        SCOPED_TRACE(pages);
        const QString folder = writeRealisticDocument(base + "/src", QString::number(4000 + pages), pages);
        ASSERT_FALSE(folder.isEmpty());
        const QString archive = base + "/" + QString::number(pages) + ".xdf";
        ASSERT_TRUE(xdf_pack_folder(QFile::encodeName(folder).constData(), QFile::encodeName(archive).constData()));
        qint64 total = 0;
        for (const auto &[rel, bytes] : readTree(folder))
            total += bytes.size();
        // Total file bytes over archive size; for the check to pass, a ratio of 1.5 needs
        // XDF_MAX_EXPANSION above 6.
        const double ratio = double(total) / double(QFileInfo(archive).size());
        // Puts the measured ratio into the test report.
        RecordProperty("expansion_" + std::to_string(pages), std::to_string(ratio));
        EXPECT_LT(ratio * 4, double(XDF_MAX_EXPANSION)) << ratio;
        // The unpacker, which enforces the bound, must accept these archives.
        EXPECT_TRUE(xdf_unpack_to(QFile::encodeName(archive).constData(), QFile::encodeName(base + "/cache").constData()));
    }
}
