/*
 * Builds and runs the home screen. view() makes only the HomeView. setupView runs once, on the
 * first show or from any outlet accessor, and builds the tool strip, the title label and the
 * centred icon-mode grid with its model and delegate, then lays them out and loads the rows.
 * layoutView places every part from the view's size; it runs again on resizes and whenever a strip
 * button's visibility changes. Clicks are forwarded to the delegate through sendMessage. The
 * context menu records its row in menuRow_, and both clearing and deleting touch the store after
 * kDeferredStoreMs before refreshing dataList and the model together.
 */
#include "HistoryViewController.h"

#include "DelegateMessage.h"
#include "MainDelegate.h"
#include "NamedImages.h"
#include "ReadingHistory.h"
#include "SQLTool.h"
#include "SetupInfo.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

namespace qn {

namespace {

const QColor kBackground(0xF2, 0xF2, 0xF2);
constexpr int kStripHeight = 60;
constexpr int kTitleTop = 70;
constexpr int kGridTop = 100;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 30;
constexpr int kButtonGap = 10;
// The update button's trailing distance once it is hidden.
constexpr int kHiddenVersionTrailing = 155;

void paintBackground(QWidget *widget)
{
    // Base is set along with Window so that viewports such as the grid's share the colour, and
    // auto-fill makes the palette actually paint.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, kBackground);
    palette.setColor(QPalette::Base, kBackground);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Keeps the grid's columns centred: the leftover width beside whole cells
// is split between both sides, as the title's inset assumes.
class CentredGridView : public QListView {
public:
    using QListView::QListView;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // Example: at width 1000 the left margin is 35 / 2 = 17, the same 17 that
        // historyTitleInset adds to 120. The margin is set before the base class handles the
        // resize so the layout sees it.
        setViewportMargins((width() % kGridItemWidth) / 2, 0, 0, 0);
        QListView::resizeEvent(event);
    }
};

} // namespace

// The home view: lays its parts out whenever its size changes and tells
// its controller of mouse-ups on its background.
class HistoryViewController::HomeView : public QWidget {
public:
    explicit HomeView(HistoryViewController *owner) : owner_(owner) {}

protected:
    // The parts are made as the view first shows (or when first asked for):
    // a launch with a document shows the document's tab in its first frame,
    // not this one.
    void showEvent(QShowEvent *event) override
    {
        // A null toolView_ means setupView has not run yet.
        if (owner_ && !owner_->toolView_) {
            owner_->setupView();
            // Children made while the view shows are shown as Qt shows
            // the ones it had: all but those hidden on purpose.
            for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide))
                    child->show();
        }
        QWidget::showEvent(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // Resizes animate the title. Before the parts exist there is nothing to lay out.
        if (owner_ && owner_->toolView_)
            owner_->layoutView(true);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QWidget::mouseReleaseEvent(event);
        if (owner_ && owner_->searchhide)
            owner_->searchhide();
    }

private:
    // The view may outlive its controller inside the window's teardown.
    QPointer<HistoryViewController> owner_;
};

HistoryViewController::HistoryViewController(QObject *parent) : QObject(parent) {}

HistoryViewController::~HistoryViewController()
{
    // Once a tab has taken the view as its child, the parent deletes it; only an unparented view
    // is deleted here. The QPointer reads null if the view has already been destroyed.
    if (view_ && !view_->parent())
        delete view_;
}

QWidget *HistoryViewController::view()
{
    if (!view_) {
        // The view starts without a parent; whoever shows it places it.
        auto *home = new HomeView(this);
        view_ = home;
        paintBackground(home);
    }
    return view_;
}

