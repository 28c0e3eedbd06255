#include "AccountTool.h"
#include "AppPaths.h"
#include "DOCWebViewController.h"
#include "Defaults.h"
#include "MuPostilParserManager.h"
#include "FileModels.h"
#include "FolderPages.h"
#include "HistoryGrid.h"
#include "HistoryViewController.h"
#include "MainWindowController.h"
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "MuDocumentController.h"
#include "MuScrollView.h"
#include "OpenChecks.h"
#include "PXMTabView.h"
#include "Plist.h"
#include "SQLTool.h"
#include "SelvoDiskViewController.h"
#include "SiteSettings.h"
#include "FakeSite.h"
#include "TestEnv.h"
#include "PXMProgressIndicator.h"
#include "PXMProgressView.h"
#include "XDFRef.h"
#include "readerTool.h"
#include "posted_so_far.h"
#include "support_opening.h"
#include "support_shell.h"
#include "support_xdf.h"
#include "writer_formats.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using qn::MuDocumentController;
using qn::PXMTabBarItem;
namespace t = qn::test;

namespace {

void flushDeletes()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Every file below root, by its path relative to root.
QStringList filesBelow(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The path a folder's owner record names (after its content, file and id
// lines, when it has them); nothing when there is no record.
std::optional<QString> recordedPath(const QString &folder)
{
    QFile record(folder + "/" + qn::kLocalFolderOwnerFile);
    if (!record.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = record.readAll();
    while (bytes.startsWith("content ") || bytes.startsWith("file ") || bytes.startsWith("id "))
        bytes = bytes.mid(bytes.indexOf('\n') + 1);
    return QFile::decodeName(bytes);
}

// Bytes that differ from any other seed's at every length.
QByteArray generatedBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (char &c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

// The folder key of the file at path, opened as document, against what
// the folders were given so far (document -> key): a document seen before
// gets its own again; one seen first gets expected when given (a folder an
// earlier key made), else a clean folder no other document has, which is
// then marked with the document's name.
void expectOpensAs(const QString &cache, const QString &path, const QString &document,
                   QMap<QString, QString> &folderOf, const QString &expected = {})
{
    const QString key = qn::localDocumentKey(path, cache, {});
    if (folderOf.contains(document)) {
        EXPECT_EQ(key, folderOf[document]);
    } else if (!expected.isEmpty()) {
        EXPECT_EQ(key, expected);
    } else {
        EXPECT_FALSE(folderOf.values().contains(key)) << key.toStdString() << " is another's";
        EXPECT_TRUE(t::readFile(cache + "/" + key + "/docSrc.xml.xdm").isEmpty()) << "not clean";
    }
    if (!folderOf.contains(document))
        ASSERT_TRUE(t::writeFile(cache + "/" + key + "/docSrc.xml.xdm", document.toUtf8()));
    folderOf[document] = key;
    EXPECT_EQ(recordedPath(cache + "/" + key), qn::canonicalPathForm(path));
    EXPECT_EQ(qn::localDocumentKey(path, cache, {}), key) << "asked again";
}

// Nothing was given to another document, nor taken away.
void expectEachFolderKeepsItsDocument(const QString &cache, const QMap<QString, QString> &folderOf)
{
    for (auto it = folderOf.cbegin(); it != folderOf.cend(); ++it)
        EXPECT_EQ(t::readFile(cache + "/" + it.value() + "/docSrc.xml.xdm"), it.key().toUtf8());
}

// The file at from moved or copied to to, over what was there.
void moveOrCopy(bool move, const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    ASSERT_TRUE(move ? QFile::rename(from, to) : QFile::copy(from, to));
}

// An annotation store as an older reader left it: one underline on page 3.
const char kOneUnderlineStore[] = "[underline]\nid = 1700000000000\npage = 2\n"
                                  "rect = 12.500000 30.000000 100.000000 20.000000\ncolor = #FF6565\nwidth = 1.0\n"
                                  "opacity = 1.0\nmaxrect = 12.500000 30.000000 100.000000 20.000000\n"
                                  "postiltext = \nselectcontent = Hello\n";

class DocumentOpening : public ::testing::Test {
protected:
    void SetUp() override
    {
        t::setLaunchedBefore(true);
        t::removeScreenInfo();
        // Online opens must not leave the machine.
        qn::SiteSettings::setSiteBase("http://127.0.0.1:1");
        qn::SiteSettings::setApiBase("http://127.0.0.1:1");
        w = std::make_unique<qn::MainWindowController>(services);
        w->showWindow();
        w->window()->resize(1000, 800);
        dir = t::freshFolder("opening");
    }
    // The cache folder gone and no history kept: a test starts, and
    // leaves, a document's stored data as a new user's home has it.
    static void forget(const QString &folder)
    {
        qn::SQLTool::sharedSQLTool().deleteAllHistoryData();
        QDir(folder).removeRecursively();
    }
    void TearDown() override
    {
        for (QMessageBox *box : notices())
            box->close();
        w.reset();
        flushDeletes();
        qn::SiteSettings::reset();
    }

    QList<QMessageBox *> notices() const
    {
        QList<QMessageBox *> out;
        if (w && w->isWindowLoaded())
            for (QMessageBox *box : w->window()->findChildren<QMessageBox *>())
                if (box->isVisible())
                    out << box;
        return out;
    }
    QStringList noticeTexts() const
    {
        QStringList out;
        for (QMessageBox *box : notices())
            out << box->informativeText();
        return out;
    }
    void closeNotices()
    {
        for (QMessageBox *box : notices())
            box->close();
        QCoreApplication::processEvents();
    }
    qsizetype tabCount() const { return w->tabView->tabViewItems().size(); }
    qsizetype progressPanels() const { return w->window()->findChildren<qn::PXMProgressView *>().size(); }
    PXMTabBarItem *item(qsizetype i) const { return w->tabView->tabViewItemAtIndex(i); }
    qsizetype selected() const { return w->tabView->indexOfTabViewItem(w->tabView->selectedTabViewItem()); }
    MuDocumentController *document(qsizetype i) const
    {
        return i < w->documentControllers.size() ? qobject_cast<MuDocumentController *>(w->documentControllers.at(i))
                                                  : nullptr;
    }
    // Reads the document to a page as the page field does, once the
    // opening's layout and the tab's show have settled (a page set without
    // moving the view is taken back by the next layout pass), and the
    // tracking after the jump keeps it.
    static bool readTo(MuDocumentController *d, int page)
    {
        if (!laidOutAndTracked(d))
            return false;
        d->gotoPage(page);
        return laidOutAndTracked(d) && d->current == page;
    }
    // Waits until the document's opening has ended with its first layout
    // pass and its tracking timer has ticked twice since: whatever they
    // would move has moved.
    static bool laidOutAndTracked(MuDocumentController *d)
    {
        if (!d || !t::waitUntil([d] { return !d->isOpening(); }) || !d->timer)
            return false;
        int ticks = 0;
        const QMetaObject::Connection counting = QObject::connect(d->timer, &QTimer::timeout, [&ticks] { ++ticks; });
        const bool ticked = t::waitUntil([&ticks] { return ticks >= 2; });
        QObject::disconnect(counting);
        return ticked;
    }
    // Waits until the tab at i shows an opened document.
    bool reported(qsizetype i) const
    {
        const bool ok = t::waitUntil([&] { return item(i) && item(i)->itemType().startsWith("FILE-"); });
        QCoreApplication::processEvents(); // the callback follows the report
        return ok;
    }
    // A packed archive of document folder code, at path.
    QString packArchive(const QString &code, const QString &name, const QString &path, int pages = 2)
    {
        const QString folder = t::writeDocumentFolder(t::freshFolder("src-" + code), code, name, pages);
        EXPECT_TRUE(qn::XDFRef::PackXdfArchiveWithDir(folder, path));
        return path;
    }
    // An archive of document code carrying an annotation store (and a
    // file "extra.txt"), with the given store already in the cache folder.
    QString packWithStore(const QString &code, const QByteArray &carried, const QByteArray &local)
    {
        const QString folder = t::writeDocumentFolder(t::freshFolder("src-" + code), code, "Annotated");
        t::writeFile(folder + "/docSrc.xml.xdm", carried);
        t::writeFile(folder + "/extra.txt", "extra");
        const QString archive = dir + "/" + code + ".xdf";
        EXPECT_TRUE(qn::XDFRef::PackXdfArchiveWithDir(folder, archive));
        t::writeFile(qn::cacheFolder() + "/" + code + "/docSrc.xml.xdm", local);
        return archive;
    }

    std::shared_ptr<t::FakeStartServices> services = std::make_shared<t::FakeStartServices>();
    std::unique_ptr<qn::MainWindowController> w;
    QString dir;
};

// What a path opens as, by existence and extension (any case); every
// refusal is the notice sheet with its exact text.
TEST_F(DocumentOpening, ExtensionAndExistenceDecideWhatOpens)
{
    t::writeOpeningPdf(dir + "/lower.pdf", 2);
    t::writeOpeningPdf(dir + "/Upper.PDF", 2);
    t::writeXps(dir + "/paper.XPS", 1);
    t::writeXps(dir + "/open.oxps", 1);
    t::writeCbz(dir + "/comic.cbz", 2);
    t::writeEpub(dir + "/book.Epub", 2);
    t::writeFile(dir + "/notes.txt", "text");
    t::writeFile(dir + "/report.docx", "text");
    t::writeFile(dir + "/noextension", "text");

    const QString missing = QStringLiteral("此文档不存在。");
    const QString unsupported = QStringLiteral("暂不不支持打开该格式文件。");
    const struct {
        QString file;
        QString type;   // the tab's type once open; "" when nothing opens
        QString title;  // the tab's title then
        QString notice; // the notice shown, if any
    } cases[] = {
        {"lower.pdf", "FILE-PDF", "lower", ""},
        {"Upper.PDF", "FILE-PDF", "Upper", ""},
        {"paper.XPS", "FILE-XPS", "paper", ""},
        {"open.oxps", "FILE-OXPS", "open", ""},
        {"comic.cbz", "FILE-CBZ", "comic", ""},
        {"book.Epub", "FILE-EPUB", "book", ""},
        {"notes.txt", "", "", unsupported},
        {"report.docx", "", "", unsupported},
        {"noextension", "", "", unsupported},
        {"gone.pdf", "", "", missing},
        {"gone.txt", "", "", missing},
        {"", "", "", missing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const qsizetype before = tabCount();
        QList<quint64> done;
        w->openDocumentWithFilePath(c.file.isEmpty() ? QString() : dir + "/" + c.file,
                                    [&](quint64 i) { done << i; });
        if (c.type.isEmpty()) {
            EXPECT_EQ(tabCount(), before);
            EXPECT_EQ(noticeTexts(), QStringList{c.notice});
            EXPECT_TRUE(done.isEmpty());
            closeNotices();
            continue;
        }
        EXPECT_TRUE(noticeTexts().isEmpty());
        ASSERT_EQ(tabCount(), before + 1);
        EXPECT_EQ(selected(), before);
        ASSERT_TRUE(reported(before));
        EXPECT_EQ(item(before)->itemType(), c.type);
        EXPECT_EQ(item(before)->titleLB->text(), c.title);
        ASSERT_NE(document(before), nullptr);
        EXPECT_EQ(document(before)->typeString, "local");
        EXPECT_GT(document(before)->layout.pageCount, 0);
        EXPECT_EQ(done, QList<quint64>{quint64(before)}) << "told the index the tab has";
    }
}

// The sheet itself: a warning "提示" with the text and one button
// "知道了", modal to the main window only.
TEST_F(DocumentOpening, NoticeIsAWindowModalWarningSheet)
{
    w->openDocumentWithFilePath(dir + "/gone.pdf", nullptr);
    const QList<QMessageBox *> shown = notices();
    ASSERT_EQ(shown.size(), 1);
    QMessageBox *box = shown.first();
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->text(), QStringLiteral("提示"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("此文档不存在。"));
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), QStringLiteral("知道了"));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->parentWidget(), w->window());
    box->buttons().first()->click();
    EXPECT_TRUE(t::waitUntil([&] { return notices().isEmpty(); }));
    EXPECT_EQ(tabCount(), 1);
}

// One tab per file: the same file again, by the same or another path text,
// selects its tab and tells that tab's index.
TEST_F(DocumentOpening, SameFileSelectsItsFirstTab)
{
    const QString a = t::writeOpeningPdf(dir + "/a.pdf", 2);
    t::writeOpeningPdf(dir + "/b.pdf", 2);
    QFile::link(a, dir + "/link.pdf");
    QDir().mkpath(dir + "/sub");

    QList<quint64> done;
    auto record = [&](quint64 i) { done << i; };
    // The two openings run apart and may end in either order.
    QList<quint64> doneB;
    w->openDocumentWithFilePath(a, record);
    w->openDocumentWithFilePath(dir + "/b.pdf", [&](quint64 i) { doneB << i; });
    ASSERT_TRUE(reported(1));
    ASSERT_TRUE(reported(2));
    ASSERT_TRUE(t::waitUntil([&] { return done.size() + doneB.size() >= 2; }));
    EXPECT_EQ(done, QList<quint64>{1}) << "each new tab gets the count before it";
    EXPECT_EQ(doneB, QList<quint64>{2});

    const QString sameFile[] = {a, dir + "/sub/../a.pdf", dir + "/./a.pdf", dir + "/link.pdf"};
    for (const QString &path : sameFile) {
        SCOPED_TRACE(path.toStdString());
        w->tabView->selectTabViewItemAtIndex(0);
        done.clear();
        w->openDocumentWithFilePath(path, record);
        EXPECT_EQ(tabCount(), 3);
        EXPECT_EQ(selected(), 1);
        EXPECT_EQ(done, QList<quint64>{1});
    }
    // Without a callback too.
    w->tabView->selectTabViewItemAtIndex(2);
    w->openDocumentWithFilePath(a, nullptr);
    EXPECT_EQ(selected(), 1);
    EXPECT_EQ(tabCount(), 3);
}

// Two files of one name in two folders are two documents: each has its own
// remembered page, annotation store and folder.
TEST_F(DocumentOpening, FilesOfOneNameKeepTheirOwnPageAndAnnotations)
{
    qn::SQLTool::sharedSQLTool().deleteAllHistoryData();
    const QString a = t::writeOpeningPdf(t::freshFolder("same-name-a") + "/report.pdf", 10);
    const QString b = t::writeOpeningPdf(t::freshFolder("same-name-b") + "/report.pdf", 10);
    w->openDocumentWithFilePath(a, nullptr);
    ASSERT_TRUE(reported(1));
    ASSERT_TRUE(readTo(document(1), 6));
    w->openDocumentWithFilePath(b, nullptr);
    ASSERT_TRUE(reported(2));
    MuDocumentController *first = document(1), *second = document(2);
    EXPECT_EQ(second->current, 0);
    EXPECT_EQ(first->key, "report");
    EXPECT_TRUE(second->key.startsWith("report-")) << second->key.toStdString();
    // The annotation stores are read off the main thread.
    ASSERT_TRUE(t::waitUntil([&] { return first->manager && second->manager; }));
    EXPECT_NE(first->manager, second->manager);
    EXPECT_NE(first->manager->filePath, second->manager->filePath);
    EXPECT_NE(first->historyFileModel->fileCachePath, second->historyFileModel->fileCachePath);
    qn::Defaults::standard().removeObjectForKey(MuDocumentController::currentPageDefaultsKey(first->key));
    qn::SQLTool::sharedSQLTool().deleteAllHistoryData();
    QDir(qn::cacheFolder() + "/report").removeRecursively();
}

// The remembered page lives in the document's folder: a folder deleted by
// hand takes it along, so another file of the name opens at the first
// page; a page kept in the settings by an earlier reader moves into the
// folder of its own document, and is never given to a folder made since.
TEST_F(DocumentOpening, TheRememberedPageGoesWithItsFolder)
{
    qn::SQLTool &store = qn::SQLTool::sharedSQLTool();
    qn::Defaults &defaults = qn::Defaults::standard();
    const QString pageKey = MuDocumentController::currentPageDefaultsKey("pages");
    const QString folder = qn::cacheFolder() + "/pages";
    auto reopen = [&](const QString &path) {
        w->openDocumentWithFilePath(path, nullptr);
        EXPECT_TRUE(reported(1));
        return document(1);
    };
    // The thumbnail of an opening may still be on its way into the folder.
    auto removeFolder = [&] { return t::waitUntil([&] { return QDir(folder).removeRecursively(); }); };
    auto closeIt = [&] {
        w->closeDocumentTab(document(1));
        flushDeletes();
        ASSERT_TRUE(qn::flushFolderPages());
    };
    store.deleteAllHistoryData();
    QDir(folder).removeRecursively();
    defaults.removeObjectForKey(pageKey);
    const QString first = t::writeOpeningPdf(t::freshFolder("pages-a") + "/pages.pdf", 12);
    const QString other = t::writeOpeningPdf(t::freshFolder("pages-b") + "/pages.pdf", 14);

    MuDocumentController *document = reopen(first);
    ASSERT_EQ(document->key, "pages");
    ASSERT_TRUE(readTo(document, 5));
    closeIt();
    EXPECT_EQ(qn::folderPage(folder), 5);
    EXPECT_FALSE(defaults.hasKey(pageKey));
    EXPECT_EQ(reopen(first)->current, 5);
    closeIt();

    // Deleted by hand: another file of the name starts at the first page.
    ASSERT_TRUE(removeFolder());
    document = reopen(other);
    EXPECT_EQ(document->key, "pages");
    EXPECT_EQ(document->current, 0);
    closeIt();

    // A page an earlier reader kept in the settings: a folder made now
    // takes none of it, and leaves it where it is ...
    ASSERT_TRUE(removeFolder());
    defaults.setInteger(pageKey, 7);
    EXPECT_EQ(reopen(other)->current, 0);
    closeIt();
    EXPECT_EQ(defaults.integerForKey(pageKey), 7);
    EXPECT_EQ(reopen(other)->current, 0) << "asked again";
    closeIt();
    // ... while a folder of that reader, its file's (no history row names
    // another), takes it along.
    ASSERT_TRUE(removeFolder());
    store.deleteAllHistoryData();
    ASSERT_TRUE(t::writeFile(folder + "/docSrc.xml.xdm", kOneUnderlineStore));
    EXPECT_EQ(reopen(other)->current, 7);
    closeIt();
    EXPECT_FALSE(defaults.hasKey(pageKey));
    EXPECT_EQ(qn::folderPage(folder), 7);
    EXPECT_EQ(reopen(other)->current, 7);
    closeIt();
    forget(folder);
}

// Another file copied over one (its node kept) is another document: it
// starts at the first page without the first one's annotations, and its
// home-screen card gets its own thumbnail.
TEST_F(DocumentOpening, AFileCopiedOverAnotherStartsClean)
{
    qn::SQLTool &store = qn::SQLTool::sharedSQLTool();
    const QString folder = qn::cacheFolder() + "/copied";
    forget(folder);
    const QString path = t::writeOpeningPdf(t::freshFolder("copied-b") + "/copied.pdf", 10);
    const QString invoice = t::writeOpeningPdf(t::freshFolder("copied-a") + "/invoice.pdf", 3, QSizeF(500, 500));
    ASSERT_TRUE(t::writeFile(folder + "/docSrc.xml.xdm", kOneUnderlineStore));
    w->openDocumentWithFilePath(path, nullptr);
    ASSERT_TRUE(reported(1));
    ASSERT_EQ(document(1)->key, "copied");
    // The thumbnail is of the first page: made before the page moves on.
    ASSERT_TRUE(t::waitUntil([&] { return QFileInfo::exists(folder + "/FirstImage.png"); }));
    ASSERT_TRUE(readTo(document(1), 4));
    w->closeDocumentTab(document(1));
    flushDeletes();

    QFile target(path);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
    target.write(t::readFile(invoice));
    target.close();
    w->openDocumentWithFilePath(path, nullptr);
    ASSERT_TRUE(reported(1));
    EXPECT_NE(document(1)->key, "copied");
    EXPECT_EQ(document(1)->current, 0);
    ASSERT_TRUE(t::waitUntil([&] { return document(1)->manager != nullptr; }));
    EXPECT_EQ(t::underlinesOf(document(1)), 0);
    const QString own = qn::cacheFolder() + "/" + document(1)->key;
    EXPECT_EQ(document(1)->historyFileModel->fileCachePath, own);
    EXPECT_TRUE(t::waitUntil([&] { return QFileInfo::exists(own + "/FirstImage.png"); }));
    const QList<qn::HistoryFileModel> rows = store.searchHistoryFileModelWithFileName(path, "local");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().fileCachePath, own);
    w->closeDocumentTab(document(1));
    flushDeletes();
    EXPECT_EQ(t::readFile(folder + "/docSrc.xml.xdm"), QByteArray(kOneUnderlineStore));
    QDir(folder).removeRecursively();
    forget(own);
}

// A thumbnail that is a link is never read through: the home screen shows
// none, and the next opening sets the link aside (its target untouched)
// and writes the document's own.
TEST_F(DocumentOpening, AThumbnailThatIsALinkIsNotFollowed)
{
    const QString folder = qn::cacheFolder() + "/linked";
    forget(folder);
    const QString path = t::writeOpeningPdf(t::freshFolder("linked") + "/linked.pdf", 2);
    QImage red(40, 60, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString elsewhere = dir + "/holiday.png";
    ASSERT_TRUE(red.save(elsewhere));
    const QByteArray before = t::readFile(elsewhere);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(elsewhere, folder + "/FirstImage.png"));
    EXPECT_TRUE(qn::readThumbnail(folder + "/FirstImage.png", QSize(153, 200)).isNull());

    w->openDocumentWithFilePath(path, nullptr);
    ASSERT_TRUE(reported(1));
    ASSERT_EQ(document(1)->key, "linked");
    const QString thumbnail = folder + "/FirstImage.png";
    // Read as the home screen reads it, in one look: the link is never
    // followed, and a name seen between the link's going and the
    // thumbnail's coming is no thumbnail yet.
    QImage own;
    ASSERT_TRUE(t::waitUntil([&] {
        own = qn::readThumbnail(thumbnail, QSize(153, 200));
        return !own.isNull();
    }));
    EXPECT_FALSE(QFileInfo(thumbnail).isSymLink());
    EXPECT_NE(QColor(own.pixel(own.width() / 2, own.height() / 2)), QColor(Qt::red));
    EXPECT_EQ(t::readFile(elsewhere), before);
    EXPECT_EQ(QDir(folder).entryList({"FirstImage.png.unreadable-*"}, QDir::System | QDir::Files).size(), 1);
    w->closeDocumentTab(document(1));
    flushDeletes();
    forget(folder);
}

// A folder made when a local file was keyed by its bare name stays with the
// file the history made it for; another file of that name gets its own,
// and its history row follows it there.
TEST_F(DocumentOpening, AFolderOfTheBareNameStaysWithItsFile)
{
    qn::SQLTool &store = qn::SQLTool::sharedSQLTool();
    store.deleteAllHistoryData();
    const QString a = t::writeOpeningPdf(t::freshFolder("old-name-a") + "/report.pdf", 10);
    const QString b = t::writeOpeningPdf(t::freshFolder("old-name-b") + "/report.pdf", 10);
    const QString shared = qn::cacheFolder() + "/report";
    QDir(shared).removeRecursively();
    ASSERT_TRUE(t::writeFile(shared + "/docSrc.xml.xdm", kOneUnderlineStore));
    // Both rows as the bare-name key left them; a's was made first.
    for (const auto &[path, made] : {std::pair{a, "1600000000"}, std::pair{b, "1650000000"}}) {
        qn::HistoryFileModel row;
        row.fileId = QString::fromLatin1(made);
        row.type = "local";
        row.fileName = "report";
        row.fileCachePath = shared;
        row.fileRealPath = path;
        row.createTime = QString::fromLatin1(made);
        store.insertDataWithHistoryFileModel(row);
    }
    qn::Defaults::standard().setInteger(MuDocumentController::currentPageDefaultsKey("report"), 4);

    w->openDocumentWithFilePath(b, nullptr);
    ASSERT_TRUE(reported(1));
    EXPECT_NE(document(1)->key, "report");
    EXPECT_EQ(document(1)->current, 0);
    ASSERT_TRUE(t::waitUntil([&] { return document(1)->manager != nullptr; }));
    EXPECT_EQ(t::underlinesOf(document(1)), 0);
    const QList<qn::HistoryFileModel> rowsOfB = store.searchHistoryFileModelWithFileName(b, "local");
    ASSERT_EQ(rowsOfB.size(), 1);
    EXPECT_EQ(rowsOfB.first().fileCachePath, qn::cacheFolder() + "/" + document(1)->key);

    w->openDocumentWithFilePath(a, nullptr);
    ASSERT_TRUE(reported(2));
    EXPECT_EQ(document(2)->key, "report");
    EXPECT_EQ(document(2)->current, 4);
    ASSERT_TRUE(t::waitUntil([&] { return document(2)->manager != nullptr; }));
    EXPECT_EQ(t::underlinesOf(document(2)), 1);
    qn::Defaults::standard().removeObjectForKey(MuDocumentController::currentPageDefaultsKey("report"));
    forget(shared);
}

// A user who keeps no history (or cleared it) finds the remembered page and
// the annotations of the folder of the file's name, as the file moved to
// another folder does.
TEST_F(DocumentOpening, AnOldFolderServesItsNameWithoutAHistoryRow)
{
    qn::SQLTool &store = qn::SQLTool::sharedSQLTool();
    const QString folder = qn::cacheFolder() + "/notes";
    forget(folder);
    ASSERT_TRUE(t::writeFile(folder + "/docSrc.xml.xdm", kOneUnderlineStore));
    qn::Defaults::standard().setInteger(MuDocumentController::currentPageDefaultsKey("notes"), 4);
    for (const char *where : {"no-history-a", "no-history-b"}) {
        SCOPED_TRACE(where);
        const QString path = t::writeOpeningPdf(t::freshFolder(where) + "/notes.pdf", 10);
        store.deleteAllHistoryData();
        w->openDocumentWithFilePath(path, nullptr);
        ASSERT_TRUE(reported(1));
        EXPECT_EQ(document(1)->key, "notes");
        EXPECT_EQ(document(1)->current, 4);
        ASSERT_TRUE(t::waitUntil([&] { return document(1)->manager != nullptr; }));
        EXPECT_EQ(t::underlinesOf(document(1)), 1);
        // The first copy is moved away: the second takes the folder over.
        w->closeDocumentTab(document(1));
        QFile::remove(path);
        flushDeletes();
    }
    qn::Defaults::standard().removeObjectForKey(MuDocumentController::currentPageDefaultsKey("notes"));
    forget(folder);
}

// A file moved to another folder keeps its page and annotations; a
// different file of its name, opened before or after it, starts clean
// and leaves them alone.
TEST_F(DocumentOpening, AMovedFileKeepsItsFolderFromAnotherFileOfItsName)
{
    qn::SQLTool &store = qn::SQLTool::sharedSQLTool();
    const QString folder = qn::cacheFolder() + "/notes";
    const QString pageKey = MuDocumentController::currentPageDefaultsKey("notes");
    for (const bool movedFirst : {false, true}) {
        SCOPED_TRACE(movedFirst ? "the moved file first" : "the other file first");
        store.deleteAllHistoryData();
        QDir(folder).removeRecursively();
        qn::Defaults::standard().removeObjectForKey(pageKey);
        const QString first = t::writeOpeningPdf(t::freshFolder("moved-a") + "/notes.pdf", 43);
        const QString moved = t::freshFolder("moved-c") + "/notes.pdf";
        const QString other = t::writeOpeningPdf(t::freshFolder("moved-b") + "/notes.pdf", 16);

        // The first reading: page 2, with an underline; then quit.
        ASSERT_TRUE(t::writeFile(folder + "/docSrc.xml.xdm", kOneUnderlineStore));
        w->openDocumentWithFilePath(first, nullptr);
        ASSERT_TRUE(reported(1));
        ASSERT_EQ(document(1)->key, "notes");
        ASSERT_TRUE(t::waitUntil([&] { return document(1)->manager != nullptr; }));
        ASSERT_TRUE(readTo(document(1), 1));
        w->closeDocumentTab(document(1));
        flushDeletes();
        ASSERT_TRUE(QFile::rename(first, moved));

        for (const bool openMoved : {movedFirst, !movedFirst}) {
            w->openDocumentWithFilePath(openMoved ? moved : other, nullptr);
            ASSERT_TRUE(reported(1));
            MuDocumentController *opened = document(1);
            ASSERT_TRUE(t::waitUntil([&] { return opened->manager != nullptr; }));
            if (openMoved) {
                EXPECT_EQ(opened->key, "notes");
                EXPECT_EQ(opened->layout.pageCount, 43);
                EXPECT_EQ(opened->current, 1);
                EXPECT_EQ(t::underlinesOf(opened), 1);
            } else {
                EXPECT_NE(opened->key, "notes");
                EXPECT_EQ(opened->layout.pageCount, 16);
                EXPECT_EQ(opened->current, 0);
                EXPECT_EQ(t::underlinesOf(opened), 0);
            }
            w->closeDocumentTab(opened);
            flushDeletes();
        }
        EXPECT_EQ(recordedPath(folder), qn::canonicalPathForm(moved));
        EXPECT_EQ(qn::folderPage(folder), 1);
        QDir(qn::cacheFolder() + "/" + qn::localDocumentKey(other, "", {})).removeRecursively();
    }
    qn::Defaults::standard().removeObjectForKey(pageKey);
    forget(folder);
}

// The second file of a name, read to a later page with an annotation, then
// moved: it opens where it went with both. A different file put where it
// was starts clean, its home-screen card with a thumbnail of its own;
// whichever of the two is opened first, and again after the window is
// made anew.
TEST_F(DocumentOpening, TheSecondFileOfANameKeepsItsOwnData)
{
    qn::SQLTool &store = qn::SQLTool::sharedSQLTool();
    auto open = [&](const QString &path) -> MuDocumentController * {
        w->openDocumentWithFilePath(path, nullptr);
        if (!reported(1))
            return nullptr;
        MuDocumentController *opened = document(1);
        return t::waitUntil([&] { return opened->manager != nullptr; }) ? opened : nullptr;
    };
    auto close = [&](MuDocumentController *opened) {
        w->closeDocumentTab(opened);
        flushDeletes();
    };
    // The thumbnail the home screen shows for the file at path.
    auto thumbnailOf = [&](const QString &path) {
        QImage image;
        t::waitUntil(
            [&] {
                const QList<qn::HistoryFileModel> rows = store.searchHistoryFileModelWithFileName(path, "local");
                image = rows.size() == 1 ? QImage(qn::historyThumbnailPath(rows.first())) : QImage();
                return !image.isNull();
            });
        return image;
    };
    for (const bool movedFirst : {true, false}) {
        SCOPED_TRACE(movedFirst ? "the moved file first" : "the file at its old place first");
        store.deleteAllHistoryData();
        const QString first = t::writeOpeningPdf(t::freshFolder("second-a") + "/report.pdf", 10);
        const QString second = t::writeOpeningPdf(t::freshFolder("second-b") + "/report.pdf", 12);
        const QString moved = t::freshFolder("second-c") + "/report.pdf";
        QStringList keys;

        MuDocumentController *opened = open(first);
        ASSERT_NE(opened, nullptr);
        keys << opened->key;
        close(opened);
        // Its annotation, as the reader writes it, then page 5; quit.
        const QString key = qn::localDocumentKey(second, qn::cacheFolder(), store.searchHistoryFileModel());
        ASSERT_FALSE(keys.contains(key));
        keys << key;
        ASSERT_TRUE(t::writeFile(qn::cacheFolder() + "/" + key + "/docSrc.xml.xdm", kOneUnderlineStore));
        opened = open(second);
        ASSERT_NE(opened, nullptr);
        ASSERT_EQ(opened->key, key);
        // The thumbnail is of the first page: taken before the page moves on.
        const QImage thumbnail = thumbnailOf(second);
        ASSERT_FALSE(thumbnail.isNull());
        ASSERT_LT(thumbnail.width(), thumbnail.height());
        ASSERT_TRUE(readTo(opened, 4));
        close(opened);

        ASSERT_TRUE(QFile::rename(second, moved));
        // A landscape document at its old place.
        t::writeOpeningPdf(second, 7, QSizeF(800, 500));
        for (int round = 0; round < 2; ++round) {
            for (const bool openMoved : {movedFirst, !movedFirst}) {
                SCOPED_TRACE(openMoved ? "the moved file" : "the other file at its old place");
                opened = open(openMoved ? moved : second);
                ASSERT_NE(opened, nullptr);
                if (openMoved) {
                    EXPECT_EQ(opened->key, key);
                    EXPECT_EQ(opened->layout.pageCount, 12);
                    EXPECT_TRUE(t::waitUntil([&] { return opened->current == 4; })) << opened->current;
                    EXPECT_EQ(t::underlinesOf(opened), 1);
                } else {
                    EXPECT_FALSE(keys.contains(opened->key)) << opened->key.toStdString();
                    EXPECT_EQ(opened->layout.pageCount, 7);
                    EXPECT_EQ(opened->current, 0);
                    EXPECT_EQ(t::underlinesOf(opened), 0);
                    const QImage own = thumbnailOf(second);
                    EXPECT_GT(own.width(), own.height()) << "the thumbnail of the document read before";
                }
                close(opened);
            }
            // The window made anew, as at the next launch.
            w.reset();
            flushDeletes();
            w = std::make_unique<qn::MainWindowController>(services);
            w->showWindow();
            w->window()->resize(1000, 800);
        }
        const QImage kept = thumbnailOf(moved);
        EXPECT_LT(kept.width(), kept.height());
        for (const QString &k : keys)
            qn::Defaults::standard().removeObjectForKey(MuDocumentController::currentPageDefaultsKey(k));
        for (const QString &path : {first, moved, second})
            QDir(qn::cacheFolder() + "/" + qn::localDocumentKey(path, qn::cacheFolder(), {})).removeRecursively();
    }
    store.deleteAllHistoryData();
}

// A folder made when every local file was keyed by its name and a digest
// of its canonical path still serves that file, though the folder of its
// bare name is there too.
TEST_F(DocumentOpening, AFolderOfTheEarlierDigestKeyServesItsFile)
{
    qn::SQLTool &store = qn::SQLTool::sharedSQLTool();
    store.deleteAllHistoryData();
    const QString path = t::writeOpeningPdf(t::freshFolder("earlier-key") + "/notes.pdf", 10);
    const QString earlier = qn::localDocumentKey(path, "", {});
    const QString bare = qn::cacheFolder() + "/notes";
    QDir(bare).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(bare));
    ASSERT_TRUE(t::writeFile(qn::cacheFolder() + "/" + earlier + "/docSrc.xml.xdm", kOneUnderlineStore));
    qn::Defaults::standard().setInteger(MuDocumentController::currentPageDefaultsKey(earlier), 4);

