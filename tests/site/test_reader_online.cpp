// Online opens against the fake site: the information request, the cache
// folder it builds, the reachability reports that drive it, and the
// unpacked-folder open rebuilding missing layout files.
#include "AccountTool.h"
#include "AppPaths.h"
#include "DocBase64.h"
#include "EngineGlobals.h"
#include "FakeSite.h"
#include "MainThread.h"
#include "MuDocRef.h"
#include "support_opener.h"
#include "Plist.h"
#include "ReachabilityMonitor.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "readerTool.h"
#include "support_cachefolder.h"
#include "support_docfixtures.h"
#include "support_network_marks.h"
#include "writer_docinfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

using qn::MuDocRef;
using qn::readerTool;
using qn::ReachabilityMonitor;
using qn::fakesite::FakeSite;
using qn::fakesite::Reply;
using qn::fakesite::Request;
using Status = ReachabilityMonitor::Status;

namespace {

// Same order as the callback, except that the session handle sits right after the path; unlike the
// local tests, no failure reason is kept.
struct Done {
    QString key, title, path;
    std::shared_ptr<MuDocRef> ref;
    QString p_id, imageStr, title2, format;
};

// A fixed past time: a cache file that still carries it was not rewritten.
const QDateTime kOld = QDateTime::fromSecsSinceEpoch(1000000000);

// An ASSERT here only returns from the helper; gtest still records the failure for the calling
// test.
void setOld(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(file.setFileTime(kOld, QFileDevice::FileModificationTime));
}

class ReaderOnlineTest : public ::testing::Test {
protected:
    // The serial gives each test its own code (50001, 50002 and so on), and a leftover folder for
    // it is removed first. The {3, 2} layout yields five pages in all and the folders 1 and 2
    // checked later.
    void SetUp() override
    {
        ASSERT_TRUE(site.start());
        qn::SiteSettings::setSiteBase(site.baseUrl());
        // Off, so only the reports the tests make drive the openers.
        monitor().setFollowsSystem(false);
        code = QString::number(50000 + ++serial);
        folder = qn::cacheFolder() + "/" + code;
        QDir(folder).removeRecursively();
        info = qn::fx::simpleDocInfo(code, site.baseUrl(), {3, 2});
        info.name = "Online title";
        info.id = "9001";
        info.pic = "http://pics.test/cover.png";
        info.format = "docx";
        site.addDocument(code, qn::fx::docInfoXml(info));
    }
    void TearDown() override
    {
        // Cleared before the report below, so no opener from this test reacts; the shared monitor
        // is then left at Reachable for the next test.
        monitor().setReachabilityStatusChangeBlock({});
        setStatus(Status::Reachable);
        qn::SiteSettings::reset();
        QDir(folder).removeRecursively();
    }

    static ReachabilityMonitor &monitor() { return ReachabilityMonitor::sharedManager(); }

    // The status the next start of monitoring reports, with every report
    // already posted delivered before this returns.
    static void setStatus(Status status)
    {
        monitor().reportStatus(status);
        // The report is posted, so this waits until it is delivered.
        flushMain();
    }
    static void flushMain()
    {
        // Posts a marker to the main thread and waits until it has run, taking everything posted
        // before it as delivered.
        bool flushed = false;
        QObject context;
        qn::postToMain(&context, [&] { flushed = true; });
        ASSERT_TRUE(qn::test::waitUntil([&] { return flushed; }));
    }
    // Whatever an opener could still do has been done: the reports the
    // monitor posted were delivered, an open they started ran on the
    // engine and answered (in two turns, the document then its outline),
    // and a request they made reached the site ahead of a later one.
    void afterEverythingQueued()
    {
        // Two turns, one for the document and one for its outline; each delivers main-thread
        // posts, then drains the engine.
        for (int turn = 0; turn < 2; ++turn) {
            flushMain();
            qn::drainEngineWork();
        }
        flushMain();
        ASSERT_TRUE(qn::test::roundTrip(site));
        flushMain();
    }

