#pragma once

// A positive sign for checks that nothing more comes of the site: every
// request sent through the site client is answered and its answer handled.
#include "HttpTool.h"
#include "posted_so_far.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace qn::test {

// Whether every request the site client sent has its reply (or failure)
// handled, and what the handlers posted to the main thread has run. A
// reply's handlers run as it finishes, and a request they make is open
// before the one that made it is done, so a chain of requests is never
// seen as quiet half-way. For waitUntil.
inline bool siteRepliesHandled()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents();
    const QList<QNetworkReply *> replies = HttpTool::sharedInstance().manager()->findChildren<QNetworkReply *>();
    for (const QNetworkReply *reply : replies)
        if (!reply->isFinished())
            return false;
    return true;
}

// Runs the event loop until every request sent so far, and those sent from
// what was posted to the main thread until now, is answered and handled.
inline bool waitForRequestsAnswered()
{
    return deliverPostedSoFar() && waitUntil(siteRepliesHandled) && deliverPostedSoFar();
}

} // namespace qn::test
