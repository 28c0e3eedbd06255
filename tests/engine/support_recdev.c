/*
 * Implements the recording device. Each callback appends one rd_call through add_call and fills
 * the fields that apply to its kind. Clip calls raise the depth and pop_clip lowers it. Paths are
 * walked into op lists and text spans into glyph lists, both grown with the engine's allocator and
 * freed by rd_drop. add_call is also where fail_at makes a chosen call throw before anything is
 * recorded.
 */
#include "support_recdev.h"

#include <string.h>

static rd_call *add_call(fz_context *ctx, rd_device *d, rd_kind kind)
{
	rd_call *c;
	/* The check comes before the call is added, so with fail_at 3 the third call throws and count
	   stays at 2. */
	if (d->fail_at > 0 && d->count + 1 == d->fail_at)
		fz_throw(ctx, FZ_ERROR_GENERIC, "recording device failure");
	if (d->count == d->cap)
	{
		/* Capacity starts at 16 and doubles: 16, 32, 64. */
		int cap = d->cap ? d->cap * 2 : 16;
		d->calls = fz_realloc_array(ctx, d->calls, cap, rd_call);
		d->cap = cap;
	}
	c = &d->calls[d->count++];
	/* Fields a kind does not set read as zero, and the op and glyph lists as null; only ctm gets a
	   non-zero default. */
	memset(c, 0, sizeof *c);
	c->kind = kind;
	/* Depth is taken before any push, so a clip call records the clips that were open before it. */
	c->depth = d->depth;
	c->ctm = fz_identity;
	return c;
}

static void push(rd_device *d)
{
	/* Counts every push and keeps the highest depth reached. */
	d->depth++;
	d->pushes++;
	if (d->depth > d->max_depth)
		d->max_depth = d->depth;
}

static void set_color(fz_context *ctx, rd_call *c, fz_colorspace *cs, const float *color, float alpha)
{
	/* A null colourspace records no components. */
	int i, n = cs ? fz_colorspace_n(ctx, cs) : 0;
	/* rgb is set only for the device RGB space itself, not for other three-component spaces. */
	c->rgb = cs == fz_device_rgb(ctx);
	c->ncolor = n;
	/* At most four components fit in color, while ncolor keeps the full count. */
	for (i = 0; i < n && i < 4; i++)
		c->color[i] = color[i];
	c->alpha = alpha;
}

/* ---- paths ---- */

static void add_op(fz_context *ctx, rd_call *c, char op, int n, const float *p)
{
	/* Grows the array by one entry per op; an op's unused coordinates stay zero. */
	c->ops = fz_realloc_array(ctx, c->ops, c->nops + 1, rd_path_op);
	memset(&c->ops[c->nops], 0, sizeof c->ops[0]);
	c->ops[c->nops].op = op;
	memcpy(c->ops[c->nops].p, p, sizeof(float) * (size_t)n);
	c->nops++;
}

static void w_moveto(fz_context *ctx, void *arg, float x, float y)
{
	float p[2] = {x, y};
	add_op(ctx, arg, 'M', 2, p);
}

static void w_lineto(fz_context *ctx, void *arg, float x, float y)
{
	float p[2] = {x, y};
	add_op(ctx, arg, 'L', 2, p);
}

static void w_curveto(fz_context *ctx, void *arg, float x1, float y1, float x2, float y2, float x3, float y3)
{
	float p[6] = {x1, y1, x2, y2, x3, y3};
	add_op(ctx, arg, 'C', 6, p);
}

static void w_closepath(fz_context *ctx, void *arg)
{
	add_op(ctx, arg, 'Z', 0, NULL);
}

static void w_quadto(fz_context *ctx, void *arg, float x1, float y1, float x2, float y2)
{
	float p[4] = {x1, y1, x2, y2};
	add_op(ctx, arg, 'Q', 4, p);
}

/* Only move, line, cubic, close and quad are recorded; the other walker entries are null. */
static const fz_path_walker walker = {w_moveto, w_lineto, w_curveto, w_closepath, w_quadto, NULL, NULL, NULL};

static void record_path(fz_context *ctx, rd_call *c, const fz_path *path)
{
	/* A null path leaves the call with no ops. */
	if (path)
		fz_walk_path(ctx, path, &walker, c);
}

/* ---- text ---- */

