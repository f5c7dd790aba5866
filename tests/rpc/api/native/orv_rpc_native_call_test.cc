/*
 * Whole calls over loopback: a client binding of the native transport
 * calls the loopback test server, synchronously, the way a generated stub
 * drives the client engine; results, server statuses and the end of a
 * server system with live connections.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "common/orv_error.h"
#include "net/orv_sock_sys.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"
#include "rpc/rts/orv_rpc_rts_config.h"
#include "tests/rpc/api/native/orv_rpc_native_call_util.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"
#include "tests/support/orv_test_build.h"
#include "tests/support/orv_test_thread.h"

using namespace orv_test_rpc;

namespace {

class RpcNativeCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, server_.start());
        bind();
    }
    void bind()
    {
        orv_net_addr_t a = orv_test_loopback(server_.port());
        orv_rpc_address_t addr = {0, nullptr};
        ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&addr.data, &a));
        orv_status_t rc = orv_rpc_cl_bind_to(server_.sys(), &addr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             &client_);
        orv_net_addr_list_free(addr.data);
        ASSERT_EQ(ORV_OK, rc);
    }
    void TearDown() override
    {
        if (client_ != nullptr)
            unbind_and_release(client_);
        server_.stop();
    }

    orv_status_t call(orv_uint16_t fn, const std::vector<orv_uint8_t> &args, std::vector<orv_uint8_t> *result)
    {
        return orv_test_call::sync_call(client_, ORV_TEST_OPSET, fn, args.data(), (orv_uint32_t)args.size(),
                                        result);
    }

    loopback_server server_;
    orv_rpc_binding_t *client_ = nullptr;
};

TEST_F(RpcNativeCall, SynchronousCallsReturnResultsAndServerStatuses)
{
    std::vector<orv_uint8_t> args(5000), res;
    for (size_t i = 0; i < args.size(); i++)
        args[i] = (orv_uint8_t)(i ^ 0x5a);
    EXPECT_EQ(ORV_OK, call(ORV_TEST_FN_ECHO, args, &res));
    EXPECT_EQ(args, res);
    EXPECT_EQ(2027u, call(ORV_TEST_FN_FAIL, {0xeb, 0x07, 0, 0, 0}, nullptr));
    EXPECT_EQ(2027u, call(ORV_TEST_FN_FAIL, {0xeb, 0x07, 0, 0, 1}, nullptr));
    res.clear();
    EXPECT_EQ(ORV_OK, call(ORV_TEST_FN_ECHO, {9}, &res));
    EXPECT_EQ(std::vector<orv_uint8_t>{9}, res);
}

TEST_F(RpcNativeCall, ConcurrentCallersOnOneConnectionStress)
{
    std::vector<orv_test_thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; i++) {
                std::vector<orv_uint8_t> args(100 + t * 10 + i, (orv_uint8_t)t), res;
                if (call(ORV_TEST_FN_ECHO, args, &res) == ORV_OK && res == args)
                    good++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(100, good.load());
}

/* Synchronous callers read their replies themselves when they are their
 * connection's only waiter: small replies, replies too large for one read
 * (the rest comes through the workers), replies slower than the caller's
 * own wait, and a connection shared by callers (no caller reads there). */
TEST_F(RpcNativeCall, CallersReadingTheirOwnRepliesStress)
{
    std::vector<orv_test_thread> threads;
    std::atomic<int> good{0}, tries{0};
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&, t] {
            orv_rpc_binding_t *own = nullptr;
            const bool shared = t >= 4;
            if (!shared && orv_test_call::bind_loopback(server_.sys(), server_.port(), &own) != ORV_OK)
                return;
            orv_rpc_binding_t *b = shared ? client_ : own;
            for (int i = 0; i < 20; i++) {
                tries++;
                std::vector<orv_uint8_t> args, res;
                orv_uint16_t fn = ORV_TEST_FN_ECHO;
                if (i % 7 == 3) {
                    fn = ORV_TEST_FN_DELAY;
                    args = {30, 0, 0, 0};
                } else {
                    args.assign(i % 5 == 0 ? 300000 + i : 16 + i * 3, (orv_uint8_t)(t * 16 + i));
                }
                if (orv_test_call::sync_call(b, ORV_TEST_OPSET, fn, args.data(), (orv_uint32_t)args.size(),
                                             &res) == ORV_OK &&
                    (fn != ORV_TEST_FN_ECHO || res == args))
                    good++;
            }
            if (own != nullptr)
                unbind_and_release(own);
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(120, tries.load());
    EXPECT_EQ(120, good.load());
}

