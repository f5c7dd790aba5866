/*
 * The directory object's validity rules, version test and entry type
 * conversion. Pure functions over caller buffers; nothing here allocates.
 */
#include "fs/client/orv_fs_client_llapi_dir_format.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_unicode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"

namespace {

/* Client object types by entry type: 6 (NONE) is free space, 0 and 9-12
 * are listed as unknown. */
constexpr orv_uint8_t dir_ent_client_type[ORV_FS_DIR_ENT_TYPE_MAX + 1] = {12, 1, 2, 3, 4, 5, 0, 6, 7, 12, 12, 12, 12};

orv_uint32_t le32(const orv_uint8_t *p)
{
    return (orv_uint32_t)p[0] | (orv_uint32_t)p[1] << 8 | (orv_uint32_t)p[2] << 16 | (orv_uint32_t)p[3] << 24;
}

} // namespace

orv_status_t orv_fs_client_llapi_parse_convert_dir_ent_type(orv_uint32_t type, orv_uint8_t *out)
{
    if (type > ORV_FS_DIR_ENT_TYPE_MAX)
        return ORV_FS_CLIENT_E_PARSE;
    *out = dir_ent_client_type[type];
    return ORV_OK;
}

orv_status_t orv_fs_client_llapi_parse_check_version(orv_uint32_t obj_type, orv_uint32_t version)
{
    if (obj_type != ORV_FS_CLIENT_ORVNODE_TYPE_DIR || version > ORV_FS_DIR_VERSION_MAX)
        return ORV_FS_CLIENT_E_PARSE_VERSION;
    return ORV_OK;
}

orv_bool_t orv_fs_client_llapi_parse_version_is_compatible(const orv_fs_client_cache_orvnode_t *dir)
{
    return orv_fs_client_llapi_parse_check_version(dir->type, dir->attr.dir_version) == ORV_OK;
}

orv_status_t orv_fs_client_llapi_parse_read_version(const orv_uint8_t *page, orv_uint32_t len,
                                                    orv_uint16_t *version)
{
    if (len < 4)
        return ORV_FS_CLIENT_E_PARSE;
    *version = (orv_uint16_t)(page[0] | page[1] << 8);
    return ORV_OK;
}

orv_status_t orv_fs_client_llapi_parse_read_header(const orv_uint8_t *page, orv_uint32_t len,
                                                   orv_fs_dir_header_v1_t *header)
{
    if (len < ORV_FS_DIR_HEADER_LEN)
        return ORV_FS_CLIENT_E_PARSE;
    header->version = (orv_uint16_t)(page[0] | page[1] << 8);
    header->header_len = le32(page + 4);
    if (header->header_len < ORV_FS_DIR_HEADER_LEN || header->header_len > len ||
        header->header_len > ORV_FS_DIR_PAGE_SIZE)
        return ORV_FS_CLIENT_E_PARSE;
    return ORV_OK;
}

orv_bool_t orv_fs_client_llapi_parse_dir_ent_fixed_is_valid(const orv_fs_dir_ent_v1_t *e)
{
    if (e->type < 1 || e->type > ORV_FS_DIR_ENT_TYPE_MAX || e->ent_time.ts_nsec > 999999999u)
        return ORV_FALSE;
    if (e->type == ORV_FS_DIR_ENT_NONE)
        return e->ent_len >= ORV_FS_DIR_ENT_FIXED_LEN && e->ent_len <= ORV_FS_DIR_PAGE_SIZE;
    return e->ent_len > ORV_FS_DIR_ENT_FIXED_LEN && e->ent_len <= ORV_FS_DIR_ENT_NAMED_MAX && e->name_len >= 1 &&
           e->name_len <= ORV_FS_DIR_ENT_NAME_MAX && (e->obj_id.dev_id >> 56) == ORV_FS_DIR_DEV_ID_TOP_BYTE;
}

orv_status_t orv_fs_client_llapi_parse_read_dir_ent(const orv_uint8_t *ent, orv_uint32_t avail,
                                                    orv_fs_dir_ent_v1_t *out)
{
    orv_uint32_t bytes = 0;
    return orv_fs_client_llapi_parse_read_dir_ent_name(ent, avail, out, &bytes);
}

orv_status_t orv_fs_client_llapi_parse_peek_dir_ent(const orv_uint8_t *ent, orv_uint32_t avail,
                                                    orv_fs_client_llapi_dir_ent_peek_t *out)
{
    if (avail < ORV_FS_DIR_ENT_FIXED_LEN)
        return ORV_FS_CLIENT_E_PARSE;
    orv_fs_dir_ent_v1_t e;
    e.ent_len = le32(ent);
    e.type = le32(ent + 4);
    e.ent_time.ts_nsec = le32(ent + 12);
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
        const void *nul = e.name_len > 1 ? memchr(name + 1, 0, e.name_len - 1u) : nullptr;
        if (nul == nullptr)
            return ORV_FS_CLIENT_E_PARSE;
        bytes = (orv_uint32_t)(static_cast<const orv_uint8_t *>(nul) - name) + 1;
    } else if (orv_unicode_bytelen_fixed_buffer(name, &bytes, e.name_len) != ORV_OK) {
        return ORV_FS_CLIENT_E_PARSE;
    }
    if (bytes < 2)
        return ORV_FS_CLIENT_E_PARSE;
    out->name_bytes = bytes;
    return ORV_OK;
}

orv_status_t orv_fs_client_llapi_parse_read_dir_ent_name(const orv_uint8_t *ent, orv_uint32_t avail,
                                                         orv_fs_dir_ent_v1_t *out, orv_uint32_t *name_bytes)
{
    orv_fs_client_llapi_dir_ent_peek_t peek;
    *name_bytes = 0;
    orv_status_t rc = orv_fs_client_llapi_parse_peek_dir_ent(ent, avail, &peek);
    if (rc != ORV_OK)
        return rc;
    orv_fs_dir_ent_v1_t_unmarshall(ent, out);
    *name_bytes = peek.name_bytes;
    return ORV_OK;
}
