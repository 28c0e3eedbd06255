#include "qn_archive.h"

#include <string.h>
#include <time.h>

/* What an EPUB may make the engine lay out, checked before the engine
 * sees it. The engine lays out every chapter when it counts the pages,
 * and holds a chapter's layout whole while one of its pages shows: its
 * cost grows with the chapter's markup and, far faster, with how deep the
 * elements nest.
 *
 * The engine reads as markup whatever the book names (chapters, its table
 * of contents, style sheets, SVG pictures), whatever a member's name or
 * first bytes, so every member is read once, inflated as the engine would
 * inflate it but never held, and decoded as the engine's parsers decode it:
 * UTF-16 after its byte-order mark, any other encoding byte by byte (they
 * all keep ASCII as it is), and only up to the first NUL, where both of
 * the engine's parsers stop. An image or a font therefore costs a few
 * bytes: their headers hold a NUL at once.
 *
 * Each member's markup is scanned twice at once. The engine parses markup
 * as XML first, and only when that fails with a syntax error as HTML: the
 * first scan follows the engine's XML parser, tag for tag, to know whether
 * it succeeds and how deep its elements nest (unclosed elements nest, as
 * there); the second counts nesting as HTML would (empty elements, links,
 * paragraphs and list items left open, end tags closing more than one
 * element, script and style text). The member's depth is the XML one when
 * its XML parses, else the HTML one.
 *
 * A member of more than QN_EPUB_MARKUP_LIMIT bytes of markup, a book of
 * more than QN_EPUB_BOOK_MARKUP_LIMIT in all, or elements nested deeper
 * than QN_EPUB_MAX_DEPTH refuse the book. A member the check cannot read
 * (an unknown compression, a damaged stream) is left to the engine, which
 * cannot read it either. */

/* ---- nesting as the engine's XML parser sees it ---------------------------- */

#define XML_NAME_KEPT 31

/* An open element's name past its namespace prefix: its first bytes, its
 * length and a keyed hash of the whole, so that names differing past the
 * kept bytes still differ. */
typedef struct
{
	uint64_t hash;
	uint32_t len;
	char head[XML_NAME_KEPT + 1];
} xml_name;

enum
{
	X_TEXT,
	X_OPEN,         /* after "<" */
	X_OPEN_WHITE,   /* after "<" and white space: a name must follow */
	X_BANG,         /* after "<!", matching a keyword */
	X_SKIP,         /* until `until` */
	X_NAME,         /* an element's name */
	X_ATTRS,        /* between attributes */
	X_ATTR_NAME,
	X_ATTR_EQ,      /* after an attribute's name and white space */
	X_ATTR_VALUE,   /* after "=" */
	X_ATTR_DIGITS,  /* a value of digits without quotes */
	X_ATTR_QUOTED,
	X_SLASH,        /* after "/" in a start tag */
	X_CLOSE,        /* after "</", before the name */
	X_CLOSE_NAME,
	X_CLOSE_WHITE,  /* after an end tag's name */
	X_FAILED,       /* a syntax error: the engine parses the member as HTML */
};

typedef struct
{
	int state;
	int depth;
	int max_depth;
	xml_name open[QN_EPUB_MAX_DEPTH + 1];
	/* Deeper, a hash of each open element's name: a member is refused
	 * when nested past the bound only if its XML parses to the end, and
	 * HTML-style markup nests deep in XML before it fails ("<p>" left
	 * open a thousand times, then "</body>"). */
	uint32_t *deeper;
	size_t deeper_cap;
	/* The name being read. Its local part starts after its last ":" but a
	 * final one, so the part before a ":" is kept in case the name ends
	 * there. */
	xml_name name, before_colon;
	int last_was_colon;
	char bang[8];
	int bang_len;
	char quote;
	const char *until;
	int matched;
	uint64_t key;
} xml_scan;

static int xml_is_name(int c)
{
	return c == '.' || c == '-' || c == '_' || c == ':' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
		(c >= 'a' && c <= 'z');
}

