/*
 * The programs' file-manager calls: the hundred profiles with the
 * management set's sixteen, the call timing statistics and their dataset,
 * the version rules of the wrappers and their down-rev counter, all 82
 * wrappers refusing once the client is down, and every management wrapper
 * over the bind cache and a loopback file manager (plain and packed,
 * synchronous and asynchronous), with the caller's context id kept; the
 * bindings the bind cache hands out with both sets' tables until unbound.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tests/support/orv_test_clicall_trace.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_timeout_clock.h"
#include "debug/orv_debug_data.h"
#include "fs/fm/client/orv_fm_ops_rpc.h"
#include "fs/fm/client/user/orv_fm_client_calls_user_all.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_rts_config.h"
#include "common/orv_trace.h"
#include "gen_cli/orv_gen_cli_trace.h"
#include "sim/realm/fm/orv_sim_fm.h"
#include "tests/support/orv_test_log.h"
#include "tests/fs/fm/common/orv_fm_test_no_rm.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_fm_client_user_calls_test {

// Copies the word out, so neither the alignment nor the type of the record matters. The tests use
// it on results, where offset 0 holds the version that answered and offset 4 the status.
orv_uint32_t word(const void *rec, size_t off)
{
    orv_uint32_t w;
    memcpy(&w, static_cast<const char *>(rec) + off, sizeof(w));
    return w;
}

// Tests of the client without a file manager behind it: they look at tables and statistics, or at
// calls that end before anything is sent.
class FmUserCalls : public ::testing::Test {
protected:
    orv_test_fm::no_rm_client no_rm_; /* no realm here */
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_fm_client_init()); }
    void TearDown() override
    {
        // Tests here add starts and stops of their own, so the teardown goes by the client's state
        // and not by the one start in SetUp.
        while (orv_fm_client_check_initted())
            orv_fm_client_shutdown();
    }
    // Gives a record's place as a byte offset into the statistics block, which can then be
    // compared with the layout worked out from the operation's slot.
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
        // In the list above both arrays have become pointers and lost their lengths, so the count
        // is picked by comparing the pointer.
        size_t n = table == orv_fm_client_ops ? ORV_FM_CLIENT_OP_COUNT : ORV_FM_MGR_CLIENT_OP_COUNT;
        for (size_t i = 0; i < n; i++) {
            const orv_fm_client_op_t &op = table[i];
            for (orv_uint32_t v = 1; v <= op.newest; v++) {
                const orv_gen_cli_call_profile_t *p = orv_gen_cli_call_profile_get(&orv_fm_gen_cli, op.opset, op.key, v);
                ASSERT_NE(nullptr, p) << op.name << " v" << v;
                // The insertion fails if two operations or versions share a profile, so the 100
                // counted at the end are distinct ones.
                EXPECT_TRUE(seen.insert(p).second) << op.name << " v" << v;
                EXPECT_STREQ(op.name, p->op_name);
                // An operation has three timing records of 56 bytes, 168 in all: the call, the
                // bind cache and the RPC. Lookup, slot 19, has them at 3192, 3248 and 3304.
                EXPECT_EQ(168u * op.slot, timing_offset(p->timing_stat_call)) << op.name;
                EXPECT_EQ(168u * op.slot + 56, timing_offset(p->timing_stat_bindcache)) << op.name;
                EXPECT_EQ(168u * op.slot + 112, timing_offset(p->timing_stat_rpc)) << op.name;
                EXPECT_EQ(orv_fm_client_call_timing_stats_lock_proc, p->timing_stat_lock_proc);
                EXPECT_EQ(orv_fm_client_call_timing_stats_unlock_proc, p->timing_stat_unlock_proc);
                EXPECT_EQ(&orv_fm_client_call_timing_stats_lock, p->timing_stat_arg);
                EXPECT_EQ(4u * op.slot, p->version_table_slot) << op.name;
                EXPECT_EQ(&orv_fm_client_simple_call_stats.calls[op.slot].downgrades, p->downgrade_counter);
                // The operation's key sits above the 16 bits of the event: lookup, key 84, gives
                // 0x540229.
                EXPECT_EQ((op.key << 16) | 0x229, p->trace_events[7]) << op.name << ": DONE_SYNC";
            }
        }
    }
    EXPECT_EQ(100u, seen.size());

    const orv_gen_cli_call_profile_t *lookup4 = orv_gen_cli_call_profile_get(&orv_fm_gen_cli, 1, 84, 4);
    ASSERT_NE(nullptr, lookup4);
    EXPECT_STREQ("lookup", lookup4->op_name);
    ASSERT_NE(nullptr, lookup4->piggyback_get_r_cap);
    // A piggy-backed request has a version of its own: lookup at 4 carries the capability request
    // at 5.
    EXPECT_EQ(5u, lookup4->piggyback_get_r_cap->index.call_vers);
    const orv_gen_cli_call_profile_t *debug2 = orv_gen_cli_call_profile_get(&orv_fm_gen_cli, 26, 113, 2);
    ASSERT_NE(nullptr, debug2);
    EXPECT_STREQ("debug", debug2->op_name);
    // Debug's newest version is 2, so one past it has no profile.
    EXPECT_EQ(nullptr, orv_gen_cli_call_profile_get(&orv_fm_gen_cli, 26, 113, 3));
    EXPECT_EQ(nullptr, orv_gen_cli_call_profile_get(&orv_fm_gen_cli, 1, 113, 1)) << "debug is the management set's";
}

