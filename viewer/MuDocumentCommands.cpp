// The document controller's answers to its toolbar and the main window's
// menu: commands passed on to the window, zoom list, zoom steps and page
// modes, page and screen steps, the page field, the current page kept in
// the document's folder or the defaults, find, document properties and copy.
#include "MuDocumentController.h"

#include "DelegateMessage.h"

#include "Defaults.h"
#include "FolderPages.h"
#include "MuNoteView.h"
#include "MuScrollView.h"
#include "MuPageView.h"
#include "MuTextSelectView.h"
#include "MuToolView.h"
#include "PXMSearchView.h"
#include "readerTool.h"
#include "documentProperty.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>
#include <climits>
#include <cmath>

namespace qn {
namespace {

constexpr double kToolbarBand = PageLayout::kToolbarBand;
constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 16.0;
// The zoom-out factor is the single-precision 0.8.
const double kZoomOutFactor = static_cast<double>(0.8f);
constexpr double kZoomInFactor = 1.25;

// The whole number a text starts with, as a number field reads it:
// leading blanks and a sign allowed, anything after the digits ignored,
// 0 when there is none, clamped to the 32-bit range.
qint64 leadingInteger(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        value = value * 10 + (text.at(i).unicode() - u'0');
        if (value > INT_MAX) {
            value = static_cast<qint64>(INT_MAX) + 1;
            break;
        }
    }
    value = negative ? -value : value;
    return std::clamp<qint64>(value, INT_MIN, INT_MAX);
}

} // namespace

// ---------------------------------------------------------------------------
// Passed on to the main window

void MuDocumentController::openFileWithPath(const QString &path, MuToolView *toolView)
{
    sendMessage(delegate, MuToolViewDegate::Message::openFileWithPath, &MuToolViewDegate::openFileWithPath, path,
                toolView);
}

void MuDocumentController::cloudFileWithToolView(MuToolView *toolView)
{
    sendMessage(delegate, MuToolViewDegate::Message::cloudFileWithToolView, &MuToolViewDegate::cloudFileWithToolView,
                toolView);
}

void MuDocumentController::collectPDFFileWithToolView(MuToolView *toolView)
{
    sendMessage(delegate, MuToolViewDegate::Message::collectPDFFileWithToolView,
                &MuToolViewDegate::collectPDFFileWithToolView, toolView);
}

void MuDocumentController::showEditMenu()
{
    sendMessage(delegate, MuToolViewDegate::Message::showEditMenu, &MuToolViewDegate::showEditMenu);
}

void MuDocumentController::hiddenEditMenu()
{
    // A selection ended on one page while another page still shows one
    // (each page keeps its own until pressed) leaves copy on.
    if (!selectedText().isEmpty())
        return;
    sendMessage(delegate, MuToolViewDegate::Message::hiddenEditMenu, &MuToolViewDegate::hiddenEditMenu);
}

// ---------------------------------------------------------------------------
// Zoom list, zoom steps, page modes

// The list's label is read once, into a preset; "-" and any text not in
// the list mean 100%.
void MuDocumentController::zoomPopUpButtonSelectionWithString(const QString &label, MuToolView *)
{
    const std::optional<ZoomPreset> preset = zoomPresetForLabel(label);
    switch (preset ? preset->kind : ZoomPreset::Unset) {
    case ZoomPreset::FitPage:
        scaleToAdaptPage();
        break;
    case ZoomPreset::ActualSize:
        scaleToRealSize();
        break;
    case ZoomPreset::FitWidth:
        scaleToAdaptWidth();
        break;
    case ZoomPreset::FitContent:
        scaleToAdaptContent();
        break;
    case ZoomPreset::Ratio:
        scaleToRatio(preset->ratio);
        break;
    case ZoomPreset::FullScreen:
    case ZoomPreset::Unset:
        scaleToRatio(1.0);
        break;
    }
}

