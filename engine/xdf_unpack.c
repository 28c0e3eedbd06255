/* Reading and unpacking ".xdf" archives. Archives come from anywhere, so
 * every size is checked against the buffer before it is used, every name
 * is checked before anything is written, and nothing is written outside
 * the target folder. */

#include "xdf.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <lzma.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#define XDF_MIN_ARCHIVE 57

int xdf_parse_archive(const unsigned char *buf, uint64_t len, xdf_member_table *table,
		unsigned char *info, size_t info_len, char *text, char *folder_name)
{
	uint64_t pos = 4;
	uint32_t count, i;
	int v5;

	if (!buf || !table)
		return 0;
	table->count = 0;
	if (len > 0xFFFFFFFFu || len < XDF_MIN_ARCHIVE || memcmp(buf, "xdf", 3) != 0)
		return 0;
	if (buf[3] < '1' || buf[3] > '6')
		return 0;
	v5 = buf[3] == '5';
	if (v5)
	{
		uint32_t n;
		if (memcmp(buf + 4, "ebt\0", 4) != 0)
			return 0;
		n = xdf_get_u32(buf, 8);
		if (n < 2 || n >= XDF_FOLDER_NAME_LEN || 12 + (uint64_t)n + 4 > len)
			return 0;
		if (folder_name)
		{
			memcpy(folder_name, buf + 12, n);
			folder_name[n] = 0;
		}
		pos = 12 + (uint64_t)n + 4;
	}
	if (pos + 4 + XDF_INFO_LEN > len)
		return 0;
	count = xdf_get_u32(buf, (size_t)pos);
	pos += 4;
	/* Every entry takes at least 25 bytes: a count the file cannot hold
	 * is refused before the table is walked. */
	if (count > XDF_MAX_MEMBERS || (uint64_t)count * XDF_MIN_ENTRY > len - pos)
		return 0;
	if (info)
		memcpy(info, buf + pos, info_len < XDF_INFO_LEN ? info_len : XDF_INFO_LEN);
	pos += XDF_INFO_LEN;
	if (v5)
	{
		uint32_t m;
		if (pos + 4 > len)
			return 0;
		m = xdf_get_u32(buf, (size_t)pos);
		if (m < 2 || m >= XDF_TEXT_LEN || pos + 4 + m > len)
			return 0;
		if (text)
		{
			memcpy(text, buf + pos + 4, m);
			text[m] = 0;
		}
		pos += 4 + (uint64_t)m;
	}
	for (i = 0; i < count; i++)
	{
		xdf_member *m = &table->members[i];
		uint32_t size;
		if (pos + XDF_MIN_ENTRY > len)
			return 0;
		size = xdf_get_u32(buf, (size_t)pos);
		if (size < XDF_MIN_ENTRY || size > XDF_MAX_ENTRY || pos + size > len)
			return 0;
		if (buf[pos + size - 1] != 0)
			return 0;
		m->stored_size = xdf_get_u32(buf, (size_t)pos + 4);
		m->unpacked_size = xdf_get_u32(buf, (size_t)pos + 8);
		m->crc = xdf_get_u32(buf, (size_t)pos + 12);
		m->mtime_lo = xdf_get_u32(buf, (size_t)pos + 16);
		m->mtime_hi = xdf_get_u32(buf, (size_t)pos + 20);
		m->name = (const char *)buf + pos + 24;
		m->data = NULL;
		pos += size;
	}
	if (pos + 4 > len)
		return 0;
	if (xdf_get_u32(buf, (size_t)pos) != xdf_header_crc(buf, (size_t)pos, v5))
		return 0;
	pos += 4;
	for (i = 0; i < count; i++)
	{
		xdf_member *m = &table->members[i];
		if (m->stored_size > len - pos)
			return 0;
		m->data = buf + pos;
		pos += m->stored_size;
	}
	table->count = (int)count;
	return 1;
}

/* Decodes a raw LZMA1 stream (optionally over the x86 branch filter) into
 * exactly out_len bytes; the stream must end with its end marker. */
