/* Kernel socket operations over the kernel stand-in's loopback sockets,
 * with the layer started as the net layer starts it: options, binds and
 * reserved ports, non-blocking connects and their one connect callback,
 * reads and writes with their edge results, per-type lock releases, a
 * destroy racing a callback under way, read claims, and
 * the kernel error table. */
#include <arpa/inet.h>
#include <errno.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <mutex>
#include <vector>

#include "common/orv_error.h"
#include "net/linux/orv_sock_linux_kernel.h"
#include "net/orv_sock.h"
#include "net/orv_sock_sys.h"
#include "tests/common/linux/orv_linux_test_util.h"
#include "tests/support/orv_test_thread.h"

namespace {

orv_net_addr_t loopback(uint16_t port)
{
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    a.u.ipv4.port = htons(port);
    return a;
}

/* What callbacks saw, for a test thread to wait on. */
struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<orv_uint32_t, orv_status_t>> seen;
    orv_socket_t accepted = -1;

    void add(orv_uint32_t type, orv_status_t rc)
    {
        std::lock_guard<std::mutex> g(m);
        seen.emplace_back(type, rc);
        cv.notify_all();
    }
    /* The n-th event, once there are n + 1 (callbacks may go on adding). */
    std::pair<orv_uint32_t, orv_status_t> at(size_t n)
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return seen.size() > n; });
        return seen[n];
    }
    void wait_for(size_t n) { (void)at(n - 1); }
};

/* Records the event and gives the type's lock back, as every owner must. */
void record_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t rc)
{
    orv_sock_sys_socket_release(sock, type);
    ((Events *)arg1)->add(type, rc);
}

/* A listener's connect callback: accepts, then records. */
void accept_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    auto *ev = (Events *)arg1;
    orv_socket_t s = -1;
    orv_status_t rc = orv_sock_sys_accept(sock, &s, nullptr);
    orv_sock_sys_socket_release(sock, type);
    {
        std::lock_guard<std::mutex> g(ev->m);
        ev->accepted = s;
    }
    ev->add(type, rc);
}

void destroy_self_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    orv_socket_t s = *sock;
    ((Events *)arg1)->add(type, orv_sock_sys_socket_destroy(&s));
}

/* A read callback that reads what is there and notes its thread (runs
 * that found nothing are not noted). */
struct ClaimRead {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::thread::id, std::string>> runs;
};

/* A read callback's own part: reads what is there into b (its count),
 * then gives the read lock back. */
orv_uint32_t read_and_release(orv_socket_t *sock, orv_uint32_t type, char *b, orv_uint32_t size)
{
    orv_uint32_t n = 0;
    (void)orv_sock_sys_read(sock, b, size, &n);
    orv_sock_sys_socket_release(sock, type);
    return n;
}

void claim_read_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    auto *c = (ClaimRead *)arg1;
    char b[64];
    orv_uint32_t n = read_and_release(sock, type, b, sizeof(b));
    if (n == 0)
        return; /* a report of data read already (the stand-in's second) */
    std::lock_guard<std::mutex> g(c->m);
    c->runs.emplace_back(std::this_thread::get_id(), std::string(b, n));
    c->cv.notify_all();
}

class KernelSockOps : public KernelLayer {
protected:
    void SetUp() override
    {
        ASSERT_EQ(orv_sock_init(), ORV_OK);
        orv_sim_printk_clear();
    }
    void TearDown() override
    {
        for (orv_socket_t s : socks_)
            if (s != -1)
                orv_sock_sys_socket_destroy(&s);
        orv_sock_shutdown();
        EXPECT_EQ(orv_sock_junk.total_socks.load(), 0u);
        KernelLayer::TearDown();
    }
    orv_socket_t make(void)
    {
        orv_socket_t s = -1;
        EXPECT_EQ(orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &s), ORV_OK);
        socks_.push_back(s);
        return s;
    }
    void forget(orv_socket_t s)
    {
        for (auto &x : socks_)
            if (x == s)
                x = -1;
    }
    /* The layer restarted with a pool of n workers; the setting goes back
     * to what it was for the layer's next start. */
    void restart_with_pool(orv_uint32_t n)
    {
        orv_sock_shutdown();
        orv_uint32_t npool = 0;
        orv_sock_get_thpool_size(&npool);
        orv_sock_set_thpool_size(n);
        ASSERT_EQ(orv_sock_init(), ORV_OK);
        orv_sock_set_thpool_size(npool);
    }
    /* A listener on a port of the system's choice. */
    orv_socket_t listener(Events *ev, orv_net_addr_t *addr)
    {
        orv_socket_t l = make();
        *addr = loopback(0);
        EXPECT_EQ(orv_sock_sys_bind(&l, addr, 5), ORV_OK);
        EXPECT_NE(addr->u.ipv4.port, 0);
        EXPECT_EQ(orv_sock_sys_listen(&l, 5), ORV_OK);
        EXPECT_EQ(orv_sock_sys_set_callback(&l, accept_cb, ev, nullptr, ORV_SOCK_CB_CONNECT), ORV_OK);
        return l;
    }
    /* A client connected to a new listener, and the accepted socket. */
    void pair(orv_socket_t *client, orv_socket_t *server)
    {
        orv_net_addr_t addr;
        listener(&lev_, &addr);
        *client = make();
        orv_sock_optval_t on;
        on.nonblocking = 1;
        ASSERT_EQ(orv_sock_sys_setsockopt(client, ORV_SOCK_OPT_NONBLOCKING, &on), ORV_OK);
        Events &cev = ev_[1];
        cev.seen.clear();
        ASSERT_EQ(orv_sock_sys_connect(client, &addr), ORV_E_IN_PROGRESS);
        ASSERT_EQ(orv_sock_sys_set_callback(client, record_cb, &cev, nullptr, ORV_SOCK_CB_CONNECT), ORV_OK);
        cev.wait_for(1);
        EXPECT_EQ(cev.at(0), std::make_pair((orv_uint32_t)ORV_SOCK_CB_CONNECT, (orv_status_t)ORV_OK));
        lev_.wait_for(++pairs_);
        ASSERT_EQ(lev_.at(pairs_ - 1).second, ORV_OK);
        *server = lev_.accepted;
        socks_.push_back(*server);
        ASSERT_EQ(orv_sock_sys_set_callback(client, nullptr, nullptr, nullptr, ORV_SOCK_CB_CONNECT), ORV_OK);
    }
    /* Destroys s on another thread, returned once the destroy has begun
     * (the record is marked; the fixture no longer destroys s). */
    std::thread destroy_begun(orv_socket_t s)
    {
        orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(&s);
        forget(s);
        std::thread destroyer([s]() mutable { EXPECT_EQ(orv_sock_sys_socket_destroy(&s), ORV_OK); });
        EXPECT_TRUE(orv_test_wait_until(
            [rec] {
                spin_lock_bh(&rec->lock);
                bool d = rec->should_destroy != 0;
                spin_unlock_bh(&rec->lock);
                return d;
            },
            30));
        return destroyer;
    }
    std::vector<orv_socket_t> socks_;
    Events lev_;
    size_t pairs_ = 0;
    Events ev_[2]; /* outlive the sockets, whose callbacks may still run */
    ClaimRead claims_[2];
};

