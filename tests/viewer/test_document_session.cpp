#include "EngineGlobals.h"
#include "MuDocRef.h"
#include "OpeningProgress.h"
#include "SaveFailures.h"
#include "TestEnv.h"
#include "qn_engine.h"
#include "support_docfixtures.h"
#include "writer_archives.h"
#include "writer_images.h"
#include "writer_swf.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using qn::MuDocRef;

namespace {

// How long a test waits for work that must end before calling it hung: a
// guard, not a measure, so it leaves room for a loaded machine.
constexpr std::chrono::minutes kHangGuard{5};

// Waits for every queued engine task, drops included.
void drainEngineQueue()
{
    qn::drainEngineWork();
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
        ASSERT_EQ(rendered.wait_for(kHangGuard), std::future_status::ready);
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
    ASSERT_EQ(released.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(MuDocRef::liveDocuments(), docs);
}

// The opening turn runs on an engine worker of its own, so it waits for no
// other document's work: a document's renders held on its worker do not
// hold the opening of another. It hands back one result: handle, page
// count, sizes and outline, and the session keeps that worker.
TEST(DocumentSession, TheOpeningTurnRunsOnAWorkerOfItsOwnAndWaitsForNoOtherDocument)
{
    const QString dir = qn::test::freshFolder("order");
    const std::shared_ptr<MuDocRef> a = MuDocRef::initWithFilename(qn::test::writePdf(dir + "/a.pdf", 4));
    const qn_fx_outline top[] = {{"One", 0, nullptr, nullptr, 0}, {"Two", 1, nullptr, nullptr, 0}};
    const QString b = qn::test::writePdf(dir + "/b.pdf", 2, top, 2);
    ASSERT_TRUE(a);

    // Document a's worker is held, with renders queued behind it.
    const int off = qn::engineCallsOffQueue();
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    a->queue().async([open] { open.wait(); });
    std::atomic<int> rendered{0};
    for (int i = 0; i < 20; ++i) {
        a->queue().async([a, i, &rendered] {
            qn::engineTry(qn::sharedEngineContext(), [&](fz_context *ctx) {
                fz_pixmap *pix = fz_new_pixmap_from_page_number(ctx, a->doc(), i % 4, fz_scale(0.5f, 0.5f),
                                                                fz_device_rgb(ctx), 0);
                fz_drop_pixmap(ctx, pix);
            });
            ++rendered;
        });
    }
    const auto opened = qn::DocumentSession::open(b, {.measure = true, .outline = true});
    EXPECT_EQ(rendered.load(), 0) << "the opening waited for another document's work";
    gate.set_value();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->session);
    EXPECT_NE(&opened->session->queue(), &a->queue());
    EXPECT_NE(&opened->session->queue(), &qn::sharedEngineQueue());
    EXPECT_TRUE(opened->session->interactive());
    EXPECT_EQ(opened->pageCount, 2);
    ASSERT_EQ(opened->sizes.size(), 2u);
    EXPECT_EQ(opened->sizes[0], QSizeF(612, 792));
    EXPECT_TRUE(opened->failedPages.empty());
    ASSERT_TRUE(opened->outline);
    EXPECT_EQ(opened->outline->size(), 2);
    a->queue().sync([] {});
    EXPECT_EQ(rendered.load(), 20);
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
        ASSERT_EQ(done.wait_for(kHangGuard), std::future_status::ready);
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

namespace {

// The outline rows the engine's own loader gives (each entry's page looked
// up through the page tree), flattened the way the session flattens them.
QList<qn::CatalogModel> engineOutlineRows(const QString &path)
{
    QList<qn::CatalogModel> rows;
    const QByteArray file = path.toUtf8();
    qn::sharedEngineQueue().sync([&] {
        fz_context *ctx = qn::sharedEngineContext();
        fz_document *doc = nullptr;
        fz_outline *outline = nullptr;
        EXPECT_TRUE(qn::engineTry(ctx, [&](fz_context *c) {
            doc = fz_open_document(c, file.constData());
            outline = fz_load_outline(c, doc);
        }).ok);
        std::vector<std::pair<fz_outline *, int>> pending{{outline, 0}};
        while (!pending.empty()) {
            auto [node, depth] = pending.back();
            pending.pop_back();
            if (!node)
                continue;
            pending.emplace_back(node->next, depth);
            pending.emplace_back(node->down, depth + 1);
            int page = -1;
            qn::engineTry(ctx, [&](fz_context *c) {
                if (node->uri && !fz_is_external_link(c, node->uri))
                    page = fz_page_number_from_location(c, doc, node->page);
            });
            if (page >= 0 && node->title)
                rows.append({QString(4 * depth, QLatin1Char(' ')) + QString::fromUtf8(node->title), page});
        }
        fz_drop_outline(ctx, outline);
        fz_drop_document(ctx, doc);
    });
    return rows;
}

// Edits a written PDF in place with the engine's PDF interface.
void editPdf(const QString &path, const std::function<void(fz_context *, pdf_document *)> &edit)
{
    const QByteArray file = path.toUtf8();
    qn::sharedEngineQueue().sync([&] {
        fz_context *ctx = qn::sharedEngineContext();
        pdf_document *doc = nullptr;
        EXPECT_TRUE(qn::engineTry(ctx, [&](fz_context *c) {
            doc = pdf_open_document(c, file.constData());
            edit(c, doc);
            pdf_save_document(c, doc, file.constData(), nullptr);
        }).ok);
        pdf_drop_document(ctx, doc);
    });
}

} // namespace

// The opening turn finds each outline entry's page through the page tree
// walk it already made; the rows are the engine loader's rows for every
// kind of target: explicit destinations, named ones, go-to actions, page
// numbers, links out and entries without a target, nested and in order.
TEST(DocumentSession, OutlinePagesFromThePageTreeWalkMatchTheEngineLoader)
{
    const QString dir = qn::test::freshFolder("outline");
    const qn_fx_outline kids[] = {{"Child", 2, nullptr, nullptr, 0}, {"Web", -1, "http://example.invalid/", nullptr, 0},
                                  {"Named", 0, nullptr, nullptr, 0}};
    const qn_fx_outline top[] = {{"One", 0, nullptr, kids, 3},  {"Two", 5, nullptr, nullptr, 0},
                                 {"Action", 0, nullptr, nullptr, 0}, {"Tree", 0, nullptr, nullptr, 0},
                                 {"Number", 0, nullptr, nullptr, 0}, {"None", -1, nullptr, nullptr, 0}};
    const QString path = qn::test::writePdf(dir + "/a.pdf", 6, top, 6);
    editPdf(path, [](fz_context *c, pdf_document *doc) {
        pdf_obj *root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
        auto dest = [&](int page) {
            pdf_obj *d = pdf_new_array(c, doc, 2);
            pdf_array_push(c, d, pdf_lookup_page_obj(c, doc, page));
            pdf_array_push(c, d, PDF_NAME(Fit));
            return d;
        };
        pdf_obj *names = pdf_dict_put_array(c, pdf_dict_put_dict(c, pdf_dict_put_dict(c, root, PDF_NAME(Names), 1),
                                                                 PDF_NAME(Dests), 1),
                                            PDF_NAME(Names), 4);
        pdf_array_push_string(c, names, "named", 5);
        pdf_array_push_drop(c, names, dest(3));
        pdf_array_push_string(c, names, "tree", 4);
        pdf_array_push_drop(c, names, dest(4));
        pdf_obj *one = pdf_dict_getp(c, root, "Outlines/First");
        pdf_obj *named = pdf_dict_getp(c, one, "First/Next/Next");
        pdf_obj *action = pdf_dict_getp(c, one, "Next/Next");
        pdf_obj *tree = pdf_dict_get(c, action, PDF_NAME(Next));
        pdf_obj *number = pdf_dict_get(c, tree, PDF_NAME(Next));
        pdf_dict_put_drop(c, named, PDF_NAME(Dest), pdf_new_string(c, "named", 5));
        pdf_dict_del(c, action, PDF_NAME(Dest));
        pdf_obj *goTo = pdf_dict_put_dict(c, action, PDF_NAME(A), 2);
        pdf_dict_put(c, goTo, PDF_NAME(S), PDF_NAME(GoTo));
        pdf_dict_put_drop(c, goTo, PDF_NAME(D), dest(1));
        pdf_dict_put_drop(c, tree, PDF_NAME(Dest), pdf_new_string(c, "tree", 4));
        pdf_obj *byNumber = pdf_dict_put_array(c, number, PDF_NAME(Dest), 2);
        pdf_array_push_int(c, byNumber, 2);
        pdf_array_push(c, byNumber, PDF_NAME(Fit));
    });

    const auto opened = qn::DocumentSession::open(path, {.measure = true, .outline = true});
    ASSERT_TRUE(opened && opened->session && opened->outline);
    const QList<qn::CatalogModel> expected = engineOutlineRows(path);
    const QList<qn::CatalogModel> pages = {{"One", 0}, {"    Child", 2}, {"    Named", 3}, {"Two", 5},
                                           {"Action", 1}, {"Tree", 4}, {"Number", 2}};
    ASSERT_EQ(opened->outline->size(), pages.size());
    ASSERT_EQ(expected.size(), pages.size());
    for (qsizetype i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].title.toStdString());
        EXPECT_EQ((*opened->outline)[i].title, pages[i].title);
        EXPECT_EQ((*opened->outline)[i].page, pages[i].page);
        EXPECT_EQ(expected[i].title, pages[i].title);
        EXPECT_EQ(expected[i].page, pages[i].page);
    }
}

