#include "SiteSettings.h"

#include "AppPaths.h"

#include <QFileInfo>
#include <QSettings>
#include <QUrl>

namespace qn {
namespace {

struct Hosts {
    QString api;
    QString site;
    QString upload;
};

// Read and written on the main thread only, like every caller of the site.
Hosts &hosts()
{
    static Hosts h;
    return h;
}

QString trimmedBase(const QString &base)
{
    QString b = base.trimmed();
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    return b;
}

// A hand-written base address: only the web's schemes, with a host.
QString checkedBase(const QString &text)
{
    const QString base = trimmedBase(text);
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return QString();
    return base;
}

} // namespace

QString SiteSettings::apiBase() { return hosts().api; }
void SiteSettings::setApiBase(const QString &base) { hosts().api = trimmedBase(base); }
QString SiteSettings::siteBase() { return hosts().site; }
void SiteSettings::setSiteBase(const QString &base) { hosts().site = trimmedBase(base); }
QString SiteSettings::uploadBase() { return hosts().upload; }
void SiteSettings::setUploadBase(const QString &base) { hosts().upload = trimmedBase(base); }

bool SiteSettings::hasSite()
{
    return !hosts().api.isEmpty() && !hosts().site.isEmpty();
}

QString SiteSettings::settingsPath()
{
    return configFolder() + QStringLiteral("/site.ini");
}

bool SiteSettings::loadFile(const QString &path)
{
    reset();
    if (!QFileInfo(path).isFile())
        return false;
    const QSettings file(path, QSettings::IniFormat);
    Hosts &h = hosts();
    h.api = checkedBase(file.value(QStringLiteral("site/api")).toString());
    h.site = checkedBase(file.value(QStringLiteral("site/site")).toString());
    h.upload = checkedBase(file.value(QStringLiteral("site/upload")).toString());
    return hasSite();
}

QString SiteSettings::accountApiUrl()
{
    return join(apiBase(), QLatin1String(kAccountApiPath));
}

QString SiteSettings::join(const QString &base, const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return trimmedBase(base) + path;
    return trimmedBase(base) + QLatin1Char('/') + path;
}

void SiteSettings::reset()
{
    hosts() = Hosts();
}

} // namespace qn
