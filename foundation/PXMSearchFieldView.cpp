/*
 * Builds a search box from a 12×12 magnifier label and a frameless line edit, laid over a white
 * rounded rectangle that the widget paints itself. Both children are placed from the widget's
 * height at setup and on each resize, so they stay vertically centred at any size.
 */
#include "PXMSearchFieldView.h"

#include "NamedImages.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace qn {

PXMSearchFieldView::PXMSearchFieldView(QWidget *parent) : QWidget(parent)
{
    setupUI();
}

PXMSearchFieldView::PXMSearchFieldView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    setupUI();
}

void PXMSearchFieldView::setupUI()
{
    searchImageView_ = new QLabel(this);
    searchImageView_->setPixmap(namedImage(QStringLiteral("icon_search_normal.png")));
    searchImageView_->setScaledContents(true);
    // The icon lets clicks pass through to the widget beneath it.
    searchImageView_->setAttribute(Qt::WA_TransparentForMouseEvents);

    searchField_ = new QLineEdit(this);
    searchField_->setFrame(false);
    searchField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = searchField_->palette();
    pal.setColor(QPalette::Text, QColor(0x66, 0x66, 0x66));
    pal.setColor(QPalette::Base, Qt::white);
    searchField_->setPalette(pal);
    searchField_->setPlaceholderText(QStringLiteral("搜索新文档"));

    layoutSubviews();
}

void PXMSearchFieldView::layoutSubviews()
{
    const double centreY = height() / 2.0;
    // The icon spans 6 above to 6 below the middle; at height 25 the centre is 12.5, so the top is
    // lround(6.5) = 7.
    searchImageView_->setGeometry(10, int(std::lround(centreY - 6)), 12, 12);
    // 27 from the left, 5 from the right, 20 high, centred 1 below the middle.
    searchField_->setGeometry(27, int(std::lround(centreY + 1 - 10)), std::max(0, width() - 27 - 5), 20);
}

void PXMSearchFieldView::resizeEvent(QResizeEvent *)
{
    layoutSubviews();
}

void PXMSearchFieldView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The corner radius is capped at 12.5 and at half the smaller side, so a short widget becomes
    // a full pill.
    const double radius = std::min({12.5, width() / 2.0, height() / 2.0});
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    p.fillPath(path, Qt::white);
}

} // namespace qn