TEST_F(FmUserCalls, ManagementProfilesRetriesAndRetryTokens)
{
    for (const auto &op : orv_fm_mgr_client_ops)
        for (orv_uint32_t v = 1; v <= op.newest; v++) {
            const orv_gen_cli_call_profile_t *p = orv_gen_cli_call_profile_get(&orv_fm_gen_cli, 26, op.key, v);
            ASSERT_NE(nullptr, p) << op.name;
            // The two root creations are the exceptions that must not be sent again after a
            // network failure. The loopback test of the retries shows the effect.
            bool root = strcmp(op.name, "dir_create_realm_root") == 0 || strcmp(op.name, "dir_create_volume_root") == 0;
            EXPECT_EQ(root ? 0u : 1u, p->rebind_on_network_failure) << op.name;
            EXPECT_EQ(strcmp(op.name, "debug") == 0 ? 1u : 0u, p->has_request_context) << op.name;
            EXPECT_EQ(ORV_GEN_CLI_TARGET_MGR_ID, p->target_kind);
            // The status is the second word of a management result, behind the version; the
            // loopback tests read it at this offset without knowing the type.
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
    // A pattern other than zero, so a record left out by the reset shows up.
    memset(&st, 0x5a, sizeof(st));
    orv_fm_client_call_timing_stats_t_zero(&st, sizeof(st));
    for (const orv_opstat_t &t : st.timings) {
        EXPECT_EQ(0u, t.started);
        EXPECT_EQ(0u, t.successful);
        EXPECT_EQ(0u, t.cumulative_unsuccessful);
    }
    // 6887 is one byte short of the structure's 6888. The assertion ends the process, so this runs
    // in a child of its own.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_fm_client_call_timing_stats_t_zero(&st, 6887);
        },
        "size == sizeof\\(\\*st\\)");
}