// A step never moves the zoom the wrong way: a zoom already at or past
// the step's limit (a ratio chosen from the list) stays where it is.
void MuDocumentController::zoomOutToolView(MuToolView *)
{
    if (layout.zoom.ratio <= kMinZoom)
        return;
    layout.zoom.chooseRatio(layout.zoom.ratio * kZoomOutFactor > kMinZoom ? layout.zoom.ratio * kZoomOutFactor
                                                                          : kMinZoom);
    setZoomTitle(zoomRatioTitle(layout.zoom.ratio));
    resetupFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
}

void MuDocumentController::zoomInToolView(MuToolView *)
{
    if (layout.zoom.ratio >= kMaxZoom)
        return;
    layout.zoom.chooseRatio(layout.zoom.ratio * kZoomInFactor < kMaxZoom ? layout.zoom.ratio * kZoomInFactor
                                                                        : kMaxZoom);
    setZoomTitle(zoomRatioTitle(layout.zoom.ratio));
    resetupFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
}

void MuDocumentController::zoomIn()
{
    zoomInToolView(toolView());
}

void MuDocumentController::zoomOut()
{
    zoomOutToolView(toolView());
}

void MuDocumentController::singlePageWithToolView(MuToolView *)
{
    if (layout.zoom.columns == 1)
        return;
    layout.zoom.setColumns(1, layout.screenWidth, layout.firstPageWidth);
    resetupFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
}

void MuDocumentController::doublePageWithToolView(MuToolView *)
{
    if (layout.zoom.columns == 2)
        return;
    layout.zoom.setColumns(2, layout.screenWidth, layout.firstPageWidth);
    resetupFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
}

void MuDocumentController::adaptWidthToolView(MuToolView *)
{
    scaleToAdaptWidth();
}

void MuDocumentController::adaptPageToolView(MuToolView *)
{
    scaleToAdaptPage();
}

void MuDocumentController::adaptFullScreenToolView(MuToolView *)
{
    scaleToFullScreen();
}

void MuDocumentController::singlePageSelect()
{
    toolView()->singlePageSelect();
}

void MuDocumentController::doublePageSelect()
{
    toolView()->doublePageSelect();
}

void MuDocumentController::adaptWidthSelect()
{
    toolView()->adaptWidthSelect();
}

void MuDocumentController::adaptPageSelect()
{
    toolView()->adaptPageSelect();
}

// ---------------------------------------------------------------------------
// Pages

void MuDocumentController::jumpPrevPageToolView(MuToolView *)
{
    jumpPage(false);
}

void MuDocumentController::jumpNextPageToolView(MuToolView *)
{
    jumpPage(true);
}

// One page (one row of facing pages) back or on.
void MuDocumentController::jumpPage(bool next)
{
    if (layout.pageCount <= 0)
        return;
    const int step = layout.zoom.facing() ? 2 : 1;
    int n = next ? current + step : current - step;
    if (n < 0)
        n = 0;
    if (n >= layout.pageCount)
        n = layout.pageCount - 1;
    setCurrent(n);

    const QPointF origin = canvas()->visibleOrigin();
    const double Y = layout.jumpTarget(origin.y(), n, next);
    canvas()->scrollPoint(QPointF(origin.x(), Y));
    boundsDidChangeNotification();
}

void MuDocumentController::gotoPage(int page)
{
    gotoPage(page, false);
}

// The jump is immediate whether animated or not.
void MuDocumentController::gotoPage(int page, bool)
{
    if (page >= layout.pageCount)
        page = layout.pageCount - 1;
    if (page < 0)
        page = 0;
    setCurrent(page);
    const QPointF origin = canvas()->visibleOrigin();
    canvas()->scrollPoint(QPointF(origin.x(), currentRowTop()));
    boundsDidChangeNotification();
}

void MuDocumentController::gotoNextPage()
{
    jumpNextPageToolView(nullptr);
}

void MuDocumentController::gotoPrevPage()
{
    jumpPrevPageToolView(nullptr);
}

