/*
 * The security seam's wrappers: each calls the registered hook, or does
 * what security protocol NONE does when there is none.
 */
#include "rpc/api/orv_rpc_sec_hooks.h"

#include "common/orv_error.h"

// Holds one process-wide record of function pointers and routes every wrapper call through it.
// Registration replaces the whole record by value; after that a wrapper picks out the one pointer
// it stands for, passes its own arguments on unchanged and returns the hook's result. Pointers are
// tested one by one at call time, so a partly filled record mixes hooked and default behaviour.
// The pack and unpack wrappers share payload_is_data as their default.
orv_rpc_sec_hooks_t orv_rpc_sec_hooks;

void orv_rpc_sec_hooks_register(const orv_rpc_sec_hooks_t *hooks)
{
    // The record is copied, so the caller's own need not outlive the call. Nothing is merged: a
    // pointer left null in the new record drops the hook registered before, and a null argument
    // assigns a value-initialized record, which nulls them all at once.
    orv_rpc_sec_hooks = hooks != nullptr ? *hooks : orv_rpc_sec_hooks_t{};
}

namespace {
/* NONE: the data is the whole payload. */
orv_status_t payload_is_data(orv_uint32_t len, void *buf, orv_uint32_t *len_out, void **buf_out)
{
    // Either output may be null. No bytes move: 120 bytes at buf come back as length 120 at the
    // same address, so the result aliases the input and there is no new buffer to free.
    if (len_out != nullptr)
        *len_out = len;
    if (buf_out != nullptr)
        *buf_out = buf;
    return ORV_OK;
}
}  // namespace

orv_bool_t orv_rpc_sec_check_initted(void)
{
    auto f = orv_rpc_sec_hooks.orv_sec_check_initted;
    // The default is true, not false: protocol NONE needs no start, so a bind that asks for a
    // running layer is not held up.
    return f != nullptr ? f() : ORV_TRUE;
}

orv_status_t orv_rpc_sec_cl_nego_prot(orv_rpc_binding_t *binding)
{
    auto f = orv_rpc_sec_hooks.orv_sec_cl_nego_prot;
    return f != nullptr ? f(binding) : ORV_OK;
}

orv_status_t orv_rpc_sec_cl_get_authn_pre(orv_rpc_binding_t *binding, const orv_identity_t *target,
                                          orv_sec_creds_t *creds, orv_uint32_t sec_flags,
                                          const orv_timespec_t *timeout, orv_rpc_request_t *request)
{
    auto f = orv_rpc_sec_hooks.orv_sec_cl_get_authn_pre;
    // Without the hook request is left as it came, with no authenticator attached.
    return f != nullptr ? f(binding, target, creds, sec_flags, timeout, request) : ORV_OK;
}

orv_status_t orv_rpc_sec_cl_get_context_and_authn(orv_rpc_request_t *request)
{
    auto f = orv_rpc_sec_hooks.orv_sec_cl_get_context_and_authn;
    // ORV_OK lets the caller go on at once; a hook's 55 passes through unchanged, and the caller
    // must then wait for the continuation.
    return f != nullptr ? f(request) : ORV_OK;
}

orv_status_t orv_rpc_sec_compute_payload_len(orv_sec_authn_t *authn, orv_uint32_t hdr_len, orv_uint32_t data_len,
                                             orv_uint32_t *hdr_mac_len_out, orv_uint32_t *treated_data_len_out,
                                             orv_uint32_t *payload_len_out)
{
    auto f = orv_rpc_sec_hooks.orv_sec_compute_payload_len;
    if (f != nullptr)
        return f(authn, hdr_len, data_len, hdr_mac_len_out, treated_data_len_out, payload_len_out);
    // NONE adds nothing to the data: a data_len of 100 gives hdr_mac_len 0, treated length 100 and
    // payload length 100, and hdr_len plays no part. The first two outputs may be null, but
    // payload_len_out is written untested and must point somewhere.
    if (hdr_mac_len_out != nullptr)
        *hdr_mac_len_out = 0;
    if (treated_data_len_out != nullptr)
        *treated_data_len_out = data_len;
    *payload_len_out = data_len;
    return ORV_OK;
}

orv_status_t orv_rpc_sec_cl_pack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                         orv_rpc_native_pkthdr_otw_t *hdr, orv_uint32_t data_len, void *data_buf,
                                         orv_uint32_t *payload_len_out, void **payload_buf_out)
{
    auto f = orv_rpc_sec_hooks.orv_sec_cl_pack_payload;
    if (f != nullptr)
        return f(authn, nreq, hdr, data_len, data_buf, payload_len_out, payload_buf_out);
    // The payload is data_buf itself, so the buffer must stay valid and unchanged for as long as
    // the payload is in use.
    return payload_is_data(data_len, data_buf, payload_len_out, payload_buf_out);
}

