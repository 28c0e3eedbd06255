/*
 * Tests a set of small services against real files, threads and the system md5sum tool. The MD5
 * helper is checked on empty input, on text hashed as UTF-8 and on files read in many chunk sizes;
 * the bookmark store is checked to match paths by their exact text and to keep entries in Defaults
 * across a reopen. The shared one-at-a-time operation queue is driven from several threads and
 * compared with queues of other limits, all measured by the Overlap counter, which finishes each
 * job later on a thread of its own. The SubstrTool text helpers run through one table of inputs
 * and expected optional results.
 */
#include "Defaults.h"
#include "DeviceInfoManager.h"
#include "MainThread.h"
#include "OperationQueue.h"
#include "PXMMD5Util.h"
#include "PXMScopedBookMark.h"
#include "SingleOperationQueue.h"
#include "SubstrTool.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace qn;

namespace {

// The digest expected for zero bytes of input, whether the input is an empty text, empty data or
// an empty file.
const char *kMd5OfNothing = "d41d8cd98f00b204e9800998ecf8427e";

// Runs md5sum on the file and keeps the first space-separated field of its output, the hex digest;
// gives an empty string if the tool does not finish within ten seconds or exits nonzero, which the
// caller's size check of 32 then catches.
QString md5sumOf(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("md5sum"), {path});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QString();
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

} // namespace

// Both entry points agree on empty input, and a text hashes as its UTF-8 bytes.
TEST(PXMMD5Util, TextsAndData)
{
    EXPECT_EQ(PXMMD5Util::getmd5WithString(QString()), QString(kMd5OfNothing));
    EXPECT_EQ(PXMMD5Util::getMD5WithData(QByteArray()), QString(kMd5OfNothing));
    EXPECT_EQ(PXMMD5Util::getmd5WithString("abc"), QString("900150983cd24fb0d6963f7d28e17f72"));
    // UTF-8 bytes of the text, not UTF-16.
    EXPECT_EQ(PXMMD5Util::getmd5WithString(QString::fromUtf8("中文")), PXMMD5Util::getMD5WithData(QByteArray("\xE4\xB8\xAD\xE6\x96\x87")));
}

// Compares the helper with md5sum on a file that is not a whole number of chunks, so a read loop
// that mishandles the chunk boundary or the last partial chunk gives a different digest.
TEST(PXMMD5Util, FilesAgainstMd5sum)
{
    const QString dir = test::freshFolder("md5");
    const QString empty = dir + "/empty";
    ASSERT_TRUE(test::writeFile(empty, QByteArray()));
    EXPECT_EQ(PXMMD5Util::getFileMD5WithPath(empty), QString(kMd5OfNothing));

    // Three whole chunks and a tail of five bytes.
    QByteArray big(3 * 8192 + 5, Qt::Uninitialized);
    // Mixing the chunk index into each byte makes equal offsets in different chunks differ: byte 0
    // is 0, while byte 8192 is (8192 * 131 + 1) & 0xFF = 1, since 8192 * 131 is a multiple of 256.
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131 + i / 8192) & 0xFF);
    const QString bigPath = dir + "/big.bin";
    ASSERT_TRUE(test::writeFile(bigPath, big));
    const QString expected = md5sumOf(bigPath);
    ASSERT_EQ(expected.size(), 32);
    EXPECT_EQ(PXMMD5Util::getFileMD5WithPath(bigPath), expected);
    // For the 24581-byte file: 0 and 1 are the edge sizes, 7 does not divide the file size, 8192
    // and 8193 sit on and just past the chunk boundary, and 1 << 20 is larger than the whole file;
    // each must give the md5sum digest.
    for (qint64 chunk : {0, 1, 7, 8192, 8193, 1 << 20})
        EXPECT_EQ(PXMMD5Util::md5OfFileAtPath(bigPath, chunk), expected) << chunk;
    // Hashing the same bytes from memory must agree with hashing them from the file.
    EXPECT_EQ(PXMMD5Util::getMD5WithData(big), expected);
}

// A missing file and a folder both give std::nullopt rather than the digest of empty input.
TEST(PXMMD5Util, UnreadableFilesAreAbsent)
{
    EXPECT_EQ(PXMMD5Util::getFileMD5WithPath(test::tempHome() + "/no/such/file"), std::nullopt);
    EXPECT_EQ(PXMMD5Util::getFileMD5WithPath(test::freshFolder("md5dir")), std::nullopt);
    // Opens, but the first read fails (offset 0 of our address space is
    // never mapped): a failed read must not pass for the end of the file.
    if (QFile::exists("/proc/self/mem")) {
        EXPECT_EQ(PXMMD5Util::getFileMD5WithPath("/proc/self/mem"), std::nullopt);
    }
}

