#include "ybs.h"

#include <stdio.h>
#include <string.h>

/* Drawing a ybs page: one pass over the page's SWF records. Definitions go
 * into a per-page dictionary; each placement draws its character once, at
 * its depth; clip layers stay pushed until the depth walk passes their
 * clip depth. Every device call is in page points with the identity. */

/* ---- the clip-depth table --------------------------------------------------- */

void ybs_cliptab_init(ybs_cliptab *tab)
{
	memset(tab, 0, sizeof *tab);
}

int ybs_cliptab_count(const ybs_cliptab *tab, int depth)
{
	int i;
	if (depth <= 0)
		return 0;
	for (i = 0; i < YBS_CLIPTAB_SIZE; i++)
		if (tab->entries[i].depth == (uint32_t)depth)
			return (int)tab->entries[i].count;
	return 0;
}

void ybs_cliptab_remove(ybs_cliptab *tab, int depth)
{
	int i;
	if (depth <= 0)
		return;
	for (i = 0; i < YBS_CLIPTAB_SIZE; i++)
		if (tab->entries[i].depth == (uint32_t)depth)
		{
			tab->entries[i].depth = 0;
			tab->entries[i].count = 0;
			return;
		}
}

int ybs_cliptab_register(ybs_cliptab *tab, int depth)
{
	int i, free_slot = -1;
	if (depth <= 0)
		return 0;
	for (i = 0; i < YBS_CLIPTAB_SIZE; i++)
	{
		if (tab->entries[i].depth == (uint32_t)depth)
		{
			tab->entries[i].count++;
			return 1;
		}
		if (free_slot < 0 && tab->entries[i].depth == 0)
			free_slot = i;
	}
	if (free_slot < 0)
		return 0;
	tab->entries[free_slot].depth = (uint32_t)depth;
	tab->entries[free_slot].count = 1;
	return 1;
}

/* ---- placements ------------------------------------------------------------------ */

swf_placeobject *ybs_placement_new(fz_context *ctx)
{
	swf_placeobject *po = fz_malloc_struct(ctx, swf_placeobject);
	swf_parse_placeobject(ctx, NULL, po);
	return po;
}

void ybs_placement_drop(fz_context *ctx, swf_placeobject *po)
{
	if (!po)
		return;
	swf_placeobject_free(ctx, po);
	fz_free(ctx, po);
}

/* ---- clips --------------------------------------------------------------------------- */

static void pop_clips(fz_context *ctx, ybs_draw_state *st, uint32_t n)
{
	while (n-- > 0 && st->open_clips > 0)
	{
		/* Counted as popped before the call: a device that fails to pop
		 * is not asked again. */
		st->open_clips--;
		ybs_pop_clip(ctx, st->dev);
	}
}

/* Pops the clips of every depth from lo to hi. Walking the table, not the
 * depths, keeps a jump across thousands of depths cheap; the pops are the
 * same, as the device pops clips by count alone. */
static void pop_depth_range(fz_context *ctx, ybs_draw_state *st, int lo, int hi)
{
	int i;
	for (i = 0; i < YBS_CLIPTAB_SIZE; i++)
	{
		uint32_t d = st->clips.entries[i].depth;
		if (d != 0 && (int64_t)d >= lo && (int64_t)d <= hi)
		{
			uint32_t n = st->clips.entries[i].count;
			st->clips.entries[i].depth = 0;
			st->clips.entries[i].count = 0;
			pop_clips(ctx, st, n);
		}
	}
}

static void push_clip(fz_context *ctx, ybs_draw_state *st, fz_path *path, int clipdepth)
{
	/* Counted before the call: the engine keeps its own clip stack in
	 * step even when the device fails, so the pop is still owed. */
	st->open_clips++;
	ybs_cliptab_register(&st->clips, clipdepth);
	ybs_clip_path(ctx, st->dev, path);
}

/* ---- shapes ------------------------------------------------------------------------------ */

