#include "qn_engine.h"

#include <mupdf/pdf.h>

#include <string.h>

/* The calls below are made at every level of the engine's recursions over
 * a document's nesting (the link routes the engine's calls of them here:
 * see CMakeLists.txt), so each level asks how much stack is used before it
 * goes deeper, and past the budget the work stops (engine_context.c):
 *   fz_pool_alloc  - a stylesheet's selectors, blocks and values, HTML
 *                    boxes, XML built from the HTML parser's tree;
 *   pdf_lex        - PDF arrays and dictionaries inside each other, the
 *                    content of forms, patterns, soft masks and appearances
 *                    drawn inside each other, a calculator's blocks;
 *   fz_xml_down    - SVG, XPS and navigation elements inside each other.
 * The engine's allocations ask as well, for every other level that
 * allocates, and so does every try the engine enters. A calculator function's run and a stitching function's
 * evaluation call nothing at each level: a function is measured whole
 * before the engine loads it. */

fz_jmp_buf *__real_fz_push_try(fz_context *ctx);
fz_jmp_buf *__wrap_fz_push_try(fz_context *ctx);
void *__real_fz_pool_alloc(fz_context *ctx, fz_pool *pool, size_t size);
void *__wrap_fz_pool_alloc(fz_context *ctx, fz_pool *pool, size_t size);
pdf_token __real_pdf_lex(fz_context *ctx, fz_stream *f, pdf_lexbuf *lexbuf);
pdf_token __wrap_pdf_lex(fz_context *ctx, fz_stream *f, pdf_lexbuf *lexbuf);
fz_xml *__real_fz_xml_down(fz_xml *item);
fz_xml *__wrap_fz_xml_down(fz_xml *item);
pdf_function *__real_pdf_load_function(fz_context *ctx, pdf_obj *ref, int in, int out);
pdf_function *__wrap_pdf_load_function(fz_context *ctx, pdf_obj *ref, int in, int out);

/* Most of the engine's recursions over a document's objects (forms,
 * patterns, soft masks and appearances drawn inside each other, arrays and
 * dictionaries, XPS canvases and brushes, stitching functions, navigation
 * points) enter a try at every level, and the engine refuses a try past its
 * 256th inside each other: the work at hand stops there, as nested too
 * deep, rather than going on without what failed. No real document nests
 * its tries a tenth as deep. */
/* A try is also where the engine's loops that allocate nothing pass: every
 * refill of a stream's buffer (inflating, decoding, the lexer reading
 * padding) enters one. While the work at hand is stopped a try fails at
 * once, as the engine's own try past its last level does: the body is not
 * run and the catch gets an abort, so a read ends as at the stream's end
 * and every caller above unwinds. */
fz_jmp_buf *__wrap_fz_push_try(fz_context *ctx)
{
	fz_error_context *err = &ctx->error;
	fz_jmp_buf *buf;
	int due;
	if (err->top + 2 >= err->stack_base + nelem(err->stack))
		qn_engine_stop_nested(ctx);
	due = qn_engine_work_due(ctx);
	buf = __real_fz_push_try(ctx);
	if (due && err->top->state == 0)
	{
		fz_strlcpy(err->message, "work stopped", sizeof err->message);
		err->top->state = 2;
		err->top->code = FZ_ERROR_ABORT;
	}
	return buf;
}

/* These two are also steps of the engine's walks that allocate from a
 * pool's chunk or a lexer's buffer (boxes built, tokens read): each asks
 * whether the work is to stop. */
void *__wrap_fz_pool_alloc(fz_context *ctx, fz_pool *pool, size_t size)
{
	if (qn_engine_stack_passed())
		qn_engine_refuse_nesting(ctx);
	qn_engine_stop_if_due(ctx);
	return __real_fz_pool_alloc(ctx, pool, size);
}

pdf_token __wrap_pdf_lex(fz_context *ctx, fz_stream *f, pdf_lexbuf *lexbuf)
{
	if (qn_engine_stack_passed())
		qn_engine_refuse_nesting(ctx);
	qn_engine_stop_if_due(ctx);
	return __real_pdf_lex(ctx, f, lexbuf);
}

/* No context to throw with: the element is taken as empty, and the work
 * is stopped at its next allocation or look at its state. */
fz_xml *__wrap_fz_xml_down(fz_xml *item)
{
	if (qn_engine_stack_passed())
		return NULL;
	return __real_fz_xml_down(item);
}

/* How deep a calculator's blocks nest ("{" inside "{"), up to just past
 * limit. Its operators hold no braces, and a comment runs to the line's
 * end. */
static int brace_nesting(fz_context *ctx, fz_stream *in, int limit)
{
	unsigned char buf[4096];
	int depth = 0, most = 0, comment = 0;
	size_t n, i;
	while (most <= limit && (n = fz_read(ctx, in, buf, sizeof buf)) > 0)
		for (i = 0; i < n; i++)
		{
			int c = buf[i];
			if (comment)
				comment = c != '\r' && c != '\n';
			else if (c == '%')
				comment = 1;
			else if (c == '{' && ++depth > most)
				most = depth;
			else if (c == '}' && depth > 0)
				depth--;
		}
	return most;
}

static int calculator_nesting(fz_context *ctx, pdf_obj *function, int limit)
{
	int most = 0;
	fz_stream *in = pdf_open_stream(ctx, function);
	fz_var(most);
	fz_try(ctx)
		most = brace_nesting(ctx, in, limit);
	fz_always(ctx)
		fz_drop_stream(ctx, in);
	fz_catch(ctx)
		fz_rethrow(ctx);
	/* A read cut short by a stop says nothing of the function. */
	qn_engine_stop_if_due(ctx);
	return most;
}

