/*
 * Builds file trees and archives for the xdf tests, and reads them back. Seeded generators give
 * repeatable byte data, and makePackageFolder writes a package folder from that data. lzmaBlock
 * compresses one member, and buildArchive lays out the header, the member entries, the header CRC
 * and the data. Optional fields override the values buildArchive would compute. readTree, listAll
 * and dataOffset read the results back for comparison.
 */
#include "support_xdf.h"

#include "TestEnv.h"
#include "xdf.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <lzma.h>
#include <zlib.h>

namespace qn::test {

std::map<QString, QByteArray> readTree(const QString &root)
{
    std::map<QString, QByteArray> out;
    // Hidden and system files are included and keyed by their path relative to root; symbolic
    // links are skipped.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).isSymLink())
            continue;
        out[QDir(root).relativeFilePath(path)] = readFile(path);
    }
    return out;
}

std::vector<QString> listAll(const QString &root)
{
    std::vector<QString> out;
    // Unlike readTree this also lists directories, and the result is sorted so that two trees
    // compare in a fixed order.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.push_back(QDir(root).relativeFilePath(it.next()));
    std::sort(out.begin(), out.end());
    return out;
}

QByteArray randomBytes(int n, uint32_t seed)
{
    QByteArray out(n, 0);
    // The same seed always gives the same bytes; each step is a 32-bit xorshift, and the output
    // byte is its top eight bits.
    uint32_t x = seed * 2654435761u + 1;
    for (int i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x >> 24);
    }
    return out;
}

QByteArray swfLikePage(int n, uint32_t seed)
{
    QByteArray out("FWS\x0a", 4);
    // noise supplies the bitmap-like stretches and comes from the same seed.
    const QByteArray noise = randomBytes(n / 8, seed);
    uint32_t x = seed + 7;
    int k = 0;
    // Chunks are appended until n is reached and the last one is cut, so the result is exactly n
    // bytes; for n below 4 only part of the prefix remains.
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        // Each chunk's kind comes from a linear congruential step seeded from seed, so the layout
        // repeats for the same seed.
        switch ((x >> 16) % 4) {
        case 0: // shape record: a run of edges with small deltas
            out.append("\xbf\x00", 2);
            for (int i = 0; i < 24; i++)
                out.append(char(0x40 | ((x >> (i % 16)) & 0x0f))).append(char(i * 3));
            break;
        case 1: // text record with glyph indices
            out.append("\x3f\x03TEXT", 6);
            for (int i = 0; i < 16; i++)
                out.append(char('a' + ((x >> i) % 26)));
            break;
        case 2: // a stretch of bitmap-like data
            // Takes 64 bytes at a shifting offset; qMax keeps the modulus at least 1 when noise is
            // 64 bytes or fewer, which gives offset 0.
            out.append(noise.mid((k * 97) % qMax(1, noise.size() - 64), 64));
            k++;
            break;
        default: // placement with a matrix
            out.append("\x86\x06\x01\x00\x02\x00", 6).append(QByteArray::number(x % 1000));
            break;
        }
    }
    out.truncate(n);
    return out;
}

QString makePackageFolder(const QString &parent, const QString &code, int subDocs, int pages)
{
    const QString root = parent + "/" + code;
    QDir().mkpath(root);
    QByteArray index = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc>\n";
    // One index entry per sub-document and page, so 2 sub-documents of 3 pages give 6 entries.
    for (int s = 1; s <= subDocs; s++)
        for (int p = 1; p <= pages; p++)
            index += "  <page sub=\"" + QByteArray::number(s) + "\" n=\"" + QByteArray::number(p) + "\"/>\n";
    writeFile(root + "/doc.ybs", index + "</doc>\n");
    QByteArray src = "<docSrc>\n";
    for (int i = 0; i < 200; i++)
        src += "  <item key=\"k" + QByteArray::number(i) + "\">value of item " + QByteArray::number(i * 7) + "</item>\n";
    writeFile(root + "/docSrc.xml", src + "</docSrc>\n");
    writeFile(root + "/message.plist", "<plist><dict><key>title</key><string>T</string></dict></plist>\n");
    writeFile(root + "/tiny", "abc");
    writeFile(root + "/FirstImage.png", randomBytes(3000, 99));
    // Each sub-document folder holds a 600-byte h.ebt and page files of 9000 plus 500 times p
    // bytes (10000 bytes for page 2), seeded by sub-document and page.
    for (int s = 1; s <= subDocs; s++) {
        const QString sub = root + "/" + QString::number(s);
        writeFile(sub + "/h.ebt", swfLikePage(600, uint32_t(s)));
        for (int p = 1; p <= pages; p++)
            writeFile(sub + "/" + QString::number(p) + ".ebt", swfLikePage(9000 + p * 500, uint32_t(s * 100 + p)));
    }
    return root;
}

