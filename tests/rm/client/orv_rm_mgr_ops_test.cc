/* The realm-management operation set (11) and set 0's configuration-
 * database versions: the call table, the registration procedures, the stub
 * cores' refusals, and every version called synchronously and
 * asynchronously through its stub core on a loopback realm manager, with
 * the replies' failure paths and the configuration database it serves. */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "common/orv_codec.h"
#include "common/orv_mem.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "rm/client/orv_rm_mgr_ops_rpc.h"
#include "rm/client/orv_rm_ops_rpc.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "rpc/api/orv_rpc_init.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_stub_call.h"

namespace orv_rm_mgr_ops_test {

using namespace orv_rm_loopback;
using namespace orv_test_stub;

/* Slot order, as the call table holds them: operation, version, procedure,
 * request size of a fixed argument record (0: variable); V: a variable
 * result record. */
#define ORV_MGR_OPS(F, V) \
    F(brick_remove, 1, 210, 40) \
    F(brick_grant_addr, 1, 296, 0) \
    V(brick_lookup, 1, 298, 164) \
    V(brick_list_per_chunk_fast, 1, 264, 52) \
    F(brick_reinit, 1, 209, 56) \
    V(snapshot_create, 1, 137, 0) \
    F(snapshot_delete, 1, 138, 20) \
    V(snapshot_get_clones, 1, 120, 20) \
    F(control_obtain_mgr_id, 1, 305, 44) \
    F(control_system_available, 1, 306, 0) \
    F(control_heartbeat, 1, 266, 0) \
    F(control_system_stop, 1, 38, 16) \
    F(control_set_mgr_flags, 1, 41, 24) \
    F(vsm_restart, 1, 170, 24) \
    F(realm_state_set, 1, 15, 12) \
    F(brick_request_poll, 1, 239, 16) \
    V(get_ogrp_working_keys, 1, 11, 0) \
    V(get_dev_keys, 1, 12, 0) \
    V(change_ogrp_working_keys, 1, 13, 0) \
    F(volume_create, 1, 308, 0) \
    F(volume_update, 1, 301, 0) \
    F(volume_update_multi, 1, 300, 0) \
    V(volume_get, 1, 309, 24) \
    V(volume_list_per_chunk_fast, 1, 310, 28) \
    F(volume_delete, 1, 51, 12) \
    F(brickset_create, 1, 252, 148) \
    F(brickset_get, 1, 253, 16) \
    F(brickset_delete, 1, 57, 12) \
    F(brickset_merge, 1, 203, 28) \
    F(brickset_update, 1, 254, 160) \
    F(shelf_update, 1, 198, 212) \
    V(shelf_get, 1, 267, 40) \
    F(fsrc_complete, 1, 87, 48) \
    F(fsrc_mark, 1, 63, 40) \
    F(add_rm, 1, 64, 40) \
    F(drop_rm, 1, 65, 16) \
    V(blob_get, 1, 70, 40) \
    F(blob_set, 1, 71, 0) \
    F(blob_delete, 1, 304, 44) \
    F(backup_dbs, 1, 69, 1032) \
    F(realm_state_get, 1, 307, 8) \
    F(realm_state_get, 2, 293, 8) \
    V(vsmdb_get, 1, 268, 16) \
    V(vsmdb_get_ids_for_brick, 1, 79, 40) \
    F(brick_jettison, 1, 91, 44) \
    F(control_move_service, 1, 96, 56) \
    V(brickset_list_per_chunk_fast, 1, 255, 24) \
    V(shelf_list_per_chunk_fast, 1, 200, 48) \
    F(volume_rename, 1, 121, 1036) \
    V(volpath_get, 1, 122, 12) \
    F(volpath_update, 1, 123, 0) \
    F(control_notify_log_state_change, 1, 129, 36) \
    F(control_move_backup, 1, 131, 56) \
    F(debug_hook, 1, 132, 520) \
    F(debug_hook, 2, 299, 0) \
    V(vsm_list_per_chunk_fast, 1, 269, 24) \
    F(control_drain_blade, 1, 135, 44) \
    F(vsm_delete, 1, 136, 20) \
    V(brick_get, 1, 270, 40) \
    F(ogroup_info_get, 1, 143, 12) \
    V(clientmode_set, 1, 147, 16) \
    V(addr_alias_get, 1, 271, 8) \
    F(addr_alias_set, 1, 272, 0) \
    F(statd_state_get, 1, 157, 20) \
    F(statd_state_set, 1, 158, 20) \
    V(statd_mon_list_per_chunk_fast, 1, 273, 44) \
    F(statd_mon_set, 1, 274, 0) \
    F(mount_add, 1, 275, 0) \
    F(mount_del, 1, 276, 0) \
    V(mount_list_per_chunk_fast, 1, 277, 0) \
    F(brick_flags_update, 1, 164, 0) \
    F(vsm_create, 1, 165, 60) \
    V(ogroup_info_list_per_chunk_fast, 1, 169, 24) \
    F(realm_set_desired_ure_mode, 1, 188, 12) \
    F(debug_brick_poll_result_set, 1, 182, 172) \
    V(brick_update, 1, 278, 0) \
    F(brick_activate, 1, 202, 0) \
    F(rehome_realm_root, 1, 242, 28) \
    F(brick_exhume, 1, 256, 40) \
    F(serialgen, 1, 219, 12) \
    F(realm_log_sizing_set, 1, 220, 12) \
    F(realm_log_sizing_define, 1, 283, 416) \
    F(realm_log_sizing_get, 1, 284, 12) \
    F(userquota_set, 1, 223, 0) \
    V(userquota_list_per_chunk_fast, 1, 224, 132) \
    V(userquota_get, 1, 225, 56) \
    F(sweeper_kick, 1, 226, 16) \
    F(datacc_set_error_counts, 1, 281, 64) \
    F(datacc_get_error_counts, 1, 282, 20) \
    F(volume_metalog_mark_missed_records_by_fm, 1, 290, 16) \
    F(realm_mem_sizing_define, 1, 285, 872) \
    F(realm_mem_sizing_get, 1, 286, 12) \
    F(realm_mem_sizing_set, 1, 287, 12) \
    F(zombie_action_done, 1, 257, 0) \
    F(volume_retry_recon, 1, 248, 12) \
    F(recon_abandon, 1, 249, 40) \
    V(zombie_list_per_chunk_fast, 1, 250, 52) \
    F(zombie_action_set, 1, 251, 0) \
    F(userquota_report_log_lost, 1, 297, 16)

struct mgr_case {
    const char *name;
    orv_uint32_t set, slot;
    orv_uint16_t fn;
    size_t area;
    bool var_res;
    const orv_rpc_gen_op_t *op;
    size_t offset; /* of its asynchronous entry in its set's call table */
    orv_status_t (*call)(orv_rpc_binding_t *, done_rec *, const void *, void *, orv_rpc_sequence_number_t *);
    void (*free)(void *);
};

#define ORV_MGR_CASE(set, table, op, v, fn, area, var, free)                                                       \
    mgr_case{"orv_rm_" #op "_rpc_v" #v, set, 0, fn, area, var, &orv_rm_##op##_rpc_v##v##_op,                        \
             offsetof(table, orv_rm_##op##_rpc_v##v), call<&orv_rm_##op##_rpc_v##v##_stub_core, free>,            \
             free_res<free, orv_rm_##op##_rpc_res_v##v##_t>},
#define ORV_MGR_F(op, v, fn, area) ORV_MGR_CASE(11, orv_rpc_opset_rm_mgr_call_table_t, op, v, fn, area, false, nullptr)
#define ORV_MGR_V(op, v, fn, area)                                                                                 \
    ORV_MGR_CASE(11, orv_rpc_opset_rm_mgr_call_table_t, op, v, fn, area, true, &orv_rm_##op##_rpc_res_v##v##_t_free)

const std::vector<mgr_case> &cases()
{
    static const std::vector<mgr_case> all = [] {
        std::vector<mgr_case> v = {
            ORV_MGR_OPS(ORV_MGR_F, ORV_MGR_V)
            ORV_MGR_CASE(0, orv_rpc_opset_rm_call_table_t, configdb_delete, 1, 206, 0, false, nullptr)
            ORV_MGR_CASE(0, orv_rpc_opset_rm_call_table_t, configdb_get, 1, 6, 0, true,
                         &orv_rm_configdb_get_rpc_res_v1_t_free)
            ORV_MGR_CASE(0, orv_rpc_opset_rm_call_table_t, configdb_set, 1, 207, 0, false, nullptr)
        };
        for (auto &c : v)
            c.slot = (orv_uint32_t)(c.offset / (2 * sizeof(void *)));
        return v;
    }();
    return all;
}

const mgr_case &named(const char *name)
{
    for (const auto &c : cases())
        if (strcmp(c.name, name) == 0)
            return c;
    ADD_FAILURE() << name;
    return cases()[0];
}

/* Both versions of debug_hook and of realm_state_get share the newer
 * one's procedure as their call index. */
orv_uint32_t call_index(orv_uint16_t fn) { return fn == 132 ? 299 : fn == 307 ? 293 : fn; }
orv_uint32_t version_of(const char *name) { return (orv_uint32_t)(strrchr(name, 'v')[1] - '0'); }

/* The call table's shape and the procedures of the table in slot order. */
static_assert(offsetof(orv_rpc_opset_rm_mgr_call_table_t, orv_rm_debug_hook_rpc_v1) == 53 * 2 * sizeof(void *));
static_assert(offsetof(orv_rpc_opset_rm_mgr_call_table_t, orv_rm_debug_hook_rpc_v2) == 54 * 2 * sizeof(void *));
static_assert(offsetof(orv_rpc_opset_rm_mgr_call_table_t, orv_rm_realm_state_get_rpc_v1) == 40 * 2 * sizeof(void *));
static_assert(offsetof(orv_rpc_opset_rm_mgr_call_table_t, orv_rm_realm_state_get_rpc_v2) == 41 * 2 * sizeof(void *));
static_assert(offsetof(orv_rpc_opset_rm_mgr_call_table_t, orv_rm_userquota_report_log_lost_rpc_v1_sync) ==
              (98 * 2 + 1) * sizeof(void *));
static_assert(offsetof(orv_rpc_opset_rm_mgr_call_table_t, dummy) == 99 * 2 * sizeof(void *));

TEST(rm_mgr_ops, TheTableInSlotOrderWithItsProceduresAndRequestSizes)
{
    orv_test_runtime_start();
    const auto &all = cases();
    ASSERT_EQ(102u, all.size());
    EXPECT_EQ(99u, orv_rpc_opset_rm_mgr_desc.nops);
    EXPECT_EQ(11u, (orv_uint32_t)orv_rpc_opset_rm_mgr_desc.code);
    std::vector<bool> seen(400, false);
    int fixed_args = 0, fixed_res = 0;
    for (size_t i = 0; i < 99; i++) {
        const mgr_case &c = all[i];
        EXPECT_EQ(i, c.slot) << c.name;
        EXPECT_STREQ(c.name, c.op->call_name);
        EXPECT_EQ(c.fn, c.op->fn) << c.name;
        EXPECT_EQ(1, c.op->hdr_version) << c.name;
        ASSERT_TRUE(c.fn >= 11 && c.fn <= 310) << c.name;
        EXPECT_FALSE(seen[c.fn]) << c.name;
        seen[c.fn] = true;
        const orv_codec_desc_t *in = c.op->ins[0], *out = c.op->outs[0];
        EXPECT_EQ(c.area, in->otw_size) << c.name; /* fixed: the request's size; variable: 0 */
        EXPECT_EQ(c.var_res, out->otw_size == 0) << c.name;
        fixed_args += in->otw_size != 0;
        fixed_res += out->otw_size != 0;
        if (c.area != 0) {
            sample s(in, 0);
            EXPECT_EQ(c.area, s.wire.size()) << c.name;
        }
    }
    EXPECT_EQ(75, fixed_args);
    EXPECT_EQ(72, fixed_res);
    EXPECT_EQ(132, all[53].fn);
    EXPECT_EQ(299, all[54].fn);
    EXPECT_EQ(307, all[40].fn);
    EXPECT_EQ(293, all[41].fn);
    /* The configuration database's versions are pairs 0 to 2 of set 0. */
    for (size_t i = 99; i < 102; i++)
        EXPECT_EQ(i - 99, all[i].slot) << all[i].name;
    orv_test_runtime_stop();
}

void sized_failure_hooks_take();
void sized_failure_hooks_drop();

class rm_mgr : public fixture {
  protected:
    orv_rpc_binding_t *b = nullptr;
    void runtime_started() override { sized_failure_hooks_take(); }
    void servers_stopped() override { sized_failure_hooks_drop(); }
    void SetUp() override
    {
        fixture::SetUp();
        if (HasFatalFailure())
            return; /* the loopback realm did not start */
        /* The president answers; set 0 is registered by the client. */
        ASSERT_EQ(ORV_OK, orv_sim_rpc_bind_loopback(sys(), rm2.port(), &b));
        ASSERT_EQ(ORV_OK, orv_rpc_opset_rm_registration(sys(), b));
        ASSERT_EQ(ORV_OK, orv_rpc_opset_rm_mgr_registration(sys(), b));
    }
    void TearDown() override
    {
        if (b != nullptr)
            orv_sim_rpc_unbind(b);
        fixture::TearDown();
    }
    static orv_rpc_sys_t *sys() { return orv_rm_bindcache_platform_rpc_sys(); }
    void script(orv_uint16_t fn, orv_sim_rm_mgmt_reply r)
    {
        std::lock_guard g(realm.m);
        realm.mgmt->script[fn].push_back(r);
    }
    void hold(bool on)
    {
        std::lock_guard g(realm.m);
        realm.mgmt->hold = on;
        realm.hold_cv.notify_all();
    }
    void wait_held(int n)
    {
        std::unique_lock g(realm.m);
        realm.hold_cv.wait(g, [&] { return realm.mgmt->held >= n; });
    }
    static orv_timespec_t from_now(int secs)
    {
        orv_timespec_t t;
        offset_clock(&t);
        t.ts_sec += secs;
        return t;
    }
    /* An asynchronous call of c that the manager holds unanswered; its
     * timeout ends it a second later. */
    void start_held(const mgr_case &c, const sample &in, done_rec *d)
    {
        d->desc = c.op->outs[0];
        const orv_timespec_t one_second = from_now(1);
        hold(true);
        call_timeout = &one_second;
        orv_status_t st = c.call(b, d, in.rec.data(), nullptr, nullptr);
        call_timeout = nullptr;
        ASSERT_EQ(ORV_E_IN_PROGRESS, st);
        wait_held(1);
    }
    size_t requests()
    {
        std::lock_guard g(realm.m);
        return realm.mgmt->requests.size();
    }
    orv_sim_rm_mgmt_request last_request()
    {
        std::lock_guard g(realm.m);
        return realm.mgmt->requests.empty() ? orv_sim_rm_mgmt_request{} : realm.mgmt->requests.back();
    }
};

TEST_F(rm_mgr, RegistrationTwiceNotNativeAndDeregistration)
{
    EXPECT_EQ(&orv_rpc_opset_rm_mgr_call_table, b->call_table[11]);
    EXPECT_EQ((orv_status_t)2029, orv_rpc_opset_rm_mgr_registration(sys(), b));
    EXPECT_EQ(&orv_rpc_opset_rm_mgr_call_table, b->call_table[11]);
    EXPECT_EQ(ORV_OK, orv_rpc_opset_rm_mgr_deregistration(sys(), b));
    EXPECT_EQ(nullptr, b->call_table[11]);
    {
        orv_test_log_capture cap;
        EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, orv_rpc_opset_rm_mgr_deregistration(sys(), b));
        EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, orv_rpc_opset_rm_mgr_deregistration_native(sys(), b));
        int lines = 0;
        for (auto &e : cap.syslog())
            lines += e.text == "orv_rpc: orv_rpc_opset_rm_mgr_deregistration: rpc opset orv_rpc_opset_rm_mgr not "
                               "registered\n";
        EXPECT_EQ(1, lines);
    }
    /* Every stub core refuses the binding now. */
    orv_test_log_capture quiet;
    for (const auto &c : cases()) {
        if (c.set != 11)
            continue;
        sample in(c.op->ins[0], 1);
        bytes_t out(c.op->outs[0]->mem_size + 8, 0x5a);
        orv_rpc_sequence_number_t h = 77;
        EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, c.call(b, nullptr, in.rec.data(), out.data(), &h)) << c.name;
        EXPECT_EQ(77u, h) << c.name;
        EXPECT_EQ(bytes_t(out.size(), 0x5a), out) << c.name;
    }
    EXPECT_EQ(0u, requests());
    /* On a transport other than the native one: 1, no table, but the
     * deregistration is recorded for the unbinding. */
    orv_rpc_sys_t other = *sys();
    other.subsystem_id = (orv_rpc_subsystem_id_t)1;
    b->deregistration[11] = nullptr;
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_rpc_opset_rm_mgr_registration(&other, b));
    EXPECT_EQ(nullptr, b->call_table[11]);
    EXPECT_NE(nullptr, (void *)b->deregistration[11]);
    EXPECT_EQ(ORV_OK, orv_rpc_opset_rm_mgr_registration_native(sys(), b));
    EXPECT_EQ((orv_status_t)2029, orv_rpc_opset_rm_mgr_registration_native(sys(), b));
}

