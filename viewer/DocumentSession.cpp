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

void checkEngineThread(const char *what)
{
    ++g_threadChecks;
    if (!onEngineWorker()) {
        ++g_offQueue;
        qCWarning(engineLog, "engine call off the engine queue: %s", what);
    }
}

int engineThreadChecks()
{
    return g_threadChecks.load();
}

int engineCallsOffQueue()
{
    return g_offQueue.load();
}

DocumentSession::DocumentSession(fz_document *doc, bool interactive, std::shared_ptr<SerialQueue> queue)
    : doc_(doc), interactive_(interactive), queue_(std::move(queue)), pixmapPool_(sharedPixmapPool())
{
    ++g_liveHandles;
}

DocumentSession::DocumentSession(std::shared_ptr<RemoteDocument> remote, bool interactive,
                                 std::shared_ptr<SerialQueue> queue)
    : doc_(nullptr), remote_(std::move(remote)), interactive_(interactive), queue_(std::move(queue)),
      pixmapPool_(sharedPixmapPool())
{
    ++g_liveHandles;
}

void DocumentSession::useWorkerProcesses(const QString &program)
{
    RemoteDocument::setProgram(program);
}

QString DocumentSession::workerProgram()
{
    return RemoteDocument::program();
}

int DocumentSession::workerPid() const
{
    return remote_ ? remote_->pid() : 0;
}

QString DocumentSession::crashCause() const
{
    return remote_ ? remote_->crashCause() : QString();
}

DocumentSession::~DocumentSession()
{
    --g_liveHandles;
    if (remote_) {
        // The process is ended and waited for on the queue, never here: the
        // last holder may be the main thread.
        queue_->async([remote = std::move(remote_), worker = queue_]() mutable { remote.reset(); });
        return;
    }
    // Queued, not run: the release may happen on the engine queue itself
    // (a page view let go by a render task) and must not wait there. Every
    // cached page held the session, so its pages have gone before this.
    // The worker goes once the drop has run and nobody else holds it.
    fz_document *doc = doc_;
    queue_->async([doc, pool = pixmapPool_, worker = queue_] {
        checkEngineThread("fz_drop_document");
        fz_context *ctx = sharedEngineContext();
        fz_drop_document(ctx, doc);
        flushRepeatedEngineMessages();
        // The last document gone: the fonts and images the engine keeps for
        // reuse serve nobody now. Whatever the document held goes back to
        // the system at once, other documents open or not: its glyphs and
        // the spare image buffers its pages left (the others' pages draw
        // them again at a few ms each), the freed memory, which stays
        // the process's until the heap is trimmed, so a closed tab's
        // hundreds of MB would stay with the reader, and the pages of the
        // built-in fonts it read (some 15 MB for Chinese text; read again
        // from the file by the next page that draws with them).
        if (--g_liveDocuments == 0)
            fz_empty_store(ctx);
        fz_purge_glyph_cache(ctx);
        pool->clear();
        malloc_trim(0);
        qn_engine_return_font_pages(ctx);
    });
}

int DocumentSession::liveHandles()
{
    return g_liveHandles.load();
}

int DocumentSession::liveDocuments()
{
    return g_liveDocuments.load();
}

int DocumentSession::workTurns()
{
    return g_workTurns.load();
}

int DocumentSession::wordExtractions()
{
    return g_wordExtractions.load();
}

int DocumentSession::openingTurns()
{
    return g_openingTurns.load();
}

int DocumentSession::openingTurnsLetGo()
{
    return g_openingTurnsLetGo.load();
}

int DocumentSession::cancelledTurns()
{
    return g_cancelledTurns.load();
}

} // namespace qn
