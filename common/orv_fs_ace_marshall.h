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

/* Entries of the 32-bit identity kinds (nearly every entry of an ACL,
 * which the generated array codec takes entry by entry) go inline, as
 * whole words with the bytes and results of the identity codec; the other
 * kinds go through it. */
inline orv_status_t orv_fs_ace_t_marshall(const orv_fs_ace_t *in, orv_otw_t *out)
{
    if (!orv_identity_value32_kind(in->identity.type))
        return orv_fs_ace_t_marshall_any(in, out);
    orv_codec_put_words(out, (orv_uint64_t)__builtin_bswap32(in->identity.u.uid) << 32 |
                                 __builtin_bswap32(in->identity.type),
                        0);
    orv_codec_put_words(out + 16, 0, 0);
    orv_codec_put_words(out + 32, 0,
                        (orv_uint64_t)__builtin_bswap16(in->info) << 32 | __builtin_bswap32(in->permissions));
    return ORV_OK;
}

inline orv_status_t orv_fs_ace_t_unmarshall(const orv_otw_t *in, orv_fs_ace_t *out)
{
    orv_uint64_t head, tail;
    memcpy(&head, in, sizeof(head));
    memcpy(&tail, in + 40, sizeof(tail));
    const orv_identity_type_t type = __builtin_bswap32((orv_uint32_t)head);
    if (!orv_identity_value32_kind(type))
        return orv_fs_ace_t_unmarshall_any(in, out);
    /* The record as seven whole words, its padding cleared. */
    static_assert(offsetof(orv_fs_ace_t, identity.u) == 8, "orv_fs_ace_t layout");
    orv_uint8_t *p = (orv_uint8_t *)out;
    orv_codec_put_words(p, type, __builtin_bswap32((orv_uint32_t)(head >> 32)));
    orv_codec_put_words(p + 16, 0, 0);
    orv_codec_put_words(p + 32, 0, 0);
    const orv_uint64_t last = (orv_uint64_t)__builtin_bswap16((orv_uint16_t)(tail >> 32)) << 32 |
                              __builtin_bswap32((orv_uint32_t)tail);
    memcpy(p + 48, &last, sizeof(last));
    return ORV_OK;
}

/* For the generic receive and send paths and the fuzz targets. */
extern const orv_codec_desc_t orv_fs_ace_t_codec_desc;
