#pragma once

#include "MuDocRef.h"
#include "MuPageViewBase.h"
#include "MuPageViewDelegate.h"

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>

namespace qn {

class MuHitView;
class MuTextSelectView;
class PXMSpinner;

// The view of one page of an open document. It loads its engine page and
// records the page's contents and annotations as two display lists once, at
// the identity transform, on the engine queue; every render replays them at
// the zoom that fits the page into the requested box, at the screen's
// backing scale. Above zoom 1 the full-page image is stretched and a sharp
// tile of the visible part lies over it. A spinner turns until the first
// image arrives.
//
// The engine objects live in a shared state that queued tasks hold, so a
// view deleted while its work is queued neither crashes nor leaks; its
// page and lists are dropped on the engine queue after the last task.
//
// The view also relays its overlays' requests to its delegate: each
// MuPageViewDelegate message it receives goes to the delegate with the
// page view itself as the page-view argument, when the delegate answers it.
class MuPageView : public MuPageViewBase, public MuPageViewDelegate {
    Q_OBJECT

public:
    // frame: the view's place in its parent. backImage receives every
    // full-page image (the controller keeps the first page's).
    MuPageView(const QRectF &frame, std::shared_ptr<MuDocRef> document, int page, BackImageBlock backImage,
               QWidget *parent = nullptr);
    ~MuPageView() override;

    // Renders the whole page fitted into `size` (points).
    void loadPageWithSize(const QSizeF &size) override;
    // size: the same box; frame: the visible part of the view in its own
    // coordinates; scale: the controller's zoom. Renders the full-page
    // image if none was made yet and, above zoom 1, a tile of `frame`.
    void reSizeImageWithSize(const QSizeF &size, const QRectF &frame, double scale) override;

    // Set when the view leaves the document view: renders still queued for
    // it then do nothing.
    bool cancel() const override;
    void setCancel(bool cancel) override;
    // Takes the view out of the document view: sets cancel, so a fast
    // scroll leaves no backlog of renders nobody will see, then detaches
    // the view and deletes it on a later turn of the event loop.
    void removeFromSuperview() override;

    // Queues the page's loading on the engine queue, ahead of the renders.
    void textSelectModeOn();

    // The page's size in page units, known once its page has loaded.
    QSizeF pageSize() const { return pageSize_; }

    MuPageViewDelegate *delegate() const { return delegate_; }
    void setDelegate(MuPageViewDelegate *delegate) { delegate_ = delegate; }

    QImage pageImage() const { return pageImage_; }
    QImage titleImage() const { return titleImage_; }
    QWidget *tileView() const { return tileView_; }
    PXMSpinner *indicator() const { return indicator_; }
    MuTextSelectView *textSelectView() const { return textSelectView_; }
    MuHitView *hitView() const { return hitView_; }

    // MuPageViewDelegate, relayed to the delegate.
    bool answers(Message) const override { return true; }
    void firstPagePageView(MuPageView *) override;
    void lastPagePageView(MuPageView *) override;
    void printPDFPageView(MuPageView *) override;
    void saveFilePageView(MuPageView *) override;
    void copySelectString(const QString &text, MuPageView *) override;
    void pasteSelectModel(const SectionModel &model, const QRectF &maxrect, MuPageView *) override;
    void hightLightSelectRectsAndText(const QVariantMap &selection, MuPageView *) override;
    void underlineSelectRectsAndText(const QVariantMap &selection, MuPageView *) override;
    void deletelineSelectRectsAndText(const QVariantMap &selection, MuPageView *) override;
    void wavylineSelectRectsAndText(const QVariantMap &selection, MuPageView *) override;
    void deletePostilSelectRectsAndText(const QVariantMap &selection, MuPageView *) override;
    void deletePostilSelectPoint(const QPointF &point, MuPageView *) override;
    void notePostilSelectRectsAndText(const QVariantMap &selection, MuPageView *) override;
    bool postilClickPoint(const QPointF &point, MuPageView *) override;
    void postilClickModel(const SectionModel &model, MuPageView *) override;
    void showPDFInfoPageView(MuPageView *) override;
    void collectionPageView(MuPageView *) override;
    void showCollectionItemPageView(MuPageView *) override;
    void showEditMenu() override;
    void hiddenEditMenu() override;
    void entryWritingModelPageView(MuPageView *) override;
    void exitWritingModelPageView(MuPageView *) override;
    void entryRectangularModelPageView(MuPageView *) override;
    void exitRectangularModelPageView(MuPageView *) override;
    void rectangularPostilDrawingRect(const QRectF &rect, MuPageView *) override;
    void entryCircleModelPageView(MuPageView *) override;
    void exitCircleModelPageView(MuPageView *) override;
    void circlepostilDrawingRect(const QRectF &rect, MuPageView *) override;
    void entryStraightLineModelPageView(MuPageView *) override;
    void exitStraightLineModelPageView(MuPageView *) override;
    void straightLinePostilDrawingPoints(const QList<QPointF> &points, MuPageView *) override;
    void entryArrowLineModelPageView(MuPageView *) override;
    void exitArrowLineModelPageView(MuPageView *) override;
    void arrowLinePostilDrawingPoints(const QList<QPointF> &points, MuPageView *) override;
    void changePostilWithSelectModel(const SectionModel &model, const QRectF &maxrect, MuPageView *) override;
    void strokePostilDrawingPoints(const QList<QPointF> &points, MuPageView *) override;
    void strokePostilChangeWidth(int32_t width, MuPageView *) override;
    void strokePostilChangeColor(const QString &color, MuPageView *) override;

    struct EngineState;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadProgress();
    void stopProgress();
    void placeIndicator();
    // Sends through the delegate when it answers the message.
    template <typename Send>
    void relay(Message message, Send send);

    const std::shared_ptr<EngineState> engine_;
    MuPageViewDelegate *delegate_ = nullptr; // not owned
    QSizeF pageSize_;
    QImage pageImage_;
    QImage titleImage_;
    QWidget *tileView_ = nullptr;
    PXMSpinner *indicator_ = nullptr;
    // The overlays: the text-selection view and the search-hit view, made
    // by the text-selection and search work; none until then.
    MuTextSelectView *textSelectView_ = nullptr;
    MuHitView *hitView_ = nullptr;
};

} // namespace qn
