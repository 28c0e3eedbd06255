// Online documents against the fake site: a document opened by its code
// draws its pages from pieces fetched as they come into view, the
// whole-document fetch behind the progress panel, and the thumbnail.
#include "AppPaths.h"
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "FakeSite.h"
#include "MuDocumentController.h"
#include "MuHitView.h"
#include "MuPageView.h"
#include "MuScrollView.h"
#include "PXMProgressView.h"
#include "PXMSearchView.h"
#include "PieceChain.h"
#include "ReachabilityMonitor.h"
#include "SQLTool.h"
#include "SessionManagerTool.h"
#include "SiteSettings.h"
#include "TestEnv.h"
#include "xdf.h"
#include "support_events.h"
#include "support_network_marks.h"
#include "support_online_doc.h"
#include "support_xdf.h"
#include "support_viewer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QThreadPool>
#include <QMessageBox>
#include <gtest/gtest.h>

#include <memory>

using qn::MuDocumentController;
using qn::fakesite::FakeSite;
using qn::test::OnlineYbsDocument;
namespace t = qn::test;

namespace {

// Lets go of a controller and everything its page views still queued.
void dispose(std::unique_ptr<MuDocumentController> &c)
{
    c.reset();
    qn::drainEngineWork();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

class OnlinePiecesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site.start());
        qn::SiteSettings::setSiteBase(site.baseUrl());
        qn::SiteSettings::setApiBase(site.baseUrl());
        auto &monitor = qn::ReachabilityMonitor::sharedManager();
        monitor.setFollowsSystem(false);
        monitor.reportStatus(qn::ReachabilityMonitor::Status::Reachable);
        // Delivered now, before an opener listens: an opening then hears
        // one report and completes once (a second completion would start
        // its pieces afresh).
        ASSERT_TRUE(t::deliverPostedSoFar());
        t::writeScreenInfo(900, 840);
        t::writeSetupInfo(QVariantMap{{"quillnest-default-scale", "实际大小"}});
    }
    void TearDown() override
    {
        qn::ReachabilityMonitor::sharedManager().setReachabilityStatusChangeBlock({});
        qn::SiteSettings::reset();
        t::writeSetupInfo({});
        for (const QString &f : folders)
            QDir(f).removeRecursively();
    }

    // A served document under a code of its own.
    std::unique_ptr<OnlineYbsDocument> document(const QList<int> &pagesPerHead, const QSet<int> &wordPages = {})
    {
        static int serial = 0;
        auto doc = std::make_unique<OnlineYbsDocument>(QString::number(81000 + ++serial), pagesPerHead, wordPages);
        QDir(doc->folder()).removeRecursively();
        folders << doc->folder();
        doc->serve(site);
        return doc;
    }

    // Opens the code in a "web" controller shown with a 900 x 840 area and
    // waits until the document has opened.
    std::unique_ptr<MuDocumentController> open(const OnlineYbsDocument &doc)
    {
        std::unique_ptr<MuDocumentController> c(
            MuDocumentController::initWithType_p_id("web", doc.code(), [](const QString &, const QString &) {}));
        t::showWithArea(c.get(), 900, 840);
        EXPECT_TRUE(t::waitUntil([&] { return c->docRef && c->session; }));
        return c;
    }

    static qn::MuPageView *pageView(MuDocumentController *c, int page)
    {
        return dynamic_cast<qn::MuPageView *>(c->pageViewOfPage(page));
    }
    static bool drawn(MuDocumentController *c, int page)
    {
        qn::MuPageView *v = pageView(c, page);
        return v && !v->pageImage().isNull();
    }
    // Every page in sight has its image: each fetch they asked for is done.
    static bool allInSightDrawn(MuDocumentController *c)
    {
        const QList<qn::MuPageViewBase *> views = c->pageViews();
        return !views.isEmpty() && std::all_of(views.begin(), views.end(), [c](qn::MuPageViewBase *v) {
            return drawn(c, v->number());
        });
    }
    // The page's view has told the outcome of its piece: its spinner went.
    static bool told(MuDocumentController *c, int page)
    {
        qn::MuPageView *v = pageView(c, page);
        return v && !v->indicator();
    }

    FakeSite site;
    QStringList folders;
};

} // namespace