    readerTool::DoneBlock recordInto(QList<Done> &calls)
    {
        // The lambda keeps a reference to calls, so the list must outlive any callback the tool
        // can still make.
        return [&calls](const QString &key, const QString &title, const QString &path,
                        const std::shared_ptr<qn::OpenedDocument> &opened_ref, const QString &p_id, const QString &imageStr,
                        const QString &title2, const QString &format) {
            const auto ref = qn::test::sessionOf(opened_ref);
            calls.append({key, title, path, ref, p_id, imageStr, title2, format});
        };
    }

    // Counts only /doc.php requests, the information requests an online open sends.
    int infoRequests() const { return int(site.requests("/doc.php").size()); }

    // A complete folder, made by an online open.
    void buildFolder()
    {
        QList<Done> calls;
        readerTool tool;
        tool.opener = qn::test::readerOpener();
        tool.httpMessage(code, recordInto(calls), {}, {});
        ASSERT_TRUE(qn::test::waitUntil([&] { return calls.size() == 1; }));
        monitor().setReachabilityStatusChangeBlock({});
        for (const QString &name : qn::cacheFileNames())
            ASSERT_TRUE(QFileInfo::exists(folder + "/" + name)) << name.toStdString();
    }

    // Static and inline, so the numbering runs on across every test in the process.
    static inline int serial = 0;
    FakeSite site;
    QString code;
    QString folder;
    qn::fx::DocInfo info;
};

} // namespace

TEST_F(ReaderOnlineTest, AnOnlineOpenWritesTheCacheFilesAndHandsOverTheEightValues)
{
    // Set so the information request carries it; it is emptied once the open has answered, so
    // later tests do not inherit it.
    qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, "tok-123");
    setStatus(Status::Reachable);
    QList<Done> calls;
    readerTool tool;
    tool.opener = qn::test::readerOpener();
    tool.httpMessage(code, recordInto(calls), {}, {});
    // The callback comes after the call returns.
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_TRUE(qn::test::waitUntil([&] { return !calls.isEmpty(); }));
    qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, "");

    ASSERT_EQ(infoRequests(), 1);
    const Request asked = site.requests("/doc.php").first();
    EXPECT_EQ(asked.method, "GET");
    EXPECT_EQ(asked.value("act"), "info");
    EXPECT_EQ(asked.value("p_code"), code);
    EXPECT_EQ(asked.value("token"), "tok-123");
    EXPECT_EQ(asked.value("client"), "1");

    // Every cache file, plus the folders 1 and 2 for the two parts.
    for (const QString &name : qn::cacheFileNames())
        EXPECT_TRUE(QFileInfo(folder + "/" + name).isFile()) << name.toStdString();
    // docSrc.xml holds the information as plain XML, the same bytes the site was given.
    EXPECT_EQ(qn::test::readFile(folder + "/docSrc.xml"), qn::fx::docInfoXml(info).toUtf8());
    EXPECT_TRUE(QFileInfo(folder + "/1").isDir());
    EXPECT_TRUE(QFileInfo(folder + "/2").isDir());

    ASSERT_EQ(calls.size(), 1);
    const Done &d = calls.first();
    EXPECT_EQ(d.key, code);
    EXPECT_EQ(d.title, "Online title");
    EXPECT_EQ(d.path, folder + "/doc.ybs");
    ASSERT_TRUE(d.ref);
    // Five pages, from parts of 3 and 2.
    EXPECT_EQ(qn::test::countPagesOnQueue(d.ref->doc()), 5);
    EXPECT_EQ(d.p_id, "9001");
    EXPECT_EQ(d.imageStr, "http://pics.test/cover.png");
    EXPECT_EQ(d.title2, "Online title");
    EXPECT_EQ(d.format, "docx");
    EXPECT_EQ(tool.fileNumber, code);
    EXPECT_EQ(tool.filename, "doc.ybs");
    EXPECT_EQ(tool.filePath, folder + "/doc.ybs");
    // The page address is built from the site base and the code.
    EXPECT_EQ(tool.http, site.baseUrl() + "/p-" + code + ".html");
    // The tool keeps the shared monitor.
    EXPECT_EQ(tool.mager, &monitor());

    // Later reports open the complete folder again, online or offline,
    // each with a fresh handle and without asking the site.
    for (Status s : {Status::Reachable, Status::NotReachable, Status::Unknown}) {
        const qsizetype before = calls.size();
        monitor().reportStatus(s);
        ASSERT_TRUE(qn::test::waitUntil([&] { return calls.size() == before + 1; }));
        // Compared with the handle of the callback just before, so each report must hand over a
        // new one.
        EXPECT_NE(calls.last().ref, calls[before - 1].ref);
        EXPECT_EQ(calls.last().title, "Online title");
    }
    // The cache was complete, so none of these reports asked the site again.
    EXPECT_EQ(infoRequests(), 1);
}

