#include "qn_engine.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

/* Every image the engine makes from a file's bytes (comic pages, EPUB and
 * HTML images, XPS, image documents) comes through here: the link routes
 * the engine's calls of fz_new_image_from_buffer to the wrapper below. Most
 * formats are decoded whole before the engine scales them to the size
 * drawn, so an image past QN_IMAGE_MAX_PIXELS is not kept: a placeholder of
 * its size and resolution stands in, and draws a grey panel that says why,
 * so the page keeps its layout and tells the reader. */

fz_image *__real_fz_new_image_from_buffer(fz_context *ctx, fz_buffer *buffer);
fz_image *__wrap_fz_new_image_from_buffer(fz_context *ctx, fz_buffer *buffer);

/* Its drawing is never larger than this on either side: it only says why. */
#define PLACEHOLDER_SIDE 1024

typedef struct
{
	fz_image super;
} refused_image;

static fz_pixmap *draw_placeholder(fz_context *ctx, fz_image *image, fz_irect *subarea, int w_, int h_, int *l2factor)
{
	float scale = 1;
	int side = image->w > image->h ? image->w : image->h;
	int w, h;
	char message[96];
	fz_pixmap *pix = NULL;
	fz_font *font = NULL;
	fz_text *text = NULL;
	fz_device *dev = NULL;
	fz_var(pix);
	fz_var(font);
	fz_var(text);
	fz_var(dev);
	(void)w_;
	(void)h_;
	if (side > PLACEHOLDER_SIDE)
		scale = (float)PLACEHOLDER_SIDE / side;
	w = (int)(image->w * scale);
	h = (int)(image->h * scale);
	if (w < 1)
		w = 1;
	if (h < 1)
		h = 1;
	/* The whole image, at the size made here: nothing left to subsample. */
	if (subarea)
	{
		subarea->x0 = subarea->y0 = 0;
		subarea->x1 = image->w;
		subarea->y1 = image->h;
	}
	if (l2factor)
		*l2factor = 0;
	snprintf(message, sizeof message, "图片过大（%d × %d 像素），无法显示。", image->w, image->h);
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

static fz_image *new_placeholder(fz_context *ctx, int w, int h, int xres, int yres)
{
	fz_warn(ctx, "image of %d x %d pixels is not decoded", w, h);
	return fz_new_image_of_size(ctx, w, h, 8, fz_device_rgb(ctx), xres, yres, 0, 0, NULL, NULL, NULL,
		sizeof(refused_image), draw_placeholder, placeholder_size, drop_placeholder);
}

fz_image *__wrap_fz_new_image_from_buffer(fz_context *ctx, fz_buffer *buffer)
{
	fz_image *image = NULL;
	fz_image *placeholder = NULL;
	int w = 0, h = 0;
	fz_var(image);
	fz_var(placeholder);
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
	if ((int64_t)image->w * image->h <= QN_IMAGE_MAX_PIXELS)
		return image;
	fz_try(ctx)
		placeholder = new_placeholder(ctx, image->w, image->h, image->xres, image->yres);
	fz_always(ctx)
		fz_drop_image(ctx, image);
	fz_catch(ctx)
		fz_rethrow(ctx);
	return placeholder;
}
