/* A running manager process (orv_sim_mgr) driven through the
 * manager-controller client with a realm manager's credentials: units
 * started, queried and stopped, a backup enabled and disabled, a reload,
 * the operation statistics read back as a debug dataset, the node
 * stopped, which ends the process with 0, a dataset copied offline
 * from its controller to another process's, a unit's log kept across
 * a kill and a restart, and a unit's log mirrored to its backup unit in
 * another process, which keeps every acknowledged record when the
 * primary dies and, when it dies itself, is disabled and reported to the
 * realm manager. */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdio.h>
#include <utility>

#include "common/orv_fileio.h"
#include "kern_log/orv_kern_log.h"
#include "mgr/common/orv_mgr_ft.h"

#include "common/orv_timeout_clock.h"
#include "mgr/common/orv_mgr_mc_req.h"
#include "mgr/common/orv_mgr_mc_svr.h"
#include "mgr/mc/client/orv_mc_client.h"
#include "net/orv_net_mem.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/mgr/proc/orv_sim_mgr_proc_fixture.h"
#include "tests/support/orv_test_thread.h"

namespace orv_sim_mgr_mc_proc_test {

using orv_test_sim_mgr::AVAILABLE;
using orv_test_sim_mgr::HEARTBEAT;
using orv_test_sim_mgr::MC;
constexpr orv_uint64_t UNIT = ((orv_uint64_t)2 << 56) | 2, BACKUP = ((orv_uint64_t)2 << 56) | 3;
/* The controller of a second process. */
constexpr orv_uint64_t PEER = ((orv_uint64_t)11 << 56) | 22;

std::string file_bytes(const std::string &path)
{
    std::string bytes;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
            bytes.append(buf, n);
        fclose(f);
    }
    return bytes;
}

/* The path of a manager's file under a fault-tolerance root. */
std::string ft_file(const std::string &root, orv_uint64_t id, const char *name)
{
    char path[ORV_MGR_FT_PATH_MAX];
    orv_mgr_ft_root_dir_set(root.c_str());
    EXPECT_EQ(ORV_OK, orv_mgr_ft_dir_name(ORV_MGR_FT_KIND_LOG, id, path, sizeof(path)));
    orv_mgr_ft_root_dir_set("");
    return path + std::string("/") + name;
}

class SimMgrMc : public orv_test_sim_mgr::sim_mgr_fixture {
protected:
    orv_rpc_sys_t *sys = nullptr;
    orv_sec_creds_t *creds = nullptr;
    bool mc_client = false;

