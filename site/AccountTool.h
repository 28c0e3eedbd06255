#pragma once

#include "HttpTool.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <functional>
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

    // ------------------------------------------------ account requests
    // Every request goes out from the main thread and its completion runs
    // there, exactly once. A reply that is not the JSON object expected (a
    // captive portal's page, an unparsable configuration) counts as a
    // refusal and changes no stored value.

    // How a start request ended, before anything is stored.
    struct StartOutcome {
        enum Kind { Accepted, Refused, Failed };
        Kind kind = Failed;
        QJsonObject reply;   // the decoded reply (Accepted)
        HttpError error;     // the transport or status error (Failed)
    };
    // Posts the start request with this token and hands back the outcome.
    static void postStartRequest(const QString &token, std::function<void(const StartOutcome &)> done);
    // What an accepted start reply leads to: its account values are stored,
    // then the update text is fetched (which restarts the heartbeat).
    static void acceptStartReply(const QJsonObject &reply);
    // The packed text of the start request.
    static QString startRequestText(const QString &macid, const QString &token, const QString &version);

    // The start request for a caller that needs a fresh token: done gets 1
    // when the site accepted (values stored), 0 otherwise. Shows nothing.
    static void start5RequestWithToken(const QString &token, std::function<void(int success)> doneBlock);
    // Refreshes the account values from the user configuration. done gets
    // {"result": "1", "message": "sucess"} or {"result": "0", "message": "网络异常"}.
    static void getUserConfigWithDone(std::function<void(const QVariantMap &result)> done);
    // Fetches the update text, stores its "Latest", then starts the
    // heartbeat. A failed or unreadable fetch does neither.
    static void updataVersionFile();
    // Sends one heartbeat. A reply of N > 0 seconds arms the next beat
    // (replacing any pending one); 0 ends the chain and stores "0" days.
    static void getheartbeat();
    // The pending beat: its delay in seconds, nothing when none is armed.
    static std::optional<qint64> pendingHeartbeatSeconds();
    // Cancels the pending beat (replies already on their way still count).
    static void stopHeartbeat();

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