/* On a transport other than the native one the registration leaves only
 * its deregistration on the binding: the unbinding runs it and logs, once,
 * that the set was not registered. */
TEST_F(rm_mgr, UnbindingANonNativeRegistrationLogsNotRegisteredOnce)
{
    orv_rpc_binding_t *other_b = nullptr;
    ASSERT_EQ(ORV_OK, orv_sim_rpc_bind_loopback(sys(), rm2.port(), &other_b));
    orv_rpc_sys_t other = *sys();
    other.subsystem_id = (orv_rpc_subsystem_id_t)1;
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_rpc_opset_rm_mgr_registration(&other, other_b));
    EXPECT_EQ(nullptr, other_b->call_table[11]);
    orv_test_log_capture cap;
    orv_sim_rpc_unbind(other_b);
    int lines = 0;
    for (auto &e : cap.syslog())
        lines += e.text == "orv_rpc: orv_rpc_opset_rm_mgr_deregistration: rpc opset orv_rpc_opset_rm_mgr not "
                           "registered\n";
    EXPECT_EQ(1, lines);
}

TEST_F(rm_mgr, AStubCoreWithoutItsSetLogsNamesItselfAndTouchesNothing)
{
    ASSERT_EQ(ORV_OK, orv_rpc_opset_rm_mgr_deregistration(sys(), b));
    ASSERT_EQ(ORV_OK, orv_rpc_opset_rm_deregistration(sys(), b));
    struct {
        const char *name, *line;
    } want[] = {
        {"orv_rm_add_rm_rpc_v1", "orv_rpc: orv_rm_add_rm_rpc_v1_stub_core: rpc opset orv_rpc_opset_rm_mgr not registered\n"},
        {"orv_rm_configdb_get_rpc_v1",
         "orv_rpc: orv_rm_configdb_get_rpc_v1_stub_core: rpc opset orv_rpc_opset_rm not registered\n"},
    };
    for (const auto &w : want) {
        const mgr_case &c = named(w.name);
        sample in(c.op->ins[0], 1);
        done_rec d;
        orv_rpc_sequence_number_t h = 77;
        orv_test_log_capture cap;
        EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, c.call(b, &d, in.rec.data(), nullptr, &h));
        EXPECT_EQ(77u, h);
        EXPECT_EQ(0, d.calls);
        EXPECT_TRUE(cap.syslog_has(w.line)) << w.name;
    }
}

