#pragma once

#include "SidePanelCells.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

namespace qn {

// The side panel lists' table: the model knows only the row count (and a
// plain text per row for accessibility and keyboard search); one reused
// cell widget, filled for each row, paints it. Owner answers
// numberOfRows() and cellForRow(row).
template <class Owner>
class PaintedRowsModel : public QAbstractListModel {
public:
    using RowText = std::function<QString(int row)>;
    PaintedRowsModel(Owner *owner, RowText text) : QAbstractListModel(owner), owner_(owner), text_(std::move(text)) {}
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : owner_->numberOfRows(); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole && index.row() < owner_->numberOfRows())
            return text_(index.row());
        return {};
    }
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

private:
    Owner *owner_;
    RowText text_;
};

template <class Owner>
class PaintedRowsDelegate : public QStyledItemDelegate {
public:
    PaintedRowsDelegate(Owner *owner, int rowHeight) : QStyledItemDelegate(owner), owner_(owner), height_(rowHeight) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), height_};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.highlight());
        QWidget *cell = owner_->cellForRow(index.row());
        if (!cell)
            return;
        cell->resize(option.rect.width(), height_);
        painter->save();
        painter->translate(option.rect.topLeft());
        cell->render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter->restore();
    }

private:
    Owner *owner_;
    int height_;
};

// Makes the owner's tableView over the model, painted by the owner's cell
// at rowHeight, and tells the owner each selection change as its row (-1:
// none). Returns the panel view that holds the table.
template <class Owner>
QWidget *makePaintedRowsPanel(Owner *owner, QAbstractItemModel *model, int rowHeight)
{
    QListView *table = owner->tableView = new QListView;
    table->setUniformItemSizes(true);
    QWidget *view = makePanelView(table);
    table->setModel(model);
    table->setItemDelegate(new PaintedRowsDelegate<Owner>(owner, rowHeight));
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, owner, [owner, table] {
        const QModelIndexList rows = table->selectionModel()->selectedRows();
        owner->tableViewSelectionDidChange(rows.isEmpty() ? -1 : rows.first().row());
    });
    return view;
}

} // namespace qn
