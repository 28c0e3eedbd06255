/*
 * Overlays a page with the reader's live interaction and the page's annotation records. It draws
 * the text selection, the preview of a figure or pen stroke being dragged, the stored records and
 * note icons, and turns gestures and menu choices into delegate messages. Points are kept in page
 * units, converted from widget pixels through PageGeometry with pageSize_ and the widget size. A
 * press resets the selection and records where it began; moves extend the selection or feed
 * dragDrawingTool; the release sends the finished figure or markup and clears the gesture state.
 * Redraws are gathered by requestRedraw and posted once to the main thread, and hit tests and
 * painting query index_ over postilRects_, so the two must change together.
 */
#include "MuTextSelectView.h"

#include "ColorHelpers.h"
#include "MainThread.h"
#include "MuPageView.h"
#include "MuPostilConfig.h"
#include "NamedImages.h"
#include "PageGeometry.h"
#include "PostilDrawing.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace qn {
namespace {

using Message = MuPageViewDelegate::Message;

// Tool codes are ANDed with this before the drawing, pen and note tests; the markup tests at
// release use the whole code.
constexpr unsigned kLowBits = 0xFF;

// The rectangle two drag points span, whichever way the drag went.
QRectF spanned(QPointF a, QPointF b)
{
    // spanned((5, 8), (2, 3)) is (2, 3, 3, 5).
    return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
}

// A style width as the palettes write it, bounded as stored ones are drawn.
double styleWidth(const QString &text)
{
    const std::optional<double> value = postil::finiteNumber(text);
    // Text that is not a finite number draws at width 1; a number is held between 0 and
    // kMaxLineWidth.
    return value ? std::clamp(*value, 0.0, postil::kMaxLineWidth) : 1.0;
}

double styleOpacity(const QString &text)
{
    const std::optional<double> value = postil::finiteNumber(text);
    // Unreadable text is fully opaque; "1.5" gives 1.
    return value ? std::clamp(*value, 0.0, 1.0) : 1.0;
}

const MuWordLines &noWords()
{
    // Shared by every view built without words, and never freed.
    static const MuWordLines none;
    return none;
}

} // namespace

// A null words pointer is replaced by a pointer to the static empty list whose deleter does
// nothing, so *words_ is always valid.
MuTextSelectView::MuTextSelectView(std::shared_ptr<const MuWordLines> words, QSizeF pageSize, QWidget *parent)
    : QWidget(parent), words_(words ? std::move(words) : std::shared_ptr<const MuWordLines>(&noWords(), [](auto *) {})),
      pageSize_(pageSize), color_(QColor::fromRgbF(37 / 255.0f, 114 / 255.0f, 172 / 255.0f, 0.5f))
{
    setGeometry(0, 0, 100, 100);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // Built empty for this page size before any record arrives.
    index_.rebuild({}, pageSize_);
}

QPointF MuTextSelectView::pagePoint(QPointF viewPoint) const
{
    return PageGeometry(pageSize_, QSizeF(size())).toPage(viewPoint);
}

QList<QRectF> MuTextSelectView::selectionRects() const
{
    return qn::selectionRects(*words_, start_, end_);
}

QString MuTextSelectView::selectedText() const
{
    return qn::selectedText(*words_, start_, end_);
}

QVariantMap MuTextSelectView::selectRectsAndText() const
{
    return qn::selectRectsAndText(*words_, start_, end_);
}

void MuTextSelectView::resetSelectTextFrame()
{
    // Read before the points are cleared, to decide whether the edit menu must be hidden.
    const bool hadSelection = hasSelection();
    // Only a selection shown needs drawing away.
    const QRectF shown = selectionArea();
    // clickRight_ goes too, so a later paste or delete has no old point.
    start_ = end_ = clickRight_ = QPointF();
    selectRect_ = QRectF();
    selectSectionModel_.reset();
    if (QWidget *window = QApplication::activeWindow())
        window->setFocus(Qt::OtherFocusReason);
    if (hadSelection)
        hiddenTextSelectMenu();
    // With no selection shown, selectionArea is null and requestRedraw(QRectF) does nothing.
    requestRedraw(shown);
}

void MuTextSelectView::requestRedraw()
{
    // Counts every request, whole or partial.
    ++redrawRequests_;
    pendingWhole_ = true;
    postRedraw();
}

