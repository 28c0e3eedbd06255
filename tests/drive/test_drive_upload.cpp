// The drive's uploads against the fake site: the checks before a task,
// the chain of each task, its rows in memory and in the store, and the
// upload list the page is given.
#include "AccountApi.h"
#include "AccountTool.h"
#include "Defaults.h"
#include "DriveApi.h"
#include "FakeSite.h"
#include "SQLTool.h"
#include "SelvoDiskClient.h"
#include "SelvoDiskUploadPipeline.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "UploadApi.h"
#include "support_drive.h"
#include "support_site_replies.h"

#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>
#include <random>

using qn::DiskUploadModel;
using qn::DiskUploadRow;
using qn::SelvoDiskUploadPipeline;
using qn::fakesite::FakeDrive;
using qn::fakesite::FakeSite;
using qn::fakesite::FakeUploads;
using qn::fakesite::Reply;
using qn::fakesite::Request;

namespace {

const QString kDrive = QString::fromLatin1(qn::fakesite::kDrivePath);
const QString kAccount = QString::fromLatin1(qn::fakesite::kAccountPath);
const QString kCheck = QString::fromLatin1(qn::fakesite::kUploadCheckPath);
const QString kFull = QString::fromLatin1(qn::fakesite::kFullUploadPath);
const QString kToken = QStringLiteral("tok&en=1");
const QString kCurrentFolder = QStringLiteral("shown-folder");

// Bytes that do not compress and differ per seed.
QByteArray noise(qsizetype size, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char(gen() & 0xff);
    return out;
}

// A PDF whose one stream carries `padding` bytes, so its size is chosen.
QByteArray pdfOfSize(qsizetype size)
{
    const QByteArray head = "%PDF-1.4\n1 0 obj\n<< /Length ";
    const QByteArray tail = "\nendstream\nendobj\ntrailer\n<< >>\n%%EOF\n";
    QByteArray body = noise(size, 7);
    QByteArray pdf = head;
    const QByteArray mid = " >>\nstream\n";
    const qsizetype padding = size - head.size() - mid.size() - tail.size() - 8;
    pdf += QByteArray::number(padding).rightJustified(8, '0') + mid;
    pdf += body.left(padding);
    pdf += tail;
    return pdf.left(size);
}

QString md5sumOf(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("md5sum"), {path});
    p.waitForFinished(180000);
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

QList<Request> withAct(const QList<Request> &requests, const QString &act)
{
    QList<Request> out;
    for (const Request &r : requests)
        if (r.act() == act)
            out.append(r);
    return out;
}

class DriveUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qn::AccountTool::setAccountValue(qn::AccountKeys::kTokenID, kToken);
        ASSERT_TRUE(site.start());
        qn::fakesite::serveDriveApi(site, drive);
        qn::fakesite::serveAccountApi(site);
        qn::fakesite::serveUploadApi(site, uploads);
        qn::SiteSettings::setApiBase(site.baseUrl());
        qn::SiteSettings::setSiteBase(site.baseUrl());
        qn::SiteSettings::setUploadBase(site.baseUrl());
        folder = qn::test::freshFolder(QStringLiteral("upload-files"));
        pipeline = makePipeline();
    }
    void TearDown() override
    {
        // The chains end here, not in the next test.
        qn::test::waitUntil(qn::test::siteRepliesHandled);
        pipeline.reset();
        qn::SiteSettings::reset();
        for (const QString &key : qn::fakesite::accountDefaultsKeys())
            qn::Defaults::standard().removeObjectForKey(key);
    }

    std::unique_ptr<SelvoDiskUploadPipeline> makePipeline()
    {
        auto p = std::make_unique<SelvoDiskUploadPipeline>(client, sink, store);
        p->openPanelBlock = [this](const QStringList &types, SelvoDiskUploadPipeline::ChooseDone done) {
            offeredTypes = types;
            ++panelsShown;
            done(chosen);
        };
        p->listFolderBlock = [this](const QString &id) { listed.append(id); };
        p->currentParentIDBlock = [] { return kCurrentFolder; };
        return p;
    }

    QString fileWith(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(qn::test::writeFile(path, bytes));
        return path;
    }
    // The store's copy of a row.
    DiskUploadModel stored(const DiskUploadRow &row)
    {
        return store.searchUploadModelsWithTaskId(row->taskId).value(0);
    }
    // Waits for the chain of the last row to end (registered, or failed).
    bool settled(int listings, int rows = 1)
    {
        return qn::test::waitUntil(
            [&] {
                if (pipeline->uploadModels.size() < rows)
                    return false;
                for (const DiskUploadRow &r : pipeline->uploadModels)
                    if (r->status != "5" && r->status != "6")
                        return false;
                return listed.size() >= listings;
            });
    }
    QStringList alerts() const
    {
        QStringList out;
        for (const Call &c : sink.calls)
            if (c.target == Call::Alert)
                out.append(c.arguments.value(0));
        return out;
    }
    // The rows of every "updateTransInfo" the page was given.
    QList<QJsonArray> toldLists() const
    {
        QList<QJsonArray> out;
        for (const Call &c : sink.calls)
            if (c.target == Call::Page && c.function == "updateTransInfo")
                out.append(jsonObject(c.arguments.value(0)).value("file_list").toArray());
        return out;
    }
    void setUploadLimit(const QString &megabytes)
    {
        qn::fakesite::AccountApi api;
        api.config.insert("upload_max_size", megabytes);
        qn::fakesite::serveAccountApi(site, api);
    }

    FakeSite site;
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    std::shared_ptr<FakeUploads> uploads = std::make_shared<FakeUploads>();
    RecordingSink sink;
    qn::SelvoDiskClient client{sink};
    qn::SQLTool store{qn::test::freshFolder(QStringLiteral("upload-store"))};
    std::unique_ptr<SelvoDiskUploadPipeline> pipeline;
    QString folder;
    QString chosen;
    QStringList offeredTypes;
    int panelsShown = 0;
    QStringList listed;
};

