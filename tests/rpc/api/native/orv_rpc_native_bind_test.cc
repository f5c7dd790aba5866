/*
 * Client bindings of the native transport against plain loopback sockets:
 * synchronous and asynchronous binds over address lists, the deadline, the
 * cancel, the retry on the next address, the restricted-port flag, the
 * stuck-write sweep, and the end of calls when the connection is lost.
 *
 * A connect that stays in progress comes from a listener whose accept queue
 * is full (its SYNs are dropped); a refused one from a port nobody listens
 * on. Deadlines run on the hand-driven clock.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "tests/support/orv_test_sock.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock_sys.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"
#include "tests/net/orv_sock_test_util.h"
#include "tests/rpc/api/native/orv_rpc_native_call_util.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"
#include "tests/support/orv_test_build.h"
#include "tests/support/orv_test_thread.h"

namespace {

/* A plain listening socket on loopback. */
struct plain_listener {
    int fd = -1;
    orv_uint16_t port = 0;
    std::vector<int> fillers;

    explicit plain_listener(int backlog = 16)
    {
        fd = orv_test_sock_stream(0);
        orv_test_sock_bind(fd, 0);
        orv_test_sock_listen(fd, backlog);
        port = orv_test_sock_port(fd);
    }
    /* Fills the accept queue so that further connects stay in progress. */
    void fill()
    {
        for (int i = 0; i < 3; i++) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            struct sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            connect(c, (struct sockaddr *)&a, sizeof(a));
            fillers.push_back(c);
        }
        /* Until a handshake has landed and filled the queue: a listener
         * reports its queue length and limit as unacked and sacked. */
        ASSERT_TRUE(orv_test_wait_for([&] {
            struct tcp_info ti = {};
            socklen_t len = sizeof(ti);
            return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) == 0 && ti.tcpi_unacked > ti.tcpi_sacked;
        }));
    }
    int accept_one() { return orv_test_sock_accept(fd); }
    ~plain_listener()
    {
        for (int c : fillers)
            close(c);
        orv_test_sock_close(fd);
    }
};

/* A port nobody listens on, below the range the system hands out to
 * other processes' binds to port 0. */
orv_uint16_t refused_port() { return orv_test_sock_free_port(); }

struct bind_result {
    std::atomic<int> calls{0};
    std::atomic<orv_status_t> status{0};
    std::atomic<orv_rpc_binding_t *> binding{nullptr};
};

void record_bind(orv_rpc_binding_t *binding, void *arg1, void *, orv_status_t status)
{
    auto *r = (bind_result *)arg1;
    r->binding.store(binding);
    r->status.store(status);
    r->calls.fetch_add(1);
}

void await(bind_result *r)
{
    EXPECT_TRUE(orv_test_wait_until([&] { return r->calls.load() != 0; }, 60));
}

/* Records the local ports the socket layer binds client sockets to. */
std::vector<orv_uint16_t> bound_ports;
int (*real_bind)(int, const struct sockaddr *, socklen_t);
int recording_bind(int fd, const struct sockaddr *addr, socklen_t len)
{
    struct sockaddr_in a = *(const struct sockaddr_in *)addr;
    orv_uint16_t chosen = ntohs(a.sin_port);
    /* Without the privilege a restricted port cannot really be bound:
     * the choice is still recorded, and any port stands in for it. */
    if (geteuid() != 0)
        a.sin_port = 0;
    int rc = real_bind(fd, (struct sockaddr *)&a, len);
    /* Only the port each attempt ends up with: restricted ports still in
     * use from earlier tests are skipped by the walk and not recorded. */
    if (rc == 0)
        bound_ports.push_back(chosen);
    return rc;
}

bool read_full(int fd, void *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = orv_test_sock_recv(fd, (char *)buf + done, n - done);
        if (r <= 0)
            return false;
        done += (size_t)r;
    }
    return true;
}

