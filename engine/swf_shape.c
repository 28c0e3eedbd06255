/*
 * Turns shape, glyph, text and font records into engine structures. All of them read fields in
 * order through the bounds-checked tag cursor, so any overrun throws. Shape parsing reads fill and
 * line style arrays, then walks the bit-packed edge records and appends moveto, lineto and
 * splineto nodes to a linked list. A new-styles record appends further styles and shifts the later
 * indices. Text parsing hands each glyph run to a callback. Font extraction copies each glyph's
 * raw shape bytes so that swf_glyph_to_lines can decode them later. On any failure, each entry
 * point frees what it built and rethrows.
 */
#include "swf_kit.h"

#include <string.h>

/* DefineShape records, glyph shapes, DefineText glyph runs and DefineFont
 * records. Counts read from a record are checked against the bytes that
 * remain in it before anything is allocated for them. */

static FZ_NORETURN void malformed(fz_context *ctx, const swf_tag *tag, const char *what)
{
	fz_throw(ctx, FZ_ERROR_GENERIC, "SWF record %d: %s", tag->id, what);
}

static void check_count(fz_context *ctx, swf_tag *tag, uint32_t count, uint32_t min_size)
{
	/* The product is taken in 64 bits so it cannot wrap. Example: 300 entries of at least 4 bytes
	   with 1000 bytes left throws before anything is allocated. */
	if ((uint64_t)count * min_size > swf_tag_remaining(tag))
		malformed(ctx, tag, "count larger than the record");
}

static int shape_version(int id)
{
	switch (id)
	{
	case SWF_DEFINESHAPE: return 1;
	case SWF_DEFINESHAPE2: return 2;
	case SWF_DEFINESHAPE3: return 3;
	case SWF_DEFINESHAPE4: return 4;
	default: return 0;
	}
}

static void free_fillstyle(fz_context *ctx, swf_fillstyle *f)
{
	fz_free(ctx, f->gradients);
	f->gradients = NULL;
	f->num_gradients = 0;
}

static void read_fillstyle(fz_context *ctx, swf_tag *tag, int version, swf_fillstyle *f)
{
	int i, n;
	f->type = swf_get_u8(ctx, tag);
	switch (f->type)
	{
	case SWF_FILL_SOLID:
		f->color = version >= 3 ? swf_get_rgba(ctx, tag) : swf_get_rgb(ctx, tag);
		break;
	case SWF_FILL_LINEAR:
	case SWF_FILL_RADIAL:
	case SWF_FILL_FOCAL:
		swf_get_matrix(ctx, tag, &f->m);
		/* spread mode (2 bits), interpolation (2 bits), count (4 bits) */
		n = swf_get_u8(ctx, tag) & 0x0F;
		/* At least one entry is allocated even for zero stops. num_gradients still records the
		   real count. */
		f->gradients = fz_malloc_array(ctx, n ? n : 1, swf_gradrecord);
		f->num_gradients = n;
		for (i = 0; i < n; i++)
		{
			f->gradients[i].ratio = swf_get_u8(ctx, tag);
			f->gradients[i].color = version >= 3 ? swf_get_rgba(ctx, tag) : swf_get_rgb(ctx, tag);
		}
		if (f->type == SWF_FILL_FOCAL)
			(void)swf_get_u16(ctx, tag); /* focal point, 8.8 */
		break;
	case SWF_FILL_TILED:
	case SWF_FILL_CLIPPED:
	case SWF_FILL_TILED_HARD:
	case SWF_FILL_CLIPPED_HARD:
		f->bitmap_id = swf_get_u16(ctx, tag);
		swf_get_matrix(ctx, tag, &f->m);
		break;
	default:
		malformed(ctx, tag, "unknown fill style type");
	}
}

static int read_style_count(fz_context *ctx, swf_tag *tag, int version)
{
	int n = swf_get_u8(ctx, tag);
	/* 0xFF is an escape to a 16-bit count only from version 2 on. In version 1, 0xFF simply means
	   255 styles. */
	if (n == 0xFF && version >= 2)
		n = swf_get_u16(ctx, tag);
	return n;
}

