/*
 * Builds image data and the PDFs that carry it. codestream and codestreamHeader assemble JPEG 2000
 * segments by hand, and jpegFrame does the same for a JPEG frame, so the size each declares does
 * not depend on the few bytes that follow. encodedPicture instead makes a real JPEG through
 * libjpeg's memory destination. pdfOf numbers a list of object bodies from 1, with a classic
 * cross-reference table when asked, and pdfWithImagePages and pdfToRebuild lay out their objects
 * for it.
 */
#include "writer_images.h"

#include <cstring>
#include <utility>

#include <stdio.h> // before the JPEG library's header, which needs FILE
#include <jpeglib.h>

namespace qn::fx {
namespace {

// Writes the low 16 bits of v, high byte first; any higher bits are dropped.
void put16(QByteArray &out, unsigned v)
{
    out.append(char(v >> 8)).append(char(v));
}

// A big-endian 32-bit value, written as two 16-bit halves with the high half first.
void put32(QByteArray &out, uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}

} // namespace

QByteArray codestream(uint32_t w, uint32_t h, unsigned components)
{
    QByteArray out("\xff\x4f", 2);
    QByteArray siz;
    put16(siz, 0);
    // Width and height appear twice with zero offsets, so the single tile covers the whole image.
    for (uint32_t v : {w, h, 0u, 0u, w, h, 0u, 0u})
        put32(siz, v);
    put16(siz, components);
    for (unsigned c = 0; c < components; ++c)
        siz.append("\x07\x01\x01", 3);
    out.append("\xff\x51", 2);
    // The length counts its own two bytes and the body: for 3 components the body is 2 + 32 + 2 +
    // 9 = 45 bytes, so 47 is written.
    put16(out, 2 + siz.size());
    out.append(siz);
    out.append("\xff\x52\x00\x0c\x00\x00\x00\x01", 8);
    out.append(char(components >= 3 ? 1 : 0)).append("\x05\x04\x04\x00\x01", 5);
    out.append("\xff\x5c\x00\x13\x40", 5).append(QByteArray(16, '\x40'));
    const QByteArray data(16, '\0');
    out.append("\xff\x90\x00\x0a\x00\x00", 6);
    // The value counts 12 bytes of this segment, 2 more for the next marker and the 16 data bytes:
    // 30 in all.
    put32(out, 12 + 2 + data.size());
    out.append("\x00\x01\xff\x93", 4).append(data);
    return out.append("\xff\xd9", 2);
}

QByteArray codestreamHeader(uint32_t w, uint32_t h, uint32_t tile, int levels)
{
    QByteArray siz;
    // Writes the low `bytes` bytes of v, most significant first, so one helper serves both the
    // 2-byte and the 4-byte fields.
    const auto be = [](QByteArray &out, uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out.append(char((v >> (8 * i)) & 0xff));
    };
    be(siz, 0, 2);
    // The tile size comes from the caller, so the image may be split into many tiles, none of
    // which has data after the header.
    for (uint32_t v : {w, h, 0u, 0u, tile, tile, 0u, 0u})
        be(siz, v, 4);
    be(siz, 1, 2);
    siz.append("\x07\x01\x01", 3);
    QByteArray out("\xff\x4f\xff\x51", 4);
    // With one component the body is 2 + 32 + 2 + 3 = 39 bytes, so the length written is 41.
    be(out, uint32_t(siz.size() + 2), 2);
    out.append(siz);
    // levels is written as a single byte, so only values from 0 to 255 come through unchanged.
    out.append("\xff\x52\x00\x0c\x00\x00\x00\x01\x00", 9).append(char(levels)).append("\x04\x04\x00\x00", 4);
    out.append("\xff\x5c\x00\x04\x40\x40", 6);
    return out.append("\xff\xd9", 2);
}

QByteArray jpegFrame(unsigned w, unsigned h, unsigned components, bool progressive)
{
    QByteArray out("\xff\xd8\xff\xdb\x00\x43\x00", 7);
    out.append(QByteArray(64, '\x01'));
    const QByteArray dc = QByteArray("\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00", 16) +
                          QByteArray("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 12);
    const QByteArray ac = QByteArray("\x00\x02", 2) + QByteArray(14, '\0') + QByteArray("\x00\x01", 2);
    for (const auto &[table, id] : {std::pair{dc, '\x00'}, std::pair{ac, '\x10'}}) {
        out.append("\xff\xc4", 2);
        // Each table's length counts its own two bytes and the id byte in front of the table.
        put16(out, 3 + table.size());
        out.append(id).append(table);
    }
    out.append(progressive ? "\xff\xc2" : "\xff\xc0", 2);
    // The frame header's length grows by 3 for each component listed below: 17 for three
    // components.
    put16(out, 8 + 3 * components);
    out.append('\x08');
    put16(out, h);
    put16(out, w);
    out.append(char(components));
    for (unsigned c = 0; c < components; ++c)
        out.append(char(c + 1)).append("\x11\x00", 2);
    out.append("\xff\xda", 2);
    // The scan header's length is 6 plus 2 per component: 12 for three.
    put16(out, 6 + 2 * components);
    out.append(char(components));
    for (unsigned c = 0; c < components; ++c)
        out.append(char(c + 1)).append('\0');
    out.append(progressive ? QByteArray("\x00\x00\x00", 3) : QByteArray("\x00\x3f\x00", 3));
    // Sixty-four zero bytes follow as scan data before the end marker.
    out.append(QByteArray(64, '\0'));
    return out.append("\xff\xd9", 2);
}

QByteArray encodedPicture(int w, int h, bool progressive)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // Room for the whole file up front: the library never grows it, so no
    // block of its own is handed out to be freed here.
    unsigned long size = (unsigned long)w * h * 3 + 65536;
    std::vector<unsigned char> room(size);
    unsigned char *buffer = room.data();
    // jpeg_mem_dest writes into room, and after jpeg_finish_compress size holds the number of
    // bytes written.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    // Quality 85 on the defaults; jpeg_simple_progression then switches the encoder to the
    // library's standard progressive scan script.
    jpeg_set_quality(&c, 85, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(size_t(w) * 3);
    // A linear congruential generator with a fixed seed, so equal arguments always give equal
    // bytes.
    uint32_t grain = 12345;
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            grain = grain * 1103515245u + 12345u;
            // The top four bits of the state give a grain from 0 to 15.
            const int n = int(grain >> 28);
            // Each channel is a gradient scaled to 0..255 and mixed with the grain: for w = 100
            // and x = 50 the red byte is 127 ^ n.
            row[size_t(x) * 3] = (unsigned char)(x * 255 / w ^ n);
            row[size_t(x) * 3 + 1] = (unsigned char)(y * 255 / h ^ n);
            // Blue climbs to about 127 at most before the grain is added, so it stays within a
            // byte.
            row[size_t(x) * 3 + 2] = (unsigned char)((x + y) * 127 / (w + h) + n);
        }
        JSAMPROW rows[1] = {row.data()};
        // Each call writes one row and advances next_scanline, which is what ends the loop.
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    // The bytes are copied out while room still holds them, before the function returns.
    QByteArray out(reinterpret_cast<const char *>(buffer), int(size));
    jpeg_destroy_compress(&c);
    return out;
}

QByteArray pdfOf(const std::vector<QByteArray> &objects, bool xref)
{
    // The header is 9 bytes long, so object 1 always starts at offset 9.
    QByteArray out("%PDF-1.7\n");
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset of each object's "n 0 obj" line, for the table.
        offsets.push_back(out.size());
        out.append(QByteArray::number(qulonglong(i + 1))).append(" 0 obj\n").append(objects[i]).append("\nendobj\n");
    }
    if (!xref)
        return out.append("trailer\n<</Root 1 0 R>>\n%%EOF\n");
    const qsizetype at = out.size();
    // The subsection starts at object 0, whose entry is the free head, followed by one entry for
    // each object.
    out.append("xref\n0 " + QByteArray::number(qulonglong(objects.size() + 1)) + "\n0000000000 65535 f \n");
    for (const qsizetype o : offsets)
        out.append(QByteArray::number(qlonglong(o)).rightJustified(10, '0') + " 00000 n \n");
    return out.append("trailer\n<</Size " + QByteArray::number(qulonglong(objects.size() + 1)) +
                      "/Root 1 0 R>>\nstartxref\n" + QByteArray::number(qlonglong(at)) + "\n%%EOF\n");
}

