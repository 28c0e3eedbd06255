#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace qn {

// A listing field as the site sent it: text, number or null, written back
// unchanged; absent when the reply had no such key.
using DiskValue = std::optional<QJsonValue>;

// One item of a drive folder listing. The fields carry the site's key
// names (fileId is "id"), so the page and the site agree on them.
struct DiskModel {
    DiskValue fileId;
    DiskValue name;
    DiskValue type;            // "1" is a folder; the first sort key
    DiskValue format;
    DiskValue create_time;     // whole seconds
    DiskValue member_id;
    DiskValue parent_id;
    DiskValue p_code;          // site code of the document behind a file
    DiskValue file_count;
    DiskValue m_id;
    DiskValue is_del;
    DiskValue idList;
    DiskValue nameList;
    DiskValue size;
    DiskValue convert_state;

    // The fifteen keys of an item in listing order, with their fields.
    struct Field {
        const char *key;
        DiskValue DiskModel::*member;
    };
    static const std::array<Field, 15> kFields;
};

// One drive folder listing.
struct DiskAllModel {
    DiskValue idList;
    DiskValue nameList;
    DiskValue name;
    QList<DiskModel> infos;    // in the order last sorted
    DiskValue parent_id;
    DiskValue time;

    // A field is set only when its key is present; "info" gives one item
    // per element when it is a non-empty array, else no items.
    static DiskAllModel initContentWithDic(const QJsonObject &dic);

    // Reorders infos by the page's sort code, type first, stably:
    // "0" and "4" newest first, "1" name ascending, "2" name descending,
    // "3" oldest first, "5" smallest first, "6" largest first; any other
    // code sorts like "0".
    void sortArrWithSortType(const QString &sortType);
};

// The whole number a listing value reads as (64-bit): numbers truncated,
// text by its leading digits; anything else, absent included, is 0.
qint64 diskWholeNumber(const DiskValue &value);

// A reply value as the text a page answer carries: text as it is, numbers
// in decimal, booleans as "1" and "0"; null, absent and containers as "".
QString diskAnswerText(const QJsonValue &value);

// Whether a drive reply says success: its "result" is the text "0" (a
// number 0 is not).
bool diskReplySucceeded(const QJsonObject &reply);

} // namespace qn
