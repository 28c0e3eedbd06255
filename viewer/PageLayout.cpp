#include "PageLayout.h"

#include <QHash>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <cmath>

namespace qn {
namespace {

constexpr double kGap = PageLayout::kPageGap;
constexpr double kBand = PageLayout::kToolbarBand;

// A float times 10^6 is exact in a double (24 bits and 20), so the nearest
// whole number to it, ties to even, is the sixth decimal "%f" writes, and
// that over 10^6 is the double the text reads back as. An exact tie is
// left to the text itself.
double sixDecimals(float value)
{
    const double scaled = double(value) * 1e6;
    const double whole = std::nearbyint(scaled);
    if (std::fabs(scaled - whole) == 0.5)
        return QString::number(double(value), 'f', 6).toDouble();
    return whole / 1e6;
}

// Entry i of a table, or fallback outside it.
template <typename Table>
double tableAt(const Table &table, qsizetype i, double fallback = 0.0)
{
    return table.at(i, fallback);
}

// A running total at entry i; past the end the total so far.
double totalAt(const SumTable &table, qsizetype i)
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
    return static_cast<int>(
        std::clamp(std::trunc(v), static_cast<double>(INT_MIN / 4), static_cast<double>(INT_MAX / 4)));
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

double UnitTable::at(qsizetype i, double fallback) const
{
    if (i < 0 || i >= size())
        return fallback;
    const float v = raw(i);
    return std::isfinite(v) ? sixDecimals(v) : fallback;
}

double SumTable::at(qsizetype i, double fallback) const
{
    if (i < 0 || i >= size())
        return fallback;
    const double v = raw(i);
    return std::isfinite(v) ? v : fallback;
}

// ---------------------------------------------------------------------------
// Zoom

double ZoomState::fitWidthRatio(double screenWidth, double firstPageWidth) const
{
    if (!(firstPageWidth > 0))
        return 1.0;
    return (columns == 1 ? screenWidth : std::max(0.0, screenWidth - kGap) * 0.5) / firstPageWidth;
}

void ZoomState::choose(ZoomMode newMode, double newRatio)
{
    mode = newMode;
    ratio = newRatio;
    backAdaptWidth = false;
}

void ZoomState::chooseRatio(double newRatio)
{
    choose(mode == ZoomMode::FitWidth ? ZoomMode::Ratio : mode, newRatio);
}

void ZoomState::fitToArea(double screenWidth, double firstPageWidth)
{
    if (mode == ZoomMode::FitWidth)
        ratio = fitWidthRatio(screenWidth, firstPageWidth);
}

void ZoomState::setColumns(int count, double screenWidth, double firstPageWidth)
{
    columns = count;
    backAdaptWidth = false;
    if (mode == ZoomMode::FitWidth)
        ratio = fitWidthRatio(screenWidth, firstPageWidth);
}

QString ZoomState::toggleFitWidth(double screenWidth, double firstPageWidth, const QString &shownTitle)
{
    backColumns = columns;
    if (backAdaptWidth) {
        backAdaptWidth = false;
        mode = backMode;
        ratio = backRatio;
        return backTitle;
    }
    backAdaptWidth = true;
    backMode = mode;
    backRatio = ratio;
    backTitle = shownTitle;
    mode = ZoomMode::FitWidth;
    ratio = fitWidthRatio(screenWidth, firstPageWidth);
    return QStringLiteral("适合宽度");
}

std::optional<ZoomPreset> zoomPresetForLabel(const QString &label)
{
    static const QHash<QString, ZoomPreset> table = {
        {QStringLiteral("适合页面"), {ZoomPreset::FitPage, 1.0}},
        {QStringLiteral("实际大小"), {ZoomPreset::ActualSize, 1.0}},
        {QStringLiteral("-"), {ZoomPreset::Unset, 1.0}},
        {QStringLiteral("适合宽度"), {ZoomPreset::FitWidth, 1.0}},
        {QStringLiteral("适合内容"), {ZoomPreset::FitContent, 1.0}},
        {QStringLiteral("全屏模式"), {ZoomPreset::FullScreen, 1.0}},
        {QStringLiteral("8.33%"), {ZoomPreset::Ratio, static_cast<double>(0.0833f)}},
        {QStringLiteral("12.5%"), {ZoomPreset::Ratio, 0.125}},
        {QStringLiteral("25%"), {ZoomPreset::Ratio, 0.25}},
        {QStringLiteral("50%"), {ZoomPreset::Ratio, 0.5}},
        {QStringLiteral("75%"), {ZoomPreset::Ratio, 0.75}},
        {QStringLiteral("100%"), {ZoomPreset::Ratio, 1.0}},
        {QStringLiteral("125%"), {ZoomPreset::Ratio, 1.25}},
        {QStringLiteral("150%"), {ZoomPreset::Ratio, 1.5}},
        {QStringLiteral("200%"), {ZoomPreset::Ratio, 2.0}},
        {QStringLiteral("400%"), {ZoomPreset::Ratio, 4.0}},
        {QStringLiteral("800%"), {ZoomPreset::Ratio, 8.0}},
        {QStringLiteral("1600%"), {ZoomPreset::Ratio, 16.0}},
        {QStringLiteral("3200%"), {ZoomPreset::Ratio, 32.0}},
        {QStringLiteral("6400%"), {ZoomPreset::Ratio, 64.0}},
    };
    const auto it = table.constFind(label);
    if (it == table.constEnd())
        return std::nullopt;
    return it.value();
}

QString zoomRatioTitle(double ratio)
{
    return QStringLiteral("%1%").arg(static_cast<int>(ratio * 100));
}

// ---------------------------------------------------------------------------
// Measuring

PageTables PageTables::measured(std::vector<QSizeF> sizes, const std::vector<int> &failedPages)
{
    PageTables t;
    fillFailedPages(sizes, failedPages);
    const qsizetype n = static_cast<qsizetype>(sizes.size());
    t.PortraitPageSizeArr.reserve(n);
    t.AllPortraitPageSizeArr.reserve(n + 1);
    t.EvenNumberPortraitPageSizeArr.reserve((n + 1) / 2);
    t.AllEvenNumberPortraitPageSizeArr.reserve((n + 1) / 2 + 1);
    t.AllPortraitPageSizeArr.append(0.0);
    t.AllEvenNumberPortraitPageSizeArr.append(0.0);

    for (size_t i = 0; i < sizes.size(); ++i) {
        const double w = static_cast<float>(sizes[i].width());
        const double h = static_cast<float>(sizes[i].height());
        if (i == 0) {
            t.firstPageWidth = w;
            t.firstPageHeight = h;
            t.maxPageWidth = w;
        } else if (w > t.maxPageWidth) {
            t.maxPageWidth = w;
        }
        float height;
        if (w == 0)
            height = 0;
        else if (w == t.firstPageWidth)
            height = static_cast<float>(h);
        else
            height = static_cast<float>(t.firstPageWidth * h / w);
        if (height > 0 && (t.minPageHeight == 0 || height < t.minPageHeight))
            t.minPageHeight = height;
        t.PortraitPageSizeArr.append(height);
        t.AllPortraitPageHeight += height;
        const bool even = i % 2 == 0;
        if (even) {
            t.EvenNumberPortraitPageSizeArr.append(height);
            t.AllEvenNumberPortraitPageHeight += height;
        }
        t.AllPortraitPageSizeArr.append(t.AllPortraitPageHeight);
        if (even)
            t.AllEvenNumberPortraitPageSizeArr.append(t.AllEvenNumberPortraitPageHeight);
    }
    return t;
}

PageTables PageTables::fromStoredSizes(const QVariant &stored, int pageCount)
{
    const QVariantList entries = stored.toList();
    if (entries.isEmpty())
        return measured({});
    std::vector<QSizeF> sizes;
    sizes.reserve(static_cast<size_t>(std::max<qsizetype>(entries.size(), pageCount)));
    for (const QVariant &entry : entries) {
        const QVariantMap page = entry.toMap();
        bool okW = false, okH = false;
        const float w = page.value(QStringLiteral("width")).toFloat(&okW);
        const float h = page.value(QStringLiteral("height")).toFloat(&okH);
        sizes.emplace_back(okW && std::isfinite(w) && w > 0 ? w : 0.0f, okH && std::isfinite(h) && h > 0 ? h : 0.0f);
    }
    while (sizes.size() < static_cast<size_t>(std::max(0, pageCount)))
        sizes.push_back(sizes.back());
    return measured(std::move(sizes));
}

void PageLayout::setArea(double width, double height)
{
    screenWidth = width;
    screenHeight = height;
    zoom.fitToArea(screenWidth, firstPageWidth);
}

void PageLayout::measure(std::vector<QSizeF> sizes, const std::vector<int> &failedPages)
{
    adoptTables(PageTables::measured(std::move(sizes), failedPages));
}

QString PageLayout::applyDefaultZoom(const QString &label)
{
    // Nothing stored opens as the zoom list starts: fit page.
    const QString shown = label.isEmpty() ? QStringLiteral("适合页面") : label;
    const std::optional<ZoomPreset> preset = zoomPresetForLabel(shown);
    const auto set = [this](ZoomMode mode, double ratio) { zoom.choose(mode, ratio); };
    if (!preset) {
        set(ZoomMode::Ratio, 1.25);
        return zoomRatioTitle(zoom.ratio);
    }
    switch (preset->kind) {
    case ZoomPreset::FitPage:
    case ZoomPreset::FitContent:
        // Fit content measures nothing of its own: it is fit page by name.
        set(ZoomMode::FitPage, 1.0);
        break;
    case ZoomPreset::ActualSize:
    case ZoomPreset::Unset:
        set(ZoomMode::Ratio, 1.0);
        break;
    case ZoomPreset::FitWidth: {
        const bool fits = pageCount > 0 && firstPageWidth > 0 && firstPageHeight > 0;
        set(ZoomMode::FitWidth, fits ? zoom.fitWidthRatio(screenWidth, firstPageWidth) : 1.0);
        break;
    }
    case ZoomPreset::FullScreen:
        set(ZoomMode::FullScreen, 1.0);
        break;
    case ZoomPreset::Ratio:
        set(ZoomMode::Ratio, preset->ratio);
        break;
    }
    return shown;
}

bool PageLayout::fitsBand() const
{
    const double height = pageCount < 1 ? AllPortraitPageHeight : AllPortraitPageHeight + kGap * (pageCount - 1);
    return height < screenHeight - kBand;
}

// ---------------------------------------------------------------------------
// Row tops and the searches

double PageLayout::tableHeight(int page) const
{
    return tableAt(PortraitPageSizeArr, page);
}

double PageLayout::visibleHeight() const
{
    return zoom.mode == ZoomMode::FullScreen ? screenHeight : screenHeight - kBand;
}

double PageLayout::bandHeight() const
{
    if (zoom.mode == ZoomMode::FitPage)
        return std::max(0.0, screenHeight - kBand - kFitPageMargin);
    return visibleHeight();
}

int PageLayout::searchRows(double x, int mode) const
{
    const bool facing = zoom.facing();
    const SumTable &T = facing ? AllEvenNumberPortraitPageSizeArr : AllPortraitPageSizeArr;
    const int n = static_cast<int>(std::min<qsizetype>(T.size(), INT_MAX / 4));
    const double scale = zoom.ratio;
    const auto top = [&](int k) { return kGap * k + scale * tableAt(T, k); };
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

int PageLayout::PortraitBinarySearch(double position) const
{
    return searchRows(position, static_cast<int>(Search::Exact));
}

int PageLayout::PortraitBinarySearchLastEqualSmaller(double position) const
{
    return searchRows(position, static_cast<int>(Search::LastEqualSmaller));
}

int PageLayout::PortraitBinarySearchFirstEqualLarger(double position) const
{
    return searchRows(position, static_cast<int>(Search::FirstEqualLarger));
}

// ---------------------------------------------------------------------------
// Where a page lies

QSizeF PageLayout::pageBox(int page) const
{
    const double w0 = firstPageWidth;
    const double t = tableHeight(page);
    const bool facing = zoom.facing();
    if (zoom.fixedHeight()) {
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
    // The right page of a facing row is no taller than its left page.
    if (facing && page % 2 == 1) {
        const double e = tableAt(EvenNumberPortraitPageSizeArr, page / 2);
        if (t > e) {
            bw = w0 * e / t;
            bh = e;
        }
    }
    return QSizeF(bw, bh);
}

QRectF PageLayout::pageFrame(int page, double backWidth) const
{
    const double BW = backWidth;
    const double s = zoom.ratio;
    const QSizeF box = pageBox(page);
    const QSizeF size(s * box.width(), s * box.height());
    if (!zoom.facing()) {
        if (zoom.fixedHeight()) {
            const double B = bandHeight();
            return QRectF(QPointF(BW / 2 - s * box.width() / 2, page * s * B + kGap * page), size);
        }
        return QRectF(QPointF(BW / 2 - s * firstPageWidth / 2, kGap * page + s * totalAt(AllPortraitPageSizeArr, page)),
                      size);
    }
    const int r = page / 2;
    const bool left = page % 2 == 0;
    double y;
    if (zoom.fixedHeight())
        y = r * s * bandHeight() + kGap * r;
    else
        y = kGap * r + s * totalAt(AllEvenNumberPortraitPageSizeArr, r);
    const double x = left ? BW / 2 - 5 - size.width() : BW / 2 + 5;
    return QRectF(QPointF(x, y), size);
}

double PageLayout::rowTop(int row) const
{
    const double s = zoom.ratio;
    if (zoom.fixedHeight())
        return kGap * row + s * bandHeight() * row;
    const SumTable &T = zoom.facing() ? AllEvenNumberPortraitPageSizeArr : AllPortraitPageSizeArr;
    return kGap * row + s * totalAt(T, row);
}

double PageLayout::pageRowTop(int page) const
{
    return rowTop(zoom.facing() ? std::max(0, page) / 2 : std::max(0, page));
}

PageLayout::DocumentSize PageLayout::documentSize() const
{
    const double SW = screenWidth;
    const double s = zoom.ratio;
    const int n = pageCount;
    const int rows = (n + 1) / 2;
    const bool facing = zoom.facing();
    const int count = facing ? rows : n;

    DocumentSize out;
    // As wide as the widest row as its pages are placed (a facing pair
    // held to the area, and its gap), scrolled sideways whenever that is
    // wider than the area. Less than half a pixel over is the rounding of a
    // row fitted to the width, not a row wider than the area.
    const double wide = widestRowWidth();
    const bool wider = wide - SW > 0.5;
    double W = SW;
    double H = 0;
    if (zoom.fixedHeight()) {
        const double R = s * bandHeight() + kGap;
        H = R * count;
        // Every row can come to the top of the view, the last one too, once
        // the document is taller than the area in sight.
        const double V = visibleHeight();
        if (H > V)
            H = std::max(H, R * (count - 1) + V);
        if (zoom.mode == ZoomMode::FitPage) {
            W = wider ? wide : SW;
            out.horizontalScroller = wider;
        }
    } else {
        W = wider ? (facing ? wide : wide + 20) : SW;
        H = kGap * count + s * (facing ? AllEvenNumberPortraitPageHeight : AllPortraitPageHeight);
        H = std::max(H, screenHeight - kBand);
        out.horizontalScroller = wider;
    }
    out.size = QSizeF(W, H);
    return out;
}

double PageLayout::widestRowWidth() const
{
    const double s = zoom.ratio;
    const double w0 = firstPageWidth;
    // At a natural height every page is laid out at the first page's
    // width (a facing right page at most that); at a fixed height the
    // shortest page in the tables is the widest.
    double widest = w0;
    if (zoom.fixedHeight()) {
        widest = minPageHeight > 0 ? w0 * bandHeight() / minPageHeight : 0.0;
        if (zoom.facing())
            widest = std::min(widest, std::max(0.0, screenWidth / 2 - 5));
    }
    if (!zoom.facing())
        return s * widest;
    // The pair meets at the middle with 5 on each side: the wider page
    // decides how far the row reaches from it.
    return 2 * s * widest + kGap;
}

// ---------------------------------------------------------------------------
// Current page and pages in sight

int PageLayout::currentPageAt(double y0) const
{
    const int N = pageCount;
    const double R = zoom.ratio * bandHeight() + kGap;
    const double m = y0 + (screenHeight - kBand) * 0.5;
    const bool facing = zoom.facing();
    // The row that holds the middle, kept among the document's rows.
    int row;
    if (zoom.fixedHeight())
        row = truncated(m / R);
    else
        row = (facing ? PortraitBinarySearch(m) / 2 : PortraitBinarySearch(m)) - 1;
    row = std::min(row, facing ? (N + 1) / 2 - 1 : N - 1);
    int c = facing ? 2 * row : row;
    if (c < 0)
        c = 0;
    if (c >= N)
        c = N - 1;
    return c;
}

PageLayout::PageRange PageLayout::pagesInSight(double y0) const
{
    const int N = pageCount;
    const double SH = screenHeight;
    const double R = zoom.ratio * bandHeight() + kGap;
    PageRange r;
    if (zoom.fixedHeight() && !zoom.facing()) {
        r.first = std::min(std::max(truncated(y0 / R), 0), N - 1);
        r.last = std::min(std::max(truncated((y0 + SH) / R + 1), 0), N);
    } else if (zoom.fixedHeight()) {
        r.first = std::min(std::max(2 * truncated(y0 / R) - 2, 0), N - 1);
        r.last =
            zoom.mode == ZoomMode::FitPage ? 2 * truncated((y0 + SH) / R) + 2 : 2 * truncated((y0 + SH) / R + 1) + 2;
        r.last = std::min(std::max(r.last, 0), N);
    } else {
        r.first = PortraitBinarySearchLastEqualSmaller(y0);
        r.last = PortraitBinarySearchFirstEqualLarger(y0 + SH);
    }
    return r;
}

// In fit page and full screen every row is one slot high and the move is
// absolute; otherwise it is relative, by the new row's height and the gap.
double PageLayout::jumpTarget(double y, int n, bool next) const
{
    const bool facing = zoom.facing();
    const double s = zoom.ratio;
    const int k = facing ? n / 2 : n; // the row
    const auto value = [](const auto &table, int i) { return i < table.size() ? tableAt(table, i) : 0.0; };
    if (zoom.fixedHeight())
        return k * bandHeight() * s + kGap * k;
    if (!next) {
        const double h = facing ? value(EvenNumberPortraitPageSizeArr, k) : value(PortraitPageSizeArr, k);
        return n == 0 ? 0 : y - kGap - s * h;
    }
    if (facing)
        return kGap * k + s * value(AllEvenNumberPortraitPageSizeArr, k);
    if (n == pageCount - 1)
        return kGap * n + s * value(AllPortraitPageSizeArr, n);
    return y + kGap + s * value(PortraitPageSizeArr, n);
}

double PageLayout::screenStepTarget(double y, bool next) const
{
    const double V = visibleHeight();
    const double plain = next ? y + V : std::max(0.0, y - V);
    if (!zoom.fixedHeight())
        return plain;
    // Row k's top is k x R. Down: the last row whose top lies within the
    // screen below (its gap included), when it is below y. Up: the first
    // whose top lies within the screen above.
    const double R = zoom.ratio * bandHeight() + kGap;
    const int count = zoom.facing() ? (pageCount + 1) / 2 : pageCount;
    if (!(R > 0) || count < 1)
        return plain;
    constexpr double kSlack = 0.5; // scroll positions are whole pixels
    if (next) {
        const int k = std::min(truncated(std::floor((y + V + kGap + kSlack) / R)), count - 1);
        return k * R > y + kSlack ? k * R : plain;
    }
    const int k = std::max(truncated(std::ceil((y - V - kGap - kSlack) / R)), 0);
    return k < count && k * R < y - kSlack ? k * R : plain;
}

} // namespace qn
