/*
 * The native server over loopback, driven by raw client sockets that write
 * frames by hand: request checks and their replies, framing errors that
 * close the connection, restricted ports, header reassembly, partial and
 * queued sends, duplicates and polls, and the connection sweep on a hand-
 * driven clock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "tests/support/orv_test_sock.h"
#include "common/orv_error.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "net/orv_sock_sys.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"
#include "rpc/rts/orv_rpc_reply_cache.h"
#include "rpc/rts/orv_rpc_rts_config.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_build.h"

namespace orv_rpc_native_server_test {
using namespace orv_test_rpc;

std::vector<orv_uint8_t> le32_bytes(orv_uint32_t v, orv_uint8_t extra = 0xff)
{
    std::vector<orv_uint8_t> b = {(orv_uint8_t)v, (orv_uint8_t)(v >> 8), (orv_uint8_t)(v >> 16),
                                  (orv_uint8_t)(v >> 24)};
    if (extra != 0xff)
        b.push_back(extra);
    return b;
}

/* The server connection with the given id, looked up under the lock. */
template <typename F>
auto with_svrconn(orv_vmoffset_t id, F f)
{
    orv_rpc_lock();
    orv_rpc_native_svrconn_t *sc = orv_rpc_native_svrconn_lookup_by_svrconn_id(id);
    auto r = f(sc);
    orv_rpc_unlock();
    return r;
}

orv_uint32_t num_conns()
{
    orv_rpc_lock();
    orv_uint32_t n = orv_rpc_native_svr_num_conns;
    orv_rpc_unlock();
    return n;
}

/* Waits until n connections more than `base` have been accepted and
 * returns the id of the last one. */
orv_vmoffset_t wait_accepted(orv_uint64_t base, orv_uint64_t n)
{
    EXPECT_TRUE(wait_for([&] {
        orv_rpc_lock();
        bool ok = orv_rpc_native_svrconn_id_last >= base + n;
        orv_rpc_unlock();
        return ok;
    }));
    return (orv_vmoffset_t)(base + n);
}

orv_uint64_t id_last()
{
    orv_rpc_lock();
    orv_uint64_t v = orv_rpc_native_svrconn_id_last;
    orv_rpc_unlock();
    return v;
}

class RpcNativeServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_params_ = orv_rpc_global_params;
        orv_rpc_global_params.rpc_svrconn_sweep_interval = 0;
        orv_rpc_global_params.rpc_svrconn_max = 1000;
        orv_rpc_global_params.rpc_svrconn_idle = 600;
        ASSERT_EQ(ORV_OK, server_.start());
        ASSERT_NE(0, server_.port());
    }
    void TearDown() override
    {
        server_.stop();
        orv_rpc_global_params = saved_params_;
    }

    /* One request on a fresh connection; the reply's status. */
    orv_status_t call_status(orv_uint16_t opset, orv_uint16_t fn, const std::vector<orv_uint8_t> &payload,
                             orv_uint8_t version = ORV_RPC_VERSION,
                             orv_uint32_t generation = ORV_RPC_GENERATION_CURRENT)
    {
        raw_client c(server_.port());
        EXPECT_TRUE(c.connected());
        auto h = raw_client::request_header(77, (orv_uint32_t)payload.size(), opset, fn, version, 0, generation);
        h.insert(h.end(), payload.begin(), payload.end());
        EXPECT_TRUE(c.send_bytes(h.data(), h.size()));
        orv_rpc_native_replhdr_t rh = {};
        if (!c.recv_reply(&rh))
            return 9999;
        EXPECT_EQ(77u, rh.rpc_ref_nonce);
        EXPECT_EQ(ORV_RPC_MSG_REPLY, rh.rpc_op_id);
        /* The connection stays usable after a request-level error. */
        EXPECT_TRUE(c.send_request(78, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, {1, 2, 3}));
        orv_rpc_native_replhdr_t rh2 = {};
        std::vector<orv_uint8_t> body;
        EXPECT_TRUE(c.recv_reply(&rh2, &body));
        EXPECT_EQ(0, rh2.rpc_status);
        EXPECT_EQ((std::vector<orv_uint8_t>{1, 2, 3}), body);
        return rh.rpc_status;
    }

    loopback_server server_;
    orv_rpc_params_t saved_params_;
};

TEST_F(RpcNativeServer, EchoAndConnectionNumbering)
{
    orv_uint64_t base = id_last();
    raw_client a(server_.port()), b(server_.port()), c(server_.port());
    ASSERT_TRUE(a.connected() && b.connected() && c.connected());
    wait_accepted(base, 3);
    for (orv_uint64_t k = 0; k < 3; k++) {
        /* Accept order is connect order on one listening socket. */
        orv_net_addr_t addr = with_svrconn(base + 1 + k, [](orv_rpc_native_svrconn_t *sc) {
            return sc != nullptr ? sc->live.conn_addr : orv_net_addr_t{};
        });
        EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV4, addr.type);
        EXPECT_EQ(k, ntohl(addr.u.ipv4.addr));
    }
    std::vector<orv_uint8_t> big(70000);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (orv_uint8_t)(i * 7);
    ASSERT_TRUE(b.send_request(1234, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, big));
    orv_rpc_native_replhdr_t rh;
    std::vector<orv_uint8_t> body;
    ASSERT_TRUE(b.recv_reply(&rh, &body));
    EXPECT_EQ(0, rh.rpc_status);
    EXPECT_EQ(1234u, rh.rpc_ref_nonce);
    EXPECT_EQ(1234u, rh.rpc_seq_nonce);
    EXPECT_EQ(big, body);
    EXPECT_EQ(1, server_calls[ORV_TEST_FN_ECHO].load());
}

