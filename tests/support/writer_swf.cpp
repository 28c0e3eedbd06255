/*
 * Builds SWF byte streams and ybs packages for tests, bottom up. SwfOut is the shared byte sink:
 * its u8/u16/u32/bytes/str calls first close any partial byte, and ub/sb pack bits from the high
 * end. The record writers (rect, matrix, colour transform, styles, shape records) feed tag(),
 * which frames a body with its id and length. Tags are joined into sprites, SWF files and the
 * zlib-wrapped header and page files. writeYbsPackage then lays those files out in folders and
 * writes the doc.ybs index that lists their true sizes.
 */
#include "writer_swf.h"

#include "TestEnv.h"

#include <QByteArray>
#include <QDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <setjmp.h>
#include <stdexcept>
#include <zlib.h>

namespace qn::fx {

// `a` is taken by value, so the caller's left operand is unchanged and the copy is extended and
// returned.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes &operator+=(Bytes &a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Result is at least 1, so even a zero field has a width. Examples: 0 and -1 give 1 (-1 inverts to
// 0); 5 (101) gives 4; -5 inverts to 4 (100) and gives 4.
int sbitsFor(int32_t v)
{
    // Two's complement width: magnitude bits plus the sign bit.
    uint32_t m = v < 0 ? ~static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    int n = 1;
    while (m) {
        ++n;
        m >>= 1;
    }
    return n;
}

// Minimum width with no sign bit: 0 gives 0, 1 gives 1, 255 gives 8.
int ubitsFor(uint32_t v)
{
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

void SwfOut::u8(uint32_t v)
{
    // Byte fields must start on a byte boundary, so any partly filled bit byte is closed first;
    // its unused low bits stay zero.
    align();
    b.push_back(static_cast<uint8_t>(v));
}

void SwfOut::u16(uint32_t v)
{
    // Little-endian: the low byte comes first, and u32 builds on this the same way.
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
}

void SwfOut::u32(uint32_t v)
{
    u16(v & 0xFFFF);
    u16(v >> 16);
}

void SwfOut::bytes(const Bytes &v)
{
    align();
    b.insert(b.end(), v.begin(), v.end());
}

void SwfOut::str(const std::string &s)
{
    align();
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// Writes the low `n` bits of `v`, most significant first. A new zero byte is appended whenever the
// previous one is full, so ub(5, 3) on an aligned stream gives 0xA0 and leaves bitsUsed_ at 3. n =
// 0 writes nothing.
void SwfOut::ub(uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        if (bitsUsed_ == 0)
            b.push_back(0);
        if ((v >> i) & 1)
            b.back() |= static_cast<uint8_t>(0x80 >> bitsUsed_);
        bitsUsed_ = (bitsUsed_ + 1) % 8;
    }
}

void SwfOut::sb(int32_t v, int n)
{
    // Masks to n bits so a negative value keeps only its two's complement tail: sb(-1, 3) writes
    // 111. The n >= 32 branch avoids shifting a 32-bit 1 by its full width.
    ub(static_cast<uint32_t>(v) & (n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1)), n);
}

void SwfOut::align()
{
    // Only resets the counter; the partial byte is already in `b`, so the next ub starts a fresh
    // byte.
    bitsUsed_ = 0;
}

Matrix Matrix::translate(int32_t tx, int32_t ty)
{
    Matrix m;
    m.tx = tx;
    m.ty = ty;
    return m;
}

Matrix Matrix::scale(int32_t sx, int32_t sy, int32_t tx, int32_t ty)
{
    Matrix m;
    m.hasScale = true;
    m.sx = sx;
    m.sy = sy;
    m.tx = tx;
    m.ty = ty;
    return m;
}

void putRect(SwfOut &o, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax)
{
    o.align();
    // All four values share one width. For a 200-point frame (0..4000 twips) it is 13 bits, so 5 +
    // 4 * 13 = 57 bits take 8 bytes.
    int n = std::max({sbitsFor(xmin), sbitsFor(xmax), sbitsFor(ymin), sbitsFor(ymax)});
    // An all-zero rect uses width 0, so it is just the 5-bit count of zero and pads to a single
    // 0x00 byte.
    if (xmin == 0 && xmax == 0 && ymin == 0 && ymax == 0)
        n = 0;
    o.ub(static_cast<uint32_t>(n), 5);
    o.sb(xmin, n);
    o.sb(xmax, n);
    o.sb(ymin, n);
    o.sb(ymax, n);
    o.align();
}

void putMatrix(SwfOut &o, const Matrix &m)
{
    o.align();
    // Scale and rotate each take a presence bit and then their own 5-bit width; translate is
    // always present.
    o.ub(m.hasScale, 1);
    if (m.hasScale) {
        int n = std::max(sbitsFor(m.sx), sbitsFor(m.sy));
        o.ub(static_cast<uint32_t>(n), 5);
        o.sb(m.sx, n);
        o.sb(m.sy, n);
    }
    o.ub(m.hasRotate, 1);
    if (m.hasRotate) {
        int n = std::max(sbitsFor(m.r0), sbitsFor(m.r1));
        o.ub(static_cast<uint32_t>(n), 5);
        o.sb(m.r0, n);
        o.sb(m.r1, n);
    }
    // Zero translation needs width 0. Otherwise a single translate(100, 0) needs sbitsFor(100) = 8
    // bits per value.
    int n = (m.tx == 0 && m.ty == 0) ? 0 : std::max(sbitsFor(m.tx), sbitsFor(m.ty));
    o.ub(static_cast<uint32_t>(n), 5);
    o.sb(m.tx, n);
    o.sb(m.ty, n);
    o.align();
}

void putCXForm(SwfOut &o, const CXForm &c, bool alpha)
{
    o.align();
    const int channels = alpha ? 4 : 3;
    // The width starts at 1 and is shared by every channel present. It is stored in only 4 bits,
    // so each value must fit 15 signed bits.
    int n = 1;
    for (int i = 0; i < channels; ++i) {
        if (c.hasMul)
            n = std::max(n, sbitsFor(c.mul[i]));
        if (c.hasAdd)
            n = std::max(n, sbitsFor(c.add[i]));
    }
    // Add comes before mult in the flag bits, while the value lists follow in the other order,
    // mult first.
    o.ub(c.hasAdd, 1);
    o.ub(c.hasMul, 1);
    o.ub(static_cast<uint32_t>(n), 4);
    if (c.hasMul)
        for (int i = 0; i < channels; ++i)
            o.sb(c.mul[i], n);
    if (c.hasAdd)
        for (int i = 0; i < channels; ++i)
            o.sb(c.add[i], n);
    o.align();
}

Bytes rectBytes(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax)
{
    SwfOut o;
    putRect(o, xmin, xmax, ymin, ymax);
    return o.b;
}

Bytes matrixBytes(const Matrix &m)
{
    SwfOut o;
    putMatrix(o, m);
    return o.b;
}

Bytes cxformBytes(const CXForm &c, bool alpha)
{
    SwfOut o;
    putCXForm(o, c, alpha);
    return o.b;
}

Bytes tag(int id, const Bytes &body, bool longForm)
{
    SwfOut o;
    // The short header keeps the length in 6 bits with 0x3F reserved, so bodies of 63 bytes and
    // more, or a forced longForm, get the u32 length. An empty body with id 1 gives bytes 40 00.
    if (body.size() < 0x3F && !longForm) {
        o.u16(static_cast<uint32_t>(id << 6) | static_cast<uint32_t>(body.size()));
    } else {
        o.u16(static_cast<uint32_t>(id << 6) | 0x3F);
        o.u32(static_cast<uint32_t>(body.size()));
    }
    o.bytes(body);
    return o.b;
}

Bytes endTag()
{
    return tag(0, {});
}

Bytes showFrame()
{
    return tag(1, {});
}

// ---- shapes ----------------------------------------------------------------

FillStyle FillStyle::solid(Rgba c)
{
    FillStyle f;
    f.type = 0x00;
    f.color = c;
    return f;
}

FillStyle FillStyle::linear(const Matrix &m, std::vector<Gradient> g)
{
    FillStyle f;
    f.type = 0x10;
    f.m = m;
    f.gradients = std::move(g);
    return f;
}

FillStyle FillStyle::radial(const Matrix &m, std::vector<Gradient> g)
{
    FillStyle f = linear(m, std::move(g));
    f.type = 0x12;
    return f;
}

FillStyle FillStyle::bitmap(uint16_t id, const Matrix &m, uint8_t type)
{
    FillStyle f;
    f.type = type;
    f.bitmapId = id;
    f.m = m;
    return f;
}

static void putColor(SwfOut &o, const Rgba &c, bool alpha)
{
    o.u8(c.r);
    o.u8(c.g);
    o.u8(c.b);
    if (alpha)
        o.u8(c.a);
}

static void putStyleCount(SwfOut &o, size_t n, int version)
{
    // Counts of 255 or more escape to 0xFF and a u16 only from DefineShape2 on; below that the
    // count is a single byte.
    if (n >= 0xFF && version >= 2) {
        o.u8(0xFF);
        o.u16(static_cast<uint32_t>(n));
    } else {
        o.u8(static_cast<uint32_t>(n));
    }
}

static void putFillStyles(SwfOut &o, const std::vector<FillStyle> &fills, int version)
{
    // DefineShape3 and 4 store RGBA colours; versions 1 and 2 store RGB.
    const bool alpha = version >= 3;
    putStyleCount(o, fills.size(), version);
    for (const FillStyle &f : fills) {
        o.u8(f.type);
        switch (f.type) {
        case 0x00:
            putColor(o, f.color, alpha);
            break;
        case 0x10:
        case 0x12:
        case 0x13:
            putMatrix(o, f.m);
            // The gradient count field keeps only its low 4 bits, so at most 15 stops are counted.
            o.u8(static_cast<uint32_t>(f.gradients.size()) & 0x0F);
            for (const Gradient &g : f.gradients) {
                o.u8(g.ratio);
                putColor(o, g.color, alpha);
            }
            if (f.type == 0x13)
                o.s16(0);
            break;
        default:
            // Any other type is treated as a bitmap fill: the character id, then its matrix.
            o.u16(f.bitmapId);
            putMatrix(o, f.m);
            break;
        }
    }
}

static void putLineStyles(SwfOut &o, const std::vector<LineStyle> &lines, int version)
{
    putStyleCount(o, lines.size(), version);
    for (const LineStyle &l : lines) {
        o.u16(l.width);
        if (version == 4) {
            // LINESTYLE2: round caps and join, no fill, then the colour.
            o.ub(1, 2); // start cap
            o.ub(0, 2); // join: round
            o.ub(0, 1); // has fill
            o.ub(0, 3); // no h scale, no v scale, pixel hinting
            o.ub(0, 5); // reserved
            o.ub(0, 1); // no close
            o.ub(1, 2); // end cap
            putColor(o, l.color, true);
        } else {
            // Versions 1 to 3 write a plain LINESTYLE, with alpha only from version 3.
            putColor(o, l.color, version >= 3);
        }
    }
}

ShapeRecords &ShapeRecords::change(std::optional<std::pair<int32_t, int32_t>> move, std::optional<int> fill0,
                                   std::optional<int> fill1, std::optional<int> line)
{
    out_.ub(0, 1);     // non-edge
    out_.ub(0, 1);     // new styles
    // Flag bits go out in the order line, fill1, fill0, move, but the values later follow as move,
    // fill0, fill1, line.
    out_.ub(line.has_value(), 1);
    out_.ub(fill1.has_value(), 1);
    out_.ub(fill0.has_value(), 1);
    out_.ub(move.has_value(), 1);
    if (move) {
        int n = std::max(sbitsFor(move->first), sbitsFor(move->second));
        out_.ub(static_cast<uint32_t>(n), 5);
        out_.sb(move->first, n);
        out_.sb(move->second, n);
        // The pen position is updated so that the next edge's deltas are measured from the move
        // target.
        x_ = move->first;
        y_ = move->second;
    }
    // Style indices use the current fillBits_/lineBits_, which a later newStyles record can
    // change.
    if (fill0)
        out_.ub(static_cast<uint32_t>(*fill0), fillBits_);
    if (fill1)
        out_.ub(static_cast<uint32_t>(*fill1), fillBits_);
    if (line)
        out_.ub(static_cast<uint32_t>(*line), lineBits_);
    return *this;
}

ShapeRecords &ShapeRecords::lineTo(int32_t x, int32_t y)
{
    const int32_t dx = x - x_, dy = y - y_;
    // The width is at least 2 because the field holds n - 2 in 4 bits. From (0,0) to (200,0): dx =
    // 200 needs 9 bits, so 7 is stored and the line is horizontal.
    int n = std::max({sbitsFor(dx), sbitsFor(dy), 2});
    out_.ub(1, 1); // edge
    out_.ub(1, 1); // straight
    out_.ub(static_cast<uint32_t>(n - 2), 4);
    if (dx != 0 && dy != 0) {
        out_.ub(1, 1); // general line
        out_.sb(dx, n);
        out_.sb(dy, n);
    } else {
        out_.ub(0, 1);
        // If both deltas are zero, this takes the vertical branch and writes a zero dy.
        out_.ub(dx == 0, 1); // vertical
        out_.sb(dx == 0 ? dy : dx, n);
    }
    x_ = x;
    y_ = y;
    return *this;
}

ShapeRecords &ShapeRecords::curveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay)
{
    // The control delta is from the pen and the anchor delta is from the control point; all four
    // share one width.
    const int32_t cdx = cx - x_, cdy = cy - y_, adx = ax - cx, ady = ay - cy;
    int n = std::max({sbitsFor(cdx), sbitsFor(cdy), sbitsFor(adx), sbitsFor(ady), 2});
    out_.ub(1, 1); // edge
    out_.ub(0, 1); // curved
    out_.ub(static_cast<uint32_t>(n - 2), 4);
    out_.sb(cdx, n);
    out_.sb(cdy, n);
    out_.sb(adx, n);
    out_.sb(ady, n);
    x_ = ax;
    y_ = ay;
    return *this;
}

