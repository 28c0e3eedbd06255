/*
 * Builds the store records the drawing tools produce. newRecord sets the keys every record shares,
 * and shapeRecord, lineRecord and penRecord add their figure's "rect", "maxrect" and "points"
 * values as rectItem and pointItem write them. Points are moved off the negative side by clamped
 * before they are written or boxed. lineBox and growAxis widen thin boxes, so straight figures
 * still have an area to hit.
 */
#include "PostilFigures.h"

#include "PostilDrawing.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace qn::postil {
namespace {

// The record is made from its type alone. Page, id and the three style strings are then set as
// text, so every tool's record carries these keys in the same form.
PostilSection newRecord(const QString &typeWord, int page, qint64 id, const QString &color, const QString &opacity,
                        const QString &width)
{
    PostilSection section =
        MuPostilSectionModel::initContentWithDic(MuPostilSectionModel::Dictionary{{QStringLiteral("type"), typeWord}});
    auto &values = section->dictionary;
    values.insert(QStringLiteral("page"), QString::number(page));
    values.insert(QStringLiteral("id"), QString::number(id));
    values.insert(QStringLiteral("color"), color);
    values.insert(QStringLiteral("opacity"), opacity);
    values.insert(QStringLiteral("width"), width);
    return section;
}

// Negative coordinates become 0, so neither the points nor the boxes made from them lie left of or
// above the page origin.
QPointF clamped(QPointF p)
{
    return QPointF(std::max(0.0, p.x()), std::max(0.0, p.y()));
}

// The points as the store writes them, each kept off the negative side.
QString pointsText(const QList<QPointF> &points)
{
    QStringList items;
    for (const QPointF &p : points)
        items.append(pointItem(clamped(p)));
    return items.join(QStringLiteral(" | "));
}

// Grows [origin, origin + extent] to at least `minimum`, centred, not
// below 0.
void growAxis(double &origin, double &extent, double minimum)
{
    // Example: origin 10, extent 0 and minimum 3 give origin 8.5 and extent 3. Near 0 the origin
    // stops at 0, and all the growth goes to the far side.
    if (extent >= minimum)
        return;
    origin = std::max(0.0, origin - (minimum - extent) / 2);
    extent = minimum;
}

} // namespace

QRectF lineBox(QPointF a, QPointF b)
{
    double x = std::min(a.x(), b.x()), width = std::abs(a.x() - b.x());
    double y = std::min(a.y(), b.y()), height = std::abs(a.y() - b.y());
    auto widen = [](double &origin, double &extent) {
        if (extent >= kLineBoxMinimum)
            return;
        // Unlike growAxis, the full 20 units are added rather than topping up to 20. A horizontal
        // line at y 50 gets y 40 and height 20, and a span of 5 becomes 25. An origin under 10 is
        // set to 0, so that box is not centred on the line.
        extent += kLineBoxMinimum;
        origin = origin < kLineBoxMinimum / 2 ? 0 : origin - kLineBoxMinimum / 2;
    };
    widen(x, width);
    widen(y, height);
    return QRectF(x, y, width, height);
}

PostilSection shapeRecord(const QString &typeWord, const QRectF &rect, int page, qint64 id,
                          const MuPostilConfig &config)
{
    PostilSection section = newRecord(typeWord, page, id, config.shapeLineColorStr(), config.shapeLineOpacityStr(),
                                      config.shapeLineWidthStr());
    section->dictionary.insert(QStringLiteral("rect"), rectItem(rect));
    section->dictionary.insert(QStringLiteral("maxrect"), rectItem(rect));
    return section;
}

PostilSection lineRecord(const QString &typeWord, const QList<QPointF> &points, int page, qint64 id,
                         const MuPostilConfig &config)
{
    PostilSection section = newRecord(typeWord, page, id, config.shapeLineColorStr(), config.shapeLineOpacityStr(),
                                      config.shapeLineWidthStr());
    section->dictionary.insert(QStringLiteral("points"), pointsText(points));
    // Only the first and last points make the box, so points in between may lie outside it. With
    // no points, the box is the null rectangle.
    const QRectF box = points.isEmpty() ? QRectF() : lineBox(clamped(points.first()), clamped(points.last()));
    section->dictionary.insert(QStringLiteral("rect"), rectItem(box));
    section->dictionary.insert(QStringLiteral("maxrect"), rectItem(box));
    return section;
}

PostilSection penRecord(const QList<QPointF> &points, int page, qint64 id, const MuPostilConfig &config)
{
    // Pen strokes take the strokes style rather than the shape style, with opacity always "1.0".
    PostilSection section =
        newRecord(QStringLiteral("penpostil"), page, id, config.strokesColorStr(), QStringLiteral("1.0"),
                  config.strokesWidthStr());
    section->dictionary.insert(QStringLiteral("points"), pointsText(points));
    // Pen records never get a "rect"; with no points, "maxrect" is the null rectangle.
    if (points.isEmpty()) {
        section->dictionary.insert(QStringLiteral("maxrect"), rectItem(QRectF()));
        return section;
    }
    double left = clamped(points.first()).x(), right = left;
    double top = clamped(points.first()).y(), bottom = top;
    for (const QPointF &raw : points) {
        const QPointF p = clamped(raw);
        left = std::min(left, p.x()), right = std::max(right, p.x());
        top = std::min(top, p.y()), bottom = std::max(bottom, p.y());
    }
    double width = right - left, height = bottom - top;
    // A straight stroke still covers its line's thickness: a box of no
    // height or width would never be written to the store.
    const std::optional<double> lineWidth = finiteNumber(config.strokesWidthStr());
    // An unreadable width, or one under 1, counts as 1, and one over kMaxLineWidth counts as that
    // maximum. Example: width "3" on a vertical stroke at x 10 gives left 8.5 and width 3.
    const double thickness = lineWidth && *lineWidth >= 1 ? std::min(*lineWidth, kMaxLineWidth) : 1.0;
    growAxis(left, width, thickness);
    growAxis(top, height, thickness);
    section->dictionary.insert(QStringLiteral("maxrect"), rectItem(QRectF(left, top, width, height)));
    return section;
}

} // namespace qn::postil
