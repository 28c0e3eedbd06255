#include "PXMTabBarView.h"

#include "ColorHelpers.h"
#include "PXMButton.h"
#include "PXMTabBarItem.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qn {
namespace {

const QString kHomeType = QStringLiteral("WEB-HOME");

// Whole-pixel geometry whose edges are the rounded exact edges, so that
// neighbouring tabs meet without a gap or an overlap.
QRect onPixels(const QRectF &frame)
{
    const int left = int(std::lround(frame.left()));
    const int top = int(std::lround(frame.top()));
    const int right = int(std::lround(frame.right()));
    const int bottom = int(std::lround(frame.bottom()));
    return QRect(left, top, right - left, bottom - top);
}

} // namespace

PXMTabBarView::PXMTabBarView(QWidget *parent) : QWidget(parent)
{
    addTabButton();
}

PXMButton *PXMTabBarView::addTabButton()
{
    if (!addTabButton_) {
        addTabButton_ = PXMButton::buttonWithFrame(
            QRect(0, 0, 25, 25), QStringLiteral("icon_add.png"), QStringLiteral("icon_add_highlight.png"), this,
            [this](PXMButton *) { addTabButtonClick(); }, this);
        // Kept for the look of a bordered state; the border flag stays off.
        addTabButton_->setBorderNormalWidth(0.5);
        addTabButton_->setBorderNormalColor(QColor::fromRgbF(0.72, 0.72, 0.72, 1.0));
        addTabButton_->show();
        setupFrame();
    }
    return addTabButton_;
}

PXMTabBarItem *PXMTabBarView::tabBarItemAtIndex(qsizetype index) const
{
    return index >= 0 && index < tabBarItems_.size() ? tabBarItems_.at(index) : nullptr;
}

void PXMTabBarView::addTabViewItem(PXMTabBarItem *item)
{
    insertTabViewItemAtIndex(item, tabBarItems_.size());
}

void PXMTabBarView::insertTabViewItemAtIndex(PXMTabBarItem *item, qsizetype index)
{
    if (!item || tabBarItems_.contains(item))
        return;
    index = qBound<qsizetype>(0, index, tabBarItems_.size());
    if (tabBarItems_.isEmpty()) {
        currentSelectedTabBarItem_ = item;
        item->setSelected(true);
    }
    tabBarItems_.insert(index, item);
    item->setParent(this);
    item->show();
    setupFrame();
}

void PXMTabBarView::removeTabViewItem(PXMTabBarItem *item)
{
    if (!item || !tabBarItems_.contains(item))
        return;
    item->hide();
    item->setParent(nullptr);
    tabBarItems_.removeOne(item);
    if (currentSelectedTabBarItem_ == item)
        currentSelectedTabBarItem_ = nullptr;
    setupFrame();
}

void PXMTabBarView::exchangeTabViewItemAtIndex(qsizetype first, qsizetype second)
{
    if (first < 0 || second < 0 || first >= tabBarItems_.size() || second >= tabBarItems_.size())
        return;
    tabBarItems_.swapItemsAt(first, second);
    setupFrame();
}

void PXMTabBarView::addTabButtonClick()
{
    if (addNewTab)
        addNewTab();
}

// Every tab but the home tab shares the bar's width less the home tab and
// the add button's room.
double PXMTabBarView::plainTabWidth() const
{
    const qsizetype n = tabBarItems_.size();
    if (n < 2)
        return 0;
    // A bar too narrow for the home tab and the add button leaves the others
    // no room rather than a negative width.
    return std::max(0.0, (width() - AddButtonRoom - HomeTabWidth) / double(n - 1));
}

QRectF PXMTabBarView::itemFrameAtIndex(qsizetype index) const
{
    const PXMTabBarItem *item = tabBarItemAtIndex(index);
    if (!item)
        return {};
    const double w = plainTabWidth();
    if (item->itemType() == kHomeType)
        return QRectF(index * w, 0, HomeTabWidth, BarHeight);
    return QRectF(HomeTabWidth + (index - 1) * w, 0, w, BarHeight);
}

QRectF PXMTabBarView::addButtonFrame() const
{
    const double w = plainTabWidth();
    return QRectF(HomeTabWidth + (tabBarItems_.size() - 1) * w + 2.5, 2.5, 25, 25);
}

void PXMTabBarView::setupFrame()
{
    for (qsizetype i = 0; i < tabBarItems_.size(); ++i)
        tabBarItems_.at(i)->setGeometry(onPixels(itemFrameAtIndex(i)));
    if (addTabButton_)
        addTabButton_->setGeometry(onPixels(addButtonFrame()));
}

void PXMTabBarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), colorWithHexString(QStringLiteral("#e4e4e4")));
}

void PXMTabBarView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    setupFrame();
}

} // namespace qn
