// EPUBs are checked before the engine lays them out: markup past the book's
// size bound, or nested past the nesting bound, refuses the book, with the
// bound told; images are bounded by the memory that draws them; the
// interrupt stops the work; a book's stylesheets are bounded before the
// engine parses and matches them.
#include "TestEnv.h"
#include "qn_engine.h"
#include "support_engine.h"
#include "writer_archives.h"

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using qn::fx::ZipEntry;
using qn::test::OwnEngine;

const QByteArray kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>";
const QByteArray kTail = "</body></html>";

const QByteArray kContainer = "<?xml version=\"1.0\"?><container version=\"1.0\" "
                              "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                              "full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
                              "</container>";

// A package document: its manifest items and spine as given.
QByteArray package(const QByteArray &items, const QByteArray &spine, const QByteArray &spineAttributes = {})
{
    return "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>t</dc:title></metadata><manifest>" +
           items + "</manifest><spine" + spineAttributes + ">" + spine + "</spine></package>";
}

// An archive of the members after "mimetype", as a book file.
QString writeArchive(const std::vector<ZipEntry> &members)
{
    std::vector<ZipEntry> entries = {{"mimetype", "application/epub+zip", 0, false, {}}};
    entries.insert(entries.end(), members.begin(), members.end());
    const QString path = qn::test::freshFolder("epub") + "/book.epub";
    EXPECT_TRUE(qn::test::writeFile(path, qn::fx::zipArchive(entries)));
    return path;
}

// An EPUB whose spine lists its chapter "c.xhtml" and then the members
// named in alsoInSpine; other members are in the archive only.
QString writeEpub(const ZipEntry &chapter, const std::vector<ZipEntry> &more = {},
                  const std::vector<std::string> &alsoInSpine = {})
{
    QByteArray items = "<item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>";
    QByteArray spine = "<itemref idref=\"c\"/>";
    for (size_t i = 0; i < alsoInSpine.size(); ++i) {
        const QByteArray id = "s" + QByteArray::number(qulonglong(i));
        items += "<item id=\"" + id + "\" href=\"" + QByteArray::fromStdString(alsoInSpine[i]) +
                 "\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
    }
    std::vector<ZipEntry> entries = {{"META-INF/container.xml", kContainer, 0, true, {}},
                                     {"content.opf", package(items, spine), 0, true, {}}};
    ZipEntry c = chapter;
    c.name = "c.xhtml";
    entries.push_back(c);
    entries.insert(entries.end(), more.begin(), more.end());
    return writeArchive(entries);
}

ZipEntry chapterOf(const QByteArray &body)
{
    return {"c.xhtml", kHead + body + kTail, 0, true, {}};
}

using qn::fx::repeated;

struct Checked {
    bool ok = false;
    int refusal = QN_REFUSED_NONE;
    int64_t bound = 0;
    QString error;
};

// The check alone, as the opener runs it before the engine sees the file.
Checked check(OwnEngine &engine, const QString &path)
{
    Checked out;
    const QByteArray file = path.toUtf8();
    const qn::EngineResult r = engine.run([&](fz_context *c) {
        fz_stream *stm = qn_open_file_stream(c, file.constData());
        fz_try(c) qn_check_epub(c, stm);
        fz_always(c) fz_drop_stream(c, stm);
        fz_catch(c) fz_rethrow(c);
    });
    out.ok = r.ok;
    out.error = r.error;
    out.refusal = qn_engine_take_refusal(engine.ctx, &out.bound);
    return out;
}

} // namespace

TEST(EpubCheck, MarkupPastItsBoundsIsRefusedAndTheRestPasses)
{
    OwnEngine engine;
    const int depth = QN_EPUB_MAX_DEPTH;
    const int past = depth + depth / 10;
    // html and body are two levels already.
    const QByteArray atBound = repeated("<div>", depth - 2) + "x" + repeated("</div>", depth - 2);
    const QByteArray pastBound = repeated("<div>", depth - 1) + "x" + repeated("</div>", depth - 1);
    const uint64_t large = uint64_t(12) << 20;
    const struct {
        const char *name;
        ZipEntry chapter;
        int refusal;
    } cases[] = {
        {"a plain chapter", chapterOf("<p>text</p>"), QN_REFUSED_NONE},
        {"nested to the bound", chapterOf(atBound), QN_REFUSED_NONE},
        {"nested one past the bound", chapterOf(pastBound), QN_REFUSED_MARKUP_DEPTH},
        {"divs nested twice the bound", chapterOf(repeated("<div>", 2 * depth)), QN_REFUSED_MARKUP_DEPTH},
        {"upper-case tags nested past the bound", chapterOf(repeated("<DIV class='a'>", depth)),
         QN_REFUSED_MARKUP_DEPTH},
        // What HTML forgives does not count as nesting ("/>" closes an
        // element only inside SVG: in HTML a "<span/>" opens one).
        {"empty elements and self-closed ones",
         chapterOf(repeated("<br><img src=\"a.png\" alt='>'><svg><g/></svg><hr >", past)), QN_REFUSED_NONE},
        {"paragraphs and list items left open",
         chapterOf("<ul>" + repeated("<li><p>item", past) + "</ul><table>" + repeated("<tr><td>a<td><p>b", past) +
                   "</table>" + repeated("<p>text", past)),
         QN_REFUSED_NONE},
        {"blocks closed across paragraphs left open", chapterOf(repeated("<div><p>text</div>", past)),
         QN_REFUSED_NONE},
        {"tags inside comments, CDATA in SVG, scripts and styles",
         chapterOf("<!-- " + repeated("<div>", past) + " --><svg><![CDATA[" + repeated("<div>", past) +
                   "]]></svg><script>if (a <b) {" + repeated("<div>", past) + "}</script><style>" +
                   repeated("<div>", past) + "</style><p>after</p>"),
         QN_REFUSED_NONE},
        {"end tags closing what was left open",
         chapterOf(repeated("<div><span><b>", depth / 4) + repeated("</div>", depth / 4) +
                   repeated("<div><span><b>", depth / 4) + repeated("</div>", depth / 4)),
         QN_REFUSED_NONE},
        // No one chapter's size refuses it: what its layout costs for its
        // size differs more than twofold between real texts, and the
        // opening's memory bound meets the layout as it grows.
        {"a chapter of 12 MB", ZipEntry("c.xhtml", kHead, large, true, {}, "<p>x</p>"), QN_REFUSED_NONE},
        {"a chapter of 20 MB", ZipEntry("c.xhtml", kHead, uint64_t(20) << 20, true, {}, "<p>x</p>"),
         QN_REFUSED_NONE},
        {"an 80 MB chapter", ZipEntry("c.xhtml", kHead, uint64_t(80) << 20, true, {}, "<p>x</p>"),
         QN_REFUSED_BOOK_MARKUP},
        {"an 80 MB chapter whose directory claims 1 KB",
         ZipEntry("c.xhtml", kHead, uint64_t(80) << 20, true, 1024u, "<p>x</p>"), QN_REFUSED_BOOK_MARKUP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeEpub(c.chapter);
        const Checked r = check(engine, path);
        EXPECT_EQ(r.refusal, c.refusal) << r.error.toStdString();
        EXPECT_EQ(r.ok, c.refusal == QN_REFUSED_NONE) << r.error.toStdString();
        if (c.refusal == QN_REFUSED_MARKUP_DEPTH) {
            EXPECT_EQ(r.bound, QN_EPUB_MAX_DEPTH);
        }
        if (c.refusal == QN_REFUSED_BOOK_MARKUP) {
            EXPECT_EQ(r.bound, int64_t(QN_EPUB_BOOK_MARKUP_LIMIT));
        }
    }

    // Members that are not markup are not its business, however large.
    const QString withFont = writeEpub(chapterOf("<p>x</p>"),
                                       {{"font.ttf", QByteArray("\0\1\0\0", 4), large * 2, true, {}}});
    EXPECT_TRUE(check(engine, withFont).ok);
}

namespace {

// ASCII text as UTF-16 of either order, led by its byte-order mark unless
// it continues a member.
QByteArray utf16(const QByteArray &ascii, bool littleEndian, bool mark = true)
{
    QByteArray out;
    if (mark)
        out += littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const char c : ascii)
        out += littleEndian ? QByteArray(1, c) + QByteArray(1, '\0') : QByteArray(1, '\0') + QByteArray(1, c);
    return out;
}

struct CheckCase {
    const char *name;
    std::vector<ZipEntry> members; // the first is the chapter
    int refusal;
    std::vector<std::string> alsoInSpine = {};
};

void expectChecked(OwnEngine &engine, const CheckCase &c)
{
    SCOPED_TRACE(c.name);
    const QString path =
        writeEpub(c.members.front(), std::vector<ZipEntry>(c.members.begin() + 1, c.members.end()), c.alsoInSpine);
    const Checked r = check(engine, path);
    EXPECT_EQ(r.refusal, c.refusal) << r.error.toStdString();
    EXPECT_EQ(r.ok, c.refusal == QN_REFUSED_NONE) << r.error.toStdString();
}

} // namespace

