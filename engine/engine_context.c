#include "qn_engine.h"
#include "ybs.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* ---- the memory ceiling ------------------------------------------------------ */

/* Every engine allocation carries a small header with its size, so the
 * bytes in use are known exactly and an allocation that would pass the
 * ceiling fails inside the engine (which then scavenges its store and
 * throws for the page or document at hand) instead of swapping the
 * machine or waking the kernel's out-of-memory killer. */
/* What every context cloned from one made here shares: the ceiling on
 * the bytes all of them hold, and the engine's locks. */
typedef struct qn_engine_ceiling
{
	size_t limit;
	size_t used;
	size_t peak;
	pthread_mutex_t locks[FZ_LOCK_MAX];
} qn_engine_ceiling;

/* One context's own: each runs on one thread at a time, and its work's
 * bounds count what that thread's engine calls allocate and free, so work
 * on another thread neither passes this work's bound nor makes room in
 * it. */
typedef struct qn_engine_memory
{
	qn_engine_ceiling *ceiling;
	int cloned;
	/* The bytes this context allocated less those it freed (a block made
	 * on one thread and freed on another, as in the shared store, counts
	 * on both), and the most of that since the last reset. */
	int64_t held;
	int64_t peak;
	/* The context's thread only: */
	int refusal;
	int64_t refusal_bound;
	int (*stop)(void *arg);
	void *stop_arg;
	int64_t next_ask_ms;
	int ask_every_time; /* for tests */
	int interrupted; /* QN_STOPPED_... */
	/* Aborted with the work, for the runs that take it (may be NULL). */
	fz_cookie *cookie;
	/* The work's own bound: what it may hold above what the context held
	 * when it started (0: none). */
	size_t work_limit;
	int64_t work_base;
} qn_engine_memory;

typedef union qn_block_header
{
	size_t size;
	max_align_t align;
} qn_block_header;

/* Thread variables asked at every allocation and every level of the
 * engine's recursions: the library is loaded with the program, so they
 * are reached directly rather than through the dynamic loader's look-up. */
#define QN_THREAD __thread __attribute__((tls_model("initial-exec")))

/* Set once this thread's work at hand was stopped, until its next work
 * begins: what the engine says while it unwinds is no news. */
static QN_THREAD int thread_work_stopped;

/* Stops the work: every later allocation fails, and the runs that took
 * the work's cookie end at their next step. */
static void stop_work(qn_engine_memory *mem, int why)
{
	mem->interrupted = why;
	thread_work_stopped = 1;
	if (mem->cookie)
		__atomic_store_n(&mem->cookie->abort, 1, __ATOMIC_RELAXED);
}

/* The engine's locks this thread holds, one bit each. */
static QN_THREAD unsigned held_locks;

/* Under any engine lock but the allocator's own (which the engine takes
 * around every allocation) a failed allocation must not happen for a
 * bound: the engine answers it by scavenging its store, and what that
 * drops takes the engine's locks again on this thread (a font dropped
 * takes FreeType's lock, held while a glyph is rendered or a face
 * loaded), which hangs the thread and every other that draws text. The
 * allocation goes through, still counted, and the work stops at its next
 * allocation outside the lock. */
static int under_engine_lock(void)
{
	return (held_locks & ~(1u << FZ_LOCK_ALLOC)) != 0;
}