// Entries whose action names a page: the first and last pages are listed
// with the page they go to, as the engine's loader lists them; the
// previous and next page, which an outline entry has no page to count
// from, and names of other actions are left out, as that loader leaves them.
TEST(DocumentSession, OutlineEntriesNamingAPageGoToIt)
{
    const QString dir = qn::test::freshFolder("outline-named");
    const struct {
        const char *title;
        const char *name; // the action's /N, a name; NULL for a string
        int page;         // -1: no row
    } cases[] = {
        {"First", "FirstPage", 0}, {"Last", "LastPage", 4},  {"Previous", "PrevPage", -1},
        {"Next", "NextPage", -1},  {"Print", "Print", -1},   {"Text", nullptr, -1},
    };
    std::vector<qn_fx_outline> top;
    for (const auto &c : cases)
        top.push_back({c.title, 2, nullptr, nullptr, 0});
    const qn_fx_outline after = {"After", 3, nullptr, nullptr, 0};
    top.push_back(after);
    const QString path = qn::test::writePdf(dir + "/named.pdf", 5, top.data(), int(top.size()));
    editPdf(path, [&](fz_context *c, pdf_document *doc) {
        pdf_obj *entry = pdf_dict_getp(c, pdf_trailer(c, doc), "Root/Outlines/First");
        for (const auto &cs : cases) {
            pdf_dict_del(c, entry, PDF_NAME(Dest));
            pdf_obj *action = pdf_dict_put_dict(c, entry, PDF_NAME(A), 2);
            pdf_dict_put(c, action, PDF_NAME(S), PDF_NAME(Named));
            if (cs.name)
                pdf_dict_put_drop(c, action, PDF_NAME(N), pdf_new_name(c, cs.name));
            else
                pdf_dict_put_text_string(c, action, PDF_NAME(N), "FirstPage");
            entry = pdf_dict_get(c, entry, PDF_NAME(Next));
        }
    });

    QList<qn::CatalogModel> rows;
    for (const auto &c : cases)
        if (c.page >= 0)
            rows.append({c.title, c.page});
    rows.append({"After", 3});
    const auto shown = [](const QList<qn::CatalogModel> &list) {
        QStringList out;
        for (const qn::CatalogModel &row : list)
            out.append(row.title + QLatin1Char(' ') + QString::number(row.page));
        return out.join(QLatin1String(", ")).toStdString();
    };
    EXPECT_EQ(shown(engineOutlineRows(path)), shown(rows)) << "the engine's loader";
    const auto opened = qn::DocumentSession::open(path, {.measure = true, .outline = true});
    ASSERT_TRUE(opened && opened->session && opened->outline);
    EXPECT_EQ(shown(*opened->outline), shown(rows));
}

// An outline whose entries point back at an earlier one ends: each entry
// is read once.
TEST(DocumentSession, AnOutlineCycleIsReadOnce)
{
    const QString dir = qn::test::freshFolder("outline-cycle");
    const qn_fx_outline kids[] = {{"Child", 1, nullptr, nullptr, 0}};
    const qn_fx_outline top[] = {{"One", 0, nullptr, kids, 1}, {"Two", 1, nullptr, nullptr, 0}};
    const QString path = qn::test::writePdf(dir + "/a.pdf", 2, top, 2);
    editPdf(path, [](fz_context *c, pdf_document *doc) {
        pdf_obj *one = pdf_dict_getp(c, pdf_trailer(c, doc), "Root/Outlines/First");
        pdf_dict_put(c, pdf_dict_get(c, one, PDF_NAME(Next)), PDF_NAME(Next), one);
        pdf_dict_put(c, pdf_dict_get(c, one, PDF_NAME(First)), PDF_NAME(First), one);
    });
    const auto opened = qn::DocumentSession::open(path, {.measure = false, .outline = true});
    ASSERT_TRUE(opened && opened->session && opened->outline);
    ASSERT_EQ(opened->outline->size(), 3);
    EXPECT_EQ((*opened->outline)[0].title, "One");
    EXPECT_EQ((*opened->outline)[1].title, "    Child");
    EXPECT_EQ((*opened->outline)[2].title, "Two");
}

namespace {

// Entries named "E0", "E1", … each going to page index % pages, or to no
// page when `targets` is false; `children` more under each.
struct OutlineShape {
    int top = 0;
    int children = 0;
    bool targets = true;
};

class OutlineFixture {
public:
    OutlineFixture(const OutlineShape &shape, int pages)
    {
        const int total = shape.top * (1 + shape.children);
        for (int i = 0; i < total; ++i)
            titles_.push_back(std::string("E").append(std::to_string(i)));
        auto entry = [&](int i, const qn_fx_outline *children, int count) {
            return qn_fx_outline{titles_[size_t(i)].c_str(), shape.targets ? i % pages : -1, nullptr, children, count};
        };
        kids_.resize(size_t(shape.top));
        for (int t = 0; t < shape.top; ++t) {
            const int parent = t * (1 + shape.children); // its children follow it in document order
            for (int c = 0; c < shape.children; ++c)
                kids_[size_t(t)].push_back(entry(parent + 1 + c, nullptr, 0));
            top_.push_back(entry(parent, kids_[size_t(t)].data(), shape.children));
        }
    }
    const qn_fx_outline *data() const { return top_.data(); }
    int count() const { return int(top_.size()); }

private:
    std::vector<std::string> titles_;
    std::vector<std::vector<qn_fx_outline>> kids_;
    std::vector<qn_fx_outline> top_;
};

// Sets the outline bound for one test and restores the real one.
struct OutlineLimit {
    explicit OutlineLimit(int entries) { qn::DocumentSession::setOutlineEntryLimitForTesting(entries); }
    ~OutlineLimit() { qn::DocumentSession::setOutlineEntryLimitForTesting(0); }
};

// Makes a PDF's page tree one the session's own walk refuses (its count
// past its kids), so its pages are found the engine's way.
void spoilPageTree(fz_context *c, pdf_document *doc)
{
    pdf_obj *pages = pdf_dict_getp(c, pdf_trailer(c, doc), "Root/Pages");
    pdf_dict_put_int(c, pages, PDF_NAME(Count), pdf_array_len(c, pdf_dict_get(c, pages, PDF_NAME(Kids))) + 1);
}

} // namespace