/* Distinct functions looked at for one load at most, and references
 * followed: a real function tree is a few. */
#define FUNCTION_VISITS_MAX 10000
#define FUNCTION_REFERENCES_MAX 1000000

/* The heights of the functions of one check measured so far, by object
 * number: a function shared by many stitching functions, or many times by
 * one, is measured once. */
typedef struct
{
	int num;
	int height;
} measured_function;

#define MEASURED_SLOTS 16384 /* a power of two, well above FUNCTION_VISITS_MAX */

static int measured_height(const measured_function *slots, int num)
{
	unsigned i = (unsigned)num * 2654435761u;
	if (!slots || num <= 0)
		return -1;
	for (;; i++)
	{
		const measured_function *m = &slots[i & (MEASURED_SLOTS - 1)];
		if (m->num == num)
			return m->height;
		if (m->num == 0)
			return -1;
	}
}

static void remember_height(measured_function *slots, int num, int height)
{
	unsigned i = (unsigned)num * 2654435761u;
	for (;; i++)
	{
		measured_function *m = &slots[i & (MEASURED_SLOTS - 1)];
		if (m->num == 0 || m->num == num)
		{
			m->num = num;
			m->height = height;
			return;
		}
	}
}

/* Whether the function tree at root nests past QN_PDF_FUNCTION_MAX_NESTING,
 * counting a stitching function as one level above its functions and a
 * calculator by its blocks: a depth-first walk that measures every
 * function's height once (a function already on the path is not followed
 * again: the engine refuses that cycle), asking between its steps whether
 * the work is to stop. */
static int function_nests_too_deep(fz_context *ctx, pdf_obj *root)
{
	struct level
	{
		pdf_obj *fn;
		int next;
		int height;
	} *path = NULL;
	measured_function *memo = NULL;
	int len = 0, visits = 0, references = 0, deep = 0;
	fz_var(path);
	fz_var(memo);
	fz_var(len);
	fz_var(visits);
	fz_var(references);
	fz_var(deep);
	fz_try(ctx)
	{
		path = fz_malloc_array(ctx, QN_PDF_FUNCTION_MAX_NESTING + 1, struct level);
		if (!pdf_mark_obj(ctx, root))
		{
			path[0].fn = root;
			path[0].next = 0;
			path[0].height = 0;
			len = 1;
		}
		while (len > 0 && !deep)
		{
			struct level *top = &path[len - 1];
			int type = pdf_dict_get_int(ctx, top->fn, PDF_NAME(FunctionType));
			pdf_obj *subs;
			if ((++references & 255) == 0)
				qn_engine_stop_if_due(ctx);
			if (top->next == 0)
			{
				if (++visits > FUNCTION_VISITS_MAX)
				{
					deep = 1;
					break;
				}
				if (type == 4 && pdf_is_stream(ctx, top->fn))
				{
					top->height = calculator_nesting(ctx, top->fn, QN_PDF_FUNCTION_MAX_NESTING);
					if (len - 1 + top->height > QN_PDF_FUNCTION_MAX_NESTING)
					{
						deep = 1;
						break;
					}
				}
			}
			subs = type == 3 ? pdf_dict_get(ctx, top->fn, PDF_NAME(Functions)) : NULL;
			if (top->next < pdf_array_len(ctx, subs))
			{
				pdf_obj *sub = pdf_array_get(ctx, subs, top->next++);
				int known = measured_height(memo, pdf_to_num(ctx, sub));
				if (references > FUNCTION_REFERENCES_MAX)
				{
					deep = 1;
					break;
				}
				if (known >= 0)
				{
					if (top->height < known + 1)
						top->height = known + 1;
					if (len - 1 + top->height > QN_PDF_FUNCTION_MAX_NESTING)
						deep = 1;
					continue;
				}
				if (!pdf_is_dict(ctx, sub) || pdf_mark_obj(ctx, sub))
					continue;
				if (len > QN_PDF_FUNCTION_MAX_NESTING)
				{
					pdf_unmark_obj(ctx, sub);
					deep = 1;
					break;
				}
				path[len].fn = sub;
				path[len].next = 0;
				path[len].height = 0;
				len++;
			}
			else
			{
				int num = pdf_to_num(ctx, top->fn);
				int height = top->height;
				pdf_unmark_obj(ctx, top->fn);
				len--;
				if (num > 0)
				{
					if (!memo)
						memo = fz_calloc(ctx, MEASURED_SLOTS, sizeof *memo);
					remember_height(memo, num, height);
				}
				if (len > 0 && path[len - 1].height < height + 1)
				{
					path[len - 1].height = height + 1;
					if (len - 1 + path[len - 1].height > QN_PDF_FUNCTION_MAX_NESTING)
						deep = 1;
				}
			}
		}
	}
	fz_always(ctx)
	{
		while (len > 0)
			pdf_unmark_obj(ctx, path[--len].fn);
		fz_free(ctx, path);
		fz_free(ctx, memo);
	}
	fz_catch(ctx)
		fz_rethrow(ctx);
	return deep;
}

pdf_function *__wrap_pdf_load_function(fz_context *ctx, pdf_obj *ref, int in, int out)
{
	if (function_nests_too_deep(ctx, ref))
		qn_engine_refuse_nesting(ctx);
	return __real_pdf_load_function(ctx, ref, in, out);
}
