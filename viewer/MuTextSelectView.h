#pragma once

#include "MuPageViewDelegate.h"
#include "MuStrokeButton.h"
#include "MuWord.h"
#include "PageGeometry.h"
#include "PostilDrawing.h"

#include <QColor>
#include <QPainterPath>
#include <QPointer>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <memory>
#include <optional>

class QMenu;
class QPainter;

namespace qn {

class MuPageView;

// The transparent overlay over one page view: the page's text selection,
// its copy and markup commands, and the page's context menu. It holds the
// page's words (never engine objects) and maps widget points to page units
// with the page geometry, so a selection, kept in page units, stays on the
// same words when the zoom changes. Everything it decides goes to its page
// view, which forwards it to the controller naming itself as the page view.
// It draws the page's annotations over the selection, puts an icon on the
// page for each note, and answers the hit tests of the menu and the press.
// While an annotation tool is current it follows the tool's drag, draws
// its preview and hands the finished figure over on release; it reads the
// tool code at every event and changes it only by the note's drag flag.
class MuTextSelectView : public QWidget {
    Q_OBJECT

public:
    MuTextSelectView(std::shared_ptr<const MuWordLines> words, QSizeF pageSize, QWidget *parent = nullptr);

    const MuWordLines &words() const { return *words_; }
    QSizeF pageSize() const { return pageSize_; }
    QColor color() const { return color_; }
    QPointF start() const { return start_; }
    QPointF end() const { return end_; }
    QPointF clickRight() const { return clickRight_; }
    bool mouseHasDragged() const { return mouseHasDragged_; }
    // A selection exists when its two ends differ.
    bool hasSelection() const { return start_ != end_; }

    MuPageView *delegate() const { return delegate_; }
    void setDelegate(MuPageView *delegate) { delegate_ = delegate; }

    // Ends any selection (telling the delegate the edit menu's selection is
    // gone), takes the keyboard from any field being edited and requests a
    // redraw.
    void resetSelectTextFrame();

    QList<QRectF> selectionRects() const;
    QString selectedText() const;
    QVariantMap selectRectsAndText() const;

    // The page point under a widget point.
    QPointF pagePoint(QPointF viewPoint) const;

    // The context menu for a right click at the widget point; the overlay
    // keeps it until the next right click.
    QMenu *menuForEvent(QPointF viewPoint);

    // Menu actions.
    void copyAction();
    void hightLightAction();
    void underlineAction();
    void deletelineAction();
    void wavylineAction();
    void notesAction();
    void penAction();
    void rectAction();
    void circleAction();
    void straightLineAction();
    void arrowLineAction();
    void firstPageAction();
    void lastPageAction();
    void saveAction();
    void printAction();
    void showInfoAction();
    void collectionAction();
    void showCollectionItemAction();
    void deletePostilAction();
    // Deletes the annotation under the last right-click point, whatever
    // is selected. No menu item uses it.
    void lineDeleteAction();

    // Replaces the page's annotations; a list whose records and ids are
    // those already shown changes nothing and asks for no redraw. Only
    // where records came or went is redrawn (everything past a few
    // hundred), and the note icons are made again only when a note did.
    void updateTextSelectViewWithRects(const QList<MuPageViewDelegate::SectionModel> &sections);
    // Adds one annotation (unless that very record is shown) and picks it.
    void updateTextSelectViewWithSectionModel(const MuPageViewDelegate::SectionModel &section);
    QList<MuPageViewDelegate::SectionModel> postilRects() const { return postilRects_; }

    // Draws the annotations on a painter scaled to page units; with a view
    // (page units), only what shows in it.
    void drawUnderLineSections(QPainter &painter, const QList<MuPageViewDelegate::SectionModel> &sections,
                               const std::optional<QRectF> &view = std::nullopt) const;
    // The note icons of the current list, in list order; an icon's tag
    // (its "tag" property) is its index here.
    const QList<MuNoteButtonModel> &noteButtons() const { return noteButtons_; }
    // A click on a note icon: its note goes to the delegate.
    void notepostilClick(MuStrokeButton *sender);

    // Whether an annotation's bounding rectangle holds the page point.
    bool isContainsPoint(QPointF point) const;
    // The press test; keeps the note under the point, if any.
    bool postilClickPoint(QPointF point);
    MuPageViewDelegate::SectionModel noteSectionModel() const { return noteSectionModel_; }
    MuPageViewDelegate::SectionModel selectSectionModel() const { return selectSectionModel_; }
    MuPageViewDelegate::SectionModel selectCopySectionModel() const { return selectCopySectionModel_; }
    QRectF selectRect() const { return selectRect_; }

