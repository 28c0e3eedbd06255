#pragma once

#include "DelegateMessage.h"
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
#include <vector>

namespace qn {

class MuHitView;
class MuTextSelectView;
class PXMSpinner;

// The view of one page of an open document. It holds no engine object: it
// asks its page in the document session's cache (loaded once, its contents
// and annotations recorded once at the identity transform) for images, on
// the engine queue's interactive lane; every render replays the page at the
// zoom that fits it into the requested box, at the screen's backing scale.
// Below zoom 1 the full-page image is made at the size the view shows it,
// so it is drawn pixel for pixel; above zoom 1 it is stretched and a sharp
// tile of the visible part lies over it. A spinner turns until the first
// image arrives.
//
// Queued work holds the view's cached page and its cancel flag, so a view
// deleted while its work is queued neither crashes nor leaks; renders still
// queued once it is cancelled are dropped unrun, and the page leaves the
// cache, on the engine queue, after its last holder.
//
// Its overlays' requests go to its delegate through sendToDelegate, which
// names the page view itself as the page-view argument.
class MuPageView : public MuPageViewBase {
    Q_OBJECT

public:
    // frame: the view's place in its parent. backImage receives every
    // full-page image (the controller keeps the first page's).
    MuPageView(const QRectF &frame, std::shared_ptr<MuDocRef> document, int page, BackImageBlock backImage,
               QWidget *parent = nullptr);
    ~MuPageView() override;

    // Renders the whole page fitted into the layout's box (points), or
    // into the view where that is smaller.
    void loadPageWithSize(const QSizeF &layoutBox) override;
    // layoutBox: the same box; frame: the visible part of the view in its
    // own coordinates; scale: the controller's zoom. Renders the full-page
    // image if none was made yet for that box (or the smaller view) and,
    // above zoom 1, a tile of `frame`.
    void reSizeImageWithSize(const QSizeF &layoutBox, const QRectF &frame, double scale) override;

    // Set when the view leaves the document view: renders still queued for
    // it then do nothing.
    bool cancel() const override;
    void setCancel(bool cancel) override;
    // Takes the view out of the document view: sets cancel, so a fast
    // scroll leaves no backlog of renders nobody will see, then detaches
    // the view and deletes it on a later turn of the event loop.
    void removeFromSuperview() override;

    // Queues the page's word extraction on the engine queue's background
    // lane (once per view); the text-selection overlay is made when the
    // words arrive, over the whole view.
    void textSelectModeOn();
    // Takes the overlay away and forgets it.
    void textSelectModeOff();
    // Ends the overlay's selection.
    void resetSelectTextFrame();
    void showNothingToDraw() override { stopProgress(); }
    // The page's annotation sections, handed to the overlay behind the word
    // extraction, so the overlay exists when they arrive. The first ignores
    // an empty list; setup passes it on (a page whose last annotation went).
    void updateTextSelectViewWithRects(const QList<MuPageViewDelegate::SectionModel> &sections);
    void setupTextSelectViewWithRects(const QList<MuPageViewDelegate::SectionModel> &sections);
    void updateTextSelectViewWithSectionModel(const MuPageViewDelegate::SectionModel &section);

    // The page's size in page units, known once its page has loaded.
    QSizeF pageSize() const { return pageSize_; }

    MuPageViewDelegate *delegate() const { return delegate_; }
    void setDelegate(MuPageViewDelegate *delegate) { delegate_ = delegate; }

    QImage pageImage() const { return pageImage_; }
    // Why the page is not drawn, when the engine was stopped on it past a
    // bound (its panel says so); empty otherwise.
    QString refusalNotice() const { return refusalNotice_; }
    // Why the page's text cannot be selected, when it is past a bound (a
    // band along the page's foot says so); empty otherwise.
    QString textRefusalNotice() const { return textRefusalNotice_; }
    QImage titleImage() const { return titleImage_; }
    QWidget *tileView() const { return tileView_; }
    PXMSpinner *indicator() const { return indicator_; }
    MuTextSelectView *textSelectView() const { return textSelectView_; }
    MuHitView *hitView() const { return hitView_; }

    // Lays the page's search matches (page units, on a page of pageSize)
    // over the view above its other overlays, in place of any earlier ones.
    void showSearchResults(const std::vector<QRectF> &boxes, QSizeF pageSize);
    // Removes the search overlay, if any.
    void clearSearchResults();

    // Sends a MuPageViewDelegate message to the delegate when it answers
    // it, with this view as the trailing page-view argument where the
    // message has one: sendToDelegate(Message::copySelectString,
    // &MuPageViewDelegate::copySelectString, text). An unanswered message
    // yields the result type's default.
    template <typename R, typename... Params, typename... Args>
    R sendToDelegate(MuPageViewDelegate::Message message, R (MuPageViewDelegate::*member)(Params...),
                     Args &&...args)
    {
        if constexpr (sizeof...(Params) == sizeof...(Args))
            return sendMessage(delegate_, message, member, std::forward<Args>(args)...);
        else
            return sendMessage(delegate_, message, member, std::forward<Args>(args)..., this);
    }

    struct EngineState;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadProgress();
    void stopProgress();
    // Shows the full-page image the queue made, when one waits; true then.
    // From a paint, backImage is told after it.
    bool showReadyImage(bool painting = false);
    static void showDrawFailed(const QPointer<MuPageView> &self, const QString &refusal);
    // Shows the panel that says why the page is not drawn, for good.
    void showRefusal(const QString &notice);
    void placeIndicator();
    // Runs step on the main thread behind the word extraction.
    void behindWords(std::function<void(MuTextSelectView *)> step);

    const std::shared_ptr<EngineState> engine_;
    MuPageViewDelegate *delegate_ = nullptr; // not owned
    QSizeF pageSize_;
    QImage pageImage_;
    QSizeF pageImageBox_; // the box pageImage_ was fitted into (PageGeometry::imageBox)
    QImage titleImage_;
    QWidget *tileView_ = nullptr;
    PXMSpinner *indicator_ = nullptr;
    // The overlays: the text-selection view and the search-hit view, made
    // by the text-selection and search work; none until then.
    MuTextSelectView *textSelectView_ = nullptr;
    MuHitView *hitView_ = nullptr;
    bool wordsQueued_ = false;
    QString refusalNotice_;
    QString textRefusalNotice_;
    // The page's annotations as last handed over.
    QList<MuPageViewDelegate::SectionModel> sections_;
};

} // namespace qn
