/* The front end's start: the realm-manager id check and the retries of
 * the controller's creation, against a scripted realm manager on a test
 * clock. */
#include "mgr/common/orv_mgr_fe.h"

#include <vector>

#include "mgr/common/orv_mgr_mc_basic.h"
#include "mgr/common/orv_mgr_mc_config.h"
#include "mgr/common/orv_mgr_mc_req.h"
#include "mgr/common/orv_mgr_mc_type.h"
#include "mgr/common/orv_mgr_rpc.h"
#include "net/orv_net_mem.h"
#include "rm/common/orv_rm_mem_all.h"
#include "tests/mgr/common/orv_mgr_mc_test_realm.h"
#include "tests/mgr/common/orv_mgr_unit_module_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_mgr_fe_test {

orv_status_t configdb(orv_mgr_unit_t *, const orv_rm_configdb_list_t *, void *, void *, orv_mgr_mc_configdb_done_t,
                      orv_rm_configdb_get_res_t *res)
{
    res->configdb_serial = {0, 1};
    return ORV_OK;
}
std::vector<orv_uint32_t> waits;
constexpr orv_mgr_controller_type_t TYPE = 6; /* the test controller type */
void test_wait(const orv_timespec_t *span) { waits.push_back(span->ts_sec); }

class MgrFe : public orv_test_mgr::module_runtime {
protected:
    // The list below carries the realm memory and the client API, sl what the front end registers.
    // TearDown runs sl first, so the front end is undone while the layers it stands on are still
    // up.
    orv_shutdown_list_t *below = nullptr, *sl = nullptr;
    orv_mgr_mc_rm_calls_t saved = orv_mgr_mc_rm_calls;
    orv_mgr_args_t args = {};
    void SetUp() override
    {
        SetUpBelowModule();
        orv_mgr_unit_mc_type_register = orv_mgr_mc_register_type;
        ASSERT_EQ(orv_shutdown_list_create(0, &below), ORV_OK);
        ASSERT_EQ(orv_rm_mem_init(below), ORV_OK);
        ASSERT_EQ(orv_rm_client_api_init(below), ORV_OK);
        ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
        orv_mgr_rpc_set_addr_source(orv_test_mgr::loopback_addr);
        orv_mgr_mc_rm_calls = orv_test_mgr::realm_calls;
        orv_mgr_mc_configdb_get_proc = configdb;
        orv_mgr_fe_wait_proc = test_wait;
        orv_mgr_mc_rm_client_start = orv_test_mgr::rm_client_started_already;
        orv_mgr_fe_rm_client_start = orv_test_mgr::rm_client_started_already;
        orv_test_mgr::realm_obtains = 0;
        orv_test_mgr::realm_available_answer = ORV_OK;
        waits.clear();
        /* The controller type of the tests that create one: its server
         * binding takes a port the system picks. */
        orv_mgr_realm_clientmode = 1; /* balanced, as the test realm */
    }
    void TearDown() override
    {
        orv_shutdown_list_run(sl, 0);
        orv_mgr_controller_type = 0;
        orv_mgr_realm_clientmode = 0;
        orv_mgr_mc_rm_calls = saved;
        orv_mgr_rpc_set_addr_source(nullptr);
        orv_mgr_mc_rm_client_start = orv_rm_client_init_on_shutdown_list;
        orv_mgr_fe_rm_client_start = orv_rm_client_init_on_shutdown_list;
        orv_shutdown_list_run(below, 0);
        TearDownBelowModule();
    }
};

TEST_F(MgrFe, ARealmManagerIdOfAnotherTypeFailsBeforeAnythingStarts)
{
    // The id's top byte is its type: (2 << 56) | 1 is number 1 of type 2, which does not fit
    // controller type 5.
    EXPECT_EQ(orv_mgr_fe_start(5, ((orv_mgr_id_t)2 << 56) | 1, &args, nullptr, sl), ORV_E_MGR_ONLY_FOR_RM);
    EXPECT_FALSE(orv_mgr_unit_module_in_use());
}

TEST_F(MgrFe, ATerminalStatusGivesUpAtOnce)
{
    orv_test_mgr::realm_available_answer = ORV_E_RMM_CLOCK_UNSYNCED;
    orv_test_log_capture log;
    EXPECT_EQ(orv_mgr_fe_start(TYPE, 0, &args, nullptr, sl), ORV_E_RMM_CLOCK_UNSYNCED);
    // A single obtain shows that no second try was made.
    EXPECT_EQ(orv_test_mgr::realm_obtains, 1u);
    EXPECT_TRUE(log.syslog_has("mgr: cannot create manager controller (try 1) mgr_controller_type=6, giving up"));
    orv_mutex_lock(&orv_mgr_fe_run_lock);
    EXPECT_FALSE(orv_mgr_fe_running_locked());
    orv_mutex_unlock(&orv_mgr_fe_run_lock);
}

TEST_F(MgrFe, OtherFailuresAreRetriedEveryTwoSecondsTwentyTimes)
{
    ASSERT_EQ(orv_mgr_unit_init(nullptr), ORV_OK);
    // Held until the start has given up, so that each of its tries meets the same shortage.
    orv_mgr_mc_req_t *held[4];
    for (auto &r : held)
        ASSERT_EQ(orv_mgr_mc_request_get(&r), ORV_OK); /* creation finds the pool empty: 5 */
    orv_test_log_capture log;
    EXPECT_EQ(orv_mgr_fe_start(TYPE, 0, &args, nullptr, sl), ORV_E_NOMEM);
    // Twenty tries have nineteen gaps: 19 waits of 2 s, 38 s in all, and none after the last try.
    EXPECT_EQ(waits, std::vector<orv_uint32_t>(19, 2));
    EXPECT_TRUE(log.syslog_has("(try 19) mgr_controller_type=6, will delay"));
    EXPECT_TRUE(log.syslog_has("(try 20) mgr_controller_type=6, giving up"));
    for (auto *r : held)
        orv_mgr_mc_request_put(r);
    // What the failed start registered goes before the unit module shuts down. TearDown runs sl
    // once more, so a fresh list takes its place.
    orv_shutdown_list_run(sl, 0);
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    orv_mgr_unit_shutdown();
}

TEST_F(MgrFe, TheControllerRunsUntilTheFrontEndStops)
{
    ASSERT_EQ(orv_mgr_fe_start(TYPE, 0, &args, nullptr, sl), ORV_OK);
    ASSERT_NE(orv_mgr_controller, nullptr);
    EXPECT_EQ(state_of(orv_mgr_controller), ORV_MGR_UNIT_STATE_RUN);
    // Signalled before the run, so orv_mgr_fe_run finds the stop already asked for and returns
    // instead of blocking the test.
    orv_mgr_fe_signal_stop(ORV_FALSE); /* as a SIGTERM does */
    orv_mgr_fe_run(nullptr);
    orv_mgr_fe_stop();
}

} // namespace orv_mgr_fe_test
