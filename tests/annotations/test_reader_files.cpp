// The files of the reader's own folders under one rule, whatever is put in
// a file's place: anything but a regular file (a link to a file or a
// folder elsewhere, a link to nothing, a folder, a FIFO, a socket, a
// device) is set aside unopened as "<name>.unreadable-<time>", told once,
// and the reader goes on with a fresh file; nothing outside the folder is
// read or written through a link. Each kind in the place of each file:
// settings, the annotation store, cache files, the history database and
// each file SQLite keeps beside it.
#include "AppPaths.h"
#include "AtomicFile.h"
#include "FifoWatch.h"
#include "MuPostilParserTool.h"
#include "OwnFiles.h"
#include "Plist.h"
#include "SQLTool.h"
#include "SaveFailures.h"
#include "SettingsFile.h"
#include "TestEnv.h"
#include "posted_so_far.h"
#include "support_postil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using qn::test::readFile;
using qn::test::writeFile;

const QByteArray kTheirs = "bytes of a file that is not the reader's\n";

enum class Kind { LinkToFile, LinkToFolder, LinkToNothing, Folder, Fifo, Socket, Device };

struct Place {
    const char *name;
    Kind kind;
};

mode_t typeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

mode_t typeOfKind(Kind kind)
{
    switch (kind) {
    case Kind::LinkToFile:
    case Kind::LinkToFolder:
    case Kind::LinkToNothing:
        return S_IFLNK;
    case Kind::Folder:
        return S_IFDIR;
    case Kind::Fifo:
        return S_IFIFO;
    case Kind::Socket:
        return S_IFSOCK;
    case Kind::Device:
        return S_IFCHR;
    }
    return 0;
}

// Puts the kind of thing at path; elsewhere is a folder outside the
// reader's, holding "theirs" (a file) and "their-folder". False when this
// machine cannot make it (a device without the right to).
bool makeThing(Kind kind, const QString &path, const QString &elsewhere)
{
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Kind::LinkToFile:
        return QFile::link(elsewhere + "/theirs", path);
    case Kind::LinkToFolder:
        return QFile::link(elsewhere + "/their-folder", path);
    case Kind::LinkToNothing:
        return QFile::link(elsewhere + "/nothing", path);
    case Kind::Folder:
        return QDir().mkpath(path) && writeFile(path + "/inside", kTheirs);
    case Kind::Fifo:
        return qn::test::makeFifo(path);
    case Kind::Socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }
    case Kind::Device:
        return ::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    }
    return false;
}

class Told {
public:
    Told()
    {
        // What earlier tests told with no sink set is shown to the first
        // sink: not to this one.
        qn::setSaveFailureSink([](const QString &) {});
        EXPECT_TRUE(qn::test::deliverPostedSoFar());
        qn::resetSaveFailures();
        qn::setSaveFailureSink([this](const QString &text) { texts << text; });
    }
    ~Told() { qn::setSaveFailureSink({}); }
    // What was told so far, every notice posted until now delivered.
    QStringList settle()
    {
        EXPECT_TRUE(qn::test::deliverPostedSoFar());
        return texts;
    }
    QStringList texts;
};

// One file of the reader's: where it lies in a fresh folder, and a use of
// it that reads it and then proves the reader goes on (writes and reads
// back through its own code).
struct ReaderFile {
    const char *name;
    std::function<QString(const QString &folder)> place;
    // Called before the thing is put in place (a database to find again).
    std::function<void(const QString &folder)> before;
    std::function<void(const QString &folder, const QString &path)> use;
};

qn::HistoryFileModel historyRow(const char *tag)
{
    qn::HistoryFileModel m;
    m.fileId = QStringLiteral("0");
    m.type = QStringLiteral("local");
    m.fileName = QStringLiteral("name");
    m.fileCachePath = QString::fromUtf8(tag);
    m.fileRealPath = QStringLiteral("/home/u/") + QString::fromUtf8(tag) + QStringLiteral(".pdf");
    m.currentPage = 0;
    m.createTime = QStringLiteral("100");
    return m;
}

ReaderFile databaseFile(const char *name, const char *suffix)
{
    return {name, [suffix](const QString &folder) { return folder + "/reader.sqlite" + suffix; },
            [](const QString &folder) {
                qn::SQLTool store(folder);
                qn::HistoryFileModel kept = historyRow("kept");
                store.insertDataWithHistoryFileModel(kept);
            },
            [suffix](const QString &folder, const QString &) {
                qn::SQLTool store(folder);
                qn::HistoryFileModel added = historyRow("added");
                store.insertDataWithHistoryFileModel(added);
                // The database itself set aside, a fresh one holds only the
                // new row; a file beside it set aside, the old row stays.
                QStringList tags;
                for (const qn::HistoryFileModel &m : store.searchHistoryFileModel())
                    tags << m.fileCachePath.value_or(QString());
                tags.sort();
                EXPECT_EQ(tags, *suffix ? QStringList({"added", "kept"}) : QStringList({"added"}));
            }};
}

} // namespace

