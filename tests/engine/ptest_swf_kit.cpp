/*
 * Exercises the SWF toolkit's readers, writers and geometry helpers against records packed by the
 * test support's builders (tag, rectBytes, defineShape, placeObject2 and the rest). Each test
 * wraps the packed bytes in Record, runs the swf_ parser inside onEngine, which returns ok plus
 * the engine's error text when it raises, and compares the results field by field. Most tests copy
 * parsed structures out and free them inside the engine callback, then assert on the copies
 * afterwards. The first test pins the writer to fixed bytes, so a writer and reader that drift
 * together still fail.
 */
#include "support_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace qn::fx;
using qn::test::onEngine;
using qn::test::Record;

namespace {

// Joins the bytes as upper-case two-digit hex with single spaces between them, the form the
// expected strings use; buf holds the optional space, two digits and the terminating NUL.
std::string hex(const Bytes &b)
{
    std::string s;
    char buf[4];
    for (uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", c);
        s += buf;
    }
    return s;
}

// A matrix with every part: scale 0.5 and -1, rotate terms 0.25 and
// -0.25, translate -20 twips.
Matrix scaleRotateTranslate()
{
    Matrix m;
    m.hasScale = true;
    m.sx = 0x8000;
    m.sy = -0x10000;
    m.hasRotate = true;
    m.r0 = 0x4000;
    m.r1 = -0x4000;
    m.tx = -20;
    return m;
}

// A glyph-like closed square as a SHAPE (fill bits 1, no lines).
Bytes squareGlyph(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    ShapeRecords r(1, 0);
    // The opening change moves to (x0, y0) and leaves fill style 0 unset while setting fill style
    // 1; the four edges then return to the start. The glyph tests read this back as f0 0, f1 1 and
    // count five lines: the move plus four edges.
    r.change(std::make_pair(x0, y0), {}, 1).lineTo(x1, y0).lineTo(x1, y1).lineTo(x0, y1).lineTo(x0, y0);
    return r.finish();
}

} // namespace

// The writer is pinned to byte vectors worked out from the SWF format by
// hand, so the reader tests below do not merely agree with themselves.
TEST(SwfWriter, PacksKnownAnswers)
{
    // half multiplies red, green and blue by 128; add lowers red by 255 and raises blue by 255,
    // leaving green's addend at its default.
    const Matrix m2 = scaleRotateTranslate();
    CXForm half;
    half.hasMul = true;
    half.mul[0] = half.mul[1] = half.mul[2] = 128;
    CXForm add;
    add.hasAdd = true;
    add.add[0] = -255;
    add.add[2] = 255;
    // Each case names a packed value, the bytes the writer produced and the hex they must equal.
    const struct {
        const char *name;
        Bytes got;
        const char *want;
    } cases[] = {
        {"frame rect", rectBytes(0, 11000, 0, 8000), "78 00 05 5F 00 00 0F A0 00"},
        {"empty rect", rectBytes(0, 0, 0, 0), "00"},
        {"identity matrix", matrixBytes(Matrix()), "00"},
        {"translate 20,40", matrixBytes(Matrix::translate(20, 40)), "0E 51 40"},
        {"scale, rotate, translate", matrixBytes(m2), "C5 00 01 00 00 C1 00 03 00 00 D6 00"},
        {"cxform with alpha, multiply", cxformBytes(half, true), "68 80 20 08 04 00"},
        {"cxform add, no alpha", cxformBytes(add, false), "A6 02 00 7F 80"},
        {"short tag", tag(9, {0xFF, 0xFF, 0xFF}), "43 02 FF FF FF"},
        {"end tag", endTag(), "00 00"},
        {"long form", tag(2, {0xAA}, true), "BF 00 01 00 00 00 AA"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hex(c.got), c.want) << c.name;
    // 63 body bytes no longer fit the short form.
    const Bytes full = tag(2, Bytes(63, 0));
    // Only the six-byte long-form header is compared, because the 63 body bytes are all zero.
    EXPECT_EQ(hex(Bytes(full.begin(), full.begin() + 6)), "BF 00 3F 00 00 00");
}

TEST(SwfKit, ReadsRectMatrixAndColourTransform)
{
    const Matrix m2 = scaleRotateTranslate();
    CXForm cx;
    cx.hasMul = cx.hasAdd = true;
    cx.mul[0] = 128;
    cx.add[1] = -5;
    cx.add[3] = 7;
    // Rect, matrix and colour transform are packed back to back, then 0x2A. Reading 0x2A
    // afterwards proves the three readers together consumed exactly the packed bytes, no more and
    // no fewer.
    Record rec(tag(99, rectBytes(-40, 11000, 3, 8000) + matrixBytes(m2) + cxformBytes(cx, true) + Bytes{0x2A}));
    swf_rect r{};
    swf_matrix m{};
    swf_cxform c{};
    int after = -1;
    // The readers share the tag's read position, so they must run in the order the fields were
    // packed.
    auto res = onEngine([&](fz_context *ctx) {
        swf_tag *t = rec.get();
        swf_get_rect(ctx, t, &r);
        swf_get_matrix(ctx, t, &m);
        swf_get_cxform(ctx, t, &c, 1);
        after = swf_get_u8(ctx, t);
    });
    // ASSERT stops here so the checks below never read structures the failed parse left partly
    // filled.
    ASSERT_TRUE(res.ok) << res.error.toStdString();
    EXPECT_EQ(r.xmin, -40);
    EXPECT_EQ(r.xmax, 11000);
    EXPECT_EQ(r.ymin, 3);
    EXPECT_EQ(r.ymax, 8000);
    EXPECT_EQ(m.sx, 0x8000);
    EXPECT_EQ(m.sy, -0x10000);
    EXPECT_EQ(m.r0, 0x4000);
    EXPECT_EQ(m.r1, -0x4000);
    EXPECT_EQ(m.tx, -20);
    EXPECT_EQ(m.ty, 0);
    EXPECT_EQ(c.r0, 128);
    // Only red's multiplier was set, so green's multiplier reads back as 256, the identity; g1 and
    // a1 are the addends.
    EXPECT_EQ(c.g0, 256);
    EXPECT_EQ(c.g1, -5);
    EXPECT_EQ(c.a1, 7);
    EXPECT_EQ(after, 0x2A);

    swf_matrix ident{};
    // A null tag yields the identity matrix: unit scale in 16.16 fixed point and every other term
    // zero.
    onEngine([&](fz_context *ctx) { swf_get_matrix(ctx, nullptr, &ident); });
    EXPECT_EQ(ident.sx, 0x10000);
    EXPECT_EQ(ident.sy, 0x10000);
    EXPECT_EQ(ident.r0 | ident.r1 | ident.tx | ident.ty, 0);
}

TEST(SwfKit, MatrixProductAppliesTheRightOperandFirst)
{
    // The aggregate order is {sx, r1, tx, r0, sy, ty} in 16.16 fixed point, so x' = sx*x + r1*y +
    // tx and y' = r0*x + sy*y + ty.
    swf_matrix scale2{0x20000, 0, 0, 0, 0x20000, 0};
    swf_matrix move{0x10000, 0, 100, 0, 0x10000, -40};
    swf_matrix d;
    int32_t x, y;
    // With move applied first, (10, 10) becomes (110, -30), and scaling by 2 gives (220, -60).
    swf_matrix_join(&d, &scale2, &move); // move, then scale
    swf_matrix_apply(&d, 10, 10, &x, &y);
    EXPECT_EQ(x, 220);
    EXPECT_EQ(y, -60);
    // With scale applied first, (10, 10) becomes (20, 20), and moving gives (120, -20).
    swf_matrix_join(&d, &move, &scale2); // scale, then move
    swf_matrix_apply(&d, 10, 10, &x, &y);
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, -20);
    // A quarter turn: (sx, r1; r0, sy) = (0, -1; 1, 0) maps (10, 0) to (0, 10).
    swf_matrix turn{0, -0x10000, 0, 0x10000, 0, 0};
    // x = 0*10 + (-1)*0 = 0 and y = 1*10 + 0*0 = 10.
    swf_matrix_apply(&turn, 10, 0, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 10);
}

