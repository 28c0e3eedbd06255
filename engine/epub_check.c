#include "qn_archive.h"

#include <string.h>

/* What an EPUB may make the engine lay out, checked before the engine
 * sees it. The engine lays out every chapter when it counts the pages,
 * and holds a chapter's layout whole while one of its pages shows: its
 * cost grows with the chapter's markup and, far faster, with how deep the
 * elements nest. So every member that is markup (its first character
 * past white space and a byte-order mark is "<") is read once, inflated
 * as the engine would inflate it but never held: more than
 * QN_EPUB_MARKUP_LIMIT bytes, or elements nested deeper than
 * QN_EPUB_MAX_DEPTH, refuse the book. The depth scan forgives what HTML
 * forgives: empty elements, "/>", comments and declarations, the text of
 * scripts and styles, paragraphs and list items left open, and end tags
 * that close more than one element. */

#define NAME_MAX_KEPT 15

typedef struct
{
	int depth;
	char open[QN_EPUB_MAX_DEPTH][NAME_MAX_KEPT + 1]; /* lower case, cut */
	/* The tag being read, across chunk boundaries. */
	int state;
	char name[NAME_MAX_KEPT + 1];
	int name_len;
	int closing;
	char quote;
	char last; /* the last non-space character inside the tag */
	/* Skipping to a terminator: "-->", "?>", ">", or "</script", "</style". */
	const char *until;
	int matched;
} depth_scan;

enum
{
	TEXT,      /* between tags */
	TAG_START, /* after "<" */
	TAG_NAME,
	TAG_BODY,  /* attributes, up to ">" */
	BANG,      /* after "<!" */
	BANG_DASH, /* after "<!-" */
	SKIP,      /* until `until` */
};

static const char *void_elements[] = {"area", "base", "basefont", "br", "col", "embed", "frame", "hr", "img",
	"input", "isindex", "keygen", "link", "meta", "param", "source", "track", "wbr", NULL};

/* Opening one of these closes an open one of the same name, as HTML
 * closes a paragraph, list item or table cell left open. */
static const char *self_closing_siblings[] = {"p", "li", "dt", "dd", "tr", "td", "th", "option", NULL};

static int in_list(const char *name, const char **list)
{
	int i;
	for (i = 0; list[i]; i++)
		if (!strcmp(name, list[i]))
			return 1;
	return 0;
}

