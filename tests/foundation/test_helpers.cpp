/*
 * Checks the colour, text, frame and image helpers against fixed inputs. Colours are compared as
 * 8-bit RGBA through bytesOf, so colours given in HSV, CMYK or float form compare by value.
 * Timestamp tests run under several TZ settings through ScopedTz, which restores the previous zone
 * when it goes out of scope. Image tests draw a 200 by 100 picture with known colour regions and
 * probe pixels after each transform, and frame tests drive one widget's geometry through the
 * setters and a function that fits saved frames into a screen area.
 */
#include "ColorHelpers.h"
#include "ImageHelpers.h"
#include "TestEnv.h"
#include "TextHelpers.h"
#include "ViewFrameHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace qn;

namespace {

// Plain comparable struct so gtest compares colours by component rather than by QColor equality,
// which also weighs the colour spec.
struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba &) const = default;
};

Rgba bytesOf(const QColor &c)
{
    // toRgb converts HSV or CMYK colours first, so the four components are always the RGB ones.
    const QColor rgb = c.toRgb();
    return {rgb.red(), rgb.green(), rgb.blue(), rgb.alpha()};
}

// gtest finds PrintTo by argument-dependent lookup, so failures print rgba(r,g,b,a) instead of raw
// bytes.
void PrintTo(const Rgba &c, std::ostream *os)
{
    *os << "rgba(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

Rgba pixel(const QImage &image, int x, int y)
{
    return bytesOf(image.pixelColor(x, y));
}

const Rgba kRed{255, 0, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kGreen{0, 255, 0, 255};
// Transparent black is what a failed parse returns, alpha included.
const Rgba kClear{0, 0, 0, 0};

} // namespace

// Whitespace is trimmed, then an optional "0X" or "0x" and then an optional '#' are stripped, and
// exactly six characters must remain. Each pair is read as far as it is hex, so "GG" gives 0 and
// "1G" gives 1; any other length gives transparent black.
TEST(ColorHelpers, ReadingHexTexts)
{
    struct Case {
        const char *in;
        Rgba out;
    } cases[] = {
        {"#ff0000", kRed},
        {"0XFF0000", kRed},
        {"0xff0000", kRed},
        {"  FF0000 \n", kRed},
        {"#0000Ff", kBlue},
        {"0X#00FF00", kGreen},           // "0X" first, then "#"
        {"#GG0000", {0, 0, 0, 255}},     // pairs read as far as they are hex
        {"#1G0000", {1, 0, 0, 255}},
        {"#FFF", kClear},                 // too short
        {"FFFFF", kClear},
        {"#FF00000", kClear},             // seven digits
        {"#0XFF0000", kClear},            // prefixes in the other order
        {"", kClear},
        {"# FF0000", kClear},
        {"#7f7F80", {127, 127, 128, 255}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bytesOf(colorWithHexString(c.in)), c.out) << c.in;
    // The alpha factor scales 255: 0.5 × 255 = 127.5, which rounds to 128.
    EXPECT_EQ(bytesOf(colorWithHexString("#FF0000", 0.5)), (Rgba{255, 0, 0, 128}));
    EXPECT_EQ(bytesOf(colorWithHexString("#FFF", 0.5)), kClear);
}

TEST(ColorHelpers, NumbersAndWriting)
{
    // colorWithRGB reads the low 24 bits and takes alpha from its argument, opaque by default;
    // colorWithRGBA reads alpha from the top byte.
    EXPECT_EQ(bytesOf(colorWithRGB(0x123456)), (Rgba{0x12, 0x34, 0x56, 255}));
    EXPECT_EQ(bytesOf(colorWithRGB(0xFF123456)), (Rgba{0x12, 0x34, 0x56, 255})); // bits above 23 ignored
    EXPECT_EQ(bytesOf(colorWithRGB(0x123456, 0.0)), (Rgba{0x12, 0x34, 0x56, 0}));
    EXPECT_EQ(bytesOf(colorWithRGBA(0x80123456)), (Rgba{0x12, 0x34, 0x56, 0x80}));

    struct Case {
        QColor in;
        const char *out;
    } cases[] = {
        {QColor::fromRgbF(1, 0, 0), "#FF0000"},
        {QColor::fromRgbF(0.5, 0.5, 0.5), "#808080"},           // halves round up
        {QColor::fromHsvF(0, 0, 0.5), "#808080"},               // converted to RGB first
        {QColor::fromCmykF(0, 0, 0, 1), "#000000"},
        {QColor::fromRgbF(0.2, 0.4, 0.6, 0.1), "#336699"},      // alpha is not written
        {QColor::fromRgbF(0.001, 0.998, 0.502), "#00FE80"},
        {QColor(0xab, 0xcd, 0xef), "#ABCDEF"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hexStringFromColor(c.in), QString(c.out)) << c.out;
    // Opaque colours parsed from uppercase text must write back identically.
    for (const char *text : {"#000000", "#FFFFFF", "#0A0B0C", "#FEDCBA"})
        EXPECT_EQ(hexStringFromColor(colorWithHexString(text)), QString(text));
}

TEST(TextHelpers, EmptinessAndContains)
{
    // Absent, null and empty all count as empty; a single space does not.
    EXPECT_FALSE(pxm_isNotAnEmptyString(std::nullopt));
    EXPECT_FALSE(pxm_isNotAnEmptyString(QString()));
    EXPECT_FALSE(pxm_isNotAnEmptyString(QString("")));
    EXPECT_TRUE(pxm_isNotAnEmptyString(QString(" ")));

    // Containment is case-sensitive, and an absent or empty needle is never contained.
    EXPECT_FALSE(pxm_containsString("abc", std::nullopt));
    EXPECT_FALSE(pxm_containsString("abc", QString("")));
    EXPECT_FALSE(pxm_containsString("abc", QString("B")));
    EXPECT_TRUE(pxm_containsString("abc", QString("bc")));
    EXPECT_TRUE(pxm_containsString(QString::fromUtf8("文档.PDF"), QString::fromUtf8("档.P")));
}

TEST(TextHelpers, PureInt)
{
    // After trimming surrounding whitespace, one optional sign followed by ASCII digits is
    // accepted. Twenty-five digits pass, so there is no range check; inner spaces, decimals,
    // exponents, hex and full-width digits fail.
    struct Case {
        const char *in;
        bool out;
    } cases[] = {
        {"12", true}, {" -7 ", true}, {"+5", true}, {"\n\t42\r\n", true}, {"0", true},
        {"1234567890123456789012345", true},
        {"12a", false}, {"1.5", false}, {"", false}, {"   ", false}, {"-", false}, {"+", false},
        {"1 2", false}, {"--1", false}, {"0x10", false}, {"a12", false}, {"1e3", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pxm_isPureInt(QString::fromUtf8(c.in)), c.out) << '"' << c.in << '"';
    EXPECT_FALSE(pxm_isPureInt(QString::fromUtf8("１２"))); // full-width digits
}

TEST(TextHelpers, FileSizes)
{
    // A missing or empty path gives "0" rather than an error.
    EXPECT_EQ(pxm_fileSizeWithPath(test::tempHome() + "/nothing/here"), QString("0"));
    EXPECT_EQ(pxm_fileSizeWithPath(QString()), QString("0"));

    const QString dir = test::freshFolder("sizes");
    ASSERT_TRUE(test::writeFile(dir + "/a.bin", QByteArray(1000, 'a')));
    ASSERT_TRUE(test::writeFile(dir + "/sub/b.bin", QByteArray(234, 'b')));
    ASSERT_TRUE(test::writeFile(dir + "/sub/deeper/.hidden", QByteArray(5, 'c')));
    EXPECT_EQ(pxm_fileSizeWithPath(dir + "/a.bin"), QString("1000"));

    // Files plus the sub-folders' own sizes, not the folder itself.
    const qint64 expected = 1000 + 234 + 5 + QFileInfo(dir + "/sub").size() + QFileInfo(dir + "/sub/deeper").size();
    EXPECT_EQ(pxm_fileSizeWithPath(dir), QString::number(expected));

    // Larger than 32 bits, without writing that much.
    QFile sparse(dir + "/sparse");
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // Resizing to 5 << 30 = 5368709120 bytes makes a sparse file whose size needs 64 bits, so a
    // 32-bit truncation would show.
    ASSERT_TRUE(sparse.resize(qint64(5) << 30));
    sparse.close();
    EXPECT_EQ(pxm_fileSizeWithPath(dir + "/sparse"), QString("5368709120"));
}

TEST(TextHelpers, CompactJson)
{
    QVariantMap m;
    m.insert("name", "a b\nc");
    m.insert("n", 1);
    m.insert("list", QVariantList{1, "x y"});
    // Keys come out sorted and the outer braces are dropped. Every space in the expected text is
    // removed, values included, so "a b" and "x y" must come back as "ab" and "xy", while the
    // newline stays escaped.
    EXPECT_EQ(pxm_convertToJsonData(m), QString("\"list\":[1,\"xy\"],\"n\":1,\"name\":\"a b\\nc\"").remove(' '));
    // An empty map, whose compact form is only its braces, gives empty text; a list loses its
    // brackets; a scalar gives empty text.
    EXPECT_EQ(pxm_convertToJsonData(QVariantMap()), QString());
    EXPECT_EQ(pxm_convertToJsonData(QVariantList{1, 2}), QString("1,2"));
    EXPECT_EQ(pxm_convertToJsonData(QString("text")), QString());
}

TEST(TextHelpers, Identifiers)
{
    // uuidString gives lowercase 8-4-4-4-12 text and guidString 32 lowercase hex digits without
    // hyphens.
    const QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    const QRegularExpression guid("^[0-9a-f]{32}$");
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString u = uuidString();
        const QString g = guidString();
        EXPECT_TRUE(uuid.match(u).hasMatch()) << u.toStdString();
        EXPECT_TRUE(guid.match(g).hasMatch()) << g.toStdString();
        seen << u << g;
    }
    // 200 distinct values from 100 calls each means no value repeated within or across the two
    // generators.
    EXPECT_EQ(seen.size(), 200);
}

namespace {

// Sets TZ for its lifetime and calls tzset so the C library rereads it. The destructor restores
// the previous value, or unsets TZ if none was saved; a TZ that was set but empty counts as unset.
class ScopedTz {
public:
    explicit ScopedTz(const char *tz)
    {
        if (const char *old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz()
    {
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    std::string old_;
};

} // namespace

// The leading number is read as milliseconds since the epoch, decimal or exponent form included,
// and floored to seconds, so -1 ms gives 07:59:59. The result is formatted at UTC+8 whatever TZ
// says: 1700000000000 ms is 2023-11-14 22:13:20 UTC, shown as 06:13:20 the next day. Unreadable
// text counts as 0, and a value too large to format gives empty text.
TEST(TextHelpers, TimesAreChinaStandardTimeWhateverTheZone)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"0", "1970-01-01 08:00:00"},
        {"1700000000000", "2023-11-15 06:13:20"},
        {"1700000000999", "2023-11-15 06:13:20"},   // fractions of a second are dropped
        {" 1500.9xyz", "1970-01-01 08:00:01"},       // the leading number counts
        {"-1", "1970-01-01 07:59:59"},
        {"1e3", "1970-01-01 08:00:01"},
        {"", "1970-01-01 08:00:00"},
        {"abc", "1970-01-01 08:00:00"},
        {"1719763200000", "2024-07-01 00:00:00"},    // a summer date: no daylight saving
        {"1e30", ""},
    };
    for (const char *tz : {"UTC", "America/New_York", "Asia/Tokyo", "Europe/London"}) {
        ScopedTz scoped(tz);
        for (const Case &c : cases)
            EXPECT_EQ(getTimeFromTimestamp(c.in), QString(c.out)) << tz << " " << c.in;
    }
}

// setRight and setBottom move the view while keeping its size: right 300 minus width 100 gives x
// 200. The Add helpers shift or grow by a delta, and each setter leaves the other values alone.
TEST(ViewFrameHelpers, SettersKeepTheRest)
{
    QWidget parent;
    parent.resize(800, 600);
    // The parent owns the child and deletes it, so there is no explicit delete.
    QWidget *view = new QWidget(&parent);
    view->setGeometry(10, 20, 100, 50);

    EXPECT_EQ(frame::left(view), 10);
    EXPECT_EQ(frame::top(view), 20);
    EXPECT_EQ(frame::right(view), 110);
    EXPECT_EQ(frame::bottom(view), 70);
    EXPECT_EQ(frame::width(view), 100);
    EXPECT_EQ(frame::height(view), 50);

    frame::setRight(view, 300);
    EXPECT_EQ(view->geometry(), QRect(200, 20, 100, 50));
    frame::setBottom(view, 100);
    EXPECT_EQ(view->geometry(), QRect(200, 50, 100, 50));
    frame::leftAdd(view, -5);
    frame::topAdd(view, 5);
    EXPECT_EQ(view->geometry(), QRect(195, 55, 100, 50));
    frame::widthAdd(view, 10);
    frame::heightAdd(view, -10);
    EXPECT_EQ(view->geometry(), QRect(195, 55, 110, 40));
    frame::setLeft(view, 1);
    frame::setTop(view, 2);
    frame::setWidth(view, 3);
    frame::setHeight(view, 4);
    EXPECT_EQ(view->geometry(), QRect(1, 2, 3, 4));
    frame::setOrigin(view, QPoint(7, 8));
    frame::setSize(view, QSize(9, 10));
    EXPECT_EQ(frame::origin(view), QPoint(7, 8));
    EXPECT_EQ(frame::size(view), QSize(9, 10));
}

// A saved window frame is brought inside a screen's available area: 3,200
// x 1,920 saved at scale 1 becomes the whole area of the same screen at
// scale 2 (1,600 x 960 less its panel), not a window twice its size.
TEST(ViewFrameHelpers, FramesFitInsideTheArea)
{
    struct Case {
        const char *name;
        QRect frame, area, fitted;
    };
    // A 1600 by 960 area with a 27-pixel panel at the top leaves 933 pixels of height starting at
    // y 27.
    const QRect scale2(0, 27, 1600, 933);
    const Case cases[] = {
        {"inside stays", {100, 100, 800, 600}, scale2, {100, 100, 800, 600}},
        {"saved at scale 1", {0, 27, 3200, 1893}, scale2, scale2},
        {"too wide, moved in", {1200, 100, 800, 600}, scale2, {800, 100, 800, 600}},
        {"above and left", {-50, 0, 400, 300}, scale2, {0, 27, 400, 300}},
        {"second screen", {1700, 50, 3000, 400}, {1600, 0, 1280, 1024}, {1600, 50, 1280, 400}},
        {"no area", {5, 6, 7, 8}, QRect(), {5, 6, 7, 8}},
    };
    // A frame is first shrunk to the area's size, then moved wholly inside: x 1200 with width 800
    // overruns 1600 and moves to 800, and width 3000 on the second screen shrinks to 1280 at x
    // 1600. A null area leaves the frame unchanged.
    for (const Case &c : cases)
        EXPECT_EQ(frame::fittedInto(c.frame, c.area), c.fitted) << c.name;
}

namespace {

// 200 by 100: left half red, right half blue, a green mark at the top left.
QImage halves()
{
    // Every pixel is painted, so the image's initial contents never show; the green mark is the
    // only asymmetric feature, which reveals flips.
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.fillRect(0, 0, 100, 100, Qt::red);
    p.fillRect(100, 0, 100, 100, Qt::blue);
    p.fillRect(0, 0, 20, 20, Qt::green);
    return image;
}

} // namespace

// Each result keeps the 200 by 100 canvas. The probes show 45 degrees behaving like 90 and 300
// like 360, while 0, negative angles and anything above 360 give a fully transparent image.
TEST(ImageHelpers, Rotation)
{
    const QImage src = halves();
    struct Probe {
        int x, y;
        Rgba colour;
    };
    struct Case {
        float degrees;
        std::vector<Probe> probes;
    } cases[] = {
        // Counter-clockwise quarter turn, stretched over the same canvas:
        // the left (red) half goes to the bottom, the mark to the bottom left.
        {90, {{100, 25, kBlue}, {100, 75, kRed}, {180, 75, kRed}, {3, 97, kGreen}}},
        {45, {{100, 25, kBlue}, {100, 75, kRed}, {3, 97, kGreen}}},
        {270, {{100, 25, kRed}, {100, 75, kBlue}, {196, 3, kGreen}}},
        {180, {{50, 50, kBlue}, {150, 50, kRed}, {196, 97, kGreen}}},
        {360, {{50, 50, kRed}, {150, 50, kBlue}, {3, 3, kGreen}}},
        {300, {{50, 50, kRed}, {3, 3, kGreen}}},
        {0, {{50, 50, kClear}, {150, 50, kClear}}},
        {-90, {{50, 50, kClear}}},
        {360.5f, {{50, 50, kClear}}},
    };
    for (const Case &c : cases) {
        const QImage out = rotateImage(src, c.degrees);
        EXPECT_EQ(out.size(), QSize(200, 100)) << c.degrees;
        for (const Probe &p : c.probes)
            EXPECT_EQ(pixel(out, p.x, p.y), p.colour) << c.degrees << " at " << p.x << "," << p.y;
    }
}

TEST(ImageHelpers, ScalingCroppingAndFilling)
{
    const QImage src = halves();

    // scaleToSize stretches to the exact size without keeping the aspect ratio, so the halves stay
    // left and right.
    const QImage scaled = scaleToSize(src, 50, 80);
    EXPECT_EQ(scaled.size(), QSize(50, 80));
    EXPECT_EQ(pixel(scaled, 12, 60), kRed);
    EXPECT_EQ(pixel(scaled, 40, 40), kBlue);

    // 200x100 into 100x100: scaled by 1 and centred, so 50 px are cut from
    // each side and the mark is gone.
    const QImage cut = resizeImageToSize(src, 100, 100);
    EXPECT_EQ(cut.size(), QSize(100, 100));
    EXPECT_EQ(pixel(cut, 2, 2), kRed);
    EXPECT_EQ(pixel(cut, 48, 50), kRed);
    EXPECT_EQ(pixel(cut, 52, 50), kBlue);
    const QImage same = resizeImageToSize(src, 200, 100);
    // A same-size request returns pixels equal to the source in premultiplied format.
    EXPECT_EQ(same, src.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // Up-scaling by the larger ratio: 400x400 means 800x400, centred.
    const QImage up = resizeImageToSize(src, 400, 400);
    EXPECT_EQ(pixel(up, 195, 200), kRed);
    EXPECT_EQ(pixel(up, 205, 200), kBlue);

    // The width is cut to five quarters of the 100-pixel height, giving 125 pixels, centred so the
    // red-blue border lands between x 60 and 65.
    const QImage wide = cutCenterSquareImage(src);     // lower than 5:4 of its width
    EXPECT_EQ(wide.size(), QSize(125, 100));
    EXPECT_EQ(pixel(wide, 60, 50), kRed);
    EXPECT_EQ(pixel(wide, 65, 50), kBlue);
    // A 100 by 200 portrait keeps its width and is cut to 80 high, so both shapes end at 5:4.
    const QImage tall = cutCenterSquareImage(src.transformed(QTransform().rotate(90)));
    EXPECT_EQ(tall.size(), QSize(100, 80));

    const QImage swatch = imageWithColor(QColor(10, 20, 30, 255), 7, 3);
    EXPECT_EQ(swatch.size(), QSize(7, 3));
    EXPECT_EQ(pixel(swatch, 6, 2), (Rgba{10, 20, 30, 255}));

    // The PNG signature is checked directly, and reloading must reproduce the source pixels
    // exactly; a null image gives empty bytes.
    const QByteArray png = dataWithImage(src);
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    QImage back;
    ASSERT_TRUE(back.loadFromData(png, "PNG"));
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32_Premultiplied), src);
    EXPECT_TRUE(dataWithImage(QImage()).isEmpty());
}
