/*
 * The callback listener, its demultiplexer and the callback set's stubs,
 * over real loopback connections: a listener started the way the client
 * module starts it (enabled, port type set, then its start on a shutdown
 * list), called by the loopback caller of sim/realm through the generated
 * client side of the same protocol table, or by a raw socket for what a
 * well-behaved caller never sends. Ports come from a free range found at
 * run time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "fs/fm/client/orv_fm_client_cb.h"
#include "net/orv_sock_sys.h"
#include "rpc/sec/orv_sec_init.h"
#include "sim/realm/orv_sim_fm_cb_caller.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_sock.h"

namespace orv_fm_client_cb_test {

using orv_test_rpc::raw_client;
using orv_test_rpc::wait_for;

/* n consecutive ports that nothing listens on now, on 127.0.0.1. */
orv_uint16_t free_port_range(int n)
{
    // Asks for a free port, then binds that port and the n - 1 after it one by one. Each probe
    // socket is closed at once, so the range is left unbound for the listener under test. Any port
    // in use sends the search to a new base.
    for (int attempt = 0; attempt < 100; attempt++) {
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        orv_uint16_t base = orv_test_sock_free_port();
        // Keeps base + i within 16 bits, where the cast below would otherwise wrap to low ports. A
        // base of 65530 with n = 5 passes, with n = 6 it is skipped.
        if (base + n > 65535)
            continue;
        bool ok = true;
        for (int i = 0; i < n && ok; i++) {
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in b = sa;
            b.sin_port = htons((orv_uint16_t)(base + i));
            ok = ::bind(s, (sockaddr *)&b, sizeof(b)) == 0;
            ::close(s);
        }
        if (ok)
            return base;
    }
    // Records the failure without leaving the function, as the fatal assertions cannot be used
    // where a value is returned; callers then get port 0.
    ADD_FAILURE() << "no free port range";
    return 0;
}

/* A socket listening on 127.0.0.x:port, taking that port from the listener. */
struct port_holder {
    int fd = -1;
    explicit port_holder(orv_uint16_t port, int host = 1)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1; /* connections of a closed listener may linger in TIME_WAIT */
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + host);
        sa.sin_port = htons(port);
        EXPECT_EQ(0, ::bind(fd, (sockaddr *)&sa, sizeof(sa)));
        // On Linux a bound socket with SO_REUSEADDR does not keep out another one that sets it
        // too; a listening one does. Without this call the port might not count as taken.
        EXPECT_EQ(0, ::listen(fd, 1));
    }
    ~port_holder() { ::close(fd); }
};

// Tells whether something listens on the address. The kernel completes the connection from the
// listen queue, so the answer does not depend on the listener having accepted it.
bool accepts_on(int host, orv_uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + host);
    sa.sin_port = htons(port);
    bool ok = ::connect(s, (sockaddr *)&sa, sizeof(sa)) == 0;
    ::close(s);
    return ok;
}

/* The host addresses the listener sees: 127.0.0.1 .. 127.0.0.n. */
int host_addrs = 1;
// Stands in for the enumeration of the host's addresses and reads host_addrs at the time of the
// call, so a test has to set that before it starts the listener.
orv_status_t loopback_addrs(orv_net_addr_list_t **out)
{
    *out = nullptr;
    for (int i = 0; i < host_addrs; i++) {
        orv_net_addr_t a = orv_test_loopback(0);
        // The addition is done in host order and converted afterwards; adding to the converted
        // value would change the wrong byte on a little-endian machine.
        a.u.ipv4.addr = htonl(INADDR_LOOPBACK + i);
        orv_status_t rc = orv_net_addr_list_append(out, &a);
        if (rc != ORV_OK)
            return rc;
    }
    return ORV_OK;
}

/* ---- handler sets ------------------------------------------------------------ */

/* What a fake handler saw, and how it answers. */
struct handler_script {
    // Guards seen and kept. The answer script is called without it, so that a script may block or
    // deregister a set while the test still reads seen; change the script only while no handler is
    // running.
    std::mutex m;
    std::vector<std::string> seen;
    std::function<orv_status_t(const char *op, orv_uint32_t vers)> answer;
    std::vector<orv_rpc_request_t *> kept; /* claimed, not answered yet */
};
/* What an answer script returns for a handler that keeps the request. */
constexpr orv_status_t HANDLER_REPLIES_LATER = 0x7fff0001;
// Indexed by the template parameter S of the handlers, so the handlers of set S write to sets[S]
// and the tests tell from the index who was asked.
handler_script sets[3];

// The length is bounded because a name that fills its field has no terminating zero.
std::string realm(const orv_realm_name_a &n)
{
    return std::string((const char *)n, strnlen((const char *)n, 50));
}

// Common end of the handlers: notes the call, asks the script what to do, and replies if the
// answer is ORV_OK. The set is a template parameter because handlers are registered as plain
// function pointers and get no context of their own.
template <int S>
orv_status_t answer(orv_rpc_request_t *request, const char *op, orv_uint32_t vers, std::string what,
                    orv_status_t *res_status)
{
    {
        std::lock_guard<std::mutex> g(sets[S].m);
        // Builds lines such as "0:break1 11 realm-a 1700": set, operation, version, then the
        // fields the handler read.
        sets[S].seen.push_back(std::to_string(S) + ":" + op + std::to_string(vers) + " " + what);
    }
    orv_status_t rc = sets[S].answer ? sets[S].answer(op, vers) : ORV_OK;
    if (rc == HANDLER_REPLIES_LATER) {
        /* Claimed: the reply goes out later, from another thread. */
        *res_status = 0;
        // The request is stored before the handler returns ORV_OK, which claims it. From then on
        // the test owes the reply, through orv_rpc_send_reply.
        std::lock_guard<std::mutex> g(sets[S].m);
        sets[S].kept.push_back(request);
        return ORV_OK;
    }
    if (rc == ORV_OK) {
        *res_status = 0;
        // The result is filled in before this call, since the reply is made from it. On any other
        // status no reply is sent here, and the demultiplexer decides what happens to the request.
        orv_rpc_send_reply(request, ORV_OK);
    }
    return rc;
}

template <int S>
orv_status_t on_break(orv_rpc_request_t *request, orv_uint32_t vers, void *args, void *res)
{
    /* Versions 3 to 5 share one request record, 1 and 2 its prefix. */
    auto *a = (orv_fm_cb_break_rpc_args_v3_t *)args;
    std::string what = std::to_string(a->cb_id) + " " + realm(a->realm_name) + " " + std::to_string(a->break_time.ts_sec);
    // The flags are not part of the records of versions 1 and 2; reading them there would go past
    // the end of what was received.
    if (vers >= 3)
        what += " flags=" + std::to_string(a->break_flags);
    if (vers >= 4) {
        auto *r = (orv_fm_cb_break_rpc_res_v4_t *)res;
        what += r->cached_length == 0 && r->mtime.ts_sec == 0 ? " zero" : " dirty";
        // Written before answer() sends the reply. The caller looks for 4096 to see that the
        // handler's snapshot made the trip; the check above shows that the record was handed over
        // zeroed.
        r->cached_length = 4096;
    }
    return answer<S>(request, "break", vers, what, (orv_status_t *)res);
}

template <int S>
orv_status_t on_break_all(orv_rpc_request_t *request, orv_uint32_t vers, void *args, void *res)
{
    // The version 1 record is used for every version, because the fields read here sit at the same
    // place in all of them.
    auto *a = (orv_fm_cb_break_all_rpc_args_v1_t *)args;
    return answer<S>(request, "break_all", vers, std::to_string(a->mgr_id) + " " + realm(a->realm_name),
                     (orv_status_t *)res);
}

template <int S>
orv_status_t on_reclaim(orv_rpc_request_t *request, orv_uint32_t vers, void *args, void *res)
{
    auto *a = (orv_fm_cb_reclaim_request_rpc_args_v1_t *)args;
    return answer<S>(request, "reclaim", vers, std::to_string(a->reclaims_requested) + " " + realm(a->realm_name),
                     (orv_status_t *)res);
}

template <int S>
orv_status_t on_lock_notify(orv_rpc_request_t *request, orv_uint32_t vers, void *args, void *res)
{
    auto *a = (orv_fm_cb_lock_notify_rpc_args_v1_t *)args;
    return answer<S>(request, "lock_notify", vers,
                     std::to_string(a->client_lock_handle) + " " + std::to_string(a->lock_status), (orv_status_t *)res);
}

