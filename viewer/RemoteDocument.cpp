#include "RemoteDocument.h"
#include "DocumentSessionParts.h"

#include "EngineLog.h"
#include "FiledMessage.h"
#include "Plist.h"
#include "SerialQueue.h"
#include "StackOverflow.h"
#include "WorkerChannel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <thread>
#include <cmath>
#include <deque>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

namespace qn {

namespace {

// Never destroyed: a spare may be started by a thread still sleeping as the
// process ends (a spare left then ends as its channel closes).
std::mutex &g_programLock = *new std::mutex;
QString &g_program = *new QString;
// The program's file as it was when it was set: every worker of this run
// starts from it, even once a newer one is installed at its path, so the
// reader never speaks to a worker of another version.
int g_programFile = -1;
QString &g_programPath = *new QString;
std::unique_ptr<WorkerProcess> &g_spare = *new std::unique_ptr<WorkerProcess>;
std::atomic<int> g_liveProcesses{0};

// How long a worker may go on after its stop before it is ended: with the
// wait for its answer and its end, it is gone within a second.
constexpr int64_t kStopGraceMs = 800;
// How often a waiting call looks at its flag and the worker's time.
constexpr int kPollMs = 20;
// How long after a worker is taken the next spare starts.
constexpr int kSpareDelayMs = 1000;
// The largest page side, in page units, taken from a worker.
constexpr double kMaxPageSide = 1e7;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A process the reader holds, counted while it does.
std::shared_ptr<WorkerProcess> adopt(std::unique_ptr<WorkerProcess> process)
{
    ++g_liveProcesses;
    return std::shared_ptr<WorkerProcess>(process.release(), [](WorkerProcess *p) {
        delete p;
        --g_liveProcesses;
    });
}

bool sane(QSizeF s)
{
    return std::isfinite(s.width()) && std::isfinite(s.height()) && s.width() >= 0 && s.height() >= 0 &&
           s.width() <= kMaxPageSide && s.height() <= kMaxPageSide;
}

// A page's size as a worker answered it: one it could have.
bool pageSizeIn(const wire::Reply &reply)
{
    return sane(reply.size) && !reply.size.isEmpty();
}

} // namespace

void RemoteDocument::setProgram(const QString &program)
{
    {
        const std::lock_guard<std::mutex> lock(g_programLock);
        g_program = program;
        g_spare.reset();
        if (g_programFile >= 0)
            ::close(g_programFile);
        g_programFile = program.isEmpty() ? -1 : ::open(QFile::encodeName(program).constData(), O_PATH | O_CLOEXEC);
        // Above the worker's own descriptors (its channel becomes its 3),
        // which the start sets before it runs the program.
        if (g_programFile >= 0 && g_programFile < 10) {
            const int high = fcntl(g_programFile, F_DUPFD_CLOEXEC, 10);
            ::close(g_programFile);
            g_programFile = high;
        }
        g_programPath = g_programFile >= 0 ? QStringLiteral("/proc/self/fd/%1").arg(g_programFile) : program;
    }
    if (!program.isEmpty())
        startSpare();
}

QString RemoteDocument::program()
{
    const std::lock_guard<std::mutex> lock(g_programLock);
    return g_program;
}

namespace {
QString programToStart()
{
    const std::lock_guard<std::mutex> lock(g_programLock);
    return g_programPath;
}
} // namespace

int RemoteDocument::liveProcesses()
{
    return g_liveProcesses.load();
}

void RemoteDocument::startSpare()
{
    const QString exe = programToStart();
    if (exe.isEmpty())
        return;
    std::unique_ptr<WorkerProcess> spare = WorkerProcess::start(exe);
    const std::lock_guard<std::mutex> lock(g_programLock);
    if (!g_spare && g_programPath == exe)
        g_spare = std::move(spare);
}

std::unique_ptr<WorkerProcess> RemoteDocument::takeProcess(QString *why)
{
    std::unique_ptr<WorkerProcess> taken;
    QString exe;
    {
        const std::lock_guard<std::mutex> lock(g_programLock);
        exe = g_programPath;
        taken = std::move(g_spare);
    }
    if (taken && !taken->running())
        taken.reset();
    if (!taken)
        taken = WorkerProcess::start(exe, why);
    // The next document's, started once this one has had its start: a
    // process starting beside a launch's first page only slows it.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSpareDelayMs));
        startSpare();
    }).detach();
    return taken;
}

