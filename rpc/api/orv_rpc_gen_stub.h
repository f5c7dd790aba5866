/*
 * Runtime of the generated RPC stubs. tools/orv_codegen.py turns a protocol
 * table (*.rpc, docs/CODEC.md) into per-procedure functions with the names
 * every protocol uses (_stub_core, _clnative, _sync_clnative, _async_done,
 * _svrnative, _send_reply_native) and per-set registrations; each of them is
 * a thin call into the functions below with the procedure's descriptor,
 * which names its set, function code and the codecs of its records.
 *
 * Invariants:
 * - the client native functions, completions and server native functions
 *   run with the RPC lock held; a completion releases it before the
 *   caller's callback runs; a server native function returns 0 with the
 *   lock released and any failure with it still held;
 * - a received record is decoded only within the bytes received (2306 when
 *   it claims more), so a short argument or result never reads past them;
 * - out-of-line data of a decoded record lives in one block that its owner
 *   frees with orv_rpc_gen_block_free.
 */
#pragma once

#include <stddef.h>

#include "common/orv_codec.h"
#include "common/orv_identity_types.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"

/* The out-of-line block of a decoded record (null and 0 when none), and
 * the pool it came from (its type's). */
typedef struct orv_rpc_gen_block_s {
    void *data;
    size_t size;
    orv_mem_pool_id_t pool;
} orv_rpc_gen_block_t;
void orv_rpc_gen_block_free(orv_rpc_gen_block_t *block);

/* Records per direction of one procedure: its own and piggy-backed ones,
 * or the values of a parameter list, back to back on the wire. */
#define ORV_RPC_GEN_MAX_PARTS 6

/* The res_max of a procedure whose results have no bound of their own
 * (an extern codec of variable size): the transport's bound applies. */
inline constexpr orv_uint32_t ORV_RPC_GEN_NO_RES_MAX = 0xFFFFFFFFu;

/* One procedure of an operation set in one version. */
typedef struct orv_rpc_gen_op_s {
    orv_rpc_opset_t opset;
    orv_uint16_t fn;
    const char *opset_name; /* "orv_rpc_opset_sec" */
    const char *call_name;  /* operation and version: "orv_sec_unix_send_uid_rpc_v2" */
    const orv_codec_desc_t *const *ins; /* the request's parts in payload order (none: void) */
    orv_uint32_t nins;
    const orv_codec_desc_t *const *outs; /* the reply's parts (none: the status alone) */
    orv_uint32_t nouts;
    /* The generated server argument record: the parts of both directions
     * at their offsets, and the blocks of the decoded arguments. */
    size_t svr_rec_size;
    size_t svr_in_offset[ORV_RPC_GEN_MAX_PARTS];
    size_t svr_out_offset[ORV_RPC_GEN_MAX_PARTS];
    size_t svr_block_offset;
    orv_rpc_native_async_done_fn_t async_done;
    orv_rpc_native_send_reply_fn_t send_reply;
    orv_uint8_t hdr_version; /* the request header's version byte (the set's) */
    orv_uint32_t area;       /* bytes of the request area, when longer than the arguments (else 0) */
    orv_mem_pool_id_t pool;  /* the set's pool: the server argument record */
    /* The largest reply payload its results can make, without the
     * authenticator (ORV_RPC_GEN_NO_RES_MAX: none): a longer reply is
     * refused before it is read. */
    orv_uint32_t res_max;

    /* A reply once the server binding is no longer active: 0 drops it; 1
     * (unbound=reply) still builds it and hands it to the send path, which
     * sends it while the connection lives, except for a procedure with
     * neither arguments nor results, which answers nothing. */
    orv_uint8_t unbound_reply;
} orv_rpc_gen_op_t;

/* One operation set: its tables and its deregistrations. */
typedef struct orv_rpc_gen_opset_s {
    orv_rpc_opset_t code;
    const char *name;
    const void *call_table;                       /* the client call table */
    /* The server tables, constant and shared by every binding that serves
     * the set (null in a client-only build). */
    const orv_rpc_native_svrnative_fn_t *svr_fn_table; /* nslots entries */
    const orv_uint32_t *max_sizes;                     /* nslots entries */
    orv_uint32_t nslots;
    orv_rpc_deregistration_fun_t cl_deregistration_locked;  /* null in a server-only build */
    orv_rpc_deregistration_fun_t svr_deregistration_locked; /* null in a client-only build */
    int log_flags;       /* flags of the stub cores' "not registered" lines */
    int dereg_log_flags; /* flags of the client deregistration's */
    /* Every procedure of the set in this build, by function code: what a
     * test or fuzz target walks to reach each one's codecs. */
    const orv_rpc_gen_op_t *const *ops;
    orv_uint32_t nops;
} orv_rpc_gen_opset_t;

/* What an asynchronous completion hands its caller's callback. */
typedef struct orv_rpc_gen_done_s {
    orv_status_t status;
    orv_rpc_gen_callback_t callback; /* null: nobody to call */
    void *callback_arg1;
    void *callback_arg2;
    orv_rpc_gen_block_t res_block[ORV_RPC_GEN_MAX_PARTS]; /* out-of-line data of the decoded results */
} orv_rpc_gen_done_t;

/* The binding's client call table of the set; null (after the stub's log
 * line naming stub_name) when the set is not registered on it. */
const void *orv_rpc_gen_cl_call_table(const orv_rpc_gen_opset_t *set, orv_rpc_binding_t *binding,
                                      const char *stub_name);

/* The same look again once the stub core's set-up holds the RPC lock: the
 * set may have been removed from the binding since the first look. When it
 * has, logs the same line, ends the request (no callback follows) and
 * returns null with the lock still held. */
