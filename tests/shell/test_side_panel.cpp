/*
 * Exercises the main window's side panel: the collection list backed by the shared SQL store, the
 * outline list, the annotation list, and how opening or closing the panel resizes an open
 * document's layout. The fixture clears every stored collection row, builds a main window whose
 * collection menu switches go to a recorder, and gives each test a fresh folder. Tests write
 * fixture PDFs and open them through the window. They wait until the new tab reports a FILE- item
 * type, then drive the real widgets by clicks, key presses and setCurrentIndex. They then read
 * back the list controllers' dataList and selectCellIndex and the document's current page. The
 * last two tests build cells on their own, without a window.
 */
#include "AppPaths.h"
#include "CatalogViewController.h"
#include "CollectViewController.h"
#include "CollectionAddWindowController.h"
#include "DocumentSession.h"
#include "FileModels.h"
#include "MainWindowController.h"
#include "MainWindowDelegate.h"
#include "MuDocumentController.h"
#include "MuScrollView.h"
#include "MuPostilParserTool.h"
#include "NamedImages.h"
#include "NoteListViewController.h"
#include "OpenChecks.h"
#include "PXMButton.h"
#include "PXMTabBarItem.h"
#include "PXMTabView.h"
#include "PostilStoreFormat.h"
#include "SQLTool.h"
#include "SideBarController.h"
#include "SidePanelCells.h"
#include "TestEnv.h"
#include "fixture_documents.h"
#include "pdf_fixture.h"
#include "support_opening.h"
#include "support_shell.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using qn::CatalogModel;
using qn::CollectionFileModel;
using qn::MuDocumentController;
namespace t = qn::test;

namespace {

// The collection menu switches the window sends, in order.
struct MenuRecorder : qn::MainWindowDelegate {
    // Tags of the menu switch calls in arrival order; tests clear it before an action and compare
    // the whole list afterwards.
    QStringList heard;
    // Claims only the four collection-item messages, so these switches are the only calls this
    // recorder receives through answers.
    bool answers(Message m) const override
    {
        return m == ShowAddCollectionItem || m == HiddenAddCollectionItem || m == ShowDeleteCollectionItem ||
               m == HiddenDeleteCollectionItem;
    }
    // Each switch appends one short tag, so a test can check both which switches came and in what
    // order.
    void showAddCollectionItem() override { heard << "showAdd"; }
    void hiddenAddCollectionItem() override { heard << "hideAdd"; }
    void showDeleteCollectionItem() override { heard << "showDelete"; }
    void hiddenDeleteCollectionItem() override { heard << "hideDelete"; }
};

// A PDF of pageCount pages with the given outline.
QString writeOutlinedPdf(const QString &path, int pageCount, const qn_fx_outline *outline, int count)
{
    // Every page is 600 by 800 with no content; the trailing null pointers and zero counts leave
    // the other page fields empty.
    std::vector<qn_fx_page> pages(size_t(pageCount), qn_fx_page{600, 800, nullptr, 0, nullptr, 0});
    // writeFixtureFile hands the lambda a context, the output file and an error buffer; its
    // returned QString is the path the tests then open.
    return t::writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_pdf(ctx, file, pages.data(), pageCount, outline, count, err, errlen);
    });
}

// Fixture owning one main window per test, plus helpers that open files, wait for tabs and reach
// the side bar's list controllers.
class SidePanel : public ::testing::Test {
protected:
    // The launch flag and screen info are set before the window is built below, so the constructor
    // sees them on every run.
    void SetUp() override
    {
        t::setLaunchedBefore(true);
        t::removeScreenInfo();
        // The SQL store is a shared singleton that outlives each test, so its collection rows are
        // removed here; tests count rows absolutely.
        qn::SQLTool &store = qn::SQLTool::sharedSQLTool();
        for (const CollectionFileModel &row : store.searchCollectionDatalist())
            store.deleteDataWithCollectionFileModel(row);
        w = std::make_unique<qn::MainWindowController>(services);
        // The recorder is attached before showWindow, so any collection switch sent from then on
        // is heard.
        w->delegate = &menu;
        w->showWindow();
        // A fixed size gives each test the same starting widths, which the width checks below
        // compare against.
        w->window()->resize(1000, 800);
        dir = t::freshFolder("sidepanel");
    }
    void TearDown() override
    {
        // Message boxes a test left open are closed before the window they belong to is destroyed.
        for (QMessageBox *box : w->window()->findChildren<QMessageBox *>())
            box->close();
        w.reset();
        // Deferred deletions are processed here, so no widget from this test survives into the
        // next.
        t::flushDeletes();
    }

