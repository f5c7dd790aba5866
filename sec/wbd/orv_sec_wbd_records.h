/*
 * The records the winbind client exchanges with the local identity daemon:
 * 1320-byte requests and 800-byte answers (plus length - 800 bytes of
 * extra data), host byte order, fields of different commands sharing
 * offsets; the daemon's 68-byte SID form and its 584-byte configuration.
 * Everything here is pure: the answer decoders read only the bytes they
 * are given and bound every copy by its field.
 */
#pragma once

#include <string.h>

#include "common/orv_identity.h"
#include "common/orv_types.h"

/* ---- sizes ---- */
inline constexpr orv_uint32_t ORV_SEC_WBD_REQ_LEN = 1320;
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_LEN = 800;
inline constexpr orv_uint32_t ORV_SEC_WBD_SID_LEN = 68;
inline constexpr orv_uint32_t ORV_SEC_WBD_SID_MAX_AUTHS = 15;
inline constexpr orv_uint32_t ORV_SEC_WBD_NAME_LEN = 256;
inline constexpr orv_uint32_t ORV_SEC_WBD_CONFIG_LEN = 584;

/* ---- request offsets ---- */
inline constexpr orv_uint32_t ORV_SEC_WBD_REQ_LENGTH = 0;
inline constexpr orv_uint32_t ORV_SEC_WBD_REQ_CMD = 4;
inline constexpr orv_uint32_t ORV_SEC_WBD_REQ_FLAGS = 8;
inline constexpr orv_uint32_t ORV_SEC_WBD_REQ_ID_KIND = 276;     /* commands 21, 23 */
inline constexpr orv_uint32_t ORV_SEC_WBD_REQ_MEMBER_NAME = 276; /* command 12 */
inline constexpr orv_uint32_t ORV_SEC_WBD_REQ_NAME = 284;        /* commands 17-20 */
inline constexpr orv_uint32_t ORV_SEC_WBD_REQ_UID = 540;
inline constexpr orv_uint32_t ORV_SEC_WBD_REQ_GID = 544;
inline constexpr orv_uint32_t ORV_SEC_WBD_REQ_RID = 548; /* command 16 */
inline constexpr orv_uint32_t ORV_SEC_WBD_REQ_SID = 556;
inline constexpr orv_uint32_t ORV_SEC_WBD_REQ_GID_TEXT = 788; /* command 12 */

/* ---- answer offsets ---- */
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_LENGTH = 0;
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_RESULT = 4;
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_IS_MEMBER = 8; /* command 12 */
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_CONFIG = 8;    /* command 13 */
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_BIDIR = 12;    /* commands 14, 15 */
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_NAME = 16;
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_VERSION = 268;
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_UID = 272;          /* commands 15, 19 */
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_GID = 276;          /* command 20 */
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_RID_IS_MEMBER = 284; /* command 16 */
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_SID = 288;          /* commands 14, 17, 18 */
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_NUM_SIDS = 356;     /* command 23 */
inline constexpr orv_uint32_t ORV_SEC_WBD_ANS_EXTRA_SLOT = 792;
static_assert(ORV_SEC_WBD_ANS_CONFIG + ORV_SEC_WBD_CONFIG_LEN <= ORV_SEC_WBD_ANS_EXTRA_SLOT);
static_assert(ORV_SEC_WBD_REQ_GID_TEXT + ORV_SEC_WBD_NAME_LEN <= ORV_SEC_WBD_REQ_LEN);