// The shared store knows only paths saved to it: starting access before saving fails, and after
// saving both start and stop succeed.
TEST(PXMScopedBookMark, ExactPathOnly)
{
    const QString dir = test::freshFolder("bookmarks");
    const QString file = dir + "/Report.pdf";
    ASSERT_TRUE(test::writeFile(file, "x"));
    PXMScopedBookMark *marks = PXMScopedBookMark::defaultShareBookmark();
    // Each call returns the same instance, so this test and later ones share its entries.
    ASSERT_EQ(marks, PXMScopedBookMark::defaultShareBookmark());

    EXPECT_FALSE(marks->bookmarkStartAccessingSecurityScopedResourceWithFilePath(file));
    EXPECT_TRUE(marks->saveOpenFileToBookmarkWithFilePath(file));
    EXPECT_TRUE(marks->bookmarkStartAccessingSecurityScopedResourceWithFilePath(file));
    EXPECT_TRUE(marks->bookmarkStopAccessingSecurityScopedResourceWithFilePath(file));

    // Folders work the same way.
    EXPECT_TRUE(marks->saveOpenFileToBookmarkWithFilePath(dir));
    EXPECT_TRUE(marks->bookmarkStartAccessingSecurityScopedResourceWithFilePath(dir));

    // Spellings that differ in text from the saved path, whether by case, a trailing slash, a
    // doubled slash, a dot segment or nothing at all, must find no entry for start, stop or
    // removal.
    const QString otherSpellings[] = {
        dir + "/report.pdf", dir + "/REPORT.PDF", file + "/", dir + "//Report.pdf", dir + "/./Report.pdf", dir + "/", "",
    };
    for (const QString &other : otherSpellings) {
        EXPECT_FALSE(marks->bookmarkStartAccessingSecurityScopedResourceWithFilePath(other)) << other.toStdString();
        EXPECT_FALSE(marks->bookmarkStopAccessingSecurityScopedResourceWithFilePath(other)) << other.toStdString();
        EXPECT_FALSE(marks->removeFileBookmarkInfoWithFilePath(other)) << other.toStdString();
    }

    // Kept across launches: a second store over the same file sees it once
    // the quit has written it.
    ASSERT_TRUE(Defaults::standard().flush());
    Defaults relaunched(Defaults::standard().path());
    EXPECT_TRUE(PXMScopedBookMark(relaunched).bookmarkStartAccessingSecurityScopedResourceWithFilePath(file));

    // Removal succeeds once; after it a second removal and a start both fail, and the folder entry
    // is removed so the shared store ends with none of this test's entries.
    EXPECT_TRUE(marks->removeFileBookmarkInfoWithFilePath(file));
    EXPECT_FALSE(marks->removeFileBookmarkInfoWithFilePath(file));
    EXPECT_FALSE(marks->bookmarkStartAccessingSecurityScopedResourceWithFilePath(file));
    EXPECT_TRUE(marks->removeFileBookmarkInfoWithFilePath(dir));
}

// A private Defaults file keeps these entries out of the shared store.
TEST(PXMScopedBookMark, NothingForMissingFilesOrForeignValues)
{
    const QString dir = test::freshFolder("bookmarks2");
    Defaults store(dir + "/defaults.plist");
    PXMScopedBookMark marks(store);

    const QString missing = dir + "/gone.pdf";
    // Saving a file that does not exist fails and writes no key under its path; an empty path
    // fails as well.
    EXPECT_FALSE(marks.saveOpenFileToBookmarkWithFilePath(missing));
    EXPECT_FALSE(store.hasKey(missing));
    EXPECT_FALSE(marks.saveOpenFileToBookmarkWithFilePath(QString()));

    // A value under the path that is not bookmark data does not resolve,
    // but it is still there to remove.
    const QString odd = dir + "/odd.pdf";
    // The plain text stored under the path is found by removal but resolves for neither start nor
    // stop.
    store.setString(odd, "not a bookmark");
    EXPECT_FALSE(marks.bookmarkStartAccessingSecurityScopedResourceWithFilePath(odd));
    EXPECT_FALSE(marks.bookmarkStopAccessingSecurityScopedResourceWithFilePath(odd));
    EXPECT_TRUE(marks.removeFileBookmarkInfoWithFilePath(odd));

    // Paths with characters that need escaping in a URL.
    const QString spaced = dir + QString::fromUtf8("/文档 #1%20?.pdf");
    ASSERT_TRUE(test::writeFile(spaced, "x"));
    // A path holding a space, '#', a literal "%20" and '?' saves and resolves under the same text.
    EXPECT_TRUE(marks.saveOpenFileToBookmarkWithFilePath(spaced));
    EXPECT_TRUE(marks.bookmarkStartAccessingSecurityScopedResourceWithFilePath(spaced));
}

