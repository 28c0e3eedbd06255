#pragma once

#include "DocumentSession.h"

#include <QByteArray>
#include <QRectF>
#include <QSizeF>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace qn {

// One run of the find bar's search: page by page from a start page in one
// direction, never wrapping, on the engine queue's background lane, one
// task per page so pages coming into view go ahead of it. It stops at the
// first page with a match and hands that page's boxes to the main thread.
//
// A run is cancelled by dropping it or by cancel(): its queued page is
// dropped unrun and a result already on its way to the main thread is
// thrown away there, so a replaced search never scrolls the view.
class TextSearch {
public:
    struct Result {
        enum Kind { Found, NotFound };
        Kind kind = NotFound;
        int page = -1;
        QSizeF pageSize;
        std::vector<QRectF> boxes; // page units
        // Pages the run passed over unsearched, past a bound (in the
        // order met).
        std::vector<int> skipped;
    };
    using DoneBlock = std::function<void(const Result &)>;

    // Where a search in direction (+1 or -1) starts: on the page after or
    // before the current one when the last match shown is on the current
    // page (going on), on the current page otherwise. -1 when that is
    // outside [0, pageCount).
    static int startPage(int current, int searchPage, int direction, int pageCount);

    // Where the view scrolls so that a match (in document coordinates)
    // shows: the visible part's origin as it is when the match lies wholly
    // in it; else, on each axis where it does not, the origin that centres
    // the match (that puts its start first where it is larger than the
    // visible part). The scroll view keeps the result within the document.
    static QPointF originShowing(const QRectF &visible, const QRectF &match);

    // Starts at once. done runs on the main thread while owner lives,
    // exactly once unless the run is cancelled first.
    TextSearch(std::shared_ptr<DocumentSession> session, int pageCount, int start, int direction, QByteArray utf8,
               QObject *owner, DoneBlock done);
    ~TextSearch(); // cancels

    TextSearch(const TextSearch &) = delete;
    TextSearch &operator=(const TextSearch &) = delete;

    void cancel();
    bool running() const;
    // Pages searched so far (read on any thread), for checks.
    int pagesSearched() const;

    // What the queued pages share with the run's owner.
    struct Run;

private:
    std::shared_ptr<Run> run_;
};

} // namespace qn
