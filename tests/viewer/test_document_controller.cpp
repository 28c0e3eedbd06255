#include "AppPaths.h"
#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "MuDocumentController.h"
#include "MuScrollView.h"
#include "MuToolView.h"
#include "MuToolViewDegate.h"
#include "PXMProgressIndicator.h"
#include "TestEnv.h"
#include "readerTool.h"
#include "support_pageview.h"
#include "support_viewer.h"

#include <QFile>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using qn::MuDocumentController;
namespace t = qn::test;

namespace {

struct MainWindowStub : qn::MuToolViewDegate {};

std::unique_ptr<MuDocumentController> localController(const QString &path, QStringList *backCalls = nullptr)
{
    std::unique_ptr<MuDocumentController> c(MuDocumentController::initWithType_filename_path(
        "local", QFileInfo(path).completeBaseName(), path, [backCalls](const QString &title, const QString &format) {
            if (backCalls)
                *backCalls << title + "|" + format;
        }));
    return c;
}

// A local PDF of n pages of 600 x 800, opened at the given default zoom and
// shown with a document area of 900 x 840.
std::unique_ptr<MuDocumentController> shownDocument(const QString &name, int n, const QString &zoom)
{
    t::writeScreenInfo(900, 840);
    t::writeSetupInfo(QVariantMap{{"quillnest-default-scale", zoom}});
    const QString path = t::writePdfPages(t::freshFolder(name) + "/" + name + ".pdf", n, QSizeF(600, 800));
    auto c = localController(path);
    t::showWithArea(c.get(), 900, 840);
    return c;
}

} // namespace

// The default zoom at open: what the preferences sheet stored gives the
// scale, the mode and the zoom list's title.
TEST(DocumentControllerDefaultZoom, PreferencesGiveScaleModeAndTitle)
{
    struct Case {
        const char *name;
        QVariantMap setup; // empty: no file
        int columns;
        double firstWidth, firstHeight;
        int pages;
        double scale;
        int adaptType;
        QString title;
    };
    const QVariantMap none;
    auto zoom = [](const QString &v) { return QVariantMap{{"quillnest-default-scale", v}}; };
    const Case cases[] = {
        {"no setupInfo.plist", none, 1, 600, 800, 3, 1.0, 1, "适合页面"},
        {"keep location NO ignores the zoom text",
         QVariantMap{{"quillnest-default-keepLocation", "NO"}, {"quillnest-default-scale", "6400%"}}, 1, 600, 800, 3,
         1.0, 0, "实际大小"},
        {"fit page", zoom("适合页面"), 1, 600, 800, 3, 1.0, 1, "适合页面"},
        {"actual size", zoom("实际大小"), 1, 600, 800, 3, 1.0, 0, "实际大小"},
        {"fit width, one column", zoom("适合宽度"), 1, 600, 800, 3, 1.5, 2, "适合宽度"},
        {"fit width, facing", zoom("适合宽度"), 2, 600, 800, 3, 445 / 600.0, 2, "适合宽度"},
        {"fit content", zoom("适合内容"), 1, 600, 800, 3, 1.0, 1, "适合内容"},
        {"fit width, first page without width", zoom("适合宽度"), 1, 0, 800, 3, 1.0, 2, "适合宽度"},
        {"fit width, first page without height", zoom("适合宽度"), 1, 600, 0, 3, 1.0, 2, "适合宽度"},
        {"fit width, no pages", zoom("适合宽度"), 1, 0, 0, 0, 1.0, 2, "适合宽度"},
        {"full screen", zoom("全屏模式"), 1, 600, 800, 3, 1.0, 3, "全屏模式"},
        {"dash", zoom("-"), 1, 600, 800, 3, 1.0, 0, "-"},
        {"8.33%", zoom("8.33%"), 1, 600, 800, 3, double(0.0833f), 0, "8.33%"},
        {"12.5%", zoom("12.5%"), 1, 600, 800, 3, 0.125, 0, "12.5%"},
        {"75%", zoom("75%"), 1, 600, 800, 3, 0.75, 0, "75%"},
        {"6400%", zoom("6400%"), 1, 600, 800, 3, 64.0, 0, "6400%"},
        {"a text outside the table", zoom("33%"), 1, 600, 800, 3, 1.25, 0, "125%"},
        {"keep location YES reads the zoom",
         QVariantMap{{"quillnest-default-keepLocation", "YES"}, {"quillnest-default-scale", "200%"}}, 1, 600, 800, 3,
         2.0, 0, "200%"},
        {"file without the zoom key", QVariantMap{{"quillnest-default-keephistory", "YES"}}, 1, 600, 800, 3, 1.0, 1,
         "适合页面"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        t::writeSetupInfo(k.setup);
        MuDocumentController c;
        c.scaleToRatio(0.5); // a title to keep or replace
        c.layout.screenWidth = 900;
        c.layout.screenHeight = 880;
        c.layout.zoom.columns = k.columns;
        c.layout.firstPageWidth = k.firstWidth;
        c.layout.firstPageHeight = k.firstHeight;
        c.layout.pageCount = k.pages;
        c.setupDefaultInfo();
        EXPECT_DOUBLE_EQ(c.layout.zoom.ratio, k.scale);
        EXPECT_EQ(static_cast<int>(c.layout.zoom.mode), k.adaptType);
        EXPECT_EQ(c.zoomTitle(), k.title);
    }
    t::writeSetupInfo({});
}

// A fresh install has no preferences file: a document opens fitting its
// page, under the zoom list's 适合页面, with nothing to scroll sideways.
TEST(DocumentControllerDefaultZoom, FreshInstallOpensFittingThePage)
{
    t::writeScreenInfo(900, 840);
    t::writeSetupInfo({});
    const QString path = t::writePdfPages(t::freshFolder("fresh") + "/fresh.pdf", 3, QSizeF(600, 800));
    auto c = localController(path);
    t::showWithArea(c.get(), 900, 840);
    ASSERT_TRUE(t::waitUntil([&] { return !c->pageViews().isEmpty(); }));
    EXPECT_EQ(c->toolView()->zoomPopUpButton->title(), "适合页面");
    EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::FitPage);
    EXPECT_EQ(c->pageFrame(0).size(), QSizeF(570, 760)) << "the 800 in sight less the 40 left below the page";
    EXPECT_FALSE(c->canvas()->hasHorizontalScroller());
}

