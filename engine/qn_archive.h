#ifndef QN_ARCHIVE_H
#define QN_ARCHIVE_H

#include "qn_engine.h"

#include <stdint.h>

/* The directory of a zip or tar archive, read in one pass with every size
 * bounded before it is allocated. Each entry keeps where its data lies, so
 * it is opened without searching the names. */

typedef struct
{
	char *name;
	int64_t offset; /* zip: the local header; tar: the data */
	uint64_t csize; /* bytes in the archive */
	uint64_t usize; /* bytes the directory claims when inflated: never trusted */
	int method;     /* 0 stored, 8 deflated, else unreadable */
	int encrypted;
} qn_archive_entry;

typedef struct
{
	const char *format; /* "zip" or "tar" */
	int count;
	qn_archive_entry *entry;
} qn_archive;

/* Reads the directory of a zip or a tar into dir (zeroed by the caller).
 * An archive of more than max_entries entries is refused
 * (QN_REFUSED_ENTRIES) before its entries are read; anything else that is
 * not a readable archive throws. dir holds what was read even then: drop
 * it with qn_drop_archive. */
void qn_read_archive(fz_context *ctx, fz_stream *file, int max_entries, qn_archive *dir);
void qn_drop_archive(fz_context *ctx, qn_archive *dir);

/* The entry's bytes, inflated where it is deflated. */
fz_stream *qn_open_archive_entry(fz_context *ctx, fz_stream *file, const qn_archive *dir, const qn_archive_entry *e);

/* Tar names longer than this (GNU long names, pax paths) are not read; the
 * header's own name stands. */
#define QN_TAR_LONG_NAME_MAX 4096
/* A pax header larger than this is skipped unread. */
#define QN_TAR_PAX_MAX (64 << 10)

#endif
