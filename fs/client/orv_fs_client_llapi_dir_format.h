/*
 * The directory object: an 8-byte header (version, header_len) and, from
 * header_len on, whole entries back to back, none crossing a 4096-byte page
 * of the object. An entry is a 96-byte fixed part (orv_fs_dir_ent_v1_t's
 * wire form) and a name area; free space is an entry of type NONE. Every
 * reader applies the validity rules here to every entry it walks; format
 * errors are statuses (36, 6522), never assertions.
 */
#pragma once

#include <cstring>

#include "common/orv_fs_types_marshall.h"
#include "common/orv_types.h"
#include "common/orv_unicode.h"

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

/* The client object type of an entry type into *out: 0, or 36 above 12.
 * Entry type 6 (NONE) is free space, 0 and 9-12 are listed as unknown.
 * Inline, as the other checks every walk makes for every entry. */
inline orv_status_t orv_fs_client_llapi_parse_convert_dir_ent_type(orv_uint32_t type, orv_uint8_t *out)
{
    static constexpr orv_uint8_t client_type[ORV_FS_DIR_ENT_TYPE_MAX + 1] = {12, 1, 2, 3, 4, 5, 0, 6, 7, 12, 12, 12, 12};
    if (type > ORV_FS_DIR_ENT_TYPE_MAX)
        return ORV_FS_CLIENT_E_PARSE;
    *out = client_type[type];
    return ORV_OK;
}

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

/* The validity of an unmarshalled fixed part alone (no name check). */
inline orv_bool_t orv_fs_client_llapi_parse_dir_ent_fixed_is_valid(const orv_fs_dir_ent_v1_t *e)
{
    if (e->type < 1 || e->type > ORV_FS_DIR_ENT_TYPE_MAX || e->ent_time.ts_nsec > 999999999u)
        return ORV_FALSE;
    if (e->type == ORV_FS_DIR_ENT_NONE)
        return e->ent_len >= ORV_FS_DIR_ENT_FIXED_LEN && e->ent_len <= ORV_FS_DIR_PAGE_SIZE;
    return e->ent_len > ORV_FS_DIR_ENT_FIXED_LEN && e->ent_len <= ORV_FS_DIR_ENT_NAMED_MAX && e->name_len >= 1 &&
           e->name_len <= ORV_FS_DIR_ENT_NAME_MAX && (e->obj_id.dev_id >> 56) == ORV_FS_DIR_DEV_ID_TOP_BYTE;
}

inline orv_uint32_t orv_fs_client_llapi_dir_le32(const orv_uint8_t *p)
{
    return (orv_uint32_t)p[0] | (orv_uint32_t)p[1] << 8 | (orv_uint32_t)p[2] << 16 | (orv_uint32_t)p[3] << 24;
}

/* The offset of the first 0 byte of name[1, len), or len when there is
 * none; room (>= len) bytes from name are readable. Short names, the
 * usual ones, are scanned a word at a time without a library call. */
inline orv_uint32_t orv_fs_client_llapi_dir_find_nul(const orv_uint8_t *name, orv_uint32_t len, orv_uint32_t room)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr orv_uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    orv_uint32_t i = 1;
    for (; i < len && i + 8 <= room && i < 17; i += 8) {
        orv_uint64_t v;
        memcpy(&v, name + i, 8);
        const orv_uint64_t zero = (v - ones) & ~v & highs;
        if (zero != 0) {
            const orv_uint32_t at = i + (orv_uint32_t)__builtin_ctzll(zero) / 8;
            return at < len ? at : len;
        }
    }
    if (i >= len)
        return len;
    const void *nul = memchr(name + i, 0, len - i);
#else
    const void *nul = len > 1 ? memchr(name + 1, 0, len - 1u) : nullptr;
#endif
    return nul == nullptr ? len : (orv_uint32_t)(static_cast<const orv_uint8_t *>(nul) - name);
}

inline orv_status_t orv_fs_client_llapi_parse_peek_dir_ent(const orv_uint8_t *ent, orv_uint32_t avail,
                                                           orv_fs_client_llapi_dir_ent_peek_t *out)
{
    if (avail < ORV_FS_DIR_ENT_FIXED_LEN)
        return ORV_FS_CLIENT_E_PARSE;
    orv_fs_dir_ent_v1_t e;
    e.ent_len = orv_fs_client_llapi_dir_le32(ent);
    e.type = orv_fs_client_llapi_dir_le32(ent + 4);
    e.ent_time.ts_nsec = orv_fs_client_llapi_dir_le32(ent + 12);
    e.name_len = (orv_uint16_t)(ent[20] | ent[21] << 8);
    e.obj_id.dev_id = (orv_uint64_t)ent[31] << 56; /* only its top byte is checked */
    if (!orv_fs_client_llapi_parse_dir_ent_fixed_is_valid(&e))
        return ORV_FS_CLIENT_E_PARSE;
    out->ent_len = e.ent_len;
    out->type = e.type;
    out->name_bytes = 0;
    if (e.type == ORV_FS_DIR_ENT_NONE)
        return ORV_OK;
    /* The name: inside the page and a tagged string of 2 bytes or more,
     * terminated within name_len. */
    if (ORV_FS_DIR_ENT_FIXED_LEN + (orv_uint32_t)e.name_len > avail)
        return ORV_FS_CLIENT_E_PARSE;
    const orv_uint8_t *name = ent + ORV_FS_DIR_ENT_FIXED_LEN;
    orv_uint32_t bytes = 0;
    if (name[0] == ORV_UNICODE_ENC_UTF8 || name[0] == ORV_UNICODE_ENC_ASCII) {
        /* A one-byte terminator: found without decoding the text. */
        const orv_uint32_t at = orv_fs_client_llapi_dir_find_nul(name, e.name_len, avail - ORV_FS_DIR_ENT_FIXED_LEN);
        if (at >= e.name_len)
            return ORV_FS_CLIENT_E_PARSE;
        bytes = at + 1;
    } else if (orv_unicode_bytelen_fixed_buffer(name, &bytes, e.name_len) != ORV_OK) {
        return ORV_FS_CLIENT_E_PARSE;
    }
    /* The name lies in the entry's own name area, not in the next entry. */
    if (bytes < 2 || bytes > e.ent_len - ORV_FS_DIR_ENT_FIXED_LEN)
        return ORV_FS_CLIENT_E_PARSE;
    out->name_bytes = bytes;
    return ORV_OK;
}
