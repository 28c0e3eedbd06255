// The windowed file stream reads exactly what the engine's own file stream
// reads, through any order of seeks and reads; documents opened through it
// are the ones the engine opens itself.
#include "FifoWatch.h"
#include "TestEnv.h"
#include "pdf_fixture.h"
#include "qn_engine.h"
#include "support_engine.h"
#include "writer_archives.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using qn::test::OwnEngine;

// What one step of a walk over a stream saw.
struct Seen {
    // The position after the step; if the step threw, this stays 0, because fz_tell runs inside
    // the same try as the step.
    int64_t tell = 0;
    std::string bytes;
    bool failed = false;
    // All three fields must match, so two walks part as soon as a position, the data read or a
    // failure differs.
    bool operator==(const Seen &o) const { return tell == o.tell && bytes == o.bytes && failed == o.failed; }
};

// One action of a walk. offset and whence are used only by Seek and length only by Read, so brace
// forms such as {Step::Seek, 4090, SEEK_SET} leave length at 0.
struct Step {
    enum Kind { Seek, Read, Byte, Peek } kind;
    int64_t offset = 0;
    int whence = SEEK_SET;
    size_t length = 0;
};

// Runs one step inside engineTry, so an engine error sets failed instead of escaping into the
// test.
Seen runStep(fz_context *ctx, fz_stream *stm, const Step &step)
{
    Seen seen;
    // Sized to step.length up front; every step but Read has length 0, so the buffer is empty for
    // them.
    std::vector<unsigned char> buf(step.length);
    seen.failed = !qn::engineTry(ctx, [&](fz_context *c) {
        switch (step.kind) {
        case Step::Seek:
            fz_seek(c, stm, step.offset, step.whence);
            break;
        case Step::Read:
            // fz_read may return fewer bytes than asked near the end; cutting the buffer to that
            // count keeps unread slots out of the comparison.
            buf.resize(fz_read(c, stm, buf.data(), buf.size()));
            seen.bytes.assign(buf.begin(), buf.end());
            break;
        case Step::Byte:
            // Byte and Peek keep the returned int as decimal text, so an end-of-file result is
            // compared like any other value.
            seen.bytes = std::to_string(fz_read_byte(c, stm));
            break;
        case Step::Peek:
            seen.bytes = std::to_string(fz_peek_byte(c, stm));
            break;
        }
        seen.tell = fz_tell(c, stm);
    }).ok;
    return seen;
}

// A fixed seed gives the same bytes on every run; char() keeps each draw's low byte.
std::string fixtureBytes(size_t size)
{
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char &b : bytes)
        b = char(random());
    return bytes;
}

class FileStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 3 * 4096 + 123 = 12411 bytes: three whole 4096-byte windows and a 123-byte tail, so
        // walks cross window edges and end inside a partial window.
        bytes_ = fixtureBytes(3 * 4096 + 123);
        path_ = qn::test::freshFolder(QStringLiteral("file-stream")) + QStringLiteral("/bytes.bin");
        ASSERT_TRUE(qn::test::writeFile(path_, QByteArray(bytes_.data(), int(bytes_.size()))));
    }

    // Runs steps over our stream and over the engine's own stream of the
    // same file, step by step.
    void expectSameWalk(const std::vector<Step> &steps, const QString &path = {})
    {
        fz_context *ctx = engine_.ctx;
        // An empty path means the fixture file.
        const QByteArray name = (path.isEmpty() ? path_ : path).toUtf8();
        fz_stream *file = nullptr;
        fz_stream *engines = nullptr;
        const bool ours = engine_.run([&](fz_context *c) { file = qn_open_file_stream(c, name.constData()); }).ok;
        const bool theirs = engine_.run([&](fz_context *c) { engines = fz_open_file(c, name.constData()); }).ok;
        // Both opens must agree; when both fail, as for a missing file, there is nothing to walk
        // and the test rests on that agreement.
        ASSERT_EQ(ours, theirs) << name.constData();
        if (!ours)
            return;
        for (size_t i = 0; i < steps.size(); ++i) {
            // The engine's stream steps first, then ours, on the same step, so both positions move
            // in lockstep; the first difference ends the walk.
            const Seen want = runStep(ctx, engines, steps[i]);
            const Seen got = runStep(ctx, file, steps[i]);
            ASSERT_EQ(got, want) << "step " << i << " kind " << steps[i].kind << " offset " << steps[i].offset
                                 << " whence " << steps[i].whence << " length " << steps[i].length << ": tell "
                                 << got.tell << " vs " << want.tell << ", " << got.bytes.size() << " vs "
                                 << want.bytes.size() << " bytes";
        }
        // Both streams are dropped together once the walk is done.
        engine_.run([&](fz_context *c) {
            fz_drop_stream(c, file);
            fz_drop_stream(c, engines);
        });
    }

    // Owns the context that every run and runStep in the fixture uses.
    OwnEngine engine_;
    std::string bytes_;
    QString path_;
};