    void TearDown() override
    {
        if (mc_client)
            orv_mc_client_shutdown();
        if (sys != nullptr)
            orv_rpc_shutdown_subsys(sys);
        if (creds != nullptr)
            orv_sec_release_creds(creds);
        if (mgr.running())
            mgr.kill();
        sim_mgr_fixture::TearDown();
    }
    /* Starts the process and takes a realm manager's credentials. */
    void start_and_bind(const std::vector<std::string> &extra = {})
    {
        start_mgr(extra);
        orv_net_addr_t at = {};
        for (const auto &c : calls(AVAILABLE))
            if (!c.addrs.empty())
                at = c.addrs[0];
        {
            std::lock_guard g(realm.m);
            /* Its units answer at the controller's addresses. */
            for (orv_uint64_t id : {MC, UNIT})
                realm.set_addrs(id, {at});
        }
        ASSERT_NE(0, orv_net_addr_get_port_host_order(&at));
        ASSERT_EQ(ORV_OK, orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys));
        orv_sec_package_t *package = nullptr;
        ASSERT_EQ(ORV_OK, orv_sec_get_package_by_prot(ORV_SEC_PROT_LOOPBACK, &package));
        orv_identity_t who = {};
        who.type = ORV_IDENTITY_TYPE_MGR_ID;
        who.u.mgr_id = ((orv_uint64_t)1 << 56) | 1;
        ASSERT_EQ(ORV_OK, orv_sec_get_creds(package, &who, nullptr, &creds));
        ASSERT_EQ(ORV_OK, orv_mc_client_init());
        mc_client = true;
    }
    /* One synchronous call through the client's wrapper. */
    template <typename A, typename R>
    orv_status_t call(orv_status_t (*wrapper)(ORV_MC_CALL_PARAMS(A, R)), A args, R *res,
                      orv_sec_creds_t *as = nullptr)
    {
        return wrapper(__FILE__, __LINE__, 0, realm_name(), as, 0, nullptr, &args, nullptr, nullptr, nullptr, res);
    }
    template <typename A, typename R> orv_status_t call(orv_status_t (*wrapper)(ORV_MC_CALL_PARAMS(A, R)), A args)
    {
        R res = {};
        return call(wrapper, args, &res, creds);
    }
    bool heartbeat_shows(orv_uint64_t id, bool shown)
    {
        for (int i = 0; i < 600; i++) {
            {
                std::lock_guard g(realm.m);
                const auto &calls = realm.mgmt->mc.calls;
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
        return call(_orv_mc_unit_query, orv_mc_unit_query_args_t{id}, res, creds);
    }
    /* Two nodes, each with its own fault-tolerance root (here, there),
     * the second's controller PEER, which the realm resolves to its
     * address (returned). */
    /* extra: options of this node's manager. */
    orv_net_addr_t start_two_nodes(orv_sim_mgr_proc &peer, const std::string &here, const std::string &there,
                                   const std::vector<std::string> &extra = {})
    {
        const std::string peer_dev = dir.path() + "/peer_dev";
        EXPECT_EQ(ORV_OK, orv_fileio_mkpath(peer_dev.c_str(), ORV_FALSE));
        {
            std::lock_guard g(realm.m);
            realm.mgmt->mc.next_ids = {MC, PEER};
        }
        std::vector<std::string> opts = {"--mgr-ft-dir=" + here};
        opts.insert(opts.end(), extra.begin(), extra.end());
        start_and_bind(opts);
        start_mgr_as(peer, peer_dev, {"--mgr-ft-dir=" + there});
        EXPECT_TRUE(wait_calls(AVAILABLE, 2));
        const orv_net_addr_t peer_at = announced(PEER);
        EXPECT_NE(0, orv_net_addr_get_port_host_order(&peer_at));
        std::lock_guard g(realm.m);
        realm.set_addrs(PEER, {peer_at});
        return peer_at;
    }
    /* UNIT runs here with its backup enabled on the peer (at peer_at):
     * the backup's log opens as a backup, the primary's mirrors to it. */
    void start_mirrored_unit(orv_sim_mgr_proc &peer, orv_net_addr_t peer_at)
    {
        orv_mc_backup_enable_args_t ea = {};
        ea.mc_id = PEER;
        ea.mgr_id = UNIT;
        ea.generation = 1;
        ASSERT_EQ(ORV_OK, call(_orv_mc_backup_enable, ea)) << peer.err();
        ASSERT_TRUE(peer.wait_line("log 200000000000002 mode 2")) << peer.err();
        orv_mc_unit_start_args_t sa = {};
        sa.mc_id = MC;
        sa.mgr_id = UNIT;
        sa.generation = 1;
        sa.backup_mgr_id = PEER;
        ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&sa.backup_addrs, &peer_at));
        orv_mc_unit_start_res_t sr = {};
        const orv_status_t st = call(_orv_mc_unit_start, sa, &sr, creds);
        orv_net_addr_list_free(sa.backup_addrs);
        orv_mc_unit_start_res_free(&sr);
        ASSERT_EQ(ORV_OK, st) << mgr.err() << peer.err();
        ASSERT_TRUE(mgr.wait_line("log 200000000000002 mode 1")) << mgr.err();
    }
    /* A reload needs three of the controller's four request records; a
     * heartbeat or the end of an earlier request may still hold one, and
     * the reload is then refused with 5 until it is back. */
    orv_status_t reload(orv_uint32_t serial)
    {
        orv_status_t st = ORV_OK;
        orv_test_wait_until(
            [&] {
                st = call(_orv_mc_config_reload, orv_mc_config_reload_args_t{MC, {0, serial}});
                return st != ORV_E_NOMEM;
            },
            30);
        return st;
    }
};

