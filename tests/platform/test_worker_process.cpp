// A document's worker process and its channel: what a confined worker can
// no longer do, and what the reader refuses of what a worker sends.
#include "StackOverflow.h"
#include "TestEnv.h"
#include "WorkerChannel.h"
#include "WorkerConfinement.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <vector>

using qn::SealedBuffer;
using qn::WireReader;
using qn::WireWriter;
using qn::WorkerChannel;

namespace {

// Runs fn in a child process that confines itself first; fn's return is
// the child's exit status (0 when every refusal held). Non-zero status
// values name the step that failed.
int inConfinedChild(const std::function<int()> &fn, std::size_t addressSpace = qn::workerAddressSpaceLimit())
{
    const pid_t pid = fork();
    if (pid == 0) {
        QString why;
        if (!qn::confineWorker(addressSpace, &why))
            _exit(100);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return 200 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace

TEST(WorkerConfinement, RefusesSocketsWritesProgramsAndSignalsToOthers)
{
    const QString folder = qn::test::freshFolder(QStringLiteral("confined"));
    const QByteArray existing = QFile::encodeName(folder + QStringLiteral("/existing.txt"));
    ASSERT_TRUE(qn::test::writeFile(QString::fromUtf8(existing), "kept"));
    const QByteArray fresh = QFile::encodeName(folder + QStringLiteral("/fresh.txt"));
    const pid_t parent = getpid();
    struct Case {
        const char *what;
        std::function<bool()> refused; // true when the attempt failed as it must
    };
    const std::vector<Case> cases = {
        {"an internet socket", [] { return socket(AF_INET, SOCK_STREAM, 0) < 0 && errno == EPERM; }},
        {"a local socket", [] { return socket(AF_UNIX, SOCK_STREAM, 0) < 0 && errno == EPERM; }},
        {"a socket pair",
         [] {
             int sv[2];
             return socketpair(AF_UNIX, SOCK_STREAM, 0, sv) < 0;
         }},
        {"a new file", [&] { return open(fresh.constData(), O_WRONLY | O_CREAT, 0600) < 0 && errno == EACCES; }},
        {"a file opened for writing", [&] { return open(existing.constData(), O_WRONLY) < 0; }},
        {"a file opened to append", [&] { return open(existing.constData(), O_RDONLY | O_APPEND) < 0; }},
        {"a file opened read-write", [&] { return open(existing.constData(), O_RDWR) < 0; }},
        {"a file truncated", [&] { return open(existing.constData(), O_RDONLY | O_TRUNC) < 0; }},
        {"a file removed", [&] { return unlink(existing.constData()) < 0; }},
        {"a file renamed", [&] { return rename(existing.constData(), fresh.constData()) < 0; }},
        {"a file's mode", [&] { return chmod(existing.constData(), 0777) < 0; }},
        {"a folder made", [&] { return mkdir(fresh.constData(), 0700) < 0; }},
        {"a program started",
         [] {
             char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
             execv("/bin/true", argv);
             return errno == EPERM;
         }},
        {"a process forked",
         [] {
             const pid_t p = fork();
             if (p == 0)
                 _exit(0);
             return p < 0;
         }},
        {"a signal to another process", [parent] { return kill(parent, SIGTERM) < 0; }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(inConfinedChild([&] { return cases[i].refused() ? 0 : 1; }), 0);
    }
    // What a worker still does: read files, start threads, map memory.
    EXPECT_EQ(inConfinedChild([&] {
                  const int fd = open(existing.constData(), O_RDONLY);
                  char buf[4] = {};
                  if (fd < 0 || read(fd, buf, 4) != 4 || std::memcmp(buf, "kept", 4) != 0)
                      return 1;
                  int ran = 0;
                  std::thread t([&] { ran = 1; });
                  t.join();
                  if (!ran)
                      return 2;
                  return SealedBuffer::create(1 << 20) ? 0 : 3;
              }),
              0);
    EXPECT_EQ(qn::test::readFile(QString::fromUtf8(existing)), QByteArray("kept"));
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(fresh)));
}

// The address space the process maps now.
size_t mappedNow()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return size_t(line.mid(7).trimmed().split(' ').first().toULongLong()) << 10;
    return 0;
}

TEST(WorkerConfinement, AllocationsPastTheAddressSpaceFail)
{
    const size_t now = mappedNow();
    ASSERT_GT(now, 0u);
    // Whatever library asks: the C heap and a plain mapping alike.
    EXPECT_EQ(inConfinedChild(
                  [] {
                      void *big = std::malloc(size_t(512) << 20);
                      void *map = mmap(nullptr, size_t(512) << 20, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                      void *small = std::malloc(1 << 20);
                      return (big == nullptr && map == MAP_FAILED && small != nullptr) ? 0 : 1;
                  },
                  now + (size_t(256) << 20)),
              0);
}

namespace {

// Recurses until told to stop (never, here), a few hundred bytes a level.
volatile bool g_deeper = true;
[[gnu::noinline]] int deeper(int level)
{
    volatile char frame[400];
    frame[0] = char(level);
    return g_deeper ? deeper(level + 1) + frame[0] : frame[0];
}

// Runs fn on a thread of 1 MiB of stack, guarded first when asked.
int onSmallThread(bool guarded, int (*fn)())
{
    static bool s_guarded;
    static int (*s_fn)();
    s_guarded = guarded;
    s_fn = fn;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(1) << 20);
    pthread_t thread;
    int result = 1;
    const auto body = [](void *out) -> void * {
        if (s_guarded && !qn::guardThisThreadStack())
            _exit(101);
        *static_cast<int *>(out) = s_fn();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &result) != 0)
        return 102;
    pthread_join(thread, nullptr);
    return result;
}

} // namespace