TEST_F(ReaderOnlineTest, OfflineOpensOnlyAFolderThatHoldsTheIndexAndThePageSizes)
{
    // Offline, nothing opens without the folder, its doc.ybs or its pageSize.plist, while
    // docSrc.xml is not needed.
    const struct {
        const char *name;
        bool build;
        QString remove;
        bool opens;
    } cases[] = {
        {"no folder", false, {}, false},
        {"folder without pageSize.plist", true, "pageSize.plist", false},
        {"folder without doc.ybs", true, "doc.ybs", false},
        {"complete folder", true, {}, true},
        {"folder without docSrc.xml", true, "docSrc.xml", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        if (c.build) {
            // Built online first, then taken offline.
            setStatus(Status::Reachable);
            buildFolder();
            if (!c.remove.isEmpty()) {
                ASSERT_TRUE(QFile::remove(folder + "/" + c.remove));
            }
        }
        // Cleared so that only requests from the offline open are counted.
        site.clearRequests();
        setStatus(Status::NotReachable);

        QList<Done> calls;
        readerTool tool;
        tool.opener = qn::test::readerOpener();
        tool.httpMessage(code, recordInto(calls), {}, {});
        if (c.opens) {
            // An offline open knows its values from message.plist.
            ASSERT_TRUE(qn::test::waitUntil([&] { return !calls.isEmpty(); }));
            EXPECT_EQ(calls.first().title, "Online title");
            EXPECT_EQ(calls.first().p_id, "9001");
            EXPECT_EQ(calls.first().format, "docx");
            EXPECT_TRUE(calls.first().ref);
        }
        // For cases that do not open, this waits out all queued work, so a late callback would
        // still be counted.
        afterEverythingQueued();
        EXPECT_EQ(calls.size(), c.opens ? 1 : 0);
        EXPECT_EQ(infoRequests(), 0);
        // An offline open neither creates the folder nor deletes it.
        EXPECT_EQ(QFileInfo::exists(folder), c.build);
        // Cleared before the tool leaves scope, so the next case's reports reach no stale handler.
        monitor().setReachabilityStatusChangeBlock({});
    }
}

TEST_F(ReaderOnlineTest, SevenOfEightFilesAskAgainAndOnlyTheMissingFileIsWritten)
{
    setStatus(Status::Reachable);
    buildFolder();
    // The bytes of every file as the first online open wrote them.
    QMap<QString, QByteArray> built;
    for (const QString &name : qn::cacheFileNames())
        built.insert(name, qn::test::readFile(folder + "/" + name));

    // The site's information changes: docSrc.xml follows every reply, the
    // builder's files stay as first written.
    qn::fx::DocInfo renamed = info;
    renamed.name = "Renamed on the site";
    // The site now serves the renamed information.
    site.addDocument(code, qn::fx::docInfoXml(renamed));

    for (const QString &missing : qn::cacheFileNames()) {
        SCOPED_TRACE(missing.toStdString());
        // Each case restores every file, ages them all, then removes one, so its start state
        // differs only in that file.
        for (const QString &name : qn::cacheFileNames())
            ASSERT_TRUE(qn::test::writeFile(folder + "/" + name, built.value(name)));
        for (const QString &name : qn::cacheFileNames())
            setOld(folder + "/" + name);
        // With one file gone the cache is incomplete, so the open asks the site once.
        ASSERT_TRUE(QFile::remove(folder + "/" + missing));
        site.clearRequests();

        QList<Done> calls;
        readerTool tool;
        tool.opener = qn::test::readerOpener();
        tool.httpMessage(code, recordInto(calls), {}, {});
        ASSERT_TRUE(qn::test::waitUntil([&] { return !calls.isEmpty(); }));
        afterEverythingQueued();
        EXPECT_EQ(calls.size(), 1);
        EXPECT_EQ(infoRequests(), 1);
        // docSrc.xml is rewritten from the new reply whichever file was missing.
        EXPECT_EQ(qn::test::readFile(folder + "/docSrc.xml"), qn::fx::docInfoXml(renamed).toUtf8());
        for (const QString &name : qn::cacheFileNames()) {
            if (name == "docSrc.xml")
                continue;
            if (name == missing) {
                // Rebuilt from the new information: the same bytes, but
                // message.plist now holds the new name.
                if (name != "message.plist") {
                    EXPECT_EQ(qn::test::readFile(folder + "/" + name), built.value(name)) << name.toStdString();
                }
            } else {
                // Files that were present keep kOld: only the missing file is written.
                EXPECT_EQ(QFileInfo(folder + "/" + name).lastModified(), kOld) << name.toStdString();
            }
        }
        // The descriptive values come from message.plist when it is there.
        EXPECT_EQ(calls.first().title, missing == "message.plist" ? "Renamed on the site" : "Online title");
        monitor().setReachabilityStatusChangeBlock({});
    }
}

TEST_F(ReaderOnlineTest, RefusedRepliesWriteNothingAndEndTheOpeningWithTheFailure)
{
    // A code other than this test's, for information that answers the wrong code.
    const QString otherCode = QString::number(59000 + serial);
    qn::fx::DocInfo other = info;
    other.code = otherCode;
    qn::fx::DocInfo noHost = info;
    // A host with an ftp scheme, which the builder refuses.
    noHost.ebtHost = "ftp://pieces.test";

    const struct {
        const char *name;
        Reply reply;
    } cases[] = {
        {"information of another code", Reply::text(qn::DocBase64::base64StringFromText(
                                                        qn::fx::docInfoXml(other)).toLatin1())},
        {"code with an attribute",
         Reply::text(qn::DocBase64::base64StringFromText(
                         qn::fx::docInfoXml(info).replace("<p_code>", "<p_code kind=\"x\">")).toLatin1())},
        {"information the builder refuses",
         Reply::text(qn::DocBase64::base64StringFromText(qn::fx::docInfoXml(noHost)).toLatin1())},
        {"no code", Reply::text(qn::DocBase64::base64StringFromText("<root><p_name>x</p_name></root>").toLatin1())},
        {"not site-codec text", Reply::text("%%% not encoded %%%")},
        {"not XML", Reply::text(qn::DocBase64::base64StringFromText("p_code=" + code).toLatin1())},
        {"empty reply", Reply::text("")},
        {"refused request", Reply::withStatus(500, "busy")},
        {"dropped connection", Reply::dropped()},
        {"redirect that is not followed", Reply::redirect(307, "ftp://127.0.0.1/doc.php")},
        {"redirect without an address", Reply::withStatus(307)},
    };
    // Created, so the first snapshot has a tree to compare with.
    const QString cache = qn::cacheFolder();
    QDir().mkpath(cache);
    setStatus(Status::Reachable);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Snapshot of the whole cache, compared after the case: nothing may be written anywhere in
        // it.
        const auto before = qn::test::treeOf(cache);
        const Reply reply = c.reply;
        site.onAct("/doc.php", "info", [reply](const Request &) { return reply; });
        site.clearRequests();
        QList<Done> calls;
        QList<qn::OpenFailure> failures;
        readerTool tool;
        tool.opener = qn::test::readerOpener();
        const readerTool::DoneBlock record = recordInto(calls);
        tool.httpMessage(
            code,
            [&failures, record](const QString &key, const QString &title, const QString &path,
                                const std::shared_ptr<qn::OpenedDocument> &opened, const QString &p_id,
                                const QString &imageStr, const QString &title2, const QString &format) {
                // A null opened document records None, so it cannot pass for NoInformation.
                failures.append(opened ? opened->failure() : qn::OpenFailure::None);
                record(key, title, path, opened, p_id, imageStr, title2, format);
            },
            {}, {});
        ASSERT_TRUE(qn::test::waitUntil([&] { return !calls.isEmpty(); }));
        afterEverythingQueued();
        // The opening ends with the failure, once: the tab does not load for ever.
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].key, code);
        // No path: no document was opened.
        EXPECT_TRUE(calls[0].path.isEmpty());
        EXPECT_EQ(failures.value(0), qn::OpenFailure::NoInformation);
        EXPECT_EQ(qn::test::treeOf(cache), before);
        // The tool's title stays empty after a refused reply.
        EXPECT_TRUE(tool.title.isEmpty());
        monitor().setReachabilityStatusChangeBlock({});
    }
}

