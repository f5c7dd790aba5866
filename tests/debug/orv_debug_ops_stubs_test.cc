/*
 * The debug set's server stubs on the wire: a server binding that serves
 * the set without the listener's admission check, spoken to by a raw
 * socket. Each request decodes when its payload ends right after its last
 * field; one byte less is refused before a handler runs (no reply, the
 * connection dropped). Error replies carry the status alone.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/orv_trace.h"
#include "debug/orv_debug_ops_rpc.h"
#include "rpc/api/orv_rpc_gen_stub.h"
#include "tests/debug/orv_debug_svc_fixture.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"

namespace orv_debug_ops_stubs_test {

using orv_test_rpc::raw_client;

class DebugStubs : public DebugSvc {
protected:
    void SetUp() override
    {
        start();
        ASSERT_EQ(ORV_OK, server_.start());
        svr_port_ = server_.port;
    }
    void TearDown() override
    {
        server_.stop();
        DebugSvc::TearDown();
    }
    orv_test_debug_server server_;
    orv_net_port_t svr_port_ = 0;
};

std::vector<orv_uint8_t> le32(std::vector<orv_uint8_t> v, orv_uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v.push_back((orv_uint8_t)(x >> (8 * i)));
    return v;
}

TEST_F(DebugStubs, PayloadsDecodeUpToTheirLastFieldAndNotOneByteLess)
{
    /* Well-formed payloads of the fixed shapes, and a text before an id. */
    std::vector<orv_uint8_t> name(256, 0);
    name[0] = 'x';
    std::vector<orv_uint8_t> flags_name = le32({}, 0);
    flags_name.insert(flags_name.end(), name.begin(), name.end());
    std::vector<orv_uint8_t> text_id = le32({}, 2);
    text_id.insert(text_id.end(), {'a', 0, 0, 0});
    text_id = le32(text_id, 77);
    struct {
        const char *what;
        orv_uint16_t fn;
        std::vector<orv_uint8_t> payload;
    } cases[] = {
        {"trace_stop", 2, le32({}, 12345)},
        {"log", 6, std::vector<orv_uint8_t>(8, 0)},
        {"data_read", 18, flags_name},
        {"cache_get_bucket_lengths", 22, name},
        {"trace_insert_string", 23, text_id},
        {"trace_collect", 39, std::vector<orv_uint8_t>(12, 0)},
        {"misc_control", 40, std::vector<orv_uint8_t>(12, 0)},
    };
    orv_uint64_t seq = 1;
    for (auto &c : cases) {
        {
            raw_client raw(svr_port_);
            ASSERT_TRUE(raw.connected());
            auto whole = c.payload;
            whole.resize(whole.size() + 3, 0xee); /* bytes after the last field are not looked at */
            ASSERT_TRUE(raw.send_request(seq, 10, c.fn, whole));
            orv_rpc_native_replhdr_t rh;
            std::vector<orv_uint8_t> body;
            ASSERT_TRUE(raw.recv_reply(&rh, &body)) << c.what;
            EXPECT_EQ(seq, rh.rpc_ref_nonce) << c.what;
            EXPECT_NE(2306, rh.rpc_status) << c.what;
            seq++;
        }
        raw_client raw(svr_port_);
        auto cut = c.payload;
        cut.pop_back();
        ASSERT_TRUE(raw.send_request(seq++, 10, c.fn, cut));
        EXPECT_TRUE(raw.closed_by_peer()) << c.what;
    }
}

TEST_F(DebugStubs, ErrorRepliesAndEmptyProceduresCarryTheStatusAlone)
{
    raw_client raw(svr_port_);
    orv_rpc_native_replhdr_t rh;
    std::vector<orv_uint8_t> body;
    /* misc_control with start and stop together: 7, a header and no payload. */
    std::vector<orv_uint8_t> p = le32(le32(le32({}, 0), 0), 0x3);
    ASSERT_TRUE(raw.send_request(1, 10, 40, p));
    ASSERT_TRUE(raw.recv_reply(&rh, &body));
    EXPECT_EQ(7, rh.rpc_status);
    EXPECT_EQ(0u, rh.rpc_payload_len);
    EXPECT_TRUE(body.empty());
    /* trace_query answers its 4-byte result. */
    ASSERT_TRUE(raw.send_request(2, 10, 12, {}));
    ASSERT_TRUE(raw.recv_reply(&rh, &body));
    EXPECT_EQ(0, rh.rpc_status);
    EXPECT_EQ(4u, body.size());
    /* Empty procedure numbers are refused by the dispatch. */
    for (orv_uint16_t fn : {0, 4, 7, 17, 25, 28, 30, 34}) {
        ASSERT_TRUE(raw.send_request(10 + fn, 10, fn, std::vector<orv_uint8_t>(4, 0)));
        ASSERT_TRUE(raw.recv_reply(&rh, &body)) << fn;
        EXPECT_NE(0, rh.rpc_status) << fn;
        EXPECT_TRUE(body.empty()) << fn;
    }
}