TEST_F(FmUserCalls, DatasetsUnderTheClientsNames)
{
    // The sizes follow from the layouts: 41 slots of 8 bytes make 328, and 41 operations with
    // three 56-byte records make 6888.
    struct {
        const char *name;
        orv_rpc_arrdim_t size;
    } const sets[] = {{"fm_client_simple_call_stats", 328}, {"fm_client_call_timing_stats", 6888}};
    for (const auto &s : sets) {
        void *data = nullptr;
        orv_rpc_arrdim_t size = 0;
        ASSERT_EQ(ORV_OK, orv_debug_data_read(0, s.name, &data, &size)) << s.name;
        EXPECT_EQ(s.size, size) << s.name;
        // The read hands over a buffer that the caller has to free, with the size that was
        // returned.
        orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_fm_client_shutdown();
    void *data = nullptr;
    orv_rpc_arrdim_t size = 0;
    orv_status_t st = orv_debug_data_read(0, "fm_client_call_timing_stats", &data, &size);
    EXPECT_NE(ORV_OK, st) << "the dataset goes with the client";
    // Reached with data only if the expectation above failed; the buffer would leak otherwise.
    if (st == ORV_OK)
        orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
}

/* A default RPC timeout below 300 seconds is raised; a longer one stays. */
TEST_F(FmUserCalls, DefaultRpcTimeoutIsAtLeastFiveMinutes)
{
    // The timeout is taken over when the client starts, so the fixture's start has to be undone
    // before the setting is changed.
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
    // Put back while RPC is still held up by this test's own start, so later tests find the old
    // setting.
    orv_rpc_global_params.rpc_timeout_length = saved;
    orv_rpc_shutdown();
}

/* The version rules before anything is sent, through management and
 * file-manager wrappers alike. */
TEST_F(FmUserCalls, VersionRangesAndRefusals)
{
    // Debug is used because its newest version is small: with 2 as the limit, a minimum of 3 is
    // out of range already.
    orv_fm_debug_args_t args{};
    orv_fm_debug_res_t res;
    orv_timespec_t past{};
    auto debug = [&](orv_uint32_t lo, orv_uint32_t hi, orv_fm_debug_res_t *r) {
        return _orv_fm_debug(__FILE__, __LINE__, 0, nullptr, lo, hi, nullptr, 0, nullptr, &past, &args,
                             orv_completion_t{}, r);
    };
    struct {
        // A maximum of 0 means the newest, so (3, 0) is 3 to 2. In (3, 9) the maximum is cut down
        // to 2, which leaves an empty range again. (2, 1) is within the versions but upside down.
        orv_uint32_t lo, hi;
    } const bad[] = {{3, 0}, {3, 2}, {2, 1}, {3, 9}};
    for (const auto &b : bad) {
        memset(&res, 0xcc, sizeof(res));
        EXPECT_EQ(ORV_FM_CLIENT_E_BAD_VERSION, debug(b.lo, b.hi, &res)) << b.lo << "-" << b.hi;
        EXPECT_EQ(0u, res.version);
        // The refusal is in the return value alone. The result has been prepared for a call by
        // then, with version 0 and a status of in progress, so a caller must not go by the result
        // here.
        EXPECT_EQ(ORV_FM_CLIENT_E_IN_PROGRESS, res.status) << b.lo << "-" << b.hi;
    }
    // A missing result has a status of its own, and is refused although the version range is good.
    EXPECT_EQ(ORV_FM_CLIENT_E_NO_RES, debug(0, 0, nullptr));
    orv_fm_client_simple_call_stats_t s;
    orv_fm_client_simple_call_stats_get(&s);
    // Refused calls do not count as down-rev calls, although (2, 1) asked for a maximum below the
    // newest.
    for (orv_uint32_t i = 0; i < 41; i++)
        EXPECT_EQ(0u, s.calls[i].downrev_calls) << i;

    orv_fm_client_shutdown();
    memset(&res, 0xcc, sizeof(res));
    EXPECT_EQ(ORV_E_NOT_INITTED, debug(0, 0, &res));
    // With the client down the wrapper returns before it touches the result, unlike the refused
    // ranges above, which write to it.
    EXPECT_EQ(0xccccccccu, res.status);
    orv_fm_config_get_args_t cargs{};
    orv_fm_config_get_res_t cres;
    memset(&cres, 0xcc, sizeof(cres));
    EXPECT_EQ(ORV_E_NOT_INITTED, _orv_fm_config_get(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr,
                                                    &past, &cargs, orv_completion_t{}, &cres));
    // The record has no arguments and no deadline, and its result belongs to another operation.
    // That does no harm because the state of the client is checked first.
    orv_gen_cli_packed_call_t pc{};
    pc.res = &cres;
    EXPECT_EQ(ORV_E_NOT_INITTED, _orv_fm_volume_flush_dirs_packed(&pc));
    EXPECT_EQ(0xccccccccu, cres.status);
}

/* All 82 wrappers, plain and packed: each refuses before the client is up. */
struct wrapper_row {
    const char *name;
    // The result is passed as void * so that wrappers with different record types fit in one
    // table.
    orv_status_t (*plain)(void *res);
    orv_status_t (*packed)(orv_gen_cli_packed_call_t *pc);
};
// Passes null for the arguments and the deadline, so the row is good only for a wrapper that
// returns before it reads them, as one does when the client is down.
#define FM_PLAIN(op)                                                                                               \
    [](void *r) {                                                                                                  \
        return _orv_fm_##op(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,           \
                            orv_completion_t{}, static_cast<orv_fm_##op##_res_t *>(r));                            \
    }
// The same for an operation with a piggy-backed capability request: one more null for its
// arguments and one for its result.
#define FM_PLAIN_R(op)                                                                                             \
    [](void *r) {                                                                                                  \
        return _orv_fm_##op(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr,  \
                            orv_completion_t{}, static_cast<orv_fm_##op##_res_t *>(r), nullptr);                   \
    }
#define ROW(op) wrapper_row{#op, FM_PLAIN(op), _orv_fm_##op##_packed}
#define ROW_R(op) wrapper_row{#op, FM_PLAIN_R(op), _orv_fm_##op##_packed}
// The rows are in the order of the operations' slots, from 0 for cancel_all_callbacks: config_get
// is 3, dir_create_volume_root 10 and lookup 19, the numbers used with the statistics in this
// file.
const wrapper_row all_wrappers[] = {
    ROW(cancel_all_callbacks), ROW(cancel_callback), ROW(cancel_callback_multi), ROW(config_get), ROW(debug),
    ROW(dir_batch_sync_all), ROW(dir_check), ROW(dir_compact), ROW_R(dir_create), ROW(dir_create_realm_root),
    ROW(dir_create_volume_root), ROW(dir_delete), ROW(dir_delete_volume_root), ROW(dir_flush_for_fsrc),
    ROW(dir_update_ent_map_hint),
    wrapper_row{"file_create",
                [](void *r) {
                    // Written out because file_create takes two piggy-backed requests, so it has
                    // two further argument and result pointers and neither macro fits.
                    return _orv_fm_file_create(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, orv_completion_t{},
                                               static_cast<orv_fm_file_create_res_t *>(r), nullptr, nullptr);
                },
                _orv_fm_file_create_packed},
    ROW_R(file_create_special), ROW(file_delete), ROW(id_identity_translate), ROW_R(lookup),
    ROW(notify_new_volume_info), ROW(notify_ogroup_deleted), ROW(obj_attrs_updated), ROW(obj_end_write),
    ROW(obj_get_r_capability), ROW(obj_link), ROW(obj_recall_caps), ROW(obj_report_io_error),
    ROW(obj_report_parity), ROW(obj_setattr), ROW(obj_start_write), ROW(obj_update_map_hint),
    ROW(obj_update_parent_info), ROW(ogroup_info_get), ROW(readdir), ROW(rename), ROW(renew_callback),
    ROW(set_defer_delete_enable), ROW(set_defer_dir_write_enable), ROW(userquota_get), ROW(volume_flush_dirs),
};
#undef ROW_R
#undef ROW
#undef FM_PLAIN_R
#undef FM_PLAIN
// 41 operations in two forms make the 82 wrappers; a row that is dropped or doubled stops the
// build.
static_assert(sizeof(all_wrappers) / sizeof(all_wrappers[0]) == 41);

/* Two starts and one stop leave the client up; the second stop brings it
 * down, and then every wrapper answers 2 and leaves its result alone. */
TEST_F(FmUserCalls, AfterTheLastShutdownEveryWrapperAnswers2)
{
    // The second start, after the one in SetUp.
    ASSERT_EQ(ORV_OK, orv_fm_client_init());
    orv_fm_client_shutdown();
    EXPECT_TRUE(orv_fm_client_check_initted());
    EXPECT_EQ(1u, orv_fm_client_is_initted.load());
    orv_fm_client_shutdown();
    EXPECT_FALSE(orv_fm_client_check_initted());
    EXPECT_EQ(0u, orv_fm_client_is_initted.load());
    alignas(16) unsigned char res[4096];
    for (const auto &w : all_wrappers) {
        memset(res, 0xcc, sizeof(res));
        EXPECT_EQ(ORV_E_NOT_INITTED, w.plain(res)) << w.name;
        orv_gen_cli_packed_call_t pc{};
        pc.res = res;
        // A pointer that must not be followed: the wrapper has to clear it even when it refuses,
        // so a caller does not find an old op there.
        pc.op = reinterpret_cast<orv_gen_cli_op_t *>(0x1);
        EXPECT_EQ(ORV_E_NOT_INITTED, w.packed(&pc)) << w.name << " packed";
        EXPECT_EQ(nullptr, pc.op) << w.name;
        EXPECT_EQ(0xccccccccu, word(res, 0)) << w.name;
        EXPECT_EQ(0xccccccccu, word(res, 4)) << w.name;
    }
}

/* A call whose arguments cannot be converted ends before anything is
 * sent, with the conversion's status, and its timing record counts it as
 * started and unsuccessful. */
TEST_F(FmUserCalls, ArgumentsThatCannotBeConvertedEndTheCallsTiming)
{
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    set.type = ORV_STOR_OBJ_TYPE_OBJ;
    // Fills in an entry of version 1, which is what the set really holds throughout the test.
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_get(&set.u.obj.fs_ace.v1));
    set.u.obj.fs_ace_vers = 2; /* a version the conversion refuses */
    orv_fm_dir_create_volume_root_args_t args{};
    // The manager type goes in the top byte. Without it the call would be refused as not meant for
    // a file manager, before the conversion is reached.
    args.mgr_id = (orv_uint64_t)ORV_FM_CLIENT_MGR_TYPE << 56 | 1;
    args.attrs = &set;
    orv_fm_dir_create_volume_root_res_t res{};
    orv_timespec_t d; /* nothing may wait for it */
    orv_timeout_gettime(&d);
    d.ts_sec += 1;
    orv_status_t st = _orv_fm_dir_create_volume_root(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, &d,
                                                     &args, orv_completion_t{}, &res);
    // The exact status is left to the conversion. What matters is that it is an error, that it is
    // not the network's, and that the result carries the same one.
    EXPECT_NE(ORV_OK, st);
    EXPECT_NE(ORV_FM_CLIENT_E_NETWORK, st) << "the call went out";
    EXPECT_EQ(st, res.status);
    // Slot 10, with three records to an operation: 30 times the whole call, 31 the bind cache and
    // 32 the RPC. That 31 was not started shows that the call ended before binding.
    const orv_opstat_t &call = orv_fm_client_call_timing_stats.timings[3 * 10];
    EXPECT_EQ(1u, call.started);
    EXPECT_EQ(0u, call.successful);
    EXPECT_EQ(1u, call.unsuccessful);
    EXPECT_EQ(0u, orv_fm_client_call_timing_stats.timings[3 * 10 + 1].started) << "nothing was bound";

    /* A refusal of the set-up (not a file manager) is the result's too. */
    args.mgr_id = 1;
    EXPECT_EQ(ORV_FM_CLIENT_E_NOT_FM, _orv_fm_dir_create_volume_root(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr,
                                                                      0, nullptr, &d, &args, orv_completion_t{}, &res));
    EXPECT_EQ(ORV_FM_CLIENT_E_NOT_FM, res.status);
    // Back to the version the set was filled as, so that the free deals with what is really in it.
    set.u.obj.fs_ace_vers = 1;
    orv_sm_attr_set_free(&set);
}

