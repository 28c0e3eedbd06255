/*
 * Reads a page's words straight from the engine's structured text, with each box the union of its
 * glyphs. It then counts how many presses at those boxes' centres land on another line of a second
 * set of the same words.
 */
#include "support_glyph_words.h"

#include "EngineGlobals.h"
#include "TextPageWords.h"

#include <mupdf/fitz.h>

namespace qn::test {

std::optional<MuWordLines> glyphBoxWords(fz_context *ctx, fz_document *doc, int number)
{
    fz_page *page = nullptr;
    fz_stext_page *text = nullptr;
    // Both loads run inside engineTry, so an engine error gives no words; whatever was loaded is
    // dropped either way.
    const bool ok = engineTry(ctx, [&](fz_context *c) {
        page = fz_load_page(c, doc, number);
        text = fz_new_stext_page_from_page(c, page, nullptr);
    }).ok;
    std::optional<MuWordLines> lines;
    if (ok)
        lines = wordsOfTextPage(text, LineBands::Glyphs);
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
    return lines;
}

std::optional<Presses> pressesOnGlyphs(const MuWordLines &lines, const MuWordLines &glyphs,
                                       const std::function<void(int line, int word, int found)> &onWrong)
{
    if (lines.size() != glyphs.size())
        return std::nullopt;
    Presses count;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        if (lines[i].size() != glyphs[i].size())
            return std::nullopt;
        for (qsizetype j = 0; j < glyphs[i].size(); ++j) {
            if (lines[i][j].string() != glyphs[i][j].string())
                return std::nullopt;
            ++count.presses;
            const MuWord::Line *found = MuWord::closetLineFromWords(lines, glyphs[i][j].rect().center());
            // Compared by address: the found line must be the very entry lines[i], and its index
            // is its offset from the list's start.
            if (found != &lines[i]) {
                ++count.wrongLine;
                if (onWrong)
                    onWrong(int(i), int(j), found ? int(found - lines.constData()) : -1);
            }
        }
    }
    return count;
}

} // namespace qn::test
