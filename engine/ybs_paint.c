/*
 * Turns SWF shape lines into the drawer's gfxline lists or into engine paths, and paints paths
 * through device calls for solid fills, strokes, clips, bitmaps, gradients and text. Shape line
 * coordinates are twips, divided by 20 into points, and only lines matching the requested fill or
 * line style are drawn. The code reads a ybs_matrix as x' = a·x + b·y + c and y' = d·x + e·y + f.
 */
#include "ybs.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

/* SWF shape lines to outlines and engine paths, and the device calls that
 * paint them. Quadratic SWF edges become cubic curves. */

static const char *no_moveto_warning = "Warning: Shape doesn't start with a moveTo\n";

/* Transforms every line in place, both its end point and its control point, whatever the line's
   type. */
void ybs_transform_shape_lines(swf_shapeline *lines, const swf_matrix *m)
{
	for (; lines; lines = lines->next)
	{
		swf_matrix_apply(m, lines->x, lines->y, &lines->x, &lines->y);
		swf_matrix_apply(m, lines->sx, lines->sy, &lines->sx, &lines->sy);
	}
}

/* A line belongs to a style when either of its fill sides matches the fill style, or its line
   style matches. */
static int line_matches(const swf_shapeline *l, int linestyle, int fillstyle)
{
	return l->fillstyle0 == fillstyle || l->fillstyle1 == fillstyle || l->linestyle == linestyle;
}

/* Builds a gfxline list in points from the matching lines. Movetos are not copied. Instead, a
   moveto to the previous line's end is inserted only when the pen is not already there, so
   consecutive matching lines join into one subpath. On error, the drawer's partial result is
   discarded. */
swf_gfxline *ybs_shape_lines_to_gfxline(fz_context *ctx, const swf_shapeline *lines, int linestyle, int fillstyle)
{
	swf_gfxdrawer d;
	const swf_shapeline *l = lines;
	/* Twips; the last point starts where no line can have ended. */
	int64_t lastx = lines ? (int64_t)lines->x + 1 : 1, lasty = 0;
	int32_t prevx = 0, prevy = 0;

	if (lines && lines->type != SWF_MOVETO)
		fputs(no_moveto_warning, stderr);
	swf_gfxdrawer_init(&d);
	fz_var(l);
	fz_var(lastx);
	fz_var(lasty);
	fz_var(prevx);
	fz_var(prevy);
	fz_try(ctx)
	{
		for (; l; l = l->next)
		{
			if (l->type != SWF_MOVETO && line_matches(l, linestyle, fillstyle))
			{
				/* A moveto is emitted when the last drawn end differs from the previous line's
				   end, as after lines skipped for another style. */
				if (lastx != prevx || lasty != prevy)
					swf_gfxdrawer_moveto(ctx, &d, prevx / 20.0, prevy / 20.0);
				if (l->type == SWF_SPLINETO)
					swf_gfxdrawer_splineto(ctx, &d, l->sx / 20.0, l->sy / 20.0, l->x / 20.0, l->y / 20.0);
				else
					swf_gfxdrawer_lineto(ctx, &d, l->x / 20.0, l->y / 20.0);
				lastx = l->x;
				lasty = l->y;
			}
			/* The previous end tracks every line, drawn or not, so a moveto after skipped lines
			   lands where the last skipped line ended. */
			prevx = l->x;
			prevy = l->y;
		}
	}
	fz_catch(ctx)
	{
		swf_gfxdrawer_discard(ctx, &d);
		fz_rethrow(ctx);
	}
	return swf_gfxdrawer_result(&d);
}

/* A quadratic from p0 through c to p1 as a cubic. */
static void quad_to_cubic(fz_context *ctx, fz_path *path, double x0, double y0, double cx, double cy, double x1,
                          double y1)
{
	/* Degree elevation puts each cubic control point two thirds of the way from an end toward c:
	   p0 (0,0), c (3,3) and p1 (6,0) give controls (2,2) and (4,2). */
	fz_curveto(ctx, path,
		(float)((x0 + 2 * cx) / 3), (float)((y0 + 2 * cy) / 3),
		(float)((2 * cx + x1) / 3), (float)((2 * cy + y1) / 3),
		(float)x1, (float)y1);
}