static int xdf_lzma_decode(const unsigned char *props, const unsigned char *in, size_t in_len,
		int x86, unsigned char *out, size_t out_len)
{
	lzma_options_lzma opt;
	lzma_filter filters[3];
	lzma_stream strm = LZMA_STREAM_INIT;
	lzma_ret ret;
	unsigned d = props[0];
	uint32_t dict;
	int n = 0, ok;

	if (d >= 9 * 5 * 5)
		return 0;
	memset(&opt, 0, sizeof opt);
	opt.lc = d % 9;
	d /= 9;
	opt.lp = d % 5;
	opt.pb = d / 5;
	if (opt.lc + opt.lp > LZMA_LCLP_MAX)
		return 0;
	/* No match reaches back further than the output is long, so a larger
	 * declared dictionary would only cost memory. */
	dict = xdf_get_u32(props, 1);
	if (dict > out_len)
		dict = (uint32_t)out_len;
	if (dict < LZMA_DICT_SIZE_MIN)
		dict = LZMA_DICT_SIZE_MIN;
	opt.dict_size = dict;

	if (x86)
	{
		filters[n].id = LZMA_FILTER_X86;
		filters[n++].options = NULL;
	}
	filters[n].id = LZMA_FILTER_LZMA1;
	filters[n++].options = &opt;
	filters[n].id = LZMA_VLI_UNKNOWN;
	filters[n].options = NULL;

	if (lzma_raw_decoder(&strm, filters) != LZMA_OK)
		return 0;
	/* One spare byte of room: a stream that decodes to more than the
	 * declared size is caught instead of stopping at a full buffer. */
	strm.next_in = in;
	strm.avail_in = in_len;
	strm.next_out = out;
	strm.avail_out = out_len + 1;
	do
		ret = lzma_code(&strm, LZMA_FINISH);
	while (ret == LZMA_OK);
	ok = ret == LZMA_STREAM_END && strm.total_out == out_len;
	lzma_end(&strm);
	return ok;
}

unsigned char *xdf_extract_member(const xdf_member_table *table, int index)
{
	const xdf_member *m;
	unsigned char *out;
	int ok = 0;

	if (!table || index < 0 || index >= table->count)
		return NULL;
	m = &table->members[index];
	if (m->unpacked_size > XDF_MAX_MEMBER_SIZE || m->stored_size == 0 || !m->data)
		return NULL;
	/* The spare byte lets the decoder detect an overlong stream. */
	out = malloc((size_t)m->unpacked_size + 1);
	if (!out)
		return NULL;
	switch (m->data[0])
	{
	case XDF_METHOD_STORED:
		if ((uint64_t)m->stored_size == (uint64_t)m->unpacked_size + 1)
		{
			memcpy(out, m->data + 1, m->unpacked_size);
			ok = 1;
		}
		break;
	case XDF_METHOD_LZMA:
	case XDF_METHOD_LZMA_X86:
		if (m->stored_size > 5)
			ok = xdf_lzma_decode(m->data + 1, m->data + 6, m->stored_size - 6,
					m->data[0] == XDF_METHOD_LZMA_X86, out, m->unpacked_size);
		break;
	default:
		break;
	}
	if (ok && (uint32_t)crc32_z(0L, out, m->unpacked_size) != m->crc)
		ok = 0;
	if (!ok)
	{
		free(out);
		return NULL;
	}
	return out;
}

int xdf_find_member(const xdf_member_table *table, const char *name)
{
	int i;
	if (!table || !name)
		return -1;
	for (i = 0; i < table->count; i++)
		if (strcmp(table->members[i].name, name) == 0)
			return i;
	return -1;
}

unsigned char *xdf_extract_member_by_name(const xdf_member_table *table, const char *name)
{
	int i = xdf_find_member(table, name);
	return i < 0 ? NULL : xdf_extract_member(table, i);
}

int xdf_folder_name_from_members(const xdf_member_table *table, int kind, char *folder_name)
{
	int i;
	const char *p;
	if (!table || !folder_name || kind < 0 || kind > 4)
		return 0;
	for (i = 0; i < table->count; i++)
	{
		if (xdf_str_has_suffix(table->members[i].name, "docSrc.xml"))
		{
			char *dir = xdf_dirname(table->members[i].name);
			if (dir && strlen(dir) < XDF_FOLDER_NAME_LEN)
				strcpy(folder_name, dir);
			free(dir);
			break;
		}
	}
	for (p = folder_name; *p; p++)
		if (!xdf_is_digit((unsigned char)*p))
			return 0;
	return 1;
}

