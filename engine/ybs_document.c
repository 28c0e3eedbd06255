/*
 * Opens a package by the path of its doc.ybs index, whose XML becomes a list of sub-documents and
 * a list of pages, each page bound to the sub-document declared most recently before it. Loading a
 * page reads its file past a 32-byte prefix into a buffer kept by the page. The first page loaded
 * from a sub-document also reads that sub-document's header file, whose zlib body gives the SWF
 * frame and a font dictionary. Page and header paths come from the index and are joined to the
 * package folder only after a safety check.
 */
#include "ybs.h"
#include "qn_engine.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* The ybs document handler: recognition, open by the index's path, pages
 * loaded lazily from their files, sub-document headers loaded on first use. */

static const char *ybs_extensions[] = {NULL};
/* Both lists hold only their NULL terminator, so the handler is chosen through ybs_recognize
   alone. */
static const char *ybs_mimetypes[] = {NULL};

fz_document_handler ybs_document_handler = {
	ybs_recognize,
	ybs_open_document,
	ybs_open_document_with_stream,
	ybs_extensions,
	ybs_mimetypes,
	NULL,
	NULL,
};

#define YBS_INVALID "Invalid ybs stream file."

/* ---- recognition ---------------------------------------------------------- */

int ybs_recognize(fz_context *ctx, const char *magic)
{
	/* magic may be a file name or a type string: a name whose last dot starts a case-insensitive
	   ".ybs", such as "Doc.YBS", scores 100, as do the four exact strings below. */
	const char *ext;
	(void)ctx;
	if (!magic)
		return 0;
	ext = strrchr(magic, '.');
	if (ext && !fz_strcasecmp(ext, ".ybs"))
		return 100;
	if (!strcmp(magic, "xml") || !strcmp(magic, "ybs") ||
		!strcmp(magic, "application/vnd.vexto-ybsdocument") || !strcmp(magic, "application/ybs"))
		return 100;
	return 0;
}

/* ---- paths ------------------------------------------------------------------- */

int ybs_relative_path_is_safe(const char *rel)
{
	/* Components are the pieces between '/' characters, and only one that is exactly ".." is
	   refused: "a/../b" fails while "a/..b" and "a//b" pass. */
	const char *p = rel;
	if (!rel || !*rel || rel[0] == '/')
		return 0;
	while (*p)
	{
		const char *end = strchr(p, '/');
		size_t n = end ? (size_t)(end - p) : strlen(p);
		if (n == 2 && p[0] == '.' && p[1] == '.')
			return 0;
		if (!end)
			break;
		p = end + 1;
	}
	return 1;
}

/* dir + "/" (unless dir ends with one) + rel; 0 when it does not fit. */
static int join_path(char *out, size_t size, const char *dir, const char *rel)
{
	/* The output is written even when cut short; callers act on the answer. Example: dir "/pkg"
	   and rel "p1" make 7 characters, which fit when size is at least 8. */
	size_t n = strlen(dir);
	int need_slash = n == 0 || dir[n - 1] != '/';
	size_t total = n + (need_slash ? 1 : 0) + strlen(rel);
	fz_strlcpy(out, dir, size);
	if (need_slash)
		fz_strlcat(out, "/", size);
	fz_strlcat(out, rel, size);
	return total < size;
}

/* ---- the index -------------------------------------------------------------- */

/* Signed decimal from the start of the text (leading blanks skipped, as
 * the index writer never emits them); 0 when no number starts there. */
static int read_number(const char *s)
{
	/* strtol also skips leading white space and stops at the first non-digit: "12px" gives 12,
	   "px" gives 0; values outside the int range are clamped. */
	long v;
	char *end;
	errno = 0;
	v = strtol(s, &end, 10);
	if (end == s)
		return 0;
	if (v > INT_MAX)
		return INT_MAX;
	if (v < INT_MIN)
		return INT_MIN;
	return (int)v;
}

/* Open-addressing set of texts owned by the entries, for the duplicate
 * checks of hdir and dir. */
typedef struct {
	/* cap is a power of two (64, then doubled) so the hash is masked; the texts are borrowed from
	   the entries, not copied. */
	const char **slots;
	size_t cap, count;
} text_set;

