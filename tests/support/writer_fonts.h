#pragma once

// Fonts and PDFs written byte by byte for the hostile rows of the tests.

#include <QByteArray>

#include <vector>

namespace qn::fx {

// A TrueType font whose glyph for "a" is built of two copies of the next
// glyph, and each of those of two copies of the next, `depth` glyphs deep:
// a few kilobytes that cost the font library 2^depth glyph loads.
QByteArray compositeBombTtf(int depth);

// A PDF of the objects in order (object n is objects[n-1]; 1 is the
// catalog), with its cross-reference table.
QByteArray rawPdf(const std::vector<QByteArray> &objects);

// A PDF of two 200 x 200 pages: the first shows "a" in the font, embedded
// (compressed) as its TrueType program; the second a blue square.
QByteArray pdfWithTrueTypeFont(const QByteArray &font);

// A PDF of one 200 x 200 page holding `count` square annotations that have
// no appearance of their own (the engine makes one for each).
QByteArray pdfWithSquareAnnotations(int count);
// A PDF of one page of `count` link annotations, each a direct object of
// its page's list: the engine loads them all with the page.
QByteArray pdfWithLinkAnnotations(int count);

} // namespace qn::fx
