// Content nested past what the engine can follow by recursion stops its
// document at the opening, or its page, with the reason told, and the
// reader goes on; the same content nested as deep as real documents nest
// opens and draws. One row for each of the engine's recursions a
// document's nesting drives.
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "SaveFailures.h"
#include "TestEnv.h"
#include "fixture_documents.h"
#include "qn_engine.h"
#include "support_pageview.h"
#include "writer_archives.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using qn::DocumentSession;
namespace t = qn::test;

namespace {

using qn::fx::repeated;

QByteArray nested(const QByteArray &open, const QByteArray &inside, const QByteArray &close, int depth)
{
    return repeated(open, depth) + inside + repeated(close, depth);
}

// ---- EPUBs ------------------------------------------------------------------

using qn::fx::epub;
using qn::fx::xhtml;

QByteArray cssValue(int depth)
{
    return "p{color:" + nested("f(", "1", ")", depth) + "}";
}

QByteArray navPoints(int depth)
{
    return "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><navMap>" +
           nested("<navPoint><navLabel><text>x</text></navLabel><content src=\"c.xhtml\"/>", "", "</navPoint>",
                  depth) +
           "</navMap></ncx>";
}

// ---- PDFs -------------------------------------------------------------------

QByteArray deflated(const QByteArray &data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(int(size), '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
             uLong(data.size()));
    out.truncate(int(size));
    return out;
}

// A stream object: its dictionary's entries and its data.
QByteArray stream(const QByteArray &entries, const QByteArray &data)
{
    const QByteArray packed = deflated(data);
    return "<<" + entries + "/Length " + QByteArray::number(packed.size()) + "/Filter/FlateDecode>>stream\n" +
           packed + "\nendstream";
}

// A one-page PDF of 200 x 200 points: the page's extra entries, resources
// and contents, and objects from number 5 on.
QByteArray pdf(const QByteArray &contents, const QByteArray &resources, const std::vector<QByteArray> &objects,
               const QByteArray &pageExtra = {})
{
    std::map<int, QByteArray> all = {
        {1, "<</Type/Catalog/Pages 2 0 R>>"},
        {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
        {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Resources<<" + resources + ">>/Contents 4 0 R" +
                pageExtra + ">>"},
        {4, stream({}, contents)},
    };
    for (size_t i = 0; i < objects.size(); ++i)
        all[int(5 + i)] = objects[i];
    QByteArray out = "%PDF-1.7\n";
    std::vector<int> offsets;
    for (const auto &[number, body] : all) {
        offsets.push_back(int(out.size()));
        out += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const int xref = int(out.size());
    out += "xref\n0 " + QByteArray::number(qulonglong(all.size() + 1)) + "\n0000000000 65535 f \n";
    for (int offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<</Size " + QByteArray::number(qulonglong(all.size() + 1)) + "/Root 1 0 R>>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A shading of the function (object 6) painting the page.
QByteArray shadedPage(const QByteArray &shadingEntries, std::vector<QByteArray> functions)
{
    functions.insert(functions.begin(), "<<" + shadingEntries + "/ColorSpace/DeviceGray/Function 6 0 R>>");
    return pdf("/Sh sh", "/Shading<</Sh 5 0 R>>", functions);
}

QByteArray calculator(int depth)
{
    return shadedPage("/ShadingType 1",
                      {stream("/FunctionType 4/Domain[0 1 0 1]/Range[0 1]",
                              "{ pop pop " + nested("true { ", "", "} if ", depth) + "0.5 }")});
}

QByteArray stitching(int depth)
{
    std::vector<QByteArray> functions;
    for (int i = 0; i < depth; ++i)
        functions.push_back("<</FunctionType 3/Domain[0 1]/Functions[" + QByteArray::number(7 + i) +
                            " 0 R]/Bounds[]/Encode[0 1]>>");
    functions.push_back("<</FunctionType 2/Domain[0 1]/C0[0]/C1[1]/N 1>>");
    return shadedPage("/ShadingType 2/Coords[0 0 200 0]", functions);
}

// Objects from number first on, each of which draws the next through the
// resource named in uses; the last draws a square.
std::vector<QByteArray> chain(int first, int depth, const std::function<QByteArray(bool last, int next)> &object)
{
    std::vector<QByteArray> objects;
    for (int i = 0; i < depth; ++i)
        objects.push_back(object(i == depth - 1, first + i + 1));
    return objects;
}

QByteArray form(bool last, int next)
{
    return last ? stream("/Type/XObject/Subtype/Form/BBox[0 0 200 200]", "0 0 10 10 re f")
                : stream("/Type/XObject/Subtype/Form/BBox[0 0 200 200]/Resources<</XObject<</X " +
                             QByteArray::number(next) + " 0 R>>>>",
                         "/X Do");
}

QByteArray forms(int depth)
{
    return pdf("/X Do", "/XObject<</X 5 0 R>>", chain(5, depth, form));
}

QByteArray patterns(int depth)
{
    return pdf("/Pattern cs /P scn 0 0 200 200 re f", "/Pattern<</P 5 0 R>>",
               chain(5, depth, [](bool last, int next) {
                   return stream("/PatternType 1/PaintType 1/TilingType 1/BBox[0 0 20 20]/XStep 20/YStep 20" +
                                     (last ? QByteArray()
                                           : "/Resources<</Pattern<</P " + QByteArray::number(next) + " 0 R>>>>"),
                                 last ? "0 0 10 10 re f" : "/Pattern cs /P scn 0 0 10 10 re f");
               }));
}

// Each graphics state's soft mask is a group drawn in the next one's.
QByteArray softMasks(int depth)
{
    std::vector<QByteArray> objects;
    for (int i = 0; i < depth; ++i) {
        const int gs = 5 + 2 * i;
        objects.push_back("<</Type/ExtGState/SMask<</S/Luminosity/G " + QByteArray::number(gs + 1) + " 0 R>>>>");
        const QByteArray group = "/Type/XObject/Subtype/Form/Group<</S/Transparency/CS/DeviceGray>>/BBox[0 0 200 200]";
        objects.push_back(i == depth - 1 ? stream(group, "1 g 0 0 200 200 re f")
                                         : stream(group + "/Resources<</ExtGState<</G " +
                                                      QByteArray::number(gs + 2) + " 0 R>>>>",
                                                  "/G gs 1 g 0 0 200 200 re f"));
    }
    return pdf("/G gs 0 0 200 200 re f", "/ExtGState<</G 5 0 R>>", objects);
}

QByteArray appearances(int depth)
{
    std::vector<QByteArray> objects = {"<</Type/Annot/Subtype/Square/Rect[0 0 200 200]/AP<</N 6 0 R>>>>"};
    const std::vector<QByteArray> rest = chain(6, depth, form);
    objects.insert(objects.end(), rest.begin(), rest.end());
    return pdf({}, {}, objects, "/Annots[5 0 R]");
}

// ---- XPS --------------------------------------------------------------------

QByteArray xps(const QByteArray &page)
{
    using qn::fx::ZipEntry;
    return qn::fx::zipArchive({
        {"[Content_Types].xml",
         "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
         "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
         "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "</Types>",
         0, true, {}},
        {"_rels/.rels",
         "<?xml version=\"1.0\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
         "Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" Target=\"/Seq.fdseq\" "
         "Id=\"R0\"/></Relationships>",
         0, true, {}},
        {"Seq.fdseq",
         "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><DocumentReference "
         "Source=\"/Doc.fdoc\"/></FixedDocumentSequence>",
         0, true, {}},
        {"Doc.fdoc",
         "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><PageContent "
         "Source=\"/P1.fpage\"/></FixedDocument>",
         0, true, {}},
        {"P1.fpage",
         "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"200\" Height=\"200\">" + page +
             "</FixedPage>",
         0, true, {}},
    });
}

const QByteArray kSquarePath = "<Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"#000000\"/>";

// ---- the rows -----------------------------------------------------------------

// How deep real documents nest each of these: far less than this.
constexpr int kRealDepth = 8;
// The engine refuses a try past its 256th inside another: rows bounded so
// are written this deep.
constexpr int kPastTries = 300;

struct Row {
    const char *what;
    const char *file; // its name says its kind
    std::function<QByteArray(int depth)> write;
    int past; // the depth past the bound
};

// Recursions that enter no try (HTML and SVG elements, a book's elements)
// run to the end of the stack: those rows run through a worker process
// (test_nesting_workers.cpp).
const Row kRows[] = {
    // Bounded exactly, before the engine loads what nests.
    {"a calculator function's blocks", "calculator.pdf", calculator, QN_PDF_FUNCTION_MAX_NESTING + 1},
    {"stitching functions in stitching functions", "stitching.pdf", stitching, QN_PDF_FUNCTION_MAX_NESTING + 1},
    // Bounded by the engine's tries, one or more at every level.
    {"PDF arrays in arrays", "arrays.pdf", [](int d) { return pdf({}, {}, {}, "/Deep " + nested("[", "", "]", d)); },
     kPastTries},
    {"PDF dictionaries in dictionaries", "dictionaries.pdf",
     [](int d) { return pdf({}, {}, {}, "/Deep " + nested("<</A ", "1", ">>", d)); }, kPastTries},
    {"forms drawn in forms", "forms.pdf", forms, kPastTries},
    {"patterns painted in patterns", "patterns.pdf", patterns, kPastTries},
    {"soft masks drawn in soft masks", "masks.pdf", softMasks, kPastTries},
    {"an appearance's forms drawn in forms", "appearance.pdf", appearances, kPastTries},
    {"XPS canvases in canvases", "page.xps",
     [](int d) { return xps(nested("<Canvas>", kSquarePath, "</Canvas>", d)); }, kPastTries},
    {"navigation points in navigation points", "toc.epub",
     [](int d) { return epub(xhtml({}, "<p>x</p>"), {}, navPoints(d)); }, kPastTries},
};

struct Outcome {
    bool opened = false;
    QString refusal; // the opening's
    DocumentSession::PageRefusal page = DocumentSession::PageRefusal::None;
    bool drawn = false;
};

Outcome openAndDraw(const QString &path)
{
    Outcome out;
    const auto opening = DocumentSession::open(path, {});
    if (!opening || !opening->session) {
        out.refusal = opening ? opening->refusal : QString();
        return out;
    }
    out.opened = true;
    const std::shared_ptr<DocumentSession> session = opening->session;
    session->queue().sync(
        [&] { out.drawn = !session->page(0)->render(QSizeF(200, 200), QRectF(0, 0, 200, 200)).isNull(); });
    out.page = session->pageRefusal(0);
    return out;
}

} // namespace

TEST(NestingBounds, ContentNestedPastTheEngineStopsItsDocumentOrPageAndRealDepthsOpen)
{
    const QString dir = t::freshFolder("nesting");
    const QString refusedAtOpening = QStringLiteral("文档超过上限（嵌套过深），无法打开。");
    const QString panel = DocumentSession::refusalNotice(DocumentSession::PageRefusal::Depth);
    ASSERT_EQ(panel, QStringLiteral("页面超过上限（嵌套过深），无法显示。"));
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.what);
        const QString past = dir + "/past-" + row.file;
        ASSERT_TRUE(t::writeFile(past, row.write(row.past)));
        const Outcome stopped = openAndDraw(past);
        if (stopped.opened) {
            EXPECT_EQ(stopped.page, DocumentSession::PageRefusal::Depth) << "the page shows the panel";
            EXPECT_FALSE(stopped.drawn);
        } else {
            EXPECT_EQ(stopped.refusal, refusedAtOpening);
        }
        const QString real = dir + "/real-" + row.file;
        ASSERT_TRUE(t::writeFile(real, row.write(kRealDepth)));
        const Outcome opened = openAndDraw(real);
        EXPECT_TRUE(opened.opened) << opened.refusal.toStdString();
        EXPECT_TRUE(opened.drawn);
        EXPECT_EQ(opened.page, DocumentSession::PageRefusal::None);
    }
    t::settleEngineQueue();
}

// The small files that took the reader down, at their own sizes: a
// calculator's blocks nested 4,000,000 deep is stopped; a stylesheet's
// function nested 3,000,000 deep, in a file and in a style element, is left
// out and its book opens.
TEST(NestingBounds, TheSmallFilesThatOverflowedTheStackAreStoppedOrLeftOut)
{
    const QString dir = t::freshFolder("nesting-files");
    const struct {
        const char *what;
        const char *file;
        QByteArray bytes;
        bool opens;
    } files[] = {
        {"stylesheet file", "sheet.epub",
         epub(xhtml("<link rel=\"stylesheet\" type=\"text/css\" href=\"s.css\"/>", "<p>x</p>"),
              {{"s.css", cssValue(3000000)}}),
         true},
        {"style element", "style.epub", epub(xhtml("<style>" + cssValue(3000000) + "</style>", "<p>x</p>")), true},
        {"calculator", "calculator.pdf", calculator(4000000), false},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.what);
        const QString path = dir + "/" + f.file;
        ASSERT_TRUE(t::writeFile(path, f.bytes));
        const Outcome o = openAndDraw(path);
        if (f.opens) {
            EXPECT_TRUE(o.opened && o.drawn) << o.refusal.toStdString();
        } else {
            EXPECT_TRUE(o.refusal == QStringLiteral("文档超过上限（嵌套过深），无法打开。") ||
                        o.page == DocumentSession::PageRefusal::Depth)
                << o.refusal.toStdString();
        }
    }
    // And the engine goes on with the next document.
    const QString next = dir + "/next.pdf";
    ASSERT_TRUE(t::writeFile(next, forms(kRealDepth)));
    const Outcome o = openAndDraw(next);
    EXPECT_TRUE(o.drawn);
    t::settleEngineQueue();
}

// A stylesheet past a bound is left out, as the engine leaves out one it
// cannot parse: the book opens, its pages draw, and the user is told once
// for each book, however often it is opened. Only what the engine nests
// counts: words no block follows, and at-rules, are no nesting. Selectors
// whose matching would take longer than anyone waits on one element (the
// engine tries every ancestor for every combinator, backtracking, and
// nothing stops it there) are left out before any element is matched.
TEST(NestingBounds, StylesheetsPastABoundAreLeftOutAndTheBookOpensTold)
{
    const QString dir = t::freshFolder("stylesheets-left-out");
    const QString nesting = QStringLiteral("中有样式表超过上限（嵌套过深），已略去，其余照常显示。");
    const QString cost = QStringLiteral("中有样式规则超过上限（匹配过繁），已略去，其余照常显示。");
    const QByteArray link = "<link rel=\"stylesheet\" type=\"text/css\" href=\"s.css\"/>";
    const struct {
        const char *what;
        const char *file;
        QByteArray bytes;
        QString told; // after the book's name; empty: nothing
    } rows[] = {
        {"a value's functions 1,001 deep, in the book's stylesheet", "file.epub",
         epub(xhtml(link, "<p>x</p>"), {{"s.css", cssValue(QN_CSS_MAX_NESTING + 1)}}), nesting},
        {"a value's functions 1,001 deep, in a style element", "element.epub",
         epub(xhtml("<style>" + cssValue(QN_CSS_MAX_NESTING + 1) + "</style>", "<p>x</p>")), nesting},
        {"a value's functions 1,001 deep, in a style attribute", "attribute.epub",
         epub(xhtml({}, "<p style=\"color:" + nested("f(", "1", ")", QN_CSS_MAX_NESTING + 1) + "\">x</p>")),
         nesting},
        {"a rule's selector of 1,001 compounds", "compounds.epub",
         epub(xhtml("<style>" + repeated("body ", QN_CSS_MAX_NESTING) + "p{color:red}</style>", "<p>x</p>")),
         nesting},
        {"a selector that backtracks over 60 nested elements", "backtracking.epub",
         epub(xhtml("<style>q " + repeated("div ", 30) + "p{color:red}</style>",
                    nested("<div>", "<p>x</p>", "</div>", 62))),
         cost},
        {"1,500 words that no block follows", "words.epub",
         epub(xhtml("<style>" + repeated("w ", 1500) + "</style>", "<p>x</p>")), {}},
        {"an at-rule's prelude of a million words", "at-rule.epub",
         epub(xhtml(link, "<p>x</p>"), {{"s.css", repeated("@x ", 1000000)}}), {}},
        {"selectors as deep as real books nest them", "real.epub",
         epub(xhtml("<style>div.body p, ul ul ul, div.section div.highlight pre span, table.docutils td p"
                    "{color:red}</style>",
                    nested("<div class=\"section body\">", "<ul><li><ul><li><ul><li><p>x</p></li></ul></li></ul></li></ul>",
                           "</div>", 20))),
         {}},
    };
    QStringList told;
    qn::setSaveFailureSink([&told](const QString &text) { told << text; });
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = dir + "/" + row.file;
        ASSERT_TRUE(t::writeFile(path, row.bytes));
        told.clear();
        for (int time = 0; time < 2; ++time) {
            // Before the bound the engine matched the backtracking selector
            // for minutes on one element, where nothing could stop it.
            bool done = false;
            std::shared_ptr<DocumentSession::Opening> opened;
            QObject taker;
            DocumentSession::openAsync(path, {}, &taker, [&](const std::shared_ptr<DocumentSession::Opening> &o) {
                opened = o;
                done = true;
            });
            if (!t::waitUntil([&] { return done; }, 180000)) {
                ADD_FAILURE() << "the opening did not end";
                break;
            }
            if (!opened || !opened->session) {
                ADD_FAILURE() << "refused: " << (opened ? opened->refusal.toStdString() : std::string());
                break;
            }
            bool drawn = false;
            opened->session->queue().sync([&] {
                drawn = !opened->session->page(0)->render(QSizeF(200, 200), QRectF(0, 0, 200, 200)).isNull();
            });
            EXPECT_TRUE(drawn);
        }
        // What the turn told is delivered before the opening's result.
        const QStringList expected =
            row.told.isEmpty() ? QStringList() : QStringList{QStringLiteral("“%1”").arg(row.file) + row.told};
        EXPECT_EQ(told, expected);
    }
    qn::setSaveFailureSink({});
    t::settleEngineQueue();
}
