/*
 * The identity and security-identifier records and their hand-written
 * 40- and 36-byte big-endian wire forms, which every generated codec that
 * holds an identity calls (common/orv_identity.wire declares them extern).
 *
 * Invariants:
 * - type selects the arm of u; a type above 8 is invalid everywhere and
 *   the codecs refuse it with 7;
 * - a security identifier counts at most 7 sub-authorities (53 above);
 * - the wire forms are big-endian and every byte no arm covers is zero;
 * - both codecs clear their output first, so a failure leaves zeros.
 */
#pragma once

#include "common/orv_brick_wire.h"
#include "common/orv_codec.h"
#include "common/orv_types_wire.h"

typedef orv_uint32_t orv_identity_type_t;
enum : orv_identity_type_t {
    ORV_IDENTITY_TYPE_UNKNOWN = 0,
    ORV_IDENTITY_TYPE_UID = 1,
    ORV_IDENTITY_TYPE_USER_SID = 2,
    ORV_IDENTITY_TYPE_ORV_UID = 3,
    ORV_IDENTITY_TYPE_GID = 4,
    ORV_IDENTITY_TYPE_GROUP_SID = 5,
    ORV_IDENTITY_TYPE_ORV_GID = 6,
    ORV_IDENTITY_TYPE_MGR_ID = 7,
    ORV_IDENTITY_TYPE_BLADE_SERIAL = 8,
    ORV_IDENTITY_TYPE_MAX = 8,
};

/* What an identity of no known kind stands for (other values unnamed). */
typedef orv_uint32_t orv_identity_unknown_type_t;
enum : orv_identity_unknown_type_t {
    ORV_IDENTITY_UNKNOWN_NULL = 0,
    ORV_IDENTITY_UNKNOWN_USER = 1,
    ORV_IDENTITY_UNKNOWN_GROUP = 2,
    ORV_IDENTITY_UNKNOWN_VOLUME = 3,
};

inline constexpr orv_uint8_t ORV_SID_MAX_SUB_AUTHS = 7;

typedef orv_uint8_t orv_id_auth_t[6];   /* a 48-bit number, most significant byte first */
typedef orv_uint32_t orv_sub_auths_t[ORV_SID_MAX_SUB_AUTHS];

typedef struct orv_sid_s {
    orv_uint8_t sid_rev_num;
    orv_uint8_t num_auths; /* the first num_auths sub_auths count */
    orv_id_auth_t id_auth;
    orv_sub_auths_t sub_auths;
} orv_sid_t;

typedef struct orv_identity_s {
    orv_identity_type_t type;
    union orv_identity_u {
        orv_identity_unknown_type_t unknown;
        orv_uint32_t uid;
        orv_sid_t user_sid;
        orv_uint32_t orv_uid;
        orv_uint32_t gid;
        orv_sid_t group_sid;
        orv_uint32_t orv_gid;
        orv_mgr_id_t mgr_id;
        orv_brick_serial_t blade_serial;
    } u;
} orv_identity_t;

static_assert(sizeof(orv_sid_t) == 36 && offsetof(orv_sid_t, sub_auths) == 8, "orv_sid_t layout");
static_assert(sizeof(orv_identity_t) == 48 && offsetof(orv_identity_t, u) == 8, "orv_identity_t layout");

typedef orv_otw_t orv_identity_t_otw_t[40];
typedef orv_otw_t orv_sid_t_otw_t[36];

/* The 40-byte form: 0-3 type; from 4 the arm (32-bit values, a security
 * identifier, the 64-bit manager id, or the 32 serial bytes). 7 for a type
 * above 8 and 53 for a security identifier with more than 7
 * sub-authorities, both logged as "identity(%s:%d): ~E\n". */
orv_status_t orv_identity_t_marshall_any(const orv_identity_t *in, orv_otw_t *out);
orv_status_t orv_identity_t_unmarshall_any(const orv_otw_t *in, orv_identity_t *out);

/* The kinds whose arm is one 32-bit value (unknown, the uids and the
 * gids), a bit each. */
constexpr orv_uint32_t ORV_IDENTITY_VALUE32_KINDS = 1u << ORV_IDENTITY_TYPE_UNKNOWN | 1u << ORV_IDENTITY_TYPE_UID |
                                                    1u << ORV_IDENTITY_TYPE_ORV_UID | 1u << ORV_IDENTITY_TYPE_GID |
                                                    1u << ORV_IDENTITY_TYPE_ORV_GID;

inline bool orv_identity_value32_kind(orv_identity_type_t type)
{
    return type < 32 && (ORV_IDENTITY_VALUE32_KINDS >> type & 1u) != 0;
}

/* Those kinds inline, as whole words (the owner and group of every
 * attribute set, the entries of every ACL); the others out of line. */
inline orv_status_t orv_identity_t_marshall(const orv_identity_t *in, orv_otw_t *out)
{
    if (!orv_identity_value32_kind(in->type))
        return orv_identity_t_marshall_any(in, out);
    orv_codec_put_words(out, (orv_uint64_t)__builtin_bswap32(in->u.uid) << 32 | __builtin_bswap32(in->type), 0);
    orv_codec_put_words(out + 16, 0, 0);
    memset(out + 32, 0, 8);
    return ORV_OK;
}

inline orv_status_t orv_identity_t_unmarshall(const orv_otw_t *in, orv_identity_t *out)
{
    orv_uint64_t head;
    memcpy(&head, in, sizeof(head));
    const orv_identity_type_t type = __builtin_bswap32((orv_uint32_t)head);
    if (!orv_identity_value32_kind(type))
        return orv_identity_t_unmarshall_any(in, out);
    orv_uint8_t *p = (orv_uint8_t *)out;
    orv_codec_put_words(p, type, __builtin_bswap32((orv_uint32_t)(head >> 32)));
    orv_codec_put_words(p + 16, 0, 0);
    orv_codec_put_words(p + 32, 0, 0);
    return ORV_OK;
}

/* The 36-byte form: revision, count, the 6 authority bytes, then the first
 * num_auths sub-authorities; bytes after them are not written. 53 (logged)
 * for a count above 7. Unmarshalling clears the record first. */
orv_status_t orv_sid_t_marshall(const orv_sid_t *in, orv_otw_t *out);
orv_status_t orv_sid_t_unmarshall(const orv_otw_t *in, orv_sid_t *out);

/* Descriptors of the two codecs (the identity's compares through
 * orv_identity_cmp), for the generic receive and send paths. */
extern const orv_codec_desc_t orv_identity_t_codec_desc;
extern const orv_codec_desc_t orv_sid_t_codec_desc;
