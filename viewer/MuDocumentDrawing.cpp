// The document controller's drawing tools: the figures a page's gesture
// hands over become records through the store; the page menu's tools are
// taken up through the main window, which sets the tool code, and the
// pages' cursor follows; the pen and shape width and colour commands.
#include "MuDocumentController.h"

#include "DelegateMessage.h"
#include "MuPageView.h"
#include "MuPostilConfig.h"
#include "MuScrollView.h"
#include "PostilFigures.h"

namespace qn {
namespace {

using PageMessage = MuPageViewDelegate::Message;
using WindowMessage = MuToolViewDegate::Message;

} // namespace

// Tells the caller which page messages this file's handlers take: the five figure messages, the
// two pen setting messages and the ten tool entry and exit messages. Any other message gets false.
bool MuDocumentController::answersDrawing(MuPageViewDelegate::Message message)
{
    switch (message) {
    case PageMessage::rectangularPostilDrawingRect:
    case PageMessage::circlepostilDrawingRect:
    case PageMessage::straightLinePostilDrawingPoints:
    case PageMessage::arrowLinePostilDrawingPoints:
    case PageMessage::strokePostilDrawingPoints:
    case PageMessage::strokePostilChangeWidth:
    case PageMessage::strokePostilChangeColor:
    case PageMessage::entryWritingModelPageView:
    case PageMessage::exitWritingModelPageView:
    case PageMessage::entryRectangularModelPageView:
    case PageMessage::exitRectangularModelPageView:
    case PageMessage::entryCircleModelPageView:
    case PageMessage::exitCircleModelPageView:
    case PageMessage::entryStraightLineModelPageView:
    case PageMessage::exitStraightLineModelPageView:
    case PageMessage::entryArrowLineModelPageView:
    case PageMessage::exitArrowLineModelPageView:
        return true;
    default:
        return false;
    }
}

// Shared by the five figure handlers. The record is stored under the view's page number, then the
// page's whole annotation list is handed back to the view, so it redraws from the store's
// contents.
void MuDocumentController::addDrawnSection(const PostilSection &section, MuPageView *pageView)
{
    const int page = pageView->number();
    // The page view gets its list either way: a figure the store refused
    // leaves with its preview.
    addPostilSection(section, page);
    // When pageAnnotations gives null, the view is not updated and keeps what it already shows.
    if (const QList<PostilSection> *list = pageAnnotations(page))
        pageView->updateTextSelectViewWithRects(*list);
}

void MuDocumentController::rectangularPostilDrawingRect(const QRectF &rect, MuPageView *pageView)
{
    // When waitsForAnnotationStore answers true, the figure is kept in a closure and this call
    // stops. The closure calls this method again with the view it is given. [=] copies the rect,
    // so the closure never reads the caller's reference after this returns.
    if (waitsForAnnotationStore(pageView, [=, this](MuPageView *view) { rectangularPostilDrawingRect(rect, view); }))
        return;
    // Both the view and manager must exist. Otherwise the figure is dropped and no record is made.
    if (!pageView || !manager)
        return;
    // The record is built from its type name, the page number, the current time in milliseconds
    // and the shared default config.
    addDrawnSection(postil::shapeRecord(QStringLiteral("rectpostil"), rect, pageView->number(),
                                        postil::nowMilliseconds(), MuPostilConfig::defaultConfig()),
                    pageView);
}

void MuDocumentController::circlepostilDrawingRect(const QRectF &rect, MuPageView *pageView)
{
    // The same wait and replay as the rectangle handler. Circles differ from rectangles only in
    // the type name given to shapeRecord.
    if (waitsForAnnotationStore(pageView, [=, this](MuPageView *view) { circlepostilDrawingRect(rect, view); }))
        return;
    if (!pageView || !manager)
        return;
    addDrawnSection(postil::shapeRecord(QStringLiteral("circlepostil"), rect, pageView->number(),
                                        postil::nowMilliseconds(), MuPostilConfig::defaultConfig()),
                    pageView);
}

void MuDocumentController::straightLinePostilDrawingPoints(const QList<QPointF> &points, MuPageView *pageView)
{
    // The same wait and replay, with the point list copied into the closure.
    if (waitsForAnnotationStore(pageView, [=, this](MuPageView *view) { straightLinePostilDrawingPoints(points, view); }))
        return;
    if (!pageView || !manager)
        return;
    // Straight and arrow lines both go through lineRecord. Only the type name tells them apart.
    addDrawnSection(postil::lineRecord(QStringLiteral("straightLinePostil"), points, pageView->number(),
                                       postil::nowMilliseconds(), MuPostilConfig::defaultConfig()),
                    pageView);
}

void MuDocumentController::arrowLinePostilDrawingPoints(const QList<QPointF> &points, MuPageView *pageView)
{
    // The same wait and replay as the straight line handler.
    if (waitsForAnnotationStore(pageView, [=, this](MuPageView *view) { arrowLinePostilDrawingPoints(points, view); }))
        return;
    if (!pageView || !manager)
        return;
    addDrawnSection(postil::lineRecord(QStringLiteral("arrowLinePostil"), points, pageView->number(),
                                       postil::nowMilliseconds(), MuPostilConfig::defaultConfig()),
                    pageView);
}

void MuDocumentController::strokePostilDrawingPoints(const QList<QPointF> &points, MuPageView *pageView)
{
    // The same wait and replay, with the stroke's points copied into the closure.
    if (waitsForAnnotationStore(pageView, [=, this](MuPageView *view) { strokePostilDrawingPoints(points, view); }))
        return;
    if (!pageView || !manager)
        return;
    // Freehand strokes use penRecord, which takes no type name.
    addDrawnSection(
        postil::penRecord(points, pageView->number(), postil::nowMilliseconds(), MuPostilConfig::defaultConfig()),
        pageView);
}

// Only one setting changes, chosen by the config's tool bits. The pen bit is tested first, so with
// both pen and shape bits set only the stroke width moves. With neither bit set, the width is not
// stored. The width is kept as decimal text: 3 becomes "3".
void MuDocumentController::strokePostilChangeWidth(int32_t width, MuPageView *)
{
    MuPostilConfig &config = MuPostilConfig::defaultConfig();
    const unsigned tool = config.postilConfigType();
    const QString text = QString::number(width);
    if (tool & kPostilPen)
        config.setStrokesWidthStr(text);
    else if (tool & (kPostilRectangle | kPostilEllipse))
        config.setShapeLineWidthStr(text);
}

// The same tool test as the width handler. The pen colour is set when the pen bit is on. Otherwise
// the shape outline colour is set when a rectangle or ellipse bit is on. Otherwise nothing
// happens. The colour text is passed on as given.
void MuDocumentController::strokePostilChangeColor(const QString &color, MuPageView *)
{
    MuPostilConfig &config = MuPostilConfig::defaultConfig();
    const unsigned tool = config.postilConfigType();
    if (tool & kPostilPen)
        config.setStrokesColorStr(color);
    else if (tool & (kPostilRectangle | kPostilEllipse))
        config.setShapeLineColorStr(color);
}

// ---------------------------------------------------------------------------
// The page menu's tools: the window sets the code, the annotation toolbar
// shows the tool, the pages' cursor follows.

void MuDocumentController::refreshPageCursor()
{
    // With no backView there are no page cursors, so the call does nothing.
    if (backView)
        backView->resetCursorRects();
}

// The window is told first, then the toolbar selects the pen, then the cursor rects are reset.
void MuDocumentController::entryWritingModelPageView(MuPageView *)
{
    sendMessage(delegate, WindowMessage::entryWritingModel, &MuToolViewDegate::entryWritingModel);
    selectPenInNoteToolbar();
    refreshPageCursor();
}

// Leaving the pen also updates the toolbar and resets the cursor. The shape exits below only send
// the window message.
void MuDocumentController::exitWritingModelPageView(MuPageView *)
{
    sendMessage(delegate, WindowMessage::exitWritingModel, &MuToolViewDegate::exitWritingModel);
    putPenDownInNoteToolbar();
    refreshPageCursor();
}

// The toolbar is given the same type name that the rectangle handler gives its records.
void MuDocumentController::entryRectangularModelPageView(MuPageView *)
{
    sendMessage(delegate, WindowMessage::entryRectangularModel, &MuToolViewDegate::entryRectangularModel);
    selectShapeInNoteToolbar(QStringLiteral("rectpostil"));
    refreshPageCursor();
}

// Only the window is told. The toolbar selection and the cursor are not touched here.
void MuDocumentController::exitRectangularModelPageView(MuPageView *)
{
    sendMessage(delegate, WindowMessage::exitRectangularModel, &MuToolViewDegate::exitRectangularModel);
}

// The toolbar is given the circle records' type name, then the cursor is reset.
void MuDocumentController::entryCircleModelPageView(MuPageView *)
{
    sendMessage(delegate, WindowMessage::entryCircleModel, &MuToolViewDegate::entryCircleModel);
    selectShapeInNoteToolbar(QStringLiteral("circlepostil"));
    refreshPageCursor();
}

// Like the rectangle exit, this sends only the window message.
void MuDocumentController::exitCircleModelPageView(MuPageView *)
{
    sendMessage(delegate, WindowMessage::exitCircleModel, &MuToolViewDegate::exitCircleModel);
}

// The toolbar is given the straight line records' type name, then the cursor is reset.
void MuDocumentController::entryStraightLineModelPageView(MuPageView *)
{
    sendMessage(delegate, WindowMessage::entryStraightLineModel, &MuToolViewDegate::entryStraightLineModel);
    selectShapeInNoteToolbar(QStringLiteral("straightLinePostil"));
    refreshPageCursor();
}

// Only the window message is sent on leaving the straight line tool.
void MuDocumentController::exitStraightLineModelPageView(MuPageView *)
{
    sendMessage(delegate, WindowMessage::exitStraightLineModel, &MuToolViewDegate::exitStraightLineModel);
}

// The toolbar is given the arrow line records' type name, then the cursor is reset.
void MuDocumentController::entryArrowLineModelPageView(MuPageView *)
{
    sendMessage(delegate, WindowMessage::entryArrowLineModel, &MuToolViewDegate::entryArrowLineModel);
    selectShapeInNoteToolbar(QStringLiteral("arrowLinePostil"));
    refreshPageCursor();
}

// Only the window message is sent on leaving the arrow line tool.
void MuDocumentController::exitArrowLineModelPageView(MuPageView *)
{
    sendMessage(delegate, WindowMessage::exitArrowLineModel, &MuToolViewDegate::exitArrowLineModel);
}

} // namespace qn
