/*
 * Socket layer on loopback: one-byte ping-pong round trips against plain
 * blocking sockets in the same run, and bulk throughput of 1 MiB writes
 * into a layer-served reader against a plain blocking reader.
 *
 * Two ping-pong forms: "PingPong" has the benchmark thread write each ping
 * and wait for the reply callback to wake it (one more thread hand-off per
 * round trip than a plain pair); "Chain" runs kChain round trips per
 * iteration entirely in the layer's callbacks, the reply callback sending
 * the next ping, against a plain pair doing the same kChain round trips.
 * Both set their read callbacks to stay with their sockets, as the RPC
 * server does; "ChainDispatched" does not, so that each message costs the
 * dispatch thread's wake-up and a worker's.
 */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bench/common/orv_bench_lock_waits.h"
#include "common/orv_error.h"
#include "net/orv_sock.h"
#include "net/orv_sock_sys.h"
#include "tests/support/orv_test_runtime.h"

namespace {

struct orv_bench_env {
    orv_bench_env() { orv_test_runtime_start(); }
    ~orv_bench_env() { orv_test_runtime_stop(); }
};
orv_bench_env env;

constexpr size_t kBulk = 1u << 20;

void orv_bench_nodelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

/* A connected loopback pair of plain blocking sockets. */
void orv_bench_plain_pair(int *c, int *s)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(l, (struct sockaddr *)&a, len);
    listen(l, 1);
    getsockname(l, (struct sockaddr *)&a, &len);
    *c = socket(AF_INET, SOCK_STREAM, 0);
    connect(*c, (struct sockaddr *)&a, len);
    *s = accept(l, nullptr, nullptr);
    close(l);
    orv_bench_nodelay(*c);
    orv_bench_nodelay(*s);
}

/* rounds round trips per iteration over a plain blocking pair. */
void orv_bench_plain_ping_pong(benchmark::State &state, orv_uint64_t rounds)
{
    int c, s;
    orv_bench_plain_pair(&c, &s);
    std::thread echo([s] {
        char b;
        while (read(s, &b, 1) == 1)
            if (write(s, &b, 1) != 1)
                break;
    });
    char b = 'p';
    orv_bench_lock_waits waits;
    waits.start(state);
    for (auto _ : state) {
        for (orv_uint64_t i = 0; i < rounds; i++)
            if (write(c, &b, 1) != 1 || read(c, &b, 1) != 1)
                state.SkipWithError("plain ping-pong failed");
    }
    waits.report(state, (double)state.iterations() * (double)rounds);
    shutdown(c, SHUT_RDWR);
    echo.join();
    close(c);
    close(s);
    state.SetItemsProcessed(state.iterations() * (int64_t)rounds);
}

constexpr orv_uint64_t kChain = 100;

void BM_PlainBlockingPingPong(benchmark::State &state) { orv_bench_plain_ping_pong(state, 1); }
BENCHMARK(BM_PlainBlockingPingPong)->UseRealTime();
void BM_PlainBlockingChain(benchmark::State &state) { orv_bench_plain_ping_pong(state, kChain); }
BENCHMARK(BM_PlainBlockingChain)->UseRealTime();

struct layer_pair {
    orv_socket_t client = -1, server = -1;
    std::atomic<orv_uint64_t> replies{0};
    /* Chain: round trips still to send in this iteration. */
    orv_uint64_t to_send = 0;
    std::atomic<orv_uint64_t> bulk_bytes{0};
    std::vector<char> sink = std::vector<char>(256 * 1024);
};

void orv_bench_connected(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    orv_sock_sys_set_callback(sock, nullptr, nullptr, nullptr, type | ORV_SOCK_CB_HAVE_LOCK);
    ((std::atomic<int> *)arg1)->store(1);
    ((std::atomic<int> *)arg1)->notify_all();
    orv_sock_sys_socket_release(sock, type);
}

