#pragma once

#include "CatalogModel.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QListView;
class QWidget;

namespace qn {

class CatalogCellView;
class CatalogTableModel;
class MainDelegate;

// The outline panel, tab 0 of the side panel: one 60-point row per outline
// entry. Choosing a row sends its entry to the delegate (the side bar).
// Rows are painted by one reused cell, so an outline of thousands of
// entries costs no widget per row.
class CatalogViewController : public QObject {
    Q_OBJECT
public:
    explicit CatalogViewController(QObject *parent = nullptr);
    ~CatalogViewController() override;

    QListView *tableView = nullptr; // made with the view
    QList<CatalogModel> dataList;
    int selectCellIndex = -1;
    MainDelegate *delegate = nullptr; // not owned

    // The view, made and set up on first use.
    QWidget *view();

    // Keeps the selection index: a shorter list may leave it past the end.
    void setDataList(const QList<CatalogModel> &list);
    int numberOfRows() const { return int(dataList.size()); }
    // The reused cell, filled for that row (what the table paints).
    CatalogCellView *cellForRow(int row);
    // The table's selection moved to that row (-1: none).
    void tableViewSelectionDidChange(int row);

private:
    void setupUI();
    QPointer<QWidget> view_;
    CatalogTableModel *model_ = nullptr;
    CatalogCellView *cell_ = nullptr;
};

} // namespace qn
