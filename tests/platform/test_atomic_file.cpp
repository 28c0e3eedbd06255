#include "AtomicFile.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace t = qn::test;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool isLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool link(const QString &leads, const QString &at)
{
    return ::symlink(QFile::encodeName(leads).constData(), QFile::encodeName(at).constData()) == 0;
}

QByteArray linkText(const QString &path)
{
    char text[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    return n < 0 ? QByteArray() : QByteArray(text, n);
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The reader's own files: a file replaced keeps the mode it had, a new one
// gets the mode asked for, and a link at the name is neither written
// through nor replaced.
TEST(AtomicFile, OwnFilesKeepTheirModeAndNeverMeetALink)
{
    const QString base = t::freshFolder("atomic-own");
    const struct {
        const char *what;
        int before;       // the mode of a file already there; 0: none; -1: a link to "victim"
        bool written;
        mode_t after;     // the mode at the name afterwards (for a write)
    } cases[] = {
        {"a new file", 0, true, 0600},
        {"a file of the owner only", 0600, true, 0600},
        {"a file others may read", 0644, true, 0644},
        {"a file of the group", 0640, true, 0640},
        {"a link at the name", -1, false, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = base + QStringLiteral("/%1").arg(n++);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/file", victim = folder + "/victim";
        ASSERT_TRUE(t::writeFile(victim, "victim"));
        ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0640), 0);
        if (c.before > 0) {
            ASSERT_TRUE(t::writeFile(path, "old"));
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.before)), 0);
        } else if (c.before < 0) {
            ASSERT_TRUE(link("victim", path));
        }
        errno = 0;
        EXPECT_EQ(qn::writeFileAtomically(path, "new", 0600), c.written) << std::strerror(errno);
        EXPECT_EQ(t::readFile(victim), "victim") << "nothing written through a link";
        EXPECT_EQ(modeOf(victim), mode_t(0640));
        if (c.written) {
            EXPECT_EQ(t::readFile(path), "new");
            EXPECT_EQ(modeOf(path), c.after);
            EXPECT_FALSE(isLink(path));
        } else {
            EXPECT_EQ(errno, ELOOP);
            EXPECT_TRUE(isLink(path)) << "the link stays where it was";
        }
        EXPECT_EQ(entriesOf(folder), (QStringList{"file", "victim"})) << "no temporary left";
    }
}

