#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "TestEnv.h"
#include "support_docfixtures.h"
#include "writer_swf.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <mupdf/fitz.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using qn::MuDocRef;

namespace {

// Waits for every queued engine task, drops included.
void drainEngineQueue()
{
    qn::sharedEngineQueue().sync([] {});
}

struct Kind {
    const char *name;
    std::function<QString(const QString &folder)> write;
    bool interactive;
};

} // namespace

TEST(MuDocRef, InteractiveOnlyForAPdfWithoutEncryption)
{
    const QString dir = qn::test::freshFolder("kinds");
    const Kind kinds[] = {
        {"plain pdf", [](const QString &d) { return qn::test::writePdf(d + "/plain.pdf", 2); }, true},
        {"owner-locked pdf", [](const QString &d) { return qn::test::writeEncryptedPdf(d + "/owner.pdf", "", "owner"); }, false},
        {"password pdf", [](const QString &d) { return qn::test::writeEncryptedPdf(d + "/user.pdf", "secret", "owner"); }, false},
        {"xps", [](const QString &d) { return qn::test::writeXps(d + "/doc.xps", 2); }, false},
        {"epub", [](const QString &d) { return qn::test::writeEpub(d + "/book.epub", 2); }, false},
        {"cbz", [](const QString &d) { return qn::test::writeCbz(d + "/comic.cbz", 3); }, false},
        {"ybs package", [](const QString &d) {
             using namespace qn::fx;
             EXPECT_TRUE(writeYbsPackage(d + "/ybs", {{simpleHeader(600, 800), {{600, 800, simplePage()}}}}));
             return d + "/ybs/doc.ybs";
         }, false},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const std::shared_ptr<MuDocRef> ref = MuDocRef::initWithFilename(k.write(dir));
        ASSERT_TRUE(ref);
        EXPECT_NE(ref->doc(), nullptr);
        EXPECT_EQ(ref->interactive(), k.interactive);
    }
}

