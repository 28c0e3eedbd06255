/*
 * Finds and stores collection entries, with the kind deciding what identifies a document: local
 * ones by real path, web and local-xdf ones by file id. storeRecord refuses a record without such
 * a key. If an entry exists, it renames the first one when a name is given and keeps it otherwise;
 * it inserts only when none is found.
 */
#include "CollectionRecords.h"

#include "SQLTool.h"

#include <QDateTime>

namespace qn::collection {

namespace {

// The text a document's entries are found by, or none: an unknown kind or
// a record without its key names no document.
std::optional<QString> documentKey(const QString &kind, const CollectionFileModel &record)
{
    std::optional<QString> key;
    if (kind == QLatin1String("local"))
        key = record.fileRealPath;
    else if (kind == QLatin1String("web") || kind == QLatin1String("local-xdf"))
        key = record.fileId;
    if (!key || key->isEmpty())
        return std::nullopt;
    return key;
}

} // namespace

QList<CollectionFileModel> findRecords(SQLTool &store, const QString &kind, const CollectionFileModel &record,
                                       std::optional<quint64> page)
{
    const std::optional<QString> key = documentKey(kind, record);
    if (!key)
        return {};
    if (kind == QLatin1String("local"))
        return store.searchLocalCollectionModelsWithFilePath(*key, page);
    // Non-local kinds search by file id through the file-name query, limited to a page only when
    // one is given.
    return page ? store.searchCollectionModelWithFileName(key, *page, kind)
                : store.searchCollectionModelWithFileName(key, kind);
}

Stored storeRecord(SQLTool &store, const QString &kind, const CollectionFileModel &record,
                   const std::optional<QString> &name)
{
    if (!documentKey(kind, record))
        return Stored::Refused;
    // The lookup passes the record's currentPage through as given.
    const QList<CollectionFileModel> found = findRecords(store, kind, record, record.currentPage);
    if (!found.isEmpty()) {
        if (!name)
            return Stored::Kept;
        CollectionFileModel entry = found.first();
        entry.subTitle = *name;
        store.updateDataWithCollectionFileModel(entry);
        return Stored::Renamed;
    }
    CollectionFileModel entry = record;
    entry.type = kind;
    // The new entry's creation time is the current Unix time in seconds, as text, and its subtitle
    // is the name or empty.
    entry.createTime = QString::number(QDateTime::currentSecsSinceEpoch());
    entry.subTitle = name.value_or(QString(QLatin1String("")));
    store.insertDataWithCollectionFileModel(entry);
    return Stored::Inserted;
}

} // namespace qn::collection
