#include "BridgeMessages.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace qn {

namespace {

// Far above any command a page sends; keeps a runaway page from making
// the host parse megabytes per message.
constexpr qsizetype kMaxBodyLength = 1 << 20;

} // namespace

std::optional<QJsonValue> parseBridgeBody(const QString &json)
{
    if (json.isEmpty() || json.size() > kMaxBodyLength)
        return std::nullopt;
    // A document holds an array or object only: wrap the value and insist
    // on exactly one element, so "1],[2" is not taken for two.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json.toUtf8() + ']', &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().at(0);
}

std::optional<WebTabCommand> webTabCommand(const QJsonValue &body)
{
    if (!body.isArray())
        return std::nullopt;
    const QJsonArray array = body.toArray();
    if (array.size() < 2 || !array.at(0).isString() || !array.at(1).isString())
        return std::nullopt;
    const QString word = array.at(0).toString();
    const QString argument = array.at(1).toString();
    if (word == QLatin1String("config"))
        return WebTabCommand{WebTabCommand::Config, argument};
    if (word == QLatin1String("openurl"))
        return WebTabCommand{WebTabCommand::OpenUrl, argument};
    if (word == QLatin1String("copy"))
        return WebTabCommand{WebTabCommand::Copy, argument};
    return std::nullopt;
}

} // namespace qn
