#pragma once

#include "CatalogModel.h"
#include "MuWord.h"
#include "OpenedDocument.h"
#include "PageLayout.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QObject;

extern "C" {
struct fz_document;
}

namespace qn {

class PixmapPool;
class SerialQueue;
class DocumentSession;
class WorkTurn; // the bounds of one turn of page work (DocumentSessionParts.h)
class RemoteDocument; // the document's worker process, seen from the reader
// The open-document handle's older name, kept where callers use it.
using MuDocRef = DocumentSession;

// The engine session of one open document: the only C++ owner of the
// document's engine objects. Its opening turn opens, counts, measures and
// reads the outline in one task on the engine queue and hands back one
// result; its page cache (loaded page, display lists) serves every page
// view, and later search, selection, printing and thumbnails, through the
// small Page interface. Nothing outside it and its render helpers calls the
// engine.
//
// Each session has an engine worker of its own (its opening turn's), and
// all of its engine work runs there: one document's long layout, drawing,
// search or printing never holds another's pages. The engine document lives
// until the last holder lets the session go; it is then dropped on that
// worker, behind every task already queued there, so no queued render
// outlives its document, and the worker ends after it.
class DocumentSession : public std::enable_shared_from_this<DocumentSession> {
public:
    // What the opening turn works out besides opening.
    struct OpenOptions {
        bool measure = false; // every page's size
        bool outline = false; // the flattened outline
        // The page tables of the sizes stored beside the file
        // ("pageSize.plist"), as a site document's folder keeps them; the
        // pages are measured instead when those cannot be read.
        bool storedSizes = false;
        bool operator==(const OpenOptions &) const = default;
    };
    // The opening turn's result.
    struct Opening : OpenedDocument {
        std::shared_ptr<DocumentSession> session;
        int pageCount = 0;
        std::vector<QSizeF> sizes;    // when measured: one per page, empty for a failed page
        std::vector<int> failedPages; // pages that would not load
        // When measured: the layout's tables of those sizes, made on the
        // worker as a long document's take several milliseconds.
        std::optional<PageTables> tables;
        std::optional<QList<CatalogModel>> outline;
        // Set, with no session, when the file gave nothing to show.
        OpenFailure failed = OpenFailure::None;
        // The notice of an OverLimit failure: which bound it passed.
        QString refusal;
        // What the engine left out of the document (QN_CSS_LEFT_OUT_*).
        int leftOut = 0;
        // The chapters of a book that could not be read and were left out.
        int chaptersLeftOut = 0;
        std::optional<QList<CatalogModel>> outlineRows() const override { return outline; }
        OpenFailure failure() const override { return failed; }
        QString notice() const override { return refusal; }
    };

    // The opening turn: the first task on a new engine worker, which the
    // session keeps. The main thread does not wait:
    // done runs on the main thread with the result, unless context (when
    // given) has gone by then. A file that will not open, needs a password
    // or has no pages gives a result without a session that says which;
    // null only without a path or an engine.
    static void openAsync(const QString &path, OpenOptions options, QObject *context,
                          std::function<void(const std::shared_ptr<Opening> &)> done);
    // An opening turn queued before anything asks for the document (a file
    // named at launch, opened while the window is still being built). The
    // first openAsync of the same path with the same options on the main
    // thread takes it over instead of queuing a turn of its own, and gets
    // its result as it would its own. A handle that goes without that drops
    // the turn: unrun when it has not started, its session let go (so
    // dropped on the engine queue) when it has. Main thread only.
    class EarlyOpening {
    public:
        ~EarlyOpening();
        EarlyOpening(const EarlyOpening &) = delete;
        EarlyOpening &operator=(const EarlyOpening &) = delete;
        // Whether an openAsync took the turn over.
        bool adopted() const;
        // When the turn was taken over and its result has come back,
        // hands the result to the taker now, within this call, instead of
        // on the event loop's next turn: a launch has its document opened
        // and laid out before it shows the window. True then (also when
        // the taker had it already); false while the result is still to
        // come, which then arrives as usual.
        bool deliver();
        struct Turn; // the session's own

