#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MuDocumentController.h"
#include "MuPageView.h"
#include "MuPostilConfig.h"
#include "MuTextSelectView.h"
#include "MuWord.h"
#include "PageGeometry.h"
#include "PostilDrawing.h"
#include "ScreenScale.h"
#include "TestEnv.h"
#include "support_events.h"
#include "support_glyph_words.h"
#include "support_pageview.h"
#include "support_viewer.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QSet>
#include <gtest/gtest.h>

#include <limits>
#include <memory>

using qn::MuWord;
using qn::MuPostilSectionModel;
using qn::MuWordLines;

namespace {

MuWord word(const QString &text, double x, double y, double w, double h = 10)
{
    MuWord made = MuWord::word();
    made.setString(text);
    made.setRect(QRectF(x, y, w, h));
    return made;
}

// Two lines: "alpha beta gamma" at y 10..20 and "delta epsilon" at 30..40.
MuWordLines twoLines()
{
    return {{word("alpha", 10, 10, 50), word("beta", 70, 10, 40), word("gamma", 120, 10, 50)},
            {word("delta", 10, 30, 50), word("epsilon", 70, 30, 70)}};
}

// What one walk reports: the words of each line, and how often each
// callback ran.
struct Walk {
    QList<QStringList> lines;
    QList<QRectF> boxes;
    int starts = 0, ends = 0;
};

Walk walk(QPointF from, QPointF to, const MuWordLines &words)
{
    Walk w;
    MuWord::selectFrom(
        from, to, words,
        [&] {
            ++w.starts;
            w.lines.append(QStringList());
        },
        [&](const MuWord &word) {
            w.lines.last().append(word.string());
            w.boxes.append(word.rect());
        },
        [&] { ++w.ends; });
    return w;
}

} // namespace

TEST(MuWord, AppendCharUnitesTheBoxesFromTheFirstCharacter)
{
    MuWord w = MuWord::word();
    EXPECT_TRUE(w.rect().isNull());
    w.appendChar(U'a', QRectF(10, 5, 4, 8));
    EXPECT_EQ(w.rect(), QRectF(10, 5, 4, 8)); // not united with (0, 0)
    w.appendChar(U'\U0001D400', QRectF(14, 4, 6, 10)); // beyond 16 bits: kept whole
    EXPECT_EQ(w.rect(), QRectF(10, 4, 10, 10));
    EXPECT_EQ(w.string(), QString::fromUcs4(U"a\U0001D400"));
}

TEST(MuWord, NearestLine)
{
    const MuWordLines lines = twoLines();
    const struct {
        QPointF point;
        int line; // -1: none
    } cases[] = {
        {{80, 15}, 0},   // inside "beta"
        {{80, 24}, 0},   // below line 0 by 4, above line 1 by 6
        {{80, 27}, 1},   // closer to line 1
        {{150, 35}, 1},  // right of "epsilon" on its height: 10 away; below "gamma": 15
        {{180, 35}, 0},  // 40 right of "epsilon"; the corner of "gamma" is 18 away
        {{0, 0}, 0},     // above left: the corner of "alpha"
        {{100, 45}, 1},  // below "epsilon"
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
        const MuWord::Line *line = MuWord::closetLineFromWords(lines, c.point);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(int(line - lines.constData()), c.line);
    }
    EXPECT_EQ(MuWord::closetLineFromWords({}, {1, 1}), nullptr);
    // A word containing the point wins at once, even over an earlier line
    // whose box reaches nearer.
    const MuWordLines overlapping = {{word("far", 0, 0, 10, 10)}, {word("in", 0, 0, 100, 100)}};
    EXPECT_EQ(MuWord::closetLineFromWords(overlapping, {50, 50}), &overlapping[1]);
    // 9999999 or more from every word: none.
    EXPECT_EQ(MuWord::closetLineFromWords({{word("x", 0, 0, 1, 1)}}, {1e8, 0.5}), nullptr);
    // A point on a box's right or bottom edge, or on a glyph of no width,
    // touches it: that line, not a farther one (nor none).
    const MuWordLines touching = {{word("far", 0, 30, 10, 10)}, {word("edge", 20, 0, 10, 10)},
                                  {word("flat", 50, 0, 0, 10)}};
    EXPECT_EQ(MuWord::closetLineFromWords(touching, {30, 5}), &touching[1]);
    EXPECT_EQ(MuWord::closetLineFromWords(touching, {25, 10}), &touching[1]);
    EXPECT_EQ(MuWord::closetLineFromWords(touching, {50, 5}), &touching[2]);
    EXPECT_NE(MuWord::closetLineFromWords({{word("flat", 50, 0, 0, 10)}}, {50, 5}), nullptr);
}

