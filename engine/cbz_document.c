#include "qn_engine.h"

#include <limits.h>
#include <string.h>

/* Comic-book archives (zip or tar of page images). Pages are the image
 * entries in name order, drawn at 72 dpi of the image's own resolution
 * and orientation, as the engine's own handler does. Unlike it, nothing
 * here trusts an entry's size: a page is measured from the first bytes of
 * its entry only, and the whole entry is read when the page is first drawn,
 * up to QN_CBZ_ENTRY_LIMIT; a larger entry is refused for its page alone.
 *
 * The archive's directory is read here, in one pass, and each page keeps
 * where its entry lies: the engine's archives find an entry by searching
 * every name, which made measuring a book quadratic in its entries. An
 * archive of more than QN_CBZ_MAX_ENTRIES entries is refused. */

#define CBZ_DPI 72.0f

/* Enough for any image format's header, EXIF and colour profile included;
 * an image whose size lies further in is measured from the whole entry. */
#define CBZ_HEADER_BYTES (256 << 10)

#define ZIP_LOCAL_SIG 0x04034b50
#define ZIP_CENTRAL_SIG 0x02014b50
#define ZIP_END_SIG 0x06054b50
#define ZIP64_LOCATOR_SIG 0x07064b50
#define ZIP64_END_SIG 0x06064b50
#define ZIP_END_LEN 22
/* The end record sits within its own length and a comment's from the end. */
#define ZIP_END_SEARCH (ZIP_END_LEN + 0xFFFF)
#define TAR_BLOCK 512

typedef struct
{
	char *name;
	int64_t offset; /* zip: the local header; tar: the data */
	uint64_t csize; /* bytes in the archive */
	int method;     /* 0 stored, 8 deflated, else unreadable */
	int encrypted;
} cbz_entry;

typedef struct
{
	fz_document super;
	fz_stream *file;
	const char *format;
	int entry_count;
	cbz_entry *entry;
	int page_count;
	cbz_entry **page;
} cbz_document;

typedef struct
{
	fz_page super;
	int w, h, xres, yres;
	uint8_t orientation;
	fz_image *image; /* decoded on first run */
} cbz_page;

static const char *cbz_ext_list[] = {
	".bmp", ".gif", ".hdp", ".j2k", ".jb2", ".jbig2", ".jp2", ".jpeg", ".jpg", ".jpx", ".jxr",
	".pam", ".pbm", ".pgm", ".pkm", ".png", ".pnm", ".ppm", ".tif", ".tiff", ".wdp", NULL};

static const char *cbz_extensions[] = {"cbt", "cbz", "tar", "zip", NULL};

static const char *cbz_mimetypes[] = {
	"application/vnd.comicbook+zip", "application/x-cbt", "application/x-cbz",
	"application/x-tar", "application/zip", NULL};

static uint32_t get16(const unsigned char *p)
{
	return p[0] | (uint32_t)p[1] << 8;
}

static uint32_t get32(const unsigned char *p)
{
	return get16(p) | get16(p + 2) << 16;
}

static uint64_t get64(const unsigned char *p)
{
	return get32(p) | (uint64_t)get32(p + 4) << 32;
}

static void read_exactly(fz_context *ctx, fz_stream *file, unsigned char *buf, size_t len, const char *what)
{
	if (fz_read(ctx, file, buf, len) != len)
		fz_throw(ctx, FZ_ERROR_GENERIC, "truncated %s", what);
}

