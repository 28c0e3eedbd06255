#include "VersionViewController.h"

#include "SiteSettings.h"

#include <QUrl>

namespace qn {

VersionViewController::VersionViewController(QObject *parent) : SitePanelController(PanelKind::Update, parent) {}

QString VersionViewController::pageAddress(const QString &token, const QString &current, const QString &latest)
{
    if (!SiteSettings::hasSite())
        return {};
    const auto encoded = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    return SiteSettings::accountApiUrl() + QStringLiteral("?act=updateshow&token=%1&current=%2&new=%3")
                                               .arg(encoded(token), encoded(current), encoded(latest));
}

} // namespace qn