    // Index 0 is the home tab, so a count of 1 means no document is open.
    qsizetype tabCount() const { return w->tabView->tabViewItems().size(); }
    MuDocumentController *document(qsizetype i) const
    {
        // Indexes past the end give null, and qobject_cast also gives null for a controller of
        // another kind.
        return i < w->documentControllers.size() ? qobject_cast<MuDocumentController *>(w->documentControllers.at(i))
                                                  : nullptr;
    }
    bool reported(qsizetype i) const
    {
        // A tab counts as reported once it exists and its item type starts with "FILE-"; the open
        // is then finished.
        const bool ok = t::waitUntil([&] {
            qn::PXMTabBarItem *item = w->tabView->tabViewItemAtIndex(i);
            return item && item->itemType().startsWith("FILE-");
        });
        // One more event pass lets work queued by the finished open land before the caller
        // inspects the tab.
        QCoreApplication::processEvents();
        return ok;
    }
    // Opens a local file in a new tab and waits for it.
    MuDocumentController *open(const QString &path)
    {
        // The new tab lands at the old count: with only the home tab, the count is 1 and the
        // document goes to index 1.
        const qsizetype before = tabCount();
        w->openDocumentWithFilePath(path, nullptr);
        // EXPECT rather than ASSERT because the helper returns a value; on a timeout it still
        // returns what sits at that index, possibly null, and callers assert on it.
        EXPECT_TRUE(reported(before));
        return document(before);
    }
    QStringList noticeTexts() const
    {
        QStringList out;
        for (QMessageBox *box : w->window()->findChildren<QMessageBox *>())
            if (box->isVisible())
                out << box->informativeText();
        return out;
    }
    qn::CollectViewController *collections() { return w->sideBarV()->collectC; }
    qn::CatalogViewController *outline() { return w->sideBarV()->catalogC; }
    // The document's collection record, as the open fills it for a file.
    static void giveRecord(MuDocumentController *d, const QString &path)
    {
        // Fields are filled the way an open of a local file fills them; currentPage copies the
        // zero-based current page, so gotoPage(2) stores 2.
        CollectionFileModel record;
        record.type = "local";
        record.fileId = "0";
        record.fileName = QFileInfo(path).completeBaseName();
        record.fileCachePath = "";
        record.fileRealPath = path;
        record.fileFormat = "PDF";
        record.pageCount = quint64(d->getTotalPageCount());
        record.currentPage = quint64(d->current);
        d->collectionFileModel = record;
    }
    // ASSERT_TRUE inside a void helper returns only from the helper, not from the calling test.
    void confirmSheet(const QString &name)
    {
        // The sheet must already be up, from addFileToCollectionView.
        ASSERT_TRUE(w->collectionAddWC);
        w->collectionAddWC->nameTextField->setText(name);
        // Clicking the confirm button stores or renames the entry and drops the sheet; the event
        // pass lets that finish.
        QTest::mouseClick(w->collectionAddWC->ensureButton, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the recorder, declared before w, outlives the
    // window that points at it.
    std::shared_ptr<t::FakeStartServices> services = std::make_shared<t::FakeStartServices>();
    MenuRecorder menu;
    std::unique_ptr<qn::MainWindowController> w;
    QString dir;
};

TEST_F(SidePanel, CollectedPageIsStoredOnceNamedAndReopensAtItsPage)
{
    // Six pages; gotoPage(2) is zero-based, so the sheet below names page 3 (2 + 1).
    const QString pdf = t::writeOpeningPdf(dir + "/pages.pdf", 6);
    MuDocumentController *d = open(pdf);
    ASSERT_TRUE(d);
    d->gotoPage(2);
    giveRecord(d, pdf);

    w->addFileToCollectionView();
    ASSERT_TRUE(w->collectionAddWC);
    // The prompt shows the one-based page: current 2 gives 3.
    EXPECT_EQ(w->collectionAddWC->messageLB->text(), "添加第3页到收藏夹，请输入书签名称（可选）：");
    EXPECT_TRUE(w->collectionAddWC->isVisible());
    EXPECT_EQ(w->collectionAddWC->windowModality(), Qt::WindowModal);
    // Confirming drops the sheet, so collectionAddWC reads as null afterwards.
    confirmSheet("mark");
    EXPECT_FALSE(w->collectionAddWC) << "the sheet is dropped once confirmed";

    qn::SQLTool &store = qn::SQLTool::sharedSQLTool();
    QList<CollectionFileModel> rows = store.searchCollectionDatalist();
    ASSERT_EQ(rows.size(), 1);
    // The stored page stays zero-based: 2, not the 3 shown in the prompt.
    EXPECT_EQ(rows.first().currentPage, 2u);
    EXPECT_EQ(rows.first().subTitle, QString("mark"));
    EXPECT_EQ(rows.first().fileRealPath, pdf);

    // Again on the same page: the entry is renamed, not doubled; the open's
    // own record of the page adds nothing either.
    w->addFileToCollectionView();
    confirmSheet("mark2");
    // The open set this callback on the document; calling it with the same local record must not
    // add a second row.
    ASSERT_TRUE(d->addCollectionModel);
    d->addCollectionModel("local", *d->collectionFileModel);
    QCoreApplication::processEvents();
    rows = store.searchCollectionDatalist();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().subTitle, QString("mark2"));

    // Cancelling stores nothing and drops the sheet.
    w->addFileToCollectionView();
    w->collectionAddWC->nameTextField->setText("never");
    QTest::mouseClick(w->collectionAddWC->cancelButton, Qt::LeftButton);
    EXPECT_FALSE(w->collectionAddWC);
    // Esc cancels the same way.
    w->addFileToCollectionView();
    QTest::keyClick(w->collectionAddWC->nameTextField, Qt::Key_Escape);
    EXPECT_FALSE(w->collectionAddWC);
    // Neither the cancelled sheet nor the Esc sheet changed the single row, so it still reads
    // "mark2".
    EXPECT_EQ(store.searchCollectionDatalist().first().subTitle, QString("mark2"));

    // The menu's "show collections" lists it on tab 2.
    w->showCollectionView(nullptr);
    EXPECT_TRUE(w->isSidePanelOpen());
    EXPECT_EQ(w->sideBarV()->selectedIndex(), 2);
    // The panel is open, so refreshing reloads the rows from the store.
    w->refreshCollectionView();
    ASSERT_EQ(collections()->numberOfRows(), 1);
    qn::CollectionCellView *cell = collections()->cellForRow(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->fileNameLabel->text(), "pages");
    // The detail is the subtitle followed by the one-based page in parentheses: page index 2 shows
    // as 3.
    EXPECT_EQ(cell->fileDetailLabel->text(), "mark2(第3页)");

    // Closed and chosen from the list: the file opens again at page 3.
    w->closeDocumentTab(d);
    t::flushDeletes();
    ASSERT_EQ(tabCount(), 1);
    // Choosing the row opens a tab at once, so the count is 2 immediately; reported then waits for
    // the load to finish.
    collections()->tableView->setCurrentRow(0);
    ASSERT_EQ(tabCount(), 2);
    ASSERT_TRUE(reported(1));
    // The reopened document lands on the stored zero-based page 2.
    EXPECT_EQ(document(1)->current, 2);
    EXPECT_EQ(document(1)->filePath, pdf);
}

TEST_F(SidePanel, OutlineRowsGoToTheirPagesAndListEveryEntry)
{
    // Ten levels in a chain (depths 0 to 9), and two thousand entries
    // beside it.
    std::deque<qn_fx_outline> chain;
    // Titles live in a vector of strings that stays untouched while the nodes point into it, so
    // the c_str pointers stay valid. The deque's push_front does not move existing elements, so
    // each child pointer stays valid too.
    std::vector<std::string> titles;
    // titles[0] is "Level 10" and titles[9] is "Level 1".
    for (int level = 10; level >= 1; --level) {
        titles.push_back("Level " + std::to_string(level));
    }
    // Built from the deepest node up: the first pass pushes "Level 10" with page 9 and no child;
    // the last pushes "Level 1" with page 0 and one child, "Level 2".
    for (int level = 10; level >= 1; --level) {
        const qn_fx_outline *child = chain.empty() ? nullptr : &chain.front();
        chain.push_front({titles[size_t(10 - level)].c_str(), level - 1, nullptr, child, child ? 1 : 0});
    }
    const int extra = 2000;
    std::vector<std::string> names;
    for (int i = 0; i < extra; ++i)
        names.push_back("Entry " + std::to_string(i));
    std::vector<qn_fx_outline> top;
    // Only the chain's head goes in top; the nine nodes below it come in through child pointers,
    // giving 10 + 1 + 2000 rows in all.
    top.push_back(chain.front());
    top.push_back({"<b>Four</b> & more", 3, nullptr, nullptr, 0});
    for (int i = 0; i < extra; ++i)
        top.push_back({names[size_t(i)].c_str(), i % 12, nullptr, nullptr, 0});
    // Every outline node is a flat record of title, page index, a null field, child pointer and
    // child count, so the ten nested levels are reached only through child pointers.
    const QString pdf = writeOutlinedPdf(dir + "/outlined.pdf", 12, top.data(), int(top.size()));
    MuDocumentController *d = open(pdf);
    ASSERT_TRUE(d);

    w->showCatalogView();
    EXPECT_EQ(w->sideBarV()->selectedIndex(), 0);
    qn::CatalogViewController *list = outline();
    ASSERT_EQ(list->numberOfRows(), 10 + 1 + extra);
    EXPECT_EQ(list->dataList, d->outlines);
    // Titles are indented 4 spaces per depth, capped at 32: depth 7 ("Level 8") gets 28, depths 8
    // and 9 both get 32.
    const QString deepest = QString(32, ' ');
    EXPECT_EQ(list->dataList.at(7).title, QString(28, ' ') + "Level 8");
    EXPECT_EQ(list->dataList.at(8).title, deepest + "Level 9");
    EXPECT_EQ(list->dataList.at(9).title, deepest + "Level 10");
    // The flat entries follow the chain in order, with no indentation.
    EXPECT_EQ(list->dataList.last().title, "Entry 1999");

    // The markup-like title shows as typed; its page label counts from 1.
    qn::CatalogCellView *cell = list->cellForRow(10);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleLabel->text(), "<b>Four</b> & more");
    EXPECT_EQ(cell->titleLabel->textFormat(), Qt::PlainText);
    // The page label is the page index plus one: 3 shows as "4".
    EXPECT_EQ(cell->pageLabel->text(), "4");
    EXPECT_EQ(list->cellForRow(0)->pageLabel->text(), "1") << "the first page";