void MuTextSelectView::requestRedraw(const QRectF &pageArea)
{
    // A null area, such as an empty selection's, asks for nothing.
    if (pageArea.isNull())
        return;
    ++redrawRequests_;
    const PageZoom zoom = PageGeometry::fit(pageSize_, QSizeF(size()));
    // Tested with ! so that a NaN zoom also falls back to a whole redraw.
    if (!(zoom.x > 0) || !(zoom.y > 0)) {
        pendingWhole_ = true;
    } else {
        // Whole pixels around it, and one more for antialiasing.
        const QRectF pixels(pageArea.x() * zoom.x, pageArea.y() * zoom.y, pageArea.width() * zoom.x,
                            pageArea.height() * zoom.y);
        // Area (10, 10, 5, 5) at zoom 2 is pixels (20, 20, 10, 10), grown to (18, 18, 14, 14) and
        // cut to the widget. Requests join as their bounding rectangle.
        pendingRedraw_ |= pixels.toAlignedRect().adjusted(-2, -2, 2, 2) & rect();
    }
    postRedraw();
}

void MuTextSelectView::postRedraw()
{
    // Requests made before the posted call runs only add to the pending area, so they paint once.
    if (redrawPosted_)
        return;
    redrawPosted_ = true;
    QPointer<MuTextSelectView> self(this);
    postToMain(this, [self] {
        // The view may be deleted before the posted call runs.
        if (!self)
            return;
        // Cleared first, so a request made after this call posts again.
        self->redrawPosted_ = false;
        // A pending whole redraw covers any partial area.
        if (self->pendingWhole_)
            self->update();
        else if (!self->pendingRedraw_.isEmpty())
            self->update(self->pendingRedraw_);
        self->pendingWhole_ = false;
        self->pendingRedraw_ = QRect();
    });
}

QRectF MuTextSelectView::selectionArea() const
{
    if (!hasSelection())
        return QRectF();
    QRectF area;
    for (const QRectF &line : selectionRects())
        area |= line;
    // One page unit of margin for the fill's antialiased edge.
    return area.isNull() ? area : area.adjusted(-1, -1, 1, 1);
}

QRectF MuTextSelectView::previewArea() const
{
    QRectF area;
    const auto add = [&area](QPointF a, QPointF b) {
        // A drag that has not moved adds nothing.
        if (a != b)
            area |= spanned(a, b);
    };
    add(rectStart_, rectEnd_);
    add(circleStart_, circleEnd_);
    add(straightLineStart_, straightLineEnd_);
    add(arrowLineStart_, arrowLineEnd_);
    if (arrowLineStart_ != arrowLineEnd_) {
        // The arrow head's corners can lie outside the box of the line itself.
        for (const QPointF &corner : postil::pointsFromStartPoint(arrowLineStart_, arrowLineEnd_))
            area |= QRectF(corner, QSizeF(0, 0)).adjusted(-0.5, -0.5, 0.5, 0.5);
    }
    if (penPath_)
        area |= penPath_->boundingRect().adjusted(-0.5, -0.5, 0.5, 0.5);
    if (area.isNull())
        return area;
    const MuPostilConfig &config = MuPostilConfig::defaultConfig();
    // The wider of the two palettes' widths, since either figure may be shown. A width of 3 gives
    // a margin of 8 page units.
    const double width = std::max(styleWidth(config.shapeLineWidthStr()), styleWidth(config.strokesWidthStr()));
    const double margin = 2 * width + 2;
    return area.adjusted(-margin, -margin, margin, margin);
}

bool MuTextSelectView::answered(Message message) const
{
    // False while any link from the view to the handling object is missing.
    return delegate_ && delegate_->delegate() && delegate_->delegate()->answers(message);
}

bool MuTextSelectView::isContainsPoint(QPointF point) const
{
    // A page whose size is not known yet shows no annotation to hit.
    if (pageSize_.isEmpty())
        return false;
    // The index narrows the records to those near the point, and the exact test runs only on
    // those.
    return postil::isContainsPoint(index_.sectionsNear(postilRects_, QRectF(point, QSizeF(0, 0))), point);
}

bool MuTextSelectView::postilClickPoint(QPointF point)
{
    // Cleared on every click, so the release never sends a note hit by an earlier one.
    noteSectionModel_.reset();
    if (pageSize_.isEmpty())
        return false;
    // May fill noteSectionModel_, which the release sends when no tool or markup claims the
    // gesture.
    return postil::postilClickPoint(index_.sectionsNear(postilRects_, QRectF(point, QSizeF(0, 0))), point,
                                    MuPostilConfig::defaultConfig().postilConfigType(), &noteSectionModel_);
}