RemoteDocument::RemoteDocument(QString path) : path_(std::move(path)) {}

RemoteDocument::~RemoteDocument()
{
    endProcess(End::Cancelled);
}

int RemoteDocument::pid() const
{
    const std::lock_guard<std::mutex> lock(processLock_);
    return process_ ? int(process_->pid()) : 0;
}

QString RemoteDocument::crashCause() const
{
    const std::lock_guard<std::mutex> lock(processLock_);
    return crashCause_;
}

void RemoteDocument::endProcess(End why)
{
    std::shared_ptr<WorkerProcess> process;
    {
        const std::lock_guard<std::mutex> lock(processLock_);
        process = std::move(process_);
    }
    if (!process)
        return;
    if (why != End::Crashed && why != End::OutOfMemory && why != End::TooDeep)
        process->kill();
    const QString how = process->waitForEnd();
    if (process->crashed()) {
        const QString words = signalInWords(process->crashSignal());
        qCWarning(engineLog, "the worker of \"%s\" ended by %s", qUtf8Printable(path_), qUtf8Printable(how));
        const std::lock_guard<std::mutex> lock(processLock_);
        crashCause_ = words;
    }
}

void RemoteDocument::tell(const wire::Request &request)
{
    std::shared_ptr<WorkerProcess> process;
    {
        const std::lock_guard<std::mutex> lock(processLock_);
        process = process_;
    }
    if (process)
        process->channel().send(wire::encode(request));
}

void RemoteDocument::releaseImage(uint32_t render)
{
    wire::Request request;
    request.kind = wire::Kind::ReleaseImage;
    request.id = render;
    tell(request);
}

void RemoteDocument::release(int page)
{
    wire::Request request;
    request.kind = wire::Kind::Release;
    request.page = page;
    tell(request);
}

RemoteDocument::Outcome RemoteDocument::await(uint32_t id, int64_t boundMs, const std::atomic<bool> *cancel)
{
    Outcome out;
    std::shared_ptr<WorkerProcess> process;
    {
        const std::lock_guard<std::mutex> lock(processLock_);
        process = process_;
    }
    if (!process)
        return out;
    // The worker's time when the work began, read once the answer is late:
    // most work answers before the first look.
    int64_t cpuAtStart = -1;
    int64_t stopAsked = -1;
    End stopWhy = End::Cancelled;
    WorkerChannel::Message message;
    for (;;) {
        const WorkerChannel::Got got = process->channel().receive(message, kPollMs);
        if (got == WorkerChannel::Got::Message) {
            std::optional<wire::Reply> reply = wire::decodeReply(message.data);
            if (!reply) {
                message.closeFds();
                endProcess(End::Broken);
                return out;
            }
            // An answer to work given up earlier.
            if (reply->id != id) {
                message.closeFds();
                continue;
            }
            if (message.fds.size() > 1) {
                message.closeFds();
                endProcess(End::Broken);
                return out;
            }
            out.bufferFd = message.fds.empty() ? -1 : message.fds.front();
            message.fds.clear();
            out.reply = std::move(*reply);
            out.end = End::Answered;
            return out;
        }
        if (got == WorkerChannel::Got::Closed || got == WorkerChannel::Got::Bad) {
            process->kill();
            process->waitForEnd();
            if (got == WorkerChannel::Got::Bad)
                out.end = End::Broken;
            else if (process->crashed())
                out.end = End::Crashed;
            else if (process->exitStatus() == wire::kExitOutOfMemory)
                out.end = End::OutOfMemory;
            else if (process->exitStatus() == kExitStackOverflow)
                out.end = End::TooDeep;
            else
                out.end = stopAsked >= 0 ? stopWhy : End::Broken;
            endProcess(out.end);
            return out;
        }
        // Still working: asked to stop, or past its bound?
        const int64_t now = nowMs();
        if (stopAsked < 0) {
            const int64_t cpu = process->cpuMilliseconds();
            if (cpuAtStart < 0)
                cpuAtStart = std::max<int64_t>(0, cpu - kPollMs);
            const bool cancelled = cancel && cancel->load();
            const bool over = boundMs > 0 && cpu >= 0 && cpu - cpuAtStart > boundMs;
            if (cancelled || over) {
                stopWhy = cancelled ? End::Cancelled : End::OverTime;
                stopAsked = now;
                sigval value{};
                value.sival_int = int(id);
                sigqueue(process->pid(), wire::stopSignal(), value);
            }
        } else if (now - stopAsked > kStopGraceMs) {
            // Its next work opens the document again: worth knowing how often.
            qCWarning(engineLog, "the worker of \"%s\" did not stop within %lld ms and was ended",
                      qUtf8Printable(path_), static_cast<long long>(kStopGraceMs));
            out.end = stopWhy;
            endProcess(stopWhy);
            return out;
        }
    }
}

