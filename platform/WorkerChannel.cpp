/*
 * Passes messages between the reader and its document worker and starts, watches and ends that
 * worker. WireWriter and WireReader carry integers, doubles, byte strings and counts in
 * little-endian form. WorkerChannel sends each message as one datagram on a SOCK_SEQPACKET socket,
 * together with any descriptors. A body over 48 KiB travels in a sealed memfd whose descriptor
 * goes first in the datagram. WorkerProcess spawns the worker with its end of the socket pair as
 * descriptor 3, and later kills it, reaps it and reports how it ended.
 */
#include "WorkerChannel.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The worker is spawned with the reader's own environment.
extern char **environ;

namespace qn {

// ---------------------------------------------------------------------------
// Values on the wire

void WireWriter::u8(uint8_t v)
{
    data_.append(char(v));
}

// Least significant byte first: 0x01020304 is appended as 04 03 02 01, and WireReader::u32
// rebuilds it in the same order.
void WireWriter::u32(uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        data_.append(char((v >> (8 * i)) & 0xff));
}

void WireWriter::i32(int32_t v)
{
    u32(uint32_t(v));
}

// Low word then high word, so -1 becomes eight 0xff bytes.
void WireWriter::i64(int64_t v)
{
    u32(uint32_t(uint64_t(v) & 0xffffffffu));
    u32(uint32_t(uint64_t(v) >> 32));
}

// The double's bit pattern is sent unchanged, so every value, NaN and negative zero included,
// reads back exactly as written.
void WireWriter::f64(double v)
{
    int64_t bits;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof bits);
    i64(bits);
}

// A 32-bit length comes first, then the raw bytes; WireReader::bytes checks that length before
// taking anything.
void WireWriter::bytes(const QByteArray &v)
{
    u32(uint32_t(v.size()));
    data_.append(v);
}

void WireWriter::string(const QString &v)
{
    bytes(v.toUtf8());
}

// Failure is sticky: once ok_ is false every later take returns nullptr, so a caller can make all
// its reads and check ok once. The test compares n with the bytes left instead of adding pos_ + n,
// which cannot overflow: with 10 bytes and pos_ 8, take(4) fails because 4 > 2.
const char *WireReader::take(size_t n)
{
    if (!ok_ || n > size_t(data_.size()) - pos_) {
        ok_ = false;
        return nullptr;
    }
    const char *at = data_.constData() + pos_;
    pos_ += n;
    return at;
}

// Every read that fails yields 0 or an empty value, never data from past the end.
uint8_t WireReader::u8()
{
    const char *p = take(1);
    return p ? uint8_t(*p) : 0;
}

uint32_t WireReader::u32()
{
    const char *p = take(4);
    if (!p)
        return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(p[i])) << (8 * i);
    return v;
}

int32_t WireReader::i32()
{
    return int32_t(u32());
}

int64_t WireReader::i64()
{
    const uint64_t lo = u32();
    const uint64_t hi = u32();
    return int64_t(lo | (hi << 32));
}

