/*
 * Native RPC header framing. Builders write little-endian bytes directly so
 * the wire image is the same on every host; sizes derived from a received
 * header are computed in 64 bits and bounded before anything is allocated.
 */
#include "rpc/api/native/orv_rpc_native_pkthdr.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_trace.h"
#include "rpc/api/native/orv_rpc_native_module.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_status.h"

namespace {

void put16(orv_uint8_t *p, orv_uint16_t v)
{
    p[0] = (orv_uint8_t)v;
    p[1] = (orv_uint8_t)(v >> 8);
}
void put32(orv_uint8_t *p, orv_uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (orv_uint8_t)(v >> (8 * i));
}
void put64(orv_uint8_t *p, orv_uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = (orv_uint8_t)(v >> (8 * i));
}
orv_uint16_t get16(const orv_uint8_t *p)
{
    return (orv_uint16_t)(p[0] | (p[1] << 8));
}
orv_uint32_t get32(const orv_uint8_t *p)
{
    orv_uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}
orv_uint64_t get64(const orv_uint8_t *p)
{
    orv_uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

orv_rpc_native_pkthdr_buf_t *hdr_buf_get(void)
{
    if (orv_rpc_native_pkthdr_fl == nullptr)
        return nullptr;
    return (orv_rpc_native_pkthdr_buf_t *)orv_freelist_get(orv_rpc_native_pkthdr_fl);
}

/* The first 20 bytes are laid out alike in both headers. */
template <typename H> void put_prefix(orv_uint8_t *b, const H *in)
{
    put64(b + 0, in->rpc_seq_nonce);
    put32(b + 8, in->rpc_payload_len);
    put32(b + 12, orv_rpc_native_status_word(in->rpc_op_id, in->rpc_status, in->rpc_version));
    put32(b + 16, in->rpc_flags);
}

template <typename H> void get_prefix(const orv_uint8_t *b, H *out)
{
    out->rpc_seq_nonce = get64(b + 0);
    out->rpc_payload_len = get32(b + 8);
    orv_uint32_t w = get32(b + 12);
    out->rpc_op_id = (orv_uint8_t)(w >> 24);
    out->rpc_status = (orv_uint16_t)((w >> 8) & 0xffff);
    out->rpc_version = (orv_uint8_t)(w & 0xff);
    out->rpc_flags = get32(b + 16);
}

}  // namespace

/* A refused trace record is reported once, until one is accepted again. */
void orv_rpc_trace_insert(void *rec, orv_uint32_t len)
{
    orv_status_t rc = _orv_trace_insert(orv_trace_module_id(orv_rpc_tmc), rec, len, ORV_FILE_LINE);
    if (rc == ORV_OK) {
        __atomic_store_n(&orv_rpc_native_internal_first_log, ORV_TRUE, __ATOMIC_RELAXED);
        return;
    }
    if (__atomic_exchange_n(&orv_rpc_native_internal_first_log, ORV_FALSE, __ATOMIC_RELAXED))
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                "rpc: trace insertion failure: ~E\n  There will be no more failure messages until a trace "
                "insertion succeeds\n",
                rc);
}

orv_rpc_check_version_mismatch_t orv_rpc_check_version_mismatch = nullptr;
orv_rpc_notify_client_version_mismatch_t orv_rpc_notify_client_version_mismatch = nullptr;

bool orv_rpc_native_trace_frames_on(void)
{
    return orv_trace_module_is_on(orv_rpc_tmc, ORV_RPC_TRACE_FRAMES);
}

void orv_rpc_native_trace_hdr(orv_uint32_t event_code, const void *hdr, const void *buf)
{
    if (!orv_rpc_native_trace_frames_on())
        return;
    orv_rpc_native_tracerec_hdr_t r;
    memset(&r, 0, sizeof(r));
    r.hdr.event_code = event_code;
    memcpy(r.pkthdr, hdr, ORV_RPC_NATIVE_HDR_SIZE);
    r.buf_addr = (orv_uint64_t)(uintptr_t)buf;
    orv_rpc_trace_insert(&r, sizeof(r));
}

void orv_rpc_native_trace_iov(int sock, const orv_sock_iovec_t *iov, orv_uint32_t count, orv_uint8_t flags,
                              orv_status_t result, orv_uint32_t bytes)
{
    if (!orv_rpc_native_trace_frames_on())
        return;
    orv_rpc_native_tracerec_iov_t r;
    memset(&r, 0, sizeof(r));
    r.hdr.event_code = ORV_RPC_NATIVE_EV_IOV;
    r.sock = (orv_uint32_t)sock;
    for (orv_uint32_t i = 0; i < count && i < 2; i++) {
        r.iov[i].base = (orv_uint64_t)(uintptr_t)iov[i].iov_base;
        r.iov[i].len = iov[i].iov_len;
    }
    r.count = (orv_uint8_t)count;
    r.flags = flags;
    r.result = result > 0xffff ? 0xffff : (orv_uint16_t)result;
    r.bytes = bytes;
    orv_rpc_trace_insert(&r, sizeof(r));
}

