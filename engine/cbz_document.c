#include "qn_archive.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

/* Comic-book archives (zip or tar of page images). Pages are the image
 * entries in name order, drawn at 72 dpi of the image's own resolution
 * and orientation, as the engine's own handler does. Unlike it, nothing
 * here trusts an entry's size: a page is measured from the first bytes of
 * its entry only, and the whole entry is read when the page is first drawn,
 * up to QN_CBZ_ENTRY_LIMIT; a larger entry is refused for its page alone.
 *
 * The archive's directory is read once (qn_archive.h), and each page keeps
 * where its entry lies: the engine's archives find an entry by searching
 * every name, which made measuring a book quadratic in its entries. An
 * archive of more than QN_CBZ_MAX_ENTRIES entries is refused. */

#define CBZ_DPI 72.0f

/* Enough for any image format's header, EXIF and colour profile included;
 * an image whose size lies further in is measured from the whole entry. */
#define CBZ_HEADER_BYTES (256 << 10)

static size_t work_entry_bytes;
static size_t work_name_steps;

void qn_cbz_work(size_t *entry_bytes, size_t *name_steps)
{
	if (entry_bytes)
		*entry_bytes = __atomic_load_n(&work_entry_bytes, __ATOMIC_RELAXED);
	if (name_steps)
		*name_steps = __atomic_load_n(&work_name_steps, __ATOMIC_RELAXED);
}

typedef struct
{
	fz_document super;
	fz_stream *file;
	qn_archive dir;
	int page_count;
	qn_archive_entry **page;
} cbz_document;

typedef struct
{
	fz_page super;
	int w, h, xres, yres;
	uint8_t orientation;
	fz_image *image; /* made from the whole entry on first run */
	fz_image *shown; /* the image, or its panel when it cannot be decoded */
} cbz_page;

/* A page whose image cannot be made has the size of a page of A4 at the
 * handler's resolution, and shows why instead. */
#define PANEL_W 595
#define PANEL_H 842

/* The reason a page's entry past QN_CBZ_ENTRY_LIMIT shows. */
static void too_large(char *message, size_t size)
{
	snprintf(message, size, "图片超过上限（%zu MB），无法显示。", QN_CBZ_ENTRY_LIMIT >> 20);
}

/* Whether a failure is the page's own, not the work's (memory, a stop). */
static int own_failure(fz_context *ctx)
{
	int code = fz_caught(ctx);
	return code != FZ_ERROR_MEMORY && code != FZ_ERROR_ABORT && code != FZ_ERROR_TRYLATER &&
		qn_engine_interrupted(ctx) == QN_STOPPED_NONE;
}

static const char *cbz_ext_list[] = {
	".bmp", ".gif", ".hdp", ".j2k", ".jb2", ".jbig2", ".jp2", ".jpeg", ".jpg", ".jpx", ".jxr",
	".pam", ".pbm", ".pgm", ".pkm", ".png", ".pnm", ".ppm", ".tif", ".tiff", ".wdp", NULL};

static const char *cbz_extensions[] = {"cbt", "cbz", "tar", "zip", NULL};

static const char *cbz_mimetypes[] = {
	"application/vnd.comicbook+zip", "application/x-cbt", "application/x-cbz",
	"application/x-tar", "application/zip", NULL};

/* Reads at most limit bytes of an entry. *whole tells whether the entry
 * ended within them; with refuse_more an entry longer than limit throws. */
