// What a document controller sets up around its pages at open: the page it
// opens at, its history row and collection record, and the values behind
// them.
#include "AppPaths.h"
#include "Defaults.h"
#include "FolderPages.h"
#include "readerTool.h"
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MuDocumentController.h"
#include "MuToolView.h"
#include "OpenRecords.h"
#include "SaveFailures.h"
#include "SQLTool.h"
#include "TestEnv.h"
#include "posted_so_far.h"
#include "support_viewer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>

using qn::CollectionFileModel;
using qn::HistoryFileModel;
using qn::MuDocumentController;
namespace t = qn::test;
namespace r = qn::openrecords;

TEST(OpenRecordValues, RememberedPageFeatureSwitchAndHistoryRule)
{
    const struct {
        qint64 stored;
        int pages;
        int opensAt;
    } pages[] = {{12, 10, 0}, {10, 10, 0}, {9, 10, 9}, {-1, 10, 0}, {0, 0, 0}, {3, 4, 3}};
    for (const auto &c : pages)
        EXPECT_EQ(r::rememberedPage(c.stored, c.pages), c.opensAt) << c.stored << " of " << c.pages;

    const struct {
        QByteArray reply;
        bool on;
    } switches[] = {{"1", true}, {" 1\n", true}, {"0", false}, {"2", false}, {"x", false}, {"", false}, {"01", true}};
    for (const auto &c : switches)
        EXPECT_EQ(r::featureSwitchOn(c.reply), c.on) << c.reply.constData();

    EXPECT_TRUE(r::keepsHistory({}));
    EXPECT_TRUE(r::keepsHistory({{"quillnest-default-keephistory", "YES"}}));
    EXPECT_FALSE(r::keepsHistory({{"quillnest-default-keephistory", "NO"}}));
}

// New records as the set-up fills them, for a local file and a site document.
TEST(OpenRecordValues, NewRecordsAreFilledForTheKind)
{
    r::OpenedDocument local{"local", "report.v2", "/docs/report.v2.pdf", {}, {}, "/cache/report.v2", {}, 3, 9};
    const HistoryFileModel h = r::historyRow({}, local, "1700000000");
    EXPECT_EQ(h.fileId, "1700000000");
    EXPECT_EQ(h.type, "local");
    EXPECT_EQ(h.fileName, "report.v2");
    EXPECT_EQ(h.fileCachePath, "/cache/report.v2");
    EXPECT_EQ(h.fileRealPath, "/docs/report.v2.pdf");
    EXPECT_EQ(h.currentPage, 3u);
    EXPECT_EQ(h.createTime, "1700000000");
    const CollectionFileModel cl = r::collectionRecord({}, local, "1700000000");
    EXPECT_EQ(cl.fileFormat, "PDF");
    EXPECT_EQ(cl.pageCount, 9u);
    EXPECT_EQ(cl.subTitle, "");

    r::OpenedDocument web{"web", "4711", "/cache/4711/doc.ybs", "Title", "docx", "/cache/4711",
                          "http://site/p-4711.html", 0, 5};
    const HistoryFileModel hw = r::historyRow({}, web, "5");
    EXPECT_EQ(hw.fileId, "4711");
    EXPECT_EQ(hw.type, "web");
    EXPECT_EQ(hw.fileName, "Title");
    EXPECT_EQ(hw.fileRealPath, "http://site/p-4711.html");
    const CollectionFileModel cw = r::collectionRecord({}, web, "5");
    EXPECT_EQ(cw.fileFormat, "DOCX");
    EXPECT_EQ(cw.fileId, "4711");

    // A row found keeps its fields and takes the open time.
    HistoryFileModel found;
    found.fileId = "1";
    found.fileName = "old";
    found.createTime = "1";
    const HistoryFileModel again = r::historyRow({found}, local, "99");
    EXPECT_EQ(again.fileName, "old");
    EXPECT_EQ(again.createTime, "99");
}

