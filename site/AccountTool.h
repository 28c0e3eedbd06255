#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace qn {

// Keys of the account values in the user defaults. Every value is stored
// as site-codec text, except kFirstRunDone, a plain boolean.
namespace AccountKeys {
inline const QString kTokenID = QStringLiteral("USER_CONFIG_TOKEN_ID");
inline const QString kVipDaysNew = QStringLiteral("new_account_system_vipdays");
inline const QString kMemberIdNew = QStringLiteral("new_account_system_m_id");
inline const QString kIfLoginNew = QStringLiteral("new_account_system_iflogin");
inline const QString kDynamicFileVersion = QStringLiteral("dynamic_file_version");
inline const QString kCloudDiskResourceVersion = QStringLiteral("cloud_disk_resource_version");
inline const QString kEnableCloudDriveStart = QStringLiteral("enable_cloud_drive");
inline const QString kCloudDiskSupportVersion = QStringLiteral("cloud_disk_support_version");
inline const QString kIsPaidVip = QStringLiteral("USER_CONFIG_IS_PAID_VIP");
inline const QString kVipDays = QStringLiteral("USER_CONFIG_VIP_DAYS");
inline const QString kIsLogin = QStringLiteral("USER_CONFIG_IS_LOGIN");
inline const QString kUserId = QStringLiteral("USER_CONFIG_USERID");
inline const QString kUploadMaxSize = QStringLiteral("USER_CONFIG_UPLOAD_MAX_SIZE");
inline const QString kEnableCloudDrive = QStringLiteral("USER_CONFIG_ENABLE_CLOUD_DRIVE");
inline const QString kScode = QStringLiteral("USER_CONFIG_SCODE");
inline const QString kHeadImageUrl = QStringLiteral("USER_CONFIG_HEAD_IMAGE_URL");
inline const QString kNewVersion = QStringLiteral("newversion");
inline const QString kFirstRunDone = QStringLiteral("login_infor_new_account_system_first");
} // namespace AccountKeys

// The installation's identity towards the site (the device id) and the
// account values the site's replies carry. Class operations, called on the
// main thread; the defaults store and "macInfor.plist" hold all state.
class AccountTool {
public:
    static AccountTool &sharedInstance();

    // The login token; "" when absent, empty or not decodable. Never absent.
    static QString tokenID();

    // The device id "name|12 hex digits": the stored one when valid,
    // otherwise computed from the physical interfaces and stored.
    static QString getMacinfor();
    // "mac_infor" of "macInfor.plist"; "" when there is none.
    static QString getMacinforFromFile();
    // The hardware address of interface "en0" as 12 lower-case hex digits.
    static std::optional<QString> deviceMacAddress();
    // Writes {"mac_infor": text} to "macInfor.plist" unless text is empty.
    static void saveMacID(const QString &text);
    // A stored id is valid when it has two "|" parts, the second 12 long.
    static bool isValidMacID(const QString &text);
    static QString macInforPath();

    // The JSON object of the text; nothing for bad JSON or another top level.
    static std::optional<QVariantMap> dictionaryWithJsonString(const std::optional<QString> &text);

    // One account value: stored as site-codec text, read back decoded ("" when
    // absent or not decodable).
    static void setAccountValue(const QString &key, const QString &text);
    static QString accountValue(const QString &key);

    // The account values of a start reply ("result" 0): the token and the
    // three new_account_system_ values always (missing fields as ""), the
    // four client versions when non-empty, then its "config_json" object.
    static void storeStartReply(const QJsonObject &reply);
    // The fields of a "config_json" object: the token and seven others when
    // non-empty, "upload_max_size" whenever present.
    static void storeConfig(const QJsonObject &config);
    // "Latest" of the update text under "newversion" ("" when missing).
    static void storeUpdateText(const QJsonObject &updateText);

    // The first start request of a user account goes without a token: when
    // that has not happened yet, removes the stored token, records it, and
    // answers true (the caller then sends the empty token).
    static bool clearTokenOnFirstRun();

    // The sysfs root the device id is read from ("/sys"); tests fake it.
    static QString systemRoot();
    static void setSystemRoot(const QString &root);

    // The text form in which a reply's value is stored: texts as they are,
    // numbers in decimal, booleans as 1 and 0, null and missing as "".
    static QString textOfValue(const QJsonValue &value);

private:
    AccountTool() = default;
};

} // namespace qn
