// Pages drawn into pixmaps, checked at chosen points: the drawing is seen
// to land where and how it should, not only to be called.

#include "support_draw.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdlib>

using namespace qn::fx;
using namespace qn::test;

namespace {

// Samples are kept row after row without stride padding, n components to a pixel.
struct Pixels {
    qn::EngineResult result;
    int w = 0, h = 0, n = 0;
    std::vector<unsigned char> samples;
    float zoom = 1;
    // The colour at a point in page units.
    std::array<int, 3> at(float x, float y) const
    {
        // Page units times zoom, truncated to a pixel: (30, 25) at zoom 2 reads pixel (60, 50).
        const int px = static_cast<int>(x * zoom), py = static_cast<int>(y * zoom);
        const size_t i = (static_cast<size_t>(py) * w + px) * n;
        return {samples[i], samples[i + 1], samples[i + 2]};
    }
};

// The way the viewer draws a page: a display list recorded with the
// identity, replayed at the zoom.
Pixels renderPage(const QString &path, float zoom, int pageNumber = 0)
{
    Pixels out;
    out.zoom = zoom;
    const QByteArray p = path.toUtf8();
    // The lambda runs on the engine's context; a thrown error leaves result.ok false with its text
    // in result.error, which the bad-bitmap test reads.
    out.result = onEngine([&](fz_context *ctx) {
        fz_document *doc = nullptr;
        fz_page *page = nullptr;
        fz_display_list *list = nullptr;
        fz_pixmap *pix = nullptr;
        // fz_var keeps these pointers valid in fz_always after a jump out of fz_try.
        fz_var(doc);
        fz_var(page);
        fz_var(list);
        fz_var(pix);
        fz_try(ctx)
        {
            doc = fz_open_document(ctx, p.constData());
            page = fz_load_page(ctx, doc, pageNumber);
            // Recorded once at the identity, so the zoom is applied only on replay.
            list = fz_new_display_list_from_page(ctx, page);
            // No alpha channel: the pixmap has a white background and n is 3 for RGB.
            pix = fz_new_pixmap_from_display_list(ctx, list, fz_scale(zoom, zoom), fz_device_rgb(ctx), 0);
            out.w = fz_pixmap_width(ctx, pix);
            out.h = fz_pixmap_height(ctx, pix);
            out.n = fz_pixmap_components(ctx, pix);
            const unsigned char *s = fz_pixmap_samples(ctx, pix);
            const int stride = static_cast<int>(fz_pixmap_stride(ctx, pix));
            out.samples.resize(static_cast<size_t>(out.w) * out.h * out.n);
            // Rows are copied without their padding, so at() can step w * n bytes per row.
            for (int y = 0; y < out.h; ++y)
                std::memcpy(&out.samples[static_cast<size_t>(y) * out.w * out.n], s + static_cast<size_t>(y) * stride,
                            static_cast<size_t>(out.w) * out.n);
        }
        fz_always(ctx)
        {
            // MuPDF's drop functions accept null, so the cleanup works whichever step threw.
            fz_drop_pixmap(ctx, pix);
            fz_drop_display_list(ctx, list);
            fz_drop_page(ctx, page);
            fz_drop_document(ctx, doc);
        }
        // Rethrown so the failure reaches onEngine and shows in result.
        fz_catch(ctx) fz_rethrow(ctx);
    });
    return out;
}

::testing::AssertionResult near(std::array<int, 3> got, std::array<int, 3> want, int tolerance = 6)
{
    // Every channel must be within tolerance; the message lists both colours in full.
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > tolerance)
            return ::testing::AssertionFailure() << "got (" << got[0] << ", " << got[1] << ", " << got[2]
                                                 << "), want (" << want[0] << ", " << want[1] << ", " << want[2]
                                                 << ")";
    return ::testing::AssertionSuccess();
}

Bytes rectPts(uint16_t id, int x0, int y0, int x1, int y1, const FillStyle &fill)
{
    // Points to twips at 20 a point, so 10..50 becomes 200..1000.
    return rectShape(3, id, x0 * 20, y0 * 20, x1 * 20, y1 * 20, {fill});
}

const std::array<int, 3> kWhite{255, 255, 255};

} // namespace

