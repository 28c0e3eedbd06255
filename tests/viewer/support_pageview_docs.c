/*
 * Test helpers on the MuPDF engine: one edits a PDF on disk by adding a filled square annotation
 * and saving it over the same file, the other registers a document kind whose pages throw while a
 * shared atomic failure count is above zero. The count is set with qn_pv_set_flaky_failures before
 * pages are drawn; each draw that finds it positive takes one off and throws, so setting N makes
 * the next N draws fail and later ones paint. The handler must be registered on a context before
 * such a file is opened there.
 */
#include "support_pageview_docs.h"

#include <mupdf/pdf.h>

#include <stdatomic.h>
#include <string.h>

/* Copies message into err, cut to errlen - 1 bytes and always terminated: with errlen 4, "abcdef"
   becomes "abc". Nothing is written when err is null or errlen is 0; a null message writes an
   empty string. */
static void set_err(char *err, size_t errlen, const char *message)
{
	if (err && errlen)
	{
		strncpy(err, message ? message : "", errlen - 1);
		err[errlen - 1] = 0;
	}
}

int qn_pv_add_square_annot(fz_context *ctx, const char *path, int page_number, fz_rect rect,
                           float r, float g, float b, char *err, size_t errlen)
{
	pdf_document *doc = NULL;
	pdf_page *page = NULL;
	pdf_annot *annot = NULL;
	float color[3];
	color[0] = r;
	color[1] = g;
	color[2] = b;
	/* Cleared first so a caller sees an empty message after a success. */
	set_err(err, errlen, "");
	/* fz_var keeps these pointers valid across the jump a throw makes, so fz_always drops whatever
	   was made before the failure. */
	fz_var(doc);
	fz_var(page);
	fz_var(annot);
	fz_try(ctx)
	{
		pdf_write_options opts = pdf_default_write_options;
		doc = pdf_open_document(ctx, path);
		page = pdf_load_page(ctx, doc, page_number);
		annot = pdf_create_annot(ctx, page, PDF_ANNOT_SQUARE);
		pdf_set_annot_rect(ctx, annot, rect);
		/* The same three components serve the border and the interior, so the square is solid. */
		pdf_set_annot_color(ctx, annot, 3, color);
		pdf_set_annot_interior_color(ctx, annot, 3, color);
		/* Brings the annotation's appearance up to date with the new rect and colours before the
		   save. */
		pdf_update_annot(ctx, annot);
		/* Written over the file it was opened from. */
		pdf_save_document(ctx, doc, path, &opts);
	}
	fz_always(ctx)
	{
		pdf_drop_annot(ctx, annot);
		fz_drop_page(ctx, (fz_page *)page);
		pdf_drop_document(ctx, doc);
	}
	fz_catch(ctx)
	{
		set_err(err, errlen, fz_caught_message(ctx));
		/* The engine's error code goes back to the caller, its text in err. */
		return fz_caught(ctx);
	}
	return 0;
}

static atomic_int g_failures;
enum { FLAKY_PAGES = 3 };

void qn_pv_set_flaky_failures(int count)
{
	atomic_store(&g_failures, count);
}

int qn_pv_flaky_failures(void)
{
	return atomic_load(&g_failures);
}

static fz_rect flaky_bound_page(fz_context *ctx, fz_page *page)
{
	(void)ctx;
	(void)page;
	return fz_make_rect(0, 0, 100, 100);
}

static void flaky_run_page_contents(fz_context *ctx, fz_page *page, fz_device *dev, fz_matrix ctm, fz_cookie *cookie)
{
	fz_path *path = NULL;
	float black = 0;
	(void)page;
	(void)cookie;
	/* While failures remain, one is used up and the draw throws before anything is painted. */
	if (atomic_load(&g_failures) > 0)
	{
		atomic_fetch_sub(&g_failures, 1);
		fz_throw(ctx, FZ_ERROR_GENERIC, "page contents not available yet");
	}
	fz_var(path);
	fz_try(ctx)
	{
		path = fz_new_path(ctx);
		fz_rectto(ctx, path, 10, 10, 50, 50);
		/* Even-odd flag 0 selects the nonzero rule; the path is filled in DeviceGray with level 0,
		   transformed by the caller's matrix. */
		fz_fill_path(ctx, dev, path, 0, ctm, fz_device_gray(ctx), &black, 1, fz_default_color_params);
	}
	fz_always(ctx)
		fz_drop_path(ctx, path);
	/* Rethrown so the caller still sees a drawing error once the path is dropped. */
	fz_catch(ctx)
		fz_rethrow(ctx);
}

static int flaky_count_pages(fz_context *ctx, fz_document *doc, int chapter)
{
	(void)ctx;
	(void)doc;
	(void)chapter;
	return FLAKY_PAGES;
}

static fz_page *flaky_load_page(fz_context *ctx, fz_document *doc, int chapter, int number)
{
	fz_page *page;
	(void)chapter;
	/* Only pages 0 to FLAKY_PAGES - 1 exist, so asking for page 3 throws. */
	if (number < 0 || number >= FLAKY_PAGES)
		fz_throw(ctx, FZ_ERROR_GENERIC, "no page %d", number);
	/* A plain fz_page; only its bounds and contents callbacks are set. */
	page = fz_new_derived_page(ctx, fz_page, doc);
	page->bound_page = flaky_bound_page;
	page->run_page_contents = flaky_run_page_contents;
	return page;
}

static fz_document *flaky_open_with_stream(fz_context *ctx, fz_stream *stream)
{
	fz_document *doc;
	(void)stream;
	/* The stream is never read, so any file content opens. */
	doc = fz_new_derived_document(ctx, fz_document);
	doc->count_pages = flaky_count_pages;
	doc->load_page = flaky_load_page;
	return doc;
}

static int flaky_recognize(fz_context *ctx, const char *magic)
{
	const char *ext;
	(void)ctx;
	/* Matches on the text after the last '.', case-insensitively: "A.QNFLAKY" scores 100, while
	   "a.pdf" or a name without a dot scores 0. */
	ext = strrchr(magic, '.');
	return ext && !fz_strcasecmp(ext, ".qnflaky") ? 100 : 0;
}

static const char *flaky_extensions[] = { "qnflaky", NULL };
static const char *flaky_mimetypes[] = { "application/x-qnflaky", NULL };

/* Recognizer and stream opener with the extension and MIME lists; the remaining slots are null. */
static const fz_document_handler flaky_handler = {
	flaky_recognize,
	NULL,
	flaky_open_with_stream,
	flaky_extensions,
	flaky_mimetypes,
	NULL,
	NULL
};

void qn_pv_register_flaky_handler(fz_context *ctx)
{
	fz_register_document_handler(ctx, &flaky_handler);
}
