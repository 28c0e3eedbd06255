/*
 * Builds test PDFs through MuPDF. Pages are drawn from text and rectangle lists, from a callback,
 * or as one page of lines mixing Helvetica with a tall Type3 glyph, and a nested outline can be
 * added. Each public writer clears err, builds and saves the document inside fz_try, and drops it
 * in fz_always. caught() turns an exception into a nonzero code and its message.
 */
#include "pdf_fixture.h"

#include <mupdf/pdf.h>
#include <string.h>

/* Escapes only '(', ')' and '\' and copies other bytes as they are, so "a(b" becomes "(a\(b)". */
static void append_pdf_string(fz_context *ctx, fz_buffer *buf, const char *s)
{
	fz_append_byte(ctx, buf, '(');
	for (; *s; ++s)
	{
		if (*s == '(' || *s == ')' || *s == '\\')
			fz_append_byte(ctx, buf, '\\');
		fz_append_byte(ctx, buf, *s);
	}
	fz_append_byte(ctx, buf, ')');
}

/* Links count items as siblings through Prev/Next, each pointing to parent. It adds to *total the
   items of this level plus all their descendants: two items, the first with one child, add 3. */
static pdf_obj *add_outline_level(fz_context *ctx, pdf_document *doc, pdf_obj *parent,
                                  const qn_fx_outline *items, int count, int *total)
{
	pdf_obj *first = NULL, *prev = NULL;
	int i;
	for (i = 0; i < count; ++i)
	{
		const qn_fx_outline *it = &items[i];
		/* pdf_add_new_dict hands back a reference this loop owns; it is released when the item
		   stops being prev. */
		pdf_obj *item = pdf_add_new_dict(ctx, doc, 6);
		pdf_dict_put(ctx, item, PDF_NAME(Parent), parent);
		if (it->title)
			pdf_dict_put_drop(ctx, item, PDF_NAME(Title), pdf_new_text_string(ctx, it->title));
		if (it->page >= 0)
		{
			pdf_obj *dest = pdf_dict_put_array(ctx, item, PDF_NAME(Dest), 5);
			/* The page is 0-based; the XYZ destination with three nulls leaves left, top and zoom
			   unchanged. */
			pdf_array_push(ctx, dest, pdf_lookup_page_obj(ctx, doc, it->page));
			pdf_array_push(ctx, dest, PDF_NAME(XYZ));
			pdf_array_push(ctx, dest, PDF_NULL);
			pdf_array_push(ctx, dest, PDF_NULL);
			pdf_array_push(ctx, dest, PDF_NULL);
		}
		else if (it->uri)
		{
			pdf_obj *action = pdf_dict_put_dict(ctx, item, PDF_NAME(A), 2);
			pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(URI));
			pdf_dict_put_string(ctx, action, PDF_NAME(URI), it->uri, strlen(it->uri));
		}
		if (prev)
		{
			pdf_dict_put(ctx, prev, PDF_NAME(Next), item);
			pdf_dict_put(ctx, item, PDF_NAME(Prev), prev);
		}
		else
			first = pdf_keep_obj(ctx, item);
		++*total;
		if (it->child_count > 0)
		{
			int sub = 0;
			pdf_obj *child_first = add_outline_level(ctx, doc, item, it->children, it->child_count, &sub);
			pdf_obj *child_last = child_first;
			/* Walks the Next chain the recursive call built to find the last child for /Last. */
			while (pdf_dict_get(ctx, child_last, PDF_NAME(Next)))
				child_last = pdf_dict_get(ctx, child_last, PDF_NAME(Next));
			pdf_dict_put(ctx, item, PDF_NAME(First), child_first);
			pdf_dict_put(ctx, item, PDF_NAME(Last), child_last);
			/* /Count is every descendant, not only direct children, because sub holds the nested
			   totals too. */
			pdf_dict_put_int(ctx, item, PDF_NAME(Count), sub);
			/* The dictionary now holds its own reference; this drops the one add_outline_level
			   returned. */
			pdf_drop_obj(ctx, child_first);
			*total += sub;
		}
		if (prev)
			pdf_drop_obj(ctx, prev);
		prev = item;
	}
	pdf_drop_obj(ctx, prev);
	return first; /* a reference the caller drops */
}

/* What a writer's catch returns: the engine's error code, its message in err. */
static int caught(fz_context *ctx, char *err, size_t errlen)
{
	int code = fz_caught(ctx);
	if (err && errlen)
	{
		strncpy(err, fz_caught_message(ctx), errlen - 1);
		err[errlen - 1] = 0;
	}
	/* A caught exception whose code is 0 still reports FZ_ERROR_GENERIC, so a failure never reads
	   as the success value 0. */
	return code ? code : FZ_ERROR_GENERIC;
}

