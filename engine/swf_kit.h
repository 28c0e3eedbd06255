#ifndef QN_SWF_KIT_H
#define QN_SWF_KIT_H

/* Reading SWF records inside the engine. Every call takes the engine
 * context first, allocates through the engine and raises engine errors.
 * Record readers are bounds-checked: reading past the end of a record
 * raises instead of touching memory outside it. */

#include <mupdf/fitz.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- memory ---------------------------------------------------------- */

void *swf_malloc(fz_context *ctx, size_t size);
void *swf_calloc(fz_context *ctx, size_t count, size_t size);
void swf_free(fz_context *ctx, void *p);

/* ---- byte readers ---------------------------------------------------- */

typedef struct swf_reader swf_reader;

/* A reader over a block of memory the caller keeps alive. */
swf_reader *swf_new_memory_reader(fz_context *ctx, const unsigned char *data, size_t len);
/* A reader that inflates a zlib stream (RFC 1950) read from input. The
 * input stays the caller's and must outlive this reader. Corrupt data,
 * and data that ends before the end of the stream, raise. */
swf_reader *swf_new_zlib_reader(fz_context *ctx, swf_reader *input);
/* Reads up to len bytes; answers how many arrived (fewer only at the end). */
size_t swf_reader_read(fz_context *ctx, swf_reader *r, void *buf, size_t len);
/* An upper bound of the bytes still to come; SIZE_MAX when unknown. */
size_t swf_reader_remaining_bound(fz_context *ctx, swf_reader *r);
/* Reads a little-endian u32; answers 0 when fewer than 4 bytes arrive. */
int swf_reader_read_u32(fz_context *ctx, swf_reader *r, uint32_t *value);
void swf_reader_drop(fz_context *ctx, swf_reader *r);

/* ---- values ----------------------------------------------------------- */

typedef struct { int32_t xmin, ymin, xmax, ymax; } swf_rect;

/* x' = sx*x + r1*y + tx, y' = r0*x + sy*y + ty; scale and rotation terms
 * are 16.16 fixed point, translations twips. */
typedef struct { int32_t sx, r1, tx, r0, sy, ty; } swf_matrix;

/* Per channel: c' = (c * mul + add * 256) >> 8, clamped to 0..255. */
typedef struct { int16_t r0, g0, b0, a0; int16_t r1, g1, b1, a1; } swf_cxform;

typedef struct { uint8_t r, g, b, a; } swf_rgba;

void swf_matrix_identity(swf_matrix *m);
void swf_cxform_identity(swf_cxform *cx);
/* d = a x b: b is applied first, then a. */
void swf_matrix_join(swf_matrix *d, const swf_matrix *a, const swf_matrix *b);
void swf_matrix_apply(const swf_matrix *m, int32_t x, int32_t y, int32_t *ox, int32_t *oy);
swf_rgba swf_cxform_apply(const swf_cxform *cx, swf_rgba c);

/* Reads a bit-packed RECT straight from a reader. Answers 0 when the
 * reader ends first. */
int swf_reader_read_rect(fz_context *ctx, swf_reader *r, swf_rect *rect);

/* ---- tag records ------------------------------------------------------ */

typedef struct swf_tag swf_tag;
struct swf_tag {
	uint16_t id;
	uint32_t len;
	unsigned char *data; /* len bytes, or NULL when len is 0 */
	uint32_t pos;        /* read position */
	uint32_t readbit;    /* bits of the current byte already used (0..7) */
	uint8_t bitbyte;
	swf_tag *prev, *next;
};

