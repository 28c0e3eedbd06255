#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QStackedWidget;
class QLabel;

namespace qn {

class PXMTabView;

// Temporary placeholder for a tab item of the tab bar, with only what the
// main window's set-up uses; the tab bar's issue replaces it.
class PXMTabBarItem : public QWidget {
    Q_OBJECT
public:
    explicit PXMTabBarItem(QWidget *parent = nullptr);

    QLabel *titleLabel() const { return titleLabel_; }
    QString itemType;
    QPointer<PXMTabView> tabView;
    QWidget *itemView() const { return itemView_; }
    void setItemView(QWidget *view);

private:
    QLabel *titleLabel_;
    QPointer<QWidget> itemView_;
};

// Temporary placeholder for the tab container: the tab bar (top 0, height
// 30) over the side panel's left view and the selected tab's content; the
// tab container's issue replaces it.
class PXMTabView : public QWidget {
    Q_OBJECT
public:
    explicit PXMTabView(QWidget *parent = nullptr);

    QObject *delegate = nullptr;

    QWidget *tabBarView() const { return tabBarView_; }
    QWidget *stackView() const { return stackView_; }
    QWidget *leftCollectView() const { return leftCollectView_; }
    QList<PXMTabBarItem *> tabViewItems() const { return items_; }
    PXMTabBarItem *selectedTabViewItem() const { return selected_; }

    void addTabViewItem(PXMTabBarItem *item);
    void selectTabViewItem(PXMTabBarItem *item);
    void hiddenTabBarView();
    void showTabBarView();
    bool isHiddenTabBarView() const;
    // Lays the tab bar out again after the window changed size.
    void resetFrame();
    // Top of the stack view: 70 under the header bar, 30 without it.
    void setStackTop(int top);
    int stackTop() const { return stackTop_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutChildren();

    QWidget *tabBarView_;
    QWidget *stackView_;
    QWidget *leftCollectView_;
    QStackedWidget *content_;
    QList<PXMTabBarItem *> items_;
    PXMTabBarItem *selected_ = nullptr;
    int stackTop_ = 70;
};

} // namespace qn
