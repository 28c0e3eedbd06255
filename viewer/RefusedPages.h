#pragma once

#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

namespace qn {

// What stands in for a page the engine was stopped on past a bound (on
// screen and on a printed sheet): a light grey panel over the page's area
// with one line in the middle that says why, across at most nine tenths of
// the width and half the height, as an image past its bound is drawn. On
// paper (filled false) only the line is drawn.
void drawRefusedPagePanel(QPainter &painter, const QRectF &area, const QString &notice, bool filled = true);

// What the user is told of the pages (0-based, in the order met) a search
// or a print passed over past a bound: "第 3、5 页超过上限，未<what>。",
// naming the first few and counting the rest; "" for none.
QString skippedPagesNotice(const std::vector<int> &pages, const QString &what);

} // namespace qn
