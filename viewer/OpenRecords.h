// The records a document controller fills when its document has opened,
// as values: which page it opens at, the history row and collection record
// it takes or makes, and what the preferences and the feature switch say.
// Nothing here touches the store, a widget or the network.
#pragma once

#include "FileModels.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace qn::openrecords {

// What the set-up knows of the opened document.
struct OpenedDocument {
    QString kind;           // "local", "web" or "local-xdf"
    QString key;            // the document key (file name, or site code)
    QString filePath;       // the file, or the folder's "doc.ybs"
    QString title;          // online kinds: the document's title
    QString format;         // online kinds: the format word
    QString documentFolder; // the document's folder in the cache folder
    QString siteAddress;    // online kinds: the document's page on the site
    int current = 0;
    int pageCount = 0;
};

// The page a document opens at: the stored page when it lies in the
// document, else the first.
int rememberedPage(qint64 stored, int pageCount);

// "setupInfo.plist" keeps new history rows unless its
// "quillnest-default-keephistory" is "NO".
bool keepsHistory(const QVariantMap &setupInfo);

// The feature switch's reply: its bytes as UTF-8 text taken as an integer;
// 1 shows the member buttons.
bool featureSwitchOn(const QByteArray &reply);

// The history row of the open: the first row found with the open time as
// its time (a local file's with its folder), or a new row filled for the
// document.
HistoryFileModel historyRow(const QList<HistoryFileModel> &found, const OpenedDocument &doc, const QString &openTime);

// The collection record of the open: the first record found, or a new one
// filled for the document (not stored).
CollectionFileModel collectionRecord(const QList<CollectionFileModel> &found, const OpenedDocument &doc,
                                     const QString &openTime);

} // namespace qn::openrecords
