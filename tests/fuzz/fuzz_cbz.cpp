// Comic-book archives come from anywhere: any bytes must open as a
// document or fail with an engine error, and every page must measure and
// draw (into a small pixmap) or fail for itself.
#include "support_engine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_context *ctx = fuzzEngineContext();
    fz_stream *stm = nullptr;
    fz_document *doc = nullptr;
    fz_var(stm);
    fz_var(doc);
    fz_try(ctx)
    {
        stm = fz_open_memory(ctx, data, size);
        doc = qn_cbz_document_handler.open_with_stream(ctx, stm);
        const int n = std::min(fz_count_pages(ctx, doc), 8);
        for (int i = 0; i < n; i++) {
            fz_page *page = nullptr;
            fz_pixmap *pix = nullptr;
            fz_device *dev = nullptr;
            fz_var(page);
            fz_var(pix);
            fz_var(dev);
            fz_try(ctx)
            {
                page = fz_load_page(ctx, doc, i);
                const fz_rect r = fz_bound_page(ctx, page);
                // Drawn to fit 64 x 64 pixels, whatever the page's size.
                const float side = std::max(r.x1 - r.x0, r.y1 - r.y0);
                const float scale = side > 0 ? 64 / side : 1;
                const fz_matrix ctm = fz_scale(scale, scale);
                pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), fz_round_rect(fz_transform_rect(r, ctm)), nullptr, 0);
                dev = fz_new_draw_device(ctx, fz_identity, pix);
                fz_run_page(ctx, page, dev, ctm, nullptr);
                fz_close_device(ctx, dev);
            }
            fz_always(ctx)
            {
                fz_drop_device(ctx, dev);
                fz_drop_pixmap(ctx, pix);
                fz_drop_page(ctx, page);
            }
            fz_catch(ctx)
                ;
        }
    }
    fz_always(ctx)
    {
        fz_drop_document(ctx, doc);
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx)
        ;
    return 0;
}
