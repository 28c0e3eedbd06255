#include "MuWord.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace qn {
namespace {

constexpr double kFarAway = 9999999.0;

float cornerDistance(float dx, float dy)
{
    const float sum = dx * dx + dy * dy;
    return std::sqrt(sum);
}

// The platform's containment: left and top edges in, right and bottom out.
bool contains(const QRectF &r, QPointF p)
{
    return r.x() <= p.x() && p.x() < r.x() + r.width() && r.y() <= p.y() && p.y() < r.y() + r.height();
}

// The distance from the point to the word's box; 0 inside it.
double distanceToWord(const MuWord &word, QPointF p, bool &inside)
{
    const QRectF &r = word.rect();
    const double x = r.x(), y = r.y(), right = r.x() + r.width(), bottom = r.y() + r.height();
    const double px = p.x(), py = p.y();
    inside = contains(r, p);
    if (inside)
        return 0;
    const bool inColumn = x <= px && px <= right;
    const bool inRow = y <= py && py <= bottom;
    // On the box's right or bottom edge, or on a box of no width or height
    // (a glyph that does not advance): touching it, not 9999999 away.
    if (inColumn && inRow)
        return 0;
    if (inColumn && py < y)
        return y - py;
    if (inColumn && py > bottom)
        return py - bottom;
    if (px < x && inRow)
        return x - px;
    if (px > right && inRow)
        return px - right;
    if (px < x && py < y)
        return cornerDistance(float(x - px), float(y - py));
    if (px > right && py < y)
        return cornerDistance(float(px - right), float(y - py));
    if (px < x && py > bottom)
        return cornerDistance(float(x - px), float(py - bottom));
    if (px > right && py > bottom)
        return cornerDistance(float(px - right), float(py - bottom));
    return kFarAway; // a box with NaN edges
}

// The extent of a line or a block: the union of its word boxes. NaN edges
// are left out (the running value comes first in each comparison), so a
// word with NaN edges widens nothing.
struct Extent {
    double left = kFarAway, top = kFarAway, right = -kFarAway, bottom = -kFarAway;

    void unite(const QRectF &r)
    {
        left = std::min(left, r.left());
        top = std::min(top, r.top());
        right = std::max(right, r.right());
        bottom = std::max(bottom, r.bottom());
    }
    void unite(const Extent &e)
    {
        left = std::min(left, e.left);
        top = std::min(top, e.top);
        right = std::max(right, e.right);
        bottom = std::max(bottom, e.bottom);
    }
    bool empty() const { return !(left <= right && top <= bottom); }
    bool levelWith(double y) const { return top <= y && y <= bottom; }
    bool across(double x) const { return left <= x && x <= right; }
    bool holds(QPointF p) const { return across(p.x()) && levelWith(p.y()); }
    bool overlapsSideways(const Extent &e) const { return left < e.right && e.left < right; }
    double sideways(double x) const { return x < left ? left - x : x > right ? x - right : 0.0; }
    double upright(double y) const { return y < top ? top - y : y > bottom ? y - bottom : 0.0; }
    double distance(QPointF p) const { return std::hypot(sideways(p.x()), upright(p.y())); }
    double area() const { return empty() ? 0.0 : (right - left) * (bottom - top); }
};

// The area the lines of block a share with those of block b, summed over
// each pair of them: the integral over the page of how many of a's lines
// and how many of b's lie over each point, multiplied. Swept left to right
// over the lines' sides, with a tree over the rows between their tops and
// bottoms that keeps the integral of that product down the sweep's line:
// n log n in the blocks' lines, where pairing each line with each was
// quadratic (a block of thousands of lines on every move of a drag).
class SharedAreaSweep {
public:
    double shared(const QList<Extent> &boxes, const MuWordLines &lines, int a, int b, double &areaA, double &areaB)
    {
        // Far edges (a word of infinite width) are held within the page's
        // far reaches, so no edge stands at an infinity.
        static constexpr double kReach = 1e12;
        const auto held = [](double v) { return std::clamp(v, -kReach, kReach); };
        struct Side {
            double x;
            double top, bottom;
            int da, db;
        };
        std::vector<Side> sides;
        std::vector<double> rows;
        for (int i = 0; i < lines.size(); ++i) {
            const bool inA = lines[i].block == a, inB = lines[i].block == b;
            if (inA)
                areaA += boxes[i].area();
            else if (inB)
                areaB += boxes[i].area();
            const Extent &e = boxes[i];
            if (!(inA || inB) || !(e.right > e.left && e.bottom > e.top))
                continue;
            const double left = held(e.left), right = held(e.right), top = held(e.top), bottom = held(e.bottom);
            sides.push_back({left, top, bottom, inA ? 1 : 0, inB ? 1 : 0});
            sides.push_back({right, top, bottom, inA ? -1 : 0, inB ? -1 : 0});
            rows.push_back(top);
            rows.push_back(bottom);
        }
        if (sides.empty())
            return 0;
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        if (rows.size() < 2)
            return 0;
        rows_ = std::move(rows);
        nodes_.assign(4 * rows_.size(), Node());
        build(1, 0, int(rows_.size()) - 1);
        std::sort(sides.begin(), sides.end(), [](const Side &l, const Side &r) { return l.x < r.x; });
        double shared = 0;
        for (size_t k = 0; k < sides.size(); ++k) {
            if (k > 0)
                shared += nodes_[1].ab * (sides[k].x - sides[k - 1].x);
            const int from = int(std::lower_bound(rows_.begin(), rows_.end(), sides[k].top) - rows_.begin());
            const int to = int(std::lower_bound(rows_.begin(), rows_.end(), sides[k].bottom) - rows_.begin());
            add(1, 0, int(rows_.size()) - 1, from, to, sides[k].da, sides[k].db);
        }
        return shared;
    }

private:
    // A run of rows [lo, hi): the integrals down it of a's count, b's
    // count and their product, from the additions made to it and below
    // it; the additions made to the whole run, not passed down.
    struct Node {
        double height = 0, a = 0, b = 0, ab = 0;
        int da = 0, db = 0;
    };

