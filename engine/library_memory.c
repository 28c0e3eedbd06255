/* dl_iterate_phdr, dladdr */
#define _GNU_SOURCE
#include "qn_engine.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* The JPEG 2000 and JPEG decoders the engine calls are the system's shared
 * libraries, which allocate with the C library's malloc and offer no hook
 * of their own (the engine's JPEG 2000 allocator overrides only reach a
 * copy built into it). A codestream or a progressive frame of a few bytes
 * declares gigabytes, and no bound of the engine would see them. So each
 * library's own calls of the allocator are pointed at the functions below,
 * through the library's table of imported functions, and the link routes
 * the engine's calls into the libraries through the wrappers at the end:
 * what a library allocates during such a call counts, as the engine's own
 * allocations, against the call's context's ceiling and its work's bound,
 * and fails past them, so the library gives up the image and the work
 * stops for memory. Outside those calls (another part of the program using
 * the same library) its blocks are the C library's own, untouched. */

/* Both libraries' own calls; the address of one finds each in memory. */
extern const char *opj_version(void);
struct jpeg_error_mgr;
extern struct jpeg_error_mgr *jpeg_std_error(struct jpeg_error_mgr *err);

/* Each counted block carries this header just below what the library is
 * given. Its last word sits where the C library keeps a block's size, and
 * holds a value no block of it can have: a block the library got
 * elsewhere (outside an engine call, before the tables were changed, or
 * from a C library call that allocates, such as strdup) is told apart and
 * handed back to the C library as it is. */
typedef struct
{
	void *base;   /* what the C library returned */
	size_t size;  /* what the library asked for */
	size_t cost;  /* what was charged for it */
	void *owner;  /* the context's memory charged */
	uint64_t mark;
} library_block;

#define LIBRARY_BLOCK_MARK UINT64_C(0xfeedc0de5afe0b1c)

/* The word below a block of the C library's own is its allocator's, never
 * the library's: reading it is safe, though a checker would see a read
 * outside the block. */
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QN_OWN_HEADER_READ __attribute__((no_sanitize_address))
#endif
#endif
#if !defined(QN_OWN_HEADER_READ) && defined(__SANITIZE_ADDRESS__)
#define QN_OWN_HEADER_READ __attribute__((no_sanitize_address))
#endif
#ifndef QN_OWN_HEADER_READ
#define QN_OWN_HEADER_READ
#endif

QN_OWN_HEADER_READ static library_block *block_of(void *ptr)
{
	library_block *block = (library_block *)ptr - 1;
	return block->mark == LIBRARY_BLOCK_MARK ? block : NULL;
}

/* A block of `size` bytes at `align` (a power of two), charged to the
 * engine call under way on the thread, if any. */
static void *library_alloc(size_t size, size_t align, int zero)
{
	void *owner = qn_engine_library_owner();
	void *base = NULL;
	size_t room, cost;
	library_block *block;
	if (!owner)
	{
		if (align <= 16)
			return zero ? calloc(1, size) : malloc(size);
		return posix_memalign(&base, align, size) == 0 ? base : NULL;
	}
	if (align < 16)
		align = 16;
	/* The header, in whole steps of the alignment below the block. */
	room = (sizeof(library_block) + align - 1) & ~(align - 1);
	if (size > SIZE_MAX - room - 64)
		return NULL;
	/* Charged as it takes the machine: with the header and the C
	 * library's own rounding (a block of its own for a larger alignment). */
	cost = room + size + align;
	if (!qn_engine_library_charge(owner, cost))
		return NULL;
	if (align <= 16)
		base = zero ? calloc(1, room + size) : malloc(room + size);
	else if (posix_memalign(&base, align, room + size) != 0)
		base = NULL;
	if (!base)
	{
		qn_engine_library_uncharge(owner, cost);
		return NULL;
	}
	if (zero && align > 16)
		memset(base, 0, room + size);
	block = (library_block *)((char *)base + room) - 1;
	block->base = base;
	block->size = size;
	block->cost = cost;
	block->owner = owner;
	block->mark = LIBRARY_BLOCK_MARK;
	return block + 1;
}

