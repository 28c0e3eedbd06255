#pragma once

#include "PXMButton.h"

#include <QLabel>
#include <QPointer>
#include <QString>

namespace qn {

class PXMTabView;

// A title that keeps its whole text and draws it on one line, cut at the
// tail when it does not fit.
class PXMTabTitleLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// One tab of the tab bar: the type icon, the title, and a close button that
// shows while the pointer is over the tab. It only draws and reports:
// selecting and closing are the tab container's and the main window's.
class PXMTabBarItem : public PXMButton {
    Q_OBJECT
public:
    explicit PXMTabBarItem(QWidget *parent = nullptr);
    explicit PXMTabBarItem(const QRect &frame, QWidget *parent = nullptr);
    ~PXMTabBarItem() override;

    // The tab item of the container's page stack: its content is the tab's
    // view. Made with the tab item.
    QWidget *item() const { return item_; }
    QWidget *itemView() const { return itemView_; }
    // Makes the view the content of item().
    void setItemView(QWidget *view);

    PXMTabView *tabView() const;
    void setTabView(PXMTabView *tabView);

    QString itemType() const { return itemType_; }
    // Stores the type and shows its icon.
    void setItemType(const QString &type);
    // The artwork name the type picks.
    static QString iconNameForItemType(const QString &type);
    QString iconName() const { return iconName_; }

    PXMTabCloseButton *closeButton = nullptr;
    PXMTabTitleLabel *titleLB = nullptr; // the creator writes the title here
    QLabel *imageV = nullptr;

    // The close button's action: asks the main window to close this tab.
    void closeTabButtonClick();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildItem();
    void layoutParts();
    bool isHomeTab() const;

    QPointer<PXMTabView> tabView_;
    QPointer<QWidget> item_;
    QPointer<QWidget> itemView_;
    QWidget *divider_ = nullptr;
    QString itemType_;
    QString iconName_;
};

} // namespace qn
