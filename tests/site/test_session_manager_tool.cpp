/*
 * Tests SessionManagerTool against a local FakeSite that serves the heads and pages of a PieceDoc.
 * Each test has the fixture write the cache files and plists, loads a tool's length and status
 * lists from those plists, calls downloadWith for heads or pages, and records every callback in an
 * Answers. The checks cover several requests for one piece sharing a single fetch and being
 * answered in call order, and complete pieces already on disk being answered inside the call. They
 * also cover wrong or overlong lengths, redirects, HTTP errors, non-web URLs and out-of-range
 * indices, and instances that share the queue never fetching at the same time.
 */
#include "FakeSite.h"
#include "MainThread.h"
#include "Plist.h"
#include "SessionManagerTool.h"
#include "SingleOperationQueue.h"
#include "TestEnv.h"
#include "support_network_marks.h"
#include "support_piece_cache.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

using qn::HttpError;
using qn::SessionManagerTool;
using qn::fakesite::FakeSite;
using qn::fakesite::Reply;
using qn::fakesite::Request;
using qn::test::PieceDoc;

namespace {

// Every answer a request got, in the order they came.
struct Answers {
    QList<int> successes;       // pages answered with success
    QList<HttpError> failures;
    QStringList paths;          // filePath callbacks
    // Counts calls only; the bool and int arguments passed to the exite callback are ignored.
    int started = 0;            // exite callbacks
    // Sticky: set once any success or failure callback runs off the main thread, and never
    // cleared, so one stray callback is enough to fail the check.
    bool offMain = false;

    SessionManagerTool::SuccessBlock success()
    {
        return [this](int page) {
            offMain |= !qn::isMainThread();
            successes.append(page);
        };
    }
    SessionManagerTool::FailureBlock failure()
    {
        return [this](const HttpError &e) {
            offMain |= !qn::isMainThread();
            failures.append(e);
        };
    }
    SessionManagerTool::FilePathBlock filePath()
    {
        return [this](const QString &p) { paths.append(p); };
    }
    SessionManagerTool::ExiteBlock exite()
    {
        return [this](bool, int) { ++started; };
    }
    // Counts final answers only, not filePath or exite calls, so waiting on it waits until every
    // request has either succeeded or failed.
    int count() const { return int(successes.size() + failures.size()); }
};

// Each piece is filled with its own byte, so a file holding the wrong piece, or two bodies joined,
// fails the comparisons.
QByteArray bytes(char fill, int n)
{
    return QByteArray(n, fill);
}

class SessionManagerToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The site must be running before its baseUrl becomes the document's host, because every
        // piece URL is built from it.
        ASSERT_TRUE(site.start());
        doc.host = site.baseUrl();
        doc.heads = {bytes('H', 40), bytes('G', 30)};
        // Page lengths are 50, 60 and 70 bytes; the progress test expects 60 for page 1 and the
        // overlong test compares a huge body against page 0's 50.
        doc.pages = {bytes('a', 50), bytes('b', 60), bytes('c', 70)};
        doc.pageHead = {1, 1, 2};
    }

    // Writes the cache files and serves every piece; lengths as in write().
    void prepare(const QList<qint64> &headLengths = {}, const QList<qint64> &pageLengths = {})
    {
        ASSERT_TRUE(doc.write(headLengths, pageLengths));
        // Each piece is served under the path made from its own key, so hitCount can count
        // requests per piece.
        for (int i = 0; i < doc.heads.size(); ++i)
            site.serve(FakeSite::piecePath(doc.headKeys[i]), doc.heads[i]);
        for (int p = 0; p < doc.pages.size(); ++p)
            site.serve(FakeSite::piecePath(doc.pageKeys[p]), doc.pages[p]);
        // Loads the fixture's tool last, so it reads the plists that write just produced.
        load(tool);
    }

    // What the document controller does when the open completes.
    void load(SessionManagerTool &t)
    {
        // Every instance gets the same shared queue; TwoInstancesNeverFetchAtTheSameTime relies on
        // this to see fetches of different instances one after another.
        t.setQueue(&qn::SingleOperationQueue::sharedOperationQueue());
        t.setFileLengthDict(qn::plistReadFile(doc.folder + "/length.plist", qn::kSettingsPlistBound).toMap());
        t.setHeadStatusArray(qn::plistReadFile(doc.folder + "/headStatus.plist", qn::kSettingsPlistBound).toList());
        t.setFileStatusArray(qn::plistReadFile(doc.folder + "/pageStatus.plist", qn::kSettingsPlistBound).toList());
    }

    // The head overload takes the asking page as well as the head index, and success reports that
    // page. Several pages waiting on one head each get their own number back, as in the answers 1,
    // 0 and -1 for head 0.
    void requestHead(SessionManagerTool &t, int head, int page, Answers &a)
    {
        t.downloadWith(doc.headUrls[head], "h.ebt", doc.headFolder(head), page, head, a.success(), a.failure(),
                       {}, a.exite());
    }
    void requestPage(SessionManagerTool &t, int page, Answers &a)
    {
        // Out-of-range pages still get a URL, the last one, so any failure comes from the tool's
        // index check and not from a missing address. The file names run one above the index: page
        // 0 is 1.ebt and page 2 is 3.ebt.
        t.downloadWith(doc.pageUrls.value(page, doc.pageUrls.last()), PieceDoc::pageFileName(page),
                       doc.pageFolder(page), page, a.success(), a.failure(), {}, a.filePath(), a.exite());
    }
    // Counts requests that reached the site at the piece's own path; a redirect target is counted
    // under its own path.
    int headHits(int head) { return site.hitCount(FakeSite::piecePath(doc.headKeys[head])); }
    int pageHits(int page) { return site.hitCount(FakeSite::piecePath(doc.pageKeys[page])); }

    FakeSite site;
    PieceDoc doc;
    SessionManagerTool tool;
};

