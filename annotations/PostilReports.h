#pragma once

#include "MuPostilSectionModel.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

namespace qn::postil {

// Site paths of the annotation conversation.
inline constexpr const char *kReportPath = "/api/client_api2.php";
inline constexpr const char *kSiteAnnotationsPath = "/annotate.php";

enum class ReportAction { Add, Delete };

// A site document ("web" or "local-xdf") whose key is a site code: ASCII
// digits only. Only such documents talk to the site about annotations.
bool isSiteDocument(const QString &documentKind, const QString &key);

// The report's address: the API host's client path with "act", "do",
// "id", "pcode", "token", "type" and "page", each value percent-encoded.
// It holds the token: never log it.
QString reportUrl(ReportAction action, const MuPostilSectionModel &section, const QString &key,
                  const QString &token);
// The JSON object of eleven text members: "type" and the ten values.
QByteArray reportBody(const MuPostilSectionModel &section);

// Sends the report and forgets it; the reply is read and dropped. One
// document's reports go out in order, one at a time, so an add, a delete
// and an add of one record never reach the site reordered.
void sendReport(ReportAction action, const MuPostilSectionModel &section, const QString &key);

// How long a report waits in silence before it is given up (30 s).
int reportTimeoutMs();
void setReportTimeoutMs(int ms);

// The "/annotate.php" request for the document's annotations; see
// MuPostilParserTool::pxm_sectionsWithManager.
void requestSiteAnnotations(const QString &key, std::function<void(const std::optional<QJsonValue> &)> backBlock);

} // namespace qn::postil