    w->openDocumentWithFilePath(path, nullptr);
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(document(1)->key, earlier);
    EXPECT_EQ(document(1)->current, 4);
    ASSERT_TRUE(t::waitUntil([&] { return document(1)->manager != nullptr; }));
    EXPECT_EQ(t::underlinesOf(document(1)), 1);
    qn::Defaults::standard().removeObjectForKey(MuDocumentController::currentPageDefaultsKey(earlier));
    QDir(qn::cacheFolder() + "/" + earlier).removeRecursively();
    forget(bare);
}

// Every key is one path component the cache folder takes, whatever the name.
TEST(LocalDocumentKeys, OneSafeComponentPerPath)
{
    const QString cache = t::freshFolder("keys-components");
    const QString folders[] = {t::freshFolder("keys-one"), t::freshFolder("keys-two")};
    // A name of over 255 bytes cannot be a file; the others are made.
    const QString longName(300, QChar(0x6587));
    const QString names[] = {"report", "a\nb\\c", ".", "", longName, "x.tar"};
    QSet<QString> keys;
    for (const QString &name : names) {
        for (const QString &folder : folders) {
            const QString path = folder + "/" + name + ".pdf";
            if (name != longName) {
                ASSERT_TRUE(t::writeFile(path, "%PDF-1.4\n"));
            }
            const QString key = qn::localDocumentKey(path, cache, {});
            SCOPED_TRACE(key.toStdString());
            EXPECT_TRUE(qn::readerTool::isSafeDocumentKey(key));
            EXPECT_FALSE(qn::readerTool::documentFolder(key).isEmpty());
            EXPECT_EQ(key, qn::localDocumentKey(path, cache, {}));
            keys.insert(key);
        }
    }
    EXPECT_EQ(keys.size(), 12);
}

