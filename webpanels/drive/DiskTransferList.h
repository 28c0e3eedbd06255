#pragma once

#include "DiskTransferModels.h"
#include "FileModels.h"
#include "ReadingHistory.h"
#include "SetupInfo.h"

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

// {"file_count", "task_name": "task_recent_read", "file_list"} with the ten
// keys of each row; compact, so it can be passed to the page as a literal.
QString recentReadJSONString(const QList<HistoryFileModel> &rows);

} // namespace qn
