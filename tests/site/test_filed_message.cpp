// The online cache folder: golden files for one and two heads, the layout
// edge cases, the no-overwrite rule, the engine queue, the fake site's
// information reply and an open of the result with the ybs handler.
#include "DocBase64.h"
#include "EngineGlobals.h"
#include "FakeSite.h"
#include "FiledMessage.h"
#include "HttpTool.h"
#include "MainThread.h"
#include "MuDocRef.h"
#include "Plist.h"
#include "TestEnv.h"
#include "XmlDictionary.h"
#include "support_cachefolder.h"
#include "support_network_marks.h"
#include "writer_docinfo.h"
#include "writer_swf.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <mupdf/fitz.h>

#include <atomic>
#include <cstdio>
#include <future>

using qn::FiledMessage;
using qn::fx::DocInfo;
using qn::test::parsedInfo;
using qn::test::readFile;

namespace {

// Piece addresses must start with this host exactly as given, port and path included; keyOf checks
// that.
const QString kHost = QStringLiteral("http://pieces.example:8080/ebt");

// Reads one table of the folder within the bound that documentPlistBound gives for that file name,
// the same bound the last test measures files against.
QVariant plist(const QString &folder, const char *name)
{
    return qn::plistReadFile(folder + "/" + name, qn::documentPlistBound(QString::fromLatin1(name)));
}

// The piece key inside an address, after checking the address's frame.
QString keyOf(const QString &address)
{
    const QString prefix = kHost + "/getebt-";
    EXPECT_TRUE(address.startsWith(prefix) && address.endsWith(".ebt")) << address.toStdString();
    // Removes the prefix and the four characters of ".ebt". For example, kHost + "/getebt-" +
    // base64("1-0-1500-swfA") + ".ebt" gives "1-0-1500-swfA".
    const QString encoded = address.mid(prefix.size(), address.size() - prefix.size() - 4);
    // A key that does not decode becomes an empty string, so the comparison fails visibly.
    return qn::DocBase64::textFromBase64String(encoded).value_or(QString());
}

QStringList keysOf(const QVariant &addresses)
{
    QStringList keys;
    for (const QVariant &a : addresses.toList())
        keys << keyOf(a.toString());
    return keys;
}

// Each entry must be stored as a string, not a number, so lengths such as "1500" are checked as
// text.
QStringList texts(const QVariant &list)
{
    QStringList out;
    for (const QVariant &v : list.toList()) {
        EXPECT_EQ(v.typeId(), QMetaType::QString);
        out << v.toString();
    }
    return out;
}

// A status table as it is first written: one 64-bit zero for each piece.
QVariantList zeros(int n)
{
    return QVariantList(n, QVariant(qint64(0)));
}

// One pageSize entry. The goldens show number is the page's zero-based position as text.
QVariantMap size(const char *w, const char *h, const char *number)
{
    return {{"width", w}, {"height", h}, {"number", number}};
}

// Each test gets a new code from 40001 upward; the static serial is shared by all tests. Its
// folder is removed before and after, so no test sees another's files.
class CacheFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        code = QString::number(40000 + ++serial);
        folder = FiledMessage::documentFolder(code);
        QDir(folder).removeRecursively();
    }
    void TearDown() override { QDir(folder).removeRecursively(); }

    // Runs the real build, waits for it to complete and returns whether it was accepted.
    bool build(const QVariantMap &info) { return qn::test::buildAndWait(info, code, folder); }

    static inline int serial = 0;
    QString code;
    QString folder;
};

} // namespace

