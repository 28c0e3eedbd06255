// Zoom operations of the document controller and the re-layout for a
// document area of a new size.
#include "MuDocumentController.h"
#include "DelegateMessage.h"

#include "MuScrollView.h"
#include "MuToolView.h"
#include "MuToolViewDegate.h"

namespace qn {

void MuDocumentController::scaleToAdaptPage()
{
    setZoomTitle(QStringLiteral("适合页面"));
    layout.zoom.choose(ZoomMode::FitPage, 1.0);
    resetupFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
}

void MuDocumentController::scaleToRealSize()
{
    setZoomTitle(QStringLiteral("实际大小"));
    layout.zoom.choose(ZoomMode::Ratio, 1.0);
    resetupFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
}

void MuDocumentController::scaleToAdaptContent()
{
    setZoomTitle(QStringLiteral("适合内容"));
    layout.zoom.choose(ZoomMode::FitPage, 1.0);
    resetupFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
}

// Fit width fits the row to the width; right after a fit width it goes
// back to the mode and zoom (and the list's title) that it replaced.
void MuDocumentController::scaleToAdaptWidth()
{
    setZoomTitle(layout.zoom.toggleFitWidth(layout.screenWidth, layout.firstPageWidth, zoomTitle_));
    resetupFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
}

void MuDocumentController::scaleToFullScreen()
{
    sendMessage(delegate, MuToolViewDegate::Message::adaptFullScreenToolView,
                &MuToolViewDegate::adaptFullScreenToolView, nullptr);
    fullScreenLayout_ = true;
    layoutSubviews();
    layout.zoom.choose(ZoomMode::FullScreen, 1.0);
    setZoomTitle(QStringLiteral("适合页面"));
    resetupFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
}

void MuDocumentController::exitFullScreen()
{
    sendMessage(delegate, MuToolViewDegate::Message::exitFullScreenToolView, &MuToolViewDegate::exitFullScreenToolView,
                toolView());
    fullScreenLayout_ = false;
    layoutSubviews();
    layout.zoom.choose(ZoomMode::FitPage, 1.0);
    resetupFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
}

void MuDocumentController::scaleToRatio(double ratio)
{
    setZoomTitle(zoomRatioTitle(ratio));
    layout.zoom.chooseRatio(ratio);
    resetupFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
}

void MuDocumentController::resetupFrame(const QRectF &area)
{
    readDocumentArea(area);
    // The area as read, so that the zero rectangle places the buttons for
    // the stored area too.
    toolView()->adaptButtonFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
    const double x0 = canvas()->visibleOrigin().x();
    if (!docRef || !backView)
        return;

    // Sizing the document view clamps the scroll position to the new size,
    // and the layout pass that runs for it takes the page at the clamped
    // position (the last one, after a shrink) as current: the page to keep
    // is the one current before.
    const int page = current;
    const PageLayout::DocumentSize size = layout.documentSize();
    if (size.horizontalScroller)
        canvas()->setHasHorizontalScroller(*size.horizontalScroller);
    backView->setFrame(QRectF(QPointF(0, 0), size.size));
    setCurrent(page);

    // The current page's row goes to the top; the scroll runs a layout pass
    // of its own for the new position.
    canvas()->scrollPoint(QPointF(x0, currentRowTop()));

    // Every page view left gets its new frame and, where it shows, a render
    // of its visible part at the position the view now has.
    for (MuPageViewBase *pageView : pageViews()) {
        const int page = pageView->number();
        pageView->setFrame(pageFrame(page));
        const QRectF part = visiblePartOfPageView(pageView);
        if (!part.isEmpty())
            pageView->reSizeImageWithSize(pageBox(page), part, layout.zoom.ratio);
    }
}

} // namespace qn
