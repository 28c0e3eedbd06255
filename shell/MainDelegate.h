#pragma once

#include "CatalogModel.h"
#include "MuPostilSectionModel.h"

#include <QString>

namespace qn {

class CollectionFileModel;
class HistoryFileModel;

// A bookmark row: a title and the page as text. Nothing lists bookmarks
// (a document's marks are always empty), but the page opener takes them.
struct BookmarkModel {
    QString title;
    QString page;
};

// The protocol through which the home screen and the side panel talk to
// the main window. A message is sent only when the receiver answers it.
class MainDelegate {
public:
    enum class Message {
        openPDFFileWithHistoryFileModel,
        openPDFFileWithCollectionFileModel,
        openPageWithCatalogModel,
        openPageWithPreviewModel,
        openPageWithBookmarkModel,
        openPageWithMuPostilSectionModel,
        cancelSelcetCollectionFileModel,
        hiddenCollectionView,
        hiddenDeleteCollectionItem,
        showCollectionView,
        showorHiddenCollectionView,
        // The home screen's other buttons.
        showVipView,
        showVersionView,
        showSetupView,
        showCloudDocView,
        showSelvoDiskView,
    };

    virtual ~MainDelegate() = default;
    virtual bool answers(Message) const { return false; }

    // A reading-history row: opens its document by its kind.
    virtual void openPDFFileWithHistoryFileModel(const HistoryFileModel &row) { (void)row; }
    // A collection row: opens its document by its kind, then goes to the
    // row's page.
    virtual void openPDFFileWithCollectionFileModel(const CollectionFileModel &row) { (void)row; }
    // Rows of the side panel: the current document goes to their page.
    virtual void openPageWithCatalogModel(const CatalogModel &row) { (void)row; }
    // A page preview (no panel lists previews); its row is its page.
    virtual void openPageWithPreviewModel(int page) { (void)page; }
    virtual void openPageWithBookmarkModel(const BookmarkModel &row) { (void)row; }
    virtual void openPageWithMuPostilSectionModel(const PostilSection &section) { (void)section; }
    // The collections list: no row is selected any more; its close action;
    // a row was deleted.
    virtual void cancelSelcetCollectionFileModel() {}
    virtual void hiddenCollectionView() {}
    virtual void hiddenDeleteCollectionItem() {}
    // The side panel opens, or toggles.
    virtual void showCollectionView() {}
    virtual void showorHiddenCollectionView() {}

    // The home screen's buttons (besides the collections toggle): the
    // membership page, the update page, the preferences sheet, the
    // cloud-document search page and the cloud drive.
    virtual void showVipView() {}
    virtual void showVersionView() {}
    virtual void showSetupView() {}
    virtual void showCloudDocView() {}
    virtual void showSelvoDiskView() {}
};

} // namespace qn
