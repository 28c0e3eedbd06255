// Drive downloads against the fake site: the folder choice, the address,
// the resumable transfer and its rows, the download list, and opening
// drive documents from disk, online or after a download.
#include "AccountTool.h"
#include "Defaults.h"
#include "DiskTransferList.h"
#include "FakeSite.h"
#include "HSDownloadManager.h"
#include "PXMScopedBookMark.h"
#include "SQLTool.h"
#include "SelvoDiskDownloads.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "support_drive.h"
#include "support_site_replies.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <atomic>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using qn::DiskDownloadModel;
using qn::SelvoDiskDownloads;
using qn::fakesite::FakeSite;
using qn::fakesite::Reply;
using qn::fakesite::Request;

namespace {

const QString kPathKey = QStringLiteral("pelkin_save_local_path");
const QString kSetupKey = QStringLiteral("pelkin_save_local_path_setup");

QByteArray documentBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// A finished row with every stored field.
DiskDownloadModel storedRow(const QString &taskId, const QString &name, const QString &docType)
{
    DiskDownloadModel row;
    row.docType = docType;
    row.fileId = QString();
    row.fileName = name;
    row.filePath = QStringLiteral("/nowhere/") + name + QLatin1Char('.') + docType;
    row.fileSize = QStringLiteral("10");
    row.parentId = QStringLiteral("0");
    row.pcode = QStringLiteral("1");
    row.status = QStringLiteral("5");
    row.taskId = taskId;
    row.type = QStringLiteral("1");
    row.transRatio = QStringLiteral("100");
    row.uploadTime = row.createTime = QStringLiteral("1700000000");
    row.md5Id = QString();
    return row;
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

class DriveDownloadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site.start());
        qn::SiteSettings::setSiteBase(site.baseUrl());
        qn::SiteSettings::setApiBase(site.baseUrl());
        qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, QStringLiteral("token"));
        qn::SQLTool::sharedSQLTool().deleteAllDownloadModels();
        qn::HSDownloadManager::sharedInstance().deleteAllFile();
        folder = qn::test::freshFolder(QStringLiteral("downloads"));
        qn::Defaults::standard().removeObjectForKey(kPathKey);
        qn::Defaults::standard().removeObjectForKey(kSetupKey);
        downloads = std::make_unique<SelvoDiskDownloads>(sink, qn::SQLTool::sharedSQLTool());
        // The sheet, confirmed with its box on: what enterButtonClick saves.
        downloads->folderSheetBlock = [this](std::function<void()> confirmed) {
            ++sheets;
            qn::Defaults::standard().setString(kPathKey, folder);
            qn::Defaults::standard().setString(kSetupKey, QStringLiteral("YES"));
            qn::PXMScopedBookMark::defaultShareBookmark()->saveOpenFileToBookmarkWithFilePath(folder);
            confirmed();
        };
        downloads->currentParentIDBlock = [] { return QStringLiteral("7"); };
        downloads->noticeBlock = [this](const QString &text) { notices.append(text); };
        downloads->openLocalFile = [this](const QString &path) { opened.append(QStringLiteral("local ") + path); };
        downloads->openOnlineFile = [this](const QString &code) { opened.append(QStringLiteral("online ") + code); };
    }
    // A case of a table starts with no rows, no transfer records and an
    // empty folder.
    void startOver()
    {
        qn::SQLTool::sharedSQLTool().deleteAllDownloadModels();
        qn::HSDownloadManager::sharedInstance().deleteAllFile();
        downloads->downloadModels.clear();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    }
    void TearDown() override
    {
        downloads.reset();
        // Replies still on their way land here, not in the next test.
        qn::test::waitUntil(qn::test::siteRepliesHandled);
        qn::SiteSettings::reset();
    }

    // Starts a download and waits until it ends; the status of its row,
    // new or taken over, which is listed last ("" for no row).
    QString download(const QString &code, const QString &name)
    {
        downloads->boxSigDownloadWithPcode(code, name);
        return finish(code);
    }
    QString finish(const QString &code)
    {
        qn::test::waitUntil([this, code] { return !downloads->isDownloading(code); });
        if (downloads->downloadModels.isEmpty() || last().pcode != code)
            return QString();
        return last().status.value_or(QString());
    }
    const DiskDownloadModel &last() const { return downloads->downloadModels.last(); }
    QStringList alertTexts() const
    {
        QStringList out;
        for (const Call &c : sink.calls)
            if (c.target == Call::Alert)
                out.append(c.arguments.value(0));
        return out;
    }
    int docRequests() const { return site.hitCount(QStringLiteral("/doc.php")); }

    FakeSite site;
    RecordingSink sink;
    std::unique_ptr<SelvoDiskDownloads> downloads;
    QString folder;
    int sheets = 0;
    QStringList notices;
    QStringList opened;
};

TEST_F(DriveDownloadsTest, TenMegabyteEpubArrivesWholeAndTheNextDownloadSkipsTheSheet)
{
    const QByteArray bytes = documentBytes(10 * 1024 * 1024, 1);
    site.addDownload(QStringLiteral("501"), bytes);
    ASSERT_EQ(download(QStringLiteral("501"), QStringLiteral("Book.epub")), "5");
    EXPECT_EQ(sheets, 1);
    EXPECT_EQ(last().filePath, QDir(folder).filePath("Book.epub"));
    EXPECT_EQ(md5(qn::test::readFile(*last().filePath)), md5(bytes));
    EXPECT_EQ(last().fileSize, QString::number(bytes.size()));
    EXPECT_EQ(last().transRatio, "100");
    EXPECT_EQ(last().parentId, "7");
    // The store holds the final row.
    const QList<DiskDownloadModel> stored = qn::SQLTool::sharedSQLTool().searchDownloadModelsWithTaskId(last().taskId);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().status, "5");
    EXPECT_EQ(stored.first().fileSize, QString::number(bytes.size()));
    // The page saw the row rise and end.
    const QJsonObject told = jsonObject(sink.calls.last().arguments.value(0));
    EXPECT_EQ(sink.calls.last().function, "updateTransInfo");
    EXPECT_EQ(told["file_list"].toArray().last().toObject()["status"].toString(), "5");

    // Again: no sheet, and the finished file is not written over.
    ASSERT_EQ(download(QStringLiteral("501"), QStringLiteral("Book.epub")), "5");
    EXPECT_EQ(sheets, 1);
    EXPECT_EQ(last().filePath, QDir(folder).filePath("Book (1).epub"));
    EXPECT_EQ(md5(qn::test::readFile(*last().filePath)), md5(bytes));
}

TEST_F(DriveDownloadsTest, AnUnrelatedFileOfTheSameNameIsKept)
{
    const QByteArray bytes = documentBytes(200 * 1024, 2);
    site.addDownload(QStringLiteral("502"), bytes);
    const QString mine = QDir(folder).filePath("Book.epub");
    ASSERT_TRUE(qn::test::writeFile(mine, "my own notes"));
    ASSERT_EQ(download(QStringLiteral("502"), QStringLiteral("Book.epub")), "5");
    EXPECT_EQ(qn::test::readFile(mine), "my own notes");
    EXPECT_EQ(last().filePath, QDir(folder).filePath("Book (1).epub"));
    EXPECT_EQ(last().fileName, "Book (1)");
    EXPECT_EQ(md5(qn::test::readFile(*last().filePath)), md5(bytes));
}

