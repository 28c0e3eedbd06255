/*
 * Checks the document codec against fixed vectors. Its 64-symbol table needs no URL escaping, and
 * the DocBase64, CommonFunc and ZeqBase64 encoders must give the same text. Its decoder drops
 * whitespace and '=' anywhere, but returns nullopt for a dangling symbol or any foreign character.
 * UTF-8 text, form and JSON helpers build on it, and DES helpers are pinned to block vectors. One
 * test decodes from eight threads at once. The last tests pin ZeqBase64's stricter standard and
 * web-safe decoders, which reject whitespace and misplaced fill.
 */
#include "DocBase64.h"
#include "ZeqBase64.h"

#include <QSet>
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

using qn::CommonFunc;
using qn::DocBase64;
using qn::ZeqBase64;

// Encoded text comes back from the site and from "pelkin://" links, so the
// decoder must answer every input with bytes or absent, never more.

namespace {

// Turns a hex literal into raw bytes, so DES vectors and malformed UTF-8 sequences can be written
// readably in the case tables.
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// Wraps a C string as an engaged optional so case tables can mix expected bytes with std::nullopt;
// the byte array ends at the first NUL, so these literals cannot carry embedded zeros.
std::optional<QByteArray> bytes(const char *s) { return QByteArray(s); }

} // namespace

// Each symbol must be an ASCII letter, digit, '-' or '_', so encoded text needs no
// percent-escaping, and a set of 64 distinct symbols proves no symbol repeats, which keeps
// decoding unambiguous.
TEST(DocBase64Table, SymbolsSurviveUrlsUnescaped)
{
    const QString table = QString::fromLatin1(qn::kDocBase64Symbols);
    ASSERT_EQ(table.size(), 64);
    QSet<QChar> seen;
    for (QChar c : table) {
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') << int(c.unicode());
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 64);
}

// Output is padded to whole four-symbol groups: one input byte gives two symbols plus '==', two
// give three plus '=', three give four with no fill, and empty input gives empty text.
TEST(DocBase64Encode, GroupsAndFill)
{
    // Vectors computed independently: Python's base64 of the bytes with the
    // standard alphabet translated into ours.
    struct Case {
        QByteArray in;
        const char *out;
    } cases[] = {
        {QByteArray(), ""},
        {QByteArray("a"), "q9=="},
        {QByteArray("ab"), "q5G="},
        {QByteArray("abc"), "q571"},
        {QByteArray("act=start5&token=abc"), "q5WVZRWVqR7VWAjVXoL-X1l2qIx="},
        {QString::fromUtf8("中文文档").toUtf8(), "pygLp8urp8urp6S1"},
    };
    for (const Case &c : cases) {
        // The input's hex dump goes into the failure message because the UTF-8 case would not
        // print readably.
        EXPECT_EQ(DocBase64::base64EncodedStringFrom(c.in), QString::fromLatin1(c.out)) << c.in.toHex().constData();
        // CommonFunc returns QString and ZeqBase64::encodeData returns QByteArray, yet all three
        // must produce the same symbols for every case.
        EXPECT_EQ(CommonFunc::base64EncodedStringFrom(c.in), QString::fromLatin1(c.out));
        EXPECT_EQ(ZeqBase64::encodeData(c.in), QByteArray(c.out));
    }

    // All 256 byte values: 255 bytes make 85 full groups (340 symbols) and the last byte adds one
    // padded group of 4, so 344 symbols ending in '=='. Decoding must return every byte unchanged.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    const QString encoded = DocBase64::base64EncodedStringFrom(all);
    EXPECT_EQ(encoded.size(), 344);
    EXPECT_TRUE(encoded.startsWith("ffB0fs9NaT_G09cymfVEmUfwB2xzNwqRSanuSUser2FTGAG170zI7iT8kgPPyAKbx"));
    EXPECT_TRUE(encoded.endsWith("3s=="));
    EXPECT_EQ(DocBase64::dataWithBase64EncodedString(encoded), all);
}

