// SWF bitmap records decoded into pixmaps: pixel formulas, row order,
// palettes, JPEG streams, and hostile records that must fail cleanly.

#include "support_draw.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QLoggingCategory>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace qn::fx;
using namespace qn::test;

namespace {

using Px = std::array<int, 4>;

// Returns "(ok)" for a successful result and the error text otherwise. This gives failure messages
// and the substring searches below a string in both cases.
std::string err(const qn::EngineResult &r)
{
    return r.ok ? std::string("(ok)") : r.error.toStdString();
}

// Captures one decode: the engine result, whether no pixmap came back, whether it was RGB with
// alpha, its size and component count, a copy of the samples packed without stride padding, and
// the text captured while decoding.
struct Decoded {
    qn::EngineResult result;
    bool none = false;
    bool rgb = false;
    int w = 0, h = 0, n = 0;
    std::vector<unsigned char> samples;
    std::string stderrText;
    // A pixel of the pixmap as stored: row 0 is the picture's last row.
    Px stored(int x, int y) const
    {
        // The samples are packed at w * n bytes per row. For example, with w = 3 and n = 4, pixel
        // (2, 1) starts at (1 * 3 + 2) * 4 = 20. Four components are read, so this relies on n
        // being at least 4.
        const size_t i = (static_cast<size_t>(y) * w + x) * n;
        return {samples[i], samples[i + 1], samples[i + 2], samples[i + 3]};
    }
};

// The engine's warnings reach the "quillnest.engine" log category (as info
// lines, off by default); while a record decodes they are collected as the
// engine's own handler printed them, after what the decoder wrote itself.
std::mutex g_warningsLock;
// Both the message handler and decode touch this string, always under g_warningsLock.
std::string g_warnings;
QtMessageHandler g_previousHandler = nullptr;

// Anything other than an info line in the engine's category goes to the handler that was installed
// before, so only engine warnings are collected.
void collectEngineWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtInfoMsg || qstrcmp(context.category, "quillnest.engine") != 0) {
        if (g_previousHandler)
            g_previousHandler(type, context, message);
        return;
    }
    std::lock_guard<std::mutex> lock(g_warningsLock);
    // The "warning: " prefix is what the stderrText expectations match, as in "warning: bitmap 5
    // has no pixels\n".
    g_warnings += "warning: " + message.toStdString() + "\n";
}

Decoded decode(Record &rec)
{
    Decoded out;
    {
        std::lock_guard<std::mutex> lock(g_warningsLock);
        // Cleared before each record so that warnings from an earlier decode never appear in this
        // one.
        g_warnings.clear();
    }
    // The category's info lines are off by default, so without this rule the handler would never
    // see them.
    QLoggingCategory::setFilterRules(QStringLiteral("quillnest.engine.info=true"));
    // The handler that was installed before is kept so it can be chained to and put back after the
    // decode.
    g_previousHandler = qInstallMessageHandler(collectEngineWarning);
    testing::internal::CaptureStderr();
    out.result = onEngine([&](fz_context *ctx) {
        fz_pixmap *pix = ybs_bitmap_from_tag(ctx, rec.get());
        // A null pixmap means the record defines no bitmap. This outcome is separate from a failed
        // result and is what RecordsThatDefineNoBitmap checks.
        out.none = pix == nullptr;
        if (!pix)
            return;
        out.w = fz_pixmap_width(ctx, pix);
        out.h = fz_pixmap_height(ctx, pix);
        out.n = fz_pixmap_components(ctx, pix);
        // True only when the colourspace is device RGB and the pixmap carries alpha.
        out.rgb = fz_pixmap_colorspace(ctx, pix) == fz_device_rgb(ctx) && fz_pixmap_alpha(ctx, pix);
        const unsigned char *s = fz_pixmap_samples(ctx, pix);
        // Rows are copied one at a time because the stride can be wider than w * n. The copy is
        // packed so that stored() can index it directly.
        const size_t stride = static_cast<size_t>(fz_pixmap_stride(ctx, pix));
        out.samples.resize(static_cast<size_t>(out.w) * out.h * out.n);
        for (int y = 0; y < out.h; ++y)
            std::memcpy(&out.samples[static_cast<size_t>(y) * out.w * out.n], s + y * stride,
                        static_cast<size_t>(out.w) * out.n);
        // The pixmap is dropped inside the callback while its context is still in hand.
        fz_drop_pixmap(ctx, pix);
    });
    // Teardown runs in reverse order: the stderr text is taken, the earlier handler is restored,
    // and the filter rules are reset.
    out.stderrText = testing::internal::GetCapturedStderr();
    qInstallMessageHandler(g_previousHandler);
    QLoggingCategory::setFilterRules(QString());
    // The lock is held until return, so the appended warnings are read whole.
    std::lock_guard<std::mutex> lock(g_warningsLock);
    out.stderrText += g_warnings;
    return out;
}