static int reserve(qn_engine_memory *mem, size_t grow)
{
	int must = under_engine_lock();
	qn_engine_ceiling *all = mem->ceiling;
	size_t limit = __atomic_load_n(&all->limit, __ATOMIC_RELAXED);
	size_t used = __atomic_load_n(&all->used, __ATOMIC_RELAXED);
	size_t next;
	int64_t held;
	if (!must && (grow > limit || used > limit - grow))
		return 0;
	/* Past the work's bound the work stops, as when interrupted: a
	 * failure the engine catches must not let it go on. */
	held = __atomic_load_n(&mem->held, __ATOMIC_RELAXED) + (int64_t)grow;
	if (mem->work_limit && held > mem->work_base && (uint64_t)(held - mem->work_base) > mem->work_limit)
	{
		stop_work(mem, QN_STOPPED_MEMORY);
		if (!must)
			return 0;
	}
	do
	{
		if (must ? used > SIZE_MAX - grow : used > limit - grow)
			return 0;
		next = used + grow;
	} while (!__atomic_compare_exchange_n(&all->used, &used, next, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
	{
		size_t peak = __atomic_load_n(&all->peak, __ATOMIC_RELAXED);
		while (next > peak && !__atomic_compare_exchange_n(&all->peak, &peak, next, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
			;
	}
	/* Only this context's thread changes its own figures. */
	__atomic_store_n(&mem->held, held, __ATOMIC_RELAXED);
	if (held > __atomic_load_n(&mem->peak, __ATOMIC_RELAXED))
		__atomic_store_n(&mem->peak, held, __ATOMIC_RELAXED);
	return 1;
}

static void release(qn_engine_memory *mem, size_t shrink)
{
	__atomic_fetch_sub(&mem->ceiling->used, shrink, __ATOMIC_RELAXED);
	__atomic_store_n(&mem->held, __atomic_load_n(&mem->held, __ATOMIC_RELAXED) - (int64_t)shrink, __ATOMIC_RELAXED);
}

/* The coarse clock costs a few nanoseconds and moves every few
 * milliseconds: cheap next to the allocation itself. */
static int64_t coarse_ms(void)
{
	struct timespec ts;
	if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0)
		clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* stop is asked at most every QN_ENGINE_ASK_MS, on the first allocation
 * after that time, however many or few allocations the work makes. */
static int stopped(qn_engine_memory *mem)
{
	int64_t now;
	if (mem->interrupted)
		return 1;
	if (!mem->stop)
		return 0;
	now = coarse_ms();
	if (now < mem->next_ask_ms && !mem->ask_every_time)
		return 0;
	mem->next_ask_ms = now + QN_ENGINE_ASK_MS;
	if (mem->stop(mem->stop_arg))
		stop_work(mem, QN_STOPPED_ASKED);
	return mem->interrupted;
}

/* What a block really takes of the machine: the C library rounds every
 * block up to 16 bytes with 8 of its own beside it, and the header above
 * comes on top. A document of a million small objects (a PDF rebuilt
 * from its objects) would otherwise hold twice what its bound counts. */
#define QN_BLOCK_COST_MAX (SIZE_MAX - 64)
static size_t block_cost(size_t size)
{
	size_t cost = (size + sizeof(qn_block_header) + 8 + 15) & ~(size_t)15;
	return cost < 32 ? 32 : cost;
}

static void *ceiling_malloc(void *user, size_t size)
{
	qn_engine_memory *mem = user;
	qn_block_header *block;
	if (size > QN_BLOCK_COST_MAX || (!under_engine_lock() && stopped(mem)) || !reserve(mem, block_cost(size)))
		return NULL;
	block = malloc(sizeof *block + size);
	if (!block)
	{
		release(mem, block_cost(size));
		return NULL;
	}
	block->size = size;
	return block + 1;
}

static void ceiling_free(void *user, void *ptr)
{
	qn_block_header *block;
	if (!ptr)
		return;
	block = (qn_block_header *)ptr - 1;
	release(user, block_cost(block->size));
	free(block);
}

static void *ceiling_realloc(void *user, void *ptr, size_t size)
{
	qn_engine_memory *mem = user;
	qn_block_header *block, *grown;
	size_t old, cost;
	if (!ptr)
		return ceiling_malloc(user, size);
	if (size == 0)
	{
		ceiling_free(user, ptr);
		return NULL;
	}
	block = (qn_block_header *)ptr - 1;
	old = block_cost(block->size);
	if (size > QN_BLOCK_COST_MAX || (!under_engine_lock() && stopped(mem)))
		return NULL;
	cost = block_cost(size);
	if (cost > old && !reserve(mem, cost - old))
		return NULL;
	grown = realloc(block, sizeof *grown + size);
	if (!grown)
	{
		if (cost > old)
			release(mem, cost - old);
		return NULL;
	}
	if (cost < old)
		release(mem, old - cost);
	grown->size = size;
	return grown + 1;
}

static qn_engine_memory *memory_of(fz_context *ctx)
{
	if (!ctx || ctx->alloc.malloc != ceiling_malloc)
		return NULL;
	return ctx->alloc.user;
}

size_t qn_engine_default_memory_limit(void)
{
	long pages = sysconf(_SC_PHYS_PAGES);
	long page_size = sysconf(_SC_PAGESIZE);
	size_t limit = QN_ENGINE_MEMORY_MIN;
	if (pages > 0 && page_size > 0 && (size_t)pages <= SIZE_MAX / (size_t)page_size)
		limit = (size_t)pages * (size_t)page_size / 4;
	if (limit < QN_ENGINE_MEMORY_MIN)
		limit = QN_ENGINE_MEMORY_MIN;
	if (limit > QN_ENGINE_MEMORY_MAX)
		limit = QN_ENGINE_MEMORY_MAX;
	return limit;
}

void qn_engine_set_memory_limit(fz_context *ctx, size_t bytes)
{
	qn_engine_memory *mem = memory_of(ctx);
	if (mem)
		__atomic_store_n(&mem->ceiling->limit, bytes, __ATOMIC_RELAXED);
}

size_t qn_engine_memory_limit(fz_context *ctx)
{
	qn_engine_memory *mem = memory_of(ctx);
	return mem ? __atomic_load_n(&mem->ceiling->limit, __ATOMIC_RELAXED) : 0;
}

size_t qn_engine_memory_in_use(fz_context *ctx)
{
	qn_engine_memory *mem = memory_of(ctx);
	int64_t held = mem ? __atomic_load_n(&mem->held, __ATOMIC_RELAXED) : 0;
	return held > 0 ? (size_t)held : 0;
}

size_t qn_engine_memory_peak(fz_context *ctx)
{
	qn_engine_memory *mem = memory_of(ctx);
	int64_t peak = mem ? __atomic_load_n(&mem->peak, __ATOMIC_RELAXED) : 0;
	return peak > 0 ? (size_t)peak : 0;
}

void qn_engine_reset_memory_peak(fz_context *ctx)
{
	qn_engine_memory *mem = memory_of(ctx);
	if (mem)
		__atomic_store_n(&mem->peak, __atomic_load_n(&mem->held, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
}

size_t qn_engine_memory_all_in_use(fz_context *ctx)
{
	qn_engine_memory *mem = memory_of(ctx);
	return mem ? __atomic_load_n(&mem->ceiling->used, __ATOMIC_RELAXED) : 0;
}

size_t qn_engine_memory_all_peak(fz_context *ctx)
{
	qn_engine_memory *mem = memory_of(ctx);
	return mem ? __atomic_load_n(&mem->ceiling->peak, __ATOMIC_RELAXED) : 0;
}

void qn_engine_reset_memory_all_peak(fz_context *ctx)
{
	qn_engine_memory *mem = memory_of(ctx);
	if (mem)
		__atomic_store_n(&mem->ceiling->peak, __atomic_load_n(&mem->ceiling->used, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
}

/* ---- refusals and interrupts ------------------------------------------------- */

void qn_engine_refuse(fz_context *ctx, int why, int64_t bound, const char *fmt, ...)
{
	qn_engine_memory *mem = memory_of(ctx);
	va_list ap;
	if (mem)
	{
		mem->refusal = why;
		mem->refusal_bound = bound;
	}
	va_start(ap, fmt);
	fz_vthrow(ctx, FZ_ERROR_GENERIC, fmt, ap);
}

int qn_engine_refusal(fz_context *ctx)
{
	qn_engine_memory *mem = memory_of(ctx);
	return mem ? mem->refusal : QN_REFUSED_NONE;
}

int qn_engine_take_refusal(fz_context *ctx, int64_t *bound)
{
	qn_engine_memory *mem = memory_of(ctx);
	int why = mem ? mem->refusal : QN_REFUSED_NONE;
	if (bound)
		*bound = mem ? mem->refusal_bound : 0;
	if (mem)
		mem->refusal = QN_REFUSED_NONE;
	return why;
}

void qn_engine_set_interrupt(fz_context *ctx, int (*stop)(void *arg), void *arg)
{
	qn_engine_memory *mem = memory_of(ctx);
	if (!mem)
		return;
	mem->stop = stop;
	mem->stop_arg = arg;
	mem->next_ask_ms = 0;
	mem->interrupted = QN_STOPPED_NONE;
	thread_work_stopped = 0;
}

void qn_engine_ask_every_time(fz_context *ctx, int on)
{
	qn_engine_memory *mem = memory_of(ctx);
	if (mem)
		mem->ask_every_time = on;
}

void qn_engine_set_work_memory(fz_context *ctx, size_t bytes)
{
	qn_engine_memory *mem = memory_of(ctx);
	if (!mem)
		return;
	mem->work_limit = bytes;
	mem->work_base = __atomic_load_n(&mem->held, __ATOMIC_RELAXED);
	if (mem->interrupted == QN_STOPPED_MEMORY)
		mem->interrupted = QN_STOPPED_NONE;
}

void qn_engine_set_cookie(fz_context *ctx, fz_cookie *cookie)
{
	qn_engine_memory *mem = memory_of(ctx);
	if (!mem)
		return;
	mem->cookie = cookie;
	if (cookie && mem->interrupted)
		__atomic_store_n(&cookie->abort, 1, __ATOMIC_RELAXED);
}

int qn_engine_interrupted(fz_context *ctx)
{
	qn_engine_memory *mem = memory_of(ctx);
	if (!mem)
		return 0;
	return mem->interrupted;
}

int qn_engine_work_due(fz_context *ctx)
{
	qn_engine_memory *mem = memory_of(ctx);
	if (!mem || under_engine_lock())
		return 0;
	/* Aborted by a watcher off the thread (a draw's deadline): the work
	 * stops here as well. */
	if (!mem->interrupted && mem->cookie && __atomic_load_n(&mem->cookie->abort, __ATOMIC_RELAXED))
		stop_work(mem, QN_STOPPED_ASKED);
	return stopped(mem);
}

void qn_engine_stop_if_due(fz_context *ctx)
{
	if (qn_engine_work_due(ctx))
		fz_throw(ctx, FZ_ERROR_ABORT, "work stopped");
}

int qn_engine_thread_work_stopped(void)
{
	return thread_work_stopped;
}

void qn_engine_stop_nested(fz_context *ctx)
{
	qn_engine_memory *mem = memory_of(ctx);
	if (mem && (mem->stop || mem->work_limit))
		stop_work(mem, QN_STOPPED_DEPTH);
}

void qn_engine_refuse_nesting(fz_context *ctx)
{
	qn_engine_stop_nested(ctx);
	fz_throw(ctx, FZ_ERROR_GENERIC, "content nested too deep");
}

/* ---- what the work holds outside the engine ------------------------------------ */

/* The caller's own tables for the work (a document's page sizes, its
 * outline rows) count against the same ceiling and work bound as the
 * engine's allocations, so a document cannot pass the bound through what
 * is kept for it rather than through the engine. */
int qn_engine_charge(fz_context *ctx, size_t bytes)
{
	qn_engine_memory *mem = memory_of(ctx);
	if (!mem || bytes == 0)
		return 1;
	if (reserve(mem, bytes))
		return 1;
	stop_work(mem, QN_STOPPED_MEMORY);
	return 0;
}

void qn_engine_uncharge(fz_context *ctx, size_t bytes)
{
	qn_engine_memory *mem = memory_of(ctx);
	if (mem && bytes)
		release(mem, bytes);
}

/* ---- the context --------------------------------------------------------------- */

static void lock_engine(void *user, int lock)
{
	pthread_mutex_lock(&((qn_engine_ceiling *)user)->locks[lock]);
	held_locks |= 1u << lock;
}

static void unlock_engine(void *user, int lock)
{
	held_locks &= ~(1u << lock);
	pthread_mutex_unlock(&((qn_engine_ceiling *)user)->locks[lock]);
}

fz_context *qn_new_engine_context(void)
{
	fz_alloc_context alloc;
	fz_locks_context locks;
	fz_context *ctx;
	int i;
	qn_engine_ceiling *all;
	qn_engine_memory *mem;
	all = calloc(1, sizeof *all);
	mem = calloc(1, sizeof *mem);
	if (!all || !mem)
	{
		free(all);
		free(mem);
		return NULL;
	}
	all->limit = qn_engine_default_memory_limit();
	for (i = 0; i < FZ_LOCK_MAX; i++)
		pthread_mutex_init(&all->locks[i], NULL);
	mem->ceiling = all;
	alloc.user = mem;
	alloc.malloc = ceiling_malloc;
	alloc.realloc = ceiling_realloc;
	alloc.free = ceiling_free;
	locks.user = all;
	locks.lock = lock_engine;
	locks.unlock = unlock_engine;
	ctx = fz_new_context(&alloc, &locks, QN_ENGINE_STORE_LIMIT);
	if (!ctx)
	{
		for (i = 0; i < FZ_LOCK_MAX; i++)
			pthread_mutex_destroy(&all->locks[i]);
		free(all);
		free(mem);
		return NULL;
	}
	/* The engine's stylesheet for HTML gives HTML5's sectioning elements
	 * no display, so they lay out inline: a book's section has no place of
	 * its own, and a contents entry or a link to it finds its chapter's
	 * start. They are blocks, as browsers have them; a book's own
	 * stylesheet still decides. Shared by the context's clones. */
	fz_try(ctx)
		fz_set_user_css(ctx, "article,aside,details,figcaption,figure,footer,header,hgroup,main,nav,section,summary"
			"{display:block}");
	fz_catch(ctx)
	{
		fz_drop_context(ctx);
		return NULL;
	}
	return ctx;
}

fz_context *qn_clone_engine_context(fz_context *ctx)
{
	qn_engine_memory *from = memory_of(ctx);
	qn_engine_memory *mem;
	fz_context *clone;
	if (!from)
		return NULL;
	mem = calloc(1, sizeof *mem);
	if (!mem)
		return NULL;
	mem->ceiling = from->ceiling;
	mem->cloned = 1;
	clone = fz_clone_context(ctx);
	if (!clone)
	{
		free(mem);
		return NULL;
	}
	clone->alloc.user = mem;
	return clone;
}

void qn_drop_engine_context(fz_context *ctx)
{
	qn_engine_memory *mem = memory_of(ctx);
	int i;
	fz_drop_context(ctx);
	if (mem && !mem->cloned)
	{
		for (i = 0; i < FZ_LOCK_MAX; i++)
			pthread_mutex_destroy(&mem->ceiling->locks[i]);
		free(mem->ceiling);
	}
	free(mem);
}

void quillnest_register_document_handlers(fz_context *ctx)
{
	fz_register_document_handler(ctx, &pdf_document_handler);
	fz_register_document_handler(ctx, &ybs_document_handler);
	fz_register_document_handler(ctx, &xps_document_handler);
	fz_register_document_handler(ctx, &qn_cbz_document_handler);
	fz_register_document_handler(ctx, &img_document_handler);
	fz_register_document_handler(ctx, &html_document_handler);
	fz_register_document_handler(ctx, &epub_document_handler);
}

int qn_engine_run(fz_context *ctx, void (*fn)(fz_context *ctx, void *arg), void *arg,
                  char *err, size_t errlen)
{
	if (err && errlen)
		err[0] = 0;
	fz_try(ctx)
		fn(ctx, arg);
	fz_catch(ctx)
	{
		int code = fz_caught(ctx);
		if (code == 0)
			code = FZ_ERROR_GENERIC;
		if (err && errlen)
		{
			strncpy(err, fz_caught_message(ctx), errlen - 1);
			err[errlen - 1] = 0;
		}
		return code;
	}
	return 0;
}
