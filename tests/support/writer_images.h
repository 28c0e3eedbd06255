#pragma once

// Images in the formats the engine hands to the system's decoders (JPEG
// 2000 codestreams, JPEG frames), built byte by byte: a few bytes that
// declare any size; and PDFs that hold them.

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace qn::fx {

// A JPEG 2000 codestream of one tile the size of the image, 8-bit
// components, five reversible decomposition levels and 64 x 64 code
// blocks, whose packets are all empty: it decodes to a flat mid-grey image
// of the size it declares.
QByteArray codestream(uint32_t w, uint32_t h, unsigned components);

// A JPEG 2000 codestream's main header of one 8-bit component, in tiles
// of `tile` a side, without any tile's data.
QByteArray codestreamHeader(uint32_t w, uint32_t h, uint32_t tile, int levels);

// A JPEG frame of that size, with its tables and one scan's header (for a
// progressive frame its first DC scan) followed by a few bytes of data.
QByteArray jpegFrame(unsigned w, unsigned h, unsigned components, bool progressive);

// A photograph-like picture (smooth gradients with fine grain) encoded by
// the JPEG library, progressive or baseline.
QByteArray encodedPicture(int w, int h, bool progressive);

// A PDF of numbered objects (the first the catalogue), with its
// cross-reference table when asked.
QByteArray pdfOf(const std::vector<QByteArray> &objects, bool xref = true);

struct PdfImage {
    QByteArray data;
    uint32_t w, h;
    const char *filter; // JPXDecode, DCTDecode
};

// A one-page PDF of 300 x 300 points, the images side by side across it.
QByteArray pdfWithImages(const std::vector<PdfImage> &images);
// The same, a page for each list of images.
QByteArray pdfWithImagePages(const std::vector<std::vector<PdfImage>> &pages);

// A PDF of one blank page and `count` small objects, without its table:
// the engine rebuilds the table from every object when it opens it.
QByteArray pdfToRebuild(int count);

} // namespace qn::fx
