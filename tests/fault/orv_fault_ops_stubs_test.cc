/*
 * The fault-injection set's server stubs on the wire: a server binding
 * that serves it (after the debug set) without the listener's admission
 * check, spoken to by a raw socket. Every procedure answers 86 once its
 * request decoded; a payload one byte short of its record is refused
 * before a handler runs (no reply, the connection dropped).
 */
#include <gtest/gtest.h>

#include <vector>

#include "fault/orv_fault_ops_rpc.h"
#include "tests/debug/orv_debug_svc_fixture.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"

namespace {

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
        ASSERT_TRUE(raw.send_request(1, kFaultSet, 1, big));
        EXPECT_TRUE(refused(raw));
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
    ASSERT_TRUE(raw.send_request(3, kFaultSet, 1, over));
    EXPECT_TRUE(refused(raw));
}

} // namespace