/* ---- over the bind cache and a loopback file manager -------------------- */

constexpr orv_uint64_t FM1 = 0x0400000000000011ull;

/* One management wrapper, typed, in both forms. */
struct mgr_case {
    const char *name;
    orv_uint16_t fn; /* the newest version's procedure */
    orv_uint32_t newest;
    // Arguments and result are untyped here; the lambda in the macro below casts them back to the
    // operation's own records.
    orv_status_t (*plain)(orv_timespec_t *deadline, void *args, orv_completion_t c, void *res);
    orv_status_t (*packed)(orv_gen_cli_packed_call_t *pc);
};
// The version range is passed as 0 and 0, which lets the call use the newest version. The fn given
// here is the procedure expected for that version.
#define MGR_CASE(op, fn, newest)                                                                                   \
    mgr_case                                                                                                       \
    {                                                                                                              \
        #op, fn, newest,                                                                                           \
            [](orv_timespec_t *d, void *a, orv_completion_t c, void *r) {                                          \
                return _orv_fm_##op(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, d,                   \
                                    static_cast<orv_fm_##op##_args_t *>(a), c, static_cast<orv_fm_##op##_res_t *>(r)); \
            },                                                                                                     \
            _orv_fm_##op##_packed                                                                                  \
    }
// 15 operations, of which debug has two versions, give the 16 management profiles. Later tests
// take rows 0, 2 and 3 by index, so a new row belongs at the end.
const mgr_case mgr_cases[] = {
    MGR_CASE(config_get, 126, 1),
    MGR_CASE(debug, 113, 2),
    MGR_CASE(dir_batch_sync_all, 111, 1),
    MGR_CASE(dir_create_realm_root, 134, 1),
    MGR_CASE(dir_create_volume_root, 133, 1),
    MGR_CASE(dir_delete_volume_root, 106, 1),
    MGR_CASE(dir_flush_for_fsrc, 132, 1),
    MGR_CASE(notify_new_volume_info, 129, 1),
    MGR_CASE(notify_ogroup_deleted, 102, 1),
    MGR_CASE(obj_attrs_updated, 115, 1),
    MGR_CASE(obj_recall_caps, 127, 1),
    MGR_CASE(obj_update_parent_info, 100, 1),
    MGR_CASE(set_defer_delete_enable, 109, 1),
    MGR_CASE(set_defer_dir_write_enable, 110, 1),
    MGR_CASE(volume_flush_dirs, 135, 1),
};
#undef MGR_CASE

/* Big enough for any management record; the manager id first. */
struct alignas(16) record_buf {
    // Zeroed, with the manager id copied to the front, it serves as the arguments of any operation
    // in the table.
    unsigned char bytes[4096];
};

// Waits for one asynchronous call. It lives on the caller's stack, so the caller has to wait
// before it returns.
struct completion_wait {
    std::atomic<int> fired{0};
    // Starts as all ones, so a call that does not complete cannot look like a success.
    std::atomic<orv_status_t> status{0xffffffffu};
    // The result's type is unknown here, so the status is copied from its second word.
    static void done(char *res, void *d, void *)
    {
        auto *w = static_cast<completion_wait *>(d);
        orv_uint32_t st;
        memcpy(&st, res + 4, sizeof(st));
        w->status = (orv_status_t)st;
        // Goes up last: a waiter that sees the count may then read the status.
        w->fired++;
    }
    bool wait()
    {
        // Polls in steps of a millisecond, up to 60000 times, so a lost completion fails the test
        // after about a minute and does not hang it.
        for (int i = 0; i < 60000 && fired.load() == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Compares with 1 and not with more than 0, so a second completion that has come in by now
        // is a failure too.
        return fired.load() == 1;
    }
};

// Puts a loopback file manager behind a loopback realm, so that the wrappers go the whole way
// through the bind cache and over RPC.
class FmUserLoopback : public orv_rm_loopback::fixture {
protected:
    orv_sim_fm_t fm;
    // Tells TearDown whether there is a start to undo. A test that stops the client itself has to
    // clear it, and set it again after a new start.
    bool fm_started = false;

