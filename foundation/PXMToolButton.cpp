#include "PXMToolButton.h"

#include <QApplication>
#include <QLabel>

namespace qn {
namespace {

const QColor kCaptionNormal(0x66, 0x66, 0x66);
const QColor kCaptionSelected(0x15, 0x7F, 0xFB);
constexpr int kImageSide = 30;
constexpr int kCaptionGap = 10;

} // namespace

PXMToolButton::PXMToolButton(QWidget *parent) : QPushButton(parent)
{
    commonInitialize();
}

PXMToolButton::PXMToolButton(const QRect &frame, QWidget *parent) : QPushButton(parent)
{
    setGeometry(frame);
    commonInitialize();
}

void PXMToolButton::commonInitialize()
{
    setText(QString());
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);

    // The image and caption only show; clicks go to the button beneath.
    toolImageView_ = new QLabel(this);
    toolImageView_->setAlignment(Qt::AlignCenter);
    toolImageView_->setAttribute(Qt::WA_TransparentForMouseEvents);

    toolTextField_ = new QLabel(this);
    QFont font = QApplication::font();
    font.setPixelSize(10);
    toolTextField_->setFont(font);
    toolTextField_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    toolTextField_->setAutoFillBackground(false);
    toolTextField_->setTextInteractionFlags(Qt::NoTextInteraction);
    toolTextField_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCaptionColor(kCaptionNormal);

    layoutSubviews();
}

void PXMToolButton::layoutSubviews()
{
    toolImageView_->setGeometry((width() - kImageSide) / 2, 0, kImageSide, kImageSide);
    const int captionTop = kImageSide + kCaptionGap;
    toolTextField_->setGeometry(0, captionTop, width(), std::max(0, height() - captionTop));
}

void PXMToolButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    layoutSubviews();
}

void PXMToolButton::paintEvent(QPaintEvent *)
{
    // No bezel and no border: the image and the caption are the whole look.
}

void PXMToolButton::showImage(const QPixmap &image)
{
    // Shrunk to fit the image view when larger, never enlarged.
    const QSize room(kImageSide, kImageSide);
    const QSize logical = image.isNull() ? QSize() : (QSizeF(image.size()) / image.devicePixelRatio()).toSize();
    if (!image.isNull() && (logical.width() > room.width() || logical.height() > room.height()))
        toolImageView_->setPixmap(image.scaled(room * image.devicePixelRatio(), Qt::KeepAspectRatio,
                                               Qt::SmoothTransformation));
    else
        toolImageView_->setPixmap(image);
}

void PXMToolButton::setCaptionColor(const QColor &color)
{
    QPalette pal = toolTextField_->palette();
    pal.setColor(QPalette::WindowText, color);
    toolTextField_->setPalette(pal);
    // On a desktop the platform theme's button palette reaches a button's
    // labels and wins over the palette colour; a style sheet does not lose.
    toolTextField_->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
}

void PXMToolButton::setNormalImage(const QPixmap &normalImage, const QPixmap &selectImage)
{
    normalImage_ = normalImage;
    selectImage_ = selectImage;
    showImage(normalImage_);
}

void PXMToolButton::setToolText(const QString &text)
{
    toolText_ = text;
    toolTextField_->setText(text);
}

void PXMToolButton::setSelected(bool selected)
{
    selected_ = selected;
    showImage(selected ? selectImage_ : normalImage_);
    setCaptionColor(selected ? kCaptionSelected : kCaptionNormal);
}

} // namespace qn