TEST(YbsRender, APageDrawsItsShapesClipsAndGradients)
{
    // A 4-point blue line from (60, 20) to (140, 20).
    ShapeRecords line(0, 1);
    line.change(std::make_pair(1200, 400), std::nullopt, std::nullopt, 1).lineTo(2800, 400);
    const Bytes lineShape = defineShape(3, 2, 1200, 2800, 400, 400, {}, {{80, Rgba{0, 0, 255, 255}}}, line);
    // A linear gradient from red at x = 10 to blue at x = 190 points:
    // a = 90 points is 7200 in the fill matrix's raw scale, c = 100 points.
    const Matrix gm = Matrix::scale(7200, 7200, 2000 - 10, 0);
    // A third place argument makes the shape a clip up to that depth: the clip at depth 3 cuts the
    // green square at depth 4 to 150..170.
    const Bytes records =
        rectPts(1, 10, 10, 50, 40, FillStyle::solid(Rgba{255, 0, 0, 255})) + place(1, 1) + lineShape + place(2, 2) +
        // Clip layer over 150..170 x 10..40, then a green square larger than it.
        rectPts(3, 150, 10, 170, 40, FillStyle::solid(Rgba{0, 0, 0, 255})) + place(3, 3, 4) +
        rectPts(4, 140, 0, 190, 50, FillStyle::solid(Rgba{0, 255, 0, 255})) + place(4, 4) +
        // The gradient under a clip over 10..190 x 60..90.
        rectPts(5, 10, 60, 190, 90, FillStyle::solid(Rgba{0, 0, 0, 255})) + place(5, 5, 6) +
        rectPts(6, 0, 0, 10, 10, FillStyle::linear(gm, {{0, Rgba{255, 0, 0, 255}}, {255, Rgba{0, 0, 255, 255}}})) +
        place(6, 6) +
        // Half-transparent red.
        rectPts(7, 10, 110, 40, 140, FillStyle::solid(Rgba{255, 0, 0, 128})) + place(7, 7);
    const QString path = writeOnePagePackage(records, 200, 150);
    ASSERT_FALSE(path.isEmpty());

    // Zoom 2 checks that positions scale with the zoom and not merely that something is drawn.
    for (float zoom : {1.0f, 2.0f}) {
        Pixels px = renderPage(path, zoom);
        ASSERT_TRUE(px.result.ok) << px.result.error.toStdString();
        // The pixmap is the page size in points times the zoom, e.g. 400 x 300 at zoom 2.
        EXPECT_EQ(px.w, static_cast<int>(200 * zoom));
        EXPECT_EQ(px.h, static_cast<int>(150 * zoom));
        struct Point {
            const char *name;
            float x, y;
            std::array<int, 3> want;
            int tolerance;
        };
        // Gradients and blending get wider tolerances. Midway, x = 100 is half of 10..190, giving
        // about (128, 0, 127); alpha 128 over white gives 255 - 128 = 127 in green and blue.
        const Point points[] = {
            {"inside the red square", 30, 25, {255, 0, 0}, 2},
            {"left of the red square", 5, 25, kWhite, 2},
            {"below the red square", 30, 45, kWhite, 2},
            {"on the blue line", 100, 20, {0, 0, 255}, 2},
            {"beside the blue line", 100, 24, kWhite, 2},
            {"green inside the clip", 160, 25, {0, 255, 0}, 2},
            {"green square left of the clip", 145, 25, kWhite, 2},
            {"green square right of the clip", 180, 25, kWhite, 2},
            {"green square below the clip", 160, 45, kWhite, 2},
            {"gradient near its start", 12, 75, {250, 0, 5}, 8},
            {"gradient in the middle", 100, 75, {128, 0, 127}, 8},
            {"gradient near its end", 188, 75, {5, 0, 250}, 8},
            {"gradient clipped above", 100, 55, kWhite, 2},
            {"gradient clipped below", 100, 95, kWhite, 2},
            {"gradient clipped on the left", 5, 75, kWhite, 2},
            {"half-transparent red over white", 25, 125, {255, 127, 127}, 3},
        };
        for (const Point &p : points)
            EXPECT_TRUE(near(px.at(p.x, p.y), p.want, p.tolerance)) << p.name << " at zoom " << zoom;
    }
}

