/*
 * Converts the SWF font definitions of a sub-document header into TrueType fonts, loads them as
 * engine fonts and registers them in the header's font dictionary. ybs_load_header_font drives
 * this. It extracts the SWF font from the tag, and swffont_to_ttf turns each glyph's shape lines
 * into TrueType points through convert_glyph and builds the tables. The TrueType font is then
 * serialised to memory, and load_engine_font hands those bytes to the engine. The SWF, TrueType
 * and byte forms are freed whether or not loading succeeds, and the finished engine font moves
 * into a dictionary entry.
 */
#include "ybs.h"

#include <stdio.h>
#include <string.h>

/* SWF fonts of a sub-document header, turned into TrueType fonts that the
 * engine loads. */

#define YBS_TTF_MAX_POINTS 65535

/* Returns a heap copy that includes the terminating NUL; fz_malloc throws on failure instead of
   returning NULL. */
static char *copy_string(fz_context *ctx, const char *s)
{
	size_t n = strlen(s) + 1;
	char *c = fz_malloc(ctx, n);
	memcpy(c, s, n);
	return c;
}

/* Twips to font units. TrueType holds 16-bit coordinates: points past
 * that range saturate, so the bounding box and the points stay alike. */
static int32_t units(int32_t twips)
{
	/* The division truncates toward zero: -25 twips gives -1, and 700000 twips gives 35000, which
	   clamps to 32767. */
	int32_t v = twips / 20;
	return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

/* Fills one TrueType glyph from an SWF glyph's shape lines; the lines are freed whether the
   conversion succeeds or throws. */
static void convert_glyph(fz_context *ctx, const swf_glyph *sg, swf_ttf_glyph *g, int index, int shift)
{
	swf_shapeline *lines = swf_glyph_to_lines(ctx, sg->shape, sg->shape_len), *l;
	fz_try(ctx)
	{
		size_t count = 0;
		int n = 0, i;
		/* The first pass sizes the point array: a spline adds its off-curve control point plus its
		   end, and every other line adds only its end. */
		for (l = lines; l; l = l->next)
			count += l->type == SWF_SPLINETO ? 2 : 1;
		/* TrueType point indices are 16-bit, so more than 65535 points cannot be stored; the
		   glyph's index goes into the error message. */
		if (count > YBS_TTF_MAX_POINTS)
			fz_throw(ctx, FZ_ERROR_GENERIC, "glyph %d has too many points (%zu)", index, count);
		/* An empty shape leaves points unallocated and num_points at 0, which also skips the
		   bounding box below. */
		if (count)
			g->points = fz_calloc(ctx, count, sizeof(swf_ttf_point));
		for (l = lines; l; l = l->next)
		{
			/* Twips to font units, truncated toward zero (C division). */
			if (l->type == SWF_SPLINETO)
			{
				g->points[n].x = units(l->sx);
				g->points[n].y = units(l->sy);
				g->points[n].flags = 0;
				n++;
			}
			g->points[n].x = units(l->x);
			g->points[n].y = units(l->y);
			g->points[n].flags = SWF_TTF_ON_CURVE;
			/* A moveto starts a new contour and closes the one before it by flagging the preceding
			   point as that contour's end. */
			if (l->type == SWF_MOVETO)
			{
				g->points[n].flags |= SWF_TTF_CONTOUR_START;
				if (n > 0)
					g->points[n - 1].flags |= SWF_TTF_CONTOUR_END;
			}
			n++;
		}
		g->num_points = n;
		if (n > 0)
		{
			int32_t xmin, ymin, xmax, ymax;
			/* The final point ends the last contour, since no moveto follows it. */
			g->points[n - 1].flags |= SWF_TTF_CONTOUR_END;
			xmin = xmax = g->points[0].x;
			ymin = ymax = g->points[0].y;
			for (i = 1; i < n; i++)
			{
				if (g->points[i].x < xmin) xmin = g->points[i].x;
				if (g->points[i].x > xmax) xmax = g->points[i].x;
				if (g->points[i].y < ymin) ymin = g->points[i].y;
				if (g->points[i].y > ymax) ymax = g->points[i].y;
			}
			g->xmin = (int16_t)xmin;
			g->ymin = (int16_t)ymin;
			g->xmax = (int16_t)xmax;
			g->ymax = (int16_t)ymax;
			if (shift)
			{
				/* The bearing is the original left edge; when it is negative, every x moves right
				   so xmin becomes 0. For example, xmin -50 and xmax 300 give dx 50, xmax 350 and
				   bearing -50. */
				g->bearing = g->xmin;
				if (g->xmin < 0)
				{
					int32_t dx = -g->xmin;
					for (i = 0; i < n; i++)
						g->points[i].x = g->points[i].x + dx > 32767 ? 32767 : g->points[i].x + dx;
					g->xmax = (int16_t)(g->xmax + dx > 32767 ? 32767 : g->xmax + dx);
					g->xmin = 0;
				}
			}
		}
		/* The advance goes from twips to units by truncating division, without the clamp that
		   units applies. */
		g->advance = sg->advance / 20;
	}
	fz_always(ctx)
		swf_shapelines_free(ctx, lines);
	fz_catch(ctx)
		fz_rethrow(ctx);
}

/* Builds one TrueType glyph per SWF glyph, in the same order, so glyph indices carry over
   unchanged. On success the caller owns the result; on failure it is freed here and the error
   rethrown. */
swf_ttf *swffont_to_ttf(fz_context *ctx, const swf_font *font, int shift)
{
	swf_ttf *ttf = swf_ttf_new(ctx, font->numglyphs);
	char name[32];
	int k;
	fz_try(ctx)
	{
		for (k = 0; k < font->numglyphs; k++)
			convert_glyph(ctx, &font->glyphs[k], &ttf->glyphs[k], k, shift);
		if (font->layout)
		{
			double a = font->layout->ascent, d = font->layout->descent;
			/* Ascent and descent are centred on half their sum: layout ascent 1000 and descent 200
			   twips give 50 + 30 = 80 and 50 - 30 = 20. Without a layout, both keep what
			   swf_ttf_new set. */
			ttf->ascent = (int16_t)(a / 20 + (a + d) / 40);
			ttf->descent = (int16_t)(a / 20 - (a + d) / 40);
		}
		ttf->line_gap = 0;
		/* Every name string is "swffont" followed by the SWF font id; 32 bytes hold any int. */
		snprintf(name, sizeof name, "swffont%d", font->id);
		ttf->family_name = copy_string(ctx, name);
		ttf->subfamily_name = copy_string(ctx, name);
		ttf->unique_id = copy_string(ctx, name);
		ttf->full_name = copy_string(ctx, name);
		ttf->postscript_name = copy_string(ctx, name);
		ttf->version_string = copy_string(ctx, "Version 1.0");
		swf_ttf_create_tables(ctx, ttf);
	}
	fz_catch(ctx)
	{
		swf_ttf_free(ctx, ttf);
		fz_rethrow(ctx);
	}
	return ttf;
}

/* The engine font of the serialised bytes, in a record with one
 * reference; NULL (with the warning) when the engine refuses them. The
 * engine gets its own copy of the bytes, so the block stays the caller's. */
static ybs_font *load_engine_font(fz_context *ctx, const unsigned char *data, size_t len)
{
	fz_buffer *buf = NULL;
	ybs_font *font = NULL;
	fz_var(buf);
	fz_var(font);
	fz_try(ctx)
	{
		buf = fz_new_buffer_from_copied_data(ctx, data, len);
		font = ybs_new_font(ctx);
		font->font = fz_new_font_from_buffer(ctx, NULL, buf, 0, 1);
	}
	fz_always(ctx)
		fz_drop_buffer(ctx, buf);
	/* Errors stop here instead of propagating, and a record created before the failure is dropped. */
	fz_catch(ctx)
	{
		ybs_drop_font(ctx, font);
		font = NULL;
		fz_warn(ctx, "cannot load embedded font.");
	}
	return font;
}

void ybs_load_header_font(fz_context *ctx, ybs_header *header, swf_tag *tag)
{
	swf_font *sf = NULL;
	swf_ttf *ttf = NULL;
	unsigned char *data = NULL;
	size_t len = 0;
	ybs_font *font = NULL;
	ybs_character *entry = NULL;

	fz_var(sf);
	fz_var(ttf);
	fz_var(data);
	fz_var(font);
	fz_var(entry);
	fz_try(ctx)
	{
		int k;
		/* A DEFINEFONT tag uses the first extractor; every other tag, DEFINEFONT3 included, goes
		   through the DEFINEFONT2 one. */
		if (tag->id == SWF_DEFINEFONT)
			sf = swf_font_extract_definefont(ctx, tag);
		else
			sf = swf_font_extract_definefont2(ctx, tag);
		/* Glyphs are shifted so that none has a negative left edge. */
		ttf = swffont_to_ttf(ctx, sf, 1);
		swf_ttf_write_to_memory(ctx, ttf, &data, &len);
		font = load_engine_font(ctx, data, len);
		/* When the engine refuses the bytes, no entry is added and no error is raised. */
		if (font)
		{
			font->glyph_count = sf->numglyphs;
			/* The table has at least one entry even for a font with no glyphs; an entry stays 0
			   where the SWF font gives no code, or a code of 31 or less. */
			font->unicode = fz_calloc(ctx, sf->numglyphs ? (size_t)sf->numglyphs : 1, sizeof(int));
			if (sf->glyph2ascii)
				for (k = 0; k < sf->numglyphs; k++)
				{
					int u = sf->glyph2ascii[k];
					if (u <= 31)
						fz_warn(ctx, "<warning> swffont_to_ttf: glyph %d has an invalid unicode (%d)", k, u);
					else
						font->unicode[k] = u;
				}
			entry = fz_malloc_struct(ctx, ybs_character);
			entry->id = sf->id;
			entry->type = tag->id == SWF_DEFINEFONT3 ? YBS_CHAR_FONT3 : YBS_CHAR_FONT;
			entry->data = font;
			/* The font now belongs to the entry; clearing the local keeps the catch block from
			   dropping it a second time. */
			font = NULL;
			/* The first font of an id stays; a later one, or one past
			 * the dictionary's room, is released. */
			if (!ybs_chardict_insert(header->fonts, entry->id, entry))
				ybs_character_free(ctx, entry);
			/* The entry is now the dictionary's or already freed, so the catch block must not free
			   it. */
			entry = NULL;
		}
	}
	fz_always(ctx)
	{
		fz_free(ctx, data);
		swf_ttf_free(ctx, ttf);
		swf_font_free(ctx, sf);
	}
	fz_catch(ctx)
	{
		ybs_character_free(ctx, entry);
		ybs_drop_font(ctx, font);
		fz_rethrow(ctx);
	}
}
