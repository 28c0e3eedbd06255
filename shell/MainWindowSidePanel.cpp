// The main window's side panel: opening, closing and refilling it, its
// tabs from the menu, the collection commands and sheet, and the page
// openers of its lists.
#include "MainWindowController.h"

#include "CollectViewController.h"
#include "CollectionAddWindowController.h"
#include "CollectionRecords.h"
#include "DelegateMessage.h"
#include "MainWindowDelegate.h"
#include "MuDocumentController.h"
#include "SQLTool.h"
#include "SideBarController.h"
#include "SiteReplies.h"

#include <QMainWindow>
#include <QSplitter>

#include <algorithm>
#include <climits>
#include <memory>

namespace qn {

namespace {

// A page read from text as the document takes it: the number at its
// start, within the 32-bit range.
int pageOfText(const QString &text)
{
    // A value beyond int is pinned to the nearest end: 5000000000 becomes 2147483647.
    return int(std::clamp<long long>(integerValueOfText(text), INT_MIN, INT_MAX));
}

} // namespace

bool MainWindowController::isSidePanelOpen() const
{
    // The panel counts as open while the left view has any width, and as closed once the divider
    // is at 0.
    return tabView && tabView->leftCollectView()->width() != 0;
}

void MainWindowController::fillSideBar(MuDocumentController *document)
{
    SideBarController *side = sideBarV();
    // With no document, all three lists are emptied.
    side->setOutlines(document ? document->outlines : QList<CatalogModel>());
    side->setMarks(document ? document->marks : QVariantList());
    side->setNotes(document ? document->getNotes() : QList<PostilSection>());
}

void MainWindowController::showCollectionView()
{
    window();
    // Opening moves the divider out to the left pane's maximum width.
    tabView->setPositionOfDividerAtIndex(PXMTabView::LeftPaneMaxWidth, 0);
    SearchView->hide();
    // A closed panel is not refilled, so it may still hold the lists of the
    // document last shown; a tab without a document has none.
    fillSideBar(currentDocument());
    if (MuDocumentController *document = currentDocument()) {
        // The document frame is redone to fit the narrowed area. Add is shown, and Delete follows
        // the selection rule.
        document->resetupFrame(documentArea());
        sendMessage(delegate, MainWindowDelegate::ShowAddCollectionItem, &MainWindowDelegate::showAddCollectionItem);
        applyDeleteCollectionItemRule();
        return;
    }
    // With no document, neither Add nor Delete is offered.
    sendMessage(delegate, MainWindowDelegate::HiddenAddCollectionItem, &MainWindowDelegate::hiddenAddCollectionItem);
    sendMessage(delegate, MainWindowDelegate::HiddenDeleteCollectionItem,
                &MainWindowDelegate::hiddenDeleteCollectionItem);
}

void MainWindowController::hiddenCollectionView()
{
    window();
    // Closing moves the divider back to 0. Delete is always hidden, since the collection list can
    // no longer be seen, while Add stays shown when there is a document.
    tabView->setPositionOfDividerAtIndex(0, 0);
    SearchView->hide();
    if (MuDocumentController *document = currentDocument()) {
        document->resetupFrame(documentArea());
        sendMessage(delegate, MainWindowDelegate::ShowAddCollectionItem, &MainWindowDelegate::showAddCollectionItem);
    } else {
        sendMessage(delegate, MainWindowDelegate::HiddenAddCollectionItem,
                    &MainWindowDelegate::hiddenAddCollectionItem);
    }
    sendMessage(delegate, MainWindowDelegate::HiddenDeleteCollectionItem,
                &MainWindowDelegate::hiddenDeleteCollectionItem);
}

void MainWindowController::showorHiddenCollectionView()
{
    if (isSidePanelOpen())
        hiddenCollectionView();
    else
        showCollectionView();
}

void MainWindowController::refreshCollectionView()
{
    // A closed panel is not refilled here; showCollectionView refills it when it is next opened.
    if (!isSidePanelOpen())
        return;
    fillSideBar(currentDocument());
    sideBarV()->refreshCollectView();
}

bool MainWindowController::collectionRowSelected() const
{
    const CollectViewController *list = sideBarV_ ? sideBarV_->collectC : nullptr;
    // Delete needs a chosen cell, where -1 means none, and a non-empty list.
    return list && list->selectCellIndex != -1 && !list->dataList.isEmpty();
}

void MainWindowController::applyDeleteCollectionItemRule()
{
    if (collectionRowSelected())
        sendMessage(delegate, MainWindowDelegate::ShowDeleteCollectionItem,
                    &MainWindowDelegate::showDeleteCollectionItem);
    else
        sendMessage(delegate, MainWindowDelegate::HiddenDeleteCollectionItem,
                    &MainWindowDelegate::hiddenDeleteCollectionItem);
}

void MainWindowController::showCatalogView()
{
    showCollectionView();
    // Side bar index 0 is the catalog, 1 the annotation list and 2 the collections.
    sideBarV()->selectIndex(0);
}

// Nothing lists previews; the command shows the annotation list.
void MainWindowController::showPreview()
{
    showCollectionView();
    sideBarV()->selectIndex(1);
}

// Nothing lists bookmarks; the command shows the collections.
void MainWindowController::showBookMark()
{
    showCollectionView();
    sideBarV()->selectIndex(2);
}

void MainWindowController::showNotelistView()
{
    showCollectionView();
    sideBarV()->selectIndex(1);
}

void MainWindowController::showCollectionView(QAction *)
{
    showCollectionView();
    sideBarV()->selectIndex(2);
}

void MainWindowController::hiddenSideBarView()
{
    hiddenCollectionView();
}

void MainWindowController::deleteCollection()
{
    sideBarV()->deleteCollectViewSelectCell();
}

void MainWindowController::cancelSelcetCollectionFileModel()
{
    applyDeleteCollectionItemRule();
}

void MainWindowController::hiddenDeleteCollectionItem()
{
    sendMessage(delegate, MainWindowDelegate::HiddenDeleteCollectionItem,
                &MainWindowDelegate::hiddenDeleteCollectionItem);
}

void MainWindowController::addFileToCollectionView()
{
    MuDocumentController *document = currentDocument();
    // This needs a document that has a collection record; otherwise nothing opens.
    if (!document || !document->collectionFileModel)
        return;
    // The sheet is made once and then only reopened while it is kept, so its callbacks keep the
    // record taken when it was made.
    if (!collectionAddWC) {
        // The entry is the page the sheet names, whatever happens meanwhile.
        const auto record = std::make_shared<const CollectionFileModel>(*document->collectionFileModel);
        const QString kind = document->typeString;
        QPointer<MainWindowController> weak(this);
        auto done = [weak, record, kind](const QString &name) {
            if (!weak)
                return;
            // The entry is stored under the document's type string, and then the list is refreshed
            // and the sheet closed.
            collection::storeRecord(SQLTool::sharedSQLTool(), kind, *record, name);
            weak->sideBarV()->refreshCollectView();
            weak->closeCollectionSheet();
        };
        // The sheet shows a one-based page: currentPage 0 is shown as page 1.
        collectionAddWC = new CollectionAddWindowController(record->currentPage + 1, done, window());
        collectionAddWC->closeclick = [weak] {
            if (weak)
                weak->closeCollectionSheet();
        };
        collectionAddWC->setWindowModality(Qt::WindowModal);
    }
    collectionAddWC->open();
}

// The sheet goes once the click that closed it has returned.
void MainWindowController::closeCollectionSheet()
{
    if (!collectionAddWC)
        return;
    CollectionAddWindowController *sheet = collectionAddWC;
    // The member is cleared before the sheet is hidden. A repeat call then returns at once, and
    // the next add makes a new sheet.
    collectionAddWC = nullptr;
    sheet->hide();
    sheet->deleteLater();
}

void MainWindowController::collectPDFFileWithToolView(MuToolView *)
{
    addFileToCollectionView();
}

void MainWindowController::openPageWithCatalogModel(const CatalogModel &row)
{
    if (MuDocumentController *document = currentDocument())
        document->gotoPage(row.page);
}

void MainWindowController::openPageWithBookmarkModel(const BookmarkModel &row)
{
    // Bookmark pages are text, read as the number at their start; catalog pages are passed as they
    // are.
    if (MuDocumentController *document = currentDocument())
        document->gotoPage(pageOfText(row.page));
}

void MainWindowController::openPageWithMuPostilSectionModel(const PostilSection &section)
{
    MuDocumentController *document = currentDocument();
    // Annotations without a page entry are ignored.
    if (!document || !section || !section->dictionary.contains(QStringLiteral("page")))
        return;
    document->gotoPage(pageOfText(section->value(QStringLiteral("page"))));
}

} // namespace qn
