/*
 * Reads the entry list of a zip or tar archive once into a qn_archive, then opens single entries
 * as streams from their recorded offsets. qn_read_archive chooses the format by probing the
 * stream. Zip entries come from the central directory, found through the end record (or its zip64
 * form). Tar entries come from walking the headers and skipping each entry's data.
 * qn_open_archive_entry later uses dir->format and an entry to build a stream bounded to csize,
 * inflating zip method 8. The directory owns every entry name until qn_drop_archive frees them.
 */
#include "qn_archive.h"

#include <string.h>

#define ZIP_LOCAL_SIG 0x04034b50
#define ZIP_CENTRAL_SIG 0x02014b50
#define ZIP_END_SIG 0x06054b50
#define ZIP64_LOCATOR_SIG 0x07064b50
#define ZIP64_END_SIG 0x06064b50
#define ZIP_END_LEN 22
/* The end record sits within its own length and a comment's from the end. */
#define ZIP_END_SEARCH (ZIP_END_LEN + 0xFFFF)
#define TAR_BLOCK 512

/* Little-endian: the bytes 0x34 0x12 give 0x1234. */
static uint32_t get16(const unsigned char *p)
{
	return p[0] | (uint32_t)p[1] << 8;
}

static uint32_t get32(const unsigned char *p)
{
	return get16(p) | get16(p + 2) << 16;
}

static uint64_t get64(const unsigned char *p)
{
	/* The cast comes before the shift, because shifting a 32-bit value by 32 is undefined. */
	return get32(p) | (uint64_t)get32(p + 4) << 32;
}

/* A short read throws, so callers can use the whole buffer without checking. */
static void read_exactly(fz_context *ctx, fz_stream *file, unsigned char *buf, size_t len, const char *what)
{
	if (fz_read(ctx, file, buf, len) != len)
		fz_throw(ctx, FZ_ERROR_GENERIC, "truncated %s", what);
}

/* For zip, e->offset points at the local header. Its 30 fixed bytes are followed by a name and an
   extra field whose lengths, at 26 and 28, may differ from the central record's. For tar the
   offset is already the data start, and method is 0. */
fz_stream *qn_open_archive_entry(fz_context *ctx, fz_stream *file, const qn_archive *dir, const qn_archive_entry *e)
{
	unsigned char local[30];
	int64_t start = e->offset;
	fz_stream *range, *flate = NULL;
	fz_var(flate);
	if (e->encrypted)
		fz_throw(ctx, FZ_ERROR_GENERIC, "zip content is encrypted");
	if (dir->format[0] == 'z')
	{
		fz_seek(ctx, file, e->offset, SEEK_SET);
		read_exactly(ctx, file, local, sizeof local, "zip entry header");
		if (get32(local) != ZIP_LOCAL_SIG)
			fz_throw(ctx, FZ_ERROR_GENERIC, "wrong zip local file signature");
		/* For example, a name of 10 bytes and an extra field of 4 put the data at offset + 44. */
		start += sizeof local + get16(local + 26) + get16(local + 28);
		if (e->method != 0 && e->method != 8)
			fz_throw(ctx, FZ_ERROR_GENERIC, "unknown zip method: %d", e->method);
	}
	range = fz_open_null_filter(ctx, file, e->csize, start);
	if (e->method == 0)
		return range;
	fz_try(ctx)
		flate = fz_open_flated(ctx, range, -15);
	fz_always(ctx)
		fz_drop_stream(ctx, range);
	fz_catch(ctx)
		fz_rethrow(ctx);
	return flate;
}

/* Room for count entries, refused past the bound before anything is read. */
static void make_room(fz_context *ctx, qn_archive *dir, uint64_t count, int max_entries)
{
	/* The bound is checked before allocating. An archive with zero entries still gets one slot, so
	   dir->entry is never NULL. */
	if (count > (uint64_t)max_entries)
		qn_engine_refuse(ctx, QN_REFUSED_ENTRIES, max_entries, "archive has more than %d entries", max_entries);
	dir->entry = fz_calloc(ctx, count ? count : 1, sizeof *dir->entry);
}

/* A name of len bytes from the stream, NUL-terminated. */
static char *read_name(fz_context *ctx, fz_stream *file, size_t len)
{
	char *name = fz_malloc(ctx, len + 1);
	fz_try(ctx)
		read_exactly(ctx, file, (unsigned char *)name, len, "entry name");
	fz_catch(ctx)
	{
		/* Frees the name on a failed read, so nothing leaks. */
		fz_free(ctx, name);
		fz_rethrow(ctx);
	}
	name[len] = 0;
	return name;
}

