/*
 * Exercises the YBS drawing code against a recording device and checks the calls it hears. The
 * first group builds whole page files or sprite bodies from record helpers, runs them through
 * runPage or runSprite, and inspects the Recording: the ordered calls with their kind, colour and
 * clip depth, plus counters for pushes, pops, underflows and open containers. The second group
 * calls the painting helpers directly: strokes, outlines, gradient samples, bitmap fills, the
 * character dictionary and the clip table. The helper record wraps each direct call so the
 * recording is copied and the device dropped even when the call throws.
 */
#include "support_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace qn::fx;
using namespace qn::test;

namespace {

// The only three colours the tests paint with; fills turns each one into a single letter when it
// matches.
const Rgba kRed{255, 0, 0, 255};
const Rgba kGreen{0, 255, 0, 255};
const Rgba kBlue{0, 0, 255, 255};

// Gives "(ok)" on success and the engine's message otherwise, so one string serves both gtest
// failure output and comparisons with the expected error text.
std::string err(const qn::EngineResult &r)
{
    return r.ok ? std::string("(ok)") : r.error.toStdString();
}

// A filled square of 10 points at (x, y) points, solid colour.
Bytes square(uint16_t id, int x, int y, Rgba c)
{
    // Point arguments become twips at 20 per point, so square(2, 20, 0, c) covers twips 400..600
    // by 0..200, which is 20..30 points across.
    return rectShape(3, id, x * 20, y * 20, (x + 10) * 20, (y + 10) * 20, {FillStyle::solid(c)});
}

// Only the three RGB components are compared, each within 1e-6 of the 0..255 value scaled to 0..1;
// alpha is ignored, and a colour without exactly three components never matches.
bool sameColor(const Call &c, Rgba want)
{
    return c.color.size() == 3 && std::fabs(c.color[0] - want.r / 255.0f) < 1e-6f &&
           std::fabs(c.color[1] - want.g / 255.0f) < 1e-6f && std::fabs(c.color[2] - want.b / 255.0f) < 1e-6f;
}

// The colours of the fills, in order, as letters (r, g, b, ?), each with
// the clip depth it was drawn under.
std::string fills(const Recording &r)
{
    // A typical result is "clip r1 g1 pop b0 ": one clip pushed, red and green drawn under one
    // clip, the clip popped, then blue drawn with no clip.
    std::string s;
    for (const Call &c : r.calls) {
        if (c.kind == RD_POP_CLIP) {
            s += "pop ";
            continue;
        }
        if (c.kind == RD_CLIP_PATH) {
            s += "clip ";
            continue;
        }
        // Strokes, shadings, text and images are left out, so the string shows only clips, pops
        // and solid path fills.
        if (c.kind != RD_FILL_PATH)
            continue;
        s += sameColor(c, kRed) ? "r" : sameColor(c, kGreen) ? "g" : sameColor(c, kBlue) ? "b" : "?";
        s += std::to_string(c.depth) + " ";
    }
    return s;
}

} // namespace

TEST(YbsDraw, DrawingStartsAtTheFirstSprite)
{
    // Defines shape 1 as a red square and places it at depth 1; every case that succeeds must draw
    // exactly this square first.
    const Bytes shapeAndPlace = square(1, 0, 0, kRed) + place(1, 1);
    struct Case {
        const char *name;
        Bytes pageFile;
        bool ok;
        int fillCount;
    };
    // In "records before the sprite", the outer blue square and its placement are skipped, and
    // inside the sprite place(2, 2) names an id that was never defined there, so only the red
    // square is drawn.
    const Case cases[] = {
        {"sprite first", simplePage(shapeAndPlace), true, 1},
        // Records before the sprite are skipped: their shape is never defined.
        {"records before the sprite", ybsPageFile(square(2, 0, 0, kBlue) + place(2, 1) +
                                                  defineSprite(1, 1, shapeAndPlace + place(2, 2))),
         true, 1},
        {"long record header before the sprite", ybsPageFile(tag(9, {1, 2, 3}, true) + defineSprite(1, 1, shapeAndPlace)),
         true, 1},
        {"no sprite", ybsPageFile(shapeAndPlace), false, 0},
        {"empty stream", ybsPageFile({}), false, 0},
        {"page file of 32 bytes", Bytes(32, 0), false, 0},
        {"sprite header cut short", ybsPageFile(Bytes{0xC2, 0x09, 0x01}), false, 0},
        // End records inside do not stop the walk.
        {"records after End", ybsPageFile(defineSprite(1, 1, endTag() + shapeAndPlace)), true, 1},
    };
    // Every failing case must fail with the same parse message and record no fills; a passing case
    // must record the expected number of fills, and the first of them must be red.
    for (const Case &c : cases) {
        PageRun run = runPage(c.pageFile);
        EXPECT_EQ(run.result.ok, c.ok) << c.name << ": " << err(run.result);
        if (!c.ok) {
            EXPECT_EQ(err(run.result), "cannot parse page content stream") << c.name;
        }
        EXPECT_EQ(static_cast<int>(run.rec.of(RD_FILL_PATH).size()), c.fillCount) << c.name;
        if (c.fillCount) {
            EXPECT_TRUE(sameColor(run.rec.of(RD_FILL_PATH)[0], kRed)) << c.name;
        }
    }
}

TEST(YbsDraw, ClipLayersFollowTheDepthWalk)
{
    // The clip shape covers 0..100 points square, wide enough to enclose all five squares, which
    // sit 20 points apart.
    const Bytes clipShape = rectShape(3, 9, 0, 0, 2000, 2000, {FillStyle::solid(kBlue)});
    const Bytes defs = clipShape + square(1, 0, 0, kRed) + square(2, 20, 0, kGreen) + square(3, 40, 0, kBlue) +
                       square(4, 60, 0, kRed) + square(5, 80, 0, kGreen);
    struct Case {
        const char *name;
        Bytes records;
        std::string want;
    };
    // In each expected string, the digit after a colour is the number of clips that were active
    // when it was drawn. In the first case, clip 9 at depth 1 holds through depth 3, so red (depth
    // 2) and green (depth 3) draw under one clip, and the clip is popped before blue at depth 4
    // draws with none.
    const Case cases[] = {
        {"clip 1..3, then 2, 3, 4: popped after 3, before 4", defs + place(9, 1, 3) + place(1, 2) + place(2, 3) +
                                                                  place(3, 4),
         "clip r1 g1 pop b0 "},
        {"depth 3 never placed: popped before 5 draws", defs + place(9, 1, 3) + place(1, 2) + place(2, 5),
         "clip r1 pop g0 "},
        {"clip depth never reached: popped at the end", defs + place(9, 1, 10) + place(1, 2) + place(2, 3),
         "clip r1 g1 pop "},
        {"an undefined placement leaves the walk where it was",
         defs + place(9, 1, 3) + place(77, 5) + place(1, 2) + place(2, 4), "clip r1 pop g0 "},
        {"placed twice: drawn once", defs + place(1, 1) + place(1, 2), "r0 "},
        {"clip depth not above its depth: nothing drawn, nothing pushed", defs + place(9, 4, 4) + place(1, 5),
         "r0 "},
        {"depths going down pop nothing", defs + place(9, 5, 7) + place(1, 6) + place(2, 2) + place(3, 7) +
                                              place(4, 8),
         "clip r1 g1 b1 pop r0 "},
        {"two layers ending at the same depth", defs + place(9, 1, 4) + rectShape(3, 8, 0, 0, 100, 100, {FillStyle::solid(kRed)}) +
                                                    place(8, 2, 4) + place(1, 3) + place(2, 4) + place(3, 5),
         "clip clip r2 g2 pop pop b0 "},
    };
    // Whatever the case, the clip stack must balance: every push has a pop, nothing pops an empty
    // stack, and no container is left open when the run ends.
    for (const Case &c : cases) {
        PageRun run = runSprite(c.records);
        ASSERT_TRUE(run.result.ok) << c.name << ": " << err(run.result);
        EXPECT_EQ(fills(run.rec), c.want) << c.name;
        EXPECT_EQ(run.rec.pushes, run.rec.pops) << c.name;
        EXPECT_EQ(run.rec.underflows, 0) << c.name;
        EXPECT_EQ(run.rec.containerLen, 0) << c.name;
        // Every clip is pushed with the even-odd rule and no scissor limit.
        for (const Call &clip : run.rec.of(RD_CLIP_PATH)) {
            EXPECT_EQ(clip.evenOdd, 1) << c.name;
            EXPECT_TRUE(fz_is_infinite_rect(clip.scissor)) << c.name;
        }
    }
}

