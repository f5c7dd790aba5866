/*
 * The file manager's management set as the client calls it: the generated
 * registration, call table, stub cores and native calls, over loopback
 * connections to the loopback file manager of sim/realm/fm, which serves
 * the server side of the same protocol table. Procedure numbers and sizes
 * below are the protocol's, written out by hand.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "common/orv_time.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_sec_hooks.h"
#include "tests/fs/fm/client/orv_fm_ops_test_util.h"
#include "tests/support/orv_test_env.h"

namespace orv_fm_mgr_ops_test {

using namespace orv_test_fm;

/* Every (operation, version) in call-table order, with its procedure. */
#define ORV_FM_MGR_OPS(X)                                                                                           \
    X(obj_update_parent_info, 1, 100) X(notify_new_volume_info, 1, 129) X(notify_ogroup_deleted, 1, 102)            \
    X(dir_create_realm_root, 1, 134) X(debug, 1, 104) X(debug, 2, 113) X(dir_create_volume_root, 1, 133)            \
    X(dir_delete_volume_root, 1, 106) X(obj_recall_caps, 1, 127) X(set_defer_delete_enable, 1, 109)                 \
    X(set_defer_dir_write_enable, 1, 110) X(dir_batch_sync_all, 1, 111) X(config_get, 1, 126)                      \
    X(dir_flush_for_fsrc, 1, 132) X(obj_attrs_updated, 1, 115) X(volume_flush_dirs, 1, 135)

struct op_case {
    const char *name;
    orv_uint16_t fn;
    const orv_rpc_gen_op_t *op;
    void *clnative, *sync_clnative;
    zeroed_call call; /* on zeroed records */
};

#define ORV_FM_MGR_CASE(o, v, f)                                                                             \
    {#o " v" #v, f, &orv_fm_##o##_rpc_v##v##_op, (void *)orv_fm_##o##_rpc_v##v##_clnative,                 \
     (void *)orv_fm_##o##_rpc_v##v##_sync_clnative,                                                       \
     zeroed_call_of<orv_fm_##o##_rpc_v##v##_stub_core>},
const op_case cases[] = {ORV_FM_MGR_OPS(ORV_FM_MGR_CASE)};
#undef ORV_FM_MGR_CASE

/* Wire bytes of a zeroed record. */
size_t zeroed_size(const orv_codec_desc_t *d)
{
    if (d->otw_size != 0)
        return d->otw_size;
    std::vector<char> zero(d->mem_size, 0);
    size_t n = 0;
    EXPECT_EQ(ORV_OK, d->get_size(zero.data(), &n)) << d->name;
    return n;
}

/* The set's allocations in the main pool, counted where they are made. */
bool from_the_decoder(const char *file) { return strstr(file, "orv_rpc_gen_stub") != nullptr; }
bool from_the_completion(const char *file) { return strstr(file, "orv_fm_mgr_ops_cl_native") != nullptr; }
/* What a call takes for its records and blocks, on either side (the RPC
 * runtime's own caches of requests and buffers stay out). */
bool from_the_set(const char *file) { return from_the_decoder(file) || strstr(file, "orv_fm_mgr_ops_") != nullptr; }

/* The main pool as the set uses it: only the allocations the filter
 * admits (all of the set's, by default) count. */
struct main_meter : pool1_meter {
    explicit main_meter(unsigned fail_at = 0, filter_t filter = from_the_set, bool this_thread_only = false)
        : pool1_meter(fail_at, filter, this_thread_only, ORV_MEM_POOL_ID__ORV_MAIN, true)
    {
    }
};

const char *const kNotRegisteredCore =
    "orv_rpc: orv_fm_volume_flush_dirs_rpc_v1_stub_core: rpc opset orv_rpc_opset_fm_mgr not registered\n";

/* ---- the table -------------------------------------------------------------- */

TEST(FmMgrOpsTable, PairsHoldTheirProceduresInSlotOrder)
{
    ASSERT_EQ(16u, sizeof(cases) / sizeof(cases[0]));
    auto *entries = (void *const *)&orv_rpc_opset_fm_mgr_call_table;
    EXPECT_EQ(0, orv_rpc_opset_fm_mgr_call_table.dummy);
    EXPECT_EQ(32 * sizeof(void *), offsetof(orv_rpc_opset_fm_mgr_call_table_t, dummy));
    for (size_t k = 0; k < 16; k++) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(cases[k].clnative, entries[2 * k]);
        EXPECT_EQ(cases[k].sync_clnative, entries[2 * k + 1]);
        EXPECT_EQ(cases[k].fn, cases[k].op->fn);
        EXPECT_EQ(26, cases[k].op->opset);
        EXPECT_EQ(1, cases[k].op->hdr_version);
    }
    EXPECT_EQ(26, orv_rpc_opset_fm_mgr_code);
    EXPECT_STREQ("orv_fm_debug_rpc_v1", orv_fm_debug_rpc_v1_op.call_name);
    EXPECT_EQ(&orv_rpc_opset_fm_mgr_call_table, orv_rpc_opset_fm_mgr_desc.call_table);
}

