#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace qn {

// How the client reads the site's replies.

// The integer value of a text as the site's clients read it: blanks, an
// optional sign, then decimal digits up to the first other character; 0
// when there is no number.
long long integerValueOfText(const QString &text);

// The integer value of a reply field ("result" and the like): numbers
// truncated, booleans 1 and 0, texts as integerValueOfText. Nothing for a
// missing field, null, an object or an array.
std::optional<long long> integerValueOfJson(const QJsonValue &value);

// A body that is plain JSON of an object; nothing for anything else (an
// HTML page, an array, broken JSON, bytes that are not UTF-8).
std::optional<QJsonObject> jsonObjectFromBody(const QByteArray &body);
// A body that is site-codec text of a JSON object; nothing otherwise.
std::optional<QJsonObject> jsonObjectFromEncodedBody(const QByteArray &body);
// The same for one field's site-codec text ("config_json").
std::optional<QJsonObject> jsonObjectFromEncodedText(const QString &text);

// The application's short version, as the site receives it.
QString applicationShortVersion();

} // namespace qn