// The document area comes from "screenInfo.plist" and the zoom state
// starts over.
TEST(DocumentControllerScreenSize, ReadsTheAreaAndResetsTheZoomState)
{
    MuDocumentController c;
    c.layout.zoom.ratio = 3;
    c.layout.zoom.mode = qn::ZoomMode::FitWidth;
    c.layout.zoom.columns = 2;
    c.layout.zoom.backAdaptWidth = true;
    QFile::remove(MuDocumentController::screenInfoPath());
    c.setupScreenSize();
    EXPECT_EQ(c.layout.screenWidth, 0);
    EXPECT_EQ(c.layout.screenHeight, 0);
    EXPECT_EQ(c.layout.zoom.ratio, 1.25);
    EXPECT_EQ(c.layout.zoom.mode, qn::ZoomMode::Ratio);
    EXPECT_EQ(c.layout.zoom.columns, 1);
    EXPECT_FALSE(c.layout.zoom.backAdaptWidth);
    EXPECT_EQ(c.layout.zoom.backMode, qn::ZoomMode::FitPage);
    EXPECT_EQ(c.layout.zoom.backRatio, 1.25);

    t::writeScreenInfo(1024, 700);
    c.setupScreenSize();
    EXPECT_EQ(c.layout.screenWidth, 1024);
    EXPECT_EQ(c.layout.screenHeight, 700);
}

