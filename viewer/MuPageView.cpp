#include "MuPageView.h"

#include "EngineGlobals.h"
#include "EngineLog.h"
#include "MainThread.h"
#include "MuHitView.h"
#include "MuPageRender.h"
#include "MuTextSelectView.h"
#include "PXMProgressIndicator.h"
#include "RefusedPages.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

namespace qn {
namespace {

constexpr int kIndicatorSide = 40;

// Shows the sharp tile of the visible part. Its geometry is the tile's
// frame rounded outwards; the image is drawn at the exact frame.
class TileView : public QWidget {
public:
    explicit TileView(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    void setTile(const QImage &image, const QRectF &frame)
    {
        image_ = image;
        frame_ = frame;
        setGeometry(frame.toAlignedRect());
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (image_.isNull())
            return;
        QPainter painter(this);
        painter.drawImage(frame_.translated(-QPointF(geometry().topLeft())), image_);
    }

private:
    QImage image_;
    QRectF frame_;
};

// Draws a page image over a view of the given size. An image within a
// device pixel of the view is the view's size fitted to whole pixels: it is
// drawn pixel for pixel, as stretching it by one pixel would double a row
// or column of pixels through the text, and the strip it leaves is page
// white. Any other image (one made for the page's box, or for a size the
// view had before) is stretched over the view.
void drawPageImage(QPainter &painter, const QImage &image, QSize view)
{
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const qreal k = painter.device()->devicePixelRatioF();
    const QSizeF pixels = QSizeF(view) * k;
    if (std::abs(image.width() - pixels.width()) > 1 || std::abs(image.height() - pixels.height()) > 1) {
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(view)), image);
        return;
    }
    const QRectF drawn(QPointF(0, 0), QSizeF(image.size()) / k);
    painter.drawImage(drawn, image);
    if (drawn.right() < view.width())
        painter.fillRect(QRectF(drawn.right(), 0, view.width() - drawn.right(), view.height()), Qt::white);
    if (drawn.bottom() < view.height())
        painter.fillRect(QRectF(0, drawn.bottom(), drawn.width(), view.height() - drawn.bottom()), Qt::white);
}

} // namespace

// What a page view's queued work shares with it: its page in the
// document session's cache (whose engine objects only the session touches,
// on the engine queue) and the cancel flag, set on the main thread and read
// when a render is taken off the queue.
struct MuPageView::EngineState {
    EngineState(const std::shared_ptr<DocumentSession> &session, int number)
        : page(session ? session->page(number) : nullptr), number(number)
    {
    }

    // What the page says when the engine was stopped on it past a bound;
    // empty otherwise.
    QString refusalNotice() const
    {
        return page ? page->refusalNotice() : QString();
    }

    // The full page fitted into box; a null image when anything fails.
    QImage renderPageWithSize(QSizeF box)
    {
        qCDebug(viewerLog, "render page %d", number);
        if (!page)
            return {};
        const QImage image = page->renderWhole(box, &cancel);
        if (!image.isNull())
            fullImageBox = box;
        return image;
    }

    // The page's session's engine worker; the shared queue for a view
    // without a page, whose tasks do nothing.
    SerialQueue &queue() const { return page ? page->queue() : sharedEngineQueue(); }

    const std::shared_ptr<DocumentSession::Page> page;
    const int number;
    std::atomic<bool> cancel{false};
    // The box of the full-page image made for this view, by either render;
    // empty while none is. A re-layout into another box (a resize, a zoom
    // mode) makes a new one, or the old image would show stretched.
    QSizeF fullImageBox;

    // A full-page image made on the queue and not shown yet. The call
    // posted with it shows it, unless the view is painted first: a frame
    // the event loop paints before it reaches that call (the window's first
    // frame, when the page was ready in time) takes it and shows the page.
    struct Ready {
        QImage image;
        QSizeF box;
        QSizeF pageSize;
    };
    void putReady(Ready ready)
    {
        const std::lock_guard<std::mutex> lock(readyMutex);
        this->ready = std::move(ready);
    }
    std::optional<Ready> takeReady()
    {
        const std::lock_guard<std::mutex> lock(readyMutex);
        return std::exchange(ready, std::nullopt);
    }

private:
    std::mutex readyMutex;
    std::optional<Ready> ready;
};

