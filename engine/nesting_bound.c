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
fz_jmp_buf *__wrap_fz_push_try(fz_context *ctx)
{
	fz_error_context *err = &ctx->error;
	if (err->top + 2 >= err->stack_base + nelem(err->stack))
		qn_engine_stop_nested(ctx);
	return __real_fz_push_try(ctx);
}

void *__wrap_fz_pool_alloc(fz_context *ctx, fz_pool *pool, size_t size)
{
	if (qn_engine_stack_passed())
		qn_engine_refuse_nesting(ctx);
	return __real_fz_pool_alloc(ctx, pool, size);
}

pdf_token __wrap_pdf_lex(fz_context *ctx, fz_stream *f, pdf_lexbuf *lexbuf)
{
	if (qn_engine_stack_passed())
		qn_engine_refuse_nesting(ctx);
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
	return most;
}

/* Functions looked at for one load at most: a real one is a few; past
 * this the functions are shared so often that looking costs too much. */
#define FUNCTION_VISITS_MAX 10000

/* Whether the function tree at root nests past QN_PDF_FUNCTION_MAX_NESTING:
 * a depth-first walk of its stitching functions' functions, a calculator's
 * blocks counted below the stitching levels above it. A function already
 * on the path is not followed again (the engine refuses that cycle). */
static int function_nests_too_deep(fz_context *ctx, pdf_obj *root)
{
	struct level
	{
		pdf_obj *fn;
		int next;
	} *path = NULL;
	int len = 0, visits = 0, deep = 0;
	fz_var(path);
	fz_var(len);
	fz_var(visits);
	fz_var(deep);
	fz_try(ctx)
	{
		path = fz_malloc_array(ctx, QN_PDF_FUNCTION_MAX_NESTING + 1, struct level);
		if (!pdf_mark_obj(ctx, root))
		{
			path[0].fn = root;
			path[0].next = 0;
			len = 1;
		}
		while (len > 0 && !deep)
		{
			struct level *top = &path[len - 1];
			int type = pdf_dict_get_int(ctx, top->fn, PDF_NAME(FunctionType));
			pdf_obj *subs;
			if (top->next == 0)
			{
				if (++visits > FUNCTION_VISITS_MAX)
				{
					deep = 1;
					break;
				}
				if (type == 4 && pdf_is_stream(ctx, top->fn))
				{
					int room = QN_PDF_FUNCTION_MAX_NESTING - (len - 1);
					if (calculator_nesting(ctx, top->fn, room) > room)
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
				len++;
			}
			else
			{
				pdf_unmark_obj(ctx, top->fn);
				len--;
			}
		}
	}
	fz_always(ctx)
	{
		while (len > 0)
			pdf_unmark_obj(ctx, path[--len].fn);
		fz_free(ctx, path);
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
