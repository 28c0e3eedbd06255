/*
 * Tests the shared MuPDF engine and its message routing. They check that the context and queue are
 * made once and reused, which handler claims each file extension, that thrown engine errors come
 * back as EngineResult values, that a generated PDF opens, measures and renders as written, that a
 * nested outline survives writing, and that the worker has a large stack. Engine calls on the
 * shared context run inside sharedEngineQueue().sync, with fz_try/fz_catch wrapped by engineTry.
 * The last test installs a Qt message handler that gathers engine log lines into g_engineLines.
 */
#include "EngineGlobals.h"
#include "EngineLog.h"
#include "TestEnv.h"
#include "pdf_fixture.h"
#include "qn_engine.h"

#include <gtest/gtest.h>

#include <mupdf/fitz.h>

#include <pthread.h>
#include <thread>

namespace {

struct PageInfo {
    fz_rect bounds;
};

// Darkness of the pixmap's pixels inside a rectangle given in pixels.
int darkPixels(fz_pixmap *pix, int x0, int y0, int x1, int y1)
{
    const int w = fz_pixmap_width(nullptr, pix), h = fz_pixmap_height(nullptr, pix);
    const int n = fz_pixmap_components(nullptr, pix);
    const ptrdiff_t stride = fz_pixmap_stride(nullptr, pix);
    unsigned char *s = fz_pixmap_samples(nullptr, pix);
    int dark = 0;
    // Loop ends are exclusive and clamped to the pixmap, so a rectangle past the edge, like 0..612
    // by 110..792 on a 612x792 render, counts only pixels that exist.
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
            // Pixels are n bytes each and rows stride bytes apart; only the first three components
            // are read, as in the RGB pixmaps used here.
            const unsigned char *p = s + y * stride + x * n;
            // All three channels must be under 100, so light antialiased edges don't count as ink.
            if (p[0] < 100 && p[1] < 100 && p[2] < 100)
                ++dark;
        }
    return dark;
}

} // namespace

TEST(EngineContext, MadeOnceWithOurHandlerOrder)
{
    qn::makeEngineOnce();
    fz_context *ctx = qn::sharedEngineContext();
    ASSERT_NE(ctx, nullptr);
    // A second call must leave the same context in place rather than make another.
    qn::makeEngineOnce();
    EXPECT_EQ(ctx, qn::sharedEngineContext());
    EXPECT_EQ(&qn::sharedEngineQueue(), &qn::sharedEngineQueue());
    EXPECT_EQ(qn::sharedEngineQueue().label(), "com.artifex.mupdf.queue");

    // The names have only an extension to go by, so each result shows which registered handler
    // claims that extension.
    const fz_document_handler *byMagic[4] = {};
    qn::sharedEngineQueue().sync([&] {
        byMagic[0] = fz_recognize_document(ctx, "a.pdf");
        byMagic[1] = fz_recognize_document(ctx, "a.xps");
        byMagic[2] = fz_recognize_document(ctx, "a.cbz");
        byMagic[3] = fz_recognize_document(ctx, "a.epub");
    });
    EXPECT_EQ(byMagic[0], &pdf_document_handler);
    EXPECT_EQ(byMagic[1], &xps_document_handler);
    EXPECT_EQ(byMagic[2], &qn_cbz_document_handler);
    EXPECT_EQ(byMagic[3], &epub_document_handler);
}

TEST(EngineContext, EngineErrorsBecomeResults)
{
    fz_context *ctx = qn::sharedEngineContext();
    qn::EngineResult r;
    qn::sharedEngineQueue().sync([&] {
        // fz_throw formats "broken %d" with 7, and engineTry turns the throw into ok false with
        // "broken 7" as the error.
        r = qn::engineTry(ctx, [](fz_context *c) { fz_throw(c, FZ_ERROR_GENERIC, "broken %d", 7); });
    });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QString("broken 7"));
    // r is reused, so ok must become true again when the lambda throws nothing.
    qn::sharedEngineQueue().sync([&] { r = qn::engineTry(ctx, [](fz_context *) {}); });
    EXPECT_TRUE(r.ok);
}