TEST_F(RpcNativeServer, RequestLevelErrorsAreAnsweredAndTheConnectionStays)
{
    /* A set the old-generation rule admits, with the test procedures. */
    orv_rpc_lock();
    server_.binding()->call_table[orv_rpc_opset_magent] = test_fns;
    server_.binding()->max_sizes[orv_rpc_opset_magent] = test_max_sizes;
    server_.binding()->opset_size_table[orv_rpc_opset_magent] = ORV_TEST_FN_COUNT;
    orv_rpc_unlock();
    struct {
        const char *what;
        orv_uint16_t opset, fn;
        std::vector<orv_uint8_t> payload;
        orv_uint8_t version;
        orv_uint32_t generation;
        orv_status_t want;
        int fail_calls; /* server function runs expected */
    } cases[] = {
        {"unregistered set", 41, 0, {1}, 1, 11, 2028, 0},
        {"procedure past the table, current generation", ORV_TEST_OPSET, 99, {}, 1, 11, 2036, 0},
        {"procedure past the table, old generation", orv_rpc_opset_magent, 99, {}, 1, 7, 2302, 0},
        {"version 2", ORV_TEST_OPSET, ORV_TEST_FN_ECHO, {}, 2, 11, 2304, 0},
        {"old generation of a set that must be current", ORV_TEST_OPSET, ORV_TEST_FN_ECHO, {}, 1, 7, 2035, 0},
        {"arguments above the maximum and its slack", ORV_TEST_OPSET, ORV_TEST_FN_FAIL,
         std::vector<orv_uint8_t>(8 + 401), 1, 11, ORV_E_NOT_SUPPORTED, 0},
        {"server routine answers an error", ORV_TEST_OPSET, ORV_TEST_FN_FAIL, le32_bytes(2027, 0), 1, 11, 2027, 1},
        {"server entry fails", ORV_TEST_OPSET, ORV_TEST_FN_FAIL, le32_bytes(2027, 1), 1, 11, 2027, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        server_calls[ORV_TEST_FN_FAIL] = 0;
        server_calls[ORV_TEST_FN_ECHO] = 0;
        EXPECT_EQ(c.want, call_status(c.opset, c.fn, c.payload, c.version, c.generation));
        EXPECT_EQ(c.fail_calls, server_calls[ORV_TEST_FN_FAIL].load());
        EXPECT_EQ(1, server_calls[ORV_TEST_FN_ECHO].load()); /* only the follow-up echo */
    }
}

TEST_F(RpcNativeServer, FramingErrorsCloseTheConnectionWithoutAReply)
{
    struct {
        const char *what;
        std::vector<orv_uint8_t> bytes;
    } cases[] = {
        {"set 71", raw_client::request_header(5, 0, 71, 0)},
        {"unregistered set, payload over 1 MiB", raw_client::request_header(5, 1048577, 41, 0)},
        {"length near 4 GiB in an unregistered set", raw_client::request_header(5, 0xFFFFFFF0u, 41, 0)},
        {"length near 4 GiB for a procedure of 8 bytes",
         raw_client::request_header(5, 0xFFFFFFF0u, ORV_TEST_OPSET, ORV_TEST_FN_FAIL)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        raw_client cl(server_.port());
        ASSERT_TRUE(cl.send_bytes(c.bytes.data(), c.bytes.size()));
        EXPECT_TRUE(cl.closed_by_peer());
    }
    /* The 2306 of a server entry: the stream cannot be trusted, no reply. */
    raw_client cl(server_.port());
    ASSERT_TRUE(cl.send_request(6, ORV_TEST_OPSET, ORV_TEST_FN_FAIL, le32_bytes(ORV_RPC_E_PACKET_TOO_SMALL, 1)));
    EXPECT_TRUE(cl.closed_by_peer());
    EXPECT_TRUE(wait_for([] { return num_conns() == 0; }));
}

TEST_F(RpcNativeServer, RestrictedPortsRefuseTheProtectedSetsFromHighPorts)
{
    orv_rpc_lock();
    loopback_server::register_opset(server_.binding());
    server_.binding()->call_table[1] = test_fns;
    server_.binding()->max_sizes[1] = test_max_sizes;
    server_.binding()->opset_size_table[1] = ORV_TEST_FN_COUNT;
    orv_rpc_unlock();
    orv_rpc_svr_restrict_network_port(ORV_TRUE, ORV_TRUE);
    {
        raw_client high(server_.port());
        ASSERT_TRUE(high.send_request(9, 1, ORV_TEST_FN_ECHO, {1}));
        orv_rpc_native_replhdr_t rh;
        ASSERT_TRUE(high.recv_reply(&rh));
        EXPECT_EQ(2313, rh.rpc_status);
        EXPECT_TRUE(high.closed_by_peer());
    }
    {
        raw_client high(server_.port());
        EXPECT_EQ(ORV_OK, [&] {
            high.send_request(10, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, {1});
            orv_rpc_native_replhdr_t rh = {};
            high.recv_reply(&rh);
            return (orv_status_t)rh.rpc_status;
        }());
    }
    raw_client low(server_.port(), 1023);
    if (low.bound()) {
        ASSERT_TRUE(low.send_request(11, 1, ORV_TEST_FN_ECHO, {4, 5}));
        orv_rpc_native_replhdr_t rh;
        std::vector<orv_uint8_t> body;
        ASSERT_TRUE(low.recv_reply(&rh, &body));
        EXPECT_EQ(0, rh.rpc_status);
        EXPECT_EQ((std::vector<orv_uint8_t>{4, 5}), body);
    }
    orv_rpc_svr_restrict_network_port(ORV_FALSE, ORV_FALSE);
}

TEST_F(RpcNativeServer, HeaderArrivingInPiecesIsReassembled)
{
    orv_uint64_t base = id_last();
    raw_client c(server_.port());
    orv_vmoffset_t id = wait_accepted(base, 1);
    auto frame = raw_client::request_header(42, 3, ORV_TEST_OPSET, ORV_TEST_FN_ECHO);
    frame.insert(frame.end(), {7, 8, 9});
    auto bytes_read = [id] {
        return with_svrconn(id, [](orv_rpc_native_svrconn_t *sc) {
            return sc != nullptr ? sc->live.conn.rdstate.bytes_read : 0u;
        });
    };
    ASSERT_TRUE(c.send_bytes(frame.data(), 10));
    ASSERT_TRUE(wait_for([&] { return bytes_read() == 10; }));
    ASSERT_TRUE(c.send_bytes(frame.data() + 10, 20));
    ASSERT_TRUE(wait_for([&] { return bytes_read() == 30; }));
    /* The rest of the header together with the payload. */
    ASSERT_TRUE(c.send_bytes(frame.data() + 30, 14 + 3));
    orv_rpc_native_replhdr_t rh;
    std::vector<orv_uint8_t> body;
    ASSERT_TRUE(c.recv_reply(&rh, &body));
    EXPECT_EQ(0, rh.rpc_status);
    EXPECT_EQ(42u, rh.rpc_ref_nonce);
    EXPECT_EQ((std::vector<orv_uint8_t>{7, 8, 9}), body);
}

/* The system hands out the reserved port to the first port-0 bind. */
std::atomic<int> reserved_port_binds;
/* The platform's bind behind the seam, taken before a test replaces it. */
const auto orv_test_platform_bind = orv_sock_linux_user_bind_proc;
int bind_to_reserved_port_once(int fd, const struct sockaddr *addr, socklen_t len)
{
    sockaddr_in sin;
    memcpy(&sin, addr, sizeof(sin));
    if (sin.sin_port == 0 && reserved_port_binds.load() == 0) {
        reserved_port_binds++;
        sin.sin_port = htons(ORV_RPC_NATIVE_RESERVED_SVR_PORT);
        return orv_test_platform_bind(fd, (const sockaddr *)&sin, sizeof(sin));
    }
    return orv_test_platform_bind(fd, addr, len);
}

bool reserved_port_free()
{
    int fd = orv_test_sock_stream(0);
    bool ok = orv_test_sock_bind(fd, ORV_RPC_NATIVE_RESERVED_SVR_PORT) == 0;
    orv_test_sock_close(fd);
    return ok;
}

TEST_F(RpcNativeServer, ServerBindNeverKeepsTheReservedPort)
{
    ORV_TEST_USER_BUILD_ONLY("the bind seam");
    if (!reserved_port_free())
        GTEST_SKIP() << "port 3260 is taken on this machine";
    reserved_port_binds = 0;
    auto saved = orv_sock_linux_user_bind_proc;
    orv_sock_linux_user_bind_proc = bind_to_reserved_port_once;
    orv_net_addr_t a = orv_test_loopback(0);
    orv_rpc_address_t addr = {0, nullptr};
    ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&addr.data, &a));
    orv_rpc_binding_t *b = nullptr;
    orv_status_t rc = orv_rpc_svr_bind(server_.sys(), &addr, &b);
    orv_sock_linux_user_bind_proc = saved;
    orv_net_addr_list_free(addr.data);
    ASSERT_EQ(ORV_OK, rc);
    EXPECT_EQ(1, reserved_port_binds.load());
    orv_net_addr_t bound;
    ASSERT_EQ(ORV_OK, orv_rpc_get_bound_addr(b, &bound));
    EXPECT_NE(0, orv_net_addr_get_port_host_order(&bound));
    EXPECT_NE(ORV_RPC_NATIVE_RESERVED_SVR_PORT, orv_net_addr_get_port_host_order(&bound));
    EXPECT_TRUE(reserved_port_free());
    unbind_and_release(b);
}