/* The central directory, read once from its end record (zip64 too). */
static void read_zip_directory(fz_context *ctx, fz_stream *file, int max_entries, qn_archive *dir)
{
	unsigned char tail[ZIP_END_SEARCH], rec[56];
	int64_t size, back, at = -1, i;
	uint64_t count, offset;
	size_t n;

	fz_seek(ctx, file, 0, SEEK_END);
	size = fz_tell(ctx, file);
	if (size < ZIP_END_LEN)
		fz_throw(ctx, FZ_ERROR_GENERIC, "no zip end record");
	/* The whole file is searched when it is shorter than the search span. */
	back = size < ZIP_END_SEARCH ? size : ZIP_END_SEARCH;
	fz_seek(ctx, file, size - back, SEEK_SET);
	n = fz_read(ctx, file, tail, (size_t)back);
	/* The scan runs backwards from the last place a whole record fits, so the signature nearest
	   the end wins; with no archive comment, the first position tried matches. */
	for (i = (int64_t)n - ZIP_END_LEN; i >= 0 && at < 0; i--)
		if (get32(tail + i) == ZIP_END_SIG)
			at = i;
	if (at < 0)
		fz_throw(ctx, FZ_ERROR_GENERIC, "no zip end record");
	count = get16(tail + at + 10);
	offset = get32(tail + at + 16);
	/* A zip64 locator just before the end record names the larger one. */
	if (at >= 20 && get32(tail + at - 20) == ZIP64_LOCATOR_SIG)
	{
		fz_seek(ctx, file, (int64_t)get64(tail + at - 20 + 8), SEEK_SET);
		read_exactly(ctx, file, rec, 56, "zip64 end record");
		if (get32(rec) != ZIP64_END_SIG)
			fz_throw(ctx, FZ_ERROR_GENERIC, "wrong zip64 end of central directory signature");
		count = get64(rec + 32);
		offset = get64(rec + 48);
	}
	make_room(ctx, dir, count, max_entries);

	fz_seek(ctx, file, (int64_t)offset, SEEK_SET);
	for (i = 0; i < (int64_t)count; i++)
	{
		/* dir->count grows only once the name is owned. If a later read throws, qn_drop_archive
		   frees exactly the names read so far. */
		qn_archive_entry *e = &dir->entry[dir->count];
		uint32_t name_len, extra_len, comment_len, flags;
		read_exactly(ctx, file, rec, 46, "zip central directory");
		if (get32(rec) != ZIP_CENTRAL_SIG)
			fz_throw(ctx, FZ_ERROR_GENERIC, "wrong zip central directory signature");
		flags = get16(rec + 8);
		e->method = (int)get16(rec + 10);
		e->encrypted = flags & 1;
		e->csize = get32(rec + 20);
		e->usize = get32(rec + 24);
		name_len = get16(rec + 28);
		extra_len = get16(rec + 30);
		comment_len = get16(rec + 32);
		e->offset = get32(rec + 42);
		e->name = read_name(ctx, file, name_len);
		dir->count++;
		/* The zip64 field holds, in order, the sizes and offset that are
		 * all ones in the record. */
		while (extra_len >= 4)
		{
			unsigned char field[4], value[8];
			uint32_t id, len;
			read_exactly(ctx, file, field, 4, "zip extra field");
			id = get16(field);
			len = get16(field + 2);
			extra_len -= 4;
			if (len > extra_len)
				fz_throw(ctx, FZ_ERROR_GENERIC, "truncated zip extra field");
			extra_len -= len;
			if (id != 1)
			{
				fz_skip(ctx, file, len);
				continue;
			}
			if (e->usize == 0xFFFFFFFF && len >= 8)
			{
				read_exactly(ctx, file, value, 8, "zip64 field");
				e->usize = get64(value);
				len -= 8;
			}
			if (e->csize == 0xFFFFFFFF && len >= 8)
			{
				read_exactly(ctx, file, value, 8, "zip64 field");
				e->csize = get64(value);
				len -= 8;
			}
			if (e->offset == 0xFFFFFFFF && len >= 8)
			{
				read_exactly(ctx, file, value, 8, "zip64 field");
				e->offset = (int64_t)get64(value);
				len -= 8;
			}
			/* Skips any rest of the zip64 field that was not read. */
			fz_skip(ctx, file, len);
		}
		/* Skips the leftover extra bytes and the comment, so the next read starts at the next
		   central record. */
		fz_skip(ctx, file, extra_len + comment_len);
	}
}

