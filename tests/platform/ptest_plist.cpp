#include "Plist.h"

#include "TestEnv.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <plist/plist.h>

// Property lists reach us inside archives and cache folders, so the reader
// must turn any bytes into a value or nothing.

TEST(PlistParse, ReadsBinaryForm)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "w", plist_new_real(595.0));
    plist_dict_set_item(dict, "name", plist_new_string("doc"));
    char *bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(dict, &bin, &len);
    const QVariant v = qn::plistFromBytes(QByteArray(bin, len), qn::kSettingsPlistBound);
    plist_to_bin_free(bin);
    plist_free(dict);
    ASSERT_EQ(v.typeId(), QMetaType::QVariantMap);
    EXPECT_DOUBLE_EQ(v.toMap()["w"].toDouble(), 595.0);
    EXPECT_EQ(v.toMap()["name"].toString(), QString("doc"));
}

TEST(PlistParse, GarbageAndTruncationGiveNothingOrAValue)
{
    const QByteArray good = qn::plistToXml(QVariantMap{{"a", QVariantList{1, 2, 3}}, {"b", QString("x")}});
    const struct {
        const char *name;
        QByteArray bytes;
        bool expectValid;
    } cases[] = {
        {"empty", QByteArray(), false},
        {"text", QByteArray("hello world"), false},
        {"bplist header only", QByteArray("bplist00"), false},
        {"bplist truncated", QByteArray("bplist00\xd1\x01\x02", 11), false},
        {"xml truncated", good.left(good.size() / 2), false},
        {"good", good, true},
    };
    for (const auto &c : cases) {
        const QVariant v = qn::plistFromBytes(c.bytes, qn::kSettingsPlistBound);
        EXPECT_EQ(v.isValid(), c.expectValid) << c.name;
    }
}

namespace {

// Binary plists built byte by byte, so a test can hold what libplist's own
// writer never makes (NULs in strings, deep or cyclic references).
struct BinaryPlist {
    QList<QByteArray> objects;

    static QByteArray be32(quint32 v)
    {
        QByteArray out(4, 0);
        for (int i = 0; i < 4; ++i)
            out[i] = char((v >> (8 * (3 - i))) & 0xFF);
        return out;
    }
    static QByteArray be64(quint64 v)
    {
        QByteArray out(8, 0);
        for (int i = 0; i < 8; ++i)
            out[i] = char((v >> (8 * (7 - i))) & 0xFF);
        return out;
    }
    // A marker with its count, the count following as a 4-byte int when large.
    static QByteArray marker(int type, quint32 count)
    {
        if (count < 15)
            return QByteArray(1, char((type << 4) | int(count)));
        return QByteArray(1, char((type << 4) | 0xF)) + char(0x12) + be32(count);
    }
    int add(const QByteArray &object)
    {
        objects.append(object);
        return int(objects.size() - 1);
    }
    int ascii(const QByteArray &text) { return add(marker(0x5, quint32(text.size())) + text); }
    int utf16(const QList<quint16> &units)
    {
        QByteArray o = marker(0x6, quint32(units.size()));
        for (quint16 u : units)
            o += char(u >> 8), o += char(u & 0xFF);
        return add(o);
    }
    int array(const QList<int> &refs)
    {
        QByteArray o = marker(0xA, quint32(refs.size()));
        for (int r : refs)
            o += be32(quint32(r));
        return add(o);
    }
    int dict(const QList<int> &keys, const QList<int> &values)
    {
        QByteArray o = marker(0xD, quint32(keys.size()));
        for (int k : keys)
            o += be32(quint32(k));
        for (int v : values)
            o += be32(quint32(v));
        return add(o);
    }
    QByteArray bytes(int root) const
    {
        QByteArray out("bplist00");
        QList<quint32> offsets;
        for (const QByteArray &o : objects) {
            offsets.append(quint32(out.size()));
            out += o;
        }
        const quint64 table = quint64(out.size());
        for (quint32 off : offsets)
            out += be32(off);
        out += QByteArray(6, 0);
        out += char(4); // offset size
        out += char(4); // reference size
        out += be64(quint64(objects.size())) + be64(quint64(root)) + be64(table);
        return out;
    }
};

QByteArray nestedXml(int levels)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (int i = 0; i < levels; ++i)
        xml += "<array>";
    xml += "<string>deep</string>";
    for (int i = 0; i < levels; ++i)
        xml += "</array>";
    return xml + "</plist>";
}