// Page 1 of a document opened by its code is drawn from its pieces: the
// block of its SWF page shows in the page's colour. Only what is in sight
// is fetched: its head and pages, each once.
TEST_F(OnlinePiecesTest, AnOpenedCodeShowsItsFirstPageFromItsPieces)
{
    auto doc = document({10, 10, 10, 10, 10, 10});
    auto c = open(*doc);
    ASSERT_TRUE(t::waitUntil([&] { return drawn(c.get(), 0); }));
    EXPECT_EQ(c->layout.pageCount, 60);

    const QImage image = pageView(c.get(), 0)->pageImage();
    const QSizeF size = pageView(c.get(), 0)->pageSize();
    ASSERT_EQ(size, QSizeF(600, 800));
    const QColor block = image.pixelColor(int(150 * image.width() / size.width()),
                                          int(100 * image.height() / size.height()));
    const QColor want = OnlineYbsDocument::blockColor(0);
    EXPECT_NEAR(block.red(), want.red(), 12);
    EXPECT_NEAR(block.green(), want.green(), 12);
    EXPECT_NEAR(block.blue(), want.blue(), 12);
    const QColor margin = image.pixelColor(int(400 * image.width() / size.width()),
                                           int(700 * image.height() / size.height()));
    EXPECT_EQ(margin, QColor(Qt::white));

    ASSERT_TRUE(t::waitUntil([&] { return allInSightDrawn(c.get()); }));
    ASSERT_TRUE(t::afterQueuedFetches());
    QList<int> inSight;
    for (qn::MuPageViewBase *v : c->pageViews())
        inSight << v->number();
    std::sort(inSight.begin(), inSight.end());
    EXPECT_EQ(doc->requestedPages(site), inSight);
    EXPECT_EQ(doc->requestedHeads(site), QList<int>{0});
    for (int p : inSight)
        EXPECT_EQ(doc->pageRequests(site, p), 1) << "page " << p;
    EXPECT_EQ(doc->headRequests(site, 0), 1) << "pages of one head share its fetch";

    // The "read" report went to the site with the code.
    const QList<qn::fakesite::Request> reads = site.requests("/api/client_api2.php");
    const bool reported = std::any_of(reads.begin(), reads.end(), [&](const qn::fakesite::Request &r) {
        return r.act() == "read" && r.value("p_code") == doc->code() && r.value("type") == "1";
    });
    EXPECT_TRUE(reported);

    // A page shown while nothing moves asks the site for the document's
    // annotations and calls the layout's completion.
    ASSERT_TRUE(t::waitUntil([&] { return !c->scroll_animating && !c->scale_animating; }));
    int finished = 0;
    c->finishDownload = [&] { ++finished; };
    c->finishedDownload(0);
    EXPECT_EQ(finished, 1);
    ASSERT_TRUE(t::waitUntil([&] { return !site.requests("/annotate.php").isEmpty(); }));
    c->scroll_animating = true;
    c->finishedDownload(0);
    EXPECT_EQ(finished, 1) << "not while the view moves";
    c->scroll_animating = false;
    const QList<qn::fakesite::Request> asked = site.requests("/annotate.php");
    EXPECT_EQ(asked.first().value("pcode"), doc->code());
}

// Scrolling to page 40 of 60 fetches the pieces of the pages then in sight
// and of their head, and nothing of the pages passed over.
TEST_F(OnlinePiecesTest, ScrollingFarFetchesOnlyThePagesInSight)
{
    auto doc = document({10, 10, 10, 10, 10, 10});
    auto c = open(*doc);
    ASSERT_TRUE(t::waitUntil([&] { return allInSightDrawn(c.get()); }));
    ASSERT_TRUE(t::afterQueuedFetches());
    site.clearRequests();

    c->canvas()->scrollPoint(QPointF(0, c->layout.pageRowTop(39)));
    ASSERT_TRUE(t::waitUntil([&] { return drawn(c.get(), 39) && allInSightDrawn(c.get()); }));
    ASSERT_TRUE(t::afterQueuedFetches());
    QList<int> inSight;
    for (qn::MuPageViewBase *v : c->pageViews())
        inSight << v->number();
    std::sort(inSight.begin(), inSight.end());
    ASSERT_TRUE(inSight.contains(39));
    const QList<int> fetched = doc->requestedPages(site);
    for (int p : fetched)
        EXPECT_TRUE(inSight.contains(p)) << "page " << p << " was fetched out of sight";
    EXPECT_TRUE(fetched.contains(39));
    QList<int> heads;
    for (int p : fetched)
        if (!heads.contains(doc->headOfPage(p)))
            heads << doc->headOfPage(p);
    std::sort(heads.begin(), heads.end());
    EXPECT_EQ(doc->requestedHeads(site), heads);
    EXPECT_TRUE(heads.contains(3));
}