// Pages of an encrypted PDF load and render to their end: without the
// user password their contents cannot be decrypted and the page is drawn
// blank, so a page view gets an image instead of waiting for ever.
TEST(MuDocRef, PagesOfAnEncryptedPdfRenderToAnEnd)
{
    const QString dir = qn::test::freshFolder("pw");
    const struct {
        const char *name, *user;
        bool needsPassword, drawn;
    } cases[] = {
        {"owner.pdf", "", false, true},
        {"user.pdf", "secret", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<MuDocRef> ref =
            MuDocRef::initWithFilename(qn::test::writeEncryptedPdf(dir + "/" + c.name, c.user, "owner"));
        ASSERT_TRUE(ref);
        EXPECT_FALSE(ref->interactive());
        auto rendered = std::async(std::launch::async, [&] {
            struct {
                bool needs = false, ok = false;
                int count = -1, red = 0;
            } out;
            qn::sharedEngineQueue().sync([&] {
                out.ok = qn::engineTry(qn::sharedEngineContext(), [&](fz_context *ctx) {
                    out.needs = fz_needs_password(ctx, ref->doc());
                    out.count = fz_count_pages(ctx, ref->doc());
                    fz_pixmap *pix = fz_new_pixmap_from_page_number(ctx, ref->doc(), 0, fz_identity,
                                                                    fz_device_rgb(ctx), 0);
                    // The fixture fills (72, 620)-(272, 720) red, top-down.
                    const unsigned char *p = fz_pixmap_samples(ctx, pix) + 670 * fz_pixmap_stride(ctx, pix) + 150 * 3;
                    out.red = p[0] > 200 && p[1] < 60 && p[2] < 60;
                    fz_drop_pixmap(ctx, pix);
                }).ok;
            });
            return out;
        });
        ASSERT_EQ(rendered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const auto out = rendered.get();
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.needs, c.needsPassword);
        EXPECT_EQ(out.count, 1);
        EXPECT_EQ(out.red != 0, c.drawn);
    }
}

TEST(MuDocRef, LastHolderDropsTheDocumentBehindQueuedWork)
{
    drainEngineQueue();
    const int docs = MuDocRef::liveDocuments();
    const QString path = qn::test::writePdf(qn::test::freshFolder("drop") + "/a.pdf", 3);
    std::shared_ptr<MuDocRef> ref = MuDocRef::initWithFilename(path);
    ASSERT_TRUE(ref);
    EXPECT_EQ(MuDocRef::liveDocuments(), docs + 1);

    // A page view's render is still queued when the controller lets go:
    // the render holds the handle and still finds its document.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    qn::sharedEngineQueue().async([open] { open.wait(); });
    std::atomic<int> pages{-1};
    qn::sharedEngineQueue().async([held = ref, &pages] {
        qn::engineTry(qn::sharedEngineContext(), [&](fz_context *ctx) { pages = fz_count_pages(ctx, held->doc()); });
    });
    ref.reset();
    EXPECT_EQ(MuDocRef::liveDocuments(), docs + 1);
    gate.set_value();
    drainEngineQueue(); // the render ran and let its handle go: the drop is queued now
    EXPECT_EQ(pages.load(), 3);
    drainEngineQueue();
    EXPECT_EQ(MuDocRef::liveDocuments(), docs);
}

TEST(MuDocRef, ReleaseOnTheEngineQueueDoesNotBlock)
{
    drainEngineQueue();
    const int docs = MuDocRef::liveDocuments();
    std::shared_ptr<MuDocRef> ref =
        MuDocRef::initWithFilename(qn::test::writePdf(qn::test::freshFolder("rel") + "/a.pdf", 1));
    ASSERT_TRUE(ref);
    auto released = std::async(std::launch::async, [&] {
        qn::sharedEngineQueue().sync([&] { ref.reset(); });
        drainEngineQueue();
    });
    ASSERT_EQ(released.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(MuDocRef::liveDocuments(), docs);
}

// The opening turn runs on the worker after every render queued before
// it, and hands back one result: handle, page count, sizes and outline.
TEST(DocumentSession, TheOpeningTurnWaitsForEveryQueuedRenderAndRunsOnTheWorker)
{
    const QString dir = qn::test::freshFolder("order");
    const std::shared_ptr<MuDocRef> a = MuDocRef::initWithFilename(qn::test::writePdf(dir + "/a.pdf", 4));
    const qn_fx_outline top[] = {{"One", 0, nullptr, nullptr, 0}, {"Two", 1, nullptr, nullptr, 0}};
    const QString b = qn::test::writePdf(dir + "/b.pdf", 2, top, 2);
    ASSERT_TRUE(a);

    // Each render notes how many engine-thread checks were made when it
    // ended: the turn's own checks must all come later.
    const int checks = qn::engineThreadChecks(), off = qn::engineCallsOffQueue();
    std::vector<int> checksAtRender(20, -1);
    for (int i = 0; i < 20; ++i) {
        qn::sharedEngineQueue().async([a, i, &checksAtRender] {
            qn::engineTry(qn::sharedEngineContext(), [&](fz_context *ctx) {
                fz_pixmap *pix = fz_new_pixmap_from_page_number(ctx, a->doc(), i % 4, fz_scale(0.5f, 0.5f),
                                                                fz_device_rgb(ctx), 0);
                fz_drop_pixmap(ctx, pix);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            checksAtRender[static_cast<size_t>(i)] = qn::engineThreadChecks();
        });
    }
    const auto opened = qn::DocumentSession::open(b, {.measure = true, .outline = true});
    ASSERT_TRUE(opened);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(checksAtRender[static_cast<size_t>(i)], checks) << "render " << i << " ran after the turn began";
    ASSERT_TRUE(opened->session);
    EXPECT_TRUE(opened->session->interactive());
    EXPECT_EQ(opened->pageCount, 2);
    ASSERT_EQ(opened->sizes.size(), 2u);
    EXPECT_EQ(opened->sizes[0], QSizeF(612, 792));
    EXPECT_TRUE(opened->failedPages.empty());
    ASSERT_TRUE(opened->outline);
    EXPECT_EQ(opened->outline->size(), 2);
    EXPECT_GE(qn::engineThreadChecks(), checks + 2); // the open and the count
    EXPECT_EQ(qn::engineCallsOffQueue(), off);
}

TEST(MuDocRef, TheThreadCheckCountsCallsOffTheWorker)
{
    const int off = qn::engineCallsOffQueue();
    qn::sharedEngineQueue().sync([] { qn::checkEngineThread("on the worker"); });
    EXPECT_EQ(qn::engineCallsOffQueue(), off);
    qn::checkEngineThread("on the main thread");
    EXPECT_EQ(qn::engineCallsOffQueue(), off + 1);
}

// Hostile documents open and draw, or fail cleanly, without taking the
// worker down: a PDF whose document script loops for ever (scripts are
// never run), and a small EPUB nesting thousands of elements (the engine
// recurses once per level: 20,000 levels overflow an ordinary 8 MiB
// thread stack). The engine's zip writer stores without compressing, so
// the fixture is some 220 KB where a deflated one would be a few KB.
TEST(MuDocRef, HostileDocumentsOpenOrFailCleanly)
{
    const QString dir = qn::test::freshFolder("hostile");
    const struct {
        const char *name;
        QString path;
        bool mustDraw;
    } cases[] = {
        {"looping document script", qn::test::writeScriptPdf(dir + "/loop.pdf", "while(true){}"), true},
        {"nested epub", qn::test::writeNestedEpub(dir + "/deep.epub", 20000), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(QFileInfo(c.path).size(), 256 * 1024);
        auto done = std::async(std::launch::async, [&] {
            struct {
                bool opened = false, ok = false;
                int count = -1, red = 0;
            } out;
            const std::shared_ptr<MuDocRef> ref = MuDocRef::initWithFilename(c.path);
            out.opened = ref != nullptr;
            if (!ref)
                return out;
            qn::sharedEngineQueue().sync([&] {
                out.ok = qn::engineTry(qn::sharedEngineContext(), [&](fz_context *ctx) {
                    out.count = fz_count_pages(ctx, ref->doc());
                    fz_pixmap *pix = fz_new_pixmap_from_page_number(ctx, ref->doc(), 0, fz_identity,
                                                                    fz_device_rgb(ctx), 0);
                    if (fz_pixmap_height(ctx, pix) > 670 && fz_pixmap_width(ctx, pix) > 150) {
                        const unsigned char *p = fz_pixmap_samples(ctx, pix) + 670 * fz_pixmap_stride(ctx, pix) + 150 * 3;
                        out.red = p[0] > 200 && p[1] < 60 && p[2] < 60;
                    }
                    fz_drop_pixmap(ctx, pix);
                }).ok;
            });
            return out;
        });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto out = done.get();
        if (c.mustDraw) {
            EXPECT_TRUE(out.opened);
            EXPECT_TRUE(out.ok);
            EXPECT_EQ(out.count, 1);
            EXPECT_TRUE(out.red);
        } else if (out.opened) {
            EXPECT_TRUE(!out.ok || out.count >= 1);
        }
    }
}
