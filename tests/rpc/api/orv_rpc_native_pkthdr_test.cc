/*
 * Pins the native RPC framing: the exact 44 bytes of request and reply headers, version admission
 * on both sides, length arithmetic and the trace records of frames. Most tests marshal a header
 * into a module buffer, then compare its bytes or unmarshal it and compare the fields. The module
 * must be started first, since header buffers are refused while it is stopped. Hooks replaced by a
 * test are process-wide and are put back at its end.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "rpc/api/native/orv_rpc_native_module.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_status.h"
#include "tests/rpc/api/orv_rpc_trace_fixture.h"
#include "tests/support/orv_test_env.h"

namespace {

// Starts just the native module, which is what supplies the header buffers.
class RpcFraming : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_rpc_native_init()); }
    void TearDown() override { orv_rpc_native_shutdown(); }
};

// Owns one header buffer. As a local of the test body it is destroyed before TearDown, so the
// buffer goes back while the module is still running.
struct hdr_guard {
    orv_rpc_native_pkthdr_buf_t *h = nullptr;
    ~hdr_guard() { orv_rpc_native_free_pkthdr(h); }
};

TEST_F(RpcFraming, RequestHeaderGoldenBytes)
{
    hdr_guard g;
    // Nearly every byte of the inputs is distinct, so a swapped or misplaced field changes the
    // comparison: 0x1234 has to appear as 34 12 00 00, lowest byte first.
    ASSERT_EQ(ORV_OK, orv_rpc_native_marshal_pkthdr(0x0102030405060708ull, 0x1234, ORV_RPC_MSG_REQUEST, 0,
                                                    ORV_RPC_VERSION, 0xA0B0, 1, 0x0203, nullptr, &g.h));
    const orv_uint8_t want[44] = {
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // sequence number
        0x34, 0x12, 0x00, 0x00,                          // payload length
        0x01, 0x00, 0x00, 0x01,                          // type 1, status 0, version 1
        0xB0, 0xA0, 0x00, 0x00,                          // flags
        0x01, 0x00, 0x03, 0x02,                          // opset 1, fn 0x203
        0, 0, 0, 0, 0, 0, 0, 0,                          // authn_len, sec_flags
        0, 0, 0, 0, 0, 0, 0, 0,                          // session id
        11, 0, 0, 0,                                     // generation
    };
    EXPECT_EQ(0, memcmp(want, g.h->req.b, 44));

    // Reading the same buffer back checks that both directions agree on the layout, not just the
    // writer.
    orv_rpc_native_pkthdr_t h;
    orv_rpc_native_unmarshal_pkthdr(&g.h->req, &h);
    EXPECT_EQ(0x0102030405060708ull, h.rpc_seq_nonce);
    EXPECT_EQ(0x1234u, h.rpc_payload_len);
    EXPECT_EQ(ORV_RPC_MSG_REQUEST, h.rpc_op_id);
    EXPECT_EQ(1, h.rpc_version);
    EXPECT_EQ(0xA0B0u, h.rpc_flags);
    EXPECT_EQ(0x203, h.fn_code);
    EXPECT_EQ(11u, h.client_version);
}

TEST_F(RpcFraming, ReplyHeaderGoldenBytesAndStatusWord)
{
    hdr_guard g;
    // The single authentication value must come out as sec_flags at byte 36, while authn_len
    // before it stays 0.
    orv_rpc_native_authn_view_t authn = {0x55};
    ASSERT_EQ(ORV_OK, orv_rpc_native_marshal_replhdr(9, 16, ORV_RPC_MSG_REPLY, ORV_RPC_E_OPSET_NOT_REGISTERED,
                                                     ORV_RPC_VERSION, 0, 9, &authn, &g.h));
    // The fourth word packs type, status and version from the top byte down: 02, 07EC and 01 make
    // 0x0207EC01. The status 0x07EC is the 2028 read back below.
    const orv_uint8_t want[44] = {
        9, 0, 0, 0, 0, 0, 0, 0,   16, 0, 0, 0,  0x01, 0xEC, 0x07, 0x02,  // word 0x0207EC01
        0, 0, 0, 0,               0, 0, 0, 0,   9, 0, 0, 0, 0, 0, 0, 0,   // flags, pad, ref
        0, 0, 0, 0,               0x55, 0, 0, 0,  11, 0, 0, 0,
    };
    EXPECT_EQ(0, memcmp(want, g.h->repl.b, 44));
    orv_rpc_native_replhdr_t r;
    orv_rpc_native_unmarshal_replhdr(&g.h->repl, &r);
    EXPECT_EQ(2028, r.rpc_status);
    EXPECT_EQ(ORV_RPC_MSG_REPLY, r.rpc_op_id);
    EXPECT_EQ(9u, r.rpc_ref_nonce);
    EXPECT_EQ(0x55u, r.sec_flags);
    EXPECT_EQ(0u, r.authn_len);

    /* A status wider than 16 bits loses its high bits. */
    EXPECT_EQ(0x02FFFF01u, orv_rpc_native_status_word(2, 0x1FFFF, 1));
}

