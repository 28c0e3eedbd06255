/*
 * Reads and writes the preference file through the settings-file helpers, with no copy kept in
 * memory: each query reads the file again, and each write replaces it with exactly the four keys
 * built by setupInfoDictionary.
 */
#include "SetupInfo.h"

#include "AppPaths.h"
#include "SettingsFile.h"

namespace qn {

namespace {

QString yesNo(bool on)
{
    return on ? QStringLiteral("YES") : QStringLiteral("NO");
}

} // namespace

QString setupInfoPath()
{
    return cacheFolder() + QStringLiteral("/setupInfo.plist");
}

std::optional<QVariantMap> readSetupInfo(const QString &path)
{
    QVariantMap stored = readSettingsFile(path);
    if (stored.isEmpty())
        return std::nullopt;
    return stored;
}

bool setupValueIsOn(const QVariantMap &info, const QString &key)
{
    // A missing key reads as an empty string, which is not "NO", so it counts as on, as does any
    // other text.
    return info.value(key).toString() != QLatin1String("NO");
}

bool keepsHistory(const QString &path)
{
    const std::optional<QVariantMap> info = readSetupInfo(path);
    // With no readable file, history is kept.
    return !info || setupValueIsOn(*info, setupkeys::kKeepHistory);
}

QVariantMap setupInfoDictionary(const SetupValues &values)
{
    return {
        {setupkeys::kScale, values.scale},
        {setupkeys::kKeepLocation, yesNo(values.keepLocation)},
        {setupkeys::kCheckUpdate, yesNo(values.checkUpdate)},
        {setupkeys::kKeepHistory, yesNo(values.keepHistory)},
    };
}

bool writeSetupInfo(const SetupValues &values, const QString &path)
{
    return writeSettingsFile(path, setupInfoDictionary(values));
}

} // namespace qn