// Registers the four handlers of set S. Without with_reclaim the set has no reclaim handler, which
// the demultiplexer must cope with.
template <int S>
orv_status_t register_set(orv_uint64_t *handle, bool with_reclaim = true)
{
    return orv_fm_client_cb_register(on_break<S>, on_break_all<S>, with_reclaim ? on_reclaim<S> : nullptr,
                                     on_lock_notify<S>, handle);
}

/* ---- the listener as the client module starts it -------------------------------- */

class FmClientCb : public ::testing::Test {
protected:
    // The sets and host_addrs are globals shared by all tests in the process, so what an earlier
    // test left in them is cleared here.
    void SetUp() override
    {
        host_addrs = 1;
        for (auto &s : sets) {
            std::lock_guard g(s.m);
            s.seen.clear();
            s.answer = nullptr;
            s.kept.clear();
        }
    }
    // The caller's side is closed before the listener is stopped. Both steps can follow a test
    // that already did them itself.
    void TearDown() override
    {
        caller_.stop();
        stop();
    }

    /* The default socket on its own free port (port type 0), the range of
     * `sockets` slots free after it. */
    orv_status_t start(orv_uint32_t sockets = 1, orv_uint32_t type = ORV_FM_CLIENT_CB_PORT_ZERO)
    {
        // Asks for two ports more than the table has slots: the default port, the range after it
        // and one spare. With sockets = 1 that is base, base + 1 and base + 2, and the range
        // begins at base + 1.
        orv_uint16_t base = free_port_range((int)sockets + 2);
        default_port_ = base;
        range_ = base + 1;
        // The set-up calls belong before the client's start: enabling an inactive listener while
        // this flag is set is refused with 15019.
        orv_fm_client_is_initted = 0;
        /* A client node: it serves the loopback security protocol, with
         * which a local tool proves who it is. */
        EXPECT_EQ(ORV_OK, orv_sec_set_binary_type(ORV_SEC_BINARY_UNIX_CLIENT));
        EXPECT_EQ(ORV_OK, orv_fm_client_cb_listener_enable());
        orv_fm_client_cb_preinit_set_addr_list_proc(loopback_addrs);
        orv_fm_client_cb_preinit_set_port_type(type);
        orv_fm_client_auto_opts_t opts = {default_port_, range_, sockets};
        orv_getopt_fm_client_apply_auto(&opts);
        EXPECT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl_));
        orv_status_t rc = orv_fm_client_cb_init(sl_);
        // Raised only after a successful start, in the order the client module uses; registration
        // is refused while it is 0.
        if (rc == ORV_OK)
            orv_fm_client_is_initted = 1;
        return rc;
    }
    // Running the shutdown list stops the listener. The pointer is then cleared, so a second call,
    // such as the one from TearDown, does not run the same list again.
    void stop()
    {
        if (sl_ != nullptr)
            orv_shutdown_list_run(sl_, 0);
        sl_ = nullptr;
        orv_fm_client_is_initted = 0;
    }
    // An ASSERT that fails in here returns from this helper, not from the test that called it; the
    // failure is recorded, and the test's own checks go on.
    void call_default()
    {
        ASSERT_EQ(ORV_OK, start());
        ASSERT_EQ(ORV_OK, caller_.start(default_port_));
    }
    // Returns a copy made under the lock, so the test can look at it while handlers keep adding
    // lines.
    std::vector<std::string> seen(int s)
    {
        std::lock_guard<std::mutex> g(sets[s].m);
        return sets[s].seen;
    }

    orv_shutdown_list_t *sl_ = nullptr;
    orv_uint16_t default_port_ = 0, range_ = 0;
    orv_sim_fm_cb_caller caller_;
};

/* The stub arguments every synchronous call here shares before its records. */
#define CALL(fn, ...)                                                                                          \
    fn##_stub_core(caller_.binding(), nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, \
                   __VA_ARGS__, nullptr)

// Fills the fields that all versions of the break request share; what a version adds stays zero
// until the test sets it.
template <typename T>
T break_args(orv_uint64_t cb_id)
{
    T a = {};
    a.cb_id = cb_id;
    a.break_time.ts_sec = 1700;
    // Copies the seven characters without a terminator; the rest of the field is already zero.
    memcpy(a.realm_name, "realm-a", 7);
    return a;
}

/* A synchronous call of one procedure whose result status (and, where the
 * reply has one, the handler's snapshot) comes back through *st. */
template <typename R, typename A, typename Stub>
std::function<orv_status_t(orv_status_t *)> sync_call(orv_rpc_binding_t *binding, Stub stub, A args)
{
    // Captures by value, so a row of a test table keeps its own copy of the arguments after the
    // variables they came from have changed or gone.
    return [=](orv_status_t *st) {
        R r = {};
        // A status no handler here returns. If the reply did not fill in the record, 7 would come
        // back instead of something that looks like success.
        r.status = 7;
        orv_status_t rc = stub(binding, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                               &args, &r, nullptr);
        *st = r.status;
        // Decided at compile time by whether the result type has a snapshot, which the results of
        // break versions 4 and 5 do. A snapshot that lost the handler's 4096 is reported as 99.
        if constexpr (requires { r.cached_length; })
            if (r.cached_length != 4096)
                *st = 99;
        return rc;
    };
}

/* ---- the operation set ---------------------------------------------------------- */

TEST_F(FmClientCb, EveryProcedureReachesItsHandlerWithItsFields)
{
    call_default();
    orv_uint64_t h;
    ASSERT_EQ(ORV_OK, register_set<0>(&h));

    // Each record carries its own id (33 here, 52 and 51 below), so a request delivered to the
    // wrong handler or decoded as the wrong record shows in the noted line. This one serves
    // versions 3 to 5.
    auto b3 = break_args<orv_fm_cb_break_rpc_args_v3_t>(33);
    b3.break_flags = 9;
    orv_fm_cb_break_all_rpc_args_v2_t ba2 = {};
    ba2.mgr_id = 52;
    memcpy(ba2.realm_name, "realm-b", 7);
    orv_fm_cb_break_all_rpc_args_v1_t ba1 = {};
    ba1.mgr_id = 51;
    memcpy(ba1.realm_name, "realm-b", 7);
    orv_fm_cb_reclaim_request_rpc_args_v1_t rr = {};
    rr.reclaims_requested = 3;
    memcpy(rr.realm_name, "realm-c", 7);
    orv_fm_cb_lock_notify_rpc_args_v1_t ln = {};
    ln.client_lock_handle = 71;
    ln.lock_status = 5;

    auto a1 = break_args<orv_fm_cb_break_rpc_args_v1_t>(11);
    auto a2 = break_args<orv_fm_cb_break_rpc_args_v2_t>(22);
    orv_rpc_binding_t *cb = caller_.binding();
    struct call_case {
        std::function<orv_status_t(orv_status_t *)> call;
        std::string seen;
    };
    /* By procedure number. */
    std::vector<call_case> cases = {
        {sync_call<orv_fm_cb_break_rpc_res_v1_t>(cb, orv_fm_cb_break_rpc_v1_stub_core, a1), "0:break1 11 realm-a 1700"},
        {sync_call<orv_fm_cb_break_all_rpc_res_v1_t>(cb, orv_fm_cb_break_all_rpc_v1_stub_core, ba1),
         "0:break_all1 51 realm-b"},
        {sync_call<orv_fm_cb_break_rpc_res_v2_t>(cb, orv_fm_cb_break_rpc_v2_stub_core, a2), "0:break2 22 realm-a 1700"},
        {sync_call<orv_fm_cb_break_all_rpc_res_v2_t>(cb, orv_fm_cb_break_all_rpc_v2_stub_core, ba2),
         "0:break_all2 52 realm-b"},
        {sync_call<orv_fm_cb_lock_notify_rpc_res_v1_t>(cb, orv_fm_cb_lock_notify_rpc_v1_stub_core, ln),
         "0:lock_notify1 71 5"},
        {sync_call<orv_fm_cb_break_rpc_res_v3_t>(cb, orv_fm_cb_break_rpc_v3_stub_core, b3),
         "0:break3 33 realm-a 1700 flags=9"},
        {sync_call<orv_fm_cb_break_all_rpc_res_v3_t>(cb, orv_fm_cb_break_all_rpc_v3_stub_core, ba2),
         "0:break_all3 52 realm-b"},
        {sync_call<orv_fm_cb_reclaim_request_rpc_res_v1_t>(cb, orv_fm_cb_reclaim_request_rpc_v1_stub_core, rr),
         "0:reclaim1 3 realm-c"},
        {sync_call<orv_fm_cb_break_rpc_res_v4_t>(cb, orv_fm_cb_break_rpc_v4_stub_core, b3),
         "0:break4 33 realm-a 1700 flags=9 zero"},
        {sync_call<orv_fm_cb_break_all_rpc_res_v4_t>(cb, orv_fm_cb_break_all_rpc_v4_stub_core, ba2),
         "0:break_all4 52 realm-b"},
        {sync_call<orv_fm_cb_break_rpc_res_v5_t>(cb, orv_fm_cb_break_rpc_v5_stub_core, b3),
         "0:break5 33 realm-a 1700 flags=9 zero"},
        {sync_call<orv_fm_cb_break_all_rpc_res_v5_t>(cb, orv_fm_cb_break_all_rpc_v5_stub_core, ba2),
         "0:break_all5 52 realm-b"},
    };
    // The rows follow the procedure numbers, so i + 1 names the procedure.
    for (size_t i = 0; i < cases.size(); i++) {
        orv_status_t st = 1;
        EXPECT_EQ(ORV_OK, cases[i].call(&st)) << "procedure " << i + 1;
        EXPECT_EQ(ORV_OK, st) << "procedure " << i + 1;
        auto s = seen(0);
        // One more line per call: a request delivered twice or not at all changes the count. It
        // also protects back() from an empty list.
        ASSERT_EQ(i + 1, s.size());
        EXPECT_EQ(cases[i].seen, s.back());
    }
    EXPECT_EQ(ORV_OK, orv_fm_client_cb_deregister(h));
}

