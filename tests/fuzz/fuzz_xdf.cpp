// The archive unpacker over arbitrary bytes, writing into a temporary
// folder that is emptied after every input.
#include "xdf.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::filesystem::path &workFolder()
{
    static const std::filesystem::path dir = [] {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qn-fuzz-xdf-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

// Random changes almost never keep the header CRC right, which would stop
// nearly every input at the first check; walk the table as the format
// lays it out and put the right CRC in place.
void fixHeaderCrc(std::vector<uint8_t> &b)
{
    auto u32 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
    if (b.size() < 57 || b[0] != 'x' || b[1] != 'd' || b[2] != 'f')
        return;
    const bool v5 = b[3] == '5';
    uint64_t pos = 4;
    if (v5)
        pos = 12 + uint64_t(u32(8)) + 4;
    if (pos + 53 > b.size())
        return;
    const uint32_t count = u32(size_t(pos));
    pos += 4 + 49;
    if (v5) {
        if (pos + 4 > b.size())
            return;
        pos += 4 + uint64_t(u32(size_t(pos)));
    }
    for (uint32_t i = 0; i < count && i < 20480; i++) {
        if (pos + 4 > b.size())
            return;
        const uint32_t n = u32(size_t(pos));
        if (n == 0)
            return;
        pos += n;
    }
    if (pos + 4 > b.size())
        return;
    const uint32_t crc = xdf_header_crc(b.data(), size_t(pos), v5);
    for (int i = 0; i < 4; i++)
        b[size_t(pos) + size_t(i)] = uint8_t(crc >> (8 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::filesystem::path archive = workFolder() / "in.xdf";
    const std::filesystem::path target = workFolder() / "out";
    std::vector<uint8_t> bytes(data, data + size);
    fixHeaderCrc(bytes);
    if (FILE *f = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    } else {
        std::abort();
    }
    xdf_unpack_to(archive.c_str(), target.c_str());
    // Whatever was written stays inside the target folder.
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(workFolder(), ec))
        if (e.path() != archive && e.path() != target)
            std::abort();
    std::filesystem::remove_all(target, ec);
    return 0;
}