TEST_F(KernelSockOps, OptionsHonourTheirTable)
{
    orv_socket_t s = make();
    orv_sock_optval_t v;
    memset(&v, 0, sizeof(v));
    for (orv_uint32_t id : {10u, 11u, 12u, 13u, 16u}) {
        EXPECT_EQ(orv_sock_sys_setsockopt(&s, id, &v), ORV_E_SOCK_OPTION) << id;
        EXPECT_EQ(orv_sock_sys_getsockopt(&s, id, &v), ORV_E_SOCK_OPTION) << id;
    }
    EXPECT_EQ(orv_sock_sys_setsockopt(&s, ORV_SOCK_OPT_ERROR, &v), ORV_E_SOCK_OPTION);
    EXPECT_EQ(orv_sock_sys_getsockopt(&s, ORV_SOCK_OPT_ERROR, &v), ORV_OK);
    EXPECT_EQ(v.error, ORV_OK);
    for (orv_uint32_t id : {8u, 15u}) {
        v.nonblocking = 1;
        EXPECT_EQ(orv_sock_sys_setsockopt(&s, id, &v), ORV_OK) << id;
        EXPECT_EQ(orv_sock_sys_getsockopt(&s, id, &v), ORV_E_SOCK_OPTION) << id;
    }
    EXPECT_EQ(orv_sock_sys_setsockopt(&s, 17, &v), ORV_E_INVAL);
    EXPECT_EQ(orv_sock_sys_getsockopt(&s, 17, &v), ORV_E_INVAL);
    v.nodelay = 1;
    EXPECT_EQ(orv_sock_sys_setsockopt(&s, ORV_SOCK_OPT_NODELAY, &v), ORV_OK);
    v.nodelay = 0;
    EXPECT_EQ(orv_sock_sys_getsockopt(&s, ORV_SOCK_OPT_NODELAY, &v), ORV_OK);
    EXPECT_NE(v.nodelay, 0);
}

TEST_F(KernelSockOps, BindWritesBackTheChosenPortAndRefusesIpv6)
{
    orv_socket_t s = make();
    orv_net_addr_t a = loopback(0);
    ASSERT_EQ(orv_sock_sys_bind(&s, &a, 0), ORV_OK);
    EXPECT_NE(a.u.ipv4.port, 0);
    EXPECT_EQ(a.u.ipv4.addr, htonl(INADDR_LOOPBACK));

    orv_socket_t s6 = -1;
    if (orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV6, &s6) == ORV_OK) {
        socks_.push_back(s6);
        orv_net_addr_t a6;
        memset(&a6, 0, sizeof(a6));
        a6.type = ORV_NET_ADDR_TYPE_IPV6;
        a6.u.ipv6.addr.addr[15] = 1;
        EXPECT_EQ(orv_sock_sys_bind(&s6, &a6, 0), ORV_E_SOCK_UNKNOWN_ADDR_TYPE);
    }
    orv_socket_t none = -1;
    EXPECT_EQ(orv_sock_sys_socket_create((orv_net_addr_type_t)7, &none), ORV_E_SOCK_UNKNOWN_ADDR_TYPE);
}

/* Ports from 600 + pid % 424 upward, 1022 wrapping to 600, never 1023,
 * and 9111 once 425 binds found their port in use. */
TEST_F(KernelSockOps, ReservedPortsWrapAndRunOut)
{
    int saved_pid = current->pid;
    orv_sim_set_pid(424 * 3 + 421); /* starts at 1021 */
    orv_sock_optval_t on;
    on.portrange = 1;
    orv_sim_mark_port_in_use(1021, true);
    orv_sim_mark_port_in_use(1022, true);
    orv_sim_low_port_binds_clear();
    orv_socket_t s = make();
    ASSERT_EQ(orv_sock_sys_setsockopt(&s, ORV_SOCK_OPT_RESTRICTED_PORT, &on), ORV_OK);
    orv_net_addr_t a = loopback(0);
    EXPECT_EQ(orv_sock_sys_bind(&s, &a, 0), ORV_OK);
    EXPECT_EQ(orv_sim_low_port_binds(), (std::vector<unsigned>{1021, 1022, 600}));

    for (unsigned p = 600; p <= 1023; p++)
        orv_sim_mark_port_in_use(p, true);
    orv_sim_low_port_binds_clear();
    orv_socket_t t = make();
    ASSERT_EQ(orv_sock_sys_setsockopt(&t, ORV_SOCK_OPT_RESTRICTED_PORT, &on), ORV_OK);
    a = loopback(0);
    EXPECT_EQ(orv_sock_sys_bind(&t, &a, 0), ORV_E_SOCK_ADDR_IN_USE);
    std::vector<unsigned> tried = orv_sim_low_port_binds();
    EXPECT_EQ(tried.size(), 425u);
    for (unsigned p : tried)
        EXPECT_TRUE(p >= 600 && p <= 1022) << p;
    for (unsigned p = 600; p <= 1023; p++)
        orv_sim_mark_port_in_use(p, false);
    orv_sim_low_port_binds_clear();
    orv_sim_set_pid(saved_pid);
}