Decoded decode(const Bytes &record)
{
    // Wraps raw record bytes. The Record overload above is also used directly for records that are
    // built differently, such as the cut ones.
    Record rec(record);
    return decode(rec);
}

::testing::AssertionResult near(Px got, Px want, int tolerance)
{
    // Every channel is compared against an absolute tolerance. On failure the message prints both
    // whole pixels.
    for (int i = 0; i < 4; ++i)
        if (std::abs(got[i] - want[i]) > tolerance)
            return ::testing::AssertionFailure() << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", "
                                                 << got[3] << "), want (" << want[0] << ", " << want[1] << ", "
                                                 << want[2] << ", " << want[3] << ")";
    return ::testing::AssertionSuccess();
}

// Builds w * h packed RGB triples of one colour, used as input to jpegEncode.
Bytes solidRgb(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    Bytes p;
    for (int i = 0; i < w * h; ++i)
        p.insert(p.end(), {r, g, b});
    return p;
}

// An 8 x 8 JPEG, top half red, bottom half blue.
Bytes twoBandJpeg(bool grey = false)
{
    Bytes p;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            if (grey)
                p.push_back(y < 4 ? 40 : 210);
            else if (y < 4)
                p.insert(p.end(), {255, 0, 0});
            else
                p.insert(p.end(), {0, 0, 255});
        }
    // Quality 100 keeps the two bands close to their source values; callers still allow a
    // tolerance of 8.
    return jpegEncode(8, 8, p, grey, 100);
}

Bytes body(const Bytes &record)
{
    // Parses the record and returns only its body, so that tests can patch bytes and rewrap them
    // with withBody.
    return Record(record).body;
}

// The record with its body replaced.
Bytes withBody(int id, const Bytes &b)
{
    return tag(id, b, true);
}

} // namespace

// Each case is a single-colour image, so every pixel must match the same expected value. For the
// half-alpha case, D = 16711680 / 128 = 130560, and 64 * 130560 >> 16 = 127.5, which truncates to
// 127. In the wrap case, blue 1 gives 1 * 16711680 >> 16 = 255. The JPEG cases allow a tolerance
// of 3 for compression loss. The clear case uses 0, since a zero cap forces every channel to 0.
TEST(YbsBitmap, PixelFormulas)
{
    struct Case {
        const char *name;
        Bytes record;
        Px want;
        int tolerance;
    };
    const Case cases[] = {
        // Lossless2 ARGB: the colour is un-premultiplied with D = 16711680 / A.
        {"lossless2 half alpha", defineBitsLosslessArgb(2, 1, 1, 1, {128, 64, 64, 64}), {127, 127, 127, 128}, 0},
        {"lossless2 zero alpha", defineBitsLosslessArgb(2, 1, 1, 1, {0, 90, 80, 70}), {0, 0, 0, 0}, 0},
        {"lossless2 opaque", defineBitsLosslessArgb(2, 1, 1, 1, {255, 10, 20, 30}), {10, 20, 30, 255}, 0},
        // 2 * D >> 16 = 510: only the low 8 bits stay.
        {"lossless2 colour above alpha wraps", defineBitsLosslessArgb(2, 1, 1, 1, {1, 2, 0, 1}), {254, 0, 255, 1}, 0},
        {"lossless ARGB ignores A", defineBitsLosslessArgb(1, 1, 1, 1, {0, 1, 2, 3}), {1, 2, 3, 255}, 0},
        {"lossless ARGB opaque A", defineBitsLosslessArgb(1, 1, 1, 1, {77, 200, 100, 50}), {200, 100, 50, 255}, 0},
        // JPEG3: each colour channel is capped by the alpha.
        {"jpeg3 alpha 80", defineBitsJpeg3(1, jpegEncode(8, 8, solidRgb(8, 8, 200, 100, 50), false, 100), Bytes(64, 80)),
         {80, 80, 50, 80}, 3},
        {"jpeg3 opaque", defineBitsJpeg3(1, jpegEncode(8, 8, solidRgb(8, 8, 200, 100, 50), false, 100), Bytes(64, 255)),
         {200, 100, 50, 255}, 3},
        {"jpeg3 clear", defineBitsJpeg3(1, jpegEncode(8, 8, solidRgb(8, 8, 200, 100, 50), false, 100), Bytes(64, 0)),
         {0, 0, 0, 0}, 0},
        {"jpeg2 opaque", defineBitsJpeg2(1, jpegEncode(8, 8, solidRgb(8, 8, 200, 100, 50), false, 100)),
         {200, 100, 50, 255}, 3},
    };
    for (const Case &c : cases) {
        // ASSERT stops at the first failing case, so later cases are not reported once one fails.
        const Decoded d = decode(c.record);
        ASSERT_TRUE(d.result.ok) << c.name << ": " << err(d.result);
        ASSERT_FALSE(d.none) << c.name << ": " << d.stderrText;
        EXPECT_TRUE(d.rgb) << c.name;
        ASSERT_EQ(d.n, 4) << c.name;
        for (int y = 0; y < d.h; ++y)
            for (int x = 0; x < d.w; ++x)
                ASSERT_TRUE(near(d.stored(x, y), c.want, c.tolerance)) << c.name << " at " << x << "," << y;
    }
}

