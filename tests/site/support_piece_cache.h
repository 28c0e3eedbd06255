#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qn::test {

// The pieces of a small online document and its cache folder, built by the
// cache builder from information made for these pieces, so the downloader
// reads the lengths, addresses and statuses the opener really writes.
struct PieceDoc {
    QString host;              // piece host, e.g. the fake site's base address
    QString swf = QStringLiteral("swf77");
    QList<QByteArray> heads;   // the bytes of each head's "h.ebt"
    QList<QByteArray> pages;   // the bytes of each page file, in page order
    QList<int> pageHead;       // head number (from 1) of each page

    // Filled by write(): the document folder (in the cache folder, under a
    // code of its own), and the key and address of each piece.
    QString folder;
    QStringList headKeys, pageKeys;
    QStringList headUrls, pageUrls;

    // Builds the folder afresh. The information gives the pieces' sizes as
    // their lengths unless overridden (-1 keeps the real size).
    bool write(const QList<qint64> &headLengths = {}, const QList<qint64> &pageLengths = {});

    QString headFolder(int head) const;   // 0-based head index
    QString pageFolder(int page) const;   // 0-based page
    static QString pageFileName(int page) { return QString::number(page + 1) + QStringLiteral(".ebt"); }
};

} // namespace qn::test