// Each version check reports true.
TEST(DeviceInfoManager, EveryVersionTestTakesTheModernBranch)
{
    EXPECT_TRUE(DeviceInfoManager::isAvailableMacOS10_10());
    EXPECT_TRUE(DeviceInfoManager::isAvailableMacOS10_11());
    EXPECT_TRUE(DeviceInfoManager::isAvailableMacOS10_12());
    EXPECT_TRUE(DeviceInfoManager::isAvailableMacOS10_13());
    EXPECT_TRUE(DeviceInfoManager::isAvailableMacOS10_14());
}

namespace {

// Counts operations in flight and remembers the most seen at once. Each
// operation finishes later, on a thread of its own, as a network reply
// would.
struct Overlap {
    // Operations started and not yet finished.
    std::atomic<int> inFlight{0};
    // The highest inFlight value any operation saw when it started.
    std::atomic<int> most{0};
    // Completed operations, counting a job that finishes without going through op().
    std::atomic<int> finished{0};
    // Guards started and finishers, which the main thread and the queue's caller both touch.
    std::mutex lock;
    // Operation ids in the order they started.
    std::vector<int> started;
    // One thread per started operation, joined in the destructor.
    std::vector<std::thread> finishers;

    // Builds a job that must start on the main thread, counts itself in, records its id and then
    // finishes ms milliseconds later from a new thread.
    OperationQueue::Operation op(int id, int ms = 2)
    {
        return [this, id, ms](OperationQueue::Done done) {
            EXPECT_TRUE(isMainThread());
            // The compare-exchange loop raises most to now; when another job raised it first, seen
            // is reloaded and the loop stops once seen is at least now, e.g. now 2 and seen 1 make
            // most 2.
            const int now = ++inFlight;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            {
                std::lock_guard<std::mutex> g(lock);
                started.push_back(id);
                // inFlight drops before done is called, so the next job the queue starts cannot
                // still see this one counted, and a queue of one reads most as 1.
                finishers.emplace_back([this, done, ms] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                    --inFlight;
                    ++finished;
                    done();
                    done(); // a second call must not free a second slot
                });
            }
        };
    }

    // Joins every finisher so no thread still inside done or the counters outlives the struct; the
    // tests wait for finished, but a thread may not have returned yet.
    ~Overlap()
    {
        for (auto &t : finishers)
            t.join();
    }
};

} // namespace

TEST(SingleOperationQueue, OneJobAtATimeAcrossOwners)
{
    SingleOperationQueue &shared = SingleOperationQueue::sharedOperationQueue();
    EXPECT_EQ(&shared, &SingleOperationQueue::sharedOperationQueue());
    // The shared queue reports a limit of one.
    EXPECT_EQ(shared.maxConcurrentOperationCount(), 1);

    Overlap o;
    // One owner on the main thread: starts in adding order.
    for (int i = 0; i < 10; ++i)
        shared.addOperation(o.op(i));
    // Three more owners adding from their own threads at the same time,
    // one of them with jobs that finish at once.
    std::vector<std::thread> owners;
    // Ids are owner * 100 + i, so id / 100 tells the owner; owner 3's jobs finish after 0 ms.
    for (int owner = 1; owner <= 3; ++owner)
        owners.emplace_back([&o, &shared, owner] {
            for (int i = 0; i < 10; ++i)
                shared.addOperation(o.op(owner * 100 + i, owner == 3 ? 0 : 1));
        });
    // And a job that calls done before it returns.
    shared.addOperation([&o](OperationQueue::Done done) {
        // This job neither starts a finisher nor records an id, so 41 finishes stand against 40
        // recorded starts.
        ++o.finished;
        done();
    });
    for (auto &t : owners)
        t.join();

    // 10 from the main thread, 30 from the owners and the direct job make 41, and the queue must
    // also be empty.
    ASSERT_TRUE(test::waitUntil([&] { return o.finished == 41 && shared.operationCount() == 0; }));
    // No two jobs were ever in flight at once.
    EXPECT_EQ(o.most.load(), 1);
    std::lock_guard<std::mutex> g(o.lock);
    ASSERT_EQ(o.started.size(), 40u);
    // The main thread added all ten before any owner thread was made, so they take the first ten
    // start places in adding order.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(o.started[i], i);
    // Each owner's own jobs also start in its order.
    for (int owner = 1; owner <= 3; ++owner) {
        // Starting at -1 lets each owner's first id, at least 100, pass.
        int last = -1;
        for (int id : o.started)
            if (id / 100 == owner) {
                EXPECT_GT(id, last);
                last = id;
            }
    }
}

