/* The controller's identity, creation and boot against a scripted realm
 * manager on a test clock, and its memory of unit start failures. */
#include "mgr/common/orv_mgr_mc_basic.h"

#include <stdlib.h>

#include <vector>

#include "common/orv_time.h"

#include "mgr/common/orv_mgr_fe_run.h"
#include "mgr/common/orv_mgr_mc_config.h"
#include "rm/common/orv_rm_mem_all.h"
#include "tests/mgr/common/orv_mgr_unit_module_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_mgr_mc_basic_test {

/* The scripted realm manager: statuses answer the calls in order (the
 * last repeats); every call is counted and its arguments kept. */
struct realm {
    std::vector<orv_status_t> obtain = {ORV_OK}, set_flags = {ORV_OK}, stop = {ORV_OK}, available = {ORV_OK};
    size_t obtain_calls = 0, set_flags_calls = 0, stop_calls = 0, available_calls = 0;
    orv_uint32_t realm_flags = 0;
    orv_rm_clientmode_t realm_mode = 3;
    orv_uint32_t configdb_serial = 7;
    orv_rm_control_set_mgr_flags_args_t flags_args = {};
    std::vector<double> available_limits; /* deadline minus the call's time, seconds */
} rm;

orv_status_t next(const std::vector<orv_status_t> &v, size_t &calls)
{
    orv_status_t st = v[calls < v.size() ? calls : v.size() - 1];
    calls++;
    return st;
}
orv_status_t obtain(orv_timespec_t *, orv_rm_control_obtain_mgr_id_args_t *, orv_rm_control_obtain_mgr_id_res_t *r)
{
    r->mgr_id = ((orv_mgr_id_t)11 << 56) | 1;
    r->mgr_flags = rm.realm_flags;
    r->realm_state.realm_clientmode_current = rm.realm_mode;
    r->realm_state.realm_mc_heartbeat_period = {12, 0};
    return r->status = next(rm.obtain, rm.obtain_calls);
}
orv_status_t set_flags(orv_timespec_t *, orv_rm_control_set_mgr_flags_args_t *a, orv_rm_control_set_mgr_flags_res_t *r)
{
    rm.flags_args = *a;
    return r->status = next(rm.set_flags, rm.set_flags_calls);
}
orv_status_t system_stop(orv_uint32_t, orv_timespec_t *, orv_rm_control_system_stop_args_t *,
                         orv_rm_control_system_stop_res_t *r)
{
    return r->status = next(rm.stop, rm.stop_calls);
}
orv_status_t available(orv_mgr_unit_t *, orv_timespec_t *deadline, orv_rm_control_system_available_args_t *,
                       orv_rm_control_system_available_res_t *r)
{
    orv_timespec_t now;
    orv_sys_gettime(&now);
    rm.available_limits.push_back((double)deadline->ts_sec - now.ts_sec +
                                  ((double)deadline->ts_nsec - now.ts_nsec) / 1e9);
    r->configdb_serial = {0, rm.configdb_serial};
    r->heartbeat_period = r->heartbeat_grace = {10, 0};
    return r->status = next(rm.available, rm.available_calls);
}
orv_status_t grant(orv_timespec_t *, orv_rm_brick_grant_addr_args_t *, orv_rm_brick_grant_addr_res_t *r)
{
    return r->status = ORV_OK;
}
orv_status_t configdb(orv_mgr_unit_t *, const orv_rm_configdb_list_t *, void *, void *, orv_mgr_mc_configdb_done_t,
                      orv_rm_configdb_get_res_t *res)
{
    res->configdb_serial = {0, 1};
    return ORV_OK;
}

std::vector<orv_uint32_t> waits; /* seconds */
void test_wait(const orv_timespec_t *span) { waits.push_back(span->ts_sec); }

/* The controller type of the tests: its record, and the boot when asked. */
bool boot_in_create = false;
orv_timespec_t boot_period = {0, 0};
orv_status_t boot_status = -1;
void record_free(void *arg)
{
    auto *u = static_cast<orv_mgr_unit_t *>(arg);
    u->mc_prev = u->mc_next = nullptr; /* the controller is on its own ring */
    free(u->mgr_specific_data);
    u->mgr_specific_data = nullptr;
}
orv_status_t mc_create(orv_mgr_unit_t *u)
{
    auto *rec = static_cast<orv_mgr_mc_t *>(calloc(1, sizeof(orv_mgr_mc_t)));
    orv_mgr_mc_ring_init(rec);
    rec->f.realm_hb_period = boot_period;
    u->mgr_specific_data = rec;
    orv_status_t st = orv_shutdown_proc(u->shutdown_list, nullptr, record_free, u);
    if (st == ORV_OK && boot_in_create)
        st = boot_status = orv_mgr_mc_start(u);
    return st;
}

class MgrMcBasic : public orv_test_mgr::module_runtime {
protected:
    orv_shutdown_list_t *sl = nullptr;
    orv_mgr_mc_rm_calls_t saved_calls = orv_mgr_mc_rm_calls;

