/*
 * Pathname records: names as the llapi operations carry them. A record
 * from a freelist keeps a name of up to 64 bytes inline and a longer one
 * in a buffer of its own; one spare byte in front of the text lets an
 * encoding tag be prepended without copying.
 *
 * Invariants: the byte after the text is 0 and the last byte of a
 * non-empty text is not; headroom is 1 until a tag was prepended, then 0;
 * allocated is the size of the separate buffer (0 inline), whose first
 * byte is the headroom byte.
 */
#pragma once

#include "common/orv_types.h"

enum : orv_uint32_t {
    ORV_FS_CLIENT_PATHNAME_INLINE_MAX = 64,
    ORV_FS_CLIENT_PATHNAME_VFS_MAX = 255, /* the longest name the VFS glue tags */
};

enum : orv_status_t {
    ORV_FS_CLIENT_E_PATHNAME_NO_ROOM_UTF8 = 2811, /* a UTF-8 tag with no headroom left */
    ORV_FS_CLIENT_E_PATHNAME_TOO_LONG = 6763,     /* "fs client: pathname/filename is too long" */
};

typedef struct orv_fs_client_llapi_pathname_s {
    orv_uint8_t *path; /* the text; starts with the tag once tagged */
    orv_uint32_t headroom;
    orv_uint32_t allocated;
    orv_uint32_t length; /* without the terminator */
    orv_uint8_t inline_room[ORV_FS_CLIENT_PATHNAME_INLINE_MAX + 4];
} orv_fs_client_llapi_pathname_t;
static_assert(sizeof(orv_fs_client_llapi_pathname_t) == 88, "the pathname record is 88 bytes");

/* 0 or 5; buf must not end with a 0 byte. The bytes are copied and
 * terminated. */
orv_status_t orv_fs_client_llapi_pathname_create_from_buf(const orv_uint8_t *buf, orv_uint32_t len,
                                                          orv_fs_client_llapi_pathname_t **out);
orv_status_t orv_fs_client_llapi_pathname_create(const char *name, orv_fs_client_llapi_pathname_t **out);
orv_status_t orv_fs_client_llapi_pathname_get_empty(orv_fs_client_llapi_pathname_t **out);
/* Room for size bytes in a record without a buffer; length becomes size. */
orv_status_t orv_fs_client_llapi_pathname_allocate_size(orv_fs_client_llapi_pathname_t *path, orv_uint32_t size);
/* Tag 5 (ASCII): 6763 above max_len, 2801 without headroom. */
orv_status_t orv_fs_client_llapi_pathname_unicodize_ascii_ext(orv_fs_client_llapi_pathname_t *path,
                                                              orv_uint32_t max_len);
/* Tag 1 (UTF-8): 6763 above max_len, 2811 without headroom. */
orv_status_t orv_fs_client_llapi_pathname_unicodize_utf8_ext(orv_fs_client_llapi_pathname_t *path,
                                                             orv_uint32_t max_len);
/* Tag 1 when the text is well-formed UTF-8, else tag 5: 6763 or 2801. */
orv_status_t orv_fs_client_llapi_pathname_unicodize_utf8_or_ascii_ext(orv_fs_client_llapi_pathname_t *path,
                                                                      orv_uint32_t max_len);
/* 1 when every byte is below 128 (or the text is empty), else 0. */
int orv_fs_client_llapi_pathname_is_safe_to_convert_ascii_to_utf8(const orv_fs_client_llapi_pathname_t *path);
/* Gives the record back and clears *pathp; a null record is 0. */
orv_status_t orv_fs_client_llapi_pathname_destroy(orv_fs_client_llapi_pathname_t **pathp);
/* The unicode hash of the tagged text without case folding; 0 when the
 * text does not hash. */
orv_uint32_t orv_fs_client_llapi_pathname_hash(const orv_fs_client_llapi_pathname_t *path);
/* A new record with the same text, up to its first 0 byte. */
orv_status_t orv_fs_client_llapi_pathname_dup(const orv_fs_client_llapi_pathname_t *path,
                                              orv_fs_client_llapi_pathname_t **out);

/* Freelist item procedures: an empty inline record; clean frees a buffer
 * still attached. */
orv_status_t orv_fs_client_freelist_llapi_pathname_init(void *item, void *rock);
void orv_fs_client_freelist_llapi_pathname_clean(void *item, void *rock);

/* Accounting (on while the flag is 1, its value at start). */
extern orv_uint32_t orv_fs_client_llapi_pathname_memory_accounting;
typedef struct orv_fs_client_llapi_pathname_usage_s {
    orv_int64_t records; /* records in use */
    orv_int64_t buffers; /* separate buffers in use */
    orv_int64_t bytes;   /* both, in bytes */
} orv_fs_client_llapi_pathname_usage_t;
void orv_fs_client_llapi_pathname_usage_get(orv_fs_client_llapi_pathname_usage_t *out);

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
orv_status_t orv_fs_client_llapi_pathname_init(void);
void orv_fs_client_llapi_pathname_shutdown(void);
void orv_fs_client_llapi_pathname_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_llapi_pathname_check_initted(void);
orv_status_t orv_fs_client_llapi_pathname_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_llapi_pathname_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_llapi_pathname_real_init(void);
void orv_fs_client_llapi_pathname_real_shutdown(void);
