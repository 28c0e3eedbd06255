#include "AppDelegate.h"
#include "AppPaths.h"
#include "Defaults.h"
#include "FolderPages.h"
#include "DocBase64.h"
#include "EngineGlobals.h"
#include "HeadView.h"
#include "HistoryViewController.h"
#include "Launch.h"
#include "MuDocumentController.h"
#include "MuPostilParserManager.h"
#include "NoticePresenter.h"
#include "SQLTool.h"
#include "SetupInfo.h"
#include "SingleInstance.h"
#include "TestEnv.h"
#include "posted_so_far.h"
#include "support_opening.h"
#include "support_shell.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

using qn::test::ShellFixture;

TEST(AppDelegate, FirstLaunchSetsBothFlagsLaterLaunchesClearFirstLaunch)
{
    qn::test::setLaunchedBefore(false);
    qn::test::removeScreenInfo();
    qn::Defaults &d = qn::Defaults::standard();
    {
        ShellFixture f;
        f.delegate->applicationDidFinishLaunching();
        EXPECT_TRUE(d.boolForKey("everLaunched"));
        EXPECT_TRUE(d.boolForKey("firstLaunch"));
        // The first launch zooms the window.
        EXPECT_TRUE(f.controller()->window()->windowState() & Qt::WindowMaximized);
    }
    // The window would come back maximised, as it was left; without that a
    // later launch does not zoom it.
    qn::test::removeScreenInfo();
    {
        ShellFixture f;
        f.delegate->applicationDidFinishLaunching();
        EXPECT_TRUE(d.boolForKey("everLaunched"));
        EXPECT_TRUE(d.hasKey("firstLaunch"));
        EXPECT_FALSE(d.boolForKey("firstLaunch"));
        EXPECT_FALSE(f.controller()->window()->windowState() & Qt::WindowMaximized);
    }
}

TEST(AppDelegate, StartUpRunsTheWindowSetUpThenTheStartRequests)
{
    qn::test::setLaunchedBefore(true);
    ShellFixture f;
    EXPECT_FALSE(f.delegate->isStart);
    f.delegate->applicationDidFinishLaunching();
    // The window's two switch requests (home buttons, user button), then the
    // start request, then the membership switch.
    EXPECT_EQ(f.services->log, (QStringList{"switch", "switch", "start", "switch"}));
    // The window is built, not yet shown: it is shown once the launch
    // requests are carried out, in the same turn, so no reply comes first.
    EXPECT_TRUE(f.services->windowLoadedAtStart);
    EXPECT_FALSE(f.services->windowVisibleAtStart);
    EXPECT_TRUE(f.controller()->window()->isVisible());
    EXPECT_TRUE(f.services->engineMadeAtStart);
    EXPECT_FALSE(f.services->startedWhileIsStart);
    EXPECT_TRUE(f.delegate->isStart);
    EXPECT_EQ(f.controller()->window()->menuBar(), f.delegate->menu().bar);
    EXPECT_EQ(f.delegate->menu().allItems().size(), 47);
    EXPECT_FALSE(f.delegate->menu().allItems().contains(nullptr));
}

TEST(AppDelegate, FeatureSwitchShowsMenuAndButtonsOnlyOnOne)
{
    qn::test::setLaunchedBefore(true);
    const struct {
        const char *name;
        std::optional<QByteArray> reply; // absent: the request fails
        bool vip, user, disk, version;
    } cases[] = {
        {"one", QByteArray("1"), true, true, true, true},
        {"one with blanks", QByteArray(" 1\n"), true, true, true, true},
        {"zero", QByteArray("0"), false, false, false, false},
        {"text", QByteArray("yes"), false, false, false, false},
        // Failure hides the membership item and the cloud-drive button; the
        // user and update buttons stay as made (hidden, shown).
        {"failure", std::nullopt, false, false, false, true},
    };
    for (const auto &c : cases) {
        ShellFixture f;
        f.delegate->applicationDidFinishLaunching();
        ASSERT_EQ(f.services->pending.size(), 3u) << c.name;
        if (c.reply)
            f.services->answerAll(*c.reply);
        else
            f.services->failAll();
        auto *mw = f.controller();
        EXPECT_EQ(f.delegate->menu().vipItem->isVisible(), c.vip) << c.name;
        EXPECT_EQ(!mw->headView->userbutton()->isHidden(), c.user) << c.name;
        EXPECT_EQ(!mw->historyVC->docDiskItem()->isHidden(), c.disk) << c.name;
        EXPECT_EQ(!mw->historyVC->versionItem()->isHidden(), c.version) << c.name;
    }
}

