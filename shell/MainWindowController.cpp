#include "MainWindowController.h"
#include "DelegateMessage.h"

#include "AppPaths.h"
#include "Defaults.h"
#include "EngineGlobals.h"
#include "FolderPages.h"
#include "HeadView.h"
#include "HistoryViewController.h"
#include "MainWindowDelegate.h"
#include "MuDocumentController.h"
#include "MuPostilParserTool.h"
#include "MuScrollView.h"
#include "NativeWindowRemake.h"
#include "PXMTabView.h"
#include "SettingsFile.h"
#include "SaveFailures.h"
#include "ScreenScale.h"
#include "SideBarController.h"
#include "TabContentController.h"
#include "ViewFrameHelpers.h"

#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qn {

namespace {

const QString kFrameX = QStringLiteral("quillnest-mainFrameX");
const QString kFrameY = QStringLiteral("quillnest-mainFrameY");
const QString kFrameW = QStringLiteral("quillnest-mainFrameW");
const QString kFrameH = QStringLiteral("quillnest-mainFrameH");
const QString kMainWidth = QStringLiteral("quillnest-mainWidth");
const QString kMainHeight = QStringLiteral("quillnest-mainHeight");
const QString kFullScreen = QStringLiteral("quillnest-fullScreen");
const QString kMaximized = QStringLiteral("quillnest-maximized");
const QString kYes = QStringLiteral("YES");
const QString kNo = QStringLiteral("NO");

constexpr int kTabBarHeight = 30;
constexpr int kHeadHeight = 40;
constexpr int kSidePanelWidth = 350;
const QString kHomeType = QStringLiteral("WEB-HOME");
// Beyond this a stored coordinate is no window frame (and would overflow
// when rounded to whole pixels).
constexpr double kLargestCoordinate = 1e6;

// "%.0f" without the user's locale.
QString wholeText(double value)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

std::optional<double> storedNumber(const QVariant &value)
{
    bool ok = false;
    double v = 0;
    switch (value.typeId()) {
    case QMetaType::QString:
        v = QLocale::c().toDouble(value.toString().trimmed(), &ok);
        break;
    case QMetaType::LongLong:
    case QMetaType::Double:
        v = value.toDouble(&ok);
        break;
    default:
        break;
    }
    if (!ok || !std::isfinite(v) || std::fabs(v) > kLargestCoordinate)
        return std::nullopt;
    return v;
}

// The content view: the tab container fills it and the header bar lies over
// it at top 30; a click that no view took ends here.
class ContentView : public QWidget {
public:
    explicit ContentView(MainWindowController *owner) : owner_(owner) {}
    void layoutBars()
    {
        if (owner_->tabView)
            owner_->tabView->setGeometry(0, 0, width(), height());
        if (owner_->headView)
            owner_->headView->setGeometry(0, kTabBarHeight, width(), kHeadHeight);
        owner_->placeSearchList();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        layoutBars();
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (owner_)
            owner_->mouseDown();
        QWidget::mousePressEvent(event);
    }

private:
    QPointer<MainWindowController> owner_;
};

// Passes every key press anywhere in the application to the main window's
// key handler once, then lets it go on to its own target.
class KeyDownMonitor : public QObject {
public:
    explicit KeyDownMonitor(MainWindowController *owner) : QObject(owner), owner_(owner)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !owner_)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget)
            return false; // the window system's window; its widget gets it next
        auto *key = static_cast<QKeyEvent *>(event);
        // An ignored press travels up the parents as the same event: that
        // is still one press.
        // A second press of the same key at the same widget is a new press.
        const bool travelling = event == lastEvent_ && lastReceiver_ && widget != lastReceiver_ &&
                                widget->isAncestorOf(lastReceiver_) && key->timestamp() == lastTimestamp_ &&
                                key->key() == lastKey_;
        lastEvent_ = event;
        lastReceiver_ = widget;
        lastTimestamp_ = key->timestamp();
        lastKey_ = key->key();
        // A press the handler used up goes no further.
        return !travelling && owner_->keyDown(key, widget);
    }

private:
    QPointer<MainWindowController> owner_;
    const QEvent *lastEvent_ = nullptr;
    QPointer<QWidget> lastReceiver_;
    quint64 lastTimestamp_ = 0;
    int lastKey_ = 0;
};

} // namespace

