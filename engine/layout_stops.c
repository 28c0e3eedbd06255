#include "qn_engine.h"

#include <math.h>

/* The engine lays a reflowable chapter out by walks over its boxes that
 * neither allocate nor enter a try at each box (a chapter of empty blocks
 * or bare inline elements, laid out again at every change of font size or
 * page size), so neither asks the work's stop there. The link routes the
 * calls below here (see CMakeLists.txt); while a layout runs on this
 * thread, calls the walk makes at every box ask the stop now and then:
 *   fmodf              - every block placed (its spacing against the page
 *                        height), every line flushed;
 *   fz_from_css_number - every flow and inline box, every word measured.
 * The styles pass that comes first (each box's size, margins and padding
 * worked out again) is left to finish: the engine marks the chapter as
 * restyled before it, so one cut short would leave boxes of the old size
 * for good. It is one visit of each box, which the chapter's memory
 * bound keeps small. */

typedef struct
{
	float value;
	int unit;
} css_number;

void __real_fz_layout_html(fz_context *ctx, void *html, float w, float h, float em);
void __wrap_fz_layout_html(fz_context *ctx, void *html, float w, float h, float em);
float __real_fmodf(float x, float y);
float __wrap_fmodf(float x, float y);
float __real_fz_from_css_number(css_number number, float em, float percent_value, float auto_value);
float __wrap_fz_from_css_number(css_number number, float em, float percent_value, float auto_value);
float __real_fz_from_css_number_scale(css_number number, float scale);
float __wrap_fz_from_css_number_scale(css_number number, float scale);

/* The context of the layout under way on this thread, and whether it is
 * past its styles pass: the first block it places says so. */
static _Thread_local fz_context *laying_out;
static _Thread_local int placing;
static _Thread_local unsigned steps;

/* The stop is asked at one step in 16: a few nanoseconds spread over the
 * boxes, and far more often than its time is read (qn_engine_work_due). */
static void step(void)
{
	if (laying_out && placing && (++steps & 15) == 0)
		qn_engine_stop_if_due(laying_out);
}

void __wrap_fz_layout_html(fz_context *ctx, void *html, float w, float h, float em)
{
	fz_context *was = laying_out;
	int was_placing = placing;
	laying_out = ctx;
	placing = 0;
	fz_try(ctx)
		__real_fz_layout_html(ctx, html, w, h, em);
	fz_always(ctx)
	{
		laying_out = was;
		placing = was_placing;
	}
	fz_catch(ctx)
		fz_rethrow(ctx);
}

float __wrap_fmodf(float x, float y)
{
	if (laying_out)
	{
		placing = 1;
		step();
	}
	return __real_fmodf(x, y);
}

float __wrap_fz_from_css_number(css_number number, float em, float percent_value, float auto_value)
{
	step();
	return __real_fz_from_css_number(number, em, percent_value, auto_value);
}

float __wrap_fz_from_css_number_scale(css_number number, float scale)
{
	step();
	return __real_fz_from_css_number_scale(number, scale);
}