// The first page's image becomes "FirstImage.png" in the document folder;
// the next open leaves it as it is.
TEST_F(OnlinePiecesTest, TheThumbnailIsWrittenOnceAndNotRewritten)
{
    auto doc = document({3});
    const QString thumbnail = doc->folder() + "/FirstImage.png";
    {
        auto c = open(*doc);
        ASSERT_TRUE(t::waitUntil([&] { return drawn(c.get(), 0); }));
        ASSERT_TRUE(t::waitUntil([&] { return QFileInfo::exists(thumbnail); }));
        EXPECT_EQ(c->firstImagePath(), thumbnail);
        QImage written(thumbnail);
        EXPECT_FALSE(written.isNull());
        EXPECT_EQ(written.size(), pageView(c.get(), 0)->pageImage().size());
        dispose(c);
    }
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000);
    {
        QFile f(thumbnail);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    const QByteArray before = t::readFile(thumbnail);
    auto c = open(*doc);
    ASSERT_TRUE(t::waitUntil([&] { return drawn(c.get(), 0); }));
    // The page's image was handed on for the thumbnail when it came; a
    // write it started would be on the pool.
    t::drainEvents();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(QFileInfo(thumbnail).lastModified(), old);
    EXPECT_EQ(t::readFile(thumbnail), before);
    dispose(c);
}

// The first page scrolled out of sight before its piece came: no page view
// is added for it, and its image still becomes the thumbnail.
TEST_F(OnlinePiecesTest, AFirstPageGoneFromSightStillGivesTheThumbnail)
{
    auto doc = document({10});
    doc->setPageFault(0, OnlineYbsDocument::Fault::Slow, 1500);
    auto c = open(*doc);
    ASSERT_TRUE(t::waitUntil([&] { return c->pageViewOfPage(0) != nullptr; }));
    c->canvas()->scrollPoint(QPointF(0, c->layout.pageRowTop(8)));
    ASSERT_EQ(c->pageViewOfPage(0), nullptr);
    const QString thumbnail = doc->folder() + "/FirstImage.png";
    ASSERT_TRUE(t::waitUntil([&] { return QFileInfo::exists(thumbnail); }));
    EXPECT_EQ(c->pageViewOfPage(0), nullptr);
    EXPECT_FALSE(QImage(thumbnail).isNull());
    dispose(c);
}

// A page piece cut off mid-transfer leaves its page blank, and is not
// asked for again while the document stays open, not even by a new view
// of the page; it shows once the document is opened again.
TEST_F(OnlinePiecesTest, ACutPieceLeavesItsPageBlankUntilTheNextOpen)
{
    auto doc = document({4});
    doc->setPageFault(0, OnlineYbsDocument::Fault::Cut);
    auto c = open(*doc);
    ASSERT_TRUE(t::waitUntil([&] { return drawn(c.get(), 1); })) << "the page after it shows";
    // The piece's fetch has ended (a draw tried on the part of it on disk
    // already stopped the spinner).
    ASSERT_TRUE(t::afterQueuedFetches());
    ASSERT_TRUE(t::waitUntil([&] { return told(c.get(), 0); })) << "a plain page, not one that loads for ever";
    EXPECT_FALSE(drawn(c.get(), 0));
    ASSERT_EQ(site.requests("/doc.php").size(), 1) << "one opening";
    // One GET, or more when the network layer sent it again on its own.
    const int asked = doc->pageRequests(site, 0);
    EXPECT_GE(asked, 1);

    // Out of sight and back: the page's new view asks for its piece.
    c->canvas()->scrollPoint(QPointF(0, c->layout.pageRowTop(3)));
    ASSERT_TRUE(t::waitUntil([&] { return drawn(c.get(), 3) && !c->pageViewOfPage(0); }));
    c->canvas()->scrollPoint(QPointF(0, c->layout.pageRowTop(0)));
    ASSERT_TRUE(t::waitUntil([&] { return told(c.get(), 0); }));
    ASSERT_TRUE(t::afterQueuedFetches());
    EXPECT_FALSE(drawn(c.get(), 0));
    EXPECT_EQ(doc->pageRequests(site, 0), asked) << "not fetched again while open";
    dispose(c);

    doc->setPageFault(0, OnlineYbsDocument::Fault::None);
    auto again = open(*doc);
    ASSERT_TRUE(t::waitUntil([&] { return drawn(again.get(), 0); }));
    EXPECT_GT(doc->pageRequests(site, 0), asked);
    dispose(again);
}