TEST_F(CacheFolderTest, OneHeadOnePageGolden)
{
    DocInfo d;
    d.code = code;
    d.ebtHost = kHost;
    d.swf = "swfA";
    d.pageCount = "1";
    d.heads = {{"1", QString("1500")}};
    // The columns are page, head, piece, width, height and length. The page key below is
    // head-piece-length-swf ("1-11-900-swfA"), and the head key is number-0-length-swf.
    d.pages = {{"1", "1", "11", "595", "842", "900"}};
    const QVariantMap info = parsedInfo(d);
    ASSERT_TRUE(build(info));

    // The exact bytes of the index, including the space before the tabs on some attribute lines.
    // It is also matched against docYbsText, so builder and test writer agree.
    const QByteArray index = "<?xml version=\"1.0\" encode=\"UTF-8\"?>\n"
                             "<doc>\n"
                             "\t<subdoc hdir=\"1/h.ebt\" size=\"1500\" pn=\"1\" >\n"
                             "\t\t<page\n"
                             "\t\t\tp=\"1\"\n"
                             " \t\t\tw=\"595\"\n"
                             " \t\t\th=\"842\"\n"
                             " \t\t\tl=\"900\"\n"
                             " \t\t\tdir=\"1/1.ebt\"\n"
                             "\t\t/>\n"
                             "\t</subdoc>\n"
                             "</doc>";
    EXPECT_EQ(readFile(folder + "/doc.ybs"), index);
    EXPECT_EQ(readFile(folder + "/doc.ybs").toStdString(),
              qn::fx::docYbsText({{"1/h.ebt", "1500", "1", {{"1", "595", "842", "900", "1/1.ebt"}}}}));
    EXPECT_TRUE(QFileInfo(folder + "/1").isDir());

    // message.plist stores the parsed information unchanged.
    EXPECT_EQ(plist(folder, "message.plist"), QVariant(info));
    const QVariantMap lengths = plist(folder, "length.plist").toMap();
    EXPECT_EQ(texts(lengths.value("headFileLengthArray")), QStringList({"1500"}));
    EXPECT_EQ(texts(lengths.value("pageFileLengthArray")), QStringList({"900"}));

    const QVariantMap source = plist(folder, "httpSource.plist").toMap();
    EXPECT_EQ(keysOf(source.value("head")), QStringList({"1-0-1500-swfA"}));
    EXPECT_EQ(keysOf(source.value("page")), QStringList({"1-11-900-swfA"}));
    EXPECT_EQ(texts(source.value("ebtNumber")), QStringList({"2"}));
    EXPECT_EQ(source.value("head").toList().value(0).toString(),
              kHost + "/getebt-" + qn::DocBase64::base64StringFromText(QString("1-0-1500-swfA")) + ".ebt");

    EXPECT_EQ(plist(folder, "headStatus.plist"), QVariant(zeros(1)));
    EXPECT_EQ(plist(folder, "pageStatus.plist"), QVariant(zeros(1)));
    EXPECT_EQ(plist(folder, "pageSize.plist"), QVariant(QVariantList{size("595", "842", "0")}));

    // The full listing: the head folder is made but stays empty, since no piece has been fetched.
    EXPECT_EQ(qn::test::treeOf(folder).keys(),
              QStringList({"1", "doc.ybs", "headStatus.plist", "httpSource.plist", "length.plist", "message.plist",
                           "pageSize.plist", "pageStatus.plist"}));
}

