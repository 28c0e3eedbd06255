/*
 * Builds the site's update page address from the account API URL, with the act, current and new
 * query items, and hands it to the desktop to open in the user's browser.
 */
#include "SoftwareUpdater.h"

#include "AccountTool.h"
#include "SiteReplies.h"
#include "SiteSettings.h"

#include <QDesktopServices>
#include <QUrlQuery>

namespace qn {

QUrl SoftwareUpdater::updatePageUrl()
{
    QUrl url(SiteSettings::accountApiUrl());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("act"), QStringLiteral("updateshow"));
    query.addQueryItem(QStringLiteral("current"), applicationShortVersion());
    query.addQueryItem(QStringLiteral("new"), AccountTool::accountValue(AccountKeys::kNewVersion));
    url.setQuery(query);
    return url;
}

bool SoftwareUpdater::checkForUpdates()
{
    return QDesktopServices::openUrl(updatePageUrl());
}

} // namespace qn
