#include "qn_engine.h"

#include <stdint.h>
#include <string.h>

/* What a book's stylesheets may make the engine do, bounded before it does
 * it (the link routes the engine's calls below here: see CMakeLists.txt).
 *
 * The engine parses a stylesheet, and weighs and matches its selectors, by
 * recursion over its values' functions and its selectors' compound
 * selectors, calling nothing at each level: a stylesheet nested past
 * QN_CSS_MAX_NESTING is measured before it is parsed and left out, as the
 * engine leaves out one it cannot parse.
 *
 * It matches every selector against every element it lays out, and for a
 * descendant combinator tries each ancestor in turn, again for every
 * combinator to its left, backtracking, with no stop between: "q div div
 * ... p" with 30 "div"s over 60 nested elements takes longer than anyone
 * waits, on one element. Before the first element is matched, the
 * selectors' worst cost on each element of the document is worked out
 * from the elements themselves (see bound_match_cost), and selectors whose
 * cost on one element passes QN_CSS_MATCH_COST_LIMIT are left out. */

/* The engine's stylesheet, as its matching reads it (internal to it: no
 * header declares these; they are the engine's own layout). */
typedef struct css_condition
{
	int type;
	char *key;
	char *val;
	struct css_condition *next;
} css_condition;

typedef struct css_selector
{
	char *name;
	int combine;
	css_condition *cond;
	struct css_selector *left;
	struct css_selector *right;
	struct css_selector *next;
} css_selector;

typedef struct css_rule
{
	css_selector *selector;
	void *declaration;
	struct css_rule *next;
	int loaded;
} css_rule;

typedef struct
{
	fz_pool *pool;
	css_rule *rule;
} css_sheet;

/* The engine's pool places these at 4-byte boundaries, which the machines
 * it runs on read as well as any: the code that reads them says so to the
 * sanitizer. */
#define READS_ENGINE_STYLES __attribute__((no_sanitize("alignment")))

void __real_fz_parse_css(fz_context *ctx, void *css, const char *source, const char *file);
void __wrap_fz_parse_css(fz_context *ctx, void *css, const char *source, const char *file);
void *__real_fz_parse_css_properties(fz_context *ctx, fz_pool *pool, const char *source);
void *__wrap_fz_parse_css_properties(fz_context *ctx, fz_pool *pool, const char *source);
void __real_fz_match_css(fz_context *ctx, void *match, void *up, void *css, fz_xml *node);
void __wrap_fz_match_css(fz_context *ctx, void *match, void *up, void *css, fz_xml *node);

/* What this thread's engine work left out since it was last taken (each
 * worker has its context and thread of its own), and the stylesheet whose
 * selectors are yet to be weighed: the engine parses a document's sheets
 * into it, then matches its elements. */
static _Thread_local int left_out;
static _Thread_local void *unweighed;
static _Thread_local uint64_t costliest;
static _Thread_local uint64_t weighing_steps;

int qn_css_take_left_out(void)
{
	int was = left_out;
	left_out = 0;
	costliest = 0;
	weighing_steps = 0;
	return was;
}

uint64_t qn_css_costliest_match(void)
{
	return costliest;
}

uint64_t qn_css_weighing_steps(void)
{
	return weighing_steps;
}

/* ---- nesting ------------------------------------------------------------------ */

