/*
 * Backs the outline panel with a model built on PaintedRowsModel, given a function that returns a
 * row's title. view() builds the panel and model on first use, and setDataList replaces the
 * entries and reloads the model. cellForRow fills the single shared cell for whichever row is
 * asked for. A selection change forwards the chosen entry to the delegate, unless its page is
 * negative.
 */
#include "CatalogViewController.h"

#include "DelegateMessage.h"
#include "MainDelegate.h"
#include "PaintedRows.h"
#include "SidePanelCells.h"

#include <QListView>

namespace qn {

// Passed to makePaintedRowsPanel as the height of every row.
constexpr int kRowHeight = 60;

class CatalogTableModel : public PaintedRowsModel<CatalogViewController> {
public:
    // The lambda reads owner->dataList each time it is called, so it follows later replacements of
    // the list without the model being rebuilt.
    explicit CatalogTableModel(CatalogViewController *owner)
        : PaintedRowsModel(owner, [owner](int row) { return owner->dataList.at(row).title; }), owner_(owner)
    {
    }
    // A row that goes to no page cannot be chosen.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        const Qt::ItemFlags flags = PaintedRowsModel::flags(index);
        // The row is checked against numberOfRows before at() runs. An index past the current list
        // keeps the base flags instead of reading out of range; an entry with page -1 loses both
        // enabled and selectable.
        if (index.isValid() && index.row() < owner_->numberOfRows() && owner_->dataList.at(index.row()).page < 0)
            return flags & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        return flags;
    }

private:
    CatalogViewController *owner_;
};

CatalogViewController::CatalogViewController(QObject *parent) : QObject(parent) {}

CatalogViewController::~CatalogViewController()
{
    // The cell is made without a parent in cellForRow, so nothing else deletes it.
    delete cell_;
    // view_ is a QPointer and is null if a parent has already destroyed the panel; it is deleted
    // here only when no parent owns it.
    if (view_ && !view_->parent())
        delete view_;
}

QWidget *CatalogViewController::view()
{
    if (!view_)
        setupUI();
    return view_;
}

void CatalogViewController::setupUI()
{
    model_ = new CatalogTableModel(this);
    view_ = makePaintedRowsPanel(this, model_, kRowHeight);
}

void CatalogViewController::setDataList(const QList<CatalogModel> &list)
{
    dataList = list;
    // Builds the view and model if needed, so model_ is not null when reload runs.
    view();
    model_->reload();
}

CatalogCellView *CatalogViewController::cellForRow(int row)
{
    // Out-of-range rows, including -1, get null instead of a cell.
    if (row < 0 || row >= numberOfRows())
        return nullptr;
    // The one reusable cell, made on first use.
    if (!cell_) {
        cell_ = new CatalogCellView;
        cell_->setObjectName(QStringLiteral("CatalogCellView"));
    }
    // Each call overwrites the same cell's row and model, so a caller must finish with one row's
    // cell before asking for another.
    cell_->tableRow = row;
    cell_->setModel(dataList.at(row));
    return cell_;
}

void CatalogViewController::tableViewSelectionDidChange(int row)
{
    // This is the same negative-page rule as flags: such a row clears the index and sends nothing.
    if (row < 0 || row >= numberOfRows() || dataList.at(row).page < 0) {
        selectCellIndex = -1;
        return;
    }
    selectCellIndex = row;
    sendMessage(delegate, MainDelegate::Message::openPageWithCatalogModel, &MainDelegate::openPageWithCatalogModel,
                dataList.at(row));
}

} // namespace qn
