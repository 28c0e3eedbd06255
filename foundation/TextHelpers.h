#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace qn {

// false for absent and for empty text.
bool pxm_isNotAnEmptyString(const std::optional<QString> &text);
// Case-sensitive; false when the needle is absent or empty.
bool pxm_containsString(const QString &text, const std::optional<QString> &needle);
// The whole text is one signed decimal integer, whitespace and line
// breaks allowed around it.
bool pxm_isPureInt(const QString &text);
// "0" when nothing exists at the path; a file's size; a folder's sum of
// the sizes of every item below it, sub-folders included. "%llu".
QString pxm_fileSizeWithPath(const QString &path);
// The object as pretty JSON with every space and line break removed, also
// inside strings, and the outer braces cut off: {"a": "b c"} gives "a":"bc".
QString pxm_convertToJsonData(const QVariant &object);

QString uuidString();   // lower case, with hyphens (36 characters)
QString guidString();   // lower case, no hyphens (32 characters)

// Milliseconds since 1970 (read as a decimal number) as
// "yyyy-MM-dd HH:mm:ss" in China Standard Time, whatever the machine's
// zone. Empty when the moment lies outside what a date can show.
QString getTimeFromTimestamp(const QString &milliseconds);

} // namespace qn