static void read_fillstyles(fz_context *ctx, swf_tag *tag, int version, swf_shape *s)
{
	int n = read_style_count(ctx, tag, version), i, base = s->num_fillstyles;
	check_count(ctx, tag, (uint32_t)n, 1);
	if (n == 0)
		return;
	/* New styles are appended after the existing ones, so indices from earlier records stay valid. */
	s->fillstyles = fz_realloc_array(ctx, s->fillstyles, base + n, swf_fillstyle);
	/* Zeroing first, and raising num_fillstyles before any entry is read, lets swf_shape_free
	   release a half-read array after a throw; unread entries have NULL gradients. */
	memset(s->fillstyles + base, 0, sizeof(swf_fillstyle) * n);
	s->num_fillstyles = base + n;
	for (i = 0; i < n; i++)
	{
		/* The identity matrix is set before reading because solid fills never read a matrix. */
		swf_matrix_identity(&s->fillstyles[base + i].m);
		read_fillstyle(ctx, tag, version, &s->fillstyles[base + i]);
	}
}

/* A filled line is stroked in its fill's first colour. */
static void read_line_fill(fz_context *ctx, swf_tag *tag, int version, swf_linestyle *l)
{
	swf_fillstyle f;
	memset(&f, 0, sizeof f);
	fz_try(ctx)
	{
		read_fillstyle(ctx, tag, version, &f);
		if (f.type == SWF_FILL_SOLID)
			l->color = f.color;
		else if (f.num_gradients > 0)
			l->color = f.gradients[0].color;
		else
			l->color.a = 255;
	}
	fz_always(ctx)
		free_fillstyle(ctx, &f);
	fz_catch(ctx)
		fz_rethrow(ctx);
}

static void read_linestyles(fz_context *ctx, swf_tag *tag, int version, swf_shape *s)
{
	int n = read_style_count(ctx, tag, version), i, base = s->num_linestyles;
	/* Four bytes is used as the smallest size of a line style entry for this check. */
	check_count(ctx, tag, (uint32_t)n, 4);
	if (n == 0)
		return;
	s->linestyles = fz_realloc_array(ctx, s->linestyles, base + n, swf_linestyle);
	memset(s->linestyles + base, 0, sizeof(swf_linestyle) * n);
	s->num_linestyles = base + n;
	for (i = 0; i < n; i++)
	{
		swf_linestyle *l = &s->linestyles[base + i];
		l->width = swf_get_u16(ctx, tag);
		if (version < 4)
		{
			l->color = version >= 3 ? swf_get_rgba(ctx, tag) : swf_get_rgb(ctx, tag);
		}
		else
		{
			int join, hasfill;
			/* The version 4 flag fields are bit-packed, so reading starts again at a byte
			   boundary. The miter limit read after them goes through need, which realigns to a
			   whole byte. */
			swf_reset_bits(tag);
			(void)swf_get_bits(ctx, tag, 2); /* start cap */
			join = (int)swf_get_bits(ctx, tag, 2);
			hasfill = (int)swf_get_bits(ctx, tag, 1);
			(void)swf_get_bits(ctx, tag, 3);  /* no h/v scale, pixel hinting */
			(void)swf_get_bits(ctx, tag, 8);  /* reserved, no close, end cap */
			if (join == 2)
				(void)swf_get_u16(ctx, tag); /* miter limit */
			if (hasfill)
				read_line_fill(ctx, tag, version, l);
			else
				l->color = swf_get_rgba(ctx, tag);
		}
	}
}

static swf_shapeline *add_line(fz_context *ctx, swf_shapeline ***tailp, int type)
{
	swf_shapeline *l = fz_malloc_struct(ctx, swf_shapeline);
	l->type = type;
	**tailp = l;
	*tailp = &l->next;
	return l;
}

static int32_t wrap_add(int32_t a, int32_t b)
{
	/* The sum is done in unsigned arithmetic, so coordinates wrap modulo 2^32 instead of
	   overflowing a signed int. */
	return (int32_t)((uint32_t)a + (uint32_t)b);
}

/* Shape records up to the end record. shape is NULL for glyphs, which
 * carry no style arrays. Lines are appended at *tailp. */