namespace {

class OpenRecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        t::writeScreenInfo(900, 840);
        t::writeSetupInfo(QVariantMap{{"quillnest-default-scale", "实际大小"}});
    }
    void TearDown() override { t::writeSetupInfo({}); }

    static std::unique_ptr<MuDocumentController> openLocal(const QString &path)
    {
        std::unique_ptr<MuDocumentController> c(MuDocumentController::initWithType_filename_path(
            "local", QFileInfo(path).completeBaseName(), path, [](const QString &, const QString &) {}));
        t::showWithArea(c.get(), 900, 840);
        // Its records taken and its opening laid out: the remembered page
        // is shown by then.
        EXPECT_TRUE(t::waitUntil([&] { return c->historyFileModel.has_value() && !c->isOpening(); }));
        return c;
    }
    static void dispose(std::unique_ptr<MuDocumentController> &c)
    {
        c.reset();
        qn::drainEngineWork();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    static QList<HistoryFileModel> rowsOf(const QString &path)
    {
        return qn::SQLTool::sharedSQLTool().searchHistoryFileModelWithFileName(path, QStringLiteral("local"));
    }
};

} // namespace

TEST_F(OpenRecordsTest, ARememberedPageOutsideTheDocumentOpensAtTheFirstPage)
{
    const QString path = t::writePdfPages(t::freshFolder("remembered") + "/remembered.pdf", 10, QSizeF(600, 800));
    const QString folder = qn::readerTool::documentFolder("remembered");
    for (const auto &[stored, opensAt] : {std::pair{12, 0}, std::pair{5, 5}}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        qn::setFolderPage(folder, stored);
        auto c = openLocal(path);
        EXPECT_EQ(c->current, opensAt) << "stored " << stored;
        EXPECT_EQ(c->toolView()->totalPage, "10");
        dispose(c);
    }
    qn::setFolderPage(folder, 0);
}

// A scroll-tracking tick that lands after the records have set the
// remembered page, but before the opening's first layout pass, leaves the
// remembered page to that pass.
TEST_F(OpenRecordsTest, AScrollTickBeforeTheFirstLayoutKeepsTheRememberedPage)
{
    const QString path = t::writePdfPages(t::freshFolder("ticked") + "/ticked.pdf", 10, QSizeF(600, 800));
    const QString folder = qn::readerTool::documentFolder("ticked");
    ASSERT_TRUE(QDir().mkpath(folder));
    qn::setFolderPage(folder, 5);

    // Every call queued to the main thread while the controller opens with
    // its records taken (the posted layout pass among them) is preceded by
    // a tick.
    struct Ticker : QObject {
        MuDocumentController *c = nullptr;
        int ticks = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::MetaCall && c->isOpening() && c->historyFileModel.has_value()) {
                ++ticks;
                c->boundsDidChangeNotification();
            }
            return false;
        }
    } ticker;
    std::unique_ptr<MuDocumentController> c(MuDocumentController::initWithType_filename_path(
        "local", "ticked", path, [](const QString &, const QString &) {}));
    ticker.c = c.get();
    QCoreApplication::instance()->installEventFilter(&ticker);
    t::showWithArea(c.get(), 900, 840);
    ASSERT_TRUE(t::waitUntil([&] { return c->historyFileModel.has_value() && !c->isOpening(); }));
    QCoreApplication::instance()->removeEventFilter(&ticker);
    EXPECT_GT(ticker.ticks, 0) << "the tick came between the records and the first pass";
    EXPECT_EQ(c->current, 5);
    dispose(c);
    qn::setFolderPage(folder, 0);
}

// A second open of a file finds its history row by its path and only
// refreshes its time.
TEST_F(OpenRecordsTest, ASecondOpenUpdatesTheOneHistoryRow)
{
    const QString path = t::writePdfPages(t::freshFolder("again") + "/again.pdf", 2, QSizeF(600, 800));
    auto c = openLocal(path);
    ASSERT_EQ(rowsOf(path).size(), 1);
    EXPECT_EQ(c->historyFileModel->fileRealPath, path);
    EXPECT_TRUE(QFileInfo(qn::cacheFolder() + "/again").isDir()) << "the document folder is made";
    // A local document's first page becomes its thumbnail too.
    EXPECT_TRUE(t::waitUntil([] { return QFileInfo::exists(qn::cacheFolder() + "/again/FirstImage.png"); }));
    dispose(c);

    HistoryFileModel aged = rowsOf(path).first();
    aged.createTime = "1000";
    qn::SQLTool::sharedSQLTool().updateDataWithHistoryFileModel(aged);
    auto second = openLocal(path);
    const QList<HistoryFileModel> rows = rowsOf(path);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_NE(rows.first().createTime, "1000");
    EXPECT_EQ(rows.first().createTime, second->openTime);
    EXPECT_EQ(rows.first().fileId, aged.fileId);
    dispose(second);
}

