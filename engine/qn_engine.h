#ifndef QN_ENGINE_H
#define QN_ENGINE_H

#include <mupdf/fitz.h>
#include <stddef.h>
#include <stdint.h>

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

/* Ours: ybs packages (see ybs.h), and comic-book archives read entry by
 * entry with bounded sizes (cbz_document.c), in the engine's CBZ slot. */
extern fz_document_handler ybs_document_handler;
extern fz_document_handler qn_cbz_document_handler;

/* A comic page's image entry larger than this is refused for that page
 * (64 MiB: far above any real page, far below what hurts the machine). */
#define QN_CBZ_ENTRY_LIMIT ((size_t)64 << 20)

/* A comic book of more entries than this is refused whole: ten thousand
 * pages is far beyond any real book, and opening measures every page. */
#define QN_CBZ_MAX_ENTRIES 10000

/* The comic handler's work so far, for checks that it stays in proportion
 * to a book: bytes read from entries, and steps taken over the names
 * (entries listed, names compared). Either may be NULL. */
void qn_cbz_work(size_t *entry_bytes, size_t *name_steps);

/* The most the engine, with the reader's tables for the document, may
 * come to hold while a document opens, above what it held before: with
 * what the reader holds without a document, within its 600 MB. */
#define QN_OPEN_MEMORY_LIMIT ((size_t)480 << 20)
/* An EPUB is laid out whole when its pages are counted, and the engine
 * slows down with every level of nesting. Before an EPUB reaches the
 * engine what it reads as markup is read once: a book of more markup than
 * this in all is refused (its chapters are laid out one after another when
 * its pages are counted; one chapter's layout is bounded by the opening's
 * memory, QN_OPEN_MEMORY_LIMIT, which it meets as it grows)... */
#define QN_EPUB_BOOK_MARKUP_LIMIT ((size_t)64 << 20)
/* ...and one whose elements nest deeper than this, before its layout
 * starts: the engine's layout recurses about 1 KB of stack for each
 * level, and overflows a worker's stack well before. */
#define QN_EPUB_MAX_DEPTH 200000
/* An EPUB of more members than this is refused without reading them. */
#define QN_EPUB_MAX_ENTRIES 100000

/* An image is bounded by the memory of the work that draws it, as a PDF's
 * is. One whose header claims more pixels than this, and which the engine
 * refuses to read for its size, is drawn as a placeholder that says so, of
 * the size claimed, so pages keep their layout (image_bound.c). */
#define QN_IMAGE_MAX_PIXELS ((int64_t)50000000)
/* What a comic page whose image cannot be decoded shows instead. */
#define QN_IMAGE_UNDECODABLE "图片无法解码，无法显示。"
/* An image of w x h at that resolution that draws as a grey panel with
 * the message across it (the panel a refused page shows). */
fz_image *qn_new_panel_image(fz_context *ctx, int w, int h, int xres, int yres, const char *message);
/* The message of such a panel (an image past its bound included); NULL
 * for any other image. */
const char *qn_panel_message(fz_image *image);
/* An image that draws as inner does, or, when inner cannot be decoded
 * (any failure but memory and the work's stops), as the panel that says
 * so (QN_IMAGE_UNDECODABLE). */
fz_image *qn_image_or_panel(fz_context *ctx, fz_image *inner);

/* Why a document was refused past one of the bounds above (its message
 * says the rest). A refusal is recorded on the context and taken once. */
enum
{
	QN_REFUSED_NONE = 0,
	QN_REFUSED_ENTRIES,      /* more archive entries than the bound */
	QN_REFUSED_MARKUP_DEPTH, /* an EPUB's nesting past QN_EPUB_MAX_DEPTH */
	QN_REFUSED_BOOK_MARKUP,  /* an EPUB's markup past QN_EPUB_BOOK_MARKUP_LIMIT */
};

/* Records the refusal and the bound passed (a count, bytes) on the context
 * (one not made by qn_new_engine_context records nothing) and throws with
 * the message. */
FZ_NORETURN void qn_engine_refuse(fz_context *ctx, int why, int64_t bound, const char *fmt, ...);
/* The last refusal recorded; the second clears it and gives its bound. */
int qn_engine_refusal(fz_context *ctx);
int qn_engine_take_refusal(fz_context *ctx, int64_t *bound);

/* Why the work was stopped. */
enum
{
	QN_STOPPED_NONE = 0,
	QN_STOPPED_ASKED,  /* stop answered non-zero */
	QN_STOPPED_MEMORY, /* the work passed its memory bound */
	QN_STOPPED_DEPTH,  /* the document's content nests past what the engine can follow */
};

/* The stack each engine thread reserves (address space, touched only as
 * used): the engine follows a document's nesting by recursion, about 0.1
 * to 8 KB of stack a level, and real documents nest a few dozen levels,
 * but books nested tens of thousands of levels deep open. In a worker,
 * overflowing it is told as nested too deep (EngineGlobals.h). */
#define QN_ENGINE_WORKER_STACK ((size_t)80 << 20)
/* Stops the work at hand (when there is one) as nested too deep; the
 * second also throws. */