    void SetUp() override
    {
        module_runtime::SetUp();
        ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
        ASSERT_EQ(orv_rm_mem_init(sl), ORV_OK);
        ASSERT_EQ(orv_rm_client_api_init(sl), ORV_OK);
        ASSERT_EQ(orv_mgr_fe_run_init_on_shutdown_list(sl), ORV_OK);
        ASSERT_EQ(orv_mgr_mc_config_init_on_shutdown_list(sl), ORV_OK);
        ASSERT_EQ(orv_mgr_mc_basic_init(sl), ORV_OK);
        orv_mgr_mc_rm_calls = {obtain, set_flags, system_stop, available, grant};
        orv_mgr_mc_configdb_get_proc = configdb;
        orv_mgr_fe_wait_proc = test_wait;
        orv_mgr_mc_unit_ring_proc = orv_mgr_mc_ring_append;
        orv_mgr_mc_args_set("BRICK1", "SHELF1", 3, 20, ORV_FALSE);
        rm = {};
        waits.clear();
        boot_in_create = false;
        boot_period = {0, 0};
        orv_mgr_type_ops_t ops = {};
        ops.mgr_op_init = orv_test_mgr::test_init;
        ops.mgr_op_create = mc_create;
        ASSERT_EQ(orv_mgr_ops_register(11, &ops), ORV_OK);
    }
    void TearDown() override
    {
        if (orv_mgr_controller != nullptr)
            orv_mgr_mc_destroy();
        orv_mgr_controller_type = 0;
        orv_mgr_realm_clientmode = 0;
        orv_mgr_mc_unit_ring_proc = nullptr;
        orv_mgr_mc_rm_calls = saved_calls;
        orv_shutdown_list_run(sl, 0);
        module_runtime::TearDown();
    }
};

TEST_F(MgrMcBasic, TheObtainLoopWaitsOneSecondMoreEachTimeUpToTen)
{
    rm.obtain = std::vector<orv_status_t>(11, 2028);
    rm.obtain.push_back(ORV_OK);
    orv_test_log_capture log;
    EXPECT_EQ(orv_mgr_mc_create(5, ORV_FALSE, 0, 0), ORV_OK);
    EXPECT_EQ(rm.obtain_calls, 12u);
    EXPECT_EQ(waits, (std::vector<orv_uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10}));
    EXPECT_TRUE(log.syslog_has("mc: cannot obtain mgr_id from RM (count=1, will retry)"));
    EXPECT_FALSE(log.syslog_has("count=2")); /* the same status is logged once */
    EXPECT_EQ(rm.set_flags_calls, 0u);     /* the realm's flags are the wanted ones */
    EXPECT_EQ(orv_mgr_controller_type, 5u);
    ASSERT_NE(orv_mgr_controller, nullptr);
    EXPECT_EQ(orv_mgr_mc_of(orv_mgr_controller)->f.realm_hb_period.ts_sec, 12u);
    EXPECT_EQ(orv_mgr_mc_requests_in_flight(), 0u);
}

TEST_F(MgrMcBasic, ClientModesAreCheckedByControllerType)
{
    const struct {
        orv_mgr_controller_type_t type;
        orv_rm_clientmode_t configured;
        orv_status_t expected;
    } cases[] = {
        {1, 0, ORV_E_MC_INVALID_CLIENTMODE}, /* type 1 needs a valid mode */
        {5, 2, ORV_E_MGR_CLIENTMODE_MISMATCH},
        {1, 2, ORV_E_MGR_CLIENTMODE_MISMATCH},
        {5, 0, ORV_OK}, /* never compared */
    };
    for (const auto &c : cases) {
        orv_mgr_realm_clientmode = c.configured;
        EXPECT_EQ(orv_mgr_mc_create(c.type, ORV_FALSE, 0, 0), c.expected) << c.type << "/" << c.configured;
        if (c.expected != ORV_OK) {
            EXPECT_EQ(orv_mgr_controller, nullptr);
        }
    }
}

TEST_F(MgrMcBasic, FlagsAreSentOnlyWhenTheyDifferAndAnOldControllerStopsOnUnavailable)
{
    orv_mgr_mc_args_set("BRICK1", "SHELF1", 3, 20, ORV_TRUE); /* no automatic starts */
    rm.set_flags = {2028, ORV_OK};
    rm.stop = {ORV_E_RMM_MGR_UNAVAILABLE};
    EXPECT_EQ(orv_mgr_mc_create(5, ORV_TRUE, 0x10, 0x30), ORV_OK);
    EXPECT_EQ(rm.set_flags_calls, 2u);
    EXPECT_EQ(rm.flags_args.mgr_flags, 0x11u);
    EXPECT_EQ(rm.flags_args.mgr_flags_mask, 0x31u);
    EXPECT_EQ(rm.stop_calls, 1u); /* 11028 counts as done */
    EXPECT_EQ(waits, (std::vector<orv_uint32_t>{10}));
}

TEST_F(MgrMcBasic, AStoppedFrontEndEndsTheObtainLoop)
{
    rm.obtain = {2028};
    orv_mgr_fe_stop();
    EXPECT_EQ(orv_mgr_mc_create(5, ORV_FALSE, 0, 0), ORV_E_MGR_FE_SHUTDOWN);
    EXPECT_EQ(rm.obtain_calls, 1u);
    EXPECT_EQ(orv_mgr_controller_type, 0u);
}