bool RemoteDocument::ensureProcess()
{
    {
        const std::lock_guard<std::mutex> lock(processLock_);
        if (process_ && process_->running())
            return true;
    }
    endProcess(End::Broken);
    std::unique_ptr<WorkerProcess> started = takeProcess(nullptr);
    if (!started)
        return false;
    const std::shared_ptr<WorkerProcess> process = adopt(std::move(started));
    {
        const std::lock_guard<std::mutex> lock(processLock_);
        process_ = process;
    }
    wire::Request open;
    open.kind = wire::Kind::Open;
    open.id = nextId_++;
    open.path = path_;
    open.limits = wire::Limits::current();
    if (!process->channel().send(wire::encode(open))) {
        endProcess(End::Broken);
        return false;
    }
    const Outcome opened = await(open.id, g_openTurnCostMs.load(), nullptr);
    // The same document as before, or none.
    if (opened.end != End::Answered || opened.reply.kind != wire::Kind::Open ||
        opened.reply.failed != OpenFailure::None || opened.reply.pageCount != pageCount_) {
        if (opened.bufferFd >= 0)
            ::close(opened.bufferFd);
        endProcess(End::Broken);
        return false;
    }
    return true;
}

RemoteDocument::Outcome RemoteDocument::call(wire::Request request, const std::atomic<bool> *cancel, uint32_t *id)
{
    const std::lock_guard<std::mutex> lock(callLock_);
    if (!ensureProcess()) {
        Outcome out;
        out.end = End::Broken;
        return out;
    }
    std::shared_ptr<WorkerProcess> process;
    {
        const std::lock_guard<std::mutex> plock(processLock_);
        process = process_;
    }
    request.id = nextId_++;
    if (id)
        *id = request.id;
    if (!process || !process->channel().send(wire::encode(request))) {
        endProcess(End::Broken);
        return {};
    }
    Outcome out = await(request.id, g_workTurnLimitMs.load(), cancel);
    // Only a render's answer carries a buffer.
    if (out.bufferFd >= 0 && request.kind != wire::Kind::Render)
        ::close(std::exchange(out.bufferFd, -1));
    if (out.end == End::Answered && out.reply.kind != request.kind) {
        if (out.bufferFd >= 0)
            ::close(out.bufferFd);
        endProcess(End::Broken);
        return {};
    }
    return out;
}

