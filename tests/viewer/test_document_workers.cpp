// Each document's engine work runs in a worker process of its own: whatever
// a document's bytes do there (crash the engine, spin in a library no stop
// reaches, allocate past every bound), the reader lives, the tab is told
// why, the worker is gone once its stop is not honoured, and the next
// document draws.
#include "DocumentSession.h"
#include "EngineGlobals.h"
#include "RemoteDocument.h"
#include "ScreenScale.h"
#include "SerialQueue.h"
#include "TestEnv.h"
#include "WorkerConfinement.h"
#include "fixture_documents.h"
#include "support_viewer.h"
#include "writer_archives.h"
#include "writer_fonts.h"
#include "writer_images.h"
#include "writer_padded_pdf.h"
#include "writer_swf.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>

using qn::DocumentSession;
using qn::RemoteDocument;
namespace t = qn::test;

namespace {

constexpr int kHangGuardMs = 180000;

// The processor time of this process's busiest worker child, in ms.
int64_t busiestWorkerMs()
{
    int64_t most = 0;
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || !line.contains("(quillnest-worke"))
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13 || fields.at(1).toInt() != getpid())
            continue;
        most = std::max<int64_t>(most, (fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000 / ticks);
    }
    return most;
}

bool gone(int pid)
{
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// Worker processes for every document opened during the test, and the
// bounds back to their defaults after it.
class DocumentWorkers : public ::testing::Test {
protected:
    void SetUp() override { DocumentSession::useWorkerProcesses(QStringLiteral(QN_WORKER_PROGRAM)); }
    void TearDown() override
    {
        DocumentSession::useWorkerProcesses({});
        DocumentSession::setOpenTurnCostForTesting(0);
        DocumentSession::setWorkTurnLimitForTesting(0);
        DocumentSession::setWorkTurnMemoryForTesting(0);
        qn::setEngineWorkerStackForTesting(0);
    }

    // Opens on a queue of its own as a tab does; with `closeWhenBusy` the
    // opening's owner (its tab) goes once the worker is deep in its work.
    std::shared_ptr<DocumentSession::Opening> openAsTab(const QString &path, bool closeWhenBusy, bool &ended)
    {
        auto *owner = new QObject;
        auto done = std::make_shared<std::pair<bool, std::shared_ptr<DocumentSession::Opening>>>();
        DocumentSession::openAsync(path, {.measure = true, .outline = true}, owner, [done](const auto &result) {
            done->first = true;
            done->second = result;
        });
        if (closeWhenBusy) {
            EXPECT_TRUE(t::waitUntil([] { return busiestWorkerMs() > 1000; }, kHangGuardMs));
            delete owner;
            ended = true;
            return nullptr;
        }
        ended = t::waitUntil([&] { return done->first; }, kHangGuardMs);
        delete owner;
        return done->second;
    }

    // Draws the page on the session's queue; cancelled once the worker is
    // deep in its work when asked. True once the draw ended.
    static bool draw(const std::shared_ptr<DocumentSession> &session, int page, bool cancelWhenBusy, QImage *out,
                     const std::function<void()> &whenBusy = nullptr)
    {
        const auto cancel = std::make_shared<std::atomic<bool>>(false);
        const auto ended = std::make_shared<std::atomic<bool>>(false);
        const auto image = std::make_shared<QImage>();
        session->queue().async([=] {
            *image = session->page(page)->render(QSizeF(200, 200), QRectF(0, 0, 200, 200), 1, cancel.get());
            *ended = true;
        });
        if (cancelWhenBusy || whenBusy) {
            EXPECT_TRUE(t::waitUntil([] { return busiestWorkerMs() > 1000; }, kHangGuardMs));
            if (whenBusy)
                whenBusy();
            else
                *cancel = true;
        }
        const bool done = t::waitUntil([&] { return ended->load(); }, kHangGuardMs);
        if (out)
            *out = *image;
        return done;
    }

    // The reader goes on: another document opens in a worker of its own
    // and draws.
    void nextDocumentDraws()
    {
        const QString next = t::writeDrawnPdf(t::freshFolder("next") + "/next.pdf",
                                              {{200, 200, "0 0 1 rg 0 0 200 200 re f\n", 1}});
        const std::shared_ptr<DocumentSession::Opening> opened = DocumentSession::open(next, {});
        ASSERT_TRUE(opened && opened->session);
        EXPECT_GT(opened->session->workerPid(), 0);
        QImage drawn;
        ASSERT_TRUE(draw(opened->session, 0, false, &drawn));
        ASSERT_FALSE(drawn.isNull());
        EXPECT_EQ(drawn.pixelColor(100, 100), QColor(0, 0, 255));
    }
};

QByteArray bookOf(const QByteArray &chapter)
{
    return qn::fx::epub(chapter);
}

} // namespace