orv_status_t orv_rpc_native_check_reply_version(const orv_rpc_native_replhdr_t *hdr, orv_rpc_request_s *request)
{
    if (hdr->rpc_version != ORV_RPC_VERSION)
        return ORV_RPC_E_INVALID_VERSION;
    if (hdr->rpc_status == ORV_RPC_E_VERSION_MISMATCH && orv_rpc_notify_client_version_mismatch != nullptr) {
        orv_status_t rc = orv_rpc_notify_client_version_mismatch(hdr->server_version, request);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "rpc: orv_rpc_notify_client_version_mismatch failed ~E\n", rc);
    }
    return hdr->rpc_status;
}

orv_uint32_t orv_rpc_native_outbound_version(orv_uint16_t opset)
{
    switch (opset) {
    case orv_rpc_opset_sec:
    case orv_rpc_opset_magent:
    case orv_rpc_opset_update_agent:
        return ORV_RPC_GENERATION_OLD;
    default:
        return ORV_RPC_GENERATION_CURRENT;
    }
}

void orv_rpc_native_pack_pkthdr(const orv_rpc_native_pkthdr_t *in, orv_rpc_native_pkthdr_otw_t *otw)
{
    orv_uint8_t *b = otw->b;
    put_prefix(b, in);
    put16(b + 20, in->opset_code);
    put16(b + 22, in->fn_code);
    put32(b + 24, in->authn_len);
    put32(b + 28, in->sec_flags);
    put64(b + 32, in->sec_session_id);
    put32(b + 40, in->client_version);
}

void orv_rpc_native_pack_replhdr(const orv_rpc_native_replhdr_t *in, orv_rpc_native_replhdr_otw_t *otw)
{
    orv_uint8_t *b = otw->b;
    put_prefix(b, in);
    put32(b + 20, in->pad64bit_0);
    put64(b + 24, in->rpc_ref_nonce);
    put32(b + 32, in->authn_len);
    put32(b + 36, in->sec_flags);
    put32(b + 40, in->server_version);
}

void orv_rpc_native_unmarshal_pkthdr(const orv_rpc_native_pkthdr_otw_t *otw, orv_rpc_native_pkthdr_t *out)
{
    const orv_uint8_t *b = otw->b;
    get_prefix(b, out);
    out->opset_code = get16(b + 20);
    out->fn_code = get16(b + 22);
    out->authn_len = get32(b + 24);
    out->sec_flags = get32(b + 28);
    out->sec_session_id = get64(b + 32);
    out->client_version = get32(b + 40);
}

void orv_rpc_native_unmarshal_replhdr(const orv_rpc_native_replhdr_otw_t *otw, orv_rpc_native_replhdr_t *out)
{
    const orv_uint8_t *b = otw->b;
    get_prefix(b, out);
    out->pad64bit_0 = get32(b + 20);
    out->rpc_ref_nonce = get64(b + 24);
    out->authn_len = get32(b + 32);
    out->sec_flags = get32(b + 36);
    out->server_version = get32(b + 40);
}

orv_status_t orv_rpc_native_marshal_pkthdr(orv_rpc_sequence_number_t seq, orv_uint32_t payload_len, orv_uint8_t type,
                                           orv_uint16_t status, orv_uint8_t version, orv_uint32_t flags,
                                           orv_uint16_t opset, orv_uint16_t fn,
                                           const orv_rpc_native_authn_view_t * /*authn*/,
                                           orv_rpc_native_pkthdr_buf_t **hdr_out)
{
    *hdr_out = nullptr;
    orv_rpc_native_pkthdr_buf_t *buf = hdr_buf_get();
    if (buf == nullptr)
        return ORV_E_NOMEM;
    orv_rpc_native_pkthdr_t h = {};
    h.rpc_seq_nonce = seq;
    h.rpc_payload_len = payload_len;
    h.rpc_op_id = type;
    h.rpc_status = status;
    h.rpc_version = version;
    h.rpc_flags = flags;
    h.opset_code = opset;
    h.fn_code = fn;
    h.client_version = orv_rpc_native_outbound_version(opset);
    orv_rpc_native_pack_pkthdr(&h, &buf->req);
    orv_rpc_native_trace_hdr(ORV_RPC_NATIVE_EV_REQ_SEND, buf->req.b, buf);
    *hdr_out = buf;
    return ORV_OK;
}

