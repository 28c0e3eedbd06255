/*
 * Builds font and PDF bytes for reader tests. compositeBombTtf assembles a TrueType font whose
 * glyph 1 starts a chain of composites, each naming the next glyph twice, so drawing it reaches 2
 * to the power depth references. pdfWithTrueTypeFont embeds such a font and draws "a" with it.
 * rawPdf writes numbered objects with a cross-reference table, and the other builders use it for
 * pages carrying many annotations.
 */
#include "writer_fonts.h"

#include <QtEndian>

#include <map>
#include <string>

#include <zlib.h>

namespace qn::fx {

namespace {

struct Be {
    QByteArray out;
    // Writes the low 16 bits, high byte first; a negative v such as -1 comes out as 0xffff, as the
    // signed fields need.
    Be &u16(int v)
    {
        out.append(char((v >> 8) & 0xff)).append(char(v & 0xff));
        return *this;
    }
    Be &u32(uint32_t v) { return u16(int(v >> 16)).u16(int(v & 0xffff)); }
    Be &u64(uint64_t v) { return u32(uint32_t(v >> 32)).u32(uint32_t(v)); }
};

// A composite glyph of the components, each at the origin.
QByteArray composite(const std::vector<int> &parts)
{
    Be g;
    // A contour count of -1 marks a composite glyph, followed by a 0..100 bounding box.
    g.u16(-1).u16(0).u16(0).u16(100).u16(100);
    for (size_t i = 0; i < parts.size(); ++i) {
        // Word arguments, as x and y offsets; more components follow.
        const int flags = 0x0001 | 0x0002 | (i + 1 < parts.size() ? 0x0020 : 0);
        // Each component: flags, the glyph index, and zero x and y offsets.
        g.u16(flags).u16(parts[i]).u16(0).u16(0);
    }
    return g.out;
}

QByteArray deflated(const QByteArray &data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    // compress2 writes a zlib stream, header and checksum included, which the PDF FlateDecode
    // filter reads.
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
              uLong(data.size()), 9);
    out.truncate(qsizetype(size));
    return out;
}

QByteArray stream(const QByteArray &dict, const QByteArray &data)
{
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

} // namespace

QByteArray compositeBombTtf(int depth)
{
    const int glyphs = depth + 2; // .notdef, "a", the chain, its empty end
    std::vector<QByteArray> glyf{QByteArray()};
    // Example: depth 3 makes five glyphs: glyph 1 is {2,2}, 2 is {3,3}, 3 is {4,4} and glyph 4 is
    // empty, so glyph 1 reaches glyph 4 eight times.
    for (int i = 1; i < glyphs - 1; ++i)
        glyf.push_back(composite({i + 1, i + 1}));
    glyf.push_back(QByteArray());
    QByteArray glyfTable;
    Be loca;
    for (const QByteArray &g : glyf) {
        loca.u32(uint32_t(glyfTable.size()));
        glyfTable += g;
        // Each glyph starts on a 4-byte boundary.
        while (glyfTable.size() % 4)
            glyfTable += '\0';
    }
    // loca holds one more offset than there are glyphs: the end of the last one.
    loca.u32(uint32_t(glyfTable.size()));
    Be head;
    head.u32(0x10000).u32(0x10000).u32(0).u32(0x5F0F3CF5).u16(0).u16(1000).u64(0).u64(0);
    // The eighth field here, indexToLocFormat 1, tells readers that loca holds 32-bit offsets.
    head.u16(0).u16(0).u16(100).u16(100).u16(0).u16(8).u16(2).u16(1).u16(0);
    Be hhea;
    hhea.u32(0x10000).u16(800).u16(-200).u16(0).u16(1000).u16(0).u16(0).u16(100).u16(1);
    for (int i = 0; i < 8; ++i)
        hhea.u16(0);
    hhea.u16(glyphs);
    Be maxp;
    maxp.u32(0x10000).u16(glyphs).u16(100).u16(10).u16(100).u16(10).u16(2);
    for (int i = 0; i < 6; ++i)
        maxp.u16(0);
    maxp.u16(2).u16(1);
    Be hmtx;
    // One advance of 500 and a zero left bearing for each glyph.
    for (int i = 0; i < glyphs; ++i)
        hmtx.u16(500).u16(0);
    // Format 4: "a" to glyph 1, and the closing segment.
    Be sub;
    sub.u16(4).u16(0).u16(0).u16(4).u16(2).u16(0).u16(0);
    // 0x61 plus its delta of 1 - 0x61 gives glyph 1; the 0xffff segment is the required closing
    // one.
    sub.u16(0x61).u16(0xffff).u16(0).u16(0x61).u16(0xffff).u16(1 - 0x61).u16(1).u16(0).u16(0);
    QByteArray subtable = sub.out;
    // The length field is filled in once the size is known: 32 bytes here.
    subtable[2] = char(subtable.size() >> 8);
    subtable[3] = char(subtable.size() & 0xff);
    Be cmap;
    // One encoding record, platform 3 encoding 1, whose subtable starts at byte 12, right after
    // this 12-byte header.
    cmap.u16(0).u16(1).u16(3).u16(1).u32(12);
    Be post;
    // Version 3 of post carries no glyph names.
    post.u32(0x30000).u32(0).u16(0).u16(0);
    for (int i = 0; i < 5; ++i)
        post.u32(0);
    // std::map keeps the tags sorted, the order the table directory needs.
    const std::map<std::string, QByteArray> tables = {
        {"cmap", cmap.out + subtable}, {"glyf", glyfTable}, {"head", head.out}, {"hhea", hhea.out},
        {"hmtx", hmtx.out},            {"loca", loca.out},  {"maxp", maxp.out}, {"post", post.out},
    };
    Be font;
    // For 8 tables the search fields are 128 (16 x 8), 3 (log2 of 8) and 0.
    font.u32(0x10000).u16(int(tables.size())).u16(128).u16(3).u16(0);
    QByteArray body;
    // The first table starts after the 12-byte header and 16 bytes per directory entry: 140 for 8
    // tables. Table checksums are written as 0.
    uint32_t offset = uint32_t(12 + 16 * tables.size());
    for (const auto &[tag, data] : tables) {
        font.out += QByteArray::fromStdString(tag);
        font.u32(0).u32(offset + uint32_t(body.size())).u32(uint32_t(data.size()));
        body += data;
        while (body.size() % 4)
            body += '\0';
    }
    return font.out + body;
}

QByteArray rawPdf(const std::vector<QByteArray> &objects)
{
    QByteArray pdf = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Objects are numbered from 1 in order, so object i + 1 is objects[i], and the root is
        // always object 1.
        offsets.push_back(pdf.size());
        pdf += QByteArray::number(qulonglong(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(qulonglong(objects.size() + 1)) + "\n0000000000 65535 f \n";
    for (const qsizetype o : offsets)
        pdf += QByteArray::number(qlonglong(o)).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(qulonglong(objects.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(qlonglong(xref)) + "\n%%EOF\n";
    return pdf;
}

QByteArray pdfWithTrueTypeFont(const QByteArray &font)
{
    const QByteArray packed = deflated(font);
    // Object 3 is a page drawing "a" with F1 at 48 points, which the cmap maps to glyph 1; object
    // 7 is a second page filling a blue square without the font; object 8 is the compressed font,
    // its Length1 the uncompressed size.
    return rawPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        stream("", "BT /F1 48 Tf 20 100 Td (a) Tj ET"),
        "<< /Type /Font /Subtype /TrueType /BaseFont /Chain /FirstChar 97 /LastChar 97 /Widths [500] "
        "/FontDescriptor 6 0 R /Encoding /WinAnsiEncoding >>",
        "<< /Type /FontDescriptor /FontName /Chain /Flags 32 /FontBBox [0 0 100 100] /ItalicAngle 0 "
        "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 9 0 R >>",
        stream("/Filter /FlateDecode /Length1 " + QByteArray::number(font.size()), packed),
        stream("", "0 0 1 rg 10 10 100 100 re f"),
    });
}

QByteArray pdfWithSquareAnnotations(int count)
{
    QByteArray annots = "[";
    for (int i = 0; i < count; ++i)
        annots += QByteArray::number(i + 4) + " 0 R ";
    annots += "]";
    std::vector<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots " + annots + " >>",
    };
    objects.reserve(size_t(count) + 3);
    for (int i = 0; i < count; ++i) {
        // Annotation i is object i + 4; its corner wraps every 180, so i = 200 gives x 20 and y 1,
        // and each 20-point square stays inside the 200-point page.
        const int x = i % 180, y = (i / 180) % 180;
        objects.push_back("<< /Type /Annot /Subtype /Square /Rect [" + QByteArray::number(x) + " " +
                          QByteArray::number(y) + " " + QByteArray::number(x + 20) + " " +
                          QByteArray::number(y + 20) + "] /C [1 0 0] >>");
    }
    return rawPdf(objects);
}

QByteArray pdfWithLinkAnnotations(int count)
{
    QByteArray annots = "[";
    annots.reserve(qsizetype(count) * 64);
    for (int i = 0; i < count; ++i)
        annots += "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Border [0 0 0] >>";
    annots += "]";
    return rawPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots " + annots + " >>",
    });
}

} // namespace qn::fx
