// A document's worker process: it holds the engine and one document, and
// nothing of the user's, and does the document's engine work the reader
// asks for, one piece at a time, each on the document's engine worker as
// the reader's own session would. Confined before it reads a byte of the
// document (WorkerConfinement).
#include "DocumentSession.h"
#include "DocumentSessionParts.h"

#include "EngineGlobals.h"
#include "EngineLog.h"
#include "MuPageRender.h"
#include "SessionWire.h"
#include "ScreenScale.h"
#include "SerialQueue.h"
#include "WorkerChannel.h"
#include "WorkerConfinement.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace qn {

namespace {

// The exit status of a worker out of the address space it may map, which
// the reader tells as memory (RemoteDocument.cpp).
constexpr int kExitOutOfMemory = 97;

[[noreturn]] void outOfMemory()
{
    _exit(kExitOutOfMemory);
}

// The most a page's words may take on the wire (and so, some twice that,
// in the reader).
constexpr size_t kMostWordBytes = size_t(64) << 20;

size_t wireBytes(const MuWordLines &lines)
{
    size_t bytes = 0;
    for (const MuWord::Line &line : lines) {
        bytes += 8;
        for (const MuWord &word : line)
            bytes += 36 + size_t(word.string().size()) * 3;
    }
    return bytes;
}

// The page images' buffers: shared memory the reader maps, sealed against
// shrinking and growing, by their mapping's start.
std::mutex g_buffersLock;
std::map<const unsigned char *, std::unique_ptr<SealedBuffer>> g_buffers;

unsigned char *sharedBuffer(size_t bytes)
{
    std::unique_ptr<SealedBuffer> buffer = SealedBuffer::create(bytes);
    if (!buffer || !buffer->seal())
        return nullptr;
    unsigned char *data = buffer->data();
    const std::lock_guard<std::mutex> lock(g_buffersLock);
    g_buffers[data] = std::move(buffer);
    return data;
}

void releaseSharedBuffer(unsigned char *data, size_t)
{
    std::unique_ptr<SealedBuffer> gone;
    const std::lock_guard<std::mutex> lock(g_buffersLock);
    if (const auto it = g_buffers.find(data); it != g_buffers.end()) {
        gone = std::move(it->second);
        g_buffers.erase(it);
    }
}

// A copy of the descriptor of the buffer starting at data and holding at
// least bytes; -1 when there is none.
int sharedBufferFd(const unsigned char *data, size_t bytes)
{
    const std::lock_guard<std::mutex> lock(g_buffersLock);
    const auto it = g_buffers.find(data);
    return it != g_buffers.end() && it->second->size() >= bytes ? dup(it->second->fd()) : -1;
}

// How long the reader may show none of the document's images before its
// kept buffers go: a page turned lets images go and asks new ones at once.
constexpr int kQuietTurnMs = 500;
constexpr int kQuietTurnsBeforeTrim = 4;

struct Worker {
    WorkerChannel *channel = nullptr;
    std::mutex lock;
    std::shared_ptr<DocumentSession> session;
    // The stop flag of each piece of work under way, by id.
    std::map<uint32_t, std::shared_ptr<std::atomic<bool>>> running;
    // The pages the reader holds; the session's worker only.
    std::map<int, std::shared_ptr<DocumentSession::Page>> held;
    // The images the reader shows, by their render's id: their buffers are
    // not drawn into again until the reader lets them go.
    std::map<uint32_t, QImage> shown;

    std::shared_ptr<std::atomic<bool>> begin(uint32_t id)
    {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        const std::lock_guard<std::mutex> guard(lock);
        running[id] = stop;
        return stop;
    }
    void end(uint32_t id, const wire::Reply &reply, const std::vector<int> &fds = {})
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            running.erase(id);
        }
        channel->send(wire::encode(reply), fds);
    }
};

