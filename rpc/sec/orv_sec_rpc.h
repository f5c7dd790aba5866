/*
 * RPC security: the security packages (one per protocol), credentials,
 * the security context shared by clients and servers, the client and
 * server context tables, request authenticators and the security fields
 * of the message headers.
 *
 * A client that calls with credentials first establishes a context with
 * the server (one unauthenticated security operation, sent once per key
 * (binding, caller, groups, target, protocol)); the server answers with a
 * session id that every later request of that caller carries, and the
 * server attaches the identity it recorded for the session to each
 * request it serves.
 *
 * Locks, in this order: the RPC lock, a context table's lock, a context's
 * mutex. The RPC lock is never held while a client context is looked up or
 * established; a thread holding a context mutex never takes a table lock
 * or the RPC lock (it unlocks the context first).
 *
 * Invariants:
 * - a context's state, refcount, idle_scans, waiter queue and
 *   sync_waiter_count change only under its mutex;
 * - an OK client context stays in its table at refcount 0 and is reused;
 *   a failed or cancelled one leaves when its last reference goes or at
 *   the next idle scan;
 * - exactly one request initialises a client context; the others sleep
 *   (synchronous) or queue (asynchronous) until it is done;
 * - server contexts leave their table only through the connection
 *   cleaning and the idle scan; a lookup takes a reference only on an OK
 *   context, and a session is honoured only on the connection that
 *   established it.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_identity.h"
#include "common/orv_identity_wire.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_thread.h"
#include "common/orv_trace_module.h"
#include "common/orv_trace_records.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"
#include "rpc/sec/orv_sec_ops_mem.h"
#include "rpc/sec/orv_sec_types.h"

typedef struct orv_rpc_binding_s orv_rpc_binding_t;
typedef struct orv_rpc_native_request_s orv_rpc_native_request_t;
typedef union orv_rpc_native_svrconn_u orv_rpc_native_svrconn_t;
typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_sec_context_s orv_sec_context_t;

/* ---- status codes of the security layer ---- */

inline constexpr orv_status_t ORV_SEC_E_CONTEXT_INVALID = 10000;
inline constexpr orv_status_t ORV_SEC_E_NO_CONTEXT = 10002;
inline constexpr orv_status_t ORV_SEC_E_CANNOT_AUTHENTICATE = 10003;
inline constexpr orv_status_t ORV_SEC_E_BAD_BINARY_TYPE = 10004;
inline constexpr orv_status_t ORV_SEC_E_UNSUPPORTED_PROT = 10009;
inline constexpr orv_status_t ORV_SEC_E_IDENTITY_CHECK = 10010;
inline constexpr orv_status_t ORV_SEC_E_LEVEL_TOO_WEAK = 10024;
inline constexpr orv_status_t ORV_SEC_E_BINARY_TYPE_NOT_SET = 10027;
inline constexpr orv_status_t ORV_SEC_E_CONTEXT_CANCELLED = 10036;

/* ---- packages ---- */

typedef orv_status_t (*orv_sec_init_package_fn_t)(orv_sec_package_t *package);
typedef void (*orv_sec_destroy_package_fn_t)(orv_sec_package_t *package);
/* Starts establishing a client context: 55 when it completes later through
 * orv_sec_cl_get_context_cb, else the outcome (0: ctx->session_id set). */
typedef orv_status_t (*orv_sec_initiate_context_fn_t)(orv_rpc_binding_t *binding, orv_identity_t *target_id,
                                                      orv_sec_creds_t *creds, orv_timespec_t *timeout,
                                                      orv_rpc_request_t *request, orv_sec_context_t *ctx);
typedef orv_status_t (*orv_sec_reinitiate_context_fn_t)(orv_sec_context_t *ctx);
typedef void (*orv_sec_destroy_context_fn_t)(orv_sec_context_t *ctx);
typedef orv_status_t (*orv_sec_get_authn_fn_t)(orv_sec_context_t *ctx, orv_identity_t *target_id,
                                               orv_sec_creds_t *creds, orv_sec_flags_t sec_flags,
                                               orv_sec_authn_t *authn);
typedef orv_status_t (*orv_sec_verify_authn_fn_t)(orv_sec_context_t *ctx, orv_rpc_request_t *request,
                                                  orv_sec_authn_t *authn);
typedef void (*orv_sec_destroy_authn_fn_t)(orv_sec_authn_t *authn);

