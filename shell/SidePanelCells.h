#pragma once

#include "CatalogModel.h"
#include "FileModels.h"
#include "MuPostilSectionModel.h"

#include <QWidget>

#include <functional>

class QLabel;
class QListView;

namespace qn {

class PXMTabCloseButton;
class PXMTabTitleLabel;

// One outline row: the entry's title and the page it goes to. The page is
// shown counted from 1, as every list of pages shows them.
class CatalogCellView : public QWidget {
    Q_OBJECT
public:
    explicit CatalogCellView(QWidget *parent = nullptr);

    PXMTabTitleLabel *titleLabel = nullptr;
    PXMTabTitleLabel *pageLabel = nullptr;
    qint64 tableRow = 0;

    const CatalogModel &model() const { return model_; }
    void setModel(const CatalogModel &model);

private:
    CatalogModel model_;
};

// One collection entry: its document's icon, name and page (with the
// entry's name), and a button that deletes the row.
class CollectionCellView : public QWidget {
    Q_OBJECT
public:
    explicit CollectionCellView(QWidget *parent = nullptr);

    PXMTabTitleLabel *fileNameLabel = nullptr;
    PXMTabTitleLabel *fileDetailLabel = nullptr;
    QLabel *fileTypeImageView = nullptr;
    PXMTabCloseButton *closeButton = nullptr;
    qint64 tableRow = 0;
    // Told the row when its delete button is pressed.
    std::function<void(qint64 row)> deleteClick;

    const CollectionFileModel &model() const { return model_; }
    void setModel(const CollectionFileModel &model);
    void closeTabButtonClick();

    // The icon of an entry, by kind and then by exact upper-case format.
    static QString imageNameForModel(const CollectionFileModel &model);
    // "第%lu页", or "%@(第%lu页)" with the entry's name; the page from 1.
    static QString detailText(const CollectionFileModel &model);
    static QString toolTipText(const CollectionFileModel &model);

private:
    CollectionFileModel model_;
};

// One row of the annotation list: a colour tag in the annotation's colour,
// its time and page, and the text under it. All plain text.
class NoteListCellView : public QWidget {
    Q_OBJECT
public:
    explicit NoteListCellView(QWidget *parent = nullptr);

    QWidget *colorTagView = nullptr;
    PXMTabTitleLabel *timepageLabel = nullptr;
    PXMTabTitleLabel *detailLabel = nullptr;
    PXMTabTitleLabel *typeLabel = nullptr; // left empty: no kind text is shown
    qint64 tableRow = 0;

    const PostilSection &model() const { return model_; }
    void setModel(const PostilSection &model);

    // "%@ (第 %@ 页)": the time of the record's id and its page from 1.
    static QString timePageText(const MuPostilSectionModel &model);

private:
    void setupUI();
    PostilSection model_;
};

// A panel of the side bar: a white view filled by a single-selection
// list of rows without a frame or alternating colours. Returns the view;
// the list is placed in it.
QWidget *makePanelView(QListView *list);

// A tooltip that shows its text as it is, never as markup.
QString plainToolTip(const QString &text);

} // namespace qn
