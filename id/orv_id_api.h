/*
 * The identity service: are two identities one principal, is an identity
 * acceptable in a request, what is the other-side (unix or Windows) form
 * and the name of a user, does a requester hold a special role or belong
 * to a group. Unix and Windows identities are bridged through the winbind
 * client, and only while CIFS support is enabled; what the daemon said
 * about a user is kept in the user-info cache.
 *
 * Asynchronous operations take two user words, a callback and a result
 * record: without a callback they finish before returning and return the
 * final status; with one they return either the final status (nothing was
 * waited for, the callback is not called) or 55, and then call
 * callback(result, u1, u2) once, on a socket worker. Every result record
 * starts with the operation's status. The first argument of each operation
 * is reserved (callers pass 0).
 */
#pragma once

#include "common/orv_identity.h"
#include "common/orv_types.h"
#include "id/orv_id_stats_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_rpc_request_s orv_rpc_request_t;
typedef struct orv_optset_s orv_optset_t;

inline constexpr orv_status_t ORV_ID_E_NOT_INITTED = 2611;
inline constexpr orv_uint32_t ORV_ID_NAME_LEN = 50;

/* Translate flags (bit 0 is ignored). */
enum : orv_uint32_t {
    ORV_ID_TRANSLATE_TO_WIN = 2,
    ORV_ID_TRANSLATE_TO_UNIX = 4,
};

typedef orv_uint32_t orv_id_roles_t;
inline constexpr orv_id_roles_t ORV_ID_ROLE_ADMIN = 1;

/* ---- result records ---- */

typedef struct orv_id_compare_res_s {
    orv_status_t status;
    orv_int32_t order; /* 1, 0 or -1; -1 on failure */
    orv_uint32_t spare;
} orv_id_compare_res_t;

typedef struct orv_id_roles_res_s {
    orv_status_t status;
    orv_id_roles_t roles;
    orv_uint32_t spare;
} orv_id_roles_res_t;

typedef struct orv_id_member_res_s {
    orv_status_t status;
    orv_uint32_t is_member;
    orv_uint32_t spare;
} orv_id_member_res_t;

typedef struct orv_id_translate_res_s {
    orv_status_t status;
    orv_uint32_t bidir;
    orv_identity_t identity; /* all zero: no translation */
} orv_id_translate_res_t;

typedef struct orv_id_name_res_s {
    orv_status_t status;
    char name[ORV_ID_NAME_LEN];
} orv_id_name_res_t;

typedef struct orv_id_validate_res_s {
    orv_status_t status;
    orv_identity_t identity;
} orv_id_validate_res_t;

typedef void (*orv_id_compare_cb_t)(orv_id_compare_res_t *res, void *u1, void *u2);
typedef void (*orv_id_member_cb_t)(orv_id_member_res_t *res, void *u1, void *u2);
typedef void (*orv_id_translate_cb_t)(orv_id_translate_res_t *res, void *u1, void *u2);

/* ---- operations ---- */

/* Both manager identities: by manager type only. Otherwise by type and
 * value; a unix uid and a user SID are looked at again (through the
 * user-info cache) only while CIFS is enabled: equal when the daemon maps
 * the one to the other. */
orv_status_t orv_id_identity_compare(orv_uint32_t reserved, const orv_identity_t *id1, const orv_identity_t *id2,
                                     void *u1, void *u2, orv_id_compare_cb_t cb, orv_id_compare_res_t *res);
/* Copies the identity into the result; 45 for a type outside 1..7, 53 for
 * a SID of more than 7 sub-authorities; the temporary owner and primary
 * group are replaced from the request (7 without one). */
orv_status_t orv_id_identity_validate(orv_uint32_t reserved, orv_rpc_request_t *request,
                                      const orv_identity_t *identity, orv_id_validate_res_t *res);
/* flags (without bit 0) 2: to the user SID, 4: to the unix uid, else 7;
 * types 1..3, else 7. No translation (status 0, zero identity) while CIFS
 * is disabled, for an unmapped user and for a system user. */
orv_status_t orv_id_identity_translate(orv_uint32_t flags, orv_uint32_t reserved, const orv_identity_t *identity,
                                       void *u1, void *u2, orv_id_translate_cb_t cb, orv_id_translate_res_t *res);
/* Synchronous; a unix uid or a user SID (7 for any other type). */
orv_status_t orv_id_identity_get_name(const orv_identity_t *identity, orv_id_name_res_t *res);
/* Synchronous: the wanted roles the requester holds. */
orv_status_t orv_id_requestor_has_special_roles(orv_uint32_t reserved, orv_id_roles_t wanted,
                                                orv_rpc_request_t *request, orv_id_roles_res_t *res);
orv_status_t orv_id_requestor_is_group_member(orv_uint32_t reserved, orv_rpc_request_t *request,
                                              const orv_identity_t *group, void *u1, void *u2,
                                              orv_id_member_cb_t cb, orv_id_member_res_t *res);
/* The membership that needs no lookup: the request's own credentials. */
orv_status_t group_member_simple(orv_rpc_request_t *request, const orv_identity_t *group, orv_bool_t *is_member);

/* ---- configuration ---- */

/* Remember the NIS (unix) or Windows administrators group by name (looked
 * up by a job): 0, or 7 for no name or one of 50 bytes or more. */
orv_status_t orv_id_save_nis_group(const char *name);
orv_status_t orv_id_save_windows_group(const char *name);
/* The configuration database changed: entries loaded before now reload
 * on their next use; enabled < 1 disables CIFS; otherwise a job reloads
 * the daemon's configuration and enables CIFS when its home domain is
 * domain (retrying every 5 s, at most 60 times). 7 without a domain. */
orv_status_t orv_id_cifs_config_changed(const orv_rm_db_serial_t *serial, orv_int32_t enabled, const char *domain);
/* The identity the program works under, and its groups when creds (an
 * orv_user_groups_t of creds_size bytes, released with
 * orv_user_groups_t_free) is given: 1; 0 with the unknown identity when
 * it cannot be had (always in the module). */
orv_bool_t orv_id_get_default_identity(orv_identity_t *identity, void *creds, size_t creds_size);
/* User space: type 1 with the effective user id; groups (when not null)
 * of type 1, the effective group id first, then at most 32 supplementary
 * groups. 57 when the group query fails, or the allocation's status. */
orv_status_t orv_unix_id_get_default_identity(orv_identity_t *identity, orv_user_groups_t *groups);
/* The platform's form of the above (the module: 1, not supported). */
orv_status_t orv_id_sys_get_default_identity(orv_identity_t *identity, orv_user_groups_t *groups);

extern orv_bool_t orv_id_cifs_enabled;           /* read without a lock */
extern orv_bool_t orv_id_winbindd_enabled;       /* "id-winbindd-enable" */
extern orv_bool_t orv_id_winbindd_enable_default; /* only reported */

/* ---- module ---- */

orv_status_t orv_id_init(void);
void orv_id_shutdown(void);
orv_status_t orv_id_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_id_check_initted(void);

/* The option "id-winbindd-enable" (ORV_ID_WINBINDD_ENABLE). */
void orv_getopt_setup_id_default_opts(orv_optset_t *optset);
struct orv_getopt_auto_s;
void orv_getopt_id_apply_auto(struct orv_getopt_auto_s *auto_opts);
/* The kernel build's glue: installs (and removes) the option handler. The
 * module's load list calls neither, so there the service runs without the
 * winbind client. */
extern void (*orv_kernel_id_opt_handler)(struct orv_getopt_auto_s *auto_opts);
orv_status_t orv_kernel_id_init(void);
void orv_kernel_id_shutdown(void);
