#include "qn_archive.h"

#include <gumbo.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* What an EPUB may make the engine lay out, checked before the engine
 * sees it. The engine lays out every chapter when it counts the pages,
 * and holds a chapter's layout whole while one of its pages shows: its
 * cost grows with the chapter's markup and with how deep the elements
 * nest, and its layout recurses once for each level.
 *
 * Only what the engine reads as markup is judged, found as the engine
 * finds it (see judge_book): the container, the package document, the
 * chapters its spine lists, its NCX table of contents and SVG pictures.
 * Each is read once, inflated as the engine would inflate it but never
 * held, and decoded as the engine's parsers decode it: UTF-16 after its
 * byte-order mark, any other encoding byte by byte (they all keep ASCII as
 * it is), and only up to the first NUL, where both of the engine's
 * parsers stop.
 *
 * A chapter's markup is scanned twice at once. The engine parses it as
 * XML first, and only when that fails with a syntax error as HTML: the
 * first scan follows the engine's XML parser, tag for tag, to know whether
 * it succeeds and how deep its elements nest (unclosed elements nest, as
 * there); the second keeps the open elements as the HTML parser's rules
 * do. The chapter's depth is the XML one when its XML parses, else the
 * HTML one. What the engine reads as XML only is laid out only when its
 * XML parses.
 *
 * A book of more than QN_EPUB_BOOK_MARKUP_LIMIT bytes of markup in all, or
 * elements nested deeper than QN_EPUB_MAX_DEPTH, refuse the book. No one
 * member's size does: what a chapter's layout costs for its size differs
 * more than twofold between real texts, and the opening's memory bound,
 * which the layout meets as it grows, refuses one that does not fit. A member the check cannot read
 * (an unknown compression, a damaged stream), like a book whose container
 * or package does not parse, is left to the engine, which cannot read it
 * either. */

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
	/* The open elements' names, up to one past the bound. */
	xml_name *open;
	size_t open_cap;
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
	{
		if ((size_t)x->depth == x->open_cap)
		{
			size_t cap = x->open_cap ? x->open_cap * 2 : 256;
			if (cap > QN_EPUB_MAX_DEPTH + 1)
				cap = QN_EPUB_MAX_DEPTH + 1;
			x->open = fz_realloc_array(ctx, x->open, cap, xml_name);
			x->open_cap = cap;
		}
		x->open[x->depth] = *name_end(x);
	}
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

/* ---- nesting as the engine's HTML parser builds it ------------------------- */

/* The engine's HTML fallback builds its tree by the HTML standard's rules:
 * the scan keeps the stack of open elements as those rules do, for the
 * rules that close or ignore elements (paragraphs, list items, headings,
 * options and table parts closed by their siblings, end tags that stop at
 * a block, tags a context ignores, void and raw-text elements). Where the
 * rules would move or re-open elements (misnested formatting elements,
 * content a table pushes out) the scan counts no deeper than they nest:
 * it may count less, never more, and the bounds behind the check take
 * what it lets through. */

#define NAME_MAX_KEPT 15

enum
{
	E_VOID = 1 << 0,     /* never holds anything */
	E_SPECIAL = 1 << 1,  /* a block that stops end tags and list items' search */
	E_CLOSES_P = 1 << 2, /* closes an open paragraph */
	E_SCOPE = 1 << 3,    /* bounds the search for what an end tag closes */
	E_HEADING = 1 << 4,
	E_FORMAT = 1 << 5,   /* a formatting element */
	E_RAW = 1 << 6,      /* holds text only, up to its end tag */
	E_TABLE_PART = 1 << 7, /* ignored outside a table */
	E_IGNORED = 1 << 8,  /* html, head, body, frameset, frame: ignored in a body */
	E_MODE = 1 << 9,     /* decides how the table's parts are read */
	E_MARKER = 1 << 10,  /* formatting elements do not close across it */
	E_FOREIGN = 1 << 11, /* SVG or MathML */
	E_INTEGRATION = 1 << 12, /* foreign, but what it holds is read as HTML */
	E_UNKNOWN = 1 << 13, /* a name the parser does not know */
};

typedef struct
{
	const char *name;
	int flags;
} html_kind;

static const html_kind html_kinds[] = {
	{"a", E_FORMAT},
	{"address", E_SPECIAL | E_CLOSES_P},
	{"applet", E_SPECIAL | E_SCOPE | E_MARKER},
	{"area", E_SPECIAL | E_VOID},
	{"article", E_SPECIAL | E_CLOSES_P},
	{"aside", E_SPECIAL | E_CLOSES_P},
	{"b", E_FORMAT},
	{"base", E_SPECIAL | E_VOID},
	{"basefont", E_SPECIAL | E_VOID},
	{"bgsound", E_SPECIAL | E_VOID},
	{"big", E_FORMAT},
	{"blockquote", E_SPECIAL | E_CLOSES_P},
	{"body", E_SPECIAL | E_IGNORED},
	{"br", E_SPECIAL | E_VOID},
	{"button", E_SPECIAL},
	{"caption", E_SPECIAL | E_SCOPE | E_TABLE_PART | E_MODE | E_MARKER},
	{"center", E_SPECIAL | E_CLOSES_P},
	{"code", E_FORMAT},
	{"col", E_SPECIAL | E_VOID | E_TABLE_PART},
	{"colgroup", E_SPECIAL | E_TABLE_PART | E_MODE},
	{"dd", E_SPECIAL | E_CLOSES_P},
	{"details", E_SPECIAL | E_CLOSES_P},
	{"dialog", E_CLOSES_P},
	{"dir", E_SPECIAL | E_CLOSES_P},
	{"div", E_SPECIAL | E_CLOSES_P},
	{"dl", E_SPECIAL | E_CLOSES_P},
	{"dt", E_SPECIAL | E_CLOSES_P},
	{"em", E_FORMAT},
	{"embed", E_SPECIAL | E_VOID},
	{"fieldset", E_SPECIAL | E_CLOSES_P},
	{"figcaption", E_SPECIAL | E_CLOSES_P},
	{"figure", E_SPECIAL | E_CLOSES_P},
	{"font", E_FORMAT},
	{"footer", E_SPECIAL | E_CLOSES_P},
	{"form", E_SPECIAL | E_CLOSES_P},
	{"frame", E_SPECIAL | E_VOID | E_IGNORED},
	{"frameset", E_SPECIAL | E_IGNORED},
	{"h1", E_SPECIAL | E_CLOSES_P | E_HEADING},
	{"h2", E_SPECIAL | E_CLOSES_P | E_HEADING},
	{"h3", E_SPECIAL | E_CLOSES_P | E_HEADING},
	{"h4", E_SPECIAL | E_CLOSES_P | E_HEADING},
	{"h5", E_SPECIAL | E_CLOSES_P | E_HEADING},
	{"h6", E_SPECIAL | E_CLOSES_P | E_HEADING},
	{"head", E_SPECIAL | E_IGNORED},
	{"header", E_SPECIAL | E_CLOSES_P},
	{"hgroup", E_SPECIAL | E_CLOSES_P},
	{"hr", E_SPECIAL | E_CLOSES_P | E_VOID},
	{"html", E_SPECIAL | E_SCOPE | E_IGNORED},
	{"i", E_FORMAT},
	{"iframe", E_SPECIAL | E_RAW},
	{"image", E_SPECIAL | E_VOID},
	{"img", E_SPECIAL | E_VOID},
	{"input", E_SPECIAL | E_VOID},
	{"isindex", E_SPECIAL | E_VOID},
	{"keygen", E_VOID},
	{"li", E_SPECIAL | E_CLOSES_P},
	{"link", E_SPECIAL | E_VOID},
	{"listing", E_SPECIAL | E_CLOSES_P},
	{"main", E_SPECIAL | E_CLOSES_P},
	{"marquee", E_SPECIAL | E_SCOPE | E_MARKER},
	{"menu", E_SPECIAL | E_CLOSES_P},
	{"meta", E_SPECIAL | E_VOID},
	{"nav", E_SPECIAL | E_CLOSES_P},
	{"nobr", E_FORMAT},
	{"noembed", E_SPECIAL | E_RAW},
	{"noframes", E_SPECIAL | E_RAW},
	{"object", E_SPECIAL | E_SCOPE | E_MARKER},
	{"ol", E_SPECIAL | E_CLOSES_P},
	{"p", E_SPECIAL | E_CLOSES_P},
	{"param", E_SPECIAL | E_VOID},
	{"plaintext", E_SPECIAL | E_CLOSES_P},
	{"pre", E_SPECIAL | E_CLOSES_P},
	{"s", E_FORMAT},
	{"script", E_SPECIAL | E_RAW},
	{"section", E_SPECIAL | E_CLOSES_P},
	{"select", E_SPECIAL},
	{"small", E_FORMAT},
	{"source", E_SPECIAL | E_VOID},
	{"strike", E_FORMAT},
	{"strong", E_FORMAT},
	{"style", E_SPECIAL | E_RAW},
	{"summary", E_SPECIAL | E_CLOSES_P},
	{"table", E_SPECIAL | E_SCOPE | E_MODE},
	{"tbody", E_SPECIAL | E_TABLE_PART | E_MODE},
	{"td", E_SPECIAL | E_SCOPE | E_TABLE_PART | E_MODE | E_MARKER},
	{"template", E_SPECIAL | E_SCOPE | E_MARKER},
	{"textarea", E_SPECIAL | E_RAW},
	{"tfoot", E_SPECIAL | E_TABLE_PART | E_MODE},
	{"th", E_SPECIAL | E_SCOPE | E_TABLE_PART | E_MODE | E_MARKER},
	{"thead", E_SPECIAL | E_TABLE_PART | E_MODE},
	{"title", E_SPECIAL | E_RAW},
	{"tr", E_SPECIAL | E_TABLE_PART | E_MODE},
	{"track", E_SPECIAL | E_VOID},
	{"tt", E_FORMAT},
	{"u", E_FORMAT},
	{"ul", E_SPECIAL | E_CLOSES_P},
	{"wbr", E_SPECIAL | E_VOID},
	{"xmp", E_SPECIAL | E_CLOSES_P | E_RAW},
};