// Pages go to heads by their head column, and pn counts them (3 and 2). Piece paths use the page
// number, not the position within the head, so the fourth page is "2/4.ebt".
TEST_F(CacheFolderTest, TwoHeadsGolden)
{
    DocInfo d;
    d.code = code;
    d.ebtHost = kHost;
    d.swf = "S9";
    d.pageCount = "5";
    d.heads = {{"1", QString("1201")}, {"2", QString("1302")}};
    d.pages = {{"1", "1", "21", "600", "800", "501"},
               {"2", "1", "22", "601", "801", "502"},
               {"3", "1", "23", "602", "802", "503"},
               {"4", "2", "24", "603", "803", "504"},
               {"5", "2", "25", "604", "804", "505"}};
    ASSERT_TRUE(build(parsedInfo(d)));

    const std::string expected = qn::fx::docYbsText({
        {"1/h.ebt",
         "1201",
         "3",
         {{"1", "600", "800", "501", "1/1.ebt"}, {"2", "601", "801", "502", "1/2.ebt"}, {"3", "602", "802", "503", "1/3.ebt"}}},
        {"2/h.ebt", "1302", "2", {{"4", "603", "803", "504", "2/4.ebt"}, {"5", "604", "804", "505", "2/5.ebt"}}},
    });
    const QByteArray index = readFile(folder + "/doc.ybs");
    EXPECT_EQ(index.toStdString(), expected);
    EXPECT_TRUE(index.contains("\t<subdoc hdir=\"2/h.ebt\" size=\"1302\" pn=\"2\" >\n\t\t<page\n\t\t\tp=\"4\"\n"));
    EXPECT_TRUE(index.endsWith("\t</subdoc>\n</doc>"));
    EXPECT_TRUE(QFileInfo(folder + "/1").isDir());
    EXPECT_TRUE(QFileInfo(folder + "/2").isDir());

    const QVariantMap lengths = plist(folder, "length.plist").toMap();
    EXPECT_EQ(texts(lengths.value("headFileLengthArray")), QStringList({"1201", "1302"}));
    EXPECT_EQ(texts(lengths.value("pageFileLengthArray")), QStringList({"501", "502", "503", "504", "505"}));

    const QVariantMap source = plist(folder, "httpSource.plist").toMap();
    EXPECT_EQ(keysOf(source.value("head")), QStringList({"1-0-1201-S9", "2-0-1302-S9"}));
    EXPECT_EQ(keysOf(source.value("page")),
              QStringList({"1-21-501-S9", "1-22-502-S9", "1-23-503-S9", "2-24-504-S9", "2-25-505-S9"}));
    EXPECT_EQ(texts(source.value("ebtNumber")), QStringList({"4", "6"}));

    EXPECT_EQ(plist(folder, "headStatus.plist"), QVariant(zeros(2)));
    EXPECT_EQ(plist(folder, "pageStatus.plist"), QVariant(zeros(5)));
    EXPECT_EQ(plist(folder, "pageSize.plist"),
              QVariant(QVariantList{size("600", "800", "0"), size("601", "801", "1"), size("602", "802", "2"),
                                    size("603", "803", "3"), size("604", "804", "4")}));
}

