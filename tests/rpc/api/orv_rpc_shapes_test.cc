/*
 * Procedures of every shape a protocol table can say, over a real loopback
 * connection, each called synchronously and asynchronously: a request and
 * a reply of two records each (a create with a piggy-backed capability
 * request), a parameter list, void arguments and results, a bare u64
 * result, and a request area longer than its record. Client-only tables
 * of the loopback server's echo procedure show what a reply that does not
 * decode and a header version other than 1 come to.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "rpc/rts/orv_rpc_reply_cache.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"
#include "tests/rpc/api/orv_rpc_echo_bounded_rpc.h"
#include "tests/rpc/api/orv_rpc_echo_parts_rpc.h"
#include "tests/rpc/api/orv_rpc_echo_v2_rpc.h"
#include "tests/rpc/api/orv_rpc_shapes_rpc.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_thread.h"

using orv_test_rpc::loopback_server;
using orv_test_rpc::wait_for;

/* ---- the server side of the set (written by hand, as every _svr is) ---- */

namespace {
std::atomic<int> pings;
std::atomic<orv_uint32_t> poked, poke_area;
}  // namespace

void create_v1_svr(orv_rpc_request_t *request, orv_rpc_shapes_create_args_t *in_args,
                   orv_rpc_shapes_cap_args_t *in_args2, orv_rpc_shapes_create_res_t *out_res,
                   orv_rpc_shapes_cap_res_t *out_res2)
{
    /* The new object's id, and a capability that carries the name back
     * with the requested flags in front. */
    static thread_local orv_uint8_t cap[65];
    out_res->status = 0;
    out_res->obj = in_args->target_mgr * 100 + in_args->name.size;
    out_res2->status = in_args2->flags;
    cap[0] = (orv_uint8_t)in_args2->flags;
    memcpy(cap + 1, in_args->name.data, in_args->name.size);
    out_res2->cap = {in_args->name.size + 1, cap};
    orv_rpc_send_reply(request, ORV_OK);
}

void notify_v1_svr(orv_rpc_request_t *request, orv_string_t *name, orv_uint32_t *event_id, orv_uint16_t *port,
                   orv_uint32_t *out_res)
{
    /* The parameters arrive as whole values back to back: the string, the
     * u32 and the u16 in a 4-byte slot. */
    orv_uint32_t len = orv_rpc_native_request_of(request)->real_inargs_size;
    *out_res = len == 4 + orv_codec_round4(name->size) + 4 + 4 ? *event_id + *port + name->size : 0;
    orv_rpc_send_reply(request, ORV_OK);
}

void ping_v1_svr(orv_rpc_request_t *request)
{
    pings++;
    orv_rpc_send_reply(request, ORV_OK);
}

namespace {
/* While set, count keeps its reply in the reply cache below and leaves
 * the answer to the test (an answer given later, from another thread).
 * The choice and the hold are made under count_m, so that a request is
 * either held where the test finds it or answered at once. */
orv_test_mutex count_m;
bool count_answers_later; /* under count_m */
std::atomic<int> counts;
std::atomic<orv_rpc_request_t *> count_held{nullptr};
orv_rpc_reply_cache_t count_cache;
orv_rpc_reply_cache_hte_t count_entries[2];
orv_uint32_t count_entries_used; /* under the RPC lock */

void keep_count_reply(orv_rpc_request_t *, orv_rpc_sequence_number_t ref, const orv_net_addr_t *addr,
                      orv_uint16_t uniq, orv_uint16_t opset, orv_uint16_t fn, orv_sock_iovec_t *iov, orv_uint32_t n)
{
    orv_rpc_reply_cache_iov_t v[2] = {};
    for (orv_uint32_t i = 0; i < n && i < 2; i++)
        v[i] = {iov[i].iov_base, iov[i].iov_len};
    if (count_entries_used < 2) {
        EXPECT_EQ(ORV_OK, orv_rpc_reply_cache_insert(&count_cache, &count_entries[count_entries_used++], ref, addr,
                                                     uniq, opset, fn, v, (int)n, 0));
    }
}
}  // namespace

