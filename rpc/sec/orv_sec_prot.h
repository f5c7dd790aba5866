/*
 * The security protocols: LOOPBACK (callers on the same machine),
 * NFS_AUTH_SYS (a UNIX user id and its groups) and NOKRB5 (any caller
 * identity, with groups for users). Each establishes a context between a
 * caller and a server by one operation of the security operation set
 * (rpc/sec/orv_sec_ops.rpc): the client sends who the caller is, the server
 * records it in a new server context and answers with its session id.
 *
 * Invariants:
 * - an operation record lives from the initiation until its completion has
 *   run (a version-1 retry after a downgrade included) and goes back to its
 *   freelist on every path; the group list it sent is its own copy;
 * - the versions in use start at 2 and only ever move to 1, when a server
 *   answers version 2 with 2036 or 2302;
 * - NFS_AUTH_SYS and NOKRB5 believe the identity a client claims: a server
 *   accepts them only from the peers the security layer permits for them.
 */
#pragma once

#include "rpc/sec/orv_sec_ops_rpc.h"
#include "rpc/sec/orv_sec_rpc.h"

typedef struct orv_sec_internal_op_loopback_s {
    orv_sec_loopback_send_identity_rpc_args_v1_t in_args;
    orv_sec_loopback_send_identity_rpc_res_v1_t out_args;
} orv_sec_internal_op_loopback_t;

typedef struct orv_sec_internal_op_nfs_v1_s {
    orv_sec_unix_send_uid_rpc_args_v1_t in_args;
    orv_sec_unix_send_uid_rpc_res_v1_t out_args;
} orv_sec_internal_op_nfs_v1_t;

typedef struct orv_sec_internal_op_nfs_v2_s {
    orv_sec_unix_send_uid_rpc_args_v2_t in_args;
    orv_sec_unix_send_uid_rpc_res_v2_t out_args;
} orv_sec_internal_op_nfs_v2_t;

typedef struct orv_sec_internal_op_nokrb5_v1_s {
    orv_sec_nokrb5_send_caller_rpc_args_v1_t in_args;
    orv_sec_nokrb5_send_caller_rpc_res_v1_t out_args;
} orv_sec_internal_op_nokrb5_v1_t;

typedef struct orv_sec_internal_op_nokrb5_v2_s {
    orv_sec_nokrb5_send_caller_rpc_args_v2_t in_args;
    orv_sec_nokrb5_send_caller_rpc_res_v2_t out_args;
} orv_sec_internal_op_nokrb5_v2_t;

/* One security operation in flight on the client (orv_sec_internal_op_fl). */
typedef struct orv_sec_internal_op_s {
    orv_sec_context_t *ctx_p;
    orv_rpc_binding_t *binding_p;
    orv_rpc_request_t *req_p;
    orv_uint32_t state;
    orv_sec_creds_t *creds_p;
    union {
        orv_sec_internal_op_loopback_t loopback;
        orv_sec_internal_op_nfs_v1_t nfs_v1;
        orv_sec_internal_op_nfs_v2_t nfs_v2;
        orv_sec_internal_op_nokrb5_v1_t nokrb5_v1;
        orv_sec_internal_op_nokrb5_v2_t nokrb5_v2;
    } u;
} orv_sec_internal_op_t;
/* The module's freelist items are 4096 bytes. */
static_assert(sizeof(orv_sec_internal_op_t) <= 4096);

/* Versions of the UNIX-uid and caller-identity operations the next
 * initiation sends (2 at load), under orv_sec_rpc_downgrade_lock. */
extern orv_uint32_t unix_send_uid_rpc__version_in_use;
extern orv_uint32_t send_caller_rpc__version_in_use;

/* ---- client procedures (package slots) ---- */

/* Sends the protocol's operation for ctx: 55 when it completes later
 * through orv_sec_cl_get_context_cb, else the outcome (0: session id set). */
orv_status_t orv_sec_initiate_context_loopback(orv_rpc_binding_t *binding, orv_identity_t *target_id,
                                               orv_sec_creds_t *creds, orv_timespec_t *timeout,
                                               orv_rpc_request_t *request, orv_sec_context_t *ctx);
orv_status_t orv_sec_initiate_context_nfs_auth_sys(orv_rpc_binding_t *binding, orv_identity_t *target_id,
                                                   orv_sec_creds_t *creds, orv_timespec_t *timeout,
                                                   orv_rpc_request_t *request, orv_sec_context_t *ctx);
orv_status_t orv_sec_initiate_context_nokrb5(orv_rpc_binding_t *binding, orv_identity_t *target_id,
                                             orv_sec_creds_t *creds, orv_timespec_t *timeout,
                                             orv_rpc_request_t *request, orv_sec_context_t *ctx);
/* Copy the context's session id into the authenticator; always 0. */
orv_status_t orv_sec_get_authn_loopback(orv_sec_context_t *ctx, orv_identity_t *target_id, orv_sec_creds_t *creds,
                                        orv_sec_flags_t sec_flags, orv_sec_authn_t *authn);
orv_status_t orv_sec_get_authn_nfs_auth_sys(orv_sec_context_t *ctx, orv_identity_t *target_id,
                                            orv_sec_creds_t *creds, orv_sec_flags_t sec_flags,
                                            orv_sec_authn_t *authn);
orv_status_t orv_sec_get_authn_nokrb5(orv_sec_context_t *ctx, orv_identity_t *target_id, orv_sec_creds_t *creds,
                                      orv_sec_flags_t sec_flags, orv_sec_authn_t *authn);

/* ---- completions (status of the call, operation record, result) ---- */