    private:
        friend class DocumentSession;
        explicit EarlyOpening(std::shared_ptr<Turn> turn);
        static void handOver(Turn &turn);
        const std::shared_ptr<Turn> turn_;
    };
    // Null without a path or an engine.
    static std::unique_ptr<EarlyOpening> openEarly(const QString &path, OpenOptions options);
    // The same turn, waited for: for tools and checks that have nothing to
    // show meanwhile. On the worker it runs in place.
    static std::shared_ptr<Opening> open(const QString &path, OpenOptions options);
    // Makes every later queued turn wait that long on the worker before it
    // starts, so checks can watch an open in progress. 0 turns it off.
    static void setOpenTurnDelayForTesting(int milliseconds);
    // Makes an opening turn wait that long before it lays out each chapter
    // of a reflowable book, so checks can have a turn that gets somewhere
    // outlast its window however fast the machine. 0 turns it off.
    static void setOpenStepDelayForTesting(int milliseconds);
    // How long an opening turn may stand still (nothing laid out, measured
    // or read, the engine's most held not growing) before it is stopped and
    // refused with a notice; 0 restores the default.
    static void setOpenTurnLimitForTesting(int milliseconds);
    // How much of its worker's processor time an opening turn may take,
    // however much it gets done, before it is stopped and refused with a
    // notice; 0 restores the default.
    static void setOpenTurnCostForTesting(int milliseconds);
    // How much more the engine, with the tables kept for the document, may
    // hold during an opening turn (0: the default).
    static void setOpenTurnMemoryForTesting(size_t bytes);

    // Every later turn of the engine a page drives (loading, recording and
    // drawing it, its text for selection, a search of it, printing it) runs
    // under bounds of its own, as the opening does: past its time, or past
    // holding its memory above what the engine held when it began (what
    // the page's own display list holds counted in), the engine unwinds and
    // that work is refused, and says why. What a refusal holds against
    // later work is the Refusals value's rule: memory and nesting only,
    // and for a drawing refused for memory only at its size or larger.
    // Crash: the worker process doing the work ended (a signal, or out of
    // the address space it may map) before it answered.
    enum class PageRefusal { None, Time, Memory, Depth, Crash };
    // Drawing covers recording, drawing and printing; text the text for
    // selection and search.
    enum class PageWork { Drawing, Text };

    // One page's refusals. A page past its memory bound stays past it, so
    // that refusal holds for the session: the page's text, or its display
    // list (every drawing of it), once they were stopped; a drawing stopped
    // while it drew an image of so many pixels, only for images of that
    // many pixels or more, so a page refused at a printed sheet's size
    // still shows on screen. Content nested past what the engine follows
    // stays so at any size, and a turn's time is its own processor time,
    // which the machine's load does not change: those refusals, and a
    // crash, hold for the session too, until the document is opened again.
    class Refusals {
    public:
        // A turn of `work` was stopped past a bound; `pixels`: the image a
        // drawing was drawing (0: stopped before, while recording the page).
        void stopped(PageWork work, PageRefusal why, double pixels = 0);
        // A turn of `work` ran whole.
        void ranWhole(PageWork work);
        // Why the last turn of that work was stopped (None once one ran
        // whole, or when none was stopped).
        PageRefusal last(PageWork work) const;
        // What refuses that work at once, unrun: for a drawing, of an image
        // of `pixels` (0: the page's recording, whatever is drawn of it).
        PageRefusal holds(PageWork work, double pixels = 0) const;

    private:
        PageRefusal lastDrawing_ = PageRefusal::None;
        PageRefusal lastText_ = PageRefusal::None;
        PageRefusal textHeld_ = PageRefusal::None;
        bool drawingTooDeep_ = false;
        // Time or Crash: every drawing of the page is refused.
        PageRefusal drawingHeld_ = PageRefusal::None;
        // Images of at least this many pixels are refused; 0: every
        // drawing; negative: none.
        double drawingHeldFrom_ = -1;
    };
    // Why the page's last turn of that work was stopped past a bound
    // (Refusals::last); any thread. A caller that ran the work reads it on
    // the worker, in the same task, for its own turn's reason.
    PageRefusal pageRefusal(int number, PageWork work = PageWork::Drawing) const;
    // What refuses that work on the page at once (Refusals::holds); any thread.
    PageRefusal pageRefusalHeld(int number, PageWork work = PageWork::Drawing, double pixels = 0) const;
    // What a page whose drawing, or text, was refused that way says ("" for
    // None), with the bound (memory: the memory bound of the page's work, 0
    // for the default one) or, for a crash, its cause in words.
    static QString refusalNotice(PageRefusal why, PageWork work = PageWork::Drawing, size_t memory = 0,
                                 const QString &cause = {});
    // 0 restores the defaults.
    static void setWorkTurnLimitForTesting(int milliseconds);
    static void setWorkTurnMemoryForTesting(size_t bytes);
    // The most pages a document may have; one of more is refused (0 in the
    // setter: the default).
    static int openPageLimit();
    static void setOpenPageLimitForTesting(int pages);
    // How many outline entries an opening turn reads at most; past them
    // the outline's last row says the rest is not shown.
    static int outlineEntryLimit();
    // 0 restores the default.
    static void setOutlineEntryLimitForTesting(int entries);
    // The most bytes (UTF-8) of an outline title kept: far more than a row
    // shows.
    static constexpr int outlineTitleBytes = 1024;
    // The opener the site's document opener uses.
    static DocumentOpener opener(OpenOptions options);
    // Opens only (no counting, measuring or outline).
    static std::shared_ptr<DocumentSession> initWithFilename(const QString &path);

