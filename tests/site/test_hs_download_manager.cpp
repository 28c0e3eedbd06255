#include "FakeSite.h"
#include "HSDownloadManager.h"
#include "MainThread.h"
#include "Plist.h"
#include "TestEnv.h"
#include "support_network_marks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using qn::HSDownloadManager;
using qn::fakesite::FakeSite;
using qn::fakesite::Reply;
using qn::fakesite::Request;

namespace {

// What one download's callbacks saw. They run on the download's own
// thread, so everything is guarded.
struct Reports {
    mutable std::mutex mutex;
    QList<int> states;
    QList<double> fractions;
    QList<qint64> totals;
    QString lastSpeed;
    bool progressOnMain = false;

    qn::HSSessionModel::StateBlock state()
    {
        return [this](int s) {
            std::lock_guard<std::mutex> lock(mutex);
            states.append(s);
        };
    }
    qn::HSSessionModel::ProgressBlock progress()
    {
        return [this](const QString &speed, qint64 total, double fraction) {
            std::lock_guard<std::mutex> lock(mutex);
            progressOnMain |= qn::isMainThread();
            lastSpeed = speed;
            totals.append(total);
            fractions.append(fraction);
        };
    }
    QList<int> seen() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
    bool ended() const
    {
        const QList<int> s = seen();
        return !s.isEmpty() && (s.last() == 2 || s.last() == 3);
    }
};

QByteArray content(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char('A' + (i * 7) % 26);
    return b;
}

QVariantMap totals()
{
    return qn::plistReadFile(HSDownloadManager::totalLengthPath(), qn::kSettingsPlistBound).toMap();
}

void storeTotal(const QString &taskId, qint64 length)
{
    QVariantMap t = totals();
    t.insert(taskId, length);
    ASSERT_TRUE(qn::plistWriteFile(HSDownloadManager::totalLengthPath(), t));
}

class HSDownloadManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site.start());
        site.serve("/file.bin", body);
        url = site.url("/file.bin");
        folder = qn::test::freshFolder(QStringLiteral("dl"));
        path = folder + "/file.bin";
        taskId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    void TearDown() override { manager().deleteAllFile(); }

    static HSDownloadManager &manager() { return HSDownloadManager::sharedInstance(); }
    // A case of a table starts with no download, no file and no request seen.
    void startOver()
    {
        manager().deleteAllFile();
        QFile::remove(path);
        site.clearRequests();
    }

    void download(Reports &r, const QString &id = {}, const QString &dest = {})
    {
        manager().downloadWithUrlString(url, id.isEmpty() ? taskId : id, QStringLiteral("file.bin"),
                                        dest.isEmpty() ? path : dest, r.progress(), r.state());
    }
    // A handler that serves the file as the static server does, later.
    void serveSlowly(int delayMs)
    {
        site.on("/file.bin", [this, delayMs](const Request &req) {
            return FakeSite::rangeReply(req, body).after(delayMs);
        });
    }

    FakeSite site;
    const QByteArray body = content(1000);
    QString url, folder, path, taskId;
};

TEST_F(HSDownloadManagerTest, FileAtItsStoredLengthIsCompleteWithoutARequest)
{
    ASSERT_TRUE(qn::test::writeFile(path, body));
    storeTotal(taskId, 1000);
    Reports r;
    download(r);
    EXPECT_EQ(r.seen(), QList<int>{2}) << "reported inside the call";
    // Decided inside the call: no task was made that could ask later.
    EXPECT_EQ(manager().getTask(taskId), nullptr);
    EXPECT_EQ(site.requestCount(), 0);
}

TEST_F(HSDownloadManagerTest, PartialFileIsContinuedWithARangeRequest)
{
    ASSERT_TRUE(qn::test::writeFile(path, body.left(400)));
    Reports r;
    download(r);
    ASSERT_TRUE(qn::test::waitUntil([&] { return r.ended(); }));
    EXPECT_EQ(r.seen(), (QList<int>{0, 2}));
    const QList<Request> got = site.requests("/file.bin");
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].header("range"), QByteArray("bytes=400-"));
    EXPECT_EQ(qn::test::readFile(path), body);
    EXPECT_EQ(totals().value(taskId).toLongLong(), 1000);
    EXPECT_EQ(manager().fileTotalLength(taskId), 1000);

    std::lock_guard<std::mutex> lock(r.mutex);
    EXPECT_FALSE(r.progressOnMain) << "progress comes on the download's own thread";
    ASSERT_FALSE(r.fractions.isEmpty());
    EXPECT_DOUBLE_EQ(r.fractions.last(), 1.0);
    EXPECT_EQ(r.totals.last(), 1000);
    EXPECT_FALSE(r.lastSpeed.isEmpty());
}