MuPageView::MuPageView(const QRectF &frame, std::shared_ptr<MuDocRef> document, int page, BackImageBlock backImage,
                       QWidget *parent)
    : MuPageViewBase(frame, document, page, std::move(backImage), parent),
      engine_(std::make_shared<EngineState>(docRef(), page))
{
    setGeometry(frame.toRect());
    // The paint covers the whole view (the page image, or white until it
    // comes): no background fill under it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    tileView_ = new TileView(this);
    tileView_->setGeometry(rect());
    loadProgress();
}

MuPageView::~MuPageView()
{
    // Work still queued for a view that is gone has nobody to show it to.
    engine_->cancel = true;
}

bool MuPageView::cancel() const
{
    return engine_->cancel.load();
}

void MuPageView::setCancel(bool cancel)
{
    engine_->cancel = cancel;
    // A word step queued before may have been dropped: the next render asks
    // again (the page keeps words already read, so none are read twice).
    if (!cancel)
        wordsQueued_ = false;
}

void MuPageView::removeFromSuperview()
{
    setCancel(true);
    // The images' buffers go back to the session's pool now, for the pages
    // coming into view, not when the event loop gets round to the deletion.
    pageImage_ = QImage();
    pageImageBox_ = QSizeF();
    titleImage_ = QImage();
    static_cast<TileView *>(tileView_)->setTile(QImage(), QRectF());
    MuPageViewBase::removeFromSuperview();
}

void MuPageView::textSelectModeOn()
{
    if (textSelectView_ || wordsQueued_)
        return;
    wordsQueued_ = true;
    std::shared_ptr<EngineState> engine = engine_;
    QPointer<MuPageView> self(this);
    // Background lane: the page's own renders go first; the words are only
    // needed once the user starts to select. Dropped unrun for a view that
    // scrolled away, so a fast scroll reads no page's text.
    const SerialQueue::CancelFlag cancelled(engine, &engine->cancel);
    engine->queue().async(SerialQueue::Lane::Background, [engine, self] {
        if (!engine->page)
            return;
        const QSizeF size = engine->page->load();
        if (size.isEmpty())
            return;
        // On a failure the overlay is made without words: nothing on the
        // page can be selected, but its menu still works.
        std::shared_ptr<const MuWordLines> words = engine->page->words(&engine->cancel);
        const QString textRefusal =
            words ? QString()
                  : engine->page->refusalNotice(DocumentSession::PageWork::Text);
        // Stopped part way by the view's cancel: nothing is known of the
        // page's text yet, so no overlay is made and a later turn asks again.
        const bool cancelled = !words && textRefusal.isEmpty() && engine->cancel.load();
        // The worker's posts name no owner: the view is read only on the
        // main thread, where it is deleted. Reading it here would race
        // with its deletion.
        postToMain(QObjectGuard(), [self, size, words, textRefusal, cancelled] {
            if (!self)
                return;
            self->pageSize_ = size;
            self->wordsQueued_ = false;
            if (cancelled)
                return;
            if (self->textRefusalNotice_ != textRefusal) {
                self->textRefusalNotice_ = textRefusal;
                self->update();
            }
            if (self->textSelectView_)
                return;
            auto *overlay = new MuTextSelectView(words, size, self);
            overlay->setDelegate(self);
            overlay->setGeometry(self->rect());
            overlay->show();
            self->textSelectView_ = overlay;
            // Annotations handed over before the page could be read.
            overlay->updateTextSelectViewWithRects(self->sections_);
            // Over the page and its tile, below the spinner.
            if (self->indicator_)
                self->indicator_->raise();
        });
    }, cancelled);
}

void MuPageView::textSelectModeOff()
{
    if (!textSelectView_)
        return;
    textSelectView_->hide();
    textSelectView_->deleteLater();
    textSelectView_ = nullptr;
}

void MuPageView::resetSelectTextFrame()
{
    if (textSelectView_)
        textSelectView_->resetSelectTextFrame();
}

void MuPageView::behindWords(std::function<void(MuTextSelectView *)> step)
{
    QPointer<MuPageView> self(this);
    // The same lane as the words, so it runs after them; its main-thread
    // step then follows theirs.
    engine_->queue().async(SerialQueue::Lane::Background, [self, step = std::move(step)] {
        postToMain(QObjectGuard(), [self, step] {
            if (self && self->textSelectView_)
                step(self->textSelectView_);
        });
    });
}

