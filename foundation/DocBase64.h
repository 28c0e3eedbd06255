#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace qn {

// The site's symbol table: 64 symbols that pass through URL paths, query
// strings, form fields and "pelkin://" links unescaped, so encoded text
// never needs percent-encoding. Shared with the site; it never changes.
inline constexpr char kDocBase64Symbols[] = "fa0mBNSrG7kyxWEZ9wADzd5RqjuX_e4OT2g1n-Itc86CPLQbsUivVloYKpMhFHJ3";
inline constexpr char kDocBase64Fill = '=';

// The text codec shared with the site: Base64 bit packing (three bytes to
// four symbols, "=" fill, no line breaks) over kDocBase64Symbols, plus the
// form packing of parameter sets, JSON reading and single DES.
class DocBase64 {
public:
    DocBase64() = delete;

    // Absent or empty text gives "", otherwise the encoded UTF-8 bytes.
    static QString base64StringFromText(const std::optional<QString> &text);
    // Absent or empty text, and text that does not decode, give "". Bytes
    // that are not UTF-8 give absent.
    static std::optional<QString> textFromBase64String(const std::optional<QString> &text);

    static QString base64EncodedStringFrom(const QByteArray &bytes);
    // Skips whitespace and "=" wherever they stand. Absent for a byte
    // outside the table, non-ASCII text or a lone symbol in the last group.
    static std::optional<QByteArray> dataWithBase64EncodedString(const QString &text);
    static std::optional<QByteArray> dataWithBase64EncodedString(const QByteArray &ascii);

    // "k1=v1&k2=v2" in the map's key order, unescaped, then encoded as text.
    // Texts go as they are, numbers in decimal, booleans as 1 and 0.
    static QString base64StringFormDictionary(const QVariantMap &dictionary);
    // The unencoded form text that base64StringFormDictionary encodes.
    static QString formText(const QVariantMap &dictionary);

    // The top-level JSON container (QVariantMap or QVariantList); absent
    // for absent text, bad JSON or a top level that is not a container.
    static std::optional<QVariant> dictionaryWithJsonString(const std::optional<QString> &text);

    // Single DES, ECB, PKCS#7 padding. The key is the first 8 UTF-8 bytes
    // of the key text, zero-filled. Absent on failure (bad padding, a
    // length that is not whole blocks, no DES in the crypto library).
    static std::optional<QByteArray> DESEncrypt(const QByteArray &data, const QString &key);
    static std::optional<QByteArray> DESDecrypt(const QByteArray &data, const QString &key);
};

// The older name of the same codec: identical results over the same table.
class CommonFunc {
public:
    CommonFunc() = delete;

    static QString base64StringFromText(const std::optional<QString> &text);
    static std::optional<QString> textFromBase64String(const std::optional<QString> &text);
    static QString base64EncodedStringFrom(const QByteArray &bytes);
    static std::optional<QByteArray> dataWithBase64EncodedString(const QString &text);
};

} // namespace qn