TEST(YbsDraw, ClipShapeWithTwoFillStylesPushesTwoClipsAndStrokes)
{
    // The two triangles use different fill styles, and the first also carries line style 1, so the
    // clip shape has both fills and an outline.
    ShapeRecords r(2, 1);
    r.change(std::make_pair(0, 0), std::nullopt, 1, 1).lineTo(200, 0).lineTo(200, 200).lineTo(0, 0);
    r.change(std::make_pair(0, 0), std::nullopt, 2, 0).lineTo(0, 200).lineTo(200, 200).lineTo(0, 0);
    const Bytes clip = defineShape(3, 9, 0, 200, 0, 200, {FillStyle::solid(kRed), FillStyle::solid(kGreen)},
                                   {{40, kBlue}}, r);
    PageRun run = runSprite(clip + square(1, 0, 0, kRed) + place(9, 1, 2) + place(1, 2));
    ASSERT_TRUE(run.result.ok) << err(run.result);
    // Each entry is kind@depth. The clip shape's outline is stroked before any clip is pushed,
    // each fill style pushes its own nested clip, and both clips are popped after the red square.
    EXPECT_EQ(describe(run.rec), "stroke@0 clip@0 clip@1 fill@2 pop@2 pop@1 ");
    EXPECT_EQ(run.rec.pushes, 2);
    EXPECT_EQ(run.rec.pops, 2);
}

TEST(YbsDraw, ClipsForMoreThan256DepthsStayUntilThePageEnds)
{
    Bytes records;
    // Each iteration defines shape 100+i and places it as a clip at depth 1+i that reaches to
    // depth 1000+i, which gives 257 nested layers at depths 1..257.
    for (int i = 0; i < 257; ++i)
        records += rectShape(3, static_cast<uint16_t>(100 + i), 0, 0, 400, 400, {FillStyle::solid(kBlue)}) +
                   place(static_cast<uint16_t>(100 + i), static_cast<uint16_t>(1 + i),
                         static_cast<uint16_t>(1000 + i));
    // Depth 2000 lies beyond every clip depth, so each layer that was registered has already been
    // popped before the red square draws.
    records += square(1, 0, 0, kRed) + place(1, 2000);
    PageRun run = runSprite(records);
    ASSERT_TRUE(run.result.ok) << err(run.result);
    const std::vector<Call> f = run.rec.of(RD_FILL_PATH);
    ASSERT_EQ(f.size(), 1u);
    // The 257th clip could not be registered under its depth.
    EXPECT_EQ(f[0].depth, 1);
    // All 257 clips were pushed, so the stack reached 257 deep; the one layer left over is popped
    // last, when the page ends.
    EXPECT_EQ(run.rec.maxDepth, 257);
    EXPECT_EQ(run.rec.pushes, 257);
    EXPECT_EQ(run.rec.pops, 257);
    EXPECT_EQ(run.rec.calls.back().kind, RD_POP_CLIP);
}

TEST(YbsDraw, ClipsArePoppedWhenTheRunFails)
{
    // The clip at depth 1 reaches to depth 5, so it is still open when each case breaks off.
    const Bytes clip = rectShape(3, 9, 0, 0, 2000, 2000, {FillStyle::solid(kBlue)}) + place(9, 1, 5);
    // A shape whose fill style type is unknown fails when it is drawn.
    FillStyle unknown;
    unknown.type = 0x99;
    const Bytes badShape = rectShape(3, 2, 0, 0, 200, 200, {unknown});

    // Shows that a failure must close the clip opened just before it, whichever path fails: a bad
    // fill style, broken compression, or the device itself.
    const Bytes good = simplePage(clip + square(1, 0, 0, kRed) + place(1, 2));
    Bytes truncated = good;
    truncated.resize(truncated.size() - 6); // the zlib stream ends early

    struct Case {
        const char *name;
        Bytes pageFile;
        int failAt;
    };
    const Case cases[] = {
        {"malformed shape", simplePage(clip + badShape + place(2, 2) + square(1, 0, 0, kRed) + place(1, 3)), 0},
        {"zlib stream cut short", truncated, 0},
        {"device fails after the clip", good, 2},
    };
    for (const Case &c : cases) {
        // runPage takes a header of 200 by 100, no preparation step, and the index of the device
        // call that should fail (0 means none).
        PageRun run = runPage(c.pageFile, simpleHeader(200, 100), {}, c.failAt);
        EXPECT_FALSE(run.result.ok) << c.name;
        EXPECT_EQ(err(run.result), "cannot parse page content stream") << c.name;
        // At least one push proves the clip was open when the failure happened, so the checks
        // below test the clean-up and not an early exit.
        EXPECT_GE(run.rec.pushes, 1) << c.name;
        EXPECT_EQ(run.rec.containerLen, 0) << c.name << ": " << describe(run.rec);
        if (!c.failAt) { // a failed device is disabled and hears no more calls
            EXPECT_EQ(run.rec.pushes, run.rec.pops) << c.name << ": " << describe(run.rec);
        }
    }
}

TEST(YbsDraw, FirstDefinitionOfAnIdStays)
{
    // Id 1 is defined red and then blue; the placement draws red, so the second definition is
    // ignored.
    PageRun run = runSprite(square(1, 0, 0, kRed) + square(1, 0, 0, kBlue) + place(1, 1));
    ASSERT_TRUE(run.result.ok) << err(run.result);
    EXPECT_EQ(fills(run.rec), "r0 ");
}

