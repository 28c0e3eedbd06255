/*
 * Turns a page's stored records (text markups, notes, pen strokes, lines, arrows, rectangles and
 * ellipses) into fill and stroke paths and paints them. Each record goes through makeSection,
 * which either builds its paths or only weighs them in path points and device pixels of ink.
 * shapesOfPage weighs the whole page first, doubling the point stride until the page fits its
 * limits, and then builds at that stride. PageIndex files each record's drawn area on a fixed
 * grid, so hit and redraw queries look only at nearby records; hit tests, note anchors and pasting
 * read the same figures.
 */
#include "PostilDrawing.h"

#include "ColorHelpers.h"
#include "MuPostilParserTool.h"

#include <QPainter>
#include <QPen>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace qn::postil {
namespace {

// A stored number as text; what is not a number reads as 0.
double numberOf(const QString &text)
{
    return finiteNumber(text).value_or(0.0);
}

// The page's reach: geometry beyond it is a malformed record.
struct Reach {
    // Callers set it to kPageSizesOfReach times the page's longer side; holds rejects NaN and
    // infinities as well as values past it.
    double limit = 0;
    bool holds(double v) const { return std::isfinite(v) && std::abs(v) <= limit; }
    bool holds(QPointF p) const { return holds(p.x()) && holds(p.y()); }
    // A rectangle is judged by its top-left corner and its size, so its far corner may lie up to
    // twice the limit away and still be held.
    bool holds(const QRectF &r) const { return holds(r.topLeft()) && holds(r.width()) && holds(r.height()); }
};

// An empty list is within reach, so callers check for emptiness on their own.
template <typename T>
bool allWithin(const Reach &reach, const QList<T> &items)
{
    return std::all_of(items.cbegin(), items.cend(), [&](const T &item) { return reach.holds(item); });
}

QColor colorOf(const MuPostilSectionModel &section, const char *fallback, double alpha)
{
    QString text = section.value(QStringLiteral("color"));
    if (text.isEmpty() && fallback)
        text = QString::fromLatin1(fallback);
    return colorWithHexString(text, alpha);
}

// A missing or non-numeric opacity reads as 0; values are clamped into 0 to 1.
double opacityOf(const MuPostilSectionModel &section)
{
    return std::clamp(numberOf(section.value(QStringLiteral("opacity"))), 0.0, 1.0);
}

double lineWidthOf(const MuPostilSectionModel &section)
{
    // The clamp to kMaxLineWidth is what lets makeSection test a record against the view with one
    // fixed margin before looking at its width.
    return std::clamp(numberOf(section.value(QStringLiteral("width"))), 0.0, kMaxLineWidth);
}

// What a record's figures cost one paint.
struct Cost {
    qsizetype points = 0;
    double ink = 0; // device pixels covered, each overlap again
    Cost &operator+=(const Cost &other)
    {
        points += other.points;
        ink += other.ink;
        return *this;
    }
};

// Makes a record's figures into a shape's paths, or, given no shape, only
// counts what they would cost: a page weighs its records before it makes
// them. Geometry is in page units, costs in device pixels.
class Maker {
public:
    // The stride is at least 1. With pixelsPerUnit 2, pixel_ is 0.5 and pixelArea_ is 4; with no
    // device, pixel_ is 0 and pixelArea_ is 1, and with no view the diagonal is infinite, so costs
    // are not capped.
    Maker(PostilShape *shape, const std::optional<QRectF> &view, DrawDetail detail)
        : shape_(shape), view_(view), stride_(std::max(1, detail.stride)),
          pixel_(detail.pixelsPerUnit > 0 ? 1 / detail.pixelsPerUnit : 0),
          pixelArea_(detail.pixelsPerUnit > 0 ? detail.pixelsPerUnit * detail.pixelsPerUnit : 1),
          viewDiagonal_(view ? std::hypot(view->width(), view->height()) : HUGE_VAL)
    {
    }

    Cost cost;

    int stride() const { return stride_; }

    // Whether an area, widened by margin, reaches into the view.
    bool reaches(const QRectF &area, double margin) const
    {
        return !view_ || area.adjusted(-margin, -margin, margin, margin).intersects(*view_);
    }