// Decoding is lenient about layout and strict about symbols: whitespace and '=' are dropped
// wherever they appear and missing fill is accepted, so "q5=71" reads as "q571". A group left with
// one lone symbol ("q571q", even followed by "==="), or any character outside the table, gives
// nullopt.
TEST(DocBase64Decode, Table)
{
    struct Case {
        const char *name;
        QString in;
        std::optional<QByteArray> out;
    } cases[] = {
        {"empty", "", QByteArray()},
        {"one byte", "q9==", bytes("a")},
        {"one byte, no fill", "q9", bytes("a")},
        {"two bytes", "q5G=", bytes("ab")},
        {"three bytes", "q571", bytes("abc")},
        {"line break in the middle", "q5WVZRWV\nqR7VWAjV\r\nXoL-X1l2qIx=", bytes("act=start5&token=abc")},
        {"stray fill in the middle", "q5=71", bytes("abc")},
        {"spaces, tabs and fills everywhere", " \tq5\v7\f1 = =", bytes("abc")},
        {"only fill and whitespace", "== \n", QByteArray()},
        {"lone last symbol", "q571q", std::nullopt},
        {"lone symbol", "q", std::nullopt},
        {"lone last symbol hidden by fill", "q571q===", std::nullopt},
        {"standard-alphabet symbol", "q5+1", std::nullopt},
        {"slash", "q5/1", std::nullopt},
        {"dot", "q5.1", std::nullopt},
        {"NUL byte", QString::fromLatin1("q5\0" "71", 5), std::nullopt},
        {"non-ASCII", QString::fromUtf8("q57é"), std::nullopt},
        {"percent escape", "q5%2B", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DocBase64::dataWithBase64EncodedString(c.in), c.out) << c.name;
        // Each case also runs through the byte-array overload after toLatin1, which keeps the
        // embedded NUL and turns 'é' into one high byte; both overloads must reach the same
        // verdict.
        EXPECT_EQ(DocBase64::dataWithBase64EncodedString(c.in.toLatin1()), c.out) << c.name;
        EXPECT_EQ(CommonFunc::dataWithBase64EncodedString(c.in), c.out) << c.name;
    }
}

// Raw byte input is not read as UTF-8: a well-formed two-byte sequence and a lone 0x80 both fail,
// so any byte at or above 0x80 is a foreign symbol.
TEST(DocBase64Decode, HighBytesInByteInputFail)
{
    EXPECT_EQ(DocBase64::dataWithBase64EncodedString(QByteArray("q5\xC3\xA9")), std::nullopt);
    EXPECT_EQ(DocBase64::dataWithBase64EncodedString(QByteArray("q5\x80" "1")), std::nullopt);
}

// The text helpers tell two failures apart. A base64 decode that fails yields an engaged empty
// QString, while decoded bytes that are not well-formed UTF-8 yield nullopt. Absent or empty input
// encodes to empty text and decodes to empty text.
TEST(DocBase64Text, AbsentEmptyAndFailures)
{
    // Engaged but empty, so these comparisons separate an empty result from nullopt.
    const std::optional<QString> empty = QString();
    EXPECT_EQ(DocBase64::base64StringFromText(std::nullopt), QString());
    EXPECT_EQ(DocBase64::base64StringFromText(QString()), QString());
    EXPECT_EQ(DocBase64::base64StringFromText(QString("")), QString());
    EXPECT_EQ(DocBase64::textFromBase64String(std::nullopt), empty);
    EXPECT_EQ(DocBase64::textFromBase64String(QString()), empty);

    // A failed decode is the empty text; bytes that are not UTF-8 are absent.
    struct Case {
        const char *name;
        QString in;
        std::optional<QString> out;
    } cases[] = {
        {"lone last symbol", "q571q", QString()},
        {"foreign symbol", "q5+1", QString()},
        {"non-ASCII input", QString::fromUtf8("中文"), QString()},
        {"lone continuation byte", DocBase64::base64EncodedStringFrom(hex("80")), std::nullopt},
        {"truncated sequence", DocBase64::base64EncodedStringFrom(hex("61e4b8")), std::nullopt},
        {"overlong NUL", DocBase64::base64EncodedStringFrom(hex("c080")), std::nullopt},
        {"surrogate half", DocBase64::base64EncodedStringFrom(hex("eda080")), std::nullopt},
        {"beyond U+10FFFF", DocBase64::base64EncodedStringFrom(hex("f4908080")), std::nullopt},
        {"Latin-1 byte", DocBase64::base64EncodedStringFrom(hex("e9")), std::nullopt},
        {"valid four-byte sequence", DocBase64::base64EncodedStringFrom(hex("f09f9880")), QString::fromUtf8("\xF0\x9F\x98\x80")},
    };
    // CommonFunc must follow the same strict UTF-8 rules: overlong forms, surrogate code points,
    // values past U+10FFFF, truncated sequences and stray continuation bytes are rejected, not
    // replaced.
    for (const Case &c : cases) {
        EXPECT_EQ(DocBase64::textFromBase64String(c.in), c.out) << c.name;
        EXPECT_EQ(CommonFunc::textFromBase64String(c.in), c.out) << c.name;
    }
}