TEST_F(DriveDownloadsTest, ACutTransferFailsAndTheNextOneContinuesWithARange)
{
    const QByteArray bytes = documentBytes(600 * 1024, 3);
    const QString path = site.addDownload(QStringLiteral("503"), bytes);
    std::atomic<int> served{0};
    site.on(path, [&bytes, &served](const Request &request) {
        const Reply reply = FakeSite::rangeReply(request, bytes);
        return served++ == 0 ? reply.cutAfter(250 * 1024) : reply;
    });
    ASSERT_EQ(download(QStringLiteral("503"), QStringLiteral("Cut.pdf")), "6");
    const qint64 partial = QFileInfo(*last().filePath).size();
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, bytes.size());

    site.clearRequests();
    const QString cutPath = *last().filePath;
    ASSERT_EQ(download(QStringLiteral("503"), QStringLiteral("Cut.pdf")), "5");
    // The same row goes on.
    EXPECT_EQ(downloads->downloadModels.size(), 1);
    EXPECT_EQ(last().filePath, cutPath);
    const QList<Request> fetched = site.requests(path);
    ASSERT_EQ(fetched.size(), 1);
    EXPECT_EQ(fetched.first().header("range"), "bytes=" + QByteArray::number(partial) + "-");
    EXPECT_EQ(md5(qn::test::readFile(*last().filePath)), md5(bytes));
}

// A file finished by a continuing download is no partial any more: its
// row is done, and downloading it again fetches a new copy. A duplicate
// row stored before rows were taken over (still failed, at the finished
// file's path, with no digest) proves nothing: it is taken over with a
// free name, and the finished file stays as it is.
TEST_F(DriveDownloadsTest, AFileFinishedAfterACutIsFetchedAgainAsANewCopy)
{
    const QByteArray bytes = documentBytes(300 * 1024, 9);
    const QString path = site.addDownload(QStringLiteral("509"), bytes);
    for (const bool storedBefore : {false, true}) {
        SCOPED_TRACE(storedBefore ? "a duplicate row stored before" : "rows of this session");
        startOver();
        std::atomic<int> served{0};
        site.on(path, [&bytes, &served](const Request &request) {
            const Reply reply = FakeSite::rangeReply(request, bytes);
            return served++ == 0 ? reply.cutAfter(100 * 1024) : reply;
        });
        ASSERT_EQ(download(QStringLiteral("509"), QStringLiteral("Upload one.pdf")), "6");
        ASSERT_EQ(download(QStringLiteral("509"), QStringLiteral("Upload one.pdf")), "5");
        const QString whole = QDir(folder).filePath("Upload one.pdf");
        ASSERT_EQ(downloads->downloadModels.size(), 1);
        const DiskDownloadModel done = last();
        ASSERT_EQ(done.filePath, whole);
        EXPECT_EQ(done.transRatio, "100");
        EXPECT_EQ(done.fileSize, QString::number(bytes.size()));
        EXPECT_EQ(qn::SQLTool::sharedSQLTool().searchDownloadModelsWithTaskId(done.taskId).first().status, "5");
        if (storedBefore) {
            DiskDownloadModel old = done;
            old.taskId = QStringLiteral("old-cut-row");
            old.status = QStringLiteral("6");
            old.transRatio = QStringLiteral("33");
            qn::SQLTool::sharedSQLTool().insertDataWithDownloadModel(old);
            downloads = std::make_unique<SelvoDiskDownloads>(sink, qn::SQLTool::sharedSQLTool());
            downloads->noticeBlock = [this](const QString &text) { notices.append(text); };
        }

        site.clearRequests();
        ASSERT_EQ(download(QStringLiteral("509"), QStringLiteral("Upload one.pdf")), "5");
        EXPECT_EQ(last().filePath, QDir(folder).filePath("Upload one (1).pdf"));
        EXPECT_EQ(last().fileName, "Upload one (1)");
        EXPECT_EQ(last().fileSize, QString::number(bytes.size()));
        if (storedBefore) {
            EXPECT_EQ(last().taskId, "old-cut-row");
        }
        EXPECT_EQ(downloads->downloadModels.size(), 2);
        ASSERT_EQ(site.requests(path).size(), 1);
        EXPECT_EQ(site.requests(path).first().header("range"), "bytes=0-");
        EXPECT_EQ(md5(qn::test::readFile(*last().filePath)), md5(bytes));
        EXPECT_EQ(md5(qn::test::readFile(whole)), md5(bytes));
        EXPECT_EQ(downloads->downloadModels.first().status, "5");
    }
}

