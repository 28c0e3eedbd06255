/*
 * Finds the page folder shipped beside the binary, or a test's override held in a function-local
 * static. It builds file addresses into that folder and tells whether a file address lies inside
 * it. It also maps a tab's stored address either to the bundled search page or to an absolute
 * http(s) address.
 */
#include "PageSet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace qn {

namespace {

QString &folderOverride()
{
    // An empty path means no override, so pageSetFolder() falls back to the application directory.
    static QString path;
    return path;
}

} // namespace

QString pageSetFolder()
{
    if (!folderOverride().isEmpty())
        return folderOverride();
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kPageSetName);
}

void setPageSetFolder(const QString &path)
{
    folderOverride() = path;
}

QUrl pageSetFileUrl(const QString &pageName, const QString &query)
{
    QUrl url = QUrl::fromLocalFile(pageSetFolder() + QLatin1Char('/') + pageName);
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

bool isPageSetFile(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    // canonicalFilePath() resolves links and gives an empty string for anything missing. A missing
    // folder or file is therefore refused, and a link pointing out of the folder does not count as
    // inside.
    const QString folder = QFileInfo(pageSetFolder()).canonicalFilePath();
    const QString file = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (folder.isEmpty() || file.isEmpty())
        return false;
    // The trailing slash keeps "SelvoDisk.bundle2/x" from matching, and it excludes the folder
    // itself.
    return file.startsWith(folder + QLatin1Char('/'));
}

std::optional<QUrl> webTabAddress(const QString &address)
{
    const QString searchPage = QLatin1String(kPageSetName) + QLatin1Char('/') + QLatin1String(kSearchPageName);
    if (address.contains(searchPage + QLatin1String("?cc=0")))
        return pageSetFileUrl(QLatin1String(kSearchPageName), QStringLiteral("cc=0"));
    if (address.contains(searchPage))
        return pageSetFileUrl(QLatin1String(kSearchPageName));
    const QUrl url(address, QUrl::StrictMode);
    // A relative or hostless address gives nothing; for example "http:foo" has no host.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

} // namespace qn
