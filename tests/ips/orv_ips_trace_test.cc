/*
 * The transport's trace records as the trace file carries them: a header
 * record (its 32-byte data record followed by the 48 header bytes) and a
 * flow record with the session's numbers and queue heads.
 */
#include <vector>

#include "ips/orv_ips_trace.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/ips/orv_ips_test_util.h"

namespace {

class IpsTrace : public orv_test_trace::Fixture {
protected:
    void SetUp() override
    {
        orv_test_trace::Fixture::SetUp();
        orv_trace_params_t p = orv_test_trace::collect_first(50, 65536);
        ASSERT_EQ(ORV_OK, orv_trace_create(&p, nullptr));
        ASSERT_EQ(ORV_OK, orv_ips_init());
        orv_trace_set_t bits;
        memset(&bits, 0, sizeof(bits));
        bits.words[0] = ORV_IPS_TRACE_BIT_HEADER | ORV_IPS_TRACE_BIT_FLOW;
        orv_trace_module_maybe_activate(&orv_ips_trace_ctrl, 50, &bits);
    }
    void TearDown() override
    {
        orv_trace_module_disable_external(&orv_ips_trace_ctrl);
        orv_ips_shutdown();
        orv_test_trace::Fixture::TearDown();
    }
};

TEST_F(IpsTrace, HeaderAndFlowRecordsCarryTheirLayouts)
{
    ASSERT_TRUE(orv_ips_trace_on(ORV_IPS_TRACE_BIT_HEADER));
    EXPECT_FALSE(orv_ips_trace_on(ORV_IPS_TRACE_BIT_SCSI_CMD));
    orv_uint8_t header[48];
    for (int i = 0; i < 48; i++)
        header[i] = (orv_uint8_t)(0xA0 + i);
    _orv_ips_trace_header_core(header, ORV_TRUE);

    orv_ips_idref_t sidref = orv_ips_test::session_ref(0x1234);
    orv_ips_cmd_common_t common = {};
    common.opcode = 0x01;
    common.itt = 77;
    orv_ips_trace_flow_numbers_t numbers = {10, 11, 12, 13};
    orv_ips_trace_flow_queues_t queues = {3, &numbers, nullptr, &queues};
    _orv_ips_trace_flow(&sidref, &common, ORV_IPS_TRACE_FLOW__TX_SCHED_SEND, 5, 321, &numbers, &queues);

    orv_status_t st;
    std::vector<orv_uint8_t> d = orv_test_trace::collect(50, 65536, 0, &st);
    ASSERT_EQ(d.size(), 80u + 144u);
    orv_ips_trace_data_rec_t data;
    memcpy(&data, d.data(), sizeof(data));
    EXPECT_EQ(data.code, 0x0A090001u);
    EXPECT_EQ(data.magic, 0xCAFEu);
    EXPECT_EQ(data.length, 48u);
    EXPECT_EQ(data.captured_length, 48u);
    EXPECT_EQ(0, memcmp(d.data() + 32, header, 48));

    orv_ips_trace_flow_rec_t flow;
    memcpy(&flow, d.data() + 80, sizeof(flow));
    EXPECT_EQ(flow.hdr.event_code, 0x0A090007u);
    EXPECT_EQ(flow.code, 16u);
    EXPECT_EQ(flow.sid, 0x1234u);
    EXPECT_EQ(flow.cmd_common_exists, 1u);
    EXPECT_EQ(flow.cmd_common.itt, 77u);
    EXPECT_EQ(flow.session_cmd_rn, 10u);
    EXPECT_EQ(flow.session_max_cmd_rn, 13u);
    EXPECT_EQ(flow.pending, 3u);
    EXPECT_EQ(flow.flow_ctrl_queue_head, (void *)&numbers);
    EXPECT_EQ(flow.status, 5u);
    EXPECT_EQ(flow.line, 321u);
}

}  // namespace