void HistoryViewController::setupView()
{
    if (toolView_)
        return;
    QWidget *home = view();

    toolView_ = new QWidget(home);
    paintBackground(toolView_);
    // Each button gets an icon only when a name is given and the image exists. Its clicked signal
    // calls the given member on this controller.
    auto button = [this](const QString &text, const QString &icon, void (HistoryViewController::*action)()) {
        auto *b = new QPushButton(text, toolView_);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        if (!icon.isEmpty() && hasNamedImage(icon))
            b->setIcon(namedIcon(icon));
        connect(b, &QPushButton::clicked, this, action);
        return b;
    };
    // The strip packs these from the left in this order, and index 3 is taken as the doc-disk
    // button below. Reordering the list changes both.
    stripButtons_ = {
        button(QStringLiteral("偏好设置"), QString(), &HistoryViewController::setupButtonClick),
        button(QStringLiteral("收藏夹"), QStringLiteral("icon_collect_normal.png"),
               &HistoryViewController::collectionButtonClick),
        button(QStringLiteral("云文档"), QStringLiteral("icon_search_normal.png"),
               &HistoryViewController::cloudDocButtonClick),
        button(QStringLiteral("云盘"), QStringLiteral("icon_cloud_normal.png"),
               &HistoryViewController::docDiskButtonClick),
        button(QStringLiteral("清除历史"), QString(), &HistoryViewController::ClearHistoryButtonClick),
    };
    docDiskItem_ = stripButtons_.at(3);
    // These two are not in the strip; layoutView places them from the right edge.
    vipItem_ = button(QStringLiteral("会员中心"), QStringLiteral("icon_user_normal.png"),
                      &HistoryViewController::vipButtonClick);
    versionItem_ = button(QStringLiteral("检查更新"), QString(), &HistoryViewController::versionButtonClick);
    // Visibility requested before the parts existed is applied now.
    if (docDiskShown_)
        docDiskItem_->setVisible(*docDiskShown_);
    if (versionShown_)
        versionItem_->setVisible(*versionShown_);

    titleLabel_ = new QLabel(QStringLiteral("最近阅读"), home);
    QFont titleFont = titleLabel_->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    titleLabel_->setFont(titleFont);

    gridView_ = new CentredGridView(home);
    paintBackground(gridView_);
    paintBackground(gridView_->viewport());
    gridView_->setFrameShape(QFrame::NoFrame);
    gridView_->setViewMode(QListView::IconMode);
    gridView_->setMovement(QListView::Static);
    gridView_->setResizeMode(QListView::Adjust);
    gridView_->setFlow(QListView::LeftToRight);
    gridView_->setWrapping(true);
    gridView_->setUniformItemSizes(true);
    gridView_->setSpacing(0);
    // The grid cell matches the delegate's size hint and kGridItemWidth, which both the viewport
    // margin and the title inset depend on.
    gridView_->setGridSize(QSize(kGridItemWidth, kGridItemHeight));
    gridView_->setSelectionMode(QAbstractItemView::SingleSelection);
    gridView_->setDragEnabled(false);
    gridView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hover must be enabled for State_MouseOver to reach the delegate.
    gridView_->setAttribute(Qt::WA_Hover);
    gridView_->setContextMenuPolicy(Qt::CustomContextMenu);

    // Every item draws with one layout: the stock one on a clear ground.
    hoverLayout = GridItemLayout::stock();
    hoverLayout.backgroundColor = Qt::transparent;
    itemDelegate_ = new HistoryGridDelegate(gridView_);
    // All three delegate layouts are the same clear-background stock layout.
    itemDelegate_->defaultLayout = itemDelegate_->hoverLayout = itemDelegate_->selectionLayout = hoverLayout;
    gridView_->setItemDelegate(itemDelegate_);
    model_ = new HistoryGridModel(gridView_);
    gridView_->setModel(model_);
    connect(gridView_, &QListView::clicked, this, [this](const QModelIndex &index) { itemSelected(index.row()); });
    connect(gridView_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { contextMenuRequested(pos); });

    // The parts are laid out first, then the rows are read into the now existing model.
    resetFrame();
    dataList.clear();
    reloadData();
}

QWidget *HistoryViewController::toolView()
{
    setupView();
    return toolView_;
}

QListView *HistoryViewController::gridView()
{
    setupView();
    return gridView_;
}

QLabel *HistoryViewController::titleLabel()
{
    setupView();
    return titleLabel_;
}