TEST_F(SimMgrMc, ARealmManagerDrivesTheProcessThroughItsController)
{
    start_and_bind();
    /* A unit started, seen by unit_query, query and the next heartbeat. */
    orv_mc_unit_start_args_t sa = {};
    sa.mc_id = MC;
    sa.mgr_id = UNIT;
    sa.generation = 1;
    orv_mc_unit_start_res_t sr = {};
    ASSERT_EQ(ORV_OK, call(_orv_mc_unit_start, sa, &sr, creds)) << mgr.err();
    EXPECT_EQ(UNIT, sr.state.mgr_id);
    EXPECT_NE(nullptr, sr.addrs);
    orv_mc_unit_start_res_free(&sr);

    orv_mc_unit_query_res_t uq = {};
    ASSERT_EQ(ORV_OK, client_unit_query(UNIT, &uq)) << mgr.err();
    EXPECT_EQ(UNIT, uq.state.mgr_id);
    EXPECT_EQ(ORV_MGR_UNIT_STATE_RUN, uq.state.unit_state);
    orv_mc_unit_query_res_free(&uq);
    orv_mc_query_res_t qr = {};
    ASSERT_EQ(ORV_OK, call(_orv_mc_query, orv_mc_query_args_t{MC}, &qr, creds));
    bool listed = false;
    for (orv_rpc_arrdim_t i = 0; i < qr.active.size; i++)
        listed = listed || qr.active.data[i].mgr_id == UNIT;
    EXPECT_TRUE(listed);
    orv_mc_query_res_free(&qr);
    EXPECT_TRUE(heartbeat_shows(UNIT, true)) << mgr.err();

    /* Stopped: gone from the process and from the heartbeat. */
    ASSERT_EQ(ORV_OK, call(_orv_mc_unit_stop, orv_mc_unit_stop_args_t{MC, UNIT, {0, 0}}));
    EXPECT_EQ(ORV_MC_E_NOT_LOCAL, client_unit_query(UNIT, &uq));
    EXPECT_TRUE(heartbeat_shows(UNIT, false)) << mgr.err();

    /* A backup enabled, then disabled. */
    orv_mc_backup_enable_args_t ea = {};
    ea.mc_id = MC;
    ea.mgr_id = BACKUP;
    ea.generation = 1;
    ASSERT_EQ(ORV_OK, call(_orv_mc_backup_enable, ea)) << mgr.err();
    EXPECT_TRUE(heartbeat_shows(BACKUP, false));
    EXPECT_EQ(ORV_OK, call(_orv_mc_backup_disable, orv_mc_backup_disable_args_t{MC, BACKUP, {0, 0}})) << mgr.err();

    EXPECT_EQ(ORV_OK, call(_orv_mc_config_reload, orv_mc_config_reload_args_t{MC, {0, 4}})) << mgr.err();

    /* The statistics of what was asked, as a debug dataset. */
    orv_mc_debug_data_list_res_t lr = {};
    ASSERT_EQ(ORV_OK, call(_orv_mc_debug_data_list, orv_mc_debug_data_list_args_t{MC}, &lr, creds));
    EXPECT_NE(std::string::npos, std::string((const char *)lr.data.data, lr.data.size).find("orv_mgr_mc_op_stats"));
    orv_mc_debug_data_list_res_free(&lr);
    orv_mc_debug_data_read_args_t rda = {};
    rda.mc_id = MC;
    strcpy(rda.name, "orv_mgr_mc_op_stats");
    orv_mc_debug_data_read_res_t rdr = {};
    ASSERT_EQ(ORV_OK, call(_orv_mc_debug_data_read, rda, &rdr, creds));
    ASSERT_EQ(1120u, rdr.data.size);
    orv_mc_op_stats_t stats;
    orv_mc_op_stats_t_unmarshall(rdr.data.data, &stats);
    orv_mc_debug_data_read_res_free(&rdr);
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

    /* Without credentials the caller is nobody the controller knows. */
    orv_mc_unit_start_res_t anon = {};
    EXPECT_EQ(ORV_E_MC_REQUESTOR_NOT_MGR, call(_orv_mc_unit_start, sa, &anon));
    orv_mc_unit_start_res_free(&anon);
    orv_mc_system_stop_res_t xr = {};
    EXPECT_EQ(ORV_E_MC_PERMISSION_DENIED, call(_orv_mc_system_stop, orv_mc_system_stop_args_t{MC}, &xr));
    ASSERT_TRUE(mgr.running());

    /* The node's stop ends the process. */
    EXPECT_EQ(ORV_OK, call(_orv_mc_system_stop, orv_mc_system_stop_args_t{MC}));
    EXPECT_EQ(0, mgr.wait()) << mgr.err();
    EXPECT_NE(std::string::npos, mgr.err().find("remote system_stop received from")) << mgr.err();
}