orv_status_t orv_sec_loopback_send_identity_post(orv_status_t rc, orv_sec_internal_op_t *op,
                                                 orv_sec_loopback_send_identity_rpc_res_v1_t *res);
orv_status_t orv_sec_unix_send_uid_v1_post(orv_status_t rc, orv_sec_internal_op_t *op,
                                           orv_sec_unix_send_uid_rpc_res_v1_t *res);
orv_status_t orv_sec_unix_send_uid_v2_post(orv_status_t rc, orv_sec_internal_op_t *op,
                                           orv_sec_unix_send_uid_rpc_res_v2_t *res);
orv_status_t orv_sec_nokrb5_send_caller_v1_post(orv_status_t rc, orv_sec_internal_op_t *op,
                                                orv_sec_nokrb5_send_caller_rpc_res_v1_t *res);
orv_status_t orv_sec_nokrb5_send_caller_v2_post(orv_status_t rc, orv_sec_internal_op_t *op,
                                                orv_sec_nokrb5_send_caller_rpc_res_v2_t *res);

/* Asynchronous callbacks (binding, status, operation record, request,
 * result or null), of the generated callback types. */
void orv_sec_loopback_send_identity_cb(orv_rpc_binding_t *binding, orv_status_t status, void *op, void *request,
                                       orv_sec_loopback_send_identity_rpc_res_v1_t *res);
void orv_sec_unix_send_uid_v1_cb(orv_rpc_binding_t *binding, orv_status_t status, void *op, void *request,
                                 orv_sec_unix_send_uid_rpc_res_v1_t *res);
void orv_sec_unix_send_uid_v2_cb(orv_rpc_binding_t *binding, orv_status_t status, void *op, void *request,
                                 orv_sec_unix_send_uid_rpc_res_v2_t *res);
void orv_sec_nokrb5_send_caller_v1_cb(orv_rpc_binding_t *binding, orv_status_t status, void *op, void *request,
                                      orv_sec_nokrb5_send_caller_rpc_res_v1_t *res);
void orv_sec_nokrb5_send_caller_v2_cb(orv_rpc_binding_t *binding, orv_status_t status, void *op, void *request,
                                      orv_sec_nokrb5_send_caller_rpc_res_v2_t *res);

/* ---- server package procedures ---- */

/* 10003 when the request's peer is not a loopback address. */
orv_status_t orv_sec_verify_authn_loopback(orv_sec_context_t *ctx, orv_rpc_request_t *request,
                                           orv_sec_authn_t *authn);
orv_status_t orv_sec_verify_authn_nfs_auth_sys(orv_sec_context_t *ctx, orv_rpc_request_t *request,
                                               orv_sec_authn_t *authn);
orv_status_t orv_sec_svr_init_package_nfs_auth_sys(orv_sec_package_t *package);
void orv_sec_svr_destroy_package_nfs_auth_sys(orv_sec_package_t *package);

/* The server procedures (orv_sec_*_rpc_v<N>_svr) are declared with the
 * generated stubs (rpc/sec/orv_sec_ops_rpc.h). */

/* ---- shared by the protocol units ---- */

/* A cleared operation record from orv_sec_internal_op_fl for the context
 * of request (null: none). */
orv_sec_internal_op_t *orv_sec_prot_op_get(orv_sec_context_t *ctx, orv_sec_creds_t *creds,
                                           orv_rpc_binding_t *binding, orv_rpc_request_t *request);
void orv_sec_prot_op_put(orv_sec_internal_op_t *op);
/* The timeout of the request whose context is being established. */
orv_timespec_t *orv_sec_prot_op_timeout(orv_rpc_request_t *request);
/* The session id of an accepted caller into the authenticator; 0. */
orv_status_t orv_sec_prot_get_authn(orv_sec_context_t *ctx, orv_sec_authn_t *authn);
/* The groups an operation sends: a copy of the credentials' groups, or
 * none (type 0) when with_groups is false. */
orv_status_t orv_sec_prot_copy_groups(const orv_sec_creds_t *creds, orv_bool_t with_groups,
                                      orv_user_groups_t *groups);
void orv_sec_prot_free_groups(orv_user_groups_t *groups);
/* The version of an operation the next initiation sends; moving it to 1. */
orv_uint32_t orv_sec_prot_version_get(const orv_uint32_t *version);
void orv_sec_prot_version_downgrade(orv_uint32_t *version);
/* Ends a client operation: logs a failure (with orv_sec_debug), frees the
 * group list sent and the record; returns the outcome. */
orv_status_t orv_sec_prot_finish(orv_status_t outcome, orv_sec_internal_op_t *op, orv_user_groups_t *groups,
                                 const char *opname);
/* Completes an asynchronous operation for its request. */
void orv_sec_prot_complete_async(orv_status_t outcome, orv_sec_context_t *ctx, orv_rpc_request_t *request);
/* Answers a served security operation with its outcome. */
void orv_sec_prot_svr_reply(orv_rpc_request_t *request, orv_status_t outcome, orv_uint32_t *res_status,
                            const char *opname, orv_bool_t to_terminal);
/* Whether a served request may establish a context of a protocol that
 * believes the caller's claim: 10009 when this process does not serve it,
 * 10003 when the peer is not one the security layer permits for it. */
orv_status_t orv_sec_prot_svr_check(orv_rpc_request_t *request, orv_sec_prot_t prot);
/* A server context for an accepted caller of package on the request's
 * connection, OK and released; the session id goes to *session_id. With
 * groups (may be null) the context keeps a copy. */
orv_status_t orv_sec_prot_svr_accept(orv_rpc_request_t *request, orv_sec_prot_t prot, const orv_identity_t *caller,
                                     const orv_user_groups_t *groups, orv_uint64_t *session_id);
