/*
 * Native RPC message framing: the 44-byte request and reply headers, the
 * packed status word, protocol generations, payload sizing and the bounds a
 * received message must satisfy before any memory is sized from it.
 * Wire fields are little-endian on every host; the host forms are plain.
 */
#pragma once

#include <stddef.h>

#include "common/orv_types.h"
#include "common/orv_net_addr_types.h"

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
    orv_rpc_opset_sec = 6,
    orv_rpc_opset_ptp = 7,
    orv_rpc_opset_debug = 10,
    orv_rpc_opset_rm_mgr = 11,
    orv_rpc_opset_magent = 13,
    orv_rpc_opset_mc = 16,
    orv_rpc_opset_update_agent = 21,
    orv_rpc_opset_max = 71,
};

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