/* ---- registration ------------------------------------------------------------ */

class FmMgrOpsRegistration : public registration_fixture {};

const set_forms kFmMgrOpsForms = {
    26, &orv_rpc_opset_fm_mgr_call_table, orv_rpc_opset_fm_mgr_registration,
    orv_rpc_opset_fm_mgr_registration_native, orv_rpc_opset_fm_mgr_deregistration,
    orv_rpc_opset_fm_mgr_deregistration_locked, orv_rpc_opset_fm_mgr_deregistration_native,
    "orv_rpc: orv_rpc_opset_fm_mgr_deregistration: rpc opset orv_rpc_opset_fm_mgr not registered\n"};

TEST_F(FmMgrOpsRegistration, RegistersOnceAndRemovesOnce)
{
    registers_once_and_removes_once(kFmMgrOpsForms);
}

TEST_F(FmMgrOpsRegistration, AnotherTransportGetsOneButRecordsTheDeregistration)
{
    another_transport_gets_one(kFmMgrOpsForms);
}

TEST_F(FmMgrOpsRegistration, NativeFormsSkipTheChecksAndTheLog)
{
    native_forms_skip_the_checks(kFmMgrOpsForms);
}

/* ---- every pair over loopback ------------------------------------------------ */

class FmMgrOps : public fm_fixture {
protected:
    void SetUp() override
    {
        fm_fixture::SetUp();
        ASSERT_EQ(ORV_OK, orv_rpc_opset_fm_mgr_registration(fm.sys(), b));
    }
};

TEST_F(FmMgrOps, EveryPairSendsItsProcedureAndCompletesBothWays)
{
    size_t sent = 0;
    for (const op_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ORV_OK, c.call(b, nullptr));
        async_wait w;
        ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &w));
        EXPECT_EQ(1, w.calls);
        EXPECT_EQ(ORV_OK, w.status);
        EXPECT_TRUE(w.lock_free);
        EXPECT_EQ(1, w.nonnull);
        sent += 2;
        std::vector<orv_sim_fm_request_t> got = fm.requests();
        ASSERT_EQ(sent, got.size());
        for (size_t i = sent - 2; i < sent; i++) {
            EXPECT_EQ(26, got[i].opset);
            EXPECT_EQ(c.fn, got[i].fn);
            EXPECT_EQ(1, got[i].rpc_version);
            EXPECT_EQ(zeroed_size(c.op->ins[0]), got[i].bytes.size());
        }
    }
}

