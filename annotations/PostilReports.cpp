/*
 * Talks to the site about one document's annotations. It builds each report's address and JSON
 * body, and sends reports through a single-slot queue per document key, so that document's reports
 * go out one after another. It also asks the site for a document's annotations and passes the
 * reply's "postil" member to the callback only when the reply's result reads as 0. The timeout is
 * process-wide and is read at send time.
 */
#include "PostilReports.h"

#include "AccountTool.h"
#include "HttpTool.h"
#include "OperationQueue.h"
#include "SiteSettings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <memory>

namespace qn::postil {
namespace {

// Read when each report is queued; setReportTimeoutMs turns zero or negative values into 30000.
int gReportTimeoutMs = 30000;

QByteArray encoded(const QString &value)
{
    return value.toUtf8().toPercentEncoding();
}

// One queue per document, kept for the process: reports of a closed
// document still go out in their order.
OperationQueue &queueForDocument(const QString &key)
{
    // Made with new and never deleted, so the map outlives static destruction; entries are never
    // removed, one per key ever reported.
    static auto *queues = new std::map<QString, std::unique_ptr<OperationQueue>>;
    auto &slot = (*queues)[key];
    if (!slot)
        slot = std::make_unique<OperationQueue>(1);
    return *slot;
}

// The reply's "result" as the site's number: a missing one, and a reply
// that is not a JSON object, read as 0.
int resultOf(const QJsonObject &reply)
{
    const QJsonValue result = reply.value(QStringLiteral("result"));
    // Both text and numeric results are accepted; anything else reads as 0.
    if (result.isString())
        return leadingInt(result.toString());
    if (result.isDouble())
        return result.toInt();
    return 0;
}

QJsonObject objectOf(const QByteArray &body)
{
    // A body that is not JSON, or not an object, gives an empty object, whose result reads as 0.
    return QJsonDocument::fromJson(body).object();
}

} // namespace

bool isSiteDocument(const QString &documentKind, const QString &key)
{
    if (documentKind != QLatin1String("web") && documentKind != QLatin1String("local-xdf"))
        return false;
    if (key.isEmpty())
        return false;
    // For example, the key "0123" passes, but "12a" or a non-ASCII digit fails.
    for (QChar c : key) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString reportUrl(ReportAction action, const MuPostilSectionModel &section, const QString &key, const QString &token)
{
    QByteArray query = "?act=postil&do=";
    // Any action other than Add reports as "del".
    query += action == ReportAction::Add ? "add" : "del";
    query += "&id=" + encoded(section.value(QStringLiteral("id")));
    query += "&pcode=" + encoded(key);
    query += "&token=" + encoded(token);
    query += "&type=json";
    query += "&page=" + encoded(section.value(QStringLiteral("page")));
    return SiteSettings::join(SiteSettings::apiBase(), QLatin1String(kReportPath)) + QString::fromLatin1(query);
}

QByteArray reportBody(const MuPostilSectionModel &section)
{
    QJsonObject body;
    body.insert(QStringLiteral("type"), section.sectionName);
    for (const char *key : kValueKeys)
        body.insert(QLatin1String(key), section.value(QString::fromLatin1(key)));
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void sendReport(ReportAction action, const MuPostilSectionModel &section, const QString &key)
{
    const QString url = reportUrl(action, section, key, AccountTool::tokenID());
    const QByteArray body = reportBody(section);
    // Captured now, so a later setReportTimeoutMs leaves already queued reports unchanged.
    const int timeoutMs = gReportTimeoutMs;
    queueForDocument(key).addOperation([url, body, timeoutMs](OperationQueue::Done done) {
        // The reply only ends the turn of this report: its "result" changes
        // nothing here, and neither does a failure.
        HttpTool::postJsonWithURL(
            url, body, [done](const QByteArray &) { done(); }, [done](const HttpError &) { done(); }, timeoutMs);
    });
}

int reportTimeoutMs()
{
    return gReportTimeoutMs;
}

void setReportTimeoutMs(int ms)
{
    // For example, 0 or -5 restores the 30 s default.
    gReportTimeoutMs = ms > 0 ? ms : 30000;
}

void requestSiteAnnotations(const QString &key, std::function<void(const std::optional<QJsonValue> &)> backBlock)
{
    const HttpParams params{{QStringLiteral("act"), QStringLiteral("postil")},
                            {QStringLiteral("token"), AccountTool::tokenID()},
                            {QStringLiteral("pcode"), key}};
    HttpTool::postWithURL(
        SiteSettings::join(SiteSettings::apiBase(), QLatin1String(kSiteAnnotationsPath)), params,
        [backBlock = std::move(backBlock)](const QByteArray &body) {
            const QJsonObject reply = objectOf(body);
            // A nonzero result never calls the callback at all.
            if (resultOf(reply) != 0 || !backBlock)
                return;
            const QJsonValue postil = reply.value(QStringLiteral("postil"));
            // Only a missing or null "postil" gives nullopt; any other value, even an empty array,
            // is passed on.
            if (postil.isUndefined() || postil.isNull())
                backBlock(std::nullopt);
            else
                backBlock(postil);
        },
        nullptr);
}

} // namespace qn::postil