// A file the user chose: a link at its name leads the write to the file it
// points to, which keeps its mode, and the link stays. Links that lead
// nowhere a file can be replaced refuse the write and leave everything.
TEST(AtomicFile, AFileTheUserChoseIsWrittenWhereItsLinkLeads)
{
    const QString base = t::freshFolder("atomic-followed");
    const struct {
        const char *what;
        const char *leads;    // what the link at "chosen/out" holds
        const char *written;  // the file that receives the bytes, from base; null: none
        int error;
    } cases[] = {
        {"a link to a file beside it", "victim", "chosen/victim", 0},
        {"a link to a file in another folder", "../elsewhere/victim", "elsewhere/victim", 0},
        {"a link to a link to a file", "../elsewhere/hop", "elsewhere/victim", 0},
        {"a link to a name not taken", "../elsewhere/new", "elsewhere/new", 0},
        {"a link to a folder", "../elsewhere", nullptr, EISDIR},
        {"a link to itself", "out", nullptr, ELOOP},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = base + QStringLiteral("/%1").arg(n++);
        ASSERT_TRUE(QDir().mkpath(root + "/chosen"));
        ASSERT_TRUE(QDir().mkpath(root + "/elsewhere"));
        for (const QString &victim : {root + "/chosen/victim", root + "/elsewhere/victim"}) {
            ASSERT_TRUE(t::writeFile(victim, "victim"));
            ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
        }
        ASSERT_TRUE(link("victim", root + "/elsewhere/hop"));
        const QString chosen = root + "/chosen/out";
        ASSERT_TRUE(link(QString::fromUtf8(c.leads), chosen));
        const QStringList before[] = {entriesOf(root + "/chosen"), entriesOf(root + "/elsewhere")};

        qn::AtomicFile file;
        errno = 0;
        const bool created = file.create(chosen, qn::kSystemFileMode, qn::LinkAtTarget::Followed);
        ASSERT_EQ(created, c.written != nullptr) << std::strerror(errno);
        if (created) {
            ASSERT_EQ(::write(file.handle(), "printed", 7), 7);
            ASSERT_TRUE(file.commit()) << std::strerror(errno);
        } else {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_TRUE(isLink(chosen)) << "the link stays";
        EXPECT_EQ(linkText(chosen), c.leads);
        for (const char *victim : {"chosen/victim", "elsewhere/victim"}) {
            const bool isWritten = c.written && std::strcmp(c.written, victim) == 0;
            EXPECT_EQ(t::readFile(root + "/" + victim), isWritten ? "printed" : "victim") << victim;
            EXPECT_EQ(modeOf(root + "/" + victim), mode_t(0600)) << victim << ": its mode kept";
        }
        // Nothing beside the files but what the write made.
        QStringList after[] = {entriesOf(root + "/chosen"), entriesOf(root + "/elsewhere")};
        if (c.written && std::strcmp(c.written, "elsewhere/new") == 0) {
            EXPECT_TRUE(after[1].removeOne("new"));
            EXPECT_EQ(modeOf(root + "/elsewhere/new") & 0600, mode_t(0600));
        }
        EXPECT_EQ(after[0], before[0]);
        EXPECT_EQ(after[1], before[1]);
    }
}

// A write dropped before its commit leaves no temporary, and the target
// as it was; two writes under way at once never share a temporary.
TEST(AtomicFile, AnUncommittedWriteLeavesNothingAndTemporariesAreNeverShared)
{
    const QString folder = t::freshFolder("atomic-dropped");
    const QString path = folder + "/file";
    ASSERT_TRUE(t::writeFile(path, "old"));
    {
        qn::AtomicFile first, second;
        ASSERT_TRUE(first.create(path));
        ASSERT_TRUE(second.create(path));
        EXPECT_EQ(entriesOf(folder).size(), 3);
        ASSERT_EQ(::write(first.handle(), "first", 5), 5);
        ASSERT_EQ(::write(second.handle(), "second", 6), 6);
        second.discard();
        EXPECT_EQ(entriesOf(folder).size(), 2);
    }
    EXPECT_EQ(entriesOf(folder), QStringList{"file"});
    EXPECT_EQ(t::readFile(path), "old");
}

// A write its folder refuses (no permission, an immutable folder) fails
// with the folder's own refusal in errno, also once the writer is gone, so
// its caller tells the user why rather than taking it for a folder gone;
// the target stays as it was and nothing is left beside it.
TEST(AtomicFile, AWriteItsFolderRefusesTellsTheRefusal)
{
    const QString base = t::freshFolder("atomic-refused");
    const struct {
        const char *what;
        bool existing; // a file already at the name
        std::function<bool(const QString &)> write;
    } cases[] = {
        {"a new file", false, [](const QString &path) { return qn::writeFileAtomically(path, "new", 0600); }},
        {"a file replaced", true, [](const QString &path) { return qn::writeFileAtomically(path, "new", 0600); }},
        {"a file appended to", true,
         [](const QString &path) {
             QFile source(path);
             return source.open(QIODevice::ReadOnly) &&
                    qn::appendFileAtomically(path, source.handle(), source.size(), "tail");
         }},
        {"a file reached through a link the user chose", true,
         [](const QString &path) {
             const QString chosen = QFileInfo(path).absolutePath() + ".chosen";
             if (!link(path, chosen))
                 return true;
             qn::AtomicFile file;
             return file.create(chosen, qn::kSystemFileMode, qn::LinkAtTarget::Followed);
         }},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = base + QStringLiteral("/%1").arg(n++);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/file";
        if (c.existing) {
            ASSERT_TRUE(t::writeFile(path, "old"));
        }
        const QStringList before = entriesOf(folder);
        const t::UnwritableFolder locked(folder);
        if (locked.error() == 0)
            GTEST_SKIP() << "no folder can be made unwritable here";
        errno = 0;
        EXPECT_FALSE(c.write(path));
        EXPECT_EQ(errno, locked.error()) << std::strerror(errno);
        EXPECT_EQ(t::readFile(path), c.existing ? "old" : "");
        EXPECT_EQ(entriesOf(folder), before) << "no temporary left";
    }
}