// A page the engine will not draw stays a plain white page, or shows why
// when it was stopped past a bound: its spinner would otherwise turn for
// ever. Any thread.
void MuPageView::showDrawFailed(const QPointer<MuPageView> &self, const QString &refusal)
{
    postToMain(QObjectGuard(), [self, refusal] {
        if (!self)
            return;
        self->stopProgress();
        if (!refusal.isEmpty())
            self->showRefusal(refusal);
    });
}

void MuPageView::showRefusal(const QString &notice)
{
    // Nothing of the page is drawn any more: its images go with it.
    refusalNotice_ = notice;
    pageImage_ = QImage();
    pageImageBox_ = QSizeF();
    titleImage_ = QImage();
    engine_->takeReady();
    static_cast<TileView *>(tileView_)->setTile(QImage(), QRectF());
    tileView_->hide();
    update();
}

void MuPageView::updateTextSelectViewWithRects(const QList<MuPageViewDelegate::SectionModel> &sections)
{
    if (sections.isEmpty())
        return;
    setupTextSelectViewWithRects(sections);
}

void MuPageView::setupTextSelectViewWithRects(const QList<MuPageViewDelegate::SectionModel> &sections)
{
    // Kept for an overlay made later: an online page gets its overlay only
    // once its piece has arrived.
    sections_ = sections;
    behindWords([sections](MuTextSelectView *overlay) { overlay->updateTextSelectViewWithRects(sections); });
}

void MuPageView::updateTextSelectViewWithSectionModel(const MuPageViewDelegate::SectionModel &section)
{
    if (section && !sections_.contains(section))
        sections_.append(section);
    behindWords([section](MuTextSelectView *overlay) { overlay->updateTextSelectViewWithSectionModel(section); });
}

void MuPageView::loadPageWithSize(const QSizeF &layoutBox)
{
    // A refused page stays refused: nothing to queue.
    if (!refusalNotice_.isEmpty())
        return;
    if (!textSelectView_)
        textSelectModeOn();
    titleImage_ = QImage();
    if (number() < 0)
        return;
    const QSizeF size = PageGeometry::imageBox(layoutBox, QSizeF(this->size()));
    std::shared_ptr<EngineState> engine = engine_;
    QPointer<MuPageView> self(this);
    // Dropped unrun once the view is cancelled: a fast scroll leaves no
    // backlog of renders nobody will see.
    const SerialQueue::CancelFlag cancelled(engine, &engine->cancel);
    engine->queue().async(SerialQueue::Lane::Interactive, [engine, self, size] {
        const QImage image = engine->renderPageWithSize(size);
        if (image.isNull()) {
            showDrawFailed(self, engine->refusalNotice());
            return;
        }
        engine->putReady({image, size, engine->page->size()});
        postToMain(QObjectGuard(), [self] {
            if (!self || !self->showReadyImage())
                return;
            self->stopProgress();
            self->update();
        });
    }, cancelled);
}

void MuPageView::reSizeImageWithSize(const QSizeF &layoutBox, const QRectF &frame, double scale)
{
    if (!refusalNotice_.isEmpty())
        return;
    if (!textSelectView_)
        textSelectModeOn();
    const QRectF bounds(QPointF(0, 0), QSizeF(this->size()));
    const QSizeF size = PageGeometry::imageBox(layoutBox, bounds.size());
    // Nothing would change: the page image of this box is shown and no
    // sharp tile is wanted or shown. A scroll step queues nothing.
    const bool wantsTile = scale > 1.0 && frame != bounds;
    if (!wantsTile && !pageImage_.isNull() && pageImageBox_ == size && tileView_->isHidden() && !indicator_)
        return;
    std::shared_ptr<EngineState> engine = engine_;
    QPointer<MuPageView> self(this);
    const SerialQueue::CancelFlag cancelled(engine, &engine->cancel);
    engine->queue().async(SerialQueue::Lane::Interactive,
                              [engine, self, size, frame, scale, bounds] {
        // A new full-page image records the page in its own turn.
        QImage full;
        if (engine->page && engine->fullImageBox != size) {
            full = engine->renderPageWithSize(size);
            if (full.isNull()) {
                showDrawFailed(self, engine->refusalNotice());
                return;
            }
        } else if (!engine->page || !engine->page->record(&engine->cancel)) {
            showDrawFailed(self, engine->refusalNotice());
            return;
        }
        QImage tile;
        if (scale > 1.0 && frame != bounds) {
            tile = engine->page->render(bounds.size(), frame, 0, &engine->cancel);
            const QString refusal = tile.isNull() ? engine->refusalNotice() : QString();
            if (!refusal.isEmpty()) {
                showDrawFailed(self, refusal);
                return;
            }
            // A full-page image made just now is still shown: it is made
            // once per box, so dropping it would leave the page blank.
            if (tile.isNull() && full.isNull())
                return;
        }
        const QSizeF pageSize = engine->page->size();
        const bool madeFull = !full.isNull();
        if (madeFull)
            engine->putReady({full, size, pageSize});
        postToMain(QObjectGuard(), [self, madeFull, tile, frame, pageSize] {
            if (!self)
                return;
            self->pageSize_ = pageSize;
            // A paint may have shown the page image already.
            const bool newImage = madeFull && self->showReadyImage();
            self->titleImage_ = tile;
            self->stopProgress();
            auto *tileView = static_cast<TileView *>(self->tileView_);
            if (!tile.isNull()) {
                tileView->setTile(tile, frame);
                tileView->show();
            } else {
                tileView->hide();
            }
            // Only a new page image changes the page itself.
            if (newImage)
                self->update();
        });
    }, cancelled);
}

