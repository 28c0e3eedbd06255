/*
 * Builds singly linked outline lists of move, line and spline nodes, copies them, and rejoins
 * their open pieces into contours. A drawer appends nodes at its tail and tracks the current
 * point; its result hands the whole list to the caller and leaves the drawer empty. Restitch takes
 * ownership of a list and cuts it into pieces at each move-to. It then chains pieces whose end
 * points are exactly equal, reversing a piece met from its far end, and starts each contour with a
 * new move-to.
 */
#include "swf_kit.h"

#include <stdlib.h>
#include <string.h>

/* Outline lists: a drawer that collects them, copy, and restitching of
 * open pieces into contours. */

void swf_gfxdrawer_init(swf_gfxdrawer *d)
{
	memset(d, 0, sizeof *d);
}

static swf_gfxline *append(fz_context *ctx, swf_gfxdrawer *d, int type, double x, double y)
{
	/* fz_malloc_struct zeroes the node, so next and the control point start at 0. An empty drawer
	   makes the node its head. */
	swf_gfxline *l = fz_malloc_struct(ctx, swf_gfxline);
	l->type = type;
	l->x = x;
	l->y = y;
	if (d->tail)
		d->tail->next = l;
	else
		d->head = l;
	d->tail = l;
	d->x = x;
	d->y = y;
	return l;
}

void swf_gfxdrawer_moveto(fz_context *ctx, swf_gfxdrawer *d, double x, double y)
{
	append(ctx, d, SWF_GFX_MOVETO, x, y);
}

void swf_gfxdrawer_lineto(fz_context *ctx, swf_gfxdrawer *d, double x, double y)
{
	append(ctx, d, SWF_GFX_LINETO, x, y);
}

void swf_gfxdrawer_splineto(fz_context *ctx, swf_gfxdrawer *d, double sx, double sy, double x, double y)
{
	/* The control point is filled in after append, which leaves it zero. */
	swf_gfxline *l = append(ctx, d, SWF_GFX_SPLINETO, x, y);
	l->sx = sx;
	l->sy = sy;
}

swf_gfxline *swf_gfxdrawer_result(swf_gfxdrawer *d)
{
	swf_gfxline *l = d->head;
	/* Clearing both ends lets the drawer start a fresh list; the current point is kept. */
	d->head = d->tail = NULL;
	return l;
}

void swf_gfxdrawer_discard(fz_context *ctx, swf_gfxdrawer *d)
{
	swf_gfxline_free(ctx, swf_gfxdrawer_result(d));
}

void swf_gfxline_free(fz_context *ctx, swf_gfxline *line)
{
	while (line)
	{
		swf_gfxline *next = line->next;
		fz_free(ctx, line);
		line = next;
	}
}

swf_gfxline *swf_gfxline_copy(fz_context *ctx, const swf_gfxline *src)
{
	/* tail always points at the link to fill next, so each copy is appended in constant time, and
	   an empty source gives NULL. */
	swf_gfxline *head = NULL, **tail = &head;
	const swf_gfxline *line = src;
	fz_var(head);
	fz_var(tail);
	fz_var(line);
	fz_try(ctx)
	{
		for (; line; line = line->next)
		{
			swf_gfxline *c = fz_malloc_struct(ctx, swf_gfxline);
			*c = *line;
			/* The struct copy also took the source's next; it is reset so the copy never shares
			   nodes with the source. */
			c->next = NULL;
			*tail = c;
			tail = &c->next;
		}
	}
	fz_catch(ctx)
	{
		/* Only the nodes copied so far are freed; the source is left alone. */
		swf_gfxline_free(ctx, head);
		fz_rethrow(ctx);
	}
	return head;
}

/* One open or closed piece: the segments after a move-to. */
typedef struct {
	/* first..last is a detached run (last->next is NULL). (x0,y0) is where the run starts and
	   (x1,y1) where it ends. used marks a piece already moved into the output. */
	swf_gfxline *first, *last;
	double x0, y0, x1, y1;
	int used;
} piece;

/* One end of a piece, for finding pieces by where they start or end. */
typedef struct {
	double x, y;
	int piece;
	int at_end;
} piece_end;

static int cmp_end(const void *a, const void *b)
{
	/* Ends are ordered by x, then y, then piece, with a start before an end. Every end at one
	   point is therefore contiguous, which the search in restitch relies on. */
	const piece_end *p = a, *q = b;
	if (p->x != q->x)
		return p->x < q->x ? -1 : 1;
	if (p->y != q->y)
		return p->y < q->y ? -1 : 1;
	if (p->piece != q->piece)
		return p->piece < q->piece ? -1 : 1;
	return p->at_end - q->at_end;
}

/* Reverses a piece in place: the segment that ended at p[i] now ends at
 * p[i-1], keeping its kind and control point. */
static void reverse_piece(piece *p)
{
	/* Example: from (0,0) through A to B, the first loop leaves the two nodes holding (0,0) and A.
	   Relinking them in reverse gives B to A, then A to (0,0). */
	double px = p->x0, py = p->y0, t;
	swf_gfxline *l, *prev = NULL, *next;
	for (l = p->first; l; l = l->next)
	{
		t = l->x; l->x = px; px = t;
		t = l->y; l->y = py; py = t;
	}
	for (l = p->first; l; l = next)
	{
		next = l->next;
		l->next = prev;
		prev = l;
	}
	l = p->first;
	p->first = p->last;
	p->last = l;
	t = p->x0; p->x0 = p->x1; p->x1 = t;
	t = p->y0; p->y0 = p->y1; p->y1 = t;
}

