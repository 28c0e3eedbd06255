#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qn {

// A second Base64 codec. The plain encoders write the site's symbol table
// (kDocBase64Symbols) with "=" fill; the plain decoders read the standard
// RFC 4648 alphabet and require the fill. The web-safe pair uses the
// RFC 4648 URL-safe alphabet with the fill optional.
class ZeqBase64 {
public:
    ZeqBase64() = delete;

    static QByteArray encodeData(const QByteArray &data);
    static QByteArray encodeBytes(const char *bytes, qsizetype length);
    static QString stringByEncodingData(const QByteArray &data);
    static QString stringByEncodingBytes(const char *bytes, qsizetype length);

    static std::optional<QByteArray> decodeData(const QByteArray &data);
    static std::optional<QByteArray> decodeBytes(const char *bytes, qsizetype length);
    static std::optional<QByteArray> decodeString(const QString &text);

    static QByteArray webSafeEncodeData(const QByteArray &data, bool padded);
    static QString stringByWebSafeEncodingData(const QByteArray &data, bool padded);
    static std::optional<QByteArray> webSafeDecodeData(const QByteArray &data);
    static std::optional<QByteArray> webSafeDecodeString(const QString &text);

    // Encodes with the caller's table, "=" fill. Absent unless charset is
    // 64 distinct printable ASCII symbols, none of them "=".
    static std::optional<QString> LoginstringByEncodingData(const QByteArray &data, const QString &charset);
};

// Reduces a text to its ASCII letters and digits, in order.
class TransferredMeaning {
public:
    TransferredMeaning() = delete;

    static QString stingbyreplacestring(const QString &text);
};

} // namespace qn
