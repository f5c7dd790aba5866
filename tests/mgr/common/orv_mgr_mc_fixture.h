/*
 * The manager-unit module with the real controller type 11 registered,
 * the realm manager of orv_mgr_mc_test_realm.h answering the
 * controller's calls, loopback server addresses and retry loops that do
 * not wait; the controller is destroyed at the end when one is left.
 */
#pragma once

#include "mgr/common/orv_mgr_fe_run.h"
#include "mgr/common/orv_mgr_mc_basic.h"
#include "mgr/common/orv_mgr_mc_config.h"
#include "mgr/common/orv_mgr_rpc.h"
#include "rm/common/orv_rm_mem_all.h"
#include "tests/mgr/common/orv_mgr_mc_test_realm.h"
#include "tests/mgr/common/orv_mgr_unit_module_fixture.h"

namespace orv_test_mgr {

inline void no_wait(const orv_timespec_t *) {}

class controller_runtime : public module_runtime {
protected:
    orv_shutdown_list_t *sl = nullptr;
    orv_mgr_mc_rm_calls_t saved_calls = orv_mgr_mc_rm_calls;
    /* The module's realm-manager client start, when a test needs another
     * (null: the fixture's one-realm bind cache). */
    orv_status_t (*rm_client_start)(orv_shutdown_list_t *sl) = nullptr;

    void SetUp() override
    {
        SetUpBelowModule();
        if (rm_client_start != nullptr)
            orv_mgr_unit_rm_client_start = rm_client_start;
        orv_mgr_unit_mc_type_register = orv_mgr_mc_register_type;
        ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
        /* A realm-manager client started by the module makes these
         * freelists itself: made here too, the first ones would be
         * overwritten and never freed. */
        if (rm_client_start == nullptr) {
            ASSERT_EQ(orv_rm_mem_init(sl), ORV_OK);
            ASSERT_EQ(orv_rm_client_api_init(sl), ORV_OK);
        }
        ASSERT_EQ(orv_mgr_fe_run_init_on_shutdown_list(sl), ORV_OK);
        ASSERT_EQ(orv_mgr_unit_init(nullptr), ORV_OK);
        started = true;
        orv_mgr_rpc_set_addr_source(loopback_addr);
        orv_mgr_mc_rm_calls = realm_calls;
        orv_mgr_fe_wait_proc = no_wait;
        orv_mgr_mc_rm_client_start = rm_client_started_already;
        realm_stops = 0;
        realm_available_answer = ORV_OK;
    }
    void TearDown() override
    {
        if (orv_mgr_controller != nullptr)
            orv_mgr_mc_destroy();
        orv_mgr_controller_type = 0;
        orv_mgr_realm_clientmode = 0;
        orv_mgr_mc_rm_calls = saved_calls;
        realm_hb_period = realm_hb_grace = {10, 0};
        orv_mgr_rpc_set_addr_source(nullptr);
        orv_mgr_mc_rm_client_start = orv_rm_client_init_on_shutdown_list;
        /* What the fixture's list holds outlives the module and goes
         * before the runtime below it stops, which would keep it. */
        TearDownModule();
        orv_shutdown_list_run(sl, 0);
        TearDownBelowModule();
    }
};

} // namespace orv_test_mgr