// A piece answered 307 or 308 is fetched from where it moved: its page is
// drawn, and the pages queued behind it are asked for too.
TEST_F(OnlinePiecesTest, APieceThatMovedIsFetchedFromItsNewPlace)
{
    for (const auto fault : {OnlineYbsDocument::Fault::Moved307, OnlineYbsDocument::Fault::Moved308}) {
        SCOPED_TRACE(fault == OnlineYbsDocument::Fault::Moved307 ? "307" : "308");
        site.clearRequests();
        auto doc = document({4});
        doc->setPageFault(0, fault);
        auto c = open(*doc);
        for (int page : {0, 1})
            EXPECT_TRUE(t::waitUntil([&] { return drawn(c.get(), page); })) << "page " << page;
        // The piece, then where it moved; a request the network layer sent
        // again on a closed kept-alive connection may come between.
        const auto requests = doc->pageRequestList(site, 0);
        ASSERT_GE(requests.size(), 2);
        EXPECT_FALSE(requests.first().has(QStringLiteral("moved")));
        EXPECT_TRUE(requests.last().has(QStringLiteral("moved")));
        dispose(c);
    }
}

// The document's information cannot be had: the opening ends with the
// failure told, instead of the tab loading for ever.
TEST_F(OnlinePiecesTest, AFailedInformationRequestEndsTheOpeningWithANotice)
{
    const struct {
        const char *name;
        qn::fakesite::Reply reply;
    } cases[] = {
        {"refused", qn::fakesite::Reply::withStatus(500, "busy")},
        {"dropped", qn::fakesite::Reply::dropped()},
        {"not followed", qn::fakesite::Reply::redirect(307, "ftp://127.0.0.1/doc.php")},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString code = QString::number(89000 + ++n);
        folders << qn::cacheFolder() + "/" + code;
        site.onAct("/doc.php", "info", [reply = c.reply](const qn::fakesite::Request &) { return reply; });
        std::unique_ptr<MuDocumentController> controller(
            MuDocumentController::initWithType_p_id("web", code, [](const QString &, const QString &) {}));
        QStringList notices;
        controller->openFailed = [&notices](const QString &notice) { notices << notice; };
        t::showWithArea(controller.get(), 900, 840);
        ASSERT_TRUE(t::waitUntil([&] { return !notices.isEmpty(); }));
        ASSERT_TRUE(t::roundTrip(site));
        EXPECT_EQ(notices, QStringList{QStringLiteral("文档信息获取失败，无法打开。")});
        EXPECT_FALSE(controller->docRef);
        dispose(controller);
    }
}

// The whole-document fetch: every head and page lands, the bar reaches 1,
// done runs once and the panel goes down.
TEST_F(OnlinePiecesTest, LoadingAllPiecesMovesTheBarToOneAndCallsDoneOnce)
{
    auto doc = document({10, 10, 10, 10, 10, 10});
    auto c = open(*doc);
    int done = 0, errors = 0;
    c->loadAllPieces(true, [&] { ++done; }, [&](const qn::HttpError &) { ++errors; });
    ASSERT_TRUE(c->progressView);
    EXPECT_TRUE(c->progressView->isVisible());
    ASSERT_TRUE(t::waitUntil([&] { return done > 0; }));
    ASSERT_TRUE(t::afterQueuedFetches());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(errors, 0);
    EXPECT_DOUBLE_EQ(c->progressView->progressIndicator()->doubleValue(), 1.0);
    EXPECT_FALSE(c->progressView->isVisible());
    EXPECT_TRUE(c->allDownload);
    for (int p = 0; p < doc->pageCount(); ++p)
        EXPECT_TRUE(QFileInfo::exists(doc->pagePath(p))) << "page " << p;
    for (int h = 0; h < doc->headCount(); ++h)
        EXPECT_TRUE(QFileInfo::exists(doc->headFolder(h) + "/h.ebt")) << "head " << h;
    for (int p = 0; p < doc->pageCount(); ++p)
        EXPECT_EQ(doc->pageRequests(site, p), 1) << "page " << p;
    dispose(c);
}

