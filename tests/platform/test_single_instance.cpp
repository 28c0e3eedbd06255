/*
 * Tests the single-instance link between launches. A first instance listens on a local socket and
 * emits requestReceived for each request that a later instance hands over. Other tests check that
 * the socket is closed to other users, that a leftover socket file is taken over, and that
 * relative file arguments become absolute. Every file name goes over the wire as one printable
 * ASCII line, which an older reader also maps to the same file. Each test uses its own socket
 * name, so one test's listener never answers another test's launch.
 */
#include "SingleInstance.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

TEST(SingleInstance, SecondLaunchHandsItsRequestToTheFirst)
{
    qn::SingleInstance first(QStringLiteral("t1.sock"));
    ASSERT_TRUE(first.listen());
    QStringList received;
    QObject::connect(&first, &qn::SingleInstance::requestReceived, [&](const QString &r) { received << r; });

    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(first.socketPath()).constData(), &st), 0);
    // The group and other permission bits must all be clear.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "socket reachable by other users";

    bool handed = false;
    // The second launch runs on its own thread while this thread waits for the request. The handed
    // flag is read only after the join.
    std::thread second([&] {
        qn::SingleInstance other(QStringLiteral("t1.sock"));
        // The path has a space and non-Latin characters, so it checks that the name arrives
        // unchanged.
        handed = other.handOver(QString::fromUtf8("/tmp/a b/文档.pdf"));
    });
    ASSERT_TRUE(qn::test::waitUntil([&] { return !received.isEmpty(); }));
    second.join();
    EXPECT_TRUE(handed);
    EXPECT_EQ(received, QStringList{QString::fromUtf8("/tmp/a b/文档.pdf")});
}

TEST(SingleInstance, NobodyListeningMeansNoHandOver)
{
    qn::SingleInstance lone(QStringLiteral("t2.sock"));
    // With nothing listening on t2.sock, handOver must report failure.
    EXPECT_FALSE(lone.handOver(QStringLiteral("x"), 300));
}

TEST(SingleInstance, StaleSocketFileIsReplaced)
{
    // The probe is used only to learn the socket path; it never listens itself.
    qn::SingleInstance probe(QStringLiteral("t3.sock"));
    // A socket file bound by a process that is gone: nobody accepts on it.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(probe.socketPath());
    // addr is zeroed, so copying a path shorter than sun_path leaves it terminated.
    ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(fd);
    ASSERT_TRUE(QFileInfo::exists(probe.socketPath()));
    // listen must succeed even though a file already sits at the path.
    EXPECT_TRUE(probe.listen());
}

TEST(SingleInstance, RelativeFileArgumentsBecomeAbsolute)
{
    // Only a bare relative path changes, for example "doc.pdf" becomes the current folder plus
    // "/doc.pdf". Absolute paths, addresses with a scheme and the empty string pass through as
    // given.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"doc.pdf", QDir::currentPath() + "/doc.pdf"},
        {"/abs/doc.pdf", "/abs/doc.pdf"},
        {"file:///tmp/a%20b.pdf", "file:///tmp/a%20b.pdf"},
        {"pelkin://abc", "pelkin://abc"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qn::SingleInstance::absoluteRequest(c.in), c.out) << c.in.toStdString();
}

// Any name a file may have reaches the running reader whole: a line feed,
// spaces at its ends, "%" and "#", other scripts. A path travels as one line
// of ASCII that an older running reader also routes to the same file.
TEST(SingleInstance, EveryFileNameIsHandedOverWhole)
{
    const QString names[] = {
        QStringLiteral("/tmp/line\nfeed.pdf"),
        QStringLiteral("/tmp/ends with a space .pdf "),
        QStringLiteral("/tmp/ spaced/\r\n.pdf"),
        QStringLiteral("/tmp/100% #1?.pdf"),
        QString::fromUtf8("/tmp/文档/\t名.pdf"),
    };
    qn::SingleInstance first(QStringLiteral("t5.sock"));
    ASSERT_TRUE(first.listen());
    QStringList received;
    QObject::connect(&first, &qn::SingleInstance::requestReceived, [&](const QString &r) { received << r; });
    for (const QString &name : names) {
        // Each encoded line must be a single line using only printable ASCII without spaces,
        // whatever the name holds.
        const QByteArray line = qn::SingleInstance::wireForm(name);
        EXPECT_FALSE(line.contains('\n') || line.contains('\r')) << line.constData();
        for (char c : line)
            EXPECT_TRUE(c > ' ' && c < 127) << line.constData();
        // What an older reader makes of the line.
        EXPECT_EQ(QUrl(QString::fromLatin1(line)).toLocalFile(), name) << line.constData();

        // The list is cleared for each name, so the check sees only this name's hand-over.
        received.clear();
        bool handed = false;
        std::thread second([&] {
            qn::SingleInstance other(QStringLiteral("t5.sock"));
            handed = other.handOver(name);
        });
        ASSERT_TRUE(qn::test::waitUntil([&] { return !received.isEmpty(); }));
        second.join();
        EXPECT_TRUE(handed);
        EXPECT_EQ(received, QStringList{name});
    }
    // Requests of older launches: a bare path or an address on one line.
    const struct {
        QByteArray line;
        QString request;
    } older[] = {
        {"/tmp/a b.pdf\n", QStringLiteral("/tmp/a b.pdf")},
        {"file:///tmp/a%20b.pdf\n", QStringLiteral("/tmp/a b.pdf")},
        {"file://localhost/tmp/a.pdf\n", QStringLiteral("file://localhost/tmp/a.pdf")},
        {"pelkin://abc\n", QStringLiteral("pelkin://abc")},
        {"\n", QString()},
    };
    // Older lines lose their line feed. A file address with an empty host is decoded to its path,
    // while one naming localhost stays as sent. An empty line gives a null string.
    for (const auto &c : older)
        EXPECT_EQ(qn::SingleInstance::requestOfWire(c.line), c.request) << c.line.constData();
}