    void build(int at, int lo, int hi)
    {
        nodes_[at].height = rows_[hi] - rows_[lo];
        if (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            build(2 * at, lo, mid);
            build(2 * at + 1, mid, hi);
        }
    }

    void add(int at, int lo, int hi, int from, int to, int da, int db)
    {
        if (to <= lo || hi <= from)
            return;
        Node &node = nodes_[at];
        if (from <= lo && hi <= to) {
            node.da += da;
            node.db += db;
        } else {
            const int mid = (lo + hi) / 2;
            add(2 * at, lo, mid, from, to, da, db);
            add(2 * at + 1, mid, hi, from, to, da, db);
        }
        // The run's own additions over what lies below it.
        double a = 0, b = 0, ab = 0;
        if (hi - lo > 1) {
            const Node &l = nodes_[2 * at], &r = nodes_[2 * at + 1];
            a = l.a + r.a, b = l.b + r.b, ab = l.ab + r.ab;
        }
        node.ab = ab + node.da * b + node.db * a + double(node.da) * node.db * node.height;
        node.a = a + node.da * node.height;
        node.b = b + node.db * node.height;
    }

    std::vector<double> rows_;
    std::vector<Node> nodes_;
};

// Whether two blocks lie on each other, as copies of one text drawn over
// each other do: their lines share more than half the area of the larger
// block's lines, so each lies mostly on the other; a figure's tall glyph
// over part of a block's lines does not. Their boxes alone would stack a
// paragraph's first line, split off as a block of its own, on the block
// of the lines below it.
bool stacked(const QList<Extent> &lineBoxes, const MuWordLines &lines, int a, int b)
{
    double areaA = 0, areaB = 0;
    const double shared = SharedAreaSweep().shared(lineBoxes, lines, a, b, areaA, areaB);
    return shared > 0.5 * std::max(areaA, areaB);
}

// Where a drag's end falls: on a line at the point's own place, or at the
// start or the end of a line whatever the point's x.
struct DragEnd {
    enum At { Point, LineStart, LineEnd };
    int line = -1;
    At at = Point;
};

// The nearest word's distance on a line.
double distanceToLine(const MuWord::Line &line, QPointF p)
{
    double best = kFarAway;
    for (const MuWord &word : line) {
        bool inside = false;
        best = std::min(best, distanceToWord(word, p, inside));
    }
    return best;
}

// Whether two lines are pieces of one row: they share more than half the
// shorter one's height, as a subscript and its line or a table's cells do;
// the lines of a paragraph touch or share less, even with tall ascenders.
bool oneRow(const Extent &a, const Extent &b)
{
    const double shared = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return shared > 0.5 * std::min(a.bottom - a.top, b.bottom - b.top);
}

// The next line above (or below) a point: the row nearest it, that of the
// line whose bottom (top) is nearest, and in that row the line nearest
// sideways to the point's x. So a subscript or a cell of another column
// gives way to the line of its row the point lies under or over, while a
// short line, a row of its own, is the next line whatever its width.
class Neighbour {
public:
    enum Side { Above, Below };
    Neighbour(const QList<Extent> &boxes, Side side, QPointF point) : boxes_(boxes), side_(side), point_(point) {}