TEST(AppDelegate, RequestsDuringLaunchingOpenInOrderOnceLaunchingEnds)
{
    qn::test::setLaunchedBefore(true);
    ShellFixture f;
    f.delegate->openRequest(QStringLiteral("/tmp/early.pdf"));
    f.delegate->openRequest(QStringLiteral("/tmp/early2.pdf"));
    // However long launching takes, nothing is opened before it ends: not
    // once the requests' early openings have run and told their results.
    qn::drainEngineWork();
    ASSERT_TRUE(qn::test::deliverPostedSoFar());
    auto *c = f.controller();
    EXPECT_TRUE(c->calls.isEmpty()) << "while launching";
    f.delegate->applicationDidFinishLaunching();
    EXPECT_EQ(c->calls, (QStringList{"file:/tmp/early.pdf", "file:/tmp/early2.pdf"}));
    // Each is carried out once.
    qn::drainEngineWork();
    ASSERT_TRUE(qn::test::deliverPostedSoFar());
    EXPECT_EQ(c->calls.size(), 2);
    // After start-up a request is carried out at once.
    f.delegate->openRequest(QStringLiteral("/tmp/late.pdf"));
    EXPECT_EQ(c->calls.last(), QStringLiteral("file:/tmp/late.pdf"));
}

// A request that arrives while launching is carried out once the window is
// built and the start requests are sent, before the window is shown.
TEST(AppDelegate, LaunchRequestIsCarriedOutAfterTheStartRequestsBeforeTheWindowShows)
{
    qn::test::setLaunchedBefore(true);
    struct LoggingController : qn::test::RecordingController {
        using RecordingController::RecordingController;
        QStringList log;
        qn::test::FakeStartServices *services = nullptr;
        void openDocumentWithFilePath(const QString &path, DoneBlock) override
        {
            log << path + (window()->isVisible() ? " shown" : " hidden") +
                       QStringLiteral(", %1 start requests sent").arg(services->pending.size());
        }
    };
    ShellFixture f;
    auto *services = f.services.get();
    qn::AppDelegate::Options options;
    options.services = f.services;
    LoggingController *controller = nullptr;
    options.makeMainWindowController = [&controller, services](std::shared_ptr<qn::StartServices> s) {
        controller = new LoggingController(std::move(s));
        controller->services = services;
        return controller;
    };
    options.terminate = [] {};
    auto delegate = std::make_unique<qn::AppDelegate>(options);
    delegate->openRequest(QStringLiteral("/tmp/first.pdf"));
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->log, QStringList{QStringLiteral("/tmp/first.pdf hidden, 3 start requests sent")});
    EXPECT_TRUE(controller->window()->isVisible());
}