    // A filled rectangle. Simplified, one whose part in the view covers
    // the same device pixels as one already made adds nothing and is left
    // out.
    void fillRect(const QRectF &r)
    {
        // Only the part inside the view counts as ink, but the whole rectangle goes into the path.
        const QRectF n = r.normalized();
        const QRectF shown = view_ ? n.intersected(*view_) : n;
        if (stride_ > 1) {
            const double scale = pixel_ > 0 ? 1 / pixel_ : 1;
            // The key is the shown part in whole device pixels: at pixelsPerUnit 2, a left edge at
            // 10.2 becomes 20. The clamp keeps llround within qint64 range.
            auto px = [scale](double v) { return qint64(std::llround(std::clamp(v * scale, -1e15, 1e15))); };
            if (!seen_.insert({px(shown.left()), px(shown.top()), px(shown.right()), px(shown.bottom())}).second)
                return;
        }
        cost.points += 5;
        cost.ink += shown.width() * shown.height() * pixelArea_;
        if (shape_)
            shape_->fill.addRect(r);
    }

    // The wave of a wavy underline along y + h - 1: one unit of amplitude,
    // one unit per step (or a device pixel's worth of whole units, when a
    // unit is smaller), to the last whole unit of the width. Of a wave
    // longer than the view only the stretch in it (and a unit beyond) is
    // made, closed along the line the whole wave closes on, so what shows
    // is filled as the whole wave fills it.
    void wave(const QRectF &r)
    {
        const double base = r.y() + r.height() - 1;
        // A negative width gives -1, which draws only the start point; the width's fraction past
        // the last whole unit is left out.
        const int whole = r.width() >= 0 ? int(std::floor(r.width())) : -1;
        if (whole < 0) { // its start point only: nothing to fill
            moveTo(true, QPointF(r.x(), base));
            return;
        }
        // When a unit is smaller than a device pixel, points are spaced by whole units: pixel_ 2.5
        // gives a step of 3.
        const int step = pixel_ > 1 ? int(std::ceil(pixel_)) : 1;
        int first = 0, last = whole;
        if (view_) {
            // Whole steps from the start, so that the waves of two painted
            // areas meet.
            const double from = std::floor((view_->left() - r.x() - 1) / step) * step;
            const double to = std::ceil((view_->right() - r.x() + 1) / step) * step;
            first = int(std::clamp(from, 0.0, double(whole)));
            last = int(std::clamp(to, 0.0, double(whole)));
            // The unclamped bounds show whether the view misses the wave entirely; in that case
            // nothing is counted or made.
            if (to < 0 || from > whole)
                return;
        }
        auto at = [&](int i) { return QPointF(r.x() + i, base + std::sin(1.5 * i)); };
        // onGrid is the last stepped point not past last: with first 9, last 20 and step 3 it is
        // 18, and count is 5 (9, 12, 15, 18 and 20).
        const int onGrid = first + (last - first) / step * step;
        const qsizetype count = (onGrid - first) / step + 1 + (onGrid != last ? 1 : 0);
        const bool clipped = first > 0 || last < whole;
        cost.points += count + (clipped ? 2 : 0);
        // Ink treats the wave as a band two units tall along the made stretch.
        cost.ink += (last - first) * 2 * pixelArea_;
        if (!shape_)
            return;
        QPainterPath &path = shape_->fill;
        path.moveTo(at(first));
        for (int i = first + step; i <= onGrid; i += step)
            path.lineTo(at(i));
        if (onGrid != last)
            path.lineTo(at(last));
        if (clipped) {
            // rise is the slope of the chord from the wave's start to its last whole unit; the
            // whole wave's fill closes along that chord, so the clipped stretch closes along the
            // same line.
            const double rise = whole > 0 ? std::sin(1.5 * whole) / whole : 0;
            path.lineTo(r.x() + last, base + rise * last);
            path.lineTo(r.x() + first, base + rise * first);
        }
    }