TEST_F(SessionManagerToolTest, HeadRequestsWhileMissingShareOneFetchAndAnswerInOrder)
{
    prepare();
    Answers a;
    requestHead(tool, 0, 1, a);
    requestHead(tool, 0, 0, a);
    requestHead(tool, 0, -1, a);
    // None of the three requests is answered inside its call while the piece is missing.
    EXPECT_EQ(a.count(), 0);
    // The status reads Fetching right after the first request.
    EXPECT_EQ(tool.headStatusArray().value(0).toInt(), SessionManagerTool::Fetching);
    ASSERT_TRUE(qn::test::waitUntil([&] { return a.count() == 3; }));
    // Waits for the queue to drain, so the single hit and single exite call cannot be followed by
    // a late second fetch.
    ASSERT_TRUE(qn::test::afterQueuedFetches());
    // A head request is not range-checked on its page, so page -1 succeeds here, unlike a page
    // request for -1 in IndexBeyondTheListsFailsWith121.
    EXPECT_EQ(a.successes, (QList<int>{1, 0, -1}));
    EXPECT_TRUE(a.failures.isEmpty());
    EXPECT_EQ(a.started, 1);
    EXPECT_FALSE(a.offMain);
    EXPECT_EQ(headHits(0), 1);
    EXPECT_EQ(qn::test::readFile(doc.headFolder(0) + "/h.ebt"), doc.heads[0]);
    EXPECT_EQ(tool.headStatusArray().value(0).toInt(), SessionManagerTool::Fetched);

    // Complete now: answered inside the call, no request.
    Answers again;
    // Once the status is Fetched and the file is complete, the answer comes inside the call with
    // no exite call.
    requestHead(tool, 0, 2, again);
    EXPECT_EQ(again.successes, QList<int>{2});
    EXPECT_EQ(again.started, 0);
    ASSERT_TRUE(qn::test::afterQueuedFetches());
    EXPECT_EQ(headHits(0), 1);
    EXPECT_EQ(a.count(), 3) << "earlier waiters are not answered twice";
}

TEST_F(SessionManagerToolTest, CompletePiecesOnDiskAnswerAtOnceWithoutRequests)
{
    prepare();
    // These files are written after load, so the status lists still come from the plists; the tool
    // finds these pieces complete on disk by comparing their lengths.
    ASSERT_TRUE(qn::test::writeFile(doc.headFolder(1) + "/h.ebt", doc.heads[1]));
    ASSERT_TRUE(qn::test::writeFile(doc.pageFolder(0) + "/1.ebt", doc.pages[0]));
    Answers a;
    requestHead(tool, 1, 2, a);
    requestPage(tool, 0, a);
    EXPECT_EQ(a.successes, (QList<int>{2, 0}));
    EXPECT_EQ(a.started, 0);
    EXPECT_TRUE(a.paths.isEmpty()) << "filePath is only for fresh fetches";
    ASSERT_TRUE(qn::test::afterQueuedFetches());
    EXPECT_EQ(site.requestCount(), 0);
}