/* ---- sends --------------------------------------------------------------- */

std::atomic<int> short_writes_left;
orv_status_t short_writev(orv_socket_t *sock, const orv_sock_iovec_t *iov, orv_uint32_t nelem, orv_uint32_t *n)
{
    if (short_writes_left.load() > 0) {
        short_writes_left--;
        /* The first 60 bytes only. */
        orv_sock_iovec_t cut[8];
        orv_uint32_t k = 0;
        size_t left = 60;
        for (orv_uint32_t i = 0; i < nelem && left > 0; i++, k++) {
            cut[k] = iov[i];
            if (cut[k].iov_len > left)
                cut[k].iov_len = left;
            left -= cut[k].iov_len;
        }
        return orv_sock_sys_writev(sock, cut, k, n);
    }
    return orv_sock_sys_writev(sock, iov, nelem, n);
}

struct send_done {
    std::atomic<int> calls{0};
    std::atomic<orv_status_t> rc{9999};
};

void record_send(orv_sock_iovec_t *, orv_uint32_t, void *arg1, void *, orv_status_t rc)
{
    auto *d = (send_done *)arg1;
    d->rc = rc;
    d->calls++;
}

TEST_F(RpcNativeServer, PartialSendResumesWhereItStoppedAndQueuedSendsKeepTheirOrder)
{
    orv_uint64_t base = id_last();
    raw_client c(server_.port());
    orv_vmoffset_t id = wait_accepted(base, 1);
    orv_uint8_t first[100], second[44];
    for (int i = 0; i < 100; i++)
        first[i] = (orv_uint8_t)i;
    for (int i = 0; i < 44; i++)
        second[i] = (orv_uint8_t)(200 + i);
    /* 60 bytes end inside the second element. */
    orv_sock_iovec_t v1[3] = {{first, 30}, {first + 30, 50}, {first + 80, 20}};
    orv_sock_iovec_t v2[1] = {{second, 44}};
    send_done d1, d2;
    short_writes_left = 1;
    orv_rpc_native_writev_proc = short_writev;
    rpc_locked locked;
    orv_rpc_native_svrconn_t *sc = orv_rpc_native_svrconn_lookup_by_svrconn_id(id);
    ASSERT_NE(nullptr, sc);
    orv_uint32_t bind_id = server_.binding()->id_num;
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_rpc_native_send(&sc->live.conn, sc, bind_id, &sc->live.conn_addr, v1, 3,
                                                     record_send, &d1, nullptr));
    EXPECT_EQ(60u, sc->live.conn.wqh->bytes_sent);
    /* The socket could take it, but it must wait behind the first. */
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_rpc_native_send(&sc->live.conn, sc, bind_id, &sc->live.conn_addr, v2, 1,
                                                     record_send, &d2, nullptr));
    EXPECT_EQ(sc->live.conn.wqt, sc->live.conn.wqh->next);
    locked.unlock();
    orv_uint8_t got[144];
    ASSERT_TRUE(c.recv_bytes(got, sizeof(got)));
    orv_rpc_native_writev_proc = orv_sock_sys_writev;
    EXPECT_EQ(0, memcmp(got, first, 100));
    EXPECT_EQ(0, memcmp(got + 100, second, 44));
    ASSERT_TRUE(wait_for([&] { return d1.calls == 1 && d2.calls == 1; }));
    EXPECT_EQ(ORV_OK, d1.rc.load());
    EXPECT_EQ(ORV_OK, d2.rc.load());
    with_svrconn(id, [](orv_rpc_native_svrconn_t *s) {
        EXPECT_EQ(nullptr, s->live.conn.wqh);
        EXPECT_EQ(nullptr, s->live.conn.wqt);
        return 0;
    });
}

/* The send made from inside a write that runs without the RPC lock. */
struct send_during_write {
    orv_vmoffset_t svrconn_id = 0;
    orv_sock_iovec_t *iov = nullptr;
    send_done *done = nullptr;
    std::atomic<orv_status_t> rc{9999};
};
send_during_write *during_write;

/* Sends again on the same connection (taking the RPC lock, which the
 * writer must not hold), then writes the first 60 bytes of its own. */
orv_status_t writev_sending_meanwhile(orv_socket_t *sock, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                      orv_uint32_t *n)
{
    if (send_during_write *d = std::exchange(during_write, nullptr)) {
        orv_rpc_lock();
        orv_rpc_native_svrconn_t *sc = orv_rpc_native_svrconn_lookup_by_svrconn_id(d->svrconn_id);
        d->rc = sc == nullptr ? ORV_E_INVAL
                              : orv_rpc_native_send(&sc->live.conn, sc, sc->live.rpc_binding->id_num,
                                                    &sc->live.conn_addr, d->iov, 1, record_send, d->done, nullptr);
        orv_rpc_unlock();
    }
    return short_writev(sock, iov, nelem, n);
}

/* A 100-byte send whose write sends 44 more bytes meanwhile (at most
 * `short_writes` of its writes cut short), written through `writev`. */