static int xml_is_white(int c)
{
	return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

static void name_start(xml_scan *x)
{
	memset(&x->name, 0, sizeof x->name);
	x->name.hash = x->key;
	x->last_was_colon = 0;
}

static void name_add(xml_scan *x, int c)
{
	if (c == ':')
	{
		/* The name so far plus the colon, should the name end here. */
		x->before_colon = x->name;
		if (x->before_colon.len < XML_NAME_KEPT)
			x->before_colon.head[x->before_colon.len] = ':';
		x->before_colon.len++;
		x->before_colon.hash = (x->before_colon.hash ^ (unsigned char)c) * 0x100000001b3ull;
		name_start(x);
		x->last_was_colon = 1;
		return;
	}
	if (x->name.len < XML_NAME_KEPT)
		x->name.head[x->name.len] = (char)c;
	x->name.len++;
	x->name.hash = (x->name.hash ^ (unsigned char)c) * 0x100000001b3ull;
	x->last_was_colon = 0;
}

static const xml_name *name_end(xml_scan *x)
{
	return x->last_was_colon ? &x->before_colon : &x->name;
}

static int same_name(const xml_name *a, const xml_name *b)
{
	return a->hash == b->hash && a->len == b->len && !memcmp(a->head, b->head, sizeof a->head);
}

static void xml_push(fz_context *ctx, xml_scan *x)
{
	if (x->depth < QN_EPUB_MAX_DEPTH + 1)
		x->open[x->depth] = *name_end(x);
	else
	{
		size_t at = (size_t)x->depth - (QN_EPUB_MAX_DEPTH + 1);
		if (at == x->deeper_cap)
		{
			size_t cap = x->deeper_cap ? x->deeper_cap * 2 : 4096;
			x->deeper = fz_realloc_array(ctx, x->deeper, cap, uint32_t);
			x->deeper_cap = cap;
		}
		x->deeper[at] = (uint32_t)(name_end(x)->hash >> 32);
	}
	x->depth++;
	if (x->depth > x->max_depth)
		x->max_depth = x->depth;
}

static void xml_skip_until(xml_scan *x, const char *until)
{
	x->state = X_SKIP;
	x->until = until;
	x->matched = 0;
}

static void xml_step(fz_context *ctx, xml_scan *x, int c)
{
	switch (x->state)
	{
	case X_TEXT:
		if (c == '<')
			x->state = X_OPEN;
		return;
	case X_OPEN:
		if (c == '/')
		{
			x->state = X_CLOSE;
			return;
		}
		if (c == '!')
		{
			x->state = X_BANG;
			x->bang_len = 0;
			return;
		}
		if (c == '?')
		{
			xml_skip_until(x, "?>");
			return;
		}
		/* fall through */
	case X_OPEN_WHITE:
		if (xml_is_white(c))
			x->state = X_OPEN_WHITE;
		else if (xml_is_name(c))
		{
			name_start(x);
			name_add(x, c);
			x->state = X_NAME;
		}
		else
			x->state = X_FAILED;
		return;
	case X_BANG:
	{
		/* "<!DOCTYPE" and "<!ENTITY" run to ">", "<![CDATA[" to "]]>",
		 * "<!--" to "-->"; anything else is an error. */
		static const char *const keywords[] = {"DOCTYPE", "ENTITY", "[CDATA[", "--"};
		static const char *const ends[] = {">", ">", "]]>", "-->"};
		int i, alive = 0;
		x->bang[x->bang_len++] = (char)c;
		for (i = 0; i < 4; i++)
		{
			if (strncmp(x->bang, keywords[i], x->bang_len))
				continue;
			if (keywords[i][x->bang_len] == 0)
			{
				xml_skip_until(x, ends[i]);
				return;
			}
			alive = 1;
		}
		if (!alive)
			x->state = X_FAILED;
		return;
	}
	case X_SKIP:
		/* Of the terminators only "-->" and "]]>" repeat their first
		 * character: a run of it keeps the match at its second. */
		if (c == x->until[x->matched])
			x->matched++;
		else if (x->matched && c == x->until[0])
			x->matched = x->until[1] == x->until[0] ? 2 : 1;
		else
			x->matched = 0;
		if (!x->until[x->matched])
			x->state = X_TEXT;
		return;
	case X_NAME:
		if (xml_is_name(c))
		{
			name_add(x, c);
			return;
		}
		xml_push(ctx, x);
		if (c == '>')
			x->state = X_TEXT;
		else if (c == '/')
			x->state = X_SLASH;
		else if (xml_is_white(c))
			x->state = X_ATTRS;
		else
			x->state = X_FAILED;
		return;
	case X_ATTRS:
		if (xml_is_white(c))
			return;
		if (xml_is_name(c))
			x->state = X_ATTR_NAME;
		else if (c == '>')
			x->state = X_TEXT;
		else if (c == '/')
			x->state = X_SLASH;
		else
			x->state = X_FAILED;
		return;
	case X_ATTR_NAME:
		if (xml_is_name(c))
			return;
		/* fall through */
	case X_ATTR_EQ:
		if (xml_is_white(c))
			x->state = X_ATTR_EQ;
		else if (c == '=')
			x->state = X_ATTR_VALUE;
		else
			x->state = X_FAILED;
		return;
	case X_ATTR_VALUE:
		if (xml_is_white(c))
			return;
		if (c >= '0' && c <= '9')
			x->state = X_ATTR_DIGITS;
		else if (c == '"' || c == '\'')
			x->state = X_ATTR_QUOTED, x->quote = (char)c;
		else
			x->state = X_FAILED;
		return;
	case X_ATTR_DIGITS:
		if (c >= '0' && c <= '9')
			return;
		x->state = X_ATTRS;
		xml_step(ctx, x, c);
		return;
	case X_ATTR_QUOTED:
		if (c == x->quote)
			x->state = X_ATTRS;
		return;
	case X_SLASH:
		if (c == '>')
		{
			x->depth--;
			x->state = X_TEXT;
		}
		else
			x->state = X_FAILED;
		return;
	case X_CLOSE:
		if (xml_is_white(c))
			return;
		name_start(x);
		x->state = X_CLOSE_NAME;
		/* fall through */
	case X_CLOSE_NAME:
		if (xml_is_name(c))
		{
			name_add(x, c);
			return;
		}
		/* It must close the innermost open element, by name. */
		if (x->depth == 0 ||
			(x->depth <= QN_EPUB_MAX_DEPTH + 1 ? !same_name(&x->open[x->depth - 1], name_end(x))
				: x->deeper[x->depth - 1 - (QN_EPUB_MAX_DEPTH + 1)] != (uint32_t)(name_end(x)->hash >> 32)))
		{
			x->state = X_FAILED;
			return;
		}
		x->depth--;
		x->state = X_CLOSE_WHITE;
		/* fall through */
	case X_CLOSE_WHITE:
		if (xml_is_white(c))
			return;
		x->state = c == '>' ? X_TEXT : X_FAILED;
		return;
	case X_FAILED:
		return;
	}
}

/* ---- nesting as HTML counts it --------------------------------------------- */

#define NAME_MAX_KEPT 15

typedef struct
{
	int depth;
	int deep; /* once past the bound, for good */
	int foreign; /* the depth of an open svg or math element, else 0 */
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
} html_scan;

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

static void end_tag(html_scan *s)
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
		if (s->foreign > s->depth)
			s->foreign = 0;
		return;
	}
	if (in_list(s->name, void_elements))
		return;
	/* "/>" closes an element only inside SVG or MathML: in HTML it
	 * opens one as "<div>" does. */
	if (s->last == '/' && s->foreign)
		return;
	/* A sibling closes the one left open, and whatever was left open in
	 * it that such siblings close too ("<li><p>a<li>"). */
	if (in_list(s->name, self_closing_siblings))
		for (i = s->depth - 1; i >= 0 && in_list(s->open[i], self_closing_siblings); i--)
			if (!strcmp(s->open[i], s->name))
			{
				s->depth = i + 1;
				if (s->foreign > s->depth)
					s->foreign = 0;
				return;
			}
	/* A link closes a link left open, wherever it is ("<a id='n'/>"
	 * anchors in HTML). */
	if (!strcmp(s->name, "a"))
		for (i = s->depth - 1; i >= 0; i--)
			if (!strcmp(s->open[i], "a"))
			{
				s->depth = i;
				if (s->foreign > s->depth)
					s->foreign = 0;
				break;
			}
	if (s->depth == QN_EPUB_MAX_DEPTH)
	{
		s->deep = 1;
		return;
	}
	memcpy(s->open[s->depth++], s->name, sizeof s->name);
	if (!s->foreign && (!strcmp(s->name, "svg") || !strcmp(s->name, "math")))
		s->foreign = s->depth;
	if (!strcmp(s->name, "script"))
		s->state = SKIP, s->until = "</script", s->matched = 0;
	else if (!strcmp(s->name, "style"))
		s->state = SKIP, s->until = "</style", s->matched = 0;
}