void count_v1_svr(orv_rpc_request_t *request, orv_uint64_t *out_res)
{
    counts++;
    *out_res = 0x1122334455667788ull + pings;
    {
        std::lock_guard<orv_test_mutex> g(count_m);
        if (count_answers_later) {
            request->reply_cache_ins = keep_count_reply;
            count_held = request;
            return;
        }
    }
    orv_rpc_send_reply(request, ORV_OK);
}

void poke_v1_svr(orv_rpc_request_t *request, orv_rpc_shapes_poke_args_t *in_args)
{
    poked = in_args->value;
    poke_area = orv_rpc_native_request_of(request)->real_inargs_size;
    orv_rpc_send_reply(request, ORV_OK);
}

namespace {

/* Completions of asynchronous calls. */
struct completions {
    orv_test_mutex m;
    int count = 0;
    orv_status_t status = -1;
    std::string seen;
};
completions done;

void record(orv_status_t status, const std::string &what)
{
    std::lock_guard<orv_test_mutex> g(done.m);
    done.status = status;
    done.seen = what;
    done.count++;
}

/* Blocks of the echo parts' pool still held, and how many were taken,
 * whichever thread decodes. The allocator's hooks are plain pointers that
 * every thread of the server reads, and the server frees a request's
 * blocks after its reply is out: they are swapped only while no server
 * runs (a member of the fixture, made before its server starts and gone
 * after it stops). */
struct echo_pool_counter {
    static inline std::atomic<long> live{0};
    static inline std::atomic<int> taken{0};
    static inline orv_malloc_proc_t next_malloc = nullptr;
    static inline orv_free_proc_t next_free = nullptr;

    echo_pool_counter()
    {
        reset();
        next_malloc = _orv_malloc_proc;
        next_free = _orv_free_proc;
        _orv_malloc_proc = count_malloc;
        _orv_free_proc = count_free;
    }
    static void reset()
    {
        live = 0;
        taken = 0;
    }
    ~echo_pool_counter()
    {
        _orv_malloc_proc = next_malloc;
        _orv_free_proc = next_free;
    }
    static void *count_malloc(size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file, int line)
    {
        void *p = next_malloc(size, reclaim, pool, file, line);
        if (p != nullptr && pool == ORV_MEM_POOL_ID__ORV_SAM) {
            live += (long)size;
            taken++;
        }
        return p;
    }
    static void count_free(void *addr, size_t size, orv_bool_t really, orv_mem_pool_id_t pool, const char *file,
                           int line)
    {
        if (pool == ORV_MEM_POOL_ID__ORV_SAM)
            live -= (long)size;
        next_free(addr, size, really, pool, file, line);
    }
};

/* Every socket read of the RPC layer takes at most this many bytes while
 * set (0: as asked): a message then comes in pieces. The read procedure
 * is a plain pointer that the server's and the clients' readers read with
 * the RPC lock dropped, so it is swapped only while no server runs (a
 * member of the fixture, as the pool counter). */
std::atomic<orv_uint32_t> read_cap{0};
struct capped_reads {
    const orv_rpc_native_read_proc_t next = orv_rpc_native_read_proc;
    capped_reads()
    {
        read_cap = 0;
        orv_rpc_native_read_proc = read;
    }
    ~capped_reads() { orv_rpc_native_read_proc = next; }
    static orv_status_t read(orv_socket_t *sock, void *buf, orv_uint32_t n, orv_uint32_t *got)
    {
        const orv_uint32_t cap = read_cap.load();
        return orv_sock_sys_read(sock, buf, cap != 0 && n > cap ? cap : n, got);
    }
};

class RpcShapes : public ::testing::Test {
protected:
    void SetUp() override
    {
        pings = 0;
        poked = poke_area = 0;
        {
            std::lock_guard<orv_test_mutex> g(done.m);
            done.count = 0;
            done.seen.clear();
        }
        ASSERT_EQ(ORV_OK, server_.start());
        ASSERT_EQ(ORV_OK, orv_rpc_opset_shapes_svr_registration(server_.sys(), server_.binding()));
        ASSERT_EQ(ORV_OK, server_.bind_client(&client_));
        ASSERT_EQ(ORV_OK, orv_rpc_opset_shapes_registration(server_.sys(), client_));
    }
    void TearDown() override
    {
        if (client_ != nullptr)
            orv_test_rpc::unbind_and_release(client_);
        server_.stop();
    }
    /* Waits for the nth asynchronous completion; its record. */
    std::string completion(int n, orv_status_t status = ORV_OK)
    {
        EXPECT_TRUE(wait_for([&] {
            std::lock_guard<orv_test_mutex> g(done.m);
            return done.count >= n;
        }));
        std::lock_guard<orv_test_mutex> g(done.m);
        EXPECT_EQ(done.status, status);
        return done.seen;
    }

