/*
 * An image button that paints only its current pixmap, with no frame or backdrop, and runs a
 * stored callback when clicked. buttonWithFrame makes and fills it. setSelected and
 * setCornerRadius store their value and repaint. paintEvent centres the image, clipped to the
 * rounded rectangle, and scales it down only when it is larger than the button.
 */
#include "MuStrokeButton.h"

#include <QPainter>
#include <QPainterPath>

namespace qn {

MuStrokeButton::MuStrokeButton(QWidget *parent) : QAbstractButton(parent)
{
    // Nothing is painted behind the image, so clipped corners show the parent.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    QFont small = font();
    small.setPointSizeF(10);
    setFont(small);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // target_ is a QPointer, so once the target object is destroyed it reads null and the
        // action is not run.
        if (target_ && action_)
            action_(this);
    });
}

MuStrokeButton *MuStrokeButton::buttonWithFrame(const QRect &frame, const QPixmap &normalImage,
                                                const QPixmap &selectedImage, QObject *target, Action action,
                                                QWidget *parent)
{
    auto *button = new MuStrokeButton(parent);
    button->setGeometry(frame);
    button->normalImage_ = normalImage;
    button->hoverImage_ = selectedImage;
    // Half the width rounds a square frame into a circle.
    button->cornerRadius_ = frame.width() / 2.0;
    button->target_ = target;
    button->action_ = std::move(action);
    return button;
}

void MuStrokeButton::setSelected(bool selected)
{
    selected_ = selected;
    update();
}

void MuStrokeButton::setCornerRadius(double radius)
{
    cornerRadius_ = radius;
    update();
}

void MuStrokeButton::paintEvent(QPaintEvent *)
{
    const QPixmap image = shownImage();
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A radius of 0 leaves the image unclipped.
    if (cornerRadius_ > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
        painter.setClipPath(clip);
    }
    // Image sizes in device-independent units.
    QSizeF size = image.deviceIndependentSize();
    // Only a larger image is scaled: a 40x20 image in a 20x20 button becomes 20x10, drawn at y 5.
    if (size.width() > width() || size.height() > height())
        size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawPixmap(target, image, QRectF(image.rect()));
}

} // namespace qn