TEST_F(FmClientCb, RequestSizeIsCheckedAndReplyBodiesHaveTheirSizes)
{
    ASSERT_EQ(ORV_OK, start());
    orv_rpc_native_replhdr_t rh;
    std::vector<orv_uint8_t> body;

    /* Nobody registered: the demultiplexer answers 15005 itself, in a body
     * of the reply record's size (break v4: status and a zero snapshot). */
    struct {
        // Procedures 9 and 11 are break versions 4 and 5, whose replies carry the snapshot; the
        // other replies are just the four bytes of the status.
        orv_uint16_t fn;
        size_t request, reply;
    } sizes[] = {{9, 148, 48}, {11, 148, 48}, {1, 128, 4}, {6, 148, 4}, {2, 72, 4}, {5, 120, 4}, {8, 88, 4}};
    orv_uint64_t seq = 1;
    for (auto &c : sizes) {
        raw_client raw(default_port_);
        ASSERT_TRUE(raw.send_request(seq++, 2, c.fn, std::vector<orv_uint8_t>(c.request, 0)));
        ASSERT_TRUE(raw.recv_reply(&rh, &body)) << c.fn;
        // The call itself succeeded: 15005 is a result in the reply body, not a failure of the
        // transport.
        EXPECT_EQ(0, rh.rpc_status) << c.fn;
        ASSERT_EQ(c.reply, body.size()) << c.fn;
        EXPECT_EQ(15005u, orv_test_rpc::le32(body.data())) << c.fn;
        // Everything after the status must be zero, 44 bytes for the 48-byte reply. Non-zero bytes
        // would be leftover memory sent to the caller.
        for (size_t i = 4; i < body.size(); i++) {
            EXPECT_EQ(0, body[i]) << c.fn << " byte " << i;
        }
    }

    /* One byte short: the stub refuses it with 2306, which the transport
     * answers by dropping the connection; no handler runs. */
    orv_uint64_t h;
    ASSERT_EQ(ORV_OK, register_set<0>(&h));
    {
        raw_client raw(default_port_);
        ASSERT_TRUE(raw.send_request(seq++, 2, 9, std::vector<orv_uint8_t>(147, 0)));
        EXPECT_TRUE(raw.closed_by_peer());
    }
    EXPECT_TRUE(seen(0).empty());
    // A fresh connection, as the short request cost the previous one. The same procedure with
    // exactly 148 bytes reaches the handler, so the size was the reason for the refusal.
    raw_client raw(default_port_);
    ASSERT_TRUE(raw.send_request(seq++, 2, 9, std::vector<orv_uint8_t>(148, 0)));
    ASSERT_TRUE(raw.recv_reply(&rh, &body));
    EXPECT_EQ(48u, body.size());
    EXPECT_EQ(1u, seen(0).size());
    EXPECT_EQ(ORV_OK, orv_fm_client_cb_deregister(h));
}

TEST_F(FmClientCb, OneConnectionCarriesRequestAfterRequest)
{
    ASSERT_EQ(ORV_OK, start());
    raw_client raw(default_port_);
    /* Answered by the demultiplexer, refused by the dispatch (an anonymous
     * debug request), answered by a handler; then the same again. */
    orv_uint64_t h = 0;
    // Operation set, procedure, request size, then the expected reply size and RPC status. The
    // refused row has no body and its error in the header.
    struct {
        orv_uint16_t opset, fn;
        size_t request, reply;
        orv_status_t status;
    } steps[] = {{2, 1, 128, 4, 0}, {10, 12, 0, 0, 10003}, {2, 9, 148, 48, 0}};
    orv_uint64_t seq = 1;
    for (int round = 0; round < 2; round++)
        for (auto &c : steps) {
            orv_rpc_native_replhdr_t rh;
            std::vector<orv_uint8_t> body;
            ASSERT_TRUE(raw.send_request(seq, c.opset, c.fn, std::vector<orv_uint8_t>(c.request, 0))) << seq;
            ASSERT_TRUE(raw.recv_reply(&rh, &body)) << seq;
            // Matching the number ties the reply to this request. A reply that was left over or
            // missing after the refusal would shift all the later ones.
            EXPECT_EQ(seq, rh.rpc_ref_nonce);
            EXPECT_EQ(c.status, rh.rpc_status) << seq;
            EXPECT_EQ(c.reply, body.size()) << seq;
            seq++;
            // Registers after the first reply, so the very first step is answered with nobody
            // registered and the later ones by the handler.
            if (h == 0) {
                ASSERT_EQ(ORV_OK, register_set<0>(&h));
            }
        }
    // In the first round the handler gets the third step alone, in the second round the first and
    // the third: 1 + 2 = 3.
    EXPECT_EQ(3u, seen(0).size());
    /* A handler that keeps the request and answers it from another thread
     * once it has returned; the connection goes on serving after it. */
    sets[0].answer = [](const char *, orv_uint32_t) { return HANDLER_REPLIES_LATER; };
    ASSERT_TRUE(raw.send_request(seq, 2, 1, std::vector<orv_uint8_t>(128, 0)));
    // Sending returns before the handler has run, so the test waits until the request has been
    // stored.
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> g(sets[0].m);
        return !sets[0].kept.empty();
    }));
    std::thread([] { EXPECT_EQ(ORV_OK, orv_rpc_send_reply(sets[0].kept.back(), ORV_OK)); }).join();
    sets[0].answer = nullptr;
    // The first pass reads the late reply to the request already sent. The second sends a new one,
    // which the handler answers at once now that the script is gone.
    for (orv_uint64_t want : {seq, seq + 1}) {
        if (want != seq) {
            ASSERT_TRUE(raw.send_request(want, 2, 1, std::vector<orv_uint8_t>(128, 0)));
        }
        orv_rpc_native_replhdr_t rh;
        std::vector<orv_uint8_t> body;
        ASSERT_TRUE(raw.recv_reply(&rh, &body)) << want;
        EXPECT_EQ(want, rh.rpc_ref_nonce);
        EXPECT_EQ(0, rh.rpc_status);
    }
    EXPECT_EQ(ORV_OK, orv_fm_client_cb_deregister(h));
    /* Two requests in one write: both arrive before the first is read, and
     * are served side by side (replies in either order). */
    auto two = raw_client::request_header(11, 128, 2, 1);
    // Adds 128 zero bytes as the body of the first request; the second header and its body follow
    // in the same buffer, so one write carries both.
    two.resize(two.size() + 128);
    auto second = raw_client::request_header(12, 128, 2, 1);
    two.insert(two.end(), second.begin(), second.end());
    two.resize(two.size() + 128);
    ASSERT_TRUE(raw.send_bytes(two.data(), two.size()));
    orv_uint64_t answered = 0;
    for (int i = 0; i < 2; i++) {
        orv_rpc_native_replhdr_t rh;
        std::vector<orv_uint8_t> body;
        ASSERT_TRUE(raw.recv_reply(&rh, &body)) << i;
        answered += rh.rpc_ref_nonce;
    }
    // 11 + 12 = 23 whichever reply comes first, so the order is left open while a missing or
    // repeated number would still show.
    EXPECT_EQ(23u, answered);
}

