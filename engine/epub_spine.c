#include "qn_engine.h"

#include <string.h>

/* The engine reads an EPUB's spine as it is written: an item whose href
 * names a fragment ("a.xhtml#part") is looked up as a member of that
 * whole name, which no book has, and a chapter that cannot be read fails
 * every count of the book's pages. Reading systems take such an item as
 * its file. So, before anything is laid out, the spine is mended where the
 * engine keeps it: a fragment is cut from its chapter's name, a file the
 * spine names again through a fragment is laid out once, where first
 * named, and a chapter whose member is not in the book is left out.
 *
 * The engine's handler keeps its spine in a structure of its own; the
 * lines below mirror its head as the engine built here (1.21) lays it out.
 * What is read through them is checked against what the engine says of
 * the book (its chapter count, each chapter's number) before anything is
 * changed; a book that does not match is left as the engine made it. */

typedef struct epub_chapter_view
{
	void *doc; /* not kept by every version */
	char *path;
	int number;
	struct epub_chapter_view *next;
} epub_chapter_view;

typedef struct
{
	fz_document super;
	fz_archive *zip;
	void *set;
	int count;
	epub_chapter_view *spine;
} epub_document_view;

/* The engine's own (its html-imp.h): drops what its store holds of the
 * document's chapters, which it keys by their numbers. */
void fz_purge_stored_html(fz_context *ctx, void *doc);

/* Chapters left out by the last open on this thread. */
static _Thread_local int left_out;

int qn_epub_take_left_out(void)
{
	int was = left_out;
	left_out = 0;
	return was;
}

static int is_epub(fz_context *ctx, fz_document *doc)
{
	char format[16] = "";
	fz_try(ctx)
		fz_lookup_metadata(ctx, doc, FZ_META_FORMAT, format, sizeof format);
	fz_catch(ctx)
		format[0] = 0;
	return !strcmp(format, "EPUB");
}

/* The engine's spine, once it is known to be what the view says. */
static epub_document_view *spine_of(fz_context *ctx, fz_document *doc)
{
	epub_document_view *epub = (epub_document_view *)doc;
	epub_chapter_view *ch;
	int count = -1, i = 0;
	fz_var(count);
	if (!doc || !is_epub(ctx, doc))
		return NULL;
	fz_try(ctx)
		count = fz_count_chapters(ctx, doc);
	fz_catch(ctx)
		return NULL;
	if (!epub->zip)
		return NULL;
	for (ch = epub->spine; ch; ch = ch->next, i++)
		if (i >= count || ch->number != i || !ch->path)
			return NULL;
	return i == count ? epub : NULL;
}

static void renumber(epub_document_view *epub)
{
	epub_chapter_view *ch;
	int i = 0;
	for (ch = epub->spine; ch; ch = ch->next)
		ch->number = i++;
}

static void unlink_chapter(fz_context *ctx, epub_chapter_view **at)
{
	epub_chapter_view *gone = *at;
	*at = gone->next;
	fz_free(ctx, gone->path);
	fz_free(ctx, gone);
}

static int by_name(const void *a, const void *b)
{
	return fz_strcasecmp(*(const char *const *)a, *(const char *const *)b);
}

static int by_path(const void *a, const void *b)
{
	const epub_chapter_view *x = *(epub_chapter_view *const *)a, *y = *(epub_chapter_view *const *)b;
	int c = strcmp(x->path, y->path);
	return c ? c : (x->number > y->number) - (x->number < y->number);
}

