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
#include <seccomp.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <dirent.h>
#include <sys/mman.h>
#include <sys/prctl.h>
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

// Runs fn in a child whose reads the document's rules narrow, without the
// seccomp filter, so that what is refused is the rules' own doing. step
// (when given) runs in the parent once the child has taken the rules, and
// before fn.
int inChildReading(const QString &document, const QString &folder, const std::function<int()> &fn,
                   const std::function<void()> &step = nullptr)
{
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0)
        return 300;
    const pid_t pid = fork();
    if (pid == 0) {
        char byte = 0;
        const qn::ReadConfinement rules(document, folder);
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !rules.restrictThisThread())
            _exit(100);
        if (write(ready[1], "r", 1) != 1 || read(go[0], &byte, 1) != 1)
            _exit(101);
        _exit(fn());
    }
    char byte = 0;
    const bool confined = read(ready[0], &byte, 1) == 1;
    if (confined && step)
        step();
    if (write(go[1], "g", 1) != 1) {
        // The child went before it took the rules: its status says why.
    }
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
    if (WIFSIGNALED(status))
        return 200 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// 0 when the file at path opens for reading and gives its first byte.
int readable(const QByteArray &path)
{
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char byte;
    const ssize_t n = read(fd, &byte, 1);
    close(fd);
    return n == 1 ? 0 : -1;
}