TEST(SwfKit, ColourTransformClampsEachChannel)
{
    struct Case {
        const char *name;
        int16_t mul, add;
        uint8_t in, out;
    };
    // Clamping cases: 200 + 100 = 300 is held at 255, 20 - 100 = -80 is held at 0, and a
    // multiplier of -256 turns 10 into -10, which is also held at 0.
    const Case cases[] = {
        {"identity", 256, 0, 200, 200},
        {"multiplier 128 halves", 128, 0, 200, 100},
        {"addend above the top stays 255", 256, 100, 200, 255},
        {"negative addend darkens to 0, never wraps bright", 256, -100, 20, 0},
        {"negative multiplier gives 0", -256, 0, 10, 0},
        {"addend lifts black", 256, 60, 0, 60},
        {"half plus addend", 128, 10, 101, 60}, // (101*128 + 2560) >> 8 = 60.5 -> 60
    };
    for (const Case &c : cases) {
        swf_cxform cx;
        swf_cxform_identity(&cx);
        cx.g0 = c.mul;
        cx.g1 = c.add;
        // Only green's terms differ from identity, so red 7, blue 9 and alpha 255 must pass
        // through unchanged.
        const swf_rgba out = swf_cxform_apply(&cx, swf_rgba{7, c.in, 9, 255});
        EXPECT_EQ(out.g, c.out) << c.name;
        EXPECT_EQ(out.r, 7) << c.name;
        EXPECT_EQ(out.b, 9) << c.name;
        EXPECT_EQ(out.a, 255) << c.name;
    }
}