// A 20 MB PDF goes up in full, is registered in its folder and stored as
// done; the same file again is stored by its MD5 without being sent.
TEST_F(DriveUploadTest, FullUploadThenFastUploadOfTheSameFile)
{
    const QString folderA = drive->addFolder("0", "A", 1600000000);
    const QByteArray bytes = pdfOfSize(20 * 1024 * 1024);
    chosen = fileWith(QStringLiteral("big.pdf"), bytes);
    pipeline->boxUploadWithParentID(folderA);
    ASSERT_TRUE(qn::test::waitUntil([&] { return pipeline->uploadModels.size() == 1; }));
    const DiskUploadRow row = pipeline->uploadModels.at(0);
    // Stored at once, as created; the page hears of it only with progress.
    const DiskUploadModel created = stored(row);
    EXPECT_EQ(created.status, "1");
    EXPECT_EQ(created.transRatio, "0.00");
    EXPECT_EQ(created.type, "0");
    EXPECT_EQ(created.fileId, "");
    EXPECT_EQ(created.pcode, "");
    EXPECT_EQ(created.uploadTime, created.createTime);
    EXPECT_EQ(created.fileSize, QString::number(bytes.size()));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f-]{36}$").match(*created.taskId).hasMatch());
    EXPECT_EQ(offeredTypes, SelvoDiskUploadPipeline::uploadFileTypes());

    ASSERT_TRUE(settled(1));
    EXPECT_EQ(alerts(), QStringList());
    const QString md5 = md5sumOf(chosen).toUpper();
    ASSERT_EQ(md5.size(), 32);
    const QList<Request> checks = site.requests(kCheck);
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks[0].value("md5"), md5);
    EXPECT_EQ(checks[0].value("ce"), "1");
    EXPECT_EQ(checks[0].value("fn"), chosen);
    EXPECT_EQ(checks[0].value("uk"), qn::SiteSettings::uploadUserCode());
    EXPECT_EQ(checks[0].value("cc"), qn::SiteSettings::uploadClientCode());
    // The configuration fetched first may bring a new token.
    EXPECT_EQ(checks[0].value("token"), qn::AccountTool::tokenID());
    EXPECT_EQ(checks[0].value("client"), "1");

    const QList<qn::fakesite::ReceivedUpload> got = uploads->received();
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0].data == bytes);
    EXPECT_EQ(got[0].md5, md5);
    EXPECT_EQ(got[0].fieldName, "big");
    EXPECT_EQ(got[0].fileName, "big.pdf");
    EXPECT_EQ(got[0].contentType, "application/pdf");
    const qn::fakesite::Fields expectedQuery{{"cc", qn::SiteSettings::uploadClientCode()}, {"v", "1"},
                                             {"token", qn::AccountTool::tokenID()},
                                             {"uploadkey", uploads->uploadKey},
                                             {"ce", "0"}, {"client", "1"}};
    EXPECT_EQ(got[0].query, expectedQuery);

    const QList<Request> inserts = withAct(site.requests(kDrive), "insert");
    ASSERT_EQ(inserts.size(), 1);
    EXPECT_EQ(inserts[0].value("type"), "2");
    EXPECT_EQ(inserts[0].value("name"), "big.pdf");
    EXPECT_EQ(inserts[0].value("format"), "pdf");
    EXPECT_EQ(inserts[0].value("size"), QString::number(bytes.size()));
    EXPECT_EQ(inserts[0].value("p_code"), got[0].pCode);
    EXPECT_EQ(inserts[0].value("parent_id"), folderA);

    const DiskUploadModel done = stored(row);
    EXPECT_EQ(done.status, "5");
    EXPECT_EQ(done.transRatio, "100.0");
    EXPECT_EQ(done.pcode, got[0].pCode);
    EXPECT_EQ(done.uploadTime, QString::number(drive->now));
    const QList<qn::fakesite::DriveItem> inA = drive->children(folderA);
    ASSERT_EQ(inA.size(), 1);
    EXPECT_EQ(inA[0].name, "big.pdf");
    EXPECT_EQ(inA[0].pCode, got[0].pCode);
    // After a full upload the folder the page shows is listed again.
    EXPECT_EQ(listed, QStringList{kCurrentFolder});

    // Progress told at even percents only, while sending; done told last.
    const QList<QJsonArray> told = toldLists();
    ASSERT_GE(told.size(), 2);
    for (const QJsonArray &list : told) {
        const QJsonObject r = list.at(0).toObject();
        if (r["status"] == "4") {
            EXPECT_EQ(r["transRatio"].toString().toInt() % 2, 0) << r["transRatio"].toString().toStdString();
        }
    }
    EXPECT_EQ(told.last().at(0).toObject()["status"], "5");

    // The same file again: a first and a follow-up check, nothing sent.
    sink.calls.clear();
    listed.clear();
    site.clearRequests();
    pipeline->uploadFileWithPath(chosen, folderA);
    ASSERT_TRUE(settled(1, 2));
    EXPECT_EQ(site.hitCount(kFull), 0);
    const QList<Request> again = site.requests(kCheck);
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(again[0].value("ce"), "1");
    EXPECT_EQ(again[1].value("ce"), "2");
    EXPECT_EQ(again[1].value("uploadkey"), again[0].value("uploadkey"));
    const DiskUploadModel fast = stored(pipeline->uploadModels.at(1));
    EXPECT_EQ(fast.status, "5");
    EXPECT_EQ(fast.transRatio, "100.00");
    EXPECT_EQ(fast.pcode, got[0].pCode);
    EXPECT_EQ(withAct(site.requests(kDrive), "insert").value(0).value("p_code"), got[0].pCode);
    // After a fast upload the row's own folder is listed again.
    EXPECT_EQ(listed, QStringList{folderA});
}

