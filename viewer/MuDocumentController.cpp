#include "MuDocumentController.h"

#include "AppPaths.h"
#include "EngineGlobals.h"
#include "MainThread.h"
#include "MuScrollView.h"
#include "MuToolView.h"
#include "MuToolViewDegate.h"
#include "PXMProgressIndicator.h"
#include "PXMSearchView.h"
#include "Plist.h"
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

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cmath>

namespace qn {

namespace {

constexpr int kToolbarHeight = 40;
constexpr int kSearchWidth = 350;
constexpr int kSearchRightInset = 40;
constexpr int kTrackingIntervalMs = 500;
constexpr int kFirstLayoutDelayMs = 300;

// The number value of a stored text (or number); 0 when there is none.
double numberValue(const QVariant &value)
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

// The page objects of a PDF in page order, from one depth-first walk of
// its page tree with a guard against cycles. True only when the walk finds
// exactly the document's page count.
bool collectPdfPages(fz_context *ctx, pdf_document *pdf, int count, std::vector<pdf_obj *> &leaves)
{
    std::vector<pdf_obj *> marked;
    std::vector<std::pair<pdf_obj *, int>> stack;
    bool sound = true;
    leaves.clear();
    leaves.reserve(static_cast<size_t>(count));
    const EngineResult r = engineTry(ctx, [&](fz_context *c) {
        pdf_obj *root = pdf_dict_getp(c, pdf_trailer(c, pdf), "Root/Pages");
        if (!pdf_is_dict(c, root) || pdf_mark_obj(c, root)) {
            sound = false;
            return;
        }
        marked.push_back(root);
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            pdf_obj *node = stack.back().first;
            pdf_obj *kids = pdf_dict_get(c, node, PDF_NAME(Kids));
            const int next = stack.back().second;
            if (next >= pdf_array_len(c, kids)) {
                stack.pop_back();
                continue;
            }
            stack.back().second = next + 1;
            pdf_obj *kid = pdf_array_get(c, kids, next);
            if (!pdf_is_dict(c, kid) || pdf_mark_obj(c, kid)) {
                sound = false; // not a node, or seen before: a cycle
                return;
            }
            marked.push_back(kid);
            if (pdf_is_array(c, pdf_dict_get(c, kid, PDF_NAME(Kids)))) {
                stack.emplace_back(kid, 0);
            } else {
                leaves.push_back(kid);
                if (leaves.size() > static_cast<size_t>(count)) {
                    sound = false;
                    return;
                }
            }
        }
    });
    for (pdf_obj *obj : marked)
        pdf_unmark_obj(ctx, obj); // never throws
    return r.ok && sound && leaves.size() == static_cast<size_t>(count);
}

// Engine side of the opening turn: the page count and, for a local file,
// every page's size. Each page is measured inside the engine's try, so a
// page that will not load is noted instead of ending the open.
void measureInTurn(const std::shared_ptr<MuDocRef> &ref, bool measure, int &count, std::vector<QSizeF> &sizes,
                   std::vector<int> &failed)
{
    checkEngineThread("fz_count_pages");
    fz_context *ctx = sharedEngineContext();
    fz_document *doc = ref->doc();
    int pages = 0;
    if (!engineTry(ctx, [&](fz_context *c) { pages = fz_count_pages(c, doc); }))
        pages = 0;
    count = std::max(0, pages);
    if (!measure)
        return;
    sizes.assign(static_cast<size_t>(count), QSizeF());
    // A PDF is measured from its page objects, found in one walk of the page
    // tree: loading page i looks it up from the root again, which makes a
    // long document's measuring quadratic. The bounds are the same the
    // loaded page gives. Any doubt about the tree takes the slow road.
    std::vector<pdf_obj *> leaves;
    pdf_document *pdf = pdf_specifics(ctx, doc);
    const bool byObject = pdf && collectPdfPages(ctx, pdf, count, leaves);
    for (int i = 0; i < count; ++i) {
        fz_page *page = nullptr;
        fz_rect bounds = fz_empty_rect;
        const EngineResult r = engineTry(ctx, [&](fz_context *c) {
            if (byObject) {
                fz_rect mediabox;
                fz_matrix ctm;
                pdf_page_obj_transform(c, leaves[static_cast<size_t>(i)], &mediabox, &ctm);
                bounds = fz_transform_rect(mediabox, ctm);
                return;
            }
            page = fz_load_page(c, doc, i);
            bounds = fz_bound_page(c, page);
        });
        fz_drop_page(ctx, page); // never throws; null is allowed
        if (!r) {
            failed.push_back(i);
            continue;
        }
        const float w = bounds.x1 - bounds.x0;
        const float h = bounds.y1 - bounds.y0;
        sizes[static_cast<size_t>(i)] = QSizeF(std::isfinite(w) ? w : 0.0f, std::isfinite(h) ? h : 0.0f);
    }
}

// The page count of an open document, from the main thread.
int countPagesOnQueue(const std::shared_ptr<MuDocRef> &ref)
{
    int count = 0;
    std::vector<QSizeF> unused;
    std::vector<int> none;
    sharedEngineQueue().sync([&] { measureInTurn(ref, false, count, unused, none); });
    return count;
}

// Starts the opener's online path. The online operation joins the opener
// with the piece of work that builds the cache folder; until the opener has
// it, a "web" tab stays in its loading state.
template <typename Tool, typename Done, typename Outlines, typename Marks>
bool startOnlineOpen(Tool *tool, const QString &code, Done &&done, Outlines &&outlines, Marks &&marks)
{
    if constexpr (requires { tool->httpMessage(code, done, outlines, marks); }) {
        tool->httpMessage(code, std::forward<Done>(done), std::forward<Outlines>(outlines),
                          std::forward<Marks>(marks));
        return true;
    } else {
        return false;
    }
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

// Temporary placeholder until the annotation tools exist: the tool code,
// the palettes and the tool buttons it resets come with the annotation
// toolbar's issue.
void MuDocumentController::exitNoteModel() {}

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

    // The annotation toolbar and its three palettes take their places here
    // with the annotation issues.

    allDownload = typeString == kDocumentLocal;

    // The find bar; its commands arrive with the search.
    searchView = new PXMSearchView(root);
    searchView->hide();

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
    const QScrollBar *bar = canvas_->verticalScrollBar();
    const int barWidth = canvas_->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
                             ? 0
                             : canvas_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar);
    return QSizeF(std::max(0, view_->width() - barWidth), view_->height());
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
        layout.screenWidth = area.width();
        layout.screenHeight = area.height();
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

std::shared_ptr<MuDocumentController::OpeningTurn> MuDocumentController::prepareOpeningTurn(bool measure)
{
    auto turn = std::make_shared<OpeningTurn>();
    turn_ = turn;
    readTool->openTurnBlock = [turn, measure](const std::shared_ptr<MuDocRef> &ref) {
        turn->pageCount = 0;
        turn->sizes.clear();
        turn->failedPages.clear();
        measureInTurn(ref, measure, turn->pageCount, turn->sizes, turn->failedPages);
        turn->doc = ref.get();
    };
    return turn;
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
                             const std::shared_ptr<MuDocRef> &handle, const QString &p_id, const QString &imageStr,
                             const QString &title2, const QString &format) {
        if (weak)
            weak->folderDocumentOpened(documentKey, title, path, handle, p_id, imageStr, title2, format);
    };

