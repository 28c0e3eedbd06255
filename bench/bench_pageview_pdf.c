/* The benchmark's document: pages of text lines and vector drawing
 * (curves, strokes, filled shapes), written through the engine's PDF
 * writer. */
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <string.h>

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

int qn_bench_write_pdf(fz_context *ctx, const char *path, int page_count, char *err, size_t errlen)
{
	pdf_document *doc = NULL;
	fz_buffer *contents = NULL;
	pdf_obj *resources = NULL;
	pdf_obj *page_obj = NULL;
	fz_font *font = NULL;
	int i;

	fz_var(doc);
	fz_var(contents);
	fz_var(resources);
	fz_var(page_obj);
	fz_var(font);
	fz_try(ctx)
	{
		pdf_write_options opts = pdf_default_write_options;
		pdf_obj *font_ref, *fonts;
		doc = pdf_create_document(ctx);
		font = fz_new_base14_font(ctx, "Helvetica");
		font_ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
		resources = pdf_new_dict(ctx, doc, 1);
		fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
		pdf_dict_puts_drop(ctx, fonts, "F1", font_ref);
		for (i = 0; i < page_count; ++i)
		{
			contents = fz_new_buffer(ctx, 8192);
			page_contents(ctx, contents, i);
			page_obj = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, contents);
			pdf_insert_page(ctx, doc, -1, page_obj);
			pdf_drop_obj(ctx, page_obj);
			page_obj = NULL;
			fz_drop_buffer(ctx, contents);
			contents = NULL;
		}
		opts.do_compress = 1;
		pdf_save_document(ctx, doc, path, &opts);
	}
	fz_always(ctx)
	{
		pdf_drop_obj(ctx, page_obj);
		fz_drop_buffer(ctx, contents);
		pdf_drop_obj(ctx, resources);
		fz_drop_font(ctx, font);
		pdf_drop_document(ctx, doc);
	}
	fz_catch(ctx)
	{
		if (err && errlen)
		{
			strncpy(err, fz_caught_message(ctx), errlen - 1);
			err[errlen - 1] = 0;
		}
		return fz_caught(ctx);
	}
	return 0;
}