TEST(MuWord, SelectsLineByLine)
{
    const MuWordLines lines = twoLines();
    const struct {
        const char *what;
        QPointF from, to;
        QList<QStringList> expected;
    } cases[] = {
        // In "beta" at 15/40 (L = ceil(1.5) = 2) to "epsilon" at 25/70 (R = ceil(4.5) = 5).
        {"middle to middle", {85, 15}, {95, 35}, {{"ta", "gamma"}, {"delta", "ep"}}},
        {"dragged upwards", {95, 35}, {85, 15}, {{"ta", "gamma"}, {"delta", "ep"}}},
        {"start above the first line", {85, 5}, {95, 35}, {{"alpha", "beta", "gamma"}, {"delta", "ep"}}},
        {"end below the last line", {85, 15}, {95, 45}, {{"ta", "gamma"}, {"delta", "epsilon"}}},
        // One line: the band from 65 to 150 takes beta whole and cuts gamma.
        {"one line", {65, 15}, {150, 15}, {{"beta", "gam"}}},
        // Only the lines up to the last selected one are walked.
        {"first line only, right to left", {150, 15}, {65, 12}, {{"beta", "gam"}}},
        {"second line, first walked empty", {20, 35}, {80, 35}, {{}, {"elta", "e"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Walk w = walk(c.from, c.to, lines);
        EXPECT_EQ(w.lines, c.expected);
        EXPECT_EQ(w.starts, w.ends);
    }
}

// A drag over a page's lines and the text it copies.
struct Drag {
    const char *what;
    const MuWordLines &lines;
    QPointF from, to;
    QString text;
};

template <size_t N> void expectDrags(const Drag (&cases)[N])
{
    for (const Drag &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qn::selectedText(c.lines, c.from, c.to).toStdString(), c.text.toStdString());
    }
}

// A drag's end point level with a line belongs to that line however far
// sideways, and one past the text's top or bottom to the first or last
// line: the nearest word by corner distance alone would hand such points
// to a longer line next to a short one. Points on a word, and points
// between lines, keep their nearest line.
TEST(MuWord, ADragPastALinesEndKeepsThatLine)
{
    // Three lines; the first and last are short, the middle reaches 220.
    const MuWordLines page = {{word("alpha", 10, 10, 40), word("bravo", 60, 10, 40)},
                              {word("echo", 10, 30, 40), word("foxtrot", 60, 30, 60), word("india", 130, 30, 40),
                               word("juliet", 180, 30, 40)},
                              {word("golf", 10, 50, 30), word("hotel", 50, 50, 35)}};
    const QString all = "alpha bravo\necho foxtrot india juliet\ngolf hotel";
    // Two columns, their lines level with each other.
    const MuWordLines columns = {{word("left", 10, 10, 40)}, {word("right", 140, 12, 40)}};
    const Drag cases[] = {
        {"above-left to level with the short last line, 55 right of it", page, {0, 0}, {140, 55}, all},
        {"above-left to below-right of the text", page, {0, 0}, {300, 80}, all},
        {"above-left to below the text, under its first word", page, {0, 0}, {12, 80}, all},
        {"dragged upwards from below-right", page, {300, 80}, {0, 0}, all},
        {"above the short first line, right of it", page, {150, 5}, {300, 80}, all},
        {"level with the first line far right, to the end", page, {400, 15}, {300, 80},
         "echo foxtrot india juliet\ngolf hotel"},
        {"level with the middle line, 80 right of it", page, {0, 0}, {300, 35}, "alpha bravo\necho foxtrot india juliet"},
        {"level with the middle line, far left", page, {-500, 35}, {300, 80}, "echo foxtrot india juliet\ngolf hotel"},
        // On a word: cut there, as before.
        {"ending in \"india\"", page, {0, 0}, {150, 35}, "alpha bravo\necho foxtrot in"},
        {"ending in \"hotel\"", page, {0, 0}, {60, 55}, "alpha bravo\necho foxtrot india juliet\ngolf h"},
        // Between lines, level with none: the nearest line, as before.
        {"between the first two lines", page, {0, 0}, {125, 24}, "alpha bravo\necho foxtrot"},
        // Level with lines of both columns: the nearer of them.
        {"level with both columns, nearer the first", columns, {0, 0}, {94, 15}, "left"},
        {"level with both columns, nearer the second", columns, {0, 0}, {300, 15}, "left\nright"},
    };
    expectDrags(cases);
}

namespace {

MuWord::Line lineOf(int block, std::initializer_list<MuWord> words)
{
    MuWord::Line line(words);
    line.block = block;
    return line;
}

} // namespace

// A drag's end belongs to the block of text it lies in or beside: a point
// in one column's line gap, or below its end, stays in that column though
// it is level with the other column's lines; a point in an indent between
// lines of code (each line a block of its own, as the engine makes them)
// starts the line below; a point on or past the page's edge is the start
// or end of the text, which may run past that edge.
TEST(MuWord, ADragEndBelongsToTheBlockItLiesInOrBeside)
{
    // Two columns; the right one's lines lie level with the left one's gaps.
    const MuWordLines columns = {
        lineOf(1, {word("one", 10, 10, 30), word("two", 50, 10, 30)}),
        lineOf(1, {word("three", 10, 24, 50), word("four", 70, 24, 40)}),
        lineOf(1, {word("five", 10, 38, 40)}),
        lineOf(2, {word("six", 140, 17, 30), word("seven", 180, 17, 50)}),
        lineOf(2, {word("eight", 140, 31, 50)}),
        lineOf(2, {word("nine", 140, 45, 40)}),
    };
    // A line of text, then three indented lines of code.
    const MuWordLines code = {
        lineOf(1, {word("plain", 10, 10, 50), word("text", 70, 10, 40)}),
        lineOf(2, {word("alpha", 40, 40, 50)}),
        lineOf(3, {word("bravo", 40, 70, 50)}),
        lineOf(4, {word("charlie", 40, 100, 70)}),
    };
    // A 200 x 100 page whose footer comes first and runs past the bottom
    // edge, with a line past the right edge and a header, last, past the top.
    MuWordLines edges = {
        lineOf(1, {word("foot", 150, 95, 40)}),
        lineOf(2, {word("body", 10, 10, 40), word("text", 60, 10, 40)}),
        lineOf(2, {word("more", 10, 24, 40), word("words", 60, 24, 160)}),
        lineOf(3, {word("head", 10, -5, 40)}),
    };
    edges.page = QRectF(0, 0, 200, 100);
    const Drag cases[] = {
        {"left line into the gap below it, level with a right line", columns, {5, 15}, {75, 21.5}, "one tw"},
        {"right line into the gap below it, level with a left line", columns, {135, 22}, {235, 29}, "six seven"},
        {"below the left column's end, level with the right column", columns, {5, 15}, {55, 52},
         "one two\nthree four\nfive"},
        {"in the gutter, level with both columns: the nearer", columns, {5, 15}, {120, 30}, "one two\nthree four"},
        {"from the indent between code lines, nearer the upper", code, {20, 58}, {95, 75}, "bravo"},
        {"from the indent level with a code line", code, {20, 45}, {95, 75}, "alpha\nbravo"},
        {"along the gap from the indent, nearer the lower line", code, {20, 65}, {95, 65}, "bravo"},
        {"in the margin between text and code, to the code's end", code, {5, 30}, {200, 105}, "alpha\nbravo\ncharlie"},
        {"corner to corner of the page", edges, {0, 0}, {200, 100}, "foot\nbody text\nmore words\nhead"},
        {"past the page's corners", edges, {-20, -20}, {220, 120}, "foot\nbody text\nmore words\nhead"},
        {"from a word past the bottom edge", edges, {20, 15}, {100, 130}, "ody text\nmore words\nhead"},
        {"level with the footer, right of it, in the page", edges, {0, 0}, {195, 97}, "foot"},
    };
    expectDrags(cases);
}

// In a gap between two lines of a block, a drag's end belongs to the lines
// it lies between: the row above and the row below it, and in each row the
// line over or under the point (else the nearest sideways). A table cell of
// another column, a subscript or a display line far to the side, nearer in
// height, does not take it. Copies of one text stacked on each other are
// one place for both ends, so a drag over them never selects nothing.
TEST(MuWord, ADragEndInALineGapTakesTheLinesItLiesBetween)
{
    // Three columns of one block, row by row; the second and third
    // columns' cells stand taller than the first's (9.4..20.4 beside
    // 10..20), as a typeset name beside its command does.
    const MuWordLines table = {
        lineOf(1, {word("\\alpha", 10, 10, 40)}), lineOf(1, {word("Alpha", 100, 9.4, 30, 11)}),
        lineOf(1, {word("basic", 190, 9.4, 30, 11)}), lineOf(1, {word("\\beta", 10, 22, 40)}),
        lineOf(1, {word("Beta", 100, 21.4, 30, 11)}), lineOf(1, {word("full", 190, 21.4, 30, 11)}),
    };
    // A line with a subscript hanging below its end (a line of its own),
    // and the next line, a little apart.
    const MuWordLines subscript = {
        lineOf(1, {word("upper", 10, 10, 50), word("line", 70, 10, 130)}),
        lineOf(1, {word("i", 205, 16, 6, 6)}),
        lineOf(1, {word("lower", 10, 28, 50), word("line", 70, 28, 130)}),
    };
    // A paragraph ending in a short line; a display of two pieces, the one
    // far right standing taller; the next paragraph.
    const MuWordLines display = {
        lineOf(1, {word("math", 10, 10, 40), word("mode", 60, 10, 140)}),
        lineOf(1, {word("file.", 10, 22, 40), word("loaded", 60, 22, 60)}),
        lineOf(2, {word("$A$", 30, 40, 50)}), lineOf(2, {word("A", 150, 38.3, 30, 11.7)}),
        lineOf(3, {word("Poor", 10, 56, 40), word("bold", 60, 56, 140)}),
    };
    // The same three lines drawn twice over each other, the second copy's
    // first line a hair further left and its second a hair shorter.
    MuWordLines copies;
    for (int block = 1; block <= 2; ++block) {
        copies.append(lineOf(block, {word("head", block == 1 ? 50 : 49.98, 0, 40)}));
        copies.append(lineOf(block, {word("row", 0, 10, 60), word("one", 70, 10, block == 1 ? 130 : 129.98)}));
        copies.append(lineOf(block, {word("row", 20, 20, 60), word("two", 90, 20, 90)}));
    }
    // A paragraph's line beside a column of margin labels set half a line
    // off it, the point past the line's end level with its middle, in the
    // labels' gap.
    const MuWordLines labels = {
        lineOf(1, {word("bfseries", 195, 10, 30, 11.8)}),
        lineOf(1, {word("upright", 195, 22, 30, 11.8)}),
        lineOf(1, {word("Honoru", 10, 15.2, 80, 13.4), word("wszystkich", 100, 15.2, 80, 13.4)}),
        lineOf(1, {word("wiadan", 10, 27.2, 170, 13.4)}),
    };
    // The same, the line's end nearer the labels, as close as a label's
    // half width.
    MuWordLines nearLabels = labels;
    nearLabels[2][1] = word("wszystkich", 100, 15.2, 86, 13.4);
    // A paragraph's line read before its margin label, which stands left
    // of it, a little lower; a label of the block above.
    const MuWordLines labelAfter = {
        lineOf(1, {word("above", 95, 167, 55, 12)}),
        lineOf(2, {word("If", 156, 183, 20, 14), word("given", 180, 183, 94, 14)}),
        lineOf(2, {word("nofoldmarks", 99, 185, 52, 12)}),
    };
    // A tall glyph of a figure, a block of its own, over the left part of
    // a block of two words beside each other (rotated figure text).
    const MuWordLines figure = {
        lineOf(1, {word("'", 0, 0, 40, 120)}),
        lineOf(2, {word("Design", 12, 17, 29, 120)}),
        lineOf(2, {word("Noise", 44, 17, 24, 120)}),
    };
    // Glyphs of three blocks of a formula lying over each other, unlike
    // each other; the last one's box lies in the second's.
    const MuWordLines formula = {
        lineOf(1, {word("}", 24, 0, 6, 37), word("x", 35, 0, 15, 37)}),
        lineOf(2, {word("yy", 20, 20, 9, 37)}),
        lineOf(3, {word("1", 22, 26, 4, 7)}),
    };
    // A paragraph's first line split off as a block of its own, whose box
    // lies inside that of the block of its other lines (which reaches up
    // beside it); the next paragraph below.
    const MuWordLines splitFirst = {
        lineOf(1, {word("sions", 10, 0, 50), word("plain", 70, 0, 80)}),
        lineOf(2, {word("workflow", 155, 0, 45)}),
        lineOf(2, {word("default", 10, 12, 190)}),
        lineOf(2, {word("disable", 10, 24, 70)}),
        lineOf(3, {word("windowed", 10, 40, 140)}),
    };
    const Drag cases[] = {
        {"past a line's end, between margin labels half a line off it", labels, {5, 5}, {190, 21.9},
         "bfseries\nupright\nHonoru wszystkich"},
        // ceil(15 / 30 * 8) = 4 characters of "bfseries" lie past the point.
        {"in the margin labels' own gap, straight under one", labels, {5, 5}, {210, 21.85}, "bfse"},
        {"just past a line's end, at the edge of the labels' gap", nearLabels, {5, 5}, {196, 21.9},
         "bfseries\nupright\nHonoru wszystkich"},
        {"corner to corner of a line and its label read after it", labelAfter, {99, 183}, {274, 197},
         "If given\nnofoldmarks"},
        // The words between the two points sideways, as on one line:
        // ceil(74 / 94 * 5) = 4 characters of "given" lie right of the
        // first, ceil(21 / 52 * 11) = 5 of "nofoldmarks" left of the second.
        {"across a line and its label read after it, right to left", labelAfter, {200, 190}, {120, 191},
         "If g\ndmarks"},
        {"past a short last line whose first line is a block of its own", splitFirst, {5, 5}, {90, 29},
         "sions plain\nworkflow\ndefault\ndisable"},
        // ceil(20 / 40 * 6) = 3 characters of "\alpha" lie past the point.
        {"first column's row gap, taller cells beside", table, {5, 5}, {30, 21}, "\\al"},
        {"up into the first column's row gap", table, {40, 27}, {30, 21}, "pha\nAlpha\nbasic\n\\be"},
        {"gap level with a subscript far right", subscript, {5, 5}, {45, 22}, "upp"},
        {"gap below a subscript far right, nearer the upper line", subscript, {5, 5}, {45, 24}, "upp"},
        {"left margin below a short line, a taller piece far right", display, {10, 15}, {5, 35.5},
         "math mode\nfile. loaded\n"},
        {"corner to corner of stacked copies", copies, {5, 5}, {199, 28}, "head\nrow one\nrow two"},
        {"into a word of stacked copies", copies, {5, 5}, {190, 15}, "head\nrow on"},
        {"to the corner of the copy read first, past the other", copies, {0, 0}, {200, 30}, "head\nrow one\nrow two"},
        {"corner to corner of a block under a figure's glyph", figure, {12, 17}, {68, 137}, "Design\nNoise"},
        // The lower point, in words of the first two blocks, takes the
        // first: from ceil(2 / 6) = 1 character into "}" on; of "yy" none.
        {"corner to corner of a block in overlapping glyphs", formula, {22, 26}, {26, 33}, "x\n"},
    };
    expectDrags(cases);
}

TEST(MuWord, CutsInsideAWordInProportionToWidth)
{
    const MuWordLines line = {{word("abcdefgh", 0, 0, 80)}};
    Walk w = walk({20, 5}, {60, 5}, line);
    EXPECT_EQ(w.lines, (QList<QStringList>{{"cdef"}}));
    ASSERT_EQ(w.boxes.size(), 1);
    EXPECT_EQ(w.boxes[0], QRectF(20, 0, 40, 10));

    // Equal points: one empty line, whatever the words.
    w = walk({20, 5}, {20, 5}, line);
    EXPECT_EQ(w.starts, 1);
    EXPECT_EQ(w.ends, 1);
    EXPECT_TRUE(w.boxes.isEmpty());

    // No lines: no callback.
    w = walk({0, 0}, {10, 10}, {});
    EXPECT_EQ(w.starts, 0);

    // A band inside one character rounds both cuts up past each other:
    // nothing of the word.
    w = walk({41, 5}, {42, 5}, line);
    EXPECT_EQ(w.lines, (QList<QStringList>{{}}));
    EXPECT_TRUE(w.boxes.isEmpty());
}

// What a drag copies is what it highlights: cuts that leave no character of
// a word report nothing of it, and a word cut to some of its characters
// keeps a box, however narrow the word.
TEST(MuWord, WhatADragCopiesIsWhatItHighlights)
{
    const double endless = std::numeric_limits<double>::infinity();
    const MuWordLines eight = {{word("abcdefgh", 0, 0, 80)}};
    const MuWordLines narrow = {{word("ab", 0, 0, 0.5)}};
    const MuWordLines infinite = {{word("abcdefgh", 0, 0, endless)}};
    const MuWordLines twoLines = {{word("abc", 0, 0, 30), word("def", 40, 0, 30)}, {word("ghi", 0, 20, 30)}};
    const struct {
        const char *what;
        const MuWordLines &lines;
        QPointF from, to;
        QString text;
        QList<QRectF> rects;
    } cases[] = {
        {"inside one character", eight, {45, 5}, {46, 5}, "", {}},
        {"inside the first character", eight, {0.5, 5}, {1, 5}, "", {}},
        {"across two characters, neither whole", eight, {42, 5}, {55, 5}, "", {}},
        {"over one whole character", eight, {35, 5}, {56, 5}, "e", {{40, 0, 10, 10}}},
        {"into a word of fewer units than characters", narrow, {0.2, 5}, {5, 5}, "b", {{0.25, 0, 0.25, 10}}},
        {"inside a word of infinite width", infinite, {45, 5}, {46, 5}, "abcdefgh", {{0, 0, endless, 10}}},
        {"from inside a word's last character to the next line", twoLines, {29, 5}, {200, 25}, "def\nghi",
         {{40, 0, 30, 10}, {0, 20, 30, 10}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qn::selectedText(c.lines, c.from, c.to), c.text);
        const QList<QRectF> rects = qn::selectionRects(c.lines, c.from, c.to);
        EXPECT_EQ(rects.size(), c.rects.size());
        for (qsizetype i = 0; i < std::min(rects.size(), c.rects.size()); ++i) {
            // Exact, infinities too (a fuzzy compare takes none as equal).
            EXPECT_EQ(rects[i].x(), c.rects[i].x());
            EXPECT_EQ(rects[i].y(), c.rects[i].y());
            EXPECT_EQ(rects[i].width(), c.rects[i].width());
            EXPECT_EQ(rects[i].height(), c.rects[i].height());
        }
    }
}

TEST(TextSelection, RectsAndTextOfASelection)
{
    const MuWordLines lines = {{word("one", 0, 0, 30), word("two", 40, 0, 30)},
                               {word("three", 0, 20, 50)},
                               {word("four", 0, 40, 40), word("five", 50, 40, 40)}};
    const QPointF start(-5, -5), end(200, 60);
    EXPECT_EQ(qn::selectedText(lines, start, end), "one two\nthree\nfour five");
    const QList<QRectF> rects = qn::selectionRects(lines, start, end);
    EXPECT_EQ(rects, (QList<QRectF>{{0, 0, 70, 10}, {0, 20, 50, 10}, {0, 40, 90, 10}}));
    const QVariantMap both = qn::selectRectsAndText(lines, start, end);
    // An annotation's text is the selection's as a copy gives it.
    EXPECT_EQ(both.value("text").toString(), "one two\nthree\nfour five");
    EXPECT_EQ(both.value("rects").toList().size(), 3);
    EXPECT_EQ(both.value("rects").toList().value(2).toRectF(), QRectF(0, 40, 90, 10));
    // Nothing selected: no rectangle, no text.
    EXPECT_TRUE(qn::selectionRects(lines, start, start).isEmpty());
    EXPECT_EQ(qn::selectedText(lines, start, start), "");
}

// ---------------------------------------------------------------------------
// Words of real pages, and the overlay over a page view

namespace {

// Two lines of Helvetica on a 300 x 120 page.
const qn_fx_text kLines[] = {{20, 40, 20, "Hello world"}, {20, 90, 20, "Second line abcdefgh"}};
const qn_fx_page kTextPage{300, 120, kLines, 2, nullptr, 0};
const qn_fx_page kBlankPage{300, 120, nullptr, 0, nullptr, 0};

std::shared_ptr<const MuWordLines> wordsOf(const std::shared_ptr<qn::DocumentSession> &doc, int page)
{
    std::shared_ptr<const MuWordLines> words;
    doc->queue().sync([&] { words = doc->page(page)->words(); });
    return words;
}

QList<QStringList> texts(const MuWordLines &lines)
{
    QList<QStringList> out;
    for (const MuWord::Line &line : lines) {
        out.append(QStringList());
        for (const MuWord &w : line)
            out.last().append(w.string());
    }
    return out;
}

const MuWord *findWord(const MuWordLines &lines, const QString &text)
{
    for (const MuWord::Line &line : lines)
        for (const MuWord &w : line)
            if (w.string() == text)
                return &w;
    return nullptr;
}

// A point at a share of a word's width, at its middle height.
QPointF within(const MuWord &w, double share)
{
    return {w.rect().x() + share * w.rect().width(), w.rect().center().y()};
}

class TextSelectViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qn::setSharedScreenScale(1.0f);
        dir_ = qn::test::freshFolder("textselect");
        host_ = std::make_unique<QWidget>();
        host_->resize(1000, 1000);
        QGuiApplication::clipboard()->setText("older");
    }
    void TearDown() override
    {
        host_.reset();
        qn::test::settleEngineQueue();
        qn::setSharedScreenScale(4.0f);
    }

    std::shared_ptr<qn::DocumentSession> open(const std::vector<qn_fx_page> &pages, const char *name = "text.pdf")
    {
        return qn::DocumentSession::initWithFilename(qn::test::writePageViewPdf(dir_ + "/" + name, pages));
    }

    // A page view of page 0 at the zoom, with the controller as its delegate
    // and its overlay made.
    qn::MuTextSelectView *overlayAt(const std::shared_ptr<qn::DocumentSession> &doc, double zoom)
    {
        if (!doc)
            return nullptr;
        auto *view = new qn::MuPageView(QRectF(0, 0, 300 * zoom, 120 * zoom), doc, 0, nullptr, host_.get());
        view->setDelegate(&controller_);
        view->textSelectModeOn();
        if (!qn::test::waitUntil([view] { return view->textSelectView() != nullptr; }))
            return nullptr;
        return view->textSelectView();
    }

    QString dir_;
    std::unique_ptr<QWidget> host_;
    qn::MuDocumentController controller_;
};

} // namespace

TEST_F(TextSelectViewTest, PageWordsFromTheStructuredText)
{
    const auto doc = open({kTextPage, kBlankPage});
    ASSERT_TRUE(doc);
    // Held, as a page view holds its page: the words stay with it.
    const auto held = doc->page(0);
    const auto words = wordsOf(doc, 0);
    ASSERT_TRUE(words);
    EXPECT_EQ(texts(*words), (QList<QStringList>{{"Hello", "world"}, {"Second", "line", "abcdefgh"}}));
    const MuWord &hello = (*words)[0][0];
    const MuWord &world = (*words)[0][1];
    // Boxes in page units, y down: the line of baseline 40 at size 20.
    EXPECT_NEAR(hello.rect().x(), 20, 1);
    EXPECT_GT(hello.rect().y(), 10);
    EXPECT_LT(hello.rect().y(), 40);
    EXPECT_GT(hello.rect().bottom(), 40);
    EXPECT_GT(world.rect().x(), hello.rect().right()); // the space lies between
    EXPECT_GT((*words)[1][0].rect().y(), hello.rect().bottom());
    // Asked again: the same lines, not a new extraction.
    const int extracted = qn::DocumentSession::wordExtractions();
    EXPECT_EQ(wordsOf(doc, 0), words);
    EXPECT_EQ(qn::DocumentSession::wordExtractions(), extracted);

    // A page without text: no lines, and nothing selected.
    const auto none = wordsOf(doc, 1);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
}

TEST_F(TextSelectViewTest, EpubPagesGiveWords)
{
    const auto doc = qn::DocumentSession::initWithFilename(qn::test::writeEpub(dir_ + "/book.epub", 1));
    ASSERT_TRUE(doc);
    const auto words = wordsOf(doc, 0);
    ASSERT_TRUE(words);
    EXPECT_EQ(texts(*words), (QList<QStringList>{{"Chapter", "1"}, {"Text", "of", "chapter", "1."}}));
}

// Lines of text holding a glyph whose box reaches 1.8 em above the
// baseline and 0.8 em below it: each line's words, its selection and a
// highlight or underline made from it keep to the band its text has
// alone, the plain line's band at its own baseline, clear of the next line.
TEST_F(TextSelectViewTest, ATallGlyphDoesNotStretchItsLine)
{
    const qn_fx_mixed_line lines[] = {
        {20, 40, 10, "to the fastest plain line", nullptr, nullptr},
        {20, 56, 10, "to the fastest ", "<", " implementation."},
        {20, 72, 10, "next line of text", nullptr, nullptr},
        {20, 92, 10, nullptr, "<", " opens this line"},
        {20, 108, 10, "after", nullptr, nullptr},
        {20, 130, 10, nullptr, "<<", nullptr},
    };
    const QString path = qn::test::writeFixtureFile(
        dir_ + "/tall.pdf", [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
            return qn_fx_write_mixed_pdf(ctx, file, 300, 150, lines, int(std::size(lines)), err, errlen);
        });
    const auto doc = qn::DocumentSession::initWithFilename(path);
    ASSERT_TRUE(doc);
    const auto words = wordsOf(doc, 0);
    ASSERT_TRUE(words);
    ASSERT_EQ(texts(*words), (QList<QStringList>{{"to", "the", "fastest", "plain", "line"},
                                                 {"to", "the", "fastest", "<", "implementation."},
                                                 {"next", "line", "of", "text"},
                                                 {"<", "opens", "this", "line"},
                                                 {"after"},
                                                 {"<<"}}));
    // The band of plain text from its glyph boxes, above and below its
    // baseline.
    const QRectF plain = (*words)[0][0].rect();
    const double above = 40 - plain.top(), below = plain.bottom() - 40;
    ASSERT_GT(above, 5);
    ASSERT_GT(below, 0);

    const struct {
        int line;
        double baseline;
    } mixed[] = {{1, 56}, {3, 92}};
    for (const auto &c : mixed) {
        SCOPED_TRACE(c.line);
        const MuWord::Line &line = (*words)[c.line];
        for (const MuWord &w : line) {
            EXPECT_NEAR(w.rect().top(), c.baseline - above, 0.01) << w.string().toStdString();
            EXPECT_NEAR(w.rect().bottom(), c.baseline + below, 0.01) << w.string().toStdString();
        }
        const double nextTop = (*words)[c.line + 1][0].rect().top();
        ASSERT_GT(nextTop, c.baseline + below);

        // The whole line selected: one box, the line's band.
        const QList<QRectF> rects =
            qn::selectionRects(*words, within(line.first(), 0.1), within(line.last(), 0.9));
        ASSERT_EQ(rects.size(), 1);
        EXPECT_NEAR(rects[0].top(), c.baseline - above, 0.01);
        EXPECT_NEAR(rects[0].height(), above + below, 0.01);

        // Marks made from it, as a record stores the box.
        const QRectF &r = rects[0];
        const QString rect = QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        for (const char *kind : {"underline", "highlight"}) {
            SCOPED_TRACE(kind);
            MuPostilSectionModel::Dictionary dic{{"type", QString::fromLatin1(kind)}, {"rect", rect}};
            const auto shape = qn::postil::shapeOfSection(*MuPostilSectionModel::initContentWithDic(dic), {300, 150});
            ASSERT_TRUE(shape);
            const QRectF mark = shape->fill.boundingRect();
            EXPECT_LT(mark.bottom(), nextTop) << "clear of the next line";
            EXPECT_GT(mark.bottom(), c.baseline) << "under its own line's text";
        }
    }

    // A line of the tall glyph alone is no taller than a line of text.
    const QRectF alone = (*words)[5][0].rect();
    EXPECT_LT(alone.top(), 130 - 5);
    EXPECT_GT(alone.bottom(), 130);
    EXPECT_LT(alone.height(), 1.25 * plain.height());
}

// Formulas and a drop cap whose parts the engine puts on the line of the
// text around them, with lines above and below as close as such pages set
// them: a press at the middle of each word's glyphs finds the word's own
// line at least as often as over glyph boxes alone (here always), and the
// part named finds its own line: a display fraction's numerator, a sum's
// lower limit and a drop cap standing on its line's baseline, lying mostly
// off their line's band, keep their own boxes; a small inline numerator is
// not stretched over the denominator's line.
TEST_F(TextSelectViewTest, WordsOffTheirLinesBandFindTheirOwnLines)
{
    const float b = 60;
    const qn_fx_text fraction[] = {{20, b - 15.3f, 10, "above the fraction line"}, {20, b, 10, "x equals "},
                                   {64, b - 7.9f, 10, "1"},
                                   {70, b, 10, " plus y"},
                                   {64, b + 7.9f, 10, "2"},
                                   {20, b + 15.3f, 10, "below the fraction line"}};
    const qn_fx_text sum[] = {{20, b - 15.3f, 10, "above the sum line"}, {20, b, 10, "a sum "}, {50, b, 20, "S"},
                              {56, b + 7.9f, 10, " j=i"},
                              {68, b, 10, " x over all j"},
                              {40, b + 15.3f, 10, "below the sum line"}};
    const qn_fx_text inlineFraction[] = {{20, b - 14, 10, "above the fraction line"}, {20, b, 10, "x equals "},
                                         {64, b - 5, 7, "1"},
                                         {64, b + 5, 7, "2"},
                                         {72, b, 10, " plus y and more"},
                                         {20, b + 20, 10, "below the fraction line"}};
    const qn_fx_text dropCap[] = {{20, b - 18.5f, 10, "end of the paragraph before it"}, {20, b, 36, "A"},
                                  {44, b, 10, " small village lay by"},
                                  {20, b + 16, 10, "the marsh and its salt pans"},
                                  {20, b + 28, 10, "and an abbey of salt"}};
    const struct {
        const char *name;
        const qn_fx_text *texts;
        int count;
        const char *part;
        QStringList line; // the part's line as the engine makes it
    } cases[] = {
        {"numerator", fraction, int(std::size(fraction)), "1", {"x", "equals", "1", "plus", "y"}},
        {"limit", sum, int(std::size(sum)), "j=i", {"a", "sum", "S", "j=i", "x", "over", "all", "j"}},
        {"denominator", inlineFraction, int(std::size(inlineFraction)), "2", {"2", "plus", "y", "and", "more"}},
        {"drop cap", dropCap, int(std::size(dropCap)), "A", {"A", "small", "village", "lay", "by"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto doc = open({{300, 120, c.texts, c.count, nullptr, 0}}, (std::string(c.name) + ".pdf").c_str());
        ASSERT_TRUE(doc);
        const auto words = wordsOf(doc, 0);
        std::optional<MuWordLines> glyphs;
        doc->queue().sync(
            [&] { glyphs = qn::test::glyphBoxWords(qn::sharedEngineContext(), doc->doc(), 0); });
        ASSERT_TRUE(words && glyphs);
        ASSERT_TRUE(texts(*words).contains(c.line)) << "the engine joins the part to the line";

        const auto ours = qn::test::pressesOnGlyphs(*words, *glyphs);
        const auto reference = qn::test::pressesOnGlyphs(*glyphs, *glyphs);
        ASSERT_TRUE(ours && reference);
        EXPECT_EQ(reference->wrongLine, 0);
        EXPECT_EQ(ours->wrongLine, 0);

        const MuWord *part = findWord(*glyphs, c.part);
        ASSERT_NE(part, nullptr);
        const MuWord::Line *found = MuWord::closetLineFromWords(*words, part->rect().center());
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(texts({*found}).first().join(' ').toStdString(), c.line.join(' ').toStdString());
    }
}

// The same rule over the engine's own blocks of a generated page: two
// columns whose lines lie level with each other's gaps; indented lines of
// code set far enough apart to be blocks of their own; and a page number,
// drawn first, that runs past the page's bottom edge.
TEST_F(TextSelectViewTest, ADragStaysInTheBlockOfTextOfARealPage)
{
    // Size 8 on lines 11.5 apart: the engine's bands leave a gap between
    // them, and the lines of a column stay one block.
    const qn_fx_text shown[] = {
        {200, 199, 8, "page 1"},
        {20, 30, 8, "left one"},       {20, 41.5, 8, "left two"},     {20, 53, 8, "left three"},
        {20, 64.5, 8, "left four"},    {160, 35.75, 8, "right one"},  {160, 47.25, 8, "right two"},
        {160, 58.75, 8, "right three"}, {20, 100, 8, "plain text"},   {50, 126, 8, "alpha"},
        {50, 152, 8, "bravo"},         {50, 178, 8, "charlie"},
    };
    const auto doc = open({{300, 200, shown, int(std::size(shown)), nullptr, 0}}, "columns.pdf");
    ASSERT_TRUE(doc);
    const auto words = wordsOf(doc, 0);
    ASSERT_TRUE(words);
    const QList<QStringList> lines = texts(*words);
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines.first(), (QStringList{"page", "1"}));
    EXPECT_GT((*words)[0][0].rect().bottom(), 200) << "the page number runs past the page's edge";
    QSet<int> blocks;
    for (const MuWord::Line &line : *words)
        blocks.insert(line.block);
    EXPECT_EQ(blocks.size(), 7) << "number, two columns, text and three lines of code";

    // The line of a word, and a point in the gap below that line, three
    // tenths of the way down, under the middle of the word.
    const auto lineOfWord = [&](const char *first, const char *second) -> const MuWord::Line * {
        for (const MuWord::Line &line : *words)
            if (line.size() >= 2 && line[0].string() == first && line[1].string() == second)
                return &line;
        return nullptr;
    };
    const MuWord::Line *leftOne = lineOfWord("left", "one"), *leftTwo = lineOfWord("left", "two");
    const MuWord::Line *rightOne = lineOfWord("right", "one"), *rightTwo = lineOfWord("right", "two");
    const MuWord *alpha = findWord(*words, "alpha"), *bravo = findWord(*words, "bravo");
    ASSERT_TRUE(leftOne && leftTwo && rightOne && rightTwo && alpha && bravo);
    const auto gapBelow = [](const MuWord &upper, const MuWord &lower) {
        return QPointF(upper.rect().center().x(), upper.rect().bottom() + 0.3 * (lower.rect().top() - upper.rect().bottom()));
    };
    ASSERT_LT((*leftOne)[1].rect().bottom(), (*leftTwo)[1].rect().top()) << "a gap between the lines";
    const QPointF beforeLeftOne = (*leftOne)[0].rect().center() - QPointF((*leftOne)[0].rect().width(), 0);
    const QPointF beforeRightOne = (*rightOne)[0].rect().center() - QPointF((*rightOne)[0].rect().width(), 0);
    // In the indent left of the code, between alpha and bravo, nearer alpha.
    const QPointF indent(alpha->rect().left() - 15, gapBelow(*alpha, *bravo).y());
    const QPointF pastBravo = bravo->rect().center() + QPointF(bravo->rect().width(), 0);

    QStringList all;
    for (const QStringList &line : lines)
        all.append(line.join(' '));
    const struct {
        const char *what;
        QPointF from, to;
        QString text;
    } cases[] = {
        // Half of "one" (3 characters) cut: ceil(1.5) = 2 off its end.
        {"a left line into the gap below it", beforeLeftOne, gapBelow((*leftOne)[1], (*leftTwo)[1]), "left o"},
        {"a right line into the gap below it", beforeRightOne, gapBelow((*rightOne)[1], (*rightTwo)[1]), "right o"},
        {"from the indent between two lines of code", indent, pastBravo, "bravo"},
        {"the page's corner to corner", {0, 0}, {300, 200}, all.join('\n')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qn::selectedText(*words, c.from, c.to).toStdString(), c.text.toStdString());
    }
}

// The gap rule over the engine's own blocks of a generated page: a table
// of three columns, each row a block, whose second and third columns are
// set a size larger than the first, so their cells stand level with the
// first column's row gaps.
TEST_F(TextSelectViewTest, ADragEndInARealTablesRowGapTakesTheRowsItLiesBetween)
{
    const qn_fx_text shown[] = {
        {40, 30, 8, "\\alpha"},  {120, 30, 10, "Alpha"}, {200, 30, 10, "basic"},
        {40, 41.5, 8, "\\beta"}, {120, 41.5, 10, "Beta"}, {200, 41.5, 10, "full"},
        {40, 53, 8, "\\gamma"},  {120, 53, 10, "Gamma"}, {200, 53, 10, "basic"},
    };
    const auto doc = open({{300, 100, shown, int(std::size(shown)), nullptr, 0}}, "table.pdf");
    ASSERT_TRUE(doc);
    const auto words = wordsOf(doc, 0);
    ASSERT_TRUE(words);
    const MuWord *alpha = findWord(*words, "\\alpha"), *beta = findWord(*words, "\\beta");
    const MuWord *name = findWord(*words, "Alpha");
    ASSERT_TRUE(alpha && beta && name);
    ASSERT_LT(alpha->rect().bottom(), beta->rect().top()) << "a gap between the first column's rows";
    const QPointF gap(alpha->rect().center().x(), (alpha->rect().bottom() + beta->rect().top()) / 2);
    ASSERT_TRUE(name->rect().top() < gap.y() && gap.y() < name->rect().bottom()) << "a cell level with the gap";

    // Ending in the gap is ending on the line above it (the gap lies
    // nearer it) at the same x; so is starting there.
    const QPointF aboveLeft(20, 10), onAlpha(gap.x(), alpha->rect().center().y());
    const QPointF inBeta = beta->rect().center();
    const QString toAlpha = qn::selectedText(*words, aboveLeft, onAlpha);
    const QString fromAlpha = qn::selectedText(*words, onAlpha, inBeta);
    ASSERT_TRUE(toAlpha.startsWith(u"\\a") && !toAlpha.contains(u"Alpha")) << toAlpha.toStdString();
    EXPECT_EQ(qn::selectedText(*words, aboveLeft, gap).toStdString(), toAlpha.toStdString());
    EXPECT_EQ(qn::selectedText(*words, gap, inBeta).toStdString(), fromAlpha.toStdString());
}

// A paragraph's line and its margin label set at its left, in a smaller
// size, drawn after it: the engine reads them as one block, the label
// second. A drag from the block's top-left corner to its bottom-right one
// takes both.
TEST_F(TextSelectViewTest, ACornerDragOverALineAndItsLabelReadAfterItTakesBoth)
{
    const qn_fx_text shown[] = {
        {99, 36, 10, "TwoPageRight"},
        {156, 57, 12, "If given disable fold marks."},
        {99, 57, 10, "nofoldmarks"},
        {156, 74, 12, "This sets the marks to false."},
    };
    const auto doc = open({{300, 100, shown, int(std::size(shown)), nullptr, 0}}, "labels.pdf");
    ASSERT_TRUE(doc);
    const auto words = wordsOf(doc, 0);
    ASSERT_TRUE(words);
    int line = -1, label = -1;
    for (int i = 0; i < words->size(); ++i) {
        line = (*words)[i].first().string() == "If" ? i : line;
        label = (*words)[i].first().string() == "nofoldmarks" ? i : label;
    }
    ASSERT_TRUE(line >= 0 && label == line + 1 && (*words)[line].block == (*words)[label].block)
        << "the label read after its line, in its block";
    QRectF block;
    for (const MuWord::Line &l : *words)
        for (const MuWord &w : l)
            if (l.block == (*words)[line].block)
                block = block.isNull() ? w.rect() : block.united(w.rect());
    EXPECT_EQ(qn::selectedText(*words, block.topLeft(), block.bottomRight()).toStdString(),
              "If given disable fold marks.\nnofoldmarks");
}

TEST_F(TextSelectViewTest, DragAcrossTwoLinesSelectsAndCopies)
{
    qn::MuTextSelectView *overlay = overlayAt(open({kTextPage}), 1.0);
    ASSERT_NE(overlay, nullptr);
    ASSERT_EQ(overlay->size(), QSize(300, 120));
    const MuWordLines *words = &overlay->words();

    // From the middle of "world" (L = ceil(2.5) = 3) to 60 % into "line"
    // (R = ceil(1.6) = 2).
    qn::test::dragOver(overlay, within(*findWord(*words, "world"), 0.5), within(*findWord(*words, "line"), 0.6));
    EXPECT_TRUE(overlay->hasSelection());
    EXPECT_EQ(overlay->selectedText(), "ld\nSecond li");
    EXPECT_EQ(overlay->selectionRects().size(), 2);

    QMenu *menu = overlay->menuForEvent(QPointF(10, 10));
    QAction *copy = qn::test::menuItem(menu, "复制选定范围");
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isEnabled());
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ld\nSecond li");
    EXPECT_FALSE(overlay->hasSelection()); // the copy ends the selection
}

// A quick hand's drag, whose first move is already where the button comes
// up: the selection, and each markup and note made of it, starts at the
// press.
TEST_F(TextSelectViewTest, ASelectionStartsWhereTheButtonWentDown)
{
    struct Markups : qn::MuPageViewDelegate {
        QStringList sent;
        bool answers(Message m) const override
        {
            return m == Message::hightLightSelectRectsAndText || m == Message::underlineSelectRectsAndText ||
                   m == Message::deletelineSelectRectsAndText || m == Message::wavylineSelectRectsAndText ||
                   m == Message::notePostilSelectRectsAndText;
        }
        void note(const char *what, const QVariantMap &s) { sent << what + (": " + s.value("text").toString()); }
        void hightLightSelectRectsAndText(const QVariantMap &s, qn::MuPageView *) override { note("highlight", s); }
        void underlineSelectRectsAndText(const QVariantMap &s, qn::MuPageView *) override { note("underline", s); }
        void deletelineSelectRectsAndText(const QVariantMap &s, qn::MuPageView *) override { note("strike", s); }
        void wavylineSelectRectsAndText(const QVariantMap &s, qn::MuPageView *) override { note("wavy", s); }
        void notePostilSelectRectsAndText(const QVariantMap &s, qn::MuPageView *) override { note("note", s); }
    } markups;
    qn::MuTextSelectView *overlay = overlayAt(open({kTextPage}), 1.0);
    ASSERT_NE(overlay, nullptr);
    overlay->delegate()->setDelegate(&markups);
    const MuWordLines &words = overlay->words();
    const QPointF press = within(*findWord(words, "world"), 0.5), release = within(*findWord(words, "line"), 0.6);
    const struct {
        unsigned tool;
        const char *sent; // nullptr: the selection stays on the page
    } cases[] = {
        {0, nullptr},
        {qn::kPostilHighlight, "highlight"},
        {qn::kPostilUnderline, "underline"},
        {qn::kPostilStrikeOut, "strike"},
        {qn::kPostilWavyLine, "wavy"},
        {qn::kPostilNote, "note"},
    };
    qn::MuPostilConfig &config = qn::MuPostilConfig::defaultConfig();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tool);
        markups.sent.clear();
        config.setPostilConfigType(c.tool);
        qn::test::quickDrag(overlay, press, release);
        if (c.sent) {
            // A record's text keeps the spaces between its words.
            EXPECT_EQ(markups.sent.join('|').toStdString(), std::string(c.sent).append(": ld\nSecond li"));
        } else {
            EXPECT_EQ(overlay->start(), press);
            EXPECT_EQ(overlay->selectedText().toStdString(), "ld\nSecond li");
        }
    }
    config.init();
}

