/*
 * Gives the SWF parser bytes from either a memory block or a zlib inflater that sits on top of
 * another reader. Both use one swf_reader type, and its kind field chooses the branch in each
 * call. For the zlib kind, swf_reader_read refills a fixed input chunk from the inner reader and
 * inflates straight into the caller's buffer. swf_reader_remaining_bound walks the same chain to
 * give an upper limit on the bytes still to come. Dropping a zlib reader ends its inflater and
 * frees its buffer, but does not drop the inner reader.
 */
#include "swf_kit.h"

#include <string.h>
#include <zlib.h>

/* Byte readers: a memory block, and a zlib inflater over another reader. */

void *swf_malloc(fz_context *ctx, size_t size)
{
	/* A zero size is raised to one byte, so no zero-byte request reaches the allocator; swf_calloc
	   treats count and size the same way. */
	return fz_malloc(ctx, size ? size : 1);
}

void *swf_calloc(fz_context *ctx, size_t count, size_t size)
{
	return fz_calloc(ctx, count ? count : 1, size ? size : 1);
}

void swf_free(fz_context *ctx, void *p)
{
	fz_free(ctx, p);
}

enum { SWF_READER_MEMORY, SWF_READER_ZLIB };

#define SWF_ZLIB_CHUNK 16384

struct swf_reader {
	int kind;
	/* memory */
	const unsigned char *data;
	/* pos runs from 0 to len. len is forced to 0 when data is NULL, so reads from such a reader
	   return 0. */
	size_t len, pos;
	/* zlib */
	swf_reader *input;
	z_stream zs;
	/* Set only after inflateInit succeeds, so swf_reader_drop calls inflateEnd only on a started
	   stream. */
	int zs_ready;
	/* Set when the inner reader returns 0 bytes; from then on no refill is tried. */
	int input_eof;
	/* Set once inflate reports the end of the stream; every later read returns 0. */
	int ended;
	unsigned char *inbuf;
};

swf_reader *swf_new_memory_reader(fz_context *ctx, const unsigned char *data, size_t len)
{
	swf_reader *r = fz_malloc_struct(ctx, swf_reader);
	r->kind = SWF_READER_MEMORY;
	/* The block is not copied, so it must stay alive as long as the reader. */
	r->data = data;
	r->len = data ? len : 0;
	return r;
}

/* zlib allocates through the engine; a failure comes back to zlib as NULL
 * (never as a throw through zlib's frames) and we raise afterwards. */
static voidpf swf_zalloc(voidpf opaque, uInt items, uInt size)
{
	return fz_malloc_no_throw((fz_context *)opaque, (size_t)items * size);
}

static void swf_zfree(voidpf opaque, voidpf address)
{
	fz_free((fz_context *)opaque, address);
}

swf_reader *swf_new_zlib_reader(fz_context *ctx, swf_reader *input)
{
	swf_reader *r = fz_malloc_struct(ctx, swf_reader);
	int code;
	r->kind = SWF_READER_ZLIB;
	r->input = input;
	fz_try(ctx)
		r->inbuf = fz_malloc(ctx, SWF_ZLIB_CHUNK);
	fz_catch(ctx)
	{
		fz_free(ctx, r);
		fz_rethrow(ctx);
	}
	r->zs.zalloc = swf_zalloc;
	r->zs.zfree = swf_zfree;
	/* opaque carries the context to the allocator hooks. zlib_read and swf_reader_drop store their
	   own context again before calling zlib, so the hooks always allocate through the caller's
	   context. */
	r->zs.opaque = ctx;
	code = inflateInit(&r->zs);
	if (code != Z_OK)
	{
		fz_free(ctx, r->inbuf);
		fz_free(ctx, r);
		fz_throw(ctx, FZ_ERROR_GENERIC, "zlib inflateInit error %d", code);
	}
	r->zs_ready = 1;
	return r;
}

