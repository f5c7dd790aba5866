/*
 * The connection read stages on arbitrary bytes: header and digest (the
 * one-read fast path and the piecewise reads), the flow check, the data
 * digest and the read-ahead of a PDU's data, PDU after PDU, as a receive
 * callback would run them.
 *
 * The bytes come through a socket pair whose writing end is closed before
 * the stages run, so a read finds either bytes or the end of the stream
 * and never waits: every input ends in bounded time (each PDU read takes
 * at least its 48 header bytes). Inputs are cut to what the pair's buffer
 * takes without blocking. The first byte picks the session's header
 * digest (none, TEST, HMAC-SHA-1) and whether the data is cut in two
 * writes (the stages resume a PDU cut short).
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/orv_fuzz_codec.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_sec.h"
#include "ips/orv_ips_worker.h"

namespace {

constexpr size_t kMaxInput = 65536;

struct fuzz_session {
    orv_ips_session_id_t sid;
    orv_ips_session_ctx_t *s;
};

/* Sessions of each digest kind, made once. */
fuzz_session *sessions()
{
    static fuzz_session all[3];
    static bool made = [] {
        orv_fuzz_runtime();
        orv_fuzz_check(orv_ips_init() == ORV_OK);
        /* A length word asking for more is refused before it allocates. */
        orv_ips_cfg_repository.worker_preread_max = 1 << 20;
        for (int i = 0; i < 3; i++) {
            orv_ips_session_ctx_t *s =
                (orv_ips_session_ctx_t *)orv_malloc(sizeof(orv_ips_session_ctx_t), ORV_MEM_POOL_ID__ORV_MAIN);
            orv_fuzz_check(s != nullptr && orv_ips_nexus_session_create(s, ORV_IPS_DEVICE_INITIATOR) == ORV_OK);
            orv_fuzz_check(orv_ips_nexus_isid_get(&s->isid) == ORV_OK);
            orv_fuzz_check(orv_ips_idref_insert(&orv_ips_ctx.nexus.session_table, ORV_IPS_IDREF_TYPE_SESSION, s->isid,
                                                0, s, ORV_FALSE) == ORV_OK);
            orv_net_addr_t peer;
            memset(&peer, 0, sizeof(peer));
            peer.type = ORV_NET_ADDR_TYPE_IPV4;
            orv_fuzz_check(orv_ips_nexus_connection_add(s, s->isid, &peer, nullptr, nullptr) == ORV_OK);
            orv_ips_idref_t r;
            orv_ips_idref_init(&r, ORV_IPS_IDREF_TYPE_SESSION, s->isid, 0, nullptr);
            orv_sec_buffer_t key = {20, (orv_uint8_t *)"fuzzing-session-key!"};
            if (i == 1)
                orv_fuzz_check(orv_ips_nexus_set_digest(&r, ORV_TRUE, ORV_IPS_SEC_DIGEST_TEST, 4, 0, nullptr,
                                                        nullptr) == ORV_OK);
            if (i == 2)
                orv_fuzz_check(orv_ips_nexus_set_digest(&r, ORV_TRUE, ORV_IPS_SEC_DIGEST_HMAC_SHA_1, 20, 1, &key,
                                                        nullptr) == ORV_OK);
            orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
            all[i] = {s->isid, s};
        }
        return true;
    }();
    (void)made;
    return all;
}

void buf_free(orv_ips_buffer_t *b, orv_ips_connection_ctx_t *c)
{
    if (b->ptr != nullptr && b->ptr != c->static_digest)
        orv_ips_mem_generic_buf_put(b);
    *b = {nullptr, 0};
}

/* What a PDU cut short left in the connection, given back as the
 * connection's end would. */
void reset(orv_ips_connection_ctx_t *c)
{
    orv_ips_worker_partial_read_t *pr = &c->partial_read;
    buf_free(&pr->preread_buffer, c);
    buf_free(&pr->data_digest_buffer, c);
    buf_free(&pr->digest_buffer, c);
    buf_free(&c->saved_digest, c);
    memset(pr, 0, sizeof(*pr));
    c->read_stage = ORV_IPS_TX_SCHED_RX_NONE;
}

/* The PDUs the stages deliver (at most max), until the bytes run out or
 * one fails; a PDU cut short stays in the connection for the next call. */
void read_pdus(int fd, fuzz_session *f, int max)
{
    orv_ips_connection_ctx_t *c = &f->s->connection;
    orv_ips_idref_t r;
    orv_ips_idref_init(&r, ORV_IPS_IDREF_TYPE_SESSION, f->sid, 0, nullptr);
    orv_fuzz_check(orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &r) == ORV_OK);
    orv_socket_t sock = fd;
    for (int i = 0; i < max; i++) {
        orv_ips_cmd_common_t common;
        orv_ips_buffer_t header, dd, pre;
        orv_status_t st = orv_ips_worker_read_common_ptr(&sock, &r, f->s, c, &common, &header, &dd, &pre);
        if (st != ORV_OK)
            break;
        orv_fuzz_check(header.ptr == c->static_header && header.size == ORV_IPS_HEADER_SIZE);
        if (pre.ptr != nullptr)
            orv_fuzz_check(pre.size == common.length);
        /* The PDU's buffers are the caller's, as for the receive loop. */
        c->partial_read.preread_buffer = c->partial_read.data_digest_buffer = {nullptr, 0};
        if (pre.ptr != nullptr)
            orv_ips_mem_generic_buf_put(&pre);
        if (dd.ptr != nullptr)
            orv_ips_mem_generic_buf_put(&dd);
        /* Data left on the socket (data-in, R2T, NOP-IN) is read as the
         * next header: the stages must take that too. */
        c->read_stage = ORV_IPS_TX_SCHED_RX_NONE;
    }
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &r);
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    fuzz_session *f = &sessions()[(data[0] & 3) % 3];
    bool split = (data[0] & 4) != 0;
    data++;
    size--;
    if (size > kMaxInput)
        size = kMaxInput;
    int sv[2];
    orv_fuzz_check(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
    int big = (int)(2 * kMaxInput + 4096);
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    size_t first = split ? size / 2 : size;
    /* Never blocks: what the pair does not take is not part of the input. */
    ssize_t n = first != 0 ? write(sv[1], data, first) : 0;
    if (split && n == (ssize_t)first) {
        /* The first half alone: the stages stop where the bytes stop and
         * go on from there with the rest. */
        read_pdus(sv[0], f, 1 << 30);
        if (size > first)
            (void)write(sv[1], data + first, size - first);
    }
    close(sv[1]);
    read_pdus(sv[0], f, 1 << 30);
    reset(&f->s->connection);
    close(sv[0]);
    return 0;
}
