#pragma once

#include "FakeSite.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace qn::fakesite {

inline constexpr const char *kAnnotationReportPath = "/api/client_api2.php";
inline constexpr const char *kAnnotationListPath = "/annotate.php";

// One annotation report as the site received it.
struct AnnotationReport {
    QByteArray target;        // the request target as sent
    Fields query;             // its decoded fields, in order
    QByteArray contentType;   // the "Content-Type" header
    QByteArray rawBody;
    QJsonObject body;         // the body read as a JSON object
    bool bodyIsJson = false;

    QString field(const QString &name) const;
};

// The site's side of the annotations: it records each report (act
// "postil" on the client path), keeps every document's annotations as
// the reports add and delete them (by "id"), and answers "/annotate.php"
// with {"result": 0, "postil": [...]} for the document named by "pcode".
// One-shot replies scripted on the site still come first.
class AnnotationApi {
public:
    explicit AnnotationApi(FakeSite &site);

    QList<AnnotationReport> reports() const;
    QJsonArray annotations(const QString &pcode) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace qn::fakesite