TEST_F(RpcNativeCall, ServerStopWithLiveConnectionsEndsTheClientsCalls)
{
    std::vector<orv_uint8_t> res;
    ASSERT_EQ(ORV_OK, call(ORV_TEST_FN_ECHO, {1}, &res));
    ASSERT_TRUE(wait_for([] {
        orv_rpc_lock();
        bool one = orv_rpc_native_svr_num_conns == 1;
        orv_rpc_unlock();
        return one;
    }));
    /* The server side goes away under the client. */
    unbind_and_release(server_.binding());
    server_.forget_binding();
    EXPECT_NE(ORV_OK, call(ORV_TEST_FN_ECHO, {2}, &res));
}

TEST_F(RpcNativeCall, LookupsRefuseWhatAnEarlierClaimHasTaken)
{
    orv_rpc_lock();
    orv_rpc_native_sys_t *nsys = orv_rpc_native_sys_of(server_.sys());
    orv_uint32_t id = client_->id_num;
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(client_);
    orv_uint32_t saved_flags = nb->u.live.flags;
    orv_uint32_t in_dispatch = nb->u.live.n_in_dispatch;
    orv_rpc_binding_t *b = nullptr;
    /* Of a connect completion and its timeout, the first one proceeds. */
    EXPECT_EQ(ORV_OK, orv_rpc_native_subsys_check_exist_cl_bind(nsys, id, ORV_FALSE, &b));
    orv_rpc_native_check_def_unbind(b);
    EXPECT_EQ(ORV_RPC_E_BINDING_DESTROYED, orv_rpc_native_subsys_check_exist_cl_bind(nsys, id, ORV_TRUE, &b));
    EXPECT_EQ(nullptr, b);
    /* After the error path has run, reads find nothing. */
    EXPECT_EQ(ORV_OK, orv_rpc_native_subsys_check_exist_cl(nsys, id, ORV_FALSE, &b));
    orv_rpc_native_check_def_unbind(b);
    EXPECT_EQ(ORV_OK, orv_rpc_native_subsys_check_exist_cl(nsys, id, ORV_TRUE, &b));
    orv_rpc_native_check_def_unbind(b);
    EXPECT_EQ(ORV_RPC_E_BINDING_DESTROYED, orv_rpc_native_subsys_check_exist_cl(nsys, id, ORV_FALSE, &b));
    /* Unknown ids, and a system that is not started. */
    EXPECT_EQ(ORV_RPC_E_BINDING_DESTROYED, orv_rpc_native_subsys_check_exist_cl(nsys, id + 1000, ORV_FALSE, &b));
    orv_rpc_native_sys_t stranger = {};
    EXPECT_EQ(ORV_RPC_E_BINDING_DESTROYED, orv_rpc_native_subsys_check_exist_cl(&stranger, id, ORV_FALSE, &b));
    EXPECT_EQ(in_dispatch, nb->u.live.n_in_dispatch);
    nb->u.live.flags = saved_flags;
    orv_rpc_unlock();
}

