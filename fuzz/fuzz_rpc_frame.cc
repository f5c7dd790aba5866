/*
 * The native transport's two-phase reader on arbitrary byte streams, cut at
 * arbitrary points, as a server and as a client. The socket is a stand-in
 * in memory: reads hand out the stream in pieces whose sizes the input
 * chooses and see the peer close at its end; writes take everything and
 * are checked as the replies the server sends (error replies and poll
 * replies, 44 bytes each).
 *
 * Input: byte 0 picks the side (bit 0: server), the restricted-port rule
 * (bit 1) and a peer port below 1024 (bit 2); bytes 1 to 4 are the cut
 * schedule (each read hands out at most that many bytes plus one, 255
 * meaning no limit); the rest is the stream.
 *
 * Every outcome must be a status or a closed connection: each read call
 * consumes a byte or meets the end (no hang), every message delivered is
 * the stream's own bytes (payload, then the 44-byte header), a server
 * delivers only requests its checks admit, and a closed connection keeps
 * nothing allocated.
 */
#include <arpa/inet.h>
#include <string.h>

#include "common/orv_error.h"
#include "fuzz/orv_fuzz_rpc.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock_types.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"

namespace {

struct stream {
    const uint8_t *data;
    size_t size;
    size_t pos;
    uint8_t cuts[4];
    unsigned nread;
} in;

/* What the server wrote: each send is one 44-byte reply header. */
struct {
    orv_uint64_t expect_ref;
    unsigned replies;
} out;

orv_status_t stand_in_read(orv_socket_t *, void *buf, orv_uint32_t nbytes, orv_uint32_t *n_read)
{
    *n_read = 0;
    if (nbytes == 0)
        return ORV_OK;
    if (in.pos == in.size)
        return ORV_E_SOCK_CONN_RESET;
    uint8_t cut = in.cuts[in.nread++ % 4];
    size_t n = in.size - in.pos;
    if (n > nbytes)
        n = nbytes;
    if (cut != 255 && n > (size_t)cut + 1)
        n = (size_t)cut + 1;
    memcpy(buf, in.data + in.pos, n);
    in.pos += n;
    *n_read = (orv_uint32_t)n;
    return ORV_OK;
}

orv_status_t stand_in_writev(orv_socket_t *, const orv_sock_iovec_t *iov, orv_uint32_t nelem, orv_uint32_t *written)
{
    size_t total = 0;
    for (orv_uint32_t i = 0; i < nelem; i++)
        total += iov[i].iov_len;
    orv_fuzz_check(nelem == 1 && iov[0].iov_len == ORV_RPC_NATIVE_HDR_SIZE);
    orv_rpc_native_replhdr_t rh;
    orv_rpc_native_unmarshal_replhdr((const orv_rpc_native_replhdr_otw_t *)iov[0].iov_base, &rh);
    orv_fuzz_check(rh.rpc_payload_len == 0 && rh.authn_len == 0 && rh.rpc_ref_nonce == out.expect_ref);
    if (rh.rpc_op_id == ORV_RPC_MSG_POLL_REPLY)
        orv_fuzz_check(rh.rpc_status == ORV_OK || rh.rpc_status == ORV_E_NOT_FOUND);
    else
        orv_fuzz_check(rh.rpc_op_id == ORV_RPC_MSG_REPLY && rh.rpc_status != ORV_OK);
    out.replies++;
    *written = (orv_uint32_t)total;
    return ORV_OK;
}

/* A request the server's checks admit (current generation; the old one
 * goes through the version hook, which admits only some sets). */
bool admitted(const orv_rpc_binding_t *b, const orv_rpc_native_pkthdr_t *h, orv_uint32_t len)
{
    if (h->opset_code >= orv_rpc_opset_max || b->max_sizes[h->opset_code] == nullptr)
        return false;
    if (h->client_version != ORV_RPC_GENERATION_CURRENT)
        return true;
    const auto *fns = (orv_rpc_native_svrnative_fn_t *)b->call_table[h->opset_code];
    return h->fn_code < b->opset_size_table[h->opset_code] && fns[h->fn_code] != nullptr &&
           len <= (orv_uint64_t)b->max_sizes[h->opset_code][h->fn_code] + ORV_RPC_NATIVE_MAX_SIZE_SLACK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    orv_rpc_binding_t *b = orv_fuzz_rpc_server_binding();
    orv_rpc_native_read_proc = stand_in_read;
    orv_rpc_native_writev_proc = stand_in_writev;
    const bool server = data[0] & 1;
    orv_rpc_restrict_network_port_reject = (data[0] & 2) != 0;
    orv_rpc_restrict_network_port_log_reject = ORV_FALSE;
    in = {data + 5, size - 5, 0, {data[1], data[2], data[3], data[4]}, 0};
    out = {0, 0};

    static orv_rpc_native_svrconn_t sc;
    memset(&sc, 0, sizeof(sc));
    orv_rpc_native_conn_t *conn = &sc.live.conn;
    conn->data_sock = -1;
    conn->addr.type = ORV_NET_ADDR_TYPE_IPV4;
    conn->addr.u.ipv4.addr = htonl(0x7F000001);
    conn->peer = conn->addr;
    orv_net_addr_set_port_host_order(&conn->peer, (data[0] & 4) ? 1000 : 40000);
    sc.live.conn_addr.type = ORV_NET_ADDR_TYPE_IPV4;
    sc.live.conn_addr.u.ipv4.addr = htonl(1);
    sc.live.in_use_count = 1;
    const orv_rpc_native_rdstate_t *rd = &conn->rdstate;

    orv_rpc_lock();
    size_t msg_start = 0;
    for (unsigned calls = 0;; calls++) {
        /* Every call consumes a byte or meets the end of the stream. */
        orv_fuzz_check(calls <= in.size + 1);
        if (rd->phase == ORV_RPC_NATIVE_RDSTATE_HDR && rd->bytes_read == 0)
            msg_start = in.pos;
        if (in.size - msg_start >= ORV_RPC_NATIVE_HDR_SIZE)
            memcpy(&out.expect_ref, in.data + msg_start, 8);
        orv_status_t rc = orv_rpc_native_read_chunk(conn, b, server, server ? &sc : nullptr, nullptr);
        if (rc != ORV_E_IN_PROGRESS) {
            /* The connection ends: the peer closed, memory ran out, a
             * framing error the server closes on, or a reply header that
             * announces more than the client's reply bound (no call is
             * registered here, so the transport's), refused before any
             * block is allocated. */
            const bool over_bound = rd->phase == ORV_RPC_NATIVE_RDSTATE_BODY && rd->body_p == nullptr &&
                                    rd->body_len > orv_rpc_native_max_reply_payload;
            orv_fuzz_check(rc == ORV_E_SOCK_CONN_RESET || rc == ORV_E_NOMEM ||
                           (server && rc == ORV_E_NOT_SUPPORTED && sc.live.pending_close) ||
                           (!server && rc == ORV_RPC_E_PACKET_TOO_SMALL && over_bound));
            break;
        }
        if (sc.live.pending_close) {
            /* Only a refused unrestricted port closes after its reply. */
            orv_fuzz_check(server && orv_rpc_restrict_network_port_reject);
            break;
        }
        if (!rd->dispatch || rd->body_p == nullptr)
            continue;
        /* A whole message: the stream's payload with its header after it. */
        orv_uint32_t len = rd->body_len;
        const auto *block = (const uint8_t *)rd->body_p;
        orv_fuzz_check(msg_start + ORV_RPC_NATIVE_HDR_SIZE + len <= in.pos);
        orv_fuzz_check(memcmp(block, in.data + msg_start + ORV_RPC_NATIVE_HDR_SIZE, len) == 0);
        orv_fuzz_check(memcmp(block + len, in.data + msg_start, ORV_RPC_NATIVE_HDR_SIZE) == 0);
        if (server)
            orv_fuzz_check(admitted(b, &rd->host_pkthdr, len));
        orv_free(rd->body_p, (size_t)len + ORV_RPC_NATIVE_HDR_SIZE, ORV_MEM_POOL_ID__ORV_MAIN);
        conn->rdstate.body_p = nullptr;
        conn->rdstate.dispatch = false;
    }
    /* The connection closes as the transport closes it. */
    orv_rpc_native_conn_cleanup(conn, server);
    orv_fuzz_check(conn->rdstate.body_p == nullptr && conn->wqh == nullptr);
    orv_rpc_unlock();
    return 0;
}
