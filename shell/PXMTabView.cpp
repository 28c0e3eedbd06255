/*
 * Combines a tab bar strip with a stack area holding a splitter: a hidden side pane on the left
 * and a stacked widget with one page per tab on the right. The bar's list is the only list of
 * items; tabViewItems and every index lookup read it. Every selection path ends in selectItem,
 * which moves the selected flag, shows the item's page and tells the delegate. Removal first moves
 * the selection to the left neighbour, then takes the item and its page out.
 */
#include "PXMTabView.h"
#include "DelegateMessage.h"

#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace qn {

PXMTabView::PXMTabView(QWidget *parent) : QWidget(parent)
{
    tabBarView_ = new PXMTabBarView(this);
    // The bar's callback holds a guarded pointer, so it does nothing once this container is gone.
    QPointer<PXMTabView> weak(this);
    tabBarView_->addNewTab = [weak] {
        if (weak)
            weak->willAddNewTab();
    };

    stackView_ = new QWidget(this);
    auto *stack = new QVBoxLayout(stackView_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    splitView_ = new QSplitter(Qt::Horizontal, stackView_);
    splitView_->setHandleWidth(1);
    splitView_->setOpaqueResize(true);
    stack->addWidget(splitView_);

    // The side panel's pane: closed (no width) and hidden until opened. The
    // divider after it goes no further than 350.
    leftCollectView_ = new QWidget;
    leftCollectView_->setMaximumWidth(LeftPaneMaxWidth);
    // Zero width and hidden keep the pane closed until a divider position above zero opens it.
    leftCollectView_->resize(0, leftCollectView_->height());
    leftCollectView_->hide();
    splitView_->addWidget(leftCollectView_);

    tabView_ = new QStackedWidget;
    splitView_->addWidget(tabView_);
    // The page stack cannot be collapsed by dragging the handle.
    splitView_->setCollapsible(1, false);
    // The left pane keeps its width when the window changes size.
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);

    layoutChildren();
}

void PXMTabView::addTabViewItem(PXMTabBarItem *item)
{
    // Null and duplicate items are ignored, so a page never enters the stack twice.
    if (!item || tabBarView_->tabBarItems().contains(item))
        return;
    item->setTabView(this);
    tabBarView_->addTabViewItem(item);
    // Both the bar and the stack append, so a page stands at its item's index.
    tabView_->addWidget(item->item());
}

void PXMTabView::removeTabViewItem(PXMTabBarItem *item)
{
    if (!item || !tabBarView_->tabBarItems().contains(item))
        return;
    // Selecting it and then its left neighbour lets the delegate see both
    // selections while the item still stands at its index.
    selectTabViewItem(item);
    // With A, B and C and B removed, B is selected and then A; removing A, at index 0, selects C,
    // the last.
    selectPreviousTabViewItem();
    // Only a sole item is still selected here, since the previous item of a list of one is itself.
    if (selectedTabViewItem_ == item)
        selectedTabViewItem_ = nullptr;
    if (dragTabViewItem_ == item)
        dragTabViewItem_ = nullptr;
    tabBarView_->removeTabViewItem(item);
    // The page is taken out and unparented, not deleted; the item's destructor deletes it.
    if (QWidget *page = item->item()) {
        tabView_->removeWidget(page);
        page->hide();
        page->setParent(nullptr);
    }
}

void PXMTabView::selectItem(PXMTabBarItem *item, qsizetype index)
{
    if (selectedTabViewItem_) {
        selectedTabViewItem_->setSelected(false);
        selectedTabViewItem_ = nullptr;
    }
    item->setSelected(true);
    selectedTabViewItem_ = item;
    // The page is found by widget; the index is used only when the item's page is not in the
    // stack.
    if (QWidget *page = item->item(); page && tabView_->indexOf(page) >= 0)
        tabView_->setCurrentWidget(page);
    else if (index < tabView_->count())
        tabView_->setCurrentIndex(int(index));
    // Sent on every selection, also when the same item is selected again.
    sendMessage(delegate, PXMTabViewDelegate::DidSelectTabBarItem, &PXMTabViewDelegate::tabViewDidSelectTabBarItem,
                this, item);
}

void PXMTabView::selectTabViewItem(PXMTabBarItem *item)
{
    const qsizetype index = indexOfTabViewItem(item);
    if (index == NotFound)
        return;
    selectItem(item, index);
}

void PXMTabView::selectTabViewItemAtIndex(qsizetype index)
{
    if (index < 0 || index >= tabViewItems().size())
        return;
    selectItem(tabViewItems().at(index), index);
}

void PXMTabView::selectFirstTabViewItem()
{
    if (!tabViewItems().isEmpty())
        selectTabViewItemAtIndex(0);
}

void PXMTabView::selectLastTabViewItem()
{
    if (!tabViewItems().isEmpty())
        selectTabViewItemAtIndex(tabViewItems().size() - 1);
}

void PXMTabView::selectNextTabViewItem()
{
    const qsizetype n = tabViewItems().size();
    if (n == 0)
        return;
    const qsizetype current = indexOfTabViewItem(selectedTabViewItem_);
    // Without a selection the first item follows.
    selectTabViewItemAtIndex(current == NotFound ? 0 : (current + 1) % n);
}

void PXMTabView::selectPreviousTabViewItem()
{
    const qsizetype n = tabViewItems().size();
    if (n == 0)
        return;
    const qsizetype current = indexOfTabViewItem(selectedTabViewItem_);
    // Without a selection the last item comes before the first.
    selectTabViewItemAtIndex(current == NotFound || current == 0 ? n - 1 : current - 1);
}

qsizetype PXMTabView::indexOfTabViewItem(PXMTabBarItem *item) const
{
    // A null item gives NotFound without a search.
    return item ? tabViewItems().indexOf(item) : NotFound;
}

PXMTabBarItem *PXMTabView::tabViewItemAtIndex(qsizetype index) const
{
    return tabBarView_->tabBarItemAtIndex(index);
}

const QList<PXMTabBarItem *> &PXMTabView::tabViewItems() const
{
    return tabBarView_->tabBarItems();
}

void PXMTabView::resetFrame()
{
    tabBarView_->setupFrame();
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

void PXMTabView::willAddNewTab()
{
    sendMessage(delegate, PXMTabViewDelegate::WillAddNewTab, &PXMTabViewDelegate::tabViewWillAddNewTab, this);
}

void PXMTabView::setPositionOfDividerAtIndex(double position, int index)
{
    // Only the left pane's divider is handled; any other index is ignored.
    if (index != 0)
        return;
    // Rounded and held to 0..350: 420.6 becomes 350 and -3 becomes 0.
    const int left = qBound(0, int(std::lround(position)), int(LeftPaneMaxWidth));
    const int total = qMax(0, splitView_->width() - splitView_->handleWidth());
    // The pane is shown before setSizes, because a splitter gives a hidden widget no room.
    if (left > 0)
        leftCollectView_->show();
    splitView_->setSizes({left, qMax(0, total - left)});
    // Hiding after setSizes keeps a closed pane at zero width.
    if (left == 0) {
        leftCollectView_->hide();
        leftCollectView_->resize(0, leftCollectView_->height());
    }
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
    // The bar always takes the top 30 pixels and the stack starts at stackTop_: the default 70
    // leaves 40 pixels between them, and 0 lays the stack over the bar.
    tabBarView_->setGeometry(0, 0, width(), int(PXMTabBarView::BarHeight));
    stackView_->setGeometry(0, stackTop_, width(), qMax(0, height() - stackTop_));
}

} // namespace qn