// A search's fetch brings pages only; a save or print after it still runs
// the head chain, so heads of pages never shown end up on disk too.
TEST_F(OnlinePiecesTest, AFetchWithHeadsAfterAPagesOnlyFetchStillBringsEveryHead)
{
    auto doc = document({10, 10, 10, 10, 10, 10});
    auto c = open(*doc);
    int done = 0, errors = 0;
    c->loadAllPieces(false, [&] { ++done; }, [&](const qn::HttpError &) { ++errors; });
    ASSERT_TRUE(t::waitUntil([&] { return done == 1; }));
    EXPECT_TRUE(c->allDownload);
    c->loadAllPieces(true, [&] { ++done; }, [&](const qn::HttpError &) { ++errors; });
    ASSERT_TRUE(t::waitUntil([&] { return done == 2; }));
    ASSERT_TRUE(t::waitUntil(
        [&] {
            for (int h = 0; h < doc->headCount(); ++h)
                if (!QFileInfo::exists(doc->headFolder(h) + "/h.ebt"))
                    return false;
            return true;
        }));
    EXPECT_EQ(errors, 0);
    for (int p = 0; p < doc->pageCount(); ++p)
        EXPECT_EQ(doc->pageRequests(site, p), 1) << "page " << p << " is not fetched twice";
    dispose(c);
}

// Saving a site document fetches every head and page behind the panel,
// then packs the folder: the archive unpacks (its checksums checked) into
// exactly the pieces the site served.
TEST_F(OnlinePiecesTest, SavingAsXdfFetchesTheWholeDocumentAndPacksIt)
{
    auto doc = document({4, 4, 4});
    auto c = open(*doc);
    // The first page's thumbnail is written once it is drawn: the folder
    // is complete before it is packed and compared.
    ASSERT_TRUE(t::waitUntil([&] { return QFileInfo::exists(doc->folder() + "/FirstImage.png"); }));
    c->saveFile();
    ASSERT_TRUE(t::waitUntil([&] { return bool(c->savePanel); }));
    for (int p = 0; p < doc->pageCount(); ++p)
        EXPECT_TRUE(QFileInfo::exists(doc->pagePath(p))) << "page " << p;
    const QString base = t::freshFolder("online-save-xdf");
    c->savePanel->setDirectory(base);
    const QString archive = c->savePanel->selectedFiles().value(0);
    ASSERT_TRUE(archive.startsWith(base + "/") && archive.endsWith(".xdf")) << archive.toStdString();
    static_cast<QDialog *>(c->savePanel.data())->accept();
    ASSERT_TRUE(t::waitUntil([&] { return QFileInfo::exists(archive) || c->alertSheet; }));
    ASSERT_TRUE(t::waitUntil([&] { return !c->busySavingOrPrinting(); }));
    EXPECT_FALSE(c->alertSheet);
    ASSERT_EQ(xdf_unpack_to(QFile::encodeName(archive).constData(),
                            QFile::encodeName(base + "/back").constData()),
              1);
    const auto unpacked = t::readTree(base + "/back/" + QFileInfo(doc->folder()).fileName());
    EXPECT_EQ(unpacked, t::readTree(doc->folder()));
    for (int h = 0; h < doc->headCount(); ++h)
        EXPECT_TRUE(QFileInfo::exists(doc->headFolder(h) + "/h.ebt")) << "head " << h;
    dispose(c);
}

// A refused page ends the fetch with one error and takes the panel down;
// no page after it is asked for.
TEST_F(OnlinePiecesTest, ARefusedPageEndsTheFetchWithOneError)
{
    auto doc = document({10, 10, 10, 10, 10, 10});
    doc->setPageFault(29, OnlineYbsDocument::Fault::Refused);
    auto c = open(*doc);
    int done = 0, errors = 0;
    c->loadAllPieces(false, [&] { ++done; }, [&](const qn::HttpError &) { ++errors; });
    ASSERT_TRUE(t::waitUntil([&] { return errors > 0; }));
    ASSERT_TRUE(t::afterQueuedFetches());
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(done, 0);
    ASSERT_TRUE(c->progressView);
    EXPECT_FALSE(c->progressView->isVisible());
    for (int p = 30; p < doc->pageCount(); ++p)
        EXPECT_EQ(doc->pageRequests(site, p), 0) << "page " << p;
    EXPECT_FALSE(c->allDownload);
    dispose(c);
}

// Closing the tab mid-fetch stops the chain: at most the request in flight
// still arrives, and neither callback runs.
TEST_F(OnlinePiecesTest, ClosingTheTabStopsTheFetch)
{
    auto doc = document({20, 20});
    doc->setAllPagesSlow(60);
    auto c = open(*doc);
    int done = 0, errors = 0;
    c->loadAllPieces(true, [&] { ++done; }, [&](const qn::HttpError &) { ++errors; });
    auto requested = [&] { return int(doc->requestedPages(site).size()); };
    ASSERT_TRUE(t::waitUntil([&] { return requested() >= 5; }));
    dispose(c);
    const int atClose = requested();
    ASSERT_TRUE(t::afterQueuedFetches());
    EXPECT_LE(requested(), atClose + 1);
    EXPECT_LT(requested(), doc->pageCount());
    EXPECT_EQ(done, 0);
    EXPECT_EQ(errors, 0);
}