TEST_F(FmClientCb, RegistrationOnABindingTwiceAndRemovalTwice)
{
    /* The set's tables are constant and shared: registering points a
     * binding at them and writes nothing. */
    static_assert(std::is_const_v<std::remove_pointer_t<decltype(orv_rpc_opset_fm_cb_desc.max_sizes)>>);
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    orv_rpc_sys_t *sys = nullptr;
    ASSERT_EQ(ORV_OK, orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys));
    orv_rpc_binding_t *b[2] = {};
    for (auto &one : b) {
        // Port 0 lets the system choose, so the two bindings cannot collide with each other.
        orv_net_addr_t a = orv_test_loopback(0);
        orv_rpc_address_t addr = {0, nullptr};
        ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&addr.data, &a));
        ASSERT_EQ(ORV_OK, orv_rpc_svr_bind(sys, &addr, &one));
        orv_net_addr_list_free(addr.data);
        EXPECT_EQ(ORV_OK, orv_rpc_opset_fm_cb_svr_registration(sys, one));
    }
    // A second registration on the same binding is refused with 2029 and leaves the first in
    // place, as the table checks below show.
    EXPECT_EQ(2029, orv_rpc_opset_fm_cb_svr_registration(sys, b[0]));
    // Twelve procedures numbered from 1, plus the empty slot 0.
    EXPECT_EQ(13u, b[0]->opset_size_table[2]);
    // Comparing the pointers shows that both bindings use one table; writing to it for one binding
    // would change the other.
    EXPECT_EQ(b[0]->max_sizes[2], b[1]->max_sizes[2]);
    // The largest request per procedure number, with 0 for the unused slot. Entry 9 is the 148
    // bytes that the request size test sends.
    const orv_uint32_t sizes[13] = {0, 128, 72, 144, 88, 120, 148, 88, 88, 148, 88, 148, 88};
    for (int fn = 0; fn < 13; fn++) {
        EXPECT_EQ(sizes[fn], b[0]->max_sizes[2][fn]) << fn;
        EXPECT_EQ(fn != 0, ((orv_rpc_native_svrnative_fn_t *)b[0]->call_table[2])[fn] != nullptr) << fn;
    }
    EXPECT_EQ(ORV_OK, orv_rpc_opset_fm_cb_svr_deregistration(sys, b[0]));
    EXPECT_EQ(2028, orv_rpc_opset_fm_cb_svr_deregistration(sys, b[0]));
    /* The tools' sets: their slot counts, and entries only where this node
     * serves a procedure, each with its largest request (the debug set's
     * from what its handlers accept). */
    struct {
        orv_status_t (*reg)(orv_rpc_sys_t *, orv_rpc_binding_t *);
        orv_status_t (*dereg)(orv_rpc_sys_t *, orv_rpc_binding_t *);
        orv_uint16_t code;
        orv_uint32_t slots;
        // Pairs of procedure number and largest request. A size of 0 is a valid entry, a procedure
        // without arguments, so whether a slot is served is read from the call table and not from
        // its size.
        std::vector<std::pair<int, orv_uint32_t>> served;
    } tool_sets[] = {
        {orv_rpc_opset_debug_svr_registration,
         orv_rpc_opset_debug_svr_deregistration,
         10,
         41,
         {{1, 116604},  {2, 4},          {3, 4},        {5, 4},       {6, 8},        {8, 20971604},
          {9, 1048580}, {10, 8},         {11, 1048580}, {12, 0},      {13, 4},       {14, 4},
          {15, 4},      {16, 0},         {18, 260},     {19, 10486020}, {20, 0},     {21, 260},
          {22, 256},    {23, 1048584},   {24, 20},      {26, 0},      {27, 1048580}, {29, 20971616},
          {31, 0},      {32, 4},         {33, 116012},  {35, 1048580}, {36, 0},      {37, 2097168},
          {38, 4},      {39, 12},        {40, 12}}},
        {orv_rpc_opset_fault_svr_registration,
         orv_rpc_opset_fault_svr_deregistration,
         22,
         7,
         {{1, 1048576}, {2, 0}, {3, 0}, {4, 0}, {5, 80}, {6, 92}}},
    };
    for (auto &t : tool_sets) {
        // b[1] still holds the callback set, so this also covers a second set being added to a
        // binding and removed again next to the first.
        EXPECT_EQ(ORV_OK, t.reg(sys, b[1])) << t.code;
        EXPECT_EQ(2029, t.reg(sys, b[1])) << t.code;
        EXPECT_EQ(t.slots, b[1]->opset_size_table[t.code]);
        const auto *fns = (const orv_rpc_native_svrnative_fn_t *)b[1]->call_table[t.code];
        for (orv_uint32_t fn = 0; fn < t.slots; fn++) {
            auto it = std::find_if(t.served.begin(), t.served.end(), [fn](auto &p) { return p.first == (int)fn; });
            // A number that is not in the list must have neither a function nor a size, so a
            // procedure added to the set without being listed here fails.
            bool served = it != t.served.end();
            EXPECT_EQ(served, fns[fn] != nullptr) << t.code << "/" << fn;
            EXPECT_EQ(served ? it->second : 0u, b[1]->max_sizes[t.code][fn]) << t.code << "/" << fn;
        }
        EXPECT_EQ(ORV_OK, t.dereg(sys, b[1])) << t.code;
        EXPECT_EQ(2028, t.dereg(sys, b[1])) << t.code;
    }
    // Taken down in reverse order of creation: the bindings, then the subsystem they belong to,
    // then the RPC layer.
    for (auto *one : b)
        orv_test_rpc::unbind_and_release(one);
    orv_rpc_shutdown_subsys(sys);
    orv_rpc_shutdown();
}

/* ---- the debug and fault-injection sets ------------------------------------------ */

TEST_F(FmClientCb, DebugAndFaultSetsServeOnlyVerifiedCallers)
{
    call_default();
    orv_rpc_binding_t *b = caller_.binding();
    /* Each call as the tool makes it; the fault set's procedures all answer
     * 86 once they are reached. */
    struct tool_call {
        const char *what;
        // Takes the credentials as its argument, so the same call can be made anonymously with
        // null and later with real ones.
        std::function<orv_status_t(orv_sec_creds_t *)> call;
        orv_status_t served;
    };
    // Whether the fault set is served is a setting of the client. When it is off, its calls end
    // with 2302 for any caller, verified or not.
    const orv_status_t fault_served = orv_fm_client_cb_fault_set_allowed ? 86 : 2302;
    // Adapts the stubs that take no arguments of their own to the signature of the table; the stub
    // is captured by value.
    auto void_call = [b](auto stub) {
        return [b, stub](orv_sec_creds_t *creds) {
            return stub(b, nullptr, 0, 0, 0, nullptr, creds, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        };
    };
    std::vector<tool_call> calls = {
        {"debug trace_query",
         [b](orv_sec_creds_t *creds) {
             // Starts at 7 so that a reply which did not write the value is noticed: success with
             // anything but 0 is turned into 99.
             orv_uint32_t running = 7;
             orv_status_t rc = orv_debug_trace_query_rpc_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, creds, 0, nullptr,
                                                                      nullptr, nullptr, nullptr, &running, nullptr);
             return rc == ORV_OK && running != 0 ? (orv_status_t)99 : rc;
         },
         ORV_OK},
        {"debug obsd_attribute_stats", void_call(orv_debug_obsd_attribute_stats_rpc_v1_stub_core), ORV_OK},
        {"fault enable_remote", void_call(orv_fault_enable_remote_rpc_v1_stub_core), fault_served},
        {"fault disable_remote", void_call(orv_fault_disable_remote_rpc_v1_stub_core), fault_served},
        {"fault control_deregister_all", void_call(orv_fault_control_deregister_all_rpc_v1_stub_core), fault_served},
        {"fault control_remote",
         [b](orv_sec_creds_t *creds) {
             orv_fault_rpc_control_arg_t none = {0, nullptr};
             return orv_fault_control_remote_rpc_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, creds, 0, nullptr, nullptr,
                                                              nullptr, nullptr, &none, nullptr);
         },
         fault_served},
        {"fault control_cond_var_signal",
         [b](orv_sec_creds_t *creds) {
             orv_fault_cond_var_signal_args_t a = {"cv"};
             return orv_fault_control_cond_var_signal_rpc_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, creds, 0,
                                                                       nullptr, nullptr, nullptr, nullptr, &a, nullptr);
         },
         fault_served},
        {"fault control_counter_wait",
         [b](orv_sec_creds_t *creds) {
             orv_fault_counter_wait_args_t a = {"ctr", 1, 2, 3};
             return orv_fault_control_counter_wait_rpc_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, creds, 0, nullptr,
                                                                    nullptr, nullptr, nullptr, &a, nullptr);
         },
         fault_served},
    };
    /* An anonymous caller reaches no handler: the dispatch refuses it
     * before anything of the request is decoded. */
    for (auto &c : calls)
        EXPECT_EQ(orv_fm_client_cb_fault_set_allowed || c.served == ORV_OK ? 10003 : 2302, c.call(nullptr)) << c.what;
    /* The callback set keeps serving what file managers send. */
    auto a = break_args<orv_fm_cb_break_rpc_args_v1_t>(3);
    // The status starts at 0, so the 15005 below must have come from the reply. No set is
    // registered, yet the call is served without credentials, unlike the tool calls above.
    orv_fm_cb_break_rpc_res_v1_t r = {0};
    ASSERT_EQ(ORV_OK, CALL(orv_fm_cb_break_rpc_v1, &a, &r));
    EXPECT_EQ(15005, r.status);
    /* A local tool that proved who it is over the loopback protocol. */
    ASSERT_EQ(ORV_OK, caller_.make_creds(ORV_SEC_PROT_LOOPBACK, 0));
    // The same calls over the same binding, now with credentials: the difference from the first
    // pass comes from who is calling.
    for (auto &c : calls)
        EXPECT_EQ(c.served, c.call(caller_.creds())) << c.what;
}