void MuPageView::paintEvent(QPaintEvent *event)
{
    // The page may be ready while its call still waits behind this frame.
    // The paint never waits for a render: a page not ready yet is painted
    // blank, and its call paints it.
    if (showReadyImage(true))
        stopProgress();
    QPainter painter(this);
    if (!refusalNotice_.isEmpty()) {
        drawRefusedPagePanel(painter, QRectF(rect()), refusalNotice_);
        return;
    }
    if (pageImage_.isNull() || width() == 0 || height() == 0) {
        painter.fillRect(event->rect(), Qt::white);
        return;
    }
    drawPageImage(painter, pageImage_, size());
    // A page drawn whose text is past a bound says so in a band along its
    // foot: nothing on it can be selected.
    if (!textRefusalNotice_.isEmpty()) {
        const qreal band = std::min<qreal>(24, height() / 10.0);
        drawRefusedPagePanel(painter, QRectF(0, height() - band, width(), band), textRefusalNotice_);
    }
}

bool MuPageView::showReadyImage(bool painting)
{
    std::optional<EngineState::Ready> ready = engine_->takeReady();
    if (!ready || !refusalNotice_.isEmpty())
        return false;
    pageSize_ = ready->pageSize;
    pageImage_ = ready->image;
    pageImageBox_ = ready->box;
    if (!backImage())
        return true;
    if (!painting) {
        backImage()(ready->image);
        return true;
    }
    // Told after the paint: the receiver may start work of its own.
    QPointer<MuPageView> self(this);
    postToMain(this, [self, image = ready->image] {
        if (self && self->backImage())
            self->backImage()(image);
    });
    return true;
}

void MuPageView::showSearchResults(const std::vector<QRectF> &boxes, QSizeF pageSize)
{
    clearSearchResults();
    hitView_ = new MuHitView(boxes, this);
    hitView_->setGeometry(rect());
    hitView_->setPageSize(pageSize);
    hitView_->raise();
    hitView_->show();
}

void MuPageView::clearSearchResults()
{
    delete hitView_;
    hitView_ = nullptr;
}

void MuPageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The overlays cover the view at every zoom.
    if (textSelectView_)
        textSelectView_->setGeometry(rect());
    if (hitView_)
        hitView_->setGeometry(rect());
    placeIndicator();
}

void MuPageView::loadProgress()
{
    indicator_ = new PXMSpinner(this);
    placeIndicator();
    indicator_->show();
    indicator_->startAnimation();
}

void MuPageView::stopProgress()
{
    if (!indicator_)
        return;
    indicator_->stopAnimation();
    indicator_->hide();
    indicator_->deleteLater();
    indicator_ = nullptr;
}

void MuPageView::placeIndicator()
{
    if (!indicator_)
        return;
    indicator_->setGeometry((width() - kIndicatorSide) / 2, (height() - kIndicatorSide) / 2, kIndicatorSide,
                            kIndicatorSide);
    indicator_->raise();
}

MuPageViewFactory defaultPageViewFactory()
{
    return [](const QRectF &frame, const std::shared_ptr<MuDocRef> &docRef, int number,
              MuPageViewBase::BackImageBlock backImage) -> MuPageViewBase * {
        return new MuPageView(frame, docRef, number, std::move(backImage));
    };
}

} // namespace qn