// The information request answered with a redirect of any kind reaches
// the new place and opens the document.
TEST_F(ReaderOnlineTest, TheInformationRequestFollowsEveryRedirect)
{
    setStatus(Status::Reachable);
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        // Removed so each status runs a fresh online open instead of opening the cached folder.
        QDir(folder).removeRecursively();
        site.clearRequests();
        // A relative redirect back to the information request for the same code.
        site.scriptAct("/doc.php", "info", Reply::redirect(status, "/doc.php?act=info&p_code=" + code.toLatin1()));
        QList<Done> calls;
        readerTool tool;
        tool.opener = qn::test::readerOpener();
        tool.httpMessage(code, recordInto(calls), {}, {});
        ASSERT_TRUE(qn::test::waitUntil([&] { return calls.size() == 1; }));
        EXPECT_TRUE(calls[0].ref);
        EXPECT_EQ(calls[0].title, "Online title");
        // The request and the one it was sent to; a request the network
        // layer sent again on a closed kept-alive connection may come too.
        EXPECT_GE(infoRequests(), 2);
        monitor().setReachabilityStatusChangeBlock({});
    }
}

TEST_F(ReaderOnlineTest, CodesThatAreNotDigitsAskNothingAndTouchNoFolder)
{
    setStatus(Status::Reachable);
    // Where ../x would land if the code reached the file system.
    const QString outside = QDir::cleanPath(qn::cacheFolder() + "/../x");
    // Empty, climbing, a separator, a letter, non-ASCII digits, a leading space, and a bare
    // parent.
    for (const QString &bad : {QString(""), QString("../x"), QString("12/34"), QString("12a"), QString("٣٤"),
                               QString(" 12"), QString("..")}) {
        SCOPED_TRACE(bad.toStdString());
        // The site would answer each, so a missing request shows the code was refused before
        // asking.
        site.addDocument(bad, qn::fx::docInfoXml(info));
        QList<Done> calls;
        readerTool tool;
        tool.opener = qn::test::readerOpener();
        tool.httpMessage(bad, recordInto(calls), {}, {});
        // A report after the call must not start the refused open either.
        monitor().reportStatus(Status::Reachable);
        afterEverythingQueued();
        EXPECT_TRUE(calls.isEmpty());
        EXPECT_EQ(infoRequests(), 0);
        // The tool takes no file number from a refused code.
        EXPECT_TRUE(tool.fileNumber.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(outside));
    }
}