// A download continues only the partial file its own transfer left, as
// the row recorded it (size and digest of every byte). A file put where a
// download failed, a partial changed since, or a row stored before such
// records were kept, is another's: the next download takes the row over,
// starts from byte 0 under a free name, and that file stays as it is.
TEST_F(DriveDownloadsTest, OnlyThePartialThisReaderLeftIsContinued)
{
    const QByteArray bytes = documentBytes(2804, 11);
    const QString path = site.addDownload(QStringLiteral("511"), bytes);
    const QByteArray stranger = documentBytes(100, 12);
    const struct {
        const char *name;
        Reply first;   // what the failing transfer gets
        std::function<void(const QString &file)> after;
    } cases[] = {
        {"failed at once, then a stranger's file", Reply::withStatus(500),
         [&](const QString &file) { ASSERT_TRUE(qn::test::writeFile(file, stranger)); }},
        {"cut, then replaced by a file of the same size", Reply::text(bytes).cutAfter(100),
         [&](const QString &file) {
             ASSERT_EQ(QFileInfo(file).size(), 100);
             ASSERT_TRUE(qn::test::writeFile(file, stranger));
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
         }},
        {"cut, in a row stored before partials were recorded", Reply::text(bytes).cutAfter(100),
         [&](const QString &) {
             DiskDownloadModel row = downloads->downloadModels.first();
             row.partialSize.reset();
             row.partialTime.reset();
             row.partialMark.reset();
             qn::SQLTool::sharedSQLTool().updatePartialWithDownloadModel(row);
             downloads = std::make_unique<SelvoDiskDownloads>(sink, qn::SQLTool::sharedSQLTool());
         }},
        // Its mark was the MD5 of the first and last bytes only: the bytes
        // between them are not proven.
        {"cut, in a row recorded with the older two-window mark", Reply::text(bytes).cutAfter(100),
         [&](const QString &file) {
             DiskDownloadModel row = downloads->downloadModels.first();
             row.partialSize = QStringLiteral("100");
             row.partialMark = QString::fromLatin1(md5(qn::test::readFile(file)));
             qn::SQLTool::sharedSQLTool().updatePartialWithDownloadModel(row);
             downloads = std::make_unique<SelvoDiskDownloads>(sink, qn::SQLTool::sharedSQLTool());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        site.script(path, c.first);
        ASSERT_EQ(download(QStringLiteral("511"), QStringLiteral("x.pdf")), "6");
        const QString file = QDir(folder).filePath("x.pdf");
        c.after(file);
        const QByteArray before = qn::test::readFile(file);

        site.clearRequests();
        ASSERT_EQ(download(QStringLiteral("511"), QStringLiteral("x.pdf")), "5");
        ASSERT_EQ(site.requests(path).size(), 1);
        EXPECT_EQ(site.requests(path).first().header("range"), "bytes=0-");
        EXPECT_EQ(last().filePath, QDir(folder).filePath("x (1).pdf"));
        EXPECT_EQ(md5(qn::test::readFile(*last().filePath)), md5(bytes));
        EXPECT_EQ(last().fileSize, QString::number(bytes.size()));
        EXPECT_EQ(qn::test::readFile(file), before);
        // The failed row was taken over: one row, at the new name.
        EXPECT_EQ(downloads->downloadModels.size(), 1);
    }
}

// A cut download next to another file of its name went to "name (1)";
// downloading it again continues that file where the cut left it, so one
// copy ends whole and nothing is left beside it. The failed row shows what
// arrived: its share of the announced length, or with none announced the
// bytes themselves. A body of no announced length is cut as well when its
// end cannot tell a cut (ended by the close).
TEST_F(DriveDownloadsTest, ACutDownloadNextToASameNameFileContinuesItsOwnFile)
{
    const QByteArray bytes = documentBytes(2890000, 21);
    const int cut = 2000000;
    const QString path = site.addDownload(QStringLiteral("521"), bytes);
    const QByteArray mine = documentBytes(5000, 22);
    const struct {
        const char *name;
        bool announced;        // the length, by the first reply
        std::function<Reply(const Reply &)> unannounced;
        const char *ratio;     // the failed row's
        const char *fileSize;
        QStringList told;      // what the alert may say after its cause
    } cases[] = {
        {"length announced", true, {}, "69", "2890000", {"已下载 69%，再次下载时将从中断处继续。"}},
        // A cut body of chunks may seem whole to the network layer: the
        // server's answer for what follows then shows it was cut, and that
        // it takes ranges.
        {"no length announced", false, [](const Reply &r) { return r.inChunks(); }, "0", "2000000",
         {"请稍后重新下载。", "再次下载时将从中断处继续。"}},
        {"no length announced, in chunks cut at a chunk's end", false,
         [](const Reply &r) { return r.inChunks(100000); }, "0", "2000000",
         {"请稍后重新下载。", "再次下载时将从中断处继续。"}},
        {"no length announced, ended by the close", false, [](const Reply &r) { return r.closedAtItsEnd(); }, "0",
         "2000000", {"再次下载时将从中断处继续。"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        const QString own = QDir(folder).filePath("Alpha.pdf");
        ASSERT_TRUE(qn::test::writeFile(own, mine));
        std::atomic<int> served{0};
        site.on(path, [&bytes, &served, &c, cut](const Request &request) {
            const Reply whole = FakeSite::rangeReply(request, bytes);
            if (served++ > 0)
                return whole;
            return (c.announced ? whole : c.unannounced(Reply::text(bytes))).cutAfter(cut);
        });
        ASSERT_EQ(download(QStringLiteral("521"), QStringLiteral("Alpha.pdf")), "6");
        const QString partial = QDir(folder).filePath("Alpha (1).pdf");
        ASSERT_EQ(last().filePath, partial);
        ASSERT_EQ(QFileInfo(partial).size(), cut);
        EXPECT_EQ(last().transRatio, c.ratio);
        EXPECT_EQ(last().fileSize, c.fileSize);
        const DiskDownloadModel failed = qn::SQLTool::sharedSQLTool().searchDownloadModelsWithTaskId(last().taskId).value(0);
        EXPECT_EQ(failed.transRatio, c.ratio);
        EXPECT_EQ(failed.fileSize, c.fileSize);
        // Without an announced length nothing tells what share arrived;
        // continuing is promised only by a server that showed it takes
        // ranges (its own replies do; the cut one did not say).
        const QString cause = QStringLiteral("“Alpha (1).pdf”下载失败：网站中断了连接。");
        QStringList told;
        for (const QString &text : c.told)
            told.append(cause + text);
        const QStringList alerts = alertTexts();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(told.contains(alerts.first())) << alerts.first().toStdString();
        sink.calls.clear();

        site.clearRequests();
        ASSERT_EQ(download(QStringLiteral("521"), QStringLiteral("Alpha.pdf")), "5");
        ASSERT_EQ(site.requests(path).size(), 1);
        EXPECT_EQ(site.requests(path).first().header("range"), "bytes=" + QByteArray::number(cut) + "-");
        EXPECT_EQ(last().filePath, partial);
        EXPECT_EQ(last().fileName, "Alpha (1)");
        EXPECT_EQ(md5(qn::test::readFile(partial)), md5(bytes));
        EXPECT_EQ(qn::test::readFile(own), mine);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  (QStringList{"Alpha (1).pdf", "Alpha.pdf"}));
        EXPECT_EQ(downloads->downloadModels.first().status, "5");
    }
}

// A quit or a kill reports nothing: the row stays "transferring" with its
// partial on disk. The partial was recorded as it grew, so at the next
// launch the download continues it from its recorded size (what the file
// holds past that is cut, being unproven). A file that no longer holds
// those bytes is another's and stays; a file that is gone is fetched again
// where the row put it.
TEST_F(DriveDownloadsTest, ARowLeftTransferringContinuesAtTheNextLaunch)
{
    const QByteArray bytes = documentBytes(1500000, 31);
    const int held = 900000;
    const QString path = site.addDownload(QStringLiteral("531"), bytes);
    const QByteArray stranger = documentBytes(held + 4000, 32);
    const QString name = QStringLiteral("Beta.pdf");
    const QString other = QStringLiteral("Beta (1).pdf");
    const struct {
        const char *name;
        // What lies at the row's path at the next launch, from the recorded size.
        std::function<QByteArray(qint64 recorded)> file;
        bool continued;
        QString savedAs;
    } cases[] = {
        {"as recorded", [&](qint64 s) { return bytes.left(s); }, true, name},
        {"grown past its record by its transfer", [&](qint64 s) { return bytes.left(s + 100000); }, true, name},
        {"grown past its record by other bytes",
         [&](qint64 s) { return bytes.left(s) + documentBytes(5000, 33); }, true, name},
        {"a byte inside the record changed",
         [&](qint64 s) {
             QByteArray b = bytes.left(s);
             b[s - 100] = char(b[s - 100] ^ 0x5a);
             return b;
         },
         false, other},
        {"replaced by another file", [&](qint64) { return stranger; }, false, other},
        {"removed", [&](qint64) { return QByteArray(); }, false, name},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        std::atomic<int> served{0};
        site.on(path, [&bytes, &served, held](const Request &request) {
            const Reply whole = FakeSite::rangeReply(request, bytes);
            return served++ == 0 ? whole.stallAfter(held) : whole;
        });
        downloads->boxSigDownloadWithPcode(QStringLiteral("531"), name);
        const QString file = QDir(folder).filePath(name);
        ASSERT_TRUE(qn::test::waitUntil([&] { return QFileInfo(file).size() == held; }));
        ASSERT_TRUE(qn::test::waitUntil([&] {
            const auto rows = qn::SQLTool::sharedSQLTool().searchDownloadModels();
            return !rows.isEmpty() && rows.first().partialSize.value_or(QString()).toLongLong() > 0;
        }));
        // Killed: the transfer stops and nothing more is told.
        qn::HSDownloadManager::sharedInstance().stopAll();
        downloads.reset();
        const DiskDownloadModel left = qn::SQLTool::sharedSQLTool().searchDownloadModels().value(0);
        ASSERT_EQ(left.status, "4");
        const qint64 recorded = left.partialSize->toLongLong();
        ASSERT_GT(recorded, 0);
        ASSERT_LE(recorded, held);
        const QByteArray found = c.file(recorded);
        if (found.isEmpty())
            ASSERT_TRUE(QFile::remove(file));
        else
            ASSERT_TRUE(qn::test::writeFile(file, found));

        // The next launch reads the row from the store.
        downloads = std::make_unique<SelvoDiskDownloads>(sink, qn::SQLTool::sharedSQLTool());
        downloads->folderSheetBlock = [](std::function<void()> confirmed) { confirmed(); };
        site.clearRequests();
        ASSERT_EQ(download(QStringLiteral("531"), name), "5");
        ASSERT_EQ(site.requests(path).size(), 1);
        EXPECT_EQ(site.requests(path).first().header("range"),
                  "bytes=" + QByteArray::number(c.continued ? recorded : 0) + "-");
        EXPECT_EQ(last().filePath, QDir(folder).filePath(c.savedAs));
        EXPECT_EQ(md5(qn::test::readFile(*last().filePath)), md5(bytes));
        QStringList expected{c.savedAs};
        if (c.savedAs != name) {
            // The file that is not the row's stays as it was.
            EXPECT_EQ(qn::test::readFile(file), found);
            expected.append(name);
        }
        expected.sort();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }
}

// What lies at a row's path after its transfer stopped decides how the
// next download goes: only a regular file of one link whose recorded bytes
// all hash as recorded is continued (what follows the record is fetched
// again); anything else stays as it is and the download takes a free name.
// Either way the row is taken over, and one right file ends the download.
// A row left by a kill shows as stopped with what its file holds; a cut
// one says so in words.
TEST_F(DriveDownloadsTest, WhatLiesAtAStoppedRowsPathDecidesHowItGoesOn)
{
    const qint64 size = 600000;
    const QByteArray bytes = documentBytes(size, 41);
    const QString path = site.addDownload(QStringLiteral("541"), bytes);
    const QString name = QStringLiteral("Beta.pdf");
    const QString keep = qn::test::freshFolder(QStringLiteral("keep"));
    const QByteArray theirs = documentBytes(5100, 42);
    using Kept = QList<QPair<QString, QByteArray>>;
    const struct {
        const char *name;
        int stopAt;    // bytes of the first transfer
        bool killed;   // stopped by a kill, else its connection was cut
        // What the user (or the kill) did to the partial; the files that must stay as they are.
        std::function<void(const QString &file, Kept &kept)> meddle;
        bool continued;   // the partial at the row's path is continued
        QString savedAs;
        int requests;     // for the document, by the second download
    } cases[] = {
        {"cut, its partial moved away and a link left in its place", 300000, false,
         [&](const QString &file, Kept &kept) {
             const QString moved = keep + QStringLiteral("/Beta-annotated.pdf");
             QFile::remove(moved);
             ASSERT_TRUE(QFile::rename(file, moved));
             ASSERT_TRUE(qn::test::writeFile(moved, qn::test::readFile(moved) + theirs));
             ASSERT_TRUE(QFile::link(moved, file));
             kept.append({moved, bytes.left(300000) + theirs});
         },
         false, QStringLiteral("Beta (1).pdf"), 1},
        {"cut, its partial given a second name", 300000, false,
         [&](const QString &file, Kept &kept) {
             const QString second = keep + QStringLiteral("/Beta-linked.pdf");
             QFile::remove(second);
             ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(second).constData()), 0);
             kept.append({second, bytes.left(300000)});
             kept.append({file, bytes.left(300000)});
         },
         false, QStringLiteral("Beta (1).pdf"), 1},
        {"cut, a byte in the middle changed", 300000, false,
         [&](const QString &file, Kept &kept) {
             QByteArray changed = bytes.left(300000);
             changed[150000] = char(changed[150000] ^ 0x20);
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_TRUE(f.seek(150000));
             ASSERT_EQ(f.write(changed.mid(150000, 1)), 1);
             f.close();
             kept.append({file, changed});
         },
         false, QStringLiteral("Beta (1).pdf"), 1},
        {"cut right after its headers", 0, false, [](const QString &, Kept &) {}, true, name, 1},
        {"killed mid-transfer", 414000, true, [](const QString &, Kept &) {}, true, name, 1},
        {"killed after its last byte, before recording it", int(size - 1), true,
         [&](const QString &file, Kept &) {
             // The last byte was written by the transfer: nothing recorded it.
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::Append));
             ASSERT_EQ(f.write(bytes.right(1)), 1);
         },
         true, name, 1},
        {"killed after its last byte and its record", int(size - 1), true,
         [&](const QString &file, Kept &) {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::Append));
             ASSERT_EQ(f.write(bytes.right(1)), 1);
             f.close();
             DiskDownloadModel row = qn::SQLTool::sharedSQLTool().searchDownloadModels().value(0);
             row.partialSize = QString::number(size);
             row.partialMark = QStringLiteral("sha256:") +
                               QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
             qn::SQLTool::sharedSQLTool().updatePartialWithDownloadModel(row);
         },
         true, name, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        sink.calls.clear();
        std::atomic<int> served{0};
        site.on(path, [&bytes, &served, c](const Request &request) {
            const Reply whole = FakeSite::rangeReply(request, bytes);
            if (served++ > 0)
                return whole;
            return c.killed ? whole.stallAfter(c.stopAt) : whole.cutAfter(c.stopAt);
        });
        const QString file = QDir(folder).filePath(name);
        qint64 recorded = 0;
        if (c.killed) {
            downloads->boxSigDownloadWithPcode(QStringLiteral("541"), name);
            ASSERT_TRUE(qn::test::waitUntil([&] { return QFileInfo(file).size() == c.stopAt; }));
            // The transfer stalls: its last bytes are recorded all the same,
            // within the record interval.
            ASSERT_TRUE(qn::test::waitUntil([&] {
                const auto rows = qn::SQLTool::sharedSQLTool().searchDownloadModels();
                return !rows.isEmpty() && rows.first().partialSize.value_or(QString()).toLongLong() == c.stopAt;
            }, 3 * SelvoDiskDownloads::kRecordIntervalMs));
            qn::HSDownloadManager::sharedInstance().stopAll();
            downloads.reset();
            const DiskDownloadModel left = qn::SQLTool::sharedSQLTool().searchDownloadModels().value(0);
            ASSERT_EQ(left.status, "4");
            recorded = left.partialSize.value_or(QString()).toLongLong();
        } else {
            ASSERT_EQ(download(QStringLiteral("541"), name), "6");
            ASSERT_EQ(QFileInfo(file).size(), c.stopAt);
            recorded = c.stopAt;
            // What failed, in the interface's words, and what was kept.
            const QString told = c.stopAt > 0
                ? QStringLiteral("“Beta.pdf”下载失败：网站中断了连接。已下载 %1%，再次下载时将从中断处继续。")
                      .arg(c.stopAt * 100 / size)
                : QStringLiteral("“Beta.pdf”下载失败：网站中断了连接。请稍后重新下载。");
            EXPECT_EQ(alertTexts(), QStringList{told});
        }
        Kept kept;
        c.meddle(file, kept);
        if (c.killed) {
            // The next launch: nothing runs, and the row says so with what is on disk.
            downloads = std::make_unique<SelvoDiskDownloads>(sink, qn::SQLTool::sharedSQLTool());
            const qint64 onDisk = QFileInfo(file).size();
            ASSERT_EQ(downloads->downloadModels.size(), 1);
            EXPECT_EQ(last().status, "3");
            EXPECT_EQ(last().transRatio, QString::number(onDisk * 100 / size));
            const QJsonObject listed = jsonObject(downloads->downloadModelsToJSONStringWithKey());
            EXPECT_EQ(listed["file_list"].toArray().first().toObject()["status"].toString(), "3");
            EXPECT_EQ(qn::SQLTool::sharedSQLTool().searchDownloadModels().value(0).status, "3");
        }
        site.clearRequests();
        ASSERT_EQ(download(QStringLiteral("541"), name), "5");
        const QList<Request> fetched = site.requests(path);
        ASSERT_EQ(fetched.size(), c.requests);
        if (c.requests > 0) {
            EXPECT_EQ(fetched.first().header("range"),
                      "bytes=" + QByteArray::number(c.continued ? recorded : 0) + "-");
        }
        // The row was taken over: one row, one right file.
        EXPECT_EQ(downloads->downloadModels.size(), 1);
        EXPECT_EQ(last().filePath, QDir(folder).filePath(c.savedAs));
        EXPECT_EQ(last().fileSize, QString::number(size));
        EXPECT_EQ(md5(qn::test::readFile(*last().filePath)), md5(bytes));
        for (const auto &[keptPath, keptBytes] : kept)
            EXPECT_EQ(md5(qn::test::readFile(keptPath)), md5(keptBytes)) << keptPath.toStdString();
        QStringList expected{c.savedAs};
        if (c.savedAs != name) {
            expected.append(name);
            EXPECT_TRUE(QFileInfo(file).isSymLink() || QFileInfo(file).isFile());
        }
        expected.sort();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name), expected);
    }
}

