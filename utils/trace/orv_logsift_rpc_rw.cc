/*
 * Decoder of the native RPC transport's frame records (type 22, module 18,
 * "rpc_rw"): request and reply headers as sent or read, unpacked by the
 * transport's own functions, and the socket reads and writes.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"
#include "utils/trace/orv_logsift.h"

namespace {

constexpr orv_uint32_t kRpcRwSize = 80, kRpcRwModule = 18, kRpcRwLastEvent = 66;
/* Offsets: the 44 header bytes and the buffer address; the I/O record. */
constexpr size_t kRpcRwHdr = 24, kRpcRwPtr = 72, kSock = 24, kIov = 32, kNelem = 64, kRpcRwFlags = 65, kRc = 66,
                 kXferred = 68;

enum : orv_uint32_t {
    ORV_LOGSIFT_RPC_RW_REQ_SEND = 6,
    ORV_LOGSIFT_RPC_RW_REQ_RECV = 7,
    ORV_LOGSIFT_RPC_RW_RESP_SEND = 8,
    ORV_LOGSIFT_RPC_RW_RESP_RECV = 9,
    ORV_LOGSIFT_RPC_RW_IOV = 10,
};

const char *const orv_logsift_rpc_rw_texts[] = {"rpc native req_send", "rpc native req_recv", "rpc native resp_send",
                                                "rpc native resp_recv"};

const char *orv_logsift_rpc_rw_ptr(const void *p)
{
    return (const char *)(uintptr_t)orv_logsift_get<orv_uint64_t>(p, kRpcRwPtr);
}

void orv_logsift_rpc_rw_req(const void *p, const char *dir)
{
    orv_rpc_native_pkthdr_otw_t otw;
    memcpy(&otw, static_cast<const char *>(p) + kRpcRwHdr, sizeof(otw));
    orv_rpc_native_pkthdr_t h;
    orv_rpc_native_unmarshal_pkthdr(&otw, &h);
    orv_logsift_printf_header(p, "RPC_INT", "REQ", ORV_LOGSIFT_CTX_OWN);
    orv_logsift_printf("%s seq 0x~lx payload ~d op ~d status ~d ver ~d flags 0x~x opset ~d fn ~d auth_len ~d "
                       "sess_id 0x~lx sec_fl 0x~x ptr ~p",
                       dir, h.rpc_seq_nonce, (int)h.rpc_payload_len, (int)h.rpc_op_id, (int)h.rpc_status,
                       (int)h.rpc_version, h.rpc_flags, (int)h.opset_code, (int)h.fn_code, (int)h.authn_len,
                       h.sec_session_id, h.sec_flags, orv_logsift_rpc_rw_ptr(p));
}

void orv_logsift_rpc_rw_repl(const void *p, const char *dir)
{
    orv_rpc_native_replhdr_otw_t otw;
    memcpy(&otw, static_cast<const char *>(p) + kRpcRwHdr, sizeof(otw));
    orv_rpc_native_replhdr_t h;
    orv_rpc_native_unmarshal_replhdr(&otw, &h);
    orv_logsift_printf_header(p, "RPC_INT", "REPL", ORV_LOGSIFT_CTX_OWN);
    orv_logsift_printf("%s seq 0x~lx payload ~d op ~d status ~d ver ~d flags 0x~x ref_nonce 0x~lx auth_len ~d "
                       "sec_fl 0x~x ptr ~p",
                       dir, h.rpc_seq_nonce, (int)h.rpc_payload_len, (int)h.rpc_op_id, (int)h.rpc_status,
                       (int)h.rpc_version, h.rpc_flags, h.rpc_ref_nonce, (int)h.authn_len, h.sec_flags,
                       orv_logsift_rpc_rw_ptr(p));
}

