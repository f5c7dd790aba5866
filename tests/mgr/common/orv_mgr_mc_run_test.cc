/* The controller's run operations over its RPC service: who may start
 * and stop units, the implicit stop of a backup twin, the 8609 retries on
 * a test clock, the flag and remembered-status checks, stopping a backup,
 * the node's stop and a metadata-log read no type provides. */
#include <atomic>
#include <thread>

#include "mgr/common/orv_mgr_fe_run.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/mgr/common/orv_mgr_mc_svr_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

using orv_test_mgr::knobs;
using orv_test_mgr::MC_ID;

class MgrMcRun : public orv_test_mgr::mc_service {
protected:
    static bool fe_running()
    {
        orv_mutex_lock(&orv_mgr_fe_run_lock);
        bool r = orv_mgr_fe_running_locked();
        orv_mutex_unlock(&orv_mgr_fe_run_lock);
        return r;
    }
    orv_status_t system_stop()
    {
        orv_mc_system_stop_rpc_args_v1_t a = {MC_ID};
        auto r = marked<orv_mc_system_stop_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_system_stop_rpc_v1_stub_core, a, &r);
        return rc != ORV_OK ? rc : r.status;
    }
};

TEST_F(MgrMcRun, OnlyARealmManagerStartsAndStopsUnits)
{
    register_type(2);
    struct {
        orv_identity_t who;
        orv_status_t answer;
    } cases[] = {{user(0), 8606}, {manager(id_of(2, 3)), 8607}, {manager(id_of(10, 1)), 8607}};
    for (const auto &c : cases) {
        as(c.who);
        EXPECT_EQ(c.answer, unit_start(id_of(2, 1), 1));
        EXPECT_EQ(c.answer, unit_stop(id_of(2, 1)));
    }
    EXPECT_EQ(0, knobs.creates.load());
}

TEST_F(MgrMcRun, AStartOfAnIdWhoseTwinRunsHereAsABackupStopsTheBackupFirst)
{
    register_type(2);
    register_type(4);
    ASSERT_EQ(ORV_OK, create(id_of(4, 7), 1, nullptr, ORV_MGR_UNIT_CREATE_BACKUP));
    ASSERT_EQ(ORV_OK, create(id_of(4, 8), 1)); /* a primary twin */
    orv_test_log_capture log;
    EXPECT_EQ(ORV_OK, unit_start(id_of(2, 7), 2));
    EXPECT_TRUE(log.syslog_has("implicit request to stop backup")) << log.out();
    EXPECT_TRUE(eventually([&] { return find(id_of(4, 7)) == nullptr; }));
    ASSERT_NE(nullptr, find(id_of(2, 7)));
    EXPECT_EQ(ORV_MGR_UNIT_STATE_RUN, state_of(find(id_of(2, 7))));

    log.clear();
    EXPECT_EQ(ORV_OK, unit_start(id_of(2, 8), 2));
    EXPECT_FALSE(log.syslog_has("implicit request to stop backup"));
    ASSERT_NE(nullptr, find(id_of(4, 8)));
    EXPECT_EQ(ORV_MGR_UNIT_STATE_RUN, state_of(find(id_of(4, 8))));
}

TEST_F(MgrMcRun, FlagsAbove16BitsNeverReachCreation)
{
    register_type(2);
    for (orv_uint32_t flags : {0xFFFFu, 0x10000u, 0x80000000u}) {
        orv_test_log_capture log;
        /* Creation itself takes only 1 and 0x10000: 0xFFFF reaches it and
         * is refused there, after the attempt. */
        EXPECT_EQ(ORV_E_MGR_BAD_FLAGS, unit_start(id_of(2, 1), 1, flags)) << flags;
        EXPECT_EQ(flags <= 0xFFFF, log.syslog_has("attempting unit_start")) << flags;
    }
}

TEST_F(MgrMcRun, ARememberedFailureRefusesAnOlderGenerationUntilAStartSucceeds)
{
    register_type(2);
    register_type(30);
    knobs.create_answer = ORV_E_MGR_BAD_GENERATION; /* a status the memory keeps */
    EXPECT_EQ(ORV_E_MGR_BAD_GENERATION, unit_start(id_of(2, 4), 5));
    EXPECT_EQ(ORV_E_MGR_BAD_GENERATION, unit_start(id_of(30, 4), 5));
    knobs.create_answer = ORV_OK;
    const int before = knobs.creates;
    EXPECT_EQ(ORV_E_MGR_BAD_GENERATION, unit_start(id_of(2, 4), 6, 0, 5));
    EXPECT_EQ(before, knobs.creates.load()); /* not attempted */
    /* Type 30 and check_generation 0 skip the memory. */
    EXPECT_EQ(ORV_OK, unit_start(id_of(30, 4), 6, 0, 5));
    EXPECT_EQ(ORV_OK, unit_start(id_of(2, 4), 6, 0, 0));
    /* The success cleared the failure: the next start is attempted. */
    ASSERT_EQ(ORV_OK, unit_stop(id_of(2, 4)));
    EXPECT_TRUE(eventually([&] { return find(id_of(2, 4)) == nullptr; }));
    EXPECT_EQ(ORV_OK, unit_start(id_of(2, 4), 7, 0, 5));
}

