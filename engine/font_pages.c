/* madvise */
#define _GNU_SOURCE
#include "qn_engine.h"

#include <mupdf/ucdn.h>

#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

/* ---- the built-in fonts' pages ---------------------------------------------------- */

/* The engine's built-in fonts are data in this library, mapped from its
 * file and read in page by page as their glyphs and tables are used: a
 * page of Chinese text reads some 15 MB of the 26 MB CJK font. Those pages
 * stay in the process's memory after every document that used them has
 * gone, as its private memory. They are never written, so the mapping can
 * let them go: a later use reads them again from the file (from the page
 * cache, at a minor fault a page). */

typedef struct
{
	uintptr_t lo, hi;
} font_span;

enum { MAX_FONT_SPANS = 512 };

typedef struct
{
	font_span span[MAX_FONT_SPANS];
	int count;
} font_spans;

static void add_font(font_spans *all, const unsigned char *data, int len)
{
	int i;
	if (!data || len <= 0)
		return;
	/* Most fonts are found under many scripts and languages. */
	for (i = 0; i < all->count; i++)
		if (all->span[i].lo == (uintptr_t)data)
			return;
	if (all->count == MAX_FONT_SPANS)
		return;
	all->span[all->count].lo = (uintptr_t)data;
	all->span[all->count].hi = (uintptr_t)data + (size_t)len;
	all->count++;
}

static int by_start(const void *a, const void *b)
{
	const font_span *x = a, *y = b;
	return x->lo < y->lo ? -1 : x->lo > y->lo;
}

static void find_builtin_fonts(fz_context *ctx, font_spans *all)
{
	static const char *const families[] = { "Times", "Helvetica", "Courier", "Charis SIL", "Noto Serif",
		"Noto Sans", "Symbol", "ZapfDingbats" };
	static const char *const base14[] = { "Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique",
		"Helvetica", "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique", "Times-Roman",
		"Times-Italic", "Times-Bold", "Times-BoldItalic", "Symbol", "ZapfDingbats" };
	static const int langs[] = { FZ_LANG_UNSET, FZ_LANG_ur, FZ_LANG_urd, FZ_LANG_ko, FZ_LANG_ja, FZ_LANG_zh,
		FZ_LANG_zh_Hans, FZ_LANG_zh_Hant };
	int len, sub, i, k;
	size_t f;
	for (i = FZ_ADOBE_CNS; i <= FZ_ADOBE_KOREA; i++)
	{
		const unsigned char *data = fz_lookup_cjk_font(ctx, i, &len, &sub);
		add_font(all, data, len);
	}
	for (i = 0; i <= UCDN_LAST_SCRIPT; i++)
		for (f = 0; f < sizeof langs / sizeof *langs; f++)
		{
			const unsigned char *data = fz_lookup_noto_font(ctx, i, langs[f], &len, &sub);
			add_font(all, data, len);
		}
	for (f = 0; f < sizeof families / sizeof *families; f++)
		for (k = 0; k < 4; k++)
		{
			const unsigned char *data = fz_lookup_builtin_font(ctx, families[f], k & 1, k >> 1, &len);
			add_font(all, data, len);
		}
	for (f = 0; f < sizeof base14 / sizeof *base14; f++)
	{
		const unsigned char *data = fz_lookup_base14_font(ctx, base14[f], &len);
		add_font(all, data, len);
	}
	{
		const unsigned char *data;
		data = fz_lookup_noto_math_font(ctx, &len);
		add_font(all, data, len);
		data = fz_lookup_noto_music_font(ctx, &len);
		add_font(all, data, len);
		data = fz_lookup_noto_symbol1_font(ctx, &len);
		add_font(all, data, len);
		data = fz_lookup_noto_symbol2_font(ctx, &len);
		add_font(all, data, len);
		data = fz_lookup_noto_emoji_font(ctx, &len);
		add_font(all, data, len);
	}
}

/* The built-in fonts as spans of the library's memory, those that touch
 * made one, in address order: at most max of them. */
static size_t builtin_font_spans(fz_context *ctx, uintptr_t *lo, uintptr_t *hi, size_t max)
{
	font_spans *all = malloc(sizeof *all);
	size_t merged = 0;
	int i;
	if (!all)
		return 0;
	all->count = 0;
	find_builtin_fonts(ctx, all);
	qsort(all->span, (size_t)all->count, sizeof *all->span, by_start);
	/* Fonts looked up under several names are one span; neighbours that
	 * touch are one too, so the page they share goes with them. */
	for (i = 0; i < all->count; i++)
	{
		if (merged > 0 && all->span[i].lo <= hi[merged - 1])
		{
			if (all->span[i].hi > hi[merged - 1])
				hi[merged - 1] = all->span[i].hi;
			continue;
		}
		if (merged == max)
			break;
		lo[merged] = all->span[i].lo;
		hi[merged] = all->span[i].hi;
		merged++;
	}
	free(all);
	return merged;
}

void qn_engine_return_font_pages(fz_context *ctx)
{
	uintptr_t *lo = malloc(2 * MAX_FONT_SPANS * sizeof *lo), *hi = lo + MAX_FONT_SPANS;
	long size = sysconf(_SC_PAGESIZE);
	uintptr_t page = size > 0 ? (uintptr_t)size : 4096;
	size_t n, i;
	if (!lo)
		return;
	n = builtin_font_spans(ctx, lo, hi, MAX_FONT_SPANS);
	for (i = 0; i < n; i++)
	{
		/* Only pages wholly inside the fonts: a page at either end may
		 * hold the library's other data, which is written. */
		uintptr_t first = (lo[i] + page - 1) & ~(page - 1);
		uintptr_t last = hi[i] & ~(page - 1);
		if (last > first)
			(void)madvise((void *)first, last - first, MADV_DONTNEED);
	}
	free(lo);
}