    void shape() override
    {
        ASSERT_EQ(ORV_OK, fm.start());
        // The port is known only once the file manager has started, so its address is given to the
        // realm afterwards.
        realm.set_addrs(FM1, {orv_sim_loopback(fm.port())});
    }
    void SetUp() override
    {
        orv_rm_loopback::fixture::SetUp();
        // A fatal failure in the base's SetUp returns from that function only; without this check
        // the client would be started on a half-built realm.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ORV_OK, orv_fm_client_init());
        fm_started = true;
    }
    void TearDown() override
    {
        // Taken down from the caller's side: first the client, then the file manager it talks to,
        // then the realm.
        if (fm_started)
            orv_fm_client_shutdown();
        fm.stop();
        orv_rm_loopback::fixture::TearDown();
    }
    static orv_timespec_t *in_60s(orv_timespec_t *d)
    {
        // Deadlines are absolute times on the timeout clock, so this is worked out anew for each
        // call.
        orv_timeout_gettime(d);
        d->ts_sec += 60;
        return d;
    }
    static void release(const mgr_case &c, void *res)
    {
        // Debug is the one operation in the table whose result is freed here.
        if (strcmp(c.name, "debug") == 0)
            orv_fm_debug_res_free(static_cast<orv_fm_debug_res_t *>(res));
    }
    /* One call of c in the given form; its status as the caller finally
     * sees it (the completion's for an asynchronous call). */
    orv_status_t call(const mgr_case &c, bool packed, bool async, record_buf *res)
    {
        record_buf args{};
        // Management arguments begin with the manager id, so the same eight bytes address the file
        // manager for whichever operation is called.
        memcpy(args.bytes, &FM1, sizeof(FM1));
        memset(res, 0, sizeof(*res));
        orv_timespec_t d;
        completion_wait w;
        // The result type is given as char, so one completion procedure does for every record. An
        // empty completion makes the call synchronous.
        orv_completion_t comp = async ? orv_completion_res<char>(completion_wait::done, &w, nullptr)
                                      : orv_completion_t{};
        orv_status_t st;
        if (packed) {
            orv_gen_cli_packed_call_t pc{};
            pc.args = args.bytes;
            pc.res = res->bytes;
            pc.deadline = in_60s(&d);
            pc.completion = comp;
            st = c.packed(&pc);
        } else {
            st = c.plain(in_60s(&d), args.bytes, comp, res->bytes);
        }
        if (!async)
            return st;
        // The start reports only that the call is under way. The wait below also keeps d, w and
        // the arguments alive until the completion has run.
        EXPECT_EQ(ORV_E_IN_PROGRESS, st) << c.name;
        EXPECT_TRUE(w.wait()) << c.name;
        return w.status.load();
    }
};

TEST_F(FmUserLoopback, EveryManagementWrapperPlainAndPackedSyncAndAsync)
{
    // Counts on across the loops: 15 operations, two forms and two ways make 60 calls, and each
    // must add exactly one request.
    size_t sent = 0;
    for (const auto &c : mgr_cases)
        for (bool packed : {false, true})
            for (bool async : {false, true}) {
                record_buf res;
                orv_status_t st = call(c, packed, async, &res);
                std::string how = std::string(c.name) + (packed ? " packed" : " plain") + (async ? " async" : " sync");
                EXPECT_EQ(ORV_OK, st) << how;
                // The result's first word is the version used: 2 for debug and 1 for the others.
                EXPECT_EQ(c.newest, word(res.bytes, 0)) << how << ": the version that answered";
                EXPECT_EQ(0u, word(res.bytes, 4)) << how;
                release(c, res.bytes);
                // The list keeps growing over the test, so the last entry is the request just
                // made.
                auto reqs = fm.requests();
                ASSERT_EQ(++sent, reqs.size()) << how;
                EXPECT_EQ(26u, reqs.back().opset) << how;
                EXPECT_EQ(c.fn, reqs.back().fn) << how;
            }
}

/* A network failure: the realm-root creation is not retried (15017), an
 * operation that allows retries binds again and succeeds. */
TEST_F(FmUserLoopback, RetriesDisallowedForTheRootCreations)
{
    orv_sim_fm_answer_t lost;
    // The failure is put into the status of the RPC reply and not into the operation's result,
    // which is what makes it a network failure to the caller.
    lost.reply_status = 2301;
    const mgr_case *root = nullptr, *attrs = nullptr;
    for (const auto &c : mgr_cases) {
        if (strcmp(c.name, "dir_create_realm_root") == 0)
            root = &c;
        if (strcmp(c.name, "obj_attrs_updated") == 0)
            attrs = &c;
    }
    record_buf res;
    fm.script({lost});
    EXPECT_EQ(ORV_FM_CLIENT_E_NO_RETRIES, call(*root, false, false, &res));
    EXPECT_EQ((orv_uint32_t)ORV_FM_CLIENT_E_NO_RETRIES, word(res.bytes, 4));
    // One request in all: the lost one was not followed by another.
    EXPECT_EQ(1u, fm.requests().size());
    fm.script({lost});
    EXPECT_EQ(ORV_OK, call(*attrs, false, false, &res));
    // Three in all: the root creation's one, then the lost request and its repetition. The script
    // held a single answer, so the repetition succeeds.
    EXPECT_EQ(3u, fm.requests().size());
}

/* One successful call: its operation's three timing records read started
 * 1, successful 1, in the dataset too; every other record is zero. */
TEST_F(FmUserLoopback, OneCallOneTimingOfEachStep)
{
    record_buf res;
    ASSERT_EQ(ORV_OK, call(mgr_cases[0], false, false, &res)); /* config_get, ordinal 3 */
    void *data = nullptr;
    orv_rpc_arrdim_t size = 0;
    ASSERT_EQ(ORV_OK, orv_debug_data_read(0, "fm_client_call_timing_stats", &data, &size));
    // The copy below takes sizeof(st) bytes from the buffer, so a wrong size has to end the test
    // first.
    ASSERT_EQ(6888u, size);
    orv_fm_client_call_timing_stats_t st;
    memcpy(&st, data, sizeof(st));
    orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
    for (orv_uint32_t i = 0; i < 123; i++) {
        // Slot 3 owns the records 9, 10 and 11, the numbers that give 3 when divided by 3.
        bool mine = i / 3 == 3;
        EXPECT_EQ(mine ? 1u : 0u, st.timings[i].started) << i;
        EXPECT_EQ(mine ? 1u : 0u, st.timings[i].successful) << i;
        EXPECT_EQ(0u, st.timings[i].unsuccessful) << i;
    }
}

/* The caller's context id survives a synchronous call, failed or not; a
 * thread without one still has none. */
TEST_F(FmUserLoopback, TheCallersContextIdIsPutBack)
{
    orv_sim_fm_answer_t lost;
    lost.reply_status = 2301;
    const mgr_case &root = mgr_cases[3];
    // The row is taken by index; this catches a change in the order of the table.
    ASSERT_STREQ("dir_create_realm_root", root.name);
    record_buf res;
    // The root creation is not retried, so one lost reply is enough to make the call fail.
    struct {
        bool fail;
    } const cases[] = {{false}, {true}};
    for (const auto &k : cases) {
        orv_thread_ctxid_set(0x1234);
        if (k.fail)
            fm.script({lost});
        orv_status_t st = call(root, false, false, &res);
        EXPECT_EQ(k.fail ? ORV_FM_CLIENT_E_NO_RETRIES : ORV_OK, st);
        // Set to another value first, so the id compared below is the one that was read back.
        orv_thread_ctxid_t id = 0;
        orv_thread_ctxid_get(&id);
        EXPECT_EQ(0x1234u, id) << (k.fail ? "failed" : "successful");
    }
    // Clears the id of the test's own thread, which the tests after this one run on as well.
    orv_thread_ctxid_set(0);
    // A new thread has no context id yet. Starting from 7 shows that the read really writes the 0.
    std::thread t([&] {
        orv_thread_ctxid_t id = 7;
        orv_thread_ctxid_get(&id);
        EXPECT_EQ(0u, id);
        record_buf r;
        EXPECT_EQ(ORV_OK, call(mgr_cases[2], false, false, &r));
        orv_thread_ctxid_get(&id);
        EXPECT_EQ(0u, id);
    });
    t.join();
}

/* The instance's call records go to a buffer of their own while a test
 * runs with the given sets. */
struct instance_trace : orv_test_clicall_trace {
    // Has the name of the base's function and hides it, filling in the file-manager instance's
    // trace control. It can be called without an object.
    static void activate(orv_uint32_t id, const orv_trace_set_t &sets)
    {
        orv_test_clicall_trace::activate(&orv_fm_gen_cli.trace_ctrl, id, sets);
    }
    explicit instance_trace(const orv_trace_set_t &sets) : orv_test_clicall_trace(&orv_fm_gen_cli.trace_ctrl, sets, 4242) {}
};

// A synchronous lookup with its capability request. It goes through the typed wrapper, since the
// table above holds management operations only.
orv_status_t lookup_call(orv_uint64_t mgr)
{
    orv_fm_lookup_args_t args{};
    args.target_mgr = mgr;
    memcpy(&args.name, "f", 2);
    orv_fm_obj_get_r_capability_args_t rcap{};
    orv_fm_lookup_res_t res{};
    orv_fm_obj_get_r_capability_res_t rcap_res{};
    orv_timespec_t d;
    orv_timeout_gettime(&d);
    d.ts_sec += 60;
    orv_status_t st = _orv_fm_lookup(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, &d, &args, &rcap,
                                     orv_completion_t{}, &res, &rcap_res);
    // Runs after a failed call as well; the record was zeroed at the start, so it has defined
    // contents in either case.
    orv_fm_obj_get_r_capability_res_free(&rcap_res);
    return st;
}

// Built as the profiles build their trace events: the key 84 above the number for the synchronous
// end.
constexpr orv_uint32_t LOOKUP_DONE_SYNC = 84u << 16 | 0x229;

/* Lookup's own bit (64 + 84) traces its successful synchronous end once,
 * as a success record with status 0. */
TEST_F(FmUserLoopback, LookupsOwnBitTracesItsSynchronousEnd)
{
    orv_trace_set_t sets{};
    // Bit 148 is bit 20 of word 2, since 148 = 2 * 64 + 20.
    sets.words[148 / 64] = 1ull << (148 % 64);
    instance_trace t(sets);
    ASSERT_EQ(ORV_OK, lookup_call(FM1));
    auto recs = t.records_of(LOOKUP_DONE_SYNC);
    ASSERT_EQ(1u, recs.size());
    // For this event the code tells the outcome: START goes with a success here, while the failed
    // call in the next test leaves END.
    EXPECT_EQ((orv_uint32_t)ORV_TRACE_CLICALL_START, recs[0].code);
    EXPECT_EQ(0u, recs[0].status);
}

/* Level bit 0x10 alone: the failed call is traced, the successful one not. */
TEST_F(FmUserLoopback, FailuresAloneUnderTheFailureLevel)
{
    orv_trace_set_t sets{};
    sets.words[0] = 0x10;
    instance_trace t(sets);
    ASSERT_EQ(ORV_OK, lookup_call(FM1));
    // Checked before the second call, so the one record found later belongs to the failure.
    EXPECT_TRUE(t.records_of(LOOKUP_DONE_SYNC).empty());
    orv_sim_fm_answer_t refused;
    refused.res_status = 14001;
    fm.script({refused});
    EXPECT_NE(ORV_OK, lookup_call(FM1));
    auto recs = t.records_of(LOOKUP_DONE_SYNC);
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ((orv_uint32_t)ORV_TRACE_CLICALL_END, recs[0].code);
    EXPECT_EQ(14001u, recs[0].status);
}

/* Records that cannot be inserted are logged once per hundred. */
TEST_F(FmUserLoopback, TraceInsertionFailuresAreLoggedOncePerHundred)
{
    orv_trace_set_t sets{};
    sets.words[0] = 0x13;
    instance_trace::activate(0x7ffffff0u, sets); /* no such buffer */
    // The count belongs to the whole process. From 0, the 250 failures get the numbers 0 to 249.
    orv_clicall_trace_insert_failure_count = 0;
    {
        orv_test_log_capture log;
        for (int i = 0; i < 250; i++)
            orv_gen_cli_trace_simple(&orv_fm_gen_cli, ORV_TRACE_CLICALL_END, LOOKUP_DONE_SYNC, nullptr, 15021,
                                     __LINE__);
        std::vector<std::string> lines;
        // Other parts may log as well, so only the lines about the insertion are kept.
        for (const auto &e : log.syslog())
            if (e.text.find("clicall: trace insertion failure") != std::string::npos)
                lines.push_back(e.text);
        // The numbers 0, 100 and 200 are logged, which makes 3 lines for 250 failures.
        ASSERT_EQ(3u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find("(# 0)"));
        EXPECT_NE(std::string::npos, lines[1].find("(# 100)"));
        EXPECT_NE(std::string::npos, lines[2].find("(# 200)"));
    }
    // Tracing was turned on by the static call, with no object to end it, so it has to be turned
    // off by hand.
    orv_trace_module_disable_external(&orv_fm_gen_cli.trace_ctrl);
}

/* What the unbinding of one binding did to each set's table: seen by
 * deregistrations put in place of the sets' own, which they call. */
struct dereg_watch {
    // Index 0 stands for operation set 1 and index 1 for set 26 in all four arrays.
    orv_rpc_deregistration_fun_t real[2] = {};
    std::atomic<int> ran[2] = {};
    bool had[2] = {}, gone[2] = {};
};
// Global, because a deregistration gets only the system and the binding and could not find it
// otherwise.
dereg_watch watched;
// The set's code and the index are template arguments, so each set gets a function of its own with
// the plain signature that the binding's table wants.
template <int code, int i> orv_status_t watching_dereg(orv_rpc_sys_t *sys, orv_rpc_binding_t *b)
{
    // Looks at the table before and after the real procedure: it has to be there first and gone
    // afterwards.
    watched.had[i] = b->call_table[code] != nullptr;
    orv_status_t rc = watched.real[i](sys, b);
    watched.gone[i] = b->call_table[code] == nullptr;
    // Goes up last, so the test finds had and gone filled in once it sees the count.
    watched.ran[i]++;
    return rc;
}

/* A binding the bind cache hands out for a file manager carries both
 * operation sets' tables, and its unbinding takes both away. */
TEST_F(FmUserLoopback, BindingsCarryBothOperationSetsUntilUnbound)
{
    orv_rm_bindcache_res_t b{};
    orv_uint64_t target[ORV_GEN_CLI_TARGET_WORDS] = {FM1};
    orv_timespec_t d;
    ASSERT_EQ(ORV_OK, orv_gen_cli_call_bindcache_get_by_mgrid(0, nullptr, target, in_60s(&d), orv_completion_t{}, &b));
    ASSERT_EQ(ORV_OK, b.status);
    orv_rpc_binding_t *rb = b.binding;
    ASSERT_NE(nullptr, rb);
    // Held while the binding's pointers are read and exchanged, so the RPC runtime does not see
    // them half changed.
    orv_rpc_lock();
    EXPECT_NE(nullptr, rb->call_table[1]);
    EXPECT_EQ(&orv_rpc_opset_fm_mgr_call_table, rb->call_table[26]);
    ASSERT_NE(nullptr, rb->deregistration[1]);
    ASSERT_NE(nullptr, rb->deregistration[26]);
    // Both real procedures are saved before the watching ones go in, as those call through here.
    watched.real[0] = rb->deregistration[1];
    watched.real[1] = rb->deregistration[26];
    watched.ran[0] = watched.ran[1] = 0;
    rb->deregistration[1] = watching_dereg<1, 0>;
    rb->deregistration[26] = watching_dereg<26, 1>;
    orv_rpc_unlock();
    // Gives the binding back as one that is not to be used again, which leads to its unbinding.
    EXPECT_EQ(ORV_OK, orv_gen_cli_call_bindcache_deprecate_release_normal(&b, nullptr));
    // The unbinding may finish on another thread after the release has returned, so the counts are
    // polled, for about a minute at most.
    for (int i = 0; i < 60000 && (watched.ran[0] == 0 || watched.ran[1] == 0); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 2; i++) {
        // Exactly one run for each set: a second would mean that its table was taken away twice.
        EXPECT_EQ(1, watched.ran[i].load()) << "set " << (i ? 26 : 1);
        EXPECT_TRUE(watched.had[i]) << "set " << (i ? 26 : 1);
        EXPECT_TRUE(watched.gone[i]) << "set " << (i ? 26 : 1);
    }
}

/* The wrappers' choice of versions, as the packed record shows it, and the
 * down-rev counter in the bytes of "fm_client_simple_call_stats": only a
 * maximum below an operation's newest version counts, in its ordinal's
 * first word (lookup, ordinal 19: offset 152); a refused range counts
 * nothing and looks no profile up. */
TEST_F(FmUserLoopback, VersionChoicesAndTheDownRevCounter)
{
    struct {
        const char *what;
        bool readdir;
        orv_uint32_t lo, hi;
        orv_status_t want;
        orv_uint32_t lowest, highest;
        // Lookup is slot 19 and a slot has 8 bytes, so its first word is at 19 * 8 = 152. Readdir
        // with a maximum of 1 counts nothing, because 1 is its newest version.
        int counted_at; /* -1: nothing counted */
    } const cases[] = {
        {"(0, 0) is 1 to the newest", false, 0, 0, ORV_OK, 1, 7, -1},
        {"a maximum of 1 runs both profiles at 1", false, 0, 1, ORV_OK, 1, 1, 152},
        {"readdir's only version", true, 0, 1, ORV_OK, 1, 1, -1},
        {"a maximum above the newest is clamped", false, 2, 12, ORV_OK, 2, 7, -1},
        {"a minimum above the newest", false, 8, 0, ORV_FM_CLIENT_E_BAD_VERSION, 8, 7, -1},
        {"a range upside down", false, 3, 2, ORV_FM_CLIENT_E_BAD_VERSION, 3, 2, -1},
    };
    // Reads the dataset by its name and copies it, so the buffer can be freed at once and two
    // states can be compared.
    auto stats = [] {
        void *data = nullptr;
        orv_rpc_arrdim_t size = 0;
        EXPECT_EQ(ORV_OK, orv_debug_data_read(0, "fm_client_simple_call_stats", &data, &size));
        std::vector<unsigned char> bytes(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
        orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
        return bytes;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> before = stats();
        ASSERT_EQ(328u, before.size());
        orv_fm_lookup_args_t la{};
        la.target_mgr = FM1;
        memcpy(&la.name, "f", 2);
        orv_fm_readdir_args_t ra{};
        ra.target_mgr = FM1;
        orv_fm_lookup_res_t lres;
        orv_fm_readdir_res_t rres;
        // The filling shows that a refused call writes its version of 0; readdir is not refused in
        // any case here, so its result starts as zero.
        memset(&lres, 0xcc, sizeof(lres));
        memset(&rres, 0, sizeof(rres));
        orv_timespec_t d;
        orv_gen_cli_packed_call_t pc{};
        pc.vers_min = c.lo;
        pc.vers_max = c.hi;
        pc.deadline = in_60s(&d);
        // The cast gives both arms of the choice the type void *, which the packed record takes.
        pc.args = c.readdir ? static_cast<void *>(&ra) : &la;
        pc.res = c.readdir ? static_cast<void *>(&rres) : &lres;
        orv_status_t st = c.readdir ? _orv_fm_readdir_packed(&pc) : _orv_fm_lookup_packed(&pc);
        EXPECT_EQ(c.want, st);
        // The chosen range is left in the record even when it is refused: (8, 0) reads 8 to 7.
        EXPECT_EQ(c.lowest, pc.vers_lowest);
        EXPECT_EQ(c.highest, pc.vers_highest);
        if (c.want == ORV_OK) {
            ASSERT_NE(nullptr, pc.profile_min);
            ASSERT_NE(nullptr, pc.profile_max);
            EXPECT_EQ(c.lowest, pc.profile_min->index.call_vers);
            EXPECT_EQ(c.highest, pc.profile_max->index.call_vers);
            // The file manager accepts the newest version offered, so the answer comes from the
            // top of the range.
            EXPECT_EQ(c.highest, word(pc.res, 0)) << "the version that answered";
            EXPECT_EQ(0u, word(pc.res, 4));
        } else {
            // The record started out zeroed, and a refused range leaves both profiles unset.
            EXPECT_EQ(nullptr, pc.profile_min);
            EXPECT_EQ(nullptr, pc.profile_max);
            EXPECT_EQ(0u, word(pc.res, 0));
            EXPECT_EQ((orv_uint32_t)ORV_FM_CLIENT_E_IN_PROGRESS, word(pc.res, 4));
        }
        if (c.readdir)
            orv_fm_readdir_res_free(&rres);
        std::vector<unsigned char> after = stats();
        ASSERT_EQ(328u, after.size());
        // Goes through all 82 words of the dataset, so a count that lands in another slot, or in
        // the downgrades beside it, is found too.
        for (size_t off = 0; off < after.size(); off += 4) {
            orv_uint32_t grew = word(after.data(), off) - word(before.data(), off);
            EXPECT_EQ((int)off == c.counted_at ? 1u : 0u, grew) << "offset " << off;
        }
    }
}

/* A lookup without its capability request still sends the request's part
 * (zeroed) and decodes the answer's, which nobody asked for and which is
 * released: synchronously and with a completion, the lookup succeeds. */
TEST_F(FmUserLoopback, ALookupWithoutItsCapabilityRequestSucceeds)
{
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        orv_fm_lookup_args_t args{};
        args.target_mgr = FM1;
        memcpy(&args.name, "f", 2);
        orv_fm_lookup_res_t res{};
        orv_timespec_t d;
        completion_wait w;
        orv_completion_t c = async ? orv_completion_res<char>(completion_wait::done, &w, nullptr) : orv_completion_t{};
        // Both capability pointers are null here, the arguments and the result.
        orv_status_t st = _orv_fm_lookup(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, in_60s(&d), &args,
                                         nullptr, c, &res, nullptr);
        if (async) {
            ASSERT_EQ(ORV_E_IN_PROGRESS, st);
            ASSERT_TRUE(w.wait());
            // From here on the asynchronous case is judged by the completion's status, just as the
            // synchronous one is by its return value.
            st = w.status.load();
        }
        EXPECT_EQ(ORV_OK, st);
        // The field is the result's first word, which holds the version after a call; 7 is
        // lookup's newest.
        EXPECT_EQ(7u, res.zero) << "the version that answered";
        EXPECT_EQ(ORV_OK, res.status);
    }
}

/* The stop takes both sets' registrations off the bind cache; when they
 * are gone already, it logs a line for each and stops all the same, and
 * the next start registers both again. */
TEST_F(FmUserLoopback, AStopWhoseRegistrationsAreGoneLogsEach)
{
    // Takes both registrations away behind the client's back, so that its own stop finds nothing
    // to remove.
    ASSERT_EQ(ORV_OK,
              orv_rm_client_deregister_registration_proc(ORV_FM_CLIENT_MGR_TYPE, orv_rpc_opset_fm_registration));
    ASSERT_EQ(ORV_OK,
              orv_rm_client_deregister_registration_proc(ORV_FM_CLIENT_MGR_TYPE, orv_rpc_opset_fm_mgr_registration));
    {
        orv_test_log_capture cap;
        orv_fm_client_shutdown();
        // Cleared right after the stop, so that a failing assertion further down does not make
        // TearDown stop the client a second time.
        fm_started = false;
        EXPECT_FALSE(orv_fm_client_check_initted());
        for (const char *line : {"fm_client: cannot deregister ORV_MGR_FM (fm) opset from RM: ",
                                 "fm_client: cannot deregister ORV_MGR_FM (fm_mgr) opset from RM: "}) {
            int found = 0;
            for (const auto &e : cap.syslog())
                found += e.text.find(line) == 0;
            EXPECT_EQ(1, found) << line;
        }
    }
    ASSERT_EQ(ORV_OK, orv_fm_client_init());
    fm_started = true;
    record_buf res;
    // A management call that succeeds shows that the new start put the management set's
    // registration back, since its request goes out through that set's table.
    EXPECT_EQ(ORV_OK, call(mgr_cases[0], false, false, &res));
}

} // namespace orv_fm_client_user_calls_test