void MuTextSelectView::paintEvent(QPaintEvent *event)
{
    const bool previewing = rectStart_ != rectEnd_ || circleStart_ != circleEnd_ ||
                            straightLineStart_ != straightLineEnd_ || arrowLineStart_ != arrowLineEnd_ || penPath_;
    // Nothing to draw: no selection, no records and no preview.
    if (!hasSelection() && postilRects_.isEmpty() && !previewing)
        return;
    const PageZoom zoom = PageGeometry::fit(pageSize_, QSizeF(size()));
    QPainter painter(this);
    // Everything below is drawn in page units.
    painter.scale(zoom.x, zoom.y);
    if (hasSelection()) {
        // Filled once as one area: where line boxes overlap the colour does
        // not grow darker, and the page shows through at half strength.
        QPainterPath area;
        area.setFillRule(Qt::WindingFill);
        for (const QRectF &line : selectionRects())
            area.addRect(line);
        painter.fillPath(area.simplified(), color_);
    }
    if (previewing)
        drawToolPreviews(painter);
    // Only what shows: a page zoomed in exposes a small part of itself.
    const QRectF exposed = event->rect();
    std::optional<QRectF> view;
    // With a zero or NaN zoom there is no visible part to work out, so every record is drawn with
    // no view bound.
    if (zoom.x > 0 && zoom.y > 0)
        view = QRectF(exposed.x() / zoom.x, exposed.y() / zoom.y, exposed.width() / zoom.x, exposed.height() / zoom.y);
    // Only the records that may show there are made.
    drawUnderLineSections(painter, view ? index_.sectionsNear(postilRects_, *view) : postilRects_, view);
}

void MuTextSelectView::drawToolPreviews(QPainter &painter) const
{
    const MuPostilConfig &config = MuPostilConfig::defaultConfig();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes as they will be stored, at the shape palette's opacity.
    const QColor shapeColor = colorWithHexString(config.shapeLineColorStr(), styleOpacity(config.shapeLineOpacityStr()));
    const QPen shapePen(shapeColor, styleWidth(config.shapeLineWidthStr()), Qt::SolidLine, Qt::FlatCap,
                        Qt::MiterJoin);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(shapePen);
    if (rectStart_ != rectEnd_)
        painter.drawRect(spanned(rectStart_, rectEnd_));
    if (circleStart_ != circleEnd_)
        painter.drawEllipse(spanned(circleStart_, circleEnd_));
    if (straightLineStart_ != straightLineEnd_)
        painter.drawLine(straightLineStart_, straightLineEnd_);
    if (arrowLineStart_ != arrowLineEnd_) {
        painter.drawLine(arrowLineStart_, arrowLineEnd_);
        // The head keeps the shape opacity here; the stored arrow is opaque.
        const std::array<QPointF, 3> head = postil::pointsFromStartPoint(arrowLineStart_, arrowLineEnd_);
        QPainterPath triangle;
        triangle.addPolygon(QPolygonF({head[0], head[1], head[2]}));
        triangle.closeSubpath();
        painter.fillPath(triangle, shapeColor);
    }
    if (penPath_) {
        // The pen preview uses the strokes palette, at full opacity.
        const QPen pen(colorWithHexString(config.strokesColorStr()), styleWidth(config.strokesWidthStr()),
                       Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        painter.strokePath(*penPath_, pen);
    }
    painter.restore();
}

void MuTextSelectView::drawUnderLineSections(QPainter &painter,
                                             const QList<MuPageViewDelegate::SectionModel> &sections,
                                             const std::optional<QRectF> &view) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    // Never finer than the device's pixels.
    const PageZoom zoom = PageGeometry::fit(pageSize_, QSizeF(size()));
    // Zoom 1.5 on a screen with device pixel ratio 2 gives 3 device pixels per page unit; a
    // negative zoom gives 0.
    const double pixelsPerUnit = std::max(0.0, std::min(zoom.x, zoom.y)) * devicePixelRatioF();
    postil::drawSections(painter, sections, pageSize_, view, pixelsPerUnit);
}

void MuTextSelectView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The icons keep their page-unit size at a new zoom. A resize at the
    // same zoom (one delivered late, as a render sends it) keeps them.
    const PageZoom zoom = PageGeometry::fit(pageSize_, QSizeF(size()));
    // Exact comparison: any change of zoom rebuilds, and a repeated size does not.
    if (zoom.x != noteButtonsZoom_.x || zoom.y != noteButtonsZoom_.y)
        rebuildNoteButtons();
}

