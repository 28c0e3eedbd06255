/*
 * Checks the shared reachability monitor's handler contract. With system following off,
 * startMonitoring reports the current status after it returns, and a report made on another thread
 * still reaches the handler on the main thread. Installing a new handler sends later reports to it
 * alone.
 */
#include "MainThread.h"
#include "ReachabilityMonitor.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <thread>

using qn::ReachabilityMonitor;
using Status = ReachabilityMonitor::Status;

TEST(Reachability, ReportsOnceAfterStartAndOnEveryChangeToTheLatestHandler)
{
    ReachabilityMonitor &m = ReachabilityMonitor::sharedManager();
    // Off, so only the reports this test makes reach the handler.
    m.setFollowsSystem(false);
    QList<Status> first, second;
    bool offMain = false;
    m.setReachabilityStatusChangeBlock([&](Status s) {
        // Accumulated with |=, so one delivery off the main thread fails the final check even if
        // later deliveries are on it.
        offMain |= !qn::isMainThread();
        first << s;
    });
    m.startMonitoring();
    EXPECT_TRUE(first.isEmpty()); // reported after start, not inside it
    ASSERT_TRUE(qn::test::waitUntil([&] { return first.size() == 1; }));

    // join only ends the report call; the delivery is posted, so the test still waits for it.
    std::thread([&] { m.reportStatus(Status::NotReachable); }).join();
    ASSERT_TRUE(qn::test::waitUntil([&] { return first.size() == 2; }));
    EXPECT_EQ(first.last(), Status::NotReachable);
    EXPECT_EQ(m.status(), Status::NotReachable);

    m.setReachabilityStatusChangeBlock([&](Status s) { second << s; });
    m.reportStatus(Status::Reachable);
    ASSERT_TRUE(qn::test::waitUntil([&] { return second.size() == 1; }));
    EXPECT_EQ(second.last(), Status::Reachable);
    // Still two: the replaced handler got nothing more.
    EXPECT_EQ(first.size(), 2);
    EXPECT_FALSE(offMain);
    // The empty handler drops the lambdas that capture this test's locals before they go out of
    // scope.
    m.setReachabilityStatusChangeBlock({});
}