TEST_F(DocumentWorkers, ABookThatCrashesTheEngineIsRefusedAndTheReaderGoesOn)
{
    // The chapter's XHTML parse fails; the engine's HTML5 parser, tried
    // next, reads address 0.
    const QString path = t::freshFolder("crash") + "/crash.epub";
    ASSERT_TRUE(t::writeFile(path, bookOf("</><vp>")));
    bool ended = false;
    const auto opened = openAsTab(path, false, ended);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->session);
    EXPECT_EQ(opened->failure(), qn::OpenFailure::OverLimit);
    EXPECT_EQ(opened->notice(), QStringLiteral("文档处理时出错（SIGSEGV，内存访问错误），无法打开。"));
    EXPECT_EQ(RemoteDocument::liveProcesses(), 0);
    nextDocumentDraws();
}

TEST_F(DocumentWorkers, WorkNoStopReachesEndsWithItsWorker)
{
    const QString dir = t::freshFolder("spins");
    const QString marks = dir + "/marks.epub";
    // One letter and eight million combining marks: shaped as one word.
    QByteArray word = "a";
    const QByteArray mark = QStringLiteral("\u0301").toUtf8();
    word += mark.repeated(8000000);
    ASSERT_TRUE(t::writeFile(marks, bookOf(qn::fx::xhtml({}, "<p>" + word + "</p>"))));
    const QString glyphs = dir + "/glyphs.pdf";
    ASSERT_TRUE(t::writeFile(glyphs, qn::fx::pdfWithTrueTypeFont(qn::fx::compositeBombTtf(5000))));

    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "its tab closed" : "past its time");
        DocumentSession::setOpenTurnCostForTesting(closed ? 0 : 2000);
        DocumentSession::setWorkTurnLimitForTesting(closed ? 0 : 2000);
        {
            SCOPED_TRACE("shaping the marks as the book opens");
            bool ended = false;
            const auto opened = openAsTab(marks, closed, ended);
            ASSERT_TRUE(ended);
            if (!closed) {
                ASSERT_TRUE(opened);
                EXPECT_EQ(opened->failure(), qn::OpenFailure::OverLimit);
                EXPECT_EQ(opened->notice(), QStringLiteral("文档排版超过上限（2 秒），无法打开。"));
            }
            EXPECT_TRUE(t::waitUntil([] { return RemoteDocument::liveProcesses() == 0; }, kHangGuardMs));
        }
        {
            SCOPED_TRACE("loading the glyph's components as its page draws");
            const auto opened = DocumentSession::open(glyphs, {});
            ASSERT_TRUE(opened && opened->session);
            const std::shared_ptr<DocumentSession> session = opened->session;
            const int first = session->workerPid();
            QImage image;
            ASSERT_TRUE(draw(session, 0, closed, &image));
            EXPECT_TRUE(image.isNull());
            EXPECT_TRUE(gone(first)) << "the worker that did not stop is ended";
            if (!closed) {
                EXPECT_EQ(session->pageRefusal(0), DocumentSession::PageRefusal::Time);
                EXPECT_EQ(session->page(0)->refusalNotice(), QStringLiteral("页面超过上限（2 秒），无法显示。"));
            } else {
                EXPECT_EQ(session->pageRefusal(0), DocumentSession::PageRefusal::None);
            }
            // The rest of the document draws, through a new worker.
            QImage second;
            ASSERT_TRUE(draw(session, 1, false, &second));
            ASSERT_FALSE(second.isNull());
            EXPECT_EQ(second.pixelColor(50, 150), QColor(0, 0, 255));
            EXPECT_NE(session->workerPid(), first);
        }
        nextDocumentDraws();
    }
}