static void record_text(fz_context *ctx, rd_call *c, const fz_text *text)
{
	const fz_text_span *span;
	for (span = text ? text->head : NULL; span; span = span->next)
	{
		int i;
		/* Set once per span, so a text of several spans keeps the font of its last span. */
		c->font = span->font;
		for (i = 0; i < span->len; i++)
		{
			rd_glyph *g;
			c->glyphs = fz_realloc_array(ctx, c->glyphs, c->nglyphs + 1, rd_glyph);
			g = &c->glyphs[c->nglyphs++];
			g->gid = span->items[i].gid;
			g->ucs = span->items[i].ucs;
			/* Each glyph takes the span's matrix, with the translation replaced by the glyph's own
			   origin. */
			g->trm = span->trm;
			g->trm.e = span->items[i].x;
			g->trm.f = span->items[i].y;
		}
	}
}

/* ---- device callbacks ---- */

#define DEV(dev) ((rd_device *)(dev))

static void rd_fill_path(fz_context *ctx, fz_device *dev, const fz_path *path, int even_odd, fz_matrix ctm,
                         fz_colorspace *cs, const float *color, float alpha, fz_color_params cp)
{
	rd_call *c = add_call(ctx, DEV(dev), RD_FILL_PATH);
	(void)cp;
	c->even_odd = even_odd;
	c->ctm = ctm;
	set_color(ctx, c, cs, color, alpha);
	record_path(ctx, c, path);
}

static void rd_stroke_path(fz_context *ctx, fz_device *dev, const fz_path *path, const fz_stroke_state *stroke,
                           fz_matrix ctm, fz_colorspace *cs, const float *color, float alpha, fz_color_params cp)
{
	rd_call *c = add_call(ctx, DEV(dev), RD_STROKE_PATH);
	(void)cp;
	c->ctm = ctm;
	/* The stroke state is copied by value into the call. */
	c->stroke = *stroke;
	set_color(ctx, c, cs, color, alpha);
	record_path(ctx, c, path);
}

static void rd_clip_path(fz_context *ctx, fz_device *dev, const fz_path *path, int even_odd, fz_matrix ctm,
                         fz_rect scissor)
{
	rd_call *c = add_call(ctx, DEV(dev), RD_CLIP_PATH);
	c->even_odd = even_odd;
	c->ctm = ctm;
	c->scissor = scissor;
	record_path(ctx, c, path);
	/* Every clip kind pushes after recording; rd_pop_clip is the only place the depth falls. */
	push(DEV(dev));
}

static void rd_clip_stroke_path(fz_context *ctx, fz_device *dev, const fz_path *path, const fz_stroke_state *stroke,
                                fz_matrix ctm, fz_rect scissor)
{
	rd_call *c = add_call(ctx, DEV(dev), RD_CLIP_STROKE_PATH);
	c->ctm = ctm;
	c->stroke = *stroke;
	c->scissor = scissor;
	record_path(ctx, c, path);
	push(DEV(dev));
}

static void rd_fill_text(fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm, fz_colorspace *cs,
                         const float *color, float alpha, fz_color_params cp)
{
	rd_call *c = add_call(ctx, DEV(dev), RD_FILL_TEXT);
	(void)cp;
	c->ctm = ctm;
	set_color(ctx, c, cs, color, alpha);
	record_text(ctx, c, text);
}

static void rd_stroke_text(fz_context *ctx, fz_device *dev, const fz_text *text, const fz_stroke_state *stroke,
                           fz_matrix ctm, fz_colorspace *cs, const float *color, float alpha, fz_color_params cp)
{
	rd_call *c = add_call(ctx, DEV(dev), RD_STROKE_TEXT);
	(void)stroke;
	(void)cp;
	c->ctm = ctm;
	set_color(ctx, c, cs, color, alpha);
	record_text(ctx, c, text);
}

static void rd_clip_text(fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm, fz_rect scissor)
{
	rd_call *c = add_call(ctx, DEV(dev), RD_CLIP_TEXT);
	c->ctm = ctm;
	c->scissor = scissor;
	record_text(ctx, c, text);
	push(DEV(dev));
}

static void rd_clip_stroke_text(fz_context *ctx, fz_device *dev, const fz_text *text, const fz_stroke_state *stroke,
                                fz_matrix ctm, fz_rect scissor)
{
	rd_call *c = add_call(ctx, DEV(dev), RD_CLIP_STROKE_TEXT);
	(void)stroke;
	c->ctm = ctm;
	c->scissor = scissor;
	record_text(ctx, c, text);
	push(DEV(dev));
}

static void rd_ignore_text(fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm)
{
	rd_call *c = add_call(ctx, DEV(dev), RD_IGNORE_TEXT);
	c->ctm = ctm;
	record_text(ctx, c, text);
}