// The document named while launching is opened by the engine while the
// window is built; its tab, made in order after the start requests, takes
// that opening over. A request that ends otherwise lets it go.
TEST(AppDelegate, LaunchDocumentOpensWhileTheWindowIsBuiltAndItsTabTakesItOver)
{
    qn::test::setLaunchedBefore(true);
    const QString dir = qn::test::freshFolder("launch-early");
    enum Ending { Opened, SameFileTwice, GoneBeforeItsTurn, TabClosedWhileOpening };
    const struct {
        const char *name;
        Ending ending;
    } cases[] = {
        {"the tab takes the opening over", Opened},
        {"the same file twice opens once", SameFileTwice},
        {"the file is gone when the request is carried out", GoneBeforeItsTurn},
        {"the tab closes before the opening ends", TabClosedWhileOpening},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = qn::test::writeOpeningPdf(dir + QStringLiteral("/%1.pdf").arg(int(c.ending)), 3);
        qn::drainEngineWork();
        QCoreApplication::processEvents();
        const int documents = qn::DocumentSession::liveDocuments();
        const int turns = qn::DocumentSession::openingTurns();
        struct Delay {
            explicit Delay(int ms) { qn::DocumentSession::setOpenTurnDelayForTesting(ms); }
            ~Delay() { qn::DocumentSession::setOpenTurnDelayForTesting(0); }
        } delay(c.ending == TabClosedWhileOpening ? 1000 : 0);

        qn::test::FakeStartServices *services = nullptr;
        auto fake = std::make_shared<qn::test::FakeStartServices>();
        services = fake.get();
        qn::AppDelegate::Options options;
        options.services = fake;
        options.terminate = [] {};
        auto presenter = std::make_shared<qn::test::RecordingPresenter>();
        options.presenter = presenter;
        auto delegate = std::make_unique<qn::AppDelegate>(options);
        delegate->openRequest(path, qn::AppDelegate::openEarly(path));
        if (c.ending == SameFileTwice)
            delegate->openRequest(QUrl::fromLocalFile(path).toString());
        if (c.ending != TabClosedWhileOpening) {
            // The turn runs now, before the window exists.
            qn::drainEngineWork();
            QCoreApplication::processEvents();
            EXPECT_EQ(qn::DocumentSession::openingTurns(), turns + 1) << "opened while launching, once";
        }
        if (c.ending == GoneBeforeItsTurn) {
            ASSERT_TRUE(QFile::remove(path));
        }
        ASSERT_TRUE(services->log.isEmpty());
        delegate->applicationDidFinishLaunching();
        qn::MainWindowController *window = delegate->mainWindowController();
        const auto tabs = [&] { return window->documentControllers.size(); };

        switch (c.ending) {
        case Opened:
        case SameFileTwice: {
            ASSERT_EQ(tabs(), 2) << "one tab for the file";
            auto *document = qobject_cast<qn::MuDocumentController *>(window->documentControllers.at(1));
            ASSERT_TRUE(document);
            // Its turn came back while the window was built: it is laid out
            // before the event loop paints the window's first frame.
            EXPECT_FALSE(document->isOpening());
            ASSERT_TRUE(qn::test::waitUntil([&] { return !document->isOpening(); }));
            ASSERT_TRUE(document->docRef);
            EXPECT_EQ(document->getTotalPageCount(), 3);
            qn::drainEngineWork();
            EXPECT_EQ(qn::DocumentSession::openingTurns(), turns + 1) << "the tab took the launch's opening over";
            EXPECT_EQ(qn::DocumentSession::liveDocuments(), documents + 1);
            break;
        }
        case GoneBeforeItsTurn:
            EXPECT_EQ(tabs(), 1);
            break;
        case TabClosedWhileOpening:
            ASSERT_EQ(tabs(), 2);
            window->closeFile();
            EXPECT_EQ(tabs(), 1);
            qn::test::flushDeletes();
            break;
        }
        delegate.reset();
        qn::test::flushDeletes();
        // Whatever the ending, the document is let go with its holder.
        EXPECT_TRUE(qn::test::waitUntil([&] {
            qn::drainEngineWork();
            return qn::DocumentSession::liveDocuments() == documents;
        }));
    }
}