/* Converts a gfxline list to a new path offset by (ox, oy); the caller owns the result, which is
   dropped here on error. cx and cy track the current point so that curves start from the previous
   element's end. */
fz_path *ybs_gfxline_to_path(fz_context *ctx, const swf_gfxline *line, double ox, double oy)
{
	fz_path *path = fz_new_path(ctx);
	const swf_gfxline *l = line;
	fz_var(l);
	fz_try(ctx)
	{
		double cx = 0, cy = 0;
		int first = 1;
		for (; l; l = l->next, first = 0)
		{
			double x = l->x + ox, y = l->y + oy;
			switch (l->type)
			{
			case SWF_GFX_MOVETO:
				/* A moveto onto the current point is dropped unless it opens the path, which
				   avoids empty subpaths. */
				if (first || x != cx || y != cy)
					fz_moveto(ctx, path, (float)x, (float)y);
				break;
			case SWF_GFX_LINETO:
				fz_lineto(ctx, path, (float)x, (float)y);
				break;
			default:
				/* Any type other than move and line is drawn as a quadratic through sx and sy. */
				quad_to_cubic(ctx, path, cx, cy, l->sx + ox, l->sy + oy, x, y);
				break;
			}
			cx = x;
			cy = y;
		}
	}
	fz_catch(ctx)
	{
		fz_drop_path(ctx, path);
		fz_rethrow(ctx);
	}
	return path;
}

/* Works like the gfxline conversion but builds a path directly, and keeps every matching moveto,
   so subpaths follow the SWF moves instead of being joined. */
fz_path *ybs_shape_lines_to_path(fz_context *ctx, const swf_shapeline *lines, int linestyle, int fillstyle)
{
	const swf_shapeline *l = lines;
	fz_path *path;
	if (lines && lines->type != SWF_MOVETO)
		fputs(no_moveto_warning, stderr);
	path = fz_new_path(ctx);
	fz_var(l);
	fz_try(ctx)
	{
		double px = 0, py = 0; /* the previous line's end, points */
		for (; l; l = l->next)
		{
			double x = l->x / 20.0, y = l->y / 20.0;
			if (line_matches(l, linestyle, fillstyle))
			{
				if (l->type == SWF_MOVETO)
					fz_moveto(ctx, path, (float)x, (float)y);
				else if (l->type == SWF_LINETO)
					fz_lineto(ctx, path, (float)x, (float)y);
				else
					quad_to_cubic(ctx, path, px, py, l->sx / 20.0, l->sy / 20.0, x, y);
			}
			/* Updated for all lines, so a spline starts at the previous line's end even when that
			   line belongs to another style. */
			px = x;
			py = y;
		}
	}
	fz_catch(ctx)
	{
		fz_drop_path(ctx, path);
		fz_rethrow(ctx);
	}
	return path;
}

/* ---- device calls ------------------------------------------------------------ */

static void rgb_of(swf_rgba c, float rgb[3])
{
	/* Components 0..255 become 0..1; each caller passes alpha separately. */
	rgb[0] = c.r / 255.0f;
	rgb[1] = c.g / 255.0f;
	rgb[2] = c.b / 255.0f;
}

/* Strokes in device RGB with no extra transform; the stroke state is dropped whatever happens. Cap
   and join codes map as 0 to butt and miter, 1 to round and round, and anything else to square and
   bevel; dashes get butt caps. */