/* The entry's bytes as a stream, found from its own record, no search. */
static fz_stream *open_entry(fz_context *ctx, cbz_document *doc, const cbz_entry *e)
{
	unsigned char local[30];
	int64_t start = e->offset;
	fz_stream *range, *flate = NULL;
	fz_var(flate);
	if (e->encrypted)
		fz_throw(ctx, FZ_ERROR_GENERIC, "zip content is encrypted");
	if (doc->format[0] == 'z')
	{
		fz_seek(ctx, doc->file, e->offset, SEEK_SET);
		read_exactly(ctx, doc->file, local, sizeof local, "zip entry header");
		if (get32(local) != ZIP_LOCAL_SIG)
			fz_throw(ctx, FZ_ERROR_GENERIC, "wrong zip local file signature");
		start += sizeof local + get16(local + 26) + get16(local + 28);
		if (e->method != 0 && e->method != 8)
			fz_throw(ctx, FZ_ERROR_GENERIC, "unknown zip method: %d", e->method);
	}
	range = fz_open_null_filter(ctx, doc->file, e->csize, start);
	if (e->method == 0)
		return range;
	fz_try(ctx)
		flate = fz_open_flated(ctx, range, -15);
	fz_always(ctx)
		fz_drop_stream(ctx, range);
	fz_catch(ctx)
		fz_rethrow(ctx);
	return flate;
}

/* Reads at most limit bytes of an entry. *whole tells whether the entry
 * ended within them; with refuse_more an entry longer than limit throws. */
static fz_buffer *read_entry(fz_context *ctx, cbz_document *doc, const cbz_entry *e, size_t limit,
	int refuse_more, int *whole)
{
	fz_stream *stm = open_entry(ctx, doc, e);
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
		fz_buffer *buf = read_entry(ctx, doc, doc->page[page->super.number], QN_CBZ_ENTRY_LIMIT, 1, &whole);
		fz_try(ctx)
			page->image = fz_new_image_from_buffer(ctx, buf);
		fz_always(ctx)
			fz_drop_buffer(ctx, buf);
		fz_catch(ctx)
			fz_rethrow(ctx);
		take_measure(ctx, page, page->image);
	}

	w = page->image->w * CBZ_DPI / page->xres;
	h = page->image->h * CBZ_DPI / page->yres;
	local = fz_image_orientation_matrix(ctx, page->image);
	local = turned(page->orientation) ? fz_post_scale(local, h, w) : fz_post_scale(local, w, h);
	local = fz_concat(local, ctm);
	fz_fill_image(ctx, dev, page->image, local, 1, fz_default_color_params);
}

static void cbz_drop_page(fz_context *ctx, fz_page *page_)
{
	cbz_page *page = (cbz_page *)page_;
	fz_drop_image(ctx, page->image);
}

static fz_page *cbz_load_page(fz_context *ctx, fz_document *doc_, int chapter, int number)
{
	cbz_document *doc = (cbz_document *)doc_;
	const cbz_entry *entry;
	fz_buffer *buf = NULL;
	fz_image *image = NULL;
	cbz_page *page = NULL;
	int whole = 0;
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
			/* A recognised image whose size lies past the first bytes is
			 * measured from its whole entry; anything else is no page. */
			memcpy(magic, buf->data, buf->len < 8 ? buf->len : 8);
			if (whole || fz_caught(ctx) == FZ_ERROR_MEMORY || fz_recognize_image_format(ctx, magic) == FZ_IMAGE_UNKNOWN)
				fz_rethrow(ctx);
			fz_drop_buffer(ctx, buf);
			buf = NULL;
			buf = read_entry(ctx, doc, entry, QN_CBZ_ENTRY_LIMIT, 1, &whole);
			whole = 1;
			image = fz_new_image_from_buffer(ctx, buf);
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
		return 1 + (int)fz_strlcpy(buf, doc->format, size);
	return -1;
}