    if (typeString == kDocumentLocal) {
        readTool = new readerTool(this);
        prepareOpeningTurn(true);
        readTool->httpMessageWithPath(
            filePath,
            [weak](const std::shared_ptr<MuDocRef> &handle) {
                if (weak)
                    weak->localDocumentOpened(handle);
            },
            outlinesBlock, marksBlock);
    } else if (typeString == kDocumentWeb) {
        indicatorView = new PXMProgressIndicator(canvas()->rect(), view_);
        indicatorView->show();
        layoutSubviews();
        indicatorView->startLoading();
        setupScreenSize();
        readTool = new readerTool(this);
        prepareOpeningTurn(false);
        startOnlineOpen(readTool.data(), p_code, readerTool::DoneBlock(folderDone), readerTool::OutlinesBlock(outlinesBlock),
                        readerTool::MarksBlock(marksBlock));
    } else if (typeString == kDocumentLocalXdf) {
        setupScreenSize();
        readTool = new readerTool(this);
        prepareOpeningTurn(false);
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
        layout.pageCount = countPagesOnQueue(handle);
    }
    // The remembered page arrives with the document's records; until then
    // the document opens at its first page.
    if (current < 0 || current >= layout.pageCount)
        current = 0;
    toolView()->setTotalPage(QString::number(layout.pageCount));
}