/* ---- the demultiplexer ---------------------------------------------------------- */

TEST_F(FmClientCb, UnclaimedBreakTravelsToOlderSetsByHandle)
{
    /* Sets 2 (oldest), 1, 0 (newest); 0 declines. Whether the set after 0
     * is still there when 0 returns decides who is asked next. */
    struct {
        // Set 0 declines in all three rows. In the first, set 1 is asked next and claims the
        // break. In the second, set 1 is gone by then and set 2 claims it. In the third nobody is
        // left, and 15006 goes back to the caller.
        bool drop_set1, keep_set2;
        orv_status_t reply;
        const char *claimed_by;
    } cases[] = {
        {false, true, ORV_OK, "1:break1"},
        {true, true, ORV_OK, "2:break1"},
        {true, false, 15006, nullptr},
    };
    call_default();
    for (auto &c : cases) {
        for (int s = 0; s < 3; s++) {
            std::lock_guard<std::mutex> g(sets[s].m);
            sets[s].seen.clear();
        }
        orv_uint64_t h2 = 0, h1 = 0, h0 = 0;
        // Registered from oldest to newest, since the newest set is asked first.
        if (c.keep_set2) {
            ASSERT_EQ(ORV_OK, register_set<2>(&h2));
        }
        ASSERT_EQ(ORV_OK, register_set<1>(&h1));
        ASSERT_EQ(ORV_OK, register_set<0>(&h0));
        // Later registrations get higher handles. That order is what lets the search go on below
        // set 0's handle when the set that followed it has vanished.
        EXPECT_GT(h0, h1);
        sets[0].answer = [&](const char *, orv_uint32_t) {
            if (c.drop_set1) {
                // Removes another set from inside a running handler, so the demultiplexer cannot
                // keep a pointer to the next set across the call.
                EXPECT_EQ(ORV_OK, orv_fm_client_cb_deregister(h1));
            }
            return (orv_status_t)15006;
        };
        orv_test_log_capture log;
        auto a = break_args<orv_fm_cb_break_rpc_args_v1_t>(77);
        orv_fm_cb_break_rpc_res_v1_t r = {1};
        ASSERT_EQ(ORV_OK, CALL(orv_fm_cb_break_rpc_v1, &a, &r));
        EXPECT_EQ(c.reply, r.status);
        EXPECT_EQ(1u, seen(0).size());
        std::string who = !seen(1).empty() ? seen(1).back() : !seen(2).empty() ? seen(2).back() : "";
        if (c.claimed_by != nullptr) {
            // rfind with position 0 matches at the start only, so this tests that the line begins
            // with the expected set and operation.
            EXPECT_EQ(0u, who.rfind(c.claimed_by, 0)) << who;
        }
        else
            EXPECT_EQ("", who);
        // The line may go to the standard output or to the system log, and either counts. The
        // comparison below also requires silence when a set claimed the break.
        bool logged = log.out().find("fm_client: unclaimed callback break cb_id=77") != std::string::npos ||
                      !log.syslog().empty();
        EXPECT_EQ(c.claimed_by == nullptr, logged);
        // The script refers to variables of this pass, so it is removed before they go out of
        // scope.
        sets[0].answer = nullptr;
        EXPECT_EQ(ORV_OK, orv_fm_client_cb_deregister(h0));
        if (!c.drop_set1) {
            EXPECT_EQ(ORV_OK, orv_fm_client_cb_deregister(h1));
        }
        if (c.keep_set2) {
            EXPECT_EQ(ORV_OK, orv_fm_client_cb_deregister(h2));
        }
        // The handle was valid until the removal just above; a second removal finds nothing.
        EXPECT_EQ(ORV_E_NOT_FOUND, orv_fm_client_cb_deregister(h0));
    }
}

TEST_F(FmClientCb, RepliesTheDemultiplexerMakesItself)
{
    call_default();
    orv_uint64_t h;
    // false leaves the reclaim handler null; the set is still registered for the other operations.
    ASSERT_EQ(ORV_OK, register_set<0>(&h, false));
    std::string unclaimed, returned;
    {
        /* A set without a reclaim handler is passed over. */
        orv_test_log_capture log;
        orv_fm_cb_reclaim_request_rpc_args_v1_t rr = {};
        rr.reclaims_requested = 3;
        orv_fm_cb_reclaim_request_rpc_res_v1_t r = {0};
        ASSERT_EQ(ORV_OK, CALL(orv_fm_cb_reclaim_request_rpc_v1, &rr, &r));
        // 15006 and not 15005: a set is registered, but none took the request.
        EXPECT_EQ(15006, r.status);
        for (auto &e : log.syslog())
            unclaimed += e.text;
    }
    EXPECT_NE(std::string::npos, unclaimed.find("unclaimed callback reclaim_request reclaims_requested=3"));
    EXPECT_TRUE(seen(0).empty());
    {
        /* A handler's own failure is logged and replied. */
        sets[0].answer = [](const char *, orv_uint32_t) { return (orv_status_t)15024; };
        orv_test_log_capture log;
        orv_fm_cb_break_all_rpc_args_v2_t a = {};
        orv_fm_cb_break_all_rpc_res_v2_t r = {0};
        ASSERT_EQ(ORV_OK, CALL(orv_fm_cb_break_all_rpc_v2, &a, &r));
        EXPECT_EQ(15024, r.status);
        // Collected into a string that outlives the block, because the capture ends with it.
        for (auto &e : log.syslog())
            returned += e.text;
        sets[0].answer = nullptr;
    }
    EXPECT_NE(std::string::npos, returned.find(") break returned"));
    EXPECT_EQ(ORV_OK, orv_fm_client_cb_deregister(h));
}

TEST_F(FmClientCb, RegistrationNeedsBothBreakHandlers)
{
    ASSERT_EQ(ORV_OK, start());
    // The value 99 makes it visible that a refused registration clears the handle, so a caller is
    // not left with a number that looks usable.
    orv_uint64_t h = 99;
    EXPECT_EQ(15015, orv_fm_client_cb_register(on_break<0>, nullptr, nullptr, nullptr, &h));
    EXPECT_EQ(0u, h);
    h = 99;
    EXPECT_EQ(15015, orv_fm_client_cb_register(nullptr, on_break_all<0>, nullptr, nullptr, &h));
    EXPECT_EQ(0u, h);
    // With both break handlers given, the remaining reason to refuse is that the client is not
    // running.
    orv_fm_client_is_initted = 0;
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_fm_client_cb_register(on_break<0>, on_break_all<0>, nullptr, nullptr, &h));
    orv_fm_client_is_initted = 1;
}

