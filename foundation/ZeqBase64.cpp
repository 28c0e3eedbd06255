/*
 * Encodes and decodes Base64 by handing fixed symbol strings to the shared base64core routines.
 * The plain encoders write kDocBase64Symbols with fill, and the decoders use tables built once
 * from the standard and URL-safe alphabets. String decoders first reject any character above 0x7F,
 * then decode the remaining bytes. A caller-supplied alphabet is validated before encoding, and a
 * separate helper reduces text to ASCII letters and digits.
 */
#include "ZeqBase64.h"

#include "Base64Core.h"
#include "DocBase64.h"

namespace qn {

namespace {

constexpr char kStandardSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kWebSafeSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

const base64core::DecodeTable &standardTable()
{
    // Built on the first call and kept; C++ runs a static's initialization only once, even across
    // threads.
    static const base64core::DecodeTable table = base64core::makeDecodeTable(kStandardSymbols);
    return table;
}

const base64core::DecodeTable &webSafeTable()
{
    static const base64core::DecodeTable table = base64core::makeDecodeTable(kWebSafeSymbols);
    return table;
}

std::optional<QByteArray> latin1Only(const QString &text)
{
    // Refusing every character above 0x7F means toLatin1 turns each remaining character into
    // exactly its own single byte.
    for (QChar c : text) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
    }
    return text.toLatin1();
}

} // namespace

QByteArray ZeqBase64::encodeData(const QByteArray &data)
{
    // true asks for the "=" fill, just as the padded flag does in webSafeEncodeData.
    return base64core::encode(data, kDocBase64Symbols, true);
}

QByteArray ZeqBase64::encodeBytes(const char *bytes, qsizetype length)
{
    // fromRawData wraps the caller's bytes without copying, so they must stay valid until encoding
    // returns.
    return encodeData(QByteArray::fromRawData(bytes, length));
}

QString ZeqBase64::stringByEncodingData(const QByteArray &data)
{
    return QString::fromLatin1(encodeData(data));
}

QString ZeqBase64::stringByEncodingBytes(const char *bytes, qsizetype length)
{
    return QString::fromLatin1(encodeBytes(bytes, length));
}

std::optional<QByteArray> ZeqBase64::decodeData(const QByteArray &data)
{
    return base64core::decodeStrict(data, standardTable(), true);
}

std::optional<QByteArray> ZeqBase64::decodeBytes(const char *bytes, qsizetype length)
{
    return decodeData(QByteArray::fromRawData(bytes, length));
}

std::optional<QByteArray> ZeqBase64::decodeString(const QString &text)
{
    const std::optional<QByteArray> ascii = latin1Only(text);
    if (!ascii)
        return std::nullopt;
    return decodeData(*ascii);
}

QByteArray ZeqBase64::webSafeEncodeData(const QByteArray &data, bool padded)
{
    return base64core::encode(data, kWebSafeSymbols, padded);
}

QString ZeqBase64::stringByWebSafeEncodingData(const QByteArray &data, bool padded)
{
    return QString::fromLatin1(webSafeEncodeData(data, padded));
}

std::optional<QByteArray> ZeqBase64::webSafeDecodeData(const QByteArray &data)
{
    return base64core::decodeStrict(data, webSafeTable(), false);
}

std::optional<QByteArray> ZeqBase64::webSafeDecodeString(const QString &text)
{
    const std::optional<QByteArray> ascii = latin1Only(text);
    if (!ascii)
        return std::nullopt;
    return webSafeDecodeData(*ascii);
}

std::optional<QString> ZeqBase64::LoginstringByEncodingData(const QByteArray &data, const QString &charset)
{
    // size counts UTF-16 units, so the loop below still checks each unit.
    if (charset.size() != 64)
        return std::nullopt;
    // The zero-filled 65th byte leaves symbols a terminated string.
    char symbols[65] = {};
    bool seen[128] = {};
    for (int i = 0; i < 64; ++i) {
        const char16_t c = charset.at(i).unicode();
        // The range tests come first, so seen is indexed only below 127; a charset repeating "A"
        // fails at the second "A".
        if (c < 33 || c > 126 || c == u'=' || seen[c])
            return std::nullopt;
        seen[c] = true;
        symbols[i] = static_cast<char>(c);
    }
    return QString::fromLatin1(base64core::encode(data, symbols, true));
}

QString TransferredMeaning::stingbyreplacestring(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Anything else is dropped, so "a-b_1é" gives "ab1".
        if ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'))
            out.append(c);
    }
    return out;
}

} // namespace qn