TEST_F(FileStream, ReadsWhatTheBytesHoldAroundTheWindowsEdges)
{
    // Traced with 12411 bytes: the peek at 4096 does not move, so the seek of -100 lands at 3996
    // and the 9000-byte read returns only 8415 bytes, ending at 12411; seeking -10 from the end
    // gives 12401, and the 20-byte read there returns 10.
    const int64_t size = int64_t(bytes_.size());
    expectSameWalk({
        {Step::Read, 0, 0, 10},                   // from the start
        {Step::Seek, 4090, SEEK_SET},             // across the first window's end
        {Step::Read, 0, 0, 20},
        {Step::Seek, 4095, SEEK_SET},             // back inside the window read last
        {Step::Byte},
        {Step::Seek, 4096, SEEK_SET},             // exactly at its end
        {Step::Peek},
        {Step::Seek, -100, SEEK_CUR},             // relative, backwards over a window
        {Step::Read, 0, 0, 9000},                 // longer than a window
        {Step::Seek, -10, SEEK_END},              // from the end, past it
        {Step::Read, 0, 0, 20},
        {Step::Byte},                             // at the end
        {Step::Seek, size + 50, SEEK_SET},        // beyond the end
        {Step::Read, 0, 0, 5},
        {Step::Seek, 0, SEEK_SET},                // and back to the start
        {Step::Read, 0, 0, 4096},
        {Step::Seek, 12, SEEK_SET},
        {Step::Read, 0, 0, 3},
    });
}

TEST_F(FileStream, AnyWalkOfSeeksAndReadsReadsTheSame)
{
    // A fixed seed makes the 3000-step walk repeatable; each of the six cases is drawn about one
    // time in six, so half the steps are seeks.
    std::mt19937 random(11);
    const int64_t size = int64_t(bytes_.size());
    std::vector<Step> steps;
    for (int i = 0; i < 3000; ++i) {
        switch (random() % 6) {
        case 0:
            // Absolute targets run up to size + 63, some past the end.
            steps.push_back({Step::Seek, int64_t(random() % (size + 64)), SEEK_SET});
            break;
        case 1:
            // Offsets from -4500 to 4499 from wherever the walk stands, so some land before the
            // start.
            steps.push_back({Step::Seek, int64_t(random() % 9000) - 4500, SEEK_CUR});
            break;
        case 2:
            // Offsets from 0 down to -size, so the target is always between the start and the end.
            steps.push_back({Step::Seek, -int64_t(random() % (size + 1)), SEEK_END});
            break;
        case 3:
            steps.push_back({Step::Byte});
            break;
        case 4:
            steps.push_back({Step::Peek});
            break;
        default:
            // Up to 9999 bytes, enough to span more than two windows.
            steps.push_back({Step::Read, 0, 0, size_t(random() % 10000)});
            break;
        }
    }
    // A relative seek before the start fails on both.
    expectSameWalk(steps);
}