TEST_F(ReaderOnlineTest, RepeatedReportsWhileTheReplyIsPendingBuildOneFolderAndOpenOncePerReply)
{
    // The reply waits, so the second report finds the cache still empty.
    const QString xml = qn::fx::docInfoXml(info);
    // The reply is held back, so a report made meanwhile finds the cache still empty.
    site.onAct("/doc.php", "info", [xml](const Request &) {
        return Reply::text(qn::DocBase64::base64StringFromText(xml).toLatin1()).after(300);
    });
    setStatus(Status::Reachable);
    // Drained first, so the baseline counts only documents that are already settled.
    qn::drainEngineWork();
    const int docs = MuDocRef::liveDocuments();

    QList<Done> calls;
    std::shared_ptr<MuDocRef> held; // what the controller keeps: the latest handle
    {
        readerTool tool;
        tool.opener = qn::test::readerOpener();
        tool.httpMessage(code, [&](const QString &key, const QString &title, const QString &path,
                                   const std::shared_ptr<qn::OpenedDocument> &opened_ref, const QString &p_id,
                                   const QString &imageStr, const QString &title2, const QString &format) {
            const auto ref = qn::test::sessionOf(opened_ref);
            calls.append({key, title, path, ref, p_id, imageStr, title2, format});
            // held keeps only the latest handle, the way the controller would.
            held = ref;
        }, {}, {});
        // Waits until the first request is out, then reports while its reply is pending.
        ASSERT_TRUE(qn::test::waitUntil([&] { return infoRequests() == 1; }));
        // This report also finds the cache incomplete and asks once more, so two requests and two
        // answers follow.
        monitor().reportStatus(Status::Unknown);
        ASSERT_TRUE(qn::test::waitUntil([&] { return calls.size() == 2; }));
        afterEverythingQueued();
        // Each report that found the cache incomplete asked once; each
        // reply rebuilt nothing the first one wrote and opened once.
        EXPECT_EQ(calls.size(), 2);
        EXPECT_EQ(infoRequests(), 2);
        // Each reply opened its own handle.
        EXPECT_NE(calls[0].ref, calls[1].ref);
        for (const Done &d : calls) {
            EXPECT_EQ(d.key, code);
            EXPECT_EQ(d.path, folder + "/doc.ybs");
            EXPECT_EQ(d.title, "Online title");
        }
        // One folder, its eight files and the two head folders, nothing else.
        QStringList expected = qn::cacheFileNames();
        expected << "1" << "2";
        expected.sort();
        QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        entries.sort();
        EXPECT_EQ(entries, expected);
        // Exactly one folder whose name starts with the code: no second copy was built.
        EXPECT_EQ(QDir(qn::cacheFolder()).entryList({code + "*"}, QDir::Dirs).size(), 1);

        // The first handle went when the controller took the second.
        calls.clear();
        qn::drainEngineWork();
        // Only the second handle is alive; the first went when held took the second.
        EXPECT_EQ(MuDocRef::liveDocuments(), docs + 1);
    }
    // Released after the tool is gone, so the count returns to the baseline.
    held.reset();
    qn::drainEngineWork();
    EXPECT_EQ(MuDocRef::liveDocuments(), docs);
}