/* SWF MATRIX to points: scale and rotation terms times scale, translations / 20. */
static ybs_matrix points_matrix(const swf_matrix *m, double scale)
{
	ybs_matrix r;
	r.a = m->sx * scale;
	r.b = m->r1 * scale;
	r.c = m->tx / 20.0;
	r.d = m->r0 * scale;
	r.e = m->sy * scale;
	r.f = m->ty / 20.0;
	return r;
}

static void fill_style(fz_context *ctx, ybs_draw_state *st, swf_placeobject *po, swf_shape *shape, int i)
{
	swf_fillstyle *fs = &shape->fillstyles[i - 1];
	swf_gfxline *gfx = NULL;
	fz_path *path = NULL;
	ybs_gradient_stop *stops = NULL;

	gfx = ybs_shape_lines_to_gfxline(ctx, shape->lines, -1, i);
	if (!gfx)
		return;
	fz_var(gfx);
	fz_var(path);
	fz_var(stops);
	fz_try(ctx)
	{
		switch (fs->type)
		{
		case SWF_FILL_SOLID:
			gfx = swf_gfxline_restitch(ctx, gfx);
			path = ybs_gfxline_to_path(ctx, gfx, 0, 0);
			/* Solid fills keep their colour: the colour transform is
			 * for strokes. */
			ybs_fill_path(ctx, st->dev, path, fs->color);
			break;
		case SWF_FILL_LINEAR:
		case SWF_FILL_RADIAL:
		{
			/* The fill style's own matrix alone: gradients are not
			 * placed with the shape. 0.25 / 20 puts the gradient square
			 * (+-16384 twips) at +-1. */
			ybs_matrix gm = points_matrix(&fs->m, 0.25 / 20);
			int k;
			path = ybs_gfxline_to_path(ctx, gfx, 0, 0);
			if (fs->num_gradients > 0)
			{
				stops = fz_malloc_array(ctx, fs->num_gradients, ybs_gradient_stop);
				for (k = 0; k < fs->num_gradients; k++)
				{
					stops[k].color = fs->gradients[k].color;
					stops[k].pos = fs->gradients[k].ratio / 255.0f;
					stops[k].next = k + 1 < fs->num_gradients ? &stops[k + 1] : NULL;
				}
			}
			ybs_fill_gradient(ctx, st->dev, path, stops, fs->type == SWF_FILL_LINEAR, &gm);
			break;
		}
		case SWF_FILL_TILED:
		case SWF_FILL_CLIPPED:
		{
			ybs_character *bm = ybs_chardict_find(st->dict, fs->bitmap_id);
			swf_matrix bmm;
			ybs_matrix m;
			if (!bm || (bm->type != YBS_CHAR_BITMAP && bm->type != YBS_CHAR_BITMAP_ALPHA) || !bm->data)
				break;
			swf_matrix_join(&bmm, &po->matrix, &fs->m);
			m = points_matrix(&bmm, 1.0 / 65536 / 20);
			path = ybs_gfxline_to_path(ctx, gfx, 0, 0);
			/* A bitmap is painted by the first fill that names it. */
			ybs_chardict_remove(st->dict, fs->bitmap_id);
			fz_try(ctx)
			{
				if (bm->type == YBS_CHAR_BITMAP)
					ybs_fill_bitmap(ctx, st->dev, path, bm->data, &m);
				else
					ybs_fill_bitmap_masked(ctx, st->dev, path, bm->data, &m);
			}
			fz_always(ctx)
				ybs_character_free(ctx, bm);
			fz_catch(ctx)
				fz_rethrow(ctx);
			break;
		}
		default:
			/* Focal gradients and hard-edged bitmaps paint nothing. */
			break;
		}
	}
	fz_always(ctx)
	{
		fz_free(ctx, stops);
		fz_drop_path(ctx, path);
		swf_gfxline_free(ctx, gfx);
	}
	fz_catch(ctx)
		fz_rethrow(ctx);
}