void MuDocumentController::localDocumentOpened(const std::shared_ptr<MuDocRef> &handle)
{
    if (!handle)
        return;
    adoptDocument(handle);

    setupScreenSize();
    getPageSize();
    setupDefaultInfo();
    if (backBlock)
        backBlock(key, QFileInfo(filePath).suffix());
    postToMainAfter(this, kFirstLayoutDelayMs, [this] { boundsDidChangeNotification(); });
}

void MuDocumentController::folderDocumentOpened(const QString &documentKey, const QString &title, const QString &path,
                                                const std::shared_ptr<MuDocRef> &handle, const QString &,
                                                const QString &, const QString &, const QString &format)
{
    if (!handle)
        return;
    const bool xdf = typeString == kDocumentLocalXdf;
    if (xdf)
        p_code = documentKey;
    if (backBlock)
        backBlock(title, xdf ? QStringLiteral("xdf") : format);
    if (indicatorView) {
        indicatorView->stopLoading();
        indicatorView = nullptr;
    }

    // A repeated completion brings a new handle: the page views of the old
    // one go, and everything below is built afresh, not added to.
    adoptDocument(handle);
    key = documentKey;
    filePath = path;
    titlestr = title;

    getPageSize();
    setupDefaultInfo();
    resetupFrame(QRectF(0, 0, layout.screenWidth, layout.screenHeight));
    boundsDidChangeNotification();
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
        if (!area.isEmpty()) {
            layout.screenWidth = area.width();
            layout.screenHeight = area.height();
        }
    }
}

void MuDocumentController::readDocumentArea(const QRectF &area)
{
    if (area.width() == 0 && area.height() == 0 && area.x() == 0 && area.y() == 0) {
        const QVariantMap info = plistReadFile(screenInfoPath()).toMap();
        layout.screenWidth = numberValue(info.value(QStringLiteral("quillnest-mainWidth")));
        layout.screenHeight = numberValue(info.value(QStringLiteral("quillnest-mainHeight")));
    } else {
        layout.screenWidth = area.width();
        layout.screenHeight = area.height();
    }
}

void MuDocumentController::setupDefaultInfo()
{
    const QVariant stored = plistReadFile(setupInfoPath());
    if (stored.typeId() != QMetaType::QVariantMap) {
        layout.zoom.ratio = 1.25;
        layout.zoom.mode = ZoomMode::FitPage;
        return;
    }
    const QVariantMap info = stored.toMap();
    if (info.value(QStringLiteral("quillnest-default-keepLocation")).toString() == QLatin1String("NO")) {
        layout.zoom.ratio = 1.0;
        layout.zoom.mode = ZoomMode::Ratio;
        return;
    }
    const QVariant value = info.value(QStringLiteral("quillnest-default-scale"));
    const QString v = value.toString();
    if (value.isValid())
        setZoomTitle(v);

    const std::optional<ZoomPreset> preset = zoomPresetForLabel(v);
    switch (preset ? preset->kind : ZoomPreset::Ratio) {
    case ZoomPreset::FitPage:
        layout.zoom.ratio = 1.0;
        layout.zoom.mode = ZoomMode::FitPage;
        break;
    case ZoomPreset::ActualSize:
    case ZoomPreset::Unset:
        layout.zoom.ratio = 1.0;
        layout.zoom.mode = ZoomMode::Ratio;
        break;
    case ZoomPreset::FitWidth:
        // A first page without width or height, or no page at all, has no
        // width to fit: the zoom falls back to 1.
        if (layout.pageCount > 0 && layout.firstPageWidth > 0 && layout.firstPageHeight > 0)
            layout.zoom.ratio = layout.zoom.fitWidthRatio(layout.screenWidth, layout.firstPageWidth);
        else
            layout.zoom.ratio = 1.0;
        layout.zoom.mode = ZoomMode::FitWidth;
        break;
    case ZoomPreset::FullScreen:
        layout.zoom.ratio = 1.0;
        layout.zoom.mode = ZoomMode::FullScreen;
        break;
    case ZoomPreset::Ratio:
        // A stored text that names no zoom: 125%.
        layout.zoom.ratio = preset ? preset->ratio : 1.25;
        layout.zoom.mode = ZoomMode::Ratio;
        break;
    case ZoomPreset::FitContent:
        // Not a stored default: as any other unknown text.
        layout.zoom.ratio = 1.25;
        layout.zoom.mode = ZoomMode::Ratio;
        break;
    }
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