double WireReader::f64()
{
    const int64_t bits = i64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The declared length is checked against maxBytes before take, so a huge length marks the reader
// bad without allocating anything.
QByteArray WireReader::bytes(size_t maxBytes)
{
    const uint32_t n = u32();
    if (n > maxBytes) {
        ok_ = false;
        return {};
    }
    const char *p = take(n);
    return p ? QByteArray(p, qsizetype(n)) : QByteArray();
}

QString WireReader::string(size_t maxBytes)
{
    return QString::fromUtf8(bytes(maxBytes));
}

// Rejects a negative count, one over maxCount, or more items than the bytes left could hold at
// minItemBytes each. With 100 bytes left and minItemBytes 8, at most 12 items pass. Dividing
// avoids overflow in n * minItemBytes, and a minItemBytes of 0 skips that check.
int32_t WireReader::count(size_t minItemBytes, int32_t maxCount)
{
    const int32_t n = i32();
    const size_t left = ok_ ? size_t(data_.size()) - pos_ : 0;
    if (!ok_ || n < 0 || n > maxCount || (minItemBytes && size_t(n) > left / minItemBytes)) {
        ok_ = false;
        return 0;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Sealed buffers

SealedBuffer::~SealedBuffer()
{
    // A buffer of zero bytes is never mapped, and one given up by release has size_ 0, so munmap
    // is skipped for both.
    if (data_ && size_)
        munmap(data_, size_);
    if (fd_ >= 0)
        close(fd_);
}

std::unique_ptr<SealedBuffer> SealedBuffer::create(size_t bytes)
{
    // MFD_ALLOW_SEALING lets seal() add seals later; MFD_CLOEXEC keeps the descriptor out of
    // spawned processes.
    const int fd = memfd_create("quillnest-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return nullptr;
    // A size that off_t cannot hold would wrap in ftruncate, so it is refused first.
    if (bytes > size_t(std::numeric_limits<off_t>::max()) || ftruncate(fd, off_t(bytes)) != 0) {
        close(fd);
        return nullptr;
    }
    // Populated at once: one call instead of a fault for every page.
    void *map = bytes ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0) : nullptr;
    if (map == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<SealedBuffer>(new SealedBuffer(fd, static_cast<unsigned char *>(map), bytes));
}

// After this the buffer's size is fixed for every holder of the descriptor, and no further seals
// can be added.
bool SealedBuffer::seal()
{
    return fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
}

// Takes ownership of fd: it is closed on every failure path and held by the returned buffer on
// success. The size must lie between minBytes and maxBytes.
std::unique_ptr<SealedBuffer> SealedBuffer::map(int fd, size_t minBytes, size_t maxBytes)
{
    struct stat st {};
    // Unsealed, the other side could shrink the buffer under our mapping,
    // and the next read of it would end the reader by SIGBUS.
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        size_t(st.st_size) < minBytes || size_t(st.st_size) > maxBytes) {
        close(fd);
        return nullptr;
    }
    const size_t bytes = size_t(st.st_size);
    void *map = bytes ? mmap(nullptr, bytes, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0) : nullptr;
    if (map == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<SealedBuffer>(new SealedBuffer(fd, static_cast<unsigned char *>(map), bytes));
}

// Hands the mapping to the caller, who must unmap it; the descriptor is still closed by the
// destructor.
unsigned char *SealedBuffer::release()
{
    unsigned char *data = data_;
    data_ = nullptr;
    size_ = 0;
    return data;
}

// ---------------------------------------------------------------------------
// The channel

namespace {

// A message's first byte: its body follows, or is in the buffer sent with it.
constexpr char kInline = 0;
// After this marker come eight bytes with the body's size, and the body's descriptor is the first
// one attached to the datagram.
constexpr char kInBuffer = 1;
// Bodies up to this travel in the datagram itself.
constexpr size_t kInlineMax = 48 * 1024;

} // namespace

void WorkerChannel::Message::closeFds()
{
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    fds.clear();
}

WorkerChannel::~WorkerChannel()
{
    if (fd_ >= 0)
        close(fd_);
}

// Shuts down both directions, so a receive on this channel finds end of stream and reports Closed.
void WorkerChannel::shutdown()
{
    ::shutdown(fd_, SHUT_RDWR);
}

// One descriptor slot is kept free for a body buffer. The caller keeps its own descriptors,
// because the kernel gives the receiver copies. A 100 KiB body goes into a buffer and leaves a
// 9-byte datagram.
bool WorkerChannel::send(const QByteArray &data, const std::vector<int> &fdsIn)
{
    if (fdsIn.size() + 1 > size_t(kMaxFds) || size_t(data.size()) > kMaxMessage)
        return false;
    QByteArray datagram;
    std::vector<int> fds = fdsIn;
    std::unique_ptr<SealedBuffer> body;
    if (size_t(data.size()) <= kInlineMax) {
        datagram.reserve(data.size() + 1);
        datagram.append(kInline);
        datagram.append(data);
    } else {
        body = SealedBuffer::create(size_t(data.size()));
        if (!body)
            return false;
        std::memcpy(body->data(), data.constData(), size_t(data.size()));
        if (!body->seal())
            return false;
        datagram.append(kInBuffer);
        WireWriter size;
        size.i64(data.size());
        datagram.append(size.data());
        fds.insert(fds.begin(), body->fd());
    }
    iovec iov{datagram.data(), size_t(datagram.size())};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Sized for the most descriptors allowed; msg_controllen then covers only those actually sent.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
    if (!fds.empty()) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    // A SEQPACKET send moves the whole record or nothing, so any count other than the full size is
    // a failure. MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
    for (;;) {
        const ssize_t sent = sendmsg(fd_, &msg, MSG_NOSIGNAL);
        if (sent == ssize_t(datagram.size()))
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Descriptors left in out from an earlier call are closed first. timeoutMs goes to poll, where a
// negative value waits with no limit.
WorkerChannel::Got WorkerChannel::receive(Message &out, int timeoutMs)
{
    out.data.clear();
    out.closeFds();
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return Got::Closed;
        if (r == 0)
            return Got::Timeout;
        break;
    }
    // The datagram's size first, without taking it.
    char probe;
    iovec probeIov{&probe, 1};
    msghdr peek{};
    peek.msg_iov = &probeIov;
    peek.msg_iovlen = 1;
    // With MSG_TRUNC the peek returns the datagram's full length even though it copies only one
    // byte. A zero return means the peer has closed, because every sent datagram holds at least
    // its marker byte.
    ssize_t size = recvmsg(fd_, &peek, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (size == 0)
        return Got::Closed;
    if (size < 0)
        return errno == EAGAIN || errno == EINTR ? Got::Timeout : Got::Closed;
    QByteArray datagram(qsizetype(size), Qt::Uninitialized);
    iovec iov{datagram.data(), size_t(size)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC keeps received descriptors out of any process spawned later.
    const ssize_t got = recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (got <= 0)
        return got == 0 ? Got::Closed : Got::Bad;
    // All descriptors are collected before any check, so every failure path below can close them.
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < n; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            out.fds.push_back(fd);
        }
    }
    // MSG_CTRUNC means descriptors did not fit in the control buffer; the message is refused
    // whole.
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || got != size) {
        out.closeFds();
        return Got::Bad;
    }
    if (datagram.at(0) == kInline) {
        out.data = datagram.mid(1);
        return Got::Message;
    }
    WireReader header(datagram.mid(1));
    const int64_t bodySize = header.i64();
    // The header must be exactly the 8-byte size, with a descriptor present; any other first byte
    // is also Bad.
    if (datagram.at(0) != kInBuffer || !header.atEnd() || out.fds.empty() || bodySize < 0 ||
        size_t(bodySize) > kMaxMessage) {
        out.closeFds();
        return Got::Bad;
    }
    const int bodyFd = out.fds.front();
    out.fds.erase(out.fds.begin());
    // Minimum and maximum are both bodySize, so the sealed buffer must match the stated size
    // exactly. map closes bodyFd itself on failure, which is why it was removed from out.fds
    // first.
    std::unique_ptr<SealedBuffer> body = SealedBuffer::map(bodyFd, size_t(bodySize), size_t(bodySize));
    if (!body) {
        out.closeFds();
        return Got::Bad;
    }
    // Copied out, so the mapping and its descriptor are released when body goes out of scope.
    out.data = QByteArray(reinterpret_cast<const char *>(body->data()), qsizetype(bodySize));
    return Got::Message;
}

// ---------------------------------------------------------------------------
// The process

WorkerProcess::WorkerProcess(pid_t pid, int fd) : pid_(pid), channel_(std::make_unique<WorkerChannel>(fd)) {}

// Blocks until the worker has been reaped, so it never lingers as a zombie.
WorkerProcess::~WorkerProcess()
{
    kill();
    waitForEnd();
}

std::unique_ptr<WorkerProcess> WorkerProcess::start(const QString &program, QString *why)
{
    int ends[2];
    // SEQPACKET keeps message boundaries, so each send arrives as one receive. Both ends are
    // close-on-exec; the dup2 copy on descriptor 3 is not.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        if (why)
            *why = QString::fromLocal8Bit(strerror(errno));
        return nullptr;
    }
    // The worker's end becomes its descriptor 3, the only one it inherits
    // besides the standard three (everything the reader opens is
    // close-on-exec).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Default signal handling and no blocked signals: the reader's own
    // handlers and masks are not the worker's.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const QByteArray file = QFile::encodeName(program);
    // The last argument tells the worker which descriptor is its channel.
    char arg0[] = "quillnest-worker";
    char arg1[] = "--document-worker";
    char arg2[] = "3";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, file.constData(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The reader drops the worker's end whether or not the spawn worked. When the worker ends, its
    // end of the socket is then closed and receive reports Closed.
    close(ends[1]);
    // posix_spawn returns the error number itself rather than setting errno.
    if (failed) {
        close(ends[0]);
        if (why)
            *why = QString::fromLocal8Bit(strerror(failed));
        return nullptr;
    }
    return std::unique_ptr<WorkerProcess>(new WorkerProcess(pid, ends[0]));
}

// No signal is sent once the process is reaped, because its pid may already belong to another
// process.
void WorkerProcess::kill()
{
    if (reaped_ || killed_)
        return;
    killed_ = true;
    ::kill(pid_, SIGKILL);
}

// exitStatus_ and crashSignal_ are each set only for the matching kind of ending; how_ describes
// either one.
void WorkerProcess::reap(int status)
{
    reaped_ = true;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // Our own kill is no crash; a kill from elsewhere (the system out
        // of memory) is told as one.
        if (!(killed_ && sig == SIGKILL))
            crashSignal_ = sig;
        how_ = QStringLiteral("signal %1").arg(sig);
    } else if (WIFEXITED(status)) {
        exitStatus_ = WEXITSTATUS(status);
        how_ = QStringLiteral("exit %1").arg(exitStatus_);
    }
}

// Retries on EINTR. Any other waitpid error, such as the child having been reaped elsewhere, ends
// the wait with "gone".
QString WorkerProcess::waitForEnd()
{
    while (!reaped_) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, 0);
        if (r == pid_)
            reap(status);
        else if (r < 0 && errno != EINTR) {
            reaped_ = true;
            how_ = QStringLiteral("gone");
        }
    }
    return how_;
}

// Checks without blocking and reaps the worker if it has ended.
bool WorkerProcess::running()
{
    if (reaped_)
        return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_)
        reap(status);
    return !reaped_;
}