TEST(RpcFramingStopped, NoHeaderBuffersWhileTheModuleIsStopped)
{
    // A non-null start value shows that a failed call overwrites the output with null. No guard is
    // used, as there is nothing to free.
    orv_rpc_native_pkthdr_buf_t *h = reinterpret_cast<orv_rpc_native_pkthdr_buf_t *>(1);
    EXPECT_EQ(ORV_E_NOMEM, orv_rpc_native_marshal_pkthdr(2, 0, 1, 0, 1, 0, 1, 0, nullptr, &h));
    EXPECT_EQ(nullptr, h);
}

TEST_F(RpcFraming, ReplyWithZeroSequenceIsStillBuilt)
{
    hdr_guard g;
    std::string log = orv_test_logged([&] {
        // A zero sequence number is only logged; the caller still gets OK and a buffer it must
        // free.
        EXPECT_EQ(ORV_OK, orv_rpc_native_marshal_replhdr(0, 0, ORV_RPC_MSG_REPLY, 0, 1, 0, 0, nullptr, &g.h));
    });
    ASSERT_NE(nullptr, g.h);
    EXPECT_NE(std::string::npos, log.find("the sequence number was zero"));
}

TEST_F(RpcFraming, OutboundGenerationBySet)
{
    for (orv_uint16_t opset = 0; opset < orv_rpc_opset_max; opset++) {
        // Sets 6, 13 and 21 are sent with generation 7 and the others with 11. The lookup and the
        // header built from it are checked separately.
        orv_uint32_t want = (opset == 6 || opset == 13 || opset == 21) ? 7 : 11;
        EXPECT_EQ(want, orv_rpc_native_outbound_version(opset)) << opset;
        // Declared inside the loop so that each round gives its buffer back before the next one.
        hdr_guard g;
        ASSERT_EQ(ORV_OK, orv_rpc_native_marshal_pkthdr(2, 0, 1, 0, 1, 0, opset, 0, nullptr, &g.h));
        orv_rpc_native_pkthdr_t h;
        orv_rpc_native_unmarshal_pkthdr(&g.h->req, &h);
        EXPECT_EQ(want, h.client_version) << opset;
    }
}

TEST_F(RpcFraming, ServerVersionAdmission)
{
    // The check goes through a global hook, so the test installs the stock function and does not
    // depend on what was set before.
    orv_rpc_check_version_mismatch_t saved = orv_rpc_check_version_mismatch;
    orv_rpc_check_version_mismatch = orv_rpc_check_version_mismatch_fn;
    orv_net_addr_t peer = {};
    // Generation 7 is accepted for set 13, which is sent with 7, and for set 0, but not for set 1.
    // The last row has a good generation and fails on the header version alone.
    struct {
        orv_uint8_t version;
        orv_uint32_t generation;
        orv_uint16_t opset;
        orv_status_t want;
    } cases[] = {
        {1, 11, 1, ORV_OK},  {1, 7, 13, ORV_OK}, {1, 7, 1, ORV_RPC_E_VERSION_MISMATCH},
        {1, 3, 40, ORV_RPC_E_VERSION_MISMATCH}, {1, 7, 0, ORV_OK}, {2, 11, 1, ORV_RPC_E_INVALID_VERSION},
    };
    for (const auto &c : cases) {
        orv_rpc_native_pkthdr_t h = {};
        h.rpc_version = c.version;
        h.client_version = c.generation;
        h.opset_code = c.opset;
        orv_test_logged([&] { EXPECT_EQ(c.want, orv_rpc_native_check_request_version(&h, &peer)) << c.opset; });
    }
    orv_rpc_check_version_mismatch = saved;
}

