#pragma once

#include "FakeSite.h"

#include <QJsonObject>

namespace qn::fakesite {

inline constexpr const char *kAccountPath = "/api/client_api2.php";
inline constexpr const char *kUpdateTextPath = "/pelkin/Mac_update.txt";

// The site's side of the account conversation, as a standing set of
// answers. Each reply has the form the client reads: start and heartbeat
// as site-codec JSON, the configuration as plain JSON with its
// "config_json" in site-codec text, the update text as site-codec JSON.
// One-shot replies scripted on the site still come first.
struct AccountApi {
    // start5
    QJsonObject start = defaultStartReply();
    // get_config_json: "result" and the configuration object
    int configResult = 0;
    QJsonObject config = defaultConfig();
    // heartbeat: seconds until the next beat; 0 ends the chain
    int heartbeatSeconds = 0;
    // the update text
    QJsonObject updateText = {{QStringLiteral("Latest"), QStringLiteral("3.2.1")}};
    // if_apple_allow: the client never reads it
    QByteArray switchBody = R"({"result":0,"msg":"off"})";

    static QJsonObject defaultStartReply();
    static QJsonObject defaultConfig();
};

// Every user-defaults key the account conversation writes, so a test can
// start from none of them.
QStringList accountDefaultsKeys();

// Answers start5, get_config_json, heartbeat and if_apple_allow on the
// account path and serves the update text.
void serveAccountApi(FakeSite &site, const AccountApi &api = {});

// The membership ("vip_open") and update ("updateshow") pages on the
// account path, GET only. Each page posts the given commands (JSON texts)
// through window.webkit.messageHandlers.MacCall once it runs, offers
// send(body) for more, and records what the application calls in it:
// window.answers holds ["setPercent", n] and ["cancelDownload"] in order.
void servePanelPages(FakeSite &site, const QStringList &commands = {});
// The page's HTML, for a test that serves it elsewhere.
QByteArray panelPage(const QStringList &commands);

} // namespace qn::fakesite