// The opening turn reads at most its bound of outline entries, counting
// every entry it meets (one without a title or page costs the same to
// read); past it the outline's last row, which goes to no page, says so.
// The bound holds on each road an outline is read by: a PDF's outline
// dictionaries with its page tree walked or not, and the engine's outline
// of other kinds.
TEST(DocumentSession, AnOutlinePastItsBoundEndsWithARowThatSaysSo)
{
    qn::DocumentSession::setOutlineEntryLimitForTesting(0);
    EXPECT_EQ(qn::DocumentSession::outlineEntryLimit(), 100000) << "the bound the readme names";
    const int limit = 20;
    const OutlineLimit bound(limit);
    const QString dir = qn::test::freshFolder("outline-bound");
    const struct {
        const char *name;
        OutlineShape shape;
        bool spoilTree;
        int rows;  // entries shown
        bool told; // a last row saying the rest is not shown
    } cases[] = {
        {"at the bound", {limit, 0, true}, false, limit, false},
        {"one past it", {limit + 1, 0, true}, false, limit, true},
        {"nested past it", {6, 4, true}, false, limit, true},
        {"entries without a page", {limit + 5, 0, false}, false, 0, true},
        {"page tree not walked", {limit + 1, 0, true}, true, limit, true},
        {"page tree not walked, at the bound", {limit, 0, true}, true, limit, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OutlineFixture outline(c.shape, 3);
        const QString path = qn::test::writePdf(dir + "/" + c.name + ".pdf", 3, outline.data(), outline.count());
        if (c.spoilTree)
            editPdf(path, spoilPageTree);
        const auto opened = qn::DocumentSession::open(path, {.measure = true, .outline = true});
        ASSERT_TRUE(opened && opened->session && opened->outline);
        const QList<qn::CatalogModel> &rows = *opened->outline;
        ASSERT_EQ(rows.size(), c.rows + (c.told ? 1 : 0));
        // The shown rows are the outline's first entries in document order.
        for (int i = 0; i < c.rows; ++i) {
            EXPECT_EQ(rows[i].title.trimmed(), QString("E%1").arg(i));
            EXPECT_EQ(rows[i].page, i % 3);
        }
        if (c.told) {
            EXPECT_LT(rows.last().page, 0) << "the notice goes to no page";
            EXPECT_TRUE(rows.last().title.contains(QString::number(limit))) << rows.last().title.toStdString();
        }
    }

    // The engine's outline of another kind: an EPUB's table of contents.
    const auto book = qn::DocumentSession::open(qn::test::writeEpub(dir + "/book.epub", limit + 3),
                                                {.measure = true, .outline = true});
    ASSERT_TRUE(book && book->session && book->outline);
    ASSERT_EQ(book->outline->size(), limit + 1);
    EXPECT_EQ(book->outline->at(limit - 1).title, QString("Chapter %1").arg(limit));
    EXPECT_LT(book->outline->last().page, 0);
}

// A title keeps a bounded prefix of its text, cut where a character starts,
// whatever its length, its encoding in the file (PDFDoc or UTF-16) or how
// many entries share it by reference.
TEST(DocumentSession, AnOutlineTitleKeepsABoundedPrefix)
{
    const QString dir = qn::test::freshFolder("outline-titles");
    const int bound = qn::DocumentSession::outlineTitleBytes;
    const std::string ascii(8 * size_t(bound), 'a');
    std::string wide; // three UTF-8 bytes each, written as UTF-16 in the file
    while (wide.size() < 8 * size_t(bound))
        wide += "\xe7\x9b\xae"; // 目
    const std::string odd = "ab" + wide; // its characters straddle the bound
    const struct {
        const char *name;
        const std::string *title;
        int entries;
        bool shared; // every entry's title one object
    } cases[] = {
        {"plain", &ascii, 2, false},
        {"utf-16", &wide, 2, false},
        {"utf-16 off the boundary", &odd, 2, false},
        {"shared by reference", &ascii, 50, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<qn_fx_outline> top(size_t(c.entries), qn_fx_outline{c.title->c_str(), 0, nullptr, nullptr, 0});
        const QString path = qn::test::writePdf(dir + "/" + c.name + ".pdf", 1, top.data(), int(top.size()));
        if (c.shared)
            editPdf(path, [](fz_context *ctx, pdf_document *doc) {
                pdf_obj *entry = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Outlines/First");
                pdf_obj *title = pdf_add_object(ctx, doc, pdf_dict_get(ctx, entry, PDF_NAME(Title)));
                for (; entry; entry = pdf_dict_get(ctx, entry, PDF_NAME(Next)))
                    pdf_dict_put(ctx, entry, PDF_NAME(Title), title);
                pdf_drop_obj(ctx, title);
            });
        const auto opened = qn::DocumentSession::open(path, {.measure = false, .outline = true});
        ASSERT_TRUE(opened && opened->session && opened->outline);
        ASSERT_EQ(opened->outline->size(), c.entries);
        const QString whole = QString::fromStdString(*c.title);
        for (const qn::CatalogModel &row : *opened->outline) {
            const QByteArray kept = row.title.toUtf8();
            EXPECT_LE(kept.size(), bound);
            EXPECT_GT(kept.size(), bound - 4) << "cut at the character before the bound, no sooner";
            EXPECT_TRUE(whole.startsWith(row.title)) << "a prefix, no character broken";
        }
    }
}

// A page tree claiming far more pages than the file holds opens at once
// with the pages there are: the count is bounded by the file's objects, so
// the opening neither measures nor lays out hundreds of millions of pages.
TEST(DocumentSession, AClaimedPageCountIsBoundedByTheFile)
{
    const QString dir = qn::test::freshFolder("claimed-count");
    const QString path = qn::test::writePdf(dir + "/a.pdf", 1, nullptr, 0);
    editPdf(path, [](fz_context *c, pdf_document *doc) {
        pdf_dict_put_int(c, pdf_dict_getp(c, pdf_trailer(c, doc), "Root/Pages"), PDF_NAME(Count), 300000000);
    });
    auto done = std::async(std::launch::async,
                           [&] { return qn::DocumentSession::open(path, {.measure = true, .outline = true}); });
    ASSERT_EQ(done.wait_for(kHangGuard), std::future_status::ready);
    const auto opened = done.get();
    ASSERT_TRUE(opened && opened->session);
    EXPECT_GE(opened->pageCount, 1);
    EXPECT_LT(opened->pageCount, 100);
    ASSERT_FALSE(opened->sizes.empty());
    EXPECT_GT(opened->sizes[0].width(), 0);
}

// A turn started early is taken over by the first open of the same file
// with the same options, whether its result is already there or still to
// come; any other ending drops it: unrun when the worker has not taken it
// yet, its document let go when it has.
TEST(DocumentSession, AnEarlyTurnIsTakenOverOnceOrDropped)
{
    using Session = qn::DocumentSession;
    const QString dir = qn::test::freshFolder("early");
    const QString path = qn::test::writePdf(dir + "/a.pdf", 3);
    const Session::OpenOptions options{.measure = true, .outline = true};
    enum Ending { TakenAfterArrival, TakenBeforeArrival, OtherOptions, TakerGone, DroppedUnrun, DroppedAfterArrival };
    const struct {
        const char *name;
        Ending ending;
    } cases[] = {
        {"taken over once the result is there", TakenAfterArrival},
        {"taken over while the turn still runs", TakenBeforeArrival},
        {"an open with other options opens on its own", OtherOptions},
        {"the taker goes before the result comes", TakerGone},
        {"dropped before the worker took it", DroppedUnrun},
        {"dropped once the result is there", DroppedAfterArrival},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        drainEngineQueue();
        QCoreApplication::processEvents();
        const int docs = MuDocRef::liveDocuments();
        const int dropped = qn::SerialQueue::droppedTasksOfAll();
        const int turns = Session::openingTurns();
        // Holds the turn's worker until the case lets it go.
        std::promise<void> gate;
        std::shared_future<void> held = gate.get_future().share();
        qn::setEngineWorkerGateForTesting(held);
        std::unique_ptr<Session::EarlyOpening> early = Session::openEarly(path, options);
        qn::setEngineWorkerGateForTesting({});
        ASSERT_TRUE(early);

        if (c.ending == DroppedUnrun) {
            early.reset();
            gate.set_value();
            drainEngineQueue();
            EXPECT_EQ(qn::SerialQueue::droppedTasksOfAll(), dropped + 1);
            EXPECT_EQ(Session::openingTurns(), turns);
            EXPECT_EQ(MuDocRef::liveDocuments(), docs);
            continue;
        }
        if (c.ending != TakenBeforeArrival && c.ending != TakerGone) {
            gate.set_value();
            drainEngineQueue();
            QCoreApplication::processEvents(); // the result arrives
            EXPECT_EQ(MuDocRef::liveDocuments(), docs + 1) << "the turn ran once";
        }
        if (c.ending == DroppedAfterArrival) {
            early.reset();
            drainEngineQueue();
            EXPECT_EQ(MuDocRef::liveDocuments(), docs);
            continue;
        }

        auto taker = std::make_unique<QObject>();
        int calls = 0;
        std::shared_ptr<Session::Opening> got;
        Session::openAsync(path, c.ending == OtherOptions ? Session::OpenOptions{} : options, taker.get(),
                           [&](const std::shared_ptr<Session::Opening> &opened) {
                               ++calls;
                               got = opened;
                           });
        EXPECT_EQ(early->adopted(), c.ending != OtherOptions);
        EXPECT_EQ(calls, 0) << "never within the call";
        if (c.ending == TakerGone)
            taker.reset();
        // The handle goes with the request that started the turn.
        early.reset();
        if (c.ending == TakenBeforeArrival || c.ending == TakerGone)
            gate.set_value();
        drainEngineQueue();
        ASSERT_TRUE(qn::test::waitUntil([&] {
            drainEngineQueue();
            return c.ending == TakerGone ? MuDocRef::liveDocuments() == docs : calls > 0;
        }));
        if (c.ending == TakerGone) {
            EXPECT_EQ(calls, 0);
            continue;
        }
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(got && got->session);
        EXPECT_EQ(got->pageCount, 3);
        EXPECT_EQ(got->sizes.empty(), c.ending == OtherOptions);
        EXPECT_EQ(Session::openingTurns(), turns + (c.ending == OtherOptions ? 2 : 1));
        EXPECT_EQ(MuDocRef::liveDocuments(), docs + 1) << "one document: the early one, or the other open's";
        got.reset();
        drainEngineQueue();
        EXPECT_EQ(MuDocRef::liveDocuments(), docs);
    }
}

// A launch asks for its document's turn before the window shows: a turn the
// worker has finished is handed over then, though its posted call has not
// run yet, and that call then hands nothing over again.
TEST(DocumentSession, AFinishedEarlyTurnIsDeliveredBeforeItsPostedCall)
{
    using Session = qn::DocumentSession;
    const QString path = qn::test::writePdf(qn::test::freshFolder("early-deliver") + "/a.pdf", 3);
    const Session::OpenOptions options{.measure = true, .outline = true};
    drainEngineQueue();
    QCoreApplication::processEvents();
    std::unique_ptr<Session::EarlyOpening> early = Session::openEarly(path, options);
    ASSERT_TRUE(early);
    QObject taker;
    int calls = 0;
    std::shared_ptr<Session::Opening> got;
    Session::openAsync(path, options, &taker, [&](const std::shared_ptr<Session::Opening> &opened) {
        ++calls;
        got = opened;
    });
    ASSERT_TRUE(early->adopted());
    drainEngineQueue(); // the turn has ended on the worker; its call waits
    EXPECT_TRUE(early->deliver());
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(got && got->session);
    EXPECT_EQ(got->pageCount, 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    early.reset();
    got.reset();
    drainEngineQueue();
}

namespace {

// An EPUB of one chapter of the markup given, as the engine reads it, and
// any members it does not name.
QString writeEpubOf(const QString &path, const qn::fx::ZipEntry &chapter, const std::vector<qn::fx::ZipEntry> &more = {})
{
    qn::fx::ZipEntry c = chapter;
    c.name = "c.xhtml";
    // The spine lists the chapter, then the other members.
    QByteArray items = "<item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>";
    QByteArray spine = "<itemref idref=\"c\"/>";
    for (size_t i = 0; i < more.size(); ++i) {
        const QByteArray id = "m" + QByteArray::number(qulonglong(i));
        items += "<item id=\"" + id + "\" href=\"" + QByteArray::fromStdString(more[i].name) +
                 "\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
    }
    const QByteArray opf = "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
                           "<metadata/><manifest>" + items + "</manifest><spine>" + spine + "</spine></package>";
    const QByteArray container =
        "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
        "<rootfiles><rootfile full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
        "</container>";
    std::vector<qn::fx::ZipEntry> entries = {{"mimetype", "application/epub+zip", 0, false, {}},
                                             {"META-INF/container.xml", container, 0, true, {}},
                                             {"content.opf", opf, 0, true, {}},
                                             c};
    entries.insert(entries.end(), more.begin(), more.end());
    EXPECT_TRUE(qn::test::writeFile(path, qn::fx::zipArchive(entries)));
    return path;
}

const QByteArray kXhtmlHead = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t"
                              "</title></head><body>";

} // namespace

// A document past one of the engine's bounds is refused with a notice that
// names the bound, not called damaged; the opening turn itself is bounded
// in time.
TEST(DocumentSession, DocumentsPastTheBoundsAreRefusedWithTheirBound)
{
    using Session = qn::DocumentSession;
    const QString dir = qn::test::freshFolder("bounds");
    std::vector<qn::fx::ZipEntry> pages;
    for (int i = 0; i <= QN_CBZ_MAX_ENTRIES; ++i)
        pages.push_back({std::string("p").append(std::to_string(i)).append(".png"), qn::fx::zeroPng(2, 2), 0, false, {}});
    ASSERT_TRUE(qn::test::writeFile(dir + "/many.cbz", qn::fx::zipArchive(pages)));
    QByteArray deep = kXhtmlHead;
    for (int i = 0; i < 2 * QN_EPUB_MAX_DEPTH; ++i)
        deep += "<div>";
    QByteArray plain = kXhtmlHead;
    for (int i = 0; i < 4000; ++i)
        plain += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>";
    plain += "</body></html>";
    // Type so large that each word takes dozens of pages: 920,000 pages,
    // whose sizes and tables take about 26 MB while the engine holds a few.
    QByteArray tall = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><style>"
                      "body{font-size:20000pt}</style></head><body><p>";
    for (int i = 0; i < 20000; ++i)
        tall += "a ";
    tall += "</p></body></html>";
    std::vector<qn::fx::ZipEntry> chapters;
    for (int i = 0; i < 6; ++i)
        chapters.push_back({"c" + std::to_string(i) + ".xhtml", kXhtmlHead, (uint64_t(12) << 20) - 4096, true, {}, "<p>x</p>"});
    const struct {
        const char *name;
        QString path;
        int turnLimitMs;
        qn::OpenFailure failure;
        QString notice;
        size_t turnMemory = 0;
        int pageLimit = 0;
    } cases[] = {
        {"a comic book over 10,000 entries", dir + "/many.cbz", 0, qn::OpenFailure::OverLimit,
         QStringLiteral("文档超过上限（10000 个文件），无法打开。")},
        {"an EPUB of divs nested twice the bound", writeEpubOf(dir + "/deep.epub", {"c", deep, 0, true, {}}), 0,
         qn::OpenFailure::OverLimit, QStringLiteral("文档超过上限（嵌套 200000 层），无法打开。")},
        {"an EPUB of one 80 MB chapter",
         writeEpubOf(dir + "/large.epub", {"c", kXhtmlHead, uint64_t(80) << 20, true, {}, "<p>x</p>"}), 0,
         qn::OpenFailure::OverLimit, QStringLiteral("文档超过上限（全书 64 MB），无法打开。")},
        {"an EPUB of divs nested twice the bound led by one byte",
         writeEpubOf(dir + "/led.epub", {"c", "x" + deep, 0, true, {}}), 0, qn::OpenFailure::OverLimit,
         QStringLiteral("文档超过上限（嵌套 200000 层），无法打开。")},
        {"an EPUB of more markup than the book's bound", writeEpubOf(dir + "/book.epub", {"c", plain, 0, true, {}}, chapters), 0,
         qn::OpenFailure::OverLimit, QStringLiteral("文档超过上限（全书 64 MB），无法打开。")},
        {"an EPUB laid out past the turn's memory", writeEpubOf(dir + "/slow.epub", {"c", plain, 0, true, {}}), 0,
         qn::OpenFailure::OverLimit,
         QStringLiteral("文档超过上限（内存 4 MB），无法打开。"), size_t(4) << 20},
        {"the same EPUB within it", dir + "/slow.epub", 0, qn::OpenFailure::None, QString()},
        {"an EPUB whose page tables pass the turn's memory", writeEpubOf(dir + "/tall.epub", {"c", tall, 0, true, {}}),
         0, qn::OpenFailure::OverLimit, QStringLiteral("文档超过上限（内存 16 MB），无法打开。"), size_t(16) << 20},
        {"the same EPUB within it", dir + "/tall.epub", 0, qn::OpenFailure::None, QString(), size_t(64) << 20},
        {"an EPUB of more pages than the page bound", dir + "/slow.epub", 0, qn::OpenFailure::OverLimit,
         QStringLiteral("文档超过上限（20 页），无法打开。"), 0, 20},
        {"a PDF of more pages than the page bound", qn::test::writePdf(dir + "/long.pdf", 21), 0,
         qn::OpenFailure::OverLimit, QStringLiteral("文档超过上限（20 页），无法打开。"), 0, 20},
        {"a PDF at the page bound", qn::test::writePdf(dir + "/bound.pdf", 20), 0, qn::OpenFailure::None, QString(),
         0, 20},
        {"a damaged file", qn::test::writeFile(dir + "/bad.epub", "PK not a zip") ? dir + "/bad.epub" : QString(), 0,
         qn::OpenFailure::Damaged, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Session::setOpenTurnLimitForTesting(c.turnLimitMs);
        Session::setOpenTurnMemoryForTesting(c.turnMemory);
        Session::setOpenPageLimitForTesting(c.pageLimit);
        const std::shared_ptr<Session::Opening> opened = Session::open(c.path, {.measure = true, .outline = true});
        Session::setOpenTurnLimitForTesting(0);
        Session::setOpenTurnMemoryForTesting(0);
        Session::setOpenPageLimitForTesting(0);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->failure(), c.failure);
        EXPECT_EQ(opened->notice(), c.notice);
        EXPECT_EQ(opened->session != nullptr, c.failure == qn::OpenFailure::None);
        if (opened->session) {
            EXPECT_GT(opened->pageCount, 1);
        }
    }
    drainEngineQueue();
}

// A page of a book may lay its whole chapter out again once the engine's
// store has let the layout go: its work has the opening's memory bound, so
// what the opening laid out, the page lays out too.
TEST(DocumentSession, ABooksPageLaysItsChapterOutAgainWithinTheOpeningsBound)
{
    QByteArray text = kXhtmlHead;
    for (int i = 0; i < 20000; ++i)
        text += "<p>It was the best of times, it was the worst of times, it was the age of wisdom.</p>";
    text += "</body></html>";
    const QString path = writeEpubOf(qn::test::freshFolder("relaid-chapter") + "/book.epub", {"c", text, 0, true, {}},
                                     {{"d.xhtml", kXhtmlHead + "<p>end</p></body></html>", 0, true, {}}});
    const std::shared_ptr<qn::DocumentSession::Opening> opened = qn::DocumentSession::open(path, {.measure = true});
    ASSERT_TRUE(opened && opened->session);
    // The page's work alone is bounded below what the chapter's layout takes.
    qn::DocumentSession::setWorkTurnMemoryForTesting(size_t(4) << 20);
    QImage page;
    opened->session->queue().sync([&] {
        fz_empty_store(qn::sharedEngineContext());
        page = opened->session->page(0)->render(QSizeF(300, 400), QRectF(0, 0, 300, 400));
    });
    qn::DocumentSession::setWorkTurnMemoryForTesting(0);
    EXPECT_FALSE(page.isNull());
    EXPECT_EQ(opened->session->pageRefusal(0), qn::DocumentSession::PageRefusal::None);
    drainEngineQueue();
}

// A chapter is bounded by what its layout costs, the opening's memory, not
// by its size: chapters larger than the costliest real text could lay out
// within that memory open when their own text costs less (a long novel
// converted as one chapter), their pages drawn.
TEST(DocumentSession, AChapterOpensWhenItsLayoutFitsWhateverItsSize)
{
    const QByteArray prose = "<p>It was the best of times, it was the worst of times, it was the age of wisdom, it "
                             "was the age of foolishness, it was the epoch of belief, it was the epoch of "
                             "incredulity, it was the season of light, it was the season of darkness.</p>\n";
    constexpr int kPattern = 256; // a fill's pattern divides a MiB
    ASSERT_LE(prose.size(), kPattern);
    const QByteArray tail = "</body></html>";
    const struct {
        const char *what;
        uint64_t bytes;
        QByteArray fill;
    } rows[] = {
        {"15 MB of English prose", uint64_t(15) << 20, prose + QByteArray(kPattern - prose.size(), '\n')},
        {"20 MB of markup, mostly indentation", uint64_t(20) << 20, "<p>x</p>" + QByteArray(kPattern - 8, ' ')},
    };
    const QString dir = qn::test::freshFolder("large-chapters");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const uint64_t fill = (row.bytes - kXhtmlHead.size() - tail.size()) / row.fill.size() * row.fill.size();
        const QString path = writeEpubOf(dir + "/" + QString::number(row.bytes >> 20) + ".epub",
                                         {"c", kXhtmlHead, fill, true, {}, row.fill, tail});
        const std::shared_ptr<qn::DocumentSession::Opening> opened =
            qn::DocumentSession::open(path, {.measure = true, .outline = true});
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->notice(), QString());
        EXPECT_EQ(opened->failure(), qn::OpenFailure::None);
        ASSERT_TRUE(opened->session);
        EXPECT_GT(opened->pageCount, 1);
        QImage page;
        opened->session->queue().sync(
            [&] { page = opened->session->page(opened->pageCount - 1)->render(QSizeF(300, 400), QRectF(0, 0, 300, 400)); });
        EXPECT_FALSE(page.isNull());
    }
    drainEngineQueue();
}

namespace {

// The bytes of [data, data + len) resident in this process (present in
// its page table, read from /proc/self/pagemap), or -1 when that cannot be
// read.
int64_t residentBytes(const unsigned char *data, int len)
{
    FILE *map = std::fopen("/proc/self/pagemap", "rb");
    if (!map || !data || len <= 0) {
        if (map)
            std::fclose(map);
        return -1;
    }
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = uintptr_t(data) / page, last = (uintptr_t(data) + uintptr_t(len) - 1) / page;
    std::vector<uint64_t> entries(last - first + 1);
    const bool read = std::fseek(map, long(first * sizeof(uint64_t)), SEEK_SET) == 0 &&
                      std::fread(entries.data(), sizeof(uint64_t), entries.size(), map) == entries.size();
    std::fclose(map);
    if (!read)
        return -1;
    int64_t present = 0;
    for (const uint64_t e : entries)
        present += (e >> 63) ? int64_t(page) : 0;
    return present;
}

} // namespace

// A document closed while another stays open gives back what the engine
// held for it: what its work allocated (a book's laid-out chapters, kept in
// the shared store under the closed document, included), and the pages of
// the engine's built-in fonts its text read (some 15 MB of the CJK font
// for a page of Chinese). The other document keeps the store alive.
TEST(DocumentSession, ADocumentClosedBesideAnotherGivesItsMemoryBack)
{
    drainEngineQueue();
    const int docs = MuDocRef::liveDocuments();
    const QString dir = qn::test::freshFolder("closed-beside");
    std::shared_ptr<MuDocRef> beside = MuDocRef::initWithFilename(qn::test::writePdf(dir + "/beside.pdf", 2));
    ASSERT_TRUE(beside);
    // The font each book's text is set in, as the engine finds it.
    const unsigned char *cjk = nullptr, *latin = nullptr;
    int cjkLen = 0, latinLen = 0;
    qn::sharedEngineQueue().sync([&] {
        int subfont = 0;
        fz_context *ctx = qn::sharedEngineContext();
        cjk = fz_lookup_cjk_font(ctx, FZ_ADOBE_GB, &cjkLen, &subfont);
        latin = fz_lookup_builtin_font(ctx, "Charis SIL", 0, 0, &latinLen);
    });
    if (residentBytes(cjk, cjkLen) < 0)
        GTEST_SKIP() << "this system does not show a process its page table";

    QByteArray chinese, english;
    for (int i = 0; i < 400; ++i) {
        chinese += "<p>床前明月光，疑是地上霜。举头望明月，低头思故乡。" + QByteArray::number(i) + "</p>\n";
        english += "<p>A paragraph of English text that the engine lays out into lines and pages, " +
                   QByteArray::number(i) + ".</p>\n";
    }
    const struct {
        const char *name;
        QByteArray text;
        const unsigned char *font;
        int fontLen;
    } cases[] = {
        {"a book of Chinese", chinese, cjk, cjkLen},
        {"a book of English", english, latin, latinLen},
    };
    constexpr size_t MiB = size_t(1) << 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.font);
        const QString path = writeEpubOf(dir + "/" + QString::number(&c - cases) + ".epub",
                                         {"c", kXhtmlHead + c.text + "</body></html>", 0, true, {}});
        auto openDrawAndClose = [&](int64_t *fontWhileOpen) {
            std::shared_ptr<qn::DocumentSession::Opening> opened = qn::DocumentSession::open(path, {.measure = true});
            ASSERT_TRUE(opened);
            ASSERT_TRUE(opened->session);
            QImage page;
            opened->session->queue().sync(
                [&] { page = opened->session->page(0)->render(QSizeF(600, 800), QRectF(0, 0, 600, 800)); });
            EXPECT_FALSE(page.isNull());
            if (fontWhileOpen)
                *fontWhileOpen = residentBytes(c.font, c.fontLen);
            opened.reset();
            drainEngineQueue();
        };
        // Once first: what the engine keeps for any document of the kind
        // (its fallback fonts, loaded once) is kept for the next.
        openDrawAndClose(nullptr);
        size_t before = 0;
        qn::sharedEngineQueue().sync([&] { before = qn_engine_memory_all_in_use(qn::sharedEngineContext()); });
        int64_t fontWhileOpen = 0;
        openDrawAndClose(&fontWhileOpen);
        size_t after = 0;
        qn::sharedEngineQueue().sync([&] { after = qn_engine_memory_all_in_use(qn::sharedEngineContext()); });
        EXPECT_LE(after, before + MiB / 4) << "the engine holds what it allocated for the closed book";
        EXPECT_GE(fontWhileOpen, int64_t(16 << 10)) << "the book's text reads its font";
        EXPECT_LT(residentBytes(c.font, c.fontLen), std::min(int64_t(MiB / 2), fontWhileOpen / 4))
            << "the font's pages it read are kept";
    }
    EXPECT_EQ(MuDocRef::liveDocuments(), docs + 1);
    beside.reset();
    drainEngineQueue();
}

