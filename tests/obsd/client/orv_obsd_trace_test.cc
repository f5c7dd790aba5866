/*
 * The object-storage client's trace records as the trace buffer carries
 * them: data records captured whole or cut at 256 bytes, miscellaneous
 * kinds, request records, the call record written at wire set-up, and one
 * log line per run of insertion failures.
 */
#include "common/orv_trace.h"
#include "common/orv_trace_records.h"
#include "obsd/client/orv_obsd_trace.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/obsd/client/orv_obsd_engine_fixture.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_script.h"

namespace {

using namespace orv_test_obsd_engine;

constexpr orv_uint32_t TRACE_ID = 50;

class ObsdTrace : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        orv_trace_params_t p = orv_test_trace::collect_first(TRACE_ID, 65536);
        ASSERT_EQ(ORV_OK, orv_trace_create(&p, nullptr));
        on(~0ull);
    }
    void TearDown() override
    {
        orv_trace_module_disable_external(&orv_obsd_trace_ctrl);
        EngineTest::TearDown();
    }
    void on(orv_uint64_t bits)
    {
        orv_trace_set_t set;
        memset(&set, 0, sizeof set);
        set.words[0] = bits;
        orv_trace_module_maybe_activate(&orv_obsd_trace_ctrl, TRACE_ID, &set);
    }
    std::vector<orv_uint8_t> collect()
    {
        orv_status_t st;
        return orv_test_trace::collect(TRACE_ID, 65536, 0, &st);
    }
    template <typename R> static R at(const std::vector<orv_uint8_t> &d, size_t off)
    {
        R r;
        memset((void *)&r, 0, sizeof r);
        if (off + sizeof r <= d.size())
            memcpy((void *)&r, d.data() + off, sizeof r);
        return r;
    }
};

TEST_F(ObsdTrace, DataOutIsCapturedWholeOrCutAt256)
{
    std::vector<orv_uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (orv_uint8_t)i;
    _orv_obsd_trace_data_core(7, 3, bytes.data(), 0, ORV_TRUE, ORV_FALSE); /* nothing */
    _orv_obsd_trace_data_core(7, 3, bytes.data(), 300, ORV_TRUE, ORV_FALSE);
    _orv_obsd_trace_cap_core(7, 3, bytes.data(), 40);
    std::vector<orv_uint8_t> d = collect();
    ASSERT_EQ(48u + 256 + 48 + 40, d.size());
    auto r = at<orv_obsd_trace_data_rec_t>(d, 0);
    EXPECT_EQ(0x0800001Fu, r.hdr.event_code);
    EXPECT_EQ(300u, r.length);
    EXPECT_EQ(256u, r.captured_length);
    EXPECT_EQ(3u, r.sid);
    EXPECT_EQ(7u, r.dev_id);
    EXPECT_EQ(std::vector<orv_uint8_t>(bytes.begin(), bytes.begin() + 256),
              std::vector<orv_uint8_t>(d.begin() + 48, d.begin() + 48 + 256));
    auto c = at<orv_obsd_trace_data_rec_t>(d, 48 + 256);
    EXPECT_EQ(0x08000021u, c.hdr.event_code);
    EXPECT_EQ(40u, c.captured_length);
}

TEST_F(ObsdTrace, MiscKindsOutsideTheTableAreNotWritten)
{
    prepare(false);
    cmd.cdb.action_code = ORV_OBSD_READ;
    orv_test_log_capture log;
    _orv_obsd_trace_misc(1, &cmd, 0);
    _orv_obsd_trace_misc(7, &cmd, 0);
    _orv_obsd_trace_misc(ORV_OBSD_TRACE_MISC_EXTRA_ASYNC_STATUS, &cmd, 1550);
    std::vector<orv_uint8_t> d = collect();
    ASSERT_EQ(104u, d.size());
    auto m = at<orv_obsd_trace_misc_rec_t>(d, 0);
    EXPECT_EQ(0x080C0029u, m.hdr.event_code);
    EXPECT_EQ(ORV_OBSD_READ, m.action_code);
    EXPECT_EQ(5u, m.extra);
    EXPECT_EQ(1550u, m.u.status.status);
    EXPECT_EQ((void *)&cmd, m.wire_data);
    EXPECT_TRUE(log.syslog_has("obsd_client: trace misc extra 1 invalid. Skip this record."));
    EXPECT_TRUE(log.syslog_has("obsd_client: trace misc extra 7 invalid. Skip this record."));
}