// Lengths one to four cover every fill count, and the byte order mark, the NUL and the embedded
// '=', tab and newline must all survive the round trip untouched.
TEST(DocBase64Text, RoundTrips)
{
    const QString texts[] = {
        QString::fromUtf8("中文文档：第一章（共12页）"),
        QString::fromUtf8("https://example.invalid/p-1234567.html?x=1&y=二"),
        QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc"), QStringLiteral("abcd"),
        QString::fromUtf8("\xEF\xBB\xBF" "BOM stays"),
        QString::fromUtf8("line\nbreak\tand = signs"),
        QString(QChar(0)) + QStringLiteral("nul inside"),
    };
    for (const QString &t : texts) {
        const QString encoded = DocBase64::base64StringFromText(t);
        EXPECT_FALSE(encoded.isEmpty());
        // Encoded output may contain only table symbols and '=', never whitespace or line breaks.
        for (QChar c : encoded)
            EXPECT_TRUE(c == '=' || QByteArray(qn::kDocBase64Symbols).contains(static_cast<char>(c.unicode())));
        EXPECT_EQ(DocBase64::textFromBase64String(encoded), t);
        EXPECT_EQ(CommonFunc::textFromBase64String(CommonFunc::base64StringFromText(t)), t);
        // CommonFunc must produce the identical encoding, not just one that decodes to the same
        // text.
        EXPECT_EQ(CommonFunc::base64StringFromText(t), encoded);
    }
}

// The packed form must equal base64StringFromText applied to formText, so an empty map packs to
// empty text.
TEST(DocBase64Form, PacksPairsInKeyOrder)
{
    EXPECT_EQ(DocBase64::base64StringFormDictionary({}), QString());

    const QVariantMap one{{"act", "start5"}};
    EXPECT_EQ(DocBase64::formText(one), QString("act=start5"));
    EXPECT_EQ(DocBase64::textFromBase64String(DocBase64::base64StringFormDictionary(one)), QString("act=start5"));

    // Keys in the map's own (sorted) order whatever the insertion order;
    // numbers in decimal, booleans as 1/0, nothing escaped.
    QVariantMap several;
    several.insert("token", QString::fromUtf8("令牌 a&b=c"));
    several.insert("act", "heartbeat");
    several.insert("ver", 3);
    several.insert("size", qint64(5368709120));
    several.insert("ratio", 1.5);
    several.insert("first", true);
    // Worked values: ver 3 gives "3", 5368709120 stays whole although it exceeds 32 bits, 1.5
    // gives "1.5", true gives "1", and the token's '&', '=' and space are joined raw.
    const QString form = QString::fromUtf8("act=heartbeat&first=1&ratio=1.5&size=5368709120&token=令牌 a&b=c&ver=3");
    EXPECT_EQ(DocBase64::formText(several), form);
    const QString packed = DocBase64::base64StringFormDictionary(several);
    EXPECT_EQ(packed, DocBase64::base64StringFromText(form));
    EXPECT_EQ(DocBase64::textFromBase64String(packed), form);
}