    echo_pool_counter pool_count_;
    capped_reads capped_reads_;
    loopback_server server_;
    orv_rpc_binding_t *client_ = nullptr;
};

/* The stub arguments every call here shares before its own records. */
#define STUB(fn, cb, ...)                                                                                  \
    fn##_stub_core(client_, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, cb, nullptr, nullptr, __VA_ARGS__)

TEST_F(RpcShapes, PiggyBackedRecordsTravelBackToBackBothWays)
{
    orv_uint8_t name[] = {'a', 'b', 'c'};
    orv_rpc_shapes_create_args_t args = {7, {3, name}};
    orv_rpc_shapes_cap_args_t cap_args = {0, 0x5};
    orv_rpc_shapes_create_res_t res = {};
    orv_rpc_shapes_cap_res_t cap_res = {};
    ASSERT_EQ(ORV_OK, STUB(create_v1, nullptr, &args, &cap_args, &res, &cap_res, nullptr));
    EXPECT_EQ(res.obj, 703u);
    EXPECT_EQ(cap_res.status, 5u);
    ASSERT_EQ(cap_res.cap.size, 4u);
    EXPECT_EQ(std::string((const char *)cap_res.cap.data, 4), std::string("\x05" "abc", 4));
    orv_rpc_shapes_cap_res_t_free(&cap_res);

    auto cb = [](orv_rpc_binding_t *, orv_status_t status, void *, void *, orv_rpc_shapes_create_res_t *r,
                 orv_rpc_shapes_cap_res_t *c) {
        record(status, r == nullptr || c == nullptr
                           ? "null"
                           : std::to_string(r->obj) + "/" + std::string((const char *)c->cap.data, c->cap.size));
    };
    EXPECT_EQ(ORV_E_IN_PROGRESS, STUB(create_v1, cb, &args, &cap_args, nullptr, nullptr, nullptr));
    EXPECT_EQ(completion(1), "703/" + std::string("\x05" "abc", 4));
}

TEST_F(RpcShapes, ParameterListVoidAndBareScalarProcedures)
{
    orv_uint8_t text[] = {'a', 'b'};
    orv_string_t name = {2, text};
    orv_uint32_t sum = 0;
    ASSERT_EQ(ORV_OK, STUB(notify_v1, nullptr, &name, 40, 0x1234, &sum, nullptr));
    EXPECT_EQ(sum, 40u + 0x1234 + 2);

    ASSERT_EQ(ORV_OK, STUB(ping_v1, nullptr, nullptr));
    EXPECT_EQ(pings, 1);
    orv_uint64_t count = 0;
    ASSERT_EQ(ORV_OK, STUB(count_v1, nullptr, &count, nullptr));
    EXPECT_EQ(count, 0x1122334455667789ull);

    orv_rpc_shapes_poke_args_t poke = {1, 99};
    ASSERT_EQ(ORV_OK, STUB(poke_v1, nullptr, &poke, nullptr));
    EXPECT_EQ(poked, 99u);
    EXPECT_EQ(poke_area, 16u) << "the request area, 4 zero bytes past the 12-byte record";

    /* The same procedures asynchronously: each callback gets its results. */
    auto on_sum = [](orv_rpc_binding_t *, orv_status_t status, void *, void *, orv_uint32_t *r) {
        record(status, r != nullptr ? std::to_string(*r) : "null");
    };
    EXPECT_EQ(ORV_E_IN_PROGRESS, STUB(notify_v1, on_sum, &name, 1, 2, nullptr, nullptr));
    EXPECT_EQ(completion(1), "5");
    auto on_void = [](orv_rpc_binding_t *, orv_status_t status, void *, void *) { record(status, "void"); };
    EXPECT_EQ(ORV_E_IN_PROGRESS, STUB(ping_v1, on_void, nullptr));
    EXPECT_EQ(completion(2), "void");
    EXPECT_EQ(pings, 2);
    auto on_count = [](orv_rpc_binding_t *, orv_status_t status, void *, void *, orv_uint64_t *r) {
        record(status, r != nullptr ? std::to_string(*r) : "null");
    };
    EXPECT_EQ(ORV_E_IN_PROGRESS, STUB(count_v1, on_count, nullptr, nullptr));
    EXPECT_EQ(completion(3), std::to_string(0x1122334455667788ull + 2));
    poke.value = 100;
    EXPECT_EQ(ORV_E_IN_PROGRESS, STUB(poke_v1, on_void, &poke, nullptr));
    EXPECT_EQ(completion(4), "void");
    EXPECT_EQ(poked, 100u);
}

/* The echo comes back as a whole first part and 4 bytes of a second: the
 * call fails with 2306 and the first part's block is freed, synchronously
 * and asynchronously; the synchronous caller's records are left empty, not
 * pointing into the freed block (a free of them would free it again). */
TEST_F(RpcShapes, ReplyPartThatFailsToDecodeFreesTheBlocksBeforeIt)
{
    ASSERT_EQ(ORV_OK, orv_rpc_opset_echo_parts_registration(server_.sys(), client_));
    orv_uint8_t text[] = {'a', 'b', 'c'};
    orv_rpc_echo_part_t part = {7, {3, text}};
    orv_uint32_t tail = 0x99;
    echo_pool_counter::reset();
    orv_rpc_echo_part_t res = {}, res2 = {};
    EXPECT_EQ(ORV_E_CODEC_SHORT_DATA, STUB(echo_parts_v1, nullptr, &part, &tail, &res, &res2, nullptr));
    EXPECT_EQ(echo_pool_counter::taken, 1) << "the first part decoded into a block of its own";
    EXPECT_EQ(echo_pool_counter::live, 0);
    for (const orv_rpc_echo_part_t &r : {res, res2}) {
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.data.size, 0u);
        EXPECT_EQ(r.data.data, nullptr);
    }