QByteArray nestedBinary(int levels)
{
    BinaryPlist b;
    int inner = b.ascii("deep");
    for (int i = 0; i < levels; ++i)
        inner = b.array({inner});
    return b.bytes(inner);
}

} // namespace

TEST(PlistParse, StringsWithANulAreRefusedWithoutReachingLibplist)
{
    // Each case is a dictionary; only NUL-free keys and strings are read.
    struct Case {
        const char *name;
        QByteArray bytes;
        bool readable;
    };
    QList<Case> cases;
    {
        BinaryPlist b;
        const int key = b.utf16({'k', 0x0000, 'y'});
        b.dict({key}, {b.ascii("v")});
        cases.append({"utf-16 key with NUL", b.bytes(int(b.objects.size() - 1)), false});
    }
    {
        BinaryPlist b;
        const int key = b.ascii("k");
        const int value = b.utf16({0x6587, 0x0000, 0x6863});
        cases.append({"utf-16 string with NUL", b.bytes(b.dict({key}, {value})), false});
    }
    {
        BinaryPlist b;
        const int key = b.ascii(QByteArray("a\0b", 3));
        cases.append({"ascii key with NUL", b.bytes(b.dict({key}, {b.ascii("v")})), false});
    }
    {
        BinaryPlist b;
        const int key = b.ascii("k");
        cases.append({"ascii string with NUL", b.bytes(b.dict({key}, {b.ascii(QByteArray("v\0", 2))})), false});
    }
    {
        BinaryPlist b;
        const int key = b.utf16({0x6587, 0x6863}); // "文档"
        cases.append({"utf-16 without NUL", b.bytes(b.dict({key}, {b.utf16({'o', 'k'})})), true});
    }
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    cases.append({"xml key &#0;", head + "<key>a&#0;b</key><string>v</string></dict></plist>", false});
    cases.append({"xml string &#x0;", head + "<key>k</key><string>v&#x0;</string></dict></plist>", false});
    cases.append({"xml raw NUL", head + "<key>k</key><string>v" + QByteArray(1, '\0') + "w</string></dict></plist>", false});
    cases.append({"xml plain", head + "<key>k</key><string>v &amp; w</string></dict></plist>", true});

    for (const Case &c : cases) {
        const QVariant v = qn::plistFromBytes(c.bytes, qn::kSettingsPlistBound);
        EXPECT_EQ(v.isValid(), c.readable) << c.name;
        if (c.readable) {
            EXPECT_EQ(v.typeId(), QMetaType::QVariantMap) << c.name;
        }
    }
    // The readable UTF-16 case keeps its text.
    const QVariantMap ok = qn::plistFromBytes(cases[4].bytes, qn::kSettingsPlistBound).toMap();
    EXPECT_EQ(ok.value(QString::fromUtf8("文档")).toString(), QString("ok"));
}

TEST(PlistParse, NestingIsBoundedBeforeTheRecursiveParser)
{
    // 100,000 levels would overflow libplist's recursion; the shallow ones
    // are what real files hold.
    for (int levels : {1, 30, 33, 1000, 100000}) {
        const bool readable = levels <= 32;
        EXPECT_EQ(qn::plistFromBytes(nestedBinary(levels), qn::kSettingsPlistBound).isValid(), readable) << "binary " << levels;
        EXPECT_EQ(qn::plistFromBytes(nestedXml(levels), qn::kSettingsPlistBound).isValid(), readable) << "xml " << levels;
    }
    const QVariant shallow = qn::plistFromBytes(nestedBinary(30), qn::kSettingsPlistBound);
    QVariant v = shallow;
    for (int i = 0; i < 30; ++i)
        v = v.toList().value(0);
    EXPECT_EQ(v.toString(), QString("deep"));
}

TEST(PlistParse, CyclesSharedObjectsAndBadReferencesAreRefused)
{
    {
        // An array that holds itself.
        BinaryPlist b;
        b.add(BinaryPlist::marker(0xA, 1) + BinaryPlist::be32(0));
        EXPECT_FALSE(qn::plistFromBytes(b.bytes(0), qn::kSettingsPlistBound).isValid()) << "cycle";
    }
    {
        // 30 levels of an array holding the next one twice: 2^30 nodes once expanded.
        BinaryPlist b;
        int inner = b.ascii("x");
        for (int i = 0; i < 30; ++i)
            inner = b.array({inner, inner});
        EXPECT_FALSE(qn::plistFromBytes(b.bytes(inner), qn::kSettingsPlistBound).isValid()) << "shared";
    }
    {
        // A reference past the object table.
        BinaryPlist b;
        b.array({7});
        EXPECT_FALSE(qn::plistFromBytes(b.bytes(0), qn::kSettingsPlistBound).isValid()) << "dangling";
    }
    {
        // A string whose length runs past the objects.
        BinaryPlist b;
        b.add(BinaryPlist::marker(0x6, 4000) + "ab");
        EXPECT_FALSE(qn::plistFromBytes(b.bytes(0), qn::kSettingsPlistBound).isValid()) << "long string";
    }
}