orv_status_t orv_rpc_native_marshal_replhdr(orv_rpc_sequence_number_t seq, orv_uint32_t payload_len,
                                            orv_uint8_t type, orv_uint16_t status, orv_uint8_t version,
                                            orv_uint32_t flags, orv_rpc_sequence_number_t ref_seq,
                                            const orv_rpc_native_authn_view_t *authn,
                                            orv_rpc_native_pkthdr_buf_t **hdr_out)
{
    *hdr_out = nullptr;
    if (seq == 0)
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: while marshalling the reply header, the sequence number was zero");
    orv_rpc_native_pkthdr_buf_t *buf = hdr_buf_get();
    if (buf == nullptr)
        return ORV_E_NOMEM;
    orv_rpc_native_replhdr_t h = {};
    h.rpc_seq_nonce = seq;
    h.rpc_payload_len = payload_len;
    h.rpc_op_id = type;
    h.rpc_status = status;
    h.rpc_version = version;
    h.rpc_flags = flags;
    h.rpc_ref_nonce = ref_seq;
    h.server_version = ORV_RPC_GENERATION_CURRENT;
    /* Replies never carry the authenticator itself, only its flags. */
    h.authn_len = 0;
    h.sec_flags = authn != nullptr ? authn->sec_flags : 0;
    orv_rpc_native_pack_replhdr(&h, &buf->repl);
    *hdr_out = buf;
    return ORV_OK;
}

void orv_rpc_native_free_pkthdr(orv_rpc_native_pkthdr_buf_t *hdr)
{
    if (hdr != nullptr)
        orv_freelist_put(orv_rpc_native_pkthdr_fl, hdr);
}

orv_status_t orv_rpc_native_payload_len(orv_uint32_t data_len, orv_bool_t has_authn, orv_uint32_t authn_len,
                                        orv_uint32_t *payload_len_out)
{
    *payload_len_out = 0;
    if (!has_authn) {
        *payload_len_out = data_len;
        return ORV_OK;
    }
    if (authn_len > ORV_RPC_NATIVE_AUTHN_MAX)
        return ORV_E_INVAL;
    orv_uint64_t len = ((orv_uint64_t)data_len + authn_len + 3) & ~(orv_uint64_t)3;
    if (len > 0xffffffffull)
        return ORV_RPC_E_PACKET_TOO_BIG;
    *payload_len_out = (orv_uint32_t)len;
    return ORV_OK;
}

orv_status_t orv_rpc_native_recv_block_size(orv_uint32_t payload_len, orv_uint64_t max_payload, orv_uint64_t *size_out)
{
    *size_out = 0;
    if ((orv_uint64_t)payload_len > max_payload)
        return ORV_RPC_E_PACKET_TOO_BIG;
    *size_out = (orv_uint64_t)payload_len + ORV_RPC_NATIVE_HDR_SIZE;
    return ORV_OK;
}

orv_status_t orv_rpc_native_check_authn_len(orv_uint32_t authn_len, orv_uint32_t payload_len)
{
    if (authn_len > ORV_RPC_NATIVE_AUTHN_MAX)
        return ORV_E_INVAL;
    if (authn_len > payload_len)
        return ORV_RPC_E_PACKET_TOO_SMALL;
    return ORV_OK;
}

orv_status_t orv_rpc_check_version_mismatch_fn(orv_uint32_t, orv_uint32_t, orv_uint16_t opset, orv_uint16_t fn,
                                               const orv_net_addr_t *client_addr)
{
    switch (opset) {
    case orv_rpc_opset_rm:
    case orv_rpc_opset_sec:
    case orv_rpc_opset_ptp:
    case orv_rpc_opset_rm_mgr:
    case orv_rpc_opset_magent:
    case orv_rpc_opset_mc:
    case orv_rpc_opset_update_agent:
        return ORV_OK;
    default:
        orv_log(ORV_LOG_ERR, 0, "rpc: svr: version_mismatch_fn: rejecting opset_code %d, fn_code %d from ~N\n",
                (int)opset, (int)fn, client_addr);
        return ORV_E_SYSTEM;
    }
}

orv_status_t orv_rpc_native_check_request_version(const orv_rpc_native_pkthdr_t *hdr,
                                                  const orv_net_addr_t *client_addr)
{
    if (hdr->rpc_version != ORV_RPC_VERSION)
        return ORV_RPC_E_INVALID_VERSION;
    if (hdr->client_version == ORV_RPC_GENERATION_CURRENT)
        return ORV_OK;
    if (orv_rpc_check_version_mismatch == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: WARNING, ignoring version mismatch, client %d, svr %d, client IP = ~N\n",
                (int)hdr->client_version, (int)ORV_RPC_GENERATION_CURRENT, client_addr);
        return ORV_OK;
    }
    if (orv_rpc_check_version_mismatch(hdr->client_version, ORV_RPC_GENERATION_CURRENT, hdr->opset_code,
                                       hdr->fn_code, client_addr) != ORV_OK)
        return ORV_RPC_E_VERSION_MISMATCH;
    return ORV_OK;
}
