/*
 * Asks the account API with act=if_apple_allow and turns any successful reply, whatever its body,
 * into the bytes "1". A failure passes its HttpError on unchanged.
 */
#include "PrivilegeManager.h"

#include "SiteSettings.h"

namespace qn {

void PrivilegeManager::showFunctionWithSuccess(std::function<void(const QByteArray &)> success,
                                               std::function<void(const HttpError &)> failure)
{
    HttpTool::getWithURL(
        SiteSettings::accountApiUrl(), {{QStringLiteral("act"), QStringLiteral("if_apple_allow")}},
        [success](const QByteArray &) {
            if (success)
                success(QByteArrayLiteral("1"));
        },
        [failure](const HttpError &error) {
            if (failure)
                failure(error);
        });
}

} // namespace qn