void MuTextSelectView::rebuildNoteButtons()
{
    // Later, not now: the click of an old icon may be what brought the
    // new list.
    for (const MuNoteButtonModel &old : std::as_const(noteButtons_)) {
        if (old.strokeButton) {
            old.strokeButton->hide();
            old.strokeButton->deleteLater();
        }
    }
    noteButtons_.clear();
    const PageZoom zoom = PageGeometry::fit(pageSize_, QSizeF(size()));
    noteButtonsZoom_ = zoom;
    // The zoom is stored even when it is zero, so the first resize with a real zoom builds the
    // icons.
    if (zoom.x <= 0 || zoom.y <= 0)
        return;
    const QPixmap image = namedImage(QStringLiteral("notepostil.png"));
    for (const MuPageViewDelegate::SectionModel &section : std::as_const(postilRects_)) {
        if (!section)
            continue;
        const std::optional<QPointF> anchor = postil::noteAnchorOf(*section, pageSize_);
        if (!anchor)
            continue;
        const QPointF at = *anchor;
        // A 20x20 page-unit icon centred over the anchor, with its bottom edge on it. Anchor (100,
        // 50) at zoom 2 gives frame (180, 60, 40, 40).
        const QRectF frame((at.x() - 10) * zoom.x, (at.y() - 20) * zoom.y, 20 * zoom.x, 20 * zoom.y);
        QPointer<MuTextSelectView> self(this);
        // The icon holds only a QPointer to this view, so a click after the view is gone does
        // nothing.
        MuStrokeButton *button = MuStrokeButton::buttonWithFrame(
            frame.toRect(), image, image, this, [self](MuStrokeButton *sender) {
                if (self)
                    self->notepostilClick(sender);
            },
            this);
        button->setCornerRadius(0);
        // Set before the append, so the tag equals the record's index in noteButtons_.
        button->setProperty("tag", int(noteButtons_.size()));
        button->show();
        noteButtons_.append(MuNoteButtonModel{section, button});
    }
}

void MuTextSelectView::notepostilClick(MuStrokeButton *sender)
{
    if (!sender)
        return;
    const int tag = sender->property("tag").toInt();
    // A button from an earlier list, still waiting to be deleted, may carry a tag past the new
    // list.
    if (tag < 0 || tag >= noteButtons_.size())
        return;
    if (delegate_)
        delegate_->sendToDelegate(Message::postilClickModel, &MuPageViewDelegate::postilClickModel,
                                  noteButtons_[tag].sectionModel);
}

void MuTextSelectView::mousePressEvent(QMouseEvent *event)
{
    // Other buttons stop here too: passed on, a right press would reach the
    // document view, whose click ends the selection the menu is about.
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF point = pagePoint(event->position());
    // The old selection and gesture are cleared before the new press point is recorded.
    resetSelectTextFrame();
    pressPoint_ = point;
    // Kept apart from pressPoint_ because the pen draws at the offset tip, not at the pointer.
    penPressPoint_ = penPoint(event->position());
    postilClickPoint(point);
    // The pen starts a fresh stroke on each press.
    if (MuPostilConfig::defaultConfig().postilConfigType() & kLowBits & kPostilPen)
        strokes_.clear();
}

void MuTextSelectView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    MuPostilConfig &config = MuPostilConfig::defaultConfig();
    const unsigned tool = config.postilConfigType();
    const unsigned low = tool & kLowBits;
    // The pen follows its cursor's tip; every other tool follows the pointer.
    const QPointF point = (low & kPostilPen) ? penPoint(event->position()) : pagePoint(event->position());
    // Only what the step changes is drawn again.
    QRectF changed = (low & postil::kDrawingTools) ? previewArea() : selectionArea();
    if (low & postil::kDrawingTools) {
        // The preview area is taken before and after the step, so the old and new figures are both
        // redrawn.
        dragDrawingTool(low, point);
        changed |= previewArea();
        if ((low & kPostilPen) && penPath_) {
            // The pen adds a segment: its stroke so far is drawn already.
            const double margin = 2 * styleWidth(config.strokesWidthStr()) + 2;
            // The new segment runs from the last point stored before this one. With a single
            // point, only the point itself is redrawn.
            const QPointF from = strokes_.size() > 1 ? strokes_.at(strokes_.size() - 2) : point;
            changed = spanned(from, point).adjusted(-margin, -margin, margin, margin);
        }
        requestRedraw(changed);
        return;
    } else {
        // No tool, a markup tool or the note tool: the text selection. It
        // starts where the button went down: the first move may already be
        // far from there (a quick hand, or a pointer that jumps).
        if (!mouseHasDragged_) {
            mouseHasDragged_ = true;
            // pressPoint_ is unset only when no press reached this view.
            start_ = pressPoint_.value_or(point);
        }
        end_ = point;
        // A note drag longer than one unit asks for a note at the release.
        if ((low & kPostilNote) && std::abs(start_.x() - end_.x()) + std::abs(start_.y() - end_.y()) > 1)
            config.setPostilConfigType(tool | kPostilNoteDrag);
    }
    // Covers both the old and the new selection area.
    requestRedraw(changed | selectionArea());
}

