// Layout and zoom of a document as values: where every page lies for a
// zoom and a document area, which pages are in sight, and which page is
// current. Nothing here touches a widget or the engine, so all of it is
// computed and tested on its own; the document controller holds one
// PageLayout and forwards its layout methods to it.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace qn {

// How the zoom is chosen. Ratio is a zoom of its own (actual size is the
// ratio 1); the fit modes derive it from the document area.
enum class ZoomMode {
    Ratio,
    FitPage,
    FitWidth,
    FullScreen,
};

// The zoom and the page arrangement of a document view.
struct ZoomState {
    ZoomMode mode = ZoomMode::Ratio;
    double ratio = 1.25;
    int columns = 1; // 1 continuous, otherwise facing pages

    // What a fit width undoes: set by fit width, so that fit width again
    // right after it goes back. Any other zoom or page arrangement chosen in
    // between ends it, and fit width then fits the row again.
    bool backAdaptWidth = false;
    ZoomMode backMode = ZoomMode::FitPage;
    double backRatio = 1.25;
    int backColumns = 1;
    QString backTitle; // the zoom list's title of what fit width replaced

    bool facing() const { return columns != 1; }
    // Fit page and full screen give every row the band's height.
    bool fixedHeight() const { return mode == ZoomMode::FitPage || mode == ZoomMode::FullScreen; }

    // The zoom state of a new document view before its settings are read.
    static ZoomState initial() { return {}; }
    // A fit mode or ratio chosen anew.
    void choose(ZoomMode newMode, double newRatio);
    // A ratio within the current mode (a zoom step, a ratio from the list).
    // A ratio chosen in fit width is kept as it is, so it stops following
    // the area's width: it becomes a ratio of its own (laid out alike).
    void chooseRatio(double newRatio);
    // Fit width, or right after a fit width back to what it replaced. No
    // first page width means nothing to fit: the ratio is 1. Gives the zoom
    // list's title for the zoom now shown; shownTitle is the one shown
    // before.
    QString toggleFitWidth(double screenWidth, double firstPageWidth, const QString &shownTitle);
    // The ratio that fits a row into the area: the first page's width, or
    // with facing pages the pair and the gap between them.
    double fitWidthRatio(double screenWidth, double firstPageWidth) const;
    // One page per row or facing pages; in fit width the new row is fitted
    // to the width again.
    void setColumns(int count, double screenWidth, double firstPageWidth);
    // In fit width the row is fitted again to an area of a new width; any
    // other zoom stays as it is.
    void fitToArea(double screenWidth, double firstPageWidth);

    bool operator==(const ZoomState &) const = default;
};

// The zoom list's entries and the stored default zoom are labels; this is
// the one place that reads them. Labels go no further than this.
struct ZoomPreset {
    enum Kind { FitPage, ActualSize, FitWidth, FitContent, FullScreen, Ratio, Unset };
    Kind kind = ActualSize;
    double ratio = 1.0; // for Ratio
};
// The preset a label names; none for a text that is not a zoom label. "-"
// (no zoom chosen) is Unset.
std::optional<ZoomPreset> zoomPresetForLabel(const QString &label);
// The title the toolbar shows for a ratio ("125%").
QString zoomRatioTitle(double ratio);

// The shared entries of a layout table. Copies share the entries (the
// opening's result, the controller and its layout all hold the same
// tables); a copy that is appended to gets its own.
template <typename Entry>
class SharedEntries {
public:
    qsizetype size() const { return values_ ? qsizetype(values_->size()) : 0; }
    bool isEmpty() const { return size() == 0; }
    void reserve(qsizetype n) { own().reserve(size_t(std::max<qsizetype>(n, 0))); }
    void append(Entry value) { own().push_back(value); }
    // The entries as "%f" texts.
    QStringList texts() const
    {
        QStringList out;
        out.reserve(size());
        for (qsizetype i = 0; i < size(); ++i)
            out.append(QString::number(double((*values_)[size_t(i)]), 'f', 6));
        return out;
    }
    size_t bytes() const { return values_ ? values_->capacity() * sizeof(Entry) : 0; }

protected:
    // Entry i as kept; i within the table.
    Entry raw(qsizetype i) const { return (*values_)[size_t(i)]; }

private:
    std::vector<Entry> &own()
    {
        if (!values_)
            values_ = std::make_shared<std::vector<Entry>>();
        else if (values_.use_count() > 1)
            values_ = std::make_shared<std::vector<Entry>>(*values_);
        return *values_;
    }
    std::shared_ptr<std::vector<Entry>> values_;
};

// A table of page heights: one float an entry (a text per entry took about
// 80 bytes, and a long document has millions). An entry reads back as the
// "%f" text the tables were kept as once would (six decimals), so every
// computation sees the same rounded values.
class UnitTable : public SharedEntries<float> {
public:
    // Entry i rounded as its "%f" text; fallback outside the table or for
    // an entry that is not a finite number.
    double at(qsizetype i, double fallback = 0.0) const;
};

// A table of running sums of page heights: one double an entry, read back
// as kept. A sum of float heights in a double is exact while it stays
// below 2^53 times the last bit of the finest height (for A4 pages, whose
// last bit is 2^-14, up to 2^39 units: hundreds of times the page bound's
// document), so a page's top lies where the pages above it end, at every
// zoom. (A float sum rounds each page's slot to 8 units at 100,000 pages
// and to 128 near the page bound.)
class SumTable : public SharedEntries<double> {
public:
    // Entry i; fallback outside the table or for an entry that is not a
    // finite number.
    double at(qsizetype i, double fallback = 0.0) const;
};