QByteArray lzmaBlock(const QByteArray &file, bool x86, uint32_t dict)
{
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 5);
    // The encoder always uses a 64 KiB dictionary; dict only changes the size written into the
    // properties below.
    opt.dict_size = 65536;
    lzma_filter filters[3];
    int n = 0;
    if (x86)
        filters[n++] = {LZMA_FILTER_X86, nullptr};
    filters[n++] = {LZMA_FILTER_LZMA1, &opt};
    filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
    // Room for twice the input plus 1024 bytes; when the encoder does not return LZMA_OK, an empty
    // array is returned.
    QByteArray out(file.size() * 2 + 1024, 0);
    size_t outPos = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t *>(file.constData()), size_t(file.size()),
                               reinterpret_cast<uint8_t *>(out.data()), &outPos, size_t(out.size())) != LZMA_OK)
        return {};
    out.truncate(qsizetype(outPos));
    QByteArray props(5, 0);
    // Properties come from the LZMA1 filter, which is the last before the terminator whether or
    // not x86 is present.
    lzma_properties_encode(&filters[n - 1], reinterpret_cast<uint8_t *>(props.data()));
    if (dict)
        xdf_put_u32(reinterpret_cast<unsigned char *>(props.data()), 1, dict);
    // Block layout: one flag byte (1 with the x86 filter), then the five property bytes, then the
    // raw stream.
    return QByteArray(1, char(x86 ? 1 : 0)) + props + out;
}

static void putU32(QByteArray &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.append(char(v >> (8 * i)));
}

QByteArray buildArchive(const RawArchive &a)
{
    QByteArray h("xdf");
    h.append(a.version);
    // Version '5' headers also carry the "ebt" field, the folder name with its length and
    // terminator, and a zero word.
    if (a.version == '5') {
        h.append("ebt", 4);
        putU32(h, uint32_t(a.v5Folder.size() + 1));
        h.append(a.v5Folder).append('\0');
        putU32(h, 0);
    }
    // count lets the header state a member count that differs from the entries written.
    putU32(h, a.count.value_or(uint32_t(a.members.size())));
    QByteArray info(XDF_INFO_LEN, 0);
    info[0] = char(a.kind);
    // Fixed contents at bytes 1 and 17 of the info block; byte 0 holds the kind.
    info.replace(1, 9, "123456789");
    info.replace(17, 8, "12345678");
    h.append(info);
    if (a.version == '5') {
        putU32(h, uint32_t(a.v5Text.size() + 1));
        h.append(a.v5Text).append('\0');
    }
    QByteArray data;
    for (const RawMember &m : a.members) {
        QByteArray block = m.block;
        // An empty block is built from the file: method 0xFF stores the file after a single 0xFF
        // byte, and any other method compresses it, adding the x86 filter when method is 1.
        if (block.isEmpty())
            block = m.method == 0xFF ? QByteArray(1, char(0xFF)) + m.file : lzmaBlock(m.file, m.method == 1, m.dict);
        QByteArray name = m.name;
        // The name ends in a NUL, or in 'X' when nul is false, which leaves it unterminated.
        name.append(m.nul ? '\0' : 'X');
        // Six 32-bit fields take 24 bytes, so the default entry size is 24 plus the name; "a" with
        // its NUL gives 26.
        putU32(h, m.entrySize.value_or(uint32_t(24 + name.size())));
        putU32(h, m.storedSize.value_or(uint32_t(block.size())));
        putU32(h, m.unpackedSize.value_or(uint32_t(m.file.size())));
        putU32(h, m.crc.value_or(uint32_t(crc32(0, reinterpret_cast<const Bytef *>(m.file.constData()), uInt(m.file.size())))));
        putU32(h, 1500000000);
        putU32(h, 0);
        h.append(name);
        data.append(block);
    }
    // The CRC covers everything written to the header so far and is appended after it; member data
    // follows in entry order.
    const uint32_t crc = a.headerCrc.value_or(
        xdf_header_crc(reinterpret_cast<const unsigned char *>(h.constData()), size_t(h.size()), a.version == '5'));
    putU32(h, crc);
    return h + data;
}

int dataOffset(const QByteArray &archive)
{
    // Returns -1 when parsing fails or there are no members; otherwise the first member's byte
    // offset in the archive.
    auto *table = new xdf_member_table;
    unsigned char info[XDF_INFO_LEN];
    std::vector<char> text(XDF_TEXT_LEN);
    char folder[XDF_FOLDER_NAME_LEN] = {};
    int off = -1;
    if (xdf_parse_archive(reinterpret_cast<const unsigned char *>(archive.constData()), uint64_t(archive.size()), table,
                          info, sizeof info, text.data(), folder) && table->count > 0)
        off = int(table->members[0].data - reinterpret_cast<const unsigned char *>(archive.constData()));
    delete table;
    return off;
}

} // namespace qn::test