TEST_F(TextSelectViewTest, DragInsideOneWordSelectsItsProportionalPart)
{
    qn::MuTextSelectView *overlay = overlayAt(open({kTextPage}), 1.0);
    ASSERT_NE(overlay, nullptr);
    const MuWordLines *words = &overlay->words();
    const MuWord *w = findWord(*words, "abcdefgh");
    ASSERT_NE(w, nullptr);
    // 20 % to 80 %: two characters off each side.
    qn::test::dragOver(overlay, within(*w, 0.2), within(*w, 0.8));
    EXPECT_EQ(overlay->selectedText(), "cdef");
    const QList<QRectF> rects = overlay->selectionRects();
    ASSERT_EQ(rects.size(), 1);
    EXPECT_NEAR(rects[0].x(), w->rect().x() + w->rect().width() / 4, 1);
    EXPECT_NEAR(rects[0].width(), w->rect().width() / 2, 1);
}

TEST_F(TextSelectViewTest, ZoomDoesNotChangeWhatADragSelects)
{
    const auto doc = open({kTextPage});
    ASSERT_TRUE(doc);
    const auto words = wordsOf(doc, 0);
    ASSERT_TRUE(words);
    QStringList selected;
    QList<QPointF> starts;
    for (double zoom : {1.0, 2.0}) {
        SCOPED_TRACE(zoom);
        qn::MuTextSelectView *overlay = overlayAt(doc, zoom);
        ASSERT_NE(overlay, nullptr);
        qn::test::dragOver(overlay, within(*findWord(*words, "Hello"), 0.7), within(*findWord(*words, "abcdefgh"), 0.3));
        // L = ceil(3.5) = 4 of "Hello", R = ceil(5.6) = 6 of "abcdefgh".
        selected.append(overlay->selectedText());
        starts.append(overlay->start());
    }
    EXPECT_EQ(selected[0], "o world\nSecond line ab");
    EXPECT_EQ(selected[1], selected[0]);
    EXPECT_NEAR(starts[1].x(), starts[0].x(), 0.01);
    EXPECT_NEAR(starts[1].y(), starts[0].y(), 0.01);
}