// Four uploads at once: three are sent, the fourth waits for a turn.
// An archive goes as plain bytes.
TEST_F(DriveUploadTest, AtMostThreeFullUploadsAtOnce)
{
    uploads->setUploadDelayMs(400);
    const QStringList names{"a.pdf", "b.docx", "c.epub", "d.xdf"};
    for (int i = 0; i < names.size(); ++i)
        pipeline->uploadFileWithPath(fileWith(names[i], noise(64 * 1024, 100 + i)), "0");
    // Each chain reaches its full upload after its own key and check.
    ASSERT_TRUE(qn::test::waitUntil([&] { return pipeline->uploadsWaiting() + pipeline->uploadsSending() == 4; }));
    EXPECT_EQ(pipeline->uploadsSending(), 3);
    EXPECT_EQ(pipeline->uploadsWaiting(), 1);
    // Sending lives in memory only: the store still says queued.
    for (const DiskUploadRow &row : pipeline->uploadModels) {
        EXPECT_EQ(row->status, "4");
        EXPECT_EQ(stored(row).status, "1");
    }
    ASSERT_TRUE(settled(4, 4));
    EXPECT_EQ(uploads->received().size(), 4);
    EXPECT_EQ(uploads->mostAtOnce(), 3);
    for (const DiskUploadRow &row : pipeline->uploadModels)
        EXPECT_EQ(stored(row).status, "5") << row->fileName->toStdString();
    for (const auto &got : uploads->received()) {
        if (got.fileName == "d.xdf") {
            EXPECT_EQ(got.contentType, "application/octet-stream");
        }
    }
}