TEST_F(RpcNativeCall, UnbindWhileARequestIsServedIsDeferredUntilItEnds)
{
    orv_test_thread caller([&] { call(ORV_TEST_FN_DELAY, {200, 0, 0, 0}, nullptr); });
    ASSERT_TRUE(wait_for([] { return server_calls[ORV_TEST_FN_DELAY] == 1; }));
    orv_rpc_lock();
    orv_rpc_native_sys_t *nsys = orv_rpc_native_sys_of(server_.sys());
    /* The three lookups a socket callback or a reply send makes for the
     * one server connection. */
    const orv_uint32_t bind_id = server_.binding()->id_num;
    const orv_vmoffset_t conn_id = (orv_vmoffset_t)orv_rpc_native_svrconn_id_last;
    orv_rpc_native_svrconn_t *conn = orv_rpc_native_svrconn_lookup_by_svrconn_id(conn_id);
    ASSERT_NE(nullptr, conn);
    const orv_net_addr_t conn_addr = conn->live.conn_addr;
    const struct {
        const char *what;
        std::function<orv_status_t(orv_rpc_binding_t **, orv_rpc_native_svrconn_t **)> lookup;
    } lookups[] = {
        {"by address",
         [&](orv_rpc_binding_t **b, orv_rpc_native_svrconn_t **sc) {
             return orv_rpc_native_subsys_check_exist_svr(bind_id, &conn_addr, ORV_FALSE, b, sc);
         }},
        {"by connection id",
         [&](orv_rpc_binding_t **b, orv_rpc_native_svrconn_t **sc) {
             return orv_rpc_native_subsys_check_exist_svr_by_svrconn_id(bind_id, conn_id, ORV_FALSE, b, sc);
         }},
        {"for a write",
         [&](orv_rpc_binding_t **b, orv_rpc_native_svrconn_t **sc) {
             orv_rpc_native_conn_t *c = nullptr;
             return orv_rpc_native_subsys_check_exist_write(bind_id, &conn_addr, b, sc, &c);
         }},
    };
    /* A claim is given back at once, so that a wrong one cannot hold the
     * unbind up. */
    auto claim = [&](const auto &l, orv_rpc_native_svrconn_t **found) {
        orv_rpc_binding_t *b = server_.binding();
        orv_rpc_native_svrconn_t *sc = conn;
        orv_status_t rc = l.lookup(&b, &sc);
        *found = sc;
        if (rc == ORV_OK) {
            sc->live.in_use_count--;
            orv_rpc_native_check_def_unbind(b);
        } else {
            EXPECT_EQ(nullptr, b) << l.what;
        }
        return rc;
    };
    for (const auto &l : lookups) {
        orv_rpc_native_svrconn_t *sc = nullptr;
        EXPECT_EQ(ORV_OK, claim(l, &sc)) << l.what;
        EXPECT_EQ(conn, sc) << l.what;
    }
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_rpc_unbind(server_.binding()));
    EXPECT_EQ(1u, nsys->deferred_unbind_count);
    /* While the unbind waits, the binding's connection is found no more. */
    for (const auto &l : lookups) {
        orv_rpc_native_svrconn_t *sc = conn;
        EXPECT_EQ(ORV_RPC_E_BINDING_DESTROYED, claim(l, &sc)) << l.what;
        EXPECT_EQ(nullptr, sc) << l.what;
    }
    orv_rpc_unlock();
    server_.forget_binding();
    caller.join();
    EXPECT_TRUE(wait_for([&] {
        orv_rpc_lock();
        bool done = nsys->deferred_unbind_count == 0;
        orv_rpc_unlock();
        return done;
    }));
}

/* During the first payload read of the named client binding's socket,
 * closes its connection as the client's error callback does, then reads
 * half of what was asked, or all of it when close_in_read_whole is set
 * (a server that answered and closed at once). */