TEST_F(MgrMcRun, AStartedUnitIsAnsweredWithItsAddressesAndState)
{
    register_type(2);
    orv_mc_unit_start_rpc_args_v1_t a = {};
    a.mc_id = MC_ID;
    a.mgr_id = id_of(2, 3);
    a.generation = 4;
    auto r = marked<orv_mc_unit_start_rpc_res_v1_t>();
    orv_test_log_capture log;
    ASSERT_EQ(ORV_OK, call(orv_mc_unit_start_rpc_v1_stub_core, a, &r));
    EXPECT_EQ(ORV_OK, r.status);
    /* The completion's line names every address of the new unit. */
    EXPECT_TRUE(eventually([&] { return log.syslog_has("127.0.0.1"); })) << log.out();
    EXPECT_TRUE(log.syslog_has("completed unit_start for 0x0200000000000003(SM)")) << log.out();
    EXPECT_EQ(id_of(2, 3), r.state.mgr_id);
    EXPECT_EQ(4u, r.state.generation);
    EXPECT_EQ(ORV_MGR_UNIT_STATE_RUN, r.state.unit_state);
    EXPECT_EQ(orv_mgr_controller->net_addrs.size, r.addrs.size); /* it shares the controller's */
    orv_mc_unit_start_rpc_res_v1_t_free(&r);
    /* The reply goes before the operation ends on the controller. */
    EXPECT_TRUE(eventually(
        [] { return under_dataset_lock([] { return orv_mgr_mc_op_stats.unit_start.successful == 1; }); }));
}

TEST_F(MgrMcRun, ABackupIsNotStoppedByUnitStop)
{
    register_type(4);
    ASSERT_EQ(ORV_OK, create(id_of(4, 2), 1, nullptr, ORV_MGR_UNIT_CREATE_BACKUP));
    EXPECT_EQ(ORV_E_MGR_VSM_IS_BACKUP, unit_stop(id_of(4, 2)));
    ASSERT_NE(nullptr, find(id_of(4, 2)));
    EXPECT_EQ(ORV_MGR_UNIT_STATE_RUN, state_of(find(id_of(4, 2))));
}

/* The stop of the controller a request runs on would wait for that very
 * request: it is refused, and the controller serves on. */
TEST_F(MgrMcRun, AUnitStopOfTheControllerItselfIsRefused)
{
    call_secs = 10; /* bounds the call should a reply never come */
    EXPECT_EQ(ORV_E_MC_WRONG_TYPE, unit_stop(MC_ID));
    ASSERT_NE(nullptr, find(MC_ID));
    EXPECT_EQ(ORV_MGR_UNIT_STATE_RUN, state_of(find(MC_ID)));
    EXPECT_EQ(ORV_E_MC_WRONG_TYPE, unit_stop(MC_ID)); /* and it still answers */
}

TEST_F(MgrMcRun, TheNodeStopsForARealmManagerOrAnAdministrator)
{
    orv_test_log_capture log;
    as(user(1000));
    EXPECT_EQ(ORV_E_MC_PERMISSION_DENIED, system_stop());
    as(manager(id_of(2, 1)));
    EXPECT_EQ(ORV_E_MC_PERMISSION_DENIED, system_stop());
    EXPECT_TRUE(fe_running());
    as(manager(orv_test_mgr::RM_ID));
    EXPECT_EQ(ORV_OK, system_stop());
    EXPECT_TRUE(log.syslog_has("remote system_stop received from")) << log.out();
    /* The reply goes before the front end's stop. */
    EXPECT_TRUE(eventually([] { return !fe_running(); }));
}

TEST_F(MgrMcRun, RootStopsTheNodeThroughItsRole)
{
    orv_test_log_capture log;
    as(user(0));
    EXPECT_EQ(ORV_OK, system_stop());
    EXPECT_TRUE(log.syslog_has("mc: system stop at")) << log.out();
    EXPECT_TRUE(eventually([] { return !fe_running(); }));
}

TEST_F(MgrMcRun, AMetadataLogReadOfATypeWithoutOneIs8604)
{
    register_type(2);
    ASSERT_EQ(ORV_OK, create(id_of(2, 6), 1));
    orv_test_log_capture log;
    orv_mc_metalog_read_rpc_args_v1_t a = {};
    a.mc_id = id_of(2, 6);
    a.mgr_id = id_of(2, 6);
    auto r = marked<orv_mc_metalog_read_rpc_res_v1_t>();
    ASSERT_EQ(ORV_OK, call(orv_mc_metalog_read_rpc_v1_stub_core, a, &r));
    EXPECT_EQ(ORV_E_MC_INTERNAL, r.status);
    EXPECT_EQ(0u, r.records.size);
    EXPECT_TRUE(log.syslog_has("no metalog_read function defined for mgr_id")) << log.out();
    orv_mc_metalog_read_rpc_res_v1_t_free(&r);
}

/* The same controller on a test clock. */
class MgrMcRunClock : public MgrMcRun {
protected:
    orv_fake_clock clock{1000000};
};

TEST_F(MgrMcRunClock, A8609FromCreationIsRetriedEveryTwoSecondsForThirtySeconds)
{
    register_type(2);
    knobs.create_answer = ORV_E_MGR_UNIT_STOPPING;
    orv_status_t st = 0;
    stepping([&] { st = unit_start(id_of(2, 9), 1); }, 40);
    EXPECT_EQ(ORV_E_MGR_UNIT_STOPPING, st);
    /* At 0, 2, ..., 30 s, each within 30 s of the arrival and retried,
     * and at 32 s, whose 8609 is final. */
    EXPECT_EQ(17, knobs.creates.load());
    EXPECT_EQ(32, orv_fake_clock::now().ts_sec - 1000000);
}

} // namespace