class RpcNativeBind : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_rpc_init());
        ASSERT_EQ(ORV_OK, orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys_));
    }
    void TearDown() override
    {
        for (orv_rpc_binding_t *b : bound_)
            orv_test_rpc::unbind_and_release(b);
        orv_net_addr_list_free(list_);
        EXPECT_EQ(ORV_OK, orv_rpc_shutdown_subsys(sys_));
        orv_rpc_shutdown();
    }

    void add(orv_uint16_t port)
    {
        orv_net_addr_t a = orv_test_loopback(port);
        ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&list_, &a));
    }

    /* A bind through the transport entry; a failed one leaves nothing. */
    orv_status_t bind(orv_rpc_binding_t **out, orv_uint32_t flags = 0, const orv_timespec_t *timeout = nullptr,
                      bind_result *async = nullptr, void **handle = nullptr)
    {
        orv_rpc_address_t addr = {0, list_};
        orv_rpc_binding_t *b = nullptr;
        last_.store(nullptr);
        orv_status_t rc = orv_rpc_base_bind(sys_, &addr, &b);
        if (rc != ORV_OK)
            return rc;
        last_.store(b);
        rc = orv_rpc_native_cl_bind(sys_, &addr, flags, async ? record_bind : nullptr, async, nullptr, timeout,
                                    handle, b);
        if (rc == ORV_OK)
            bound_.push_back(b);
        else if (rc != ORV_E_IN_PROGRESS)
            orv_rpc_release_binding_resources(b);
        *out = rc == ORV_OK ? b : nullptr;
        return rc;
    }

    /* Fires the deadline of the bind in progress on b now, once it is
     * armed: the deadline is absolute, so this is what time passing does. */
    static void expire_deadline(orv_rpc_binding_t *b)
    {
        for (;;) {
            orv_rpc_lock();
            bool armed = b->sys_specific != nullptr && cl(b)->timeout_active;
            if (armed)
                orv_timeout_fire_asap(&cl(b)->timeout_handle);
            orv_rpc_unlock();
            if (armed)
                return;
            orv_test_yield();
        }
    }

    static orv_rpc_native_cl_binding_t *cl(orv_rpc_binding_t *b)
    {
        return &((orv_rpc_native_binding_t *)b->sys_specific)->u.live.binding.cl;
    }
    static orv_uint16_t peer_port(orv_rpc_binding_t *b) { return ntohs(cl(b)->conn.addr.u.ipv4.port); }

    orv_rpc_sys_t *sys_ = nullptr;
    orv_net_addr_list_t *list_ = nullptr;
    std::vector<orv_rpc_binding_t *> bound_;
    /* The binding of the latest bind, published before it connects. */
    std::atomic<orv_rpc_binding_t *> last_{nullptr};
};

/* A socket's callback that comes after the transport stopped (the socket
 * layer outlives it) looks its server connection up in a table that is
 * gone: it finds none, and reads no freed memory. */
TEST(RpcNativeStop, ACallbackAfterTheStopFindsNoConnectionTable)
{
    ASSERT_EQ(ORV_OK, orv_rpc_lock_init()); /* the socket layer's callbacks take it */
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(ORV_OK, orv_rpc_init());
        orv_rpc_shutdown();
        orv_rpc_binding_t *b = nullptr;
        orv_rpc_native_svrconn_t *sc = nullptr;
        orv_rpc_lock();
        EXPECT_EQ(nullptr, orv_rpc_native_svrconn_lookup_by_svrconn_id(7));
        EXPECT_EQ(ORV_RPC_E_BINDING_DESTROYED,
                  orv_rpc_native_subsys_check_exist_svr_by_svrconn_id(1, 7, ORV_FALSE, &b, &sc));
        orv_rpc_unlock();
    }
    orv_rpc_lock_shutdown();
}

