// Zoom operations of the document controller and the re-layout for a
// document area of a new size.
#include "MuDocumentController.h"

#include "MuScrollView.h"
#include "MuToolView.h"
#include "MuToolViewDegate.h"
#include "MuZoomRatios.h"

#include <algorithm>
#include <optional>

namespace qn {
namespace {

constexpr double kPageGap = 10.0;
constexpr double kToolbarBand = 40.0;

} // namespace

const QHash<QString, double> &zoomRatioTexts()
{
    static const QHash<QString, double> table = {
        {QStringLiteral("8.33%"), static_cast<double>(0.0833f)},
        {QStringLiteral("12.5%"), 0.125},
        {QStringLiteral("25%"), 0.25},
        {QStringLiteral("50%"), 0.5},
        {QStringLiteral("75%"), 0.75},
        {QStringLiteral("100%"), 1.0},
        {QStringLiteral("125%"), 1.25},
        {QStringLiteral("150%"), 1.5},
        {QStringLiteral("200%"), 2.0},
        {QStringLiteral("400%"), 4.0},
        {QStringLiteral("800%"), 8.0},
        {QStringLiteral("1600%"), 16.0},
        {QStringLiteral("3200%"), 32.0},
        {QStringLiteral("6400%"), 64.0},
    };
    return table;
}

void MuDocumentController::scaleToAdaptPage()
{
    setZoomTitle(QStringLiteral("适合页面"));
    adaptType = 1;
    scale = 1.0;
    resetupFrame(QRectF(0, 0, screenWidth, screenHeight));
}

void MuDocumentController::scaleToRealSize()
{
    setZoomTitle(QStringLiteral("实际大小"));
    adaptType = 0;
    scale = 1.0;
    resetupFrame(QRectF(0, 0, screenWidth, screenHeight));
}

void MuDocumentController::scaleToAdaptContent()
{
    setZoomTitle(QStringLiteral("适合内容"));
    adaptType = 1;
    scale = 1.0;
    resetupFrame(QRectF(0, 0, screenWidth, screenHeight));
}

// Fit width is a toggle: the second one restores the mode and zoom that
// the first one replaced.
void MuDocumentController::scaleToAdaptWidth()
{
    setZoomTitle(QStringLiteral("适合宽度"));
    if (backAdaptWidth) {
        backAdaptWidth = false;
        adaptType = backAdaptWidthAdaptType;
        scale = backAdaptWidthScale;
        backAdaptWidthColumnsNumber = ColumnsNumber;
    } else {
        backAdaptWidth = true;
        backAdaptWidthAdaptType = adaptType;
        backAdaptWidthScale = scale;
        backAdaptWidthColumnsNumber = ColumnsNumber;
        adaptType = 2;
        // No width to fit without a first page: the zoom stays at 1.
        if (firstPageWidth > 0)
            scale = (ColumnsNumber == 1 ? screenWidth : screenWidth * 0.5) / firstPageWidth;
        else
            scale = 1.0;
    }
    resetupFrame(QRectF(0, 0, screenWidth, screenHeight));
}

void MuDocumentController::scaleToFullScreen()
{
    if (delegate && delegate->respondsToAdaptFullScreenToolView())
        delegate->adaptFullScreenToolView(nullptr);
    fullScreenLayout_ = true;
    layoutSubviews();
    adaptType = 3;
    scale = 1.0;
    setZoomTitle(QStringLiteral("适合页面"));
    resetupFrame(QRectF(0, 0, screenWidth, screenHeight));
}

void MuDocumentController::exitFullScreen()
{
    if (delegate && delegate->respondsToExitFullScreenToolView())
        delegate->exitFullScreenToolView(toolView());
    fullScreenLayout_ = false;
    layoutSubviews();
    adaptType = 1;
    scale = 1.0;
    resetupFrame(QRectF(0, 0, screenWidth, screenHeight));
}

void MuDocumentController::scaleToRatio(double ratio)
{
    setZoomTitle(QStringLiteral("%1%").arg(static_cast<int>(ratio * 100)));
    scale = ratio;
    resetupFrame(QRectF(0, 0, screenWidth, screenHeight));
}

void MuDocumentController::resetupFrame(const QRectF &area)
{
    readDocumentArea(area);
    // The area as read, so that the zero rectangle places the buttons for
    // the stored area too.
    toolView()->adaptButtonFrame(QRectF(0, 0, screenWidth, screenHeight));
    const double x0 = canvas()->visibleOrigin().x();
    if (!docRef || !backView)
        return;

    const double SW = screenWidth;
    const double SH = screenHeight;
    const double s = scale;
    const double w0 = firstPageWidth;
    const double h0 = firstPageHeight;
    const int n = pageCount;
    const int rows = (n + 1) / 2;
    const bool facing = ColumnsNumber != 1;
    const int count = facing ? rows : n;
    const int perRow = facing ? 2 : 1;

    double W = SW;
    double H = 0;
    std::optional<bool> scroller;
    if (adaptType == 1) {
        // A first page without height has no fitted width.
        const double fitted = h0 > 0 ? s * w0 * perRow * (SH - kToolbarBand) / h0 : 0.0;
        W = fitted > SW ? fitted : SW;
        H = kPageGap * count + s * (SH - kToolbarBand) * count;
        scroller = s > 1;
    } else if (adaptType == 3) {
        W = SW;
        H = kPageGap * count + s * SH * count;
    } else {
        const double wide = facing ? s * w0 * 2 + 10 : s * w0;
        W = wide > SW ? (facing ? wide : wide + 20) : SW;
        H = kPageGap * count + s * (facing ? AllEvenNumberPortraitPageHeight : AllPortraitPageHeight);
        H = std::max(H, SH - kToolbarBand);
        scroller = wide > SW;
    }
    if (scroller)
        canvas()->setHasHorizontalScroller(*scroller);
    backView->setFrame(QRectF(0, 0, W, H));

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
            pageView->reSizeImageWithSize(pageBox(page), part, s);
    }
}

} // namespace qn
