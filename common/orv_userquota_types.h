/*
 * The user-quota key: an object group and the identity whose quota it is.
 * Its 48-byte wire form is hand-written because the identity inside
 * travels big-endian: 0-3 the group (native order), 4-43 the identity's
 * 40-byte form, 44-47 zero (ignored when read).
 */
#pragma once

#include "common/orv_identity_types.h"

typedef struct orv_userquota_key_s {
    orv_stor_obj_grp_id_t grp_id;
    orv_identity_t ident;
} orv_userquota_key_t;
static_assert(sizeof(orv_userquota_key_t) == 56 && offsetof(orv_userquota_key_t, ident) == 8,
              "orv_userquota_key_t layout");

typedef orv_otw_t orv_userquota_key_t_otw_t[48];

/* The identity codec's status: 7 for an identity type above 8, 53 for a
 * SID of more than 7 sub-authorities (both logged by it). */
orv_status_t orv_userquota_key_t_marshall(const orv_userquota_key_t *in, orv_otw_t *out);
orv_status_t orv_userquota_key_t_unmarshall(const orv_otw_t *in, orv_userquota_key_t *out);

extern const orv_codec_desc_t orv_userquota_key_t_codec_desc;
