/*
 * Builds PDFs whose streams decode to a chosen, very large number of padding spaces while the file
 * stays small. A Run stands for a head, a unit repeated count times, and a tail. deflated
 * compresses a run unit by unit so the result is again a run, and adlerOf computes the zlib
 * checksum of a whole run without spelling it out. twiceDeflated compresses twice, so both
 * FlateDecode filters of a stream must run before the padding appears. pdfWithXrefStream writes
 * objects with a cross-reference stream so that one may live in an object stream; paddedPdf
 * chooses where the padding goes, and sharedFunctionPdf names one calculator function many times.
 */
#include "writer_padded_pdf.h"

#include <zlib.h>

#include <map>
#include <stdexcept>
#include <vector>

namespace qn::fx {
namespace {

// head, then unit `count` times, then tail: bytes too many to hold.
struct Run {
    QByteArray head;
    QByteArray unit;
    uint64_t count = 0;
    QByteArray tail;

    // spelled builds every byte, so it is used only where the count is small.
    QByteArray spelled() const { return head + unit.repeated(int(count)) + tail; }
};

uint32_t adlerOf(const QByteArray &b, uint32_t adler)
{
    return uint32_t(adler32(adler, reinterpret_cast<const Bytef *>(b.constData()), uInt(b.size())));
}

uint32_t adlerOf(const Run &run)
{
    // adler32(0, nullptr, 0) yields zlib's initial Adler-32 value.
    uint32_t adler = adlerOf(run.head, adler32(0, nullptr, 0));
    // The unit's checksum over count copies, by doubling.
    uint32_t power = adlerOf(run.unit, adler32(0, nullptr, 0));
    uint64_t powerSize = uint64_t(run.unit.size());
    // Binary exponentiation: power holds the checksum of powerSize bytes of units and doubles each
    // step, and each set bit of count folds it into adler. For count 5 (binary 101) adler takes
    // one unit, then four, five in all.
    for (uint64_t n = run.count; n; n >>= 1) {
        if (n & 1)
            adler = uint32_t(adler32_combine64(adler, power, z_off64_t(powerSize)));
        power = uint32_t(adler32_combine64(power, power, z_off64_t(powerSize)));
        powerSize *= 2;
    }
    return adlerOf(run.tail, adler);
}

// Feeds bytes to z with flush; what comes out.
QByteArray pass(z_stream &z, const QByteArray &in, int flush)
{
    QByteArray out;
    QByteArray buffer(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    z.avail_in = uInt(in.size());
    do {
        z.next_out = reinterpret_cast<Bytef *>(buffer.data());
        z.avail_out = uInt(buffer.size());
        const int rc = deflate(&z, flush);
        // Z_BUF_ERROR only means this call could make no progress, so it is not treated as a
        // failure.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            throw std::runtime_error("deflate");
        out.append(buffer.constData(), buffer.size() - int(z.avail_out));
    } while (z.avail_out == 0 || z.avail_in > 0);
    return out;
}

// The zlib stream of the run's bytes, as a run: every unit is deflated
// after a full flush, which forgets what came before, so each compresses
// to the same bytes.
Run deflated(const Run &in)
{
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK)
        throw std::runtime_error("deflateInit");
    Run out;
    // The first pass also emits the zlib header, which therefore sits in head.
    out.head = pass(z, in.head, Z_FULL_FLUSH);
    out.count = in.count;
    // With no units, nothing is deflated for the unit, and spelled gives head and tail alone.
    if (in.count)
        out.unit = pass(z, in.unit, Z_FULL_FLUSH);
    out.tail = pass(z, in.tail, Z_FINISH);
    deflateEnd(&z);
    // zlib's checksum covered one unit: the trailer is the whole run's.
    out.tail.chop(4);
    const uint32_t adler = adlerOf(in);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.tail.append(char((adler >> shift) & 0xff));
    return out;
}

// The same bytes with `times` units as one, so a small unit compresses.
Run grouped(const Run &in, int times)
{
    // Example: count 2500 with times 1024 gives a unit of 1024 copies, count 2, and 452 loose
    // copies moved into the tail.
    return {in.head, in.unit.repeated(times), in.count / uint64_t(times),
            in.unit.repeated(int(in.count % uint64_t(times))) + in.tail};
}

QByteArray twiceDeflated(const QByteArray &head, uint64_t spaces, const QByteArray &tail)
{
    constexpr int kUnit = 1 << 20;
    // The spaces split into 1 MiB units plus a remainder kept in the tail; 2^32 spaces give 4096
    // units.
    const Run padded{head, QByteArray(kUnit, ' '), spaces / kUnit, QByteArray(int(spaces % kUnit), ' ') + tail};
    // For 4096 units the first deflation gives a small unit repeated 4096 times; grouping 1024 of
    // them leaves 4 units, which compress again, so only 4 copies of the twice-compressed unit are
    // spelled.
    return deflated(grouped(deflated(padded), 1024)).spelled();
}

QByteArray streamObject(const QByteArray &entries, const QByteArray &data)
{
    return "<<" + entries + "/Length " + QByteArray::number(data.size()) + ">>stream\n" + data + "\nendstream";
}

// Two FlateDecode filters in a row, so the data is inflated twice.
constexpr const char *kTwice = "/Filter[/FlateDecode/FlateDecode]";

// A PDF of these objects (numbered from 1) with a cross-reference stream,
// so an object may lie in an object stream: compressed[n] = the number of
// the object stream holding object n (at index 0).
QByteArray pdfWithXrefStream(const std::vector<QByteArray> &objects, const std::map<int, int> &compressed)
{
    QByteArray out = "%PDF-1.7\n";
    const int count = int(objects.size());
    // Indexed by object number up to count + 1, the cross-reference stream's own number; entries
    // for objects held in object streams stay 0.
    std::vector<int> offsets(size_t(count + 2), 0);
    for (int n = 1; n <= count; ++n) {
        // Objects inside an object stream are not written at top level, so their slot in objects
        // may be empty.
        if (compressed.count(n))
            continue;
        offsets[size_t(n)] = int(out.size());
        out += QByteArray::number(n) + " 0 obj\n" + objects[size_t(n - 1)] + "\nendobj\n";
    }
    const int xref = count + 1;
    offsets[size_t(xref)] = int(out.size());
    QByteArray rows;
    // Row 0 is the free head with field 0, held objects are type 2 with their object stream's
    // number, and the rest, the cross-reference stream included, are type 1 with their offset; the
    // last two bytes of every row are 0.
    for (int n = 0; n <= xref; ++n) {
        const auto in = compressed.find(n);
        const int type = n == 0 ? 0 : in != compressed.end() ? 2 : 1;
        const uint32_t field = type == 2 ? uint32_t(in->second) : uint32_t(offsets[size_t(n)]);
        rows.append(char(type));
        for (int shift = 24; shift >= 0; shift -= 8)
            rows.append(char((field >> shift) & 0xff));
        rows.append(char(0)).append(char(0));
    }
    // W[1 4 2] matches the 1 + 4 + 2 bytes of each row; the stream itself is not filtered.
    out += QByteArray::number(xref) + " 0 obj\n" +
           streamObject("/Type/XRef/W[1 4 2]/Size " + QByteArray::number(xref + 1) + "/Root 1 0 R", rows) +
           "\nendobj\nstartxref\n" + QByteArray::number(offsets[size_t(xref)]) + "\n%%EOF\n";
    return out;
}

constexpr const char *kCatalog = "<</Type/Catalog/Pages 2 0 R>>";
constexpr const char *kPages = "<</Type/Pages/Kids[3 0 R]/Count 1>>";

QByteArray page(int size, const QByteArray &resources)
{
    // Every page uses object 4 as its contents.
    return "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + QByteArray::number(size) + " " + QByteArray::number(size) +
           "]/Resources<<" + resources + ">>/Contents 4 0 R>>";
}

QByteArray shading(const QByteArray &function)
{
    // An axial shading from x 0 to x 200 whose one function maps the position to a grey level.
    return "/Shading<</Sh0<</ShadingType 2/ColorSpace/DeviceGray/Coords[0 0 200 0]/Function " + function + ">>>>";
}

} // namespace

QByteArray paddedPdf(Padding where, uint64_t bytes)
{
    // Unfiltered contents, used by the cases whose padding lies elsewhere.
    const QByteArray contents = streamObject({}, "0 0 1 rg 0 0 100 100 re f\n");
    switch (where) {
    case Padding::PageContents:
        return pdfWithXrefStream(
            {kCatalog, kPages, page(200, {}), streamObject(kTwice, twiceDeflated("0 0 1 rg ", bytes, " 0 0 9 9 re f\n"))},
            {});
    case Padding::PageTree: {
        // Object 2, the page tree's root, as the first of object stream 5.
        const QByteArray held = twiceDeflated("2 0 ", bytes, kPages);
        return pdfWithXrefStream(
            {kCatalog, {}, page(200, {}), contents, streamObject("/Type/ObjStm/N 1/First 4" + QByteArray(kTwice), held)},
            {{2, 5}});
    }
    case Padding::Calculator: {
        // A calculator function whose program is only padding between its braces, reached through
        // the shading that the contents "/Sh0 sh" paint.
        const QByteArray calculator = streamObject("/FunctionType 4/Domain[0 1]/Range[0 1]" + QByteArray(kTwice),
                                                   twiceDeflated("{", bytes, "}"));
        return pdfWithXrefStream({kCatalog, kPages, page(200, shading("5 0 R")), streamObject({}, "/Sh0 sh\n"),
                                  calculator},
                                 {});
    }
    }
    // Reached only for a Padding value that none of the cases above handles.
    return {};
}

QByteArray sharedFunctionPdf(int references, int calculatorBytes)
{
    QByteArray functions, bounds, encode;
    // Object 6 is named `references` times; bounds take references - 1 values (for 4: "0.25 0.5
    // 0.75"), and encode takes two numbers per function.
    for (int i = 0; i < references; ++i) {
        functions += "6 0 R ";
        if (i > 0)
            bounds += QByteArray::number(double(i) / references) + " ";
        encode += "0 1 ";
    }
    const QByteArray stitching = "<</FunctionType 3/Domain[0 1]/Functions[" + functions + "]/Bounds[" + bounds +
                                 "]/Encode[" + encode + "]>>";
    const QByteArray program = "{" + QByteArray(calculatorBytes, ' ') + "}";
    // A run with no units deflates the program once, and its checksum covers the program alone.
    const Run once = deflated(Run{program, {}, 0, {}});
    const QByteArray calculator =
        streamObject("/FunctionType 4/Domain[0 1]/Range[0 1]/Filter/FlateDecode", once.spelled());
    return pdfWithXrefStream(
        {kCatalog, kPages, page(40, shading("5 0 R")), streamObject({}, "/Sh0 sh\n"), stitching, calculator}, {});
}

} // namespace qn::fx
