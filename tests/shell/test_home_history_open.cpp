/*
 * Opens three one-page PDFs, filled red, green and blue, through the main window one after
 * another, and closes each once its history row's thumbnail file exists. It then checks the home
 * screen: its list is newest first, each stored thumbnail's centre has its document's colour, and
 * the grid shows those colours from left to right. Deleting the first item through its context
 * menu must remove it from both the grid and the store. The shared history store and setup-info
 * file are cleared first, so earlier runs cannot change the counts, and the store is cleared again
 * at the end.
 */
#include "FileModels.h"
#include "HistoryGrid.h"
#include "HistoryViewController.h"
#include "MainWindowController.h"
#include "MuDocumentController.h"
#include "PXMTabBarItem.h"
#include "PXMTabView.h"
#include "SQLTool.h"
#include "SetupInfo.h"
#include "TestEnv.h"
#include "fixture_documents.h"
#include "pdf_fixture.h"
#include "support_shell.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListView>
#include <QMainWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace t = qn::test;

namespace {

// A one-page PDF filled with one colour.
QString writeFilledPdf(const QString &path, unsigned rgb)
{
    // The fill covers the whole 600 x 800 page, so every pixel of the first page, its centre
    // included, has the document's colour.
    const qn_fx_rect fill{0, 0, 600, 800, rgb};
    // The page matches the fill's size and carries exactly one fill rectangle, the pointer to fill
    // with a count of 1.
    const qn_fx_page page{600, 800, nullptr, 0, &fill, 1};
    return t::writeFixtureFile(path, [&](fz_context *ctx, const char *file, char *err, size_t errlen) {
        return qn_fx_write_pdf(ctx, file, &page, 1, nullptr, 0, err, errlen);
    });
}

QColor middle(const QImage &image)
{
    // On a uniformly filled page the centre pixel is the fill colour whatever scaling the stored
    // thumbnail went through.
    return QColor(image.pixel(image.width() / 2, image.height() / 2));
}

} // namespace

// Documents opened and closed again come back on the home screen newest
// first, each with its own first page as thumbnail; deleting one takes it
// from the grid and the store.
TEST(HomeHistoryOpen, OpenedDocumentsShowNewestFirstWithTheirFirstPages)
{
    qn::SQLTool::sharedSQLTool().deleteAllHistoryData();
    QFile::remove(qn::setupInfoPath());
    t::setLaunchedBefore(true);
    t::removeScreenInfo();
    auto services = std::make_shared<t::FakeStartServices>();
    auto w = std::make_unique<qn::MainWindowController>(services);
    w->showWindow();
    w->window()->resize(1000, 800);
    const QString dir = t::freshFolder("home-open");

    const struct {
        const char *name;
        unsigned rgb;
    } docs[] = {{"red", 0xFF0000}, {"green", 0x00FF00}, {"blue", 0x0000FF}};
    for (const auto &doc : docs) {
        w->openDocumentWithFilePath(writeFilledPdf(dir + "/" + doc.name + ".pdf", doc.rgb), nullptr);
        // The home tab is entry 0 and each opened document is appended, so the new tab is at size
        // minus one: after the first open there are 2 controllers and the item is at index 1.
        auto *item = w->tabView->tabViewItemAtIndex(w->documentControllers.size() - 1);
        // The tab's type only becomes "FILE-PDF" once the document has loaded, so the test polls
        // for it instead of checking at once.
        ASSERT_TRUE(item && t::waitUntil([&] { return item->itemType() == "FILE-PDF"; })) << doc.name;
        auto *document = w->currentDocument();
        ASSERT_NE(document, nullptr);
        // The first page's image is written once it has been drawn.
        ASSERT_TRUE(t::waitUntil(
            [&] {
                // The row is matched by name and the wait returns false until both the row and its
                // thumbnail file exist.
                const QList<qn::HistoryFileModel> rows = qn::SQLTool::sharedSQLTool().searchHistoryFileModel();
                for (const qn::HistoryFileModel &row : rows)
                    if (row.fileName == doc.name)
                        return QFileInfo::exists(qn::historyThumbnailPath(row));
                return false;
            }))
            << doc.name;
        w->closeFile();
        t::flushDeletes();
    }
    ASSERT_EQ(w->documentControllers.size(), 1);
    w->showHistoryView();

    qn::HistoryViewController *home = w->historyVC;
    ASSERT_EQ(home->dataList.size(), 3);
    QStringList order;
    for (const qn::HistoryFileModel &row : home->dataList) {
        order << row.fileName.value_or(QString());
        const QImage stored(qn::historyThumbnailPath(row));
        ASSERT_FALSE(stored.isNull()) << order.last().toStdString();
        const QColor expected = order.last() == "red" ? Qt::red : order.last() == "green" ? Qt::green : Qt::blue;
        EXPECT_EQ(middle(stored), expected) << order.last().toStdString();
    }
    // Blue was opened last, so it is newest and comes first; red, opened first, comes last.
    EXPECT_EQ(order, (QStringList{"blue", "green", "red"}));

    // On screen, from the left: blue, green, red, once read (off the main
    // thread).
    QListView *grid = home->gridView();
    // Grabs the viewport and samples each of the first three cells at the centre of its thumbnail
    // frame, which is where the thumbnail's colour shows.
    const auto shownColours = [&] {
        const QImage shot = grid->viewport()->grab().toImage();
        QList<QColor> shown;
        for (int i = 0; i < 3; ++i) {
            const QRect cell = grid->visualRect(grid->model()->index(i, 0));
            shown << QColor(shot.pixel(cell.topLeft() + qn::kThumbnailFrame.center()));
        }
        return shown;
    };
    const QList<QColor> expected{Qt::blue, Qt::green, Qt::red};
    // The wait's result is ignored; the expectation on the next line reports any mismatch.
    t::waitUntil([&] { return shownColours() == expected; });
    EXPECT_EQ(shownColours(), expected);
    const QRect first = grid->visualRect(grid->model()->index(0, 0));
    EXPECT_LT(first.x(), grid->visualRect(grid->model()->index(1, 0)).x());

    // Delete blue through its context menu.
    home->contextMenuRequested(first.center(), false);
    // The delete is deferred, so the row count is polled afterwards instead of being checked at
    // once.
    home->deleteFileAction();
    ASSERT_TRUE(t::waitUntil([&] { return grid->model()->rowCount() == 2; }));
    EXPECT_EQ(grid->model()->index(0, 0).data().toString(), "green");
    EXPECT_EQ(grid->model()->index(1, 0).data().toString(), "red");
    EXPECT_EQ(qn::SQLTool::sharedSQLTool().searchHistoryFileModel().size(), 2);

    // The window is destroyed and its pending deletes flushed before the store is cleared, so
    // nothing can write a row back afterwards.
    w.reset();
    t::flushDeletes();
    qn::SQLTool::sharedSQLTool().deleteAllHistoryData();
}
