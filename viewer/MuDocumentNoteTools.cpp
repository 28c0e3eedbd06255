// The document controller's annotation tools: the annotation toolbar and
// its three style palettes, what a toolbar press does to them and to the
// shared tool state, the document toolbar's annotation button, the
// toolbar's side of the page menu's drawing tools, and importing an
// exported annotation file.
#include "MuDocumentController.h"

#include "DelegateMessage.h"
#include "FilePanels.h"
#include "MuNotePaletteView.h"
#include "MuNoteToolButton.h"
#include "MuNoteToolView.h"
#include "MuPostilConfig.h"
#include "MuToolView.h"
#include "NoteToolTable.h"
#include "PXMButton.h"
#include "PXMScopedBookMark.h"
#include "PXMSearchView.h"
#include "PostilImport.h"

#include <QFileDialog>
#include <QSet>

namespace qn {
namespace {

// The annotation toolbar is a strip 40 pixels high whose top is 40 pixels below the top of view_.
// layoutNoteToolViews stretches it to the view's width: a view 800 wide gives the rectangle (0,
// 40, 800, 40).
constexpr int kNoteToolbarTop = 40;
constexpr int kNoteToolbarHeight = 40;
// All three palettes start at (10, 85), just below the toolbar's bottom edge at 80. They differ
// only in height (200, 250 and 300). Their frames are fixed and do not follow the view's size.
const QRect kColorPaletteFrame(10, 85, 260, 200);
const QRect kStrokePaletteFrame(10, 85, 260, 250);
// Tall enough for the shape palette's width slider.
const QRect kShapePaletteFrame(10, 85, 260, 300);

// Every tool code and palette value in this file is read from and written to this default config.
// The code stored by one press is what the next press reads back as its "before" state.
MuPostilConfig &config()
{
    return MuPostilConfig::defaultConfig();
}

} // namespace

// ---------------------------------------------------------------------------
// The four views

MuNoteToolView *MuDocumentController::noteToolView()
{
    // The toolbar is made on first access. The callback holds a QPointer, so a press that arrives
    // after the controller is gone does nothing. Placing succeeds only once the view has loaded;
    // until then addNoteToolViews places it later.
    if (!noteToolView_) {
        noteToolView_ = new MuNoteToolView(QRect());
        noteToolView_->setObjectName(QStringLiteral("noteToolView"));
        QPointer<MuDocumentController> weak(this);
        noteToolView_->buttonClickBlock = [weak](bool selected, const QString &name) {
            if (weak)
                weak->clickNoteToolButttonSelected(selected, name);
        };
        placeNoteToolView(noteToolView_);
    }
    return noteToolView_;
}

MuNoteColorView *MuDocumentController::noteColorView()
{
    if (!noteColorView_) {
        noteColorView_ = new MuNoteColorView(kColorPaletteFrame);
        noteColorView_->setObjectName(QStringLiteral("noteColorView"));
        QPointer<MuDocumentController> weak(this);
        // The colour palette has no width to report, so it passes std::nullopt where the stroke
        // and shape palettes pass their width.
        noteColorView_->colorChangeBlock = [weak](const QString &color, double opacity) {
            if (weak)
                weak->savePostilConfigTypeModelWithColorStr(color, opacity, std::nullopt);
        };
        placeNoteToolView(noteColorView_);
    }
    return noteColorView_;
}

MuNoteStrokeView *MuDocumentController::noteStrokeView()
{
    if (!noteStrokeView_) {
        noteStrokeView_ = new MuNoteStrokeView(kStrokePaletteFrame);
        noteStrokeView_->setObjectName(QStringLiteral("noteStrokeView"));
        QPointer<MuDocumentController> weak(this);
        noteStrokeView_->strokeChangeBlock = [weak](const QString &color, double opacity, double width) {
            if (weak)
                weak->savePostilConfigTypeModelWithColorStr(color, opacity, width);
        };
        placeNoteToolView(noteStrokeView_);
    }
    return noteStrokeView_;
}

MuNoteShapeView *MuDocumentController::noteShapeView()
{
    if (!noteShapeView_) {
        noteShapeView_ = new MuNoteShapeView(kShapePaletteFrame);
        noteShapeView_->setObjectName(QStringLiteral("noteShapeView"));
        QPointer<MuDocumentController> weak(this);
        noteShapeView_->shapeChangeBlock = [weak](const QString &color, double opacity, double width) {
            if (weak)
                weak->savePostilConfigTypeModelWithColorStr(color, opacity, width);
        };
        noteShapeView_->modeTypeChangeBlock = [weak](const QString &word) {
            if (weak)
                weak->modeTypeChangeWithTypeString(word);
        };
        // The shape palette starts with "rectpostil" selected, so buttonType(), which every
        // toolbar press reads, names a shape from the first press on.
        noteShapeView_->selectButtonType(QStringLiteral("rectpostil"));
        placeNoteToolView(noteShapeView_);
    }
    return noteShapeView_;
}

// The annotation toolbar and its palettes are made when first asked for,
// not with every document view: most documents are only read. Made before
// the view, they are placed when it loads.
void MuDocumentController::addNoteToolViews()
{
    // Views that were never made are null here and are skipped by placeNoteToolView's first check.
    for (QWidget *view : {static_cast<QWidget *>(noteToolView_.data()), static_cast<QWidget *>(noteColorView_.data()),
                          static_cast<QWidget *>(noteStrokeView_.data()),
                          static_cast<QWidget *>(noteShapeView_.data())})
        placeNoteToolView(view);
}

void MuDocumentController::placeNoteToolView(QWidget *view)
{
    // Placing stops early in four cases: no view, no view_, view_ not loaded yet, or view already
    // a child of view_. So calling it again is harmless, and a view made before loading waits for
    // addNoteToolViews.
    if (!view || !view_ || !bool_viewdidLoad || view->parentWidget() == view_)
        return;
    view->setParent(view_);
    // A newly placed view starts hidden. Only a press or the document toolbar's note button shows
    // it.
    view->hide();
    // Below the find bar, as when they were made with the view.
    if (searchView)
        view->stackUnder(searchView);
    layoutNoteToolViews();
}

void MuDocumentController::layoutNoteToolViews()
{
    if (!view_)
        return;
    if (noteToolView_)
        noteToolView_->setGeometry(0, kNoteToolbarTop, view_->width(), kNoteToolbarHeight);
    if (noteColorView_)
        noteColorView_->setGeometry(kColorPaletteFrame);
    if (noteStrokeView_)
        noteStrokeView_->setGeometry(kStrokePaletteFrame);
    if (noteShapeView_)
        noteShapeView_->setGeometry(kShapePaletteFrame);
}

void MuDocumentController::deleteUnplacedNoteToolViews()
{
    // A view made but never placed has no parent, so nothing else would delete it. Placed views
    // belong to view_ through Qt's parenting and are left alone. The QPointer members become null
    // once their view is deleted.
    for (QWidget *view : {static_cast<QWidget *>(noteToolView_.data()), static_cast<QWidget *>(noteColorView_.data()),
                          static_cast<QWidget *>(noteStrokeView_.data()),
                          static_cast<QWidget *>(noteShapeView_.data())}) {
        if (view && !view->parentWidget())
            delete view;
    }
}

// ---------------------------------------------------------------------------
// Presses and palette changes

void MuDocumentController::clickNoteToolButttonSelected(bool selected, const QString &buttonType)
{
    // The "before" state is each widget's visibility plus the config's current tool code. Calling
    // the accessors here also creates any palette not made yet.
    const NoteToolState before{!noteToolView()->isHidden(), !noteColorView()->isHidden(),
                               !noteStrokeView()->isHidden(), !noteShapeView()->isHidden(),
                               config().postilConfigType()};
    // pressNoteTool works out the new visibilities, tool code and any one-shot command. It uses
    // that state, the pressed button and the shape palette's current shape.
    const NoteToolPressResult press = pressNoteTool(before, selected, buttonType, noteShapeView()->buttonType());
    // Import returns before any visibility or tool code changes, so the tools stay as they were
    // while the file panel is open.
    if (press.command == NoteToolCommand::Import) {
        // A command, not a mode: the button does not stay lit.
        noteToolView()->importButton->setSelected(false);
        importNotes();
        return;
    }
    const NoteToolState &after = press.state;
    // Visibility is applied first, then any export or save runs. After that the tool code is
    // stored and the cursor is refreshed to match it.
    noteToolView()->setVisible(after.toolbarShown);
    noteColorView()->setVisible(after.colorShown);
    noteStrokeView()->setVisible(after.strokeShown);
    noteShapeView()->setVisible(after.shapeShown);
    if (press.command == NoteToolCommand::Export)
        exportNotes();
    else if (press.command == NoteToolCommand::Save)
        saveNotes();
    config().setPostilConfigType(after.toolCode);
    refreshPageCursor();
}

void MuDocumentController::savePostilConfigTypeModelWithColorStr(const QString &colorStr, double opacityValue,
                                                                 std::optional<double> lineWidthValue)
{
    savePaletteValues(config(), colorStr, opacityValue, lineWidthValue);
}

void MuDocumentController::modeTypeChangeWithTypeString(const QString &shapeWord)
{
    using M = MuToolViewDegate::Message;
    // A word that maps to neither ellipse, straight line nor arrow line, "rectpostil" for example,
    // falls to the default and sends entryRectangularModel.
    switch (toolCodeOfShapeWord(shapeWord)) {
    case kPostilEllipse:
        sendMessage(delegate, M::entryCircleModel, &MuToolViewDegate::entryCircleModel);
        break;
    case kPostilStraightLine:
        sendMessage(delegate, M::entryStraightLineModel, &MuToolViewDegate::entryStraightLineModel);
        break;
    case kPostilArrowLine:
        sendMessage(delegate, M::entryArrowLineModel, &MuToolViewDegate::entryArrowLineModel);
        break;
    default:
        sendMessage(delegate, M::entryRectangularModel, &MuToolViewDegate::entryRectangularModel);
        break;
    }
}

// ---------------------------------------------------------------------------
// Showing and resetting the tools

void MuDocumentController::noteWithToolView(MuToolView *toolView)
{
    // When the note button is lit, only the toolbar is shown and the palettes keep their state.
    // When it is unlit, or toolView is null, all four views hide, every button is unselected and
    // the tool code becomes kPostilNone, so the cursor reverts.
    if (toolView && toolView->noteButton->selected()) {
        noteToolView()->show();
        return;
    }
    noteToolView()->hide();
    noteColorView()->hide();
    noteShapeView()->hide();
    noteStrokeView()->hide();
    noteToolView()->cancelAllSelectButton();
    config().setPostilConfigType(kPostilNone);
    refreshPageCursor();
}

void MuDocumentController::exitNoteModel()
{
    // Unlike noteWithToolView, this keeps the toolbar visible. It hides the palettes only and
    // creates no view.
    config().setPostilConfigType(kPostilNone);
    // Views not made yet have nothing to hide or unselect: they are not
    // made for it (every tab switch comes here).
    for (QWidget *palette : {static_cast<QWidget *>(noteStrokeView_.data()),
                             static_cast<QWidget *>(noteColorView_.data()),
                             static_cast<QWidget *>(noteShapeView_.data())})
        if (palette)
            palette->hide();
    if (noteToolView_)
        noteToolView_->cancelAllSelectButton();
    refreshPageCursor();
}

void MuDocumentController::selectPenInNoteToolbar()
{
    // The button is selected first, then the same press path a click takes is run, so state and
    // palettes follow exactly as for a real click.
    noteToolView()->selectButtonType(QStringLiteral("penButton"));
    clickNoteToolButttonSelected(true, QStringLiteral("penButton"));
}

void MuDocumentController::selectShapeInNoteToolbar(const QString &shapeWord)
{
    // The shape word is set on the palette before the press, because the press reads it back
    // through buttonType().
    noteShapeView()->selectButtonType(shapeWord);
    noteToolView()->selectButtonType(QStringLiteral("shapeButton"));
    clickNoteToolButttonSelected(true, QStringLiteral("shapeButton"));
}

void MuDocumentController::putPenDownInNoteToolbar()
{
    // Only the stroke and colour palettes hide and the buttons unselect. The config's tool code
    // and the shape palette are left unchanged.
    noteStrokeView()->hide();
    noteColorView()->hide();
    noteToolView()->cancelAllSelectButton();
}

void MuDocumentController::showNoteToolsWithEditor()
{
    // Shows the toolbar and colour palette if hidden, then passes "noteButton" to
    // changeStateOfSelectButtonType.
    if (noteToolView()->isHidden())
        noteToolView()->show();
    if (noteColorView()->isHidden())
        noteColorView()->show();
    noteToolView()->changeStateOfSelectButtonType(QStringLiteral("noteButton"));
}

// ---------------------------------------------------------------------------
// Import

void MuDocumentController::importNotes()
{
    // importPanel_ is set while a panel is open, so a second Import press does nothing until that
    // panel is gone.
    if (!view_ || importPanel_)
        return;
    QPointer<MuDocumentController> weak(this);
    importPanel_ = openOneFilePanel(view_->window(), QStringLiteral("(*.xdm)"), [weak](const QString &path) {
        // The bookmark is saved before the weak check, so the chosen file is recorded even if the
        // controller has gone.
        PXMScopedBookMark::defaultShareBookmark()->saveOpenFileToBookmarkWithFilePath(path);
        if (weak)
            weak->importNotesWithFilePath(path);
    });
}

void MuDocumentController::importNotesWithFilePath(const QString &path)
{
    if (!docRef || !manager)
        return;
    // lastFailure is cleared first so an empty result can be told apart. An empty result with a
    // failure from this import tells the user the annotations were not saved; an empty result
    // without one says nothing.
    manager->lastFailure.clear();
    const QList<PostilSection> added = postil::importNotesFromFile(path, manager, layout.pageCount);
    if (!added.isEmpty())
        notesImported(added);
    else if (!manager->lastFailure.isEmpty())
        tellAnnotationNotSaved();
}

void MuDocumentController::notesImported(const QList<MuPageViewDelegate::SectionModel> &sections)
{
    if (refreshNoteListView)
        refreshNoteListView();
    QSet<int> pages;
    for (const PostilSection &section : sections) {
        // A missing or non-numeric "page" value reads as 0. A section whose page has no list is
        // not added to any on-screen list.
        const int page = section->value(QStringLiteral("page")).toInt();
        if (QList<PostilSection> *list = pageAnnotations(page)) {
            list->append(section);
            pages.insert(page);
        }
    }
    // The set holds each page once, so a page with three imported sections is redrawn once. Only
    // pages with a current page view are redrawn.
    for (int page : std::as_const(pages)) {
        if (MuPageViewBase *pageView = pageViewOfPage(page))
            handPageAnnotations(pageView);
    }
}

} // namespace qn