QPointF MuTextSelectView::penPoint(QPointF viewPoint) const
{
    // The pen draws a little below and left of the pointer's hot spot,
    // where the pen cursor's tip is.
    return pagePoint(viewPoint + QPointF(-1, 11));
}

void MuTextSelectView::dragDrawingTool(unsigned tool, QPointF point)
{
    // A figure starts where the button went down: moves that came in
    // together reach the view as one, already far from there.
    const bool first = !mouseHasDragged_;
    mouseHasDragged_ = true;
    if (first)
        draggedTool_ = tool;
    if (tool & kPostilPen) {
        if (first || !penPath_) { // or a stroke taken up in mid-drag
            const QPointF from = first ? penPressPoint_.value_or(point) : point;
            penStart_ = from;
            // The stroke restarts here after clearToolGestures dropped it in mid-drag.
            penPath_.emplace(from);
            strokes_ = {from};
        }
        penEnd_ = point;
        // A repeated point adds no zero-length segment.
        if (strokes_.last() != point) {
            penPath_->lineTo(point);
            strokes_.append(point);
        }
        return;
    }
    QPointF *start = nullptr, *end = nullptr;
    if (tool & kPostilRectangle) {
        start = &rectStart_, end = &rectEnd_;
    } else if (tool & kPostilEllipse) {
        start = &circleStart_, end = &circleEnd_;
    } else if (tool & kPostilStraightLine) {
        start = &straightLineStart_, end = &straightLineEnd_;
    } else {
        start = &arrowLineStart_, end = &arrowLineEnd_;
    }
    if (first)
        *start = pressPoint_.value_or(point);
    *end = point;
}

void MuTextSelectView::clearToolGestures()
{
    rectStart_ = rectEnd_ = circleStart_ = circleEnd_ = QPointF();
    straightLineStart_ = straightLineEnd_ = arrowLineStart_ = arrowLineEnd_ = QPointF();
    penStart_ = penEnd_ = QPointF();
    penPath_.reset();
    strokes_.clear();
    draggedTool_ = 0;
}

void MuTextSelectView::releaseDrawingTool(unsigned tool)
{
    if (tool & kPostilPen) {
        // Copied before the stroke state is cleared.
        const QList<QPointF> points = strokes_;
        // A loop back to where it began is drawn too.
        const bool moved = points.size() > 1;
        strokes_.clear();
        penStart_ = penEnd_ = QPointF();
        penPath_.reset();
        if (moved && delegate_)
            delegate_->sendToDelegate(Message::strokePostilDrawingPoints, &MuPageViewDelegate::strokePostilDrawingPoints,
                                      points);
        return;
    }
    if (tool & (kPostilRectangle | kPostilEllipse)) {
        const bool rectangle = tool & kPostilRectangle;
        QPointF &start = rectangle ? rectStart_ : circleStart_;
        QPointF &end = rectangle ? rectEnd_ : circleEnd_;
        const QRectF rect = spanned(start, end);
        start = end = QPointF();
        // A figure with no width or no height is dropped, unsent.
        if (rect.width() == 0 || rect.height() == 0 || !delegate_)
            return;
        if (rectangle)
            delegate_->sendToDelegate(Message::rectangularPostilDrawingRect,
                                      &MuPageViewDelegate::rectangularPostilDrawingRect, rect);
        else
            delegate_->sendToDelegate(Message::circlepostilDrawingRect, &MuPageViewDelegate::circlepostilDrawingRect,
                                      rect);
        return;
    }
    const bool straight = tool & kPostilStraightLine;
    QPointF &start = straight ? straightLineStart_ : arrowLineStart_;
    QPointF &end = straight ? straightLineEnd_ : arrowLineEnd_;
    const QList<QPointF> points{start, end};
    start = end = QPointF();
    // Either end at (0, 0) counts as unset, like the cleared value above.
    if (points[0] == points[1] || points[0] == QPointF() || points[1] == QPointF() || !delegate_)
        return;
    if (straight)
        delegate_->sendToDelegate(Message::straightLinePostilDrawingPoints,
                                  &MuPageViewDelegate::straightLinePostilDrawingPoints, points);
    else
        delegate_->sendToDelegate(Message::arrowLinePostilDrawingPoints,
                                  &MuPageViewDelegate::arrowLinePostilDrawingPoints, points);
}