    auto cb = [](orv_rpc_binding_t *, orv_status_t status, void *, void *, orv_rpc_echo_part_t *r,
                 orv_rpc_echo_part_t *r2) { record(status, r == nullptr && r2 == nullptr ? "no results" : "results"); };
    EXPECT_EQ(ORV_E_IN_PROGRESS, STUB(echo_parts_v1, cb, &part, &tail, nullptr, nullptr, nullptr));
    EXPECT_EQ(completion(1, ORV_E_CODEC_SHORT_DATA), "no results");
    EXPECT_EQ(echo_pool_counter::taken, 2);
    EXPECT_EQ(echo_pool_counter::live, 0);
    EXPECT_EQ(orv_test_rpc::server_calls[orv_test_rpc::ORV_TEST_FN_ECHO], 2);
}

/* The set's header version goes on the wire as the table says; this
 * transport speaks version 1 only, so a server refuses version 2 with 2304
 * before any server function runs, and the client gets 2304. */
TEST_F(RpcShapes, HeaderVersionOfTheTableReachesTheServer)
{
    ASSERT_EQ(ORV_OK, orv_rpc_opset_echo_v2_registration(server_.sys(), client_));
    orv_test_log_capture cap;
    orv_uint32_t value = 5, back = 0;
    EXPECT_EQ(ORV_RPC_E_INVALID_VERSION, STUB(echo_newer_v1, nullptr, &value, &back, nullptr));
    auto cb = [](orv_rpc_binding_t *, orv_status_t status, void *, void *, orv_uint32_t *r) {
        record(status, r == nullptr ? "no result" : "result");
    };
    EXPECT_EQ(ORV_E_IN_PROGRESS, STUB(echo_newer_v1, cb, &value, nullptr, nullptr));
    EXPECT_EQ(completion(1, ORV_RPC_E_INVALID_VERSION), "no result");
    EXPECT_EQ(orv_test_rpc::server_calls[orv_test_rpc::ORV_TEST_FN_ECHO], 0);
    int refused = 0;
    for (const auto &e : cap.syslog())
        refused += e.text == "rpc: Unknown RPC version 2\n";
    EXPECT_EQ(refused, 2);
}

