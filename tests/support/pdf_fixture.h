#ifndef QN_PDF_FIXTURE_H
#define QN_PDF_FIXTURE_H

#include <mupdf/fitz.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One line of Helvetica text. x, y are the baseline's start in page units
 * (points, origin top left, y down). Text is Latin-1. */
typedef struct {
	float x, y, size;
	const char *text;
} qn_fx_text;

/* One filled rectangle in page units, colour 0xRRGGBB. */
typedef struct {
	float x, y, w, h;
	unsigned int rgb;
} qn_fx_rect;

typedef struct {
	float width, height;
	const qn_fx_text *texts;
	int text_count;
	const qn_fx_rect *rects;
	int rect_count;
} qn_fx_page;

/* An outline entry: page >= 0 links to that 0-based page, uri links out,
 * neither makes an entry without a target. A NULL title writes none. */
typedef struct qn_fx_outline {
	const char *title;
	int page;
	const char *uri;
	const struct qn_fx_outline *children;
	int child_count;
} qn_fx_outline;

/* One line of text with a run in a font whose glyph box is tall: `before`
 * in Helvetica, `tall` in a Type3 font whose glyph reaches from 0.8 em below
 * the baseline to 1.8 em above it (every character of it is drawn as that
 * glyph; '<' reads as itself), then `after` in Helvetica, all on one
 * baseline at x, y (page units, y down). NULL runs are left out. */
typedef struct {
	float x, y, size;
	const char *before;
	const char *tall;
	const char *after;
} qn_fx_mixed_line;

/* Writes a one-page PDF of mixed lines through the engine's PDF writer.
 * Returns as qn_fx_write_pdf. */
int qn_fx_write_mixed_pdf(fz_context *ctx, const char *path, float width, float height,
                          const qn_fx_mixed_line *lines, int line_count, char *err, size_t errlen);

/* A page drawn by content-stream operators (page units, y up; Helvetica is
 * /F1) written `repeat` times: a few bytes of file that make a page as
 * heavy as wanted. */
typedef struct {
	float width, height;
	const char *operators;
	int repeat;
} qn_fx_drawn_page;

/* Operators of heavy pages. A stroke as wide as the page covers every
 * pixel, so a page of many takes long to draw while recording it, and the
 * draw itself, allocate next to nothing; a one-point text is a character
 * of the page's text, so a page of many takes long to search. */
#define QN_FX_WIDE_STROKE "600 w 0 200 m 300 200 l S\n"
#define QN_FX_TINY_TEXT "BT /F1 1 Tf 10 10 Td (zz) Tj ET\n"

/* Writes a PDF of such pages, compressed. Returns as qn_fx_write_pdf. */
int qn_fx_write_drawn_pdf(fz_context *ctx, const char *path, const qn_fx_drawn_page *pages, int page_count,
                          char *err, size_t errlen);

/* Writes page `page`'s content stream into contents (page units, y up;
 * Helvetica is /F1) and returns the page's box. */
typedef fz_rect(qn_fx_fill_page)(fz_context *ctx, fz_buffer *contents, int page, const void *data);

/* Writes a PDF of page_count pages filled so, compressed. Returns as
 * qn_fx_write_pdf. */
int qn_fx_write_filled_pdf(fz_context *ctx, const char *path, int page_count, qn_fx_fill_page *fill,
                           const void *data, char *err, size_t errlen);

/* Writes a PDF through the engine's PDF writer. Returns 0, or the engine's
 * error code with its message in err. */
int qn_fx_write_pdf(fz_context *ctx, const char *path,
                    const qn_fx_page *pages, int page_count,
                    const qn_fx_outline *outline, int outline_count,
                    char *err, size_t errlen);

#ifdef __cplusplus
}
#endif

#endif