/* The whole archive, after its size was checked against the format's
 * limits (in 64 bits) and before anything is allocated for it. */
static unsigned char *xdf_read_archive(const char *path, uint64_t *len)
{
	struct stat st;
	unsigned char *buf;
	size_t done = 0;
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0 || fstat(fd, &st) != 0)
	{
		fprintf(stderr, "Can't open %s for reading\n", path);
		if (fd >= 0)
			close(fd);
		return NULL;
	}
	if (!S_ISREG(st.st_mode) || st.st_size < XDF_MIN_ARCHIVE || (uint64_t)st.st_size > 0xFFFFFFFFu)
	{
		close(fd);
		return NULL;
	}
	buf = malloc((size_t)st.st_size);
	while (buf && done < (size_t)st.st_size)
	{
		ssize_t n = read(fd, buf + done, (size_t)st.st_size - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
		{
			fprintf(stderr, "Failed to read \"%s\"\n", path);
			free(buf);
			buf = NULL;
			break;
		}
		done += (size_t)n;
	}
	close(fd);
	*len = (uint64_t)st.st_size;
	return buf;
}

/* A member table with room for the count the archive declares (bounded
 * by the format's limit) rather than for the most any archive may have:
 * most archives hold a few hundred members, and the full table is 800 KB
 * per unpack. xdf_parse_archive fills no more entries than that count. */
static xdf_member_table *xdf_new_table(const unsigned char *buf, uint64_t len)
{
	uint64_t pos = 4;
	uint32_t count = 0;
	if (len >= 12 && buf[3] == '5')
		pos = 12 + (uint64_t)xdf_get_u32(buf, 8) + 4;
	if (pos + 4 <= len)
		count = xdf_get_u32(buf, (size_t)pos);
	if (count > XDF_MAX_MEMBERS)
		count = XDF_MAX_MEMBERS;
	return malloc(offsetof(xdf_member_table, members) + (size_t)count * sizeof(xdf_member));
}

/* A member's path below the document folder: its file name, or one
 * sub-folder and the file name ('/' separated) in rel (XDF_PATH_MAX
 * bytes); sub_len is the length of the sub-folder part, 0 for none.
 * Returns 0 for a name that must not be written. */
static int xdf_member_rel(const xdf_member_table *table, int i, int kind, const char *folder, char *rel,
		size_t *sub_len)
{
	const char *name = table->members[i].name;
	const char *from = name;
	const char *file = xdf_basename(name);

	if (!xdf_member_name_is_safe(name))
		return 0;
	if (kind <= 4 && file != name)
	{
		size_t dir_len = (size_t)(file - name) - 1;
		if (strlen(folder) == dir_len && memcmp(folder, name, dir_len) == 0)
			from = file;
	}
	if (strlen(from) >= XDF_PATH_MAX)
		return 0;
	strcpy(rel, from);
	xdf_to_forward_slashes(rel);
	*sub_len = from == file ? 0 : (size_t)(file - from) - 1;
	return 1;
}

/* base, a slash and rel in out (XDF_PATH_MAX bytes); 0 when too long. */
static int xdf_join(char *out, const char *base, const char *rel)
{
	int n = snprintf(out, XDF_PATH_MAX, "%s/%s", base, rel);
	return n > 0 && n < XDF_PATH_MAX;
}

/* A folder inside the target: made when missing; anything else standing
 * there (a link included) refuses, so no write leaves the target. */
static int xdf_ensure_real_folder(const char *path)
{
	struct stat st;
	if (lstat(path, &st) == 0)
		return S_ISDIR(st.st_mode);
	return errno == ENOENT && mkdir(path, 0777) == 0;
}

/* An existing regular file of the member's length and CRC is kept. */
static int xdf_file_matches(const char *path, const struct stat *st, const xdf_member *m)
{
	return (uint64_t)st->st_size == m->unpacked_size && xdf_file_crc(path) == m->crc;
}

