/* The manager trace module: record kinds and sizes of the writers, the
 * numbered report of insertion failures, the heartbeat buffer and the
 * module's one "mgr" control across several starts. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_shutdown.h"
#include "common/orv_trace.h"
#include "mgr/common/orv_mgr_trace.h"
#include "rm/common/orv_rm_types_wire.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

namespace {

constexpr orv_uint32_t kBuf = 9;

class MgrTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(orv_mgr_trace_init(), ORV_OK);
        orv_trace_params_t p = orv_test_trace::collect_first(kBuf, 65536);
        ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
        orv_trace_set_t sets = {};
        sets.words[0] = ~0ull;
        orv_trace_module_disable_external(&orv_mgr_trace_module_control); /* off trace 1 */
        orv_trace_module_maybe_activate(&orv_mgr_trace_module_control, kBuf, &sets);
    }
    void TearDown() override
    {
        orv_mgr_trace_shutdown();
        orv_test_runtime_stop();
    }
    /* Drains the buffer: the bytes written since the last call. */
    static std::vector<orv_uint8_t> drain()
    {
        orv_status_t st;
        std::vector<orv_uint8_t> got = orv_test_trace::collect(kBuf, 65536, 0, &st);
        EXPECT_EQ(st, ORV_OK);
        return got;
    }
    static orv_uint32_t word(const std::vector<orv_uint8_t> &r, size_t off)
    {
        orv_uint32_t v = 0;
        if (off + 4 <= r.size())
            memcpy(&v, r.data() + off, 4);
        return v;
    }
};

TEST_F(MgrTrace, WritersChooseTheirKindByStatus)
{
    orv_trace_module_control_t *c = &orv_mgr_trace_module_control;
    orv_timespec_t t = {1, 2};
    struct {
        const char *what;
        void (*write)(orv_trace_module_control_t *, orv_timespec_t *);
        orv_uint32_t kind, size;
    } cases[] = {
        {"val1 ok", [](orv_trace_module_control_t *m, orv_timespec_t *) { orv_mgr_trace_val1(m, 7, 1, 33, 9, 0); }, 8, 40},
        {"val1 5", [](orv_trace_module_control_t *m, orv_timespec_t *) { orv_mgr_trace_val1(m, 7, 1, 33, 9, 5); }, 7, 48},
        {"simple ok", [](orv_trace_module_control_t *m, orv_timespec_t *) { orv_mgr_trace_simple(m, 7, 1, 33, 0); }, 10, 32},
        {"simple 5", [](orv_trace_module_control_t *m, orv_timespec_t *) { orv_mgr_trace_simple(m, 7, 1, 33, 5); }, 9, 40},
        {"mgr", [](orv_trace_module_control_t *m, orv_timespec_t *) { orv_mgr_trace_mgr(m, 7, 1, 33, 1, 5); }, 1, 48},
        {"time3", [](orv_trace_module_control_t *m, orv_timespec_t *p) { orv_mgr_trace_time3(m, 7, 1, 33, p, p, p); }, 4, 56},
        {"state", [](orv_trace_module_control_t *m, orv_timespec_t *) { orv_mgr_trace_state_change(m, 7, 1, 33, 1, 1, 2, 0); }, 5, 56},
        {"heartbeat", [](orv_trace_module_control_t *m, orv_timespec_t *p) { orv_mgr_trace_heartbeat_timeout(m, 7, 1, 33, 1, p, p, p); }, 6, 64},
    };
    for (const auto &k : cases) {
        k.write(c, &t);
        std::vector<orv_uint8_t> r = drain();
        EXPECT_EQ(r.size(), k.size) << k.what;
        EXPECT_EQ(word(r, 0), ORV_MGR_TRACE_KIND_BASE + k.kind) << k.what;
        EXPECT_EQ(word(r, 24), 33u) << k.what;
        EXPECT_EQ(word(r, 28), 7u) << k.what;
    }
    /* A class mask that misses the control's writes nothing. */
    orv_mgr_trace_module_control.tmc_sets.words[0] = 2;
    orv_mgr_trace_val1(c, 7, 1, 33, 9, 0);
    EXPECT_TRUE(drain().empty());
    /* The unit events always go through "mgr" with mask 0x13. */
    orv_mgr_trace_unit_event(12, ORV_MGR_TRACE_UNIT_SHUTDOWN_LIST_EMPTY, 0x0200000000000005ull, 0);
    std::vector<orv_uint8_t> r = drain();
    ASSERT_EQ(r.size(), 48u);
    EXPECT_EQ(word(r, 24), 209u);
    EXPECT_EQ(word(r, 36), 0x02000000u);
}

