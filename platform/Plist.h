#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace qn {

// Property lists as QVariant trees: dictionaries are QVariantMap, arrays
// QVariantList, strings QString, booleans bool, integers qint64, reals
// double, data QByteArray and dates QDateTime (UTC).

// Parses XML or binary form; an invalid QVariant when the bytes are neither.
QVariant plistFromBytes(const QByteArray &bytes);
// XML form. An empty array when the value has a type a plist cannot hold.
QByteArray plistToXml(const QVariant &value);

// Reads a ".plist" file; an invalid QVariant when absent or unreadable.
QVariant plistReadFile(const QString &path);
// Writes XML form atomically; false on failure (the old file stays).
bool plistWriteFile(const QString &path, const QVariant &value, int mode = 0644);

} // namespace qn