    // Copies the picked annotation; pastes the copy centred on the last
    // right-click point, kept inside the page. No menu offers them.
    void postilCopyAction();
    void postilPasteAction();

    // The drawing tools' gesture points, in page units: equal points (both
    // (0, 0) between gestures) mean no gesture of that tool.
    QPointF rectStart() const { return rectStart_; }
    QPointF rectEnd() const { return rectEnd_; }
    QPointF circleStart() const { return circleStart_; }
    QPointF circleEnd() const { return circleEnd_; }
    QPointF straightLineStart() const { return straightLineStart_; }
    QPointF straightLineEnd() const { return straightLineEnd_; }
    QPointF arrowLineStart() const { return arrowLineStart_; }
    QPointF arrowLineEnd() const { return arrowLineEnd_; }
    QPointF penStart() const { return penStart_; }
    QPointF penEnd() const { return penEnd_; }
    // The pen stroke under way: its points in order, and its path (absent
    // between strokes).
    const QList<QPointF> &strokes() const { return strokes_; }
    bool hasPenPath() const { return penPath_.has_value(); }

    // How many redraws the overlay has asked for, for checks.
    int redrawRequests() const { return redrawRequests_; }

    void showTextSelctMenuInRect(const QRectF &rect);
    void hiddenTextSelectMenu();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Whether the page view's delegate handles the message; a menu item
    // whose message nobody handles is shown disabled.
    bool answered(MuPageViewDelegate::Message message) const;
    // Marks the overlay for redrawing on a later turn, if it still exists:
    // all of it, or only an area in page units (a null area asks for
    // nothing). Requests before that turn are drawn together.
    void requestRedraw();
    void requestRedraw(const QRectF &pageArea);
    void postRedraw();
    // What the selection and the drawing tools' previews cover, in page
    // units (null when nothing).
    QRectF selectionArea() const;
    QRectF previewArea() const;
    // Makes the note icons of the current list at the current zoom, in
    // place of the old ones. Never from a paint event.
    void rebuildNoteButtons();
    // The drag and release steps of the drawing tools, and the previews.
    void dragDrawingTool(unsigned tool, QPointF point);
    // The page point the pen draws at for a pointer at viewPoint.
    QPointF penPoint(QPointF viewPoint) const;
    void releaseDrawingTool(unsigned tool);
    void clearToolGestures();
    void drawToolPreviews(QPainter &painter) const;

    const std::shared_ptr<const MuWordLines> words_;
    const QSizeF pageSize_;
    const QColor color_{37, 114, 172, 128};
    QPointF start_;
    QPointF end_;
    QPointF clickRight_;
    // The page point of the left press of the gesture under way.
    std::optional<QPointF> pressPoint_;
    // The same, where the pen draws (penPoint).
    std::optional<QPointF> penPressPoint_;
    // The tool code the gesture's first move drew with.
    unsigned draggedTool_ = 0;
    bool mouseHasDragged_ = false;
    QPointer<MuPageView> delegate_;
    QPointer<QMenu> rightClickMenu_;
    QList<MuPageViewDelegate::SectionModel> postilRects_;
    // Where each of postilRects_ shows: a paint and a hit test look only
    // at the records near them.
    postil::PageIndex index_;
    QList<MuNoteButtonModel> noteButtons_;
    PageZoom noteButtonsZoom_; // the zoom the icons were made at
    MuPageViewDelegate::SectionModel noteSectionModel_;
    MuPageViewDelegate::SectionModel selectSectionModel_;
    MuPageViewDelegate::SectionModel selectCopySectionModel_;
    QRectF selectRect_;
    QPointF rectStart_, rectEnd_;
    QPointF circleStart_, circleEnd_;
    QPointF straightLineStart_, straightLineEnd_;
    QPointF arrowLineStart_, arrowLineEnd_;
    QPointF penStart_, penEnd_;
    std::optional<QPainterPath> penPath_;
    QList<QPointF> strokes_;
    int redrawRequests_ = 0;
    // The redraw asked for since the last one ran, in widget pixels.
    QRect pendingRedraw_;
    bool pendingWhole_ = false;
    bool redrawPosted_ = false;
};

} // namespace qn