static void library_free(void *ptr)
{
	library_block *block;
	if (!ptr)
		return;
	block = block_of(ptr);
	if (!block)
	{
		free(ptr);
		return;
	}
	qn_engine_library_uncharge(block->owner, block->cost);
	block->mark = 0;
	free(block->base);
}

static void *hook_malloc(size_t size)
{
	void *p = library_alloc(size, 16, 0);
	if (!p)
		errno = ENOMEM;
	return p;
}

static void *hook_calloc(size_t n, size_t size)
{
	void *p = NULL;
	if (size == 0 || n <= SIZE_MAX / size)
		p = library_alloc(n * size, 16, 1);
	if (!p)
		errno = ENOMEM;
	return p;
}

static void *hook_realloc(void *ptr, size_t size)
{
	library_block *block;
	void *grown;
	if (!ptr)
		return hook_malloc(size);
	block = block_of(ptr);
	if (!block)
		return realloc(ptr, size);
	if (size == 0)
	{
		library_free(ptr);
		return NULL;
	}
	/* Made anew and copied: it keeps the alignment and the charge whole. */
	grown = hook_malloc(size);
	if (!grown)
		return NULL;
	memcpy(grown, ptr, block->size < size ? block->size : size);
	library_free(ptr);
	return grown;
}

static void *hook_reallocarray(void *ptr, size_t n, size_t size)
{
	if (size && n > SIZE_MAX / size)
	{
		errno = ENOMEM;
		return NULL;
	}
	return hook_realloc(ptr, n * size);
}

static int hook_posix_memalign(void **out, size_t align, size_t size)
{
	void *p;
	if (align < sizeof(void *) || (align & (align - 1)))
		return EINVAL;
	p = library_alloc(size, align, 0);
	if (!p)
		return ENOMEM;
	*out = p;
	return 0;
}

static void *hook_aligned_alloc(size_t align, size_t size)
{
	void *p = NULL;
	if (align && !(align & (align - 1)))
		p = library_alloc(size, align < 16 ? 16 : align, 0);
	if (!p)
		errno = ENOMEM;
	return p;
}

static const struct
{
	const char *name;
	void *hook;
} hooks[] = {
	{"malloc", (void *)hook_malloc},
	{"calloc", (void *)hook_calloc},
	{"realloc", (void *)hook_realloc},
	{"reallocarray", (void *)hook_reallocarray},
	{"free", (void *)library_free},
	{"posix_memalign", (void *)hook_posix_memalign},
	{"aligned_alloc", (void *)hook_aligned_alloc},
	{"memalign", (void *)hook_aligned_alloc},
};

static void *hook_for(const char *name)
{
	size_t i;
	for (i = 0; i < sizeof hooks / sizeof hooks[0]; i++)
		if (!strcmp(hooks[i].name, name))
			return hooks[i].hook;
	return NULL;
}

#if defined(__x86_64__)
#define QN_JUMP_SLOT R_X86_64_JUMP_SLOT
#define QN_GLOB_DAT R_X86_64_GLOB_DAT
#elif defined(__aarch64__)
#define QN_JUMP_SLOT R_AARCH64_JUMP_SLOT
#define QN_GLOB_DAT R_AARCH64_GLOB_DAT
#endif

/* The dynamic section's addresses are the loader's, already moved to
 * where the library sits on most systems, or its own on a few. */
static uintptr_t dynamic_address(const struct dl_phdr_info *info, ElfW(Addr) value)
{
	return value < info->dlpi_addr ? info->dlpi_addr + value : value;
}

