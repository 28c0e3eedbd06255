#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>

// Image helpers. Results are ARGB32 premultiplied images; a blank pixel is
// transparent.
namespace qn {

// The whole image drawn over a new transparent image of that size.
QImage scaleToSize(const QImage &image, int width, int height);
// Same size: a copy. Otherwise the image scaled by the larger of the two
// ratios (rounded up to whole pixels), centred, the excess cut equally
// from both sides.
QImage resizeImageToSize(const QImage &image, int width, int height);
// A 5:4 image from the middle of the receiver: the full width and 0.8
// times it high, or, for a receiver lower than that, the full height and
// 1.25 times it wide.
QImage cutCenterSquareImage(const QImage &image);
// A new image of the same size with the picture turned counter-clockwise
// by the quarter step the angle falls in: (0,90] 90, (90,180] 180,
// (180,270] 270, (270,360] 360. A quarter turn is stretched to fill the
// unchanged canvas. Any other angle gives a blank image.
QImage rotateImage(const QImage &image, float degrees);
QImage imageWithColor(const QColor &color, int width, int height);

// PNG of the image over its whole size (strong compression).
QByteArray dataWithImage(const QImage &image);

} // namespace qn