// With three picture rows, band = 1 and mid = 0, so rows 0, 1 and 2 are checked. The 24-row JPEG
// gives band = 8 and mid = 4, so rows 4, 12 and 20 are checked, the centres of each band, away
// from the edges where colours blur.
TEST(YbsBitmap, RowsAreStoredBottomUp)
{
    // Picture rows top-down: red, green, blue (1 pixel wide).
    struct Case {
        const char *name;
        Bytes record;
        int tolerance;
    };
    Bytes jpegPixels;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 8; ++x) {
            // Rows 0–7 are red, 8–15 are green and 16–23 are blue.
            const int band = y / 8;
            jpegPixels.insert(jpegPixels.end(), {uint8_t(band == 0 ? 255 : 0), uint8_t(band == 1 ? 255 : 0),
                                                 uint8_t(band == 2 ? 255 : 0)});
        }
    const Case cases[] = {
        {"lossless ARGB", defineBitsLosslessArgb(1, 1, 1, 3, {0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255}), 0},
        {"lossless palette",
         defineBitsLosslessPalette(1, 1, 1, 3, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}, {0, 1, 2}), 0},
        {"jpeg", defineBitsJpeg2(1, jpegEncode(8, 24, jpegPixels, false, 100)), 8},
    };
    for (const Case &c : cases) {
        const Decoded d = decode(c.record);
        ASSERT_TRUE(d.result.ok && !d.none) << c.name << ": " << err(d.result) << d.stderrText;
        const int band = d.h / 3;
        const int mid = band / 2;
        EXPECT_TRUE(near(d.stored(0, mid), {0, 0, 255, 255}, c.tolerance)) << c.name << ": stored first = blue";
        EXPECT_TRUE(near(d.stored(0, band + mid), {0, 255, 0, 255}, c.tolerance)) << c.name;
        EXPECT_TRUE(near(d.stored(0, 2 * band + mid), {255, 0, 0, 255}, c.tolerance)) << c.name << ": stored last = red";
    }
}