// The main window: reports its events to the controller, as a window
// reports to its delegate.
class MainWindowFrame : public QMainWindow {
public:
    explicit MainWindowFrame(MainWindowController *owner) : owner_(owner) {}
    // The backing store goes with the window: its warming ends first.
    ~MainWindowFrame() override
    {
        if (owner_)
            owner_->finishWarmingBackingStore();
    }

protected:
    // Nothing paints the window, or sizes its backing store again, before it
    // shows; the show event comes before the window is mapped.
    void showEvent(QShowEvent *event) override
    {
        if (owner_)
            owner_->finishWarmingBackingStore();
        QMainWindow::showEvent(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QMainWindow::resizeEvent(event);
        if (owner_)
            owner_->windowDidResize();
    }
    // Where the window is, as well as its size, is kept across launches.
    void moveEvent(QMoveEvent *event) override
    {
        QMainWindow::moveEvent(event);
        if (owner_)
            owner_->saveScreenInfo();
    }
    // A key no widget took ends here: the focus is cleared by a press in
    // the pages, and a button passes on what it does not use. The reading
    // keys go on to the shown document's pages.
    void keyPressEvent(QKeyEvent *event) override
    {
        // A field's own keys never move the pages.
        const QWidget *focus = QApplication::focusWidget();
        if (owner_ && !(focus && focus->testAttribute(Qt::WA_InputMethodEnabled))) {
            if (MuDocumentController *document = owner_->currentDocument();
                document && document->canvas()->isVisible() && document->canvas()->scrollForKey(*event)) {
                event->accept();
                return;
            }
        }
        QMainWindow::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent *event) override
    {
        if (owner_)
            owner_->windowWillClose();
        QMainWindow::closeEvent(event);
        if (event->isAccepted() && owner_)
            emit owner_->windowClosed();
    }
    void changeEvent(QEvent *event) override
    {
        QMainWindow::changeEvent(event);
        if (event->type() != QEvent::WindowStateChange || !owner_)
            return;
        // Maximised or not is kept across launches.
        owner_->saveScreenInfo();
        const bool full = windowState() & Qt::WindowFullScreen;
        if (full == owner_->wasFullScreen_)
            return;
        owner_->wasFullScreen_ = full;
        if (full) {
            // Full screen asked for from elsewhere than our commands: the
            // window it replaces is what leaving it gives back.
            if (!owner_->beforeFullScreen_) {
                const auto *change = static_cast<QWindowStateChangeEvent *>(event);
                owner_->beforeFullScreen_ = {change->oldState().testFlag(Qt::WindowMaximized), normalGeometry()};
            }
            owner_->windowWillEnterFullScreen();
        } else {
            owner_->beforeFullScreen_.reset();
            owner_->windowWillExitFullScreen();
            owner_->windowDidExitFullScreen();
        }
    }

private:
    QPointer<MainWindowController> owner_;
};

MainWindowController::MainWindowController(std::shared_ptr<StartServices> services, QObject *parent)
    : QObject(parent), services_(services ? std::move(services) : defaultStartServices()),
      screenInfoWriter_([this] {
          if (writeSettingsFile(screenInfoPath(), screenInfo_))
              return true;
          reportSaveFailure(QStringLiteral("设置"), writeFailureReason(errno));
          return false;
      })
{
}

MainWindowController::~MainWindowController()
{
    finishWarmingBackingStore();
    screenInfoWriter_.flush();
    delete window_.data();
    // The tab model owns its entries; those parented here go with us anyway.
    for (QObject *controller : std::as_const(documentControllers))
        if (controller && controller->parent() != this)
            delete controller;
}

QString MainWindowController::screenInfoPath()
{
    return cacheFolder() + QStringLiteral("/screenInfo.plist");
}

QMainWindow *MainWindowController::window()
{
    if (!window_) {
        loadWindow();
        windowDidLoad();
    }
    return window_;
}

// A fresh window's backing store is shared memory that the first frame
// would fault in one 4 KiB page at a time: tens of milliseconds on a large
// window, the longest step of that frame. Once the window's frame is set,
// its pages are faulted in on a thread while the start goes on (the launch
// document's tab is made and laid out); the window shows only once they
// are. The native window and its store are made here for it, as showing
// would make them. A store the window manager then shrinks keeps its memory.
// Measured on and off (launch to first page painted, 1600 x 1000 screen,
// medians of 14 launches): 0.188 against 0.198 s on a 10-page document, 0.176
// against 0.209 s on a 1,000-page one.
//
// This relies on the xcb platform plugin's store (and the offscreen one of
// the tests): its image is made when the store is sized (in MIT-SHM shared
// memory, or the heap without it) and nothing reads it before the first
// flush, which follows the first paint, which paints every pixel: what is
// written here is never shown. Nothing frees or sizes the image again
// before the window shows (a hidden window is not painted), and the
// window's show and its destruction wait for the thread first. Elsewhere
// (Wayland) the image comes with the first paint, and nothing is done.
void MainWindowController::warmBackingStore()
{
    QWidget *window = window_.data();
    if (!window || backingStoreWarmer_.joinable() || window->size().isEmpty())
        return;
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("offscreen"))
        return;
    window->winId();
    QBackingStore *store = window->backingStore();
    if (!store)
        return;
    if (store->size() != window->size())
        store->resize(window->size());
    QPaintDevice *device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return;
    auto *bits = const_cast<uchar *>(static_cast<const QImage *>(device)->constBits());
    const qsizetype bytes = static_cast<const QImage *>(device)->sizeInBytes();
    backingStoreWarmer_ = std::thread([bits, bytes] {
        const auto page = static_cast<quintptr>(sysconf(_SC_PAGESIZE));
#ifdef MADV_POPULATE_WRITE
        // Every page mapped writable in one call (Linux 5.14 on; an older
        // kernel refuses the advice, EINVAL), then written: together
        // faster than the writes alone, as the shared pages are then
        // faulted in a batch. Any other refusal means the range is not what
        // it should be: nothing is written.
        const auto begin = reinterpret_cast<quintptr>(bits) & ~(page - 1);
        if (madvise(reinterpret_cast<void *>(begin), reinterpret_cast<quintptr>(bits) + bytes - begin,
                    MADV_POPULATE_WRITE) != 0 &&
            errno != EINVAL)
            return;
#endif
        for (qsizetype at = 0; at < bytes; at += qsizetype(page))
            bits[at] = 0;
    });
}