swf_gfxline *swf_gfxline_restitch(fz_context *ctx, swf_gfxline *input)
{
	swf_gfxline *line = input;
	piece *pieces = NULL;
	piece_end *ends = NULL;
	swf_gfxline *out = NULL, **tail = &out, *l;
	int count = 0, cap = 0, i, nends;
	double cx = 0, cy = 0;

	fz_var(pieces);
	fz_var(ends);
	fz_var(line);
	fz_var(out);
	fz_var(tail);
	fz_var(count);
	fz_var(cap);
	fz_var(cx);
	fz_var(cy);
	fz_try(ctx)
	{
		/* Split into pieces; the move-to nodes are freed on the way. */
		while (line)
		{
			swf_gfxline *next = line->next;
			/* A move-to only sets the current point; a run of move-tos, or a trailing one, makes
			   no piece. A list that does not open with a move-to starts its first piece at (0,0). */
			if (line->type == SWF_GFX_MOVETO)
			{
				cx = line->x;
				cy = line->y;
				fz_free(ctx, line);
				line = next;
				if (!line || line->type == SWF_GFX_MOVETO)
					continue;
			}
			if (count == cap)
			{
				/* Capacity doubles from 16. */
				cap = cap ? cap * 2 : 16;
				pieces = fz_realloc_array(ctx, pieces, cap, piece);
			}
			pieces[count].first = line;
			pieces[count].x0 = cx;
			pieces[count].y0 = cy;
			pieces[count].used = 0;
			while (line->next && line->next->type != SWF_GFX_MOVETO)
				line = line->next;
			pieces[count].last = line;
			pieces[count].x1 = cx = line->x;
			pieces[count].y1 = cy = line->y;
			next = line->next;
			line->next = NULL;
			count++;
			line = next;
		}

		nends = count * 2;
		/* At least one element is asked for, even when there are no pieces. */
		ends = fz_malloc_array(ctx, nends ? nends : 1, piece_end);
		for (i = 0; i < count; i++)
		{
			ends[2 * i].x = pieces[i].x0;
			ends[2 * i].y = pieces[i].y0;
			ends[2 * i].piece = i;
			ends[2 * i].at_end = 0;
			ends[2 * i + 1].x = pieces[i].x1;
			ends[2 * i + 1].y = pieces[i].y1;
			ends[2 * i + 1].piece = i;
			ends[2 * i + 1].at_end = 1;
		}
		qsort(ends, (size_t)nends, sizeof *ends, cmp_end);

		/* Each unused piece, in input order, seeds a contour. It grows until it is back at its
		   start or no unused piece touches its end. */
		for (i = 0; i < count; i++)
		{
			double sx, sy, ex, ey;
			if (pieces[i].used)
				continue;
			pieces[i].used = 1;
			sx = pieces[i].x0;
			sy = pieces[i].y0;
			l = fz_malloc_struct(ctx, swf_gfxline);
			l->type = SWF_GFX_MOVETO;
			l->x = sx;
			l->y = sy;
			*tail = l;
			tail = &l->next;
			*tail = pieces[i].first;
			tail = &pieces[i].last->next;
			pieces[i].first = NULL;
			ex = pieces[i].x1;
			ey = pieces[i].y1;
			while (ex != sx || ey != sy)
			{
				/* The first unused piece with an end at (ex, ey). */
				int lo = 0, hi = nends, found = -1;
				/* This is a lower bound for (ex,ey); the scan below then takes the lowest-numbered
				   unused piece there. */
				while (lo < hi)
				{
					int mid = (lo + hi) / 2;
					if (ends[mid].x < ex || (ends[mid].x == ex && ends[mid].y < ey))
						lo = mid + 1;
					else
						hi = mid;
				}
				for (; lo < nends && ends[lo].x == ex && ends[lo].y == ey; lo++)
					if (!pieces[ends[lo].piece].used)
					{
						found = lo;
						break;
					}
				if (found < 0)
					break;
				{
					piece *p = &pieces[ends[found].piece];
					p->used = 1;
					if (ends[found].at_end)
						reverse_piece(p);
					*tail = p->first;
					tail = &p->last->next;
					/* A NULL first marks nodes now owned by out, so the catch does not free them
					   twice. */
					p->first = NULL;
					ex = p->x1;
					ey = p->y1;
				}
			}
		}
	}
	fz_always(ctx)
	{
		fz_free(ctx, ends);
	}
	fz_catch(ctx)
	{
		/* Free whatever is not yet in the output, then the output. */
		for (i = 0; i < count; i++)
			if (pieces[i].first)
				swf_gfxline_free(ctx, pieces[i].first);
		fz_free(ctx, pieces);
		swf_gfxline_free(ctx, line);
		swf_gfxline_free(ctx, out);
		fz_rethrow(ctx);
	}
	fz_free(ctx, pieces);
	return out;
}