// A local file keeps the folder of its name as opened unless another file
// that still exists owns it; the owner is recorded in the folder.
TEST(LocalDocumentKeys, TheFolderOfTheNameStaysWithItsFile)
{
    const QString cache = t::freshFolder("keys-owners");
    const QString here = t::freshFolder("keys-here");
    const QString there = t::freshFolder("keys-there");
    const QString gone = t::freshFolder("keys-gone") + "/report.pdf"; // never made
    const QString mine = here + "/report.pdf";
    const QString other = there + "/report.pdf";
    ASSERT_TRUE(t::writeFile(mine, "%PDF-1.4\n"));
    ASSERT_TRUE(t::writeFile(other, "%PDF-1.4\n"));
    ASSERT_TRUE(t::writeFile(here + "/12345.pdf", "%PDF-1.4\n"));
    ASSERT_TRUE(QFile::link(mine, here + "/alias.pdf"));
    const QString digest = qn::localDocumentKey(mine, "", {}); // the key a clash gives

    auto row = [](const QString &path, const char *made) {
        qn::HistoryFileModel r;
        r.fileId = QString::fromLatin1(made);
        r.type = "local";
        r.fileName = "report";
        r.fileCachePath = qn::cacheFolder() + "/report";
        r.fileRealPath = path;
        return r;
    };
    const struct {
        const char *what;
        QString opened;
        std::optional<QString> recorded;      // the folder's owner record (a path alone), if any
        bool folder;                          // a folder of the name is there
        QList<qn::HistoryFileModel> history;
        bool digestFolder;                    // a folder of this file's digest key is there
        QString key;
        std::optional<QString> ownerAfter;    // the record the folder holds after, if any
    } cases[] = {
        {"nothing there", mine, {}, false, {}, false, "report", mine},
        {"an old folder, no history row", mine, {}, true, {}, false, "report", mine},
        {"an old folder, this file's row", mine, {}, true, {row(mine, "100")}, false, "report", mine},
        {"an old folder, an older row of another file", mine, {}, true,
         {row(mine, "200"), row(other, "100")}, false, digest, other},
        // Its file may be this one moved, or not: the folder waits for it.
        {"an old folder, an older row of a file gone", mine, {}, true,
         {row(mine, "200"), row(gone, "100")}, false, digest, gone},
        {"recorded for this file", mine, mine, true, {row(other, "100")}, false, "report", mine},
        {"recorded for another file", mine, other, true, {}, false, digest, other},
        {"recorded without its content for a file moved away", mine, gone, true, {}, false, digest, gone},
        {"recorded for a file gone, this file's own folder there", mine, gone, true, {}, true, digest, gone},
        // The earlier keys' folder serves only where no folder records the file.
        {"recorded for this file, a folder of its digest key there", mine, mine, true, {}, true, "report", mine},
        // A link is its file: the folder of its file's name, none of its own.
        {"a link opens the folder of its file's name", here + "/alias.pdf", {}, false, {}, false, "report",
         std::nullopt},
        {"a link finds the folder its file's digest key names", here + "/alias.pdf", {}, false, {}, true,
         digest, std::nullopt},
        {"a whole number stays one", here + "/12345.pdf", {}, false, {}, false, "12345", here + "/12345.pdf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QFileInfo(c.opened).completeBaseName();
        const QString folder = cache + "/" + name;
        QDir(folder).removeRecursively();
        QDir(cache + "/report").removeRecursively();
        QDir(cache + "/" + digest).removeRecursively();
        if (c.folder) {
            ASSERT_TRUE(t::writeFile(folder + "/docSrc.xml.xdm", "[underline]\nid = 1\npage = 0\n"));
        }
        if (c.recorded) {
            ASSERT_TRUE(t::writeFile(folder + "/" + qn::kLocalFolderOwnerFile, QFile::encodeName(*c.recorded)));
        }
        if (c.digestFolder) {
            ASSERT_TRUE(QDir().mkpath(cache + "/" + digest));
        }
        QList<qn::HistoryFileModel> history = c.history;
        for (qn::HistoryFileModel &r : history)
            r.fileCachePath = folder;

        EXPECT_EQ(qn::localDocumentKey(c.opened, cache, history), c.key);
        EXPECT_EQ(recordedPath(folder),
                  c.ownerAfter ? std::optional(qn::canonicalPathForm(*c.ownerAfter)) : std::nullopt);
        if (c.folder) {
            EXPECT_TRUE(QFileInfo::exists(folder + "/docSrc.xml.xdm"));
        }
    }
}

// A link at the name of a file's folder is no folder of the file's: the
// document's folder moved away and a link to it put at its name, or a link
// to a folder elsewhere. The opening makes a real folder of its own and
// leaves the link, and what it leads to, as they were.
TEST(LocalDocumentKeys, ALinkAtAFoldersNameIsNoFolderOfTheFile)
{
    const QString here = t::freshFolder("keys-link-here");
    const QString mine = here + "/report.pdf";
    ASSERT_TRUE(t::writeFile(mine, "%PDF-1.4\n"));
    const struct {
        const char *what;
        bool recordsThisFile; // what the link leads to records this file
    } cases[] = {
        {"its folder moved away, a link to it at its name", true},
        {"a link to an empty folder elsewhere at its name", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString cache = t::freshFolder("keys-link-cache");
        const QString elsewhere = t::freshFolder("keys-link-elsewhere") + "/report";
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        if (c.recordsThisFile) {
            // The folder as an earlier opening left it, then moved.
            ASSERT_EQ(qn::localDocumentKey(mine, cache, {}), "report");
            ASSERT_TRUE(QDir().rmdir(elsewhere));
            ASSERT_TRUE(QDir().rename(cache + "/report", elsewhere));
        }
        const auto entriesThere = [&] {
            return QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        const QStringList before = entriesThere();
        const std::optional<QString> recordedBefore = recordedPath(elsewhere);
        ASSERT_TRUE(QFile::link(elsewhere, cache + "/report"));

        const QString key = qn::localDocumentKey(mine, cache, {});
        EXPECT_NE(key, "report");
        EXPECT_TRUE(QFileInfo(cache + "/" + key).isDir());
        EXPECT_FALSE(QFileInfo(cache + "/" + key).isSymLink());
        EXPECT_EQ(recordedPath(cache + "/" + key), qn::canonicalPathForm(mine));
        EXPECT_EQ(QFile::symLinkTarget(cache + "/report"), elsewhere) << "the link stays";
        EXPECT_EQ(entriesThere(), before) << "nothing made where it leads";
        EXPECT_EQ(recordedPath(elsewhere), recordedBefore);
        // Opened again, it stays in its own folder.
        EXPECT_EQ(qn::localDocumentKey(mine, cache, {}), key);
    }
}

// A folder whose file has gone is taken over only by that document moved
// elsewhere, told by its content; another file of its name starts clean,
// whichever of the two is opened first.
TEST(LocalDocumentKeys, AFolderWhoseFileIsGoneGoesOnlyToThatDocument)
{
    const QByteArray big = generatedBytes(200 * 1024, 1);
    const QByteArray small = generatedBytes(10 * 1024, 2);
    auto changedAt = [](QByteArray bytes, qsizetype at) {
        bytes[at] = char(bytes[at] ^ 0x5a);
        return bytes;
    };
    enum Which { Moved, Other };
    struct Open {
        Which which;
        bool bareName; // else its digest key
    };
    const struct {
        const char *what;
        QByteArray original;
        bool oldRecord;          // the folder's record was written before records held the content
        bool openedBeforeMove;   // the file was opened where it was, before it moved
        QByteArray appended;     // what another program added to the moved file
        std::optional<QByteArray> other; // another file of the name, if any
        QList<Open> opens;
        Which ownerAfter;        // Moved: the moved file; Other: still the file gone
    } cases[] = {
        {"another file of the name first, then the moved one", big, false, true, {},
         generatedBytes(90 * 1024, 3), {{Other, false}, {Moved, true}}, Moved},
        {"the moved file first, then another of its name", big, false, true, {}, generatedBytes(90 * 1024, 3),
         {{Moved, true}, {Other, false}}, Moved},
        {"another of the same size, its last byte different", big, false, true, {}, changedAt(big, big.size() - 1),
         {{Other, false}, {Moved, true}}, Moved},
        {"another of the same size, its first byte different", big, false, true, {}, changedAt(big, 0),
         {{Other, false}, {Moved, true}}, Moved},
        {"another that is the file with a byte added", big, false, true, {}, big + "x",
         {{Other, false}, {Moved, true}}, Moved},
        {"a small file, another different in its middle", small, false, true, {}, changedAt(small, 5000),
         {{Other, false}, {Moved, true}}, Moved},
        // Its node and its first bytes tell the same file, saved since.
        {"the moved file changed since by another program", big, false, true, "%%more\n", std::nullopt,
         {{Moved, true}}, Moved},
        {"recorded without the content and not opened since", big, true, false, {}, generatedBytes(90 * 1024, 3),
         {{Other, false}, {Moved, false}}, Other},
        {"recorded without the content, opened once where it was", big, true, true, {},
         generatedBytes(90 * 1024, 3), {{Other, false}, {Moved, true}}, Moved},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString cache = t::freshFolder("keys-moves");
        const QString first = t::freshFolder("keys-moves-a") + "/notes.pdf";
        const QString moved = t::freshFolder("keys-moves-c") + "/notes.pdf";
        const QString other = t::freshFolder("keys-moves-b") + "/notes.pdf";
        const QString folder = cache + "/notes";
        ASSERT_TRUE(t::writeFile(first, c.original));
        ASSERT_TRUE(t::writeFile(folder + "/docSrc.xml.xdm", kOneUnderlineStore));
        if (c.oldRecord) {
            ASSERT_TRUE(t::writeFile(folder + "/" + qn::kLocalFolderOwnerFile,
                                     QFile::encodeName(qn::canonicalPathForm(first))));
        }
        if (c.openedBeforeMove) {
            ASSERT_EQ(qn::localDocumentKey(first, cache, {}), "notes");
        }
        ASSERT_TRUE(QFile::rename(first, moved));
        if (!c.appended.isEmpty()) {
            QFile file(moved);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(c.appended);
        }
        if (c.other) {
            ASSERT_TRUE(t::writeFile(other, *c.other));
        }
        for (const Open &open : c.opens) {
            const QString path = open.which == Moved ? moved : other;
            SCOPED_TRACE(path.toStdString());
            const QString key = qn::localDocumentKey(path, cache, {});
            if (open.bareName) {
                EXPECT_EQ(key, "notes");
            } else {
                EXPECT_EQ(key, qn::localDocumentKey(path, "", {})) << "its own digest key";
            }
            // Asked again, the answer stays.
            EXPECT_EQ(qn::localDocumentKey(path, cache, {}), key);
        }
        EXPECT_EQ(recordedPath(folder), qn::canonicalPathForm(c.ownerAfter == Moved ? moved : first));
        QFile store(folder + "/docSrc.xml.xdm");
        ASSERT_TRUE(store.open(QIODevice::ReadOnly));
        EXPECT_EQ(store.readAll(), QByteArray(kOneUnderlineStore));
    }
}

// Two files of one name in two folders, each moved, replaced by another
// file, copied and changed in place: each opens the folder it was given
// first, whichever order things happen and are opened in, and a file that
// is no longer any of them starts clean in a folder of its own.
TEST(LocalDocumentKeys, EachFileOfANameKeepsItsOwnFolder)
{
    enum Act {
        Open,    // path, the document it is (a folder seen for the first time must be new)
        Move,    // path to path
        Copy,    // path to path
        Replace, // another file put at path (written beside it, renamed over it)
        Append,  // bytes added to the file where it is
        Earlier, // a folder of the path's digest key, as the earlier keys made it, no record
    };
    struct Step {
        Act act;
        const char *path;
        const char *arg = ""; // Open: the document; Move, Copy: where to
    };
    const struct {
        const char *what;
        QList<Step> steps;
    } cases[] = {
        {"moved, its old place opened with another file after",
         {{Open, "a", "A"}, {Open, "b", "B"}, {Move, "b", "c"}, {Open, "c", "B"}, {Replace, "b"},
          {Open, "b", "N"}, {Open, "c", "B"}, {Open, "a", "A"}, {Open, "b", "N"}}},
        {"another file at its old place opened before the moved one",
         {{Open, "a", "A"}, {Open, "b", "B"}, {Move, "b", "c"}, {Replace, "b"}, {Open, "b", "N"},
          {Open, "c", "B"}, {Open, "b", "N"}}},
        {"the first file of the name moved, another at its place",
         {{Open, "a", "A"}, {Open, "b", "B"}, {Move, "a", "c"}, {Replace, "a"}, {Open, "a", "N"},
          {Open, "c", "A"}, {Open, "b", "B"}}},
        {"both moved",
         {{Open, "a", "A"}, {Open, "b", "B"}, {Move, "a", "c"}, {Move, "b", "d"}, {Open, "d", "B"},
          {Open, "c", "A"}}},
        {"the two swapped",
         {{Open, "a", "A"}, {Open, "b", "B"}, {Move, "a", "c"}, {Move, "b", "a"}, {Move, "c", "b"},
          {Open, "a", "B"}, {Open, "b", "A"}}},
        {"replaced where it is by another program, then opened where it went",
         {{Open, "a", "A"}, {Open, "b", "B"}, {Copy, "b", "c"}, {Replace, "b"}, {Open, "b", "N"},
          {Open, "c", "B"}}},
        {"changed in place, then moved",
         {{Open, "a", "A"}, {Open, "b", "B"}, {Append, "b"}, {Open, "b", "B"}, {Append, "a"},
          {Open, "a", "A"}, {Move, "a", "c"}, {Open, "c", "A"}}},
        // Neither its path nor its content is what its folder recorded,
        // but its node is, and it begins with the recorded bytes.
        {"changed in place and moved before it was opened again",
         {{Open, "a", "A"}, {Open, "b", "B"}, {Append, "b"}, {Move, "b", "c"}, {Open, "c", "B"},
          {Open, "a", "A"}}},
        {"a copy starts clean while the file is there",
         {{Open, "a", "A"}, {Open, "b", "B"}, {Copy, "b", "c"}, {Open, "c", "C"}, {Open, "b", "B"},
          {Copy, "a", "d"}, {Open, "d", "D"}, {Open, "a", "A"}}},
        {"its folder of the name wins over an earlier digest folder",
         {{Open, "a", "A"}, {Earlier, "a"}, {Open, "a", "A"}, {Open, "b", "B"}, {Open, "a", "A"}}},
        {"an earlier digest folder serves its file where no folder records it",
         {{Open, "a", "A"}, {Earlier, "b"}, {Open, "b", "E"}, {Move, "b", "c"}, {Open, "c", "E"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = t::freshFolder("keys-two");
        const QString cache = root + "/cache";
        auto pathOf = [&](const char *place) { return root + "/" + place + "/report.pdf"; };
        ASSERT_TRUE(t::writeFile(pathOf("a"), generatedBytes(150 * 1024, 11)));
        ASSERT_TRUE(t::writeFile(pathOf("b"), generatedBytes(120 * 1024, 12)));
        quint32 seed = 20;
        QMap<QString, QString> folderOf; // document -> key
        QMap<QString, QString> earlier;  // path -> the earlier key's folder made for it
        for (const Step &step : c.steps) {
            const QString path = pathOf(step.path);
            SCOPED_TRACE(QString("%1 %2 %3").arg(step.act).arg(step.path, step.arg).toStdString());
            switch (step.act) {
            case Open:
                expectOpensAs(cache, path, step.arg, folderOf,
                              QByteArray(step.arg) == "E" ? earlier.value(path) : QString());
                break;
            case Move:
            case Copy:
                moveOrCopy(step.act == Move, path, pathOf(step.arg));
                break;
            case Replace: {
                const QString beside = path + ".new";
                ASSERT_TRUE(t::writeFile(beside, generatedBytes(130 * 1024, ++seed)));
                ASSERT_EQ(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()), 0);
                break;
            }
            case Append: {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::Append));
                file.write("%%EOF\n");
                break;
            }
            case Earlier:
                earlier[path] = qn::localDocumentKey(path, "", {});
                ASSERT_TRUE(QDir().mkpath(cache + "/" + earlier[path]));
                break;
            }
        }
        expectEachFolderKeepsItsDocument(cache, folderOf);
    }
}

namespace {

// A PDF's bytes as far as the folder rule reads them: a header, a body of
// the seed's bytes, and a trailer whose /ID starts with id (none when
// empty).
QByteArray pdfWithId(quint32 seed, const QByteArray &id, qsizetype size = 150 * 1024)
{
    QByteArray bytes = "%PDF-1.4\n" + generatedBytes(size, seed) + "\ntrailer\n<< /Size 1";
    if (!id.isEmpty())
        bytes += " /ID [<" + id.toHex() + "><" + QByteArray::number(seed, 16).rightJustified(8, '0') + ">]";
    return bytes + " >>\nstartxref\n9\n%%EOF\n";
}

} // namespace

// What a user does to a file decides which folder it opens: two identical
// copies each keep theirs when both move, another file copied over one
// (its node kept) or renamed over it starts clean, a save renamed over it
// or appended in place keeps it, a link opens its file's folder, and a
// folder deleted by hand is not given again.
TEST(LocalDocumentKeys, WhatTheUserDidToTheFileDecidesItsFolder)
{
    enum Act {
        Open,      // path, the document it is (a document seen for the first time must get a clean folder)
        Move,      // path to path
        Copy,      // path to path (a new file)
        CopyOver,  // the bytes of path written into the file at arg, which keeps its node
        SaveAs,    // path saved by an editor: a new file with its document id, renamed over it
        Replace,   // another document renamed over path
        Append,    // an incremental update appended in place
        Link,      // a link at arg to path
        Forget,    // the folder of document path deleted by hand
    };
    struct Step {
        Act act;
        const char *path;
        const char *arg = "";
    };
    const struct {
        const char *what;
        QList<Step> steps;
    } cases[] = {
        {"two identical copies, both moved, the second opened first",
         {{Open, "a", "A"}, {Copy, "a", "b"}, {Open, "b", "B"}, {Move, "a", "c"}, {Move, "b", "d"},
          {Open, "c", "A"}, {Open, "d", "B"}}},
        {"two identical copies, both moved, the first opened first",
         {{Open, "a", "A"}, {Copy, "a", "b"}, {Open, "b", "B"}, {Move, "b", "d"}, {Move, "a", "c"},
          {Open, "d", "B"}, {Open, "c", "A"}}},
        {"another document copied over it",
         {{Open, "a", "A"}, {Open, "b", "B"}, {CopyOver, "a", "b"}, {Open, "b", "N"}, {Open, "a", "A"}}},
        {"a link with another name opens its file's folder",
         {{Open, "a", "A"}, {Link, "a", "q/Quarterly report.pdf"}, {Open, "q/Quarterly report.pdf", "A"}}},
        {"a link opened first, then its file",
         {{Link, "a", "q/Quarterly report.pdf"}, {Open, "q/Quarterly report.pdf", "A"}, {Open, "a", "A"}}},
        {"saved by an editor that renames its new file over it",
         {{Open, "a", "A"}, {SaveAs, "a"}, {Open, "a", "A"}, {SaveAs, "a"}, {SaveAs, "a"}, {Open, "a", "A"}}},
        {"saved, opened, then moved",
         {{Open, "a", "A"}, {SaveAs, "a"}, {Open, "a", "A"}, {Move, "a", "c"}, {Open, "c", "A"}}},
        {"another document renamed over it", {{Open, "a", "A"}, {Replace, "a"}, {Open, "a", "N"}}},
        {"an incremental update, then moved",
         {{Open, "a", "A"}, {Append, "a"}, {Move, "a", "c"}, {Open, "c", "A"}, {Append, "c"}, {Open, "c", "A"}}},
        {"a copy saved by an editor keeps the copy's folder",
         {{Open, "a", "A"}, {Copy, "a", "c"}, {Open, "c", "C"}, {SaveAs, "c"}, {Open, "c", "C"}, {Open, "a", "A"}}},
        {"its folder deleted by hand, then another file of the name",
         {{Open, "a", "A"}, {Forget, "A"}, {Open, "b", "B"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = t::freshFolder("keys-acts");
        const QString cache = root + "/cache";
        auto pathOf = [&](const char *place) {
            const QString p = QString::fromUtf8(place);
            return root + "/" + (p.endsWith(".pdf") ? p : p + "/report.pdf");
        };
        // Two different documents, each with its own id.
        ASSERT_TRUE(t::writeFile(pathOf("a"), pdfWithId(41, "document-a")));
        ASSERT_TRUE(t::writeFile(pathOf("b"), pdfWithId(42, "document-b")));
        quint32 seed = 50;
        QMap<QString, QString> folderOf; // document -> key
        QMap<QString, QByteArray> idOf;  // path -> the document id of the file there
        idOf[pathOf("a")] = "document-a";
        idOf[pathOf("b")] = "document-b";
        for (const Step &step : c.steps) {
            const QString path = pathOf(step.path);
            SCOPED_TRACE(QString("%1 %2 %3").arg(step.act).arg(step.path, step.arg).toStdString());
            switch (step.act) {
            case Open:
                expectOpensAs(cache, path, step.arg, folderOf);
                break;
            case Move:
            case Copy:
                moveOrCopy(step.act == Move, path, pathOf(step.arg));
                idOf[pathOf(step.arg)] = idOf.value(path);
                break;
            case CopyOver: {
                QFile target(pathOf(step.arg));
                ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
                target.write(t::readFile(path));
                idOf[pathOf(step.arg)] = idOf.value(path);
                break;
            }
            case SaveAs:
            case Replace: {
                const QByteArray id = step.act == SaveAs ? idOf.value(path) : QByteArray("another-document");
                idOf[path] = id;
                ASSERT_FALSE(id.isEmpty());
                const QString beside = path + ".new";
                ASSERT_TRUE(t::writeFile(beside, pdfWithId(++seed, id, 130 * 1024)));
                ASSERT_EQ(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()), 0);
                break;
            }
            case Append: {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::Append));
                file.write("1 0 obj\n<< >>\nendobj\ntrailer\n<< /Prev 9 >>\nstartxref\n9\n%%EOF\n");
                break;
            }
            case Link:
                QDir().mkpath(QFileInfo(pathOf(step.arg)).absolutePath());
                ASSERT_TRUE(QFile::link(path, pathOf(step.arg)));
                break;
            case Forget:
                ASSERT_TRUE(QDir(cache + "/" + folderOf.value(step.path)).removeRecursively());
                folderOf.remove(step.path);
                break;
            }
        }
        expectEachFolderKeepsItsDocument(cache, folderOf);
    }
}

// A file at a path as long as the system takes keeps its folder: its
// record, content and file lines with the path, stays within the record's
// bound.
TEST(LocalDocumentKeys, AFileAtTheLongestPathKeepsItsFolder)
{
    const QString cache = t::freshFolder("keys-long");
    const QString root = t::freshFolder("keys-long-files");
    QString folder = root;
    const QString fileName = "/report.pdf";
    // Components of up to 250 bytes until the path is 4,095 bytes long.
    while (folder.toUtf8().size() + 1 + fileName.size() < 4095) {
        const qsizetype room = 4095 - fileName.size() - folder.toUtf8().size() - 1;
        folder += "/" + QString(std::min<qsizetype>(250, room), QChar('d'));
    }
    const QString path = folder + fileName;
    ASSERT_EQ(path.toUtf8().size(), 4095);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(t::writeFile(path, generatedBytes(100 * 1024, 31)));
    const QString other = t::freshFolder("keys-long-other") + fileName;
    ASSERT_TRUE(t::writeFile(other, generatedBytes(90 * 1024, 32)));

    const QString key = qn::localDocumentKey(path, cache, {});
    EXPECT_EQ(recordedPath(cache + "/" + key), path);
    EXPECT_EQ(qn::localDocumentKey(path, cache, {}), key);
    EXPECT_NE(qn::localDocumentKey(other, cache, {}), key);
    // Moved, it takes its folder with it.
    const QString moved = t::freshFolder("keys-long-moved") + fileName;
    ASSERT_TRUE(QFile::rename(path, moved));
    EXPECT_EQ(qn::localDocumentKey(moved, cache, {}), key);
}

// An owner record is read only from a regular file of a bounded size:
// anything else reads as no record, and never holds the caller.
TEST(LocalDocumentKeys, AnOwnerRecordThatIsNoFileReadsAsNone)
{
    const QString cache = t::freshFolder("keys-records");
    const QString mine = t::freshFolder("keys-records-here") + "/report.pdf";
    ASSERT_TRUE(t::writeFile(mine, "%PDF-1.4\n"));
    const QString folder = cache + "/report";
    const QString record = folder + "/" + qn::kLocalFolderOwnerFile;
    const QString elsewhere = QFileInfo(mine).absolutePath() + "/../keys-records-there/report.pdf";
    enum Kind { Pipe, Folder, Oversized, LinkToAPipe };
    const struct {
        const char *what;
        Kind kind;
    } cases[] = {
        {"a pipe with no writer", Pipe},
        {"a link to a pipe", LinkToAPipe},
        {"a folder", Folder},
        {"a record over its bound", Oversized},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString pipe = cache + "/pipe";
        QFile::remove(pipe);
        switch (c.kind) {
        case Pipe:
            ASSERT_EQ(::mkfifo(QFile::encodeName(record).constData(), 0600), 0);
            break;
        case LinkToAPipe:
            ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
            ASSERT_TRUE(QFile::link(pipe, record));
            break;
        case Folder:
            ASSERT_TRUE(QDir().mkpath(record));
            break;
        case Oversized:
            // Another file's path, past any path the system has.
            ASSERT_TRUE(t::writeFile(record, QFile::encodeName(elsewhere) + QByteArray(5000, '/')));
            break;
        }
        // Long enough for a loaded machine: a reader held by the record never answers.
        std::future<QString> key =
            std::async(std::launch::async, [&] { return qn::localDocumentKey(mine, cache, {}); });
        const bool answered = key.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!answered) {
            // Let the reader go: a writer that closes at once ends its read.
            const QByteArray end = QFile::encodeName(c.kind == Pipe ? record : pipe);
            const int fd = ::open(end.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        EXPECT_TRUE(answered) << "held by the record";
        EXPECT_EQ(key.get(), "report");
    }
}

TEST(DocumentLinks, CodesOfSiteAddresses)
{
    const struct {
        const char *address;
        std::optional<QString> code;
    } cases[] = {
        {"https://www.site.com/p-123.html", "123"},
        {".com/p-123.html", "123"},
        {"http://m.site.cn/p-77.html", "77"},
        {"https://www.site.com/p-9223372036854775807.html", "9223372036854775807"},
        {"https://www.site.com/p-123", "123"},
        {"https://www.site.com/p-123.html/", "123"},
        {"https://www.site.com/p-0.html", std::nullopt},
        {"https://www.site.com/p-000.html", std::nullopt},
        {"https://www.site.com/pdf/", std::nullopt},
        {"p-123.html com/p", std::nullopt}, // "p-" at the very start
        {"https://www.site.com/p-.html", std::nullopt},
        {"https://www.site.com/p-12a.html", std::nullopt},
        {"https://www.site.com/p--5.html", std::nullopt},
        {"https://www.site.com/p-9223372036854775808.html", std::nullopt},
        {"https://www.site.com/p-../../etc/passwd.html", std::nullopt},
        {"https://www.site.com/p-1/../2.html", std::nullopt},
        {"https://www.site.com/p-１２３.html", std::nullopt},
        {"https://www.site.com/p-123.html?from=a.b", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_TRUE(qn::isDocumentLink(c.address));
        EXPECT_EQ(qn::siteCodeOfDocumentLink(c.address), c.code);
    }
    EXPECT_FALSE(qn::isDocumentLink("https://www.site.org/p-123.html"));
    EXPECT_FALSE(qn::isDocumentLink("https://www.site.COM/p-123.html"));
}

// A document link opens its code as an online document (once); any other
// address opens a web-page tab each time.
TEST_F(DocumentOpening, SiteAddressesOpenDocumentsOrWebPages)
{
    w->setupDocWebViewUrl("https://www.site.com/p-123.html");
    ASSERT_EQ(tabCount(), 2);
    ASSERT_NE(document(1), nullptr);
    EXPECT_EQ(document(1)->typeString, "web");
    EXPECT_EQ(document(1)->p_code, "123");
    EXPECT_EQ(item(1)->titleLB->text(), QStringLiteral("加载中，请稍后"));
    EXPECT_EQ(selected(), 1);

    const char *nothing[] = {"https://www.site.com/p-0.html", "https://www.site.com/pdf/",
                             "https://www.site.com/p-../../x.html", "https://www.site.cn/p-abc.html"};
    for (const char *address : nothing) {
        SCOPED_TRACE(address);
        w->setupDocWebViewUrl(address);
        EXPECT_EQ(tabCount(), 2);
    }

    // The same code again, from a link or as a code, selects its tab.
    w->tabView->selectTabViewItemAtIndex(0);
    w->setupDocWebViewUrl("http://m.site.cn/p-123.html");
    EXPECT_EQ(tabCount(), 2);
    EXPECT_EQ(selected(), 1);
    // Its callback waits for the document, still loading, and runs once
    // it has opened.
    QList<quint64> done;
    w->openDocumentWithPid("123", [&](quint64 i) { done << i; });
    EXPECT_EQ(selected(), 1);
    EXPECT_TRUE(done.isEmpty());
    const QString stand = t::writeOpeningPdf(dir + "/online-123.pdf", 3);
    qn::plistWriteFile(qn::cacheFolder() + "/123/pageSize.plist",
                       QVariantList{QVariantMap{{"width", "600"}, {"height", "800"}, {"number", "0"}}});
    document(1)->folderDocumentOpened("123", "Online", stand, qn::MuDocRef::initWithFilename(stand), "1", "", "Online",
                                      "pdf");
    ASSERT_TRUE(t::waitUntil([&] { return !done.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(done, QList<quint64>{1});

    for (int round = 0; round < 2; ++round) {
        w->setupDocWebViewUrl("https://www.site.org/p-123.html");
        const qsizetype i = tabCount() - 1;
        ASSERT_EQ(i, 2 + round);
        auto *web = qobject_cast<qn::DOCWebViewController *>(w->documentControllers.at(i));
        ASSERT_NE(web, nullptr);
        EXPECT_EQ(web->urlStr, "https://www.site.org/p-123.html");
        EXPECT_FALSE(web->FirstPage);
        EXPECT_EQ(w->webVC, web);
        EXPECT_EQ(item(i)->titleLB->text(), QStringLiteral("云文档"));
        EXPECT_EQ(item(i)->itemType(), "WEB-NORMAL");
        EXPECT_EQ(selected(), i);
    }
    // A document link clicked in the page comes back to the window.
    auto *web = qobject_cast<qn::DOCWebViewController *>(w->documentControllers.at(3));
    web->webclick("https://www.site.com/p-456.html");
    ASSERT_EQ(tabCount(), 5);
    EXPECT_EQ(document(4)->p_code, "456");
    // On the configured site host a document page is one by its path.
    w->setupDocWebViewUrl("http://127.0.0.1:1/p-789.html");
    ASSERT_EQ(tabCount(), 6);
    EXPECT_EQ(document(5)->p_code, "789");
    w->setupDocWebViewUrl("http://127.0.0.1:2/p-789.html");
    ASSERT_EQ(tabCount(), 7);
    EXPECT_NE(qobject_cast<qn::DOCWebViewController *>(w->documentControllers.at(6)), nullptr);
}

// The home screen's cloud-drive button (logged in) opens the one drive tab;
// opening it again selects it, and after its tab closed the same controller
// comes back.
TEST_F(DocumentOpening, DriveTabIsOneAndKept)
{
    qn::AccountTool::setAccountValue(qn::AccountKeys::kIsLogin, "1");
    w->historyVC->docDiskItem()->click();
    qn::AccountTool::setAccountValue(qn::AccountKeys::kIsLogin, "");
    ASSERT_EQ(tabCount(), 2);
    auto *disk = qobject_cast<qn::SelvoDiskViewController *>(w->documentControllers.at(1));
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(w->diskVC, disk);
    EXPECT_EQ(item(1)->titleLB->text(), QStringLiteral("Selvo盒子"));
    EXPECT_EQ(item(1)->itemType(), "WEB-DISK");
    EXPECT_TRUE(disk->urlstr.endsWith("SelvoDisk.bundle/default.html"));
    EXPECT_TRUE(disk->webclick && disk->clickBlock && disk->openLocalFile && disk->openOnlineFile);

    w->tabView->selectTabViewItemAtIndex(0);
    w->openSelvoDiskVC();
    EXPECT_EQ(tabCount(), 2);
    EXPECT_EQ(selected(), 1);

    w->tabViewDidRemovedTabBarItem(w->tabView, item(1));
    flushDeletes();
    ASSERT_EQ(tabCount(), 1);
    ASSERT_EQ(w->diskVC, disk);
    w->openSelvoDiskVC();
    ASSERT_EQ(tabCount(), 2);
    EXPECT_EQ(w->documentControllers.at(1), disk);
    EXPECT_EQ(item(1)->itemType(), "WEB-DISK");
}

// Codes from any source are ASCII digits that fit 64 bits.
TEST_F(DocumentOpening, SiteCodesAreDigitsOnly)
{
    const char *refused[] = {"", "../1", "12/3", "1 2", "-5", "+5", "１２", "12a", "99999999999999999999"};
    for (const char *code : refused) {
        SCOPED_TRACE(code);
        w->openDocumentWithPid(QString::fromUtf8(code), nullptr);
        EXPECT_EQ(tabCount(), 1);
        // Said once, as for a file that is not there.
        EXPECT_EQ(noticeTexts(), QStringList{QStringLiteral("此文档不存在。")});
        closeNotices();
    }
    w->openDocumentWithPid("0042", nullptr);
    ASSERT_EQ(tabCount(), 2);
    EXPECT_EQ(document(1)->p_code, "0042");
}

TEST_F(DocumentOpening, ArchiveOpensItsUnpackedFolder)
{
    // The extension is matched in any case, as for every other format.
    const QString archive = packArchive("5150", "Packed title", dir + "/DOC.XDF");
    QList<quint64> done;
    w->openDocumentWithFilePath(archive, [&](quint64 i) { done << i; });
    // The unpack runs off the main thread behind the progress panel.
    EXPECT_EQ(tabCount(), 1);
    EXPECT_EQ(progressPanels(), 1);
    ASSERT_TRUE(t::waitUntil([&] { return tabCount() == 2; }));
    EXPECT_EQ(progressPanels(), 0);
    ASSERT_NE(document(1), nullptr);
    EXPECT_EQ(document(1)->typeString, "local-xdf");
    // The folder, or its index once the open completed (the tab comes
    // with the event loop, which may run the open too).
    EXPECT_TRUE(document(1)->filePath == qn::cacheFolder() + "/5150" ||
                document(1)->filePath == qn::cacheFolder() + "/5150/doc.ybs")
        << document(1)->filePath.toStdString();
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(item(1)->itemType(), "FILE-XDF");
    EXPECT_EQ(item(1)->titleLB->text(), "Packed title");
    EXPECT_EQ(document(1)->p_code, "5150");
    EXPECT_EQ(document(1)->layout.pageCount, 2);
    EXPECT_EQ(done, QList<quint64>{1});
    EXPECT_TRUE(QFileInfo(qn::cacheFolder() + "/5150/doc.ybs").isFile());
}

// An archive of a document already open selects its tab and leaves its
// folder alone; an unpack keeps the annotations of a folder already there.
TEST_F(DocumentOpening, ArchiveOfAnOpenDocumentIsNotUnpackedAgain)
{
    // The user's own annotations stand in the cache folder already.
    const QString archive = packWithStore("6160", "[underline]\npage = 0\n\n\n", "[note]\npage = 1\n\n\n");
    const QString cached = qn::cacheFolder() + "/6160";

    w->openDocumentWithFilePath(archive, nullptr);
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(t::readFile(cached + "/docSrc.xml.xdm"), "[note]\npage = 1\n\n\n");
    ASSERT_TRUE(QFile::remove(cached + "/extra.txt"));

    w->tabView->selectTabViewItemAtIndex(0);
    QList<quint64> done;
    w->openDocumentWithFilePath(archive, [&](quint64 i) { done << i; });
    EXPECT_EQ(tabCount(), 2);
    EXPECT_EQ(selected(), 1);
    EXPECT_EQ(done, QList<quint64>{1});
    EXPECT_FALSE(QFileInfo::exists(cached + "/extra.txt")) << "unpacked again";

    // A copy of the archive under another name is the same document.
    QFile::copy(archive, dir + "/copy.xdf");
    w->tabView->selectTabViewItemAtIndex(0);
    w->openDocumentWithFilePath(dir + "/copy.xdf", nullptr);
    EXPECT_EQ(tabCount(), 2);
    EXPECT_EQ(selected(), 1);
    EXPECT_FALSE(QFileInfo::exists(cached + "/extra.txt"));
}

// A document opened here before has the empty store every open makes: an
// archive's annotations take its place, and never the place of a store
// that holds annotations.
TEST_F(DocumentOpening, ArchiveAnnotationsFillAnEmptyStoreOnly)
{
    const QByteArray carried = "[underline]\npage = 0\n\n\n";
    const struct {
        const char *code;
        QByteArray local, after;
    } cases[] = {
        {"6161", "", carried},
        {"6162", "[note]\npage = 1\n\n\n", "[note]\npage = 1\n\n\n"},
    };
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.code);
        w->openDocumentWithFilePath(packWithStore(c.code, carried, c.local), nullptr);
        ASSERT_TRUE(reported(i + 1));
        EXPECT_EQ(t::readFile(qn::cacheFolder() + "/" + c.code + "/docSrc.xml.xdm"), c.after);
    }
}

// Damaged and hostile archives: the notice, no tab, and nothing written
// outside the cache folder.
TEST_F(DocumentOpening, BadArchivesAreRefusedWithTheNotice)
{
    const QByteArray good = t::readFile(packArchive("7170", "Good", dir + "/good.xdf"));
    ASSERT_FALSE(good.isEmpty());
    QByteArray flipped = good;
    flipped[flipped.size() - 1] = char(flipped[flipped.size() - 1] ^ 0x5a); // the last member's data

    auto stored = [](const QByteArray &name, const QByteArray &file) {
        t::RawMember m;
        m.name = name;
        m.file = file;
        return m;
    };
    t::RawArchive climbing;
    climbing.members = {stored("123\\doc.ybs", "<doc/>"), stored("123\\..\\..\\escape.txt", "escaped")};
    t::RawArchive absolute;
    absolute.members = {stored("123\\doc.ybs", "<doc/>"), stored("/tmp/escape.txt", "escaped")};
    t::RawArchive namedUp;
    namedUp.version = '5';
    namedUp.kind = 5;
    namedUp.v5Folder = "..";
    namedUp.members = {stored("escape.txt", "escaped")};
    QByteArray headerFlip = good;
    headerFlip[8] = char(headerFlip[8] ^ 0x01);

    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"member data flipped", flipped},
        {"header byte flipped", headerFlip},
        {"member climbing out", t::buildArchive(climbing)},
        {"absolute member", t::buildArchive(absolute)},
        {"folder named ..", t::buildArchive(namedUp)},
        {"not an archive", QByteArray("not an archive")},
        {"empty", QByteArray()},
    };
    const QString dataFolder = QFileInfo(qn::cacheFolder()).absolutePath();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString in = t::freshFolder("bad-archive");
        const QString archive = in + "/bad.xdf";
        ASSERT_TRUE(t::writeFile(archive, c.bytes));
        // The web profile beside the cache folder is written by web views
        // of earlier tests whenever the event loop runs, as it does while
        // the archive unpacks.
        auto notOurs = [](const QString &p) { return p.contains("/Caches/") || p.contains("/WebProfile/"); };
        // The defaults are written on their store's thread: compare settled
        // files, not one half written beside its temporary.
        qn::Defaults::standard().flush();
        QStringList outside = filesBelow(t::tempHome());
        outside.removeIf(notOurs);

        w->openDocumentWithFilePath(archive, nullptr);
        EXPECT_TRUE(t::waitUntil([&] { return !notices().isEmpty(); }));
        EXPECT_EQ(noticeTexts(), QStringList{QStringLiteral("xdf 文件解析错误!")});
        EXPECT_EQ(tabCount(), 1);
        closeNotices();

        qn::Defaults::standard().flush();
        QStringList after = filesBelow(t::tempHome());
        after.removeIf(notOurs);
        // The window's own settings may be rewritten, never added to.
        EXPECT_EQ(after.join(QLatin1Char('\n')).toStdString(), outside.join(QLatin1Char('\n')).toStdString());
        EXPECT_FALSE(QFileInfo::exists(dataFolder + "/escape.txt"));
        EXPECT_FALSE(QFileInfo::exists("/tmp/escape.txt"));
        EXPECT_EQ(filesBelow(in), QStringList{"bad.xdf"});
    }
}

// Rows of the history and the collections open by their kind; a folder
// row finds the tab whose code is its fileId.
TEST_F(DocumentOpening, HistoryAndCollectionRowsOpenByKind)
{
    const QString pdf = t::writeOpeningPdf(dir + "/row.pdf", 3);
    const QString archive = packArchive("8180", "Row archive", dir + "/row.xdf");
    w->openDocumentWithFilePath(archive, nullptr);
    ASSERT_TRUE(reported(1));

    qn::HistoryFileModel folderRow;
    folderRow.type = "local-xdf";
    folderRow.fileId = "8180";
    qn::CollectionFileModel collected;
    collected.type = "local-xdf";
    collected.fileId = "8180";
    collected.currentPage = 1;
    w->tabView->selectTabViewItemAtIndex(0);
    w->SearchView->show();
    w->openPDFFileWithHistoryFileModel(folderRow);
    EXPECT_EQ(tabCount(), 2);
    EXPECT_EQ(selected(), 1);
    EXPECT_FALSE(w->SearchView->isVisible()) << "a history row hides the suggestions";
    w->tabView->selectTabViewItemAtIndex(0);
    w->openPDFFileWithCollectionFileModel(collected);
    EXPECT_EQ(tabCount(), 2);
    EXPECT_EQ(selected(), 1);
    EXPECT_EQ(document(1)->current, 1) << "the collection's page";

    qn::HistoryFileModel local;
    local.type = "local";
    local.fileRealPath = pdf;
    w->openPDFFileWithHistoryFileModel(local);
    ASSERT_EQ(tabCount(), 3);
    EXPECT_EQ(document(2)->filePath, pdf);

    qn::HistoryFileModel web;
    web.type = "web";
    web.fileId = "9190";
    w->openPDFFileWithHistoryFileModel(web);
    ASSERT_EQ(tabCount(), 4);
    EXPECT_EQ(document(3)->p_code, "9190");
    // The site cannot be reached here: the online opening ends with its notice.
    ASSERT_TRUE(t::waitUntil([&] { return tabCount() == 3; }));
    EXPECT_EQ(noticeTexts(), QStringList{QStringLiteral("文档信息获取失败，无法打开。")});
    closeNotices();

    // A folder row not open yet opens its folder in the cache folder.
    packArchive("8181", "Second", dir + "/second.xdf");
    qn::XDFRef::LoadXdfArchiveWithArchivePath(dir + "/second.xdf", qn::cacheFolder(), nullptr);
    qn::HistoryFileModel second;
    second.type = "local-xdf";
    second.fileId = "8181";
    w->openPDFFileWithHistoryFileModel(second);
    ASSERT_EQ(tabCount(), 4);
    EXPECT_EQ(document(3)->typeString, "local-xdf");
    EXPECT_EQ(document(3)->filePath, qn::cacheFolder() + "/8181") << "the folder, before the open completes";
    ASSERT_TRUE(reported(3));
    EXPECT_EQ(item(3)->titleLB->text(), "Second");

    // Other kinds, and codes that are not one folder name, open nothing.
    qn::HistoryFileModel other;
    other.type = "disk";
    other.fileId = "1";
    other.fileRealPath = pdf;
    qn::HistoryFileModel climbing;
    climbing.type = "local-xdf";
    climbing.fileId = "../8180";
    qn::HistoryFileModel noKind;
    noKind.fileId = "8180";
    for (const auto &row : {other, climbing, noKind})
        w->openPDFFileWithHistoryFileModel(row);
    EXPECT_EQ(tabCount(), 4);
}

// A collection row of a local file goes to its page in the new tab, though
// the file reports before its tab is in the window.
TEST_F(DocumentOpening, CollectionRowGoesToItsPage)
{
    qn::CollectionFileModel row;
    row.type = "local";
    row.fileRealPath = t::writeOpeningPdf(dir + "/pages.pdf", 8);
    row.currentPage = 5;
    w->openPDFFileWithCollectionFileModel(row);
    ASSERT_EQ(tabCount(), 2);
    ASSERT_TRUE(reported(1));
    MuDocumentController *d = document(1);
    EXPECT_EQ(d->current, 5);
    // The first layout pass and the tracking timer keep it there.
    ASSERT_TRUE(laidOutAndTracked(d));
    EXPECT_EQ(d->current, 5);
    EXPECT_NEAR(d->canvas()->visibleOrigin().y(), d->pageFrame(5).top() - 0, 11.0);

    // Past the end: the last page.
    row.currentPage = 1000;
    w->tabView->selectTabViewItemAtIndex(0);
    w->openPDFFileWithCollectionFileModel(row);
    EXPECT_EQ(d->current, 7);
}

// The callback belongs to its document: a tab closed before its document
// reports sends nothing to the tab that took its place, nor past the end.
TEST_F(DocumentOpening, ClosedTabBeforeTheReplyMovesNoOtherTab)
{
    const QString later = t::writeOpeningPdf(dir + "/later.pdf", 6);
    // What the online document would open with, once the site answers.
    const QString stand = t::writeOpeningPdf(dir + "/online.pdf", 6);
    qn::plistWriteFile(qn::cacheFolder() + "/4242/pageSize.plist",
                       QVariantList{QVariantMap{{"width", "600"}, {"height", "800"}, {"number", "0"}}});
    auto reply = [&](MuDocumentController *online) {
        online->folderDocumentOpened("4242", "Online", stand, qn::MuDocRef::initWithFilename(stand), "1", "", "Online",
                                     "pdf");
        QCoreApplication::processEvents();
    };

    qn::CollectionFileModel row;
    row.type = "web";
    row.fileId = "4242";
    row.currentPage = 4;
    // The site is slow to answer: the online tab still loads when it closes.
    qn::fakesite::FakeSite site;
    ASSERT_TRUE(site.start());
    site.onAct("/doc.php", "info", qn::fakesite::Reply::withStatus(500).after(10000));
    qn::SiteSettings::setSiteBase(site.baseUrl());

    // The online tab (index 1) closes; the local tab moves to index 1.
    w->openPDFFileWithCollectionFileModel(row);
    QPointer<MuDocumentController> online = document(1);
    ASSERT_TRUE(online);
    w->openDocumentWithFilePath(later, nullptr);
    ASSERT_TRUE(reported(2));
    MuDocumentController *local = document(2);
    ASSERT_TRUE(laidOutAndTracked(local));
    const double top = local->canvas()->visibleOrigin().y();
    w->tabViewDidRemovedTabBarItem(w->tabView, item(1));
    ASSERT_EQ(document(1), local);
    ASSERT_TRUE(online) << "deleted later";
    reply(online);
    EXPECT_EQ(local->current, 0);
    EXPECT_EQ(local->canvas()->visibleOrigin().y(), top);

    // The online tab is the last one when it closes.
    w->openPDFFileWithCollectionFileModel(row);
    online = document(2);
    ASSERT_TRUE(online);
    w->tabViewDidRemovedTabBarItem(w->tabView, item(2));
    ASSERT_EQ(w->documentControllers.size(), 2);
    reply(online);
    EXPECT_EQ(local->current, 0);
    flushDeletes();
    EXPECT_FALSE(online);

    // Left open, the reply takes the tab to the row's page, once.
    w->openPDFFileWithCollectionFileModel(row);
    online = document(2);
    reply(online);
    EXPECT_EQ(item(2)->titleLB->text(), "Online");
    EXPECT_EQ(item(2)->itemType(), "FILE-PDF");
    EXPECT_EQ(online->current, 4);
    online->gotoPage(1);
    reply(online);
    EXPECT_EQ(online->current, 1) << "a second report sends no second jump";
}

// The tab bar's add button and the open panel: one window-modal panel for
// the openable extensions in any case; a chosen file opens, a cancelled
// panel opens nothing.
TEST_F(DocumentOpening, OpenPanelOpensTheChosenFile)
{
    const QString folder = t::freshFolder("panel");
    const QString upper = t::writeOpeningPdf(folder + "/SHOUT.PDF", 1);
    t::writeOpeningPdf(folder + "/quiet.pdf", 1);
    t::writeFile(folder + "/skip.txt", "x");
    packArchive("1234", "Panel", folder + "/Packed.XdF");

    w->tabView->willAddNewTab();
    QFileDialog *panel = w->openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->parentWidget(), w->window());
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptOpen);
    w->openFile();
    EXPECT_EQ(w->window()->findChildren<QFileDialog *>().size(), 1) << "one panel at a time";

    panel->setDirectory(folder);
    auto *list = panel->findChild<QListView *>("listView");
    ASSERT_NE(list, nullptr);
    auto shown = [&] {
        QStringList names;
        for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r)
            names << list->model()->index(r, 0, list->rootIndex()).data().toString();
        names.sort();
        return names;
    };
    EXPECT_TRUE(t::waitUntil([&] { return shown().size() == 3; }));
    EXPECT_EQ(shown(), (QStringList{"Packed.XdF", "SHOUT.PDF", "quiet.pdf"}));

    panel->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(tabCount(), 1);

    w->openFile();
    panel = w->openPanel();
    ASSERT_NE(panel, nullptr);
    panel->setDirectory(folder);
    panel->selectFile(upper);
    static_cast<QDialog *>(panel)->accept();
    ASSERT_TRUE(t::waitUntil([&] { return tabCount() == 2; }));
    EXPECT_EQ(document(1)->filePath, upper);
    EXPECT_TRUE(t::waitUntil([&] { return w->openPanel() == nullptr; }));
}