/* Count's reply cache for one test, and its hold on count's answers,
 * whatever ends the test: the held request is answered and the cache torn
 * down before the fixture stops the server, which would otherwise wait
 * for ever on the request still in flight. */
struct count_cache_scope {
    orv_test_rpc::reply_cache_scope cache{&count_cache, 2, count_entries, &count_entries_used};

    /* Whether it all stands; the answers are held from then on. */
    bool start()
    {
        if (!cache.start())
            return false;
        orv_rpc_lock();
        memset(&orv_rpc_native_stats, 0, sizeof(orv_rpc_native_stats));
        orv_rpc_unlock();
        counts = 0;
        hold(true);
        return true;
    }
    static void hold(bool on)
    {
        std::lock_guard<orv_test_mutex> g(count_m);
        count_answers_later = on;
    }
    /* The held request, taken out of the hold (null if none came). */
    static orv_rpc_request_t *release()
    {
        hold(false);
        return count_held.exchange(nullptr);
    }
    /* Answers the held request before the cache goes. */
    ~count_cache_scope()
    {
        if (orv_rpc_request_t *held = release())
            (void)orv_rpc_send_reply(held, ORV_OK);
    }
};

/* A server that keeps its replies keeps one made after its caller's
 * connection went, though it cannot be sent: the caller's retry on a new
 * connection is answered from the reply cache, and the procedure (which
 * may create something) does not run twice. */
TEST_F(RpcShapes, AReplyMadeAfterItsConnectionWentIsKeptForTheRetry)
{
    ORV_TEST_USER_BUILD_ONLY("the server's reply cache");
    auto conns = [] {
        orv_rpc_lock();
        const orv_uint32_t n = orv_rpc_native_svr_num_conns;
        orv_rpc_unlock();
        return n;
    };
    /* The fixture's client is connected, but its connection is counted
     * only once the server has accepted it: a call answered on it says
     * so, and the count taken after it stays until the raw client's. */
    ASSERT_EQ(ORV_OK, STUB(ping_v1, nullptr, nullptr));
    pings = 0;
    const orv_uint32_t before = conns();
    count_cache_scope scope;
    ASSERT_TRUE(scope.start());
    /* Count (procedure 4, no arguments), with the uniquifier a retry
     * carries in its first attempt too. */
    const auto frame = orv_test_rpc::raw_client::request_header(61, 0, 53, 4, ORV_RPC_VERSION, 7);
    {
        orv_test_rpc::raw_client first(server_.port());
        ASSERT_TRUE(first.send_bytes(frame.data(), frame.size()));
        ASSERT_TRUE(wait_for([] { return count_held.load() != nullptr; }));
        EXPECT_EQ(before + 1, conns());
    }
    ASSERT_TRUE(wait_for([&] { return conns() == before; }));
    orv_rpc_request_t *held = count_cache_scope::release();
    EXPECT_NE(ORV_OK, orv_rpc_send_reply(held, ORV_OK)); /* no connection to send it on */

    orv_test_rpc::raw_client retry(server_.port());
    ASSERT_TRUE(retry.send_bytes(frame.data(), frame.size()));
    orv_rpc_native_replhdr_t rh;
    std::vector<orv_uint8_t> body;
    ASSERT_TRUE(retry.recv_reply(&rh, &body));
    EXPECT_EQ(ORV_OK, rh.rpc_status);
    EXPECT_EQ(61u, rh.rpc_ref_nonce);
    ASSERT_EQ(8u, body.size());
    orv_uint64_t value = 0;
    memcpy(&value, body.data(), sizeof(value));
    EXPECT_EQ(0x1122334455667788ull, value);
    EXPECT_EQ(1, counts.load());

    orv_rpc_lock();
    EXPECT_EQ(1u, orv_rpc_native_stats.reply_cache_hits);
    orv_rpc_unlock();
}