enum {
	SWF_END = 0,
	SWF_SHOWFRAME = 1,
	SWF_DEFINESHAPE = 2,
	SWF_PLACEOBJECT = 4,
	SWF_REMOVEOBJECT = 5,
	SWF_DEFINEBITS = 6,
	SWF_DEFINEBUTTON = 7,
	SWF_JPEGTABLES = 8,
	SWF_SETBACKGROUNDCOLOR = 9,
	SWF_DEFINEFONT = 10,
	SWF_DEFINETEXT = 11,
	SWF_DEFINESOUND = 14,
	SWF_DEFINEBITSLOSSLESS = 20,
	SWF_DEFINEBITSJPEG2 = 21,
	SWF_DEFINESHAPE2 = 22,
	SWF_PLACEOBJECT2 = 26,
	SWF_REMOVEOBJECT2 = 28,
	SWF_DEFINESHAPE3 = 32,
	SWF_DEFINETEXT2 = 33,
	SWF_DEFINEBUTTON2 = 34,
	SWF_DEFINEBITSJPEG3 = 35,
	SWF_DEFINEBITSLOSSLESS2 = 36,
	SWF_DEFINEEDITTEXT = 37,
	SWF_DEFINESPRITE = 39,
	SWF_DEFINEMORPHSHAPE = 46,
	SWF_DEFINEFONT2 = 48,
	SWF_DEFINEVIDEOSTREAM = 60,
	SWF_PLACEOBJECT3 = 70,
	SWF_DEFINEFONT3 = 75,
	SWF_DEFINESHAPE4 = 83,
	SWF_DEFINEMORPHSHAPE2 = 84,
	SWF_DEFINEBINARYDATA = 87,
	SWF_DEFINEBITSJPEG4 = 90,
};

/* A zeroed record of that id and length; data is allocated when len > 0. */
swf_tag *swf_new_tag(fz_context *ctx, uint16_t id, uint32_t len);
/* Frees the body and the record (not its neighbours). */
void swf_free_tag(fz_context *ctx, swf_tag *tag);
/* Frees a record and every record linked after it. */
void swf_free_tag_list(fz_context *ctx, swf_tag *first);

/* Record access. Reads past the end raise. Byte reads first drop any
 * partly used bit byte (SWF aligns byte fields). */
void swf_set_tag_pos(swf_tag *tag, uint32_t pos);
uint32_t swf_tag_remaining(const swf_tag *tag);
uint8_t swf_get_u8(fz_context *ctx, swf_tag *tag);
uint16_t swf_get_u16(fz_context *ctx, swf_tag *tag);
uint32_t swf_get_u32(fz_context *ctx, swf_tag *tag);
void swf_get_bytes(fz_context *ctx, swf_tag *tag, void *out, uint32_t n);
void swf_skip_bytes(fz_context *ctx, swf_tag *tag, uint32_t n);
/* A NUL-terminated string of the record, copied (engine allocation). */
char *swf_get_string(fz_context *ctx, swf_tag *tag);
void swf_reset_bits(swf_tag *tag);
uint32_t swf_get_bits(fz_context *ctx, swf_tag *tag, int nbits);
int32_t swf_get_sbits(fz_context *ctx, swf_tag *tag, int nbits);

void swf_get_rect(fz_context *ctx, swf_tag *tag, swf_rect *rect);
void swf_skip_rect(fz_context *ctx, swf_tag *tag);
/* A NULL tag gives the identity. */
void swf_get_matrix(fz_context *ctx, swf_tag *tag, swf_matrix *m);
void swf_get_cxform(fz_context *ctx, swf_tag *tag, swf_cxform *cx, int alpha);
swf_rgba swf_get_rgb(fz_context *ctx, swf_tag *tag);
swf_rgba swf_get_rgba(fz_context *ctx, swf_tag *tag);

/* ---- record classes ----------------------------------------------------- */

int swf_is_defining_tag(const swf_tag *tag);
int swf_is_placeobject_tag(const swf_tag *tag);
/* The character id of a defining record (its first u16), or -1. */
int swf_get_define_id(const swf_tag *tag);

/* ---- placement ---------------------------------------------------------- */

typedef struct {
	uint16_t depth;
	uint16_t id;
	uint16_t clipdepth;
	uint16_t ratio;
	int move;
	swf_matrix matrix;
	swf_cxform cxform;
	char *name;
} swf_placeobject;