struct queued_behind_write {
    orv_uint8_t first[100], second[44];
    orv_sock_iovec_t v1[2] = {{first, 70}, {first + 70, 30}};
    orv_sock_iovec_t v2[1] = {{second, 44}};
    send_done d1, d2;
    send_during_write meanwhile;
    queued_behind_write(orv_vmoffset_t id, int short_writes, orv_rpc_native_writev_proc_t writev)
    {
        for (int i = 0; i < 100; i++)
            first[i] = (orv_uint8_t)i;
        memset(second, 0xee, sizeof(second));
        meanwhile.svrconn_id = id;
        meanwhile.iov = v2;
        meanwhile.done = &d2;
        during_write = &meanwhile;
        short_writes_left = short_writes;
        orv_rpc_native_writev_proc = writev;
    }
    /* The peer got the first send whole, then the second. */
    void expect_received_in_order(raw_client &c)
    {
        orv_uint8_t got[144];
        ASSERT_TRUE(c.recv_bytes(got, sizeof(got)));
        orv_rpc_native_writev_proc = orv_sock_sys_writev;
        EXPECT_EQ(0, memcmp(got, first, 100));
        EXPECT_EQ(0, memcmp(got + 100, second, 44));
    }
};

TEST_F(RpcNativeServer, SendsMadeWhileAWriteRunsWithoutTheLockQueueBehindItsRest)
{
    ORV_TEST_USER_BUILD_ONLY("writing without the RPC lock (a socket hold)");
    orv_uint64_t base = id_last();
    raw_client c(server_.port());
    orv_vmoffset_t id = wait_accepted(base, 1);
    queued_behind_write q(id, 1, writev_sending_meanwhile);
    rpc_locked locked;
    orv_rpc_native_svrconn_t *sc = orv_rpc_native_svrconn_lookup_by_svrconn_id(id);
    ASSERT_NE(nullptr, sc);
    /* Partly written: the rest goes ahead of what was queued meanwhile. */
    EXPECT_EQ(ORV_E_IN_PROGRESS,
              orv_rpc_native_send_core(server_.binding(), &sc->live.conn, sc, server_.binding()->id_num,
                                       &sc->live.conn_addr, q.v1, 2, record_send, &q.d1, nullptr));
    EXPECT_FALSE(sc->live.conn.writing);
    locked.unlock();
    EXPECT_EQ(ORV_E_IN_PROGRESS, q.meanwhile.rc.load());
    q.expect_received_in_order(c);
    ASSERT_TRUE(wait_for([&] { return q.d1.calls == 1 && q.d2.calls == 1; }));
    EXPECT_EQ(ORV_OK, q.d1.rc.load());
    EXPECT_EQ(ORV_OK, q.d2.rc.load());
    with_svrconn(id, [](orv_rpc_native_svrconn_t *s) {
        EXPECT_EQ(nullptr, s->live.conn.wqh);
        EXPECT_EQ(nullptr, s->live.conn.wqt);
        return 0;
    });
}

/* Whether each write ran under the RPC lock, in order. */
std::vector<bool> locked_at_write;

orv_status_t writev_noting_lock(orv_socket_t *sock, const orv_sock_iovec_t *iov, orv_uint32_t nelem, orv_uint32_t *n)
{
    locked_at_write.push_back(orv_rpc_lock_held_by_caller() != ORV_FALSE);
    return writev_sending_meanwhile(sock, iov, nelem, n);
}

/* A send queued behind a write made whole without the lock goes out when
 * the writer takes the lock back, on its thread and again without the
 * lock: before, the writer set the write callback for it, a worker's hop
 * and a write under the lock. */
TEST_F(RpcNativeServer, ASendQueuedBehindAWholeUnlockedWriteGoesOutWithTheWritersRetake)
{
    ORV_TEST_USER_BUILD_ONLY("writing without the RPC lock (a socket hold)");
    orv_uint64_t base = id_last();
    raw_client c(server_.port());
    orv_vmoffset_t id = wait_accepted(base, 1);
    locked_at_write.clear();
    queued_behind_write q(id, 0, writev_noting_lock);
    rpc_locked locked;
    orv_rpc_native_svrconn_t *sc = orv_rpc_native_svrconn_lookup_by_svrconn_id(id);
    ASSERT_NE(nullptr, sc);
    EXPECT_EQ(ORV_OK, orv_rpc_native_send_core(server_.binding(), &sc->live.conn, sc, server_.binding()->id_num,
                                               &sc->live.conn_addr, q.v1, 2, record_send, &q.d1, nullptr));
    /* Still under the lock a write callback would need: written already. */
    EXPECT_EQ(ORV_E_IN_PROGRESS, q.meanwhile.rc.load());
    EXPECT_EQ(1, q.d2.calls.load());
    EXPECT_EQ(ORV_OK, q.d2.rc.load());
    EXPECT_EQ(nullptr, sc->live.conn.wqh);
    EXPECT_EQ(nullptr, sc->live.conn.wqt);
    EXPECT_FALSE(sc->live.conn.writing);
    locked.unlock();
    q.expect_received_in_order(c);
    EXPECT_EQ(0, q.d1.calls.load()); /* written whole: its caller frees it */
    EXPECT_EQ((std::vector<bool>{false, false}), locked_at_write);
}

orv_status_t failing_writev(orv_socket_t *, const orv_sock_iovec_t *, orv_uint32_t, orv_uint32_t *n)
{
    *n = 0;
    return ORV_E_SOCK_CONN_RESET;
}

