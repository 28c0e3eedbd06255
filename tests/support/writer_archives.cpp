/*
 * Builds archive and image bytes by hand for reader tests: zip files with local headers, a central
 * directory and an optional zip64 end, POSIX tar streams, grey PNGs and EPUB packages. Long runs
 * of a repeated pattern go through deflateEntry, which compresses one MiB of the pattern once,
 * appends those same blocks again and again, and chains the CRC-32 with zlib's crc32_combine.
 * zipArchive is the common sink: epub and epubBook build their package text and hand it their
 * entries, and zeroPng reuses deflateEntry for its pixel data. The little- and big-endian helpers
 * at the top write every binary field.
 */
#include "writer_archives.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace qn::fx {
namespace {

// Appends the low 16 bits of v, low byte first; any higher bits are dropped.
void le16(QByteArray &b, uint32_t v)
{
    b.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}

// Two little-endian halves, low half first, so the four bytes come least significant first.
void le32(QByteArray &b, uint32_t v)
{
    le16(b, v & 0xffff);
    le16(b, v >> 16);
}

// Most significant byte first, as PNG stores its lengths, sizes and CRCs.
void be32(QByteArray &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.append(char((v >> s) & 0xff));
}

// Raw deflate blocks for data, ended by a full flush: blocks that refer to
// nothing before them, so pieces made apart can be joined.
QByteArray flushedBlocks(const QByteArray &data)
{
    z_stream z{};
    // A windowBits of -15 makes zlib write raw deflate with no zlib header or Adler-32 trailer; a
    // zip entry needs exactly that, and zeroPng adds its own wrapper.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound sizes a finished stream; the extra 64 bytes leave room for the flush, since one
    // deflate call must take all the input.
    QByteArray out(int(deflateBound(&z, uLong(data.size())) + 64), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FULL_FLUSH);
    const uLong n = z.total_out;
    deflateEnd(&z);
    // A full flush returns Z_OK rather than Z_STREAM_END because the stream stays open; input left
    // unread means the buffer ran out, which is thrown rather than looped over.
    if (rc != Z_OK || z.avail_in != 0)
        throw std::runtime_error("deflate");
    out.truncate(int(n));
    return out;
}

uint32_t crcOf(const QByteArray &b, uint32_t crc = 0)
{
    // crc32 carries on from crc, so passing the sum so far extends it over b; the default 0 starts
    // a new CRC.
    return uint32_t(crc32(crc, reinterpret_cast<const Bytef *>(b.constData()), uInt(b.size())));
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray c;
    // A chunk is its data length, then the four-byte type and the data, then a CRC over the type
    // and data only, not the length.
    be32(c, uint32_t(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    c += body;
    be32(c, crcOf(body));
    return c;
}

} // namespace

QByteArray deflateEntry(const ZipEntry &e, uint32_t *crc)
{
    constexpr int kChunk = 1 << 20;
    // A pattern that divides a MiB evenly tiles each chunk exactly, so every repeated chunk
    // continues the pattern where the last one ended; a 3-byte pattern is refused because 1048576
    // is not a multiple of 3.
    if (e.fill > 0 && (e.pattern.isEmpty() || kChunk % e.pattern.size() != 0))
        throw std::runtime_error("pattern size must divide 1 MiB");
    QByteArray out = e.head.isEmpty() ? QByteArray() : flushedBlocks(e.head);
    // With an empty head this is 0, the CRC of no bytes, so the combines below start from the
    // right value.
    uint32_t sum = crcOf(e.head);
    const QByteArray chunk = e.pattern.repeated(kChunk / e.pattern.size());
    // The MiB is compressed only when at least one whole MiB is needed, and those blocks are
    // reused for every full chunk.
    const QByteArray chunkBlocks = e.fill >= uint64_t(kChunk) ? flushedBlocks(chunk) : QByteArray();
    const uint32_t chunkCrc = crcOf(chunk);
    // Example: fill of 2.5 MiB with the one-zero-byte pattern appends chunkBlocks twice, combining
    // chunkCrc into the sum twice with length 1048576, then deflates the last 524288 bytes once
    // and extends the CRC over them directly.
    for (uint64_t left = e.fill; left > 0;) {
        if (left >= uint64_t(kChunk)) {
            out += chunkBlocks;
            // crc32_combine gives the CRC of the bytes so far followed by the chunk from the two
            // CRCs and the chunk's length, without reading the chunk again.
            sum = uint32_t(crc32_combine(sum, chunkCrc, kChunk));
            left -= kChunk;
        } else {
            // The remainder is a prefix of the chunk, and the full chunks before it ended on a
            // pattern boundary, so the pattern stays unbroken.
            const QByteArray rest = chunk.left(int(left));
            out += flushedBlocks(rest);
            sum = crcOf(rest, sum);
            left = 0;
        }
    }
    if (!e.tail.isEmpty()) {
        out += flushedBlocks(e.tail);
        sum = crcOf(e.tail, sum);
    }
    // Every piece before this ended with a full flush and no final-block bit, so this block is
    // what ends the stream for an inflater.
    out.append(char(0x03)).append(char(0x00)); // an empty final block
    // crc may be null; zeroPng passes null because it needs only the data.
    if (crc)
        *crc = sum;
    return out;
}

QByteArray zipArchive(const std::vector<ZipEntry> &entries, bool zip64End)
{
    QByteArray file, central;
    for (const ZipEntry &e : entries) {
        uint32_t crc = 0;
        QByteArray data;
        if (e.deflate) {
            data = deflateEntry(e, &crc);
        } else {
            // A stored entry holds its bytes in full, so the fill is built here as fill / pattern
            // size whole copies of the pattern.
            data = e.head + (e.fill ? e.pattern.repeated(int(e.fill / uint64_t(e.pattern.size()))) : QByteArray()) + e.tail;
            crc = crcOf(data);
        }
        // The uncompressed size is counted from the parts, not from data, so a deflated entry
        // declares what inflating it yields.
        const uint64_t size = uint64_t(e.head.size()) + e.fill + uint64_t(e.tail.size());
        // Both sizes go into 32-bit header fields, and the data must fit a QByteArray indexed by
        // int.
        if (size > 0xffffffffu || data.size() > 0x7fffffff)
            throw std::runtime_error("zip entry too large for the test writer");
        // declaredSize, when set, replaces the true uncompressed size in both headers, while the
        // CRC and compressed size stay true.
        const uint32_t declared = e.declaredSize.value_or(uint32_t(size));
        const uint32_t offset = uint32_t(file.size());
        // method changes only what the headers claim; the data stays deflated or stored as
        // e.deflate says, by default claimed as 8 (deflate) or 0 (stored).
        const uint16_t method = e.method.value_or(e.deflate ? 8 : 0);
        // Local header: signature, version needed 20, flags 0, method, time and date fields, CRC,
        // compressed and uncompressed sizes, name length and no extra field, then the name and the
        // data.
        le32(file, 0x04034b50);
        le16(file, 20);
        le16(file, 0);
        le16(file, method);
        le16(file, 0);
        le16(file, 0x21);
        le32(file, crc);
        le32(file, uint32_t(data.size()));
        le32(file, declared);
        le16(file, uint32_t(e.name.size()));
        le16(file, 0);
        file.append(e.name.data(), int(e.name.size()));
        file += data;

        // The central entry repeats the local fields, adds version made by, empty extra and
        // comment, disk 0, zero attributes and the local header's offset, and is held in central
        // until all data is written.
        le32(central, 0x02014b50);
        le16(central, 20);
        le16(central, 20);
        le16(central, 0);
        le16(central, method);
        le16(central, 0);
        le16(central, 0x21);
        le32(central, crc);
        le32(central, uint32_t(data.size()));
        le32(central, declared);
        le16(central, uint32_t(e.name.size()));
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le32(central, 0);
        le32(central, offset);
        central.append(e.name.data(), int(e.name.size()));
    }
    // The directory starts right after the last entry's data; the end records give this offset.
    const uint32_t centralAt = uint32_t(file.size());
    file += central;
    if (zip64End) {
        // The zip64 end record, its locator, and the classic record saying
        // to look there.
        const uint32_t recordAt = uint32_t(file.size());
        const auto le64 = [&file](uint64_t v) {
            le32(file, uint32_t(v));
            le32(file, uint32_t(v >> 32));
        };
        // Zip64 end record: its size counted after its first 12 bytes (44), versions 45, disk
        // numbers 0, entry counts on this disk and in all, then the directory's size and offset,
        // all as 64-bit values.
        le32(file, 0x06064b50);
        le64(44);
        le16(file, 45);
        le16(file, 45);
        le32(file, 0);
        le32(file, 0);
        le64(entries.size());
        le64(entries.size());
        le64(uint64_t(central.size()));
        le64(centralAt);
        // The locator names disk 0, the zip64 record's offset and a total of one disk.
        le32(file, 0x07064b50);
        le32(file, 0);
        le64(recordAt);
        le32(file, 1);
    }
    // Classic end record; with zip64End its counts, size and offset are all ones, which sends a
    // reader to the zip64 record found through the locator.
    le32(file, 0x06054b50);
    le16(file, 0);
    le16(file, 0);
    le16(file, zip64End ? 0xffff : uint32_t(entries.size()));
    le16(file, zip64End ? 0xffff : uint32_t(entries.size()));
    le32(file, zip64End ? 0xffffffffu : uint32_t(central.size()));
    le32(file, zip64End ? 0xffffffffu : centralAt);
    le16(file, 0);
    return file;
}

// A POSIX tar of the files in order, each padded to whole blocks.
namespace {

// One tar header block of a member: name cut to its field, size, type.
QByteArray tarHeader(const std::string &name, qint64 size, char type)
{
    // One 512-byte block, zero-filled so every field not written is NUL-padded.
    QByteArray head(512, '\0');
    const auto put = [&head](int at, const QByteArray &text) { head.replace(at, int(text.size()), text); };
    put(0, QByteArray::fromStdString(name.substr(0, 100)));
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // The size field holds 11 octal digits before its NUL: 1000 bytes is octal 1750, written
    // 00000001750.
    put(124, QByteArray::number(qlonglong(size), 8).rightJustified(11, '0'));
    put(136, "00000000000");
    put(156, QByteArray(1, type));
    put(257, QByteArray("ustar\0" "00", 8));
    // The checksum is summed with its own eight bytes counted as spaces, then overwritten with six
    // octal digits, a NUL and a space.
    put(148, "        ");
    int sum = 0;
    for (char c : head)
        sum += uchar(c);
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    return head;
}

QByteArray tarMember(const std::string &name, const QByteArray &data, char type)
{
    // Pads the data to whole blocks: 600 bytes get 424 zeros to make 1024, and 512 bytes get none
    // because of the outer modulo.
    return tarHeader(name, data.size(), type) + data + QByteArray(int((512 - data.size() % 512) % 512), '\0');
}

} // namespace

QByteArray tarArchive(const std::vector<std::pair<std::string, QByteArray>> &files, TarNames names)
{
    QByteArray out;
    for (const auto &[name, data] : files) {
        if (names == TarNames::Gnu && name.size() > 100) {
            // The GNU long name is an 'L' member whose data is the whole name with a closing NUL;
            // the member after it still carries the cut name.
            out += tarMember("././@LongLink", QByteArray::fromStdString(name) + '\0', 'L');
        } else if (names == TarNames::Pax && name.size() > 100) {
            // "<len> path=<name>\n", the length counting its own digits.
            const QByteArray body = " path=" + QByteArray::fromStdString(name) + "\n";
            // Example: a 120-byte name gives a 127-byte body; len tries 128 and 129, whose three
            // digits make 130, and stops at 130, so the record reads "130 path=...".
            qsizetype len = body.size() + 1;
            while (QByteArray::number(len).size() + body.size() != len)
                ++len;
            out += tarMember("PaxHeaders/long", QByteArray::number(len) + body, 'x');
        }
        out += tarMember(name, data, '0');
    }
    // Two zero blocks end the archive.
    return out + QByteArray(1024, '\0');
}

QByteArray zeroPng(uint32_t w, uint32_t h)
{
    QByteArray ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    // Bit depth 8, colour type 0 (grey), default compression and filter methods, no interlace.
    ihdr.append(char(8)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
    // Each row is a filter byte followed by w pixels, all zero, so a 3 x 2 image inflates to 8
    // zero bytes.
    const uint64_t raw = uint64_t(h) * (uint64_t(w) + 1);
    // A two-byte zlib header; with the raw deflate from deflateEntry and the Adler-32 below it
    // makes a complete zlib stream.
    QByteArray idat("\x78\x01", 2);
    // A default ZipEntry has no head or tail and a one-byte zero pattern, so fill alone yields raw
    // zeros, and a large image costs one compressed MiB repeated.
    ZipEntry pixels;
    pixels.fill = raw;
    idat += deflateEntry(pixels, nullptr);
    // Adler-32 of n zeros: a = 1, b = n mod 65521.
    be32(idat, uint32_t((raw % 65521) << 16 | 1));
    // The 8-byte PNG signature, then IHDR, one IDAT holding the whole zlib stream, and an empty
    // IEND.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) +
           pngChunk("IEND", QByteArray());
}

QByteArray xhtml(const QByteArray &head, const QByteArray &body)
{
    return "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title>" + head +
           "</head><body>" + body + "</body></html>";
}

QByteArray epub(const QByteArray &chapter, const std::vector<std::pair<std::string, QByteArray>> &beside,
                const QByteArray &ncx)
{
    // The chapter always has id c and href c.xhtml, and is the only item in the spine.
    QByteArray items = "<item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>";
    // Members beside the chapter get ids b0, b1, ... in order, all with a generic media type, and
    // are listed but never put in the spine.
    for (size_t i = 0; i < beside.size(); ++i)
        items += "<item id=\"b" + QByteArray::number(qulonglong(i)) + "\" href=\"" +
                 QByteArray::fromStdString(beside[i].first) + "\" media-type=\"application/octet-stream\"/>";
    if (!ncx.isEmpty())
        items += "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
    // The mimetype entry comes first and stored; every other entry is deflated.
    std::vector<ZipEntry> entries = {
        {"mimetype", "application/epub+zip", 0, false, {}},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
         "full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>",
         0, true, {}},
        {"content.opf",
         "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\"><metadata "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title></metadata><manifest>" +
             items + "</manifest><spine" + (ncx.isEmpty() ? QByteArray() : QByteArray(" toc=\"ncx\"")) +
             "><itemref idref=\"c\"/></spine></package>",
         0, true, {}},
        {"c.xhtml", chapter, 0, true, {}},
    };
    for (const auto &[name, bytes] : beside)
        entries.push_back({name, bytes, 0, true, {}});
    if (!ncx.isEmpty())
        entries.push_back({"toc.ncx", ncx, 0, true, {}});
    return zipArchive(entries);
}

QByteArray epubBook(const std::vector<std::string> &spine, const std::vector<BookMember> &members,
                    const std::string &toc, const std::string &nav)
{
    QByteArray items, refs;
    // Distinct hrefs in order of first appearance; an href's position here is its item id's
    // number.
    std::vector<std::string> hrefs;
    for (const std::string &href : spine) {
        // Example: spine {"a.xhtml", "b.xhtml", "a.xhtml"} writes items i0 and i1 once each and
        // refs i0, i1, i0.
        auto it = std::find(hrefs.begin(), hrefs.end(), href);
        if (it == hrefs.end()) {
            items += "<item id=\"i" + QByteArray::number(qulonglong(hrefs.size())) + "\" href=\"" +
                     QByteArray::fromStdString(href) + "\" media-type=\"application/xhtml+xml\"/>";
            it = hrefs.insert(hrefs.end(), href);
        }
        refs += "<itemref idref=\"i" + QByteArray::number(qlonglong(it - hrefs.begin())) + "\"/>";
    }
    if (!toc.empty())
        items += "<item id=\"ncx\" href=\"" + QByteArray::fromStdString(toc) +
                 "\" media-type=\"application/x-dtbncx+xml\"/>";
    if (!nav.empty())
        items += "<item id=\"nav\" href=\"" + QByteArray::fromStdString(nav) +
                 "\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>";
    std::vector<ZipEntry> entries = {
        {"mimetype", "application/epub+zip", 0, false, {}},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
         "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>",
         0, true, {}},
        {"OEBPS/content.opf",
         "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"" +
             QByteArray(nav.empty() ? "2.0" : "3.0") +
             "\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title></metadata><manifest>" +
             items + "</manifest><spine" +
             (toc.empty() ? QByteArray() : QByteArray(" toc=\"ncx\"")) + ">" + refs + "</spine></package>",
         0, true, {}},
    };
    for (const BookMember &m : members) {
        entries.push_back({"OEBPS/" + m.name, m.bytes, 0, true, {}});
        // The member is still deflated; method changes only the method its headers name.
        entries.back().method = m.method;
    }
    return zipArchive(entries);
}

} // namespace qn::fx