/* Parses PlaceObject, PlaceObject2 or PlaceObject3. A NULL tag gives the
 * defaults: identity MATRIX and colour transform, everything else 0. */
void swf_parse_placeobject(fz_context *ctx, swf_tag *tag, swf_placeobject *po);
void swf_placeobject_free(fz_context *ctx, swf_placeobject *po);

/* ---- shapes ------------------------------------------------------------- */

enum { SWF_MOVETO = 0, SWF_LINETO = 1, SWF_SPLINETO = 2 };

typedef struct swf_shapeline swf_shapeline;
struct swf_shapeline {
	int type;
	int32_t x, y;   /* end point, twips */
	int32_t sx, sy; /* control point of a curve, twips */
	int fillstyle0, fillstyle1, linestyle; /* 0 = none, else 1-based */
	swf_shapeline *next;
};

typedef struct {
	uint8_t ratio;
	swf_rgba color;
} swf_gradrecord;

enum {
	SWF_FILL_SOLID = 0x00,
	SWF_FILL_LINEAR = 0x10,
	SWF_FILL_RADIAL = 0x12,
	SWF_FILL_FOCAL = 0x13,
	SWF_FILL_TILED = 0x40,
	SWF_FILL_CLIPPED = 0x41,
	SWF_FILL_TILED_HARD = 0x42,
	SWF_FILL_CLIPPED_HARD = 0x43,
};

typedef struct {
	uint8_t type;
	swf_rgba color;     /* solid */
	swf_matrix m;       /* gradient or bitmap */
	uint16_t bitmap_id; /* bitmap */
	int num_gradients;
	swf_gradrecord *gradients; /* ratio + colour, in record order */
} swf_fillstyle;

typedef struct {
	uint16_t width; /* twips */
	swf_rgba color;
} swf_linestyle;

typedef struct {
	uint16_t id;
	swf_rect bounds;
	int num_fillstyles;
	swf_fillstyle *fillstyles; /* index i-1 holds style i */
	int num_linestyles;
	swf_linestyle *linestyles;
	swf_shapeline *lines;
} swf_shape;

/* Parses DefineShape 1 to 4. Later style arrays (new-styles records) are
 * appended, and line indices count across all of them. */
swf_shape *swf_parse_defineshape(fz_context *ctx, swf_tag *tag);
void swf_shape_free(fz_context *ctx, swf_shape *shape);
/* The lines of a simple shape (a glyph: fill and line bit counts, then
 * shape records, no style arrays). */
swf_shapeline *swf_glyph_to_lines(fz_context *ctx, const unsigned char *data, uint32_t len);
void swf_shapelines_free(fz_context *ctx, swf_shapeline *lines);

/* ---- outlines ------------------------------------------------------------ */

enum { SWF_GFX_MOVETO = 0, SWF_GFX_LINETO = 1, SWF_GFX_SPLINETO = 2 };

typedef struct swf_gfxline swf_gfxline;
struct swf_gfxline {
	int type;
	double x, y;   /* end point */
	double sx, sy; /* control point of a spline */
	swf_gfxline *next;
};

typedef struct {
	swf_gfxline *head, *tail;
	double x, y; /* current point */
} swf_gfxdrawer;

void swf_gfxdrawer_init(swf_gfxdrawer *d);
void swf_gfxdrawer_moveto(fz_context *ctx, swf_gfxdrawer *d, double x, double y);
void swf_gfxdrawer_lineto(fz_context *ctx, swf_gfxdrawer *d, double x, double y);
void swf_gfxdrawer_splineto(fz_context *ctx, swf_gfxdrawer *d, double sx, double sy, double x, double y);
/* Hands over the collected list and empties the drawer. */
swf_gfxline *swf_gfxdrawer_result(swf_gfxdrawer *d);
/* Frees what a drawer collected (for error paths). */
void swf_gfxdrawer_discard(fz_context *ctx, swf_gfxdrawer *d);