    void offer(int line)
    {
        const Extent &box = boxes_[line];
        if (side_ == Above ? !(box.bottom < point_.y()) : !(box.top > point_.y()))
            return;
        offered_.append(line);
        if (nearest_ < 0 || edge(box) < edge(boxes_[nearest_]))
            nearest_ = line;
    }
    int line() const
    {
        int best = nearest_;
        for (int line : offered_) {
            const Extent &box = boxes_[line];
            if (!oneRow(box, boxes_[nearest_]))
                continue;
            const double gap = box.sideways(point_.x()), bestGap = boxes_[best].sideways(point_.x());
            if (gap < bestGap || (gap == bestGap && edge(box) < edge(boxes_[best])))
                best = line;
        }
        return best;
    }

private:
    double edge(const Extent &box) const { return side_ == Above ? -box.bottom : box.top; }

    const QList<Extent> &boxes_;
    Side side_;
    QPointF point_;
    QList<int> offered_;
    int nearest_ = -1;
};

// The line a drag's end point belongs to, within the block of text the
// point lies in or beside. The nearest line of the whole page would take a
// point in one column's line gap to a line of the other column level with
// it, and a point in an indent to a line of the paragraph above. So:
// - a point inside a word keeps that word's line;
// - one on or past the page's bottom edge, or below every line, is the end
//   of the text in reading order (text may run past the page's edge); one
//   on or past its top edge, or above every line, its start;
// - otherwise the block: the one whose box holds the point (of several, the
//   one in whose line gap it lies, else the one with a line level with it
//   nearest sideways, else the one with the nearest line); else the nearest of those level with it,
//   sideways, unless the point lies across a nearer block of another column
//   (above or below it); else the nearest block;
// - within the block, the nearest line level with the point, however far
//   sideways; in a gap between two lines, the start of the line below when
//   the point lies left of both (an indent, a margin), else the nearer one.
// Blocks stacked on each other are one place: a point whose block lies
// stacked on `other`'s (that of the drag's other end) takes `other`'s, so
// the two ends never fall in different copies of one text, a hair apart,
// and select nothing between them.
DragEnd dragEnd(const MuWordLines &lines, QPointF point, std::optional<int> other = std::nullopt)
{
    if (lines.isEmpty())
        return {};
    const int last = int(lines.size()) - 1;
    const double px = point.x(), py = point.y();
    if (lines.page.isValid()) {
        if (py >= lines.page.bottom())
            return {last, DragEnd::LineEnd};
        if (py <= lines.page.top())
            return {0, DragEnd::LineStart};
    }
    QList<Extent> lineBoxes(lines.size());
    std::map<int, Extent> blocks;
    bool belowAll = true, aboveAll = true;
    int inWord = -1, inOther = -1;
    for (int i = 0; i < lines.size(); ++i) {
        for (const MuWord &word : lines[i]) {
            if (contains(word.rect(), point)) {
                inOther = inOther < 0 && lines[i].block == other ? i : inOther;
                inWord = inWord < 0 ? i : inWord;
            }
            lineBoxes[i].unite(word.rect());
        }
        // NaN edges compare false: such a line is never level, above or below.
        belowAll = belowAll && py > lineBoxes[i].bottom;
        aboveAll = aboveAll && py < lineBoxes[i].top;
        if (!lineBoxes[i].empty())
            blocks[lines[i].block].unite(lineBoxes[i]);
    }
    // In words of several lines, one of the other end's block is taken
    // when the blocks are copies stacked on each other; glyphs of unlike
    // blocks that merely overlap (pieces of a formula) keep the first.
    if (inOther >= 0 && (inOther == inWord || stacked(lineBoxes, lines, *other, lines[inWord].block)))
        return {inOther, DragEnd::Point};
    if (inWord >= 0)
        return {inWord, DragEnd::Point};
    if (belowAll)
        return {last, DragEnd::LineEnd};
    if (aboveAll)
        return {0, DragEnd::LineStart};

    // How near a block's lines come to the point, to choose between blocks
    // whose boxes overlap (a margin note joined to a paragraph, a line run
    // into the next column, a tall bracket beside a table): 0 when the point
    // lies in a gap between two of its lines that both reach over the
    // point's x, as in a column's line gap; else 1 when a line is level
    // with it, by that line's gap sideways; else 2, by the nearest line.
    // Worked out for every block in one pass over the lines, the first time
    // a block's box holds the point: several may, each of many lines.
    struct Nearness {
        double levelGap = kFarAway, nearestGap = kFarAway;
        bool spannedAbove = false, spannedBelow = false;
    };
    std::map<int, Nearness> nearness;
    const auto nearnessOf = [&](int block) {
        if (nearness.empty()) {
            for (int i = 0; i < lines.size(); ++i) {
                const Extent &box = lineBoxes[i];
                if (box.empty())
                    continue;
                Nearness &n = nearness[lines[i].block];
                if (box.levelWith(py))
                    n.levelGap = std::min(n.levelGap, box.sideways(px));
                n.spannedAbove = n.spannedAbove || (box.across(px) && box.bottom < py);
                n.spannedBelow = n.spannedBelow || (box.across(px) && box.top > py);
                n.nearestGap = std::min(n.nearestGap, distanceToLine(lines[i], point));
            }
        }
        const Nearness n = nearness.count(block) ? nearness.at(block) : Nearness();
        if (n.levelGap == kFarAway && n.spannedAbove && n.spannedBelow)
            return std::pair<int, double>{0, 0.0};
        return n.levelGap < kFarAway ? std::pair<int, double>{1, n.levelGap}
                                     : std::pair<int, double>{2, n.nearestGap};
    };
    const Extent *holding = nullptr, *level = nullptr, *nearest = nullptr;
    int holdingBlock = 0, levelBlock = 0, nearestBlock = 0;
    std::pair<int, double> holdingGap{3, kFarAway};
    double levelGap = kFarAway, nearestGap = kFarAway;
    for (const auto &[block, box] : blocks) {
        if (box.holds(point)) {
            const std::pair<int, double> gap = nearnessOf(block);
            if (!holding || gap < holdingGap) {
                holding = &box, holdingBlock = block, holdingGap = gap;
            }
        } else if (box.levelWith(py) && box.sideways(px) < levelGap) {
            level = &box, levelBlock = block, levelGap = box.sideways(px);
        }
        if (box.distance(point) < nearestGap) {
            nearest = &box, nearestBlock = block, nearestGap = box.distance(point);
        }
    }
    int block = 0;
    if (holding) {
        block = holdingBlock;
    } else if (level) {
        block = levelBlock;
        // A point in one column's gap, level with the other column's text:
        // the column it lies across, when that is nearer.
        double gap = levelGap;
        for (const auto &[other, box] : blocks) {
            if (box.across(px) && box.upright(py) < gap && !box.overlapsSideways(*level)) {
                block = other;
                gap = box.upright(py);
            }
        }
    } else if (nearest) {
        block = nearestBlock;
    } else {
        return {};
    }
    if (other && *other != block && blocks.count(*other) && stacked(lineBoxes, lines, *other, block))
        block = *other;

    // The lines around the point: level with it, or next above and below
    // it, in the block; past the block's first or last line, the next line
    // of the column it stands in (of other blocks' lines, those reaching
    // over the block's width).
    const Extent &column = blocks.at(block);
    Neighbour above(lineBoxes, Neighbour::Above, point), below(lineBoxes, Neighbour::Below, point);
    Neighbour beyondAbove(lineBoxes, Neighbour::Above, point), beyondBelow(lineBoxes, Neighbour::Below, point);
    for (int i = 0; i < lines.size(); ++i) {
        const Extent &box = lineBoxes[i];
        if (box.empty())
            continue;
        if (lines[i].block != block) {
            if (box.overlapsSideways(column)) {
                beyondAbove.offer(i);
                beyondBelow.offer(i);
            }
            continue;
        }
        above.offer(i);
        below.offer(i);
    }
    const int up = above.line() >= 0 ? above.line() : beyondAbove.line();
    const int down = below.line() >= 0 ? below.line() : beyondBelow.line();
    // A line level with the point, however far sideways, unless the point
    // lies in a gap between two rows, narrower than either is high, and the
    // line is a piece of one of them lying farther sideways than the row's
    // line there: a subscript, or a cell of another column, level with the
    // gap.
    const bool inGap = up >= 0 && down >= 0 &&
                       lineBoxes[down].top - lineBoxes[up].bottom <
                           std::min(lineBoxes[up].bottom - lineBoxes[up].top, lineBoxes[down].bottom - lineBoxes[down].top);
    // A line one row with both lies across the gap, as a paragraph's line
    // beside a column of margin labels set half a line off it does: it
    // gives way only where the point lies straight over or under the row's
    // line, in the labels' own gap, nearer the label's middle than the
    // line's end: a point just past the line's end, at the labels' edge,
    // still ends the line.
    const auto besideRow = [&](const Extent &box, int row, int otherRow) {
        const Extent &piece = lineBoxes[row];
        return inGap && oneRow(box, piece) &&
               (!oneRow(box, lineBoxes[otherRow]) ||
                (piece.across(px) && std::abs(px - (piece.left + piece.right) / 2) < box.sideways(px))) &&
               piece.sideways(px) < box.sideways(px);
    };
    int levelLine = -1;
    double levelLineGap = kFarAway;
    for (int i = 0; i < lines.size(); ++i) {
        const Extent &box = lineBoxes[i];
        if (lines[i].block == block && box.levelWith(py) && box.sideways(px) < levelLineGap &&
            !besideRow(box, up, down) && !besideRow(box, down, up)) {
            levelLineGap = box.sideways(px);
            levelLine = i;
        }
    }
    if (levelLine >= 0)
        return {levelLine, DragEnd::Point};
    if (up < 0 || down < 0)
        return {up < 0 ? down : up, DragEnd::Point};
    if (px < lineBoxes[up].left && px < lineBoxes[down].left)
        return {down, DragEnd::LineStart};
    return {distanceToLine(lines[down], point) < distanceToLine(lines[up], point) ? down : up, DragEnd::Point};
}

// Characters counted as code points, so a cut never splits a surrogate pair.
qsizetype characterCount(const QString &s)
{
    return s.toUcs4().size();
}

// The word without its first `left` and last `right` characters, or none
// when the cuts leave none of them: what is copied is what is highlighted.
// Its box is narrowed in proportion to the characters cut, each cut
// rounded up to whole units while that leaves the kept characters a box; a
// word of fewer units than characters is cut in exact proportion.
std::optional<MuWord> cutWord(const MuWord &word, int left, int right)
{
    const float x = float(word.rect().x()), y = float(word.rect().y());
    const float w = float(word.rect().width()), h = float(word.rect().height());
    const QList<uint> chars = word.string().toUcs4();
    if ((left > 0 || right > 0) && left + right >= chars.size())
        return std::nullopt;
    const float n = float(chars.size());
    // No characters cut, no units (a word of infinite width included).
    const auto units = [&](int cut, bool rounded) {
        return cut == 0 ? 0.0f : rounded ? std::ceil(float(cut) / n * w) : float(cut) / n * w;
    };
    float cutL = units(left, true), cutR = units(right, true);
    if (!(w - cutL - cutR > 0)) {
        cutL = units(left, false);
        cutR = units(right, false);
    }
    const float width = std::clamp(w - cutL - cutR, 0.0f, w);
    MuWord part;
    part.setRect(QRectF(float(x + cutL), y, width, h));
    const QList<uint> kept = chars.mid(left, chars.size() - left - right);
    part.setString(QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size()));
    return part;
}