static void draw_shape(fz_context *ctx, ybs_draw_state *st, swf_placeobject *po, ybs_character *entry)
{
	swf_shape *shape = swf_parse_defineshape(ctx, entry->tag);
	fz_path *path = NULL;
	swf_gfxline *gfx = NULL;
	fz_var(path);
	fz_var(gfx);
	fz_try(ctx)
	{
		swf_matrix t, m;
		int i;
		swf_matrix_join(&t, &st->defaults->matrix, &po->matrix);
		swf_matrix_join(&m, &st->base, &t);
		ybs_transform_shape_lines(shape->lines, &m);

		/* Strokes, clip layers included. */
		for (i = 1; i <= shape->num_linestyles; i++)
		{
			gfx = ybs_shape_lines_to_gfxline(ctx, shape->lines, i, -1);
			path = ybs_gfxline_to_path(ctx, gfx, 0, 0);
			swf_gfxline_free(ctx, gfx);
			gfx = NULL;
			ybs_stroke_linestyle(ctx, st->dev, path, &shape->linestyles[i - 1], &po->cxform);
			fz_drop_path(ctx, path);
			path = NULL;
		}

		for (i = 1; i <= shape->num_fillstyles; i++)
		{
			if (po->clipdepth == 0)
				fill_style(ctx, st, po, shape, i);
			else if (po->clipdepth > po->depth)
			{
				/* One clip per style: the region is their intersection. */
				path = ybs_shape_lines_to_path(ctx, shape->lines, -1, i);
				push_clip(ctx, st, path, po->clipdepth);
				fz_drop_path(ctx, path);
				path = NULL;
			}
		}
	}
	fz_always(ctx)
	{
		fz_drop_path(ctx, path);
		swf_gfxline_free(ctx, gfx);
		swf_shape_free(ctx, shape);
	}
	fz_catch(ctx)
		fz_rethrow(ctx);
}

/* ---- texts --------------------------------------------------------------------------------- */

void ybs_draw_text_run(fz_context *ctx, void *self, const int *glyphs, const int *xpos, int count, int fontid,
                       int fontsize, int startx, int starty, swf_rgba color)
{
	ybs_text_context *tc = self;
	ybs_draw_state *st = tc->state;
	ybs_character *fe = ybs_chardict_find(st->fonts, fontid);
	const swf_matrix *m = &tc->matrix;
	ybs_matrix rm;
	double size;

	if (!fe)
	{
		fprintf(stderr, "Font %d unknown\n", fontid);
		return;
	}
	if (fe->type != YBS_CHAR_FONT && fe->type != YBS_CHAR_FONT3)
	{
		fprintf(stderr, "ID %d is not a font\n", fontid);
		return;
	}
	if (fontsize == 0)
		return;
	/* DefineFont and DefineFont2 outlines are at 1/20 of the em. */
	size = fe->type == YBS_CHAR_FONT ? fontsize * 20.0 : fontsize;
	rm.a = size * m->sx / 65536 / 20;
	rm.b = size * m->r1 / 65536 / 20;
	rm.c = (((double)startx * m->sx + (double)starty * m->r1) / 65536 + m->tx) / 20;
	rm.d = size * m->r0 / 65536 / 20;
	rm.e = size * m->sy / 65536 / 20;
	rm.f = (((double)startx * m->r0 + (double)starty * m->sy) / 65536 + m->ty) / 20;
	ybs_fill_text(ctx, st->dev, glyphs, xpos, count, fe->data, (float)size, (float)startx, (float)starty, color, &rm);
}

static void draw_text(fz_context *ctx, ybs_draw_state *st, swf_placeobject *po, ybs_character *entry)
{
	ybs_text_context tc;
	swf_matrix t, tm;
	swf_set_tag_pos(entry->tag, 0);
	(void)swf_get_u16(ctx, entry->tag);
	swf_skip_rect(ctx, entry->tag);
	swf_get_matrix(ctx, entry->tag, &tm);
	swf_matrix_join(&t, &tm, &po->matrix);
	tc.ctx = ctx;
	tc.state = st;
	swf_matrix_join(&tc.matrix, &st->base, &t);
	swf_parse_definetext(ctx, entry->tag, ybs_draw_text_run, &tc);
}

