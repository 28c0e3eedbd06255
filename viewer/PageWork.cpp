#include "DocumentSession.h"
#include "DocumentSessionParts.h"

#include "BoundedWork.h"

#include "EngineGlobals.h"
#include "EngineLog.h"
#include "FiledMessage.h"
#include "MainThread.h"
#include "MuPageRender.h"
#include "OpeningProgress.h"
#include "RemoteDocument.h"
#include "Plist.h"
#include "ScreenScale.h"
#include "qn_engine.h"
#include "SaveFailures.h"
#include "SerialQueue.h"
#include "TextPageWords.h"
#include "WorkClock.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <thread>
#include <utility>
#include <vector>

namespace qn {

void DocumentSession::Refusals::stopped(PageWork work, PageRefusal why, double pixels)
{
    if (work == PageWork::Text) {
        lastText_ = why;
        if (textHeld_ == PageRefusal::None && why != PageRefusal::None)
            textHeld_ = why;
        return;
    }
    lastDrawing_ = why;
    drawingTooDeep_ = drawingTooDeep_ || why == PageRefusal::Depth;
    if (drawingHeld_ == PageRefusal::None && (why == PageRefusal::Time || why == PageRefusal::Crash))
        drawingHeld_ = why;
    if (why != PageRefusal::Memory)
        return;
    const double from = std::max(0.0, pixels);
    drawingHeldFrom_ = drawingHeldFrom_ < 0 ? from : std::min(drawingHeldFrom_, from);
}

void DocumentSession::Refusals::ranWhole(PageWork work)
{
    (work == PageWork::Text ? lastText_ : lastDrawing_) = PageRefusal::None;
}

DocumentSession::PageRefusal DocumentSession::Refusals::last(PageWork work) const
{
    return work == PageWork::Text ? lastText_ : lastDrawing_;
}

DocumentSession::PageRefusal DocumentSession::Refusals::holds(PageWork work, double pixels) const
{
    if (work == PageWork::Text)
        return textHeld_;
    if (drawingTooDeep_)
        return PageRefusal::Depth;
    if (drawingHeld_ != PageRefusal::None)
        return drawingHeld_;
    // A recording refused refuses every drawing; a drawing refused, every
    // image at least its size.
    const bool held = drawingHeldFrom_ == 0 || (drawingHeldFrom_ > 0 && pixels >= drawingHeldFrom_);
    return held ? PageRefusal::Memory : PageRefusal::None;
}

DocumentSession::PageRefusal DocumentSession::pageRefusal(int number, PageWork work) const
{
    const std::lock_guard<std::mutex> lock(pagesLock_);
    const auto it = refused_.find(number);
    return it == refused_.end() ? PageRefusal::None : it->second.last(work);
}

DocumentSession::PageRefusal DocumentSession::pageRefusalHeld(int number, PageWork work, double pixels) const
{
    const std::lock_guard<std::mutex> lock(pagesLock_);
    const auto it = refused_.find(number);
    return it == refused_.end() ? PageRefusal::None : it->second.holds(work, pixels);
}

void DocumentSession::refuse(int number, PageWork work, PageRefusal why, double pixels)
{
    {
        const std::lock_guard<std::mutex> lock(pagesLock_);
        refused_[number].stopped(work, why, pixels);
    }
    // What the stopped work held has been freed: back to the system with it.
    malloc_trim(0);
}

DocumentSession::PageRefusal DocumentSession::heldAgainst(int number, PageWork work, double pixels)
{
    const std::lock_guard<std::mutex> lock(pagesLock_);
    const auto it = refused_.find(number);
    if (it == refused_.end())
        return PageRefusal::None;
    const PageRefusal held = it->second.holds(work, pixels);
    // Told as the reason this work was refused.
    if (held != PageRefusal::None)
        it->second.stopped(work, held, pixels);
    return held;
}

void DocumentSession::ranWhole(int number, PageWork work)
{
    const std::lock_guard<std::mutex> lock(pagesLock_);
    const auto it = refused_.find(number);
    if (it != refused_.end())
        it->second.ranWhole(work);
}

QString DocumentSession::refusalNotice(PageRefusal why, PageWork work, size_t memory, const QString &cause)
{
    const QString what = work == PageWork::Drawing ? QStringLiteral("页面") : QStringLiteral("页面文字");
    const QString act = work == PageWork::Drawing ? QStringLiteral("显示") : QStringLiteral("选择");
    switch (why) {
    case PageRefusal::Time:
        return QStringLiteral("%1超过上限（%2 秒），无法%3。").arg(what).arg(g_workTurnLimitMs.load() / 1000.0).arg(act);
    case PageRefusal::Memory:
        return QStringLiteral("%1超过上限（内存 %2 MB），无法%3。")
            .arg(what)
            .arg((memory ? memory : g_workTurnMemoryBytes.load()) >> 20)
            .arg(act);
    case PageRefusal::Depth:
        return QStringLiteral("%1超过上限（嵌套过深），无法%2。").arg(what).arg(act);
    case PageRefusal::Crash:
        return cause.isEmpty() ? QStringLiteral("%1处理时出错，无法%2。").arg(what).arg(act)
                               : QStringLiteral("%1处理时出错（%2），无法%3。").arg(what).arg(cause).arg(act);
    case PageRefusal::None:
        break;
    }
    return {};
}

void DocumentSession::setWorkTurnLimitForTesting(int milliseconds)
{
    g_workTurnLimitMs = milliseconds > 0 ? milliseconds : kWorkTurnLimitMs;
}

void DocumentSession::setWorkTurnMemoryForTesting(size_t bytes)
{
    g_workTurnMemoryBytes = bytes > 0 ? bytes : kWorkTurnMemoryBytes;
}

std::shared_ptr<DocumentSession::Page> DocumentSession::cachedPage(int number)
{
    std::lock_guard<std::mutex> lock(pagesLock_);
    const auto it = pages_.find(number);
    return it == pages_.end() ? nullptr : it->second.lock();
}

std::shared_ptr<DocumentSession::Page> DocumentSession::page(int number)
{
    std::lock_guard<std::mutex> lock(pagesLock_);
    std::weak_ptr<Page> &slot = pages_[number];
    if (std::shared_ptr<Page> cached = slot.lock())
        return cached;
    std::shared_ptr<Page> made(new Page(shared_from_this(), number));
    slot = made;
    // Forget the slots of pages nobody holds any more.
    for (auto it = pages_.begin(); it != pages_.end();)
        it = it->second.expired() ? pages_.erase(it) : std::next(it);
    return made;
}

DocumentSession::Page::Page(std::shared_ptr<DocumentSession> session, int number)
    : session_(std::move(session)), number_(number), engine_(std::make_unique<Engine>())
{
}

DocumentSession::Page::~Page()
{
    if (session_->remote_ && remoteHeld_)
        session_->remote_->release(number_);
    Engine *engine = engine_.release();
    if (!engine->page && !engine->list) {
        delete engine;
        return;
    }
    // Runs on the engine queue behind every queued task; the task holds the
    // session, so the document outlives its page.
    session_->queue_->async([engine, session = session_] {
        fz_context *ctx = sharedEngineContext();
        checkEngineThread("fz_drop_page");
        engine->drop(ctx);
        delete engine;
    });
}

QSizeF DocumentSession::Page::load()
{
    // A page refused whatever its size (while it loaded or was recorded)
    // is not loaded again until the document is: the work would be the one
    // refused.
    if (size_.isEmpty() && session_->heldAgainst(number_, PageWork::Drawing, 0) != PageRefusal::None)
        return {};
    if (session_->remote_)
        return loadRemote();
    if (engine_->page)
        return size_;
    WorkTurn turn(nullptr, 0, session_->workMemory_);
    loadInTurn();
    // Loading is no drawing: only a stop is told.
    if (turn.stopped())
        endTurn(turn, PageWork::Drawing);
    return engine_->page ? size_ : QSizeF();
}

QSizeF DocumentSession::Page::loadInTurn()
{
    if (engine_->page)
        return size_;
    checkEngineThread("fz_load_page");
    if (number_ < 0 || number_ >= session_->pageCount())
        return {};
    fz_context *ctx = sharedEngineContext();
    fz_page *loaded = nullptr;
    fz_rect bounds{};
    const EngineResult result = engineTry(ctx, [&](fz_context *c) {
        loaded = fz_load_page(c, session_->doc(), number_);
        bounds = fz_bound_page(c, loaded);
    });
    if (!result.ok) {
        fz_drop_page(ctx, loaded);
        return {};
    }
    engine_->page = loaded;
    countPageEngineObject(1, 0, 0);
    size_ = QSizeF(double(bounds.x1 - bounds.x0), double(bounds.y1 - bounds.y0));
    return size_;
}

bool DocumentSession::Page::endTurn(WorkTurn &turn, PageWork work, double pixels)
{
    if (!turn.stopped()) {
        session_->ranWhole(number_, work);
        return true;
    }
    const PageRefusal why = turn.refusal();
    if (why == PageRefusal::None) {
        ++g_cancelledTurns;
        return false; // cancelled: what was made whole is kept
    }
    // The text was made in the turn and is gone with it, and an image
    // stopped while it was drawn: the page and its display list stay as
    // they were. A recording stopped leaves nothing of the page.
    if (work == PageWork::Drawing && pixels <= 0) {
        listBytes_ = 0;
        engine_->drop(sharedEngineContext());
    }
    session_->refuse(number_, work, why, pixels);
    return false;
}

namespace {

// Records the page's contents, annotations and widgets into one new display
// list at the identity transform, as the engine runs a page: one list to
// replay per render. Null on an engine error, or when the turn was stopped
// (the list would be partial).
fz_display_list *recordPage(fz_context *ctx, fz_document *doc, fz_page *page, WorkTurn &turn)
{
    fz_display_list *list = nullptr;
    fz_device *dev = nullptr;
    fz_cookie *cookie = turn.cookie();
    const EngineResult result = engineTry(ctx, [&](fz_context *c) {
        if (pdf_specifics(c, doc))
            pdf_update_page(c, pdf_page_from_fz_page(c, page));
        list = fz_new_display_list(c, fz_infinite_rect);
        dev = fz_new_list_device(c, list);
        fz_run_page(c, page, dev, fz_identity, cookie);
        fz_close_device(c, dev);
    });
    fz_drop_device(ctx, dev);
    if (!result.ok || turn.stopped()) {
        fz_drop_display_list(ctx, list);
        return nullptr;
    }
    countPageEngineObject(0, 1, 0);
    return list;
}

} // namespace

bool DocumentSession::Page::record(const std::atomic<bool> *cancel)
{
    if (engine_->list)
        return true;
    if (session_->heldAgainst(number_, PageWork::Drawing, 0) != PageRefusal::None)
        return false;
    if (session_->remote_)
        return recordRemote(cancel);
    WorkTurn turn(cancel, 0, session_->workMemory_);
    recordInTurn(turn);
    return endTurn(turn, PageWork::Drawing) && engine_->list;
}

bool DocumentSession::Page::recordInTurn(WorkTurn &turn)
{
    loadInTurn();
    if (!engine_->page)
        return false;
    checkEngineThread("fz_new_list_device");
    if (!engine_->list) {
        fz_context *ctx = sharedEngineContext();
        const size_t before = qn_engine_memory_in_use(ctx);
        engine_->list = recordPage(ctx, session_->doc(), engine_->page, turn);
        const size_t after = qn_engine_memory_in_use(ctx);
        listBytes_ = engine_->list && after > before ? after - before : 0;
    }
    return engine_->list != nullptr;
}

QImage DocumentSession::Page::renderWhole(QSizeF box, const std::atomic<bool> *cancel)
{
    // A worker records the page in the render's own turn; only a page of
    // unknown size it was never asked to draw is fitted there. A page with
    // a refusal is measured first, so the refusal is held at its size.
    if (session_->remote_ && size_.isEmpty() &&
        session_->pageRefusal(number_, PageWork::Drawing) == PageRefusal::None) {
        if (session_->heldAgainst(number_, PageWork::Drawing, 0) != PageRefusal::None)
            return {};
        return renderRemote(box, QRectF(), double(sharedScreenScale()), true, 0, cancel, true);
    }
    if (session_->remote_ ? load().isEmpty() : !record(cancel))
        return {};
    return render(box, wholePageTile(size_, box), 0, cancel);
}

QImage DocumentSession::Page::render(QSizeF box, QRectF tile, double scale, const std::atomic<bool> *cancel)
{
    // The image's pixels, as the renderer makes them.
    const double k = scale > 0 ? scale : double(sharedScreenScale());
    const double pixels = tilePixels(tile, k);
    if (session_->heldAgainst(number_, PageWork::Drawing, pixels) != PageRefusal::None)
        return {};
    if (session_->remote_)
        return renderRemote(box, tile, k, !(scale > 0), pixels, cancel);
    WorkTurn turn(cancel, listBytes_, session_->workMemory_);
    if (!recordInTurn(turn)) {
        endTurn(turn, PageWork::Drawing);
        return {};
    }
    fz_context *ctx = sharedEngineContext();
    // A print-sized image is not kept for the next screen render.
    const std::shared_ptr<PixmapPool> poolRef = scale > 0 ? nullptr : session_->pixmapPool_;
    PixmapPool *pool = poolRef.get();
    fz_pixmap *pixmap =
        renderDisplayListsToPixmap(ctx, engine_->list, size_, box, tile, pool, scale, turn.cookie());
    // A stopped draw is partial.
    if (pixmap && turn.stopped()) {
        dropRenderedPixmap(ctx, pixmap, pool);
        pixmap = nullptr;
    }
    if (!endTurn(turn, PageWork::Drawing, pixels) || !pixmap)
        return {};
    if (!(tile.width() > 0) || !(tile.height() > 0)) {
        dropRenderedPixmap(ctx, pixmap, pool);
        return {};
    }
    return imageFromPixmap(pixmap, poolRef);
}

} // namespace qn
