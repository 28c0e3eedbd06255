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

/* ---- fonts --------------------------------------------------------------- */

typedef struct ybs_font {
	fz_storable storable;
	fz_font *font;
	int glyph_count;
	int *unicode; /* one per glyph, 0 = none */
} ybs_font;

ybs_font *ybs_new_font(fz_context *ctx);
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

int ybs_recognize(fz_context *ctx, const char *magic);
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
