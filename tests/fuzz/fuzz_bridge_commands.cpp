// The bridge's message bodies and the command dispatchers of the web-page
// tab and the two panels: any text a page posts.
#include "BridgeMessages.h"
#include "PanelCommands.h"
#include "PanelDownload.h"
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
        for (const qn::PanelKind kind : {qn::PanelKind::Membership, qn::PanelKind::Update}) {
            if (const std::optional<qn::PanelCommand> command = qn::panelCommand(kind, *body, true)) {
                const QString address = qn::encodedDownloadAddress(command->text);
                (void)qn::isDownloadableAddress(address);
                (void)qn::suggestedDownloadName(command->text, command->text, address);
            }
            (void)qn::legacyPanelCommand(kind, array);
        }
        (void)qn::answerScript(array.at(0).toString(), {array.at(1).toString(), array.at(2).toString()});
    }
    return 0;
}