// A transfer answered with a redirect of any kind is fetched from there.
TEST_F(DriveDownloadsTest, ATransferThatMovedIsFetchedFromItsNewPlace)
{
    const QByteArray bytes = documentBytes(64 * 1024, 13);
    const QString path = site.addDownload(QStringLiteral("512"), bytes);
    site.on(path, [&bytes](const Request &request) {
        return request.has(QStringLiteral("moved")) ? FakeSite::rangeReply(request, bytes) : Reply::withStatus(404);
    });
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        site.clearRequests();
        site.script(path, Reply::redirect(status, path.toUtf8() + "?moved=1"));
        const QString name = QStringLiteral("Moved %1.pdf").arg(status);
        ASSERT_EQ(download(QStringLiteral("512"), name), "5");
        EXPECT_EQ(md5(qn::test::readFile(*last().filePath)), md5(bytes));
        // The first ask and the one that followed the redirect; a request
        // the network layer sent again on a closed kept-alive connection
        // may come between.
        const auto requests = site.requests(path);
        ASSERT_GE(requests.size(), 2);
        EXPECT_FALSE(requests.first().has(QStringLiteral("moved")));
        EXPECT_TRUE(requests.last().has(QStringLiteral("moved")));
    }
}

TEST_F(DriveDownloadsTest, NamesFromOutsideStayInsideTheFolder)
{
    const QByteArray bytes = documentBytes(4096, 4);
    site.addDownload(QStringLiteral("504"), bytes);
    ASSERT_EQ(download(QStringLiteral("504"), QStringLiteral("../../evil.pdf")), "5");
    EXPECT_EQ(last().filePath, QDir(folder).filePath("evil.pdf"));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("../../evil.pdf")));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"evil.pdf"});

    // Names with nothing left make no row.
    for (const QString &name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/"),
                                QStringLiteral("bad") + QChar(0) + QStringLiteral(".pdf")}) {
        sink.calls.clear();
        downloads->downloadWithUrl(site.url("/files/504/document"), folder, QStringLiteral("504"), name);
        EXPECT_EQ(downloads->downloadModels.size(), 1) << name.toStdString();
        EXPECT_EQ(sink.calls, QList<Call>{alert("文件名无效，无法下载。")}) << name.toStdString();
    }
}