TEST_F(SessionManagerToolTest, PieceOfWrongLengthOnDiskIsFetchedAgain)
{
    prepare();
    // The content "partial" is shorter than head 0's 40 bytes and 200 bytes is longer than page
    // 1's 60. Both count as incomplete, are fetched again and are overwritten.
    ASSERT_TRUE(qn::test::writeFile(doc.headFolder(0) + "/h.ebt", "partial"));
    ASSERT_TRUE(qn::test::writeFile(doc.pageFolder(1) + "/2.ebt", bytes('x', 200)));
    Answers a;
    requestHead(tool, 0, 0, a);
    requestPage(tool, 1, a);
    ASSERT_TRUE(qn::test::waitUntil([&] { return a.count() == 2; }));
    EXPECT_EQ(a.successes, (QList<int>{0, 1}));
    // filePath reports the full path of the freshly fetched page only; head requests have no
    // filePath callback.
    EXPECT_EQ(a.paths, QStringList{doc.pageFolder(1) + "/2.ebt"});
    EXPECT_EQ(qn::test::readFile(doc.headFolder(0) + "/h.ebt"), doc.heads[0]);
    EXPECT_EQ(qn::test::readFile(doc.pageFolder(1) + "/2.ebt"), doc.pages[1]);
}

TEST_F(SessionManagerToolTest, PageOfWrongLengthFailsAndTheNextRequestFetchesItAgain)
{
    prepare();
    // The host sends a short body for page 2 once, then the right one.
    const QString path = FakeSite::piecePath(doc.pageKeys[2]);
    site.script(path, Reply::text("short"));
    Answers first;
    requestPage(tool, 2, first);
    ASSERT_TRUE(qn::test::waitUntil([&] { return first.count() == 1; }));
    EXPECT_TRUE(first.successes.isEmpty()) << "a wrong length is never a success";
    ASSERT_EQ(first.failures.size(), 1);
    EXPECT_TRUE(first.paths.isEmpty());
    // After a length mismatch the status falls back to NotFetched, so the next request fetches
    // again. An HTTP error instead stays remembered (see
    // FailedFetchIsReportedToEveryWaiterAndNotRepeated).
    EXPECT_EQ(tool.fileStatusArray().value(2).toInt(), SessionManagerTool::NotFetched);

    Answers second;
    requestPage(tool, 2, second);
    ASSERT_TRUE(qn::test::waitUntil([&] { return second.count() == 1; }));
    EXPECT_EQ(second.successes, QList<int>{2});
    EXPECT_EQ(second.paths.size(), 1);
    // Two hits: the short reply and the good one.
    EXPECT_EQ(pageHits(2), 2);
    EXPECT_EQ(qn::test::readFile(doc.pageFolder(2) + "/3.ebt"), doc.pages[2]);
    EXPECT_EQ(tool.fileStatusArray().value(2).toInt(), SessionManagerTool::Fetched);
}

// A host answering a small piece with a huge body fills no disk: the fetch
// stops just past the expected length, fails, and leaves no file.
TEST_F(SessionManagerToolTest, OverlongPieceStopsNearItsLengthAndFails)
{
    prepare();
    const QString path = FakeSite::piecePath(doc.pageKeys[0]);
    // A 16 MiB body for a piece that should be 50 bytes.
    site.script(path, Reply::text(QByteArray(16 * 1024 * 1024, 'z')));
    Answers a;
    requestPage(tool, 0, a);
    ASSERT_TRUE(qn::test::waitUntil([&] { return a.count() == 1; }));
    ASSERT_EQ(a.failures.size(), 1);
    EXPECT_EQ(a.failures[0].domain, "HttpTool");
    EXPECT_EQ(a.failures[0].code, HttpError::kTooLarge);
    // No partial file is left behind after the size failure.
    EXPECT_FALSE(QFileInfo::exists(doc.pageFolder(0) + "/1.ebt"));
    // The next instance fetches it afresh from a host that behaves.
    SessionManagerTool fresh;
    // The retry uses a new instance loaded from the same plists.
    load(fresh);
    Answers b;
    requestPage(fresh, 0, b);
    ASSERT_TRUE(qn::test::waitUntil([&] { return b.count() == 1; }));
    EXPECT_EQ(b.successes, QList<int>{0});
    EXPECT_EQ(qn::test::readFile(doc.pageFolder(0) + "/1.ebt"), doc.pages[0]);
}