void ybs_stroke_path(fz_context *ctx, fz_device *dev, fz_path *path, swf_rgba color, int cap, int join,
                     float width, float miterlimit)
{
	fz_stroke_state *stroke;
	float rgb[3];
	/* A width under 1e-6 points, including 0 and negative widths, draws nothing. */
	if (width < 1e-6f)
		return;
	stroke = fz_new_stroke_state(ctx);
	stroke->start_cap = stroke->end_cap = cap == 0 ? FZ_LINECAP_BUTT : cap == 1 ? FZ_LINECAP_ROUND : FZ_LINECAP_SQUARE;
	stroke->dash_cap = FZ_LINECAP_BUTT;
	stroke->linejoin = join == 0 ? FZ_LINEJOIN_MITER : join == 1 ? FZ_LINEJOIN_ROUND : FZ_LINEJOIN_BEVEL;
	stroke->linewidth = width;
	stroke->miterlimit = miterlimit;
	rgb_of(color, rgb);
	fz_try(ctx)
		fz_stroke_path(ctx, dev, path, stroke, fz_identity, fz_device_rgb(ctx), rgb, color.a / 255.0f,
			fz_default_color_params);
	fz_always(ctx)
		fz_drop_stroke_state(ctx, stroke);
	fz_catch(ctx)
		fz_rethrow(ctx);
}

void ybs_stroke_linestyle(fz_context *ctx, fz_device *dev, fz_path *path, const swf_linestyle *style,
                          const swf_cxform *cx)
{
	swf_rgba c = cx ? swf_cxform_apply(cx, style->color) : style->color;
	/* Line styles always stroke with round caps and joins, the width converted from twips, and the
	   colour passed through the colour transform when one is given. */
	ybs_stroke_path(ctx, dev, path, c, 1, 1, style->width / 20.0f, 0);
}

void ybs_fill_path(fz_context *ctx, fz_device *dev, fz_path *path, swf_rgba color)
{
	float rgb[3];
	rgb_of(color, rgb);
	/* Fills with the even-odd rule, in device RGB, untransformed. */
	fz_fill_path(ctx, dev, path, 1, fz_identity, fz_device_rgb(ctx), rgb, color.a / 255.0f, fz_default_color_params);
}

void ybs_clip_path(fz_context *ctx, fz_device *dev, fz_path *path)
{
	/* Clips with the even-odd rule and no scissor; each clip stays on the device until
	   ybs_pop_clip removes it. */
	fz_clip_path(ctx, dev, path, 1, fz_identity, fz_infinite_rect);
}

void ybs_pop_clip(fz_context *ctx, fz_device *dev)
{
	fz_pop_clip(ctx, dev);
}

/* Image space (unit square, first row on top) to page points: pixel
 * (x, y) goes where the fill matrix puts (x, H - y), half a point right
 * and down, because the rows are stored bottom-up. */
static fz_matrix bitmap_matrix(const ybs_matrix *m, int w, int h)
{
	fz_matrix r;
	/* A 10×10 bitmap with a = e = 1 and b = c = d = f = 0 gives [10 0 0 -10 0.5 10.5], mapping
	   image corner (0,0) to (0.5, 10.5) and (1,1) to (10.5, 0.5). */
	r.a = (float)(m->a * w);
	r.b = (float)(m->d * w);
	r.c = (float)(-m->b * h);
	r.d = (float)(-m->e * h);
	r.e = (float)(m->c + m->b * h + 0.5);
	r.f = (float)(m->f + m->e * h + 0.5);
	return r;
}

void ybs_fill_bitmap(fz_context *ctx, fz_device *dev, fz_path *path, fz_pixmap *pix, const ybs_matrix *m)
{
	fz_image *image;
	fz_matrix ctm = bitmap_matrix(m, fz_pixmap_width(ctx, pix), fz_pixmap_height(ctx, pix));
	(void)path;
	/* Draws the whole image under the bitmap matrix at full opacity; the image made from the
	   pixmap is dropped afterwards. */
	image = fz_new_image_from_pixmap(ctx, pix, NULL);
	fz_try(ctx)
		fz_fill_image(ctx, dev, image, ctm, 1, fz_default_color_params);
	fz_always(ctx)
		fz_drop_image(ctx, image);
	fz_catch(ctx)
		fz_rethrow(ctx);
}

