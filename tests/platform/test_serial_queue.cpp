#include "MainThread.h"
#include "SerialQueue.h"
#include "TestEnv.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <pthread.h>
#include <string>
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
    // A stray second completion, posted by a task of the queue, arrives
    // before a mark posted once the queue has run out.
    queue.sync([] {});
    bool marked = false;
    qn::postToMain(&owner, [&marked] { marked = true; });
    ASSERT_TRUE(qn::test::waitUntil([&] { return marked; }));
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

// The two lanes share one worker: whatever is queued, an interactive task
// queued while background work waits runs before the rest of it, order holds
// within each lane, and a task whose flag is set is dropped unrun.
TEST(SerialQueue, LanesOrderAndCancelledTasks)
{
    using Lane = SerialQueue::Lane;
    struct Post {
        Lane lane;
        char name;
        bool cancelled;
    };
    const struct {
        const char *what;
        std::vector<Post> posts;
        std::string expected;
    } cases[] = {
        {"interactive only keeps posting order", {{Lane::Interactive, 'a', false}, {Lane::Interactive, 'b', false}, {Lane::Interactive, 'c', false}}, "abc"},
        {"background only keeps posting order", {{Lane::Background, 'a', false}, {Lane::Background, 'b', false}, {Lane::Background, 'c', false}}, "abc"},
        {"interactive goes ahead of waiting background", {{Lane::Background, 'x', false}, {Lane::Background, 'y', false}, {Lane::Interactive, 'a', false}, {Lane::Background, 'z', false}, {Lane::Interactive, 'b', false}}, "abxyz"},
        {"cancelled tasks are dropped in either lane", {{Lane::Background, 'x', true}, {Lane::Interactive, 'a', true}, {Lane::Interactive, 'b', false}, {Lane::Background, 'y', false}}, "by"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SerialQueue queue("test.lanes");
        std::string ran;
        // Hold the worker so every post below is waiting when it looks.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        queue.async([released] { released.wait(); });
        for (const Post &p : c.posts) {
            auto flag = std::make_shared<std::atomic<bool>>(false);
            queue.async(p.lane, [&ran, name = p.name] { ran += name; }, flag);
            if (p.cancelled)
                *flag = true;
        }
        const int droppedBefore = queue.droppedTasks();
        release.set_value();
        // sync is interactive: let the background lane drain behind it too.
        std::promise<void> drained;
        queue.async(Lane::Background, [&drained] { drained.set_value(); });
        drained.get_future().wait();
        EXPECT_EQ(ran, c.expected);
        int cancelled = 0;
        for (const Post &p : c.posts)
            cancelled += p.cancelled;
        EXPECT_EQ(queue.droppedTasks() - droppedBefore, cancelled);
    }
}

// A long background job cut into per-page tasks leaves room for what comes
// into view: a task queued on the interactive lane while 200 slow pages of
// background work are queued runs long before that job ends.
TEST(SerialQueue, InteractiveTaskOvertakesALongBackgroundJob)
{
    using Lane = SerialQueue::Lane;
    SerialQueue queue("test.overtake");
    std::atomic<int> backgroundDone{0};
    for (int page = 0; page < 200; ++page)
        queue.async(Lane::Background, [&backgroundDone] {
            QThread::msleep(5);
            ++backgroundDone;
        });
    ASSERT_TRUE(qn::test::waitUntil([&] { return backgroundDone.load() >= 1; })); // the job is under way
    int doneWhenInteractiveRan = -1;
    queue.sync([&] { doneWhenInteractiveRan = backgroundDone.load(); });
    EXPECT_GE(doneWhenInteractiveRan, 0);
    EXPECT_LT(doneWhenInteractiveRan, 50) << "the interactive task waited for the background job";
    std::promise<void> drained;
    queue.async(Lane::Background, [&drained] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_EQ(backgroundDone.load(), 200);
}

// The worker's stack is the size asked for: deep recursion that would
// overflow an ordinary thread stack runs to its end.
TEST(SerialQueue, WorkerRunsOnTheStackSizeAskedFor)
{
    const struct {
        std::size_t stack;
    } cases[] = {{std::size_t(64) << 20}, {std::size_t(256) << 20}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stack);
        SerialQueue queue("test.stack", c.stack);
        std::size_t reported = 0;
        queue.sync([&] {
            pthread_attr_t attr;
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
            pthread_attr_getstacksize(&attr, &reported);
            pthread_attr_destroy(&attr);
        });
        EXPECT_GE(reported, c.stack);
    }
}
