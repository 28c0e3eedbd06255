// A document's worker process: it holds the engine and one document, and
// nothing of the user's, and does the document's engine work the reader
// asks for, one piece at a time, each on the document's engine worker as
// the reader's own session would. Confined when it starts, and its reads
// narrowed to its document when it learns which (WorkerConfinement), in
// both cases before it reads a byte of the document.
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
#include "ybs.h"

#include <QFile>

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace qn {

namespace {

[[noreturn]] void outOfMemory()
{
    _exit(wire::kExitOutOfMemory);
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

// The stop of the work under way. The reader asks it by a queued signal
// carrying the work's id (the channel is read only between two pieces of
// work); a stop that comes before its work began is kept for it.
std::atomic<uint32_t> g_workUnderWay{0};
std::atomic<uint32_t> g_workStopped{0};
std::atomic<bool> g_stop{false};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void onStopSignal(int, siginfo_t *info, void *)
{
    // Only the reader that started this worker stops its work.
    if (info->si_code != SI_QUEUE || info->si_pid != getppid())
        return;
    const uint32_t id = uint32_t(info->si_value.sival_int);
    g_workStopped.store(id);
    if (g_workUnderWay.load() == id)
        g_stop.store(true);
}

std::atomic<bool> *beginWork(uint32_t id)
{
    g_stop.store(false);
    g_workUnderWay.store(id);
    if (g_workStopped.load() == id)
        g_stop.store(true);
    return &g_stop;
}

void endWork()
{
    g_workUnderWay.store(0);
}

// The worker's state. Once the document is open, the channel is read and
// every piece of work done on the document's engine worker, one message
// at a time: nothing stands between the reader's request and the engine.
struct Worker {
    WorkerChannel *channel = nullptr;
    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<DocumentSession> session;
    // The pages the reader holds.
    std::map<int, std::shared_ptr<DocumentSession::Page>> held;
    // The images the reader shows, by their render's id: their buffers are
    // not drawn into again until the reader lets them go.
    std::map<uint32_t, QImage> shown;
    int quietTurns = 0;

    void end(const wire::Reply &reply, const std::vector<int> &fds = {})
    {
        endWork();
        channel->send(wire::encode(reply), fds);
    }
};

// The worker's threads when its document's Open arrives: this one and the
// engine's queue (EngineGlobals); the document's own engine worker starts
// after, and so inherits what they take.
constexpr int kThreadsAtOpen = 2;

int threadsNow()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

// Narrows what the worker may read to the document at path (and the
// folder the engine reads a package from). False, with why, when the
// rules were refused or a thread could escape them: the worker then ends.
bool confineReadsTo(const QString &path, QString *why)
{
    const QByteArray file = QFile::encodeName(path);
    char folder[YBS_PATH_MAX];
    const QString packageFolder =
        ybs_package_folder(file.constData(), folder, sizeof folder) ? QFile::decodeName(folder) : QString();
    // The logging rules (a qtlogging.ini of the user's) are read at a
    // category's first use: read now, while they still can be.
    engineLog().isDebugEnabled();
    const ReadConfinement rules(path, packageFolder);
    if (rules.state() == ReadConfinement::State::Unsupported) {
        // An older kernel: the seccomp filter alone holds, and reads stay open.
        std::fprintf(stderr, "quillnest-worker: reads are not confined to the document (%s)\n",
                     qUtf8Printable(rules.why()));
        return true;
    }
    if (const int threads = threadsNow(); threads != kThreadsAtOpen) {
        *why = QStringLiteral("%1 threads where %2 were expected").arg(threads).arg(kThreadsAtOpen);
        return false;
    }
    if (!rules.restrictThisThread(why))
        return false;
    bool engineConfined = false;
    sharedEngineQueue().sync([&] { engineConfined = rules.restrictThisThread(why); });
    return engineConfined;
}

void doPageWork(Worker &w, const wire::Request &q, const std::atomic<bool> *stop)
{
    using PageWork = DocumentSession::PageWork;
    wire::Reply a;
    a.kind = q.kind;
    a.id = q.id;
    if (!w.session) {
        w.end(a);
        return;
    }
    DocumentSession &session = *w.session;
    if (q.kind == wire::Kind::Search) {
        a.hits = session.searchPageText(q.page, q.text, stop);
        a.ok = true;
        w.end(a);
        return;
    }
    if (q.page < 0 || q.page >= session.countedPages()) {
        w.end(a);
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
        a.ok = page->record(stop);
        a.size = page->size();
        a.refusal = page->refusal(PageWork::Drawing);
        break;
    case wire::Kind::Render: {
        // At the reader's screen scale, drawn as a screen render is: into
        // the buffers kept for the next one.
        setSharedScreenScale(float(q.scale));
        const QImage image = q.whole ? page->renderWhole(q.box, stop)
                                     : page->render(q.box, q.tile, q.screen ? 0 : q.scale, stop);
        a.size = page->size();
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
            w.shown[q.id] = image;
            a.ok = true;
            w.end(a, {fd});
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
        w.end(a, {buffer->fd()});
        return;
    }
    case wire::Kind::Words:
        if (const std::shared_ptr<const MuWordLines> words = page->words(stop)) {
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
    w.end(a);
}

// Reads and does one message, or waits a quiet turn, then queues itself
// again behind what the work queued (a page let go is dropped there).
void serveNext(Worker &w)
{
    WorkerChannel::Message message;
    const WorkerChannel::Got got = w.channel->receive(message, kQuietTurnMs);
    if (got == WorkerChannel::Got::Timeout) {
        // While the reader shows none of the document's images (its tab
        // out of sight), the buffers kept for the next image are given back.
        const std::shared_ptr<PixmapPool> pool = sharedPixmapPool();
        if (!w.shown.empty() || pool->buffersKept() == 0) {
            w.quietTurns = 0;
        } else if (++w.quietTurns >= kQuietTurnsBeforeTrim) {
            pool->clear();
            malloc_trim(0);
            w.quietTurns = 0;
        }
    } else {
        w.quietTurns = 0;
        // The reader has gone, or speaks nonsense: nothing is left to do.
        if (got != WorkerChannel::Got::Message)
            _exit(0);
        message.closeFds();
        const std::optional<wire::Request> request = wire::decodeRequest(message.data);
        if (!request || request->kind == wire::Kind::Open)
            _exit(3);
        const wire::Request &q = *request;
        if (q.kind == wire::Kind::ReleaseImage)
            w.shown.erase(q.id);
        else if (q.kind == wire::Kind::Release)
            w.held.erase(q.page);
        else
            doPageWork(w, q, beginWork(q.id));
    }
    w.queue->async(SerialQueue::Lane::Background, [&w] { serveNext(w); });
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
    struct sigaction stop {};
    stop.sa_sigaction = onStopSignal;
    // On the thread's signal stack where it has one: a stop may come while
    // the engine is deep in a document's nesting.
    stop.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&stop.sa_mask);
    sigaction(wire::stopSignal(), &stop, nullptr);
    makeEngineOnce();
    WorkerChannel channel(fd);
    static Worker w;
    w.channel = &channel;
    // The first message opens the document, on the document's own engine
    // worker, which then serves every later one.
    WorkerChannel::Message message;
    for (;;) {
        if (channel.receive(message, -1) != WorkerChannel::Got::Message)
            _exit(0);
        message.closeFds();
        const std::optional<wire::Request> request = wire::decodeRequest(message.data);
        if (!request)
            _exit(3);
        const wire::Request &q = *request;
        if (q.kind != wire::Kind::Open)
            continue;
        if (!confineReadsTo(q.path, &why)) {
            std::fprintf(stderr, "quillnest-worker: cannot confine its reads: %s\n", qUtf8Printable(why));
            _exit(2);
        }
        q.limits.apply();
        w.queue = newEngineWorker();
        if (w.queue)
            break;
        wire::Reply a;
        a.kind = wire::Kind::Open;
        a.id = q.id;
        a.failed = OpenFailure::OverLimit;
        a.notice = QStringLiteral("系统资源不足（打开的文档过多），无法打开。");
        w.end(a);
    }
    const wire::Request q = *wire::decodeRequest(message.data);
    w.queue->async(SerialQueue::Lane::Interactive, [q] {
        const std::shared_ptr<std::atomic<bool>> stop(beginWork(q.id), [](std::atomic<bool> *) {});
        const std::shared_ptr<Opening> opened = openingTurn(q.path, q.options, w.queue, stop);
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
            w.session = opened->session;
        }
        w.end(a);
        serveNext(w);
    });
    // Everything else happens on the document's engine worker; the worker
    // process ends there when the reader goes.
    for (;;)
        pause();
}

} // namespace qn