// A document named at launch opens as the same document opened any other
// way: where the user left it (and that place stays remembered), at the
// stored zoom, with its annotations and its one history row. Tried as the
// user does: read to a page, quit, launch again. Launch roads: the opening
// turn back before the window shows (its tab takes the result and lays out
// before showing), and still running when the window shows.
TEST(AppDelegate, LaunchDocumentOpensWhereTheUserLeftIt)
{
    qn::test::setLaunchedBefore(true);
    qn::test::removeScreenInfo();
    qn::SQLTool &store = qn::SQLTool::sharedSQLTool();
    store.deleteAllHistoryData();
    ASSERT_TRUE(qn::writeSetupInfo({.scale = QStringLiteral("适合宽度")}));
    const QString path = qn::test::writeOpeningPdf(qn::test::freshFolder("launch-place") + "/col.pdf", 12);
    enum Road { Later, LaunchTurnBack, LaunchTurnRunning };
    struct Opened {
        int current = -1;
        qint64 remembered = -1;
        bool pageInSight = false;
        qn::ZoomMode mode = qn::ZoomMode::Ratio;
        float ratio = 0;
        qsizetype annotations = -1;
        qsizetype historyRows = -1;
        QString historyId;
    };
    // One launch of the reader, the file named at launch or handed over
    // once it runs; then it quits. `read` runs on the opened document.
    const auto launch = [&](Road road, const std::function<void(qn::MuDocumentController *)> &read) {
        struct Delay {
            explicit Delay(int ms) { qn::DocumentSession::setOpenTurnDelayForTesting(ms); }
            ~Delay() { qn::DocumentSession::setOpenTurnDelayForTesting(0); }
        } delay(road == LaunchTurnRunning ? 300 : 0);
        qn::AppDelegate::Options options;
        options.services = std::make_shared<qn::test::FakeStartServices>();
        options.terminate = [] {};
        options.presenter = std::make_shared<qn::test::RecordingPresenter>();
        auto delegate = std::make_unique<qn::AppDelegate>(options);
        if (road != Later) {
            delegate->openRequest(path, qn::AppDelegate::openEarly(path));
            if (road == LaunchTurnBack) {
                qn::drainEngineWork();
                QCoreApplication::processEvents();
            }
        }
        delegate->applicationDidFinishLaunching();
        if (road == Later)
            delegate->openRequest(path);
        qn::MainWindowController *window = delegate->mainWindowController();
        ASSERT_TRUE(qn::test::waitUntil([&] { return window->documentControllers.size() == 2; }));
        auto *document = qobject_cast<qn::MuDocumentController *>(window->documentControllers.at(1));
        ASSERT_TRUE(document);
        if (road == LaunchTurnBack) {
            EXPECT_FALSE(document->isOpening()) << "laid out before the window shows";
        }
        ASSERT_TRUE(qn::test::waitUntil([&] { return !document->isOpening() && document->manager; }));
        QCoreApplication::processEvents();
        read(document);
        delegate.reset();
        qn::test::flushDeletes();
    };

    // The user's first reading: page 9, an underline on it.
    launch(Later, [&](qn::MuDocumentController *document) {
        document->gotoPage(8);
        ASSERT_TRUE(qn::test::writeFile(qn::cacheFolder() + "/" + document->key + "/docSrc.xml.xdm",
                                        "[underline]\nid = 1700000000000\npage = 8\n"
                                        "rect = 12.500000 30.000000 100.000000 20.000000\ncolor = #FF6565\n"
                                        "width = 1.0\nopacity = 1.0\n"
                                        "maxrect = 12.500000 30.000000 100.000000 20.000000\n"
                                        "postiltext = \nselectcontent = Hello\n"));
    });
    const QList<qn::HistoryFileModel> before = store.searchHistoryFileModelWithFileName(path, "local");
    ASSERT_EQ(before.size(), 1);

    std::map<Road, Opened> seen;
    for (const Road road : {Later, LaunchTurnBack, LaunchTurnRunning}) {
        SCOPED_TRACE(int(road));
        launch(road, [&](qn::MuDocumentController *document) {
            Opened &o = seen[road];
            o.current = document->current;
            o.remembered = qn::folderPage(qn::cacheFolder() + "/" + document->key).value_or(-1);
            o.pageInSight = document->pageViewOfPage(8) != nullptr;
            o.mode = document->layout.zoom.mode;
            o.ratio = document->layout.zoom.ratio;
            o.annotations = qn::test::underlinesOf(document);
            const QList<qn::HistoryFileModel> rows = store.searchHistoryFileModelWithFileName(path, "local");
            o.historyRows = rows.size();
            o.historyId = rows.isEmpty() ? QString() : rows.first().fileId.value_or(QString());
        });
        const Opened &o = seen[road];
        EXPECT_EQ(o.current, 8);
        EXPECT_EQ(o.remembered, 8);
        EXPECT_TRUE(o.pageInSight);
        EXPECT_EQ(o.mode, qn::ZoomMode::FitWidth);
        EXPECT_EQ(o.ratio, seen[Later].ratio);
        EXPECT_EQ(o.annotations, 1);
        EXPECT_EQ(o.historyRows, 1);
        EXPECT_EQ(o.historyId, before.first().fileId.value_or(QString()));
    }
    store.deleteAllHistoryData();
    ASSERT_TRUE(qn::writeSetupInfo({}));
}