/* Every version, synchronously then asynchronously: the request the test
 * built reaches the realm manager as it encodes, and its scripted reply
 * comes back as it was encoded. */
TEST_F(rm_mgr, EveryVersionCarriesItsRequestAndBringsBackItsScriptedReply)
{
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        sample in(c.op->ins[0], 0x1000 + c.fn);
        sample reply(c.op->outs[0], c.set == 11 ? c.fn : 0);
        if (c.set == 11) {
            script(c.fn, {0, reply.wire});
            script(c.fn, {0, reply.wire});
        }
        size_t before = requests();
        std::vector<orv_uint64_t> out(c.op->outs[0]->mem_size / 8 + 1, 0);
        orv_rpc_sequence_number_t h = 0;
        ASSERT_EQ(ORV_OK, c.call(b, nullptr, in.rec.data(), out.data(), &h));
        EXPECT_NE(0u, h);
        if (c.set == 0) /* the configuration database's own answer, twice the same */
            reply.wire = encode(c.op->outs[0], out.data());
        EXPECT_EQ(reply.wire, encode(c.op->outs[0], out.data()));
        c.free(out.data());
        done_rec d;
        d.desc = c.op->outs[0];
        ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, &h));
        d.wait();
        EXPECT_EQ(ORV_OK, d.status);
        EXPECT_TRUE(d.had_result);
        EXPECT_FALSE(d.lock_held);
        EXPECT_EQ(reply.wire, d.result);
        EXPECT_EQ(2, realm.served(call_index(c.fn), version_of(c.name)));
        if (c.set == 11) {
            EXPECT_EQ(before + 2, requests());
            orv_sim_rm_mgmt_request r = last_request();
            EXPECT_EQ(c.fn, r.fn);
            EXPECT_EQ(in.wire, r.payload);
        }
        std::unique_lock g(d.m);
        EXPECT_EQ(1, d.calls);
    }
}

