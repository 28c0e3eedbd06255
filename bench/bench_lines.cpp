// Lines of words on real pages, as selection and presses meet them.
//
//   bench_lines [--pages N] [--list] FILE...
//   bench_lines [--pages N] [--list] --every K FOLDER
//   bench_lines --drag PAGE X1 Y1 X2 Y2 FILE
//   bench_lines --block PAGE BLOCK FILE
//   bench_lines --stacked [LINES...]
//
// For each document (the second form: every K-th PDF of FOLDER, its PDFs
// found at any depth and sorted by path, from the first), over its first N
// pages (20 by default):
//  1. presses at the middle of each word's glyphs, hit tested over the
//     reader's words (each cut to its line's band) beside the same words
//     with their glyph boxes alone, the engine's own answer: how often a
//     press finds a line other than the word's own, on each side, and on
//     how many pages the reader's words do worse than glyph boxes (the
//     goal is none);
//  2. a drag from above-left of the page's text to below-right of it: on
//     how many pages with text the copy is the page's whole text;
//  3. a drag from the page's top-left corner to its bottom-right corner: on
//     how many pages with text it copies less than the whole text (text
//     may reach or run past the page's edge; the goal is none);
//  4. column gaps: each gap between two lines of one of the engine's text
//     blocks, at the middle of the upper line, that lies level with a line
//     of a block wholly to the right of the first (a two-column page's left
//     column): a drag from above-left of the page's text to that point, and
//     how often it ends on a line of a block beside the first, sharing none
//     of its width (a jump to another column; the goal is none);
//  5. short lines: each line ending 20 units or more short of the line
//     before it in its block, a drag from above-left of the page's text to
//     10 units right of the line's end, level with its middle (unless that
//     point is on a word, in another block's box, level with another line
//     of its block, or off the page): how often the copy is not the text up
//     to the end of that line;
//  6. line gaps: each gap between a line and the line straight below it at
//     its middle (the nearest line there of any block, which must be of
//     the same block: a table's rows of one column, a paragraph's lines),
//     narrower than either line is high: a drag from above-left of the
//     page's text to the middle of the gap (unless that point is on a
//     line's box, level with a line lying in the gap, or off the page), and
//     how often it ends on a line other than those two (a subscript, a cell
//     or a taller line beside them; the goal is none);
//  7. blocks: a drag from each block's top-left corner to its bottom-right
//     corner, of blocks within the page (they may overlap, as copies of
//     one text): how often it
//     copies nothing (the goal is none).
// The third form prints what a drag between two points (page units) of a
// page (from 1) copies, and the page's lines with their boxes and blocks;
// the fourth what the drag of 7 over one block copies, beside the lines
// whose boxes meet the block's. The fifth times a drag whose ends lie in
// two blocks, on a generated page of one block of LINES lines (8,000,
// 16,000 and 32,000 by default) and a block of two lines below it, the
// lower end between those two: the time of one selection's rectangles (as
// each move and paint of a drag asks them), minimum and median of 9.
// Prints one row per document and the totals (with --list, each press that
// finds another line first, on either side, and each wrong drag of 3-5 by
// document and page); a page whose words are not the same two ways
// ("unmat") is named on standard error and not counted.
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MuWord.h"
#include "support_glyph_words.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMap>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

struct Figures {
    int pages = 0, words = 0;
    int wrongBanded = 0, wrongGlyph = 0, pagesWorse = 0, unmatched = 0;
    int textPages = 0, wholeDrags = 0;
    int cornerShort = 0, gaps = 0, jumps = 0, shortLines = 0, shortWrong = 0;
    int lineGaps = 0, offLines = 0, blockDrags = 0, emptyBlocks = 0;

    void add(const Figures &o)
    {
        pages += o.pages;
        words += o.words;
        wrongBanded += o.wrongBanded;
        wrongGlyph += o.wrongGlyph;
        pagesWorse += o.pagesWorse;
        unmatched += o.unmatched;
        textPages += o.textPages;
        wholeDrags += o.wholeDrags;
        cornerShort += o.cornerShort;
        gaps += o.gaps;
        jumps += o.jumps;
        shortLines += o.shortLines;
        shortWrong += o.shortWrong;
        lineGaps += o.lineGaps;
        offLines += o.offLines;
        blockDrags += o.blockDrags;
        emptyBlocks += o.emptyBlocks;
    }
};