/* Each row of the package table names only what its protocol supplies;
 * the rest is off (false, zero or null). sec_prot has no default so that
 * a row cannot leave it out unnoticed. */
struct orv_sec_package_s {
    orv_bool_t cl_supported = {};  /* this process may use the protocol as a client */
    orv_bool_t svr_supported = {}; /* ... and may serve it */
    orv_sec_prot_t sec_prot;       /* == the package's index in orv_sec_protocols */
    orv_sec_flags_t sec_flags = {}; /* added to every request; bits 0-3 the minimum level */
    orv_sec_cipher_t cipher_suite = {};
    orv_uint32_t max_authn_len = {}; /* authentication bytes appended to each request (<= 32) */
    orv_sec_init_package_fn_t cl_init_package_fn = {};
    orv_sec_destroy_package_fn_t cl_destroy_package_fn = {};
    orv_sec_init_package_fn_t svr_init_package_fn = {};
    orv_sec_destroy_package_fn_t svr_destroy_package_fn = {};
    orv_sec_initiate_context_fn_t initiate_context_fn = {};
    orv_sec_reinitiate_context_fn_t reinitiate_context_fn = {};
    orv_sec_destroy_context_fn_t destroy_context_fn = {};
    orv_sec_get_authn_fn_t get_authn_fn = {};
    orv_sec_verify_authn_fn_t verify_authn_fn = {};
    orv_sec_destroy_authn_fn_t destroy_authn_fn = {};
    orv_sec_buffer_t sys_specific = {};
};

extern orv_sec_package_t orv_sec_protocols[ORV_SEC_PROT_MAX];
/* The protocol this process offers as a client (set at module start). */
extern orv_sec_prot_t orv_sec_prot_as_client;
extern orv_uint32_t orv_sec_module_sec_level;
extern orv_bool_t orv_sec_debug;
extern orv_trace_module_control_t orv_sec_trace_ctrl;

/* Trace events of the module "sec", recorded when its set has bit 0x10. */
inline constexpr orv_uint64_t ORV_SEC_TRACE_CONTEXTS = 0x10;
#define ORV_SEC_TRACE(event, format, ...)                                                                    \
    do {                                                                                                     \
        if (orv_trace_module_is_on(&orv_sec_trace_ctrl, ORV_SEC_TRACE_CONTEXTS))                            \
            orv_trace_printf(__FILE__, __LINE__, orv_trace_module_id(&orv_sec_trace_ctrl), (event), (format), \
                             __VA_ARGS__);                                                                   \
    } while (0)
/* The 32-bit form of a context's address in trace records and logs. */
inline orv_uint32_t orv_sec_ctx_word(const void *ctx) { return (orv_uint32_t)(uintptr_t)ctx; }

/* ---- credentials ---- */

typedef struct orv_sec_percpu_s orv_sec_percpu_t;

struct orv_sec_creds_s {
    orv_sec_percpu_t *sec_creds_percpu; /* whose mutex guards the count and ring links */
    orv_sec_creds_t *sec_creds_prev, *sec_creds_next;
    orv_uint32_t sec_creds_refcount;
    orv_sec_package_t *package_p;
    orv_identity_t identity;
    orv_user_groups_t user_groups; /* owned copy; type 0 when none */
    orv_uint32_t sec_creds_sys_info;
};

struct orv_sec_percpu_s {
    orv_mutex_t sec_percpu_mutex;
    orv_sec_creds_t sec_percpu_creds_ring; /* ring head only */
};

/* New credentials (one reference, the caller's) for a caller of package
 * with an own copy of groups (null: none). 5 / 90 (no reclaim) out of
 * memory, 2030 above 33 groups, 2031 for an unknown group-list type. */
orv_status_t orv_sec_get_creds(orv_sec_package_t *package, const orv_identity_t *identity,
                               const orv_user_groups_t *groups, orv_sec_creds_t **creds_out);
orv_status_t orv_sec_get_creds_no_reclaim(orv_sec_package_t *package, const orv_identity_t *identity,
                                          const orv_user_groups_t *groups, orv_sec_creds_t **creds_out);
orv_status_t orv_sec_get_creds_core(orv_bool_t mem_reclaim_ok, orv_sec_package_t *package,
                                    const orv_identity_t *identity, const orv_user_groups_t *groups,
                                    orv_sec_creds_t **creds_out);
/* As orv_sec_get_creds; with sl, orv_sec_release_creds_auto is registered
 * on it for *creds_out. */
