// The words of a page's structured text, as the document session reads
// them for selection.
#pragma once

#include "MuWord.h"

#include <mupdf/fitz.h>

namespace qn {

// Words are runs of characters between spaces within one line of the
// structured text; a line with no word is left out. Each line keeps the
// number of its text block (counted from 1 in the page's order), and the
// lines the text page's box. Fitted, each word is
// fitted to its line's band as a page's words are; Glyphs, each keeps the
// union of its characters' boxes (what the bands are judged against).
// Only reads the text page, so it runs outside any engine try.
enum class LineBands { Fitted, Glyphs };
MuWordLines wordsOfTextPage(const fz_stext_page *text, LineBands bands = LineBands::Fitted);

} // namespace qn