/* The server binding that the next trace_stop, or the next trace_reset,
 * deactivates from inside its handler: after the request's dispatch,
 * before its answer. */
std::atomic<orv_rpc_binding_t *> unbind_in_handler{nullptr};

void unbind_now()
{
    if (orv_rpc_binding_t *b = unbind_in_handler.exchange(nullptr)) {
        EXPECT_EQ(ORV_OK, orv_rpc_svr_deactivate(b));
    }
}

void unbind_on_stop(orv_trace_callback_type_t type, orv_uint32_t)
{
    if (type == ORV_TRACE_STOP)
        unbind_now();
}

/* trace_reset's entry on the wire as generated, but for the binding's
 * deactivation between the request's decoding and its handler: with the
 * RPC lock held, on the thread that dispatched the request (which may be
 * the connection's own read callback). Not from a log capture: that runs
 * under the log's lock, the innermost of all. */
constexpr orv_uint16_t kDebugOpset = 10, kTraceReset = 36;

orv_status_t unbind_then_reset(orv_rpc_binding_t *b, orv_rpc_request_t *r, orv_rpc_native_pkthdr_t *h, void *body,
                               orv_rpc_native_svrconn_t *sc)
{
    void *rec = nullptr;
    orv_status_t rc = orv_rpc_gen_svrnative(&orv_debug_trace_reset_rpc_v1_op, b, r, h, body, sc, &rec);
    if (rc != ORV_OK)
        return rc;
    if (orv_rpc_binding_t *unbind = unbind_in_handler.exchange(nullptr)) {
        EXPECT_EQ(ORV_OK, orv_rpc_native_svr_deactivate_nolock(unbind));
    }
    orv_rpc_unlock();
    orv_debug_trace_reset_rpc_v1_svr(r);
    return ORV_OK;
}

/* The binding's debug set with trace_reset's entry replaced, while it
 * lives. */
class reset_entry_swap {
public:
    explicit reset_entry_swap(orv_rpc_binding_t *b) : b_(b)
    {
        orv_rpc_lock();
        saved_ = b_->call_table[kDebugOpset];
        auto *fns = (const orv_rpc_native_svrnative_fn_t *)saved_;
        table_.assign(fns, fns + b_->opset_size_table[kDebugOpset]);
        table_.at(kTraceReset) = unbind_then_reset;
        b_->call_table[kDebugOpset] = table_.data();
        orv_rpc_unlock();
    }
    ~reset_entry_swap()
    {
        orv_rpc_lock();
        b_->call_table[kDebugOpset] = saved_;
        orv_rpc_unlock();
    }

private:
    orv_rpc_binding_t *b_;
    void *saved_ = nullptr;
    std::vector<orv_rpc_native_svrnative_fn_t> table_;
};

/* Polls until no request of the binding is being served. */
bool served_all(orv_rpc_binding_t *b)
{
    return orv_test_debug_wait([b] {
        orv_rpc_lock();
        bool idle = orv_rpc_native_binding_of(b)->u.live.n_in_dispatch == 0;
        orv_rpc_unlock();
        return idle;
    });
}

orv_trace_params_t wrapping_trace(orv_uint32_t id)
{
    orv_trace_params_t p = {};
    p.size_in_bytes = 65536;
    p.wrap_when_full = ORV_TRUE;
    p.trace_id = id;
    return p;
}

/* With the server binding gone between dispatch and answer, an operation
 * with an argument record still hands its reply to the send path, which
 * sends it on the connection that still lives; trace_reset, which has no
 * record, answers nothing. */