/* 55, then exactly one connect callback: 0 when established, 9112 when
 * refused; a callback set after the end fires at once. */
TEST_F(KernelSockOps, NonBlockingConnectEndsInOneCallback)
{
    orv_socket_t client, server;
    pair(&client, &server);

    /* A port nobody listens on: bind one, then close it. */
    orv_socket_t gone = make();
    orv_net_addr_t dead = loopback(0);
    ASSERT_EQ(orv_sock_sys_bind(&gone, &dead, 0), ORV_OK);
    ASSERT_EQ(orv_sock_sys_socket_destroy(&gone), ORV_OK);
    forget(gone);
    orv_socket_t c = make();
    orv_sock_optval_t on;
    on.nonblocking = 1;
    ASSERT_EQ(orv_sock_sys_setsockopt(&c, ORV_SOCK_OPT_NONBLOCKING, &on), ORV_OK);
    orv_status_t rc = orv_sock_sys_connect(&c, &dead);
    Events &ev = ev_[0];
    if (rc == ORV_E_IN_PROGRESS) {
        ASSERT_EQ(orv_sock_sys_set_callback(&c, record_cb, &ev, nullptr, ORV_SOCK_CB_CONNECT), ORV_OK);
        ev.wait_for(1);
        EXPECT_EQ(ev.at(0), std::make_pair((orv_uint32_t)ORV_SOCK_CB_CONNECT, (orv_status_t)ORV_E_SOCK_CONN_REFUSED));
    } else {
        EXPECT_EQ(rc, ORV_E_SOCK_CONN_REFUSED);
    }
}

TEST_F(KernelSockOps, ReadsAndWritesAtTheirEdges)
{
    orv_socket_t client, server;
    pair(&client, &server);
    char buf[64];
    orv_uint32_t n = 99;
    /* total length 0: no kernel call, 0 bytes */
    EXPECT_EQ(orv_sock_sys_read(&server, buf, 0, &n), ORV_OK);
    EXPECT_EQ(n, 0u);

    Events &rev = ev_[0];
    ASSERT_EQ(orv_sock_sys_set_callback(&server, record_cb, &rev, nullptr, ORV_SOCK_CB_READ), ORV_OK);
    ASSERT_EQ(orv_sock_sys_write(&client, "hello", 5, &n), ORV_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(rev.at(0).first, ORV_SOCK_CB_READ);
    /* the callback does not read: clear it before it runs again */
    ASSERT_EQ(orv_sock_sys_set_callback(&server, nullptr, nullptr, nullptr, ORV_SOCK_CB_READ | ORV_SOCK_CB_WAIT),
              ORV_OK);
    ASSERT_EQ(orv_sock_sys_read(&server, buf, sizeof(buf), &n), ORV_OK);
    EXPECT_EQ(std::string(buf, n), "hello");
    /* nothing waiting: would block */
    EXPECT_EQ(orv_sock_sys_read(&server, buf, sizeof(buf), &n), ORV_E_SOCK_WOULD_BLOCK);
    EXPECT_EQ(n, 0u);

    /* a full send buffer: 0 and 0 bytes */
    std::vector<char> big(1 << 20, 'x');
    orv_uint32_t total = 0;
    for (;;) {
        ASSERT_EQ(orv_sock_sys_write(&client, big.data(), (orv_uint32_t)big.size(), &n), ORV_OK);
        if (n == 0)
            break;
        total += n;
    }
    EXPECT_GT(total, 0u);

    /* a reset: 9113, hung up; then a callback can only be cleared */
    orv_sim_sock_reset(((orv_sock_linux_kernel_sock_t *)(uintptr_t)server)->sock);
    orv_status_t rc;
    do
        rc = orv_sock_sys_read(&server, buf, sizeof(buf), &n);
    while (rc == ORV_OK && n != 0);
    EXPECT_EQ(rc, ORV_E_SOCK_CONN_RESET);
    EXPECT_EQ(orv_sock_sys_set_callback(&server, record_cb, &rev, nullptr, ORV_SOCK_CB_WRITE), ORV_E_SOCK_HUNG_UP);
    EXPECT_EQ(orv_sock_sys_set_callback(&server, nullptr, nullptr, nullptr, ORV_SOCK_CB_WRITE), ORV_OK);

    /* option 5 on a reset socket reads the reset as a status */
    orv_socket_t c2, s2;
    pair(&c2, &s2);
    orv_sim_sock_reset(((orv_sock_linux_kernel_sock_t *)(uintptr_t)s2)->sock);
    orv_sock_optval_t v;
    do {
        memset(&v, 0, sizeof(v));
        ASSERT_EQ(orv_sock_sys_getsockopt(&s2, ORV_SOCK_OPT_ERROR, &v), ORV_OK);
    } while (v.error == ORV_OK);
    EXPECT_EQ(v.error, ORV_E_SOCK_CONN_RESET);
}

TEST_F(KernelSockOps, ReleasingALockTwiceGives9114)
{
    orv_socket_t s = make();
    ASSERT_EQ(orv_sock_sys_socket_lock(&s, ORV_SOCK_CB_READ), ORV_OK);
    EXPECT_EQ(orv_sock_sys_socket_lock(&s, ORV_SOCK_CB_READ), ORV_E_SOCK_WOULD_BLOCK);
    EXPECT_EQ(orv_sock_sys_socket_release(&s, ORV_SOCK_CB_READ), ORV_OK);
    EXPECT_EQ(orv_sock_sys_socket_release(&s, ORV_SOCK_CB_READ), ORV_E_SOCK_SPURIOUS_RELEASE);
    EXPECT_EQ(orv_sock_sys_socket_lock(&s, 3), ORV_E_INVAL);
    EXPECT_EQ(orv_sock_sys_set_callback(&s, record_cb, nullptr, nullptr, 0x10), ORV_E_INVAL);
    /* a detached socket's release wakes waiters and succeeds */
    EXPECT_EQ(orv_sock_sys_deprecate(&s), ORV_OK);
    EXPECT_EQ(orv_sock_sys_socket_release(&s, ORV_SOCK_CB_WRITE), ORV_OK);
}

/* A destroy from the socket's own callback returns 0; the record goes
 * back when that dispatch ends (the fixture's stop finds none live). */
TEST_F(KernelSockOps, DestroyInsideItsOwnCallback)
{
    orv_socket_t client, server;
    pair(&client, &server);
    Events &ev = ev_[0];
    ASSERT_EQ(orv_sock_sys_set_callback(&client, destroy_self_cb, &ev, nullptr, ORV_SOCK_CB_WRITE), ORV_OK);
    ev.wait_for(1);
    EXPECT_EQ(ev.at(0), std::make_pair((orv_uint32_t)ORV_SOCK_CB_WRITE, (orv_status_t)ORV_OK));
    forget(client);
}

/* A read callback held inside until its socket's destroy has begun. */
struct HeldRead {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, go = false;
    orv_status_t read_rc = 1;
    orv_uint32_t n = 0;

    /* Once the callback is held: true, or false after 30 s. */
    bool wait_entered()
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(30), [&] { return entered; });
    }
    void let_go()
    {
        std::lock_guard<std::mutex> g(m);
        go = true;
        cv.notify_all();
    }
};