/* Adds page_count pages to doc, Helvetica as /F1 on each, their content
 * streams written by fill. */
static void add_filled_pages(fz_context *ctx, pdf_document *doc, int page_count, qn_fx_fill_page *fill,
                             const void *data)
{
	fz_font *font = NULL;
	pdf_obj *font_ref = NULL, *resources = NULL, *page_obj = NULL;
	fz_buffer *contents = NULL;
	int i;

	fz_var(font);
	fz_var(font_ref);
	fz_var(resources);
	fz_var(page_obj);
	fz_var(contents);
	fz_try(ctx)
	{
		/* One font object is shared by every page; each page gets its own resources naming it /F1. */
		font = fz_new_base14_font(ctx, "Helvetica");
		font_ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
		for (i = 0; i < page_count; ++i)
		{
			pdf_obj *fonts;
			fz_rect box;
			resources = pdf_new_dict(ctx, doc, 1);
			fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
			pdf_dict_puts(ctx, fonts, "F1", font_ref);
			contents = fz_new_buffer(ctx, 256);
			box = fill(ctx, contents, i, data);
			page_obj = pdf_add_page(ctx, doc, box, 0, resources, contents);
			/* -1 appends, so pages keep the order fill is called in. */
			pdf_insert_page(ctx, doc, -1, page_obj);
			pdf_drop_obj(ctx, page_obj);
			/* Each object is dropped and nulled at once, so fz_always frees only what a failure
			   left mid-iteration. */
			page_obj = NULL;
			pdf_drop_obj(ctx, resources);
			resources = NULL;
			fz_drop_buffer(ctx, contents);
			contents = NULL;
		}
	}
	fz_always(ctx)
	{
		pdf_drop_obj(ctx, page_obj);
		pdf_drop_obj(ctx, resources);
		fz_drop_buffer(ctx, contents);
		pdf_drop_obj(ctx, font_ref);
		fz_drop_font(ctx, font);
	}
	fz_catch(ctx)
		fz_rethrow(ctx);
}

static fz_rect fill_fx_page(fz_context *ctx, fz_buffer *contents, int page, const void *data)
{
	const qn_fx_page *pg = &((const qn_fx_page *)data)[page];
	int j;
	for (j = 0; j < pg->rect_count; ++j)
	{
		const qn_fx_rect *r = &pg->rects[j];
		/* Unpacks 0xRRGGBB to 0..1 components and flips the y-down top-left rectangle to PDF's
		   y-up corner: height 800, y 100, h 50 gives 650. */
		fz_append_printf(ctx, contents, "%g %g %g rg %g %g %g %g re f\n",
			((r->rgb >> 16) & 255) / 255.0f, ((r->rgb >> 8) & 255) / 255.0f, (r->rgb & 255) / 255.0f,
			r->x, pg->height - r->y - r->h, r->w, r->h);
	}
	for (j = 0; j < pg->text_count; ++j)
	{
		const qn_fx_text *t = &pg->texts[j];
		/* Only the baseline flips: y 100 on an 800 page gives 700. */
		fz_append_printf(ctx, contents, "0 0 0 rg BT /F1 %g Tf %g %g Td ", t->size, t->x, pg->height - t->y);
		append_pdf_string(ctx, contents, t->text);
		fz_append_string(ctx, contents, " Tj ET\n");
	}
	return fz_make_rect(0, 0, pg->width, pg->height);
}

int qn_fx_write_pdf(fz_context *ctx, const char *path,
                    const qn_fx_page *pages, int page_count,
                    const qn_fx_outline *outline, int outline_count,
                    char *err, size_t errlen)
{
	pdf_document *doc = NULL;

	/* Cleared first so success leaves an empty message. */
	if (err && errlen)
		err[0] = 0;
	fz_var(doc);
	fz_try(ctx)
	{
		doc = pdf_create_document(ctx);
		add_filled_pages(ctx, doc, page_count, fill_fx_page, pages);
		if (outline_count > 0)
		{
			pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
			/* An indirect dictionary, so Root and the items' /Parent refer to the same object. */
			pdf_obj *outlines = pdf_add_new_dict(ctx, doc, 4);
			int total = 0;
			pdf_obj *first, *last;
			pdf_dict_put(ctx, outlines, PDF_NAME(Type), PDF_NAME(Outlines));
			first = add_outline_level(ctx, doc, outlines, outline, outline_count, &total);
			last = first;
			while (pdf_dict_get(ctx, last, PDF_NAME(Next)))
				last = pdf_dict_get(ctx, last, PDF_NAME(Next));
			pdf_dict_put(ctx, outlines, PDF_NAME(First), first);
			pdf_dict_put(ctx, outlines, PDF_NAME(Last), last);
			pdf_dict_put_int(ctx, outlines, PDF_NAME(Count), total);
			pdf_dict_put(ctx, root, PDF_NAME(Outlines), outlines);
			pdf_drop_obj(ctx, first);
			pdf_drop_obj(ctx, outlines);
		}
		pdf_save_document(ctx, doc, path, NULL);
	}
	fz_always(ctx)
		pdf_drop_document(ctx, doc);
	fz_catch(ctx)
		return caught(ctx, err, errlen);
	return 0;
}

