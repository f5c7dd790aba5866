/*
 * Null-call round trips on loopback at 1, 4 and 16 callers: the native RPC
 * transport (a null procedure of the loopback test server), against a
 * plain TCP ping-pong of the same 44-byte header each way, and against an
 * ONC RPC null procedure over TCP (libtirpc, server in an in-process
 * thread), all in the same run. Items per second are round trips; the
 * counters per call are those of bench/common/orv_bench_lock_waits.h.
 */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <rpc/rpc.h>

#include "tests/rpc/api/native/orv_rpc_native_call_util.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"

#include "bench/common/orv_bench_gate.h"
#include "bench/common/orv_bench_lock_waits.h"
#include "bench/rpc/orv_bench_loopback.h"
#include "tests/support/orv_test_runtime.h"

namespace {

constexpr size_t kHdr = 44;

struct orv_bench_env {
    orv_bench_env() { orv_test_runtime_start(); }
    ~orv_bench_env() { orv_test_runtime_stop(); }
};
orv_bench_env env;

void orv_bench_nodelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

int orv_bench_listener(struct sockaddr_in *a)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    memset(a, 0, sizeof(*a));
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(*a);
    if (bind(l, (struct sockaddr *)a, len) != 0 || listen(l, 64) != 0 ||
        getsockname(l, (struct sockaddr *)a, &len) != 0) {
        close(l);
        return -1;
    }
    return l;
}

bool orv_bench_full(ssize_t (*op)(int, void *, size_t), int fd, char *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = op(fd, buf + done, n - done);
        if (r <= 0)
            return false;
        done += (size_t)r;
    }
    return true;
}
ssize_t orv_bench_read(int fd, void *b, size_t n) { return read(fd, b, n); }
ssize_t orv_bench_write(int fd, void *b, size_t n) { return write(fd, b, n); }

/* ---- plain TCP: one echo thread per connection ------------------------- */

/* The shared server of the plain runs: started by thread 0 of a run. */
struct plain_server {
    int listener = -1;
    struct sockaddr_in addr = {};
    std::vector<std::thread> echoes;
    std::mutex mu;
    std::thread acceptor;

    void start()
    {
        listener = orv_bench_listener(&addr);
        acceptor = std::thread([this] {
            for (;;) {
                int s = accept(listener, nullptr, nullptr);
                if (s < 0)
                    return;
                orv_bench_nodelay(s);
                std::lock_guard<std::mutex> g(mu);
                echoes.emplace_back([s] {
                    char b[kHdr];
                    while (orv_bench_full(orv_bench_read, s, b, kHdr) && orv_bench_full(orv_bench_write, s, b, kHdr)) {
                    }
                    close(s);
                });
            }
        });
    }
    void stop()
    {
        shutdown(listener, SHUT_RDWR);
        close(listener);
        acceptor.join();
        for (auto &t : echoes)
            t.join();
        echoes.clear();
    }
};
plain_server plain;
orv_bench_gate plain_gate;

