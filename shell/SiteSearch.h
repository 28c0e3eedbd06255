#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace qn {

// The suggestion endpoint on the site address.
inline constexpr const char *kSiteSearchPath = "/search/qpApi.do?";
// At most this many documents of a reply enter the list, after the typed
// text's own row.
inline constexpr qsizetype kMaxSuggestedDocuments = 9;

// One row of the site search suggestions. Every field is text as received.
struct SearchListMode {
    QString name;      // the row text
    QString docfomat;  // the document format, lower case
    QString imagename; // the row's icon
    QString p_code;    // the document's site code
    QString pagecount; // the page count

    // A document row from one reply element ("title", "docformat",
    // "pagecount", "p_code"): its title and page count as the row text,
    // its icon by format.
    static SearchListMode initContentWithDic(const QVariantMap &dic);
    // The first row: the typed text itself, with the search icon.
    static SearchListMode typedTextRow(const QString &text);

    bool operator==(const SearchListMode &) const = default;
};

// The icon of a document format given in lower case.
QString imageNameForFormat(const QString &lowerFormat);

// The documents of a suggestion reply: a JSON array of objects, of which
// the first kMaxSuggestedDocuments count. Anything else is no documents.
QList<SearchListMode> suggestedDocuments(const QByteArray &body);

// Where an address rule sends a text.
struct SearchAddress {
    enum Kind {
        Open,   // `address` goes to the window's opener
        Nothing,
        NoSite, // the tag search needs the site and none is configured
    };
    Kind kind = Nothing;
    QString address;
    bool operator==(const SearchAddress &) const = default;
};

// The header's rule for a confirmed text, first match wins: a document
// link as it is; a "pelkin://" link by its decoded address (one that does
// not decode opens nothing); otherwise the site's tag search for the text.
// siteBase empty: no site.
SearchAddress headerAddressForText(const QString &text, const QString &siteBase);
// The same without the "pelkin://" step, for a chosen list row.
SearchAddress windowAddressForText(const QString &text, const QString &siteBase);

// A document page: "com/p" or "cn/p" in the text, or the configured site
// address followed by "/p-", ASCII digits and ".html".
bool isSearchDocumentLink(const QString &text, const QString &siteBase);

// "<site>/dtag/" and the text percent-escaped: UTF-8, every character
// outside the URL's legal set escaped, "!,'()*+-./:;=?@_~%#[]" kept.
QString tagSearchAddress(const QString &siteBase, const QString &text);

// What choosing row `row` opens: row 0 by the window's rule for its text,
// a document row by its page "<site>/p-<code>.html". A code that is not
// ASCII digits opens nothing.
SearchAddress rowAddress(const QList<SearchListMode> &rows, qsizetype row, const QString &siteBase);

} // namespace qn