TEST(AppDelegate, SecondLaunchHandsItsRequestToTheRunningOne)
{
    qn::test::setLaunchedBefore(true);
    ShellFixture f;
    qn::SingleInstance instance;
    ASSERT_TRUE(instance.listen());
    qn::routeLaterLaunches(instance, *f.delegate);
    f.delegate->applicationDidFinishLaunching();

    const QString folder = qn::test::freshFolder("second-launch");
    const struct {
        QString argument;
        QString call;
    } launches[] = {
        // A relative file means the second launch's folder.
        {QStringLiteral("doc.pdf"), QStringLiteral("file:") + folder + QStringLiteral("/doc.pdf")},
        // Any name a file may have arrives whole.
        {folder + QStringLiteral("/line\nfeed .pdf "), QStringLiteral("file:") + folder + QStringLiteral("/line\nfeed .pdf ")},
        {QStringLiteral("pelkin://") +
             qn::DocBase64::base64StringFromText(QStringLiteral("https://www.site.example/p-1234.html")),
         QStringLiteral("pid:1234")},
    };
    for (const auto &launch : launches) {
        f.controller()->calls.clear();
        QProcess second;
        second.setWorkingDirectory(folder);
        second.setProgram(QStringLiteral(QN_APP_BINARY));
        second.setArguments({launch.argument});
        second.start();
        ASSERT_TRUE(qn::test::waitUntil([&] { return !f.controller()->calls.isEmpty(); }));
        ASSERT_TRUE(second.waitForFinished(10000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_EQ(f.controller()->calls, QStringList{launch.call});
    }
    // A name whose bytes are not UTF-8, given as the desktop gives it: the
    // request names a link that leads to those very bytes.
    const QByteArray bytes = QFile::encodeName(folder) + "/caf\xe9 \xff.pdf";
    FILE *file = fopen(bytes.constData(), "w");
    ASSERT_TRUE(file);
    fclose(file);
    for (const char *argument : {"caf\\351 \\377.pdf", "$0/caf\\351 \\377.pdf"}) {
        f.controller()->calls.clear();
        QProcess second;
        second.setWorkingDirectory(folder);
        second.setProgram(QStringLiteral("/bin/sh"));
        second.setArguments({"-c", QStringLiteral("exec \"$1\" \"$(printf \"%1\")\"").arg(argument), folder,
                             QStringLiteral(QN_APP_BINARY)});
        second.start();
        ASSERT_TRUE(qn::test::waitUntil([&] { return !f.controller()->calls.isEmpty(); })) << argument;
        ASSERT_TRUE(second.waitForFinished(10000));
        EXPECT_EQ(second.exitCode(), 0);
        ASSERT_EQ(f.controller()->calls.size(), 1);
        const QString call = f.controller()->calls.first();
        ASSERT_TRUE(call.startsWith("file:")) << call.toStdString();
        const QString path = call.mid(5);
        EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("caf\uFFFD \uFFFD.pdf"));
        char target[PATH_MAX];
        const ssize_t size = readlink(QFile::encodeName(path).constData(), target, sizeof target);
        EXPECT_EQ(QByteArray(target, std::max<ssize_t>(size, 0)), bytes) << argument;
    }
}

// A request from elsewhere is seen: a minimised window comes back as it
// was (maximised stays maximised), shown.
TEST(AppDelegate, ARequestBringsAMinimisedWindowBack)
{
    qn::test::setLaunchedBefore(true);
    qn::test::removeScreenInfo();
    ShellFixture f;
    f.delegate->applicationDidFinishLaunching();
    QMainWindow *window = f.controller()->window();
    const struct {
        const char *name;
        QString request;
        bool maximized;
    } cases[] = {
        {"a file", QStringLiteral("/tmp/handed.pdf"), false},
        {"a link", QStringLiteral("pelkin://") + qn::DocBase64::base64StringFromText(
                                                     QStringLiteral("https://www.site.example/p-5.html")),
         false},
        {"nothing to open", QString(), false},
        {"a file, maximised", QStringLiteral("/tmp/handed.pdf"), true},
    };
    for (const auto &c : cases) {
        window->setWindowState(c.maximized ? Qt::WindowMaximized : Qt::WindowNoState);
        window->showMinimized();
        ASSERT_TRUE(window->isMinimized()) << c.name;
        f.delegate->openRequest(c.request);
        EXPECT_FALSE(window->isMinimized()) << c.name;
        EXPECT_TRUE(window->isVisible()) << c.name;
        EXPECT_EQ(window->isMaximized(), c.maximized) << c.name;
    }
}

TEST(AppDelegate, ClosingTheWindowEndsTheApplication)
{
    qn::test::setLaunchedBefore(true);
    qn::test::removeScreenInfo();
    ShellFixture f;
    f.delegate->applicationDidFinishLaunching();
    EXPECT_EQ(f.terminated, 0);
    f.controller()->window()->close();
    EXPECT_EQ(f.terminated, 1);
    // The window wrote its geometry while closing.
    EXPECT_TRUE(QFile::exists(qn::MainWindowController::screenInfoPath()));
}

// A sheet opens at once on a shown window. On a window not shown yet (a
// launch request's notice, before the window is mapped) it opens once the
// event loop turns, by when the launch has shown the window.
TEST(NoticeSheet, OpensOnAShownWindowAtOnceAndOnAWindowAboutToShowAfterTheTurn)
{
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "about to show");
        QMainWindow window;
        if (shown)
            window.show();
        QPointer<QMessageBox> box = qn::openWarningSheet(&window, QStringLiteral("此文档不存在。"), QStringLiteral("知道了"));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->isVisible(), shown);
        window.show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->parentWidget(), &window);
        EXPECT_EQ(box->informativeText(), QStringLiteral("此文档不存在。"));
        ASSERT_EQ(box->buttons().size(), 1);
        box->buttons().first()->click();
        EXPECT_TRUE(qn::test::waitUntil([&] { return box.isNull(); })) << "deleted once closed";
    }
}