// Only a JSON object or array is accepted. Absent, empty, malformed, truncated or scalar top-level
// input gives nullopt; objects come back as QVariantMap and arrays as lists, with objects nested
// inside arrays also converted to maps.
TEST(DocBase64Json, ContainersOnly)
{
    EXPECT_EQ(DocBase64::dictionaryWithJsonString(std::nullopt), std::nullopt);
    EXPECT_EQ(DocBase64::dictionaryWithJsonString(QString()), std::nullopt);
    EXPECT_EQ(DocBase64::dictionaryWithJsonString(QString("not json")), std::nullopt);
    EXPECT_EQ(DocBase64::dictionaryWithJsonString(QString("{\"a\":1")), std::nullopt);
    EXPECT_EQ(DocBase64::dictionaryWithJsonString(QString("5")), std::nullopt);
    EXPECT_EQ(DocBase64::dictionaryWithJsonString(QString("\"text\"")), std::nullopt);

    const auto emptyObject = DocBase64::dictionaryWithJsonString(QString("{}"));
    ASSERT_TRUE(emptyObject);
    // An empty object must still be engaged and hold a QVariantMap, so an empty reply is not
    // mistaken for a parse failure.
    EXPECT_EQ(emptyObject->typeId(), QMetaType::QVariantMap);
    EXPECT_TRUE(emptyObject->toMap().isEmpty());

    const auto nested = DocBase64::dictionaryWithJsonString(QString::fromUtf8("{\"result\":0,\"msg\":\"好\",\"list\":[{\"id\":\"7\"}]}"));
    ASSERT_TRUE(nested);
    const QVariantMap m = nested->toMap();
    EXPECT_EQ(m["result"].toInt(), 0);
    EXPECT_EQ(m["msg"].toString(), QString::fromUtf8("好"));
    EXPECT_EQ(m["list"].toList().at(0).toMap()["id"].toString(), QString("7"));

    const auto array = DocBase64::dictionaryWithJsonString(QString("[1,2]"));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->toList().size(), 2);
}

TEST(DocBase64Des, KnownVectorsAndKeyRule)
{
    // Vectors from the openssl command line (des-ecb, PKCS#7 padding).
    EXPECT_EQ(DocBase64::DESEncrypt("pelkin", "12345678"), hex("3d8774d1d8bac751"));
    // Key texts beyond 8 bytes are cut; shorter ones are zero-filled.
    EXPECT_EQ(DocBase64::DESEncrypt("pelkin", "1234567890abc"), hex("3d8774d1d8bac751"));
    // Eight plaintext bytes gain a whole pad block, so the output is 16 bytes. Its second block
    // equals the cipher text of empty input, because each block is enciphered alone and both of
    // those blocks are pure padding.
    EXPECT_EQ(DocBase64::DESEncrypt(QByteArray(), "key"), hex("a07f066e1882c4a1"));
    EXPECT_EQ(DocBase64::DESEncrypt("12345678", "key"), hex("b0c2813921c454baa07f066e1882c4a1"));

    EXPECT_EQ(DocBase64::DESDecrypt(hex("3d8774d1d8bac751"), "12345678"), QByteArray("pelkin"));
    // The lone pad block decrypts to an engaged empty array, not a failure.
    EXPECT_EQ(DocBase64::DESDecrypt(hex("a07f066e1882c4a1"), "key"), QByteArray());
    const QByteArray chinese = QString::fromUtf8("中文密钥测试").toUtf8();
    // Non-ASCII plaintext and key text must round-trip; the dereference relies on DESEncrypt
    // returning a value here.
    EXPECT_EQ(DocBase64::DESDecrypt(*DocBase64::DESEncrypt(chinese, QString::fromUtf8("钥匙")), QString::fromUtf8("钥匙")), chinese);

    // Not whole blocks, or a padding that does not check, is a failure.
    EXPECT_EQ(DocBase64::DESDecrypt(hex("3d8774d1d8bac7"), "12345678"), std::nullopt);
    // Empty cipher text has no padding to check, so it fails rather than returning empty bytes.
    EXPECT_EQ(DocBase64::DESDecrypt(QByteArray(), "12345678"), std::nullopt);
    // For this vector, the wrong key leaves padding that does not check, so the result is nullopt
    // rather than garbage bytes.
    EXPECT_EQ(DocBase64::DESDecrypt(hex("3d8774d1d8bac751"), "87654321"), std::nullopt);
}

TEST(DocBase64Decode, FirstDecodesFromManyThreadsAgree)
{
    const QByteArray payload = QString::fromUtf8("并发首次解码").toUtf8();
    const QString encoded = DocBase64::base64EncodedStringFrom(payload);
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    // Eight threads each run 200 rounds of a web-safe round trip, alternating padded and unpadded
    // output through i % 2, plus a CommonFunc decode. Each thread counts into its own slot of ok,
    // so no counter is shared, and every round must succeed.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                ok[t] += ZeqBase64::webSafeDecodeData(ZeqBase64::webSafeEncodeData(payload, i % 2)) == payload
                         && CommonFunc::dataWithBase64EncodedString(encoded) == payload;
        });
    for (auto &t : threads)
        t.join();
    for (int n : ok)
        EXPECT_EQ(n, 200);
}