/* A failed reply is the call's status, synchronously with out_res as
 * passed and asynchronously with no result, for block-result versions
 * too: a server's status, and a reply one byte short of its fixed record
 * or of what a variable one promises (2306). */
TEST_F(rm_mgr, AFailedReplyIsTheStatusAndLeavesTheResultRecord)
{
    struct {
        const char *name;
        bool cut; /* false: the server answers 11005 */
    } cases_[] = {
        {"orv_rm_add_rm_rpc_v1", false},           {"orv_rm_brick_get_rpc_v1", false},
        {"orv_rm_brickset_get_rpc_v1", false},     {"orv_rm_debug_hook_rpc_v2", false},
        {"orv_rm_add_rm_rpc_v1", true},            {"orv_rm_realm_state_get_rpc_v2", true},
        {"orv_rm_brick_get_rpc_v1", true},         {"orv_rm_volpath_get_rpc_v1", true},
    };
    for (const auto &k : cases_) {
        SCOPED_TRACE(std::string(k.name) + (k.cut ? " cut" : ""));
        const mgr_case &c = named(k.name);
        sample in(c.op->ins[0], 1);
        sample reply(c.op->outs[0], 0);
        orv_sim_rm_mgmt_reply answer{11005, {}};
        if (k.cut)
            answer = {0, reply.wire, reply.wire.size() - 1};
        orv_status_t want = k.cut ? (orv_status_t)ORV_E_CODEC_SHORT_DATA : 11005;
        script(c.fn, answer);
        script(c.fn, answer);
        bytes_t out(c.op->outs[0]->mem_size, 0x5a);
        EXPECT_EQ(want, c.call(b, nullptr, in.rec.data(), out.data(), nullptr));
        EXPECT_EQ(bytes_t(out.size(), 0x5a), out);
        done_rec d;
        d.desc = c.op->outs[0];
        ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, nullptr));
        d.wait();
        EXPECT_EQ(want, d.status);
        EXPECT_FALSE(d.had_result);
    }
}