TEST_F(RpcFraming, PayloadLengthAndReceivedSizeBounds)
{
    // With authentication the data is first padded to a multiple of 8: 5 becomes 8, and 32 bytes
    // of authentication make 40. Without it 5 stays 5. In the last row 0xFFFFFFF0 + 32 is
    // 0x100000010, which no longer fits in 32 bits.
    struct {
        orv_uint32_t data;
        orv_bool_t has_authn;
        orv_uint32_t authn;
        orv_status_t want;
        orv_uint32_t len;
    } cases[] = {
        {5, ORV_FALSE, 0, ORV_OK, 5},           {5, ORV_TRUE, 0, ORV_OK, 8},
        {5, ORV_TRUE, 32, ORV_OK, 40},          {8, ORV_TRUE, 0, ORV_OK, 8},
        {5, ORV_TRUE, 33, ORV_E_INVAL, 0},      {0xFFFFFFF0u, ORV_TRUE, 32, ORV_RPC_E_PACKET_TOO_BIG, 0},
    };
    for (const auto &c : cases) {
        // Starts at 99 so that a refused case is seen to store 0.
        orv_uint32_t len = 99;
        EXPECT_EQ(c.want, orv_rpc_native_payload_len(c.data, c.has_authn, c.authn, &len)) << c.data;
        EXPECT_EQ(c.len, len) << c.data;
    }

    /* The block size never wraps and is capped by the configured maximum. */
    orv_uint64_t size = 1;
    // The sum is made in 64 bits: 0xFFFFFFFF + 44 gives 0x10000002B. The limit applies to the
    // payload alone, so a payload equal to it passes although the block with its header is larger.
    EXPECT_EQ(ORV_OK, orv_rpc_native_recv_block_size(0xFFFFFFFFu, 0xFFFFFFFFull, &size));
    EXPECT_EQ(0xFFFFFFFFull + 44, size);
    // One byte over the limit is refused, and size is reset to 0 from the value left by the call
    // above.
    EXPECT_EQ(ORV_RPC_E_PACKET_TOO_BIG, orv_rpc_native_recv_block_size(1048577, 1048576, &size));
    EXPECT_EQ(0u, size);

    EXPECT_EQ(ORV_OK, orv_rpc_native_check_authn_len(32, 40));
    // 33 is over the limit of 32 even with 100 bytes of payload to hold it; the next call passes
    // the limit but asks for 16 bytes out of 8.
    EXPECT_EQ(ORV_E_INVAL, orv_rpc_native_check_authn_len(33, 100));
    EXPECT_EQ(ORV_RPC_E_PACKET_TOO_SMALL, orv_rpc_native_check_authn_len(16, 8));
}