TEST(SwfKit, RecordReadsStopAtTheEnd)
{
    // The body is three bytes, 24 bits, and the record id 2 appears in every error message below.
    Record rec(tag(2, {1, 2, 3}));
    struct Case {
        const char *name;
        std::function<void(fz_context *, swf_tag *)> read;
        bool ok;
    };
    // Each case reads past the three bytes or stays within them. "25 bits" fails only at its
    // second read, because 20 + 5 exceeds 24. For the rect case, the first byte 0x01 has five
    // leading zero bits, so each field is zero bits wide and the rect fits.
    const Case cases[] = {
        {"u16 then u8", [](fz_context *c, swf_tag *t) { swf_get_u16(c, t); swf_get_u8(c, t); }, true},
        {"u32 over 3 bytes", [](fz_context *c, swf_tag *t) { swf_get_u32(c, t); }, false},
        {"u16 u16", [](fz_context *c, swf_tag *t) { swf_get_u16(c, t); swf_get_u16(c, t); }, false},
        {"24 bits", [](fz_context *c, swf_tag *t) { swf_get_bits(c, t, 24); }, true},
        {"25 bits", [](fz_context *c, swf_tag *t) { swf_get_bits(c, t, 20); swf_get_bits(c, t, 5); }, false},
        {"string without NUL", [](fz_context *c, swf_tag *t) { fz_free(c, swf_get_string(c, t)); }, false},
        {"skip 4", [](fz_context *c, swf_tag *t) { swf_skip_bytes(c, t, 4); }, false},
        {"rect needing more bits", [](fz_context *c, swf_tag *t) { swf_skip_rect(c, t); }, true},
    };
    for (const Case &c : cases) {
        auto r = onEngine([&](fz_context *ctx) { c.read(ctx, rec.get()); });
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.error.toStdString();
        if (!c.ok) {
            // Every failing read raises the same message, which names the record id.
            EXPECT_EQ(r.error, "SWF record 2 ends early") << c.name;
        }
    }
    // A rect whose bit count asks for more than the record holds.
    Record big(tag(2, {0xF8, 0, 0}));
    auto r = onEngine([&](fz_context *ctx) { swf_skip_rect(ctx, big.get()); });
    EXPECT_FALSE(r.ok);
}

TEST(SwfKit, ZlibReaderInflatesAndRaisesOnBadData)
{
    // 100000 bytes of a pattern that changes with i, long enough to span many of the reader's
    // internal chunks.
    Bytes plain;
    for (int i = 0; i < 100000; ++i)
        plain.push_back(static_cast<uint8_t>((i * 7) ^ (i >> 5)));
    const Bytes packed = zlibCompress(plain);
    Bytes corrupt = packed;
    // Two adjacent bytes in the middle of the stream are flipped, which damages the compressed
    // data itself.
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0xAA;
    // The last ten bytes are dropped, which takes the zlib trailer and some data with them.
    const Bytes truncated(packed.begin(), packed.begin() + static_cast<long>(packed.size() - 10));
    const Bytes notZlib = {'F', 'W', 'S', 10, 0, 0, 0, 0};

    struct Case {
        const char *name;
        const Bytes *in;
        bool ok;
    } cases[] = {
        {"whole stream", &packed, true},
        {"corrupt", &corrupt, false},
        {"truncated", &truncated, false},
        {"not zlib", &notZlib, false},
    };
    for (const Case &c : cases) {
        // The input is copied into a heap block of exactly its size, so any read past the end
        // falls outside that block.
        std::unique_ptr<unsigned char[]> in(new unsigned char[c.in->size()]);
        std::memcpy(in.get(), c.in->data(), c.in->size());
        // Sixteen spare bytes let output beyond the plain length land in the buffer instead of
        // overrunning it; that excess then shows as a wrong total.
        Bytes out(plain.size() + 16);
        // after starts at 99 so that a read that never happens cannot pass as the expected 0.
        size_t total = 0, after = 99;
        swf_reader *mem = nullptr, *z = nullptr;
        auto r = onEngine([&](fz_context *ctx) {
            mem = swf_new_memory_reader(ctx, in.get(), c.in->size());
            z = swf_new_zlib_reader(ctx, mem);
            // Odd-sized reads cross the reader's internal chunks.
            size_t n;
            // Reads continue until the reader answers 0; the extra read after that confirms end of
            // stream stays at 0.
            while ((n = swf_reader_read(ctx, z, out.data() + total, 777)) > 0)
                total += n;
            after = swf_reader_read(ctx, z, out.data(), 10);
        });
        // The readers are dropped in a separate engine call so they are released even when the
        // first call raised mid-stream.
        onEngine([&](fz_context *ctx) {
            swf_reader_drop(ctx, z);
            swf_reader_drop(ctx, mem);
        });
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.error.toStdString();
        if (c.ok) {
            ASSERT_EQ(total, plain.size());
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
            EXPECT_EQ(after, 0u);
        } else {
            // Each failure, whatever its cause, must mention zlib in its message.
            EXPECT_NE(r.error.indexOf("zlib"), -1) << c.name << ": " << r.error.toStdString();
        }
    }
}

TEST(SwfKit, MemoryReaderAnswersWhatIsLeft)
{
    const unsigned char data[5] = {1, 2, 3, 4, 5};
    unsigned char buf[8] = {};
    uint32_t v = 0;
    size_t first = 0, second = 0, bound = 0;
    int u32ok = -1;
    onEngine([&](fz_context *ctx) {
        swf_reader *r = swf_new_memory_reader(ctx, data, 5);
        // The u32 read is little-endian: bytes 1, 2, 3, 4 give 0x04030201 and leave only byte 5
        // unread.
        u32ok = swf_reader_read_u32(ctx, r, &v);
        bound = swf_reader_remaining_bound(ctx, r);
        // Asking for 8 bytes returns only the 1 left, and the next read returns 0.
        first = swf_reader_read(ctx, r, buf, 8);
        second = swf_reader_read(ctx, r, buf, 8);
        swf_reader_drop(ctx, r);
    });
    EXPECT_EQ(u32ok, 1);
    EXPECT_EQ(v, 0x04030201u);
    EXPECT_EQ(bound, 1u);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(second, 0u);
}