static fz_buffer *read_entry(fz_context *ctx, cbz_document *doc, const qn_archive_entry *e, size_t limit,
	int refuse_more, int *whole)
{
	fz_stream *stm = qn_open_archive_entry(ctx, doc->file, &doc->dir, e);
	fz_buffer *buf = NULL;
	fz_var(buf);
	fz_try(ctx)
	{
		size_t n;
		unsigned char extra;
		buf = fz_new_buffer(ctx, limit < CBZ_HEADER_BYTES ? limit : CBZ_HEADER_BYTES);
		for (;;)
		{
			size_t room = limit - buf->len;
			if (room == 0)
				break;
			/* Doubled up to the limit, never past it. */
			if (buf->cap == buf->len)
				fz_resize_buffer(ctx, buf, buf->cap > limit / 2 ? limit : buf->cap * 2);
			if (room > buf->cap - buf->len)
				room = buf->cap - buf->len;
			n = fz_read(ctx, stm, buf->data + buf->len, room);
			if (n == 0)
				break;
			buf->len += n;
		}
		*whole = buf->len < limit || fz_read(ctx, stm, &extra, 1) == 0;
		__atomic_add_fetch(&work_entry_bytes, buf->len + !*whole, __ATOMIC_RELAXED);
		if (!*whole && refuse_more)
			fz_throw(ctx, FZ_ERROR_GENERIC, "page image %s is larger than %zu bytes", e->name, limit);
	}
	fz_always(ctx)
		fz_drop_stream(ctx, stm);
	fz_catch(ctx)
	{
		fz_drop_buffer(ctx, buf);
		fz_rethrow(ctx);
	}
	return buf;
}

static void take_measure(fz_context *ctx, cbz_page *page, fz_image *image)
{
	page->w = image->w;
	page->h = image->h;
	fz_image_resolution(image, &page->xres, &page->yres);
	page->orientation = fz_image_orientation(ctx, image);
}

/* Odd orientations keep the image upright or flipped; even ones turn it
 * a quarter, so the page's width comes from the image's height. */
static int turned(uint8_t orientation)
{
	return orientation != 0 && (orientation & 1) == 0;
}

static fz_rect cbz_bound_page(fz_context *ctx, fz_page *page_)
{
	cbz_page *page = (cbz_page *)page_;
	float w = page->w * CBZ_DPI / page->xres;
	float h = page->h * CBZ_DPI / page->yres;
	fz_rect r = {0, 0, w, h};
	(void)ctx;
	if (turned(page->orientation))
	{
		r.x1 = h;
		r.y1 = w;
	}
	return r;
}

static void cbz_run_page(fz_context *ctx, fz_page *page_, fz_device *dev, fz_matrix ctm, fz_cookie *cookie)
{
	cbz_page *page = (cbz_page *)page_;
	cbz_document *doc = (cbz_document *)page->super.doc;
	fz_matrix local;
	float w, h;
	(void)cookie;

	if (!page->image)
	{
		int whole;
		char message[96];
		fz_buffer *buf = read_entry(ctx, doc, doc->page[page->super.number], QN_CBZ_ENTRY_LIMIT, 0, &whole);
		fz_try(ctx)
		{
			if (whole)
				page->image = fz_new_image_from_buffer(ctx, buf);
			else
			{
				too_large(message, sizeof message);
				page->image = qn_new_panel_image(ctx, page->w, page->h, page->xres, page->yres, message);
			}
		}
		fz_always(ctx)
			fz_drop_buffer(ctx, buf);
		fz_catch(ctx)
		{
			if (!own_failure(ctx))
				fz_rethrow(ctx);
			/* Measured from its head, the whole would not decode. */
			page->image = qn_new_panel_image(ctx, page->w, page->h, page->xres, page->yres, QN_IMAGE_UNDECODABLE);
		}
		take_measure(ctx, page, page->image);
	}
	/* An image that cannot be decoded draws its panel instead of nothing:
	 * the engine's drawing from a recording passes over a failed image. */
	if (!page->shown)
		page->shown = qn_image_or_panel(ctx, page->image);

	w = page->image->w * CBZ_DPI / page->xres;
	h = page->image->h * CBZ_DPI / page->yres;
	local = fz_image_orientation_matrix(ctx, page->image);
	local = turned(page->orientation) ? fz_post_scale(local, h, w) : fz_post_scale(local, w, h);
	local = fz_concat(local, ctm);
	fz_fill_image(ctx, dev, page->shown, local, 1, fz_default_color_params);
}