// The page's text as a copy of all of it gives it.
QString wholeText(const qn::MuWordLines &lines)
{
    QStringList out;
    for (const qn::MuWord::Line &line : lines) {
        QStringList words;
        for (const qn::MuWord &w : line)
            words.append(w.string());
        out.append(words.join(QLatin1Char(' ')));
    }
    return out.join(QLatin1Char('\n'));
}

// The union of a line's word boxes.
QRectF lineBox(const qn::MuWord::Line &line)
{
    QRectF box;
    for (const qn::MuWord &w : line)
        box = box.isNull() ? w.rect() : box.united(w.rect());
    return box;
}

// The text's box: the union of its lines'.
QRectF textBox(const qn::MuWordLines &lines)
{
    QRectF box;
    for (const qn::MuWord::Line &line : lines)
        box = box.isNull() ? lineBox(line) : box.united(lineBox(line));
    return box;
}

// A drag from 10 units above-left of the text's box to 10 below-right of it.
bool dragCopiesAll(const qn::MuWordLines &lines)
{
    const QRectF box = textBox(lines);
    return qn::selectedText(lines, box.topLeft() - QPointF(10, 10), box.bottomRight() + QPointF(10, 10)) ==
           wholeText(lines);
}

bool onAWord(const qn::MuWordLines &lines, QPointF p)
{
    for (const qn::MuWord::Line &line : lines)
        for (const qn::MuWord &w : line)
            if (w.rect().contains(p))
                return true;
    return false;
}

// The index of the last line a drag walks (-1 for none).
int lastLineOfDrag(const qn::MuWordLines &lines, QPointF from, QPointF to)
{
    int walked = 0;
    qn::MuWord::selectFrom(from, to, lines, [&] { ++walked; }, [](const qn::MuWord &) {}, [] {});
    return walked - 1;
}

bool g_list = false;

void listDrag(const char *what, const QString &path, int page, const qn::MuWordLines &lines, int line)
{
    QStringList words;
    if (line >= 0)
        for (const qn::MuWord &w : lines[line])
            words.append(w.string());
    std::printf("  %-6s %s page %d line %d \"%s\"\n", what, qPrintable(path.section(QLatin1Char('/'), -1)), page,
                line, words.join(QLatin1Char(' ')).left(50).toUtf8().constData());
}