// "NO" in the preferences keeps a new document out of the history, while
// the controller still holds its row.
TEST_F(OpenRecordsTest, NoHistoryKeptWritesNoRow)
{
    t::writeSetupInfo(QVariantMap{{"quillnest-default-scale", "实际大小"}, {"quillnest-default-keephistory", "NO"}});
    const QString path = t::writePdfPages(t::freshFolder("private") + "/private.pdf", 2, QSizeF(600, 800));
    auto c = openLocal(path);
    EXPECT_TRUE(rowsOf(path).isEmpty());
    ASSERT_TRUE(c->historyFileModel);
    EXPECT_EQ(c->historyFileModel->fileRealPath, path);
    EXPECT_EQ(c->historyFileModel->fileCachePath, qn::cacheFolder() + "/private");
    dispose(c);
}

// Two files of one name in different folders: two history rows, and each
// its own collection record.
TEST_F(OpenRecordsTest, TwoFilesOfOneNameKeepTheirOwnRecords)
{
    const QString a = t::writePdfPages(t::freshFolder("twin-a") + "/twin.pdf", 2, QSizeF(600, 800));
    const QString b = t::writePdfPages(t::freshFolder("twin-b") + "/twin.pdf", 3, QSizeF(600, 800));
    auto first = openLocal(a);
    ASSERT_TRUE(first->collectionFileModel);
    CollectionFileModel stored = *first->collectionFileModel;
    qn::SQLTool::sharedSQLTool().insertDataWithCollectionFileModel(stored);
    dispose(first);

    auto second = openLocal(b);
    ASSERT_TRUE(second->collectionFileModel);
    EXPECT_EQ(second->collectionFileModel->fileRealPath, b);
    EXPECT_EQ(second->collectionFileModel->pageCount, 3u);
    EXPECT_EQ(rowsOf(a).size(), 1);
    EXPECT_EQ(rowsOf(b).size(), 1);
    dispose(second);

    auto back = openLocal(a);
    ASSERT_TRUE(back->collectionFileModel);
    EXPECT_EQ(back->collectionFileModel->fileRealPath, a);
    EXPECT_EQ(back->collectionFileModel->createTime, stored.createTime) << "the stored record is found";
    dispose(back);
}