/* Both sockets non-blocking and registered; the caller sets callbacks. */
bool orv_bench_layer_pair(layer_pair *p)
{
    orv_socket_t l = -1;
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    orv_sock_optval_t nb;
    memset(&nb, 0, sizeof(nb));
    nb.nonblocking = 1;
    if (orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &l) != ORV_OK || orv_sock_sys_bind(&l, &a, 0) != ORV_OK ||
        orv_sock_sys_listen(&l, 4) != ORV_OK || orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &p->client) != ORV_OK)
        return false;
    orv_sock_sys_setsockopt(&p->client, ORV_SOCK_OPT_NONBLOCKING, &nb);
    orv_status_t st = orv_sock_sys_connect(&p->client, &a);
    if (st != ORV_OK && st != ORV_E_IN_PROGRESS)
        return false;
    std::atomic<int> connected{0};
    orv_sock_sys_set_callback(&p->client, orv_bench_connected, &connected, nullptr,
                              ORV_SOCK_CB_CONNECT | ORV_SOCK_CB_WAIT);
    connected.wait(0);
    if (orv_sock_sys_accept(&l, &p->server, nullptr) != ORV_OK)
        return false;
    orv_sock_sys_socket_destroy(&l);
    orv_sock_sys_setsockopt(&p->server, ORV_SOCK_OPT_NONBLOCKING, &nb);
    orv_sock_optval_t on;
    memset(&on, 0, sizeof(on));
    on.nodelay = 1;
    orv_sock_sys_setsockopt(&p->client, ORV_SOCK_OPT_NODELAY, &on);
    orv_sock_sys_setsockopt(&p->server, ORV_SOCK_OPT_NODELAY, &on);
    return true;
}

void orv_bench_echo_cb(orv_socket_t *sock, void *, void *, orv_uint32_t type, orv_status_t)
{
    char b[64];
    orv_uint32_t n = 0, w = 0;
    if (orv_sock_sys_read(sock, b, sizeof(b), &n) == ORV_OK && n != 0) {
        orv_sock_sys_socket_lock(sock, ORV_SOCK_CB_WRITE | ORV_SOCK_CB_WAIT);
        orv_sock_sys_write(sock, b, n, &w);
        orv_sock_sys_socket_release(sock, ORV_SOCK_CB_WRITE);
    }
    orv_sock_sys_socket_release(sock, type | ORV_SOCK_CB_LAST);
}

/* Counts the reply and sends the next ping while the chain lasts; the
 * client's R lock keeps to_send to one thread at a time. Only the chain's
 * last reply wakes the benchmark thread: a wake-up per reply was a sleep
 * and a futex call per round trip that the plain chain, whose thread does
 * its round trips itself, does not have. */
void orv_bench_chain_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    layer_pair *p = (layer_pair *)arg1;
    char b[64];
    orv_uint32_t n = 0, w = 0;
    if (orv_sock_sys_read(sock, b, sizeof(b), &n) == ORV_OK && n != 0) {
        if (p->to_send != 0) {
            p->to_send--;
            orv_sock_sys_socket_lock(sock, ORV_SOCK_CB_WRITE | ORV_SOCK_CB_WAIT);
            orv_sock_sys_write(sock, b, 1, &w);
            orv_sock_sys_socket_release(sock, ORV_SOCK_CB_WRITE);
        }
        const bool last = p->to_send == 0;
        p->replies.fetch_add(n);
        if (last)
            p->replies.notify_all();
    }
    orv_sock_sys_socket_release(sock, type | ORV_SOCK_CB_LAST);
}

void orv_bench_sink_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    layer_pair *p = (layer_pair *)arg1;
    orv_uint32_t n = 0;
    orv_uint64_t got = 0;
    while (orv_sock_sys_read(sock, p->sink.data(), (orv_uint32_t)p->sink.size(), &n) == ORV_OK && n != 0)
        got += n;
    if (got != 0) {
        p->bulk_bytes.fetch_add(got);
        p->bulk_bytes.notify_all();
    }
    orv_sock_sys_socket_release(sock, type | ORV_SOCK_CB_LAST);
}

struct layer_session {
    bool ok;
    layer_session()
    {
        orv_sock_set_thpool_size(7);
        ok = orv_sock_init() == ORV_OK;
    }
    ~layer_session()
    {
        if (ok)
            orv_sock_shutdown();
    }
};

/* rounds round trips per iteration through the layer: the benchmark
 * thread sends the first ping, the client's read callback each further one.
 * stay: both read callbacks are set as the RPC server sets its own
 * (ORV_SOCK_CB_STAY: the peer sends again soon), so a worker that ran one
 * may wait for the next message itself; without it every message goes
 * through the dispatch thread and a woken worker. */