void MainWindowController::finishWarmingBackingStore()
{
    if (backingStoreWarmer_.joinable())
        backingStoreWarmer_.join();
}

void MainWindowController::showWindow()
{
    window()->show();
}

void MainWindowController::bringWindowForward()
{
    QMainWindow *frame = window();
    // Only the minimised bit goes: a maximised or full-screen window stays so.
    if (frame->windowState() & Qt::WindowMinimized)
        frame->setWindowState(frame->windowState() & ~Qt::WindowMinimized);
    frame->show();
    frame->raise();
    frame->activateWindow();
}

// The window's fixed parts: the tab container filling the content view and
// the place of the search-suggestion list under the header's search field.
void MainWindowController::loadWindow()
{
    auto *frame = new MainWindowFrame(this);
    frame->setWindowTitle(QGuiApplication::applicationDisplayName());
    // The first web panel has the window's native window made anew; the
    // window stays as it is (a GL surface made before the first show would
    // load the GL driver at every launch).
    keepStateAcrossNativeRemake(frame);
    auto *content = new ContentView(this);
    frame->setCentralWidget(content);
    tabView = new PXMTabView(content);
    SearchView = new QWidget(content);
    auto *searchLayout = new QVBoxLayout(SearchView);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    window_ = frame;
}

void MainWindowController::windowDidLoad()
{
    // Moving by the background is the window manager's part here.
    setupUI();
    setupDefaultTab();
    setupScreenFrame();
    saveScreenInfo();
    setupFirstLaunched();
    // Its frame set, the window's pixels are touched until it is shown.
    warmBackingStore();
    setupUserButton();
    searchRowIndex = 0;
    if (!keyMonitor_)
        keyMonitor_ = new KeyDownMonitor(this);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        setSharedScreenScale(float(screen->devicePixelRatio()));
    // Last: the engine queue and context, once per process, so no document
    // opens before the handlers are registered.
    makeEngineOnce();
}

SideBarController *MainWindowController::sideBarV()
{
    if (!sideBarV_) {
        sideBarV_ = new SideBarController(this);
        sideBarV_->delegate = this;
    }
    return sideBarV_;
}