TEST_F(RpcNativeServer, FailedReplySendLogsOpsetProcedureAndStatus)
{
    orv_uint64_t base = id_last();
    raw_client c(server_.port());
    orv_vmoffset_t id = wait_accepted(base, 1);
    orv_rpc_native_pkthdr_t hdr = {};
    hdr.rpc_seq_nonce = 77;
    hdr.rpc_version = ORV_RPC_VERSION;
    hdr.opset_code = 7;
    hdr.fn_code = 3;
    orv_test_log_capture cap;
    orv_rpc_native_writev_proc = failing_writev;
    rpc_locked locked;
    orv_rpc_native_svrconn_t *sc = orv_rpc_native_svrconn_lookup_by_svrconn_id(id);
    ASSERT_NE(nullptr, sc);
    EXPECT_EQ(ORV_E_SOCK_CONN_RESET, orv_rpc_native_svr_stub_wrapup_core(ORV_E_INVAL, &hdr, server_.binding(), nullptr, sc,
                                                                     nullptr, nullptr, nullptr));
    EXPECT_EQ(ORV_E_SOCK_CONN_RESET, orv_rpc_native_svr_stub_wrapup_noreq(ORV_E_INVAL, &hdr, server_.binding(), sc));
    locked.unlock();
    orv_rpc_native_writev_proc = orv_sock_sys_writev;
    std::string text;
    for (const auto &e : cap.syslog())
        text += e.text;
    for (const char *what : {"orv_rpc_native_svr_stub_wrapup_core: unable to send reply",
                             "orv_rpc_native_svr_stub_wrap_noreq - send reply failure"}) {
        const size_t at = text.find(std::string("orv_rpc: ") + what + ": opset = 7, fn = 3, peeraddr = 127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << what << "\n" << text;
        EXPECT_NE(text.find(", rc = 0x", at), std::string::npos) << text;
    }
}

TEST_F(RpcNativeServer, ReplyToAConnectionClosedMeanwhileIsDroppedAndTheRequestEnds)
{
    {
        raw_client c(server_.port());
        ASSERT_TRUE(c.send_request(31, ORV_TEST_OPSET, ORV_TEST_FN_DELAY, le32_bytes(200)));
        ASSERT_TRUE(wait_for([] { return server_calls[ORV_TEST_FN_DELAY] == 1; }));
    }
    /* The client is gone while its request is served: the connection goes
     * once the request has ended, and with it every buffer (ASan). */
    EXPECT_TRUE(wait_for([] { return num_conns() == 0; }));
    orv_rpc_lock();
    orv_uint32_t live = 0;
    orv_hash_count_nolock(server_.binding()->request_hash, 0, &live);
    orv_rpc_unlock();
    EXPECT_EQ(0u, live);
}

/* A request behind one whose routine still runs on the read callback's
 * thread, on the same connection, reaches another worker meanwhile: the
 * callback's release of the read lock lets it through before the routine
 * ends, even though that release is the callback's last. */
TEST_F(RpcNativeServer, ARequestBehindARunningRoutineOnItsConnectionIsAnsweredMeanwhile)
{
    delay_gate_open = false;
    raw_client c(server_.port());
    ASSERT_TRUE(c.send_request(71, ORV_TEST_OPSET, ORV_TEST_FN_DELAY, le32_bytes(ORV_TEST_DELAY_GATED)));
    ASSERT_TRUE(wait_for([] { return server_calls[ORV_TEST_FN_DELAY] == 1; }));
    ASSERT_TRUE(c.send_request(72, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, {5}));
    orv_rpc_native_replhdr_t first, second;
    const bool got_first = c.recv_reply(&first);
    delay_gate_open = true;
    ASSERT_TRUE(got_first);
    EXPECT_EQ(72u, first.rpc_ref_nonce);
    ASSERT_TRUE(c.recv_reply(&second));
    EXPECT_EQ(71u, second.rpc_ref_nonce);
}

/* The admission a server gives a set: what it saw and what it answers. */
std::atomic<int> admissions;
std::atomic<orv_status_t> admission_verdict;
std::atomic<orv_sec_prot_t> admitted_prot{99};
orv_status_t scripted_admission(orv_rpc_request_t *request)
{
    admissions++;
    admitted_prot = request->sec_prot; /* the security layer has run */
    return admission_verdict.load();
}

TEST_F(RpcNativeServer, AdmissionRefusesARequestBeforeItsEntryRuns)
{
    admissions = 0;
    EXPECT_EQ(ORV_E_INVAL, orv_rpc_svr_set_admission(server_.binding(), orv_rpc_opset_max, scripted_admission));
    ASSERT_EQ(ORV_OK, orv_rpc_svr_set_admission(server_.binding(), ORV_TEST_OPSET, scripted_admission));
    raw_client c(server_.port());
    /* Refused: the verdict is the reply, with no body; the connection stays. */
    struct {
        orv_status_t verdict;
        bool admit_set;
        int entries, admissions;
    } steps[] = {{10003, true, 0, 1}, {ORV_OK, true, 1, 2}, {10003, false, 2, 2}};
    orv_uint64_t seq = 40;
    for (auto &st : steps) {
        admission_verdict = st.verdict;
        if (!st.admit_set) {
            ASSERT_EQ(ORV_OK, orv_rpc_svr_set_admission(server_.binding(), ORV_TEST_OPSET, nullptr));
        }
        ASSERT_TRUE(c.send_request(seq, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, {7, 8}));
        orv_rpc_native_replhdr_t rh;
        std::vector<orv_uint8_t> body;
        ASSERT_TRUE(c.recv_reply(&rh, &body)) << seq;
        bool refused = st.admit_set && st.verdict != ORV_OK;
        EXPECT_EQ(refused ? st.verdict : ORV_OK, rh.rpc_status) << seq;
        EXPECT_EQ(refused ? 0u : 2u, body.size()) << seq;
        EXPECT_EQ(st.entries, server_calls[ORV_TEST_FN_ECHO].load()) << seq;
        EXPECT_EQ(st.admissions, admissions.load()) << seq;
        seq++;
    }
    EXPECT_EQ(ORV_SEC_PROT_NONE, admitted_prot.load());
}

/* ---- duplicates and polls -------------------------------------------------- */

TEST_F(RpcNativeServer, RetryWhileTheFirstAttemptIsServedGetsDelayedRetry)
{
    ORV_TEST_USER_BUILD_ONLY("the server's reply cache");
    raw_client first(server_.port()), retry(server_.port());
    const orv_uint32_t uniq = 5;
    ASSERT_TRUE(first.send_request(700, ORV_TEST_OPSET, ORV_TEST_FN_DELAY, le32_bytes(300), 1, uniq));
    ASSERT_TRUE(wait_for([] { return server_calls[ORV_TEST_FN_DELAY] == 1; }));
    ASSERT_TRUE(retry.send_request(700, ORV_TEST_OPSET, ORV_TEST_FN_DELAY, le32_bytes(300), 1, uniq));
    orv_rpc_native_replhdr_t rh;
    ASSERT_TRUE(retry.recv_reply(&rh));
    EXPECT_EQ(ORV_RPC_E_DELAYED_RETRY, rh.rpc_status);
    ASSERT_TRUE(first.recv_reply(&rh));
    EXPECT_EQ(0, rh.rpc_status);
    EXPECT_EQ(1, server_calls[ORV_TEST_FN_DELAY].load());
    orv_rpc_lock();
    EXPECT_EQ(1u, orv_rpc_native_stats.reply_cache_dnrs);
    orv_rpc_unlock();
}

TEST_F(RpcNativeServer, PollsAreAnsweredWithWhetherTheRequestIsLive)
{
    raw_client c(server_.port());
    auto poll = raw_client::request_header(800, 0, ORV_TEST_OPSET, ORV_TEST_FN_DELAY, 1, 0, 11, ORV_RPC_MSG_POLL);
    ASSERT_TRUE(c.send_bytes(poll.data(), poll.size()));
    orv_rpc_native_replhdr_t rh;
    ASSERT_TRUE(c.recv_reply(&rh));
    EXPECT_EQ(ORV_RPC_MSG_POLL_REPLY, rh.rpc_op_id);
    EXPECT_EQ(ORV_E_NOT_FOUND, rh.rpc_status);
    ASSERT_TRUE(c.send_request(800, ORV_TEST_OPSET, ORV_TEST_FN_DELAY, le32_bytes(300)));
    ASSERT_TRUE(wait_for([] { return server_calls[ORV_TEST_FN_DELAY] == 1; }));
    ASSERT_TRUE(c.send_bytes(poll.data(), poll.size()));
    ASSERT_TRUE(c.recv_reply(&rh));
    EXPECT_EQ(ORV_RPC_MSG_POLL_REPLY, rh.rpc_op_id);
    EXPECT_EQ(ORV_OK, rh.rpc_status);
    EXPECT_EQ(800u, rh.rpc_ref_nonce);
    ASSERT_TRUE(c.recv_reply(&rh));
    EXPECT_EQ(ORV_RPC_MSG_REPLY, rh.rpc_op_id);
}

/* A server that keeps its replies: the insertion procedure a request
 * carries stores the reply as it is sent. */
orv_rpc_reply_cache_t test_cache;
orv_rpc_reply_cache_hte_t test_entries[2];
orv_uint32_t test_entries_used;
/* Bytes the stored header announces beyond the body stored with it (a
 * reply rebuilt from a damaged log). */
orv_uint32_t cached_header_overstates;

void test_cache_ins(orv_rpc_request_t *, orv_rpc_sequence_number_t ref, const orv_net_addr_t *conn_addr,
                    orv_uint16_t uniq, orv_uint16_t opset, orv_uint16_t fn, orv_sock_iovec_t *iov, orv_uint32_t n)
{
    orv_rpc_reply_cache_iov_t v[4];
    for (orv_uint32_t i = 0; i < n; i++)
        v[i] = {iov[i].iov_base, iov[i].iov_len};
    orv_rpc_native_replhdr_otw_t stored;
    memcpy(&stored, iov[0].iov_base, sizeof(stored));
    orv_rpc_native_replhdr_t rh;
    orv_rpc_native_unmarshal_replhdr(&stored, &rh);
    rh.rpc_payload_len += cached_header_overstates;
    orv_rpc_native_pack_replhdr(&rh, &stored);
    v[0].base = &stored;
    cached_header_overstates = 0;
    ASSERT_LT(test_entries_used, 2u);
    EXPECT_EQ(ORV_OK, orv_rpc_reply_cache_insert(&test_cache, &test_entries[test_entries_used++], ref, conn_addr, uniq, opset, fn, v,
                                                 (int)n, 0));
}

orv_status_t caching_echo(orv_rpc_binding_t *b, orv_rpc_request_t *request, orv_rpc_native_pkthdr_t *h, void *args,
                          orv_rpc_native_svrconn_t *sc)
{
    request->reply_cache_ins = test_cache_ins;
    return test_svr_echo(b, request, h, args, sc);
}

/* The test cache and the server's calls through caching_echo for one
 * test, whatever ends it: the server's own table comes back and the cache
 * is torn down before the fixture stops the server. */
struct caching_scope {
    orv_rpc_binding_t *server;
    reply_cache_scope cache{&test_cache, 1, test_entries, &test_entries_used};

    explicit caching_scope(orv_rpc_binding_t *b) : server(b) {}
    bool start() { return cache.start(); }
    ~caching_scope()
    {
        rpc_locked locked;
        server->call_table[ORV_TEST_OPSET] = test_fns;
    }
};

/* A retry finds the reply its first attempt left; one whose stored bytes
 * hold less than their header announces is no reply to send (it would
 * read past them): the retry is served again. */
TEST_F(RpcNativeServer, RetryAfterTheReplyWasCachedGetsTheSameBytes)
{
    ORV_TEST_USER_BUILD_ONLY("the server's reply cache");
    static orv_rpc_native_svrnative_fn_t fns[ORV_TEST_FN_COUNT] = {caching_echo, test_svr_delay, test_svr_fail};
    caching_scope scope(server_.binding());
    ASSERT_TRUE(scope.start());
    orv_rpc_lock();
    server_.binding()->call_table[ORV_TEST_OPSET] = fns;
    orv_rpc_unlock();
    const struct {
        orv_uint32_t overstates;
        int calls;
        orv_uint32_t hits, misses;
    } cases[] = {{0, 1, 1, 1}, {64, 2, 0, 2}}; /* the first attempts miss too */
    orv_uint64_t seq = 900;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.overstates);
        server_calls[ORV_TEST_FN_ECHO] = 0;
        orv_rpc_lock();
        memset(test_entries, 0, sizeof(test_entries));
        test_entries_used = 0;
        memset(&orv_rpc_native_stats, 0, sizeof(orv_rpc_native_stats));
        cached_header_overstates = k.overstates;
        orv_rpc_unlock();
        auto frame = raw_client::request_header(seq++, 4, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, 1, 3);
        frame.insert(frame.end(), {1, 2, 3, 4});
        orv_uint8_t first[48], again[48];
        {
            raw_client c(server_.port());
            ASSERT_TRUE(c.send_bytes(frame.data(), frame.size()));
            ASSERT_TRUE(c.recv_bytes(first, sizeof(first)));
        }
        raw_client c(server_.port());
        ASSERT_TRUE(c.send_bytes(frame.data(), frame.size()));
        ASSERT_TRUE(c.recv_bytes(again, sizeof(again)));
        EXPECT_EQ(0, memcmp(first, again, sizeof(first)));
        /* The stream goes on at the next reply's header. */
        ASSERT_TRUE(c.send_request(seq + 100, ORV_TEST_OPSET, ORV_TEST_FN_DELAY, le32_bytes(0)));
        orv_rpc_native_replhdr_t rh;
        ASSERT_TRUE(c.recv_reply(&rh));
        EXPECT_EQ(seq + 100, rh.rpc_ref_nonce);
        EXPECT_EQ(k.calls, server_calls[ORV_TEST_FN_ECHO].load());
        orv_rpc_lock();
        EXPECT_EQ(k.hits, orv_rpc_native_stats.reply_cache_hits);
        EXPECT_EQ(k.misses, orv_rpc_native_stats.reply_cache_misses);
        for (orv_uint32_t i = 0; i < test_entries_used; i++) {
            EXPECT_EQ(0, test_entries[i].refcount);
            orv_rpc_reply_cache_remove(&test_cache, &test_entries[i], 0);
        }
        test_entries_used = 0;
        orv_rpc_unlock();
    }
}