void ybs_draw_character(fz_context *ctx, ybs_draw_state *st, swf_placeobject *po, ybs_character *entry)
{
	if (entry->type == YBS_CHAR_SHAPE)
		draw_shape(ctx, st, po, entry);
	else if (entry->type == YBS_CHAR_TEXT)
		draw_text(ctx, st, po, entry);
}

/* ---- the page run --------------------------------------------------------------------------- */

/* Takes the record over (*tagp becomes NULL when kept). */
static void define_character(fz_context *ctx, ybs_draw_state *st, swf_tag **tagp)
{
	swf_tag *tag = *tagp;
	int id = swf_get_define_id(tag);
	ybs_character *entry = NULL;
	int type;
	fz_var(entry);

	switch (tag->id)
	{
	case SWF_DEFINEBITS:
	case SWF_DEFINEBITSLOSSLESS:
	case SWF_DEFINEBITSJPEG2:
	case SWF_DEFINEBITSJPEG3:
	case SWF_DEFINEBITSLOSSLESS2:
	{
		fz_pixmap *pix;
		if (id < 0)
			return;
		pix = ybs_bitmap_from_tag(ctx, tag);
		if (!pix)
			return;
		fz_try(ctx)
			entry = fz_malloc_struct(ctx, ybs_character);
		fz_catch(ctx)
		{
			fz_drop_pixmap(ctx, pix);
			fz_rethrow(ctx);
		}
		entry->type = tag->id == SWF_DEFINEBITSJPEG3 || tag->id == SWF_DEFINEBITSLOSSLESS2 ? YBS_CHAR_BITMAP_ALPHA
			: YBS_CHAR_BITMAP;
		entry->data = pix;
		break;
	}
	case SWF_DEFINESHAPE:
	case SWF_DEFINESHAPE2:
	case SWF_DEFINESHAPE3:
	case SWF_DEFINESHAPE4:
	case SWF_DEFINETEXT:
	case SWF_DEFINETEXT2:
		if (id < 0)
			return;
		type = tag->id == SWF_DEFINETEXT || tag->id == SWF_DEFINETEXT2 ? YBS_CHAR_TEXT : YBS_CHAR_SHAPE;
		entry = fz_malloc_struct(ctx, ybs_character);
		entry->type = (uint8_t)type;
		entry->tag = tag;
		*tagp = NULL;
		break;
	default:
		return;
	}
	entry->id = (uint16_t)id;
	/* The first definition of an id stays. */
	if (!ybs_chardict_insert(st->dict, id, entry))
		ybs_character_free(ctx, entry);
}

static void place_character(fz_context *ctx, ybs_draw_state *st, swf_tag *tag, int *last_depth)
{
	swf_placeobject po;
	swf_parse_placeobject(ctx, tag, &po);
	fz_try(ctx)
	{
		ybs_character *entry = ybs_chardict_find(st->dict, po.id);
		if (entry)
		{
			pop_depth_range(ctx, st, *last_depth + 1, po.depth - 1);
			ybs_draw_character(ctx, st, &po, entry);
			pop_depth_range(ctx, st, po.depth, po.depth);
			*last_depth = po.depth;
			/* A character draws once per page. */
			ybs_chardict_remove(st->dict, po.id);
			ybs_character_free(ctx, entry);
		}
	}
	fz_always(ctx)
		swf_placeobject_free(ctx, &po);
	fz_catch(ctx)
		fz_rethrow(ctx);
}

/* Skips records up to the first DefineSprite and reads its id and frame
 * count; the sprite's own records follow. */
