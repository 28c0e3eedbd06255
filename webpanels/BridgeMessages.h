#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace qn {

// The body of a bridge message as the page's shim sent it: the JSON text
// of one value. Nothing when it is not one JSON value or is too long.
std::optional<QJsonValue> parseBridgeBody(const QString &json);

// The web-page tab's commands: "config" (a button type), "openurl" (an
// address), "copy" (a text).
struct WebTabCommand {
    enum Kind { Config, OpenUrl, Copy };
    Kind kind;
    QString argument;
};

// A command array [word, argument, …]: nothing when the body is not an
// array of at least two elements, the word is unknown or the argument is
// not a text.
std::optional<WebTabCommand> webTabCommand(const QJsonValue &body);

} // namespace qn
