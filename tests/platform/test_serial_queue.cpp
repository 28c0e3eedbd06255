#include "MainThread.h"
#include "SerialQueue.h"
#include "TestEnv.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using qn::DispatchGroup;
using qn::SerialQueue;

TEST(SerialQueue, KeepsPostingOrderAcrossThreads)
{
    SerialQueue queue("test.fifo");
    std::mutex postLock;
    int nextTicket = 0;
    std::vector<int> ran;
    ran.reserve(10000);

    std::vector<std::thread> posters;
    for (int t = 0; t < 8; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 1250; ++i) {
                // The ticket and the post happen under one lock, so ticket
                // order is posting order.
                std::lock_guard<std::mutex> lock(postLock);
                const int ticket = nextTicket++;
                queue.async([&ran, ticket] { ran.push_back(ticket); });
            }
        });
    }
    for (auto &p : posters)
        p.join();
    queue.sync([] {});

    ASSERT_EQ(ran.size(), 10000u);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(ran[i], i) << "task " << i << " ran out of order";
}

TEST(SerialQueue, SyncReturnsAfterEveryEarlierTask)
{
    SerialQueue queue("test.sync");
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i)
        queue.async([&done] {
            QThread::usleep(200);
            ++done;
        });
    int seenInside = -1;
    queue.sync([&] { seenInside = done.load(); });
    EXPECT_EQ(seenInside, 50);
    EXPECT_EQ(done.load(), 50);
}

TEST(SerialQueue, RunsTasksOnOneWorkerThread)
{
    SerialQueue queue("test.thread");
    std::vector<std::thread::id> ids;
    for (int i = 0; i < 20; ++i)
        queue.async([&ids, &queue] {
            EXPECT_TRUE(queue.isCurrent());
            ids.push_back(std::this_thread::get_id());
        });
    queue.sync([] {});
    ASSERT_EQ(ids.size(), 20u);
    for (auto id : ids) {
        EXPECT_EQ(id, ids.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_FALSE(queue.isCurrent());
}

TEST(DispatchGroup, CompletionRunsOnceOnMainThreadAfterAllTasks)
{
    SerialQueue queue("test.group");
    DispatchGroup group;
    std::atomic<int> finished{0};
    for (int i = 0; i < 30; ++i)
        group.async(queue, [&finished] {
            QThread::usleep(100);
            ++finished;
        });
    int completions = 0;
    int finishedAtCompletion = -1;
    bool onMain = false;
    QObject owner;
    group.notify(&owner, [&] {
        ++completions;
        finishedAtCompletion = finished.load();
        onMain = qn::isMainThread();
    });
    ASSERT_TRUE(qn::test::waitUntil([&] { return completions > 0; }));
    // Let any stray second completion arrive before counting.
    qn::test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(finishedAtCompletion, 30);
    EXPECT_TRUE(onMain);
}

TEST(DispatchGroup, EmptyGroupCompletesAtOnce)
{
    DispatchGroup group;
    bool ran = false;
    group.notify(nullptr, [&] { ran = true; });
    EXPECT_TRUE(qn::test::waitUntil([&] { return ran; }));
}

TEST(MainThread, PostedClosureIsDroppedWhenItsOwnerIsGone)
{
    int ran = 0;
    auto *owner = new QObject;
    qn::postToMain(owner, [&] { ++ran; });
    delete owner;
    auto *kept = new QObject;
    qn::postToMain(kept, [&] { ran += 10; });
    ASSERT_TRUE(qn::test::waitUntil([&] { return ran != 0; }));
    EXPECT_EQ(ran, 10);
    delete kept;
}

TEST(MainThread, PostFromWorkerRunsOnMainThread)
{
    SerialQueue queue("test.post");
    bool onMain = false;
    bool ran = false;
    QObject owner;
    queue.async([&] {
        qn::postToMain(&owner, [&] {
            onMain = qn::isMainThread();
            ran = true;
        });
    });
    ASSERT_TRUE(qn::test::waitUntil([&] { return ran; }));
    EXPECT_TRUE(onMain);
}