std::shared_ptr<DocumentSession::Opening> RemoteDocument::open(const QString &path,
                                                               DocumentSession::OpenOptions options,
                                                               const std::shared_ptr<SerialQueue> &queue,
                                                               const std::shared_ptr<std::atomic<bool>> &stop)
{
    ++g_openingTurns;
    auto result = std::make_shared<DocumentSession::Opening>();
    result->failed = OpenFailure::Damaged;
    auto remote = std::make_shared<RemoteDocument>(path);
    QString why;
    std::unique_ptr<WorkerProcess> started = takeProcess(&why);
    if (!started) {
        qCWarning(engineLog, "no worker process for \"%s\": %s", qUtf8Printable(path), qUtf8Printable(why));
        result->failed = OpenFailure::OverLimit;
        result->refusal = QStringLiteral("系统资源不足（无法启动文档处理进程），无法打开。");
        return result;
    }
    remote->process_ = adopt(std::move(started));
    const wire::Limits limits = wire::Limits::current();
    wire::Request request;
    request.kind = wire::Kind::Open;
    request.id = remote->nextId_++;
    request.path = path;
    request.options = options;
    request.limits = limits;
    if (!remote->process_->channel().send(wire::encode(request)))
        return result;
    Outcome out = remote->await(request.id, limits.openCostMs, stop.get());
    if (out.bufferFd >= 0)
        ::close(out.bufferFd);
    switch (out.end) {
    case End::Answered:
        break;
    case End::Cancelled:
        ++g_openingTurnsLetGo;
        return result;
    case End::OverTime:
        result->failed = OpenFailure::OverLimit;
        result->refusal = QStringLiteral("文档排版超过上限（%1 秒），无法打开。").arg(limits.openCostMs / 1000.0);
        return result;
    case End::OutOfMemory:
        result->failed = OpenFailure::OverLimit;
        result->refusal = QStringLiteral("文档超过上限（内存），无法打开。");
        return result;
    case End::TooDeep:
        result->failed = OpenFailure::OverLimit;
        result->refusal = QStringLiteral("文档超过上限（嵌套过深），无法打开。");
        return result;
    case End::Crashed:
        result->failed = OpenFailure::OverLimit;
        result->refusal = QStringLiteral("文档处理时出错（%1），无法打开。").arg(remote->crashCause());
        return result;
    case End::Broken:
        return result;
    }
    const wire::Reply &reply = out.reply;
    if (reply.kind != wire::Kind::Open)
        return result;
    result->failed = reply.failed;
    result->refusal = reply.failed == OpenFailure::OverLimit ? reply.notice : QString();
    result->leftOut = reply.leftOut;
    if (reply.failed != OpenFailure::None)
        return result;
    // The worker's word, checked: a count within the bound, one size per
    // page when measured, failed pages and outline rows that are pages.
    const int pages = reply.pageCount;
    if (pages <= 0 || pages > limits.pageLimit || (!reply.sizes.empty() && int(reply.sizes.size()) != pages) ||
        reply.workMemory < 0 || reply.workMemory > int64_t(1) << 40) {
        result->failed = OpenFailure::Damaged;
        return result;
    }
    result->failed = OpenFailure::None;
    result->pageCount = pages;
    result->sizes = reply.sizes;
    for (QSizeF &s : result->sizes)
        if (!sane(s))
            s = QSizeF();
    for (int p : reply.failedPages)
        if (p >= 0 && p < pages)
            result->failedPages.push_back(p);
    if (reply.outline) {
        QList<CatalogModel> rows;
        const int most = limits.outlineLimit + 1;
        for (const CatalogModel &row : *reply.outline) {
            if (rows.size() >= most)
                break;
            rows.append({row.title.left(DocumentSession::outlineTitleBytes + 64),
                         row.page >= 0 && row.page < pages ? row.page : -1});
        }
        result->outline = std::move(rows);
    }
    const bool measured = !result->sizes.empty();
    if (measured) {
        result->tables = PageTables::measured(result->sizes, result->failedPages);
    } else if (options.storedSizes) {
        const QVariant stored = plistReadFile(QFileInfo(path).dir().filePath(QStringLiteral("pageSize.plist")),
                                              documentPlistBound(QStringLiteral("pageSize.plist")));
        result->tables = PageTables::fromStoredSizes(stored, pages);
    }
    remote->pageCount_ = pages;
    auto session = std::shared_ptr<DocumentSession>(new DocumentSession(remote, reply.interactive, queue));
    session->pageCount_ = pages;
    session->workMemory_ = size_t(reply.workMemory);
    result->session = session;
    if (reply.leftOut)
        tellStylesLeftOut(reply.leftOut, path);
    if (reply.chaptersLeftOut > 0 && reply.chaptersLeftOut <= pages + 100000)
        tellChaptersLeftOut(reply.chaptersLeftOut, path);
    result->chaptersLeftOut = std::max(0, reply.chaptersLeftOut);
    return result;
}

} // namespace qn

// ---------------------------------------------------------------------------
// A page's work in the worker process