static pdf_obj *add_tall_type3_font(fz_context *ctx, pdf_document *doc)
{
	fz_buffer *proc = NULL;
	pdf_obj *font = NULL, *proc_ref = NULL, *array, *dict;
	fz_var(proc);
	fz_var(font);
	fz_var(proc_ref);
	fz_try(ctx)
	{
		/* d1 gives width 600 and box 0 -800 600 1800; the rectangle spans -800 to 1800, and with
		   the 0.001 FontMatrix that is 0.8 em below the baseline to 1.8 em above. */
		static const char glyph[] = "600 0 0 -800 600 1800 d1 0 -800 600 2600 re f\n";
		proc = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)glyph, strlen(glyph));
		proc_ref = pdf_add_stream(ctx, doc, proc, NULL, 0);
		font = pdf_add_new_dict(ctx, doc, 10);
		pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
		pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type3));
		array = pdf_dict_put_array(ctx, font, PDF_NAME(FontBBox), 4);
		pdf_array_push_int(ctx, array, 0);
		pdf_array_push_int(ctx, array, -800);
		pdf_array_push_int(ctx, array, 600);
		pdf_array_push_int(ctx, array, 1800);
		array = pdf_dict_put_array(ctx, font, PDF_NAME(FontMatrix), 6);
		pdf_array_push_real(ctx, array, 0.001);
		pdf_array_push_int(ctx, array, 0);
		pdf_array_push_int(ctx, array, 0);
		pdf_array_push_real(ctx, array, 0.001);
		pdf_array_push_int(ctx, array, 0);
		pdf_array_push_int(ctx, array, 0);
		dict = pdf_dict_put_dict(ctx, font, PDF_NAME(CharProcs), 1);
		pdf_dict_puts(ctx, dict, "less", proc_ref);
		dict = pdf_dict_put_dict(ctx, font, PDF_NAME(Encoding), 2);
		pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Encoding));
		array = pdf_dict_put_array(ctx, dict, PDF_NAME(Differences), 2);
		/* Code 60, the '<' byte append_tall_string writes, maps to the glyph name "less", whose
		   CharProc is the stream above. */
		pdf_array_push_int(ctx, array, 60);
		pdf_array_push_drop(ctx, array, pdf_new_name(ctx, "less"));
		pdf_dict_put_int(ctx, font, PDF_NAME(FirstChar), 60);
		pdf_dict_put_int(ctx, font, PDF_NAME(LastChar), 60);
		array = pdf_dict_put_array(ctx, font, PDF_NAME(Widths), 1);
		pdf_array_push_int(ctx, array, 600);
		pdf_dict_put_dict(ctx, font, PDF_NAME(Resources), 1);
	}
	fz_always(ctx)
	{
		fz_drop_buffer(ctx, proc);
		pdf_drop_obj(ctx, proc_ref);
	}
	/* The font is returned owned by the caller; on failure the partly built font is dropped before
	   rethrowing. */
	fz_catch(ctx)
	{
		pdf_drop_obj(ctx, font);
		fz_rethrow(ctx);
	}
	return font;
}

/* Every character of s shown as the glyph of code 60. */
static void append_tall_string(fz_context *ctx, fz_buffer *buf, const char *s)
{
	fz_append_byte(ctx, buf, '(');
	for (; *s; ++s)
		fz_append_byte(ctx, buf, '<');
	fz_append_byte(ctx, buf, ')');
}