std::atomic<orv_rpc_binding_t *> close_in_read{nullptr};
std::atomic<bool> close_in_read_whole{false};
orv_status_t read_closing_conn(orv_socket_t *sock, void *buf, orv_uint32_t n, orv_uint32_t *got)
{
    orv_rpc_binding_t *b = close_in_read.load();
    if (b == nullptr || n <= ORV_RPC_NATIVE_HDR_SIZE)
        return orv_sock_sys_read(sock, buf, n, got);
    orv_rpc_lock();
    orv_rpc_native_conn_t *conn = &orv_rpc_native_binding_of(b)->u.live.binding.cl.conn;
    const bool mine = conn->data_sock == *sock && close_in_read.exchange(nullptr) != nullptr;
    if (mine)
        orv_rpc_native_cl_error_cb_core(sock, b, ORV_SOCK_CB_ERROR, ORV_FALSE);
    orv_rpc_unlock();
    return orv_sock_sys_read(sock, buf, mine && !close_in_read_whole ? n / 2 : n, got);
}

/* The caller reads its socket without the RPC lock, and a close may come
 * meanwhile. A reply cut by it ends the call, the part read after it
 * dropped with its buffer (ASan), not left in the closed connection; a
 * reply read whole reaches the caller: the close does not end the call as
 * lost after its reply came. */
TEST_F(RpcNativeCall, ConnectionClosedWhileTheReplyIsReadEndsOnlyACutReply)
{
    ORV_TEST_USER_BUILD_ONLY("reading a reply outside the RPC lock");
    const struct {
        bool whole;
        orv_uint32_t size;
    } cases[] = {{false, 3000}, {true, 200}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.whole ? " whole" : " cut"));
        /* The simulated sockets do not hand the reply to this read whole
         * (the close there cuts it). */
        if (c.whole && orv_test_platform_is_sim())
            continue;
        if (client_ == nullptr)
            bind();
        std::vector<orv_uint8_t> args(c.size, 0x3c), res;
        ASSERT_EQ(ORV_OK, call(ORV_TEST_FN_ECHO, args, &res));
        res.clear();
        close_in_read = client_;
        close_in_read_whole = c.whole;
        orv_rpc_native_read_proc = read_closing_conn;
        const orv_status_t rc = call(ORV_TEST_FN_ECHO, args, &res);
        orv_rpc_native_read_proc = orv_sock_sys_read;
        EXPECT_EQ(nullptr, close_in_read.load()) << "the reply was not read";
        if (c.whole) {
            EXPECT_EQ(ORV_OK, rc);
            EXPECT_EQ(args, res);
        } else {
            EXPECT_NE(ORV_OK, rc);
        }
        orv_rpc_lock();
        const orv_rpc_native_conn_t &conn = orv_rpc_native_binding_of(client_)->u.live.binding.cl.conn;
        EXPECT_TRUE(conn.cleaned);
        EXPECT_EQ(nullptr, conn.rdstate.body_p);
        orv_rpc_unlock();
        unbind_and_release(client_);
        client_ = nullptr;
    }
}

struct counted_ctx : orv_test_call::async_ctx {
    std::atomic<int> calls{0};
    std::atomic<orv_status_t> status{0};
};

TEST_F(RpcNativeCall, EndingAllRequestsEndsPendingCallsAsConnectionLost)
{
    counted_ctx ctx;
    ctx.done = [](orv_test_call::async_ctx *c, orv_status_t st, const orv_uint8_t *, orv_uint32_t) {
        auto *x = static_cast<counted_ctx *>(c);
        x->status = st;
        x->calls++;
    };
    const orv_uint8_t ms[4] = {200, 0, 0, 0};
    ASSERT_EQ(ORV_E_IN_PROGRESS,
              orv_test_call::async_call(client_, ORV_TEST_OPSET, ORV_TEST_FN_DELAY, ms, sizeof(ms), &ctx));
    ASSERT_TRUE(wait_for([] { return server_calls[ORV_TEST_FN_DELAY] == 1; }));
    EXPECT_EQ(ORV_OK, orv_rpc_terminate_all_requests());
    ASSERT_TRUE(wait_for([&] { return ctx.calls == 1; }));
    EXPECT_EQ(2021u, ctx.status.load());
    /* Its calls have ended: the binding is marked so. */
    orv_rpc_lock();
    EXPECT_TRUE(client_->deactivated);
    orv_rpc_unlock();
}


