/*
 * Keeps the site's base addresses and the two upload codes in one process-wide Hosts record, which
 * every SiteSettings accessor reads and writes. The setters only trim; loadFile resets everything
 * first, then fills each field from the INI file's [site] keys through stricter checks, so a bad
 * value leaves its host empty or its code at the default. join builds request addresses from these
 * bases.
 */
#include "SiteSettings.h"

#include "AppPaths.h"

#include <QFileInfo>
#include <QSettings>
#include <QUrl>

namespace qn {
namespace {

// Our own client's codes.
const QString kDefaultUploadUserCode = QStringLiteral("6A1F3C9E24B05D87E1C4A92F7B3D60E5");
const QString kDefaultUploadClientCode = QStringLiteral("D43B8E0C15F72A69C8E1B5047D2F9A3E");

// Empty host strings mean unset; the codes start at the built-in defaults, so reset() restores
// them as well.
struct Hosts {
    QString api;
    QString site;
    QString upload;
    QString reader;
    QString uploadUserCode = kDefaultUploadUserCode;
    QString uploadClientCode = kDefaultUploadClientCode;
};

// Read and written on the main thread only, like every caller of the site.
Hosts &hosts()
{
    // A function-local static, created on first use and shared by every accessor.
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
    // StrictMode refuses malformed text instead of correcting it, and a base with a query or
    // fragment is refused because join appends paths directly to it.
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return QString();
    return base;
}

// A code of 32 hexadecimal digits in upper case; anything else keeps ours.
QString checkedCode(const QString &text, const QString &fallback)
{
    // Lower-case digits are accepted and stored in upper case; a length of 31 or 33, or any
    // character that is not hexadecimal, keeps the fallback.
    const QString code = text.trimmed().toUpper();
    if (code.size() != 32)
        return fallback;
    for (const QChar c : code) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return fallback;
    }
    return code;
}

} // namespace

QString SiteSettings::apiBase() { return hosts().api; }
// Setters apply only trimmedBase, not checkedBase, so any text passed is kept apart from its
// surrounding blanks and trailing slashes.
void SiteSettings::setApiBase(const QString &base) { hosts().api = trimmedBase(base); }
QString SiteSettings::siteBase() { return hosts().site; }
void SiteSettings::setSiteBase(const QString &base) { hosts().site = trimmedBase(base); }
QString SiteSettings::uploadBase() { return hosts().upload; }
void SiteSettings::setUploadBase(const QString &base) { hosts().upload = trimmedBase(base); }
QString SiteSettings::readerBase() { return hosts().reader; }
void SiteSettings::setReaderBase(const QString &base) { hosts().reader = trimmedBase(base); }

QString SiteSettings::uploadUserCode() { return hosts().uploadUserCode; }
void SiteSettings::setUploadUserCode(const QString &code)
{
    hosts().uploadUserCode = checkedCode(code, kDefaultUploadUserCode);
}
QString SiteSettings::uploadClientCode() { return hosts().uploadClientCode; }
void SiteSettings::setUploadClientCode(const QString &code)
{
    hosts().uploadClientCode = checkedCode(code, kDefaultUploadClientCode);
}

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
    // Resetting first means a missing file or key leaves no earlier host or code behind.
    reset();
    if (!QFileInfo(path).isFile())
        return false;
    const QSettings file(path, QSettings::IniFormat);
    Hosts &h = hosts();
    h.api = checkedBase(file.value(QStringLiteral("site/api")).toString());
    h.site = checkedBase(file.value(QStringLiteral("site/site")).toString());
    h.upload = checkedBase(file.value(QStringLiteral("site/upload")).toString());
    h.reader = checkedBase(file.value(QStringLiteral("site/reader")).toString());
    h.uploadUserCode = checkedCode(file.value(QStringLiteral("site/uk")).toString(), kDefaultUploadUserCode);
    h.uploadClientCode = checkedCode(file.value(QStringLiteral("site/cc")).toString(), kDefaultUploadClientCode);
    // The upload and reader hosts are optional; only the API and site hosts decide the result.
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
    // Assigning a fresh Hosts clears all four bases and puts both codes back to their defaults.
    hosts() = Hosts();
}

} // namespace qn