TEST(YbsDraw, ColourTransformAppliesToStrokesNotSolidFills)
{
    // One line style is 40 twips wide and the other is 10 twips wide with alpha 128; after the
    // divide by 20 these give stroke widths of 2 and 0.5.
    const Bytes shape = rectShape(3, 1, 0, 0, 400, 200, {FillStyle::solid(Rgba{200, 100, 50, 255})},
                                  {{40, Rgba{200, 100, 50, 255}}, {10, Rgba{20, 40, 255, 128}}}, 1, 1);
    // The second line style draws a diagonal.
    ShapeRecords r(1, 2);
    r.change(std::make_pair(0, 0), std::nullopt, 1, 1).lineTo(400, 0).lineTo(400, 200).lineTo(0, 200).lineTo(0, 0);
    r.change(std::nullopt, std::nullopt, 0, 2).lineTo(400, 200);
    // The same fill and line styles, but the shape records give each line style its own path: the
    // outline of the rectangle and a single diagonal.
    const Bytes twoLines = defineShape(3, 1, 0, 400, 0, 200, {FillStyle::solid(Rgba{200, 100, 50, 255})},
                                       {{40, Rgba{200, 100, 50, 255}}, {10, Rgba{20, 40, 255, 128}}}, r);
    (void)shape;
    // Multiplier 128 on a scale of 256 halves each colour channel: 200*128/256 = 100, and
    // 255*128/256 = 127.5, which the expected 127 shows is truncated.
    CXForm half;
    half.hasMul = true;
    for (int i = 0; i < 4; ++i)
        half.mul[i] = 128;
    // An alpha multiplier of 256 leaves alpha unchanged, so the second stroke keeps its alpha of
    // 128 in every case.
    half.mul[3] = 256;
    // Subtracting 100 per channel turns 200, 100, 50 into 100, 0, 0 and 20, 40, 255 into 0, 0,
    // 155, since results below 0 are clamped.
    CXForm darker;
    darker.hasAdd = true;
    darker.add[0] = -100;
    darker.add[1] = -100;
    darker.add[2] = -100;

    struct Case {
        const char *name;
        std::optional<CXForm> cx;
        float s1[3], s2[3];
    };
    const Case cases[] = {
        {"identity", std::nullopt, {200 / 255.f, 100 / 255.f, 50 / 255.f}, {20 / 255.f, 40 / 255.f, 1.f}},
        {"multiplier 128 halves", half, {100 / 255.f, 50 / 255.f, 25 / 255.f}, {10 / 255.f, 20 / 255.f, 127 / 255.f}},
        {"negative addend clamps at 0", darker, {100 / 255.f, 0, 0}, {0, 0, 155 / 255.f}},
    };
    for (const Case &c : cases) {
        PageRun run = runSprite(twoLines + place(1, 1, std::nullopt, std::nullopt, c.cx));
        ASSERT_TRUE(run.result.ok) << c.name << ": " << err(run.result);
        const std::vector<Call> strokes = run.rec.of(RD_STROKE_PATH);
        const std::vector<Call> fillCalls = run.rec.of(RD_FILL_PATH);
        ASSERT_EQ(strokes.size(), 2u) << c.name;
        ASSERT_EQ(fillCalls.size(), 1u) << c.name;
        // Both strokes are recorded before the single fill, and all at depth 0, since no clip is
        // involved.
        EXPECT_EQ(describe(run.rec), "stroke@0 stroke@0 fill@0 ") << c.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(strokes[0].color[i], c.s1[i], 1e-6) << c.name << " channel " << i;
            EXPECT_NEAR(strokes[1].color[i], c.s2[i], 1e-6) << c.name << " channel " << i;
        }
        // The fill keeps its original colour in every case; only the strokes are transformed.
        EXPECT_TRUE(sameColor(fillCalls[0], Rgba{200, 100, 50, 255})) << c.name;
        EXPECT_NEAR(strokes[1].alpha, 128 / 255.f, 1e-6) << c.name;
        EXPECT_TRUE(strokes[0].rgb && fillCalls[0].rgb) << c.name;
        // Width / 20, round caps and join.
        EXPECT_FLOAT_EQ(strokes[0].stroke.linewidth, 2.0f) << c.name;
        EXPECT_FLOAT_EQ(strokes[1].stroke.linewidth, 0.5f) << c.name;
        EXPECT_EQ(strokes[0].stroke.start_cap, FZ_LINECAP_ROUND) << c.name;
        EXPECT_EQ(strokes[0].stroke.end_cap, FZ_LINECAP_ROUND) << c.name;
        EXPECT_EQ(strokes[0].stroke.dash_cap, FZ_LINECAP_BUTT) << c.name;
        EXPECT_EQ(strokes[0].stroke.linejoin, FZ_LINEJOIN_ROUND) << c.name;
        // The second style's stroke is the diagonal alone.
        ASSERT_EQ(strokes[1].ops.size(), 2u) << c.name;
        EXPECT_EQ(strokes[1].ops[0].op, 'M');
        EXPECT_FLOAT_EQ(strokes[1].ops[1].p[0], 20.0f);
        EXPECT_FLOAT_EQ(strokes[1].ops[1].p[1], 10.0f);
        // A sprite run draws in twip-to-point coordinates already, so every call's matrix has unit
        // scale and no translation.
        for (const Call &call : run.rec.calls) {
            EXPECT_EQ(call.ctm.a, 1);
            EXPECT_EQ(call.ctm.d, 1);
            EXPECT_EQ(call.ctm.e, 0);
            EXPECT_EQ(call.ctm.f, 0);
        }
    }
}

TEST(YbsDraw, QuadraticEdgesBecomeCubics)
{
    // (0, 0) through (10, 0) to (10, 10) points, as a fill and as a clip.
    ShapeRecords r(1, 0);
    // The quadratic runs from (0, 0) with control point (200, 0) to (200, 200) twips, then a line
    // closes it back to the start.
    r.change(std::make_pair(0, 0), std::nullopt, 1).curveTo(200, 0, 200, 200).lineTo(0, 0);
    const Bytes shape = defineShape(3, 1, 0, 200, 0, 200, {FillStyle::solid(kRed)}, {}, r);
    for (bool clip : {false, true}) {
        // Placing with clip depth 2 turns the shape into a clip instead of a fill; both paths must
        // convert the curve the same way.
        PageRun run = runSprite(shape + place(1, 1, clip ? std::optional<uint16_t>(2) : std::nullopt));
        ASSERT_TRUE(run.result.ok) << err(run.result);
        const std::vector<Call> calls = run.rec.of(clip ? RD_CLIP_PATH : RD_FILL_PATH);
        ASSERT_EQ(calls.size(), 1u);
        const std::vector<rd_path_op> &ops = calls[0].ops;
        ASSERT_GE(ops.size(), 2u) << clip;
        EXPECT_EQ(ops[0].op, 'M');
        EXPECT_EQ(ops[1].op, 'C');
        // The cubic's control points are each start or end plus 2/3 of the way to the control
        // point: (0,0) + 2/3*(10,0) = (6.667, 0) and (10,10) + 2/3*((10,0) - (10,10)) = (10,
        // 3.333).
        EXPECT_NEAR(ops[1].p[0], 6.6667, 1e-3);
        EXPECT_NEAR(ops[1].p[1], 0, 1e-6);
        EXPECT_NEAR(ops[1].p[2], 10, 1e-6);
        EXPECT_NEAR(ops[1].p[3], 3.3333, 1e-3);
        EXPECT_NEAR(ops[1].p[4], 10, 1e-6);
        EXPECT_NEAR(ops[1].p[5], 10, 1e-6);
    }
}

