/*
 * Draws a twelve-spoke spinner whose darkest spoke steps round on a timer, and hosts it on a white
 * panel with an optional caption under it. The panel's place() centres the 40×40 spinner and sets
 * the caption's position after setup, after every resize and after every message change.
 * stopLoading stops the timer, then hides and detaches the panel and schedules its deletion.
 */
#include "PXMProgressIndicator.h"

#include <QLabel>
#include <QPainter>

#include <cmath>

namespace qn {
namespace {

constexpr int kSpokes = 12;
constexpr int kStepMs = 80;

} // namespace

PXMSpinner::PXMSpinner(QWidget *parent) : QWidget(parent)
{
    timer_.setInterval(kStepMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Each 80 ms tick moves the lead spoke on by one and wraps at 12, so a full turn takes 960
        // ms; update() only schedules the repaint.
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

void PXMSpinner::startAnimation()
{
    timer_.start();
}

void PXMSpinner::stopAnimation()
{
    timer_.stop();
}

void PXMSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    if (side <= 0)
        return;
    p.translate(width() / 2.0, height() / 2.0);
    const double outer = side / 2;
    const double inner = outer * 0.45;
    QPen pen;
    pen.setWidthF(std::max(1.5, side / 12));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The lead spoke is darkest; those behind it fade.
        const int age = (step_ - i + kSpokes) % kSpokes;
        QColor c(0x40, 0x40, 0x40);
        // Age 0 gives alpha 1.0 and age 11 gives 0.2, a linear fade; for example, age 3 gives 1 −
        // 0.8·3/11 ≈ 0.78.
        c.setAlphaF(1.0 - 0.8 * age / (kSpokes - 1));
        pen.setColor(c);
        p.setPen(pen);
        // The −π/2 offset points spoke 0 straight up; with y growing downward, rising angles run
        // clockwise.
        const double angle = 2 * M_PI * i / kSpokes - M_PI / 2;
        const double ca = std::cos(angle), sa = std::sin(angle);
        // The outer end is pulled in by half the pen width so the round cap stays inside the
        // widget.
        const double w = pen.widthF() / 2;
        p.drawLine(QPointF(ca * inner, sa * inner), QPointF(ca * (outer - w), sa * (outer - w)));
    }
}

PXMProgressIndicator::PXMProgressIndicator(QWidget *parent) : QWidget(parent)
{
    setupUI();
}

PXMProgressIndicator::PXMProgressIndicator(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    setupUI();
}

void PXMProgressIndicator::setupUI()
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    indicator_ = new PXMSpinner(this);
    indicator_->resize(40, 40);
    place();
}

void PXMProgressIndicator::place()
{
    indicator_->move((width() - 40) / 2, (height() - 40) / 2);
    if (message_)
        message_->setGeometry(0, (height() - 40) / 2 + 52, width(), message_->sizeHint().height());
}

void PXMProgressIndicator::resizeEvent(QResizeEvent *)
{
    place();
}

void PXMProgressIndicator::setMessage(const QString &text)
{
    if (!message_) {
        message_ = new QLabel(this);
        message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    message_->setText(text);
    message_->setVisible(!text.isEmpty());
    place();
}

QString PXMProgressIndicator::message() const
{
    return message_ ? message_->text() : QString();
}

void PXMProgressIndicator::startLoading()
{
    indicator_->startAnimation();
}

void PXMProgressIndicator::stopLoading()
{
    indicator_->stopAnimation();
    hide();
    setParent(nullptr);
    deleteLater();
}

} // namespace qn