TEST_F(HSDownloadManagerTest, NewFileStartsFromByteZero)
{
    Reports r;
    download(r);
    ASSERT_TRUE(qn::test::waitUntil([&] { return r.ended(); }));
    EXPECT_EQ(r.seen(), (QList<int>{0, 2}));
    EXPECT_EQ(site.requests("/file.bin").value(0).header("range"), QByteArray("bytes=0-"));
    EXPECT_EQ(qn::test::readFile(path), body);
    qn::HSSessionModel model;
    model.taskId = taskId;
    model.filePath = path;
    EXPECT_TRUE(manager().isCompletion(model));
}

TEST_F(HSDownloadManagerTest, CallingAgainWithTheSameIdPausesAndResumes)
{
    // The first answer is held on the site until the download is paused.
    const auto gate = std::make_shared<std::promise<void>>();
    const std::shared_future<void> opened = gate->get_future().share();
    const auto asked = std::make_shared<std::atomic<int>>(0);
    site.on("/file.bin", [this, opened, asked](const Request &req) {
        if (asked->fetch_add(1) == 0)
            opened.wait_for(std::chrono::minutes(3));
        return FakeSite::rangeReply(req, body);
    });
    Reports first, second, third;
    download(first);
    ASSERT_NE(manager().getTask(taskId), nullptr);
    const bool underWay = qn::test::waitUntil([&] { return site.hitCount("/file.bin") == 1; });
    download(second);   // pauses
    gate->set_value();
    ASSERT_TRUE(underWay);
    EXPECT_EQ(first.seen(), (QList<int>{0, 1}));
    EXPECT_EQ(second.seen(), QList<int>{1});
    EXPECT_EQ(manager().getTask(taskId)->state(), qn::HSDataTask::Suspended);
    // The held answer went out before the site took the round trip's request.
    ASSERT_TRUE(qn::test::roundTrip(site));
    EXPECT_FALSE(QFileInfo::exists(path) && QFileInfo(path).size() == 1000) << "a paused download writes nothing";
    EXPECT_EQ(first.seen(), (QList<int>{0, 1}));

    download(third);    // resumes
    EXPECT_EQ(third.seen(), QList<int>{0});
    ASSERT_TRUE(qn::test::waitUntil([&] { return first.ended(); }));
    EXPECT_EQ(first.seen(), (QList<int>{0, 1, 0, 2}));
    EXPECT_EQ(second.seen(), QList<int>{1}) << "a toggling call's model is not stored";
    // Asked again from what the paused transfer left on disk: nothing.
    const QList<Request> asks = site.requests("/file.bin");
    ASSERT_EQ(asks.size(), 2);
    EXPECT_EQ(asks[1].header("range"), QByteArray("bytes=0-"));
    EXPECT_EQ(third.seen(), QList<int>{0});
    EXPECT_EQ(qn::test::readFile(path), body);
    EXPECT_EQ(manager().getTask(taskId), nullptr);
}

TEST_F(HSDownloadManagerTest, HandleTogglesThroughTheStoredModel)
{
    serveSlowly(300);
    Reports r;
    download(r);
    manager().handle(taskId);
    manager().handle(taskId);
    manager().pause(taskId);
    manager().start(taskId);
    ASSERT_TRUE(qn::test::waitUntil([&] { return r.ended(); }));
    EXPECT_EQ(r.seen(), (QList<int>{0, 1, 0, 1, 0, 2}));
    EXPECT_EQ(qn::test::readFile(path), body);
}

TEST_F(HSDownloadManagerTest, DroppedConnectionFailsAndKeepsThePartialFile)
{
    site.on("/file.bin", [this](const Request &req) { return FakeSite::rangeReply(req, body).cutAfter(300); });
    Reports r;
    download(r);
    ASSERT_TRUE(qn::test::waitUntil([&] { return r.ended(); }));
    EXPECT_EQ(r.seen(), (QList<int>{0, 3}));
    EXPECT_EQ(qn::test::readFile(path), body.left(300));
    EXPECT_EQ(totals().value(taskId).toLongLong(), 1000);
    EXPECT_EQ(manager().getTask(taskId), nullptr);

    // The next call with the same id continues from the 300 bytes.
    site.on("/file.bin", [this](const Request &req) { return FakeSite::rangeReply(req, body); });
    Reports again;
    download(again);
    ASSERT_TRUE(qn::test::waitUntil([&] { return again.ended(); }));
    EXPECT_EQ(again.seen(), (QList<int>{0, 2}));
    EXPECT_EQ(site.requests("/file.bin").last().header("range"), QByteArray("bytes=300-"));
    EXPECT_EQ(qn::test::readFile(path), body);
}

