// What the system libraries the engine calls allocate (its JPEG 2000 and
// JPEG decoders), and what the engine takes in many small blocks, counts
// against the page's and the opening's memory bounds: a file that declares
// gigabytes is refused for memory, with that reason, and the reader holds
// no more than its 600 MB. Each file is opened in a child process of this
// binary whose address space is capped, so a reader that lets a library
// grow is caught failing rather than taking the machine's memory.
#include "DocumentSession.h"
#include "SerialQueue.h"
#include "TestEnv.h"
#include "writer_archives.h"
#include "writer_images.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using qn::DocumentSession;
using namespace qn::fx;

namespace {

constexpr const char *kChildCase = "QN_LIBRARY_MEMORY_CASE";
constexpr const char *kOutcome = "library-memory-outcome ";
constexpr long kReaderBoundKb = 600L << 10;

// ---- the child: opens the file as a tab does, draws its first page, then
// the next document's; says what each came to on its standard output.

// The first page at 600 x 600, drawn on the session's worker as a view
// has it drawn.
QImage drawOnWorker(DocumentSession &session)
{
    QImage image;
    session.queue().sync([&] { image = session.page(0)->render(QSizeF(600, 600), QRectF(0, 0, 600, 600)); });
    return image;
}

QString drawFirstPage(const QString &path)
{
    DocumentSession::OpenOptions options;
    options.measure = true;
    options.outline = true;
    const auto opening = DocumentSession::open(path, options);
    if (!opening)
        return "no opening";
    if (!opening->session)
        return "refused: " + opening->refusal;
    const QImage image = drawOnWorker(*opening->session);
    const auto why = opening->session->pageRefusal(0);
    if (why != DocumentSession::PageRefusal::None)
        return "page refused: " + DocumentSession::refusalNotice(why);
    return image.isNull() ? "not drawn" : "drawn";
}

// The next document's page: the picture on its left half, the flat grey
// of the empty codestream on its right.
QString drawNextPage(const QString &path)
{
    const QString drawn = drawFirstPage(path);
    if (drawn != "drawn")
        return drawn;
    const QImage image = drawOnWorker(*DocumentSession::open(path, {})->session);
    const QRgb picture = image.pixel(image.width() / 4, image.height() / 2);
    const QRgb grey = image.pixel(image.width() * 3 / 4, image.height() / 2);
    if (picture == qRgb(255, 255, 255) || std::abs(qGray(grey) - 128) > 8)
        return QString("drawn without its images (%1, %2)").arg(picture, 0, 16).arg(grey, 0, 16);
    return drawn;
}

void runChild(const char *spec)
{
    const QStringList paths = QString::fromLocal8Bit(spec).split('\n');
    ASSERT_EQ(paths.size(), 2);
    const QString first = drawFirstPage(paths[0]);
    const QString next = drawNextPage(paths[1]);
    std::printf("%s%s\n%snext %s\n", kOutcome, qPrintable(first), kOutcome, qPrintable(next));
    std::fflush(stdout);
}

struct ChildRun {
    bool exited = false; // on its own, with status 0
    QStringList outcomes;
    long peakKb = 0;
};

// This test in a child of at most `addressSpace` bytes, on the files; waits
// for it for minutes at most.
ChildRun runInChild(const char *test, const QString &path, const QString &next, rlim_t addressSpace)
{
    ChildRun run;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, kChildCase, std::strlen(kChildCase)) != 0)
            env.emplace_back(*e);
    env.push_back(std::string(kChildCase) + "=" + (path + "\n" + next).toStdString());
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = std::string("--gtest_filter=") + test;
    std::string self = "/proc/self/exe";
    char *argv[] = {self.data(), filter.data(), nullptr};
    int out[2];
    if (pipe(out) != 0)
        return run;
    const pid_t child = fork();
    if (child == 0) {
        const rlimit cap{addressSpace, addressSpace};
        setrlimit(RLIMIT_AS, &cap);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execve("/proc/self/exe", argv, envp.data());
        _exit(127);
    }
    close(out[1]);
    QByteArray said;
    char buffer[4096];
    pollfd p{out[0], POLLIN, 0};
    // The hang guard: minutes, far above any run's.
    while (poll(&p, 1, 5 * 60 * 1000) > 0) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        said.append(buffer, int(n));
    }
    close(out[0]);
    kill(child, SIGKILL); // ended already, unless it hung
    int status = 0;
    rusage usage{};
    if (child > 0 && wait4(child, &status, 0, &usage) == child) {
        run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.peakKb = usage.ru_maxrss;
    }
    for (const QByteArray &line : said.split('\n'))
        if (line.startsWith(kOutcome))
            run.outcomes.append(QString::fromUtf8(line.mid(int(std::strlen(kOutcome)))));
    return run;
}

} // namespace