// Content nested past the stack of the worker's engine thread, in the
// recursions that enter no try at each level: the worker's stack overflows,
// and that is told as nested too deep (not as a crash); the worker is gone
// and the next document draws. Nested a tenth as deep, the same content
// opens and draws in a worker.
TEST_F(DocumentWorkers, ContentNestedPastTheStackIsToldAsNestedTooDeep)
{
    using qn::fx::epub;
    using qn::fx::repeated;
    using qn::fx::xhtml;
    // An ordinary thread's stack in the worker, so content passes it within
    // seconds; the engine's own stack holds all of these (they open).
    qn::setEngineWorkerStackForTesting(size_t(8) << 20);
    const QString dir = t::freshFolder("nested-past-the-stack");
    const auto nested = [](const QByteArray &open, const QByteArray &inside, const QByteArray &close, int depth) {
        return repeated(open, depth) + inside + repeated(close, depth);
    };
    const struct {
        const char *what;
        const char *file;
        std::function<bool(const QString &path, int depth)> write;
        int past; // levels past the stack
    } rows[] = {
        {"HTML elements in elements", "page.html",
         [&](const QString &path, int d) {
             return t::writeFile(path, "<html><body>" + nested("<div>", "x", "</div>", d) + "</body></html>");
         },
         20000},
        {"SVG groups in groups, a chapter's picture", "picture.epub",
         [&](const QString &path, int d) {
             return t::writeFile(
                 path, epub(xhtml({}, "<p><img src=\"i.svg\" alt=\"\"/></p>"),
                            {{std::string("i.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">" +
                                                        nested("<g>", "<rect width=\"10\" height=\"10\"/>", "</g>", d) +
                                                        "</svg>"}}));
         },
         120000},
        {"a book's elements", "book.epub",
         [&](const QString &path, int d) { return !t::writeNestedEpub(path, d).isEmpty(); }, 20000},
    };
    for (const auto &row : rows) {
        for (const bool past : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (past ? ", past the stack" : ", a tenth as deep"));
            const QString path = dir + "/" + (past ? "past-" : "within-") + row.file;
            ASSERT_TRUE(row.write(path, past ? row.past : row.past / 10));
            bool ended = false;
            const auto opened = openAsTab(path, false, ended);
            ASSERT_TRUE(ended);
            ASSERT_TRUE(opened);
            if (past) {
                EXPECT_FALSE(opened->session);
                EXPECT_EQ(opened->notice(), QStringLiteral("文档超过上限（嵌套过深），无法打开。"));
                EXPECT_TRUE(t::waitUntil([] { return RemoteDocument::liveProcesses() == 0; }, kHangGuardMs));
            } else {
                ASSERT_TRUE(opened->session) << opened->notice().toStdString();
                QImage image;
                ASSERT_TRUE(draw(opened->session, 0, false, &image));
                EXPECT_FALSE(image.isNull());
                EXPECT_EQ(opened->session->pageRefusal(0), DocumentSession::PageRefusal::None);
            }
        }
        nextDocumentDraws();
    }
}

// Loops in the engine that allocate nothing and enter no try: a stop (the
// tab closed, the view gone, the time bound) is not heard there, so the
// worker is ended past its grace, the bound's reason is told, and the next
// document draws.
TEST_F(DocumentWorkers, LoopsThatAllocateNothingEndWithTheirWorker)
{
    using qn::fx::Padding;
    // A hundred GiB of spaces in a file of a quarter MB: lexed for most of
    // an hour.
    constexpr uint64_t kEndless = uint64_t(100) << 30;
    const QString dir = t::freshFolder("loops");
    const struct {
        const char *loop;
        Padding padding;
        bool atOpening;
    } rows[] = {
        {"lexing a page's padded contents", Padding::PageContents, false},
        {"lexing the page tree's padded object stream as the pages are counted", Padding::PageTree, true},
    };
    for (const auto &row : rows) {
        const QString path = dir + "/padded.pdf";
        ASSERT_TRUE(t::writeFile(path, qn::fx::paddedPdf(row.padding, kEndless)));
        for (const bool closed : {true, false}) {
            SCOPED_TRACE(std::string(row.loop) + (closed ? ", closed" : ", past its time"));
            DocumentSession::setOpenTurnCostForTesting(closed ? 0 : 300);
            DocumentSession::setWorkTurnLimitForTesting(closed ? 0 : 300);
            if (row.atOpening) {
                bool ended = false;
                const auto opened = openAsTab(path, closed, ended);
                ASSERT_TRUE(ended);
                if (!closed) {
                    ASSERT_TRUE(opened);
                    EXPECT_FALSE(opened->session);
                    EXPECT_EQ(opened->notice(), QStringLiteral("文档排版超过上限（0.3 秒），无法打开。"));
                }
            } else {
                const auto opened = DocumentSession::open(path, {});
                ASSERT_TRUE(opened && opened->session);
                const std::shared_ptr<DocumentSession> session = opened->session;
                const int pid = session->workerPid();
                QImage image;
                ASSERT_TRUE(draw(session, 0, closed, &image));
                EXPECT_TRUE(image.isNull());
                EXPECT_TRUE(gone(pid)) << "the worker that did not stop is ended";
                if (closed) {
                    EXPECT_EQ(session->pageRefusal(0), DocumentSession::PageRefusal::None);
                } else {
                    EXPECT_EQ(session->pageRefusal(0), DocumentSession::PageRefusal::Time);
                    EXPECT_EQ(session->page(0)->refusalNotice(), QStringLiteral("页面超过上限（0.3 秒），无法显示。"));
                }
            }
            EXPECT_TRUE(t::waitUntil([] { return RemoteDocument::liveProcesses() == 0; }, kHangGuardMs));
            nextDocumentDraws();
        }
    }
}