TEST_F(ObsdTrace, RequestAndApiRecordsCarryTheirFields)
{
    _orv_obsd_trace_req_rsp_core(ORV_OBSD_TRACE_REQ, 10, ORV_TRUE, 9, 77, 4096, 512);
    _orv_obsd_trace_api_call(11, 3);
    std::vector<orv_uint8_t> d = collect();
    ASSERT_EQ(56u + 32, d.size());
    auto r = at<orv_obsd_trace_req_rsp_rec_t>(d, 0);
    EXPECT_EQ(0x080C0022u, r.hdr.event_code);
    EXPECT_EQ(10u, r.action);
    EXPECT_EQ(1u, r.sync);
    EXPECT_EQ(9u, r.sid);
    EXPECT_EQ(77u, r.itt);
    EXPECT_EQ(4096u, r.offset);
    EXPECT_EQ(512u, r.length);
    auto a = at<orv_obsd_trace_api_call_rec_t>(d, 56);
    EXPECT_EQ(0x080C0024u, a.hdr.event_code);
    EXPECT_EQ(3u, a.extra);
}

TEST_F(ObsdTrace, TheCallRecordCarriesTheTablesArgumentBytes)
{
    orv_obsd_op_info[TEST_OP].trace_call_type = 27;
    orv_obsd_op_info[TEST_OP].trace_args_size = 6;
    prepare(false);
    memset(&cmd.cdb.args, 0xAB, sizeof cmd.cdb.args);
    orv_obsd_set_static_ips_session(ORV_TRUE);
    EXPECT_EQ(ORV_OK, _orv_obsd_command(&cmd));
    orv_obsd_set_static_ips_session(ORV_FALSE);
    std::vector<orv_uint8_t> d = collect();
    ASSERT_EQ(120u, d.size());
    auto c = at<orv_obsd_trace_call_rec_t>(d, 0);
    EXPECT_EQ(0x080C001Bu, c.hdr.event_code);
    EXPECT_EQ(cmd.obj_id.dev_id, c.dev_id);
    EXPECT_EQ(0u, c.sid);
    EXPECT_EQ(std::vector<orv_uint8_t>(6, 0xAB), std::vector<orv_uint8_t>(c.args, c.args + 6));
    EXPECT_EQ(std::vector<orv_uint8_t>(74, 0), std::vector<orv_uint8_t>(c.args + 6, c.args + 80));
}

TEST_F(ObsdTrace, OneLogLinePerRunOfInsertionFailures)
{
    orv_test_log_capture log;
    orv_trace_params_t p = orv_test_trace::collect_first(TRACE_ID, 65536);
    ASSERT_EQ(ORV_OK, orv_trace_destroy(TRACE_ID)); /* no buffer: insertions fail */
    _orv_obsd_trace_api_call(1, 1);
    _orv_obsd_trace_api_call(1, 1);
    ASSERT_EQ(ORV_OK, orv_trace_create(&p, nullptr));
    _orv_obsd_trace_api_call(1, 1);
    ASSERT_EQ(ORV_OK, orv_trace_destroy(TRACE_ID));
    _orv_obsd_trace_api_call(1, 1);
    ASSERT_EQ(ORV_OK, orv_trace_create(&p, nullptr));
    size_t n = 0;
    for (const auto &e : log.syslog())
        n += e.text.find("obsd_client: trace insertion failure for api call length=32") != std::string::npos;
    EXPECT_EQ(2u, n);
}

TEST_F(ObsdTrace, ASynchronousCommandIsBracketedBySyncCallRecords)
{
    orv_trace_module_disable_external(&orv_obsd_trace_ctrl);
    orv_trace_set_t set;
    memset(&set, 0, sizeof set);
    set.words[0] = 0x1;
    orv_trace_module_maybe_activate(&orv_trace_sync_call_ctrl, TRACE_ID, &set);
    struct {
        bool async, fixed;
        orv_test::script_queue<orv_status_t> binds;
        orv_status_t expect;
        size_t records;
    } cases[] = {
        {false, true, {}, ORV_OK, 2},   /* runs on the device's session */
        {false, false, {7532}, 7532, 2}, /* fails at binding: ended after the release */
        {true, false, {7532}, 7532, 0},  /* asynchronous: no records */
    };
    for (const auto &c : cases) {
        prepare(c.async);
        w.bind_script = c.binds;
        orv_obsd_set_static_ips_session(c.fixed ? ORV_TRUE : ORV_FALSE);
        EXPECT_EQ(c.expect, _orv_obsd_command(&cmd));
        orv_obsd_set_static_ips_session(ORV_FALSE);
        std::vector<orv_uint8_t> d = collect();
        ASSERT_EQ(c.records * sizeof(orv_trace_sync_call_tracerec_t), d.size());
        for (size_t i = 0; i < c.records; i++) {
            auto r = at<orv_trace_sync_call_tracerec_t>(d, i * sizeof(orv_trace_sync_call_tracerec_t));
            EXPECT_EQ(orv_trace_event_code(ORV_TRACE_CODE_SYNC_CALL, 12, i == 0 ? 1 : 2), r.hdr.event_code);
            EXPECT_STREQ("test", (const char *)r.name);
        }
    }
    orv_trace_module_disable_external(&orv_trace_sync_call_ctrl);
}

} // namespace
