#pragma once

#include <QString>
#include <QUrl>

namespace qn {

// What a site address names. Addresses are recognised by the site's fixed
// patterns ("com/p-", "cn/p-", "com/tag", "cn/tag", "com/b-") and, on the
// configured site hosts (whose names need not end in "com" or "cn"), by
// the same paths ("/p-", "/tag", "/b-").
enum class SiteLinkKind { Document, Tag, BookList, Other };
SiteLinkKind siteLinkKind(const QString &address);

// An http or https address on the site or its API host (scheme, host and
// port as configured).
bool isSiteHostUrl(const QUrl &url);

// A page that may drive the application through the bridge: one on the
// site hosts, or a file of our page set.
bool isTrustedPageUrl(const QUrl &url);

// The web-page tab's answer to one navigation.
enum class TabLinkAction {
    Allow,
    Cancel,            // nothing happens
    OpenElsewhere,     // cancelled; the address goes to the window's opener
    LoadInPlace,       // a new-window request: loaded in this tab instead
};

// The web-page tab's link policy, first match wins: a new-window request
// loads in place; a tag link opens elsewhere from a start-page tab, else
// navigates; a document link opens elsewhere; a book-list link navigates
// only in a tab opened on a book-list address, else opens elsewhere.
// Main-frame navigations to anything but http, https, our page set or
// "about:blank" are cancelled. storedAddress is the address the tab was
// opened with.
TabLinkAction webTabLinkAction(const QUrl &target, bool newWindow, bool mainFrame, const QString &storedAddress,
                               bool firstPage);

// An address a page may ask a tab to open ("openurl"): absolute http or
// https, or one naming our search page.
bool isOpenableWebAddress(const QString &address);

} // namespace qn