static int lower(int c)
{
	return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

static int is_space(int c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

static void end_tag(fz_context *ctx, depth_scan *s, const char *member)
{
	int i;
	if (s->closing)
	{
		/* Closes the nearest open element of its name and every element
		 * left open inside it; an end tag matching nothing is ignored. */
		for (i = s->depth - 1; i >= 0; i--)
			if (!strcmp(s->open[i], s->name))
			{
				s->depth = i;
				break;
			}
		return;
	}
	if (s->last == '/' || in_list(s->name, void_elements))
		return;
	/* A sibling closes the one left open, and whatever was left open in
	 * it that such siblings close too ("<li><p>a<li>"). */
	if (in_list(s->name, self_closing_siblings))
		for (i = s->depth - 1; i >= 0 && in_list(s->open[i], self_closing_siblings); i--)
			if (!strcmp(s->open[i], s->name))
			{
				s->depth = i + 1;
				return;
			}
	if (s->depth == QN_EPUB_MAX_DEPTH)
		qn_engine_refuse(ctx, QN_REFUSED_MARKUP_DEPTH, QN_EPUB_MAX_DEPTH, "epub member %s nests deeper than %d elements", member,
			QN_EPUB_MAX_DEPTH);
	memcpy(s->open[s->depth++], s->name, sizeof s->name);
	if (!strcmp(s->name, "script"))
		s->state = SKIP, s->until = "</script", s->matched = 0;
	else if (!strcmp(s->name, "style"))
		s->state = SKIP, s->until = "</style", s->matched = 0;
}

static void scan(fz_context *ctx, depth_scan *s, const unsigned char *p, size_t n, const char *member)
{
	size_t i;
	for (i = 0; i < n; i++)
	{
		int c = p[i];
		switch (s->state)
		{
		case TEXT:
			if (c == '<')
				s->state = TAG_START;
			break;
		case TAG_START:
			s->closing = 0;
			s->name_len = 0;
			s->quote = 0;
			s->last = 0;
			if (c == '/')
				s->closing = 1, s->state = TAG_NAME;
			else if (c == '!')
				s->state = BANG;
			else if (c == '?')
				s->state = SKIP, s->until = "?>", s->matched = 0;
			else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
				s->state = TAG_NAME, s->name[s->name_len++] = (char)lower(c);
			else
				s->state = c == '<' ? TAG_START : TEXT; /* a lone "<" in text */
			break;
		case TAG_NAME:
			if (c == '>' || c == '/' || is_space(c))
			{
				s->name[s->name_len] = 0;
				s->state = TAG_BODY;
				i--; /* the character belongs to the tag's body */
			}
			else if (s->name_len < NAME_MAX_KEPT)
				s->name[s->name_len++] = (char)lower(c);
			break;
		case TAG_BODY:
			if (s->quote)
			{
				if (c == s->quote)
					s->quote = 0;
			}
			else if (c == '"' || c == '\'')
				s->quote = (char)c;
			else if (c == '>')
			{
				s->state = TEXT;
				end_tag(ctx, s, member);
			}
			else if (!is_space(c))
				s->last = (char)c;
			break;
		case BANG:
			if (c == '-')
				s->state = BANG_DASH;
			else if (c == '[')
				s->state = SKIP, s->until = "]]>", s->matched = 0;
			else
				s->state = SKIP, s->until = ">", s->matched = c == '>' ? 1 : 0;
			if (s->state == SKIP && s->matched == 1)
				s->state = TEXT;
			break;
		case BANG_DASH:
			s->state = SKIP, s->until = c == '-' ? "-->" : ">", s->matched = 0;
			break;
		case SKIP:
			/* Terminators have no repeated prefix but "-->", whose dashes
			 * restart the match at its second character. */
			if (lower(c) == s->until[s->matched])
				s->matched++;
			else if (s->matched && c == s->until[0])
				s->matched = s->until[0] == '-' && s->matched >= 2 ? 2 : 1;
			else
				s->matched = 0;
			if (!s->until[s->matched])
			{
				/* An end tag of a script or a style ends as any end tag. */
				if (s->until[0] == '<')
				{
					strcpy(s->name, s->until + 2);
					s->closing = 1;
					s->quote = 0;
					s->state = TAG_BODY;
				}
				else
					s->state = TEXT;
			}
			break;
		}
	}
}

static int is_markup_start(const unsigned char *p, size_t n)
{
	size_t i = 0;
	if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
		i = 3;
	while (i < n && is_space(p[i]))
		i++;
	return i < n && p[i] == '<';
}

static void check_member(fz_context *ctx, fz_stream *file, const qn_archive *dir, const qn_archive_entry *e,
	depth_scan *s, unsigned char *chunk, size_t chunk_len)
{
	fz_stream *stm = NULL;
	size_t n = 0, total = 0;
	int first = 1;
	fz_var(stm);
	fz_var(n);
	fz_var(total);
	fz_var(first);
	/* The directory's word is enough to refuse, never to accept. */
	if (e->usize > QN_EPUB_MARKUP_LIMIT && !e->encrypted)
	{
		stm = qn_open_archive_entry(ctx, file, dir, e);
		fz_try(ctx)
			n = fz_read(ctx, stm, chunk, 64);
		fz_always(ctx)
			fz_drop_stream(ctx, stm);
		fz_catch(ctx)
			n = 0;
		if (is_markup_start(chunk, n))
			qn_engine_refuse(ctx, QN_REFUSED_MARKUP_SIZE, (int64_t)QN_EPUB_MARKUP_LIMIT, "epub member %s is larger than %zu bytes", e->name,
				(size_t)QN_EPUB_MARKUP_LIMIT);
		return;
	}
	/* An entry that cannot be read is the engine's to judge. */
	fz_try(ctx)
		stm = qn_open_archive_entry(ctx, file, dir, e);
	fz_catch(ctx)
		return;
	memset(s, 0, sizeof *s);
	fz_try(ctx)
	{
		while ((n = fz_read(ctx, stm, chunk, chunk_len)) > 0)
		{
			if (first && !is_markup_start(chunk, n))
				break;
			first = 0;
			total += n;
			if (total > QN_EPUB_MARKUP_LIMIT)
				qn_engine_refuse(ctx, QN_REFUSED_MARKUP_SIZE, (int64_t)QN_EPUB_MARKUP_LIMIT, "epub member %s is larger than %zu bytes",
					e->name, (size_t)QN_EPUB_MARKUP_LIMIT);
			scan(ctx, s, chunk, n, e->name);
		}
	}
	fz_always(ctx)
		fz_drop_stream(ctx, stm);
	fz_catch(ctx)
	{
		/* A refusal stands; a damaged member is the engine's to judge. */
		if (qn_engine_refusal(ctx) != QN_REFUSED_NONE || fz_caught(ctx) == FZ_ERROR_MEMORY)
			fz_rethrow(ctx);
	}
}

void qn_check_epub(fz_context *ctx, fz_stream *file)
{
	qn_archive dir = {0};
	depth_scan *s = NULL;
	unsigned char *chunk = NULL;
	const size_t chunk_len = 64 << 10;
	fz_var(s);
	fz_var(chunk);
	fz_try(ctx)
	{
		int i;
		qn_read_archive(ctx, file, QN_EPUB_MAX_ENTRIES, &dir);
		s = fz_malloc_struct(ctx, depth_scan);
		chunk = fz_malloc(ctx, chunk_len);
		for (i = 0; i < dir.count; i++)
			check_member(ctx, file, &dir, &dir.entry[i], s, chunk, chunk_len);
	}
	fz_always(ctx)
	{
		fz_free(ctx, chunk);
		fz_free(ctx, s);
		qn_drop_archive(ctx, &dir);
	}
	fz_catch(ctx)
		fz_rethrow(ctx);
}
