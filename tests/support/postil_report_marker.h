#pragma once

// A positive sign that a document's annotation reports have all gone out:
// a check that a report was not sent waits for this instead of a pause.
#include "AnnotationApi.h"
#include "MuPostilSectionModel.h"
#include "PostilReports.h"
#include "TestEnv.h"

#include <QList>
#include <QString>

#include <optional>

namespace qn::test {

// Sends a deletion of an id nobody made for the document key, behind every
// report already sent for it (a document's reports go out one at a time,
// in order), and waits until the site has it. The site's copy of the
// document is unchanged. Returns the reports the site got before it (of
// any document), or none when it never came. Flush the store first: a change's report is
// sent once its write has landed.
inline std::optional<QList<fakesite::AnnotationReport>> reportsBeforeMarker(const fakesite::AnnotationApi &api, const QString &key)
{
    static int markers = 0;
    const QString id = QStringLiteral("marker-") + QString::number(++markers);
    const auto marker = MuPostilSectionModel::initContentWithDic(
        MuPostilSectionModel::Dictionary{{QStringLiteral("type"), QStringLiteral("underline")},
                                         {QStringLiteral("id"), id},
                                         {QStringLiteral("page"), QStringLiteral("0")}});
    postil::sendReport(postil::ReportAction::Delete, *marker, key);
    auto markerAt = [&]() -> qsizetype {
        const QList<fakesite::AnnotationReport> reports = api.reports();
        for (qsizetype i = 0; i < reports.size(); ++i) {
            if (reports[i].field(QStringLiteral("id")) == id)
                return i;
        }
        return -1;
    };
    if (!waitUntil([&] { return markerAt() >= 0; }))
        return std::nullopt;
    return api.reports().mid(0, markerAt());
}

} // namespace qn::test