static void cbz_drop_page(fz_context *ctx, fz_page *page_)
{
	cbz_page *page = (cbz_page *)page_;
	fz_drop_image(ctx, page->shown);
	fz_drop_image(ctx, page->image);
}

static fz_page *cbz_load_page(fz_context *ctx, fz_document *doc_, int chapter, int number)
{
	cbz_document *doc = (cbz_document *)doc_;
	const qn_archive_entry *entry;
	fz_buffer *buf = NULL;
	fz_image *image = NULL;
	cbz_page *page = NULL;
	int whole = 0;
	fz_var(whole);
	(void)chapter;

	if (number < 0 || number >= doc->page_count)
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot load page %d", number);
	entry = doc->page[number];

	fz_var(buf);
	fz_var(image);
	fz_var(page);
	fz_try(ctx)
	{
		buf = read_entry(ctx, doc, entry, CBZ_HEADER_BYTES, 0, &whole);
		fz_try(ctx)
			image = fz_new_image_from_buffer(ctx, buf);
		fz_catch(ctx)
		{
			unsigned char magic[8] = {0};
			char message[96];
			if (!own_failure(ctx))
				fz_rethrow(ctx);
			/* A recognised image whose size lies past the first bytes is
			 * measured from its whole entry; an image that cannot be made
			 * is a page that shows why. */
			memcpy(magic, buf->data, buf->len < 8 ? buf->len : 8);
			if (!whole && fz_recognize_image_format(ctx, magic) != FZ_IMAGE_UNKNOWN)
			{
				fz_drop_buffer(ctx, buf);
				buf = NULL;
				buf = read_entry(ctx, doc, entry, QN_CBZ_ENTRY_LIMIT, 0, &whole);
				if (!whole)
				{
					too_large(message, sizeof message);
					image = qn_new_panel_image(ctx, PANEL_W, PANEL_H, (int)CBZ_DPI, (int)CBZ_DPI, message);
				}
				else
				{
					fz_try(ctx)
						image = fz_new_image_from_buffer(ctx, buf);
					fz_catch(ctx)
					{
						if (!own_failure(ctx))
							fz_rethrow(ctx);
						image = NULL;
					}
				}
				whole = 1;
			}
			if (!image)
			{
				fz_warn(ctx, "page image %s cannot be made: %s", entry->name, fz_caught_message(ctx));
				image = qn_new_panel_image(ctx, PANEL_W, PANEL_H, (int)CBZ_DPI, (int)CBZ_DPI, QN_IMAGE_UNDECODABLE);
				whole = 1;
			}
		}
		/* A panel only says why: one of a shape no page has (a header's
		 * size past any real image) takes a page's shape, so it shows. */
		if (qn_panel_message(image) && (image->w / 4 > image->h || image->h / 4 > image->w))
		{
			fz_image *panel = qn_new_panel_image(ctx, PANEL_W, PANEL_H, (int)CBZ_DPI, (int)CBZ_DPI,
				qn_panel_message(image));
			fz_drop_image(ctx, image);
			image = panel;
			whole = 1;
		}
		page = fz_new_derived_page(ctx, cbz_page, doc_);
		page->super.bound_page = cbz_bound_page;
		page->super.run_page_contents = cbz_run_page;
		page->super.drop_page = cbz_drop_page;
		take_measure(ctx, page, image);
		/* An image made from the whole entry is the one to draw; one made
		 * from its head alone is dropped with that head. */
		if (whole)
		{
			page->image = image;
			image = NULL;
		}
	}
	fz_always(ctx)
	{
		fz_drop_image(ctx, image);
		fz_drop_buffer(ctx, buf);
	}
	fz_catch(ctx)
	{
		fz_drop_page(ctx, (fz_page *)page);
		fz_rethrow(ctx);
	}
	return &page->super;
}