    // A polyline of width: of the points taken (every stride-th and the
    // last), those closer than a device pixel to the one before are
    // dropped, and only the runs of segments that reach into the view are
    // made. A segment outside it by more than its miter shows nothing of
    // itself or of its joins.
    void polyline(const QList<QPointF> &points, double width)
    {
        // At least one point is required, since first() is read; makeSection passes two or more.
        const qsizetype n = points.size();
        const double margin = 2 * width + 2;
        const double thickness = std::max(width, pixel_);
        QPointF from = points.first();
        bool inRun = false;
        // With stride 2 and five points, points 2 and 4 are taken; the last point always ends the
        // walk, whatever the stride.
        for (qsizetype i = stride_;; i += stride_) {
            const bool end = i >= n - 1;
            const QPointF to = points[end ? n - 1 : i];
            const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
            // from advances only when a segment is taken, so short hops add up until one spans a
            // device pixel.
            if (!end && length < pixel_)
                continue;
            const QRectF box = QRectF(from, to).normalized();
            if (reaches(box, margin)) {
                // Each run of segments in the view starts its own subpath, so a stretch outside
                // the view leaves a gap instead of a joining line.
                if (!inRun)
                    moveTo(false, from);
                inRun = true;
                lineTo(false, to);
                // The length is capped at the view diagonal, and the thickness is added once for
                // the caps and joins.
                cost.ink += (std::min(length, viewDiagonal_) + thickness) * thickness * pixelArea_;
            } else {
                inRun = false;
            }
            from = to;
            if (end)
                break;
        }
    }

    // A stroked rectangle or ellipse.
    void outline(const QRectF &r, bool ellipse, double width)
    {
        const double thickness = std::max(width, pixel_);
        // An ellipse is charged 13 path points and a rectangle 5.
        cost.points += ellipse ? 13 : 5;
        cost.ink += std::min(2 * (r.width() + r.height()), 4 * viewDiagonal_) * thickness * pixelArea_;
        if (!shape_)
            return;
        if (ellipse)
            shape_->stroke.addEllipse(r);
        else
            shape_->stroke.addRect(r);
    }

    void fillTriangle(const std::array<QPointF, 3> &corners)
    {
        cost.points += 4;
        // Half the absolute cross product of two sides is the triangle's area in square units.
        cost.ink += std::abs((corners[1].x() - corners[0].x()) * (corners[2].y() - corners[0].y()) -
                             (corners[2].x() - corners[0].x()) * (corners[1].y() - corners[0].y())) /
                    2 * pixelArea_;
        if (!shape_)
            return;
        shape_->fill.addPolygon(QPolygonF({corners[0], corners[1], corners[2]}));
        shape_->fill.closeSubpath();
    }

private:
    // Only called with a shape set, as moveTo and lineTo check.
    QPainterPath &path(bool fill) { return fill ? shape_->fill : shape_->stroke; }
    void moveTo(bool fill, QPointF p)
    {
        ++cost.points;
        if (shape_)
            path(fill).moveTo(p);
    }
    void lineTo(bool fill, QPointF p)
    {
        ++cost.points;
        if (shape_)
            path(fill).lineTo(p);
    }

    PostilShape *shape_;
    std::set<std::array<qint64, 4>> seen_;
    // The member refers to the caller's optional, so a Maker must not outlive the view it was
    // given.
    const std::optional<QRectF> &view_;
    const int stride_;
    const double pixel_;     // page units per device pixel; 0: no device
    const double pixelArea_; // device pixels per square unit
    const double viewDiagonal_;
};

} // namespace