TEST(YbsRender, AClipLayerEndsAtItsClipDepth)
{
    // Clip at depth 1 up to depth 3; squares at depths 2, 3 and 4 all span
    // the page's width in their own band, and the clip is its left half.
    const Bytes records = rectPts(9, 0, 0, 50, 100, FillStyle::solid(Rgba{0, 0, 0, 255})) + place(9, 1, 3) +
                          rectPts(1, 0, 0, 100, 30, FillStyle::solid(Rgba{255, 0, 0, 255})) + place(1, 2) +
                          rectPts(2, 0, 30, 100, 60, FillStyle::solid(Rgba{0, 255, 0, 255})) + place(2, 3) +
                          rectPts(3, 0, 60, 100, 100, FillStyle::solid(Rgba{0, 0, 255, 255})) + place(3, 4);
    const QString path = writeOnePagePackage(records, 100, 100);
    Pixels px = renderPage(path, 1);
    ASSERT_TRUE(px.result.ok) << px.result.error.toStdString();
    // The left half lies in the clip, so each band's colour shows there; on the right only depth 4
    // shows.
    EXPECT_TRUE(near(px.at(25, 15), {255, 0, 0}, 2));
    EXPECT_TRUE(near(px.at(75, 15), kWhite, 2)) << "depth 2 is clipped";
    EXPECT_TRUE(near(px.at(25, 45), {0, 255, 0}, 2));
    EXPECT_TRUE(near(px.at(75, 45), kWhite, 2)) << "depth 3 is clipped";
    EXPECT_TRUE(near(px.at(25, 80), {0, 0, 255}, 2));
    EXPECT_TRUE(near(px.at(75, 80), {0, 0, 255}, 2)) << "depth 4 is not";
}

TEST(YbsRender, BitmapsAreStoredBottomUpAndPaintedWhole)
{
    // An 8 x 8 bitmap in quadrants, stored bottom-up: stored rows 0..3 are
    // the picture's lower half. Lower half: red, green; upper half: blue,
    // then white (or transparent for the masked fill).
    for (bool masked : {false, true}) {
        std::vector<unsigned char> out;
        int stride = 0;
        auto r = onEngine([&](fz_context *ctx) {
            // An RGB pixmap with alpha, 4 bytes a pixel, matching the 4-byte quad entries.
            fz_pixmap *bm = fz_new_pixmap(ctx, fz_device_rgb(ctx), 8, 8, nullptr, 1);
            fz_pixmap *page = nullptr;
            fz_device *dev = nullptr;
            fz_var(page);
            fz_var(dev);
            fz_try(ctx)
            {
                // A pixel's entry is half-row * 2 + half-column; stored rows 4..7 take blue and
                // white (or fully transparent), which must end up at the top.
                const unsigned char quad[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                                                  {static_cast<unsigned char>(masked ? 0 : 255),
                                                   static_cast<unsigned char>(masked ? 0 : 255),
                                                   static_cast<unsigned char>(masked ? 0 : 255),
                                                   static_cast<unsigned char>(masked ? 0 : 255)}};
                unsigned char *s = fz_pixmap_samples(ctx, bm);
                const int bs = static_cast<int>(fz_pixmap_stride(ctx, bm));
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        std::memcpy(s + y * bs + x * 4, quad[(y >= 4 ? 2 : 0) + (x >= 4 ? 1 : 0)], 4);
                // The target has no alpha, 3 bytes a pixel, cleared to white.
                page = fz_new_pixmap(ctx, fz_device_rgb(ctx), 60, 60, nullptr, 0);
                fz_clear_pixmap_with_value(ctx, page, 255);
                dev = fz_new_draw_device(ctx, fz_identity, page);
                // 5 points a pixel, at (10, 10) after the half-point shift;
                // the path is a sliver.
                const ybs_matrix m{5, 0, 9.5, 0, 5, 9.5};
                // A path this small covers almost nothing, so colour far from it shows that the
                // bitmap is painted whole.
                fz_path *path = fz_new_path(ctx);
                fz_moveto(ctx, path, 10, 10);
                fz_lineto(ctx, path, 11, 11);
                // The inner block frees the path even when the fill throws.
                fz_try(ctx)
                {
                    if (masked)
                        ybs_fill_bitmap_masked(ctx, dev, path, bm, &m);
                    else
                        ybs_fill_bitmap(ctx, dev, path, bm, &m);
                }
                fz_always(ctx) fz_drop_path(ctx, path);
                fz_catch(ctx) fz_rethrow(ctx);
                // The device is closed before the samples are read, so the drawing is complete.
                fz_close_device(ctx, dev);
                stride = static_cast<int>(fz_pixmap_stride(ctx, page));
                const unsigned char *ps = fz_pixmap_samples(ctx, page);
                out.assign(ps, ps + static_cast<size_t>(stride) * fz_pixmap_height(ctx, page));
            }
            fz_always(ctx)
            {
                fz_drop_device(ctx, dev);
                fz_drop_pixmap(ctx, page);
                fz_drop_pixmap(ctx, bm);
            }
            fz_catch(ctx) fz_rethrow(ctx);
        });
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        auto at = [&](int x, int y) {
            // Three bytes a pixel in the alpha-free target.
            const size_t i = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
            return std::array<int, 3>{out[i], out[i + 1], out[i + 2]};
        };
        EXPECT_TRUE(near(at(20, 40), {255, 0, 0}, 2)) << "first stored rows at the bottom, masked " << masked;
        EXPECT_TRUE(near(at(40, 40), {0, 255, 0}, 2)) << masked;
        EXPECT_TRUE(near(at(20, 20), {0, 0, 255}, 2)) << "far from the sliver of a path, masked " << masked;
        EXPECT_TRUE(near(at(40, 20), kWhite, 2)) << masked;
        EXPECT_TRUE(near(at(55, 55), kWhite, 2)) << masked;
        EXPECT_TRUE(near(at(5, 5), kWhite, 2)) << masked;
    }
}