// While a long opening runs, the tab's loading panel says it is being laid
// out and that closing the tab stops it; closing it then gives the turn up
// and lets its document go.
TEST(DocumentControllerOpen, ALongOpeningSaysItIsLaidOutAndStopsWithItsTab)
{
    t::writeScreenInfo(900, 840);
    const QString path = t::writePdfPages(t::freshFolder("long-open") + "/Long.pdf", 3, QSizeF(600, 800));
    // Documents of earlier tests still being dropped go first.
    qn::drainEngineWork();
    QCoreApplication::processEvents();
    qn::drainEngineWork();
    const int docs = qn::MuDocRef::liveDocuments();
    qn::DocumentSession::setOpenTurnDelayForTesting(2500);
    auto c = localController(path, nullptr);
    c->view();
    ASSERT_TRUE(c->indicatorView);
    EXPECT_TRUE(c->indicatorView->message().isEmpty()) << "a short wait says nothing";
    ASSERT_TRUE(t::waitUntil([&] { return c->indicatorView && !c->indicatorView->message().isEmpty(); }));
    EXPECT_EQ(c->indicatorView->message(), QStringLiteral("文档排版中，请稍候；关闭此标签页即可取消。"));
    EXPECT_TRUE(c->isOpening());
    c.reset();
    qn::DocumentSession::setOpenTurnDelayForTesting(0);
    qn::drainEngineWork();
    QCoreApplication::processEvents();
    qn::drainEngineWork();
    EXPECT_LE(qn::MuDocRef::liveDocuments(), docs);
}

// A local document's opening turn runs on the engine queue: the request
// for the view returns at once with the tab in its loading state, and the
// result, when it arrives, is taken in whole; its first layout pass,
// queued behind it, makes the first page view.
TEST(DocumentControllerOpen, LocalOpenShowsLoadingUntilItsTurnArrives)
{
    t::writeSetupInfo(QVariantMap{{"quillnest-default-scale", "实际大小"}});
    t::writeScreenInfo(900, 840);
    const QString path = t::writePdfPages(t::freshFolder("local-open") + "/Report.PDF", 12, QSizeF(600, 800));
    QStringList backCalls;
    auto c = localController(path, &backCalls);
    EXPECT_FALSE(c->isViewLoaded());
    EXPECT_FALSE(c->docRef);

    QWidget *view = c->view();
    ASSERT_TRUE(view);
    EXPECT_TRUE(c->isOpening());
    EXPECT_FALSE(c->docRef);
    ASSERT_TRUE(c->indicatorView);
    EXPECT_TRUE(c->indicatorView->indicator()->isAnimating());
    EXPECT_TRUE(backCalls.isEmpty());

    ASSERT_TRUE(t::waitUntil([&] { return !c->isOpening(); }));
    ASSERT_TRUE(c->docRef);
    EXPECT_FALSE(c->indicatorView);
    EXPECT_EQ(c->layout.pageCount, 12);
    EXPECT_EQ(backCalls, QStringList{"Report|PDF"});
    EXPECT_EQ(c->layout.PortraitPageSizeArr.size(), 12);
    EXPECT_EQ(c->layout.firstPageWidth, 600);
    EXPECT_EQ(c->layout.zoom.ratio, 1.0);
    EXPECT_EQ(c->layout.zoom.mode, qn::ZoomMode::Ratio);
    EXPECT_TRUE(c->allDownload);
    EXPECT_TRUE(c->timer && c->timer->isActive());
    EXPECT_EQ(c->timer->interval(), 500);

    t::showWithArea(c.get(), 900, 840);
    ASSERT_TRUE(t::waitUntil([&] { return c->pageViewOfPage(0) != nullptr; }));
    EXPECT_EQ(c->current, 0);
    EXPECT_EQ(c->currentPageText(), "1");
    EXPECT_EQ(c->totalPageText(), " / 12");
    // Only the pages in sight have views.
    for (qn::MuPageViewBase *pv : c->pageViews())
        EXPECT_LT(pv->number(), 3);
    t::writeSetupInfo({});
}