std::optional<double> finiteNumber(const QString &text)
{
    bool ok = false;
    // The text is read at float precision; anything unparsable or not finite gives nullopt.
    const float value = text.trimmed().toFloat(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double anglesWithPoint1(QPointF p1, QPointF p2, QPointF p3)
{
    // Both arms are folded into the first quadrant by absolute offsets, so the result lies between
    // 0 and pi/2.
    const QPointF a(std::abs(p1.x() - p2.x()), std::abs(p1.y() - p2.y()));
    const QPointF b(std::abs(p3.x() - p2.x()), std::abs(p3.y() - p2.y()));
    // An arm under one unit on both axes has no direction, and the angle is 0.
    if ((a.x() < 1 && a.y() < 1) || (b.x() < 1 && b.y() < 1))
        return 0;
    const double angle = std::abs(std::atan2(a.y(), a.x()) - std::atan2(b.y(), b.x()));
    return angle < 1e-6 ? 0 : angle;
}

std::array<QPointF, 3> pointsFromStartPoint(QPointF start, QPointF end)
{
    const QPointF d = end - start;
    const double length = std::hypot(d.x(), d.y());
    const double head = std::min(20.0, length / 3);
    // The shaft's angle with the horizontal; a shaft under one unit wide
    // stands upright.
    const double angle = std::abs(d.x()) < 1 ? M_PI / 2 : anglesWithPoint1(start, end, QPointF(start.x(), end.y()));
    auto sign = [](double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); };
    // From (0, 0) to (3, 4): angle atan2(4, 3), u (0.6, 0.8), head 5 / 3; the corners sit half a
    // head each side of the end along n, and the tip lies a head beyond the end.
    const QPointF u(std::cos(angle) * sign(d.x()), std::sin(angle) * sign(d.y()));
    const QPointF n(-u.y(), u.x());
    return {end + n * (head / 2), end - n * (head / 2), end + u * head};
}

QRectF firstMaxRect(const MuPostilSectionModel &section)
{
    return section.figures().firstMaxRect;
}

bool containsPoint(const QRectF &r, QPointF p)
{
    // The left and top edges are inside and the right and bottom edges are not.
    return r.x() <= p.x() && p.x() < r.x() + r.width() && r.y() <= p.y() && p.y() < r.y() + r.height();
}

QRectF roundedOutwards(const QRectF &r)
{
    const double left = std::floor(r.x()), top = std::floor(r.y());
    // (1.2, 2.7, 3.5, 1) becomes (1, 2, 4, 2).
    return QRectF(left, top, std::ceil(r.x() + r.width()) - left, std::ceil(r.y() + r.height()) - top);
}

namespace {

// A record made into out at a detail (or, unless build, only weighed: out
// gets all but its paths): whether it draws, and what it costs.
bool makeSection(const MuPostilSectionModel &section, QSizeF pageSize, const std::optional<QRectF> &view,
                 DrawDetail detail, PostilShape &out, bool build, Cost &cost)
{
    const unsigned kind = toolCodeOfKind(section.sectionName);
    // An unknown kind gives 0; the negated tests also reject a NaN page size.
    if (kind == 0 || !(pageSize.width() > 0) || !(pageSize.height() > 0))
        return false;
    const Reach reach{kPageSizesOfReach * std::max(pageSize.width(), pageSize.height())};
    const PostilFigureLists &figures = section.figures();
    const QList<QRectF> &rects = figures.rects;
    const QList<QPointF> &points = figures.points;
    // Weighing passes no shape, so only costs are counted, while out still gets its colour and
    // other fields.
    Maker maker(build ? &out : nullptr, view, detail);
    // What is drawn reaches past the figures by at most a stroke's miter
    // (twice its width) and the markups' one unit.
    const bool fromPoints = kind & (kPostilPen | kPostilStraightLine | kPostilArrowLine);
    // The record's bounds, widened by the largest miter and a unit, are tested against the view
    // before any figure is looked at.
    if (!maker.reaches(fromPoints ? figures.pointBounds : figures.rectBounds, 2 * kMaxLineWidth + 2))
        return false;

    // Winding fill keeps overlapping rectangles of one record from cancelling each other out.
    out.fill.setFillRule(Qt::WindingFill);
    bool drawn = false;
    switch (kind) {
    case kPostilUnderline:
    case kPostilHighlight:
    case kPostilStrikeOut:
    case kPostilWavyLine:
    case kPostilNote:
        if (rects.isEmpty() || !allWithin(reach, rects))
            return false;
        for (const QRectF &r : rects) {
            // Rectangles more than two units outside the view add nothing to the paths or to the
            // cost.
            if (!maker.reaches(r.normalized(), 2))
                continue;
            // Underlines are a one-unit bar along the bottom; a wavy line drawn at a stride above
            // 1 becomes that same bar, and a strike-out bar sits at half height.
            if (kind == kPostilUnderline || (kind == kPostilWavyLine && maker.stride() > 1))
                maker.fillRect(QRectF(r.x(), r.y() + r.height() - 1, r.width(), 1));
            else if (kind == kPostilStrikeOut)
                maker.fillRect(QRectF(r.x(), r.y() + r.height() / 2, r.width(), 1));
            else if (kind == kPostilWavyLine)
                maker.wave(r);
            else
                maker.fillRect(QRectF(r.x(), r.y() - 1, r.width(), r.height() + 2));
        }
        if (maker.cost.points == 0)
            return false; // nothing of it shows in the view
        out.isNote = kind == kPostilNote;
        // The anchor is the first rectangle's corner even when that rectangle lies outside the
        // view.
        out.noteAnchor = rects.first().topLeft();
        out.color = colorOf(section, out.isNote ? "#98F5FF" : nullptr, opacityOf(section));
        drawn = true;
        break;
    case kPostilRectangle:
    case kPostilEllipse:
        // Only the first rectangle is drawn; one without width or height draws nothing.
        if (rects.isEmpty() || !reach.holds(rects.first()) || rects.first().isEmpty())
            return false;
        out.lineWidth = lineWidthOf(section);
        maker.outline(rects.first(), kind == kPostilEllipse, out.lineWidth);
        out.color = colorOf(section, nullptr, opacityOf(section));
        drawn = true;
        break;
    case kPostilStraightLine:
    case kPostilPen:
        if (points.size() < 2 || !allWithin(reach, points))
            return false;
        out.lineWidth = lineWidthOf(section);
        maker.polyline(points, out.lineWidth);
        if (maker.cost.points == 0)
            return false; // no segment reaches into the view
        out.color = colorOf(section, "#ff6565", opacityOf(section));
        drawn = true;
        break;
    case kPostilArrowLine:
        if (points.size() != 2 || !allWithin(reach, points))
            return false;
        out.lineWidth = lineWidthOf(section);
        maker.polyline(points, out.lineWidth);
        maker.fillTriangle(pointsFromStartPoint(points[0], points[1]));
        // An arrow is always opaque.
        out.color = colorOf(section, "#ff6565", 1.0);
        drawn = true;
        break;
    default:
        break;
    }
    // Copied only when the switch is reached; early returns leave the caller's cost as it was.
    cost = maker.cost;
    return drawn;
}

} // namespace

std::optional<PostilShape> shapeOfSection(const MuPostilSectionModel &section, QSizeF pageSize,
                                          const std::optional<QRectF> &view, DrawDetail detail)
{
    PostilShape shape;
    Cost cost;
    if (!makeSection(section, pageSize, view, detail, shape, true, cost))
        return std::nullopt;
    return shape;
}

PageShapes shapesOfPage(const QList<PostilSection> &sections, QSizeF pageSize, const std::optional<QRectF> &view,
                        double pixelsPerUnit)
{
    // A stride past the longest stroke draws every stroke from its first
    // point to its last, and any stride above 1 flattens the waves: no
    // coarser stride costs less.
    qsizetype longest = 2;
    for (const PostilSection &section : sections) {
        // Arrows always have exactly two points, so only pens and straight lines can raise the
        // longest stride.
        if (section && (toolCodeOfKind(section->sectionName) & (kPostilPen | kPostilStraightLine)))
            longest = std::max(longest, section->figures().points.size());
    }
    DrawDetail detail{pixelsPerUnit, 1};
    for (;;) {
        Cost total;
        for (const PostilSection &section : sections) {
            PostilShape weighed;
            Cost cost;
            // A clear colour draws nothing and costs nothing.
            if (section && makeSection(*section, pageSize, view, detail, weighed, false, cost) &&
                weighed.color.alpha() != 0)
                total += cost;
        }
        if ((total.points <= kMaxPagePathPoints && total.ink <= kMaxPageInkPixels) || detail.stride >= longest)
            break;
        // With a longest stroke of 100 points the stride goes 1, 2, 4 and so on up to 128 at most.
        detail.stride *= 2;
    }
    PageShapes page;
    page.stride = detail.stride;
    for (const PostilSection &section : sections) {
        PostilShape shape;
        Cost cost;
        if (!section || !makeSection(*section, pageSize, view, detail, shape, true, cost) || shape.color.alpha() == 0)
            continue;
        page.points += cost.points;
        page.inkPixels += cost.ink;
        page.shapes.append(std::move(shape));
    }
    return page;
}

void drawSections(QPainter &painter, const QList<PostilSection> &sections, QSizeF pageSize,
                  const std::optional<QRectF> &view, double pixelsPerUnit)
{
    for (const PostilShape &shape : shapesOfPage(sections, pageSize, view, pixelsPerUnit).shapes) {
        if (!shape.stroke.isEmpty()) {
            // Flat caps and miter joins keep a stroke within the two-widths margin used for reach
            // and view tests; each stroke is painted before its fill, in record order.
            QPen pen(shape.color, shape.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            painter.strokePath(shape.stroke, pen);
        }
        if (!shape.fill.isEmpty())
            painter.fillPath(shape.fill, shape.color);
    }
}

QRectF drawnArea(const MuPostilSectionModel &section)
{
    const unsigned kind = toolCodeOfKind(section.sectionName);
    if (kind == 0)
        return QRectF();
    const PostilFigureLists &figures = section.figures();
    const bool fromPoints = kind & (kPostilPen | kPostilStraightLine | kPostilArrowLine);
    QRectF area = fromPoints ? figures.pointBounds : figures.rectBounds;
    // Rectangles and ellipses draw only their first rectangle, so that rectangle alone is their
    // area.
    if (kind & (kPostilRectangle | kPostilEllipse))
        area = figures.rects.isEmpty() ? QRectF() : figures.rects.first().normalized();
    if (fromPoints && figures.points.isEmpty())
        return QRectF();
    if (!fromPoints && figures.rects.isEmpty())
        return QRectF();
    if (kind & kPostilArrowLine && figures.points.size() == 2) {
        for (const QPointF &corner : pointsFromStartPoint(figures.points[0], figures.points[1]))
            area |= QRectF(corner, QSizeF(0, 0));
    }
    // A stroke's miter reaches twice its width past its points; markups
    // and waves reach a few units past their lines.
    const double margin = 2 * std::max(lineWidthOf(section), 1.0) + 4;
    return area.adjusted(-margin, -margin, margin, margin);
}

void PageIndex::rebuild(const QList<PostilSection> &sections, QSizeF pageSize)
{
    areas_.clear();
    wide_.clear();
    cells_.assign(size_t(kCells) * kCells, {});
    // A page side under one unit is treated as one unit, so cells never have zero size.
    cell_ = QSizeF(std::max(pageSize.width(), 1.0) / kCells, std::max(pageSize.height(), 1.0) / kCells);
    areas_.reserve(size_t(sections.size()));
    for (const PostilSection &section : sections)
        append(section);
}

bool PageIndex::cellsOf(const QRectF &area, int &left, int &top, int &right, int &bottom) const
{
    // Non-finite areas and an index that was never rebuilt give no cells.
    if (cells_.empty() || !std::isfinite(area.left()) || !std::isfinite(area.right()) ||
        !std::isfinite(area.top()) || !std::isfinite(area.bottom()))
        return false;
    // Areas off the page fall into the edge cells instead of being dropped.
    const auto clampedCell = [](double v) { return int(std::clamp(std::floor(v), 0.0, double(kCells - 1))); };
    left = clampedCell(area.left() / cell_.width());
    right = clampedCell(area.right() / cell_.width());
    top = clampedCell(area.top() / cell_.height());
    bottom = clampedCell(area.bottom() / cell_.height());
    return true;
}

void PageIndex::append(const PostilSection &section)
{
    // Every section gets a slot, even an empty one, so positions stay equal to the sections'
    // indices.
    const qsizetype position = qsizetype(areas_.size());
    QRectF area;
    if (section && isKnownKind(section->sectionName)) {
        area = drawnArea(*section);
        const QRectF hit = firstMaxRect(*section).normalized();
        if (!hit.isNull())
            area |= hit;
    }
    areas_.push_back(area);
    int left = 0, top = 0, right = 0, bottom = 0;
    if (area.isNull())
        return;
    // An area spanning more than a sixteenth of the grid, or one with no cells, goes to wide_,
    // which every query scans, instead of being copied into many cells.
    if (!cellsOf(area, left, top, right, bottom) || (right - left + 1) * (bottom - top + 1) > kCells * kCells / 16) {
        wide_.push_back(position);
        return;
    }
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column)
            cells_[size_t(row) * kCells + column].push_back(position);
}

QList<qsizetype> PageIndex::near(const QRectF &area) const
{
    const auto meets = [&](const QRectF &a) {
        if (a.isNull())
            return false;
        // A query with no width or height is treated as a point at its top-left corner, tested
        // with closed edges.
        if (area.width() <= 0 || area.height() <= 0)
            return a.left() <= area.left() && area.left() <= a.right() && a.top() <= area.top() &&
                   area.top() <= a.bottom();
        return a.intersects(area);
    };
    std::vector<qsizetype> found;
    for (qsizetype position : wide_) {
        if (meets(areas_[size_t(position)]))
            found.push_back(position);
    }
    int left = 0, top = 0, right = 0, bottom = 0;
    if (cellsOf(area, left, top, right, bottom)) {
        for (int row = top; row <= bottom; ++row) {
            for (int column = left; column <= right; ++column) {
                for (qsizetype position : cells_[size_t(row) * kCells + column]) {
                    if (meets(areas_[size_t(position)]))
                        found.push_back(position);
                }
            }
        }
    }
    // A record filed in several cells is found once per cell; sorting and unique leave each
    // position once, in section order.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return QList<qsizetype>(found.begin(), found.end());
}

QList<PostilSection> PageIndex::sectionsNear(const QList<PostilSection> &sections, const QRectF &area) const
{
    QList<PostilSection> out;
    for (qsizetype position : near(area)) {
        // Positions past the end of the given list are dropped.
        if (position < sections.size())
            out.append(sections.at(position));
    }
    return out;
}

std::optional<QPointF> noteAnchorOf(const MuPostilSectionModel &section, QSizeF pageSize)
{
    if (toolCodeOfKind(section.sectionName) != kPostilNote || !(pageSize.width() > 0) || !(pageSize.height() > 0))
        return std::nullopt;
    const QList<QRectF> &rects = section.figures().rects;
    const Reach reach{kPageSizesOfReach * std::max(pageSize.width(), pageSize.height())};
    // The same checks as the note branch of makeSection, with no view involved.
    if (rects.isEmpty() || !allWithin(reach, rects))
        return std::nullopt;
    return rects.first().topLeft();
}

bool isContainsPoint(const QList<PostilSection> &sections, QPointF point)
{
    return std::any_of(sections.cbegin(), sections.cend(), [&](const PostilSection &s) {
        return s && isKnownKind(s->sectionName) && containsPoint(firstMaxRect(*s), point);
    });
}

bool postilClickPoint(const QList<PostilSection> &sections, QPointF point, unsigned toolCode, PostilSection *noteHit)
{
    if (noteHit)
        *noteHit = nullptr;
    // Any drawing-tool bit in the tool code's low byte makes a click create rather than hit, so
    // nothing is hit.
    if (toolCode & 0xFF & kDrawingTools)
        return false;
    for (const PostilSection &s : sections) {
        if (!s)
            continue;
        switch (toolCodeOfKind(s->sectionName)) {
        case kPostilNote:
            // Notes are hit by any of their rectangles rounded outwards; the first record in list
            // order that is hit wins.
            for (const QRectF &r : s->figures().rects) {
                if (containsPoint(roundedOutwards(r), point)) {
                    if (noteHit)
                        *noteHit = s;
                    return true;
                }
            }
            break;
        case kPostilPen:
        case kPostilRectangle:
        case kPostilEllipse:
        case kPostilStraightLine:
        case kPostilArrowLine:
            if (containsPoint(firstMaxRect(*s), point))
                return true;
            break;
        default: // text markups are never hit
            break;
        }
    }
    return false;
}

QString rectItem(const QRectF &r)
{
    // "%lf" writes six decimals, as in "1.500000 2.000000 3.000000 4.000000".
    return QString::asprintf("%lf %lf %lf %lf", r.x(), r.y(), r.width(), r.height());
}

QString pointItem(QPointF p)
{
    return QString::asprintf("%lf %lf", p.x(), p.y());
}

QRectF pastePostil(MuPostilSectionModel &copy, QPointF centre, QSizeF pageSize)
{
    const QRectF r = firstMaxRect(copy);
    const double hw = r.width() / 2, hh = r.height() / 2;
    // A centre too close to an edge is pushed in by half the size: with centre x 5, half-width 20
    // and page width 600 it moves to 20. For a record larger than the page, the far edge decides.
    auto place = [](double c, double half, double size) {
        if (c - half < 0)
            c = half;
        if (c + half > size)
            c = size - half;
        return c;
    };
    const double cx = place(centre.x(), hw, pageSize.width());
    const double cy = place(centre.y(), hh, pageSize.height());
    const QRectF placed(cx - hw, cy - hh, r.width(), r.height());
    // Only pen records get their stored points moved, joined with " | "; for other kinds copy is
    // left as it was and only the placed rectangle is returned.
    if (toolCodeOfKind(copy.sectionName) == kPostilPen) {
        const QPointF by = placed.topLeft() - r.topLeft();
        QStringList items;
        for (const QPointF &p : copy.figures().points)
            items.append(pointItem(p + by));
        copy.dictionary.insert(QStringLiteral("points"), items.join(QStringLiteral(" | ")));
    }
    return placed;
}

} // namespace qn::postil