static size_t zlib_read(fz_context *ctx, swf_reader *r, unsigned char *buf, size_t len)
{
	size_t done = 0;
	if (r->ended)
		return 0;
	r->zs.opaque = ctx;
	while (done < len)
	{
		int code;
		/* avail_out is a uInt, so one inflate call gets at most 0x40000000 bytes, and the loop
		   covers larger requests. */
		uInt want = (uInt)((len - done) > 0x40000000 ? 0x40000000 : (len - done));
		if (r->zs.avail_in == 0 && !r->input_eof)
		{
			size_t n = swf_reader_read(ctx, r->input, r->inbuf, SWF_ZLIB_CHUNK);
			if (n == 0)
				r->input_eof = 1;
			r->zs.next_in = r->inbuf;
			r->zs.avail_in = (uInt)n;
		}
		r->zs.next_out = buf + done;
		r->zs.avail_out = want;
		code = inflate(&r->zs, Z_NO_FLUSH);
		done += want - r->zs.avail_out;
		if (code == Z_STREAM_END)
		{
			r->ended = 1;
			break;
		}
		if (code == Z_OK)
			continue;
		/* Z_BUF_ERROR only means no progress could be made. It is fatal only when the input chunk
		   is empty and the inner reader has ended, which means a truncated stream. */
		if (code == Z_BUF_ERROR && !(r->zs.avail_in == 0 && r->input_eof))
			continue;
		if (code == Z_BUF_ERROR)
			fz_throw(ctx, FZ_ERROR_GENERIC, "zlib inflate error %d: the stream ends early", code);
		fz_throw(ctx, FZ_ERROR_GENERIC, "zlib inflate error %d", code);
	}
	return done;
}

size_t swf_reader_read(fz_context *ctx, swf_reader *r, void *buf, size_t len)
{
	if (!r || len == 0)
		return 0;
	if (r->kind == SWF_READER_MEMORY)
	{
		size_t n = r->len - r->pos;
		if (n > len)
			n = len;
		if (n)
			memcpy(buf, r->data + r->pos, n);
		r->pos += n;
		return n;
	}
	return zlib_read(ctx, r, buf, len);
}

size_t swf_reader_remaining_bound(fz_context *ctx, swf_reader *r)
{
	size_t in, bound;
	if (!r)
		return 0;
	if (r->kind == SWF_READER_MEMORY)
		return r->len - r->pos;
	if (r->ended)
		return 0;
	in = swf_reader_remaining_bound(ctx, r->input);
	if (in == SIZE_MAX)
		return SIZE_MAX;
	in += r->zs.avail_in;
	/* deflate expands at most 1032 times; the slack covers what the
	 * inflater holds in its bit buffer and a pending match copy. */
	if (in > (SIZE_MAX - 65536) / 1032)
		return SIZE_MAX;
	/* Example: a memory reader with 100 bytes left under one inflater gives 100 * 1032 + 65536 =
	   168736. SIZE_MAX means no usable bound. */
	bound = in * 1032 + 65536;
	return bound;
}

int swf_reader_read_u32(fz_context *ctx, swf_reader *r, uint32_t *value)
{
	unsigned char b[4];
	/* The value is little-endian. A short read returns 0, and the bytes it did get stay consumed. */
	if (swf_reader_read(ctx, r, b, 4) != 4)
		return 0;
	*value = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
	return 1;
}

void swf_reader_drop(fz_context *ctx, swf_reader *r)
{
	if (!r)
		return;
	if (r->kind == SWF_READER_ZLIB)
	{
		if (r->zs_ready)
		{
			r->zs.opaque = ctx;
			inflateEnd(&r->zs);
		}
		fz_free(ctx, r->inbuf);
	}
	fz_free(ctx, r);
}

int swf_reader_read_rect(fz_context *ctx, swf_reader *r, swf_rect *rect)
{
	unsigned char buf[17];
	size_t nbits, nbytes;
	swf_tag tmp;
	if (swf_reader_read(ctx, r, buf, 1) != 1)
		return 0;
	/* The top five bits of the first byte give the width of each of the four fields. Example:
	   nbits 31 needs 5 + 4 * 31 = 129 bits, which is 17 bytes, the size of buf. */
	nbits = buf[0] >> 3;
	nbytes = (5 + 4 * nbits + 7) / 8;
	if (nbytes > 1 && swf_reader_read(ctx, r, buf + 1, nbytes - 1) != nbytes - 1)
		return 0;
	/* A zeroed temporary tag over buf lets swf_get_rect parse the bytes with the same bounds
	   checks as a real record. */
	memset(&tmp, 0, sizeof tmp);
	tmp.data = buf;
	tmp.len = (uint32_t)nbytes;
	swf_get_rect(ctx, &tmp, rect);
	return 1;
}
