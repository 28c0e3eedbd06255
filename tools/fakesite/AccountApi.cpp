/*
 * Builds the fake site's account replies and panel pages from an AccountApi's values.
 * serveAccountApi registers one reply per act on the account path, built from the struct's fields
 * when it runs, plus a GET-only handler for the update text. panelPage writes a page whose script
 * posts each given command through the MacCall handler and records the application's calls back
 * into it, and servePanelPages serves that same page for two acts.
 */
#include "AccountApi.h"

#include "AccountTool.h"
#include "DocBase64.h"

#include <QJsonDocument>

namespace qn::fakesite {

// Values go out as text except "result", with the whole configuration nested under "config_json";
// its token and vipdays differ from the configuration's own, so a stored value shows which reply
// it came from.
QJsonObject AccountApi::defaultStartReply()
{
    return {
        {"result", 0},
        {"token", "start-token"},
        {"vipdays", "12"},
        {"m_id", "4711"},
        {"iflogin", "1"},
        {"dynamic_file_version", "7"},
        {"cloud_disk_resource_version", "3"},
        {"enable_cloud_drive", "1"},
        {"cloud_disk_support_version", "2.0"},
        {"config_json", defaultConfig()},
    };
}

QJsonObject AccountApi::defaultConfig()
{
    return {
        {"token", "config-token"},
        {"is_paid_vip", "1"},
        {"vipdays", "30"},
        {"iflogin", "1"},
        {"m_id", "4711"},
        {"upload_max_size", "200"},
        {"enable_cloud_drive", "1"},
        {"scode", "s-42"},
        {"headimgurl", "https://img.example/h.png"},
    };
}

QStringList accountDefaultsKeys()
{
    namespace K = AccountKeys;
    return {K::kTokenID, K::kVipDaysNew, K::kMemberIdNew, K::kIfLoginNew, K::kDynamicFileVersion,
            K::kCloudDiskResourceVersion, K::kEnableCloudDriveStart, K::kCloudDiskSupportVersion, K::kIsPaidVip,
            K::kVipDays, K::kIsLogin, K::kUserId, K::kUploadMaxSize, K::kEnableCloudDrive, K::kScode,
            K::kHeadImageUrl, K::kNewVersion, K::kFirstRunDone};
}

void serveAccountApi(FakeSite &site, const AccountApi &api)
{
    const QString path = QLatin1String(kAccountPath);
    site.onAct(path, QStringLiteral("start5"), Reply::encodedJson(api.start));
    // The configuration is serialized compactly and passed through DocBase64, while the outer
    // reply stays plain JSON, unlike the start and heartbeat replies sent with Reply::encodedJson.
    const QString config =
        DocBase64::base64StringFromText(QString::fromUtf8(QJsonDocument(api.config).toJson(QJsonDocument::Compact)));
    site.onAct(path, QStringLiteral("get_config_json"),
               Reply::json({{"result", api.configResult}, {"config_json", config}}));
    site.onAct(path, QStringLiteral("heartbeat"), Reply::encodedJson({{"result", api.heartbeatSeconds}}));
    site.onAct(path, QStringLiteral("if_apple_allow"), Reply::text(api.switchBody));
    // updateText is captured by value, so changing the struct after this call does not change what
    // is served.
    site.on(QLatin1String(kUpdateTextPath), [updateText = api.updateText](const Request &request) {
        if (request.method != "GET")
            return Reply::withStatus(405, "method not allowed");
        return Reply::encodedJson(updateText);
    });
}

QByteArray panelPage(const QStringList &commands)
{
    QByteArray html = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>panel</title><script>
window.answers = [];
function setPercent(n) { answers.push(['setPercent', n]); }
function cancelDownload() { answers.push(['cancelDownload']); }
function send(body) { window.webkit.messageHandlers.MacCall.postMessage(body); }
)";
    // Each command is pasted into the script unquoted, so it must already be a valid JavaScript
    // expression such as a JSON text; with no commands the page only defines its functions.
    for (const QString &command : commands)
        html += "send(" + command.toUtf8() + ");\n";
    html += "</script></head><body>panel</body></html>";
    return html;
}

void servePanelPages(FakeSite &site, const QStringList &commands)
{
    const QString path = QLatin1String(kAccountPath);
    for (const char *act : {"vip_open", "updateshow"}) {
        site.onAct(path, QLatin1String(act), [html = panelPage(commands)](const Request &request) {
            if (request.method != "GET")
                return Reply::withStatus(405, "method not allowed");
            Reply reply = Reply::text(html);
            // Marks the body as UTF-8 HTML so the web view renders it as a page.
            reply.contentType = "text/html; charset=utf-8";
            return reply;
        });
    }
}

} // namespace qn::fakesite