void MuTextSelectView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The tool current at the release decides.
    MuPostilConfig &config = MuPostilConfig::defaultConfig();
    // Read at release: a tool changed mid-drag decides what happens.
    const unsigned tool = config.postilConfigType();
    // What the gesture shows goes, and what it leaves is drawn.
    QRectF changed = previewArea() | selectionArea();
    const unsigned low = tool & kLowBits;
    if (low & postil::kDrawingTools) {
        // The release ends the figure where the button came up; with no
        // move since the press, or another tool now, there is no figure.
        if (mouseHasDragged_ && draggedTool_ == low)
            dragDrawingTool(low, (low & kPostilPen) ? penPoint(event->position()) : pagePoint(event->position()));
        changed |= previewArea();
        releaseDrawingTool(low);
    } else if (tool & kPostilHighlight) {
        if (hasSelection())
            hightLightAction();
    } else if (tool & kPostilUnderline) {
        if (hasSelection())
            underlineAction();
    } else if (tool & kPostilStrikeOut) {
        if (hasSelection())
            deletelineAction();
    } else if (tool & kPostilWavyLine) {
        if (hasSelection())
            wavylineAction();
    } else if ((low & kPostilNote) && (low & kPostilNoteDrag)) {
        // The drag flag is cleared before the note is asked for, so the next plain click does not
        // ask again.
        config.setPostilConfigType(tool & ~unsigned(kPostilNoteDrag));
        notesAction();
    } else if (noteSectionModel_ && delegate_) {
        delegate_->sendToDelegate(Message::postilClickModel, &MuPageViewDelegate::postilClickModel, noteSectionModel_);
    }
    // Whatever the outcome, and whichever tool the gesture began with.
    clearToolGestures();
    pressPoint_.reset();
    penPressPoint_.reset();
    // Only a selection left with text to copy switches the edit menu on:
    // a markup has ended its selection, a drawing tool made none.
    if (mouseHasDragged_) {
        mouseHasDragged_ = false;
        if (!selectedText().isEmpty())
            showTextSelctMenuInRect(QRectF(start_, end_).normalized());
    }
    // Covers what the gesture showed before release and any selection still left.
    requestRedraw(changed | selectionArea());
}

void MuTextSelectView::contextMenuEvent(QContextMenuEvent *event)
{
    if (QMenu *menu = menuForEvent(event->pos()))
        menu->popup(event->globalPos());
}

QMenu *MuTextSelectView::menuForEvent(QPointF viewPoint)
{
    // Kept for the delete and paste actions the menu may trigger.
    clickRight_ = pagePoint(viewPoint);
    // Only one menu is kept; the last one goes once control returns to the event loop.
    if (rightClickMenu_)
        rightClickMenu_->deleteLater();
    auto *menu = new QMenu(this);
    rightClickMenu_ = menu;
    // Kept open-ended until the next menu replaces it.
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    // An item whose message nobody handles yet is shown, disabled.
    auto add = [this](QMenu *to, const QString &title, Message message, void (MuTextSelectView::*action)()) {
        QAction *item = to->addAction(title, this, action);
        item->setEnabled(answered(message));
        return item;
    };
    const bool selected = hasSelection();
    if (selected) {
        // A selection over no word (a page without text) has nothing to copy.
        QAction *copy = add(menu, QStringLiteral("复制选定范围"), Message::copySelectString, &MuTextSelectView::copyAction);
        // The copy item also needs selected text, since a selection over a page without words has
        // none.
        copy->setEnabled(copy->isEnabled() && !selectedText().isEmpty());
    }
    if (isContainsPoint(clickRight_)) {
        QAction *item = add(menu, QStringLiteral("删除批注"), Message::deletePostilSelectPoint,
                            &MuTextSelectView::deletePostilAction);
        // Enabled by the message deletePostilAction will send, which depends on whether a
        // selection exists.
        item->setEnabled(answered(selected ? Message::deletePostilSelectRectsAndText : Message::deletePostilSelectPoint));
    }
    QMenu *postil = menu->addMenu(QStringLiteral("批注"));
    if (selected) {
        add(postil, QStringLiteral("高亮选定范围"), Message::hightLightSelectRectsAndText,
            &MuTextSelectView::hightLightAction);
        add(postil, QStringLiteral("下划线"), Message::underlineSelectRectsAndText, &MuTextSelectView::underlineAction);
        add(postil, QStringLiteral("删除线"), Message::deletelineSelectRectsAndText, &MuTextSelectView::deletelineAction);
        add(postil, QStringLiteral("波浪线"), Message::wavylineSelectRectsAndText, &MuTextSelectView::wavylineAction);
        add(postil, QStringLiteral("笔记"), Message::notePostilSelectRectsAndText, &MuTextSelectView::notesAction);
    }
    add(postil, QStringLiteral("画笔"), Message::entryWritingModelPageView, &MuTextSelectView::penAction);
    add(postil, QStringLiteral("矩形"), Message::entryRectangularModelPageView, &MuTextSelectView::rectAction);
    add(postil, QStringLiteral("圆形"), Message::entryCircleModelPageView, &MuTextSelectView::circleAction);
    add(postil, QStringLiteral("直线"), Message::entryStraightLineModelPageView, &MuTextSelectView::straightLineAction);
    add(postil, QStringLiteral("箭头"), Message::entryArrowLineModelPageView, &MuTextSelectView::arrowLineAction);
    menu->addSeparator();
    add(menu, QStringLiteral("第一页"), Message::firstPagePageView, &MuTextSelectView::firstPageAction);
    add(menu, QStringLiteral("最后一页"), Message::lastPagePageView, &MuTextSelectView::lastPageAction);
    menu->addSeparator();
    add(menu, QStringLiteral("另存为"), Message::saveFilePageView, &MuTextSelectView::saveAction);
    add(menu, QStringLiteral("打印"), Message::printPDFPageView, &MuTextSelectView::printAction);
    add(menu, QStringLiteral("文档属性"), Message::showPDFInfoPageView, &MuTextSelectView::showInfoAction);
    menu->addSeparator();
    add(menu, QStringLiteral("添加到收藏夹"), Message::collectionPageView, &MuTextSelectView::collectionAction);
    add(menu, QStringLiteral("显示收藏夹"), Message::showCollectionItemPageView,
        &MuTextSelectView::showCollectionItemAction);
    return menu;
}

