#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace qn {

class SQLTool;

// One collection entry: a marked page of a document. Text fields may be
// absent, which is not the same as "": an absent field cannot be stored.
// For a "web" or "local-xdf" document fileId is the site code or unpacked
// folder name; for a "local" one it is the entry's creation time.
class CollectionFileModel {
public:
    std::optional<QString> fileId;
    std::optional<QString> type;          // "local", "web" or "local-xdf"
    std::optional<QString> fileName;
    std::optional<QString> fileCachePath;
    std::optional<QString> fileRealPath;
    std::optional<QString> fileFormat;    // upper-case extension
    quint64 pageCount = 0;
    quint64 currentPage = 0;              // 0-based
    std::optional<QString> subTitle;
    std::optional<QString> createTime;    // "%ld" seconds since 1970

private:
    // The store row this record was read from or inserted as (0: none).
    // Entries made within one second share createTime; the row id lets the
    // store update or delete exactly this entry.
    friend class SQLTool;
    qint64 storeRowId = 0;
};

// One reading-history row; the fields mean what the collection fields of
// the same names mean. createTime is refreshed each time the document opens.
class HistoryFileModel {
public:
    std::optional<QString> fileId;
    std::optional<QString> type;
    std::optional<QString> fileName;
    std::optional<QString> fileCachePath;
    std::optional<QString> fileRealPath;
    quint64 currentPage = 0;
    std::optional<QString> createTime;

private:
    // See CollectionFileModel: a "local" row's fileId is a creation time,
    // which two rows can share.
    friend class SQLTool;
    qint64 storeRowId = 0;
};

} // namespace qn
