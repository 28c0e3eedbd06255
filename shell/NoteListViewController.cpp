/*
 * Builds the side panel's annotation list on first use. view() makes the model and the
 * painted-rows panel. setDataList swaps in new records and reloads that model. The model's
 * row-text function reads the controller's dataList directly. Rows are painted by refilling one
 * shared cell. A valid selection sends that row's record to the delegate.
 */
#include "NoteListViewController.h"

#include "DelegateMessage.h"
#include "MainDelegate.h"
#include "PaintedRows.h"
#include "SidePanelCells.h"

#include <QListView>

namespace qn {

class NoteListTableModel : public PaintedRowsModel<NoteListViewController> {
public:
    explicit NoteListTableModel(NoteListViewController *owner)
        : PaintedRowsModel(owner, [owner](int row) {
              const PostilSection &s = owner->dataList.at(row);
              // A record that tests false gets empty row text.
              return s ? NoteListCellView::timePageText(*s) : QString();
          })
    {
    }
};

NoteListViewController::NoteListViewController(QObject *parent) : QObject(parent) {}

NoteListViewController::~NoteListViewController()
{
    delete cell_;
    // A parented view is deleted by its parent, and the QPointer is null once the view is gone.
    if (view_ && !view_->parent())
        delete view_;
}

QWidget *NoteListViewController::view()
{
    if (!view_)
        setupUI();
    return view_;
}

void NoteListViewController::setupUI()
{
    model_ = new NoteListTableModel(this);
    view_ = makePaintedRowsPanel(this, model_, kRowHeight);
}

void NoteListViewController::setDataList(const QList<PostilSection> &list)
{
    dataList = list;
    selectCellIndex = -1;
    // Makes model_ before the reload when the view was never asked for.
    view();
    model_->reload();
}

NoteListCellView *NoteListViewController::cellForRow(int row)
{
    if (row < 0 || row >= numberOfRows())
        return nullptr;
    if (!cell_) {
        cell_ = new NoteListCellView;
        cell_->setObjectName(QStringLiteral("NoteListCellView"));
    }
    // Earlier pointers from this method now show this row.
    cell_->tableRow = row;
    cell_->setModel(dataList.at(row));
    return cell_;
}

void NoteListViewController::tableViewSelectionDidChange(int row)
{
    // Any out-of-range row, -1 included, clears the choice and sends nothing.
    if (row < 0 || row >= numberOfRows()) {
        selectCellIndex = -1;
        return;
    }
    selectCellIndex = row;
    sendMessage(delegate, MainDelegate::Message::openPageWithMuPostilSectionModel,
                &MainDelegate::openPageWithMuPostilSectionModel, dataList.at(row));
}

} // namespace qn