    // Selecting row 10 records it as chosen and moves the document to page index 3.
    list->tableView->setCurrentIndex(list->tableView->model()->index(10, 0));
    EXPECT_EQ(list->selectCellIndex, 10);
    EXPECT_EQ(d->current, 3);
    // The selected row again sends nothing; another row and back does.
    d->gotoPage(7);
    list->tableView->setCurrentIndex(list->tableView->model()->index(10, 0));
    EXPECT_EQ(d->current, 7);
    list->tableView->setCurrentIndex(list->tableView->model()->index(0, 0));
    EXPECT_EQ(d->current, 0);
    list->tableView->setCurrentIndex(list->tableView->model()->index(10, 0));
    EXPECT_EQ(d->current, 3);

    // A shorter list keeps the index; the home tab gives an empty outline.
    list->setDataList(list->dataList.mid(0, 2));
    EXPECT_EQ(list->selectCellIndex, 10);
    // Selecting the home tab clears the outline list.
    w->tabView->selectTabViewItemAtIndex(0);
    EXPECT_EQ(list->numberOfRows(), 0);
}

// An outline cut at its bound lists its first entries and, last, a greyed
// row that says so, shown whole and without a page: it cannot be chosen,
// by the pointer or otherwise, and the rows before it still go to their
// pages.
TEST_F(SidePanel, AnOutlineCutAtItsBoundEndsWithARowThatCannotBeChosen)
{
    // The session keeps at most limit outline entries; the fixture writes three more than that.
    const int limit = 5;
    qn::DocumentSession::setOutlineEntryLimitForTesting(limit);
    // The destructor puts the limit back to 0 on every exit from the test, including a failed
    // ASSERT.
    struct Restore {
        ~Restore() { qn::DocumentSession::setOutlineEntryLimitForTesting(0); }
    } restore;
    std::vector<std::string> names;
    // Eight entries, on pages i % 4 of a four-page PDF.
    for (int i = 0; i < limit + 3; ++i)
        names.push_back("Entry " + std::to_string(i));
    std::vector<qn_fx_outline> top;
    for (int i = 0; i < limit + 3; ++i)
        top.push_back({names[size_t(i)].c_str(), i % 4, nullptr, nullptr, 0});
    MuDocumentController *d = open(writeOutlinedPdf(dir + "/long.pdf", 4, top.data(), int(top.size())));
    ASSERT_TRUE(d);
    w->showCatalogView();
    qn::CatalogViewController *list = outline();
    // Waited for because the outline can come in after the tab reports; limit + 1 = 6 rows, five
    // entries and the notice row.
    ASSERT_TRUE(t::waitUntil([&] { return list->numberOfRows() == limit + 1; })) << list->numberOfRows();
    EXPECT_EQ(list->dataList, d->outlines);
    // Row 4 is the last kept entry; entries 5 to 7 are dropped.
    EXPECT_EQ(list->dataList.at(limit - 1).title, "Entry 4");

    qn::CatalogCellView *cell = list->cellForRow(limit);
    ASSERT_TRUE(cell);
    const QString notice = cell->titleLabel->text();
    // The notice names the bound, here 5.
    EXPECT_TRUE(notice.contains(QString::number(limit))) << notice.toStdString();
    EXPECT_TRUE(cell->pageLabel->text().isEmpty());
    EXPECT_FALSE(cell->titleLabel->isEnabled());
    // The whole notice must fit the label's width, not be elided.
    EXPECT_LE(cell->titleLabel->fontMetrics().horizontalAdvance(notice), cell->titleLabel->width()) << "not cut";
    // The one reused cell shows an ordinary row as before.
    cell = list->cellForRow(2);
    EXPECT_TRUE(cell->titleLabel->isEnabled());
    EXPECT_EQ(cell->titleLabel->width(), 270);
    EXPECT_EQ(cell->pageLabel->text(), "3");

    QAbstractItemModel *model = list->tableView->model();
    // The model flags the notice row as not selectable, while ordinary rows stay selectable.
    EXPECT_FALSE(model->flags(model->index(limit, 0)) & Qt::ItemIsSelectable);
    EXPECT_TRUE(model->flags(model->index(2, 0)) & Qt::ItemIsSelectable);
    // Row 2 goes to page 2 % 4 = 2.
    list->tableView->setCurrentIndex(model->index(2, 0));
    EXPECT_EQ(list->selectCellIndex, 2);
    EXPECT_EQ(d->current, 2);
    // The document moves away, so any navigation caused by the notice row would show up.
    d->gotoPage(3);
    const QRect last = list->tableView->visualRect(model->index(limit, 0));
    ASSERT_FALSE(last.isEmpty());
    // A click on the notice row keeps both the chosen row at 2 and the page at 3.
    QTest::mouseClick(list->tableView->viewport(), Qt::LeftButton, {}, last.center());
    EXPECT_EQ(list->selectCellIndex, 2);
    EXPECT_EQ(d->current, 3);
    // Even called directly with the notice row, the handler only resets the chosen row to -1 and
    // does not navigate.
    list->tableViewSelectionDidChange(limit);
    EXPECT_EQ(list->selectCellIndex, -1);
    EXPECT_EQ(d->current, 3);
}