static void skip_to_sprite(fz_context *ctx, swf_reader *r, int page_number)
{
	unsigned char b[512];
	for (;;)
	{
		unsigned int header;
		uint32_t len;
		if (swf_reader_read(ctx, r, b, 2) < 2)
			fz_throw(ctx, FZ_ERROR_GENERIC, "cannot load page content %d", page_number);
		header = b[0] | (b[1] << 8);
		len = header & 0x3F;
		if (len == 0x3F && !swf_reader_read_u32(ctx, r, &len))
			fz_throw(ctx, FZ_ERROR_GENERIC, "cannot load page content %d", page_number);
		if ((header >> 6) == SWF_DEFINESPRITE)
			break;
		while (len > 0)
		{
			size_t want = len < sizeof b ? len : sizeof b;
			size_t got = swf_reader_read(ctx, r, b, want);
			len -= (uint32_t)got;
			if (got < want)
				break;
		}
	}
	if (swf_reader_read(ctx, r, b, 4) < 4)
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot load page content %d", page_number);
}

void ybs_run_page(fz_context *ctx, fz_page *page_, fz_device *dev, fz_matrix transform, fz_cookie *cookie)
{
	ybs_page *page = (ybs_page *)page_;
	ybs_document *doc = (ybs_document *)page_->doc;
	ybs_header *header = page->entry->fixdoc->header;
	swf_reader *mem = NULL, *z = NULL;
	swf_tag *tag = NULL;
	ybs_draw_state *st = NULL;

	/* Pages draw in page space whatever the caller's transform. */
	(void)transform;
	doc->last_device = dev;
	doc->last_cookie = cookie;

	fz_var(mem);
	fz_var(z);
	fz_var(tag);
	fz_var(st);
	fz_try(ctx)
	{
		int last_depth = 0;
		if (!header)
			fz_throw(ctx, FZ_ERROR_GENERIC, "cannot load page content %d", page->entry->id);
		mem = swf_new_memory_reader(ctx, page->buffer ? page->buffer->data : NULL, page->buffer ? page->buffer->len : 0);
		z = swf_new_zlib_reader(ctx, mem);
		skip_to_sprite(ctx, z, page->entry->id);

		st = fz_malloc_struct(ctx, ybs_draw_state);
		ybs_cliptab_init(&st->clips);
		st->fonts = header->fonts;
		st->dev = dev;
		st->header = header;
		st->base = header->base;
		st->dict = ybs_chardict_new(ctx, YBS_PAGE_DICT_CAPACITY);
		st->defaults = ybs_placement_new(ctx);

		/* To the end of the stream: End records do not stop the walk. */
		while ((tag = ybs_read_tag(ctx, z, NULL)) != NULL)
		{
			if (swf_is_defining_tag(tag))
				define_character(ctx, st, &tag);
			else if (swf_is_placeobject_tag(tag))
				place_character(ctx, st, tag, &last_depth);
			swf_free_tag(ctx, tag);
			tag = NULL;
		}
		pop_clips(ctx, st, (uint32_t)st->open_clips);
	}
	fz_always(ctx)
	{
		swf_free_tag(ctx, tag);
		if (st)
		{
			/* After an error: the clips this run pushed come off again,
			 * so the device's clip stack stays balanced. */
			while (st->open_clips > 0)
			{
				st->open_clips--;
				fz_try(ctx)
					ybs_pop_clip(ctx, dev);
				fz_catch(ctx)
					fz_warn(ctx, "%s", fz_caught_message(ctx));
			}
			ybs_placement_drop(ctx, st->defaults);
			ybs_chardict_drop(ctx, st->dict);
			fz_free(ctx, st);
		}
		if (header)
		{
			swf_free_tag_list(ctx, header->tags);
			header->tags = NULL;
		}
		swf_reader_drop(ctx, z);
		swf_reader_drop(ctx, mem);
		page->box = fz_make_rect(0, 0, (float)page->entry->w, (float)page->entry->h);
	}
	fz_catch(ctx)
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot parse page content stream");
}