// Characters of a word of width w and n characters that lie over `gap`;
// none where that is no number (a word of infinite width), never more than
// the word's.
int charactersOver(float gap, float w, float n)
{
    const float k = std::ceil(gap / w * n);
    return k > 0 ? int(std::min(k, n)) : 0;
}

enum class Cut { Single, AtStart, AtEnd };

void reportCutLine(const MuWord::Line &line, Cut cut, QPointF p1, QPointF p2,
                   const std::function<void(const MuWord &)> &onWord)
{
    const float m = float(std::min(p1.x(), p2.x()));
    const float M = float(std::max(p1.x(), p2.x()));
    const float c1 = float(p1.x()), c2 = float(p2.x());
    for (const MuWord &word : line) {
        const float x = float(word.rect().x()), w = float(word.rect().width());
        const float right = x + w;
        const float n = float(characterCount(word.string()));
        int left = 0, rightCut = 0;
        switch (cut) {
        case Cut::Single:
            if (!(std::min(right, M) - std::max(x, m) > 0))
                continue;
            if (x > m && right < M) {
            } else if (x <= m && right < M) {
                left = charactersOver(m - x, w, n);
            } else if (x >= m && right >= M) {
                rightCut = charactersOver(right - M, w, n);
            } else {
                left = charactersOver(m - x, w, n);
                rightCut = charactersOver(right - M, w, n);
            }
            break;
        case Cut::AtStart:
            if (x >= c1) {
            } else if (x < c1 && c1 < right) {
                left = charactersOver(c1 - x, w, n);
            } else {
                continue;
            }
            break;
        case Cut::AtEnd:
            if (right <= c2) {
            } else if (x < c2 && c2 < right) {
                rightCut = charactersOver(right - c2, w, n);
            } else {
                continue;
            }
            break;
        }
        if (const std::optional<MuWord> part = cutWord(word, left, rightCut))
            onWord(*part);
    }
}

} // namespace

