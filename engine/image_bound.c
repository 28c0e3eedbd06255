#include "qn_engine.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

/* Every image the engine makes from a file's bytes (comic pages, EPUB and
 * HTML images, XPS, image documents) comes through here: the link routes
 * the engine's calls of fz_new_image_from_buffer to the wrapper below. An
 * image is bounded as a PDF's is, by the memory of the work that draws it:
 * what fits draws, whatever holds it. Only an image whose header the
 * engine refuses to read for its size ("image dimensions might overflow")
 * is not kept: a placeholder of its size stands in, and draws a grey panel
 * that says why, so the page keeps its layout and tells the reader. A
 * comic page whose image cannot be decoded draws the same panel with its
 * reason (qn_new_panel_image, qn_image_or_panel). */

fz_image *__real_fz_new_image_from_buffer(fz_context *ctx, fz_buffer *buffer);
fz_image *__wrap_fz_new_image_from_buffer(fz_context *ctx, fz_buffer *buffer);

/* Its drawing is never larger than this on either side: it only says why. */
#define PLACEHOLDER_SIDE 1024

typedef struct
{
	fz_image super;
	char message[160];
} refused_image;

/* A panel of the image's proportions, at most PLACEHOLDER_SIDE a side,
 * with the message across it. */
static fz_pixmap *draw_panel(fz_context *ctx, fz_image *image, const char *message)
{
	float scale = 1;
	int side = image->w > image->h ? image->w : image->h;
	int w, h;
	fz_pixmap *pix = NULL;
	fz_font *font = NULL;
	fz_text *text = NULL;
	fz_device *dev = NULL;
	fz_var(pix);
	fz_var(font);
	fz_var(text);
	fz_var(dev);
	if (side > PLACEHOLDER_SIDE)
		scale = (float)PLACEHOLDER_SIDE / side;
	w = (int)(image->w * scale);
	h = (int)(image->h * scale);
	if (w < 1)
		w = 1;
	if (h < 1)
		h = 1;
	fz_try(ctx)
	{
		const float grey[3] = {0.4f, 0.4f, 0.4f};
		fz_matrix trm, end;
		float size, width;
		pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, NULL, 0);
		fz_clear_pixmap_with_value(ctx, pix, 0xE8);
		font = fz_new_cjk_font(ctx, FZ_ADOBE_GB);
		/* One line across nine tenths of the width, at most half the height. */
		end = fz_measure_string(ctx, font, fz_identity, message, 0, 0, FZ_BIDI_LTR, FZ_LANG_zh_Hans);
		width = end.e > 0 ? end.e : 1;
		size = w * 0.9f / width;
		if (size > h * 0.5f)
			size = h * 0.5f;
		trm = fz_scale(size, -size);
		trm.e = (w - width * size) / 2;
		trm.f = (h + size * 0.7f) / 2;
		text = fz_new_text(ctx);
		fz_show_string(ctx, text, font, trm, message, 0, 0, FZ_BIDI_LTR, FZ_LANG_zh_Hans);
		dev = fz_new_draw_device(ctx, fz_identity, pix);
		fz_fill_text(ctx, dev, text, fz_identity, fz_device_rgb(ctx), grey, 1, fz_default_color_params);
		fz_close_device(ctx, dev);
	}
	fz_always(ctx)
	{
		fz_drop_device(ctx, dev);
		fz_drop_text(ctx, text);
		fz_drop_font(ctx, font);
	}
	fz_catch(ctx)
	{
		fz_drop_pixmap(ctx, pix);
		fz_rethrow(ctx);
	}
	return pix;
}

/* The whole image, at the size made here: nothing left to subsample. */
static void whole(fz_image *image, fz_irect *subarea, int *l2factor)
{
	if (subarea)
	{
		subarea->x0 = subarea->y0 = 0;
		subarea->x1 = image->w;
		subarea->y1 = image->h;
	}
	if (l2factor)
		*l2factor = 0;
}

static fz_pixmap *draw_placeholder(fz_context *ctx, fz_image *image, fz_irect *subarea, int w_, int h_, int *l2factor)
{
	(void)w_;
	(void)h_;
	whole(image, subarea, l2factor);
	return draw_panel(ctx, image, ((refused_image *)image)->message);
}

static size_t placeholder_size(fz_context *ctx, fz_image *image)
{
	(void)ctx;
	(void)image;
	return sizeof(refused_image);
}

static void drop_placeholder(fz_context *ctx, fz_image *image)
{
	(void)ctx;
	(void)image;
}

/* The size a PNG, GIF or BMP header claims, for the images whose size the
 * engine refuses to even read ("image dimensions might overflow"). */
static int claimed_size(fz_buffer *buffer, int *w, int *h)
{
	const unsigned char *p = buffer->data;
	size_t n = buffer->len;
	if (n >= 24 && !memcmp(p, "\x89PNG\r\n\x1a\n", 8) && !memcmp(p + 12, "IHDR", 4))
	{
		*w = (int)((uint32_t)p[16] << 24 | (uint32_t)p[17] << 16 | (uint32_t)p[18] << 8 | p[19]);
		*h = (int)((uint32_t)p[20] << 24 | (uint32_t)p[21] << 16 | (uint32_t)p[22] << 8 | p[23]);
	}
	else if (n >= 10 && (!memcmp(p, "GIF87a", 6) || !memcmp(p, "GIF89a", 6)))
	{
		*w = p[6] | p[7] << 8;
		*h = p[8] | p[9] << 8;
	}
	else if (n >= 26 && p[0] == 'B' && p[1] == 'M')
	{
		*w = (int)((uint32_t)p[18] | (uint32_t)p[19] << 8 | (uint32_t)p[20] << 16 | (uint32_t)p[21] << 24);
		*h = (int)((uint32_t)p[22] | (uint32_t)p[23] << 8 | (uint32_t)p[24] << 16 | (uint32_t)p[25] << 24);
		if (*h < 0 && *h != INT_MIN)
			*h = -*h; /* drawn top down */
	}
	else
		return 0;
	return *w > 0 && *h > 0;
}