TEST(SwfKit, ParsesPlacements)
{
    Place p2;
    p2.depth = 7;
    p2.id = 12;
    p2.matrix = Matrix::translate(200, -100);
    CXForm cx;
    cx.hasMul = true;
    cx.mul[0] = 128;
    p2.cxform = cx;
    p2.ratio = 3;
    p2.name = "clip";
    p2.clipDepth = 9;
    Place moveOnly;
    moveOnly.depth = 4;
    moveOnly.move = true;
    CXForm add;
    add.hasAdd = true;
    add.add[2] = 40;

    struct Case {
        const char *name;
        Bytes record;
        // The expected fields for each case: rmul is the red multiplier and badd the blue addend,
        // 256 and 0 when no transform was packed.
        int depth, id, clipdepth, tx, ty, rmul, badd;
        bool named;
    } cases[] = {
        {"PlaceObject2 with everything", placeObject2(p2), 7, 12, 9, 200, -100, 128, 0, true},
        {"PlaceObject3", placeObject3(p2), 7, 12, 9, 200, -100, 128, 0, true},
        {"PlaceObject2 move only", placeObject2(moveOnly), 4, 0, 0, 0, 0, 256, 0, false},
        {"PlaceObject with colour transform", placeObject(5, 2, Matrix::translate(20, 40), add), 2, 5, 0, 20, 40, 256,
         40, false},
        {"PlaceObject without", placeObject(5, 3, Matrix()), 3, 5, 0, 0, 0, 256, 0, false},
    };
    for (auto &c : cases) {
        Record rec(c.record);
        swf_placeobject po{};
        bool named = false;
        auto r = onEngine([&](fz_context *ctx) {
            swf_parse_placeobject(ctx, rec.get(), &po);
            // The name is compared inside the callback because swf_placeobject_free releases it on
            // the next line.
            named = po.name && !std::strcmp(po.name, "clip");
            swf_placeobject_free(ctx, &po);
        });
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error.toStdString();
        EXPECT_EQ(po.depth, c.depth) << c.name;
        EXPECT_EQ(po.id, c.id) << c.name;
        EXPECT_EQ(po.clipdepth, c.clipdepth) << c.name;
        EXPECT_EQ(po.matrix.tx, c.tx) << c.name;
        EXPECT_EQ(po.matrix.ty, c.ty) << c.name;
        EXPECT_EQ(po.matrix.sx, 0x10000) << c.name;
        EXPECT_EQ(po.cxform.r0, c.rmul) << c.name;
        EXPECT_EQ(po.cxform.b1, c.badd) << c.name;
        EXPECT_EQ(named, c.named) << c.name;
    }
    swf_placeobject defaults{};
    // A null tag leaves identity defaults: unit matrix, alpha multiplier 256, alpha addend 0,
    // depth 0.
    onEngine([&](fz_context *ctx) { swf_parse_placeobject(ctx, nullptr, &defaults); });
    EXPECT_EQ(defaults.matrix.sx, 0x10000);
    EXPECT_EQ(defaults.cxform.a0, 256);
    EXPECT_EQ(defaults.cxform.a1, 0);
    EXPECT_EQ(defaults.depth, 0);
}

namespace {

// One shape line flattened for comparison; f0, f1 and l are its two fill styles and its line
// style.
struct LineView {
    int type;
    int32_t x, y, sx, sy;
    int f0, f1, l;
    bool operator==(const LineView &o) const
    {
        // The control point is compared only for SWF_SPLINETO, so other line types may carry any
        // sx and sy.
        return type == o.type && x == o.x && y == o.y && (type != SWF_SPLINETO || (sx == o.sx && sy == o.sy)) &&
               f0 == o.f0 && f1 == o.f1 && l == o.l;
    }
};

std::ostream &operator<<(std::ostream &os, const LineView &l)
{
    return os << "{" << l.type << " " << l.x << "," << l.y << " c" << l.sx << "," << l.sy << " f" << l.f0 << "/"
              << l.f1 << " l" << l.l << "}";
}

// Walks the linked list through next and keeps its order.
std::vector<LineView> view(const swf_shapeline *l)
{
    std::vector<LineView> v;
    for (; l; l = l->next)
        v.push_back({l->type, l->x, l->y, l->sx, l->sy, l->fillstyle0, l->fillstyle1, l->linestyle});
    return v;
}

} // namespace

