/* Packing a document folder into an ".xdf" archive. The archive is written
 * to a temporary file beside the target and renamed over it on success,
 * so a failed pack leaves an existing target as it was. */

#include "xdf.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

/* Bound on paths built while walking the folder; a child path that would not fit ends the whole
   walk with failure. xdf_write_archive_with sizes its temporary name from this plus room for the
   suffix. */
#define XDF_WALK_PATH_MAX 4096

/* The two fixed digit strings of the info block. */
static const char xdf_info_digits1[] = "100000005";
/* Copied into the info block by xdf_pack_folder_with at offsets 1 and 17, without their
   terminating NULs. */
static const char xdf_info_digits2[] = "20160601";

/* Frees every collected path and the array and resets the list to empty, ready to be refilled;
   NULL is ignored. */
void xdf_file_list_clear(xdf_file_list *list)
{
	int i;
	if (!list)
		return;
	for (i = 0; i < list->count; i++)
		free(list->paths[i]);
	free(list->paths);
	list->paths = NULL;
	list->count = 0;
	list->capacity = 0;
}

/* Grows the array from 256 slots by doubling, capped at XDF_MAX_MEMBERS (256, 512, ..., 16384,
   then 20479). Once that many paths are held, any further add fails; a failed allocation fails
   too, and the list keeps what it had. */
static int xdf_file_list_add(xdf_file_list *list, const char *path)
{
	if (list->count >= XDF_MAX_MEMBERS)
		return 0;
	if (list->count == list->capacity)
	{
		int cap = list->capacity ? list->capacity * 2 : 256;
		char **paths;
		if (cap > XDF_MAX_MEMBERS)
			cap = XDF_MAX_MEMBERS;
		paths = realloc(list->paths, (size_t)cap * sizeof *paths);
		if (!paths)
			return 0;
		list->paths = paths;
		list->capacity = cap;
	}
	list->paths[list->count] = xdf_strdup(path);
	if (!list->paths[list->count])
		return 0;
	list->count++;
	return 1;
}

/* Walks folder depth first with lstat, so symbolic links are only printed, never followed or
   added. Directories recurse, regular files are appended, and other kinds are skipped. An open,
   path-length, lstat, recursion or add failure returns 0, leaving the paths added so far for the
   caller to clear. */
int xdf_collect_files(xdf_file_list *list, const char *folder)
{
	char child[XDF_WALK_PATH_MAX];
	struct dirent *e;
	struct stat st;
	DIR *dir;

	if (!list || !folder)
		return 0;
	dir = opendir(folder);
	if (!dir)
	{
		perror("Open dir error...");
		return 0;
	}
	while ((e = readdir(dir)) != NULL)
	{
		int n;
		if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
			continue;
		n = snprintf(child, sizeof child, "%s/%s", folder, e->d_name);
		if (n < 0 || n >= (int)sizeof child || lstat(child, &st) != 0)
		{
			closedir(dir);
			return 0;
		}
		if (S_ISLNK(st.st_mode))
		{
			printf("d_name:%s/%s\n", folder, e->d_name);
		}
		else if (S_ISDIR(st.st_mode))
		{
			if (!xdf_collect_files(list, child))
			{
				closedir(dir);
				return 0;
			}
		}
		else if (S_ISREG(st.st_mode))
		{
			if (!xdf_file_list_add(list, child))
			{
				closedir(dir);
				return 0;
			}
			printf("%s\n", child);
		}
	}
	closedir(dir);
	return 1;
}

/* LZMA1 over the x86 branch filter with level-5 settings and an end
 * marker. The dictionary only needs to cover the file, which keeps the
 * encoder's tables (and the decoder's dictionary) small. */