// The engine reads a chapter as markup whatever its first bytes, and
// decodes UTF-16 after its byte-order mark; both its parsers stop at the
// first NUL.
TEST(EpubCheck, MarkupIsCheckedWhateverItsFirstBytesAndEncoding)
{
    OwnEngine engine;
    const QByteArray deep = kHead + repeated("<div>", 200000);
    const QByteArray plain = kHead + "<p>one page</p>" + kTail;
    const uint64_t big = uint64_t(80) << 20;
    const CheckCase cases[] = {
        {"deep markup led by one byte", {{"c.xhtml", "x" + deep, 0, true, {}}}, QN_REFUSED_MARKUP_DEPTH},
        {"deep markup led by an image's signature", {{"c.xhtml", "\x89PNG\r\n\x1a\n" + deep, 0, true, {}}},
         QN_REFUSED_MARKUP_DEPTH},
        {"deep markup in UTF-16LE", {{"c.xhtml", utf16(deep, true), 0, true, {}}}, QN_REFUSED_MARKUP_DEPTH},
        {"deep markup in UTF-16BE", {{"c.xhtml", utf16(deep, false), 0, true, {}}}, QN_REFUSED_MARKUP_DEPTH},
        {"deep markup in a member the spine lists",
         {{"c.xhtml", plain, 0, true, {}}, {"notes.txt", "x" + deep, 0, true, {}}}, QN_REFUSED_MARKUP_DEPTH,
         {"notes.txt"}},
        {"an 80 MB chapter led by one byte", {ZipEntry("c.xhtml", "x" + kHead, big, true, {}, "<p>x</p>")},
         QN_REFUSED_BOOK_MARKUP},
        {"an 80 MB chapter in UTF-16",
         {ZipEntry("c.xhtml", utf16(kHead, true), big, true, {}, utf16("<p>x</p>", true, false))},
         QN_REFUSED_BOOK_MARKUP},
        // 65 MB of UTF-16 is 32.5 MB once read as UTF-8: the larger counts.
        {"a chapter in UTF-16 past the book's bound in bytes",
         {ZipEntry("c.xhtml", utf16(kHead, true), QN_EPUB_BOOK_MARKUP_LIMIT + (uint64_t(1) << 20), true, {},
                   utf16("<p>x</p>", true, false))},
         QN_REFUSED_BOOK_MARKUP},
        {"a chapter in UTF-16 within the bounds", {{"c.xhtml", utf16(plain, true), 0, true, {}}}, QN_REFUSED_NONE},
        // Past a NUL no parser reads: what follows is never laid out.
        {"deep markup past a NUL", {{"c.xhtml", plain + QByteArray(1, '\0') + repeated("<div>", 200000), 0, true, {}}},
         QN_REFUSED_NONE},
        {"deep markup past a UTF-16 NUL",
         {{"c.xhtml", utf16(plain, true) + QByteArray(2, '\0') + utf16(repeated("<div>", 200000), true, false), 0,
           true, {}}},
         QN_REFUSED_NONE},
        {"80 MB past a NUL", {ZipEntry("c.xhtml", plain + QByteArray(1, '\0'), big, true, {}, "<p>x</p>")},
         QN_REFUSED_NONE},
    };
    for (const CheckCase &c : cases)
        expectChecked(engine, c);
}