static void html_step(html_scan *s, int c)
{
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
			html_step(s, c); /* the character belongs to the tag's body */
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
			end_tag(s);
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
			s->state = c == '>' ? TEXT : SKIP, s->until = ">", s->matched = 0;
		break;
	case BANG_DASH:
		s->state = SKIP, s->until = c == '-' ? "-->" : ">", s->matched = 0;
		break;
	case SKIP:
		/* Of the terminators only "-->" and "]]>" repeat their first
		 * character: a run of it keeps the match at its second. */
		if (lower(c) == s->until[s->matched])
			s->matched++;
		else if (s->matched && c == s->until[0])
			s->matched = s->until[1] == s->until[0] ? 2 : 1;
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

/* ---- members ----------------------------------------------------------------- */

typedef struct
{
	xml_scan xml;
	html_scan html;
	/* How the member's bytes become the characters the parsers read. */
	int utf16; /* 0 bytes as they are, 1 little-endian, 2 big-endian */
	int have_odd;
	unsigned char odd;
	int ended; /* a NUL was read: the parsers read no further */
	size_t markup; /* the member's markup so far */
	size_t book;   /* the book's, this member's included */
	uint64_t key;
} member_scan;

static void refuse_depth(fz_context *ctx, const char *member)
{
	qn_engine_refuse(ctx, QN_REFUSED_MARKUP_DEPTH, QN_EPUB_MAX_DEPTH, "epub member %s nests deeper than %d elements",
		member, QN_EPUB_MAX_DEPTH);
}

static void count_markup(fz_context *ctx, member_scan *m, size_t n, const char *member)
{
	m->markup += n;
	m->book += n;
	if (m->markup > QN_EPUB_MARKUP_LIMIT)
		qn_engine_refuse(ctx, QN_REFUSED_MARKUP_SIZE, (int64_t)QN_EPUB_MARKUP_LIMIT,
			"epub member %s is larger than %zu bytes", member, (size_t)QN_EPUB_MARKUP_LIMIT);
	if (m->book > QN_EPUB_BOOK_MARKUP_LIMIT)
		qn_engine_refuse(ctx, QN_REFUSED_BOOK_MARKUP, (int64_t)QN_EPUB_BOOK_MARKUP_LIMIT,
			"epub has more than %zu bytes of markup", (size_t)QN_EPUB_BOOK_MARKUP_LIMIT);
}

/* Feeds one character the parsers read (non-ASCII ones as 0x80: neither
 * parser gives them a meaning in markup). */
static void feed(fz_context *ctx, member_scan *m, int c)
{
	if (m->xml.state != X_FAILED)
		xml_step(ctx, &m->xml, c);
	if (!m->html.deep)
		html_step(&m->html, c);
}

/* Too deep whichever parser reads it, or too deep for the one that will. */
static void check_depth(fz_context *ctx, member_scan *m, int at_end, const char *member)
{
	int xml_failed = m->xml.state == X_FAILED || (at_end && m->xml.state != X_TEXT);
	int xml_deep = m->xml.max_depth > QN_EPUB_MAX_DEPTH;
	if (m->html.deep && (xml_failed || xml_deep))
		refuse_depth(ctx, member);
	if (at_end && !xml_failed && xml_deep)
		refuse_depth(ctx, member);
}

static void scan_chunk(fz_context *ctx, member_scan *m, const unsigned char *p, size_t n, const char *member)
{
	size_t i, counted = 0;
	if (m->utf16)
	{
		for (i = 0; i < n && !m->ended; i++)
		{
			unsigned c;
			if (!m->have_odd)
			{
				m->odd = p[i];
				m->have_odd = 1;
				continue;
			}
			m->have_odd = 0;
			c = m->utf16 == 1 ? (unsigned)m->odd | (unsigned)p[i] << 8 : (unsigned)m->odd << 8 | p[i];
			if (c == 0)
			{
				m->ended = 1;
				break;
			}
			/* The engine turns each unit into UTF-8 after holding the
			 * units themselves: the larger of the two is counted. */
			counted += c < 0x800 ? 2 : 3;
			feed(ctx, m, c < 0x80 ? (int)c : 0x80);
		}
	}
	else
	{
		for (i = 0; i < n; i++)
		{
			if (p[i] == 0)
			{
				m->ended = 1;
				break;
			}
			feed(ctx, m, p[i] < 0x80 ? p[i] : 0x80);
		}
		counted = i;
	}
	count_markup(ctx, m, counted, member);
	check_depth(ctx, m, 0, member);
}

/* A new member: the book's count, the key and the room for names stay. */
static void start_member(member_scan *m)
{
	size_t book = m->book;
	uint64_t key = m->key;
	uint32_t *deeper = m->xml.deeper;
	size_t deeper_cap = m->xml.deeper_cap;
	memset(m, 0, sizeof *m);
	m->book = book;
	m->key = key;
	m->xml.key = key;
	m->xml.deeper = deeper;
	m->xml.deeper_cap = deeper_cap;
}

static void check_member(fz_context *ctx, fz_stream *file, const qn_archive *dir, const qn_archive_entry *e,
	member_scan *m, unsigned char *chunk, size_t chunk_len)
{
	fz_stream *stm = NULL;
	size_t n = 0;
	int first = 1;
	fz_var(stm);
	fz_var(n);
	fz_var(first);
	start_member(m);
	fz_try(ctx)
	{
		/* A member that cannot be opened is the engine's to judge. */
		stm = qn_open_archive_entry(ctx, file, dir, e);
		while (!m->ended && (n = fz_read(ctx, stm, chunk, chunk_len)) > 0)
		{
			size_t skip = 0;
			if (first)
			{
				/* The engine reads a byte-order mark only as the
				 * member's first two bytes. */
				if (n >= 2 && chunk[0] == 0xFE && chunk[1] == 0xFF)
					m->utf16 = 2, skip = 2;
				else if (n >= 2 && chunk[0] == 0xFF && chunk[1] == 0xFE)
					m->utf16 = 1, skip = 2;
				first = 0;
			}
			scan_chunk(ctx, m, chunk + skip, n - skip, e->name);
		}
		if (!first)
			check_depth(ctx, m, 1, e->name);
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
	member_scan *m = NULL;
	unsigned char *chunk = NULL;
	const size_t chunk_len = 64 << 10;
	fz_var(m);
	fz_var(chunk);
	fz_try(ctx)
	{
		int i;
		qn_read_archive(ctx, file, QN_EPUB_MAX_ENTRIES, &dir);
		m = fz_malloc_struct(ctx, member_scan);
		chunk = fz_malloc(ctx, chunk_len);
		/* Names are compared by their first bytes and a hash keyed anew
		 * for each check, so no book can be made to collide. */
		m->key = 0xcbf29ce484222325ull ^ ((uint64_t)(uintptr_t)m * 0x9e3779b97f4a7c15ull) ^ (uint64_t)clock() ^
			((uint64_t)time(NULL) << 20);
		for (i = 0; i < dir.count; i++)
			check_member(ctx, file, &dir, &dir.entry[i], m, chunk, chunk_len);
	}
	fz_always(ctx)
	{
		fz_free(ctx, chunk);
		if (m)
			fz_free(ctx, m->xml.deeper);
		fz_free(ctx, m);
		qn_drop_archive(ctx, &dir);
	}
	fz_catch(ctx)
		fz_rethrow(ctx);
}