TEST(WorkerConfinement, AWorkerReadsOnlyItsDocumentAndWritesNothing)
{
    // A user's files, a document, a package (read as its folder) and a
    // folder beside each: made by the test, under the test's home.
    const QString home = qn::test::tempHome();
    const QString secret = home + QStringLiteral("/.ssh/id_ed25519");
    ASSERT_TRUE(qn::test::writeFile(secret, "key"));
    const QString root = qn::test::freshFolder(QStringLiteral("reads"));
    const QString document = root + QStringLiteral("/docs/report.pdf");
    const QString beside = root + QStringLiteral("/docs/notes.txt");
    const QString package = root + QStringLiteral("/package");
    const QString index = package + QStringLiteral("/doc.ybs");
    const QString page = package + QStringLiteral("/1/1.ebt");
    const QString sibling = root + QStringLiteral("/sibling/other.txt");
    for (const QString &file : {document, beside, index, page, sibling})
        ASSERT_TRUE(qn::test::writeFile(file, "data"));
    // Names that lead elsewhere: a link to the document's folder, a link
    // inside the package to the folder beside it and one to the home.
    const QString linkedFolder = root + QStringLiteral("/linked");
    ASSERT_EQ(symlink(QFile::encodeName(root + QStringLiteral("/docs")).constData(),
                      QFile::encodeName(linkedFolder).constData()), 0);
    ASSERT_EQ(symlink(QFile::encodeName(root + QStringLiteral("/sibling")).constData(),
                      QFile::encodeName(package + QStringLiteral("/2")).constData()), 0);
    ASSERT_EQ(symlink(QFile::encodeName(home + QStringLiteral("/.ssh")).constData(),
                      QFile::encodeName(package + QStringLiteral("/3")).constData()), 0);
    {
        const qn::ReadConfinement probe(document, {});
        if (probe.state() == qn::ReadConfinement::State::Unsupported)
            GTEST_SKIP() << "the kernel has no Landlock (" << qPrintable(probe.why())
                         << "): a worker's reads stay open, its seccomp filter alone holds";
        ASSERT_EQ(probe.state(), qn::ReadConfinement::State::Ready) << qPrintable(probe.why());
    }

    struct Case {
        const char *what;
        QString document, folder, tried;
        bool read;
    };
    const Case cases[] = {
        {"the document", document, {}, document, true},
        {"the document by a linked folder's name", linkedFolder + QStringLiteral("/report.pdf"), {}, document, true},
        {"a file beside the document", document, {}, beside, false},
        {"a file of the user's home", document, {}, secret, false},
        {"a file in a folder beside the document's", document, {}, sibling, false},
        {"the package's index", index, package, index, true},
        {"a page in the package's folder", index, package, page, true},
        {"a file of the user's home, from a package", index, package, secret, false},
        {"a file in a folder beside the package", index, package, sibling, false},
        {"a link in the package to the folder beside it", index, package, package + QStringLiteral("/2/other.txt"), false},
        {"a link in the package to the user's home", index, package, package + QStringLiteral("/3/id_ed25519"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray tried = QFile::encodeName(c.tried);
        const int got = inChildReading(c.document, c.folder, [&] { return readable(tried); });
        if (c.read)
            EXPECT_EQ(got, 0);
        else
            EXPECT_EQ(got, EACCES);
    }

    {
        SCOPED_TRACE("the package's folder is listed");
        EXPECT_EQ(inChildReading(index, package, [&] {
                      DIR *dir = opendir(QFile::encodeName(package).constData());
                      if (!dir)
                          return errno;
                      closedir(dir);
                      return 0;
                  }),
                  0);
    }
    {
        // The rules hold the folder found when they were made.
        SCOPED_TRACE("a package's folder moved after the rules were made");
        const QString moved = root + QStringLiteral("/moved");
        EXPECT_EQ(inChildReading(
                      index, package, [&] { return readable(QFile::encodeName(moved + QStringLiteral("/1/1.ebt"))); },
                      [&] { ASSERT_TRUE(QDir().rename(package, moved)); }),
                  0);
        ASSERT_TRUE(QDir().rename(moved, package));
    }

    // Nothing is written, even inside what may be read, without the seccomp
    // filter's help.
    const QByteArray documentName = QFile::encodeName(document);
    const QByteArray fresh = QFile::encodeName(package + QStringLiteral("/fresh.txt"));
    const QByteArray pageName = QFile::encodeName(page);
    struct Write {
        const char *what;
        std::function<bool()> refused;
    };
    const std::vector<Write> writes = {
        {"the document opened for writing", [&] { return open(documentName.constData(), O_WRONLY) < 0 && errno == EACCES; }},
        {"the document truncated", [&] { return truncate(documentName.constData(), 0) < 0 && errno == EACCES; }},
        {"a file made in the package", [&] { return open(fresh.constData(), O_WRONLY | O_CREAT, 0600) < 0 && errno == EACCES; }},
        {"a page removed", [&] { return unlink(pageName.constData()) < 0 && errno == EACCES; }},
        {"a folder made in the package", [&] { return mkdir(fresh.constData(), 0700) < 0 && errno == EACCES; }},
    };
    for (const Write &w : writes) {
        SCOPED_TRACE(w.what);
        EXPECT_EQ(inChildReading(index, package, [&] { return w.refused() ? 0 : 1; }), 0);
    }
    EXPECT_EQ(qn::test::readFile(document), QByteArray("data"));
    EXPECT_EQ(qn::test::readFile(page), QByteArray("data"));
    EXPECT_FALSE(QFile::exists(QFile::decodeName(fresh)));
}

// A kernel without Landlock (answering its calls as missing, as one built
// without it does) leaves reads open and says why; it is no failure.
TEST(WorkerConfinement, AKernelWithoutLandlockLeavesReadsToTheSeccompFilter)
{
    const QString document = qn::test::freshFolder(QStringLiteral("no-landlock")) + QStringLiteral("/doc.pdf");
    ASSERT_TRUE(qn::test::writeFile(document, "data"));
    EXPECT_EQ(inConfinedChild([&] {
                  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
                  if (!filter || seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_create_ruleset), 0) ||
                      seccomp_load(filter))
                      return 1;
                  seccomp_release(filter);
                  const qn::ReadConfinement rules(document, {});
                  if (rules.state() != qn::ReadConfinement::State::Unsupported || rules.why().isEmpty())
                      return 2;
                  return rules.restrictThisThread() ? 3 : 0;
              }),
              0);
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