ShapeRecords &ShapeRecords::newStyles(const std::vector<FillStyle> &fills, const std::vector<LineStyle> &lines,
                                      int shapeVersion, int fillBits, int lineBits)
{
    out_.ub(0, 1); // non-edge
    out_.ub(1, 1); // new styles
    out_.ub(0, 4); // line, fill1, fill0, move
    putFillStyles(out_, fills, shapeVersion);
    putLineStyles(out_, lines, shapeVersion);
    // The new bit widths govern the later style indices; the initial widths are kept for
    // finish()'s header byte.
    out_.ub(static_cast<uint32_t>(fillBits), 4);
    out_.ub(static_cast<uint32_t>(lineBits), 4);
    fillBits_ = fillBits;
    lineBits_ = lineBits;
    return *this;
}

Bytes ShapeRecords::finish()
{
    // Works on a copy, so the end record and padding do not enter out_ and more records can still
    // be appended.
    SwfOut end = out_;
    // Six zero bits: the non-edge type bit plus five clear flags end the shape.
    end.ub(0, 6); // end of shape
    end.align();
    return Bytes{static_cast<uint8_t>((initialFillBits_ << 4) | initialLineBits_)} + end.b;
}

Bytes defineShape(int version, uint16_t id, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax,
                  const std::vector<FillStyle> &fills, const std::vector<LineStyle> &lines, ShapeRecords &records)
{
    // Indexed by version 1 to 4; slot 0 is unused.
    static const int ids[] = {0, 2, 22, 32, 83};
    SwfOut o;
    o.u16(id);
    putRect(o, xmin, xmax, ymin, ymax);
    if (version == 4) {
        // DefineShape4 repeats the shape bounds as the edge bounds, followed by a zero flags byte.
        putRect(o, xmin, xmax, ymin, ymax);
        o.u8(0);
    }
    putFillStyles(o, fills, version);
    putLineStyles(o, lines, version);
    // `records` is non-const only because finish() is not const; the builder is left as it was.
    o.bytes(records.finish());
    return tag(ids[version], o.b);
}

