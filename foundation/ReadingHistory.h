#pragma once

#include "FileModels.h"

#include <QList>

namespace qn {

// The reading history as the home screen and the drive's recent reads show
// it: newest first (createTime read as a whole number, anything else 0),
// rows of equal time in the reverse of the store's order (the later
// written first), at most kRecentReadCount rows, and none when history is
// switched off.
inline constexpr int kRecentReadCount = 18;
QList<HistoryFileModel> sortArrWithHistoryFileArr(const QList<HistoryFileModel> &rows);
QList<HistoryFileModel> recentReadRows(const QList<HistoryFileModel> &history, bool keepHistory);

} // namespace qn