TEST(DocumentControllerOpen, UnreadableLocalFileStaysLoading)
{
    const QString path = t::freshFolder("bad-open") + "/broken.pdf";
    ASSERT_TRUE(t::writeFile(path, "not a document"));
    QStringList backCalls;
    auto c = localController(path, &backCalls);
    c->view();
    t::waitForOpen(c.get());
    EXPECT_FALSE(c->docRef);
    EXPECT_TRUE(backCalls.isEmpty());
    EXPECT_EQ(c->layout.pageCount, 0);
    c->boundsDidChangeNotification();
    EXPECT_TRUE(c->pageViews().isEmpty());
}

// Loading the view a second time runs no set-up again.
TEST(DocumentControllerOpen, SecondLoadRunsNoSetup)
{
    const QString path = t::writePdfPages(t::freshFolder("twice") + "/twice.pdf", 2, QSizeF(600, 800));
    QStringList backCalls;
    auto c = localController(path, &backCalls);
    c->view();
    ASSERT_TRUE(t::waitForOpen(c.get()));
    const auto firstTool = c->readTool;
    const auto firstRef = c->docRef;
    qn::MuScrollView *firstCanvas = c->canvas();
    QTimer *firstTimer = c->timer;
    ASSERT_TRUE(firstTool && firstRef && firstTimer);

    c->loadView();
    c->viewDidLoad();
    EXPECT_EQ(c->readTool, firstTool);
    EXPECT_EQ(c->docRef, firstRef);
    EXPECT_EQ(c->canvas(), firstCanvas);
    EXPECT_EQ(c->timer.data(), firstTimer);
    EXPECT_EQ(backCalls.size(), 1);
    EXPECT_EQ(c->view()->findChildren<qn::MuScrollView *>().size(), 1);
}

// Switching to another tab stops the tracking timer and clears the
// delegate; switching back makes the timer again and follows scrolling.
TEST(DocumentControllerLifecycle, TabSwitchStopsTimerAndClearsDelegate)
{
    t::writeScreenInfo(900, 840);
    t::writeSetupInfo(QVariantMap{{"quillnest-default-scale", "实际大小"}});
    const QString path = t::writePdfPages(t::freshFolder("tabs") + "/tabs.pdf", 30, QSizeF(600, 800));
    auto c = localController(path);
    MainWindowStub mainWindow;
    c->delegate = &mainWindow;

    QStackedWidget tabs;
    tabs.addWidget(c->view());
    auto *other = new QWidget;
    tabs.addWidget(other);
    tabs.resize(900 + 20, 840);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs, 180000));
    ASSERT_TRUE(c->timer && c->timer->isActive());
    ASSERT_TRUE(t::waitUntil([&] { return !c->pageViews().isEmpty(); }));

    tabs.setCurrentWidget(other);
    EXPECT_EQ(c->delegate, nullptr);
    EXPECT_FALSE(c->timer);
    // Without observation a scroll runs no pass.
    c->canvas()->scrollPoint(QPointF(0, 5000));
    EXPECT_EQ(c->current, 0);

    c->delegate = &mainWindow; // the main window sets it again on selection
    tabs.setCurrentWidget(c->view());
    EXPECT_EQ(c->delegate, &mainWindow);
    ASSERT_TRUE(c->timer);
    EXPECT_TRUE(c->timer->isActive());
    c->canvas()->scrollPoint(QPointF(0, 8100));
    EXPECT_EQ(c->current, 10);

    // Closing the tab: the view leaves and the controller goes with its
    // document handle.
    // Work queued by earlier tests lets their handles go first.
    qn::test::settleEngineQueue();
    const int handles = qn::MuDocRef::liveHandles();
    tabs.removeWidget(c->view());
    c->view()->hide();
    EXPECT_FALSE(c->timer);
    c.reset();
    // Page views hold the handle until their queued renders and word
    // steps (on the background lane) have run.
    qn::test::settleEngineQueue();
    EXPECT_EQ(qn::MuDocRef::liveHandles(), handles - 1);
    t::writeSetupInfo({});
}

