#include "MuPageView.h"

#include "EngineGlobals.h"
#include "MainThread.h"
#include "MuPageRender.h"
#include "PXMProgressIndicator.h"

#include <QPaintEvent>
#include <QPainter>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <atomic>
#include <cstdio>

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

} // namespace

// The engine side of a page view. Its engine fields are touched only on the
// engine queue; `cancel` is set on the main thread and read there.
struct MuPageView::EngineState {
    EngineState(std::shared_ptr<MuDocRef> document, int page) : docRef(std::move(document)), number(page) {}
    ~EngineState();

    void ensurePageLoaded(fz_context *ctx);
    bool ensureDisplaylists(fz_context *ctx);
    fz_display_list *makePageDisplayList(fz_context *ctx);
    fz_display_list *makeAnnotDisplayList(fz_context *ctx);
    QImage renderPageWithSize(fz_context *ctx, QSizeF box);

    const std::shared_ptr<MuDocRef> docRef;
    const int number;
    std::atomic<bool> cancel{false};

    fz_page *page = nullptr;
    fz_display_list *page_list = nullptr;
    fz_display_list *annot_list = nullptr;
    QSizeF pageSize;
    // Whether a full-page image was made for this view, by either render.
    bool fullImageMade = false;
};

MuPageView::EngineState::~EngineState()
{
    if (!page && !page_list && !annot_list)
        return;
    // Runs on the engine queue behind every queued task; the document is
    // held until its page has gone.
    sharedEngineQueue().async([pageList = page_list, annotList = annot_list, page = page, doc = docRef] {
        fz_context *ctx = sharedEngineContext();
        checkEngineThread("fz_drop_page");
        fz_drop_display_list(ctx, pageList);
        fz_drop_display_list(ctx, annotList);
        fz_drop_page(ctx, page);
        countPageEngineObject(page ? -1 : 0, (pageList ? -1 : 0) + (annotList ? -1 : 0), 0);
    });
}

void MuPageView::EngineState::ensurePageLoaded(fz_context *ctx)
{
    if (page)
        return;
    checkEngineThread("fz_load_page");
    fz_page *loaded = nullptr;
    fz_rect bounds{};
    const EngineResult result = engineTry(ctx, [&](fz_context *c) {
        loaded = fz_load_page(c, docRef->doc(), number);
        bounds = fz_bound_page(c, loaded);
    });
    if (!result.ok) {
        fz_drop_page(ctx, loaded);
        return;
    }
    page = loaded;
    countPageEngineObject(1, 0, 0);
    pageSize = QSizeF(double(bounds.x1 - bounds.x0), double(bounds.y1 - bounds.y0));
}

fz_display_list *MuPageView::EngineState::makePageDisplayList(fz_context *ctx)
{
    fz_display_list *list = nullptr;
    fz_device *dev = nullptr;
    const EngineResult result = engineTry(ctx, [&](fz_context *c) {
        list = fz_new_display_list(c, fz_infinite_rect);
        dev = fz_new_list_device(c, list);
        fz_run_page_contents(c, page, dev, fz_identity, nullptr);
        fz_close_device(c, dev);
    });
    fz_drop_device(ctx, dev);
    if (!result.ok) {
        fz_drop_display_list(ctx, list);
        return nullptr;
    }
    countPageEngineObject(0, 1, 0);
    return list;
}

fz_display_list *MuPageView::EngineState::makeAnnotDisplayList(fz_context *ctx)
{
    fz_display_list *list = nullptr;
    fz_device *dev = nullptr;
    const EngineResult result = engineTry(ctx, [&](fz_context *c) {
        if (pdf_specifics(c, docRef->doc()))
            pdf_update_page(c, pdf_page_from_fz_page(c, page));
        list = fz_new_display_list(c, fz_infinite_rect);
        dev = fz_new_list_device(c, list);
        fz_run_page_annots(c, page, dev, fz_identity, nullptr);
        fz_run_page_widgets(c, page, dev, fz_identity, nullptr);
        fz_close_device(c, dev);
    });
    fz_drop_device(ctx, dev);
    if (!result.ok) {
        fz_drop_display_list(ctx, list);
        return nullptr;
    }
    countPageEngineObject(0, 1, 0);
    return list;
}

bool MuPageView::EngineState::ensureDisplaylists(fz_context *ctx)
{
    ensurePageLoaded(ctx);
    if (!page)
        return false;
    checkEngineThread("fz_new_list_device");
    if (!page_list)
        page_list = makePageDisplayList(ctx);
    if (!annot_list)
        annot_list = makeAnnotDisplayList(ctx);
    return page_list && annot_list;
}