TEST_F(RpcNativeBind, SynchronousBindWalksTheListToTheFirstThatAccepts)
{
    plain_listener good;
    add(refused_port());
    add(good.port);
    orv_rpc_binding_t *b = nullptr;
    ASSERT_EQ(ORV_OK, bind(&b));
    EXPECT_EQ(good.port, peer_port(b));
    EXPECT_TRUE(cl(b)->flags & ORV_RPC_NATIVE_CL_CONNECTED);
    EXPECT_EQ(nullptr, ((orv_rpc_native_binding_t *)b->sys_specific)->u.live.addr_list);
    EXPECT_NE(0, cl(b)->conn.local_port);
    orv_net_addr_t bound;
    EXPECT_EQ(ORV_OK, orv_rpc_native_get_bound_addr(b, &bound));
    EXPECT_EQ(good.port, ntohs(bound.u.ipv4.port));
}

TEST_F(RpcNativeBind, FailedBindsReportTheirCause)
{
    orv_rpc_binding_t *b = nullptr;
    /* Nothing to try is refused, not reported as a connection. */
    EXPECT_EQ(ORV_E_INVAL, bind(&b));
    add(refused_port());
    add(refused_port());
    EXPECT_EQ(ORV_E_SOCK_CONN_REFUSED, bind(&b));
    EXPECT_EQ(nullptr, b);
}

TEST_F(RpcNativeBind, AsynchronousBindRetriesTheNextAddressWithoutTheRestrictedPort)
{
    ORV_TEST_USER_BUILD_ONLY("the bind seam");
    plain_listener good;
    add(refused_port());
    add(good.port);
    bound_ports.clear();
    real_bind = orv_sock_linux_user_bind_proc;
    orv_sock_linux_user_bind_proc = recording_bind;
    bind_result r;
    orv_rpc_binding_t *b = nullptr;
    orv_status_t rc = bind(&b, ORV_RPC_BIND_FLAG_HIGHPRI | ORV_RPC_BIND_FLAG_RESTRICTED_PORT, nullptr, &r);
    if (rc == ORV_E_IN_PROGRESS)
        await(&r);
    orv_sock_linux_user_bind_proc = real_bind;
    ASSERT_EQ(ORV_E_IN_PROGRESS, rc);
    ASSERT_EQ(ORV_OK, r.status.load());
    b = r.binding.load();
    bound_.push_back(b);
    EXPECT_EQ(good.port, peer_port(b));
    EXPECT_TRUE(cl(b)->flags & ORV_RPC_NATIVE_CL_HIGHPRI);
    /* The first attempt took a port below 1024, the retry any port. */
    ASSERT_EQ(2u, bound_ports.size());
    EXPECT_GE(bound_ports[0], 600);
    EXPECT_LT(bound_ports[0], 1024);
    EXPECT_EQ(0, bound_ports[1]);
    /* Connected: too late to cancel. */
    EXPECT_EQ(2026, (int)orv_rpc_native_cl_bind_cancel(sys_, (void *)(uintptr_t)b->id_num));
}

TEST_F(RpcNativeBind, RestrictedPortFlagBindsBelow1024)
{
    ORV_TEST_USER_BUILD_ONLY("binding a reserved port for real");
    if (geteuid() != 0)
        GTEST_SKIP() << "ports below 1024 need privilege; the retry test checks the choice through the bind seam";
    plain_listener good;
    add(good.port);
    orv_rpc_binding_t *b = nullptr;
    ASSERT_EQ(ORV_OK, bind(&b, ORV_RPC_BIND_FLAG_RESTRICTED_PORT));
    EXPECT_GE(cl(b)->conn.local_port, 600);
    EXPECT_LT(cl(b)->conn.local_port, 1024);
}