static void rd_fill_shade(fz_context *ctx, fz_device *dev, fz_shade *shade, fz_matrix ctm, float alpha,
                          fz_color_params cp)
{
	rd_call *c = add_call(ctx, DEV(dev), RD_FILL_SHADE);
	int k, i;
	(void)cp;
	c->ctm = ctm;
	c->alpha = alpha;
	c->rgb = shade->colorspace == fz_device_rgb(ctx);
	c->shade_type = shade->type;
	c->shade_use_function = shade->use_function;
	c->shade_matrix = shade->matrix;
	/* Here scissor holds the shading's bounds, not a clip rectangle. */
	c->scissor = shade->bbox;
	/* Coords and extend are copied only for linear and radial shadings; other types leave them
	   zero. */
	if (shade->type == FZ_LINEAR || shade->type == FZ_RADIAL)
	{
		memcpy(c->coords, shade->u.l_or_r.coords, sizeof c->coords);
		c->extend[0] = shade->u.l_or_r.extend[0];
		c->extend[1] = shade->u.l_or_r.extend[1];
	}
	/* The 256 function samples, four values each, are copied only when the shading uses a
	   function. */
	if (shade->use_function)
		for (k = 0; k < 256; k++)
			for (i = 0; i < 4; i++)
				c->samples[k][i] = shade->function[k][i];
}

static void rd_fill_image(fz_context *ctx, fz_device *dev, fz_image *img, fz_matrix ctm, float alpha,
                          fz_color_params cp)
{
	rd_call *c = add_call(ctx, DEV(dev), RD_FILL_IMAGE);
	(void)cp;
	c->ctm = ctm;
	c->alpha = alpha;
	c->img_w = img->w;
	c->img_h = img->h;
	c->img_n = img->n;
	/* img_alpha marks an image that has no colourspace. */
	c->img_alpha = img->colorspace == NULL;
}

static void rd_fill_image_mask(fz_context *ctx, fz_device *dev, fz_image *img, fz_matrix ctm, fz_colorspace *cs,
                               const float *color, float alpha, fz_color_params cp)
{
	rd_call *c = add_call(ctx, DEV(dev), RD_FILL_IMAGE_MASK);
	(void)cp;
	c->ctm = ctm;
	set_color(ctx, c, cs, color, alpha);
	c->img_w = img->w;
	c->img_h = img->h;
}

static void rd_clip_image_mask(fz_context *ctx, fz_device *dev, fz_image *img, fz_matrix ctm, fz_rect scissor)
{
	rd_call *c = add_call(ctx, DEV(dev), RD_CLIP_IMAGE_MASK);
	c->ctm = ctm;
	c->scissor = scissor;
	c->img_w = img->w;
	c->img_h = img->h;
	c->img_n = img->n;
	c->img_alpha = img->colorspace == NULL;
	push(DEV(dev));
}

static void rd_pop_clip(fz_context *ctx, fz_device *dev)
{
	rd_device *d = DEV(dev);
	/* The pop is recorded before the depth falls, so it carries the depth of the clip it closes;
	   if add_call throws, pops and depth stay unchanged. */
	add_call(ctx, d, RD_POP_CLIP);
	d->pops++;
	/* A pop with no clip open keeps depth at zero and counts an underflow instead. */
	if (d->depth > 0)
		d->depth--;
	else
		d->underflows++;
}

static void rd_drop(fz_context *ctx, fz_device *dev)
{
	rd_device *d = DEV(dev);
	int i;
	/* Frees each call's ops and glyphs, then the array; the device itself is freed by the engine
	   after this callback. */
	for (i = 0; i < d->count; i++)
	{
		fz_free(ctx, d->calls[i].ops);
		fz_free(ctx, d->calls[i].glyphs);
	}
	fz_free(ctx, d->calls);
}

rd_device *rd_new_device(fz_context *ctx)
{
	/* The allocation is zeroed, so counters and fail_at start at zero, and callbacks not set here
	   stay unset. */
	rd_device *d = fz_new_derived_device(ctx, rd_device);
	d->super.fill_path = rd_fill_path;
	d->super.stroke_path = rd_stroke_path;
	d->super.clip_path = rd_clip_path;
	d->super.clip_stroke_path = rd_clip_stroke_path;
	d->super.fill_text = rd_fill_text;
	d->super.stroke_text = rd_stroke_text;
	d->super.clip_text = rd_clip_text;
	d->super.clip_stroke_text = rd_clip_stroke_text;
	d->super.ignore_text = rd_ignore_text;
	d->super.fill_shade = rd_fill_shade;
	d->super.fill_image = rd_fill_image;
	d->super.fill_image_mask = rd_fill_image_mask;
	d->super.clip_image_mask = rd_clip_image_mask;
	d->super.pop_clip = rd_pop_clip;
	d->super.drop_device = rd_drop;
	return d;
}
