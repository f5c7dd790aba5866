/*
 * The security layer on what a peer controls: the records of the security
 * operation set (arguments, results, the token, the challenge-response
 * records, the statistics) on arbitrary bytes, and the verification of a
 * served request against the server's security contexts with a session id
 * and a connection the input chooses.
 *
 * Input: bit 7 of byte 0 set: byte 0 picks a record type and the rest is
 * the received data (the round trip of fuzz/orv_fuzz_codec.h). Otherwise
 * bits 0-1 of byte 0 pick where the session id comes from (none, a live
 * session, 8 input bytes, a live session with other high bits), byte 1
 * which live session, byte 2 the connection, byte 3 whether the peer is a
 * loopback address, bytes 4-11 the session id, the rest the payload.
 *
 * Verification is checked against a model of the rules: session 0 is
 * anonymous; an unknown session gives 10002; a session used on another
 * connection than its own 10003; one not in state OK 10000; a loopback
 * session from another peer 10003; otherwise the request carries the
 * session's identity, groups and protocol. The payload handed to the
 * server entry lies within the received one.
 */
#include <arpa/inet.h>
#include <string.h>

#include "fuzz/orv_fuzz_rpc.h"
#include "net/orv_net_addr.h"
#include "rpc/sec/orv_sec_init.h"
#include "rpc/sec/orv_sec_ops_marshal.h"
#include "rpc/sec/orv_sec_prot.h"
#include "rpc/sec/orv_sec_rpc.h"

namespace {

const orv_codec_desc_t *const types[] = {
    &orv_sec_unix_send_uid_rpc_args_v1_t_codec_desc,
    &orv_sec_unix_send_uid_rpc_args_v2_t_codec_desc,
    &orv_sec_nokrb5_send_caller_rpc_args_v1_t_codec_desc,
    &orv_sec_nokrb5_send_caller_rpc_args_v2_t_codec_desc,
    &orv_sec_loopback_send_identity_rpc_args_v1_t_codec_desc,
    &orv_sec_win_get_challenge_rpc_args_v1_t_codec_desc,
    &orv_sec_unix_send_uid_rpc_res_v1_t_codec_desc,
    &orv_sec_unix_send_uid_rpc_res_v2_t_codec_desc,
    &orv_sec_loopback_send_identity_rpc_res_v1_t_codec_desc,
    &orv_sec_nokrb5_send_caller_rpc_res_v1_t_codec_desc,
    &orv_sec_nokrb5_send_caller_rpc_res_v2_t_codec_desc,
    &orv_sec_win_get_challenge_rpc_res_v1_t_codec_desc,
    &orv_sec_win_send_response_rpc_args_v1_t_codec_desc,
    &orv_sec_win_send_response_rpc_res_v1_t_codec_desc,
    &orv_sec_win_challenge_t_codec_desc,
    &orv_sec_win_response_t_codec_desc,
    &orv_sec_token_t_codec_desc,
    &orv_sec_svr_stats_t_codec_desc,
    &orv_sec_status_t_codec_desc,
};

orv_net_addr_t ipv4(orv_uint32_t host_order)
{
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(host_order);
    return a;
}

/* The live sessions the server holds: two connections, three protocols,
 * one session its operation refused. */
struct session {
    orv_uint32_t conn;
    orv_sec_prot_t prot;
    orv_uint32_t uid;
    orv_uint32_t ngids;
    orv_sec_context_state_t state;
    orv_uint64_t id;
} sessions[] = {
    {1, ORV_SEC_PROT_NFS_AUTH_SYS, 1000, 3, ORV_SEC_CONTEXT_OK, 0},
    {1, ORV_SEC_PROT_LOOPBACK, 0, 0, ORV_SEC_CONTEXT_OK, 0},
    {2, ORV_SEC_PROT_NOKRB5, 2000, 33, ORV_SEC_CONTEXT_OK, 0},
    {1, ORV_SEC_PROT_NFS_AUTH_SYS, 3000, 1, ORV_SEC_CONTEXT_INVALID, 0},
};
constexpr size_t NSESSIONS = sizeof(sessions) / sizeof(sessions[0]);
orv_uint32_t gid_store[33];

orv_net_addr_t peer;
orv_rpc_sys_t sys;
orv_rpc_binding_t binding;

orv_status_t peer_of(orv_rpc_request_t *, orv_net_addr_t *a)
{
    *a = peer;
    return ORV_OK;
}

void establish(void)
{
    orv_fuzz_check(orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER) == ORV_OK);
    orv_fuzz_rpc_runtime();
    sys.func.get_svr_request_peer_addr = peer_of;
    binding.subsystem = &sys;
    for (orv_uint32_t i = 0; i < 33; i++)
        gid_store[i] = 500 + i;
    for (session &s : sessions) {
        orv_net_addr_t conn = ipv4(s.conn);
        orv_sec_context_t *ctx = nullptr;
        orv_fuzz_check(orv_sec_svr_get_context(&conn, 0, ORV_SEC_CONTEXT_NEW, &ctx) == ORV_OK);
        ctx->identity.type = ORV_IDENTITY_TYPE_UID;
        ctx->identity.u.uid = s.uid;
        if (s.ngids != 0) {
            orv_user_groups_t g;
            memset(&g, 0, sizeof(g));
            g.type = 1;
            g.u.gids.size = s.ngids;
            g.u.gids.data = gid_store;
            orv_fuzz_check(orv_user_groups_t_dup_simple(&g, &ctx->user_groups) == ORV_OK);
        }
        ctx->package_p = &orv_sec_protocols[s.prot];
        ctx->state = s.state;
        s.id = ctx->session_id;
        orv_sec_svr_release_context(ctx);
    }
}

