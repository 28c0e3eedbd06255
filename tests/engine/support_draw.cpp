/*
 * Copies the recording device's calls into C++ values that own their data, and runs whole pages
 * through that device. runPage writes a package to a fresh folder, opens page 0 on the engine and
 * lets a callback adjust the loaded header. It then runs the page into an rd_device and copies
 * what the device saw into a PageRun, even when the run throws. The other helpers build test input
 * (sprite packages, rectangle shapes, placements, font entries), and describe turns a Recording
 * into a short string that shows the order of the calls.
 */
#include "support_draw.h"

#include "TestEnv.h"

#include <QByteArray>
#include <QString>

#include <cstring>

using namespace qn::fx;

namespace qn::test {

// Keeps the recorded order, so the n-th element returned is the n-th call of that kind.
std::vector<Call> Recording::of(rd_kind kind) const
{
    std::vector<Call> out;
    for (const Call &c : calls)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

Recording copyRecording(fz_context *ctx, rd_device *dev)
{
    (void)ctx;
    Recording r;
    // Copies every stored call in order; the vectors own copies of the ops and glyphs, so the
    // Recording outlives the device and the lists that rd_drop frees.
    for (int i = 0; i < dev->count; ++i) {
        const rd_call &s = dev->calls[i];
        Call c;
        c.kind = s.kind;
        c.depth = s.depth;
        c.evenOdd = s.even_odd;
        c.ctm = s.ctm;
        c.rgb = s.rgb != 0;
        c.color.assign(s.color, s.color + s.ncolor);
        c.alpha = s.alpha;
        c.scissor = s.scissor;
        c.ops.assign(s.ops, s.ops + s.nops);
        c.stroke = s.stroke;
        c.glyphs.assign(s.glyphs, s.glyphs + s.nglyphs);
        c.font = s.font;
        c.shadeType = s.shade_type;
        c.useFunction = s.shade_use_function;
        c.extend[0] = s.extend[0];
        c.extend[1] = s.extend[1];
        std::memcpy(c.coords, s.coords, sizeof c.coords);
        // Samples are copied only for shade calls; when the shading used no function the device
        // left them zero, so 256 zero entries arrive.
        if (s.kind == RD_FILL_SHADE)
            for (int k = 0; k < 256; ++k)
                c.samples.push_back({s.samples[k][0], s.samples[k][1], s.samples[k][2], s.samples[k][3]});
        c.shadeMatrix = s.shade_matrix;
        c.imgW = s.img_w;
        c.imgH = s.img_h;
        c.imgN = s.img_n;
        c.imgAlphaOnly = s.img_alpha != 0;
        r.calls.push_back(std::move(c));
    }
    // The device's clip bookkeeping, plus the length of the base device's clip container after the
    // run.
    r.pushes = dev->pushes;
    r.pops = dev->pops;
    r.maxDepth = dev->max_depth;
    r.underflows = dev->underflows;
    r.containerLen = dev->super.container_len;
    return r;
}

// Numbers the folders so each package written in one process gets a folder of its own.
static int packageCounter = 0;

static QString writePackage(const Bytes &pageFile, const Bytes &headerFile)
{
    const QString dir = freshFolder(QStringLiteral("ybs-draw-%1").arg(++packageCounter));
    // The page is 200 by 100 whatever the header holds; an empty path is returned when writing
    // fails.
    if (!writeYbsPackage(dir, {{headerFile, {{200, 100, pageFile}}}}))
        return {};
    return dir + "/doc.ybs";
}

QString writeOnePagePackage(const Bytes &spriteRecords, int w, int h)
{
    const QString dir = freshFolder(QStringLiteral("ybs-render-%1").arg(++packageCounter));
    if (!writeYbsPackage(dir, {{simpleHeader(w, h), {{w, h, simplePage(spriteRecords)}}}}))
        return {};
    return dir + "/doc.ybs";
}

PageRun runPage(const Bytes &pageFile, const Bytes &headerFile,
                const std::function<void(fz_context *, ybs_header *)> &prepare, int failAt)
{
    PageRun out;
    // Made before entering the engine, so the lambda only reads a buffer owned outside it.
    const QByteArray path = writePackage(pageFile, headerFile).toUtf8();
    out.result = onEngine([&](fz_context *ctx) {
        fz_document *doc = nullptr;
        fz_page *page = nullptr;
        rd_device *dev = nullptr;
        // fz_var keeps these pointers valid for the fz_always block after a throw inside fz_try.
        fz_var(doc);
        fz_var(page);
        fz_var(dev);
        fz_try(ctx)
        {
            doc = fz_open_document(ctx, path.constData());
            page = fz_load_page(ctx, doc, 0);
            if (prepare)
                prepare(ctx, reinterpret_cast<ybs_page *>(page)->entry->fixdoc->header);
            dev = rd_new_device(ctx);
            // With failAt n, the n-th device call throws, which cuts a run short at a chosen
            // point; 0 never throws.
            dev->fail_at = failAt;
            fz_try(ctx)
            {
                // A transform that the page must ignore.
                fz_run_page(ctx, page, &dev->super, fz_scale(3, 3), nullptr);
            }
            fz_always(ctx)
            {
                // Copied in fz_always so that a run which throws still leaves the calls made
                // before the failure in out.rec.
                out.rec = copyRecording(ctx, dev);
            }
            // A failed run is passed on, so the device is closed only after a run that finished.
            fz_catch(ctx) fz_rethrow(ctx);
            fz_close_device(ctx, &dev->super);
        }
        fz_always(ctx)
        {
            // Released in the reverse order of creation whether or not anything threw; an error
            // then reaches onEngine as the result.
            fz_drop_device(ctx, &dev->super);
            fz_drop_page(ctx, page);
            fz_drop_document(ctx, doc);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    });
    return out;
}

PageRun runSprite(const Bytes &spriteRecords)
{
    // Uses runPage's default header of 200 by 100.
    return runPage(simplePage(spriteRecords));
}

Bytes rectShape(int version, uint16_t id, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                const std::vector<FillStyle> &fills, const std::vector<LineStyle> &lines, int fill, int line)
{
    ShapeRecords r(3, 3);
    // Starts at (x0, y0) with the given styles; the four edges lead back to the start, so the
    // outline is closed.
    r.change(std::make_pair(x0, y0), std::nullopt, fill, line);
    r.lineTo(x1, y0).lineTo(x1, y1).lineTo(x0, y1).lineTo(x0, y0);
    // Bounds take min and max, so corners given in either order give the same box: x0 = 100, x1 =
    // 0 gives 0 to 100.
    return defineShape(version, id, std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1), fills,
                       lines, r);
}

Bytes place(uint16_t id, uint16_t depth, std::optional<uint16_t> clipDepth, std::optional<Matrix> m,
            std::optional<CXForm> cx)
{
    Place p;
    p.id = id;
    p.depth = depth;
    p.clipDepth = clipDepth;
    p.matrix = m;
    p.cxform = cx;
    // Optionals left unset stay unset in the Place, so the record carries only the fields given.
    return placeObject2(p);
}

void addFont(fz_context *ctx, ybs_chardict *fonts, int id, int type, bool withEngineFont, std::vector<int> unicode)
{
    ybs_font *font = ybs_new_font(ctx);
    ybs_character *entry = nullptr;
    fz_var(entry);
    // Ownership passes along: the font belongs to the entry once assigned, and the entry to the
    // dictionary once inserted. Each pointer is cleared at that point, so the catch releases only
    // what this function still holds.
    fz_try(ctx)
    {
        if (withEngineFont)
            font->font = fz_new_base14_font(ctx, "Helvetica");
        // glyph_count follows the table's size; an empty table leaves unicode unset.
        font->glyph_count = static_cast<int>(unicode.size());
        if (!unicode.empty()) {
            font->unicode = static_cast<int *>(fz_malloc(ctx, sizeof(int) * unicode.size()));
            std::memcpy(font->unicode, unicode.data(), sizeof(int) * unicode.size());
        }
        entry = fz_malloc_struct(ctx, ybs_character);
        entry->id = static_cast<uint16_t>(id);
        entry->type = static_cast<uint8_t>(type);
        entry->data = font;
        font = nullptr;
        // An id already present makes the insert fail, and this throws.
        if (!ybs_chardict_insert(fonts, id, entry))
            fz_throw(ctx, FZ_ERROR_GENERIC, "font id taken");
        entry = nullptr;
    }
    fz_catch(ctx)
    {
        ybs_drop_font(ctx, font);
        ybs_character_free(ctx, entry);
        fz_rethrow(ctx);
    }
}

std::string describe(const Recording &r)
{
    // Listed in rd_kind order, so each kind indexes its own name.
    static const char *names[] = {"fill",       "stroke",     "clip",      "clipstroke", "filltext",
                                  "stroketext", "cliptext",   "clipstroketext", "ignoretext", "shade",
                                  "image",      "imagemask",  "clipmask",  "pop",        "other"};
    std::string s;
    // A clipped fill gives "clip@0 fill@1 pop@1 ". A pop shows the depth of the clip it closes,
    // and every entry, the last included, ends with a space.
    for (const Call &c : r.calls) {
        s += names[c.kind];
        s += '@';
        s += std::to_string(c.depth);
        s += ' ';
    }
    return s;
}

} // namespace qn::test