void doPageWork(Worker &w, const wire::Request &q, const std::shared_ptr<std::atomic<bool>> &stop)
{
    using PageWork = DocumentSession::PageWork;
    wire::Reply a;
    a.kind = q.kind;
    a.id = q.id;
    DocumentSession &session = *w.session;
    if (q.kind == wire::Kind::Search) {
        a.hits = session.searchPageText(q.page, q.text, stop.get());
        a.ok = true;
        w.end(q.id, a);
        return;
    }
    if (q.page < 0 || q.page >= session.countedPages()) {
        w.end(q.id, a);
        return;
    }
    std::shared_ptr<DocumentSession::Page> &page = w.held[q.page];
    if (!page)
        page = session.page(q.page);
    switch (q.kind) {
    case wire::Kind::Load:
        a.size = page->load();
        a.ok = !a.size.isEmpty();
        a.refusal = page->refusal(PageWork::Drawing);
        break;
    case wire::Kind::Record:
        a.ok = page->record(stop.get());
        a.size = page->size();
        a.refusal = page->refusal(PageWork::Drawing);
        break;
    case wire::Kind::Render: {
        // At the reader's screen scale, drawn as a screen render is: into
        // the buffers kept for the next one.
        setSharedScreenScale(float(q.scale));
        const QImage image = page->render(q.box, q.tile, q.screen ? 0 : q.scale, stop.get());
        a.refusal = page->refusal(PageWork::Drawing);
        // Refused while recording: every drawing of the page is.
        a.wholePage = session.pageRefusalHeld(q.page, PageWork::Drawing, 0) != DocumentSession::PageRefusal::None;
        if (image.isNull())
            break;
        const size_t bytes = size_t(image.bytesPerLine()) * size_t(image.height());
        a.image = {image.width(), image.height(), int32_t(image.bytesPerLine()), int32_t(image.format())};
        // A screen image was drawn into shared memory: handed over as it
        // is, and kept until the reader lets it go.
        if (const int fd = sharedBufferFd(image.constBits(), bytes); fd >= 0) {
            {
                const std::lock_guard<std::mutex> guard(w.lock);
                w.shown[q.id] = image;
            }
            a.ok = true;
            w.end(q.id, a, {fd});
            close(fd);
            return;
        }
        // A printed sheet's image, drawn for this call alone: copied.
        std::unique_ptr<SealedBuffer> buffer = SealedBuffer::create(bytes);
        if (!buffer)
            break;
        std::memcpy(buffer->data(), image.constBits(), bytes);
        if (!buffer->seal())
            break;
        a.ok = true;
        w.end(q.id, a, {buffer->fd()});
        return;
    }
    case wire::Kind::Words:
        if (const std::shared_ptr<const MuWordLines> words = page->words(stop.get())) {
            // The reader keeps a page's words for as long as the page is
            // shown: a page of millions of words is refused as past its
            // memory rather than handed over.
            if (wireBytes(*words) > kMostWordBytes) {
                a.refusal = DocumentSession::PageRefusal::Memory;
                break;
            }
            a.words = *words;
            a.ok = true;
        }
        if (!a.ok && a.refusal == DocumentSession::PageRefusal::None)
            a.refusal = page->refusal(PageWork::Text);
        break;
    default:
        break;
    }
    w.end(q.id, a);
}

} // namespace