/* Inside SVG or MathML these leave it, as the HTML rules say. */
static const char *const breakout[] = {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl",
	"dt", "em", "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta",
	"nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u", "ul",
	"var", "font", NULL};

static const char *const integration[] = {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext",
	"annotation-xml", NULL};

static int html_flags(const char *name)
{
	int lo = 0, hi = (int)(sizeof html_kinds / sizeof html_kinds[0]) - 1;
	while (lo <= hi)
	{
		int mid = (lo + hi) / 2;
		/* strcmp's order, its first letters compared here. */
		int c = (unsigned char)name[0] - (unsigned char)html_kinds[mid].name[0];
		if (c == 0)
			c = strcmp(name, html_kinds[mid].name);
		if (c == 0)
			return html_kinds[mid].flags;
		if (c < 0)
			hi = mid - 1;
		else
			lo = mid + 1;
	}
	return 0;
}

/* An open element, and what the rules look for below it, found once as
 * it opens so that no tag walks the stack: the index of the nearest open
 * element of each kind that the rules could close from here, or -1. */
typedef struct
{
	char name[NAME_MAX_KEPT + 1]; /* lower case, cut */
	uint32_t hash; /* of the whole name */
	int flags;
	int foster; /* open elements below that are not its ancestors */
	/* Open elements below and at this one that are not its ancestors in
	 * the tree (a table's parts under content the table pushed out). */
	int not_above;
	int mode_at;    /* the element deciding how a table's parts are read */
	int p_at;       /* a paragraph, within button scope */
	int li_at;      /* a list item a new one closes */
	int dd_at;      /* a definition a new one closes */
	int li_end_at;  /* a list item, within list item scope */
	int heading_at; /* a heading, within scope */
	int button_at;  /* a button, within scope */
	int special_at; /* a special element */
	int format_at;  /* a formatting element, not past a marker */
	int marker_at;  /* a marker */
} html_open;

/* The formatting elements, as the HTML parser keeps them in its list of
 * active formatting elements. */
static const char *const format_names[] = {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small",
	"strike", "strong", "tt", "u"};
#define FORMAT_KINDS ((int)(sizeof format_names / sizeof format_names[0]))

typedef struct
{
	int len; /* open elements, html and body included */
	int deep; /* once past the bound, for good */
	int select; /* the index of an open select, else -1 */
	int plaintext; /* the rest is text */
	int form; /* a form was opened and not ended */
	/* Formatting elements that may be in the parser's list of active
	 * formatting elements, by kind: with attributes, and without (the
	 * parser keeps at most three alike). */
	int format_attrs[FORMAT_KINDS];
	int format_plain[FORMAT_KINDS];
	int format_total;
	int with_attrs; /* the tag being read has an attribute */
	html_open *open;
	int open_cap;
	/* The tag being read, across chunk boundaries. */
	int state;
	char name[NAME_MAX_KEPT + 1];
	uint32_t hash;
	int name_len;
	int closing;
	int attr; /* where in the attributes */
	char quote;
	int self_closing;
	/* Skipping to a terminator: "-->", "?>", ">", or the end tag of a raw-text element. */
	const char *until;
	char until_buf[NAME_MAX_KEPT + 3];
	int matched;
	/* Steps of walking over open elements bought so far and not taken
	 * (HTML_WALK_PER_CHAR), and taken. */
	int64_t steps_left;
	uint64_t walked;
} html_scan;

enum
{
	TEXT,      /* between tags */
	TAG_START, /* after "<" */
	TAG_NAME,
	TAG_BODY,  /* attributes, up to ">" */
	BANG,      /* after "<!" */
	BANG_DASH, /* after "<!-" */
	COMMENT,   /* inside "<!--", in one of the comment states below */
	SKIP,      /* until `until` */
	SKIP_END,  /* after a raw-text element's end tag's name */
};

enum
{
	C_START,      /* just after "<!--" */
	C_START_DASH, /* "<!---" */
	C_TEXT,
	C_END_DASH,   /* "-" */
	C_END,        /* "--" */
	C_END_BANG,   /* "--!" */
};

enum
{
	A_BEFORE_NAME,
	A_NAME,
	A_AFTER_NAME,
	A_BEFORE_VALUE,
	A_QUOTED,
	A_UNQUOTED,
	A_AFTER_QUOTED,
	A_SLASH, /* a "/" that makes the tag self-closing if ">" follows */
};

