#pragma once

#include "FileModels.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QListWidget;
class QWidget;

namespace qn {

class CollectionCellView;
class MainDelegate;

// The collections panel, tab 2 of the side panel: every stored collection
// entry of every document, newest first, one 60-point row each. Choosing
// a row asks the delegate (the side bar) to open it; each row's button
// deletes it from the store.
class CollectViewController : public QObject {
    Q_OBJECT
public:
    explicit CollectViewController(QObject *parent = nullptr);
    ~CollectViewController() override;

    QListWidget *tableView = nullptr; // made with the view
    QList<CollectionFileModel> dataList;
    int selectCellIndex = -1;
    MainDelegate *delegate = nullptr; // not owned

    // The view, made on first use; it reads the store when it first shows
    // (a side panel that stays closed never opens the store).
    QWidget *view();

    // Read from the store again (newest first); the selection clears.
    void setupData();
    void reloadData();
    void setDataList(const QList<CollectionFileModel> &list);
    int numberOfRows() const { return int(dataList.size()); }
    CollectionCellView *cellForRow(int row) const;

    // The table's selection moved to that row (-1: none).
    void tableViewSelectionDidChange(int row);
    // Deletes that row's entry from the store and the list.
    void deleteRow(qint64 row);
    void deleteSelectCollectionCell();
    // The panel's close action; nothing the panel makes is wired to it.
    void closeButtonClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setupUI();
    void reloadTable();
    QPointer<QWidget> view_;
    bool reloading_ = false;
    bool loaded_ = false;
};

} // namespace qn
