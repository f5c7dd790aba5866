/*
 * The consensus protocol's client (operation set 7): the generated call
 * table, registration and stub family (ptp/orv_ptp_ops.rpc), and the
 * replication-set query, which asks with get_repset v2 and falls back to
 * v1 when the manager does not know it, converting the old answer into the
 * current form.
 */
#pragma once

#include "ptp/orv_ptp_external_marshal_wire.h"
#include "ptp/orv_ptp_ops_rpc.h"

/* The caller's completion: binding, final status, its two arguments and
 * its own result record (also on failure). */
typedef void (*orv_ptp_get_repset_callback_fun_t)(orv_rpc_binding_t *binding, orv_status_t status,
                                                  void *callback_arg1, void *callback_arg2,
                                                  orv_ptp_get_repset_outargs_t *result);

enum : orv_uint32_t {
    ORV_PTP_REPSET_NEW = 0,
    ORV_PTP_REPSET_V2_ISSUED = 1,
    ORV_PTP_REPSET_V1_ISSUED = 2,
    ORV_PTP_REPSET_DONE = 3,
};
enum : orv_status_t { ORV_PTP_E_VERSION_TOO_NEW = 573 };

/* One call of orv_ptp_get_repset_stub_core, from the call to its end. */
typedef struct orv_ptp_get_repset_cl_req_s {
    orv_rpc_binding_t *binding;
    const orv_timespec_t *timeout;
    orv_uint32_t poll_secs;
    orv_uint16_t poll_max_noreply;
    orv_uint32_t request_flags;
    const orv_identity_t *target_id;
    orv_sec_creds_t *creds;
    orv_uint32_t sec_flags;
    orv_rpc_retry_token_t *retry_token_p;
    orv_rpc_sequence_number_t *request_handle;
    orv_ptp_get_repset_callback_fun_t callback_func;
    void *callback_arg1, *callback_arg2;
    orv_ptp_get_repset_outargs_t *out_res;
    void *reply;       /* out_res during the v2 call, the v1 record during the v1 call */
    orv_uint32_t state;
    orv_timespec_t timeout_store;
} orv_ptp_get_repset_cl_req_t;

/* Synchronous without a callback (the final status); with one, 55 and
 * exactly one later callback, or a status at once and no callback. */
orv_status_t orv_ptp_get_repset_stub_core(orv_rpc_binding_t *binding, const orv_timespec_t *timeout,
                                          orv_uint32_t poll_secs, orv_uint16_t poll_max_noreply,
                                          orv_uint32_t request_flags, const orv_identity_t *target_id,
                                          orv_sec_creds_t *creds, orv_uint32_t sec_flags,
                                          orv_rpc_retry_token_t *retry_token_p,
                                          orv_ptp_get_repset_callback_fun_t callback_func, void *callback_arg1,
                                          void *callback_arg2, orv_ptp_get_repset_outargs_t *out_res,
                                          orv_rpc_sequence_number_t *request_handle);
orv_status_t orv_ptp_get_repset_cl__worker(orv_ptp_get_repset_cl_req_t *req, orv_status_t status, orv_bool_t issue);
void orv_ptp_got_repset_v2(orv_rpc_binding_t *binding, orv_status_t status, void *req, void *arg2,
                           orv_ptp_get_repset_outargs_v2_t *reply);
void orv_ptp_got_repset_v1(orv_rpc_binding_t *binding, orv_status_t status, void *req, void *arg2,
                           orv_ptp_get_repset_outargs_v1_t *reply);
void orv_ptp_got_repset_generic_cb(orv_rpc_binding_t *binding, orv_status_t status, orv_ptp_get_repset_cl_req_t *req);
/* A v1 reply in the current form: unconvertible addresses are left out;
 * on failure the result's repset stays empty. */
orv_status_t orv_ptp_get_repset_v1_to_current(const orv_ptp_get_repset_outargs_v1_t *v1,
                                              orv_ptp_get_repset_outargs_t *out);

/* Module load and unload: nothing to do. */
orv_status_t orv_kernel_ptp_client_init(void);
void orv_kernel_ptp_client_shutdown(void);