// An online document's history row is found by its code whichever online
// kind wrote it; its collection record only when the same kind wrote it.
TEST_F(OpenRecordsTest, OnlineRowsAreFoundByCodeAcrossKinds)
{
    const std::vector<QSizeF> sizes(3, QSizeF(600, 800));
    t::writePageSizes("6061", sizes);
    const QString doc = t::writePdfPages(t::freshFolder("online-records") + "/doc.pdf", sizes);
    std::unique_ptr<MuDocumentController> web(
        MuDocumentController::initWithType_p_id("web", "6061", [](const QString &, const QString &) {}));
    t::showWithArea(web.get(), 900, 840);
    web->folderDocumentOpened("6061", "Title", doc, qn::MuDocRef::initWithFilename(doc), "1", "", "Title", "pdf");
    ASSERT_TRUE(web->collectionFileModel);
    CollectionFileModel stored = *web->collectionFileModel;
    qn::SQLTool::sharedSQLTool().insertDataWithCollectionFileModel(stored);
    dispose(web);

    std::unique_ptr<MuDocumentController> xdf(MuDocumentController::initWithType_path(
        "local-xdf", t::freshFolder("xdf-6061"), [](const QString &, const QString &) {}));
    t::showWithArea(xdf.get(), 900, 840);
    xdf->folderDocumentOpened("6061", "Title", doc, qn::MuDocRef::initWithFilename(doc), "1", "", "Title", "pdf");
    const QList<HistoryFileModel> rows =
        qn::SQLTool::sharedSQLTool().searchHistoryFileModelWithFileName(QStringLiteral("6061"), QStringLiteral("web"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().type, "web");
    ASSERT_TRUE(xdf->historyFileModel);
    EXPECT_EQ(xdf->historyFileModel->type, "web");
    ASSERT_TRUE(xdf->collectionFileModel);
    EXPECT_EQ(xdf->collectionFileModel->type, "local-xdf") << "a web record is not the archive's";
    dispose(xdf);
}

// A document's folder moved away while it is open and a link to it put at
// its name: its page and thumbnail are not written through the link, and
// the user is told once that the folder is a link now.
TEST_F(OpenRecordsTest, AFolderReplacedByALinkReceivesNothing)
{
    QStringList told;
    qn::resetSaveFailures();
    qn::setSaveFailureSink([&](const QString &text) { told << text; });
    const QString file = t::writePdfPages(t::freshFolder("linked") + "/linked.pdf", 10, QSizeF(600, 800));
    const QString folder = qn::readerTool::documentFolder("linked");
    const QString moved = t::freshFolder("linked-moved") + "/linked";
    QDir(folder).removeRecursively();
    ASSERT_TRUE(t::writeFile(folder + "/.owner", "content 1 ab\n" + QFile::encodeName(file)));
    auto c = openLocal(file);
    ASSERT_TRUE(t::waitUntil([&] { return c->manager != nullptr; }));
    c->setCurrent(4);
    ASSERT_TRUE(qn::flushFolderPages());
    EXPECT_EQ(t::readFile(folder + "/" + qn::kFolderPageFile), "4");
    // The opening's own first-page thumbnail is in before the folder moves.
    ASSERT_TRUE(t::waitUntil([&] { return QFileInfo::exists(folder + "/FirstImage.png"); }));
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(120000));
    ASSERT_TRUE(qn::flushFolderPages());
    const QByteArray pageBefore = t::readFile(folder + "/" + qn::kFolderPageFile);

    ASSERT_TRUE(QDir().rename(folder, moved));
    ASSERT_TRUE(QFile::link(moved, folder));
    const QStringList before = QDir(moved).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    c->setCurrent(8);
    ASSERT_TRUE(qn::flushFolderPages());
    QImage page(40, 60, QImage::Format_RGB32);
    page.fill(Qt::white);
    c->saveFirstImage(page);
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(120000));
    EXPECT_EQ(t::readFile(moved + "/" + qn::kFolderPageFile), pageBefore);
    EXPECT_NE(pageBefore, "8");
    EXPECT_EQ(QDir(moved).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    ASSERT_TRUE(t::waitUntil([&] { return !told.filter(folder).isEmpty(); }));
    EXPECT_EQ(told.filter(folder).size(), 1) << told.join('\n').toStdString();
    EXPECT_EQ(told.filter("链接").size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo(folder).isSymLink());
    dispose(c);
    qn::setSaveFailureSink({});
    QFile::remove(folder);
}

// A document's folder removed while it is open, and its name taken by a
// folder made for another file: the document's page and thumbnail go
// nowhere (the user is told once), the later folder never reads the page
// the first had pending, and keeps only what is its own.
TEST_F(OpenRecordsTest, AFolderTakenByAnotherFileTakesNothingOfTheFirst)
{
    QStringList told;
    qn::resetSaveFailures();
    qn::setSaveFailureSink([&](const QString &text) { told << text; });
    const QString first = t::writePdfPages(t::freshFolder("taken-1") + "/taken.pdf", 10, QSizeF(600, 800));
    const QString second = t::freshFolder("taken-2") + "/taken.pdf";
    const QString folder = qn::readerTool::documentFolder("taken");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(t::writeFile(folder + "/.owner", "content 1 ab\n" + QFile::encodeName(first)));
    auto c = openLocal(first);
    ASSERT_TRUE(t::waitUntil([&] { return c->manager != nullptr; }));
    c->setCurrent(4);
    ASSERT_TRUE(qn::flushFolderPages());
    EXPECT_EQ(t::readFile(folder + "/" + qn::kFolderPageFile), "4");

    // A page set a moment before the folder goes is still pending.
    c->setCurrent(8);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(t::writeFile(folder + "/.owner", "content 2 cd\n" + QFile::encodeName(second)));
    EXPECT_EQ(qn::folderPage(folder), std::nullopt);
    c->setCurrent(9);
    ASSERT_TRUE(qn::flushFolderPages());
    EXPECT_FALSE(QFileInfo::exists(folder + "/" + qn::kFolderPageFile));
    EXPECT_EQ(qn::folderPage(folder), std::nullopt);

    QImage page(40, 60, QImage::Format_RGB32);
    page.fill(Qt::white);
    c->saveFirstImage(page);
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(120000));
    EXPECT_FALSE(QFileInfo::exists(folder + "/FirstImage.png"));
    ASSERT_TRUE(t::waitUntil([&] { return !told.filter(folder).isEmpty(); }));
    EXPECT_EQ(told.filter(folder).size(), 1) << told.join('\n').toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({".owner"}));
    dispose(c);
    qn::setSaveFailureSink({});
    QDir(folder).removeRecursively();
}

