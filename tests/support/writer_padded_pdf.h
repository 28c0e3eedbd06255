#pragma once

// PDFs whose every loop is driven by a few bytes: a stream that inflates,
// through two filters, to any number of padding bytes (a run of a piece
// deflated once and its compressed form repeated, so a hundred gigabytes
// of spaces cost a hundred kilobytes and milliseconds to make), and a
// function shared by thousands of references.

#include <QByteArray>

#include <cstdint>

namespace qn::fx {

// Where a PDF's padding of spaces lies.
enum class Padding {
    PageContents, // the page's content stream: drawing, text, search, printing
    PageTree,     // the page tree's object stream: the opening counts the pages
    Calculator,   // a calculator function the page shades with
};

// A one-page PDF (200 x 200 points) with `bytes` spaces, deflated twice,
// at `where`.
QByteArray paddedPdf(Padding where, uint64_t bytes);

// A one-page PDF (40 x 40 points) shaded by a stitching function of
// `references` functions, every one the same calculator function whose
// program is padded to `calculatorBytes` (deflated once).
QByteArray sharedFunctionPdf(int references, int calculatorBytes);

} // namespace qn::fx