TEST_F(SimMgrMc, AQueryOfAUnitInCreationIsAnsweredAfterItsStart)
{
    start_and_bind({"--create-later-ms=1500"});
    orv_status_t started = 1;
    std::thread starter([&] {
        orv_mc_unit_start_args_t sa = {};
        sa.mc_id = MC;
        sa.mgr_id = UNIT;
        sa.generation = 1;
        orv_mc_unit_start_res_t sr = {};
        started = call(_orv_mc_unit_start, sa, &sr, creds);
        orv_mc_unit_start_res_free(&sr);
    });
    /* Asked while the unit is still being created: the query waits for
     * the start instead of finding a unit in the wrong state. */
    ASSERT_TRUE(mgr.wait_line("creating 200000000000002"));
    orv_mc_unit_query_res_t uq = {};
    EXPECT_EQ(ORV_OK, client_unit_query(UNIT, &uq)) << mgr.err();
    EXPECT_EQ(UNIT, uq.state.mgr_id);
    EXPECT_EQ(ORV_MGR_UNIT_STATE_RUN, uq.state.unit_state);
    orv_mc_unit_query_res_free(&uq);
    starter.join();
    EXPECT_EQ(ORV_OK, started) << mgr.err();
}

TEST_F(SimMgrMc, ADatasetGoesOfflineToAnotherProcessInChunks)
{
    constexpr orv_uint64_t DATASET = ((orv_uint64_t)2 << 56) | 9;
    const std::string here = dir.path() + "/ft_here", there = dir.path() + "/ft_there";
    orv_sim_mgr_proc peer;
    start_two_nodes(peer, here, there);
    ASSERT_FALSE(HasFatalFailure());

    /* 2,500,000 bytes: two full chunks and a half one. */
    const std::string name = ft_file(here, DATASET, "big.log"), arrived = ft_file(there, DATASET, "big.log");
    std::vector<char> bytes(2500000);
    std::mt19937 gen(132);
    for (char &b : bytes)
        b = (char)gen();
    ASSERT_EQ(ORV_OK, orv_fileio_mkpath(name.c_str(), ORV_TRUE));
    FILE *out = fopen(name.c_str(), "wb");
    ASSERT_NE(nullptr, out) << name;
    ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), out));
    fclose(out);

    orv_mc_dataset_offline_send_args_t a = {};
    a.mc_id = MC;
    a.peer_mc_id = PEER;
    a.mgr_id = DATASET;
    a.mem_sizing.realm_clientmode_current = 1;
    ASSERT_EQ(ORV_OK, call(_orv_mc_dataset_offline_send, a)) << mgr.err() << peer.err();

    /* The chunks the peer wrote, as (bytes, offset). */
    std::vector<std::pair<unsigned long, unsigned long>> chunks;
    const std::string log = peer.err();
    for (size_t at = log.find("mc: received "); at != std::string::npos; at = log.find("mc: received ", at + 1)) {
        unsigned long count = 0, offset = 0;
        const size_t in = log.find(" at offset ", at);
        if (sscanf(log.c_str() + at, "mc: received %lu bytes", &count) == 1 && in != std::string::npos &&
            sscanf(log.c_str() + in, " at offset %lu", &offset) == 1)
            chunks.emplace_back(count, offset);
    }
    const std::vector<std::pair<unsigned long, unsigned long>> want = {
        {1000000, 0}, {1000000, 1000000}, {500000, 2000000}};
    EXPECT_EQ(want, chunks) << log;
    FILE *f = fopen(arrived.c_str(), "rb");
    ASSERT_NE(nullptr, f) << arrived;
    std::vector<char> got(bytes.size() + 1);
    got.resize(fread(got.data(), 1, got.size(), f));
    fclose(f);
    EXPECT_TRUE(got == bytes) << "received " << got.size() << " bytes";
    EXPECT_EQ(0, peer.stop()) << peer.err();
}

TEST_F(SimMgrMc, AUnitsLogKeepsItsRecordsAcrossAKillAndARestart)
{
    const std::string ft = dir.path() + "/ft";
    const std::string log = ft_file(ft, UNIT, "sim_test.log");
    auto file = [&] { return file_bytes(log); };
    orv_mc_unit_start_args_t sa = {};
    sa.mc_id = MC;
    sa.mgr_id = UNIT;
    sa.generation = 1;
    for (orv_uint32_t serial : {4u, 5u}) {
        start_and_bind({"--mgr-ft-dir=" + ft});
        orv_mc_unit_start_res_t sr = {};
        ASSERT_EQ(ORV_OK, call(_orv_mc_unit_start, sa, &sr, creds)) << mgr.err();
        orv_mc_unit_start_res_free(&sr);
        ASSERT_EQ(ORV_OK, reload(serial)) << mgr.err();
        ASSERT_TRUE(mgr.wait_line("reload " + std::to_string(serial)));
        mgr.kill();
        /* The record is in the file when the process is gone. */
        EXPECT_NE(std::string::npos, file().find("reload " + std::to_string(serial))) << serial;
        orv_mc_client_shutdown();
        mc_client = false;
        orv_rpc_shutdown_subsys(sys);
        sys = nullptr;
        orv_sec_release_creds(creds);
        creds = nullptr;
    }
    /* The second run reopened the log with the first run's record kept. */
    EXPECT_NE(std::string::npos, file().find("reload 4"));
}