TEST_F(DocumentWorkers, ACrashWhileAPageDrawsRefusesThatPageAndTheRestDraws)
{
    const QString path = t::freshFolder("page-crash") + "/glyphs.pdf";
    ASSERT_TRUE(t::writeFile(path, qn::fx::pdfWithTrueTypeFont(qn::fx::compositeBombTtf(5000))));
    const auto opened = DocumentSession::open(path, {});
    ASSERT_TRUE(opened && opened->session);
    const std::shared_ptr<DocumentSession> session = opened->session;
    const int first = session->workerPid();
    QImage image;
    // The worker ends by a signal mid-draw, as a fault in a library would end it.
    ASSERT_TRUE(draw(session, 0, false, &image, [first] { kill(first, SIGSEGV); }));
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(session->pageRefusal(0), DocumentSession::PageRefusal::Crash);
    EXPECT_EQ(session->page(0)->refusalNotice(), QStringLiteral("页面处理时出错（SIGSEGV，内存访问错误），无法显示。"));
    // Refused until the document is opened again: no second worker dies on it.
    ASSERT_TRUE(draw(session, 0, false, &image));
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(session->workerPid(), 0) << "no worker was started for the refused page";
    QImage second;
    ASSERT_TRUE(draw(session, 1, false, &second));
    EXPECT_FALSE(second.isNull());
    EXPECT_NE(session->workerPid(), first);
    nextDocumentDraws();
}

// A stop the engine honours ends the work in the worker, which lives on
// with the document: no process is ended, nothing is refused.
TEST_F(DocumentWorkers, AStopTheEngineHonoursKeepsTheWorkerAndItsDocument)
{
    const QString path = t::writeDrawnPdf(t::freshFolder("honoured") + "/heavy.pdf",
                                          {{200, 200, QN_FX_WIDE_STROKE, 400000},
                                           {200, 200, "0 0 1 rg 0 0 200 200 re f\n", 1}});
    const auto opened = DocumentSession::open(path, {});
    ASSERT_TRUE(opened && opened->session);
    const std::shared_ptr<DocumentSession> session = opened->session;
    const int pid = session->workerPid();
    QImage image;
    ASSERT_TRUE(draw(session, 0, true, &image));
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(session->pageRefusal(0), DocumentSession::PageRefusal::None);
    EXPECT_EQ(session->workerPid(), pid) << "the worker stopped its work; it was not ended";
    ASSERT_TRUE(draw(session, 1, false, &image));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(100, 100), QColor(0, 0, 255));
    EXPECT_EQ(session->workerPid(), pid);
}