// The controller's ties to the window: its delegate while its tab is
// selected, and its callbacks.
TEST_F(DocumentOpening, DocumentControllersAreWiredToTheWindow)
{
    const QString a = t::writeOpeningPdf(dir + "/a.pdf", 2);
    const QString b = t::writeOpeningPdf(dir + "/b.pdf", 2);
    w->openDocumentWithFilePath(a, nullptr);
    w->openDocumentWithFilePath(b, nullptr);
    ASSERT_TRUE(reported(2));
    EXPECT_EQ(document(2)->delegate, w.get());
    EXPECT_EQ(document(1)->delegate, nullptr) << "dropped when its view left the window";
    w->tabView->selectTabViewItemAtIndex(1);
    EXPECT_EQ(document(1)->delegate, w.get());
    EXPECT_EQ(document(2)->delegate, nullptr);

    // The toolbar's open panel reaches the window through the delegate.
    const QString c = t::writeOpeningPdf(dir + "/c.pdf", 1);
    ASSERT_TRUE(document(1)->delegate->answers(qn::MuToolViewDegate::Message::openFileWithPath));
    document(1)->delegate->openFileWithPath(c, nullptr);
    ASSERT_EQ(tabCount(), 4);
    EXPECT_EQ(document(3)->filePath, c);

    // A file handed over by the membership panel opens as a document.
    const QString d = t::writeOpeningPdf(dir + "/d.pdf", 1);
    ASSERT_TRUE(document(1)->fileurl);
    document(1)->fileurl(d, 1);
    ASSERT_EQ(tabCount(), 5);
    EXPECT_EQ(document(4)->filePath, d);

    // A page collected twice is stored once.
    qn::CollectionFileModel page;
    page.fileId = "1700000000";
    page.fileName = "a";
    page.type = "local";
    page.fileCachePath = "";
    page.fileRealPath = a;
    page.fileFormat = "PDF";
    page.pageCount = 2;
    page.currentPage = 1;
    ASSERT_TRUE(document(1)->addCollectionModel);
    document(1)->addCollectionModel("local", page);
    document(1)->addCollectionModel("local", page);
    const QList<qn::CollectionFileModel> rows =
        qn::SQLTool::sharedSQLTool().searchCollectionModelWithFileName(QString("a"), 1, QString("local"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().subTitle, QString(""));
    EXPECT_TRUE(rows.first().createTime.has_value());
}

} // namespace

