#include "PostilDrawing.h"

#include "ColorHelpers.h"
#include "MuPostilParserTool.h"

#include <QPainter>
#include <QPen>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace qn::postil {
namespace {

// A stored number as text; what is not a number reads as 0.
double numberOf(const QString &text)
{
    return finiteNumber(text).value_or(0.0);
}

// The page's reach: geometry beyond it is a malformed record.
struct Reach {
    double limit = 0;
    bool holds(double v) const { return std::isfinite(v) && std::abs(v) <= limit; }
    bool holds(QPointF p) const { return holds(p.x()) && holds(p.y()); }
    bool holds(const QRectF &r) const { return holds(r.topLeft()) && holds(r.width()) && holds(r.height()); }
};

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

double opacityOf(const MuPostilSectionModel &section)
{
    return std::clamp(numberOf(section.value(QStringLiteral("opacity"))), 0.0, 1.0);
}

double lineWidthOf(const MuPostilSectionModel &section)
{
    return std::clamp(numberOf(section.value(QStringLiteral("width"))), 0.0, kMaxLineWidth);
}

// The wave of a wavy underline along y + h - 1: one unit per step, one
// unit of amplitude, to the last whole unit of the width.
void addWave(QPainterPath &path, const QRectF &r)
{
    const double base = r.y() + r.height() - 1;
    path.moveTo(r.x(), base);
    for (int i = 0; i <= r.width(); ++i)
        path.lineTo(r.x() + i, base + std::sin(1.5 * i));
}

} // namespace

std::optional<double> finiteNumber(const QString &text)
{
    bool ok = false;
    const float value = text.trimmed().toFloat(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double anglesWithPoint1(QPointF p1, QPointF p2, QPointF p3)
{
    const QPointF a(std::abs(p1.x() - p2.x()), std::abs(p1.y() - p2.y()));
    const QPointF b(std::abs(p3.x() - p2.x()), std::abs(p3.y() - p2.y()));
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
    return r.x() <= p.x() && p.x() < r.x() + r.width() && r.y() <= p.y() && p.y() < r.y() + r.height();
}

QRectF roundedOutwards(const QRectF &r)
{
    const double left = std::floor(r.x()), top = std::floor(r.y());
    return QRectF(left, top, std::ceil(r.x() + r.width()) - left, std::ceil(r.y() + r.height()) - top);
}

std::optional<PostilShape> shapeOfSection(const MuPostilSectionModel &section, QSizeF pageSize,
                                          const std::optional<QRectF> &view)
{
    const unsigned kind = toolCodeOfKind(section.sectionName);
    if (kind == 0 || !(pageSize.width() > 0) || !(pageSize.height() > 0))
        return std::nullopt;
    const Reach reach{kPageSizesOfReach * std::max(pageSize.width(), pageSize.height())};
    const PostilFigureLists &figures = section.figures();
    const QList<QRectF> &rects = figures.rects;
    const QList<QPointF> &points = figures.points;
    // What is drawn reaches past the figures by at most a stroke's miter
    // (twice its width) and the markups' one unit.
    auto reaches = [&view](const QRectF &area, double margin) {
        return !view || area.adjusted(-margin, -margin, margin, margin).intersects(*view);
    };
    const bool fromPoints = kind & (kPostilPen | kPostilStraightLine | kPostilArrowLine);
    if (!reaches(fromPoints ? figures.pointBounds : figures.rectBounds, 2 * kMaxLineWidth + 2))
        return std::nullopt;

    PostilShape shape;
    shape.fill.setFillRule(Qt::WindingFill);
    switch (kind) {
    case kPostilUnderline:
    case kPostilHighlight:
    case kPostilStrikeOut:
    case kPostilWavyLine:
    case kPostilNote:
        if (rects.isEmpty() || !allWithin(reach, rects))
            return std::nullopt;
        for (const QRectF &r : rects) {
            if (!reaches(r.normalized(), 2))
                continue;
            if (kind == kPostilUnderline)
                shape.fill.addRect(QRectF(r.x(), r.y() + r.height() - 1, r.width(), 1));
            else if (kind == kPostilStrikeOut)
                shape.fill.addRect(QRectF(r.x(), r.y() + r.height() / 2, r.width(), 1));
            else if (kind == kPostilWavyLine)
                addWave(shape.fill, r);
            else
                shape.fill.addRect(QRectF(r.x(), r.y() - 1, r.width(), r.height() + 2));
        }
        if (shape.fill.isEmpty())
            return std::nullopt; // nothing of it shows in the view
        shape.isNote = kind == kPostilNote;
        shape.noteAnchor = rects.first().topLeft();
        shape.color = colorOf(section, shape.isNote ? "#98F5FF" : nullptr, opacityOf(section));
        return shape;
    case kPostilRectangle:
    case kPostilEllipse:
        if (rects.isEmpty() || !reach.holds(rects.first()) || rects.first().isEmpty())
            return std::nullopt;
        if (kind == kPostilRectangle)
            shape.stroke.addRect(rects.first());
        else
            shape.stroke.addEllipse(rects.first());
        shape.color = colorOf(section, nullptr, opacityOf(section));
        shape.lineWidth = lineWidthOf(section);
        return shape;
    case kPostilStraightLine:
    case kPostilPen:
        if (points.size() < 2 || !allWithin(reach, points))
            return std::nullopt;
        shape.stroke.moveTo(points.first());
        for (qsizetype i = 1; i < points.size(); ++i)
            shape.stroke.lineTo(points[i]);
        shape.color = colorOf(section, "#ff6565", opacityOf(section));
        shape.lineWidth = lineWidthOf(section);
        return shape;
    case kPostilArrowLine: {
        if (points.size() != 2 || !allWithin(reach, points))
            return std::nullopt;
        shape.stroke.moveTo(points[0]);
        shape.stroke.lineTo(points[1]);
        const std::array<QPointF, 3> head = pointsFromStartPoint(points[0], points[1]);
        shape.fill.addPolygon(QPolygonF({head[0], head[1], head[2]}));
        shape.fill.closeSubpath();
        // An arrow is always opaque.
        shape.color = colorOf(section, "#ff6565", 1.0);
        shape.lineWidth = lineWidthOf(section);
        return shape;
    }
    default:
        break;
    }
    return std::nullopt;
}

void drawSections(QPainter &painter, const QList<PostilSection> &sections, QSizeF pageSize,
                  const std::optional<QRectF> &view)
{
    for (const PostilSection &section : sections) {
        if (!section)
            continue;
        const std::optional<PostilShape> shape = shapeOfSection(*section, pageSize, view);
        if (!shape || shape->color.alpha() == 0)
            continue;
        if (!shape->stroke.isEmpty()) {
            QPen pen(shape->color, shape->lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            painter.strokePath(shape->stroke, pen);
        }
        if (!shape->fill.isEmpty())
            painter.fillPath(shape->fill, shape->color);
    }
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
    if (toolCode & 0xFF & kDrawingTools)
        return false;
    for (const PostilSection &s : sections) {
        if (!s)
            continue;
        switch (toolCodeOfKind(s->sectionName)) {
        case kPostilNote:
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