// Measures 3-7 on one page's words.
void measureDrags(const qn::MuWordLines &lines, const QRectF &page, const QString &path, int number, Figures &f)
{
    const QString whole = wholeText(lines);
    if (qn::selectedText(lines, page.topLeft(), page.bottomRight()) != whole) {
        ++f.cornerShort;
        if (g_list)
            listDrag("corner", path, number, lines, -1);
    }

    const QRectF text = textBox(lines);
    QList<QRectF> boxes;
    QMap<int, QRectF> blocks;
    for (const qn::MuWord::Line &line : lines) {
        boxes.append(lineBox(line));
        QRectF &b = blocks[line.block];
        b = b.isNull() ? boxes.last() : b.united(boxes.last());
    }
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QRectF &upper = boxes[i], &next = boxes[i + 1];
        if (lines[i].block != lines[i + 1].block || !(next.top() > upper.bottom()) ||
            next.left() >= upper.right() || upper.left() >= next.right())
            continue;
        const QPointF gap(upper.center().x(), (upper.bottom() + next.top()) / 2);
        const QRectF column = blocks.value(lines[i].block);
        bool levelRight = false;
        for (int j = 0; j < lines.size() && !levelRight; ++j)
            levelRight = lines[j].block != lines[i].block && blocks.value(lines[j].block).left() > column.right() &&
                         boxes[j].top() <= gap.y() && gap.y() <= boxes[j].bottom();
        if (!levelRight || onAWord(lines, gap))
            continue;
        ++f.gaps;
        // From above-left of the text (its first line's start), so the last
        // line walked is the one the gap point belongs to.
        const int last = lastLineOfDrag(lines, text.topLeft() - QPointF(10, 10), gap);
        const QRectF ended = last < 0 ? QRectF() : blocks.value(lines[last].block);
        if (last < 0 || ended.left() >= column.right() || ended.right() <= column.left()) {
            ++f.jumps;
            if (g_list)
                listDrag("jump", path, number, lines, i);
        }
    }

    QStringList upTo;
    for (int i = 0; i < lines.size(); ++i) {
        QStringList words;
        for (const qn::MuWord &w : lines[i])
            words.append(w.string());
        upTo.append(words.join(QLatin1Char(' ')));
        if (i == 0 || lines[i].block != lines[i - 1].block || boxes[i].right() + 20 > boxes[i - 1].right())
            continue;
        const QPointF end(boxes[i].right() + 10, boxes[i].center().y());
        bool pieceBeside = false; // a line of its block on the same height, as a heading's number and title
        for (int j = 0; j < lines.size() && !pieceBeside; ++j)
            pieceBeside = j != i && lines[j].block == lines[i].block && boxes[j].top() <= end.y() &&
                          end.y() <= boxes[j].bottom();
        bool inOtherBlock = false; // past the line's end into another column's text
        for (auto b = blocks.cbegin(); b != blocks.cend() && !inOtherBlock; ++b)
            inOtherBlock = b.key() != lines[i].block && b.value().contains(end);
        if (pieceBeside || inOtherBlock || onAWord(lines, end) || !page.contains(end))
            continue;
        ++f.shortLines;
        if (qn::selectedText(lines, text.topLeft() - QPointF(10, 10), end) != upTo.join(QLatin1Char('\n'))) {
            ++f.shortWrong;
            if (g_list)
                listDrag("short", path, number, lines, i);
        }
    }

    for (int i = 0; i < lines.size(); ++i) {
        const double x = boxes[i].center().x();
        int below = -1;
        for (int j = 0; j < lines.size(); ++j)
            if (boxes[j].left() <= x && x <= boxes[j].right() && boxes[j].top() > boxes[i].bottom() &&
                (below < 0 || boxes[j].top() < boxes[below].top()))
                below = j;
        // A gap between two lines, narrower than either line is high (not
        // a jump over rows of short cells level with the point).
        if (below < 0 || lines[below].block != lines[i].block ||
            boxes[below].top() - boxes[i].bottom() >= std::min(boxes[i].height(), boxes[below].height()))
            continue;
        const QPointF gap(x, (boxes[i].bottom() + boxes[below].top()) / 2);
        // Left out: a point on a line's box, or level with a line that lies
        // in the gap itself (a short line between the two, past whose end
        // the point lies, is the line it belongs to).
        bool onALine = false;
        for (int j = 0; j < lines.size() && !onALine; ++j)
            onALine = boxes[j].contains(gap) ||
                      (boxes[j].top() <= gap.y() && gap.y() <= boxes[j].bottom() &&
                       boxes[j].top() >= boxes[i].bottom() - 1 && boxes[j].bottom() <= boxes[below].top() + 1);
        if (onALine || !page.contains(gap))
            continue;
        ++f.lineGaps;
        const int last = lastLineOfDrag(lines, text.topLeft() - QPointF(10, 10), gap);
        if (last != i && last != below) {
            ++f.offLines;
            if (g_list)
                listDrag("off", path, number, lines, i);
        }
    }

    for (auto b = blocks.cbegin(); b != blocks.cend(); ++b) {
        if (!page.contains(b.value()))
            continue;
        ++f.blockDrags;
        if (qn::selectedText(lines, b.value().topLeft(), b.value().bottomRight()).trimmed().isEmpty()) {
            ++f.emptyBlocks;
            if (g_list)
                std::printf("  empty  %s page %d block %d\n", qPrintable(path.section(QLatin1Char('/'), -1)),
                            number, b.key());
        }
    }
}

// One wrong press: the side, the page, the word and its line, the line found.
void listWrong(const char *side, int page, const qn::MuWordLines &lines, int line, int word, int found)
{
    const auto text = [&](int l) {
        QStringList words;
        if (l >= 0)
            for (const qn::MuWord &w : lines[l])
                words.append(w.string());
        return words.join(QLatin1Char(' ')).left(60).toUtf8();
    };
    std::printf("  %-6s page %d: \"%s\" of line %d \"%s\" found line %d \"%s\"\n", side, page,
                lines[line][word].string().toUtf8().constData(), line, text(line).constData(), found,
                text(found).constData());
}