int xdf_expansion_is_sane(uint64_t len, uint64_t total)
{
	if (total > XDF_MAX_TOTAL_UNPACKED)
		return 0;
	return total <= XDF_EXPANSION_ALLOWANCE || total / XDF_MAX_EXPANSION <= len;
}

/* Removes the temporary folder: files and the one level of sub-folders
 * the unpacker makes there. Links are removed, never followed. */
static void xdf_remove_stage(const char *path, int depth)
{
	char child[XDF_PATH_MAX];
	struct dirent *e;
	DIR *dir = opendir(path);
	if (dir)
	{
		while ((e = readdir(dir)) != NULL)
		{
			struct stat st;
			if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 || !xdf_join(child, path, e->d_name))
				continue;
			if (lstat(child, &st) == 0 && S_ISDIR(st.st_mode) && depth < 2)
				xdf_remove_stage(child, depth + 1);
			else
				unlink(child);
		}
		closedir(dir);
	}
	rmdir(path);
}

/* Temporary folders of this document left by an unpack that never ended
 * (the process was killed): unpacks of one target run one at a time, so
 * any that stands now is stale. */
static void xdf_remove_stale_stages(const char *target, const char *folder_name)
{
	char prefix[XDF_FOLDER_NAME_LEN + 16], path[XDF_PATH_MAX];
	struct dirent *e;
	size_t n;
	DIR *dir;
	snprintf(prefix, sizeof prefix, ".%s.unpacking-", folder_name);
	n = strlen(prefix);
	dir = opendir(target);
	if (!dir)
		return;
	while ((e = readdir(dir)) != NULL)
		if (strncmp(e->d_name, prefix, n) == 0 && strlen(e->d_name) == n + 6 && xdf_join(path, target, e->d_name))
			xdf_remove_stage(path, 0);
	closedir(dir);
}

/* Moves every file of the temporary folder to the same place in the
 * existing document folder, one rename each, so each file is either the
 * old one or the new one. */
static int xdf_move_into_place(const char *stage, const char *dest, int depth)
{
	char from[XDF_PATH_MAX], to[XDF_PATH_MAX];
	struct dirent *e;
	int ok = 1;
	DIR *dir = opendir(stage);
	if (!dir)
		return 0;
	while (ok && (e = readdir(dir)) != NULL)
	{
		struct stat st;
		if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
			continue;
		if (!xdf_join(from, stage, e->d_name) || !xdf_join(to, dest, e->d_name) || lstat(from, &st) != 0)
			ok = 0;
		else if (S_ISDIR(st.st_mode))
			ok = depth == 0 && xdf_ensure_real_folder(to) && xdf_move_into_place(from, to, depth + 1);
		else if (rename(from, to) != 0)
		{
			fprintf(stderr, "xdf: cannot move %s into place\n", to);
			ok = 0;
		}
	}
	closedir(dir);
	return ok;
}

/* Checks an existing document folder before anything is written: every
 * member's sub-folder must be a real folder or missing, and no folder may
 * stand where a file goes. Adds to need the bytes of members that are not
 * there at their length already. */
static int xdf_check_existing(const xdf_member_table *table, int kind, const char *folder, const char *dest,
		uint64_t *need)
{
	char rel[XDF_PATH_MAX], path[XDF_PATH_MAX];
	size_t sub_len;
	int i;
	for (i = 0; i < table->count; i++)
	{
		struct stat st;
		if (!xdf_member_rel(table, i, kind, folder, rel, &sub_len) || !xdf_join(path, dest, rel))
			return 0;
		if (sub_len)
		{
			size_t cut = strlen(dest) + 1 + sub_len;
			path[cut] = 0;
			if (lstat(path, &st) == 0 ? !S_ISDIR(st.st_mode) : errno != ENOENT)
				return 0;
			path[cut] = '/';
		}
		if (lstat(path, &st) != 0)
		{
			if (errno != ENOENT)
				return 0;
			*need += table->members[i].unpacked_size;
		}
		else if (S_ISDIR(st.st_mode))
			return 0;
		else if (!S_ISREG(st.st_mode) || (uint64_t)st.st_size != table->members[i].unpacked_size)
			*need += table->members[i].unpacked_size;
	}
	return 1;
}