namespace qn {

namespace {

using PageWork = DocumentSession::PageWork;
using PageRefusal = DocumentSession::PageRefusal;

// What a piece of work that did not answer tells against its page.
PageRefusal refusalOf(RemoteDocument::End end)
{
    switch (end) {
    case RemoteDocument::End::OverTime:
        return PageRefusal::Time;
    case RemoteDocument::End::OutOfMemory:
        return PageRefusal::Memory;
    case RemoteDocument::End::TooDeep:
        return PageRefusal::Depth;
    case RemoteDocument::End::Crashed:
    case RemoteDocument::End::Broken:
        return PageRefusal::Crash;
    default:
        return PageRefusal::None;
    }
}

// The mappings of page images' buffers, kept after their image goes: a
// worker draws the next image into a buffer it drew into before, and the
// reader then reads it through the mapping it has instead of mapping it
// again (a page-sized image is thousands of pages to map and unmap). A
// buffer is known by its file, which its mapping keeps alive.
class Mappings {
public:
    struct Entry {
        dev_t dev;
        ino_t ino;
        unsigned char *data;
        size_t size;
        bool inUse;
    };
    static Mappings &shared()
    {
        static Mappings *mappings = new Mappings;
        return *mappings;
    }
    // The mapping of the buffer fd, of at least `bytes`, marked in use;
    // null when the buffer is not one the reader may read. Takes fd over.
    unsigned char *take(int fd, size_t bytes)
    {
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            ::close(fd);
            return nullptr;
        }
        {
            const std::lock_guard<std::mutex> lock(lock_);
            for (Entry &e : entries_) {
                if (!e.inUse && e.dev == st.st_dev && e.ino == st.st_ino && e.size >= bytes &&
                    off_t(e.size) == st.st_size) {
                    e.inUse = true;
                    ::close(fd);
                    return e.data;
                }
            }
        }
        std::unique_ptr<SealedBuffer> buffer = SealedBuffer::map(fd, bytes, bytes + (size_t(1) << 16));
        if (!buffer)
            return nullptr;
        const size_t size = buffer->size();
        unsigned char *data = buffer->release();
        const std::lock_guard<std::mutex> lock(lock_);
        entries_.push_back({st.st_dev, st.st_ino, data, size, true});
        trim();
        return data;
    }
    void give(const unsigned char *data)
    {
        const std::lock_guard<std::mutex> lock(lock_);
        for (Entry &e : entries_)
            if (e.data == data)
                e.inUse = false;
        trim();
    }

private:
    // Keeps a few unused mappings, the newest.
    void trim()
    {
        size_t unused = 0, bytes = 0;
        for (auto it = entries_.rbegin(); it != entries_.rend();) {
            if (!it->inUse && (++unused > kKeep || bytes + it->size > kKeepBytes)) {
                munmap(it->data, it->size);
                it = decltype(it)(entries_.erase(std::next(it).base()));
                continue;
            }
            if (!it->inUse)
                bytes += it->size;
            ++it;
        }
    }
    static constexpr size_t kKeep = 4;
    static constexpr size_t kKeepBytes = size_t(48) << 20;
    std::mutex lock_;
    std::deque<Entry> entries_;
};

// A render's image as the reader maps it; when it goes, the worker may
// draw into its buffer again.
struct MappedImage {
    const unsigned char *data;
    std::weak_ptr<RemoteDocument> remote;
    uint32_t render = 0;
};

void releaseMappedImage(void *info)
{
    auto *image = static_cast<MappedImage *>(info);
    Mappings::shared().give(image->data);
    if (const std::shared_ptr<RemoteDocument> remote = image->remote.lock())
        remote->releaseImage(image->render);
    delete image;
}

int bytesPerPixel(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB888:
        return 3;
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX8888:
        return 4;
    case QImage::Format_Grayscale8:
        return 1;
    default:
        return 0;
    }
}

} // namespace

bool RemoteDocument::took(DocumentSession &session, int number, PageWork work, const Outcome &out, double pixels)
{
    const bool answered = out.end == End::Answered;
    PageRefusal why = answered ? out.reply.refusal : refusalOf(out.end);
    if (answered && out.reply.kind == wire::Kind::Search)
        why = out.reply.hits.refused;
    if (why != PageRefusal::None) {
        session.refuse(number, work, why, pixels);
        return false;
    }
    if (out.end == End::Cancelled)
        ++g_cancelledTurns;
    return answered;
}

QSizeF DocumentSession::Page::loadRemote()
{
    if (!size_.isEmpty())
        return size_;
    wire::Request request;
    request.kind = wire::Kind::Load;
    request.page = number_;
    remoteHeld_ = true;
    const RemoteDocument::Outcome out = session_->remote_->call(request, nullptr);
    if (!RemoteDocument::took(*session_, number_, PageWork::Drawing, out) || !out.reply.ok || !pageSizeIn(out.reply))
        return {};
    size_ = out.reply.size;
    return size_;
}

