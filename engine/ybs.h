#ifndef QN_YBS_H
#define QN_YBS_H

/* The ybs package document: an XML page index "doc.ybs", one SWF header
 * file per sub-document and one SWF page file per page. */

#include "swf_kit.h"

#include <mupdf/fitz.h>

#ifdef __cplusplus
extern "C" {
#endif

extern fz_document_handler ybs_document_handler;

#define YBS_PATH_MAX 2048
#define YBS_CHARDICT_SLOTS 8192

/* ---- characters and dictionaries ---------------------------------------- */

enum {
	YBS_CHAR_SHAPE = 1,
	YBS_CHAR_BITMAP = 2,
	YBS_CHAR_BITMAP_ALPHA = 3,
	YBS_CHAR_RAW = 4,
	YBS_CHAR_FONT = 5,
	YBS_CHAR_FONT3 = 6,
	YBS_CHAR_TEXT = 7,
};

typedef struct ybs_character {
	uint16_t id;
	swf_tag *tag; /* kept for shapes and texts */
	uint8_t type;
	void *data;   /* fz_pixmap for bitmaps, ybs_font for fonts */
} ybs_character;

typedef struct ybs_chardict {
	int count;    /* slots in use, holes included */
	int capacity; /* at most YBS_CHARDICT_SLOTS */
	ybs_character *entries[YBS_CHARDICT_SLOTS];
} ybs_chardict;

ybs_chardict *ybs_chardict_new(fz_context *ctx, int capacity);
ybs_character *ybs_chardict_find(ybs_chardict *dict, int id);
/* Answers NULL when the id is present or there is no room. */
ybs_character *ybs_chardict_insert(ybs_chardict *dict, int id, ybs_character *entry);
void ybs_chardict_remove(ybs_chardict *dict, int id);
/* Releases one entry by its type: pixmap, font, raw data, kept record. */
void ybs_character_free(fz_context *ctx, ybs_character *entry);
/* Releases every entry, then the dictionary. */
void ybs_chardict_drop(fz_context *ctx, ybs_chardict *dict);

/* Visits every entry (holes skipped). */
void ybs_chardict_foreach(ybs_chardict *dict, void (*fn)(ybs_character *entry, void *arg), void *arg);
/* Frees the table alone; its entries stay with whoever else holds them. */
void ybs_chardict_free_table(fz_context *ctx, ybs_chardict *dict);
/* "num:%d maxid:%d size:%d": entries, count, capacity, on standard output. */
void ybs_chardict_dump(const ybs_chardict *dict);

/* ---- fonts --------------------------------------------------------------- */

typedef struct ybs_font {
	fz_storable storable;
	fz_font *font;
	int glyph_count;
	int *unicode; /* one per glyph, 0 = none */
} ybs_font;

ybs_font *ybs_new_font(fz_context *ctx);
/* The TrueType form of an SWF font: glyph k is SWF glyph k, points in
 * font units (SWF units / 20). With shift, a glyph reaching left of its
 * origin is moved right so its xmin is 0, and the left bearing keeps the
 * original xmin. */
swf_ttf *swffont_to_ttf(fz_context *ctx, const swf_font *font, int shift);
ybs_font *ybs_keep_font(fz_context *ctx, ybs_font *font);
void ybs_drop_font(fz_context *ctx, ybs_font *font);

/* ---- the package ----------------------------------------------------------- */

typedef struct ybs_header {
	ybs_chardict *fonts;
	uint8_t version;
	int compressed;        /* the signature started with 'C' */
	uint32_t file_length;
	swf_rect frame;        /* twips */
	uint16_t frame_rate;
	swf_tag *tags;         /* kept empty */
	int width, height;     /* points */
	swf_matrix base;       /* translation (-xmin, -ymin) */
} ybs_header;

typedef struct ybs_fixdoc {
	char *hdir;
	int id;
	int32_t headersize;
	ybs_header *header; /* NULL until a page of the sub-document loads */
	struct ybs_fixdoc *next;
} ybs_fixdoc;

typedef struct ybs_page_entry {
	char *dir;
	int id;
	int32_t l;
	int w, h;
	fz_link *links; /* always empty */
	ybs_fixdoc *fixdoc;
	struct ybs_page_entry *next;
} ybs_page_entry;

typedef struct ybs_document {
	fz_document super;
	char *directory;
	int page_count;
	int next_subdoc_id;
	ybs_fixdoc *subdoc_head, *subdoc_tail, *subdoc_current;
	ybs_page_entry *page_head, *page_tail;
	ybs_page_entry *last_loaded;
	fz_device *last_device; /* of the most recent run; nothing reads them */
	fz_cookie *last_cookie;
} ybs_document;

typedef struct ybs_page {
	fz_page super;
	ybs_page_entry *entry;
	fz_buffer *buffer; /* the page file from offset 32 */
	fz_rect box;
} ybs_page;

/* ---- page drawing ----------------------------------------------------------- */

/* A 2x3 matrix in points: (x, y) -> (a*x + b*y + c, d*x + e*y + f). */
typedef struct { double a, b, c, d, e, f; } ybs_matrix;

typedef struct ybs_gradient_stop {
	swf_rgba color;
	float pos; /* 0 to 1 */
	struct ybs_gradient_stop *next;
} ybs_gradient_stop;

#define YBS_CLIPTAB_SIZE 256
#define YBS_PAGE_DICT_CAPACITY 1024

/* Clips pushed for a clip layer, keyed by the depth that ends them. */
typedef struct {
	struct { uint32_t depth; uint32_t count; } entries[YBS_CLIPTAB_SIZE]; /* depth 0 = free */
} ybs_cliptab;

typedef struct {
	ybs_chardict *fonts; /* the header's */
	ybs_chardict *dict;  /* the page's definitions not yet placed */
	fz_device *dev;
	ybs_header *header;
	swf_matrix base;
	int open_clips;      /* pushed and not yet popped */
	ybs_cliptab clips;
	swf_placeobject *defaults;
} ybs_draw_state;

typedef struct {
	fz_context *ctx;
	ybs_draw_state *state;
	swf_matrix matrix;
} ybs_text_context;

void ybs_cliptab_init(ybs_cliptab *tab);
int ybs_cliptab_count(const ybs_cliptab *tab, int depth);
void ybs_cliptab_remove(ybs_cliptab *tab, int depth);
/* One more clip for the depth; answers 0 when all entries hold other
 * depths (the clip then stays until the end of the page). */
int ybs_cliptab_register(ybs_cliptab *tab, int depth);

swf_placeobject *ybs_placement_new(fz_context *ctx);
void ybs_placement_drop(fz_context *ctx, swf_placeobject *po);

/* Draws one placed shape or text; other characters draw nothing. */
void ybs_draw_character(fz_context *ctx, ybs_draw_state *state, swf_placeobject *po, ybs_character *entry);
/* The glyph-run callback of texts; self is a ybs_text_context. */
void ybs_draw_text_run(fz_context *ctx, void *self, const int *glyphs, const int *xpos, int count, int fontid,
                       int fontsize, int startx, int starty, swf_rgba color);

/* ---- outlines and device painting ---------------------------------------------
 * Every device call is in DeviceRGB with the identity matrix: points
 * arrive already in page space. Style numbers count from 1; -1 asks for
 * no style. */

/* Points of every line (end and control) through m, in twips. */
void ybs_transform_shape_lines(swf_shapeline *lines, const swf_matrix *m);
/* The outline (points) of the lines drawn with a line style or a fill style. */
swf_gfxline *ybs_shape_lines_to_gfxline(fz_context *ctx, const swf_shapeline *lines, int linestyle, int fillstyle);
fz_path *ybs_gfxline_to_path(fz_context *ctx, const swf_gfxline *line, double ox, double oy);
/* A path straight from the lines of a style, pieces not joined (clips). */
fz_path *ybs_shape_lines_to_path(fz_context *ctx, const swf_shapeline *lines, int linestyle, int fillstyle);

/* cap and join: 0 butt / miter, 1 round, other square / bevel. */
void ybs_stroke_path(fz_context *ctx, fz_device *dev, fz_path *path, swf_rgba color, int cap, int join,
                     float width, float miterlimit);
/* A line style's stroke, its colour through cx: width / 20, round. */
void ybs_stroke_linestyle(fz_context *ctx, fz_device *dev, fz_path *path, const swf_linestyle *style,
                          const swf_cxform *cx);
void ybs_fill_path(fz_context *ctx, fz_device *dev, fz_path *path, swf_rgba color);
void ybs_clip_path(fz_context *ctx, fz_device *dev, fz_path *path);
void ybs_pop_clip(fz_context *ctx, fz_device *dev);
/* Bitmap pixmaps hold their rows bottom-up. The path does not limit
 * the painting. */
void ybs_fill_bitmap(fz_context *ctx, fz_device *dev, fz_path *path, fz_pixmap *pix, const ybs_matrix *m);
void ybs_fill_bitmap_masked(fz_context *ctx, fz_device *dev, fz_path *path, fz_pixmap *pix, const ybs_matrix *m);
/* linear 1: axial, 0: radial, anything else paints nothing. The path
 * does not limit the painting. */
void ybs_fill_gradient(fz_context *ctx, fz_device *dev, fz_path *path, const ybs_gradient_stop *stops, int linear,
                       const ybs_matrix *m);
/* The shading that ybs_fill_gradient paints; NULL for an unknown flag. */
fz_shade *ybs_new_gradient_shade(fz_context *ctx, const ybs_gradient_stop *stops, int linear, const ybs_matrix *m);
void ybs_fill_text(fz_context *ctx, fz_device *dev, const int *glyphs, const int *positions, int count,
                   ybs_font *font, float size, float startx, float starty, swf_rgba color, const ybs_matrix *m);

/* ---- bitmaps ------------------------------------------------------------------
 * Each answers a new RGBA pixmap in DeviceRGB with its rows bottom-up (the
 * picture's first row is the pixmap's last), or NULL for a record that
 * defines no bitmap (the reason goes to standard error). Corrupt JPEG
 * data, DefineBits (6), sizes past the cap and records that end early
 * raise. */

/* Dispatches on the record id: 6, 21, 35 JPEG; 20, 36 lossless; others NULL. */
fz_pixmap *ybs_bitmap_from_tag(fz_context *ctx, swf_tag *tag);
/* DefineBitsJPEG2 / JPEG3 (with its zlib alpha plane). */
fz_pixmap *ybs_bitmap_from_jpeg_tag(fz_context *ctx, swf_tag *tag);
/* DefineBitsLossless / Lossless2: format 3 (palette) and 5 (ARGB). */
fz_pixmap *ybs_bitmap_from_lossless_tag(fz_context *ctx, swf_tag *tag);

int ybs_recognize(fz_context *ctx, const char *magic);
/* The folder a package opened by path reads its pages from (the path up to
 * its "/doc.ybs"), into folder; 0 when the engine would not open the path
 * as a package or the folder does not fit. */
int ybs_package_folder(const char *path, char *folder, size_t size);
fz_document *ybs_open_document(fz_context *ctx, const char *filename);
fz_document *ybs_open_document_with_stream(fz_context *ctx, fz_stream *stream);
int ybs_count_pages(fz_context *ctx, fz_document *doc, int chapter);
fz_page *ybs_load_page(fz_context *ctx, fz_document *doc, int chapter, int number);
fz_rect ybs_bound_page(fz_context *ctx, fz_page *page);
void ybs_run_page(fz_context *ctx, fz_page *page, fz_device *dev, fz_matrix transform, fz_cookie *cookie);
int ybs_lookup_metadata(fz_context *ctx, fz_document *doc, const char *key, char *buf, int size);
void ybs_close_document(fz_context *ctx, fz_document *doc);
void ybs_drop_page_imp(fz_context *ctx, fz_page *page);

/* Walks the index tree (every element, in pre-order) into doc's lists. */
void ybs_parse_index(fz_context *ctx, ybs_document *doc, fz_xml *root);
/* Loads a sub-document's header; on failure it stays without one. */
void ybs_load_subdoc_header(fz_context *ctx, ybs_document *doc, ybs_fixdoc *fixdoc);
/* Reads a header body (the zlib stream after the first 40 bytes of the
 * header file) into header: SWF file header, frame, fonts. */
void ybs_read_header_body(fz_context *ctx, ybs_header *header, const unsigned char *body, size_t len);
/* Turns one font record of a header into an entry of its font dictionary. */
void ybs_load_header_font(fz_context *ctx, ybs_header *header, swf_tag *tag);
void ybs_header_drop(fz_context *ctx, ybs_header *header);

/* Reads one tag record; NULL at the end of the stream. Links it after
 * prev when prev is given. A DefineSprite record keeps only its first 4
 * body bytes: the sprite's own records follow as ordinary ones. */
swf_tag *ybs_read_tag(fz_context *ctx, swf_reader *reader, swf_tag *prev);

/* A relative path of the index that stays inside the package: not empty,
 * not absolute, no ".." component. */
int ybs_relative_path_is_safe(const char *rel);

#ifdef __cplusplus
}
#endif

#endif