TEST(YbsDraw, SolidFillInPiecesIsRestitchedIntoOneContour)
{
    // The square's top and right come as one piece, its left and bottom
    // as another drawn the other way round, with a stroke in between.
    ShapeRecords r(1, 1);
    r.change(std::make_pair(0, 0), std::nullopt, 1, 0).lineTo(400, 0).lineTo(400, 400);
    // The second piece names the fill on the other side, so it has to be reversed, from (0, 20) to
    // (0, 0), before it can join the first piece.
    r.change(std::make_pair(0, 0), 1, 0, 0).lineTo(0, 400).lineTo(400, 400);
    const Bytes shape = defineShape(3, 1, 0, 400, 0, 400, {FillStyle::solid(kRed)}, {}, r);
    PageRun run = runSprite(shape + place(1, 1));
    ASSERT_TRUE(run.result.ok) << err(run.result);
    const std::vector<Call> f = run.rec.of(RD_FILL_PATH);
    ASSERT_EQ(f.size(), 1u);
    // The pieces join into one contour: a move to (0, 0), then lines to (20, 0), (20, 20), (0, 20)
    // and back to (0, 0), filled with the even-odd rule.
    EXPECT_EQ(f[0].evenOdd, 1);
    std::string kinds;
    for (const rd_path_op &op : f[0].ops)
        kinds += op.op;
    EXPECT_EQ(kinds, "MLLLL");
    const rd_path_op &last = f[0].ops.back();
    EXPECT_FLOAT_EQ(last.p[0], 0);
    EXPECT_FLOAT_EQ(last.p[1], 0);
}

TEST(YbsDraw, ShapesArePlacedThroughBaseAndPlacementMatrices)
{
    // Frame from (-10, 5) points: the base matrix moves by (10, -5).
    const Bytes header = ybsHeaderFile(swfFile(10, -200, 3800, 100, 2100, 0x1800, 1, {}));
    const Bytes shape = square(1, 0, 0, kRed);
    // 0x20000 and 0x10000 are 16.16 fixed-point values for 2.0 and 1.0, so the placement doubles x
    // and moves it 400 twips (20 points) right.
    PageRun run = runPage(simplePage(shape + place(1, 1, std::nullopt, Matrix::scale(0x20000, 0x10000, 400, 0))),
                          header);
    ASSERT_TRUE(run.result.ok) << err(run.result);
    const std::vector<Call> f = run.rec.of(RD_FILL_PATH);
    ASSERT_EQ(f.size(), 1u);
    // Bounds are taken over the point coordinates of every op except closepath.
    float minx = 1e9f, maxx = -1e9f, miny = 1e9f, maxy = -1e9f;
    for (const rd_path_op &op : f[0].ops) {
        if (op.op == 'Z')
            continue;
        minx = std::min(minx, op.p[0]);
        maxx = std::max(maxx, op.p[0]);
        miny = std::min(miny, op.p[1]);
        maxy = std::max(maxy, op.p[1]);
    }
    EXPECT_FLOAT_EQ(minx, 30);  // 0 * 2 + 20 + 10
    EXPECT_FLOAT_EQ(maxx, 50);  // 10 * 2 + 20 + 10
    // y is unscaled: the square's 0..10 points, shifted by -5, gives -5..5.
    EXPECT_FLOAT_EQ(miny, -5);
    EXPECT_FLOAT_EQ(maxy, 5);
}

TEST(YbsDraw, GradientsAreShadingsBuiltByHand)
{
    // With the gradient square spanning 16384 twips either side of its centre: a = 0.5*16384/20 =
    // 409.6 and e = 0.25*16384/20 = 204.8 points, while the translation 2000, 1000 twips gives
    // 100, 50 points.
    Matrix gm = Matrix::scale(0x8000, 0x4000, 2000, 1000); // a = 409.6, e = 204.8, c = 100, f = 50
    const std::vector<Gradient> redToBlue = {{0, kRed}, {255, kBlue}};
    const Bytes linear = rectShape(3, 1, 0, 0, 200, 200, {FillStyle::linear(gm, redToBlue)});
    const Bytes radial = rectShape(3, 2, 0, 0, 200, 200, {FillStyle::radial(gm, {{0, kGreen}, {128, kRed}})});
    // Placed far away: gradients do not follow the placement.
    PageRun run = runSprite(linear + place(1, 1, std::nullopt, Matrix::translate(5000, 5000)) + radial + place(2, 2));
    ASSERT_TRUE(run.result.ok) << err(run.result);
    const std::vector<Call> s = run.rec.of(RD_FILL_SHADE);
    ASSERT_EQ(s.size(), 2u);
    // The gradient is painted as an unbounded shading: no path fill, and no clip to the shape
    // either, since its scissor is infinite.
    EXPECT_TRUE(run.rec.of(RD_FILL_PATH).empty()) << "the shape does not limit a gradient";

    const Call &lin = s[0];
    EXPECT_EQ(lin.shadeType, FZ_LINEAR);
    EXPECT_TRUE(lin.rgb);
    EXPECT_EQ(lin.useFunction, 1);
    EXPECT_EQ(lin.extend[0], 1);
    EXPECT_EQ(lin.extend[1], 1);
    EXPECT_TRUE(fz_is_infinite_rect(lin.scissor));
    EXPECT_EQ(lin.shadeMatrix.a, 1);
    EXPECT_EQ(lin.shadeMatrix.e, 0);
    EXPECT_FLOAT_EQ(lin.alpha, 1);
    // The linear axis runs from c - a to c + a horizontally, at height f, with 0.5 added to both
    // coordinates: 100 - 409.6 + 0.5 = -309.1.
    EXPECT_NEAR(lin.coords[0][0], 100 - 409.6 + 0.5, 1e-3);
    EXPECT_NEAR(lin.coords[0][1], 50.5, 1e-3);
    EXPECT_NEAR(lin.coords[1][0], 100 + 409.6 + 0.5, 1e-3);
    EXPECT_NEAR(lin.coords[1][1], 50.5, 1e-3);
    EXPECT_EQ(lin.coords[0][2], 0);
    EXPECT_EQ(lin.coords[1][2], 0);
    // Sample 0 is the first colour; sample 255 is 255/256 of the way to the second.
    const std::array<float, 4> first{1, 0, 0, 1}, last{1 / 256.f, 0, 255 / 256.f, 1}, mid{0.5f, 0, 0.5f, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(lin.samples[0][i], first[i], 1e-6) << i;
        EXPECT_NEAR(lin.samples[255][i], last[i], 1e-6) << i;
        EXPECT_NEAR(lin.samples[128][i], mid[i], 1e-6) << i;
    }

    const Call &rad = s[1];
    EXPECT_EQ(rad.shadeType, FZ_RADIAL);
    EXPECT_NEAR(rad.coords[0][0], 100.5, 1e-3);
    EXPECT_NEAR(rad.coords[0][1], 50.5, 1e-3);
    EXPECT_NEAR(rad.coords[1][0], 100.5, 1e-3);
    EXPECT_NEAR(rad.coords[1][1], 50.5, 1e-3);
    EXPECT_EQ(rad.coords[0][2], 0);
    // The radial gradient is centred on (c, f) + 0.5, and its outer radius is the length of (a,
    // e): sqrt(409.6² + 204.8²) ≈ 457.9.
    EXPECT_NEAR(rad.coords[1][2], std::sqrt(409.6 * 409.6 + 204.8 * 204.8), 1e-2);
    // The second stop ends at sample 128; later samples stay transparent black.
    EXPECT_NEAR(rad.samples[0][1], 1, 1e-6);
    // The red channel climbs from 0 at sample 0 to 127/128 at sample 127, as green fades toward
    // the stop at 128.
    EXPECT_NEAR(rad.samples[127][0], 127 / 128.f, 1e-6);
    for (int k : {128, 200, 255})
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(rad.samples[k][i], 0) << k;
}

