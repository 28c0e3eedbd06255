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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::filesystem::path archive = workFolder() / "in.xdf";
    const std::filesystem::path target = workFolder() / "out";
    if (FILE *f = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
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
