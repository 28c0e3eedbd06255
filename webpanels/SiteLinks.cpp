/*
 * Classifies addresses as site links and decides how the web-page tab answers a navigation.
 * isSiteHostUrl compares scheme, host and port against the configured site and API bases, and
 * isTrustedPageUrl adds files of the page set. matchLink checks fixed text patterns anywhere in
 * the address plus path prefixes that count only on site hosts. siteLinkKind ranks those matches,
 * and webTabLinkAction applies that ranking after its own new-window and scheme checks.
 */
#include "SiteLinks.h"

#include "PageSet.h"
#include "SiteSettings.h"

namespace qn {

namespace {

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
}

bool sameOrigin(const QUrl &url, const QString &base)
{
    const QUrl baseUrl(base);
    // A base that fails to parse or has no host matches no address.
    if (!baseUrl.isValid() || baseUrl.host().isEmpty())
        return false;
    // Scheme and host compare case-insensitively; path, query and user info are ignored.
    return url.scheme().toLower() == baseUrl.scheme().toLower() &&
           url.host().toLower() == baseUrl.host().toLower() && effectivePort(url) == effectivePort(baseUrl);
}

} // namespace

bool isSiteHostUrl(const QUrl &url)
{
    if (!url.isValid() || !isWebScheme(url))
        return false;
    return sameOrigin(url, SiteSettings::siteBase()) || sameOrigin(url, SiteSettings::apiBase());
}

bool isTrustedPageUrl(const QUrl &url)
{
    return isSiteHostUrl(url) || isPageSetFile(url);
}

namespace {

struct LinkMatch {
    bool tag = false;
    bool document = false;
    bool bookList = false;
};

LinkMatch matchLink(const QString &address)
{
    const auto has = [&](const char *pattern) { return address.contains(QLatin1String(pattern)); };
    const QUrl url(address);
    const QString path = isSiteHostUrl(url) ? url.path() : QString();
    const auto on = [&](const char *prefix) { return path.startsWith(QLatin1String(prefix)); };
    LinkMatch match;
    match.tag = has("com/tag") || has("cn/tag") || on("/tag");
    match.document = has("com/p-") || has("cn/p-") || on("/p-");
    match.bookList = has("com/b-") || on("/b-");
    return match;
}

} // namespace

SiteLinkKind siteLinkKind(const QString &address)
{
    const LinkMatch match = matchLink(address);
    // Order decides overlaps: an address matching both the tag and document patterns is a Tag.
    if (match.tag)
        return SiteLinkKind::Tag;
    if (match.document)
        return SiteLinkKind::Document;
    if (match.bookList)
        return SiteLinkKind::BookList;
    return SiteLinkKind::Other;
}

TabLinkAction webTabLinkAction(const QUrl &target, bool newWindow, bool mainFrame, const QString &storedAddress,
                               bool firstPage)
{
    // Checked before the scheme, so a new-window request is loaded in place whatever its scheme or
    // frame.
    if (newWindow)
        return TabLinkAction::LoadInPlace;
    // Only main-frame navigations are cancelled by scheme; a subframe load of another scheme goes
    // on to classification and is usually allowed.
    if (mainFrame && !isWebScheme(target) && !isPageSetFile(target) && target != QUrl(QStringLiteral("about:blank")))
        return TabLinkAction::Cancel;
    // Classified in fully encoded form, so the patterns are matched against percent-encoded text.
    const QString address = target.toString(QUrl::FullyEncoded);
    switch (siteLinkKind(address)) {
    case SiteLinkKind::Tag:
        return firstPage ? TabLinkAction::OpenElsewhere : TabLinkAction::Allow;
    case SiteLinkKind::Document:
        return TabLinkAction::OpenElsewhere;
    case SiteLinkKind::BookList:
        // The tab's own address, whatever else it names.
        return matchLink(storedAddress).bookList ? TabLinkAction::Allow : TabLinkAction::OpenElsewhere;
    case SiteLinkKind::Other:
        break;
    }
    return TabLinkAction::Allow;
}

bool isOpenableWebAddress(const QString &address)
{
    return webTabAddress(address).has_value();
}

} // namespace qn
