// Bitmap and font records of ybs pages and headers come from the site.
// The first byte picks the record id; the rest is the record body, held in
// a block of exactly its size. Bitmaps are decoded; fonts are converted,
// written as TrueType, loaded by the engine and their glyphs bounded (so
// FreeType reads every outline the writer produced).
#include "support_engine.h"
#include "ybs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const uint16_t kIds[] = {SWF_DEFINEBITS,          SWF_DEFINEBITSJPEG2, SWF_DEFINEBITSJPEG3,
                         SWF_DEFINEBITSLOSSLESS,  SWF_DEFINEBITSLOSSLESS2, SWF_DEFINEFONT,
                         SWF_DEFINEFONT2,         SWF_DEFINEFONT3};

void boundGlyphs(ybs_character *e, void *arg)
{
    auto *ctx = static_cast<fz_context *>(arg);
    const auto *font = static_cast<const ybs_font *>(e->data);
    if (!font || !font->font)
        return;
    for (int k = 0; k < font->glyph_count && k < 64; ++k)
        (void)fz_bound_glyph(ctx, font->font, k, fz_identity);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_context *ctx = fuzzEngineContext();
    if (size < 1)
        return 0;
    const uint16_t id = kIds[data[0] % (sizeof kIds / sizeof kIds[0])];
    ++data;
    --size;
    swf_tag *tag = nullptr;
    ybs_header *h = nullptr;
    fz_pixmap *pix = nullptr;
    fz_var(tag);
    fz_var(h);
    fz_var(pix);
    fz_try(ctx)
    {
        tag = swf_new_tag(ctx, id, static_cast<uint32_t>(size));
        if (size)
            std::memcpy(tag->data, data, size);
        if (id == SWF_DEFINEFONT || id == SWF_DEFINEFONT2 || id == SWF_DEFINEFONT3) {
            h = static_cast<ybs_header *>(fz_calloc(ctx, 1, sizeof(ybs_header)));
            h->fonts = ybs_chardict_new(ctx, YBS_CHARDICT_SLOTS);
            ybs_load_header_font(ctx, h, tag);
            ybs_chardict_foreach(h->fonts, boundGlyphs, ctx);
        } else {
            pix = ybs_bitmap_from_tag(ctx, tag);
        }
    }
    fz_always(ctx)
    {
        fz_drop_pixmap(ctx, pix);
        ybs_header_drop(ctx, h);
        swf_free_tag(ctx, tag);
    }
    fz_catch(ctx)
        ;
    return 0;
}