void qn_engine_stop_nested(fz_context *ctx);
FZ_NORETURN void qn_engine_refuse_nesting(fz_context *ctx);

/* A PDF function is evaluated by recursion: a stitching function's
 * functions, a calculator's blocks inside blocks. One that nests deeper
 * than this, counting both, is refused before the engine loads it
 * (real ones nest a few levels). */
#define QN_PDF_FUNCTION_MAX_NESTING 1000

/* A stylesheet (a file, a style element or attribute) is parsed, matched
 * and weighed by recursion over its values' functions and parentheses and
 * its selectors' compound selectors. One that nests deeper than this in
 * either is left out before the engine parses it, as the engine leaves out
 * one it cannot parse (real ones nest a few levels). */
#define QN_CSS_MAX_NESTING 1000
/* How deep a stylesheet's source nests, as above; declarations: the source
 * is a style attribute's list of declarations. */
int qn_css_nesting(const char *source, int declarations);
/* The engine matches every selector against every element, trying each
 * ancestor for every descendant combinator, backtracking, with nothing
 * that stops it inside one element's matching. Before a document's
 * elements are matched, each selector's worst cost on each element is
 * worked out from the document, and selectors are left out, costliest
 * first, until no element costs more than this many steps of the engine's
 * matching (a few milliseconds' work). Real stylesheets on real
 * documents cost under a thousandth of it. */
#define QN_CSS_MATCH_COST_LIMIT ((uint64_t)10000000)
/* What the calling thread's engine work left out since this was last
 * asked, and forgets it: a bit for each of why. */
enum
{
	QN_CSS_LEFT_OUT_NESTING = 1, /* a stylesheet past QN_CSS_MAX_NESTING */
	QN_CSS_LEFT_OUT_COST = 2,    /* selectors past QN_CSS_MATCH_COST_LIMIT */
};
int qn_css_take_left_out(void);
/* The most one element's matching could cost, over the elements the
 * calling thread's engine work matched since the above was last asked
 * (for measures). */
uint64_t qn_css_costliest_match(void);
/* The steps the weighing above took (a selector's step weighed on one
 * element, an element visited, a step of choosing the costliest), for the
 * calling thread's engine work since qn_css_take_left_out was last asked
 * (for measures). */
uint64_t qn_css_weighing_steps(void);

/* How often, at most, the interrupt below is asked. */
#define QN_ENGINE_ASK_MS 5

/* While set, the context's first allocation after every QN_ENGINE_ASK_MS
 * asks stop(arg); once it answers non-zero every allocation fails until the
 * interrupt is cleared (set to NULL), so the engine unwinds from whatever
 * it was doing, however long, and the work throws. stop is called on the
 * context's thread, inside engine frames: it must not throw or call the
 * engine. */
void qn_engine_set_interrupt(fz_context *ctx, int (*stop)(void *arg), void *arg);
/* For tests: the interrupt is asked at every look at the work rather than
 * every QN_ENGINE_ASK_MS, so a stop can answer by the count of its asks. */
void qn_engine_ask_every_time(fz_context *ctx, int on);
/* Bounds the work from now on to holding `bytes` more than the context
 * holds now (0: no bound). An allocation past it fails and stops the work
 * as the interrupt does, until the bound or the interrupt is set anew. */
void qn_engine_set_work_memory(fz_context *ctx, size_t bytes);
/* While set, a stop of the work (the interrupt answering, its memory bound
 * passed, or a stop already made) also sets cookie->abort, so the engine's
 * runs that take the cookie (a page, a display list) end at their next
 * step, where drawing may allocate nothing for a long while. NULL clears
 * it. The cookie must outlive its setting. */
void qn_engine_set_cookie(fz_context *ctx, fz_cookie *cookie);
/* Counts `bytes` the caller holds for the work outside the engine against
 * the ceiling and the work's bound, as if the engine had allocated them:
 * 1 when they fit; 0 when they do not, and the work is then stopped as for
 * memory (QN_STOPPED_MEMORY). A context not made by qn_new_engine_context
 * counts nothing. Every charge is given back with qn_engine_uncharge. */
int qn_engine_charge(fz_context *ctx, size_t bytes);
void qn_engine_uncharge(fz_context *ctx, size_t bytes);
/* Whether, and why (QN_STOPPED_...), the work has been stopped since the
 * interrupt or the work's bound was set last. */
int qn_engine_interrupted(fz_context *ctx);
/* Whether the work at hand is to stop now: stopped already, its cookie
 * aborted, or the interrupt (asked as the allocator asks) answering. Our
 * own checks ask between their steps. Never throws; 0 under the engine's
 * own locks (see the allocator). */
int qn_engine_work_due(fz_context *ctx);
/* Throws the engine's abort when qn_engine_work_due says so. */
void qn_engine_stop_if_due(fz_context *ctx);
/* Whether the calling thread's work at hand was stopped (any reason) and
 * has not been set anew: what the engine reports while it unwinds is not
 * a failure of the document. */
int qn_engine_thread_work_stopped(void);