static void read_shape_records(fz_context *ctx, swf_tag *tag, int version, swf_shape *shape,
                               swf_shapeline ***tailp)
{
	int fillbits, linebits;
	int32_t x = 0, y = 0;
	int fill0 = 0, fill1 = 0, line = 0;
	int fillbase = 0, linebase = 0;
	swf_reset_bits(tag);
	fillbits = (int)swf_get_bits(ctx, tag, 4);
	linebits = (int)swf_get_bits(ctx, tag, 4);
	for (;;)
	{
		swf_shapeline *l;
		/* A leading 0 bit marks a style-change or end record; a leading 1 bit marks an edge. */
		if (!swf_get_bits(ctx, tag, 1))
		{
			int flags = (int)swf_get_bits(ctx, tag, 5);
			uint32_t v0 = 0, v1 = 0, vl = 0;
			/* Five zero flag bits mark the end record. */
			if (flags == 0)
				break;
			if (flags & 1)
			{
				int n = (int)swf_get_bits(ctx, tag, 5);
				/* A move sets an absolute position, unlike edges, which are relative. */
				x = swf_get_sbits(ctx, tag, n);
				y = swf_get_sbits(ctx, tag, n);
			}
			if (flags & 2)
				v0 = swf_get_bits(ctx, tag, fillbits);
			if (flags & 4)
				v1 = swf_get_bits(ctx, tag, fillbits);
			if (flags & 8)
				vl = swf_get_bits(ctx, tag, linebits);
			/* The raw style indices are held in v0, v1 and vl until any new styles are read,
			   because the bases they are offset by may change in the same record. */
			if (flags & 16)
			{
				if (!shape)
					malformed(ctx, tag, "glyph shape with new styles");
				/* Indices of this and later records name the new arrays,
				 * which follow the earlier ones in ours. */
				fillbase = shape->num_fillstyles;
				linebase = shape->num_linestyles;
				read_fillstyles(ctx, tag, version, shape);
				read_linestyles(ctx, tag, version, shape);
				swf_reset_bits(tag);
				fillbits = (int)swf_get_bits(ctx, tag, 4);
				/* The new style arrays bring their own index widths, which replace the old ones. */
				linebits = (int)swf_get_bits(ctx, tag, 4);
			}
			if (flags & 2)
				fill0 = v0 ? (int)v0 + fillbase : 0;
			if (flags & 4)
				fill1 = v1 ? (int)v1 + fillbase : 0;
			if (flags & 8)
				line = vl ? (int)vl + linebase : 0;
			/* Each style-change record adds a moveto node, even when it only changes styles. */
			l = add_line(ctx, tailp, SWF_MOVETO);
			l->x = x;
			l->y = y;
		}
		else if (swf_get_bits(ctx, tag, 1))
		{
			/* The stored width is biased by 2, so deltas are 2 to 17 bits wide. */
			int n = (int)swf_get_bits(ctx, tag, 4) + 2;
			if (swf_get_bits(ctx, tag, 1))
			{
				int32_t dx = swf_get_sbits(ctx, tag, n);
				int32_t dy = swf_get_sbits(ctx, tag, n);
				x = wrap_add(x, dx);
				y = wrap_add(y, dy);
			}
			else if (swf_get_bits(ctx, tag, 1))
				y = wrap_add(y, swf_get_sbits(ctx, tag, n));
			else
				x = wrap_add(x, swf_get_sbits(ctx, tag, n));
			l = add_line(ctx, tailp, SWF_LINETO);
			l->x = x;
			l->y = y;
		}
		else
		{
			int n = (int)swf_get_bits(ctx, tag, 4) + 2;
			/* The control point is relative to the current point, and the anchor is relative to
			   the control point. */
			int32_t cx = wrap_add(x, swf_get_sbits(ctx, tag, n));
			int32_t cy = wrap_add(y, swf_get_sbits(ctx, tag, n));
			x = wrap_add(cx, swf_get_sbits(ctx, tag, n));
			y = wrap_add(cy, swf_get_sbits(ctx, tag, n));
			l = add_line(ctx, tailp, SWF_SPLINETO);
			l->sx = cx;
			l->sy = cy;
			l->x = x;
			l->y = y;
		}
		/* Every node, whether move, line or curve, carries the style indices in force when it was
		   read. */
		l->fillstyle0 = fill0;
		l->fillstyle1 = fill1;
		l->linestyle = line;
	}
}

void swf_shapelines_free(fz_context *ctx, swf_shapeline *lines)
{
	while (lines)
	{
		swf_shapeline *next = lines->next;
		fz_free(ctx, lines);
		lines = next;
	}
}

void swf_shape_free(fz_context *ctx, swf_shape *shape)
{
	int i;
	if (!shape)
		return;
	for (i = 0; i < shape->num_fillstyles; i++)
		free_fillstyle(ctx, &shape->fillstyles[i]);
	fz_free(ctx, shape->fillstyles);
	fz_free(ctx, shape->linestyles);
	swf_shapelines_free(ctx, shape->lines);
	fz_free(ctx, shape);
}