namespace {

// A closed rectangle glyph outline in the font's own units (SWF y down).
Bytes glyphBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    ShapeRecords r(1, 0);
    // The outline returns to its start, so the box is closed.
    r.change(std::make_pair(x0, y0), std::nullopt, 1).lineTo(x1, y0).lineTo(x1, y1).lineTo(x0, y1).lineTo(x0, y0);
    return r.finish();
}

QString writePackage(const Bytes &header, const std::vector<Bytes> &pages, int w, int h)
{
    // Each call gets its own folder, so packages written by one test never overwrite each other.
    static int counter = 0;
    const QString dir = qn::test::freshFolder(QStringLiteral("ybs-fonts-bitmaps-%1").arg(++counter));
    std::vector<PackagePage> pp;
    for (const Bytes &p : pages)
        pp.push_back({w, h, p});
    if (!writeYbsPackage(dir, {{header, pp}}))
        return {};
    // The path handed to renderPage is the package's doc.ybs.
    return dir + "/doc.ybs";
}

TextRun textRun(uint16_t font, int16_t x, int16_t y)
{
    TextRun r;
    r.fontId = font;
    // 480 twips are 24 points.
    r.height = 480; // 24 points
    r.color = Rgba{0, 0, 0, 255};
    r.x = x;
    r.y = y;
    // A single glyph, index 0, with no advance.
    r.glyphs = {{0, 0}};
    return r;
}

} // namespace

