#pragma once

// A positive sign that the site client has handled every request made so
// far: a check that a request (or what its answer does) did not happen
// waits for this instead of a pause.
#include "HttpTool.h"
#include "posted_so_far.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace qn::test {

// Runs the event loop until every request the client has sent so far (and
// those it sent from what was posted to the main thread until now) has been
// answered or failed, and its callbacks have run.
inline bool waitForRequestsAnswered()
{
    if (!deliverPostedSoFar())
        return false;
    QNetworkAccessManager *manager = HttpTool::sharedInstance().manager();
    const bool answered = waitUntil([manager] {
        for (const QNetworkReply *reply : manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly)) {
            if (!reply->isFinished())
                return false;
        }
        return true;
    });
    return answered && deliverPostedSoFar();
}

} // namespace qn::test
