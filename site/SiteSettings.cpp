#include "SiteSettings.h"

namespace qn {
namespace {

// Reserved names (RFC 2606): the real hosts are a deployment choice.
const QString kDefaultApiBase = QStringLiteral("https://api.quillnest.example");
const QString kDefaultSiteBase = QStringLiteral("https://www.quillnest.example");
const QString kDefaultUploadBase = QStringLiteral("https://upload.quillnest.example");
// Our own client's codes; a deployment may set others.
const QString kDefaultUploadUserCode = QStringLiteral("6A1F3C9E24B05D87E1C4A92F7B3D60E5");
const QString kDefaultUploadClientCode = QStringLiteral("D43B8E0C15F72A69C8E1B5047D2F9A3E");

struct Hosts {
    QString api = kDefaultApiBase;
    QString site = kDefaultSiteBase;
    QString upload = kDefaultUploadBase;
    QString uploadUserCode = kDefaultUploadUserCode;
    QString uploadClientCode = kDefaultUploadClientCode;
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

} // namespace

QString SiteSettings::apiBase() { return hosts().api; }
void SiteSettings::setApiBase(const QString &base) { hosts().api = trimmedBase(base); }
QString SiteSettings::siteBase() { return hosts().site; }
void SiteSettings::setSiteBase(const QString &base) { hosts().site = trimmedBase(base); }
QString SiteSettings::uploadBase() { return hosts().upload; }
void SiteSettings::setUploadBase(const QString &base) { hosts().upload = trimmedBase(base); }

QString SiteSettings::uploadUserCode() { return hosts().uploadUserCode; }
void SiteSettings::setUploadUserCode(const QString &code) { hosts().uploadUserCode = code.trimmed().toUpper(); }
QString SiteSettings::uploadClientCode() { return hosts().uploadClientCode; }
void SiteSettings::setUploadClientCode(const QString &code) { hosts().uploadClientCode = code.trimmed().toUpper(); }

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
