#pragma once

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace qn {

class MuPageViewBase;
class MuScrollView;

// The document view of a document tab: the pages' background, and the
// parent of the page views in sight. Its frame is virtual (kept in
// doubles by its scroll view) so that a document of any length at any
// zoom scrolls end to end; only the page views near the visible part are
// widgets, placed relative to the visible origin.
class MuBackView : public QWidget {
    Q_OBJECT
public:
    explicit MuBackView(MuScrollView *scrollView);

    // (0, 0, width, height) of the whole document.
    QRectF frame() const;
    QRectF bounds() const { return frame(); }
    void setFrame(const QRectF &frame);

    // The page views it holds, in the order they were added.
    QList<MuPageViewBase *> pageViews() const;
    void addPageView(MuPageViewBase *pageView);
    // Moves a page view's widget to its frame, as seen from the visible origin.
    void placePageView(MuPageViewBase *pageView);
    void placePageViews();

    // Picks the pointer over the whole view for the current annotation
    // tool: the pen cursor while the tool code is exactly the pen's, else
    // the arrow. Asked again whenever a tool is taken up or put down.
    void resetCursorRects();
    // The pen cursor's hot spot in its image: the page's pen offset of
    // (-1, +11) from it lands on the image's pen tip.
    static constexpr QPoint kPenHotSpot{4, 4};

private:
    MuScrollView *scrollView_;
};

// The scroll view of the pages. Its content view's bounds (the visible
// rectangle in document coordinates) change synchronously inside every
// scroll, and each change is announced before the scroll returns.
class MuScrollView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit MuScrollView(QWidget *parent = nullptr);

    MuBackView *documentView() const { return backView_; }

    QSizeF documentSize() const { return documentSize_; }
    void setDocumentSize(const QSizeF &size);

    // The origin and rectangle of the visible part of the document.
    QPointF visibleOrigin() const { return origin_; }
    QRectF visibleRect() const;
    // Scrolls so that p is the visible origin, kept within the document.
    void scrollPoint(const QPointF &p);

    void setHasHorizontalScroller(bool shown);
    bool hasHorizontalScroller() const;

    // The reading keys: an arrow scrolls a line (kLineStep) its way, Space
    // and Shift+Space a screen down and up, less a line kept in sight.
    // True when the key is one of them.
    static constexpr int kLineStep = 20;
    bool scrollForKey(const QKeyEvent &event);

signals:
    // The visible origin changed (the content view's bounds).
    void boundsDidChange();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointF maxOrigin() const;
    QPointF clamped(const QPointF &p) const;
    void updateScrollBars();
    void setOrigin(const QPointF &p);

    MuBackView *backView_;
    QSizeF documentSize_;
    QPointF origin_;
    // Document units per scroll-bar step, above 1 only for documents
    // taller than a scroll bar's integer range.
    double unitX_ = 1.0;
    double unitY_ = 1.0;
    bool syncingBars_ = false;
};

} // namespace qn