TEST_F(MgrMcBasic, TheBootAnnouncesTheControllerWithAttemptsOfAtLeastFiveSeconds)
{
    boot_in_create = true;
    rm.available = {2028, ORV_OK};
    EXPECT_EQ(orv_mgr_mc_create(5, ORV_FALSE, 0, 0), ORV_OK);
    EXPECT_EQ(boot_status, ORV_OK);
    ASSERT_EQ(rm.available_limits.size(), 2u);
    for (double l : rm.available_limits)
        EXPECT_NEAR(l, 5.0, 0.5); /* the period is stored after the boot */
    EXPECT_EQ(waits, (std::vector<orv_uint32_t>{10}));
    orv_uint32_t hi = 1, lo = 0;
    orv_mgr_mc_last_update_serial_get(&hi, &lo);
    EXPECT_EQ(lo, 7u);
}

TEST_F(MgrMcBasic, AStoredPeriodSetsTheAttemptLimitAndAZeroSerialFailsTheBoot)
{
    const struct {
        orv_uint32_t period, configdb_serial;
        double limit;
        orv_status_t expected;
    } cases[] = {{12, 7, 6.0, ORV_OK}, {8, 7, 5.0, ORV_OK}, {12, 0, 6.0, ORV_E_MC_BAD_RM_DB_SERIAL}};
    boot_in_create = true;
    for (const auto &c : cases) {
        boot_period = {c.period, 0};
        rm.available_limits.clear();
        rm.configdb_serial = c.configdb_serial;
        EXPECT_EQ(orv_mgr_mc_create(5, ORV_FALSE, 0, 0), c.expected) << c.period;
        ASSERT_EQ(rm.available_limits.size(), 1u);
        EXPECT_NEAR(rm.available_limits[0], c.limit, 0.5);
        if (orv_mgr_controller != nullptr)
            orv_mgr_mc_destroy();
        EXPECT_TRUE(eventually([] { return controller_gone() && orv_mgr_ops[11].mgr_cnt == 0; }));
    }
}

TEST(MgrMcStatus, TerminalStatuses)
{
    for (orv_uint32_t s : {6015u, 6064u, 8617u, 11044u, 11075u})
        EXPECT_TRUE(orv_mgr_mc_status_is_terminal(s)) << s;
    for (orv_uint32_t s : {0u, 5u, 2028u, 6003u, 11028u})
        EXPECT_FALSE(orv_mgr_mc_status_is_terminal(s)) << s;
}

/* The start-status memory on a controller record of its own. */
class MgrMcStartStatus : public ::testing::Test {
protected:
    orv_shutdown_list_t *sl = nullptr;
    orv_mgr_mc_t rec = {};
    orv_mgr_unit_t mc = {};
    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
        ASSERT_EQ(orv_mutex_init_on_shutdown_list(&rec.f.unit_start_status_gen_lock, sl), ORV_OK);
        mc.mgr_specific_data = &rec;
        orv_mgr_mc_start_status_tracking_enable(&mc);
    }
    void TearDown() override
    {
        orv_mgr_mc_start_status_tracking_disable(&mc);
        orv_shutdown_list_run(sl, 0);
        orv_test_runtime_stop();
    }
    void record(orv_mgr_id_t id, orv_mgr_generation_t gen, orv_status_t st)
    {
        auto *e = static_cast<orv_mgr_mc_start_status_t *>(orv_malloc(sizeof(orv_mgr_mc_start_status_t),
                                                                      ORV_MEM_POOL_ID__ORV_MAIN));
        *e = {id, gen, st, nullptr};
        orv_mgr_mc_unit_start_status_record(&mc, &e);
        if (e != nullptr)
            orv_free(e, sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_status_t seen(orv_mgr_id_t id, orv_mgr_generation_t gen)
    {
        orv_mgr_generation_t found = 0;
        return orv_mgr_mc_unit_start_status_seen_check(&mc, id, gen, &found);
    }
};

TEST_F(MgrMcStartStatus, FailuresAreRememberedAndClearedBySuccess)
{
    const orv_mgr_id_t id = ((orv_mgr_id_t)2 << 56) | 4;
    record(id, 3, 13002);
    EXPECT_EQ(seen(id, 3), 13002);
    EXPECT_EQ(seen(id, 4), ORV_OK); /* no entry that new */
    record(id, 3, 8601);            /* ignored */
    EXPECT_EQ(seen(id, 3), 13002);
    record(id, 5, 7504); /* cleared */
    EXPECT_EQ(seen(id, 3), ORV_OK);
    record(id, 6, 14060);
    EXPECT_EQ(seen(id, 6), 14060);
    record(id, 5, 13002); /* older than the entry: kept */
    EXPECT_EQ(seen(id, 6), 14060);
    record(id, 0, 13002); /* no generation */
    EXPECT_EQ(seen(id, 0), ORV_OK);
}

} // namespace orv_mgr_mc_basic_test
