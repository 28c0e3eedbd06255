#include "AppDelegate.h"

#include "AppPaths.h"
#include "Defaults.h"
#include "MainWindowController.h"
#include "MuDocumentController.h"
#include "NoticePresenter.h"
#include "OpenChecks.h"
#include "SQLTool.h"
#include "SaveFailures.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <utility>

#include <cstdio>

namespace qn {

namespace {

const QString kEverLaunched = QStringLiteral("everLaunched");
const QString kFirstLaunch = QStringLiteral("firstLaunch");

} // namespace

AppDelegate::AppDelegate(Options options, QObject *parent)
    : QObject(parent), options_(std::move(options)), menu_(MainMenu::build()), menuState_(menu_.menuOf())
{
    if (!options_.services)
        options_.services = defaultStartServices();
    if (!options_.terminate)
        options_.terminate = [] { QCoreApplication::quit(); };
    if (!options_.presenter)
        options_.presenter = std::make_shared<SheetPresenter>(*this);
}

AppDelegate::~AppDelegate()
{
    setSaveFailureSink({});
    delete mainWindowController_;
    // Still ours when no window took it.
    if (menu_.bar && !menu_.bar->parent())
        delete menu_.bar.data();
}

void AppDelegate::quitAsAsked()
{
    bool closed = false;
    if (mainWindowController_ && mainWindowController_->isWindowLoaded()) {
        const QMetaObject::Connection watch =
            connect(mainWindowController_, &MainWindowController::windowClosed, this, [&closed] { closed = true; });
        mainWindowController_->quitAsAsked();
        disconnect(watch);
    }
    // Closing the window ends the application; with no window to close, or
    // one that stayed, it ends all the same.
    if (!closed)
        options_.terminate();
}

MainWindowController *AppDelegate::mainWindowController()
{
    if (!mainWindowController_) {
        mainWindowController_ = options_.makeMainWindowController
                                    ? options_.makeMainWindowController(options_.services)
                                    : new MainWindowController(options_.services);
        mainWindowController_->delegate = this;
        wireMenu(mainWindowController_);
        connect(mainWindowController_, &MainWindowController::windowClosed, this, [this] {
            if (applicationShouldTerminateAfterLastWindowClosed())
                options_.terminate();
        });
    }
    return mainWindowController_;
}

void AppDelegate::setFirstLaunched()
{
    Defaults &defaults = Defaults::standard();
    if (defaults.boolForKey(kEverLaunched)) {
        defaults.setBool(kFirstLaunch, false);
    } else {
        defaults.setBool(kEverLaunched, true);
        defaults.setBool(kFirstLaunch, true);
    }
}

void AppDelegate::applicationDidFinishLaunching()
{
    setFirstLaunched();
    MainWindowController *controller = mainWindowController();
    // Loading the window runs the main window's whole set-up.
    QMainWindow *window = controller->window();
    if (menu_.bar && !menu_.bar->parent()) {
        window->setMenuBar(menu_.bar);
        window->addAction(menu_.leaveFullScreenItem);
    }
    controller->watchPinchZoom();
    httpForStart();
    httpForVipItem();
    isStart = true;
    // Writes of the user's data that fail anywhere are told on the window.
    QPointer<AppDelegate> self(this);
    setSaveFailureSink([self](const QString &text) {
        if (self)
            self->presenter().showAlert(text);
    });
    // Requests that arrived while launching, in their order, once the start
    // requests are sent, and before the window is shown: a launch with a
    // document then maps the window with the document's first pages
    // already rendering; a page ready by the first frame is painted in it.
    // What they have to say opens over the window once it is shown.
    // A turn started early that the request's tab did not take over (the
    // file was already open, or the request failed) is dropped with it.
    // One that came back while the window was built is handed to its tab
    // now: the tab lays its pages out for the document area the window
    // restores ("screenInfo.plist") before the window shows, and showing
    // confirms that area or lays them out again for the one it really has.
    const std::vector<LaunchRequest> requests = std::exchange(launchRequests_, {});
    for (const LaunchRequest &request : requests) {
        carryOut(request.route);
        if (request.early)
            request.early->deliver();
    }
    controller->showWindow();
    // A damaged store was set aside when it was first opened: said once.
    const QString setAside = SQLTool::sharedSQLTool().movedAsidePath();
    if (!setAside.isEmpty())
        presenter().showNotice(QStringLiteral("阅读记录数据库已损坏，已另存为“%1”，并新建了数据库。")
                                   .arg(QFileInfo(setAside).fileName()),
                               QStringLiteral("知道了"), {});
    // Links and files of later launches arrive through the single-instance
    // socket, which the entry point connects to openRequest.
}

OpenRoute AppDelegate::routeOfRequest(const QString &request)
{
    // Links stay text: a URL object would fold the case of the link's
    // "host", which is the case-sensitive codec text.
    if (request.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return routeOpenRequest(std::nullopt, QList<QUrl>{QUrl(request)}, std::nullopt);
    return routeOpenRequest(QStringList{request}, std::nullopt, std::nullopt);
}

std::unique_ptr<DocumentSession::EarlyOpening> AppDelegate::openEarly(const OpenRoute &route)
{
    if (route.kind != OpenRoute::FilePath || localFileKind(route.value) != LocalFileKind::Document)
        return nullptr;
    return MuDocumentController::openLocalFileEarly(route.value);
}

std::unique_ptr<DocumentSession::EarlyOpening> AppDelegate::openEarly(const QString &request)
{
    return request.isEmpty() ? nullptr : openEarly(routeOfRequest(request));
}

void AppDelegate::openRequest(const QString &request, std::unique_ptr<DocumentSession::EarlyOpening> early)
{
    if (request.isEmpty()) {
        // A later launch without anything to open brings the window up.
        if (isStart)
            frontWindow();
        return;
    }
    openRoute(routeOfRequest(request), std::move(early));
}

void AppDelegate::openFiles(const std::optional<QStringList> &paths, const std::optional<QList<QUrl>> &urls,
                            const std::optional<QString> &filename)
{
    openRoute(routeOpenRequest(paths, urls, filename), nullptr);
}

void AppDelegate::openRoute(const OpenRoute &route, std::unique_ptr<DocumentSession::EarlyOpening> early)
{
    if (isStart) {
        // The window first: a notice the request brings opens over it, not
        // over a minimised one.
        frontWindow();
        carryOut(route);
        return;
    }
    // Still launching: the window's set-up has not finished. The request
    // waits for it, in order with any others; it does not bring the window
    // forward, as launching shows it anyway. Its document's opening turn
    // need not wait: the engine works on it meanwhile (once per file).
    const bool sameFileWaits =
        std::any_of(launchRequests_.begin(), launchRequests_.end(),
                    [&](const LaunchRequest &waiting) { return waiting.early && waiting.route == route; });
    if (sameFileWaits)
        early.reset();
    else if (!early)
        early = openEarly(route);
    launchRequests_.push_back({route, std::move(early)});
}

void AppDelegate::carryOut(const OpenRoute &route)
{
    switch (route.kind) {
    case OpenRoute::Pid:
        mainWindowController()->openDocumentWithPid(route.value, {});
        break;
    case OpenRoute::FilePath:
        mainWindowController()->openDocumentWithFilePath(route.value, {});
        break;
    case OpenRoute::NoDocument:
        mainWindowController()->showNoticeSheet(QStringLiteral("此文档不存在。"));
        break;
    case OpenRoute::Nothing:
        break;
    }
}

void AppDelegate::frontWindow()
{
    MainWindowController *controller = mainWindowController();
    controller->bringWindowForward();
    if (QGuiApplication::applicationState() == Qt::ApplicationActive || becomeActive_)
        return;
    // Nothing else activates us here (the request came from another
    // process): once the window manager does, the window rises again.
    becomeActive_ = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationDidBecomeActive();
    });
}