static int xdf_lzma_encode(lzma_stream *strm, const unsigned char *in, size_t len,
		unsigned char *block, size_t room, size_t *block_len)
{
	lzma_options_lzma opt;
	lzma_filter filters[3];
	lzma_ret ret;
	uint32_t dict = LZMA_DICT_SIZE_MIN;

	if (lzma_lzma_preset(&opt, 5))
		return 0;
	/* The dictionary doubles from the 4 KiB minimum until it covers the file, e.g. a 100000-byte
	   file gets 131072; it never grows past 16 MiB. */
	while (dict < len && dict < (1u << 24))
		dict <<= 1;
	opt.dict_size = dict;
	filters[0].id = LZMA_FILTER_X86;
	filters[0].options = NULL;
	filters[1].id = LZMA_FILTER_LZMA1;
	filters[1].options = &opt;
	filters[2].id = LZMA_VLI_UNKNOWN;
	filters[2].options = NULL;
	if (lzma_raw_encoder(strm, filters) != LZMA_OK)
		return 0;
	strm->next_in = in;
	strm->avail_in = len;
	/* Block layout: byte 0 is the method, bytes 1..5 the LZMA1 properties, and the compressed data
	   starts at byte 6. The caller passes room = size - 5, so the whole block stays within the
	   size + 1 bytes allocated. */
	strm->next_out = block + 6;
	strm->avail_out = room;
	/* LZMA_OK with output space left means keep coding. Running out of room ends the loop without
	   LZMA_STREAM_END, which counts as failure so the caller stores the file instead. */
	do
		ret = lzma_code(strm, LZMA_FINISH);
	while (ret == LZMA_OK && strm->avail_out > 0);
	if (ret != LZMA_STREAM_END)
		return 0;
	if (lzma_properties_encode(&filters[1], block + 1) != LZMA_OK)
		return 0;
	block[0] = XDF_METHOD_LZMA_X86;
	*block_len = (size_t)strm->total_out + 6;
	return 1;
}

/* Fills one table entry and one data block for a file. The outputs are reset first, so any failure
   leaves them NULL with sizes 0. A name that is empty or longer than 255 fails before the file is
   opened. */
static int xdf_pack_entry_with(lzma_stream *strm, unsigned char **entry, size_t *entry_size,
		unsigned char **block, size_t *block_size, const char *path, const char *name)
{
	struct stat st;
	unsigned char *data = NULL, *blk = NULL, *ent;
	size_t size, done = 0, name_len, blen = 0;
	uint64_t mtime;
	uint32_t crc;
	int fd;

	*entry = *block = NULL;
	*entry_size = *block_size = 0;
	name_len = xdf_strlen0(name);
	if (name_len == 0 || name_len > XDF_MAX_NAME || !path)
		return 0;
	/* O_NOFOLLOW refuses a symbolic link at the last component; fstat then checks that the opened
	   file itself is regular and at most XDF_MAX_MEMBER_SIZE. */
	fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
	{
		fprintf(stderr, "Can't open %s for writing\n", path);
		return 0;
	}
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size > XDF_MAX_MEMBER_SIZE)
	{
		fprintf(stderr, "xdf: %s is not a file that can be packed\n", path);
		close(fd);
		return 0;
	}
	size = (size_t)st.st_size;
	/* Widened through a signed 64-bit value, so times before the epoch keep their sign in the high
	   word. */
	mtime = (uint64_t)(int64_t)st.st_mtime;
	/* The spare byte keeps both allocations non-zero for an empty file and gives the stored block
	   room for its method byte. */
	data = malloc(size + 1);
	blk = malloc(size + 1);
	/* Reads up to the size fstat saw, retrying on EINTR; an early end of file leaves done short
	   and the entry fails. */
	while (data && blk && done < size)
	{
		ssize_t n = read(fd, data + done, size - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		done += (size_t)n;
	}
	close(fd);
	if (!data || !blk || done < size)
	{
		if (data && blk)
			fprintf(stderr, "Failed to read \"%s\" for compression\n", path);
		free(data);
		free(blk);
		return 0;
	}
	/* The CRC covers the unpacked bytes, starting from zlib's initial value 0. */
	crc = (uint32_t)crc32_z(0L, data, size);

	/* Files under 5 bytes are always stored. Otherwise the LZMA block is kept only when no longer
	   than the file: for a 1000-byte file, a 1001-byte LZMA block is dropped for the 1001-byte
	   stored block. */
	if (size >= 5 && (!xdf_lzma_encode(strm, data, size, blk, size - 5, &blen) || blen > size))
		blen = 0;
	if (blen == 0)
	{
		blk[0] = XDF_METHOD_STORED;
		memcpy(blk + 1, data, size);
		blen = size + 1;
	}
	free(data);

	ent = malloc(XDF_MIN_ENTRY + name_len);
	if (!ent)
	{
		free(blk);
		return 0;
	}
	/* Entry layout: total entry length, block length, unpacked size, CRC, the 64-bit mtime as low
	   then high word, then the name with its NUL, 24 + name_len + 1 = XDF_MIN_ENTRY + name_len
	   bytes. */
	xdf_put_u32(ent, 0, (uint32_t)(XDF_MIN_ENTRY + name_len));
	xdf_put_u32(ent, 4, (uint32_t)blen);
	xdf_put_u32(ent, 8, (uint32_t)size);
	xdf_put_u32(ent, 12, crc);
	xdf_put_u32(ent, 16, (uint32_t)mtime);
	xdf_put_u32(ent, 20, (uint32_t)(mtime >> 32));
	memcpy(ent + 24, name, name_len + 1);
	*entry = ent;
	*entry_size = XDF_MIN_ENTRY + name_len;
	*block = blk;
	*block_size = blen;
	return 1;
}