// A guarded thread that runs out of stack ends its confined process with a
// status of its own; any other fault, or an overflow on a thread not
// guarded, still ends it by the signal.
TEST(StackOverflow, AGuardedThreadsOverflowExitsWithItsOwnStatus)
{
    const struct {
        const char *what;
        bool guarded;
        int (*fn)();
        int expected; // exit status, or 200 + the signal
    } cases[] = {
        {"recursion past a guarded thread's stack", true, [] { return deeper(0); }, qn::kExitStackOverflow},
        {"a write to address 0 on a guarded thread", true,
         [] {
             *static_cast<volatile int *>(nullptr) = 1;
             return 0;
         },
         200 + SIGSEGV},
        {"a SIGSEGV sent to a guarded thread", true,
         [] {
             raise(SIGSEGV);
             return 0;
         },
         200 + SIGSEGV},
        {"recursion past a thread never guarded", false, [] { return deeper(0); }, 200 + SIGSEGV},
        {"a guarded thread that returns", true, [] { return 7; }, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inConfinedChild([&c] {
                      if (!qn::exitOnStackOverflow())
                          return 103;
                      return onSmallThread(c.guarded, c.fn);
                  }),
                  c.expected);
    }
}

TEST(WireReader, EveryReadIsCheckedAgainstWhatIsLeft)
{
    WireWriter w;
    w.i32(7);
    w.string(QStringLiteral("页"));
    w.i32(3); // a count of three items of 8 bytes, with 8 bytes left
    w.i64(1);
    {
        WireReader r(w.data());
        EXPECT_EQ(r.i32(), 7);
        EXPECT_EQ(r.string(16), QStringLiteral("页"));
        EXPECT_EQ(r.count(8), 0);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.i64(), 0) << "a failed reader reads nothing more";
    }
    {
        WireReader r(w.data());
        r.i32();
        EXPECT_EQ(r.string(2), QString()) << "a string longer than its bound";
        EXPECT_FALSE(r.ok());
    }
    {
        WireWriter lie;
        lie.u32(0x7fffffff); // a length far past the message
        WireReader r(lie.data());
        EXPECT_TRUE(r.bytes(size_t(1) << 31).isEmpty());
        EXPECT_FALSE(r.ok());
    }
    {
        WireWriter negative;
        negative.i32(-1);
        WireReader r(negative.data());
        EXPECT_EQ(r.count(0), 0);
        EXPECT_FALSE(r.ok());
    }
}

TEST(WorkerChannel, CarriesSmallAndLargeMessagesAndRefusesUnsealedBuffers)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    WorkerChannel a(ends[0]), b(ends[1]);
    WorkerChannel::Message got;

    for (const qsizetype size : {qsizetype(0), qsizetype(100), qsizetype(3) << 20}) {
        QByteArray sent(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            sent[i] = char(i * 7);
        ASSERT_TRUE(a.send(sent));
        ASSERT_EQ(b.receive(got, 60000), WorkerChannel::Got::Message);
        EXPECT_EQ(got.data, sent) << size;
    }

    // A buffer that can shrink under the reader's mapping is refused, as is
    // one shorter than it claims.
    const int unsealed = memfd_create("unsealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_EQ(ftruncate(unsealed, 4096), 0);
    EXPECT_EQ(SealedBuffer::map(unsealed, 16, 1 << 20), nullptr);
    std::unique_ptr<SealedBuffer> sealed = SealedBuffer::create(4096);
    ASSERT_TRUE(sealed && sealed->seal());
    EXPECT_EQ(ftruncate(sealed->fd(), 0), -1) << "a sealed buffer cannot shrink";
    EXPECT_EQ(SealedBuffer::map(dup(sealed->fd()), 8192, 1 << 20), nullptr);
    EXPECT_NE(SealedBuffer::map(dup(sealed->fd()), 4096, 1 << 20), nullptr);

    // A datagram that says its body is in a buffer and sends an unsealed
    // one, or none, is no message.
    const int raw = memfd_create("raw", MFD_CLOEXEC);
    ASSERT_EQ(ftruncate(raw, 100 * 1024), 0);
    WireWriter header;
    header.i64(100 * 1024);
    QByteArray datagram(1, char(1));
    datagram.append(header.data());
    for (const bool withFd : {true, false}) {
        iovec iov{datagram.data(), size_t(datagram.size())};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (withFd) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &raw, sizeof(int));
        }
        ASSERT_GT(sendmsg(ends[0], &msg, 0), 0);
        EXPECT_EQ(b.receive(got, 60000), WorkerChannel::Got::Bad) << withFd;
    }
    close(raw);

    a.shutdown();
    EXPECT_EQ(b.receive(got, 60000), WorkerChannel::Got::Closed);
}
