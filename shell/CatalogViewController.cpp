#include "CatalogViewController.h"

#include "DelegateMessage.h"
#include "MainDelegate.h"
#include "SidePanelCells.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace qn {

constexpr int kRowHeight = 60;

// The table's rows: only their count; the cell paints each row's entry.
class CatalogTableModel : public QAbstractListModel {
public:
    explicit CatalogTableModel(CatalogViewController *owner) : QAbstractListModel(owner), owner_(owner) {}
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : owner_->numberOfRows(); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Read by accessibility and keyboard search; shown as plain text.
        if (role == Qt::DisplayRole && index.row() < owner_->numberOfRows())
            return owner_->dataList.at(index.row()).title;
        return {};
    }
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

private:
    CatalogViewController *owner_;
};

namespace {

class CatalogCellDelegate : public QStyledItemDelegate {
public:
    explicit CatalogCellDelegate(CatalogViewController *owner) : QStyledItemDelegate(owner), owner_(owner) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), kRowHeight};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.highlight());
        CatalogCellView *cell = owner_->cellForRow(index.row());
        if (!cell)
            return;
        cell->resize(option.rect.width(), kRowHeight);
        painter->save();
        painter->translate(option.rect.topLeft());
        cell->render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter->restore();
    }

private:
    CatalogViewController *owner_;
};

} // namespace

CatalogViewController::CatalogViewController(QObject *parent) : QObject(parent) {}

CatalogViewController::~CatalogViewController()
{
    delete cell_;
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
    tableView = new QListView;
    tableView->setUniformItemSizes(true);
    view_ = makePanelView(tableView);
    model_ = new CatalogTableModel(this);
    tableView->setModel(model_);
    tableView->setItemDelegate(new CatalogCellDelegate(this));
    connect(tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList rows = tableView->selectionModel()->selectedRows();
        tableViewSelectionDidChange(rows.isEmpty() ? -1 : rows.first().row());
    });
}

void CatalogViewController::setDataList(const QList<CatalogModel> &list)
{
    dataList = list;
    view();
    model_->reload();
}

CatalogCellView *CatalogViewController::cellForRow(int row)
{
    if (row < 0 || row >= numberOfRows())
        return nullptr;
    // The one reusable cell, made on first use.
    if (!cell_) {
        cell_ = new CatalogCellView;
        cell_->setObjectName(QStringLiteral("CatalogCellView"));
    }
    cell_->tableRow = row;
    cell_->setModel(dataList.at(row));
    return cell_;
}

void CatalogViewController::tableViewSelectionDidChange(int row)
{
    if (row < 0 || row >= numberOfRows()) {
        selectCellIndex = -1;
        return;
    }
    selectCellIndex = row;
    sendMessage(delegate, MainDelegate::Message::openPageWithCatalogModel, &MainDelegate::openPageWithCatalogModel,
                dataList.at(row));
}

} // namespace qn
