/*
 * Small text and file helpers: checks on optional strings, integer detection, sizes of paths
 * through stat and a recursive directory walk, a compact JSON dump, UUID strings, and a timestamp
 * formatter that reads its input leniently with leadingDouble, range-checks it and renders it at a
 * fixed UTC+8 offset.
 */
#include "TextHelpers.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QUuid>

#include <charconv>
#include <cmath>
#include <filesystem>

#include <sys/stat.h>

namespace qn {

bool pxm_isNotAnEmptyString(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

bool pxm_containsString(const QString &text, const std::optional<QString> &needle)
{
    if (!needle || needle->isEmpty())
        return false;
    return text.contains(*needle, Qt::CaseSensitive);
}

bool pxm_isPureInt(const QString &text)
{
    // Trimming allows text like " -42\n"; a lone sign or empty text fails at the next check
    // because no digit follows.
    const QString s = text.trimmed();
    qsizetype i = 0;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
        ++i;
    if (i == s.size())
        return false;
    for (; i < s.size(); ++i) {
        if (s[i] < QLatin1Char('0') || s[i] > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString pxm_fileSizeWithPath(const QString &path)
{
    namespace fs = std::filesystem;
    // A path with no local 8-bit form or an empty path gives "0" without calling stat.
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (native.isEmpty() || ::stat(native.constData(), &st) != 0)
        return QStringLiteral("0");
    // stat follows links, so a link to a file reports the file's size; anything but a directory
    // reports st_size directly.
    if (!S_ISDIR(st.st_mode))
        return QString::number(static_cast<unsigned long long>(st.st_size));

    // Every item below, as the items themselves (links not followed); an
    // item that cannot be read adds nothing.
    unsigned long long total = 0;
    std::error_code ec;
    // Errors land in ec instead of throwing: a folder that cannot be opened ends the loop at once,
    // and a failed step stops the walk with the sum so far.
    fs::recursive_directory_iterator it(fs::path(native.constData()), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat item;
        // lstat makes a link count its own size; directories below add their own st_size as well.
        if (::lstat(it->path().c_str(), &item) == 0)
            total += static_cast<unsigned long long>(item.st_size);
    }
    return QString::number(total);
}

QString pxm_convertToJsonData(const QVariant &object)
{
    QJsonDocument doc;
    switch (object.typeId()) {
    case QMetaType::QVariantMap:
        doc = QJsonDocument(QJsonObject::fromVariantMap(object.toMap()));
        break;
    case QMetaType::QVariantHash:
        doc = QJsonDocument(QJsonObject::fromVariantHash(object.toHash()));
        break;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        doc = QJsonDocument(QJsonArray::fromVariantList(object.toList()));
        break;
    default:
        // A string, number or any other type gives an empty text.
        return QString();
    }
    QString text = QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    // The outer pair is cut off: {"k":1} becomes "k":1.
    if (text.size() < 2)
        return QString();
    return text.mid(1, text.size() - 2);
}

QString uuidString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QString guidString()
{
    // Id128 gives 32 hex digits without braces or hyphens.
    return QUuid::createUuid().toString(QUuid::Id128).toLower();
}

namespace {

// Reads the leading decimal number of a text the way a lenient scanner
// does: leading whitespace, a sign, digits with an optional fraction and
// exponent; nothing readable is 0.
double leadingDouble(const QString &text)
{
    const QByteArray s = text.trimmed().toLatin1();
    qsizetype i = 0;
    bool negative = false;
    // The sign is noted and skipped; from_chars sees only the unsigned number, and the sign is
    // applied at the end.
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    const qsizetype start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
    }
    // No digit at all gives 0: "", "-", "." and "abc" all read as 0, while ".5" still reads as
    // 0.5.
    if (i == start || (i == start + 1 && s[start] == '.'))
        return 0.0;
    // An exponent counts only when a digit follows, so "1e" or "1e+" stops before the 'e' and
    // reads 1.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        qsizetype j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            while (j < s.size() && s[j] >= '0' && s[j] <= '9')
                ++j;
            i = j;
        }
    }
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(s.constData() + start, s.constData() + i, value);
    (void)ptr;
    // A value out of range becomes HUGE_VAL, which getTimeFromTimestamp then rejects as not
    // finite; any other error gives 0.
    if (ec == std::errc::result_out_of_range)
        value = HUGE_VAL;
    else if (ec != std::errc())
        value = 0.0;
    return negative ? -value : value;
}

} // namespace

QString getTimeFromTimestamp(const QString &milliseconds)
{
    // Example: "1700000000123" gives 1700000000.123 seconds, floored to 1700000000; "-1500" gives
    // -1.5, floored to -2, so earlier moments round down to the earlier second.
    const double seconds = std::floor(leadingDouble(milliseconds) / 1000.0);
    // The format shows years 1 to 9999 of UTC+8.
    constexpr double kFirst = -62135596800.0 - 8 * 3600;
    constexpr double kLast = 253402300799.0 - 8 * 3600;
    if (!std::isfinite(seconds) || seconds < kFirst || seconds > kLast)
        return QString();
    // A fixed +8 hour offset with no daylight rules, built once.
    static const QTimeZone china(8 * 3600);
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), china);
    return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace qn