TEST_F(TextSelectViewTest, PageMenuItemsAndTheirState)
{
    const auto doc = open({kTextPage, kBlankPage});
    ASSERT_TRUE(doc);
    qn::MuTextSelectView *overlay = overlayAt(doc, 1.0);
    ASSERT_NE(overlay, nullptr);

    auto titles = [](QMenu *menu) {
        QStringList out;
        for (QAction *a : menu->actions())
            out.append(a->isSeparator() ? "-" : a->text());
        return out;
    };
    // No selection, no annotation under the point.
    QMenu *menu = overlay->menuForEvent(QPointF(5, 5));
    EXPECT_EQ(titles(menu), (QStringList{"批注", "-", "第一页", "最后一页", "-", "另存为", "打印", "文档属性", "-",
                                         "添加到收藏夹", "显示收藏夹"}));
    EXPECT_EQ(titles(qn::test::menuItem(menu, "批注")->menu()), (QStringList{"画笔", "矩形", "圆形", "直线", "箭头"}));
    EXPECT_EQ(overlay->clickRight(), QPointF(5, 5));

    // With a selection: copy first, the markup items in the submenu.
    qn::test::dragOver(overlay, QPointF(0, 0), QPointF(300, 120));
    menu = overlay->menuForEvent(QPointF(5, 5));
    EXPECT_EQ(titles(menu).value(0), "复制选定范围");
    EXPECT_EQ(titles(qn::test::menuItem(menu, "批注")->menu()), (QStringList{"高亮选定范围", "下划线", "删除线", "波浪线", "笔记",
                                                               "画笔", "矩形", "圆形", "直线", "箭头"}));
    // Enabled exactly where the controller handles the message.
    const struct {
        const char *title;
        bool enabled;
    } states[] = {
        {"复制选定范围", true}, {"第一页", true},     {"最后一页", true},    {"文档属性", true},
        {"添加到收藏夹", true}, {"显示收藏夹", true}, {"高亮选定范围", true}, {"下划线", true},
        {"删除线", true},       {"波浪线", true},     {"笔记", true},        {"画笔", true},
        {"矩形", true},         {"另存为", true},     {"打印", true},
    };
    for (const auto &s : states) {
        SCOPED_TRACE(s.title);
        QAction *a = qn::test::menuItem(menu, s.title);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->isEnabled(), s.enabled);
    }

    // A right press (the menu's) keeps the selection; a left press without
    // a drag ends it.
    const QPointF at(50, 50);
    QMouseEvent right(QEvent::MouseButtonPress, at, overlay->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &right);
    EXPECT_TRUE(overlay->hasSelection());
    QMouseEvent press(QEvent::MouseButtonPress, at, overlay->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &press);
    EXPECT_FALSE(overlay->hasSelection());
}

