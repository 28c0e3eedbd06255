// The engine's memory ceiling: past it an allocation fails inside the
// engine, which throws for the page or document at hand, and the bytes the
// engine holds never pass it.
#include "TestEnv.h"
#include "qn_engine.h"
#include "pdf_fixture.h"
#include "support_engine.h"
#include "writer_archives.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

using qn::fx::ZipEntry;
using qn::test::OwnEngine;

constexpr size_t MiB = size_t(1) << 20;

// An EPUB of one chapter, holding the body given and the files beside it
// (a file named as the chapter replaces it).
QString writeEpub(const QString &name, const QByteArray &body, const std::vector<ZipEntry> &files = {})
{
    std::vector<ZipEntry> entries = {
        {"mimetype", "application/epub+zip", 0, false, {}},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
         "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>",
         0, true, {}},
        {"OEBPS/content.opf",
         "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title></metadata>"
         "<manifest><item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
         "<spine><itemref idref=\"c1\"/></spine></package>",
         0, true, {}},
        {"OEBPS/c1.xhtml",
         "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title></head><body>" + body +
             "</body></html>",
         0, true, {}},
    };
    for (const ZipEntry &f : files) {
        if (f.name == entries.back().name)
            entries.pop_back();
        entries.push_back(f);
    }
    const QString path = qn::test::freshFolder("memory") + "/" + name;
    EXPECT_TRUE(qn::test::writeFile(path, qn::fx::zipArchive(entries)));
    return path;
}

// Opens a document, lays it out and draws its first page at 1:1.
qn::EngineResult openAndDrawFirstPage(OwnEngine &engine, const QString &path)
{
    const QByteArray file = path.toUtf8();
    fz_document *doc = nullptr;
    fz_pixmap *pix = nullptr;
    const qn::EngineResult r = engine.run([&](fz_context *c) {
        doc = fz_open_document(c, file.constData());
        if (fz_count_pages(c, doc) > 0)
            pix = fz_new_pixmap_from_page_number(c, doc, 0, fz_identity, fz_device_rgb(c), 0);
    });
    fz_drop_pixmap(engine.ctx, pix);
    fz_drop_document(engine.ctx, doc);
    return r;
}

} // namespace

TEST(EngineMemory, DefaultCeilingIsAShareOfTheMachine)
{
    const size_t physical = size_t(sysconf(_SC_PHYS_PAGES)) * size_t(sysconf(_SC_PAGESIZE));
    const size_t limit = qn_engine_default_memory_limit();
    EXPECT_EQ(limit, std::clamp(physical / 4, QN_ENGINE_MEMORY_MIN, QN_ENGINE_MEMORY_MAX));
    OwnEngine engine;
    EXPECT_EQ(qn_engine_memory_limit(engine.ctx), limit);
    EXPECT_GT(qn_engine_memory_in_use(engine.ctx), 0u);
}