TEST(YbsBitmap, PaletteImages)
{
    // 3 x 2: each index row is padded to 4 bytes; the first data row
    // lands in the last pixmap row.
    const std::vector<Rgba> palette{{10, 20, 30, 255}, {40, 50, 60, 128}, {70, 80, 90, 0}};
    const Bytes indices{0, 1, 2, 2, 1, 0};
    {
        // The arguments are version 1, id 4, 3 x 2 pixels. The first index row {0, 1, 2} is the
        // one read back at stored row 1.
        const Decoded d = decode(defineBitsLosslessPalette(1, 4, 3, 2, palette, indices));
        ASSERT_TRUE(d.result.ok && !d.none) << err(d.result) << d.stderrText;
        ASSERT_EQ(d.w, 3);
        ASSERT_EQ(d.h, 2);
        // RGB palette: alpha 255 for every entry.
        EXPECT_EQ(d.stored(0, 1), (Px{10, 20, 30, 255}));
        EXPECT_EQ(d.stored(1, 1), (Px{40, 50, 60, 255}));
        EXPECT_EQ(d.stored(2, 1), (Px{70, 80, 90, 255}));
        EXPECT_EQ(d.stored(0, 0), (Px{70, 80, 90, 255}));
        EXPECT_EQ(d.stored(2, 0), (Px{10, 20, 30, 255}));
    }
    {
        // Version 2 keeps each palette entry's own alpha.
        const Decoded d = decode(defineBitsLosslessPalette(2, 4, 3, 2, palette, indices));
        ASSERT_TRUE(d.result.ok && !d.none) << err(d.result) << d.stderrText;
        EXPECT_EQ(d.stored(0, 1), (Px{10, 20, 30, 255}));
        EXPECT_EQ(d.stored(1, 1), (Px{40, 50, 60, 128}));
        EXPECT_EQ(d.stored(2, 1), (Px{70, 80, 90, 0}));
    }
    {
        // Indexes at and past the palette's end read as transparent black.
        const Decoded d = decode(defineBitsLosslessPalette(1, 4, 3, 1, {{1, 2, 3, 255}, {4, 5, 6, 255}}, {1, 2, 255}));
        ASSERT_TRUE(d.result.ok && !d.none) << err(d.result) << d.stderrText;
        EXPECT_EQ(d.stored(0, 0), (Px{4, 5, 6, 255}));
        EXPECT_EQ(d.stored(1, 0), (Px{0, 0, 0, 0}));
        EXPECT_EQ(d.stored(2, 0), (Px{0, 0, 0, 0}));
    }
}

