/* The C library's allocator, as every library in a document's worker
 * reaches it (the program's own definitions come before the C library's
 * for every library it loads): the same blocks, but an allocation the
 * C library cannot give ends the worker with the out-of-memory status.
 *
 * The worker's address space is capped by the kernel, and that cap is the
 * bound on what the libraries the engine calls allocate on their own (the
 * JPEG 2000 and JPEG decoders, HarfBuzz), which no bound of the engine
 * sees. A library answers a failed allocation in its own way: gives up its
 * image, so the page would draw without it and nobody be told, or fails on
 * its error path. Ended here, the reader tells memory whichever library
 * asked, as it does when C++'s new fails (DocumentWorker.cpp). The
 * engine's own bounds refuse their allocations before they reach the C
 * library, so those keep their own, specific refusal. */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

/* The sanitizers bring allocators of their own, which must stay the ones
 * every library calls. */
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define QN_OWN_ALLOCATOR_STANDS_ASIDE 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QN_OWN_ALLOCATOR_STANDS_ASIDE 1
#endif

#ifndef QN_OWN_ALLOCATOR_STANDS_ASIDE

/* The status the reader tells as memory (wire::kExitOutOfMemory, SessionWire.h). */
#define QN_EXIT_OUT_OF_MEMORY 97

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t n, size_t size);
extern void *__libc_realloc(void *ptr, size_t size);
extern void *__libc_memalign(size_t align, size_t size);
extern void *__libc_valloc(size_t size);
extern void *__libc_pvalloc(size_t size);

static void *given(void *p)
{
	if (!p)
		_exit(QN_EXIT_OUT_OF_MEMORY);
	return p;
}

static int power_of_two(size_t n)
{
	return n && !(n & (n - 1));
}

void *malloc(size_t size)
{
	return given(__libc_malloc(size));
}

void *calloc(size_t n, size_t size)
{
	return given(__libc_calloc(n, size));
}

void *realloc(void *ptr, size_t size)
{
	void *p = __libc_realloc(ptr, size);
	/* Freed, as asked: no failure. */
	if (!p && ptr && size == 0)
		return NULL;
	return given(p);
}

void *reallocarray(void *ptr, size_t n, size_t size)
{
	if (size && n > SIZE_MAX / size)
		_exit(QN_EXIT_OUT_OF_MEMORY);
	return realloc(ptr, n * size);
}

/* An alignment the C library refuses is the caller's mistake, answered as
 * the C library answers it; only a block it cannot give ends the worker. */
int posix_memalign(void **out, size_t align, size_t size)
{
	if (align % sizeof(void *) || !power_of_two(align))
		return EINVAL;
	*out = given(__libc_memalign(align, size));
	return 0;
}

void *aligned_alloc(size_t align, size_t size)
{
	if (!power_of_two(align))
	{
		errno = EINVAL;
		return NULL;
	}
	return given(__libc_memalign(align, size));
}

void *memalign(size_t align, size_t size)
{
	return given(__libc_memalign(align, size));
}

void *valloc(size_t size)
{
	return given(__libc_valloc(size));
}

void *pvalloc(size_t size)
{
	return given(__libc_pvalloc(size));
}

#endif
