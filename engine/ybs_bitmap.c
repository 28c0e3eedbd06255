#include "ybs.h"

#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <zlib.h>

/* SWF bitmap records of a page, decoded into RGBA pixmaps in DeviceRGB
 * whose rows are stored bottom-up (the picture's first row is the
 * pixmap's last). */

/* The pixels a bitmap may have: sizes come from the record, so they are
 * bounded before anything is allocated. 32M pixels is 128 MiB of RGBA. */
#define YBS_BITMAP_MAX_PIXELS ((uint64_t)1 << 25)

/* w and h come from 16-bit fields or libjpeg's dimensions (at most 65500). */
static void check_bitmap_size(fz_context *ctx, int id, uint64_t w, uint64_t h)
{
	if (w * h > YBS_BITMAP_MAX_PIXELS)
		fz_throw(ctx, FZ_ERROR_GENERIC, "bitmap %d of %d x %d pixels is too large", id, (int)w, (int)h);
}

/* ---- zlib ------------------------------------------------------------------------------ */

static voidpf bitmap_zalloc(voidpf opaque, uInt items, uInt size)
{
	return fz_malloc_no_throw((fz_context *)opaque, (size_t)items * size);
}

static void bitmap_zfree(voidpf opaque, voidpf address)
{
	fz_free((fz_context *)opaque, address);
}

/* Inflates a whole zlib stream into dst, with zlib's own codes as its
 * one-call form gives them: Z_OK, Z_BUF_ERROR when the data is longer
 * than dst, Z_DATA_ERROR when it is corrupt or ends early. A stream that
 * ends before dst is full leaves the rest of dst as it was. */
static int inflate_block(fz_context *ctx, const unsigned char *src, size_t srclen, unsigned char *dst, size_t dstlen)
{
	z_stream zs;
	int code;
	memset(&zs, 0, sizeof zs);
	zs.zalloc = bitmap_zalloc;
	zs.zfree = bitmap_zfree;
	zs.opaque = ctx;
	if (srclen > UINT32_MAX || dstlen > UINT32_MAX)
		return Z_BUF_ERROR;
	code = inflateInit(&zs);
	if (code != Z_OK)
		return code;
	zs.next_in = (Bytef *)src;
	zs.avail_in = (uInt)srclen;
	zs.next_out = dst;
	zs.avail_out = (uInt)dstlen;
	code = inflate(&zs, Z_FINISH);
	if (code == Z_STREAM_END)
		code = Z_OK;
	else if (code == Z_NEED_DICT)
		code = Z_DATA_ERROR;
	else if (code == Z_BUF_ERROR && zs.avail_out > 0)
		code = Z_DATA_ERROR;
	inflateEnd(&zs);
	return code;
}

/* ---- JPEG ------------------------------------------------------------------------------ */

/* One JPEG decode: the source and error managers, the engine context and
 * the record. libjpeg reaches it through the decompressor's client data. */
typedef struct {
	struct jpeg_source_mgr mgr;
	struct jpeg_error_mgr err;
	fz_context *ctx;
	swf_tag *tag;
	uint32_t end; /* the JPEG data ends here (the alpha plane of id 35 follows) */
	JOCTET byte;
} ybs_jpeg_source;

static ybs_jpeg_source *source_of(j_decompress_ptr cinfo)
{
	return (ybs_jpeg_source *)cinfo->client_data;
}

/* libjpeg's errors become engine errors: the throw unwinds to the
 * decoder's try, which destroys the decompressor. libjpeg never calls
 * exit through this manager. */
static void ybs_jpeg_error_exit(j_common_ptr cinfo)
{
	ybs_jpeg_source *src = (ybs_jpeg_source *)cinfo->client_data;
	char msg[JMSG_LENGTH_MAX];
	(*cinfo->err->format_message)(cinfo, msg);
	fz_throw(src->ctx, FZ_ERROR_GENERIC, "jpeg error: %s", msg);
}

static void ybs_jpeg_output_message(j_common_ptr cinfo)
{
	ybs_jpeg_source *src = (ybs_jpeg_source *)cinfo->client_data;
	char msg[JMSG_LENGTH_MAX];
	(*cinfo->err->format_message)(cinfo, msg);
	fz_warn(src->ctx, "jpeg warning: %s", msg);
}