TEST_F(DriveDownloadsTest, AddressRepliesThatStartNothing)
{
    struct Case {
        const char *what;
        Reply reply;
        QList<Call> calls;
    };
    const QList<Case> cases{
        {"refused with a message", Reply::json({{"result", 0}, {"message", "无权下载"}, {"msg", "x"}}),
         {alert("无权下载")}},
        {"refused with msg only", Reply::json({{"result", 2}, {"msg", "请先登录"}}), {alert("请先登录")}},
        {"result as text", Reply::json({{"result", "1"}, {"data", "http://127.0.0.1/x"}}), {}},
        {"not JSON", Reply::text("<html>"), {}},
        {"empty address", Reply::json({{"result", 1}, {"data", ""}}), {alert("下载地址无效，无法下载。")}},
        {"not a web address", Reply::json({{"result", 1}, {"data", "file:///etc/passwd"}}),
         {alert("下载地址无效，无法下载。")}},
        {"failed request", Reply::withStatus(500), {alert("获取下载地址失败：网站返回错误（HTTP 500）。")}},
    };
    qn::Defaults::standard().setString(kPathKey, folder);
    qn::Defaults::standard().setString(kSetupKey, QStringLiteral("YES"));
    for (const Case &c : cases) {
        sink.calls.clear();
        site.scriptAct(QStringLiteral("/doc.php"), QStringLiteral("download"), c.reply);
        downloads->boxSigDownloadWithPcode(QStringLiteral("505"), QStringLiteral("a.pdf"));
        qn::test::waitUntil([this] { return !downloads->isDownloading(QStringLiteral("505")); });
        EXPECT_TRUE(downloads->downloadModels.isEmpty()) << c.what;
        EXPECT_EQ(sink.calls, c.calls) << c.what;
    }
    const Request sent = site.requests(QStringLiteral("/doc.php")).first();
    EXPECT_EQ(sent.value("act"), "download");
    EXPECT_EQ(sent.value("pcode"), "505");
    EXPECT_EQ(sent.value("token"), "token");
    EXPECT_EQ(sent.value("client"), "1");
    EXPECT_EQ(sheets, 0);
}

TEST_F(DriveDownloadsTest, ASecondRequestForADocumentOnItsWayStartsNothing)
{
    const QByteArray bytes = documentBytes(64 * 1024, 5);
    const QString path = site.addDownload(QStringLiteral("506"), bytes);
    site.on(path, [&bytes](const Request &request) { return FakeSite::rangeReply(request, bytes).after(400); });
    downloads->boxSigDownloadWithPcode(QStringLiteral("506"), QStringLiteral("Slow.xps"));
    downloads->boxSigDownloadWithPcode(QStringLiteral("506"), QStringLiteral("Slow.xps"));
    // The notice speaks of the download asked for, not of opening.
    EXPECT_EQ(notices, QStringList{"正在下载中，请勿重复下载。"});
    // And while its bytes are on their way.
    ASSERT_TRUE(qn::test::waitUntil([this] { return !downloads->downloadModels.isEmpty(); }));
    downloads->boxSigDownloadWithPcode(QStringLiteral("506"), QStringLiteral("Slow.xps"));
    EXPECT_EQ(notices.size(), 2);
    ASSERT_EQ(finish(QStringLiteral("506")), "5");
    EXPECT_EQ(downloads->downloadModels.size(), 1);
    EXPECT_EQ(docRequests(), 1);
}

