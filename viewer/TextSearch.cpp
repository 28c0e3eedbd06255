/*
 * Runs a find across pages as one background task per page. Each task searches its page through
 * the document session; if there is no match and no cancel, it queues the next page in the run's
 * direction. The shared Run holds the query, the counters and the cancel flag, and every queued
 * task keeps it alive. finish posts the result to the main thread, where the cancel flag and the
 * finished exchange make done run at most once.
 */
#include "TextSearch.h"

#include "EngineGlobals.h"
#include "MainThread.h"
#include "SerialQueue.h"

namespace qn {

struct TextSearch::Run {
    std::shared_ptr<DocumentSession> session;
    int pageCount = 0;
    int direction = 1;
    QByteArray utf8;
    QObjectGuard owner;
    DoneBlock done; // main thread only
    // Held in its own shared_ptr so that the queue can be given the flag and drop any task whose
    // flag is set.
    const std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> finished{false};
    std::atomic<int> searched{0};
    // Pages past a bound, not searched; the worker's until the result.
    std::vector<int> skipped;
};

namespace {

void finish(const std::shared_ptr<TextSearch::Run> &run, TextSearch::Result result);

// Searches page p and queues the next page behind whatever else the
// background lane holds.
void searchPage(const std::shared_ptr<TextSearch::Run> &run, int p)
{
    // Stepping past either end ends the run with the default Result: kind NotFound, page -1.
    if (p < 0 || p >= run->pageCount) {
        finish(run, {});
        return;
    }
    DocumentSession::PageHits hits = run->session->searchPageText(p, run->utf8, run->cancelled.get());
    run->searched.fetch_add(1);
    // A refused page still counts as searched, and it is also listed for the result's skipped.
    if (hits.refused != DocumentSession::PageRefusal::None)
        run->skipped.push_back(p);
    if (!hits.boxes.empty()) {
        finish(run, {TextSearch::Result::Found, p, hits.pageSize, std::move(hits.boxes), {}});
        return;
    }
    // Checked after the search, so a cancel that arrives during it queues no further page.
    if (run->cancelled->load())
        return;
    run->session->queue().async(SerialQueue::Lane::Background,
                                [run, p] { searchPage(run, p + run->direction); }, run->cancelled);
}

void finish(const std::shared_ptr<TextSearch::Run> &run, TextSearch::Result result)
{
    // The copy is made here, on the lane's thread that owns skipped, before the result crosses to
    // the main thread.
    result.skipped = run->skipped;
    postToMain(run->owner, [run, result = std::move(result)] {
        // exchange lets only the first delivery through; a cancel seen on the main thread drops
        // the result.
        if (run->cancelled->load() || run->finished.exchange(true))
            return;
        if (run->done)
            run->done(result);
    });
}

} // namespace

int TextSearch::startPage(int current, int searchPage, int direction, int pageCount)
{
    // Example: current 4, last match on 4, direction +1 gives 5; with pageCount 5 that is out of
    // range, so the result is -1.
    const int start = searchPage == current ? current + direction : current;
    return start >= 0 && start < pageCount ? start : -1;
}

QPointF TextSearch::originShowing(const QRectF &visible, const QRectF &match)
{
    // One axis: the visible span [start, start + length) and the match's.
    auto along = [](double start, double length, double from, double to) {
        // Example on one axis: visible [100, 300) and match 250..350 give (250 + 350 - 200) / 2 =
        // 200, which centres the match.
        if (from >= start && to <= start + length)
            return start;
        if (to - from >= length)
            return from;
        return (from + to - length) / 2;
    };
    // An empty match has no extent to show, so the view stays where it is.
    if (match.isEmpty())
        return visible.topLeft();
    return {along(visible.left(), visible.width(), match.left(), match.right()),
            along(visible.top(), visible.height(), match.top(), match.bottom())};
}

TextSearch::TextSearch(std::shared_ptr<DocumentSession> session, int pageCount, int start, int direction,
                       QByteArray utf8, QObject *owner, DoneBlock done)
    : run_(std::make_shared<Run>())
{
    run_->session = std::move(session);
    run_->pageCount = pageCount;
    // Any direction that is not negative counts as forward.
    run_->direction = direction < 0 ? -1 : 1;
    run_->utf8 = std::move(utf8);
    run_->owner = QObjectGuard(owner);
    run_->done = std::move(done);
    // Tasks hold their own reference to the Run, so it outlives this object; the destructor stops
    // them through the cancel flag.
    std::shared_ptr<Run> run = run_;
    run->session->queue().async(SerialQueue::Lane::Background, [run, start] { searchPage(run, start); },
                                run->cancelled);
}

TextSearch::~TextSearch()
{
    cancel();
}

void TextSearch::cancel()
{
    run_->cancelled->store(true);
}

bool TextSearch::running() const
{
    return !run_->cancelled->load() && !run_->finished.load();
}

int TextSearch::pagesSearched() const
{
    return run_->searched.load();
}

} // namespace qn