static int css_space(int c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

/* How deep a stylesheet nests where the engine recurses over it: a
 * declaration's functions and parentheses inside each other, and a rule's
 * selectors' compound selectors joined by combinators (matched and weighed
 * level by level). Only what the engine parses as such counts: words
 * that no block follows, and an at-rule's prelude, are skipped by it
 * without recursion. Strings and comments are skipped. declarations: the
 * source is a style attribute's list. */
int qn_css_nesting(const char *s, int declarations)
{
	int parens = 0, most = 0, block = declarations, compounds = 0, in_compound = 0, listed = 0, at_rule = 0;
	while (*s)
	{
		int c;
		/* Inside a block, or an at-rule's prelude, only these characters
		 * mean anything here. */
		if (block || at_rule)
		{
			s += strcspn(s, "/\"'\\(){};");
			if (!*s)
				break;
		}
		c = (unsigned char)*s++;
		if (c == '/' && *s == '*')
		{
			const char *end = strstr(s + 1, "*/");
			s = end ? end + 2 : s + strlen(s);
			in_compound = 0;
			continue;
		}
		if (c == '"' || c == '\'')
		{
			while (*s && *s != c)
				s += *s == '\\' && s[1] ? 2 : 1;
			if (*s)
				s++;
			continue;
		}
		if (c == '\\' && *s)
			s++;
		if (block && c == '(' && ++parens > most)
			most = parens;
		else if (block && c == ')' && parens > 0)
			parens--;
		else if (c == '{' || c == '}' || c == ';')
		{
			/* A block's selectors are parsed into a rule: only now do
			 * their compounds count. */
			if (c == '{' && !block && !at_rule && (compounds > listed ? compounds : listed) > most)
				most = compounds > listed ? compounds : listed;
			block = c == '{' || (c == ';' && block);
			compounds = in_compound = listed = at_rule = 0;
			continue;
		}
		if (block || at_rule)
			continue;
		if (c == '@' && !compounds && !in_compound)
			at_rule = 1;
		else if (c == ',')
		{
			if (compounds > listed)
				listed = compounds;
			compounds = in_compound = 0;
		}
		else if (css_space(c) || c == '>' || c == '+' || c == '~')
			in_compound = 0;
		else if (!in_compound)
		{
			in_compound = 1;
			compounds++;
		}
	}
	return most;
}

/* A stylesheet past the bound is left out: the engine goes on without it,
 * as without one that does not parse. */
static void leave_out_nested(fz_context *ctx)
{
	left_out |= QN_CSS_LEFT_OUT_NESTING;
	fz_throw(ctx, FZ_ERROR_GENERIC, "stylesheet nests deeper than %d levels", QN_CSS_MAX_NESTING);
}

void __wrap_fz_parse_css(fz_context *ctx, void *css, const char *source, const char *file)
{
	unweighed = css;
	if (qn_css_nesting(source, 0) > QN_CSS_MAX_NESTING)
		leave_out_nested(ctx);
	__real_fz_parse_css(ctx, css, source, file);
}

void *__wrap_fz_parse_css_properties(fz_context *ctx, fz_pool *pool, const char *source)
{
	if (qn_css_nesting(source, 1) > QN_CSS_MAX_NESTING)
		leave_out_nested(ctx);
	return __real_fz_parse_css_properties(ctx, pool, source);
}

/* ---- the cost of matching -------------------------------------------------- */

/* The engine's test of one compound selector on an element, as it makes it
 * (a pseudo-class never matches). An unknown condition is taken to match:
 * the cost worked out may be more than the engine's, never less. */
static int att_has_word(fz_xml *node, const char *att, const char *word)
{
	const char *hay = fz_xml_att(node, att), *at;
	size_t n;
	if (!hay || !(at = strstr(hay, word)))
		return 0;
	n = strlen(word);
	return (at[n] == ' ' || at[n] == 0) && (at == hay || at[-1] == ' ');
}

static int att_is(fz_xml *node, const char *att, const char *val)
{
	const char *v = fz_xml_att(node, att);
	return v && !strcmp(v, val);
}

/* A selector's chain of compounds, left to right: step 0 its leftmost
 * compound, step j the compound right of the j-th combinator. Each step
 * holds what its test reads, so the weighing, which goes over every step
 * of every selector on each element, reads one table rather than the
 * engine's selectors scattered through its pool. */
typedef struct
{
	const char *name; /* the compound's element name, if it has one */
	const css_condition *cond;
	int combine; /* 0 for step 0, else the combinator to its left */
} chain_step;

/* tag: the element's name. */
READS_ENGINE_STYLES static int compound_matches(const chain_step *step, fz_xml *node, const char *tag)
{
	const css_condition *c;
	if (step->name && (step->name[0] != tag[0] || strcmp(step->name, tag)))
		return 0;
	for (c = step->cond; c; c = c->next)
		switch (c->type)
		{
		case ':':
			return 0;
		case '#':
			if (!att_is(node, "id", c->val))
				return 0;
			break;
		case '.':
			if (!att_has_word(node, "class", c->val))
				return 0;
			break;
		case '[':
			if (!fz_xml_att(node, c->key))
				return 0;
			break;
		case '=':
		case '|':
			if (!att_is(node, c->key, c->val))
				return 0;
			break;
		case '~':
			if (!att_has_word(node, c->key, c->val))
				return 0;
			break;
		default:
			break;
		}
	return 1;
}

typedef struct
{
	css_rule *rule;
	css_selector *sel;
	int first, steps; /* its steps in the table of all steps */
	int live;
} weighed_selector;

/* The most calls of the engine's matching, for one selector on one element,
 * up to step j, given sums[i]: what step i cost on each of the element's
 * ancestors together, for the steps left of j. A descendant combinator
 * tries each ancestor (each at most its own cost) when the compound right
 * of it matches; a child or sibling combinator tries its left side first,
 * on one element whose ancestors are among these, at most what that would
 * cost on any element there (*any, carried from step to step). The
 * selectors left in stay far within 64 bits: each step costs at most the
 * bound on each element, and its sum as much for each ancestor. */
static uint64_t step_cost(const chain_step *chain, int j, const uint64_t *sums, fz_xml *node,
	const char *tag, uint64_t *any)
{
	uint64_t cost;
	if (j == 0)
		cost = *any = 1;
	else if (chain[j].combine == ' ')
	{
		cost = 2 + (sums[j - 1] && compound_matches(&chain[j], node, tag) ? sums[j - 1] : 0);
		*any = 2 + sums[j - 1];
	}
	else
		cost = *any = 3 + *any;
	return cost;
}

/* A selector's cost on the element at hand, to choose which to leave out. */
typedef struct
{
	uint64_t cost;
	int sel;
} candidate;

typedef struct
{
	fz_context *ctx;
	weighed_selector *sels;
	int count;
	chain_step *steps;
	uint64_t *sums; /* per step: its cost on the ancestors of the element at hand */
	uint64_t *f;    /* per step: its cost on the element at hand */
	candidate *heap;
	int simple;     /* selectors of one compound: one step on any element */
	int dropped;
	unsigned since_ask;
} weighing;

/* How many steps of weighing go between two asks of the work's stop: one
 * element's weighing goes over every selector, as many as a sheet holds. */
#define STEPS_BETWEEN_ASKS 4096

static void weighed(weighing *w, unsigned steps)
{
	weighing_steps += steps;
	if ((w->since_ask += steps) >= STEPS_BETWEEN_ASKS)
	{
		w->since_ask = 0;
		qn_engine_stop_if_due(w->ctx);
	}
}

/* Marked here; taken out of its rule's list once the walk is over (see
 * unlink_left_out), so leaving out many of one rule's list costs no walk
 * of it each. */
static void leave_out_selector(weighing *w, weighed_selector *s)
{
	s->live = 0;
	w->dropped++;
}

/* The selector's step costs on the element, into w->f; 0 when one of them
 * passes the bound on its own (the selector is then left out). */
static int cost_on(weighing *w, weighed_selector *s, fz_xml *node, const char *tag)
{
	uint64_t any = 1;
	int j;
	for (j = 0; j < s->steps; j++)
		if ((w->f[s->first + j] = step_cost(w->steps + s->first, j, w->sums + s->first, node, tag, &any)) >
			QN_CSS_MATCH_COST_LIMIT)
		{
			leave_out_selector(w, s);
			return 0;
		}
	return 1;
}

/* The heap of candidates: costliest at the top, of equal costs the one
 * earliest in the sheet. */
static int costlier(const candidate *a, const candidate *b)
{
	return a->cost > b->cost || (a->cost == b->cost && a->sel < b->sel);
}

static void sift_down(weighing *w, int n, int i)
{
	candidate *h = w->heap;
	for (;;)
	{
		int top = i, l = 2 * i + 1, r = l + 1;
		candidate t;
		weighed(w, 1);
		if (l < n && costlier(&h[l], &h[top]))
			top = l;
		if (r < n && costlier(&h[r], &h[top]))
			top = r;
		if (top == i)
			return;
		t = h[i];
		h[i] = h[top];
		h[top] = t;
		i = top;
	}
}

/* The element's cost for every selector left in, each weighed once (one
 * selector's cost depends on no other's); past the bound the costliest
 * are left out, one after another, until it is within it. Its step costs
 * are added to the sums its descendants see. */
static void weigh_element(weighing *w, fz_xml *node)
{
	const char *tag = fz_xml_tag(node);
	uint64_t total = (uint64_t)w->simple;
	int i, n = 0;
	for (i = 0; i < w->count; i++)
	{
		weighed_selector *s = &w->sels[i];
		if (!s->live)
			continue;
		weighed(w, (unsigned)s->steps);
		if (!cost_on(w, s, node, tag))
			continue;
		w->heap[n].cost = w->f[s->first + s->steps - 1];
		w->heap[n].sel = i;
		total += w->heap[n++].cost;
	}
	if (total > QN_CSS_MATCH_COST_LIMIT)
	{
		for (i = n / 2 - 1; i >= 0; i--)
			sift_down(w, n, i);
		while (total > QN_CSS_MATCH_COST_LIMIT && n > 0)
		{
			leave_out_selector(w, &w->sels[w->heap[0].sel]);
			total -= w->heap[0].cost;
			w->heap[0] = w->heap[--n];
			sift_down(w, n, 0);
		}
	}
	if (total > costliest)
		costliest = total;
	for (i = 0; i < w->count; i++)
	{
		weighed_selector *s = &w->sels[i];
		int j;
		if (s->live)
			for (j = s->first; j < s->first + s->steps; j++)
				w->sums[j] += w->f[j];
	}
}

/* Leaving the element: what it added to the sums is taken back, each
 * step's cost worked out again from the sums of the steps left of it,
 * restored first, as they were before it. */
static void unweigh_element(weighing *w, fz_xml *node)
{
	const char *tag = fz_xml_tag(node);
	int i;
	for (i = 0; i < w->count; i++)
	{
		weighed_selector *s = &w->sels[i];
		uint64_t any = 1;
		int j;
		if (!s->live)
			continue;
		weighed(w, (unsigned)s->steps);
		for (j = 0; j < s->steps; j++)
			w->sums[s->first + j] -= step_cost(w->steps + s->first, j, w->sums + s->first, node, tag, &any);
	}
}

/* Lists the sheet's selectors and their steps. */
READS_ENGINE_STYLES static void list_selectors(fz_context *ctx, css_sheet *css, weighing *w)
{
	css_rule *rule;
	css_selector *sel;
	int count = 0, steps = 0, cap_sels = 0, cap_steps = 0;
	for (rule = css->rule; rule; rule = rule->next)
		for (sel = rule->selector; sel; sel = sel->next)
		{
			const css_selector *x = sel;
			cap_sels++;
			for (cap_steps++; x->combine; x = x->left)
				cap_steps++;
		}
	w->sels = fz_malloc_array(ctx, cap_sels ? cap_sels : 1, weighed_selector);
	w->steps = fz_malloc_array(ctx, cap_steps ? cap_steps : 1, chain_step);
	w->sums = fz_calloc(ctx, cap_steps ? cap_steps : 1, sizeof *w->sums);
	w->f = fz_malloc_array(ctx, cap_steps ? cap_steps : 1, uint64_t);
	w->heap = fz_malloc_array(ctx, cap_sels ? cap_sels : 1, candidate);
	for (rule = css->rule; rule; rule = rule->next)
		for (sel = rule->selector; sel; sel = sel->next)
		{
			const css_selector *x = sel;
			int n = 1, j;
			weighed_selector *s;
			for (; x->combine; x = x->left)
				n++;
			if (n == 1)
			{
				w->simple++;
				continue;
			}
			s = &w->sels[count++];
			s->rule = rule;
			s->sel = sel;
			s->first = steps;
			s->steps = n;
			s->live = 1;
			/* The chain is a tree leaning left: its rightmost compound
			 * at the top. */
			for (x = sel, j = n - 1; j >= 0; j--)
			{
				const css_selector *compound = x->combine ? x->right : x;
				w->steps[steps + j].name = compound->name;
				w->steps[steps + j].cond = compound->cond;
				w->steps[steps + j].combine = x->combine;
				if (x->combine)
					x = x->left;
			}
			steps += n;
		}
	w->count = count;
}

/* Takes the selectors left out out of their rules' lists, in one walk of
 * the lists in the order list_selectors made the table. */
READS_ENGINE_STYLES static void unlink_left_out(css_sheet *css, weighing *w)
{
	css_rule *rule;
	int i = 0;
	for (rule = css->rule; rule && i < w->count; rule = rule->next)
	{
		css_selector **at = &rule->selector;
		while (*at && i < w->count)
		{
			css_selector *sel = *at;
			if (!sel->combine)
			{
				at = &sel->next;
				continue;
			}
			if (w->sels[i++].live)
				at = &sel->next;
			else
				*at = sel->next;
		}
	}
}

/* Every element of the document the node is in, in document order, with
 * each left as its subtree ends. */
static void bound_match_cost(fz_context *ctx, css_sheet *css, fz_xml *node)
{
	weighing w;
	fz_xml *top = fz_xml_root(node), *x;
	memset(&w, 0, sizeof w);
	w.ctx = ctx;
	fz_var(w);
	fz_try(ctx)
	{
		list_selectors(ctx, css, &w);
		x = top;
		while (x)
		{
			fz_xml *down;
			/* A walk of many elements and few selectors asks the
			 * stop as well. */
			weighed(&w, 1);
			if (fz_xml_tag(x))
				weigh_element(&w, x);
			down = fz_xml_tag(x) ? fz_xml_down(x) : NULL;
			if (down)
			{
				x = down;
				continue;
			}
			/* Up to the first element with a next sibling, leaving
			 * each on the way. */
			for (;;)
			{
				fz_xml *next;
				if (fz_xml_tag(x))
					unweigh_element(&w, x);
				if (x == top)
				{
					x = NULL;
					break;
				}
				if ((next = fz_xml_next(x)) != NULL)
				{
					x = next;
					break;
				}
				x = fz_xml_up(x);
			}
		}
	}
	fz_always(ctx)
	{
		if (w.dropped)
			unlink_left_out(css, &w);
		fz_free(ctx, w.sels);
		fz_free(ctx, w.steps);
		fz_free(ctx, w.sums);
		fz_free(ctx, w.f);
		fz_free(ctx, w.heap);
	}
	fz_catch(ctx)
		fz_rethrow(ctx);
	if (w.dropped)
	{
		left_out |= QN_CSS_LEFT_OUT_COST;
		fz_warn(ctx, "left out %d selectors costlier to match than %g steps on one element", w.dropped,
			(double)QN_CSS_MATCH_COST_LIMIT);
	}
}

/* The engine matches each element of a chapter as it builds the chapter's
 * boxes, and an element no style shows builds nothing that would ask the
 * stop: the stop is asked before each, whose match costs at most the
 * bound. */
void __wrap_fz_match_css(fz_context *ctx, void *match, void *up, void *css, fz_xml *node)
{
	qn_engine_stop_if_due(ctx);
	if (css && css == unweighed)
	{
		/* Weighed again at the next match should this one stop. */
		bound_match_cost(ctx, css, node);
		unweighed = NULL;
	}
	__real_fz_match_css(ctx, match, up, css, node);
}
