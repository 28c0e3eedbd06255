/*
 * Draws a round colour swatch button and passes each click to a stored callback. The factory sets
 * geometry, colour and callback after construction. Each setter stores its value and schedules a
 * repaint. paintEvent then draws, from that stored state, the disc, the ring while selected and
 * the optional image over the disc.
 */
#include "MuColorButton.h"

#include <QPainter>

namespace qn {

MuColorButton::MuColorButton(QWidget *parent) : QPushButton(parent)
{
    setFlat(true);
    // With no focus, clicking a swatch does not take keyboard focus away from the widget that has
    // it.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QPushButton::clicked, this, [this] {
        // A button made with the plain constructor has no action, so its clicks do nothing.
        if (action_)
            action_(this);
    });
}

MuColorButton *MuColorButton::buttonWithFrame(const QRect &frame, const QColor &normalColor, Action action,
                                              QWidget *parent)
{
    auto *button = new MuColorButton(parent);
    button->setGeometry(frame);
    button->normalColor_ = normalColor;
    button->action_ = std::move(action);
    return button;
}

void MuColorButton::setNormalColor(const QColor &color)
{
    normalColor_ = color;
    update();
}

void MuColorButton::setPaletteImage(const QPixmap &image)
{
    paletteImage_ = image;
    update();
}

void MuColorButton::setSelected(bool selected)
{
    selected_ = selected;
    update();
}

void MuColorButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    // The 2-pixel inset on each side leaves room for the ring outside the disc: a 25×25 button
    // gets a 21×21 disc at (2, 2).
    const QRectF disc = bounds.adjusted(2, 2, -2, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(normalColor_);
    p.drawEllipse(disc);
    if (selected_) {
        // Stroked along the bounds, so half the line lies inside them.
        p.setPen(QPen(normalColor_, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // A null pixmap, the default, draws nothing. A set image is stretched to the disc's rect,
    // without keeping its proportions.
    if (!paletteImage_.isNull())
        p.drawPixmap(disc, paletteImage_, QRectF(paletteImage_.rect()));
}

} // namespace qn
