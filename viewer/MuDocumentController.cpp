#include "MuDocumentController.h"

#include "AppPaths.h"
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "MainThread.h"
#include "MuScrollView.h"
#include "MuToolView.h"
#include "MuToolViewDegate.h"
#include "PXMProgressIndicator.h"
#include "PXMSearchView.h"
#include "SettingsFile.h"
#include "SetupInfo.h"
#include "readerTool.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include <cmath>
#include <utility>

namespace qn {

namespace {

constexpr int kToolbarHeight = 40;
constexpr int kSearchWidth = 350;
constexpr int kSearchRightInset = 40;
constexpr int kTrackingIntervalMs = 500;
// What a local file's opening turn works out.
constexpr DocumentSession::OpenOptions kLocalOpenOptions{.measure = true, .outline = true};
// How long a document opens before its loading panel says it is being laid out.
constexpr int kLayingOutNoticeMs = 1000;

// The number value of a stored text (or number); 0 when there is none.
double numberValue(const QVariant &value)
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

} // namespace

// The controller's root view: lays its children out by hand and reports
// clicks, resizes and its coming and going in its window.
class MuDocumentView : public QWidget {
public:
    explicit MuDocumentView(MuDocumentController *owner) : owner_(owner) {}

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (owner_) {
            owner_->layoutSubviews();
            owner_->followDocumentArea();
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        QWidget::mousePressEvent(event);
        if (owner_)
            owner_->mouseDown();
    }
    // Only the view's own showing and hiding (a tab switched to or away
    // from, or closed), not a window being minimised.
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        if (owner_ && !event->spontaneous())
            owner_->viewWillAppear();
    }
    void hideEvent(QHideEvent *event) override
    {
        QWidget::hideEvent(event);
        if (owner_ && !event->spontaneous())
            owner_->viewWillDisappear();
    }

private:
    QPointer<MuDocumentController> owner_;
};

MuDocumentController::MuDocumentController(QObject *parent) : QObject(parent) {}

MuDocumentController::~MuDocumentController()
{
    stopTimer();
    observingBounds_ = false;
    delete view_.data(); // its page views let their document handles go
    delete toolView_.data(); // only when it never joined the view
    deleteUnplacedNoteToolViews();
}

MuDocumentController *MuDocumentController::initWithType_filename_path(const QString &type, const QString &filename,
                                                                       const QString &path, BackBlock backBlock,
                                                                       QObject *parent)
{
    auto *c = new MuDocumentController(parent);
    c->typeString = type;
    c->key = filename;
    c->filePath = path;
    c->backBlock = std::move(backBlock);
    return c;
}

MuDocumentController *MuDocumentController::initWithType_p_id(const QString &type, const QString &p_id,
                                                              BackBlock backBlock, QObject *parent)
{
    auto *c = new MuDocumentController(parent);
    c->typeString = type;
    c->p_code = p_id;
    c->backBlock = std::move(backBlock);
    return c;
}

MuDocumentController *MuDocumentController::initWithType_path(const QString &type, const QString &path,
                                                              BackBlock backBlock, QObject *parent)
{
    auto *c = new MuDocumentController(parent);
    c->typeString = type;
    c->filePath = path;
    c->backBlock = std::move(backBlock);
    return c;
}

std::unique_ptr<DocumentSession::EarlyOpening> MuDocumentController::openLocalFileEarly(const QString &path)
{
    return DocumentSession::openEarly(path, kLocalOpenOptions);
}

QString MuDocumentController::screenInfoPath()
{
    return cacheFolder() + QStringLiteral("/screenInfo.plist");
}

QString MuDocumentController::setupInfoPath()
{
    return cacheFolder() + QStringLiteral("/setupInfo.plist");
}

// ---------------------------------------------------------------------------
// View life

QWidget *MuDocumentController::view()
{
    if (!view_)
        loadView();
    return view_;
}

void MuDocumentController::loadView()
{
    viewWillLoad();
    if (!view_) {
        view_ = new MuDocumentView(this);
        view_->setObjectName(QStringLiteral("MuDocumentController"));
    }
    viewDidLoad();
}