fz_image *qn_new_panel_image(fz_context *ctx, int w, int h, int xres, int yres, const char *message)
{
	refused_image *image = (refused_image *)fz_new_image_of_size(ctx, w, h, 8, fz_device_rgb(ctx), xres, yres, 0, 0,
		NULL, NULL, NULL, sizeof(refused_image), draw_placeholder, placeholder_size, drop_placeholder);
	fz_strlcpy(image->message, message, sizeof image->message);
	return &image->super;
}

const char *qn_panel_message(fz_image *image)
{
	return image && image->get_pixmap == draw_placeholder ? ((refused_image *)image)->message : NULL;
}

static fz_image *new_placeholder(fz_context *ctx, int w, int h, int xres, int yres)
{
	char message[96];
	fz_warn(ctx, "image of %d x %d pixels is not decoded", w, h);
	snprintf(message, sizeof message, "图片过大（%d × %d 像素），无法显示。", w, h);
	return qn_new_panel_image(ctx, w, h, xres, yres, message);
}

/* ---- an image drawn, or its panel ---------------------------------------------------- */

typedef struct
{
	fz_image super;
	fz_image *inner;
} guarded_image;

/* Whether a failure is the image's own, not the work's: memory, a stop
 * and the work's bounds are the work's to answer. */
static int own_failure(fz_context *ctx)
{
	int code = fz_caught(ctx);
	return code != FZ_ERROR_MEMORY && code != FZ_ERROR_ABORT && code != FZ_ERROR_TRYLATER &&
		qn_engine_interrupted(ctx) == QN_STOPPED_NONE;
}

static fz_pixmap *draw_guarded(fz_context *ctx, fz_image *image, fz_irect *subarea, int w, int h, int *l2factor)
{
	guarded_image *guard = (guarded_image *)image;
	fz_pixmap *pix = NULL;
	fz_irect asked = subarea ? *subarea : fz_empty_irect;
	int factor = l2factor ? *l2factor : 0;
	fz_var(pix);
	/* The inner image's own decoding, asked as the engine asks it; what
	 * the engine does after (subsampling, decode arrays, colour keys) is
	 * done by the guard's same fields. */
	fz_try(ctx)
		pix = guard->inner->get_pixmap(ctx, guard->inner, subarea, w, h, l2factor);
	fz_catch(ctx)
	{
		if (!own_failure(ctx))
			fz_rethrow(ctx);
		fz_warn(ctx, "page image cannot be decoded: %s", fz_caught_message(ctx));
		pix = NULL;
	}
	if (!pix)
	{
		if (subarea)
			*subarea = asked;
		if (l2factor)
			*l2factor = factor;
		whole(image, subarea, l2factor);
		pix = draw_panel(ctx, image, QN_IMAGE_UNDECODABLE);
	}
	return pix;
}

static size_t guarded_size(fz_context *ctx, fz_image *image)
{
	return sizeof(guarded_image) + fz_image_size(ctx, ((guarded_image *)image)->inner);
}

static void drop_guarded(fz_context *ctx, fz_image *image)
{
	fz_drop_image(ctx, ((guarded_image *)image)->inner);
}

fz_image *qn_image_or_panel(fz_context *ctx, fz_image *inner)
{
	/* The inner image's every field, so the engine treats the guard's
	 * pixels as it would the inner's. */
	guarded_image *guard = (guarded_image *)fz_new_image_of_size(ctx, inner->w, inner->h, inner->bpc,
		inner->colorspace, inner->xres, inner->yres, inner->interpolate, inner->imagemask,
		inner->use_decode ? inner->decode : NULL, inner->use_colorkey ? inner->colorkey : NULL, inner->mask,
		sizeof(guarded_image), draw_guarded, guarded_size, drop_guarded);
	guard->inner = fz_keep_image(ctx, inner);
	guard->super.n = inner->n;
	guard->super.invert_cmyk_jpeg = inner->invert_cmyk_jpeg;
	guard->super.decoded = inner->decoded;
	guard->super.scalable = inner->scalable;
	guard->super.orientation = inner->orientation;
	return &guard->super;
}

fz_image *__wrap_fz_new_image_from_buffer(fz_context *ctx, fz_buffer *buffer)
{
	fz_image *image = NULL;
	int w = 0, h = 0;
	fz_var(image);
	fz_var(w);
	fz_var(h);
	fz_try(ctx)
		image = __real_fz_new_image_from_buffer(ctx, buffer);
	fz_catch(ctx)
	{
		/* Too large for the engine to read its header: the same panel, at
		 * the engine's default resolution. */
		if (fz_caught(ctx) == FZ_ERROR_MEMORY || !claimed_size(buffer, &w, &h) ||
			(int64_t)w * h <= QN_IMAGE_MAX_PIXELS)
			fz_rethrow(ctx);
	}
	if (!image)
		return new_placeholder(ctx, w, h, 96, 96);
	return image;
}