const void *orv_rpc_gen_cl_call_table_locked(const orv_rpc_gen_opset_t *set, orv_rpc_binding_t *binding,
                                             orv_rpc_request_t *request, const char *stub_name);

/* What a stub core's set-up gives back by value, so that the stub core
 * keeps no local whose address escapes (under AddressSanitizer such a
 * frame was a third of every stub core's code): on 0 the request set up,
 * with the RPC lock held; else the status of the set-up that failed. */
typedef struct orv_rpc_gen_begun_s {
    orv_status_t rc;
    orv_rpc_request_t *request;
} orv_rpc_gen_begun_t;

/* The set-up of every stub core: orv_rpc_generic_gen_cl_stub_setup, the
 * call asynchronous when callback_func is given, then the request's
 * sequence number into *request_handle (optional) once it is set up. */
orv_rpc_gen_begun_t orv_rpc_gen_cl_begin(orv_rpc_binding_t *binding, const orv_timespec_t *timeout,
                                         orv_uint32_t poll_secs, orv_uint16_t poll_max_noreply,
                                         orv_uint32_t request_flags, const orv_identity_t *target_id,
                                         orv_sec_creds_t *creds, orv_uint32_t sec_flags,
                                         orv_rpc_retry_token_t *retry_token, orv_rpc_gen_callback_t callback_func,
                                         void *callback_arg1, void *callback_arg2,
                                         orv_rpc_sequence_number_t *request_handle);

/* A client call on the native transport, RPC lock held: sizes and marshals
 * the op->nins records ins[] back to back, sends, and for a synchronous
 * call decodes the reply's op->nouts records into outs[] (a variable-size
 * result's block then belongs to the caller; when a later part fails the
 * blocks of the earlier ones are freed) and finishes the request. 55 for
 * an asynchronous call under way. */
orv_status_t orv_rpc_gen_clnative(const orv_rpc_gen_op_t *op, orv_rpc_binding_t *binding,
                                  orv_rpc_request_t *request, const void *const *ins, void *const *outs);

/* orv_rpc_gen_clnative of a procedure of at most one part per direction,
 * each passed by pointer: the one-entry arrays of its parts are made here
 * rather than in each procedure's frame (in and out are not read where
 * op has no part). */
orv_status_t orv_rpc_gen_clnative_one(const orv_rpc_gen_op_t *op, orv_rpc_binding_t *binding,
                                      orv_rpc_request_t *request, const void *in, void *out);

/* Completion of an asynchronous call, entered with the RPC lock held:
 * decodes the results into outs[], stops the request and releases the
 * lock; the generated caller then calls done->callback and releases done.
 * A null entry of outs[] is a result record the caller could not allocate:
 * the call then ends with 5 and nothing is decoded. */
void orv_rpc_gen_async_done(const orv_rpc_gen_op_t *op, orv_rpc_binding_t *binding, orv_rpc_request_t *request,
                            void *const *outs, orv_rpc_gen_done_t *done);
void orv_rpc_gen_done_release(orv_rpc_gen_done_t *done);

/* Server dispatch, RPC lock held: allocates the argument record, hangs it
 * on the request, decodes the body into it and installs the send-reply
 * function. On 0 *rec_out is the record and the lock is still held (the
 * generated function releases it before the server routine runs). */
orv_status_t orv_rpc_gen_svrnative(const orv_rpc_gen_op_t *op, orv_rpc_binding_t *binding,
                                   orv_rpc_request_t *request, orv_rpc_native_pkthdr_t *header, void *body,
                                   orv_rpc_native_svrconn_t *svrconn, void **rec_out);

/* The send-reply function of a served request, RPC lock held. */
orv_status_t orv_rpc_gen_send_reply(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, orv_status_t return_rc);
/* The same, for a stand-in server: edit (when given) may change the
 * encoded results first, then at most their first max_bytes are sent. */
typedef void (*orv_rpc_gen_reply_edit_t)(void *arg, orv_otw_t *results, size_t len);
orv_status_t orv_rpc_gen_send_reply_cut(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request,
                                        orv_status_t return_rc, orv_uint64_t max_bytes,
                                        orv_rpc_gen_reply_edit_t edit = nullptr, void *edit_arg = nullptr);

/* Registration of a set on a binding: the plain forms take the RPC lock
 * around the _locked forms, which record the deregistration and refuse a
 * transport other than the native one (1); the _native forms fill the
 * binding's tables (2029 when registered, 2028 when not, on removal). */
orv_status_t orv_rpc_gen_cl_register(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);
orv_status_t orv_rpc_gen_cl_register_locked(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                            orv_rpc_binding_t *binding);
orv_status_t orv_rpc_gen_cl_register_native(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                            orv_rpc_binding_t *binding);
orv_status_t orv_rpc_gen_cl_deregister(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                       orv_rpc_binding_t *binding);
orv_status_t orv_rpc_gen_cl_deregister_locked(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                              orv_rpc_binding_t *binding);
orv_status_t orv_rpc_gen_cl_deregister_native(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                              orv_rpc_binding_t *binding);
orv_status_t orv_rpc_gen_svr_register(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                      orv_rpc_binding_t *binding);
orv_status_t orv_rpc_gen_svr_register_locked(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                             orv_rpc_binding_t *binding);
orv_status_t orv_rpc_gen_svr_register_native(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                             orv_rpc_binding_t *binding);
orv_status_t orv_rpc_gen_svr_deregister(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                        orv_rpc_binding_t *binding);
orv_status_t orv_rpc_gen_svr_deregister_locked(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                               orv_rpc_binding_t *binding);
orv_status_t orv_rpc_gen_svr_deregister_native(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                               orv_rpc_binding_t *binding);