void MuWord::appendChar(char32_t c, const QRectF &rect)
{
    string_.append(QString::fromUcs4(&c, 1));
    rect_ = rect_.isNull() ? rect : rect_.united(rect);
}

const MuWord::Line *MuWord::closetLineFromWords(const Lines &words, QPointF point)
{
    double best = kFarAway;
    const Line *bestLine = nullptr;
    for (const Line &line : words) {
        for (const MuWord &word : line) {
            bool inside = false;
            const double d = distanceToWord(word, point, inside);
            if (inside)
                return &line;
            if (d < best) {
                best = d;
                bestLine = &line;
            }
        }
    }
    return bestLine;
}

void MuWord::selectFrom(QPointF from, QPointF to, const Lines &words, const std::function<void()> &onStartLine,
                        const std::function<void(const MuWord &)> &onWord, const std::function<void()> &onEndLine)
{
    if (from == to) {
        onStartLine();
        onEndLine();
        return;
    }
    // The upper point; on one height the end point counts as the upper one.
    const bool fromIsUpper = from.y() < to.y();
    const QPointF upper = fromIsUpper ? from : to;
    const QPointF lower = fromIsUpper ? to : from;
    const DragEnd startEnd = dragEnd(words, upper);
    const DragEnd endEnd =
        dragEnd(words, lower, startEnd.line >= 0 ? std::optional<int>(words[startEnd.line].block) : std::nullopt);
    const int startIndex = startEnd.line;
    const int endIndex = endEnd.line;
    const int first = std::min(startIndex, endIndex);
    const int last = std::max(startIndex, endIndex);
    // An end at a line's start or end cuts there whatever its x.
    const auto placed = [](QPointF p, DragEnd::At at) {
        constexpr double kBeyond = 1e30;
        return at == DragEnd::LineStart ? QPointF(-kBeyond, p.y())
               : at == DragEnd::LineEnd ? QPointF(kBeyond, p.y())
                                        : p;
    };
    const QPointF upperAt = placed(upper, startEnd.at), lowerAt = placed(lower, endEnd.at);
    const QPointF p1 = startIndex > endIndex ? lowerAt : upperAt;
    const QPointF p2 = startIndex > endIndex ? upperAt : lowerAt;
    // Two pieces of one row read right piece first, as a paragraph's line
    // and its margin label after it: in reading order a drag across both
    // takes the right piece's tail and the left piece's head, none of what
    // it swept, and from the row's left corner to its right corner nothing.
    // Each piece gives the words between the two points sideways, as one
    // line would.
    const auto extentOf = [](const Line &line) {
        Extent e;
        for (const MuWord &word : line)
            e.unite(word.rect());
        return e;
    };
    const Extent firstBox = first >= 0 ? extentOf(words[first]) : Extent();
    const Extent lastBox = first >= 0 ? extentOf(words[last]) : Extent();
    const bool acrossRow = first != last && !firstBox.empty() && !lastBox.empty() && oneRow(firstBox, lastBox) &&
                           lastBox.left < firstBox.left && lastBox.right < firstBox.right && p2.x() < p1.x();

    for (int i = 0; i < words.size(); ++i) {
        const Line &line = words[i];
        onStartLine();
        if ((i == first && i == last) || (acrossRow && (i == first || i == last))) {
            reportCutLine(line, Cut::Single, p1, p2, onWord);
        } else if (i == first) {
            if (line.first().rect().y() > p1.y()) {
                for (const MuWord &word : line)
                    onWord(word);
            } else {
                reportCutLine(line, Cut::AtStart, p1, p2, onWord);
            }
        } else if (i == last) {
            const QRectF &end = line.last().rect();
            if (p2.y() > end.y() + end.height()) {
                for (const MuWord &word : line)
                    onWord(word);
            } else {
                reportCutLine(line, Cut::AtEnd, p1, p2, onWord);
            }
        } else if (i > first && i < last) {
            for (const MuWord &word : line)
                onWord(word);
        }
        onEndLine();
        if (i == last)
            break;
    }
}