static void ybs_jpeg_init_source(j_decompress_ptr cinfo)
{
	ybs_jpeg_source *src = source_of(cinfo);
	swf_set_tag_pos(src->tag, src->tag->id == SWF_DEFINEBITSJPEG3 ? 6 : 2);
	src->mgr.next_input_byte = NULL;
	src->mgr.bytes_in_buffer = 0;
}

/* Hands libjpeg one byte a call. An end-of-image marker directly followed
 * by a start-of-image marker is left out, so a table block and an image
 * block written one after the other read as one stream. */
static boolean ybs_jpeg_fill_input_buffer(j_decompress_ptr cinfo)
{
	ybs_jpeg_source *src = source_of(cinfo);
	swf_tag *tag = src->tag;
	uint32_t pos = tag->pos;
	if ((uint64_t)pos + 4 <= src->end && tag->data[pos] == 0xFF && tag->data[pos + 1] == 0xD9 &&
		tag->data[pos + 2] == 0xFF && tag->data[pos + 3] == 0xD8)
		pos += 4;
	if (pos < src->end)
	{
		src->byte = tag->data[pos];
		tag->pos = pos + 1;
		src->mgr.next_input_byte = &src->byte;
		src->mgr.bytes_in_buffer = 1;
		return TRUE;
	}
	tag->pos = pos;
	src->mgr.next_input_byte = NULL;
	src->mgr.bytes_in_buffer = 0;
	return FALSE;
}

static void ybs_jpeg_skip_input_data(j_decompress_ptr cinfo, long count)
{
	ybs_jpeg_source *src = source_of(cinfo);
	uint64_t pos;
	if (count <= 0)
		return;
	/* A byte already handed over counts first. */
	if ((size_t)count <= src->mgr.bytes_in_buffer)
	{
		src->mgr.next_input_byte += count;
		src->mgr.bytes_in_buffer -= (size_t)count;
		return;
	}
	count -= (long)src->mgr.bytes_in_buffer;
	pos = (uint64_t)src->tag->pos + (uint64_t)count;
	src->tag->pos = pos > src->end ? src->end : (uint32_t)pos;
	src->mgr.next_input_byte = NULL;
	src->mgr.bytes_in_buffer = 0;
}

static void ybs_jpeg_term_source(j_decompress_ptr cinfo)
{
	(void)cinfo;
}

static void apply_jpeg3_alpha(fz_pixmap *pix, const unsigned char *alpha)
{
	int w = pix->w, h = pix->h, i, j;
	size_t stride = (size_t)pix->stride;
	for (i = 0; i < h; i++)
	{
		unsigned char *p = pix->samples + (size_t)i * stride;
		const unsigned char *a = alpha + (size_t)(h - 1 - i) * (size_t)w;
		for (j = 0; j < w; j++, p += 4)
		{
			unsigned char v = a[j];
			if (p[0] > v) p[0] = v;
			if (p[1] > v) p[1] = v;
			if (p[2] > v) p[2] = v;
			p[3] = v;
		}
	}
}

