// Header and page bodies of ybs packages are SWF tag streams from the site.
// The first byte picks the road: a header body (zlib, SWF file header,
// fonts), a page body (zlib tag stream) or a raw tag stream; every record
// met is handed to the kit's parser for its kind.
#include "support_engine.h"
#include "ybs.h"

#include <cstddef>
#include <cstdint>

namespace {

// Text-run callback that drops every run, so the text parser does all its reading but nothing is
// drawn.
void ignoreRun(fz_context *, void *, const int *, const int *, int, int, int, int, int, swf_rgba) {}

// Sends one tag, by its id, to the kit's parser for that kind; an engine error from any parser
// reaches the caller, whose per-record catch swallows it.
void parseRecord(fz_context *ctx, swf_tag *t)
{
    switch (t->id) {
    case SWF_DEFINESHAPE:
    case SWF_DEFINESHAPE2:
    case SWF_DEFINESHAPE3:
    case SWF_DEFINESHAPE4: {
        swf_shape *s = swf_parse_defineshape(ctx, t);
        // The shape is freed in fz_always whether drawing finishes or throws, and the error is
        // rethrown so the record loop still sees it.
        fz_try(ctx)
        {
            swf_gfxdrawer d;
            swf_gfxdrawer_init(&d);
            // Shape coordinates are in twips, twenty to a unit, so each is divided by 20.0; for
            // example x = 400 is drawn at 20.0.
            for (swf_shapeline *l = s->lines; l; l = l->next) {
                if (l->type == SWF_MOVETO)
                    swf_gfxdrawer_moveto(ctx, &d, l->x / 20.0, l->y / 20.0);
                else if (l->type == SWF_LINETO)
                    swf_gfxdrawer_lineto(ctx, &d, l->x / 20.0, l->y / 20.0);
                else
                    swf_gfxdrawer_splineto(ctx, &d, l->sx / 20.0, l->sy / 20.0, l->x / 20.0, l->y / 20.0);
            }
            // The drawn segments are restitched and freed at once, since only the work of building
            // them is under test.
            swf_gfxline_free(ctx, swf_gfxline_restitch(ctx, swf_gfxdrawer_result(&d)));
        }
        fz_always(ctx)
            swf_shape_free(ctx, s);
        fz_catch(ctx)
            fz_rethrow(ctx);
        break;
    }
    case SWF_DEFINEFONT:
    case SWF_DEFINEFONT2:
    case SWF_DEFINEFONT3: {
        // DEFINEFONT has its own extractor; DEFINEFONT2 and DEFINEFONT3 share the second one.
        swf_font *f = t->id == SWF_DEFINEFONT ? swf_font_extract_definefont(ctx, t) : swf_font_extract_definefont2(ctx, t);
        // Each glyph's shape bytes are turned into lines and freed; the font is freed in fz_always
        // even when a glyph throws.
        fz_try(ctx)
            for (int i = 0; i < f->numglyphs; ++i)
                swf_shapelines_free(ctx, swf_glyph_to_lines(ctx, f->glyphs[i].shape, f->glyphs[i].shape_len));
        fz_always(ctx)
            swf_font_free(ctx, f);
        fz_catch(ctx)
            fz_rethrow(ctx);
        break;
    }
    case SWF_DEFINETEXT:
    case SWF_DEFINETEXT2:
        swf_parse_definetext(ctx, t, ignoreRun, nullptr);
        break;
    case SWF_PLACEOBJECT:
    case SWF_PLACEOBJECT2:
    case SWF_PLACEOBJECT3: {
        // Parsed into a stack record and freed straight after, so only the parse is exercised.
        swf_placeobject po;
        swf_parse_placeobject(ctx, t, &po);
        swf_placeobject_free(ctx, &po);
        break;
    }
    // Any other tag kind only has its define id read.
    default:
        (void)swf_get_define_id(t);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_context *ctx = fuzzEngineContext();
    if (size < 1)
        return 0;
    // Mode 0 reads a header body, 1 a zlib-compressed tag stream, 2 a raw tag stream; the mode
    // byte is then skipped so the rest is the body.
    const int mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        // This allocation runs before any fz_try, so the no-throw allocator is used and a failed
        // allocation just ends the input.
        ybs_header *h = static_cast<ybs_header *>(fz_calloc_no_throw(ctx, 1, sizeof(ybs_header)));
        if (!h)
            return 0;
        fz_try(ctx)
            ybs_read_header_body(ctx, h, data, size);
        fz_always(ctx)
            ybs_header_drop(ctx, h);
        fz_catch(ctx)
            ;
        return 0;
    }
    swf_reader *mem = nullptr, *z = nullptr;
    swf_tag *t = nullptr;
    // fz_var keeps these pointers reliable in the always and catch blocks after the engine jumps
    // out of the try.
    fz_var(mem);
    fz_var(z);
    fz_var(t);
    fz_try(ctx)
    {
        mem = swf_new_memory_reader(ctx, data, size);
        // Mode 1 reads through a zlib reader layered on the memory reader; mode 2 reads the memory
        // reader directly.
        if (mode == 1)
            z = swf_new_zlib_reader(ctx, mem);
        // Reads tags until the reader returns null; the inner try swallows a failing record's
        // error, so later records are still parsed.
        while ((t = ybs_read_tag(ctx, z ? z : mem, nullptr)) != nullptr) {
            fz_try(ctx)
                parseRecord(ctx, t);
            fz_catch(ctx)
                ;
            swf_free_tag(ctx, t);
            // Cleared after each free so fz_always does not free it again; if ybs_read_tag throws,
            // t is still null there.
            t = nullptr;
        }
    }
    fz_always(ctx)
    {
        swf_free_tag(ctx, t);
        // The zlib reader is dropped before the memory reader it reads from.
        swf_reader_drop(ctx, z);
        swf_reader_drop(ctx, mem);
    }
    fz_catch(ctx)
        ;
    return 0;
}
