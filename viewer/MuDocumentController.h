#pragma once

#include "CatalogModel.h"
#include "DocumentSaving.h"
#include "FileModels.h"
#include "FolderClaim.h"
#include "MuDocRef.h"
#include "MuPostilParserManager.h"
#include "MuNoteView.h"
#include "MuPageViewBase.h"
#include "MuPageViewDelegate.h"
#include "MuToolViewDegate.h"
#include "OpenRecords.h"
#include "PieceChain.h"
#include "PageLayout.h"
#include "TabContentController.h"
#include "WebPanels.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFileDialog;
class QMessageBox;
class QPrintDialog;
class QPrinter;
class QImage;
class QTimer;

namespace qn {

class MuPrintPreview;
class MuBackView;
class MuNoteColorView;
class MuNoteShapeView;
class MuNoteStrokeView;
class MuNoteToolView;
class MuNoteView;
class PXMProgressView;
class SessionManagerTool;
struct HttpError;
class MuScrollView;
class MuToolView;
class PXMProgressIndicator;
class PXMSearchView;
class TextSearch;
class documentProperty;
class readerTool;

// The kinds of document a tab holds (its typeString, as history rows
// store it).
inline const QString kDocumentLocal = QStringLiteral("local");
inline const QString kDocumentWeb = QStringLiteral("web");
inline const QString kDocumentLocalXdf = QStringLiteral("local-xdf");

// The controller of one document tab: a local file ("local"), an online
// document opened by its site code ("web") or the folder of an unpacked
// archive ("local-xdf"). Asking for its view performs the whole open;
// afterwards it lays the pages out, follows scrolling and zooming, and
// keeps page views only for the pages in sight. It is its toolbar's
// delegate and its page views' delegate, and passes the window matters on
// to its own delegate. The main window's tab model holds it as a document
// tab.
class MuDocumentController : public QObject,
                             public DocumentTabController,
                             public MuToolViewDegate,
                             public MuPageViewDelegate {
    Q_OBJECT
public:
    using BackBlock = std::function<void(const QString &title, const QString &format)>;
    using FileUrlBlock = std::function<void(const QString &address, quint64 flag)>;
    using VoidBlock = std::function<void()>;
    using CollectionModelBlock = std::function<void(const QString &kind, const CollectionFileModel &model)>;

    explicit MuDocumentController(QObject *parent = nullptr);
    ~MuDocumentController() override;

    // The three creators; nothing opens until the view is asked for.
    static MuDocumentController *initWithType_filename_path(const QString &type, const QString &filename,
                                                            const QString &path, BackBlock backBlock,
                                                            QObject *parent = nullptr);
    static MuDocumentController *initWithType_p_id(const QString &type, const QString &p_id, BackBlock backBlock,
                                                   QObject *parent = nullptr);
    static MuDocumentController *initWithType_path(const QString &type, const QString &path, BackBlock backBlock,
                                                   QObject *parent = nullptr);
    // Starts the opening turn of the local file at path before its tab
    // exists; the tab that later opens the same path takes it over (see
    // DocumentSession::openEarly). Null when no turn could be queued.
    static std::unique_ptr<DocumentSession::EarlyOpening> openLocalFileEarly(const QString &path);

    // Identity.
    QString typeString;
    QString key;
    // The document's folder as this document took it: its page and
    // thumbnail go into that folder only, never into one made since
    // under its name.
    FolderClaim folderClaim;
    QString filePath;
    QString p_code;
    QString titlestr;
    // The format word of an online document, as its opener gave it.
    QString formatWord;

    // Callbacks, set by the creator.
    BackBlock backBlock;
    FileUrlBlock fileurl;
    CollectionModelBlock addCollectionModel;
    VoidBlock addCollectionItem;
    VoidBlock showCollectionItem;
    VoidBlock refreshNoteListView;
    // The document gave nothing to show; told once, with the notice to
    // show. The receiver closes the tab.
    std::function<void(const QString &notice)> openFailed;
    // True from the start of the open until its opening turn's result has
    // been taken in or has failed: meanwhile the tab shows its loading state.
    bool isOpening() const { return opening_; }
    // Runs block once the document has opened: at once when it has, after
    // the opening turn's result has been taken in when it is pending; never
    // when the open fails or the controller goes first.
    void whenOpened(VoidBlock block);
    std::function<void(const QList<CatalogModel> &rows)> refreshCatalogView;
    std::function<void(const QVariantList &rows)> refreshBookmarkView;
    // The completion of a go-to-page, waiting for its page view.
    VoidBlock finishDownload;
    // The main window; not owned, cleared whenever the view leaves its window.
    MuToolViewDegate *delegate = nullptr;

    // Engine and opener.
    std::shared_ptr<MuDocRef> docRef;
    QPointer<readerTool> readTool;
    int current = 0;

    // The annotation store, the annotations of each page (entry i goes to
    // page view i) and the side bar's annotation list.
    PostilManager manager;
    QList<QList<PostilSection>> underlines;
    QList<PostilSection> notes;
    // Loads the store of the document's key, once the page count is known.
    // The file is read off the main thread (a store near its bounds takes
    // seconds); until it is in, manager stays empty, so nothing drawn
    // meanwhile can be taken for stored or write over records not yet
    // read: a figure made then (a markup, a note, a drawing) waits and is
    // stored once the store is in.
    void loadAnnotationStore();
    void readAnnotationStore(const QString &path, int attempt);
    // Takes the loaded store in, hands the page views their lists and does
    // what waited for it.
    void takeAnnotationStore(const PostilManager &loaded);
    // The pages, their lists and the annotation list made anew from the
    // store's list.
    void showStoreRecords();
    // While the store is being read, keeps the action for the page view
    // (dropped if the view goes) and answers true; otherwise false.
    bool waitsForAnnotationStore(MuPageView *pageView, std::function<void(MuPageView *)> action);
    bool annotationStoreLoading = false;
    QList<std::function<void()>> waitingForAnnotationStore;
    QList<PostilSection> getNotes();

    // Records and side-bar data.
    std::optional<HistoryFileModel> historyFileModel;
    std::optional<CollectionFileModel> collectionFileModel;
    QList<CatalogModel> outlines;
    QVariantList marks;

    // Views.
    QWidget *view() override;
    bool isViewLoaded() const { return !view_.isNull(); }
    MuScrollView *canvas();
    MuBackView *backView = nullptr;
    MuToolView *toolView();
    PXMSearchView *searchView = nullptr;
    QPointer<PXMProgressIndicator> indicatorView;
    // The last document properties window shown.
    QPointer<documentProperty> documentInfoWindow;

    // Layout and zoom: the page count and measures, their tables, the
    // document area (SW, SH, the toolbar's 40 points included) and the zoom
    // state, as one value the methods below forward to.
    PageLayout layout;
    // Scroll tracking.
    QPointF scrollPosition;
    double scrollScale = 0;
    bool scroll_animating = false;
    bool scale_animating = false;
    QPointer<QTimer> timer;

    // Search: the page of the last match shown (-1 after a reset), and the
    // search running on the engine queue, if any.
    int searchPage = -1;
    bool cancelSearch = false;
    bool isSearching = false;

    bool bool_viewwillLoad = false;
    bool bool_viewdidLoad = false;
    bool allDownload = false;
    // Every head as well: a fetch of pages only sets `allDownload` alone; a
    // fetch with heads (search, saving, printing) sets both.
    bool allHeadsDownload = false;

    // The page views' maker; checks of the layout swap in a stand-in.
    MuPageViewFactory pageViewFactory = defaultPageViewFactory();

    // What the toolbar shows: the zoom list's title and the page field.
    QString zoomTitle() const { return zoomTitle_; }
    QString currentPageText() const { return currentPageText_; }
    QString totalPageText() const { return totalPageText_; }

    // View life.
    void loadView();
    void viewWillLoad();
    void viewDidLoad();
    void viewWillAppear();
    void viewWillDisappear() override;

    // Set-up steps, in the order the open runs them.
    void setupUI();
    void setupData();
    void setupScreenSize();
    void setupDefaultInfo();

    // The opener's completions.
    void localDocumentOpened(const std::shared_ptr<MuDocRef> &handle);
    void folderDocumentOpened(const QString &documentKey, const QString &title, const QString &path,
                              const std::shared_ptr<MuDocRef> &handle, const QString &p_id,
                              const QString &imageStr, const QString &title2, const QString &format);

    // Page layout and scroll tracking.
    void getPageSize();
    int PortraitBinarySearch(double position) const;
    int PortraitBinarySearchLastEqualSmaller(double position) const;
    int PortraitBinarySearchFirstEqualLarger(double position) const;
    void boundsDidChangeNotification();
    void createPageView(int page);
    void loadNewPage(int page, VoidBlock finish);
    void calculateScrollPosition();
    void setCurrent(int page);

    // Where page i lies: its box at scale 1 and its frame in the document
    // view; the visible part of a page view in its own coordinates.
    QSizeF pageBox(int page) const;
    QRectF pageFrame(int page) const;
    QRectF visiblePartOfPageView(const MuPageViewBase *pageView) const;
    QList<MuPageViewBase *> pageViews() const;
    MuPageViewBase *pageViewOfPage(int page) const;

    // Zoom operations and re-layout.
    void scaleToAdaptPage();
    void scaleToRealSize();
    void scaleToAdaptContent();
    void scaleToAdaptWidth();
    void scaleToFullScreen();
    void exitFullScreen() override;
    void scaleToRatio(double ratio);
    double docScale() const { return layout.zoom.ratio; }
    // Lays the document out for an area of the rectangle's size; the empty
    // rectangle takes the size from "screenInfo.plist".
    void resetupFrame(const QRectF &area);
    void resetupFrame(const QRect &frame) override { resetupFrame(QRectF(frame)); }
    // Leaves the annotation mode; sent each time the tab is selected.
    void exitNoteModel() override;

    // A click on the controller's view.
    void mouseDown();

    // Toolbar commands the controller passes on to the main window.
    void openFileWithPath(const QString &path, MuToolView *toolView) override;
    void cloudFileWithToolView(MuToolView *toolView) override;
    void collectPDFFileWithToolView(MuToolView *toolView) override;
    // Text selected in a page and the selection ended, passed on (for the
    // toolbar protocol and the page views alike).
    void showEditMenu() override;
    void hiddenEditMenu() override;

    // The zoom list's choice, the zoom steps and the page modes.
    void zoomPopUpButtonSelectionWithString(const QString &label, MuToolView *toolView) override;
    void zoomInToolView(MuToolView *toolView) override;
    void zoomOutToolView(MuToolView *toolView) override;
    void zoomIn();
    void zoomOut();
    void singlePageWithToolView(MuToolView *toolView) override;
    void doublePageWithToolView(MuToolView *toolView) override;
    void adaptWidthToolView(MuToolView *toolView) override;
    void adaptPageToolView(MuToolView *toolView) override;
    void adaptFullScreenToolView(MuToolView *toolView) override;
    // The menu's forms: as if the toolbar's button had been pressed.
    void singlePageSelect();
    void doublePageSelect();
    void adaptWidthSelect();
    void adaptPageSelect();

    // Pages.
    void jumpPrevPageToolView(MuToolView *toolView) override;
    void jumpNextPageToolView(MuToolView *toolView) override;
    void searchWithToolView(MuToolView *toolView) override;
    void searchPrevWithToolView(MuToolView *toolView) override;
    void searchNextWithToolView(MuToolView *toolView) override;
    void gotoPage(int page);
    void gotoPage(int page, bool animated);
    void gotoNextPage();
    void gotoPrevPage();
    void gotoNextScreenPage();
    void gotoPrevScreenPage();
    void gotoFirstPage();
    void gotoLastPage();
    int getTotalPageCount() const { return layout.pageCount; }
    // The page field's delegate: a new line in the page field goes to the
    // typed page. True for every new line, false for any other command.
    bool control(QWidget *control, QWidget *textView, const QString &commandSelector);

    // Find, properties, copy.
    void findClick();
    void showFileInfo();
    void copySelectString(const QString &text);
    // The edit menu's copy: the text selected in a page view, empty when no
    // word is selected; copySelection puts it on the clipboard and is false,
    // leaving the clipboard alone, when there is none.
    QString selectedText() const;
    bool copySelection();

    // The find bar. A new find text resets and searches forward from the
    // current page; previous and next go on from the last match shown.
    void searchInDirection(int direction);
    void showSearchResults(int count, int page, const std::vector<QRectF> &boxes, QSizeF pageSize);
    void resetSearch();
    void setSearchViewButtonEnabled(bool enabled);
    void hiddenSearchView();
    void controlTextDidChange();
    // Whether the fetch of an online document's pieces for the search runs.
    bool fetchingForSearch() const { return searchFetch_; }
    // The pages the running search has searched so far, for checks.
    int searchedPages() const;

    // The toolbar's messages the controller handles (the commands above).
    bool answers(MuToolViewDegate::Message message) const override;

    // Annotation tools: the annotation toolbar and its three style
    // palettes, made on first use and placed over the pages, hidden. Their
    // presses and changes go into the process-wide tool state.
    MuNoteToolView *noteToolView();
    MuNoteColorView *noteColorView();
    MuNoteStrokeView *noteStrokeView();
    MuNoteShapeView *noteShapeView();
    // A toolbar press: the button's new selected flag and its name.
    void clickNoteToolButttonSelected(bool selected, const QString &buttonType);
    // A palette's values into the style of the current tool; the colour
    // palette gives no width.
    void savePostilConfigTypeModelWithColorStr(const QString &colorStr, double opacityValue,
                                               std::optional<double> lineWidthValue);
    // A shape chosen in the shape palette: the window enters its tool.
    void modeTypeChangeWithTypeString(const QString &shapeWord);
    // Import of an exported annotation file (".xdm") into this document;
    // the panel is a sheet of the window. Export and save write nothing:
    // the store is current after every change.
    void importNotes();
    void importNotesWithFilePath(const QString &path);
    void exportNotes() {}
    void saveNotes() {}
    QWidget *importPanel() const { return importPanel_; }
    // The document toolbar's annotation button.
    void noteWithToolView(MuToolView *toolView) override;

    // Page-view requests.
    bool answers(MuPageViewDelegate::Message message) const override;
    void firstPagePageView(MuPageView *pageView) override;
    void lastPagePageView(MuPageView *pageView) override;
    void showPDFInfoPageView(MuPageView *pageView) override;
    void copySelectString(const QString &text, MuPageView *pageView) override;
    void collectionPageView(MuPageView *pageView) override;
    void showCollectionItemPageView(MuPageView *pageView) override;

    // Records and site services at open. A "local" document's set-up, and
    // that of a "web" or "local-xdf" one (kind, document key, title, path
    // of "doc.ybs", handle, site id, cover address, title, format word).
    void setupDataBase();
    void setupDataBaseWithType(const QString &type, const QString &fileNumber, const QString &filename,
                               const QString &filePath, const std::shared_ptr<MuDocRef> &document,
                               const QString &p_id, const QString &imageStr, const QString &titleStr,
                               const QString &format);
    // The "read" report to the site; nothing waits for it.
    void setupHistoryData();
    // A new piece downloader over the document folder's cache files.
    void getMessage();
    // The toolbar's membership and download buttons, from the feature switch.
    void setupVipButtonAndDownButton();
    // Hand the outline or the marks to the side bar through its callbacks.
    void refreshCatalogViewWithOutlines();
    void refreshBookmarkViewWithMarks();
    // The open time of the last set-up ("%ld" seconds since 1970).
    QString openTime;

    // The online piece chain. session fetches the pieces; progressView is
    // shown while loadAllPieces runs.
    using ErrorBlock = std::function<void(const HttpError &error)>;
    std::shared_ptr<SessionManagerTool> session;
    // Where the pieces come from, read with the downloader at each open.
    PieceMap pieceMap;
    QPointer<PXMProgressView> progressView;
    // Asks for the head and page pieces of page n, and shows the page once
    // both are on disk.
    void startVisiblePageChain(int page);
    void downloadPage(const QString &url, const QString &fileName, const QString &filePath, int page,
                      const QString &headLength, const QString &pageLength);
    void finishedDownload(int page);
    void pieceFailed(int page);
    void downLoadHead(int head);
    void downloadPage(int page, VoidBlock doneBlock, ErrorBlock errorBlock);
    // What printing, saving as ".xdf" and search wait on: every piece
    // fetched behind the progress panel, which every end of the fetch takes
    // down again. done runs once when all pages (and, withHeads, all heads)
    // are on disk, error once with the first failure of either; neither
    // runs once the controller is gone. A "local" document is done at once.
    void loadAllPieces(bool withHeads, VoidBlock done, ErrorBlock error);
    // Writes "FirstImage.png" into the document folder unless one is there.
    void saveFirstImage(const QImage &image);
    // The path the first page's thumbnail goes to; empty without a history row.
    QString firstImagePath() const;

    // The membership panel over the window, made on first use; taken away
    // by removeVIPView. openVipViewToDownload shows it on the payment page
    // of this document (after a start request when there is no token).
    VipPanel *vipVC();
    void removeVIPView();
    bool vipViewShown() const;
    void openVipViewToDownload();
    // The payment page of a document for a token; empty without a site.
    static QString paymentPageAddress(const QString &token, const QString &code);
    // The toolbar's download and membership buttons.
    void downloadFileWithToolView(MuToolView *toolView) override;
    void VIPPrivilegeClick(QObject *sender) override;
    // Annotations from a page view: markups of its selection, deleting by
    // selection or point, pasting and moving; each change is written
    // through the store, and reported for a site document.
    void hightLightSelectRectsAndText(const QVariantMap &selection, MuPageView *pageView) override;
    void underlineSelectRectsAndText(const QVariantMap &selection, MuPageView *pageView) override;
    void deletelineSelectRectsAndText(const QVariantMap &selection, MuPageView *pageView) override;
    void wavylineSelectRectsAndText(const QVariantMap &selection, MuPageView *pageView) override;
    void deletePostilSelectRectsAndText(const QVariantMap &selection, MuPageView *pageView) override;
    void deletePostilSelectPoint(const QPointF &point, MuPageView *pageView) override;
    void pasteSelectModel(const SectionModel &section, const QRectF &maxrect, MuPageView *pageView) override;
    void changePostilWithSelectModel(const SectionModel &section, const QRectF &maxrect,
                                     MuPageView *pageView) override;

    // Notes: made from a selection (stored and reported before the editor
    // opens), opened by their icon or a click in their lines, and replaced
    // by the edited note under a new id on Done.
    void notePostilSelectRectsAndText(const QVariantMap &selection, MuPageView *pageView) override;
    bool postilClickPoint(const QPointF &point, MuPageView *pageView) override;
    void postilClickModel(const SectionModel &section, MuPageView *pageView) override;
    PostilSection addNoteWithRects(const QList<QRectF> &rects, const QString &postiltext, MuPageView *pageView);
    void showNoteViewWithPostiltext(const QString &postiltext, MuPageView *pageView,
                                    std::function<void(const QString &color)> changeColorBlock,
                                    std::function<void(const QString &text, const QString &color)> doneBlock);
    // The note editor shown last, while it is open.
    QPointer<MuNoteView> noteView;
    // Figures drawn on a page view with a drawing tool, in page units: each
    // becomes one record with the tool's style, stored (and reported for a
    // site document), listed and handed back to the page view.
    void rectangularPostilDrawingRect(const QRectF &rect, MuPageView *pageView) override;
    void circlepostilDrawingRect(const QRectF &rect, MuPageView *pageView) override;
    void straightLinePostilDrawingPoints(const QList<QPointF> &points, MuPageView *pageView) override;
    void arrowLinePostilDrawingPoints(const QList<QPointF> &points, MuPageView *pageView) override;
    void strokePostilDrawingPoints(const QList<QPointF> &points, MuPageView *pageView) override;
    // The width ("%d") or colour of the pen while the pen is current, of
    // the shape line while the rectangle or ellipse is; else nothing.
    void strokePostilChangeWidth(int32_t width, MuPageView *pageView) override;
    void strokePostilChangeColor(const QString &color, MuPageView *pageView) override;
    // The page menu's drawing tools, taken up and put down: the main
    // window sets the tool code, the annotation toolbar and its palettes
    // show the tool, and the pages' cursor follows.
    void entryWritingModelPageView(MuPageView *pageView) override;
    void exitWritingModelPageView(MuPageView *pageView) override;
    void entryRectangularModelPageView(MuPageView *pageView) override;
    void exitRectangularModelPageView(MuPageView *pageView) override;
    void entryCircleModelPageView(MuPageView *pageView) override;
    void exitCircleModelPageView(MuPageView *pageView) override;
    void entryStraightLineModelPageView(MuPageView *pageView) override;
    void exitStraightLineModelPageView(MuPageView *pageView) override;
    void entryArrowLineModelPageView(MuPageView *pageView) override;
    void exitArrowLineModelPageView(MuPageView *pageView) override;

    // Saving and printing (MuDocumentSaving.cpp). A "local" document is
    // copied, a "web" or "local-xdf" one completed and packed as ".xdf";
    // printing puts every page on a sheet of its own. One job at a time.
    void saveFile();
    void saveFileWithToolView(MuToolView *toolView) override;
    void saveFilePageView(MuPageView *pageView) override;
    void saveXDFFile();
    void saveXDFFileOfVIP();
    void saveXDFFileAfterDownload();
    void printPDFFile();
    void printPDFFileWithPath(const QString &path, MuToolView *toolView) override;
    void printPDFPageView(MuPageView *pageView) override;
    void printPDF();
    // The message sheet "提示" with the text and "知道了".
    void showAlert(const QString &text);
    // An error's full description for the message sheet: domain, code and message.
    static QString errorDescription(const HttpError &error);
    // The save panel, print dialog, preview and message sheet shown last.
    QPointer<QFileDialog> savePanel;
    QPointer<QPrintDialog> printPanel;
    QPointer<MuPrintPreview> previewPanel;
    QPointer<QMessageBox> alertSheet;
    bool busySavingOrPrinting() const;

    // Where the current page of a document is remembered in the defaults.
    static QString currentPageDefaultsKey(const QString &documentKey);

    // The document area as the view really has it: the pages' viewport
    // width, and the view's height with the toolbar's band.
    QSizeF documentArea() const;
    // The document area of a document view of that size (toolbar shown):
    // the pages' viewport less the vertical scroll bar. The one rule the
    // main window and the view itself use.
    static QSizeF documentAreaOfView(QSizeF viewSize, const QWidget *canvas = nullptr);

    static QString screenInfoPath();
    static QString setupInfoPath();

private:
    friend class MuDocumentView;

    // What the opening turn of the current document measured.
    struct OpeningTurn {
        int pageCount = 0;
        std::optional<PageTables> tables;
        const MuDocRef *doc = nullptr; // the handle measured
    };

    bool eventFilter(QObject *watched, QEvent *event) override;
    // The annotation tools' share of the view's set-up, layout and life.
    void addNoteToolViews();
    void placeNoteToolView(QWidget *view);
    void layoutNoteToolViews();
    void deleteUnplacedNoteToolViews();
    // The annotation toolbar's side of the page menu's tools: the tool's
    // button selected and pressed (the shape palette set to the shape
    // first), or the pen put down.
    void selectPenInNoteToolbar();
    void selectShapeInNoteToolbar(const QString &shapeWord);
    void putPenDownInNoteToolbar();
    // Records an import added: listed, and drawn on their pages.
    void notesImported(const QList<std::shared_ptr<MuPostilSectionModel>> &sections);
    void setupRememberedPage();
    void makeDocumentFolder();
    void takeHistoryRow(const QList<HistoryFileModel> &rows, const openrecords::OpenedDocument &opened);
    openrecords::OpenedDocument openedDocument() const;
    // The page-view messages the annotation actions answer.
    static bool answersAnnotation(MuPageViewDelegate::Message message);
    // The page-view messages the note actions answer.
    static bool answersNotes(MuPageViewDelegate::Message message);
    // The selection's line rectangles, in page units.
    static QList<QRectF> selectionLines(const QVariantMap &selection);
    // A new record of the kind on the page over the lines: "id" now, the
    // lines as its "rect" items (kept on the page) and their bounding box
    // as its "maxrect".
    static PostilSection recordOverLines(const QString &typeWord, int page, const QList<QRectF> &lines);
    // Opens the note editor on a note of the page; its callbacks hold the
    // note and the controller weakly and find the page's view when needed.
    void openNoteEditor(const PostilSection &note, MuPageView *pageView);
    // The editor's Done for a note of that page.
    void finishNoteEdit(const PostilSection &note, int page, const QString &text, const QString &color);
    // Hands a page's list to the page's view of now, if it has one.
    void showPageAnnotations(int page);
    // Shows the annotation toolbar and its colour palette beside the note
    // editor, with only the note button selected.
    void showNoteToolsWithEditor();
    static bool answersDrawing(MuPageViewDelegate::Message message);
    // Commits a drawn record and hands the page view its page's list.
    void addDrawnSection(const PostilSection &section, MuPageView *pageView);
    // The back view picks its cursor for the current tool again.
    void refreshPageCursor();
    // A markup of the kind over the selection's lines; nothing for a
    // selection without lines.
    void markupSelection(const QString &typeWord, const QString &color, const QString &opacity,
                         const QVariantMap &selection, MuPageView *pageView);
    // Commits a new record: store (with its report), annotation list, page
    // list. The caller hands the page view what it needs. False, with the
    // user told why, when the store did not take it: it is then nowhere.
    bool addPostilSection(const PostilSection &section, int page);
    // Drops a record from the store (with its report) and its page list.
    // False, with the user told why, when the store kept it: it stays.
    bool deletePostilSection(const PostilSection &section, int page);
    // Tells the user once per cause that a change of the store failed.
    void tellAnnotationNotSaved() const;
    QList<PostilSection> *pageAnnotations(int page);
    // A copy of the page's records, in store order (the records of the
    // known kinds whose page is this one).
    QList<PostilSection> recordsOnPage(int page);
    // Gives a page view its page's annotations (none for a stand-in view).
    void handPageAnnotations(MuPageViewBase *pageView);
    void jumpPage(bool next);
    void layoutSubviews();
    void followDocumentArea(bool always = false);
    void startTimer();
    void stopTimer();
    void setBoundsObserved(bool observed);
    void removeAllPageViews();
    void adoptDocument(const std::shared_ptr<MuDocRef> &handle);
    std::shared_ptr<MuDocRef> takeOpening(const std::shared_ptr<OpenedDocument> &opened);
    // The notice of a failed open; an OverLimit one says its bound (notice).
    static QString noticeForOpenFailure(OpenFailure why, const QString &notice);
    void reportOpenFailure(OpenFailure why, const QString &notice);
    bool openFailureReported_ = false;
    bool opening_ = false;
    QList<VoidBlock> openedBlocks_;
    void showLoading();
    // The opening's first layout pass, then the opening's end.
    void layOutOpenedDocument();
    bool firstLayoutPending_ = false;
    void finishOpening();
    void readDocumentArea(const QRectF &area);
    double currentRowTop() const;
    void setZoomTitle(const QString &title);
    void setCurrentPageText(const QString &page, const QString &total);

    QPointer<QWidget> view_;
    PanelPointer<VipPanel> vipVC_;
    QPointer<MuScrollView> canvas_;
    QPointer<MuToolView> toolView_;
    QPointer<MuNoteToolView> noteToolView_;
    QPointer<MuNoteColorView> noteColorView_;
    QPointer<MuNoteStrokeView> noteStrokeView_;
    QPointer<MuNoteShapeView> noteShapeView_;
    QPointer<QWidget> importPanel_;
    std::shared_ptr<OpeningTurn> turn_;
    bool observingBounds_ = false;
    bool searchFetch_ = false; // the pieces are being fetched for the search
    void searchFetchedDocument();
    bool fullScreenLayout_ = false;
    QString zoomTitle_;
    QString currentPageText_;
    std::shared_ptr<TextSearch> search_; // the running search; cancelled when replaced
    QString totalPageText_;

    // The progress panel, centred over the view, of the piece fetch, saving
    // and printing; an empty cancel block shows no cancel button.
    PXMProgressView *showProgressView(std::function<void()> cancel);
    void hideProgressView();
    // Saving and printing.
    void completeDocument(const std::function<void()> &then, bool fullDescription);
    void runSave(DocumentSaving::Job::Work work);
    void printPages(std::shared_ptr<QPrinter> printer);
    void previewPages(const std::shared_ptr<QPrinter> &printer);
    std::shared_ptr<DocumentSaving::Job> saveJob_;
    bool printing_ = false;
    bool fetchingWhole_ = false;
};

} // namespace qn
