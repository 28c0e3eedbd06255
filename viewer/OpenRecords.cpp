/*
 * Turns what is known of an opened document into plain values: the page to open at, whether
 * history is kept, whether the feature switch is on, and the history row and collection record to
 * use. A record the store already found is reused; otherwise fill sets the fields both records
 * share. A local file takes the open time as its id and its base name as its name; online kinds
 * take the document key and title.
 */
#include "OpenRecords.h"

#include "SetupInfo.h"

#include <QFileInfo>

namespace qn::openrecords {

int rememberedPage(qint64 stored, int pageCount)
{
    // Any stored page outside 0 to pageCount-1 opens at 0; e.g. stored 12 with 10 pages gives 0,
    // and pageCount 0 always gives 0.
    return stored < 0 || stored >= pageCount ? 0 : int(stored);
}

bool keepsHistory(const QVariantMap &setupInfo)
{
    return setupValueIsOn(setupInfo, setupkeys::kKeepHistory);
}

bool featureSwitchOn(const QByteArray &reply)
{
    bool ok = false;
    // Surrounding whitespace is trimmed first, so "1\n" counts as on; text that is not an integer,
    // e.g. "on", leaves ok false.
    const long long value = QString::fromUtf8(reply).trimmed().toLongLong(&ok);
    return ok && value == 1;
}

namespace {

bool isLocal(const OpenedDocument &doc)
{
    return doc.kind == QLatin1String("local");
}

// The fields a new history row and a new collection record share.
template <class Record>
void fill(Record &r, const OpenedDocument &doc, const QString &openTime)
{
    const QFileInfo file(doc.filePath);
    r.fileId = isLocal(doc) ? openTime : doc.key;
    r.type = doc.kind;
    r.fileName = isLocal(doc) ? file.completeBaseName() : doc.title;
    r.fileCachePath = doc.documentFolder;
    r.fileRealPath = isLocal(doc) ? doc.filePath : doc.siteAddress;
    // A negative current page is stored as 0, since the field is unsigned.
    r.currentPage = quint64(std::max(0, doc.current));
    r.createTime = openTime;
}

} // namespace

HistoryFileModel historyRow(const QList<HistoryFileModel> &found, const OpenedDocument &doc, const QString &openTime)
{
    if (!found.isEmpty()) {
        HistoryFileModel row = found.first();
        row.createTime = openTime;
        // A row made when files of one name shared a folder points to the
        // folder this file has now.
        if (isLocal(doc))
            row.fileCachePath = doc.documentFolder;
        return row;
    }
    HistoryFileModel row;
    fill(row, doc, openTime);
    return row;
}

CollectionFileModel collectionRecord(const QList<CollectionFileModel> &found, const OpenedDocument &doc,
                                     const QString &openTime)
{
    // Unlike a history row, a found record comes back unchanged, its time included.
    if (!found.isEmpty())
        return found.first();
    CollectionFileModel record;
    fill(record, doc, openTime);
    // The format is upper-cased; a local "a.pdf" gives "PDF".
    record.fileFormat = (isLocal(doc) ? QFileInfo(doc.filePath).suffix() : doc.format).toUpper();
    record.pageCount = quint64(std::max(0, doc.pageCount));
    record.subTitle = QString();
    return record;
}

} // namespace qn::openrecords