// How a full upload ends, by the site's answer.
TEST_F(DriveUploadTest, FullUploadOutcomes)
{
    const struct {
        const char *name;
        QList<Reply> replies;
        const char *status;
        const char *ratio;
        const char *alert;   // nullptr: none
        bool registered;
    } cases[] = {
        {"html page", {Reply::text("<html><body>busy</body></html>")}, "6", "0.00", nullptr, false},
        {"refused", {Reply::json({{"result", 1}})}, "6", "0.00", nullptr, false},
        {"no result", {Reply::json({{"p_code", "5"}})}, "6", "0.00", nullptr, false},
        {"status 500", {Reply::withStatus(500, "oops")}, "6", "0.00", "上传文件失败：网站返回错误（HTTP 500）。", false},
        {"dropped", {Reply::dropped()}, "6", "0.00", "上传文件失败：", false},
        {"accepted as text 0", {Reply::json({{"result", "0"}, {"p_code", "123"}})}, "5", "100.0", nullptr, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sink.calls.clear();
        listed.clear();
        for (const Reply &r : c.replies)
            site.script(kFull, r);
        const int before = int(pipeline->uploadModels.size());
        pipeline->uploadFileWithPath(fileWith(QStringLiteral("f%1.pdf").arg(n), noise(4096, 200 + n)), "0");
        ++n;
        ASSERT_TRUE(settled(c.registered ? 1 : 0, before + 1));
        const DiskUploadRow row = pipeline->uploadModels.last();
        const DiskUploadModel s = stored(row);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.transRatio, c.ratio);
        EXPECT_EQ(toldLists().last().last().toObject()["status"], c.status);
        if (c.alert) {
            ASSERT_EQ(alerts().size(), 1);
            EXPECT_TRUE(alerts()[0].startsWith(c.alert)) << alerts()[0].toStdString();
        } else {
            EXPECT_EQ(alerts(), QStringList());
        }
        if (c.registered) {
            EXPECT_EQ(s.pcode, "123");
        }
    }
}

// The failures around the upload itself: the key, the first check, the
// source file, and the registration.
TEST_F(DriveUploadTest, FailuresAroundTheUpload)
{
    // No key: the row ends failed, the page is told, the user too.
    site.scriptAct(kAccount, "get_upload_key", Reply::json({{"result", 0}, {"uploadkey", "x"}}));
    pipeline->uploadFileWithPath(fileWith("k.pdf", noise(1000, 1)), "0");
    ASSERT_TRUE(settled(0, 1));
    EXPECT_EQ(stored(pipeline->uploadModels.last()).status, "6");
    EXPECT_EQ(alerts().size(), 1);
    EXPECT_EQ(toldLists().size(), 1);
    EXPECT_EQ(site.hitCount(kCheck), 0);

    // A refused first check goes on to the full upload.
    sink.calls.clear();
    site.script(kCheck, Reply::json({{"result", "1"}}));
    pipeline->uploadFileWithPath(fileWith("c.pdf", noise(1000, 2)), "0");
    ASSERT_TRUE(settled(1, 2));
    EXPECT_EQ(stored(pipeline->uploadModels.last()).status, "5");
    EXPECT_EQ(uploads->received().size(), 1);
    EXPECT_EQ(alerts(), QStringList());

    // A file that cannot be read makes no row.
    sink.calls.clear();
    pipeline->uploadFileWithPath(folder + "/missing.pdf", "0");
    EXPECT_EQ(pipeline->uploadModels.size(), 2);
    EXPECT_EQ(alerts().size(), 1);

    // A source gone before the full upload is never sent empty.
    sink.calls.clear();
    listed.clear();
    const QString gone = fileWith("gone.pdf", noise(1000, 3));
    pipeline->uploadFileWithPath(gone, "0");
    QFile::remove(gone);
    ASSERT_TRUE(settled(0, 3));
    EXPECT_EQ(stored(pipeline->uploadModels.last()).status, "6");
    EXPECT_EQ(uploads->received().size(), 1);
    EXPECT_EQ(alerts().size(), 1);

    // A refused registration shows its message and still lists again.
    sink.calls.clear();
    listed.clear();
    site.scriptAct(kDrive, "insert", Reply::json({{"result", "1"}, {"message", "名称重复"}}));
    pipeline->uploadFileWithPath(fileWith("r.pdf", noise(1000, 4)), "0");
    ASSERT_TRUE(settled(1, 4));
    EXPECT_EQ(alerts(), QStringList{"名称重复"});
    EXPECT_EQ(stored(pipeline->uploadModels.last()).status, "5");

    // A failed registration request says so in words; the drive may hold
    // the document anyway, so the listing is read again (here the page
    // lists, the client having no listing of its own to repeat).
    sink.calls.clear();
    listed.clear();
    site.scriptAct(kDrive, "insert", Reply::withStatus(503));
    pipeline->uploadFileWithPath(fileWith("f.pdf", noise(1000, 5)), "0");
    ASSERT_TRUE(qn::test::waitUntil([&] { return !alerts().isEmpty(); }));
    ASSERT_TRUE(qn::test::waitUntil(qn::test::siteRepliesHandled));
    EXPECT_EQ(alerts(), QStringList{"将上传的文档存入网盘未能确认：网站返回错误（HTTP 503）。"
                                    "更改可能已在网盘生效。"});
    EXPECT_TRUE(sink.calls.contains(page("reload", {})));
    EXPECT_EQ(stored(pipeline->uploadModels.last()).status, "5");

    // A registration whose connection closes before the answer is not sent
    // again (the site may have registered it): it fails as the closed
    // connection.
    sink.calls.clear();
    listed.clear();
    site.clearRequests();
    site.scriptAct(kDrive, "insert", Reply::hungUp());
    pipeline->uploadFileWithPath(fileWith("h.pdf", noise(1000, 6)), "0");
    ASSERT_TRUE(qn::test::waitUntil([&] { return !alerts().isEmpty(); }));
    ASSERT_TRUE(qn::test::waitUntil(qn::test::siteRepliesHandled));
    EXPECT_EQ(alerts(), QStringList{"将上传的文档存入网盘未能确认：网站中断了连接。"
                                    "更改可能已在网盘生效。"});
    int registrations = 0;
    for (const Request &r : site.requests(kDrive))
        registrations += r.act() == "insert";
    EXPECT_EQ(registrations, 1);
    EXPECT_TRUE(sink.calls.contains(page("reload", {})));
}