TEST_F(FmMgrOps, VolumeFlushDirsSendsItsThirtyTwoBytes)
{
    call_records<decltype(&orv_fm_volume_flush_dirs_rpc_v1_stub_core)> r;
    r.get<0>().mgr_id = 0x0102030405060708ull;
    r.get<0>().vol_id = 9;
    r.get<0>().rpc_deadline = {10, 11};
    orv_sim_fm_answer_t a;
    a.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        ((orv_fm_volume_flush_dirs_rpc_res_v1_t *)outs[0])->reply_serial = {12, 13};
    };
    fm.script({a});
    ASSERT_EQ(ORV_OK, r.call(orv_fm_volume_flush_dirs_rpc_v1_stub_core, b));
    EXPECT_EQ(13u, r.get<1>().reply_serial.reply_seq);
    orv_sim_fm_request_t got = fm.requests().back();
    EXPECT_EQ(135, got.fn);
    EXPECT_EQ(1, got.rpc_version);
    ASSERT_EQ(32u, got.bytes.size());
    EXPECT_EQ(0x08, got.bytes[0]);
    EXPECT_EQ(9, got.bytes[8]);
    EXPECT_EQ(10, got.bytes[24]);
    EXPECT_EQ(11, got.bytes[28]);
}

/* ---- registration as the stub cores see it ----------------------------------- */

TEST_F(FmMgrOps, StubBeforeRegistrationStartsNoRequest)
{
    orv_rpc_binding_t *bare = nullptr;
    ASSERT_EQ(ORV_OK, orv_sim_fm_client_bind(fm.sys(), fm.port(), true, &bare)); /* set 1 only */
    async_wait w;
    orv_rpc_sequence_number_t seq = 0;
    std::string log = orv_test_logged([&] {
        call_records<decltype(&orv_fm_volume_flush_dirs_rpc_v1_stub_core)> r;
        EXPECT_EQ(2028, r.call(orv_fm_volume_flush_dirs_rpc_v1_stub_core, bare, &w));
        seq = r.get<2>();
    });
    EXPECT_NE(std::string::npos, log.find(kNotRegisteredCore)) << log;
    EXPECT_EQ(0u, seq);
    EXPECT_EQ(0, w.calls);
    EXPECT_TRUE(fm.requests().empty());
    orv_sim_rpc_unbind(bare);
}

/* The set gone once the stub holds the RPC lock: 2028, the request cleaned
 * up, nothing sent. */
TEST_F(FmMgrOps, StubLooksAgainUnderTheLock)
{
    dropping_binding = b;
    dropping_set = orv_rpc_opset_fm_mgr_deregistration_native;
    async_wait w;
    std::string log;
    {
        main_meter meter;
        sec_hook_scope hooks([](orv_rpc_sec_hooks_t &h) { h.orv_sec_cl_get_authn_pre = drop_set_in_setup; });
        log = orv_test_logged([&] { EXPECT_EQ(2028, cases[15].call(b, &w)); });
        EXPECT_TRUE(pool1_settles(0));
    }
    dropping_binding = nullptr;
    EXPECT_NE(std::string::npos, log.find(kNotRegisteredCore)) << log;
    EXPECT_EQ(0, w.calls);
    ASSERT_EQ(ORV_OK, orv_rpc_opset_fm_mgr_registration(fm.sys(), b));
    ASSERT_EQ(ORV_OK, cases[15].call(b, nullptr));
    EXPECT_EQ(1u, fm.requests().size());
}

/* The request's number is the caller's before the table's entry runs: an
 * encoder that fails leaves it named, with nothing sent; a call that goes
 * out carries it. */