// ---------------------------------------------------------------------------
// The find bar on an online document: every piece is fetched behind the
// progress panel before the search runs.

namespace {

void type(MuDocumentController *c, const QString &text)
{
    c->searchView->searchTextField()->setText(text);
    c->controlTextDidChange();
}

qn::MuHitView *hitsOf(MuDocumentController *c, int page)
{
    auto *view = dynamic_cast<qn::MuPageView *>(c->pageViewOfPage(page));
    return view ? view->hitView() : nullptr;
}

QStringList alerts(MuDocumentController *c)
{
    QStringList texts;
    for (QMessageBox *box : c->view()->findChildren<QMessageBox *>())
        texts << box->informativeText();
    return texts;
}

} // namespace

// The word lies only on page 25, in the third head, which nothing in sight
// fetched: the search finds it once every head and page has arrived.
TEST_F(OnlinePiecesTest, SearchFindsAWordOnALaterPageOnceEveryPieceArrived)
{
    auto doc = document({10, 10, 10}, {25});
    doc->setAllPagesSlow(20);
    auto c = open(*doc);
    ASSERT_TRUE(t::waitUntil([&] { return drawn(c.get(), 0); }));
    c->searchWithToolView(nullptr);
    type(c.get(), "B");
    ASSERT_TRUE(c->progressView);
    EXPECT_TRUE(c->progressView->isVisible());
    EXPECT_TRUE(c->fetchingForSearch());
    EXPECT_FALSE(c->isSearching) << "nothing is searched before the pieces are there";

    ASSERT_TRUE(t::waitUntil([&] { return c->searchPage == 25 && !c->isSearching; }));
    EXPECT_TRUE(c->allDownload);
    EXPECT_FALSE(c->progressView->isVisible());
    EXPECT_EQ(c->current, 25);
    ASSERT_TRUE(hitsOf(c.get(), 25));
    EXPECT_EQ(hitsOf(c.get(), 25)->hitCount(), 2);
    for (int h = 0; h < doc->headCount(); ++h)
        EXPECT_TRUE(QFileInfo::exists(doc->headFolder(h) + "/h.ebt")) << "head " << h;
    for (int p = 0; p < doc->pageCount(); ++p)
        EXPECT_EQ(doc->pageRequests(site, p), 1) << "page " << p;

    // From here on the document is whole: the next search runs at once.
    c->searchNextWithToolView(nullptr);
    ASSERT_TRUE(t::waitUntil([&] { return !c->isSearching; }));
    EXPECT_EQ(c->searchPage, 25) << "no later page holds the word";
    EXPECT_TRUE(alerts(c.get()).isEmpty());
    dispose(c);
}

// What the find bar holds when the pieces have arrived is what is searched:
// a string typed during the fetch replaces the first without a second
// fetch, and a find bar closed during the fetch searches nothing.
TEST_F(OnlinePiecesTest, OnlyTheFindBarsTextAtTheEndOfTheFetchIsSearched)
{
    struct Case {
        const char *name;
        bool close;
    };
    for (const Case &k : {Case{"a new string", false}, Case{"the find bar closed", true}}) {
        SCOPED_TRACE(k.name);
        auto doc = document({10, 10}, {3, 17});
        doc->setAllPagesSlow(40);
        // Both cases serve the same pieces under the same addresses; count
        // from before this one.
        QList<int> before;
        for (int p = 0; p < doc->pageCount(); ++p)
            before << doc->pageRequests(site, p);
        auto c = open(*doc);
        c->searchWithToolView(nullptr);
        type(c.get(), "A"); // on every page: a stale search would stop on page 0
        ASSERT_TRUE(t::waitUntil([&] { return doc->pageRequests(site, 5) > before[5]; }));
        if (k.close) {
            c->hiddenSearchView();
        } else {
            type(c.get(), "");
            type(c.get(), "B");
        }
        ASSERT_TRUE(t::waitUntil([&] { return c->allDownload; }));
        ASSERT_TRUE(t::afterQueuedFetches());
        EXPECT_FALSE(c->fetchingForSearch());
        for (int p = 0; p < doc->pageCount(); ++p)
            EXPECT_EQ(doc->pageRequests(site, p) - before[p], 1) << "one fetch only, page " << p;
        if (k.close) {
            EXPECT_FALSE(c->isSearching);
            EXPECT_EQ(c->searchedPages(), 0);
            EXPECT_EQ(c->searchPage, -1);
            for (qn::MuPageViewBase *view : c->pageViews())
                EXPECT_FALSE(hitsOf(c.get(), view->number())) << view->number();
        } else {
            ASSERT_TRUE(t::waitUntil([&] { return c->searchPage == 3 && !c->isSearching; }));
            ASSERT_TRUE(hitsOf(c.get(), 3));
            EXPECT_EQ(hitsOf(c.get(), 3)->hitCount(), 2);
            EXPECT_FALSE(hitsOf(c.get(), 0));
        }
        dispose(c);
    }
}

