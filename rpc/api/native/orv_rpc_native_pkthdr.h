/*
 * Native RPC message framing: the 44-byte request and reply headers, the
 * packed status word, protocol generations, payload sizing and the bounds a
 * received message must satisfy before any memory is sized from it.
 * Wire fields are little-endian on every host; the host forms are plain.
 */
#pragma once

#include <stddef.h>

#include "common/orv_net_addr_types.h"
#include "common/orv_trace_format.h"
#include "common/orv_types.h"
#include "net/orv_sock_types.h"

typedef orv_uint64_t orv_rpc_sequence_number_t;

inline constexpr size_t ORV_RPC_NATIVE_HDR_SIZE = 44;
inline constexpr orv_uint32_t ORV_RPC_NATIVE_AUTHN_MAX = 32;
inline constexpr orv_uint8_t ORV_RPC_VERSION = 1;
inline constexpr orv_uint32_t ORV_RPC_GENERATION_OLD = 7;
inline constexpr orv_uint32_t ORV_RPC_GENERATION_CURRENT = 11;
/* A payload above this is refused for a set without a size table. */
inline constexpr orv_uint32_t ORV_RPC_NATIVE_UNREGISTERED_MAX_PAYLOAD = 1048576;

enum : orv_uint8_t {
    ORV_RPC_MSG_REQUEST = 1,
    ORV_RPC_MSG_REPLY = 2,
    ORV_RPC_MSG_POLL = 7,
    ORV_RPC_MSG_POLL_REPLY = 8,
};

typedef orv_uint16_t orv_rpc_opset_t;
enum : orv_rpc_opset_t {
    orv_rpc_opset_rm = 0,
    orv_rpc_opset_fm = 1,
    orv_rpc_opset_fm_cb = 2,
    orv_rpc_opset_sm = 3,
    orv_rpc_opset_sm_proxy = 4,
    orv_rpc_opset_gm = 5,
    orv_rpc_opset_sec = 6,
    orv_rpc_opset_ptp = 7,
    orv_rpc_opset_obsd_emulator = 8,
    orv_rpc_opset_obsd_fault_injection = 9,
    orv_rpc_opset_debug = 10,
    orv_rpc_opset_rm_mgr = 11,
    orv_rpc_opset_mserver = 12,
    orv_rpc_opset_magent = 13,
    orv_rpc_opset_prov_lib = 14,
    orv_rpc_opset_maclient = 15,
    orv_rpc_opset_mc = 16,
    orv_rpc_opset_upgrade = 17,
    orv_rpc_opset_ptp_internal = 18,
    orv_rpc_opset_rdb = 19,
    orv_rpc_opset_update_mgr = 20,
    orv_rpc_opset_update_agent = 21,
    orv_rpc_opset_fault = 22,
    orv_rpc_opset_pm = 23,
    orv_rpc_opset_fsrc = 24,
    orv_rpc_opset_file_transfer_app = 25,
    orv_rpc_opset_fm_mgr = 26,
    orv_rpc_opset_lm = 27,
    orv_rpc_opset_dhcp = 28,
    orv_rpc_opset_sbox = 29,
    orv_rpc_opset_iopath = 30,
    orv_rpc_opset_sqlite = 31,
    orv_rpc_opset_unused_6 = 32,
    orv_rpc_opset_unused_7,
    orv_rpc_opset_unused_8,
    orv_rpc_opset_unused_9,
    orv_rpc_opset_unused_10,
    orv_rpc_opset_unused_11,
    orv_rpc_opset_unused_12,
    orv_rpc_opset_unused_13,
    orv_rpc_opset_unused_14,
    orv_rpc_opset_unused_15,
    orv_rpc_opset_unused_16,
    orv_rpc_opset_unused_17,
    orv_rpc_opset_unused_18,
    orv_rpc_opset_unused_19,
    orv_rpc_opset_async_test = 46,
    orv_rpc_opset_ips_idref_test = 47,
    orv_rpc_opset_ips_test_ctrl = 48,
    orv_rpc_opset_rpcgen_union_test = 49,
    orv_rpc_opset_test_rpcgen_vararray = 50,
    orv_rpc_opset_unit_test = 51,
    orv_rpc_opset_rpcgen_test_ctrl_l = 52,
    orv_rpc_opset_test_build_a = 53,
    orv_rpc_opset_test_rpc_math = 54,
    orv_rpc_opset_vs_rpc_test = 55,
    orv_rpc_opset_big_rpc_test = 56,
    orv_rpc_opset_batch_test = 57,
    orv_rpc_opset_struct_rpc_test = 58,
    orv_rpc_opset_sec_fault_test = 59,
    orv_rpc_opset_multi_opset_test = 60,
    orv_rpc_opset_unreg_test = 61,
    orv_rpc_opset_dvl = 62,
    orv_rpc_opset_kern_log_mockup = 63,
    orv_rpc_opset_test_client_cb = 64,
    orv_rpc_opset_test_unused_4 = 65,
    orv_rpc_opset_test_unused_5,
    orv_rpc_opset_test_unused_6,
    orv_rpc_opset_test_unused_7,
    orv_rpc_opset_test_unused_8,
    orv_rpc_opset_test_unused_9,
    orv_rpc_opset_max = 71, /* the count, not a set */
};
static_assert(orv_rpc_opset_unused_19 == 45 && orv_rpc_opset_test_unused_9 == 70);