TEST_F(FmMgrOps, RequestNumberIsKnownBeforeTheCallGoesOut)
{
    call_records<decltype(&orv_fm_obj_update_parent_info_rpc_v1_stub_core)> r;
    r.get<0>().attr_spec.type = 4;
    EXPECT_EQ(ORV_E_CODEC_BAD_DISCRIMINATOR, r.call(orv_fm_obj_update_parent_info_rpc_v1_stub_core, b));
    EXPECT_NE(0u, r.get<2>());
    async_wait w;
    r.get<2>() = 0;
    EXPECT_EQ(ORV_E_CODEC_BAD_DISCRIMINATOR, r.call(orv_fm_obj_update_parent_info_rpc_v1_stub_core, b, &w));
    EXPECT_EQ(0, w.calls);
    EXPECT_NE(0u, r.get<2>());
    EXPECT_TRUE(fm.requests().empty());

    r.get<0>().attr_spec.type = 0;
    ASSERT_EQ(ORV_E_IN_PROGRESS, r.call(orv_fm_obj_update_parent_info_rpc_v1_stub_core, b, &w));
    orv_rpc_sequence_number_t seq = r.get<2>();
    w.wait();
    ASSERT_EQ(1u, fm.requests().size());
    EXPECT_EQ(seq, fm.requests()[0].seq);
}

/* ---- results ------------------------------------------------------------------ */

/* A reply status other than 0: returned, no block taken, the result as it
 * was; an asynchronous call returns 55 and leaves the result alone. */
TEST_F(FmMgrOps, ReplyStatusLeavesTheResultUntouched)
{
    fm.set_highest_fn(112); /* debug v2 (113) is answered 2302 */
    call_records<decltype(&orv_fm_debug_rpc_v2_stub_core)> r;
    memset((void *)&r.get<1>(), 0x5A, sizeof(r.get<1>()));
    std::vector<char> before((char *)&r.get<1>(), (char *)&r.get<1>() + sizeof(r.get<1>()));
    {
        main_meter meter(0, from_the_decoder, true);
        EXPECT_EQ(2302, r.call(orv_fm_debug_rpc_v2_stub_core, b));
        EXPECT_EQ(0u, meter.allocs());
    }
    EXPECT_EQ(0, memcmp(before.data(), &r.get<1>(), before.size()));
    fm.set_highest_fn(0xffff);
    async_wait w;
    ASSERT_EQ(ORV_E_IN_PROGRESS, r.call(orv_fm_debug_rpc_v2_stub_core, b, &w));
    w.wait();
    EXPECT_EQ(ORV_OK, w.status);
    EXPECT_EQ(0, memcmp(before.data(), &r.get<1>(), before.size()));
}

/* A debug reply with bytes gives its block to the caller; one without
 * takes none. */
TEST_F(FmMgrOps, DebugReplyBlocks)
{
    static orv_uint8_t text[] = {'o', 'k', '!'};
    orv_sim_fm_answer_t with;
    with.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        ((orv_fm_debug_rpc_res_v1_t *)outs[0])->buf = {3, text};
    };
    {
        main_meter meter(0, from_the_decoder, true);
        call_records<decltype(&orv_fm_debug_rpc_v1_stub_core)> r;
        ASSERT_EQ(ORV_OK, r.call(orv_fm_debug_rpc_v1_stub_core, b));
        EXPECT_EQ(0u, meter.allocs());
    }
    main_meter meter(0, from_the_decoder, true);
    fm.script({with});
    call_records<decltype(&orv_fm_debug_rpc_v1_stub_core)> r;
    ASSERT_EQ(ORV_OK, r.call(orv_fm_debug_rpc_v1_stub_core, b));
    ASSERT_EQ(3u, r.get<1>().buf.size);
    EXPECT_EQ(0, memcmp(r.get<1>().buf.data, "ok!", 3));
    EXPECT_EQ(1u, meter.allocs());
    orv_fm_debug_rpc_res_v1_t_free(&r.get<1>());
    fm.wait_served(2);
    EXPECT_TRUE(pool1_settles(0));
}

/* config_get's and obj_update_parent_info's completions take their result
 * records from the main pool and give them back after the callback; when
 * one cannot be had the callback gets 5 and no result. */
