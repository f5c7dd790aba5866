/*
 * The directory object: an 8-byte header (version, header_len) and, from
 * header_len on, whole entries back to back, none crossing a 4096-byte page
 * of the object. An entry is a 96-byte fixed part (orv_fs_dir_ent_v1_t's
 * wire form) and a name area; free space is an entry of type NONE. Every
 * reader applies the validity rules here to every entry it walks; format
 * errors are statuses (36, 6522), never assertions.
 */
#pragma once

#include "common/orv_fs_types_marshall.h"
#include "common/orv_types.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;

/* Entry types (orv_fs_dir_ent_type_t). */
enum : orv_uint32_t {
    ORV_FS_DIR_ENT_UNKNOWN = 0,
    ORV_FS_DIR_ENT_DIR = 1,
    ORV_FS_DIR_ENT_FILE = 2,
    ORV_FS_DIR_ENT_SYMLINK = 3,
    ORV_FS_DIR_ENT_DEV_BLK = 4,
    ORV_FS_DIR_ENT_DEV_CHR = 5,
    ORV_FS_DIR_ENT_NONE = 6,
    ORV_FS_DIR_ENT_FIFO = 7,
    ORV_FS_DIR_ENT_SOCKET = 8,
    ORV_FS_DIR_ENT_TYPE_MAX = 12,
};

enum : orv_uint32_t {
    ORV_FS_DIR_PAGE_SIZE = 4096,
    ORV_FS_DIR_HEADER_LEN = 8,      /* the header's own bytes */
    ORV_FS_DIR_ENT_FIXED_LEN = 96,  /* the fixed part before the name area */
    ORV_FS_DIR_ENT_NAMED_MAX = 608, /* the longest entry with a name */
    ORV_FS_DIR_ENT_NAME_MAX = 512,
    ORV_FS_DIR_VERSION_MAX = 2,     /* versions 0 to 2 share this layout */
    ORV_FS_DIR_DEV_ID_TOP_BYTE = 2, /* the top byte of a named object's device id */
    ORV_FS_DIR_CLIENT_TYPE_NONE = 0,
    ORV_FS_DIR_CLIENT_TYPE_UNKNOWN = 12,
};
/* The fixed part is the entry's wire form; its last 4 bytes (92-95) are
 * reserved: a writer keeps them as found. */
static_assert(sizeof(orv_fs_dir_ent_v1_t_otw_t) == ORV_FS_DIR_ENT_FIXED_LEN);
enum : orv_uint32_t { ORV_FS_DIR_ENT_WRITTEN_LEN = 92 };

enum : orv_status_t {
    ORV_FS_CLIENT_E_PARSE = 36,               /* "Error parsing the input buffer" */
    ORV_FS_CLIENT_E_PARSE_PAGE_BREAK = 6521,  /* "fs client: parser past page break, ..." */
    ORV_FS_CLIENT_E_PARSE_VERSION = 6522,     /* "fs client: parser is trying to parse header with wrong version" */
    ORV_FS_CLIENT_E_PARSE_STATAHEADS = 6523,  /* "fs client: parser is launching stataheads" */
    ORV_FS_CLIENT_E_DIR_INVALIDATE_ALL = 6527, /* "fs client: invalidate the whole caching directory ..." */
    ORV_FS_CLIENT_E_DIR_INVALIDATE_BUFS = 6528, /* "fs client: invalidate only the directory buffers" */
};

/* The client object type of an entry type into *out: 0, or 36 above 12. */
orv_status_t orv_fs_client_llapi_parse_convert_dir_ent_type(orv_uint32_t type, orv_uint8_t *out);

/* Whether a directory node can be parsed: type directory and a remembered
 * version below 3. */
orv_bool_t orv_fs_client_llapi_parse_version_is_compatible(const orv_fs_client_cache_orvnode_t *dir);

/* 0 when a node of client type obj_type with that version can be parsed,
 * else 6522. */
orv_status_t orv_fs_client_llapi_parse_check_version(orv_uint32_t obj_type, orv_uint32_t version);

/* The version at offset 0 of a first page (len >= 4, else 36). */
orv_status_t orv_fs_client_llapi_parse_read_version(const orv_uint8_t *page, orv_uint32_t len,
                                                    orv_uint16_t *version);
/* The header of a first page: 36 when the page is shorter than 8 bytes or
 * header_len is below 8 or past the page (len). */
orv_status_t orv_fs_client_llapi_parse_read_header(const orv_uint8_t *page, orv_uint32_t len,
                                                   orv_fs_dir_header_v1_t *header);

/* Unmarshals the fixed part at ent (avail bytes from it to the end of the
 * page, at least 96) and checks it: 0 valid, 36 not. A named entry's name
 * must lie within avail and be a tagged string of at least 2 bytes. */
orv_status_t orv_fs_client_llapi_parse_read_dir_ent(const orv_uint8_t *ent, orv_uint32_t avail,
                                                    orv_fs_dir_ent_v1_t *out);
/* The same, with the name's byte length (tag and terminator; 0 for free
 * space) into *name_bytes. */
orv_status_t orv_fs_client_llapi_parse_read_dir_ent_name(const orv_uint8_t *ent, orv_uint32_t avail,
                                                         orv_fs_dir_ent_v1_t *out, orv_uint32_t *name_bytes);
/* The fields every walk needs, read in place and checked like the whole
 * entry (0 or 36); the rest waits for an entry that is acted on. */
typedef struct orv_fs_client_llapi_dir_ent_peek_s {
    orv_uint32_t ent_len;
    orv_uint32_t type;
    orv_uint32_t name_bytes; /* the name's tagged length; 0 for free space */
} orv_fs_client_llapi_dir_ent_peek_t;
orv_status_t orv_fs_client_llapi_parse_peek_dir_ent(const orv_uint8_t *ent, orv_uint32_t avail,
                                                    orv_fs_client_llapi_dir_ent_peek_t *out);
/* The validity of an unmarshalled fixed part alone (no name check). */
orv_bool_t orv_fs_client_llapi_parse_dir_ent_fixed_is_valid(const orv_fs_dir_ent_v1_t *e);
