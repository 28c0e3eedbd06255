#include "support_xdf.h"

#include "TestEnv.h"
#include "XDFRef.h"
#include "xdf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

// Archives arrive from anywhere: every malformed one must be refused with
// "" and must not write outside its target folder.

using namespace qn::test;

namespace {

RawMember member(const QByteArray &name, const QByteArray &file, int method = 0xFF)
{
    RawMember m;
    m.name = name;
    m.file = file;
    m.method = method;
    return m;
}

const QByteArray kPage = swfLikePage(4000, 3);
const QByteArray kSrc = QByteArray("<docSrc>") + QByteArray(300, 'x') + "</docSrc>";

// A valid archive of document 123: a page first (where most damage is
// done, so nothing is written before it), then the index and docSrc.xml.
RawArchive goodArchive()
{
    RawArchive a;
    a.members = {member("1\\1.ebt", kPage, 1), member("123\\doc.ybs", "<doc/>"), member("123\\docSrc.xml", kSrc, 1)};
    return a;
}

struct Sandbox {
    QString root = freshFolder("xdf-hostile");
    QString target = root + "/cache";
    QString outside = root + "/outside";
    Sandbox()
    {
        writeFile(outside + "/keep.txt", "outside the target");
        QDir().mkpath(target);
    }
    QString archive = root + "/in/a.xdf";
    // Puts the archive in place (before the snapshot of what is outside).
    void place(const QByteArray &bytes, const QString &name = "a.xdf")
    {
        archive = root + "/in/" + name;
        writeFile(archive, bytes);
    }
    // Unpacks through the application's entry point; checks the callback
    // runs exactly once.
    bool unpack(QString *folder = nullptr)
    {
        int calls = 0;
        QString got = "unset";
        const bool ok = qn::XDFRef::LoadXdfArchiveWithArchivePath(archive, target, [&](const QString &n) {
            calls++;
            got = n;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(ok, !got.isEmpty());
        if (folder)
            *folder = got;
        return ok;
    }
    bool unpack(const QByteArray &bytes, QString *folder = nullptr, const QString &name = "a.xdf")
    {
        place(bytes, name);
        return unpack(folder);
    }
    // Everything outside the target folder.
    std::vector<QString> outsideTarget() const
    {
        std::vector<QString> out;
        for (const QString &p : listAll(root))
            if (!p.startsWith("cache/"))
                out.push_back(p + ":" + QString::number(QFileInfo(root + "/" + p).size()));
        return out;
    }
};

// Document 123 of n pages "1\\<i>.ebt" (each kPage, LZMA over x86, then
// shaped by change) and docSrc.xml.
RawArchive pageArchive(int n, const std::function<void(RawMember &)> &change)
{
    RawArchive a;
    for (int i = 0; i < n; i++) {
        RawMember m = member("1\\" + QByteArray::number(i) + ".ebt", kPage, 1);
        change(m);
        a.members.push_back(m);
    }
    a.members.push_back(member("123\\docSrc.xml", kSrc));
    return a;
}

QByteArray patched(QByteArray b, int offset, char xorMask)
{
    b[offset] = char(b[offset] ^ xorMask);
    return b;
}

} // namespace

TEST(XdfHostile, MalformedArchivesAreRefusedBeforeWriting)
{
    const QByteArray good = buildArchive(goodArchive());
    const int data = dataOffset(good);
    ASSERT_GT(data, 0);
    auto with = [](const std::function<void(RawArchive &)> &change) {
        RawArchive a = goodArchive();
        change(a);
        return buildArchive(a);
    };
    auto named = [&](const QByteArray &name) { return with([&](RawArchive &a) { a.members[0].name = name; }); };
    QByteArray cutStream = lzmaBlock(kPage, true);
    cutStream.chop(6); // the end marker and the range coder's flush

    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"header byte flipped", patched(good, 20, 0x01)},
        {"header CRC flipped", patched(good, data - 1, 0x40)},
        {"compressed member damaged", patched(good, data + 200, 0x10)},
        {"member CRC wrong", with([](RawArchive &a) { a.members[0].crc = 12345; })},
        {"stored member damaged", with([](RawArchive &a) { a.members[0] = member("1\\1.ebt", kPage); }).replace(data + 100, 1, "\x01")},
        {"empty file", QByteArray()},
        {"magic only", good.left(4)},
        {"56 bytes", good.left(56)},
        {"cut inside the table", good.left(70)},
        {"cut inside the header CRC", good.left(data - 2)},
        {"cut inside the first block", good.left(data + 10)},
        {"last byte missing", good.left(good.size() - 1)},
        {"entry size 24", with([](RawArchive &a) { a.members[0].entrySize = 24; })},
        {"entry size 1025", with([](RawArchive &a) { a.members[0].entrySize = 1025; })},
        {"entry size past the end", with([](RawArchive &a) { a.members[2].entrySize = 1000; })},
        {"entry size 2^32-1", with([](RawArchive &a) { a.members[0].entrySize = 0xFFFFFFFFu; })},
        {"name without NUL", with([](RawArchive &a) { a.members[1].nul = false; })},
        {"stored size past the end", with([](RawArchive &a) { a.members[2].storedSize = 1u << 30; })},
        {"stored size 2^32-1", with([](RawArchive &a) { a.members[0].storedSize = 0xFFFFFFFFu; })},
        {"stored size 0", with([](RawArchive &a) { a.members[0].storedSize = 0; })},
        {"huge declared size", with([](RawArchive &a) { a.members[0].unpackedSize = 0xFFFFFFFFu; })},
        {"size just over the member limit", with([](RawArchive &a) { a.members[0].unpackedSize = XDF_MAX_MEMBER_SIZE + 1; })},
        {"declared size one short", with([](RawArchive &a) { a.members[0].unpackedSize = uint32_t(kPage.size() - 1); })},
        {"declared size one long", with([](RawArchive &a) { a.members[0].unpackedSize = uint32_t(kPage.size() + 1); })},
        {"stream without end marker", with([&](RawArchive &a) { a.members[0].block = cutStream; })},
        {"properties byte out of range", with([&](RawArchive &a) { a.members[0].block = lzmaBlock(kPage, true).replace(1, 1, "\xE1"); })},
        {"lc + lp above 4", with([&](RawArchive &a) { a.members[0].block = lzmaBlock(kPage, true).replace(1, 1, "\x67"); })},
        {"unknown method", with([&](RawArchive &a) { a.members[0].block = lzmaBlock(kPage, true).replace(0, 1, "\x07"); })},
        {"stored size not size + 1", with([](RawArchive &a) { a.members[0] = member("1\\1.ebt", kPage); a.members[0].block = QByteArray(1, char(0xFF)) + kPage + "!"; })},
        {"member count 20480", with([](RawArchive &a) { a.count = XDF_MAX_MEMBERS + 1; })},
        {"member count beyond the file", with([](RawArchive &a) { a.count = 20000; })},
        {"no members", with([](RawArchive &a) { a.members.clear(); })},
        {"version 0", patched(good, 3, '0' ^ '1')},
        {"version 7", patched(good, 3, '7' ^ '1')},
        {"bad magic", patched(good, 2, 'f' ^ 'g')},
        {"no docSrc.xml", with([](RawArchive &a) { a.members.pop_back(); })},
        {"folder of a lower-case x", with([](RawArchive &a) { a.members = {member("x123\\doc.ybs", "d"), member("x123\\docSrc.xml", kSrc)}; })},
        {"docSrc.xml without a folder", with([](RawArchive &a) { a.members = {member("doc.ybs", "d"), member("docSrc.xml", kSrc)}; })},
        {"parent folder", named("..\\1.ebt")},
        {"parent as file", named("123\\..")},
        {"bare parent", named("..")},
        {"dot folder", named(".\\1.ebt")},
        {"dot file", named("123\\.")},
        {"two folder levels", named("1\\a\\1.ebt")},
        {"climbing through a folder", named("1\\..\\..\\x")},
        {"forward climbing", named("123/../../x")},
        {"leading backslash", named("\\etc\\x")},
        {"absolute path", named("/tmp/x")},
        {"absolute one level", named("/x")},
        {"drive prefix", named("C:\\x")},
        {"drive-relative", named("c:x")},
        {"empty file part", named("123\\")},
        {"empty name", named("")},
        {"embedded NUL hides a climb", named(QByteArray("1\\", 2) + QByteArray(1, '\0') + "..\\..\\x")},
        {"version 5 tag", with([](RawArchive &a) { a.version = '5'; a.v5Folder = "123"; }).replace(4, 3, "ebx")},
        {"version 5 name length 1", with([](RawArchive &a) { a.version = '5'; a.v5Folder = ""; })},
        {"version 5 name length 64", with([](RawArchive &a) { a.version = '5'; a.v5Folder = QByteArray(63, '1'); })},
        {"version 5 text length 1", with([](RawArchive &a) { a.version = '5'; a.v5Folder = "123"; a.v5Text = ""; })},
        {"version 5 text length 131072", with([](RawArchive &a) { a.version = '5'; a.v5Folder = "123"; a.v5Text = QByteArray(XDF_TEXT_LEN - 1, 't'); })},
        {"version 5 summed without its constant", with([](RawArchive &a) {
             a.version = '5';
             a.v5Folder = "123";
             const QByteArray h = buildArchive(a);
             const int end = dataOffset(h) - 4;
             a.headerCrc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(h.constData()), uInt(end)));
         })},
        {"version 5 header folder of dots", with([](RawArchive &a) { a.version = '5'; a.kind = 9; a.v5Folder = ".."; })},
        {"version 5 header folder with a slash", with([](RawArchive &a) { a.version = '5'; a.kind = 9; a.v5Folder = "1/../.."; })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.place(c.bytes);
        const auto before = box.outsideTarget();
        // Reading the folder name alone writes nothing anywhere.
        (void)qn::XDFRef::FolderNameOfXdfArchive(box.archive);
        EXPECT_EQ(box.outsideTarget(), before);
        EXPECT_TRUE(listAll(box.target).empty());
        QString folder;
        EXPECT_FALSE(box.unpack(&folder));
        EXPECT_EQ(folder, QString());
        EXPECT_EQ(box.outsideTarget(), before);
        // Not even the document folder or a temporary one stays behind.
        EXPECT_EQ(listAll(box.target), std::vector<QString>{});
    }
}