QByteArray pdfWithImagePages(const std::vector<std::vector<PdfImage>> &pages)
{
    QByteArray kids;
    // Object 1 is the catalogue; object 2, the page tree, is filled in once every page's number is
    // known.
    std::vector<QByteArray> objects = {"<</Type/Catalog/Pages 2 0 R>>", {}};
    for (const std::vector<PdfImage> &images : pages) {
        // Each page takes two slots, its page object (number page + 1) and its content stream
        // (page + 2), followed by its images: the first page is object 3, its contents object 4,
        // its images 5 onward.
        const size_t page = objects.size();
        kids.append(QByteArray::number(qulonglong(page + 1)) + " 0 R ");
        objects.resize(page + 2);
        // The images share the 300-point width equally: with two images each is 150 wide, placed
        // at x = 0 and x = 150.
        const QByteArray width = QByteArray::number(300.0 / double(images.size()));
        QByteArray names, draw;
        for (size_t i = 0; i < images.size(); ++i) {
            const PdfImage &im = images[i];
            const QByteArray name = "/Im" + QByteArray::number(qulonglong(i));
            // objects.size() + 1 is the number that the image pushed just below will receive.
            names.append(name + " " + QByteArray::number(qulonglong(objects.size() + 1)) + " 0 R");
            draw.append("q " + width + " 0 0 300 " + QByteArray::number(300.0 * double(i) / double(images.size())) +
                        " 0 cm " + name + " Do Q\n");
            // A JPEG 2000 image's colours are the codestream's own.
            const QByteArray space = std::strcmp(im.filter, "DCTDecode") == 0 ? "/ColorSpace/DeviceRGB" : "";
            objects.push_back("<</Type/XObject/Subtype/Image/Width " + QByteArray::number(im.w) + "/Height " +
                              QByteArray::number(im.h) + "/BitsPerComponent 8" + space + "/Filter/" + im.filter +
                              "/Length " + QByteArray::number(im.data.size()) + ">>stream\n" + im.data +
                              "\nendstream");
        }
        objects[page] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Resources<</XObject<<" + names +
                        ">>>>/Contents " + QByteArray::number(qulonglong(page + 2)) + " 0 R>>";
        objects[page + 1] = "<</Length " + QByteArray::number(draw.size()) + ">>stream\n" + draw + "endstream";
    }
    objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(qulonglong(pages.size())) + ">>";
    return pdfOf(objects);
}

QByteArray pdfWithImages(const std::vector<PdfImage> &images)
{
    return pdfWithImagePages({images});
}

QByteArray pdfToRebuild(int count)
{
    std::vector<QByteArray> objects = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                       "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]>>"};
    objects.reserve(size_t(count) + 3);
    for (int i = 0; i < count; ++i)
        objects.push_back("<</A " + QByteArray::number(i) + "/B[1 2 3]>>");
    return pdfOf(objects, false);
}

} // namespace qn::fx