TEST_F(RpcNativeBind, DeadlineEndsABindInProgressWithoutTryingFurther)
{
    ORV_TEST_SKIP_ON_SIM("a full accept queue, seen in the system's TCP_INFO");
    plain_listener stuck(0), good;
    stuck.fill();
    add(stuck.port);
    add(good.port);
    const orv_timespec_t ten = {10, 0};

    /* Asynchronous: the deadline completes it with 2025. */
    bind_result r;
    orv_rpc_binding_t *b = nullptr;
    ASSERT_EQ(ORV_E_IN_PROGRESS, bind(&b, 0, &ten, &r));
    expire_deadline(last_);
    await(&r);
    EXPECT_EQ(2025, r.status.load());
    EXPECT_EQ(nullptr, r.binding.load());

    /* Synchronous: the binder wakes with 2025 and the second address,
     * which would accept, is never tried. */
    std::atomic<orv_status_t> rc{0};
    std::atomic<bool> done{false};
    last_.store(nullptr); /* else the wait below may find the first bind's */
    orv_test_thread binder([&] {
        rc.store(bind(&b, 0, &ten));
        done.store(true);
    });
    while (last_.load() == nullptr)
        orv_test_yield();
    expire_deadline(last_.load());
    binder.join();
    EXPECT_EQ(2025, (int)rc.load());
}

TEST_F(RpcNativeBind, CancelEndsABindInProgress)
{
    ORV_TEST_SKIP_ON_SIM("a full accept queue, seen in the system's TCP_INFO");
    plain_listener stuck(0);
    stuck.fill();
    add(stuck.port);
    bind_result r;
    orv_rpc_binding_t *b = nullptr;
    void *handle = nullptr;
    ASSERT_EQ(ORV_E_IN_PROGRESS, bind(&b, 0, nullptr, &r, &handle));
    EXPECT_EQ(ORV_OK, orv_rpc_native_cl_bind_cancel(sys_, handle));
    await(&r);
    EXPECT_EQ(2020, r.status.load());
    EXPECT_EQ(nullptr, r.binding.load());
    /* The bind is gone: a second cancel finds nothing. */
    EXPECT_NE(ORV_OK, orv_rpc_native_cl_bind_cancel(sys_, handle));
}

TEST_F(RpcNativeBind, StuckWriteIsClosedAfterMoreThan120Seconds)
{
    plain_listener good;
    add(good.port);
    orv_rpc_binding_t *b = nullptr;
    ASSERT_EQ(ORV_OK, bind(&b));

    static orv_timespec_t now = {5000000, 0};
    orv_rpc_native_clock_fn_t saved = orv_rpc_native_clock;
    orv_rpc_native_clock = [](orv_timespec_t *t) { *t = now; };
    static std::atomic<orv_status_t> queued_rc{0};

    /* A send that made no progress since last_write. */
    orv_rpc_lock();
    auto *wq = (orv_rpc_native_wq_t *)orv_freelist_get(orv_rpc_native_wq_fl);
    memset(wq, 0, sizeof(*wq));
    wq->iovec_ptr = wq->def_iovec;
    wq->cbfunc = [](orv_sock_iovec_t *, orv_uint32_t, void *, void *, orv_status_t rc) { queued_rc.store(rc); };
    cl(b)->conn.wqh = cl(b)->conn.wqt = wq;
    cl(b)->conn.last_write = {now.ts_sec - 120, 0};
    orv_rpc_client_conn_sweep();
    EXPECT_EQ(wq, cl(b)->conn.wqh) << "120 seconds is not stuck";
    cl(b)->conn.last_write = {now.ts_sec - 121, 0};
    orv_rpc_client_conn_sweep();
    EXPECT_EQ(nullptr, cl(b)->conn.wqh);
    EXPECT_TRUE(cl(b)->conn.cleaned);
    EXPECT_TRUE(cl(b)->flags & ORV_RPC_NATIVE_CL_FAILED);
    orv_rpc_unlock();
    EXPECT_EQ(2014, (int)queued_rc.load());
    orv_rpc_native_clock = saved;
}