// One row per path by which a library, or the engine's small blocks, would
// grow: each file ends within its bound with the memory reason (or draws,
// when it fits), the child stays under the reader's 600 MB, and the next
// document draws in it.
TEST(LibraryMemory, EachLibrarysFileEndsWithinItsBoundAndTheNextDocumentDraws)
{
    if (const char *spec = std::getenv(kChildCase)) {
        runChild(spec);
        return;
    }
    const QString dir = qn::test::freshFolder("library-memory");
    const QString next = dir + "/next.pdf";
    ASSERT_TRUE(qn::test::writeFile(next, pdfWithImages({{encodedPicture(800, 600, true), 800, 600, "DCTDecode"},
                                   {codestream(400, 300, 3), 400, 300, "JPXDecode"}})));
    const QString drawn = "drawn";
    const QString pageMemory = "page refused: " + DocumentSession::refusalNotice(DocumentSession::PageRefusal::Memory);
    const QString openingMemory = "refused: 文档超过上限（内存 480 MB），无法打开。";
    const struct {
        const char *name;
        const char *file;
        QByteArray bytes;
        QString outcome;
    } cases[] = {
        {"JPEG 2000 of 60,000 x 60,000 x 3 in a PDF", "square.pdf",
         pdfWithImages({{codestream(60000, 60000, 3), 60000, 60000, "JPXDecode"}}), pageMemory},
        {"JPEG 2000 of 0x7FFFFFF0 squared in a PDF", "widest.pdf",
         pdfWithImages({{codestream(0x7FFFFFF0, 0x7FFFFFF0, 1), 0x7FFFFFF0, 0x7FFFFFF0, "JPXDecode"}}), pageMemory},
        {"JPEG 2000 of 1,000 x 1,000 x 16,384 components in a PDF", "components.pdf",
         pdfWithImages({{codestream(1000, 1000, 16384), 1000, 1000, "JPXDecode"}}), pageMemory},
        {"JPEG 2000 of 4,000 x 4,000 x 40 components in a PDF", "forty.pdf",
         pdfWithImages({{codestream(4000, 4000, 40), 4000, 4000, "JPXDecode"}}), pageMemory},
        {"JPEG 2000 of 1,000 x 1,000 x 16,384 components as a comic's page", "components.cbz",
         qn::fx::zipArchive({{"page1.j2k", codestream(1000, 1000, 16384), 0, false}}), openingMemory},
        {"progressive JPEG frame of 40,000 squared", "progressive.pdf",
         pdfWithImages({{jpegFrame(40000, 40000, 3, true), 40000, 40000, "DCTDecode"}}), pageMemory},
        {"progressive JPEG frame of 20,000 squared", "progressive20k.pdf",
         pdfWithImages({{jpegFrame(20000, 20000, 3, true), 20000, 20000, "DCTDecode"}}), pageMemory},
        {"baseline JPEG frame of 65,500 squared draws small", "baseline.pdf",
         pdfWithImages({{jpegFrame(65500, 65500, 3, false), 65500, 65500, "DCTDecode"}}), drawn},
        {"a PDF of a million objects to rebuild", "rebuilt.pdf", pdfToRebuild(1000000), openingMemory},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "/" + c.file;
        ASSERT_TRUE(qn::test::writeFile(path, c.bytes));
        // The cap catches a library that grows: its allocation fails there
        // instead of swapping the machine.
        const ChildRun run = runInChild("LibraryMemory.*", path, next, rlim_t(2) << 30);
        EXPECT_TRUE(run.exited);
        ASSERT_EQ(run.outcomes.size(), 2) << qPrintable(run.outcomes.join('|'));
        EXPECT_EQ(run.outcomes[0].toStdString(), c.outcome.toStdString());
        EXPECT_EQ(run.outcomes[1].toStdString(), ("next " + drawn).toStdString());
        EXPECT_LT(run.peakKb, kReaderBoundKb);
        QFile::remove(path);
    }
}