// Capacity and size, checked before the panel and after the pick.
TEST_F(DriveUploadTest, CapacityAndSizeChecks)
{
    const qsizetype mb = 1024 * 1024;
    const struct {
        const char *name;
        qint64 used;          // already in the drive
        qint64 total;
        const char *limit;    // megabytes stored by the configuration
        qsizetype size;
        bool capacityReply;   // false: a reply without the two sizes
        bool panel;
        const char *alert;    // nullptr: the task is made
    } cases[] = {
        {"drive full", 500, 500, "200", 10, true, false, "容量已满，暂时不能进行上传"},
        {"no sizes", 0, 500, "200", 10, false, false, "容量已满，暂时不能进行上传"},
        {"fills the drive exactly", 100, 110, "200", 10, true, true, nullptr},
        {"one byte over the drive", 100, 110, "200", 11, true, true, "容量超出限制，请重新选择"},
        {"at the limit", 0, 100 * mb, "10", 10 * mb, true, true, nullptr},
        {"one byte over the limit", 0, 100 * mb, "10", 10 * mb + 1, true, true,
         "文件大小超出限制\n请上传 10MB 以内的文档"},
        {"no limit", 0, 100 * mb, "", 1, true, true, "文件大小超出限制\n请上传 MB 以内的文档"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = std::make_shared<FakeDrive>();
        drive = fresh;
        qn::fakesite::serveDriveApi(site, drive);
        drive->totalSize = c.total;
        if (c.used > 0)
            drive->addFile("0", "old.pdf", "pdf", "1", c.used, 1600000000);
        if (!c.capacityReply)
            site.scriptAct(kDrive, "get_disk_capacity", Reply::json({{"result", "0"}}));
        setUploadLimit(c.limit);
        qn::AccountTool::setAccountValue(qn::AccountKeys::kUploadMaxSize, "999");   // refreshed first
        site.script(kFull, Reply::json({{"result", 1}}));   // the task's own end does not matter here
        sink.calls.clear();
        panelsShown = 0;
        chosen = fileWith(QStringLiteral("s%1.pdf").arg(n++), QByteArray(c.size, 'x'));
        const int before = int(pipeline->uploadModels.size());
        pipeline->boxUploadWithParentID("0");
        if (c.alert)
            ASSERT_TRUE(qn::test::waitUntil([&] { return !alerts().isEmpty(); }));
        else
            ASSERT_TRUE(qn::test::waitUntil([&] { return pipeline->uploadModels.size() == before + 1; }));
        // A panel or a task after the alert, or a second alert, would show.
        ASSERT_TRUE(qn::test::waitUntil(qn::test::siteRepliesHandled));
        EXPECT_EQ(panelsShown, c.panel ? 1 : 0);
        EXPECT_EQ(pipeline->uploadModels.size(), before + (c.alert ? 0 : 1));
        if (c.alert) {
            EXPECT_EQ(alerts(), QStringList{QString::fromUtf8(c.alert)});
        }
        settled(0, int(pipeline->uploadModels.size()));
    }
    // A cancelled panel ends it quietly.
    sink.calls.clear();
    chosen.clear();
    const int before = int(pipeline->uploadModels.size());
    panelsShown = 0;
    pipeline->boxUploadWithParentID("0");
    ASSERT_TRUE(qn::test::waitUntil([&] { return panelsShown == 1; }));
    EXPECT_EQ(pipeline->uploadModels.size(), before);
    EXPECT_EQ(alerts(), QStringList());
}

// A row left at "1" by a run that ended mid-transfer is loaded as stored
// and completes when uploaded again; a second request while its chain
// runs is ignored.
TEST_F(DriveUploadTest, ReuploadOfAnInterruptedRow)
{
    const QString path = fileWith("left.pdf", noise(50000, 9));
    DiskUploadModel left;
    left.docType = "pdf";
    left.fileId = "";
    left.fileName = "left";
    left.filePath = path;
    left.fileSize = "50000";
    left.parentId = "77";
    left.pcode = "";
    left.status = "1";
    left.taskId = "0d6f4c2e-2b7a-4f5e-9c3d-1a2b3c4d5e6f";
    left.type = "0";
    left.transRatio = "0.00";
    left.uploadTime = "1600000000";
    left.createTime = "1600000000";
    left.md5Id = md5sumOf(path);
    store.insertDataWithUploadModel(left);
    pipeline = makePipeline();
    ASSERT_EQ(pipeline->uploadModels.size(), 1);
    EXPECT_EQ(pipeline->uploadModels[0]->status, "1");

    uploads->setUploadDelayMs(300);
    pipeline->boxUpSigReloadWithTaskId(*left.taskId);
    pipeline->boxUpSigReloadWithTaskId(*left.taskId);
    pipeline->boxUpSigReloadWithTaskId("no-such-task");
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(site.hitCount(kCheck), 1);
    EXPECT_EQ(uploads->received().size(), 1);
    const DiskUploadModel s = stored(pipeline->uploadModels[0]);
    EXPECT_EQ(s.status, "5");
    EXPECT_EQ(s.transRatio, "100.0");
    EXPECT_EQ(s.md5Id, left.md5Id);
    EXPECT_NE(s.createTime, "1600000000");
    EXPECT_EQ(listed, QStringList{kCurrentFolder});

    // Once ended it may go again: now the site knows it and stores it by MD5.
    listed.clear();
    pipeline->boxUpSigReloadWithTaskId(*left.taskId);
    ASSERT_TRUE(qn::test::waitUntil([&] { return listed.size() == 1; }));
    EXPECT_EQ(stored(pipeline->uploadModels[0]).transRatio, "100.00");
    EXPECT_EQ(uploads->received().size(), 1);
    EXPECT_EQ(listed, QStringList{kCurrentFolder});
}

// A file whose upload failed, uploaded again into the same folder: the
// upload done removes the failed row (from the list, the store and the
// page), and a retry of a failed row whose document another row put
// there already sends nothing and registers no second copy.
TEST_F(DriveUploadTest, AnUploadDoneTakesItsFailedRowAndARetryMakesNoSecondCopy)
{
    const QString path = fileWith("twice.pdf", noise(6000, 31));
    const auto registrations = [&] { return int(withAct(site.requests(kDrive), "insert").size()); };
    const auto storedIds = [&] {
        QStringList ids;
        for (const DiskUploadModel &m : store.searchUploadModels())
            ids.append(*m.taskId);
        return ids;
    };
    // The first upload fails; the same file goes up again.
    site.script(kFull, Reply::withStatus(500, "oops"));
    pipeline->uploadFileWithPath(path, "0");
    ASSERT_TRUE(settled(0, 1));
    const DiskUploadRow failed = pipeline->uploadModels.last();
    ASSERT_EQ(failed->status, "6");
    pipeline->uploadFileWithPath(path, "0");
    ASSERT_TRUE(qn::test::waitUntil([&] { return registrations() == 1 && listed.size() == 1; }));
    ASSERT_EQ(pipeline->uploadModels.size(), 1);
    const DiskUploadRow done = pipeline->uploadModels.last();
    EXPECT_EQ(done->status, "5");
    EXPECT_EQ(storedIds(), QStringList{*done->taskId});
    EXPECT_EQ(toldLists().last().size(), 1);

    // Its retry, pressed on a page not yet told, sends nothing.
    site.clearRequests();
    pipeline->boxUpSigReloadWithTaskId(*failed->taskId);
    // A chain started anyway would have reached the site by its end.
    ASSERT_TRUE(qn::test::waitUntil(qn::test::siteRepliesHandled));
    EXPECT_EQ(registrations(), 0);
    EXPECT_EQ(site.hitCount(kCheck), 0);

    // Rows left so by an earlier run: the failed one's retry removes it.
    DiskUploadModel left = *done;
    left.taskId = QStringLiteral("7a1e2f3c-4b5d-4e6f-8a9b-0c1d2e3f4a5b");
    left.status = QStringLiteral("6");
    left.transRatio = QStringLiteral("0.00");
    store.insertDataWithUploadModel(left);
    // Another name in that folder is another document on the drive.
    DiskUploadModel renamed = left;
    renamed.taskId = QStringLiteral("1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e");
    renamed.fileName = QStringLiteral("twice-renamed");
    store.insertDataWithUploadModel(renamed);
    pipeline = makePipeline();
    ASSERT_EQ(pipeline->uploadModels.size(), 3);
    sink.calls.clear();
    pipeline->boxUpSigReloadWithTaskId(*left.taskId);
    ASSERT_TRUE(qn::test::waitUntil(qn::test::siteRepliesHandled));
    EXPECT_EQ(registrations(), 0);
    EXPECT_EQ(storedIds(), (QStringList{*done->taskId, *renamed.taskId}));
    ASSERT_FALSE(toldLists().isEmpty());
    EXPECT_EQ(toldLists().last().size(), 2);
    pipeline->boxUpSigReloadWithTaskId(*renamed.taskId);
    ASSERT_TRUE(qn::test::waitUntil([&] { return registrations() == 1; }));
}

// The upload list texts, the filter and the removals, over stored rows.
TEST_F(DriveUploadTest, ListsSearchAndRemovals)
{
    const struct {
        const char *taskId, *name, *md5;
    } rows[] = {{"t1", "Report", "a"}, {"t2", "it's mine", "b"}, {"t3", "report draft", "a"}, {"t4", "other", "c"}};
    for (const auto &r : rows) {
        DiskUploadModel m;
        m.docType = "pdf";
        m.fileId = "";
        m.fileName = r.name;
        m.filePath = folder + "/" + r.name + ".pdf";
        m.fileSize = "10";
        m.parentId = "0";
        m.pcode = "";
        m.status = "5";
        m.taskId = r.taskId;
        m.type = "0";
        m.transRatio = "100.0";
        m.uploadTime = "1600000000";
        m.createTime = "1600000000";
        m.md5Id = r.md5;
        store.insertDataWithUploadModel(m);
    }
    pipeline = makePipeline();

    // The page's list: every row counted, the key case-sensitive.
    QJsonObject list = jsonObject(pipeline->uploadModelsToJSONStringWithKey(QStringLiteral("report")));
    EXPECT_EQ(list["file_count"], "4");
    ASSERT_EQ(list["file_list"].toArray().size(), 1);
    const QJsonObject one = list["file_list"].toArray()[0].toObject();
    EXPECT_EQ(one.keys().size(), 12);
    EXPECT_EQ(one["fileName"], "report draft.pdf");
    EXPECT_EQ(one["taskId"], "t3");
    EXPECT_EQ(jsonObject(pipeline->uploadModelsToJSONStringWithKey(QString()))["file_list"].toArray().size(), 4);
    // A quote in a name reaches the page as it is.
    EXPECT_TRUE(pipeline->uploadModelsToJSONStringWithKey().contains("it's mine.pdf"));

    pipeline->boxUpLoadListWithKey("other", "3", "2", "up_cb");
    ASSERT_EQ(sink.calls.size(), 1);
    EXPECT_EQ(sink.calls[0].function, "up_cb");
    EXPECT_EQ(sink.calls[0].arguments.mid(1), (QStringList{"0", "other", "2", "0"}));

    // The search: without regard to case, eight keys.
    sink.calls.clear();
    pipeline->searchUploadListWithKeyword("REPORT");
    ASSERT_EQ(sink.calls.size(), 1);
    EXPECT_EQ(sink.calls[0].function, "init_box_upload_list");
    EXPECT_EQ(sink.calls[0].arguments.value(1), "0");
    const QJsonObject found = jsonObject(sink.calls[0].arguments.value(0));
    EXPECT_EQ(found["task_name"], "task_box_upload");
    EXPECT_EQ(found["file_count"], "4");
    const QJsonArray hits = found["file_list"].toArray();
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].toObject().keys(),
              (QStringList{"docType", "fileName", "filePath", "fileSize", "md5Id", "status", "type", "uploadTime"}));
    EXPECT_EQ(hits[1].toObject()["fileName"], "report draft");

    // By MD5: the first row of each; by task id: answered per row removed.
    sink.calls.clear();
    pipeline->boxSigUploadDeleteWithMd5Ids("a_1,c_2");
    auto ids = [&] {
        QStringList out;
        for (const DiskUploadRow &r : pipeline->uploadModels)
            out.append(*r->taskId);
        return out;
    };
    EXPECT_EQ(ids(), (QStringList{"t2", "t3"}));
    EXPECT_EQ(store.searchUploadModels().size(), 2);
    EXPECT_TRUE(sink.calls.isEmpty());
    pipeline->deleteMultiUploadListWithTaskIdString("t9,t3", "del_cb");
    EXPECT_EQ(ids(), QStringList{"t2"});
    EXPECT_EQ(sink.calls, (QList<Call>{page("del_cb", {"0", "t3"})}));
    pipeline->boxSigUploadDeleteWithMd5Id("b");
    EXPECT_TRUE(pipeline->uploadModels.isEmpty());
    EXPECT_TRUE(store.searchUploadModels().isEmpty());
}

} // namespace

