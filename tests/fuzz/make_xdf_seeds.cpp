// Writes the seed archives of fuzz_xdf into the folder given: small
// archives of every shape the unpacker takes (our packer's, version 5,
// stored and plain LZMA members, D/L folders, sub-folders, an annotation
// store), so mutations start from inputs that reach the member code.
// Usage: make_xdf_seeds OUTDIR
#include "support_xdf.h"

#include "TestEnv.h"
#include "xdf.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <string>
#include <vector>

using namespace qn::test;

namespace {

// Small builders that fill the test kit's RawMember and RawArchive; v5Folder stays empty unless
// given, and only the version '5' archives below give one.
RawMember member(const QByteArray &name, const QByteArray &file, int method)
{
    RawMember m;
    m.name = name;
    m.file = file;
    m.method = method;
    return m;
}

RawArchive archive(char version, uint8_t kind, std::vector<RawMember> members, const QByteArray &v5Folder = {})
{
    RawArchive a;
    a.version = version;
    a.kind = kind;
    a.v5Folder = v5Folder;
    a.members = std::move(members);
    return a;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const QString out = QFile::decodeName(argv[1]);
    QDir().mkpath(out);
    // One generated page; its prefixes of 50 to 120 bytes serve as short members beside it.
    const QByteArray page = swfLikePage(300, 7);
    const QByteArray src = "<docSrc><title>t</title></docSrc>";
    const QByteArray store = "[underline]\npage = 0\n\n\n";

    // Each entry pairs a seed name with an archive; method values 0xFF, 0 and 1 are mixed across
    // members and folders, and the last archive repeats one member name.
    const std::vector<std::pair<const char *, RawArchive>> built = {
        {"stored", archive('1', 1, {member("123\\doc.ybs", "<doc/>", 0xFF), member("123\\docSrc.xml", src, 0xFF)})},
        {"lzma_x86_pages", archive('1', 1, {member("1\\h.ebt", page.left(60), 1), member("1\\1.ebt", page, 1),
                                            member("123\\docSrc.xml", src, 0)})},
        {"lzma_plain", archive('2', 2, {member("77\\a.ebt", page.left(120), 0), member("77\\docSrc.xml", src, 0)})},
        {"v5_header_folder", archive('5', 7, {member("123\\doc.ybs", "d", 0xFF), member("1\\1.ebt", page.left(90), 1)}, "555")},
        {"v5_docsrc_folder", archive('5', 1, {member("123\\docSrc.xml", src, 0xFF)}, "555")},
        {"d_folder", archive('1', 1, {member("D42\\a.ebt", page.left(50), 0), member("D42\\docSrc.xml", src, 0xFF)})},
        {"l_folder", archive('3', 1, {member("L7\\docSrc.xml", src, 1)})},
        {"annotation_store", archive('1', 1, {member("123\\docSrc.xml", src, 0xFF), member("123\\docSrc.xml.xdm", store, 0xFF)})},
        {"same_name_twice", archive('1', 1, {member("1\\1.ebt", "one", 0xFF), member("1\\1.ebt", "two", 0xFF),
                                             member("123\\docSrc.xml", src, 0xFF)})},
    };
    // Counts the seeds written; the exit check below expects built.size() + 1, so it assumes
    // xdf_pack_folder adds 1 on success.
    int written = 0;
    for (const auto &[name, a] : built)
        written += writeFile(out + "/" + name + ".xdf", buildArchive(a)) ? 1 : 0;

    // Our packer's own output, from a small document folder.
    const QString work = QDir::tempPath() + "/qn-xdf-seeds-" + QString::number(QCoreApplication::applicationPid());
    // A document folder named 321: doc.ybs names subdocument folder 1, which holds a header file
    // and one page, beside docSrc.xml.
    const QString folder = work + "/321";
    writeFile(folder + "/doc.ybs", "<doc><subdoc hdir=\"1\" pn=\"1\"/></doc>");
    writeFile(folder + "/docSrc.xml", src);
    writeFile(folder + "/1/h.ebt", page.left(64));
    writeFile(folder + "/1/1.ebt", page);
    // Paths go to the packer in the local 8-bit encoding that QFile::encodeName gives.
    const QByteArray f = QFile::encodeName(folder);
    const QByteArray packed = QFile::encodeName(out + "/packed.xdf");
    written += xdf_pack_folder(f.constData(), packed.constData());
    // The work folder is removed after packing, whether the packer succeeded or not.
    QDir(work).removeRecursively();
    std::printf("%d seeds in %s\n", written, argv[1]);
    // Exit code 0 only when every built archive and the packer's output were written.
    return written == int(built.size()) + 1 ? 0 : 1;
}