/* One-shot wrapper with its own lzma_stream. lzma_end frees whatever encoder state the call set
   up, whether or not it succeeded. */
int xdf_pack_entry(unsigned char **entry, size_t *entry_size, unsigned char **block, size_t *block_size,
		const char *path, const char *name)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	int ok;
	if (!entry || !entry_size || !block || !block_size)
		return 0;
	ok = xdf_pack_entry_with(&strm, entry, entry_size, block, block_size, path, name);
	lzma_end(&strm);
	return ok;
}

/* The member name of a collected path: its folder's last component, a
 * backslash and the file name. The path is a local one, so only '/'
 * separates; a '\' inside a file name makes it unfit for a member name. */
static char *xdf_member_name(const char *path)
{
	/* E.g. "/home/u/doc/pages/p1.bin" has file at "/p1.bin" and folder at "pages", giving
	   "pages\p1.bin" with len 5 + 1 + 6 = 12. A path with no '/', or only a leading one, has no
	   folder and gets no name. */
	const char *file = strrchr(path, '/');
	const char *folder = file;
	char *name;
	size_t len;
	if (!file || file == path)
		return NULL;
	while (folder > path && folder[-1] != '/')
		folder--;
	len = (size_t)(file - folder) + 1 + strlen(file + 1);
	name = malloc(len + 1);
	if (!name)
		return NULL;
	memcpy(name, folder, (size_t)(file - folder));
	name[file - folder] = '\\';
	strcpy(name + (file - folder) + 1, file + 1);
	/* The unpacker must be able to read back what we write. */
	if (len > XDF_MAX_NAME || !xdf_member_name_is_safe(name))
	{
		fprintf(stderr, "xdf: cannot pack %s under a member name\n", path);
		free(name);
		name = NULL;
	}
	return name;
}

/* Writes the whole buffer, retrying after EINTR and short writes. A write of 0 bytes also fails,
   and errno is left from the failing call. */
static int xdf_write_all(int fd, const unsigned char *buf, size_t len)
{
	while (len > 0)
	{
		ssize_t n = write(fd, buf, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return 0;
		buf += n;
		len -= (size_t)n;
	}
	return 1;
}

/* A new file beside target, named after it. */
static int xdf_open_temp(const char *target, char *tmp, size_t tmp_len)
{
	/* Names take the form "<target>.part-<pid>-<serial>". O_EXCL never opens an existing file, so
	   a taken name moves on to the next serial, for up to 100 tries. Any other open error, or a
	   name too long for tmp, ends the search with -1. */
	static unsigned serial;
	int attempt;
	for (attempt = 0; attempt < 100; attempt++)
	{
		int fd, n = snprintf(tmp, tmp_len, "%s.part-%ld-%u", target, (long)getpid(), serial++);
		if (n < 0 || (size_t)n >= tmp_len)
			return -1;
		fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd >= 0 || errno != EEXIST)
			return fd;
	}
	return -1;
}

int xdf_write_archive(const char *target, int version, const char *folder_name, char **paths, int count,
		const unsigned char *info, size_t info_len, const char *text)
{
	return xdf_write_archive_with(target, version, folder_name, paths, count, info, info_len, text, NULL);
}

/* Every member name is made before any file is opened, so a path that cannot be named fails with
   nothing created. */
