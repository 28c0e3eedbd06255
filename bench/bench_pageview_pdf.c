/* The benchmark's document: pages of text lines and vector drawing
 * (curves, strokes, filled shapes), written through the engine's PDF
 * writer by the test documents' writer. */
#include "pdf_fixture.h"

#include <mupdf/fitz.h>

static const char *words[] = {
	"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed", "do",
	"eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore", "magna", "aliqua", "enim",
};

static void page_contents(fz_context *ctx, fz_buffer *buf, int page)
{
	int i, j;
	/* Vector drawing: filled blocks, a stroked grid and curves. */
	for (i = 0; i < 12; ++i)
		fz_append_printf(ctx, buf, "%g %g %g rg %d %d %d %d re f\n",
			(i * 37 % 100) / 100.0, (i * 53 % 100) / 100.0, ((i + page) * 71 % 100) / 100.0,
			40 + (i % 4) * 135, 600 + (i / 4) * 50, 120, 40);
	fz_append_string(ctx, buf, "0.2 0.2 0.6 RG 0.5 w\n");
	for (i = 0; i <= 20; ++i)
		fz_append_printf(ctx, buf, "%d 40 m %d 580 l S\n", 40 + i * 26, 40 + i * 26);
	for (i = 0; i < 24; ++i)
		fz_append_printf(ctx, buf, "%d %d m %d %d %d %d %d %d c S\n",
			40 + i * 20, 60, 100 + i * 17, 300 + page % 50, 300 - i * 7, 200, 560 - i * 9, 560);
	/* Text: 46 lines of 10-point Helvetica. */
	fz_append_string(ctx, buf, "0 0 0 rg BT /F1 10 Tf 12 TL 40 760 Td\n");
	for (i = 0; i < 46; ++i)
	{
		fz_append_string(ctx, buf, "(");
		for (j = 0; j < 13; ++j)
		{
			fz_append_string(ctx, buf, words[(i * 7 + j * 3 + page) % 20]);
			fz_append_string(ctx, buf, " ");
		}
		fz_append_string(ctx, buf, ") '\n");
	}
	fz_append_string(ctx, buf, "ET\n");
}

static fz_rect fill_page(fz_context *ctx, fz_buffer *contents, int page, const void *data)
{
	(void)data;
	page_contents(ctx, contents, page);
	return fz_make_rect(0, 0, 612, 792);
}

int qn_bench_write_pdf(fz_context *ctx, const char *path, int page_count, char *err, size_t errlen)
{
	return qn_fx_write_filled_pdf(ctx, path, page_count, fill_page, NULL, err, errlen);
}