void orv_logsift_rpc_rw_iov(const void *p)
{
    orv_uint8_t flags = orv_logsift_get<orv_uint8_t>(p, kRpcRwFlags);
    orv_uint32_t nelem = orv_logsift_get<orv_uint8_t>(p, kNelem);
    orv_logsift_printf_header(p, "RPC_INT", "IOV", ORV_LOGSIFT_CTX_OWN);
    orv_logsift_printf(" %s%ssock %d iov ", (flags & 1) ? "wr" : "rd", (flags & 4) ? "-cb " : " ",
                       orv_logsift_get<orv_int32_t>(p, kSock));
    for (orv_uint32_t i = 0; i < nelem && i < 2; i++)
        orv_logsift_printf("~p/~d ", (const char *)(uintptr_t)orv_logsift_get<orv_uint64_t>(p, kIov + 16 * i),
                           (int)orv_logsift_get<orv_uint64_t>(p, kIov + 16 * i + 8));
    orv_logsift_printf("flags 0x~x rc ~d n_xferred ~d", (orv_uint32_t)flags, (int)orv_logsift_get<orv_uint16_t>(p, kRc),
                       (int)orv_logsift_get<orv_uint32_t>(p, kXferred));
}

orv_status_t orv_logsift_lib_rpc_rw_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_rpc_rw_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_rpc_rw_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_rpc_rw_min_size(orv_uint32_t) { return kRpcRwSize; }
orv_uint32_t orv_logsift_lib_rpc_rw_struct_size(const void *, orv_uint32_t) { return kRpcRwSize; }

orv_bool_t orv_logsift_lib_rpc_rw_validate(const void *p, orv_uint32_t size)
{
    orv_uint32_t ec = orv_logsift_get<orv_uint32_t>(p, 0), event = ec & 0xFFFF;
    return size >= kRpcRwSize && orv_trace_event_type(ec) == ORV_TRACE_CODE_RPC_RW &&
           ((ec >> 16) & 0xFF) == kRpcRwModule && event >= 1 && event <= kRpcRwLastEvent;
}

orv_status_t orv_logsift_lib_rpc_rw_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t size)
{
    orv_uint32_t event = orv_logsift_rec_event(p);
    if (size < kRpcRwSize)
        return ORV_E_INVAL;
    summary->description = "rpc_rw";
    if (event >= ORV_LOGSIFT_RPC_RW_REQ_SEND && event <= ORV_LOGSIFT_RPC_RW_RESP_RECV) {
        summary->description = orv_logsift_rpc_rw_texts[event - ORV_LOGSIFT_RPC_RW_REQ_SEND];
        /* the sequence nonce leads both headers */
        summary->rpc.seq = (orv_uint32_t)orv_logsift_get<orv_uint64_t>(p, kRpcRwHdr);
    }
    return ORV_OK;
}

orv_status_t orv_logsift_lib_rpc_rw_detailed(const void *p, orv_uint32_t size)
{
    if (size < kRpcRwSize)
        return ORV_E_INVAL;
    orv_uint32_t event = orv_logsift_rec_event(p);
    switch (event) {
    case ORV_LOGSIFT_RPC_RW_REQ_SEND:
    case ORV_LOGSIFT_RPC_RW_REQ_RECV:
        orv_logsift_rpc_rw_req(p, event == ORV_LOGSIFT_RPC_RW_REQ_SEND ? "sent" : "rcvd");
        break;
    case ORV_LOGSIFT_RPC_RW_RESP_SEND:
    case ORV_LOGSIFT_RPC_RW_RESP_RECV:
        orv_logsift_rpc_rw_repl(p, event == ORV_LOGSIFT_RPC_RW_RESP_SEND ? "sent" : "rcvd");
        break;
    case ORV_LOGSIFT_RPC_RW_IOV: orv_logsift_rpc_rw_iov(p); break;
    default: orv_logsift_error("unknown type ~u at ~F\n", event); break;
    }
    orv_logsift_printf("\n");
    return ORV_OK;
}

} // namespace

orv_status_t orv_logsift_lib_rpc_rw_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "rpc_rw";
    h->module_ev_type = "ORV_TRACE_CODE_RPC_RW()";
    h->module_file_name = "utils/trace/orv_logsift_rpc_rw";
    h->event_type = ORV_TRACE_CODE_RPC_RW;
    h->start = orv_logsift_lib_rpc_rw_start;
    h->stop = orv_logsift_lib_rpc_rw_stop;
    h->version = orv_logsift_lib_rpc_rw_version;
    h->min = orv_logsift_lib_rpc_rw_min_size;
    h->size = orv_logsift_lib_rpc_rw_struct_size;
    h->validate = orv_logsift_lib_rpc_rw_validate;
    h->summary = orv_logsift_lib_rpc_rw_summary;
    h->detailed = orv_logsift_lib_rpc_rw_detailed;
    return ORV_OK;
}