// The panel is filled when the new tab is selected, before its document's
// outline and annotation store have come in; an open panel shows them
// once they have, whichever list it shows.
TEST_F(SidePanel, AnOpenPanelShowsANewTabsOutlineAndNotesOnceTheyCome)
{
    // Two outline entries, on page indexes 0 and 2.
    const qn_fx_outline top[] = {{"First", 0, nullptr, nullptr, 0}, {"Second", 2, nullptr, nullptr, 0}};
    // Each case opens a different list before the document opens; tab is the side bar index that
    // list must keep.
    const struct {
        const char *name;
        void (qn::MainWindowController::*show)();
        int tab;
    } cases[] = {{"outlinefirst", &qn::MainWindowController::showCatalogView, 0},
                 {"notesfirst", &qn::MainWindowController::showNotelistView, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The home tab is selected and the panel opened over it before the document is opened.
        w->tabView->selectTabViewItemAtIndex(0);
        (w.get()->*c.show)();
        ASSERT_TRUE(w->isSidePanelOpen());
        // Two stored annotations, read off the main thread at the open.
        QByteArray store;
        // Two annotation records, on pages 0 and 2, are serialized with formatBlock and joined by
        // newlines into one store file.
        for (const char *page : {"0", "2"}) {
            const auto record = qn::MuPostilSectionModel::initContentWithDic(qn::MuPostilSectionModel::Dictionary{
                {"type", "underline"}, {"page", page}, {"selectcontent", "two words"}, {"color", "#FF6565"},
                {"id", "1700000000000"}, {"rect", "10 10 20 20"}, {"maxrect", "10 10 20 20"}});
            store += qn::postil::formatBlock(*record) + "\n";
        }
        const QString pdf = writeOutlinedPdf(dir + "/" + c.name + ".pdf", 3, top, 2);
        // The key is computed the way the open computes it, so the store is written where the
        // document will read it; d->key is compared below.
        const QString key =
            qn::localDocumentKey(pdf, qn::cacheFolder(), qn::SQLTool::sharedSQLTool().searchHistoryFileModel());
        const QString storePath = qn::MuPostilParserTool::storePathForKey(key);
        QDir().mkpath(QFileInfo(storePath).path());
        ASSERT_TRUE(t::writeFile(storePath, store));

        MuDocumentController *d = open(pdf);
        EXPECT_EQ(d->key, key);
        ASSERT_TRUE(d);
        // Opening the document does not switch the side bar away from the list that was open.
        EXPECT_EQ(w->sideBarV()->selectedIndex(), c.tab);
        // Both lists are polled, because the outline and the store arrive only after the new tab
        // has been selected.
        EXPECT_TRUE(t::waitUntil([&] { return outline()->numberOfRows() == 2; }));
        EXPECT_EQ(outline()->dataList, d->outlines);
        EXPECT_TRUE(t::waitUntil([&] { return w->sideBarV()->notelistC->numberOfRows() == 2; }));
        ASSERT_EQ(w->sideBarV()->notelistC->numberOfRows(), 2);
        EXPECT_EQ(w->sideBarV()->notelistC->cellForRow(0)->detailLabel->text(), "two words");
    }
}

// A tab that shows no document has nothing to list: however the panel comes
// to be open over the home tab (left open, or opened there after a document
// filled it while it was closed), its outline and annotation lists are empty.
TEST_F(SidePanel, ThePanelOverTheHomeTabListsNothing)
{
    // The same outline as above, with one stored annotation on page 1.
    const qn_fx_outline top[] = {{"First", 0, nullptr, nullptr, 0}, {"Second", 2, nullptr, nullptr, 0}};
    const QString pdf = writeOutlinedPdf(dir + "/homelists.pdf", 3, top, 2);
    const auto record = qn::MuPostilSectionModel::initContentWithDic(qn::MuPostilSectionModel::Dictionary{
        {"type", "underline"}, {"page", "1"}, {"selectcontent", "two words"}, {"color", "#FF6565"},
        {"id", "1700000000000"}, {"rect", "10 10 20 20"}, {"maxrect", "10 10 20 20"}});
    const QString key =
        qn::localDocumentKey(pdf, qn::cacheFolder(), qn::SQLTool::sharedSQLTool().searchHistoryFileModel());
    const QString storePath = qn::MuPostilParserTool::storePathForKey(key);
    QDir().mkpath(QFileInfo(storePath).path());
    ASSERT_TRUE(t::writeFile(storePath, qn::postil::formatBlock(*record) + "\n"));
    MuDocumentController *d = open(pdf);
    ASSERT_TRUE(d);
    // A manager on the document means its annotation store has been read.
    ASSERT_TRUE(t::waitUntil([&] { return d->manager != nullptr; }));

    using W = qn::MainWindowController;
    // closeFirst closes the panel before the home tab is selected; openOnHome opens it again over
    // that tab.
    const struct {
        const char *name;
        bool closeFirst;            // the panel is closed before the home tab is selected
        void (W::*openOnHome)();    // then opened over it (nullptr: left as it was)
    } cases[] = {
        {"left open", false, nullptr},
        {"outline opened over the home tab", true, &W::showCatalogView},
        {"notes opened over the home tab", true, &W::showNotelistView},
        {"toggled open over the home tab", true, &W::showorHiddenCollectionView},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts on the document tab with the panel open and both lists filled, 2
        // outline rows and 1 note.
        w->tabView->selectTabViewItemAtIndex(1);
        w->showCatalogView();
        ASSERT_EQ(outline()->numberOfRows(), 2);
        ASSERT_EQ(w->sideBarV()->notelistC->numberOfRows(), 1);
        if (c.closeFirst)
            w->hiddenCollectionView();
        w->tabView->selectTabViewItemAtIndex(0);
        if (c.openOnHome)
            (w.get()->*c.openOnHome)();
        // However the panel got open over the home tab, it must be open and list nothing.
        ASSERT_TRUE(w->isSidePanelOpen());
        EXPECT_EQ(outline()->numberOfRows(), 0);
        EXPECT_EQ(w->sideBarV()->notelistC->numberOfRows(), 0);
        // Closing at the end leaves the next case a closed panel, which it reopens over the
        // document.
        w->hiddenCollectionView();
    }
    // Back on the document, the panel lists it again.
    w->tabView->selectTabViewItemAtIndex(1);
    w->showCatalogView();
    EXPECT_EQ(outline()->numberOfRows(), 2);
    EXPECT_EQ(w->sideBarV()->notelistC->numberOfRows(), 1);
}

TEST_F(SidePanel, OpeningClosingAndTogglingFollowTheSelectedTab)
{
    // The home tab: the panel opens and both collection items go off.
    menu.heard.clear();
    // With only the home tab, toggling opens the panel at 350 wide and hides both the add and
    // delete items.
    w->showorHiddenCollectionView();
    EXPECT_TRUE(w->isSidePanelOpen());
    EXPECT_EQ(w->tabView->leftCollectView()->width(), 350);
    EXPECT_EQ(menu.heard, (QStringList{"hideAdd", "hideDelete"}));
    menu.heard.clear();
    // The second toggle closes it, sending the same two hides.
    w->showorHiddenCollectionView();
    EXPECT_FALSE(w->isSidePanelOpen());
    EXPECT_EQ(menu.heard, (QStringList{"hideAdd", "hideDelete"}));

    // A document is told its smaller and larger area.
    MuDocumentController *d = open(t::writeOpeningPdf(dir + "/area.pdf", 2));
    ASSERT_TRUE(d);
    // The layout width with the panel closed, the reference for the checks below.
    const double closedWidth = d->layout.screenWidth;
    menu.heard.clear();
    w->showCollectionView();
    // The open panel takes its 350 from the document's layout width, within one pixel.
    EXPECT_NEAR(d->layout.screenWidth, closedWidth - 350, 1.0);
    // With a document open and no row chosen, add is shown and delete hidden.
    EXPECT_EQ(menu.heard, (QStringList{"showAdd", "hideDelete"}));
    menu.heard.clear();
    w->hiddenSideBarView();
    EXPECT_NEAR(d->layout.screenWidth, closedWidth, 1.0);
    EXPECT_EQ(menu.heard, (QStringList{"showAdd", "hideDelete"}));

    // A closed panel is not refilled; an open one is.
    CollectionFileModel stored;
    stored.type = "web";
    stored.fileId = "515";
    stored.fileName = "Stored";
    stored.fileCachePath = stored.fileRealPath = stored.subTitle = "";
    stored.fileFormat = "PDF";
    stored.createTime = "1700000000";
    qn::SQLTool::sharedSQLTool().insertDataWithCollectionFileModel(stored);
    // The panel is closed here, so a refresh leaves the collection list as it was.
    const qsizetype before = collections()->numberOfRows();
    w->refreshCollectionView();
    EXPECT_EQ(collections()->numberOfRows(), before);
    // Opening the notes list opens the panel, after which a refresh reloads the collection list
    // even though another list is showing.
    w->showNotelistView();
    EXPECT_EQ(w->sideBarV()->selectedIndex(), 1);
    w->refreshCollectionView();
    EXPECT_EQ(collections()->numberOfRows(), before + 1);

    // The menu's tabs.
    const struct {
        void (qn::MainWindowController::*command)();
        int tab;
    } tabs[] = {{&qn::MainWindowController::showCatalogView, 0},
                {&qn::MainWindowController::showPreview, 1},
                {&qn::MainWindowController::showBookMark, 2}};
    for (const auto &c : tabs) {
        w->hiddenCollectionView();
        (w.get()->*c.command)();
        EXPECT_TRUE(w->isSidePanelOpen());
        EXPECT_EQ(w->sideBarV()->selectedIndex(), c.tab);
    }
}

// A document in fit width keeps fitting the width its pages really have
// while the notes panel opens and closes and the window changes size: the
// page spans the scroll view's viewport, no sideways scroll bar shows.
TEST_F(SidePanel, FitWidthFitsThePagesAreaAsThePanelAndWindowChange)
{
    MuDocumentController *d = open(t::writeOpeningPdf(dir + "/fit.pdf", 6));
    ASSERT_TRUE(d);
    // Fit-width mode, with a page other than the first, so the checks below can see the page kept.
    d->scaleToAdaptWidth();
    d->gotoPage(3);
    ASSERT_EQ(d->current, 3);
    // The changes build on one another in order, and each must change the viewport width, or the
    // wait and EXPECT_NE fail.
    const struct {
        const char *how;
        std::function<void()> change;
    } changes[] = {
        {"notes shown", [&] { w->showNotelistView(); }},
        {"panel hidden", [&] { w->hiddenCollectionView(); }},
        {"window widened", [&] { w->window()->resize(1400, 900); }},
        {"panel shown over the wide window", [&] { w->showCollectionView(); }},
        {"window narrowed", [&] { w->window()->resize(900, 700); }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.how);
        const int before = d->canvas()->viewport()->width();
        c.change();
        // What the window and the view do once the change has settled: each
        // change gives the pages' area another width, and the layout follows.
        t::waitUntil([&] {
            const int width = d->canvas()->viewport()->width();
            // Settled means the layout width matches the viewport within a pixel, page 3 spans to
            // the right edge, and no sideways scroll bar shows.
            return width != before && std::abs(d->layout.screenWidth - width) <= 1 &&
                   std::abs(d->pageFrame(3).right() - width) <= 1 && !d->canvas()->hasHorizontalScroller();
        });
        EXPECT_NE(d->canvas()->viewport()->width(), before);
        const int viewport = d->canvas()->viewport()->width();
        EXPECT_NEAR(d->layout.screenWidth, viewport, 1);
        EXPECT_FALSE(d->canvas()->hasHorizontalScroller());
        // The back view must match the viewport width as well.
        EXPECT_NEAR(d->backView->frame().width(), viewport, 1);
        const QRectF page = d->pageFrame(3);
        EXPECT_NEAR(page.left(), 0, 1);
        EXPECT_NEAR(page.right(), viewport, 1) << "the page across the width";
        EXPECT_EQ(d->current, 3);
        // The zoom title still names the fit-width mode, so the mode survived every change.
        EXPECT_EQ(d->zoomTitle(), "适合宽度");
    }
}

TEST_F(SidePanel, CollectionListIsNewestFirstAndDeletesRows)
{
    qn::SQLTool &store = qn::SQLTool::sharedSQLTool();
    // Three web rows with ids 100 to 102; row i sits on page index i, and row 1 has a markup
    // subtitle.
    for (int i = 0; i < 3; ++i) {
        CollectionFileModel row;
        row.type = "web";
        row.fileId = QString::number(100 + i);
        row.fileName = QString("Doc %1").arg(i);
        row.fileCachePath = row.fileRealPath = "";
        row.fileFormat = "PDF";
        row.currentPage = quint64(i);
        row.subTitle = i == 1 ? "<i>note</i>" : "";
        row.createTime = "1700000000"; // one second for all: rows stay apart
        store.insertDataWithCollectionFileModel(row);
    }
    w->showCollectionView(nullptr);
    w->refreshCollectionView();
    qn::CollectViewController *list = collections();
    ASSERT_EQ(list->numberOfRows(), 3);
    // All create times are equal, yet the last inserted row, Doc 2, comes first.
    EXPECT_EQ(list->dataList.first().fileName, QString("Doc 2"));
    // Row 1 is Doc 1; its markup shows as typed, and page index 1 shows as 2.
    EXPECT_EQ(list->cellForRow(1)->fileDetailLabel->text(), "<i>note</i>(第2页)");
    // The tooltip wraps the detail in parentheses after the file name and passes through
    // plainToolTip.
    EXPECT_EQ(list->cellForRow(1)->toolTip(), qn::plainToolTip("Doc 1(<i>note</i>(第2页))"));

    // Selecting a row turns the delete item on; the menu command deletes it.
    struct Opens : qn::MainDelegate {
        int opened = 0, cancelled = 0, deleted = 0;
        bool answers(Message) const override { return true; }
        void openPDFFileWithCollectionFileModel(const CollectionFileModel &) override { ++opened; }
        void cancelSelcetCollectionFileModel() override { ++cancelled; }
        void hiddenDeleteCollectionItem() override { ++deleted; }
    } spy;
    // With the spy as the side bar's delegate, choosing a row counts an open instead of opening a
    // file.
    w->sideBarV()->delegate = &spy;
    list->tableView->setCurrentRow(1);
    EXPECT_EQ(spy.opened, 1);
    EXPECT_EQ(list->selectCellIndex, 1);
    // The window is the delegate again before the menu commands below.
    w->sideBarV()->delegate = w.get();
    menu.heard.clear();
    // The window's own reaction to a chosen row shows the delete item.
    w->cancelSelcetCollectionFileModel();
    EXPECT_EQ(menu.heard, (QStringList{"showDelete"}));
    // Deleting removes the chosen row, Doc 1 with id 101, resets the chosen row to -1 and hides
    // the delete item.
    w->deleteCollection();
    ASSERT_EQ(list->numberOfRows(), 2);
    EXPECT_EQ(list->selectCellIndex, -1);
    EXPECT_EQ(store.searchCollectionDatalist().size(), 2);
    EXPECT_FALSE(store.searchCollectionModelWithFileName(QString("101"), QString("web")).size());
    EXPECT_EQ(menu.heard.last(), "hideDelete");
    w->deleteCollection(); // nothing selected: nothing happens
    EXPECT_EQ(list->numberOfRows(), 2);

    // A row's button deletes its own row, selected or not.
    w->sideBarV()->delegate = &spy;
    QTest::mouseClick(list->cellForRow(1)->closeButton, Qt::LeftButton);
    t::flushDeletes();
    ASSERT_EQ(list->numberOfRows(), 1);
    EXPECT_EQ(list->dataList.first().fileName, QString("Doc 2"));
    EXPECT_EQ(spy.deleted, 1);
    w->sideBarV()->delegate = w.get();
}

TEST_F(SidePanel, CollectionRowsOfGoneDocumentsOpenNothing)
{
    // Three rows whose documents cannot be found: a missing local file, a missing local-xdf folder
    // id, and an id that climbs with "..".
    CollectionFileModel gone;
    gone.type = "local";
    gone.fileRealPath = dir + "/gone.pdf";
    CollectionFileModel goneFolder;
    goneFolder.type = "local-xdf";
    goneFolder.fileId = "90909";
    CollectionFileModel climbing;
    climbing.type = "local-xdf";
    climbing.fileId = "../90909";
    for (const CollectionFileModel &row : {gone, goneFolder, climbing}) {
        w->openPDFFileWithCollectionFileModel(row);
        // No tab opens for any of them, and exactly one visible message box gives the not-found
        // text.
        EXPECT_EQ(tabCount(), 1);
        EXPECT_EQ(noticeTexts(), QStringList{"此文档不存在。"});
        // Boxes are closed between rows, so each row's notice is counted alone.
        for (QMessageBox *box : w->window()->findChildren<QMessageBox *>())
            box->close();
        QCoreApplication::processEvents();
    }
}

TEST_F(SidePanel, PageOpenersMoveTheSelectedDocument)
{
    // Without a document nothing happens.
    w->openPageWithCatalogModel({"One", 2});
    w->openPageWithBookmarkModel({"One", "2"});

    MuDocumentController *d = open(t::writeOpeningPdf(dir + "/openers.pdf", 8));
    ASSERT_TRUE(d);
    w->openPageWithCatalogModel({"One", 5});
    EXPECT_EQ(d->current, 5);
    // The bookmark page string's leading number, after its spaces, gives page index 2.
    w->openPageWithBookmarkModel({"One", " 2 of 8"});
    EXPECT_EQ(d->current, 2);
    auto note = qn::MuPostilSectionModel::initContentWithDic(qn::MuPostilSectionModel::Dictionary{{"page", "6"}});
    // The side bar's opener reads the note's page field, here 6.
    w->sideBarV()->openPageWithMuPostilSectionModel(note);
    EXPECT_EQ(d->current, 6);
    note->dictionary.remove("page");
    // Without a page field, the window's opener leaves the document where it is.
    w->openPageWithMuPostilSectionModel(note);
    EXPECT_EQ(d->current, 6) << "no page, no move";
    // The window does not claim the preview page message.
    EXPECT_FALSE(w->answers(qn::MainDelegate::Message::openPageWithPreviewModel));
}

TEST_F(SidePanel, AnnotationRowsComeHighestPageFirstAndGoToTheirPages)
{
    // Cached data left under this name by an earlier run is removed first, so the list starts
    // empty.
    QDir(qn::cacheFolder() + "/annotated").removeRecursively();
    MuDocumentController *d = open(t::writeOpeningPdf(dir + "/annotated.pdf", 8));
    ASSERT_TRUE(d);
    // The annotation store is read off the main thread.
    ASSERT_TRUE(t::waitUntil([&] { return d->manager != nullptr; }));
    w->showNotelistView();
    EXPECT_EQ(w->sideBarV()->selectedIndex(), 1);
    qn::NoteListViewController *list = w->sideBarV()->notelistC;
    EXPECT_EQ(list->numberOfRows(), 0);

    // Store order a, b, c, e on pages 3, 1, 3, 0; then a pen stroke on
    // page index 4 with no text under it. Each change refreshes the list.
    auto add = [&](const char *page, const char *type, const char *text, const char *color) {
        auto s = qn::MuPostilSectionModel::initContentWithDic(qn::MuPostilSectionModel::Dictionary{
            {"type", type}, {"page", page}, {"selectcontent", text}, {"color", color},
            {"id", "1700000000000"}, {"maxrect", "10 10 20 20"}});
        qn::MuPostilParserTool::addSection(s, d->manager, true);
        EXPECT_TRUE(d->refreshNoteListView);
        if (d->refreshNoteListView)
            d->refreshNoteListView();
        return s;
    };
    const auto a = add("3", "highlight", "a", "#FFFF60");
    const auto b = add("1", "underline", "<b>b</b>", "#FF6565");
    const auto c = add("3", "notepostil", "c", "not a colour");
    const auto e = add("0", "strikeout", "e", "#FF6565");
    const auto pen = add("4", "penpostil", "", "#FF6630");
    // Rows run by highest page first, and equal pages keep store order: pen (4), a (3), c (3), b
    // (1), e (0).
    EXPECT_EQ(list->dataList, (QList<qn::PostilSection>{pen, a, c, b, e}));

    const struct {
        int row;
        QString timePage;
        QString detail;
        bool tagShown;
    } rows[] = {
        {0, "2023-11-15 06:13:20 (第 5 页)", "", true},
        {1, "2023-11-15 06:13:20 (第 4 页)", "a", true},
        {2, "2023-11-15 06:13:20 (第 4 页)", "c", false},
        {3, "2023-11-15 06:13:20 (第 2 页)", "<b>b</b>", true},
        {4, "2023-11-15 06:13:20 (第 1 页)", "e", true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        qn::NoteListCellView *cell = list->cellForRow(r.row);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->timepageLabel->text(), r.timePage);
        EXPECT_EQ(cell->detailLabel->text(), r.detail);
        EXPECT_EQ(cell->detailLabel->textFormat(), Qt::PlainText);
        EXPECT_EQ(cell->typeLabel->text(), "");
        // A tag counts as shown when its window colour is not fully transparent.
        EXPECT_EQ(cell->colorTagView->palette().color(QPalette::Window).alpha() != 0, r.tagShown);
    }

    // The pen stroke's row goes to page index 4; the same row again sends
    // nothing; another row goes to its page.
    list->tableView->setCurrentIndex(list->tableView->model()->index(0, 0));
    EXPECT_EQ(list->selectCellIndex, 0);
    EXPECT_EQ(d->current, 4);
    d->gotoPage(7);
    list->tableView->setCurrentIndex(list->tableView->model()->index(0, 0));
    EXPECT_EQ(d->current, 7);
    // Row 3 is b, on page index 1.
    list->tableView->setCurrentIndex(list->tableView->model()->index(3, 0));
    EXPECT_EQ(d->current, 1);

    // A new list forgets the chosen row; the home tab empties the list.
    d->refreshNoteListView();
    EXPECT_EQ(list->selectCellIndex, -1);
    w->tabView->selectTabViewItemAtIndex(0);
    EXPECT_EQ(list->numberOfRows(), 0);
}

// A stored text spanning lines (a heading selected from the margin keeps
// the break after its number) shows as one line cut at its end, drawn as
// that line would be; the label keeps the text as stored.
TEST(SidePanelCells, NoteTextWithLineBreaksShowsAsOneLineCutAtItsEnd)
{
    // A heading with non-ASCII characters and a backslash, long enough to overflow the label.
    const QString heading = QString::fromUtf8("An Expandable ⟨key⟩=⟨value⟩ Macro Using \\ekvsneak and more words");
    const QString line = "1.4.3 " + heading;
    // Each call builds a standalone cell, checks that the label keeps the raw text, and grabs the
    // label as an image.
    auto drawn = [](const QString &text) {
        qn::NoteListCellView cell;
        cell.setModel(qn::MuPostilSectionModel::initContentWithDic(qn::MuPostilSectionModel::Dictionary{
            {"type", "highlight"}, {"page", "11"}, {"selectcontent", text}, {"color", "#FFFF60"},
            {"id", "1700000000000"}}));
        EXPECT_EQ(cell.detailLabel->text(), text);
        return cell.detailLabel->grab().toImage();
    };
    const QImage oneLine = drawn(line);
    // Ink on the label's rows: a line that fits vertically leaves its top
    // and bottom rows clear.
    auto inkRows = [](const QImage &image) {
        // The background is the top-right pixel; for each row, the first differing pixel marks ink
        // and ends that row's scan. The result stays -1 if nothing is inked.
        const QRgb clear = image.pixel(image.width() - 1, 0);
        int first = -1, last = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != clear) {
                    first = first < 0 ? y : first;
                    last = y;
                    break;
                }
        return std::make_pair(first, last);
    };
    const auto [top, bottom] = inkRows(oneLine);
    // Ink starting at row 1 or lower and ending above the last row means the line is drawn whole,
    // not clipped vertically.
    ASSERT_GE(top, 1) << "the line is drawn whole";
    EXPECT_LT(bottom, oneLine.height() - 1);

    const struct {
        const char *name;
        QString stored;
    } cases[] = {
        {"break after the number", "1.4.3\n" + heading},
        {"Windows breaks, blank line, spaces", "1.4.3 \r\n\r\n  " + heading + "\r\n"},
        {"leading break", "\n1.4.3\n" + heading},
        {"line and paragraph separators", "1.4.3" + QString(QChar::LineSeparator) + heading +
                                              QString(QChar::ParagraphSeparator)},
    };
    // Breaks, CR LF pairs, blank lines, runs of spaces, a leading break and Unicode line and
    // paragraph separators must all draw pixel for pixel like the one-line form.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(drawn(c.stored) == oneLine) << "drawn as the one line";
    }
    // The line is wider than the label: its end is cut.
    qn::NoteListCellView cell;
    // The line's advance exceeds the label's width, so the drawn line is cut at its end.
    EXPECT_GT(cell.detailLabel->fontMetrics().horizontalAdvance(line), cell.detailLabel->width());
}