/* ---- commands, identity kinds, daemon results ---- */
typedef orv_uint32_t orv_sec_wbd_cmd_t;
enum : orv_sec_wbd_cmd_t {
    ORV_SEC_WBD_CMD_LIST_USERS = 1,
    ORV_SEC_WBD_CMD_LIST_GROUPS = 2,
    ORV_SEC_WBD_CMD_NAME_IN_GID = 12,
    ORV_SEC_WBD_CMD_CONFIG = 13,
    ORV_SEC_WBD_CMD_UID_TO_SID = 14,
    ORV_SEC_WBD_CMD_SID_TO_UID = 15,
    ORV_SEC_WBD_CMD_RID_IN_GROUP = 16,
    ORV_SEC_WBD_CMD_USER_TO_SID = 17,
    ORV_SEC_WBD_CMD_GROUP_TO_SID = 18,
    ORV_SEC_WBD_CMD_USER_TO_UID = 19,
    ORV_SEC_WBD_CMD_GROUP_TO_GID = 20,
    ORV_SEC_WBD_CMD_ID_TO_NAME = 21,
    ORV_SEC_WBD_CMD_USER_GROUPS = 23,
    ORV_SEC_WBD_CMD_SPARE = 26, /* the connection's spare element: never sent */
};
enum : orv_uint32_t {
    ORV_SEC_WBD_KIND_UID = 1,
    ORV_SEC_WBD_KIND_GID = 2,
    ORV_SEC_WBD_KIND_USER_SID = 3,
    ORV_SEC_WBD_KIND_GROUP_SID = 4,
};
enum : orv_uint32_t {
    ORV_SEC_WBD_RESULT_ERROR = 0,
    ORV_SEC_WBD_RESULT_NO_SUCH_ID = 2,
    ORV_SEC_WBD_RESULT_FAILURE = 5,
    ORV_SEC_WBD_RESULT_SUCCESS = 6,
};

/* ---- status codes of the winbind client ---- */
inline constexpr orv_status_t ORV_SEC_E_WBD_BAD_RESULT = 10013;
inline constexpr orv_status_t ORV_SEC_E_WBD_NO_SUCH_ID = 10025;
inline constexpr orv_status_t ORV_SEC_E_WBD_MISMATCH = 10037;
inline constexpr orv_status_t ORV_SEC_E_WBD_CONNECT = 10038;
inline constexpr orv_status_t ORV_SEC_E_WBD_TIMED_OUT = 10049;

/* The interface version the client speaks. */
inline constexpr const char *ORV_SEC_WBD_INTERFACE_VERSION = "81186";

/* The daemon's configuration: a copy of answer bytes 8 to 591. */
typedef struct orv_sec_wbd_config_info_s {
    orv_uint32_t unix_only; /* not 0: CIFS is not configured */
    char home_domain_name[ORV_SEC_WBD_NAME_LEN];
    char interface_version[ORV_SEC_WBD_NAME_LEN];
    orv_uint8_t home_domain_sid[ORV_SEC_WBD_SID_LEN]; /* daemon form */
} orv_sec_wbd_config_info_t;
static_assert(sizeof(orv_sec_wbd_config_info_t) == ORV_SEC_WBD_CONFIG_LEN, "configuration layout");

/* ---- field access (host order, any alignment) ---- */
inline orv_uint32_t orv_sec_wbd_get_u32(const orv_uint8_t *rec, orv_uint32_t off)
{
    orv_uint32_t v;
    memcpy(&v, rec + off, sizeof(v));
    return v;
}
inline void orv_sec_wbd_put_u32(orv_uint8_t *rec, orv_uint32_t off, orv_uint32_t v)
{
    memcpy(rec + off, &v, sizeof(v));
}

/* The SID forms: revision, count, authority and the counted
 * sub-authorities; 53 for more than 7 (the system form's limit). */
orv_status_t orv_sec_wbd_copy_sid_wbd_to_orv(const orv_uint8_t *wbd_sid, orv_sid_t *sid);
orv_status_t orv_sec_wbd_copy_sid_orv_to_wbd(const orv_sid_t *sid, orv_uint8_t *wbd_sid);

/* Copies a text field of field_len bytes (which need not hold a
 * terminator) into buf of size bytes, cut to fit and always terminated. */
void orv_sec_wbd_copy_name(const orv_uint8_t *field, orv_uint32_t field_len, char *buf, orv_uint32_t size);
/* Writes name into a request's field_len-byte field: at most
 * field_len - 1 characters, the rest zero. */
void orv_sec_wbd_put_name(orv_uint8_t *field, orv_uint32_t field_len, const char *name);

/* The daemon's result code as a status: 6 is 0, 2 is 10025, 0 and 5 are
 * 10013, any other is logged and 7. */
orv_status_t orv_sec_wbd_map_result(orv_uint32_t result);
/* An answer's length word is acceptable when 800 <= length <= max_len. */
inline bool orv_sec_wbd_answer_length_ok(orv_uint32_t length, orv_uint32_t max_len)
{
    return length >= ORV_SEC_WBD_ANS_LEN && length <= max_len;
}

/* The unix group SID S-1-22-2-g: gid g. */
bool orv_sec_wbd_sid_is_unix_group(const orv_sid_t *sid, orv_uint32_t *gid);