static int xdf_has_room(const char *target, uint64_t need, uint64_t keep_free)
{
	struct statvfs fs;
	uint64_t avail;
	if (statvfs(target, &fs) != 0)
		return 0;
	avail = (uint64_t)fs.f_bavail * (uint64_t)fs.f_frsize;
	if (need > avail || keep_free > avail - need)
	{
		fprintf(stderr, "xdf: %llu bytes to unpack, %llu free\n", (unsigned long long)need,
				(unsigned long long)avail);
		return 0;
	}
	return 1;
}

/* Decodes every member that is missing or differs in the document folder
 * into the temporary folder stage. */
static int xdf_stage_members(const xdf_member_table *table, int kind, const char *folder, const char *dest,
		int existing, const char *stage, const xdf_unpack_options *opt, uint64_t total)
{
	char rel[XDF_PATH_MAX], path[XDF_PATH_MAX], staged[XDF_PATH_MAX];
	uint64_t done = 0;
	size_t sub_len;
	int i;
	for (i = 0; i < table->count; i++)
	{
		const xdf_member *m = &table->members[i];
		unsigned char *bytes;
		struct stat st;
		int written;

		if (!xdf_member_rel(table, i, kind, folder, rel, &sub_len) || !xdf_join(path, dest, rel) ||
				!xdf_join(staged, stage, rel))
			return 0;
		done += m->unpacked_size;
		if (existing && lstat(path, &st) == 0 && S_ISREG(st.st_mode) &&
				((opt && opt->keep_existing && opt->keep_existing(opt->opaque, path)) ||
				 xdf_file_matches(path, &st, m)))
		{
			if (opt && opt->progress)
				opt->progress(opt->opaque, done, total);
			continue;
		}
		if (sub_len)
		{
			size_t cut = strlen(stage) + 1 + sub_len;
			staged[cut] = 0;
			if (!xdf_ensure_real_folder(staged))
				return 0;
			staged[cut] = '/';
		}
		/* A later member of the same name wins, as it would in place. */
		if (lstat(staged, &st) == 0 && (S_ISDIR(st.st_mode) || unlink(staged) != 0))
			return 0;
		bytes = xdf_extract_member(table, i);
		if (!bytes)
		{
			fprintf(stderr, "xdf: member \"%s\" is damaged\n", m->name);
			return 0;
		}
		written = xdf_write_file(staged, bytes, m->unpacked_size);
		free(bytes);
		if (!written)
		{
			fprintf(stderr, "xdf: cannot write %s\n", staged);
			return 0;
		}
		if (opt && opt->progress)
			opt->progress(opt->opaque, done, total);
	}
	return 1;
}