TEST(AppDelegate, ShowAlertIsANoticeSheetOnTheMainWindow)
{
    qn::test::setLaunchedBefore(true);
    ShellFixture f;
    f.delegate->applicationDidFinishLaunching();
    f.delegate->showAlert(QStringLiteral("请求错误"));
    QMessageBox *box = f.controller()->window()->findChild<QMessageBox *>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("提示"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("请求错误"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), QStringLiteral("知道了"));
    EXPECT_TRUE(box->isVisible());
    box->buttons().first()->click();
    EXPECT_TRUE(qn::test::waitUntil([&] { return f.controller()->window()->findChild<QMessageBox *>() == nullptr; }));
}

TEST(AppDelegate, RedirectSendsBothStreamsToAFreshDebugLog)
{
    const QString path = qn::AppDelegate::debugLogPath();
    ASSERT_TRUE(qn::test::writeFile(path, "old run\n"));
    ShellFixture f;
    // In a child process, so this binary keeps its own output.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        f.delegate->redirectNSlogToDocumentFolder();
        std::printf("to stdout\n");
        std::fprintf(stderr, "to stderr\n");
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    const QByteArray log = qn::test::readFile(path);
    EXPECT_FALSE(log.contains("old run"));
    EXPECT_TRUE(log.contains("to stdout\n"));
    EXPECT_TRUE(log.contains("to stderr\n"));
}