int qn_epub_mend_spine(fz_context *ctx, fz_document *doc)
{
	epub_document_view *epub = spine_of(ctx, doc);
	epub_chapter_view **at, *ch;
	/* The members' names sorted, and the chapters by name: a spine of as
	 * many chapters as the book may have members (QN_EPUB_MAX_ENTRIES) is
	 * mended in n log n, not by a search of every name for each. */
	const char **names = NULL;
	epub_chapter_view **sorted = NULL;
	unsigned char *fragment = NULL, *drop = NULL; /* per chapter, by its number */
	int chapters = 0, members = 0, dropped = 0, i;
	left_out = 0;
	if (!epub)
		return 0;
	for (ch = epub->spine; ch; ch = ch->next)
		chapters++;
	fz_var(names);
	fz_var(sorted);
	fz_var(fragment);
	fz_var(drop);
	fz_try(ctx)
	{
		members = fz_count_archive_entries(ctx, epub->zip);
		names = fz_malloc_array(ctx, members > 0 ? members : 1, const char *);
		for (i = 0; i < members; i++)
		{
			names[i] = fz_list_archive_entry(ctx, epub->zip, i);
			if (!names[i])
				names[i] = "";
		}
		qsort(names, (size_t)members, sizeof *names, by_name);
		sorted = fz_malloc_array(ctx, chapters > 0 ? chapters : 1, epub_chapter_view *);
		fragment = fz_calloc(ctx, (size_t)(chapters > 0 ? chapters : 1), 1);
		drop = fz_calloc(ctx, (size_t)(chapters > 0 ? chapters : 1), 1);
		for (ch = epub->spine, i = 0; ch; ch = ch->next, i++)
		{
			char *hash = strchr(ch->path, '#');
			if (hash)
			{
				*hash = 0;
				fragment[i] = 1;
			}
			sorted[i] = ch;
		}
		/* Alike names in the order the spine lists them. */
		qsort(sorted, (size_t)chapters, sizeof *sorted, by_path);
		for (i = 0; i < chapters;)
		{
			int j = i, named_by_fragment = 0, k;
			const char *path = sorted[i]->path;
			for (; j < chapters && !strcmp(sorted[j]->path, path); j++)
				named_by_fragment |= fragment[sorted[j]->number];
			/* Named again through a fragment: laid out where first named. */
			if (named_by_fragment)
				for (k = i + 1; k < j; k++)
					drop[sorted[k]->number] = 1;
			/* Not in the book: each listing left out, and told. */
			if (!bsearch(&path, names, (size_t)members, sizeof *names, by_name))
				for (k = i; k < j; k++)
					if (!drop[sorted[k]->number])
						drop[sorted[k]->number] = 2;
			i = j;
		}
	}
	fz_always(ctx)
	{
		fz_free(ctx, names);
		fz_free(ctx, sorted);
		fz_free(ctx, fragment);
	}
	fz_catch(ctx)
	{
		fz_free(ctx, drop);
		fz_rethrow(ctx);
	}
	/* Nothing below throws. */
	at = &epub->spine;
	while ((ch = *at) != NULL)
	{
		const int why = drop[ch->number];
		if (why == 2)
		{
			fz_warn(ctx, "leaving out chapter %s: not in the book", ch->path);
			dropped++;
		}
		if (why)
			unlink_chapter(ctx, at);
		else
			at = &ch->next;
	}
	renumber(epub);
	fz_free(ctx, drop);
	left_out = dropped;
	return dropped;
}

int qn_epub_leave_out_chapter(fz_context *ctx, fz_document *doc, int chapter)
{
	epub_document_view *epub = spine_of(ctx, doc);
	epub_chapter_view **at;
	int i = 0;
	if (!epub || chapter < 0)
		return 0;
	for (at = &epub->spine; *at && i < chapter; at = &(*at)->next)
		i++;
	if (!*at)
		return 0;
	fz_warn(ctx, "leaving out chapter %s: it cannot be read", (*at)->path);
	unlink_chapter(ctx, at);
	renumber(epub);
	/* A layout stored under a number now another chapter's would be
	 * found for it. */
	fz_purge_stored_html(ctx, doc);
	return 1;
}

/* ---- finding an outline entry's chapter ------------------------------------------ */

static const char *after_slash(const char *path)
{
	const char *slash = strrchr(path, '/');
	return slash ? slash + 1 : path;
}

/* The chapter whose name ends, after a folder, in name (len bytes):
 * the one in the near chapter's folder first, else the first. -1 for none. */
static int chapter_ending(epub_document_view *epub, const char *name, size_t len, const char *near_path)
{
	epub_chapter_view *ch;
	size_t near_dir = near_path ? (size_t)(after_slash(near_path) - near_path) : 0;
	int i, first = -1;
	for (ch = epub->spine, i = 0; ch; ch = ch->next, i++)
	{
		size_t plen = strlen(ch->path);
		const char *tail = ch->path + plen - len;
		if (plen <= len || tail[-1] != '/' || strncmp(tail, name, len))
			continue;
		if (near_path && plen == near_dir + len && !strncmp(ch->path, near_path, near_dir))
			return i;
		if (first < 0)
			first = i;
	}
	return first;
}