// Only a turn that stands still is stopped for time: the steps it counts
// or the engine's most held growing by a MiB are moves; a reading that
// shows neither for longer than the window of the worker's own processor
// time stops it, or for longer than the window on the wall clock while the
// worker used next to no processor (it waits). A worker slowed down by a
// busy machine is not standing still.
TEST(OpeningProgress, StopsOnlyWhatStandsStill)
{
    using ms = std::chrono::milliseconds;
    const qn::WorkTime t0{ms(5000000), ms(7000)};
    constexpr size_t MiB = size_t(1) << 20;
    struct Reading {
        int wallMs;
        int cpuMs;
        uint64_t steps;
        size_t held;
        bool stalled;
    };
    const struct {
        const char *name;
        std::vector<Reading> readings;
    } cases[] = {
        {"steps every 900 ms for ten seconds", {{900, 900, 1, 0, false}, {1800, 1800, 2, 0, false}, {9000, 9000, 10, 0, false}}},
        {"nothing moves past the window", {{500, 500, 0, 0, false}, {999, 999, 0, 0, false}, {1001, 1001, 0, 0, true}}},
        {"the held bytes grow by a MiB each time",
         {{900, 900, 0, MiB, false}, {1800, 1800, 0, 2 * MiB, false}, {2700, 2700, 0, 3 * MiB, false}}},
        {"the held bytes grow by less than a MiB", {{600, 600, 0, MiB / 2, false}, {1001, 1001, 0, MiB - 1, true}}},
        {"a move restarts the window",
         {{900, 900, 0, 0, false}, {950, 950, 3, 0, false}, {1900, 1900, 3, 0, false}, {1951, 1951, 3, 0, true}}},
        {"a machine so busy the worker gets a tenth of a processor",
         {{5000, 500, 0, 0, false}, {9990, 999, 0, 0, false}, {10010, 1001, 0, 0, true}}},
        {"waiting, with no processor used", {{999, 0, 0, 0, false}, {1001, 0, 0, 0, true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qn::OpeningProgress progress(t0, ms(1000));
        for (const Reading &r : c.readings)
            EXPECT_EQ(progress.stalled({t0.wall + ms(r.wallMs), t0.cpu + ms(r.cpuMs)}, r.steps, r.held), r.stalled)
                << "at " << r.wallMs << " ms";
    }
}

// A long book of many chapters opens however long its layout takes, as long
// as it gets somewhere: each chapter waits a tenth of the turn's window
// before it is laid out, so the whole turn outlasts the window however fast
// the machine, and every chapter is laid out well within one, however busy.
TEST(DocumentSession, ALongLayoutThatGetsSomewhereIsNotStoppedForTime)
{
    using Session = qn::DocumentSession;
    const QString dir = qn::test::freshFolder("longbook");
    QByteArray chapter = kXhtmlHead;
    for (int i = 0; i < 100; ++i)
        chapter += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.</p>";
    chapter += "</body></html>";
    std::vector<qn::fx::ZipEntry> more;
    QByteArray manifest, spine;
    for (int i = 0; i < 15; ++i) {
        const std::string name = "c" + std::to_string(i) + ".xhtml";
        more.push_back({name, chapter, 0, true, {}});
        manifest += QByteArray("<item id=\"i") + QByteArray::number(i) + "\" href=\"" + name.c_str() +
                    "\" media-type=\"application/xhtml+xml\"/>";
        spine += QByteArray("<itemref idref=\"i") + QByteArray::number(i) + "\"/>";
    }
    const QByteArray opf = "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
                           "<metadata/><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>";
    const QByteArray container =
        "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
        "<rootfiles><rootfile full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
        "</container>";
    std::vector<qn::fx::ZipEntry> entries = {{"mimetype", "application/epub+zip", 0, false, {}},
                                             {"META-INF/container.xml", container, 0, true, {}},
                                             {"content.opf", opf, 0, true, {}}};
    entries.insert(entries.end(), more.begin(), more.end());
    const QString path = dir + "/long.epub";
    ASSERT_TRUE(qn::test::writeFile(path, qn::fx::zipArchive(entries)));
    drainEngineQueue();

    const std::shared_ptr<Session::Opening> whole = Session::open(path, {.measure = true, .outline = true});
    ASSERT_TRUE(whole && whole->session);
    const int pages = whole->pageCount;
    drainEngineQueue();

    constexpr int kWindowMs = 2000;
    Session::setOpenTurnLimitForTesting(kWindowMs);
    Session::setOpenStepDelayForTesting(kWindowMs / 10);
    const std::shared_ptr<Session::Opening> opened = Session::open(path, {.measure = true, .outline = true});
    Session::setOpenStepDelayForTesting(0);
    Session::setOpenTurnLimitForTesting(0);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->failure(), qn::OpenFailure::None) << opened->notice().toStdString();
    EXPECT_EQ(opened->pageCount, pages);
    EXPECT_EQ(opened->sizes.size(), size_t(pages));
    drainEngineQueue();
}

// A book is measured in the walk that counts it: every page of a chapter
// has the size of the chapter's first page, and the pages are numbered on
// across chapters as the engine numbers them.
TEST(DocumentSession, AReflowableBookIsMeasuredChapterByChapter)
{
    using Session = qn::DocumentSession;
    const QString dir = qn::test::freshFolder("chapters");
    const QString path = qn::test::writeEpub(dir + "/book.epub", 3);
    const std::shared_ptr<Session::Opening> opened = Session::open(path, {.measure = true});
    ASSERT_TRUE(opened && opened->session);
    int engineCount = 0;
    fz_rect last{};
    qn::sharedEngineQueue().sync([&] {
        qn::engineTry(qn::sharedEngineContext(), [&](fz_context *c) {
            engineCount = fz_count_pages(c, opened->session->doc());
            fz_page *page = fz_load_page(c, opened->session->doc(), engineCount - 1);
            last = fz_bound_page(c, page);
            fz_drop_page(c, page);
        });
    });
    EXPECT_EQ(opened->pageCount, engineCount);
    ASSERT_EQ(opened->sizes.size(), size_t(engineCount));
    EXPECT_EQ(opened->sizes.back(), QSizeF(last.x1 - last.x0, last.y1 - last.y0));
    EXPECT_TRUE(opened->failedPages.empty());
    drainEngineQueue();
}

// A turn nobody waits for any more (its tab closed) stops where it is,
// instead of laying the document out to the end: the taker goes once the
// turn has begun its layout, which takes seconds whole.
TEST(DocumentSession, ATurnWhoseTakerWentStops)
{
    using Session = qn::DocumentSession;
    const QString dir = qn::test::freshFolder("stops");
    QByteArray plain = kXhtmlHead;
    for (int i = 0; i < 60000; ++i)
        plain += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>";
    plain += "</body></html>";
    const QString path = writeEpubOf(dir + "/long.epub", {"c", plain, 0, true, {}});
    drainEngineQueue();

    const int docs = MuDocRef::liveDocuments();
    const int turns = Session::openingTurns();
    const int letGo = Session::openingTurnsLetGo();
    auto taker = std::make_unique<QObject>();
    bool called = false;
    Session::openAsync(path, {}, taker.get(), [&](const std::shared_ptr<Session::Opening> &) { called = true; });
    // The turn has begun on the worker: what stops now is a turn under way.
    ASSERT_TRUE(qn::test::waitUntil([&] { return Session::openingTurns() > turns; }));
    taker.reset();
    drainEngineQueue();
    QCoreApplication::processEvents();
    drainEngineQueue();
    EXPECT_FALSE(called);
    EXPECT_EQ(MuDocRef::liveDocuments(), docs);
    EXPECT_EQ(Session::openingTurnsLetGo(), letGo + 1) << "stopped, not laid out to the end";
}

namespace {

// A chapter of `sections` headed sections, each long enough for pages of
// its own, the k-th with the id "s<k>": on its heading, or on the HTML5
// section element around it, as generators write them.
QByteArray bookChapter(int sections, bool sectionElements = false)
{
    QByteArray body = "<h1>Chapter</h1>";
    for (int k = 0; k < sections; ++k) {
        const QByteArray id = "id=\"s" + QByteArray::number(k) + "\"";
        const QByteArray text = qn::fx::repeated("<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>", 40);
        if (sectionElements)
            body += "<section " + id + "><h2>Section " + QByteArray::number(k) + "</h2>" + text + "</section>";
        else
            body += "<h2 " + id + ">Section " + QByteArray::number(k) + "</h2>" + text;
    }
    return qn::fx::xhtml({}, body);
}

// One entry of a book's table of contents: its title, depth, its target
// as the book writes it and the member (with fragment) it means.
struct TocEntry {
    const char *title;
    int depth;
    const char *written;
    const char *meant; // from the package's folder
};

// The NCX of the entries, nested by their depths.
QByteArray ncxOf(const std::vector<TocEntry> &entries)
{
    QByteArray points;
    int open = 0;
    for (const TocEntry &e : entries) {
        for (; open > e.depth; --open)
            points += "</navPoint>";
        points += QByteArray("<navPoint><navLabel><text>") + e.title + "</text></navLabel><content src=\"" +
                  e.written + "\"/>";
        open = e.depth + 1;
    }
    for (; open > 0; --open)
        points += "</navPoint>";
    return "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><navMap>" +
           points + "</navMap></ncx>";
}

// The EPUB 3 navigation document of the entries, its lists nested by
// their depths, among other navigation lists that are not the contents.
QByteArray navOf(const std::vector<TocEntry> &entries)
{
    QByteArray list = "<ol>";
    int depth = 0;
    bool first = true;
    for (const TocEntry &e : entries) {
        if (e.depth > depth)
            list += "<ol>";
        else if (!first)
            list += "</li>";
        for (; depth > e.depth; --depth)
            list += "</ol></li>";
        depth = e.depth;
        first = false;
        list += QByteArray("<li><a href=\"") + e.written + "\">" + e.title + "</a>";
    }
    list += "</li>";
    for (; depth > 0; --depth)
        list += "</ol></li>";
    list += "</ol>";
    return "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
           "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>T</title></head><body>"
           "<nav epub:type=\"landmarks\"><ol><li><a href=\"text/c2.xhtml\">Elsewhere</a></li></ol></nav>"
           "<nav epub:type=\"toc\"><h1>Contents</h1>" +
           list + "</nav></body></html>";
}

} // namespace

// Every entry of a book's table of contents whose target lies in the book
// gets its row and its page, depth first, indented by its depth: from an
// NCX, from an EPUB 3 navigation document when the book has no NCX, from
// an NCX written as if it lay in its chapters' folder (a generator's
// books in several languages), in a book whose spine names fragments, and
// to sections that are HTML5 section elements. Each page is the one the
// engine gives the target the entry means, a section's past its chapter's
// start.
TEST(DocumentSession, EveryEntryOfABooksContentsGetsItsPage)
{
    using Session = qn::DocumentSession;
    namespace fx = qn::fx;
    const QString dir = qn::test::freshFolder("book-contents");
    const std::vector<fx::BookMember> chapters = {
        {"text/c0.xhtml", bookChapter(2)}, {"text/c1.xhtml", bookChapter(3)}, {"text/c2.xhtml", bookChapter(3)}};
    const std::vector<std::string> spine = {"text/c0.xhtml", "text/c1.xhtml", "text/c2.xhtml"};
    const std::vector<TocEntry> entries = {
        {"One", 0, "text/c0.xhtml", "text/c0.xhtml"},
        {"One, second", 1, "text/c0.xhtml#s1", "text/c0.xhtml#s1"},
        {"Two", 0, "text/c1.xhtml", "text/c1.xhtml"},
        {"Two, second", 1, "text/c1.xhtml#s1", "text/c1.xhtml#s1"},
        {"Two, second, below", 2, "text/c1.xhtml#s1", "text/c1.xhtml#s1"},
        {"Two, third", 1, "text/c1.xhtml#s2", "text/c1.xhtml#s2"},
        {"Three, third", 0, "text/c2.xhtml#s2", "text/c2.xhtml#s2"},
    };
    // As a generator wrote it: every target but the first relative to
    // the chapters' folder, though the NCX lies above it.
    std::vector<TocEntry> misplaced = entries;
    for (size_t i = 1; i < misplaced.size(); ++i)
        misplaced[i].written += strlen("text/");
    // The navigation document lies beside the package, as the NCX does.
    const std::vector<TocEntry> &fromNav = entries;
    std::vector<fx::BookMember> withNcx = chapters, withMisplaced = chapters, withNav = chapters;
    withNcx.push_back({"toc.ncx", ncxOf(entries)});
    withMisplaced.push_back({"toc.ncx", ncxOf(misplaced)});
    withNav.push_back({"nav.xhtml", navOf(fromNav)});
    std::vector<fx::BookMember> sectioned = withNcx;
    for (size_t i = 0; i < chapters.size(); ++i)
        sectioned[i].bytes = bookChapter(i == 0 ? 2 : 3, true);
    std::vector<fx::BookMember> fragmented = withNcx;
    const std::vector<std::string> fragmentSpine = {"text/c0.xhtml", "text/c1.xhtml", "text/c1.xhtml#s1",
                                                    "text/c1.xhtml#s2", "text/c2.xhtml"};
    const struct {
        const char *what;
        const char *file;
        QByteArray book;
        const std::vector<TocEntry> &toc;
    } rows[] = {
        {"an NCX", "ncx.epub", fx::epubBook(spine, withNcx, "toc.ncx"), entries},
        {"an EPUB 3 navigation document", "nav.epub", fx::epubBook(spine, withNav, {}, "nav.xhtml"), fromNav},
        {"an NCX written for its chapters' folder", "misplaced.epub", fx::epubBook(spine, withMisplaced, "toc.ncx"),
         misplaced},
        {"a spine naming fragments", "fragments.epub", fx::epubBook(fragmentSpine, fragmented, "toc.ncx"), entries},
        {"targets on HTML5 section elements", "sections.epub", fx::epubBook(spine, sectioned, "toc.ncx"), entries},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = dir + "/" + row.file;
        ASSERT_TRUE(qn::test::writeFile(path, row.book));
        const std::shared_ptr<Session::Opening> opened = Session::open(path, {.measure = true, .outline = true});
        ASSERT_TRUE(opened && opened->session) << (opened ? opened->notice().toStdString() : std::string());
        ASSERT_TRUE(opened->outline);
        QList<qn::CatalogModel> expected;
        opened->session->queue().sync([&] {
            fz_document *doc = opened->session->doc();
            for (const TocEntry &e : row.toc) {
                const QByteArray meant = QByteArray("OEBPS/") + e.meant;
                int page = -1;
                qn::engineTry(qn::sharedEngineContext(), [&](fz_context *c) {
                    page = fz_page_number_from_location(c, doc, fz_resolve_link(c, doc, meant.constData(), nullptr, nullptr));
                });
                expected.append({QString(4 * e.depth, QLatin1Char(' ')) + QString::fromUtf8(e.title), page});
            }
        });
        // Each section's target lies on a page of its own, past its
        // chapter's start.
        EXPECT_GT(expected[1].page, expected[0].page);
        EXPECT_GT(expected[3].page, expected[2].page);
        EXPECT_GT(expected[5].page, expected[3].page);
        EXPECT_GT(expected[6].page, expected[5].page + 1);
        ASSERT_EQ(opened->outline->size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            EXPECT_EQ((*opened->outline)[i].title, expected[i].title) << i;
            EXPECT_EQ((*opened->outline)[i].page, expected[i].page) << i;
        }
    }
    drainEngineQueue();
}

// A spine item whose href names a fragment names its file, laid out once
// where the spine first names it; a chapter that cannot be read (not in
// the book, or stored in a way nothing reads) is left out, the user told
// once, and the rest opens; a book is damaged only when nothing of it can
// be read. A chapter named through a fragment is checked as the file it
// names before the engine lays it out.
TEST(DocumentSession, ABookOpensWithoutTheChaptersItCannotRead)
{
    using Session = qn::DocumentSession;
    namespace fx = qn::fx;
    const QString dir = qn::test::freshFolder("book-chapters");
    const std::vector<fx::BookMember> members = {
        {"c0.xhtml", bookChapter(1)}, {"c1.xhtml", bookChapter(3)}, {"c2.xhtml", bookChapter(2)}};
    std::vector<fx::BookMember> unreadable = members;
    unreadable[1].method = 99;
    QByteArray deep;
    for (int i = 0; i < 2 * QN_EPUB_MAX_DEPTH; ++i)
        deep += "<div>";
    std::vector<fx::BookMember> withDeep = members;
    withDeep.push_back({"deep.xhtml", kXhtmlHead + deep});
    const QString leftOut = QStringLiteral("中有 1 个章节无法读取，已略去，其余照常显示。");
    const struct {
        const char *what;
        const char *file;
        QByteArray book;
        std::vector<std::string> same; // the spine of a book the same pages long; empty: refused
        QString told;                  // after the book's name
        qn::OpenFailure failure;
        QString notice; // a refusal's
    } rows[] = {
        {"a spine naming fragments", "fragments.epub",
         fx::epubBook({"c0.xhtml", "c1.xhtml#s1", "c1.xhtml", "c1.xhtml#s2", "c2.xhtml#s0"}, members),
         {"c0.xhtml", "c1.xhtml", "c2.xhtml"}, {}, qn::OpenFailure::None, {}},
        {"a spine naming a chapter not in the book", "missing.epub",
         fx::epubBook({"c0.xhtml", "gone.xhtml", "c2.xhtml"}, members), {"c0.xhtml", "c2.xhtml"}, leftOut, qn::OpenFailure::None, {}},
        {"a chapter stored in a way nothing reads", "unreadable.epub",
         fx::epubBook({"c0.xhtml", "c1.xhtml", "c2.xhtml"}, unreadable), {"c0.xhtml", "c2.xhtml"}, leftOut, qn::OpenFailure::None, {}},
        {"nothing that can be read", "nothing.epub", fx::epubBook({"gone.xhtml", "c1.xhtml"}, unreadable), {}, {},
         qn::OpenFailure::Damaged, {}},
        {"a fragment of a chapter nested past the bound", "deep.epub",
         fx::epubBook({"c0.xhtml", "deep.xhtml#x"}, withDeep), {}, {}, qn::OpenFailure::OverLimit,
         QStringLiteral("文档超过上限（嵌套 200000 层），无法打开。")},
    };
    QStringList told;
    qn::setSaveFailureSink([&told](const QString &text) { told << text; });
    // In process, and in worker processes, which tell the reader what they
    // left out for the reader to tell the user.
    for (const bool workers : {false, true}) {
        Session::useWorkerProcesses(workers ? QStringLiteral(QN_WORKER_PROGRAM) : QString());
        qn::resetSaveFailures();
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(row.what) + (workers ? ", in a worker" : ""));
            const QString path = dir + "/" + row.file;
            ASSERT_TRUE(qn::test::writeFile(path, row.book));
            told.clear();
            const std::shared_ptr<Session::Opening> opened = Session::open(path, {.measure = true, .outline = true});
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->failure(), row.failure);
            EXPECT_EQ(opened->notice(), row.notice);
            ASSERT_EQ(opened->session != nullptr, !row.same.empty());
            if (!opened->session)
                continue;
            const QString same = dir + "/same-" + row.file;
            ASSERT_TRUE(qn::test::writeFile(same, fx::epubBook(row.same, members)));
            const std::shared_ptr<Session::Opening> reference = Session::open(same, {.measure = true});
            ASSERT_TRUE(reference && reference->session);
            EXPECT_EQ(opened->pageCount, reference->pageCount);
            EXPECT_EQ(opened->sizes, reference->sizes);
            EXPECT_TRUE(opened->failedPages.empty());
            // Every page draws, the last chapter's too.
            bool drawn = false;
            opened->session->queue().sync([&] {
                drawn = !opened->session->page(opened->pageCount - 1)->render(QSizeF(200, 200), QRectF(0, 0, 200, 200)).isNull();
            });
            EXPECT_TRUE(drawn);
            QCoreApplication::processEvents();
            const QStringList expected = row.told.isEmpty() ? QStringList() : QStringList{QStringLiteral("“%1”").arg(row.file) + row.told};
            EXPECT_TRUE(qn::test::waitUntil([&] { return told.size() >= expected.size(); }, 60000));
            EXPECT_EQ(told, expected);
        }
    }
    Session::useWorkerProcesses({});
    qn::setSaveFailureSink({});
    drainEngineQueue();
}