TEST_F(rm_mgr, RequestsTheCodecRefusesAreNeverSent)
{
    /* One entry more than a configuration-database request may hold. */
    std::vector<orv_rm_configdb_entry_t> entries(10241);
    orv_rm_configdb_set_rpc_args_v1_t set{};
    set.entries = {(orv_rpc_arrdim_t)entries.size(), entries.data()};
    orv_rm_configdb_set_rpc_res_v1_t sr{};
    EXPECT_EQ(ORV_E_CODEC_ARRAY_MAX, orv_rm_configdb_set_rpc_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                                        nullptr, nullptr, nullptr, &set, &sr, nullptr));
    EXPECT_EQ(0, realm.served(207, 1));
    /* A quota request naming an identity of no kind. */
    const mgr_case &c = named("orv_rm_userquota_get_rpc_v1");
    sample in(c.op->ins[0], 1);
    auto *q = reinterpret_cast<orv_rm_userquota_get_rpc_args_v1_t *>(in.rec.data());
    q->key.ident.type = (orv_identity_type_t)9;
    std::vector<orv_uint64_t> out(c.op->outs[0]->mem_size / 8 + 1, 0);
    EXPECT_EQ((orv_status_t)7, c.call(b, nullptr, in.rec.data(), out.data(), nullptr));
    EXPECT_EQ(0u, requests());
}

TEST_F(rm_mgr, TheConfigurationDatabaseStoresAnswersAndRemovesByKey)
{
    auto entry = [](const char *key, const char *value) {
        orv_rm_configdb_entry_t e{};
        memcpy(e.key, key, strlen(key));
        memcpy(e.data.value, value, strlen(value));
        return e;
    };
    auto stub = [&](auto fn, auto *args, auto *res) {
        return fn(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, args, res, nullptr);
    };
    orv_rm_configdb_entry_t two[] = {entry("alpha", "1"), entry("beta", "2")};
    orv_rm_configdb_set_rpc_args_v1_t set{RM2, {2, two}};
    orv_rm_configdb_set_rpc_res_v1_t sr{};
    ASSERT_EQ(ORV_OK, stub(orv_rm_configdb_set_rpc_v1_stub_core, &set, &sr));
    EXPECT_EQ(0u, sr.status);
    orv_rm_configdb_entry_t ask[] = {entry("beta", ""), entry("gamma", ""), entry("alpha", "")};
    orv_rm_configdb_get_rpc_args_v1_t get{RM2, {3, ask}};
    orv_rm_configdb_get_rpc_res_v1_t gr{};
    ASSERT_EQ(ORV_OK, stub(orv_rm_configdb_get_rpc_v1_stub_core, &get, &gr));
    ASSERT_EQ(2u, gr.entries.size);
    EXPECT_STREQ("beta", (const char *)gr.entries.data[0].key);
    EXPECT_STREQ("2", (const char *)gr.entries.data[0].data.value);
    EXPECT_STREQ("1", (const char *)gr.entries.data[1].data.value);
    orv_uint32_t serial = gr.configdb_serial.lo;
    orv_rm_configdb_get_rpc_res_v1_t_free(&gr);
    orv_rm_configdb_delete_rpc_args_v1_t del{RM2, {1, two}};
    orv_rm_configdb_delete_rpc_res_v1_t dr{};
    ASSERT_EQ(ORV_OK, stub(orv_rm_configdb_delete_rpc_v1_stub_core, &del, &dr));
    gr = {};
    ASSERT_EQ(ORV_OK, stub(orv_rm_configdb_get_rpc_v1_stub_core, &get, &gr));
    ASSERT_EQ(1u, gr.entries.size);
    EXPECT_STREQ("beta", (const char *)gr.entries.data[0].key);
    EXPECT_EQ(serial + 1, gr.configdb_serial.lo);
    orv_rm_configdb_get_rpc_res_v1_t_free(&gr);
}

/* The client's start puts the management set on every realm-manager
 * binding the bind cache hands out. */
