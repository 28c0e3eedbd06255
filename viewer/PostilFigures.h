// The records the drawing tools make: rectangles, ellipses, straight lines,
// arrows and pen strokes, from the figure a page's gesture hands over and
// the tool styles current at that moment. Values only, without widgets.
#pragma once

#include "MuPostilConfig.h"
#include "MuPostilSectionModel.h"

#include <QList>
#include <QPointF>
#include <QRectF>

namespace qn::postil {

// How far a line's box is widened on an axis it barely spans, so that a
// near-horizontal or near-vertical line can still be hit.
inline constexpr double kLineBoxMinimum = 20.0;

// "rectpostil" or "circlepostil": the rectangle as given, in "rect" and
// "maxrect", with the shape style.
PostilSection shapeRecord(const QString &typeWord, const QRectF &rect, int page, qint64 id,
                          const MuPostilConfig &config);
// "straightLinePostil" or "arrowLinePostil": the points (negative
// coordinates written as 0) and the box of the first and last of them,
// widened on a thin axis, in "rect" and "maxrect".
PostilSection lineRecord(const QString &typeWord, const QList<QPointF> &points, int page, qint64 id,
                         const MuPostilConfig &config);
// "penpostil": the points (negative coordinates written as 0), the pen's
// colour and width, opacity "1.0", and their bounding box in "maxrect",
// at least the stroke's width thick on each axis.
PostilSection penRecord(const QList<QPointF> &points, int page, qint64 id, const MuPostilConfig &config);

// The box of a line from a to b, widened where it spans under 20 units.
QRectF lineBox(QPointF a, QPointF b);

} // namespace qn::postil