/* Whether the client binding's connection is closed (RPC lock taken). */
bool conn_closed(orv_rpc_binding_t *b)
{
    orv_rpc_lock();
    const bool cleaned = ((orv_rpc_native_binding_t *)b->sys_specific)->u.live.binding.cl.conn.cleaned;
    orv_rpc_unlock();
    return cleaned;
}

/* A call refuses a reply longer than its results can make: here the echo
 * of a request longer than the bare u32 the caller expects. A reply short
 * enough to be read before the check and one checked before it is read
 * both end the call with 2306 and close the connection, synchronously and
 * asynchronously; one within the bound decodes as ever. So do replies
 * read in pieces, where a caller reading its own reply may begin a short
 * one that its read callback ends. The connection is closed before the
 * call ends: an asynchronous caller's completion finds it so. */
TEST_F(RpcShapes, ReplyLongerThanTheCallsLargestResultIsRefused)
{
    EXPECT_EQ(echo_bounded_v1_op.res_max, 7u) << "a u32 and its padding";
    static orv_uint8_t bytes[100000];
    const struct {
        orv_uint32_t n;
        bool async;
        orv_status_t want;
        orv_uint32_t cap;
    } cases[] = {{100, false, ORV_OK, 0},
                 {100, true, ORV_OK, 0},
                 {500, false, ORV_RPC_E_PACKET_TOO_SMALL, 0},
                 {500, true, ORV_RPC_E_PACKET_TOO_SMALL, 0},
                 {sizeof(bytes), false, ORV_RPC_E_PACKET_TOO_SMALL, 0},
                 {sizeof(bytes), true, ORV_RPC_E_PACKET_TOO_SMALL, 0},
                 {100, false, ORV_OK, 64},
                 {500, false, ORV_RPC_E_PACKET_TOO_SMALL, 64},
                 {500, true, ORV_RPC_E_PACKET_TOO_SMALL, 64}};
    int completions = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + (c.async ? " async" : " sync") +
                     (c.cap != 0 ? " in pieces of " + std::to_string(c.cap) : ""));
        read_cap = c.cap;
        orv_rpc_binding_t *b = nullptr;
        ASSERT_EQ(ORV_OK, server_.bind_client(&b));
        ASSERT_EQ(ORV_OK, orv_rpc_opset_echo_bounded_registration(server_.sys(), b));
        orv_rpc_echo_blob_a blob = {c.n, bytes};
        orv_uint32_t res = 0;
        if (!c.async) {
            EXPECT_EQ(c.want, echo_bounded_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                                        nullptr, nullptr, &blob, &res, nullptr));
            if (c.want == ORV_OK) {
                EXPECT_EQ(res, c.n) << "the echoed count word";
            }
        } else {
            auto cb = [](orv_rpc_binding_t *bb, orv_status_t status, void *, void *, orv_uint32_t *r) {
                record(status, (r != nullptr ? std::to_string(*r) : "null") + (conn_closed(bb) ? " closed" : " open"));
            };
            EXPECT_EQ(ORV_E_IN_PROGRESS, echo_bounded_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                                   cb, nullptr, nullptr, &blob, nullptr, nullptr));
            EXPECT_EQ(completion(++completions, c.want),
                      c.want == ORV_OK ? std::to_string(c.n) + " open" : "null closed");
        }
        EXPECT_EQ(conn_closed(b), c.want != ORV_OK) << "a refused reply closes its connection";
        read_cap = 0;
        orv_test_rpc::unbind_and_release(b);
    }
}

}  // namespace

/* The table's dereg_log flags reach the client deregistration's line; a
 * table without them logs it to the log alone. */
