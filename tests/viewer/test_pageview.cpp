#include "EngineGlobals.h"
#include "MainThread.h"
#include "MuDocRef.h"
#include "MuDocumentController.h"
#include "MuPageRender.h"
#include "MuPageView.h"
#include "PXMProgressIndicator.h"
#include "ScreenScale.h"
#include "TestEnv.h"
#include "support_pageview.h"
#include "support_viewer.h"
#include "support_pageview_docs.h"
#include "qn_engine.h"
#include "writer_archives.h"
#include "writer_formats.h"
#include "writer_swf.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QPixmap>
#include <gtest/gtest.h>

#include <mupdf/fitz.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <thread>

using qn::MuDocRef;
using qn::MuPageView;
using qn::test::isDark;
using qn::test::isWhite;
using qn::test::settleEngineQueue;
using qn::test::shareOfPixels;

namespace {

// A page of 200 x 100 units: a line of text at the left, a red block at
// the right, nothing in between.
const qn_fx_text kText[] = {{20, 60, 30, "HIHIH"}};
const qn_fx_rect kRed[] = {{140, 20, 40, 60, 0xFF0000}};
const qn_fx_page kMarkedPage{200, 100, kText, 1, kRed, 1};

bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

class PageViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qn::setSharedScreenScale(1.0f);
        dir_ = qn::test::freshFolder("pageview");
        host_ = std::make_unique<QWidget>();
        host_->resize(800, 800);
    }
    void TearDown() override
    {
        host_.reset();
        settleEngineQueue();
        qn::setSharedScreenScale(4.0f);
    }

    std::shared_ptr<MuDocRef> openMarked(int pages = 1)
    {
        std::vector<qn_fx_page> list(size_t(pages), kMarkedPage);
        return MuDocRef::initWithFilename(qn::test::writePageViewPdf(dir_ + "/marked.pdf", list));
    }

    MuPageView *makeView(const std::shared_ptr<MuDocRef> &doc, int page, QRect frame,
                         MuPageView::BackImageBlock back = nullptr)
    {
        return new MuPageView(frame, doc, page, std::move(back), host_.get());
    }

    static bool waitForImage(MuPageView *view, int ms = 180000)
    {
        return qn::test::waitUntil([view] { return !view->pageImage().isNull(); }, ms);
    }

    QString dir_;
    std::unique_ptr<QWidget> host_;
};

// Blocks the document's engine worker until released, so a test can act
// while its renders are still queued.
class EngineGate {
public:
    explicit EngineGate(MuDocRef &doc)
    {
        std::shared_future<void> open = open_.get_future().share();
        doc.queue().async([open] { open.wait(); });
    }
    ~EngineGate() { release(); }
    void release()
    {
        if (!released_) {
            released_ = true;
            open_.set_value();
        }
    }

private:
    std::promise<void> open_;
    bool released_ = false;
};

} // namespace

TEST(FitPageSizeToBox, FitsWholeUnitsInSinglePrecision)
{
    const struct {
        double pw, ph, bw, bh;
        double fw, fh; // fitted size in whole units
    } cases[] = {
        {595, 842, 300, 300, 211, 300}, // not 211.99 from one common zoom
        {842, 595, 300, 300, 300, 211}, // wider than its box: fills the width
        {612, 792, 612, 792, 612, 792},
        {100, 100, 250, 400, 250, 250},
        {595, 842, 1190, 1684, 1190, 1684},
        {0.5, 0.5, 3, 3, 3, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph << " in " << c.bw << "x" << c.bh);
        const qn::PageZoom z = qn::fitPageSizeToBox({c.pw, c.ph}, {c.bw, c.bh});
        // Both zooms are single-precision values of fitted size / page size.
        EXPECT_EQ(z.x, double(float(c.fw / c.pw)));
        EXPECT_EQ(z.y, double(float(c.fh / c.ph)));
        EXPECT_NEAR(z.x * c.pw, c.fw, 1e-4);
        EXPECT_NEAR(z.y * c.ph, c.fh, 1e-4);
    }
    const qn::PageZoom a4 = qn::fitPageSizeToBox({595, 842}, {300, 300});
    EXPECT_NE(a4.x, a4.y);

    // A page or box without area fits at zero, never at infinity or NaN.
    for (auto [page, box] : {std::pair{QSizeF(0, 842), QSizeF(300, 300)}, {QSizeF(595, 0), QSizeF(300, 300)},
                             {QSizeF(595, 842), QSizeF(0, 300)}, {QSizeF(595, 842), QSizeF(300, -1)}}) {
        const qn::PageZoom z = qn::fitPageSizeToBox(page, box);
        EXPECT_EQ(z.x, 0);
        EXPECT_EQ(z.y, 0);
    }
}