orv_status_t orv_sec_get_creds_auto(orv_sec_package_t *package, const orv_identity_t *identity,
                                    const orv_user_groups_t *groups, orv_shutdown_list_t *sl,
                                    orv_sec_creds_t **creds_out);
void orv_sec_addref_creds(orv_sec_creds_t *creds);
void orv_sec_addref_creds_lock_held(orv_sec_creds_t *creds);
/* Null or a count of 0 is logged and ignored; the last release frees. */
void orv_sec_release_creds(orv_sec_creds_t *creds);
void orv_sec_release_creds_lock_held(orv_sec_creds_t *creds);
/* Shutdown-list form: argument is an orv_sec_creds_t **, cleared. */
void orv_sec_release_creds_auto(void *creds_pp);
orv_sec_percpu_t *orv_sec_percpu_get(void);

/* ---- contexts ---- */

typedef orv_uint32_t orv_sec_context_state_t;
enum : orv_sec_context_state_t {
    ORV_SEC_CONTEXT_INVALID = 0,
    ORV_SEC_CONTEXT_NEW = 1, /* never stored: asks the server side to create */
    ORV_SEC_CONTEXT_INITIALIZING = 2,
    ORV_SEC_CONTEXT_CANCELLED = 3,
    ORV_SEC_CONTEXT_OK = 4,
};

struct orv_sec_context_s {
    orv_mutex_t mutex;
    orv_cond_t cond; /* synchronous waiters */
    /* Cleared from here on when a context is made. */
    orv_sec_context_state_t state;
    orv_uint32_t sec_level;
    orv_uint32_t refcount;
    orv_net_addr_t conn_addr; /* server: the establishing connection, port and scope 0 */
    orv_uint64_t binding_id;  /* client: the binding's unique id */
    orv_uint64_t session_id;
    orv_sec_creds_t *creds_p; /* client: no reference taken */
    orv_sec_package_t *package_p;
    orv_timespec_t start_time;
    orv_sec_buffer_t full_token;
    orv_sec_buffer_t short_token;
    orv_sec_key_t session_key;
    orv_sec_context_t *replacement_p;
    orv_identity_t identity;
    orv_user_groups_t user_groups; /* owned copy */
    orv_bool_t has_target_id;
    orv_identity_t target_id;
    orv_uint32_t idle_scans;
    orv_rpc_request_t *first_waiter, *last_waiter; /* asynchronous waiters, via next_ctx_waiter */
    orv_uint32_t sync_waiter_count;
    orv_sec_context_t *next_p; /* hash chain */
};

typedef struct orv_sec_cl_context_key_s {
    orv_uint64_t binding_id;
    const orv_identity_t *target_id; /* may be null: then any target matches */
    const orv_identity_t *caller_id;
    const orv_user_groups_t *user_groups;
    orv_sec_prot_t sec_prot;
} orv_sec_cl_context_key_t;

/* Module objects (created by module start). The client ones exist only
 * when the process has a client protocol. */
extern orv_freelist_t *orv_sec_creds_fl;
extern orv_freelist_t *orv_sec_authn_fl;
extern orv_freelist_t *orv_sec_context_fl;
extern orv_freelist_t *orv_sec_internal_op_fl;
extern orv_hash_table_t *orv_sec_cl_ctx_hash;
extern orv_mutex_t orv_sec_cl_ctx_hash_lock;
extern orv_hash_table_t *orv_sec_svr_ctx_hash;
extern orv_mutex_t orv_sec_svr_ctx_hash_lock;
extern orv_uint32_t orv_sec_cl_ctx_count;  /* atomic */
extern orv_uint32_t orv_sec_svr_ctx_count; /* atomic */
extern orv_sec_svr_stats_t orv_sec_svr_stats;
extern orv_mutex_t orv_sec_svr_stats_lock;

/* ---- packages ---- */

/* The client package; 10009 (and null) when it is not client-supported. */
orv_status_t orv_sec_cl_get_package(orv_sec_package_t **package_out);
orv_status_t orv_sec_get_package_by_prot(orv_sec_prot_t prot, orv_sec_package_t **package_out);
void orv_sec_release_package_auto(void *package_pp);
/* Sets the binding's sec_package_p to the client package (0), or clears it
 * (10009). */
orv_status_t orv_sec_cl_nego_prot(orv_rpc_binding_t *binding);

/* ---- client side ---- */

/* Attaches an authenticator to a new client request (0 and none when the
 * request goes unauthenticated); 10024 when the level asked for is below
 * the package's. */
