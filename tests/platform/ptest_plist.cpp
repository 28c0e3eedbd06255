#include "Plist.h"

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
    const QVariant v = qn::plistFromBytes(QByteArray(bin, len));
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
        const QVariant v = qn::plistFromBytes(c.bytes);
        EXPECT_EQ(v.isValid(), c.expectValid) << c.name;
    }
}
