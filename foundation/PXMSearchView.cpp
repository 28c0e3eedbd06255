/*
 * Lays out a fixed-geometry find bar: a 220-wide text field, a one-pixel grey separator and three
 * 14×14 image buttons. It paints a white background with a grey one-pixel frame. The buttons are
 * built by buttonWithFrame, and each forwards its click through a member function to the closure
 * the owner stored, doing nothing when none is set.
 */
#include "PXMSearchView.h"

#include "NamedImages.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>

namespace qn {
namespace {

const QColor kLineColor(0xcc, 0xcc, 0xcc);

} // namespace

PXMSearchView::PXMSearchView(QWidget *parent) : QWidget(parent)
{
    setupUI();
}

PXMSearchView::PXMSearchView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    setupUI();
}

void PXMSearchView::setupUI()
{
    const QRectF fieldFrame(10, 10, 220, 20);
    searchTextField_ = new QLineEdit(this);
    searchTextField_->setGeometry(fieldFrame.toRect());
    searchTextField_->setFrame(false);
    searchTextField_->setAttribute(Qt::WA_MacShowFocusRect, false);

    // The separator's x is 230 + 12.5 = 242.5, and toRect turns it into whole pixels.
    const QRectF lineFrame(fieldFrame.right() + 12.5, 10, 1, 20);
    splitLine_ = new QWidget(this);
    splitLine_->setGeometry(lineFrame.toRect());
    splitLine_->setAutoFillBackground(true);
    QPalette pal = splitLine_->palette();
    pal.setColor(QPalette::Window, kLineColor);
    splitLine_->setPalette(pal);

    // Each button 15 to the right of the element before it.
    QRectF frame(lineFrame.right() + 15, 13, 14, 14);
    // The first button starts at 243.5 + 15 = 258.5, and each later one starts 15 past the
    // previous right edge, so buttons sit 29 apart: 258.5, 287.5, 316.5.
    searchPrevButton_ = buttonWithFrame(frame.toRect(), QStringLiteral("icon_search_prev_normal.png"),
                                        QStringLiteral("icon_search_prev_select.png"), this,
                                        [this](PXMButton *sender) { searchPrevButtonClick(sender); });
    frame.moveLeft(frame.right() + 15);
    searchNextButton_ = buttonWithFrame(frame.toRect(), QStringLiteral("icon_search_next_normal.png"),
                                        QStringLiteral("icon_search_next_select.png"), this,
                                        [this](PXMButton *sender) { searchNextButtonClick(sender); });
    frame.moveLeft(frame.right() + 15);
    // The close button uses the normal image for both images, so hovering does not change its
    // look.
    searchCloseButton_ = buttonWithFrame(frame.toRect(), QStringLiteral("icon_search_close_normal.png"),
                                         QStringLiteral("icon_search_close_normal.png"), this,
                                         [this](PXMButton *sender) { searchCloseButtonClick(sender); });
}

PXMButton *PXMSearchView::buttonWithFrame(const QRect &frame, const QString &normalImage,
                                          const QString &selectedImage, QObject *target, PXMButton::Action action)
{
    // Every tint and background colour set below is transparent, so only the images show.
    auto *button = new PXMButton(this);
    button->setGeometry(frame);
    button->setCanSelected(false);
    button->setTitle(QString());
    button->setImagePosition(PXMButton::ImageAbove);
    button->setImageScaling(PXMButton::ImageScaleProportionallyUpOrDown);
    button->setNormalColor(Qt::transparent);
    button->setSelectedColor(Qt::transparent);
    button->setBackgroundNormalColor(Qt::transparent);
    button->setBackgroundHoverColor(Qt::transparent);
    button->setBackgroundHighlightColor(Qt::transparent);
    button->setBackgroundSelectedColor(Qt::transparent);
    button->setNormalImage(namedImage(normalImage));
    // A single loaded pixmap serves both the highlight and hover states.
    const QPixmap second = namedImage(selectedImage);
    button->setHighlightImage(second);
    button->setHoverImage(second);
    QFont font = QApplication::font();
    font.setPixelSize(10);
    button->setFont(font);
    button->setTarget(target);
    button->setAction(std::move(action));
    button->updateButtonApperaceWithState(button->buttonState());
    return button;
}

void PXMSearchView::searchPrevButtonClick(PXMButton *)
{
    if (searchPrevButtonClick_)
        searchPrevButtonClick_();
}

void PXMSearchView::searchNextButtonClick(PXMButton *)
{
    if (searchNextButtonClick_)
        searchNextButtonClick_();
}

void PXMSearchView::searchCloseButtonClick(PXMButton *)
{
    if (searchCloseButtonClick_)
        searchCloseButtonClick_();
}

void PXMSearchView::paintEvent(QPaintEvent *)
{
    // White with a one-point border inside the edges.
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QPen(kLineColor, 1));
    p.setBrush(Qt::NoBrush);
    // Insetting by half a pixel puts the 1 px pen on whole pixels, so the border is crisp and is
    // not clipped at the edges.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace qn