/* Reads an EPUB's directory and markup members within the bounds above;
 * refuses (qn_engine_refuse) one past them, throws for a damaged one. */
void qn_check_epub(fz_context *ctx, fz_stream *file);
/* The same, saying what it cost (also when it refuses): the markup it
 * read, in bytes, and the steps its walks over the open elements took
 * (at most a few for each character read). */
typedef struct
{
	uint64_t markup_bytes;
	uint64_t walk_steps;
} qn_epub_check_cost;
void qn_check_epub_costed(fz_context *ctx, fz_stream *file, qn_epub_check_cost *cost);

/* Resource store limit of the engine context and its clones (128 MiB). */
#define QN_ENGINE_STORE_LIMIT 134217728

/* The engine's memory ceiling defaults to a quarter of the machine's
 * memory, kept between these bounds. */
#define QN_ENGINE_MEMORY_MIN ((size_t)512 << 20)
#define QN_ENGINE_MEMORY_MAX ((size_t)4 << 30)

/* Makes an engine context whose allocator counts its bytes and refuses
 * any allocation past the memory ceiling (the engine then throws for the
 * page or document at hand), with the engine's locks and the store limit
 * above. Returns NULL when the engine refuses. Drop it with
 * qn_drop_engine_context, after every context cloned from it. */
fz_context *qn_new_engine_context(void);
/* A context for another thread, sharing the first's store, caches, locks
 * and ceiling (the engine allows one context per thread); its figures
 * below and its work's bounds are its own. NULL when the engine refuses
 * or ctx was not made here. */
fz_context *qn_clone_engine_context(fz_context *ctx);
void qn_drop_engine_context(fz_context *ctx);

/* The ceiling for a context made above (0 for any other context), shared
 * by its clones; the bytes this context's thread holds through the engine
 * (allocated less freed, never below 0) and the most it held since made or
 * since the last reset; and the bytes every context of the ceiling holds,
 * with the most they held since the last reset of that.
 * The setter is for tests and callers that know better than the default. */
size_t qn_engine_default_memory_limit(void);
void qn_engine_set_memory_limit(fz_context *ctx, size_t bytes);
size_t qn_engine_memory_limit(fz_context *ctx);
size_t qn_engine_memory_in_use(fz_context *ctx);
size_t qn_engine_memory_peak(fz_context *ctx);
void qn_engine_reset_memory_peak(fz_context *ctx);
size_t qn_engine_memory_all_in_use(fz_context *ctx);
size_t qn_engine_memory_all_peak(fz_context *ctx);
void qn_engine_reset_memory_all_peak(fz_context *ctx);

/* Registers the document handlers in our order: PDF, ybs, XPS, CBZ,
 * image (TIFF included), HTML, EPUB. */
void quillnest_register_document_handlers(fz_context *ctx);

/* A read-only stream of the file at path that reads in 4 KiB blocks with
 * pread and seeks inside the block it read last without a system call.
 * Throws when the file cannot be opened or is not a regular file (its
 * open never waits on a FIFO). */
fz_stream *qn_open_file_stream(fz_context *ctx, const char *path);

/* An EPUB's spine as reading systems take it (epub_spine.c): a chapter
 * named with a fragment is its file, a file named again through a
 * fragment is laid out once, where first named, and a chapter whose member
 * is not in the book is left out. Run by qn_open_document before anything
 * is laid out; gives the chapters left out, as the next also does once
 * (per thread, for the last open). 0 for any other document. */
int qn_epub_mend_spine(fz_context *ctx, fz_document *doc);
int qn_epub_take_left_out(void);
/* Leaves a chapter that cannot be read out of the book: valid while no
 * chapter from it on has been laid out (a walk over the chapters in
 * order). 1 when it was left out. */
int qn_epub_leave_out_chapter(fz_context *ctx, fz_document *doc, int chapter);
/* The chapter an outline entry's target (a member's name, maybe with a
 * fragment) lies in: the chapter of that name, or, for a name no member
 * has (a table of contents written relative to another folder), that name
 * in the folder of chapter near, else under any folder. -1 for none. */
int qn_epub_chapter_named(fz_context *ctx, fz_document *doc, const char *uri, int near);
/* The chapter's member name, the engine's own string; NULL past the end. */
const char *qn_epub_chapter_path(fz_context *ctx, fz_document *doc, int chapter);
/* The table of contents of an EPUB 3 navigation document (the manifest's
 * "nav" item, its "toc" list), which the engine does not read: entries
 * with their titles and targets, pages unresolved. NULL when it has none. */
fz_outline *qn_epub_load_nav(fz_context *ctx, fz_document *doc);

/* Opens a document as fz_open_document does; a PDF reads through the
 * stream above, as its objects are read scattered over the file, and an
 * EPUB is checked first (qn_check_epub). */
fz_document *qn_open_document(fz_context *ctx, const char *path);

/* Lets go of the pages of the engine's built-in fonts read into memory:
 * they are read again from the library's file as they are next used. */
void qn_engine_return_font_pages(fz_context *ctx);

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
