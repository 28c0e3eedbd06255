#ifndef QN_SUPPORT_PAGEVIEW_DOCS_H
#define QN_SUPPORT_PAGEVIEW_DOCS_H

#include <mupdf/fitz.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Adds a square annotation of the given colour over rect (page units) to
 * page `page` of a PDF and saves it in place. 0, or the engine's code. */
int qn_pv_add_square_annot(fz_context *ctx, const char *path, int page, fz_rect rect,
                           float r, float g, float b, char *err, size_t errlen);

/* A document kind of the tests (extension ".qnflaky", any file content):
 * page_count pages of 100 x 100 units, each a black square over
 * (10, 10)-(50, 50). While failures remain, running a page's contents
 * throws and uses one of them up. Register once per context. */
void qn_pv_register_flaky_handler(fz_context *ctx);
void qn_pv_set_flaky_failures(int count);
int qn_pv_flaky_failures(void);

#ifdef __cplusplus
}
#endif

#endif