TEST_F(MgrTrace, InsertionFailuresAreReportedOncePerHundred)
{
    orv_mgr_trace_module_control.tmc_id = 77; /* no such buffer */
    orv_test_log_capture cap;
    for (int i = 0; i < 250; i++)
        orv_mgr_trace_simple(&orv_mgr_trace_module_control, 1, 1, 1, 0);
    std::vector<std::string> numbers;
    for (const auto &e : cap.syslog())
        if (e.text.find("mgr: trace insertion failure (# ") != std::string::npos)
            numbers.push_back(e.text.substr(32, e.text.find(')') - 32));
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "101", "201"}));
    EXPECT_EQ(orv_mgr_trace_insert_failures(), 250u);
}

TEST_F(MgrTrace, HeartbeatBufferFollowsTheSizing)
{
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    orv_rm_realm_mem_sizing_info_t sizing = {};
    ASSERT_EQ(orv_mgr_trace_mc_init(sl, &sizing), ORV_OK);
    orv_trace_params_t p;
    EXPECT_NE(orv_trace_get_params(ORV_MGR_TRACE_MC_HEARTBEAT_ID, &p), ORV_OK);
    EXPECT_FALSE(orv_mgr_trace_mc_heartbeat_control.tmc_enabled);
    orv_shutdown_list_run(sl, 0);

    /* The "mgr" control is the module's only one, however often it starts. */
    orv_trace_module_control_t *found = nullptr;
    ASSERT_EQ(orv_trace_lookup_module("mgr", &found), ORV_OK);
    EXPECT_EQ(found, &orv_mgr_trace_module_control);
    ASSERT_EQ(orv_mgr_trace_init(), ORV_OK);
    EXPECT_EQ(orv_trace_lookup_module("mgr", &found), ORV_OK);
    EXPECT_EQ(found, &orv_mgr_trace_module_control);
    orv_mgr_trace_shutdown();

    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    sizing.mc_heartbeat_trace_buffer_size = 8192;
    ASSERT_EQ(orv_mgr_trace_mc_init(sl, &sizing), ORV_OK);
    ASSERT_EQ(orv_trace_get_params(ORV_MGR_TRACE_MC_HEARTBEAT_ID, &p), ORV_OK);
    EXPECT_EQ(p.size_in_bytes, 8192u);
    EXPECT_TRUE(p.wrap_when_full);
    EXPECT_FALSE(p.spill_when_full);
    EXPECT_TRUE(orv_mgr_trace_mc_heartbeat_control.tmc_enabled);
    EXPECT_EQ(orv_mgr_trace_mc_heartbeat_control.tmc_id, ORV_MGR_TRACE_MC_HEARTBEAT_ID);
    EXPECT_EQ(orv_mgr_trace_mc_heartbeat_control.tmc_sets.words[0], 1u);
    orv_shutdown_list_run(sl, 0);

    /* A size beyond 32 bits asks for the largest buffer (not allocated here). */
    orv_mgr_trace_mc_params(0x100000000ull + 4096, &p);
    EXPECT_EQ(p.size_in_bytes, 4294967295u);
    EXPECT_EQ(p.trace_id, ORV_MGR_TRACE_MC_HEARTBEAT_ID);
}

} // namespace