int xdf_write_archive_with(const char *target, int version, const char *folder_name, char **paths, int count,
		const unsigned char *info, size_t info_len, const char *text, xdf_pack_options *options)
{
	char tmp[XDF_WALK_PATH_MAX + 64];
	char **names = NULL;
	unsigned char *header = NULL, *buf = NULL;
	size_t header_len, pos, prefix_len, folder_len = 0, text_len = 0, buf_len = 0, buf_cap = 1u << 20;
	uint64_t data_len = 0;
	lzma_stream strm = LZMA_STREAM_INIT;
	int i, fd = -1, ok = 0, created = 0, err = 0;

	if (options)
		options->error = 0;
	if (!target || count < 0 || count > XDF_MAX_MEMBERS || (count && !paths) || !info || info_len != XDF_INFO_LEN)
		return 0;
	if (version == 5)
	{
		folder_len = xdf_strlen0(folder_name);
		text_len = xdf_strlen0(text);
		if (folder_len == 0 || folder_len + 1 >= XDF_FOLDER_NAME_LEN || text_len == 0 || text_len + 1 >= XDF_TEXT_LEN)
			return 0;
	}

	/* Names first: the table's size, so the data can follow it at once. */
	names = calloc((size_t)count + 1, sizeof *names);
	if (!names)
		return 0;
	/* Bytes before the member table, plus 4 for the trailing header CRC. For version 1 that is 4 +
	   4 + 49 = 57, so header_len starts at 61, and each member adds 25 plus its name length, e.g.
	   37 for "pages\p1.bin". */
	prefix_len = 4 + (version == 5 ? 12 + folder_len + 1 + 4 : 0) + 4 + XDF_INFO_LEN +
			(version == 5 ? 4 + text_len + 1 : 0);
	header_len = prefix_len + 4;
	for (i = 0; i < count; i++)
	{
		names[i] = xdf_member_name(paths[i]);
		if (!names[i])
			goto done;
		header_len += XDF_MIN_ENTRY + strlen(names[i]);
	}
	header = malloc(header_len);
	buf = malloc(buf_cap);
	if (!header || !buf)
		goto done;

	memcpy(header, "xdf", 3);
	/* Versions outside 2..5 are written as '1'. */
	header[3] = version == 5 ? '5' : (version >= 2 && version <= 4) ? (unsigned char)('0' + version) : '1';
	pos = 4;
	if (version == 5)
	{
		memcpy(header + 4, "ebt", 4);
		xdf_put_u32(header, 8, (uint32_t)(folder_len + 1));
		memcpy(header + 12, folder_name, folder_len + 1);
		pos = 12 + folder_len + 1;
		xdf_put_u32(header, pos, 0);
		pos += 4;
	}
	xdf_put_u32(header, pos, (uint32_t)count);
	memcpy(header + pos + 4, info, XDF_INFO_LEN);
	pos += 4 + XDF_INFO_LEN;
	if (version == 5)
	{
		xdf_put_u32(header, pos, (uint32_t)(text_len + 1));
		memcpy(header + pos + 4, text, text_len + 1);
		pos += 4 + text_len + 1;
	}

	/* Cleared so that a failure not caused by a system call reports 0 in options->error. */
	errno = 0;
	fd = xdf_open_temp(target, tmp, sizeof tmp);
	created = fd >= 0;
	/* Data blocks go to the file first, starting just past the space the header will take. The
	   header is filled in as entries arrive and written at offset 0 only at the end, once its CRC
	   is known. */
	if (fd < 0 || lseek(fd, (off_t)header_len, SEEK_SET) != (off_t)header_len)
	{
		err = errno;
		goto done;
	}
	for (i = 0; i < count; i++)
	{
		unsigned char *entry, *block;
		size_t entry_size, block_size;
		if (options && options->cancelled && options->cancelled(options->opaque))
			goto done;
		errno = 0;
		if (!xdf_pack_entry_with(&strm, &entry, &entry_size, &block, &block_size, paths[i], names[i]))
		{
			err = errno;
			goto done;
		}
		/* The running total of block bytes is checked against XDF_MAX_DATA_SIZE before this
		   member's block reaches the file. */
		data_len += block_size;
		if (data_len > XDF_MAX_DATA_SIZE)
		{
			fprintf(stderr, "xdf: the document is too large to pack\n");
			free(entry);
			free(block);
			goto done;
		}
		memcpy(header + pos, entry, entry_size);
		pos += entry_size;
		free(entry);
		/* Blocks are gathered into large writes. */
		if (buf_len + block_size > buf_cap)
		{
			/* Flushing the gathered blocks before one that would overflow the 1 MiB buffer keeps
			   the blocks in member order in the file. */
			errno = 0;
			if (!xdf_write_all(fd, buf, buf_len))
			{
				err = errno;
				free(block);
				goto done;
			}
			buf_len = 0;
		}
		/* A block larger than the whole buffer goes straight to the file after the flush; smaller
		   ones are copied in and written when the buffer fills or after the last member. */
		if (block_size > buf_cap)
		{
			int w;
			errno = 0;
			w = xdf_write_all(fd, block, block_size);
			free(block);
			if (!w)
			{
				err = errno;
				goto done;
			}
		}
		else
		{
			memcpy(buf + buf_len, block, block_size);
			buf_len += block_size;
			free(block);
		}
		if (options && options->progress)
			options->progress(options->opaque, i + 1, count);
	}
	/* A cancel here still leaves target untouched, since nothing has been renamed over it yet. */
	if (options && options->cancelled && options->cancelled(options->opaque))
		goto done;
	errno = 0;
	if (!xdf_write_all(fd, buf, buf_len))
	{
		err = errno;
		goto done;
	}
	/* The CRC covers every header byte placed so far, so it can only be computed after all entries
	   are in. */
	xdf_put_u32(header, pos, xdf_header_crc(header, pos, version == 5));
	pos += 4;
	/* pos must have reached exactly the length reserved before the data. fsync makes the contents
	   durable before rename makes them visible as target. */
	if (pos != header_len || lseek(fd, 0, SEEK_SET) != 0 || !xdf_write_all(fd, header, header_len) ||
			fsync(fd) != 0)
	{
		err = errno;
		goto done;
	}
	if (close(fd) != 0)
	{
		err = errno;
		/* Cleared so cleanup does not close the descriptor a second time. */
		fd = -1;
		goto done;
	}
	fd = -1;
	if (rename(tmp, target) != 0)
	{
		err = errno;
		goto done;
	}
	ok = 1;
/* Shared exit: on failure options->error gets the saved errno, and the temporary file is removed
   only if this call created it. Names, header and buffer are freed on every path. */
done:
	if (!ok && options)
		options->error = err;
	if (fd >= 0)
		close(fd);
	if (!ok && created)
		unlink(tmp);
	lzma_end(&strm);
	for (i = 0; names && i < count; i++)
		free(names[i]);
	free(names);
	free(header);
	free(buf);
	return ok;
}