/* Wire images, byte arrays so that no host layout leaks onto the wire. */
typedef struct orv_rpc_native_pkthdr_otw_s {
    orv_uint8_t b[ORV_RPC_NATIVE_HDR_SIZE];
} orv_rpc_native_pkthdr_otw_t;
typedef struct orv_rpc_native_replhdr_otw_s {
    orv_uint8_t b[ORV_RPC_NATIVE_HDR_SIZE];
} orv_rpc_native_replhdr_otw_t;
static_assert(sizeof(orv_rpc_native_pkthdr_otw_t) == 44 && sizeof(orv_rpc_native_replhdr_otw_t) == 44);

typedef struct orv_rpc_native_pkthdr_s {
    orv_rpc_sequence_number_t rpc_seq_nonce;
    orv_uint32_t rpc_payload_len;
    orv_uint8_t rpc_op_id;
    orv_uint16_t rpc_status;
    orv_uint8_t rpc_version;
    orv_uint32_t rpc_flags;
    orv_uint16_t opset_code;
    orv_uint16_t fn_code;
    orv_uint32_t authn_len;
    orv_uint32_t sec_flags;
    orv_uint64_t sec_session_id;
    orv_uint32_t client_version;
} orv_rpc_native_pkthdr_t;

typedef struct orv_rpc_native_replhdr_s {
    orv_rpc_sequence_number_t rpc_seq_nonce;
    orv_uint32_t rpc_payload_len;
    orv_uint8_t rpc_op_id;
    orv_uint16_t rpc_status;
    orv_uint8_t rpc_version;
    orv_uint32_t rpc_flags;
    orv_uint32_t pad64bit_0;
    orv_rpc_sequence_number_t rpc_ref_nonce;
    orv_uint32_t authn_len;
    orv_uint32_t sec_flags;
    orv_uint32_t server_version;
} orv_rpc_native_replhdr_t;

/* A header being built or sent; returned with orv_rpc_native_free_pkthdr. */
typedef union orv_rpc_native_pkthdr_buf_u {
    orv_rpc_native_pkthdr_otw_t req;
    orv_rpc_native_replhdr_otw_t repl;
    union orv_rpc_native_pkthdr_buf_u *next;
} orv_rpc_native_pkthdr_buf_t;

/* What the framing needs of a caller's authenticator record. */
typedef struct orv_rpc_native_authn_view_s {
    orv_uint32_t sec_flags;
} orv_rpc_native_authn_view_t;

/* type << 24 | (status & 0xffff) << 8 | version. */
constexpr orv_uint32_t orv_rpc_native_status_word(orv_uint8_t type, orv_status_t status, orv_uint8_t version)
{
    return ((orv_uint32_t)type << 24) | ((status & 0xffffu) << 8) | version;
}
static_assert(orv_rpc_native_status_word(ORV_RPC_MSG_REPLY, 2028, 1) == 0x0207EC01u);

/* 7 for the security, management-agent and update-agent sets, else 11. */
orv_uint32_t orv_rpc_native_outbound_version(orv_uint16_t opset);

orv_status_t orv_rpc_native_marshal_pkthdr(orv_rpc_sequence_number_t seq, orv_uint32_t payload_len, orv_uint8_t type,
                                           orv_uint16_t status, orv_uint8_t version, orv_uint32_t flags,
                                           orv_uint16_t opset, orv_uint16_t fn,
                                           const orv_rpc_native_authn_view_t *authn,
                                           orv_rpc_native_pkthdr_buf_t **hdr_out);