swf_gfxline *swf_gfxline_copy(fz_context *ctx, const swf_gfxline *line);
/* Joins open pieces whose ends meet (reversing pieces where needed) into
 * contours. Takes ownership of line and answers the new list. */
swf_gfxline *swf_gfxline_restitch(fz_context *ctx, swf_gfxline *line);
void swf_gfxline_free(fz_context *ctx, swf_gfxline *line);

/* ---- text --------------------------------------------------------------- */

/* One glyph run: glyph indices, x offsets from the run's start (twips),
 * count, font id, font size (twips), start point (twips) and colour. */
typedef void (swf_text_callback)(fz_context *ctx, void *self, const int *glyphs, const int *xpos,
                                  int count, int fontid, int fontsize, int startx, int starty,
                                  swf_rgba color);

/* Walks the glyph runs of DefineText or DefineText2, from the start of
 * the record. */
void swf_parse_definetext(fz_context *ctx, swf_tag *tag, swf_text_callback *cb, void *self);

/* ---- fonts --------------------------------------------------------------- */

typedef struct {
	int16_t advance;
	unsigned char *shape; /* simple shape bytes (copied) */
	uint32_t shape_len;
} swf_glyph;

typedef struct {
	uint16_t ascent, descent;
	int16_t leading;
} swf_layout;

typedef struct {
	uint16_t id;
	uint8_t version; /* 1, 2 or 3 */
	uint8_t flags;
	char *name;
	int numglyphs;
	swf_glyph *glyphs;
	uint16_t *glyph2ascii; /* NULL for DefineFont */
	swf_layout *layout;    /* NULL without one */
} swf_font;

swf_font *swf_font_extract_definefont(fz_context *ctx, swf_tag *tag);
swf_font *swf_font_extract_definefont2(fz_context *ctx, swf_tag *tag); /* 2 and 3 */
void swf_font_free(fz_context *ctx, swf_font *font);

/* ---- TrueType fonts -------------------------------------------------------- */

enum {
	SWF_TTF_ON_CURVE = 0x01,
	SWF_TTF_CONTOUR_START = 0x40,
	SWF_TTF_CONTOUR_END = 0x80,
};

typedef struct {
	int32_t x, y; /* font units; the writer clamps them to 16 bits */
	uint8_t flags;
} swf_ttf_point;

typedef struct {
	int advance;     /* font units; written as 0..65535 */
	int16_t bearing; /* left side bearing */
	int16_t xmin, ymin, xmax, ymax;
	int num_points;
	swf_ttf_point *points; /* contours end at points flagged SWF_TTF_CONTOUR_END */
} swf_ttf_glyph;

typedef struct swf_ttf_table swf_ttf_table;

typedef struct {
	char *family_name, *subfamily_name, *unique_id, *full_name, *postscript_name;
	char *version_string;
	int num_glyphs;
	swf_ttf_glyph *glyphs;
	int16_t ascent, descent, line_gap;
	uint16_t units_per_em;  /* set by the table builder */
	swf_ttf_table *tables;  /* built tables, in tag order */
} swf_ttf;

/* A font with num_glyphs empty glyphs, no names and zero metrics. */
swf_ttf *swf_ttf_new(fz_context *ctx, int num_glyphs);
/* Builds every table (head with 1024 units per em, hhea, maxp, hmtx,
 * loca, glyf, cmap, name, OS/2, post) from the glyphs, metrics and names.
 * A glyph whose outline cannot be stored in TrueType raises. */
void swf_ttf_create_tables(fz_context *ctx, swf_ttf *ttf);
/* The whole font file in one block (engine allocation, the caller frees
 * it), with table and file checksums; builds the tables when needed. */
void swf_ttf_write_to_memory(fz_context *ctx, swf_ttf *ttf, unsigned char **data, size_t *len);
void swf_ttf_free(fz_context *ctx, swf_ttf *ttf);

#ifdef __cplusplus
}
#endif

#endif
