// Packs and unpacks a generated document folder of SWF-like page files
// with our archive code, and does the same work with the xz tool (raw
// x86 + LZMA1, preset 5, one process over all files), then prints both
// throughputs and their ratio.
//
//   bench_xdf [PAGES=2000] [PAGE_BYTES=40000] [RUNS=2]

#include "xdf.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Xorshift generator on 32 bits: next() mixes the state with three shift-and-xor steps and returns
// the new state, so the same seed always yields the same sequence and every run builds identical
// pages.
struct Rng {
    uint32_t x;
    uint32_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

// An uncompressed SWF-like page: shape records with small deltas, text
// records, placements, and one embedded bitmap of noisy bytes (as JPEG
// data would be).
std::string swfLikePage(size_t n, uint32_t seed)
{
    // The state comes from the page's seed, so page i holds the same bytes in every run and for
    // both tools.
    Rng r{seed * 2654435761u + 1};
    std::string out = "FWS\x0a";
    // The bitmap is n/6 bytes taken from each draw's top byte, the part that compresses poorly;
    // for n = 40000 it is 6666 bytes.
    std::string bitmap(n / 6, '\0');
    for (char &c : bitmap)
        c = char(r.next() >> 24);
    bool bitmapDone = false;
    // Records are appended until the page reaches n bytes. Cases 0 and 1 share a branch, so shape
    // records come about two draws in five. The default case inserts the bitmap once, only after a
    // third of the page is written; otherwise it adds nothing.
    while (out.size() < n) {
        switch (r.next() % 5) {
        case 0:
        case 1:
            out += std::string("\xbf\x00", 2);
            for (int i = 0; i < 32; i++) {
                out += char(0x40 | (r.next() & 0x0f));
                out += char(i * 3);
            }
            break;
        case 2:
            out += "\x3f\x03";
            for (int i = 0; i < 20; i++)
                out += char('a' + r.next() % 26);
            break;
        case 3:
            out += std::string("\x86\x06\x01\x00\x02\x00", 6) + std::to_string(r.next() % 2000);
            break;
        default:
            if (!bitmapDone && out.size() > n / 3) {
                out += bitmap;
                bitmapDone = true;
            }
            break;
        }
    }
    // The last record usually overshoots, so the page is cut back to exactly n bytes. This can
    // also cut a bitmap that landed near the end.
    out.resize(n);
    return out;
}

// Parent folders are made first so that sub-document folders such as "3/" exist; the temporary
// stream is closed at the end of the statement.
void writeFile(const fs::path &p, const std::string &bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Steady clock, so a change of the wall clock during a run does not distort the figure.
double seconds(const std::chrono::steady_clock::time_point &t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs fn with standard output sent to /dev/null (the packer lists every
// file it takes) and answers the seconds it took.
template <typename Fn> double timedQuiet(Fn fn)
{
    // Flushing before the redirect keeps earlier output on the terminal. Flushing again after fn
    // sends fn's buffered output to /dev/null rather than printing it once stdout is restored.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = fn();
    const double s = seconds(t0);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    // A failed run ends the program, so min() below only ever takes the time of a successful run.
    if (!ok) {
        std::fprintf(stderr, "bench_xdf: a run failed\n");
        std::exit(1);
    }
    return s;
}

// Single quotes keep the work path one word for the shell.
std::string quote(const std::string &s)
{
    return "'" + s + "'";
}

// With skipSuffix (extension() includes the dot, as in ".raw") files of that extension are left
// out, so a tree holding compressed copies can be compared with the input.
uint64_t treeBytes(const fs::path &root, const std::string &skipSuffix = "")
{
    uint64_t total = 0;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && (skipSuffix.empty() || e.path().extension() != skipSuffix))
            total += e.file_size();
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    const int pages = argc > 1 ? std::atoi(argv[1]) : 2000;
    const size_t pageBytes = argc > 2 ? size_t(std::atol(argv[2])) : 40000;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    const char *tmp = std::getenv("TMPDIR");
    // The process id in the name keeps runs started side by side from sharing a folder.
    const fs::path work = fs::path(tmp && *tmp ? tmp : "/tmp") / ("qn-bench-xdf-" + std::to_string(getpid()));
    const fs::path src = work / "src" / "8000001";

    // The document: doc.ybs, docSrc.xml and the pages in sub-documents of 500.
    std::vector<std::string> rel;
    writeFile(src / "doc.ybs", std::string(2000, 'i'));
    writeFile(src / "docSrc.xml", "<docSrc>" + std::string(1000, 's') + "</docSrc>");
    for (int i = 0; i < pages; i++) {
        // Page i goes to sub-document i/500+1 as file i%500+1; for example i = 1234 gives
        // "3/235.ebt".
        const std::string r = std::to_string(i / 500 + 1) + "/" + std::to_string(i % 500 + 1) + ".ebt";
        writeFile(src / r, swfLikePage(pageBytes, uint32_t(i + 1)));
        rel.push_back(r);
    }
    // The total includes doc.ybs and docSrc.xml; each check below compares a tree's total against
    // it.
    const uint64_t input = treeBytes(src);
    std::string list;
    for (const auto &r : rel)
        list += " " + r;

    // Starting at 1e9 seconds lets the first run's time replace each figure. Each figure is its
    // own best, so the best pack and best unpack may come from different runs.
    double oursPack = 1e9, oursUnpack = 1e9, xzPack = 1e9, xzUnpack = 1e9;
    uint64_t archiveBytes = 0, xzBytes = 0;
    for (int run = 0; run < runs; run++) {
        const fs::path archive = work / "doc.xdf";
        const fs::path cache = work / ("cache" + std::to_string(run));
        oursPack = std::min(oursPack, timedQuiet([&] { return xdf_pack_folder(src.c_str(), archive.c_str()) == 1; }));
        archiveBytes = fs::file_size(archive);
        oursUnpack = std::min(oursUnpack, timedQuiet([&] { return xdf_unpack_to(archive.c_str(), cache.c_str()) == 1; }));
        // Only total sizes are compared, not contents.
        if (treeBytes(cache / "8000001") != input) {
            std::fprintf(stderr, "bench_xdf: unpacked tree differs\n");
            return 1;
        }
        fs::remove_all(cache);

        // xz over copies of the same page files: compress beside them, then
        // decompress the compressed files in a second copy.
        const fs::path xzIn = work / "xz-in", xzOut = work / "xz-out";
        // fs::copy and fs::copy_file fail on files that already exist, so each run starts from
        // empty folders.
        fs::remove_all(xzIn);
        fs::remove_all(xzOut);
        fs::copy(src, xzIn, fs::copy_options::recursive);
        // -k keeps the inputs, -S .raw names the outputs, and "--" ends the options. All files go
        // to one xz process, so process start-up is counted once.
        const std::string opts = " --format=raw --x86 --lzma1=preset=5 -k -f -S .raw --";
        xzPack = std::min(xzPack, timedQuiet([&] {
            return std::system(("cd " + quote(xzIn.string()) + " && xz" + opts + list + " doc.ybs docSrc.xml").c_str()) == 0;
        }));
        // xzIn now holds the originals plus their .raw copies; subtracting the input leaves the
        // compressed bytes.
        xzBytes = treeBytes(xzIn) - input;
        for (const auto &e : fs::recursive_directory_iterator(xzIn))
            if (e.is_regular_file() && e.path().extension() == ".raw") {
                const fs::path to = xzOut / fs::relative(e.path(), xzIn);
                fs::create_directories(to.parent_path());
                fs::copy_file(e.path(), to);
            }
        std::string rawList;
        for (const auto &r : rel)
            rawList += " " + r + ".raw";
        // Decompression strips the .raw suffix to name each output, and -k keeps the .raw files,
        // which is why the check below skips them.
        xzUnpack = std::min(xzUnpack, timedQuiet([&] {
            return std::system(("cd " + quote(xzOut.string()) + " && xz -d" + opts + rawList + " doc.ybs.raw docSrc.xml.raw").c_str()) == 0;
        }));
        if (treeBytes(xzOut, ".raw") != input) {
            std::fprintf(stderr, "bench_xdf: xz output differs\n");
            return 1;
        }
    }
    fs::remove_all(work);

    // Sizes are in decimal megabytes. A ratio above 1 means our code took less time than xz.
    const double mb = double(input) / 1e6;
    std::printf("input: %d page files of %zu bytes, %.1f MB; best of %d runs\n", pages, pageBytes, mb, runs);
    std::printf("%-8s %12s %12s %12s %12s\n", "", "pack MB/s", "unpack MB/s", "pack s", "unpack s");
    std::printf("%-8s %12.1f %12.1f %12.3f %12.3f\n", "ours", mb / oursPack, mb / oursUnpack, oursPack, oursUnpack);
    std::printf("%-8s %12.1f %12.1f %12.3f %12.3f\n", "xz", mb / xzPack, mb / xzUnpack, xzPack, xzUnpack);
    std::printf("ratio ours/xz: pack %.2f, unpack %.2f\n", xzPack / oursPack, xzUnpack / oursUnpack);
    std::printf("compressed: ours %.1f MB (one archive), xz %.1f MB (raw streams)\n", double(archiveBytes) / 1e6,
                double(xzBytes) / 1e6);
    return 0;
}