namespace {

void putLe(QByteArray &out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// A little-endian grey TIFF of one IFD, its strips' offsets and counts
// pointing at 16 bytes after it: one strip, or `strips` of them.
QByteArray tiffOf(uint32_t w, uint32_t h, uint32_t strips)
{
    QByteArray out("II*\0", 4);
    putLe(out, 8, 4);
    const uint32_t after = 8 + 2 + 8 * 12 + 4;
    putLe(out, 8, 2);
    const auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        putLe(out, tag, 2), putLe(out, type, 2), putLe(out, count, 4), putLe(out, value, 4);
    };
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    entry(273, 4, strips, after);
    entry(278, 4, 1, std::max(1u, h / strips));
    entry(279, 4, strips, strips == 1 ? 16 : after);
    putLe(out, 0, 4);
    for (int i = 0; i < 4; ++i)
        putLe(out, after, 4);
    return out;
}

// A BMP of 24-bit pixels whose header claims w x h.
QByteArray bmpOf(int32_t w, int32_t h)
{
    const QByteArray pixels(40, '\0');
    QByteArray out("BM");
    putLe(out, uint32_t(54 + pixels.size()), 4);
    putLe(out, 0, 4);
    putLe(out, 54, 4);
    putLe(out, 40, 4);
    putLe(out, uint32_t(w), 4);
    putLe(out, uint32_t(h), 4);
    putLe(out, 1, 2);
    putLe(out, 24, 2);
    putLe(out, 0, 4);
    putLe(out, uint32_t(pixels.size()), 4);
    putLe(out, 2835, 4);
    putLe(out, 2835, 4);
    putLe(out, 0, 4);
    putLe(out, 0, 4);
    return out + pixels;
}

struct PanelLook {
    int grey = 0; // of the panel's light grey
    int dark = 0; // of its line of text
    int pixels = 0;
};

PanelLook lookOf(const QImage &image)
{
    PanelLook look;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int g = qGray(image.pixel(x, y));
            look.grey += std::abs(g - 0xE8) <= 6;
            look.dark += g < 0xB0;
            ++look.pixels;
        }
    return look;
}

} // namespace