// The engine parses markup as XML, and only if that fails as HTML: in XML
// every start tag nests until its end tag, whatever HTML would close.
TEST(EpubCheck, NestingIsCountedByTheRulesOfTheParserThatReadsIt)
{
    OwnEngine engine;
    const int depth = QN_EPUB_MAX_DEPTH;
    const auto nested = [](const QByteArray &open, const QByteArray &close, int n) {
        return repeated(open, n) + "x" + repeated(close, n);
    };
    const auto chapter = [](const QByteArray &body) { return std::vector<ZipEntry>{chapterOf(body)}; };
    const CheckCase cases[] = {
        // html and body are two levels already, and a self-closed element
        // one more while it lasts.
        {"XML paragraphs nested to the bound", chapter(nested("<p>", "</p>", depth - 2)), QN_REFUSED_NONE},
        {"XML paragraphs nested one past the bound", chapter(nested("<p>", "</p>", depth - 1)),
         QN_REFUSED_MARKUP_DEPTH},
        {"XML paragraphs nested twice the bound", chapter(nested("<p>", "</p>", 2 * depth)), QN_REFUSED_MARKUP_DEPTH},
        {"nested XML list items", chapter(nested("<li class='a'>", "</li >", 2 * depth)), QN_REFUSED_MARKUP_DEPTH},
        {"XML paragraphs left open to the end", {{"c.xhtml", kHead + repeated("<p>", 2 * depth), 0, true, {}}},
         QN_REFUSED_MARKUP_DEPTH},
        // The XML fails at "</body>": the engine reads it as HTML.
        {"paragraphs left open in what is not XML", chapter(repeated("<p>", 2 * depth)), QN_REFUSED_NONE},
        {"self-closed divs in what is not XML", chapter("<br>" + repeated("<div/>", 2 * depth)), QN_REFUSED_MARKUP_DEPTH},
        {"self-closed divs in XML", chapter(repeated("<div/>", 2 * depth)), QN_REFUSED_NONE},
        {"self-closed anchors in what is not XML", chapter("<br>" + repeated("<a id='n'/>text ", 3 * depth)),
         QN_REFUSED_NONE},
        {"self-closed elements inside SVG in what is not XML",
         chapter("<br><svg>" + repeated("<g/><path d='M0 0'/>", 3 * depth) + "</svg>"), QN_REFUSED_NONE},
        // The XML parser closes an element by its name past any prefix.
        {"prefixed end tags closing XML elements", chapter(repeated("<x:b>y</z:b>", 200000)), QN_REFUSED_NONE},
        // Each level within a chapter's bound in bytes at the depth bound.
        {"XML comments, CDATA, declarations and instructions holding tags",
         chapter("<!-- <div> --->" + repeated("<div><!--<p>--><![CDATA[<p>]]]><?pi <p>?><b a=1 c =\"<\"/>", depth) +
                 repeated("</div>", depth)),
         QN_REFUSED_MARKUP_DEPTH},
        {"the same within the bound",
         chapter("<!-- <div> --->" + repeated("<div><!--<p>--><![CDATA[<p>]]]><?pi <p>?><b a=1 c =\"<\"/>",
                                              depth - 3) +
                 repeated("</div>", depth - 3)),
         QN_REFUSED_NONE},
    };
    for (const CheckCase &c : cases)
        expectChecked(engine, c);
}

namespace {

// Plain HTML that is not XML (its "<meta>" is never closed): the engine
// reads it with its HTML parser.
const QByteArray kHtmlHead = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>T</title></head><body>";

ZipEntry htmlChapterOf(const QByteArray &body)
{
    return {"c.xhtml", kHtmlHead + body + "</body></html>", 0, true, {}};
}

} // namespace

// The HTML parser closes what its rules close (paragraphs, list items,
// headings and options by their siblings across inline elements, table
// parts by theirs), ignores what they ignore and never nests a void
// element: none of it counts as nesting. What it does nest is counted,
// however the markup tries to hide it.
TEST(EpubCheck, HtmlIsNestedAsTheHtmlParserNestsIt)
{
    OwnEngine engine;
    const int n = QN_EPUB_MAX_DEPTH + QN_EPUB_MAX_DEPTH / 10;
    const auto html = [](const QByteArray &body) { return std::vector<ZipEntry>{htmlChapterOf(body)}; };
    // Formatting elements no two alike, left open.
    const auto distinct = [](const char *tag, int count) {
        QByteArray out;
        for (int i = 0; i < count; ++i)
            out += QByteArray("<") + tag + " id=f" + QByteArray::number(i) + ">";
        return out;
    };
    const CheckCase cases[] = {
        {"paragraphs left open around inline elements", html(repeated("<p><span>text", n)), QN_REFUSED_NONE},
        {"list items left open around inline elements", html("<ul>" + repeated("<li><b>item", n)), QN_REFUSED_NONE},
        {"headings and paragraphs left open", html(repeated("<h2>T<p>x", n)), QN_REFUSED_NONE},
        {"definitions left open", html("<dl>" + repeated("<dt><i>term<dd><em>text", n)), QN_REFUSED_NONE},
        {"options left open", html("<select>" + repeated("<option>a<b>b", n)), QN_REFUSED_NONE},
        {"list items across a div", html("<ol>" + repeated("<li><div>a", n)), QN_REFUSED_NONE},
        {"void elements", html(repeated("<img src=a.png><br><input><hr><meta><wbr><span>a</span>", n)),
         QN_REFUSED_NONE},
        {"rows and cells left open", html("<table>" + repeated("<tr><td><span>a<td>b", n) + "</table>"),
         QN_REFUSED_NONE},
        {"table parts outside a table", html(repeated("<tr><td><tbody>", n)), QN_REFUSED_NONE},
        {"tags in script text", html("<script>" + repeated("if(a<b){}</scripts><div>", n) + "</script>"),
         QN_REFUSED_NONE},
        {"a link left open in a link", html(repeated("<a href='#x'>x", n)), QN_REFUSED_NONE},
        // What it nests.
        {"divs left open", html(repeated("<div><span>", n)), QN_REFUSED_MARKUP_DEPTH},
        {"end tags that stop at a block", html(repeated("<span><div></span>", n)), QN_REFUSED_MARKUP_DEPTH},
        {"tables in cells", html(repeated("<table><tr><td>", n / 3 + 1)), QN_REFUSED_MARKUP_DEPTH},
        {"formatting closed across blocks", html(repeated("<b><div></b>", n)), QN_REFUSED_MARKUP_DEPTH},
        // The parser opens again, in the next block, what a block's end
        // closed: half the bound in each of two blocks nests past it.
        {"formatting opened again in the next block",
         html("<div>" + distinct("b", n / 2) + "</div><div>" + distinct("i", n / 2) + "x"), QN_REFUSED_MARKUP_DEPTH},
        {"formatting ended by its end tags", html(repeated("<p><b class=a>x</b></p>", n)), QN_REFUSED_NONE},
        {"SVG groups", html("<svg>" + repeated("<g>", n)), QN_REFUSED_MARKUP_DEPTH},
        {"HTML in SVG in HTML", html(repeated("<svg><foreignObject><div>", n / 3 + 1)), QN_REFUSED_MARKUP_DEPTH},
        // The parser tells names it does not know from the names it
        // knows, not from each other.
        {"unknown elements closed by another unknown name", html(repeated("<x-a><x-b></x-c>", n)),
         QN_REFUSED_MARKUP_DEPTH},
        {"an unknown element closed with what it holds by another unknown name",
         html(repeated("<x-a><span></x-c>", n)), QN_REFUSED_NONE},
        // Markup that ends a comment, a tag or a bogus comment where an
        // HTML parser ends it.
        {"after an empty comment", html("<!-->" + repeated("<div>", n) + "-->"), QN_REFUSED_MARKUP_DEPTH},
        {"after a comment ended by --!>", html("<!-- a --!>" + repeated("<div>", n) + "-->"),
         QN_REFUSED_MARKUP_DEPTH},
        {"after a quote in an attribute's name", html("<div x\">" + repeated("<div>", n) + "\""),
         QN_REFUSED_MARKUP_DEPTH},
        {"after CDATA outside SVG", html("<![CDATA[>" + repeated("<div>", n) + "]]>"), QN_REFUSED_MARKUP_DEPTH},
        {"after a bogus end tag", html("</ '>" + repeated("<div>", n) + "'>"), QN_REFUSED_MARKUP_DEPTH},
    };
    for (const CheckCase &c : cases)
        expectChecked(engine, c);
}