// A page that cannot be remembered, its folder refused as a user's disk
// refuses it, is told once a run in the words of the other failed saves:
// in the quit's message when the run had not told it yet, in the run
// otherwise, however often the page changes. Once writing works again the
// page waiting reaches the folder.
TEST_F(OpenRecordsTest, APageThatCannotBeRememberedIsToldOnce)
{
    enum class Fault { NoPermission, ReadOnlyDisk, FullDisk };
    const struct {
        const char *name;
        Fault fault;
        const char *reason;
    } cases[] = {
        {"a folder without permission", Fault::NoPermission, "没有写入权限"},
        {"a read-only disk", Fault::ReadOnlyDisk, "磁盘是只读的"},
        {"a full disk", Fault::FullDisk, "磁盘空间不足"},
    };
    const QString path = t::writePdfPages(t::freshFolder("unkept") + "/unkept.pdf", 10, QSizeF(600, 800));
    const QString folder = qn::readerTool::documentFolder("unkept");
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        QDir(folder).removeRecursively();
        std::optional<t::MountedDisk> disk;
        if (k.fault != Fault::NoPermission) {
            disk.emplace(folder);
            if (!disk->mounted()) {
                std::fprintf(stderr, "[ SKIPPED  ] %s: no disk can be mounted here\n", k.name);
                continue;
            }
        }
        auto c = openLocal(path);
        c->setCurrent(2);
        ASSERT_TRUE(qn::flushFolderPages());
        ASSERT_EQ(t::readFile(folder + "/" + qn::kFolderPageFile), "2");
        std::optional<t::UnwritableFolder> locked;
        bool faulted = false;
        switch (k.fault) {
        case Fault::NoPermission:
            locked.emplace(folder);
            faulted = locked->error() != 0;
            break;
        case Fault::ReadOnlyDisk:
            faulted = disk->makeReadOnly();
            break;
        case Fault::FullDisk:
            faulted = disk->fill();
            break;
        }
        ASSERT_TRUE(faulted);

        QStringList told;
        qn::resetSaveFailures();
        qn::setSaveFailureSink([&](const QString &text) { told << text; });
        const QString notice = QStringLiteral("页码未能保存：") + QString::fromUtf8(k.reason);
        // Quitting right after the change: told in the quit's message.
        c->setCurrent(8);
        const QStringList atQuit = qn::collectSaveFailures([] { qn::flushFolderPagesTellingFailure(); });
        EXPECT_EQ(atQuit.filter(QStringLiteral("页码")), QStringList({notice}));
        ASSERT_TRUE(t::deliverPostedSoFar());
        EXPECT_TRUE(told.filter(QStringLiteral("页码")).isEmpty()) << "told once a run";

        // In the run: told once however often the page changes.
        qn::resetSaveFailures();
        c->setCurrent(9);
        ASSERT_TRUE(t::waitUntil([&] { return told.contains(notice); }));
        c->setCurrent(3);
        EXPECT_FALSE(qn::flushFolderPages());
        ASSERT_TRUE(t::deliverPostedSoFar());
        EXPECT_EQ(told.filter(QStringLiteral("页码")), QStringList({notice}));
        EXPECT_EQ(t::readFile(folder + "/" + qn::kFolderPageFile), "2");

        // Writable again: the page waiting is written.
        locked.reset();
        if (disk) {
            ASSERT_TRUE(disk->makeWritable());
        }
        EXPECT_TRUE(qn::flushFolderPages());
        EXPECT_EQ(t::readFile(folder + "/" + qn::kFolderPageFile), "3");
        dispose(c);
        qn::setSaveFailureSink({});
    }
    qn::setSaveFailureSink({});
    QDir(folder).removeRecursively();
}