TEST_F(TextSelectViewTest, APageWithoutTextSelectsNothingAndOffersNoCopy)
{
    const auto doc = open({kBlankPage});
    ASSERT_TRUE(doc);
    qn::MuTextSelectView *overlay = overlayAt(doc, 1.0);
    ASSERT_NE(overlay, nullptr);
    qn::test::dragOver(overlay, QPointF(0, 0), QPointF(300, 120));
    EXPECT_EQ(overlay->selectedText(), "");
    EXPECT_TRUE(overlay->selectionRects().isEmpty());
    // The drag made a selection of nothing: copy is shown, disabled.
    QMenu *menu = overlay->menuForEvent(QPointF(5, 5));
    QAction *copy = qn::test::menuItem(menu, "复制选定范围");
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->isEnabled());
}

TEST_F(TextSelectViewTest, WordsOnlyForPagesThatEnterTextSelectMode)
{
    const int before = qn::DocumentSession::wordExtractions();
    const auto doc = open(std::vector<qn_fx_page>(1000, kTextPage), "long.pdf");
    ASSERT_TRUE(doc);
    EXPECT_EQ(qn::DocumentSession::wordExtractions(), before);
    auto *a = new qn::MuPageView(QRectF(0, 0, 300, 120), doc, 10, nullptr, host_.get());
    auto *b = new qn::MuPageView(QRectF(0, 200, 300, 120), doc, 500, nullptr, host_.get());
    a->textSelectModeOn();
    b->textSelectModeOn();
    a->textSelectModeOn(); // already on its way: not queued again
    ASSERT_TRUE(qn::test::waitUntil([&] { return a->textSelectView() && b->textSelectView(); }));
    EXPECT_EQ(qn::DocumentSession::wordExtractions(), before + 2);
    EXPECT_EQ(a->textSelectView()->words().size(), 2);

    a->textSelectModeOff();
    EXPECT_EQ(a->textSelectView(), nullptr);
}