    // From now on every document opened runs its engine work in a worker
    // process of its own, started from program: the process holds the
    // engine and the document, and nothing of the user's. The session
    // here is then the document's front: it passes each page's work to
    // the process and checks what comes back. Empty: in this process (the
    // default, and what checks of the session itself use). A spare process
    // is started at once, so the first document does not wait for one.
    static void useWorkerProcesses(const QString &program);
    static QString workerProgram();
    // Serves one document to the reader over the channel fd: the worker
    // process's whole life. Returns its exit status.
    static int serveWorker(int fd);
    // The document's worker process (0 in process or between two), for checks.
    int workerPid() const;
    // How the document's last worker crashed, in words ("" when none did).
    QString crashCause() const;

    ~DocumentSession(); // queues the drop; never waits

    DocumentSession(const DocumentSession &) = delete;
    DocumentSession &operator=(const DocumentSession &) = delete;

    // Never null while the session exists. Engine queue only.
    fz_document *doc() const { return doc_; }
    // The session's engine worker: every engine call on the document runs
    // there (the "engine queue" of the calls below).
    SerialQueue &queue() const { return *queue_; }
    // A PDF without encryption. False for every other document, including
    // a PDF that needs a password.
    bool interactive() const { return interactive_; }
    // The page count; engine queue only (counted once).
    int pageCount();
    // The page count once counted (by the opening turn, or pageCount()),
    // -1 before; any thread, never waits for the engine.
    int countedPages() const { return pageCount_.load(); }

    // One page of the cache. Its engine objects are made and used only on
    // the engine queue; the page stays cached while anybody holds it and is
    // dropped on the engine queue after the last holder, before its
    // document.
    class Page {
    public:
        ~Page();
        int number() const { return number_; }
        // Its session's engine worker.
        SerialQueue &queue() const { return session_->queue(); }
        // Loads the page; its size in page units, empty when it will not load.
        QSizeF load();
        // Records the page's contents, annotations and widgets once into
        // one display list (identity transform); false until recorded.
        bool record(const std::atomic<bool> *cancel = nullptr);
        // The page fitted into box (points) at the screen's scale (or the
        // scale given), over the part `tile` of the fitted page; a null
        // image when anything fails. A render stops, unremembered, once
        // *cancel is set (nobody will see it).
        QImage render(QSizeF box, QRectF tile, double scale = 0, const std::atomic<bool> *cancel = nullptr);
        // The whole page fitted into box at the screen's scale, recorded
        // first when it is not yet: one turn of the document's work, so a
        // page's first image costs one call of its worker process.
        QImage renderWhole(QSizeF box, const std::atomic<bool> *cancel = nullptr);
        // Why the page's last turn of that work was stopped past a bound
        // (None when it ran whole); any thread.
        PageRefusal refusal(PageWork work = PageWork::Drawing) const { return session_->pageRefusal(number_, work); }
        // What the page says of that refusal ("" for None).
        QString refusalNotice(PageWork work = PageWork::Drawing) const
        {
            return DocumentSession::refusalNotice(refusal(work), work, session_->workMemory_, session_->crashCause());
        }
        QSizeF size() const { return size_; }
        // The page's text (contents and annotations) as lines of words, in
        // page units; extracted once and kept with the page. Null when the
        // page will not load or its text cannot be read.
        std::shared_ptr<const MuWordLines> words(const std::atomic<bool> *cancel = nullptr);

    private:
        friend class DocumentSession;
        friend class RemoteDocument;
        struct Engine;
        Page(std::shared_ptr<DocumentSession> session, int number);
        QSizeF loadInTurn();
        bool recordInTurn(WorkTurn &turn);
        // The same work done by the document's worker process.
        QSizeF loadRemote();
        bool recordRemote(const std::atomic<bool> *cancel);
        QImage renderRemote(QSizeF box, QRectF tile, double scale, bool screen, double pixels,
                            const std::atomic<bool> *cancel, bool whole = false);
        std::shared_ptr<const MuWordLines> wordsRemote(const std::atomic<bool> *cancel);
        // Ends a bounded turn of this page's work: past a bound that work
        // is refused, and for drawing the page's engine objects dropped.
        // True when the turn ran whole.
        // pixels: those of the image being drawn, 0 while recording.
        bool endTurn(WorkTurn &turn, PageWork work, double pixels = 0);
        const std::shared_ptr<DocumentSession> session_;
        const int number_;
        std::unique_ptr<Engine> engine_;
        // What the engine came to hold more while the display list was
        // recorded: the list's share of the page's bound. Engine queue only.
        size_t listBytes_ = 0;
        QSizeF size_;
        std::shared_ptr<const MuWordLines> words_;
        // The worker process holds this page's engine objects.
        bool remoteHeld_ = false;
        bool remoteRecorded_ = false;
    };
    // The cached page of that number, made on first ask. Any thread.
    std::shared_ptr<Page> page(int number);