/* Whether two names are the same: most names the rules look for differ
 * from the one at hand in the first letter, and are told apart there. */
static int same(const char *a, const char *b)
{
	return a[0] == b[0] && !strcmp(a, b);
}

static int in_list(const char *name, const char *const *list)
{
	int i;
	for (i = 0; list[i]; i++)
		if (same(name, list[i]))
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

/* How deep the innermost open element lies in the tree. */
static int html_depth(const html_scan *s)
{
	return s->len ? s->len - s->open[s->len - 1].not_above : 0;
}

/* Walks over open elements stop after this many: only markup nested far
 * past anything written by hand makes them longer. Where a walk stops
 * short, the scan keeps what it would have closed. */
#define HTML_WALK_MAX 1024
/* That cap alone leaves each tag a walk as long as the nesting (an end tag
 * nothing closes walks all it may), so every step of every walk is paid
 * for: each character read buys this many, and a walk with none left
 * stops short. The check's walking is then linear in what it reads, while
 * real markup, whose walks take a few steps a tag, never runs out. */
#define HTML_WALK_PER_CHAR 4

/* Takes n steps of walking, or none when fewer are left. */
static int walk(html_scan *s, int n)
{
	if (s->steps_left < n)
		return 0;
	s->steps_left -= n;
	s->walked += (uint64_t)n;
	return 1;
}

static int is_named(const html_open *o, const char *name)
{
	return !strcmp(o->name, name);
}

/* Works out what entry i finds below it from entry i-1. */
static void html_link(html_scan *s, int i)
{
	html_open *o = &s->open[i];
	const html_open *b = i > 0 ? &s->open[i - 1] : NULL;
	int f = o->flags, scope = (f & E_SCOPE) != 0;
#define BELOW(field) (b ? b->field : -1)
	o->not_above = (b ? b->not_above : 0) + o->foster;
	o->mode_at = (f & E_MODE) ? i : BELOW(mode_at);
	o->p_at = is_named(o, "p") ? i : scope || is_named(o, "button") ? -1 : BELOW(p_at);
	o->li_at = is_named(o, "li") ? i
		: (f & E_SPECIAL) && !is_named(o, "address") && !is_named(o, "div") && !is_named(o, "p") ? -1
		: BELOW(li_at);
	o->dd_at = is_named(o, "dd") || is_named(o, "dt") ? i
		: (f & E_SPECIAL) && !is_named(o, "address") && !is_named(o, "div") && !is_named(o, "p") ? -1
		: BELOW(dd_at);
	o->li_end_at = is_named(o, "li") ? i : scope || is_named(o, "ol") || is_named(o, "ul") ? -1 : BELOW(li_end_at);
	o->heading_at = (f & E_HEADING) ? i : scope ? -1 : BELOW(heading_at);
	o->button_at = is_named(o, "button") ? i : scope ? -1 : BELOW(button_at);
	o->special_at = (f & E_SPECIAL) ? i : BELOW(special_at);
	o->format_at = (f & E_FORMAT) ? i : (f & E_MARKER) ? -1 : BELOW(format_at);
	o->marker_at = (f & E_MARKER) ? i : BELOW(marker_at);
#undef BELOW
}

static void html_truncate(html_scan *s, int len)
{
	if (len < s->len)
		s->len = len < 2 ? 2 : len; /* html and body stay */
	if (s->select >= s->len)
		s->select = -1;
}

/* Removes the open elements from..to-1 (what an end tag's rearranging
 * takes out from under the rest): those above keep their own order. */
static void html_remove(html_scan *s, int from, int to)
{
	int i, gone = to - from;
	if (gone <= 0 || from < 2 || s->len - to > HTML_WALK_MAX || !walk(s, s->len - from))
		return;
	memmove(&s->open[from], &s->open[to], (size_t)(s->len - to) * sizeof s->open[0]);
	s->len -= gone;
	for (i = from; i < s->len; i++)
		html_link(s, i);
	if (s->select >= from)
		s->select = s->select >= to ? s->select - gone : -1;
}

static int same_html(const html_open *o, const char *name, uint32_t hash)
{
	return o->hash == hash && !strcmp(o->name, name);
}

static uint32_t name_hash(const char *name)
{
	uint32_t h = 2166136261u;
	while (*name)
		h = (h ^ (unsigned char)*name++) * 16777619u;
	return h;
}

static void html_push(fz_context *ctx, html_scan *s, const char *name, uint32_t hash, int flags, int fostered)
{
	html_open *o;
	if (s->len == s->open_cap)
	{
		int cap = s->open_cap ? s->open_cap * 2 : 256;
		s->open = fz_realloc_array(ctx, s->open, cap, html_open);
		s->open_cap = cap;
	}
	o = &s->open[s->len];
	memset(o->name, 0, sizeof o->name);
	strncpy(o->name, name, NAME_MAX_KEPT);
	o->hash = hash;
	o->flags = flags;
	/* Content a table pushes out goes before the table in the tree: the
	 * table and its open parts are not its ancestors. */
	o->foster = fostered ? s->len - s->open[s->len - 1].mode_at : 0;
	html_link(s, s->len);
	s->len++;
	if (html_depth(s) + s->format_total > QN_EPUB_MAX_DEPTH)
		s->deep = 1;
}

/* The parser keeps each formatting element it opens in a list until its
 * end tag (at most three alike; a link or a nobr ends the one left open),
 * and opens again, in whatever comes next, those of them that a block's
 * end closed: nesting this scan's stack does not see, which may go on
 * growing block after block. So each formatting element that may still be
 * in that list counts toward the depth as well. */
static void note_formatting(html_scan *s, const char *name, int closing)
{
	int k;
	for (k = 0; k < FORMAT_KINDS && !same(name, format_names[k]); k++)
		;
	if (k == FORMAT_KINDS)
		return;
	if (closing || same(name, "a") || same(name, "nobr"))
	{
		/* The latest of its kind ends. */
		if (s->format_attrs[k] > 0)
			s->format_attrs[k]--, s->format_total--;
		else if (s->format_plain[k] > 0)
			s->format_plain[k]--, s->format_total--;
		if (closing)
			return;
	}
	if (s->with_attrs)
		s->format_attrs[k]++, s->format_total++;
	else if (s->format_plain[k] < 3)
		s->format_plain[k]++, s->format_total++;
	if (html_depth(s) + s->format_total > QN_EPUB_MAX_DEPTH)
		s->deep = 1;
}

static const html_open *html_top(const html_scan *s)
{
	return &s->open[s->len - 1];
}

static void close_p(html_scan *s)
{
	int at = html_top(s)->p_at;
	if (at >= 0)
		html_truncate(s, at);
}

/* An end tag of a formatting element closes it; where a block was opened
 * in it, the rules move that block out of it, which leaves what was open
 * between them out of the block's ancestors: counted as gone. */
static void end_formatting(html_scan *s, const char *name)
{
	int i, fe = html_top(s)->format_at, steps = 0;
	while (fe >= 0 && !is_named(&s->open[fe], name) && ++steps < 64 && walk(s, 1))
		fe = fe > 0 ? s->open[fe - 1].format_at : -1;
	if (fe < 2 || !is_named(&s->open[fe], name))
		return;
	if (html_top(s)->special_at < fe)
	{
		html_truncate(s, fe);
		return;
	}
	for (i = fe + 1; i < s->len && i <= fe + HTML_WALK_MAX && walk(s, 1); i++)
		if (s->open[i].flags & E_SPECIAL)
		{
			html_remove(s, fe, i);
			return;
		}
}

/* Whether the innermost open element is SVG or MathML that reads what it
 * holds as such. */
static int in_foreign(const html_scan *s)
{
	int flags = s->open[s->len - 1].flags;
	return (flags & E_FOREIGN) && !(flags & E_INTEGRATION);
}

static void html_end_tag(html_scan *s, const char *name, uint32_t hash, int flags)
{
	int i, last = s->len - 1 - HTML_WALK_MAX;
	/* In SVG or MathML: the nearest foreign element of its name. */
	for (i = s->len - 1; i >= 2 && i > last && (s->open[i].flags & E_FOREIGN) && walk(s, 1); i--)
		if (same_html(&s->open[i], name, hash))
		{
			html_truncate(s, i);
			return;
		}
	if (s->select >= 0)
	{
		if (same(name, "select"))
			html_truncate(s, s->select);
		else if ((same(name, "option") || same(name, "optgroup")) && !strcmp(s->open[s->len - 1].name, name))
			html_truncate(s, s->len - 1);
		return;
	}
	if (flags & E_IGNORED)
		return;
	if (same(name, "form"))
	{
		/* Ends the form, but what it holds stays open in it. */
		s->form = 0;
		return;
	}
	if (same(name, "p"))
		close_p(s);
	else if (same(name, "li"))
	{
		if ((i = html_top(s)->li_end_at) >= 0)
			html_truncate(s, i);
	}
	else if (flags & E_HEADING)
	{
		if ((i = html_top(s)->heading_at) >= 0)
			html_truncate(s, i);
	}
	else if (flags & E_FORMAT)
		end_formatting(s, name);
	else if ((flags & E_TABLE_PART) || same(name, "table"))
	{
		/* Within the nearest table only. */
		for (i = s->len - 1; i >= 2 && i > last && walk(s, 1); i--)
		{
			if (!strcmp(s->open[i].name, name))
			{
				html_truncate(s, i);
				break;
			}
			if (same(s->open[i].name, "table") || same(s->open[i].name, "template"))
				break;
		}
	}
	else
	{
		/* A block's end tag closes the nearest of its name within scope;
		 * any other the nearest of its name unless a block comes first.
		 * The parser tells names it does not know apart from those it
		 * knows, not from each other. */
		int block = (flags & E_SPECIAL) != 0;
		int table_scope = same(name, "applet") || same(name, "marquee") || same(name, "object");
		int unknown = gumbo_tag_enum(name) == GUMBO_TAG_UNKNOWN || strlen(name) >= NAME_MAX_KEPT;
		for (i = s->len - 1; i >= 2 && i > last && walk(s, 1); i--)
		{
			int f = s->open[i].flags;
			if (unknown ? (f & E_UNKNOWN) && !(f & E_FOREIGN) : same_html(&s->open[i], name, hash))
			{
				html_truncate(s, i);
				break;
			}
			if (table_scope ? is_named(&s->open[i], "table") || is_named(&s->open[i], "template")
					: s->open[i].flags & (block ? E_SCOPE : E_SPECIAL))
				break;
		}
	}
}

/* A table's part read where a table's parts are read: it closes the
 * parts left open in the table that it ends. */
static void table_part(fz_context *ctx, html_scan *s, const char *name, uint32_t hash, int flags, int table_at)
{
	int i, cell = same(name, "td") || same(name, "th");
	int row = same(name, "tr");
	for (i = s->len - 1; i > table_at && walk(s, 1); i--)
	{
		const char *open = s->open[i].name;
		if (cell && (same(open, "tr") || same(open, "tbody") || same(open, "thead") || same(open, "tfoot")))
			break;
		if (row && (same(open, "tbody") || same(open, "thead") || same(open, "tfoot")))
			break;
	}
	html_truncate(s, i + 1);
	if (!(flags & E_VOID))
		html_push(ctx, s, name, hash, flags, 0);
}

/* Returns whether the tag opened raw text. */
static int html_start_tag(fz_context *ctx, html_scan *s, const char *name, uint32_t hash, int flags, int self_closed)
{
	int i, top = s->len - 1, mode_at = s->open[top].mode_at;
	const char *mode = mode_at >= 0 ? s->open[mode_at].name : "";
	int in_table = mode_at >= 0 && (same(mode, "table") || same(mode, "tbody") || same(mode, "thead") ||
		same(mode, "tfoot") || same(mode, "tr"));
	int in_cell = mode_at >= 0 && (same(mode, "td") || same(mode, "th") || same(mode, "caption"));
	int fostered = 0;

	if (in_foreign(s))
	{
		if (!in_list(name, breakout))
		{
			/* "/>" closes an element here, and only here. */
			if (!self_closed)
				html_push(ctx, s, name, hash,
					E_FOREIGN | (in_list(name, integration) ? E_INTEGRATION | E_SPECIAL | E_SCOPE : 0), 0);
			return 0;
		}
		while (s->len > 2 && in_foreign(s))
			html_truncate(s, s->len - 1);
		return html_start_tag(ctx, s, name, hash, flags, self_closed);
	}
	if (s->select >= 0)
	{
		if (same(name, "option") || same(name, "optgroup"))
		{
			if (same(s->open[top].name, "option"))
				html_truncate(s, top);
			if (same(name, "optgroup") && same(s->open[s->len - 1].name, "optgroup"))
				html_truncate(s, s->len - 1);
			html_push(ctx, s, name, hash, flags, 0);
		}
		else if (same(name, "select"))
			html_truncate(s, s->select);
		else if (same(name, "input") || same(name, "keygen") || same(name, "textarea"))
		{
			html_truncate(s, s->select);
			return html_start_tag(ctx, s, name, hash, flags, self_closed);
		}
		else if (same(name, "script"))
			return 1;
		/* Anything else in a select is ignored. */
		return 0;
	}
	if (flags & E_IGNORED)
		return 0;
	if (flags & E_TABLE_PART)
	{
		int table_at = -1;
		if (in_cell)
		{
			/* Ends the cell or caption, then is read in the table. */
			html_truncate(s, mode_at);
			return html_start_tag(ctx, s, name, hash, flags, self_closed);
		}
		if (!in_table)
			return 0; /* outside a table: ignored */
		for (i = s->len - 1; i >= 2; i--)
		{
			if (!walk(s, 1))
			{
				/* Counted as nested where it stands. */
				if (!(flags & E_VOID))
					html_push(ctx, s, name, hash, flags, 0);
				return 0;
			}
			if (same(s->open[i].name, "table"))
			{
				table_at = i;
				break;
			}
		}
		if (table_at >= 0)
			table_part(ctx, s, name, hash, flags, table_at);
		return 0;
	}
	if (same(name, "table") && in_table)
	{
		/* A table in a table's parts ends that table. */
		for (i = s->len - 1; i >= 2 && walk(s, 1); i--)
			if (same(s->open[i].name, "table"))
			{
				html_truncate(s, i);
				break;
			}
		html_push(ctx, s, name, hash, flags, 0);
		return 0;
	}
	if (same(mode, "colgroup") && mode_at == top && !same(name, "col"))
	{
		/* Anything but a column ends a column group. */
		html_truncate(s, top);
		return html_start_tag(ctx, s, name, hash, flags, self_closed);
	}
	if (same(name, "form"))
	{
		/* One form at a time: another inside it is ignored. */
		if (s->form)
			return 0;
		s->form = 1;
	}

	if (flags & E_CLOSES_P)
		close_p(s);
	if (flags & E_HEADING)
	{
		if (s->open[s->len - 1].flags & E_HEADING)
			html_truncate(s, s->len - 1);
	}
	else if (same(name, "li") || same(name, "dd") || same(name, "dt"))
	{
		/* Closes the open item of its kind across inline elements, and
		 * across a div, address or paragraph. */
		i = !same(name, "li") ? html_top(s)->dd_at : html_top(s)->li_at;
		if (i >= 2)
			html_truncate(s, i);
		close_p(s);
	}
	else if (same(name, "option") || same(name, "optgroup"))
	{
		if (same(s->open[s->len - 1].name, "option"))
			html_truncate(s, s->len - 1);
	}
	else if (same(name, "button"))
	{
		if ((i = html_top(s)->button_at) >= 2)
			html_truncate(s, i);
	}
	else if (same(name, "a") || same(name, "nobr"))
	{
		/* A link closes a link left open, as its end tag would. */
		end_formatting(s, name);
	}
	else if (same(name, "plaintext"))
	{
		s->plaintext = 1;
		return 0;
	}
	if (flags & E_RAW)
		return 1; /* raw text holds no elements */
	if (flags & E_VOID)
		return 0;
	if (self_closed && (same(name, "svg") || same(name, "math")))
		return 0;
	if (same(name, "svg") || same(name, "math"))
		flags |= E_FOREIGN;
	/* Anything else right in a table's parts goes before the table. */
	top = s->len - 1;
	mode_at = s->open[top].mode_at;
	mode = mode_at >= 0 ? s->open[mode_at].name : "";
	fostered = mode_at == top && (same(mode, "table") || same(mode, "tbody") || same(mode, "thead") ||
		same(mode, "tfoot") || same(mode, "tr"));
	if (gumbo_tag_enum(name) == GUMBO_TAG_UNKNOWN || strlen(name) >= NAME_MAX_KEPT)
		flags |= E_UNKNOWN;
	html_push(ctx, s, name, hash, flags, fostered);
	if (same(name, "select"))
		s->select = s->len - 1;
	return 0;
}

static void end_tag(fz_context *ctx, html_scan *s)
{
	const char *name = same(s->name, "image") ? "img" : s->name;
	uint32_t hash = name == s->name ? s->hash : name_hash(name);
	int flags = html_flags(name);
	if (flags & E_FORMAT)
		note_formatting(s, name, s->closing);
	if (s->closing)
	{
		if (same(name, "br"))
			return; /* read as <br> */
		html_end_tag(s, name, hash, flags);
		return;
	}
	if (html_start_tag(ctx, s, name, hash, flags, s->self_closing))
	{
		/* Raw text runs to its own end tag. */
		s->state = SKIP;
		s->until_buf[0] = '<';
		s->until_buf[1] = '/';
		strcpy(s->until_buf + 2, name);
		s->until = s->until_buf;
		s->matched = 0;
	}
}

static void html_init(fz_context *ctx, html_scan *s)
{
	/* The parser opens html and body whatever the markup says. */
	s->select = -1;
	html_push(ctx, s, "html", name_hash("html"), html_flags("html"), 0);
	html_push(ctx, s, "body", name_hash("body"), html_flags("body"), 0);
}

static void tag_done(fz_context *ctx, html_scan *s)
{
	s->state = TEXT;
	end_tag(ctx, s);
}

static void html_step(fz_context *ctx, html_scan *s, int c)
{
	if (s->plaintext)
		return;
	switch (s->state)
	{
	case TEXT:
		if (c == '<')
			s->state = TAG_START;
		break;
	case TAG_START:
		s->closing = 0;
		s->name_len = 0;
		s->hash = 2166136261u;
		s->quote = 0;
		s->attr = A_BEFORE_NAME;
		s->self_closing = 0;
		s->with_attrs = 0;
		if (c == '/')
			s->closing = 1, s->state = TAG_NAME;
		else if (c == '!')
			s->state = BANG;
		else if (c == '?')
			s->state = SKIP, s->until = ">", s->matched = 0;
		else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
		{
			s->state = TAG_NAME;
			html_step(ctx, s, c);
		}
		else
			s->state = c == '<' ? TAG_START : TEXT; /* a lone "<" in text */
		break;
	case TAG_NAME:
		if (s->closing && s->name_len == 0 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
		{
			/* "</>" is nothing; "</" and anything but a letter a comment to ">". */
			s->state = c == '>' ? TEXT : SKIP, s->until = ">", s->matched = 0;
			break;
		}
		if (c == '>' || c == '/' || is_space(c))
		{
			s->name[s->name_len < NAME_MAX_KEPT ? s->name_len : NAME_MAX_KEPT] = 0;
			s->state = TAG_BODY;
			html_step(ctx, s, c); /* the character belongs to the tag's body */
			break;
		}
		if (s->name_len < NAME_MAX_KEPT)
			s->name[s->name_len] = (char)lower(c);
		s->name_len++;
		s->hash = (s->hash ^ (unsigned char)lower(c)) * 16777619u;
		break;
	case TAG_BODY:
		/* Attributes as HTML reads them: quotes open a value only after "=". */
		switch (s->attr)
		{
		case A_SLASH:
			if (c == '>')
			{
				s->self_closing = 1;
				tag_done(ctx, s);
				return;
			}
			s->attr = A_BEFORE_NAME;
			/* fall through */
		case A_BEFORE_NAME:
		case A_AFTER_NAME:
			if (is_space(c))
				return;
			if (c == '/')
				s->attr = A_SLASH;
			else if (c == '>')
				tag_done(ctx, s);
			else if (c == '=' && s->attr == A_AFTER_NAME)
				s->attr = A_BEFORE_VALUE;
			else
				s->attr = A_NAME, s->with_attrs = 1;
			return;
		case A_NAME:
			if (is_space(c))
				s->attr = A_AFTER_NAME;
			else if (c == '/')
				s->attr = A_SLASH;
			else if (c == '=')
				s->attr = A_BEFORE_VALUE;
			else if (c == '>')
				tag_done(ctx, s);
			return;
		case A_BEFORE_VALUE:
			if (is_space(c))
				return;
			if (c == '"' || c == '\'')
				s->quote = (char)c, s->attr = A_QUOTED;
			else if (c == '>')
				tag_done(ctx, s);
			else
				s->attr = A_UNQUOTED;
			return;
		case A_QUOTED:
			if (c == s->quote)
				s->attr = A_AFTER_QUOTED;
			return;
		case A_UNQUOTED:
			if (is_space(c))
				s->attr = A_BEFORE_NAME;
			else if (c == '>')
				tag_done(ctx, s);
			return;
		case A_AFTER_QUOTED:
			s->attr = A_BEFORE_NAME;
			html_step(ctx, s, c);
			return;
		}
		break;
	case BANG:
		if (c == '-')
			s->state = BANG_DASH;
		else if (c == '[' && in_foreign(s))
			s->state = SKIP, s->until = "]]>", s->matched = 0;
		else
			s->state = c == '>' ? TEXT : SKIP, s->until = ">", s->matched = 0;
		break;
	case BANG_DASH:
		if (c == '-')
			s->state = COMMENT, s->attr = C_START;
		else
			s->state = c == '>' ? TEXT : SKIP, s->until = ">", s->matched = 0;
		break;
	case COMMENT:
		/* "<!-->", "<!--->" and "--!>" end a comment too. */
		switch (s->attr)
		{
		case C_START:
			s->attr = c == '-' ? C_START_DASH : C_TEXT;
			if (c == '>')
				s->state = TEXT;
			return;
		case C_START_DASH:
			s->attr = c == '-' ? C_END : C_TEXT;
			if (c == '>')
				s->state = TEXT;
			return;
		case C_TEXT:
			if (c == '-')
				s->attr = C_END_DASH;
			return;
		case C_END_DASH:
			s->attr = c == '-' ? C_END : C_TEXT;
			return;
		case C_END:
			if (c == '>')
				s->state = TEXT;
			else if (c == '!')
				s->attr = C_END_BANG;
			else if (c != '-')
				s->attr = C_TEXT;
			return;
		case C_END_BANG:
			if (c == '>')
				s->state = TEXT;
			else
				s->attr = c == '-' ? C_END_DASH : C_TEXT;
			return;
		}
		break;
	case SKIP:
		/* Of the terminators only "]]>" repeats its first character: a
		 * run of it keeps the match at its second. */
		if (lower(c) == s->until[s->matched])
			s->matched++;
		else if (s->matched && c == s->until[0])
			s->matched = s->until[1] == s->until[0] ? 2 : 1;
		else
			s->matched = 0;
		if (!s->until[s->matched])
			s->state = s->until[0] == '<' ? SKIP_END : TEXT;
		break;
	case SKIP_END:
		/* A raw-text element's end tag only if its name ends here. */
		if (c == '>' || c == '/' || is_space(c))
		{
			strcpy(s->name, s->until + 2);
			s->name_len = (int)strlen(s->name);
			s->hash = name_hash(s->name);
			s->closing = 1;
			s->quote = 0;
			s->attr = A_BEFORE_NAME;
			s->state = TAG_BODY;
			html_step(ctx, s, c);
		}
		else
		{
			s->state = SKIP;
			s->matched = c == '<' ? 1 : 0;
		}
		break;
	}
}

/* ---- members ----------------------------------------------------------------- */

/* How the engine reads a member: as a chapter (XML, or HTML when that
 * fails) or as XML only (the container, the package, the NCX, SVG). */
enum
{
	READ_CHAPTER,
	READ_XML,
	/* Any other member: a chapter's picture may name it so that the
	 * engine parses it as SVG. Judged for its nesting only: what it
	 * holds is no chapter's markup. */
	READ_DEPTH,
};

typedef struct
{
	xml_scan xml;
	html_scan html;
	uint64_t walked; /* by the members before this one */
	int read_as;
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

static void refuse_book(fz_context *ctx)
{
	qn_engine_refuse(ctx, QN_REFUSED_BOOK_MARKUP, (int64_t)QN_EPUB_BOOK_MARKUP_LIMIT,
		"epub has more than %zu bytes of markup", (size_t)QN_EPUB_BOOK_MARKUP_LIMIT);
}

static void count_markup(fz_context *ctx, member_scan *m, size_t n)
{
	m->markup += n;
	m->book += n;
	if (m->book > QN_EPUB_BOOK_MARKUP_LIMIT)
		refuse_book(ctx);
}

/* Feeds one character the parsers read (non-ASCII ones as 0x80: neither
 * parser gives them a meaning in markup). */
static void feed(fz_context *ctx, member_scan *m, int c)
{
	if (m->xml.state != X_FAILED)
		xml_step(ctx, &m->xml, c);
	if (m->read_as == READ_CHAPTER && !m->html.deep)
	{
		m->html.steps_left += HTML_WALK_PER_CHAR;
		html_step(ctx, &m->html, c);
	}
}

/* Too deep whichever parser reads it, or too deep for the one that will.
 * Markup read as XML only is laid out only when its XML parses. */
static void check_depth(fz_context *ctx, member_scan *m, int at_end, const char *member)
{
	int xml_failed = m->xml.state == X_FAILED || (at_end && m->xml.state != X_TEXT);
	/* A member that is only possibly drawn as SVG is refused only where
	 * SVG would fail: SVG's nesting costs the engine a quarter of the stack
	 * markup's does. */
	int xml_deep = m->xml.max_depth > (m->read_as == READ_DEPTH ? 2 * QN_EPUB_MAX_DEPTH : QN_EPUB_MAX_DEPTH);
	if (m->read_as == READ_CHAPTER && m->html.deep && (xml_failed || xml_deep))
		refuse_depth(ctx, member);
	if (at_end && !xml_failed && xml_deep)
		refuse_depth(ctx, member);
}

/* The one character a parser waits for where every other changes nothing
 * for it (between tags "<", in a quoted attribute value its quote); 0 when
 * it reads nothing more, -1 when it reads every character. */
static int xml_waits_for(const xml_scan *x)
{
	switch (x->state)
	{
	case X_TEXT:
		return '<';
	case X_ATTR_QUOTED:
		return (unsigned char)x->quote;
	case X_FAILED:
		return 0;
	default:
		return -1;
	}
}

static int html_waits_for(const member_scan *m)
{
	const html_scan *s = &m->html;
	if (m->read_as != READ_CHAPTER || s->deep || s->plaintext)
		return 0;
	if (s->state == TEXT)
		return '<';
	if (s->state == TAG_BODY && s->attr == A_QUOTED)
		return (unsigned char)s->quote;
	return -1;
}

/* Where, from p[i], the first character either parser waits for (or a
 * NUL, which ends the member) lies: the characters before it change
 * nothing but the walking steps they buy (see feed). i itself when a
 * parser reads every character. */
static size_t next_read(const member_scan *m, const unsigned char *p, size_t i, size_t n)
{
	int a = xml_waits_for(&m->xml), b = html_waits_for(m);
	size_t end;
	if (a < 0 || b < 0)
		return i;
	if (a == 0 || b == 0 || a == b)
	{
		const unsigned char *hit = (a || b) ? memchr(p + i, a ? a : b, n - i) : NULL;
		const unsigned char *nul;
		end = hit ? (size_t)(hit - p) : n;
		nul = memchr(p + i, 0, end - i);
		return nul ? (size_t)(nul - p) : end;
	}
	for (end = i; end < n && p[end] != a && p[end] != b && p[end] != 0; end++)
		;
	return end;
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
		/* A parser starts waiting for one character only after a ">" or
		 * a quote (or where the chunk starts): only there is it asked. */
		int ask = 1;
		for (i = 0; i < n; i++)
		{
			/* What neither parser reads is passed over at once, the
			 * walking steps it buys and all. */
			size_t end = ask ? next_read(m, p, i, n) : i;
			if (end > i)
			{
				if (m->read_as == READ_CHAPTER && !m->html.deep)
					m->html.steps_left += (int64_t)HTML_WALK_PER_CHAR * (int64_t)(end - i);
				i = end;
				if (i == n)
					break;
			}
			if (p[i] == 0)
			{
				m->ended = 1;
				break;
			}
			feed(ctx, m, p[i] < 0x80 ? p[i] : 0x80);
			ask = p[i] == '>' || p[i] == '"' || p[i] == '\'';
		}
		counted = i;
	}
	if (m->read_as != READ_DEPTH)
		count_markup(ctx, m, counted);
	check_depth(ctx, m, 0, member);
}

/* A new member: the book's count, the key and the room for names stay. */
static void start_member(fz_context *ctx, member_scan *m, int read_as)
{
	size_t book = m->book;
	uint64_t walked = m->walked + m->html.walked;
	uint64_t key = m->key;
	xml_name *open = m->xml.open;
	size_t open_cap = m->xml.open_cap;
	uint32_t *deeper = m->xml.deeper;
	size_t deeper_cap = m->xml.deeper_cap;
	html_open *hopen = m->html.open;
	int hopen_cap = m->html.open_cap;
	memset(m, 0, sizeof *m);
	m->book = book;
	m->walked = walked;
	m->key = key;
	m->read_as = read_as;
	m->xml.key = key;
	m->xml.open = open;
	m->xml.open_cap = open_cap;
	m->xml.deeper = deeper;
	m->xml.deeper_cap = deeper_cap;
	m->html.open = hopen;
	m->html.open_cap = hopen_cap;
	html_init(ctx, &m->html);
}

/* Reads one member as the engine would read it; returns its markup's
 * bytes, or -1 when it cannot be read (the engine cannot read it either). */
static int64_t judge_member(fz_context *ctx, fz_stream *file, const qn_archive *dir, const qn_archive_entry *e,
	member_scan *m, int read_as, unsigned char *chunk, size_t chunk_len)
{
	fz_stream *stm = NULL;
	size_t n = 0;
	int first = 1;
	int64_t markup = -1;
	fz_var(stm);
	fz_var(n);
	fz_var(first);
	fz_var(markup);
	fz_try(ctx)
	{
		start_member(ctx, m, read_as);
		stm = qn_open_archive_entry(ctx, file, dir, e);
		while (!m->ended && !(m->read_as == READ_DEPTH && m->xml.state == X_FAILED) &&
			(n = fz_read(ctx, stm, chunk, chunk_len)) > 0)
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
		markup = (int64_t)m->markup;
	}
	fz_always(ctx)
		fz_drop_stream(ctx, stm);
	fz_catch(ctx)
	{
		/* A refusal stands; a damaged member is the engine's to judge. */
		if (qn_engine_refusal(ctx) != QN_REFUSED_NONE || fz_caught(ctx) == FZ_ERROR_MEMORY)
			fz_rethrow(ctx);
		markup = -1;
	}
	return markup;
}

/* ---- finding what the engine reads --------------------------------------------- */

/* The engine reads an EPUB as its container names it: META-INF/container.xml
 * names the package document, whose spine lists the chapters (each laid
 * out as often as it is listed) and whose spine's "toc" names the NCX
 * table of contents; chapters draw pictures whose names end in ".svg" as
 * SVG. Nothing else is read as markup: scripts, styles, data, an EPUB 3
 * navigation document not in the spine, or what the NCX links but the
 * spine does not list. Names are found as the engine finds them: relative
 * to the package document, with %-escapes decoded, "." and ".." resolved,
 * and letter case ignored; where several members match, each is judged. */

typedef struct
{
	const char *name;
	int at;
} named_entry;

static int by_name_order(const void *a, const void *b)
{
	const named_entry *x = a, *y = b;
	int c = fz_strcasecmp(x->name, y->name);
	return c ? c : (x->at > y->at) - (x->at < y->at);
}

typedef struct
{
	fz_stream *file;
	qn_archive dir;
	member_scan *m;
	unsigned char *chunk;
	size_t chunk_len;
	int64_t *judged; /* per member: its markup, -1 unreadable, -2 not judged yet */
	/* The members by name, letter case ignored, and by their place among
	 * members where names are alike: a book's every reference is looked up
	 * here, so a look-up never reads all of the members' names. */
	named_entry *by_name;
} book_scan;

/* Judges the member once, as read_as; later reads of it add its markup
 * to the book's again when again is set (a chapter listed twice is laid
 * out twice). Returns its markup, or -1. */
static int64_t judge(fz_context *ctx, book_scan *b, int i, int read_as, int again)
{
	if (b->judged[i] == -2)
		b->judged[i] = judge_member(ctx, b->file, &b->dir, &b->dir.entry[i], b->m, read_as, b->chunk, b->chunk_len);
	else if (again && b->judged[i] > 0)
	{
		b->m->book += (size_t)b->judged[i];
		if (b->m->book > QN_EPUB_BOOK_MARKUP_LIMIT)
			refuse_book(ctx);
	}
	return b->judged[i];
}

/* Every member whose name is path, as the engine compares names. */
/* The first member from `from` on named path, letter case ignored; -1 for
 * none. */
static int next_named(const book_scan *b, const char *path, int from)
{
	int lo = 0, hi = b->dir.count;
	/* The first entry not before (path, from). */
	while (lo < hi)
	{
		int mid = lo + (hi - lo) / 2;
		int c = fz_strcasecmp(b->by_name[mid].name, path);
		if (c < 0 || (c == 0 && b->by_name[mid].at < from))
			lo = mid + 1;
		else
			hi = mid;
	}
	if (lo < b->dir.count && !fz_strcasecmp(b->by_name[lo].name, path))
		return b->by_name[lo].at;
	return -1;
}

/* The member's markup, already judged within the bounds, parsed as the
 * engine's XML parser parses it; NULL when it does not parse (then the
 * engine cannot open the book either). */
static fz_xml *parse_member(fz_context *ctx, book_scan *b, int i)
{
	fz_stream *stm = NULL;
	fz_buffer *buf = NULL;
	fz_xml *xml = NULL;
	fz_var(stm);
	fz_var(buf);
	fz_var(xml);
	fz_try(ctx)
	{
		/* What the parser reads lies within the markup judged and a
		 * byte-order mark; past it the engine reads nothing. */
		size_t want = (size_t)b->judged[i] + 4, n;
		stm = qn_open_archive_entry(ctx, b->file, &b->dir, &b->dir.entry[i]);
		buf = fz_new_buffer(ctx, want + 1);
		while (buf->len < want && (n = fz_read(ctx, stm, buf->data + buf->len, want - buf->len)) > 0)
			buf->len += n;
		xml = fz_parse_xml(ctx, buf, 0);
	}
	fz_always(ctx)
	{
		fz_drop_buffer(ctx, buf);
		fz_drop_stream(ctx, stm);
	}
	fz_catch(ctx)
	{
		if (fz_caught(ctx) == FZ_ERROR_MEMORY)
			fz_rethrow(ctx);
		xml = NULL;
	}
	return xml;
}

/* An element's name past its namespace prefix. */
static int is_tag(fz_xml *x, const char *name)
{
	const char *tag = fz_xml_tag(x), *colon;
	if (!tag)
		return 0;
	colon = strrchr(tag, ':');
	return !strcmp(colon ? colon + 1 : tag, name);
}

/* The next node under root in document order, without recursion. */
static fz_xml *next_in_tree(fz_xml *x, fz_xml *root)
{
	if (fz_xml_down(x))
		return fz_xml_down(x);
	while (x && x != root && !fz_xml_next(x))
		x = fz_xml_up(x);
	return x && x != root ? fz_xml_next(x) : NULL;
}

/* The package's directory joined to href, as the engine resolves it. */
static char *resolve(fz_context *ctx, const char *base, const char *href)
{
	size_t dir = 0, len;
	char *path;
	const char *slash = strrchr(base, '/');
	if (slash)
		dir = (size_t)(slash - base) + 1;
	len = dir + strlen(href) + 1;
	path = fz_malloc(ctx, len);
	memcpy(path, base, dir);
	strcpy(path + dir, href);
	/* A fragment names a place in the member, which is read whole. */
	path[dir + strcspn(href, "#")] = 0;
	fz_urldecode(path + dir);
	return fz_cleanname(path);
}

/* Judges every member named by href, read_as; returns the first one
 * judged readable, or -1. */
static int judge_named(fz_context *ctx, book_scan *b, const char *base, const char *href, int read_as, int again)
{
	char *path = resolve(ctx, base, href);
	int i = -1, found = -1;
	fz_try(ctx)
		while ((i = next_named(b, path, i + 1)) >= 0)
			if (judge(ctx, b, i, read_as, again) >= 0 && found < 0)
				found = i;
	fz_always(ctx)
		fz_free(ctx, path);
	fz_catch(ctx)
		fz_rethrow(ctx);
	return found;
}

/* The manifest item of this id; several of one id are each taken. */
static void judge_item(fz_context *ctx, book_scan *b, fz_xml *root, const char *base, const char *id, int read_as)
{
	fz_xml *x;
	for (x = root; x; x = next_in_tree(x, root))
	{
		const char *href;
		if (!is_tag(x, "item") || !fz_xml_att_eq(x, "id", id) || !(href = fz_xml_att(x, "href")))
			continue;
		/* A file named again through a fragment is laid out once
		 * (qn_epub_mend_spine). */
		judge_named(ctx, b, base, href, read_as, !strchr(href, '#'));
	}
}

static void judge_package(fz_context *ctx, book_scan *b, int at)
{
	const char *base = b->dir.entry[at].name;
	fz_xml *package = parse_member(ctx, b, at);
	fz_xml *root = package ? fz_xml_root(package) : NULL;
	fz_try(ctx)
	{
		fz_xml *x;
		/* The spine in order, then its table of contents. Any spine
		 * and any itemref count: reading more than the engine does
		 * only judges more. */
		for (x = root; x; x = next_in_tree(x, root))
		{
			const char *id;
			if (is_tag(x, "itemref") && (id = fz_xml_att(x, "idref")))
				judge_item(ctx, b, root, base, id, READ_CHAPTER);
		}
		for (x = root; x; x = next_in_tree(x, root))
		{
			const char *id;
			if (is_tag(x, "spine") && (id = fz_xml_att(x, "toc")))
				judge_item(ctx, b, root, base, id, READ_XML);
		}
	}
	fz_always(ctx)
		fz_drop_xml(ctx, package);
	fz_catch(ctx)
		fz_rethrow(ctx);
}

/* Every member of the package's name, each followed: the engine takes one. */
static void judge_packages(fz_context *ctx, book_scan *b, const char *href)
{
	char *path = resolve(ctx, "", href);
	int i = -1;
	fz_var(i);
	fz_try(ctx)
		while ((i = next_named(b, path, i + 1)) >= 0)
			if (judge(ctx, b, i, READ_XML, 0) >= 0)
				judge_package(ctx, b, i);
	fz_always(ctx)
		fz_free(ctx, path);
	fz_catch(ctx)
		fz_rethrow(ctx);
}

static void judge_book(fz_context *ctx, book_scan *b)
{
	int i, at = -1;
	fz_var(at);
	while ((at = next_named(b, "META-INF/container.xml", at + 1)) >= 0)
	{
		fz_xml *container, *root, *x;
		if (judge(ctx, b, at, READ_XML, 0) < 0)
			continue;
		container = parse_member(ctx, b, at);
		root = container ? fz_xml_root(container) : NULL;
		fz_try(ctx)
			for (x = root; x; x = next_in_tree(x, root))
			{
				const char *path;
				if (is_tag(x, "rootfile") && (path = fz_xml_att(x, "full-path")))
					judge_packages(ctx, b, path);
			}
		fz_always(ctx)
			fz_drop_xml(ctx, container);
		fz_catch(ctx)
			fz_rethrow(ctx);
	}
	/* Pictures: a chapter draws any member whose name ends in ".svg" as
	 * SVG, and one whose reference merely holds ".svg" ("a.svg/../b")
	 * too, so every other member is judged for its nesting as well. */
	for (i = 0; i < b->dir.count; i++)
	{
		size_t len = strlen(b->dir.entry[i].name);
		if (len >= 4 && !strcmp(b->dir.entry[i].name + len - 4, ".svg"))
			judge(ctx, b, i, READ_XML, 0);
	}
	for (i = 0; i < b->dir.count; i++)
		if (b->judged[i] == -2)
			judge(ctx, b, i, READ_DEPTH, 0);
}

void qn_check_epub(fz_context *ctx, fz_stream *file)
{
	qn_check_epub_costed(ctx, file, NULL);
}

void qn_check_epub_costed(fz_context *ctx, fz_stream *file, qn_epub_check_cost *cost)
{
	book_scan b;
	if (cost)
		memset(cost, 0, sizeof *cost);
	memset(&b, 0, sizeof b);
	b.file = file;
	b.chunk_len = 64 << 10;
	fz_try(ctx)
	{
		int i;
		qn_read_archive(ctx, file, QN_EPUB_MAX_ENTRIES, &b.dir);
		b.m = fz_malloc_struct(ctx, member_scan);
		b.chunk = fz_malloc(ctx, b.chunk_len);
		b.judged = fz_malloc_array(ctx, b.dir.count ? b.dir.count : 1, int64_t);
		for (i = 0; i < b.dir.count; i++)
			b.judged[i] = -2;
		b.by_name = fz_malloc_array(ctx, b.dir.count ? b.dir.count : 1, named_entry);
		for (i = 0; i < b.dir.count; i++)
		{
			b.by_name[i].name = b.dir.entry[i].name;
			b.by_name[i].at = i;
		}
		qsort(b.by_name, (size_t)b.dir.count, sizeof *b.by_name, by_name_order);
		/* Names are compared by their first bytes and a hash keyed anew
		 * for each check, so no book can be made to collide. */
		b.m->key = 0xcbf29ce484222325ull ^ ((uint64_t)(uintptr_t)b.m * 0x9e3779b97f4a7c15ull) ^ (uint64_t)clock() ^
			((uint64_t)time(NULL) << 20);
		judge_book(ctx, &b);
	}
	fz_always(ctx)
	{
		if (cost && b.m)
		{
			cost->markup_bytes = b.m->book;
			cost->walk_steps = b.m->walked + b.m->html.walked;
		}
		fz_free(ctx, b.chunk);
		fz_free(ctx, b.judged);
		fz_free(ctx, b.by_name);
		if (b.m)
		{
			fz_free(ctx, b.m->xml.open);
			fz_free(ctx, b.m->xml.deeper);
			fz_free(ctx, b.m->html.open);
		}
		fz_free(ctx, b.m);
		qn_drop_archive(ctx, &b.dir);
	}
	fz_catch(ctx)
		fz_rethrow(ctx);
}