fz_pixmap *ybs_bitmap_from_jpeg_tag(fz_context *ctx, swf_tag *tag)
{
	struct jpeg_decompress_struct cinfo;
	ybs_jpeg_source src;
	fz_pixmap *pix = NULL;
	unsigned char *alpha = NULL;
	uint32_t jpeg_len = 0;
	int id;

	if (tag->id == SWF_DEFINEBITS)
		fz_throw(ctx, FZ_ERROR_GENERIC, "rfxswf: extracting from definebitsjpeg not yet supported\n");
	swf_set_tag_pos(tag, 0);
	id = swf_get_u16(ctx, tag);

	memset(&src, 0, sizeof src);
	src.ctx = ctx;
	src.tag = tag;
	src.end = tag->len;
	if (tag->id == SWF_DEFINEBITSJPEG3)
	{
		jpeg_len = swf_get_u32(ctx, tag);
		/* The alpha plane starts right after the JPEG data: inside the
		 * record, or the record is refused. */
		if ((uint64_t)jpeg_len + 6 > tag->len)
			fz_throw(ctx, FZ_ERROR_GENERIC, "bitmap %d: JPEG data of %u bytes runs past the record", id, jpeg_len);
		src.end = jpeg_len + 6;
	}

	memset(&cinfo, 0, sizeof cinfo);
	cinfo.err = jpeg_std_error(&src.err);
	src.err.error_exit = ybs_jpeg_error_exit;
	src.err.output_message = ybs_jpeg_output_message;
	cinfo.client_data = &src;

	fz_var(pix);
	fz_var(alpha);
	fz_var(jpeg_len);
	fz_try(ctx)
	{
		int w, h, r;
		size_t stride;
		jpeg_create_decompress(&cinfo);
		cinfo.client_data = &src;
		src.mgr.init_source = ybs_jpeg_init_source;
		src.mgr.fill_input_buffer = ybs_jpeg_fill_input_buffer;
		src.mgr.skip_input_data = ybs_jpeg_skip_input_data;
		src.mgr.resync_to_restart = jpeg_resync_to_restart;
		src.mgr.term_source = ybs_jpeg_term_source;
		cinfo.src = &src.mgr;

		if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
			fz_throw(ctx, FZ_ERROR_GENERIC, "bitmap %d: JPEG data ends in its header", id);
		cinfo.out_color_space = JCS_RGB;
		check_bitmap_size(ctx, id, cinfo.image_width, cinfo.image_height);
		w = (int)cinfo.image_width;
		h = (int)cinfo.image_height;
		pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, NULL, 1);
		if (!jpeg_start_decompress(&cinfo))
			fz_throw(ctx, FZ_ERROR_GENERIC, "bitmap %d: JPEG data ends early", id);
		if (cinfo.output_components != 3 || (int)cinfo.output_width != w || (int)cinfo.output_height != h)
			fz_throw(ctx, FZ_ERROR_GENERIC, "bitmap %d: unexpected JPEG output", id);
		stride = (size_t)fz_pixmap_stride(ctx, pix);
		for (r = h - 1; r >= 0; r--)
		{
			unsigned char *row = fz_pixmap_samples(ctx, pix) + (size_t)r * stride;
			JSAMPROW rows[1];
			int x;
			rows[0] = row;
			if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
				fz_throw(ctx, FZ_ERROR_GENERIC, "bitmap %d: JPEG data ends early", id);
			/* RGB to RGBA in place, from the last pixel back. */
			for (x = w - 1; x >= 0; x--)
			{
				row[x * 4 + 3] = 255;
				row[x * 4 + 2] = row[x * 3 + 2];
				row[x * 4 + 1] = row[x * 3 + 1];
				row[x * 4 + 0] = row[x * 3 + 0];
			}
		}
		/* Every row is in; data that stops before the end-of-image
		 * marker loses nothing of the picture. */
		if (!jpeg_finish_decompress(&cinfo))
			jpeg_abort_decompress(&cinfo);

		if (tag->id == SWF_DEFINEBITSJPEG3 && jpeg_len > 0)
		{
			int code;
			size_t n = (size_t)w * (size_t)h;
			uint32_t at = jpeg_len + 6;
			swf_set_tag_pos(tag, at);
			/* Zeroed: a plane that inflates short leaves the rest clear. */
			alpha = fz_calloc(ctx, n, 1);
			code = inflate_block(ctx, tag->data + at, tag->len - at, alpha, n);
			if (code != Z_OK)
			{
				fprintf(stderr, "rfxswf: Zlib error %d while extracting definejpeg3\n", code);
				fz_drop_pixmap(ctx, pix);
				pix = NULL;
			}
			else
				apply_jpeg3_alpha(pix, alpha);
		}
	}
	fz_always(ctx)
	{
		jpeg_destroy_decompress(&cinfo);
		fz_free(ctx, alpha);
	}
	fz_catch(ctx)
	{
		fz_drop_pixmap(ctx, pix);
		fz_rethrow(ctx);
	}
	return pix;
}

/* ---- lossless ---------------------------------------------------------------------------- */