TEST_F(SessionManagerToolTest, IndexBeyondTheListsFailsWith121)
{
    prepare();
    struct Case {
        const char *name;
        bool head;
        int index;
    };
    // Page 3 is past the three pages and head 2 is past the two heads; each case must fail.
    const Case cases[] = {{"page past the lists", false, 3}, {"negative page", false, -1},
                          {"head past the lists", true, 2}};
    for (const Case &c : cases) {
        Answers a;
        if (c.head)
            tool.downloadWith(doc.headUrls[0], "h.ebt", doc.headFolder(0), 0, c.index, a.success(), a.failure(),
                              {}, a.exite());
        else
            requestPage(tool, c.index, a);
        // Checked right after the call without waiting, so the range failure is reported inside
        // the call.
        ASSERT_EQ(a.failures.size(), 1) << c.name;
        EXPECT_EQ(a.failures[0].code, SessionManagerTool::kOutOfRangeCode) << c.name;
        EXPECT_EQ(a.failures[0].message, QStringLiteral("页文件超出范围")) << c.name;
        EXPECT_EQ(a.started, 0) << c.name;
    }
    // Status lists shorter than the lengths (a status file missing).
    SessionManagerTool bare;
    // This instance gets the length dict only, with no status lists and no queue; page 0, which
    // exists in the lengths, still fails as out of range and nothing is requested.
    bare.setFileLengthDict(qn::plistReadFile(doc.folder + "/length.plist", qn::kSettingsPlistBound).toMap());
    Answers a;
    requestPage(bare, 0, a);
    ASSERT_EQ(a.failures.size(), 1);
    EXPECT_EQ(a.failures[0].code, SessionManagerTool::kOutOfRangeCode);
    ASSERT_TRUE(qn::test::afterQueuedFetches());
    EXPECT_EQ(site.requestCount(), 0);
}

TEST_F(SessionManagerToolTest, RedirectedHeadStillAnswersItsWaiters)
{
    prepare();
    site.serve("/mirror/h.ebt", doc.heads[0]);
    const QString target = site.url("/mirror/h.ebt");
    // The piece's own path answers with a 302 to the mirror path, which serves the real head.
    site.on(FakeSite::piecePath(doc.headKeys[0]), [target](const Request &) {
        Reply r = Reply::withStatus(302);
        r.headers.append({"Location", target.toUtf8()});
        return r;
    });
    Answers a;
    requestHead(tool, 0, 0, a);
    requestHead(tool, 0, 1, a);
    ASSERT_TRUE(qn::test::waitUntil([&] { return a.count() == 2; }));
    EXPECT_EQ(a.successes, (QList<int>{0, 1}));
    // The mirror is hit once for both waiters, and the file holds the mirror's body.
    EXPECT_EQ(site.hitCount("/mirror/h.ebt"), 1);
    EXPECT_EQ(qn::test::readFile(doc.headFolder(0) + "/h.ebt"), doc.heads[0]);
}