TEST_F(FmClientCb, DeregistrationWaitsForARunningHandlerThatHoldsNoLock)
{
    call_default();
    orv_uint64_t h;
    ASSERT_EQ(ORV_OK, register_set<0>(&h));
    std::atomic<bool> entered{false}, release{false};
    // order is a shared sequence number: whoever raises it first gets 1, the next gets 2. The
    // handler must end up with 1 and the deregistration with 2.
    std::atomic<int> calls{0}, order{0}, handler_done{0}, dereg_done{0};
    sets[0].answer = [&](const char *, orv_uint32_t) {
        // The first call is the breaker's, as the probes start only after entered is set. Later
        // calls return at once; a probe held in the loop below could not be answered until
        // release.
        if (calls++ != 0)
            return (orv_status_t)15006; /* a probe that came before the unlink */
        /* Neither lock is held here: both can be taken. */
        orv_rpc_lock();
        orv_rpc_unlock();
        orv_net_addr_list_t *copy = nullptr;
        // Fetching the addresses takes the listener's own lock. If the demultiplexer held it while
        // calling the handler, the test would hang here.
        EXPECT_EQ(ORV_OK, orv_fm_client_cb_get_addrs(&copy));
        orv_net_addr_list_free(copy);
        // Set after both locks were taken and given back, so the test moves on only when that part
        // has succeeded.
        entered = true;
        while (!release)
            std::this_thread::yield();
        handler_done = ++order;
        return (orv_status_t)ORV_OK;
    };
    std::thread breaker([&] {
        auto a = break_args<orv_fm_cb_break_rpc_args_v1_t>(5);
        orv_fm_cb_break_rpc_res_v1_t r = {1};
        EXPECT_EQ(ORV_OK, CALL(orv_fm_cb_break_rpc_v1, &a, &r));
    });
    std::thread dereg;
    // Lets the handler go before joining, because both threads depend on it. The failure path uses
    // it too, so that no thread is left running.
    auto finish = [&] {
        release = true;
        if (dereg.joinable())
            dereg.join();
        breaker.join();
    };
    if (!wait_for([&] { return entered.load(); })) {
        finish();
        FAIL() << "the handler never ran";
    }
    dereg = std::thread([&] {
        EXPECT_EQ(ORV_OK, orv_fm_client_cb_deregister(h));
        dereg_done = ++order;
    });
    /* The set is off the list (a new break finds nobody) while its
     * deregistration still waits for the handler. */
    bool unlinked = wait_for([&] {
        // Each probe is a new break on its own connection. 15005 means the list is empty; 15006
        // means the set was still on it, and the probe is repeated.
        raw_client raw(default_port_);
        orv_rpc_native_replhdr_t rh;
        std::vector<orv_uint8_t> body;
        return raw.send_request(1, 2, 1, std::vector<orv_uint8_t>(128, 0)) && raw.recv_reply(&rh, &body) &&
               body.size() == 4 && orv_test_rpc::le32(body.data()) == 15005;
    });
    EXPECT_TRUE(unlinked);
    // The handler is still in its loop, so a finished deregistration at this point would mean it
    // had not waited.
    EXPECT_EQ(0, dereg_done.load());
    finish();
    EXPECT_EQ(1, handler_done.load());
    EXPECT_EQ(2, dereg_done.load());
    sets[0].answer = nullptr;
}

TEST_F(FmClientCb, StressBreakStormWithRegistrationChurn)
{
    /* Callers break concurrently while a newer set that declines comes and
     * goes: every break still reaches the set that claims it. */
    call_default();
    orv_uint64_t keeper;
    ASSERT_EQ(ORV_OK, register_set<1>(&keeper));
    sets[0].answer = [](const char *, orv_uint32_t) { return (orv_status_t)15006; };
    std::atomic<bool> stop_churn{false};
    std::atomic<int> churns{0};
    std::thread churn([&] {
        while (!stop_churn) {
            orv_uint64_t h;
            // Counts only full cycles, a registration followed by a successful removal.
            if (register_set<0>(&h) == ORV_OK && orv_fm_client_cb_deregister(h) == ORV_OK)
                churns++;
        }
    });
    // Holds the callers back until the churn is really under way, so that their breaks meet a
    // changing list.
    ASSERT_TRUE(wait_for([&] { return churns.load() > 0; }));
    constexpr int callers = 4, breaks = 40;
    std::atomic<int> claimed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; t++)
        threads.emplace_back([&, t] {
            // Each thread has a caller and binding of its own, so the breaks arrive over separate
            // connections.
            orv_sim_fm_cb_caller caller;
            if (caller.start(default_port_) == ORV_OK) {
                orv_rpc_binding_t *binding = caller.binding();
                for (int i = 0; i < breaks; i++) {
                    // Unique ids across the threads: thread 2, break 5 sends 2005.
                    auto a = break_args<orv_fm_cb_break_rpc_args_v3_t>((orv_uint64_t)(t * 1000 + i));
                    orv_fm_cb_break_rpc_res_v4_t r = {};
                    // Starts as a failure, so a reply that left the record untouched is not
                    // counted as claimed.
                    r.status = 1;
                    if (orv_fm_cb_break_rpc_v4_stub_core(binding, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                         nullptr, nullptr, nullptr, &a, &r, nullptr) == ORV_OK &&
                        r.status == ORV_OK)
                        claimed++;
                }
            }
            caller.stop();
        });
    for (auto &t : threads)
        t.join();
    stop_churn = true;
    // The churn thread ends before the script is cleared, since the handlers of set 0 read it
    // without a lock.
    churn.join();
    EXPECT_EQ(callers * breaks, claimed.load());
    // 4 * 40 = 160 calls were claimed, and set 1 noted exactly as many, so none was delivered to
    // it twice.
    EXPECT_EQ((size_t)(callers * breaks), seen(1).size());
    sets[0].answer = nullptr;
    EXPECT_EQ(ORV_OK, orv_fm_client_cb_deregister(keeper));
}

/* ---- the listener ------------------------------------------------------------- */

TEST_F(FmClientCb, SocketsTakeTheRangeInTurnUntilTheTableIsFull)
{
    // A table of three: the default socket has cookie 0, which leaves cookies 1 and 2 to hand out
    // and makes the third request fail with 15032.
    ASSERT_EQ(ORV_OK, start(3));
    orv_uint32_t c1 = 9, c2 = 9, c3 = 9;
    ASSERT_EQ(ORV_OK, orv_fm_client_cb_init_socket_with_cookie(&c1));
    ASSERT_EQ(ORV_OK, orv_fm_client_cb_init_socket_with_cookie(&c2));
    EXPECT_EQ(1u, c1);
    EXPECT_EQ(2u, c2);
    EXPECT_TRUE(accepts_on(1, default_port_));
    EXPECT_TRUE(accepts_on(1, range_));
    EXPECT_TRUE(accepts_on(1, range_ + 1));
    EXPECT_EQ(15032, orv_fm_client_cb_init_socket_with_cookie(&c3));

    /* Found by exact address; a port-only difference finds nothing. */
    orv_net_addr_t a = orv_test_loopback(range_ + 1);
    orv_uint32_t found = 9;
    EXPECT_EQ(ORV_OK, orv_fm_client_cb_addr_to_sock_cookie(&a, &found));
    EXPECT_EQ(2u, found);
    // No socket has been opened on this port yet. It shares the host address with the sockets
    // above, so a comparison of the address alone would wrongly find one.
    a = orv_test_loopback(range_ + 2);
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fm_client_cb_addr_to_sock_cookie(&a, &found));

    EXPECT_EQ(ORV_OK, orv_fm_client_cb_cleanup_socket_with_cookie(1));
    // Two different errors: cookie 1 is a valid slot that is already closed, while cookie 3 is
    // outside a table whose slots run from 0 to 2.
    EXPECT_EQ(15031, orv_fm_client_cb_cleanup_socket_with_cookie(1));
    EXPECT_EQ(15030, orv_fm_client_cb_cleanup_socket_with_cookie(3));
    // Polled, because the port may take a moment to close after the call has returned.
    EXPECT_TRUE(wait_for([&] { return !accepts_on(1, range_); }));
    ASSERT_EQ(ORV_OK, orv_fm_client_cb_init_socket_with_cookie(&c3));
    // The freed cookie is used again, but the port is not: the new socket listens on range_ + 2,
    // the next one in the range.
    EXPECT_EQ(1u, c3);
    EXPECT_TRUE(accepts_on(1, range_ + 2)); /* the range goes on, then wraps */
    EXPECT_EQ(ORV_OK, orv_fm_client_cb_cleanup_socket_with_cookie(1));
    EXPECT_EQ(ORV_OK, orv_fm_client_cb_cleanup_socket_with_cookie(2));
}

TEST_F(FmClientCb, ATakenPortIsSkippedUntilTheRangeComesRound)
{
    ASSERT_EQ(ORV_OK, start(3));
    {
        port_holder p(range_);
        orv_uint32_t c = 9;
        ASSERT_EQ(ORV_OK, orv_fm_client_cb_init_socket_with_cookie(&c));
        // With range_ held by the test, the first socket moves on to the next port instead of
        // failing.
        EXPECT_TRUE(accepts_on(1, range_ + 1));
        EXPECT_EQ(ORV_OK, orv_fm_client_cb_cleanup_socket_with_cookie(c));
        // The port must really be closed before the holder below can take it.
        ASSERT_TRUE(wait_for([&] { return !accepts_on(1, range_ + 1); }));
    }
    /* Every port of the range taken: the start gives up after one round. */
    port_holder p0(range_), p1(range_ + 1), p2(range_ + 2);
    orv_test_log_capture log;
    orv_uint32_t c = 9;
    EXPECT_NE(ORV_OK, orv_fm_client_cb_init_socket_with_cookie(&c));
    std::string text;
    for (auto &e : log.syslog())
        text += e.text;
    EXPECT_NE(std::string::npos, text.find("fm_client:cb_init_socket_with_cookie: client_cb_init_socket, cookie"));
}