// ---- fonts and text ----------------------------------------------------------

Bytes defineFont(uint16_t id, const std::vector<Glyph> &glyphs)
{
    SwfOut o;
    o.u16(id);
    // The first glyph begins right after the u16 offset table. Three glyphs of 5, 7 and 9 bytes
    // give offsets 6, 11 and 18.
    uint32_t offset = static_cast<uint32_t>(glyphs.size() * 2);
    for (const Glyph &g : glyphs) {
        o.u16(offset);
        offset += static_cast<uint32_t>(g.shape.size());
    }
    for (const Glyph &g : glyphs)
        o.bytes(g.shape);
    return tag(10, o.b);
}

Bytes defineFont2(int version, uint16_t id, const std::string &name, const std::vector<Glyph> &glyphs,
                  std::optional<FontLayout> layout, bool wideOffsets, bool wideCodes)
{
    SwfOut o;
    o.u16(id);
    uint8_t flags = 0;
    if (layout)
        flags |= 0x80;
    if (wideOffsets)
        flags |= 0x08;
    if (wideCodes)
        flags |= 0x04;
    o.u8(flags);
    o.u8(1); // language
    // The name length is a single byte, and the name bytes follow without a terminator.
    o.u8(static_cast<uint32_t>(name.size()));
    o.bytes(Bytes(name.begin(), name.end()));
    o.u16(static_cast<uint32_t>(glyphs.size()));
    const uint32_t entry = wideOffsets ? 4 : 2;
    // The table has one entry more than the glyphs: the last one points past the shapes to the
    // code table.
    uint32_t offset = static_cast<uint32_t>((glyphs.size() + 1) * entry);
    auto putOffset = [&](uint32_t v) { wideOffsets ? o.u32(v) : o.u16(v); };
    for (const Glyph &g : glyphs) {
        putOffset(offset);
        offset += static_cast<uint32_t>(g.shape.size());
    }
    putOffset(offset); // code table offset
    for (const Glyph &g : glyphs)
        o.bytes(g.shape);
    for (const Glyph &g : glyphs)
        wideCodes ? o.u16(g.code) : o.u8(g.code);
    if (layout) {
        o.u16(layout->ascent);
        o.u16(layout->descent);
        o.s16(layout->leading);
        for (const Glyph &g : glyphs)
            o.s16(g.advance);
        for (size_t i = 0; i < glyphs.size(); ++i)
            putRect(o, 0, 0, 0, 0);
        o.u16(0); // kerning count
    }
    return tag(version == 3 ? 75 : 48, o.b);
}