// __VA_OPT__ adds the comma only when arguments follow, so messages without arguments also
// compile.
#define QN_SEND(name, ...)                                                                                           \
    do {                                                                                                           \
        if (delegate_)                                                                                             \
            delegate_->sendToDelegate(Message::name, &MuPageViewDelegate::name __VA_OPT__(, ) __VA_ARGS__);        \
    } while (0)

void MuTextSelectView::copyAction()
{
    // The text is read before the selection is cleared.
    QN_SEND(copySelectString, selectedText());
    resetSelectTextFrame();
}

void MuTextSelectView::hightLightAction()
{
    QN_SEND(hightLightSelectRectsAndText, selectRectsAndText());
    resetSelectTextFrame();
}

void MuTextSelectView::underlineAction()
{
    QN_SEND(underlineSelectRectsAndText, selectRectsAndText());
    resetSelectTextFrame();
}

void MuTextSelectView::deletelineAction()
{
    QN_SEND(deletelineSelectRectsAndText, selectRectsAndText());
    resetSelectTextFrame();
}

void MuTextSelectView::wavylineAction()
{
    QN_SEND(wavylineSelectRectsAndText, selectRectsAndText());
    resetSelectTextFrame();
}

void MuTextSelectView::notesAction()
{
    QN_SEND(notePostilSelectRectsAndText, selectRectsAndText());
    resetSelectTextFrame();
}

void MuTextSelectView::deletePostilAction()
{
    // A selection deletes the records under it; without one, the record under the right-click
    // point is deleted.
    if (!selectionRects().isEmpty())
        QN_SEND(deletePostilSelectRectsAndText, selectRectsAndText());
    else
        QN_SEND(deletePostilSelectPoint, clickRight_);
    resetSelectTextFrame();
}

void MuTextSelectView::lineDeleteAction()
{
    QN_SEND(deletePostilSelectPoint, clickRight_);
    resetSelectTextFrame();
}

void MuTextSelectView::penAction() { QN_SEND(entryWritingModelPageView); }
void MuTextSelectView::rectAction() { QN_SEND(entryRectangularModelPageView); }
void MuTextSelectView::circleAction() { QN_SEND(entryCircleModelPageView); }
void MuTextSelectView::straightLineAction() { QN_SEND(entryStraightLineModelPageView); }
void MuTextSelectView::arrowLineAction() { QN_SEND(entryArrowLineModelPageView); }
void MuTextSelectView::firstPageAction() { QN_SEND(firstPagePageView); }
void MuTextSelectView::lastPageAction() { QN_SEND(lastPagePageView); }
void MuTextSelectView::saveAction() { QN_SEND(saveFilePageView); }
void MuTextSelectView::printAction() { QN_SEND(printPDFPageView); }
void MuTextSelectView::showInfoAction() { QN_SEND(showPDFInfoPageView); }
void MuTextSelectView::collectionAction() { QN_SEND(collectionPageView); }
void MuTextSelectView::showCollectionItemAction() { QN_SEND(showCollectionItemPageView); }

