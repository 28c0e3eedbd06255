#pragma once

#include "DiskTransferModels.h"
#include "FileModels.h"

#include <QList>
#include <QString>

#include <optional>

namespace qn {

// The text a transfer list reaches the drive page as: compact JSON with
// "file_count" (every row, whatever the key) and "file_list", one object
// of twelve texts per row whose fileName holds the key (case-sensitive;
// every row for an absent or empty key), in list order. Its "fileName"
// is the name with its extension. A field without a value is "".
QString transferModelsToJSONString(const QList<DiskTransferRecord> &rows, const std::optional<QString> &key);

// The extensions a drive document is opened from disk with (lower case).
bool isLocallyOpenableType(const QString &extension);

// Recent reads for the page: the history rows newest first (createTime
// read as a whole number), at most kRecentReadCount of them, or none when
// history is switched off.
inline constexpr int kRecentReadCount = 18;
QList<HistoryFileModel> sortArrWithHistoryFileArr(const QList<HistoryFileModel> &rows);
QList<HistoryFileModel> recentReadRows(const QList<HistoryFileModel> &history, bool keepHistory);
// {"file_count", "task_name": "task_recent_read", "file_list"} with the ten
// keys of each row; compact, so it can be passed to the page as a literal.
QString recentReadJSONString(const QList<HistoryFileModel> &rows);
// Whether the preferences file keeps reading history: only a stored "NO"
// under "quillnest-default-keephistory" turns it off.
bool keepsHistory(const QString &setupInfoPath);

} // namespace qn