TEST_F(rm_mgr, TheBindCacheInstallsTheSetOnItsBindings)
{
    orv_uint64_t id = 0;
    orv_rm_bindcache_res_t res{};
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_get_president_rm(0, name, &id, nullptr, nullptr, &res));
    EXPECT_EQ(&orv_rpc_opset_rm_mgr_call_table, res.binding->call_table[11]);
    EXPECT_EQ((orv_status_t)2029, orv_rpc_opset_rm_mgr_registration(orv_rm_rpc_native_sys, res.binding));
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&res));
}

/* The stub core picks its pair's entry by the callback alone and hands it
 * its four arguments, the request's sequence number already in the
 * caller's handle, also when the entry then fails; a deactivated binding
 * reaches no entry. */
TEST_F(rm_mgr, TheCallbackPicksTheEntryWhichGetsTheFourArguments)
{
    orv_rpc_opset_rm_mgr_call_table_t table = orv_rpc_opset_rm_mgr_call_table;
    table.orv_rm_add_rm_rpc_v1 = recording_entry<orv_rm_add_rm_rpc_v1_clnative, true>;
    table.orv_rm_add_rm_rpc_v1_sync = recording_entry<orv_rm_add_rm_rpc_v1_sync_clnative, false>;
    b->call_table[11] = &table;
    const mgr_case &c = named("orv_rm_add_rm_rpc_v1");
    sample in(c.op->ins[0], 1);
    orv_rm_add_rm_rpc_res_v1_t out{};
    orv_rpc_sequence_number_t h = 0;
    seen = {};
    seen_handle = &h;
    script(c.fn, {11005, {}});
    EXPECT_EQ((orv_status_t)11005, c.call(b, nullptr, in.rec.data(), &out, &h));
    EXPECT_EQ(1, seen.sync);
    EXPECT_EQ(0, seen.async);
    EXPECT_EQ(b, seen.binding);
    EXPECT_EQ(in.rec.data(), seen.in);
    EXPECT_EQ(&out, seen.out);
    EXPECT_TRUE(seen.handle_set);
    done_rec d;
    d.desc = c.op->outs[0];
    EXPECT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), &out, &h));
    d.wait();
    EXPECT_EQ(1, seen.async);
    EXPECT_EQ(&out, seen.out);
    EXPECT_TRUE(seen.handle_set);
    /* A deactivated binding: the set-up's 2021, no entry, no handle. */
    h = 77;
    orv_rpc_lock();
    b->deactivated = 1;
    orv_rpc_unlock();
    EXPECT_EQ((orv_status_t)2021, c.call(b, nullptr, in.rec.data(), &out, &h));
    EXPECT_EQ((orv_status_t)2021, c.call(b, &d, in.rec.data(), &out, &h));
    orv_rpc_lock();
    b->deactivated = 0;
    orv_rpc_unlock();
    EXPECT_EQ(1, seen.sync);
    EXPECT_EQ(1, seen.async);
    EXPECT_EQ(77u, h);
    seen_handle = nullptr;
    b->call_table[11] = (void *)&orv_rpc_opset_rm_mgr_call_table;
}

/* The set taken off the binding while a stub core waits for the RPC lock:
 * the second look refuses with 2028 and no entry runs (whichever look
 * sees it gone, nothing is sent). */
TEST_F(rm_mgr, ASetRemovedBeforeTheLockedLookIsRefused)
{
    const mgr_case &c = named("orv_rm_add_rm_rpc_v1");
    sample in(c.op->ins[0], 1);
    orv_rm_add_rm_rpc_res_v1_t out{};
    done_rec d;
    orv_status_t st = -1;
    orv_test_log_capture cap;
    orv_rpc_lock();
    std::thread t([&] { st = c.call(b, &d, in.rec.data(), &out, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_rm_mgr_deregistration_locked(sys(), b));
    orv_rpc_unlock();
    t.join();
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, st);
    EXPECT_TRUE(cap.syslog_has("orv_rpc: orv_rm_add_rm_rpc_v1_stub_core: rpc opset orv_rpc_opset_rm_mgr not registered\n"));
    EXPECT_EQ(0, d.calls);
    EXPECT_EQ(0u, requests());
}

/* At power fail a completion delivers 2032 and no result, whatever ended
 * the call (here its timeout); a new call is refused with 2032. */
TEST_F(rm_mgr, DuringShutdownACompletionDelivers2032)
{
    const mgr_case &c = named("orv_rm_brick_get_rpc_v1");
    sample in(c.op->ins[0], 1);
    done_rec d;
    start_held(c, in, &d);
    orv_rpc_shutdown_flag = 1;
    d.wait();
    EXPECT_EQ((orv_status_t)2032, d.status);
    EXPECT_FALSE(d.had_result);
    std::vector<orv_uint64_t> out(c.op->outs[0]->mem_size / 8 + 1, 0);
    EXPECT_EQ((orv_status_t)2032, c.call(b, nullptr, in.rec.data(), out.data(), nullptr));
    orv_rpc_shutdown_flag = 0;
    hold(false);
}

TEST_F(rm_mgr, ATimeoutDelivers2025WithOneLine)
{
    const mgr_case &c = named("orv_rm_realm_state_get_rpc_v2");
    sample in(c.op->ins[0], 1);
    done_rec d;
    orv_bool_t verbosity = orv_rpc_timed_out_normal_verbosity;
    orv_rpc_timed_out_normal_verbosity = 1;
    {
        orv_test_log_capture cap;
        start_held(c, in, &d);
        d.wait();
        int lines = 0;
        for (auto &e : cap.entries())
            lines += e.text.find("request timed out") != std::string::npos;
        EXPECT_EQ(1, lines);
    }
    hold(false);
    orv_rpc_timed_out_normal_verbosity = verbosity;
    EXPECT_EQ((orv_status_t)2025, d.status);
    EXPECT_FALSE(d.had_result);
}

/* A reply carrying 2305, a status no server may send (the manager here
 * sends it past the send-reply check): the call's status, with one error
 * line, synchronously with out_res as passed and asynchronously with no
 * result, for a block-result version too. */
TEST_F(rm_mgr, A2305ReplyIsTheStatusWithOneErrorLine)
{
    for (const char *name : {"orv_rm_add_rm_rpc_v1", "orv_rm_brick_get_rpc_v1"}) {
        const mgr_case &c = named(name);
        sample in(c.op->ins[0], 1);
        orv_sim_rm_mgmt_reply bad{2305, {}};
        bad.raw = true;
        for (bool async : {false, true}) {
            SCOPED_TRACE(std::string(name) + (async ? " async" : " sync"));
            script(c.fn, bad);
            orv_test_log_capture cap;
            done_rec d;
            d.desc = c.op->outs[0];
            bytes_t out(c.op->outs[0]->mem_size, 0x5a);
            if (!async) {
                EXPECT_EQ((orv_status_t)2305, c.call(b, nullptr, in.rec.data(), out.data(), nullptr));
                EXPECT_EQ(bytes_t(out.size(), 0x5a), out);
            } else {
                ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, nullptr));
                d.wait();
                EXPECT_EQ((orv_status_t)2305, d.status);
                EXPECT_FALSE(d.had_result);
            }
            int lines = 0;
            for (auto &e : cap.entries())
                lines += e.text.find(async ? (std::string("rpc: async ") + name + " received invalid status ")
                                           : std::string("rpc: sync received invalid status ")) == 0;
            EXPECT_EQ(1, lines);
            int any = 0;
            for (auto &e : cap.entries())
                any += e.text.find("received invalid status") != std::string::npos;
            EXPECT_EQ(1, any);
        }
    }
}