Bytes defineText(int version, uint16_t id, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, const Matrix &m,
                 const std::vector<TextRun> &runs)
{
    // Both widths start at 1 and grow to fit the largest glyph index and the widest advance in any
    // run.
    int glyphBits = 1, advanceBits = 1;
    for (const TextRun &r : runs)
        for (const auto &g : r.glyphs) {
            glyphBits = std::max(glyphBits, ubitsFor(g.first));
            advanceBits = std::max(advanceBits, sbitsFor(g.second));
        }
    SwfOut o;
    o.u16(id);
    putRect(o, xmin, xmax, ymin, ymax);
    putMatrix(o, m);
    o.u8(static_cast<uint32_t>(glyphBits));
    o.u8(static_cast<uint32_t>(advanceBits));
    for (const TextRun &r : runs) {
        // 0x80 marks a text record and keeps the byte nonzero, so it cannot be read as the final 0
        // terminator.
        uint8_t flags = 0x80;
        if (r.fontId)
            flags |= 0x08;
        if (r.color)
            flags |= 0x04;
        if (r.y)
            flags |= 0x02;
        if (r.x)
            flags |= 0x01;
        o.u8(flags);
        if (r.fontId)
            o.u16(*r.fontId);
        // Colours are RGBA in DefineText2 and RGB in DefineText.
        if (r.color)
            putColor(o, *r.color, version >= 2);
        if (r.x)
            o.s16(*r.x);
        if (r.y)
            o.s16(*r.y);
        // Height is written only together with a font id, after x and y, as the record layout
        // requires.
        if (r.fontId)
            o.u16(r.height);
        o.u8(static_cast<uint32_t>(r.glyphs.size()));
        for (const auto &g : r.glyphs) {
            o.ub(g.first, glyphBits);
            o.sb(g.second, advanceBits);
        }
        // Each record's glyph entries are padded to a whole byte before the next record's flags.
        o.align();
    }
    o.u8(0);
    return tag(version >= 2 ? 33 : 11, o.b);
}