int xdf_unpack_archive_with(const char *archive_path, const char *target, char *folder_name, char *text,
		const xdf_unpack_options *opt)
{
	unsigned char info[XDF_INFO_LEN];
	char local_folder[XDF_FOLDER_NAME_LEN];
	char dest[XDF_PATH_MAX], stage[XDF_PATH_MAX];
	xdf_member_table *table = NULL;
	unsigned char *buf = NULL;
	uint64_t len = 0, total = 0, need = 0;
	struct stat st;
	int ok = 0, staged = 0, existing, i, kind, n;

	if (!folder_name)
		folder_name = local_folder;
	folder_name[0] = 0;
	if (!archive_path || !target || !*target || !xdf_path_has_xdf_extension(archive_path))
		return 0;
	buf = xdf_read_archive(archive_path, &len);
	if (!buf)
		return 0;
	table = xdf_new_table(buf, len);
	if (!table || !xdf_parse_archive(buf, len, table, info, sizeof info, text, folder_name) || table->count == 0)
		goto done;
	kind = info[0];
	if (kind <= 4)
		xdf_folder_name_from_members(table, kind, folder_name);
	if (!xdf_component_is_safe(folder_name) ||
			!(xdf_is_digit((unsigned char)folder_name[0]) || folder_name[0] == 'D' || folder_name[0] == 'L'))
		goto done;
	n = snprintf(dest, sizeof dest, "%s/%s", target, folder_name);
	if (n < 0 || n >= (int)sizeof dest)
		goto done;
	n = snprintf(stage, sizeof stage, "%s/.%s.unpacking-XXXXXX", target, folder_name);
	if (n < 0 || n >= (int)sizeof stage)
		goto done;

	/* Every name and size is checked before the first write. */
	for (i = 0; i < table->count; i++)
	{
		char rel[XDF_PATH_MAX], path[XDF_PATH_MAX];
		size_t sub_len;
		/* The temporary folder's name is the longer: its paths must fit. */
		if (!xdf_member_rel(table, i, kind, folder_name, rel, &sub_len) || !xdf_join(path, stage, rel))
		{
			fprintf(stderr, "xdf: refused member name \"%s\"\n", table->members[i].name);
			goto done;
		}
		if (table->members[i].unpacked_size > XDF_MAX_MEMBER_SIZE)
		{
			fprintf(stderr, "xdf: refused member size of \"%s\"\n", table->members[i].name);
			goto done;
		}
		total += table->members[i].unpacked_size;
	}
	if (!xdf_expansion_is_sane(len, total))
	{
		fprintf(stderr, "xdf: refused %llu bytes unpacked from an archive of %llu\n", (unsigned long long)total,
				(unsigned long long)len);
		goto done;
	}

	if (!xdf_mkdir_p(target))
		goto done;
	if (lstat(dest, &st) == 0)
	{
		/* A link or a file where the document folder goes refuses. */
		if (!S_ISDIR(st.st_mode) || !xdf_check_existing(table, kind, folder_name, dest, &need))
			goto done;
		existing = 1;
	}
	else if (errno == ENOENT)
	{
		existing = 0;
		need = total;
	}
	else
		goto done;
	if (!xdf_has_room(target, need, opt ? opt->keep_free : 0))
		goto done;

	xdf_remove_stale_stages(target, folder_name);
	if (!mkdtemp(stage))
		goto done;
	staged = 1;
	if (!xdf_stage_members(table, kind, folder_name, dest, existing, stage, opt, total))
		goto done;
	if (existing)
		ok = xdf_move_into_place(stage, dest, 0);
	else
	{
		ok = rename(stage, dest) == 0;
		staged = !ok;
	}
done:
	if (staged)
		xdf_remove_stage(stage, 0);
	if (!ok)
		folder_name[0] = 0;
	free(table);
	free(buf);
	return ok;
}

int xdf_unpack_archive(const char *archive_path, const char *target, char *folder_name, char *text)
{
	return xdf_unpack_archive_with(archive_path, target, folder_name, text, NULL);
}

int xdf_archive_folder_name(const char *archive_path, char *folder_name)
{
	unsigned char info[XDF_INFO_LEN];
	xdf_member_table *table = NULL;
	unsigned char *buf = NULL;
	uint64_t len = 0;
	int ok = 0;

	if (!folder_name)
		return 0;
	folder_name[0] = 0;
	if (!archive_path || !xdf_path_has_xdf_extension(archive_path))
		return 0;
	buf = xdf_read_archive(archive_path, &len);
	if (!buf)
		return 0;
	table = xdf_new_table(buf, len);
	if (table && xdf_parse_archive(buf, len, table, info, sizeof info, NULL, folder_name) &&
			table->count > 0)
	{
		if (info[0] <= 4)
			xdf_folder_name_from_members(table, info[0], folder_name);
		ok = xdf_component_is_safe(folder_name) &&
			(xdf_is_digit((unsigned char)folder_name[0]) || folder_name[0] == 'D' || folder_name[0] == 'L');
	}
	if (!ok)
		folder_name[0] = 0;
	free(table);
	free(buf);
	return ok;
}

int xdf_unpack_to(const char *archive_path, const char *target)
{
	char folder_name[XDF_FOLDER_NAME_LEN];
	memset(folder_name, 0, sizeof folder_name);
	/* The version-5 text is not wanted here: nothing receives it. */
	return xdf_unpack_archive(archive_path, target, folder_name, NULL);
}