void held_read_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    auto *h = (HeldRead *)arg1;
    {
        std::unique_lock<std::mutex> g(h->m);
        h->entered = true;
        h->cv.notify_all();
        h->cv.wait(g, [&] { return h->go; });
    }
    char b[8];
    orv_uint32_t n = 0;
    orv_status_t rc = orv_sock_sys_read(sock, b, sizeof(b), &n);
    orv_sock_sys_socket_release(sock, type);
    std::lock_guard<std::mutex> g(h->m);
    h->read_rc = rc;
    h->n = n;
}

/* A destroy from another thread while a callback of the socket is under
 * way: the callback still reads from the kernel socket, which goes only
 * when that dispatch has ended. */
TEST_F(KernelSockOps, DestroyKeepsTheKernelSocketForACallbackUnderWay)
{
    orv_socket_t client, server;
    pair(&client, &server);
    HeldRead h;
    ASSERT_EQ(orv_sock_sys_set_callback(&server, held_read_cb, &h, nullptr, ORV_SOCK_CB_READ), ORV_OK);
    orv_uint32_t w = 0;
    ASSERT_EQ(orv_sock_sys_write(&client, "x", 1, &w), ORV_OK);
    ASSERT_TRUE(h.wait_entered());
    std::thread destroyer = destroy_begun(server);
    h.let_go();
    destroyer.join();
    EXPECT_EQ(h.read_rc, ORV_OK);
    EXPECT_EQ(h.n, 1u);
}

/* A destroy called by a task that is inside another socket's callback,
 * or holds another socket, or claims another socket's read, counts none
 * of that as the destroyed socket's own dispatch: the kernel socket stays
 * until the callback under way on it has ended. */
struct DestroyOther {
    orv_socket_t victim = -1;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    orv_status_t rc = 1;

    void destroy(void)
    {
        orv_status_t r = orv_sock_sys_socket_destroy(&victim);
        std::lock_guard<std::mutex> g(m);
        rc = r;
        done = true;
        cv.notify_all();
    }
};

void destroy_other_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    orv_sock_sys_socket_release(sock, type);
    orv_sock_sys_set_callback(sock, nullptr, nullptr, nullptr, type);
    ((DestroyOther *)arg1)->destroy();
}

TEST_F(KernelSockOps, DestroyFromAnotherSocketsDispatchKeepsTheKernelSocketForACallbackUnderWay)
{
    ASSERT_NO_FATAL_FAILURE(restart_with_pool(2));
    enum { IN_CALLBACK, HOLDING, CLAIMING };
    for (int from : {IN_CALLBACK, HOLDING, CLAIMING}) {
        SCOPED_TRACE(from);
        orv_socket_t client, server, other_client, other_server;
        pair(&client, &server);
        pair(&other_client, &other_server);
        HeldRead h;
        ASSERT_EQ(orv_sock_sys_set_callback(&server, held_read_cb, &h, nullptr, ORV_SOCK_CB_READ), ORV_OK);
        orv_uint32_t w = 0;
        ASSERT_EQ(orv_sock_sys_write(&client, "x", 1, &w), ORV_OK);
        ASSERT_TRUE(h.wait_entered());
        orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(&server);
        DestroyOther d;
        d.victim = server;
        forget(server);
        ClaimRead &c = claims_[0];
        std::thread destroyer;
        if (from == IN_CALLBACK) {
            /* the other worker runs the destroy from a write callback */
            ASSERT_EQ(orv_sock_sys_set_callback(&other_client, destroy_other_cb, &d, nullptr, ORV_SOCK_CB_WRITE),
                      ORV_OK);
        } else {
            destroyer = std::thread([&] {
                orv_sock_read_claim_t claim;
                if (from == HOLDING) {
                    ASSERT_EQ(orv_sock_sys_hold(&other_server), ORV_OK);
                } else {
                    ASSERT_EQ(orv_sock_sys_set_callback(&other_server, claim_read_cb, &c, nullptr,
                                                        ORV_SOCK_CB_READ),
                              ORV_OK);
                    ASSERT_EQ(orv_sock_sys_read_claim(&other_server, &claim), ORV_OK);
                }
                d.destroy();
                if (from == HOLDING)
                    orv_sock_sys_unhold(&other_server);
                else
                    EXPECT_EQ(orv_sock_sys_read_claim_end(&claim), ORV_OK);
            });
        }
        EXPECT_TRUE(orv_test_wait_until(
            [rec] {
                spin_lock_bh(&rec->lock);
                bool marked = rec->should_destroy != 0;
                spin_unlock_bh(&rec->lock);
                return marked;
            },
            30));
        h.let_go();
        {
            std::unique_lock<std::mutex> g(d.m);
            EXPECT_TRUE(d.cv.wait_for(g, std::chrono::seconds(60), [&] { return d.done; }));
        }
        if (destroyer.joinable())
            destroyer.join();
        EXPECT_EQ(d.rc, ORV_OK);
        std::lock_guard<std::mutex> g(h.m);
        EXPECT_EQ(h.read_rc, ORV_OK);
        EXPECT_EQ(h.n, 1u);
    }
}

