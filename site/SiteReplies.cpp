/*
 * Turns the site's reply bodies and fields into JSON objects and integers. Plain bodies go
 * straight to the JSON parser; encoded bodies are first checked as UTF-8, trimmed and decoded by
 * DocBase64, and then parsed by the same parser, which accepts only an object. The integer readers
 * clamp values that are too large instead of wrapping.
 */
#include "SiteReplies.h"

#include "DocBase64.h"

#include <QJsonDocument>
#include <QStringDecoder>

#include <cmath>
#include <limits>

#ifndef QN_SHORT_VERSION
// Builds that define no version report "0.0".
#define QN_SHORT_VERSION "0.0"
#endif

namespace qn {

long long integerValueOfText(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    constexpr long long kMax = std::numeric_limits<long long>::max();
    for (; i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        const int digit = text.at(i).unicode() - '0';
        // Stops before value * 10 + digit can pass kMax: for value 922337203685477580 and digit 8,
        // (kMax - 8) / 10 is 922337203685477579, so the text saturates to kMax, or to -kMax when
        // it is negative.
        if (value > (kMax - digit) / 10)
            return negative ? -kMax : kMax; // saturates like the platform's reader
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::optional<long long> integerValueOfJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Doubles at or beyond ±9.2e18 clamp to ±kMax, since converting a value outside long long
        // would be undefined; NaN reads as 0, and 3.9 truncates to 3, -3.9 to -3.
        constexpr double kLimit = 9.2e18;
        if (std::isnan(d))
            return 0;
        if (d >= kLimit)
            return std::numeric_limits<long long>::max();
        if (d <= -kLimit)
            return -std::numeric_limits<long long>::max();
        return static_cast<long long>(std::trunc(d));
    }
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::String:
        return integerValueOfText(value.toString());
    default:
        return std::nullopt;
    }
}

namespace {

std::optional<QJsonObject> objectFromUtf8(const QByteArray &utf8)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    // A parse error and a top-level array both give nothing, so callers only ever see objects.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

std::optional<QJsonObject> jsonObjectFromBody(const QByteArray &body)
{
    return objectFromUtf8(body);
}

std::optional<QJsonObject> jsonObjectFromEncodedText(const QString &text)
{
    const std::optional<QString> decoded = DocBase64::textFromBase64String(text);
    if (!decoded)
        return std::nullopt;
    return objectFromUtf8(decoded->toUtf8());
}

std::optional<QJsonObject> jsonObjectFromEncodedBody(const QByteArray &body)
{
    // Stateless decoding with hasError rejects bodies with invalid UTF-8 rather than going on with
    // replacement characters.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(body);
    if (utf8.hasError())
        return std::nullopt;
    // Trimming drops surrounding white space, such as a trailing newline, before the Base64 text
    // is decoded.
    return jsonObjectFromEncodedText(text.trimmed());
}

QString applicationShortVersion()
{
    return QStringLiteral(QN_SHORT_VERSION);
}

} // namespace qn