static int cbz_count_pages(fz_context *ctx, fz_document *doc_, int chapter)
{
	(void)ctx;
	(void)chapter;
	return ((cbz_document *)doc_)->page_count;
}

static int cbz_lookup_metadata(fz_context *ctx, fz_document *doc_, const char *key, char *buf, int size)
{
	cbz_document *doc = (cbz_document *)doc_;
	if (!strcmp(key, FZ_META_FORMAT))
		return 1 + (int)fz_strlcpy(buf, doc->dir.format, size);
	return -1;
}

static void cbz_drop_document(fz_context *ctx, fz_document *doc_)
{
	cbz_document *doc = (cbz_document *)doc_;
	qn_drop_archive(ctx, &doc->dir);
	fz_free(ctx, doc->page);
	fz_drop_stream(ctx, doc->file);
}

static int is_page_name(const char *name)
{
	const char *ext = name ? strrchr(name, '.') : NULL;
	int k;
	for (k = 0; ext && cbz_ext_list[k]; k++)
		if (!fz_strcasecmp(ext, cbz_ext_list[k]))
			return 1;
	return 0;
}

static int is_digit(char c)
{
	return c >= '0' && c <= '9';
}

static int upper(char c)
{
	return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

/* Pages run in natural order, letters compared without case, so that
 * "page2" comes before "page10" as the engine's own handler has them. */
static int compare_page_names(const void *a_, const void *b_)
{
	const char *a = (*(const qn_archive_entry *const *)a_)->name;
	const char *b = (*(const qn_archive_entry *const *)b_)->name;
	__atomic_add_fetch(&work_name_steps, 1, __ATOMIC_RELAXED);
	while (*a || *b)
	{
		long long x, y;
		if (is_digit(*a) && is_digit(*b))
		{
			/* Saturated, so that absurdly long numbers still compare. */
			for (x = 0; is_digit(*a); a++)
				x = x > LLONG_MAX / 16 ? x : x * 10 + (*a - '0');
			for (y = 0; is_digit(*b); b++)
				y = y > LLONG_MAX / 16 ? y : y * 10 + (*b - '0');
		}
		else
		{
			x = upper(*a);
			y = upper(*b);
			if (*a)
				a++;
			if (*b)
				b++;
		}
		if (x != y)
			return x < y ? -1 : 1;
	}
	return 0;
}

static fz_document *cbz_open_document_with_stream(fz_context *ctx, fz_stream *file)
{
	cbz_document *doc = fz_new_derived_document(ctx, cbz_document);
	doc->super.drop_document = cbz_drop_document;
	doc->super.count_pages = cbz_count_pages;
	doc->super.load_page = cbz_load_page;
	doc->super.lookup_metadata = cbz_lookup_metadata;

	fz_try(ctx)
	{
		int i;
		doc->file = fz_keep_stream(ctx, file);
		qn_read_archive(ctx, file, QN_CBZ_MAX_ENTRIES, &doc->dir);
		doc->page = fz_malloc_array(ctx, doc->dir.count > 0 ? doc->dir.count : 1, qn_archive_entry *);
		__atomic_add_fetch(&work_name_steps, (size_t)doc->dir.count, __ATOMIC_RELAXED);
		for (i = 0; i < doc->dir.count; i++)
			if (is_page_name(doc->dir.entry[i].name))
				doc->page[doc->page_count++] = &doc->dir.entry[i];
		qsort((void *)doc->page, doc->page_count, sizeof *doc->page, compare_page_names);
	}
	fz_catch(ctx)
	{
		fz_drop_document(ctx, &doc->super);
		fz_rethrow(ctx);
	}
	return &doc->super;
}

fz_document_handler qn_cbz_document_handler = {
	NULL,
	NULL,
	cbz_open_document_with_stream,
	cbz_extensions,
	cbz_mimetypes,
	NULL,
	NULL,
};