swf_shape *swf_parse_defineshape(fz_context *ctx, swf_tag *tag)
{
	int version = tag ? shape_version(tag->id) : 0;
	swf_shape *s;
	swf_shapeline **tail;
	if (!version)
		fz_throw(ctx, FZ_ERROR_GENERIC, "SWF record %d is not a shape", tag ? tag->id : -1);
	s = fz_malloc_struct(ctx, swf_shape);
	tail = &s->lines;
	/* tail is moved forward inside the try block, so it is marked with fz_var to keep its value if
	   a throw happens. */
	fz_var(version);
	fz_var(tail);
	fz_try(ctx)
	{
		swf_set_tag_pos(tag, 0);
		s->id = swf_get_u16(ctx, tag);
		swf_get_rect(ctx, tag, &s->bounds);
		if (version == 4)
		{
			swf_skip_rect(ctx, tag); /* edge bounds */
			(void)swf_get_u8(ctx, tag); /* winding and stroke scaling flags */
		}
		read_fillstyles(ctx, tag, version, s);
		read_linestyles(ctx, tag, version, s);
		read_shape_records(ctx, tag, version, s, &tail);
	}
	fz_catch(ctx)
	{
		/* Lines already appended through tail hang from s->lines, so this single call frees them
		   with the styles. */
		swf_shape_free(ctx, s);
		fz_rethrow(ctx);
	}
	return s;
}

swf_shapeline *swf_glyph_to_lines(fz_context *ctx, const unsigned char *data, uint32_t len)
{
	swf_tag tmp;
	swf_shapeline *lines = NULL, **tail = &lines;
	if (!data || len == 0)
		return NULL;
	memset(&tmp, 0, sizeof tmp);
	/* The record id is used only in error messages. Version 1 with a NULL shape makes a new-styles
	   record throw. */
	tmp.id = SWF_DEFINEFONT;
	/* The data is not copied or changed, and must stay alive until the call returns. */
	tmp.data = (unsigned char *)data; /* only read */
	tmp.len = len;
	fz_try(ctx)
		read_shape_records(ctx, &tmp, 1, NULL, &tail);
	fz_catch(ctx)
	{
		swf_shapelines_free(ctx, lines);
		fz_rethrow(ctx);
	}
	return lines;
}

void swf_parse_definetext(fz_context *ctx, swf_tag *tag, swf_text_callback *cb, void *self)
{
	int glyphbits, advbits, text2;
	int fontid = 0, size = 0;
	int32_t x = 0, y = 0;
	swf_rgba color = {0, 0, 0, 255};
	swf_matrix m;
	/* The run count is one byte, at most 255, so 256 entries always hold a run. */
	int glyphs[256], xpos[256];

	if (!tag || (tag->id != SWF_DEFINETEXT && tag->id != SWF_DEFINETEXT2))
		fz_throw(ctx, FZ_ERROR_GENERIC, "SWF record %d is not a text", tag ? tag->id : -1);
	text2 = tag->id == SWF_DEFINETEXT2;
	swf_set_tag_pos(tag, 0);
	(void)swf_get_u16(ctx, tag);
	swf_skip_rect(ctx, tag);
	swf_get_matrix(ctx, tag, &m);
	glyphbits = swf_get_u8(ctx, tag);
	advbits = swf_get_u8(ctx, tag);
	/* A width above 32 would make swf_get_bits throw anyway; this check fails earlier, with a
	   message that names the cause. */
	if (glyphbits > 32 || advbits > 32)
		malformed(ctx, tag, "bad glyph bit counts");
	for (;;)
	{
		int flags = swf_get_u8(ctx, tag), count, i;
		int32_t advance = 0;
		if (flags == 0)
			break;
		/* Every non-end text record must have its top flag bit set. */
		if (!(flags & 0x80))
			malformed(ctx, tag, "bad text record");
		/* Font id, colour, x, y and size persist from one record to the next until a record
		   changes them. Example: a run that sets only colour keeps the previous font. */
		if (flags & 0x08)
			fontid = swf_get_u16(ctx, tag);
		if (flags & 0x04)
			color = text2 ? swf_get_rgba(ctx, tag) : swf_get_rgb(ctx, tag);
		if (flags & 0x01)
			x = (int16_t)swf_get_u16(ctx, tag);
		if (flags & 0x02)
			y = (int16_t)swf_get_u16(ctx, tag);
		if (flags & 0x08)
			size = swf_get_u16(ctx, tag);
		count = swf_get_u8(ctx, tag);
		for (i = 0; i < count; i++)
		{
			glyphs[i] = (int)swf_get_bits(ctx, tag, glyphbits);
			/* Glyph positions are relative to the run's start. Example: advances of 100 and 120
			   give xpos 0 and 100 and a total advance of 220. */
			xpos[i] = advance;
			advance = wrap_add(advance, swf_get_sbits(ctx, tag, advbits));
		}
		swf_reset_bits(tag);
		/* glyphs and xpos are stack arrays that are reused for each run, so the callback must copy
		   anything it keeps. */
		cb(ctx, self, glyphs, xpos, count, fontid, size, x, y, color);
		/* The pen moves by the run's total advance, so a following run without an x offset
		   continues where this one ended. Example: x = 500 plus 220 gives 720. */
		x = wrap_add(x, advance);
	}
}

