// A panel's download into a chosen file, against the fake site: resumes
// after a cut, replaces the target only when whole, leaves it otherwise.
#include "FakeSite.h"
#include "PanelDownload.h"
#include "TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qn;
using namespace qn::test;
using qn::fakesite::FakeSite;
using qn::fakesite::Reply;
using qn::fakesite::Request;

namespace {

QByteArray fiveMegabytes()
{
    QByteArray bytes(5 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(40);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

struct Outcome {
    QList<double> percents;
    std::optional<bool> completed;
};

// Runs one download to target and waits for its end.
Outcome download(const QString &address, const QString &target)
{
    Outcome outcome;
    PanelDownload::start(
        address, target, [&](double percent) { outcome.percents.append(percent); },
        [&](bool completed) { outcome.completed = completed; });
    waitUntil([&] { return outcome.completed.has_value(); });
    return outcome;
}

// Only the target remains in its folder: no temporary file is left.
QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(PanelDownload, CutOnceResumesAndReplacesTheOldFile)
{
    FakeSite site;
    ASSERT_TRUE(site.start());
    const QByteArray bytes = fiveMegabytes();
    site.serveCutOnce("/file.pdf", bytes, 1024 * 1024);
    const QString folder = freshFolder("cut-once");
    const QString target = folder + "/saved.pdf";
    ASSERT_TRUE(writeFile(target, "the old file"));

    const Outcome outcome = download(site.url("/file.pdf"), target);
    ASSERT_EQ(outcome.completed, true);
    EXPECT_EQ(md5(readFile(target)), md5(bytes));
    EXPECT_EQ(folderEntries(folder), QStringList{"saved.pdf"});
    // The last request continued where the cut one broke off.
    const QList<Request> requests = site.requests("/file.pdf");
    ASSERT_GE(requests.size(), 2);
    EXPECT_EQ(requests.first().header("range"), "bytes=0-");
    EXPECT_TRUE(requests.last().header("range").startsWith("bytes="));
    EXPECT_NE(requests.last().header("range"), "bytes=0-");
    ASSERT_FALSE(outcome.percents.isEmpty());
    EXPECT_TRUE(std::is_sorted(outcome.percents.begin(), outcome.percents.end()));
    EXPECT_DOUBLE_EQ(outcome.percents.last(), 100.0);
}

TEST(PanelDownload, AFailedDownloadLeavesTheOldFile)
{
    FakeSite site;
    ASSERT_TRUE(site.start());
    const QByteArray bytes = fiveMegabytes();
    site.on("/refused.pdf", [](const Request &) { return Reply::withStatus(403, "no"); });
    // Cut every time: each resume makes progress, but the resumes run out.
    site.on("/always-cut.pdf", [bytes](const Request &r) { return FakeSite::rangeReply(r, bytes).cutAfter(64 * 1024); });
    site.on("/dropped.pdf", [](const Request &) { return Reply::dropped(); });

    for (const char *path : {"/refused.pdf", "/always-cut.pdf", "/dropped.pdf", "/missing.pdf"}) {
        SCOPED_TRACE(path);
        const QString folder = freshFolder(QStringLiteral("failed") + QString::fromLatin1(path).replace('/', '-'));
        const QString target = folder + "/saved.pdf";
        ASSERT_TRUE(writeFile(target, "the old file"));
        const Outcome outcome = download(site.url(path), target);
        EXPECT_EQ(outcome.completed, false);
        EXPECT_EQ(readFile(target), "the old file");
        EXPECT_EQ(folderEntries(folder), QStringList{"saved.pdf"});
    }
    // Six attempts at most for the one that kept breaking off (the network
    // stack may send a GET twice when its connection drops).
    EXPECT_LE(site.hitCount("/always-cut.pdf"), 12);
    EXPECT_GE(site.hitCount("/always-cut.pdf"), 2);
}

TEST(PanelDownload, NewFileInAnEmptyFolder)
{
    FakeSite site;
    ASSERT_TRUE(site.start());
    site.serve("/small.pdf", "%PDF-1.4 small");
    const QString folder = freshFolder("new-file");
    const Outcome outcome = download(site.url("/small.pdf"), folder + "/new.pdf");
    ASSERT_EQ(outcome.completed, true);
    EXPECT_EQ(readFile(folder + "/new.pdf"), "%PDF-1.4 small");
    EXPECT_EQ(folderEntries(folder), QStringList{"new.pdf"});
}

// A download over an earlier file keeps that file's mode; a target that is
// a link to a file (in another folder) has that file replaced, the link
// kept.
TEST(PanelDownload, ReplacingAFileKeepsItsModeAndALinkLeadsTheBytesWhereItPoints)
{
    FakeSite site;
    ASSERT_TRUE(site.start());
    site.serve("/small.pdf", "%PDF-1.4 small");
    const auto modeOf = [](const QString &path) {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const struct {
        const char *what;
        bool throughLink;
        int mode;
    } cases[] = {
        {"a file of the owner only", false, 0600},
        {"a file of the group", false, 0640},
        {"a link to a file elsewhere", true, 0600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = freshFolder("download-mode"), elsewhere = freshFolder("download-elsewhere");
        const QString target = folder + "/saved.pdf";
        const QString file = c.throughLink ? elsewhere + "/kept.pdf" : target;
        ASSERT_TRUE(writeFile(file, "the old file"));
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode_t(c.mode)), 0);
        if (c.throughLink)
            ASSERT_TRUE(QFile::link(file, target));

        ASSERT_EQ(download(site.url("/small.pdf"), target).completed, true);
        EXPECT_EQ(readFile(file), "%PDF-1.4 small");
        EXPECT_EQ(modeOf(file), c.mode);
        EXPECT_EQ(QFileInfo(target).isSymLink(), c.throughLink);
        EXPECT_EQ(folderEntries(folder), QStringList{"saved.pdf"});
        EXPECT_EQ(folderEntries(elsewhere), c.throughLink ? QStringList{"kept.pdf"} : QStringList{});
    }
}
