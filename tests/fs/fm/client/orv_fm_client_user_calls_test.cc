/*
 * The programs' file-manager calls: the hundred profiles with the
 * management set's sixteen, the call timing statistics and their dataset,
 * the version rules of the wrappers, and every management wrapper over the
 * bind cache and a loopback file manager (plain and packed, synchronous
 * and asynchronous), with the caller's context id kept.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include <unistd.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_timeout_clock.h"
#include "debug/orv_debug_data.h"
#include "fs/fm/client/user/orv_fm_client_calls_user_all.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/rts/orv_rpc_rts_config.h"
#include "sim/realm/fm/orv_sim_fm.h"
#include "tests/fs/fm/common/orv_fm_test_no_rm.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace {

class FmUserCalls : public ::testing::Test {
protected:
    orv_test_fm::no_rm_client no_rm_; /* no realm here */
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_fm_client_init()); }
    void TearDown() override
    {
        while (orv_fm_client_check_initted())
            orv_fm_client_shutdown();
    }
    static size_t timing_offset(const orv_opstat_t *t)
    {
        return (size_t)(reinterpret_cast<const char *>(t) -
                        reinterpret_cast<const char *>(&orv_fm_client_call_timing_stats));
    }
};

TEST_F(FmUserCalls, HundredProfilesEachWithItsOperationsTimingRecords)
{
    std::set<const orv_gen_cli_call_profile_t *> seen;
    for (const orv_fm_client_op_t *table : {orv_fm_client_ops, orv_fm_mgr_client_ops}) {
        size_t n = table == orv_fm_client_ops ? ORV_FM_CLIENT_OP_COUNT : ORV_FM_MGR_CLIENT_OP_COUNT;
        for (size_t i = 0; i < n; i++) {
            const orv_fm_client_op_t &op = table[i];
            for (orv_uint32_t v = 1; v <= op.newest; v++) {
                const orv_gen_cli_call_profile_t *p = orv_gen_cli_call_profile_get(&orv_fm_gen_cli, op.opset, op.key, v);
                ASSERT_NE(nullptr, p) << op.name << " v" << v;
                EXPECT_TRUE(seen.insert(p).second) << op.name << " v" << v;
                EXPECT_STREQ(op.name, p->op_name);
                EXPECT_EQ(168u * op.slot, timing_offset(p->timing_stat_call)) << op.name;
                EXPECT_EQ(168u * op.slot + 56, timing_offset(p->timing_stat_bindcache)) << op.name;
                EXPECT_EQ(168u * op.slot + 112, timing_offset(p->timing_stat_rpc)) << op.name;
                EXPECT_EQ(orv_fm_client_call_timing_stats_lock_proc, p->timing_stat_lock_proc);
                EXPECT_EQ(orv_fm_client_call_timing_stats_unlock_proc, p->timing_stat_unlock_proc);
                EXPECT_EQ(&orv_fm_client_call_timing_stats_lock, p->timing_stat_arg);
                EXPECT_EQ(4u * op.slot, p->version_table_slot) << op.name;
                EXPECT_EQ(&orv_fm_client_simple_call_stats.calls[op.slot].downgrades, p->downgrade_counter);
                EXPECT_EQ((op.key << 16) | 0x229, p->trace_events[7]) << op.name << ": DONE_SYNC";
            }
        }
    }
    EXPECT_EQ(100u, seen.size());

    const orv_gen_cli_call_profile_t *lookup4 = orv_gen_cli_call_profile_get(&orv_fm_gen_cli, 1, 84, 4);
    ASSERT_NE(nullptr, lookup4);
    EXPECT_STREQ("lookup", lookup4->op_name);
    ASSERT_NE(nullptr, lookup4->piggyback_get_r_cap);
    EXPECT_EQ(5u, lookup4->piggyback_get_r_cap->index.call_vers);
    const orv_gen_cli_call_profile_t *debug2 = orv_gen_cli_call_profile_get(&orv_fm_gen_cli, 26, 113, 2);
    ASSERT_NE(nullptr, debug2);
    EXPECT_STREQ("debug", debug2->op_name);
    EXPECT_EQ(nullptr, orv_gen_cli_call_profile_get(&orv_fm_gen_cli, 26, 113, 3));
    EXPECT_EQ(nullptr, orv_gen_cli_call_profile_get(&orv_fm_gen_cli, 1, 113, 1)) << "debug is the management set's";
}

TEST_F(FmUserCalls, ManagementProfilesRetriesAndRetryTokens)
{
    for (const auto &op : orv_fm_mgr_client_ops)
        for (orv_uint32_t v = 1; v <= op.newest; v++) {
            const orv_gen_cli_call_profile_t *p = orv_gen_cli_call_profile_get(&orv_fm_gen_cli, 26, op.key, v);
            ASSERT_NE(nullptr, p) << op.name;
            bool root = strcmp(op.name, "dir_create_realm_root") == 0 || strcmp(op.name, "dir_create_volume_root") == 0;
            EXPECT_EQ(root ? 0u : 1u, p->rebind_on_network_failure) << op.name;
            EXPECT_EQ(strcmp(op.name, "debug") == 0 ? 1u : 0u, p->has_request_context) << op.name;
            EXPECT_EQ(ORV_GEN_CLI_TARGET_MGR_ID, p->target_kind);
            EXPECT_EQ(4u, p->res_status_offset);
            EXPECT_EQ(nullptr, p->piggyback_get_r_cap);
            EXPECT_EQ(nullptr, p->addr_fill_proc);
        }
    /* The file-manager set retries everywhere. */
    for (const auto &op : orv_fm_client_ops)
        EXPECT_EQ(1u, orv_fm_client_profile(&op, 1)->rebind_on_network_failure) << op.name;
}

