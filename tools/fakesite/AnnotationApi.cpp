/*
 * Records the annotation reports sent to the fake site and answers the annotation list from what
 * they built. Both handlers and the AnnotationApi share one State through a shared pointer, so it
 * lives as long as any of them, and its mutex guards every read and write between the site's
 * thread and the test's.
 */
#include "AnnotationApi.h"

#include <QJsonDocument>
#include <QMap>

#include <mutex>

namespace qn::fakesite {

// Handlers run on the site's thread; tests read on the main thread.
struct AnnotationApi::State {
    mutable std::mutex mutex;
    QList<AnnotationReport> reports;
    QMap<QString, QJsonArray> byDocument;
};

// Returns the first field of that name, or an empty string when none matches.
QString AnnotationReport::field(const QString &name) const
{
    for (const auto &f : query) {
        if (f.first == name)
            return f.second;
    }
    return QString();
}

AnnotationApi::AnnotationApi(FakeSite &site) : state_(std::make_shared<State>())
{
    std::shared_ptr<State> state = state_;
    site.onAct(QLatin1String(kAnnotationReportPath), QStringLiteral("postil"), [state](const Request &request) {
        AnnotationReport report;
        report.target = request.target;
        report.query = request.query;
        report.contentType = request.header("content-type");
        report.rawBody = request.body;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
        // A body that fails to parse or is not an object leaves bodyIsJson false and body an empty
        // object.
        report.bodyIsJson = error.error == QJsonParseError::NoError && doc.isObject();
        report.body = doc.object();

        std::lock_guard<std::mutex> lock(state->mutex);
        state->reports.append(report);
        // operator[] creates an empty list even for an act other than "add" or "del"; a report
        // without "pcode" files under the empty key.
        QJsonArray &list = state->byDocument[report.field(QStringLiteral("pcode"))];
        const QString id = report.field(QStringLiteral("id"));
        if (report.field(QStringLiteral("do")) == QLatin1String("add")) {
            list.append(report.body);
        } else if (report.field(QStringLiteral("do")) == QLatin1String("del")) {
            // Walking backwards keeps removeAt from skipping the next entry, and every annotation
            // with that id goes, not only the first.
            for (qsizetype i = list.size() - 1; i >= 0; --i) {
                if (list.at(i).toObject().value(QStringLiteral("id")).toString() == id)
                    list.removeAt(i);
            }
        }
        return Reply::json({{"result", 0}});
    });
    site.on(QLatin1String(kAnnotationListPath), [state](const Request &request) {
        if (request.value(QStringLiteral("act")) != QLatin1String("postil"))
            return Reply::json({{"result", 1}, {"msg", "unknown act"}});
        std::lock_guard<std::mutex> lock(state->mutex);
        // value() answers an unknown pcode with an empty array without adding it to the map.
        return Reply::json({{"result", 0}, {"postil", state->byDocument.value(request.value(QStringLiteral("pcode")))}});
    });
}

QList<AnnotationReport> AnnotationApi::reports() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->reports;
}

QJsonArray AnnotationApi::annotations(const QString &pcode) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->byDocument.value(pcode);
}

} // namespace qn::fakesite