// A "web" tab shows its indicator over the whole view until the opener's
// completion, which may run again after a reachability change without
// doubling tables or page views.
TEST(DocumentControllerOpen, WebShowsIndicatorUntilCompletionAndCompletesAgainCleanly)
{
    t::writeScreenInfo(900, 840);
    t::writeSetupInfo(QVariantMap{{"quillnest-default-scale", "实际大小"}});
    QStringList backCalls;
    std::unique_ptr<MuDocumentController> c(MuDocumentController::initWithType_p_id(
        "web", "4711", [&](const QString &title, const QString &format) { backCalls << title + "|" + format; }));
    EXPECT_EQ(c->p_code, "4711");
    t::showWithArea(c.get(), 900, 840);
    ASSERT_TRUE(c->indicatorView);
    EXPECT_TRUE(c->indicatorView->isVisible());
    EXPECT_TRUE(c->indicatorView->indicator()->isAnimating());
    EXPECT_EQ(c->indicatorView->geometry(), c->view()->rect());
    EXPECT_FALSE(c->allDownload);
    EXPECT_TRUE(c->readTool);
    EXPECT_TRUE(backCalls.isEmpty());

    // What the opener hands over once the cache folder is built: the
    // folder's page sizes and an engine handle. The online document format
    // is not what is tested here, so a PDF stands in for "doc.ybs".
    const std::vector<QSizeF> sizes(6, QSizeF(600, 800));
    t::writePageSizes("4711", sizes);
    const QString doc = t::writePdfPages(t::freshFolder("web-doc") + "/doc.pdf", sizes);
    auto first = qn::MuDocRef::initWithFilename(doc);
    ASSERT_TRUE(first);
    c->folderDocumentOpened("4711", "Title", doc, first, "99", "cover", "Title", "pdf");
    EXPECT_FALSE(c->indicatorView);
    EXPECT_EQ(backCalls, QStringList{"Title|pdf"});
    EXPECT_EQ(c->key, "4711");
    EXPECT_EQ(c->layout.pageCount, 6);
    EXPECT_EQ(c->layout.PortraitPageSizeArr.size(), 6);
    EXPECT_EQ(c->layout.AllPortraitPageSizeArr.size(), 7);
    const int views = c->pageViews().size();
    EXPECT_GT(views, 0) << "laid out at once";

    auto second = qn::MuDocRef::initWithFilename(doc);
    c->folderDocumentOpened("4711", "Title", doc, second, "99", "cover", "Title", "pdf");
    QCoreApplication::processEvents();
    EXPECT_EQ(c->layout.PortraitPageSizeArr.size(), 6);
    EXPECT_EQ(c->layout.AllPortraitPageSizeArr.size(), 7);
    EXPECT_EQ(c->layout.EvenNumberPortraitPageSizeArr.size(), 3);
    EXPECT_EQ(c->pageViews().size(), views);
    for (qn::MuPageViewBase *pv : c->pageViews())
        EXPECT_EQ(pv->docRef(), second) << "page " << pv->number();
    EXPECT_EQ(c->docRef, second);
    t::writeSetupInfo({});
}

// An unpacked archive's completion takes the folder's key as its site code
// and reports the format "xdf"; its loading state ends with it.
TEST(DocumentControllerOpen, UnpackedArchiveCompletionTakesTheKeyAsCode)
{
    t::writeScreenInfo(900, 840);
    QStringList backCalls;
    std::unique_ptr<MuDocumentController> c(MuDocumentController::initWithType_path(
        "local-xdf", t::freshFolder("xdf-folder"),
        [&](const QString &title, const QString &format) { backCalls << title + "|" + format; }));
    c->view();
    EXPECT_TRUE(c->indicatorView);
    EXPECT_EQ(c->layout.screenWidth, 900) << "the area is read before the opener starts";
    const std::vector<QSizeF> sizes(2, QSizeF(500, 700));
    t::writePageSizes("5150", sizes);
    const QString doc = t::writePdfPages(t::freshFolder("xdf-doc") + "/doc.pdf", sizes);
    c->folderDocumentOpened("5150", "Archive", doc, qn::MuDocRef::initWithFilename(doc), "1", "", "Archive", "pdf");
    EXPECT_EQ(c->p_code, "5150");
    EXPECT_EQ(c->key, "5150");
    EXPECT_EQ(backCalls, QStringList{"Archive|xdf"});
    EXPECT_FALSE(c->indicatorView);
    EXPECT_EQ(c->layout.firstPageWidth, 500);
    EXPECT_EQ(c->layout.pageCount, 2);
}