// Example: with 100 ticks a second, a utime of 250 and an stime of 50 give 300 * 1000 / 100 = 3000
// ms. The result is -1 once the worker is reaped or when the file cannot be read or parsed.
int64_t WorkerProcess::cpuMilliseconds() const
{
    if (reaped_)
        return -1;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid_));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.read(4096);
    // The command's name is in parentheses and may hold spaces: the fields
    // are counted from after its closing one.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return -1;
    // Skipping ") " makes the process state, field 3, the first entry, so utime is index 11 and
    // stime index 12.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // utime and stime are fields 14 and 15; the list starts at field 3.
    if (fields.size() < 13)
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    const int64_t used = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks > 0 ? used * 1000 / ticks : -1;
}

// Gives the user-facing words for a signal that ended the worker; any signal not listed is shown
// by its number.
QString signalInWords(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV，内存访问错误");
    case SIGBUS:
        return QStringLiteral("SIGBUS，内存访问错误");
    case SIGABRT:
        return QStringLiteral("SIGABRT，程序中止");
    case SIGFPE:
        return QStringLiteral("SIGFPE，运算错误");
    case SIGILL:
        return QStringLiteral("SIGILL，非法指令");
    case SIGSYS:
        return QStringLiteral("SIGSYS，被禁止的系统调用");
    case SIGKILL:
        return QStringLiteral("SIGKILL，被系统终止");
    default:
        return QStringLiteral("信号 %1").arg(signal);
    }
}

} // namespace qn