    // The matches of a page search: the page's size and up to kMaxSearchHits
    // boxes of the matched text, both in page units. An engine error counts
    // as a page without matches.
    static constexpr int kMaxSearchHits = 500;
    struct PageHits {
        QSizeF pageSize;
        std::vector<QRectF> boxes;
        // Set when the page is past a bound: it was not searched.
        PageRefusal refused = PageRefusal::None;
    };
    // Searches one page's text for utf8 with a text page made for this call
    // and dropped at once. Engine queue only; a long search is one such
    // call per task on the background lane.
    PageHits searchPageText(int number, const QByteArray &utf8, const std::atomic<bool> *cancel = nullptr);

    // Live counts, for leak checks: sessions not yet released, and engine
    // documents opened and not yet dropped.
    static int liveHandles();
    static int liveDocuments();
    // Pages whose words have been extracted since the process started.
    static int wordExtractions();
    // Opening turns run since the process started.
    static int openingTurns();
    // Opening turns stopped because nobody waited for them any more, since
    // the process started.
    static int openingTurnsLetGo();
    // Bounded turns of a page's work (see PageRefusal) begun since the
    // process started.
    static int workTurns();
    // Turns of a page's drawing or text stopped by their cancel flag (the
    // engine's run aborted part way) since the process started.
    static int cancelledTurns();

private:
    friend class RemoteDocument;
    DocumentSession(fz_document *doc, bool interactive, std::shared_ptr<SerialQueue> queue);
    DocumentSession(std::shared_ptr<RemoteDocument> remote, bool interactive, std::shared_ptr<SerialQueue> queue);
    // On worker, which the session made keeps.
    static std::shared_ptr<DocumentSession> openInTurn(const QString &path, const std::shared_ptr<SerialQueue> &worker);
    // Stops, refused, past its time limits or once *stop is set.
    static std::shared_ptr<Opening> openingTurn(const QString &path, OpenOptions options,
                                                const std::shared_ptr<SerialQueue> &worker,
                                                const std::shared_ptr<std::atomic<bool>> &stop = nullptr);
    // The early turn of that path and options nobody has taken yet, taken
    // off the list of them; null when there is none.
    static std::shared_ptr<EarlyOpening::Turn> takeEarlyTurn(const QString &path, OpenOptions options);

    fz_document *const doc_;
    // Set when the document's engine work runs in a worker process.
    std::shared_ptr<RemoteDocument> remote_;
    const bool interactive_;
    const std::shared_ptr<SerialQueue> queue_;
    std::atomic<int> pageCount_{-1};
    // What a page's work may come to hold (0: the default bound). A page of
    // a reflowable document may lay out its whole chapter again, as the
    // opening did: it has the opening's bound. Set by the opening turn.
    size_t workMemory_ = 0;
    mutable std::mutex pagesLock_;
    std::map<int, std::weak_ptr<Page>> pages_;
    // The refusals of pages stopped past a bound.
    std::map<int, Refusals> refused_;
    void refuse(int number, PageWork work, PageRefusal why, double pixels = 0);
    PageHits searchRemote(int number, const QByteArray &utf8, const std::atomic<bool> *cancel);
    void ranWhole(int number, PageWork work);
    // What refuses that work at once (Refusals::holds), told as the reason
    // of this turn when it does.
    PageRefusal heldAgainst(int number, PageWork work, double pixels);
    // What a refused drawing holds against the page's text, told as the
    // reason the text was refused when it does.
    PageRefusal textRefusedByDrawing(int number);
    // The cached page of that number while anybody holds it, else null.
    std::shared_ptr<Page> cachedPage(int number);
    // The page images' sample buffers, shared by every session; images
    // still shown keep it alive.
    const std::shared_ptr<PixmapPool> pixmapPool_;
};

// Debug check of the engine-thread rule: every engine call outside an
// engine worker (a thread with an engine context of its own) is counted and
// logged.
void checkEngineThread(const char *what);
// Checks made so far, and how many of them were off the worker.
int engineThreadChecks();
int engineCallsOffQueue();

} // namespace qn
