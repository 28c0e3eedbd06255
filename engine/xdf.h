#ifndef QN_XDF_H
#define QN_XDF_H

/* ".xdf" archives: the offline form of an online document's cache folder.
 * Every operation answers 1 on success and 0 on failure, prints its
 * diagnostics on standard output/error and raises no engine error.
 *
 * Layout (little-endian): "xdf", a version digit ('1'..'6'), [version 5:
 * "ebt\0", u32 n, folder name of n bytes with its NUL, u32 unused], u32
 * member count, a 49-byte info block, [version 5: u32 m, m bytes], the
 * member table, u32 header CRC, then the members' data blocks. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
	XDF_INFO_LEN = 49,
	XDF_FOLDER_NAME_LEN = 64,     /* folder name buffer, NUL included */
	XDF_TEXT_LEN = 131072,        /* version-5 text buffer, NUL included */
	XDF_MAX_MEMBERS = 20479,
	XDF_MIN_ENTRY = 25,
	XDF_MAX_ENTRY = 1024,
	XDF_PATH_MAX = 1024,          /* every path the unpacker writes is shorter */
	XDF_MAX_NAME = 255,           /* member names the packer writes */
	XDF_METHOD_LZMA = 0,
	XDF_METHOD_LZMA_X86 = 1,
	XDF_METHOD_STORED = 0xFF
};

/* One file never exceeds this unpacked, and the data blocks of one
 * archive never exceed it together. */
#define XDF_MAX_MEMBER_SIZE 268435456u
#define XDF_MAX_DATA_SIZE 268435456u
/* All members of one archive together, unpacked: four times what the
 * packer lets the data blocks hold, far beyond any document. */
#define XDF_MAX_TOTAL_UNPACKED 1073741824ull
/* A document's pieces are zlib streams already, so its archive unpacks
 * to about its own size (measured 1.0 for generated ybs documents of text,
 * rules and photos; 2 for uncompressed SWF pages); only the small text
 * members shrink much. Beyond an allowance for those, an archive may
 * unpack to at most this many times its length. */
#define XDF_MAX_EXPANSION 16u
#define XDF_EXPANSION_ALLOWANCE 33554432ull

typedef struct {
	uint32_t stored_size;
	uint32_t unpacked_size;
	uint32_t crc;
	uint32_t mtime_lo;
	uint32_t mtime_hi;
	const char *name;           /* into the archive buffer */
	const unsigned char *data;  /* data block, into the archive buffer */
} xdf_member;

typedef struct {
	int count;
	xdf_member members[XDF_MAX_MEMBERS];
} xdf_member_table;

/* Checks the archive and fills the table; info receives the info block
 * (info_len must be 49), text the version-5 text (XDF_TEXT_LEN bytes) and
 * folder_name the version-5 folder name (XDF_FOLDER_NAME_LEN bytes). */
int xdf_parse_archive(const unsigned char *buf, uint64_t len, xdf_member_table *table,
		unsigned char *info, size_t info_len, char *text, char *folder_name);
/* A new buffer (free()) of the member's checked file bytes, or NULL. */
unsigned char *xdf_extract_member(const xdf_member_table *table, int index);
int xdf_find_member(const xdf_member_table *table, const char *name);
unsigned char *xdf_extract_member_by_name(const xdf_member_table *table, const char *name);
int xdf_folder_name_from_members(const xdf_member_table *table, int kind, char *folder_name);
/* What the caller decides for one unpack. */
typedef struct {
	/* Asked about each existing regular file the archive would replace
	 * (its path in the document folder); answering 1 keeps the file.
	 * NULL keeps none. */
	int (*keep_existing)(void *opaque, const char *path);
	/* Told the bytes of members dealt with so far and of all members,
	 * after each member; runs on the unpacking thread. */
	void (*progress)(void *opaque, uint64_t done, uint64_t total);
	void *opaque;
	/* Bytes that must stay free on the target's file system afterwards. */
	uint64_t keep_free;
} xdf_unpack_options;

/* Unpacks into target/<folder name>; folder_name (64 bytes) and text
 * (XDF_TEXT_LEN bytes) receive what the archive names. Members are
 * unpacked into a temporary folder beside the document folder and moved
 * into place only when every one was checked: a refused archive leaves
 * the target as it was. A new document folder arrives whole; in an
 * existing one each changed file is replaced, the rest stay. */
int xdf_unpack_archive(const char *archive_path, const char *target, char *folder_name, char *text);
/* The same with the caller's rules (options may be NULL). */
int xdf_unpack_archive_with(const char *archive_path, const char *target, char *folder_name, char *text,
		const xdf_unpack_options *options);