TEST_F(SimMgrMc, AUnitsLogIsMirroredToItsBackupInAnotherProcess)
{
    const std::string here = dir.path() + "/ft_here", there = dir.path() + "/ft_there";
    orv_sim_mgr_proc peer;
    const orv_net_addr_t peer_at = start_two_nodes(peer, here, there);
    ASSERT_FALSE(HasFatalFailure());
    start_mirrored_unit(peer, peer_at);
    ASSERT_FALSE(HasFatalFailure());
    /* Each reload's record is written with confirmation: acknowledged
     * once the backup holds it. */
    for (orv_uint32_t serial : {5u, 6u, 7u})
        ASSERT_EQ(ORV_OK, reload(serial)) << mgr.err() << peer.err();
    mgr.kill();
    const std::string primary = file_bytes(ft_file(here, UNIT, "sim_test.log"));
    const std::string backup = file_bytes(ft_file(there, UNIT, "sim_test.log"));
    for (const char *rec : {"reload 5", "reload 6", "reload 7"})
        EXPECT_NE(std::string::npos, backup.find(rec)) << rec << peer.err();
    /* The same records in the same slots, the header record's generation
     * bump included; the stream header ahead of them is each side's. */
    ASSERT_EQ(primary.size(), backup.size());
    EXPECT_TRUE(primary.substr(16) == backup.substr(16));
    EXPECT_EQ(0, peer.stop()) << peer.err();
}

TEST_F(SimMgrMc, ABackupGoneAtWriteTimeIsDisabledOnceAndReported)
{
    constexpr orv_uint32_t NOTIFY_LOG_STATE_CHANGE = 129;
    const std::string here = dir.path() + "/ft_here", there = dir.path() + "/ft_there";
    {
        /* The report's deadline is the controller's heartbeat interval,
         * half this period: long enough on a loaded machine. */
        std::lock_guard g(realm.m);
        realm.mgmt->mc.realm_period = realm.mgmt->mc.period = realm.mgmt->mc.grace = {30, 0};
    }
    orv_sim_mgr_proc peer;
    /* A refused connection to the backup is tried again until the
     * mirroring call's deadline: 3 s here instead of 15 (the mirrored
     * write before the loss meets it on a loaded machine too). */
    const orv_net_addr_t peer_at = start_two_nodes(peer, here, there, {"--mirror-timeout-s=3"});
    ASSERT_FALSE(HasFatalFailure());
    start_mirrored_unit(peer, peer_at);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(ORV_OK, reload(5)) << mgr.err();
    peer.kill();
    auto reports = [&] {
        std::lock_guard g(realm.m);
        std::vector<orv_rm_control_notify_log_state_change_rpc_args_v1_t> v;
        for (const auto &r : realm.mgmt->requests)
            if (r.fn == NOTIFY_LOG_STATE_CHANGE && r.payload.size() >= 36) {
                orv_rm_control_notify_log_state_change_rpc_args_v1_t a = {};
                orv_rm_control_notify_log_state_change_rpc_args_v1_t_unmarshall(r.payload.data(), &a);
                v.push_back(a);
            }
        return v;
    };
    /* The write fails for the backup once the mirroring call gives up
     * (about 3 s), and so does the reload; the backup is disabled and the
     * realm manager told of the local state. */
    EXPECT_EQ(ORV_KERN_LOG_E_NO_BACKUP, reload(6)) << mgr.err();
    for (int i = 0; i < 1200 && reports().empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto got = reports();
    ASSERT_EQ(1u, got.size()) << mgr.err();
    EXPECT_EQ(UNIT, got[0].mgr_id);
    EXPECT_EQ(1u, (unsigned)got[0].log_state); /* backup disabled */
    EXPECT_NE(std::string::npos, mgr.err().find("failed to transmit updates to the backup")) << mgr.err();
    /* A later failing write reports nothing more. */
    EXPECT_EQ(ORV_KERN_LOG_E_NO_BACKUP, reload(7));
    EXPECT_EQ(1u, reports().size());
}

} // namespace orv_sim_mgr_mc_proc_test