TEST(ReaderFiles, AnythingButARegularFileInAFilesPlaceIsSetAsideToldAndReplaced)
{
    const Place kinds[] = {
        {"a link to a file elsewhere", Kind::LinkToFile},
        {"a link to a folder elsewhere", Kind::LinkToFolder},
        {"a link to nothing", Kind::LinkToNothing},
        {"a folder", Kind::Folder},
        {"a FIFO", Kind::Fifo},
        {"a socket", Kind::Socket},
        {"a device", Kind::Device},
    };
    const ReaderFile files[] = {
        {"a settings file", [](const QString &folder) { return folder + "/screenInfo.plist"; }, {},
         [](const QString &, const QString &path) {
             EXPECT_TRUE(qn::readSettingsFile(path).isEmpty());
             ASSERT_TRUE(qn::writeSettingsFile(path, {{"k", 1}}));
             EXPECT_EQ(qn::readSettingsFile(path).value("k").toInt(), 1);
         }},
        {"the annotation store",
         [](const QString &folder) {
             return qn::MuPostilParserTool::storePathForKey(QFileInfo(folder).fileName());
         },
         {},
         [](const QString &folder, const QString &path) {
             const QString key = QFileInfo(folder).fileName();
             qn::PostilManager m = qn::MuPostilParserTool::loadFileWithFileNumber(key, QStringLiteral("local"));
             ASSERT_TRUE(m->storeWritable);
             EXPECT_TRUE(m->sections.isEmpty());
             ASSERT_TRUE(qn::test::saved(m, qn::MuPostilParserTool::addSection(qn::test::underlineRecord(), m, false)))
                 << m->lastFailure.toStdString();
             m.reset();
             EXPECT_EQ(readFile(path), qn::test::underlineBlock() + "\n\n");
         }},
        {"a cache file (a document's stored page sizes)",
         [](const QString &folder) { return folder + "/pageSize.plist"; }, {},
         [](const QString &, const QString &path) {
             EXPECT_FALSE(qn::plistReadFile(path, 1 << 20).isValid());
             ASSERT_TRUE(qn::plistWriteFile(path, QVariantList{1, 2}));
             EXPECT_EQ(qn::plistReadFile(path, 1 << 20).toList().size(), 2);
         }},
        {"a small record (an owner record, a folder's description)",
         [](const QString &folder) { return folder + "/owner.plist"; }, {},
         [](const QString &, const QString &path) {
             QFile file;
             EXPECT_EQ(qn::openReaderFile(file, path), qn::OwnFileOpen::Absent);
             ASSERT_TRUE(qn::writeFileAtomically(path, "record"));
             EXPECT_EQ(qn::openReaderFile(file, path), qn::OwnFileOpen::Opened);
             EXPECT_EQ(file.readAll(), QByteArray("record"));
         }},
        databaseFile("the history database", ""),
        databaseFile("the database's journal", "-journal"),
        databaseFile("the database's write-ahead log", "-wal"),
        databaseFile("the database's shared memory index", "-shm"),
    };
    for (const ReaderFile &file : files) {
        for (const Place &kind : kinds) {
            SCOPED_TRACE(file.name);
            SCOPED_TRACE(kind.name);
            const QString elsewhere = qn::test::freshFolder("elsewhere");
            ASSERT_TRUE(writeFile(elsewhere + "/theirs", kTheirs));
            ASSERT_TRUE(QDir().mkpath(elsewhere + "/their-folder"));
            const QString folder = qn::cacheFolder() + "/" + QFileInfo(qn::test::freshFolder("reader-files")).fileName();
            ASSERT_TRUE(QDir().mkpath(folder));
            if (file.before)
                file.before(folder);
            const QString path = file.place(folder);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile::remove(path);
            if (!makeThing(kind.kind, path, elsewhere)) {
                ASSERT_EQ(kind.kind, Kind::Device) << "only a device may be beyond this machine's rights";
                continue;
            }
            QString target;
            if (kind.kind == Kind::LinkToFile || kind.kind == Kind::LinkToFolder || kind.kind == Kind::LinkToNothing)
                target = QFile::symLinkTarget(path);

            Told told;
            // Past minutes the FIFO is fed: the use hung on it.
            EXPECT_TRUE(qn::test::returnsWithin(180000, {path}, [&] { file.use(folder, path); }));

            // Set aside as it was, unopened: a link stays the same link.
            const QFileInfo info(path);
            const QStringList aside =
                QDir(info.path()).entryList({info.fileName() + ".unreadable-*"}, QDir::AllEntries | QDir::System);
            ASSERT_EQ(aside.size(), 1);
            const QString asidePath = info.path() + "/" + aside[0];
            EXPECT_EQ(typeOf(asidePath), typeOfKind(kind.kind));
            if (!target.isEmpty()) {
                EXPECT_EQ(QFile::symLinkTarget(asidePath), target);
            }
            if (kind.kind == Kind::Folder) {
                EXPECT_EQ(readFile(asidePath + "/inside"), kTheirs);
            }
            // In its place a regular file of the folder's own, or nothing.
            const mode_t now = typeOf(path);
            EXPECT_TRUE(now == 0 || now == S_IFREG) << now;
            // Nothing elsewhere was read as the reader's or written.
            EXPECT_EQ(readFile(elsewhere + "/theirs"), kTheirs);
            EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                      QStringList({"their-folder", "theirs"}));
            EXPECT_TRUE(QDir(elsewhere + "/their-folder").isEmpty());
            // Told once, naming the file and where it went.
            const QStringList texts = told.settle();
            ASSERT_EQ(texts.size(), 1) << texts.join('\n').toStdString();
            EXPECT_TRUE(texts[0].contains(path)) << texts[0].toStdString();
            EXPECT_TRUE(texts[0].contains(aside[0])) << texts[0].toStdString();
        }
    }
}
