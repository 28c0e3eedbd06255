// Lines of words on real pages, as selection and presses meet them.
//
//   bench_lines [--pages N] [--list] FILE...
//   bench_lines [--pages N] [--list] --every K FOLDER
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
//     how many pages with text the copy is the page's whole text.
// Prints one row per document and the totals (with --list, each press that
// finds another line first, on either side); a page whose words are not
// the same two ways ("unmat") is named on standard error and not counted.
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MuWord.h"
#include "support_glyph_words.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

struct Figures {
    int pages = 0, words = 0;
    int wrongBanded = 0, wrongGlyph = 0, pagesWorse = 0, unmatched = 0;
    int textPages = 0, wholeDrags = 0;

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

// A drag from 10 units above-left of the text's box to 10 below-right of it.
bool dragCopiesAll(const qn::MuWordLines &lines)
{
    double left = std::numeric_limits<double>::max(), top = left;
    double right = std::numeric_limits<double>::lowest(), bottom = right;
    for (const qn::MuWord::Line &line : lines)
        for (const qn::MuWord &w : line) {
            left = std::min(left, w.rect().left());
            top = std::min(top, w.rect().top());
            right = std::max(right, w.rect().right());
            bottom = std::max(bottom, w.rect().bottom());
        }
    return qn::selectedText(lines, {left - 10, top - 10}, {right + 10, bottom + 10}) == wholeText(lines);
}

bool g_list = false;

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
    qn::sharedEngineQueue().sync([&] {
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
            }
        }
    });
    return f;
}

void printRow(const char *name, const Figures &f)
{
    std::printf("%-34s %6d %8d %8d %8d %6d %6d %6d %6d\n", name, f.pages, f.words, f.wrongBanded, f.wrongGlyph,
                f.pagesWorse, f.unmatched, f.textPages, f.wholeDrags);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int maxPages = 20, every = 0;
    QStringList files;
    for (int i = 1; i < argc; ++i) {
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
        std::fprintf(stderr, "usage: bench_lines [--pages N] [--list] FILE... | [--pages N] [--list] --every K FOLDER\n");
        return 2;
    }
    std::printf("presses at each word's glyph middle finding another line: banded (ours) beside glyph boxes "
                "(the engine's); pages worse: pages where ours finds more; drags: pages whose whole-text drag "
                "copies all of it\n");
    std::printf("%-34s %6s %8s %8s %8s %6s %6s %6s %6s\n", "document", "pages", "presses", "banded", "glyph",
                "worse", "unmat", "text", "drags");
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
