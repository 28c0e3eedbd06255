#pragma once

#include "MuPageViewDelegate.h"
#include "MuWord.h"

#include <QColor>
#include <QPointer>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <memory>

class QMenu;

namespace qn {

class MuPageView;

// The transparent overlay over one page view: the page's text selection,
// its copy and markup commands, and the page's context menu. It holds the
// page's words (never engine objects) and maps widget points to page units
// with the page geometry, so a selection, kept in page units, stays on the
// same words when the zoom changes. Everything it decides goes to its page
// view, which forwards it to the controller naming itself as the page view.
// The annotation drawing and tool gestures plug into the pointer handlers
// where marked.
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

    // Ends any selection, takes the keyboard from any field being edited and
    // requests a redraw.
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

    // The page's annotation sections and one changed section, kept for the
    // annotation drawing and hit tests, which come with the annotation work.
    void updateTextSelectViewWithRects(const QList<MuPageViewDelegate::SectionModel> &sections);
    void updateTextSelectViewWithSectionModel(const MuPageViewDelegate::SectionModel &section);
    QList<MuPageViewDelegate::SectionModel> postilRects() const { return postilRects_; }

    void showTextSelctMenuInRect(const QRectF &rect);
    void hiddenTextSelectMenu();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // Whether the page view's delegate handles the message; a menu item
    // whose message nobody handles is shown disabled.
    bool answered(MuPageViewDelegate::Message message) const;
    // Marks the overlay for redrawing on a later turn, if it still exists.
    void requestRedraw();
    // Whether an annotation of the page lies under the page point. No
    // annotation reaches the overlay yet, so nothing does.
    bool isContainsPoint(QPointF point) const;

    const std::shared_ptr<const MuWordLines> words_;
    const QSizeF pageSize_;
    const QColor color_{37, 114, 172, 128};
    QPointF start_;
    QPointF end_;
    QPointF clickRight_;
    bool mouseHasDragged_ = false;
    QPointer<MuPageView> delegate_;
    QPointer<QMenu> rightClickMenu_;
    QList<MuPageViewDelegate::SectionModel> postilRects_;
};

} // namespace qn
