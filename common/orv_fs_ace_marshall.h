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

orv_status_t orv_fs_ace_t_marshall(const orv_fs_ace_t *in, orv_otw_t *out);
orv_status_t orv_fs_ace_t_unmarshall(const orv_otw_t *in, orv_fs_ace_t *out);

/* For the generic receive and send paths and the fuzz targets. */
extern const orv_codec_desc_t orv_fs_ace_t_codec_desc;