// A file that changed on the server between a cut-off download and its
// resume comes back whole: the resume names what the partial file holds.
TEST_F(HSDownloadManagerTest, ResumeSendsIfRangeSoAChangedFileIsNotSpliced)
{
    const QByteArray changed = content(1200).replace('A', 'q');
    const QByteArray lastModified = "Mon, 07 Dec 2026 10:00:00 GMT";
    struct Case {
        const char *name;
        QByteArray etag, modified; // the validators the server sends
        QByteArray ifRange;        // what the resume must send
        bool changes;              // the file changes before the resume
    };
    const Case cases[] = {
        {"etag, changed", "\"v1\"", lastModified, "\"v1\"", true},
        {"etag, unchanged", "\"v1\"", {}, "\"v1\"", false},
        {"weak etag falls back to the date", "W/\"v1\"", lastModified, lastModified, true},
        {"date only", {}, lastModified, lastModified, true},
        {"no validator: a plain range", {}, {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        // The server honours If-Range as HTTP says: a range of the same
        // file, else the whole current file.
        auto serveVersion = [&](const QByteArray &bytes, const QByteArray &tag, const QByteArray &modified, int cut) {
            site.on("/file.bin", [bytes, tag, modified, cut](const Request &req) {
                // An entity tag must match strongly, a date exactly.
                const QByteArray ifRange = req.header("if-range");
                const bool same = ifRange.startsWith('"') ? ifRange == tag : ifRange == modified;
                Request plain = req;
                if (!ifRange.isEmpty() && !same)
                    plain.headers.clear();
                Reply r = FakeSite::rangeReply(plain, bytes);
                if (!tag.isEmpty())
                    r.headers.append(qMakePair(QByteArray("ETag"), tag));
                if (!modified.isEmpty())
                    r.headers.append(qMakePair(QByteArray("Last-Modified"), modified));
                return cut >= 0 ? r.cutAfter(cut) : r;
            });
        };
        serveVersion(body, c.etag, c.modified, 400);
        Reports first;
        download(first);
        ASSERT_TRUE(qn::test::waitUntil([&] { return first.ended(); }));
        ASSERT_EQ(qn::test::readFile(path), body.left(400));

        const QByteArray now = c.changes ? changed : body;
        const QByteArray tag = c.changes && !c.etag.isEmpty() ? QByteArray("\"v2\"") : c.etag;
        const QByteArray modified = c.changes && !c.modified.isEmpty() ? QByteArray("Tue, 08 Dec 2026 10:00:00 GMT")
                                                                        : c.modified;
        serveVersion(now, tag, modified, -1);
        Reports again;
        download(again);
        ASSERT_TRUE(qn::test::waitUntil([&] { return again.ended(); }));
        const Request resume = site.requests("/file.bin").last();
        EXPECT_EQ(resume.header("range"), QByteArray("bytes=400-"));
        EXPECT_EQ(resume.header("if-range"), c.ifRange);
        if (c.ifRange.isEmpty())
            continue; // nothing to tell a changed file by
        EXPECT_EQ(again.seen(), (QList<int>{0, 2}));
        EXPECT_EQ(qn::test::readFile(path), now);
        EXPECT_EQ(manager().fileTotalLength(taskId), now.size());
    }
}

// A body longer than the full length its reply announced stops there.
TEST_F(HSDownloadManagerTest, BodyPastTheAnnouncedLengthFails)
{
    ASSERT_TRUE(qn::test::writeFile(path, body.left(400)));
    site.on("/file.bin", [this](const Request &) {
        Reply r = Reply::withStatus(206, QByteArray(4 * 1024 * 1024, 'x'));
        r.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes 400-999/1000")));
        return r;
    });
    Reports r;
    download(r);
    ASSERT_TRUE(qn::test::waitUntil([&] { return r.ended(); }));
    EXPECT_EQ(r.seen(), (QList<int>{0, 3}));
    EXPECT_LE(QFileInfo(path).size(), 1000);
}

// A body whose reply gave no length (chunked, or ended by the close) ends
// done only once the server says the file holds all of it: asked for what
// follows, it has nothing left (416 with that full length). The network
// layer may end a chunked body cut by a closed connection as if whole, and
// always so a body ended by the close. Cut, the file stays a partial that
// the next download continues.
TEST_F(HSDownloadManagerTest, ABodyOfUnknownLengthIsDoneOnlyOnceTheServerConfirmsItsLength)
{
    const struct {
        const char *name;
        std::function<Reply(const Reply &)> shape;
        int cut; // -1: the whole body is sent
    } cases[] = {
        {"one chunk, whole", [](const Reply &r) { return r.inChunks(); }, -1},
        {"in chunks, whole", [](const Reply &r) { return r.inChunks(128); }, -1},
        {"ended by the close, whole", [](const Reply &r) { return r.closedAtItsEnd(); }, -1},
        {"one chunk, cut inside it", [](const Reply &r) { return r.inChunks(); }, 600},
        {"in chunks, cut at a chunk's end", [](const Reply &r) { return r.inChunks(200); }, 600},
        {"in chunks, cut inside one", [](const Reply &r) { return r.inChunks(200); }, 650},
        {"ended by the close, cut", [](const Reply &r) { return r.closedAtItsEnd(); }, 600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        std::atomic<int> served{0};
        site.on("/file.bin", [&](const Request &req) {
            if (served++ > 0)
                return FakeSite::rangeReply(req, body);
            const Reply first = c.shape(Reply::text(body));
            return c.cut >= 0 ? first.cutAfter(c.cut) : first;
        });
        Reports r;
        download(r);
        ASSERT_TRUE(qn::test::waitUntil([&] { return r.ended(); }));
        if (c.cut < 0) {
            EXPECT_EQ(r.seen(), (QList<int>{0, 2}));
            EXPECT_EQ(qn::test::readFile(path), body);
            EXPECT_EQ(manager().fileTotalLength(taskId), 1000);
            continue;
        }
        EXPECT_EQ(r.seen(), (QList<int>{0, 3}));
        EXPECT_EQ(qn::test::readFile(path), body.left(c.cut));
        EXPECT_EQ(manager().fileTotalLength(taskId), 0);

        Reports again;
        download(again);
        ASSERT_TRUE(qn::test::waitUntil([&] { return again.ended(); }));
        EXPECT_EQ(again.seen(), (QList<int>{0, 2}));
        EXPECT_EQ(site.requests("/file.bin").last().header("range"), "bytes=" + QByteArray::number(c.cut) + "-");
        EXPECT_EQ(qn::test::readFile(path), body);
    }
}

// A server that ignores ranges proves a body of unknown length whole only
// by sending the same file again: named by the same validator, with a
// length equal to what arrived, or, with no validator or no length to go
// by, as the very same bytes. Two empty validators name no file. Without
// a proof the download fails, keeping the bytes, and says why.
TEST_F(HSDownloadManagerTest, AServerThatIgnoresRangesConfirmsALengthOnlyByTheSameFile)
{
    const auto tagged = [](Reply r, const QByteArray &tag) {
        if (!tag.isEmpty())
            r.headers.append(qMakePair(QByteArray("ETag"), tag));
        return r;
    };
    const QByteArray other = QByteArray(body).replace('A', 'q');
    const struct {
        const char *name;
        QByteArray tag;  // of the first reply
        Reply next;      // the reply to every later request
        int state;
    } cases[] = {
        {"the same file with its length", "\"v1\"", tagged(Reply::text(body), "\"v1\""), 2},
        {"the same bytes again, in chunks", "\"v1\"", tagged(Reply::text(body).inChunks(), "\"v1\""), 2},
        {"another length", "\"v1\"", tagged(Reply::text(body + "more"), "\"v1\""), 3},
        {"another file of the same length", "\"v1\"", tagged(Reply::text(other), "\"v2\""), 3},
        {"another file in chunks", "\"v1\"", tagged(Reply::text(other).inChunks(), "\"v1\""), 3},
        {"another file of the same length, neither naming itself", {}, Reply::text(other), 3},
        {"the same bytes, neither naming itself", {}, Reply::text(body).inChunks(), 2},
        {"a longer body, neither naming itself", {}, Reply::text(body + body).inChunks(), 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        std::atomic<int> served{0};
        site.on("/file.bin", [&](const Request &) {
            return served++ > 0 ? c.next : tagged(Reply::text(body).inChunks(), c.tag);
        });
        Reports r;
        download(r);
        ASSERT_TRUE(qn::test::waitUntil([&] { return r.ended(); }));
        EXPECT_EQ(r.seen(), (QList<int>{0, c.state}));
        EXPECT_EQ(site.requests("/file.bin").size(), 2);
        EXPECT_EQ(qn::test::readFile(path), body);
        EXPECT_EQ(manager().fileTotalLength(taskId), c.state == 2 ? 1000 : 0);
        // Neither a 206 nor "Accept-Ranges" came: the server does not continue files.
        const qn::HSTransferOutcome outcome = manager().takeOutcome(taskId);
        EXPECT_EQ(outcome.unproven, c.state == 3);
        EXPECT_FALSE(outcome.takesRanges);
    }
}

TEST_F(HSDownloadManagerTest, ServerThatIgnoresRangeRewritesTheFile)
{
    ASSERT_TRUE(qn::test::writeFile(path, QByteArray(400, 'z')));
    site.on("/file.bin", [this](const Request &) {
        Reply r = Reply::text(body);
        r.contentType = "application/octet-stream";
        return r;
    });
    Reports r;
    download(r);
    ASSERT_TRUE(qn::test::waitUntil([&] { return r.ended(); }));
    EXPECT_EQ(r.seen(), (QList<int>{0, 2}));
    EXPECT_EQ(qn::test::readFile(path), body);
    EXPECT_EQ(totals().value(taskId).toLongLong(), 1000);
}

TEST_F(HSDownloadManagerTest, RepliesThatDoNotContinueTheFileLeaveItUntouched)
{
    const QByteArray partial = body.left(400);
    struct Case {
        const char *name;
        std::function<Reply(const Request &)> reply;
    };
    const Case cases[] = {
        {"404", [](const Request &) { return Reply::withStatus(404, "not here"); }},
        {"500", [](const Request &) { return Reply::withStatus(500, "broken"); }},
        {"206 from the wrong offset",
         [this](const Request &) {
             Reply r = Reply::withStatus(206, body.left(600));
             r.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes 0-599/1000")));
             return r;
         }},
        {"206 without a range",
         [this](const Request &) { return Reply::withStatus(206, body.mid(400)); }},
        {"416 for a longer file",
         [](const Request &) {
             Reply r = Reply::withStatus(416);
             r.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes */2000")));
             return r;
         }},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(qn::test::writeFile(path, partial));
        site.on("/file.bin", c.reply);
        const QString id = QUuid::createUuid().toString();
        Reports r;
        download(r, id);
        ASSERT_TRUE(qn::test::waitUntil([&] { return r.ended(); })) << c.name;
        EXPECT_EQ(r.seen(), (QList<int>{0, 3})) << c.name;
        EXPECT_EQ(qn::test::readFile(path), partial) << c.name;
        EXPECT_FALSE(totals().contains(id)) << c.name;
    }
}

TEST_F(HSDownloadManagerTest, NothingLeftToSendMeansDoneWhenTheFileIsWhole)
{
    // The file is whole but its length was stored under another id, as for
    // callers that pass a new id every time: the site answers 416.
    ASSERT_TRUE(qn::test::writeFile(path, body));
    Reports r;
    download(r);
    ASSERT_TRUE(qn::test::waitUntil([&] { return r.ended(); }));
    EXPECT_EQ(site.requests("/file.bin").value(0).header("range"), QByteArray("bytes=1000-"));
    EXPECT_EQ(r.seen(), (QList<int>{0, 2}));
    EXPECT_EQ(qn::test::readFile(path), body);
    EXPECT_EQ(totals().value(taskId).toLongLong(), 1000);
}

TEST_F(HSDownloadManagerTest, SimultaneousDownloadsGetOwnNumbersAndBothLengthsAreStored)
{
    const QByteArray other = content(2500);
    // Served later, so both are still running when the tasks are looked at
    // (the transfers run on their own threads).
    serveSlowly(300);
    site.on("/other.bin", [other](const Request &req) { return FakeSite::rangeReply(req, other).after(300); });
    Reports a, b;
    const QString idB = QUuid::createUuid().toString();
    download(a);
    manager().downloadWithUrlString(site.url("/other.bin"), idB, {}, folder + "/other.bin", b.progress(), b.state());
    const auto taskA = manager().getTask(taskId);
    const auto taskB = manager().getTask(idB);
    ASSERT_TRUE(taskA && taskB);
    EXPECT_NE(taskA->taskIdentifier(), taskB->taskIdentifier());
    EXPECT_NE(manager().getSessionModel(taskA->taskIdentifier()), nullptr);
    ASSERT_TRUE(qn::test::waitUntil([&] { return a.ended() && b.ended(); }));
    EXPECT_EQ(a.seen(), (QList<int>{0, 2}));
    EXPECT_EQ(b.seen(), (QList<int>{0, 2}));
    const QVariantMap t = totals();
    EXPECT_EQ(t.value(taskId).toLongLong(), 1000);
    EXPECT_EQ(t.value(idB).toLongLong(), 2500);
    EXPECT_EQ(manager().getSessionModel(taskA->taskIdentifier()), nullptr);
}

// The bookkeeping files are rewritten from what was read: one that cannot
// be read is set aside as it was, not replaced by a near-empty one.
TEST_F(HSDownloadManagerTest, UnreadableBookkeepingIsSetAsideNotOverwritten)
{
    const QByteArray damaged = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>old</key><integer>5";
    const QStringList paths{HSDownloadManager::totalLengthPath(), HSDownloadManager::validatorsPath()};
    for (const QString &p : paths)
        ASSERT_TRUE(qn::test::writeFile(p, damaged));
    site.on("/file.bin", [this](const Request &req) {
        Reply reply = FakeSite::rangeReply(req, body);
        reply.headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"v1\"")));
        return reply;
    });
    Reports r;
    download(r);
    ASSERT_TRUE(qn::test::waitUntil([&] { return r.ended(); }));
    EXPECT_EQ(totals().value(taskId).toLongLong(), 1000);
    for (const QString &p : paths) {
        SCOPED_TRACE(p.toStdString());
        const QFileInfo info(p);
        const QStringList aside = QDir(info.path()).entryList({info.fileName() + ".unreadable-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(qn::test::readFile(info.path() + "/" + aside[0]), damaged);
        QFile::remove(info.path() + "/" + aside[0]);
    }
}

TEST_F(HSDownloadManagerTest, DeletingForgetsFilesTasksAndLengths)
{
    // Answers are held on the site until the downloads are deleted.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    site.on("/file.bin", [this, &opened](const Request &req) {
        opened.wait_for(std::chrono::minutes(3));
        return FakeSite::rangeReply(req, body);
    });
    auto release = [&] {
        gate->set_value();
        // The held answers went out before the site took the round trip's request.
        EXPECT_TRUE(qn::test::roundTrip(site));
    };

    // deleteFile: the file, the stored length and a running task go.
    ASSERT_TRUE(qn::test::writeFile(path, body.left(100)));
    storeTotal("keep", 7);
    Reports r;
    download(r);
    const bool underWay = qn::test::waitUntil([&] { return site.hitCount("/file.bin") == 1; });
    qn::HSSessionModel model;
    model.taskId = taskId;
    model.filePath = path;
    storeTotal(taskId, 1000);
    manager().deleteFile(model);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(manager().getTask(taskId), nullptr);
    EXPECT_FALSE(totals().contains(taskId));
    EXPECT_EQ(totals().value("keep").toLongLong(), 7);
    release();
    ASSERT_TRUE(underWay);
    EXPECT_EQ(r.seen(), QList<int>{0}) << "a deleted download reports nothing more";
    EXPECT_FALSE(QFileInfo::exists(path)) << "and writes nothing more";

    // deleteAllFile: every task is cancelled and the lengths file goes.
    gate = std::make_shared<std::promise<void>>();
    opened = gate->get_future().share();
    site.clearRequests();
    Reports x, y;
    download(x, QStringLiteral("x"), folder + "/x.bin");
    download(y, QStringLiteral("y"), folder + "/y.bin");
    // The site takes one request at a time while it holds an answer.
    const bool anyUnderWay = qn::test::waitUntil([&] { return site.hitCount("/file.bin") >= 1; });
    manager().deleteAllFile();
    EXPECT_FALSE(QFileInfo::exists(HSDownloadManager::totalLengthPath()));
    EXPECT_EQ(manager().getTask("x"), nullptr);
    release();
    ASSERT_TRUE(anyUnderWay);
    EXPECT_EQ(x.seen(), QList<int>{0});
    EXPECT_EQ(y.seen(), QList<int>{0});
    EXPECT_FALSE(QFileInfo::exists(HSDownloadManager::totalLengthPath()));
}

TEST_F(HSDownloadManagerTest, AddressesThatAreNotFetched)
{
    Reports none;
    manager().downloadWithUrlString({}, taskId, {}, path, none.progress(), none.state());
    EXPECT_TRUE(none.seen().isEmpty());
    Reports local;
    manager().downloadWithUrlString("file:///etc/hostname", taskId, {}, path, local.progress(), local.state());
    EXPECT_EQ(local.seen(), QList<int>{3});
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(manager().getTask(taskId), nullptr);
}

// A file the transfer opens itself is never reached through a link, nor
// written while it has a second name, nor waited on when it is a FIFO: the
// download fails and what the path leads to stays as it was.
TEST_F(HSDownloadManagerTest, AFileReachedThroughALinkOrASecondNameIsNotWritten)
{
    const QString elsewhere = qn::test::freshFolder(QStringLiteral("elsewhere")) + "/theirs.bin";
    const QByteArray theirs = body.left(400) + "their own notes";
    const struct {
        const char *name;
        std::function<bool()> make;
    } cases[] = {
        {"a symbolic link", [&] { return QFile::link(elsewhere, path); }},
        {"a second name",
         [&] { return ::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()) == 0; }},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        manager().deleteAllFile();
        QFile::remove(path);
        ASSERT_TRUE(qn::test::writeFile(elsewhere, theirs));
        ASSERT_TRUE(c.make());
        Reports r;
        download(r);
        ASSERT_TRUE(qn::test::waitUntil([&] { return r.ended(); }));
        EXPECT_EQ(r.seen().last(), 3);
        EXPECT_EQ(qn::test::readFile(elsewhere), theirs);
    }
    QFile::remove(path);
}

