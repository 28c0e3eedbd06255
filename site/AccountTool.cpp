/*
 * Keeps the account state. Each value goes into the Defaults store encoded with the DocBase64
 * codec and is read back decoded, with "" in place of anything absent or undecodable. Reply values
 * become text through textOfValue before they are stored. The device id is taken from
 * macInfor.plist when valid; otherwise it is built from the interfaces under the sysfs root and
 * written back, so later calls reuse it. The sysfs root is process-wide state that setSystemRoot
 * replaces.
 */
#include "AccountTool.h"

#include "AppPaths.h"
#include "Defaults.h"
#include "DocBase64.h"
#include "NetInterfaces.h"
#include "SettingsFile.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdio>

namespace qn {
namespace {

const QString kMacInforKey = QStringLiteral("mac_infor");
// The id's fallback interface name, as the site has always received it.
const QString kFallbackInterface = QStringLiteral("en0");
// What the id carries in place of an address that could not be read.
const QString kMissingValueText = QStringLiteral("(null)");

// The root is a function-local static returned by reference, so setSystemRoot writes the same
// string that every later reader sees.
QString &sysfsRoot()
{
    static QString root = QStringLiteral("/sys");
    return root;
}

// Only non-empty text is written, so a missing field, a null or an empty string leaves the earlier
// stored value in place.
void storeIfNonEmpty(const QJsonObject &from, const QString &field, const QString &key)
{
    const QString text = AccountTool::textOfValue(from.value(field));
    if (!text.isEmpty())
        AccountTool::setAccountValue(key, text);
}

} // namespace

AccountTool &AccountTool::sharedInstance()
{
    static AccountTool tool;
    return tool;
}

QString AccountTool::tokenID()
{
    return accountValue(AccountKeys::kTokenID);
}

QString AccountTool::accountValue(const QString &key)
{
    // Empty, never null, so no caller can read "" as absent.
    const QString empty = QStringLiteral("");
    const std::optional<QString> stored = Defaults::standard().stringForKey(key);
    // An empty stored string answers "" without being decoded.
    if (!stored || stored->isEmpty())
        return empty;
    // Text that does not decode gives "", as does a decoded null string on the next line.
    const QString text = DocBase64::textFromBase64String(*stored).value_or(empty);
    return text.isNull() ? empty : text;
}

void AccountTool::setAccountValue(const QString &key, const QString &text)
{
    // Empty text is still encoded and stored; nothing here skips it.
    Defaults::standard().setString(key, DocBase64::base64StringFromText(text));
}

QString AccountTool::textOfValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // The bound lies below 2^53, so whole numbers inside it convert to qint64 exactly: 42.0
        // gives "42", while 2.5 falls through to the shortest form "2.5".
        if (std::fabs(d) < 9.0e15 && d == std::floor(d))
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    default:
        // Null and missing values give a null QString, which setAccountValue then stores as
        // encoded empty text.
        return QString();
    }
}

void AccountTool::storeStartReply(const QJsonObject &reply)
{
    // These four fields are written even when they are absent, so a reply without "token" replaces
    // the stored token with "".
    setAccountValue(AccountKeys::kTokenID, textOfValue(reply.value(QStringLiteral("token"))));
    setAccountValue(AccountKeys::kVipDaysNew, textOfValue(reply.value(QStringLiteral("vipdays"))));
    setAccountValue(AccountKeys::kMemberIdNew, textOfValue(reply.value(QStringLiteral("m_id"))));
    setAccountValue(AccountKeys::kIfLoginNew, textOfValue(reply.value(QStringLiteral("iflogin"))));
    storeIfNonEmpty(reply, QStringLiteral("dynamic_file_version"), AccountKeys::kDynamicFileVersion);
    storeIfNonEmpty(reply, QStringLiteral("cloud_disk_resource_version"), AccountKeys::kCloudDiskResourceVersion);
    storeIfNonEmpty(reply, QStringLiteral("enable_cloud_drive"), AccountKeys::kEnableCloudDriveStart);
    storeIfNonEmpty(reply, QStringLiteral("cloud_disk_support_version"), AccountKeys::kCloudDiskSupportVersion);
    // config_json is only read here when it is an object; in any other form it is ignored.
    const QJsonValue config = reply.value(QStringLiteral("config_json"));
    if (config.isObject())
        storeConfig(config.toObject());
}