// A refused page or head ends the fetch with the error in a message sheet
// and no search (pages without their head would read as empty, so the word
// would be reported missing); the document stays incomplete, so the next
// string tries again.
TEST_F(OnlinePiecesTest, ARefusedPieceShowsTheErrorAndSearchesNothing)
{
    struct Case {
        const char *name;
        int refusedPage;
        int refusedHead;
    };
    for (const Case &k : {Case{"page 12", 12, -1}, Case{"head 2", -1, 2}}) {
        SCOPED_TRACE(k.name);
        auto doc = document({10, 10, 10}, {25});
        if (k.refusedPage >= 0)
            doc->setPageFault(k.refusedPage, OnlineYbsDocument::Fault::Refused);
        else
            doc->refuseHead(k.refusedHead);
        auto c = open(*doc);
        c->searchWithToolView(nullptr);
        type(c.get(), "B");
        ASSERT_TRUE(t::waitUntil([&] { return !alerts(c.get()).isEmpty(); }));
        ASSERT_TRUE(t::afterQueuedFetches());
        EXPECT_TRUE(alerts(c.get()).first().contains("403")) << alerts(c.get()).first().toStdString();
        EXPECT_FALSE(c->fetchingForSearch());
        EXPECT_FALSE(c->allDownload);
        EXPECT_FALSE(c->progressView->isVisible());
        EXPECT_EQ(c->searchedPages(), 0);
        EXPECT_EQ(c->searchPage, -1);
        EXPECT_FALSE(c->isSearching);
        if (k.refusedPage >= 0) {
            for (int p = k.refusedPage + 1; p < doc->pageCount(); ++p)
                EXPECT_EQ(doc->pageRequests(site, p), 0) << "page " << p;
        }

        type(c.get(), "BA");
        ASSERT_TRUE(t::waitUntil([&] { return alerts(c.get()).size() >= 2; }));
        EXPECT_EQ(c->searchedPages(), 0);
        EXPECT_FALSE(c->allDownload);
        dispose(c);
    }
}

// ---------------------------------------------------------------------------
// The chains on their own, over a folder built from the site's information.

namespace {

struct ChainRun {
    QList<float> fractions;
    int singlePage = 0;
    int done = 0;
    int errors = 0;
    QString error;
    qn::PageChainCallbacks callbacks()
    {
        qn::PageChainCallbacks cb;
        cb.progress = [this](float v) { fractions << v; };
        cb.singlePage = [this] { ++singlePage; };
        cb.done = [this] { ++done; };
        cb.error = [this](const qn::HttpError &e) {
            ++errors;
            error = e.message;
        };
        return cb;
    }
};

} // namespace