TEST_F(RpcNativeBind, LostConnectionEndsCallsWith2021)
{
    plain_listener srv;
    add(srv.port);
    orv_rpc_binding_t *b = nullptr;
    ASSERT_EQ(ORV_OK, bind(&b));
    int s = srv.accept_one();
    ASSERT_GE(s, 0);
    std::atomic<orv_status_t> rc{0};
    orv_test_thread caller([&] { rc.store(orv_test_call::sync_call(b, 51, 7, "abc", 3)); });

    /* The request reaches the peer as framed, then the peer goes away. */
    orv_rpc_native_pkthdr_otw_t otw;
    char payload[3];
    ASSERT_TRUE(read_full(s, &otw, sizeof(otw)));
    ASSERT_TRUE(read_full(s, payload, sizeof(payload)));
    orv_rpc_native_pkthdr_t h;
    orv_rpc_native_unmarshal_pkthdr(&otw, &h);
    EXPECT_EQ(ORV_RPC_MSG_REQUEST, h.rpc_op_id);
    EXPECT_EQ(51, h.opset_code);
    EXPECT_EQ(7, h.fn_code);
    EXPECT_EQ(3u, h.rpc_payload_len);
    EXPECT_EQ(0, memcmp(payload, "abc", 3));
    orv_test_sock_close(s);
    caller.join();
    EXPECT_EQ(2021, (int)rc.load());
    /* Later calls on the lost binding end at once the same way. */
    EXPECT_EQ(2021, (int)orv_test_call::sync_call(b, 51, 7, "abc", 3));
}

/* A reply header announcing more than any reply may carry (here 4 GiB
 * less a little) ends its call with 2306 before anything of that size is
 * allocated, and the connection is closed; a reply within the bound is
 * read as ever. */
TEST_F(RpcNativeBind, OversizedReplyHeaderEndsTheCallWith2306AndClosesTheConnection)
{
    for (orv_uint32_t announced : {0xFFFFFFF0u, orv_rpc_native_max_reply_payload + 1}) {
        SCOPED_TRACE(announced);
        plain_listener srv;
        list_ = nullptr;
        add(srv.port);
        orv_rpc_binding_t *b = nullptr;
        ASSERT_EQ(ORV_OK, bind(&b));
        int s = srv.accept_one();
        ASSERT_GE(s, 0);
        std::atomic<orv_status_t> rc{0};
        orv_test_thread caller([&] { rc.store(orv_test_call::sync_call(b, 51, 7, "abc", 3)); });
        orv_rpc_native_pkthdr_otw_t otw;
        char payload[3];
        ASSERT_TRUE(read_full(s, &otw, sizeof(otw)));
        ASSERT_TRUE(read_full(s, payload, sizeof(payload)));
        orv_rpc_native_pkthdr_t h;
        orv_rpc_native_unmarshal_pkthdr(&otw, &h);
        orv_rpc_lock();
        orv_rpc_native_pkthdr_buf_t *rh = nullptr;
        ASSERT_EQ(ORV_OK, orv_rpc_native_marshal_replhdr(h.rpc_seq_nonce, announced, ORV_RPC_MSG_REPLY, 0,
                                                          ORV_RPC_VERSION, 0, h.rpc_seq_nonce, nullptr, &rh));
        orv_rpc_unlock();
        ASSERT_EQ((ssize_t)ORV_RPC_NATIVE_HDR_SIZE, orv_test_sock_send(s, rh, ORV_RPC_NATIVE_HDR_SIZE));
        orv_rpc_lock();
        orv_rpc_native_free_pkthdr(rh);
        orv_rpc_unlock();
        caller.join();
        EXPECT_EQ(ORV_RPC_E_PACKET_TOO_SMALL, rc.load());
        orv_rpc_lock();
        EXPECT_TRUE(cl(b)->conn.cleaned) << "the client closed the connection";
        orv_rpc_unlock();
        EXPECT_EQ(2021, (int)orv_test_call::sync_call(b, 51, 7, "abc", 3));
        orv_test_sock_close(s);
        orv_net_addr_list_free(list_);
        list_ = nullptr;
    }
}

} // namespace