// The document view is virtual: 5,000 pages at 1600% are far taller than
// any widget may be, and still scroll end to end with page views only
// where the view is.
TEST(DocumentControllerOpen, LongDocumentAtHighZoomScrollsEndToEnd)
{
    auto c = shownDocument("long", 5000, "1600%");
    ASSERT_EQ(c->layout.pageCount, 5000);
    ASSERT_EQ(c->layout.zoom.ratio, 16.0);
    c->resetupFrame(QRectF(0, 0, 900, 840));
    const double height = c->backView->frame().height();
    EXPECT_DOUBLE_EQ(height, 10.0 * 5000 + 16.0 * 800 * 5000);
    EXPECT_GT(height, double(QWIDGETSIZE_MAX));

    c->canvas()->scrollPoint(QPointF(0, height));
    const QRectF visible = c->canvas()->visibleRect();
    EXPECT_DOUBLE_EQ(visible.bottom(), height);
    EXPECT_EQ(c->current, 4999);
    ASSERT_TRUE(c->pageViewOfPage(4999));
    EXPECT_LE(c->pageViews().size(), 2);
    // The widget of the last page sits where its frame is, seen from the
    // visible origin.
    qn::MuPageViewBase *last = c->pageViewOfPage(4999);
    EXPECT_NEAR(last->geometry().bottom() + 1, last->frame().bottom() - visible.top(), 1.0);
    EXPECT_NEAR(c->canvas()->verticalScrollBar()->value(), c->canvas()->verticalScrollBar()->maximum(), 1);

    c->canvas()->scrollPoint(QPointF(0, 0));
    EXPECT_EQ(c->current, 0);
    ASSERT_TRUE(c->pageViewOfPage(0));
    t::writeSetupInfo({});
}

// A change of zoom mode keeps the current page in view, whichever way the
// document view's height goes (a shrink clamps the scroll position first).
TEST(DocumentControllerZoom, ModeChangesKeepTheCurrentPage)
{
    auto c = shownDocument("modes", 196, "实际大小");
    ASSERT_EQ(c->layout.pageCount, 196);

    struct Step {
        const char *name;
        std::function<void(MuDocumentController &)> change;
    };
    const Step steps[] = {
        {"fit width", [](MuDocumentController &m) { m.scaleToAdaptWidth(); }},
        {"fit page", [](MuDocumentController &m) { m.scaleToAdaptPage(); }},
        {"fit width again", [](MuDocumentController &m) { m.scaleToAdaptWidth(); }},
        {"fit width back", [](MuDocumentController &m) { m.scaleToAdaptWidth(); }},
        {"6400%", [](MuDocumentController &m) { m.scaleToRatio(64.0); }},
        {"fit width from 6400%", [](MuDocumentController &m) { m.scaleToAdaptWidth(); }},
        {"actual size", [](MuDocumentController &m) { m.scaleToRealSize(); }},
        {"fit content", [](MuDocumentController &m) { m.scaleToAdaptContent(); }},
    };
    for (int start : {169, 99}) {
        c->scaleToRealSize();
        c->loadNewPage(start, nullptr);
        ASSERT_EQ(c->current, start);
        for (const Step &k : steps) {
            SCOPED_TRACE(std::to_string(start) + ", " + k.name);
            k.change(*c);
            EXPECT_EQ(c->current, start);
            EXPECT_DOUBLE_EQ(c->canvas()->visibleOrigin().y(), c->layout.pageRowTop(start));
            EXPECT_TRUE(c->pageViewOfPage(start));
            EXPECT_EQ(c->currentPageText(), QString::number(start + 1));
        }
    }
    t::writeSetupInfo({});
}
