/*
 * Routes an open request to one thing to open: a link in the custom scheme becomes a digits-only
 * code, and anything else becomes a local path. routeOpenRequest takes the first item given,
 * decodes a link's payload with decodeLinkPayload, cuts the code out with codeBetweenPAndHtml,
 * then checks it with isAsciiDigits.
 */
#include "OpenRequest.h"

#include "DocBase64.h"

namespace qn {
namespace {

const QString kLinkScheme = QStringLiteral("pelkin://");

bool isAsciiDigits(const QString &text)
{
    // Empty text fails, so an empty code is never accepted.
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

std::optional<QString> decodeLinkPayload(const QString &payload)
{
    return DocBase64::textFromBase64String(payload);
}

std::optional<QString> codeBetweenPAndHtml(const QString &address)
{
    if (address.isEmpty() || !address.contains(QLatin1String("p-")))
        return std::nullopt;
    qsizetype start = -1, end = -1;
    // Each "p-" met before the first ".html" moves start past it, so the last one wins:
    // "x/p-1p-23.html" gives "23".
    for (qsizetype i = 0; i + 5 <= address.size(); ++i) {
        if (QStringView(address).mid(i, 2) == QLatin1String("p-"))
            start = i + 2;
        if (QStringView(address).mid(i, 5) == QLatin1String(".html")) {
            end = i;
            break;
        }
    }
    // No ".html", no "p-" before it, or nothing between them ("p-.html") gives no code.
    if (end < 0 || start < 0 || start >= end)
        return std::nullopt;
    return address.mid(start, end - start);
}

OpenRoute routeOpenRequest(const std::optional<QStringList> &paths, const std::optional<QList<QUrl>> &urls,
                           const std::optional<QString> &filename)
{
    // One request opens at most one thing: the first item.
    bool fromUrls = false;
    QString text;
    if (paths && !paths->isEmpty()) {
        text = paths->first();
    } else if (urls && !urls->isEmpty()) {
        text = urls->first().toString(QUrl::FullyEncoded);
        fromUrls = true;
    } else if (filename) {
        text = *filename;
    } else {
        return {};
    }

    if (text.contains(kLinkScheme)) {
        const std::optional<QString> decoded = decodeLinkPayload(text.mid(kLinkScheme.size()));
        if (!decoded)
            return {OpenRoute::NoDocument, {}};
        const std::optional<QString> code = codeBetweenPAndHtml(*decoded);
        // The code names a cache folder later: digits only, so a link can
        // neither reach another folder nor name a local file.
        if (!code || !isAsciiDigits(*code))
            return {OpenRoute::NoDocument, {}};
        return {OpenRoute::Pid, *code};
    }
    // Only a request made of URLs is turned into a local path; a path or filename containing
    // "file:" is kept as given.
    if (text.contains(QLatin1String("file:")) && fromUrls)
        text = urls->first().toLocalFile();
    // A URL with no local file returns the default route, as when nothing was given.
    if (text.isEmpty())
        return {};
    return {OpenRoute::FilePath, text};
}

} // namespace qn