/* A claimant runs the read callback itself when data comes, and nobody
 * else gets the event meanwhile; a claim handed back with data waiting,
 * or a message after the claim, goes to a worker; a claim refused on
 * another owner's arguments holds nothing, one refused on the owner's
 * own holds the socket (9110, given back by the unhold). */
TEST_F(KernelSockOps, AReadClaimRunsTheCallbackOnTheClaimant)
{
    orv_socket_t client, server;
    pair(&client, &server);
    ClaimRead &c = claims_[0];
    ASSERT_EQ(orv_sock_sys_set_callback(&server, claim_read_cb, &c, nullptr, ORV_SOCK_CB_READ), ORV_OK);
    auto runs = [&](size_t n) {
        std::unique_lock<std::mutex> g(c.m);
        EXPECT_TRUE(c.cv.wait_for(g, std::chrono::seconds(30), [&] { return c.runs.size() >= n; }));
        return c.runs;
    };
    orv_uint32_t w = 0;
    orv_sock_read_claim_t claim;
    /* claimed once no worker has the event */
    auto claim_now = [&] {
        return orv_test_wait_until([&] { return orv_sock_sys_read_claim(&server, &claim) == ORV_OK; }, 30);
    };
    ASSERT_TRUE(claim_now());
    orv_sock_read_claim_t second;
    EXPECT_NE(orv_sock_sys_read_claim(&server, &second), ORV_OK);
    EXPECT_EQ(orv_sock_sys_socket_lock(&server, ORV_SOCK_CB_READ), ORV_E_SOCK_WOULD_BLOCK);
    /* nothing there: the wait gives up, the claim stays */
    EXPECT_EQ(orv_sock_sys_read_claim_wait(&claim, 1000), ORV_E_SOCK_WOULD_BLOCK);
    ASSERT_EQ(orv_sock_sys_write(&client, "ping", 4, &w), ORV_OK);
    EXPECT_EQ(orv_sock_sys_read_claimed(&claim, 30000000), ORV_OK);
    EXPECT_EQ(claim.entry, nullptr);
    {
        std::lock_guard<std::mutex> g(c.m);
        ASSERT_EQ(c.runs.size(), 1u);
        EXPECT_EQ(c.runs[0], std::make_pair(std::this_thread::get_id(), std::string("ping")));
    }
    /* over: the next message is a worker's */
    ASSERT_EQ(orv_sock_sys_write(&client, "two", 3, &w), ORV_OK);
    auto seen = runs(2);
    EXPECT_NE(seen[1].first, std::this_thread::get_id());
    EXPECT_EQ(seen[1].second, "two");

    /* data that came during a claim ended without reading it */
    ASSERT_TRUE(claim_now());
    ASSERT_EQ(orv_sock_sys_write(&client, "three", 5, &w), ORV_OK);
    ASSERT_EQ(orv_sock_sys_read_claim_wait(&claim, 30000000), ORV_OK);
    EXPECT_EQ(orv_sock_sys_read_claim_end(&claim), ORV_OK);
    seen = runs(3);
    EXPECT_NE(seen[2].first, std::this_thread::get_id());
    EXPECT_EQ(seen[2].second, "three");

    /* another owner's arguments: neither claimed nor held */
    int other = 0;
    orv_status_t rc = orv_sock_sys_read_claim_or_hold(&server, &other, nullptr, &claim);
    EXPECT_NE(rc, ORV_OK);
    EXPECT_NE(rc, ORV_E_SOCK_WOULD_BLOCK);
    EXPECT_EQ(claim.entry, nullptr);
    /* the owner's own: claimed once no worker has the event (the stand-in
     * may report data already read a second time), held while one has */
    ASSERT_TRUE(orv_test_wait_until(
        [&] {
            rc = orv_sock_sys_read_claim_or_hold(&server, &c, nullptr, &claim);
            if (rc == ORV_E_SOCK_WOULD_BLOCK)
                orv_sock_sys_unhold(&server);
            return rc == ORV_OK;
        },
        30));
    EXPECT_EQ(orv_sock_sys_read_claim_park(&claim, nullptr, 0), ORV_OK);
    ASSERT_EQ(orv_sock_sys_read_claim(&server, &claim), ORV_OK);
    orv_sock_read_claim_t refused;
    EXPECT_EQ(orv_sock_sys_read_claim_or_hold(&server, &c, nullptr, &refused), ORV_E_SOCK_WOULD_BLOCK);
    EXPECT_EQ(refused.entry, nullptr);
    orv_sock_sys_unhold(&server);
    EXPECT_EQ(orv_sock_sys_read_claim_end(&claim), ORV_OK);
}

/* An owner writing without its own lock holds the socket: a destroy from
 * another thread waits for the unhold before the kernel socket goes (the
 * write still reaches the peer), and a destroyed socket is held no more. */