// ---- placement and sprites ---------------------------------------------------------

Bytes placeObject(uint16_t id, uint16_t depth, const Matrix &m, std::optional<CXForm> cx)
{
    SwfOut o;
    o.u16(id);
    o.u16(depth);
    putMatrix(o, m);
    // PlaceObject's optional colour transform has no alpha channel; PlaceObject2/3 write it with
    // alpha.
    if (cx)
        putCXForm(o, *cx, false);
    return tag(4, o.b);
}

static void putPlaceFields(SwfOut &o, const Place &p)
{
    // The field order must match the flag bits from placeFlags, or the reader would misparse them.
    if (p.id)
        o.u16(*p.id);
    if (p.matrix)
        putMatrix(o, *p.matrix);
    if (p.cxform)
        putCXForm(o, *p.cxform, true);
    if (p.ratio)
        o.u16(*p.ratio);
    if (p.name)
        o.str(*p.name);
    if (p.clipDepth)
        o.u16(*p.clipDepth);
}

static uint8_t placeFlags(const Place &p)
{
    uint8_t f = 0;
    if (p.clipDepth)
        f |= 0x40;
    if (p.name)
        f |= 0x20;
    if (p.ratio)
        f |= 0x10;
    if (p.cxform)
        f |= 0x08;
    if (p.matrix)
        f |= 0x04;
    if (p.id)
        f |= 0x02;
    if (p.move)
        f |= 0x01;
    return f;
}