TEST_F(DriveDownloadsTest, ADroppedTransferEndsFailed)
{
    const QByteArray bytes = documentBytes(8 * 1024, 6);
    const QString path = site.addDownload(QStringLiteral("507"), bytes);
    site.on(path, [](const Request &) { return Reply::dropped(); });
    ASSERT_EQ(download(QStringLiteral("507"), QStringLiteral("Drop.cbz")), "6");
    // A GET changes nothing: the network layer sends it again once on a
    // new connection before the transfer fails.
    EXPECT_EQ(site.requests(path).size(), 2);
    EXPECT_EQ(qn::SQLTool::sharedSQLTool().searchDownloadModelsWithTaskId(last().taskId).first().status, "6");
}

TEST_F(DriveDownloadsTest, ProgressIsToldAtEvenPercents)
{
    DiskDownloadModel row;
    row.taskId = QStringLiteral("t1");
    row.fileName = QStringLiteral("Report");
    row.docType = QStringLiteral("pdf");
    row.status = QStringLiteral("1");
    row.fileSize = QStringLiteral("0");
    row.transRatio = QStringLiteral("0.00");
    // A row without a running transfer ignores reports.
    downloads->downloadModels.append(row);
    downloads->onProgress(QStringLiteral("t1"), 1000, 0.5);
    EXPECT_TRUE(sink.calls.isEmpty());

    // Started by hand: the report handlers see a running task.
    downloads->downloadModels.clear();
    qn::Defaults::standard().setString(kPathKey, folder);
    site.addDownload(QStringLiteral("508"), documentBytes(1024, 7));
    site.on(QStringLiteral("/files/508/document"), [](const Request &) { return Reply::withStatus(200).after(5000); });
    downloads->downloadWithUrl(site.url("/files/508/document"), folder, QStringLiteral("508"), "Report.PDF");
    const QString task = *last().taskId;
    EXPECT_EQ(last().docType, "pdf");
    EXPECT_EQ(last().fileName, "Report");
    EXPECT_TRUE(last().filePath->endsWith("/Report.pdf"));
    sink.calls.clear();

    struct Step {
        qint64 total;
        double fraction;
        int tells;
        const char *ratio;
    };
    // The first report at 0 % tells twice (first report, even percent).
    const Step steps[] = {{-1, 0.0, 2, "0"}, {5000, 0.335, 0, "0"}, {5000, 0.34, 1, "34"}, {5000, 0.999, 0, "34"}};
    for (const Step &s : steps) {
        const qsizetype before = sink.calls.size();
        downloads->onProgress(task, s.total, s.fraction);
        EXPECT_EQ(sink.calls.size() - before, s.tells) << s.fraction;
        EXPECT_EQ(last().transRatio, s.ratio) << s.fraction;
        EXPECT_EQ(last().status, "4");
    }
    // An unknown total is stored as "0" and stays (only the first report stores it).
    EXPECT_EQ(last().fileSize, "0");
    EXPECT_EQ(qn::SQLTool::sharedSQLTool().searchDownloadModelsWithTaskId(task).first().status, "4");
    downloads->onState(task, qn::HSDownloadStateFailed);
    EXPECT_EQ(qn::SQLTool::sharedSQLTool().searchDownloadModelsWithTaskId(task).first().status, "6");
}

TEST(DriveDownloadAddress, FourteenCharactersAreEncoded)
{
    EXPECT_EQ(SelvoDiskDownloads::encodedDownloadUrl("http://h/a b{c}\"d`#%^[]|\\<>é?x=1&y"),
              "http://h/a%20b%7Bc%7D%22d%60%23%25%5E%5B%5D%7C%5C%3C%3Eé?x=1&y");
}

TEST_F(DriveDownloadsTest, TheListAndItsRemovals)
{
    for (const QString name : {"report", "notes", "other"})
        qn::SQLTool::sharedSQLTool().insertDataWithDownloadModel(storedRow(name + "-id", name, "pdf"));
    downloads = std::make_unique<SelvoDiskDownloads>(sink, qn::SQLTool::sharedSQLTool());
    ASSERT_EQ(downloads->downloadModels.size(), 3);

    downloads->boxDownLoadListWithKey("rep", "3", "2", "cb");
    ASSERT_EQ(sink.calls.size(), 1);
    const QStringList args = sink.calls.first().arguments;
    EXPECT_EQ(args.mid(1), (QStringList{"0", "rep", "2", "0"}));
    const QJsonObject list = jsonObject(args.first());
    EXPECT_EQ(list["file_count"].toString(), "3");
    ASSERT_EQ(list["file_list"].toArray().size(), 1);
    const QJsonObject item = list["file_list"].toArray().first().toObject();
    EXPECT_EQ(item["fileName"].toString(), "report.pdf");
    EXPECT_EQ(item.keys().size(), 12);
    // Case-sensitive; an empty key lists all.
    EXPECT_TRUE(jsonObject(downloads->downloadModelsToJSONStringWithKey("REP"))["file_list"].toArray().isEmpty());
    EXPECT_EQ(jsonObject(downloads->downloadModelsToJSONStringWithKey(""))["file_list"].toArray().size(), 3);
    sink.calls.clear();
    downloads->boxDownLoadListWithKey("", "0", "1", "");
    EXPECT_TRUE(sink.calls.isEmpty());

    downloads->deleteMultiDownloadListWithTaskIdString("missing,notes-id", "removed");
    EXPECT_EQ(sink.calls, (QList<Call>{page("removed", {"1", "notes-id"})}));
    EXPECT_EQ(downloads->downloadModels.size(), 2);
    EXPECT_EQ(qn::SQLTool::sharedSQLTool().searchDownloadModels().size(), 2);
    // Rows carry no mId: the removals by id pairs find nothing.
    downloads->boxSigDownloadDeleteWithMIds(QStringLiteral("_report-id,a_b"));
    EXPECT_EQ(downloads->downloadModels.size(), 2);
}

TEST_F(DriveDownloadsTest, OpeningADriveDocument)
{
    // A downloaded "Book.EPUB" opens from disk, whatever name the page sends.
    const QString book = QDir(folder).filePath("Book.epub");
    ASSERT_TRUE(qn::test::writeFile(book, "epub"));
    DiskDownloadModel row;
    row.taskId = QStringLiteral("b1");
    row.pcode = QStringLiteral("600");
    row.fileName = QStringLiteral("Book");
    row.docType = QStringLiteral("epub");
    row.filePath = book;
    downloads->downloadModels.append(row);
    qn::Defaults::standard().setString(kPathKey, folder);
    qn::Defaults::standard().setString(kSetupKey, QStringLiteral("YES"));
    site.addDownload(QStringLiteral("602"), documentBytes(1024, 8));

    struct Case {
        const char *code;
        const char *name;
        QStringList opened;
        QStringList notices;
        int docRequests;
    };
    const Case cases[] = {
        {"600", "Book.EPUB", {"local " + book}, {}, 0},
        {"600", "whatever.zip", {"local " + book}, {}, 0},
        {"601", "Slides.docx", {"online 601"}, {}, 0},
        {"601", "Archive.zip", {}, {"此格式的文档暂不支持打开。"}, 0},
        {"601", "noextension", {}, {"此格式的文档暂不支持打开。"}, 0},
        {"602", "Paper.XpS", {}, {"正在下载中，请稍后打开。"}, 1},
    };
    for (const Case &c : cases) {
        opened.clear();
        notices.clear();
        site.clearRequests();
        downloads->openFileByPcode(c.code, c.name);
        qn::test::waitUntil([this] { return !downloads->isDownloading("602"); });
        EXPECT_EQ(opened, c.opened) << c.name;
        EXPECT_EQ(notices, c.notices) << c.name;
        EXPECT_EQ(docRequests(), c.docRequests) << c.name;
    }
    // The deleted file no longer opens; the code then opens online.
    QFile::remove(book);
    opened.clear();
    downloads->openLoaclFileWithTaskId("b1");
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(notices.last(), "正在下载中，请稍后打开。");
    downloads->openFileByPcode("600", "Book.pdf");
    EXPECT_EQ(opened, QStringList{"online 600"});
    // Without the window's online opener nothing happens after the scan.
    downloads->openOnlineFile = nullptr;
    notices.clear();
    downloads->openFileByPcode("601", "Archive.zip");
    EXPECT_TRUE(notices.isEmpty());
    // Unknown task id: the unsupported notice.
    downloads->openOnlineFile = [](const QString &) {};
    downloads->openLoaclFileWithTaskId("nothing");
    EXPECT_EQ(notices, QStringList{"此格式的文档暂不支持打开。"});
}

