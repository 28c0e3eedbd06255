// The bridge's message bodies and the web-page tab's command dispatcher:
// any text a page posts.
#include "BridgeMessages.h"
#include "ScriptCall.h"

#include <QJsonArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<QJsonValue> body = qn::parseBridgeBody(text)) {
        if (const std::optional<qn::WebTabCommand> command = qn::webTabCommand(*body))
            (void)qn::answerScript(QStringLiteral("cb"), {command->argument});
        // A page's callback name and arguments, as the hosts answer them.
        const QJsonArray array = body->toArray();
        (void)qn::answerScript(array.at(0).toString(), {array.at(1).toString(), array.at(2).toString()});
    }
    return 0;
}