TEST(XdfHostile, DecompressionBombsAreRefusedBeforeWriting)
{
    Sandbox box;
    // Seventeen members each declaring the largest size a member may have:
    // together past what one archive may unpack to.
    const RawArchive a = pageArchive(17, [](RawMember &m) { m.unpackedSize = XDF_MAX_MEMBER_SIZE; });
    EXPECT_FALSE(box.unpack(buildArchive(a)));
    EXPECT_TRUE(listAll(box.target).empty());

    // A declared dictionary of 4 GiB is not allocated: the dictionary is
    // bounded by the member's size, so this one decodes.
    RawArchive d = goodArchive();
    d.members[0].dict = 0xFFFFFFFFu;
    QString folder;
    EXPECT_TRUE(box.unpack(buildArchive(d), &folder));
    EXPECT_EQ(folder, "123");
    EXPECT_EQ(readFile(box.target + "/123/1/1.ebt"), kPage);
}

TEST(XdfHostile, LinksAndFoldersInTheTargetAreNotFollowed)
{
    // The index and docSrc.xml come first here, so a member lands before
    // the one whose folder is a link is reached.
    RawArchive late = goodArchive();
    std::rotate(late.members.begin(), late.members.begin() + 1, late.members.end());
    const QByteArray good = buildArchive(late);
    const struct {
        const char *what;
        std::function<void(const Sandbox &)> prepare;
    } cases[] = {
        {"sub-folder is a link out", [](const Sandbox &b) {
             QDir().mkpath(b.target + "/123");
             ASSERT_EQ(symlink(QFile::encodeName(b.outside).constData(), QFile::encodeName(b.target + "/123/1").constData()), 0);
         }},
        {"document folder is a link out", [](const Sandbox &b) {
             ASSERT_EQ(symlink(QFile::encodeName(b.outside).constData(), QFile::encodeName(b.target + "/123").constData()), 0);
         }},
        {"a folder where a file goes", [](const Sandbox &b) { QDir().mkpath(b.target + "/123/1/1.ebt"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        c.prepare(box);
        box.place(good);
        const auto before = box.outsideTarget();
        const auto targetBefore = listAll(box.target);
        EXPECT_FALSE(box.unpack());
        EXPECT_EQ(box.outsideTarget(), before);
        EXPECT_EQ(readFile(box.outside + "/keep.txt"), QByteArray("outside the target"));
        EXPECT_EQ(listAll(box.target), targetBefore) << "no member left in the cache folder";
    }

    // A file that is a link is replaced by the member, never written through.
    Sandbox box;
    QDir().mkpath(box.target + "/123/1");
    ASSERT_EQ(symlink(QFile::encodeName(box.outside + "/keep.txt").constData(),
                      QFile::encodeName(box.target + "/123/1/1.ebt").constData()), 0);
    EXPECT_TRUE(box.unpack(good));
    EXPECT_FALSE(QFileInfo(box.target + "/123/1/1.ebt").isSymLink());
    EXPECT_EQ(readFile(box.target + "/123/1/1.ebt"), kPage);
    EXPECT_EQ(readFile(box.outside + "/keep.txt"), QByteArray("outside the target"));
}

TEST(XdfUnpack, FolderNamesAndMethods)
{
    const struct {
        const char *what;
        RawArchive archive;
        const char *path;   // archive file name
        const char *folder; // "" when refused
        const char *file;   // a file that must then exist below the target
    } cases[] = {
        {"D and digits", {'1', 1, {}, "t", {}, {}, {member("D42\\a.ebt", kPage, 0), member("D42\\docSrc.xml", kSrc)}}, "a.xdf", "D42", "D42/a.ebt"},
        {"L and digits", {'1', 1, {}, "t", {}, {}, {member("L7\\docSrc.xml", kSrc, 1)}}, "a.xdf", "L7", "L7/docSrc.xml"},
        {"upper-case extension", goodArchive(), "a.XDF", "123", "123/doc.ybs"},
        {"no extension", goodArchive(), "a.xd", "", nullptr},
        {"version 5, kind above 4: the header's folder, whole member names",
         {'5', 7, "555", "some text", {}, {}, {member("123\\doc.ybs", "d"), member("1\\1.ebt", kPage, 1)}}, "a.xdf", "555", "555/123/doc.ybs"},
        {"version 5, kind 1: docSrc.xml's folder wins",
         {'5', 1, "555", "some text", {}, {}, {member("123\\docSrc.xml", kSrc)}}, "a.xdf", "123", "123/docSrc.xml"},
        {"version 5 without docSrc.xml keeps its header's folder",
         {'5', 1, "777", "some text", {}, {}, {member("777\\doc.ybs", "d")}}, "a.xdf", "777", "777/doc.ybs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        QString folder;
        EXPECT_EQ(box.unpack(buildArchive(c.archive), &folder, c.path), *c.folder != 0);
        EXPECT_EQ(folder, QString(c.folder));
        EXPECT_EQ(qn::XDFRef::FolderNameOfXdfArchive(box.archive), QString(c.folder)) << "read without unpacking";
        if (c.file) {
            EXPECT_TRUE(QFileInfo::exists(box.target + "/" + c.file));
        }
    }

    // Stored, plain LZMA and LZMA over x86 decode to the same bytes; a
    // stored 3-byte file has a 4-byte block.
    Sandbox box;
    RawArchive a;
    a.members = {member("9\\s", "abc"), member("9\\l", kPage, 0), member("9\\x", kPage, 1), member("9\\docSrc.xml", kSrc)};
    const QByteArray bytes = buildArchive(a);
    EXPECT_EQ(bytes.mid(dataOffset(bytes), 4), QByteArray("\xff" "abc"));
    ASSERT_TRUE(box.unpack(bytes));
    EXPECT_EQ(readFile(box.target + "/9/s"), QByteArray("abc"));
    EXPECT_EQ(readFile(box.target + "/9/l"), kPage);
    EXPECT_EQ(readFile(box.target + "/9/x"), kPage);
}

namespace {

void setOldTimes(const QString &root)
{
    for (const auto &[rel, bytes] : readTree(root)) {
        const struct timespec ts[2] = {{946684800, 0}, {946684800, 0}};
        utimensat(AT_FDCWD, QFile::encodeName(root + "/" + rel).constData(), ts, 0);
    }
}

std::map<QString, bool> rewritten(const QString &root)
{
    std::map<QString, bool> out;
    for (const auto &[rel, bytes] : readTree(root)) {
        struct stat st {};
        stat(QFile::encodeName(root + "/" + rel).constData(), &st);
        out[rel] = st.st_mtime != 946684800;
    }
    return out;
}

} // namespace

TEST(XdfUnpack, UnchangedFilesAreNotRewritten)
{
    const QString base = freshFolder("xdf-again");
    const QString folder = makePackageFolder(base + "/src", "321");
    writeFile(folder + "/docSrc.xml.xdm", "annotations when packed");
    ASSERT_TRUE(xdf_pack_folder(QFile::encodeName(folder).constData(), QFile::encodeName(base + "/a.xdf").constData()));
    const QString target = base + "/cache";
    const QByteArray archive = QFile::encodeName(base + "/a.xdf"), tgt = QFile::encodeName(target);
    ASSERT_TRUE(xdf_unpack_to(archive.constData(), tgt.constData()));
    const QString doc = target + "/321";
    EXPECT_EQ(readTree(doc), readTree(folder));

    // Same archive again: nothing is rewritten.
    setOldTimes(doc);
    ASSERT_TRUE(xdf_unpack_to(archive.constData(), tgt.constData()));
    for (const auto &[rel, changed] : rewritten(doc))
        EXPECT_FALSE(changed) << rel.toStdString();

    // One changed page, one page of the same length but other bytes, and
    // the user's annotations: the two pages are restored, the store kept
    // by the caller's rule, which is asked about files that stand.
    writeFile(doc + "/1/2.ebt", "changed");
    QByteArray same = readFile(folder + "/2/1.ebt");
    same[10] = char(same[10] ^ 0x55);
    writeFile(doc + "/2/1.ebt", same);
    writeFile(doc + "/docSrc.xml.xdm", "the user's annotations");
    setOldTimes(doc);
    struct Asked {
        std::vector<QString> paths;
    } asked;
    xdf_unpack_options keepStore{};
    keepStore.opaque = &asked;
    keepStore.keep_existing = [](void *opaque, const char *path) {
        static_cast<Asked *>(opaque)->paths.push_back(QFile::decodeName(path));
        return int(std::string(xdf_basename(path)) == "docSrc.xml.xdm");
    };
    ASSERT_TRUE(xdf_unpack_archive_with(archive.constData(), tgt.constData(), nullptr, nullptr, &keepStore));
    for (const auto &[rel, changed] : rewritten(doc))
        EXPECT_EQ(changed, rel == "1/2.ebt" || rel == "2/1.ebt") << rel.toStdString();
    EXPECT_EQ(readFile(doc + "/1/2.ebt"), readFile(folder + "/1/2.ebt"));
    EXPECT_EQ(readFile(doc + "/2/1.ebt"), readFile(folder + "/2/1.ebt"));
    EXPECT_EQ(readFile(doc + "/docSrc.xml.xdm"), QByteArray("the user's annotations"));
    EXPECT_EQ(asked.paths.size(), readTree(folder).size());
    EXPECT_NE(std::find(asked.paths.begin(), asked.paths.end(), doc + "/docSrc.xml.xdm"), asked.paths.end());

    // Without a rule the archive's copy of every file wins.
    ASSERT_TRUE(xdf_unpack_to(archive.constData(), tgt.constData()));
    EXPECT_EQ(readTree(doc), readTree(folder));
}

TEST(XdfUnpack, DamagedMemberChangesNothing)
{
    RawArchive a;
    a.members = {member("123\\doc.ybs", "<doc/>"), member("1\\1.ebt", kPage, 1), member("1\\2.ebt", kPage, 1),
                 member("123\\docSrc.xml", kSrc)};
    const QByteArray good = buildArchive(a);
    // Damage the third member's stream.
    const int third = dataOffset(good) + 7 + int(lzmaBlock(kPage, true).size()) + 100;
    const QByteArray damaged = patched(good, third, 0x20);

    // A new document: no folder at all.
    {
        Sandbox box;
        EXPECT_FALSE(box.unpack(damaged));
        EXPECT_EQ(listAll(box.target), std::vector<QString>{});
    }

    // A temporary folder left by an unpack that was killed goes with the
    // next unpack of its document; another document's stays.
    {
        Sandbox box;
        writeFile(box.target + "/.123.unpacking-Ab12Cd/1/1.ebt", "half");
        writeFile(box.target + "/.124.unpacking-Ab12Cd/doc.ybs", "other");
        EXPECT_TRUE(box.unpack(good));
        EXPECT_FALSE(QFileInfo::exists(box.target + "/.123.unpacking-Ab12Cd"));
        EXPECT_TRUE(QFileInfo::exists(box.target + "/.124.unpacking-Ab12Cd/doc.ybs"));
    }

    // An existing document: its files stay as they were, none is added.
    Sandbox box;
    writeFile(box.target + "/123/1/2.ebt", "an older page");
    EXPECT_FALSE(box.unpack(damaged));
    EXPECT_EQ(listAll(box.target), (std::vector<QString>{"123", "123/1", "123/1/2.ebt"}));
    EXPECT_EQ(readFile(box.target + "/123/1/2.ebt"), QByteArray("an older page"));

    // The sound archive then updates what differs and keeps the rest.
    writeFile(box.target + "/123/doc.ybs", "<doc/>");
    setOldTimes(box.target + "/123");
    EXPECT_TRUE(box.unpack(good));
    const auto changed = rewritten(box.target + "/123");
    EXPECT_FALSE(changed.at("doc.ybs"));
    EXPECT_TRUE(changed.at("1/1.ebt"));
    EXPECT_TRUE(changed.at("1/2.ebt"));
    EXPECT_EQ(readFile(box.target + "/123/1/2.ebt"), kPage);
    EXPECT_EQ(readFile(box.target + "/123/docSrc.xml"), kSrc);
    EXPECT_EQ(listAll(box.target).size(), 6u) << "no temporary folder left";
}

// Archives that would fill the disk: refused from their table, before the
// first write.
TEST(XdfHostile, ArchivesExpandingFarBeyondDocumentsAreRefused)
{
    // Fifteen members of 16 MiB of zeros each: a few kilobytes of archive
    // unpacking to 240 MiB.
    const QByteArray zeros(16 << 20, '\0');
    const QByteArray block = lzmaBlock(zeros, false);
    const QByteArray bytes = buildArchive(pageArchive(15, [&](RawMember &m) {
        m.file = zeros;
        m.block = block;
    }));
    ASSERT_LT(bytes.size(), 1 << 20);
    Sandbox box;
    EXPECT_FALSE(box.unpack(bytes));
    EXPECT_EQ(listAll(box.target), std::vector<QString>{});

    // The bound: an allowance any archive may unpack to, beyond it a
    // ratio to the archive's length, and a ceiling whatever the ratio.
    const struct {
        uint64_t len, total;
        bool sane;
    } cases[] = {
        {100, XDF_EXPANSION_ALLOWANCE, true},
        {100, XDF_EXPANSION_ALLOWANCE + 1, false},
        {4 << 20, uint64_t(XDF_MAX_EXPANSION) * (4 << 20), true},
        {4 << 20, uint64_t(XDF_MAX_EXPANSION) * (4 << 20) + XDF_MAX_EXPANSION, false},
        {XDF_MAX_DATA_SIZE, XDF_MAX_TOTAL_UNPACKED, true},
        {XDF_MAX_DATA_SIZE, XDF_MAX_TOTAL_UNPACKED + 1, false},
        {0xFFFFFFFFull, 0xFFFFFFFFull, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(xdf_expansion_is_sane(c.len, c.total), int(c.sane)) << c.len << " -> " << c.total;
}

namespace {

struct Progress {
    std::vector<std::pair<uint64_t, uint64_t>> calls;
};

xdf_unpack_options progressOptions(Progress &p, uint64_t keepFree = 0)
{
    xdf_unpack_options o{};
    o.opaque = &p;
    o.progress = [](void *opaque, uint64_t done, uint64_t total) {
        static_cast<Progress *>(opaque)->calls.emplace_back(done, total);
    };
    o.keep_free = keepFree;
    return o;
}

} // namespace

// The free space of the target's file system is asked before anything is
// written; progress reaches the caller member by member.
TEST(XdfUnpack, FreeSpaceIsCheckedFirstAndProgressIsTold)
{
    Sandbox box;
    box.place(buildArchive(goodArchive()));
    const QByteArray a = QFile::encodeName(box.archive), t = QFile::encodeName(box.target);

    Progress refused;
    const xdf_unpack_options tooLittle = progressOptions(refused, uint64_t(1) << 62);
    EXPECT_FALSE(xdf_unpack_archive_with(a.constData(), t.constData(), nullptr, nullptr, &tooLittle));
    EXPECT_EQ(listAll(box.target), std::vector<QString>{});
    EXPECT_TRUE(refused.calls.empty());

    // An existing document folder is checked too, for what it lacks.
    QDir().mkpath(box.target + "/123");
    EXPECT_FALSE(xdf_unpack_archive_with(a.constData(), t.constData(), nullptr, nullptr, &tooLittle));
    EXPECT_EQ(listAll(box.target), std::vector<QString>{"123"});

    Progress told;
    const xdf_unpack_options enough = progressOptions(told, 1 << 20);
    char folder[XDF_FOLDER_NAME_LEN] = {};
    ASSERT_TRUE(xdf_unpack_archive_with(a.constData(), t.constData(), folder, nullptr, &enough));
    EXPECT_STREQ(folder, "123");
    const uint64_t total = uint64_t(kPage.size()) + 6 + uint64_t(kSrc.size());
    ASSERT_EQ(told.calls.size(), 3u);
    EXPECT_EQ(told.calls[0], std::make_pair(uint64_t(kPage.size()), total));
    EXPECT_EQ(told.calls[1], std::make_pair(uint64_t(kPage.size()) + 6, total));
    EXPECT_EQ(told.calls[2], std::make_pair(total, total));
    EXPECT_EQ(readFile(box.target + "/123/1/1.ebt"), kPage);
}

// The caller's rule decides which standing files stay: here an annotation
// store with anything in it (the reader's own rule is the annotations').
TEST(XdfUnpack, CallersRuleDecidesWhichStandingFilesStay)
{
    const QByteArray carried = "[underline]\npage = 0\n\n\n";
    RawArchive a = goodArchive();
    a.members.push_back(member("123\\docSrc.xml.xdm", carried));
    const QByteArray bytes = buildArchive(a);
    const qn::XDFRef::KeepRule keepFilledStore = [](const QString &path) {
        return path.endsWith("/docSrc.xml.xdm") && QFileInfo(path).size() > 0;
    };
    const struct {
        const char *what;
        std::optional<QByteArray> local; // none: never opened here
        QByteArray after;
    } cases[] = {
        {"never opened here", std::nullopt, carried},
        {"opened here, empty store", QByteArray(), carried},
        {"the user's own annotations", QByteArray("[note]\npage = 1\n\n\n"), QByteArray("[note]\npage = 1\n\n\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        if (c.local) {
            ASSERT_TRUE(writeFile(box.target + "/123/docSrc.xml.xdm", *c.local));
        }
        box.place(bytes);
        QString folder;
        EXPECT_TRUE(qn::XDFRef::LoadXdfArchiveWithArchivePath(
            box.archive, box.target, [&](const QString &n) { folder = n; }, keepFilledStore));
        EXPECT_EQ(folder, "123");
        EXPECT_EQ(readFile(box.target + "/123/docSrc.xml.xdm"), c.after);
        EXPECT_EQ(readFile(box.target + "/123/1/1.ebt"), kPage);
    }
}

// Off the calling thread: progress and the folder name arrive on the main
// thread, the name once; nothing arrives for a context that is gone.
TEST(XdfUnpack, BackgroundUnpackReportsOnTheMainThread)
{
    Sandbox box;
    RawArchive a = goodArchive();
    for (int i = 2; i < 300; i++)
        a.members.push_back(member("1\\" + QByteArray::number(i) + ".ebt", kPage.left(100 + i)));
    box.place(buildArchive(a));
    QObject context;
    std::vector<double> progress;
    QStringList names;
    bool offMain = true;
    qn::XDFRef::LoadXdfArchiveInBackground(
        box.archive, box.target, {}, &context,
        [&](double f) {
            offMain = offMain && QThread::currentThread() == qApp->thread();
            progress.push_back(f);
        },
        [&](const QString &n) {
            offMain = offMain && QThread::currentThread() == qApp->thread();
            names << n;
        });
    ASSERT_TRUE(waitUntil([&] { return !names.isEmpty(); }));
    EXPECT_TRUE(offMain) << "callbacks run on the main thread";
    EXPECT_EQ(names, QStringList{"123"});
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LE(progress.size(), 101u) << "whole percents only";
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_EQ(readFile(box.target + "/123/1/299.ebt"), kPage.left(399));

    // A refused archive answers "".
    box.place("not an archive");
    names.clear();
    qn::XDFRef::LoadXdfArchiveInBackground(box.archive, box.target, {}, &context, {},
                                          [&](const QString &n) { names << n; });
    ASSERT_TRUE(waitUntil([&] { return !names.isEmpty(); }));
    EXPECT_EQ(names, QStringList{QString()});

    // The context goes before the unpack ends: nothing is called.
    bool called = false;
    auto *gone = new QObject;
    box.place(buildArchive(goodArchive()));
    qn::XDFRef::LoadXdfArchiveInBackground(box.archive, box.target, {}, gone, [&](double) { called = true; },
                                          [&](const QString &) { called = true; });
    delete gone;
    // A later unpack on the same queue reports once the first is done.
    names.clear();
    qn::XDFRef::LoadXdfArchiveInBackground(box.archive, box.target, {}, &context, {},
                                          [&](const QString &n) { names << n; });
    ASSERT_TRUE(waitUntil([&] { return !names.isEmpty(); }));
    EXPECT_FALSE(called);
}