// The edit menu's copy takes the selection of whichever page view has one.
TEST_F(TextSelectViewTest, ControllerCopiesTheSelectionOfAPage)
{
    qn::test::writeScreenInfo(900, 840);
    const QString path = qn::test::writePageViewPdf(dir_ + "/shown.pdf", {kTextPage, kTextPage});
    std::unique_ptr<qn::MuDocumentController> c(
        qn::MuDocumentController::initWithType_filename_path("local", "shown", path, nullptr));
    qn::test::showWithArea(c.get(), 900, 840);
    qn::MuPageView *page = nullptr;
    ASSERT_TRUE(qn::test::waitUntil([&] {
        for (qn::MuPageViewBase *v : c->pageViews())
            if (auto *p = dynamic_cast<qn::MuPageView *>(v); p && p->number() == 0 && p->textSelectView())
                page = p;
        return page != nullptr;
    }));
    EXPECT_EQ(c->selectedText(), "");
    EXPECT_FALSE(c->copySelection());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "older");

    qn::MuTextSelectView *overlay = page->textSelectView();
    const auto words = std::make_shared<MuWordLines>(overlay->words());
    qn::test::dragOver(overlay, within(*findWord(*words, "Hello"), 0.0) - QPointF(1, 0), within(*findWord(*words, "world"), 1.0) + QPointF(1, 0));
    EXPECT_EQ(c->selectedText(), "Hello world");
    EXPECT_TRUE(c->copySelection());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Hello world");
}