void MuDocumentController::gotoNextScreenPage()
{
    const QPointF origin = canvas()->visibleOrigin();
    const double h = layout.screenHeight - kToolbarBand;
    int page = PortraitBinarySearch(origin.y() + 1.5 * h);
    page = std::max(0, std::min(page, layout.pageCount - 1));
    setCurrent(page);
    canvas()->scrollPoint(QPointF(origin.x(), layout.screenStepTarget(origin.y(), true)));
    boundsDidChangeNotification();
}

void MuDocumentController::gotoPrevScreenPage()
{
    const QPointF origin = canvas()->visibleOrigin();
    const double h = layout.screenHeight - kToolbarBand;
    int page = PortraitBinarySearch(origin.y() - 0.5 * h);
    page = std::max(0, std::min(page, layout.pageCount - 1));
    setCurrent(page);
    canvas()->scrollPoint(QPointF(origin.x(), layout.screenStepTarget(origin.y(), false)));
    boundsDidChangeNotification();
}

void MuDocumentController::gotoFirstPage()
{
    setCurrent(0);
    gotoPage(current, false);
}

void MuDocumentController::gotoLastPage()
{
    setCurrent(std::max(0, layout.pageCount - 1));
    gotoPage(current, false);
}

// ---------------------------------------------------------------------------
// The current page and its stored copy

QString MuDocumentController::currentPageDefaultsKey(const QString &documentKey)
{
    return qn::currentPageDefaultsKey(documentKey);
}

// A change of page is remembered under the document's key, nothing before
// the document has one: a local document's in its folder (the first page
// too, so that the folder is known to keep its own), any other's in the
// user defaults, where a later page is written and the first page removes
// the entry.
void MuDocumentController::setCurrent(int page)
{
    const int before = current;
    current = page;
    if (page == before || key.isEmpty() || page < 0)
        return;
    if (typeString == kDocumentLocal)
        setFolderPage(folderClaim.isSet() ? folderClaim : claimFolder(readerTool::documentFolder(key)), page);
    else if (page == 0)
        Defaults::standard().removeObjectForKey(currentPageDefaultsKey(key));
    else
        Defaults::standard().setInteger(currentPageDefaultsKey(key), page);
}

// ---------------------------------------------------------------------------
// The page field