void orv_bench_layer_ping_pong(benchmark::State &state, orv_uint64_t rounds, bool stay = true)
{
    layer_session session;
    layer_pair p;
    if (!session.ok || !orv_bench_layer_pair(&p)) {
        state.SkipWithError("layer set-up failed");
        return;
    }
    const orv_uint32_t read = ORV_SOCK_CB_READ | (stay ? ORV_SOCK_CB_STAY : 0);
    orv_sock_sys_set_callback(&p.server, orv_bench_echo_cb, &p, nullptr, read);
    orv_sock_sys_set_callback(&p.client, orv_bench_chain_cb, &p, nullptr, read);
    orv_uint64_t expect = 0;
    char b = 'p';
    orv_bench_lock_waits waits;
    waits.start(state);
    for (auto _ : state) {
        orv_uint32_t w = 0;
        /* Under the client's R lock: its callback cannot see to_send yet. */
        if (rounds > 1) {
            orv_sock_sys_socket_lock(&p.client, ORV_SOCK_CB_READ | ORV_SOCK_CB_WAIT);
            p.to_send = rounds - 1;
        }
        orv_sock_sys_socket_lock(&p.client, ORV_SOCK_CB_WRITE | ORV_SOCK_CB_WAIT);
        orv_sock_sys_write(&p.client, &b, 1, &w);
        orv_sock_sys_socket_release(&p.client, ORV_SOCK_CB_WRITE);
        if (rounds > 1)
            orv_sock_sys_socket_release(&p.client, ORV_SOCK_CB_READ);
        expect += rounds;
        for (orv_uint64_t now = p.replies.load(); now < expect; now = p.replies.load())
            p.replies.wait(now);
    }
    waits.report(state, (double)state.iterations() * (double)rounds);
    orv_sock_sys_socket_destroy(&p.client);
    orv_sock_sys_socket_destroy(&p.server);
    state.SetItemsProcessed(state.iterations() * (int64_t)rounds);
}

void BM_LayerPingPong(benchmark::State &state) { orv_bench_layer_ping_pong(state, 1); }
BENCHMARK(BM_LayerPingPong)->UseRealTime();
void BM_LayerChain(benchmark::State &state) { orv_bench_layer_ping_pong(state, kChain); }
BENCHMARK(BM_LayerChain)->UseRealTime();
void BM_LayerChainDispatched(benchmark::State &state) { orv_bench_layer_ping_pong(state, kChain, false); }
BENCHMARK(BM_LayerChainDispatched)->UseRealTime();

void BM_PlainBlockingBulk1MiB(benchmark::State &state)
{
    int c, s;
    orv_bench_plain_pair(&c, &s);
    std::atomic<orv_uint64_t> got{0};
    std::thread sink([s, &got] {
        std::vector<char> buf(256 * 1024);
        ssize_t n;
        while ((n = read(s, buf.data(), buf.size())) > 0) {
            got.fetch_add((orv_uint64_t)n);
            got.notify_all();
        }
    });
    std::vector<char> data(kBulk, 'b');
    orv_uint64_t sent = 0;
    for (auto _ : state) {
        for (size_t off = 0; off < kBulk;) {
            ssize_t n = write(c, data.data() + off, kBulk - off);
            if (n <= 0) {
                state.SkipWithError("plain write failed");
                break;
            }
            off += (size_t)n;
        }
        sent += kBulk;
        for (orv_uint64_t now = got.load(); now < sent; now = got.load())
            got.wait(now);
    }
    shutdown(c, SHUT_RDWR);
    sink.join();
    close(c);
    close(s);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBulk);
}
BENCHMARK(BM_PlainBlockingBulk1MiB)->UseRealTime();

void BM_LayerBulk1MiB(benchmark::State &state)
{
    layer_session session;
    layer_pair p;
    if (!session.ok || !orv_bench_layer_pair(&p)) {
        state.SkipWithError("layer set-up failed");
        return;
    }
    orv_sock_optval_t nb;
    memset(&nb, 0, sizeof(nb));
    orv_sock_sys_setsockopt(&p.client, ORV_SOCK_OPT_NONBLOCKING, &nb); /* the writer blocks */
    orv_sock_sys_set_callback(&p.server, orv_bench_sink_cb, &p, nullptr, ORV_SOCK_CB_READ);
    std::vector<char> data(kBulk, 'b');
    orv_uint64_t sent = 0;
    for (auto _ : state) {
        orv_sock_sys_socket_lock(&p.client, ORV_SOCK_CB_WRITE | ORV_SOCK_CB_WAIT);
        for (size_t off = 0; off < kBulk;) {
            orv_uint32_t w = 0;
            if (orv_sock_sys_write(&p.client, data.data() + off, (orv_uint32_t)(kBulk - off), &w) != ORV_OK) {
                state.SkipWithError("layer write failed");
                break;
            }
            off += w;
        }
        orv_sock_sys_socket_release(&p.client, ORV_SOCK_CB_WRITE);
        sent += kBulk;
        for (orv_uint64_t now = p.bulk_bytes.load(); now < sent; now = p.bulk_bytes.load())
            p.bulk_bytes.wait(now);
    }
    orv_sock_sys_socket_destroy(&p.client);
    orv_sock_sys_socket_destroy(&p.server);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBulk);
}
BENCHMARK(BM_LayerBulk1MiB)->UseRealTime();

} // namespace
