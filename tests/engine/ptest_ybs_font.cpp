// SWF fonts of a header: conversion to TrueType, the file FreeType reads
// back, the header's font dictionary, and page text through the engine.

#include "support_draw.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H

#include <QByteArray>

#include <cstring>
#include <string>
#include <vector>

using namespace qn::fx;
using namespace qn::test;

namespace {

// Returns "(ok)" on success so an assertion message always has text; otherwise it returns the
// engine's error message.
std::string err(const qn::EngineResult &r)
{
    return r.ok ? std::string("(ok)") : r.error.toStdString();
}

// A closed rectangle outline in twips (SWF's y grows downwards).
Bytes boxGlyph(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    // Moves to the first corner with fill style 1, then draws four edges around the box and back
    // to the start, so the contour closes on itself.
    ShapeRecords r(1, 0);
    r.change(std::make_pair(x0, y0), std::nullopt, 1).lineTo(x1, y0).lineTo(x1, y1).lineTo(x0, y1).lineTo(x0, y0);
    return r.finish();
}

Bytes emptyGlyph()
{
    // A shape with no edge records, which the cases use as a glyph with no outline at all.
    return ShapeRecords(1, 0).finish();
}

// One converted outline point. Equality compares the flag byte too, so a wrong contour-start or
// contour-end bit fails a test just as a wrong coordinate does.
struct Point {
    int x, y, flags;
    bool operator==(const Point &o) const { return x == o.x && y == o.y && flags == o.flags; }
};

std::ostream &operator<<(std::ostream &os, const Point &p)
{
    // Prints the flags in hex and switches the stream back to decimal, so numbers printed after it
    // are not affected.
    return os << "(" << p.x << "," << p.y << " f" << std::hex << p.flags << std::dec << ")";
}

// A converted glyph in font units: the advance, the left bearing, the bounds and the points in the
// order the converter stores them.
struct OutGlyph {
    int advance = 0, bearing = 0, xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    std::vector<Point> points;
};

// Everything the assertions need, copied out of the engine structures before they are freed. When
// the conversion throws, only result is set and the other fields keep their defaults.
struct Converted {
    qn::EngineResult result;
    std::vector<OutGlyph> glyphs;
    int ascent = 0, descent = 0, lineGap = 0, unitsPerEm = 0;
    std::vector<std::string> names; // family, subfamily, unique, full, PostScript, version
    Bytes file;
};

// A missing name becomes "(none)", so it shows up as a visible value in the names vector and the
// string is never built from null.
std::string str(const char *s)
{
    return s ? std::string(s) : std::string("(none)");
}

// Extracts the font record with the kit, converts it and writes the file.
Converted convert(const Bytes &fontRecord, int shift = 1)
{
    // Picks the DefineFont extractor by the record's id and sends every other record through the
    // DefineFont2 extractor. It passes shift to swffont_to_ttf and serialises the result. fz_var
    // keeps sf, ttf and data valid across the engine's longjmp, so the catch block can free
    // whatever was built before the throw.
    Converted out;
    Record rec(fontRecord);
    out.result = onEngine([&](fz_context *ctx) {
        swf_font *sf = nullptr;
        swf_ttf *ttf = nullptr;
        unsigned char *data = nullptr;
        size_t len = 0;
        fz_var(sf);
        fz_var(ttf);
        fz_var(data);
        fz_try(ctx)
        {
            sf = rec.id == SWF_DEFINEFONT ? swf_font_extract_definefont(ctx, rec.get())
                                          : swf_font_extract_definefont2(ctx, rec.get());
            ttf = swffont_to_ttf(ctx, sf, shift);
            swf_ttf_write_to_memory(ctx, ttf, &data, &len);
        }
        fz_catch(ctx)
        {
            swf_ttf_free(ctx, ttf);
            swf_font_free(ctx, sf);
            fz_rethrow(ctx);
        }
        // Copied out with no engine call that may throw in between.
        for (int i = 0; i < ttf->num_glyphs; ++i) {
            const swf_ttf_glyph &g = ttf->glyphs[i];
            OutGlyph o;
            o.advance = g.advance;
            o.bearing = g.bearing;
            o.xmin = g.xmin;
            o.ymin = g.ymin;
            o.xmax = g.xmax;
            o.ymax = g.ymax;
            for (int k = 0; k < g.num_points; ++k)
                o.points.push_back({g.points[k].x, g.points[k].y, g.points[k].flags});
            out.glyphs.push_back(o);
        }
        out.ascent = ttf->ascent;
        out.descent = ttf->descent;
        out.lineGap = ttf->line_gap;
        out.unitsPerEm = ttf->units_per_em;
        out.names = {str(ttf->family_name), str(ttf->subfamily_name), str(ttf->unique_id),
                     str(ttf->full_name),   str(ttf->postscript_name), str(ttf->version_string)};
        // The file bytes are copied before data is freed with fz_free, because the converter
        // allocated the buffer in this context.
        out.file.assign(data, data + len);
        fz_free(ctx, data);
        swf_ttf_free(ctx, ttf);
        swf_font_free(ctx, sf);
    });
    return out;
}

// Reads a big-endian 32-bit value, the byte order TrueType files use.
uint32_t be32(const Bytes &b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Adds big-endian 32-bit words modulo 2^32 and pads a final partial word with zero bytes. For
// example, the bytes 01 02 03 04 05 give 0x01020304 + 0x05000000 = 0x06020304.
uint32_t sum32(const Bytes &b, size_t at, size_t len)
{
    uint32_t s = 0;
    for (size_t i = 0; i < len; i += 4)
        for (size_t k = 0; k < 4; ++k)
            s += (i + k < len ? uint32_t(b[at + i + k]) : 0u) << (24 - 8 * k);
    return s;
}

// What FreeType reads back from a font file.
struct FtFont {
    FT_Error openError = 0;
    long numGlyphs = 0;
    int unitsPerEm = 0;
    std::string family, postscript;
    int hheaAscender = 0, hheaDescender = 0;
    struct G {
        FT_Error error = 0;
        int contours = 0;
        std::vector<Point> points; // FreeType's tags: bit 0 on the curve
        long advance = 0;          // font units
    };
    std::vector<G> glyphs;
    std::vector<std::string> nameRecords;
};

// Opens the bytes as a memory face. The face is done before the function returns, so file outlives
// every FreeType use of its buffer. Glyphs are loaded unscaled and unhinted, so their coordinates
// and advances are raw font units that can be compared directly with the converter's.
FtFont readWithFreeType(const Bytes &file)
{
    FtFont out;
    FT_Library lib = nullptr;
    // Returns early with -1, so callers can tell a library failure apart from a face error.
    if (FT_Init_FreeType(&lib) != 0) {
        out.openError = -1;
        return out;
    }
    FT_Face face = nullptr;
    out.openError = FT_New_Memory_Face(lib, file.data(), static_cast<FT_Long>(file.size()), 0, &face);
    if (out.openError == 0) {
        out.numGlyphs = face->num_glyphs;
        out.unitsPerEm = face->units_per_EM;
        out.family = face->family_name ? face->family_name : "";
        const char *ps = FT_Get_Postscript_Name(face);
        out.postscript = ps ? ps : "";
        // When the face has no hhea table, the ascender and descender stay 0.
        auto *hhea = static_cast<TT_HoriHeader *>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
        if (hhea) {
            out.hheaAscender = hhea->Ascender;
            out.hheaDescender = hhea->Descender;
        }
        for (FT_UInt i = 0; i < FT_Get_Sfnt_Name_Count(face); ++i) {
            FT_SfntName n;
            // Only platform 1 (Macintosh) name records are kept, stored as "id=text". The test
            // later looks for name id 5, the version string.
            if (FT_Get_Sfnt_Name(face, i, &n) == 0 && n.platform_id == 1)
                out.nameRecords.push_back(std::to_string(n.name_id) + "=" +
                                          std::string(reinterpret_cast<const char *>(n.string), n.string_len));
        }
        for (long g = 0; g < face->num_glyphs; ++g) {
            FtFont::G fg;
            // A glyph is recorded even when it fails to load, so glyphs stays indexed by glyph id
            // and its error can be asserted.
            fg.error = FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
            if (fg.error == 0) {
                const FT_Outline &o = face->glyph->outline;
                fg.contours = o.n_contours;
                for (int k = 0; k < o.n_points; ++k)
                    fg.points.push_back({static_cast<int>(o.points[k].x), static_cast<int>(o.points[k].y),
                                         o.tags[k] & 1});
                fg.advance = face->glyph->metrics.horiAdvance;
            }
            out.glyphs.push_back(fg);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return out;
}

} // namespace

// SWF twips divide by 20 into font units. In the expected points, bit 0 marks a point on the
// curve, 0x80 marks a contour's last point, and in these cases 0x40 sits on each contour's first
// point.
TEST(SwfFontToTtf, GlyphPointsBoundsAndBearings)
{
    ShapeRecords curve(1, 0);
    curve.change(std::make_pair(0, 0), std::nullopt, 1).curveTo(200, -400, 400, 0).lineTo(0, 0);
    ShapeRecords twoContours(1, 0);
    twoContours.change(std::make_pair(0, 0), std::nullopt, 1).lineTo(100, 0).lineTo(0, -100);
    // moveTo starts a second contour, which is why the expected points show two start and end
    // pairs.
    twoContours.moveTo(200, 0).lineTo(300, 0);
    struct Case {
        const char *name;
        Bytes shape;
        int16_t advance;
        int shift;
        OutGlyph want;
    };
    ShapeRecords far(1, 0);
    // A single-point contour at x = -700000 (-35000 units), then a second contour at x = 700000
    // (35000 units). Both lie outside the 16-bit range, which is what the "far outside 16 bits"
    // case checks.
    far.change(std::make_pair(-700000, 0), std::nullopt, 1).moveTo(700000, 0).lineTo(700000, 20);
    const Case cases[] = {
        // Reaches 10 units left of the origin: moved right by 10, the
        // bearing keeps -10.
        {"negative xmin, shifted", boxGlyph(-200, -1000, 18000, 0), 18400, 1,
         {920, -10, 0, -50, 910, 0,
          {{0, -50, 0x41}, {910, -50, 0x01}, {910, 0, 0x01}, {0, 0, 0x01}, {0, -50, 0x81}}}},
        {"negative xmin, no shift", boxGlyph(-200, -1000, 18000, 0), 18400, 0,
         {920, 0, -10, -50, 900, 0,
          {{-10, -50, 0x41}, {900, -50, 0x01}, {900, 0, 0x01}, {-10, 0, 0x01}, {-10, -50, 0x81}}}},
        {"positive xmin keeps its points", boxGlyph(100, -300, 500, 40), 600, 1,
         {30, 5, 5, -15, 25, 2, {{5, -15, 0x41}, {25, -15, 0x01}, {25, 2, 0x01}, {5, 2, 0x01}, {5, -15, 0x81}}}},
        // Division by 20 truncates toward zero: -39 -> -1, 39 -> 1.
        {"truncation toward zero", boxGlyph(-39, -39, 39, 39), -39, 0,
         {-1, 0, -1, -1, 1, 1, {{-1, -1, 0x41}, {1, -1, 0x01}, {1, 1, 0x01}, {-1, 1, 0x01}, {-1, -1, 0x81}}}},
        {"empty outline", emptyGlyph(), 500, 1, {25, 0, 0, 0, 0, 0, {}}},
        // The control point comes first, off the curve.
        {"curve", curve.finish(), 0, 1, {0, 0, 0, -20, 20, 0, {{0, 0, 0x41}, {10, -20, 0x00}, {20, 0, 0x01}, {0, 0, 0x81}}}},
        // 16-bit coordinates saturate; the shift then stops at the top.
        {"far outside 16 bits", far.finish(), 0, 1,
         {0, -32768, 0, 0, 32767, 1, {{0, 0, 0xC1}, {32767, 0, 0x41}, {32767, 1, 0x81}}}},
        {"two contours", twoContours.finish(), 0, 1,
         {0, 0, 0, -5, 15, 0, {{0, 0, 0x41}, {5, 0, 0x01}, {0, -5, 0x81}, {10, 0, 0x41}, {15, 0, 0x81}}}},
    };
    for (const Case &c : cases) {
        // Each case becomes a one-glyph font with character code 65, so exactly one converted
        // glyph is expected.
        const Converted out = convert(defineFont2(3, 1, "f", {{c.shape, c.advance, 65}}, FontLayout{}), c.shift);
        ASSERT_TRUE(out.result.ok) << c.name << ": " << err(out.result);
        ASSERT_EQ(out.glyphs.size(), 1u) << c.name;
        const OutGlyph &g = out.glyphs[0];
        EXPECT_EQ(g.advance, c.want.advance) << c.name;
        EXPECT_EQ(g.bearing, c.want.bearing) << c.name;
        EXPECT_EQ(g.xmin, c.want.xmin) << c.name;
        EXPECT_EQ(g.ymin, c.want.ymin) << c.name;
        EXPECT_EQ(g.xmax, c.want.xmax) << c.name;
        EXPECT_EQ(g.ymax, c.want.ymax) << c.name;
        EXPECT_EQ(g.points, c.want.points) << c.name;
    }
}

// Only the layout changes between cases. Line gap, units per em and names stay the same each time.
TEST(SwfFontToTtf, AscentDescentAndNames)
{
    struct Case {
        const char *name;
        std::optional<FontLayout> layout;
        int ascent, descent;
    };
    const Case cases[] = {
        {"20000 / 4000", FontLayout{20000, 4000, 0}, 1600, 400},
        // 5 + 10 = 15 and 5 - 10 = -5: truncated toward zero both ways.
        {"descent larger than ascent", FontLayout{100, 300, 0}, 15, -5},
        {"fractions truncated", FontLayout{30, 9, 0}, 2, 0},
        {"no layout", std::nullopt, 0, 0},
    };
    for (const Case &c : cases) {
        // The record's name is "Any", yet every expected name is built from the font id 7, so the
        // name string in the record does not reach the output names.
        const Converted out = convert(defineFont2(2, 7, "Any", {{boxGlyph(0, -100, 100, 0), 120, 65}}, c.layout));
        ASSERT_TRUE(out.result.ok) << c.name << ": " << err(out.result);
        EXPECT_EQ(out.ascent, c.ascent) << c.name;
        EXPECT_EQ(out.descent, c.descent) << c.name;
        EXPECT_EQ(out.lineGap, 0) << c.name;
        EXPECT_EQ(out.unitsPerEm, 1024) << c.name;
        const std::vector<std::string> names{"swffont7", "swffont7", "swffont7", "swffont7", "swffont7", "Version 1.0"};
        EXPECT_EQ(out.names, names) << c.name;
    }
}

// Writes each font to a file, checks the sfnt structure byte by byte, then reopens the file with
// FreeType and compares what it reads against the converter's own glyph data.
TEST(SwfFontToTtf, FreeTypeReadsEveryFontBack)
{
    ShapeRecords curve(1, 0);
    curve.change(std::make_pair(0, 0), std::nullopt, 1).curveTo(200, -400, 400, 0).lineTo(0, 0);
    const Bytes curveShape = curve.finish();
    // Coordinates far past 16 bits saturate, not wrap.
    ShapeRecords far(1, 0);
    far.change(std::make_pair(700000, -700000), std::nullopt, 1)
        .lineTo(760000, -700000)
        .lineTo(760000, -640000)
        .lineTo(700000, -700000);
    const Bytes huge = far.finish();
    struct Case {
        const char *name;
        Bytes record;
    };
    const Case cases[] = {
        {"DefineFont", defineFont(3, {{boxGlyph(0, -14000, 10000, 0)}, {curveShape}})},
        {"DefineFont2 with layout", defineFont2(2, 4, "Two", {{boxGlyph(0, -14000, 10000, 0), 11000, 65},
                                                               {emptyGlyph(), 5000, 32},
                                                               {curveShape, 400, 66}},
                                                 FontLayout{18000, 4000, 0})},
        {"DefineFont2 without layout, narrow offsets and codes",
         defineFont2(2, 5, "", {{boxGlyph(-400, -200, 400, 0), 0, 65}}, std::nullopt, false, false)},
        {"DefineFont3", defineFont2(3, 6, "Three", {{boxGlyph(-200, -1000, 18000, 0), 18400, 72}},
                                    FontLayout{20000, 4000, 0}, true)},
        {"no glyphs at all", defineFont2(3, 8, "None", {}, FontLayout{100, 100, 0})},
        {"only empty glyphs", defineFont2(3, 9, "Blank", {{emptyGlyph(), 100, 32}, {emptyGlyph(), 100, 32}},
                                          std::nullopt)},
        {"huge coordinates", defineFont2(3, 10, "Huge", {{huge, 0, 65}}, std::nullopt)},
    };
    for (const Case &c : cases) {
        const Converted out = convert(c.record);
        ASSERT_TRUE(out.result.ok) << c.name << ": " << err(out.result);
        const Bytes &f = out.file;
        // At least the 12-byte offset table must be present; its bytes 4 and 5 hold the big-endian
        // table count.
        ASSERT_GE(f.size(), 12u) << c.name;

        // Table checksums and the file's checksum adjustment.
        const unsigned numTables = (f[4] << 8) | f[5];
        // Each table record is 16 bytes: tag, checksum, offset and length.
        ASSERT_GE(f.size(), 12u + numTables * 16) << c.name;
        bool sawHead = false;
        std::string prevTag;
        for (unsigned t = 0; t < numTables; ++t) {
            const size_t rec = 12 + t * 16;
            const std::string tagName(reinterpret_cast<const char *>(&f[rec]), 4);
            // prevTag starts empty, so the first tag always passes. The strict comparison also
            // rejects a duplicate tag.
            EXPECT_LT(prevTag, tagName) << c.name << ": directory sorted";
            prevTag = tagName;
            const uint32_t offset = be32(f, rec + 8), length = be32(f, rec + 12);
            ASSERT_LE(size_t(offset) + length, f.size()) << c.name << " " << tagName;
            EXPECT_EQ(offset % 4, 0u) << c.name << " " << tagName;
            Bytes table(f.begin() + offset, f.begin() + offset + length);
            if (tagName == "head") {
                sawHead = true;
                // The head checksum is computed with checkSumAdjustment (head bytes 8 to 11) taken
                // as zero.
                std::memset(&table[8], 0, 4);
            }
            EXPECT_EQ(be32(f, rec + 4), sum32(table, 0, table.size())) << c.name << " " << tagName;
        }
        EXPECT_TRUE(sawHead) << c.name;
        // With checkSumAdjustment set correctly, the whole file sums to the TrueType constant
        // 0xB1B0AFBA.
        EXPECT_EQ(sum32(f, 0, f.size()), 0xB1B0AFBAu) << c.name;

        const FtFont ft = readWithFreeType(f);
        ASSERT_EQ(ft.openError, 0) << c.name;
        EXPECT_EQ(ft.unitsPerEm, 1024) << c.name;
        // FreeType reports at least one glyph, even for the font with no glyphs at all.
        EXPECT_EQ(ft.numGlyphs, std::max<long>(1, static_cast<long>(out.glyphs.size()))) << c.name;
        EXPECT_EQ(ft.family, out.names[0]) << c.name;
        EXPECT_EQ(ft.postscript, out.names[4]) << c.name;
        EXPECT_EQ(ft.hheaAscender, out.ascent) << c.name;
        EXPECT_EQ(ft.hheaDescender, out.descent) << c.name;
        EXPECT_NE(std::find(ft.nameRecords.begin(), ft.nameRecords.end(), "5=Version 1.0"), ft.nameRecords.end())
            << c.name;
        for (size_t g = 0; g < out.glyphs.size(); ++g) {
            const OutGlyph &mine = out.glyphs[g];
            const FtFont::G &theirs = ft.glyphs[g];
            ASSERT_EQ(theirs.error, 0) << c.name << " glyph " << g;
            // A negative converted advance reads back as 0, so the expected value is clamped at
            // zero.
            EXPECT_EQ(theirs.advance, std::max(0, mine.advance)) << c.name << " glyph " << g;
            // FreeType puts the outline back by the left bearing: a glyph
            // moved right for its file is drawn where SWF had it.
            int contours = 0;
            std::vector<Point> want;
            for (const Point &p : mine.points) {
                contours += (p.flags & 0x80) ? 1 : 0;
                // Example: in the "DefineFont3" case a stored x of 910 with bearing -10 and xmin 0
                // reads back as 910 - 10 - 0 = 900, which is 18000 twips divided by 20.
                want.push_back({p.x + mine.bearing - mine.xmin, p.y, p.flags & 1});
            }
            EXPECT_EQ(theirs.contours, contours) << c.name << " glyph " << g;
            EXPECT_EQ(theirs.points, want) << c.name << " glyph " << g;
        }
    }
}

// The glyph is one contour with 70001 points: the start plus two line ends in each of 35000
// iterations.
TEST(SwfFontToTtf, GlyphsPastTrueTypeLimitsFailTheConversion)
{
    // 70000 points in one glyph: more than a TrueType glyph can hold.
    ShapeRecords r(1, 0);
    r.change(std::make_pair(0, 0), std::nullopt, 1);
    for (int i = 0; i < 35000; ++i)
        r.lineTo(20, 0).lineTo(0, 0);
    const Converted out = convert(defineFont2(3, 1, "Big", {{r.finish(), 0, 65}}, std::nullopt, true));
    EXPECT_FALSE(out.result.ok);
    // The check looks only for a substring of the engine's message, so other wording around it may
    // change.
    EXPECT_NE(err(out.result).find("too many points"), std::string::npos) << err(out.result);
}

namespace {

// A snapshot of one font dictionary entry. unicode has one code per glyph; engineFont says whether
// a converted engine font is attached, and engineName is filled in after the dictionary walk.
struct FontEntry {
    int id = 0, type = 0, glyphCount = 0;
    std::vector<int> unicode;
    bool engineFont = false;
    std::string engineName;
};

struct HeaderFonts {
    qn::EngineResult result;
    std::vector<std::string> warnings;
    std::vector<FontEntry> entries;
};

// user is the vector registered together with this callback, and each warning line is appended to
// it.
void collectWarning(void *user, const char *message)
{
    static_cast<std::vector<std::string> *>(user)->push_back(message);
}

// Called by ybs_chardict_foreach for each entry. When an entry has no font data, its glyph count
// stays 0 and unicode stays empty.
void copyEntry(ybs_character *e, void *arg)
{
    auto *out = static_cast<std::vector<FontEntry> *>(arg);
    FontEntry f;
    f.id = e->id;
    f.type = e->type;
    const auto *font = static_cast<const ybs_font *>(e->data);
    if (font) {
        f.glyphCount = font->glyph_count;
        f.unicode.assign(font->unicode, font->unicode + font->glyph_count);
        f.engineFont = font->font != nullptr;
    }
    out->push_back(f);
}

// Loads a header file whose SWF holds the records, as a page load does,
// with the engine's warnings collected. A capacity > 0 gives the font
// dictionary that room instead, with the records loaded one by one.
HeaderFonts loadHeaderFonts(const Bytes &records, int capacity = 0)
{
    HeaderFonts out;
    const Bytes file = simpleHeader(100, 100, records);
    std::vector<Record> tags;
    if (capacity > 0) {
        for (size_t at = 0; at < records.size();) {
            const unsigned h = records[at] | (records[at + 1] << 8);
            size_t len = h & 0x3F, head = 2;
            if (len == 0x3F) {
                len = records[at + 2] | (records[at + 3] << 8) | (records[at + 4] << 16) |
                      (size_t(records[at + 5]) << 24);
                head = 6;
            }
            tags.emplace_back(Bytes(records.begin() + long(at), records.begin() + long(at + head + len)));
            at += head + len;
        }
    }
    out.result = onEngine([&](fz_context *ctx) {
        void *oldUser = nullptr;
        // The old callback is saved, and pending warnings are flushed to it before ours is
        // installed, so earlier messages do not land in this vector. The always block flushes
        // again before restoring, so warnings this load left pending still reach the vector.
        fz_warning_cb *old = fz_warning_callback(ctx, &oldUser);
        fz_flush_warnings(ctx);
        fz_set_warning_callback(ctx, collectWarning, &out.warnings);
        ybs_header *h = nullptr;
        fz_var(h);
        fz_try(ctx)
        {
            // fz_calloc zeroes the header, so in the whole-file path the fonts dictionary starts
            // unset until the header body creates it.
            h = static_cast<ybs_header *>(fz_calloc(ctx, 1, sizeof(ybs_header)));
            if (capacity > 0) {
                h->fonts = ybs_chardict_new(ctx, capacity);
                for (Record &r : tags)
                    ybs_load_header_font(ctx, h, r.get());
            } else {
                // The header body is read from byte 40 of the built file onward, as a page load
                // reads it.
                ybs_read_header_body(ctx, h, file.data() + 40, file.size() - 40);
            }
            // Entries are copied first and engine names are looked up in a second pass by id,
            // through ybs_chardict_find.
            ybs_chardict_foreach(h->fonts, copyEntry, &out.entries);
            for (FontEntry &e : out.entries) {
                const ybs_character *c = ybs_chardict_find(h->fonts, e.id);
                const auto *font = static_cast<const ybs_font *>(c->data);
                if (font && font->font)
                    e.engineName = fz_font_name(ctx, font->font);
            }
        }
        fz_always(ctx)
        {
            // The header is dropped and the callback restored on success and on failure alike.
            ybs_header_drop(ctx, h);
            fz_flush_warnings(ctx);
            fz_set_warning_callback(ctx, old, oldUser);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    return out;
}

// A linear search by id that returns null when the dictionary has no such font.
const FontEntry *entry(const HeaderFonts &h, int id)
{
    for (const FontEntry &e : h.entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

// A 500 by 700 twip box, advance 1000 by default, with the given character code.
Glyph box(uint16_t code, int16_t advance = 1000)
{
    return {boxGlyph(0, -700, 500, 0), advance, code};
}

} // namespace

TEST(YbsHeaderFonts, FontRecordsBecomeDictionaryEntries)
{
    // Font 1 is a DefineFont with two glyphs. Fonts 2 and 3 each include a code below 32 (10 and
    // 31), which the converter rejects. The last record repeats id 2.
    const Bytes records = defineFont(1, {{boxGlyph(0, -700, 500, 0)}, {boxGlyph(0, -700, 500, 0)}}) +
                          defineFont2(2, 2, "Two", {box(65), box(66), box(67), box(10)}, FontLayout{900, 200, 0}) +
                          defineFont2(3, 3, "Three", {box(31), box(32), box(0x4E2D)}, FontLayout{20000, 4000, 0}) +
                          // The same id again: the first font stays.
                          defineFont2(3, 2, "Again", {box(90)}, std::nullopt);
    const HeaderFonts h = loadHeaderFonts(records);
    ASSERT_TRUE(h.result.ok) << err(h.result);
    ASSERT_EQ(h.entries.size(), 3u);

    const FontEntry *f1 = entry(h, 1), *f2 = entry(h, 2), *f3 = entry(h, 3);
    ASSERT_TRUE(f1 && f2 && f3);
    EXPECT_EQ(f1->type, YBS_CHAR_FONT);
    EXPECT_EQ(f1->unicode, (std::vector<int>{0, 0}));
    EXPECT_EQ(f2->type, YBS_CHAR_FONT);
    EXPECT_EQ(f2->glyphCount, 4) << "the first font of id 2 stays";
    EXPECT_EQ(f2->unicode, (std::vector<int>{65, 66, 67, 0}));
    EXPECT_EQ(f3->type, YBS_CHAR_FONT3);
    // Code 31 is stored as 0 while 32 is kept, so codes from 32 upward survive here.
    EXPECT_EQ(f3->unicode, (std::vector<int>{0, 32, 0x4E2D}));
    for (const FontEntry &e : h.entries) {
        EXPECT_TRUE(e.engineFont) << e.id;
        EXPECT_EQ(e.engineName, "swffont" + std::to_string(e.id)) << e.id;
    }
    // A DefineFont has no code table and gives no warning.
    const std::vector<std::string> warnings{"<warning> swffont_to_ttf: glyph 3 has an invalid unicode (10)",
                                            "<warning> swffont_to_ttf: glyph 0 has an invalid unicode (31)"};
    // One warning per rejected code, in load order, each naming the glyph index within its font
    // and the rejected code.
    EXPECT_EQ(h.warnings, warnings);
}

// With a capacity of 1, the second font finds no room. The load still succeeds, and only the first
// font stays.
TEST(YbsHeaderFonts, AFontPastTheDictionarysRoomIsReleased)
{
    const HeaderFonts h = loadHeaderFonts(defineFont2(3, 1, "One", {box(65)}, std::nullopt) +
                                              defineFont2(3, 2, "Two", {box(66)}, std::nullopt),
                                          1);
    ASSERT_TRUE(h.result.ok) << err(h.result);
    ASSERT_EQ(h.entries.size(), 1u);
    EXPECT_EQ(h.entries[0].id, 1);
}

TEST(YbsHeaderFonts, MalformedFontRecordsFailTheHeader)
{
    const Bytes good = defineFont2(3, 1, "One", {box(65), box(66)}, FontLayout{1, 1, 0});
    Record whole(good);
    // The layout (6 bytes) and the advances follow what a font without one holds.
    const size_t noLayout = Record(defineFont2(3, 1, "One", {box(65), box(66)}, std::nullopt)).body.size();
    struct Case {
        const char *name;
        Bytes records;
    };
    const Case cases[] = {
        {"cut inside the glyph table", tag(75, Bytes(whole.body.begin(), whole.body.begin() + 12))},
        {"cut inside the advances", tag(75, Bytes(whole.body.begin(), whole.body.begin() + long(noLayout + 7)))},
        {"DefineFont offset past the record", tag(10, {1, 0, 2, 0xFF})},
    };
    for (const Case &c : cases) {
        // A valid font comes first in every case, so the failure comes from the bad record and not
        // from an empty header.
        const HeaderFonts h = loadHeaderFonts(defineFont2(3, 9, "Fine", {box(65)}, std::nullopt) + c.records);
        EXPECT_FALSE(h.result.ok) << c.name;
    }
}

namespace {

// Converts UTF-32 to UTF-8 through Qt, so failure messages print readable text.
std::string utf8(const std::u32string &s)
{
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

// The characters of page 0, in reading order, as the engine extracts them.
std::u32string pageText(const QString &path, qn::EngineResult *result)
{
    std::u32string text;
    const QByteArray p = path.toUtf8();
    *result = onEngine([&](fz_context *ctx) {
        fz_document *doc = nullptr;
        fz_page *page = nullptr;
        fz_stext_page *st = nullptr;
        fz_var(doc);
        fz_var(page);
        fz_var(st);
        fz_try(ctx)
        {
            doc = fz_open_document(ctx, p.constData());
            page = fz_load_page(ctx, doc, 0);
            st = fz_new_stext_page_from_page(ctx, page, nullptr);
            for (fz_stext_block *b = st->first_block; b; b = b->next) {
                if (b->type != FZ_STEXT_BLOCK_TEXT)
                    continue;
                for (fz_stext_line *l = b->u.t.first_line; l; l = l->next)
                    for (fz_stext_char *ch = l->first_char; ch; ch = ch->next)
                        text.push_back(static_cast<char32_t>(ch->c));
            }
        }
        fz_always(ctx)
        {
            fz_drop_stext_page(ctx, st);
            fz_drop_page(ctx, page);
            fz_drop_document(ctx, doc);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    return text;
}

} // namespace

// Five font records: font 1 is DefineFont3, font 2 is DefineFont2 with narrow advances, font 3 is
// a DefineFont whose only glyph has no code, and id 4 appears twice with different letters.
TEST(YbsHeaderFonts, PageTextExtractsInTheConvertedFonts)
{
    const Bytes fonts = defineFont2(3, 1, "Three", {box('H'), box('i'), box(0x4E2D)}, FontLayout{20000, 4000, 0}) +
                        defineFont2(2, 2, "Two", {box('Z', 50), box('q', 50)}, FontLayout{900, 200, 0}) +
                        defineFont(3, {{boxGlyph(0, -35, 25, 0)}}) +
                        defineFont2(3, 4, "First", {box('A')}, std::nullopt) +
                        defineFont2(3, 4, "Second", {box('B')}, std::nullopt);
    // Every run uses the same height, colour and x. Each glyph pair is a glyph index and an
    // advance.
    auto run = [](uint16_t font, int16_t y, std::vector<std::pair<uint32_t, int32_t>> glyphs) {
        TextRun r;
        r.fontId = font;
        r.height = 240;
        r.color = Rgba{0, 0, 0, 255};
        r.x = 400;
        r.y = y;
        r.glyphs = std::move(glyphs);
        return r;
    };
    // Each font gets its own run at a larger y (600, 1200, 1800, 2400), so the runs read top to
    // bottom in font order. Text character 10 is placed through place(10, 1).
    const Bytes page = defineText(2, 10, 0, 4000, 0, 4000, Matrix{},
                                  {run(1, 600, {{0, 200}, {1, 200}, {2, 200}}), run(2, 1200, {{0, 200}, {1, 200}}),
                                   run(3, 1800, {{0, 200}}), run(4, 2400, {{0, 200}})}) +
                       place(10, 1);
    const QString dir = qn::test::freshFolder(QStringLiteral("ybs-font-text"));
    ASSERT_TRUE(writeYbsPackage(dir, {{simpleHeader(200, 200, fonts), {{200, 200, simplePage(page)}}}}));
    qn::EngineResult r;
    const std::u32string text = pageText(dir + "/doc.ybs", &r);
    ASSERT_TRUE(r.ok) << err(r);
    std::u32string letters;
    // Only codes above 32 are kept, dropping spaces and control codes, so the comparison sees just
    // the letters in order.
    for (char32_t c : text)
        if (c > 32)
            letters.push_back(c);
    // The DefineFont's glyph has no character; the repeated font id 4
    // shows its first font.
    EXPECT_EQ(utf8(letters), utf8(U"Hi\u4E2DZqA")) << "all: " << utf8(text);
}