/* The user build's socket layer reports nothing waiting as 0 bytes; the
 * kernel one, whose reports kernel mode reads, as 9110 (its 0 bytes are a
 * peer's close). */
orv_status_t read_as_kernel_sockets(orv_socket_t *sock, void *buf, orv_uint32_t n, orv_uint32_t *got)
{
    const orv_status_t rc = orv_sock_sys_read(sock, buf, n, got);
    return rc == ORV_OK && *got == 0 && n != 0 ? (orv_status_t)ORV_E_SOCK_WOULD_BLOCK : rc;
}

/* Kernel mode over the build's sockets for one scope, whatever ends it.
 * The mode is read by the server's callbacks, so it goes back only once
 * the server has closed every connection, which the scope's clients,
 * made after it, closed on their way out: a worker may still be running
 * the read callback that sees a client's close. */
struct kernel_mode_scope {
    const orv_bool_t build_mode = orv_rpc_native_kernel_mode;
    const orv_rpc_native_read_proc_t build_read = orv_rpc_native_read_proc;
    kernel_mode_scope()
    {
        if (!orv_test_module_build())
            orv_rpc_native_read_proc = read_as_kernel_sockets;
        orv_rpc_native_kernel_mode = ORV_TRUE;
    }
    ~kernel_mode_scope()
    {
        EXPECT_TRUE(wait_for([] { return num_conns() == 0; })) << "a connection of the scope still open";
        orv_rpc_native_kernel_mode = build_mode;
        orv_rpc_native_read_proc = build_read;
    }
};