TEST_F(RpcFraming, ClientCheckOfReplyVersionAndTheMismatchHook)
{
    // Static because the hook below captures nothing and can reach only variables of this kind.
    static std::vector<orv_uint32_t> told;
    static orv_status_t hook_rc;
    orv_rpc_notify_client_version_mismatch_t saved = orv_rpc_notify_client_version_mismatch;
    // A made-up address that is only compared, never followed; it checks that the hook is handed
    // the caller's request.
    auto *req = reinterpret_cast<orv_rpc_request_s *>(0x1000);
    // The header version is checked first, so version 2 gives INVALID_VERSION and skips the hook
    // even when the status is a mismatch. For a mismatch status the hook is told if there is one,
    // and its failure is logged without changing the result. Other statuses are returned as they
    // are.
    struct {
        bool hook;
        orv_status_t hook_rc;
        orv_uint8_t version;
        orv_uint16_t status;
        orv_status_t want;
        bool told, logged;
    } cases[] = {
        {true, ORV_OK, 2, 0, ORV_RPC_E_INVALID_VERSION, false, false},
        {true, ORV_OK, 2, ORV_RPC_E_VERSION_MISMATCH, ORV_RPC_E_INVALID_VERSION, false, false},
        {true, ORV_OK, 1, ORV_RPC_E_VERSION_MISMATCH, ORV_RPC_E_VERSION_MISMATCH, true, false},
        {true, ORV_E_SYSTEM, 1, ORV_RPC_E_VERSION_MISMATCH, ORV_RPC_E_VERSION_MISMATCH, true, true},
        {false, ORV_OK, 1, ORV_RPC_E_VERSION_MISMATCH, ORV_RPC_E_VERSION_MISMATCH, false, false},
        {true, ORV_OK, 1, 0, ORV_OK, false, false},
        {true, ORV_OK, 1, ORV_RPC_E_OPSET_NOT_REGISTERED, ORV_RPC_E_OPSET_NOT_REGISTERED, false, false},
    };
    for (const auto &c : cases) {
        told.clear();
        hook_rc = c.hook_rc;
        orv_rpc_notify_client_version_mismatch_t hook = [](orv_uint32_t gen, orv_rpc_request_s *r) {
            EXPECT_EQ(reinterpret_cast<orv_rpc_request_s *>(0x1000), r);
            told.push_back(gen);
            return hook_rc;
        };
        orv_rpc_notify_client_version_mismatch = c.hook ? hook : nullptr;
        orv_rpc_native_replhdr_t h = {};
        h.rpc_op_id = ORV_RPC_MSG_REPLY;
        h.rpc_version = c.version;
        h.rpc_status = c.status;
        h.server_version = 11;
        orv_status_t got = 0;
        std::string log = orv_test_logged([&] { got = orv_rpc_native_check_reply_version(&h, req); });
        EXPECT_EQ(c.want, got) << c.status;
        // The hook must run exactly once and receive the server's generation, 11, or not run at
        // all.
        EXPECT_EQ(c.told ? std::vector<orv_uint32_t>{11} : std::vector<orv_uint32_t>{}, told) << c.status;
        EXPECT_EQ(c.logged, log.find("rpc: orv_rpc_notify_client_version_mismatch failed") != std::string::npos)
            << log;
    }
    orv_rpc_notify_client_version_mismatch = saved;
}

/* Frame records with the RPC layer started and its "rpc" trace control on
 * for frames; the trace runs on a fixed clock. */
class RpcFrameTrace : public RpcTraceFixture {
protected:
    // The trace the fixture collects from. Pointing the frames at another id, as the last test
    // does, makes insertions miss it.
    static constexpr orv_uint32_t kId = 42;
    RpcFrameTrace() : RpcTraceFixture(kId) {}
    void trace_frames(orv_uint32_t id, orv_uint64_t flags) { trace_into(id, flags); }
};