TEST(YbsRender, TextShowsInTheHeaderFontsAboveItsBaseline)
{
    // Every glyph is a box 500 units wide and 700 high above the baseline
    // on a 1024 em (DefineFont3 writes 20 times the units). At 24 points:
    // 11.7 x 16.4 points. Baselines at y = 50.
    const Bytes fonts =
        defineFont2(3, 1, "Three", {{glyphBox(0, -14000, 10000, 0), 0, 'A'}}, FontLayout{20000, 4000, 0}) +
        defineFont2(2, 2, "Two", {{glyphBox(0, -700, 500, 0), 0, 'B'}}, FontLayout{900, 200, 0}) +
        // Reaches 200 units left of its origin: drawn there, not moved.
        defineFont2(3, 3, "Left", {{glyphBox(-4000, -14000, 6000, 0), 0, 'C'}}, std::nullopt);
    // The runs start at 400, 1200 and 2400 twips: x = 20, 60 and 120 points. Font 1's box spans
    // 20..31.7 and rises to 50 - 16.4 = 33.6, so (26, 31) and (34, 42) lie outside it. Font 3's
    // box runs from -200 to 300 units, or 115.3..127.0, which (117, 42) and (129, 42) test.
    const Bytes page = defineText(2, 10, 0, 4000, 0, 2000, Matrix{},
                                  {textRun(1, 400, 1000), textRun(2, 1200, 1000), textRun(3, 2400, 1000)}) +
                       place(10, 1);
    // The header page size is 200 x 100 points, matching the package pages.
    const QString path = writePackage(simpleHeader(200, 100, fonts), {simplePage(page)}, 200, 100);
    ASSERT_FALSE(path.isEmpty());
    for (float zoom : {1.0f, 2.0f}) {
        const Pixels px = renderPage(path, zoom);
        ASSERT_TRUE(px.result.ok) << px.result.error.toStdString();
        struct Point {
            const char *name;
            float x, y;
            std::array<int, 3> want;
        };
        const Point points[] = {
            {"DefineFont3 glyph", 26, 42, {0, 0, 0}},
            {"DefineFont3 glyph is above the baseline", 26, 54, kWhite},
            {"DefineFont3 glyph is 16 points high", 26, 31, kWhite},
            {"DefineFont3 glyph is 12 points wide", 34, 42, kWhite},
            {"DefineFont2 glyph, size times 20", 66, 42, {0, 0, 0}},
            {"DefineFont2 glyph ends", 74, 42, kWhite},
            {"DefineFont2 glyph is above the baseline", 66, 54, kWhite},
            {"glyph left of its origin", 117, 42, {0, 0, 0}},
            {"glyph left of its origin ends", 129, 42, kWhite},
        };
        for (const Point &p : points)
            EXPECT_TRUE(near(px.at(p.x, p.y), p.want, 10)) << p.name << " at zoom " << zoom;
    }
}

namespace {

Bytes bitmapRect(uint16_t shapeId, uint16_t bitmapId, int x0, int y0, int x1, int y1, int pointsPerPixel)
{
    // A 16.16 scale: one bitmap pixel covers pointsPerPixel points, as pointsPerPixel * 20 twips,
    // shifted into the fixed-point form; the translation puts the bitmap's corner at the shape's
    // top-left.
    const int32_t s = pointsPerPixel * 20 << 16;
    return rectPts(shapeId, x0, y0, x1, y1, FillStyle::bitmap(bitmapId, Matrix::scale(s, s, x0 * 20, y0 * 20), 0x41));
}

} // namespace

TEST(YbsRender, DecodedBitmapsFillTheirShapes)
{
    // 2 x 2 palette: top row red, blue; bottom row green, white.
    const Bytes palette = defineBitsLosslessPalette(
        1, 20, 2, 2, {{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 255, 255, 255}}, {0, 1, 2, 3});
    // 8 x 8 JPEG: top half red, bottom half blue.
    Bytes bands;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            bands.insert(bands.end(), {uint8_t(y < 4 ? 255 : 0), 0, uint8_t(y < 4 ? 0 : 255)});
    const Bytes jpeg = defineBitsJpeg2(21, jpegEncode(8, 8, bands, false, 100));
    // 8 x 8 green JPEG whose lower half is transparent.
    Bytes green;
    for (int i = 0; i < 64; ++i)
        green.insert(green.end(), {0, 255, 0});
    Bytes alpha(64, 255);
    std::fill(alpha.begin() + 32, alpha.end(), 0);
    const Bytes jpeg3 = defineBitsJpeg3(22, jpegEncode(8, 8, green, false, 100), alpha);
    // At 20 points a pixel, the palette's columns meet at x = 40 and its rows at y = 30. The JPEGs
    // at 5 points a pixel fill 40 x 40 points, with the band change at y = 30.
    const Bytes records = palette + bitmapRect(1, 20, 20, 10, 60, 50, 20) + place(1, 1) + jpeg +
                          bitmapRect(2, 21, 80, 10, 120, 50, 5) + place(2, 2) + jpeg3 +
                          bitmapRect(3, 22, 140, 10, 180, 50, 5) + place(3, 3);
    const QString path = writeOnePagePackage(records, 200, 60);
    const Pixels px = renderPage(path, 1);
    ASSERT_TRUE(px.result.ok) << px.result.error.toStdString();
    struct Point {
        const char *name;
        float x, y;
        std::array<int, 3> want;
    };
    const Point points[] = {
        {"palette top left", 30, 20, {255, 0, 0}},   {"palette top right", 50, 20, {0, 0, 255}},
        {"palette bottom left", 30, 40, {0, 255, 0}}, {"palette bottom right", 50, 40, {255, 255, 255}},
        {"jpeg top", 100, 18, {255, 0, 0}},          {"jpeg bottom", 100, 42, {0, 0, 255}},
        {"jpeg3 opaque half", 160, 18, {0, 255, 0}}, {"jpeg3 clear half", 160, 42, kWhite},
    };
    // JPEG loss and edge blur call for a tolerance of 12; the sample points stay clear of band
    // edges.
    for (const Point &p : points)
        EXPECT_TRUE(near(px.at(p.x, p.y), p.want, 12)) << p.name;
}