const session *find(orv_uint64_t id)
{
    for (const session &s : sessions)
        if (s.id == id)
            return &s;
    return nullptr;
}

orv_status_t expected(orv_uint64_t id, orv_uint32_t conn, bool loopback_peer)
{
    if (id == 0)
        return ORV_OK;
    const session *s = find(id);
    if (s == nullptr)
        return ORV_SEC_E_NO_CONTEXT;
    if (s->conn != conn)
        return ORV_SEC_E_CANNOT_AUTHENTICATE;
    if (s->state != ORV_SEC_CONTEXT_OK)
        return ORV_SEC_E_CONTEXT_INVALID;
    if (orv_sec_protocols[s->prot].verify_authn_fn == orv_sec_verify_authn_loopback && !loopback_peer)
        return ORV_SEC_E_CANNOT_AUTHENTICATE;
    return ORV_OK;
}

void verify(const uint8_t *data, size_t size)
{
    if (size < 12)
        return;
    orv_uint64_t id = 0;
    memcpy(&id, data + 4, 8);
    const session &live = sessions[data[1] % NSESSIONS];
    switch (data[0] & 3) {
    case 0: id = 0; break;
    case 1: id = live.id; break;
    case 2: break;
    case 3: id = live.id ^ ((orv_uint64_t)(id | 1) << 32); break;
    }
    /* Connections 1 and 2 hold sessions; 3 holds none. Port and scope of a
     * connection address do not count. */
    orv_uint32_t conn = 1 + data[2] % 3;
    orv_net_addr_t conn_addr = ipv4(conn);
    orv_net_addr_set_port_host_order(&conn_addr, data[2]);
    bool loopback_peer = data[3] & 1;
    peer = ipv4(loopback_peer ? 0x7F000001 : 0x0A010203);

    orv_rpc_request_t request;
    memset((void *)&request, 0, sizeof(request));
    request.binding = &binding;
    request.conn_addr = conn_addr;
    orv_rpc_native_pkthdr_t hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.sec_session_id = id;
    orv_status_t rc = orv_sec_svr_verify_authn(&hdr, nullptr, nullptr, &request);
    orv_fuzz_check(rc == expected(id, conn, loopback_peer));
    orv_fuzz_check(request.authn_p == nullptr && request.sec_flags == 0);
    if (rc == ORV_OK && id == 0) {
        orv_fuzz_check(request.identity.type == 0 && request.sec_prot == ORV_SEC_PROT_NONE &&
                       request.user_groups.type == 0);
    } else if (rc == ORV_OK) {
        const session *s = find(id);
        orv_fuzz_check(request.sec_prot == s->prot && request.identity.type == ORV_IDENTITY_TYPE_UID &&
                       request.identity.u.uid == s->uid);
        orv_fuzz_check(s->ngids == 0 ? request.user_groups.type == 0
                                     : request.user_groups.type == 1 && request.user_groups.u.gids.size == s->ngids &&
                                           memcmp(request.user_groups.u.gids.data, gid_store, s->ngids * 4) == 0);
    }
    if (request.user_groups.type != 0)
        orv_user_groups_t_free(&request.user_groups);

    /* What the server entry receives of the payload. */
    orv_uint32_t len = (orv_uint32_t)(size - 12);
    void *payload = (void *)(data + 12), *args = nullptr;
    orv_uint32_t args_len = 0;
    orv_rpc_native_request_t nreq;
    memset(&nreq, 0, sizeof(nreq));
    orv_fuzz_check(orv_sec_svr_unpack_payload(nullptr, &nreq, &hdr, len, payload, &args_len, &args) == ORV_OK);
    orv_fuzz_check(args == payload && args_len <= len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (establish(), true);
    (void)ready;
    if (size == 0)
        return 0;
    if (data[0] & 0x80) {
        if (size > 1)
            orv_fuzz_codec_check(types[data[1] % (sizeof(types) / sizeof(types[0]))], data + 2, size - 2);
        return 0;
    }
    verify(data, size);
    return 0;
}