// What claim makes of what lies at a partial's path, recorded as the first
// 300 bytes of the document with their digest.
TEST(HSOwnedFileClaim, OnlyTheRecordedBytesOfASoleRegularFileAreOwn)
{
    using Verdict = qn::HSOwnedFile::Verdict;
    const QByteArray doc = content(1000);
    const qint64 recorded = 300;
    const QString digest = qn::HSOwnedFile::digestText(
        QCryptographicHash::hash(doc.left(recorded), QCryptographicHash::Sha256));
    const QString emptyDigest =
        qn::HSOwnedFile::digestText(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256));
    const QString dir = qn::test::freshFolder(QStringLiteral("claims"));
    const QString other = dir + "/other.bin";
    const struct {
        const char *name;
        std::function<void(const QString &path)> make;   // nullptr: nothing there
        qint64 size;
        QString mark;
        Verdict verdict;
        QByteArray after;   // the file's bytes after the claim; empty for no check
    } cases[] = {
        {"as recorded", [&](auto &p) { qn::test::writeFile(p, doc.left(recorded)); }, recorded, digest, Verdict::Own,
         doc.left(recorded)},
        {"with bytes past the record, left until a transfer writes",
         [&](auto &p) { qn::test::writeFile(p, doc.left(700)); }, recorded, digest, Verdict::Own, doc.left(700)},
        {"nothing there", nullptr, recorded, digest, Verdict::Gone, {}},
        {"a byte changed inside the record",
         [&](auto &p) {
             QByteArray b = doc.left(recorded);
             b[150] = char(b[150] ^ 1);
             qn::test::writeFile(p, b);
         },
         recorded, digest, Verdict::Other, {}},
        {"shorter than the record", [&](auto &p) { qn::test::writeFile(p, doc.left(200)); }, recorded, digest,
         Verdict::Other, doc.left(200)},
        {"an older mark of two windows", [&](auto &p) { qn::test::writeFile(p, doc.left(recorded)); }, recorded,
         QString::fromLatin1(QCryptographicHash::hash(doc.left(recorded), QCryptographicHash::Md5).toHex()),
         Verdict::Other, doc.left(recorded)},
        {"no record", [&](auto &p) { qn::test::writeFile(p, doc.left(recorded)); }, -1, QString(), Verdict::Other,
         doc.left(recorded)},
        {"an empty record, an empty file", [&](auto &p) { qn::test::writeFile(p, QByteArray()); }, 0, emptyDigest,
         Verdict::Own, {}},
        {"an empty record, a file with bytes", [&](auto &p) { qn::test::writeFile(p, "theirs"); }, 0, emptyDigest,
         Verdict::Other, "theirs"},
        {"a symbolic link to the very bytes",
         [&](auto &p) {
             qn::test::writeFile(other, doc.left(recorded));
             QFile::link(other, p);
         },
         recorded, digest, Verdict::Other, {}},
        {"a dangling symbolic link", [&](auto &p) { QFile::link(dir + "/missing.bin", p); }, recorded, digest,
         Verdict::Other, {}},
        {"a second name of the very bytes",
         [&](auto &p) {
             qn::test::writeFile(other, doc.left(700));
             ::link(QFile::encodeName(other).constData(), QFile::encodeName(p).constData());
         },
         recorded, digest, Verdict::Other, doc.left(700)},
        {"a directory", [&](auto &p) { QDir().mkpath(p); }, recorded, digest, Verdict::Other, {}},
        {"a FIFO", [&](auto &p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); }, recorded, digest,
         Verdict::Other, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString p = dir + "/partial.bin";
        QFile::remove(p);
        QDir(p).removeRecursively();
        QFile::remove(other);
        if (c.make)
            c.make(p);
        Verdict verdict = Verdict::Own;
        const std::shared_ptr<qn::HSOwnedFile> file = qn::HSOwnedFile::claim(p, c.size, c.mark, &verdict);
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_EQ(file != nullptr, c.verdict == Verdict::Own);
        if (file) {
            const qn::HSOwnedFile::Snapshot held = file->snapshot();
            EXPECT_EQ(held.size, c.size);
            EXPECT_EQ(held.digest, c.mark);
            file->close();
        }
        if (!c.after.isEmpty()) {
            EXPECT_EQ(qn::test::readFile(p), c.after);
        }
    }
}

