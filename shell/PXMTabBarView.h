#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

namespace qn {

class PXMButton;
class PXMTabBarItem;

// The 30-high strip at the top of the tab container: one item per tab, in
// the container's order, followed by the add button. It lays out and
// draws; selection and closing are decided elsewhere.
class PXMTabBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr double HomeTabWidth = 80;
    static constexpr double AddButtonRoom = 30;
    static constexpr double BarHeight = 30;

    explicit PXMTabBarView(QWidget *parent = nullptr);

    const QList<PXMTabBarItem *> &tabBarItems() const { return tabBarItems_; }
    PXMTabBarItem *tabBarItemAtIndex(qsizetype index) const;
    PXMTabBarItem *currentSelectedTabBarItem() const { return currentSelectedTabBarItem_; }

    void addTabViewItem(PXMTabBarItem *item);
    void insertTabViewItemAtIndex(PXMTabBarItem *item, qsizetype index);
    void removeTabViewItem(PXMTabBarItem *item);
    void exchangeTabViewItemAtIndex(qsizetype first, qsizetype second);

    PXMButton *addTabButton();
    // Run by the add button; the tab container sets it.
    std::function<void()> addNewTab;
    void addTabButtonClick();

    // Lays the items and the add button out along the bar's width.
    void setupFrame();
    // The exact frames the layout gives (the widgets sit on whole pixels).
    QRectF itemFrameAtIndex(qsizetype index) const;
    QRectF addButtonFrame() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    double plainTabWidth() const;

    QList<PXMTabBarItem *> tabBarItems_;
    QPointer<PXMTabBarItem> currentSelectedTabBarItem_;
    PXMButton *addTabButton_ = nullptr;
};

} // namespace qn