namespace {

// Walks the selection, uniting each line's word boxes and joining its
// words with `separator`.
void walkSelection(const MuWordLines &words, QPointF start, QPointF end, const QString &separator,
                   QList<QRectF> *rects, QString *text)
{
    QRectF lineBox;
    QString lineText;
    MuWord::selectFrom(
        start, end, words,
        [&] {
            lineBox = QRectF();
            lineText.clear();
        },
        [&](const MuWord &word) {
            lineBox = lineBox.isNull() ? word.rect() : lineBox.united(word.rect());
            if (!lineText.isEmpty())
                lineText += separator;
            lineText += word.string();
        },
        [&] {
            if (rects && !lineBox.isNull() && lineBox.width() != 0 && lineBox.height() != 0)
                rects->append(lineBox);
            if (text) {
                if (!text->isEmpty())
                    *text += QLatin1Char('\n');
                *text += lineText;
            }
        });
}

} // namespace

QList<QRectF> selectionRects(const MuWordLines &words, QPointF start, QPointF end)
{
    QList<QRectF> rects;
    walkSelection(words, start, end, QString(), &rects, nullptr);
    return rects;
}

QString selectedText(const MuWordLines &words, QPointF start, QPointF end)
{
    QString text;
    walkSelection(words, start, end, QStringLiteral(" "), nullptr, &text);
    return text;
}

QVariantMap selectRectsAndText(const MuWordLines &words, QPointF start, QPointF end)
{
    // An annotation keeps the words as they were selected: the text is the
    // one a copy gives.
    QList<QRectF> rects;
    QString text;
    walkSelection(words, start, end, QStringLiteral(" "), &rects, &text);
    QVariantList boxed;
    for (const QRectF &r : rects)
        boxed.append(r);
    return {{QStringLiteral("rects"), boxed}, {QStringLiteral("text"), text}};
}

} // namespace qn
