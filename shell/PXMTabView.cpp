#include "PXMTabView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>

namespace qn {

PXMTabBarItem::PXMTabBarItem(QWidget *parent) : QWidget(parent)
{
    titleLabel_ = new QLabel(this);
    titleLabel_->setGeometry(8, 0, 120, 30);
}

void PXMTabBarItem::setItemView(QWidget *view)
{
    itemView_ = view;
}

PXMTabView::PXMTabView(QWidget *parent) : QWidget(parent)
{
    tabBarView_ = new QWidget(this);
    stackView_ = new QWidget(this);
    auto *row = new QHBoxLayout(stackView_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    leftCollectView_ = new QWidget(stackView_);
    leftCollectView_->setFixedWidth(0);
    leftCollectView_->hide();
    content_ = new QStackedWidget(stackView_);
    row->addWidget(leftCollectView_);
    row->addWidget(content_, 1);
    layoutChildren();
}

void PXMTabView::addTabViewItem(PXMTabBarItem *item)
{
    if (!item || items_.contains(item))
        return;
    item->setParent(tabBarView_);
    item->setGeometry(int(items_.size()) * 150, 0, 150, 30);
    item->show();
    items_.append(item);
    if (item->itemView())
        content_->addWidget(item->itemView());
}

void PXMTabView::selectTabViewItem(PXMTabBarItem *item)
{
    if (!items_.contains(item))
        return;
    selected_ = item;
    if (item->itemView())
        content_->setCurrentWidget(item->itemView());
}

void PXMTabView::hiddenTabBarView()
{
    tabBarView_->hide();
}

void PXMTabView::showTabBarView()
{
    tabBarView_->show();
}

bool PXMTabView::isHiddenTabBarView() const
{
    return tabBarView_->isHidden();
}

void PXMTabView::resetFrame()
{
    layoutChildren();
}

void PXMTabView::setStackTop(int top)
{
    stackTop_ = top;
    layoutChildren();
}

void PXMTabView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void PXMTabView::layoutChildren()
{
    tabBarView_->setGeometry(0, 0, width(), 30);
    stackView_->setGeometry(0, stackTop_, width(), qMax(0, height() - stackTop_));
}

} // namespace qn