namespace {

// An array of n references to one ASCII string of len bytes.
QByteArray sharedString(int n, int len)
{
    BinaryPlist b;
    const int text = b.ascii(QByteArray(len, 'a'));
    return b.bytes(b.array(QList<int>(n, text)));
}

// A root array of two references, to objects at the offsets given inside
// one string of 14 'a's: 1-byte offsets and references, no builder.
QByteArray twoViewsOfOneString(quint8 first, quint8 second)
{
    QByteArray out("bplist00");
    out += QByteArray("\xA2\x01\x02", 3); // at 8: the array
    out += char(0x5E) + QByteArray(14, 'a'); // at 11: the string
    const int table = int(out.size());
    out += char(8), out += char(first), out += char(second);
    out += QByteArray(6, 0) + char(1) + char(1);
    return out + BinaryPlist::be64(3) + BinaryPlist::be64(0) + BinaryPlist::be64(quint64(table));
}

} // namespace

// libplist copies a shared object once for every reference to it, so the
// bound counts each use; and the check looks at each object once, so a
// file that refers to one large string a million times is refused in
// about the time it takes to read the file.
TEST(PlistParse, SharedObjectsCountEveryUseAgainstTheBound)
{
    const struct {
        const char *name;
        QByteArray bytes;
        qint64 bound;
        bool readable;
    } cases[] = {
        {"16 uses of 64 KB, 2 MiB allowed", sharedString(16, 65536), 2 << 20, true},
        {"16 uses of 64 KB, 512 KiB allowed", sharedString(16, 65536), 512 << 10, false},
        {"a million uses of 4 KB", sharedString(1000000, 4096), 64 << 20, false},
        {"a million uses of 64 KB", sharedString(1000000, 65536), 64 << 20, false},
        {"a small file over its bound", sharedString(1, 64), 64, false},
        {"one string listed twice in the table", twoViewsOfOneString(11, 11), 1 << 20, true},
        {"an object inside another's bytes", twoViewsOfOneString(11, 12), 1 << 20, false},
    };
    for (const auto &c : cases) {
        const long long before = qn::plistCheckStepsForTesting();
        const QVariant v = qn::plistFromBytes(c.bytes, c.bound);
        EXPECT_EQ(v.isValid(), c.readable) << c.name;
        // A check that scanned the string once per use looked at a
        // million times its bytes.
        EXPECT_LE(qn::plistCheckStepsForTesting() - before, 2 * c.bytes.size()) << c.name;
    }
    const QVariantList sixteen = qn::plistFromBytes(sharedString(16, 65536), 2 << 20).toList();
    ASSERT_EQ(sixteen.size(), 16);
    EXPECT_EQ(sixteen.last().toString(), QString(65536, 'a'));
}

// Both forms are held to the bound by their size before they are parsed.
TEST(PlistParse, AFileOverItsBoundReadsAsAbsent)
{
    const QVariantMap value{{"quillnest-mainWidth", 1200}, {"name", QString("文档")}};
    const QString dir = qn::test::freshFolder("plist-bound");
    const QByteArray xml = qn::plistToXml(value);
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    char *bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &bin, &len);
    const QByteArray binary(bin, len);
    plist_to_bin_free(bin);
    plist_free(root);
    for (const auto &[form, bytes] : {std::pair{"xml", xml}, std::pair{"binary", binary}}) {
        const QString path = dir + "/" + form + ".plist";
        ASSERT_TRUE(qn::test::writeFile(path, bytes));
        EXPECT_EQ(qn::plistReadFile(path, qn::kSettingsPlistBound).toMap(), value) << form;
        EXPECT_FALSE(qn::plistReadFile(path, bytes.size() - 1).isValid()) << form;
        EXPECT_FALSE(qn::plistFromBytes(bytes, bytes.size() - 1).isValid()) << form;
    }
}
