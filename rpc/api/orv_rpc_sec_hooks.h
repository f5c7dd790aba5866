/*
 * The seam through which the RPC runtime reaches RPC security. The security
 * module fills one record of function pointers, each named after the
 * security function it stands for, and registers it when it starts (and
 * clears it when it stops). The RPC runtime calls only the orv_rpc_sec_*
 * wrappers below: a hook that is not registered behaves as security
 * protocol NONE: no authenticator, the payload is the data, every caller
 * is accepted with an empty identity, and there are no contexts to clean.
 *
 * Registration happens while no call is in flight (module start/stop); the
 * record is read without a lock.
 */
#pragma once

#include "common/orv_identity_types.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_types.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"

typedef struct orv_rpc_binding_s orv_rpc_binding_t;
typedef struct orv_rpc_request_s orv_rpc_request_t;
typedef struct orv_rpc_sys_s orv_rpc_sys_t;
typedef struct orv_rpc_native_request_s orv_rpc_native_request_t;
typedef union orv_rpc_native_svrconn_u orv_rpc_native_svrconn_t;
typedef struct orv_sec_authn_s orv_sec_authn_t;
typedef struct orv_sec_creds_s orv_sec_creds_t;

typedef struct orv_rpc_sec_hooks_s {
    /* Whether the security layer runs (server binds need it). */
    orv_bool_t (*orv_sec_check_initted)(void);
    /* Client binds: choose the binding's security package. */
    orv_status_t (*orv_sec_cl_nego_prot)(orv_rpc_binding_t *binding);
    /* Request set-up: attach an authenticator to a new client request. */
    orv_status_t (*orv_sec_cl_get_authn_pre)(orv_rpc_binding_t *binding, const orv_identity_t *target,
                                             orv_sec_creds_t *creds, orv_uint32_t sec_flags,
                                             const orv_timespec_t *timeout, orv_rpc_request_t *request);
    /* Find or establish the client context; 55 resumes through the
     * request's continuation later. */
    orv_status_t (*orv_sec_cl_get_context_and_authn)(orv_rpc_request_t *request);
    orv_status_t (*orv_sec_compute_payload_len)(orv_sec_authn_t *authn, orv_uint32_t hdr_len,
                                                orv_uint32_t data_len, orv_uint32_t *hdr_mac_len_out,
                                                orv_uint32_t *treated_data_len_out, orv_uint32_t *payload_len_out);
    orv_status_t (*orv_sec_cl_pack_payload)(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                            orv_rpc_native_pkthdr_otw_t *hdr, orv_uint32_t data_len,
                                            void *data_buf, orv_uint32_t *payload_len_out,
                                            void **payload_buf_out);
    orv_status_t (*orv_sec_cl_unpack_payload)(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                              orv_rpc_native_replhdr_otw_t *hdr, orv_uint32_t payload_len,
                                              void *payload_buf, orv_uint32_t *data_len_out,
                                              void **data_buf_out);
    orv_status_t (*orv_sec_svr_pack_payload)(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                             orv_rpc_native_replhdr_otw_t *hdr, orv_uint32_t data_len,
                                             void *data_buf, orv_uint32_t *payload_len_out,
                                             void **payload_buf_out);
    orv_status_t (*orv_sec_svr_unpack_payload)(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                               orv_rpc_native_pkthdr_t *hdr, orv_uint32_t payload_len,
                                               void *payload_buf, orv_uint32_t *data_len_out,
                                               void **data_buf_out);
    orv_status_t (*orv_sec_unpack_payload_core)(orv_sec_authn_t *authn, orv_bool_t has_authn_data,
                                                orv_uint32_t *args_size, void **args_buf, orv_uint32_t hdr_len,
                                                void *hdr, orv_uint32_t payload_len, void *payload_buf,
                                                orv_uint32_t *data_len_out, void **data_buf_out);
    /* Reply arrival: take the reply's security flags into the request's
     * authenticator. */
    orv_status_t (*orv_sec_unmarshal_rpc_replhdr)(const orv_rpc_native_replhdr_otw_t *hdr, orv_sec_authn_t *authn);
    /* Server dispatch: attach the caller's identity of the header's
     * session to the request. */
    orv_status_t (*orv_sec_svr_verify_authn)(orv_rpc_native_pkthdr_t *hdr, void *payload,
                                             orv_rpc_native_svrconn_t *svrconn, orv_rpc_request_t *request);
    /* A server connection closed: drop its contexts. */
    void (*orv_sec_svr_clean_context_for_conn)(const orv_net_addr_t *conn_addr);
    /* A client binding's resources released: drop its contexts. */
    void (*orv_sec_cl_clean_context_for_binding)(orv_uint64_t binding_id);
    /* Request stop: release the authenticator's package and credentials. */
    void (*orv_sec_destroy_authn)(orv_sec_authn_t *authn);
    /* The security operation set on a new binding: the server side
     * without the RPC lock, the client side with it held (a connect
     * completion holds it). */
    orv_status_t (*orv_rpc_opset_sec_svr_registration)(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);
    orv_status_t (*orv_rpc_opset_sec_registration)(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);
} orv_rpc_sec_hooks_t;