TEST_F(FmMgrOps, CompletionRecordsComeFromTheMainPool)
{
    size_t served = 0;
    for (size_t k : {12u, 0u}) {
        SCOPED_TRACE(cases[k].name);
        {
            main_meter meter(0, from_the_completion);
            async_wait w;
            ASSERT_EQ(ORV_E_IN_PROGRESS, cases[k].call(b, &w));
            fm.wait_served(++served);
            EXPECT_EQ(ORV_OK, w.status);
            EXPECT_EQ(1, w.nonnull);
            EXPECT_EQ(1u, meter.allocs());
            EXPECT_TRUE(pool1_settles(0));
        }
        main_meter meter(1, from_the_completion);
        async_wait w;
        ASSERT_EQ(ORV_E_IN_PROGRESS, cases[k].call(b, &w));
        fm.wait_served(++served);
        EXPECT_EQ(ORV_E_NOMEM, w.status);
        EXPECT_EQ(0, w.nonnull);
        EXPECT_TRUE(pool1_settles(0));
    }
    /* The other pairs' completions keep theirs in the frame. */
    main_meter meter(0, from_the_completion);
    async_wait w;
    ASSERT_EQ(ORV_E_IN_PROGRESS, cases[15].call(b, &w));
    EXPECT_EQ(ORV_OK, w.status);
    EXPECT_EQ(0u, meter.allocs());
}

/* A failed block allocation of a synchronous reply ends the call with 5. */
TEST_F(FmMgrOps, SyncReplyWithoutItsBlockGivesOutOfMemory)
{
    static orv_uint8_t text[] = {'x', 'y'};
    orv_sim_fm_answer_t with;
    with.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        ((orv_fm_debug_rpc_res_v2_t *)outs[0])->buf = {2, text};
    };
    fm.script({with});
    main_meter meter(1, from_the_decoder, true);
    call_records<decltype(&orv_fm_debug_rpc_v2_stub_core)> r;
    EXPECT_EQ(ORV_E_NOMEM, r.call(orv_fm_debug_rpc_v2_stub_core, b));
    EXPECT_EQ(nullptr, r.get<1>().buf.data);
    fm.wait_served(1);
    EXPECT_TRUE(pool1_settles(0));
}

/* A completion during a quick shutdown drops the reply: 2032, no result;
 * the power-fail line only with the verbosity flag. */
TEST_F(FmMgrOps, QuickShutdownAtCompletionGives2032)
{
    orv_bool_t verbose = orv_rpc_timed_out_normal_verbosity;
    for (orv_bool_t flag : {ORV_TRUE, ORV_FALSE}) {
        SCOPED_TRACE(flag);
        orv_rpc_timed_out_normal_verbosity = flag;
        async_wait w;
        std::string log = orv_test_logged([&] {
            sec_hook_scope hooks([](orv_rpc_sec_hooks_t &h) { h.orv_sec_unmarshal_rpc_replhdr = shut_down_on_reply; });
            ASSERT_EQ(ORV_E_IN_PROGRESS, cases[12].call(b, &w));
            /* The hooks go back once the manager's reply has left: its
             * thread still calls them after sending. */
            fm.wait_served(fm.requests().size());
        });
        orv_rpc_shutdown_flag = ORV_FALSE;
        EXPECT_EQ(2032, w.status);
        EXPECT_EQ(0, w.nonnull);
        EXPECT_EQ(flag != ORV_FALSE,
                  log.find("orv_rpc: native async callback orv_fm_config_get_rpc_v1 at power fail time\n") !=
                      std::string::npos)
            << log;
    }
    orv_rpc_timed_out_normal_verbosity = verbose;
}

