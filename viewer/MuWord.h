// A page's text as lines of words, and the line-based selection over them.
// Only word boxes are kept, not character boxes, so a cut inside a word is
// estimated from its character count in proportion to its width.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace qn {

class MuWord {
public:
    // A new empty word; its rectangle starts null, so the first character's
    // box becomes the rectangle.
    static MuWord word() { return MuWord(); }

    // Appends one character (a code point) and unites its box (page units)
    // into the word's rectangle.
    void appendChar(char32_t c, const QRectF &rect);

    const QString &string() const { return string_; }
    void setString(const QString &s) { string_ = s; }
    const QRectF &rect() const { return rect_; }
    void setRect(const QRectF &r) { rect_ = r; }

    // One line of the structured text: its words, and the number of the
    // engine's text block (a paragraph, a column's run of lines, a caption)
    // it belongs to.
    class Line : public QList<MuWord> {
    public:
        using QList<MuWord>::QList;
        int block = 0;
    };
    // A page's lines in reading order, and the page's box (page units;
    // null when not known, as for lines made by hand).
    class Lines : public QList<Line> {
    public:
        using QList<Line>::QList;
        QRectF page;
    };

    // The line nearest to the point (page units), or null when there is no
    // line or every word is at least 9999999 away. A line holding a word
    // that contains the point wins at once; a point on a word's right or
    // bottom edge, or on a word of no width or height, is 0 away from it.
    static const Line *closetLineFromWords(const Lines &words, QPointF point);

    // The words between two points, line by line from the page's first line
    // up to the last selected line: onStartLine and onEndLine around every
    // such line, onWord for each selected word or part of a word. A point
    // in a word belongs to that word's line. A point on or past the page's
    // bottom edge, or below every line, goes to the end of the last line;
    // one on or past its top edge, or above every line, to the start of the
    // first. Any other point belongs to the block it lies in or beside: the
    // block whose box holds it; else the nearest sideways of the blocks
    // level with it, unless it lies above or below a nearer block of
    // another column; else the nearest block. In that block it belongs to
    // the nearest line level with it, however far sideways, unless that
    // line is a piece of the row above or below it lying farther sideways
    // than the row's own line there (a subscript, another column's cell);
    // else it lies between two rows (past the block's first or last line,
    // the next row of its column), each row taken at its line nearest
    // sideways, and belongs to the start of the line below when it lies
    // left of both (an indent, a margin), else to the nearer of the two.
    // Blocks stacked on each other (copies of one text) are one place: the
    // lower point takes the upper point's block when its own lies on it. Ends
    // on two pieces of one row read right piece first (a line, then its
    // margin label) take from each piece the words between them sideways.
    static void selectFrom(QPointF from, QPointF to, const Lines &words, const std::function<void()> &onStartLine,
                           const std::function<void(const MuWord &)> &onWord, const std::function<void()> &onEndLine);

private:
    QString string_;
    QRectF rect_;
};

using MuWordLines = MuWord::Lines;

// What a selection from `start` to `end` (page units) covers, by one walk
// of selectFrom each. One rectangle per selected line (lines whose box has
// no width or height left out); the text with words joined by " " and
// lines by "\n"; and the pair "rects" / "text" that annotation commands
// take, with that same text.
QList<QRectF> selectionRects(const MuWordLines &words, QPointF start, QPointF end);
QString selectedText(const MuWordLines &words, QPointF start, QPointF end);
QVariantMap selectRectsAndText(const MuWordLines &words, QPointF start, QPointF end);

} // namespace qn