int qn_epub_chapter_named(fz_context *ctx, fz_document *doc, const char *uri, int near)
{
	epub_document_view *epub = spine_of(ctx, doc);
	epub_chapter_view *ch;
	const char *near_path = NULL, *part;
	size_t name_len;
	int i;
	if (!epub || !uri)
		return -1;
	name_len = strcspn(uri, "#");
	for (ch = epub->spine, i = 0; ch; ch = ch->next, i++)
	{
		if (i == near)
			near_path = ch->path;
		if (strlen(ch->path) == name_len && !strncmp(ch->path, uri, name_len))
			return i;
	}
	/* Not a chapter's name (a table of contents written as if it lay in
	 * another folder): the longest end of it, folder by folder, that a
	 * chapter's name ends in. */
	for (part = uri; part < uri + name_len; part++)
	{
		int found;
		if (part != uri && part[-1] != '/')
			continue;
		found = chapter_ending(epub, part, name_len - (size_t)(part - uri), near_path);
		if (found >= 0)
			return found;
	}
	return -1;
}

const char *qn_epub_chapter_path(fz_context *ctx, fz_document *doc, int chapter)
{
	epub_document_view *epub = spine_of(ctx, doc);
	epub_chapter_view *ch;
	int i = 0;
	if (!epub)
		return NULL;
	for (ch = epub->spine; ch; ch = ch->next, i++)
		if (i == chapter)
			return ch->path;
	return NULL;
}

/* ---- an EPUB 3 navigation document ------------------------------------------------ */

/* The next node under root in document order, without recursion. */
static fz_xml *next_in(fz_xml *x, fz_xml *root)
{
	if (fz_xml_down(x))
		return fz_xml_down(x);
	while (x && x != root && !fz_xml_next(x))
		x = fz_xml_up(x);
	return x && x != root ? fz_xml_next(x) : NULL;
}

/* The first element under root (root included) of this tag. */
static fz_xml *first_tag(fz_xml *root, const char *tag)
{
	fz_xml *x;
	for (x = root; x; x = next_in(x, root))
		if (fz_xml_is_tag(x, tag))
			return x;
	return NULL;
}

/* dir (up to its last '/') joined to href, %-escapes decoded, "." and ".."
 * resolved: a member's name as the engine makes it. */
static char *member_name(fz_context *ctx, const char *dir, const char *href)
{
	size_t d = (size_t)(after_slash(dir) - dir);
	char *name = fz_malloc(ctx, d + strlen(href) + 1);
	memcpy(name, dir, d);
	strcpy(name + d, href);
	fz_urldecode(name + d);
	return fz_cleanname(name);
}

static fz_xml *parse_member(fz_context *ctx, fz_archive *zip, const char *name, int html)
{
	fz_buffer *buf = fz_read_archive_entry(ctx, zip, name);
	fz_xml *xml = NULL;
	fz_try(ctx)
		xml = html ? fz_parse_xml_from_html5(ctx, buf) : fz_parse_xml(ctx, buf, 0);
	fz_always(ctx)
		fz_drop_buffer(ctx, buf);
	fz_catch(ctx)
		fz_rethrow(ctx);
	return xml;
}

static int has_token(const char *list, const char *token)
{
	size_t n = strlen(token);
	while (list && *list)
	{
		size_t len;
		list += strspn(list, " \t\r\n");
		len = strcspn(list, " \t\r\n");
		if (len == n && !strncmp(list, token, n))
			return 1;
		list += len;
	}
	return 0;
}