extern orv_rpc_sec_hooks_t orv_rpc_sec_hooks;

/* Installs the security module's record (null: back to protocol NONE). */
void orv_rpc_sec_hooks_register(const orv_rpc_sec_hooks_t *hooks);

/* What the RPC runtime calls. */
orv_bool_t orv_rpc_sec_check_initted(void);
orv_status_t orv_rpc_sec_cl_nego_prot(orv_rpc_binding_t *binding);
orv_status_t orv_rpc_sec_cl_get_authn_pre(orv_rpc_binding_t *binding, const orv_identity_t *target,
                                          orv_sec_creds_t *creds, orv_uint32_t sec_flags,
                                          const orv_timespec_t *timeout, orv_rpc_request_t *request);
orv_status_t orv_rpc_sec_cl_get_context_and_authn(orv_rpc_request_t *request);
orv_status_t orv_rpc_sec_compute_payload_len(orv_sec_authn_t *authn, orv_uint32_t hdr_len, orv_uint32_t data_len,
                                             orv_uint32_t *hdr_mac_len_out, orv_uint32_t *treated_data_len_out,
                                             orv_uint32_t *payload_len_out);
orv_status_t orv_rpc_sec_cl_pack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                         orv_rpc_native_pkthdr_otw_t *hdr, orv_uint32_t data_len, void *data_buf,
                                         orv_uint32_t *payload_len_out, void **payload_buf_out);
orv_status_t orv_rpc_sec_cl_unpack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                           orv_rpc_native_replhdr_otw_t *hdr, orv_uint32_t payload_len,
                                           void *payload_buf, orv_uint32_t *data_len_out, void **data_buf_out);
orv_status_t orv_rpc_sec_svr_pack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                          orv_rpc_native_replhdr_otw_t *hdr, orv_uint32_t data_len, void *data_buf,
                                          orv_uint32_t *payload_len_out, void **payload_buf_out);
orv_status_t orv_rpc_sec_svr_unpack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                            orv_rpc_native_pkthdr_t *hdr, orv_uint32_t payload_len,
                                            void *payload_buf, orv_uint32_t *data_len_out, void **data_buf_out);
orv_status_t orv_rpc_sec_unpack_payload_core(orv_sec_authn_t *authn, orv_bool_t has_authn_data,
                                             orv_uint32_t *args_size, void **args_buf, orv_uint32_t hdr_len,
                                             void *hdr, orv_uint32_t payload_len, void *payload_buf,
                                             orv_uint32_t *data_len_out, void **data_buf_out);
orv_status_t orv_rpc_sec_unmarshal_rpc_replhdr(const orv_rpc_native_replhdr_otw_t *hdr, orv_sec_authn_t *authn);
orv_status_t orv_rpc_sec_svr_verify_authn(orv_rpc_native_pkthdr_t *hdr, void *payload,
                                          orv_rpc_native_svrconn_t *svrconn, orv_rpc_request_t *request);
void orv_rpc_sec_svr_clean_context_for_conn(const orv_net_addr_t *conn_addr);
void orv_rpc_sec_cl_clean_context_for_binding(orv_uint64_t binding_id);
void orv_rpc_sec_destroy_authn(orv_sec_authn_t *authn);
orv_status_t orv_rpc_sec_opset_svr_registration(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);
orv_status_t orv_rpc_sec_opset_registration(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);