TEST(RpcShapesDeregistration, NotRegisteredLineCarriesTheTablesFlags)
{
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    auto *b = (orv_rpc_binding_t *)calloc(1, sizeof(orv_rpc_binding_t));
    orv_rpc_sys_t native;
    memset(&native, 0, sizeof(native));
    struct {
        orv_status_t (*dereg)(orv_rpc_sys_t *, orv_rpc_binding_t *);
        const char *line;
        int flags;
    } sets[] = {
        {orv_rpc_opset_shapes_deregistration,
         "orv_rpc: orv_rpc_opset_shapes_deregistration: rpc opset orv_rpc_opset_shapes not registered\n", 32},
        {orv_rpc_opset_echo_v2_deregistration,
         "orv_rpc: orv_rpc_opset_echo_v2_deregistration: rpc opset orv_rpc_opset_echo_v2 not registered\n", 0},
    };
    for (const auto &t : sets) {
        orv_test_log_capture cap;
        EXPECT_EQ(2028, t.dereg(&native, b));
        int lines = 0;
        for (const auto &e : cap.syslog())
            lines += e.text == t.line && (e.flags & 32) == t.flags;
        EXPECT_EQ(1, lines) << t.line;
    }
    free(b);
    orv_rpc_shutdown();
}

/* The kernel build of the same table: ping and count renumbered as pairs 0
 * and 1, client side only (the program links with no server function). */
TEST(RpcShapesKernel, ClientOnlySubsetRenumbersItsPairs)
{
    EXPECT_EQ(0, system(ORV_RPC_SHAPES_KERNEL_CLIENT));
}

/* A table publishes every procedure it has in this build, by function code,
 * with the codecs of each direction's parts in payload order: what the
 * protocol fuzz target walks. A both-sided table lists exactly what its
 * server table serves; a client-only one lists its procedures all the same. */
TEST(RpcShapesOps, EveryTableListsEachProcedureWithItsCodecs)
{
    struct proc {
        orv_uint16_t fn;
        std::vector<const orv_codec_desc_t *> ins, outs;
    };
    const struct {
        const orv_rpc_gen_opset_t *set;
        std::vector<proc> procs;
    } cases[] = {
        {&orv_rpc_opset_shapes_desc,
         {{1,
           {&orv_rpc_shapes_create_args_t_codec_desc, &orv_rpc_shapes_cap_args_t_codec_desc},
           {&orv_rpc_shapes_create_res_t_codec_desc, &orv_rpc_shapes_cap_res_t_codec_desc}},
          {2,
           {&orv_string_t_codec_desc, &orv_uint32_t_codec_desc, &orv_uint16_t_codec_desc},
           {&orv_uint32_t_codec_desc}},
          {3, {}, {}},
          {4, {}, {&orv_uint64_t_codec_desc}},
          {6, {&orv_rpc_shapes_poke_args_t_codec_desc}, {}}}},
        {&orv_rpc_opset_echo_parts_desc,
         {{0,
           {&orv_rpc_echo_part_t_codec_desc, &orv_uint32_t_codec_desc},
           {&orv_rpc_echo_part_t_codec_desc, &orv_rpc_echo_part_t_codec_desc}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.set->name);
        ASSERT_EQ(c.set->nops, c.procs.size());
        for (size_t i = 0; i < c.procs.size(); i++) {
            const orv_rpc_gen_op_t *op = c.set->ops[i];
            const proc &want = c.procs[i];
            SCOPED_TRACE(op->call_name);
            EXPECT_EQ(op->opset, c.set->code);
            EXPECT_EQ(op->fn, want.fn);
            EXPECT_EQ(std::vector<const orv_codec_desc_t *>(op->ins, op->ins + op->nins), want.ins);
            EXPECT_EQ(std::vector<const orv_codec_desc_t *>(op->outs, op->outs + op->nouts), want.outs);
        }
        if (c.set->svr_fn_table == nullptr)
            continue;
        size_t served = 0;
        for (orv_uint32_t fn = 0; fn < c.set->nslots; fn++)
            served += c.set->svr_fn_table[fn] != nullptr;
        EXPECT_EQ(served, c.set->nops);
    }
}
