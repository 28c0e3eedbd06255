#pragma once

#include "FileModels.h"
#include "HistoryGrid.h"
#include "TabContentController.h"

#include <QList>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <limits>
#include <optional>

class QLabel;
class QListView;
class QPushButton;

namespace qn {

class MainDelegate;

// The home screen, the home tab's content: a tool strip with the site,
// preferences, collections and clear-history buttons, and the grid of the
// most recently read documents (at most 18, newest first). A click on an
// item opens its document again; each item's context menu opens it or
// deletes it from the history.
class HistoryViewController : public QObject, public TabContentController {
    Q_OBJECT
public:
    explicit HistoryViewController(QObject *parent = nullptr);
    ~HistoryViewController() override;

    MainDelegate *delegate = nullptr; // not owned
    // Run on a mouse-up on the home view's background.
    std::function<void()> searchhide;

    // The home view; its parts are made as it first shows or when first
    // asked for (toolView(), gridView() and the rest).
    QWidget *view() override;

    // Reads the history again into dataList and the grid.
    void reloadData();
    // Puts the title above the grid in line with the grid at once.
    void resetFrame();

    QPushButton *docDiskItem();
    QPushButton *versionItem();
    void showDocDisk();
    void hiddenDocDisk();
    void showVersionView();
    void hiddenVersionView();

    // Outlets of the view.
    QWidget *toolView();
    QListView *gridView();
    QLabel *titleLabel();
    // The update button's distance from the strip's right edge.
    int versionTrailingConstraint = 20;
    // The x of the title above the grid.
    int titleLeadingConstraint = 120;

    QList<HistoryFileModel> dataList;
    GridItemLayout hoverLayout;
    // The items' context menu, made on first use.
    QMenu *rightClickMenu();
    static constexpr qint64 kNoIndex = std::numeric_limits<qint64>::max();
    // The item the context menu was opened on.
    qint64 selectIndex = kNoIndex;

    // The buttons' actions: each sends its message to the delegate when it
    // answers it; clear history asks first.
    void vipButtonClick();
    void versionButtonClick();
    void setupButtonClick();
    void collectionButtonClick();
    void cloudDocButtonClick();
    void docDiskButtonClick();
    void ClearHistoryButtonClick();
    // The clear-history sheet while it is shown.
    QMessageBox *clearHistorySheet() const { return clearSheet_; }
    // Half a second later: every history row goes, and the grid empties.
    void clearHistory();

    // The context menu's actions.
    void openFileAction();
    // Half a second later the row the menu was opened on leaves the store
    // and the grid; a row already gone is not looked for again.
    void deleteFileAction();

    // An item was clicked: its document opens.
    void itemSelected(int index);
    // The context menu asked for at a point of the grid's viewport; the
    // menu is made and its item noted, then shown unless showMenu is false.
    void contextMenuRequested(const QPoint &viewportPos, bool showMenu = true);

    // How long the title takes to follow the grid after a resize.
    static constexpr int kTitleAnimationMs = 350;
    static constexpr int kDeferredStoreMs = 500;

private:
    class HomeView;
    // Makes the view's parts, once.
    void setupView();
    void layoutView(bool animateTitle);
    QPointer<QWidget> view_;
    QWidget *toolView_ = nullptr;
    QListView *gridView_ = nullptr;
    QLabel *titleLabel_ = nullptr;
    HistoryGridModel *model_ = nullptr;
    HistoryGridDelegate *itemDelegate_ = nullptr;
    QList<QPushButton *> stripButtons_;
    QPushButton *vipItem_ = nullptr;
    QPushButton *docDiskItem_ = nullptr;
    QPushButton *versionItem_ = nullptr;
    QPointer<QMenu> rightClickMenu_;
    QPointer<QMessageBox> clearSheet_;
    // The row under the pointer when the context menu opened.
    std::optional<HistoryFileModel> menuRow_;
    // What showDocDisk() and the rest asked before the parts were made.
    std::optional<bool> docDiskShown_;
    std::optional<bool> versionShown_;
};

} // namespace qn