static uint64_t octal(const unsigned char *p, int len)
{
	uint64_t v = 0;
	int i;
	for (i = 0; i < len && p[i] == ' '; i++)
		;
	/* Leading spaces are skipped and digits read until a non-octal byte. Growth stops past 2^60 so
	   v cannot overflow. For example, "00000001750" gives 1000. */
	for (; i < len && p[i] >= '0' && p[i] <= '7' && v < ((uint64_t)1 << 60); i++)
		v = v * 8 + (p[i] - '0');
	return v;
}

/* Past an entry's data, padded to whole blocks, without reading it. */
static void skip_tar_data(fz_context *ctx, fz_stream *file, uint64_t size)
{
	/* Rounds up to whole blocks: a size of 1000 advances 1024 bytes, a size of 0 advances nothing. */
	fz_seek(ctx, file, fz_tell(ctx, file) + (int64_t)((size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK), SEEK_SET);
}

/* The "path" record of a pax header's records ("<len> <key>=<value>\n"),
 * or NULL. The name is a copy; malformed records end the search. */
static char *pax_path(fz_context *ctx, const char *p, size_t len)
{
	const char *end = p + len;
	while (p < end)
	{
		size_t rec = 0;
		const char *at = p, *key, *eq;
		/* The length counts the whole record. For "16 path=a/b.jpg\n", rec is 16, the value is the
		   7 bytes "a/b.jpg", and the record ends at its line feed. */
		while (at < end && *at >= '0' && *at <= '9' && rec < len)
			rec = rec * 10 + (size_t)(*at++ - '0');
		/* A record is refused if the digits are not followed by a space, if it is no longer than
		   its digits and space, or if it runs past the data. */
		if (at >= end || *at != ' ' || rec <= (size_t)(at - p) + 1 || rec > (size_t)(end - p))
			return NULL;
		key = at + 1;
		eq = memchr(key, '=', (size_t)(p + rec - key));
		/* The value runs to the record's closing line feed. */
		if (eq && eq - key == 4 && !memcmp(key, "path", 4) && p[rec - 1] == '\n')
		{
			size_t n = (size_t)(p + rec - 1 - (eq + 1));
			char *name = fz_malloc(ctx, n + 1);
			memcpy(name, eq + 1, n);
			name[n] = 0;
			return name;
		}
		p += rec;
	}
	return NULL;
}

/* The data of a long-name entry (GNU 'L', pax 'x') as the next entry's
 * name: read whole within the bounds, else skipped and NULL. */
static char *read_long_name(fz_context *ctx, fz_stream *file, uint64_t size, int pax)
{
	char *data, *name = NULL;
	fz_var(name);
	/* Data that is empty or over the bound is skipped, and the next entry keeps its header's own
	   name. */
	if (size == 0 || size > (pax ? QN_TAR_PAX_MAX : QN_TAR_LONG_NAME_MAX))
	{
		skip_tar_data(ctx, file, size);
		return NULL;
	}
	data = read_name(ctx, file, (size_t)size);
	fz_try(ctx)
	{
		/* Skips the padding to the block boundary: 300 bytes of data are followed by 212. */
		fz_seek(ctx, file, fz_tell(ctx, file) + (int64_t)((TAR_BLOCK - size % TAR_BLOCK) % TAR_BLOCK), SEEK_SET);
		if (pax)
			name = pax_path(ctx, data, (size_t)size);
	}
	fz_always(ctx)
	{
		/* The pax data is always freed, since a copy is returned. GNU data is freed only on
		   failure, because otherwise it becomes the name. */
		if (pax)
			fz_free(ctx, data);
	}
	fz_catch(ctx)
	{
		if (!pax)
			fz_free(ctx, data);
		fz_rethrow(ctx);
	}
	if (!pax)
		name = data; /* NUL-terminated within it or at its end */
	return name;
}

/* A ustar header's own name: its prefix, a slash and its name field. */
static char *header_name(fz_context *ctx, const unsigned char *head)
{
	size_t len = strnlen((const char *)head, 100);
	/* The prefix counts only with the ustar magic at 257. The 155-byte prefix "comics/vol1" and
	   the name "001.jpg" give "comics/vol1/001.jpg". */
	size_t pre = memcmp(head + 257, "ustar\0", 6) ? 0 : strnlen((const char *)head + 345, 155);
	char *name = fz_malloc(ctx, pre + (pre ? 1 : 0) + len + 1);
	memcpy(name, head + 345, pre);
	if (pre)
		name[pre++] = '/';
	memcpy(name + pre, head, len);
	name[pre + len] = 0;
	return name;
}

/* The tar headers in one pass, each skipping its entry's data. A GNU long
 * name or a pax path names the entry after it. */
static void read_tar_directory(fz_context *ctx, fz_stream *file, int max_entries, qn_archive *dir)
{
	unsigned char head[TAR_BLOCK];
	char *long_name = NULL;
	int cap = 0;
	fz_var(long_name);
	fz_var(cap);
	/* Rewinds, since probing the format may have moved the stream. */
	fz_seek(ctx, file, 0, SEEK_SET);
	fz_try(ctx)
	{
		for (;;)
		{
			qn_archive_entry *e;
			uint64_t size;
			char type;
			/* Stops at a short read or at a block starting with a zero byte, as the end-of-archive
			   blocks do. */
			if (fz_read(ctx, file, head, TAR_BLOCK) != TAR_BLOCK || head[0] == 0)
				break;
			size = octal(head + 124, 12);
			type = (char)head[156];
			if (type == 'L' || type == 'x')
			{
				fz_free(ctx, long_name);
				long_name = NULL;
				long_name = read_long_name(ctx, file, size, type == 'x');
				continue;
			}
			/* Only types '0', '\0' and '7' become entries. Other types skip their data and drop
			   any pending long name, which belonged to them. */
			if (type != '0' && type != '\0' && type != '7')
			{
				fz_free(ctx, long_name);
				long_name = NULL;
				skip_tar_data(ctx, file, size);
				continue;
			}
			if (dir->count == cap)
			{
				if (cap == max_entries)
					qn_engine_refuse(ctx, QN_REFUSED_ENTRIES, max_entries, "archive has more than %d entries", max_entries);
				/* First allocation is 64 slots (or max_entries if smaller), then the count doubles
				   and is clamped to the bound; with a bound of 1000 the capacities are 64, 128,
				   256, 512 and 1000. */
				cap = cap ? (cap > max_entries / 2 ? max_entries : cap * 2) : (max_entries < 64 ? max_entries : 64);
				dir->entry = fz_realloc_array(ctx, dir->entry, cap, qn_archive_entry);
			}
			e = &dir->entry[dir->count];
			memset(e, 0, sizeof *e);
			e->name = long_name ? long_name : header_name(ctx, head);
			/* The entry now owns the pending name, so clearing it keeps it from being freed below. */
			long_name = NULL;
			dir->count++;
			/* The offset is where the data starts, just past the header; qn_open_archive_entry
			   uses it as is for tar. */
			e->offset = fz_tell(ctx, file);
			e->csize = e->usize = size;
			skip_tar_data(ctx, file, size);
		}
	}
	fz_catch(ctx)
	{
		fz_free(ctx, long_name);
		fz_rethrow(ctx);
	}
	/* Frees a long name left with no entry after it. */
	fz_free(ctx, long_name);
}

void qn_read_archive(fz_context *ctx, fz_stream *file, int max_entries, qn_archive *dir)
{
	if (fz_is_zip_archive(ctx, file))
	{
		/* The format is set before reading, so a partly read directory still has one; it is a
		   string literal and is never freed. */
		dir->format = "zip";
		read_zip_directory(ctx, file, max_entries, dir);
	}
	else if (fz_is_tar_archive(ctx, file))
	{
		dir->format = "tar";
		read_tar_directory(ctx, file, max_entries, dir);
	}
	else
		fz_throw(ctx, FZ_ERROR_GENERIC, "cannot recognize archive");
}

void qn_drop_archive(fz_context *ctx, qn_archive *dir)
{
	int i;
	for (i = 0; i < dir->count; i++)
		fz_free(ctx, dir->entry[i].name);
	fz_free(ctx, dir->entry);
	/* After the reset, a second drop frees nothing. */
	dir->entry = NULL;
	dir->count = 0;
}
