// Each document's engine work runs in a worker process of its own: whatever
// a document's bytes do there (crash the engine, spin in a library no stop
// reaches, allocate past every bound), the reader lives, the tab is told
// why, the worker is gone once its stop is not honoured, and the next
// document draws.
#include "DocumentSession.h"
#include "RemoteDocument.h"
#include "SerialQueue.h"
#include "TestEnv.h"
#include "fixture_documents.h"
#include "support_viewer.h"
#include "writer_archives.h"
#include "writer_fonts.h"
#include "writer_padded_pdf.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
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

TEST_F(DocumentWorkers, APagePastItsMemoryIsRefusedAndItsTextIsNotRunAgain)
{
    // Every annotation's appearance is made as the page is recorded.
    DocumentSession::setWorkTurnMemoryForTesting(size_t(32) << 20);
    const QString path = t::freshFolder("annotations") + "/squares.pdf";
    ASSERT_TRUE(t::writeFile(path, qn::fx::pdfWithSquareAnnotations(60000)));
    const auto opened = DocumentSession::open(path, {});
    ASSERT_TRUE(opened && opened->session);
    const std::shared_ptr<DocumentSession> session = opened->session;
    QImage image;
    ASSERT_TRUE(draw(session, 0, false, &image));
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(session->pageRefusal(0), DocumentSession::PageRefusal::Memory);
    EXPECT_EQ(session->page(0)->refusalNotice(), QStringLiteral("页面超过上限（内存 32 MB），无法显示。"));
    // Entering text selection on it asks the worker for nothing.
    const int pid = session->workerPid();
    const int64_t before = busiestWorkerMs();
    std::shared_ptr<const qn::MuWordLines> words;
    session->queue().sync([&] { words = session->page(0)->words(); });
    EXPECT_FALSE(words);
    EXPECT_EQ(session->pageRefusal(0, DocumentSession::PageWork::Text), DocumentSession::PageRefusal::Memory);
    EXPECT_EQ(session->workerPid(), pid);
    EXPECT_LE(busiestWorkerMs(), before + 100);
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

// A worker is outside input: what a subverted one sends is checked before
// anything of it is used, and the reader lives whatever it says.
TEST(DocumentWorkerAnswers, ALyingWorkerIsNeverBelieved)
{
    const QString path = t::writePdfPages(t::freshFolder("lies") + "/two.pdf", 2, QSizeF(200, 200));
    struct Case {
        const char *lie;
        bool opens;     // the opening is taken
        bool draws;     // page 0 gives an image
    };
    const Case cases[] = {
        {"", true, true},          {"pages", false, false},  {"count", false, false},
        {"sizes", true, true},     {"short", true, false},   {"unsealed", true, false},
        {"wide", true, false},     {"stride", true, false},  {"format", true, false},
        {"garbage", true, true},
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
        if (QByteArray(c.lie) == "sizes")
            EXPECT_TRUE(opened->sizes[1].isEmpty()) << "a size that is no size is a failed page";
        EXPECT_EQ(opened->failedPages, std::vector<int>{}) << "failed pages that are no pages are dropped";
        ASSERT_TRUE(opened->outline);
        ASSERT_EQ(opened->outline->size(), 2);
        EXPECT_EQ(opened->outline->at(1).page, -1) << "a row to no page goes nowhere";
        QImage image;
        const std::shared_ptr<DocumentSession> session = opened->session;
        session->queue().sync([&] { image = session->page(0)->render(QSizeF(200, 200), QRectF(0, 0, 200, 200), 1); });
        EXPECT_EQ(!image.isNull(), c.draws);
        if (!image.isNull())
            EXPECT_EQ(image.size(), QSize(200, 200));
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