orv_status_t orv_rpc_sec_cl_unpack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                           orv_rpc_native_replhdr_otw_t *hdr, orv_uint32_t payload_len,
                                           void *payload_buf, orv_uint32_t *data_len_out, void **data_buf_out)
{
    auto f = orv_rpc_sec_hooks.orv_sec_cl_unpack_payload;
    if (f != nullptr)
        return f(authn, nreq, hdr, payload_len, payload_buf, data_len_out, data_buf_out);
    return payload_is_data(payload_len, payload_buf, data_len_out, data_buf_out);
}

orv_status_t orv_rpc_sec_svr_pack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                          orv_rpc_native_replhdr_otw_t *hdr, orv_uint32_t data_len, void *data_buf,
                                          orv_uint32_t *payload_len_out, void **payload_buf_out)
{
    auto f = orv_rpc_sec_hooks.orv_sec_svr_pack_payload;
    if (f != nullptr)
        return f(authn, nreq, hdr, data_len, data_buf, payload_len_out, payload_buf_out);
    return payload_is_data(data_len, data_buf, payload_len_out, payload_buf_out);
}

orv_status_t orv_rpc_sec_svr_unpack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *nreq,
                                            orv_rpc_native_pkthdr_t *hdr, orv_uint32_t payload_len,
                                            void *payload_buf, orv_uint32_t *data_len_out, void **data_buf_out)
{
    auto f = orv_rpc_sec_hooks.orv_sec_svr_unpack_payload;
    if (f != nullptr)
        return f(authn, nreq, hdr, payload_len, payload_buf, data_len_out, data_buf_out);
    return payload_is_data(payload_len, payload_buf, data_len_out, data_buf_out);
}

orv_status_t orv_rpc_sec_unpack_payload_core(orv_sec_authn_t *authn, orv_bool_t has_authn_data,
                                             orv_uint32_t *args_size, void **args_buf, orv_uint32_t hdr_len,
                                             void *hdr, orv_uint32_t payload_len, void *payload_buf,
                                             orv_uint32_t *data_len_out, void **data_buf_out)
{
    auto f = orv_rpc_sec_hooks.orv_sec_unpack_payload_core;
    if (f != nullptr)
        return f(authn, has_authn_data, args_size, args_buf, hdr_len, hdr, payload_len, payload_buf, data_len_out,
                 data_buf_out);
    // On this path args_size and args_buf stay as the caller set them; just the two data outputs
    // are filled.
    return payload_is_data(payload_len, payload_buf, data_len_out, data_buf_out);
}

orv_status_t orv_rpc_sec_svr_verify_authn(orv_rpc_native_pkthdr_t *hdr, void *payload,
                                          orv_rpc_native_svrconn_t *svrconn, orv_rpc_request_t *request)
{
    auto f = orv_rpc_sec_hooks.orv_sec_svr_verify_authn;
    // Without a hook ORV_OK means accepted, not identified: nothing is written to request.
    return f != nullptr ? f(hdr, payload, svrconn, request) : ORV_OK;
}

orv_status_t orv_rpc_sec_unmarshal_rpc_replhdr(const orv_rpc_native_replhdr_otw_t *hdr, orv_sec_authn_t *authn)
{
    auto f = orv_rpc_sec_hooks.orv_sec_unmarshal_rpc_replhdr;
    return f != nullptr ? f(hdr, authn) : ORV_OK;
}

void orv_rpc_sec_svr_clean_context_for_conn(const orv_net_addr_t *conn_addr)
{
    // The hook returns nothing, so a failed clean-up cannot be reported to the caller.
    if (auto f = orv_rpc_sec_hooks.orv_sec_svr_clean_context_for_conn)
        f(conn_addr);
}

void orv_rpc_sec_cl_clean_context_for_binding(orv_uint64_t binding_id)
{
    if (auto f = orv_rpc_sec_hooks.orv_sec_cl_clean_context_for_binding)
        f(binding_id);
}

void orv_rpc_sec_destroy_authn(orv_sec_authn_t *authn)
{
    if (auto f = orv_rpc_sec_hooks.orv_sec_destroy_authn)
        f(authn);
}

orv_status_t orv_rpc_sec_opset_svr_registration(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    auto f = orv_rpc_sec_hooks.orv_rpc_opset_sec_svr_registration;
    // No lock is taken here: the hook runs under whatever locks the caller holds, and the record's
    // comment sets different rules for the server and the client side.
    return f != nullptr ? f(sys, binding) : ORV_OK;
}

orv_status_t orv_rpc_sec_opset_registration(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    auto f = orv_rpc_sec_hooks.orv_rpc_opset_sec_registration;
    return f != nullptr ? f(sys, binding) : ORV_OK;
}
