#include "MuWord.h"

#include <algorithm>
#include <cmath>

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

// The line a drag's end point belongs to. The nearest word by corner
// distance alone loses what the user plainly meant: a point right of a short
// line's end, or below a short last line, is nearer the full-width line
// above it. So a point inside a word keeps that word's line; a point level
// with lines (between a line's top and bottom) takes the nearest of those,
// however far sideways; a point below every line takes the page's last
// line and one above every line its first. Only a point between lines
// that is none of these falls back to the nearest line.
int indexOfDragLine(const MuWordLines &words, QPointF point)
{
    const double px = point.x(), py = point.y();
    int level = -1;
    double levelGap = kFarAway;
    bool belowAll = !words.isEmpty(), aboveAll = !words.isEmpty();
    for (int i = 0; i < words.size(); ++i) {
        double top = kFarAway, bottom = -kFarAway, left = kFarAway, right = -kFarAway;
        for (const MuWord &word : words[i]) {
            const QRectF &r = word.rect();
            if (contains(r, point))
                return i;
            top = std::min(top, r.top());
            bottom = std::max(bottom, r.bottom());
            left = std::min(left, r.left());
            right = std::max(right, r.right());
        }
        // NaN edges compare false: such a line is never level, above or below.
        belowAll = belowAll && py > bottom;
        aboveAll = aboveAll && py < top;
        if (top <= py && py <= bottom) {
            const double gap = px < left ? left - px : px > right ? px - right : 0.0;
            if (gap < levelGap) {
                levelGap = gap;
                level = i;
            }
        }
    }
    if (level >= 0)
        return level;
    if (belowAll)
        return int(words.size()) - 1;
    if (aboveAll)
        return 0;
    const MuWord::Line *line = MuWord::closetLineFromWords(words, point);
    return line ? int(line - words.constData()) : -1;
}

// Characters counted as code points, so a cut never splits a surrogate pair.
qsizetype characterCount(const QString &s)
{
    return s.toUcs4().size();
}

// The word without its first `left` and last `right` characters; its box is
// narrowed in proportion to the characters cut.
MuWord cutWord(const MuWord &word, int left, int right)
{
    const float x = float(word.rect().x()), y = float(word.rect().y());
    const float w = float(word.rect().width()), h = float(word.rect().height());
    const QList<uint> chars = word.string().toUcs4();
    const float n = float(chars.size());
    const float cutL = std::ceil(float(left) / n * w);
    const float cutR = std::ceil(float(right) / n * w);
    const float width = std::clamp(w - cutL - cutR, 0.0f, w);
    MuWord part;
    part.setRect(QRectF(float(x + cutL), y, width, h));
    if (left + right > chars.size()) {
        part.setString(word.string());
    } else {
        const QList<uint> kept = chars.mid(left, chars.size() - left - right);
        part.setString(QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size()));
    }
    return part;
}

// Characters of a word of width w and n characters that lie over `gap`.
int charactersOver(float gap, float w, float n)
{
    return int(std::ceil(gap / w * n));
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
        onWord(cutWord(word, left, rightCut));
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
    const int startIndex = indexOfDragLine(words, upper);
    const int endIndex = indexOfDragLine(words, lower);
    const int first = std::min(startIndex, endIndex);
    const int last = std::max(startIndex, endIndex);
    const QPointF p1 = startIndex > endIndex ? lower : upper;
    const QPointF p2 = startIndex > endIndex ? upper : lower;

    for (int i = 0; i < words.size(); ++i) {
        const Line &line = words[i];
        onStartLine();
        if (i == first && i == last) {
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