// The pixel box is the fitted size times the screen scale, and the image
// shares the pixmap's samples with its stride and 3-byte pixels.
TEST_F(PageViewTest, RendersAtFittedSizeTimesScaleIntoAWrappedPixmap)
{
    const std::shared_ptr<MuDocRef> doc =
        MuDocRef::initWithFilename(qn::test::writePageViewPdf(dir_ + "/a4.pdf", {{595, 842, kText, 1, kRed, 1}}));
    ASSERT_TRUE(doc);
    const struct {
        float scale;
        QSizeF box;
        QSize pixels;
    } cases[] = {
        {1.0f, {300, 300}, {211, 300}},
        {2.0f, {300, 300}, {422, 600}},
        {1.0f, {595, 842}, {595, 842}},
        {1.5f, {595, 842}, {892, 1263}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " box " << c.box.width() << "x" << c.box.height());
        qn::setSharedScreenScale(c.scale);
        QImage image;
        unsigned char *samples = nullptr;
        int stride = 0;
        qn::sharedEngineQueue().sync([&] {
            fz_context *ctx = qn::sharedEngineContext();
            fz_page *page = nullptr;
            fz_display_list *list = nullptr;
            ASSERT_TRUE(qn::engineTry(ctx, [&](fz_context *c) {
                page = fz_load_page(c, doc->doc(), 0);
                list = fz_new_display_list_from_page(c, page);
            }).ok);
            const QSizeF pageSize(595, 842);
            const qn::PageZoom z = qn::fitPageSizeToBox(pageSize, c.box);
            fz_pixmap *pixmap = qn::renderDisplayListsToPixmap(ctx, list, pageSize, c.box,
                                                               QRectF(0, 0, z.x * 595, z.y * 842));
            fz_drop_display_list(ctx, list);
            fz_drop_page(ctx, page);
            ASSERT_NE(pixmap, nullptr);
            EXPECT_EQ(fz_pixmap_components(ctx, pixmap), 3);
            samples = fz_pixmap_samples(ctx, pixmap);
            stride = int(fz_pixmap_stride(ctx, pixmap));
            image = qn::imageFromPixmap(pixmap);
        });
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.pixels);
        EXPECT_EQ(image.constBits(), samples);
        EXPECT_EQ(image.bytesPerLine(), stride);
        EXPECT_EQ(image.format(), QImage::Format_RGB888);
        // The last row reads inside the pixmap (a 4-byte reading would
        // overrun it) and is white page.
        EXPECT_TRUE(isWhite(image.pixel(image.width() - 1, image.height() - 1)));
        EXPECT_EQ(qn::livePageEngineObjects().pixmaps, 1);
        image = QImage();
        settleEngineQueue();
        EXPECT_EQ(qn::livePageEngineObjects().pixmaps, 0);
    }
}

// The full-page image shows the text and the block where the page drew
// them, and the view paints it over its whole bounds.
TEST_F(PageViewTest, ShowsTheMarksWhereThePageDrewThem)
{
    const std::shared_ptr<MuDocRef> doc = openMarked();
    ASSERT_TRUE(doc);
    int backImages = 0;
    MuPageView *view = makeView(doc, 0, QRect(0, 0, 200, 100), [&](const QImage &image) {
        ++backImages;
        EXPECT_FALSE(image.isNull());
    });
    ASSERT_NE(view->indicator(), nullptr);
    EXPECT_TRUE(view->indicator()->isAnimating());
    view->loadPageWithSize(QSizeF(200, 100));
    ASSERT_TRUE(waitForImage(view));
    EXPECT_EQ(backImages, 1);
    EXPECT_EQ(view->indicator(), nullptr);
    EXPECT_EQ(view->pageSize(), QSizeF(200, 100));
    EXPECT_EQ(view->pageImage().size(), QSize(200, 100));

    const QImage shown = view->grab().toImage();
    for (const QImage &image : {view->pageImage(), shown}) {
        // Text baseline at y 60, 30 units high, from x 20.
        EXPECT_GT(shareOfPixels(image, QRect(20, 40, 90, 20), isDark), 0.15);
        EXPECT_GT(shareOfPixels(image, QRect(145, 25, 30, 50), isRed), 0.99);
        EXPECT_EQ(shareOfPixels(image, QRect(120, 0, 15, 100), isWhite), 1.0);
        EXPECT_EQ(shareOfPixels(image, QRect(0, 85, 200, 15), isWhite), 1.0);
    }

    // A view twice the size shows the same page stretched over it.
    view->resize(400, 200);
    const QImage stretched = view->grab().toImage();
    EXPECT_GT(shareOfPixels(stretched, QRect(290, 50, 60, 100), isRed), 0.99);
    EXPECT_EQ(shareOfPixels(stretched, QRect(240, 0, 30, 200), isWhite), 1.0);
}

// Annotations of a PDF page are recorded into their own list and drawn
// over the contents.
TEST_F(PageViewTest, DrawsThePdfAnnotations)
{
    const QString path = qn::test::writePageViewPdf(dir_ + "/annot.pdf", {kMarkedPage});
    const QByteArray file = path.toUtf8();
    qn::test::runFixtureWriter([&](fz_context *ctx, char *err, size_t errlen) {
        return qn_pv_add_square_annot(ctx, file.constData(), 0, fz_make_rect(60, 70, 120, 95), 0, 0, 1, err, errlen);
    });
    const std::shared_ptr<MuDocRef> doc = MuDocRef::initWithFilename(path);
    ASSERT_TRUE(doc);
    MuPageView *view = makeView(doc, 0, QRect(0, 0, 200, 100));
    view->loadPageWithSize(QSizeF(200, 100));
    ASSERT_TRUE(waitForImage(view));
    const auto isBlue = [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60; };
    EXPECT_GT(shareOfPixels(view->pageImage(), QRect(65, 75, 50, 15), isBlue), 0.95);
    EXPECT_GT(shareOfPixels(view->pageImage(), QRect(145, 25, 30, 40), isRed), 0.99);
}