static size_t text_hash(const char *s)
{
	size_t h = 5381;
	while (*s)
		h = h * 33 + (unsigned char)*s++;
	return h;
}

static int text_set_contains(text_set *set, const char *s)
{
	size_t i;
	if (!set->cap)
		return 0;
	/* Probing ends at the first empty slot, which exists because the set is kept at most half
	   full. */
	for (i = text_hash(s) & (set->cap - 1); set->slots[i]; i = (i + 1) & (set->cap - 1))
		if (!strcmp(set->slots[i], s))
			return 1;
	return 0;
}

static void text_set_add(fz_context *ctx, text_set *set, const char *s)
{
	size_t i;
	/* Grows before the set would pass half full: the first add makes 64 slots and the 33rd text
	   moves all into 128. Callers check contains first; a text added twice is stored twice. */
	if ((set->count + 1) * 2 > set->cap)
	{
		size_t ncap = set->cap ? set->cap * 2 : 64, j;
		const char **nslots = fz_calloc(ctx, ncap, sizeof *nslots);
		for (j = 0; j < set->cap; j++)
			if (set->slots[j])
			{
				for (i = text_hash(set->slots[j]) & (ncap - 1); nslots[i]; i = (i + 1) & (ncap - 1))
					;
				nslots[i] = set->slots[j];
			}
		fz_free(ctx, set->slots);
		set->slots = nslots;
		set->cap = ncap;
	}
	for (i = text_hash(s) & (set->cap - 1); set->slots[i]; i = (i + 1) & (set->cap - 1))
		;
	set->slots[i] = s;
	set->count++;
}

/* A copy of s for a record just allocated; the record is freed when the
 * copy cannot be made, so a failed add leaks nothing. */
static char *strdup_or_free(fz_context *ctx, const char *s, void *record)
{
	char *copy = NULL;
	fz_var(copy);
	fz_try(ctx)
		copy = fz_strdup(ctx, s);
	fz_catch(ctx)
	{
		fz_free(ctx, record);
		fz_rethrow(ctx);
	}
	return copy;
}

static void add_subdoc(fz_context *ctx, ybs_document *doc, text_set *seen, fz_xml *node)
{
	const char *hdir = fz_xml_att(node, "hdir");
	const char *size = fz_xml_att(node, "size");
	ybs_fixdoc *f;
	/* A missing size fails the whole index; a missing or repeated hdir is skipped and leaves
	   subdoc_current unchanged, so the pages that follow join the previous sub-document. */
	if (!size)
		fz_throw(ctx, FZ_ERROR_GENERIC, "subdoc without size");
	if (!hdir || text_set_contains(seen, hdir))
		return;
	f = fz_malloc_struct(ctx, ybs_fixdoc);
	f->hdir = strdup_or_free(ctx, hdir, f);
	f->id = doc->next_subdoc_id++;
	/* A size with no leading number gives 0, which no header file can match since the loader needs
	   more than 40 bytes. */
	f->headersize = read_number(size);
	if (doc->subdoc_tail)
		doc->subdoc_tail->next = f;
	else
		doc->subdoc_head = f;
	doc->subdoc_tail = f;
	doc->subdoc_current = f;
	/* Added last: the record is already linked, so if growing the set raises, closing the document
	   still frees it. */
	text_set_add(ctx, seen, f->hdir);
}

static void add_page(fz_context *ctx, ybs_document *doc, text_set *seen, fz_xml *node)
{
	const char *w, *h, *l, *dir;
	ybs_page_entry *e;
	(void)fz_xml_att(node, "p"); /* the site's page number; ours is the position */
	w = fz_xml_att(node, "w");
	h = fz_xml_att(node, "h");
	l = fz_xml_att(node, "l");
	dir = fz_xml_att(node, "dir");
	/* Missing w, h or l fails the whole index, while a missing or repeated dir only drops the
	   page, before the check for a preceding sub-document is made. */
	if (!w || !h || !l)
		fz_throw(ctx, FZ_ERROR_GENERIC, "page without w, h or l");
	if (!dir || text_set_contains(seen, dir))
		return;
	if (!doc->subdoc_current)
		fz_throw(ctx, FZ_ERROR_GENERIC, "page before any subdoc");
	e = fz_malloc_struct(ctx, ybs_page_entry);
	e->dir = strdup_or_free(ctx, dir, e);
	/* The page's number is its position among accepted pages, so ybs_load_page finds it by walking
	   that many links. */
	e->id = doc->page_count++;
	e->l = read_number(l);
	e->w = read_number(w);
	e->h = read_number(h);
	e->fixdoc = doc->subdoc_current;
	if (doc->page_tail)
		doc->page_tail->next = e;
	else
		doc->page_head = e;
	doc->page_tail = e;
	text_set_add(ctx, seen, e->dir);
}

