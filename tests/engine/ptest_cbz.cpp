// Comic-book archives: pages drawn exactly as the engine's own handler
// draws them, measured from entry heads only, and decoded within a bound.
#include "TestEnv.h"
#include "qn_archive.h"
#include "qn_engine.h"
#include "support_engine.h"
#include "writer_archives.h"
#include "writer_swf.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using qn::fx::ZipEntry;
using qn::test::OwnEngine;

struct Rendered {
    bool ok = false;
    QString error;
    fz_rect bounds{};
    int w = 0, h = 0, n = 0;
    std::vector<unsigned char> samples;
};

struct Opened {
    bool ok = false;
    QString error;
    int count = 0;
    std::vector<Rendered> pages;
};

// Opens path with the handler given (ours through the registry when
// null), measures every page and draws each at scale unless measureOnly.
Opened openAndDraw(OwnEngine &engine, const QString &path, const fz_document_handler *handler, float scale,
                   bool measureOnly = false)
{
    Opened out;
    const QByteArray file = path.toUtf8();
    fz_document *doc = nullptr;
    qn::EngineResult r = engine.run([&](fz_context *c) {
        if (!handler) {
            doc = fz_open_document(c, file.constData());
            return;
        }
        fz_stream *stm = fz_open_file(c, file.constData());
        fz_try(c) doc = handler->open_with_stream(c, stm);
        fz_always(c) fz_drop_stream(c, stm);
        fz_catch(c) fz_rethrow(c);
    });
    if (!r) {
        out.error = r.error;
        return out;
    }
    out.ok = true;
    engine.run([&](fz_context *c) { out.count = fz_count_pages(c, doc); });
    out.pages.resize(size_t(out.count));
    for (int i = 0; i < out.count; ++i) {
        Rendered &page = out.pages[size_t(i)];
        fz_page *p = nullptr;
        fz_pixmap *pix = nullptr;
        r = engine.run([&](fz_context *c) {
            p = fz_load_page(c, doc, i);
            page.bounds = fz_bound_page(c, p);
            if (measureOnly)
                return;
            pix = fz_new_pixmap_from_page(c, p, fz_scale(scale, scale), fz_device_rgb(c), 0);
        });
        page.ok = r.ok;
        page.error = r.error;
        if (pix) {
            page.w = fz_pixmap_width(engine.ctx, pix);
            page.h = fz_pixmap_height(engine.ctx, pix);
            page.n = fz_pixmap_components(engine.ctx, pix);
            const unsigned char *s = fz_pixmap_samples(engine.ctx, pix);
            page.samples.assign(s, s + size_t(fz_pixmap_stride(engine.ctx, pix)) * size_t(page.h));
        }
        fz_drop_pixmap(engine.ctx, pix);
        fz_drop_page(engine.ctx, p);
    }
    fz_drop_document(engine.ctx, doc);
    return out;
}

// A PNG of a w x h RGB gradient at the resolution given.
QByteArray gradientPng(OwnEngine &engine, int w, int h, int dpi, bool noisy = false)
{
    QByteArray out;
    fz_pixmap *pix = nullptr;
    fz_buffer *buf = nullptr;
    const qn::EngineResult r = engine.run([&](fz_context *c) {
        pix = fz_new_pixmap(c, fz_device_rgb(c), w, h, nullptr, 0);
        unsigned char *s = fz_pixmap_samples(c, pix);
        uint32_t x = 12345;
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w; ++i, s += 3) {
                x = x * 1103515245u + 12345u;
                s[0] = noisy ? uint8_t(x >> 24) : uint8_t(i * 255 / w);
                s[1] = uint8_t(y * 255 / h);
                s[2] = uint8_t((i + y) & 0xff);
            }
        fz_set_pixmap_resolution(c, pix, dpi, dpi);
        buf = fz_new_buffer_from_pixmap_as_png(c, pix, fz_default_color_params);
        unsigned char *data = nullptr;
        const size_t len = fz_buffer_storage(c, buf, &data);
        out = QByteArray(reinterpret_cast<const char *>(data), int(len));
    });
    fz_drop_buffer(engine.ctx, buf);
    fz_drop_pixmap(engine.ctx, pix);
    if (!r)
        ADD_FAILURE() << r.error.toStdString();
    return out;
}