void MainWindowController::setupUI()
{
    tabView->delegate = this;
    auto *pin = new QVBoxLayout(tabView->leftCollectView());
    pin->setContentsMargins(0, 0, 0, 0);
    pin->addWidget(sideBarV()->view());
    documentControllers.clear();

    auto *content = static_cast<ContentView *>(window_->centralWidget());
    headView = new HeadView(content);
    QPointer<MainWindowController> weak(this);
    headView->TFblock = [weak](bool isEmpty, const QString &text) {
        if (!weak)
            return;
        if (isEmpty) {
            weak->SearchView->hide();
        } else {
            weak->headView->isSearching = true;
            weak->searchRowIndex = 0;
            weak->searchTable();
            weak->SearchView->show();
            weak->SearchView->raise();
        }
        weak->httpWithSearchMessage(text);
    };
    headView->menublock = [weak](int tag) {
        if (weak)
            weak->HistoryVCmenuClick(tag);
    };
    headView->openblock = [weak](const QString &address) {
        if (!weak)
            return;
        weak->searchRowIndex = 0;
        weak->SearchView->hide();
        weak->headView->searchField()->clearFocus();
        weak->headView->isSearching = false;
        weak->setupDocWebViewUrl(address);
    };
    setupSearchList();
    content->layoutBars();
    headView->raise();
}

void MainWindowController::setupDefaultTab()
{
    historyVC = new HistoryViewController(this);
    historyVC->delegate = this;
    documentControllers.append(historyVC);

    auto *item = new PXMTabBarItem;
    item->titleLB->setText(QStringLiteral("首页"));
    item->setItemType(kHomeType);
    item->setItemView(historyVC->view());
    item->setTabView(tabView);
    tabView->addTabViewItem(item);
    tabView->selectTabViewItem(item);

    QPointer<MainWindowController> weak(this);
    historyVC->searchhide = [weak] {
        if (weak)
            weak->SearchView->hide();
    };
    setupDocDisk();
}

void MainWindowController::setupDocDisk()
{
    QPointer<MainWindowController> weak(this);
    services_->showFunctionWithSuccess(
        [weak](const QByteArray &data) {
            if (!weak || !weak->historyVC)
                return;
            if (integerValueOfText(QString::fromUtf8(data)) == 1) {
                weak->historyVC->showDocDisk();
                weak->historyVC->showVersionView();
            } else {
                weak->historyVC->hiddenDocDisk();
                weak->historyVC->hiddenVersionView();
            }
        },
        [weak](const HttpError &) {
            if (weak && weak->historyVC)
                weak->historyVC->hiddenDocDisk();
        });
}

