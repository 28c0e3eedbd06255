/*
 * Builds QColor values from packed 0xRRGGBB and 0xAARRGGBB integers and from hex text, and turns a
 * colour back into "#RRGGBB" text; every path turns each byte into a 0–1 component by dividing by
 * 255 and passes the components to QColor::fromRgbF.
 */
#include "ColorHelpers.h"

#include <algorithm>
#include <cmath>

namespace qn {

namespace {

// Takes the byte at the given bit offset: for 0x12345678 with shift 16, (value >> 16) & 0xFF is
// 0x34, which gives 52/255.
qreal component(quint32 value, int shift)
{
    return static_cast<qreal>((value >> shift) & 0xFF) / 255.0;
}

// Only upper-case letters are accepted here, because colorWithHexString upper-cases the text
// before it reads any pair.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Reads a pair as far as its leading characters are hex digits.
int readPair(QStringView pair)
{
    int value = 0;
    for (QChar c : pair) {
        const int d = hexDigit(c);
        if (d < 0)
            break;
        value = value * 16 + d;
    }
    return value;
}

} // namespace

QColor colorWithRGB(quint32 rgb)
{
    return colorWithRGB(rgb, 1.0);
}

QColor colorWithRGB(quint32 rgb, qreal alpha)
{
    return QColor::fromRgbF(component(rgb, 16), component(rgb, 8), component(rgb, 0), std::clamp<qreal>(alpha, 0.0, 1.0));
}

QColor colorWithRGBA(quint32 argb)
{
    return QColor::fromRgbF(component(argb, 16), component(argb, 8), component(argb, 0), component(argb, 24));
}

QColor colorWithHexString(const QString &text, qreal alpha)
{
    QString s = text.trimmed().toUpper();
    // This length test runs before the prefix is removed, so "#ABC" (4 characters) is refused at
    // once; " 0x1a2b3c" trims to "0X1A2B3C", loses "0X" and reads as 26, 43 and 60 over 255.
    if (s.size() <= 5)
        return QColor(Qt::transparent);
    if (s.startsWith(QLatin1String("0X")))
        s.remove(0, 2);
    if (s.startsWith(QLatin1Char('#')))
        s.remove(0, 1);
    if (s.size() != 6)
        return QColor(Qt::transparent);
    const QStringView v(s);
    return QColor::fromRgbF(readPair(v.mid(0, 2)) / 255.0, readPair(v.mid(2, 2)) / 255.0, readPair(v.mid(4, 2)) / 255.0,
                            std::clamp<qreal>(alpha, 0.0, 1.0));
}

QColor colorWithHexString(const QString &text)
{
    return colorWithHexString(text, 1.0);
}

QString hexStringFromColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    // 0.5 scales to 127.5, lround gives 128, and that is written as "80"; the clamp keeps
    // out-of-range floats within one byte.
    auto byte = [](float f) { return std::clamp(static_cast<int>(std::lround(f * 255.0)), 0, 255); };
    return QStringLiteral("#%1%2%3")
        .arg(byte(rgb.redF()), 2, 16, QLatin1Char('0'))
        .arg(byte(rgb.greenF()), 2, 16, QLatin1Char('0'))
        .arg(byte(rgb.blueF()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace qn