fz_pixmap *ybs_bitmap_from_lossless_tag(fz_context *ctx, swf_tag *tag)
{
	fz_pixmap *pix = NULL;
	unsigned char *data = NULL;
	int id, format, w, h, alpha = tag->id == SWF_DEFINEBITSLOSSLESS2;

	swf_set_tag_pos(tag, 0);
	id = swf_get_u16(ctx, tag);
	format = swf_get_u8(ctx, tag);
	w = swf_get_u16(ctx, tag);
	h = swf_get_u16(ctx, tag);
	if (format == 4)
	{
		fprintf(stderr, "rfxswf: Can't handle 16-bit palette images yet (image %d)\n", id);
		return NULL;
	}
	if (format != 3 && format != 5)
	{
		fprintf(stderr, "rfxswf: Unknown image type %d in image %d\n", format, id);
		return NULL;
	}
	check_bitmap_size(ctx, id, (uint64_t)w, (uint64_t)h);
	if (w == 0 || h == 0)
	{
		fz_warn(ctx, "bitmap %d has no pixels", id);
		return NULL;
	}

	fz_var(pix);
	fz_var(data);
	fz_try(ctx)
	{
		int bpp = format == 3 ? 8 : 32, ncolors = 0;
		uint64_t rowlen, size;
		size_t stride;
		unsigned char *samples;
		int code, k, j;

		pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, NULL, 1);
		stride = (size_t)fz_pixmap_stride(ctx, pix);
		samples = fz_pixmap_samples(ctx, pix);
		if (format == 3)
			ncolors = swf_get_u8(ctx, tag) + 1;
		rowlen = ((uint64_t)w * (uint64_t)bpp / 8 + 3) & ~(uint64_t)3;
		size = rowlen * (uint64_t)h + (uint64_t)ncolors * 4;
		/* Zeroed: data that inflates short leaves the rest clear. */
		data = fz_calloc(ctx, (size_t)size, 1);
		code = inflate_block(ctx, tag->data + tag->pos, swf_tag_remaining(tag), data, (size_t)size);
		if (code != Z_OK)
		{
			fprintf(stderr, "rfxswf: Zlib error %d (image %d)\n", code, id);
			fz_drop_pixmap(ctx, pix);
			pix = NULL;
		}
		else if (format == 3)
		{
			/* Indexes past the palette read as transparent black. */
			unsigned char table[256][4];
			size_t entry = alpha ? 4 : 3;
			const unsigned char *rows = data + (size_t)ncolors * entry;
			memset(table, 0, sizeof table);
			for (k = 0; k < ncolors; k++)
			{
				const unsigned char *c = data + (size_t)k * entry;
				table[k][0] = c[0];
				table[k][1] = c[1];
				table[k][2] = c[2];
				table[k][3] = alpha ? c[3] : 255;
			}
			for (k = 0; k < h; k++)
			{
				const unsigned char *in = rows + (size_t)k * (size_t)rowlen;
				unsigned char *out = samples + (size_t)(h - 1 - k) * stride;
				for (j = 0; j < w; j++)
					memcpy(out + (size_t)j * 4, table[in[j]], 4);
			}
		}
		else
		{
			for (k = 0; k < h; k++)
			{
				const unsigned char *in = data + (size_t)k * (size_t)rowlen;
				unsigned char *out = samples + (size_t)(h - 1 - k) * stride;
				for (j = 0; j < w; j++, in += 4, out += 4)
				{
					if (alpha)
					{
						/* Undo the premultiplication; results above 255
						 * keep their low 8 bits. */
						unsigned a = in[0];
						unsigned d = a ? 16711680u / a : 0;
						out[0] = (unsigned char)((in[1] * d) >> 16);
						out[1] = (unsigned char)((in[2] * d) >> 16);
						out[2] = (unsigned char)((in[3] * d) >> 16);
						out[3] = (unsigned char)a;
					}
					else
					{
						out[0] = in[1];
						out[1] = in[2];
						out[2] = in[3];
						out[3] = 255;
					}
				}
			}
		}
	}
	fz_always(ctx)
		fz_free(ctx, data);
	fz_catch(ctx)
	{
		fz_drop_pixmap(ctx, pix);
		fz_rethrow(ctx);
	}
	return pix;
}

fz_pixmap *ybs_bitmap_from_tag(fz_context *ctx, swf_tag *tag)
{
	swf_set_tag_pos(tag, 2);
	switch (tag->id)
	{
	case SWF_DEFINEBITS:
	case SWF_DEFINEBITSJPEG2:
	case SWF_DEFINEBITSJPEG3:
		return ybs_bitmap_from_jpeg_tag(ctx, tag);
	case SWF_DEFINEBITSLOSSLESS:
	case SWF_DEFINEBITSLOSSLESS2:
		return ybs_bitmap_from_lossless_tag(ctx, tag);
	default:
		return NULL;
	}
}
