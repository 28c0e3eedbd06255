/*
 * Builds a TrueType font in memory from point outlines and metrics. swf_ttf_new allocates zeroed
 * glyph slots. swf_ttf_create_tables measures every glyph once into a summary, then writes each
 * table into its own engine buffer, kept in a list sorted by tag. swf_ttf_write_to_memory copies
 * those tables behind a table directory, pads them, and fills in the checksums and the head
 * checksum adjustment; it creates the tables first if the list is empty. Tables stay on the object
 * until the next create_tables call drops them, so glyphs changed afterwards need another
 * create_tables call before writing.
 */
#include "swf_kit.h"

#include <limits.h>
#include <string.h>

/* A small TrueType writer: simple glyphs (no instructions, no composites),
 * horizontal metrics, names, an empty Unicode cmap. Tables are built into
 * engine buffers and then laid out with their checksums. */

#define TTF_UNITS_PER_EM 1024
#define TTF_MAX_POINTS 65535 /* endPtsOfContours and maxp hold 16 bits */
/* numberOfContours is a signed 16-bit field, so a glyph may have at most 32767 contours. */
#define TTF_MAX_CONTOURS 32767

/* One table of the font: its tag packed as by ttf_tag, the bytes built for it, and the next table.
   The list stays in ascending tag order and owns each buffer. */
struct swf_ttf_table {
	uint32_t tag;
	fz_buffer *buf;
	swf_ttf_table *next;
};

/* Packs the four tag characters big-endian, so comparing two packed tags as integers orders them
   as their bytes compare; e.g. "OS/2" (0x4F...) sorts before "cmap" (0x63...). */
static uint32_t ttf_tag(const char *s)
{
	return ((uint32_t)(unsigned char)s[0] << 24) | ((uint32_t)(unsigned char)s[1] << 16) |
		((uint32_t)(unsigned char)s[2] << 8) | (uint32_t)(unsigned char)s[3];
}

/* The count must fit maxp's 16-bit glyph count. Zero glyphs still get one slot so the allocation
   is never of zero size, and every slot starts with no points and zero advance. If that allocation
   throws, the struct is freed before rethrowing. */
swf_ttf *swf_ttf_new(fz_context *ctx, int num_glyphs)
{
	swf_ttf *ttf;
	if (num_glyphs < 0 || num_glyphs > 65535)
		fz_throw(ctx, FZ_ERROR_GENERIC, "TrueType fonts hold at most 65535 glyphs, not %d", num_glyphs);
	ttf = fz_malloc_struct(ctx, swf_ttf);
	fz_try(ctx)
		ttf->glyphs = fz_calloc(ctx, num_glyphs ? (size_t)num_glyphs : 1, sizeof(swf_ttf_glyph));
	fz_catch(ctx)
	{
		fz_free(ctx, ttf);
		fz_rethrow(ctx);
	}
	ttf->num_glyphs = num_glyphs;
	return ttf;
}

/* Drops each table's buffer and node and leaves tables NULL, so it is harmless on an object with
   no tables and runs before every rebuild. */
static void free_tables(fz_context *ctx, swf_ttf *ttf)
{
	while (ttf->tables)
	{
		swf_ttf_table *next = ttf->tables->next;
		fz_drop_buffer(ctx, ttf->tables->buf);
		fz_free(ctx, ttf->tables);
		ttf->tables = next;
	}
}

/* NULL is accepted; glyph points, the glyph array, the six name strings and the tables are all
   released with the object. */
void swf_ttf_free(fz_context *ctx, swf_ttf *ttf)
{
	int i;
	if (!ttf)
		return;
	free_tables(ctx, ttf);
	for (i = 0; i < ttf->num_glyphs; i++)
		fz_free(ctx, ttf->glyphs[i].points);
	fz_free(ctx, ttf->glyphs);
	fz_free(ctx, ttf->family_name);
	fz_free(ctx, ttf->subfamily_name);
	fz_free(ctx, ttf->unique_id);
	fz_free(ctx, ttf->full_name);
	fz_free(ctx, ttf->postscript_name);
	fz_free(ctx, ttf->version_string);
	fz_free(ctx, ttf);
}

/* ---- values ------------------------------------------------------------------- */

