/*
 * Shows toolbar buttons as an icon view and a caption label laid over the common button, centred
 * side by side as one group. The factory sets the base's colours and images. Each state passed to
 * updateButtonApperaceWithState recolours the caption from the matching state colour and hands the
 * base's current image to the icon view. layoutGroup centres both again after a caption change and
 * on every resize.
 */
#include "MuNoteToolButton.h"

#include "NoteArtwork.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>

namespace qn {
namespace {

const QColor kCaptionGrey(0x66, 0x66, 0x66);
const QColor kCaptionBlue(0x15, 0x7F, 0xFB);
constexpr int kIconSide = 20;
// The 20-wide icon plus a 10 gap.
constexpr int kIconRoom = 30; // the icon and the gap before the caption
constexpr int kCaptionFontSize = 12;

QFont captionFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(kCaptionFontSize);
    return font;
}

// A style sheet, not the palette: the platform theme's button palette
// reaches the labels of a button and would win over a palette colour.
void setLabelColor(QLabel *label, const QColor &color)
{
    // The colour is also kept as a property, because captionColor reads it from there rather than
    // from the style sheet.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    label->setProperty("captionColor", color);
}

} // namespace

MuNoteToolImageView::MuNoteToolImageView(QWidget *parent) : QWidget(parent)
{
    // Transparent to the mouse, so presses over the icon reach the button underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MuNoteToolImageView::setImage(const QPixmap &image)
{
    image_ = image;
    update();
}

void MuNoteToolImageView::paintEvent(QPaintEvent *)
{
    if (image_.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // deviceIndependentSize divides out the pixmap's device pixel ratio, so a high-density image
    // is not drawn at double size. A 40×20 image in a 20×20 view is fitted to 20×10 and drawn from
    // y 5.
    const QSizeF fitted = image_.deviceIndependentSize().scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                        fitted.height());
    p.drawPixmap(target, image_, QRectF(image_.rect()));
}

MuNoteToolButton::MuNoteToolButton(QWidget *parent) : PXMButton(parent)
{
    setupSubviews();
}

MuNoteToolButton::MuNoteToolButton(const QRect &frame, QWidget *parent) : PXMButton(frame, parent)
{
    setupSubviews();
}

void MuNoteToolButton::setupSubviews()
{
    // The base paints only the background and border; the icon and caption
    // are views of their own.
    setImagePosition(NoImage);
    // The subviews are created only after the base constructor has run, hence the null guards in
    // the override and in layoutGroup.
    titleLB = new QLabel(this);
    titleLB->setFont(captionFont());
    titleLB->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleLB->setTextInteractionFlags(Qt::NoTextInteraction);
    titleLB->setAttribute(Qt::WA_TransparentForMouseEvents);
    setLabelColor(titleLB, kCaptionGrey);
    imageView = new MuNoteToolImageView(this);
    // Brings the new views in line with the base's current state and places them once.
    updateButtonApperaceWithState(buttonState());
    layoutGroup();
}

MuNoteToolButton *MuNoteToolButton::buttonWithFrame(const QRect &frame, const QString &title,
                                                    const QString &normalImage, const QString &highlightImage,
                                                    const QString &hoverImage, const QString &selectedImage,
                                                    QObject *target, Action action, QWidget *parent)
{
    auto *button = new MuNoteToolButton(frame, parent);
    button->setCanSelected(true);
    button->setImageScaling(ImageScaleProportionallyUpOrDown);
    button->setNormalColor(kCaptionGrey);
    button->setHoverColor(kCaptionBlue);
    button->setHighlightColor(kCaptionBlue);
    button->setSelectedColor(kCaptionBlue);
    button->setBackgroundNormalColor(Qt::transparent);
    button->setBackgroundHoverColor(Qt::transparent);
    button->setBackgroundHighlightColor(Qt::transparent);
    button->setBackgroundSelectedColor(Qt::transparent);
    button->setNormalImage(noteImage(normalImage));
    button->setHighlightImage(noteImage(highlightImage));
    button->setHoverImage(noteImage(hoverImage));
    button->setSelectedImage(noteImage(selectedImage));
    button->setTarget(target);
    button->setAction(std::move(action));
    button->setTitleValue(title);
    // Run again once the colours and images are set, since the constructor's run saw only the
    // defaults.
    button->updateButtonApperaceWithState(button->buttonState());
    return button;
}

void MuNoteToolButton::setTitleValue(const QString &text)
{
    titleLB->setText(text);
    // Set to the normal colour whatever the current state; the next state change recolours it.
    setLabelColor(titleLB, normalColor());
    layoutGroup();
}

QString MuNoteToolButton::titleValue() const
{
    return titleLB->text();
}

QColor MuNoteToolButton::captionColor() const
{
    return titleLB->property("captionColor").value<QColor>();
}

void MuNoteToolButton::updateButtonApperaceWithState(quint64 state)
{
    PXMButton::updateButtonApperaceWithState(state);
    // Called from the base's constructor too, before the views exist.
    if (!titleLB || !imageView)
        return;
    // The array is indexed by state, so it relies on states 0 to StateSelected meaning normal,
    // hover, highlight and selected, in that order. A larger state leaves the caption colour as it
    // was.
    const QColor colors[] = {normalColor(), hoverColor(), highlightColor(), selectedColor()};
    if (state <= StateSelected)
        setLabelColor(titleLB, colors[state]);
    imageView->setImage(image());
}

void MuNoteToolButton::resizeEvent(QResizeEvent *event)
{
    PXMButton::resizeEvent(event);
    layoutGroup();
}

// Icon and caption as one group centred in the button.
void MuNoteToolButton::layoutGroup()
{
    if (!titleLB || !imageView)
        return;
    const QFontMetricsF metrics(titleLB->font());
    const double tw = metrics.horizontalAdvance(titleLB->text());
    const double th = metrics.height();
    const double w = width();
    const double h = height();
    // With width 100 and a caption 28 wide, left = (100 − 30 − 28) / 2 = 21: the icon sits at x 21
    // and the caption at x 51.
    const double left = (w - kIconRoom - tw) / 2;
    imageView->setGeometry(QRectF(left, h / 2 - kIconSide / 2.0, kIconSide, kIconSide).toRect());
    // The extra 5 gives the label slack beyond its measured width.
    titleLB->setGeometry(QRectF(left + kIconRoom, h / 2 - th / 2, tw + 5, th).toAlignedRect());
}

} // namespace qn