// A comic book's page whose image cannot be decoded, or is refused, is a
// page that shows the panel saying so: whether its header cannot be read
// (sizes past what the decoder takes, tiles without data, bytes that are no
// image) or its pixels cannot (strips past the data).
TEST(DocumentSession, AComicPageWhoseImageCannotBeDecodedShowsWhy)
{
    using Session = qn::DocumentSession;
    const QString dir = qn::test::freshFolder("comic-undecodable");
    const struct {
        const char *what;
        const char *entry;
        QByteArray image;
    } rows[] = {
        {"a PNM declaring 60,000 squared", "p.pgm", "P5\n60000 60000\n255\n" + QByteArray(100, '\0')},
        {"a PAM declaring 40,000 squared", "p.pam",
         "P7\nWIDTH 40000\nHEIGHT 40000\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + QByteArray(100, '\0')},
        {"a TIFF declaring 60,000 squared", "p.tif", tiffOf(60000, 60000, 1)},
        {"a TIFF of 4,000,000 strips", "p.tif", tiffOf(4000, 4000, 4000000)},
        {"a BMP of the least negative height", "p.bmp", bmpOf(10, INT32_MIN)},
        {"a BMP of a negative height past any image", "p.bmp", bmpOf(10, -INT32_MAX)},
        {"JPEG 2000 of tiles without data", "p.j2k", qn::fx::codestreamHeader(40000, 40000, 16, 5)},
        {"JPEG 2000 of 32 levels without data", "p.j2k", qn::fx::codestreamHeader(1000, 1000, 1000, 32)},
        {"bytes that are no image", "p.png", QByteArray("no image at all, only words. ").repeated(4)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = dir + "/comic.cbz";
        ASSERT_TRUE(qn::test::writeFile(path, qn::fx::zipArchive({{row.entry, row.image, 0, true, {}}})));
        const std::shared_ptr<Session::Opening> opened = Session::open(path, {.measure = true});
        ASSERT_TRUE(opened && opened->session) << opened->notice().toStdString();
        EXPECT_EQ(opened->pageCount, 1);
        EXPECT_TRUE(opened->failedPages.empty());
        QImage image;
        opened->session->queue().sync(
            [&] { image = opened->session->page(0)->render(QSizeF(300, 400), QRectF(0, 0, 300, 400)); });
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(opened->session->pageRefusal(0), Session::PageRefusal::None);
        const PanelLook look = lookOf(image);
        EXPECT_GT(look.grey, look.pixels / 2) << "the panel's grey";
        EXPECT_GT(look.dark, 0) << "its reason";
    }
    drainEngineQueue();
}

// An image is bounded by the memory of the page that draws it, whatever
// holds it: a progressive JPEG of 8,000 squared draws in a comic book and
// in a book as it draws in a PDF.
TEST(DocumentSession, AnImageThatFitsThePagesMemoryDrawsWhateverHoldsIt)
{
    using Session = qn::DocumentSession;
    const QString dir = qn::test::freshFolder("large-images");
    const QByteArray picture = qn::fx::encodedPicture(8000, 8000, true);
    const struct {
        const char *what;
        const char *file;
        QByteArray bytes;
    } rows[] = {
        {"a comic book's page", "big.cbz", qn::fx::zipArchive({{"p.jpg", picture, 0, false, {}}})},
        {"a book's chapter", "big.epub", qn::fx::epub(qn::fx::xhtml({}, "<img src=\"p.jpg\"/>"), {{"p.jpg", picture}})},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = dir + "/" + row.file;
        ASSERT_TRUE(qn::test::writeFile(path, row.bytes));
        const std::shared_ptr<Session::Opening> opened = Session::open(path, {.measure = true});
        ASSERT_TRUE(opened && opened->session) << opened->notice().toStdString();
        QImage image;
        opened->session->queue().sync(
            [&] { image = opened->session->page(0)->render(QSizeF(300, 400), QRectF(0, 0, 300, 400)); });
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(opened->session->pageRefusal(0), Session::PageRefusal::None);
        // The picture, not a panel: far less of the panel's grey than a
        // panel has, and the picture's colours.
        const PanelLook look = lookOf(image);
        EXPECT_LT(look.grey, look.pixels / 4);
        bool coloured = false;
        for (int y = 0; y < image.height() && !coloured; y += 7)
            for (int x = 0; x < image.width() && !coloured; x += 7) {
                const QColor c = image.pixelColor(x, y);
                coloured = std::abs(c.red() - c.green()) > 40 || std::abs(c.green() - c.blue()) > 40;
            }
        EXPECT_TRUE(coloured);
    }
    drainEngineQueue();
}
