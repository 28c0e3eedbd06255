/*
 * Builds the cache folder for a small online document. It describes the pieces as information XML,
 * runs that through the real cache builder, and reads back the httpSource.plist the builder wrote.
 * write() fills folder, keys and addresses from that plist. headFolder and pageFolder work out
 * where each piece belongs using the same 1-based numbering.
 */
#include "support_piece_cache.h"

#include "DocBase64.h"
#include "FiledMessage.h"
#include "Plist.h"
#include "support_cachefolder.h"
#include "writer_docinfo.h"

#include <QDir>
#include <QVariantList>
#include <QVariantMap>

namespace qn::test {
namespace {

// The addresses of a httpSource.plist list, and the piece key inside each.
bool readAddresses(const QVariant &list, const QString &host, QStringList &urls, QStringList &keys)
{
    // Each address must read host/getebt-<key in DocBase64>.ebt. The 4 taken off the length is the
    // ".ebt" suffix.
    const QString prefix = host + QStringLiteral("/getebt-");
    for (const QVariant &v : list.toList()) {
        const QString url = v.toString();
        // One malformed address fails the whole list rather than being skipped.
        if (!url.startsWith(prefix) || !url.endsWith(QStringLiteral(".ebt")))
            return false;
        const std::optional<QString> key =
            DocBase64::textFromBase64String(url.mid(prefix.size(), url.size() - prefix.size() - 4));
        if (!key || key->isEmpty())
            return false;
        urls.append(url);
        keys.append(*key);
    }
    return true;
}

} // namespace

QString PieceDoc::headFolder(int head) const
{
    // Head folders are numbered from 1, so head index 0 lives in folder/1.
    return folder + QLatin1Char('/') + QString::number(head + 1);
}

QString PieceDoc::pageFolder(int page) const
{
    // pageHead holds 1-based head numbers and defaults to 1. For example, pageHead[2] == 3 sends
    // page 2 to headFolder(2), which is folder/3.
    return headFolder(pageHead.value(page, 1) - 1);
}

bool PieceDoc::write(const QList<qint64> &headLengths, const QList<qint64> &pageLengths)
{
    // The counter gives each write a new code above 70000, so two builds in one run never share a
    // folder.
    static int serial = 0;
    fx::DocInfo info;
    info.code = QString::number(70000 + ++serial);
    info.ebtHost = host;
    info.swf = swf;
    info.pageCount = QString::number(pages.size());
    for (int i = 0; i < heads.size(); ++i) {
        // A missing or negative entry keeps the real byte size. A non-negative override lets a
        // test claim a length the bytes do not have.
        const qint64 length = headLengths.value(i, -1) >= 0 ? headLengths.value(i) : heads[i].size();
        info.heads.append({QString::number(i + 1), QString::number(length)});
    }
    for (int p = 0; p < pages.size(); ++p) {
        const qint64 length = pageLengths.value(p, -1) >= 0 ? pageLengths.value(p) : pages[p].size();
        // The page's own number, its head number, 500 + p, the fixed 600 and 800, and finally its
        // length.
        info.pages.append({QString::number(p + 1), QString::number(pageHead.value(p, 1)), QString::number(500 + p),
                           QStringLiteral("600"), QStringLiteral("800"), QString::number(length)});
    }
    folder = FiledMessage::documentFolder(info.code);
    // The folder is cleared first so that no files from an earlier build under the same path can
    // remain.
    QDir(folder).removeRecursively();
    if (!buildAndWait(parsedInfo(info), info.code, folder))
        return false;

    headKeys.clear();
    pageKeys.clear();
    headUrls.clear();
    pageUrls.clear();
    const QVariantMap sources = plistReadFile(folder + QStringLiteral("/httpSource.plist"), qn::kSettingsPlistBound).toMap();
    // The counts are compared as well, because readAddresses accepts an empty or absent list.
    return readAddresses(sources.value(QStringLiteral("head")), host, headUrls, headKeys) &&
           readAddresses(sources.value(QStringLiteral("page")), host, pageUrls, pageKeys) &&
           headUrls.size() == heads.size() && pageUrls.size() == pages.size();
}

} // namespace qn::test