TEST(YbsRender, ABadBitmapFailsItsPageAndTheNextPageRenders)
{
    // A 1 x 1 red bitmap at 20 points a pixel fills the square 10..30, which the second page must
    // show.
    const Bytes good = defineBitsLosslessPalette(1, 20, 1, 1, {{255, 0, 0, 255}}, {0}) +
                       bitmapRect(1, 20, 10, 10, 30, 30, 20) + place(1, 1);
    Bytes corruptJpeg{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x55, 0x55};
    Bytes noise;
    // The pattern gives the JPEG real data, so cutting it in half leaves its scan unfinished.
    for (int i = 0; i < 32 * 32 * 3; ++i)
        noise.push_back(static_cast<uint8_t>((i * 31) % 256));
    const Bytes whole = jpegEncode(32, 32, noise, false, 90);
    const Bytes truncated(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    Bytes badAlpha = defineBitsJpeg3(20, whole, Bytes(32 * 32, 255));
    // Flipping bits in the tag's last byte, inside the alpha data, keeps that data from inflating.
    badAlpha.back() ^= 0x55;
    struct Case {
        const char *name;
        Bytes bitmap;
        bool pageFails;
    };
    const Case cases[] = {
        {"corrupt JPEG", defineBitsJpeg2(20, corruptJpeg), true},
        {"truncated JPEG", defineBitsJpeg2(20, truncated), true},
        {"DefineBits", tag(6, {20, 0, 0xFF, 0xD8}), true},
        {"oversized lossless", tag(20, {20, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x9C}, true), true},
        // Defines nothing: the fill that names it paints nothing.
        {"JPEG3 alpha that does not inflate", badAlpha, false},
    };
    // Each case gets a two-page package, the bad page first and then the good one, so a failure
    // must stay within its own page.
    for (const Case &c : cases) {
        const Bytes bad = c.bitmap + bitmapRect(1, 20, 10, 10, 30, 30, 20) + place(1, 1);
        const QString path = writePackage(simpleHeader(40, 40), {simplePage(bad), simplePage(good)}, 40, 40);
        const Pixels first = renderPage(path, 1, 0);
        if (c.pageFails) {
            EXPECT_FALSE(first.result.ok) << c.name;
            // The error must come from parsing the page, not from opening the document.
            EXPECT_NE(first.result.error.toStdString().find("cannot parse page content stream"), std::string::npos)
                << c.name << ": " << first.result.error.toStdString();
        } else {
            ASSERT_TRUE(first.result.ok) << c.name << ": " << first.result.error.toStdString();
            // The page renders, and where the fill is the page stays white.
            EXPECT_TRUE(near(first.at(20, 20), kWhite, 2)) << c.name;
        }
        // Whatever happened to the first page, the second renders its red square.
        const Pixels second = renderPage(path, 1, 1);
        ASSERT_TRUE(second.result.ok) << c.name << ": " << second.result.error.toStdString();
        EXPECT_TRUE(near(second.at(20, 20), {255, 0, 0}, 2)) << c.name;
    }
}
