/*
 * Holds SWF tag records and the cursor over them: a byte position plus a bit position for packed
 * fields. Byte reads throw when the record is too short, and they always start at a byte boundary,
 * so packed fields and whole-byte fields can be interleaved. On top of the cursor sit readers for
 * rectangles, 16.16 matrices, colour transforms and colours; the file also has matrix and colour
 * arithmetic, tag classification, and the parse of placement records into swf_placeobject.
 */
#include "swf_kit.h"

#include <string.h>

/* Tag records and the bit-packed values inside them. */

swf_tag *swf_new_tag(fz_context *ctx, uint16_t id, uint32_t len)
{
	/* The body is left uninitialised for the caller to fill. A zero-length tag has NULL data. */
	swf_tag *tag = fz_malloc_struct(ctx, swf_tag);
	tag->id = id;
	tag->len = len;
	if (len)
	{
		fz_try(ctx)
			tag->data = fz_malloc(ctx, len);
		fz_catch(ctx)
		{
			fz_free(ctx, tag);
			fz_rethrow(ctx);
		}
	}
	return tag;
}

void swf_free_tag(fz_context *ctx, swf_tag *tag)
{
	if (!tag)
		return;
	fz_free(ctx, tag->data);
	fz_free(ctx, tag);
}

void swf_free_tag_list(fz_context *ctx, swf_tag *first)
{
	while (first)
	{
		swf_tag *next = first->next;
		swf_free_tag(ctx, first);
		first = next;
	}
}

static FZ_NORETURN void swf_tag_ends_early(fz_context *ctx, const swf_tag *tag)
{
	fz_throw(ctx, FZ_ERROR_GENERIC, "SWF record %d ends early", tag->id);
}

void swf_set_tag_pos(swf_tag *tag, uint32_t pos)
{
	/* The position is clamped to the record length, and any partly read bit byte is dropped. */
	tag->pos = pos > tag->len ? tag->len : pos;
	tag->readbit = 0;
}

uint32_t swf_tag_remaining(const swf_tag *tag)
{
	return tag->pos < tag->len ? tag->len - tag->pos : 0;
}

void swf_reset_bits(swf_tag *tag)
{
	tag->readbit = 0;
}

static void need(fz_context *ctx, swf_tag *tag, uint32_t n)
{
	/* Every byte-level read first clears the bit position. Because the bit reader has already
	   advanced pos past the byte it cached, the next byte read begins at the following whole byte. */
	tag->readbit = 0;
	if (tag->pos > tag->len || tag->len - tag->pos < n)
		swf_tag_ends_early(ctx, tag);
}

uint8_t swf_get_u8(fz_context *ctx, swf_tag *tag)
{
	need(ctx, tag, 1);
	return tag->data[tag->pos++];
}

uint16_t swf_get_u16(fz_context *ctx, swf_tag *tag)
{
	uint16_t v;
	need(ctx, tag, 2);
	v = (uint16_t)(tag->data[tag->pos] | (tag->data[tag->pos + 1] << 8));
	tag->pos += 2;
	return v;
}