void ybs_parse_index(fz_context *ctx, ybs_document *doc, fz_xml *top)
{
	text_set subdocs = {0}, pages = {0};
	fz_xml *node = top;
	/* depth counts levels below the start, so climbing stops there. For
	   <doc><subdoc/><page/></doc>: doc, down to subdoc (depth 1), across to page, up to doc (depth
	   0), then doc's next sibling, NULL, ends the walk. */
	int depth = 0;
	fz_var(node);
	fz_var(depth);
	fz_try(ctx)
	{
		/* Pre-order without recursion: an index of thousands of pages, or
		 * deeply nested elements, must not exhaust the worker's stack. */
		while (node)
		{
			fz_xml *down;
			if (fz_xml_is_tag(node, "subdoc"))
				add_subdoc(ctx, doc, &subdocs, node);
			else if (fz_xml_is_tag(node, "page"))
				add_page(ctx, doc, &pages, node);
			down = fz_xml_down(node);
			if (down)
			{
				node = down;
				depth++;
				continue;
			}
			while (depth > 0 && !fz_xml_next(node))
			{
				node = fz_xml_up(node);
				depth--;
			}
			node = fz_xml_next(node);
		}
	}
	fz_always(ctx)
	{
		fz_free(ctx, subdocs.slots);
		fz_free(ctx, pages.slots);
	}
	fz_catch(ctx)
		fz_rethrow(ctx);
}

/* ---- the document ------------------------------------------------------------ */

static void free_lists(fz_context *ctx, ybs_document *doc)
{
	ybs_fixdoc *f = doc->subdoc_head;
	ybs_page_entry *e = doc->page_head;
	while (f)
	{
		ybs_fixdoc *next = f->next;
		fz_free(ctx, f->hdir);
		ybs_header_drop(ctx, f->header);
		fz_free(ctx, f);
		f = next;
	}
	while (e)
	{
		ybs_page_entry *next = e->next;
		fz_drop_link(ctx, e->links);
		fz_free(ctx, e->dir);
		fz_free(ctx, e);
		e = next;
	}
	/* The heads are reset, so a second call finds empty lists. */
	doc->subdoc_head = doc->subdoc_tail = doc->subdoc_current = NULL;
	doc->page_head = doc->page_tail = NULL;
}

void ybs_close_document(fz_context *ctx, fz_document *doc_)
{
	ybs_document *doc = (ybs_document *)doc_;
	/* Installed as drop_document; it also runs when build_document fails halfway, freeing whatever
	   the index walk had linked. */
	free_lists(ctx, doc);
	fz_free(ctx, doc->directory);
	doc->directory = NULL;
	/* The engine frees the record itself after this returns. */
}

static ybs_document *build_document(fz_context *ctx, const char *dir, fz_stream *stm)
{
	ybs_document *doc = NULL;
	fz_buffer *buf = NULL;
	fz_xml *xml = NULL;
	fz_var(doc);
	fz_var(buf);
	fz_var(xml);
	fz_try(ctx)
	{
		doc = fz_new_derived_document(ctx, ybs_document);
		doc->super.drop_document = ybs_close_document;
		doc->super.count_pages = ybs_count_pages;
		doc->super.load_page = ybs_load_page;
		doc->super.lookup_metadata = ybs_lookup_metadata;
		doc->directory = fz_strdup(ctx, dir);
		buf = fz_read_all(ctx, stm, 0);
		fz_terminate_buffer(ctx, buf);
		xml = fz_parse_xml(ctx, buf, 0);
		/* The parser takes an empty text as an empty document; an index
		 * without a root element is as unreadable as a broken one. */
		if (!fz_xml_root(xml))
			fz_throw(ctx, FZ_ERROR_GENERIC, "index without a root element");
		ybs_parse_index(ctx, doc, fz_xml_root(xml));
	}
	fz_always(ctx)
	{
		fz_drop_xml(ctx, xml);
		fz_drop_buffer(ctx, buf);
	}
	fz_catch(ctx)
	{
		/* Every failure, a broken index included, ends here: the partial document is dropped and
		   the original message is replaced by a general one. */
		if (doc)
			fz_drop_document(ctx, &doc->super);
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot load document.");
	}
	return doc;
}