Figures measure(const QString &path, int maxPages)
{
    Figures f;
    const auto session = qn::DocumentSession::initWithFilename(path);
    if (!session)
        return f;
    session->queue().sync([&] {
        const int pages = std::min(session->pageCount(), maxPages);
        for (int i = 0; i < pages; ++i) {
            const auto page = session->page(i);
            const auto banded = page ? page->words() : nullptr;
            const auto glyphs = qn::test::glyphBoxWords(qn::sharedEngineContext(), session->doc(), i);
            if (!banded || !glyphs)
                continue;
            ++f.pages;
            const auto ours = qn::test::pressesOnGlyphs(*banded, *glyphs, [&](int line, int word, int found) {
                if (g_list)
                    listWrong("ours", i + 1, *banded, line, word, found);
            });
            const auto reference = qn::test::pressesOnGlyphs(*glyphs, *glyphs, [&](int line, int word, int found) {
                if (g_list)
                    listWrong("glyph", i + 1, *glyphs, line, word, found);
            });
            if (!ours || !reference) {
                // Told, not judged: the two readings of the page differ.
                std::fprintf(stderr, "%s page %d: the words differ from the engine's\n", qPrintable(path), i + 1);
                ++f.unmatched;
                continue;
            }
            f.words += ours->presses;
            f.wrongBanded += ours->wrongLine;
            f.wrongGlyph += reference->wrongLine;
            f.pagesWorse += ours->wrongLine > reference->wrongLine;
            if (!banded->isEmpty()) {
                ++f.textPages;
                f.wholeDrags += dragCopiesAll(*banded);
                measureDrags(*banded, banded->page, path, i + 1, f);
            }
        }
    });
    return f;
}

void printRow(const char *name, const Figures &f)
{
    std::printf("%-34s %6d %8d %8d %8d %6d %6d %6d %6d %6d %6d %6d %6d %6d %6d %6d %6d %6d\n", name, f.pages,
                f.words, f.wrongBanded, f.wrongGlyph, f.pagesWorse, f.unmatched, f.textPages, f.wholeDrags,
                f.cornerShort, f.gaps, f.jumps, f.shortLines, f.shortWrong, f.lineGaps, f.offLines, f.blockDrags,
                f.emptyBlocks);
}


// What one drag copies, beside the page's lines; with a block (>= 0), the
// drag from its top-left corner to its bottom-right one, beside the lines
// whose boxes meet it.
int probeDrag(const QString &path, int number, QPointF from, QPointF to, int block = -1)
{
    const auto session = qn::DocumentSession::initWithFilename(path);
    if (!session || number < 1 || number > session->pageCount())
        return 1;
    session->queue().sync([&] {
        const auto page = session->page(number - 1);
        const auto words = page ? page->words() : nullptr;
        if (!words)
            return;
        QRectF blockBox;
        for (const qn::MuWord::Line &line : *words)
            if (line.block == block)
                blockBox = blockBox.isNull() ? lineBox(line) : blockBox.united(lineBox(line));
        if (block >= 0) {
            from = blockBox.topLeft();
            to = blockBox.bottomRight();
        }
        for (int i = 0; i < words->size(); ++i) {
            const QRectF box = lineBox((*words)[i]);
            if (block >= 0 && !box.intersects(blockBox.adjusted(-3, -3, 3, 3)))
                continue;
            QStringList text;
            for (const qn::MuWord &w : (*words)[i])
                text.append(w.string());
            std::printf("%4d block %3d  %8.3f %8.3f %8.3f %8.3f  %s\n", i, (*words)[i].block, box.left(), box.top(),
                        box.right(), box.bottom(), text.join(QLatin1Char(' ')).left(60).toUtf8().constData());
        }
        std::printf("from %.3f %.3f to %.3f %.3f copied:\n%s\n", from.x(), from.y(), to.x(), to.y(),
                    qPrintable(qn::selectedText(*words, from, to)));
    });
    return 0;
}

// A page of one block of n lines and a block of two lines below it.
qn::MuWordLines stackedPage(int n)
{
    qn::MuWordLines lines;
    const auto lineOf = [](int block, double y) {
        qn::MuWord::Line line;
        line.block = block;
        for (int k = 0; k < 4; ++k) {
            qn::MuWord w = qn::MuWord::word();
            w.setString(QStringLiteral("word"));
            w.setRect(QRectF(10 + 50 * k, y, 40, 10));
            line.append(w);
        }
        return line;
    };
    for (int i = 0; i < n; ++i)
        lines.append(lineOf(0, 10 + 12.0 * i));
    const double below = 10 + 12.0 * n + 20;
    lines.append(lineOf(1, below));
    lines.append(lineOf(1, below + 14));
    lines.page = QRectF(0, 0, 300, below + 60);
    return lines;
}