void BM_PlainTcpPingPong(benchmark::State &state)
{
    if (!plain_gate.enter(state, [] {
            plain.start();
            return plain.listener >= 0;
        })) {
        state.SkipWithError("server failed");
        plain_gate.leave(state, [] {});
        return;
    }
    int c = socket(AF_INET, SOCK_STREAM, 0);
    bool ok = connect(c, (struct sockaddr *)&plain.addr, sizeof(plain.addr)) == 0;
    orv_bench_nodelay(c);
    char b[kHdr] = {};
    orv_bench_lock_waits waits;
    waits.start(state);
    for (auto _ : state) {
        if (!ok || !orv_bench_full(orv_bench_write, c, b, kHdr) || !orv_bench_full(orv_bench_read, c, b, kHdr)) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    waits.report(state);
    close(c);
    state.SetItemsProcessed(state.iterations());
    plain_gate.leave(state, [] { plain.stop(); });
}

/* ---- ONC RPC over TCP (libtirpc) --------------------------------------- */

constexpr rpcprog_t kOncProg = 0x2f0a1b2c;
constexpr rpcvers_t kOncVers = 1;

/* The null procedure's codec, already of the library's variadic type. */
bool_t orv_bench_xdr_void(XDR *, ...)
{
    return TRUE;
}

void orv_bench_onc_dispatch(struct svc_req *rq, SVCXPRT *xprt)
{
    if (rq->rq_proc == NULLPROC)
        svc_sendreply(xprt, orv_bench_xdr_void, nullptr);
    else
        svcerr_noproc(xprt);
}

/* The standard single-threaded service loop, in its own thread. */
struct onc_server {
    int listener = -1;
    struct sockaddr_in addr = {};
    std::atomic<bool> stop_flag{false};
    std::thread loop;

    bool start()
    {
        listener = orv_bench_listener(&addr);
        if (listener < 0)
            return false;
        SVCXPRT *x = svctcp_create(listener, 0, 0);
        /* Protocol 0: known to the dispatcher only, no port mapper. */
        if (x == nullptr || !svc_register(x, kOncProg, kOncVers, orv_bench_onc_dispatch, 0))
            return false;
        stop_flag.store(false);
        loop = std::thread([this] {
            std::vector<struct pollfd> fds;
            while (!stop_flag.load()) {
                fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
                int r = poll(fds.data(), (nfds_t)fds.size(), 50);
                if (r > 0)
                    svc_getreq_poll(fds.data(), r);
            }
            svc_unregister(kOncProg, kOncVers);
            svc_exit();
        });
        return true;
    }
    void stop()
    {
        stop_flag.store(true);
        loop.join();
    }
};
onc_server onc;
orv_bench_gate onc_gate;

void BM_OncRpcNullCall(benchmark::State &state)
{
    if (!onc_gate.enter(state, [] { return onc.start(); })) {
        state.SkipWithError("ONC RPC server failed");
        onc_gate.leave(state, [] {});
        return;
    }
    struct sockaddr_in a = onc.addr;
    int sock = RPC_ANYSOCK;
    CLIENT *cl = clnttcp_create(&a, kOncProg, kOncVers, &sock, 0, 0);
    struct timeval tmo = {10, 0};
    orv_bench_lock_waits waits;
    waits.start(state);
    for (auto _ : state) {
        if (cl == nullptr ||
            clnt_call(cl, NULLPROC, orv_bench_xdr_void, nullptr, orv_bench_xdr_void, nullptr, tmo) != RPC_SUCCESS) {
            state.SkipWithError("ONC RPC call failed");
            break;
        }
    }
    waits.report(state);
    if (cl != nullptr)
        clnt_destroy(cl);
    state.SetItemsProcessed(state.iterations());
    onc_gate.leave(state, [] { onc.stop(); });
}

/* ---- native RPC ---------------------------------------------------------- */

orv_test_rpc::loopback_server *native_server = nullptr;
orv_bench_gate native_gate;

void BM_NativeRpcNullCall(benchmark::State &state)
{
    if (!native_gate.enter(state, [] { return orv_bench_loopback_up(&native_server); })) {
        state.SkipWithError("native server failed");
        native_gate.leave(state, [] {});
        return;
    }
    orv_rpc_binding_t *b = nullptr;
    bool ok = orv_test_call::bind_loopback(native_server->sys(), native_server->port(), &b) == ORV_OK;
    orv_bench_lock_waits waits;
    waits.start(state);
    for (auto _ : state) {
        if (!ok || orv_test_call::sync_call(b, orv_test_rpc::ORV_TEST_OPSET, orv_test_rpc::ORV_TEST_FN_ECHO, nullptr, 0) != ORV_OK) {
            state.SkipWithError("null call failed");
            break;
        }
    }
    waits.report(state);
    if (ok)
        orv_test_rpc::unbind_and_release(b);
    state.SetItemsProcessed(state.iterations());
    native_gate.leave(state, [] { orv_bench_loopback_down(&native_server); });
}

} // namespace

/* Repeated: on a shared machine one run of a round trip swings by a factor
 * of two and more from one second to the next, so the figures to compare
 * are the medians (`make bench` interleaves the repetitions of all three). */
constexpr int kRepetitions = 8;
BENCHMARK(BM_NativeRpcNullCall)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_PlainTcpPingPong)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_OncRpcNullCall)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->Repetitions(kRepetitions);