TEST_F(DocumentWorkers, APagePastItsMemoryIsRefusedAndNothingOfItIsRunAgain)
{
    DocumentSession::setWorkTurnMemoryForTesting(size_t(32) << 20);
    const struct {
        const char *what;
        QByteArray pdf;
    } cases[] = {
        // Every annotation's appearance is made as the page is recorded.
        {"squares, past the bound while recorded", qn::fx::pdfWithSquareAnnotations(60000)},
        // Every link is loaded with the page: its size is never known.
        {"links, past the bound while loaded", qn::fx::pdfWithLinkAnnotations(400000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = t::freshFolder("annotations") + "/page.pdf";
        ASSERT_TRUE(t::writeFile(path, c.pdf));
        const auto opened = DocumentSession::open(path, {});
        ASSERT_TRUE(opened && opened->session);
        const std::shared_ptr<DocumentSession> session = opened->session;
        const std::shared_ptr<DocumentSession::Page> page = session->page(0);
        qn::setSharedScreenScale(1.0f);
        QImage image;
        session->queue().sync([&] { image = page->renderWhole(QSizeF(200, 200)); });
        EXPECT_TRUE(image.isNull());
        EXPECT_EQ(session->pageRefusal(0), DocumentSession::PageRefusal::Memory);
        EXPECT_EQ(page->refusalNotice(), QStringLiteral("页面超过上限（内存 32 MB），无法显示。"));
        // Drawing it again, entering text selection on it (its size, then
        // its words) ask the worker for nothing.
        const int pid = session->workerPid();
        const int64_t before = busiestWorkerMs();
        std::shared_ptr<const qn::MuWordLines> words;
        session->queue().sync([&] {
            image = page->renderWhole(QSizeF(200, 200));
            page->load();
            words = page->words();
        });
        EXPECT_TRUE(image.isNull());
        EXPECT_FALSE(words);
        EXPECT_EQ(session->pageRefusal(0, DocumentSession::PageWork::Text), DocumentSession::PageRefusal::Memory);
        EXPECT_EQ(session->workerPid(), pid);
        EXPECT_LE(busiestWorkerMs(), before + 100);
    }
    nextDocumentDraws();
}

// The JPEG 2000 and JPEG decoders are the system's libraries, which
// allocate with the C library's malloc beside every bound of the engine:
// what stops a file that declares gigabytes is the kernel's cap on its
// worker. The reader lives and tells memory, never a crash and never the
// page drawn without its image; the worker that ran out is gone, and the
// next page and document draw, their images too. The engine's own bound
// still comes first with its own notice, and an image that fits draws.
TEST_F(DocumentWorkers, AFileThatDeclaresGigabytesIsToldAsMemoryWhicheverLibraryAllocates)
{
    using qn::fx::PdfImage;
    enum class Told { PageMemory, OpeningMemory, EngineOpeningBound, Draws, Panel };
    const QString dir = t::freshFolder("library-memory");
    const QByteArray picture = qn::fx::encodedPicture(8000, 8000, true);
    // The page after the bomb: a picture on its left half, the flat grey of
    // the empty codestream on its right.
    const std::vector<PdfImage> next = {{qn::fx::encodedPicture(800, 600, true), 800, 600, "DCTDecode"},
                                        {qn::fx::codestream(400, 300, 3), 400, 300, "JPXDecode"}};
    const auto bombPdf = [&](const PdfImage &bomb) { return qn::fx::pdfWithImagePages({{bomb}, next}); };
    const auto comic = [](const char *entry, const QByteArray &image) {
        return qn::fx::zipArchive({{entry, image, 0, false, {}}});
    };
    const struct {
        const char *name;
        const char *file;
        QByteArray bytes;
        Told told;
    } rows[] = {
        {"JPEG 2000 of 60,000 x 60,000 x 3 in a PDF", "square.pdf",
         bombPdf({qn::fx::codestream(60000, 60000, 3), 60000, 60000, "JPXDecode"}), Told::PageMemory},
        {"JPEG 2000 of 0x7FFFFFF0 squared in a PDF", "widest.pdf",
         bombPdf({qn::fx::codestream(0x7FFFFFF0, 0x7FFFFFF0, 1), 0x7FFFFFF0, 0x7FFFFFF0, "JPXDecode"}),
         Told::PageMemory},
        {"JPEG 2000 of 1,000 x 1,000 x 16,384 components in a PDF", "components.pdf",
         bombPdf({qn::fx::codestream(1000, 1000, 16384), 1000, 1000, "JPXDecode"}), Told::PageMemory},
        {"JPEG 2000 of 4,000 x 4,000 x 40 components in a PDF", "forty.pdf",
         bombPdf({qn::fx::codestream(4000, 4000, 40), 4000, 4000, "JPXDecode"}), Told::PageMemory},
        {"JPEG 2000 of 1,000 x 1,000 x 16,384 components as a comic's page", "components.cbz",
         comic("page1.j2k", qn::fx::codestream(1000, 1000, 16384)), Told::OpeningMemory},
        {"JPEG 2000 of 40,000 squared in tiles without data as a comic's page", "tiles.cbz",
         comic("p.j2k", qn::fx::codestreamHeader(40000, 40000, 16, 5)), Told::Panel},
        {"JPEG 2000 of 32 levels without data as a comic's page", "levels.cbz",
         comic("p.j2k", qn::fx::codestreamHeader(1000, 1000, 1000, 32)), Told::Panel},
        {"progressive JPEG frame of 40,000 squared", "progressive.pdf",
         bombPdf({qn::fx::jpegFrame(40000, 40000, 3, true), 40000, 40000, "DCTDecode"}), Told::PageMemory},
        {"progressive JPEG frame of 20,000 squared", "progressive20k.pdf",
         bombPdf({qn::fx::jpegFrame(20000, 20000, 3, true), 20000, 20000, "DCTDecode"}), Told::PageMemory},
        {"baseline JPEG frame of 65,500 squared draws small", "baseline.pdf",
         bombPdf({qn::fx::jpegFrame(65500, 65500, 3, false), 65500, 65500, "DCTDecode"}), Told::Draws},
        {"progressive JPEG of 8,000 squared as a comic's page draws", "big.cbz", comic("p.jpg", picture),
         Told::Draws},
        {"progressive JPEG of 8,000 squared in a book's chapter draws", "big.epub",
         qn::fx::epub(qn::fx::xhtml({}, "<img src=\"p.jpg\"/>"), {{"p.jpg", picture}}), Told::Draws},
        {"a PDF of a million objects to rebuild", "rebuilt.pdf", qn::fx::pdfToRebuild(1000000),
         Told::EngineOpeningBound},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir + "/" + row.file;
        ASSERT_TRUE(t::writeFile(path, row.bytes));
        bool ended = false;
        const auto opened = openAsTab(path, false, ended);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(opened);
        if (row.told == Told::OpeningMemory || row.told == Told::EngineOpeningBound) {
            EXPECT_FALSE(opened->session);
            EXPECT_EQ(opened->failure(), qn::OpenFailure::OverLimit);
            if (row.told == Told::EngineOpeningBound)
                EXPECT_EQ(opened->notice(), QStringLiteral("文档超过上限（内存 480 MB），无法打开。"));
            else
                EXPECT_EQ(opened->notice(), QStringLiteral("文档超过上限（内存），无法打开。"));
            EXPECT_TRUE(t::waitUntil([] { return RemoteDocument::liveProcesses() == 0; }, kHangGuardMs));
        } else {
            ASSERT_TRUE(opened->session) << opened->notice().toStdString();
            const std::shared_ptr<DocumentSession> session = opened->session;
            const int first = session->workerPid();
            QImage image;
            ASSERT_TRUE(draw(session, 0, false, &image));
            if (row.told == Told::PageMemory) {
                EXPECT_TRUE(image.isNull()) << "never drawn without its image";
                EXPECT_EQ(session->pageRefusal(0), DocumentSession::PageRefusal::Memory);
                EXPECT_EQ(session->page(0)->refusalNotice(), QStringLiteral("页面超过上限（内存 384 MB），无法显示。"));
                EXPECT_TRUE(gone(first)) << "the worker out of its memory is ended";
                // The next page draws its images, in a new worker.
                QImage second;
                ASSERT_TRUE(draw(session, 1, false, &second));
                ASSERT_FALSE(second.isNull());
                EXPECT_NE(session->workerPid(), first);
                EXPECT_NE(second.pixel(50, 100), qRgb(255, 255, 255)) << "the picture";
                EXPECT_LE(std::abs(qGray(second.pixel(150, 100)) - 128), 8) << "the codestream's grey";
            } else {
                ASSERT_FALSE(image.isNull());
                EXPECT_EQ(session->pageRefusal(0), DocumentSession::PageRefusal::None);
                EXPECT_EQ(session->workerPid(), first);
                // A panel is light grey over most of the page, a picture not.
                int grey = 0;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        grey += std::abs(qGray(image.pixel(x, y)) - 0xE8) <= 6;
                if (row.told == Told::Panel)
                    EXPECT_GT(grey, image.width() * image.height() / 2);
                else
                    EXPECT_LT(grey, image.width() * image.height() / 4);
            }
        }
        QFile::remove(path);
    }
    nextDocumentDraws();
}

TEST_F(DocumentWorkers, SizesOutlineAndPagesComeAcrossWhole)
{
    // The words, outline and sizes of a real document come across whole.
    const QString path = t::writePdfPages(t::freshFolder("whole") + "/pages.pdf", {{300, 400}, {500, 200}});
    const auto opened = DocumentSession::open(path, {.measure = true, .outline = true});
    ASSERT_TRUE(opened && opened->session);
    ASSERT_EQ(opened->pageCount, 2);
    ASSERT_EQ(opened->sizes.size(), 2u);
    EXPECT_EQ(opened->sizes[1], QSizeF(500, 200));
    ASSERT_TRUE(opened->tables);
    QSizeF size;
    opened->session->queue().sync([&] { size = opened->session->page(1)->load(); });
    EXPECT_EQ(size, QSizeF(500, 200));
}

// A package of one page, drawn: the page's block is filled blue.
bool writeDrawnPackage(const QString &folder)
{
    using namespace qn::fx;
    ShapeRecords r(1, 0);
    r.change(std::make_pair(0, 0), std::nullopt, 1).lineTo(200 * 20, 0).lineTo(200 * 20, 200 * 20).lineTo(0, 200 * 20).lineTo(0, 0);
    const Bytes block = defineShape(1, 1, 0, 200 * 20, 0, 200 * 20, {FillStyle::solid(Rgba{0, 0, 255, 255})}, {}, r);
    Place place;
    place.id = 1;
    place.depth = 1;
    return writeYbsPackage(folder, {{simpleHeader(200, 200), {{200, 200, simplePage(block + placeObject2(place))}}}});
}

// A worker reads its document and what the engine needs for it, however the
// document is named, and nothing else: every kind the reader opens opens
// and draws through a worker confined to it.
TEST_F(DocumentWorkers, EveryKindOpensAndDrawsInAWorkerConfinedToIt)
{
    const QString dir = t::freshFolder("kinds");
    struct Kind {
        const char *name;
        std::function<QString()> write;
        bool blue; // drawn blue all over
    };
    const Kind kinds[] = {
        {"pdf", [&] { return t::writeDrawnPdf(dir + "/drawn.pdf", {{200, 200, "0 0 1 rg 0 0 200 200 re f\n", 1}}); }, true},
        {"xps", [&] { return t::writeXps(dir + "/doc.xps", 2); }, false},
        {"epub", [&] { return t::writeEpub(dir + "/book.epub", 2); }, false},
        {"cbz", [&] { return t::writeCbz(dir + "/comic.cbz", 2); }, false},
        {"package", [&] { return writeDrawnPackage(dir + "/package") ? dir + "/package/doc.ybs" : QString(); }, true},
        {"pdf by a linked folder's name",
         [&] {
             const QString real = t::freshFolder("real");
             t::writeDrawnPdf(real + "/drawn.pdf", {{200, 200, "0 0 1 rg 0 0 200 200 re f\n", 1}});
             QFile::link(real, dir + "/linked");
             return dir + "/linked/drawn.pdf";
         },
         true},
        {"package by a linked folder's name",
         [&] {
             const QString real = t::freshFolder("real-package");
             QFile::link(real, dir + "/linked-package");
             return writeDrawnPackage(real) ? dir + "/linked-package/doc.ybs" : QString();
         },
         true},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const QString path = k.write();
        ASSERT_FALSE(path.isEmpty());
        const auto opened = DocumentSession::open(path, {.measure = true, .outline = true});
        ASSERT_TRUE(opened && opened->session);
        EXPECT_GT(opened->session->workerPid(), 0);
        EXPECT_GE(opened->pageCount, 1);
        QImage drawn;
        ASSERT_TRUE(draw(opened->session, 0, false, &drawn));
        ASSERT_FALSE(drawn.isNull());
        EXPECT_EQ(opened->session->pageRefusal(0), DocumentSession::PageRefusal::None);
        if (k.blue)
            EXPECT_EQ(drawn.pixelColor(100, 100), QColor(0, 0, 255));
    }
}

// A package is read as its folder, and only it: pages a link in it leads
// to, in a folder beside it or in the user's home, are never read.
TEST_F(DocumentWorkers, APackageIsNotReadPastItsFolder)
{
    if (const qn::ReadConfinement probe(t::tempHome(), {});
        probe.state() == qn::ReadConfinement::State::Unsupported)
        GTEST_SKIP() << "the kernel has no Landlock (" << qPrintable(probe.why())
                     << "): a worker's reads stay open, its seccomp filter alone holds";
    const QString outside[] = {t::freshFolder("beside"), t::tempHome() + "/pages"};
    for (const QString &elsewhere : outside) {
        SCOPED_TRACE(elsewhere.toStdString());
        // The package's pages, written elsewhere and linked from its folder.
        ASSERT_TRUE(writeDrawnPackage(elsewhere));
        const QString package = t::freshFolder("linking");
        ASSERT_TRUE(QFile::copy(elsewhere + "/doc.ybs", package + "/doc.ybs"));
        ASSERT_TRUE(QFile::link(elsewhere + "/1", package + "/1"));
        const auto opened = DocumentSession::open(package + "/doc.ybs", {.measure = true});
        ASSERT_TRUE(opened && opened->session);
        QImage drawn;
        ASSERT_TRUE(draw(opened->session, 0, false, &drawn));
        EXPECT_TRUE(drawn.isNull()) << "the page was read through the link";
    }
    nextDocumentDraws();
}

// A worker is outside input: what a subverted one sends is checked before
// anything of it is used, and the reader lives whatever it says.
TEST(DocumentWorkerAnswers, ALyingWorkerIsNeverBelieved)
{
    const QString path = t::writePdfPages(t::freshFolder("lies") + "/two.pdf", 2, QSizeF(200, 200));
    struct Case {
        const char *lie;
        bool opens;     // the opening is taken
        bool draws;     // page 0 gives an image
        bool fits = draws; // page 1, of a size not yet known, fitted into a box there
    };
    const Case cases[] = {
        {"", true, true},          {"pages", false, false},  {"count", false, false},
        {"sizes", true, true},     {"short", true, false},   {"unsealed", true, false},
        {"wide", true, false},     {"stride", true, false},  {"format", true, false},
        {"garbage", true, true},   {"pagesize", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lie);
        qputenv("QN_LIE", c.lie);
        DocumentSession::useWorkerProcesses(QStringLiteral(QN_LYING_WORKER));
        const auto opened = DocumentSession::open(path, {.measure = true, .outline = true});
        ASSERT_TRUE(opened);
        EXPECT_EQ(bool(opened->session), c.opens);
        if (!opened->session)
            continue;
        EXPECT_EQ(opened->pageCount, 2);
        ASSERT_EQ(opened->sizes.size(), 2u);
        if (QByteArray(c.lie) == "sizes") {
            EXPECT_TRUE(opened->sizes[1].isEmpty()) << "a size that is no size is a failed page";
        }
        EXPECT_EQ(opened->failedPages, std::vector<int>{}) << "failed pages that are no pages are dropped";
        ASSERT_TRUE(opened->outline);
        ASSERT_EQ(opened->outline->size(), 2);
        EXPECT_EQ(opened->outline->at(1).page, -1) << "a row to no page goes nowhere";
        QImage image;
        const std::shared_ptr<DocumentSession> session = opened->session;
        const std::shared_ptr<DocumentSession::Page> first = session->page(0), second = session->page(1);
        session->queue().sync([&] { image = first->render(QSizeF(200, 200), QRectF(0, 0, 200, 200), 1); });
        EXPECT_EQ(!image.isNull(), c.draws);
        if (!image.isNull()) {
            EXPECT_EQ(image.size(), QSize(200, 200));
        }
        qn::setSharedScreenScale(1.0f);
        session->queue().sync([&] { image = second->renderWhole(QSizeF(200, 200)); });
        EXPECT_EQ(!image.isNull(), c.fits);
        if (!image.isNull()) {
            EXPECT_EQ(second->size(), QSizeF(200, 200));
        }
        if (QByteArray(c.lie) == "garbage") {
            std::shared_ptr<const qn::MuWordLines> words;
            session->queue().sync([&] { words = session->page(1)->words(); });
            EXPECT_FALSE(words);
            EXPECT_EQ(session->pageRefusal(1, DocumentSession::PageWork::Text), DocumentSession::PageRefusal::Crash);
        }
    }
    qunsetenv("QN_LIE");
    DocumentSession::useWorkerProcesses({});
}
