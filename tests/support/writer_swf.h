#pragma once

// Test-side SWF and ybs package writer, built from the published SWF file
// format (tag headers, bit-packed RECT/MATRIX/CXFORM, shape records, font,
// text, placement, sprite and bitmap records) and the ybs package layout.
// It shares no code with the engine's reader on purpose.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qn::fx {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes &b);
Bytes &operator+=(Bytes &a, const Bytes &b);

// Bits that a signed / unsigned value needs in an SB / UB field.
int sbitsFor(int32_t v);
int ubitsFor(uint32_t v);

// Bytes with SWF's bit packing: bits fill each byte from its high bit;
// byte fields first pad the current byte with zeros.
class SwfOut {
public:
    Bytes b;
    void u8(uint32_t v);
    void u16(uint32_t v);
    void u32(uint32_t v);
    void s16(int32_t v) { u16(static_cast<uint16_t>(v)); }
    void bytes(const Bytes &v);
    void str(const std::string &s); // with its NUL
    void ub(uint32_t v, int n);
    void sb(int32_t v, int n);
    void align();

private:
    int bitsUsed_ = 0; // bits of the last byte taken, 0 when aligned
};

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Matrix {
    bool hasScale = false;
    int32_t sx = 0x10000, sy = 0x10000; // 16.16
    bool hasRotate = false;
    int32_t r0 = 0, r1 = 0; // RotateSkew0, RotateSkew1 (16.16)
    int32_t tx = 0, ty = 0; // twips
    static Matrix translate(int32_t tx, int32_t ty);
    static Matrix scale(int32_t sx, int32_t sy, int32_t tx = 0, int32_t ty = 0);
};

struct CXForm {
    bool hasMul = false, hasAdd = false;
    int16_t mul[4] = {256, 256, 256, 256}; // r g b a
    int16_t add[4] = {0, 0, 0, 0};
};

void putRect(SwfOut &o, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax);
void putMatrix(SwfOut &o, const Matrix &m);
void putCXForm(SwfOut &o, const CXForm &c, bool alpha);
Bytes rectBytes(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax);
Bytes matrixBytes(const Matrix &m);
Bytes cxformBytes(const CXForm &c, bool alpha);

// A tag: short header when the body is under 63 bytes (unless longForm),
// else the 0x3F marker and a u32 length.
Bytes tag(int id, const Bytes &body, bool longForm = false);
Bytes endTag();
Bytes showFrame();

// ---- shapes --------------------------------------------------------------

struct Gradient {
    uint8_t ratio;
    Rgba color;
};

struct FillStyle {
    uint8_t type = 0x00; // 0x00 solid, 0x10 linear, 0x12 radial, 0x13 focal, 0x40..0x43 bitmap
    Rgba color;
    Matrix m;
    uint16_t bitmapId = 0;
    std::vector<Gradient> gradients;
    static FillStyle solid(Rgba c);
    static FillStyle linear(const Matrix &m, std::vector<Gradient> g);
    static FillStyle radial(const Matrix &m, std::vector<Gradient> g);
    static FillStyle bitmap(uint16_t id, const Matrix &m, uint8_t type = 0x41);
};

struct LineStyle {
    uint16_t width; // twips
    Rgba color;
};

// Shape records with absolute coordinates in twips (the writer stores
// the deltas). Style indices are 1-based; 0 clears a style.
class ShapeRecords {
public:
    ShapeRecords(int fillBits, int lineBits)
        : fillBits_(fillBits), lineBits_(lineBits), initialFillBits_(fillBits), initialLineBits_(lineBits) {}
    // A style change record: any of move, fill0, fill1, line (unset = unchanged).
    ShapeRecords &change(std::optional<std::pair<int32_t, int32_t>> move, std::optional<int> fill0 = {},
                         std::optional<int> fill1 = {}, std::optional<int> line = {});
    ShapeRecords &moveTo(int32_t x, int32_t y) { return change(std::make_pair(x, y)); }
    ShapeRecords &lineTo(int32_t x, int32_t y);
    ShapeRecords &curveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay);
    // A new-styles record (DefineShape2 and later).
    ShapeRecords &newStyles(const std::vector<FillStyle> &fills, const std::vector<LineStyle> &lines, int shapeVersion,
                            int fillBits, int lineBits);
    // NumFillBits/NumLineBits byte, the records and the end record (the
    // builder stays usable).
    Bytes finish();

private:
    int fillBits_, lineBits_;
    int32_t x_ = 0, y_ = 0;
    SwfOut out_;
    int initialFillBits_, initialLineBits_;
};

// DefineShape (version 1), 2, 3 or 4.
Bytes defineShape(int version, uint16_t id, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax,
                  const std::vector<FillStyle> &fills, const std::vector<LineStyle> &lines, ShapeRecords &records);

