/* Text, file and byte helpers of the ".xdf" archive code. Paths are byte
 * strings; '/' and '\' both separate, because member names use '\'. */

#include "xdf.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

/* Appended to a version-5 header before its CRC is taken, so only
 * archives of our own writing pass the check. */
static const unsigned char xdf_v5_salt[32] = {
	'q', 'n', '-', 'x', 'd', 'f', '-', '5', 0x3a, 0x91, 0x5c, 0xe2, 0x07, 0x6d, 0xb8, 0x14,
	0xf3, 0x28, 0x4e, 0x9a, 0x61, 0xc5, 0x0b, 0x7f, 0xd2, 0x36, 0x83, 0xae, 0x19, 0x5e, 0xc0, 0x47
};

int xdf_str_has_prefix(const char *s, const char *prefix)
{
	size_t ls, lp;
	if (!s || !prefix)
		return 0;
	ls = strlen(s);
	lp = strlen(prefix);
	if (lp == 0 || lp > ls)
		return 0;
	return memcmp(s, prefix, lp) == 0;
}

/* Both this and xdf_str_has_prefix refuse an empty pattern, so an empty suffix matches nothing;
   the comparison runs over the last lx bytes, e.g. "a\docSrc.xml" against "docSrc.xml" compares
   from offset 2. */
int xdf_str_has_suffix(const char *s, const char *suffix)
{
	size_t ls, lx;
	if (!s || !suffix)
		return 0;
	ls = strlen(s);
	lx = strlen(suffix);
	if (lx == 0 || lx > ls)
		return 0;
	return memcmp(s + ls - lx, suffix, lx) == 0;
}

int xdf_path_has_xdf_extension(const char *path)
{
	/* The shell offers files by their lower-cased extension, so "A.XDF"
	 * is an archive too. */
	size_t n;
	if (!path)
		return 0;
	n = strlen(path);
	/* OR-ing 0x20 maps only 'X' to 'x' (likewise 'D' and 'F'), so each test accepts exactly the
	   two cases of its letter; a bare ".xdf" of four bytes also passes. */
	return n >= 4 && path[n - 4] == '.' && (path[n - 3] | 0x20) == 'x' &&
	       (path[n - 2] | 0x20) == 'd' && (path[n - 1] | 0x20) == 'f';
}

int xdf_str_equal(const char *a, const char *b)
{
	if (!a || !b)
		return a == b;
	return strcmp(a, b) == 0;
}

/* Three results: -1 when either string is null or empty or the lengths differ, otherwise 1 for
   equal bytes and 0 for same-length strings that differ. */
int xdf_str_equal_strict(const char *a, const char *b)
{
	size_t la, lb;
	if (!a || !b || !*a || !*b)
		return -1;
	la = strlen(a);
	lb = strlen(b);
	if (la != lb)
		return -1;
	return memcmp(a, b, la) == 0;
}

int xdf_strn_equal(const char *a, const char *b, size_t n)
{
	if (!a || !b)
		return a == b;
	return strncmp(a, b, n) == 0;
}

/* Empty or null strings never compare equal; the loop stops at the first terminator, and the final
   test passes only when both end together, so "ab" and "abc" differ. */
int xdf_str_case_equal(const char *a, const char *b)
{
	if (!a || !b || !*a || !*b)
		return 0;
	for (; *a && *b; a++, b++)
		if (tolower((unsigned char)*a) != tolower((unsigned char)*b))
			return 0;
	return *a == *b;
}

int xdf_is_digit(int c)
{
	return c >= '0' && c <= '9';
}

int xdf_is_separator(int c)
{
	return c == '/' || c == '\\';
}

size_t xdf_strlen0(const char *s)
{
	return s ? strlen(s) : 0;
}

/* Returns a pointer into path itself, not a copy; the text after the last '/' or '\', e.g.
   "sub\x.xml" gives "x.xml" and a name ending in a separator gives "". */
const char *xdf_basename(const char *path)
{
	const char *p, *last = NULL;
	if (!path)
		return NULL;
	for (p = path; *p; p++)
		if (xdf_is_separator((unsigned char)*p))
			last = p;
	return last ? last + 1 : path;
}

/* Copies exactly n bytes and terminates, without stopping at an earlier terminator, so s must have
   n readable bytes; the result is the caller's to free. */
char *xdf_strndup(const char *s, size_t n)
{
	char *d;
	if (!s)
		return NULL;
	d = malloc(n + 1);
	if (!d)
		return NULL;
	memcpy(d, s, n);
	d[n] = 0;
	return d;
}

char *xdf_strdup(const char *s)
{
	return s ? xdf_strndup(s, strlen(s)) : NULL;
}

/* Always returns a new string the caller frees: no separator gives ".", "\x" gives "\", a lone
   "\\srv" share root stays whole, "C:\x" keeps "C:\", and "a\b\c" gives "a\b". */