static int package_folder(const char *path, char *folder, size_t size)
{
	char *cut;
	/* The folder is the text before the first "/doc.ybs", or else the first "\doc.ybs":
	   "/data/pkg/doc.ybs" gives "/data/pkg". A path of size characters or more is refused rather
	   than cut. */
	if (!path || (!strstr(path, "/doc.ybs") && !strstr(path, "\\doc.ybs")))
		return 0;
	if (strlen(path) >= size)
		return 0;
	fz_strlcpy(folder, path, size);
	cut = strstr(folder, "/doc.ybs");
	if (!cut)
		cut = strstr(folder, "\\doc.ybs");
	*cut = 0;
	return 1;
}

int ybs_package_folder(const char *path, char *folder, size_t size)
{
	/* Recognised by its name's extension, as the handler is chosen. */
	const char *ext = path ? strrchr(path, '.') : NULL;
	/* "/x/doc.ybs" passes and gives "/x"; "/x/doc.ybs.bak" fails here though package_folder alone
	   would accept it. */
	if (!ext || fz_strcasecmp(ext, ".ybs"))
		return 0;
	return package_folder(path, folder, size);
}

fz_document *ybs_open_document(fz_context *ctx, const char *filename)
{
	char dir[YBS_PATH_MAX];
	fz_stream *stm = NULL;
	ybs_document *doc = NULL;

	/* Unlike ybs_package_folder the extension is not tested; a path without doc.ybs answers NULL
	   instead of raising. */
	if (!package_folder(filename, dir, sizeof dir))
		return NULL;
	fz_var(stm);
	fz_var(doc);

	fz_try(ctx)
		stm = qn_open_file_stream(ctx, filename);
	fz_catch(ctx)
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot load document '%s'", filename);

	fz_try(ctx)
		doc = build_document(ctx, dir, stm);
	/* The stream is dropped on success and failure alike; errors from build_document pass through
	   unchanged. */
	fz_always(ctx)
		fz_drop_stream(ctx, stm);
	fz_catch(ctx)
		fz_rethrow(ctx);
	return &doc->super;
}

fz_document *ybs_open_document_with_stream(fz_context *ctx, fz_stream *stream)
{
	(void)ctx;
	(void)stream;
	return NULL; /* a package opens by the path of its index only */
}

int ybs_count_pages(fz_context *ctx, fz_document *doc, int chapter)
{
	(void)ctx;
	(void)chapter;
	return ((ybs_document *)doc)->page_count;
}

int ybs_lookup_metadata(fz_context *ctx, fz_document *doc, const char *key, char *buf, int size)
{
	(void)ctx;
	(void)doc;
	if (key && !strcmp(key, "format"))
	{
		if (buf && size > 0)
			fz_strlcpy(buf, "YPS", (size_t)size);
		/* 3 is the length of "YPS", answered even when buf is NULL or too small; the copy is cut
		   to size. Other keys answer -1. */
		return 3;
	}
	return -1;
}

/* ---- pages --------------------------------------------------------------------- */

