/* The manager controller as manager type 11: registered by the module,
 * created from a scripted realm manager, and its teardown's ring check. */
#include "mgr/common/orv_mgr_mc_type.h"

#include <vector>

#include "net/orv_net_mem.h"
#include "tests/mgr/common/orv_mgr_mc_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

size_t configdb_calls;
orv_status_t configdb_then_fail(orv_mgr_unit_t *, const orv_rm_configdb_list_t *, void *, void *,
                                orv_mgr_mc_configdb_done_t, orv_rm_configdb_get_res_t *res)
{
    if (configdb_calls++ > 0)
        return res->status = 2028; /* only the boot's fetch succeeds */
    res->configdb_serial = {0, 1};
    return ORV_OK;
}
class MgrMcType : public orv_test_mgr::controller_runtime {
protected:
    void SetUp() override
    {
        controller_runtime::SetUp();
        orv_mgr_mc_configdb_get_proc = configdb_then_fail;
        configdb_calls = 0;
    }
    /* The test controller type: its server binding takes a port the
     * system picks, so that runs at once never meet on a fixed one. */
    static orv_status_t create_controller()
    {
        orv_mgr_realm_clientmode = 1; /* balanced, as the test realm */
        return orv_mgr_mc_create(6, ORV_FALSE, 0, 0);
    }
};

TEST_F(MgrMcType, TheInitOfAnotherTypeFailsAndStartsNothing)
{
    orv_shutdown_list_t *tl = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &tl), ORV_OK);
    EXPECT_EQ(orv_mgr_mc_type_init(1, nullptr, nullptr, tl), ORV_E_MC_WRONG_TYPE);
    EXPECT_FALSE(orv_mgr_mc_config_is_initted());
    orv_uint32_t n = 0;
    orv_mgr_unit_get_refcnt(&n);
    EXPECT_EQ(n, 1u);
    orv_shutdown_list_run(tl, 0);
}

TEST_F(MgrMcType, AControllerWhoseConfigurationFetchFailsStillRuns)
{
    EXPECT_EQ(create_controller(), ORV_OK);
    ASSERT_NE(orv_mgr_controller, nullptr);
    EXPECT_EQ(state_of(orv_mgr_controller), ORV_MGR_UNIT_STATE_RUN);
    EXPECT_GE(orv_mgr_controller->net_addrs.size, 1u);
    EXPECT_EQ(orv_test_mgr::realm_available_addrs, orv_mgr_controller->net_addrs.size); /* announced */
    EXPECT_TRUE(orv_mgr_mc_config_is_initted());
    /* A newer serial: the controller's own fetch fails, the reload ends with it. */
    EXPECT_EQ(orv_mgr_mc_config_reload_all(orv_mgr_controller, 0, 6, nullptr, nullptr, nullptr), 2028u);
    EXPECT_EQ(state_of(orv_mgr_controller), ORV_MGR_UNIT_STATE_RUN);
    orv_mgr_mc_destroy();
    EXPECT_EQ(orv_test_mgr::realm_stops, 1u); /* the system stop at the controller's end */
    EXPECT_TRUE(eventually([] { return controller_gone() && orv_mgr_ops[11].mgr_cnt == 0; }));
    EXPECT_FALSE(orv_mgr_mc_config_is_initted());
}

TEST_F(MgrMcType, OwnedUnitsJoinTheRingAndStopBeforeTheController)
{
    register_type(2);
    ASSERT_EQ(create_controller(), ORV_OK);
    orv_mgr_unit_t *u = nullptr;
    ASSERT_EQ(create(id_of(2, 1), 1, &u), ORV_OK);
    orv_mgr_mc_t *rec = orv_mgr_mc_of(orv_mgr_controller);
    EXPECT_EQ(rec->unit_ring.mc_next, orv_mgr_controller); /* the controller first */
    EXPECT_EQ(rec->unit_ring.mc_prev, u);
    EXPECT_EQ(u->mc_unit, orv_mgr_controller);
    orv_mgr_type_lock_all();
    EXPECT_EQ(orv_mgr_mc_recompute_owned(orv_mgr_controller), ORV_OK);
    orv_mgr_type_unlock_all();
    ASSERT_EQ(rec->f.active.size, 2u); /* the controller and the unit */
    EXPECT_EQ(rec->f.active.data[1].mgr_id, id_of(2, 1));
    EXPECT_EQ(rec->f.backup.size, 0u);
    orv_mgr_unit_release(u);
    orv_mgr_mc_destroy();
    EXPECT_TRUE(eventually([] { return controller_gone() && orv_mgr_ops[2].mgr_cnt == 0; }));
}

using MgrMcTypeDeathTest = MgrMcType;

TEST_F(MgrMcTypeDeathTest, TheTeardownOfAControllerWithAnotherUnitOnItsRingAsserts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            orv_test_log_capture log(true);
            ASSERT_EQ(create_controller(), ORV_OK);
            /* A unit on the ring that the stop passes leave alone. */
            static orv_mgr_unit_t stray = {};
            stray.mgr_id = id_of(2, 7);
            stray.state = ORV_MGR_UNIT_STATE_DESTROY;
            orv_mgr_type_lock_all();
            orv_mgr_mc_ring_append(orv_mgr_controller, &stray);
            orv_mgr_type_unlock_all();
            orv_mgr_mc_destroy();
        },
        "mc->unit_ring");
}

} // namespace