void AppDelegate::applicationDidBecomeActive()
{
    mainWindowController()->bringWindowForward();
    disconnect(becomeActive_);
    becomeActive_ = {};
}

void AppDelegate::showAlert(const QString &text)
{
    openWarningSheet(mainWindowController()->window(), text, QStringLiteral("知道了"));
}

QString AppDelegate::debugLogPath()
{
    return cacheFolder() + QStringLiteral("/debug.log");
}

void AppDelegate::redirectNSlogToDocumentFolder()
{
    const QString path = debugLogPath();
    QFile::remove(path);
    const QByteArray native = QFile::encodeName(path);
    std::fflush(stdout);
    std::fflush(stderr);
    if (!std::freopen(native.constData(), "a+", stdout) || !std::freopen(native.constData(), "a+", stderr))
        return;
    // One file, two streams: each line lands whole and in order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void AppDelegate::httpForStart()
{
    options_.services->httpForStart(*this);
}

void AppDelegate::httpForVipItem()
{
    QPointer<AppDelegate> weak(this);
    options_.services->showFunctionWithSuccess(
        [weak](const QByteArray &data) {
            if (!weak)
                return;
            if (integerValueOfText(QString::fromUtf8(data)) == 1)
                weak->showVipMenu();
            else
                weak->hiddenVipMenu();
        },
        [weak](const HttpError &) {
            if (weak)
                weak->hiddenVipMenu();
        });
}

void AppDelegate::wireMenu(MainWindowController *controller)
{
    const MainMenu &m = menu_;
    const QPointer<MainWindowController> target(controller);
    auto on = [this, target](QAction *item, void (MainWindowController::*command)()) {
        connect(item, &QAction::triggered, this, [target, command] {
            if (target)
                (target.data()->*command)();
        });
    };
    using W = MainWindowController;
    on(m.openItem, &W::openFile);
    on(m.closeItem, &W::closeFile);
    on(m.saveItem, &W::save);
    on(m.saveAsItem, &W::Saveas);
    on(m.printItem, &W::printPDF);
    on(m.pdfInfoItem, &W::documentProperty);
    on(m.quitItem, &W::quit);
    on(m.optionItem, &W::option);
    on(m.copyItem, &W::copySelection);
    on(m.searchItem, &W::lookup);
    QAction *single = m.singlePageItem;
    connect(single, &QAction::triggered, this, [target, single] {
        if (target)
            target->singlePageClick(single);
    });
    on(m.doublePageItem, &W::doublePageClick);
    on(m.adaptPageItem, &W::FitView);
    on(m.adaptActualSizeItem, &W::Actualsize);
    on(m.adaptWidthItem, &W::Fitwidth);
    on(m.adaptContentItem, &W::FitContent);
    on(m.adaptFullScreenItem, &W::FullScreen);
    on(m.adaptCustomZoomItem, &W::CustomZoomWidth);
    const std::pair<QAction *, float> presets[] = {
        {m.scale8o33Item, 0.0833f}, {m.scale12o5Item, 0.125f}, {m.scale25Item, 0.25f},  {m.scale50Item, 0.5f},
        {m.scale75Item, 0.75f},     {m.scale100Item, 1.0f},    {m.scale125Item, 1.25f}, {m.scale150Item, 1.5f},
        {m.scale200Item, 2.0f},     {m.scale400Item, 4.0f},    {m.scale800Item, 8.0f},  {m.scale1600Item, 16.0f},
        {m.scale3200Item, 32.0f},   {m.scale6400Item, 64.0f},
    };
    for (const auto &[item, ratio] : presets) {
        connect(item, &QAction::triggered, this, [target, ratio = ratio] {
            if (target)
                target->scaleToRatio(ratio);
        });
    }
    on(m.zoomInItem, &W::zoomIn);
    on(m.zoomOutItem, &W::zoomOut);
    on(m.prevPageItem, &W::LastPage);
    on(m.nextPageItem, &W::nextPage);
    on(m.firstPageItem, &W::Firstpage);
    on(m.theLastPageItem, &W::TheLastPage);
    on(m.prevPageViewItem, &W::TheLastpage);
    on(m.nextPageViewItem, &W::ThenextPage);
    on(m.gotoPageItem, &W::Gotothepage);
    on(m.addCollectionItem, &W::addFileToCollectionView);
    QAction *showCollection = m.showCollectionItem;
    connect(showCollection, &QAction::triggered, this, [target, showCollection] {
        if (target)
            target->showCollectionView(showCollection);
    });
    on(m.deleteCollectionItem, &W::deleteCollection);
    on(m.catalogItem, &W::showCatalogView);
    on(m.notelistItem, &W::showNotelistView);
    on(m.bookmarkItem, &W::showBookMark);
    on(m.hiddenSidebarItem, &W::hiddenSideBarView);
    on(m.maxSizeItem, &W::MaxSize);
    on(m.minSizeItem, &W::MinSize);
    on(m.reductionItem, &W::reduction);
    on(m.windowCloseItem, &W::close);
    connect(m.vipItem, &QAction::triggered, this, [target] {
        if (target)
            target->VIPPrivilegeClick(nullptr);
    });
    on(m.checkUpdateItem, &W::ChecktheUpdate);
    on(m.websiteItem, &W::visitWebsite);
    on(m.helpPageItem, &W::feedbackTheProblem);
    on(m.handbookItem, &W::handbook);
    on(m.exportLogItem, &W::exportLogFile);
    on(m.cachePathItem, &W::showToken);
    connect(m.leaveFullScreenItem, &QAction::triggered, this, [target] {
        if (target && target->isWindowLoaded())
            target->leaveWindowFullScreen();
    });
    applyMenuState();
}

void AppDelegate::applyMenuState()
{
    // The main window answers every command, so a command has a target once
    // the window controller exists.
    const bool hasTarget = mainWindowController_ != nullptr;
    const QList<QAction *> items = menu_.allItems();
    for (std::size_t i = 0; i < MenuState::kItems; ++i) {
        if (QAction *item = items.at(qsizetype(i)))
            item->setEnabled(menuState_.isEnabled(MenuState::Item(i), hasTarget));
    }
    if (menu_.vipItem)
        menu_.vipItem->setVisible(menuState_.vipShown());
}

bool AppDelegate::answers(Message) const
{
    return true;
}

#define QN_MENU_MESSAGE(name)                                                                                          \
    void AppDelegate::name()                                                                                           \
    {                                                                                                                  \
        menuState_.name();                                                                                             \
        applyMenuState();                                                                                              \
    }

QN_MENU_MESSAGE(showPDFView)
QN_MENU_MESSAGE(showWEBView)
QN_MENU_MESSAGE(showHomeView)
QN_MENU_MESSAGE(showAddCollectionItem)
QN_MENU_MESSAGE(hiddenAddCollectionItem)
QN_MENU_MESSAGE(showDeleteCollectionItem)
QN_MENU_MESSAGE(hiddenDeleteCollectionItem)
QN_MENU_MESSAGE(showEditMenu)
QN_MENU_MESSAGE(hiddenEditMenu)

#undef QN_MENU_MESSAGE

void AppDelegate::enterFullScreen()
{
    menuState_.enterFullScreen();
    applyMenuState();
    // F11 leaves full screen while the enter item is disabled.
    if (menu_.leaveFullScreenItem)
        menu_.leaveFullScreenItem->setEnabled(true);
}

void AppDelegate::exitFullScreen()
{
    menuState_.exitFullScreen();
    applyMenuState();
    if (menu_.leaveFullScreenItem)
        menu_.leaveFullScreenItem->setEnabled(false);
}

void AppDelegate::showVipMenu()
{
    menuState_.setVipShown(true);
    applyMenuState();
}

void AppDelegate::hiddenVipMenu()
{
    menuState_.setVipShown(false);
    applyMenuState();
}

} // namespace qn