TEST_F(DebugStubs, AfterTheBindingWentTraceStopStillRepliesAndTraceResetSendsNothing)
{
    /* The trace facility's stop forgets its callbacks: one per start. */
    orv_trace_register_callback(unbind_on_stop);
    orv_uint32_t id = 0;
    orv_trace_params_t p = wrapping_trace(77);
    ASSERT_EQ(ORV_OK, orv_trace_create(&p, &id));
    {
        raw_client raw(svr_port_);
        ASSERT_TRUE(raw.connected());
        unbind_in_handler = server_.svr;
        ASSERT_TRUE(raw.send_request(1, 10, 2, le32({}, 77)));
        orv_rpc_native_replhdr_t rh;
        std::vector<orv_uint8_t> body;
        ASSERT_TRUE(raw.recv_reply(&rh, &body));
        EXPECT_EQ(nullptr, unbind_in_handler.load()) << "the handler ran";
        EXPECT_EQ(1u, rh.rpc_ref_nonce);
        EXPECT_EQ(0, rh.rpc_status);
        EXPECT_EQ(0u, rh.rpc_payload_len);
    }
    (void)orv_trace_destroy(77);

    /* trace_reset meets a buffer in use, which it cannot destroy; the
     * binding goes before the handler answers. */
    ASSERT_EQ(ORV_OK, orv_rpc_svr_activate(server_.svr));
    p = wrapping_trace(78);
    ASSERT_EQ(ORV_OK, orv_trace_create(&p, &id));
    orv_trace_lock();
    orv_trace_ht_find(78, ORV_FALSE)->use_count = 1;
    orv_trace_unlock();
    {
        raw_client raw(svr_port_);
        ASSERT_TRUE(raw.connected());
        reset_entry_swap swap(server_.svr);
        unbind_in_handler = server_.svr;
        ASSERT_TRUE(raw.send_request(2, kDebugOpset, kTraceReset, {}));
        EXPECT_TRUE(orv_test_debug_wait([] { return unbind_in_handler.load() == nullptr; }));
        EXPECT_TRUE(served_all(server_.svr));
        EXPECT_EQ(0, orv_test_sock_wait_readable(raw.fd(), 0)) << "no reply, and the connection stays";
    }
    orv_trace_lock();
    orv_trace_ht_find(78, ORV_FALSE)->use_count = 0;
    orv_trace_unlock();
    EXPECT_EQ(ORV_OK, orv_trace_destroy(78));
}

/* The kernel module's form of the tables: 31 operations (no capacity or
 * layout-table operation), argument records from the debug pool. */
TEST(DebugOpsTables, TheKernelBuildServesThirtyOneOperations)
{
    const char *tmp = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
    std::string out = std::string(tmp) + "/orv_debug_ops_kernel." + std::to_string(getpid());
    for (const char *tag : {"kernel", ""}) {
        std::string cmd = ORV_CODEGEN_COMMAND;
        cmd += " debug/orv_debug_ops.rpc --side server --root ";
        cmd += ORV_SOURCE_DIR;
        cmd += " --out " + out;
        if (*tag != '\0')
            cmd += std::string(" --tag ") + tag;
        ASSERT_EQ(0, system(cmd.c_str())) << cmd;
        auto read = [&](const std::string &name) {
            std::string text;
            if (FILE *f = fopen((out + "/debug/" + name).c_str(), "r")) {
                char buf[4096];
                size_t n;
                while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
                    text.append(buf, n);
                fclose(f);
            }
            return text;
        };
        std::string header = read("orv_debug_ops_rpc.h"), svr = read("orv_debug_ops_svr_native.cc");
        size_t ops = 0;
        for (size_t at = header.find(": function code "); at != std::string::npos;
             at = header.find(": function code ", at + 1))
            ops++;
        bool kernel = *tag != '\0';
        EXPECT_EQ(kernel ? 31u : 33u, ops) << tag;
        EXPECT_EQ(kernel, header.find("orv_debug_sm_get_layout_table_rpc_v1") == std::string::npos) << tag;
        EXPECT_NE(std::string::npos, svr.find(kernel ? "ORV_MEM_POOL_ID__ORV_DEBUG" : "ORV_MEM_POOL_ID__ORV_MAIN"))
            << tag;
        EXPECT_EQ(0, system(("rm -rf " + out).c_str()));
    }
}

} // namespace orv_debug_ops_stubs_test