// Each tag's walk over the open elements is paid for by what the check
// read: markup that makes every tag walk as far as it may (end tags nothing
// closes, formatting closed across a block far below, table parts over
// content pushed out of the table) costs the check a few steps a character,
// not steps as many as its nesting for every tag. What it judges stays.
TEST(EpubCheck, ItsWalksOverOpenElementsAreBoundedByWhatItReads)
{
    OwnEngine engine;
    const auto html = [](const QByteArray &body) { return htmlChapterOf(body); };
    struct WalkCase {
        const char *name;
        ZipEntry chapter;
        int refusal;
    };
    const int tags = 40000;
    const WalkCase cases[] = {
        {"end tags nothing closes, under spans", html(repeated("<span>", 1100) + repeated("</div>", tags)),
         QN_REFUSED_NONE},
        {"end tags nothing closes, inline ones", html(repeated("<span>", 1100) + repeated("</em>", tags)),
         QN_REFUSED_NONE},
        {"end tags nothing closes, in SVG", html("<svg>" + repeated("<g>", 1100) + repeated("</x>", tags)),
         QN_REFUSED_NONE},
        {"formatting closed across a block far below",
         html(repeated("<b><div>", tags / 4) + repeated("<span>", 1100) + repeated("</b>", tags)), QN_REFUSED_NONE},
        {"table parts over content pushed out of the table",
         html("<table>" + repeated("<span>", 1100) + repeated("<tr>", tags)), QN_REFUSED_NONE},
        {"the nesting bound, passed under end tags nothing closes",
         html(repeated("<div>", QN_EPUB_MAX_DEPTH + 1) + repeated("</p></section>", tags)), QN_REFUSED_MARKUP_DEPTH},
    };
    for (const WalkCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeEpub(c.chapter);
        const QByteArray file = path.toUtf8();
        qn_epub_check_cost cost{};
        engine.run([&](fz_context *ctx) {
            fz_stream *stm = qn_open_file_stream(ctx, file.constData());
            fz_try(ctx) qn_check_epub_costed(ctx, stm, &cost);
            fz_always(ctx) fz_drop_stream(ctx, stm);
            fz_catch(ctx) fz_rethrow(ctx);
        });
        EXPECT_EQ(qn_engine_take_refusal(engine.ctx, nullptr), c.refusal);
        if (c.refusal == QN_REFUSED_NONE)
            EXPECT_GT(cost.markup_bytes, uint64_t(c.chapter.head.size() - 1)) << "the chapter was read whole";
        // A walk as deep as the nesting for each tag would take some
        // forty million steps here.
        EXPECT_LE(cost.walk_steps, 4 * cost.markup_bytes);
    }
}