void MuDocumentController::viewWillLoad()
{
    if (!bool_viewwillLoad)
        bool_viewwillLoad = true;
}

void MuDocumentController::viewDidLoad()
{
    if (bool_viewdidLoad)
        return;
    bool_viewdidLoad = true;
    setupUI();
    setupData();
    scrollPosition = canvas()->visibleOrigin();
    scrollScale = layout.zoom.ratio;
    startTimer();
}

void MuDocumentController::viewWillAppear()
{
    setBoundsObserved(true);
    // The timer is made again for a tab shown again, so scroll tracking
    // keeps sharpening pages after a tab switch.
    if (bool_viewdidLoad)
        startTimer();
    // A tab shown is laid out for the area it really has.
    followDocumentArea(true);
}

void MuDocumentController::viewWillDisappear()
{
    delegate = nullptr;
    stopTimer();
    setBoundsObserved(false);
}

void MuDocumentController::startTimer()
{
    if (timer)
        return;
    timer = new QTimer(this);
    timer->setInterval(kTrackingIntervalMs);
    connect(timer, &QTimer::timeout, this, &MuDocumentController::calculateScrollPosition);
    timer->start();
}

void MuDocumentController::stopTimer()
{
    if (!timer)
        return;
    timer->stop();
    delete timer.data();
}

void MuDocumentController::setBoundsObserved(bool observed)
{
    observingBounds_ = observed;
}

// ---------------------------------------------------------------------------
// The view tree

MuScrollView *MuDocumentController::canvas()
{
    if (!canvas_) {
        canvas_ = new MuScrollView;
        connect(canvas_, &MuScrollView::boundsDidChange, this, [this] {
            if (observingBounds_)
                boundsDidChangeNotification();
        });
    }
    return canvas_;
}

MuToolView *MuDocumentController::toolView()
{
    if (!toolView_) {
        toolView_ = new MuToolView(QRect());
        toolView_->setObjectName(QStringLiteral("toolView"));
        toolView_->delegate = this;
        // The controller handles Return in the page field itself.
        toolView_->pageTextField->installEventFilter(this);
    }
    return toolView_;
}