int qn_fx_write_mixed_pdf(fz_context *ctx, const char *path, float width, float height,
                          const qn_fx_mixed_line *lines, int line_count, char *err, size_t errlen)
{
	pdf_document *doc = NULL;
	fz_font *font = NULL;
	pdf_obj *plain = NULL, *tall = NULL, *resources = NULL, *page = NULL;
	fz_buffer *contents = NULL;
	int i;

	if (err && errlen)
		err[0] = 0;
	fz_var(doc);
	fz_var(font);
	fz_var(plain);
	fz_var(tall);
	fz_var(resources);
	fz_var(page);
	fz_var(contents);
	fz_try(ctx)
	{
		pdf_obj *fonts;
		doc = pdf_create_document(ctx);
		font = fz_new_base14_font(ctx, "Helvetica");
		plain = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
		tall = add_tall_type3_font(ctx, doc);
		resources = pdf_new_dict(ctx, doc, 1);
		fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 2);
		pdf_dict_puts(ctx, fonts, "F1", plain);
		pdf_dict_puts(ctx, fonts, "F2", tall);
		contents = fz_new_buffer(ctx, 256);
		for (i = 0; i < line_count; ++i)
		{
			const qn_fx_mixed_line *l = &lines[i];
			/* All runs share one Td inside the same BT/ET, so each run starts where the previous
			   run's advance left off; y flips as height - y. */
			fz_append_printf(ctx, contents, "0 0 0 rg BT %g %g Td ", l->x, height - l->y);
			if (l->before)
			{
				/* The font is set again before each run because a tall run in between switches it
				   to /F2. */
				fz_append_printf(ctx, contents, "/F1 %g Tf ", l->size);
				append_pdf_string(ctx, contents, l->before);
				fz_append_string(ctx, contents, " Tj ");
			}
			if (l->tall)
			{
				fz_append_printf(ctx, contents, "/F2 %g Tf ", l->size);
				append_tall_string(ctx, contents, l->tall);
				fz_append_string(ctx, contents, " Tj ");
			}
			if (l->after)
			{
				fz_append_printf(ctx, contents, "/F1 %g Tf ", l->size);
				append_pdf_string(ctx, contents, l->after);
				fz_append_string(ctx, contents, " Tj ");
			}
			fz_append_string(ctx, contents, "ET\n");
		}
		/* Every line goes on this single page, and one resources dictionary serves both fonts. */
		page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, width, height), 0, resources, contents);
		pdf_insert_page(ctx, doc, -1, page);
		pdf_save_document(ctx, doc, path, NULL);
	}
	fz_always(ctx)
	{
		pdf_drop_obj(ctx, page);
		pdf_drop_obj(ctx, resources);
		fz_drop_buffer(ctx, contents);
		pdf_drop_obj(ctx, tall);
		pdf_drop_obj(ctx, plain);
		fz_drop_font(ctx, font);
		pdf_drop_document(ctx, doc);
	}
	fz_catch(ctx)
		return caught(ctx, err, errlen);
	return 0;
}

int qn_fx_write_filled_pdf(fz_context *ctx, const char *path, int page_count, qn_fx_fill_page *fill,
                           const void *data, char *err, size_t errlen)
{
	pdf_document *doc = NULL;

	if (err && errlen)
		err[0] = 0;
	fz_var(doc);
	fz_try(ctx)
	{
		/* Copying the defaults and changing only do_compress keeps the other save options as they
		   were. */
		pdf_write_options opts = pdf_default_write_options;
		doc = pdf_create_document(ctx);
		add_filled_pages(ctx, doc, page_count, fill, data);
		opts.do_compress = 1;
		pdf_save_document(ctx, doc, path, &opts);
	}
	fz_always(ctx)
		pdf_drop_document(ctx, doc);
	fz_catch(ctx)
		return caught(ctx, err, errlen);
	return 0;
}

static fz_rect fill_drawn_page(fz_context *ctx, fz_buffer *contents, int page, const void *data)
{
	const qn_fx_drawn_page *pg = &((const qn_fx_drawn_page *)data)[page];
	int j;
	/* NULL operators or a repeat of 0 or less leave an empty content stream; compression shrinks
	   the repeated operators on disk. */
	for (j = 0; pg->operators && j < pg->repeat; ++j)
		fz_append_string(ctx, contents, pg->operators);
	return fz_make_rect(0, 0, pg->width, pg->height);
}

int qn_fx_write_drawn_pdf(fz_context *ctx, const char *path, const qn_fx_drawn_page *pages, int page_count,
                          char *err, size_t errlen)
{
	/* Only the fill callback differs from qn_fx_write_filled_pdf, so these pages are compressed
	   the same way. */
	return qn_fx_write_filled_pdf(ctx, path, page_count, fill_drawn_page, pages, err, errlen);
}
