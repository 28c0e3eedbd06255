#pragma once

#include "CoalescedWriter.h"
#include "MainDelegate.h"
#include "MuToolViewDegate.h"
#include "PXMTabView.h"
#include "SiteSearch.h"
#include "StartServices.h"
#include "WebPanels.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QAction;
class QFileDialog;
class QKeyEvent;
class QTableWidget;

namespace qn {

class CollectionAddWindowController;
class CollectionFileModel;
class DocumentTabController;
class HeadView;
class HistoryFileModel;
class HistoryViewController;
class MainWindowDelegate;
class MuDocumentController;
class GoToPageWindowController;
class ScaleCustomWindowController;
class SetupControler;
class SideBarController;

// The controller of the one main window: its set-up, its fixed layout (tab
// bar, header bar, tab container), the window frame kept across launches in
// "screenInfo.plist", and the window-level input hooks. Every way of
// opening a document or a site address ends in its openers.
class MainWindowController : public QObject,
                             public MainDelegate,
                             public PXMTabViewDelegate,
                             public MuToolViewDegate {
    Q_OBJECT
public:
    // Told the index, in documentControllers, of the tab that shows the
    // document, once that tab is in place: at once for a document already
    // open, else when its controller reports the opened document. Never
    // told when the tab closes first.
    using DoneBlock = std::function<void(quint64 index)>;

    explicit MainWindowController(std::shared_ptr<StartServices> services = defaultStartServices(),
                                  QObject *parent = nullptr);
    ~MainWindowController() override;

    MainWindowDelegate *delegate = nullptr; // not owned

    // The window, loaded (and set up) on first use.
    QMainWindow *window();
    bool isWindowLoaded() const { return !window_.isNull(); }
    void showWindow();
    // A request from another process (a later launch, a link) is seen: the
    // window comes back from being minimised or hidden, rises and asks to
    // be active (the window manager may refuse focus).
    void bringWindowForward();

    // Outlets of the window's layout.
    PXMTabView *tabView = nullptr;
    QWidget *SearchView = nullptr;
    // The suggestion list in SearchView, made when first needed (the first
    // frame does not show it): null until searchTable() is called.
    QTableWidget *SearchTable = nullptr;
    QTableWidget *searchTable();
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
    // Closes the tab of that document controller, if it still has one.
    void closeDocumentTab(QObject *controller);
    // The area a document's pages fit into, as stored in "screenInfo.plist".
    QRect documentArea() const;

    // The tab container's messages.
    bool answers(PXMTabViewDelegate::Message message) const override;
    void tabViewDidSelectTabBarItem(PXMTabView *container, PXMTabBarItem *item) override;
    void tabViewDidRemovedTabBarItem(PXMTabView *container, PXMTabBarItem *item) override;
    void tabViewWillAddNewTab(PXMTabView *container) override;
    // The site search suggestions (MainWindowSearch.cpp): the rows, the
    // typed text's row, and the row highlighted from the keyboard.
    QList<SearchListMode> searchArr;
    SearchListMode serchMode;
    quint64 searchRowIndex = 0;
    bool isFullScreen = false;

    SideBarController *sideBarV();
    // The web panels laid over the window (membership, update), made on
    // first use with the window's callbacks. A panel that closes leaves
    // the window and is dropped, so the next use makes a new one.
    // Null when the web panels cannot be loaded.
    VipPanel *vipVC();
    VersionPanel *versionVC();

    // The set-up and its steps, in the order windowDidLoad runs them.
    void windowDidLoad();
    void setupUI();
    void setupDefaultTab();
    void setupDocDisk();
    void setupScreenFrame();
    QRect getScreenFrame(const QVariantMap &info) const;
    // Records the window's frame and document area for "screenInfo.plist";
    // the file is written at most every half second and when the window
    // closes. flushScreenInfo() writes what is pending now.
    void saveScreenInfo();
    bool flushScreenInfo();
    int screenInfoWrites() const { return screenInfoWriter_.writesDone(); }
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

    // The key-down monitor sends every key press here, with the widget it
    // is aimed at. Return, the arrows and Esc steer the suggestion list,
    // the full-screen state, the membership panel and the window; a press
    // aimed at another window (a dialog, a menu) is that window's. True
    // when the press is used up here and goes no further.
    virtual bool keyDown(QKeyEvent *event, QWidget *receiver);

    // Document opening. A document already open is selected, not opened
    // again.
    // A local file, or an ".xdf" archive (unpacked into the cache folder).
    virtual void openDocumentWithFilePath(const QString &path, DoneBlock doneBlock);
    // An online document by its site code (ASCII digits, 64-bit).
    virtual void openDocumentWithPid(const QString &pid, DoneBlock doneBlock);
    // An unpacked ".xdf" document by its history or collection row.
    void openDocumentWithModel(const HistoryFileModel &row, DoneBlock doneBlock);
    void openDocumentWithModel(const CollectionFileModel &row, DoneBlock doneBlock);
    // Unpacks into the cache folder off the main thread; callback gets the
    // document folder's name, or "" when the archive is refused, on the
    // main thread once the unpack ends.
    void loadXDFFileWithFilePath(const QString &path, const std::function<void(const QString &)> &callback);
    // A document link opens the document by its code; any other address a
    // web-page tab.
    virtual void setupDocWebViewUrl(const QString &address);
    // Opens the one cloud-drive tab, or selects it; the controller is made
    // once and kept in `diskVC`.
    void openSelvoDiskVC();
    // Closes the cloud-drive tab as its close button would; `diskVC` stays
    // for the next openSelvoDiskVC. Nothing when the tab is not open.
    void closeSelvoDiskVC();
    void addNewTabWithPid(const QString &pid);
    // The open panel, window-modal on the main window.
    virtual void openFile();
    QFileDialog *openPanel() const;
    // Hands a path to the desktop: a folder opens in the file manager, a
    // file in its default application.
    virtual void openFindwithurl(const QString &path);
    // A warning sheet "提示" with the text and one button "知道了".
    void showNoticeSheet(const QString &text);

    // MuToolViewDegate: the document toolbar's window matters.
    bool answers(MuToolViewDegate::Message message) const override
    {
        return message == MuToolViewDegate::Message::openFileWithPath ||
               message == MuToolViewDegate::Message::printPDFFileWithPath ||
               message == MuToolViewDegate::Message::adaptFullScreenToolView ||
               message == MuToolViewDegate::Message::showEditMenu ||
               message == MuToolViewDegate::Message::hiddenEditMenu ||
               message == MuToolViewDegate::Message::collectPDFFileWithToolView ||
               message == MuToolViewDegate::Message::cloudFileWithToolView ||
               message == MuToolViewDegate::Message::VIPPrivilegeClick || answersToolMode(message);
    }
    // Reading full screen: the window goes full screen (once), the tab bar
    // and header bar hide, the document takes their room.
    void adaptFullScreenToolView(MuToolView *toolView) override;
    // Passed on to the application delegate.
    void showEditMenu() override;
    void hiddenEditMenu() override;
    void openFileWithPath(const QString &path, MuToolView *toolView) override;
    void printPDFFileWithPath(const QString &path, MuToolView *toolView) override;
    // The cloud-document search page.
    void cloudFileWithToolView(MuToolView *toolView) override;
    // The membership panel, when the feature switch allows it.
    void VIPPrivilegeClick(QObject *sender) override;
    // The annotation tool modes: each sets the shared tool code and nothing
    // else (pen 1, rectangle 4, ellipse 8, straight line 16, arrow 32;
    // every exit 0).
    static bool answersToolMode(MuToolViewDegate::Message message);
    void entryWritingModel() override;
    void entryRectangularModel() override;
    void entryCircleModel() override;
    void entryStraightLineModel() override;
    void entryArrowLineModel() override;
    void exitWritingModel() override;
    void exitRectangularModel() override;
    void exitCircleModel() override;
    void exitStraightLineModel() override;
    void exitArrowLineModel() override;
    void exitNoteModel() override;

    // MainDelegate: rows of the reading history and the collections, the
    // home screen's buttons and the side panel's messages (all but page
    // previews, which nothing lists).
    bool answers(MainDelegate::Message message) const override
    {
        return message != MainDelegate::Message::openPageWithPreviewModel;
    }
    void openPDFFileWithHistoryFileModel(const HistoryFileModel &row) override;
    void openPDFFileWithCollectionFileModel(const CollectionFileModel &row) override;
    // The home screen's buttons (MainWindowHome.cpp).
    void showVipView() override;
    void showVersionView() override;
    void showSetupView() override;

    // The preferences sheet: made when none is shown, kept until it is
    // confirmed or cancelled. Confirm applies its zoom to the selected
    // document.
    void option();
    QPointer<SetupControler> setupVC;

    // Asks the site for documents matching the typed text; only the reply
    // to the latest request fills the list.
    virtual void httpWithSearchMessage(const QString &text);
    // The main window's address rule for a chosen row's address.
    void openurlwithstr(const QString &text);
    // The list shows the typed text's row, then the documents.
    void showSuggestions(const QString &text, const QList<SearchListMode> &documents);
    // Opens the row selected in the list, then puts the list away.
    void tableViewSelectionDidChange();
    // The list lies under the header's search field, as tall as its rows.
    void placeSearchList();
    // The site's pages and panels (MainWindowSitePages.cpp).
    // The header's buttons: 1 the open panel, 2 the cloud-document search
    // page (its form by the feature switch), 3 the membership panel.
    virtual void HistoryVCmenuClick(int tag);
    // The command words of the header, the home screen and hosted pages
    // ("vip", "upd", "set", "fav", "his", "box"); any other does nothing.
    virtual void clickButtonWithType(const QString &type);
    // The membership panel on the address, when the feature switch allows
    // it and the panel is not shown already (a shown panel keeps its page).
    virtual void openVipViewWithUrl(const QString &address);
    // Hands the update panel the address and lays it over the window when
    // it is not there yet (a shown panel only stores the address).
    virtual void openVersionViewWithUrl(const QString &address);
    // The membership panel with a token refreshed when there is none.
    void getVIPprivilege(QObject *sender);
    // The update panel with a token refreshed when there is none.
    void ChecktheUpdate();
    // The home screen's cloud-document button.
    void showCloudDocView() override;
    // The help menu: the reader web site's home and help pages in web-page
    // tabs, the user manual as an online document, the diagnostic log's
    // export, and the cache folder's path.
    void visitWebsite();
    void feedbackTheProblem();
    void handbook();
    void exportLogFile();
    void showToken();
    QFileDialog *logSavePanel() const;
    // Takes the membership panel out of the window and drops it.
    void removeVipView();
    // The side panel (MainWindowSidePanel.cpp). It is open while the tab
    // container's left pane is wider than 0; opening and closing lay the
    // document out again and switch the collection menu items.
    bool isSidePanelOpen() const;
    void showCollectionView() override;
    void hiddenCollectionView() override;
    void showorHiddenCollectionView() override;
    // Gives an open panel the selected document's lists (empty ones
    // without a document) and reloads its collections.
    void refreshCollectionView();
    // The delete-collection item's rule: a selected row in a non-empty list.
    bool collectionRowSelected() const;
    // Menu commands: open the panel on a tab.
    void showCatalogView();
    void showPreview();
    void showBookMark();
    void showNotelistView();
    void showCollectionView(QAction *sender);
    void hiddenSideBarView();
    // The collections list deletes its selected entry.
    void deleteCollection();
    // The sheet that adds the selected document's current page to the
    // collections, kept in collectionAddWC while it is open.
    void addFileToCollectionView();
    void collectPDFFileWithToolView(MuToolView *toolView) override;
    QPointer<CollectionAddWindowController> collectionAddWC;
    // The side panel's page openers: the selected document goes there.
    void openPageWithCatalogModel(const CatalogModel &row) override;
    void openPageWithBookmarkModel(const BookmarkModel &row) override;
    void openPageWithMuPostilSectionModel(const PostilSection &section) override;
    void cancelSelcetCollectionFileModel() override;
    void hiddenDeleteCollectionItem() override;

    // Menu commands (MainWindowCommands.cpp). Document commands reach the
    // selected tab's document and do nothing without one.
    MuDocumentController *currentDocument() const;
    void nextPage();
    void LastPage();
    void Firstpage();
    void TheLastPage();
    void ThenextPage();
    void TheLastpage();
    void lookup();
    // Puts the selected document's selected text on the clipboard.
    void copySelection();
    void printPDF();
    void save();
    void Saveas();
    void documentProperty();
    void zoomIn();
    void zoomOut();
    void FitView();
    void Actualsize();
    void Fitwidth();
    void FitContent();
    void FullScreen();
    void singlePageClick(QAction *sender);
    void doublePageClick();
    // The zoom presets: a single-precision ratio, widened for the document.
    void scaleToRatio(float ratio);
    void CustomZoomWidth();
    void Gotothepage();
    void MaxSize();
    void MinSize();
    // Full screen remembers the window as it was (maximised, or its frame)
    // and leaving it gives that back.
    void enterWindowFullScreen();
    void leaveWindowFullScreen();
    void reduction();
    void close();
    void quit();
    // The quit, asked for by the process's end signals: what the closing
    // window has to tell is printed, not shown in a box waiting for a click.
    void quitAsAsked();
    void showHistoryView();
    // A pinch: beyond a small dead band, one zoom step in or out.
    void magnifyWithEvent(double magnification);
    // Sends the window's pinch gestures to magnifyWithEvent.
    void watchPinchZoom();
    // The cloud-drive tab when logged in, else the membership page.
    void showSelvoDiskView() override;
    QPointer<GoToPageWindowController> gotoPageWC;
    QPointer<ScaleCustomWindowController> scaleCustomWC;

signals:
    // The window has closed.
    void windowClosed();

private:
    friend class MainWindowFrame;
    // Set by quitAsAsked while the window closes.
    bool quittingAsAsked_ = false;
    void loadWindow();
    // The suggestion list (MainWindowSearch.cpp).
    void setupSearchList();
    void reloadSearchTable();
    void paintSearchRow(quint64 row, bool highlighted);
    void moveSearchRow(quint64 row);
    bool openHighlightedRow();
    void openSearchAddress(const SearchAddress &target);
    void escapeKeyDown(QWidget *receiver);
    bool hasChildWindows() const;
    quint64 searchRequests_ = 0;
    // The document area a document tab lays its pages out in.
    void placeHeaderBar(bool shown);
    // Tells the controller whose view leaves the window.
    void noteShownController(QObject *controller);
    QPointer<QObject> shownController_;

    // Document opening (MainWindowOpening.cpp).
    struct PendingOpen;
    qsizetype indexOfDocument(const std::function<bool(const MuDocumentController &)> &matches) const;
    void selectOpenDocument(qsizetype index, const DoneBlock &done);
    void openArchive(const QString &path, DoneBlock done);
    void openFolderDocument(const QString &type, const QString &code, DoneBlock done);
    void openModelDocument(const QString &type, const QString &code, DoneBlock done);
    std::function<void(const QString &, const QString &)> backBlockFor(const std::shared_ptr<PendingOpen> &open,
                                                                       const QString &fixedTitle);
    void addDocumentTab(MuDocumentController *controller, const std::shared_ptr<PendingOpen> &open);
    void reportDone(const std::shared_ptr<PendingOpen> &open);
    void wireDocumentController(MuDocumentController *controller);
    QPointer<QFileDialog> openPanel_;

    // The side panel (MainWindowSidePanel.cpp).
    void fillSideBar(MuDocumentController *document);
    void applyDeleteCollectionItemRule();
    void closeCollectionSheet();

    // The web panels (MainWindowPanels.cpp).
    void wireSitePanel(SitePanel *panel, std::function<void(const QString &, bool)> &openBlock);
    void dropPanel(SitePanel *panel);
    PanelPointer<VipPanel> vipVC_;
    PanelPointer<VersionPanel> versionVC_;
    // The site pages (MainWindowSitePages.cpp).
    bool panelShown(SitePanel *panel) const;
    bool panelCommandAllowed(bool checkPanels) const;
    void withToken(std::function<void()> next);
    void addSitePageTab(const QString &address, const QString &title);
    void warmBackingStore();
    void finishWarmingBackingStore();
    // Appends the controller and a tab of its view, and selects the tab.
    void appendTab(QObject *controller, QWidget *view, const QString &title, const QString &itemType);
    QPointer<QFileDialog> logPanel_;

    std::shared_ptr<StartServices> services_;
    QVariantMap screenInfo_;
    // The frame the window has when neither maximised, full screen nor
    // minimised: its frame's top left and its own size.
    QRect normalFrame_;
    CoalescedWriter screenInfoWriter_;
    QPointer<QMainWindow> window_;
    SideBarController *sideBarV_ = nullptr;
    QObject *keyMonitor_ = nullptr;
    // Touches the backing store's pages before the first frame.
    std::thread backingStoreWarmer_;
    bool wasFullScreen_ = false;
    // The window as it was when full screen began.
    struct WindowPlacement {
        bool maximized = false;
        QRect normalGeometry;
    };
    std::optional<WindowPlacement> beforeFullScreen_;
};

} // namespace qn
