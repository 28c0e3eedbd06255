// Writes the seed corpus of the engine's fuzz targets: small valid inputs
// made by the test writers, one folder per target under the folder given.
// Usage: make_engine_seeds OUTDIR
#include "swf_kit.h"
#include "writer_archives.h"
#include "writer_swf.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace qn::fx;

namespace {

using Seeds = std::map<std::string, Bytes>;

// Copies a QByteArray byte for byte into the kit's Bytes type.
Bytes bytesOf(const QByteArray &b)
{
    return Bytes(b.begin(), b.end());
}

QByteArray toQByteArray(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

// Copies a string's characters into Bytes, as the index text seeds need.
Bytes bytesOf(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// A tagged record's body, without its header.
Bytes bodyOf(const Bytes &tagged)
{
    // Reads the little-endian 16-bit record header: a low six-bit length of 0x3F marks a long
    // record whose 32-bit length follows, so its body starts at 6 instead of 2. For example, bytes
    // 0x3F 0x05 give 0x053F, whose low bits are 0x3F, so the body starts at 6. The record must
    // hold at least the header it claims.
    const unsigned header = tagged[0] | (tagged[1] << 8);
    size_t at = 2;
    if ((header & 0x3F) == 0x3F)
        at = 6;
    return Bytes(tagged.begin() + long(at), tagged.end());
}

// Builds a closed outline: from (x0, y0) along to (x1, y0), a curve with its control 40 units
// right of x1 at the middle height down to (x1, y1), then back along the other two edges to the
// start; used for glyph shapes.
Bytes box(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int fill)
{
    ShapeRecords r(1, 1);
    r.change(std::make_pair(x0, y0), std::nullopt, fill, 1).lineTo(x1, y0).curveTo(x1 + 40, (y0 + y1) / 2, x1, y1);
    r.lineTo(x0, y1).lineTo(x0, y0);
    return r.finish();
}

// Fills w*h*n bytes with i*37 cut to a byte, so neighbouring bytes differ; for example bytes 0 to
// 3 are 0, 37, 74, 111, and byte 7 is 259 mod 256 = 3.
Bytes pixels(int w, int h, int n)
{
    Bytes p(size_t(w * h * n));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(i * 37);
    return p;
}

// kBlue has alpha 160, so fills and text using it are partly transparent.
const Rgba kRed{200, 30, 30, 255}, kBlue{20, 40, 220, 160};

// Records that touch every drawing road: shapes of each version and fill
// kind, a font with a text, bitmaps, a sprite, placement and removal.
Bytes richRecords()
{
    // A two-stop gradient, red at ratio 0 and blue at 255, shared by the linear and radial fills
    // below.
    std::vector<Gradient> g = {{0, kRed}, {255, kBlue}};
    ShapeRecords a = ShapeRecords(2, 1);
    a.change(std::make_pair(0, 0), std::nullopt, 1, 1).lineTo(400, 0).lineTo(400, 400).lineTo(0, 0);
    a.change(std::make_pair(40, 40), std::nullopt, 2).curveTo(200, 0, 300, 300).lineTo(40, 40);
    ShapeRecords b(1, 1);
    b.change(std::make_pair(10, 10), 1, std::nullopt, 1).lineTo(300, 10).lineTo(300, 300).lineTo(10, 10);
    ShapeRecords c = ShapeRecords(1, 0);
    c.change(std::make_pair(0, 0), std::nullopt, 1).lineTo(100, 0).lineTo(100, 100).lineTo(0, 0);
    std::vector<Glyph> glyphs = {{box(0, -800, 500, 0, 1), 600, 65}, {box(0, -600, 400, 0, 1), 500, 66}};
    TextRun run;
    // fontId 20 is the id passed to defineFont2 below, and the glyph indices 0 and 1 name its two
    // glyphs.
    run.fontId = 20;
    run.height = 240;
    run.color = kBlue;
    run.x = 100;
    run.y = 600;
    run.glyphs = {{0, 600}, {1, 500}};
    // Sprite 30 places character 1 and shows one frame; a placeObject2 below places the sprite
    // itself by its id 30.
    const Bytes sprite = defineSprite(30, 1, placeObject(1, 1, Matrix::translate(100, 100)) + showFrame());
    // Every shape, bitmap and font is written before a later record names its id: the bitmap fill
    // of shape 4 uses bitmap 3, the text uses font 20, and the placements name characters 1, 2, 4,
    // 21 and 30; removeObject2 and the final showFrame come last.
    return tag(SWF_SETBACKGROUNDCOLOR, {255, 255, 255}) +
           defineShape(1, 1, 0, 400, 0, 400, {FillStyle::solid(kRed), FillStyle::linear(Matrix{}, g)},
                       {{20, kBlue}}, a) +
           defineShape(3, 2, 0, 300, 0, 300, {FillStyle::radial(Matrix::scale(0x8000, 0x8000), g)}, {{40, kRed}}, b) +
           defineBitsLosslessArgb(2, 3, 4, 4, pixels(4, 4, 4)) +
           defineShape(4, 4, 0, 100, 0, 100, {FillStyle::bitmap(3, Matrix::scale(0x140000, 0x140000))}, {}, c) +
           defineFont2(3, 20, "Seed", glyphs, FontLayout{800, 200, 0}) +
           defineText(2, 21, 0, 2000, 0, 1000, Matrix{}, {run}) + sprite +
           placeObject(1, 1, Matrix::translate(20, 20)) +
           placeObject2(Place{2, uint16_t(2), Matrix::scale(0x18000, 0x18000, 100, 100), CXForm{}, {}, {}, {}, false}) +
           placeObject3(Place{3, uint16_t(4), Matrix::translate(300, 300), {}, {}, {}, uint16_t(5), false}) +
           placeObject2(Place{4, uint16_t(21), Matrix{}, {}, {}, {}, {}, false}) +
           placeObject2(Place{5, uint16_t(30), Matrix{}, {}, {}, std::string("s"), {}, false}) + removeObject2(2) +
           showFrame();
}

// Index seeds: one with two subdocuments holding three pages in all, and one with a single page,
// every field given as the string the index text holds.
Seeds ybsIndex()
{
    return {
        {"two_subdocs.ybs", bytesOf(docYbsText({{"1/h.ebt", "100", "2", {{"1", "595", "842", "1000", "1/1.ebt"},
                                                                      {"2", "595", "842", "1000", "1/2.ebt"}}},
                                                  {"2/h.ebt", "90", "1", {{"3", "842", "595", "900", "2/3.ebt"}}}}))},
        {"one_page.ybs", bytesOf(docYbsText({{"1/h.ebt", "40", "1", {{"1", "600", "800", "64", "1/1.ebt"}}}}))},
    };
}

Seeds ybsTags()
{
    // A header file whose SWF body holds a DEFINEFONT2 with id 20 and a DEFINEFONT with id 21.
    const Bytes header = ybsHeaderFile(
        swfFile(10, -200, 12000, 0, 16000, 0x1800, 1,
                defineFont2(2, 20, "Seed", {{box(0, -800, 500, 0, 1), 600, 65}}, FontLayout{800, 200, 0}) +
                    defineFont(21, {{box(0, -600, 400, 0, 1), 0, 0}})));
    const Bytes page = ybsPageFile(richRecords());
    // The header and page seeds drop the first 40 and 32 bytes of the built files so each seed
    // starts at the body; the leading byte 0, 1 or 2 then picks the matching mode, as data[0] % 3
    // does in the target.
    return {
        {"header", Bytes{0} + Bytes(header.begin() + 40, header.end())},
        {"page", Bytes{1} + Bytes(page.begin() + 32, page.end())},
        {"raw", Bytes{2} + richRecords()},
    };
}

Seeds ybsPage()
{
    // Page seeds are uncompressed tag streams, since the page target deflates its input itself.
    return {{"rich.swfrecords", richRecords()},
            {"sprite.swfrecords", defineSprite(1, 1, placeObject(1, 1, Matrix{}) + showFrame()) + showFrame()}};
}

// First byte: the record kind's index in the target's table.
Seeds ybsBitmapFont()
{
    // 8 by 6 pixels with three channels for colour JPEGs, and one channel for grey JPEGs and alpha
    // data.
    const Bytes rgb = pixels(8, 6, 3), grey = pixels(8, 6, 1);
    const std::vector<Rgba> palette = {kRed, kBlue, Rgba{0, 0, 0, 0}};
    // Palette indices cycle 0, 1, 2, so every entry, the fully transparent third included, is
    // used.
    Bytes indices(8 * 6);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = uint8_t(i % 3);
    // The second glyph has an empty shape, giving the font converter a glyph with no outline.
    std::vector<Glyph> glyphs = {{box(0, -800, 500, 0, 1), 600, 65}, {ShapeRecords(1, 0).finish(), 300, 32}};
    // Each leading byte indexes the target's kIds table, from 0 for DEFINEBITS to 7 for
    // DEFINEFONT3, and bodyOf strips the record header because the target supplies the id itself;
    // Bytes{1, 0} is the little-endian character id 1 that the other builders write on their own.
    return {
        {"definebits", Bytes{0} + bodyOf(tag(SWF_DEFINEBITS, Bytes{1, 0} + jpegEncode(8, 6, rgb)))},
        {"jpeg2", Bytes{1} + bodyOf(defineBitsJpeg2(1, jpegEncode(8, 6, rgb)))},
        {"jpeg2_grey", Bytes{1} + bodyOf(defineBitsJpeg2(1, jpegEncode(8, 6, grey, true)))},
        {"jpeg3", Bytes{2} + bodyOf(defineBitsJpeg3(1, jpegEncode(8, 6, rgb), grey))},
        {"lossless_palette", Bytes{3} + bodyOf(defineBitsLosslessPalette(1, 1, 8, 6, palette, indices))},
        {"lossless2_palette", Bytes{4} + bodyOf(defineBitsLosslessPalette(2, 1, 8, 6, palette, indices))},
        {"lossless2_argb", Bytes{4} + bodyOf(defineBitsLosslessArgb(2, 1, 8, 6, pixels(8, 6, 4)))},
        {"definefont", Bytes{5} + bodyOf(defineFont(1, glyphs))},
        {"definefont2", Bytes{6} + bodyOf(defineFont2(2, 1, "Seed", glyphs, FontLayout{800, 200, 0}))},
        {"definefont3", Bytes{7} + bodyOf(defineFont2(3, 1, "Seed", glyphs, FontLayout{800, 200, 0}, true))},
    };
}

Seeds cbz()
{
    const Bytes rgb = pixels(6, 4, 3);
    const QByteArray jpeg = toQByteArray(jpegEncode(6, 4, rgb)), turned = toQByteArray(jpegEncode(6, 4, rgb, false, 90, 6));
    const QByteArray png = zeroPng(5, 3);
    // Comic archives in zip and tar form: members with differing flags, a page numbered 10 beside
    // 1 and 2, a member that is not an image, and tar names longer than the 100-byte tar name
    // field, written once with GNU long names and once with pax headers.
    return {
        {"pages.cbz", bytesOf(zipArchive({{"p1.png", png, 0, true, {}},
                                           {"p2.jpg", jpeg, 0, false, {}},
                                           {"p10.jpeg", turned, 0, true, {}},
                                           {"notes.txt", "text", 0, false, {}}}))},
        {"one.cbz", bytesOf(zipArchive({{"a.png", png, 0, false, {}}}))},
        {"gnu-long-names.cbz", bytesOf(tarArchive({{std::string(120, 'd') + "/p1.png", png},
                                                   {"notes.txt", "text"}}, TarNames::Gnu))},
        {"pax-names.cbz", bytesOf(tarArchive({{std::string(120, 'd') + "/p1.png", png},
                                              {std::string(200, 'e') + ".jpg", jpeg}}, TarNames::Pax))},
    };
}

Seeds epubCheck()
{
    // A book the check follows from its container to every kind of member
    // it judges: an XHTML chapter, an HTML one, the NCX and a picture.
    const QByteArray head = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                            "<title>t</title><style>p{}</style></head><body>";
    // An unclosed p, an img pointing at i.svg, a comment and a CDATA section that contain tag
    // text, and a script with a bare < inside.
    const QByteArray body = "<div><p>one<p>two<br><img src=\"i.svg\"/><!-- <div> --><![CDATA[<b>]]>"
                            "<script>a<b</script></div>";
    // Malformed HTML for the lenient side: implied end tags in lists, tables and definition lists,
    // a select, SVG with foreignObject, misnested b and div, the short comment <!-->, and custom
    // elements closed by a name never opened.
    const QByteArray html = "<!DOCTYPE html><html><head><meta charset=utf-8></head><body><ul><li><b>a<li>b</ul>"
                            "<table><tr><td>c<td>d</table><dl><dt>e<dd>f</dl><h2>g<p>h<select><option>i</select>"
                            "<svg><g><foreignObject><div>j</div></foreignObject></g></svg><b><div>k</b></div><!-->"
                            "<x-a><x-b></x-c></body></html>";
    // The second item's href carries a percent escape, which must be decoded to reach the member
    // Text/h.html.
    const QByteArray opf =
        "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\"><manifest>"
        "<item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"h\" href=\"Text/%68.html\" media-type=\"text/html\"/>"
        "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/></manifest>"
        "<spine toc=\"ncx\"><itemref idref=\"c\"/><itemref idref=\"h\"/></spine></package>";
    const QByteArray ncx = "<?xml version=\"1.0\"?><ncx><navMap><navPoint><navLabel><text>t</text></navLabel>"
                           "<content src=\"c.xhtml\"/></navPoint></navMap></ncx>";
    const QByteArray container =
        "<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"content.opf\"/></rootfiles></container>";
    // mimetype is the first member, and i.png is in no manifest, so the check also meets a member
    // nothing refers to.
    return {
        {"book.epub", bytesOf(zipArchive({{"mimetype", "application/epub+zip", 0, false, {}},
                                          {"META-INF/container.xml", container, 0, true, {}},
                                          {"content.opf", opf, 0, true, {}},
                                          {"c.xhtml", head + body + "</body></html>", 0, true, {}},
                                          {"Text/h.html", html, 0, true, {}},
                                          {"toc.ncx", ncx, 0, true, {}},
                                          {"i.svg", "<svg><g><rect/></g></svg>", 0, true, {}},
                                          {"i.png", zeroPng(5, 3), 0, false, {}}}))},
    };
}

// Creates the folder, then writes each seed, truncating any older file; it returns false at the
// first seed whose stream has failed after the write.
bool writeSeeds(const std::filesystem::path &dir, const Seeds &seeds)
{
    std::filesystem::create_directories(dir);
    for (const auto &[name, bytes] : seeds) {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        if (!out)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        // A wrong argument count exits with 2, kept apart from the 1 of a failed write.
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    // Each key is a fuzz target's name and becomes a sub-folder of OUTDIR.
    const std::map<std::string, Seeds> all = {
        {"fuzz_ybs_index", ybsIndex()},     {"fuzz_ybs_tags", ybsTags()}, {"fuzz_ybs_page", ybsPage()},
        {"fuzz_ybs_bitmap_font", ybsBitmapFont()}, {"fuzz_cbz", cbz()},
        {"fuzz_epub_check", epubCheck()},
    };
    // Stops at the first target whose seeds cannot all be written and exits with 1.
    for (const auto &[target, seeds] : all)
        if (!writeSeeds(out / target, seeds)) {
            std::fprintf(stderr, "cannot write seeds for %s\n", target.c_str());
            return 1;
        }
    return 0;
}