void HistoryViewController::layoutView(bool animateTitle)
{
    // This needs setupView to have run, since it uses every part without a null check.
    const int width = view_->width();
    const int height = view_->height();
    toolView_->setGeometry(0, 0, width, kStripHeight);
    // (60 - 30) / 2 puts the buttons 15 px from the strip's top.
    const int buttonTop = (kStripHeight - kButtonHeight) / 2;
    int x = 20;
    // A hidden button leaves no gap.
    for (QPushButton *b : std::as_const(stripButtons_)) {
        b->setGeometry(x, buttonTop, kButtonWidth, kButtonHeight);
        if (!b->isHidden())
            x += kButtonWidth + kButtonGap;
    }
    // Example at width 1000: trailing 20 puts the update button at x 880; the hidden value 155
    // would put it at 745.
    versionItem_->setGeometry(width - versionTrailingConstraint - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight);
    // At width 1000 this is 1000 - 20 - 200 - 10 = 770.
    vipItem_->setGeometry(width - 20 - 2 * kButtonWidth - kButtonGap, buttonTop, kButtonWidth, kButtonHeight);
    gridView_->setGeometry(0, kGridTop, width, std::max(0, height - kGridTop));

    titleLeadingConstraint = historyTitleInset(width);
    const QRect titleFrame(titleLeadingConstraint, kTitleTop, 300, 24);
    // The earlier animation was started with DeleteWhenStopped, so stopping it also deletes it.
    // This leaves at most one animation child on the label.
    auto *running = titleLabel_->findChild<QPropertyAnimation *>(QString(), Qt::FindDirectChildrenOnly);
    if (running)
        running->stop();
    if (!animateTitle || !titleLabel_->isVisible()) {
        titleLabel_->setGeometry(titleFrame);
        return;
    }
    // The animation is parented to the label so the lookup above finds it. It starts from the
    // label's current geometry.
    auto *animation = new QPropertyAnimation(titleLabel_, "geometry", titleLabel_);
    animation->setDuration(kTitleAnimationMs);
    animation->setEndValue(titleFrame);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HistoryViewController::resetFrame()
{
    // Parts not made yet are laid out as they are made.
    if (toolView_)
        layoutView(false);
}

void HistoryViewController::reloadData()
{
    // Row positions change with a reload, so the noted selection and the menu's row are dropped.
    dataList = recentReadRows(SQLTool::sharedSQLTool().searchHistoryFileModel(), keepsHistory());
    selectIndex = kNoIndex;
    menuRow_.reset();
    // Before setup there is no model; setupView calls reloadData again once the model exists.
    if (model_)
        model_->setRows(dataList);
}

QPushButton *HistoryViewController::docDiskItem()
{
    setupView();
    return docDiskItem_;
}

QPushButton *HistoryViewController::versionItem()
{
    setupView();
    return versionItem_;
}

// Parts not made yet take these when they are made.
void HistoryViewController::showDocDisk()
{
    docDiskShown_ = true;
    if (!toolView_)
        return;
    docDiskItem_->show();
    // The strip is packed again because hidden buttons take no slot.
    layoutView(false);
}

void HistoryViewController::hiddenDocDisk()
{
    docDiskShown_ = false;
    if (!toolView_)
        return;
    docDiskItem_->hide();
    layoutView(false);
}

void HistoryViewController::showVersionView()
{
    versionShown_ = true;
    if (toolView_)
        versionItem_->show();
}

void HistoryViewController::hiddenVersionView()
{
    versionShown_ = false;
    // The trailing distance is stored even before the parts exist, so the first layout uses it.
    versionTrailingConstraint = kHiddenVersionTrailing;
    if (!toolView_)
        return;
    versionItem_->hide();
    layoutView(false);
}

void HistoryViewController::vipButtonClick()
{
    sendMessage(delegate, MainDelegate::Message::showVipView, &MainDelegate::showVipView);
}

void HistoryViewController::versionButtonClick()
{
    sendMessage(delegate, MainDelegate::Message::showVersionView, &MainDelegate::showVersionView);
}

void HistoryViewController::setupButtonClick()
{
    sendMessage(delegate, MainDelegate::Message::showSetupView, &MainDelegate::showSetupView);
}

void HistoryViewController::collectionButtonClick()
{
    sendMessage(delegate, MainDelegate::Message::showorHiddenCollectionView,
                &MainDelegate::showorHiddenCollectionView);
}

void HistoryViewController::cloudDocButtonClick()
{
    sendMessage(delegate, MainDelegate::Message::showCloudDocView, &MainDelegate::showCloudDocView);
}

void HistoryViewController::docDiskButtonClick()
{
    sendMessage(delegate, MainDelegate::Message::showSelvoDiskView, &MainDelegate::showSelvoDiskView);
}

void HistoryViewController::ClearHistoryButtonClick()
{
    // Only one sheet is shown at a time. The QPointer goes null once the sheet closes and deletes
    // itself.
    if (clearSheet_)
        return;
    // The sheet is window-modal on the home view's window, and open() returns at once.
    auto *sheet = new QMessageBox(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("提示"),
                                  QMessageBox::NoButton, view()->window());
    sheet->setInformativeText(QStringLiteral("是否确定要清除所有历史记录？"));
    QPushButton *confirm = sheet->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    sheet->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    sheet->setDefaultButton(confirm);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Only the confirm button clears; cancel or closing the sheet does nothing.
    connect(sheet, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton *clicked) {
        if (clicked == confirm)
            clearHistory();
    });
    clearSheet_ = sheet;
    sheet->open();
}

