/*
 * Tests the handler that opens a package whose index file (doc.ybs) lists sub-documents, each with
 * a header file and the pages that belong to it. Every engine call runs through onEngine, which
 * gives the test an fz_context and turns any thrown error into an EngineResult; err() reduces that
 * result to one comparable string. Packages are written to fresh folders with the support helpers
 * and opened by path. They are then inspected either through the engine's public document calls or
 * by casting to ybs_document to read its sub-document and page lists directly. Headers load only
 * when a page of their sub-document is loaded, so header and page file errors show up at page
 * load.
 */
#include "support_engine.h"

#include "TestEnv.h"
#include "qn_engine.h"
#include "ybs.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace qn::fx;
using qn::test::onEngine;

namespace {

// Copies the helper's byte buffer into a QByteArray so it can be passed to writeFile; an empty
// buffer gives an empty array.
QByteArray qb(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()));
}

QByteArray qb(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

// What a test learns from opening a package and loading some pages.
struct Opened {
    // Result of the whole open-and-count call; when it fails, pages and subdocOfPage keep their
    // defaults.
    qn::EngineResult open;
    // -1 means the page count was never reached.
    int pages = -1;
    std::vector<fz_rect> bounds;
    // For each page entry in index order, the id of its sub-document, read from the page list
    // without loading any page.
    std::vector<int> subdocOfPage;
};

// Opens the index, counts pages and records each page's sub-document id, all inside one engine
// call.
Opened openPackage(const QString &indexPath)
{
    Opened o;
    const QByteArray path = indexPath.toUtf8();
    o.open = onEngine([&](fz_context *ctx) {
        fz_document *doc = fz_open_document(ctx, path.constData());
        // A null document becomes an error, so a caller sees a failed result rather than an empty
        // page list.
        if (!doc)
            fz_throw(ctx, FZ_ERROR_GENERIC, "no document");
        fz_try(ctx)
        {
            o.pages = fz_count_pages(ctx, doc);
            for (ybs_page_entry *e = reinterpret_cast<ybs_document *>(doc)->page_head; e; e = e->next)
                o.subdocOfPage.push_back(e->fixdoc->id);
        }
        // Dropping in fz_always frees the document even when counting throws; the rethrow then
        // lets onEngine report that error.
        fz_always(ctx) fz_drop_document(ctx, doc);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    return o;
}

// Loads page n of an open document; answers the engine's result.
qn::EngineResult loadPage(fz_document *doc, int n)
{
    // The page is dropped at once; callers only need to know whether loading threw and with what
    // message.
    return onEngine([&](fz_context *ctx) { fz_drop_page(ctx, fz_load_page(ctx, doc, n)); });
}

// Opens without touching any page, so a package with broken page or header files still yields a
// document. Returns null when opening throws, and hands the result out only when r is given.
fz_document *openDoc(const QString &indexPath, qn::EngineResult *r = nullptr)
{
    fz_document *doc = nullptr;
    const QByteArray path = indexPath.toUtf8();
    auto res = onEngine([&](fz_context *ctx) { doc = fz_open_document(ctx, path.constData()); });
    if (r)
        *r = res;
    return doc;
}

void dropDoc(fz_document *doc)
{
    onEngine([&](fz_context *ctx) { fz_drop_document(ctx, doc); });
}

std::string err(const qn::EngineResult &r)
{
    // Success becomes the fixed text "(ok)", so one string comparison covers both passing and
    // failing expectations.
    return r.ok ? std::string("(ok)") : r.error.toStdString();
}

} // namespace

TEST(YbsHandler, RecognitionTable)
{
    const struct {
        const char *magic;
        int score;
    } cases[] = {
        {"/a/b/doc.ybs", 100},
        {"book.YBS", 100},
        {".ybs", 100},
        {"dir.ybs/other.pdf", 0},
        {"a.ybsx", 0},
        {"a.xml", 0},
        {"xml", 100},
        {"ybs", 100},
        {"YBS", 0},
        {"ybsx", 0},
        {"application/ybs", 100},
        {"application/vnd.vexto-ybsdocument", 100},
        {"application/YBS", 0},
        {"a.pdf", 0},
        {"", 0},
    };
    // Paths ending in ".ybs" in any case score 100, as do the bare words "xml" and "ybs" and the
    // two listed MIME types. Upper-case bare words, upper-case MIME types, other extensions and
    // ".ybs" used as a directory name score 0.
    for (const auto &c : cases) {
        int score = -1;
        onEngine([&](fz_context *ctx) { score = ybs_recognize(ctx, c.magic); });
        EXPECT_EQ(score, c.score) << c.magic;
    }
    // The handler's extension and MIME lists exist but are empty, so the scores above come only
    // from its recognize callback.
    ASSERT_NE(ybs_document_handler.extensions, nullptr);
    ASSERT_NE(ybs_document_handler.mimetypes, nullptr);
    EXPECT_EQ(ybs_document_handler.extensions[0], nullptr);
    EXPECT_EQ(ybs_document_handler.mimetypes[0], nullptr);
}

TEST(YbsHandler, RegisteredRightAfterPdf)
{
    const fz_document_handler *got[4] = {};
    // On the "xml" tie the expected winner is the YBS handler, while PDF and XPS names still reach
    // their own handlers.
    onEngine([&](fz_context *ctx) {
        got[0] = fz_recognize_document(ctx, "/x/doc.ybs");
        got[1] = fz_recognize_document(ctx, "xml"); // ties with the HTML handler, which comes later
        got[2] = fz_recognize_document(ctx, "a.pdf");
        got[3] = fz_recognize_document(ctx, "a.xps");
    });
    EXPECT_EQ(got[0], &ybs_document_handler);
    EXPECT_EQ(got[1], &ybs_document_handler);
    EXPECT_EQ(got[2], &pdf_document_handler);
    EXPECT_EQ(got[3], &xps_document_handler);
    // Registering it again changes nothing.
    auto r = onEngine([&](fz_context *ctx) { fz_register_document_handler(ctx, &ybs_document_handler); });
    EXPECT_TRUE(r.ok) << err(r);
}

TEST(YbsHandler, TwoSubdocumentPackageOpensWithBoundsBeforeAnyRun)
{
    const QString dir = qn::test::freshFolder("ybs-two");
    // The second header's frame starts at (-200, 100) twips.
    const Bytes header2 = ybsHeaderFile(swfFile(8, -200, 7800, 100, 12100, 0x0C00, 2, {}, 'C'));
    // The index gives the pages sizes that differ from their headers' sizes: 600x800 and 500x700
    // under the first header, and 300x400 under a 400x600 header.
    ASSERT_TRUE(writeYbsPackage(dir, {{simpleHeader(600, 800), {{600, 800, simplePage()}, {500, 700, simplePage()}}},
                                      {header2, {{300, 400, simplePage()}}}}));
    const QByteArray path = (dir + "/doc.ybs").toUtf8();

    int count = -1;
    fz_rect bounds[3] = {};
    char format[8] = {};
    int formatLen = 0, otherLen = 0, shortLen = 0;
    char shortBuf[2] = {'x', 'x'};
    ybs_header h1{}, h2{};
    int subdocs[3] = {-1, -1, -1};
    bool headersBefore = true;
    auto r = onEngine([&](fz_context *ctx) {
        fz_document *doc = fz_open_document(ctx, path.constData());
        fz_try(ctx)
        {
            ybs_document *y = reinterpret_cast<ybs_document *>(doc);
            count = fz_count_pages(ctx, doc);
            for (int i = 0; i < 3; ++i) {
                fz_page *page = fz_load_page(ctx, doc, i);
                if (i == 0)
                    headersBefore = y->subdoc_head->next->header == nullptr;
                bounds[i] = fz_bound_page(ctx, page);
                fz_drop_page(ctx, page);
            }
            // The "format" key answers "YPS", and the return value is the value's full length.
            formatLen = fz_lookup_metadata(ctx, doc, "format", format, sizeof format);
            // An unknown key returns -1; the target is the four bytes after "YPS" and its
            // terminator, so any write there leaves the value just read intact.
            otherLen = fz_lookup_metadata(ctx, doc, "info:Title", format + 4, 4);
            // With a two-byte buffer the value is cut to "Y" plus a terminator, yet the return is
            // still the full length 3.
            shortLen = fz_lookup_metadata(ctx, doc, "format", shortBuf, 2);
            h1 = *y->subdoc_head->header;
            h2 = *y->subdoc_head->next->header;
            int i = 0;
            for (ybs_page_entry *e = y->page_head; e && i < 3; e = e->next)
                subdocs[i++] = e->fixdoc->id;
        }
        fz_always(ctx) fz_drop_document(ctx, doc);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    ASSERT_TRUE(r.ok) << err(r);
    EXPECT_EQ(count, 3);
    // Every page box starts at the origin and takes its size from the index's w and h, not from
    // the header: page three is 300x400 although its header is 400x600.
    const float want[3][2] = {{600, 800}, {500, 700}, {300, 400}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bounds[i].x0, 0);
        EXPECT_EQ(bounds[i].y0, 0);
        EXPECT_EQ(bounds[i].x1, want[i][0]) << i;
        EXPECT_EQ(bounds[i].y1, want[i][1]) << i;
    }
    EXPECT_EQ(subdocs[0], 0);
    EXPECT_EQ(subdocs[1], 0);
    EXPECT_EQ(subdocs[2], 1);
    EXPECT_TRUE(headersBefore) << "the second header loaded before any of its pages";
    EXPECT_EQ(formatLen, 3);
    EXPECT_STREQ(format, "YPS");
    EXPECT_EQ(otherLen, -1);
    EXPECT_EQ(shortLen, 3);
    EXPECT_EQ(shortBuf[0], 'Y');
    EXPECT_EQ(shortBuf[1], 0);

    EXPECT_EQ(h1.width, 600);
    EXPECT_EQ(h1.height, 800);
    EXPECT_EQ(h1.version, 10);
    EXPECT_EQ(h1.compressed, 0);
    // The second frame spans 8000 by 12000 twips, which at 20 twips per point gives 400 by 600.
    // Its nonzero origin (-200, 100) appears negated as the base translation (200, -100).
    EXPECT_EQ(h2.width, 400);
    EXPECT_EQ(h2.height, 600);
    // Version and compression come from the arguments passed to swfFile, in contrast with the
    // first header's version 10 uncompressed.
    EXPECT_EQ(h2.version, 8);
    EXPECT_EQ(h2.compressed, 1);
    EXPECT_EQ(h2.frame_rate, 0x0C00);
    EXPECT_EQ(h2.base.tx, 200);
    EXPECT_EQ(h2.base.ty, -100);
    EXPECT_EQ(h2.base.sx, 0x10000);
    // No tags were given to the second header, so its tag list stays null.
    EXPECT_EQ(h2.tags, nullptr);
}

// The index walk: which elements make sub-documents and pages.
TEST(YbsHandler, IndexWalkCases)
{
    // A page element used to place a page ahead of any subdoc.
    const std::string page = "<page p=\"1\" w=\"10\" h=\"20\" l=\"40\" dir=\"1/1.ebt\"/>";
    // Each case gives the index text, whether opening succeeds, and, when it does, the
    // sub-document id of each page in order.
    const struct {
        const char *name;
        std::string xml;
        bool opens;
        std::vector<int> subdocOfPage;
    } cases[] = {
        {"site layout",
         docYbsText({{"1/h.ebt", "50", "2", {{"1", "10", "20", "40", "1/1.ebt"}, {"2", "10", "20", "40", "1/2.ebt"}}},
                     {"2/h.ebt", "50", "1", {{"3", "10", "20", "40", "2/3.ebt"}}}}),
         true,
         {0, 0, 1}},
        {"repeated subdoc adds nothing, pages stay with the latest",
         "<doc><subdoc hdir=\"a\" size=\"1\"><page w=\"1\" h=\"1\" l=\"1\" dir=\"p1\"/></subdoc>"
         "<subdoc hdir=\"b\" size=\"1\"/><subdoc hdir=\"a\" size=\"9\"><page w=\"1\" h=\"1\" l=\"1\" dir=\"p2\"/>"
         "</subdoc></doc>",
         true,
         {0, 1}},
        {"repeated page dir adds no page",
         "<doc><subdoc hdir=\"a\" size=\"1\"/><page w=\"1\" h=\"1\" l=\"1\" dir=\"p\"/>"
         "<page w=\"2\" h=\"2\" l=\"2\" dir=\"p\"/><page w=\"1\" h=\"1\" l=\"1\" dir=\"q\"/></doc>",
         true,
         {0, 0}},
        {"pages nested anywhere after a subdoc",
         "<doc><x><subdoc hdir=\"a\" size=\"1\"/></x><y><z><page w=\"1\" h=\"1\" l=\"1\" dir=\"p\"/></z></y>"
         "<page w=\"1\" h=\"1\" l=\"1\" dir=\"q\"><page w=\"1\" h=\"1\" l=\"1\" dir=\"r\"/></page></doc>",
         true,
         {0, 0, 0}},
        {"subdoc without hdir and page without dir are ignored",
         "<doc><subdoc size=\"1\"/><subdoc hdir=\"a\" size=\"1\"/><page w=\"1\" h=\"1\" l=\"1\"/>"
         "<page w=\"1\" h=\"1\" l=\"1\" dir=\"p\"/></doc>",
         true,
         {0}},
        {"a lone page", "<page w=\"1\" h=\"1\" l=\"1\" dir=\"p\"/>", false, {}},
        {"page before any subdoc", "<doc>" + page + "<subdoc hdir=\"a\" size=\"1\"/></doc>", false, {}},
        {"subdoc without size", "<doc><subdoc hdir=\"a\"/></doc>", false, {}},
        {"page without w", "<doc><subdoc hdir=\"a\" size=\"1\"/><page h=\"1\" l=\"1\" dir=\"p\"/></doc>", false, {}},
        {"page without h", "<doc><subdoc hdir=\"a\" size=\"1\"/><page w=\"1\" l=\"1\" dir=\"p\"/></doc>", false, {}},
        {"page without l", "<doc><subdoc hdir=\"a\" size=\"1\"/><page w=\"1\" h=\"1\" dir=\"p\"/></doc>", false, {}},
        {"not XML", "<doc><subdoc", false, {}},
        {"empty index", "", false, {}},
        {"no pages", "<doc/>", true, {}},
    };
    // A repeated hdir creates no sub-document and does not switch back to it, so later pages join
    // the newest one. A repeated page dir adds no page, and subdoc and page elements count at any
    // depth. Elements without hdir or dir are skipped. A missing size, w, h or l, a page before
    // any subdoc, broken XML or an empty file fail the open.
    for (const auto &c : cases) {
        const QString dir = qn::test::freshFolder("ybs-walk");
        // Each case gets its own folder, so no file from an earlier case is seen.
        ASSERT_TRUE(qn::test::writeFile(dir + "/doc.ybs", qb(c.xml)));
        const Opened o = openPackage(dir + "/doc.ybs");
        EXPECT_EQ(o.open.ok, c.opens) << c.name << ": " << err(o.open);
        if (c.opens) {
            EXPECT_EQ(o.pages, static_cast<int>(c.subdocOfPage.size())) << c.name;
            EXPECT_EQ(o.subdocOfPage, c.subdocOfPage) << c.name;
        } else {
            // Every refused index reports the same generic message, whatever the cause.
            EXPECT_EQ(err(o.open), "cannot load document.") << c.name;
        }
    }
}

TEST(YbsHandler, NumbersReadLikeTheIndexWriterMeansThem)
{
    const QString dir = qn::test::freshFolder("ybs-numbers");
    // Numbers are read from their leading digits with an optional sign: "12abc" gives 12, "-5"
    // stays -5, "x9" has no leading digit and gives 0, and a value past the 32-bit range is
    // clamped to INT32_MAX.
    ASSERT_TRUE(qn::test::writeFile(dir + "/doc.ybs",
                                    "<doc><subdoc hdir=\"a\" size=\"12abc\"/>"
                                    "<page w=\"-5\" h=\"x9\" l=\"99999999999\" dir=\"p\"/></doc>"));
    const QByteArray path = (dir + "/doc.ybs").toUtf8();
    int w = 0, h = -1, size = 0, l = 0;
    auto r = onEngine([&](fz_context *ctx) {
        fz_document *doc = fz_open_document(ctx, path.constData());
        // Reads the parsed values straight from the first page and sub-document entries, without
        // loading any page or header.
        ybs_document *y = reinterpret_cast<ybs_document *>(doc);
        w = y->page_head->w;
        h = y->page_head->h;
        l = y->page_head->l;
        size = y->subdoc_head->headersize;
        fz_drop_document(ctx, doc);
    });
    ASSERT_TRUE(r.ok) << err(r);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(w, -5);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(l, INT32_MAX);
}

TEST(YbsHandler, OpenAnswersByPath)
{
    const QString dir = qn::test::freshFolder("ybs-paths");
    // The same "<doc/>" text opens with zero pages when named doc.ybs in the walk test, so the
    // null result here follows from the file name, not the content.
    ASSERT_TRUE(qn::test::writeFile(dir + "/other.ybs", "<doc/>"));
    const QByteArray other = (dir + "/other.ybs").toUtf8();
    const QByteArray missing = (dir + "/gone/doc.ybs").toUtf8();
    // A path of more than 2100 characters, passed straight to the handler's own opener.
    const std::string longPath = "/" + std::string(2100, 'a') + "/doc.ybs";
    fz_document *a = reinterpret_cast<fz_document *>(1), *b = reinterpret_cast<fz_document *>(1),
                *c = reinterpret_cast<fz_document *>(1);
    // All three calls return null without throwing, so r stays ok.
    auto r = onEngine([&](fz_context *ctx) {
        a = fz_open_document(ctx, other.constData()); // recognised, but not an index
        b = ybs_open_document_with_stream(ctx, nullptr);
        c = ybs_open_document(ctx, longPath.c_str());
    });
    ASSERT_TRUE(r.ok) << err(r);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c, nullptr);
    // A missing index, by contrast, throws, and its message names the full path.
    r = onEngine([&](fz_context *ctx) { fz_drop_document(ctx, fz_open_document(ctx, missing.constData())); });
    EXPECT_EQ(err(r), "cannot load document '" + missing.toStdString() + "'");
}

TEST(YbsHandler, PageFileErrors)
{
    const QString dir = qn::test::freshFolder("ybs-pages");
    const Bytes header = simpleHeader(100, 100);
    const Bytes page = simplePage();
    // The index's l attribute is the page file's byte length; these strings give the exact sizes.
    const std::string hs = std::to_string(header.size()), ps = std::to_string(page.size());
    ASSERT_TRUE(qn::test::writeFile(dir + "/1/h.ebt", qb(header)));
    ASSERT_TRUE(qn::test::writeFile(dir + "/1/1.ebt", qb(page)));
    ASSERT_TRUE(qn::test::writeFile(dir + "/1/32.ebt", QByteArray(32, 'x')));
    ASSERT_TRUE(qn::test::writeFile(dir + "/1/small.ebt", QByteArray(20, 'x')));
    // Six pages: an exact match, lengths one too long and one too short for the same bytes, a
    // 32-byte file, a 20-byte file and a missing file.
    ASSERT_TRUE(qn::test::writeFile(
        dir + "/doc.ybs",
        qb(docYbsText({{"1/h.ebt",
                        hs,
                        "6",
                        {{"1", "10", "10", ps, "1/1.ebt"},
                         {"2", "10", "10", std::to_string(page.size() + 1), "1/1b.ebt"},
                         {"3", "10", "10", std::to_string(page.size() - 1), "1/1.ebt#"},
                         {"4", "10", "10", "32", "1/32.ebt"},
                         {"5", "10", "10", "20", "1/small.ebt"},
                         {"6", "10", "10", "40", "1/missing.ebt"}}}}))));
    // Two more names for the same bytes, to test lengths one off either way.
    QFile::copy(dir + "/1/1.ebt", dir + "/1/1b.ebt");
    QFile::copy(dir + "/1/1.ebt", dir + "/1/1.ebt#");
    const std::string d = dir.toStdString();

    // Opening reads only the index, so the bad page files are not touched until pages load.
    fz_document *doc = openDoc(dir + "/doc.ybs");
    ASSERT_NE(doc, nullptr);
    const struct {
        int page;
        std::string error;
    } cases[] = {
        {0, "(ok)"},
        {1, "page '" + d + "/1/1b.ebt' error."},
        {2, "page '" + d + "/1/1.ebt#' error."},
        {3, "(ok)"},
        {4, "page '" + d + "/1/small.ebt' error."},
        {5, "cannot load page '" + d + "/1/missing.ebt'"},
    };
    // A length mismatch either way, or a 20-byte file even with a matching l, gives "page '...'
    // error.", while a missing file gives "cannot load page". Each message carries the full path.
    for (const auto &c : cases)
        EXPECT_EQ(err(loadPage(doc, c.page)), c.error) << c.page;
    // The engine checks the range itself before asking the handler, so the
    // handler's own message is seen only when it is called directly.
    for (int n : {6, 100, -1}) {
        auto r = onEngine([&](fz_context *ctx) { fz_drop_page(ctx, ybs_load_page(ctx, doc, 0, n)); });
        EXPECT_EQ(err(r), "cannot find page " + std::to_string(n + 1));
    }

    // A page of exactly 32 bytes keeps an empty drawing.
    size_t len = 99;
    onEngine([&](fz_context *ctx) {
        fz_page *p = fz_load_page(ctx, doc, 3);
        // At exactly 32 bytes the kept buffer has length 0, and the 20-byte file above fails, so
        // 32 bytes is the smallest page file that loads.
        len = reinterpret_cast<ybs_page *>(p)->buffer->len;
        fz_drop_page(ctx, p);
    });
    EXPECT_EQ(len, 0u);
    dropDoc(doc);
}

TEST(YbsHandler, HeaderFileErrors)
{
    // A good header begins with YBD, has a 40-byte prefix and then a zlib body holding the SWF
    // header; each variant below keeps the prefix and changes one part.
    const Bytes good = simpleHeader(100, 100);
    Bytes noMagic = good;
    noMagic[0] = 'X';
    // The SWF bytes are appended without compression, so the body is not a zlib stream.
    Bytes notZlib(good.begin(), good.begin() + 40);
    notZlib += Bytes{'F', 'W', 'S', 10, 0, 0, 0, 0, 0, 0};
    // Compressed, but with a signature the reader does not accept.
    Bytes notSwf(good.begin(), good.begin() + 40);
    notSwf += zlibCompress(Bytes{'G', 'W', 'S', 10, 1, 2, 3, 4, 5});
    // Compressed, but with fewer bytes than the SWF file header needs.
    Bytes shortSwf(good.begin(), good.begin() + 40);
    shortSwf += zlibCompress(Bytes{'F', 'W', 'S', 10, 1, 2});
    // Compressed, but the frame rectangle after the file header is cut off.
    Bytes noRect(good.begin(), good.begin() + 40);
    noRect += zlibCompress(Bytes{'F', 'W', 'S', 10, 1, 2, 3, 4, 0xF8});
    // Cutting the last three bytes leaves a zlib stream that ends early; it is tested separately
    // because its message comes from the inflater.
    Bytes truncatedZlib(good.begin(), good.end() - 3);
    // A tag whose long length runs past the end of the stream.
    Bytes longTag = ybsHeaderFile(swfFile(10, 0, 2000, 0, 2000, 0, 1, tag(10, {1, 0, 0, 0}))) ;
    Bytes overrun(good.begin(), good.begin() + 40);
    {
        // A SWF without its End record, followed by a record that claims a length far beyond the
        // few bytes after it.
        Bytes swf = swfFile(10, 0, 2000, 0, 2000, 0, 1, {});
        swf.resize(swf.size() - 2); // drop End
        swf += Bytes{0xBF, 0x02, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
        overrun += zlibCompress(swf);
    }
    // A record 48 whose count does not fit inside its own body; its error names that record.
    Bytes badFont = ybsHeaderFile(swfFile(10, 0, 2000, 0, 2000, 0, 1, tag(48, {1, 0, 0, 0, 0, 5, 0})));

    const struct {
        const char *name;
        Bytes file;
        int size; // the index's size attribute; -1 = the file's
        std::string error;
    } cases[] = {
        {"good", good, -1, "(ok)"},
        {"no YBD", noMagic, -1, "Invalid ybs stream file."},
        {"two bytes", Bytes{'Y', 'B'}, 2, "Invalid ybs stream file."},
        {"size differs", good, static_cast<int>(good.size()) + 1,
         "swfHeaderSize: " + std::to_string(good.size()) + " -- fixdoc->headersize:" + std::to_string(good.size() + 1) +
             " page header'1/h.ebt' error."},
        {"exactly 40 bytes", Bytes(good.begin(), good.begin() + 40), 40, "fz_malloc swfHeaderData error."},
        {"YBD and nothing else", Bytes{'Y', 'B', 'D'}, 3, "fz_malloc swfHeaderData error."},
        {"body not zlib", notZlib, -1, "Invalid ybs stream file."},
        {"body not SWF", notSwf, -1, "Invalid ybs stream file."},
        {"SWF shorter than 8", shortSwf, -1, "Invalid ybs stream file."},
        {"frame rect cut", noRect, -1, "Invalid ybs stream file."},
        {"tag past the end", overrun, -1, "Invalid ybs stream file."},
        {"good with a font record", longTag, -1, "(ok)"},
        {"malformed font record", badFont, -1, "SWF record 48: count larger than the record"},
    };
    // Failures in the prefix or while parsing the SWF give the generic stream message. A size
    // mismatch names both sizes and the header path. A header of exactly 40 bytes, or only "YBD",
    // has no body and reports the body-buffer message.
    for (const auto &c : cases) {
        const QString dir = qn::test::freshFolder("ybs-header");
        const Bytes page = simplePage();
        // A negative size means the index states the file's true size; otherwise it states c.size,
        // which is how the size-mismatch case is built.
        const int size = c.size < 0 ? static_cast<int>(c.file.size()) : c.size;
        ASSERT_TRUE(qn::test::writeFile(dir + "/1/h.ebt", qb(c.file)));
        ASSERT_TRUE(qn::test::writeFile(dir + "/1/1.ebt", qb(page)));
        ASSERT_TRUE(qn::test::writeFile(
            dir + "/doc.ybs", qb(docYbsText({{"1/h.ebt", std::to_string(size), "1",
                                              {{"1", "10", "10", std::to_string(page.size()), "1/1.ebt"}}}}))));
        // The document opens even with a broken header, since headers are read only at page load.
        fz_document *doc = openDoc(dir + "/doc.ybs");
        ASSERT_NE(doc, nullptr) << c.name;
        EXPECT_EQ(err(loadPage(doc, 0)), c.error) << c.name;
        dropDoc(doc);
    }
    // A truncated zlib body fails with the inflater's own error.
    const QString dir = qn::test::freshFolder("ybs-header");
    ASSERT_TRUE(qn::test::writeFile(dir + "/1/h.ebt", qb(truncatedZlib)));
    ASSERT_TRUE(qn::test::writeFile(dir + "/1/1.ebt", qb(simplePage())));
    ASSERT_TRUE(qn::test::writeFile(
        dir + "/doc.ybs", qb(docYbsText({{"1/h.ebt", std::to_string(truncatedZlib.size()), "1",
                                          {{"1", "10", "10", std::to_string(simplePage().size()), "1/1.ebt"}}}}))));
    fz_document *doc = openDoc(dir + "/doc.ybs");
    ASSERT_NE(doc, nullptr);
    const std::string e = err(loadPage(doc, 0));
    EXPECT_NE(e.find("zlib inflate error"), std::string::npos) << e;
    dropDoc(doc);
    const std::string d = dir.toStdString();
    // A package whose header file was never written; the page file exists, so the error names the
    // header path.
    const QString gone = qn::test::freshFolder("ybs-header");
    ASSERT_TRUE(qn::test::writeFile(gone + "/1/1.ebt", qb(simplePage())));
    ASSERT_TRUE(qn::test::writeFile(
        gone + "/doc.ybs", qb(docYbsText({{"1/h.ebt", "100", "1",
                                           {{"1", "10", "10", std::to_string(simplePage().size()), "1/1.ebt"}}}}))));
    doc = openDoc(gone + "/doc.ybs");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(err(loadPage(doc, 0)), "cannot load page header'" + gone.toStdString() + "/1/h.ebt'");
    dropDoc(doc);
}

TEST(YbsHandler, AFailedHeaderLoadSucceedsOnceTheFileIsRepaired)
{
    const QString dir = qn::test::freshFolder("ybs-repair");
    const Bytes header = simpleHeader(320, 240);
    ASSERT_TRUE(writeYbsPackage(dir, {{header, {{320, 240, simplePage()}, {320, 240, simplePage()}}}}));
    // The download is still running: the header is there but short.
    ASSERT_TRUE(qn::test::writeFile(dir + "/1/h.ebt", qb(Bytes(header.begin(), header.begin() + 30))));
    fz_document *doc = openDoc(dir + "/doc.ybs");
    ASSERT_NE(doc, nullptr);
    // Loading page 1 first shows that any page of the sub-document, not only its first, triggers
    // the header load.
    const std::string first = err(loadPage(doc, 1));
    EXPECT_EQ(first.rfind("swfHeaderSize: 30 -- fixdoc->headersize:", 0), 0u) << first;
    bool stillHeaderless = false;
    // The failed load must leave the header unset, so the next page load reads the file again.
    onEngine([&](fz_context *) {
        stillHeaderless = reinterpret_cast<ybs_document *>(doc)->subdoc_head->header == nullptr;
    });
    EXPECT_TRUE(stillHeaderless);

    // Once the file is complete, page 0 loads the header and page 1 loads as well.
    ASSERT_TRUE(qn::test::writeFile(dir + "/1/h.ebt", qb(header)));
    EXPECT_EQ(err(loadPage(doc, 0)), "(ok)");
    int width = 0;
    onEngine([&](fz_context *) { width = reinterpret_cast<ybs_document *>(doc)->subdoc_head->header->width; });
    EXPECT_EQ(width, 320);
    EXPECT_EQ(err(loadPage(doc, 1)), "(ok)");
    dropDoc(doc);
}

TEST(YbsHandler, PathsLeavingThePackageAreRefused)
{
    const QString root = qn::test::freshFolder("ybs-escape");
    const QString dir = root + "/pkg";
    const Bytes header = simpleHeader(100, 100);
    const Bytes page = simplePage();
    // Real, well-formed files outside the package: nothing may open them.
    ASSERT_TRUE(qn::test::writeFile(root + "/h.ebt", qb(header)));
    ASSERT_TRUE(qn::test::writeFile(root + "/1.ebt", qb(page)));
    ASSERT_TRUE(qn::test::writeFile(dir + "/1/h.ebt", qb(header)));
    ASSERT_TRUE(qn::test::writeFile(dir + "/1/1.ebt", qb(page)));
    const std::string hs = std::to_string(header.size()), ps = std::to_string(page.size());
    const std::string abs = root.toStdString() + "/1.ebt";
    // Page 1 lies inside the package. Pages 2 to 4 use a parent step, a step that climbs back out,
    // and an absolute path. The second sub-document's header lies outside, while its page name
    // only contains "..".
    ASSERT_TRUE(qn::test::writeFile(
        dir + "/doc.ybs",
        qb(docYbsText({{"1/h.ebt",
                        hs,
                        "4",
                        {{"1", "10", "10", ps, "1/1.ebt"},
                         {"2", "10", "10", ps, "../1.ebt"},
                         {"3", "10", "10", ps, "1/../../1.ebt"},
                         {"4", "10", "10", ps, abs}}},
                       {"../h.ebt", hs, "1", {{"5", "10", "10", ps, "1/1.ebt.."}}}}))));
    QFile::copy(dir + "/1/1.ebt", dir + "/1/1.ebt..");
    fz_document *doc = openDoc(dir + "/doc.ybs");
    ASSERT_NE(doc, nullptr);
    const std::string d = dir.toStdString();
    EXPECT_EQ(err(loadPage(doc, 0)), "(ok)");
    // Refused paths report the same message as a missing file, with the index's text appended to
    // the package folder.
    EXPECT_EQ(err(loadPage(doc, 1)), "cannot load page '" + d + "/../1.ebt'");
    EXPECT_EQ(err(loadPage(doc, 2)), "cannot load page '" + d + "/1/../../1.ebt'");
    EXPECT_EQ(err(loadPage(doc, 3)), "cannot load page '" + d + "/" + abs + "'");
    // "1.ebt.." is a plain name, but its sub-document's header is outside.
    EXPECT_EQ(err(loadPage(doc, 4)), "cannot load page header'" + d + "/../h.ebt'");
    dropDoc(doc);

    // ybs_relative_path_is_safe refuses an empty path, a leading "/" and any component that is
    // exactly "..", while ".." inside a longer name is accepted.
    const struct {
        const char *rel;
        bool safe;
    } cases[] = {{"1/h.ebt", true}, {"a..b/c", true}, {"..a/b", true},  {"", false},
                 {"..", false},     {"a/..", false},  {"a/../b", false}, {"/abs", false}};
    for (const auto &c : cases)
        EXPECT_EQ(ybs_relative_path_is_safe(c.rel) != 0, c.safe) << c.rel;
}

TEST(YbsHandler, ReadTagRecords)
{
    const Bytes body60(60, 0x11), body70(70, 0x22);
    // A sprite record holding one place record and one show-frame record.
    const Bytes sprite = defineSprite(5, 1, placeObject2(Place{}) + showFrame());
    struct Case {
        const char *name;
        Bytes stream;
        std::vector<std::pair<int, size_t>> want; // id, length of each record
        bool fails;
    } cases[] = {
        {"empty", {}, {}, false},
        {"one byte", {0x43}, {}, false},
        {"short and long form", tag(9, {1, 2, 3}) + tag(2, body60) + tag(2, body70) + tag(2, {7}, true) + endTag(),
         {{9, 3}, {2, 60}, {2, 70}, {2, 1}, {0, 0}}, false},
        {"sprite keeps 4 bytes, its records follow", sprite, {{39, 4}, {26, 3}, {1, 0}, {0, 0}}, false},
        {"long length cut", {0xBF, 0x00, 0x05, 0x00}, {}, true},
        {"body cut", {0x43, 0x02, 0xFF}, {}, true},
        {"length past the data", {0xBF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, {}, true},
    };
    // Each stream is read raw from memory and again through a zlib reader stacked on the memory
    // reader, and both must give the same records and errors.
    for (const auto &c : cases) {
        for (int inflate = 0; inflate < 2; ++inflate) {
            const Bytes input = inflate ? zlibCompress(c.stream) : c.stream;
            // One extra byte keeps the buffer from being zero-sized in the empty case.
            std::unique_ptr<unsigned char[]> data(new unsigned char[input.size() + 1]);
            if (!input.empty())
                std::memcpy(data.get(), input.data(), input.size());
            std::vector<std::pair<int, size_t>> got;
            bool linked = true;
            swf_reader *mem = nullptr, *z = nullptr;
            swf_tag *first = nullptr;
            auto r = onEngine([&](fz_context *ctx) {
                mem = swf_new_memory_reader(ctx, data.get(), input.size());
                z = inflate ? swf_new_zlib_reader(ctx, mem) : nullptr;
                swf_tag *prev = nullptr, *t;
                // ybs_read_tag returns null at the end of the stream; each returned record must
                // point back to the one read before it.
                while ((t = ybs_read_tag(ctx, z ? z : mem, prev)) != nullptr) {
                    if (!first)
                        first = t;
                    linked = linked && t->prev == prev;
                    got.emplace_back(t->id, t->len);
                    prev = t;
                }
            });
            // Freeing runs in its own engine call, so it happens whether or not reading failed; z
            // is null in the raw case.
            onEngine([&](fz_context *ctx) {
                swf_free_tag_list(ctx, first);
                swf_reader_drop(ctx, z);
                swf_reader_drop(ctx, mem);
            });
            const std::string label = std::string(c.name) + (inflate ? " (zlib)" : "");
            // An empty stream or a lone byte ends with no record. The End record (id 0, length 0)
            // is returned like any other. A sprite keeps only 4 bytes, and its inner records
            // follow at the same level. A cut long-form length, a cut body or a length past the
            // data fail with the stream message.
            if (c.fails) {
                EXPECT_EQ(err(r), "Invalid ybs stream file.") << label;
            } else {
                EXPECT_TRUE(r.ok) << label << ": " << err(r);
                EXPECT_EQ(got, c.want) << label;
                EXPECT_TRUE(linked) << label;
            }
        }
    }
}

TEST(YbsHandler, AThousandsOfPagesIndexOpensOnTheWorker)
{
    const QString dir = qn::test::freshFolder("ybs-big");
    std::vector<IndexSubdoc> subdocs;
    for (int s = 0; s < 4; ++s) {
        // Four sub-documents of 1500 pages each, 6000 pages in all, each with a distinct dir.
        IndexSubdoc d{std::to_string(s) + "/h.ebt", "100", "1500", {}};
        for (int p = 0; p < 1500; ++p) {
            const std::string n = std::to_string(s * 1500 + p + 1);
            d.pages.push_back({n, "595", "842", "1000", std::to_string(s) + "/" + n + ".ebt"});
        }
        subdocs.push_back(d);
    }
    // Deep nesting around the pages too: the walk must not recurse.
    std::string xml = docYbsText(subdocs);
    std::string open, close;
    for (int i = 0; i < 5000; ++i) {
        open += "<n>";
        close += "</n>";
    }
    xml.insert(xml.find("</doc>"), open + "<page w=\"1\" h=\"1\" l=\"1\" dir=\"deep\"/>" + close);
    ASSERT_TRUE(qn::test::writeFile(dir + "/doc.ybs", qb(xml)));
    const Opened o = openPackage(dir + "/doc.ybs");
    ASSERT_TRUE(o.open.ok) << err(o.open);
    // 6000 listed pages plus the nested one, which joins the last sub-document seen (id 3). The
    // ids change at entry 1500, where the second sub-document's pages start.
    EXPECT_EQ(o.pages, 6001);
    EXPECT_EQ(o.subdocOfPage[1499], 0);
    EXPECT_EQ(o.subdocOfPage[1500], 1);
    EXPECT_EQ(o.subdocOfPage[6000], 3);
}
