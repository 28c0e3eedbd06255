#pragma once

#include "MuPostilSectionModel.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QListView;
class QWidget;

namespace qn {

class MainDelegate;
class NoteListCellView;
class NoteListTableModel;

// The annotation list, tab 1 of the side panel: one 100-point row per
// annotation of the current document, in the order handed over (highest
// page first, store order within a page). Choosing a row sends its record
// to the delegate (the side bar), which goes to its page. Rows are painted
// by one reused cell.
class NoteListViewController : public QObject {
    Q_OBJECT
public:
    explicit NoteListViewController(QObject *parent = nullptr);
    ~NoteListViewController() override;

    QListView *tableView = nullptr; // made with the view
    QList<PostilSection> dataList;
    int selectCellIndex = -1;
    MainDelegate *delegate = nullptr; // not owned

    // The view, made and set up on first use.
    QWidget *view();

    // Replaces the rows and forgets the chosen one.
    void setDataList(const QList<PostilSection> &list);
    int numberOfRows() const { return int(dataList.size()); }
    static constexpr int kRowHeight = 100;
    // The reused cell, filled for that row (what the table paints).
    NoteListCellView *cellForRow(int row);
    // The table's selection moved to that row (-1: none).
    void tableViewSelectionDidChange(int row);

private:
    void setupUI();
    QPointer<QWidget> view_;
    NoteListTableModel *model_ = nullptr;
    NoteListCellView *cell_ = nullptr;
};

} // namespace qn