/* A start moves the port choice to the incremental range while it runs; a
 * restart in the same process listens where the caller chose again, not
 * on that range (held here). */
TEST_F(FmClientCb, ARestartListensOnTheCallersPortChoice)
{
    ASSERT_EQ(ORV_OK, start());
    stop();
    port_holder held(range_);
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl_));
    // Neither the enable nor the port choice is repeated here, so this start runs on what the
    // caller set before the first one.
    ASSERT_EQ(ORV_OK, orv_fm_client_cb_init(sl_));
    orv_fm_client_is_initted = 1;
    // The default port answers, though range_ was held throughout the restart; a start on the
    // range could not have used that port.
    EXPECT_TRUE(accepts_on(1, default_port_));
}

TEST_F(FmClientCb, APortTheSystemPicksIsTheOnePublished)
{
    /* Port type 0 with the zero-port option unset: the system picks. */
    ASSERT_EQ(ORV_OK, start());
    // The first start is there for its settings, such as the address procedure; the listener is
    // then started again with a default port of 0.
    stop();
    orv_fm_client_auto_opts_t opts = {0, range_, 1};
    orv_getopt_fm_client_apply_auto(&opts);
    orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl_));
    ASSERT_EQ(ORV_OK, orv_fm_client_cb_init(sl_));
    orv_fm_client_is_initted = 1;
    orv_net_addr_list_t *published = nullptr;
    orv_fm_client_cb_assign_addrs(&published);
    ASSERT_NE(nullptr, published);
    // The published address must carry the port the system chose and not the 0 that was asked for,
    // since file managers have no other way to learn it.
    const orv_uint16_t port = orv_net_addr_get_port_host_order(&published->addr);
    ASSERT_NE(0, port);
    orv_uint64_t h;
    ASSERT_EQ(ORV_OK, register_set<0>(&h));
    // Calling on the published port shows that the listener is really there, not just that some
    // number was filled in.
    ASSERT_EQ(ORV_OK, caller_.start(port));
    orv_fm_cb_lock_notify_rpc_args_v1_t ln = {};
    ln.client_lock_handle = 5;
    orv_fm_cb_lock_notify_rpc_res_v1_t r = {};
    EXPECT_EQ(ORV_OK, CALL(orv_fm_cb_lock_notify_rpc_v1, &ln, &r));
    EXPECT_EQ(std::vector<std::string>{"0:lock_notify1 5 0"}, seen(0));
}

TEST_F(FmClientCb, TwentyAddressesGetSixteenBindings)
{
    // Set before the start, which reads the addresses once to make its bindings.
    host_addrs = 20;
    orv_test_log_capture log;
    ASSERT_EQ(ORV_OK, start());
    int warnings = 0;
    for (auto &e : log.syslog())
        if (e.text.find("because it already has ORV_RPC_MAX_ADDRS() (16) addresses") != std::string::npos)
            warnings++;
    // 20 addresses less the 16 that fit leaves four, with one warning for each.
    EXPECT_EQ(4, warnings);
    EXPECT_TRUE(accepts_on(16, default_port_));
    EXPECT_FALSE(accepts_on(17, default_port_));
}

TEST_F(FmClientCb, ClosingTheDefaultSocketUnpublishesItsAddresses)
{
    ASSERT_EQ(ORV_OK, start());
    orv_net_addr_list_t *published = nullptr;
    orv_fm_client_cb_assign_addrs(&published);
    ASSERT_NE(nullptr, published);
    EXPECT_EQ(ORV_OK, orv_fm_client_cb_cleanup_socket_with_cookie(0));
    // Starts with a non-null pointer, to show that the call overwrites it with null and does not
    // just leave it alone.
    orv_net_addr_list_t *now = published;
    orv_fm_client_cb_assign_addrs(&now);
    EXPECT_EQ(nullptr, now);
    // Having no addresses is not an error for this call: it succeeds with an empty list.
    EXPECT_EQ(ORV_OK, orv_fm_client_cb_get_addrs(&now));
    EXPECT_EQ(nullptr, now);
    /* A caller that read the list before still reads valid memory. */
    EXPECT_EQ(default_port_, orv_net_addr_get_port_host_order(&published->addr));
    EXPECT_EQ(nullptr, published->next);
    // With the client marked as not running, the assignment still gives a null list.
    orv_fm_client_is_initted = 0;
    orv_fm_client_cb_assign_addrs(&now);
    EXPECT_EQ(nullptr, now);
}

/* The socket layer's bind, replaced: records the port asked for and
 * refuses it, so nothing listens on the fixed ports other programs own. */
std::vector<orv_uint16_t> bind_ports;
// Behaves as a failing bind does, with errno set and -1 returned. The port is turned into host
// order so that the test can compare it with plain numbers.
int refusing_bind(int, const struct sockaddr *addr, socklen_t)
{
    bind_ports.push_back(ntohs(((const sockaddr_in *)addr)->sin_port));
    errno = EADDRNOTAVAIL;
    return -1;
}

TEST_F(FmClientCb, FixedPortTypesAreCheckedWithoutListening)
{
    // Kept so that the real bind can be put back. It is replaced just around the start, so that
    // everything else in the process goes on binding normally.
    auto saved = orv_sock_linux_user_bind_proc;
    struct {
        orv_uint32_t type;
        orv_uint16_t port;
    } cases[] = {{ORV_FM_CLIENT_CB_PORT_DEFAULT, 3095}, {ORV_FM_CLIENT_CB_PORT_ALT, 10619}};
    for (auto &c : cases) {
        bind_ports.clear();
        orv_test_log_capture log;
        orv_fm_client_is_initted = 0;
        ASSERT_EQ(ORV_OK, orv_fm_client_cb_listener_enable());
        orv_fm_client_cb_preinit_set_addr_list_proc(loopback_addrs);
        orv_fm_client_cb_preinit_set_port_type(c.type);
        ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl_));
        orv_sock_linux_user_bind_proc = refusing_bind;
        EXPECT_NE(ORV_OK, orv_fm_client_cb_init(sl_));
        orv_sock_linux_user_bind_proc = saved;
        stop();
        /* One attempt: a fixed port is not retried on another. */
        EXPECT_EQ(std::vector<orv_uint16_t>{c.port}, bind_ports) << c.type;
        EXPECT_FALSE(orv_fm_client_cb_listener_is_active());
    }
}

TEST_F(FmClientCb, ZeroTableSizeWarnsOnceAndActsAsOne)
{
    orv_test_log_capture log;
    ASSERT_EQ(ORV_OK, start(0));
    int warnings = 0;
    for (auto &e : log.syslog())
        if (e.text.find("fm_client: max_listener sockets cannot be zero. Setting to 1") != std::string::npos)
            warnings++;
    EXPECT_EQ(1, warnings);
    orv_uint32_t c = 0;
    // The default socket fills a table of one, so there is no room for a further socket.
    EXPECT_EQ(15032, orv_fm_client_cb_init_socket_with_cookie(&c));
}

/* A public call admitted just before the listener stops: the stop waits
 * for it, and the call works on the listener it was admitted to, not on
 * what the stop frees. The stop runs on its own thread, started from the
 * call's hook; the call goes on once the stop has finished (what it did
 * before) or waits for it. */
orv_shutdown_list_t *list_to_stop;
// These are globals because the hooks are plain function pointers that take no arguments.
std::thread stopper;
std::atomic<bool> stop_waiting{false}, stopped{false};
void note_stop_waiting() { stop_waiting = true; }
void stop_from_another_thread()
{
    // Cleared first, so the hook acts once; a later public call must not start a second stop on
    // the same list.
    orv_fm_client_cb_after_check_hook = nullptr;
    stopper = std::thread([] {
        orv_shutdown_list_run(list_to_stop, 0);
        stopped = true;
    });
    // Holds the admitted call until the stop has either begun to wait or run to its end. Both let
    // the call go on, and the test tells them apart afterwards by stop_waiting.
    EXPECT_TRUE(wait_for([] { return stop_waiting.load() || stopped.load(); }));
}

