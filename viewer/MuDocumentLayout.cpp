// Page layout and scroll tracking of the document controller: the page
// measures and their tables, where each page lies, the current page and the
// pages in sight, and the page views made for them.
#include "MuDocumentController.h"

#include "FiledMessage.h"
#include "MuPageView.h"
#include "MuScrollView.h"
#include "MuToolView.h"
#include "Plist.h"
#include "readerTool.h"

#include <QLineEdit>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace qn {
namespace {

constexpr double kToolbarBand = PageLayout::kToolbarBand;
constexpr double kTrackingThreshold = 0.01;

} // namespace

// ---------------------------------------------------------------------------
// A. Measuring

void MuDocumentController::getPageSize()
{
    if (turn_ && docRef && turn_->doc == docRef.get() && turn_->tables) {
        // Measured by the opening turn, tables and all.
        layout.adoptTables(*turn_->tables);
    } else if (typeString == kDocumentLocal) {
        layout.measure({});
    } else {
        const QString folder = readerTool::documentFolder(key);
        layout.adoptTables(PageTables::fromStoredSizes(
            folder.isEmpty() ? QVariant()
                          : plistReadFile(folder + QStringLiteral("/pageSize.plist"),
                                          documentPlistBound(QStringLiteral("pageSize.plist"))),
            layout.pageCount));
    }
    // A site document without stored sizes has nothing to fit yet.
    if (typeString != kDocumentLocal && layout.PortraitPageSizeArr.isEmpty())
        return;

    // A short document is shown whole: fit page.
    if (layout.fitsBand())
        scaleToAdaptPage();
}

// ---------------------------------------------------------------------------
// B, C. The searches and where a page lies, from the layout value

int MuDocumentController::PortraitBinarySearch(double position) const
{
    return layout.PortraitBinarySearch(position);
}

int MuDocumentController::PortraitBinarySearchLastEqualSmaller(double position) const
{
    return layout.PortraitBinarySearchLastEqualSmaller(position);
}

int MuDocumentController::PortraitBinarySearchFirstEqualLarger(double position) const
{
    return layout.PortraitBinarySearchFirstEqualLarger(position);
}

QSizeF MuDocumentController::pageBox(int page) const
{
    return layout.pageBox(page);
}

QRectF MuDocumentController::pageFrame(int page) const
{
    return layout.pageFrame(page, backView ? backView->frame().width() : 0.0);
}

// The top of the current page's row.
double MuDocumentController::currentRowTop() const
{
    return layout.pageRowTop(current);
}

// G. The visible part of a page view, in its own coordinates; empty when
// none of it lies in the page band.
QRectF MuDocumentController::visiblePartOfPageView(const MuPageViewBase *pageView) const
{
    if (!pageView || !canvas_)
        return {};
    const QPointF origin = canvas_->visibleOrigin();
    const QRectF band(origin, QSizeF(layout.screenWidth, layout.screenHeight - kToolbarBand));
    const QRectF frame = pageView->frame();
    const QRectF part = band.intersected(frame);
    if (part.isNull() || part.width() <= 0 || part.height() <= 0)
        return {};
    return part.translated(-frame.topLeft());
}

QList<MuPageViewBase *> MuDocumentController::pageViews() const
{
    return backView ? backView->pageViews() : QList<MuPageViewBase *>();
}

MuPageViewBase *MuDocumentController::pageViewOfPage(int page) const
{
    for (MuPageViewBase *pageView : pageViews())
        if (pageView->number() == page)
            return pageView;
    return nullptr;
}

// ---------------------------------------------------------------------------
// D, E. One layout pass

