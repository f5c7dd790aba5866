/*
 * The access-control entry and its hand-written 48-byte big-endian wire
 * form, which the generated ACL array codec (common/orv_fs_types_marshall
 * .wire declares the entry extern) calls for every element.
 *
 * Wire form: 0-39 the identity in its 40-byte form; 40-43 permissions and
 * 44-45 info, both big-endian; 46-47 zero. The codecs return the identity
 * codec's failure (7 for a kind above 8, 53 for a security identifier with
 * too many sub-authorities); unmarshalling clears the entry first, so a
 * failure leaves zeros.
 */
#pragma once

#include "common/orv_identity_types.h"

/* The permission bits of an entry (the letters are in fs/common/orv_fs_acl.h). */
typedef orv_uint32_t orv_acl_permission_t;
/* Low byte: the entry's kind; high byte: its flags. */
typedef orv_uint16_t orv_fs_ace_info_t;

typedef struct orv_fs_ace_s {
    orv_identity_t identity;
    orv_acl_permission_t permissions;
    orv_fs_ace_info_t info;
} orv_fs_ace_t;

static_assert(sizeof(orv_fs_ace_t) == 56 && offsetof(orv_fs_ace_t, permissions) == 48 &&
                  offsetof(orv_fs_ace_t, info) == 52,
              "orv_fs_ace_t layout");

typedef orv_otw_t orv_fs_ace_t_otw_t[48];

/* The codecs of every kind of identity. */
orv_status_t orv_fs_ace_t_marshall_any(const orv_fs_ace_t *in, orv_otw_t *out);
orv_status_t orv_fs_ace_t_unmarshall_any(const orv_otw_t *in, orv_fs_ace_t *out);

/* The kinds whose identity is one 32-bit value (unknown, the uids and the
 * gids): nearly every entry of an ACL, which the generated array codec
 * takes entry by entry, so these go inline, with the bytes and results of
 * the identity codec; the other kinds go through it. */
inline bool orv_fs_ace_value32_kind(orv_identity_type_t type)
{
    return type < 32 && ((1u << ORV_IDENTITY_TYPE_UNKNOWN | 1u << ORV_IDENTITY_TYPE_UID |
                          1u << ORV_IDENTITY_TYPE_ORV_UID | 1u << ORV_IDENTITY_TYPE_GID |
                          1u << ORV_IDENTITY_TYPE_ORV_GID) >> type & 1u) != 0;
}

inline orv_status_t orv_fs_ace_t_marshall(const orv_fs_ace_t *in, orv_otw_t *out)
{
    if (!orv_fs_ace_value32_kind(in->identity.type))
        return orv_fs_ace_t_marshall_any(in, out);
    orv_uint32_t words[2] = {__builtin_bswap32(in->identity.type), __builtin_bswap32(in->identity.u.uid)};
    orv_uint32_t perms = __builtin_bswap32(in->permissions);
    orv_uint16_t info = __builtin_bswap16(in->info);
    memset(out, 0, sizeof(orv_fs_ace_t_otw_t));
    memcpy(out, words, sizeof(words));
    memcpy(out + 40, &perms, sizeof(perms));
    memcpy(out + 44, &info, sizeof(info));
    return ORV_OK;
}

inline orv_status_t orv_fs_ace_t_unmarshall(const orv_otw_t *in, orv_fs_ace_t *out)
{
    orv_uint32_t words[2];
    memcpy(words, in, sizeof(words));
    orv_identity_type_t type = __builtin_bswap32(words[0]);
    if (!orv_fs_ace_value32_kind(type))
        return orv_fs_ace_t_unmarshall_any(in, out);
    orv_uint32_t perms;
    orv_uint16_t info;
    memcpy(&perms, in + 40, sizeof(perms));
    memcpy(&info, in + 44, sizeof(info));
    memset(out, 0, sizeof(*out));
    out->identity.type = type;
    out->identity.u.uid = __builtin_bswap32(words[1]);
    out->permissions = __builtin_bswap32(perms);
    out->info = __builtin_bswap16(info);
    return ORV_OK;
}

/* For the generic receive and send paths and the fuzz targets. */
extern const orv_codec_desc_t orv_fs_ace_t_codec_desc;