TEST(YbsDraw, UnpaintedFillTypesDrawNothing)
{
    // Type 0x13 is set on an otherwise normal radial gradient, so it is the type alone that stops
    // the painting.
    FillStyle focal = FillStyle::radial(Matrix{}, {{0, kRed}, {255, kBlue}});
    focal.type = 0x13;
    struct Case {
        const char *name;
        FillStyle fill;
    };
    const Case cases[] = {
        {"focal gradient", focal},
        {"hard-edged tiled bitmap", FillStyle::bitmap(7, Matrix{}, 0x42)},
        {"hard-edged clipped bitmap", FillStyle::bitmap(7, Matrix{}, 0x43)},
        // No bitmap record decodes into the dictionary here.
        {"bitmap that is not defined", FillStyle::bitmap(7, Matrix{}, 0x41)},
    };
    for (const Case &c : cases) {
        PageRun run = runSprite(rectShape(3, 1, 0, 0, 200, 200, {c.fill}) + place(1, 1));
        ASSERT_TRUE(run.result.ok) << c.name << ": " << err(run.result);
        // Each case must succeed and record nothing at all: no fill, no clip and no stroke.
        EXPECT_TRUE(run.rec.calls.empty()) << c.name << ": " << describe(run.rec);
    }
}

TEST(YbsDraw, GlyphRunsGoThroughTheHeaderFonts)
{
    // A text at (10, 20) points with two glyphs; the header frame starts at
    // (-10, 0) points, so the base matrix moves everything 10 points right.
    const Bytes header = ybsHeaderFile(swfFile(10, -200, 3800, 0, 2000, 0x1800, 1, {}));
    auto textWith = [](uint16_t font, uint16_t size) {
        TextRun run;
        run.fontId = font;
        run.height = size;
        run.color = Rgba{10, 20, 30, 128};
        run.x = 200;
        run.y = 400;
        // Glyph 1 advances 100 twips and glyph 7 advances 60; only the first advance is checked,
        // through the second glyph's position.
        run.glyphs = {{1, 100}, {7, 60}};
        return defineText(2, 1, 0, 1000, 0, 1000, Matrix{}, {run}) + place(1, 1);
    };
    struct Case {
        const char *name;
        uint16_t font, size;
        int texts;
        float scale; // of the glyph matrix
    };
    const Case cases[] = {
        {"DefineFont3 font: size unchanged", 3, 240, 1, 12},
        {"DefineFont2 font: size times 20", 5, 240, 1, 240},
        {"unknown font", 44, 240, 0, 0},
        {"id that is not a font", 6, 240, 0, 0},
        {"font without an engine font", 8, 240, 0, 0},
        {"size 0", 3, 0, 0, 0},
    };
    // Fills the header's font dictionary before the run. Font 8 is added without an engine font,
    // and id 6 is a shape that sits in the same dictionary.
    auto prepare = [](fz_context *ctx, ybs_header *h) {
        addFont(ctx, h->fonts, 3, YBS_CHAR_FONT3, true, {0, 65, 66});
        addFont(ctx, h->fonts, 5, YBS_CHAR_FONT, true, {0, 65, 66});
        addFont(ctx, h->fonts, 8, YBS_CHAR_FONT3, false, {0, 65});
        ybs_character *notFont = static_cast<ybs_character *>(fz_calloc(ctx, 1, sizeof(ybs_character)));
        notFont->id = 6;
        notFont->type = YBS_CHAR_SHAPE;
        // A failed insert leaves ownership with the caller, so the entry is freed here; after a
        // successful insert the dictionary holds it.
        if (!ybs_chardict_insert(h->fonts, 6, notFont))
            fz_free(ctx, notFont);
    };
    for (const Case &c : cases) {
        PageRun run = runPage(simplePage(textWith(c.font, c.size)), header, prepare);
        ASSERT_TRUE(run.result.ok) << c.name << ": " << err(run.result);
        const std::vector<Call> t = run.rec.of(RD_FILL_TEXT);
        ASSERT_EQ(static_cast<int>(t.size()), c.texts) << c.name;
        // Text runs produce no other device calls, so the text fills are the whole recording.
        EXPECT_EQ(run.rec.calls.size(), t.size()) << c.name;
        if (!c.texts)
            continue;
        const Call &call = t[0];
        EXPECT_TRUE(call.rgb) << c.name;
        EXPECT_NEAR(call.color[0], 10 / 255.f, 1e-6);
        EXPECT_NEAR(call.color[2], 30 / 255.f, 1e-6);
        EXPECT_NEAR(call.alpha, 128 / 255.f, 1e-6);
        ASSERT_EQ(call.glyphs.size(), 2u) << c.name;
        EXPECT_EQ(call.glyphs[0].gid, 1);
        // The unicode table {0, 65, 66} is indexed by glyph id, so glyph 1 maps to 65, and glyph
        // 7, past the end of the table, maps to 0.
        EXPECT_EQ(call.glyphs[0].ucs, 65);
        EXPECT_EQ(call.glyphs[1].gid, 7);
        EXPECT_EQ(call.glyphs[1].ucs, 0) << "index outside the unicode table";
        EXPECT_FLOAT_EQ(call.glyphs[0].trm.a, c.scale) << c.name;
        EXPECT_FLOAT_EQ(call.glyphs[0].trm.d, c.scale) << c.name;
        EXPECT_FLOAT_EQ(call.glyphs[0].trm.b, 0);
        EXPECT_FLOAT_EQ(call.glyphs[0].trm.c, 0);
        // Start (10, 20) + base (10, 0); the second glyph 100 twips on.
        EXPECT_FLOAT_EQ(call.glyphs[0].trm.e, 20);
        EXPECT_FLOAT_EQ(call.glyphs[0].trm.f, 20);
        // The second glyph starts 100 twips, or 5 points, after the first: 20 + 5 = 25.
        EXPECT_FLOAT_EQ(call.glyphs[1].trm.e, 25);
        EXPECT_FLOAT_EQ(call.glyphs[1].trm.f, 20);
    }
}

// ---- the painting operations, straight --------------------------------------------------