TEST(EngineMemory, AllocationsPastTheCeilingFailInsideTheEngine)
{
    OwnEngine engine;
    qn_engine_set_memory_limit(engine.ctx, 32 * MiB);
    const size_t base = qn_engine_memory_in_use(engine.ctx);

    struct Case {
        const char *name;
        std::function<void(fz_context *)> work;
    } cases[] = {
        {"one block past the ceiling", [](fz_context *c) { fz_free(c, fz_malloc(c, 40 * MiB)); }},
        {"a block that grows past it",
         [](fz_context *c) {
             void *p = fz_malloc(c, 8 * MiB);
             fz_var(p);
             fz_try(c) p = fz_realloc(c, p, 48 * MiB);
             fz_always(c) fz_free(c, p);
             fz_catch(c) fz_rethrow(c);
         }},
        {"many blocks that add up past it",
         [](fz_context *c) {
             void *blocks[64] = {};
             int n = 0;
             fz_var(n);
             fz_try(c) for (; n < 64; ++n) blocks[n] = fz_malloc(c, MiB);
             fz_always(c) for (int i = 0; i < n; ++i) fz_free(c, blocks[i]);
             fz_catch(c) fz_rethrow(c);
         }},
        {"a pixmap too large", [](fz_context *c) { fz_drop_pixmap(c, fz_new_pixmap(c, fz_device_rgb(c), 8000, 8000, nullptr, 1)); }},
        {"a size that overflows", [](fz_context *c) { fz_free(c, fz_malloc(c, SIZE_MAX - 8)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qn::EngineResult r = engine.run(c.work);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.code, FZ_ERROR_MEMORY) << r.error.toStdString();
        EXPECT_EQ(qn_engine_memory_in_use(engine.ctx), base);
        EXPECT_LE(qn_engine_memory_peak(engine.ctx), 32 * MiB);
    }

    // Under the ceiling the same work succeeds, and frees give it all back.
    qn_engine_set_memory_limit(engine.ctx, 320 * MiB);
    for (const Case &c : cases) {
        if (std::string(c.name) == "a size that overflows")
            continue;
        SCOPED_TRACE(c.name);
        const qn::EngineResult r = engine.run(c.work);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(qn_engine_memory_in_use(engine.ctx), base);
    }
}

// Hostile EPUBs of a few hundred kilobytes whose content inflates to
// several times the ceiling: the engine never holds more than the ceiling.
// Both fail with the engine's memory error, the image as it is decoded
// for drawing. (Without the ceiling, the engine takes gigabytes for them:
// the image's pixels are 400 MB, the text's parsed tree several times its
// 256 MB.)
TEST(EngineMemory, HostileEpubsStayUnderTheCeiling)
{
    constexpr size_t ceiling = 64 * MiB;
    struct Case {
        const char *name;
        QString path;
        bool draws = false;
    } cases[] = {
        // 390 KB whose one image inflates to 400 MB of pixels.
        {"an image bomb",
         writeEpub("image.epub", "<p>Before</p><img src=\"bomb.png\"/>", {{"OEBPS/bomb.png", qn::fx::zeroPng(20000, 20000), 0, false, {}}})},
        // A chapter of a few hundred kilobytes that inflates to 256 MB of text.
        {"a text bomb",
         writeEpub("text.epub", QByteArray(), {{"OEBPS/c1.xhtml", "<?xml version=\"1.0\"?><html><body>", 256 * MiB, true, {},
                                                "<p>x</p>", "</body></html>"}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OwnEngine engine;
        qn_engine_set_memory_limit(engine.ctx, ceiling);
        qn_engine_reset_memory_peak(engine.ctx);
        const qn::EngineResult r = openAndDrawFirstPage(engine, c.path);
        EXPECT_LE(qn_engine_memory_peak(engine.ctx), ceiling);
        EXPECT_EQ(r.ok, c.draws) << r.error.toStdString();
        if (!c.draws) {
            EXPECT_EQ(r.code, FZ_ERROR_MEMORY) << r.error.toStdString();
        }
    }
}

// A piece of work may be bounded by what it adds to what the engine holds:
// past that, the allocation fails and so does every later one, whatever
// the engine catches, until the bound is set anew; what the engine held
// before does not count.
TEST(EngineMemory, TheWorksBoundStopsItAndHoldsItUnder)
{
    OwnEngine engine;
    struct Case {
        const char *name;
        size_t before; // held, outside the work, when its bound is set
        std::function<void(fz_context *)> work;
        bool stops;
        bool fails;
    } cases[] = {
        {"one block past the bound", 0, [](fz_context *c) { fz_free(c, fz_malloc(c, 20 * MiB)); }, true, true},
        {"blocks that add up past it, each failure caught", 0,
         [](fz_context *c) {
             void *blocks[24] = {};
             for (int n = 0; n < 24; ++n) {
                 fz_try(c) blocks[n] = fz_malloc(c, MiB);
                 fz_catch(c) blocks[n] = nullptr; // as the engine skips a chapter that failed
             }
             for (void *b : blocks)
                 fz_free(c, b);
         },
         true, false},
        {"blocks freed as they go", 0,
         [](fz_context *c) {
             for (int n = 0; n < 64; ++n)
                 fz_free(c, fz_malloc(c, 8 * MiB));
         },
         false, false},
        {"within the bound above what was held before", 40 * MiB, [](fz_context *c) { fz_free(c, fz_malloc(c, 12 * MiB)); },
         false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *held = c.before ? fz_malloc_no_throw(engine.ctx, c.before) : nullptr;
        const size_t base = qn_engine_memory_in_use(engine.ctx);
        qn_engine_reset_memory_peak(engine.ctx);
        qn_engine_set_work_memory(engine.ctx, 16 * MiB);
        const qn::EngineResult r = engine.run(c.work);
        EXPECT_EQ(qn_engine_interrupted(engine.ctx), c.stops ? QN_STOPPED_MEMORY : QN_STOPPED_NONE);
        EXPECT_LE(qn_engine_memory_peak(engine.ctx), base + 16 * MiB);
        EXPECT_EQ(r.ok, !c.fails) << r.error.toStdString();
        if (c.stops) {
            // Stopped for good: even a small block fails now.
            EXPECT_FALSE(engine.run([](fz_context *ctx) { fz_free(ctx, fz_malloc(ctx, 16)); }).ok);
        }
        qn_engine_set_work_memory(engine.ctx, 0);
        EXPECT_EQ(qn_engine_interrupted(engine.ctx), QN_STOPPED_NONE);
        EXPECT_TRUE(engine.run(c.work).ok);
        fz_free(engine.ctx, held);
    }
}

// A stop of the work (its interrupt, its memory bound, or one made before
// the cookie was set) aborts the work's cookie, so the engine's runs that
// take it (a page's interpreter, a display list's replay, which may
// allocate nothing for a long while) end at their next step.
TEST(EngineMemory, AStopOfTheWorkAbortsItsCookie)
{
    OwnEngine engine;
    const QString path = qn::test::freshFolder("memory-cookie") + "/strokes.pdf";
    const QByteArray file = path.toUtf8();
    constexpr int kStrokes = 100000;
    const qn_fx_drawn_page page{300, 400, "1 w 10 10 m 290 390 l S\n", kStrokes};
    char err[256] = {};
    ASSERT_EQ(qn_fx_write_drawn_pdf(engine.ctx, file.constData(), &page, 1, err, sizeof err), 0) << err;
    static int stopAtOnce = 0;
    const auto stop = [](void *) noexcept -> int { return stopAtOnce; };
    struct Case {
        const char *name;
        size_t workMemory;
        int stopAtOnce;
        bool registered; // the cookie set on the context
        bool aborted;
    } cases[] = {
        {"past the work's memory bound", 2 * MiB, 0, true, true},
        {"the interrupt answering", 0, 1, true, true},
        {"no stop", 0, 0, true, false},
        {"a stop with the cookie not set", 2 * MiB, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fz_cookie cookie{};
        fz_document *doc = nullptr;
        fz_page *loaded = nullptr;
        ASSERT_TRUE(engine.run([&](fz_context *ctx) {
            doc = fz_open_document(ctx, file.constData());
            loaded = fz_load_page(ctx, doc, 0);
        }));
        stopAtOnce = c.stopAtOnce;
        qn_engine_set_interrupt(engine.ctx, stop, nullptr);
        qn_engine_set_work_memory(engine.ctx, c.workMemory);
        if (c.registered)
            qn_engine_set_cookie(engine.ctx, &cookie);
        fz_display_list *list = nullptr;
        fz_device *dev = nullptr;
        engine.run([&](fz_context *ctx) {
            list = fz_new_display_list(ctx, fz_infinite_rect);
            dev = fz_new_list_device(ctx, list);
            fz_run_page(ctx, loaded, dev, fz_identity, &cookie);
            fz_close_device(ctx, dev);
        });
        const int stopped = qn_engine_interrupted(engine.ctx);
        EXPECT_EQ(stopped != QN_STOPPED_NONE, c.workMemory > 0 || c.stopAtOnce);
        qn_engine_set_cookie(engine.ctx, nullptr);
        qn_engine_set_work_memory(engine.ctx, 0);
        qn_engine_set_interrupt(engine.ctx, nullptr, nullptr);
        fz_drop_device(engine.ctx, dev);
        fz_drop_display_list(engine.ctx, list);
        fz_drop_page(engine.ctx, loaded);
        fz_drop_document(engine.ctx, doc);
        EXPECT_EQ(cookie.abort != 0, c.aborted);
        // Nine tokens a stroke: an aborted run ends far before the end, a
        // run never stopped reads them all.
        if (c.aborted) {
            EXPECT_LT(cookie.progress, kStrokes);
        } else if (!stopped) {
            EXPECT_GE(cookie.progress, kStrokes * 9);
        }
    }

    // A cookie set once the work has stopped is aborted at once.
    fz_cookie late{};
    qn_engine_set_work_memory(engine.ctx, MiB);
    EXPECT_FALSE(engine.run([](fz_context *ctx) { fz_free(ctx, fz_malloc(ctx, 2 * MiB)); }));
    qn_engine_set_cookie(engine.ctx, &late);
    EXPECT_EQ(late.abort, 1);
    qn_engine_set_cookie(engine.ctx, nullptr);
    qn_engine_set_work_memory(engine.ctx, 0);
}

namespace {

// What the lock probe does on the thread it was armed on: when the thread
// takes `lock`, the work at hand is stopped the way `stop` says, once.
struct LockProbe {
    fz_context *ctx = nullptr;
    void (*original)(void *user, int lock) = nullptr;
    int lock = -1;
    void (*stop)(fz_context *ctx) = nullptr;
    bool fired = false;
};
thread_local LockProbe probe;

void probedLock(void *user, int lock)
{
    probe.original(user, lock);
    if (probe.stop && lock == probe.lock && !probe.fired) {
        probe.fired = true;
        probe.stop(probe.ctx);
    }
}

} // namespace

// A stop that lands while the engine holds one of its own locks (FreeType's
// while it renders a glyph or loads a face) does not fail the allocations made under that lock: the
// engine would scavenge its store on the failure, and dropping a font the
// store held takes FreeType's lock again on the same thread, which hangs the
// work and with it every other document's text. The work stops at its next
// allocation outside the lock instead, and the engine stays usable.
TEST(EngineMemory, AStopUnderTheEnginesLocksEndsTheWorkWithoutHangingIt)
{
    struct Case {
        const char *name;
        int lock;
        void (*stop)(fz_context *ctx);
        int why;
    } cases[] = {
        {"asked to stop, holding FreeType", FZ_LOCK_FREETYPE,
         [](fz_context *ctx) { qn_engine_set_interrupt(ctx, [](void *) noexcept -> int { return 1; }, nullptr); },
         QN_STOPPED_ASKED},
        {"past the work's bound, holding FreeType", FZ_LOCK_FREETYPE,
         [](fz_context *ctx) { qn_engine_set_work_memory(ctx, 1); }, QN_STOPPED_MEMORY},
    };
    const QString folder = qn::test::freshFolder("memory-locks");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct Outcome {
            bool written = false, firstDrawn = false, fired = false, drawnUnderStop = true, drawnAfter = false;
            int why = QN_STOPPED_NONE;
        } out;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        // The engine's own thread is the worker here: a hang stays in it,
        // and the test fails rather than hangs.
        std::thread worker([&] {
            OwnEngine engine;
            const QByteArray earlier = (folder + "/earlier.pdf").toUtf8();
            const QByteArray later = (folder + "/later.pdf").toUtf8();
            const qn_fx_drawn_page first{600, 400, "BT /F1 300 Tf 10 100 Td (ab) Tj ET\n", 1};
            const qn_fx_drawn_page second{300, 100, "BT /F1 30 Tf 10 60 Td (HIJKLMN) Tj /F1 12 Tf 0 -30 Td (0123456789) Tj ET\n", 1};
            char err[256] = {};
            out.written = qn_fx_write_drawn_pdf(engine.ctx, earlier.constData(), &first, 1, err, sizeof err) == 0 &&
                          qn_fx_write_drawn_pdf(engine.ctx, later.constData(), &second, 1, err, sizeof err) == 0;
            // A page drawn first leaves its font in the store while its
            // document is open, where a scavenge may drop it (glyphs this large are drawn as paths,
            // so the glyph cache holds no reference to it).
            fz_document *kept = nullptr;
            fz_pixmap *pix = nullptr;
            out.firstDrawn = out.written && engine.run([&](fz_context *ctx) {
                kept = fz_open_document(ctx, earlier.constData());
                pix = fz_new_pixmap_from_page_number(ctx, kept, 0, fz_identity, fz_device_rgb(ctx), 0);
            });
            fz_drop_pixmap(engine.ctx, pix);
            probe = LockProbe{engine.ctx, engine.ctx->locks.lock, c.lock, c.stop, false};
            engine.ctx->locks.lock = probedLock;
            qn_engine_set_interrupt(engine.ctx, [](void *) noexcept -> int { return 0; }, nullptr);
            out.drawnUnderStop = out.firstDrawn && bool(openAndDrawFirstPage(engine, QString::fromUtf8(later)));
            out.why = qn_engine_interrupted(engine.ctx);
            out.fired = probe.fired;
            probe.stop = nullptr;
            qn_engine_set_work_memory(engine.ctx, 0);
            qn_engine_set_interrupt(engine.ctx, nullptr, nullptr);
            // The locks were all given back: the same page draws now.
            out.drawnAfter = out.firstDrawn && bool(openAndDrawFirstPage(engine, QString::fromUtf8(later)));
            engine.ctx->locks.lock = probe.original;
            fz_drop_document(engine.ctx, kept);
            std::lock_guard<std::mutex> lock(m);
            done = true;
            cv.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::minutes(3), [&] { return done; })) {
                fprintf(stderr, "%s: the draw never ended: the engine hangs on its own lock\n", c.name);
                std::_Exit(1);
            }
        }
        worker.join();
        ASSERT_TRUE(out.written);
        ASSERT_TRUE(out.firstDrawn);
        EXPECT_TRUE(out.fired);
        EXPECT_FALSE(out.drawnUnderStop);
        EXPECT_EQ(out.why, c.why);
        EXPECT_TRUE(out.drawnAfter);
    }
}