TEST_F(SessionManagerToolTest, FailedFetchIsReportedToEveryWaiterAndNotRepeated)
{
    prepare();
    // Head 1 fails with 500 and page 0 with 404 on every request until the handler is replaced.
    site.on(FakeSite::piecePath(doc.headKeys[1]), [](const Request &) { return Reply::withStatus(500, "down"); });
    site.on(FakeSite::piecePath(doc.pageKeys[0]), [](const Request &) { return Reply::withStatus(404, "gone"); });
    Answers heads, pages;
    requestHead(tool, 1, 2, heads);
    requestHead(tool, 1, 2, heads);
    requestPage(tool, 0, pages);
    requestPage(tool, 0, pages);   // joins the fetch in flight
    ASSERT_TRUE(qn::test::waitUntil([&] { return heads.count() == 2 && pages.count() == 2; }));
    ASSERT_EQ(heads.failures.size(), 2);
    EXPECT_EQ(heads.failures[0].code, 500);
    ASSERT_EQ(pages.failures.size(), 2);
    EXPECT_EQ(pages.failures[1].code, 404);
    EXPECT_FALSE(QFileInfo::exists(doc.pageFolder(0) + "/1.ebt")) << "an error page never becomes a piece";

    // Later requests get the same failure at once, without a new fetch.
    Answers later;
    // Both failures are remembered by this instance: the later requests fail inside the call with
    // the same codes, and the hit counts stay at one.
    requestHead(tool, 1, 2, later);
    requestPage(tool, 0, later);
    ASSERT_EQ(later.failures.size(), 2);
    EXPECT_EQ(later.failures[0].code, 500);
    EXPECT_EQ(later.failures[1].code, 404);
    ASSERT_TRUE(qn::test::afterQueuedFetches());
    EXPECT_EQ(headHits(1), 1);
    EXPECT_EQ(pageHits(0), 1);

    // A new instance (the document opened again) fetches afresh.
    site.on(FakeSite::piecePath(doc.headKeys[1]), [this](const Request &r) {
        return FakeSite::rangeReply(r, doc.heads[1]);
    });
    SessionManagerTool reopened;
    load(reopened);
    Answers fresh;
    requestHead(reopened, 1, 2, fresh);
    ASSERT_TRUE(qn::test::waitUntil([&] { return fresh.count() == 1; }));
    EXPECT_EQ(fresh.successes, QList<int>{2});
}

TEST_F(SessionManagerToolTest, AnswersArriveAfterTheInstanceIsGone)
{
    prepare();
    site.on(FakeSite::piecePath(doc.pageKeys[1]), [this](const Request &r) {
        // Page 1 is delayed 150 ms, so the instance is destroyed while its fetch is still running.
        return FakeSite::rangeReply(r, doc.pages[1]).after(150);
    });
    Answers a;
    {
        SessionManagerTool shortLived;
        load(shortLived);
        requestHead(shortLived, 0, 1, a);
        requestPage(shortLived, 1, a);
    }
    ASSERT_TRUE(qn::test::waitUntil([&] { return a.count() == 2; }));
    // Both answers still arrive, page 1 once for the head request and once for the page; only the
    // page produces a filePath call.
    EXPECT_EQ(a.successes, (QList<int>{1, 1}));
    EXPECT_EQ(a.paths.size(), 1);
}

TEST_F(SessionManagerToolTest, TwoInstancesNeverFetchAtTheSameTime)
{
    prepare();
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    QList<Clock::time_point> received;
    QList<Clock::time_point> answered;
    std::atomic<int> inFlight{0};
    std::atomic<int> overlap{0};
    // Records each arrival under the mutex and counts a request as overlapping if one is still in
    // flight. The in-flight count is lowered by the done callback, not by the site, so overlap
    // means a request reached the site before the previous answer was delivered.
    auto slow = [&](const QByteArray &body) {
        return [&, body](const Request &r) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                received.append(Clock::now());
            }
            if (inFlight.fetch_add(1) > 0)
                overlap.fetch_add(1);
            return FakeSite::rangeReply(r, body).after(60);
        };
    };
    for (int i = 0; i < doc.heads.size(); ++i)
        site.on(FakeSite::piecePath(doc.headKeys[i]), slow(doc.heads[i]));
    for (int p = 0; p < doc.pages.size(); ++p)
        site.on(FakeSite::piecePath(doc.pageKeys[p]), slow(doc.pages[p]));

    SessionManagerTool other;
    load(other);
    Answers a, b;
    auto done = [&](Answers &x) {
        return [&](int page) {
            --inFlight;
            std::lock_guard<std::mutex> lock(mutex);
            answered.append(Clock::now());
            x.successes.append(page);
        };
    };
    // tool asks for pages 0, 1 and 2; other asks for heads 0, 1 and 0 for the same pages. Failures
    // and progress are not tracked here.
    for (int p = 0; p < 3; ++p) {
        tool.downloadWith(doc.pageUrls[p], PieceDoc::pageFileName(p), doc.pageFolder(p), p, done(a), a.failure(), {},
                          {}, {});
        // The other instance's folder is the same document opened twice.
        other.downloadWith(doc.headUrls[p % 2], "h.ebt", doc.headFolder(p % 2), p, p % 2, done(b), b.failure(), {},
                           {});
    }
    ASSERT_TRUE(qn::test::waitUntil([&] { return a.count() == 3 && b.count() == 3; }));
    EXPECT_EQ(overlap.load(), 0);
    std::lock_guard<std::mutex> lock(mutex);
    // Each request reached the site only after the previous one was answered.
    ASSERT_EQ(received.size(), 5);   // 3 pages + 2 heads (the second ask for head 0 joined)
    // The i-th arrival must come no earlier than the (i-1)-th answer. Both are steady_clock
    // points, so their raw tick counts compare directly.
    for (int i = 1; i < received.size(); ++i)
        EXPECT_GE(received[i].time_since_epoch().count(), answered.value(i - 1).time_since_epoch().count())
            << "fetch " << i;
}

