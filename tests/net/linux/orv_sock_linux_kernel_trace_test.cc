/* Kernel sockets' trace records read back from a trace buffer: the socket
 * events of set-callback, release, deprecate, read and write, and the
 * scheduler records the workers write around alternate items and socket
 * callbacks. */
#include <arpa/inet.h>
#include <errno.h>

#include <atomic>
#include <iterator>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_sched_trace.h"
#include "net/linux/orv_sock_linux_kernel.h"
#include "net/orv_sock.h"
#include "net/orv_sock_sys.h"
#include "tests/common/orv_trace_test_util.h"

namespace orv_sock_linux_kernel_trace_test {

using namespace orv_test_trace;

constexpr orv_uint32_t kTraceId = 44;

/* A started socket layer of `npool` workers writing into trace buffer
 * kTraceId; a client connected to a listener and its accepted peer. */
class KernelSockTrace : public Fixture {
protected:
    void start(orv_uint32_t npool)
    {
        orv_trace_params_t p = collect_first(kTraceId, 1 << 20);
        ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
        orv_sock_get_thpool_size(&saved_npool_);
        orv_sock_set_thpool_size(npool);
        ASSERT_EQ(orv_sock_init(), ORV_OK);
        started_ = true;
        listener_ = make();
        orv_net_addr_t a;
        memset(&a, 0, sizeof(a));
        a.type = ORV_NET_ADDR_TYPE_IPV4;
        a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(orv_sock_sys_bind(&listener_, &a, 0), ORV_OK);
        ASSERT_EQ(orv_sock_sys_listen(&listener_, 5), ORV_OK);
        client_ = make();
        ASSERT_EQ(orv_sock_sys_connect(&client_, &a), ORV_OK); /* blocking */
        ASSERT_EQ(orv_sock_sys_accept(&listener_, &peer_, nullptr), ORV_OK);
    }
    void TearDown() override
    {
        orv_trace_module_disable_external(&orv_sock_trace_ctrl);
        orv_trace_module_disable_external(&orv_trace_mod_sched);
        for (orv_socket_t *s : {&peer_, &client_, &listener_})
            if (*s != -1)
                orv_sock_sys_socket_destroy(s);
        if (started_)
            orv_sock_shutdown();
        orv_sock_set_thpool_size(saved_npool_);
        Fixture::TearDown();
    }
    orv_socket_t make(void)
    {
        orv_socket_t s = -1;
        EXPECT_EQ(orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &s), ORV_OK);
        return s;
    }
    static void activate(orv_trace_module_control_t *ctrl, orv_uint64_t sets)
    {
        orv_trace_set_t s;
        memset(&s, 0, sizeof(s));
        s.words[0] = sets;
        orv_trace_module_maybe_activate(ctrl, kTraceId, &s);
    }
    /* Every record in the buffer, framed by the library's reader. */
    static std::vector<std::vector<orv_uint8_t>> records(void)
    {
        orv_status_t st;
        std::vector<orv_uint8_t> d = collect(kTraceId, 1 << 20, 0, &st);
        EXPECT_EQ(st, ORV_OK);
        bool ok = false;
        std::vector<std::vector<orv_uint8_t>> out;
        for (const frame &f : frames(d, &ok))
            out.emplace_back(d.begin() + (long)f.offset, d.begin() + (long)(f.offset + f.length));
        EXPECT_TRUE(ok);
        return out;
    }
    orv_uint32_t saved_npool_ = 1;
    bool started_ = false;
    orv_socket_t listener_ = -1, client_ = -1, peer_ = -1;
};

TEST_F(KernelSockTrace, SocketCallsWriteTheirEvents)
{
    start(2);
    activate(&orv_sock_trace_ctrl, ORV_SOCK_TRACE_EVENTS);
    char buf[4] = {'a', 'b', 'c', 'd'};
    orv_uint32_t n = 0;
    EXPECT_EQ(orv_sock_sys_set_callback(&client_, nullptr, nullptr, nullptr, ORV_SOCK_CB_READ | ORV_SOCK_CB_WAIT),
              ORV_OK);
    EXPECT_EQ(orv_sock_sys_socket_release(&client_, ORV_SOCK_CB_WRITE), ORV_E_SOCK_SPURIOUS_RELEASE);
    EXPECT_EQ(orv_sock_sys_write(&client_, buf, 3, &n), ORV_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(orv_sock_sys_read(&client_, buf, 0, &n), ORV_OK);
    EXPECT_EQ(orv_sock_sys_read(&client_, buf, 4, &n), ORV_E_SOCK_WOULD_BLOCK); /* nothing comes to the client */
    EXPECT_EQ(orv_sock_sys_deprecate(&client_), ORV_OK);
    orv_trace_module_disable_external(&orv_sock_trace_ctrl);

    struct Want {
        orv_uint32_t ev;
        orv_uint64_t d1, d2;
    };
    const Want want[] = {
        {ORV_SOCK_EV_SET_CALLBACK, ORV_SOCK_CB_READ | ORV_SOCK_CB_WAIT, 0},
        {ORV_SOCK_EV_RELEASE, ORV_SOCK_CB_WRITE, 0},
        {ORV_SOCK_EV_RW, 2, 3},
        {ORV_SOCK_EV_RW, 1, 0},
        {ORV_SOCK_EV_RW, 1, (orv_uint64_t)(orv_int64_t)-EAGAIN}, /* the kernel's result */
        {ORV_SOCK_EV_DEPRECATE, 0, 0},
    };
    orv_status_t st;
    std::vector<orv_uint8_t> d = collect(kTraceId, 1 << 20, 0, &st);
    ASSERT_EQ(d.size(), std::size(want) * sizeof(orv_sock_tracerec_t));
    for (size_t i = 0; i < std::size(want); i++) {
        orv_sock_tracerec_t r;
        memcpy(&r, d.data() + i * sizeof(r), sizeof(r));
        EXPECT_EQ(r.hdr.event_code, ORV_SOCK_TRACE_EVENT_BASE + want[i].ev) << i;
        EXPECT_EQ(r.sock_id, (orv_uint32_t)client_) << i;
        EXPECT_EQ(r.datavmo_1, want[i].d1) << i;
        EXPECT_EQ(r.datavmo_2, want[i].d2) << i;
    }
}

/* What the callbacks below report to the test thread. */
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    void add(void)
    {
        std::lock_guard<std::mutex> g(m);
        calls++;
        cv.notify_all();
    }
    void wait_for(int n)
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return calls >= n; });
    }
};

