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
#include <vector>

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

// What one paint of a page may spend on its records' figures: the path
// points made, and the device pixels their strokes and fills cover (each
// overlap counted again). A page within both draws as stored; past either,
// its records are drawn simplified (DrawDetail::stride), so however a store
// within its own bounds lays out its figures, a paint stays short.
inline constexpr qsizetype kMaxPagePathPoints = 20000;
inline constexpr double kMaxPageInkPixels = 8e6;

// How finely a record is made.
struct DrawDetail {
    // Device pixels per page unit: points closer than a device pixel to the
    // last one made are dropped, and a wave steps at least a pixel. 0 (no
    // device) makes every stored point.
    double pixelsPerUnit = 0;
    // 1: as stored. Above 1, for a page past its bounds: a wavy underline
    // is drawn as a straight one, a pen stroke or a line through every
    // stride-th point (and its last), and of a record's filled rectangles
    // only one of those covering the same device pixels in the view.
    int stride = 1;
};

// pageSize bounds the geometry a record may carry; a page without a known
// size draws nothing. With a view (in page units), only what may show in
// it is made: a record wholly outside gives nothing, of a text markup only
// the lines that reach into it are taken, of a wave only its stretch in
// the view, and of a stroke only the runs of segments that reach into it.
std::optional<PostilShape> shapeOfSection(const MuPostilSectionModel &section, QSizeF pageSize,
                                          const std::optional<QRectF> &view = std::nullopt, DrawDetail detail = {});

// The records of a page made for one paint, in order, at the finest
// stride whose cost is within the page's bounds (or, when even the
// coarsest is not, at the coarsest), and what they cost.
struct PageShapes {
    QList<PostilShape> shapes;
    int stride = 1;
    qsizetype points = 0;
    double inkPixels = 0;
};
PageShapes shapesOfPage(const QList<PostilSection> &sections, QSizeF pageSize, const std::optional<QRectF> &view,
                        double pixelsPerUnit);

// Draws the records in order, later ones over earlier ones, on a painter
// already scaled to page units; with a view, only what shows in it, at
// pixelsPerUnit device pixels per unit (0: every stored point).
void drawSections(QPainter &painter, const QList<PostilSection> &sections, QSizeF pageSize,
                  const std::optional<QRectF> &view = std::nullopt, double pixelsPerUnit = 0);

// The page-unit rectangle a record's drawing stays within: its figures
// widened by what its stroke, a wave or an arrow's head adds (a note's
// icon is a widget of its own). Empty for a record that draws nothing
// wherever it is. What a change of a record shows is redrawn there only.
QRectF drawnArea(const MuPostilSectionModel &section);

// Where a page's records may show or be hit: each record's drawn area with
// its first "maxrect" rectangle, kept in a grid of cells over the page, so
// a paint of part of the page or a hit test looks at the records near it
// rather than at every record of the page. A record reaching over much of
// the page is looked at by every query.
class PageIndex {
public:
    // Indexes the list afresh for a page of pageSize.
    void rebuild(const QList<PostilSection> &sections, QSizeF pageSize);
    // Indexes one record appended to the list last indexed.
    void append(const PostilSection &section);
    // The positions in the list, ascending, of the records whose area
    // meets area (holds it, for an area of no size).
    QList<qsizetype> near(const QRectF &area) const;
    // The records at those positions, in list order.
    QList<PostilSection> sectionsNear(const QList<PostilSection> &sections, const QRectF &area) const;
    qsizetype size() const { return qsizetype(areas_.size()); }

    static constexpr int kCells = 32;

private:
    // The cells an area covers, clamped to the grid.
    bool cellsOf(const QRectF &area, int &left, int &top, int &right, int &bottom) const;

    QSizeF cell_;
    std::vector<QRectF> areas_;                 // by position; null: never shows
    std::vector<std::vector<qsizetype>> cells_; // row-major, positions ascending
    std::vector<qsizetype> wide_;               // positions ascending
};

// Where a note's icon goes (the top-left corner of its first line), or
// nothing for a record that is no note or that draws nothing; no path is
// made.
std::optional<QPointF> noteAnchorOf(const MuPostilSectionModel &section, QSizeF pageSize);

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
