// The account conversations with the site: the start request, the user
// configuration, the update text and the heartbeat.
#include "AccountTool.h"

#include "DocBase64.h"
#include "HttpTool.h"
#include "SiteReplies.h"
#include "SiteSettings.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <climits>

namespace qn {
namespace {

const QString kResult = QStringLiteral("result");
const QString kUpdateTextPath = QStringLiteral("/pelkin/Mac_update.txt");

// The packed form of an account request: the one field "pelkin", plus
// "debug" = "1" where the site expects it.
HttpParams packed(const QString &text, bool debug)
{
    HttpParams params{{QStringLiteral("pelkin"), DocBase64::base64StringFromText(text)}};
    if (debug)
        params.insert(QStringLiteral("debug"), QStringLiteral("1"));
    return params;
}

// "result" of a reply object; nothing when it has none that reads as a number.
std::optional<long long> resultOf(const QJsonObject &reply)
{
    return integerValueOfJson(reply.value(kResult));
}

QVariantMap configResult(bool success)
{
    if (success)
        return {{QStringLiteral("result"), QStringLiteral("1")}, {QStringLiteral("message"), QStringLiteral("sucess")}};
    return {{QStringLiteral("result"), QStringLiteral("0")}, {QStringLiteral("message"), QStringLiteral("网络异常")}};
}

// The one heartbeat timer: a single-shot timer that is re-armed, so a new
// chain replaces the pending beat of the old one instead of adding a second.
struct Heartbeat {
    QPointer<QTimer> timer;
    qint64 seconds = 0;

    QTimer *ensureTimer()
    {
        if (!timer) {
            timer = new QTimer(QCoreApplication::instance());
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, timer, [] { AccountTool::getheartbeat(); });
        }
        return timer;
    }
};

Heartbeat &heartbeat()
{
    static Heartbeat h;
    return h;
}

void armHeartbeat(qint64 seconds)
{
    // The longest delay a timer takes; a site that asks for more gets that.
    constexpr qint64 kMaxSeconds = INT_MAX / 1000;
    Heartbeat &h = heartbeat();
    QTimer *timer = h.ensureTimer();
    h.seconds = std::min(seconds, kMaxSeconds);
    timer->start(int(h.seconds * 1000));
}

} // namespace

QString AccountTool::startRequestText(const QString &macid, const QString &token, const QString &version)
{
    return QStringLiteral("act=start5&client=1&macid=%1&token=%2&version=%3&if_check_remote_login=%4")
        .arg(macid, token, version, QStringLiteral("1"));
}

void AccountTool::postStartRequest(const QString &token, std::function<void(const StartOutcome &)> done)
{
    const QString text = startRequestText(getMacinfor(), token, applicationShortVersion());
    HttpTool::postWithURL(
        SiteSettings::accountApiUrl(), packed(text, true),
        [done](const QByteArray &body) {
            StartOutcome outcome;
            const std::optional<QJsonObject> reply = jsonObjectFromEncodedBody(body);
            if (reply && resultOf(*reply) == 0) {
                outcome.kind = StartOutcome::Accepted;
                outcome.reply = *reply;
            } else {
                outcome.kind = StartOutcome::Refused;
            }
            if (done)
                done(outcome);
        },
        [done](const HttpError &error) {
            StartOutcome outcome;
            outcome.kind = StartOutcome::Failed;
            outcome.error = error;
            if (done)
                done(outcome);
        });
}

void AccountTool::acceptStartReply(const QJsonObject &reply)
{
    storeStartReply(reply);
    updataVersionFile();
}

void AccountTool::start5RequestWithToken(const QString &token, std::function<void(int)> doneBlock)
{
    postStartRequest(token, [doneBlock](const StartOutcome &outcome) {
        const bool accepted = outcome.kind == StartOutcome::Accepted;
        if (accepted)
            acceptStartReply(outcome.reply);
        if (doneBlock)
            doneBlock(accepted ? 1 : 0);
    });
}

void AccountTool::getUserConfigWithDone(std::function<void(const QVariantMap &)> done)
{
    const QString text = QStringLiteral("act=get_config_json&token=%1&version=%2")
                             .arg(tokenID(), applicationShortVersion());
    HttpTool::postWithURL(
        SiteSettings::accountApiUrl(), packed(text, true),
        [done](const QByteArray &body) {
            // Only a readable configuration counts: anything else stores
            // nothing and reports the network error.
            std::optional<QJsonObject> config;
            const std::optional<QJsonObject> reply = jsonObjectFromBody(body);
            if (reply && resultOf(*reply) == 0) {
                const QJsonValue field = reply->value(QStringLiteral("config_json"));
                if (field.isString())
                    config = jsonObjectFromEncodedText(field.toString());
            }
            if (config)
                storeConfig(*config);
            if (done)
                done(configResult(config.has_value()));
        },
        [done](const HttpError &) {
            if (done)
                done(configResult(false));
        });
}

void AccountTool::updataVersionFile()
{
    HttpTool::getWithURL(
        SiteSettings::join(SiteSettings::siteBase(), kUpdateTextPath), {},
        [](const QByteArray &body) {
            const std::optional<QJsonObject> updateText = jsonObjectFromEncodedBody(body);
            if (!updateText)
                return;
            storeUpdateText(*updateText);
            getheartbeat();
        },
        {});
}

void AccountTool::getheartbeat()
{
    const QString text = QStringLiteral("act=heartbeat&token=%1").arg(tokenID());
    HttpTool::postWithURL(
        SiteSettings::accountApiUrl(), packed(text, false),
        [](const QByteArray &body) {
            const std::optional<QJsonObject> reply = jsonObjectFromEncodedBody(body);
            const std::optional<long long> seconds = reply ? resultOf(*reply) : std::nullopt;
            if (!seconds || *seconds < 0)
                return; // unreadable: the chain ends and nothing is stored
            if (*seconds == 0) {
                setAccountValue(AccountKeys::kVipDaysNew, QStringLiteral("0"));
                return;
            }
            armHeartbeat(*seconds);
        },
        {});
}

std::optional<qint64> AccountTool::pendingHeartbeatSeconds()
{
    const Heartbeat &h = heartbeat();
    if (!h.timer || !h.timer->isActive())
        return std::nullopt;
    return h.seconds;
}

void AccountTool::stopHeartbeat()
{
    if (heartbeat().timer)
        heartbeat().timer->stop();
}

} // namespace qn
