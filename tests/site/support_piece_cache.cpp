#include "support_piece_cache.h"

#include "DocBase64.h"
#include "Plist.h"

#include <QDir>
#include <QVariantList>
#include <QVariantMap>

namespace qn::test {

QString PieceDoc::headFolder(int head) const
{
    return folder + QLatin1Char('/') + QString::number(head + 1);
}

QString PieceDoc::pageFolder(int page) const
{
    return headFolder(pageHead.value(page, 1) - 1);
}

bool PieceDoc::write(const QList<qint64> &headLengths, const QList<qint64> &pageLengths)
{
    QVariantList headLengthTexts, pageLengthTexts, headAddresses, pageAddresses, ebtNumber;
    QVariantList headStatus, pageStatus;
    headKeys.clear();
    pageKeys.clear();
    headUrls.clear();
    pageUrls.clear();
    auto address = [this](const QString &key) {
        return host + QStringLiteral("/getebt-") + DocBase64::base64StringFromText(key) + QStringLiteral(".ebt");
    };
    for (int i = 0; i < heads.size(); ++i) {
        const qint64 length = headLengths.value(i, -1) >= 0 ? headLengths.value(i) : heads[i].size();
        const QString n = QString::number(i + 1);
        headLengthTexts.append(QString::number(length));
        // A head's key: its number, 0, its length and the document's piece id.
        const QString key = QStringLiteral("%1-0-%2-%3").arg(n, QString::number(length), swf);
        headKeys.append(key);
        headUrls.append(address(key));
        headAddresses.append(headUrls.last());
        headStatus.append(qint64(0));
        if (!QDir().mkpath(headFolder(i)))
            return false;
    }
    int previousHead = 1;
    for (int p = 0; p < pages.size(); ++p) {
        const qint64 length = pageLengths.value(p, -1) >= 0 ? pageLengths.value(p) : pages[p].size();
        const int e = pageHead.value(p, 1);
        pageLengthTexts.append(QString::number(length));
        // A page's key: its head, its piece number, its length and the piece id.
        const QString key = QStringLiteral("%1-%2-%3-%4")
                                .arg(QString::number(e), QString::number(500 + p), QString::number(length), swf);
        pageKeys.append(key);
        pageUrls.append(address(key));
        pageAddresses.append(pageUrls.last());
        pageStatus.append(qint64(0));
        if (e != previousHead) {
            ebtNumber.append(QString::number(p + 1));
            previousHead = e;
        }
    }
    ebtNumber.append(QString::number(pages.size() + 1));

    const QVariantMap lengths{{QStringLiteral("headFileLengthArray"), headLengthTexts},
                              {QStringLiteral("pageFileLengthArray"), pageLengthTexts}};
    const QVariantMap sources{{QStringLiteral("head"), headAddresses},
                              {QStringLiteral("page"), pageAddresses},
                              {QStringLiteral("ebtNumber"), ebtNumber}};
    return plistWriteFile(folder + QStringLiteral("/length.plist"), lengths) &&
           plistWriteFile(folder + QStringLiteral("/httpSource.plist"), sources) &&
           plistWriteFile(folder + QStringLiteral("/headStatus.plist"), headStatus) &&
           plistWriteFile(folder + QStringLiteral("/pageStatus.plist"), pageStatus);
}

} // namespace qn::test