// Layouts the site can send beyond the plain ones: what lands in the index,
// the lengths and the piece lists.
TEST_F(CacheFolderTest, LayoutEdgeCases)
{
    using qn::fx::InfoPage;
    // One case per layout. A head with no page stays in the index with pn 0. A head with no length
    // gets a folder but no index entry, length or key. A page naming a missing head has no index
    // entry or length, but it keeps a key, status and size. With a single head, every page is
    // listed under it and its length is kept. The two cases without heads still give one
    // ebtNumber: pageCount plus one.
    const struct {
        const char *name;
        QString structXml; // the p_struct element
        const char *pageCount;
        QStringList subdocs;     // "hdir size pn: dir dir ..."
        QStringList headFolders; // folders made
        QStringList headLengths, pageLengths, headKeys, pageKeys, ebtNumber;
        // The expected number of entries in both pageStatus.plist and pageSize.plist.
        int pageSizes;
    } cases[] = {
        {"the one page of a list of heads is in head 2",
         "<p_struct><h n=\"1\">10</h><h n=\"2\">20</h>"
         "<p n=\"1\"><e>2</e><p>7</p><w>5</w><h>6</h><l>30</l></p></p_struct>",
         "1",
         {"1/h.ebt 10 0:", "2/h.ebt 20 1: 2/1.ebt"},
         {"1", "2"},
         {"10", "20"},
         {"30"},
         {"1-0-10-X", "2-0-20-X"},
         {"2-7-30-X"},
         {"1", "2"},
         1},
        {"a head without a length has a folder and nothing else",
         "<p_struct><h n=\"1\"/><h n=\"2\">20</h>"
         "<p n=\"1\"><e>2</e><p>7</p><w>5</w><h>6</h><l>30</l></p></p_struct>",
         "1",
         {"2/h.ebt 20 1: 2/1.ebt"},
         {"1", "2"},
         {"20"},
         {"30"},
         {"2-0-20-X"},
         {"2-7-30-X"},
         {"1", "2"},
         1},
        {"a page naming no head still has a size and an address",
         "<p_struct><h n=\"1\">10</h><h n=\"2\">20</h>"
         "<p n=\"1\"><e>1</e><p>7</p><w>5</w><h>6</h><l>30</l></p>"
         "<p n=\"2\"><e>3</e><p>8</p><w>5</w><h>6</h><l>31</l></p></p_struct>",
         "2",
         {"1/h.ebt 10 1: 1/1.ebt", "2/h.ebt 20 0:"},
         {"1", "2"},
         {"10", "20"},
         {"30"},
         {"1-0-10-X", "2-0-20-X"},
         {"1-7-30-X", "3-8-31-X"},
         {"2", "3"},
         2},
        {"one head takes every page whatever its e",
         "<p_struct><h n=\"1\">10</h>"
         "<p n=\"1\"><e>1</e><p>7</p><w>5</w><h>6</h><l>30</l></p>"
         "<p n=\"2\"><e>4</e><p>8</p><w>5</w><h>6</h><l>31</l></p></p_struct>",
         "2",
         {"1/h.ebt 10 2: 1/1.ebt 1/2.ebt"},
         {"1"},
         {"10"},
         {"30", "31"},
         {"1-0-10-X"},
         {"1-7-30-X", "4-8-31-X"},
         {"3"},
         2},
        {"no structure", "", "3", {}, {}, {}, {}, {}, {}, {"4"}, 0},
        {"an empty structure", "<p_struct/>", "3", {}, {}, {}, {}, {}, {}, {"4"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A second build never rewrites existing files, so the folder is emptied for every case.
        QDir(folder).removeRecursively();
        // Raw XML, so the structures can take shapes that DocInfo cannot express.
        const QString xml = "<root><p_code>" + code + "</p_code><p_ebthost>" + kHost +
                            "</p_ebthost><p_swf>X</p_swf><p_pagecount>" + c.pageCount + "</p_pagecount>" +
                            c.structXml + "</root>";
        ASSERT_TRUE(build(parsedInfo(xml)));

        // The index, read back as "hdir size pn: dir dir ...".
        QStringList subdocs;
        const QByteArray index = readFile(folder + "/doc.ybs");
        EXPECT_TRUE(index.startsWith("<?xml version=\"1.0\" encode=\"UTF-8\"?>\n<doc>\n"));
        // The declaration's "encode" is the index's own spelling, which an
        // XML reader refuses: the reader here starts at the root.
        const QVariantMap parsed = parsedInfo(QString::fromUtf8(index.mid(index.indexOf("<doc>"))));
        QVariantList entries;
        const QVariant sub = parsed.value("subdoc");
        // The parser gives a list for a repeated element and a single value for one, so both are
        // turned into a list.
        entries = sub.typeId() == QMetaType::QVariantList ? sub.toList() : QVariantList{sub};
        for (const QVariant &s : entries) {
            // An invalid value means there was no subdoc element, which leaves an empty index with
            // no lines. Attributes are read under their underscore-prefixed keys.
            if (!s.isValid())
                continue;
            const QVariantMap m = s.toMap();
            QString line = m.value("_hdir").toString() + " " + m.value("_size").toString() + " " +
                           m.value("_pn").toString() + ":";
            const QVariant pages = m.value("page");
            for (const QVariant &p : pages.typeId() == QMetaType::QVariantList ? pages.toList() : QVariantList{pages}) {
                if (p.isValid())
                    line += " " + p.toMap().value("_dir").toString();
            }
            subdocs << line;
        }
        EXPECT_EQ(subdocs, c.subdocs);

        QStringList folders;
        // Only folders are listed, sorted by name.
        for (const QFileInfo &fi : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            folders << fi.fileName();
        EXPECT_EQ(folders, c.headFolders);

        const QVariantMap lengths = plist(folder, "length.plist").toMap();
        EXPECT_EQ(texts(lengths.value("headFileLengthArray")), c.headLengths);
        EXPECT_EQ(texts(lengths.value("pageFileLengthArray")), c.pageLengths);
        const QVariantMap source = plist(folder, "httpSource.plist").toMap();
        EXPECT_EQ(keysOf(source.value("head")), c.headKeys);
        EXPECT_EQ(keysOf(source.value("page")), c.pageKeys);
        EXPECT_EQ(texts(source.value("ebtNumber")), c.ebtNumber);
        // headStatus has one zero for each head that has a key, which means each head with a
        // length.
        EXPECT_EQ(plist(folder, "headStatus.plist"), QVariant(zeros(int(c.headKeys.size()))));
        EXPECT_EQ(plist(folder, "pageStatus.plist").toList().size(), c.pageSizes);
        EXPECT_EQ(plist(folder, "pageSize.plist").toList().size(), c.pageSizes);
    }
}

// A build into a complete folder must leave every byte and every modification time as it was. A
// partial folder gets only its missing files.
TEST_F(CacheFolderTest, ASecondBuildChangesNothingAndAPartialFolderGetsOnlyWhatIsMissing)
{
    const QVariantMap info = parsedInfo(qn::fx::simpleDocInfo(code, kHost, {3, 2}));
    ASSERT_TRUE(build(info));
    const QStringList files = {"doc.ybs",          "message.plist",   "length.plist",    "httpSource.plist",
                               "headStatus.plist", "pageStatus.plist", "pageSize.plist"};

    // Old times make any rewrite visible, however fast the rebuild.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000);
    QMap<QString, QByteArray> bytes;
    for (const QString &f : files) {
        bytes.insert(f, readFile(folder + "/" + f));
        QFile file(folder + "/" + f);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // A snapshot of the whole tree, compared after the second build.
    const auto tree = qn::test::treeOf(folder);

    ASSERT_TRUE(build(info));
    EXPECT_EQ(qn::test::treeOf(folder), tree);
    for (const QString &f : files) {
        SCOPED_TRACE(f.toStdString());
        EXPECT_EQ(readFile(folder + "/" + f), bytes.value(f));
        EXPECT_EQ(QFileInfo(folder + "/" + f).lastModified(), old);
    }

    // A file of each operation gone, and another one holding other bytes:
    // the missing ones come back as before, nothing else is touched.
    ASSERT_TRUE(QFile::remove(folder + "/length.plist"));
    ASSERT_TRUE(QFile::remove(folder + "/pageSize.plist"));
    ASSERT_TRUE(qn::test::writeFile(folder + "/doc.ybs", "someone else's index"));
    QFile index(folder + "/doc.ybs");
    ASSERT_TRUE(index.open(QIODevice::ReadWrite));
    ASSERT_TRUE(index.setFileTime(old, QFileDevice::FileModificationTime));
    index.close();

    ASSERT_TRUE(build(info));
    EXPECT_EQ(readFile(folder + "/length.plist"), bytes.value("length.plist"));
    EXPECT_EQ(readFile(folder + "/pageSize.plist"), bytes.value("pageSize.plist"));
    EXPECT_EQ(readFile(folder + "/doc.ybs"), QByteArray("someone else's index"));
    for (const QString &f : files) {
        // Only the two recreated files may carry new times.
        if (f != "length.plist" && f != "pageSize.plist") {
            EXPECT_EQ(QFileInfo(folder + "/" + f).lastModified(), old) << f.toStdString();
        }
    }
    EXPECT_EQ(qn::test::treeOf(folder).keys(), tree.keys());
}

// A directory where doc.ybs belongs does not stop the build; the other files are still written.
TEST_F(CacheFolderTest, NothingStandingInTheWayIsReplaced)
{
    // A folder where a file belongs is left alone; AccontMessage reports
    // that something stands there.
    ASSERT_TRUE(QDir().mkpath(folder + "/doc.ybs"));
    ASSERT_TRUE(build(parsedInfo(qn::fx::simpleDocInfo(code, kHost, {1}))));
    EXPECT_TRUE(QFileInfo(folder + "/doc.ybs").isDir());
    EXPECT_TRUE(QFileInfo(folder + "/length.plist").isFile());

    // AccontMessage returns true when something is already at the path, even a directory, and
    // writes nothing there.
    EXPECT_TRUE(FiledMessage::AccontMessage(QString("x"), folder + "/doc.ybs"));
    EXPECT_TRUE(FiledMessage::AccontMessage(QString("text é"), folder + "/t.txt"));
    EXPECT_EQ(readFile(folder + "/t.txt"), QString("text é").toUtf8());
    // A second write to an existing file reports true but keeps the first contents.
    EXPECT_TRUE(FiledMessage::AccontMessage(QString("other"), folder + "/t.txt"));
    EXPECT_EQ(readFile(folder + "/t.txt"), QString("text é").toUtf8());
    // A value that is not text is refused and no file is made.
    EXPECT_FALSE(FiledMessage::AccontMessage(QVariant(42), folder + "/n.plist"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/n.plist"));
    // Nothing beside the files: the atomic writes leave no temporaries.
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(".") || name.contains("tmp", Qt::CaseInsensitive)) << name.toStdString();
}

TEST_F(CacheFolderTest, BuildsOnTheEngineQueueAndReportsOnTheMainThread)
{
    // Hold the engine queue: the build must wait behind it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    // This task takes the shared engine queue and blocks it until release is set.
    qn::sharedEngineQueue().async([released, &holding] {
        holding = true;
        released.wait();
    });
    // Waiting until the blocker runs guarantees the build is queued behind it.
    ASSERT_TRUE(qn::test::waitUntil([&] { return holding.load(); }));

    std::optional<bool> accepted;
    bool onMain = false;
    QObject context;
    // The completion is tied to the context object and reports whether the build was accepted.
    FiledMessage::buildFolder(parsedInfo(qn::fx::simpleDocInfo(code, kHost, {2})), code, folder, &context,
                              [&](bool ok) {
                                  accepted = ok;
                                  onMain = qn::isMainThread();
                              });
    // Whatever the call did at once, or posted, has run; the build itself
    // waits behind the held queue.
    ASSERT_TRUE(qn::test::deliverPostedSoFar());
    // Nothing has been reported or written while the queue is held.
    EXPECT_FALSE(accepted.has_value());
    EXPECT_FALSE(QFileInfo::exists(folder + "/doc.ybs"));

    release.set_value();
    ASSERT_TRUE(qn::test::waitUntil([&] { return accepted.has_value(); }));
    EXPECT_TRUE(*accepted);
    // The completion runs on the main thread even though the build ran on the engine queue.
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(QFileInfo::exists(folder + "/doc.ybs"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/httpSource.plist"));

    // A completion whose context is gone is not called.
    bool called = false;
    {
        // This context is destroyed as the block ends, before the queued build can finish.
        QObject gone;
        FiledMessage::buildFolder(parsedInfo(qn::fx::simpleDocInfo(code, kHost, {2})), code, folder, &gone,
                                  [&](bool) { called = true; });
    }
    // Waits until the engine work queued so far, and what it posts back, has run.
    ASSERT_TRUE(qn::test::afterEngineWork());
    EXPECT_FALSE(called);
}

// The fake site answers the information request; the reply, decoded and
// parsed as the opener does, builds a folder that the ybs handler opens
// once the pieces are there.
TEST_F(CacheFolderTest, InformationFromTheSiteBuildsAFolderTheYbsHandlerOpens)
{
    qn::fakesite::FakeSite site;
    ASSERT_TRUE(site.start());

    // Two heads with three and two pages, each page given as (width, height). Each header is built
    // from the first page size of its head.
    const QList<QList<std::pair<int, int>>> heads = {{{595, 842}, {600, 800}, {612, 792}}, {{400, 300}, {420, 297}}};
    std::vector<qn::fx::Bytes> headers;
    std::vector<qn::fx::Bytes> pageFiles;
    DocInfo d;
    d.code = code;
    d.ebtHost = site.baseUrl();
    int page = 0;
    for (int i = 0; i < heads.size(); ++i) {
        headers.push_back(qn::fx::simpleHeader(heads[i][0].first, heads[i][0].second));
        // The head length is the real header byte count, so the stored lengths match the served
        // pieces.
        d.heads.append({QString::number(i + 1), QString::number(headers.back().size())});
        for (const auto &[w, h] : heads[i]) {
            ++page;
            pageFiles.push_back(qn::fx::simplePage());
            // Page row: number, head, piece 100+page, width, height and the real page byte count.
            d.pages.append({QString::number(page), QString::number(i + 1), QString::number(100 + page),
                            QString::number(w), QString::number(h), QString::number(pageFiles.back().size())});
        }
    }
    d.pageCount = QString::number(page);
    // Registers the information XML for this code, which is answered on /doc.php with act=info.
    site.addDocument(code, qn::fx::docInfoXml(d));

    struct Got {
        std::optional<QByteArray> body;
        int failure = 0;
    };
    auto ask = [&](const QString &askedCode) {
        Got got;
        qn::HttpTool::getWithURL(
            site.url("/doc.php"), {{"act", "info"}, {"p_code", askedCode}, {"token", ""}},
            [&](const QByteArray &b) { got.body = b; }, [&](const qn::HttpError &e) { got.failure = e.code; });
        EXPECT_TRUE(qn::test::waitUntil([&] { return got.body || got.failure; }));
        return got;
    };
    // An unregistered code gets a 404 failure.
    EXPECT_EQ(ask("999").failure, 404);
    const Got got = ask(code);
    ASSERT_TRUE(got.body);
    EXPECT_EQ(site.requests("/doc.php").last().value("p_code"), code);

    // The body is the XML in base64. It is decoded, then parsed into the dictionary the build
    // takes.
    const std::optional<QString> xml = qn::DocBase64::textFromBase64String(QString::fromLatin1(*got.body));
    ASSERT_TRUE(xml);
    const std::optional<QVariantMap> info = qn::dictionaryWithXMLString(*xml);
    ASSERT_TRUE(info);
    ASSERT_TRUE(qn::test::buildAndWait(*info, code, folder));

    // Each piece where the folder layout says, fetched from its address.
    const QVariantMap source = plist(folder, "httpSource.plist").toMap();
    const QVariantList headAddresses = source.value("head").toList();
    const QVariantList pageAddresses = source.value("page").toList();
    ASSERT_EQ(headAddresses.size(), 2);
    ASSERT_EQ(pageAddresses.size(), 5);
    for (int i = 0; i < 2; ++i) {
        const QString a = headAddresses[i].toString();
        // ebtHost was the site's base URL, so each address is that URL plus the path the piece is
        // served at.
        ASSERT_TRUE(a.startsWith(site.baseUrl() + "/getebt-"));
        site.serve(a.mid(site.baseUrl().size()), QByteArray(reinterpret_cast<const char *>(headers[i].data()),
                                                             qsizetype(headers[i].size())));
    }
    for (int i = 0; i < 5; ++i)
        site.serve(pageAddresses[i].toString().mid(site.baseUrl().size()),
                   QByteArray(reinterpret_cast<const char *>(pageFiles[i].data()), qsizetype(pageFiles[i].size())));
    auto fetchTo = [&](const QString &address, const QString &path) {
        std::optional<QByteArray> body;
        qn::HttpTool::getWithURL(address, {}, [&](const QByteArray &b) { body = b; }, nullptr);
        ASSERT_TRUE(qn::test::waitUntil([&] { return body.has_value(); }));
        ASSERT_TRUE(qn::test::writeFile(path, *body));
    };
    const QStringList lengths = texts(plist(folder, "length.plist").toMap().value("pageFileLengthArray"));
    ASSERT_EQ(lengths.size(), 5);
    // Heads go to "n/h.ebt". The first three pages belong to head 1, so they go to folder 1 and
    // the rest to folder 2.
    for (int i = 0; i < 2; ++i)
        fetchTo(headAddresses[i].toString(), QString("%1/%2/h.ebt").arg(folder).arg(i + 1));
    for (int i = 0; i < 5; ++i) {
        fetchTo(pageAddresses[i].toString(), QString("%1/%2/%3.ebt").arg(folder).arg(i < 3 ? 1 : 2).arg(i + 1));
        // Each fetched page's size equals its length in length.plist.
        EXPECT_EQ(QString::number(QFileInfo(QString("%1/%2/%3.ebt").arg(folder).arg(i < 3 ? 1 : 2).arg(i + 1)).size()),
                  lengths[i]);
    }

    const std::shared_ptr<qn::MuDocRef> ref = qn::MuDocRef::initWithFilename(folder + "/doc.ybs");
    ASSERT_TRUE(ref);
    int count = -1;
    QList<std::pair<float, float>> sizes;
    QString format;
    // The document is used only on the shared engine queue. engineTry wraps the fitz calls and
    // reports failure in its result.
    qn::sharedEngineQueue().sync([&] {
        char word[32] = {};
        float w[8] = {}, h[8] = {};
        const qn::EngineResult r = qn::engineTry(qn::sharedEngineContext(), [&](fz_context *ctx) {
            count = fz_count_pages(ctx, ref->doc());
            // Sizes are kept for at most eight pages, the size of the arrays.
            for (int i = 0; i < count && i < 8; ++i) {
                fz_page *p = fz_load_page(ctx, ref->doc(), i);
                const fz_rect b = fz_bound_page(ctx, p);
                fz_drop_page(ctx, p);
                w[i] = b.x1 - b.x0;
                h[i] = b.y1 - b.y0;
            }
            fz_lookup_metadata(ctx, ref->doc(), "format", word, sizeof word);
        });
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        for (int i = 0; i < count && i < 8; ++i)
            sizes.append({w[i], h[i]});
        format = QString::fromLatin1(word);
    });
    EXPECT_EQ(count, 5);
    EXPECT_EQ(format, "YPS");
    const QList<std::pair<float, float>> expected = {{595, 842}, {600, 800}, {612, 792}, {400, 300}, {420, 297}};
    // Each page's box has the width and height given in the page table.
    EXPECT_EQ(sizes, expected);
}

// Each table of a document folder is read within its bound, checked before
// parsing: the tables the builder writes for the largest document the
// bounds are fitted to (with long addresses and sizes) fit them and are
// read whole.
TEST_F(CacheFolderTest, TablesOfTheLargestDocumentAreReadWithinTheirBounds)
{
    // A long host, a long swf name, long sizes and long lengths make every entry as large as this
    // test makes them. The largest page count is split across two heads.
    DocInfo d = qn::fx::simpleDocInfo(code, "https://pieces.quillnest-documents.example.com:8443/ebt/store",
                                      {int(qn::kMaxFolderPages) / 2, int(qn::kMaxFolderPages) / 2});
    d.swf = "swf-" + QString(40, 'x');
    for (auto &page : d.pages)
        page.w = "595.275590551", page.h = "841.889763780", page.l = "12345678";
    ASSERT_TRUE(build(parsedInfo(d)));
    for (const char *name :
         {"pageSize.plist", "httpSource.plist", "message.plist", "length.plist", "pageStatus.plist", "headStatus.plist"}) {
        SCOPED_TRACE(name);
        const QString path = folder + "/" + name;
        const qint64 bound = qn::documentPlistBound(QString::fromLatin1(name));
        // Each file must be strictly smaller than its bound, then read back whole.
        EXPECT_LT(QFileInfo(path).size(), bound);
        EXPECT_TRUE(plist(folder, name).isValid());
    }
    EXPECT_EQ(plist(folder, "pageSize.plist").toList().size(), qn::kMaxFolderPages);
    // Prints the average bytes per page for information only; nothing checks it.
    std::printf("bytes a page: pageSize %.0f, httpSource %.0f, message %.0f, length %.0f, pageStatus %.0f\n",
                double(QFileInfo(folder + "/pageSize.plist").size()) / double(qn::kMaxFolderPages),
                double(QFileInfo(folder + "/httpSource.plist").size()) / double(qn::kMaxFolderPages),
                double(QFileInfo(folder + "/message.plist").size()) / double(qn::kMaxFolderPages),
                double(QFileInfo(folder + "/length.plist").size()) / double(qn::kMaxFolderPages),
                double(QFileInfo(folder + "/pageStatus.plist").size()) / double(qn::kMaxFolderPages));
}
