#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace qn {

// "setupInfo.plist" in the cache folder: the four preferences the
// preferences sheet writes. There is no copy in memory; every reader reads
// the file when it needs a value. A value turns its feature off only when
// it is exactly "NO"; a missing file, key or any other value leaves it on.
namespace setupkeys {
inline const QString kScale = QStringLiteral("quillnest-default-scale");
inline const QString kKeepLocation = QStringLiteral("quillnest-default-keepLocation");
inline const QString kCheckUpdate = QStringLiteral("quillnest-default-checkUpdate");
inline const QString kKeepHistory = QStringLiteral("quillnest-default-keephistory");
} // namespace setupkeys

QString setupInfoPath();

// The file's dictionary; none when the file is missing, empty or could not
// be read (then it is set aside, see readSettingsFile).
std::optional<QVariantMap> readSetupInfo(const QString &path = setupInfoPath());
bool setupValueIsOn(const QVariantMap &info, const QString &key);

// Whether reading history is kept (and shown).
bool keepsHistory(const QString &path = setupInfoPath());

// What the sheet confirms: all four keys, nothing of the old file kept.
struct SetupValues {
    QString scale;
    bool keepLocation = true;
    bool checkUpdate = true;
    bool keepHistory = true;
};
QVariantMap setupInfoDictionary(const SetupValues &values);
// Replaces the file atomically; false leaves the old file as it was.
bool writeSetupInfo(const SetupValues &values, const QString &path = setupInfoPath());

} // namespace qn