char *xdf_dirname(const char *path)
{
	const char *p;
	ptrdiff_t last = -1;
	int separators = 0;
	if (!path)
		return NULL;
	for (p = path; *p; p++)
		if (xdf_is_separator((unsigned char)*p))
		{
			last = p - path;
			separators++;
		}
	if (last < 0)
		return xdf_strdup(".");
	if (last == 0)
		return xdf_strndup(path, 1);
	if (path[0] == '\\' && path[1] == '\\' && separators == 2 && last == 1)
		return xdf_strdup(path);
	if (last == 2 && path[1] == ':' && isalpha((unsigned char)path[0]))
		return xdf_strndup(path, 3);
	return xdf_strndup(path, (size_t)last);
}

void xdf_replace_char(char *buf, size_t len, char from, char to)
{
	size_t i;
	if (!buf)
		return;
	for (i = 0; i < len; i++)
		if (buf[i] == from)
			buf[i] = to;
}

void xdf_to_forward_slashes(char *s)
{
	if (s)
		xdf_replace_char(s, strlen(s), '\\', '/');
}

/* Accepts one path component: non-empty, not "." or "..", and without either separator. */
int xdf_component_is_safe(const char *name)
{
	const char *p;
	if (!name || !*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
		return 0;
	for (p = name; *p; p++)
		if (xdf_is_separator((unsigned char)*p))
			return 0;
	return 1;
}

/* Allows a file name or one folder and a file name: "sub\a.xml" passes, "a\b\c", "\a", "a\" and
   "..\a" are refused, since each part must pass xdf_component_is_safe. */
int xdf_member_name_is_safe(const char *name)
{
	const char *sep = NULL, *p;
	char first[XDF_MAX_ENTRY];
	size_t n;
	if (!name || !*name)
		return 0;
	/* A drive prefix ("C:") would name another root on the system the
	 * archive was made for. */
	if (isalpha((unsigned char)name[0]) && name[1] == ':')
		return 0;
	for (p = name; *p; p++)
		if (xdf_is_separator((unsigned char)*p))
		{
			if (sep)
				return 0; /* more than one folder level */
			sep = p;
		}
	if (!sep)
		return xdf_component_is_safe(name);
	/* n counts the folder part; first holds it with its terminator, so n must stay below
	   XDF_MAX_ENTRY. */
	n = (size_t)(sep - name);
	if (n == 0 || n >= sizeof first)
		return 0;
	memcpy(first, name, n);
	first[n] = 0;
	return xdf_component_is_safe(first) && xdf_component_is_safe(sep + 1);
}

/* Existence is tested by opening for reading, so a file that exists but cannot be opened counts as
   missing. */
int xdf_file_exists(const char *path)
{
	int fd;
	if (!path)
		return 0;
	fd = open(path, O_RDONLY);
	if (fd < 0)
		return 0;
	close(fd);
	return 1;
}

int64_t xdf_file_size(const char *path)
{
	struct stat st;
	if (!path || stat(path, &st) != 0)
	{
		fprintf(stderr, "Can't open %s for reading\n", path ? path : "(null)");
		return -1;
	}
	return (int64_t)st.st_size;
}

/* Reads in chunks of at most 1 GiB, retries on EINTR, and fails when end of file comes before len
   bytes. */
static int read_all(int fd, unsigned char *buf, size_t len)
{
	while (len > 0)
	{
		ssize_t n = read(fd, buf, len > (1u << 30) ? (1u << 30) : len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return 0;
		buf += n;
		len -= (size_t)n;
	}
	return 1;
}

int64_t xdf_read_file(const char *path, unsigned char **out)
{
	struct stat st;
	unsigned char *buf;
	int fd;
	if (out)
		*out = NULL;
	if (!path || !out)
		return -1;
	fd = open(path, O_RDONLY);
	if (fd < 0 || fstat(fd, &st) != 0)
	{
		fprintf(stderr, "Can't open %s for reading\n", path);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	/* Sizes are 32-bit in the archive format. */
	if (!S_ISREG(st.st_mode) || (uint64_t)st.st_size > 0xFFFFFFFFu)
	{
		close(fd);
		return -1;
	}
	/* One byte more than the file, so an empty file still gets a buffer; 0 is then returned with
	   *out set, and the caller frees *out. */
	buf = malloc((size_t)st.st_size + 1);
	if (!buf || !read_all(fd, buf, (size_t)st.st_size))
	{
		if (buf)
			fprintf(stderr, "Failed to read \"%s\" for compression\n", path);
		free(buf);
		close(fd);
		return -1;
	}
	close(fd);
	*out = buf;
	return (int64_t)st.st_size;
}

int64_t xdf_read_file_at(const char *path, uint64_t offset, unsigned char *buf, size_t len)
{
	struct stat st;
	int fd, ok;
	if (!path || (!buf && len))
		return -1;
	fd = open(path, O_RDONLY);
	if (fd < 0 || fstat(fd, &st) != 0)
	{
		fprintf(stderr, "Can't open %s for reading\n", path);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	/* Two comparisons instead of offset + len, so no sum can wrap: size 100, offset 90, len 20
	   gives 10 < 20 and -1. */
	if ((uint64_t)st.st_size < offset || (uint64_t)st.st_size - offset < len)
	{
		close(fd);
		return -1;
	}
	ok = lseek(fd, (off_t)offset, SEEK_SET) == (off_t)offset && read_all(fd, buf, len);
	close(fd);
	if (!ok)
	{
		fprintf(stderr, "Failed to read \"%s\" for compression\n", path);
		return -1;
	}
	return (int64_t)len;
}

/* O_TRUNC replaces any earlier content, and the result also depends on close succeeding, so a late
   write error still reports 0. */
int xdf_write_file(const char *path, const unsigned char *buf, size_t len)
{
	int fd;
	if (!path)
		return 0;
	/* Never through a link: the file must land where its name says. */
	fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
	if (fd < 0)
		return 0;
	while (len > 0)
	{
		ssize_t n = write(fd, buf, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
		{
			close(fd);
			return 0;
		}
		buf += n;
		len -= (size_t)n;
	}
	return close(fd) == 0;
}

int xdf_mkdir(const char *path)
{
	return path && mkdir(path, 0777) == 0;
}

/* Each '/' after the first byte is cut in turn and that prefix made if stat fails; those mkdir
   results are not checked, and only the final stat or mkdir of the whole path decides the result. */
int xdf_mkdir_p(const char *path)
{
	char buf[4096];
	size_t i, len;
	struct stat st;
	if (!path || !*path)
		return 0;
	len = strlen(path);
	if (len >= sizeof buf)
		return 0;
	memcpy(buf, path, len + 1);
	for (i = 1; i < len; i++)
		if (buf[i] == '/')
		{
			buf[i] = 0;
			if (stat(buf, &st) != 0)
				mkdir(buf, 0777);
			buf[i] = '/';
		}
	if (stat(buf, &st) == 0)
		return S_ISDIR(st.st_mode);
	return xdf_mkdir(buf);
}

/* CRC-32 of the file read in 64 KiB blocks; 0 is returned when the file cannot be opened or is a
   link. */
uint32_t xdf_file_crc(const char *path)
{
	unsigned char buf[65536];
	uLong crc = crc32(0L, Z_NULL, 0);
	int fd;
	if (!path)
		return 0;
	fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
	{
		fprintf(stderr, "Can't open %s for reading\n", path);
		return 0;
	}
	for (;;)
	{
		ssize_t n = read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		crc = crc32_z(crc, buf, (z_size_t)n);
	}
	close(fd);
	return (uint32_t)crc;
}

/* CRC-32 of the first len bytes, continued over xdf_v5_salt for version 5; xdf_parse_archive
   compares it with the four bytes stored after the member entries. */
uint32_t xdf_header_crc(const unsigned char *bytes, size_t len, int version5)
{
	uLong crc;
	if (!bytes || len == 0)
		return 0;
	crc = crc32_z(0L, bytes, len);
	if (version5)
		crc = crc32_z(crc, xdf_v5_salt, sizeof xdf_v5_salt);
	return (uint32_t)crc;
}

/* Little-endian with no bounds check: the caller must have four bytes at offset, e.g. 01 02 03 04
   gives 0x04030201. */
uint32_t xdf_get_u32(const unsigned char *buf, size_t offset)
{
	const unsigned char *p = buf + offset;
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint8_t xdf_get_u8(const unsigned char *buf, size_t offset)
{
	return buf[offset];
}

void xdf_copy_bytes(unsigned char *dst, const unsigned char *buf, size_t offset, size_t len)
{
	memcpy(dst, buf + offset, len);
}

void xdf_put_u8(unsigned char *buf, size_t offset, uint8_t v)
{
	buf[offset] = v;
}

void xdf_put_u16(unsigned char *buf, size_t offset, uint16_t v)
{
	buf[offset] = (unsigned char)v;
	buf[offset + 1] = (unsigned char)(v >> 8);
}

/* Writes the same little-endian order that xdf_get_u32 reads, so put then get returns v. */
void xdf_put_u32(unsigned char *buf, size_t offset, uint32_t v)
{
	buf[offset] = (unsigned char)v;
	buf[offset + 1] = (unsigned char)(v >> 8);
	buf[offset + 2] = (unsigned char)(v >> 16);
	buf[offset + 3] = (unsigned char)(v >> 24);
}