Bytes placeObject2(const Place &p)
{
    SwfOut o;
    o.u8(placeFlags(p));
    o.u16(p.depth);
    putPlaceFields(o, p);
    return tag(26, o.b);
}

Bytes placeObject3(const Place &p)
{
    SwfOut o;
    o.u8(placeFlags(p));
    // PlaceObject3 has a second flags byte, written as all zero here.
    o.u8(0);
    o.u16(p.depth);
    putPlaceFields(o, p);
    return tag(70, o.b);
}

Bytes removeObject2(uint16_t depth)
{
    SwfOut o;
    o.u16(depth);
    return tag(28, o.b);
}

Bytes defineSprite(uint16_t id, uint16_t frames, const Bytes &records)
{
    SwfOut o;
    o.u16(id);
    o.u16(frames);
    o.bytes(records);
    // A sprite's own tag list needs its own End tag, apart from the file's.
    o.bytes(endTag());
    return tag(39, o.b);
}

// ---- bitmaps --------------------------------------------------------------------

namespace {
// The error manager must stay the first member, because jpegFail casts cinfo->err back to the
// whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
void jpegFail(j_common_ptr cinfo)
{
    // Replaces libjpeg's default error_exit so that a failure returns to the setjmp in jpegEncode.
    longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1);
}
} // namespace