TEST(SwfKit, ParsesShapesOfEveryVersion)
{
    // Gradient matrix at half scale on both axes with translation 400, which the checks read back
    // as sx 0x8000 and tx 400.
    const Matrix gm = Matrix::scale(0x8000, 0x8000, 400, 400);
    for (int version = 1; version <= 4; ++version) {
        std::vector<FillStyle> fills = {
            FillStyle::solid({255, 0, 0, 128}),
            FillStyle::linear(gm, {{0, {0, 0, 255, 255}}, {255, {255, 255, 0, 200}}}),
            FillStyle::radial(gm, {{10, {1, 2, 3, 4}}}),
            FillStyle::bitmap(33, Matrix::scale(20 << 16, 20 << 16, 60, 0), 0x41),
        };
        std::vector<LineStyle> lines = {{20, {0, 128, 0, 255}}, {60, {9, 9, 9, 90}}};
        // Three fill-index bits and two line-index bits per style change.
        ShapeRecords r(3, 2);
        r.change(std::make_pair(0, 0), 1, {}, 1)
            .lineTo(2000, 0)
            .curveTo(2000, 1000, 1000, 1000)
            .lineTo(0, 0)
            .change({}, 0, 2, 2)
            .lineTo(-30, 0);
        // Appended style arrays only exist from version 2 on, so version 1 shapes keep just the
        // first contour.
        if (version >= 2)
            r.newStyles({FillStyle::solid({1, 1, 1, 255})}, {{40, {2, 2, 2, 255}}}, version, 1, 1)
                .change(std::make_pair(5, 5), 1, {}, 1)
                .lineTo(5, 100);
        Record rec(defineShape(version, 17, -100, 2100, -100, 1100, fills, lines, r));
        swf_shape copy{};
        std::vector<LineView> got;
        // Sized for the most styles any version produces: 5 fills and 3 lines.
        swf_fillstyle f[5]{};
        std::vector<swf_gradrecord> grads;
        swf_linestyle ls[3]{};
        auto res = onEngine([&](fz_context *ctx) {
            swf_shape *s = swf_parse_defineshape(ctx, rec.get());
            copy = *s;
            got = view(s->lines);
            // Fill 1's gradient records are copied into grads, and every copied gradients pointer
            // is cleared, because swf_shape_free releases them below.
            for (int i = 0; i < s->num_fillstyles && i < 5; ++i) {
                f[i] = s->fillstyles[i];
                if (i == 1)
                    grads.assign(s->fillstyles[i].gradients, s->fillstyles[i].gradients + s->fillstyles[i].num_gradients);
                f[i].gradients = nullptr;
            }
            for (int i = 0; i < s->num_linestyles && i < 3; ++i)
                ls[i] = s->linestyles[i];
            swf_shape_free(ctx, s);
        });
        ASSERT_TRUE(res.ok) << "version " << version << ": " << res.error.toStdString();
        // Versions 1 and 2 store RGB colours, and their alpha reads back as 255.
        const uint8_t alpha = version >= 3 ? 128 : 255;
        EXPECT_EQ(copy.id, 17);
        EXPECT_EQ(copy.bounds.xmin, -100);
        EXPECT_EQ(copy.bounds.ymax, 1100);
        ASSERT_EQ(copy.num_fillstyles, version >= 2 ? 5 : 4) << version;
        ASSERT_EQ(copy.num_linestyles, version >= 2 ? 3 : 2) << version;
        EXPECT_EQ(f[0].type, SWF_FILL_SOLID);
        EXPECT_EQ(f[0].color.r, 255);
        EXPECT_EQ(f[0].color.a, alpha);
        EXPECT_EQ(f[1].type, SWF_FILL_LINEAR);
        EXPECT_EQ(f[1].m.sx, 0x8000);
        EXPECT_EQ(f[1].m.tx, 400);
        ASSERT_EQ(grads.size(), 2u);
        EXPECT_EQ(grads[1].ratio, 255);
        EXPECT_EQ(grads[1].color.g, 255);
        EXPECT_EQ(grads[1].color.a, version >= 3 ? 200 : 255);
        EXPECT_EQ(f[2].type, SWF_FILL_RADIAL);
        EXPECT_EQ(f[2].num_gradients, 1);
        EXPECT_EQ(f[3].type, SWF_FILL_CLIPPED);
        EXPECT_EQ(f[3].bitmap_id, 33);
        EXPECT_EQ(f[3].m.sx, 20 << 16);
        EXPECT_EQ(f[3].m.tx, 60);
        EXPECT_EQ(ls[0].width, 20);
        EXPECT_EQ(ls[0].color.g, 128);
        EXPECT_EQ(ls[1].width, 60);
        EXPECT_EQ(ls[1].color.a, version >= 3 ? 90 : 255);

        std::vector<LineView> want = {
            {SWF_MOVETO, 0, 0, 0, 0, 1, 0, 1},
            {SWF_LINETO, 2000, 0, 0, 0, 1, 0, 1},
            {SWF_SPLINETO, 1000, 1000, 2000, 1000, 1, 0, 1},
            {SWF_LINETO, 0, 0, 0, 0, 1, 0, 1},
            {SWF_MOVETO, 0, 0, 0, 0, 0, 2, 2},
            {SWF_LINETO, -30, 0, 0, 0, 0, 2, 2},
        };
        if (version >= 2) {
            // The new arrays' style 1 is style 5 (fills) and 3 (lines) overall.
            want.push_back({SWF_MOVETO, -30, 0, 0, 0, 0, 2, 2});
            want.push_back({SWF_MOVETO, 5, 5, 0, 0, 5, 2, 3});
            want.push_back({SWF_LINETO, 5, 100, 0, 0, 5, 2, 3});
        }
        EXPECT_EQ(got, want) << "version " << version;
    }
}