QByteArray photoJpeg(int w, int h, int orientation)
{
    qn::fx::Bytes rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            // A mark in one corner shows any turn or flip.
            const bool corner = x < w / 4 && y < h / 4;
            p[0] = corner ? 0 : uint8_t(x * 4);
            p[1] = corner ? 0 : uint8_t(y * 4);
            p[2] = corner ? 0 : 200;
        }
    const qn::fx::Bytes jpeg = qn::fx::jpegEncode(w, h, rgb, false, 90, orientation);
    return QByteArray(reinterpret_cast<const char *>(jpeg.data()), int(jpeg.size()));
}

QString writeArchive(const QString &name, const std::vector<ZipEntry> &entries, bool zip64End = false)
{
    const QString path = qn::test::freshFolder("cbz") + "/" + name;
    EXPECT_TRUE(qn::test::writeFile(path, qn::fx::zipArchive(entries, zip64End)));
    return path;
}

void expectSameDrawing(const Rendered &ours, const Rendered &theirs, int page)
{
    SCOPED_TRACE(page);
    ASSERT_TRUE(theirs.ok) << theirs.error.toStdString();
    ASSERT_TRUE(ours.ok) << ours.error.toStdString();
    EXPECT_EQ(ours.bounds.x1, theirs.bounds.x1);
    EXPECT_EQ(ours.bounds.y1, theirs.bounds.y1);
    EXPECT_EQ(ours.w, theirs.w);
    EXPECT_EQ(ours.h, theirs.h);
    EXPECT_TRUE(ours.samples == theirs.samples);
}

// A panel with writing on it: mostly its light grey (0xE8), with some
// darker (its line, however small drawn).
bool lookLikeAPanel(const Rendered &page)
{
    int darker = 0, grey = 0;
    for (size_t i = 0; i < page.samples.size(); ++i) {
        darker += page.samples[i] < 0xE0;
        grey += page.samples[i] >= 0xE0 && page.samples[i] < 0xF0;
    }
    return darker > 0 && grey > int(page.samples.size() / 2);
}

} // namespace

TEST(CbzHandler, DrawsEveryPageAsTheEnginesOwnHandler)
{
    OwnEngine engine;
    std::vector<ZipEntry> entries = {
        {"page10.png", gradientPng(engine, 120, 80, 144), 0, true, {}},
        {"page2.jpg", photoJpeg(64, 48, 0), 0, true, {}},
        {"notes.txt", "not a page", 0, true, {}},
        {"Stored.PNG", gradientPng(engine, 30, 50, 72), 0, false, {}},
        // Larger than the head read for measuring.
        {"wide.png", gradientPng(engine, 400, 300, 96, true), 0, true, {}},
    };
    for (int orientation = 1; orientation <= 8; ++orientation)
        entries.push_back({std::string("turn").append(std::to_string(orientation)).append(".jpeg"),
                           photoJpeg(48, 32, orientation), 0, true, {}});
    ASSERT_GT(entries[4].head.size(), 256 << 10);
    const QString path = writeArchive("pages.cbz", entries);

    for (const float scale : {1.0f, 0.6f}) {
        SCOPED_TRACE(scale);
        const Opened ours = openAndDraw(engine, path, nullptr, scale);
        const Opened theirs = openAndDraw(engine, path, &cbz_document_handler, scale);
        ASSERT_TRUE(ours.ok) << ours.error.toStdString();
        ASSERT_EQ(ours.count, 12);
        ASSERT_EQ(ours.count, theirs.count);
        for (int i = 0; i < ours.count; ++i)
            expectSameDrawing(ours.pages[size_t(i)], theirs.pages[size_t(i)], i);
    }

    char format[32] = {};
    const QByteArray file = path.toUtf8();
    engine.run([&](fz_context *c) {
        fz_document *doc = fz_open_document(c, file.constData());
        fz_lookup_metadata(c, doc, FZ_META_FORMAT, format, sizeof format);
        fz_drop_document(c, doc);
    });
    EXPECT_STREQ(format, "zip");
}

