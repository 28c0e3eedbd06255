// A ybs page's drawing records come from the site. The input is the page's
// SWF tag stream before compression (the target deflates it, so mutations
// reach the records); it is drawn into a small pixmap through the page run,
// with a header whose font dictionary holds one engine font.
#include "support_engine.h"
#include "ybs.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

ybs_header *header(fz_context *ctx)
{
    static ybs_header *h = [ctx] {
        ybs_header *hd = static_cast<ybs_header *>(fz_calloc(ctx, 1, sizeof(ybs_header)));
        swf_matrix_identity(&hd->base);
        hd->base.tx = 200;
        hd->fonts = ybs_chardict_new(ctx, YBS_CHARDICT_SLOTS);
        ybs_font *font = ybs_new_font(ctx);
        font->font = fz_new_base14_font(ctx, "Helvetica");
        font->glyph_count = 2;
        font->unicode = static_cast<int *>(fz_calloc(ctx, 2, sizeof(int)));
        font->unicode[1] = 65;
        ybs_character *e = static_cast<ybs_character *>(fz_calloc(ctx, 1, sizeof(ybs_character)));
        e->id = 1;
        e->type = YBS_CHAR_FONT3;
        e->data = font;
        ybs_chardict_insert(hd->fonts, 1, e);
        return hd;
    }();
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_context *ctx = fuzzEngineContext();
    if (size > (1u << 20))
        return 0;
    uLongf zlen = compressBound(size);
    std::vector<unsigned char> z(zlen);
    if (compress2(z.data(), &zlen, data, size, 1) != Z_OK)
        return 0;

    ybs_document doc{};
    ybs_fixdoc fixdoc{};
    ybs_page_entry entry{};
    ybs_page page{};
    fixdoc.header = header(ctx);
    entry.fixdoc = &fixdoc;
    entry.w = 64;
    entry.h = 64;
    page.entry = &entry;
    page.super.doc = &doc.super;

    fz_buffer *buf = nullptr;
    fz_pixmap *pix = nullptr;
    fz_device *dev = nullptr;
    fz_var(buf);
    fz_var(pix);
    fz_var(dev);
    fz_try(ctx)
    {
        buf = fz_new_buffer_from_shared_data(ctx, z.data(), zlen);
        page.buffer = buf;
        pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), 64, 64, nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pix, 255);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        ybs_run_page(ctx, &page.super, dev, fz_identity, nullptr);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx)
        ;
    return 0;
}