TEST_F(KernelSockOps, DestroyKeepsTheKernelSocketForAHold)
{
    orv_socket_t client, server;
    pair(&client, &server);
    ASSERT_EQ(orv_sock_sys_hold(&server), ORV_OK);
    std::thread destroyer = destroy_begun(server);
    orv_uint32_t w = 0;
    EXPECT_EQ(orv_sock_sys_write(&server, "held", 4, &w), ORV_OK);
    EXPECT_EQ(w, 4u);
    orv_socket_t same = server;
    EXPECT_EQ(orv_sock_sys_hold(&same), ORV_E_SOCK_BAD_SOCKET);
    orv_sock_sys_unhold(&server);
    destroyer.join();
    char b[8];
    orv_uint32_t n = 0;
    EXPECT_TRUE(orv_test_wait_until(
        [&] { return orv_sock_sys_read(&client, b, sizeof(b), &n) == ORV_OK && n == 4; }, 30));
    EXPECT_EQ(std::string(b, n), "held");
}

/* A worker that ran a read callback set to stay (ORV_SOCK_CB_STAY) waits
 * on a claim of its own for the socket's next message, one worker always
 * left to the queues: every message of two exchanges at once is read
 * once and in order, and the staying sockets go as any other. */
TEST_F(KernelSockOps, StayingReadCallbacksGetEachMessageOnce)
{
    ASSERT_NO_FATAL_FAILURE(restart_with_pool(3));
    orv_socket_t client[2], server[2];
    for (int k = 0; k < 2; k++) {
        pair(&client[k], &server[k]);
        ASSERT_EQ(orv_sock_sys_set_callback(&server[k], claim_read_cb, &claims_[k], nullptr,
                                            ORV_SOCK_CB_READ | ORV_SOCK_CB_STAY),
                  ORV_OK);
    }
    for (size_t i = 0; i < 20; i++) {
        const std::string m = "m" + std::to_string(i);
        for (int k = 0; k < 2; k++) {
            orv_uint32_t w = 0;
            ASSERT_EQ(orv_sock_sys_write(&client[k], m.data(), (orv_uint32_t)m.size(), &w), ORV_OK);
            ASSERT_EQ(w, m.size());
        }
        for (ClaimRead &c : claims_) {
            std::unique_lock<std::mutex> g(c.m);
            ASSERT_TRUE(c.cv.wait_for(g, std::chrono::seconds(30), [&] { return c.runs.size() > i; }));
            ASSERT_EQ(c.runs.size(), i + 1);
            EXPECT_EQ(c.runs[i].second, m);
        }
    }
}

/* An alternate item that notes its thread and, when told to, holds its
 * worker until let go. */
struct HeldItem {
    std::mutex m;
    std::condition_variable cv;
    bool hold = false, running = false, go = false;
    std::thread::id ran_on;
    std::atomic<bool> out{false}; /* the item's last touch of the record */

    static void run(void *arg1, void *)
    {
        auto *h = (HeldItem *)arg1;
        {
            std::unique_lock<std::mutex> g(h->m);
            h->ran_on = std::this_thread::get_id();
            h->running = true;
            h->cv.notify_all();
            h->cv.wait(g, [&] { return !h->hold || h->go; });
        }
        h->out = true;
    }
    bool ran(void)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(30), [&] { return running; });
    }
    /* Lets a held item go and waits until it is out. */
    void let_go(void)
    {
        {
            std::lock_guard<std::mutex> g(m);
            go = true;
            cv.notify_all();
        }
        EXPECT_TRUE(orv_test_wait_until([&] { return out.load(); }, 30));
    }
};

/* Queued work that finds no idle worker wakes a staying worker asleep on
 * its quiet socket, which leaves the socket to serve it: with the clock
 * stopped the stay never ends by its time, so before, the work waited
 * for the busy worker. A pool of two: one stays, the other is held by an
 * item; the next item runs on the staying worker, and the socket it
 * left still gets its next message. */
TEST_F(KernelSockOps, AStayingWorkerAsleepServesWorkNoIdleWorkerTakes)
{
    ASSERT_NO_FATAL_FAILURE(restart_with_pool(2));
    orv_socket_t client, server;
    pair(&client, &server);
    ClaimRead &c = claims_[0];
    ASSERT_EQ(orv_sock_sys_set_callback(&server, claim_read_cb, &c, nullptr, ORV_SOCK_CB_READ | ORV_SOCK_CB_STAY),
              ORV_OK);
    /* Started again before the sockets go, which waits for the stay. */
    struct stopped_clock {
        stopped_clock() { orv_sim_clock_manual(true, false); }
        ~stopped_clock() { orv_sim_clock_manual(false, false); }
    } clock;
    orv_uint32_t w = 0;
    ASSERT_EQ(orv_sock_sys_write(&client, "a", 1, &w), ORV_OK);
    std::thread::id stayer;
    {
        std::unique_lock<std::mutex> g(c.m);
        ASSERT_TRUE(c.cv.wait_for(g, std::chrono::seconds(30), [&] { return c.runs.size() == 1; }));
        stayer = c.runs[0].first;
    }
    /* The stay asleep on the socket, the other worker idle. */
    wait_queue_head_t *sk_wait = orv_sock_linux_kernel_rec_of_handle(&server)->sock->sk->sk_sleep;
    ASSERT_TRUE(orv_test_wait_until(
        [&] {
            return orv_sim_waitqueue_entries(sk_wait) == 1 && orv_sim_waitqueue_entries(&orv_sock_junk.pool_wait) == 1;
        },
        30));
    HeldItem held, next;
    held.hold = true;
    ASSERT_EQ(orv_sock_sys_alt_dispatch_full(nullptr, HeldItem::run, &held, nullptr, 0), ORV_OK);
    if (!held.ran())
        held.let_go();
    ASSERT_TRUE(held.running);
    EXPECT_NE(held.ran_on, stayer);
    ASSERT_EQ(orv_sock_sys_alt_dispatch_full(nullptr, HeldItem::run, &next, nullptr, 0), ORV_OK);
    const bool next_ran = next.ran();
    held.let_go();
    next.let_go(); /* run by the worker let go, when not before */
    ASSERT_TRUE(next_ran);
    EXPECT_EQ(next.ran_on, stayer);
    ASSERT_EQ(orv_sock_sys_write(&client, "b", 1, &w), ORV_OK);
    {
        std::unique_lock<std::mutex> g(c.m);
        ASSERT_TRUE(c.cv.wait_for(g, std::chrono::seconds(30), [&] { return c.runs.size() == 2; }));
        EXPECT_EQ(c.runs[1].second, "b");
    }
}

