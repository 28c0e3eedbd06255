// Opening the files of the reader's own folders: only regular files are
// opened, and nothing else put in one's place makes the open wait.
#include "FifoWatch.h"
#include "OwnFiles.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using qn::OwnFileOpen;

namespace {

const char *nameOf(OwnFileOpen kind)
{
    switch (kind) {
    case OwnFileOpen::Opened:
        return "opened";
    case OwnFileOpen::Absent:
        return "absent";
    case OwnFileOpen::Directory:
        return "directory";
    case OwnFileOpen::NotRegular:
        return "not regular";
    case OwnFileOpen::Failed:
        return "failed";
    }
    return "?";
}

} // namespace

TEST(OwnFiles, EachKindOfThingInAFilesPlaceIsToldWithoutWaiting)
{
    const QString folder = qn::test::freshFolder("own-files");
    const QByteArray bytes = "the file's bytes\n";
    ASSERT_TRUE(qn::test::writeFile(folder + "/regular", bytes));
    ASSERT_TRUE(QDir().mkpath(folder + "/folder"));
    ASSERT_TRUE(qn::test::makeFifo(folder + "/fifo"));
    ASSERT_TRUE(QFile::link(folder + "/fifo", folder + "/link-to-fifo"));
    ASSERT_TRUE(QFile::link(folder + "/regular", folder + "/link-to-regular"));
    ASSERT_TRUE(QFile::link(folder + "/nothing", folder + "/dangling-link"));
    QLocalServer server;
    ASSERT_TRUE(server.listen(folder + "/socket"));
    ASSERT_TRUE(qn::test::writeFile(folder + "/unreadable", bytes));
    ASSERT_TRUE(QFile::setPermissions(folder + "/unreadable", QFileDevice::WriteOwner));
    const bool root = ::geteuid() == 0; // reads whatever the mode says

    const struct {
        const char *name;
        OwnFileOpen kind;
    } cases[] = {
        {"regular", OwnFileOpen::Opened},
        {"link-to-regular", OwnFileOpen::Opened},
        {"absent", OwnFileOpen::Absent},
        {"dangling-link", OwnFileOpen::Absent},
        {"folder", OwnFileOpen::Directory},
        {"fifo", OwnFileOpen::NotRegular},
        {"link-to-fifo", OwnFileOpen::NotRegular},
        {"socket", OwnFileOpen::NotRegular},
        {"unreadable", root ? OwnFileOpen::Opened : OwnFileOpen::Failed},
        {"regular/below-a-file", OwnFileOpen::Absent},
    };
    const QStringList fifos{folder + "/fifo"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + "/" + c.name;
        QFile file;
        OwnFileOpen opened = OwnFileOpen::Failed;
        ASSERT_TRUE(qn::test::returnsWithin(180000, fifos, [&] { opened = qn::openOwnFile(file, path); }));
        EXPECT_STREQ(nameOf(opened), nameOf(c.kind));
        EXPECT_EQ(file.isOpen(), c.kind == OwnFileOpen::Opened);
        if (file.isOpen()) {
            // A plain descriptor from then on: reads wait for their bytes.
            EXPECT_EQ(::fcntl(file.handle(), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(file.handle(), F_GETFD) & FD_CLOEXEC, 0);
            EXPECT_EQ(file.readAll(), bytes);
        }
        // Without opening: a file that cannot be opened is a file all the same.
        if (c.kind != OwnFileOpen::Failed) {
            EXPECT_STREQ(nameOf(qn::ownFileKind(path)), nameOf(c.kind));
        }
    }
}

// Setting aside renames whatever is there, never opening it, never
// replacing anything, and tells a file already gone from one stuck.
TEST(OwnFiles, SettingAsideRenamesUnopenedAndReplacesNothing)
{
    const QString folder = qn::test::freshFolder("own-files-aside");
    const QString fifo = folder + "/defaults.plist";
    ASSERT_TRUE(qn::test::makeFifo(fifo));
    QString aside;
    qn::OwnFileAside result = qn::OwnFileAside::Stuck;
    ASSERT_TRUE(qn::test::returnsWithin(180000, {fifo}, [&] { result = qn::setOwnFileAside(fifo, aside); }));
    ASSERT_EQ(result, qn::OwnFileAside::Moved);
    EXPECT_FALSE(qn::ownNameExists(fifo));
    EXPECT_TRUE(qn::test::isFifo(aside));
    EXPECT_TRUE(QFileInfo(aside).fileName().startsWith("defaults.plist.unreadable-"));

    // The same second: the next one takes the next free name.
    ASSERT_TRUE(qn::test::writeFile(fifo, "second"));
    QString second;
    ASSERT_EQ(qn::setOwnFileAside(fifo, second), qn::OwnFileAside::Moved);
    EXPECT_NE(second, aside);
    EXPECT_TRUE(qn::test::isFifo(aside));
    EXPECT_EQ(qn::test::readFile(second), "second");

    EXPECT_EQ(qn::setOwnFileAside(fifo, aside), qn::OwnFileAside::Gone);

    ASSERT_TRUE(qn::test::writeFile(folder + "/a", "a"));
    ASSERT_TRUE(qn::test::writeFile(folder + "/b", "b"));
    EXPECT_FALSE(qn::renameOwnFile(folder + "/a", folder + "/b"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(qn::test::readFile(folder + "/b"), "b");
    EXPECT_EQ(qn::test::readFile(folder + "/a"), "a");
}