TEST(SwfKit, GlyphShapesBecomeLines)
{
    ShapeRecords r(1, 0);
    // curveTo takes the control point first: control (600, 0), end (100, 0). The expected SPLINETO
    // holds the end in x, y and the control in sx, sy.
    r.change(std::make_pair(100, -700), {}, 1).lineTo(600, -700).curveTo(600, 0, 100, 0).lineTo(100, -700);
    const Bytes shape = r.finish();
    // The shape is passed as a heap block of exactly its size, so the parser has nothing beyond it
    // to read.
    std::unique_ptr<unsigned char[]> data(new unsigned char[shape.size()]);
    std::memcpy(data.get(), shape.data(), shape.size());
    std::vector<LineView> got;
    auto res = onEngine([&](fz_context *ctx) {
        swf_shapeline *l = swf_glyph_to_lines(ctx, data.get(), static_cast<uint32_t>(shape.size()));
        got = view(l);
        swf_shapelines_free(ctx, l);
    });
    ASSERT_TRUE(res.ok) << res.error.toStdString();
    const std::vector<LineView> want = {
        {SWF_MOVETO, 100, -700, 0, 0, 0, 1, 0},
        {SWF_LINETO, 600, -700, 0, 0, 0, 1, 0},
        {SWF_SPLINETO, 100, 0, 600, 0, 0, 1, 0},
        {SWF_LINETO, 100, -700, 0, 0, 0, 1, 0},
    };
    EXPECT_EQ(got, want);
}

TEST(SwfKit, ExtractsFontsOfAllThreeKinds)
{
    // Two squares with advances 512 and 300 plus an empty shape for the space, which yields no
    // lines at all.
    std::vector<Glyph> glyphs = {
        {squareGlyph(0, -700, 500, 0), 512, 'A'},
        {squareGlyph(100, -300, 300, 0), 300, 0x4E2D},
        {ShapeRecords(1, 0).finish(), 200, ' '},
    };
    struct Case {
        const char *name;
        Bytes record;
        int version;
        // table means a glyph-to-code table is expected, and layout means advances and
        // ascent/descent are expected.
        bool table, layout;
    } cases[] = {
        {"DefineFont", defineFont(3, glyphs), 1, false, false},
        {"DefineFont2 wide codes, layout", defineFont2(2, 3, "Sans", glyphs, FontLayout{900, 200, 10}), 2, true, true},
        {"DefineFont2 wide offsets, no layout", defineFont2(2, 3, "Sans", glyphs, {}, true, true), 2, true, false},
        {"DefineFont3", defineFont2(3, 3, "Sans", glyphs, FontLayout{20000, 4000, 0}), 3, true, true},
    };
    for (auto &c : cases) {
        Record rec(c.record);
        swf_font copy{};
        uint16_t codes[3] = {};
        int16_t advances[3] = {};
        size_t lines[3] = {};
        swf_layout layout{};
        bool hasTable = false, hasLayout = false;
        auto res = onEngine([&](fz_context *ctx) {
            // Version 1 records use the DefineFont extractor; versions 2 and 3 share the
            // DefineFont2 one.
            swf_font *f = c.version == 1 ? swf_font_extract_definefont(ctx, rec.get())
                                         : swf_font_extract_definefont2(ctx, rec.get());
            copy = *f;
            hasTable = f->glyph2ascii != nullptr;
            hasLayout = f->layout != nullptr;
            if (f->layout)
                layout = *f->layout;
            // Each glyph's shape is turned into lines and counted, then the lines are freed before
            // the font.
            for (int i = 0; i < f->numglyphs && i < 3; ++i) {
                if (f->glyph2ascii)
                    codes[i] = f->glyph2ascii[i];
                advances[i] = f->glyphs[i].advance;
                swf_shapeline *l = swf_glyph_to_lines(ctx, f->glyphs[i].shape, f->glyphs[i].shape_len);
                for (swf_shapeline *it = l; it; it = it->next)
                    ++lines[i];
                swf_shapelines_free(ctx, l);
            }
            swf_font_free(ctx, f);
        });
        ASSERT_TRUE(res.ok) << c.name << ": " << res.error.toStdString();
        EXPECT_EQ(copy.id, 3) << c.name;
        EXPECT_EQ(copy.version, c.version) << c.name;
        EXPECT_EQ(copy.numglyphs, 3) << c.name;
        EXPECT_EQ(hasTable, c.table) << c.name;
        EXPECT_EQ(hasLayout, c.layout) << c.name;
        // Five lines for each square glyph: the move plus four edges.
        EXPECT_EQ(lines[0], 5u) << c.name;
        EXPECT_EQ(lines[1], 5u) << c.name;
        EXPECT_EQ(lines[2], 0u) << c.name;
        if (c.table) {
            EXPECT_EQ(codes[0], 'A') << c.name;
            EXPECT_EQ(codes[1], 0x4E2D) << c.name;
        }
        if (c.layout) {
            // Advances are checked only when a layout block exists, since plain DefineFont carries
            // none.
            EXPECT_EQ(advances[0], 512) << c.name;
            EXPECT_EQ(advances[1], 300) << c.name;
            EXPECT_EQ(layout.ascent, c.version == 3 ? 20000 : 900) << c.name;
            EXPECT_EQ(layout.descent, c.version == 3 ? 4000 : 200) << c.name;
        }
    }
}

