#ifndef QN_WRITER_FORMATS_H
#define QN_WRITER_FORMATS_H

#include <mupdf/fitz.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fixture documents of the engine's other formats, made by code. Each
 * returns 0, or the engine's error code with its message in err. */

/* A one-page PDF encrypted with AES-128. An empty user password opens
 * without asking; a non-empty one makes the document need it. */
int qn_fx_write_encrypted_pdf(fz_context *ctx, const char *path,
                              const char *user_password, const char *owner_password,
                              char *err, size_t errlen);

/* A comic-book archive of page_count plain PNG pages, 200 x 300 pixels. */
int qn_fx_write_cbz(fz_context *ctx, const char *path, int page_count, char *err, size_t errlen);

/* An XPS document of page_count pages, 816 x 1056 units, each holding one
 * filled rectangle. */
int qn_fx_write_xps(fz_context *ctx, const char *path, int page_count, char *err, size_t errlen);

/* An EPUB of chapter_count short chapters whose table of contents names
 * each chapter ("Chapter 1", ...). */
int qn_fx_write_epub(fz_context *ctx, const char *path, int chapter_count, char *err, size_t errlen);

/* An EPUB of one chapter whose body nests `nesting` div elements. */
int qn_fx_write_nested_epub(fz_context *ctx, const char *path, int nesting, char *err, size_t errlen);
/* The same, its one chapter listed `repeats` times in the spine: each is
 * laid out again. */
int qn_fx_write_repeated_nested_epub(fz_context *ctx, const char *path, int nesting, int repeats, char *err,
                                     size_t errlen);

/* A one-page PDF whose document-level script (and open action) is
 * `script`. */
int qn_fx_write_script_pdf(fz_context *ctx, const char *path, const char *script, char *err, size_t errlen);

#ifdef __cplusplus
}
#endif

#endif
