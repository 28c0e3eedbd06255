#include "qn_engine.h"

#include <mupdf/pdf.h>

#include <string.h>

/* The engine follows a document's nesting by recursion and bounds none of
 * it. Most of those recursions (forms, patterns, soft masks and appearances
 * drawn inside each other, arrays and dictionaries, XPS canvases and
 * brushes, stitching functions, navigation points) enter a try at every
 * level, and the engine refuses a try past its 256th inside each other:
 * the work at hand stops there, as nested too deep, rather than going on
 * without what failed. No real document nests its tries a tenth as deep.
 * Recursions that enter no try run until the thread's stack ends: in a
 * document's worker process that is told as nested too deep too
 * (StackOverflow.h). A calculator function's run and a stitching
 * function's evaluation are measured whole before the engine loads them. */

fz_jmp_buf *__real_fz_push_try(fz_context *ctx);
fz_jmp_buf *__wrap_fz_push_try(fz_context *ctx);
pdf_function *__real_pdf_load_function(fz_context *ctx, pdf_obj *ref, int in, int out);
pdf_function *__wrap_pdf_load_function(fz_context *ctx, pdf_obj *ref, int in, int out);

fz_jmp_buf *__wrap_fz_push_try(fz_context *ctx)
{
	fz_error_context *err = &ctx->error;
	if (err->top + 2 >= err->stack_base + nelem(err->stack))
		qn_engine_stop_nested(ctx);
	return __real_fz_push_try(ctx);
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
	{
		/* A calculator may be padded with gigabytes that inflate from a
		 * few: the stop is asked between reads. */
		qn_engine_stop_if_due(ctx);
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