void ybs_fill_bitmap_masked(fz_context *ctx, fz_device *dev, fz_path *path, fz_pixmap *pix, const ybs_matrix *m)
{
	int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
	fz_matrix ctm = bitmap_matrix(m, w, h);
	fz_pixmap *opaque = NULL;
	fz_image *mask = NULL, *image = NULL;
	int pushed = 0;
	(void)path;
	fz_var(opaque);
	fz_var(mask);
	fz_var(image);
	fz_var(pushed);
	fz_try(ctx)
	{
		/* A full mask: the bitmap's own alpha does the masking. */
		opaque = fz_new_pixmap(ctx, NULL, w, h, NULL, 1);
		/* An alpha-only pixmap, with no colour space, cleared to 255 makes a mask that lets every
		   pixel through. */
		fz_clear_pixmap_with_value(ctx, opaque, 255);
		mask = fz_new_image_from_pixmap(ctx, opaque, NULL);
		image = fz_new_image_from_pixmap(ctx, pix, NULL);
		fz_clip_image_mask(ctx, dev, mask, ctm, fz_infinite_rect);
		/* pushed is set right after the clip goes on and cleared just before it is popped, so the
		   catch pops only a clip still on the stack, and never twice. */
		pushed = 1;
		fz_fill_image(ctx, dev, image, ctm, 1, fz_default_color_params);
		pushed = 0;
		fz_pop_clip(ctx, dev);
	}
	fz_always(ctx)
	{
		fz_drop_image(ctx, image);
		fz_drop_image(ctx, mask);
		fz_drop_pixmap(ctx, opaque);
	}
	fz_catch(ctx)
	{
		/* Keep the device's clip stack as it was. */
		if (pushed)
		{
			/* A failure of this pop is only warned about, so the rethrow below still runs. */
			fz_try(ctx)
				fz_pop_clip(ctx, dev);
			fz_catch(ctx)
				fz_warn(ctx, "%s", fz_caught_message(ctx));
		}
		fz_rethrow(ctx);
	}
}

fz_shade *ybs_new_gradient_shade(fz_context *ctx, const ybs_gradient_stop *stops, int linear, const ybs_matrix *m)
{
	fz_shade *shade;
	float prev[4] = {0, 0, 0, 0};
	int prev_end = 0, k, i;

	/* Only 0 (radial) and 1 (linear) are accepted; any other value returns NULL without
	   allocating, and ybs_fill_gradient then draws nothing. */
	if (linear != 0 && linear != 1)
		return NULL;
	/* The shade is built by hand with one reference and a 256-sample function table; extend on
	   both ends paints beyond the axis with the end colours. */
	shade = fz_malloc_struct(ctx, fz_shade);
	FZ_INIT_STORABLE(shade, 1, fz_drop_shade_imp);
	shade->type = linear ? FZ_LINEAR : FZ_RADIAL;
	shade->colorspace = fz_keep_colorspace(ctx, fz_device_rgb(ctx));
	shade->bbox = fz_infinite_rect;
	shade->matrix = fz_identity;
	shade->use_background = 0;
	shade->use_function = 1;
	shade->u.l_or_r.extend[0] = 1;
	shade->u.l_or_r.extend[1] = 1;
	if (linear)
	{
		/* The axis runs from (c - a, f - d) to (c + a, f + d), which is positions -1 and 1 along
		   the matrix x direction, plus the same half-point offset as bitmaps. */
		shade->u.l_or_r.coords[0][0] = (float)(m->c - m->a + 0.5);
		shade->u.l_or_r.coords[0][1] = (float)(m->f - m->d + 0.5);
		shade->u.l_or_r.coords[0][2] = 0;
		shade->u.l_or_r.coords[1][0] = (float)(m->c + m->a + 0.5);
		shade->u.l_or_r.coords[1][1] = (float)(m->f + m->d + 0.5);
		shade->u.l_or_r.coords[1][2] = 0;
	}
	else
	{
		/* Both circles share the centre (c, f) plus half a point; the inner radius is 0 and the
		   outer is the length of (e, a). */
		shade->u.l_or_r.coords[0][0] = shade->u.l_or_r.coords[1][0] = (float)(m->c + 0.5);
		shade->u.l_or_r.coords[0][1] = shade->u.l_or_r.coords[1][1] = (float)(m->f + 0.5);
		shade->u.l_or_r.coords[0][2] = 0;
		shade->u.l_or_r.coords[1][2] = (float)sqrt(m->e * m->e + m->a * m->a);
	}

	/* 256 samples of R, G, B and alpha; the entry after the colour
	 * components is the sample's alpha. Samples after the last stop stay
	 * transparent black. */
	for (; stops; stops = stops->next)
	{
		float cur[4];
		/* Positions map onto the samples: pos 0.5 gives end 128. From about 1.004 up the end
		   exceeds 256, and that stop ends the list. */
		int end = (int)(stops->pos * 256);
		if (end > 256)
			break;
		cur[0] = stops->color.r;
		cur[1] = stops->color.g;
		cur[2] = stops->color.b;
		cur[3] = stops->color.a;
		/* A position below 0 adds no sample; nothing is written outside
		 * the table. */
		for (k = prev_end < 0 ? 0 : prev_end; k < end; k++)
		{
			/* Each sample interpolates from the previous stop's colour, starting from transparent
			   black: stops 0 (black) and 1 (white) give sample 128 at t = 0.5, value 0.5. Equal or
			   falling ends write nothing, so no division by zero occurs. */
			float t = (float)(k - prev_end) / (float)(end - prev_end);
			for (i = 0; i < 4; i++)
				shade->function[k][i] = (prev[i] * (1 - t) + cur[i] * t) / 255.0f;
		}
		memcpy(prev, cur, sizeof prev);
		prev_end = end;
	}
	return shade;
}