static void point_slot(const struct dl_phdr_info *info, void **slot, void *to)
{
	long page = sysconf(_SC_PAGESIZE);
	uintptr_t start = (uintptr_t)slot & ~((uintptr_t)page - 1);
	int relro = 0;
	int i;
	if (*slot == to)
		return;
	/* A table made read-only after loading is opened for the write only. */
	for (i = 0; i < info->dlpi_phnum; i++)
	{
		const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
		uintptr_t from = info->dlpi_addr + ph->p_vaddr;
		if (ph->p_type == PT_GNU_RELRO && (uintptr_t)slot >= from && (uintptr_t)slot < from + ph->p_memsz)
			relro = 1;
	}
	if (mprotect((void *)start, (size_t)page, PROT_READ | PROT_WRITE) != 0)
		return;
	__atomic_store_n(slot, to, __ATOMIC_RELEASE);
	if (relro)
		mprotect((void *)start, (size_t)page, PROT_READ);
}

static void point_relocations(const struct dl_phdr_info *info, const ElfW(Rela) *rela, size_t bytes,
	const ElfW(Sym) *symbols, const char *names)
{
	size_t i;
	for (i = 0; rela && i < bytes / sizeof *rela; i++)
	{
		unsigned type = ELF64_R_TYPE(rela[i].r_info);
		const char *name;
		void *hook;
		if (type != QN_JUMP_SLOT && type != QN_GLOB_DAT)
			continue;
		name = names + symbols[ELF64_R_SYM(rela[i].r_info)].st_name;
		hook = hook_for(name);
		if (hook)
			point_slot(info, (void **)(info->dlpi_addr + rela[i].r_offset), hook);
	}
}