void HistoryViewController::clearHistory()
{
    // The timer is tied to this controller, so a controller destroyed within the delay never runs
    // it.
    QTimer::singleShot(kDeferredStoreMs, this, [this] {
        SQLTool::sharedSQLTool().deleteAllHistoryData();
        // The grid empties without reading the store again.
        dataList.clear();
        selectIndex = kNoIndex;
        menuRow_.reset();
        if (model_)
            model_->setRows(dataList);
    });
}

QMenu *HistoryViewController::rightClickMenu()
{
    if (!rightClickMenu_) {
        // Built once and parented to the grid; later calls return the same menu.
        auto *menu = new QMenu(gridView());
        menu->addAction(tr("打开文件"), this, &HistoryViewController::openFileAction);
        menu->addSeparator();
        menu->addAction(tr("删除文件"), this, &HistoryViewController::deleteFileAction);
        rightClickMenu_ = menu;
    }
    return rightClickMenu_;
}

void HistoryViewController::itemSelected(int index)
{
    // An index outside dataList does nothing.
    if (index < 0 || index >= dataList.size())
        return;
    sendMessage(delegate, MainDelegate::Message::openPDFFileWithHistoryFileModel,
                &MainDelegate::openPDFFileWithHistoryFileModel, dataList.at(index));
}

void HistoryViewController::contextMenuRequested(const QPoint &viewportPos, bool showMenu)
{
    const QModelIndex index = gridView()->indexAt(viewportPos);
    if (!index.isValid() || index.row() >= dataList.size())
        return;
    // Selecting the item shows it as selected and gives openFileAction something to read.
    gridView_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    const QModelIndexList selected = gridView_->selectionModel()->selectedIndexes();
    selectIndex = selected.isEmpty() ? kNoIndex : selected.last().row();
    menuRow_.reset();
    // A copy of the row is taken now, so a reload before the delete does not change which row is
    // deleted.
    if (selectIndex != kNoIndex)
        menuRow_ = dataList.at(selectIndex);
    QMenu *menu = rightClickMenu();
    // With showMenu false, the row is noted without popping the menu up.
    if (showMenu)
        menu->popup(gridView_->viewport()->mapToGlobal(viewportPos));
}

void HistoryViewController::openFileAction()
{
    // Opening follows the current selection, not menuRow_.
    const QModelIndexList selected = gridView()->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    itemSelected(selected.first().row());
}

void HistoryViewController::deleteFileAction()
{
    if (selectIndex == kNoIndex || !menuRow_)
        return;
    // This copy is what the deferred delete uses, even if dataList changes during the delay.
    const HistoryFileModel row = *menuRow_;
    QTimer::singleShot(kDeferredStoreMs, this, [this, row] {
        // The row was read with its store id: the delete hits that row or,
        // when it is gone, nothing.
        SQLTool::sharedSQLTool().deleteDataWithHistoryFileModel(row);
        // Reading the store again also resets the noted selection and the menu's row.
        reloadData();
    });
}

} // namespace qn
