#include "qn_engine.h"

#include <stdint.h>
#include <string.h>

/* The engine looks a family up among its built-in fonts for every styled
 * box of an HTML or EPUB chapter, and each look-up compares the name with
 * every entry of its font table, letter by letter without regard to case:
 * a family the table lacks ("Ubuntu", "Lato", any book's own) costs the
 * whole table each time, about 100,000 instructions, and that is most of
 * the engine's work laying out a book. The table never changes, so each
 * thread keeps the answers it has had (the link routes the engine's calls
 * here: see CMakeLists.txt); the answer is the engine's own, the same
 * font data for the same name and style. */

const unsigned char *__real_fz_lookup_builtin_font(fz_context *ctx, const char *name, int bold, int italic, int *len);
const unsigned char *__wrap_fz_lookup_builtin_font(fz_context *ctx, const char *name, int bold, int italic, int *len);

/* A book names a few families; a longer name is asked of the engine. */
#define REMEMBERED 16
#define NAME_KEPT 63

typedef struct
{
	uint32_t hash; /* 0: empty */
	int style;
	int len;
	const unsigned char *data;
	char name[NAME_KEPT + 1];
} remembered_font;

static __thread __attribute__((tls_model("initial-exec"))) remembered_font remembered[REMEMBERED];
static __thread __attribute__((tls_model("initial-exec"))) unsigned next_slot;

const unsigned char *__wrap_fz_lookup_builtin_font(fz_context *ctx, const char *name, int bold, int italic, int *len)
{
	uint32_t hash = 2166136261u;
	size_t n = 0;
	int style = (bold ? 2 : 0) | (italic ? 1 : 0);
	remembered_font *slot;
	int i;
	if (!name)
		return __real_fz_lookup_builtin_font(ctx, name, bold, italic, len);
	for (; name[n] && n <= NAME_KEPT; n++)
		hash = (hash ^ (unsigned char)name[n]) * 16777619u;
	if (n > NAME_KEPT)
		return __real_fz_lookup_builtin_font(ctx, name, bold, italic, len);
	hash |= 1;
	for (i = 0; i < REMEMBERED; i++)
	{
		slot = &remembered[i];
		if (slot->hash == hash && slot->style == style && !strcmp(slot->name, name))
		{
			*len = slot->len;
			return slot->data;
		}
	}
	slot = &remembered[next_slot++ % REMEMBERED];
	slot->hash = 0;
	slot->len = 0;
	slot->data = __real_fz_lookup_builtin_font(ctx, name, bold, italic, &slot->len);
	memcpy(slot->name, name, n + 1);
	slot->style = style;
	slot->hash = hash;
	*len = slot->len;
	return slot->data;
}
