#pragma once

// Positive signs for tests that check something did not happen on the
// network: instead of a pause, wait for a mark that can only come after it
// would have happened.
#include "FakeSite.h"
#include "EngineGlobals.h"
#include "HttpTool.h"
#include "SingleOperationQueue.h"
#include "TestEnv.h"
#include "posted_so_far.h"

#include <memory>

namespace qn::test {

// The engine work queued so far has run, and the answers it posted to the
// main thread have been delivered (twice over: an answer may queue more).
inline bool afterEngineWork()
{
    for (int turn = 0; turn < 2; ++turn) {
        drainEngineWork();
        if (!deliverPostedSoFar())
            return false;
    }
    return true;
}

// The path roundTrip asks for; the site answers it 404 unless a test
// serves it, and either answer counts as back.
inline const QString kRoundTripPath = QStringLiteral("/round-trip");

// A GET through the shared tool, sent after the fact and waited for. The
// network layer hands answers over in the order it has them, on one
// thread, so when this one is back whatever it still held for an earlier
// exchange (a late or second callback) has been delivered, and a request
// made before it has gone out ahead of it.
inline bool roundTrip(const fakesite::FakeSite &site)
{
    const auto back = std::make_shared<bool>(false);
    HttpTool::getWithURL(
        site.url(kRoundTripPath), {}, [back](const QByteArray &) { *back = true; },
        [back](const HttpError &) { *back = true; });
    return waitUntil([back] { return *back; });
}

// Every piece fetch queued so far has ended and told its waiters: pieces
// are fetched one at a time on the shared queue, so a mark queued behind
// them runs only then. A chain queues its next fetch from the answer of
// the last, behind the first mark: a second mark waits for that one too.
inline bool afterQueuedFetches()
{
    for (int round = 0; round < 2; ++round) {
        const auto marked = std::make_shared<bool>(false);
        SingleOperationQueue::sharedOperationQueue().addOperation([marked](OperationQueue::Done done) {
            *marked = true;
            done();
        });
        if (!waitUntil([marked] { return *marked; }))
            return false;
    }
    return true;
}

} // namespace qn::test