void swf_font_free(fz_context *ctx, swf_font *font)
{
	int i;
	if (!font)
		return;
	if (font->glyphs)
		for (i = 0; i < font->numglyphs; i++)
			fz_free(ctx, font->glyphs[i].shape);
	fz_free(ctx, font->glyphs);
	fz_free(ctx, font->glyph2ascii);
	fz_free(ctx, font->layout);
	fz_free(ctx, font->name);
	fz_free(ctx, font);
}

static void copy_glyph_shape(fz_context *ctx, swf_tag *tag, swf_glyph *g, uint64_t start, uint64_t end)
{
	/* The bounds are checked in 64 bits, so a large base plus offset cannot wrap past the test. */
	if (start > end || end > tag->len)
		malformed(ctx, tag, "glyph outside the record");
	g->shape_len = (uint32_t)(end - start);
	if (g->shape_len)
	{
		g->shape = fz_malloc(ctx, g->shape_len);
		memcpy(g->shape, tag->data + start, g->shape_len);
	}
}

swf_font *swf_font_extract_definefont(fz_context *ctx, swf_tag *tag)
{
	swf_font *f;
	uint32_t *offsets = NULL;
	if (!tag || tag->id != SWF_DEFINEFONT)
		fz_throw(ctx, FZ_ERROR_GENERIC, "SWF record %d is not a DefineFont", tag ? tag->id : -1);
	f = fz_malloc_struct(ctx, swf_font);
	f->version = 1;
	fz_var(offsets);
	fz_try(ctx)
	{
		uint32_t base, n, i;
		swf_set_tag_pos(tag, 0);
		f->id = swf_get_u16(ctx, tag);
		/* A record with no bytes after the id gives a font with no glyphs. */
		if (swf_tag_remaining(tag) >= 2)
		{
			base = tag->pos;
			/* The first offset points just past the offset table, so halving it gives the glyph
			   count. Example: a first offset of 6 gives n = 3, with two more offsets to read. */
			n = swf_get_u16(ctx, tag) / 2;
			/* offsets[0] is already known, so only n - 1 further 16-bit entries must fit in the
			   record. */
			check_count(ctx, tag, n ? n - 1 : 0, 2);
			offsets = fz_malloc_array(ctx, n ? n : 1, uint32_t);
			if (n)
				offsets[0] = 2 * n;
			for (i = 1; i < n; i++)
				offsets[i] = swf_get_u16(ctx, tag);
			f->glyphs = fz_malloc_array(ctx, n ? n : 1, swf_glyph);
			memset(f->glyphs, 0, sizeof(swf_glyph) * (n ? n : 1));
			f->numglyphs = (int)n;
			for (i = 0; i < n; i++)
			{
				uint64_t start = (uint64_t)base + offsets[i];
				/* Each glyph runs up to the next glyph's offset; the last glyph runs to the end of
				   the record. */
				uint64_t end = i + 1 < n ? (uint64_t)base + offsets[i + 1] : tag->len;
				copy_glyph_shape(ctx, tag, &f->glyphs[i], start, end);
			}
		}
	}
	fz_always(ctx)
		fz_free(ctx, offsets);
	fz_catch(ctx)
	{
		swf_font_free(ctx, f);
		fz_rethrow(ctx);
	}
	return f;
}