orv_status_t orv_rpc_native_marshal_replhdr(orv_rpc_sequence_number_t seq, orv_uint32_t payload_len,
                                            orv_uint8_t type, orv_uint16_t status, orv_uint8_t version,
                                            orv_uint32_t flags, orv_rpc_sequence_number_t ref_seq,
                                            const orv_rpc_native_authn_view_t *authn,
                                            orv_rpc_native_pkthdr_buf_t **hdr_out);
void orv_rpc_native_free_pkthdr(orv_rpc_native_pkthdr_buf_t *hdr);

void orv_rpc_native_unmarshal_pkthdr(const orv_rpc_native_pkthdr_otw_t *otw, orv_rpc_native_pkthdr_t *out);
void orv_rpc_native_unmarshal_replhdr(const orv_rpc_native_replhdr_otw_t *otw, orv_rpc_native_replhdr_t *out);
/* Host form back to wire form (the security layer rewrites its fields). */
void orv_rpc_native_pack_pkthdr(const orv_rpc_native_pkthdr_t *in, orv_rpc_native_pkthdr_otw_t *otw);
void orv_rpc_native_pack_replhdr(const orv_rpc_native_replhdr_t *in, orv_rpc_native_replhdr_otw_t *otw);

/* Payload length of data_len bytes of arguments: unchanged without an
 * authenticator record; with one, data + authenticator rounded up to 4.
 * 7 for an authenticator above 32 bytes, 2307 when the sum overflows. */
orv_status_t orv_rpc_native_payload_len(orv_uint32_t data_len, orv_bool_t has_authn, orv_uint32_t authn_len,
                                        orv_uint32_t *payload_len_out);

/* The size of the block a received message is read into (payload + 44),
 * computed in 64 bits and refused with 2307 above max_payload. */
orv_status_t orv_rpc_native_recv_block_size(orv_uint32_t payload_len, orv_uint64_t max_payload,
                                            orv_uint64_t *size_out);

/* A request's authenticator must fit both the limit and its payload: 2306
 * when it claims more bytes than the payload holds, 7 above 32 bytes. */
orv_status_t orv_rpc_native_check_authn_len(orv_uint32_t authn_len, orv_uint32_t payload_len);

/* Client side of a received reply: the status the call completes with.
 * 2304 for a version other than 1, whatever the status says; for 2035 the
 * client's version-mismatch hook, when one is installed, is told first
 * (its failure is only logged); otherwise the reply's status. */
struct orv_rpc_request_s;
orv_status_t orv_rpc_native_check_reply_version(const orv_rpc_native_replhdr_t *hdr,
                                                struct orv_rpc_request_s *request);
typedef orv_status_t (*orv_rpc_notify_client_version_mismatch_t)(orv_uint32_t server_gen,
                                                                 struct orv_rpc_request_s *request);
/* Null unless a program installs one. */
extern orv_rpc_notify_client_version_mismatch_t orv_rpc_notify_client_version_mismatch;

/* Version-mismatch hook installed by the RPC layer's start. */
typedef orv_status_t (*orv_rpc_check_version_mismatch_t)(orv_uint32_t client_gen, orv_uint32_t server_gen,
                                                         orv_uint16_t opset, orv_uint16_t fn,
                                                         const orv_net_addr_t *client_addr);
extern orv_rpc_check_version_mismatch_t orv_rpc_check_version_mismatch;
orv_status_t orv_rpc_check_version_mismatch_fn(orv_uint32_t client_gen, orv_uint32_t server_gen, orv_uint16_t opset,
                                               orv_uint16_t fn, const orv_net_addr_t *client_addr);
/* Server admission of a request header: 2304 for a version other than 1,
 * 2035 for a generation the hook rejects, else 0. */
orv_status_t orv_rpc_native_check_request_version(const orv_rpc_native_pkthdr_t *hdr,
                                                  const orv_net_addr_t *client_addr);

/* ---- trace records of frames ----
 * With the "rpc" trace control on for flag 4 the transport copies every
 * header it builds or reads, and every socket read and write, into the
 * trace as 80-byte records (type 22, module 18). The post-processor reads
 * these layouts: they are a file format. */
