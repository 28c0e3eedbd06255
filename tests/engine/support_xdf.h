#pragma once

// Fixtures for the ".xdf" tests: document folders on disk and archives
// assembled byte by byte.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <ostream>
#include <optional>
#include <vector>

namespace qn::test {

// Every regular file below root by its path relative to root ('/'
// separated); symbolic links are not followed.
std::map<QString, QByteArray> readTree(const QString &root);
// Paths (relative to root) of every entry below root, links and folders too.
std::vector<QString> listAll(const QString &root);

QByteArray randomBytes(int n, uint32_t seed);
// Bytes shaped like an SWF page: a header, tag records of a few kinds with
// varying coordinates, and an embedded bitmap-like run.
QByteArray swfLikePage(int n, uint32_t seed);

// A document folder parent/code like an online document's cache folder:
// doc.ybs, docSrc.xml, message.plist, a 3-byte file, an incompressible
// FirstImage.png and sub-folders 1..subDocs with h.ebt and page files.
QString makePackageFolder(const QString &parent, const QString &code, int subDocs = 2, int pages = 3);

// One member of a hand-built archive.
struct RawMember {
    QByteArray name;        // without the NUL
    QByteArray file;        // the file bytes
    int method = 0xFF;      // 0xFF stored, 0 LZMA, 1 LZMA over x86
    QByteArray block;       // when set, used as the data block as it is
    uint32_t dict = 0;      // LZMA properties' dictionary (0: 64 KiB)
    std::optional<uint32_t> entrySize, storedSize, unpackedSize, crc;
    bool nul = true;        // end the name with a NUL
};

struct RawArchive {
    char version = '1';
    uint8_t kind = 1;
    QByteArray v5Folder;    // version 5 only
    QByteArray v5Text = "text";
    std::optional<uint32_t> count;
    std::optional<uint32_t> headerCrc;  // default: the right one
    std::vector<RawMember> members;
};

// An LZMA1 data block (method byte, properties, stream with end marker).
QByteArray lzmaBlock(const QByteArray &file, bool x86, uint32_t dict = 0);
QByteArray buildArchive(const RawArchive &a);
// Offset of the first data block.
int dataOffset(const QByteArray &archive);

} // namespace qn::test

// Readable failure messages for paths.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