static int clamp16(int32_t v)
{
	/* Saturates into the signed 16-bit range so put16 writes the value meant, e.g. 40000 becomes
	   32767 and -40000 becomes -32768. */
	return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

static int advance16(int v)
{
	/* Advance widths are unsigned 16-bit: -5 becomes 0 and 70000 becomes 65535. */
	return v < 0 ? 0 : v > 65535 ? 65535 : v;
}

static void put16(fz_context *ctx, fz_buffer *b, int v)
{
	fz_append_int16_be(ctx, b, v);
}

static void put32(fz_context *ctx, fz_buffer *b, uint32_t v)
{
	fz_append_int32_be(ctx, b, (int)v);
}

/* Contours of a glyph: one per end-flagged point, and the last point
 * always ends one. */
static int glyph_contours(const swf_ttf_glyph *g)
{
	/* E.g. five points with the end flag only on point 2 give two contours, points 0..2 and 3..4;
	   a flagged last point is still counted once. */
	int i, n = 0;
	for (i = 0; i < g->num_points; i++)
		if ((g->points[i].flags & SWF_TTF_CONTOUR_END) || i == g->num_points - 1)
			n++;
	return n;
}

/* Font-wide figures gathered in one pass for head, hhea, maxp and OS/2. any marks that a glyph
   with points was seen, so bounds and side bearings are seeded from the first such glyph instead
   of from zero. */
typedef struct {
	int xmin, ymin, xmax, ymax;
	int max_advance;
	int min_lsb, min_rsb, max_extent;
	int max_points, max_contours;
	int any;
} ttf_summary;

/* Glyphs without points only count toward max_advance. Limits are checked here, before any table
   is written, so an oversized glyph throws with no tables built. For advance 600, bearing 50, xmin
   50 and xmax 500, the width is 450, the right side bearing is 600 - 50 - 450 = 100 and the extent
   is 50 + 450 = 500. */
static void summarise(fz_context *ctx, const swf_ttf *ttf, ttf_summary *s)
{
	int i;
	memset(s, 0, sizeof *s);
	for (i = 0; i < ttf->num_glyphs; i++)
	{
		const swf_ttf_glyph *g = &ttf->glyphs[i];
		int adv = advance16(g->advance);
		if (adv > s->max_advance)
			s->max_advance = adv;
		if (g->num_points <= 0)
			continue;
		if (g->num_points > TTF_MAX_POINTS)
			fz_throw(ctx, FZ_ERROR_GENERIC, "TrueType glyph %d has too many points (%d)", i, g->num_points);
		if (glyph_contours(g) > TTF_MAX_CONTOURS)
			fz_throw(ctx, FZ_ERROR_GENERIC, "TrueType glyph %d has too many contours", i);
		if (!s->any)
		{
			s->xmin = g->xmin;
			s->ymin = g->ymin;
			s->xmax = g->xmax;
			s->ymax = g->ymax;
			s->min_lsb = g->bearing;
			s->min_rsb = adv - g->bearing - (g->xmax - g->xmin);
			s->max_extent = g->bearing + (g->xmax - g->xmin);
			s->any = 1;
		}
		else
		{
			int rsb = adv - g->bearing - (g->xmax - g->xmin);
			int ext = g->bearing + (g->xmax - g->xmin);
			if (g->xmin < s->xmin) s->xmin = g->xmin;
			if (g->ymin < s->ymin) s->ymin = g->ymin;
			if (g->xmax > s->xmax) s->xmax = g->xmax;
			if (g->ymax > s->ymax) s->ymax = g->ymax;
			if (g->bearing < s->min_lsb) s->min_lsb = g->bearing;
			if (rsb < s->min_rsb) s->min_rsb = rsb;
			if (ext > s->max_extent) s->max_extent = ext;
		}
		if (g->num_points > s->max_points)
			s->max_points = g->num_points;
		if (glyph_contours(g) > s->max_contours)
			s->max_contours = glyph_contours(g);
	}
}

/* ---- tables ---------------------------------------------------------------------- */

static fz_buffer *add_table(fz_context *ctx, swf_ttf *ttf, const char *tag)
{
	/* The list takes ownership of the new buffer; the caller only appends to the returned one. If
	   the buffer cannot be made, the node is freed and the error passes on. */
	swf_ttf_table *t = fz_malloc_struct(ctx, swf_ttf_table), **p;
	fz_try(ctx)
		t->buf = fz_new_buffer(ctx, 256);
	fz_catch(ctx)
	{
		fz_free(ctx, t);
		fz_rethrow(ctx);
	}
	t->tag = ttf_tag(tag);
	/* Kept in tag order: the table directory must be sorted. */
	for (p = &ttf->tables; *p && (*p)->tag < t->tag; p = &(*p)->next)
		;
	/* Inserted before the first table whose tag is not smaller, so tables may be added in any
	   order. */
	t->next = *p;
	*p = t;
	return t->buf;
}

/* Writes head with indexToLocFormat 1, matching the 32-bit offsets write_glyf_loca puts in loca. */
static void write_head(fz_context *ctx, swf_ttf *ttf, const ttf_summary *s)
{
	fz_buffer *b = add_table(ctx, ttf, "head");
	/* Table version 1.0 in 16.16 fixed point. */
	put32(ctx, b, 0x00010000);
	put32(ctx, b, 0x00010000); /* font revision */
	put32(ctx, b, 0);          /* checksum adjustment, set when written */
	/* The fixed magic number the head table carries. */
	put32(ctx, b, 0x5F0F3CF5);
	put16(ctx, b, 0x0001);     /* baseline at y = 0 */
	/* units_per_em is set by swf_ttf_create_tables before any table is written. */
	put16(ctx, b, ttf->units_per_em);
	put32(ctx, b, 0); put32(ctx, b, 0); /* created */
	put32(ctx, b, 0); put32(ctx, b, 0); /* modified */
	/* Font bounds over every glyph with points; all zero when no glyph has any. */
	put16(ctx, b, s->xmin);
	put16(ctx, b, s->ymin);
	put16(ctx, b, s->xmax);
	put16(ctx, b, s->ymax);
	put16(ctx, b, 0);  /* mac style */
	put16(ctx, b, 8);  /* lowest readable size */
	put16(ctx, b, 2);  /* direction hint */
	put16(ctx, b, 1);  /* long loca offsets */
	put16(ctx, b, 0);
}

/* numberOfHMetrics is the full glyph count, so hmtx holds a complete pair for every glyph and no
   trailing bearings-only array. */
static void write_hhea(fz_context *ctx, swf_ttf *ttf, const ttf_summary *s, int hmetrics)
{
	fz_buffer *b = add_table(ctx, ttf, "hhea");
	put32(ctx, b, 0x00010000);
	/* Ascent, descent and line gap are written as the object holds them. */
	put16(ctx, b, ttf->ascent);
	put16(ctx, b, ttf->descent);
	put16(ctx, b, ttf->line_gap);
	put16(ctx, b, s->max_advance);
	put16(ctx, b, clamp16(s->min_lsb));
	put16(ctx, b, clamp16(s->min_rsb));
	put16(ctx, b, clamp16(s->max_extent));
	put16(ctx, b, 1); /* caret slope rise */
	put16(ctx, b, 0); /* run */
	put16(ctx, b, 0); /* offset */
	put32(ctx, b, 0); put32(ctx, b, 0); /* reserved */
	put16(ctx, b, 0); /* metric data format */
	put16(ctx, b, hmetrics);
}

/* Version 1.0 layout. The point and contour maxima come from the summary, and since glyphs carry
   no instructions and no composites, every hinting and component field is zero. */
static void write_maxp(fz_context *ctx, swf_ttf *ttf, const ttf_summary *s, int glyphs)
{
	fz_buffer *b = add_table(ctx, ttf, "maxp");
	put32(ctx, b, 0x00010000);
	put16(ctx, b, glyphs);
	put16(ctx, b, s->max_points);
	put16(ctx, b, s->max_contours);
	put16(ctx, b, 0); /* composite points */
	put16(ctx, b, 0); /* composite contours */
	put16(ctx, b, 2); /* zones */
	put16(ctx, b, 0); /* twilight points */
	put16(ctx, b, 0); /* storage */
	put16(ctx, b, 0); /* function defs */
	put16(ctx, b, 0); /* instruction defs */
	put16(ctx, b, 0); /* stack elements */
	put16(ctx, b, 0); /* size of instructions */
	put16(ctx, b, 0); /* component elements */
	put16(ctx, b, 0); /* component depth */
}

/* One advance and left side bearing per glyph; the padding glyph added when the font has none gets
   zeros. */
static void write_hmtx(fz_context *ctx, swf_ttf *ttf, int glyphs)
{
	fz_buffer *b = add_table(ctx, ttf, "hmtx");
	int i;
	for (i = 0; i < glyphs; i++)
	{
		const swf_ttf_glyph *g = i < ttf->num_glyphs ? &ttf->glyphs[i] : NULL;
		put16(ctx, b, g ? advance16(g->advance) : 0);
		put16(ctx, b, g ? g->bearing : 0);
	}
}

/* One coordinate axis of the glyf encoding: short deltas take one byte
 * with the sign in the flag, a zero delta takes nothing. */
static uint8_t coord_flag(int delta, uint8_t shortbit, uint8_t samebit)
{
	/* Zero delta: the same bit alone, with no bytes in the coordinate array. */
	if (delta == 0)
		return samebit;
	/* Short form: the same bit doubles as the sign and is set for positive, e.g. -7 gives shortbit
	   only and 7 gives shortbit | samebit. Anything wider gives 0, meaning a signed 16-bit delta
	   follows. This must match the byte choices in put_coords. */
	if (delta >= -255 && delta <= 255)
		return (uint8_t)(shortbit | (delta > 0 ? samebit : 0));
	return 0;
}

/* Writes one axis's coordinate array after all flags, as deltas from the previous point's clamped
   value starting from 0. Short deltas are written as their magnitude, since their sign is in the
   flag. */
static void put_coords(fz_context *ctx, fz_buffer *b, const swf_ttf_glyph *g, int yaxis)
{
	int i, prev = 0;
	for (i = 0; i < g->num_points; i++)
	{
		int v = clamp16(yaxis ? g->points[i].y : g->points[i].x);
		int d = v - prev;
		prev = v;
		if (d == 0)
			continue;
		if (d >= -255 && d <= 255)
			fz_append_byte(ctx, b, d < 0 ? -d : d);
		else
			put16(ctx, b, d);
	}
}

/* Layout: contour count and bounding box, the index of each contour's last point, a zero
   instruction length, one flag byte per point (no repeat flag), then all x deltas and all y
   deltas. */
static void write_glyph(fz_context *ctx, fz_buffer *b, const swf_ttf_glyph *g)
{
	int i, px = 0, py = 0;
	put16(ctx, b, glyph_contours(g));
	put16(ctx, b, g->xmin);
	put16(ctx, b, g->ymin);
	put16(ctx, b, g->xmax);
	put16(ctx, b, g->ymax);
	for (i = 0; i < g->num_points; i++)
		if ((g->points[i].flags & SWF_TTF_CONTOUR_END) || i == g->num_points - 1)
			put16(ctx, b, i);
	put16(ctx, b, 0); /* no instructions */
	for (i = 0; i < g->num_points; i++)
	{
		int x = clamp16(g->points[i].x), y = clamp16(g->points[i].y);
		/* E.g. an on-curve first point at (10, 0): x delta 10 adds 0x02 | 0x10 and y delta 0 adds
		   0x20, giving flag 0x33 with one x byte and no y byte. */
		uint8_t f = (g->points[i].flags & SWF_TTF_ON_CURVE) ? 0x01 : 0x00;
		f |= coord_flag(x - px, 0x02, 0x10);
		f |= coord_flag(y - py, 0x04, 0x20);
		fz_append_byte(ctx, b, f);
		px = x;
		py = y;
	}
	put_coords(ctx, b, g, 0);
	put_coords(ctx, b, g, 1);
}

/* loca gets one 32-bit offset per glyph plus a final one marking the end of glyf. */
static void write_glyf_loca(fz_context *ctx, swf_ttf *ttf, int glyphs)
{
	fz_buffer *glyf = add_table(ctx, ttf, "glyf");
	fz_buffer *loca = add_table(ctx, ttf, "loca");
	int i;
	for (i = 0; i < glyphs; i++)
	{
		const swf_ttf_glyph *g = i < ttf->num_glyphs ? &ttf->glyphs[i] : NULL;
		put32(ctx, loca, (uint32_t)glyf->len);
		/* An empty glyph has no data: its offset equals the next one. */
		if (!g || g->num_points <= 0)
			continue;
		/* Each glyph's data is padded to a multiple of four bytes, e.g. an empty glyph 0 followed
		   by a 30-byte glyph 1 gives loca 0, 0, 32. */
		write_glyph(ctx, glyf, g);
		while (glyf->len & 3)
			fz_append_byte(ctx, glyf, 0);
	}
	put32(ctx, loca, (uint32_t)glyf->len);
}

/* A format 4 subtable with only the closing segment: no character maps
 * to a glyph; text is drawn by glyph index. */
static void write_cmap(fz_context *ctx, swf_ttf *ttf)
{
	/* Header version 0 with one encoding record. Its subtable starts at offset 12, just past the
	   4-byte header and the 8-byte record. */
	fz_buffer *b = add_table(ctx, ttf, "cmap");
	put16(ctx, b, 0);
	put16(ctx, b, 1);
	put16(ctx, b, 3);  /* Windows */
	put16(ctx, b, 1);  /* Unicode BMP */
	put32(ctx, b, 12);
	put16(ctx, b, 4);  /* format */
	/* 14 bytes of header plus the end code, reserved pad, start code, delta and range offset of
	   one segment make 24. */
	put16(ctx, b, 24); /* length */
	put16(ctx, b, 0);  /* language */
	put16(ctx, b, 2);  /* segments x 2 */
	put16(ctx, b, 2);  /* search range */
	put16(ctx, b, 0);  /* entry selector */
	put16(ctx, b, 0);  /* range shift */
	put16(ctx, b, 0xFFFF); /* end code */
	/* Reserved pad between the end and start code arrays. */
	put16(ctx, b, 0);
	put16(ctx, b, 0xFFFF); /* start code */
	/* Delta 1 maps 0xFFFF to glyph (0xFFFF + 1) mod 65536 = 0. */
	put16(ctx, b, 1);      /* delta */
	put16(ctx, b, 0);      /* range offset */
}

/* Names that are NULL or empty get no records. Each kept name is written once for platform 1
   (encoding 0, language 0) and once for platform 3 (encoding 1, language 0x409). */
static void write_name(fz_context *ctx, swf_ttf *ttf)
{
	const char *names[6];
	/* Name ids in the same order as names[] below, so records within one platform come out sorted
	   by id; version_string takes id 5 and postscript_name id 6. */
	static const int ids[6] = {1, 2, 3, 4, 5, 6};
	size_t lens[6];
	int platform, i, count = 0, offset = 0;
	fz_buffer *b = add_table(ctx, ttf, "name");

	names[0] = ttf->family_name;
	names[1] = ttf->subfamily_name;
	names[2] = ttf->unique_id;
	names[3] = ttf->full_name;
	names[4] = ttf->version_string;
	names[5] = ttf->postscript_name;
	for (i = 0; i < 6; i++)
	{
		/* With each length capped at 1000, the string pool is at most 6 × (1000 + 2000) = 18000
		   bytes. */
		lens[i] = names[i] ? strlen(names[i]) : 0;
		/* Offsets into the string pool hold 16 bits. */
		if (lens[i] > 1000)
			lens[i] = 1000;
		if (lens[i])
			count++;
	}
	/* Each name twice: Macintosh Roman (bytes) and Windows Unicode
	 * (UTF-16BE); records sorted by platform, then name id. */
	put16(ctx, b, 0);
	put16(ctx, b, count * 2);
	/* Storage offset: the 6-byte header plus 12 bytes per record, e.g. two names give four records
	   and an offset of 54. */
	put16(ctx, b, 6 + count * 2 * 12);
	for (platform = 1; platform <= 3; platform += 2)
		for (i = 0; i < 6; i++)
		{
			int len;
			if (!lens[i])
				continue;
			len = (int)(platform == 1 ? lens[i] : lens[i] * 2);
			put16(ctx, b, platform);
			put16(ctx, b, platform == 1 ? 0 : 1);
			put16(ctx, b, platform == 1 ? 0 : 0x409);
			put16(ctx, b, ids[i]);
			put16(ctx, b, len);
			/* Offsets run in the same platform-then-name order in which the string loop below
			   writes the bytes, so the two loops must keep the same order. */
			put16(ctx, b, offset);
			offset += len;
		}
	for (platform = 1; platform <= 3; platform += 2)
		for (i = 0; i < 6; i++)
		{
			size_t k;
			for (k = 0; k < lens[i]; k++)
			{
				/* Bytes of 0x80 and above become '?', so each name is plain ASCII: one byte on
				   platform 1, and on platform 3 the same byte after a zero high byte. */
				unsigned char c = (unsigned char)names[i][k];
				if (c >= 0x80)
					c = '?';
				if (platform == 3)
					fz_append_byte(ctx, b, 0);
				fz_append_byte(ctx, b, c);
			}
		}
}

/* The average width covers glyphs with positive advance, each clamped to 16 bits. The sum stops
   once it passes INT_MAX / 2, so the average then covers only the glyphs added so far. */
static void write_os2(fz_context *ctx, swf_ttf *ttf, const ttf_summary *s)
{
	fz_buffer *b = add_table(ctx, ttf, "OS/2");
	int i, avg = 0, n = 0;
	for (i = 0; i < ttf->num_glyphs; i++)
		if (ttf->glyphs[i].advance > 0)
		{
			avg += advance16(ttf->glyphs[i].advance);
			n++;
			if (avg > INT_MAX / 2)
				break;
		}
	/* Version 3 layout. */
	put16(ctx, b, 3);                /* version */
	put16(ctx, b, n ? avg / n : 0);  /* average width */
	put16(ctx, b, 400);              /* weight */
	put16(ctx, b, 5);                /* width class */
	put16(ctx, b, 0);                /* embedding: installable */
	put16(ctx, b, 665); put16(ctx, b, 716); put16(ctx, b, 0); put16(ctx, b, 143); /* subscript */
	put16(ctx, b, 665); put16(ctx, b, 716); put16(ctx, b, 0); put16(ctx, b, 491); /* superscript */
	put16(ctx, b, 51); put16(ctx, b, 265); /* strikeout */
	put16(ctx, b, 0);                /* family class */
	for (i = 0; i < 10; i++)
		fz_append_byte(ctx, b, 0);   /* panose */
	put32(ctx, b, 0); put32(ctx, b, 0); put32(ctx, b, 0); put32(ctx, b, 0); /* unicode ranges */
	/* Four-byte vendor id. */
	fz_append_data(ctx, b, "SWF ", 4);
	put16(ctx, b, 0x0040);           /* regular */
	put16(ctx, b, 0);                /* first char */
	put16(ctx, b, 0);                /* last char */
	put16(ctx, b, ttf->ascent);
	put16(ctx, b, ttf->descent);
	put16(ctx, b, ttf->line_gap);
	/* Windows ascent and descent come from the font bounds; each is zero when its bound is on the
	   other side of the baseline or no glyph has points. */
	put16(ctx, b, s->ymax > 0 ? s->ymax : 0);      /* win ascent */
	put16(ctx, b, s->ymin < 0 ? -s->ymin : 0);     /* win descent */
	/* Only bit 0 of the first code page range is set. */
	put32(ctx, b, 1); put32(ctx, b, 0);            /* code pages: Latin 1 */
	put16(ctx, b, 0); put16(ctx, b, 0);            /* x height, cap height */
	put16(ctx, b, 0); put16(ctx, b, 32); put16(ctx, b, 0); /* default, break, context */
}

static void write_post(fz_context *ctx, swf_ttf *ttf)
{
	fz_buffer *b = add_table(ctx, ttf, "post");
	/* Format 3 carries no glyph names, leaving only the 32-byte header with zero memory hints. */
	put32(ctx, b, 0x00030000); /* no glyph names */
	put32(ctx, b, 0);          /* italic angle */
	put16(ctx, b, -100);       /* underline position */
	put16(ctx, b, 50);         /* underline thickness */
	put32(ctx, b, 0);          /* proportional */
	put32(ctx, b, 0); put32(ctx, b, 0); put32(ctx, b, 0); put32(ctx, b, 0);
}

/* Rebuilds every table from the glyphs and names, dropping previous tables first. Tables are
   either complete or absent: summarise throws before any exist, and a failure while writing frees
   those already added. swf_ttf_write_to_memory can therefore take a non-empty list as complete. */
void swf_ttf_create_tables(fz_context *ctx, swf_ttf *ttf)
{
	ttf_summary s;
	/* A font file needs at least one glyph; glyph indices of the font's
	 * own glyphs are unchanged. */
	int glyphs = ttf->num_glyphs > 0 ? ttf->num_glyphs : 1;
	free_tables(ctx, ttf);
	ttf->units_per_em = TTF_UNITS_PER_EM;
	summarise(ctx, ttf, &s);
	fz_try(ctx)
	{
		write_head(ctx, ttf, &s);
		write_hhea(ctx, ttf, &s, glyphs);
		write_maxp(ctx, ttf, &s, glyphs);
		write_hmtx(ctx, ttf, glyphs);
		write_glyf_loca(ctx, ttf, glyphs);
		write_cmap(ctx, ttf);
		write_name(ctx, ttf);
		write_os2(ctx, ttf, &s);
		write_post(ctx, ttf);
	}
	fz_catch(ctx)
	{
		free_tables(ctx, ttf);
		fz_rethrow(ctx);
	}
}

/* ---- the file -------------------------------------------------------------------- */

static uint32_t checksum(const unsigned char *p, size_t len)
{
	/* Sums big-endian 32-bit words with wraparound, zero-filling a short last word; e.g. bytes 01
	   02 03 count as 0x01020300. */
	uint32_t sum = 0;
	size_t i;
	for (i = 0; i < len; i += 4)
	{
		uint32_t w = 0;
		size_t k;
		for (k = 0; k < 4; k++)
			w = (w << 8) | (i + k < len ? p[i + k] : 0);
		sum += w;
	}
	return sum;
}

static void be32(unsigned char *p, uint32_t v)
{
	p[0] = (unsigned char)(v >> 24);
	p[1] = (unsigned char)(v >> 16);
	p[2] = (unsigned char)(v >> 8);
	p[3] = (unsigned char)v;
}

static void be16(unsigned char *p, unsigned v)
{
	p[0] = (unsigned char)(v >> 8);
	p[1] = (unsigned char)v;
}

/* Lays out the 12-byte offset table, one 16-byte directory entry per table in list order, and the
   tables each padded to four bytes, all in one fz_calloc'd buffer handed to the caller. Tables are
   created first when there are none. On a throw, *data stays NULL and *len 0. */
void swf_ttf_write_to_memory(fz_context *ctx, swf_ttf *ttf, unsigned char **data, size_t *len)
{
	swf_ttf_table *t;
	size_t total, at;
	unsigned n = 0, pow2 = 1, log2 = 0;
	unsigned char *out, *dir;
	size_t head_at = 0;

	*data = NULL;
	*len = 0;
	if (!ttf->tables)
		swf_ttf_create_tables(ctx, ttf);
	total = 12;
	for (t = ttf->tables; t; t = t->next)
	{
		n++;
		total += 16;
	}
	for (t = ttf->tables; t; t = t->next)
	{
		/* The total must fit the directory's 32-bit offsets, checked before each padded length is
		   added. */
		if (t->buf->len > UINT32_MAX - 3 || total > (size_t)UINT32_MAX - ((t->buf->len + 3) & ~(size_t)3))
			fz_throw(ctx, FZ_ERROR_GENERIC, "TrueType font too large");
		total += (t->buf->len + 3) & ~(size_t)3;
	}
	/* pow2 is the largest power of two not above n. create_tables makes 10 tables, giving pow2 8,
	   log2 3, search range 128 and range shift 160 - 128 = 32. */
	while (pow2 * 2 <= n)
	{
		pow2 *= 2;
		log2++;
	}

	/* Zero-filled, so table padding is already zero. */
	out = fz_calloc(ctx, total, 1);
	be32(out, 0x00010000);
	be16(out + 4, n);
	be16(out + 6, pow2 * 16);
	be16(out + 8, log2);
	be16(out + 10, n * 16 - pow2 * 16);
	dir = out + 12;
	at = 12 + (size_t)n * 16;
	for (t = ttf->tables; t; t = t->next)
	{
		memcpy(out + at, t->buf->data, t->buf->len);
		if (t->tag == ttf_tag("head"))
		{
			head_at = at;
			be32(out + at + 8, 0); /* the adjustment counts as 0 in the sums */
		}
		be32(dir, t->tag);
		/* A table's checksum covers only its unpadded length; the zero padding adds nothing to it. */
		be32(dir + 4, checksum(out + at, t->buf->len));
		be32(dir + 8, (uint32_t)at);
		be32(dir + 12, (uint32_t)t->buf->len);
		dir += 16;
		at += (t->buf->len + 3) & ~(size_t)3;
	}
	/* head is never at offset 0, since tables start after the 12-byte header, so a zero head_at
	   means there is no head table. Otherwise the adjustment makes the whole file sum to
	   0xB1B0AFBA, as TrueType requires. */
	if (head_at)
		be32(out + head_at + 8, 0xB1B0AFBAu - checksum(out, total));
	*data = out;
	*len = total;
}