// The full page fitted into box; a null image when anything fails.
QImage MuPageView::EngineState::renderPageWithSize(fz_context *ctx, QSizeF box)
{
    std::printf("render page %d\n", number);
    std::fflush(stdout);
    if (!ensureDisplaylists(ctx))
        return {};
    const PageZoom zoom = fitPageSizeToBox(pageSize, box);
    const double fw = zoom.x * pageSize.width();
    const double fh = zoom.y * pageSize.height();
    fz_pixmap *pixmap = renderDisplayListsToPixmap(ctx, page_list, annot_list, pageSize, box, QRectF(0, 0, fw, fh));
    if (!pixmap)
        return {};
    if (fw == 0 || fh == 0) {
        dropRenderedPixmap(ctx, pixmap);
        return {};
    }
    fullImageMade = true;
    return imageFromPixmap(pixmap);
}

MuPageView::MuPageView(const QRectF &frame, std::shared_ptr<MuDocRef> document, int page, BackImageBlock backImage,
                       QWidget *parent)
    : MuPageViewBase(frame, document, page, std::move(backImage), parent),
      engine_(std::make_shared<EngineState>(std::move(document), page))
{
    setGeometry(frame.toRect());
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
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
}

void MuPageView::removeFromSuperview()
{
    setCancel(true);
    MuPageViewBase::removeFromSuperview();
}

void MuPageView::textSelectModeOn()
{
    // The page's words and the text-selection overlay come with the text
    // selection work; until then this step loads the page ahead of the
    // renders and reports its size.
    std::shared_ptr<EngineState> engine = engine_;
    QPointer<MuPageView> self(this);
    sharedEngineQueue().async([engine, self] {
        engine->ensurePageLoaded(sharedEngineContext());
        if (!engine->page)
            return;
        const QSizeF size = engine->pageSize;
        postToMain(self.data(), [self, size] {
            if (self)
                self->pageSize_ = size;
        });
    });
}

void MuPageView::loadPageWithSize(const QSizeF &size)
{
    if (!textSelectView_)
        textSelectModeOn();
    titleImage_ = QImage();
    if (number() < 0)
        return;
    std::shared_ptr<EngineState> engine = engine_;
    QPointer<MuPageView> self(this);
    sharedEngineQueue().async([engine, self, size] {
        fz_context *ctx = sharedEngineContext();
        checkEngineThread("fz_count_pages");
        int count = 0;
        engineTry(ctx, [&](fz_context *c) { count = fz_count_pages(c, engine->docRef->doc()); });
        if (engine->number >= count)
            return;
        if (engine->cancel) {
            std::printf("cancel page %d\n", engine->number);
            std::fflush(stdout);
            return;
        }
        const QImage image = engine->renderPageWithSize(ctx, size);
        if (image.isNull())
            return;
        const QSizeF pageSize = engine->pageSize;
        postToMain(self.data(), [self, image, pageSize] {
            if (!self)
                return;
            self->pageSize_ = pageSize;
            if (self->backImage())
                self->backImage()(image);
            self->pageImage_ = image;
            self->stopProgress();
            self->update();
        });
    });
}

void MuPageView::reSizeImageWithSize(const QSizeF &size, const QRectF &frame, double scale)
{
    if (!textSelectView_)
        textSelectModeOn();
    const QRectF bounds(QPointF(0, 0), QSizeF(this->size()));
    std::shared_ptr<EngineState> engine = engine_;
    QPointer<MuPageView> self(this);
    sharedEngineQueue().async([engine, self, size, frame, scale, bounds] {
        if (engine->cancel) {
            std::printf("cancel reSizeImage.");
            std::fflush(stdout);
            return;
        }
        fz_context *ctx = sharedEngineContext();
        if (!engine->ensureDisplaylists(ctx))
            return;
        QImage full;
        if (!engine->fullImageMade) {
            full = engine->renderPageWithSize(ctx, size);
            if (full.isNull())
                return;
        }
        QImage tile;
        if (scale > 1.0 && frame != bounds) {
            fz_pixmap *pixmap = renderDisplayListsToPixmap(ctx, engine->page_list, engine->annot_list,
                                                           engine->pageSize, bounds.size(), frame);
            if (pixmap && frame.width() > 0 && frame.height() > 0)
                tile = imageFromPixmap(pixmap);
            else
                dropRenderedPixmap(ctx, pixmap);
            // A full-page image made just now is still shown: it is made
            // once per view, so dropping it would leave the page blank.
            if (tile.isNull() && full.isNull())
                return;
        }
        const QSizeF pageSize = engine->pageSize;
        postToMain(self.data(), [self, full, tile, frame, pageSize] {
            if (!self)
                return;
            self->pageSize_ = pageSize;
            if (!full.isNull()) {
                if (self->backImage())
                    self->backImage()(full);
                self->pageImage_ = full;
            }
            self->titleImage_ = tile;
            self->stopProgress();
            auto *tileView = static_cast<TileView *>(self->tileView_);
            if (!tile.isNull()) {
                tileView->setTile(tile, frame);
                tileView->show();
            } else {
                tileView->hide();
            }
            if (!self->pageImage_.isNull())
                self->update();
        });
    });
}

void MuPageView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (pageImage_.isNull() || width() == 0 || height() == 0)
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(0, 0, width(), height()), pageImage_);
}

void MuPageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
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