TEST_F(DriveDownloadsTest, WithoutASiteNothingIsRequested)
{
    qn::SiteSettings::reset();
    downloads->boxSigDownloadWithPcode(QStringLiteral("700"), QStringLiteral("a.epub"));
    downloads->openFileByPcode(QStringLiteral("700"), QStringLiteral("a.epub"));
    EXPECT_EQ(sink.calls, (QList<Call>{alert("未配置站点，无法使用在线功能。"), alert("未配置站点，无法使用在线功能。")}));
    EXPECT_EQ(site.requestCount(), 0);
    EXPECT_EQ(sheets, 0);
}

TEST(DriveRecentReads, NewestEighteenOrNone)
{
    QList<qn::HistoryFileModel> rows;
    for (int i = 0; i < 30; ++i) {
        qn::HistoryFileModel m;
        m.fileId = QString::number(i);
        m.fileName = QStringLiteral("doc %1").arg(i);
        m.type = QStringLiteral("pdf");
        m.fileRealPath = QStringLiteral("/tmp/%1.pdf").arg(i);
        // Numbers that sort differently as text.
        m.createTime = QString::number(i * 7 % 30 + (i % 2 ? 100 : 9));
        rows.append(m);
    }
    const QList<qn::HistoryFileModel> recent = qn::recentReadRows(rows, true);
    ASSERT_EQ(recent.size(), qn::kRecentReadCount);
    for (qsizetype i = 1; i < recent.size(); ++i)
        EXPECT_GE(recent[i - 1].createTime->toLongLong(), recent[i].createTime->toLongLong());
    EXPECT_TRUE(qn::recentReadRows(rows, false).isEmpty());

    const QJsonObject json = jsonObject(qn::recentReadJSONString(recent.mid(0, 1)));
    EXPECT_EQ(json["file_count"].toString(), "1");
    EXPECT_EQ(json["task_name"].toString(), "task_recent_read");
    const QJsonObject item = json["file_list"].toArray().first().toObject();
    EXPECT_EQ(item.keys().size(), 10);
    EXPECT_EQ(item["sCode"].toString(), " ");
    EXPECT_EQ(item["url"], QJsonValue(false));
    EXPECT_EQ(item["file_path"], item["id"]);
    EXPECT_EQ(item["thumb_path"].toString(), *recent.first().fileRealPath);
    EXPECT_EQ(jsonObject(qn::recentReadJSONString({}))["file_count"].toString(), "0");

    // Only a stored "NO" switches history off.
    const QString plist = qn::test::freshFolder("prefs") + "/setupInfo.plist";
    EXPECT_TRUE(qn::keepsHistory(plist));
    qn::test::writeFile(plist, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                               "<key>quillnest-default-keephistory</key><string>NO</string></dict></plist>");
    EXPECT_FALSE(qn::keepsHistory(plist));
}

} // namespace

namespace {

// How a download failed, said in words: its cause, what was kept, and a
// promise to continue only from a server that takes ranges.
TEST(DriveDownloadFailure, TheAlertNamesTheCauseAndPromisesOnlyWhatCanHappen)
{
    using Outcome = qn::HSTransferOutcome;
    const auto outcome = [](int fileError, int networkError, int status, bool unproven, bool ranges) {
        Outcome o;
        o.fileError = fileError;
        o.networkError = networkError;
        o.httpStatus = status;
        o.unproven = unproven;
        o.takesRanges = ranges;
        return o;
    };
    const int closed = 2; // QNetworkReply::RemoteHostClosedError
    const struct {
        const char *name;
        Outcome outcome;
        int percent;
        bool kept;
        const char *text;
    } cases[] = {
        {"a full disk, bytes kept", outcome(ENOSPC, 0, 0, false, true), 2, true,
         "“a.pdf”下载失败：磁盘空间不足。已下载 2%，再次下载时将从中断处继续。"},
        {"over the quota", outcome(EDQUOT, 0, 0, false, true), 40, true,
         "“a.pdf”下载失败：磁盘空间不足。已下载 40%，再次下载时将从中断处继续。"},
        {"a full disk before any byte", outcome(ENOSPC, 0, 0, false, true), 0, false, "“a.pdf”下载失败：磁盘空间不足。"},
        {"a read-only folder", outcome(EACCES, 0, 0, false, true), -1, false, "“a.pdf”下载失败：没有写入权限。"},
        {"a read-only file system", outcome(EROFS, 0, 0, false, false), -1, false, "“a.pdf”下载失败：没有写入权限。"},
        {"a cut, ranges taken", outcome(0, closed, 0, false, true), 69, true,
         "“a.pdf”下载失败：网站中断了连接。已下载 69%，再次下载时将从中断处继续。"},
        {"a cut, no length known", outcome(0, closed, 0, false, true), -1, true,
         "“a.pdf”下载失败：网站中断了连接。再次下载时将从中断处继续。"},
        {"a cut, ranges never shown", outcome(0, closed, 0, false, false), -1, true,
         "“a.pdf”下载失败：网站中断了连接。请稍后重新下载。"},
        {"no length and no ranges", outcome(0, 0, 0, true, false), -1, true,
         "“a.pdf”下载失败：网站未给出文件长度，无法确认文件完整。"},
        {"refused", outcome(0, 0, 404, false, false), -1, false, "“a.pdf”下载失败：网站返回错误（HTTP 404）。请稍后重新下载。"},
        {"nothing known", outcome(0, 0, 0, false, false), -1, false, "“a.pdf”下载失败。请稍后重新下载。"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SelvoDiskDownloads::failedDownloadText(QStringLiteral("a.pdf"), c.outcome, c.percent, c.kept),
                  QString::fromUtf8(c.text));
    }
}

} // namespace