/* A read callback that destroys its socket once it runs on a staying
 * worker's claim; the runs, and whether the destroy has returned. */
struct StayDestroy {
    std::mutex m;
    std::condition_variable cv;
    size_t runs = 0;
    bool on_a_stay = false, destroyed = false;
    orv_status_t destroy_rc = 1;
};

void stay_destroy_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    auto *d = (StayDestroy *)arg1;
    char b[8];
    if (read_and_release(sock, type, b, sizeof(b)) == 0)
        return;
    const bool on_a_stay = orv_sock_lk_claims_held() > 0;
    {
        std::lock_guard<std::mutex> g(d->m);
        d->runs++;
        d->on_a_stay = on_a_stay;
        d->cv.notify_all();
    }
    if (!on_a_stay)
        return;
    orv_socket_t s = *sock;
    const orv_status_t rc = orv_sock_sys_socket_destroy(&s);
    std::lock_guard<std::mutex> g(d->m);
    d->destroy_rc = rc;
    d->destroyed = true;
    d->cv.notify_all();
}

/* A destroy from the callback a staying worker runs returns once the
 * kernel socket is gone, as from a worker's callback: the stay's hold of
 * the sock for its wait, kept across the callback, held the destruct
 * back until the destroy gave up after 30 s, and the sock's last put
 * then ran the destruct the give-up had cleared. Messages one at a time
 * until one is read by a worker that stayed. */
TEST_F(KernelSockOps, AStayingCallbackDestroysItsOwnSocket)
{
    orv_socket_t client, server;
    pair(&client, &server);
    StayDestroy d;
    ASSERT_EQ(orv_sock_sys_set_callback(&server, stay_destroy_cb, &d, nullptr, ORV_SOCK_CB_READ | ORV_SOCK_CB_STAY),
              ORV_OK);
    forget(server);
    std::unique_lock<std::mutex> g(d.m);
    for (size_t i = 0; i < 200 && !d.on_a_stay; i++) {
        g.unlock();
        orv_uint32_t w = 0;
        ASSERT_EQ(orv_sock_sys_write(&client, "m", 1, &w), ORV_OK);
        g.lock();
        ASSERT_TRUE(d.cv.wait_for(g, std::chrono::seconds(30), [&] { return d.runs > i; }));
    }
    ASSERT_TRUE(d.on_a_stay);
    /* Far below the destroy's give-up, far above a destroy's time. */
    ASSERT_TRUE(d.cv.wait_for(g, std::chrono::seconds(20), [&] { return d.destroyed; }));
    EXPECT_EQ(d.destroy_rc, ORV_OK);
}

/* A destroy from another thread waits for a claim under way: the
 * claimant still reads from the kernel socket. */
TEST_F(KernelSockOps, DestroyKeepsTheKernelSocketForAClaim)
{
    orv_socket_t client, server;
    pair(&client, &server);
    ClaimRead &c = claims_[1];
    ASSERT_EQ(orv_sock_sys_set_callback(&server, claim_read_cb, &c, nullptr, ORV_SOCK_CB_READ), ORV_OK);
    orv_sock_read_claim_t claim;
    ASSERT_EQ(orv_sock_sys_read_claim(&server, &claim), ORV_OK);
    std::thread destroyer = destroy_begun(server);
    char b[8];
    orv_uint32_t n = 0;
    EXPECT_EQ(orv_sock_sys_read(&server, b, sizeof(b), &n), ORV_E_SOCK_WOULD_BLOCK);
    EXPECT_EQ(orv_sock_sys_read_claim_end(&claim), ORV_OK);
    destroyer.join();
}

/* A read callback that queues an item for after it returns. */
struct AfterCallback {
    Events ev;
    orv_sock_alt_dispatch_data_t item;
};

void after_callback_read_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    auto *a = (AfterCallback *)arg1;
    char b[8];
    (void)read_and_release(sock, type, b, sizeof(b));
    orv_sock_alt_dispatch_noalloc_after_callback(
        &a->item, [](void *x, void *) { ((AfterCallback *)x)->ev.add(1, ORV_OK); }, a, nullptr);
}

/* An item queued from a worker's callback without waking another worker
 * is run once that callback returns; from any other thread it wakes one. */
TEST_F(KernelSockOps, AnItemQueuedFromACallbackRunsAfterIt)
{
    EXPECT_FALSE(orv_sock_sys_in_worker_callback());
    orv_socket_t client, server;
    pair(&client, &server);
    AfterCallback a;
    ASSERT_EQ(orv_sock_sys_set_callback(&server, after_callback_read_cb, &a, nullptr, ORV_SOCK_CB_READ), ORV_OK);
    orv_uint32_t w = 0;
    ASSERT_EQ(orv_sock_sys_write(&client, "x", 1, &w), ORV_OK);
    a.ev.wait_for(1);
    ASSERT_EQ(orv_sock_sys_set_callback(&server, nullptr, nullptr, nullptr, ORV_SOCK_CB_READ | ORV_SOCK_CB_WAIT),
              ORV_OK);
    orv_sock_alt_dispatch_noalloc_after_callback(
        &a.item, [](void *x, void *) { ((AfterCallback *)x)->ev.add(2, ORV_OK); }, &a, nullptr);
    EXPECT_EQ(a.ev.at(1).first, 2u);
}