void MuDocumentController::setupUI()
{
    QWidget *root = view_;
    root->setAutoFillBackground(false);
    if (QWidget *focus = QApplication::focusWidget(); focus && focus->window() == root->window())
        focus->clearFocus();

    canvas()->setParent(root);
    toolView()->setParent(root);

    backView = canvas()->documentView();
    backView->setFrame(QRectF(0, 0, root->width(), layout.AllPortraitPageHeight));

    // The first tick of the tracking timer runs a layout pass.
    scroll_animating = true;
    scale_animating = true;

    allDownload = typeString == kDocumentLocal;
    allHeadsDownload = allDownload;

    // The find bar: every edit of its text starts a new search.
    searchView = new PXMSearchView(root);
    searchView->hide();
    connect(searchView->searchTextField(), &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    searchView->searchTextField()->installEventFilter(this);
    searchView->setSearchPrevButtonClick([self = QPointer<MuDocumentController>(this)] {
        if (self)
            self->searchPrevWithToolView(self->toolView());
    });
    searchView->setSearchNextButtonClick([self = QPointer<MuDocumentController>(this)] {
        if (self)
            self->searchNextWithToolView(self->toolView());
    });
    searchView->setSearchCloseButtonClick([self = QPointer<MuDocumentController>(this)] {
        if (self)
            self->hiddenSearchView();
    });
    setSearchViewButtonEnabled(false);
    // Annotation tools asked for before the view loaded.
    addNoteToolViews();

    canvas()->show();
    toolView()->show();
    layoutSubviews();
}

void MuDocumentController::layoutSubviews()
{
    if (!view_)
        return;
    const int w = view_->width();
    const int h = view_->height();
    const int bar = fullScreenLayout_ ? 0 : kToolbarHeight;
    if (toolView_) {
        toolView_->setGeometry(0, 0, w, bar);
        toolView_->setVisible(!fullScreenLayout_);
    }
    if (canvas_)
        canvas_->setGeometry(0, bar, w, std::max(0, h - bar));
    layoutNoteToolViews();
    if (searchView)
        searchView->setGeometry(w - kSearchRightInset - kSearchWidth, kToolbarHeight, kSearchWidth, kToolbarHeight);
    if (indicatorView) {
        indicatorView->setGeometry(0, 0, w, h);
        indicatorView->raise();
    }
}

QSizeF MuDocumentController::documentArea() const
{
    if (!view_ || !canvas_)
        return {};
    if (canvas_->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
        return QSizeF(view_->size());
    return documentAreaOfView(QSizeF(view_->size()), canvas_->verticalScrollBar());
}

QSizeF MuDocumentController::documentAreaOfView(QSizeF viewSize, const QWidget *canvas)
{
    const QStyle *style = canvas ? canvas->style() : QApplication::style();
    const int bar = style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, canvas);
    return QSizeF(std::max(0.0, viewSize.width() - bar), std::max(0.0, viewSize.height()));
}

// The document area follows the view as it really is on screen.
void MuDocumentController::followDocumentArea(bool always)
{
    if (!view_ || !view_->isVisible())
        return;
    const QSizeF area = documentArea();
    if (area.isEmpty())
        return;
    if (!always && std::abs(area.width() - layout.screenWidth) < 0.5 && std::abs(area.height() - layout.screenHeight) < 0.5)
        return;
    if (docRef) {
        resetupFrame(QRectF(QPointF(0, 0), area));
    } else {
        layout.setArea(area.width(), area.height());
    }
}

void MuDocumentController::mouseDown()
{
    if (view_) {
        if (QWidget *focus = QApplication::focusWidget(); focus && focus->window() == view_->window())
            focus->clearFocus();
    }
    for (MuPageViewBase *pageView : pageViews())
        pageView->resetSelectTextFrame();
}

// ---------------------------------------------------------------------------
// Opening

// Keeps what the opening turn measured and hands on its session.
std::shared_ptr<MuDocRef> MuDocumentController::takeOpening(const std::shared_ptr<OpenedDocument> &opened)
{
    const auto opening = std::dynamic_pointer_cast<DocumentSession::Opening>(opened);
    if (!opening || !opening->session) {
        reportOpenFailure(opened ? opened->failure() : OpenFailure::Damaged, opened ? opened->notice() : QString());
        return nullptr;
    }
    auto turn = std::make_shared<OpeningTurn>();
    turn->pageCount = opening->pageCount;
    turn->tables = opening->tables;
    turn->doc = opening->session.get();
    turn_ = turn;
    return opening->session;
}

QString MuDocumentController::noticeForOpenFailure(OpenFailure why, const QString &notice)
{
    if (why == OpenFailure::OverLimit && !notice.isEmpty())
        return notice;
    switch (why) {
    case OpenFailure::Encrypted:
        return QStringLiteral("文档已加密，暂不支持打开。");
    case OpenFailure::NoInformation:
        return QStringLiteral("文档信息获取失败，无法打开。");
    default:
        return QStringLiteral("文档已损坏，无法打开。");
    }
}

void MuDocumentController::reportOpenFailure(OpenFailure why, const QString &notice)
{
    // A site document may complete more than once; one notice is enough.
    if (openFailureReported_)
        return;
    openFailureReported_ = true;
    opening_ = false;
    openedBlocks_.clear();
    if (indicatorView) {
        indicatorView->stopLoading();
        indicatorView = nullptr;
    }
    if (openFailed)
        openFailed(noticeForOpenFailure(why, notice));
}

void MuDocumentController::showLoading()
{
    if (indicatorView)
        return;
    indicatorView = new PXMProgressIndicator(canvas()->rect(), view_);
    indicatorView->show();
    layoutSubviews();
    indicatorView->startLoading();
    // A long book is laid out for as long as it takes: past a moment the
    // panel says so, and that closing the tab stops it.
    QPointer<PXMProgressIndicator> shown = indicatorView;
    QTimer::singleShot(kLayingOutNoticeMs, indicatorView, [shown] {
        if (shown)
            shown->setMessage(QStringLiteral("文档排版中，请稍候；关闭此标签页即可取消。"));
    });
}

void MuDocumentController::whenOpened(VoidBlock block)
{
    if (!block || openFailureReported_)
        return;
    if (opening_)
        openedBlocks_.append(std::move(block));
    else
        block();
}

// The opening turn's result has been taken in and laid out: the loading
// state ends and whoever waited for the document is told.
void MuDocumentController::finishOpening()
{
    if (indicatorView) {
        indicatorView->stopLoading();
        indicatorView = nullptr;
    }
    if (!opening_)
        return;
    opening_ = false;
    const QList<VoidBlock> blocks = std::exchange(openedBlocks_, {});
    for (const VoidBlock &block : blocks)
        block();
}

void MuDocumentController::setupData()
{
    isSearching = false;
    if (readTool)
        readTool->deleteLater();
    QPointer<MuDocumentController> weak(this);
    auto outlinesBlock = [weak](const std::optional<QList<CatalogModel>> &rows) {
        if (!weak)
            return;
        weak->outlines.clear();
        if (rows)
            weak->outlines.append(*rows);
    };
    auto marksBlock = [weak](const std::optional<QVariantList> &rows) {
        if (!weak)
            return;
        weak->marks.clear();
        if (rows)
            weak->marks.append(*rows);
    };
    auto folderDone = [weak](const QString &documentKey, const QString &title, const QString &path,
                             const std::shared_ptr<OpenedDocument> &opened, const QString &p_id,
                             const QString &imageStr, const QString &title2, const QString &format) {
        if (weak)
            weak->folderDocumentOpened(documentKey, title, path, weak->takeOpening(opened), p_id, imageStr, title2,
                                       format);
    };

    // The opening turn runs on the engine queue; the tab shows its loading
    // state until the result arrives.
    opening_ = true;
    if (typeString == kDocumentLocal) {
        showLoading();
        readTool = new readerTool(this);
        readTool->opener = DocumentSession::opener(kLocalOpenOptions);
        readTool->httpMessageWithPath(
            filePath,
            [weak](const std::shared_ptr<OpenedDocument> &opened) {
                if (weak)
                    weak->localDocumentOpened(weak->takeOpening(opened));
            },
            outlinesBlock, marksBlock);
    } else if (typeString == kDocumentWeb) {
        showLoading();
        setupScreenSize();
        readTool = new readerTool(this);
        readTool->opener = DocumentSession::opener({.storedSizes = true});
        // Until the opener's completion runs, the tab stays in its loading state.
        readTool->httpMessage(p_code, folderDone, outlinesBlock, marksBlock);
    } else if (typeString == kDocumentLocalXdf) {
        showLoading();
        setupScreenSize();
        readTool = new readerTool(this);
        readTool->opener = DocumentSession::opener({.storedSizes = true});
        readTool->httpMessageWithLocalPath(filePath, folderDone, outlinesBlock, marksBlock);
    }
}

// Takes an opened handle as the document: the page views of an earlier
// handle go, the page count comes from the opening turn that measured this
// handle (or is counted now), and the current page is kept in range.
void MuDocumentController::adoptDocument(const std::shared_ptr<MuDocRef> &handle)
{
    if (docRef && docRef != handle)
        removeAllPageViews();
    docRef = handle;
    if (turn_ && turn_->doc == handle.get()) {
        layout.pageCount = turn_->pageCount;
    } else {
        turn_.reset();
        int count = 0;
        handle->queue().sync([&] { count = handle->pageCount(); });
        layout.pageCount = count;
    }
    // The remembered page comes with the document's records, right after.
    if (current < 0 || current >= layout.pageCount)
        current = 0;
}

void MuDocumentController::localDocumentOpened(const std::shared_ptr<MuDocRef> &handle)
{
    if (!handle)
        return;
    adoptDocument(handle);

    setupScreenSize();
    setupDataBase();
    getPageSize();
    setupDefaultInfo();
    if (backBlock)
        backBlock(key, QFileInfo(filePath).suffix());
    // A tab on screen is laid out once its view's pending show and resize
    // have landed (queued, not timed), so for the area it really has. A
    // tab not on screen (a launch's, before the window shows) is laid out
    // now, for the area the window restores, and again for its real one
    // as it shows.
    if (view_ && view_->isVisible()) {
        firstLayoutPending_ = true;
        postToMain(this, [this] { layOutOpenedDocument(); });
    } else
        layOutOpenedDocument();
}

// The pages sized for the document area, the current page (the
// remembered one) scrolled to the top, and the page views in sight made:
// a pass that took the page at the scroll position first would take page
// 1 and forget the remembered one. The opening ends with it, so whoever
// waited for the document acts on a laid-out one.
void MuDocumentController::layOutOpenedDocument()
{
    firstLayoutPending_ = false;
    // A view on screen has its real area; one not yet shown keeps the one
    // read from "screenInfo.plist".
    if (view_ && view_->isVisible()) {
        const QSizeF area = documentArea();
        if (!area.isEmpty())
            layout.setArea(area.width(), area.height());
    }
    resetupFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
    boundsDidChangeNotification();
    finishOpening();
}

void MuDocumentController::folderDocumentOpened(const QString &documentKey, const QString &title, const QString &path,
                                                const std::shared_ptr<MuDocRef> &handle, const QString &p_id,
                                                const QString &imageStr, const QString &title2,
                                                const QString &format)
{
    if (!handle)
        return;
    const bool xdf = typeString == kDocumentLocalXdf;
    if (xdf)
        p_code = documentKey;
    if (backBlock)
        backBlock(title, xdf ? QStringLiteral("xdf") : format);

    // A repeated completion brings a new handle: the page views of the old
    // one go, and everything below is built afresh, not added to.
    adoptDocument(handle);
    setupDataBaseWithType(typeString, documentKey, title, path, handle, p_id, imageStr, title2, format);
    setupHistoryData();
    getMessage();

    getPageSize();
    setupDefaultInfo();
    layOutOpenedDocument();
}

// ---------------------------------------------------------------------------
// Document area and default zoom

void MuDocumentController::setupScreenSize()
{
    layout.zoom = ZoomState::initial();

    readDocumentArea(QRectF());
    // A view already on screen knows its real area.
    if (view_ && view_->isVisible()) {
        const QSizeF area = documentArea();
        if (!area.isEmpty())
            layout.setArea(area.width(), area.height());
    }
}

void MuDocumentController::readDocumentArea(const QRectF &area)
{
    if (area.width() == 0 && area.height() == 0 && area.x() == 0 && area.y() == 0) {
        const QVariantMap info = readSettingsFile(screenInfoPath());
        layout.setArea(numberValue(info.value(QStringLiteral("quillnest-mainWidth"))),
                       numberValue(info.value(QStringLiteral("quillnest-mainHeight"))));
    } else {
        layout.setArea(area.width(), area.height());
    }
}

void MuDocumentController::setupDefaultInfo()
{
    // The zoom list always names the zoom the document opens at. No file
    // (a fresh install) or no stored zoom opens at fit page.
    const QVariantMap info = readSetupInfo(setupInfoPath()).value_or(QVariantMap());
    if (!setupValueIsOn(info, setupkeys::kKeepLocation)) {
        layout.zoom.choose(ZoomMode::Ratio, 1.0);
        setZoomTitle(QStringLiteral("实际大小"));
        return;
    }
    setZoomTitle(layout.applyDefaultZoom(info.value(setupkeys::kScale).toString()));
}

void MuDocumentController::setCurrentPageText(const QString &page, const QString &total)
{
    currentPageText_ = page;
    totalPageText_ = total;
    toolView()->setCurrentPage(page, total);
}

void MuDocumentController::setZoomTitle(const QString &title)
{
    zoomTitle_ = title;
    toolView()->zoomPopUpButton->setTitle(title);
}

void MuDocumentController::removeAllPageViews()
{
    for (MuPageViewBase *pageView : pageViews())
        pageView->removeFromSuperview();
}

} // namespace qn