void ybs_fill_gradient(fz_context *ctx, fz_device *dev, fz_path *path, const ybs_gradient_stop *stops, int linear,
                       const ybs_matrix *m)
{
	fz_shade *shade = ybs_new_gradient_shade(ctx, stops, linear, m);
	(void)path;
	if (!shade)
		return;
	/* The shade is painted over the current clip area and dropped afterwards. */
	fz_try(ctx)
		fz_fill_shade(ctx, dev, shade, fz_identity, 1, fz_default_color_params);
	fz_always(ctx)
		fz_drop_shade(ctx, shade);
	fz_catch(ctx)
		fz_rethrow(ctx);
}

void ybs_fill_text(fz_context *ctx, fz_device *dev, const int *glyphs, const int *positions, int count,
                   ybs_font *font, float size, float startx, float starty, swf_rgba color, const ybs_matrix *m)
{
	fz_text *text;
	fz_matrix trm;
	float rgb[3];
	int k;
	(void)startx;
	(void)starty;
	/* A font without an engine font draws nothing; a size of 0 would
	 * divide by zero below. */
	if (!font || !font->font || count <= 0 || size == 0)
		return;
	/* The glyph matrix takes the 2×2 part of m, unscaled by size; only the origin moves per glyph. */
	trm.a = (float)m->a;
	trm.b = (float)m->d;
	trm.c = (float)m->b;
	trm.d = (float)m->e;
	rgb_of(color, rgb);
	text = fz_new_text(ctx);
	fz_try(ctx)
	{
		for (k = 0; k < count; k++)
		{
			int gid = glyphs[k];
			/* The Unicode value comes from the font's table when the glyph id lies within it,
			   otherwise it is 0. */
			int ucs = font->unicode && gid >= 0 && gid < font->glyph_count ? font->unicode[gid] : 0;
			/* The origin is the glyph's position divided by size and mapped through m: position
			   200, size 20, a = 1 and d = 0 place it at x = c + 10, y = f. */
			trm.e = (float)(m->a * positions[k] / size + m->c);
			trm.f = (float)(m->d * positions[k] / size + m->f);
			fz_show_glyph(ctx, text, font->font, trm, gid, ucs, 0, 0, FZ_BIDI_NEUTRAL, FZ_LANG_UNSET);
		}
		/* All glyphs are collected into one text object and filled in a single call. */
		fz_fill_text(ctx, dev, text, fz_identity, fz_device_rgb(ctx), rgb, color.a / 255.0f, fz_default_color_params);
	}
	fz_always(ctx)
		fz_drop_text(ctx, text);
	fz_catch(ctx)
		fz_rethrow(ctx);
}