/* The client's record of each completed call carries the procedure its
 * version was sent as, and the call's sequence number. */
TEST_F(rm_mgr, TraceRecordsCarryEachVersionsProcedure)
{
    constexpr orv_uint32_t kTraceId = 45;
    orv_trace_params_t p = orv_test_trace::collect_first(kTraceId, 1u << 16);
    ASSERT_EQ(ORV_OK, orv_trace_create(&p, nullptr));
    orv_trace_set_t sets;
    memset(&sets, 0, sizeof(sets));
    sets.words[0] = ORV_RPC_TRACE_FLAG_CALLS;
    /* RPC's trace as the runtime left it, put back after. */
    const orv_trace_module_control_t saved = *orv_rpc_tmc;
    orv_trace_module_disable_external(orv_rpc_tmc);
    orv_trace_module_maybe_activate(orv_rpc_tmc, kTraceId, &sets);
    std::vector<orv_int32_t> want;
    std::vector<orv_rpc_sequence_number_t> seqs;
    for (const char *name : {"orv_rm_debug_hook_rpc_v1", "orv_rm_debug_hook_rpc_v2", "orv_rm_realm_state_get_rpc_v1",
                             "orv_rm_realm_state_get_rpc_v2"}) {
        const mgr_case &c = named(name);
        sample in(c.op->ins[0], 1);
        done_rec d;
        d.desc = c.op->outs[0];
        orv_rpc_sequence_number_t h = 0;
        ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, &h)) << name;
        d.wait();
        EXPECT_EQ(ORV_OK, d.status) << name;
        want.push_back(c.fn);
        seqs.push_back(h);
    }
    orv_trace_module_disable_external(orv_rpc_tmc);
    if (saved.tmc_enabled)
        orv_trace_module_maybe_activate(orv_rpc_tmc, saved.tmc_id, &saved.tmc_sets);
    orv_status_t st = -1;
    std::vector<orv_uint8_t> data = orv_test_trace::collect(kTraceId, 1u << 16, 0, &st);
    EXPECT_EQ(ORV_OK, st);
    EXPECT_EQ(ORV_OK, orv_trace_destroy(kTraceId));
    EXPECT_EQ(want, (std::vector<orv_int32_t>{132, 299, 307, 293}));
    /* Only call records are on (the manager's, in this process, too). */
    ASSERT_EQ(0u, data.size() % sizeof(orv_rpcgen_trace_struct_t));
    std::vector<orv_int32_t> fns;
    std::vector<orv_rpc_sequence_number_t> got;
    for (size_t at = 0; at < data.size(); at += sizeof(orv_rpcgen_trace_struct_t)) {
        orv_rpcgen_trace_struct_t r;
        memcpy(&r, data.data() + at, sizeof(r));
        EXPECT_EQ(ORV_RPCGEN_TRACE_EVENT, r.hdr.event_code & 0xffff0000u);
        EXPECT_EQ(11u, r.opset);
        if (r.hdr.event_code == ORV_RPCGEN_TRACE_EVENT + 3) { /* a client completion */
            fns.push_back(r.rpc_id);
            got.push_back(r.seqno);
        }
    }
    EXPECT_EQ(want, fns);
    EXPECT_EQ(seqs, got);
}

/* Counts the allocations and frees of watch bytes (the result record's
 * size) while alive; with fail set the first such allocation of a client
 * completion (the generated client unit's) fails; with shut set it first
 * sets RPC's power-fail flag, the reply already in. Its hooks stay in the
 * allocator while the fixture's servers run (every thread reads the
 * entries without a lock); a counter arms and disarms them. */