namespace {

// A book of the members, its container naming the package at opfPath.
QString writeBook(const QByteArray &opfPath, const QByteArray &opf, std::vector<ZipEntry> members,
                  const QByteArray &container = {})
{
    QByteArray named = kContainer;
    named.replace("content.opf", opfPath);
    members.insert(members.begin(), {{"META-INF/container.xml", container.isEmpty() ? named : container, 0, true, {}},
                                     {opfPath.toStdString(), opf, 0, true, {}}});
    return writeArchive(members);
}

QByteArray item(const QByteArray &id, const QByteArray &href, const QByteArray &more = {})
{
    return "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"application/xhtml+xml\"" + more + "/>";
}

QByteArray itemref(const QByteArray &id)
{
    return "<itemref idref=\"" + id + "\"/>";
}

QByteArray ncxOf(const QByteArray &points)
{
    return "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><navMap>" +
           points + "</navMap></ncx>";
}

QByteArray navPoint(const QByteArray &src)
{
    return "<navPoint id=\"n\"><navLabel><text>T</text></navLabel><content src=\"" + src + "\"/></navPoint>";
}

// The book's page count as the engine opens it, or -1 with the error;
// refusal, when given, receives the check's refusal.
int pagesOf(OwnEngine &engine, const QString &path, QString *error, int *refusal = nullptr)
{
    const QByteArray file = path.toUtf8();
    int pages = 0;
    const qn::EngineResult r = engine.run([&](fz_context *ctx) {
        fz_document *doc = qn_open_document(ctx, file.constData());
        fz_try(ctx) pages = fz_count_pages(ctx, doc);
        fz_always(ctx) fz_drop_document(ctx, doc);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    const int refused = qn_engine_take_refusal(engine.ctx, nullptr);
    if (refusal)
        *refusal = refused;
    *error = r.error;
    return r.ok ? pages : -1;
}

} // namespace

// The engine reads as markup what the container, the package and its
// spine name (and the spine's NCX, and pictures named ".svg"), found by
// names as it resolves them: that is judged, and nothing else.
TEST(EpubCheck, WhatTheEngineReadsAsMarkupIsJudgedAndNothingElse)
{
    OwnEngine engine;
    const int n = 2 * QN_EPUB_MAX_DEPTH;
    const QByteArray plain = kHead + "<p>one page</p>" + kTail;
    const QByteArray deep = kHead + repeated("<div>", n) + kTail;
    const QByteArray deepSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\">" + repeated("<g>", n) + "<rect/>" +
                               repeated("</g>", n) + "</svg>";
    const QByteArray chapterItem = item("c", "c.xhtml");
    const QByteArray spine = itemref("c");
    const QByteArray ncxItem = "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
    const ZipEntry chapter{"c.xhtml", plain, 0, true, {}};
    const struct {
        const char *name;
        QString path;
        int refusal;
    } cases[] = {
        {"deep markup in a script the spine does not list",
         writeBook("content.opf", package(chapterItem + "<item id=\"q\" href=\"quiz.js\" media-type=\"text/javascript\"/>", spine),
                   {chapter, {"quiz.js", deep, 0, true, {}}}),
         QN_REFUSED_NONE},
        {"deep markup in a script the spine lists",
         writeBook("content.opf", package(chapterItem + "<item id=\"q\" href=\"quiz.js\" media-type=\"text/javascript\"/>",
                                          spine + itemref("q")),
                   {chapter, {"quiz.js", deep, 0, true, {}}}),
         QN_REFUSED_MARKUP_DEPTH},
        {"a deep chapter linked only from the NCX",
         writeBook("content.opf", package(chapterItem + ncxItem + item("h", "hidden.xhtml"), spine, " toc=\"ncx\""),
                   {chapter, {"toc.ncx", ncxOf(navPoint("c.xhtml") + navPoint("hidden.xhtml")), 0, true, {}},
                    {"hidden.xhtml", deep, 0, true, {}}}),
         QN_REFUSED_NONE},
        {"a deep NCX", writeBook("content.opf", package(chapterItem + ncxItem, spine, " toc=\"ncx\""),
                                 {chapter, {"toc.ncx", ncxOf(repeated("<navPoint>", n) + repeated("</navPoint>", n)), 0,
                                            true, {}}}),
         QN_REFUSED_MARKUP_DEPTH},
        {"a deep navigation document the spine does not list",
         writeBook("content.opf", package(chapterItem + item("nav", "nav.xhtml", " properties=\"nav\""), spine),
                   {chapter, {"nav.xhtml", deep, 0, true, {}}}),
         QN_REFUSED_NONE},
        {"a deep navigation document the spine lists",
         writeBook("content.opf", package(chapterItem + item("nav", "nav.xhtml", " properties=\"nav\""),
                                          spine + itemref("nav")),
                   {chapter, {"nav.xhtml", deep, 0, true, {}}}),
         QN_REFUSED_MARKUP_DEPTH},
        {"a deep SVG picture", writeBook("content.opf", package(chapterItem, spine), {chapter, {"p.svg", deepSvg, 0, true, {}}}),
         QN_REFUSED_MARKUP_DEPTH},
        // A picture whose reference holds ".svg" ("p.svg/../p.png") is
        // drawn as SVG whatever its name: nesting where SVG fails refuses
        // any member.
        {"SVG nested past where SVG fails in a member of another name",
         writeBook("content.opf", package(chapterItem, spine),
                   {chapter, {"p.png", "<svg xmlns=\"http://www.w3.org/2000/svg\">" + repeated("<g>", 2 * n) + "<rect/>" +
                                          repeated("</g>", 2 * n) + "</svg>", 0, true, {}}}),
         QN_REFUSED_MARKUP_DEPTH},
        {"a deep SVG picture that is not XML",
         writeBook("content.opf", package(chapterItem, spine), {chapter, {"p.svg", "<svg>" + repeated("<g>", n) + "</svg>", 0, true, {}}}),
         QN_REFUSED_NONE},
        {"a chapter named with escapes, dots and other letter case",
         writeBook("OEBPS/content.opf", package(item("c", "./text/../Text/%43hapter.XHTML"), spine),
                   {{"OEBPS/Text/chapter.xhtml", deep, 0, true, {}}}),
         QN_REFUSED_MARKUP_DEPTH},
        {"a package in UTF-16", writeBook("content.opf", utf16(package(chapterItem, spine), true), {{"c.xhtml", deep, 0, true, {}}}),
         QN_REFUSED_MARKUP_DEPTH},
        {"a container in UTF-16",
         writeBook("content.opf", package(chapterItem, spine), {{"c.xhtml", deep, 0, true, {}}}, utf16(kContainer, false)),
         QN_REFUSED_MARKUP_DEPTH},
        {"a package named in other letter case",
         writeBook("Content.OPF", package(chapterItem, spine), {{"c.xhtml", deep, 0, true, {}}},
                   QByteArray(kContainer).replace("content.opf", "CONTENT.opf")),
         QN_REFUSED_MARKUP_DEPTH},
        {"two members of the package's name",
         writeBook("content.opf", package(item("p", "plain.xhtml"), itemref("p")),
                   {{"plain.xhtml", plain, 0, true, {}}, {"CONTENT.OPF", package(chapterItem, spine), 0, true, {}},
                    {"c.xhtml", deep, 0, true, {}}}),
         QN_REFUSED_MARKUP_DEPTH},
        {"two members of the chapter's name",
         writeBook("content.opf", package(chapterItem, spine), {chapter, {"C.xhtml", deep, 0, true, {}}}),
         QN_REFUSED_MARKUP_DEPTH},
        {"a large script",
         writeBook("content.opf", package(chapterItem, spine),
                   {chapter, ZipEntry("data.json", "[", uint64_t(20) << 20, true, {}, "{\"a\":[1,2,3,4]},")}),
         QN_REFUSED_NONE},
        {"a package past the book's bound",
         writeBook("content.opf", package(chapterItem, spine) + QByteArray(QN_EPUB_BOOK_MARKUP_LIMIT, ' '), {chapter}),
         QN_REFUSED_BOOK_MARKUP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Checked r = check(engine, c.path);
        EXPECT_EQ(r.refusal, c.refusal) << r.error.toStdString();
        EXPECT_EQ(r.ok, c.refusal == QN_REFUSED_NONE) << r.error.toStdString();
        // What the check lets through the engine opens, without laying
        // out what it did not judge.
        if (r.ok) {
            QString error;
            EXPECT_EQ(pagesOf(engine, c.path, &error), 1) << error.toStdString();
        }
    }
}

// Books as people make them, each within the bounds: the check lets them
// through and the engine opens them.
TEST(EpubCheck, RealBooksPassAndOpen)
{
    OwnEngine engine;
    const QByteArray quiz = repeated("function f(a){for(var i=0;i<a.length;i++){if(a[i]>0){}}}\n", 1100);
    const QByteArray scripted = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                                "<head><title>t</title><script src=\"quiz.js\"></script></head><body><p>Quiz</p>" + kTail;
    const QByteArray scriptItem = "<item id=\"q\" href=\"quiz.js\" media-type=\"application/javascript\"/>";
    const struct {
        const char *name;
        QString path;
        int pages; // at least
    } cases[] = {
        {"an EPUB 3 with a script of 1,100 lines",
         writeBook("content.opf", package(item("c", "c.xhtml") + scriptItem, itemref("c")),
                   {{"c.xhtml", scripted, 0, true, {}}, {"quiz.js", quiz, 0, true, {}}}),
         1},
        {"paragraphs around spans, as HTML", writeEpub(htmlChapterOf(repeated("<p><span>text", 600))), 10},
        {"list items around bold text, as HTML", writeEpub(htmlChapterOf("<ul>" + repeated("<li><b>item", 600))), 10},
        {"headings and paragraphs, as HTML", writeEpub(htmlChapterOf(repeated("<h2>T<p>x", 600))), 10},
        {"a script of more than 16 MB",
         writeBook("content.opf", package(item("c", "c.xhtml") + scriptItem, itemref("c")),
                   {{"c.xhtml", scripted, 0, true, {}},
                    ZipEntry("quiz.js", quiz, uint64_t(17) << 20, true, {},
                             "function f(a){for(var i=0;i<a.length;i++){if(a[i]>0){}}}       \n")}),
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Checked r = check(engine, c.path);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.refusal, QN_REFUSED_NONE);
        QString error;
        EXPECT_GE(pagesOf(engine, c.path, &error), c.pages) << error.toStdString();
    }

    const QStringList real = QDir("/usr/share/doc/ubuntu-packaging-guide-epub").entryList({"*.epub"}, QDir::Files);
    if (real.isEmpty())
        GTEST_SKIP() << "no EPUB from a Debian package: install ubuntu-packaging-guide-epub";
    for (const QString &name : real) {
        SCOPED_TRACE(name.toStdString());
        const QString path = "/usr/share/doc/ubuntu-packaging-guide-epub/" + name;
        const Checked r = check(engine, path);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        QString error;
        EXPECT_GT(pagesOf(engine, path, &error), 10) << error.toStdString();
    }
}

// A book is laid out chapter after chapter: its markup is bounded as a
// whole too, a chapter counted as often as the spine lists it; scripts,
// data, images and fonts are not markup however large.
TEST(EpubCheck, TheBooksMarkupIsBoundedAsAWhole)
{
    OwnEngine engine;
    const uint64_t justUnder = (uint64_t(12) << 20) - 4096;
    const auto chapters = [&](int n, uint64_t size, const char *stem) {
        std::vector<ZipEntry> out{chapterOf("<p>x</p>")};
        for (int i = 0; i < n; ++i)
            out.push_back(ZipEntry(std::string(stem) + std::to_string(i), kHead, size, true, {}, "<p>x</p>"));
        return out;
    };
    const auto names = [](int n, const char *stem) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i)
            out.push_back(std::string(stem) + std::to_string(i));
        return out;
    };
    std::vector<ZipEntry> binaries{chapterOf("<p>x</p>")};
    for (int i = 0; i < 8; ++i) {
        binaries.push_back({"font" + std::to_string(i) + ".ttf", QByteArray("\0\1\0\0", 4), justUnder, true, {}, "<p>x</p>"});
        binaries.push_back(
            {"image" + std::to_string(i) + ".png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), justUnder, true, {},
             "<p>x</p>"});
    }
    const CheckCase cases[] = {
        {"200 chapters of 12 MB", chapters(200, justUnder, "m"), QN_REFUSED_BOOK_MARKUP,
         names(200, "m")},
        {"chapters past the book's bound", chapters(6, justUnder, "c"), QN_REFUSED_BOOK_MARKUP, names(6, "c")},
        {"chapters within it", chapters(3, justUnder, "c"), QN_REFUSED_NONE, names(3, "c")},
        {"one chapter listed six times", chapters(1, justUnder, "c"), QN_REFUSED_BOOK_MARKUP,
         {"c0", "c0", "c0", "c0", "c0", "c0"}},
        {"scripts and data past the book's bound", chapters(6, justUnder, "script.js"), QN_REFUSED_NONE},
        {"large fonts and images", binaries, QN_REFUSED_NONE},
    };
    for (const CheckCase &c : cases)
        expectChecked(engine, c);
    Checked r = check(engine, writeEpub(chapterOf("<p>x</p>"), chapters(6, justUnder, "c"), names(6, "c")));
    EXPECT_EQ(r.bound, int64_t(QN_EPUB_BOOK_MARKUP_LIMIT));
}

// A member the check cannot read cannot be read by the engine either: it
// is the engine's to judge, and a book that never reads it opens.
TEST(EpubCheck, AMemberItCannotReadIsLeftToTheEngine)
{
    OwnEngine engine;
    ZipEntry unknown("extra.bin", kHead, uint64_t(24) << 20, false, {}, "<p>x</p>");
    unknown.method = 12;
    ZipEntry small("small.bin", "<div>", 0, false, {});
    small.method = 14;
    for (const ZipEntry &member : {unknown, small}) {
        SCOPED_TRACE(member.name);
        const QString path = writeEpub(chapterOf("<p>one page</p>"), {member});
        EXPECT_TRUE(check(engine, path).ok);
        QString error;
        EXPECT_EQ(pagesOf(engine, path, &error), 1) << error.toStdString();
    }
}

// Opening goes through the check: a refused book never reaches the
// engine's layout, and one within the bounds opens as before.
TEST(EpubCheck, OpeningRefusesBeforeLayout)
{
    OwnEngine engine;
    const struct {
        const char *name;
        QString path;
        int refusal;
    } cases[] = {
        {"deep", writeEpub(chapterOf(repeated("<div>", 2 * QN_EPUB_MAX_DEPTH))), QN_REFUSED_MARKUP_DEPTH},
        {"large", writeEpub(ZipEntry("c.xhtml", kHead, uint64_t(80) << 20, true, {}, "<p>x</p>")),
         QN_REFUSED_BOOK_MARKUP},
        {"plain", writeEpub(chapterOf("<p>one page</p>")), QN_REFUSED_NONE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        int refusal = QN_REFUSED_NONE;
        const int pages = pagesOf(engine, c.path, &error, &refusal);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(pages >= 0, c.refusal == QN_REFUSED_NONE) << error.toStdString();
        if (pages >= 0) {
            EXPECT_EQ(pages, 1);
        }
    }
}

// An image in a chapter is laid out at its size without decoding it, and
// drawn within the memory its page may hold: past it the page's drawing
// fails for memory, as a PDF's does, never holding more.
TEST(EpubCheck, ImagesAreBoundedByMemoryNotByPixels)
{
    OwnEngine engine;
    qn_engine_set_memory_limit(engine.ctx, size_t(384) << 20);
    const QString path = writeEpub(chapterOf("<p>before</p><img src=\"i.png\" alt=\"\"/><p>after</p>"),
                                   {{"i.png", qn::fx::zeroPng(30000, 30000), 0, true, {}}});
    const QByteArray file = path.toUtf8();
    qn_engine_reset_memory_peak(engine.ctx);
    const size_t before = qn_engine_memory_in_use(engine.ctx);
    int pixels = 0;
    bool laidOut = false;
    const qn::EngineResult r = engine.run([&](fz_context *ctx) {
        fz_document *doc = qn_open_document(ctx, file.constData());
        fz_pixmap *pix = nullptr;
        fz_var(pix);
        fz_try(ctx)
        {
            laidOut = fz_count_pages(ctx, doc) > 0;
            pix = fz_new_pixmap_from_page_number(ctx, doc, 0, fz_identity, fz_device_rgb(ctx), 0);
            pixels = fz_pixmap_width(ctx, pix) * fz_pixmap_height(ctx, pix);
        }
        fz_always(ctx)
        {
            fz_drop_pixmap(ctx, pix);
            fz_drop_document(ctx, doc);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    EXPECT_TRUE(laidOut);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, FZ_ERROR_MEMORY) << r.error.toStdString();
    EXPECT_EQ(pixels, 0);
    EXPECT_LE(qn_engine_memory_peak(engine.ctx) - before, size_t(384) << 20);
}

// Once the interrupt answers, the engine's allocations and tries fail and
// its work throws (out of memory or aborted, whichever it met first); cleared, the context works as before. (A comic book's measuring:
// the engine's own XHTML parser keeps memory when stopped mid-parse.)
TEST(EngineInterrupt, StopsTheWorkAndClears)
{
    OwnEngine engine;
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 400; ++i)
        entries.push_back({std::string("p").append(std::to_string(i)).append(".png"), qn::fx::zeroPng(3, 2), 0, true, {}});
    const QString path = qn::test::freshFolder("stop") + "/book.cbz";
    ASSERT_TRUE(qn::test::writeFile(path, qn::fx::zipArchive(entries)));
    const QByteArray file = path.toUtf8();
    const auto measure = [&](int *count) {
        return engine.run([&](fz_context *ctx) {
            fz_document *doc = qn_open_document(ctx, file.constData());
            fz_try(ctx)
            {
                *count = fz_count_pages(ctx, doc);
                for (int i = 0; i < *count; ++i)
                    fz_drop_page(ctx, fz_load_page(ctx, doc, i));
            }
            fz_always(ctx) fz_drop_document(ctx, doc);
            fz_catch(ctx) fz_rethrow(ctx);
        });
    };
    int asked = 0;
    const auto stopAtOnce = [](void *arg) -> int {
        ++*static_cast<int *>(arg);
        return 1;
    };
    qn_engine_set_interrupt(engine.ctx, stopAtOnce, &asked);
    int stopped = -1;
    const qn::EngineResult r = measure(&stopped);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.code == FZ_ERROR_MEMORY || r.code == FZ_ERROR_ABORT) << r.code << " " << r.error.toStdString();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(qn_engine_interrupted(engine.ctx));
    qn_engine_set_interrupt(engine.ctx, nullptr, nullptr);
    EXPECT_FALSE(qn_engine_interrupted(engine.ctx));
    int counted = 0;
    ASSERT_TRUE(measure(&counted).ok);
    EXPECT_EQ(counted, 400);
}

// The interrupt is asked soon after its time however rarely the work
// allocates: deep layout allocates seldom, and a stop heard only on some
// later allocation comes seconds late.
TEST(EngineInterrupt, IsHeardSoonAfterItsTimeHoweverRarelyTheWorkAllocates)
{
    OwnEngine engine;
    struct Watch {
        std::chrono::steady_clock::time_point deadline;
    } watch{std::chrono::steady_clock::now() + std::chrono::milliseconds(100)};
    const auto pastDeadline = [](void *arg) -> int {
        return std::chrono::steady_clock::now() > static_cast<Watch *>(arg)->deadline;
    };
    qn_engine_set_interrupt(engine.ctx, pastDeadline, &watch);
    int allocations = 0;
    int pastTheDeadline = 0;
    // One allocation every 10 ms or more, for at most 1,000 of them.
    const qn::EngineResult r = engine.run([&](fz_context *c) {
        for (; allocations < 1000; ++allocations) {
            pastTheDeadline += std::chrono::steady_clock::now() > watch.deadline ? 1 : 0;
            fz_free(c, fz_malloc(c, 64));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    qn_engine_set_interrupt(engine.ctx, nullptr, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, FZ_ERROR_MEMORY);
    // The allocations are further apart than the allocator's asking, so
    // the first one begun past the deadline is the one refused.
    EXPECT_EQ(pastTheDeadline, 1) << allocations << " allocations";
}

// How deep a stylesheet nests counts only what the engine parses by
// recursion: a declaration's functions inside each other, and the compounds
// of a selector a block follows. Words that no block follows, an at-rule's
// prelude and parentheses outside a block are skipped by the engine
// without recursion, however many.
TEST(StylesheetBounds, TheMeasureCountsOnlyWhatTheEngineNests)
{
    const struct {
        const char *what;
        QByteArray source;
        int declarations;
        int depth;
    } cases[] = {
        {"a value's functions", "p{color:f(g(1))}", 0, 2},
        {"a selector's compounds", "div.a > p + span em{x:y}", 0, 4},
        {"the deepest selector of a list", "a b, c d e{x:y} f{x:y}", 0, 3},
        {"a style attribute", "color:f(f(f(1)))", 1, 3},
        {"strings and comments", "p{content:\"((((\"}/* a b c d e */q{x:y}", 0, 1},
        {"functions 1,001 deep", "p{x:" + repeated("f(", 1001) + "1" + repeated(")", 1001) + "}", 0, 1001},
        {"1,500 words no block follows", repeated("w ", 1500), 0, 0},
        {"a million at-rules", repeated("@x ", 1000000), 0, 0},
        {"an at-rule's prelude, then a rule", "@media screen and (min-width: 1px) a b c;p q{x:y}", 0, 2},
        {"parentheses outside a block", repeated("(", 5000), 0, 0},
        {"words, then a rule", repeated("w ", 1500) + ";p{x:y}", 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qn_css_nesting(c.source.constData(), c.declarations), c.depth);
    }
}

// Selectors whose matching on one element would cost more than the bound
// are left out before the engine matches any element, costliest first, and
// the book is laid out without them; what real books use is kept.
namespace {

// A book of one chapter: the body under a style element of the css.
QString styledBook(const QByteArray &css, const QByteArray &body)
{
    QByteArray head = kHead;
    head.replace("</head>", "<style>" + css + "</style></head>");
    return writeEpub({"c.xhtml", head + body + kTail, 0, true, {}});
}

// What opening a book and counting its pages (every chapter laid out)
// left out, and what weighing its selectors took.
struct Weighed {
    qn::EngineResult result;
    int leftOut = 0;
    uint64_t costliest = 0, steps = 0;
};

Weighed openWeighed(OwnEngine &engine, const QString &path)
{
    const QByteArray file = path.toUtf8();
    Weighed w;
    qn_css_take_left_out();
    w.result = engine.run([&](fz_context *ctx) {
        fz_document *doc = qn_open_document(ctx, file.constData());
        fz_try(ctx) fz_count_pages(ctx, doc);
        fz_always(ctx) fz_drop_document(ctx, doc);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    w.steps = qn_css_weighing_steps();
    w.costliest = qn_css_costliest_match();
    w.leftOut = qn_css_take_left_out();
    return w;
}

} // namespace

TEST(StylesheetBounds, SelectorsCostlierThanTheBoundOnOneElementAreLeftOut)
{
    OwnEngine engine;
    const auto styled = styledBook;
    const QByteArray divs62 = repeated("<div>", 62) + "<p>x</p>" + repeated("</div>", 62);
    const struct {
        const char *what;
        QString path;
        bool leftOut;
    } cases[] = {
        {"a selector that backtracks over 60 nested elements",
         styled("q " + repeated("div ", 30) + "p{color:red}", divs62), true},
        {"the same in a child's place", styled("q " + repeated("div ", 30) + "> p{color:red}", divs62), true},
        {"many selectors, each within the bound, past it together",
         styled(repeated("q div div p{color:red}", 200), repeated("<div>", 300) + "<p>x</p>" + repeated("</div>", 300)),
         true},
        {"classes and child selectors as documentation uses them",
         styled("div.body p, div.sphinxsidebar ul ul, dl.field-list > dt, table.docutils td p, .highlight .k,"
                "div.body h1 a.headerlink, ul.simple > li > p{color:red}",
                repeated("<div class=\"body section\"><dl class=\"field-list\"><dt>x</dt><dd>", 10) + "<p>x</p>" +
                    repeated("</dd></dl></div>", 10)),
         false},
        {"the same selector over shallow nesting", styled("q " + repeated("div ", 30) + "p{color:red}", "<div><p>x</p></div>"),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int pages = 0;
        uint64_t costliest = 0;
        int leftOut = 0;
        const QByteArray file = c.path.toUtf8();
        qn_css_take_left_out();
        const qn::EngineResult r = engine.run([&](fz_context *ctx) {
            fz_document *doc = qn_open_document(ctx, file.constData());
            fz_try(ctx) pages = fz_count_pages(ctx, doc);
            fz_always(ctx) fz_drop_document(ctx, doc);
            fz_catch(ctx) fz_rethrow(ctx);
        });
        costliest = qn_css_costliest_match();
        leftOut = qn_css_take_left_out();
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_GE(pages, 1);
        EXPECT_EQ(leftOut, c.leftOut ? QN_CSS_LEFT_OUT_COST : 0);
        EXPECT_LE(costliest, QN_CSS_MATCH_COST_LIMIT);
        EXPECT_GT(costliest, 0u);
    }
}

// Weighing a sheet costs about what matching it once does: twice the
// selectors, most of them left out on one element, take about twice the
// steps (not four times, as weighing all again after each one left out
// did), in many rules or in one rule's list.
TEST(StylesheetBounds, WeighingGrowsWithTheSelectorsNotWithTheirSquare)
{
    OwnEngine engine;
    const QByteArray divs = repeated("<div>", 100) + "<b>x</b>" + repeated("</div>", 100);
    const struct {
        const char *what;
        QByteArray one, between;
    } cases[] = {
        {"rules of one selector each", "div div div b{color:red}", ""},
        {"one rule's list of selectors", "div div div b", ","},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t steps[2] = {};
        for (int twice = 0; twice < 2; ++twice) {
            const int n = 3000 << twice;
            QByteArray css = c.one;
            for (int i = 1; i < n; ++i)
                css += c.between + c.one;
            if (!c.between.isEmpty())
                css += "{color:red}";
            const Weighed w = openWeighed(engine, styledBook(css, divs));
            EXPECT_TRUE(w.result.ok) << w.result.error.toStdString();
            EXPECT_EQ(w.leftOut, QN_CSS_LEFT_OUT_COST);
            EXPECT_LE(w.costliest, QN_CSS_MATCH_COST_LIMIT);
            steps[twice] = w.steps;
        }
        EXPECT_GT(steps[0], 0u);
        EXPECT_LE(double(steps[1]), 2.5 * double(steps[0])) << steps[0] << " then " << steps[1];
    }
}

// The weighing asks the work's stop as it goes, inside one element's
// weighing too: a stop that answers once the weighing has begun ends it
// before the first element is weighed.
TEST(StylesheetBounds, TheWeighingStopsWithinOneElement)
{
    OwnEngine engine;
    constexpr int kSelectors = 20000; // two steps each
    const QString path =
        styledBook(repeated("div b{color:red}", kSelectors), repeated("<div>", 20) + "<b>x</b>" + repeated("</div>", 20));
    qn_engine_ask_every_time(engine.ctx, 1);
    qn_engine_set_interrupt(
        engine.ctx, [](void *) noexcept -> int { return qn_css_weighing_steps() > 0; }, nullptr);
    const Weighed w = openWeighed(engine, path);
    const int stopped = qn_engine_interrupted(engine.ctx);
    qn_engine_set_interrupt(engine.ctx, nullptr, nullptr);
    qn_engine_ask_every_time(engine.ctx, 0);
    EXPECT_FALSE(w.result.ok);
    EXPECT_EQ(stopped, QN_STOPPED_ASKED);
    EXPECT_GT(w.steps, 0u);
    EXPECT_LT(w.steps, uint64_t(2 * kSelectors));
}