/* A reply that never comes: 2025 after the request was logged. */
TEST_F(FmMgrOps, LostReplyTimesOut)
{
    orv_sim_fm_answer_t slow;
    slow.delay_ms = 3500; /* well past the one-second deadline, whose service ticks in seconds */
    fm.script({slow});
    orv_timespec_t deadline;
    orv_sys_gettime(&deadline);
    deadline.ts_sec += 1;
    orv_bool_t verbose = orv_rpc_timed_out_normal_verbosity;
    orv_rpc_timed_out_normal_verbosity = ORV_TRUE;
    async_wait w;
    std::string log = orv_test_logged([&] {
        orv_fm_volume_flush_dirs_rpc_args_v1_t args = {};
        orv_fm_volume_flush_dirs_rpc_res_v1_t res = {};
        ASSERT_EQ(ORV_E_IN_PROGRESS,
                  orv_fm_volume_flush_dirs_rpc_v1_stub_core(
                      b, &deadline, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                      &cb_of<orv_fm_volume_flush_dirs_rpc_v1_callback_fun_t>::done, &w, nullptr, &args, &res, nullptr));
        w.wait();
    });
    orv_rpc_timed_out_normal_verbosity = verbose;
    EXPECT_EQ(2025, w.status);
    EXPECT_EQ(0, w.nonnull);
    EXPECT_NE(std::string::npos, log.find("request timed out")) << log;
    fm.wait_served(1);
}

/* Every pair's reply cut at every byte: 2306, nothing left allocated. */
TEST_F(FmMgrOps, RepliesCutAtEveryByteAreShort)
{
    size_t served = 0;
    main_meter meter;
    for (const op_case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t size = zeroed_size(c.op->outs[0]);
        for (size_t cut = 0; cut < size; cut++) {
            SCOPED_TRACE(cut);
            orv_sim_fm_answer_t a;
            a.cut = (std::int64_t)cut;
            fm.script({a});
            EXPECT_EQ(2306, c.call(b, nullptr));
            fm.wait_served(++served);
        }
        orv_sim_fm_answer_t a;
        a.cut = (std::int64_t)size - 1;
        fm.script({a});
        async_wait w;
        ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &w));
        EXPECT_EQ(2306, w.status);
        EXPECT_EQ(0, w.nonnull);
        fm.wait_served(++served);
        EXPECT_TRUE(pool1_settles(0)) << meter.bytes();
    }
}

/* ---- stress -------------------------------------------------------------------- */

/* Asynchronous calls of every pair from several threads, beside calls of
 * the file-manager set on the same binding, against random scripted
 * faults (the fixture's binding carries both sets): each call that returned 55 is called back once, without the RPC
 * lock, with a result exactly when it succeeded. */
TEST_F(FmMgrOps, StressAsyncCallsOfEveryPairAgainstRandomFaults)
{
    std::vector<orv_sim_fm_answer_t> faults(4);
    faults[0].reply_status = 2302;
    faults[1].res_status = 14018;
    faults[2].cut = 7;
    faults[3].delay_ms = 1;
    fm.random_faults(11, 400, faults);
    constexpr int kThreads = 4, kCalls = 32;
    std::vector<std::unique_ptr<async_wait>> waits(kThreads * kCalls);
    std::vector<orv_status_t> rcs(kThreads * kCalls);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; i++) {
                size_t at = (size_t)(t * kCalls + i);
                waits[at].reset(new async_wait);
                if (i % 8 == 7) /* a file-manager call between them */
                    rcs[at] = zeroed_call_of<orv_fm_file_delete_rpc_v4_stub_core>(b, waits[at].get());
                else
                    rcs[at] = cases[at % 16].call(b, waits[at].get());
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    fm.wait_served(fm.requests().size());
    for (size_t at = 0; at < waits.size(); at++) {
        SCOPED_TRACE(at);
        ASSERT_EQ(ORV_E_IN_PROGRESS, rcs[at]);
        EXPECT_EQ(1, waits[at]->calls);
        EXPECT_TRUE(waits[at]->lock_free);
        EXPECT_EQ(waits[at]->status == ORV_OK ? 1 : 0, waits[at]->nonnull);
    }
}

} // namespace orv_fm_mgr_ops_test

/* The next source of a unity batch must not see this one's macros. */
#undef ORV_FM_MGR_OPS
