/*
 * Identities: who acts or is named in an access rule, a credential, a
 * quota key or a log line. The built-in identities, predicates, hashing,
 * ordering, the text forms in both directions (tagged ASCII strings: the
 * tag byte 5, the text, a terminator) and the group lists that travel with
 * a caller's credentials. The records and their big-endian wire forms are
 * in common/orv_identity_types.h, the group lists' generated families in
 * common/orv_identity_wire.h.
 *
 * Everything here is reentrant except the name lookups, which the platform
 * layer serialises. Codec, hash and comparison failures log
 * "identity(%s:%d): ~E\n" once; text functions and predicates never log.
 */
#pragma once

#include "common/orv_identity_types.h"
#include "common/orv_identity_wire.h"

/* The tag byte that starts every identity text (tagged US-ASCII). */
inline constexpr char ORV_IDENTITY_TEXT_TAG = 5;
/* Kinds of group list. */
enum : orv_user_groups_type_t {
    ORV_USER_GROUPS_TYPE_NONE = 0,
    ORV_USER_GROUPS_TYPE_UNIX = 1,
    ORV_USER_GROUPS_TYPE_WIN = 2,
};
/* The longest user or group name that "u:" and "g:" texts carry. */
inline constexpr size_t ORV_IDENTITY_NAME_MAX = 48;

/* ---- built-in identities: getters write type and value only (the caller
 * clears the record); testers store 1 or 0 in *result and return 0. */

void orv_identity_get_everyone_group(orv_identity_t *identity);     /* orv_gid 1 */
void orv_identity_get_temp_primary_group(orv_identity_t *identity); /* orv_gid 2 */
void orv_identity_get_cifs_admin_group(orv_identity_t *identity);   /* orv_gid 3 */
void orv_identity_get_temp_owner(orv_identity_t *identity);         /* orv_uid 1 */
orv_status_t orv_identity_is_everyone_group(const orv_identity_t *identity, orv_bool_t *result);
orv_status_t orv_identity_is_temp_primary_group(const orv_identity_t *identity, orv_bool_t *result);
orv_status_t orv_identity_is_cifs_admin_group(const orv_identity_t *identity, orv_bool_t *result);
orv_status_t orv_identity_is_temp_owner(const orv_identity_t *identity, orv_bool_t *result);
/* Cleared, then the uid of the host user "nobody" (type 1); 46 when the
 * host has none. */
orv_status_t orv_identity_get_nobody_identity(orv_identity_t *identity);

/* ---- predicates */

orv_bool_t orv_identity_is_user(const orv_identity_t *identity);          /* types 1-3 */
orv_bool_t orv_identity_is_group(const orv_identity_t *identity);         /* types 4-6 */
orv_bool_t orv_identity_is_user_or_group(const orv_identity_t *identity); /* types 1-6 */
/* Value 0 of types 1, 3, 4 and 6; a user SID ending in 500; a group SID
 * ending in 513. */
orv_bool_t orv_identity_is_root(const orv_identity_t *identity);

/* ---- host names and native ids */

/* Cleared, then name looked up as a user (type 1) or a group (type 4);
 * 7 for any other type, 45 when the host does not know the name. */
orv_status_t orv_identity_fill_native_id_by_name(const char *name, orv_identity_type_t type,
                                                 orv_identity_t *identity);
/* Cleared, then type 1 or 4 from the 32-bit id at native_id, type 2 or 5
 * from the orv_sid_t there; 7 (logged) for any other type. */
orv_status_t orv_identity_native_id_to_identity(orv_identity_type_t type, const void *native_id,
                                                orv_identity_t *identity);

/* ---- hashing and ordering */

/* The hash of the SID's head and its num_auths sub-authorities; 53 (logged)
 * for more than 7. */
orv_status_t orv_identity_sid_hash(const orv_sid_t *sid, orv_uint32_t *hash);
/* A hash that equal identities share; 7 (logged) for a type above 8. */
orv_status_t orv_identity_hash(const orv_identity_t *identity, orv_uint32_t *hash);
/* *result -1, 0 or 1: revision, count and authority bytes first, then the
 * sub-authorities; 53 (logged) for equal heads counting more than 7. */
orv_status_t orv_identity_sid_cmp(const orv_sid_t *a, const orv_sid_t *b, int *result);
/* *result -1, 0 or 1: by type, then by value; 7 (logged, no result) when
 * either type is above 8. */
orv_status_t orv_identity_cmp(const orv_identity_t *a, const orv_identity_t *b, int *result);
/* *result -1, 0 or 1: by list type, then count, then member by member;
 * 62 for a list of more than 33, 7 for an unknown list type. */
orv_status_t orv_user_groups_cmp(const orv_user_groups_t *a, const orv_user_groups_t *b, int *result);

/* ---- text */

/* Plain "S-<rev>-<authority>-<sub>..." in decimal; 22 when cut, 53 for a
 * count above 7 (after the authority is written). */
orv_status_t orv_sid_to_string(const orv_sid_t *sid, char *buf, int size);
/* Tagged "uid:0", "user_sid:S-1-5-...", "unknown:null", "mgr:0x...(RM)",
 * "blade:<serial>"; 7 for a null buffer or identity, or a type above 8
 * ("(bad identity type)"); 22 for size below 2 or a cut text. */
orv_status_t orv_identity_to_string(const orv_identity_t *identity, char *buf, int size);
/* Tagged "none", "no gids", "gids:1,2", "no group sids",
 * "group_sids:<identity>,<identity>"; 7 for a null buffer or an unknown
 * list type, 22 as above, 62 for more than 33 members. */
orv_status_t orv_user_groups_to_string(const orv_user_groups_t *groups, char *buf, int size);

/* Reads a tagged "<kind>:<value>" text (kinds: unknown, u, g, uid, gid,
 * orv_uid, orv_gid, user_sid, group_sid, mgr, blade) into *identity, which
 * is cleared first (and stays cleared on failure). 2805 without the tag,
 * 46 for an empty or missing kind, 70 for a bad value or trailing text,
 * 63/64 for a name too long or empty, 45 for an unknown name, 67 for a bad
 * SID, 69 for a serial of more than 32 digits, 38 for a bad manager id, 36
 * for a missing number, 5 when memory runs out. A kind of no known name
 * with an empty value gives the cleared (null) identity. */
orv_status_t orv_identity_string_parse(const char *text, orv_identity_t *identity);

/* ---- group lists */

/* An allocated group list of the given type with the selected arm's count
 * (the other count is ignored): 2030 above 33 members, 7 for a null
 * the_struct, 5 out of memory (a record allocated here is freed again);
 * a type other than 0, 1 or 2 panics. Release with orv_user_groups_t_free
 * and then the record. */
orv_status_t orv_user_groups_t_alloc(orv_user_groups_type_t _type, orv_rpc_arrdim_t _u_gids_size,
                                     orv_rpc_arrdim_t _u_group_sids_size, orv_user_groups_t **the_struct);

/* The tagged-string layer's code for a text that is not tagged US-ASCII,
 * which the parse returns. */
inline constexpr orv_status_t ORV_E_IDENTITY_TEXT_NOT_ASCII = 2805;
