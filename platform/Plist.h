#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

class QFile;

namespace qn {

// Property lists as QVariant trees: dictionaries are QVariantMap, arrays
// QVariantList, strings QString, booleans bool, integers qint64, reals
// double, data QByteArray and dates QDateTime (UTC).

// Every plist read has a bound fitted to what it holds, checked before it
// is parsed: its size in bytes, and for the binary form the bytes its
// parse would copy, where each use of a shared object counts again (and
// each node at least a few bytes). A plist over its bound reads as absent.
// The application's own settings files are small (the defaults store has
// a bound of its own, see Defaults.h).
constexpr qint64 kSettingsPlistBound = 1 << 20;

// Parses XML or binary form; an invalid QVariant when the bytes are
// neither or exceed bound.
QVariant plistFromBytes(const QByteArray &bytes, qint64 bound);
// Objects and bytes the binary form's check has looked at so far, for
// checks that its work is linear in the file's size.
long long plistCheckStepsForTesting();
// XML form. An empty array when the value has a type a plist cannot hold.
QByteArray plistToXml(const QVariant &value);

// Reads a ".plist" file of the reader's own folders, only when it is a
// regular file there (anything else is set aside by the rule of OwnFiles.h);
// an invalid QVariant when absent, anything else, unreadable or over bound.
QVariant plistReadFile(const QString &path, qint64 bound);
// The same from a file already open for reading.
QVariant plistReadFile(QFile &file, qint64 bound);
// Writes XML form atomically; false on failure (the old file stays).
bool plistWriteFile(const QString &path, const QVariant &value, int mode = 0644);

} // namespace qn
