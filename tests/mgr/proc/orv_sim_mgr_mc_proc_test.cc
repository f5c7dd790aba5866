/* A running manager process (orv_sim_mgr) driven over its controller's
 * RPC service, as a realm manager drives it: units started, queried (by
 * the manager-controller client too) and stopped, a backup enabled and
 * disabled, a reload, the operation statistics read back as a debug
 * dataset, and the node stopped, which ends the process with 0. */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/orv_timeout_clock.h"
#include "mgr/mc/client/orv_mc_client.h"
#include "mgr/mc/client/orv_mc_ops_rpc.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "tests/mgr/proc/orv_sim_mgr_proc_fixture.h"

namespace {

using orv_test_sim_mgr::AVAILABLE;
using orv_test_sim_mgr::HEARTBEAT;
using orv_test_sim_mgr::MC;
constexpr orv_uint64_t UNIT = ((orv_uint64_t)2 << 56) | 2, BACKUP = ((orv_uint64_t)2 << 56) | 3;

class SimMgrMc : public orv_test_sim_mgr::sim_mgr_fixture {
protected:
    orv_rpc_sys_t *sys = nullptr;
    orv_rpc_binding_t *b = nullptr;
    orv_sec_creds_t *creds = nullptr;
    bool mc_client = false;

    void TearDown() override
    {
        if (mc_client)
            orv_mc_client_shutdown();
        if (b != nullptr)
            orv_rpc_binding_release(b);
        if (sys != nullptr)
            orv_rpc_shutdown_subsys(sys);
        if (creds != nullptr)
            orv_sec_release_creds(creds);
        if (mgr.running())
            mgr.kill();
        sim_mgr_fixture::TearDown();
    }
    /* Starts the process and binds to its controller as a realm manager. */
    void start_and_bind()
    {
        start_mgr();
        orv_net_addr_t at = {};
        for (const auto &c : calls(AVAILABLE))
            if (!c.addrs.empty())
                at = c.addrs[0];
        {
            std::lock_guard<std::mutex> g(realm.m);
            /* Its units answer at the controller's addresses. */
            for (orv_uint64_t id : {MC, UNIT})
                realm.mgrs[id].addrs = {at};
        }
        ASSERT_NE(0, orv_net_addr_get_port_host_order(&at));
        ASSERT_EQ(ORV_OK, orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys));
        orv_net_addr_list_t one = {at, nullptr};
        orv_rpc_address_t addr = {0, &one};
        ASSERT_EQ(ORV_OK, orv_rpc_cl_bind(sys, &addr, 0, nullptr, nullptr, nullptr, &b));
        ASSERT_EQ(ORV_OK, orv_rpc_opset_mc_registration(sys, b));
        orv_sec_package_t *package = nullptr;
        ASSERT_EQ(ORV_OK, orv_sec_get_package_by_prot(ORV_SEC_PROT_LOOPBACK, &package));
        orv_identity_t who = {};
        who.type = ORV_IDENTITY_TYPE_MGR_ID;
        who.u.mgr_id = ((orv_uint64_t)1 << 56) | 1;
        ASSERT_EQ(ORV_OK, orv_sec_get_creds(package, &who, nullptr, &creds));
        ASSERT_EQ(ORV_OK, orv_mc_client_init());
        mc_client = true;
    }
    template <typename A, typename R, typename Core> orv_status_t call(Core core, const A &args, R *res)
    {
        orv_timespec_t limit;
        orv_timeout_gettime(&limit);
        limit.ts_sec += 30;
        orv_status_t rc =
            core(b, &limit, 0, 0, 0, nullptr, creds, 0, nullptr, nullptr, nullptr, nullptr, &args, res, nullptr);
        return rc != ORV_OK ? rc : res->status;
    }
    bool heartbeat_shows(orv_uint64_t id, bool shown)
    {
        for (int i = 0; i < 100; i++) {
            {
                std::lock_guard<std::mutex> g(realm.m);
                const auto &calls = realm.mgmt.mc.calls;
                for (auto it = calls.rbegin(); it != calls.rend(); ++it)
                    if (it->fn == HEARTBEAT) {
                        bool has = std::find(it->active.begin(), it->active.end(), id) != it->active.end();
                        if (has == shown)
                            return true;
                        break;
                    }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    orv_status_t client_unit_query(orv_uint64_t id, orv_mc_unit_query_res_t *res)
    {
        orv_mc_unit_query_args_t a = {id};
        return _orv_mc_unit_query(__FILE__, __LINE__, 0, realm_name(), nullptr, 0, nullptr, &a, nullptr, nullptr,
                                  nullptr, res);
    }
};

TEST_F(SimMgrMc, ARealmManagerDrivesTheProcessThroughItsController)
{
    start_and_bind();
    /* A unit started, seen by unit_query, query and the next heartbeat. */
    orv_mc_unit_start_rpc_args_v1_t sa = {};
    sa.mc_id = MC;
    sa.mgr_id = UNIT;
    sa.generation = 1;
    orv_mc_unit_start_rpc_res_v1_t sr = {};
    ASSERT_EQ(ORV_OK, call(orv_mc_unit_start_rpc_v1_stub_core, sa, &sr)) << mgr.err();
    EXPECT_EQ(UNIT, sr.state.mgr_id);
    orv_mc_unit_start_rpc_res_v1_t_free(&sr);

    orv_mc_unit_query_res_t uq = {};
    ASSERT_EQ(ORV_OK, client_unit_query(UNIT, &uq)) << mgr.err();
    EXPECT_EQ(UNIT, uq.state.mgr_id);
    EXPECT_EQ(ORV_MGR_UNIT_STATE_RUN, uq.state.unit_state);
    orv_mc_unit_query_res_free(&uq);
    orv_mc_query_args_t qa = {MC};
    orv_mc_query_res_t qr = {};
    ASSERT_EQ(ORV_OK, _orv_mc_query(__FILE__, __LINE__, 0, realm_name(), nullptr, 0, nullptr, &qa, nullptr, nullptr,
                                    nullptr, &qr));
    bool listed = false;
    for (orv_rpc_arrdim_t i = 0; i < qr.active.size; i++)
        listed = listed || qr.active.data[i].mgr_id == UNIT;
    EXPECT_TRUE(listed);
    orv_mc_query_res_free(&qr);
    EXPECT_TRUE(heartbeat_shows(UNIT, true)) << mgr.err();

    /* Stopped: gone from the process and from the heartbeat. */
    orv_mc_unit_stop_rpc_args_v1_t ta = {MC, UNIT, {0, 0}};
    orv_mc_unit_stop_rpc_res_v1_t tr = {};
    ASSERT_EQ(ORV_OK, call(orv_mc_unit_stop_rpc_v1_stub_core, ta, &tr));
    EXPECT_EQ(ORV_MC_E_NOT_LOCAL, client_unit_query(UNIT, &uq));
    EXPECT_TRUE(heartbeat_shows(UNIT, false)) << mgr.err();

    /* A backup enabled, then disabled. */
    orv_mc_backup_enable_rpc_args_v1_t ea = {};
    ea.mc_id = MC;
    ea.mgr_id = BACKUP;
    ea.generation = 1;
    orv_mc_backup_enable_rpc_res_v1_t er = {};
    ASSERT_EQ(ORV_OK, call(orv_mc_backup_enable_rpc_v1_stub_core, ea, &er)) << mgr.err();
    EXPECT_TRUE(heartbeat_shows(BACKUP, false));
    orv_mc_backup_disable_rpc_args_v1_t da = {MC, BACKUP, {0, 0}};
    orv_mc_backup_disable_rpc_res_v1_t dr = {};
    EXPECT_EQ(ORV_OK, call(orv_mc_backup_disable_rpc_v1_stub_core, da, &dr));

    orv_mc_config_reload_rpc_args_v1_t ra = {MC, {0, 4}};
    orv_mc_config_reload_rpc_res_v1_t rr = {};
    EXPECT_EQ(ORV_OK, call(orv_mc_config_reload_rpc_v1_stub_core, ra, &rr));

    /* The statistics of what was asked, as a debug dataset. */
    orv_mc_debug_data_list_rpc_args_v1_t la = {MC};
    orv_mc_debug_data_list_rpc_res_v1_t lr = {};
    ASSERT_EQ(ORV_OK, call(orv_mc_debug_data_list_rpc_v1_stub_core, la, &lr));
    EXPECT_NE(std::string::npos, std::string((const char *)lr.data.data, lr.data.size).find("orv_mgr_mc_op_stats"));
    orv_mc_debug_data_list_rpc_res_v1_t_free(&lr);
    orv_mc_debug_data_read_rpc_args_v1_t rda = {};
    rda.mc_id = MC;
    strcpy(rda.name, "orv_mgr_mc_op_stats");
    orv_mc_debug_data_read_rpc_res_v1_t rdr = {};
    ASSERT_EQ(ORV_OK, call(orv_mc_debug_data_read_rpc_v1_stub_core, rda, &rdr));
    ASSERT_EQ(1120u, rdr.data.size);
    orv_mc_op_stats_t stats;
    orv_mc_op_stats_t_unmarshall(rdr.data.data, &stats);
    orv_mc_debug_data_read_rpc_res_v1_t_free(&rdr);
    EXPECT_EQ(1u, stats.unit_start.started);
    EXPECT_EQ(1u, stats.unit_stop.started);
    EXPECT_EQ(1u, stats.unit_query.started); /* the second found no unit to start on */
    EXPECT_EQ(1u, stats.query.started);
    EXPECT_EQ(1u, stats.backup_enable.started);
    EXPECT_EQ(1u, stats.backup_disable.started);
    EXPECT_EQ(1u, stats.config_reload.started);
    EXPECT_EQ(1u, stats.debug_data_list.started);
    EXPECT_EQ(1u, stats.debug_data_read.started); /* this read itself */
    EXPECT_EQ(1u, stats.unit_start.successful);

    /* The node's stop ends the process. */
    orv_mc_system_stop_rpc_args_v1_t xa = {MC};
    orv_mc_system_stop_rpc_res_v1_t xr = {};
    EXPECT_EQ(ORV_OK, call(orv_mc_system_stop_rpc_v1_stub_core, xa, &xr));
    EXPECT_EQ(0, mgr.wait()) << mgr.err();
    EXPECT_NE(std::string::npos, mgr.err().find("remote system_stop received from")) << mgr.err();
}

} // namespace
