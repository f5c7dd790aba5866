/*
 * The transport-independent part of the RPC programming interface: the
 * set-up every generated client stub shares (request start, retry token,
 * callback, authenticator, timeout), binding release, questions about a
 * served request, the default timeout and the timeouts switch, the
 * power-fail shutdown that cancels every outstanding client call, and the
 * call trace records of the generated stubs.
 *
 * Invariants: a successful stub set-up returns with the RPC lock held and
 * the caller releases it; every failure returns with it released. The
 * power-fail shutdown keeps the lock order (RPC lock, then a table's own
 * lock) and never holds the RPC lock while it sleeps.
 */
#pragma once

#include "common/orv_identity_types.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_trace_format.h"
#include "common/orv_types.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"

typedef struct orv_sec_creds_s orv_sec_creds_t;

/* An empty token (seqno 0) marks a first attempt and receives its sequence
 * number and the local port of its connection; a filled one makes the call
 * a retry that reuses both, so the server finds it in its reply cache. */
typedef struct orv_rpc_retry_token_s {
    orv_rpc_sequence_number_t seqno;
    orv_uint16_t conn_uniq;
} orv_rpc_retry_token_t;

/* The untyped form of a generated stub's completion callback (binding,
 * status, callback_arg1, callback_arg2, result). */
typedef void (*orv_rpc_gen_callback_t)(orv_rpc_binding_t *binding, orv_status_t status, void *arg1, void *arg2,
                                       void *result);

/* Call trace records. */
typedef struct orv_rpcgen_trace_struct_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t opset;
    orv_int32_t rpc_id;
    orv_uint64_t seqno;
} orv_rpcgen_trace_struct_t;
static_assert(sizeof(orv_rpcgen_trace_struct_t) == 40 && offsetof(orv_rpcgen_trace_struct_t, seqno) == 32);

typedef struct orv_rpcgen_trace_struct_ex_s {
    orv_rpcgen_trace_struct_t base;
    orv_net_addr_t peer;
    orv_net_addr_t self;
} orv_rpcgen_trace_struct_ex_t;
static_assert(sizeof(orv_rpcgen_trace_struct_ex_t) == 104 && offsetof(orv_rpcgen_trace_struct_ex_t, self) == 72);

typedef struct orv_rpcgen_trace_marsh_struct_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t opset;
    orv_int32_t rpc_id;
    orv_uint64_t time;
} orv_rpcgen_trace_marsh_struct_t;
static_assert(sizeof(orv_rpcgen_trace_marsh_struct_t) == 40);

inline constexpr orv_uint32_t ORV_RPCGEN_TRACE_EVENT = 0x07020000u;
inline constexpr orv_uint32_t ORV_RPCGEN_TRACE_EX_EVENT = 0x071B0000u;
inline constexpr orv_uint32_t ORV_RPCGEN_TRACE_MARSH_EVENT = 0x07220000u;
/* Flag of the RPC trace control asking for the records with addresses. */
inline constexpr orv_uint64_t ORV_RPC_TRACE_FLAG_ADDRS = 0x8;
/* Flag of the RPC trace control under which the stubs trace their calls. */
inline constexpr orv_uint64_t ORV_RPC_TRACE_FLAG_CALLS = 0x1;

/* Passes of the power-fail shutdown before it gives up on requests that
 * never become cancellable (0.5 seconds apart). */
inline constexpr orv_uint32_t ORV_RPC_POWER_FAIL_MAX_PASSES = 20;

/* Whether timed-out requests are logged at normal verbosity (default on). */
extern orv_bool_t orv_rpc_timed_out_normal_verbosity;
/* Requests cancelled by every power-fail shutdown of the process. */
extern orv_uint32_t power_fail_num_cancelled;

/* Sets a client request up for a generated stub. On success *request_out
 * is the started request and the RPC lock is held; on failure the lock is
 * released. 2021 on a deactivated binding. */
orv_status_t orv_rpc_generic_gen_cl_stub_setup(orv_rpc_binding_t *binding, const orv_timespec_t *timeout,
                                               orv_uint32_t poll_secs, orv_uint16_t poll_max_noreply,
                                               orv_uint32_t request_flags, const orv_identity_t *target_id,
                                               orv_sec_creds_t *creds, orv_uint32_t sec_flags,
                                               orv_rpc_retry_token_t *retry_token, orv_rpc_gen_callback_t callback_func,
                                               void *callback_arg1, void *callback_arg2, orv_bool_t is_async,
                                               orv_rpc_request_t **request_out);

/* The caller gives up its binding: 2014 when it was released already; the
 * last reference unbinds it (55 from the unbind counts as success). */
orv_status_t orv_rpc_generic_binding_release(orv_rpc_binding_t *binding);

/* Gives a binding and what it owns back: its client security contexts, its
 * request table, its address list, the record. Declared with the switch
 * (rpc/api/orv_rpc_api.h). */

/* 14400 seconds with the defaults; 2 (and zero) before the RPC layer runs. */
orv_status_t orv_rpc_get_default_timeout(orv_timespec_t *timeout);

/* Questions about a served request. */
orv_net_addr_t *orv_rpc_request_get_peer(orv_rpc_request_t *request);
/* True for LOOPBACK and NOKRB5 callers. */
orv_bool_t orv_rpc_request_is_trusted(orv_rpc_request_t *request);
void orv_rpc_request_get_authn_prot(orv_rpc_request_t *request, orv_uint32_t *prot);
void orv_rpc_request_get_sec_flags(orv_rpc_request_t *request, orv_uint32_t *flags);
orv_status_t orv_rpc_request_get_start_time(orv_rpc_request_t *request, orv_timespec_t *start);
/* Changing a request's security flags is not supported: 10009. */
orv_status_t orv_rpc_request_set_sec_flags(orv_rpc_request_t *request, orv_uint32_t flags);

void orv_rpc_enable_timeouts(void);
void orv_rpc_disable_timeouts(void);

/* Stops every new call and cancels every outstanding client request, pass
 * after pass 0.5 seconds apart while some could not be cancelled, at most
 * ORV_RPC_POWER_FAIL_MAX_PASSES passes. Returns the status of the last
 * binding-table walk (0 when none ran). */
orv_status_t orv_rpc_power_fail_shutdown(void);
/* Steps of its walks (native binding, request); internal. */
orv_status_t orv_rpc_power_fail_native_shutdown_hash(void *native_binding, void *arg);
orv_status_t orv_rpc_power_fail_native_shutdown_req(void *request, void *arg);
/* Tests: the delay between passes (the default sleeps 0.5 seconds). */
void orv_rpc_power_fail_set_delay(void (*delay)(const orv_timespec_t *ts));

/* Call trace records of the stubs; the mask does not influence the record. */
void orv_rpc_trace_core_a_function(orv_uint32_t opset, orv_int32_t call_index, orv_uint32_t type, orv_uint32_t mask,
                                   orv_rpc_sequence_number_t seqno, const orv_net_addr_t *peer,
                                   const orv_net_addr_t *self);
void orv_rpc_trace_marsh_a_function(orv_uint32_t opset, orv_int32_t call_index, orv_uint32_t type,
                                    orv_uint64_t start_cycles);
