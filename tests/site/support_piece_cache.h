#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qn::test {

// The pieces of a small online document and the cache files that say
// where they come from and how long they are, written by hand as the
// document opener lays them out: "length.plist", "httpSource.plist",
// "headStatus.plist" and "pageStatus.plist", plus one folder per head.
struct PieceDoc {
    QString folder;            // the document folder
    QString host;              // piece host, e.g. the fake site's base address
    QString swf = QStringLiteral("swf77");
    QList<QByteArray> heads;   // the bytes of each head's "h.ebt"
    QList<QByteArray> pages;   // the bytes of each page file, in page order
    QList<int> pageHead;       // head number (from 1) of each page

    // Filled by write(): keys and addresses of each piece.
    QStringList headKeys, pageKeys;
    QStringList headUrls, pageUrls;

    // Writes the files. Lengths in "length.plist" are the pieces' sizes
    // unless overridden (-1 keeps the real size).
    bool write(const QList<qint64> &headLengths = {}, const QList<qint64> &pageLengths = {});

    QString headFolder(int head) const;   // 0-based head index
    QString pageFolder(int page) const;   // 0-based page
    static QString pageFileName(int page) { return QString::number(page + 1) + QStringLiteral(".ebt"); }
};

} // namespace qn::test
