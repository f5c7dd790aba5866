/*
 * The access-control entry's 48-byte big-endian wire form (see the
 * header). The identity goes through its own codec; the two scalars follow
 * in network byte order.
 */
#include "common/orv_fs_ace_marshall.h"

#include <string.h>

#include "common/orv_codec_extern.h"
#include "common/orv_identity.h"

namespace {

constexpr size_t ORV_FS_ACE_PERMS_OFF = 40;
constexpr size_t ORV_FS_ACE_INFO_OFF = 44;

} // namespace

orv_status_t orv_fs_ace_t_marshall_any(const orv_fs_ace_t *in, orv_otw_t *out)
{
    /* The identity codec clears its own 40 bytes; a refused entry leaves
     * no stale bytes behind in the rest either. */
    memset(out + ORV_FS_ACE_PERMS_OFF, 0, sizeof(orv_fs_ace_t_otw_t) - ORV_FS_ACE_PERMS_OFF);
    orv_status_t st = orv_identity_t_marshall(&in->identity, out);
    if (st != ORV_OK)
        return st;
    orv_uint32_t perms = __builtin_bswap32(in->permissions);
    orv_uint16_t info = __builtin_bswap16(in->info);
    memcpy(out + ORV_FS_ACE_PERMS_OFF, &perms, sizeof(perms));
    memcpy(out + ORV_FS_ACE_INFO_OFF, &info, sizeof(info));
    return ORV_OK;
}

orv_status_t orv_fs_ace_t_unmarshall_any(const orv_otw_t *in, orv_fs_ace_t *out)
{
    memset(out, 0, sizeof(*out));
    orv_status_t st = orv_identity_t_unmarshall(in, &out->identity);
    if (st != ORV_OK)
        return st;
    orv_uint32_t perms;
    orv_uint16_t info;
    memcpy(&perms, in + ORV_FS_ACE_PERMS_OFF, sizeof(perms));
    memcpy(&info, in + ORV_FS_ACE_INFO_OFF, sizeof(info));
    out->permissions = __builtin_bswap32(perms);
    out->info = __builtin_bswap16(info);
    return ORV_OK;
}

namespace {

/* Entries compare by identity, then permissions, then info. */
orv_status_t orv_fs_ace_order(const orv_fs_ace_t *a, const orv_fs_ace_t *b, int *result)
{
    orv_status_t st = orv_identity_cmp(&a->identity, &b->identity, result);
    if (st != ORV_OK || *result != 0)
        return st;
    *result = a->permissions < b->permissions ? -1 : a->permissions > b->permissions ? 1 : 0;
    if (*result == 0)
        *result = a->info < b->info ? -1 : a->info > b->info ? 1 : 0;
    return ORV_OK;
}

} // namespace

const orv_codec_desc_t orv_fs_ace_t_codec_desc =
    orv_codec_extern_desc<orv_fs_ace_t, orv_fs_ace_t_marshall, orv_fs_ace_t_unmarshall>(
        "orv_fs_ace_t", sizeof(orv_fs_ace_t_otw_t), orv_codec_v_order<orv_fs_ace_t, orv_fs_ace_order>);