TEST(EngineContext, OpensAGeneratedPdfOnTheQueueAndRendersItsText)
{
    const QString path = qn::test::freshFolder("engine") + "/three.pdf";
    const qn_fx_text line = {72, 100, 24, "Hello quillnest"};
    // Only the first page carries text; all three sizes are checked later through fz_bound_page.
    const qn_fx_page pages[3] = {
        {612, 792, &line, 1, nullptr, 0},
        {400, 300, nullptr, 0, nullptr, 0},
        {300, 500, nullptr, 0, nullptr, 0},
    };
    fz_context *ctx = qn::sharedEngineContext();
    const QByteArray file = path.toUtf8();
    char err[256];
    int written = -1;
    // qn_fx_write_pdf returns 0 on success and otherwise leaves a message in err.
    qn::sharedEngineQueue().sync([&] { written = qn_fx_write_pdf(ctx, file.constData(), pages, 3, nullptr, 0, err, sizeof err); });
    ASSERT_EQ(written, 0) << err;

    int count = 0;
    fz_rect bounds[3] = {};
    int darkInText = 0, darkAbove = 0, darkBelow = 0;
    bool onWorker = false;
    qn::EngineResult r;
    qn::sharedEngineQueue().sync([&] {
        // Confirms the sync lambda really runs on the queue's own thread.
        onWorker = qn::sharedEngineQueue().isCurrent() && std::this_thread::get_id() != std::thread::id();
        r = qn::engineTry(ctx, [&](fz_context *c) {
            // Opened before fz_try, so a failed open throws straight to engineTry and there is no
            // document to drop.
            fz_document *doc = fz_open_document(c, file.constData());
            fz_try(c)
            {
                count = fz_count_pages(c, doc);
                // The i < 3 bound keeps bounds[] in range even if more pages were reported.
                for (int i = 0; i < count && i < 3; ++i) {
                    fz_page *page = fz_load_page(c, doc, i);
                    bounds[i] = fz_bound_page(c, page);
                    if (i == 0) {
                        // With the identity matrix one pixel is one point, so the page is 612x792
                        // pixels and pixel rows match the text's y coordinates.
                        fz_pixmap *pix = fz_new_pixmap_from_page(c, page, fz_identity, fz_device_rgb(c), 0);
                        // The text's baseline is at y=100 with 24pt glyphs:
                        // ink lies roughly between y=83 and y=100.
                        darkInText = darkPixels(pix, 72, 82, 260, 101);
                        // Bands above y=70 and below y=110 sit clear of the text's 82..101 rows
                        // and must stay blank.
                        darkAbove = darkPixels(pix, 0, 0, 612, 70);
                        darkBelow = darkPixels(pix, 0, 110, 612, 792);
                        fz_drop_pixmap(c, pix);
                    }
                    fz_drop_page(c, page);
                }
            }
            fz_always(c) fz_drop_document(c, doc);
            // Rethrowing hands the error on to engineTry, which reports it in r.
            fz_catch(c) fz_rethrow(c);
        });
    });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(onWorker);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(bounds[0].x1 - bounds[0].x0, 612);
    EXPECT_EQ(bounds[0].y1 - bounds[0].y0, 792);
    EXPECT_EQ(bounds[1].x1 - bounds[1].x0, 400);
    EXPECT_EQ(bounds[1].y1 - bounds[1].y0, 300);
    EXPECT_EQ(bounds[2].x1 - bounds[2].x0, 300);
    EXPECT_EQ(bounds[2].y1 - bounds[2].y0, 500);
    // The 188x19 text box must hold more than 200 dark pixels.
    EXPECT_GT(darkInText, 200);
    EXPECT_EQ(darkAbove, 0);
    EXPECT_EQ(darkBelow, 0);
}

TEST(PdfFixture, WritesANestedOutline)
{
    const QString path = qn::test::freshFolder("engine") + "/outline.pdf";
    const qn_fx_page pages[3] = {{200, 200, nullptr, 0, nullptr, 0}, {200, 200, nullptr, 0, nullptr, 0}, {200, 200, nullptr, 0, nullptr, 0}};
    // "Web" has page -1 and a URI; "Child" points at page index 2.
    const qn_fx_outline kids[] = {{"Child", 2, nullptr, nullptr, 0}, {"Web", -1, "http://example.invalid/", nullptr, 0}};
    const qn_fx_outline top[] = {{"One", 0, nullptr, kids, 2}, {"Two", 1, nullptr, nullptr, 0}};
    fz_context *ctx = qn::sharedEngineContext();
    const QByteArray file = path.toUtf8();
    char err[256];
    int written = -1;
    std::string titles;
    int childPage = -1;
    qn::EngineResult r;
    qn::sharedEngineQueue().sync([&] {
        written = qn_fx_write_pdf(ctx, file.constData(), pages, 3, top, 2, err, sizeof err);
        // If writing failed, nothing is opened; the assertion below then shows err.
        if (written != 0)
            return;
        r = qn::engineTry(ctx, [&](fz_context *c) {
            fz_document *doc = fz_open_document(c, file.constData());
            fz_outline *o = nullptr;
            fz_try(c)
            {
                o = fz_load_outline(c, doc);
                for (fz_outline *it = o; it; it = it->next) {
                    titles += it->title ? it->title : "?";
                    titles += ";";
                    for (fz_outline *k = it->down; k; k = k->next) {
                        titles += k->title ? k->title : "?";
                        titles += ";";
                        // Entries with an external URI are skipped, so "Web" cannot overwrite the
                        // page found for "Child".
                        if (!k->uri || !fz_is_external_link(c, k->uri))
                            childPage = fz_page_number_from_location(c, doc, k->page);
                    }
                }
            }
            fz_always(c)
            {
                // o stays null if fz_load_outline threw before assigning it.
                fz_drop_outline(c, o);
                fz_drop_document(c, doc);
            }
            fz_catch(c) fz_rethrow(c);
        });
    });
    ASSERT_EQ(written, 0) << err;
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Titles are gathered depth-first, each child right after its parent.
    EXPECT_EQ(titles, "One;Child;Web;Two;");
    EXPECT_EQ(childPage, 2);
}

