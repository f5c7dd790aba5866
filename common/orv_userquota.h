/*
 * User quotas: which state a quota key may take, the names of the quota
 * states and flags in both directions, the comparisons of limits and
 * e-mail information, the log form of an entry, and the allocators of the
 * quota records. The records and their codecs are in
 * common/orv_userquota_wire.h. Plain functions without state.
 *
 * The identity of a key decides its kind: a user key has identity type 1,
 * 2 or 3 (or 0 with the unknown kind "user"), a group key type 4, 5 or 6
 * (or 0 with "group"), a volume key type 0 with "volume".
 */
#pragma once

#include "common/orv_log.h"
#include "common/orv_userquota_wire.h"

enum : orv_userquota_state_t {
    ORV_USERQUOTA_STATE_INVALID = 0,
    ORV_USERQUOTA_STATE_DISABLE = 1,
    ORV_USERQUOTA_STATE_REPORT = 2,
    ORV_USERQUOTA_STATE_ENFORCE = 3,
    ORV_USERQUOTA_STATE_INHERIT = 4,
};

enum : orv_userquota_flags_t {
    ORV_USERQUOTA_FLAGS_REFRESH_PENDING = 0x1,
    ORV_USERQUOTA_FLAGS_REFRESHING = 0x2,
    ORV_USERQUOTA_FLAGS_MARK_DELETE = 0x4,
};

/* Limit values: 0 inherits the limit, the largest signed 64-bit number
 * means no limit. */
inline constexpr orv_uint64_t ORV_USERQUOTA_LIMIT_INHERIT = 0;
inline constexpr orv_uint64_t ORV_USERQUOTA_LIMIT_UNLIMITED = 0x7fffffffffffffffull;

/* Whether a key may take state: user and group keys only "disable"; a
 * volume key 1 to 4, but not "inherit" for object group 0; any other
 * identity nothing. */
orv_bool_t orv_userquota_state_assignment_valid(const orv_userquota_key_t *key, orv_userquota_state_t state);

/* "invalid", "disable", "report", "enforce", "inherit"; "(invalid)". */
const char *orv_userquota_state_to_string(orv_userquota_state_t state);
/* The state named by str ignoring case: 0, or 8 with *out_state 0. */
orv_status_t orv_userquota_state_string_to_state(const char *str, orv_userquota_state_t *out_state);
/* "refresh_pending-mark_delete-" style text in buf; "(none)" for 0;
 * unknown bits as "(unknown_flags 0x..)". Returns buf. */
const char *orv_userquota_flags_set_to_string(orv_userquota_flags_t set, char *buf, orv_uint32_t bufsize);
/* Parses that text ("(none)", names and numbers separated by "-"): 0 with
 * the set, or 1 with *out_flags 0 after logging each bad token. */
orv_status_t orv_userquota_flags_string_to_set(const char *flags_str, orv_userquota_flags_t *out_flags);

/* Orders the e-mail texts: an empty array and the single byte 0 are equal
 * (diffbuf untouched); otherwise the shorter prefix or the smaller first
 * differing byte first, with "size" or "data[<index>]" in diffbuf. */
orv_status_t orv_userquota_email_info_arr_a_cmp_full(const orv_userquota_email_info_arr_a *item1,
                                                     const orv_userquota_email_info_arr_a *item2, int *cmp,
                                                     char *diffbuf, size_t diffbuf_len);

/* The entry, one line per field under the prefix. */
void orv_userquota_info_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                              const orv_userquota_info_t *info);

/* ---- allocators: one record (allocated when *the_struct is NULL) and one
 * block for the e-mail bytes; the key's identity kind and the e-mail count
 * set, everything else zero. 5 out of memory (also for a NULL the_struct,
 * when the working copy cannot be had), 7 for a NULL the_struct, 2030
 * above 1024 bytes; an identity kind above 8 panics. */
orv_status_t orv_userquota_info_t_alloc(orv_identity_type_t key_ident_type, orv_rpc_arrdim_t email_info_size,
                                        orv_userquota_info_t **the_struct);
orv_status_t orv_userquota_set_one_t_alloc(orv_identity_type_t key_ident_type, orv_rpc_arrdim_t email_info_size,
                                           orv_userquota_set_one_t **the_struct);
/* _size elements (2030 above 58) taking each template element's key
 * identity kind and e-mail count; the element records and then their
 * e-mail bytes in one block. */
orv_status_t orv_userquota_info_arr_a_alloc(orv_rpc_arrdim_t _size, const orv_userquota_info_t *_data,
                                            orv_userquota_info_arr_a **the_struct);
orv_status_t orv_userquota_set_one_arr_a_alloc(orv_rpc_arrdim_t _size, const orv_userquota_set_one_t *_data,
                                               orv_userquota_set_one_arr_a **the_struct);