void MuDocumentController::boundsDidChangeNotification()
{
    // Until the opening's first pass has put the remembered page at the
    // top, the scroll position says nothing of the current page.
    if (layout.screenWidth == 0 || !canvas_ || firstLayoutPending_)
        return;
    const double y0 = canvas_->visibleOrigin().y();
    const int N = layout.pageCount;

    // D. The current page: the page whose row holds the middle of the band.
    if (collectionFileModel && current >= 0)
        collectionFileModel->currentPage = static_cast<quint64>(current);
    // A new current page ends what the find bar's previous and next go on from.
    const int before = current;
    setCurrent(layout.currentPageAt(y0));
    if (current != before)
        resetSearch();
    // Written only when it changes: setting the toolbar's text lays the
    // toolbar out and paints it again.
    const QString pageText = QString::number(current + 1), totalText = QStringLiteral(" / %1").arg(N);
    if (pageText != currentPageText_ || totalText != totalPageText_ ||
        toolView()->pageTextField->text() != pageText)
        setCurrentPageText(pageText, totalText);

    // E. The pages in sight, [first, last).
    const auto [first, last] = layout.pagesInSight(y0);
    const double s = layout.zoom.ratio;

    for (MuPageViewBase *pageView : pageViews())
        if (pageView->number() < first || pageView->number() >= last)
            pageView->removeFromSuperview();

    const bool moving = scroll_animating || scale_animating;
    for (int i = std::max(first, 0); i < std::min(last, N); ++i) {
        if (MuPageViewBase *pageView = pageViewOfPage(i)) {
            if (moving)
                continue;
            const QRectF part = visiblePartOfPageView(pageView);
            if (!part.isEmpty())
                pageView->reSizeImageWithSize(pageBox(i), part, s);
            handPageAnnotations(pageView);
        } else {
            finishDownload = nullptr;
            createPageView(i);
        }
    }
}

// ---------------------------------------------------------------------------
// F. Making a page view

void MuDocumentController::createPageView(int page)
{
    if (page < 0 || page >= layout.pageCount || !docRef || !backView || pageViewOfPage(page))
        return;
    const QSizeF box = pageBox(page);
    // The first page's image becomes the home screen's thumbnail.
    MuPageViewBase::BackImageBlock backImage;
    if (page == 0) {
        QPointer<MuDocumentController> weak(this);
        backImage = [weak](const QImage &image) {
            if (weak)
                weak->saveFirstImage(image);
        };
    }
    MuPageViewBase *pageView = pageViewFactory(pageFrame(page), docRef, page, std::move(backImage));
    if (!pageView)
        return;
    if (auto *real = dynamic_cast<MuPageView *>(pageView))
        real->setDelegate(this);
    backView->addPageView(pageView);
    // Kept by the page view until its overlay exists: an online page gets
    // one once its piece has arrived.
    handPageAnnotations(pageView);

    if (typeString == kDocumentLocal) {
        if (scroll_animating || scale_animating) {
            pageView->loadPageWithSize(box);
            return;
        }
        const QRectF part = visiblePartOfPageView(pageView);
        if (!part.isEmpty())
            pageView->reSizeImageWithSize(box, part, layout.zoom.ratio);
        return;
    }
    // An online page is rendered by the piece chain once its page file is
    // on disk.
    startVisiblePageChain(page);
}

// ---------------------------------------------------------------------------
// H. Going to a page

void MuDocumentController::loadNewPage(int page, VoidBlock finish)
{
    finishDownload = finish;
    setCurrent(page);
    if (current < 0)
        setCurrent(0);
    if (current >= layout.pageCount)
        setCurrent(layout.pageCount - 1);

    if (canvas_) {
        const QPointF origin = canvas_->visibleOrigin();
        canvas_->scrollPoint(QPointF(origin.x(), currentRowTop()));
    }
    setCurrentPageText(QString::number(current + 1), QStringLiteral(" / %1").arg(layout.pageCount));

    const int c = current;
    const bool existed = pageViewOfPage(c - 1) || pageViewOfPage(c) || pageViewOfPage(c + 1);
    for (int p : {c, c - 1, c + 1})
        if (!pageViewOfPage(p))
            createPageView(p);

    // A local page needs no download: its view stands once made.
    if (existed || typeString == kDocumentLocal) {
        finishDownload = nullptr;
        if (finish)
            finish();
    }
}

// ---------------------------------------------------------------------------
// I. Scroll tracking

void MuDocumentController::calculateScrollPosition()
{
    const QPointF p = canvas_ ? canvas_->visibleOrigin() : QPointF();
    const double z = layout.zoom.ratio;
    bool due = false;
    if (std::abs(p.x() - scrollPosition.x()) > kTrackingThreshold ||
        std::abs(p.y() - scrollPosition.y()) > kTrackingThreshold) {
        scroll_animating = true;
    } else {
        due = scroll_animating;
        scroll_animating = false;
    }
    if (std::abs(z - scrollScale) > kTrackingThreshold) {
        scale_animating = true;
    } else if (scale_animating) {
        scale_animating = false;
        due = true;
    }
    if (due)
        boundsDidChangeNotification();
    scrollPosition = p;
    scrollScale = z;
}

} // namespace qn
