#pragma once

#include <QColor>
#include <QString>

// Colours from numbers and hex texts, and hex texts from colours. Each
// component is its byte value divided by 255.
namespace qn {

QColor colorWithRGB(quint32 rgb);                 // 0xRRGGBB, alpha 1
QColor colorWithRGB(quint32 rgb, qreal alpha);    // 0xRRGGBB
QColor colorWithRGBA(quint32 argb);               // 0xAARRGGBB
// Trims, ignores case, drops a "0X" then a "#"; anything but six hex
// digits then is the clear colour. A pair that starts with a non-digit
// reads as 0, so "#GG0000" is black.
QColor colorWithHexString(const QString &text, qreal alpha);
QColor colorWithHexString(const QString &text);
// "#RRGGBB", upper case, components rounded to the nearest byte.
QString hexStringFromColor(const QColor &color);

} // namespace qn