orv_status_t orv_sec_cl_get_authn_pre(orv_rpc_binding_t *binding, const orv_identity_t *target,
                                      orv_sec_creds_t *creds, orv_uint32_t sec_flags, const orv_timespec_t *timeout,
                                      orv_rpc_request_t *request);
/* Finds or establishes the request's client context and completes its
 * authenticator. RPC lock not held. 55: the request resumes through its
 * rpc_cb; 10000 failed context; 10036 cancelled context. */
orv_status_t orv_sec_cl_get_context_and_authn(orv_rpc_request_t *request);
/* Ends the context step of request with status and calls its rpc_cb with
 * the RPC lock taken here (the continuation releases it). ctx->mutex held
 * on entry, released inside; no other lock of this layer and not the RPC
 * lock may be held. */
void orv_sec_cl_get_context_cb(orv_bool_t is_update, orv_status_t status, orv_rpc_request_t *request,
                               orv_sec_context_t *ctx);
void orv_sec_destroy_authn(orv_sec_authn_t *authn);
/* Cancels (still used) or deletes (unused) the client contexts of a binding. */
void orv_sec_cl_clean_context_for_binding(orv_uint64_t binding_id);
void orv_sec_cl_ctx_timed_scan(void);

/* ---- payload and header helpers (always 0) ---- */

orv_status_t orv_sec_compute_payload_len(orv_sec_authn_t *authn, orv_uint32_t hdr_len, orv_uint32_t data_len,
                                         orv_uint32_t *hdr_mac_len_out, orv_uint32_t *treated_data_len_out,
                                         orv_uint32_t *payload_len_out);
orv_status_t orv_sec_cl_pack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                     orv_rpc_native_pkthdr_otw_t *hdr, orv_uint32_t data_len, void *data_buf,
                                     orv_uint32_t *payload_len_out, void **payload_buf_out);
orv_status_t orv_sec_cl_unpack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                       orv_rpc_native_replhdr_otw_t *hdr, orv_uint32_t payload_len, void *payload_buf,
                                       orv_uint32_t *data_len_out, void **data_buf_out);
orv_status_t orv_sec_svr_pack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                      orv_rpc_native_replhdr_otw_t *hdr, orv_uint32_t data_len, void *data_buf,
                                      orv_uint32_t *payload_len_out, void **payload_buf_out);
orv_status_t orv_sec_svr_unpack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                        orv_rpc_native_pkthdr_t *hdr, orv_uint32_t payload_len, void *payload_buf,
                                        orv_uint32_t *data_len_out, void **data_buf_out);
orv_status_t orv_sec_unpack_payload_core(orv_sec_authn_t *authn, orv_bool_t has_authn_data, orv_uint32_t *args_size,
                                         void **args_buf, orv_uint32_t hdr_len, void *hdr, orv_uint32_t payload_len,
                                         void *payload_buf, orv_uint32_t *data_len_out, void **data_buf_out);
orv_status_t orv_sec_marshal_rpc_pkthdr(orv_sec_authn_t *authn, orv_uint32_t payload_len,
                                        orv_rpc_native_pkthdr_otw_t *hdr);
orv_status_t orv_sec_marshal_rpc_replhdr(orv_sec_authn_t *authn, orv_rpc_native_replhdr_otw_t *hdr);
orv_status_t orv_sec_unmarshal_rpc_replhdr(const orv_rpc_native_replhdr_otw_t *hdr, orv_sec_authn_t *authn);
/* Changing an existing request's flags is not supported: 10009. */
orv_status_t orv_sec_set_sec_flags(orv_sec_authn_t *authn, orv_sec_flags_t cur_flags, orv_sec_flags_t new_flags);

/* ---- table procedures ---- */

orv_uint32_t orv_sec_cl_context_hash_fn(void *item);
orv_status_t orv_sec_cl_context_match_fn(void *key, void *item);
void orv_sec_cl_context_clean_fn(void *item, void *rock);
orv_status_t orv_sec_cl_context_timed_scan_fn(void *item, void *rock);
orv_status_t orv_sec_cl_context_match_binding_fn(void *item, void *rock);
/* Trace event of a context leaving the client table (counter
 * orv_sec_cl_ctx_count) or the server table (orv_sec_svr_ctx_count). */
void orv_sec_trace_deleted(const orv_sec_context_t *ctx, const orv_uint32_t *counter);
/* One step of an idle scan of either table (side "sec_cl" or "sec_svr",
 * counter that table's): counts the scan on ctx and answers 27 when it is
 * unused and failed, cancelled or idle for more than max_idle scans. */