// The engine recurses as deep as a document nests: its worker has far more
// stack than an ordinary thread's 8 MiB.
TEST(EngineContext, WorkerHasALargeStack)
{
    std::size_t stack = 0;
    qn::sharedEngineQueue().sync([&] {
        pthread_attr_t attr;
        // A failing ASSERT here returns only from the lambda; stack stays 0 and the check below
        // fails.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    EXPECT_GE(stack, QN_ENGINE_WORKER_STACK);
    // 8 << 20 is 8 MiB.
    EXPECT_GT(QN_ENGINE_WORKER_STACK, size_t(8) << 20);
}

namespace {

QStringList g_engineLines;

void keepEngineLines(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Only lines in the "quillnest.engine" category are kept; all others are dropped.
    if (context.category && QByteArray(context.category) == "quillnest.engine")
        g_engineLines.append(message);
}

} // namespace

// A damaged document repeats itself for every object and every redraw:
// each kind of message (its numbers aside) is told once, and its repeats
// once more with their count when the document goes.
TEST(EngineLog, RepeatedMessagesAreToldOnceWithTheirCount)
{
    QLoggingCategory::setFilterRules(QStringLiteral("quillnest.engine.info=true"));
    // Flushes counts left by earlier tests so they don't show up in this test's lines.
    qn::flushRepeatedEngineMessages();
    g_engineLines.clear();
    const QtMessageHandler before = qInstallMessageHandler(keepEngineLines);
    // A separate context, dropped at the end, so only this loop's messages are counted.
    fz_context *ctx = qn_new_engine_context();
    ASSERT_TRUE(ctx);
    qn::routeEngineMessages(ctx);
    // Three kinds of message, 3000 times each, each time with different numbers.
    for (int i = 0; i < 3000; ++i) {
        fz_try(ctx) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find object in xref (%d 0 R)", 1000 + i);
        fz_catch(ctx) {}
        fz_warn(ctx, "read error at offset %d; treating as end of file", i * 4096);
        fz_warn(ctx, "object out of range (%d 0 R); xref size %d", i, 17);
    }
    // Pushes out any warning MuPDF is still holding back so it reaches the handler before the
    // snapshot.
    fz_flush_warnings(ctx);
    const QStringList whileOpen = g_engineLines;
    qn::flushRepeatedEngineMessages();
    // Lines added by the flush are those after the snapshot taken while the document was open.
    const QStringList afterFlush = g_engineLines.mid(whileOpen.size());
    qn::flushRepeatedEngineMessages(); // nothing left to tell
    const int total = int(g_engineLines.size());
    qInstallMessageHandler(before);
    QLoggingCategory::setFilterRules(QString());
    qn_drop_engine_context(ctx);

    EXPECT_LE(whileOpen.size(), 4) << whileOpen.join('\n').toStdString();
    EXPECT_TRUE(whileOpen.contains(QStringLiteral("cannot find object in xref (1000 0 R)")))
        << whileOpen.join('\n').toStdString();
    EXPECT_EQ(afterFlush.size(), whileOpen.size());
    // The first xref message plus 2999 repeats accounts for all 3000.
    EXPECT_TRUE(afterFlush.contains(QStringLiteral("cannot find object in xref (1000 0 R) (and 2999 more like it)")))
        << afterFlush.join('\n').toStdString();
    // The second flush must have added no lines.
    EXPECT_EQ(total, whileOpen.size() + afterFlush.size());
}