// Without a site an online document cannot open: each try says so once and
// leaves no tab; a document already open is still selected.
TEST_F(DocumentOpening, WithoutASiteOnlineOpensSaySo)
{
    w->openDocumentWithPid("77", nullptr);
    ASSERT_EQ(tabCount(), 2);
    qn::SiteSettings::reset();
    for (int attempt = 0; attempt < 2; ++attempt) {
        w->openDocumentWithPid("78", nullptr);
        EXPECT_EQ(tabCount(), 2);
        EXPECT_EQ(noticeTexts(), QStringList{QStringLiteral("未配置站点，无法使用在线功能。")});
        closeNotices();
    }
    w->openDocumentWithPid("77", nullptr);
    EXPECT_EQ(tabCount(), 2);
    EXPECT_TRUE(noticeTexts().isEmpty());
}

// A file or archive with nothing to show gets the notice that says why,
// and no tab stays behind.
TEST_F(DocumentOpening, DocumentsWithNothingToShowSaySoAndCloseTheirTab)
{
    const QString damaged = QStringLiteral("文档已损坏，无法打开。");
    const QString encrypted = QStringLiteral("文档已加密，暂不支持打开。");
    const QByteArray pdf = [&] {
        QFile file(t::writeOpeningPdf(dir + "/whole.pdf", 3));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(pdf.isEmpty());
    t::writeFile(dir + "/truncated.pdf", pdf.left(pdf.size() / 3));
    t::writeFile(dir + "/empty.pdf", QByteArray());
    t::writeFile(dir + "/text.pdf", QByteArray("just some notes\n").repeated(40));
    const QByteArray locked = (dir + "/locked.pdf").toUtf8();
    t::runFixtureWriter([&](fz_context *ctx, char *err, size_t errlen) {
        return qn_fx_write_encrypted_pdf(ctx, locked.constData(), "secret", "owner", err, errlen);
    });
    // Archives of a document folder whose ybs index is garbage, or holds
    // no page.
    const QString garbage = t::writeDocumentFolder(t::freshFolder("src-6101"), "6101", "Garbage");
    t::writeFile(garbage + "/doc.ybs", QByteArray("\x07garbage index\xff", 15).repeated(30));
    ASSERT_TRUE(qn::XDFRef::PackXdfArchiveWithDir(garbage, dir + "/garbage.xdf"));
    packArchive("6102", "Empty", dir + "/empty.xdf", 0);

    const struct {
        const char *name;
        QString notice;
    } cases[] = {
        {"truncated.pdf", damaged}, {"empty.pdf", damaged},   {"text.pdf", damaged},
        {"locked.pdf", encrypted},  {"garbage.xdf", damaged}, {"empty.xdf", damaged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        w->openDocumentWithFilePath(dir + "/" + c.name, nullptr);
        ASSERT_TRUE(t::waitUntil([&] { return !notices().isEmpty(); }));
        EXPECT_EQ(noticeTexts(), QStringList{c.notice});
        EXPECT_EQ(notices().first()->text(), QStringLiteral("提示"));
        flushDeletes();
        EXPECT_EQ(tabCount(), 1);
        EXPECT_EQ(w->documentControllers.size(), 1);
        EXPECT_EQ(selected(), 0);
        // Nor a folder holding only what the opening made.
        EXPECT_FALSE(QFileInfo::exists(qn::cacheFolder() + "/" + QFileInfo(c.name).completeBaseName()));
        closeNotices();
    }
    // A sound document still opens after them.
    w->openDocumentWithFilePath(dir + "/whole.pdf", nullptr);
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(document(1)->layout.pageCount, 3);
    EXPECT_TRUE(notices().isEmpty());
}

namespace {

// A binary plist: an array of n references to one ASCII string of len bytes.
QByteArray sharedStringPlist(int n, int len)
{
    const auto be = [](quint64 v, int size) {
        QByteArray out;
        for (int i = size - 1; i >= 0; --i)
            out += char(v >> (8 * i));
        return out;
    };
    QByteArray out("bplist00");
    out += QByteArray(1, char(0xAF)) + char(0x12) + be(quint64(n), 4) + QByteArray(n, char(1));
    const quint64 stringAt = quint64(out.size());
    out += QByteArray(1, char(0x5F)) + char(0x12) + be(quint64(len), 4) + QByteArray(len, 'a');
    const quint64 table = quint64(out.size());
    out += be(8, 8) + be(stringAt, 8);
    return out + QByteArray(6, 0) + char(8) + char(1) + be(2, 8) + be(0, 8) + be(table, 8);
}

} // namespace

// An archive that unpacks ends within seconds with its pages or with the
// damaged notice, and no tab left loading: nothing later completes an
// unpacked folder, so no step may wait for it. Page sizes that cannot be
// read are measured from the document.
TEST_F(DocumentOpening, UnpackedFoldersOpenOrSaySoWithinSeconds)
{
    const QString damaged = QStringLiteral("文档已损坏，无法打开。");
    const auto information = [](const QByteArray &xml) {
        return [xml](const QString &folder) { t::writeFile(folder + "/docSrc.xml", xml); };
    };
    const struct {
        const char *name;
        std::function<void(const QString &)> spoil;
        bool opens;
    } cases[] = {
        // What the fuzz seeds' packed archive holds.
        {"information without a code", information("<docSrc><title>t</title></docSrc>"), false},
        {"information that is no XML", information("not a document <"), false},
        {"a code naming another folder",
         information("<root><p_code>6299</p_code><p_name>Elsewhere</p_name><p_pagecount>2</p_pagecount></root>"),
         false},
        {"no page sizes", [](const QString &folder) { QFile::remove(folder + "/pageSize.plist"); }, false},
        {"no index", [](const QString &folder) { QFile::remove(folder + "/doc.ybs"); }, false},
        {"page sizes sharing one string a hundred thousand times",
         [](const QString &folder) { t::writeFile(folder + "/pageSize.plist", sharedStringPlist(100000, 4096)); },
         true},
    };
    int code = 6201;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = QString::number(code++);
        const QString folder = t::writeDocumentFolder(t::freshFolder("src-" + key), key, "Spoiled");
        c.spoil(folder);
        const QString archive = dir + "/" + key + ".xdf";
        ASSERT_TRUE(qn::XDFRef::PackXdfArchiveWithDir(folder, archive));
        w->openDocumentWithFilePath(archive, nullptr);
        if (c.opens) {
            ASSERT_TRUE(reported(1));
            EXPECT_EQ(document(1)->layout.pageCount, 2);
            EXPECT_EQ(document(1)->layout.PortraitPageSizeArr.size(), 2);
            EXPECT_TRUE(notices().isEmpty());
            w->tabViewDidRemovedTabBarItem(w->tabView, item(1));
            flushDeletes();
            continue;
        }
        ASSERT_TRUE(t::waitUntil([&] { return !notices().isEmpty(); }));
        EXPECT_EQ(noticeTexts(), QStringList{damaged});
        flushDeletes();
        EXPECT_EQ(tabCount(), 1);
        EXPECT_EQ(w->documentControllers.size(), 1);
        closeNotices();
    }
}

// The window hands a document the area its pages really have (no menu
// bar, the shown bars and the scroll bar taken off), on resizes and on
// selecting its tab, and stores the same numbers; a Letter page in fit
// page, and facing pages, fit inside the viewport.
TEST_F(DocumentOpening, DocumentsGetTheirRealViewportAndFitPageFits)
{
    // Wide enough for two Letter pages side by side at the view's height.
    w->window()->resize(1400, 800);
    const QString path = t::writeOpeningPdf(dir + "/letter.pdf", 4, QSizeF(612, 792));
    w->openDocumentWithFilePath(path, nullptr);
    ASSERT_TRUE(reported(1));
    MuDocumentController *doc = document(1);
    const auto check = [&](const char *when, bool stored) {
        SCOPED_TRACE(when);
        QCoreApplication::processEvents();
        const QSizeF real = doc->documentArea();
        ASSERT_FALSE(real.isEmpty());
        EXPECT_EQ(QSizeF(doc->layout.screenWidth, doc->layout.screenHeight), real);
        EXPECT_EQ(w->documentArea().size(), real.toSize());
        if (stored) {
            w->flushScreenInfo();
            const QVariantMap info = qn::plistReadFile(w->screenInfoPath(), qn::kSettingsPlistBound).toMap();
            EXPECT_EQ(info.value("quillnest-mainWidth").toString(), QString::number(real.width()));
            EXPECT_EQ(info.value("quillnest-mainHeight").toString(), QString::number(real.height()));
        }
        for (const int columns : {1, 2}) {
            if (columns == 1)
                doc->scaleToAdaptPage();
            else
                doc->doublePageWithToolView(nullptr);
            QCoreApplication::processEvents();
            const QSize viewport = doc->canvas()->viewport()->size();
            for (const int page : {0, columns - 1}) {
                const QRectF frame = doc->pageFrame(page);
                EXPECT_LE(frame.height(), viewport.height()) << columns << " columns";
                EXPECT_LE(frame.right(), viewport.width()) << columns << " columns";
                EXPECT_GE(frame.left(), 0) << columns << " columns";
            }
        }
        doc->singlePageWithToolView(nullptr);
    };
    check("opened", false);
    w->window()->resize(1500, 700);
    check("resized", true);
    w->tabView->selectTabViewItemAtIndex(0);
    w->window()->resize(1300, 760);
    w->tabView->selectTabViewItemAtIndex(1);
    check("selected again", false);
}

// A slow opening turn runs on the engine queue while the window goes on:
// the tab shows its loading state at once; opening the same file again
// selects that tab; every caller's callback runs once, in order, on the
// opened document; a tab closed while its turn runs lets the result go;
// a file with nothing to show still says so.
TEST_F(DocumentOpening, OpensInProgressKeepTheWindowFree)
{
    const QString path = t::writeOpeningPdf(dir + "/slow.pdf", 8);
    const QString other = t::writeOpeningPdf(dir + "/closed.pdf", 4);
    t::writeFile(dir + "/broken.pdf", QByteArray("not a document\n").repeated(20));
    qn::drainEngineWork();
    const int documents = qn::MuDocRef::liveDocuments();
    struct Delay {
        Delay() { qn::DocumentSession::setOpenTurnDelayForTesting(400); }
        ~Delay() { qn::DocumentSession::setOpenTurnDelayForTesting(0); }
    } delay;

    QList<QString> calls;
    auto rowAt = [&](int page) {
        qn::CollectionFileModel row;
        row.type = "local";
        row.fileRealPath = path;
        row.currentPage = page;
        return row;
    };
    w->openDocumentWithFilePath(path, [&](quint64 i) { calls << QString("first %1 at %2").arg(i).arg(document(i)->current); });
    // The call does not wait for the turn: the tab is there, still opening.
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_EQ(tabCount(), 2);
    MuDocumentController *d = document(1);
    EXPECT_TRUE(d->isOpening());
    ASSERT_TRUE(d->indicatorView);
    EXPECT_TRUE(d->indicatorView->isVisible());

    // Again while it opens: the same tab, selected; the row's page is gone
    // to once the document is there.
    w->tabView->selectTabViewItemAtIndex(0);
    w->openPDFFileWithCollectionFileModel(rowAt(5));
    w->openDocumentWithFilePath(path, [&](quint64 i) { calls << QString("again %1 at %2").arg(i).arg(document(i)->current); });
    EXPECT_EQ(tabCount(), 2);
    EXPECT_EQ(selected(), 1);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(d->isOpening());

    ASSERT_TRUE(t::waitUntil([&] { return calls.size() == 2; }));
    // No third call: the turns have run and what they posted has been delivered.
    qn::drainEngineWork();
    ASSERT_TRUE(t::deliverPostedSoFar());
    EXPECT_EQ(calls, (QList<QString>{"first 1 at 0", "again 1 at 5"}));
    EXPECT_FALSE(d->isOpening());
    EXPECT_FALSE(d->indicatorView);
    EXPECT_EQ(d->layout.pageCount, 8);
    EXPECT_EQ(d->current, 5);

    // Closed while its turn runs: nothing reaches the tab that took its
    // place, and the document is let go.
    bool closedDone = false;
    w->openDocumentWithFilePath(other, [&](quint64) { closedDone = true; });
    ASSERT_EQ(tabCount(), 3);
    QPointer<MuDocumentController> closing = document(2);
    w->tabViewDidRemovedTabBarItem(w->tabView, item(2));
    EXPECT_EQ(tabCount(), 2);
    // Its turn has run and its result has come back to the main thread.
    qn::drainEngineWork();
    ASSERT_TRUE(t::deliverPostedSoFar());
    flushDeletes();
    EXPECT_FALSE(closing);
    EXPECT_FALSE(closedDone);
    EXPECT_EQ(d->current, 5);
    for (int i = 0; i < 2; ++i) {
        qn::drainEngineWork();
        flushDeletes();
    }
    qn::drainEngineWork();
    EXPECT_EQ(qn::MuDocRef::liveDocuments(), documents + 1);

    // Nothing to show: loading first, then the notice, and no tab stays.
    w->openDocumentWithFilePath(dir + "/broken.pdf", nullptr);
    ASSERT_EQ(tabCount(), 3);
    EXPECT_TRUE(document(2)->isOpening());
    ASSERT_TRUE(t::waitUntil([&] { return !noticeTexts().isEmpty(); }));
    EXPECT_EQ(noticeTexts(), QStringList{QStringLiteral("文档已损坏，无法打开。")});
    EXPECT_TRUE(t::waitUntil([&] { return tabCount() == 2; }));
}

// Only a regular file (links followed) is opened: a pipe named like a
// document would hold the engine's worker in its first read.
TEST(LocalFileKinds, OnlyRegularFilesAreOpened)
{
    const QString dir = t::freshFolder("kinds");
    ASSERT_TRUE(t::writeFile(dir + "/a.pdf", "%PDF-1.4\n"));
    ASSERT_TRUE(t::writeFile(dir + "/b.xdf", "x"));
    ASSERT_TRUE(t::writeFile(dir + "/c.txt", "x"));
    ASSERT_TRUE(QDir().mkpath(dir + "/folder.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/pipe.pdf").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(dir + "/a.pdf", dir + "/link.pdf"));
    const struct {
        const char *name;
        qn::LocalFileKind kind;
    } cases[] = {
        {"a.pdf", qn::LocalFileKind::Document},   {"link.pdf", qn::LocalFileKind::Document},
        {"b.xdf", qn::LocalFileKind::Archive},    {"c.txt", qn::LocalFileKind::Unsupported},
        {"gone.pdf", qn::LocalFileKind::Missing}, {"folder.pdf", qn::LocalFileKind::Missing},
        {"pipe.pdf", qn::LocalFileKind::Missing},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qn::localFileKind(dir + "/" + c.name), c.kind) << c.name;
}