int DocumentSession::serveWorker(int fd)
{
    // Nothing of the reader's but the channel and the standard streams.
    close_range(4, ~0U, 0);
    // Started from the reader's descriptor of its program: named as the
    // program, not as the descriptor, in the system's lists.
    prctl(PR_SET_NAME, "quillnest-worker", 0, 0, 0);
    g_inWorkerProcess = true;
    // Few heap arenas: each reserves 64 MB of the address space it may map.
    mallopt(M_ARENA_MAX, 2);
    std::set_new_handler(outOfMemory);
    // The engine follows a document's nesting until its thread's stack
    // ends: that end is told as nested too deep, not as a crash.
    exitOnEngineStackOverflow();
    QString why;
    if (!confineWorker(workerAddressSpaceLimit(), &why)) {
        std::fprintf(stderr, "quillnest-worker: cannot confine itself: %s\n", qUtf8Printable(why));
        return 2;
    }
    PixmapPool::setBufferSource(sharedBuffer, releaseSharedBuffer);
    makeEngineOnce();
    WorkerChannel channel(fd);
    Worker w;
    w.channel = &channel;
    // The opening turn, on the document's own engine worker, stopped by
    // its flag; the worker then serves every later piece of work.
    const auto open = [&w](const wire::Request &q, const std::shared_ptr<std::atomic<bool>> &stop) {
        std::shared_ptr<SerialQueue> queue = newEngineWorker();
        if (!queue) {
            wire::Reply a;
            a.kind = wire::Kind::Open;
            a.id = q.id;
            a.failed = OpenFailure::OverLimit;
            a.notice = QStringLiteral("系统资源不足（打开的文档过多），无法打开。");
            w.end(q.id, a);
            return;
        }
        queue->async(SerialQueue::Lane::Interactive, [&w, q, stop, queue]() mutable {
            const std::shared_ptr<Opening> opened = openingTurn(q.path, q.options, std::exchange(queue, nullptr), stop);
            wire::Reply a;
            a.kind = wire::Kind::Open;
            a.id = q.id;
            a.failed = opened ? opened->failed : OpenFailure::Damaged;
            if (opened) {
                a.notice = opened->refusal;
                a.leftOut = opened->leftOut;
                a.chaptersLeftOut = opened->chaptersLeftOut;
            }
            if (opened && opened->session) {
                a.interactive = opened->session->interactive();
                a.pageCount = opened->pageCount;
                a.workMemory = int64_t(opened->session->workMemory_);
                a.sizes = opened->sizes;
                a.failedPages = opened->failedPages;
                a.outline = opened->outline;
                const std::lock_guard<std::mutex> guard(w.lock);
                w.session = opened->session;
            }
            w.end(q.id, a);
        });
    };
    WorkerChannel::Message message;
    // While the reader shows none of the document's images (its tab out of
    // sight), the buffers kept for the next image are given back.
    const std::shared_ptr<PixmapPool> pool = sharedPixmapPool();
    int quietTurns = 0;
    for (;;) {
        const WorkerChannel::Got got = channel.receive(message, kQuietTurnMs);
        if (got == WorkerChannel::Got::Timeout) {
            bool showing = true;
            {
                const std::lock_guard<std::mutex> guard(w.lock);
                showing = !w.shown.empty();
            }
            if (showing || pool->buffersKept() == 0) {
                quietTurns = 0;
            } else if (++quietTurns >= kQuietTurnsBeforeTrim) {
                pool->clear();
                malloc_trim(0);
                quietTurns = 0;
            }
            continue;
        }
        quietTurns = 0;
        // The reader has gone, or speaks nonsense: nothing is left to do.
        if (got != WorkerChannel::Got::Message)
            _exit(0);
        message.closeFds();
        const std::optional<wire::Request> request = wire::decodeRequest(message.data);
        if (!request)
            _exit(3);
        const wire::Request &q = *request;
        switch (q.kind) {
        case wire::Kind::Open: {
            q.limits.apply();
            open(q, w.begin(q.id));
            break;
        }
        case wire::Kind::Cancel: {
            const std::lock_guard<std::mutex> guard(w.lock);
            if (const auto it = w.running.find(q.id); it != w.running.end())
                it->second->store(true);
            break;
        }
        case wire::Kind::ReleaseImage: {
            QImage gone;
            const std::lock_guard<std::mutex> guard(w.lock);
            if (const auto it = w.shown.find(q.id); it != w.shown.end()) {
                gone = std::move(it->second);
                w.shown.erase(it);
            }
            break;
        }
        case wire::Kind::Release: {
            std::shared_ptr<DocumentSession> session;
            {
                const std::lock_guard<std::mutex> guard(w.lock);
                session = w.session;
            }
            if (session)
                session->queue().async([&w, page = q.page] { w.held.erase(page); });
            break;
        }
        default: {
            std::shared_ptr<DocumentSession> session;
            {
                const std::lock_guard<std::mutex> guard(w.lock);
                session = w.session;
            }
            if (!session) {
                wire::Reply a;
                a.kind = q.kind;
                a.id = q.id;
                channel.send(wire::encode(a));
                break;
            }
            const std::shared_ptr<std::atomic<bool>> stop = w.begin(q.id);
            session->queue().async(SerialQueue::Lane::Interactive, [&w, q, stop] { doPageWork(w, q, stop); });
            break;
        }
        }
    }
}

} // namespace qn
