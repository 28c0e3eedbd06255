#pragma once

#include "PXMTabBarItem.h"
#include "PXMTabBarView.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QSplitter;
class QStackedWidget;

namespace qn {

class PXMTabView;

// What the tab container tells its owner. A message is sent only when the
// delegate answers it.
class PXMTabViewDelegate {
public:
    enum Message {
        ShouldSelectTabBarItem,
        DidSelectTabBarItem,
        WillSelectTabBarItem,
        DidAddTabBarItem,
        DidRemovedTabBarItem,
        WillAddNewTab,
    };

    virtual ~PXMTabViewDelegate() = default;
    virtual bool answers(Message) const { return false; }

    virtual bool tabViewShouldSelectTabBarItem(PXMTabView *, PXMTabBarItem *) { return true; }
    virtual void tabViewDidSelectTabBarItem(PXMTabView *, PXMTabBarItem *) {}
    virtual void tabViewWillSelectTabBarItem(PXMTabView *, PXMTabBarItem *) {}
    virtual void tabViewDidAddTabBarItem(PXMTabView *, PXMTabBarItem *) {}
    // The tab's close button (or the close command) asks to close the tab.
    virtual void tabViewDidRemovedTabBarItem(PXMTabView *, PXMTabBarItem *) {}
    // The tab bar's add button.
    virtual void tabViewWillAddNewTab(PXMTabView *) {}
};

// The tab container: the tab bar (top 0, height 30) over a stack that holds
// the split view, with the side panel's left pane and the page stack of the
// selected tab's content. It keeps the selection and reports it.
class PXMTabView : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype NotFound = -1;
    static constexpr int LeftPaneMaxWidth = 350;

    explicit PXMTabView(QWidget *parent = nullptr);

    PXMTabViewDelegate *delegate = nullptr; // not owned

    PXMTabBarView *tabBarView() const { return tabBarView_; }
    QWidget *stackView() const { return stackView_; }
    QSplitter *splitView() const { return splitView_; }
    QWidget *leftCollectView() const { return leftCollectView_; }
    QStackedWidget *tabView() const { return tabView_; }

    PXMTabBarItem *selectedTabViewItem() const { return selectedTabViewItem_; }
    PXMTabBarItem *dragTabViewItem() const { return dragTabViewItem_; }
    void setDragTabViewItem(PXMTabBarItem *item) { dragTabViewItem_ = item; }

    void addTabViewItem(PXMTabBarItem *item);
    void removeTabViewItem(PXMTabBarItem *item);
    void selectTabViewItem(PXMTabBarItem *item);
    void selectTabViewItemAtIndex(qsizetype index);
    void selectFirstTabViewItem();
    void selectLastTabViewItem();
    void selectNextTabViewItem();
    void selectPreviousTabViewItem();
    qsizetype indexOfTabViewItem(PXMTabBarItem *item) const;
    PXMTabBarItem *tabViewItemAtIndex(qsizetype index) const;
    const QList<PXMTabBarItem *> &tabViewItems() const;

    // The tab bar lays its items out again (sent on every window resize).
    void resetFrame();
    void hiddenTabBarView();
    void showTabBarView();
    bool isHiddenTabBarView() const;
    // The add button's path to the delegate.
    void willAddNewTab();

    // Divider 0 sits at the left pane's width: 0 closes the pane, and it
    // opens no wider than 350.
    void setPositionOfDividerAtIndex(double position, int index);

    // Top of the stack view: 70 under the header bar, 30 without it, 0 in
    // the reading full-screen mode.
    void setStackTop(int top);
    int stackTop() const { return stackTop_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutChildren();
    void selectItem(PXMTabBarItem *item, qsizetype index);

    PXMTabBarView *tabBarView_;
    QWidget *stackView_;
    QSplitter *splitView_;
    QWidget *leftCollectView_;
    QStackedWidget *tabView_;
    QPointer<PXMTabBarItem> selectedTabViewItem_;
    QPointer<PXMTabBarItem> dragTabViewItem_;
    int stackTop_ = 70;
};

} // namespace qn