Bytes jpegEncode(int width, int height, const Bytes &pixels, bool grey, int quality, int orientation)
{
    // EXIF: a big-endian TIFF header and one IFD entry, Orientation.
    Bytes exif;
    if (orientation)
        exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                0, static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
    jpeg_compress_struct c;
    JpegError err;
    unsigned char *mem = nullptr;
    unsigned long memSize = 0;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    // When an error jumps back here, the compressor and any output buffer from jpeg_mem_dest are
    // released before throwing.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        free(mem);
        throw std::runtime_error("jpeg encoding failed");
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &memSize);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    // The APP1 marker is written after jpeg_start_compress and before any scanline, the only
    // window libjpeg allows for markers.
    if (!exif.empty())
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    const int stride = width * (grey ? 1 : 3);
    while (c.next_scanline < c.image_height) {
        // Rows are tightly packed, top-down, with stride width * channels: a 10-pixel RGB row is
        // 30 bytes.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + c.next_scanline * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(mem, mem + memSize);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

Bytes zlibCompress(const Bytes &data)
{
    // compressBound gives the worst-case size, so the buffer is big enough; the buffer is then
    // trimmed to what level-9 compression produced.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
        throw std::runtime_error("zlib compression failed");
    out.resize(size);
    return out;
}

Bytes defineBitsJpeg2(uint16_t id, const Bytes &jpeg)
{
    SwfOut o;
    o.u16(id);
    o.bytes(jpeg);
    return tag(21, o.b);
}

Bytes defineBitsJpeg3(uint16_t id, const Bytes &jpeg, const Bytes &alpha)
{
    SwfOut o;
    o.u16(id);
    // The u32 is the JPEG's length, which tells the reader where the zlib alpha data begins.
    o.u32(static_cast<uint32_t>(jpeg.size()));
    o.bytes(jpeg);
    o.bytes(zlibCompress(alpha));
    return tag(35, o.b);
}

Bytes defineBitsLosslessPalette(int version, uint16_t id, int width, int height, const std::vector<Rgba> &palette,
                                const Bytes &indices)
{
    Bytes data;
    for (const Rgba &c : palette) {
        data.push_back(c.r);
        data.push_back(c.g);
        data.push_back(c.b);
        if (version >= 2)
            data.push_back(c.a);
    }
    // Index rows are padded to a multiple of 4 bytes with index 0: width 5 becomes 8.
    const int padded = (width + 3) & ~3;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < padded; ++x)
            data.push_back(x < width ? indices[static_cast<size_t>(y * width + x)] : 0);
    }
    SwfOut o;
    o.u16(id);
    o.u8(3);
    o.u16(static_cast<uint32_t>(width));
    o.u16(static_cast<uint32_t>(height));
    // The colour table size is stored as count minus one, so 256 entries give 255.
    o.u8(static_cast<uint32_t>(palette.size() - 1));
    o.bytes(zlibCompress(data));
    // The lossless tags always use the long header, whatever the body size.
    return tag(version >= 2 ? 36 : 20, o.b, true);
}

Bytes defineBitsLosslessArgb(int version, uint16_t id, int width, int height, const Bytes &argb)
{
    SwfOut o;
    o.u16(id);
    o.u8(5);
    o.u16(static_cast<uint32_t>(width));
    o.u16(static_cast<uint32_t>(height));
    o.bytes(zlibCompress(argb));
    return tag(version >= 2 ? 36 : 20, o.b, true);
}

// ---- files and packages --------------------------------------------------------