struct sized_failure {
    static inline std::atomic<bool> armed{false};
    static inline std::atomic<size_t> watch{0};
    static inline std::atomic<int> taken{0}, given{0}, failed{0};
    static inline std::atomic<bool> fail{false}, shut{false};
    static inline orv_malloc_proc_t next_malloc = nullptr;
    static inline orv_free_proc_t next_free = nullptr;
    explicit sized_failure(size_t size, bool fail_one, bool shut_one = false)
    {
        taken = given = failed = 0, watch = size, fail = fail_one, shut = shut_one;
        armed = true;
    }
    ~sized_failure() { armed = false; }
    static void *do_malloc(size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file, int line)
    {
        if (!armed)
            return next_malloc(size, reclaim, pool, file, line);
        bool yes = true, completion = size == watch && file != nullptr && strstr(file, "_cl_native") != nullptr;
        if (completion && shut.exchange(false))
            orv_rpc_shutdown_flag = 1;
        if (completion && fail.compare_exchange_strong(yes, false)) {
            failed++;
            return nullptr;
        }
        if (size == watch)
            taken++;
        return next_malloc(size, reclaim, pool, file, line);
    }
    static void do_free(void *addr, size_t size, orv_bool_t really, orv_mem_pool_id_t pool, const char *file, int line)
    {
        if (armed && size == watch)
            given++;
        next_free(addr, size, really, pool, file, line);
    }
};

void sized_failure_hooks_take()
{
    sized_failure::next_malloc = _orv_malloc_proc, sized_failure::next_free = _orv_free_proc;
    _orv_malloc_proc = sized_failure::do_malloc, _orv_free_proc = sized_failure::do_free;
}

void sized_failure_hooks_drop()
{
    _orv_malloc_proc = sized_failure::next_malloc, _orv_free_proc = sized_failure::next_free;
}

/* The versions whose completion allocates the result record: the callback
 * runs once and the record is freed after it, when its allocation fails
 * (5, no result) as when it does not. */
TEST_F(rm_mgr, BlockResultsAreFreedAfterTheCallbackWhateverItDelivers)
{
    for (const char *name : {"orv_rm_brickset_get_rpc_v1", "orv_rm_control_obtain_mgr_id_rpc_v1",
                             "orv_rm_control_system_available_rpc_v1", "orv_rm_debug_hook_rpc_v1",
                             "orv_rm_debug_hook_rpc_v2", "orv_rm_realm_log_sizing_get_rpc_v1",
                             "orv_rm_realm_mem_sizing_get_rpc_v1", "orv_rm_realm_state_get_rpc_v2",
                             "orv_rm_brick_get_rpc_v1", "orv_rm_brick_lookup_rpc_v1", "orv_rm_brick_update_rpc_v1",
                             "orv_rm_shelf_get_rpc_v1", "orv_rm_volume_get_rpc_v1", "orv_rm_vsmdb_get_rpc_v1"}) {
        const mgr_case &c = named(name);
        sample in(c.op->ins[0], 1);
        for (bool fail : {false, true}) {
            SCOPED_TRACE(std::string(name) + (fail ? " failing" : ""));
            done_rec d;
            d.desc = c.op->outs[0];
            int taken, given, failed;
            {
                sized_failure counting(c.op->outs[0]->mem_size, fail);
                ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, nullptr));
                d.wait();
                /* The manager's side lets its request go after the reply. */
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                taken = sized_failure::taken, given = sized_failure::given, failed = sized_failure::failed;
            }
            EXPECT_EQ(taken, given);
            EXPECT_LE(fail ? 0 : 1, taken);
            std::lock_guard g(d.m);
            EXPECT_EQ(1, d.calls);
            if (fail && failed == 1) {
                EXPECT_EQ(ORV_E_NOMEM, d.status);
                EXPECT_FALSE(d.had_result);
            } else {
                EXPECT_EQ(fail ? 1 : 0, failed);
                EXPECT_EQ(ORV_OK, d.status);
            }
        }
    }
}

/* A good reply whose completion runs once power fail is set: 2032 and no
 * result, the record allocated for it freed after the callback. */
TEST_F(rm_mgr, DuringShutdownAGoodReplyIsDelivered2032WithNoResult)
{
    for (const char *name : {"orv_rm_brick_get_rpc_v1", "orv_rm_debug_hook_rpc_v2"}) {
        SCOPED_TRACE(name);
        const mgr_case &c = named(name);
        sample in(c.op->ins[0], 1);
        done_rec d;
        d.desc = c.op->outs[0];
        int taken, given;
        {
            sized_failure shutting(c.op->outs[0]->mem_size, false, true);
            ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, nullptr));
            d.wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            taken = sized_failure::taken, given = sized_failure::given;
            EXPECT_FALSE(sized_failure::shut); /* the completion's allocation came */
        }
        EXPECT_EQ(1, orv_rpc_shutdown_flag.load());
        orv_rpc_shutdown_flag = 0;
        EXPECT_EQ(1, realm.served(call_index(c.fn), version_of(c.name)));
        EXPECT_EQ(taken, given);
        EXPECT_LE(1, taken);
        std::lock_guard g(d.m);
        EXPECT_EQ(1, d.calls);
        EXPECT_EQ((orv_status_t)2032, d.status);
        EXPECT_FALSE(d.had_result);
    }
}

} // namespace orv_rm_mgr_ops_test

/* The next source of a unity batch must not see this one's macros. */
#undef ORV_MGR_CASE
#undef ORV_MGR_F
#undef ORV_MGR_OPS
#undef ORV_MGR_V