uint32_t swf_get_u32(fz_context *ctx, swf_tag *tag)
{
	const unsigned char *p;
	need(ctx, tag, 4);
	p = tag->data + tag->pos;
	tag->pos += 4;
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void swf_get_bytes(fz_context *ctx, swf_tag *tag, void *out, uint32_t n)
{
	need(ctx, tag, n);
	if (n)
		memcpy(out, tag->data + tag->pos, n);
	tag->pos += n;
}

void swf_skip_bytes(fz_context *ctx, swf_tag *tag, uint32_t n)
{
	need(ctx, tag, n);
	tag->pos += n;
}

char *swf_get_string(fz_context *ctx, swf_tag *tag)
{
	uint32_t start, n;
	char *s;
	/* With n = 0 this only realigns the cursor and confirms that pos is within the record. */
	need(ctx, tag, 0);
	start = tag->pos;
	while (tag->pos < tag->len && tag->data[tag->pos])
		tag->pos++;
	/* A string needs its NUL terminator inside the record; otherwise the record ends early. */
	if (tag->pos >= tag->len)
		swf_tag_ends_early(ctx, tag);
	n = tag->pos - start;
	tag->pos++; /* the terminating NUL */
	/* The caller owns the returned copy. */
	s = fz_malloc(ctx, (size_t)n + 1);
	memcpy(s, tag->data + start, n);
	s[n] = 0;
	return s;
}

uint32_t swf_get_bits(fz_context *ctx, swf_tag *tag, int nbits)
{
	uint32_t v = 0;
	if (nbits < 0 || nbits > 32)
		fz_throw(ctx, FZ_ERROR_GENERIC, "SWF record %d: bad bit count %d", tag->id, nbits);
	while (nbits-- > 0)
	{
		if (tag->readbit == 0)
		{
			if (tag->pos >= tag->len)
				swf_tag_ends_early(ctx, tag);
			tag->bitbyte = tag->data[tag->pos++];
		}
		/* Bits are read most significant first, and a field can span bytes. Example: byte 0xB4
		   (10110100) read as 3 bits gives 5, and the next 2 bits give 2. */
		v = (v << 1) | ((tag->bitbyte >> (7 - tag->readbit)) & 1);
		tag->readbit = (tag->readbit + 1) & 7;
	}
	return v;
}

int32_t swf_get_sbits(fz_context *ctx, swf_tag *tag, int nbits)
{
	uint32_t v = swf_get_bits(ctx, tag, nbits);
	/* The value is sign-extended from bit nbits - 1. Example: 5 bits 11110 give -2. Widths of 0
	   and 32 need no extension. */
	if (nbits > 0 && nbits < 32 && (v & (1u << (nbits - 1))))
		v |= ~((1u << nbits) - 1);
	return (int32_t)v;
}

void swf_get_rect(fz_context *ctx, swf_tag *tag, swf_rect *rect)
{
	int nbits;
	/* Realigning before and after means the four fields start on a byte and whatever follows
	   starts on the next byte. */
	swf_reset_bits(tag);
	nbits = (int)swf_get_bits(ctx, tag, 5);
	rect->xmin = swf_get_sbits(ctx, tag, nbits);
	rect->xmax = swf_get_sbits(ctx, tag, nbits);
	rect->ymin = swf_get_sbits(ctx, tag, nbits);
	rect->ymax = swf_get_sbits(ctx, tag, nbits);
	swf_reset_bits(tag);
}

void swf_skip_rect(fz_context *ctx, swf_tag *tag)
{
	swf_rect r;
	swf_get_rect(ctx, tag, &r);
}

void swf_matrix_identity(swf_matrix *m)
{
	/* Scale and rotation are 16.16 fixed point, so 0x10000 is 1.0. */
	m->sx = m->sy = 0x10000;
	m->r0 = m->r1 = 0;
	m->tx = m->ty = 0;
}

void swf_cxform_identity(swf_cxform *cx)
{
	/* Multipliers are 8.8, where 256 means 1.0, and add terms are 0, as cx_channel expects. */
	cx->r0 = cx->g0 = cx->b0 = cx->a0 = 256;
	cx->r1 = cx->g1 = cx->b1 = cx->a1 = 0;
}

void swf_get_matrix(fz_context *ctx, swf_tag *tag, swf_matrix *m)
{
	int nbits;
	swf_matrix_identity(m);
	if (!tag)
		return;
	swf_reset_bits(tag);
	/* Scale and rotation are optional and default to the identity. The translation is always
	   present and has its own width, which may be 0. */
	if (swf_get_bits(ctx, tag, 1))
	{
		nbits = (int)swf_get_bits(ctx, tag, 5);
		m->sx = swf_get_sbits(ctx, tag, nbits);
		m->sy = swf_get_sbits(ctx, tag, nbits);
	}
	if (swf_get_bits(ctx, tag, 1))
	{
		nbits = (int)swf_get_bits(ctx, tag, 5);
		m->r0 = swf_get_sbits(ctx, tag, nbits);
		m->r1 = swf_get_sbits(ctx, tag, nbits);
	}
	nbits = (int)swf_get_bits(ctx, tag, 5);
	m->tx = swf_get_sbits(ctx, tag, nbits);
	m->ty = swf_get_sbits(ctx, tag, nbits);
	swf_reset_bits(tag);
}

void swf_get_cxform(fz_context *ctx, swf_tag *tag, swf_cxform *cx, int alpha)
{
	int hasadd, hasmul, nbits;
	swf_cxform_identity(cx);
	if (!tag)
		return;
	swf_reset_bits(tag);
	/* The add flag comes before the multiply flag, but the multiply values are read first. Alpha
	   terms are read only when alpha is set. */
	hasadd = (int)swf_get_bits(ctx, tag, 1);
	hasmul = (int)swf_get_bits(ctx, tag, 1);
	nbits = (int)swf_get_bits(ctx, tag, 4);
	if (hasmul)
	{
		cx->r0 = (int16_t)swf_get_sbits(ctx, tag, nbits);
		cx->g0 = (int16_t)swf_get_sbits(ctx, tag, nbits);
		cx->b0 = (int16_t)swf_get_sbits(ctx, tag, nbits);
		if (alpha)
			cx->a0 = (int16_t)swf_get_sbits(ctx, tag, nbits);
	}
	if (hasadd)
	{
		cx->r1 = (int16_t)swf_get_sbits(ctx, tag, nbits);
		cx->g1 = (int16_t)swf_get_sbits(ctx, tag, nbits);
		cx->b1 = (int16_t)swf_get_sbits(ctx, tag, nbits);
		if (alpha)
			cx->a1 = (int16_t)swf_get_sbits(ctx, tag, nbits);
	}
	swf_reset_bits(tag);
}

swf_rgba swf_get_rgb(fz_context *ctx, swf_tag *tag)
{
	swf_rgba c;
	need(ctx, tag, 3);
	c.r = tag->data[tag->pos];
	c.g = tag->data[tag->pos + 1];
	c.b = tag->data[tag->pos + 2];
	/* Colours without alpha are fully opaque. */
	c.a = 255;
	tag->pos += 3;
	return c;
}

swf_rgba swf_get_rgba(fz_context *ctx, swf_tag *tag)
{
	swf_rgba c;
	need(ctx, tag, 4);
	c.r = tag->data[tag->pos];
	c.g = tag->data[tag->pos + 1];
	c.b = tag->data[tag->pos + 2];
	c.a = tag->data[tag->pos + 3];
	tag->pos += 4;
	return c;
}

/* 16.16 products in 64 bits; the results wrap to 32 bits as SWF players do. */
void swf_matrix_join(swf_matrix *d, const swf_matrix *a, const swf_matrix *b)
{
	swf_matrix r;
	r.sx = (int32_t)(((int64_t)a->sx * b->sx + (int64_t)a->r1 * b->r0) >> 16);
	r.r0 = (int32_t)(((int64_t)a->r0 * b->sx + (int64_t)a->sy * b->r0) >> 16);
	r.r1 = (int32_t)(((int64_t)a->sx * b->r1 + (int64_t)a->r1 * b->sy) >> 16);
	r.sy = (int32_t)(((int64_t)a->r0 * b->r1 + (int64_t)a->sy * b->sy) >> 16);
	/* The result maps a point through b first, then through a. Example: a scaling by 2 (0x20000)
	   and b translating by tx = 10 give tx = 20. d may be a or b, because the result is built in r
	   first. */
	r.tx = (int32_t)((((int64_t)a->sx * b->tx + (int64_t)a->r1 * b->ty) >> 16) + a->tx);
	r.ty = (int32_t)((((int64_t)a->r0 * b->tx + (int64_t)a->sy * b->ty) >> 16) + a->ty);
	*d = r;
}

void swf_matrix_apply(const swf_matrix *m, int32_t x, int32_t y, int32_t *ox, int32_t *oy)
{
	*ox = (int32_t)((((int64_t)m->sx * x + (int64_t)m->r1 * y) >> 16) + m->tx);
	*oy = (int32_t)((((int64_t)m->r0 * x + (int64_t)m->sy * y) >> 16) + m->ty);
}

/* Clamped, not wrapped: a negative addend must darken, never turn a dark
 * channel bright. */
static uint8_t cx_channel(int c, int mul, int add)
{
	/* Example: c = 200 with mul = 128 (half) and add = -50 gives 25600 - 12800 = 12800, then >> 8
	   = 50. The identity gives (c * 256) >> 8 = c. */
	int v = c * mul + add * 256;
	if (v <= 0)
		return 0;
	v >>= 8;
	return (uint8_t)(v > 255 ? 255 : v);
}

swf_rgba swf_cxform_apply(const swf_cxform *cx, swf_rgba c)
{
	swf_rgba o;
	o.r = cx_channel(c.r, cx->r0, cx->r1);
	o.g = cx_channel(c.g, cx->g0, cx->g1);
	o.b = cx_channel(c.b, cx->b0, cx->b1);
	o.a = cx_channel(c.a, cx->a0, cx->a1);
	return o;
}

int swf_is_defining_tag(const swf_tag *tag)
{
	if (!tag)
		return 0;
	switch (tag->id)
	{
	case SWF_DEFINESHAPE: case SWF_DEFINESHAPE2: case SWF_DEFINESHAPE3: case SWF_DEFINESHAPE4:
	case SWF_DEFINEMORPHSHAPE: case SWF_DEFINEMORPHSHAPE2:
	case SWF_DEFINEFONT: case SWF_DEFINEFONT2: case SWF_DEFINEFONT3:
	case SWF_DEFINETEXT: case SWF_DEFINETEXT2: case SWF_DEFINEEDITTEXT:
	case SWF_DEFINEBITS: case SWF_DEFINEBITSJPEG2: case SWF_DEFINEBITSJPEG3: case SWF_DEFINEBITSJPEG4:
	case SWF_DEFINEBITSLOSSLESS: case SWF_DEFINEBITSLOSSLESS2:
	case SWF_DEFINEBUTTON: case SWF_DEFINEBUTTON2:
	case SWF_DEFINESOUND: case SWF_DEFINESPRITE: case SWF_DEFINEVIDEOSTREAM:
	case SWF_DEFINEBINARYDATA:
		return 1;
	default:
		return 0;
	}
}

int swf_is_placeobject_tag(const swf_tag *tag)
{
	return tag && (tag->id == SWF_PLACEOBJECT || tag->id == SWF_PLACEOBJECT2 || tag->id == SWF_PLACEOBJECT3);
}

int swf_get_define_id(const swf_tag *tag)
{
	if (!swf_is_defining_tag(tag) || tag->len < 2)
		return -1;
	/* The id is the first two bytes of the record, little-endian; the cursor position is ignored
	   and left as it is. The result is -1 for non-defining tags and records shorter than 2 bytes. */
	return tag->data[0] | (tag->data[1] << 8);
}

void swf_parse_placeobject(fz_context *ctx, swf_tag *tag, swf_placeobject *po)
{
	int flags, flags2 = 0;
	memset(po, 0, sizeof *po);
	swf_matrix_identity(&po->matrix);
	swf_cxform_identity(&po->cxform);
	if (!tag)
		return;
	swf_set_tag_pos(tag, 0);
	fz_var(flags2);
	fz_try(ctx)
	{
		if (tag->id == SWF_PLACEOBJECT)
		{
			po->id = swf_get_u16(ctx, tag);
			po->depth = swf_get_u16(ctx, tag);
			swf_get_matrix(ctx, tag, &po->matrix);
			/* The original placement's colour transform is optional and has no alpha; it is read
			   only if bytes remain. */
			if (swf_tag_remaining(tag))
				swf_get_cxform(ctx, tag, &po->cxform, 0);
		}
		else if (tag->id == SWF_PLACEOBJECT2 || tag->id == SWF_PLACEOBJECT3)
		{
			flags = swf_get_u8(ctx, tag);
			if (tag->id == SWF_PLACEOBJECT3)
				flags2 = swf_get_u8(ctx, tag);
			po->depth = swf_get_u16(ctx, tag);
			/* When flags2 has 0x08, or has 0x10 together with flags 0x02, a string is read here
			   and dropped. */
			if ((flags2 & 0x08) || ((flags2 & 0x10) && (flags & 0x02)))
				fz_free(ctx, swf_get_string(ctx, tag)); /* class name */
			po->move = flags & 0x01;
			if (flags & 0x02)
				po->id = swf_get_u16(ctx, tag);
			if (flags & 0x04)
				swf_get_matrix(ctx, tag, &po->matrix);
			if (flags & 0x08)
				swf_get_cxform(ctx, tag, &po->cxform, 1);
			if (flags & 0x10)
				po->ratio = swf_get_u16(ctx, tag);
			if (flags & 0x20)
				po->name = swf_get_string(ctx, tag);
			if (flags & 0x40)
				po->clipdepth = swf_get_u16(ctx, tag);
			/* Filters, blend modes and clip actions draw nothing here. */
		}
		else
			fz_throw(ctx, FZ_ERROR_GENERIC, "SWF record %d is not a placement", tag->id);
	}
	fz_catch(ctx)
	{
		/* Only the name is freed on failure. Fields read before the throw keep their values. */
		swf_placeobject_free(ctx, po);
		fz_rethrow(ctx);
	}
}

void swf_placeobject_free(fz_context *ctx, swf_placeobject *po)
{
	if (!po)
		return;
	fz_free(ctx, po->name);
	/* name is reset to NULL, so calling this a second time frees nothing twice. */
	po->name = NULL;
}