TEST_F(ReaderOnlineTest, OnlyTheLatestLivingOpenerFollowsReports)
{
    setStatus(Status::Reachable);
    buildFolder();
    // A code other than this test's own, with its own folder.
    const QString secondCode = QString::number(58000 + serial);
    const QString secondFolder = qn::cacheFolder() + "/" + secondCode;
    QDir(secondFolder).removeRecursively();
    // A single part of two pages.
    qn::fx::DocInfo second = qn::fx::simpleDocInfo(secondCode, site.baseUrl(), {2});
    second.name = "Second";
    site.addDocument(secondCode, qn::fx::docInfoXml(second));

    QList<Done> first, next;
    readerTool a;
    a.opener = qn::test::readerOpener();
    // a opens first; b's open below takes the reports over.
    a.httpMessage(code, recordInto(first), {}, {});
    ASSERT_TRUE(qn::test::waitUntil([&] { return first.size() == 1; }));
    {
        readerTool b;
        b.opener = qn::test::readerOpener();
        b.httpMessage(secondCode, recordInto(next), {}, {});
        ASSERT_TRUE(qn::test::waitUntil([&] { return next.size() == 1; }));
        EXPECT_EQ(next.first().title, "Second");

        // The report reaches only b: next grows to two while first stays at one.
        monitor().reportStatus(Status::NotReachable);
        ASSERT_TRUE(qn::test::waitUntil([&] { return next.size() == 2; }));
        afterEverythingQueued();
        EXPECT_EQ(first.size(), 1);
    }
    // The handler of the released opener stays installed and does nothing.
    const int asked = infoRequests();
    // b is gone and its handler stays installed; a does not take the reports back, so nobody opens
    // or asks.
    monitor().reportStatus(Status::Reachable);
    afterEverythingQueued();
    EXPECT_EQ(first.size(), 1);
    EXPECT_EQ(next.size(), 2);
    EXPECT_EQ(infoRequests(), asked);
    // TearDown removes only this test's own folder, so the second one is removed here.
    QDir(secondFolder).removeRecursively();
}