/* The label's text, its runs of white space made one space. */
static char *label_text(fz_context *ctx, fz_xml *label)
{
	fz_buffer *buf = fz_new_buffer(ctx, 64);
	char *text = NULL;
	fz_try(ctx)
	{
		fz_xml *x;
		int space = 0;
		for (x = label; x; x = next_in(x, label))
		{
			const char *s = fz_xml_text(x);
			for (; s && *s; s++)
			{
				if (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')
					space = buf->len > 0;
				else
				{
					if (space)
						fz_append_byte(ctx, buf, ' ');
					space = 0;
					fz_append_byte(ctx, buf, *s);
				}
			}
		}
		text = fz_strdup(ctx, fz_string_from_buffer(ctx, buf));
	}
	fz_always(ctx)
		fz_drop_buffer(ctx, buf);
	fz_catch(ctx)
		fz_rethrow(ctx);
	return text;
}

/* Lists nested deeper than this are left out: real ones nest a few levels,
 * and the engine drops an outline by recursion. */
#define NAV_MAX_DEPTH 64

/* The outline of the "toc" navigation list: each list item's link or
 * heading, in document order, its own list as its entries below. */
static fz_outline *read_nav_list(fz_context *ctx, fz_xml *list, const char *nav_name)
{
	struct level
	{
		fz_xml *item;
		fz_outline **tail;
	} stack[NAV_MAX_DEPTH];
	fz_outline *head = NULL;
	int depth = 0;
	fz_var(head);
	fz_var(depth);
	fz_try(ctx)
	{
		stack[0].item = fz_xml_find_down(list, "li");
		stack[0].tail = &head;
		while (depth >= 0)
		{
			fz_xml *li = stack[depth].item, *label, *sub;
			fz_outline *entry;
			const char *href;
			if (!li)
			{
				depth--;
				continue;
			}
			stack[depth].item = fz_xml_find_next(li, "li");
			label = fz_xml_find_down(li, "a");
			if (!label)
				label = fz_xml_find_down(li, "span");
			entry = fz_new_outline(ctx);
			*stack[depth].tail = entry;
			stack[depth].tail = &entry->next;
			entry->page = fz_make_location(-1, -1);
			entry->is_open = 1;
			if (label)
				entry->title = label_text(ctx, label);
			href = label ? fz_xml_att(label, "href") : NULL;
			if (href && *href && !fz_is_external_link(ctx, href))
				entry->uri = href[0] == '#' ? NULL : member_name(ctx, nav_name, href);
			sub = fz_xml_find_down(li, "ol");
			if (sub && depth + 1 < NAV_MAX_DEPTH)
			{
				depth++;
				stack[depth].item = fz_xml_find_down(sub, "li");
				stack[depth].tail = &entry->down;
			}
		}
	}
	fz_catch(ctx)
	{
		fz_drop_outline(ctx, head);
		fz_rethrow(ctx);
	}
	return head;
}

fz_outline *qn_epub_load_nav(fz_context *ctx, fz_document *doc)
{
	epub_document_view *epub = spine_of(ctx, doc);
	fz_xml *container = NULL, *package = NULL, *nav_doc = NULL;
	char *package_name = NULL, *nav_name = NULL;
	fz_outline *outline = NULL;
	if (!epub)
		return NULL;
	fz_var(container);
	fz_var(package);
	fz_var(nav_doc);
	fz_var(package_name);
	fz_var(nav_name);
	fz_var(outline);
	fz_try(ctx)
	{
		fz_xml *x, *root, *nav, *toc;
		const char *full;
		container = parse_member(ctx, epub->zip, "META-INF/container.xml", 0);
		root = fz_xml_root(container);
		full = fz_xml_att(first_tag(root, "rootfile"), "full-path");
		if (!full)
			break;
		package_name = member_name(ctx, "", full);
		package = parse_member(ctx, epub->zip, package_name, 0);
		root = fz_xml_root(package);
		for (x = first_tag(root, "manifest"), x = x ? fz_xml_find_down(x, "item") : NULL; x; x = fz_xml_find_next(x, "item"))
			if (has_token(fz_xml_att(x, "properties"), "nav") && fz_xml_att(x, "href"))
				break;
		if (!x)
			break;
		nav_name = member_name(ctx, package_name, fz_xml_att(x, "href"));
		fz_try(ctx)
			nav_doc = parse_member(ctx, epub->zip, nav_name, 0);
		fz_catch(ctx)
		{
			fz_rethrow_if(ctx, FZ_ERROR_MEMORY);
			fz_rethrow_if(ctx, FZ_ERROR_ABORT);
			nav_doc = parse_member(ctx, epub->zip, nav_name, 1);
		}
		root = fz_xml_root(nav_doc);
		toc = NULL;
		for (nav = first_tag(root, "nav"); nav; nav = fz_xml_find_next_dfs(nav, "nav", NULL, NULL))
		{
			if (has_token(fz_xml_att_alt(nav, "epub:type", "type"), "toc"))
			{
				toc = nav;
				break;
			}
			if (!toc)
				toc = nav;
		}
		x = toc ? first_tag(toc, "ol") : NULL;
		if (x)
			outline = read_nav_list(ctx, x, nav_name);
	}
	fz_always(ctx)
	{
		fz_drop_xml(ctx, nav_doc);
		fz_drop_xml(ctx, package);
		fz_drop_xml(ctx, container);
		fz_free(ctx, nav_name);
		fz_free(ctx, package_name);
	}
	fz_catch(ctx)
	{
		fz_drop_outline(ctx, outline);
		fz_rethrow(ctx);
	}
	return outline;
}