TEST_F(RpcFrameTrace, HeaderAndIoRecordsCopyTheFrame)
{
    hdr_guard off, g;
    /* Off for every flag but 4: nothing is written. */
    trace_frames(kId, 1 | 8 | 16);
    EXPECT_FALSE(orv_rpc_native_trace_frames_on());
    ASSERT_EQ(ORV_OK, orv_rpc_native_marshal_pkthdr(76, 5, ORV_RPC_MSG_REQUEST, 0, 1, 0, 13, 4, nullptr, &off.h));
    orv_rpc_native_trace_hdr(ORV_RPC_NATIVE_EV_REQ_RECV, off.h->req.b, off.h);
    /* Building a request header writes its record. */
    trace_frames(kId, ORV_RPC_TRACE_FRAMES);
    // No trace call is needed here: marshalling writes the first of the three records, and the two
    // iov calls below write the others.
    ASSERT_EQ(ORV_OK, orv_rpc_native_marshal_pkthdr(77, 5, ORV_RPC_MSG_REQUEST, 0, 1, 0, 13, 4, nullptr, &g.h));
    orv_uint8_t a[10], b[20], c[30];
    orv_sock_iovec_t iov[3] = {{a, sizeof(a)}, {b, sizeof(b)}, {c, sizeof(c)}};
    // The inputs exceed what a record holds: three buffers for two stored entries, and a result of
    // 70000 for a 16-bit field.
    orv_rpc_native_trace_iov(17, iov, 3, ORV_RPC_NATIVE_IOV_WRITE_CALLBACK, 70000, 60);
    orv_rpc_native_trace_iov(18, iov, 1, ORV_RPC_NATIVE_IOV_READ, ORV_OK, 10);

    std::vector<orv_uint8_t> d = collect();
    // Each record takes 80 bytes, so three mean the two attempts made with frames off wrote
    // nothing. The offsets 80 and 160 below depend on this size.
    ASSERT_EQ(3 * 80u, d.size());
    orv_rpc_native_tracerec_hdr_t h;
    // Copied out because the byte vector does not promise the alignment a record needs.
    memcpy(&h, d.data(), sizeof(h));
    EXPECT_EQ(0x16120006u, h.hdr.event_code);
    EXPECT_EQ(orv_test_trace::kSecs, h.hdr.time.ts_sec);
    EXPECT_EQ(0, memcmp(g.h->req.b, h.pkthdr, 44));
    EXPECT_EQ(0u, h.pad);
    EXPECT_EQ((orv_uint64_t)(uintptr_t)g.h, h.buf_addr);

    orv_rpc_native_tracerec_iov_t io;
    memcpy(&io, d.data() + 80, sizeof(io));
    EXPECT_EQ(0x1612000Au, io.hdr.event_code);
    EXPECT_EQ(17u, io.sock);
    EXPECT_EQ((orv_uint64_t)(uintptr_t)a, io.iov[0].base);
    EXPECT_EQ(10u, io.iov[0].len);
    EXPECT_EQ((orv_uint64_t)(uintptr_t)b, io.iov[1].base);
    EXPECT_EQ(20u, io.iov[1].len);
    // The count reports all 3 buffers although only the first two are stored, so a reader can tell
    // that one was left out.
    EXPECT_EQ(3, io.count);
    EXPECT_EQ(5, io.flags);
    // The result is capped at 65535; plain truncation of 70000 would have given 4464.
    EXPECT_EQ(65535, io.result);
    EXPECT_EQ(60u, io.bytes);
    memcpy(&io, d.data() + 160, sizeof(io));
    EXPECT_EQ(18u, io.sock);
    EXPECT_EQ(1, io.count);
    // With one buffer the unused second entry must be zero, not left over from the previous
    // record.
    EXPECT_EQ(0u, io.iov[1].base);
    EXPECT_EQ(0u, io.iov[1].len);
    EXPECT_EQ(2, io.flags);
}

TEST_F(RpcFrameTrace, RefusedInsertionsAreReportedOnceUntilOneSucceeds)
{
    // No trace with this id exists until the test creates one, so insertions into it fail at
    // first.
    constexpr orv_uint32_t kMissing = 43;
    hdr_guard g;
    ASSERT_EQ(ORV_OK, orv_rpc_native_marshal_replhdr(5, 0, ORV_RPC_MSG_REPLY, 0, 1, 0, 5, nullptr, &g.h));
    // Each call attempts one insertion and returns what it logged, so the order of the checks
    // below is the order of the attempts.
    auto write = [&] {
        return orv_test_logged([&] { orv_rpc_native_trace_hdr(ORV_RPC_NATIVE_EV_RESP_SEND, g.h->repl.b, g.h); });
    };
    const std::string warning = "rpc: trace insertion failure";
    trace_frames(kMissing, ORV_RPC_TRACE_FRAMES);
    EXPECT_NE(std::string::npos, write().find(warning));
    EXPECT_EQ(std::string::npos, write().find(warning));
    orv_trace_params_t p = orv_test_trace::collect_first(kMissing, 65536);
    ASSERT_EQ(ORV_OK, orv_trace_create(&p, nullptr));
    // The insertion now succeeds, which also arms the warning again: after the destroy below, the
    // next failure is reported once more.
    EXPECT_EQ(std::string::npos, write().find(warning));
    ASSERT_EQ(ORV_OK, orv_trace_destroy(kMissing));
    EXPECT_NE(std::string::npos, write().find(warning));
}

}  // namespace
