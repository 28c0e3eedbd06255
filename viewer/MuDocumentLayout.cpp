// Page layout and scroll tracking of the document controller: the page
// measures and their tables, where each page lies, the current page and the
// pages in sight, and the page views made for them.
#include "MuDocumentController.h"

#include "MuPageView.h"
#include "MuScrollView.h"
#include "Plist.h"
#include "readerTool.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <climits>
#include <cmath>

namespace qn {
namespace {

constexpr double kPageGap = 10.0;
constexpr double kToolbarBand = 40.0;
constexpr double kTrackingThreshold = 0.01;

QString tableText(double value)
{
    return QString::asprintf("%f", value);
}

// Entry i of a table, or fallback outside it.
double tableAt(const QStringList &table, qsizetype i, double fallback = 0.0)
{
    if (i < 0 || i >= table.size())
        return fallback;
    bool ok = false;
    const double v = table.at(i).toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

// A running total at entry i; past the end the total so far.
double totalAt(const QStringList &table, qsizetype i)
{
    if (table.isEmpty() || i < 0)
        return 0.0;
    return tableAt(table, std::min(i, table.size() - 1));
}

// Truncation towards zero into the page-number range without overflow.
int truncated(double v)
{
    if (!std::isfinite(v))
        return v > 0 ? INT_MAX / 4 : INT_MIN / 4;
    return static_cast<int>(std::clamp(std::trunc(v), static_cast<double>(INT_MIN / 4), static_cast<double>(INT_MAX / 4)));
}

// A page that did not load takes the size of the nearest page before it
// that did, or failing that the first one after it; with none, 0 x 0.
void fillFailedPages(std::vector<QSizeF> &sizes, const std::vector<int> &failed)
{
    if (failed.empty())
        return;
    std::vector<bool> bad(sizes.size(), false);
    for (int i : failed)
        if (i >= 0 && static_cast<size_t>(i) < bad.size())
            bad[static_cast<size_t>(i)] = true;
    QSizeF last;
    bool haveLast = false;
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (!bad[i]) {
            last = sizes[i];
            haveLast = true;
        } else if (haveLast) {
            sizes[i] = last;
        }
    }
    size_t firstGood = 0;
    while (firstGood < sizes.size() && bad[firstGood])
        ++firstGood;
    for (size_t i = 0; i < firstGood && firstGood < sizes.size(); ++i)
        sizes[i] = sizes[firstGood];
}

enum class Search { Exact, LastEqualSmaller, FirstEqualLarger };

} // namespace

// ---------------------------------------------------------------------------
// A. Measuring

void MuDocumentController::getPageSize()
{
    PortraitPageSizeArr.clear();
    EvenNumberPortraitPageSizeArr.clear();
    AllPortraitPageSizeArr = QStringList{QStringLiteral("0")};
    AllEvenNumberPortraitPageSizeArr = QStringList{QStringLiteral("0")};
    AllPortraitPageHeight = 0;
    AllEvenNumberPortraitPageHeight = 0;
    firstPageWidth = 0;
    firstPageHeight = 0;
    maxPageWidth = 0;

    std::vector<QSizeF> sizes;
    if (typeString == kDocumentLocal) {
        if (turn_ && docRef && turn_->doc == docRef.get()) {
            sizes = turn_->sizes;
            fillFailedPages(sizes, turn_->failedPages);
        }
    } else {
        const QString folder = readerTool::documentFolder(key);
        const QVariant stored =
            folder.isEmpty() ? QVariant() : plistReadFile(folder + QStringLiteral("/pageSize.plist"));
        const QVariantList entries = stored.toList();
        if (entries.isEmpty())
            return;
        sizes.reserve(static_cast<size_t>(std::max<qsizetype>(entries.size(), pageCount)));
        for (const QVariant &entry : entries) {
            const QVariantMap page = entry.toMap();
            bool okW = false, okH = false;
            const float w = page.value(QStringLiteral("width")).toFloat(&okW);
            const float h = page.value(QStringLiteral("height")).toFloat(&okH);
            sizes.emplace_back(okW && std::isfinite(w) && w > 0 ? w : 0.0f, okH && std::isfinite(h) && h > 0 ? h : 0.0f);
        }
        // A list shorter than the document: the pages past its end take the
        // last listed size, so every page has a place.
        while (sizes.size() < static_cast<size_t>(std::max(0, pageCount)))
            sizes.push_back(sizes.back());
    }

    for (size_t i = 0; i < sizes.size(); ++i) {
        const double w = static_cast<float>(sizes[i].width());
        const double h = static_cast<float>(sizes[i].height());
        if (i == 0) {
            firstPageWidth = w;
            firstPageHeight = h;
            maxPageWidth = w;
        } else if (w > maxPageWidth) {
            maxPageWidth = w;
        }
        float t;
        if (w == 0)
            t = 0;
        else if (w == firstPageWidth)
            t = static_cast<float>(h);
        else
            t = static_cast<float>(firstPageWidth * h / w);
        const QString text = tableText(t);
        PortraitPageSizeArr.append(text);
        AllPortraitPageHeight += t;
        const bool even = i % 2 == 0;
        if (even) {
            EvenNumberPortraitPageSizeArr.append(text);
            AllEvenNumberPortraitPageHeight += t;
        }
        AllPortraitPageSizeArr.append(tableText(AllPortraitPageHeight));
        if (even)
            AllEvenNumberPortraitPageSizeArr.append(tableText(AllEvenNumberPortraitPageHeight));
    }

    // A short document is shown whole: fit page.
    const double height = pageCount < 1 ? AllPortraitPageHeight : AllPortraitPageHeight + kPageGap * (pageCount - 1);
    if (height < screenHeight - kToolbarBand)
        scaleToAdaptPage();
}

// ---------------------------------------------------------------------------
// B. Row tops and the searches

double MuDocumentController::tableHeight(int page) const
{
    return tableAt(PortraitPageSizeArr, page);
}

double MuDocumentController::bandHeight() const
{
    return adaptType == 3 ? screenHeight : screenHeight - kToolbarBand;
}

// One binary search over the row tops top(k) = 10k + s T[k]; in facing
// mode the row found is given as its left page.
int MuDocumentController::searchRows(double x, int mode) const
{
    const bool facing = ColumnsNumber != 1;
    const QStringList &T = facing ? AllEvenNumberPortraitPageSizeArr : AllPortraitPageSizeArr;
    const int n = static_cast<int>(std::min<qsizetype>(T.size(), INT_MAX / 4));
    const auto top = [&](int k) { return kPageGap * k + scale * tableAt(T, k); };
    int lo = 0, hi = n - 1;
    int found = static_cast<Search>(mode) == Search::LastEqualSmaller ? -1 : n;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const double t = top(mid);
        switch (static_cast<Search>(mode)) {
        case Search::Exact:
            if (t == x)
                return facing ? 2 * mid : mid;
            if (t > x) {
                found = mid;
                hi = mid - 1;
            } else {
                lo = mid + 1;
            }
            break;
        case Search::LastEqualSmaller:
            if (t <= x) {
                found = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
            break;
        case Search::FirstEqualLarger:
            if (t >= x) {
                found = mid;
                hi = mid - 1;
            } else {
                lo = mid + 1;
            }
            break;
        }
    }
    return facing ? 2 * found : found;
}

int MuDocumentController::PortraitBinarySearch(double position) const
{
    return searchRows(position, static_cast<int>(Search::Exact));
}

int MuDocumentController::PortraitBinarySearchLastEqualSmaller(double position) const
{
    return searchRows(position, static_cast<int>(Search::LastEqualSmaller));
}

int MuDocumentController::PortraitBinarySearchFirstEqualLarger(double position) const
{
    return searchRows(position, static_cast<int>(Search::FirstEqualLarger));
}

// ---------------------------------------------------------------------------
// C. Where a page lies

QSizeF MuDocumentController::pageBox(int page) const
{
    const double w0 = firstPageWidth;
    const double t = tableHeight(page);
    const bool facing = ColumnsNumber != 1;
    if (isFixedHeightMode()) {
        const double B = bandHeight();
        // A page of table height 0 has no width at a fixed height.
        double bw = t > 0 ? w0 * B / t : 0.0;
        double bh = B;
        const double cap = std::max(0.0, screenWidth / 2 - 5);
        if (facing && bw > cap) {
            bh = bh * cap / bw;
            bw = cap;
        }
        return QSizeF(bw, bh);
    }
    double bw = w0;
    double bh = t;
    if (facing && page % 2 == 1) {
        const double e = tableAt(EvenNumberPortraitPageSizeArr, page / 2);
        if (t > e) {
            bw = w0 * e / t;
            bh = e;
        }
    }
    return QSizeF(bw, bh);
}

QRectF MuDocumentController::pageFrame(int page) const
{
    const double BW = backView ? backView->frame().width() : 0.0;
    const double s = scale;
    const QSizeF box = pageBox(page);
    const QSizeF size(s * box.width(), s * box.height());
    const bool facing = ColumnsNumber != 1;
    if (!facing) {
        if (isFixedHeightMode()) {
            const double B = bandHeight();
            return QRectF(QPointF(BW / 2 - s * box.width() / 2, page * s * B + kPageGap * page), size);
        }
        return QRectF(QPointF(BW / 2 - s * firstPageWidth / 2,
                              kPageGap * page + s * totalAt(AllPortraitPageSizeArr, page)),
                      size);
    }
    const int r = page / 2;
    const bool left = page % 2 == 0;
    double y;
    if (isFixedHeightMode())
        y = r * s * bandHeight() + kPageGap * r;
    else
        y = kPageGap * r + s * totalAt(AllEvenNumberPortraitPageSizeArr, r);
    const double x = left ? BW / 2 - 5 - size.width() : BW / 2 + 5;
    return QRectF(QPointF(x, y), size);
}

// The top of the current page's row.
double MuDocumentController::currentRowTop() const
{
    return rowTop(ColumnsNumber != 1 ? std::max(0, current) / 2 : std::max(0, current));
}

double MuDocumentController::rowTop(int row) const
{
    const double s = scale;
    if (adaptType == 1)
        return kPageGap * row + s * (screenHeight - kToolbarBand) * row;
    if (adaptType == 3)
        return kPageGap * row + s * screenHeight * row;
    const QStringList &T = ColumnsNumber != 1 ? AllEvenNumberPortraitPageSizeArr : AllPortraitPageSizeArr;
    return kPageGap * row + s * totalAt(T, row);
}

// G. The visible part of a page view, in its own coordinates; empty when
// none of it lies in the page band.
QRectF MuDocumentController::visiblePartOfPageView(const MuPageViewBase *pageView) const
{
    if (!pageView || !canvas_)
        return {};
    const QPointF origin = canvas_->visibleOrigin();
    const QRectF band(origin, QSizeF(screenWidth, screenHeight - kToolbarBand));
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
    if (screenWidth == 0 || !canvas_)
        return;
    const QPointF origin = canvas_->visibleOrigin();
    const double y0 = origin.y();
    const double s = scale;
    const double SH = screenHeight;
    const int N = pageCount;
    const bool facing = ColumnsNumber != 1;
    const bool fixed = isFixedHeightMode();
    const double R = s * bandHeight() + kPageGap;

    // D. The current page: the page whose row holds the middle of the band.
    if (collectionFileModel && current >= 0)
        collectionFileModel->currentPage = static_cast<quint64>(current);
    const double m = y0 + (SH - kToolbarBand) * 0.5;
    int c;
    if (fixed)
        c = facing ? 2 * truncated(m / R) : truncated(m / R);
    else
        c = PortraitBinarySearch(m) - 1;
    if (c < 0)
        c = 0;
    if (c >= N)
        c = N - 1;
    // A change of page resets the search state once search exists.
    setCurrent(c);
    setCurrentPageText(QString::number(current + 1), QStringLiteral(" / %1").arg(N));

    // E. The pages in sight, [first, last).
    int first, last;
    if (fixed && !facing) {
        first = std::min(std::max(truncated(y0 / R), 0), N - 1);
        last = std::min(std::max(truncated((y0 + SH) / R + 1), 0), N);
    } else if (fixed) {
        first = std::min(std::max(2 * truncated(y0 / R) - 2, 0), N - 1);
        last = adaptType == 1 ? 2 * truncated((y0 + SH) / R) + 2 : 2 * truncated((y0 + SH) / R + 1) + 2;
        last = std::min(std::max(last, 0), N);
    } else {
        first = PortraitBinarySearchLastEqualSmaller(y0);
        last = PortraitBinarySearchFirstEqualLarger(y0 + SH);
    }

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
    if (page < 0 || page >= pageCount || !docRef || !backView || pageViewOfPage(page))
        return;
    const QSizeF box = pageBox(page);
    // The first page's image becomes the thumbnail once the online
    // document's piece chain exists; until then nothing is kept.
    MuPageViewBase *pageView = pageViewFactory(pageFrame(page), docRef, page, MuPageViewBase::BackImageBlock());
    if (!pageView)
        return;
    if (auto *real = dynamic_cast<MuPageView *>(pageView))
        real->setDelegate(this);
    backView->addPageView(pageView);

    if (typeString == kDocumentLocal) {
        if (scroll_animating || scale_animating) {
            pageView->loadPageWithSize(box);
            return;
        }
        const QRectF part = visiblePartOfPageView(pageView);
        if (!part.isEmpty())
            pageView->reSizeImageWithSize(box, part, scale);
    }
    // An online page is rendered by the piece chain once its page file is
    // on disk.
}

// ---------------------------------------------------------------------------
// H. Going to a page

void MuDocumentController::loadNewPage(int page, VoidBlock finish)
{
    finishDownload = finish;
    setCurrent(page);
    if (current < 0)
        setCurrent(0);
    if (current >= pageCount)
        setCurrent(pageCount - 1);

    if (canvas_) {
        const QPointF origin = canvas_->visibleOrigin();
        canvas_->scrollPoint(QPointF(origin.x(), currentRowTop()));
    }
    setCurrentPageText(QString::number(current + 1), QStringLiteral(" / %1").arg(pageCount));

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
    const double z = scale;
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
