/*
 * Turns the drive's JSON replies into models and sorts them. initContentWithDic reads the
 * top-level fields and copies each "info" element into a DiskModel through the kFields table.
 * Fields stay as optional raw JSON until needed: diskWholeNumber turns them into numbers for
 * sorting and diskAnswerText into text. sortArrWithSortType orders the entries by type first, then
 * by a key chosen from a one-digit code.
 */
#include "DiskModels.h"

#include "SiteReplies.h"

#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qn {

// Maps each JSON key to the DiskModel member it fills; "id" goes to fileId. Adding a field takes
// both a table entry and a raise of the array size.
const std::array<DiskModel::Field, 15> DiskModel::kFields = {{
    {"id", &DiskModel::fileId},
    {"name", &DiskModel::name},
    {"type", &DiskModel::type},
    {"format", &DiskModel::format},
    {"create_time", &DiskModel::create_time},
    {"member_id", &DiskModel::member_id},
    {"parent_id", &DiskModel::parent_id},
    {"p_code", &DiskModel::p_code},
    {"file_count", &DiskModel::file_count},
    {"m_id", &DiskModel::m_id},
    {"is_del", &DiskModel::is_del},
    {"idList", &DiskModel::idList},
    {"nameList", &DiskModel::nameList},
    {"size", &DiskModel::size},
    {"convert_state", &DiskModel::convert_state},
}};

namespace {

// A missing key gives nullopt, which is different from a JSON null that is present.
DiskValue fieldOf(const QJsonObject &dic, const char *key)
{
    const auto it = dic.constFind(QLatin1String(key));
    if (it == dic.constEnd())
        return std::nullopt;
    return *it;
}

// Integers the site sends beyond 2^53 keep every digit: Qt keeps a JSON
// integer as a 64-bit value, and only other numbers go through a double.
std::optional<qint64> exactInteger(const QJsonValue &value)
{
    constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    // A value equal to the qint64 minimum itself is read the same as no integer.
    const qint64 i = value.toInteger(kNone);
    if (i == kNone)
        return std::nullopt;
    return i;
}

} // namespace

qint64 diskWholeNumber(const DiskValue &value)
{
    // A missing field counts as 0. A double that holds an exact integer is used as is. Anything
    // else goes to integerValueOfJson, and 0 when that yields nothing.
    if (!value)
        return 0;
    if (value->isDouble()) {
        if (const std::optional<qint64> i = exactInteger(*value))
            return *i;
    }
    return integerValueOfJson(*value).value_or(0);
}

QString diskAnswerText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        // Booleans become "1" or "0".
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double:
        if (const std::optional<qint64> i = exactInteger(value))
            return QString::number(*i);
        // Fractional numbers use the shortest round-trip form in the C locale: 2.5 gives "2.5",
        // never "2,5".
        return QLocale::c().toString(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        // null, arrays, objects and undefined give an empty string.
        return QString();
    }
}

DiskAllModel DiskAllModel::initContentWithDic(const QJsonObject &dic)
{
    DiskAllModel model;
    model.idList = fieldOf(dic, "idList");
    model.nameList = fieldOf(dic, "nameList");
    model.name = fieldOf(dic, "name");
    model.parent_id = fieldOf(dic, "parent_id");
    model.time = fieldOf(dic, "time");
    // A missing or non-array "info" yields no entries.
    const QJsonArray info = dic.value(QLatin1String("info")).toArray();
    for (const QJsonValue &element : info) {
        // An element that is not an object has no keys, so no fields.
        const QJsonObject item = element.toObject();
        DiskModel disk;
        for (const DiskModel::Field &field : DiskModel::kFields)
            disk.*field.member = fieldOf(item, field.key);
        model.infos.append(disk);
    }
    return model;
}

void DiskAllModel::sortArrWithSortType(const QString &sortType)
{
    enum Key { CreateTime, Name, Size };
    Key key = CreateTime;
    bool ascending = false;
    // Only a single character counts. "12" gives −1, and "a" gives 49, so both fall to the
    // default.
    const int code = sortType.size() == 1 ? sortType.at(0).unicode() - '0' : -1;
    switch (code) {
    case 1: key = Name; ascending = true; break;
    case 2: key = Name; break;
    case 3: ascending = true; break;
    case 5: key = Size; ascending = true; break;
    case 6: key = Size; break;
    default: break;   // "0", "4" and unknown codes: newest first
    }

    // -1, 0 or 1 for a before, same as or after b under the code alone.
    auto compareKeys = [key](const DiskModel &a, const DiskModel &b) -> int {
        if (key == Name) {
            // Names are compared with QString::compare, case-sensitive by UTF-16 units. A missing
            // name compares as an empty string, so it comes first in ascending order.
            const int c = QString::compare(diskAnswerText(a.name.value_or(QJsonValue())),
                                           diskAnswerText(b.name.value_or(QJsonValue())));
            return (c > 0) - (c < 0);
        }
        // Sizes and times are compared as whole numbers, so "100" and 100 weigh the same.
        const DiskValue DiskModel::*member = key == Size ? &DiskModel::size : &DiskModel::create_time;
        const qint64 x = diskWholeNumber(a.*member);
        const qint64 y = diskWholeNumber(b.*member);
        return (x > y) - (x < y);
    };
    // The smaller type number always comes first, whatever the code. Inside a type the code
    // decides, and a stable sort keeps the reply's order for ties. Code "5" puts the smallest
    // sizes of each type first.
    std::stable_sort(infos.begin(), infos.end(), [&](const DiskModel &a, const DiskModel &b) {
        const qint64 ta = diskWholeNumber(a.type);
        const qint64 tb = diskWholeNumber(b.type);
        if (ta != tb)
            return ta < tb;
        const int c = compareKeys(a, b);
        return ascending ? c < 0 : c > 0;
    });
}

bool diskReplySucceeded(const QJsonObject &reply)
{
    const QJsonValue result = reply.value(QStringLiteral("result"));
    // Only the string "0" counts as success; a number 0 or a missing result does not.
    return result.isString() && result.toString() == QLatin1String("0");
}

} // namespace qn