// Page units: the document's page sizes scaled to the width of page 0.
// The heights are kept as floats, their running sums (which the searches
// and the page frames read) as doubles.
struct PageTables {
    double firstPageWidth = 0;
    double firstPageHeight = 0;
    double maxPageWidth = 0;
    // The smallest table height above 0: at a fixed height the page of
    // that height is the widest.
    double minPageHeight = 0;
    UnitTable PortraitPageSizeArr;
    SumTable AllPortraitPageSizeArr;
    UnitTable EvenNumberPortraitPageSizeArr;
    SumTable AllEvenNumberPortraitPageSizeArr;
    double AllPortraitPageHeight = 0;
    double AllEvenNumberPortraitPageHeight = 0;

    // The tables of page sizes; pages listed as failed take the size of
    // the nearest good page before them, else after them. A pure function
    // of its input, so a long document's tables can be made off the main
    // thread.
    static PageTables measured(std::vector<QSizeF> sizes, const std::vector<int> &failedPages = {});
    // The tables of the sizes a site document's folder keeps (the list of
    // "pageSize.plist": one width/height entry per page). A size that is
    // not a positive number counts as 0; a list shorter than the document
    // lends its last size to the pages past its end. No list, empty tables.
    static PageTables fromStoredSizes(const QVariant &stored, int pageCount);
    // What the tables hold on the heap.
    size_t bytes() const
    {
        return PortraitPageSizeArr.bytes() + AllPortraitPageSizeArr.bytes() + EvenNumberPortraitPageSizeArr.bytes() +
               AllEvenNumberPortraitPageSizeArr.bytes();
    }
};

struct PageLayout : PageTables {
    static constexpr double kPageGap = 10.0;
    static constexpr double kToolbarBand = 40.0;
    // What fit page leaves free below a page in the pages' area, so that
    // the page's bottom edge shows.
    static constexpr double kFitPageMargin = 40.0;

    int pageCount = 0;

    // The document area (SW, SH, the toolbar's band included) and the zoom.
    double screenWidth = 0;
    double screenHeight = 0;
    ZoomState zoom;

    // A document area of a new size (the toolbar's band included); in fit
    // width the row is fitted to its width.
    void setArea(double width, double height);
    // Fills the tables from page sizes (see PageTables::measured).
    void measure(std::vector<QSizeF> sizes, const std::vector<int> &failedPages = {});
    // Takes tables measured elsewhere.
    void adoptTables(PageTables tables) { static_cast<PageTables &>(*this) = std::move(tables); }
    // Sets the zoom a document opens at from the stored default's label
    // and gives the zoom list's title for it, so the list names the zoom
    // the pages get: a fit mode or a ratio; fit width only with a first
    // page to fit, else at 1; fit content as fit page; "-" is actual size;
    // no label (nothing stored) fit page; any other text 125%.
    QString applyDefaultZoom(const QString &label);
    // Whether the whole document fits the band at zoom 1 (so it opens at
    // fit page).
    bool fitsBand() const;

    // The height of the pages' area in sight (the toolbar's band taken
    // off, except in full screen).
    double visibleHeight() const;
    // The height a row gets at zoom 1 in the fixed-height modes: the whole
    // screen in full screen, the area in sight less its margin in fit page.
    double bandHeight() const;
    double tableHeight(int page) const;

    // Binary searches over the row tops top(k) = 10k + zoom x T[k]; in
    // facing mode the row found is given as its left page. Exact: the row
    // at x, else the first row below it; the others as named.
    int PortraitBinarySearch(double position) const;
    int PortraitBinarySearchLastEqualSmaller(double position) const;
    int PortraitBinarySearchFirstEqualLarger(double position) const;

    // Page i's box at zoom 1 and its frame in a document view of width
    // backWidth.
    QSizeF pageBox(int page) const;
    QRectF pageFrame(int page, double backWidth) const;
    double rowTop(int row) const;
    double pageRowTop(int page) const;

    // The document view's size for the area, and whether it needs a
    // horizontal scroller (none: leave it as it is).
    struct DocumentSize {
        QSizeF size;
        std::optional<bool> horizontalScroller;
    };
    DocumentSize documentSize() const;

    // The current page for a view scrolled to y0: the page whose row holds
    // the middle of the band (with facing pages the row's left page),
    // clamped to the document.
    int currentPageAt(double y0) const;
    // The pages in sight at y0, [first, last).
    struct PageRange {
        int first = 0;
        int last = 0;
    };
    PageRange pagesInSight(double y0) const;
    // Where a next- or previous-page step from y0 scrolls to, landing on
    // page `target` (already clamped).
    double jumpTarget(double y0, int target, bool next) const;
    // Where a screen down or up from y0 scrolls to (the scroll view keeps
    // it within the document). At a fixed height it lands on the top of
    // the row that comes into sight, and moves a screen only where no row
    // top lies within it.
    double screenStepTarget(double y0, bool next) const;

private:
    int searchRows(double position, int mode) const;
    // The width the widest row needs at the zoom: the page, or the pair
    // placed about the middle.
    double widestRowWidth() const;
};

} // namespace qn