// The standard decoder needs '=' fill to a multiple of four and uses '+' and '/'. The web-safe
// decoder accepts missing fill and uses '-' and '_'. Both reject whitespace, excess or interior
// fill and a lone trailing symbol.
TEST(ZeqBase64, StandardAndWebSafeDecoders)
{
    struct Case {
        const char *name;
        QByteArray in;
        std::optional<QByteArray> standard;
        std::optional<QByteArray> webSafe;
    } cases[] = {
        {"empty", "", QByteArray(), QByteArray()},
        {"padded", "YWI=", bytes("ab"), bytes("ab")},
        {"unpadded", "YWI", std::nullopt, bytes("ab")},
        {"wrong fill count", "YWI==", std::nullopt, std::nullopt},
        {"fill in the middle", "YQ==YWI=", std::nullopt, std::nullopt},
        {"lone symbol", "YWJjZ", std::nullopt, std::nullopt},
        {"plus and slash", "+/+/", hex("fbffbf"), std::nullopt},
        {"minus and underscore", "-_-_", std::nullopt, hex("fbffbf")},
        {"whitespace", "YW I=", std::nullopt, std::nullopt},
        {"our table's text", "q571", hex("ab9ef5"), hex("ab9ef5")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ZeqBase64::decodeData(c.in), c.standard) << c.name;
        EXPECT_EQ(ZeqBase64::decodeString(QString::fromLatin1(c.in)), c.standard) << c.name;
        EXPECT_EQ(ZeqBase64::webSafeDecodeData(c.in), c.webSafe) << c.name;
    }
    // stringByEncodingBytes uses the document table, as its "q571" for "abc" shows.
    // stringByWebSafeEncodingData uses standard letters and omits fill when its flag is false.
    EXPECT_EQ(ZeqBase64::webSafeEncodeData(hex("fbffbf"), true), QByteArray("-_-_"));
    EXPECT_EQ(ZeqBase64::stringByWebSafeEncodingData("ab", true), QString("YWI="));
    EXPECT_EQ(ZeqBase64::stringByWebSafeEncodingData("ab", false), QString("YWI"));
    EXPECT_EQ(ZeqBase64::stringByEncodingBytes("abc", 3), QString("q571"));
}

// The caller passes the table. The result is nullopt unless it holds exactly 64 distinct
// characters with no '='; a 63-character table, a duplicate 'A', '=' or 'é' in the last place each
// fail.
TEST(ZeqBase64, CallerTable)
{
    const QString standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    EXPECT_EQ(ZeqBase64::LoginstringByEncodingData("ab", standard), QString("YWI="));
    EXPECT_EQ(ZeqBase64::LoginstringByEncodingData("abc", QString::fromLatin1(qn::kDocBase64Symbols)), QString("q571"));
    EXPECT_EQ(ZeqBase64::LoginstringByEncodingData("ab", standard.left(63)), std::nullopt);
    EXPECT_EQ(ZeqBase64::LoginstringByEncodingData("ab", standard.left(63) + "A"), std::nullopt);
    EXPECT_EQ(ZeqBase64::LoginstringByEncodingData("ab", standard.left(63) + "="), std::nullopt);
    EXPECT_EQ(ZeqBase64::LoginstringByEncodingData("ab", standard.left(63) + QChar(0xE9)), std::nullopt);
}

// Only ASCII letters and digits are kept, in order. Punctuation, spaces, line breaks, 'é' and CJK
// characters are dropped, and a null string gives an empty one.
TEST(TransferredMeaning, KeepsAsciiLettersAndDigits)
{
    EXPECT_EQ(qn::TransferredMeaning::stingbyreplacestring(QString::fromUtf8("a-B_9 中é/Z\n0")), QString("aB9Z0"));
    EXPECT_EQ(qn::TransferredMeaning::stingbyreplacestring(QString()), QString());
}