TEST_F(FileStream, ASeekBeforeTheStartFailsAndLeavesTheStreamUsable)
{
    fz_stream *stm = nullptr;
    // Only our stream is checked here: the read after the failed seek is compared with the fixture
    // bytes themselves.
    ASSERT_TRUE(engine_.run([&](fz_context *c) { stm = qn_open_file_stream(c, path_.toUtf8().constData()); }).ok);
    EXPECT_EQ(runStep(engine_.ctx, stm, {Step::Seek, 100, SEEK_SET}).tell, 100);
    EXPECT_TRUE(runStep(engine_.ctx, stm, {Step::Seek, -1, SEEK_SET}).failed);
    const Seen after = runStep(engine_.ctx, stm, {Step::Read, 0, 0, 4});
    // The read still starts at 100, so the refused seek moved nothing.
    EXPECT_EQ(after.bytes, bytes_.substr(100, 4));
    engine_.run([&](fz_context *c) { fz_drop_stream(c, stm); });
}

TEST_F(FileStream, AMissingFileOrAFolderIsTheSameAsTheEnginesOwn)
{
    const QString folder = qn::test::freshFolder(QStringLiteral("file-stream-folder"));
    const std::vector<Step> walk = {{Step::Read, 0, 0, 4}, {Step::Seek, 2, SEEK_SET}, {Step::Byte}};
    // Whichever way the engine's own open goes on a missing file and on a folder, ours must go the
    // same way; the steps are compared only if both open.
    for (const QString &path : {folder + QStringLiteral("/missing.pdf"), folder})
        expectSameWalk(walk, path);
}

// Page count, page bounds and outline titles of a document, as opened by
// open.
struct Shape {
    // ok is false if opening or any query threw. pages holds each page's bounds as text, and
    // outline holds only the top-level titles, since the loop follows next alone.
    bool ok = false;
    std::vector<std::string> pages;
    std::vector<std::string> outline;
    bool operator==(const Shape &o) const { return ok == o.ok && pages == o.pages && outline == o.outline; }
};

// Taking the opener as a pointer measures qn_open_document and fz_open_document in the same way.
Shape shapeOf(OwnEngine &engine, const QString &path, fz_document *(*open)(fz_context *, const char *))
{
    Shape shape;
    const QByteArray file = path.toUtf8();
    shape.ok = engine.run([&](fz_context *c) {
        fz_document *doc = open(c, file.constData());
        // Starts null so the always block can drop it even when loading threw before it was set.
        fz_outline *outline = nullptr;
        fz_try(c)
        {
            const int count = fz_count_pages(c, doc);
            for (int i = 0; i < count; ++i) {
                fz_page *page = fz_load_page(c, doc, i);
                const fz_rect r = fz_bound_page(c, page);
                fz_drop_page(c, page);
                // 96 chars leave ample room for four %g values.
                char line[96];
                std::snprintf(line, sizeof line, "%g %g %g %g", r.x0, r.y0, r.x1, r.y1);
                shape.pages.emplace_back(line);
            }
            outline = fz_load_outline(c, doc);
            for (fz_outline *o = outline; o; o = o->next)
                shape.outline.emplace_back(o->title ? o->title : "");
        }
        fz_always(c)
        {
            fz_drop_outline(c, outline);
            fz_drop_document(c, doc);
        }
        // Rethrowing makes engine.run report failure, so shape.ok is false, while pages gathered
        // before the throw stay and are still compared.
        fz_catch(c) fz_rethrow(c);
    }).ok;
    return shape;
}

