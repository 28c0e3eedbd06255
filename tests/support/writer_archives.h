#pragma once

// Zip archives and images built byte by byte, hostile ones included: a
// run of a repeated pattern of any length is deflated once per MiB and the
// compressed MiB repeated, so an entry that inflates to gigabytes costs a
// few milliseconds and a few hundred kilobytes to make.

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qn::fx {

// piece, n times over: the deep or long markup of a hostile member.
inline QByteArray repeated(const QByteArray &piece, int n)
{
    return piece.repeated(n);
}

struct ZipEntry {
    ZipEntry() = default;
    ZipEntry(std::string name, QByteArray head, uint64_t fill = 0, bool deflate = true,
             std::optional<uint32_t> declaredSize = {}, QByteArray pattern = QByteArray(1, '\0'),
             QByteArray tail = {})
        : name(std::move(name)), head(std::move(head)), fill(fill), deflate(deflate), declaredSize(declaredSize),
          pattern(std::move(pattern)), tail(std::move(tail))
    {
    }
    std::string name;
    QByteArray head;        // the entry's first bytes
    uint64_t fill = 0;      // bytes of pattern after the head
    bool deflate = true;    // else stored
    std::optional<uint32_t> declaredSize; // the size the headers claim, when it lies
    QByteArray pattern = QByteArray(1, '\0'); // repeated; its size divides 1 MiB
    QByteArray tail;        // the entry's last bytes
    std::optional<uint16_t> method; // the compression method the headers claim, when not the one used
};

// A zip archive of the entries in order (entries under 4 GiB). With
// zip64End the entry count and directory are told by a zip64 end record,
// as writers do past 65,535 entries.
QByteArray zipArchive(const std::vector<ZipEntry> &entries, bool zip64End = false);

// A POSIX tar of the files (name, bytes) in order. A name longer than the
// header's 100 bytes is cut there, and with Gnu or Pax also given whole
// before its member, as a GNU long name ('L') or a pax "path" ('x').
enum class TarNames { Cut, Gnu, Pax };
QByteArray tarArchive(const std::vector<std::pair<std::string, QByteArray>> &files, TarNames names = TarNames::Cut);

// Raw deflate data of the entry's bytes, and their CRC-32.
QByteArray deflateEntry(const ZipEntry &e, uint32_t *crc);

// A PNG of a w x h grey image of zeros: its pixels inflate to w*h bytes
// (plus one filter byte a row) whatever its own size.
QByteArray zeroPng(uint32_t w, uint32_t h);

// A chapter of XHTML: the head's elements after its title, and the body.
QByteArray xhtml(const QByteArray &head, const QByteArray &body);

// A book of one chapter, with the members beside it; ncx, when given,
// is its table of contents.
QByteArray epub(const QByteArray &chapter, const std::vector<std::pair<std::string, QByteArray>> &beside = {},
                const QByteArray &ncx = {});

// A book of several members. Its package, "OEBPS/content.opf", lists the
// spine in order, each an href relative to the package as written
// (fragments and repeats kept; each distinct href one manifest item), and
// names its NCX (toc) and EPUB 3 navigation document (nav) when given,
// also relative to it. Members are written as given, under "OEBPS/".
struct BookMember {
    std::string name;
    QByteArray bytes;
    std::optional<uint16_t> method = {}; // the compression method claimed, when not the one used
};
QByteArray epubBook(const std::vector<std::string> &spine, const std::vector<BookMember> &members,
                    const std::string &toc = {}, const std::string &nav = {});

} // namespace qn::fx