void AccountTool::storeConfig(const QJsonObject &config)
{
    storeIfNonEmpty(config, QStringLiteral("token"), AccountKeys::kTokenID);
    storeIfNonEmpty(config, QStringLiteral("is_paid_vip"), AccountKeys::kIsPaidVip);
    storeIfNonEmpty(config, QStringLiteral("vipdays"), AccountKeys::kVipDays);
    storeIfNonEmpty(config, QStringLiteral("iflogin"), AccountKeys::kIsLogin);
    storeIfNonEmpty(config, QStringLiteral("m_id"), AccountKeys::kUserId);
    // This checks presence rather than emptiness, so a present null or "" overwrites the stored
    // size with "".
    if (config.contains(QStringLiteral("upload_max_size")))
        setAccountValue(AccountKeys::kUploadMaxSize, textOfValue(config.value(QStringLiteral("upload_max_size"))));
    storeIfNonEmpty(config, QStringLiteral("enable_cloud_drive"), AccountKeys::kEnableCloudDrive);
    storeIfNonEmpty(config, QStringLiteral("scode"), AccountKeys::kScode);
    storeIfNonEmpty(config, QStringLiteral("headimgurl"), AccountKeys::kHeadImageUrl);
}

void AccountTool::storeUpdateText(const QJsonObject &updateText)
{
    setAccountValue(AccountKeys::kNewVersion, textOfValue(updateText.value(QStringLiteral("Latest"))));
}

bool AccountTool::clearTokenOnFirstRun()
{
    Defaults &defaults = Defaults::standard();
    if (defaults.boolForKey(AccountKeys::kFirstRunDone))
        return false;
    // The token is removed first and the flag is set after. From then on this answers false.
    if (defaults.hasKey(AccountKeys::kTokenID))
        defaults.removeObjectForKey(AccountKeys::kTokenID);
    defaults.setBool(AccountKeys::kFirstRunDone, true);
    return true;
}

// ------------------------------------------------------------ device id

QString AccountTool::systemRoot()
{
    return sysfsRoot();
}

void AccountTool::setSystemRoot(const QString &root)
{
    sysfsRoot() = root;
}

QString AccountTool::macInforPath()
{
    return cacheFolder() + QStringLiteral("/macInfor.plist");
}

bool AccountTool::isValidMacID(const QString &text)
{
    // "en0|aabbccddeeff" is valid. "en0|(null)", the fallback written when no address is readable,
    // has a six-character second part, so it is rebuilt on the next call.
    const QStringList parts = text.split(QLatin1Char('|'));
    return parts.size() == 2 && parts[1].size() == 12;
}

QString AccountTool::getMacinforFromFile()
{
    const QVariant value = readSettingsFile(macInforPath()).value(kMacInforKey);
    // A stored value that is not a string counts as no id.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void AccountTool::saveMacID(const QString &text)
{
    if (text.isEmpty())
        return;
    // An identity: owner-only, like the defaults.
    writeSettingsFile(macInforPath(), QVariantMap{{kMacInforKey, text}}, kSettingsPlistBound, 0600);
}

std::optional<QString> AccountTool::deviceMacAddress()
{
    // Only the fallback interface is read here; a failure is logged to stdout and answered with
    // nothing.
    std::optional<QString> address = readInterfaceAddress(sysfsRoot(), kFallbackInterface);
    if (!address) {
        std::fprintf(stdout, "deviceMacAddress: no hardware address for interface %s\n",
                     qPrintable(kFallbackInterface));
        std::fflush(stdout);
    }
    return address;
}

QString AccountTool::getMacinfor()
{
    const QString stored = getMacinforFromFile();
    if (isValidMacID(stored))
        return stored;

    // The last physical interface wins, as before on every platform.
    QString candidate = stored;
    // Each interface overwrites the candidate, so the last one returned wins. With no interfaces,
    // an invalid stored id that is non-empty is kept and saved again.
    for (const NetInterface &nif : readPhysicalInterfaces(sysfsRoot()))
        candidate = nif.name + QLatin1Char('|') + nif.address;
    if (candidate.isEmpty())
        candidate = kFallbackInterface + QLatin1Char('|') + deviceMacAddress().value_or(kMissingValueText);
    // The candidate is saved even when it is invalid; isValidMacID then rejects it on the next
    // call, which computes it again.
    saveMacID(candidate);
    return candidate;
}

std::optional<QVariantMap> AccountTool::dictionaryWithJsonString(const std::optional<QString> &text)
{
    const std::optional<QVariant> parsed = DocBase64::dictionaryWithJsonString(text);
    // Only an object at the top level counts; an array or a scalar gives nothing.
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return parsed->toMap();
}

} // namespace qn