// The stored frame when it is whole and lies on a screen, fitted into that
// screen's available area (it may have been saved at another scale, where
// the same screen was twice as many units wide); else the main screen's
// available area (the empty rectangle without a screen). Its place is the
// window manager's frame's top left, its size the window's own area.
QRect MainWindowController::getScreenFrame(const QVariantMap &info) const
{
    const auto x = storedNumber(info.value(kFrameX)), y = storedNumber(info.value(kFrameY));
    const auto w = storedNumber(info.value(kFrameW)), h = storedNumber(info.value(kFrameH));
    if (x && y && w && h) {
        const QRect stored = QRectF(*x, *y, *w, *h).toRect();
        if (stored.width() > 0 && stored.height() > 0) {
            for (QScreen *screen : QGuiApplication::screens())
                if (screen->geometry().intersects(stored))
                    return frame::fittedInto(stored, screen->availableGeometry());
        }
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The window keeps its size across launches (its own area, without the
// window manager's frame) and its place by the frame's top left: placed so,
// its title bar lies where the frame was, on the screen. (Placing the
// window's own area instead puts the title bar above it, off the screen for
// a window at the top.) A window that was maximised comes back maximised,
// over the frame it goes back to. A file of an older version has no
// maximised key and gave the window's own place: that window comes back a
// title bar's height higher, once.
void MainWindowController::setupScreenFrame()
{
    // Read once: an unreadable file is set aside by this read.
    const QVariantMap info = readSettingsFile(screenInfoPath());
    normalFrame_ = getScreenFrame(info);
    window_->resize(normalFrame_.size());
    window_->move(normalFrame_.topLeft());
    if (info.value(kMaximized).toString() == kYes)
        window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
}

void MainWindowController::saveScreenInfo()
{
    if (!window_)
        return;
    // A maximised, full-screen or minimised window keeps the frame it goes
    // back to; one not shown yet, the frame it was given (the window
    // manager has not placed its frame).
    const Qt::WindowStates state = window_->windowState();
    if (window_->isVisible() && !(state & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        normalFrame_ = QRect(window_->frameGeometry().topLeft(), window_->size());
    const bool maximized =
        state.testFlag(Qt::WindowMaximized) || (isFullScreen && beforeFullScreen_ && beforeFullScreen_->maximized);
    const QRect area = documentArea();
    const double width = area.width(), height = area.height();
    QVariantMap info;
    info.insert(kFrameX, wholeText(normalFrame_.x()));
    info.insert(kFrameY, wholeText(normalFrame_.y()));
    info.insert(kFrameW, wholeText(normalFrame_.width()));
    info.insert(kFrameH, wholeText(normalFrame_.height()));
    info.insert(kMainWidth, wholeText(width));
    info.insert(kMainHeight, wholeText(height));
    info.insert(kFullScreen, isFullScreen ? kYes : kNo);
    info.insert(kMaximized, maximized ? kYes : kNo);
    screenInfo_ = info;
    // A failed write keeps the old file and is tried again later.
    screenInfoWriter_.markDirty();
}

bool MainWindowController::flushScreenInfo()
{
    return screenInfoWriter_.flush();
}

void MainWindowController::setupFirstLaunched()
{
    if (Defaults::standard().boolForKey(QStringLiteral("firstLaunch")) && !window_->isMaximized())
        window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
}

void MainWindowController::setupUserButton()
{
    QPointer<MainWindowController> weak(this);
    services_->showFunctionWithSuccess(
        [weak](const QByteArray &data) {
            if (!weak || !weak->headView)
                return;
            if (integerValueOfText(QString::fromUtf8(data)) == 1)
                weak->headView->showUserButton();
            else
                weak->headView->hiddenUserButton();
        },
        [](const HttpError &) {});
}

void MainWindowController::windowDidResize()
{
    saveScreenInfo();
    if (tabView)
        tabView->resetFrame();
    if (DocumentTabController *document = muDocmentCotroller())
        document->resetupFrame(documentArea());
}

void MainWindowController::windowWillClose()
{
    saveScreenInfo();
    flushScreenInfo();
    // Annotations and pages still being written land before the window
    // goes; those that do not are told now, while the user can still read
    // it, in one message (a sheet would go with the window).
    const QStringList failed = collectSaveFailures([] {
        MuPostilParserTool::flushAll();
        flushFolderPagesTellingFailure();
    });
    if (!failed.isEmpty() && quittingAsAsked_) {
        for (const QString &line : failed)
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    } else if (!failed.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QString(), failed.join(QLatin1Char('\n')), QMessageBox::NoButton,
                        window());
        box.addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
        box.exec();
    }
}

void MainWindowController::windowWillEnterFullScreen()
{
    isFullScreen = true;
    sendMessage(delegate, MainWindowDelegate::EnterFullScreen, &MainWindowDelegate::enterFullScreen);
}

void MainWindowController::windowWillExitFullScreen()
{
    isFullScreen = false;
    sendMessage(delegate, MainWindowDelegate::ExitFullScreen, &MainWindowDelegate::exitFullScreen);
    tabView->showTabBarView();
    tabView->resetFrame();
}

void MainWindowController::windowDidExitFullScreen()
{
    if (DocumentTabController *document = muDocmentCotroller()) {
        placeHeaderBar(false);
        document->exitFullScreen();
    } else {
        placeHeaderBar(true);
    }
}

// The header bar over the home and web tabs (the stack view below it), or
// hidden with its search field emptied over a document.
void MainWindowController::placeHeaderBar(bool shown)
{
    if (shown) {
        headView->show();
        static_cast<ContentView *>(window_->centralWidget())->layoutBars();
        tabView->setStackTop(kTabBarHeight + kHeadHeight);
    } else {
        headView->hide();
        headView->searchField()->clear();
        tabView->setStackTop(kTabBarHeight);
    }
}

// The area a document's pages fit into: the window's content (no menu
// bar) less the bars that are shown and the pages' scroll bar. Stored in
// "screenInfo.plist" and handed to the shown document alike.
QRect MainWindowController::documentArea() const
{
    // Before the window first shows, its layout has not placed the content.
    if (!window_->isVisible() && window_->layout())
        window_->layout()->activate();
    const QWidget *content = window_->centralWidget();
    QSizeF area = content ? QSizeF(content->size()) : QSizeF(window_->size());
    if (tabView->leftCollectView()->width() != 0)
        area.rwidth() -= kSidePanelWidth;
    if (!tabView->isHiddenTabBarView())
        area.rheight() -= kTabBarHeight;
    if (headView && !headView->isHidden())
        area.rheight() -= kHeadHeight;
    return QRect(QPoint(0, 0), MuDocumentController::documentAreaOfView(area).toSize());
}

DocumentTabController *MainWindowController::muDocmentCotroller() const
{
    if (!tabView)
        return nullptr;
    const qsizetype i = tabView->indexOfTabViewItem(tabView->selectedTabViewItem());
    if (i < 0 || i >= documentControllers.size())
        return nullptr;
    return dynamic_cast<DocumentTabController *>(documentControllers.at(i));
}

bool MainWindowController::answers(PXMTabViewDelegate::Message message) const
{
    switch (message) {
    case ShouldSelectTabBarItem:
    case DidSelectTabBarItem:
    case DidRemovedTabBarItem:
    case WillAddNewTab:
        return true;
    default:
        return false;
    }
}

void MainWindowController::noteShownController(QObject *controller)
{
    if (shownController_ == controller)
        return;
    QPointer<QObject> leaving = shownController_;
    shownController_ = controller;
    if (auto *content = dynamic_cast<TabContentController *>(leaving.data()))
        content->viewWillDisappear();
}

void MainWindowController::tabViewDidSelectTabBarItem(PXMTabView *container, PXMTabBarItem *item)
{
    const qsizetype i = container->indexOfTabViewItem(item);
    QObject *controller = i >= 0 && i < documentControllers.size() ? documentControllers.at(i) : nullptr;
    noteShownController(controller);

    SearchView->hide();
    refreshCollectionView();
    if (DocumentTabController *document = muDocmentCotroller()) {
        placeHeaderBar(false);
        // The document dropped its delegate when its view last left the
        // window.
        if (auto *mu = qobject_cast<MuDocumentController *>(controller))
            mu->delegate = this;
        document->resetupFrame(documentArea());
        document->exitNoteModel();
        sendMessage(delegate, MainWindowDelegate::ShowPDFView, &MainWindowDelegate::showPDFView);
        // Copy follows the selection this document kept while it was away.
        if (currentDocument() && !currentDocument()->selectedText().isEmpty())
            showEditMenu();
        sendMessage(delegate, MainWindowDelegate::ShowAddCollectionItem, &MainWindowDelegate::showAddCollectionItem);
        applyDeleteCollectionItemRule();
        return;
    }
    if (auto *home = qobject_cast<HistoryViewController *>(controller)) {
        home->reloadData();
        home->resetFrame();
    }
    placeHeaderBar(true);
    if (i == 0)
        sendMessage(delegate, MainWindowDelegate::ShowHomeView, &MainWindowDelegate::showHomeView);
    else
        sendMessage(delegate, MainWindowDelegate::ShowWEBView, &MainWindowDelegate::showWEBView);
    sendMessage(delegate, MainWindowDelegate::HiddenAddCollectionItem, &MainWindowDelegate::hiddenAddCollectionItem);
    sendMessage(delegate, MainWindowDelegate::HiddenDeleteCollectionItem,
                &MainWindowDelegate::hiddenDeleteCollectionItem);
}

void MainWindowController::tabViewDidRemovedTabBarItem(PXMTabView *container, PXMTabBarItem *item)
{
    const qsizetype i = container->indexOfTabViewItem(item);
    if (i == PXMTabView::NotFound)
        return;
    // The home tab stays for the life of the window, whatever its title.
    if (item->itemType() == kHomeType)
        return;
    container->removeTabViewItem(item);
    item->deleteLater();
    if (i >= documentControllers.size())
        return;
    QObject *closed = documentControllers.takeAt(i);
    if (closed == webVC)
        webVC = nullptr;
    // Normally it heard this when the selection moved off it.
    if (closed == shownController_)
        noteShownController(nullptr);
    if (closed && closed != diskVC)
        closed->deleteLater();
}

void MainWindowController::closeFile()
{
    if (tabView && tabView->selectedTabViewItem())
        tabViewDidRemovedTabBarItem(tabView, tabView->selectedTabViewItem());
}

void MainWindowController::tabViewWillAddNewTab(PXMTabView *)
{
    openFile();
}

void MainWindowController::mouseDown()
{
    if (QWidget *focus = QApplication::focusWidget(); focus && window_ && window_->isAncestorOf(focus))
        focus->clearFocus();
    SearchView->hide();
}


} // namespace qn
