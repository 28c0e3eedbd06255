// The pieces of the document session shared between its files
// (DocumentSession.cpp, DocumentOpening.cpp, PageWork.cpp, PageText.cpp):
// the bounds and counters of its turns, the bounds of a page's work
// turn, and the engine objects a page holds. Private to the session.
#pragma once

#include "DocumentSession.h"

#include "BoundedWork.h"
#include "MuPageRender.h"
#include "qn_engine.h"

#include <mupdf/fitz.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <utility>

namespace qn {
namespace detail {

inline std::atomic<int> g_liveHandles{0};
inline std::atomic<int> g_liveDocuments{0};
// How long every queued opening turn waits before it starts; tests only.
inline std::atomic<int> g_openTurnDelayMs{0};
inline std::atomic<int> g_openStepDelayMs{0};
inline std::atomic<int> g_openingTurnsLetGo{0};
inline std::atomic<int> g_threadChecks{0};
inline std::atomic<int> g_offQueue{0};
inline std::atomic<int> g_wordExtractions{0};
inline std::atomic<int> g_workTurns{0};
inline std::atomic<int> g_openingTurns{0};
inline std::atomic<int> g_cancelledTurns{0};
// Set in a document's worker process: what its turns find is told by the
// reader, not here.
inline std::atomic<bool> g_inWorkerProcess{false};
// Tells the user what the engine left out of the document at path.
void tellStylesLeftOut(int leftOut, const QString &path);
// Tells the user how many chapters of the book at path could not be read.
void tellChaptersLeftOut(int chapters, const QString &path);
// How long an opening turn may stand still (see OpeningProgress) before it
// is stopped and refused. A turn that gets somewhere runs as long as the
// book takes.
constexpr int kOpenTurnLimitMs = 30000;
inline std::atomic<int> g_openTurnLimitMs{kOpenTurnLimitMs};
// The most of its worker's time an opening turn may take, however much it
// gets done: measured on the real books at hand (the Python documentation,
// 50.7 MB of markup in 530 chapters nested 21 deep at most, takes the
// engine 16 s on a quiet machine and 22 s of processor on a loaded one;
// the packaging guide, 2 MB nested 15 deep, 0.8 s), so the largest book the
// checks let through (64 MB of such markup) lays out well within it, and one that costs more is refused instead of holding its
// worker and the machine for half an hour. The worker's processor time,
// not the clock's, so a loaded machine does not refuse a real book.
constexpr int kOpenTurnCostMs = 60000;
inline std::atomic<int> g_openTurnCostMs{kOpenTurnCostMs};
// How much more the engine, and the tables kept for the document, may hold
// while a document opens (qn_engine.h): what bounds a book's chapter, as
// the engine lays it out.
constexpr size_t kOpenTurnMemoryBytes = QN_OPEN_MEMORY_LIMIT;
inline std::atomic<size_t> g_openTurnMemoryBytes{kOpenTurnMemoryBytes};
// The most pages a document may have. Every page costs the reader its size
// and its place in the layout's tables for as long as the document is open,
// and the opening measures every one; past this a document is refused.
constexpr int kOpenPageLimit = 2000000;
inline std::atomic<int> g_openPageLimit{kOpenPageLimit};

// The bounds of every later turn of a page's work: the opening turn's
// figures, for the same reasons (a page the engine cannot draw within them
// would hold the one engine worker, and every tab's pages behind it).
constexpr int kWorkTurnLimitMs = 30000;
inline std::atomic<int> g_workTurnLimitMs{kWorkTurnLimitMs};
constexpr size_t kWorkTurnMemoryBytes = size_t(384) << 20;
inline std::atomic<size_t> g_workTurnMemoryBytes{kWorkTurnMemoryBytes};

} // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------
// Bounded page work

// One bounded turn of a page's work (BoundedWork): its bounds are the
// opening turn's figures, for the same reasons (a page the engine cannot
// draw within them would hold its document's worker). Turns never nest:
// the work of one page's step (loading, recording, drawing) runs in its
// turn through the *InTurn calls.
class WorkTurn : public BoundedWork {
public:
    // held: what the engine holds already for this page's work (its display
    // list), counted against the memory bound.
    // memory: the document's bound for a page's work (0: the default one).
    WorkTurn(const std::atomic<bool> *cancel, size_t held, size_t memory)
        : BoundedWork(bounds(cancel, held, memory))
    {
        ++g_workTurns;
    }

    // Why: past a bound, or None when only cancelled (or not stopped).
    DocumentSession::PageRefusal refusal() const
    {
        switch (why()) {
        case Stopped::Memory:
            return DocumentSession::PageRefusal::Memory;
        case Stopped::Depth:
            return DocumentSession::PageRefusal::Depth;
        case Stopped::Time:
            return DocumentSession::PageRefusal::Time;
        default:
            return DocumentSession::PageRefusal::None;
        }
    }

private:
    static Bounds bounds(const std::atomic<bool> *cancel, size_t held, size_t bound)
    {
        const size_t memory = bound ? bound : g_workTurnMemoryBytes.load();
        return {std::chrono::milliseconds(g_workTurnLimitMs.load()), memory > held ? memory - held : 1, cancel};
    }
};

// ---------------------------------------------------------------------------
// The page cache

struct DocumentSession::Page::Engine {
    fz_page *page = nullptr;
    // The contents, annotations and widgets, recorded once at the identity.
    fz_display_list *list = nullptr;

    // Drops the list and the page, the list first (it may refer to the
    // page's resources).
    void drop(fz_context *ctx)
    {
        countPageEngineObject(page ? -1 : 0, list ? -1 : 0, 0);
        fz_drop_display_list(ctx, std::exchange(list, nullptr));
        fz_drop_page(ctx, std::exchange(page, nullptr));
    }
};

} // namespace qn