int benchStacked(QList<int> sizes)
{
    if (sizes.isEmpty())
        sizes = {8000, 16000, 32000};
    std::printf("a drag from a block of N lines into the gap of the block below it: one selection's rectangles\n");
    std::printf("%8s %10s %10s\n", "lines", "min (ms)", "med (ms)");
    for (int n : sizes) {
        const qn::MuWordLines lines = stackedPage(n);
        const QPointF from(15, 15), to(30, 10 + 12.0 * n + 20 + 12);
        std::vector<double> runs;
        qsizetype rects = 0;
        for (int k = 0; k < 9; ++k) {
            QElapsedTimer clock;
            clock.start();
            rects = qn::selectionRects(lines, from, to).size();
            runs.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        std::sort(runs.begin(), runs.end());
        std::printf("%8d %10.2f %10.2f   (%lld lines selected)\n", n, runs.front(), runs[runs.size() / 2],
                    (long long)rects);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int maxPages = 20, every = 0;
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--drag") && i + 6 < argc) {
            const auto at = [&](int k) { return std::atof(argv[i + k]); };
            return probeDrag(QString::fromLocal8Bit(argv[i + 6]), std::atoi(argv[i + 1]), {at(2), at(3)},
                             {at(4), at(5)});
        }
        if (!std::strcmp(argv[i], "--stacked")) {
            QList<int> sizes;
            while (++i < argc)
                sizes.append(std::atoi(argv[i]));
            return benchStacked(sizes);
        }
        if (!std::strcmp(argv[i], "--block") && i + 3 < argc)
            return probeDrag(QString::fromLocal8Bit(argv[i + 3]), std::atoi(argv[i + 1]), {}, {},
                             std::atoi(argv[i + 2]));
        if (!std::strcmp(argv[i], "--list")) {
            g_list = true;
        } else if (!std::strcmp(argv[i], "--pages") && i + 1 < argc) {
            maxPages = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--every") && i + 1 < argc) {
            every = std::atoi(argv[++i]);
        } else if (every > 0) {
            QStringList all;
            QDirIterator it(QString::fromLocal8Bit(argv[i]), {QStringLiteral("*.pdf")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                all.append(it.next());
            all.sort();
            for (qsizetype k = 0; k < all.size(); k += every)
                files.append(all[k]);
        } else {
            files.append(QString::fromLocal8Bit(argv[i]));
        }
    }
    if (files.isEmpty() || maxPages <= 0) {
        std::fprintf(stderr, "usage: bench_lines [--pages N] [--list] FILE... | [--pages N] [--list] --every K FOLDER | "
                             "--drag PAGE X1 Y1 X2 Y2 FILE | --block PAGE BLOCK FILE | --stacked [LINES...]\n");
        return 2;
    }
    std::printf("presses at each word's glyph middle finding another line: banded (ours) beside glyph boxes "
                "(the engine's); pages worse: pages where ours finds more; drags: pages whose whole-text drag "
                "copies all of it; corner: pages whose corner-to-corner drag copies less; gaps, jumps: column "
                "gaps and drags into them that end in another column; short, wrong: drags past a short line's "
                "end and those that do not copy up to it; lgaps, off: drags into a gap between a line and the "
                "one straight below it and those that end on neither; blocks, empty: drags from a block's corner "
                "to its opposite corner and those that copy nothing\n");
    std::printf("%-34s %6s %8s %8s %8s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s\n", "document", "pages",
                "presses", "banded", "glyph", "worse", "unmat", "text", "drags", "corner", "gaps", "jumps", "short",
                "wrong", "lgaps", "off", "blocks", "empty");
    Figures total;
    QElapsedTimer clock;
    clock.start();
    for (const QString &file : files) {
        const Figures f = measure(file, maxPages);
        total.add(f);
        printRow(file.section(QLatin1Char('/'), -1).left(34).toUtf8().constData(), f);
        std::fflush(stdout);
    }
    char label[64];
    std::snprintf(label, sizeof label, "total (%d documents)", int(files.size()));
    printRow(label, total);
    std::printf("%.1f s\n", double(clock.elapsed()) / 1000);
    return 0;
}