bool MuDocumentController::eventFilter(QObject *watched, QEvent *event)
{
    // The event's type first: the field also sends events while the tool
    // view that holds it is being destroyed, when the view is no longer one.
    if (event->type() == QEvent::KeyPress) {
        QWidget *field = nullptr;
        if (toolView_ && watched == toolView_->pageTextField)
            field = toolView_->pageTextField;
        else if (searchView && watched == searchView->searchTextField())
            field = searchView->searchTextField();
        const int k = static_cast<QKeyEvent *>(event)->key();
        if (field && (k == Qt::Key_Return || k == Qt::Key_Enter) &&
            control(field, field, QStringLiteral("insertNewline:")))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

bool MuDocumentController::control(QWidget *control, QWidget *, const QString &commandSelector)
{
    if (commandSelector != QLatin1String("insertNewline:"))
        return false;
    if (toolView_ && control == toolView_->pageTextField) {
        const qint64 n = leadingInteger(toolView_->pageTextField->text());
        gotoPage(static_cast<int>(std::max<qint64>(n - 1, INT_MIN)));
        QWidget *window = control->window();
        control->clearFocus();
        if (QWidget *focus = QApplication::focusWidget(); focus && focus->window() == window)
            focus->clearFocus();
    } else if (searchView && control == searchView->searchTextField()) {
        // Return goes on to the next match, as the next button does when it
        // can; the field keeps the keyboard for the next Return.
        if (searchView->searchNextButton()->isEnabled())
            searchNextWithToolView(toolView_);
        control->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Find, document properties, copy

void MuDocumentController::findClick()
{
    // Taking the focus from the note editor ends the editing.
    if (noteView && noteView->detailView)
        noteView->detailView->clearFocus();
    if (!searchView)
        return;
    // Qt gives the focus only to a shown field, so the bar shows first.
    if (searchView->isHidden())
        searchView->show();
    searchView->searchTextField()->setFocus(Qt::ShortcutFocusReason);
}

void MuDocumentController::showFileInfo()
{
    // A new window each time; one shown before stays until closed.
    auto *window = new documentProperty(view_ ? view_->window() : nullptr);
    documentInfoWindow = window;
    if (collectionFileModel) {
        window->titleLb->setText(collectionFileModel->fileName.value_or(QString()));
        window->FormatLB->setText(collectionFileModel->fileFormat.value_or(QString()));
        window->pageLB->setText(QString::number(collectionFileModel->pageCount));
    }
    window->setWindowTitle(QStringLiteral("文档属性"));
    window->closeWithView(view_);
    window->showOverParent();
}

// ---------------------------------------------------------------------------
// Page-view requests

bool MuDocumentController::answers(MuToolViewDegate::Message message) const
{
    using M = MuToolViewDegate::Message;
    switch (message) {
    case M::openFileWithPath:
    case M::cloudFileWithToolView:
    case M::collectPDFFileWithToolView:
    case M::showEditMenu:
    case M::hiddenEditMenu:
    case M::zoomPopUpButtonSelectionWithString:
    case M::zoomInToolView:
    case M::zoomOutToolView:
    case M::singlePageWithToolView:
    case M::doublePageWithToolView:
    case M::adaptWidthToolView:
    case M::adaptPageToolView:
    case M::adaptFullScreenToolView:
    case M::jumpPrevPageToolView:
    case M::jumpNextPageToolView:
    case M::searchWithToolView:
    case M::searchPrevWithToolView:
    case M::searchNextWithToolView:
    case M::noteWithToolView:
    case M::saveFileWithToolView:
    case M::printPDFFileWithPath:
    case M::downloadFileWithToolView:
    case M::VIPPrivilegeClick:
        return true;
    default:
        return false;
    }
}

bool MuDocumentController::answers(MuPageViewDelegate::Message message) const
{
    if (answersAnnotation(message) || answersDrawing(message) || answersNotes(message))
        return true;
    switch (message) {
    case MuPageViewDelegate::Message::firstPagePageView:
    case MuPageViewDelegate::Message::lastPagePageView:
    case MuPageViewDelegate::Message::showPDFInfoPageView:
    case MuPageViewDelegate::Message::copySelectString:
    case MuPageViewDelegate::Message::collectionPageView:
    case MuPageViewDelegate::Message::showCollectionItemPageView:
    case MuPageViewDelegate::Message::showEditMenu:
    case MuPageViewDelegate::Message::hiddenEditMenu:
    case MuPageViewDelegate::Message::printPDFPageView:
    case MuPageViewDelegate::Message::saveFilePageView:
        return true;
    default:
        return false;
    }
}

void MuDocumentController::firstPagePageView(MuPageView *)
{
    gotoFirstPage();
}

void MuDocumentController::lastPagePageView(MuPageView *)
{
    gotoLastPage();
}

void MuDocumentController::showPDFInfoPageView(MuPageView *)
{
    showFileInfo();
}

void MuDocumentController::copySelectString(const QString &text, MuPageView *)
{
    copySelectString(text);
}

void MuDocumentController::collectionPageView(MuPageView *)
{
    if (addCollectionItem)
        addCollectionItem();
}

void MuDocumentController::showCollectionItemPageView(MuPageView *)
{
    if (showCollectionItem)
        showCollectionItem();
}

void MuDocumentController::copySelectString(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

QString MuDocumentController::selectedText() const
{
    for (MuPageViewBase *view : pageViews()) {
        auto *page = dynamic_cast<MuPageView *>(view);
        if (page && page->textSelectView() && page->textSelectView()->hasSelection()) {
            const QString text = page->textSelectView()->selectedText();
            if (!text.isEmpty())
                return text;
        }
    }
    return {};
}

bool MuDocumentController::copySelection()
{
    const QString text = selectedText();
    if (text.isEmpty())
        return false;
    copySelectString(text);
    return true;
}

} // namespace qn