TEST(YbsBitmap, JpegStreamsDecode)
{
    const Bytes jpeg = twoBandJpeg();
    // A complete empty image, an end marker followed by a start marker, placed before the real
    // stream.
    Bytes leadingEmpty{0xFF, 0xD9, 0xFF, 0xD8};
    leadingEmpty.insert(leadingEmpty.end(), jpeg.begin(), jpeg.end());
    // A table block and an image block back to back: the end and start
    // markers between them are dropped wherever they stand.
    ASSERT_EQ(jpeg[0], 0xFF);
    ASSERT_EQ(jpeg[1], 0xD8);
    // The JPEG's own start marker is skipped, so the stream reads start, end, start, then the rest
    // of the image.
    Bytes joined{0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD8};
    joined.insert(joined.end(), jpeg.begin() + 2, jpeg.end());
    struct Case {
        const char *name;
        Bytes record;
        Px top, bottom;
    };
    const Case cases[] = {
        {"plain", defineBitsJpeg2(9, jpeg), {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"leading empty image", defineBitsJpeg2(9, leadingEmpty), {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"markers after the start", defineBitsJpeg2(9, joined), {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"jpeg3 with the prefix", defineBitsJpeg3(9, leadingEmpty, Bytes(64, 255)), {255, 0, 0, 255},
         {0, 0, 255, 255}},
        {"greyscale", defineBitsJpeg2(9, twoBandJpeg(true)), {40, 40, 40, 255}, {210, 210, 210, 255}},
    };
    for (const Case &c : cases) {
        const Decoded d = decode(c.record);
        ASSERT_TRUE(d.result.ok && !d.none) << c.name << ": " << err(d.result) << d.stderrText;
        EXPECT_EQ(d.w, 8) << c.name;
        EXPECT_EQ(d.h, 8) << c.name;
        // Rows are stored bottom-up, so stored row 7 holds the picture's top, red band and row 0
        // holds the bottom, blue band.
        EXPECT_TRUE(near(d.stored(3, 7), c.top, 8)) << c.name << ": picture top";
        EXPECT_TRUE(near(d.stored(3, 0), c.bottom, 8)) << c.name << ": picture bottom";
    }
}

TEST(YbsBitmap, JpegErrorsRaiseAndReleaseEverything)
{
    const Bytes jpeg = twoBandJpeg();
    // A scan before any frame header.
    const Bytes corrupt{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x12, 0x34};
    Bytes garbled = jpeg;
    // Destroy the frame header's component table.
    for (size_t i = 0; i + 1 < garbled.size(); ++i)
        if (garbled[i] == 0xFF && garbled[i + 1] == 0xC0) {
            // In the frame header, bytes i + 2 to i + 3 are its length, i + 4 the precision, i + 5
            // to i + 8 the height and width, and i + 9 the component count.
            garbled[i + 9] = 9; // nine components
            break;
        }
    Bytes huge = jpeg;
    for (size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xEA; // 60000 rows
            huge[i + 6] = 0x60;
            huge[i + 7] = 0xEA; // 60000 columns
            huge[i + 8] = 0x60;
            break;
        }
    Bytes jpeg3PastEnd = body(defineBitsJpeg3(9, jpeg, Bytes(64, 255)));
    // Bytes 2 to 5 of the body hold the JPEG data's length after the two-byte id. Setting the low
    // two bytes to 0xFF pushes that length beyond the record.
    jpeg3PastEnd[2] = 0xFF; // N far past the record
    jpeg3PastEnd[3] = 0xFF;
    Bytes jpeg3OneOver = body(defineBitsJpeg3(9, jpeg, {}));
    jpeg3OneOver.resize(6 + jpeg.size() - 1); // N = record length - 6 + 1
    Bytes noise;
    // The busy pixel pattern at quality 95 gives a scan long enough that removing 1000 bytes from
    // the end cuts inside the scan rather than the header.
    for (int i = 0; i < 64 * 64 * 3; ++i)
        noise.push_back(static_cast<uint8_t>((i * 7919) % 251));
    const Bytes jpegRecord = defineBitsJpeg2(9, jpegEncode(64, 64, noise, false, 95));
    struct Case {
        const char *name;
        // decode takes a non-const Record, so each case builds a fresh one.
        std::function<Record()> record;
        const char *message;
    };
    const Case cases[] = {
        {"DefineBits", [] { return Record(withBody(6, {1, 0, 0xFF, 0xD8})); },
         "rfxswf: extracting from definebitsjpeg not yet supported\n"},
        {"not a JPEG", [&] { return Record(defineBitsJpeg2(9, {1, 2, 3, 4, 5})); }, "jpeg error"},
        {"scan before the frame", [&] { return Record(defineBitsJpeg2(9, corrupt)); }, "jpeg error"},
        {"bad frame header", [&] { return Record(defineBitsJpeg2(9, garbled)); }, "jpeg error"},
        {"empty data", [&] { return Record(defineBitsJpeg2(9, {})); }, "ends in its header"},
        {"cut in the header", [&] { return Record(Record(jpegRecord), 40); }, "ends in its header"},
        {"no end marker", [&] { return Record(defineBitsJpeg2(9, Bytes(jpeg.begin(), jpeg.end() - 2))); },
         "ends early"},
        {"cut in the scan",
         [&] { return Record(Record(jpegRecord), static_cast<uint32_t>(jpegRecord.size() - 1000)); }, "ends early"},
        {"oversized", [&] { return Record(defineBitsJpeg2(9, huge)); }, "bitmap 9 of 60000 x 60000 pixels is too large"},
        {"jpeg3 data past the record", [&] { return Record(withBody(35, jpeg3PastEnd)); }, "runs past the record"},
        {"jpeg3 data one byte past", [&] { return Record(withBody(35, jpeg3OneOver)); }, "runs past the record"},
        {"jpeg3 without its length", [&] { return Record(withBody(35, {9, 0, 1})); }, "ends early"},
    };
    for (const Case &c : cases) {
        Record rec = c.record();
        const Decoded d = decode(rec);
        EXPECT_FALSE(d.result.ok) << c.name;
        // Each message only has to appear somewhere in the error text.
        EXPECT_NE(err(d.result).find(c.message), std::string::npos) << c.name << ": " << err(d.result);
    }
}

TEST(YbsBitmap, RecordsThatDefineNoBitmap)
{
    Bytes badZlib = body(defineBitsLosslessArgb(1, 5, 2, 2, Bytes(16, 1)));
    // The body starts with the id (2 bytes), the format (1 byte), then the width and height (2
    // bytes each), so byte 7 is the first byte of the zlib stream.
    badZlib[7] ^= 0xFF; // the zlib header
    // Eight bytes are two ARGB pixels for a 1 x 1 image. The leftover data produces zlib's buffer
    // error, -5.
    const Bytes longArgb = body(defineBitsLosslessArgb(1, 5, 1, 1, Bytes(8, 1))); // 1 x 1, data for 2 pixels
    Bytes badAlpha = body(defineBitsJpeg3(9, twoBandJpeg(), Bytes(64, 255)));
    // Flipping bits in the last byte breaks the alpha stream's trailing checksum.
    badAlpha.back() ^= 0x55; // the alpha stream's checksum
    Bytes noAlpha = body(defineBitsJpeg3(9, twoBandJpeg(), {}));
    const Bytes jpeg = twoBandJpeg();
    noAlpha.resize(6 + jpeg.size()); // nothing after the JPEG data
    struct Case {
        const char *name;
        Bytes record;
        const char *stderrText;
    };
    const Case cases[] = {
        {"15-bit colour", withBody(20, {5, 0, 4, 1, 0, 1, 0}),
         "rfxswf: Can't handle 16-bit palette images yet (image 5)\n"},
        {"unknown format", withBody(36, {5, 0, 7, 1, 0, 1, 0}), "rfxswf: Unknown image type 7 in image 5\n"},
        {"data that does not inflate", withBody(20, badZlib), "rfxswf: Zlib error -3 (image 5)\n"},
        {"data longer than the image", withBody(20, longArgb), "rfxswf: Zlib error -5 (image 5)\n"},
        {"no data", withBody(36, {5, 0, 5, 1, 0, 1, 0}), "rfxswf: Zlib error -3 (image 5)\n"},
        {"jpeg3 alpha that does not inflate", withBody(35, badAlpha),
         "rfxswf: Zlib error -3 while extracting definejpeg3\n"},
        {"jpeg3 without alpha data", withBody(35, noAlpha), "rfxswf: Zlib error -3 while extracting definejpeg3\n"},
        {"zero width", withBody(20, {5, 0, 5, 0, 0, 1, 0}), "warning: bitmap 5 has no pixels\n"},
        {"not a bitmap record", withBody(2, {5, 0, 5, 1, 0, 1, 0}), ""},
    };
    for (const Case &c : cases) {
        const Decoded d = decode(c.record);
        // All of these decode without raising. The exact captured text is compared, including an
        // empty string for a record that is not a bitmap.
        ASSERT_TRUE(d.result.ok) << c.name << ": " << err(d.result);
        EXPECT_TRUE(d.none) << c.name;
        EXPECT_EQ(d.stderrText, c.stderrText) << c.name;
    }
}

TEST(YbsBitmap, LosslessRecordsThatRaise)
{
    struct Case {
        const char *name;
        Bytes record;
        const char *message;
    };
    const Case cases[] = {
        {"65535 x 65535", withBody(20, {5, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x9C}),
         "bitmap 5 of 65535 x 65535 pixels is too large"},
        {"8193 x 4097 palette", withBody(36, {5, 0, 3, 0x01, 0x20, 0x01, 0x10, 0, 0x78, 0x9C}), "too large"},
        {"ends before the height", withBody(20, {5, 0, 5, 1, 0, 1}), "ends early"},
        {"palette without its size", withBody(20, {5, 0, 3, 1, 0, 1, 0}), "ends early"},
    };
    for (const Case &c : cases) {
        const Decoded d = decode(c.record);
        EXPECT_FALSE(d.result.ok) << c.name;
        EXPECT_NE(err(d.result).find(c.message), std::string::npos) << c.name << ": " << err(d.result);
    }
}

TEST(YbsBitmap, ShortDataLeavesTheRestClear)
{
    // A stream that ends cleanly before the image is full: the missing
    // pixels are zero, never left over memory.
    Bytes b{5, 0, 5, 2, 0, 2, 0};
    const Bytes z = zlibCompress({255, 1, 2, 3}); // one pixel of four
    b.insert(b.end(), z.begin(), z.end());
    for (int id : {20, 36}) {
        const Decoded d = decode(withBody(id, b));
        ASSERT_TRUE(d.result.ok && !d.none) << id << ": " << err(d.result) << d.stderrText;
        // The one decoded pixel is the picture's top-left, which is stored in row 1 because rows
        // are stored bottom-up.
        EXPECT_EQ(d.stored(0, 1), (Px{1, 2, 3, 255})) << id;
        // Missing pixels are zero. Record 20 still reports alpha 255 because that version forces
        // opaque alpha, while record 36 keeps alpha at 0.
        EXPECT_EQ(d.stored(1, 1), (Px{0, 0, 0, id == 20 ? 255 : 0})) << id;
        EXPECT_EQ(d.stored(0, 0), (Px{0, 0, 0, id == 20 ? 255 : 0})) << id;
    }
}