Bytes swfFile(uint8_t version, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, uint16_t frameRate,
              uint16_t frameCount, const Bytes &records, char signature)
{
    SwfOut body;
    putRect(body, xmin, xmax, ymin, ymax);
    body.u16(frameRate);
    body.u16(frameCount);
    body.bytes(records);
    body.bytes(endTag());
    SwfOut o;
    o.u8(static_cast<uint8_t>(signature));
    o.u8('W');
    o.u8('S');
    o.u8(version);
    // The length covers the whole file, including the 8 bytes of signature, version and length
    // themselves.
    o.u32(static_cast<uint32_t>(8 + body.b.size()));
    o.bytes(body.b);
    return o.b;
}

Bytes ybsHeaderFile(const Bytes &swf)
{
    // The header is fixed at 40 bytes; apart from the first four, they are left zero.
    Bytes out(40, 0);
    out[0] = 'Y';
    out[1] = 'B';
    out[2] = 'D';
    out[3] = 1;
    out += zlibCompress(swf);
    return out;
}

Bytes ybsPageFile(const Bytes &records)
{
    Bytes out(32, 0);
    out += zlibCompress(records);
    return out;
}

std::string docYbsText(const std::vector<IndexSubdoc> &subdocs)
{
    std::string s = "<?xml version=\"1.0\" encode=\"UTF-8\"?>\n<doc>\n";
    for (const IndexSubdoc &d : subdocs) {
        s += "\t<subdoc hdir=\"" + d.hdir + "\" size=\"" + d.size + "\" pn=\"" + d.pn + "\" >\n";
        for (const IndexPage &p : d.pages) {
            s += "\t\t<page\n";
            // The attribute spacing (newline, space, tabs) is reproduced exactly as written here.
            s += "\t\t\tp=\"" + p.p + "\"\n \t\t\tw=\"" + p.w + "\"\n \t\t\th=\"" + p.h + "\"\n \t\t\tl=\"" + p.l +
                 "\"\n \t\t\tdir=\"" + p.dir + "\"\n";
            s += "\t\t/>\n";
        }
        s += "\t</subdoc>\n";
    }
    s += "</doc>";
    return s;
}

static QByteArray qbytes(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()));
}

bool writeYbsPackage(const QString &dir, const std::vector<PackageSubdoc> &subdocs)
{
    std::vector<IndexSubdoc> index;
    // Page numbers continue across sub-documents, while folders restart from 1 for each one.
    int pageNumber = 1;
    for (size_t i = 0; i < subdocs.size(); ++i) {
        const std::string folder = std::to_string(i + 1);
        // The sizes in the index are the byte lengths of the files actually written.
        IndexSubdoc d{folder + "/h.ebt", std::to_string(subdocs[i].header.size()),
                      std::to_string(subdocs[i].pages.size()), {}};
        if (!qn::test::writeFile(dir + "/" + QString::fromStdString(d.hdir), qbytes(subdocs[i].header)))
            return false;
        for (const PackagePage &p : subdocs[i].pages) {
            const std::string n = std::to_string(pageNumber++);
            IndexPage ip{n, std::to_string(p.w), std::to_string(p.h), std::to_string(p.file.size()),
                         folder + "/" + n + ".ebt"};
            if (!qn::test::writeFile(dir + "/" + QString::fromStdString(ip.dir), qbytes(p.file)))
                return false;
            d.pages.push_back(ip);
        }
        index.push_back(d);
    }
    // The index is written last, only after every header and page file was written.
    return qn::test::writeFile(dir + "/doc.ybs", QByteArray::fromStdString(docYbsText(index)));
}

Bytes simpleHeader(int wPoints, int hPoints, const Bytes &records)
{
    // Points become twips (x20). The frame rate is 8.8 fixed point, so 0x1800 is 24 frames a
    // second; the SWF has version 10 and one frame.
    return ybsHeaderFile(swfFile(10, 0, wPoints * 20, 0, hPoints * 20, 0x1800, 1, records));
}

Bytes simplePage(const Bytes &spriteRecords)
{
    // The page holds sprite 1 with one frame: the given records, then ShowFrame.
    return ybsPageFile(defineSprite(1, 1, spriteRecords + showFrame()));
}

} // namespace qn::fx
