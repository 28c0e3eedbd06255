/*
 * Maps a double-valued range onto a 0–10000 integer progress bar, and lays out a grey caching
 * panel with a centred message label, the bar beneath it and an optional cancel button to the
 * bar's right. Every setter of the bar recomputes the integer value through sync(). Every resize
 * and every new cancel block reruns layoutSubviews().
 */
#include "PXMProgressView.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace qn {
namespace {

constexpr int kBarSteps = 10000;

} // namespace

PXMProgressBar::PXMProgressBar(QWidget *parent) : QProgressBar(parent)
{
    setRange(0, kBarSteps);
    setTextVisible(false);
    sync();
}

void PXMProgressBar::setMinValue(double value)
{
    min_ = value;
    sync();
}

void PXMProgressBar::setMaxValue(double value)
{
    max_ = value;
    sync();
}

void PXMProgressBar::setDoubleValue(double value)
{
    value_ = value;
    sync();
}

void PXMProgressBar::sync()
{
    const double span = max_ - min_;
    // An empty or inverted range shows nothing done, and a NaN or infinite fraction also becomes 0
    // before clamping. For example, min 0, max 4 and value 1 give 0.25, which becomes 2500 of
    // 10000.
    double fraction = span > 0 ? (value_ - min_) / span : 0;
    if (!std::isfinite(fraction))
        fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    setValue(int(std::lround(fraction * kBarSteps)));
}

PXMProgressView::PXMProgressView(QWidget *parent) : QWidget(parent)
{
    setupUI();
}

PXMProgressView::PXMProgressView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    setupUI();
}

void PXMProgressView::setupUI()
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgbF(2.0 / 3, 2.0 / 3, 2.0 / 3));
    setPalette(pal);

    messageLB_ = new QLabel(QStringLiteral("正在缓存，请稍后。。。"), this);
    QFont font = QApplication::font();
    font.setPixelSize(16);
    messageLB_->setFont(font);
    messageLB_->setAutoFillBackground(false);
    messageLB_->setTextInteractionFlags(Qt::NoTextInteraction);
    messageLB_->adjustSize();

    progressIndicator_ = new PXMProgressBar(this);
    cancelButton_ = new QPushButton(QStringLiteral("取消"), this);
    cancelButton_->hide();
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        // The block may replace itself or drop the panel.
        if (const std::function<void()> block = cancelBlock_)
            block();
    });
    layoutSubviews();
}

void PXMProgressView::setCancelBlock(std::function<void()> block)
{
    cancelBlock_ = std::move(block);
    cancelButton_->setVisible(bool(cancelBlock_));
    layoutSubviews();
}

void PXMProgressView::layoutSubviews()
{
    const QSize label = messageLB_->size();
    messageLB_->move((width() - label.width()) / 2, 20);
    const int y = 20 + label.height() + 20;
    // With the button shown, the bar gives up 70 px: after a 10 px gap the button takes 60 of
    // them, 8 below the bar's top. When the button is hidden its width clamps to 0.
    const int button = cancelButton_->isHidden() ? 0 : 70;
    progressIndicator_->setGeometry(20, y, std::max(0, width() - 40 - button), 40);
    cancelButton_->setGeometry(width() - 20 - button + 10, y + 8, std::max(0, button - 10), 24);
}

void PXMProgressView::resizeEvent(QResizeEvent *)
{
    layoutSubviews();
}

} // namespace qn