// A claim writes nothing; the file's first write drops what follows the
// record, so the bytes written go on from it.
TEST(HSOwnedFileClaim, WhatFollowsTheRecordIsCutOnlyByTheWriter)
{
    using Verdict = qn::HSOwnedFile::Verdict;
    const QByteArray doc = content(1000);
    const QString p = qn::test::freshFolder(QStringLiteral("claim-cut")) + "/partial.bin";
    ASSERT_TRUE(qn::test::writeFile(p, doc.left(300) + "not the document's"));
    Verdict verdict = Verdict::Other;
    const QString digest =
        qn::HSOwnedFile::digestText(QCryptographicHash::hash(doc.left(300), QCryptographicHash::Sha256));
    std::shared_ptr<qn::HSOwnedFile> file = qn::HSOwnedFile::claim(p, 300, digest, &verdict);
    ASSERT_EQ(verdict, Verdict::Own);
    EXPECT_EQ(qn::test::readFile(p), doc.left(300) + "not the document's");
    ASSERT_TRUE(file->cutToHeld());
    ASSERT_TRUE(file->append(doc.mid(300)));
    file->close();
    EXPECT_EQ(qn::test::readFile(p), doc);
}

// A write that the disk holds up holds only the writer: the state a
// record is made from (what was written before, and its digest) is read
// meanwhile, as the main thread reads it every second.
TEST(HSOwnedFileClaim, AStalledWriteDoesNotHoldItsReaders)
{
    const QString p = qn::test::freshFolder(QStringLiteral("stalled")) + "/f.bin";
    const QByteArray doc = content(3000);
    qn::HSOwnedFile file;
    ASSERT_TRUE(file.create(p));
    ASSERT_TRUE(file.append(doc.left(1000)));

    std::mutex m;
    std::condition_variable changed;
    bool writing = false, released = false;
    qn::HSOwnedFile::setCallsForTesting({}, [&](int fd, const void *data, size_t size) {
        std::unique_lock<std::mutex> lock(m);
        writing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return ::write(fd, data, size);
    });
    std::thread writer([&] { EXPECT_TRUE(file.append(doc.mid(1000))); });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return writing; }));
    }
    // Read on a thread of its own, so a reader held up cannot hold the test.
    std::atomic<bool> read{false};
    qn::HSOwnedFile::Snapshot held;
    std::thread reader([&] {
        held = file.snapshot();
        EXPECT_TRUE(file.isOpen());
        EXPECT_EQ(file.size(), 1000);
        read = true;
    });
    const bool readWhileStalled = qn::test::waitUntil([&] { return read.load(); });
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
    }
    changed.notify_all();
    writer.join();
    reader.join();
    qn::HSOwnedFile::setCallsForTesting({}, {});
    EXPECT_TRUE(readWhileStalled);
    EXPECT_EQ(held.size, 1000);
    EXPECT_EQ(held.digest,
              qn::HSOwnedFile::digestText(QCryptographicHash::hash(doc.left(1000), QCryptographicHash::Sha256)));
    EXPECT_EQ(file.snapshot().size, 3000);
    file.close();
    EXPECT_EQ(qn::test::readFile(p), doc);
}