static fz_buffer *read_page_file(fz_context *ctx, ybs_document *doc, ybs_page_entry *e)
{
	char path[YBS_PATH_MAX];
	fz_stream *stm = NULL;
	fz_buffer *buf = NULL;
	int fits = join_path(path, sizeof path, doc->directory, e->dir);
	fz_var(stm);
	if (!fits || !ybs_relative_path_is_safe(e->dir))
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot load page '%s'", path);
	fz_try(ctx)
		stm = qn_open_file_stream(ctx, path);
	fz_catch(ctx)
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot load page '%s'", path);
	fz_var(buf);
	fz_try(ctx)
	{
		int64_t size;
		size_t want, got;
		fz_seek(ctx, stm, 0, SEEK_END);
		size = fz_tell(ctx, stm);
		/* The file must be exactly as long as the index's l and at least 32 bytes: with l 1032 the
		   buffer gets the 1000 bytes from offset 32. */
		if (size != e->l || size < 32)
			fz_throw(ctx, FZ_ERROR_GENERIC, "page '%s' error.", path);
		want = (size_t)(size - 32);
		buf = fz_new_buffer(ctx, want ? want : 1);
		fz_seek(ctx, stm, 32, SEEK_SET);
		got = fz_read(ctx, stm, buf->data, want);
		if (got != want)
			fz_throw(ctx, FZ_ERROR_GENERIC, "page '%s' error.", path);
		buf->len = got;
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

fz_page *ybs_load_page(fz_context *ctx, fz_document *doc_, int chapter, int number)
{
	ybs_document *doc = (ybs_document *)doc_;
	ybs_page_entry *e = doc->page_head;
	ybs_page *page = NULL;
	fz_buffer *buf;
	int i;
	(void)chapter;
	fz_var(e);
	fz_var(page);
	/* Walked from the head, so page n costs n steps; a negative number skips the loop and is
	   refused below with a message counting from 1. */
	for (i = 0; e && i < number; i++)
		e = e->next;
	if (number < 0 || !e)
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find page %d", number + 1);
	/* Set before the file is read, so it names the entry even when reading fails. */
	doc->last_loaded = e;
	buf = read_page_file(ctx, doc, e);
	fz_try(ctx)
	{
		page = fz_new_derived_page(ctx, ybs_page, doc_);
		page->super.drop_page = ybs_drop_page_imp;
		page->super.bound_page = ybs_bound_page;
		page->super.run_page_contents = ybs_run_page;
		page->entry = e;
		page->buffer = buf;
		page->box = fz_make_rect(0, 0, (float)e->w, (float)e->h);
	}
	fz_catch(ctx)
	{
		fz_drop_buffer(ctx, buf);
		fz_rethrow(ctx);
	}
	/* Loaded after the page exists, so a failure drops the page with its buffer and raises; the
	   sub-document stays without a header and the next load of any of its pages tries again. */
	if (!e->fixdoc->header)
	{
		fz_try(ctx)
			ybs_load_subdoc_header(ctx, doc, e->fixdoc);
		fz_catch(ctx)
		{
			fz_drop_page(ctx, &page->super);
			fz_rethrow(ctx);
		}
	}
	return &page->super;
}

fz_rect ybs_bound_page(fz_context *ctx, fz_page *page_)
{
	ybs_page *page = (ybs_page *)page_;
	(void)ctx;
	return fz_make_rect(0, 0, (float)page->entry->w, (float)page->entry->h);
}

void ybs_drop_page_imp(fz_context *ctx, fz_page *page_)
{
	ybs_page *page = (ybs_page *)page_;
	/* The engine drops the page's document reference itself. */
	fz_drop_buffer(ctx, page->buffer);
	page->buffer = NULL;
}

/* ---- tag records ----------------------------------------------------------------- */

swf_tag *ybs_read_tag(fz_context *ctx, swf_reader *reader, swf_tag *prev)
{
	unsigned char hb[2];
	unsigned int header;
	uint32_t len;
	int id;
	swf_tag *tag;
	unsigned char *body = NULL;

	/* Fewer than two bytes, a lone trailing byte included, count as the end of the stream. */
	if (swf_reader_read(ctx, reader, hb, 2) < 2)
		return NULL;
	/* The 16-bit little-endian header keeps the id in its top 10 bits and the length in its low 6:
	   0x0085 is id 2 with length 5, and a length of 0x3F means a 32-bit length follows. */
	header = hb[0] | (hb[1] << 8);
	id = (int)(header >> 6);
	len = header & 0x3F;
	if (len == 0x3F)
	{
		unsigned char b[4];
		int i;
		for (i = 0; i < 4; i++)
			if (swf_reader_read(ctx, reader, &b[i], 1) != 1)
				fz_throw(ctx, FZ_ERROR_GENERIC, YBS_INVALID);
		len = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
	}
	if (id == SWF_DEFINESPRITE)
		len = 4;
	/* Checked against the reader's bound on what remains, which an inflating reader may not know
	   exactly, hence the growing body below. */
	if (len > swf_reader_remaining_bound(ctx, reader))
		fz_throw(ctx, FZ_ERROR_GENERIC, YBS_INVALID);

	tag = swf_new_tag(ctx, (uint16_t)id, 0);
	if (len > 0)
	{
		fz_var(body);
		fz_try(ctx)
		{
			/* The body grows as bytes arrive, so a length that an inflating
			 * reader cannot rule out in advance never allocates more than
			 * about twice what the stream really holds. */
			size_t cap = len < 65536 ? len : 65536, have = 0;
			body = fz_malloc(ctx, cap);
			while (have < len)
			{
				size_t want, got;
				if (have == cap)
				{
					/* Doubling, capped at len: for len 200000 the body grows 65536, 131072, then
					   200000 bytes. */
					cap = cap * 2 < len ? cap * 2 : len;
					body = fz_realloc(ctx, body, cap);
				}
				want = cap - have;
				got = swf_reader_read(ctx, reader, body + have, want);
				have += got;
				if (got < want)
					fz_throw(ctx, FZ_ERROR_GENERIC, YBS_INVALID);
			}
		}
		fz_catch(ctx)
		{
			fz_free(ctx, body);
			swf_free_tag(ctx, tag);
			fz_rethrow(ctx);
		}
		/* Set only once the whole body has arrived; a zero length leaves the record as swf_new_tag
		   made it. */
		tag->data = body;
		tag->len = len;
	}
	if (prev)
	{
		prev->next = tag;
		tag->prev = prev;
	}
	return tag;
}

/* ---- sub-document headers ------------------------------------------------------------ */

void ybs_header_drop(fz_context *ctx, ybs_header *header)
{
	if (!header)
		return;
	swf_free_tag_list(ctx, header->tags);
	ybs_chardict_drop(ctx, header->fonts);
	fz_free(ctx, header);
}

void ybs_read_header_body(fz_context *ctx, ybs_header *header, const unsigned char *body, size_t len)
{
	swf_reader *mem = NULL, *z = NULL;
	swf_tag *tag = NULL;
	fz_var(mem);
	fz_var(z);
	fz_var(tag);
	fz_try(ctx)
	{
		unsigned char sig[8];
		size_t got = 0;
		fz_var(got);
		unsigned char fr[4];
		mem = swf_new_memory_reader(ctx, body, len);
		z = swf_new_zlib_reader(ctx, mem);
		/* A body that is not a zlib stream at all is an invalid file,
		 * not an inflate error. */
		fz_try(ctx)
			got = swf_reader_read(ctx, z, sig, 8);
		fz_catch(ctx)
			got = 0;
		/* The signature is 'C' or 'F' then "WS", followed by a version byte and a 32-bit
		   little-endian file length. */
		if (got < 8 || (sig[0] != 'C' && sig[0] != 'F') || sig[1] != 'W' || sig[2] != 'S')
			fz_throw(ctx, FZ_ERROR_GENERIC, YBS_INVALID);
		header->version = sig[3];
		header->compressed = sig[0] == 'C';
		header->file_length = (uint32_t)sig[4] | ((uint32_t)sig[5] << 8) | ((uint32_t)sig[6] << 16) | ((uint32_t)sig[7] << 24);
		if (!swf_reader_read_rect(ctx, z, &header->frame))
			fz_throw(ctx, FZ_ERROR_GENERIC, YBS_INVALID);
		if (swf_reader_read(ctx, z, fr, 4) != 4)
			fz_throw(ctx, FZ_ERROR_GENERIC, YBS_INVALID);
		header->frame_rate = (uint16_t)(fr[0] | (fr[1] << 8));
		/* fr[2..3]: the frame count, unused */
		header->width = (int)(((int64_t)header->frame.xmax - header->frame.xmin) / 20);
		header->height = (int)(((int64_t)header->frame.ymax - header->frame.ymin) / 20);
		swf_matrix_identity(&header->base);
		/* Negated in unsigned arithmetic, which wraps rather than overflowing for the most
		   negative value. */
		header->base.tx = (int32_t)(0u - (uint32_t)header->frame.xmin);
		header->base.ty = (int32_t)(0u - (uint32_t)header->frame.ymin);
		header->fonts = ybs_chardict_new(ctx, YBS_CHARDICT_SLOTS);
		/* Only font records reach the dictionary; tag holds each record until it is freed, so the
		   always block frees one whose font load raised. */
		while ((tag = ybs_read_tag(ctx, z, NULL)) != NULL)
		{
			if (tag->id == SWF_DEFINEFONT || tag->id == SWF_DEFINEFONT2 || tag->id == SWF_DEFINEFONT3)
				ybs_load_header_font(ctx, header, tag);
			swf_free_tag(ctx, tag);
			tag = NULL;
		}
	}
	fz_always(ctx)
	{
		swf_free_tag(ctx, tag);
		swf_reader_drop(ctx, z);
		swf_reader_drop(ctx, mem);
	}
	fz_catch(ctx)
		fz_rethrow(ctx);
}

void ybs_load_subdoc_header(fz_context *ctx, ybs_document *doc, ybs_fixdoc *fixdoc)
{
	char path[YBS_PATH_MAX];
	fz_stream *stm = NULL;
	unsigned char *body = NULL;
	ybs_header *header = NULL;
	size_t bodylen = 0;
	int fits = join_path(path, sizeof path, doc->directory, fixdoc->hdir);

	if (!fits || !ybs_relative_path_is_safe(fixdoc->hdir))
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot load page header'%s'", path);
	fz_try(ctx)
		stm = qn_open_file_stream(ctx, path);
	fz_catch(ctx)
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot load page header'%s'", path);

	fz_var(stm);
	fz_var(body);
	fz_var(header);
	fz_var(bodylen);
	fz_try(ctx)
	{
		/* Zeroed so a file shorter than 8 bytes fails the "YBD" test instead of comparing unset
		   bytes. */
		unsigned char magic[8] = {0};
		int64_t size;
		(void)fz_read(ctx, stm, magic, 8);
		if (memcmp(magic, "YBD", 3))
			fz_throw(ctx, FZ_ERROR_GENERIC, YBS_INVALID);
		fz_seek(ctx, stm, 0, SEEK_END);
		size = fz_tell(ctx, stm);
		/* The file's size must equal the index's size attribute, and the 40-byte prefix must leave
		   a body. */
		if (size != fixdoc->headersize)
			fz_throw(ctx, FZ_ERROR_GENERIC, "swfHeaderSize: %d -- fixdoc->headersize:%d page header'%s' error.",
				(int)size, fixdoc->headersize, fixdoc->hdir);
		if (size <= 40)
			fz_throw(ctx, FZ_ERROR_GENERIC, "fz_malloc swfHeaderData error.");
		bodylen = (size_t)(size - 40);
		body = fz_malloc(ctx, bodylen);
		/* The context has no lock callbacks and this engine has no file
		 * lock; the one-thread rule covers this read. */
		fz_seek(ctx, stm, 40, SEEK_SET);
		if (fz_read(ctx, stm, body, bodylen) != bodylen)
			fz_throw(ctx, FZ_ERROR_GENERIC, YBS_INVALID);
		fz_drop_stream(ctx, stm);
		stm = NULL;

		header = fz_malloc_struct(ctx, ybs_header);
		ybs_read_header_body(ctx, header, body, bodylen);
		/* Handed to fixdoc only after a complete parse, then cleared, so the catch block never
		   frees the header fixdoc keeps. */
		fixdoc->header = header;
		header = NULL;
	}
	fz_always(ctx)
	{
		fz_drop_stream(ctx, stm);
		fz_free(ctx, body);
	}
	fz_catch(ctx)
	{
		ybs_header_drop(ctx, header);
		fz_rethrow(ctx);
	}
}