inline constexpr orv_uint64_t ORV_RPC_TRACE_FRAMES = 4;
enum : orv_uint32_t {
    ORV_RPC_NATIVE_EV_REQ_SEND = orv_trace_event_code(ORV_TRACE_CODE_RPC_RW, 0x12, 6),  /* "rpc native req_send" */
    ORV_RPC_NATIVE_EV_REQ_RECV = orv_trace_event_code(ORV_TRACE_CODE_RPC_RW, 0x12, 7),  /* "rpc native req_recv" */
    ORV_RPC_NATIVE_EV_RESP_SEND = orv_trace_event_code(ORV_TRACE_CODE_RPC_RW, 0x12, 8), /* "rpc native resp_send" */
    ORV_RPC_NATIVE_EV_RESP_RECV = orv_trace_event_code(ORV_TRACE_CODE_RPC_RW, 0x12, 9), /* "rpc native resp_recv" */
    ORV_RPC_NATIVE_EV_IOV = orv_trace_event_code(ORV_TRACE_CODE_RPC_RW, 0x12, 10),      /* "RPC IOV" */
};
static_assert(ORV_RPC_NATIVE_EV_REQ_SEND == 0x16120006u && ORV_RPC_NATIVE_EV_IOV == 0x1612000Au);

/* Flags of an I/O record. */
enum : orv_uint8_t {
    ORV_RPC_NATIVE_IOV_SEND = 1,
    ORV_RPC_NATIVE_IOV_READ = 2,
    ORV_RPC_NATIVE_IOV_WRITE_CALLBACK = 5,
};

typedef struct orv_rpc_native_tracerec_hdr_s {
    orv_trace_rec_header_t hdr;
    orv_uint8_t pkthdr[ORV_RPC_NATIVE_HDR_SIZE];
    orv_uint32_t pad;
    orv_uint64_t buf_addr;
} orv_rpc_native_tracerec_hdr_t;
static_assert(sizeof(orv_rpc_native_tracerec_hdr_t) == 80);
static_assert(offsetof(orv_rpc_native_tracerec_hdr_t, pkthdr) == 24);
static_assert(offsetof(orv_rpc_native_tracerec_hdr_t, buf_addr) == 72);

typedef struct orv_rpc_native_tracerec_iov_elem_s {
    orv_uint64_t base;
    orv_uint64_t len;
} orv_rpc_native_tracerec_iov_elem_t;

typedef struct orv_rpc_native_tracerec_iov_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t sock;
    orv_uint32_t pad;
    orv_rpc_native_tracerec_iov_elem_t iov[2];
    orv_uint8_t count;
    orv_uint8_t flags;
    orv_uint16_t result;
    orv_uint32_t bytes;
    orv_uint64_t pad2;
} orv_rpc_native_tracerec_iov_t;
static_assert(sizeof(orv_rpc_native_tracerec_iov_t) == 80);
static_assert(offsetof(orv_rpc_native_tracerec_iov_t, iov) == 32);
static_assert(offsetof(orv_rpc_native_tracerec_iov_t, count) == 64);
static_assert(offsetof(orv_rpc_native_tracerec_iov_t, result) == 66);
static_assert(offsetof(orv_rpc_native_tracerec_iov_t, bytes) == 68);

/* Whether frame records are being written (one relaxed test when off). */
bool orv_rpc_native_trace_frames_on(void);
/* Events 6 to 9: the 44 header bytes at hdr and the address of the buffer
 * that holds them. Nothing is written unless frame records are on. Event 6
 * is written by orv_rpc_native_marshal_pkthdr itself; the transport writes
 * 7 (a request header read), 8 (an error reply's header built, and any
 * reply sent) and 9 (a reply header read). */
void orv_rpc_native_trace_hdr(orv_uint32_t event_code, const void *hdr, const void *buf);
/* Event 10, after each socket read or write of the transport: count elements (the first two are
 * recorded), with its status (clamped to 65535) and bytes moved. */
void orv_rpc_native_trace_iov(int sock, const orv_sock_iovec_t *iov, orv_uint32_t count, orv_uint8_t flags,
                              orv_status_t result, orv_uint32_t bytes);

/* Inserts a record into the RPC trace; a refused insertion is logged once,
 * until one is accepted again (the flag orv_rpc_native_internal_first_log,
 * shared by every RPC trace record). */
void orv_rpc_trace_insert(void *rec, orv_uint32_t len);