TEST(SidePanelCells, CollectionRowsShowIconAndTextsByKindAndFormat)
{
    // A local-xdf row gets the xdf icon whatever its format; otherwise the format picks it,
    // matched by case, so "pdf" and EPUB fall to unknown while DOC and DOCX share one icon.
    const struct {
        const char *type, *format, *image;
    } icons[] = {
        {"local-xdf", "PDF", "doc_action_xdf.png"}, {"local", "DOC", "doc_action_doc.png"},
        {"web", "DOCX", "doc_action_doc.png"},      {"local", "PDF", "doc_action_pdf.png"},
        {"local", "PPTX", "doc_action_ppt.png"},    {"local", "TXT", "doc_action_txt.png"},
        {"local", "XLS", "doc_action_xls.png"},     {"local", "ZIP", "doc_action_zip.png"},
        {"local", "pdf", "doc_action_unknown.png"}, {"local", "EPUB", "doc_action_unknown.png"},
    };
    for (const auto &c : icons) {
        CollectionFileModel m;
        m.type = QString(c.type);
        m.fileFormat = QString(c.format);
        EXPECT_EQ(qn::CollectionCellView::imageNameForModel(m), c.image) << c.type << " " << c.format;
        // Every chosen name must exist among the named images.
        EXPECT_TRUE(qn::hasNamedImage(c.image)) << c.image;
    }
    // The detail is the subtitle plus the one-based page in parentheses, or the page text alone
    // when the subtitle is empty; page 0 shows as 1. The tooltip always wraps subtitle and page,
    // so an empty subtitle leaves "((".
    const struct {
        const char *subTitle;
        quint64 page;
        const char *detail, *tip;
    } texts[] = {
        {"", 0, "第1页", "A((第1页))"},
        {"mark", 4, "mark(第5页)", "A(mark(第5页))"},
        {"%1 %2", 9, "%1 %2(第10页)", "A(%1 %2(第10页))"},
    };
    for (const auto &c : texts) {
        CollectionFileModel m;
        m.fileName = "A";
        m.subTitle = QString(c.subTitle);
        m.currentPage = c.page;
        EXPECT_EQ(qn::CollectionCellView::detailText(m), c.detail);
        EXPECT_EQ(qn::CollectionCellView::toolTipText(m), c.tip);
    }
}

} // namespace