// Sends no message: it replaces the records shown and redraws only what changed when it can.
void MuTextSelectView::updateTextSelectViewWithRects(const QList<MuPageViewDelegate::SectionModel> &sections)
{
    // An edited record gets a new id, so equal ids mean nothing changed.
    auto idOf = [](const MuPageViewDelegate::SectionModel &s) { return s ? s->value(QStringLiteral("id")) : QString(); };
    auto same = [&](const MuPageViewDelegate::SectionModel &a, const MuPageViewDelegate::SectionModel &b) {
        return a == b || idOf(a) == idOf(b);
    };
    // The same records in the same order: nothing to do.
    if (sections.size() == postilRects_.size() &&
        std::equal(sections.cbegin(), sections.cend(), postilRects_.cbegin(), same))
        return;
    // A change adds, removes or edits a few records: the lists agree
    // before and after them.
    const qsizetype oldCount = postilRects_.size(), newCount = sections.size();
    qsizetype head = 0;
    while (head < oldCount && head < newCount && same(postilRects_.at(head), sections.at(head)))
        ++head;
    qsizetype tail = 0;
    // Tail is bounded by what head left, so the two never overlap. Old [A, B, C, D] and new [A, B,
    // X, C, D] give head 2 and tail 2, so one record changed.
    while (tail < oldCount - head && tail < newCount - head &&
           same(postilRects_.at(oldCount - 1 - tail), sections.at(newCount - 1 - tail)))
        ++tail;
    constexpr qsizetype kFewChanged = 256;
    // At most 256 records removed and added together are weighed one by one; more is redrawn
    // whole.
    const bool few = (oldCount - head - tail) + (newCount - head - tail) <= kFewChanged;
    QRectF changed;
    // With many changes, the note icons are rebuilt without checking.
    bool notes = !few;
    const auto weigh = [&](const QList<MuPageViewDelegate::SectionModel> &list, qsizetype count) {
        for (qsizetype i = head; few && i < count - tail; ++i) {
            if (const MuPageViewDelegate::SectionModel &s = list.at(i)) {
                changed |= postil::drawnArea(*s);
                notes = notes || postil::toolCodeOfKind(s->sectionName) == kPostilNote;
            }
        }
    };
    // The area of removed records must be cleared, and that of added records drawn.
    weigh(postilRects_, oldCount);
    weigh(sections, newCount);
    postilRects_ = sections;
    // Records appended are indexed alone; any other change anew.
    if (head == oldCount && tail == 0 && index_.size() == oldCount) {
        for (qsizetype i = oldCount; i < newCount; ++i)
            index_.append(sections.at(i));
    } else {
        index_.rebuild(postilRects_, pageSize_);
    }
    if (notes)
        rebuildNoteButtons();
    if (few)
        requestRedraw(changed);
    else
        requestRedraw();
}

void MuTextSelectView::updateTextSelectViewWithSectionModel(const MuPageViewDelegate::SectionModel &section)
{
    if (!section)
        return;
    // A record already held is not indexed twice; it is only selected.
    if (!postilRects_.contains(section)) {
        postilRects_.append(section);
        index_.append(section);
        if (postil::toolCodeOfKind(section->sectionName) == kPostilNote)
            rebuildNoteButtons();
    }
    // The record becomes the selection that postilCopyAction copies.
    selectRect_ = postil::firstMaxRect(*section);
    selectSectionModel_ = section;
    requestRedraw(postil::drawnArea(*section));
}

void MuTextSelectView::postilCopyAction()
{
    // Copies the record, so later edits to the original do not change what is pasted. Null when
    // nothing is selected.
    selectCopySectionModel_ = selectSectionModel_ ? selectSectionModel_->copy() : nullptr;
}

void MuTextSelectView::postilPasteAction()
{
    if (!selectCopySectionModel_)
        return;
    const MuPageViewDelegate::SectionModel copy = selectCopySectionModel_;
    // Placed at the last right-click point within the page.
    const QRectF placed = postil::pastePostil(*copy, clickRight_, pageSize_);
    QN_SEND(pasteSelectModel, copy, placed);
    // One paste per copy.
    selectCopySectionModel_.reset();
}

void MuTextSelectView::showTextSelctMenuInRect(const QRectF &)
{
    QN_SEND(showEditMenu);
}

void MuTextSelectView::hiddenTextSelectMenu()
{
    QN_SEND(hiddenEditMenu);
}

#undef QN_SEND

} // namespace qn