orv_status_t orv_sec_context_idle_step(orv_sec_context_t *ctx, orv_uint32_t max_idle, const char *side,
                                       const orv_uint32_t *counter);
/* Frees a context that left its table: its groups, then the record. */
void orv_sec_free_context(orv_sec_context_t *ctx);

/* ---- server side ---- */

/* expected NEW: a new context with a fresh session id; otherwise the
 * context of session_id, which must be on conn_addr's connection (10003)
 * and in state expected (10000); unknown: 10002 (counted). The context
 * handed out is locked and referenced. */
orv_status_t orv_sec_svr_get_context(const orv_net_addr_t *conn_addr, orv_uint64_t session_id,
                                     orv_sec_context_state_t expected, orv_sec_context_t **ctx_out);
/* Drops one reference and unlocks (null: nothing). */
void orv_sec_svr_release_context(orv_sec_context_t *ctx);
/* The address server sessions of a served request are keyed by: its
 * connection's own (synthetic) address, not the peer's, so that two
 * connections from one peer are two connections and closing one drops its
 * sessions. A request without a transport part (tests): conn_addr. */
const orv_net_addr_t *orv_sec_svr_request_conn_addr(orv_rpc_request_t *request);
/* Attaches the identity, groups and protocol of the header's session to a
 * served request (session 0: the anonymous caller). The session must
 * belong to the request's connection. RPC lock held. */
orv_status_t orv_sec_svr_verify_authn(orv_rpc_native_pkthdr_t *hdr, void *payload, orv_rpc_native_svrconn_t *svrconn,
                                      orv_rpc_request_t *request);
orv_status_t orv_sec_get_caller_type_from_session_id(orv_uint64_t session_id, orv_identity_type_t *type_out);
void orv_sec_svr_clean_context_for_conn(const orv_net_addr_t *conn_addr);
void orv_sec_svr_ctx_timed_scan(void);
/* A fresh session id: not 0, not in the server table, 64 unpredictable
 * bits. Server table lock held. */
orv_uint64_t orv_sec_gen_nonce_64(void);

orv_uint32_t orv_sec_svr_context_hash_session_id(orv_uint64_t session_id);
orv_uint32_t orv_sec_svr_context_hash_fn(void *item);
orv_status_t orv_sec_svr_context_match_fn(void *session_id_p, void *item);
void orv_sec_svr_context_clean_fn(void *item, void *rock);
orv_status_t orv_sec_svr_context_timed_scan_fn(void *item, void *rock);
orv_status_t orv_sec_svr_context_match_conn_fn(void *item, void *rock);

/* ---- which peers may use a protocol (server side) ---- */

/* Restricts the peers from which prot (NFS_AUTH_SYS or NOKRB5: protocols
 * that take the caller's word for its identity) is accepted to the given
 * IPv4 subnets; count 0 lifts the restriction (every peer, the default).
 * 7 for another protocol or more than ORV_SEC_PEER_SUBNETS_MAX subnets. */
inline constexpr orv_uint32_t ORV_SEC_PEER_SUBNETS_MAX = 32;
orv_status_t orv_sec_svr_set_permitted_peers(orv_sec_prot_t prot, const orv_net_subnet_t *subnets,
                                             orv_uint32_t count);
/* The same from text: subnets ("10.1.0.0/16") separated by commas or
 * blanks; "" or "any" lifts the restriction. 7 on a bad subnet. */
orv_status_t orv_sec_svr_set_permitted_peers_text(orv_sec_prot_t prot, const char *text);
/* Whether prot has a list of permitted peers. */
orv_bool_t orv_sec_svr_peer_restricted(orv_sec_prot_t prot);
/* 0 when peer may use prot, else 10003 (logged). Protocols without a
 * restriction accept every peer here. */
orv_status_t orv_sec_svr_peer_permitted(orv_sec_prot_t prot, const orv_net_addr_t *peer);
/* Admission (orv_rpc_svr_admit_fun_t) of operation sets served to trusted
 * callers only: 0 when the session attached to the served request proves
 * its caller (LOOPBACK checks the peer's address) or belongs to a protocol
 * that takes the caller's word but is restricted to permitted peers;
 * 10003 for an anonymous request or an unrestricted caller's word. */
orv_status_t orv_sec_svr_request_verified(orv_rpc_request_t *request);