namespace {
struct RunView {
    std::vector<int> glyphs, xpos;
    int font, size, x, y;
    swf_rgba color;
};
// Callback for swf_parse_definetext: self is the runs vector, and the count glyph and x-position
// entries are copied into owned vectors.
void collect(fz_context *, void *self, const int *glyphs, const int *xpos, int count, int fontid, int fontsize,
             int startx, int starty, swf_rgba color)
{
    auto *runs = static_cast<std::vector<RunView> *>(self);
    runs->push_back({std::vector<int>(glyphs, glyphs + count), std::vector<int>(xpos, xpos + count), fontid, fontsize,
                     startx, starty, color});
}
} // namespace

TEST(SwfKit, WalksTextRuns)
{
    // Version 1 is DefineText with RGB colours, where alpha reads back as 255; version 2 carries
    // alpha.
    for (int version = 1; version <= 2; ++version) {
        TextRun first;
        first.fontId = 4;
        first.height = 240;
        first.color = Rgba{10, 20, 30, 40};
        first.x = 100;
        first.y = 500;
        // Each pair is a glyph index and its advance.
        first.glyphs = {{0, 200}, {5, -20}, {300, 210}};
        TextRun second; // same font, colour and line; pen continues
        second.glyphs = {{1, 50}};
        TextRun third;
        third.fontId = 9;
        third.height = 120;
        third.y = 900;
        third.x = -10;
        // A run with no glyphs still reaches the callback, as the empty glyph list in runs[2]
        // shows.
        third.glyphs = {};
        Record rec(defineText(version, 21, 0, 2000, 0, 1000, Matrix::translate(20, 0), {first, second, third}));
        std::vector<RunView> runs;
        auto res = onEngine([&](fz_context *ctx) { swf_parse_definetext(ctx, rec.get(), collect, &runs); });
        ASSERT_TRUE(res.ok) << res.error.toStdString();
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[0].glyphs, (std::vector<int>{0, 5, 300}));
        // Positions are relative to the run's start and add up the advances: 0, 200, then 200 - 20
        // = 180.
        EXPECT_EQ(runs[0].xpos, (std::vector<int>{0, 200, 180}));
        EXPECT_EQ(runs[0].font, 4);
        EXPECT_EQ(runs[0].size, 240);
        EXPECT_EQ(runs[0].x, 100);
        EXPECT_EQ(runs[0].y, 500);
        EXPECT_EQ(runs[0].color.b, 30);
        EXPECT_EQ(runs[0].color.a, version == 2 ? 40 : 255);
        // The pen continues from the first run: 200 - 20 + 210 = 390.
        EXPECT_EQ(runs[1].x, 100 + 390);
        EXPECT_EQ(runs[1].y, 500);
        EXPECT_EQ(runs[1].font, 4);
        EXPECT_EQ(runs[1].xpos, (std::vector<int>{0}));
        EXPECT_EQ(runs[2].font, 9);
        EXPECT_EQ(runs[2].size, 120);
        EXPECT_EQ(runs[2].x, -10);
        EXPECT_TRUE(runs[2].glyphs.empty());
    }
}

// Every record cut short at every length: parsing answers or raises, and
// never reads past the cut (the sanitizer build watches the heap block).
TEST(SwfKit, TruncatedRecordsNeverReadPastTheirEnd)
{
    Place p;
    p.depth = 3;
    p.id = 2;
    p.matrix = Matrix::scale(0x20000, 0x20000, 100, 100);
    p.cxform = CXForm{};
    p.name = "n";
    p.clipDepth = 5;
    ShapeRecords r(2, 1);
    r.change(std::make_pair(10, 10), 1, {}, 1).lineTo(500, 10).curveTo(500, 500, 10, 500).lineTo(10, 10);
    ShapeRecords r2 = r;
    r2.newStyles({FillStyle::solid({1, 2, 3, 4})}, {}, 3, 1, 0).change(std::make_pair(0, 0), 1).lineTo(9, 9);
    std::vector<Glyph> glyphs = {{squareGlyph(0, -700, 500, 0), 512, 'A'}, {squareGlyph(0, -70, 50, 0), 51, 'B'}};
    TextRun run;
    run.fontId = 1;
    run.height = 200;
    run.color = Rgba{};
    run.x = 1;
    run.glyphs = {{1, 100}, {0, 90}};
    // Shape and text records must raise at every shorter cut. Font and placement records may
    // answer or raise there, but must still stay inside the cut.
    const std::vector<std::pair<Bytes, bool>> records = {
        // record, whether every cut must fail
        {defineShape(1, 1, 0, 500, 0, 500, {FillStyle::solid({})}, {{20, {}}}, r), true},
        {defineShape(3, 1, 0, 500, 0, 500,
                     {FillStyle::linear(Matrix(), {{0, {}}, {255, {}}}), FillStyle::bitmap(4, Matrix())}, {{20, {}}},
                     r2),
         true},
        {defineShape(4, 1, 0, 500, 0, 500, {FillStyle::solid({})}, {{20, {}}}, r), true},
        {defineFont(1, glyphs), false},
        {defineFont2(2, 1, "F", glyphs, FontLayout{1, 2, 3}), false},
        {defineFont2(3, 1, "F", glyphs, FontLayout{1, 2, 3}, true, false), false},
        {defineText(1, 1, 0, 10, 0, 10, Matrix(), {run}), true},
        {defineText(2, 1, 0, 10, 0, 10, Matrix(), {run}), true},
        {placeObject2(p), false},
        {placeObject3(p), false},
    };
    // Runs gathered by the text cases pile up across the whole loop and are never checked.
    std::vector<RunView> runs;
    for (const auto &[bytes, mustFail] : records) {
        Record whole(bytes);
        // Every cut from an empty body up to the whole record, inclusive.
        for (uint32_t n = 0; n <= whole.body.size(); ++n) {
            // Keeps only the first n body bytes of the whole record.
            Record cut(whole, n);
            auto res = onEngine([&](fz_context *ctx) {
                swf_tag *t = cut.get();
                // Dispatches on the cut record's id; the default branch covers both placement
                // records.
                switch (t->id) {
                case SWF_DEFINESHAPE:
                case SWF_DEFINESHAPE3:
                case SWF_DEFINESHAPE4:
                    swf_shape_free(ctx, swf_parse_defineshape(ctx, t));
                    break;
                case SWF_DEFINEFONT:
                    swf_font_free(ctx, swf_font_extract_definefont(ctx, t));
                    break;
                case SWF_DEFINEFONT2:
                case SWF_DEFINEFONT3:
                    swf_font_free(ctx, swf_font_extract_definefont2(ctx, t));
                    break;
                case SWF_DEFINETEXT:
                case SWF_DEFINETEXT2:
                    swf_parse_definetext(ctx, t, collect, &runs);
                    break;
                default: {
                    swf_placeobject po;
                    swf_parse_placeobject(ctx, t, &po);
                    swf_placeobject_free(ctx, &po);
                }
                }
            });
            // Only the uncut record must parse without error.
            if (n == whole.body.size()) {
                EXPECT_TRUE(res.ok) << "record " << whole.id << " whole: " << res.error.toStdString();
            } else if (mustFail) {
                EXPECT_FALSE(res.ok) << "record " << whole.id << " cut at " << n;
            }
        }
    }
}