// A download fails for its own reasons: a disk that fills, a folder that
// refuses files, a server that neither gives a length nor takes ranges.
// The alert names the reason, promises to continue only where the next
// download does, and the next download ends with the right file.
TEST_F(DriveDownloadsTest, FailuresNameTheirCause)
{
    const qint64 size = 4000000;
    const QByteArray bytes = documentBytes(size, 51);
    const QByteArray other = documentBytes(size, 52);
    const QString path = site.addDownload(QStringLiteral("551"), bytes);
    const QString name = QStringLiteral("Gamma.pdf");
    // A disk with room for a quarter of the file: a write that reaches
    // past it writes what fits, the next one fails.
    std::atomic<qint64> room{0};
    const auto fullAfterAQuarter = [&room, size] {
        room = size / 4;
        qn::HSOwnedFile::setCallsForTesting({}, [&room](int fd, const void *data, size_t n) -> ssize_t {
            const qint64 fits = std::min<qint64>(qint64(n), room);
            if (fits <= 0) {
                errno = ENOSPC;
                return -1;
            }
            room -= fits;
            return ::write(fd, data, size_t(fits));
        });
    };
    const auto refusingFiles = [] {
        qn::HSOwnedFile::setCallsForTesting(
            [](const char *p, int flags, mode_t mode) {
                if (flags & O_CREAT) {
                    errno = EACCES;
                    return -1;
                }
                return ::open(p, flags, mode);
            },
            {});
    };
    const auto ranges = [&](int, const Request &r) { return FakeSite::rangeReply(r, bytes); };
    const auto noRanges = [&](int, const Request &) { return Reply::text(bytes).inChunks(50000); };
    const struct {
        const char *name;
        std::function<void()> disk;                      // before the first download
        std::function<Reply(int served, const Request &)> reply;
        const char *status;                              // of the first download
        QStringList told;                                // its alert (one of): the cause, the promise
        bool promises;                                   // to continue, whenever bytes were kept
        // The server of the second download, its requests, and whether
        // the first asks for what follows the kept bytes.
        std::function<Reply(int served, const Request &)> second;
        int requests;
        bool fromKept;
    } cases[] = {
        // What a write cut short left is dropped: the bytes kept are those
        // of the chunks written whole, maybe none.
        {"a full disk", fullAfterAQuarter, ranges, "6",
         {QStringLiteral("“Gamma.pdf”下载失败：磁盘空间不足。已下载 %1%，再次下载时将从中断处继续。"),
          QStringLiteral("“Gamma.pdf”下载失败：磁盘空间不足。")},
         true, ranges, 1, true},
        {"a folder that refuses files", refusingFiles, ranges, "6",
         {QStringLiteral("“Gamma.pdf”下载失败：没有写入权限。")}, false, ranges, 1, false},
        {"neither a length nor ranges, the file whole", [] {}, noRanges, "5", {}, false, {}, 0, false},
        // Nothing proves the bytes kept whole, nor continues them: the
        // next download has them sent whole again, and so proves them.
        {"neither a length nor ranges, another file the second time", [] {},
         [&](int served, const Request &) { return Reply::text(served ? other : bytes).inChunks(50000); }, "6",
         {QStringLiteral("“Gamma.pdf”下载失败：网站未给出文件长度，无法确认文件完整。")}, false, noRanges, 2, true},
        // Only the first body is cut: the network layer may end a cut
        // chunked body as if whole, and a body cut alike twice would match
        // the bytes kept. Asked again, the server sends the whole file.
        {"neither a length nor ranges, cut", [] {},
         [&](int served, const Request &) {
             const Reply whole = Reply::text(bytes).inChunks(50000);
             return served ? whole : whole.cutAfter(1825000);
         },
         "6",
         // Cut, or seeming whole to the network layer and then not proven.
         {QStringLiteral("“Gamma.pdf”下载失败：网站中断了连接。请稍后重新下载。"),
          QStringLiteral("“Gamma.pdf”下载失败：网站未给出文件长度，无法确认文件完整。")},
         false, noRanges, 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        sink.calls.clear();
        std::atomic<int> served{0};
        site.on(path, [&served, &c](const Request &r) { return c.reply(served++, r); });
        c.disk();
        const QString status = download(QStringLiteral("551"), name);
        qn::HSOwnedFile::setCallsForTesting({}, {});
        ASSERT_EQ(status, c.status) << alertTexts().join(QLatin1Char('\n')).toStdString();
        const QString file = QDir(folder).filePath(name);
        const qint64 kept = QFileInfo(file).size();
        const QStringList alerts = alertTexts();
        if (c.told.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty());
            EXPECT_EQ(md5(qn::test::readFile(file)), md5(bytes));
            continue;
        }
        ASSERT_EQ(alerts.size(), 1);
        QStringList told;
        for (const QString &text : c.told)
            told.append(text.contains(QLatin1String("%1")) ? text.arg(kept * 100 / size) : text);
        EXPECT_TRUE(told.contains(alerts.first())) << alerts.first().toStdString();
        // Continuing is promised exactly when there is something to continue.
        EXPECT_EQ(alerts.first().contains(QStringLiteral("继续")), c.promises && kept > 0);

        // The next download, with room and a server giving the same file.
        served = 0;
        site.on(path, [&served, &c](const Request &r) { return c.second(served++, r); });
        site.clearRequests();
        ASSERT_EQ(download(QStringLiteral("551"), name), "5");
        ASSERT_EQ(site.requests(path).size(), c.requests);
        EXPECT_EQ(site.requests(path).first().header("range"),
                  "bytes=" + QByteArray::number(c.fromKept ? kept : 0) + "-");
        EXPECT_EQ(last().filePath, file);
        EXPECT_EQ(md5(qn::test::readFile(file)), md5(bytes));
    }
}

// A partial's check only looks: a row removed while its partial was being
// checked is not taken over, and its file (with what lies past the
// record) stays as it was while a new download goes to a free name.
TEST_F(DriveDownloadsTest, APartialIsNotCutWhenItsRowIsNotTakenOver)
{
    const QByteArray bytes = documentBytes(400000, 61);
    const QString path = site.addDownload(QStringLiteral("561"), bytes);
    const QString file = QDir(folder).filePath(QStringLiteral("Delta.pdf"));
    const QByteArray onDisk = bytes.left(200000) + documentBytes(3000, 62);
    ASSERT_TRUE(qn::test::writeFile(file, onDisk));
    DiskDownloadModel row = storedRow(QStringLiteral("5f0c2a4e-1d7b-4c2a-9e3f-0a1b2c3d4e5f"), QStringLiteral("Delta"),
                                      QStringLiteral("pdf"));
    row.filePath = file;
    row.pcode = QStringLiteral("561");
    row.status = QStringLiteral("6");
    row.fileSize = QString::number(bytes.size());
    row.transRatio = row.upSize = QStringLiteral("50");
    qn::SQLTool::sharedSQLTool().insertDataWithDownloadModel(row);
    row.partialSize = QStringLiteral("200000");
    row.partialTime = QStringLiteral("1700000000000");
    row.partialMark = QStringLiteral("sha256:") + QString::fromLatin1(QCryptographicHash::hash(
                                                       bytes.left(200000), QCryptographicHash::Sha256).toHex());
    qn::SQLTool::sharedSQLTool().updatePartialWithDownloadModel(row);
    downloads = std::make_unique<SelvoDiskDownloads>(sink, qn::SQLTool::sharedSQLTool());
    ASSERT_EQ(downloads->downloadModels.size(), 1);

    // The check runs off the main thread; the row goes before its answer is in.
    downloads->downloadWithUrl(site.url(path), folder, QStringLiteral("561"), QStringLiteral("Delta.pdf"));
    downloads->deleteMultiDownloadListWithTaskIdString(*row.taskId, QString());
    ASSERT_EQ(finish(QStringLiteral("561")), "5");
    EXPECT_EQ(last().filePath, QDir(folder).filePath(QStringLiteral("Delta (1).pdf")));
    EXPECT_EQ(md5(qn::test::readFile(*last().filePath)), md5(bytes));
    EXPECT_EQ(md5(qn::test::readFile(file)), md5(onDisk));
}