TEST_F(SessionManagerToolTest, OnlyWebAddressesAreFetched)
{
    prepare();
    Answers a;
    // A file URL is refused: a failure is reported and nothing is written into the head folder.
    tool.downloadWith(QStringLiteral("file:///etc/hostname"), "h.ebt", doc.headFolder(0), 0, 0, a.success(),
                      a.failure(), {}, a.exite());
    ASSERT_TRUE(qn::test::waitUntil([&] { return a.count() == 1; }));
    ASSERT_EQ(a.failures.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(doc.headFolder(0) + "/h.ebt"));
}

TEST_F(SessionManagerToolTest, ProgressReportsTheExpectedLengthText)
{
    prepare();
    QList<qint64> received;
    QString expected;
    Answers a;
    tool.downloadWith(doc.pageUrls[1], PieceDoc::pageFileName(1), doc.pageFolder(1), 1, a.success(), a.failure(),
                      [&](qint64 got, const QString &length, int page, bool flag) {
                          received.append(got);
                          expected = length;
                          EXPECT_EQ(page, 1);
                          EXPECT_TRUE(flag);
                      },
                      {}, {});
    ASSERT_TRUE(qn::test::waitUntil([&] { return a.count() == 1; }));
    ASSERT_FALSE(received.isEmpty());
    // The final count is page 1's full 60 bytes, and the text matches that length.
    EXPECT_EQ(received.last(), 60);
    EXPECT_EQ(expected, QStringLiteral("60"));
}

} // namespace

// A reopened document's new downloader asks for pieces the old one is still
// fetching on the shared queue: both are answered with the piece, and the
// file on disk is the piece, not two bodies one after the other.
TEST_F(SessionManagerToolTest, ADownloaderThatReplacedAnotherKeepsThePieceItFetched)
{
    // Both instances share the fixture's queue and ask for the same head and page.
    prepare();
    SessionManagerTool replacement;
    load(replacement);
    Answers first, second, firstHead, secondHead;
    requestHead(tool, 0, 0, firstHead);
    requestPage(tool, 0, first);
    requestHead(replacement, 0, 0, secondHead);
    requestPage(replacement, 0, second);
    // The waits add up the two instances' counts; each instance's own successes are checked
    // afterwards.
    ASSERT_TRUE(qn::test::waitUntil([&] { return first.count() + second.count() == 2; }));
    ASSERT_TRUE(qn::test::waitUntil([&] { return firstHead.count() + secondHead.count() == 2; }));
    EXPECT_EQ(first.successes, QList<int>{0});
    EXPECT_EQ(second.successes, QList<int>{0});
    EXPECT_EQ(firstHead.successes, QList<int>{0});
    EXPECT_EQ(secondHead.successes, QList<int>{0});
    EXPECT_EQ(qn::test::readFile(doc.pageFolder(0) + "/1.ebt"), doc.pages[0]);
    EXPECT_EQ(qn::test::readFile(doc.headFolder(0) + "/h.ebt"), doc.heads[0]);
    // One hit per piece across both instances, and each file equals exactly its piece.
    EXPECT_EQ(pageHits(0), 1);
    EXPECT_EQ(headHits(0), 1);
}
