#include "qn_engine.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* A PDF's objects lie scattered over its file, and opening one reads
 * each page's object and each outline entry in turn. The engine's stdio
 * stream pays an lseek and a read for every such seek, even to a place in
 * the block it read last. This one reads its blocks with pread and seeks
 * without a system call: a seek inside the last block only moves within
 * it. */

typedef struct
{
	int fd;
	/* File offset of window[0]; meaningful while the window holds bytes. */
	int64_t start;
	unsigned char window[4096];
} qn_window_file;

static int next_window(fz_context *ctx, fz_stream *stm, size_t max)
{
	qn_window_file *state = stm->state;
	ssize_t n;
	(void)max;
	do
		n = pread(state->fd, state->window, sizeof state->window, stm->pos);
	while (n < 0 && errno == EINTR);
	if (n < 0)
		fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", strerror(errno));
	state->start = stm->pos;
	stm->rp = state->window;
	stm->wp = state->window + n;
	stm->pos += n;
	if (n == 0)
		return EOF;
	return *stm->rp++;
}

static void seek_window(fz_context *ctx, fz_stream *stm, int64_t offset, int whence)
{
	qn_window_file *state = stm->state;
	int64_t to = offset;
	if (whence == SEEK_CUR)
		to += fz_tell(ctx, stm);
	else if (whence == SEEK_END)
	{
		struct stat st;
		if (fstat(state->fd, &st) < 0)
			fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", strerror(errno));
		to += st.st_size;
	}
	if (to < 0)
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", strerror(EINVAL));
	/* The window's bytes end at stm->pos. */
	if (stm->wp > state->window && to >= state->start && to < stm->pos)
	{
		stm->rp = state->window + (to - state->start);
		return;
	}
	stm->pos = to;
	stm->rp = stm->wp = state->window;
}

static void drop_window(fz_context *ctx, void *arg)
{
	qn_window_file *state = arg;
	close(state->fd);
	fz_free(ctx, state);
}

fz_stream *qn_open_file_stream(fz_context *ctx, const char *path)
{
	qn_window_file *state;
	fz_stream *stm;
	struct stat st;
	int flags;
	int error = 0;
	/* Opened without waiting, and read only when a regular file (or a
	 * folder, whose reads fail): a FIFO's open for reading, and then its
	 * reads, wait for a writer, for good when none comes. */
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot open %s: %s", path, strerror(errno));
	if (fstat(fd, &st) < 0)
		error = errno;
	else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
		error = -1; /* a folder's reads fail as they do; nothing else is opened */
	else if ((flags = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
		error = errno;
	if (error)
	{
		close(fd);
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot open %s: %s", path, error < 0 ? "not a regular file" : strerror(error));
	}
	state = fz_calloc_no_throw(ctx, 1, sizeof *state);
	if (!state)
	{
		close(fd);
		fz_throw(ctx, FZ_ERROR_MEMORY, "cannot allocate a file stream");
	}
	state->fd = fd;
	/* Dropped with its state when the stream cannot be made. */
	stm = fz_new_stream(ctx, state, next_window, drop_window);
	stm->seek = seek_window;
	return stm;
}

fz_document *qn_open_document(fz_context *ctx, const char *path)
{
	fz_stream *stm;
	fz_document *doc = NULL;
	const fz_document_handler *handler = fz_recognize_document(ctx, path);
	fz_var(doc);
	/* What an earlier open on this thread left out is not this one's. */
	qn_epub_take_left_out();
	/* An EPUB is laid out whole when its pages are counted: what it would
	 * make the engine lay out is checked first, within bounds. */
	if (handler == &epub_document_handler)
	{
		fz_stream *check = qn_open_file_stream(ctx, path);
		fz_try(ctx)
			qn_check_epub(ctx, check);
		fz_always(ctx)
			fz_drop_stream(ctx, check);
		fz_catch(ctx)
			fz_rethrow(ctx);
	}
	/* Other handlers may read a path as more than one file (a folder, a
	 * package's siblings): they open it themselves, with an open that
	 * would wait on a FIFO, so nothing but a file or a folder gets there. */
	if (handler != &pdf_document_handler)
	{
		struct stat st;
		if (stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
			fz_throw(ctx, FZ_ERROR_GENERIC, "cannot open %s: not a regular file", path);
		doc = fz_open_document(ctx, path);
		if (handler == &epub_document_handler)
		{
			fz_try(ctx)
				qn_epub_mend_spine(ctx, doc);
			fz_catch(ctx)
			{
				fz_drop_document(ctx, doc);
				fz_rethrow(ctx);
			}
		}
		return doc;
	}
	stm = qn_open_file_stream(ctx, path);
	fz_try(ctx)
		doc = fz_open_document_with_stream(ctx, path, stm);
	fz_always(ctx)
		fz_drop_stream(ctx, stm);
	fz_catch(ctx)
		fz_rethrow(ctx);
	return doc;
}
