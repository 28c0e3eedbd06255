/*
 * Lists the stored collection entries in a QListWidget, with one widget cell per row. view()
 * builds the widget, then loads the store at once if it is visible, or on its first Show event
 * through an event filter. reloadTable rebuilds every item and cell from dataList. Selection
 * changes and each cell's delete callback come back through tableViewSelectionDidChange and
 * deleteRow, which report to the delegate. The reloading_ flag stops selection signals raised
 * while the list is cleared from being taken as a choice.
 */
#include "CollectViewController.h"

#include "DelegateMessage.h"
#include "MainDelegate.h"
#include "SQLTool.h"
#include "SidePanelCells.h"

#include <QEvent>
#include <QListWidget>

#include <algorithm>

namespace qn {

CollectViewController::CollectViewController(QObject *parent) : QObject(parent) {}

CollectViewController::~CollectViewController()
{
    // The panel is deleted here only when no parent owns it; the QPointer is null if it is already
    // gone.
    if (view_ && !view_->parent())
        delete view_;
}

QWidget *CollectViewController::view()
{
    // setupUI sets view_ before setupData runs, so setupData sees a freshly made, not yet shown
    // widget and defers the store read.
    if (!view_) {
        setupUI();
        setupData();
    }
    return view_;
}

void CollectViewController::setupUI()
{
    tableView = new QListWidget;
    view_ = makePanelView(tableView);
    // Signals fired during reloadTable's clear() are ignored. Otherwise the first selected item's
    // row is passed on, or -1 when nothing is selected.
    connect(tableView, &QListWidget::itemSelectionChanged, this, [this] {
        if (reloading_)
            return;
        const QList<QListWidgetItem *> chosen = tableView->selectedItems();
        tableViewSelectionDidChange(chosen.isEmpty() ? -1 : tableView->row(chosen.first()));
    });
}

void CollectViewController::setupData()
{
    // A hidden view waits for its Show event. With no view yet, reloadData runs at once, and
    // reloadTable then builds the view itself.
    if (view_ && !view_->isVisible()) {
        view_->installEventFilter(this);
        return;
    }
    reloadData();
}

bool CollectViewController::eventFilter(QObject *watched, QEvent *event)
{
    // The filter removes itself on the first Show, so it acts once. loaded_ skips a second read
    // when reloadData already ran before the panel appeared.
    if (watched == view_ && event->type() == QEvent::Show) {
        view_->removeEventFilter(this);
        if (!loaded_)
            reloadData();
    }
    // The event is never swallowed: the base result is returned.
    return QObject::eventFilter(watched, event);
}

void CollectViewController::reloadData()
{
    loaded_ = true;
    // The store keeps insertion order; the newest entry shows first.
    QList<CollectionFileModel> rows = SQLTool::sharedSQLTool().searchCollectionDatalist();
    // For example, the store order A, B, C becomes C, B, A, so C is row 0.
    std::reverse(rows.begin(), rows.end());
    setDataList(rows);
}

void CollectViewController::setDataList(const QList<CollectionFileModel> &list)
{
    dataList = list;
    // Row numbers in a new list need not match the old selection, so it is dropped.
    selectCellIndex = -1;
    reloadTable();
}

void CollectViewController::reloadTable()
{
    view();
    // The flag stays set across clear() and the rebuild, so the selection signals they cause are
    // ignored.
    reloading_ = true;
    tableView->clear();
    for (int row = 0; row < dataList.size(); ++row) {
        auto *item = new QListWidgetItem(tableView);
        // Width 0 leaves the width to the list; the height is fixed at 60.
        item->setSizeHint(QSize(0, 60));
        auto *cell = new CollectionCellView;
        cell->setObjectName(QStringLiteral("CollectionCellView"));
        // The cell's callback may outlive the controller; through the QPointer it then does
        // nothing.
        QPointer<CollectViewController> weak(this);
        cell->deleteClick = [weak](qint64 clicked) {
            if (weak)
                weak->deleteRow(clicked);
        };
        cell->tableRow = row;
        cell->setModel(dataList.at(row));
        tableView->setItemWidget(item, cell);
    }
    reloading_ = false;
}

CollectionCellView *CollectViewController::cellForRow(int row) const
{
    // Returns null before the view exists or for an out-of-range row. The item count matches
    // dataList after every reloadTable.
    if (!tableView || row < 0 || row >= tableView->count())
        return nullptr;
    return qobject_cast<CollectionCellView *>(tableView->itemWidget(tableView->item(row)));
}

void CollectViewController::tableViewSelectionDidChange(int row)
{
    // No row or a stale row clears the index and tells the delegate to cancel the selection.
    if (row < 0 || row >= numberOfRows()) {
        selectCellIndex = -1;
        sendMessage(delegate, MainDelegate::Message::cancelSelcetCollectionFileModel,
                    &MainDelegate::cancelSelcetCollectionFileModel);
        return;
    }
    selectCellIndex = row;
    // A copy: opening may reload this list.
    const CollectionFileModel chosen = dataList.at(row);
    sendMessage(delegate, MainDelegate::Message::openPDFFileWithCollectionFileModel,
                &MainDelegate::openPDFFileWithCollectionFileModel, chosen);
}

void CollectViewController::deleteRow(qint64 row)
{
    // Negative or stale row numbers are ignored.
    if (row < 0 || row >= numberOfRows())
        return;
    // The entry is copied before removeAt, so the store still gets the whole entry.
    const CollectionFileModel gone = dataList.at(qsizetype(row));
    SQLTool::sharedSQLTool().deleteDataWithCollectionFileModel(gone);
    // The store is changed first, then the list. The table is rebuilt because the rows after the
    // deleted one shift: deleting row 1 of 3 makes the old row 2 row 1.
    dataList.removeAt(qsizetype(row));
    selectCellIndex = -1;
    reloadTable();
    // The deleted row was the only one that could be selected, so the delegate hides the delete
    // item.
    sendMessage(delegate, MainDelegate::Message::hiddenDeleteCollectionItem, &MainDelegate::hiddenDeleteCollectionItem);
}

void CollectViewController::deleteSelectCollectionCell()
{
    // -1 means nothing is selected, so nothing is deleted.
    if (selectCellIndex != -1)
        deleteRow(selectCellIndex);
}

void CollectViewController::closeButtonClick()
{
    sendMessage(delegate, MainDelegate::Message::hiddenCollectionView, &MainDelegate::hiddenCollectionView);
}

} // namespace qn