static void cbz_drop_document(fz_context *ctx, fz_document *doc_)
{
	cbz_document *doc = (cbz_document *)doc_;
	int i;
	for (i = 0; i < doc->entry_count; i++)
		fz_free(ctx, doc->entry[i].name);
	fz_free(ctx, doc->entry);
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
	const char *a = (*(const cbz_entry *const *)a_)->name;
	const char *b = (*(const cbz_entry *const *)b_)->name;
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

/* Room for count entries, refused past the bound before anything is read. */
static void make_room(fz_context *ctx, cbz_document *doc, uint64_t count)
{
	if (count > QN_CBZ_MAX_ENTRIES)
		fz_throw(ctx, FZ_ERROR_GENERIC, "archive has more than %d entries", QN_CBZ_MAX_ENTRIES);
	doc->entry = fz_calloc(ctx, count ? count : 1, sizeof *doc->entry);
}

/* A name of len bytes from the stream, NUL-terminated. */
static char *read_name(fz_context *ctx, fz_stream *file, size_t len)
{
	char *name = fz_malloc(ctx, len + 1);
	fz_try(ctx)
		read_exactly(ctx, file, (unsigned char *)name, len, "entry name");
	fz_catch(ctx)
	{
		fz_free(ctx, name);
		fz_rethrow(ctx);
	}
	name[len] = 0;
	return name;
}

/* The central directory, read once from its end record (zip64 too). */
static void read_zip_directory(fz_context *ctx, cbz_document *doc)
{
	fz_stream *file = doc->file;
	unsigned char tail[ZIP_END_SEARCH], rec[56];
	int64_t size, back, at = -1, i;
	uint64_t count, offset;
	size_t n;

	fz_seek(ctx, file, 0, SEEK_END);
	size = fz_tell(ctx, file);
	if (size < ZIP_END_LEN)
		fz_throw(ctx, FZ_ERROR_GENERIC, "no zip end record");
	back = size < ZIP_END_SEARCH ? size : ZIP_END_SEARCH;
	fz_seek(ctx, file, size - back, SEEK_SET);
	n = fz_read(ctx, file, tail, (size_t)back);
	for (i = (int64_t)n - ZIP_END_LEN; i >= 0 && at < 0; i--)
		if (get32(tail + i) == ZIP_END_SIG)
			at = i;
	if (at < 0)
		fz_throw(ctx, FZ_ERROR_GENERIC, "no zip end record");
	count = get16(tail + at + 10);
	offset = get32(tail + at + 16);
	/* A zip64 locator just before the end record names the larger one. */
	if (at >= 20 && get32(tail + at - 20) == ZIP64_LOCATOR_SIG)
	{
		fz_seek(ctx, file, (int64_t)get64(tail + at - 20 + 8), SEEK_SET);
		read_exactly(ctx, file, rec, 56, "zip64 end record");
		if (get32(rec) != ZIP64_END_SIG)
			fz_throw(ctx, FZ_ERROR_GENERIC, "wrong zip64 end of central directory signature");
		count = get64(rec + 32);
		offset = get64(rec + 48);
	}
	make_room(ctx, doc, count);

	fz_seek(ctx, file, (int64_t)offset, SEEK_SET);
	for (i = 0; i < (int64_t)count; i++)
	{
		cbz_entry *e = &doc->entry[doc->entry_count];
		uint64_t usize;
		uint32_t name_len, extra_len, comment_len, flags;
		read_exactly(ctx, file, rec, 46, "zip central directory");
		if (get32(rec) != ZIP_CENTRAL_SIG)
			fz_throw(ctx, FZ_ERROR_GENERIC, "wrong zip central directory signature");
		flags = get16(rec + 8);
		e->method = (int)get16(rec + 10);
		e->encrypted = flags & 1;
		e->csize = get32(rec + 20);
		usize = get32(rec + 24);
		name_len = get16(rec + 28);
		extra_len = get16(rec + 30);
		comment_len = get16(rec + 32);
		e->offset = get32(rec + 42);
		e->name = read_name(ctx, file, name_len);
		doc->entry_count++;
		/* The zip64 field holds, in order, the sizes and offset that are
		 * all ones in the record. */
		while (extra_len >= 4)
		{
			unsigned char field[4], value[8];
			uint32_t id, len;
			read_exactly(ctx, file, field, 4, "zip extra field");
			id = get16(field);
			len = get16(field + 2);
			extra_len -= 4;
			if (len > extra_len)
				fz_throw(ctx, FZ_ERROR_GENERIC, "truncated zip extra field");
			extra_len -= len;
			if (id != 1)
			{
				fz_skip(ctx, file, len);
				continue;
			}
			if (usize == 0xFFFFFFFF && len >= 8)
			{
				read_exactly(ctx, file, value, 8, "zip64 field");
				usize = get64(value);
				len -= 8;
			}
			if (e->csize == 0xFFFFFFFF && len >= 8)
			{
				read_exactly(ctx, file, value, 8, "zip64 field");
				e->csize = get64(value);
				len -= 8;
			}
			if (e->offset == 0xFFFFFFFF && len >= 8)
			{
				read_exactly(ctx, file, value, 8, "zip64 field");
				e->offset = (int64_t)get64(value);
				len -= 8;
			}
			fz_skip(ctx, file, len);
		}
		fz_skip(ctx, file, extra_len + comment_len);
	}
}

static uint64_t octal(const unsigned char *p, int len)
{
	uint64_t v = 0;
	int i;
	for (i = 0; i < len && p[i] == ' '; i++)
		;
	for (; i < len && p[i] >= '0' && p[i] <= '7' && v < ((uint64_t)1 << 60); i++)
		v = v * 8 + (p[i] - '0');
	return v;
}

/* Past an entry's data, padded to whole blocks, without reading it. */
static void skip_tar_data(fz_context *ctx, fz_stream *file, uint64_t size)
{
	fz_seek(ctx, file, fz_tell(ctx, file) + (int64_t)((size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK), SEEK_SET);
}

/* The tar headers in one pass, each skipping its entry's data. */
static void read_tar_directory(fz_context *ctx, cbz_document *doc)
{
	fz_stream *file = doc->file;
	unsigned char head[TAR_BLOCK];
	int cap = 0;
	fz_seek(ctx, file, 0, SEEK_SET);
	for (;;)
	{
		cbz_entry *e;
		uint64_t size;
		char type;
		size_t name_len;
		if (fz_read(ctx, file, head, TAR_BLOCK) != TAR_BLOCK || head[0] == 0)
			break;
		size = octal(head + 124, 12);
		type = (char)head[156];
		if (type != '0' && type != '\0' && type != '7')
		{
			skip_tar_data(ctx, file, size);
			continue;
		}
		if (doc->entry_count == cap)
		{
			if (cap == QN_CBZ_MAX_ENTRIES)
				fz_throw(ctx, FZ_ERROR_GENERIC, "archive has more than %d entries", QN_CBZ_MAX_ENTRIES);
			cap = cap ? (cap > QN_CBZ_MAX_ENTRIES / 2 ? QN_CBZ_MAX_ENTRIES : cap * 2) : 64;
			doc->entry = fz_realloc_array(ctx, doc->entry, cap, cbz_entry);
		}
		e = &doc->entry[doc->entry_count];
		memset(e, 0, sizeof *e);
		name_len = strnlen((const char *)head, 100);
		e->name = fz_malloc(ctx, name_len + 1);
		memcpy(e->name, head, name_len);
		e->name[name_len] = 0;
		doc->entry_count++;
		e->offset = fz_tell(ctx, file);
		e->csize = size;
		skip_tar_data(ctx, file, size);
	}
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
		if (fz_is_zip_archive(ctx, file))
		{
			doc->format = "zip";
			read_zip_directory(ctx, doc);
		}
		else if (fz_is_tar_archive(ctx, file))
		{
			doc->format = "tar";
			read_tar_directory(ctx, doc);
		}
		else
			fz_throw(ctx, FZ_ERROR_GENERIC, "cannot recognize archive");
		doc->page = fz_malloc_array(ctx, doc->entry_count > 0 ? doc->entry_count : 1, cbz_entry *);
		for (i = 0; i < doc->entry_count; i++)
			if (is_page_name(doc->entry[i].name))
				doc->page[doc->page_count++] = &doc->entry[i];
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