// The digest a file keeps is of every byte it holds, whatever the chunks.
TEST(HSOwnedFileClaim, TheRunningDigestIsOfEveryByteWritten)
{
    const QString p = qn::test::freshFolder(QStringLiteral("running")) + "/f.bin";
    qn::HSOwnedFile file;
    ASSERT_TRUE(file.create(p));
    EXPECT_FALSE(qn::HSOwnedFile().create(p)) << "never over what lies there";
    const QByteArray doc = content(5000);
    QByteArray written;
    for (const int n : {1, 999, 0, 4000}) {
        const QByteArray chunk = doc.mid(written.size(), n);
        if (!chunk.isEmpty()) {
            ASSERT_TRUE(file.append(chunk));
        }
        written += chunk;
        const qn::HSOwnedFile::Snapshot held = file.snapshot();
        EXPECT_EQ(held.size, written.size());
        EXPECT_EQ(held.digest,
                  qn::HSOwnedFile::digestText(QCryptographicHash::hash(written, QCryptographicHash::Sha256)));
    }
    EXPECT_EQ(qn::test::readFile(p), doc);
    ASSERT_TRUE(file.rewrite());
    EXPECT_EQ(file.snapshot().size, 0);
    EXPECT_EQ(qn::test::readFile(p), QByteArray());
}

TEST(HSDownloadManagerFormat, ByteCountsInDecimalUnits)
{
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 bytes"}, {1, "1 byte"}, {999, "999 bytes"}, {1000, "1 KB"}, {1499, "1 KB"},
        {1500, "2 KB"}, {999499, "999 KB"}, {1000000, "1.0 MB"}, {1250000, "1.3 MB"}, {3210000000LL, "3.21 GB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(HSDownloadManager::formatByteCount(bytes), QString::fromLatin1(text)) << bytes;
}

} // namespace