namespace {

// The upload codes: ours unless the settings file names valid others.
TEST(DriveUploadCodes, SettingsFileOrOurOwn)
{
    qn::SiteSettings::reset();
    const QString ours = qn::SiteSettings::uploadUserCode();
    const QRegularExpression hex32("^[0-9A-F]{32}$");
    EXPECT_TRUE(hex32.match(ours).hasMatch());
    EXPECT_TRUE(hex32.match(qn::SiteSettings::uploadClientCode()).hasMatch());
    EXPECT_NE(ours, qn::SiteSettings::uploadClientCode());

    const QString path = qn::test::tempHome() + "/upload-codes.ini";
    const QString other = "0123456789abcdef0123456789ABCDEF";
    ASSERT_TRUE(qn::test::writeFile(path, "[site]\napi=http://127.0.0.1:9\nsite=http://127.0.0.1:9\nuk=" +
                                              other.toLatin1() + "\ncc=not-a-code\n"));
    qn::SiteSettings::loadFile(path);
    EXPECT_EQ(qn::SiteSettings::uploadUserCode(), other.toUpper());
    EXPECT_TRUE(hex32.match(qn::SiteSettings::uploadClientCode()).hasMatch());
    qn::SiteSettings::reset();
    EXPECT_EQ(qn::SiteSettings::uploadUserCode(), ours);
    QFile::remove(path);
}

} // namespace

namespace {

// The host's open panel: window-modal on the drive's window, one
// existing file of the offered types; cancelling gives "".
TEST(DriveUploadPanel, OpenPanelOnTheWindow)
{
    QWidget window;
    window.show();
    const QString dir = qn::test::freshFolder("panel");
    const QString path = dir + "/Pick Me.PDF";
    ASSERT_TRUE(qn::test::writeFile(path, "%PDF-1.4\n"));
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "cancelled");
        std::optional<QString> answer;
        SelvoDiskUploadPipeline::openPanelOn(&window)(SelvoDiskUploadPipeline::uploadFileTypes(),
                                                      [&](const QString &p) { answer = p; });
        QFileDialog *panel = window.findChild<QFileDialog *>();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
        EXPECT_TRUE(panel->nameFilters().value(0).contains("*.pdf *.PDF *.xdf *.XDF *.xls"));
        panel->setDirectory(dir);
        panel->selectFile(path);
        QMetaObject::invokeMethod(panel, accept ? "accept" : "reject");
        ASSERT_TRUE(qn::test::waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, accept ? path : QString());
        qn::test::waitUntil([&] { return window.findChild<QFileDialog *>() == nullptr; });
    }
}

} // namespace
