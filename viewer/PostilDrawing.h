// How stored annotations look on a page and where they are hit: values in
// page units, worked without widgets, so the overlay, its tests and the
// arrow tool's preview share one answer.
#pragma once

#include "MuPostilConfig.h"
#include "MuPostilSectionModel.h"

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <optional>

class QPainter;

namespace qn::postil {

// The drawing tools, told apart on the tool code's low eight bits.
inline constexpr unsigned kDrawingTools =
    kPostilPen | kPostilRectangle | kPostilEllipse | kPostilStraightLine | kPostilArrowLine;

// The widest stroke a record may ask for; wider is drawn at this width.
inline constexpr double kMaxLineWidth = 50.0;
// Geometry further out than this many page sizes from the page is not
// drawn: a store that says otherwise is malformed.
inline constexpr double kPageSizesOfReach = 4.0;

// A number as records and tool styles write it: the trimmed text read as
// a finite float, else nothing.
std::optional<double> finiteNumber(const QString &text);

// The head of an arrow from start to end: the two base corners, then the
// tip. A shaft of no length gives three copies of end.
std::array<QPointF, 3> pointsFromStartPoint(QPointF start, QPointF end);
// The angle at p2 between the directions to p1 and p3, taken from the
// absolute values of their components: 0..pi/2.
double anglesWithPoint1(QPointF p1, QPointF p2, QPointF p3);

// One record readied for drawing: what is filled, what is stroked, and
// with which colour and width. Records of unknown kinds, malformed ones
// and ones that would draw nothing are absent.
struct PostilShape {
    QPainterPath fill;   // filled once, non-zero winding
    QPainterPath stroke; // stroked with lineWidth
    QColor color;
    double lineWidth = 1.0;
    bool isNote = false;
    // A note's icon anchor: the top-left corner of its first line.
    QPointF noteAnchor;
};

// pageSize bounds the geometry a record may carry; a page without a known
// size draws nothing. With a view (in page units), only what may show in
// it is made: a record wholly outside gives nothing, and of a text markup
// only the lines that reach into it are taken.
std::optional<PostilShape> shapeOfSection(const MuPostilSectionModel &section, QSizeF pageSize,
                                          const std::optional<QRectF> &view = std::nullopt);
// Draws the records in order, later ones over earlier ones, on a painter
// already scaled to page units; with a view, only what shows in it.
void drawSections(QPainter &painter, const QList<PostilSection> &sections, QSizeF pageSize,
                  const std::optional<QRectF> &view = std::nullopt);

// The first rectangle of a record's "maxrect", the zero rectangle when
// there is none.
QRectF firstMaxRect(const MuPostilSectionModel &section);
// x <= px < x + w and y <= py < y + h.
bool containsPoint(const QRectF &rect, QPointF point);
// The smallest rectangle with whole-unit edges holding rect.
QRectF roundedOutwards(const QRectF &rect);

// Whether any record's first "maxrect" rectangle holds the point.
bool isContainsPoint(const QList<PostilSection> &sections, QPointF point);
// The press test: with no drawing tool active, the first note one of whose
// lines (rounded outwards) holds the point, or a drawn shape whose first
// "maxrect" rectangle holds it. noteHit receives the note, if that was
// what was hit.
bool postilClickPoint(const QList<PostilSection> &sections, QPointF point, unsigned toolCode,
                      PostilSection *noteHit);

// Where a copied record lands when pasted at centre on a page of pageSize:
// its first "maxrect" rectangle moved there and kept inside the page (the
// far edge wins on a page smaller than the record). For a pen stroke, its
// "points" are moved with it; the record's other values are untouched.
QRectF pastePostil(MuPostilSectionModel &copy, QPointF centre, QSizeF pageSize);

// "%lf %lf %lf %lf" and "%lf %lf", as the store's list items are written.
QString rectItem(const QRectF &rect);
QString pointItem(QPointF point);

} // namespace qn::postil