TEST_F(ReaderOnlineTest, AnOpenerGoneBeforeTheReplyWritesNothing)
{
    const QString xml = qn::fx::docInfoXml(info);
    // The reply is held on the site until the opener has gone.
    const auto gone = std::make_shared<std::promise<void>>();
    const std::shared_future<void> released = gone->get_future().share();
    site.onAct("/doc.php", "info", [xml, released](const Request &) {
        released.wait_for(std::chrono::minutes(3));
        return Reply::text(qn::DocBase64::base64StringFromText(xml).toLatin1());
    });
    setStatus(Status::Reachable);
    QList<Done> calls;
    {
        readerTool tool;
        tool.opener = qn::test::readerOpener();
        tool.httpMessage(code, recordInto(calls), {}, {});
        const bool asked = qn::test::waitUntil([&] { return infoRequests() == 1; });
        // Released before the ASSERT can end the test, so the site is not left blocked.
        if (!asked)
            gone->set_value();
        ASSERT_TRUE(asked);
    }
    // Released only after the tool is destroyed, so the reply arrives with no opener left.
    gone->set_value();
    // The site wrote the held reply before it took the round trip's request.
    afterEverythingQueued();
    EXPECT_TRUE(calls.isEmpty());
    // With the opener gone, the reply builds no folder.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(ReaderOnlineTest, AnUnpackedFolderGetsItsMissingLayoutFilesBack)
{
    setStatus(Status::Reachable);
    buildFolder();
    // Four layout files the local open can build again.
    const QStringList removed = {"pageSize.plist", "httpSource.plist", "length.plist", "message.plist"};
    QMap<QString, QByteArray> built;
    for (const QString &name : qn::cacheFileNames()) {
        built.insert(name, qn::test::readFile(folder + "/" + name));
        // All aged, so the files left untouched can be told from the rebuilt ones.
        setOld(folder + "/" + name);
    }
    for (const QString &name : removed)
        ASSERT_TRUE(QFile::remove(folder + "/" + name));
    site.clearRequests();

    QList<Done> calls;
    readerTool tool;
    tool.opener = qn::test::readerOpener();
    // A local-path open of the same folder, not an online one.
    tool.httpMessageWithLocalPath(folder, recordInto(calls), {}, {});
    ASSERT_TRUE(qn::test::waitUntil([&] { return !calls.isEmpty(); }));
    // Rebuilt with no request to the site, from what the folder already holds.
    EXPECT_EQ(infoRequests(), 0);
    for (const QString &name : qn::cacheFileNames()) {
        SCOPED_TRACE(name.toStdString());
        // Each rebuilt file is byte for byte what the online open first wrote.
        EXPECT_EQ(qn::test::readFile(folder + "/" + name), built.value(name));
        if (!removed.contains(name)) {
            // Files that were not removed keep kOld: the local open does not rewrite them.
            EXPECT_EQ(QFileInfo(folder + "/" + name).lastModified(), kOld);
        }
    }
    const Done &d = calls.first();
    EXPECT_EQ(d.key, code);
    EXPECT_EQ(d.title, "Online title");
    EXPECT_EQ(d.p_id, "9001");
    ASSERT_TRUE(d.ref);
    // Five pages, as from the online open.
    EXPECT_EQ(qn::test::countPagesOnQueue(d.ref->doc()), 5);
}