TEST_F(OnlinePiecesTest, ThePageChainReportsTheFractionDoneAndEndsOnce)
{
    auto five = document({3, 2});
    ASSERT_TRUE(five->buildFolder());
    ChainRun run;
    const qn::PieceMap map = qn::PieceMap::read(five->folder());
    auto session = qn::pieceSessionForFolder(five->folder());
    qn::runPageChain(session, map, 5, 0, run.callbacks());
    ASSERT_TRUE(t::waitUntil([&] { return run.done > 0; }));
    ASSERT_TRUE(t::afterQueuedFetches());
    EXPECT_EQ(run.fractions, (QList<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(run.done, 1);
    EXPECT_EQ(run.singlePage, 0);

    // All on disk now: a new chain runs to its end inside the call, without
    // the network.
    site.clearRequests();
    ChainRun again;
    qn::runPageChain(qn::pieceSessionForFolder(five->folder()), map, 5, 0, again.callbacks());
    EXPECT_EQ(again.done, 1);
    EXPECT_EQ(again.fractions.size(), 5);
    EXPECT_EQ(site.requestCount(), 0);

    // The head chain fetches the heads one after the other; a second run
    // finds them on disk and asks for nothing.
    qn::runHeadChain(qn::pieceSessionForFolder(five->folder()), map, 0, {});
    ASSERT_TRUE(t::waitUntil([&] { return QFileInfo::exists(five->headFolder(1) + "/h.ebt"); }));
    ASSERT_TRUE(t::afterQueuedFetches());
    EXPECT_EQ(five->requestedHeads(site), (QList<int>{0, 1}));
    site.clearRequests();
    qn::runHeadChain(qn::pieceSessionForFolder(five->folder()), map, 0, {});
    EXPECT_EQ(site.requestCount(), 0);

    auto one = document({1});
    ASSERT_TRUE(one->buildFolder());
    ChainRun single;
    qn::runPageChain(qn::pieceSessionForFolder(one->folder()), qn::PieceMap::read(one->folder()), 1, 0,
                     single.callbacks());
    ASSERT_TRUE(t::waitUntil([&] { return single.done > 0; }));
    EXPECT_EQ(single.singlePage, 1);
    EXPECT_TRUE(single.fractions.isEmpty());

    ChainRun none;
    qn::runPageChain(qn::pieceSessionForFolder(one->folder()), qn::PieceMap::read(one->folder()), 0, 0,
                     none.callbacks());
    EXPECT_EQ(none.done, 1) << "a document without pages is done at once";
}

// Many pages on disk: the chain is a loop, not one nested call per page (a
// nested chain over 20,000 pages would run out of stack).
TEST(PieceChainValues, AChainOverPiecesOnDiskRunsAsALoop)
{
    const QString folder = t::freshFolder("piece-loop");
    constexpr int kPages = 20000;
    QVariantList heads, pages, lengths, statuses;
    heads << "http://127.0.0.1:9/h";
    QVariantList pageLengths;
    for (int p = 0; p < kPages; ++p) {
        pages << QString("http://127.0.0.1:9/p%1").arg(p);
        pageLengths << "1";
        statuses << qint64(0);
    }
    ASSERT_TRUE(QDir().mkpath(folder + "/1"));
    for (int p = 0; p < kPages; ++p) {
        QFile f(folder + "/1/" + QString::number(p + 1) + ".ebt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    qn::PieceMap map;
    map.folder = folder;
    map.headUrls = QStringList{"http://127.0.0.1:9/h"};
    for (const QVariant &v : pages)
        map.pageUrls << v.toString();
    map.ebtNumber = {kPages + 1};
    auto session = std::make_shared<qn::SessionManagerTool>();
    session->setFileLengthDict({{"headFileLengthArray", QVariantList{"1"}}, {"pageFileLengthArray", pageLengths}});
    session->setHeadStatusArray({qint64(0)});
    session->setFileStatusArray(statuses);
    int done = 0, progress = 0;
    qn::PageChainCallbacks cb;
    cb.progress = [&](float) { ++progress; };
    cb.done = [&] { ++done; };
    qn::runPageChain(session, map, kPages, 0, cb);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(progress, kPages);
}

// The head that holds a page, from the "ebtNumber" boundaries.
TEST(PieceChainValues, PagesLieInTheHeadTheBoundariesGive)
{
    qn::PieceMap map;
    map.folder = "/doc";
    map.headUrls = QStringList{"h1", "h2", "h3"};
    map.ebtNumber = {11, 21, 26};
    const struct {
        int page;
        int head;
    } cases[] = {{0, 0}, {9, 0}, {10, 1}, {19, 1}, {20, 2}, {24, 2}, {25, -1}, {-1, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(map.headOfPage(c.page), c.head) << "page " << c.page;
    EXPECT_EQ(map.headFolder(2), "/doc/3");
    EXPECT_EQ(qn::PieceMap::pageFileName(24), "25.ebt");

    // A boundary list longer than the addresses: its extra heads hold no page.
    map.headUrls = QStringList{"h1"};
    EXPECT_EQ(map.headOfPage(10), -1);
    // A page no head holds ends the page chain with one error.
    int errors = 0, done = 0;
    qn::PageChainCallbacks cb;
    cb.error = [&](const qn::HttpError &) { ++errors; };
    cb.done = [&] { ++done; };
    map.pageUrls = QStringList{"p"};
    qn::runPageChain(std::make_shared<qn::SessionManagerTool>(), map, 30, 20, cb);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(done, 0);
}
