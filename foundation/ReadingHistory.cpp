#include "ReadingHistory.h"

#include <algorithm>

namespace qn {

QList<HistoryFileModel> sortArrWithHistoryFileArr(const QList<HistoryFileModel> &rows)
{
    // Rows come in the store's order, oldest written first; of rows read
    // within the same second the one written last goes first.
    QList<HistoryFileModel> sorted(rows.crbegin(), rows.crend());
    auto time = [](const HistoryFileModel &m) {
        bool ok = false;
        const qint64 t = m.createTime.value_or(QString()).trimmed().toLongLong(&ok);
        return ok ? t : 0;
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const HistoryFileModel &a, const HistoryFileModel &b) { return time(a) > time(b); });
    return sorted;
}

QList<HistoryFileModel> recentReadRows(const QList<HistoryFileModel> &history, bool keepHistory)
{
    if (!keepHistory)
        return {};
    return sortArrWithHistoryFileArr(history).mid(0, kRecentReadCount);
}

} // namespace qn