/* A caller that read its own reply leaves the connection's read event
 * parked (user build): a later call of another kind (asynchronous) still
 * gets its reply through the dispatch thread, a caller after it reads its
 * own again, and the server's close of the idle connection still reaches
 * the client without a call. */
TEST_F(RpcNativeCall, ParkedReadEventStillDeliversOtherRepliesAndThePeersClose)
{
    ORV_TEST_USER_BUILD_ONLY("a caller reading its own reply");
    std::vector<orv_uint8_t> res;
    ASSERT_EQ(ORV_OK, call(ORV_TEST_FN_ECHO, {1}, &res));
    counted_ctx ctx;
    ctx.done = [](orv_test_call::async_ctx *c, orv_status_t st, const orv_uint8_t *, orv_uint32_t) {
        auto *x = static_cast<counted_ctx *>(c);
        x->status = st;
        x->calls++;
    };
    const orv_uint8_t arg = 2;
    ASSERT_EQ(ORV_E_IN_PROGRESS, orv_test_call::async_call(client_, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, &arg, 1, &ctx));
    ASSERT_TRUE(wait_for([&] { return ctx.calls == 1; }));
    EXPECT_EQ(ORV_OK, ctx.status.load());
    res.clear();
    ASSERT_EQ(ORV_OK, call(ORV_TEST_FN_ECHO, {3}, &res));
    EXPECT_EQ(std::vector<orv_uint8_t>{3}, res);
    unbind_and_release(server_.binding());
    server_.forget_binding();
    EXPECT_TRUE(wait_for([&] {
        orv_rpc_lock();
        const bool gone = orv_rpc_native_binding_of(client_)->u.live.binding.cl.conn.cleaned;
        orv_rpc_unlock();
        return gone;
    }));
}

/* A server whose unbind waits for a request in service serves nothing
 * more: a client closing its connection meanwhile must not leave the
 * server's socket ready and armed, each callback finding the binding
 * unbinding and arming it again (the simulation reports the dispatch and
 * pool threads' exchange as a livelock, since the request's end is never
 * reached). */
TEST_F(RpcNativeCall, ClientClosingWhileTheServerUnbindWaitsIsNotDispatchedOverAndOver)
{
    counted_ctx ctx;
    ctx.done = [](orv_test_call::async_ctx *c, orv_status_t, const orv_uint8_t *, orv_uint32_t) {
        static_cast<counted_ctx *>(c)->calls++;
    };
    const orv_uint8_t ms[4] = {200, 0, 0, 0};
    ASSERT_EQ(ORV_E_IN_PROGRESS,
              orv_test_call::async_call(client_, ORV_TEST_OPSET, ORV_TEST_FN_DELAY, ms, sizeof(ms), &ctx));
    ASSERT_TRUE(wait_for([] { return server_calls[ORV_TEST_FN_DELAY] == 1; }));
    orv_rpc_native_sys_t *nsys = orv_rpc_native_sys_of(server_.sys());
    EXPECT_EQ(ORV_E_IN_PROGRESS, unbind_and_release(server_.binding()));
    server_.forget_binding();
    EXPECT_EQ(ORV_OK, orv_rpc_terminate_all_requests());
    ASSERT_TRUE(wait_for([&] { return ctx.calls == 1; }));
    unbind_and_release(client_);
    client_ = nullptr;
    EXPECT_TRUE(wait_for([&] {
        orv_rpc_lock();
        bool done = nsys->deferred_unbind_count == 0;
        orv_rpc_unlock();
        return done;
    }));
}


/* Ends every call while the first write it sees is made, then writes. */
std::atomic<bool> end_calls_in_write{false};
orv_status_t writev_ending_calls(orv_socket_t *sock, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                 orv_uint32_t *n)
{
    if (end_calls_in_write.exchange(false)) {
        EXPECT_EQ(ORV_OK, orv_rpc_terminate_all_requests());
    }
    return orv_sock_sys_writev(sock, iov, nelem, n);
}