// Every kind of document the reader opens shows its pages.
TEST_F(PageViewTest, ShowsPagesOfEveryLocalKind)
{
    const struct {
        const char *name;
        std::function<int(fz_context *, const char *, char *, size_t)> write;
    } kinds[] = {
        {"doc.xps", [](fz_context *c, const char *f, char *e, size_t n) { return qn_fx_write_xps(c, f, 2, e, n); }},
        {"book.epub", [](fz_context *c, const char *f, char *e, size_t n) { return qn_fx_write_epub(c, f, 2, e, n); }},
        {"comic.cbz", [](fz_context *c, const char *f, char *e, size_t n) { return qn_fx_write_cbz(c, f, 2, e, n); }},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        const QByteArray file = (dir_ + "/" + k.name).toUtf8();
        qn::test::runFixtureWriter(
            [&](fz_context *ctx, char *err, size_t errlen) { return k.write(ctx, file.constData(), err, errlen); });
        const std::shared_ptr<MuDocRef> doc = MuDocRef::initWithFilename(QString::fromUtf8(file));
        ASSERT_TRUE(doc);
        MuPageView *view = makeView(doc, 1, QRect(0, 0, 300, 400));
        view->loadPageWithSize(QSizeF(300, 400));
        ASSERT_TRUE(waitForImage(view));
        const QImage image = view->pageImage();
        EXPECT_LT(shareOfPixels(image, image.rect(), isWhite), 0.999) << "nothing drawn";
        delete view;
    }
}

// Pages of an unpacked ybs package are recorded once, at the identity,
// and every later render at any zoom replays the same list.
TEST_F(PageViewTest, YbsPagesRecordOnceAndRenderAtEveryZoom)
{
    using namespace qn::fx;
    const QString folder = dir_ + "/ybs";
    ASSERT_TRUE(writeYbsPackage(folder, {{simpleHeader(600, 800), {{600, 800, simplePage()}, {600, 800, simplePage()}}}}));
    const std::shared_ptr<MuDocRef> doc = MuDocRef::initWithFilename(folder + "/doc.ybs");
    ASSERT_TRUE(doc);
    int backImages = 0;
    MuPageView *view = makeView(doc, 1, QRect(0, 0, 300, 400), [&](const QImage &) { ++backImages; });
    view->loadPageWithSize(QSizeF(300, 400));
    ASSERT_TRUE(waitForImage(view));
    EXPECT_EQ(view->pageSize(), QSizeF(600, 800));
    EXPECT_EQ(view->pageImage().size(), QSize(300, 400));
    EXPECT_EQ(view->indicator(), nullptr);
    EXPECT_EQ(qn::livePageEngineObjects().lists, 1);
    for (double zoom : {2.0, 4.0}) {
        view->resize(QSizeF(300 * zoom, 400 * zoom).toSize());
        view->reSizeImageWithSize(QSizeF(300, 400), QRectF(100, 100, 300, 400), zoom);
        settleEngineQueue();
        EXPECT_EQ(view->titleImage().size(), QSize(300, 400));
    }
    view->loadPageWithSize(QSizeF(600, 800));
    settleEngineQueue();
    EXPECT_EQ(view->pageImage().size(), QSize(600, 800));
    EXPECT_EQ(backImages, 2);
    EXPECT_EQ(qn::livePageEngineObjects().lists, 1);
    EXPECT_EQ(qn::livePageEngineObjects().pages, 1);
}