int xdf_pack_folder(const char *folder, const char *target)
{
	return xdf_pack_folder_with(folder, target, NULL);
}

/* Packs a folder as a version-1 archive with no folder name or text. The folder's last component
   must be 1..63 characters and a safe component. */
int xdf_pack_folder_with(const char *folder, const char *target, xdf_pack_options *options)
{
	unsigned char info[XDF_INFO_LEN];
	xdf_file_list list = {0, 0, NULL};
	const char *name;
	int i, ok;

	if (options)
		options->error = 0;
	if (!folder || !target)
		return 0;
	name = xdf_basename(folder);
	if (strlen(name) < 1 || strlen(name) >= XDF_FOLDER_NAME_LEN || !xdf_component_is_safe(name))
		return 0;
	printf("%s", name);
	fflush(stdout);

	/* Info block: byte 0 is 1, the two digit strings sit at offsets 1 and 17, and every other byte
	   is 0. */
	memset(info, 0, sizeof info);
	info[0] = 1;
	memcpy(info + 1, xdf_info_digits1, sizeof xdf_info_digits1 - 1);
	memcpy(info + 17, xdf_info_digits2, sizeof xdf_info_digits2 - 1);

	errno = 0;
	if (!xdf_collect_files(&list, folder))
	{
		if (options)
			options->error = errno;
		xdf_file_list_clear(&list);
		return 0;
	}
	/* The document's own description goes last. */
	for (i = 0; i < list.count; i++)
		if (xdf_str_has_suffix(list.paths[i], "docSrc.xml"))
		{
			/* Swaps the first path ending in "docSrc.xml" with the last, so its entry and block
			   come last; only those two slots change places. */
			char *t = list.paths[i];
			list.paths[i] = list.paths[list.count - 1];
			list.paths[list.count - 1] = t;
			break;
		}
	ok = xdf_write_archive_with(target, 1, NULL, list.paths, list.count, info, sizeof info, NULL, options);
	xdf_file_list_clear(&list);
	return ok;
}