TEST(SingleOperationQueue, OtherLimitsAreHonoured)
{
    // The same counter sees overlap where the queue allows it, so the check
    // above is a real one.
    OperationQueue pair(2);
    Overlap o;
    // Eight 30 ms jobs on a queue of two keep two in flight but never three.
    for (int i = 0; i < 8; ++i)
        pair.addOperation(o.op(i, 30));
    ASSERT_TRUE(test::waitUntil([&] { return o.finished == 8; }));
    EXPECT_EQ(o.most.load(), 2);

    // Five 100 ms jobs on a default queue all run at once, so its limit, if any, is not below
    // five.
    OperationQueue open;
    Overlap all;
    for (int i = 0; i < 5; ++i)
        open.addOperation(all.op(i, 100));
    ASSERT_TRUE(test::waitUntil([&] { return all.finished == 5; }));
    EXPECT_EQ(all.most.load(), 5);
}

// A Done copied out of a job and called after its queue is destroyed must return without harm.
TEST(SingleOperationQueue, AJobFinishingAfterItsQueueIsGoneIsHarmless)
{
    std::atomic<bool> ran{false};
    OperationQueue::Done kept;
    {
        OperationQueue queue(1);
        queue.addOperation([&](OperationQueue::Done done) {
            ran = true;
            kept = done;
        });
        // Waiting for the job to run fills kept before the queue goes out of scope.
        ASSERT_TRUE(test::waitUntil([&] { return ran.load(); }));
    }
    kept();
    SUCCEED();
}

TEST(SubstrTool, MarkersAndOffsets)
{
    // Each row gives a helper, its input and the result: std::nullopt where a start marker is
    // missing or the end marker is missing, too close or before it, and an empty text where the
    // markers hold nothing between them.
    struct Case {
        const char *name;
        std::optional<QString> (*fn)(const QString &);
        QString in;
        std::optional<QString> out;
    } cases[] = {
        {"tag", SubstrTool::initwithsubstr, "https://example.invalid/releases/tag/v2.1/tag/x", QString("v2.1/tag/x")},
        {"tag at end", SubstrTool::initwithsubstr, "x/tag/", QString("")},
        {"no tag", SubstrTool::initwithsubstr, "https://example.invalid/releases/v2.1", std::nullopt},
        {"latest", SubstrTool::getLatest, "Latest:v2.1.0\nInfo", QString("v2.1.0")},
        {"latest empty", SubstrTool::getLatest, "Latest: I", QString("")},
        {"latest no I", SubstrTool::getLatest, "Latest:v2.1.0", std::nullopt},
        {"latest I too near", SubstrTool::getLatest, "LatestI", std::nullopt},
        {"latest I right after", SubstrTool::getLatest, "Latest:I", std::nullopt},
        {"latest missing", SubstrTool::getLatest, "Lates:v2 I", std::nullopt},
        {"url", SubstrTool::geturl, "URL: https://example.invalid/a.zip\",\nHash: 9f]", QString("https://example.invalid/a.zip")},
        {"url no hash", SubstrTool::geturl, "URL: https://example.invalid/a.zip", std::nullopt},
        {"url hash before", SubstrTool::geturl, "Hash URL: x", std::nullopt},
        {"url hash too near", SubstrTool::geturl, "URLHash", std::nullopt},
        {"hash", SubstrTool::getHash, "Hash:9f8e7d\"]", QString("9f8e7d")},
        {"hash no bracket", SubstrTool::getHash, "Hash:9f8e7d", std::nullopt},
        {"hash bracket too near", SubstrTool::getHash, "Hash]", std::nullopt},
        {"signature", SubstrTool::getSignature, "x Signature=MEUCIQ==", QString("MEUCIQ==")},
        {"signature empty", SubstrTool::getSignature, "Signature=", QString("")},
        {"signature at end", SubstrTool::getSignature, "Signature", std::nullopt},
        {"no signature", SubstrTool::getSignature, "signature=abc", std::nullopt},
        {"empty text", SubstrTool::getSignature, "", std::nullopt},
    };
    // The case name is streamed with any failure.
    for (const Case &c : cases)
        EXPECT_EQ(c.fn(c.in), c.out) << c.name;
}