TEST(SwfKit, RestitchJoinsPiecesIntoClosedContours)
{
    // A square drawn as four pieces, out of order and two of them backwards,
    // plus a separate closed triangle; the spline keeps its control point.
    struct Seg {
        double x0, y0, x1, y1;
        bool spline;
        double cx, cy;
    };
    const Seg segs[] = {
        {10, 0, 10, 10, false, 0, 0},  // right side
        {0, 0, 10, 0, true, 5, -5},    // bottom, a spline
        {0, 10, 0, 0, false, 0, 0},    // left side, drawn upwards
        {0, 10, 10, 10, false, 0, 0},  // top, drawn backwards
    };
    // Each entry is the line type, end point and control point.
    std::vector<std::tuple<int, double, double, double, double>> got;
    auto res = onEngine([&](fz_context *ctx) {
        swf_gfxdrawer d;
        swf_gfxdrawer_init(&d);
        for (const Seg &s : segs) {
            swf_gfxdrawer_moveto(ctx, &d, s.x0, s.y0);
            if (s.spline)
                swf_gfxdrawer_splineto(ctx, &d, s.cx, s.cy, s.x1, s.y1);
            else
                swf_gfxdrawer_lineto(ctx, &d, s.x1, s.y1);
        }
        // The triangle already closes on its start, so it comes back as it went in.
        swf_gfxdrawer_moveto(ctx, &d, 50, 50);
        swf_gfxdrawer_lineto(ctx, &d, 60, 50);
        swf_gfxdrawer_lineto(ctx, &d, 55, 60);
        swf_gfxdrawer_lineto(ctx, &d, 50, 50);
        // The drawer's result is copied, the original freed, and the copy passed to restitch; only
        // restitch's output is freed afterwards.
        swf_gfxline *line = swf_gfxdrawer_result(&d);
        swf_gfxline *copy = swf_gfxline_copy(ctx, line);
        swf_gfxline_free(ctx, line);
        swf_gfxline *out = swf_gfxline_restitch(ctx, copy);
        for (swf_gfxline *l = out; l; l = l->next)
            got.emplace_back(l->type, l->x, l->y, l->sx, l->sy);
        swf_gfxline_free(ctx, out);
    });
    ASSERT_TRUE(res.ok) << res.error.toStdString();
    using T = std::tuple<int, double, double, double, double>;
    // The joined square starts at the first segment's start (10, 0). It follows the right side,
    // the top reversed, then the left side, and the bottom spline returns to (10, 0) with its
    // control (5, -5) intact.
    const std::vector<T> want = {
        T{SWF_GFX_MOVETO, 10, 0, 0, 0},      T{SWF_GFX_LINETO, 10, 10, 0, 0},
        T{SWF_GFX_LINETO, 0, 10, 0, 0},      T{SWF_GFX_LINETO, 0, 0, 0, 0},
        T{SWF_GFX_SPLINETO, 10, 0, 5, -5},   T{SWF_GFX_MOVETO, 50, 50, 0, 0},
        T{SWF_GFX_LINETO, 60, 50, 0, 0},     T{SWF_GFX_LINETO, 55, 60, 0, 0},
        T{SWF_GFX_LINETO, 50, 50, 0, 0},
    };
    EXPECT_EQ(got, want);
}