static int point_library(struct dl_phdr_info *info, size_t size, void *arg)
{
	const ElfW(Dyn) *dyn = NULL;
	const ElfW(Rela) *rela = NULL, *plt = NULL;
	const ElfW(Sym) *symbols = NULL;
	const char *names = NULL;
	size_t rela_bytes = 0, plt_bytes = 0;
	int i;
	(void)size;
	if (info->dlpi_addr != (uintptr_t)arg)
		return 0;
	for (i = 0; i < info->dlpi_phnum; i++)
		if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
			dyn = (const ElfW(Dyn) *)(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
	for (; dyn && dyn->d_tag != DT_NULL; dyn++)
	{
		switch (dyn->d_tag)
		{
		case DT_RELA: rela = (const ElfW(Rela) *)dynamic_address(info, dyn->d_un.d_ptr); break;
		case DT_RELASZ: rela_bytes = dyn->d_un.d_val; break;
		case DT_JMPREL: plt = (const ElfW(Rela) *)dynamic_address(info, dyn->d_un.d_ptr); break;
		case DT_PLTRELSZ: plt_bytes = dyn->d_un.d_val; break;
		case DT_SYMTAB: symbols = (const ElfW(Sym) *)dynamic_address(info, dyn->d_un.d_ptr); break;
		case DT_STRTAB: names = (const char *)dynamic_address(info, dyn->d_un.d_ptr); break;
		default: break;
		}
	}
	if (!symbols || !names)
		return 1;
	point_relocations(info, rela, rela_bytes, symbols, names);
	point_relocations(info, plt, plt_bytes, symbols, names);
	return 1;
}

/* The library in memory that holds `function`. */
static void route_library_of(void *function)
{
	Dl_info where;
	if (function && dladdr(function, &where) && where.dli_fbase)
		dl_iterate_phdr(point_library, where.dli_fbase);
}

static void route_libraries(void)
{
#ifndef QN_JUMP_SLOT
	/* Elsewhere the libraries keep the C library's allocator. */
	return;
#endif
	route_library_of((void *)opj_version);
	route_library_of((void *)jpeg_std_error);
}

void qn_engine_route_library_memory(void)
{
	static pthread_once_t once = PTHREAD_ONCE_INIT;
	pthread_once(&once, route_libraries);
}

/* ---- the engine's calls into the libraries ------------------------------------ */

/* Each runs the engine's own function with the libraries' allocations
 * counted for its context; the engine's errors pass through. */
#define COUNTED(ctx, call)                              \
	do                                                  \
	{                                                   \
		void *before = qn_engine_library_enter(ctx);    \
		fz_try(ctx)                                     \
			call;                                       \
		fz_always(ctx)                                  \
			qn_engine_library_leave(before);            \
		fz_catch(ctx)                                   \
			fz_rethrow(ctx);                            \
	} while (0)

fz_pixmap *__real_fz_load_jpx(fz_context *ctx, const unsigned char *data, size_t size, fz_colorspace *cs);
fz_pixmap *__wrap_fz_load_jpx(fz_context *ctx, const unsigned char *data, size_t size, fz_colorspace *cs);
void __real_fz_load_jpx_info(fz_context *ctx, const unsigned char *data, size_t size, int *w, int *h, int *xres,
	int *yres, fz_colorspace **cs);
void __wrap_fz_load_jpx_info(fz_context *ctx, const unsigned char *data, size_t size, int *w, int *h, int *xres,
	int *yres, fz_colorspace **cs);
fz_pixmap *__real_fz_load_jpeg(fz_context *ctx, const unsigned char *data, size_t size);
fz_pixmap *__wrap_fz_load_jpeg(fz_context *ctx, const unsigned char *data, size_t size);
void __real_fz_load_jpeg_info(fz_context *ctx, const unsigned char *data, size_t size, int *w, int *h, int *xres,
	int *yres, fz_colorspace **cs, uint8_t *orientation);
void __wrap_fz_load_jpeg_info(fz_context *ctx, const unsigned char *data, size_t size, int *w, int *h, int *xres,
	int *yres, fz_colorspace **cs, uint8_t *orientation);
fz_stream *__real_fz_open_dctd(fz_context *ctx, fz_stream *chain, int color_transform, int l2factor,
	fz_stream *jpegtables);
fz_stream *__wrap_fz_open_dctd(fz_context *ctx, fz_stream *chain, int color_transform, int l2factor,
	fz_stream *jpegtables);

fz_pixmap *__wrap_fz_load_jpx(fz_context *ctx, const unsigned char *data, size_t size, fz_colorspace *cs)
{
	fz_pixmap *pix = NULL;
	fz_var(pix);
	COUNTED(ctx, pix = __real_fz_load_jpx(ctx, data, size, cs));
	return pix;
}

void __wrap_fz_load_jpx_info(fz_context *ctx, const unsigned char *data, size_t size, int *w, int *h, int *xres,
	int *yres, fz_colorspace **cs)
{
	COUNTED(ctx, __real_fz_load_jpx_info(ctx, data, size, w, h, xres, yres, cs));
}

fz_pixmap *__wrap_fz_load_jpeg(fz_context *ctx, const unsigned char *data, size_t size)
{
	fz_pixmap *pix = NULL;
	fz_var(pix);
	COUNTED(ctx, pix = __real_fz_load_jpeg(ctx, data, size));
	return pix;
}

void __wrap_fz_load_jpeg_info(fz_context *ctx, const unsigned char *data, size_t size, int *w, int *h, int *xres,
	int *yres, fz_colorspace **cs, uint8_t *orientation)
{
	COUNTED(ctx, __real_fz_load_jpeg_info(ctx, data, size, w, h, xres, yres, cs, orientation));
}

/* A JPEG stream decodes as it is read: its reads are counted. Every such
 * stream has the same reading function, kept once. */
static fz_stream_next_fn *dct_next;

static int counted_dct_next(fz_context *ctx, fz_stream *stm, size_t max)
{
	int c = EOF;
	fz_var(c);
	COUNTED(ctx, c = dct_next(ctx, stm, max));
	return c;
}

fz_stream *__wrap_fz_open_dctd(fz_context *ctx, fz_stream *chain, int color_transform, int l2factor,
	fz_stream *jpegtables)
{
	fz_stream *stm = __real_fz_open_dctd(ctx, chain, color_transform, l2factor, jpegtables);
	__atomic_store_n(&dct_next, stm->next, __ATOMIC_RELAXED);
	stm->next = counted_dct_next;
	return stm;
}
