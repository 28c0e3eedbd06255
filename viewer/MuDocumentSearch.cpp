// The find bar's search: page by page on the engine queue's background
// lane, one direction, no wrapping; the matches of the page found are laid
// over its page view, the first brought into sight.
#include "MuDocumentController.h"

#include "MuPageView.h"
#include "MuScrollView.h"
#include "MuToolView.h"
#include "NamedImages.h"
#include "PXMSearchView.h"
#include "PageGeometry.h"
#include "RefusedPages.h"
#include "TextSearch.h"

#include <QLineEdit>


namespace qn {

// The toolbar's find, like the menu's, leaves the caret in the field, so
// what is typed next is searched for.
void MuDocumentController::searchWithToolView(MuToolView *)
{
    findClick();
    if (searchView)
        searchView->raise();
}

void MuDocumentController::searchPrevWithToolView(MuToolView *)
{
    if (allDownload)
        searchInDirection(-1);
}

void MuDocumentController::searchNextWithToolView(MuToolView *)
{
    if (allDownload)
        searchInDirection(1);
}

void MuDocumentController::hiddenSearchView()
{
    if (!searchView)
        return;
    searchView->searchTextField()->clearFocus();
    searchView->searchTextField()->clear();
    searchView->hide();
    // A search still running must not bring overlays back after the close.
    search_.reset();
    isSearching = false;
    resetSearch();
}

void MuDocumentController::controlTextDidChange()
{
    if (!allDownload) {
        // An online document is searched once every piece is on disk. One
        // fetch at a time: the one running searches whatever the find bar
        // holds when it ends.
        if (searchFetch_)
            return;
        searchFetch_ = true;
        QPointer<MuDocumentController> self(this);
        loadAllPieces(
            true,
            [self] {
                if (!self)
                    return;
                self->searchFetch_ = false;
                self->searchFetchedDocument();
            },
            [self](const HttpError &error) {
                if (!self)
                    return;
                self->searchFetch_ = false;
                self->showAlert(errorDescription(error));
            });
        return;
    }
    resetSearch();
    searchInDirection(1);
    // Every keystroke starts a search, and a search takes the keyboard from
    // the field; give it back so the rest of the word reaches the field.
    if (searchView)
        searchView->searchTextField()->setFocus(Qt::OtherFocusReason);
}

// The text typed while the pieces arrived is searched, not the one that
// started the fetch; a find bar closed meanwhile (hidden, its text cleared)
// starts nothing.
void MuDocumentController::searchFetchedDocument()
{
    if (!searchView || searchView->isHidden() || searchView->searchTextField()->text().isEmpty())
        return;
    const bool typing = searchView->searchTextField()->hasFocus();
    resetSearch();
    searchInDirection(1);
    if (typing)
        searchView->searchTextField()->setFocus(Qt::OtherFocusReason);
}

void MuDocumentController::searchInDirection(int direction)
{
    if (!searchView || !docRef)
        return;
    searchView->searchTextField()->clearFocus();
    const int start = TextSearch::startPage(current, searchPage, direction, layout.pageCount);
    if (start < 0)
        return;
    cancelSearch = false;
    isSearching = true;
    // Replacing the running search cancels it: its queued page is dropped
    // and a result it already sent is thrown away, so only this one scrolls.
    QPointer<MuDocumentController> self(this);
    search_ = std::make_shared<TextSearch>(
        docRef, layout.pageCount, start, direction, searchView->searchTextField()->text().toUtf8(), this,
        [self](const TextSearch::Result &result) {
            if (!self)
                return;
            self->isSearching = false;
            // Pages past a bound were passed over: the user is told which.
            if (!result.skipped.empty())
                self->showAlert(skippedPagesNotice(result.skipped, QStringLiteral("搜索")));
            if (result.kind == TextSearch::Result::Found) {
                self->showSearchResults(int(result.boxes.size()), result.page, result.boxes, result.pageSize);
                self->setSearchViewButtonEnabled(true);
            } else {
                self->setSearchViewButtonEnabled(false);
            }
        });
}

void MuDocumentController::showSearchResults(int count, int page, const std::vector<QRectF> &boxes, QSizeF pageSize)
{
    searchPage = page;
    QPointer<MuDocumentController> self(this);
    const std::vector<QRectF> shown(boxes.begin(), boxes.begin() + std::min<std::ptrdiff_t>(count, boxes.size()));
    loadNewPage(page, [self, page, shown, pageSize] {
        if (!self)
            return;
        for (MuPageViewBase *base : self->pageViews()) {
            auto *pageView = dynamic_cast<MuPageView *>(base);
            if (!pageView)
                continue;
            if (pageView->number() == page)
                pageView->showSearchResults(shown, pageSize);
            else
                pageView->clearSearchResults();
        }
    });
    // Going to the page shows its top; a match lower down is brought into
    // sight as well.
    if (canvas_ && !shown.empty()) {
        const QRectF frame = pageFrame(page);
        const QRectF match =
            PageGeometry(pageSize, frame.size()).toWidget(shown.front()).translated(frame.topLeft());
        const QRectF visible(canvas_->visibleOrigin(), QSizeF(layout.screenWidth, layout.visibleHeight()));
        const QPointF origin = TextSearch::originShowing(visible, match);
        if (origin != visible.topLeft())
            canvas_->scrollPoint(origin);
    }
}

void MuDocumentController::resetSearch()
{
    searchPage = -1;
    for (MuPageViewBase *base : pageViews())
        if (auto *pageView = dynamic_cast<MuPageView *>(base))
            pageView->clearSearchResults();
    setSearchViewButtonEnabled(false);
}

void MuDocumentController::setSearchViewButtonEnabled(bool enabled)
{
    if (!searchView)
        return;
    PXMButton *prev = searchView->searchPrevButton();
    PXMButton *next = searchView->searchNextButton();
    if (enabled && !searchView->searchTextField()->text().isEmpty()) {
        next->setNormalImage(namedImage("icon_search_next_normal.png"));
        next->setHoverImage(namedImage("icon_search_next_select.png"));
        prev->setNormalImage(namedImage("icon_search_prev_normal.png"));
        prev->setHoverImage(namedImage("icon_search_prev_select.png"));
        prev->setEnabled(true);
        next->setEnabled(true);
        return;
    }
    prev->setEnabled(false);
    next->setEnabled(false);
    const QPixmap prevDisabled = namedImage("icon_search_prev_disable.png");
    const QPixmap nextDisabled = namedImage("icon_search_next_disable.png");
    prev->setNormalImage(prevDisabled);
    prev->setHoverImage(prevDisabled);
    next->setNormalImage(nextDisabled);
    next->setHoverImage(nextDisabled);
}

int MuDocumentController::searchedPages() const
{
    return search_ ? search_->pagesSearched() : 0;
}

} // namespace qn