TEST_F(RpcNativeServer, KernelModeRunsRequestsOnThePoolWithoutTheReplyCache)
{
    kernel_mode_scope kernel_mode;
    raw_client c(server_.port());
    ASSERT_TRUE(c.send_request(5, ORV_TEST_OPSET, ORV_TEST_FN_DELAY, le32_bytes(200), 1, 9));
    ASSERT_TRUE(wait_for([] { return server_calls[ORV_TEST_FN_DELAY] == 1; }));
    /* The same request again on the same connection while it is served:
     * same server request key. */
    ASSERT_TRUE(c.send_request(5, ORV_TEST_OPSET, ORV_TEST_FN_DELAY, le32_bytes(200), 1, 9));
    orv_rpc_native_replhdr_t rh;
    ASSERT_TRUE(c.recv_reply(&rh));
    EXPECT_EQ(ORV_RPC_E_DELAYED_RETRY, rh.rpc_status);
    ASSERT_TRUE(c.recv_reply(&rh));
    EXPECT_EQ(0, rh.rpc_status);
    orv_rpc_lock();
    EXPECT_EQ(0u, orv_rpc_native_stats.reply_cache_queries);
    orv_rpc_unlock();
}

/* An echo that answers from its own thread or from another, and notes
 * its connection's in-use count once the reply is out, still inside the
 * entry. */
struct reply_probe {
    bool other_thread = false;
    std::atomic<int> in_use_after_reply{-1};
};
reply_probe *probe;

orv_status_t probing_echo(orv_rpc_binding_t *, orv_rpc_request_t *request, orv_rpc_native_pkthdr_t *, void *args,
                          orv_rpc_native_svrconn_t *sc)
{
    orv_status_t rc = test_echo_begin(request, args);
    if (rc != ORV_OK)
        return rc;
    if (probe->other_thread)
        orv_test_thread([request] { orv_rpc_send_reply(request, ORV_OK); }).join();
    else
        orv_rpc_send_reply(request, ORV_OK);
    orv_rpc_lock();
    probe->in_use_after_reply = (int)sc->live.in_use_count;
    orv_rpc_unlock();
    return ORV_OK;
}

/* A request run through the alternate dispatch (every request of the
 * module's server) is given back by its reply's end when the entry
 * answers on its own thread, so the dispatcher need not take the lock
 * again; a reply from another thread leaves that to the dispatcher, since
 * the entry is still running on the connection. */
TEST_F(RpcNativeServer, KernelModeDispatchIsGivenBackByAReplyOnTheEntrysOwnThreadOnly)
{
    kernel_mode_scope kernel_mode;
    static orv_rpc_native_svrnative_fn_t fns[ORV_TEST_FN_COUNT] = {probing_echo, test_svr_delay, test_svr_fail};
    orv_rpc_lock();
    server_.binding()->call_table[ORV_TEST_OPSET] = fns;
    orv_rpc_unlock();
    struct {
        bool other_thread;
        int held_after_reply; /* by the dispatch, above the idle count */
    } cases[] = {{false, 0}, {true, 1}};
    orv_uint32_t seq = 60;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.other_thread ? "reply from another thread" : "reply from the entry's thread");
        reply_probe p;
        p.other_thread = k.other_thread;
        probe = &p;
        orv_uint64_t base = id_last();
        raw_client c(server_.port());
        orv_vmoffset_t id = wait_accepted(base, 1);
        const int idle = with_svrconn(id, [](orv_rpc_native_svrconn_t *sc) { return (int)sc->live.in_use_count; });
        ASSERT_TRUE(c.send_request(seq++, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, {7}));
        orv_rpc_native_replhdr_t rh;
        ASSERT_TRUE(c.recv_reply(&rh));
        EXPECT_EQ(ORV_OK, rh.rpc_status);
        ASSERT_TRUE(wait_for([&] { return p.in_use_after_reply.load() >= 0; }));
        EXPECT_EQ(idle + k.held_after_reply, p.in_use_after_reply.load());
        EXPECT_TRUE(wait_for([&] {
            return with_svrconn(id, [&](orv_rpc_native_svrconn_t *sc) {
                return sc != nullptr && (int)sc->live.in_use_count == idle && sc->live.alt_tail == nullptr;
            });
        }));
    }
    orv_rpc_lock();
    server_.binding()->call_table[ORV_TEST_OPSET] = test_fns;
    orv_rpc_unlock();
}

/* ---- sweep ------------------------------------------------------------------ */

class RpcNativeSweep : public RpcNativeServer {
protected:
    RpcNativeSweep() : clock_(100000) {}
    orv_fake_clock clock_;

    std::vector<std::unique_ptr<raw_client>> connect(int n)
    {
        orv_uint64_t base = id_last();
        std::vector<std::unique_ptr<raw_client>> v;
        for (int i = 0; i < n; i++) {
            v.push_back(std::make_unique<raw_client>(server_.port()));
            /* One at a time, so that use order is connect order. */
            wait_accepted(base, (orv_uint64_t)i + 1);
            orv_fake_clock::advance_ms(1);
        }
        first_id_ = base + 1;
        return v;
    }
    bool open(orv_uint64_t k)
    {
        return with_svrconn(first_id_ + k, [](orv_rpc_native_svrconn_t *sc) { return sc != nullptr; });
    }
    orv_uint64_t first_id_ = 0;
};