TEST_F(FmClientCb, AStopWaitsForACallAdmittedBeforeIt)
{
    orv_uint64_t h = 0;
    // One row for each public call that the stop has to wait for; all of them must succeed
    // although the stop has already begun.
    struct {
        const char *name;
        std::function<orv_status_t()> call;
    } cases[] = {
        {"open", [] { orv_uint32_t c = 9; return orv_fm_client_cb_init_socket_with_cookie(&c); }},
        {"close", [] { return orv_fm_client_cb_cleanup_socket_with_cookie(0); }},
        {"addr list", [] { orv_net_addr_list_t *l = nullptr; return orv_fm_client_cb_addr_list_from_cookie(0, &l); }},
        {"addr to cookie",
         [this] {
             orv_net_addr_t a = orv_test_loopback(default_port_);
             orv_uint32_t c = 9;
             return orv_fm_client_cb_addr_to_sock_cookie(&a, &c);
         }},
        {"register", [] { orv_uint64_t mine = 0; return register_set<0>(&mine); }},
        {"deregister", [&h] { return orv_fm_client_cb_deregister(h); }},
        {"get addrs",
         [] {
             orv_net_addr_list_t *l = nullptr;
             orv_status_t rc = orv_fm_client_cb_get_addrs(&l);
             // An empty list would mean that the call saw a listener already taken down, so it is
             // turned into a failure.
             if (rc == ORV_OK && l == nullptr)
                 rc = 99;
             orv_net_addr_list_free(l);
             return rc;
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Two slots, so that the row that opens a socket has a free one next to the default.
        ASSERT_EQ(ORV_OK, start(2));
        ASSERT_EQ(ORV_OK, register_set<0>(&h));
        stop_waiting = stopped = false;
        list_to_stop = sl_;
        // The stopping thread now has the list. Clearing the member keeps TearDown from running it
        // a second time.
        sl_ = nullptr;
        orv_fm_client_cb_stop_waits_hook = note_stop_waiting;
        // Installed after the start and the registration, because registering is itself a call
        // that runs this hook.
        orv_fm_client_cb_after_check_hook = stop_from_another_thread;
        EXPECT_EQ(ORV_OK, c.call());
        if (stopper.joinable())
            stopper.join();
        orv_fm_client_cb_stop_waits_hook = nullptr;
        // Fails if the stop finished without waiting, even when the call happened to return
        // ORV_OK.
        EXPECT_TRUE(stop_waiting.load()) << "the stop did not wait for the call";
        EXPECT_FALSE(orv_fm_client_cb_listener_is_active());
        orv_fm_client_is_initted = 0;
    }
}

/* An incremental range that would pass port 65535 is refused at the start
 * with a clear line, not wrapped to port 0 and upward. */
TEST_F(FmClientCb, APortRangePastTheLastPortIsRefused)
{
    orv_uint16_t port = free_port_range(1);
    struct {
        orv_uint32_t first, sockets;
        orv_status_t expect;
    } cases[] = {{65535, 1, ORV_OK}, {65535, 2, ORV_E_INVAL}, {65000, 600, ORV_E_INVAL}, {70000, 1, ORV_E_INVAL}};
    // The last port is first + sockets - 1: 65535 with one socket just fits, with two it would be
    // 65536, and 65000 with 600 ends at 65599. 70000 is past the limit by itself.
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.sockets));
        orv_test_log_capture log;
        orv_fm_client_is_initted = 0;
        ASSERT_EQ(ORV_OK, orv_fm_client_cb_listener_enable());
        orv_fm_client_cb_preinit_set_addr_list_proc(loopback_addrs);
        orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
        orv_fm_client_auto_opts_t opts = {port, c.first, c.sockets};
        orv_getopt_fm_client_apply_auto(&opts);
        ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl_));
        EXPECT_EQ(c.expect, orv_fm_client_cb_init(sl_));
        EXPECT_EQ(c.expect == ORV_OK, orv_fm_client_cb_listener_is_active());
        std::string text;
        for (auto &e : log.syslog())
            text += e.text;
        // Both directions are checked: the line appears on a refusal and is absent when the range
        // fits.
        EXPECT_EQ(c.expect != ORV_OK, text.find("passes port 65535") != std::string::npos) << text;
        // Runs after a refused start too, because the shutdown list was created either way.
        stop();
    }
}

TEST_F(FmClientCb, ShutdownReportsWhatUsersLeftBehind)
{
    ASSERT_EQ(ORV_OK, start(2));
    orv_uint64_t h;
    ASSERT_EQ(ORV_OK, register_set<0>(&h));
    orv_uint32_t c = 0;
    // The socket and the handler set are left behind on purpose, for the stop below to report.
    ASSERT_EQ(ORV_OK, orv_fm_client_cb_init_socket_with_cookie(&c));
    EXPECT_EQ(ORV_OK, orv_fm_client_cb_listener_enable()); /* active: nothing to change */
    orv_test_log_capture log;
    stop();
    // Makes the client look running while its listener is gone, the state in which enabling comes
    // too late and registering finds no listener.
    orv_fm_client_is_initted = 1;
    EXPECT_EQ(15019, orv_fm_client_cb_listener_enable()); /* too late once the client runs */
    EXPECT_EQ(15018, orv_fm_client_cb_register(on_break<0>, on_break_all<0>, nullptr, nullptr, &h));
    orv_fm_client_is_initted = 0;
    std::string text;
    for (auto &e : log.syslog())
        text += e.text;
    // The first registration after a start gets handle 1.
    EXPECT_NE(std::string::npos, text.find("fm_client: callback demux still has handler set with handle 0x1"));
    EXPECT_NE(std::string::npos, text.find("fm_client: This is a programming error on the part of a user of fm_client"));
    // The default socket, cookie 0, is not counted: just the one opened above is reported.
    EXPECT_NE(std::string::npos, text.find("fm_client: callback demux still has 1 socket(s) registered"));
    EXPECT_FALSE(orv_fm_client_cb_listener_is_active());
    EXPECT_FALSE(accepts_on(1, range_));
}

TEST_F(FmClientCb, ShutdownWaitsForTheHandlersOfASetLeftRegistered)
{
    call_default();
    orv_uint64_t h;
    ASSERT_EQ(ORV_OK, register_set<0>(&h));
    std::atomic<bool> entered{false}, release{false};
    std::atomic<int> stopped{0};
    std::atomic<int> order{0}, handler_done{0};
    sets[0].answer = [&](const char *, orv_uint32_t) {
        entered = true;
        while (!release)
            std::this_thread::yield();
        handler_done = ++order;
        return (orv_status_t)15024; /* the demultiplexer replies, on a binding gone meanwhile */
    };
    std::thread breaker([&] {
        auto a = break_args<orv_fm_cb_break_rpc_args_v1_t>(8);
        orv_fm_cb_break_rpc_res_v1_t r = {1};
        // The reply is ignored, as the stop may cut the connection before it is sent.
        CALL(orv_fm_cb_break_rpc_v1, &a, &r); /* the listener goes away under it: any outcome */
    });
    if (!wait_for([&] { return entered.load(); })) {
        release = true;
        breaker.join();
        FAIL() << "the handler never ran";
    }
    std::string text;
    {
        orv_test_log_capture log;
        // The stop runs on its own thread because it blocks until the handler returns, and the
        // test still has to let that handler go.
        std::thread stopper([&] {
            stop();
            stopped = ++order;
        });
        auto logged = [&](const char *line) {
            for (auto &e : log.syslog())
                if (e.text.find(line) != std::string::npos)
                    return true;
            return false;
        };
        /* The clean-up names the set, then waits for its handler. */
        bool reported = wait_for([&] { return logged("callback demux still has handler set with handle 0x1 "); });
        EXPECT_TRUE(reported);
        // The report is out while the handler is still in its loop, so the stop cannot have
        // finished yet; if it had, it would have left a handler running on state being taken down.
        EXPECT_FALSE(stopped.load());
        release = true;
        // Joined inside the block, so the capture still covers the lines the stop writes after its
        // wait.
        stopper.join();
        EXPECT_TRUE(logged("fm_client: This is a programming error on the part of a user of fm_client"));
    }
    breaker.join();
    // The caller is stopped after the breaker thread has ended, since that thread uses its
    // binding.
    caller_.stop();
    EXPECT_EQ(1, handler_done.load());
    // The handler took number 1 and the stop number 2, so the stop returned after the handler had
    // finished.
    EXPECT_EQ(2, stopped.load());
    sets[0].answer = nullptr;
}

} // namespace orv_fm_client_cb_test

/* The next source of a unity batch must not see this one's macros. */
#undef CALL
