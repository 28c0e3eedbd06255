/*
 * Keeps characters in a fixed array of slots searched linearly by id. Removals leave holes that
 * later inserts fill first, and holes at the end are trimmed off count. The dictionary owns its
 * entries and frees each by its type when dropped, unless only the table is freed. Fonts are
 * reference-counted storables released at their last drop.
 */
#include "ybs.h"

#include <stdio.h>
#include <string.h>

/* Character dictionaries (a sub-document's fonts, a page's definitions)
 * and the font records they hold. */

ybs_chardict *ybs_chardict_new(fz_context *ctx, int capacity)
{
	ybs_chardict *d = fz_malloc_struct(ctx, ybs_chardict);
	if (capacity > YBS_CHARDICT_SLOTS)
		capacity = YBS_CHARDICT_SLOTS;
	/* A negative capacity becomes 0, which leaves a table that takes no entry. */
	d->capacity = capacity < 0 ? 0 : capacity;
	return d;
}

ybs_character *ybs_chardict_find(ybs_chardict *dict, int id)
{
	int i;
	if (!dict)
		return NULL;
	for (i = 0; i < dict->count; i++)
		if (dict->entries[i] && dict->entries[i]->id == id)
			return dict->entries[i];
	return NULL;
}

ybs_character *ybs_chardict_insert(ybs_chardict *dict, int id, ybs_character *entry)
{
	int i;
	/* On NULL the caller still owns entry; a duplicate id is refused even when there is room. */
	if (!dict || !entry || ybs_chardict_find(dict, id))
		return NULL;
	/* The first hole below count is reused before the table grows, so slots are not kept in id
	   order. */
	for (i = 0; i < dict->count; i++)
		if (!dict->entries[i])
		{
			dict->entries[i] = entry;
			return entry;
		}
	if (dict->count < dict->capacity)
	{
		dict->entries[dict->count++] = entry;
		return entry;
	}
	return NULL;
}

void ybs_chardict_remove(ybs_chardict *dict, int id)
{
	int i;
	if (!dict)
		return;
	for (i = 0; i < dict->count; i++)
		if (dict->entries[i] && dict->entries[i]->id == id)
		{
			dict->entries[i] = NULL;
			break;
		}
	/* Trailing holes are trimmed: with entries A, hole, B, removing B leaves count at 1, so later
	   scans stop sooner. */
	while (dict->count > 0 && !dict->entries[dict->count - 1])
		dict->count--;
}

void ybs_character_free(fz_context *ctx, ybs_character *entry)
{
	if (!entry)
		return;
	switch (entry->type)
	{
	case YBS_CHAR_BITMAP:
	case YBS_CHAR_BITMAP_ALPHA:
		fz_drop_pixmap(ctx, entry->data);
		break;
	case YBS_CHAR_FONT:
	case YBS_CHAR_FONT3:
		ybs_drop_font(ctx, entry->data);
		break;
	case YBS_CHAR_RAW:
		fz_free(ctx, entry->data);
		break;
	default:
		break;
	}
	/* Other types release nothing through data; the kept record and the entry itself are freed for
	   every type. */
	swf_free_tag(ctx, entry->tag);
	fz_free(ctx, entry);
}

void ybs_chardict_drop(fz_context *ctx, ybs_chardict *dict)
{
	int i;
	if (!dict)
		return;
	for (i = 0; i < dict->count; i++)
		ybs_character_free(ctx, dict->entries[i]);
	fz_free(ctx, dict);
}

void ybs_chardict_foreach(ybs_chardict *dict, void (*fn)(ybs_character *entry, void *arg), void *arg)
{
	int i;
	if (!dict || !fn)
		return;
	for (i = 0; i < dict->count; i++)
		if (dict->entries[i])
			fn(dict->entries[i], arg);
}

void ybs_chardict_free_table(fz_context *ctx, ybs_chardict *dict)
{
	fz_free(ctx, dict);
}

void ybs_chardict_dump(const ybs_chardict *dict)
{
	int i, used = 0;
	if (!dict)
		return;
	for (i = 0; i < dict->count; i++)
		if (dict->entries[i])
			used++;
	printf("num:%d maxid:%d size:%d\n", used, dict->count, dict->capacity);
}

static void ybs_drop_font_imp(fz_context *ctx, fz_storable *storable)
{
	ybs_font *font = (ybs_font *)storable;
	fz_drop_font(ctx, font->font);
	fz_free(ctx, font->unicode);
	fz_free(ctx, font);
}

ybs_font *ybs_new_font(fz_context *ctx)
{
	ybs_font *font = fz_malloc_struct(ctx, ybs_font);
	/* Starts with one reference; ybs_drop_font_imp runs when the last one is dropped. */
	FZ_INIT_STORABLE(font, 1, ybs_drop_font_imp);
	return font;
}

ybs_font *ybs_keep_font(fz_context *ctx, ybs_font *font)
{
	/* NULL stays NULL; otherwise the reference count grows and the same font comes back. */
	return fz_keep_storable(ctx, font ? &font->storable : NULL) ? font : NULL;
}

void ybs_drop_font(fz_context *ctx, ybs_font *font)
{
	if (font)
		fz_drop_storable(ctx, &font->storable);
}
