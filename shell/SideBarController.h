#pragma once

#include "CatalogModel.h"
#include "MainDelegate.h"
#include "MuPostilSectionModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>

class QButtonGroup;
class QStackedWidget;
class QWidget;

namespace qn {

class CatalogViewController;
class CollectViewController;
class NoteListViewController;

// The side panel at the left of the main window: the outline (tab 0), the
// annotation list (tab 1) and the collections (tab 2), switched by a
// segmented control. It relays its panels' choices to its delegate (the
// main window), each only when the delegate answers it, and the main
// window feeds the panels through it.
class SideBarController : public QObject, public MainDelegate {
    Q_OBJECT
public:
    explicit SideBarController(QObject *parent = nullptr);
    ~SideBarController() override;

    MainDelegate *delegate = nullptr; // not owned

    // The view, made and set up on first use.
    QWidget *view();

    // Made with the view.
    QStackedWidget *tabView = nullptr;
    QButtonGroup *headControl = nullptr; // segment ids are the tab tags 0, 1, 2
    CatalogViewController *catalogC = nullptr;
    NoteListViewController *notelistC = nullptr;
    CollectViewController *collectC = nullptr;

    QList<CatalogModel> outlines;
    QVariantList marks; // nothing lists bookmarks, so they are only kept
    QList<PostilSection> notes;

    void setOutlines(const QList<CatalogModel> &list);
    void setNotes(const QList<PostilSection> &list);
    void setMarks(const QVariantList &list);
    // Selects segment and tab at that index (0, 1 or 2; others change nothing).
    void selectIndex(qint64 index);
    qint64 selectedIndex() const;
    void refreshCollectView();
    void deleteCollectViewSelectCell();
    // The segmented control's action.
    void segmentControlClicked(int tag);

    // The panels' messages, relayed.
    bool answers(Message message) const override;
    void openPageWithCatalogModel(const CatalogModel &row) override;
    void openPageWithPreviewModel(int page) override;
    void openPageWithBookmarkModel(const BookmarkModel &row) override;
    void openPageWithMuPostilSectionModel(const PostilSection &section) override;
    void openPDFFileWithCollectionFileModel(const CollectionFileModel &row) override;
    void cancelSelcetCollectionFileModel() override;
    void hiddenCollectionView() override;
    void hiddenDeleteCollectionItem() override;

private:
    void setupUI();
    QPointer<QWidget> view_;
};

} // namespace qn