TEST(OpenDocument, OpensEachKindAsTheEnginesOwnOpeningDoes)
{
    OwnEngine engine;
    const QString folder = qn::test::freshFolder(QStringLiteral("open-document"));
    const QString pdf = folder + QStringLiteral("/three.pdf");
    // Three pages of different sizes, so every bound is distinct.
    const qn_fx_page pages[] = {{300, 400, nullptr, 0, nullptr, 0},
                                {612, 792, nullptr, 0, nullptr, 0},
                                {200, 100, nullptr, 0, nullptr, 0}};
    const qn_fx_outline outline[] = {{"One", 0, nullptr, nullptr, 0}, {"Three", 2, nullptr, nullptr, 0}};
    char err[256] = {};
    ASSERT_TRUE(engine.run([&](fz_context *c) {
        // A nonzero return counts as failure; err goes into the throw and is printed by the
        // assertion.
        if (qn_fx_write_pdf(c, pdf.toUtf8().constData(), pages, 3, outline, 2, err, sizeof err))
            fz_throw(c, FZ_ERROR_GENERIC, "%s", err);
    }).ok) << err;
    // Its last 40 bytes cut: the engine repairs it while opening.
    const QByteArray whole = qn::test::readFile(pdf);
    const QString cut = folder + QStringLiteral("/cut.pdf");
    // The file loses its last 40 bytes.
    ASSERT_TRUE(qn::test::writeFile(cut, whole.left(whole.size() - 40)));
    const QString notPdf = folder + QStringLiteral("/text.pdf");
    ASSERT_TRUE(qn::test::writeFile(notPdf, QByteArray("not a document at all\n")));
    const QString comic = folder + QStringLiteral("/book.cbz");
    // A zip holding one 3-by-5 image, opened by its .cbz extension.
    ASSERT_TRUE(qn::test::writeFile(comic, qn::fx::zipArchive({qn::fx::ZipEntry("01.png", qn::fx::zeroPng(3, 5))})));

    const struct {
        QString path;
        bool opens;
    } cases[] = {
        {pdf, true},
        {cut, true},
        {notPdf, false}, // nothing to repair
        {comic, true},
        {folder + QStringLiteral("/missing.pdf"), false},
    };
    // Each case is checked twice: whether ours opens as expected, and whether its whole shape
    // equals what the engine's own opener gives.
    for (const auto &c : cases) {
        const Shape ours = shapeOf(engine, c.path, qn_open_document);
        const Shape engines = shapeOf(engine, c.path, fz_open_document);
        EXPECT_EQ(ours.ok, c.opens) << c.path.toStdString();
        EXPECT_EQ(ours, engines) << c.path.toStdString();
    }
    // Absolute checks, so both openers cannot agree on a wrong result.
    EXPECT_EQ(shapeOf(engine, pdf, qn_open_document).pages.size(), 3u);
    EXPECT_EQ(shapeOf(engine, pdf, qn_open_document).outline, (std::vector<std::string>{"One", "Three"}));
}

} // namespace

// A FIFO where a document or a cache file should be: its open for reading
// would wait for a writer, and with it the engine's one queue, for good.
// Every way in refuses it at once.
TEST(OpenDocument, AFifoIsRefusedWithoutWaiting)
{
    OwnEngine engine;
    const QString folder = qn::test::freshFolder(QStringLiteral("open-fifo"));
    const struct {
        const char *name;
        // True opens the FIFO as a stream; false opens it as a document by its extension.
        bool stream; // opened as a stream, not as a document
    } cases[] = {
        {"page.bin", true},
        {"fifo.pdf", false},
        {"fifo.epub", false}, // checked through the stream before the engine lays it out
        {"fifo.cbz", false},  // opened by the engine's own handler
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + QLatin1Char('/') + QLatin1String(c.name);
        ASSERT_TRUE(qn::test::makeFifo(path));
        const QByteArray file = path.toUtf8();
        // Starts true, so the later check also fails if the call never ran to the end.
        bool opened = true;
        // The open must come back within the limit, and opened must then be false, so a refusal is
        // checked, not just a return.
        EXPECT_TRUE(qn::test::returnsWithin(180000, {path}, [&] {
            opened = engine.run([&](fz_context *ctx) {
                if (c.stream)
                    fz_drop_stream(ctx, qn_open_file_stream(ctx, file.constData()));
                else
                    fz_drop_document(ctx, qn_open_document(ctx, file.constData()));
            }).ok;
        }));
        EXPECT_FALSE(opened);
    }
}
