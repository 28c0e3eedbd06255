#include "pdf_fixture.h"

#include <mupdf/pdf.h>
#include <string.h>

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

static pdf_obj *add_outline_level(fz_context *ctx, pdf_document *doc, pdf_obj *parent,
                                  const qn_fx_outline *items, int count, int *total)
{
	pdf_obj *first = NULL, *prev = NULL;
	int i;
	for (i = 0; i < count; ++i)
	{
		const qn_fx_outline *it = &items[i];
		pdf_obj *item = pdf_add_new_dict(ctx, doc, 6);
		pdf_dict_put(ctx, item, PDF_NAME(Parent), parent);
		if (it->title)
			pdf_dict_put_drop(ctx, item, PDF_NAME(Title), pdf_new_text_string(ctx, it->title));
		if (it->page >= 0)
		{
			pdf_obj *dest = pdf_dict_put_array(ctx, item, PDF_NAME(Dest), 5);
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
			while (pdf_dict_get(ctx, child_last, PDF_NAME(Next)))
				child_last = pdf_dict_get(ctx, child_last, PDF_NAME(Next));
			pdf_dict_put(ctx, item, PDF_NAME(First), child_first);
			pdf_dict_put(ctx, item, PDF_NAME(Last), child_last);
			pdf_dict_put_int(ctx, item, PDF_NAME(Count), sub);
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

int qn_fx_write_pdf(fz_context *ctx, const char *path,
                    const qn_fx_page *pages, int page_count,
                    const qn_fx_outline *outline, int outline_count,
                    char *err, size_t errlen)
{
	pdf_document *doc = NULL;
	fz_font *font = NULL;
	pdf_obj *font_ref = NULL, *resources = NULL, *page_obj = NULL;
	fz_buffer *contents = NULL;
	int i, j;

	if (err && errlen)
		err[0] = 0;
	fz_var(doc);
	fz_var(font);
	fz_var(font_ref);
	fz_var(resources);
	fz_var(page_obj);
	fz_var(contents);
	fz_try(ctx)
	{
		doc = pdf_create_document(ctx);
		font = fz_new_base14_font(ctx, "Helvetica");
		font_ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
		for (i = 0; i < page_count; ++i)
		{
			const qn_fx_page *pg = &pages[i];
			pdf_obj *fonts;
			resources = pdf_new_dict(ctx, doc, 1);
			fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
			pdf_dict_puts(ctx, fonts, "F1", font_ref);
			contents = fz_new_buffer(ctx, 256);
			for (j = 0; j < pg->rect_count; ++j)
			{
				const qn_fx_rect *r = &pg->rects[j];
				fz_append_printf(ctx, contents, "%g %g %g rg %g %g %g %g re f\n",
					((r->rgb >> 16) & 255) / 255.0f, ((r->rgb >> 8) & 255) / 255.0f, (r->rgb & 255) / 255.0f,
					r->x, pg->height - r->y - r->h, r->w, r->h);
			}
			for (j = 0; j < pg->text_count; ++j)
			{
				const qn_fx_text *t = &pg->texts[j];
				fz_append_printf(ctx, contents, "0 0 0 rg BT /F1 %g Tf %g %g Td ", t->size, t->x, pg->height - t->y);
				append_pdf_string(ctx, contents, t->text);
				fz_append_string(ctx, contents, " Tj ET\n");
			}
			page_obj = pdf_add_page(ctx, doc, fz_make_rect(0, 0, pg->width, pg->height), 0, resources, contents);
			pdf_insert_page(ctx, doc, -1, page_obj);
			pdf_drop_obj(ctx, page_obj);
			page_obj = NULL;
			pdf_drop_obj(ctx, resources);
			resources = NULL;
			fz_drop_buffer(ctx, contents);
			contents = NULL;
		}
		if (outline_count > 0)
		{
			pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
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
	{
		pdf_drop_obj(ctx, page_obj);
		pdf_drop_obj(ctx, resources);
		fz_drop_buffer(ctx, contents);
		pdf_drop_obj(ctx, font_ref);
		fz_drop_font(ctx, font);
		pdf_drop_document(ctx, doc);
	}
	fz_catch(ctx)
	{
		int code = fz_caught(ctx);
		if (err && errlen)
		{
			strncpy(err, fz_caught_message(ctx), errlen - 1);
			err[errlen - 1] = 0;
		}
		return code ? code : FZ_ERROR_GENERIC;
	}
	return 0;
}