swf_font *swf_font_extract_definefont2(fz_context *ctx, swf_tag *tag)
{
	swf_font *f;
	uint32_t *offsets = NULL;
	if (!tag || (tag->id != SWF_DEFINEFONT2 && tag->id != SWF_DEFINEFONT3))
		fz_throw(ctx, FZ_ERROR_GENERIC, "SWF record %d is not a DefineFont2 or 3", tag ? tag->id : -1);
	f = fz_malloc_struct(ctx, swf_font);
	/* Offsets in this record are relative to the start of the offset table (base). Flag 0x08
	   selects 32-bit offsets, 0x04 selects 16-bit codes, and 0x80 adds layout data. */
	f->version = tag->id == SWF_DEFINEFONT3 ? 3 : 2;
	fz_var(offsets);
	fz_try(ctx)
	{
		uint32_t base, n, i, codeoffset = 0, namelen;
		int wide_offsets, wide_codes;
		swf_set_tag_pos(tag, 0);
		f->id = swf_get_u16(ctx, tag);
		f->flags = swf_get_u8(ctx, tag);
		(void)swf_get_u8(ctx, tag); /* language */
		namelen = swf_get_u8(ctx, tag);
		check_count(ctx, tag, namelen, 1);
		f->name = fz_malloc(ctx, namelen + 1);
		swf_get_bytes(ctx, tag, f->name, namelen);
		f->name[namelen] = 0;
		n = swf_get_u16(ctx, tag);
		wide_offsets = (f->flags & 0x08) != 0;
		wide_codes = (f->flags & 0x04) != 0;
		base = tag->pos;
		check_count(ctx, tag, n, wide_offsets ? 4 : 2);
		offsets = fz_malloc_array(ctx, n ? n : 1, uint32_t);
		for (i = 0; i < n; i++)
			offsets[i] = wide_offsets ? swf_get_u32(ctx, tag) : swf_get_u16(ctx, tag);
		/* Some writers leave the code table offset out of empty fonts. */
		if (n > 0 || swf_tag_remaining(tag) >= (uint32_t)(wide_offsets ? 4 : 2))
			codeoffset = wide_offsets ? swf_get_u32(ctx, tag) : swf_get_u16(ctx, tag);
		f->glyphs = fz_malloc_array(ctx, n ? n : 1, swf_glyph);
		memset(f->glyphs, 0, sizeof(swf_glyph) * (n ? n : 1));
		f->numglyphs = (int)n;
		for (i = 0; i < n; i++)
		{
			uint64_t start = (uint64_t)base + offsets[i];
			/* The last glyph ends where the code table starts. */
			uint64_t end = (uint64_t)base + (i + 1 < n ? offsets[i + 1] : codeoffset);
			copy_glyph_shape(ctx, tag, &f->glyphs[i], start, end);
		}
		if (n > 0)
		{
			if ((uint64_t)base + codeoffset > tag->len)
				malformed(ctx, tag, "code table outside the record");
			/* Codes are read from the code table's stated position, not from wherever the glyph
			   offsets left the cursor. The layout block that follows is then read from just after
			   the codes. */
			swf_set_tag_pos(tag, base + codeoffset);
			check_count(ctx, tag, n, wide_codes ? 2 : 1);
			/* With no glyphs, glyph2ascii stays NULL, and the one placeholder glyph entry is not
			   counted in numglyphs. */
			f->glyph2ascii = fz_malloc_array(ctx, n, uint16_t);
			for (i = 0; i < n; i++)
				f->glyph2ascii[i] = wide_codes ? swf_get_u16(ctx, tag) : swf_get_u8(ctx, tag);
		}
		if (f->flags & 0x80)
		{
			f->layout = fz_malloc_struct(ctx, swf_layout);
			f->layout->ascent = swf_get_u16(ctx, tag);
			f->layout->descent = swf_get_u16(ctx, tag);
			f->layout->leading = (int16_t)swf_get_u16(ctx, tag);
			for (i = 0; i < n; i++)
				f->glyphs[i].advance = (int16_t)swf_get_u16(ctx, tag);
			/* Glyph bounds and kerning pairs follow; nothing here uses them. */
		}
	}
	fz_always(ctx)
		fz_free(ctx, offsets);
	fz_catch(ctx)
	{
		swf_font_free(ctx, f);
		fz_rethrow(ctx);
	}
	return f;
}