TEST_F(RpcNativeSweep, OverTheLimitTheLeastRecentlyUsedIsClosed)
{
    orv_rpc_global_params.rpc_svrconn_max = 100;
    auto clients = connect(101);
    ASSERT_EQ(101u, num_conns());
    orv_rpc_native_svrconn_sweep();
    EXPECT_EQ(100u, num_conns());
    EXPECT_EQ(1u, orv_rpc_native_svrconn_sweep_data.num_closed);
    EXPECT_FALSE(open(0));
    for (orv_uint64_t k = 1; k < 101; k++)
        EXPECT_TRUE(open(k)) << k;
    EXPECT_TRUE(clients[0]->closed_by_peer());
}

TEST_F(RpcNativeSweep, UseMovesAConnectionAwayFromTheSweep)
{
    orv_rpc_global_params.rpc_svrconn_max = 2;
    auto clients = connect(3);
    /* The oldest is used now: the second oldest goes instead. */
    ASSERT_TRUE(clients[0]->send_request(1, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, {1}));
    orv_rpc_native_replhdr_t rh;
    ASSERT_TRUE(clients[0]->recv_reply(&rh));
    orv_rpc_native_svrconn_sweep();
    EXPECT_TRUE(open(0));
    EXPECT_FALSE(open(1));
    EXPECT_TRUE(open(2));
}

TEST_F(RpcNativeSweep, IdleConnectionsCloseAfterTheIdleTimeUnlessInUse)
{
    auto clients = connect(3);
    orv_fake_clock::advance_ms(600 * 1000ull);
    orv_rpc_native_svrconn_sweep();
    EXPECT_EQ(3u, num_conns()); /* exactly 600 s idle */
    with_svrconn(first_id_ + 1, [](orv_rpc_native_svrconn_t *sc) { return ++sc->live.in_use_count; });
    orv_fake_clock::advance_ms(1000);
    orv_rpc_native_svrconn_sweep();
    EXPECT_EQ(1u, num_conns());
    EXPECT_TRUE(open(1));
    /* Over the limit while in use: marked and counted, not closed. */
    orv_rpc_global_params.rpc_svrconn_max = 0;
    orv_rpc_native_svrconn_sweep();
    EXPECT_TRUE(open(1));
    EXPECT_EQ(1u, orv_rpc_native_svrconn_sweep_data.num_pending_close);
    /* The last use ends: the connection goes. */
    rpc_locked locked;
    orv_rpc_native_svrconn_t *sc = orv_rpc_native_svrconn_lookup_by_svrconn_id(first_id_ + 1);
    ASSERT_TRUE(sc->live.pending_close);
    orv_rpc_binding_t *b = sc->live.rpc_binding;
    orv_rpc_native_binding_of(b)->u.live.n_in_dispatch++;
    orv_rpc_native_check_svrconn_close(b, sc, ORV_SOCK_CB_READ, ORV_FALSE);
    orv_rpc_native_check_def_unbind(b);
    locked.unlock();
    EXPECT_FALSE(open(1));
    EXPECT_EQ(0u, num_conns());
}

TEST_F(RpcNativeSweep, ReactivatedBindingKeepsItsConnectionsSwept)
{
    auto clients = connect(2);
    ASSERT_EQ(ORV_OK, orv_rpc_svr_deactivate(server_.binding()));
    EXPECT_EQ(0u, orv_rpc_native_svrconn_sweep_data.sorted_list.count);
    ASSERT_EQ(ORV_OK, orv_rpc_svr_activate(server_.binding()));
    EXPECT_EQ(2u, orv_rpc_native_svrconn_sweep_data.sorted_list.count);
    orv_fake_clock::advance_ms(601 * 1000ull);
    orv_rpc_native_svrconn_sweep();
    EXPECT_EQ(0u, num_conns());
}

/* A deactivation meets a connection whose read lock is held (its callback
 * runs, perhaps the one deactivating, or a worker stays with the socket):
 * nothing is reported, and the callback's next run clears itself, so a
 * request sent meanwhile is served after the reactivation, as on a
 * connection whose callback was cleared at once. */
TEST_F(RpcNativeSweep, AConnectionBusyAtADeactivationKeepsItsNextRequestForTheReactivation)
{
    auto clients = connect(1);
    raw_client &c = *clients[0];
    orv_socket_t sock =
        with_svrconn(first_id_, [](orv_rpc_native_svrconn_t *sc) { return sc->live.conn.data_sock; });
    const auto last_used_ms = [this] {
        return with_svrconn(first_id_, [](orv_rpc_native_svrconn_t *sc) {
            const orv_timespec_t &t = sc->live.last_used;
            return (orv_uint64_t)t.ts_sec * 1000 + (orv_uint64_t)t.ts_nsec / 1000000;
        });
    };
    const auto idle = [this] {
        orv_rpc_lock();
        const bool v = orv_rpc_native_binding_of(server_.binding())->u.live.n_in_dispatch == 0;
        orv_rpc_unlock();
        return v;
    };
    orv_test_log_capture log;
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_lock(&sock, ORV_SOCK_CB_READ | ORV_SOCK_CB_WAIT));
    ASSERT_EQ(ORV_OK, orv_rpc_svr_deactivate(server_.binding()));
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_release(&sock, ORV_SOCK_CB_READ));
    EXPECT_FALSE(log.syslog_has("Unable to clear read callbacks")) << log.out();

    orv_fake_clock::advance_ms(1000);
    const orv_uint64_t before = last_used_ms();
    ASSERT_TRUE(c.send_request(5, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, {1, 2, 3}));
    EXPECT_TRUE(wait_for([&] { return last_used_ms() > before; })) << "the callback ran";
    EXPECT_TRUE(wait_for(idle));
    EXPECT_EQ(0, orv_test_sock_wait_readable(c.fd(), 0)) << "no answer while inactive";

    ASSERT_EQ(ORV_OK, orv_rpc_svr_activate(server_.binding()));
    orv_rpc_native_replhdr_t rh = {};
    std::vector<orv_uint8_t> body;
    ASSERT_TRUE(c.recv_reply(&rh, &body));
    EXPECT_EQ(5u, rh.rpc_ref_nonce);
    EXPECT_EQ(0, rh.rpc_status) << "served, not refused as inactive";
    EXPECT_EQ((std::vector<orv_uint8_t>{1, 2, 3}), body);
}

TEST_F(RpcNativeSweep, UnbindTakesItsConnectionsOffTheSweepList)
{
    auto clients = connect(3);
    unbind_and_release(server_.binding());
    orv_rpc_lock();
    EXPECT_EQ(0u, orv_rpc_native_svrconn_sweep_data.sorted_list.count);
    EXPECT_EQ(0u, orv_rpc_native_svr_num_conns);
    orv_rpc_unlock();
    /* A sweep after it touches nothing that has gone. */
    orv_rpc_native_svrconn_sweep();
    EXPECT_TRUE(clients[2]->closed_by_peer());
    server_.forget_binding();
}

} // namespace orv_rpc_native_server_test
