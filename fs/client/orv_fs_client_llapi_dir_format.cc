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

orv_uint32_t le32(const orv_uint8_t *p) { return orv_fs_client_llapi_dir_le32(p); }

} // namespace

// Both conditions give the same status: a directory of version 3 and a plain file of version 0 are
// each refused with 6522.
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

// The version is little-endian, so bytes 02 00 give 2. It is not compared with the supported
// maximum here, and *version is left alone when the page is too short.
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
    // The header length is stored before it is checked, so *header is meaningful only on a 0
    // return. In a 4096-byte page 8 and 4096 pass, while 7 and 4097 fail.
    if (header->header_len < ORV_FS_DIR_HEADER_LEN || header->header_len > len ||
        header->header_len > ORV_FS_DIR_PAGE_SIZE)
        return ORV_FS_CLIENT_E_PARSE;
    return ORV_OK;
}

orv_status_t orv_fs_client_llapi_parse_read_dir_ent(const orv_uint8_t *ent, orv_uint32_t avail,
                                                    orv_fs_dir_ent_v1_t *out)
{
    orv_uint32_t bytes = 0;
    return orv_fs_client_llapi_parse_read_dir_ent_name(ent, avail, out, &bytes);
}

// The peek does all the checking, including the 96 bytes the unmarshal needs, so *out is written
// only for a valid entry. For an entry of length 100 whose name area holds a tag, two letters and
// a terminator, *name_bytes becomes 4; on failure it is 0.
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
