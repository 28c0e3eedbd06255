// A page's words with each word's glyph box, as the engine's structured
// text gives it, and the measure of presses that find another line: what
// the document session's line bands are judged against, by the text
// selection tests and by bench_lines.
#pragma once

#include "MuWord.h"

#include <functional>
#include <optional>

struct fz_context;
struct fz_document;

namespace qn::test {

// The words of page `number` split as the document session splits them
// (characters between spaces of one structured-text line), each word's
// box the union of its characters' boxes. None when the page cannot be
// read. On the engine queue.
std::optional<MuWordLines> glyphBoxWords(fz_context *ctx, fz_document *doc, int number);

// Presses at the middle of each word's glyph box in `glyphs`, each hit
// tested over `lines` (the same words with the boxes to judge): how many
// presses, and how many found a line other than the word's own (each told
// to `onWrong`, if given, with the word's line and index and the line found,
// -1 for none). None when the two do not hold the same words.
struct Presses {
    int presses = 0;
    int wrongLine = 0;
};
std::optional<Presses> pressesOnGlyphs(const MuWordLines &lines, const MuWordLines &glyphs,
                                       const std::function<void(int line, int word, int found)> &onWrong = {});

} // namespace qn::test