void traced_item(void *arg1, void *) { ((Seen *)arg1)->add(); }

void traced_read_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    char c;
    orv_uint32_t n = 0;
    orv_sock_sys_read(sock, &c, 1, &n);
    orv_sock_sys_socket_release(sock, type);
    ((Seen *)arg1)->add();
}

/* With one worker, an alternate item queued after the callback runs once
 * the callback's records are written. */
TEST_F(KernelSockTrace, WorkersWriteSchedulerRecordsAroundItemsAndCallbacks)
{
    start(1);
    activate(&orv_trace_mod_sched, ORV_SOCK_LK_SCHED_TRACE_RUN | ORV_SOCK_LK_SCHED_TRACE_QUEUE);
    Seen item, cb, marker;
    ASSERT_EQ(orv_sock_sys_alt_dispatch_full(nullptr, traced_item, &item, (void *)0xa2, 0), ORV_OK);
    item.wait_for(1);
    ASSERT_EQ(orv_sock_sys_set_callback(&client_, traced_read_cb, &cb, (void *)0xb2, ORV_SOCK_CB_READ), ORV_OK);
    orv_uint32_t n = 0;
    ASSERT_EQ(orv_sock_sys_write(&peer_, "x", 1, &n), ORV_OK);
    cb.wait_for(1);
    ASSERT_EQ(orv_sock_sys_set_callback(&client_, nullptr, nullptr, nullptr, ORV_SOCK_CB_READ), ORV_OK);
    ASSERT_EQ(orv_sock_sys_alt_dispatch_full(nullptr, traced_item, &marker, nullptr, 0), ORV_OK);
    marker.wait_for(1);
    orv_trace_module_disable_external(&orv_trace_mod_sched);

    std::vector<orv_uint32_t> item_events, cb_events;
    for (const auto &r : records()) {
        orv_trace_rec_header_t h;
        memcpy(&h, r.data(), sizeof(h));
        if (h.event_code == orv_trace_event_code(ORV_TRACE_CODE_SCHED, 0, ORV_SCHED_TRACE_ALT_DISPATCH)) {
            orv_sched_trace_alt_dispatch_t a;
            ASSERT_EQ(r.size(), sizeof(a));
            memcpy(&a, r.data(), sizeof(a));
            if (a.arg1 != (orv_uint64_t)(uintptr_t)&item)
                continue;
            EXPECT_EQ(a.proc, (orv_uint64_t)(uintptr_t)traced_item);
            EXPECT_EQ(a.arg2, 0xa2u);
            item_events.push_back(a.h.event_code);
        } else if (h.event_code == orv_trace_event_code(ORV_TRACE_CODE_SCHED, 0, ORV_SCHED_TRACE_SOCKCB_DISPATCH)) {
            orv_sched_trace_sockcb_dispatch_t s;
            ASSERT_EQ(r.size(), sizeof(s));
            memcpy(&s, r.data(), sizeof(s));
            EXPECT_EQ(s.proc, (orv_uint64_t)(uintptr_t)traced_read_cb);
            EXPECT_EQ(s.sock_id, (orv_uint64_t)client_);
            EXPECT_EQ(s.arg1, (orv_uint64_t)(uintptr_t)&cb);
            EXPECT_EQ(s.arg2, 0xb2u);
            EXPECT_EQ(s.type, ORV_SOCK_CB_READ);
            cb_events.push_back(s.h.event_code);
        }
    }
    EXPECT_EQ(item_events, (std::vector<orv_uint32_t>{ORV_SOCK_LK_SCHED_EV_QUEUED, ORV_SOCK_LK_SCHED_EV_START,
                                                      ORV_SOCK_LK_SCHED_EV_END}));
    EXPECT_EQ(cb_events, (std::vector<orv_uint32_t>{ORV_SOCK_LK_SCHED_EV_START, ORV_SOCK_LK_SCHED_EV_END}));
}

} // namespace orv_sock_linux_kernel_trace_test