// Three entries that inflate to 1 GiB each: measuring reads their heads
// only, so it takes moments and little memory; drawing stops at the bound.
TEST(CbzHandler, ZipBombIsMeasuredFromHeadsWithBoundedMemory)
{
    OwnEngine engine;
    const QByteArray small = gradientPng(engine, 30, 20, 72);
    struct Case {
        const char *name;
        QByteArray head;
        bool measurable;
    } cases[] = {
        {"zeros", QByteArray(), false},
        {"images padded with zeros", small, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZipEntry> entries;
        for (int i = 1; i <= 3; ++i)
            entries.push_back({std::string("p").append(std::to_string(i)).append(".png"), c.head, uint64_t(1) << 30, true, {}});
        const QString path = writeArchive("bomb.cbz", entries);
        ASSERT_LT(QFileInfo(path).size(), 8 << 20);

        qn_engine_reset_memory_peak(engine.ctx);
        const size_t before = qn_engine_memory_in_use(engine.ctx);
        size_t bytesBefore = 0, bytesAfter = 0;
        qn_cbz_work(&bytesBefore, nullptr);
        const Opened measured = openAndDraw(engine, path, nullptr, 1, true);
        qn_cbz_work(&bytesAfter, nullptr);
        ASSERT_TRUE(measured.ok) << measured.error.toStdString();
        ASSERT_EQ(measured.count, 3);
        // Each page is measured from its entry's head, never read through.
        EXPECT_LE(bytesAfter - bytesBefore, size_t(3) << 20);
        EXPECT_LT(qn_engine_memory_peak(engine.ctx) - before, size_t(8) << 20);
        // A page of no image is one that shows why, of a page's size.
        for (const Rendered &p : measured.pages) {
            EXPECT_TRUE(p.ok) << p.error.toStdString();
            EXPECT_EQ(p.bounds.x1, c.measurable ? 30 : 595);
            EXPECT_EQ(p.bounds.y1, c.measurable ? 20 : 842);
        }

        // Drawing refuses each image at the entry bound, never holding
        // more: each page draws the panel that says why.
        const Opened drawn = openAndDraw(engine, path, nullptr, 1);
        for (const Rendered &p : drawn.pages) {
            EXPECT_TRUE(p.ok) << p.error.toStdString();
            EXPECT_TRUE(lookLikeAPanel(p));
        }
        EXPECT_LT(qn_engine_memory_peak(engine.ctx) - before, QN_CBZ_ENTRY_LIMIT + (size_t(8) << 20));
    }
}

// An entry over the bound fails its own page; one at the bound and the
// pages around it draw as the engine's own handler draws them.
TEST(CbzHandler, OversizedEntryIsRefusedOnlyForItsPage)
{
    OwnEngine engine;
    const QByteArray small = gradientPng(engine, 30, 20, 72);
    const uint64_t fill = QN_CBZ_ENTRY_LIMIT - uint64_t(small.size());
    const QString path = writeArchive("oversized.cbz", {
        {"a.png", gradientPng(engine, 40, 60, 72), 0, true, {}},
        {"b.png", small, fill + 1, true, {}},
        {"c.png", small, fill, true, {}},
        {"d.png", gradientPng(engine, 50, 20, 72), 0, true, {}},
    });
    const Opened ours = openAndDraw(engine, path, nullptr, 1);
    ASSERT_TRUE(ours.ok) << ours.error.toStdString();
    ASSERT_EQ(ours.count, 4);
    // Its page keeps the image's size and shows the panel that says why.
    const Rendered &refused = ours.pages[1];
    EXPECT_TRUE(refused.ok) << refused.error.toStdString();
    EXPECT_TRUE(lookLikeAPanel(refused));
    EXPECT_EQ(refused.bounds.x1, 30);
    EXPECT_EQ(refused.bounds.y1, 20);

    qn_engine_set_memory_limit(engine.ctx, size_t(512) << 20);
    const Opened theirs = openAndDraw(engine, path, &cbz_document_handler, 1);
    for (const int i : {0, 2, 3})
        expectSameDrawing(ours.pages[size_t(i)], theirs.pages[size_t(i)], i);
}

// Sizes in the zip's headers are not believed: an entry declared at 2 GiB
// whose data is a small image draws with a few kilobytes.
TEST(CbzHandler, DeclaredEntrySizeIsNotTrusted)
{
    OwnEngine engine;
    const QByteArray png = gradientPng(engine, 40, 30, 72);
    const QString honest = writeArchive("honest.cbz", {{"a.png", png, 0, true, {}}, {"b.png", png, 0, false, {}}});
    const QString lying = writeArchive("lying.cbz", {{"a.png", png, 0, true, 0x7ffffff0u},
                                                     {"b.png", png, 0, false, 0x7ffffff0u}});
    const Opened truth = openAndDraw(engine, honest, nullptr, 1);
    qn_engine_reset_memory_peak(engine.ctx);
    const size_t before = qn_engine_memory_in_use(engine.ctx);
    const Opened lied = openAndDraw(engine, lying, nullptr, 1);
    ASSERT_EQ(lied.count, 2);
    for (int i = 0; i < 2; ++i)
        expectSameDrawing(lied.pages[size_t(i)], truth.pages[size_t(i)], i);
    EXPECT_LT(qn_engine_memory_peak(engine.ctx) - before, size_t(4) << 20);
}

// A tar book reads as the engine's own handler reads it: its headers in
// one pass, pages in name order, other entries and types left out.
TEST(CbzHandler, TarBookDrawsAsTheEnginesOwnHandler)
{
    OwnEngine engine;
    const QString path = qn::test::freshFolder("cbt") + "/pages.cbt";
    ASSERT_TRUE(qn::test::writeFile(path, qn::fx::tarArchive({
                                              {"page10.png", gradientPng(engine, 120, 80, 144)},
                                              {"notes.txt", "not a page"},
                                              {"page2.jpg", photoJpeg(64, 48, 6)},
                                              {"blocks.png", gradientPng(engine, 512, 3, 72)},
                                          })));
    const Opened ours = openAndDraw(engine, path, nullptr, 1);
    const Opened theirs = openAndDraw(engine, path, &cbz_document_handler, 1);
    ASSERT_TRUE(ours.ok) << ours.error.toStdString();
    ASSERT_EQ(ours.count, 3);
    ASSERT_EQ(ours.count, theirs.count);
    for (int i = 0; i < ours.count; ++i)
        expectSameDrawing(ours.pages[size_t(i)], theirs.pages[size_t(i)], i);
}

// Each page keeps where its entry lies, found in one pass over the
// archive's directory: measuring a book no longer searches the directory
// for every page, which made it quadratic in the entries. A book of more
// entries than any real one is refused whole.
TEST(CbzHandler, EntriesAreReadInOnePassAndBounded)
{
    OwnEngine engine;
    const QByteArray png = gradientPng(engine, 2, 3, 72);
    const struct {
        const char *name;
        int entries;
        bool zip64;
        bool opens;
    } cases[] = {
        {"three pages told by a zip64 end record", 3, true, true},
        {"one past the bound", QN_CBZ_MAX_ENTRIES + 1, false, false},
        {"at the bound", QN_CBZ_MAX_ENTRIES, false, true},
        {"100,000 entries told by a zip64 end record", 100000, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZipEntry> entries;
        entries.reserve(size_t(c.entries));
        for (int i = 0; i < c.entries; ++i)
            entries.push_back({std::string("p").append(std::to_string(i)).append(".png"), png, 0, false, {}});
        const QString path = writeArchive("book.cbz", entries, c.zip64);
        size_t stepsBefore = 0, stepsAfter = 0;
        qn_cbz_work(nullptr, &stepsBefore);
        const Opened book = openAndDraw(engine, path, nullptr, 1, true);
        qn_cbz_work(nullptr, &stepsAfter);
        int64_t bound = 0;
        const int refusal = qn_engine_take_refusal(engine.ctx, &bound);
        ASSERT_EQ(book.ok, c.opens) << book.error.toStdString();
        if (!c.opens) {
            EXPECT_TRUE(book.error.contains("more than")) << book.error.toStdString();
            // Refused for its bound, which the notice names, not as damaged.
            EXPECT_EQ(refusal, QN_REFUSED_ENTRIES);
            EXPECT_EQ(bound, QN_CBZ_MAX_ENTRIES);
            continue;
        }
        EXPECT_EQ(refusal, QN_REFUSED_NONE);
        ASSERT_EQ(book.count, c.entries);
        for (const Rendered &page : book.pages) {
            EXPECT_TRUE(page.ok) << page.error.toStdString();
            EXPECT_EQ(page.bounds.x1, 2);
            EXPECT_EQ(page.bounds.y1, 3);
        }
        // The names are listed once and sorted: a search of the directory
        // per page looked at every name again for each page.
        EXPECT_LE(stepsAfter - stepsBefore, size_t(c.entries) * 40);
    }
}

// Names past the header's 100 bytes come as a GNU long name or a pax path
// before their member: the page is found by its whole name. A long name
// past its bound, or a pax header without a sound "path", leaves the
// header's own name.
TEST(CbzHandler, TarLongNamesAreRead)
{
    OwnEngine engine;
    const QByteArray png = gradientPng(engine, 12, 7, 72);
    const QByteArray jpeg = photoJpeg(16, 8, 0);
    const struct {
        const char *name;
        qn::fx::TarNames names;
        size_t length;
    } cases[] = {
        {"GNU, 309 characters", qn::fx::TarNames::Gnu, 309},
        {"GNU, 409 characters", qn::fx::TarNames::Gnu, 409},
        {"pax, 309 characters", qn::fx::TarNames::Pax, 309},
        {"pax, 409 characters", qn::fx::TarNames::Pax, 409},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Folders of long names, so the extension lies past byte 100.
        const std::string folder = std::string(c.length - 12, 'd') + "/";
        const QString path = qn::test::freshFolder("cbt") + "/long.cbz";
        ASSERT_TRUE(qn::test::writeFile(path, qn::fx::tarArchive({{folder + "b-page.jpg", jpeg},
                                                                  {"short.txt", "not a page"},
                                                                  {folder + "a-page.png", png}},
                                                                 c.names)));
        const Opened book = openAndDraw(engine, path, nullptr, 1);
        ASSERT_TRUE(book.ok) << book.error.toStdString();
        ASSERT_EQ(book.count, 2);
        // In name order: the PNG first.
        EXPECT_EQ(book.pages[0].bounds.y1, 7);
        EXPECT_EQ(book.pages[1].bounds.y1, 6); // 8 pixels at 96 dpi
        for (const Rendered &page : book.pages)
            EXPECT_TRUE(page.ok) << page.error.toStdString();
    }

    // Hostile long names: each leaves the header's own (cut) name.
    const auto header = [](const std::string &name, size_t size, char type) {
        QByteArray h = qn::fx::tarArchive({{name, QByteArray(int(size), 'n')}}).left(512);
        h[156] = type;
        int sum = 0;
        h.replace(148, 8, "        ");
        for (char ch : h)
            sum += uchar(ch);
        h.replace(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
        return h;
    };
    const QByteArray page = qn::fx::tarArchive({{"page.png", png}});
    const struct {
        const char *name;
        QByteArray before;
    } hostile[] = {
        {"GNU long name past its bound", header("././@LongLink", QN_TAR_LONG_NAME_MAX + 1, 'L') +
                                             QByteArray(QN_TAR_LONG_NAME_MAX + 1 + 511, 'x').left(
                                                 (QN_TAR_LONG_NAME_MAX + 1 + 511) / 512 * 512)},
        {"pax record longer than its header", header("pax", 512, 'x') + "999 path=x.txt\n" + QByteArray(497, ' ')},
        {"pax record without its line feed", header("pax", 512, 'x') + "512 path=" + QByteArray(503, 'y')},
        {"pax length of no digits", header("pax", 512, 'x') + " path=x.txt\n" + QByteArray(500, ' ')},
    };
    for (const auto &h : hostile) {
        SCOPED_TRACE(h.name);
        ASSERT_EQ(h.before.size() % 512, 0);
        const QString path = qn::test::freshFolder("cbt") + "/hostile.cbz";
        ASSERT_TRUE(qn::test::writeFile(path, h.before + page));
        const Opened book = openAndDraw(engine, path, nullptr, 1, true);
        ASSERT_TRUE(book.ok) << book.error.toStdString();
        ASSERT_EQ(book.count, 1);
        EXPECT_EQ(book.pages[0].bounds.x1, 12);
    }
}

// A page image of more pixels than the bound is never decoded: its page
// keeps the image's size and draws a panel that says why, with little
// memory, however large the image claims to be.
TEST(CbzHandler, ImagesAreBoundedByMemoryNotByPixels)
{
    OwnEngine engine;
    const struct {
        const char *name;
        uint32_t side;
        bool draws;
    } cases[] = {
        {"8000 x 8000, 64 MB of pixels", 8000, true},
        {"30000 x 30000, 900 MB of pixels", 30000, false},
    };
    // What a page may hold while it draws, as the reader bounds it.
    qn_engine_set_memory_limit(engine.ctx, size_t(384) << 20);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray png = qn::fx::zeroPng(c.side, c.side);
        ASSERT_LT(png.size(), 4 << 20);
        const QString path = writeArchive("huge.cbz", {{"a.png", gradientPng(engine, 20, 10, 72), 0, true, {}},
                                                       {"b.png", png, 0, true, {}}});
        qn_engine_reset_memory_peak(engine.ctx);
        const Opened book = openAndDraw(engine, path, nullptr, 600.0f * 96 / 72 / float(c.side));
        ASSERT_TRUE(book.ok) << book.error.toStdString();
        ASSERT_EQ(book.count, 2);
        const Rendered &huge = book.pages[1];
        // At the resolution the engine gives a PNG that names none.
        EXPECT_EQ(huge.bounds.x1, float(c.side) * 72 / 96);
        EXPECT_EQ(huge.bounds.y1, float(c.side) * 72 / 96);
        EXPECT_EQ(huge.ok, c.draws) << huge.error.toStdString();
        if (c.draws) {
            // Its own pixels, black, not a panel.
            EXPECT_NEAR(huge.w, 600, 1);
            const auto black = std::count(huge.samples.begin(), huge.samples.end(), 0);
            EXPECT_GT(black, qsizetype(huge.samples.size()) * 95 / 100);
        }
        EXPECT_LE(qn_engine_memory_peak(engine.ctx), size_t(384) << 20);
        // The page within the bound draws as always.
        EXPECT_TRUE(book.pages[0].ok);
        EXPECT_EQ(book.pages[0].bounds.x1, 20);
    }
}