// Zoomed in, a sharp tile of the visible part lies over the stretched
// page; at zoom 1 or with the whole view visible there is none.
TEST_F(PageViewTest, TileOnlyWhenZoomedInOnAPart)
{
    const std::shared_ptr<MuDocRef> doc = openMarked();
    ASSERT_TRUE(doc);
    const QSizeF box(200, 100);
    const struct {
        const char *name;
        double scale;
        QRect viewFrame;
        QRectF visible;
        bool tile;
    } cases[] = {
        {"zoom 1, part visible", 1.0, {0, 0, 200, 100}, {100, 0, 100, 100}, false},
        {"zoom 2, all visible", 2.0, {0, 0, 400, 200}, {0, 0, 400, 200}, false},
        {"zoom 2, part visible", 2.0, {0, 0, 400, 200}, {250, 20, 150, 150}, true},
        {"zoom 4, part visible", 4.0, {0, 0, 800, 400}, {500, 0, 300, 400}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int backImages = 0;
        MuPageView *view = makeView(doc, 0, c.viewFrame, [&](const QImage &) { ++backImages; });
        view->show();
        view->reSizeImageWithSize(box, c.visible, c.scale);
        ASSERT_TRUE(waitForImage(view));
        settleEngineQueue();
        EXPECT_EQ(backImages, 1);
        EXPECT_EQ(view->pageImage().size(), QSize(200, 100)); // the box's resolution
        EXPECT_EQ(view->indicator(), nullptr);
        if (!c.tile) {
            EXPECT_TRUE(view->titleImage().isNull());
            EXPECT_TRUE(view->tileView()->isHidden());
        } else {
            const QImage tile = view->titleImage();
            ASSERT_FALSE(tile.isNull());
            EXPECT_EQ(tile.size(), c.visible.size().toSize());
            EXPECT_FALSE(view->tileView()->isHidden());
            EXPECT_EQ(view->tileView()->geometry(), c.visible.toAlignedRect());
            // The tile is the zoomed page: the red block lies at its
            // zoomed place, measured from the tile's origin.
            const double z = c.scale;
            const QRect red = QRectF(145 * z, 25 * z, 30 * z, 50 * z).toRect().translated(-c.visible.topLeft().toPoint());
            EXPECT_GT(shareOfPixels(tile, red, isRed), 0.99);
            const QImage shown = view->grab().toImage();
            EXPECT_GT(shareOfPixels(shown, red.translated(c.visible.topLeft().toPoint()), isRed), 0.99);
        }
        delete view;
    }
}

// The tile path makes the full-page image once per box; later tile
// requests leave it and replace the tile. A whole-page render replaces the
// image and forgets the tile.
TEST_F(PageViewTest, FullImageOncePerViewInTheTilePath)
{
    const std::shared_ptr<MuDocRef> doc = openMarked();
    ASSERT_TRUE(doc);
    int backImages = 0;
    MuPageView *view = makeView(doc, 0, QRect(0, 0, 400, 200), [&](const QImage &) { ++backImages; });
    view->show();
    view->reSizeImageWithSize(QSizeF(200, 100), QRectF(0, 0, 200, 100), 2.0);
    ASSERT_TRUE(waitForImage(view));
    settleEngineQueue();
    const qint64 first = view->pageImage().cacheKey();
    ASSERT_FALSE(view->titleImage().isNull());

    view->reSizeImageWithSize(QSizeF(200, 100), QRectF(200, 100, 200, 100), 2.0);
    settleEngineQueue();
    EXPECT_EQ(backImages, 1);
    EXPECT_EQ(view->pageImage().cacheKey(), first);
    EXPECT_EQ(view->tileView()->geometry(), QRect(200, 100, 200, 100));

    view->reSizeImageWithSize(QSizeF(200, 100), QRectF(0, 0, 400, 200), 2.0);
    settleEngineQueue();
    EXPECT_TRUE(view->titleImage().isNull());
    EXPECT_TRUE(view->tileView()->isHidden());

    view->loadPageWithSize(QSizeF(200, 100));
    EXPECT_TRUE(view->titleImage().isNull());
    settleEngineQueue();
    EXPECT_EQ(backImages, 2);
    EXPECT_NE(view->pageImage().cacheKey(), first);
}

// Below zoom 1 (facing pages fitted to a narrow area, a small ratio) the
// full-page image is made at the size the view shows it and drawn pixel
// for pixel: the view shows the engine's own render at that size, with its
// anti-aliasing, not the box's image thinned out. At zoom 1 the box's
// image is the view's size. Both kinds of render do so, at every screen
// scale.
TEST_F(PageViewTest, BelowZoomOneThePageIsMadeAtTheSizeItIsShown)
{
    const std::shared_ptr<MuDocRef> doc = openMarked();
    ASSERT_TRUE(doc);
    const QSizeF box(200, 100);
    const struct {
        const char *name;
        QSize view;
        bool wholePage;
        float screenScale;
    } cases[] = {
        {"zoom 0.8, whole-page render", {160, 80}, true, 1},
        {"zoom 0.8, render for the part in sight", {160, 80}, false, 1},
        {"zoom 0.37", {74, 37}, false, 1},
        {"zoom 1", {200, 100}, false, 1},
        {"zoom 0.8 on a screen of scale 2", {160, 80}, false, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qn::setSharedScreenScale(c.screenScale);
        MuPageView *view = makeView(doc, 0, QRect(QPoint(0, 0), c.view));
        view->show();
        const QRectF bounds(QPointF(0, 0), QSizeF(c.view));
        if (c.wholePage)
            view->loadPageWithSize(box);
        else
            view->reSizeImageWithSize(box, bounds, c.view.width() / box.width());
        ASSERT_TRUE(waitForImage(view));
        settleEngineQueue();
        EXPECT_EQ(view->pageImage().size(), c.view * c.screenScale);
        if (c.screenScale == 1) {
            const qn::PageZoom fit = qn::fitPageSizeToBox(box, bounds.size());
            QImage engine;
            qn::sharedEngineQueue().sync([&] {
                engine = doc->page(0)->render(bounds.size(), QRectF(0, 0, fit.x * 200, fit.y * 100));
            });
            ASSERT_FALSE(engine.isNull());
            const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB888);
            EXPECT_EQ(shown, engine.convertToFormat(QImage::Format_RGB888));
        }
        // The same request again makes nothing new.
        const qint64 made = view->pageImage().cacheKey();
        view->reSizeImageWithSize(box, bounds, c.view.width() / box.width());
        settleEngineQueue();
        EXPECT_EQ(view->pageImage().cacheKey(), made);
        delete view;
    }
}

// A re-layout into another box (the window shrunk, then grown again) makes
// a full-page image for the new box; the same box keeps the one it has.
TEST_F(PageViewTest, NewBoxMakesANewFullImage)
{
    const std::shared_ptr<MuDocRef> doc = openMarked();
    ASSERT_TRUE(doc);
    int backImages = 0;
    MuPageView *view = makeView(doc, 0, QRect(0, 0, 400, 200), [&](const QImage &) { ++backImages; });
    view->show();
    struct Step {
        QSize box;
        double scale;
        QSize image;
        int backImages;
    };
    const Step steps[] = {
        {{400, 200}, 1.0, {400, 200}, 1},
        {{100, 50}, 1.0, {100, 50}, 2},  // shrunk
        {{400, 200}, 1.0, {400, 200}, 3}, // grown again: sharp, not stretched
        {{400, 200}, 1.0, {400, 200}, 3}, // the same box: no new image
        {{200, 100}, 2.0, {200, 100}, 4}, // zoomed in on a part: new box, and a tile
    };
    for (const Step &k : steps) {
        SCOPED_TRACE(k.box.width());
        view->resize(k.box * k.scale);
        const QRectF part = k.scale > 1 ? QRectF(0, 0, k.box.width(), k.box.height()) : QRectF(QPointF(), k.box);
        view->reSizeImageWithSize(QSizeF(k.box), part, k.scale);
        settleEngineQueue();
        EXPECT_EQ(view->pageImage().size(), k.image);
        EXPECT_EQ(backImages, k.backImages);
    }
    EXPECT_FALSE(view->titleImage().isNull());
}

// A frame painted while the call posted with the page image still waits
// (the window's first frame, painted before the event loop reaches that
// call) shows the page, and the call then changes nothing.
TEST_F(PageViewTest, APaintBeforeTheImagesCallShowsThePage)
{
    const std::shared_ptr<MuDocRef> doc = openMarked();
    ASSERT_TRUE(doc);
    for (const bool tilePath : {false, true}) {
        SCOPED_TRACE(tilePath ? "render for the part in sight" : "full render");
        int backImages = 0;
        MuPageView *view = makeView(doc, 0, QRect(0, 0, 400, 200), [&](const QImage &) { ++backImages; });
        view->show();
        if (tilePath)
            view->reSizeImageWithSize(QSizeF(400, 200), QRectF(0, 0, 400, 200), 1.0);
        else
            view->loadPageWithSize(QSizeF(400, 200));
        // The render has run; its call is posted and not delivered.
        qn::drainEngineWork();
        ASSERT_TRUE(view->pageImage().isNull());

        const QImage frame = view->grab().toImage();
        EXPECT_EQ(view->pageImage().size(), QSize(400, 200));
        EXPECT_GT(qn::test::shareOfPixels(frame, QRect(290, 50, 60, 100), isRed), 0.9);
        EXPECT_EQ(backImages, 0) << "told after the paint, not within it";

        settleEngineQueue();
        EXPECT_EQ(backImages, 1) << "the image is told once";
        EXPECT_EQ(view->pageImage().size(), QSize(400, 200));
        delete view;
    }
}

// A page number outside the document draws nothing and shows a plain page.
TEST_F(PageViewTest, PagesOutsideTheDocumentStayEmpty)
{
    const std::shared_ptr<MuDocRef> doc = openMarked(2);
    ASSERT_TRUE(doc);
    for (int page : {-1, 2, 99}) {
        SCOPED_TRACE(page);
        MuPageView *view = makeView(doc, page, QRect(0, 0, 200, 100));
        view->loadPageWithSize(QSizeF(200, 100));
        view->reSizeImageWithSize(QSizeF(200, 100), QRectF(0, 0, 100, 100), 2.0);
        settleEngineQueue();
        EXPECT_TRUE(view->pageImage().isNull());
        EXPECT_EQ(view->indicator(), nullptr);
        delete view;
    }
    settleEngineQueue();
    EXPECT_EQ(qn::livePageEngineObjects().pages, 0);
}

// A page whose contents cannot be recorded shows a plain page, not a
// spinner turning for ever; the next request records it and shows it.
TEST_F(PageViewTest, FailedRecordingStopsTheSpinnerAndRetries)
{
    qn::sharedEngineQueue().sync([] { qn_pv_register_flaky_handler(qn::sharedEngineContext()); });
    const QString path = dir_ + "/late.qnflaky";
    ASSERT_TRUE(qn::test::writeFile(path, "pages"));
    const std::shared_ptr<MuDocRef> doc = MuDocRef::initWithFilename(path);
    ASSERT_TRUE(doc);

    const struct {
        const char *name;
        std::function<void(MuPageView *)> request;
    } requests[] = {
        {"whole page", [](MuPageView *v) { v->loadPageWithSize(QSizeF(100, 100)); }},
        {"with tile", [](MuPageView *v) { v->reSizeImageWithSize(QSizeF(100, 100), QRectF(0, 0, 100, 100), 1.0); }},
    };
    for (const auto &r : requests) {
        SCOPED_TRACE(r.name);
        int backImages = 0;
        MuPageView *view = makeView(doc, 0, QRect(0, 0, 100, 100), [&](const QImage &) { ++backImages; });
        // The page's words are read first: reading them runs the page too.
        view->textSelectModeOn();
        ASSERT_TRUE(qn::test::waitUntil([view] { return view->textSelectView() != nullptr; }));
        qn_pv_set_flaky_failures(1);
        r.request(view);
        settleEngineQueue();
        EXPECT_EQ(qn_pv_flaky_failures(), 0);
        EXPECT_TRUE(view->pageImage().isNull());
        EXPECT_EQ(backImages, 0);
        EXPECT_EQ(view->indicator(), nullptr);

        r.request(view);
        ASSERT_TRUE(waitForImage(view));
        EXPECT_EQ(backImages, 1);
        EXPECT_EQ(view->indicator(), nullptr);
        EXPECT_GT(shareOfPixels(view->pageImage(), QRect(12, 12, 36, 36), isDark), 0.99);
        EXPECT_EQ(shareOfPixels(view->pageImage(), QRect(55, 55, 40, 40), isWhite), 1.0);
        delete view;
    }
    qn_pv_set_flaky_failures(0);
}

// A cancelled view's queued renders do nothing; a view removed from the
// document view is cancelled and goes; a view deleted while its renders
// are queued neither crashes nor leaks.
TEST_F(PageViewTest, CancelledRemovedAndDeletedViewsRenderNothing)
{
    const std::shared_ptr<MuDocRef> doc = openMarked(4);
    ASSERT_TRUE(doc);
    MuPageView *cancelled = makeView(doc, 0, QRect(0, 0, 200, 100));
    MuPageView *deleted = makeView(doc, 1, QRect(0, 0, 200, 100));
    QPointer<MuPageView> removed = makeView(doc, 2, QRect(0, 0, 200, 100));
    MuPageView *kept = makeView(doc, 3, QRect(0, 0, 200, 100));
    EXPECT_FALSE(cancelled->cancel());
    {
        EngineGate gate(*doc);
        for (MuPageView *v : {cancelled, deleted, removed.data(), kept}) {
            v->loadPageWithSize(QSizeF(200, 100));
            v->reSizeImageWithSize(QSizeF(200, 100), QRectF(0, 0, 100, 50), 2.0);
        }
        cancelled->setCancel(true);
        EXPECT_TRUE(cancelled->cancel());
        delete deleted;
        removed->removeFromSuperview();
        EXPECT_TRUE(removed->cancel());
        EXPECT_EQ(removed->parent(), nullptr);
    }
    ASSERT_TRUE(waitForImage(kept));
    settleEngineQueue();
    EXPECT_TRUE(removed.isNull());
    EXPECT_TRUE(cancelled->pageImage().isNull());
    EXPECT_TRUE(cancelled->titleImage().isNull());
    // Only the kept view rendered and read its words: its two images and
    // its page. The cancelled view's word step was dropped with its renders.
    const qn::PageEngineCounts counts = qn::livePageEngineObjects();
    EXPECT_EQ(counts.pixmaps, 2);
    EXPECT_EQ(counts.lists, 1);
    EXPECT_EQ(counts.pages, 1);
    EXPECT_EQ(cancelled->textSelectView(), nullptr);
    EXPECT_NE(kept->textSelectView(), nullptr);

    // Renders asked of it after the cancel is lifted run again.
    cancelled->setCancel(false);
    cancelled->loadPageWithSize(QSizeF(200, 100));
    EXPECT_TRUE(waitForImage(cancelled));
    EXPECT_TRUE(qn::test::waitUntil([cancelled] { return cancelled->textSelectView() != nullptr; }));
}

// Opening, scrolling page views through a document the way the layout
// does (views made as pages come into sight, cancelled and deleted as they
// leave) and closing it leaves no engine object behind.
TEST_F(PageViewTest, EngineObjectsAllGoAfterScrollingAndClosing)
{
    settleEngineQueue();
    const int docsBefore = MuDocRef::liveDocuments();
    // Other tests of this binary count a deliberate call off the queue.
    const int offQueueBefore = qn::engineCallsOffQueue();
    ASSERT_EQ(qn::livePageEngineObjects().pages, 0);
    qn::setSharedScreenScale(2.0f);
    {
        std::shared_ptr<MuDocRef> doc = openMarked(30);
        ASSERT_TRUE(doc);
        QImage firstImage; // kept by the controller, like the first page's
        std::vector<QPointer<MuPageView>> inSight;
        for (int top = 0; top < 30; ++top) {
            // Pages top..top+2 are in sight.
            for (int i = top; i < std::min(top + 3, 30); ++i) {
                bool have = false;
                for (const auto &v : inSight)
                    have = have || (v && v->number() == i);
                if (have)
                    continue;
                MuPageView *v = makeView(doc, i, QRect(0, 0, 400, 200), [&firstImage, i](const QImage &image) {
                    if (i == 0)
                        firstImage = image;
                });
                v->loadPageWithSize(QSizeF(200, 100));
                v->reSizeImageWithSize(QSizeF(200, 100), QRectF(0, 50, 400, 100), 2.0);
                inSight.emplace_back(v);
            }
            std::vector<QPointer<MuPageView>> still;
            for (const auto &v : inSight) {
                if (v && v->number() < top)
                    v->removeFromSuperview();
                else
                    still.push_back(v);
            }
            inSight.swap(still);
            // The first pages are shown before the reader starts to move.
            if (top == 0)
                settleEngineQueue();
            else if (top % 4 == 0)
                QCoreApplication::processEvents();
        }
        settleEngineQueue();
        EXPECT_FALSE(firstImage.isNull());
        EXPECT_GT(qn::livePageEngineObjects().pages, 0);
        host_.reset(); // the document view goes
        doc.reset();   // the controller lets the document go
        settleEngineQueue();
        EXPECT_FALSE(firstImage.isNull());
    }
    settleEngineQueue();
    const qn::PageEngineCounts counts = qn::livePageEngineObjects();
    EXPECT_EQ(counts.pages, 0);
    EXPECT_EQ(counts.lists, 0);
    EXPECT_EQ(counts.pixmaps, 0);
    EXPECT_EQ(MuDocRef::liveDocuments(), docsBefore);
    EXPECT_EQ(qn::engineCallsOffQueue(), offQueueBefore);
}

// The pool hands back a kept buffer only for an image of the same byte
// size, newest first, and keeps no more buffers or bytes than it is allowed.
TEST(PixmapPool, KeepsBuffersForTheNextImageOfTheSameSize)
{
    struct Case {
        const char *name;
        int keep;
        size_t maxBytes;
        std::vector<size_t> given; // in order
        size_t taken;
        int reused; // index into given, or -1 for a new buffer
        int keptAfter;
    };
    const Case cases[] = {
        {"same size", 4, 1000, {100}, 100, 0, 0},
        {"newest of that size", 4, 1000, {100, 200, 100}, 100, 2, 2},
        {"other size is new", 4, 1000, {100}, 200, -1, 1},
        {"oldest goes past the count", 2, 1000, {100, 100, 100}, 100, 2, 1},
        {"oldest goes past the bytes", 4, 250, {100, 100, 100}, 100, 2, 1},
        {"too big to keep", 4, 250, {300}, 300, -1, 0},
        {"keeps nothing", 0, 1000, {100}, 100, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qn::PixmapPool pool(c.keep, c.maxBytes);
        std::vector<unsigned char *> buffers;
        for (size_t bytes : c.given)
            buffers.push_back(qn::PixmapPool::allocate(bytes));
        for (size_t i = 0; i < buffers.size(); ++i)
            pool.give(buffers[i], c.given[i]);
        const int keptBefore = pool.buffersKept();
        unsigned char *taken = pool.take(c.taken);
        ASSERT_NE(taken, nullptr);
        // A buffer the pool let go may come back from the heap at the same
        // address: only the count tells a new buffer.
        if (c.reused >= 0) {
            EXPECT_EQ(taken, buffers[size_t(c.reused)]);
        }
        EXPECT_EQ(keptBefore - pool.buffersKept(), c.reused >= 0 ? 1 : 0);
        EXPECT_EQ(pool.buffersKept(), c.keptAfter);
        EXPECT_LE(pool.bytesKept(), c.maxBytes);
        qn::PixmapPool::release(taken, c.taken);
    }
}

// An image-sized buffer is mapped on its own, starting on a huge-page
// boundary, and the whole of it can be written; a small one comes from the
// heap.
TEST(PixmapPool, ImageSizedBuffersAreMappedOnHugePageBoundaries)
{
    constexpr size_t kHuge = size_t(2) << 20;
    EXPECT_FALSE(qn::PixmapPool::mapsOnItsOwn((size_t(4) << 20) - 1));
    EXPECT_TRUE(qn::PixmapPool::mapsOnItsOwn(size_t(4) << 20));
    // A 288 dpi letter page and one just past a huge-page multiple.
    for (size_t bytes : {size_t(2448) * 3168 * 3, (size_t(6) << 20) + 1}) {
        SCOPED_TRACE(bytes);
        unsigned char *buffer = qn::PixmapPool::allocate(bytes);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % kHuge, 0u);
        std::memset(buffer, 255, bytes);
        EXPECT_EQ(buffer[bytes - 1], 255);
        qn::PixmapPool::release(buffer, bytes);
    }
    unsigned char *small = qn::PixmapPool::allocate(1000);
    ASSERT_NE(small, nullptr);
    std::memset(small, 0, 1000);
    qn::PixmapPool::release(small, 1000);
}

// Every session draws into one pool: a second document's page reuses the
// buffer of the first's image, and the pool goes with the last session and
// image, so closing every document gives its buffers back.
TEST_F(PageViewTest, SessionsShareOnePoolThatGoesWithTheLast)
{
    settleEngineQueue();
    std::weak_ptr<qn::PixmapPool> pool;
    {
        std::shared_ptr<MuDocRef> first = openMarked();
        std::shared_ptr<MuDocRef> second = openMarked();
        ASSERT_TRUE(first && second);
        pool = qn::sharedPixmapPool();
        MuPageView *view = makeView(first, 0, QRect(0, 0, 200, 100));
        view->loadPageWithSize(QSizeF(200, 100));
        ASSERT_TRUE(waitForImage(view));
        const uchar *samples = view->pageImage().constBits();
        delete view;
        ASSERT_FALSE(pool.expired());
        EXPECT_EQ(pool.lock()->buffersKept(), 1);
        // The first document is still open and keeps its pool's buffers.
        view = makeView(second, 0, QRect(0, 0, 200, 100));
        view->loadPageWithSize(QSizeF(200, 100));
        ASSERT_TRUE(waitForImage(view));
        EXPECT_EQ(view->pageImage().constBits(), samples);
        EXPECT_TRUE(isRed(view->pageImage().pixel(160, 50)));
        delete view;
    }
    settleEngineQueue();
    EXPECT_TRUE(pool.expired());
    EXPECT_EQ(qn::livePageEngineObjects().pixmaps, 0);
}

// The document controller's layout makes page views that show the pages:
// an opened local PDF shows its first page's marks on screen.
TEST_F(PageViewTest, ControllerShowsTheOpenedPages)
{
    qn::test::writeScreenInfo(900, 840);
    qn::test::writeSetupInfo(QVariantMap{{"quillnest-default-scale", "实际大小"}});
    const QString path = qn::test::writePageViewPdf(dir_ + "/shown.pdf", std::vector<qn_fx_page>(3, kMarkedPage));
    std::unique_ptr<qn::MuDocumentController> c(
        qn::MuDocumentController::initWithType_filename_path("local", "shown", path, nullptr));
    qn::test::showWithArea(c.get(), 900, 840);
    MuPageView *first = nullptr;
    ASSERT_TRUE(qn::test::waitUntil([&] {
        first = qobject_cast<MuPageView *>(c->pageViewOfPage(0));
        return first && !first->pageImage().isNull();
    }));
    const QImage shown = first->grab().toImage();
    EXPECT_GT(shareOfPixels(shown, QRect(145, 25, 30, 50), isRed), 0.99);
    EXPECT_EQ(shareOfPixels(shown, QRect(120, 0, 15, 100), isWhite), 1.0);
    first->removeFromSuperview();
    EXPECT_TRUE(first->cancel());
    qn::test::writeSetupInfo({});
}

// A whole-document job (search, printing, thumbnails) runs on the
// background lane one page at a time through the document session's page
// cache; a page scrolled into view meanwhile renders long before the job
// ends, on the same worker (the document's own).
TEST_F(PageViewTest, APageScrolledIntoViewRendersBeforeALongBackgroundJobEnds)
{
    const std::shared_ptr<MuDocRef> doc = openMarked(200);
    ASSERT_TRUE(doc);
    std::atomic<int> jobPages{0};
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Each page of the job is slow, and as slow as a turn of the main
    // thread however loaded the machine is: it ends once the main thread
    // has taken a step it posts (or the job is given up), so the count
    // below is in turns of the loop that takes the page's image.
    for (int page = 0; page < 200; ++page)
        doc->queue().async(qn::SerialQueue::Lane::Background, [doc, page, &jobPages, stop] {
            doc->page(page)->load();
            QThread::msleep(10);
            ++jobPages;
            auto turn = std::make_shared<std::promise<void>>();
            std::future<void> taken = turn->get_future();
            qn::postToMain(nullptr, [turn] { turn->set_value(); });
            while (!*stop && taken.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            }
        }, stop);
    ASSERT_TRUE(qn::test::waitUntil([&] { return jobPages.load() > 0; })); // the job is under way
    MuPageView *view = makeView(doc, 150, QRect(0, 0, 200, 100));
    view->loadPageWithSize(QSizeF(200, 100));
    ASSERT_TRUE(waitForImage(view));
    EXPECT_LT(jobPages.load(), 100) << "the page waited for the background job";
    // The job is given up: its queued pages are dropped unrun.
    *stop = true;
    settleEngineQueue();
    EXPECT_LT(jobPages.load(), 200);
}

// A page the engine cannot draw (a comic-book image whose pixels pass the
// page's memory) loses its spinner and has no page image, at either
// render; its neighbour draws.
TEST_F(PageViewTest, PageThatWillNotDrawStopsItsSpinner)
{
    using namespace qn::fx;
    const QByteArray archive = zipArchive({
        {"a.png", zeroPng(40, 60)},
        {"b.png", zeroPng(30000, 30000)},
    });
    QFile file(dir_ + "/oversized.cbz");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(archive);
    file.close();
    const std::shared_ptr<MuDocRef> doc = MuDocRef::initWithFilename(file.fileName());
    ASSERT_TRUE(doc);
    for (const bool resize : {false, true}) {
        SCOPED_TRACE(resize ? "resize render" : "page render");
        MuPageView *refused = makeView(doc, 1, QRect(0, 0, 200, 300));
        ASSERT_NE(refused->indicator(), nullptr);
        if (resize)
            refused->reSizeImageWithSize(QSizeF(200, 300), QRectF(0, 0, 200, 300), 1.0);
        else
            refused->loadPageWithSize(QSizeF(200, 300));
        settleEngineQueue();
        EXPECT_EQ(refused->indicator(), nullptr);
        EXPECT_TRUE(refused->pageImage().isNull());
        delete refused;
    }
    MuPageView *drawn = makeView(doc, 0, QRect(0, 0, 200, 300));
    drawn->loadPageWithSize(QSizeF(200, 300));
    EXPECT_TRUE(waitForImage(drawn));
    delete drawn;
}
