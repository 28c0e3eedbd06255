#pragma once

#include "MainDelegate.h"
#include "PXMTabView.h"
#include "StartServices.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QVariantList>

#include <functional>
#include <memory>

class QKeyEvent;
class QTableWidget;

namespace qn {

class DocumentTabController;
class HeadView;
class HistoryViewController;
class MainWindowDelegate;
class SideBarController;

// The controller of the one main window: its set-up, its fixed layout (tab
// bar, header bar, tab container), the window frame kept across launches in
// "screenInfo.plist", and the window-level input hooks.
class MainWindowController : public QObject, public MainDelegate, public PXMTabViewDelegate {
    Q_OBJECT
public:
    using DoneBlock = std::function<void()>;

    explicit MainWindowController(std::shared_ptr<StartServices> services = defaultStartServices(),
                                  QObject *parent = nullptr);
    ~MainWindowController() override;

    MainWindowDelegate *delegate = nullptr; // not owned

    // The window, loaded (and set up) on first use.
    QMainWindow *window();
    bool isWindowLoaded() const { return !window_.isNull(); }
    void showWindow();

    // Outlets of the window's layout.
    PXMTabView *tabView = nullptr;
    QWidget *SearchView = nullptr;
    QTableWidget *SearchTable = nullptr;
    HeadView *headView = nullptr;

    // The tab model: entry i is the controller tab i shows. The model owns
    // its entries: a closed tab's controller is deleted, except `diskVC`,
    // which the window keeps for reuse (see TabContentController).
    QList<QObject *> documentControllers;
    HistoryViewController *historyVC = nullptr;
    // The web-page controller made last; cleared when its tab closes.
    QPointer<QObject> webVC;
    // The cloud-drive controller, kept after its tab closes.
    QPointer<QObject> diskVC;

    // The controller of the selected tab when that tab shows a document,
    // else none; every document command goes through it.
    DocumentTabController *muDocmentCotroller() const;
    // The close command: closes the selected tab as its close button would.
    void closeFile();

    // The tab container's messages.
    bool answers(PXMTabViewDelegate::Message message) const override;
    void tabViewDidSelectTabBarItem(PXMTabView *container, PXMTabBarItem *item) override;
    void tabViewDidRemovedTabBarItem(PXMTabView *container, PXMTabBarItem *item) override;
    void tabViewWillAddNewTab(PXMTabView *container) override;
    QVariantList searchArr;
    quint64 searchRowIndex = 0;
    bool isFullScreen = false;

    SideBarController *sideBarV();

    // The set-up and its steps, in the order windowDidLoad runs them.
    void windowDidLoad();
    void setupUI();
    void setupDefaultTab();
    void setupDocDisk();
    void setupScreenFrame();
    QRect getScreenFrame() const;
    void saveScreenInfo();
    void setupFirstLaunched();
    void setupUserButton();

    static QString screenInfoPath();

    // Window events.
    void windowDidResize();
    void windowWillClose();
    void windowWillEnterFullScreen();
    void windowWillExitFullScreen();
    void windowDidExitFullScreen();
    // A click that no view took.
    void mouseDown();

    // Temporary placeholder for the key handler of the keyboard-handling
    // issue; the key-down monitor sends every key press here.
    virtual void keyDown(QKeyEvent *event);
    // Temporary placeholders for the openers of the document-opening issue.
    virtual void openDocumentWithFilePath(const QString &path, DoneBlock doneBlock);
    virtual void openDocumentWithPid(const QString &pid, DoneBlock doneBlock);
    virtual void setupDocWebViewUrl(const QString &address);
    // Temporary placeholder for the site search request of the header issue.
    virtual void httpWithSearchMessage(const QString &text);
    // Temporary placeholder for the header commands of the site-panels issue.
    virtual void HistoryVCmenuClick(int tag);
    // Temporary placeholder for the open panel of the document-opening issue.
    virtual void openFile();
    // Temporary placeholders for the side panel's refill and its collections
    // list (side-panel issue): until then no collection row is selected.
    virtual void refreshCollectionView();
    virtual bool collectionRowSelected() const;

signals:
    // The window has closed.
    void windowClosed();

private:
    friend class MainWindowFrame;
    void loadWindow();
    // The document area a document tab lays its pages out in.
    QRect documentArea() const;
    void placeHeaderBar(bool shown);
    // Tells the controller whose view leaves the window.
    void noteShownController(QObject *controller);
    QPointer<QObject> shownController_;

    std::shared_ptr<StartServices> services_;
    QPointer<QMainWindow> window_;
    SideBarController *sideBarV_ = nullptr;
    QObject *keyMonitor_ = nullptr;
    bool wasFullScreen_ = false;
};

} // namespace qn