// ---- fonts and text ---------------------------------------------------------

struct Glyph {
    Bytes shape; // a SHAPE: ShapeRecords(1, 0 or more).finish()
    int16_t advance = 0;
    uint16_t code = 0;
};

struct FontLayout {
    uint16_t ascent = 0, descent = 0;
    int16_t leading = 0;
};

Bytes defineFont(uint16_t id, const std::vector<Glyph> &glyphs);
// DefineFont2 (version 2) or DefineFont3 (version 3).
Bytes defineFont2(int version, uint16_t id, const std::string &name, const std::vector<Glyph> &glyphs,
                  std::optional<FontLayout> layout, bool wideOffsets = false, bool wideCodes = true);

struct TextRun {
    std::optional<uint16_t> fontId;
    uint16_t height = 0; // written with fontId
    std::optional<Rgba> color;
    std::optional<int16_t> x, y;
    std::vector<std::pair<uint32_t, int32_t>> glyphs; // index, advance
};

// DefineText (version 1) or DefineText2 (version 2).
Bytes defineText(int version, uint16_t id, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, const Matrix &m,
                 const std::vector<TextRun> &runs);

// ---- placement and sprites ----------------------------------------------------

struct Place {
    uint16_t depth = 1;
    std::optional<uint16_t> id;
    std::optional<Matrix> matrix;
    std::optional<CXForm> cxform;
    std::optional<uint16_t> ratio;
    std::optional<std::string> name;
    std::optional<uint16_t> clipDepth;
    bool move = false;
};

Bytes placeObject(uint16_t id, uint16_t depth, const Matrix &m, std::optional<CXForm> cx = {});
Bytes placeObject2(const Place &p);
Bytes placeObject3(const Place &p);
Bytes removeObject2(uint16_t depth);
// DefineSprite whose body holds the given records and an End record.
Bytes defineSprite(uint16_t id, uint16_t frames, const Bytes &records);

// ---- bitmaps ---------------------------------------------------------------------

// A baseline JPEG of the pixels (rgb: 3 bytes a pixel; grey: 1), with an
// EXIF orientation tag (1..8) when orientation is non-zero.
Bytes jpegEncode(int width, int height, const Bytes &pixels, bool grey = false, int quality = 95, int orientation = 0);
Bytes zlibCompress(const Bytes &data);
Bytes defineBitsJpeg2(uint16_t id, const Bytes &jpeg);
Bytes defineBitsJpeg3(uint16_t id, const Bytes &jpeg, const Bytes &alpha /* w*h, top-down */);
// Format 3: palette entries (RGB for version 1, RGBA for 2), index rows
// padded here to 4 bytes. `indices` is width*height, top-down.
Bytes defineBitsLosslessPalette(int version, uint16_t id, int width, int height, const std::vector<Rgba> &palette,
                                const Bytes &indices);
// Format 5: `argb` is 4 bytes a pixel, top-down, stored as given.
Bytes defineBitsLosslessArgb(int version, uint16_t id, int width, int height, const Bytes &argb);

// ---- files and packages --------------------------------------------------------------

// An uncompressed SWF file ('F' 'W' 'S') with the records and an End record.
Bytes swfFile(uint8_t version, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, uint16_t frameRate,
              uint16_t frameCount, const Bytes &records, char signature = 'F');
// "YBD", 5 bytes, 32 bytes, then the zlib stream of the SWF file.
Bytes ybsHeaderFile(const Bytes &swf);
// 32 bytes, then the zlib stream of the records.
Bytes ybsPageFile(const Bytes &records);

// The index text as the site client writes it.
struct IndexPage {
    std::string p, w, h, l, dir;
};
struct IndexSubdoc {
    std::string hdir, size, pn;
    std::vector<IndexPage> pages;
};
std::string docYbsText(const std::vector<IndexSubdoc> &subdocs);

// A whole package: sub-document folders "1", "2", ... each with "h.ebt"
// and its pages "N.ebt" (N counted from 1 across the package), and
// "doc.ybs" with the true sizes.
struct PackagePage {
    int w, h;
    Bytes file; // the whole page file
};
struct PackageSubdoc {
    Bytes header; // the whole header file
    std::vector<PackagePage> pages;
};
bool writeYbsPackage(const QString &dir, const std::vector<PackageSubdoc> &subdocs);

// The smallest usable pieces: a header over a frame of w x h points, and a
// page whose records are one empty sprite.
Bytes simpleHeader(int wPoints, int hPoints, const Bytes &records = {});
Bytes simplePage(const Bytes &spriteRecords = {});

} // namespace qn::fx
