/*
 * Draws, crops, rotates and fills images with QPainter on fresh canvases from blank, and encodes
 * an image as PNG. Each drawing function starts from a transparent premultiplied canvas of the
 * requested size, so any area the source does not cover stays transparent. A zero or negative size
 * gives a null canvas, which the function returns as it is.
 */
#include "ImageHelpers.h"

#include <QBuffer>
#include <QPainter>

#include <cmath>

namespace qn {

namespace {

QImage blank(int width, int height)
{
    QImage out(std::max(width, 0), std::max(height, 0), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    return out;
}

} // namespace

QImage scaleToSize(const QImage &image, int width, int height)
{
    QImage out = blank(width, height);
    if (out.isNull() || image.isNull())
        return out;
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(QRectF(0, 0, width, height), image);
    return out;
}

QImage resizeImageToSize(const QImage &image, int width, int height)
{
    if (image.width() == width && image.height() == height)
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out = blank(width, height);
    if (out.isNull() || image.isNull())
        return out;
    // The larger ratio makes the scaled image cover the whole target. For 400x300 into 200x200,
    // max(0.5, 0.667) scales the image to 267x200 and draws it at x -33.5, cutting about 33 pixels
    // from each side.
    const double ratio = std::max(double(width) / image.width(), double(height) / image.height());
    const double scaledW = std::ceil(image.width() * ratio);
    const double scaledH = std::ceil(image.height() * ratio);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF((width - scaledW) / 2, (height - scaledH) / 2, scaledW, scaledH), image);
    return out;
}

QImage cutCenterSquareImage(const QImage &image)
{
    if (image.isNull())
        return QImage();
    const int w = image.width();
    const int h = image.height();
    QRect frame;
    // A 1000x1000 image keeps its width and gets a frame 800 high starting at y 100. A 1000x600
    // image is lower than 800, so its frame is 750 wide starting at x 125.
    if (h >= std::lround(w * 0.8)) {
        const int fh = static_cast<int>(std::lround(w * 0.8));
        frame = QRect(0, (h - fh) / 2, w, fh);
    } else {
        const int fw = static_cast<int>(std::lround(h * 1.25));
        frame = QRect((w - fw) / 2, 0, fw, h);
    }
    return image.copy(frame).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage rotateImage(const QImage &image, float degrees)
{
    const int w = image.width();
    const int h = image.height();
    QImage out = blank(w, h);
    if (out.isNull())
        return out;
    int step = 0;
    QRectF target;
    if (degrees > 0 && degrees <= 90) {
        step = 90;
        // The target swaps width and height and is centred on the canvas, so after the turn about
        // the centre it covers the canvas: a 400x200 image draws into 200x400 at (100, -100).
        target = QRectF((w - h) / 2.0, (h - w) / 2.0, h, w);
    } else if (degrees > 90 && degrees <= 180) {
        step = 180;
        target = QRectF(0, 0, w, h);
    } else if (degrees > 180 && degrees <= 270) {
        step = 270;
        target = QRectF((w - h) / 2.0, (h - w) / 2.0, h, w);
    } else if (degrees > 270 && degrees <= 360) {
        step = 360;
        target = QRectF(0, 0, w, h);
    } else {
        return out;
    }
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Source mode writes the drawn pixels as they are, alpha included, instead of blending them
    // over the transparent canvas.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.translate(w / 2.0, h / 2.0);
    p.rotate(-step); // y grows downwards here, so a negative angle turns counter-clockwise
    p.translate(-w / 2.0, -h / 2.0);
    p.drawImage(target, image);
    return out;
}

QImage imageWithColor(const QColor &color, int width, int height)
{
    QImage out = blank(width, height);
    if (!out.isNull())
        out.fill(color);
    return out;
}

QByteArray dataWithImage(const QImage &image)
{
    QByteArray png;
    if (image.isNull())
        return png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Quality 10 of 100 is strong compression; PNG stays lossless.
    if (!image.save(&buffer, "PNG", 10))
        return QByteArray();
    return png;
}

} // namespace qn
