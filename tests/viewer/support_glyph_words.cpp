#include "support_glyph_words.h"

#include "EngineGlobals.h"

#include <mupdf/fitz.h>

namespace qn::test {

std::optional<MuWordLines> glyphBoxWords(fz_context *ctx, fz_document *doc, int number)
{
    fz_page *page = nullptr;
    fz_stext_page *text = nullptr;
    const bool ok = engineTry(ctx, [&](fz_context *c) {
        page = fz_load_page(c, doc, number);
        text = fz_new_stext_page_from_page(c, page, nullptr);
    }).ok;
    std::optional<MuWordLines> lines;
    if (ok) {
        lines.emplace();
        for (const fz_stext_block *block = text->first_block; block; block = block->next) {
            if (block->type != FZ_STEXT_BLOCK_TEXT)
                continue;
            for (const fz_stext_line *line = block->u.t.first_line; line; line = line->next) {
                MuWord::Line words;
                MuWord word = MuWord::word();
                for (const fz_stext_char *ch = line->first_char; ch; ch = ch->next) {
                    if (ch->c == ' ') {
                        if (!word.string().isEmpty())
                            words.append(std::exchange(word, MuWord::word()));
                        continue;
                    }
                    const fz_rect box = fz_rect_from_quad(ch->quad);
                    word.appendChar(char32_t(ch->c), QRectF(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0));
                }
                if (!word.string().isEmpty())
                    words.append(word);
                if (!words.isEmpty())
                    lines->append(words);
            }
        }
    }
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