namespace {

// Runs fn with a fresh recording device; answers what it recorded.
Recording record(const std::function<void(fz_context *, fz_device *)> &fn, qn::EngineResult *res = nullptr)
{
    // Runs fn against a new recording device. The fz_always block copies the recording and drops
    // the device even when fn throws, and the rethrow lets onEngine report the failure.
    Recording rec;
    auto r = onEngine([&](fz_context *ctx) {
        rd_device *dev = rd_new_device(ctx);
        fz_try(ctx)
        {
            fn(ctx, &dev->super);
        }
        fz_always(ctx)
        {
            rec = copyRecording(ctx, dev);
            fz_drop_device(ctx, &dev->super);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    // A caller that passes res expects a possible failure and checks it itself; otherwise success
    // is asserted here.
    if (res)
        *res = r;
    else
        EXPECT_TRUE(r.ok) << err(r);
    return rec;
}

fz_pixmap *newBitmap(fz_context *ctx, int w, int h)
{
    // A 4-channel RGB pixmap with alpha, every byte set to 255, which makes it opaque white.
    fz_pixmap *pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, nullptr, 1);
    fz_clear_pixmap_with_value(ctx, pix, 255);
    return pix;
}

} // namespace

TEST(YbsPaint, StrokesBelowTheThinnestWidthDrawNothing)
{
    struct Case {
        float width;
        int cap, join;
        size_t calls;
        fz_linecap wantCap;
        fz_linejoin wantJoin;
    };
    // A width of 5e-7 is below the thinnest stroke and records nothing. Caps and joins 0, 1 and 2
    // map to butt/miter, round/round and square/bevel, and the out-of-range values 7 and 9 map
    // like 2.
    const Case cases[] = {
        {0.0000005f, 1, 1, 0, FZ_LINECAP_ROUND, FZ_LINEJOIN_ROUND},
        {0.5f, 0, 0, 1, FZ_LINECAP_BUTT, FZ_LINEJOIN_MITER},
        {0.5f, 2, 2, 1, FZ_LINECAP_SQUARE, FZ_LINEJOIN_BEVEL},
        {0.5f, 7, 9, 1, FZ_LINECAP_SQUARE, FZ_LINEJOIN_BEVEL},
    };
    for (const Case &c : cases) {
        Recording rec = record([&](fz_context *ctx, fz_device *dev) {
            fz_path *path = fz_new_path(ctx);
            fz_moveto(ctx, path, 0, 0);
            fz_lineto(ctx, path, 10, 0);
            // The path is dropped in fz_always so a throwing stroke does not leak it; the final 4
            // is the miter limit, which the recorded stroke keeps.
            fz_try(ctx) ybs_stroke_path(ctx, dev, path, swf_rgba{1, 2, 3, 255}, c.cap, c.join, c.width, 4);
            fz_always(ctx) fz_drop_path(ctx, path);
            fz_catch(ctx) fz_rethrow(ctx);
        });
        ASSERT_EQ(rec.calls.size(), c.calls) << c.width;
        if (!c.calls)
            continue;
        EXPECT_EQ(rec.calls[0].stroke.start_cap, c.wantCap);
        EXPECT_EQ(rec.calls[0].stroke.end_cap, c.wantCap);
        EXPECT_EQ(rec.calls[0].stroke.dash_cap, FZ_LINECAP_BUTT);
        EXPECT_EQ(rec.calls[0].stroke.linejoin, c.wantJoin);
        EXPECT_FLOAT_EQ(rec.calls[0].stroke.miterlimit, 4);
    }
}

TEST(YbsPaint, OutlinesFromShapeLines)
{
    // Lines of two styles; a piece of style 1 that does not join the one
    // before gets a move-to in the outline, not in the straight path.
    swf_shapeline l[5] = {};
    // The five lines form a closed loop in twips, but the third is in style 2; the fourth is a
    // curve to (0, 200) with control point (100, 300).
    l[0] = {SWF_MOVETO, 0, 0, 0, 0, 0, 1, 0, &l[1]};
    l[1] = {SWF_LINETO, 200, 0, 0, 0, 0, 1, 0, &l[2]};
    l[2] = {SWF_LINETO, 200, 200, 0, 0, 0, 2, 0, &l[3]};
    l[3] = {SWF_SPLINETO, 0, 200, 100, 300, 0, 1, 0, &l[4]};
    l[4] = {SWF_LINETO, 0, 0, 0, 0, 0, 1, 0, nullptr};
    std::string outline, straight, clipPath;
    auto r = onEngine([&](fz_context *ctx) {
        // Only style-1 lines go into the outline. After the style-2 line is skipped, the curve
        // does not start where the last style-1 line ended (10, 0), so the outline gets a move to
        // (10, 10) first.
        swf_gfxline *g = ybs_shape_lines_to_gfxline(ctx, l, -1, 1);
        for (swf_gfxline *p = g; p; p = p->next) {
            outline += p->type == SWF_GFX_MOVETO ? 'M' : p->type == SWF_GFX_LINETO ? 'L' : 'Q';
            outline += std::to_string(static_cast<int>(p->x));
            outline += ',';
            outline += std::to_string(static_cast<int>(p->y));
            outline += ' ';
        }
        fz_path *path = nullptr;
        fz_var(path);
        fz_try(ctx)
        {
            // The arguments 1 and 2 are added to every point, so the path's bounds start at (0 +
            // 1, 0 + 2).
            path = ybs_gfxline_to_path(ctx, g, 1, 2);
            fz_rect b = fz_bound_path(ctx, path, nullptr, fz_identity);
            straight = std::to_string(static_cast<int>(b.x0)) + "," + std::to_string(static_cast<int>(b.y0));
            fz_drop_path(ctx, path);
            path = ybs_shape_lines_to_path(ctx, l, -1, 1);
            // This only records whether the straight path built from the same lines has any
            // content.
            clipPath = std::to_string(fz_packed_path_size(path) > 0);
        }
        fz_always(ctx)
        {
            fz_drop_path(ctx, path);
            swf_gfxline_free(ctx, g);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    ASSERT_TRUE(r.ok) << err(r);
    EXPECT_EQ(outline, "M0,0 L10,0 M10,10 Q0,10 L0,0 ");
    EXPECT_EQ(straight, "1,2"); // the offset is added to every point

    // The straight path keeps the pieces as they come.
    Recording rec = record([&](fz_context *ctx, fz_device *dev) {
        fz_path *path = ybs_shape_lines_to_path(ctx, l, -1, 1);
        fz_try(ctx) ybs_clip_path(ctx, dev, path);
        fz_always(ctx) fz_drop_path(ctx, path);
        fz_catch(ctx) fz_rethrow(ctx);
        // The clip is popped to keep the device balanced, which gives exactly two recorded calls.
        ybs_pop_clip(ctx, dev);
    });
    ASSERT_EQ(rec.calls.size(), 2u);
    std::string kinds;
    for (const rd_path_op &op : rec.calls[0].ops)
        kinds += op.op;
    // The straight path has no move before the curve, and the style-2 line is left out.
    EXPECT_EQ(kinds, "MLCL");
    // The curve starts from the previous line's end (10, 10), though that
    // line belongs to another style.
    EXPECT_NEAR(rec.calls[0].ops[2].p[0], (10 + 2 * 5) / 3.0, 1e-4);
    EXPECT_NEAR(rec.calls[0].ops[2].p[1], (10 + 2 * 15) / 3.0, 1e-4);
}

TEST(YbsPaint, GradientSamplesStayInsideTheTable)
{
    // One array of four stops serves every case; it is refilled per case, and the next links cover
    // only that case's stops.
    ybs_gradient_stop s[4] = {};
    ybs_matrix m{10, 0, 0, 0, 10, 0};
    struct Case {
        const char *name;
        std::vector<std::pair<float, swf_rgba>> stops;
        int linear;
        bool shade;
        std::vector<std::pair<int, float>> red; // sample, red value
    };
    // In the third case the ramp from 0 to 0.5 fills samples 0..127, reaching 127/128 red, and the
    // stop at 1.5 ends the walk, so samples 128 and on stay transparent.
    const Case cases[] = {
        {"flag 2 paints nothing", {{0, {255, 0, 0, 255}}}, 2, false, {}},
        {"no stops: all transparent", {}, 1, true, {{0, 0.f}, {255, 0.f}}},
        {"a stop past the end stops the walk", {{0.5f, {255, 0, 0, 255}}, {1.5f, {0, 0, 0, 255}}}, 1, true,
         {{0, 0.f}, {127, 127 / 128.f}, {128, 0.f}, {255, 0.f}}},
        {"a stop before 0 adds no sample", {{-1.f, {255, 0, 0, 255}}, {0.5f, {0, 0, 255, 255}}}, 0, true,
         {{0, 1 / 3.f}, {127, 1 / 384.f}, {128, 0.f}}},
        {"a stop going back adds no sample",
         {{0.5f, {255, 0, 0, 255}}, {0.25f, {0, 0, 0, 255}}},
         1,
         true,
         {{100, 100 / 128.f}, {127, 127 / 128.f}, {128, 0.f}}},
    };
    for (const Case &c : cases) {
        for (size_t i = 0; i < c.stops.size(); ++i) {
            s[i].pos = c.stops[i].first;
            s[i].color = c.stops[i].second;
            s[i].next = i + 1 < c.stops.size() ? &s[i + 1] : nullptr;
        }
        Recording rec = record([&](fz_context *ctx, fz_device *dev) {
            // No path is passed; a case with no stops passes null instead of the array.
            ybs_fill_gradient(ctx, dev, nullptr, c.stops.empty() ? nullptr : s, c.linear, &m);
        });
        ASSERT_EQ(rec.calls.size(), c.shade ? 1u : 0u) << c.name;
        for (const auto &[k, v] : c.red)
            EXPECT_NEAR(rec.calls[0].samples[k][0], v, 1e-5) << c.name << " sample " << k;
    }
}

TEST(YbsPaint, BitmapFillsCoverTheWholeBitmap)
{
    // Fill matrix: 1 point per pixel, at (5, 7).
    const ybs_matrix m{1, 0, 5, 0, 1, 7};
    for (bool masked : {false, true}) {
        Recording rec = record([&](fz_context *ctx, fz_device *dev) {
            fz_pixmap *pix = newBitmap(ctx, 4, 3);
            // The path covers only a sliver of the bitmap, yet the image is drawn at the bitmap's
            // full size.
            fz_path *path = fz_new_path(ctx); // a smaller shape than the bitmap
            fz_moveto(ctx, path, 5, 7);
            fz_lineto(ctx, path, 6, 7);
            fz_try(ctx)
            {
                if (masked)
                    ybs_fill_bitmap_masked(ctx, dev, path, pix, &m);
                else
                    ybs_fill_bitmap(ctx, dev, path, pix, &m);
            }
            fz_always(ctx)
            {
                fz_drop_path(ctx, path);
                fz_drop_pixmap(ctx, pix);
            }
            fz_catch(ctx) fz_rethrow(ctx);
        });
        const std::vector<Call> images = rec.of(RD_FILL_IMAGE);
        ASSERT_EQ(images.size(), 1u) << masked;
        const fz_matrix &ctm = images[0].ctm;
        // [a*W, d*W, -b*H, -e*H, c + b*H + 0.5, f + e*H + 0.5]
        EXPECT_FLOAT_EQ(ctm.a, 4);
        EXPECT_FLOAT_EQ(ctm.b, 0);
        EXPECT_FLOAT_EQ(ctm.c, 0);
        EXPECT_FLOAT_EQ(ctm.d, -3);
        EXPECT_FLOAT_EQ(ctm.e, 5.5);
        EXPECT_FLOAT_EQ(ctm.f, 10.5);
        EXPECT_EQ(images[0].imgW, 4);
        EXPECT_EQ(images[0].imgH, 3);
        EXPECT_FLOAT_EQ(images[0].alpha, 1);
        EXPECT_TRUE(rec.of(RD_FILL_PATH).empty());
        EXPECT_EQ(rec.pushes, rec.pops) << masked;
        EXPECT_EQ(rec.containerLen, 0) << masked;
        if (masked) {
            // The masked form first clips to an alpha-only mask of the same size and matrix, then
            // draws the image inside that clip, then pops the clip.
            EXPECT_EQ(describe(rec), "clipmask@0 image@1 pop@1 ");
            const Call &mask = rec.calls[0];
            EXPECT_TRUE(mask.imgAlphaOnly);
            EXPECT_EQ(mask.imgW, 4);
            EXPECT_EQ(mask.imgH, 3);
            EXPECT_FLOAT_EQ(mask.ctm.d, -3);
        }
    }
    // A device that fails to paint still gets its mask clip taken off.
    qn::EngineResult res;
    Recording failed = record(
        [&](fz_context *ctx, fz_device *dev) {
            // The device fails on its second call, which is the image drawn after the mask clip;
            // the clip must still be closed, leaving no container open.
            reinterpret_cast<rd_device *>(dev)->fail_at = 2;
            fz_pixmap *pix = newBitmap(ctx, 2, 2);
            fz_try(ctx) ybs_fill_bitmap_masked(ctx, dev, nullptr, pix, &m);
            fz_always(ctx) fz_drop_pixmap(ctx, pix);
            fz_catch(ctx) fz_rethrow(ctx);
        },
        &res);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(failed.containerLen, 0);
}

TEST(YbsPaint, BitmapFillsOfAPlacedShape)
{
    // The page dictionary holds a shape whose fills name bitmap 7 twice
    // and bitmap 8 (a shape, not a bitmap) once.
    ShapeRecords r(2, 0);
    r.change(std::make_pair(0, 0), std::nullopt, 1).lineTo(200, 0).lineTo(200, 200).lineTo(0, 0);
    r.change(std::make_pair(0, 0), std::nullopt, 2).lineTo(0, 200).lineTo(200, 200).lineTo(0, 0);
    r.change(std::make_pair(0, 0), std::nullopt, 3).lineTo(0, 100).lineTo(100, 100).lineTo(0, 0);
    // 20<<16 is 20.0 in 16.16 fixed point, so each pixel is 20 twips, or one point; the
    // translation of 400, 200 twips is (20, 10) points.
    Matrix bm = Matrix::scale(20 << 16, 20 << 16, 400, 200); // one pixel per point, at (20, 10)
    Record shape(defineShape(3, 1, 0, 200, 0, 200,
                             {FillStyle::bitmap(7, bm, 0x41), FillStyle::bitmap(7, bm, 0x40),
                              FillStyle::bitmap(8, bm, 0x41)},
                             {}, r));
    for (int type : {YBS_CHAR_BITMAP, YBS_CHAR_BITMAP_ALPHA}) {
        bool bitmapGone = false, shapeKept = false;
        Recording rec = record([&](fz_context *ctx, fz_device *dev) {
            // This is the smallest draw state the call needs: an empty clip table, an identity
            // base matrix, the device, a page dictionary and default placement values.
            ybs_draw_state st{};
            ybs_cliptab_init(&st.clips);
            swf_matrix_identity(&st.base);
            st.dev = dev;
            st.dict = ybs_chardict_new(ctx, YBS_PAGE_DICT_CAPACITY);
            ybs_character *sh = nullptr;
            fz_var(sh);
            fz_try(ctx)
            {
                st.defaults = ybs_placement_new(ctx);
                auto *bmEntry = static_cast<ybs_character *>(fz_calloc(ctx, 1, sizeof(ybs_character)));
                bmEntry->id = 7;
                bmEntry->type = static_cast<uint8_t>(type);
                // The dictionary gets the bitmap entry first; the pixmap is attached to it
                // afterward.
                ybs_chardict_insert(st.dict, 7, bmEntry);
                bmEntry->data = newBitmap(ctx, 3, 2);
                auto *other = static_cast<ybs_character *>(fz_calloc(ctx, 1, sizeof(ybs_character)));
                other->id = 8;
                other->type = YBS_CHAR_SHAPE;
                ybs_chardict_insert(st.dict, 8, other);
                sh = static_cast<ybs_character *>(fz_calloc(ctx, 1, sizeof(ybs_character)));
                sh->id = 1;
                sh->type = YBS_CHAR_SHAPE;
                // The shape character is built by hand from the DefineShape body and never goes
                // into the dictionary, so the test frees it itself.
                sh->tag = swf_new_tag(ctx, shape.id, static_cast<uint32_t>(shape.body.size()));
                std::memcpy(sh->tag->data, shape.body.data(), shape.body.size());
                swf_placeobject po;
                swf_parse_placeobject(ctx, nullptr, &po);
                // 200 twips moves the placement 10 points right, and the bitmap moves with it: e =
                // 20 + 10 + 0.5 = 30.5, f = 10 + H (2) + 0.5 = 12.5.
                po.matrix.tx = 200; // the bitmap follows the placement: 10 points right
                po.depth = 1;
                ybs_draw_character(ctx, &st, &po, sh);
                bitmapGone = ybs_chardict_find(st.dict, 7) == nullptr;
                shapeKept = ybs_chardict_find(st.dict, 8) != nullptr;
            }
            fz_always(ctx)
            {
                ybs_character_free(ctx, sh);
                ybs_placement_drop(ctx, st.defaults);
                ybs_chardict_drop(ctx, st.dict);
            }
            fz_catch(ctx) fz_rethrow(ctx);
        });
        const std::vector<Call> images = rec.of(RD_FILL_IMAGE);
        // The first fill that names bitmap 7 paints it and takes it out of the dictionary, so the
        // second fill naming 7 finds nothing to paint, and id 8, a shape, is never painted and
        // stays in the dictionary.
        ASSERT_EQ(images.size(), 1u) << "painted by the first fill that names it: " << describe(rec);
        EXPECT_TRUE(bitmapGone);
        EXPECT_TRUE(shapeKept);
        EXPECT_FLOAT_EQ(images[0].ctm.a, 3);
        EXPECT_FLOAT_EQ(images[0].ctm.d, -2);
        EXPECT_FLOAT_EQ(images[0].ctm.e, 30.5);
        EXPECT_FLOAT_EQ(images[0].ctm.f, 12.5);
        // Only the alpha bitmap type adds a mask clip around the image.
        EXPECT_EQ(static_cast<int>(rec.of(RD_CLIP_IMAGE_MASK).size()), type == YBS_CHAR_BITMAP_ALPHA ? 1 : 0);
        EXPECT_EQ(rec.pushes, rec.pops);
    }
}

TEST(YbsPaint, UnplacedBitmapsAreDroppedWithTheDictionary)
{
    int refsBefore = 0, refsAfter = 0;
    auto r = onEngine([&](fz_context *ctx) {
        fz_pixmap *pix = newBitmap(ctx, 2, 2);
        ybs_chardict *dict = nullptr;
        fz_var(dict);
        fz_try(ctx)
        {
            dict = ybs_chardict_new(ctx, YBS_PAGE_DICT_CAPACITY);
            auto *e = static_cast<ybs_character *>(fz_calloc(ctx, 1, sizeof(ybs_character)));
            e->id = 3;
            e->type = YBS_CHAR_BITMAP;
            // The extra reference makes the entry own one reference while the test keeps its own,
            // which is why the count is 2 after the insert.
            e->data = fz_keep_pixmap(ctx, pix);
            ybs_chardict_insert(dict, 3, e);
            refsBefore = pix->storable.refs;
            // Dropping the dictionary releases the entry's reference; dict is then set to null so
            // the fz_always block does not drop it a second time.
            ybs_chardict_drop(ctx, dict);
            dict = nullptr;
            refsAfter = pix->storable.refs;
        }
        fz_always(ctx)
        {
            ybs_chardict_drop(ctx, dict);
            fz_drop_pixmap(ctx, pix);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    ASSERT_TRUE(r.ok) << err(r);
    EXPECT_EQ(refsBefore, 2);
    EXPECT_EQ(refsAfter, 1);
}

TEST(YbsPaint, ClipTableRegistersUpTo256Depths)
{
    ybs_cliptab t;
    ybs_cliptab_init(&t);
    // Register returns 1 on success and counts repeat registrations of the same depth; remove
    // clears that depth's whole count.
    EXPECT_EQ(ybs_cliptab_count(&t, 5), 0);
    EXPECT_EQ(ybs_cliptab_register(&t, 5), 1);
    EXPECT_EQ(ybs_cliptab_register(&t, 5), 1);
    EXPECT_EQ(ybs_cliptab_count(&t, 5), 2);
    ybs_cliptab_remove(&t, 5);
    EXPECT_EQ(ybs_cliptab_count(&t, 5), 0);
    // Filling every slot with depths 1..YBS_CLIPTAB_SIZE leaves no room, so a new depth is refused
    // and nothing is counted for it.
    for (int d = 1; d <= YBS_CLIPTAB_SIZE; ++d)
        EXPECT_EQ(ybs_cliptab_register(&t, d), 1);
    EXPECT_EQ(ybs_cliptab_register(&t, 1000), 0);
    EXPECT_EQ(ybs_cliptab_count(&t, 1000), 0);
    // A full table still accepts more registrations of a depth it already holds, since those only
    // raise the depth's count.
    EXPECT_EQ(ybs_cliptab_register(&t, 256), 1) << "a registered depth still counts";
    EXPECT_EQ(ybs_cliptab_count(&t, 256), 2);
    ybs_cliptab_remove(&t, 17);
    // Removing depth 17 frees its slot, so depth 1000, refused before, now fits.
    EXPECT_EQ(ybs_cliptab_register(&t, 1000), 1) << "a freed entry is taken again";
}
