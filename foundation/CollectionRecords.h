#pragma once

#include "FileModels.h"

#include <QList>
#include <QString>

#include <optional>

namespace qn {

class SQLTool;

// Which stored collection entries belong to a document: the one rule the
// open, the add-to-collections sheet and the document's own record use.
// A "local" document is its file, so its entries are found by fileRealPath
// (two files of one name never share entries); a "web" or "local-xdf"
// document by fileId together with its own kind. Any other kind, or a
// record without its key, belongs to nothing.
namespace collection {

// The document's entries, on every page or on one page.
QList<CollectionFileModel> findRecords(SQLTool &store, const QString &kind, const CollectionFileModel &record,
                                       std::optional<quint64> page = std::nullopt);

enum class Stored {
    Inserted, // a new entry for the record's page
    Renamed,  // the page's entry took the name
    Kept,     // the page had an entry and no name was given
    Refused,  // the record names no document
};

// Stores the record's page (its currentPage) once: the page's existing
// entry keeps its place and gets the name, if one is given; otherwise the
// record is inserted with createTime now and the name ("" without one) as
// subTitle.
Stored storeRecord(SQLTool &store, const QString &kind, const CollectionFileModel &record,
                   const std::optional<QString> &name);

} // namespace collection
} // namespace qn
