/*
 * The fault-injection set's server stubs on the wire: a server binding
 * that serves it (after the debug set) without the listener's admission
 * check, spoken to by a raw socket. Every procedure answers 86 once its
 * request decoded; a payload one byte short of its record is refused
 * before a handler runs (no reply, the connection dropped).
 */
#include <atomic>
#include <gtest/gtest.h>

#include <vector>

#include "fault/orv_fault_ops_rpc.h"
#include "tests/debug/orv_debug_svc_fixture.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"

namespace orv_fault_ops_stubs_test {

using orv_test_rpc::raw_client;

constexpr orv_uint16_t kFaultSet = 22;

class FaultStubs : public DebugSvc {
protected:
    void SetUp() override
    {
        start();
        server_.also = orv_rpc_opset_fault_svr_registration;
        ASSERT_EQ(ORV_OK, server_.start());
    }
    void TearDown() override
    {
        server_.stop();
        DebugSvc::TearDown();
    }
    orv_test_debug_server server_;
};

std::vector<orv_uint8_t> le32(std::vector<orv_uint8_t> v, orv_uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v.push_back((orv_uint8_t)(x >> (8 * i)));
    return v;
}

/* One control point: name, four control words, firing tag 1 with its u32,
 * specific tag 3 with its u32 (112 bytes). */
std::vector<orv_uint8_t> one_point()
{
    std::vector<orv_uint8_t> p = le32({}, 1);
    p.resize(4 + 80 + 16, 0);
    p = le32(le32(p, 1), 10);
    return le32(le32(p, 3), 0);
}

/* Answered with another status than 86, or not at all. */
bool refused(raw_client &raw)
{
    orv_rpc_native_replhdr_t rh;
    std::vector<orv_uint8_t> body;
    if (!raw.recv_reply(&rh, &body))
        return true;
    return rh.rpc_status != 86 && rh.rpc_status != 0;
}

TEST_F(FaultStubs, EveryProcedureAnswers86AndShortPayloadsNone)
{
    struct {
        const char *what;
        orv_uint16_t fn;
        std::vector<orv_uint8_t> payload;
        bool can_cut;
    } cases[] = {
        {"control_remote, no points", 1, le32({}, 0), true},
        {"control_remote, one point", 1, one_point(), true},
        {"enable_remote", 2, {}, false},
        {"disable_remote", 3, {}, false},
        {"control_deregister_all", 4, {}, false},
        {"control_cond_var_signal", 5, std::vector<orv_uint8_t>(80, 'c'), true},
        {"control_counter_wait", 6, std::vector<orv_uint8_t>(92, 0), true},
    };
    orv_uint64_t seq = 1;
    for (auto &c : cases) {
        {
            raw_client raw(server_.port);
            ASSERT_TRUE(raw.connected());
            ASSERT_TRUE(raw.send_request(seq, kFaultSet, c.fn, c.payload));
            orv_rpc_native_replhdr_t rh;
            std::vector<orv_uint8_t> body;
            ASSERT_TRUE(raw.recv_reply(&rh, &body)) << c.what;
            EXPECT_EQ(seq, rh.rpc_ref_nonce) << c.what;
            EXPECT_EQ(86, rh.rpc_status) << c.what;
            EXPECT_TRUE(body.empty()) << c.what;
            seq++;
        }
        if (!c.can_cut)
            continue;
        raw_client raw(server_.port);
        auto cut = c.payload;
        cut.pop_back();
        ASSERT_TRUE(raw.send_request(seq++, kFaultSet, c.fn, cut));
        EXPECT_TRUE(raw.closed_by_peer()) << c.what;
    }
}

TEST_F(FaultStubs, ControlRequestsAreAdmittedUpToOneMebibyte)
{
    /* 4681 points of 112 bytes and a 4-byte count: just under 1 MiB. */
    std::vector<orv_uint8_t> big = le32({}, 4681);
    auto pt = one_point();
    for (int i = 0; i < 4681; i++)
        big.insert(big.end(), pt.begin() + 4, pt.end());
    ASSERT_LE(big.size(), 1048576u);
    /* Over the point maximum: refused by the stub's measure (2030), never
     * answered 86. */
    {
        raw_client raw(server_.port);
        /* The server may close before the whole request is sent. */
        bool sent = raw.send_request(1, kFaultSet, 1, big);
        EXPECT_TRUE(!sent || refused(raw));
    }
    std::vector<orv_uint8_t> ok = le32({}, 512);
    for (int i = 0; i < 512; i++)
        ok.insert(ok.end(), pt.begin() + 4, pt.end());
    {
        raw_client raw(server_.port);
        ASSERT_TRUE(raw.send_request(2, kFaultSet, 1, ok));
        orv_rpc_native_replhdr_t rh;
        std::vector<orv_uint8_t> body;
        ASSERT_TRUE(raw.recv_reply(&rh, &body));
        EXPECT_EQ(86, rh.rpc_status);
    }
    /* Past 1 MiB (and the runtime's slack for security wrappers) the
     * request is refused whatever it holds. */
    std::vector<orv_uint8_t> over = le32({}, 0);
    over.resize(1048576 + ORV_RPC_NATIVE_MAX_SIZE_SLACK + 1, 0);
    raw_client raw(server_.port);
    bool sent = raw.send_request(3, kFaultSet, 1, over);
    EXPECT_TRUE(!sent || refused(raw));
}

/* The set served through entry points that let the caller's connection go
 * (as the transport does when it finds the connection failed while a
 * request holds it: marked gone, closed once the request lets go) before
 * the generated entry decodes and the server procedure answers. A reply
 * sent would reach the caller before the end of its stream. Counted on
 * the server's threads, read by the test's. */
std::atomic<int> served;

template <orv_uint32_t fn>
orv_status_t drop_then_serve(orv_rpc_binding_t *binding, orv_rpc_request_t *request, orv_rpc_native_pkthdr_t *header,
                             void *body, orv_rpc_native_svrconn_t *svrconn)
{
    served++;
    svrconn->live.pending_close = 1; /* closed once the request is done with it */
    (void)orv_rpc_native_svrconn_deprecate_walkfunc(svrconn, nullptr);
    return orv_rpc_opset_fault_desc.svr_fn_table[fn](binding, request, header, body, svrconn);
}

const orv_rpc_native_svrnative_fn_t dropping_table[7] = {nullptr,           drop_then_serve<1>, drop_then_serve<2>,
                                                         drop_then_serve<3>, drop_then_serve<4>, drop_then_serve<5>,
                                                         drop_then_serve<6>};

orv_rpc_gen_opset_t dropping_desc()
{
    orv_rpc_gen_opset_t d = orv_rpc_opset_fault_desc;
    d.svr_fn_table = dropping_table;
    return d;
}
const orv_rpc_gen_opset_t dropping = dropping_desc();

class FaultStubsConnGone : public FaultStubs {
protected:
    void SetUp() override
    {
        start();
        server_.also = [](orv_rpc_sys_t *sys, orv_rpc_binding_t *b) {
            return orv_rpc_gen_svr_register(&dropping, sys, b);
        };
        ASSERT_EQ(ORV_OK, server_.start());
    }
};

/* Every procedure, with and without a decoded record: not answered, and
 * the record freed (the leak checker of the sanitizer build would name
 * it); the server goes on serving. */
TEST_F(FaultStubsConnGone, ARequestWhoseConnectionWentIsNotAnsweredAndItsArgumentsFreed)
{
    struct {
        orv_uint16_t fn;
        std::vector<orv_uint8_t> payload;
    } cases[] = {
        {1, one_point()}, {1, le32({}, 0)}, {2, {}}, {3, {}}, {4, {}}, {5, std::vector<orv_uint8_t>(80, 'c')},
        {6, std::vector<orv_uint8_t>(92, 0)},
    };
    orv_uint64_t seq = 1;
    served = 0;
    for (auto &c : cases) {
        raw_client raw(server_.port);
        ASSERT_TRUE(raw.connected());
        ASSERT_TRUE(raw.send_request(seq++, kFaultSet, c.fn, c.payload));
        EXPECT_TRUE(raw.closed_by_peer()) << c.fn;
    }
    EXPECT_EQ(7, served.load());
}

} // namespace orv_fault_ops_stubs_test