/* A synchronous caller writes its request without the RPC lock: calls
 * ended meanwhile must end its call too, not leave it to the reply. */
TEST_F(RpcNativeCall, CallsEndedWhileTheRequestIsWrittenEndTheWritersCall)
{
    ORV_TEST_USER_BUILD_ONLY("writing without the RPC lock (a socket hold)");
    end_calls_in_write = true;
    orv_rpc_native_writev_proc = writev_ending_calls;
    const orv_status_t rc = call(ORV_TEST_FN_DELAY, {200, 0, 0, 0}, nullptr);
    orv_rpc_native_writev_proc = orv_sock_sys_writev;
    EXPECT_FALSE(end_calls_in_write.load());
    EXPECT_EQ(2021u, rc);
}

/* An asynchronous echo started from inside a synchronous caller's write. */
struct echo_in_write : orv_test_call::async_ctx {
    orv_rpc_binding_t *binding = nullptr;
    std::atomic<orv_status_t> start_rc{9999};
    std::atomic<int> calls{0};
    std::atomic<orv_status_t> status{9999};
    std::vector<orv_uint8_t> data;
};
std::atomic<echo_in_write *> echo_during_write{nullptr};

orv_status_t writev_calling_meanwhile(orv_socket_t *sock, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                      orv_uint32_t *n)
{
    if (echo_in_write *c = echo_during_write.exchange(nullptr)) {
        const orv_uint8_t arg[3] = {7, 8, 9};
        c->start_rc = orv_test_call::async_call(c->binding, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, arg, 3, c);
    }
    return orv_sock_sys_writev(sock, iov, nelem, n);
}

/* A caller alone on its connection writes its request without the RPC
 * lock and goes on to read its reply without taking it back: a call made
 * on the connection during that write queues behind it, and the writer
 * must still have it written. Both calls get their own answers, and the
 * connection serves on. */
TEST_F(RpcNativeCall, ACallQueuedBehindAnUnlockedWriteIsWrittenAfterIt)
{
    ORV_TEST_USER_BUILD_ONLY("writing without the RPC lock (a socket hold)");
    echo_in_write ctx;
    ctx.binding = client_;
    ctx.done = [](orv_test_call::async_ctx *c, orv_status_t st, const orv_uint8_t *data, orv_uint32_t len) {
        auto *x = static_cast<echo_in_write *>(c);
        x->data.assign(data, data + len);
        x->status = st;
        x->calls++;
    };
    echo_during_write = &ctx;
    orv_rpc_native_writev_proc = writev_calling_meanwhile;
    std::vector<orv_uint8_t> res;
    const orv_status_t rc = call(ORV_TEST_FN_ECHO, {1, 2, 3, 4}, &res);
    EXPECT_EQ(nullptr, echo_during_write.load());
    EXPECT_EQ(ORV_OK, rc);
    EXPECT_EQ((std::vector<orv_uint8_t>{1, 2, 3, 4}), res);
    EXPECT_EQ(ORV_E_IN_PROGRESS, ctx.start_rc.load());
    ASSERT_TRUE(wait_for([&] { return ctx.calls == 1; }));
    /* The write procedure goes back once the server has ended both
     * requests (its last write is then behind it). */
    EXPECT_TRUE(wait_for([&] {
        orv_uint32_t n = 1;
        orv_rpc_lock();
        (void)orv_hash_count_nolock(server_.binding()->request_hash, 0, &n);
        orv_rpc_unlock();
        return n == 0;
    }));
    orv_rpc_native_writev_proc = orv_sock_sys_writev;
    EXPECT_EQ(ORV_OK, ctx.status.load());
    EXPECT_EQ((std::vector<orv_uint8_t>{7, 8, 9}), ctx.data);
    res.clear();
    EXPECT_EQ(ORV_OK, call(ORV_TEST_FN_ECHO, {5}, &res));
    EXPECT_EQ(std::vector<orv_uint8_t>{5}, res);
}

}  // namespace
