#ifndef QN_ENGINE_H
#define QN_ENGINE_H

#include <mupdf/fitz.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The engine's own handlers (its headers do not declare them). */
extern fz_document_handler pdf_document_handler;
extern fz_document_handler xps_document_handler;
extern fz_document_handler cbz_document_handler;
extern fz_document_handler img_document_handler;
extern fz_document_handler html_document_handler;
extern fz_document_handler epub_document_handler;

/* Ours: ybs packages (see ybs.h). */
extern fz_document_handler ybs_document_handler;

/* Resource store limit of the one engine context (128 MiB). */
#define QN_ENGINE_STORE_LIMIT 134217728

/* Makes an engine context with the default allocator, no locks and the
 * store limit above. Returns NULL when the engine refuses. */
fz_context *qn_new_engine_context(void);

/* Registers the document handlers in our order: PDF, ybs, XPS, CBZ,
 * image (TIFF included), HTML, EPUB. */
void quillnest_register_document_handlers(fz_context *ctx);

/* Runs fn(ctx, arg) inside the engine's try. Returns 0 on success; on an
 * engine error returns its code (never 0) and copies its message into
 * err (always NUL-terminated when errlen > 0). Lets C++ call the engine
 * without a setjmp region in C++ frames that own destructors. */
int qn_engine_run(fz_context *ctx, void (*fn)(fz_context *ctx, void *arg), void *arg,
                  char *err, size_t errlen);

#ifdef __cplusplus
}
#endif

#endif