TEST_F(FmUserCalls, TimingZeroResetsEveryRecordAndInsistsOnTheSize)
{
    orv_fm_client_call_timing_stats_t st;
    memset(&st, 0x5a, sizeof(st));
    orv_fm_client_call_timing_stats_t_zero(&st, sizeof(st));
    for (const orv_opstat_t &t : st.timings) {
        EXPECT_EQ(0u, t.started);
        EXPECT_EQ(0u, t.successful);
        EXPECT_EQ(0u, t.cumulative_unsuccessful);
    }
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_fm_client_call_timing_stats_t_zero(&st, 6887);
        },
        "size == sizeof\\(\\*st\\)");
}

TEST_F(FmUserCalls, DatasetsUnderTheClientsNames)
{
    struct {
        const char *name;
        orv_rpc_arrdim_t size;
    } const sets[] = {{"fm_client_simple_call_stats", 328}, {"fm_client_call_timing_stats", 6888}};
    for (const auto &s : sets) {
        void *data = nullptr;
        orv_rpc_arrdim_t size = 0;
        ASSERT_EQ(ORV_OK, orv_debug_data_read(0, s.name, &data, &size)) << s.name;
        EXPECT_EQ(s.size, size) << s.name;
        orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_fm_client_shutdown();
    void *data = nullptr;
    orv_rpc_arrdim_t size = 0;
    orv_status_t st = orv_debug_data_read(0, "fm_client_call_timing_stats", &data, &size);
    EXPECT_NE(ORV_OK, st) << "the dataset goes with the client";
    if (st == ORV_OK)
        orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
}

/* A default RPC timeout below 300 seconds is raised; a longer one stays. */
TEST_F(FmUserCalls, DefaultRpcTimeoutIsAtLeastFiveMinutes)
{
    orv_fm_client_shutdown();
    ASSERT_EQ(ORV_OK, orv_rpc_init()); /* keeps RPC (and its settings) up in between */
    orv_uint32_t saved = orv_rpc_global_params.rpc_timeout_length;
    struct {
        orv_uint32_t rpc, client;
    } const cases[] = {{60, 300}, {600, 600}};
    for (const auto &c : cases) {
        orv_rpc_global_params.rpc_timeout_length = c.rpc;
        ASSERT_EQ(ORV_OK, orv_fm_client_init());
        EXPECT_EQ(c.client, orv_fm_gen_cli.default_rpc_timeout.ts_sec) << c.rpc;
        EXPECT_EQ(0u, orv_fm_gen_cli.default_rpc_timeout.ts_nsec);
        orv_fm_client_shutdown();
    }
    orv_rpc_global_params.rpc_timeout_length = saved;
    orv_rpc_shutdown();
}

/* The version rules before anything is sent, through management and
 * file-manager wrappers alike. */
TEST_F(FmUserCalls, VersionRangesAndRefusals)
{
    orv_fm_debug_args_t args{};
    orv_fm_debug_res_t res;
    orv_timespec_t past{};
    auto debug = [&](orv_uint32_t lo, orv_uint32_t hi, orv_fm_debug_res_t *r) {
        return _orv_fm_debug(__FILE__, __LINE__, 0, nullptr, lo, hi, nullptr, 0, nullptr, &past, &args,
                             orv_completion_t{}, r);
    };
    struct {
        orv_uint32_t lo, hi;
    } const bad[] = {{3, 0}, {3, 2}, {2, 1}, {3, 9}};
    for (const auto &b : bad) {
        memset(&res, 0xcc, sizeof(res));
        EXPECT_EQ(ORV_FM_CLIENT_E_BAD_VERSION, debug(b.lo, b.hi, &res)) << b.lo << "-" << b.hi;
        EXPECT_EQ(0u, res.version);
        EXPECT_EQ(ORV_FM_CLIENT_E_IN_PROGRESS, res.status) << b.lo << "-" << b.hi;
    }
    EXPECT_EQ(ORV_FM_CLIENT_E_NO_RES, debug(0, 0, nullptr));
    orv_fm_client_simple_call_stats_t s;
    orv_fm_client_simple_call_stats_get(&s);
    for (orv_uint32_t i = 0; i < 41; i++)
        EXPECT_EQ(0u, s.calls[i].downrev_calls) << i;

    orv_fm_client_shutdown();
    memset(&res, 0xcc, sizeof(res));
    EXPECT_EQ(ORV_E_NOT_INITTED, debug(0, 0, &res));
    EXPECT_EQ(0xccccccccu, res.status);
    orv_fm_config_get_args_t cargs{};
    orv_fm_config_get_res_t cres;
    memset(&cres, 0xcc, sizeof(cres));
    EXPECT_EQ(ORV_E_NOT_INITTED, _orv_fm_config_get(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr,
                                                    &past, &cargs, orv_completion_t{}, &cres));
    orv_gen_cli_packed_call_t pc{};
    pc.res = &cres;
    EXPECT_EQ(ORV_E_NOT_INITTED, _orv_fm_volume_flush_dirs_packed(&pc));
    EXPECT_EQ(0xccccccccu, cres.status);
}

} // namespace