bool DocumentSession::Page::recordRemote(const std::atomic<bool> *cancel)
{
    if (remoteRecorded_)
        return true;
    wire::Request request;
    request.kind = wire::Kind::Record;
    request.page = number_;
    remoteHeld_ = true;
    const RemoteDocument::Outcome out = session_->remote_->call(request, cancel);
    // Recorded, the page was loaded: its size comes with it.
    remoteRecorded_ = RemoteDocument::took(*session_, number_, PageWork::Drawing, out) && out.reply.ok &&
                      pageSizeIn(out.reply);
    if (remoteRecorded_) {
        session_->ranWhole(number_, PageWork::Drawing);
        size_ = out.reply.size;
    }
    return remoteRecorded_;
}

QImage DocumentSession::Page::renderRemote(QSizeF box, QRectF tile, double scale, bool screen, double pixels,
                                           const std::atomic<bool> *cancel, bool whole)
{
    wire::Request request;
    request.kind = wire::Kind::Render;
    request.page = number_;
    request.box = box;
    request.tile = tile;
    request.scale = scale;
    request.screen = screen;
    request.whole = whole;
    remoteHeld_ = true;
    uint32_t render = 0;
    RemoteDocument::Outcome out = session_->remote_->call(request, cancel, &render);
    const int fd = std::exchange(out.bufferFd, -1);
    // Fitted there: the tile is the one the page's size gives, here as there.
    const bool sized = out.end == RemoteDocument::End::Answered && pageSizeIn(out.reply);
    if (whole && sized) {
        tile = wholePageTile(out.reply.size, box);
        pixels = tilePixels(tile, scale);
    }
    const bool took = RemoteDocument::took(*session_, number_, PageWork::Drawing, out, out.reply.wholePage ? 0 : pixels);
    if (!took || !out.reply.ok || fd < 0 || (whole && !sized)) {
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    session_->ranWhole(number_, PageWork::Drawing);
    // Drawn, the page was loaded and recorded: its size comes with it.
    if (sized) {
        size_ = out.reply.size;
        remoteRecorded_ = true;
    }
    // The image's size is the one the renderer makes for this tile; its
    // rows and format are checked before a byte of it is read.
    const double x = tile.x() * scale, y = tile.y() * scale, w = tile.width() * scale, h = tile.height() * scale;
    const long long expectW = (long long)(x + w) - (long long)x, expectH = (long long)(y + h) - (long long)y;
    const wire::ImageHeader &head = out.reply.image;
    const QImage::Format format = QImage::Format(head.format);
    const int bpp = bytesPerPixel(format);
    if (bpp == 0 || head.width != expectW || head.height != expectH || head.width <= 0 || head.height <= 0 ||
        head.stride < (long long)head.width * bpp || head.stride > (long long)head.width * bpp + 64) {
        ::close(fd);
        return {};
    }
    const size_t bytes = size_t(head.stride) * size_t(head.height);
    const unsigned char *data = Mappings::shared().take(fd, bytes);
    if (!data)
        return {};
    auto *held = new MappedImage{data, session_->remote_, render};
    // Read-only: a change to the image copies it first.
    return QImage(data, head.width, head.height, head.stride, format, releaseMappedImage, held);
}

std::shared_ptr<const MuWordLines> DocumentSession::Page::wordsRemote(const std::atomic<bool> *cancel)
{
    wire::Request request;
    request.kind = wire::Kind::Words;
    request.page = number_;
    remoteHeld_ = true;
    RemoteDocument::Outcome out = session_->remote_->call(request, cancel);
    if (!RemoteDocument::took(*session_, number_, PageWork::Text, out) || !out.reply.ok)
        return nullptr;
    session_->ranWhole(number_, PageWork::Text);
    ++g_wordExtractions;
    return std::make_shared<const MuWordLines>(std::move(out.reply.words));
}

DocumentSession::PageHits DocumentSession::searchRemote(int number, const QByteArray &utf8,
                                                        const std::atomic<bool> *cancel)
{
    PageHits hits;
    wire::Request request;
    request.kind = wire::Kind::Search;
    request.page = number;
    request.text = utf8;
    RemoteDocument::Outcome out = remote_->call(request, cancel);
    if (!RemoteDocument::took(*this, number, PageWork::Text, out)) {
        hits.refused = pageRefusal(number, PageWork::Text);
        return hits;
    }
    ranWhole(number, PageWork::Text);
    if (!sane(out.reply.hits.pageSize))
        return hits;
    hits.pageSize = out.reply.hits.pageSize;
    hits.boxes = std::move(out.reply.hits.boxes);
    return hits;
}

} // namespace qn