TEST_F(KernelSockOps, AlternateItemsRunOnTheWorkers)
{
    Events ev;
    auto fn = [](void *a1, void *a2) { ((Events *)a1)->add((orv_uint32_t)(uintptr_t)a2, ORV_OK); };
    for (uintptr_t i = 0; i < 40; i++)
        ASSERT_EQ(orv_sock_sys_alt_dispatch_full(nullptr, fn, &ev, (void *)i, 0), ORV_OK);
    ev.wait_for(40);
    orv_sock_alt_dispatch_data_t *req = nullptr;
    ASSERT_EQ(orv_sock_sys_alt_dispatch_alloc(&req), ORV_OK);
    orv_sock_sys_alt_dispatch_free(req);
}

/* A writable socket with a write callback that saw no write dispatch
 * since the timer's last run gets a write event from it (as when the
 * kernel's write-space hook never came). */
TEST_F(KernelSockOps, TheFailSafeTimerQueuesAMissedWriteEvent)
{
    orv_socket_t client, server;
    pair(&client, &server);
    Events &ev = ev_[0];
    auto *rec = (orv_sock_linux_kernel_sock_t *)(uintptr_t)client;
    /* the callback as set_callback would store it, but with no event queued */
    spin_lock_bh(&rec->lock);
    rec->write_cb_fun = record_cb;
    rec->w_cb_arg1 = &ev;
    rec->write_dispatched = 1;
    spin_unlock_bh(&rec->lock);
    orv_uint32_t before = orv_sock_linux_kernel_failsafe_write_timer_enqueues;
    /* the first run only forgets the dispatch, the second queues */
    orv_sock_linux_kernel_failsafe_write_timer_proc(nullptr, nullptr, nullptr);
    orv_sock_linux_kernel_failsafe_write_timer_proc(nullptr, nullptr, nullptr);
    EXPECT_EQ(ev.at(0).first, ORV_SOCK_CB_WRITE);
    EXPECT_GE(orv_sock_linux_kernel_failsafe_write_timer_enqueues.load(), before + 1);
    ASSERT_EQ(orv_sock_sys_set_callback(&client, nullptr, nullptr, nullptr, ORV_SOCK_CB_WRITE | ORV_SOCK_CB_WAIT),
              ORV_OK);
}

/* One request of the tracing ioctl (the counter at 2) prints two dumps;
 * the third run prints nothing. */
TEST_F(KernelSockOps, TheDebugTimerPrintsWhileEnabled)
{
    make();
    orv_sock_linux_kernel_debug_timer_enable = 2;
    for (int run = 0; run < 3; run++) {
        orv_sim_printk_clear();
        orv_sock_linux_kernel_debug_timer_proc(nullptr, nullptr, nullptr);
        std::string log = orv_sim_printk_log();
        if (run == 2) {
            EXPECT_EQ(log, "");
            continue;
        }
        std::string enable = std::to_string(1 - run);
        EXPECT_NE(log.find("sock: orv_sock_linux_kernel_debug_timer enable=" + enable + " start"), std::string::npos)
            << log;
        EXPECT_NE(log.find("altq_count=0"), std::string::npos) << log;
        EXPECT_NE(log.find("[0] num_currently_dispatching = 0"), std::string::npos) << log;
        EXPECT_NE(log.find("[0] should_destroy = FALSE"), std::string::npos) << log;
        EXPECT_NE(log.find("[0] readable=FALSE writeable=TRUE"), std::string::npos) << log;
        EXPECT_NE(log.find("sock: orv_sock_linux_kernel_debug_timer enable=" + enable + " done"), std::string::npos)
            << log;
    }
}

/* The workers leave only once every socket is gone: a stop with a live
 * socket returns after its destroy. */
TEST_F(KernelSockOps, StopWaitsForTheLastSocket)
{
    orv_socket_t s = make();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        orv_sock_shutdown();
        stopped = true;
    });
    for (bool asked = false; !asked; std::this_thread::yield()) {
        orv_mutex_lock(&orv_sock_junk.thg.lock);
        asked = orv_sock_junk.thg.want_shutdown != 0;
        orv_mutex_unlock(&orv_sock_junk.thg.lock);
    }
    EXPECT_FALSE(stopped.load());
    EXPECT_EQ(orv_sock_sys_socket_destroy(&s), ORV_OK);
    forget(s);
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(orv_sock_junk.total_socks.load(), 0u);
    ASSERT_EQ(orv_sock_init(), ORV_OK); /* for the fixture's stop */
}

TEST(KernelSockErrors, EveryKernelErrorHasItsStatus)
{
    const std::pair<int, orv_status_t> table[] = {
        {0, 0},         {EINPROGRESS, 55}, {EALREADY, 9120},     {EISCONN, 9120},    {EHOSTUNREACH, 9122},
        {ENETUNREACH, 9122}, {ECONNREFUSED, 9112}, {ETIMEDOUT, 9121}, {ENOTCONN, 9125}, {ENOBUFS, 5},
        {ENFILE, 5},    {ENOMEM, 5},       {ECONNRESET, 9113},   {EADDRNOTAVAIL, 9108}, {EADDRINUSE, 9111},
        {EAFNOSUPPORT, 9123}, {EOPNOTSUPP, 9119}, {ESOCKTNOSUPPORT, 1}, {EPROTONOSUPPORT, 7}, {EINVAL, 7},
        {ENOPROTOOPT, 9124}, {ENOTSOCK, 9101}, {EISDIR, 9101},     {EBADF, 9101},      {EPIPE, 9128},
        {EMFILE, 9103}, {EFAULT, 9107},    {EACCES, 9117},       {EPERM, 9117},      {EAGAIN, 9110},
        {EINTR, 9116},  {EDOM, 9137},
    };
    for (const auto &[err, want] : table)
        EXPECT_EQ(orv_sock_err_linux_kernel_to_orv(-err), want) << err;
}

} // namespace