/* Whether an archive of len bytes whose members unpack to total bytes
 * stays within the bounds above. */
int xdf_expansion_is_sane(uint64_t len, uint64_t total);
int xdf_unpack_to(const char *archive_path, const char *target);
/* The folder name the unpacker would use (64 bytes), from the checked
 * header and member table alone; nothing is written. */
int xdf_archive_folder_name(const char *archive_path, char *folder_name);

/* Checks that a member name is at most one folder and a file name
 * ('\' or '/' between them), with no empty, "." or ".." part and no
 * absolute or drive prefix. */
int xdf_member_name_is_safe(const char *name);
/* One path component that is not empty, "." or "..". */
int xdf_component_is_safe(const char *name);

/* Packing. */
typedef struct {
	int count;
	int capacity;
	char **paths;
} xdf_file_list;

void xdf_file_list_clear(xdf_file_list *list);
/* Adds every regular file below folder (symbolic links skipped). */
int xdf_collect_files(xdf_file_list *list, const char *folder);
/* Reads and encodes one file: a new table entry and a new data block. */
int xdf_pack_entry(unsigned char **entry, size_t *entry_size, unsigned char **block, size_t *block_size,
		const char *path, const char *name);
/* Writes the archive of the listed files to a temporary file beside
 * target and renames it over target on success. Version 5 also needs
 * folder_name and a non-empty text. */
int xdf_write_archive(const char *target, int version, const char *folder_name, char **paths, int count,
		const unsigned char *info, size_t info_len, const char *text);
int xdf_pack_folder(const char *folder, const char *target);
/* What the caller decides for one pack, and why it failed. */
typedef struct {
	/* Asked before each member and before the archive is finished;
	 * answering 1 abandons the pack, leaving the target as it was. */
	int (*cancelled)(void *opaque);
	/* Told the members packed so far and all members, after each member;
	 * runs on the packing thread. */
	void (*progress)(void *opaque, int done, int total);
	void *opaque;
	/* Set by the call: on failure the errno of the system call that
	 * failed, 0 when the failure was not one (a refused name, a cancel). */
	int error;
} xdf_pack_options;
/* The same with the caller's rules (options may be NULL). */
int xdf_write_archive_with(const char *target, int version, const char *folder_name, char **paths, int count,
		const unsigned char *info, size_t info_len, const char *text, xdf_pack_options *options);
int xdf_pack_folder_with(const char *folder, const char *target, xdf_pack_options *options);

uint32_t xdf_header_crc(const unsigned char *bytes, size_t len, int version5);
uint32_t xdf_file_crc(const char *path);

/* Text and file helpers; '/' and '\' both separate. */
int xdf_str_has_prefix(const char *s, const char *prefix);
int xdf_str_has_suffix(const char *s, const char *suffix);
/* True when path ends in ".xdf" in any letter case. */
int xdf_path_has_xdf_extension(const char *path);
int xdf_str_equal(const char *a, const char *b);
int xdf_str_equal_strict(const char *a, const char *b);
int xdf_strn_equal(const char *a, const char *b, size_t n);
int xdf_str_case_equal(const char *a, const char *b);
const char *xdf_basename(const char *path);
char *xdf_dirname(const char *path);
char *xdf_strdup(const char *s);
char *xdf_strndup(const char *s, size_t n);
void xdf_to_forward_slashes(char *s);
void xdf_replace_char(char *buf, size_t len, char from, char to);
int xdf_is_digit(int c);
int xdf_is_separator(int c);
size_t xdf_strlen0(const char *s);
int xdf_file_exists(const char *path);
int64_t xdf_file_size(const char *path);
int64_t xdf_read_file(const char *path, unsigned char **out);
int64_t xdf_read_file_at(const char *path, uint64_t offset, unsigned char *buf, size_t len);
int xdf_write_file(const char *path, const unsigned char *buf, size_t len);
int xdf_mkdir(const char *path);
int xdf_mkdir_p(const char *path);
uint32_t xdf_get_u32(const unsigned char *buf, size_t offset);
uint8_t xdf_get_u8(const unsigned char *buf, size_t offset);
void xdf_copy_bytes(unsigned char *dst, const unsigned char *buf, size_t offset, size_t len);
void xdf_put_u8(unsigned char *buf, size_t offset, uint8_t v);
void xdf_put_u16(unsigned char *buf, size_t offset, uint16_t v);
void xdf_put_u32(unsigned char *buf, size_t offset, uint32_t v);

#ifdef __cplusplus
}
#endif

#endif
