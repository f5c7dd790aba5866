/*
 * The file-manager operation set as the client calls it: the generated
 * registration, native call table, stub cores and native stubs, over real
 * loopback connections to the loopback file manager of sim/realm/fm, which
 * serves the server side of the same protocol table. Procedure numbers,
 * pairs and argument sizes below are the protocol's, written out by hand.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <sys/socket.h>

#include "rpc/api/native/orv_rpc_native_pkthdr.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_sec_hooks.h"
#include "tests/fs/fm/client/orv_fm_ops_test_util.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_sock.h"
#include "tests/support/orv_test_thread.h"

namespace orv_fm_ops_test {

using namespace orv_test_fm;

/* Every (operation, version) in pair order, with its procedure number. */
#define ORV_FM_OPS(X) \
    X(obj_get_r_capability, 1, 1) X(obj_get_r_capability, 2, 34) X(obj_get_r_capability, 3, 48) \
    X(obj_get_r_capability, 4, 53) X(obj_get_r_capability, 5, 61) X(obj_get_r_capability, 6, 67) \
    X(obj_get_r_capability, 7, 86) X(obj_start_write, 1, 22) X(obj_start_write, 2, 30) X(obj_start_write, 3, 45) \
    X(obj_start_write, 4, 59) X(obj_start_write, 5, 85) X(obj_start_write, 6, 88) X(obj_end_write, 1, 24) \
    X(obj_end_write, 2, 32) X(obj_end_write, 3, 43) X(file_create, 1, 23) X(file_create, 2, 31) X(file_create, 3, 35) \
    X(file_create, 4, 46) X(file_create, 5, 49) X(file_create, 6, 68) X(file_create, 7, 72) X(file_create, 8, 83) \
    X(file_create, 9, 89) X(file_create_special, 1, 6) X(file_create_special, 2, 36) X(file_create_special, 3, 50) \
    X(file_create_special, 4, 63) X(file_create_special, 5, 69) X(file_create_special, 6, 73) \
    X(file_create_special, 7, 87) X(file_delete, 1, 7) X(file_delete, 2, 25) X(file_delete, 3, 39) \
    X(file_delete, 4, 74) X(dir_create, 1, 8) X(dir_create, 2, 37) X(dir_create, 3, 51) X(dir_create, 4, 70) \
    X(dir_create, 5, 75) X(dir_create, 6, 82) X(dir_delete, 1, 9) X(dir_delete, 2, 26) X(dir_delete, 3, 40) \
    X(dir_delete, 4, 76) X(obj_link, 1, 10) X(obj_link, 2, 77) X(obj_setattr, 1, 11) X(obj_setattr, 2, 47) \
    X(obj_setattr, 3, 80) X(obj_setattr, 4, 81) X(cancel_all_callbacks, 1, 12) X(cancel_all_callbacks, 2, 33) \
    X(cancel_all_callbacks, 3, 55) X(cancel_all_callbacks, 4, 71) X(cancel_callback, 1, 13) \
    X(cancel_callback_multi, 1, 14) X(rename, 1, 15) X(rename, 2, 27) X(rename, 3, 41) X(rename, 4, 54) \
    X(rename, 5, 78) X(renew_callback, 1, 16) X(renew_callback, 2, 56) X(id_identity_translate, 1, 17) \
    X(ogroup_info_get, 1, 18) X(lookup, 1, 19) X(lookup, 2, 38) X(lookup, 3, 52) X(lookup, 4, 62) X(lookup, 5, 65) \
    X(lookup, 6, 79) X(lookup, 7, 84) X(dir_check, 1, 20) X(dir_check, 2, 44) X(obj_update_map_hint, 1, 28) \
    X(dir_update_ent_map_hint, 1, 29) X(dir_compact, 1, 42) X(obj_report_parity, 1, 57) X(obj_report_parity, 2, 66) \
    X(userquota_get, 1, 58) X(readdir, 1, 60) X(obj_report_io_error, 1, 64)

struct op_case {
    const char *name;
    orv_uint16_t fn;
    const orv_rpc_gen_op_t *op;
    void *clnative, *sync_clnative;
    zeroed_call call; /* on zeroed records */
};

#define ORV_FM_CASE(o, v, f)                                                                                   \
    {#o " v" #v, f, &orv_fm_##o##_rpc_v##v##_op, (void *)orv_fm_##o##_rpc_v##v##_clnative,                   \
     (void *)orv_fm_##o##_rpc_v##v##_sync_clnative,                                                         \
     zeroed_call_of<orv_fm_##o##_rpc_v##v##_stub_core>},
const op_case cases[] = {ORV_FM_OPS(ORV_FM_CASE)};
#undef ORV_FM_CASE

/* Wire bytes of the zeroed argument records of op, back to back. */
size_t zeroed_args_size(const orv_rpc_gen_op_t *op)
{
    size_t total = 0;
    for (orv_uint32_t i = 0; i < op->nins; i++) {
        const orv_codec_desc_t *d = op->ins[i];
        if (d->otw_size != 0) {
            total += d->otw_size;
            continue;
        }
        std::vector<char> zero(d->mem_size, 0);
        size_t n = 0;
        EXPECT_EQ(ORV_OK, d->get_size(zero.data(), &n)) << d->name;
        total += n;
    }
    return total;
}

const char *const kNotRegisteredCore =
    "orv_rpc: orv_fm_obj_get_r_capability_rpc_v1_stub_core: rpc opset orv_rpc_opset_fm not registered\n";

/* ---- the table -------------------------------------------------------------- */

TEST(FmOpsTable, PairsHoldTheirVersionsProcedureNumbersInOrder)
{
    ASSERT_EQ(84u, sizeof(cases) / sizeof(cases[0]));
    auto *entries = (void *const *)&orv_rpc_opset_fm_tables::native_call_table;
    EXPECT_EQ(0, orv_rpc_opset_fm_tables::native_call_table.dummy);
    EXPECT_EQ(168 * sizeof(void *), offsetof(orv_rpc_opset_fm_call_table_t, dummy));
    for (size_t k = 0; k < 84; k++) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(cases[k].clnative, entries[2 * k]);
        EXPECT_EQ(cases[k].sync_clnative, entries[2 * k + 1]);
        EXPECT_EQ(cases[k].fn, cases[k].op->fn);
        EXPECT_EQ(1, cases[k].op->opset);
        EXPECT_EQ(1, cases[k].op->hdr_version);
    }
    EXPECT_EQ(&orv_rpc_opset_fm_tables::native_call_table, orv_rpc_opset_fm_desc.call_table);
    EXPECT_EQ(2, orv_rpc_opset_fm_desc.log_flags);
}

/* ---- registration ------------------------------------------------------------ */

class FmOpsRegistration : public registration_fixture {};

const set_forms kFmOpsForms = {
    1, &orv_rpc_opset_fm_tables::native_call_table, orv_rpc_opset_fm_registration, orv_rpc_opset_fm_registration_native,
    orv_rpc_opset_fm_deregistration, orv_rpc_opset_fm_deregistration_locked, orv_rpc_opset_fm_deregistration_native,
    "orv_rpc: orv_rpc_opset_fm_deregistration: rpc opset orv_rpc_opset_fm not registered\n"};

TEST_F(FmOpsRegistration, RegistersOnceAndRemovesOnce)
{
    registers_once_and_removes_once(kFmOpsForms);
}

TEST_F(FmOpsRegistration, AnotherTransportGetsOneButRecordsTheDeregistration)
{
    another_transport_gets_one(kFmOpsForms);
}

TEST_F(FmOpsRegistration, NativeFormsSkipTheChecksAndTheLog)
{
    native_forms_skip_the_checks(kFmOpsForms);
}

/* ---- every procedure over loopback ------------------------------------------- */

class FmOps : public fm_fixture {};

TEST_F(FmOps, EveryVersionSendsItsOwnProcedureNumberAndCompletesBothWays)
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
        EXPECT_EQ((int)c.op->nouts, w.nonnull);
        sent += 2;
        std::vector<orv_sim_fm_request_t> got = fm.requests();
        ASSERT_EQ(sent, got.size());
        for (size_t i = sent - 2; i < sent; i++) {
            EXPECT_EQ(c.fn, got[i].fn);
            EXPECT_EQ(zeroed_args_size(c.op), got[i].bytes.size());
        }
    }
}

TEST_F(FmOps, FixedArgumentsHaveTheProtocolsSizes)
{
    struct {
        zeroed_call call;
        size_t bytes;
    } const table[] = {
        {cases[32].call, 616}, {cases[33].call, 616}, {cases[34].call, 616}, {cases[35].call, 620}, /* file_delete */
        {cases[7].call, 180},  {cases[9].call, 180},  {cases[12].call, 180},                          /* start_write */
        {cases[42].call, 608}, {cases[45].call, 612},                                                  /* dir_delete */
        {cases[58].call, 1184}, {cases[62].call, 1188},                                                /* rename */
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.bytes);
        ASSERT_EQ(ORV_OK, t.call(b, nullptr));
        EXPECT_EQ(t.bytes, fm.requests().back().bytes.size());
    }
    /* lookup v1: 556 bytes of its own, then the capability request. */
    ASSERT_EQ(ORV_OK, cases[67].call(b, nullptr));
    std::vector<char> zero(orv_fm_obj_get_r_capability_rpc_args_v1_t_codec_desc.mem_size, 0);
    size_t cap = 0;
    ASSERT_EQ(ORV_OK, orv_fm_obj_get_r_capability_rpc_args_v1_t_codec_desc.get_size(zero.data(), &cap));
    EXPECT_EQ(556 + cap, fm.requests().back().bytes.size());
}

/* file_create v6 carries a start-write v4 and a capability v6 request right
 * behind its own record; each part begins with its target_mgr. */
TEST_F(FmOps, FileCreateCarriesItsPiggyBackedRequestsBackToBack)
{
    orv_uint64_t seen[3] = {};
    orv_sim_fm_answer_t a;
    a.fill = [&](const orv_rpc_gen_op_t *, void *const *ins, void *const *) {
        seen[0] = ((orv_fm_file_create_rpc_args_v6_t *)ins[0])->target_mgr;
        seen[1] = ((orv_fm_obj_start_write_rpc_args_v4_t *)ins[1])->target_mgr;
        seen[2] = ((orv_fm_obj_get_r_capability_rpc_args_v6_t *)ins[2])->target_mgr;
    };
    fm.script({a});
    call_records<decltype(&orv_fm_file_create_rpc_v6_stub_core)> r;
    r.get<0>().target_mgr = 0x1111;
    r.get<1>().target_mgr = 0x2222;
    r.get<2>().target_mgr = 0x3333;
    ASSERT_EQ(ORV_OK, r.call(orv_fm_file_create_rpc_v6_stub_core, b));
    orv_sim_fm_request_t got = fm.requests().back();
    EXPECT_EQ(68, got.fn);
    size_t own = 0, cap = 0;
    ASSERT_EQ(ORV_OK, orv_fm_file_create_rpc_args_v6_t_codec_desc.get_size(&r.get<0>(), &own));
    ASSERT_EQ(ORV_OK, orv_fm_obj_get_r_capability_rpc_args_v6_t_codec_desc.get_size(&r.get<2>(), &cap));
    ASSERT_EQ(own + 180 + cap, got.bytes.size());
    auto u64_at = [&](size_t off) {
        orv_uint64_t v;
        memcpy(&v, got.bytes.data() + off, 8);
        return v;
    };
    EXPECT_EQ(0x1111u, u64_at(0));
    EXPECT_EQ(0x2222u, u64_at(own));
    EXPECT_EQ(0x3333u, u64_at(own + 180));
    EXPECT_EQ(0x1111u, seen[0]);
    EXPECT_EQ(0x2222u, seen[1]);
    EXPECT_EQ(0x3333u, seen[2]);
}

/* ---- registration as the stub cores see it ----------------------------------- */

TEST_F(FmOps, StubCoreOnABindingWithoutTheSetSendsNothing)
{
    orv_rpc_binding_t *bare = nullptr;
    ASSERT_EQ(ORV_OK, orv_sim_fm_client_bind(fm.sys(), fm.port(), false, &bare));
    async_wait w;
    std::string log;
    {
        pool1_meter meter;
        log = orv_test_logged([&] { EXPECT_EQ(2028, cases[0].call(bare, &w)); });
        EXPECT_TRUE(pool1_settles(0));
    }
    EXPECT_NE(std::string::npos, log.find(kNotRegisteredCore)) << log;
    EXPECT_EQ(0, w.calls);
    /* A call on the registered binding is the next request the server sees. */
    ASSERT_EQ(ORV_OK, cases[0].call(b, nullptr));
    EXPECT_EQ(1u, fm.requests().size());
    orv_sim_rpc_unbind(bare);
}

TEST_F(FmOps, StubCoreLooksAgainUnderTheLockAndStopsTheRequest)
{
    dropping_binding = b;
    dropping_set = orv_rpc_opset_fm_deregistration_native;
    async_wait w;
    std::string log;
    {
        pool1_meter meter;
        sec_hook_scope hooks([](orv_rpc_sec_hooks_t &h) { h.orv_sec_cl_get_authn_pre = drop_set_in_setup; });
        log = orv_test_logged([&] { EXPECT_EQ(2028, cases[0].call(b, &w)); });
        EXPECT_TRUE(pool1_settles(0));
    }
    dropping_binding = nullptr;
    EXPECT_NE(std::string::npos, log.find(kNotRegisteredCore)) << log;
    EXPECT_EQ(0, w.calls);
    /* The request ended: registered again, the binding carries calls. */
    ASSERT_EQ(ORV_OK, orv_rpc_opset_fm_registration(fm.sys(), b));
    ASSERT_EQ(ORV_OK, cases[0].call(b, nullptr));
    EXPECT_EQ(1u, fm.requests().size());
}

/* ---- results within the reply ------------------------------------------------ */

/* A piggy-backed call (own request, capability request; own result,
 * capability result): the capability result begins at own_size in the
 * reply; cut one byte short of its end or of the own result, the reply
 * fails with 2306 both ways and leaves nothing allocated. The check takes
 * the call's records as a block and offsets (piggy_records), so that it is
 * compiled once, not once per call type. */
struct piggy_records {
    zeroed_call zeroed;          /* the records' block and the call */
    size_t own_at, cap_at;       /* the own and the capability result in the block */
    size_t own_mgr, cap_perm1;   /* their mgr_id and perm_word1 */
};

template <auto Core> piggy_records piggy_records_of()
{
    using traits = core_of<decltype(Core)>;
    using own_t = typename traits::template record_t<2>;
    using cap_t = typename traits::template record_t<3>;
    static_assert(std::is_same_v<decltype(own_t::mgr_id), orv_mgr_id_t> &&
                  std::is_same_v<decltype(cap_t::perm_word1), orv_uint32_t>);
    return {zeroed_call_of<Core>, traits::template offset<2>, traits::template offset<3>, offsetof(own_t, mgr_id),
            offsetof(cap_t, perm_word1)};
}

void check_capability_after(orv_sim_fm_t &fm, orv_rpc_binding_t *b, const piggy_records &p,
                            const orv_rpc_gen_op_t *op, size_t own_size)
{
    ASSERT_EQ(2u, op->nouts);
    EXPECT_EQ(own_size, op->outs[0]->otw_size);
    const orv_codec_desc_t *cap_desc = op->outs[1];
    const orv_mgr_id_t mgr = 0x77;
    const orv_uint32_t perm1 = 0xC0FFEE;

    auto fill = [own_mgr = p.own_mgr, cap_perm1 = p.cap_perm1, mgr, perm1](const orv_rpc_gen_op_t *, void *const *,
                                                                          void *const *outs) {
        memcpy((char *)outs[0] + own_mgr, &mgr, sizeof(mgr));
        memcpy((char *)outs[1] + cap_perm1, &perm1, sizeof(perm1));
    };
    std::vector<char> filled(cap_desc->mem_size, 0);
    memcpy(filled.data() + p.cap_perm1, &perm1, sizeof(perm1));
    size_t cap_size = 0;
    ASSERT_EQ(ORV_OK, cap_desc->get_size(filled.data(), &cap_size));

    orv_sim_fm_answer_t whole;
    whole.fill = fill;
    fm.script({whole});
    zeroed_block r(p.zeroed.block_size);
    ASSERT_EQ(ORV_OK, p.zeroed.call(b, nullptr, r.p));
    orv_mgr_id_t got_mgr;
    orv_uint32_t got_perm1;
    memcpy(&got_mgr, r.p + p.own_at + p.own_mgr, sizeof(got_mgr));
    memcpy(&got_perm1, r.p + p.cap_at + p.cap_perm1, sizeof(got_perm1));
    EXPECT_EQ(0x77u, got_mgr);
    EXPECT_EQ(0xC0FFEEu, got_perm1);
    /* The server frees its argument record after the reply went out: done
     * with it before the meter starts, or its free counts against it. */
    fm.wait_served(fm.requests().size());

    for (size_t cut : {own_size + cap_size - 1, own_size - 1}) {
        SCOPED_TRACE(cut);
        pool1_meter meter;
        orv_sim_fm_answer_t a;
        a.fill = fill;
        a.cut = (std::int64_t)cut;
        fm.script({a, a});
        size_t before = fm.requests().size();
        zeroed_block s(p.zeroed.block_size);
        EXPECT_EQ(2306, p.zeroed.call(b, nullptr, s.p));
        async_wait w;
        ASSERT_EQ(ORV_E_IN_PROGRESS, p.zeroed.call(b, &w, s.p));
        w.wait();
        EXPECT_EQ(2306, w.status);
        EXPECT_EQ(0, w.nonnull);
        fm.wait_served(before + 2);
        EXPECT_TRUE(pool1_settles(0));
    }
}

TEST_F(FmOps, CapabilityResultFollowsTheOwnResultWithinTheReply)
{
    check_capability_after(fm, b, piggy_records_of<orv_fm_lookup_rpc_v1_stub_core>(), &orv_fm_lookup_rpc_v1_op, 104);
    check_capability_after(fm, b, piggy_records_of<orv_fm_lookup_rpc_v3_stub_core>(), &orv_fm_lookup_rpc_v3_op, 104);
    check_capability_after(fm, b, piggy_records_of<orv_fm_lookup_rpc_v4_stub_core>(), &orv_fm_lookup_rpc_v4_op, 108);
    check_capability_after(fm, b, piggy_records_of<orv_fm_lookup_rpc_v7_stub_core>(), &orv_fm_lookup_rpc_v7_op, 108);
    check_capability_after(fm, b, piggy_records_of<orv_fm_dir_create_rpc_v1_stub_core>(), &orv_fm_dir_create_rpc_v1_op,
                           96);
    check_capability_after(fm, b, piggy_records_of<orv_fm_file_create_special_rpc_v4_stub_core>(),
                           &orv_fm_file_create_special_rpc_v4_op, 96);
}

/* One start-write security record: the decoded result then has a block. */
orv_sm_sec_t one_sec;
void fill_start_write_block(const orv_rpc_gen_op_t *, void *const *, void *const *outs)
{
    auto *sw = (orv_fm_obj_start_write_rpc_res_v1_t *)outs[1];
    sw->map_cap.secs.size = 1;
    sw->map_cap.secs.data = &one_sec;
}

/* A file_create v1 reply whose capability result runs past the reply: the
 * call fails with 2306 and the start-write result's block, already decoded,
 * is freed (both ways); whole, the block is the caller's. */
TEST_F(FmOps, PiggyBackedResultPastTheReplyFreesTheStartWriteBlock)
{
    using rec_t = call_records<decltype(&orv_fm_file_create_rpc_v1_stub_core)>;
    orv_sim_fm_answer_t whole;
    whole.fill = fill_start_write_block;
    {
        pool1_meter meter;
        fm.script({whole});
        rec_t r;
        ASSERT_EQ(ORV_OK, r.call(orv_fm_file_create_rpc_v1_stub_core, b));
        fm.wait_served(1);
        ASSERT_EQ(1u, r.get<4>().map_cap.secs.size);
        EXPECT_GT(meter.bytes(), 0);
        orv_fm_obj_start_write_rpc_res_v1_t_free(&r.get<4>());
        EXPECT_TRUE(pool1_settles(0));
    }
    orv_fm_obj_start_write_rpc_res_v1_t sw;
    memset(&sw, 0, sizeof(sw));
    sw.map_cap.secs.size = 1;
    sw.map_cap.secs.data = &one_sec;
    size_t sw_size = 0;
    ASSERT_EQ(ORV_OK, orv_fm_obj_start_write_rpc_res_v1_t_codec_desc.get_size(&sw, &sw_size));
    orv_sim_fm_answer_t cut = whole;
    cut.cut = (std::int64_t)(96 + sw_size + 4); /* the capability result is at least 8 bytes */
    pool1_meter meter;
    fm.script({cut, cut});
    rec_t r;
    EXPECT_EQ(2306, r.call(orv_fm_file_create_rpc_v1_stub_core, b));
    async_wait w;
    ASSERT_EQ(ORV_E_IN_PROGRESS, r.call(orv_fm_file_create_rpc_v1_stub_core, b, &w));
    w.wait();
    EXPECT_EQ(2306, w.status);
    EXPECT_EQ(0, w.nonnull);
    fm.wait_served(3);
    EXPECT_TRUE(pool1_settles(0));
}

/* A variable-size result's block goes with the record to the caller or to
 * the callback; the completion's own result records are gone after it. */
TEST_F(FmOps, ResultBlocksBelongToTheReceiver)
{
    static orv_uint8_t name[] = {'a', 'b'};
    static orv_fm_readdir_ent_t ent;
    ent.name.size = 2;
    ent.name.data = name;
    orv_sim_fm_answer_t a;
    a.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        auto *res = (orv_fm_readdir_rpc_res_v1_t *)outs[0];
        res->entries.size = 1;
        res->entries.data = &ent;
    };
    fm.set_default(a);
    pool1_meter meter;
    call_records<decltype(&orv_fm_readdir_rpc_v1_stub_core)> r;
    ASSERT_EQ(ORV_OK, r.call(orv_fm_readdir_rpc_v1_stub_core, b));
    fm.wait_served(1);
    ASSERT_EQ(1u, r.get<1>().entries.size);
    EXPECT_EQ(0, memcmp(r.get<1>().entries.data[0].name.data, "ab", 2));
    long long block = meter.bytes();
    EXPECT_GT(block, 0);
    orv_fm_readdir_rpc_res_v1_t_free(&r.get<1>());
    EXPECT_TRUE(pool1_settles(0));

    async_wait w;
    ASSERT_EQ(ORV_E_IN_PROGRESS, r.call(orv_fm_readdir_rpc_v1_stub_core, b, &w));
    w.wait();
    fm.wait_served(2);
    ASSERT_EQ(ORV_OK, w.status);
    ASSERT_EQ(1u, w.copies.size());
    auto *copy = (orv_fm_readdir_rpc_res_v1_t *)w.copies[0].data();
    ASSERT_EQ(1u, copy->entries.size);
    EXPECT_EQ(0, memcmp(copy->entries.data[0].name.data, "ab", 2));
    EXPECT_TRUE(pool1_settles(block));
    orv_fm_readdir_rpc_res_v1_t_free(copy);
    EXPECT_TRUE(pool1_settles(0));
}

/* ---- failures ------------------------------------------------------------------ */

TEST_F(FmOps, RemoteStatusesReachTheCaller)
{
    /* An older server: 2302 above its highest procedure, as the reply's
     * status, with no results. */
    fm.set_highest_fn(88);
    EXPECT_EQ(2302, cases[24].call(b, nullptr)); /* file_create v9, 89 */
    async_wait w;
    ASSERT_EQ(ORV_E_IN_PROGRESS, cases[24].call(b, &w));
    EXPECT_EQ(2302, w.status);
    EXPECT_EQ(0, w.nonnull);
    EXPECT_EQ(ORV_OK, cases[12].call(b, nullptr)); /* start_write v6, 88 */

    /* The file manager's own statuses travel in the result. */
    struct {
        orv_status_t status;
        orv_uint64_t mgr;
    } const table[] = {{14018, 0x99}, {14135, 0}, {14098, 0}};
    for (const auto &t : table) {
        SCOPED_TRACE(t.status);
        orv_sim_fm_answer_t a;
        a.res_status = t.status;
        a.mgr_id = t.mgr;
        fm.script({a, a});
        call_records<decltype(&orv_fm_file_delete_rpc_v4_stub_core)> r;
        ASSERT_EQ(ORV_OK, r.call(orv_fm_file_delete_rpc_v4_stub_core, b));
        EXPECT_EQ(t.status, r.get<1>().status);
        EXPECT_EQ(t.mgr, r.get<1>().mgr_id);
        async_wait aw;
        ASSERT_EQ(ORV_E_IN_PROGRESS, r.call(orv_fm_file_delete_rpc_v4_stub_core, b, &aw));
        aw.wait();
        ASSERT_EQ(ORV_OK, aw.status);
        EXPECT_EQ(t.status, ((orv_fm_file_delete_rpc_res_v4_t *)aw.copies[0].data())->status);
    }
}

/* A completion that runs during a quick shutdown drops even a good reply. */
TEST_F(FmOps, QuickShutdownAtCompletionGives2032)
{
    for (size_t k : {35u, 67u, 16u}) { /* file_delete v4, lookup v1, file_create v1 */
        SCOPED_TRACE(cases[k].name);
        async_wait w;
        {
            sec_hook_scope hooks([](orv_rpc_sec_hooks_t &h) { h.orv_sec_unmarshal_rpc_replhdr = shut_down_on_reply; });
            ASSERT_EQ(ORV_E_IN_PROGRESS, cases[k].call(b, &w));
            /* The hooks go back once the manager's reply has left: its
             * thread still calls them after sending. */
            fm.wait_served(fm.requests().size());
        }
        orv_rpc_shutdown_flag = ORV_FALSE;
        EXPECT_EQ(1, w.calls);
        EXPECT_EQ(2032, w.status);
        EXPECT_EQ(0, w.nonnull);
    }
}

/* A quota key whose identity cannot be encoded: nothing is sent. */
TEST_F(FmOps, UnencodableArgumentSendsNothing)
{
    call_records<decltype(&orv_fm_userquota_get_rpc_v1_stub_core)> r;
    r.get<0>().key.ident.type = (orv_identity_type_t)9;
    EXPECT_EQ(7, r.call(orv_fm_userquota_get_rpc_v1_stub_core, b));
    async_wait w;
    r.get<2>() = 0;
    EXPECT_EQ(7, r.call(orv_fm_userquota_get_rpc_v1_stub_core, b, &w));
    EXPECT_EQ(0, w.calls);
    EXPECT_NE(0u, r.get<2>()); /* the request was named before it failed */
    EXPECT_TRUE(fm.requests().empty());
}

/* An identity the decoder refuses (type 9) in the identity-translate
 * result: the decoder's status, not the reply's 0. */
TEST_F(FmOps, UndecodableResultGivesTheDecodersStatus)
{
    orv_sim_fm_answer_t a;
    a.patch = [](orv_otw_t *results, size_t len) {
        ASSERT_EQ(72u, len);
        results[32] = 9; /* the identity's type */
    };
    fm.script({a, a});
    EXPECT_EQ(7, cases[65].call(b, nullptr));
    async_wait w;
    ASSERT_EQ(ORV_E_IN_PROGRESS, cases[65].call(b, &w));
    EXPECT_EQ(7, w.status);
    EXPECT_EQ(0, w.nonnull);
}

bool from_the_completion(const char *file)
{
    return strstr(file, "orv_fm_ops_cl_native") != nullptr;
}

/* Every allocation of a call failing in turn: 5, nothing left in pool 1;
 * members with fixed-size records only allocate nothing. */
TEST_F(FmOps, EachAllocationFailingInTurnGivesOutOfMemory)
{
    static orv_uint8_t name[] = {'x'};
    static orv_fm_readdir_ent_t ent;
    ent.name.size = 1;
    ent.name.data = name;
    orv_sim_fm_answer_t a;
    a.fill = [](const orv_rpc_gen_op_t *op, void *const *, void *const *outs) {
        if (op->fn == 60) {
            auto *res = (orv_fm_readdir_rpc_res_v1_t *)outs[0];
            res->entries.size = 1;
            res->entries.data = &ent;
        }
    };
    fm.set_default(a);
    size_t served = 0;

    /* Synchronous: the caller's thread decodes. */
    for (unsigned n = 1;; n++) {
        SCOPED_TRACE(n);
        pool1_meter meter(n, nullptr, true);
        call_records<decltype(&orv_fm_readdir_rpc_v1_stub_core)> r;
        orv_status_t rc = r.call(orv_fm_readdir_rpc_v1_stub_core, b);
        fm.wait_served(++served);
        if (rc == ORV_OK) {
            EXPECT_GT(n, 1u);
            orv_fm_readdir_rpc_res_v1_t_free(&r.get<1>());
            EXPECT_TRUE(pool1_settles(0));
            break;
        }
        EXPECT_EQ(ORV_E_NOMEM, rc);
        EXPECT_TRUE(pool1_settles(0));
        ASSERT_LT(n, 10u);
    }
    /* Asynchronous: the completion's result records, in payload order
     * (file_create v2 allocates all three, lookup v4 its capability result). */
    for (auto [k, records] : {std::pair<size_t, unsigned>{17, 3}, {70, 1}}) {
        for (unsigned n = 1;; n++) {
            SCOPED_TRACE(cases[k].name);
            SCOPED_TRACE(n);
            pool1_meter meter(n, from_the_completion);
            async_wait w;
            ASSERT_EQ(ORV_E_IN_PROGRESS, cases[k].call(b, &w));
            fm.wait_served(++served);
            if (w.status == ORV_OK) {
                EXPECT_EQ(records + 1, n);
                EXPECT_EQ((int)cases[k].op->nouts, w.nonnull);
                EXPECT_TRUE(pool1_settles(0));
                break;
            }
            EXPECT_EQ(ORV_E_NOMEM, w.status);
            EXPECT_EQ(0, w.nonnull);
            EXPECT_TRUE(pool1_settles(0));
            ASSERT_LT(n, 10u);
        }
    }
    /* file_delete: fixed-size records both ways. */
    {
        pool1_meter meter(0, nullptr, true);
        ASSERT_EQ(ORV_OK, cases[35].call(b, nullptr));
        EXPECT_EQ(0u, meter.allocs());
    }
    {
        pool1_meter meter(0, from_the_completion);
        async_wait w;
        ASSERT_EQ(ORV_E_IN_PROGRESS, cases[35].call(b, &w));
        EXPECT_EQ(ORV_OK, w.status);
        EXPECT_EQ(0u, meter.allocs());
    }
}

/* ---- stress -------------------------------------------------------------------- */

/* Asynchronous calls of every shape from several threads against random
 * scripted faults: every call that returned 55 is called back exactly
 * once, without the RPC lock. */
TEST_F(FmOps, StressAsyncCallsOfEveryShapeAgainstRandomFaults)
{
    std::vector<orv_sim_fm_answer_t> faults(4);
    faults[0].reply_status = 2302;
    faults[1].res_status = 14018;
    faults[1].mgr_id = 5;
    faults[2].cut = 7;
    faults[3].delay_ms = 1;
    fm.random_faults(7, 400, faults);
    const size_t shapes[] = {35, 0, 7, 13, 70, 36, 28, 16, 17, 48, 82, 65};
    constexpr int kThreads = 4, kCalls = 30;
    std::vector<std::unique_ptr<async_wait>> waits(kThreads * kCalls);
    std::vector<orv_status_t> rcs(kThreads * kCalls);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; i++) {
                size_t at = (size_t)(t * kCalls + i);
                waits[at].reset(new async_wait);
                rcs[at] = cases[shapes[at % (sizeof(shapes) / sizeof(shapes[0]))]].call(b, waits[at].get());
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
        EXPECT_EQ(waits[at]->status == ORV_OK ? waits[at]->results : 0, waits[at]->nonnull);
    }
}

/* ---- a request sent again ----------------------------------------------------- */

/* A request sent again with its first send's token (its sequence number and
 * uniquifier) is answered from the server's reply cache, as a manager's
 * is: a directory create runs once, and the second answer is the first's,
 * not the name-taken status a second run would give. A fresh token runs
 * the call again. */
TEST_F(FmOps, ResentRequestIsAnsweredFromTheReplyCacheNotRunAgain)
{
    unsigned runs = 0;
    orv_sim_fm_answer_t a;
    a.fill = [&runs](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        runs++;
        static_cast<orv_fm_dir_create_rpc_res_v1_t *>(outs[0])->status = runs == 1 ? ORV_OK : 14021;
        static_cast<orv_fm_dir_create_rpc_res_v1_t *>(outs[0])->val1 = runs;
    };
    fm.set_default(a);
    const auto create = [&](orv_rpc_retry_token_t *token, orv_fm_dir_create_rpc_res_v1_t *res) {
        orv_fm_dir_create_rpc_args_v1_t args{};
        orv_fm_obj_get_r_capability_rpc_args_v1_t rcap_args{};
        orv_fm_obj_get_r_capability_rpc_res_v1_t rcap_res{};
        orv_rpc_sequence_number_t handle = 0;
        *res = {};
        orv_status_t rc = orv_fm_dir_create_rpc_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, token, nullptr,
                                                             nullptr, nullptr, &args, &rcap_args, res, &rcap_res,
                                                             &handle);
        orv_fm_obj_get_r_capability_rpc_res_v1_t_free(&rcap_res);
        return rc;
    };
    orv_rpc_retry_token_t token{};
    orv_fm_dir_create_rpc_res_v1_t first, again, fresh;
    ASSERT_EQ(ORV_OK, create(&token, &first));
    ASSERT_NE(0u, token.seqno) << "a first send fills its token";
    EXPECT_EQ(ORV_OK, first.status);
    ASSERT_EQ(ORV_OK, create(&token, &again));
    EXPECT_EQ(1u, runs) << "the resent create ran again";
    EXPECT_EQ(ORV_OK, again.status);
    EXPECT_EQ(1u, again.val1);
    orv_rpc_retry_token_t other{};
    ASSERT_EQ(ORV_OK, create(&other, &fresh));
    EXPECT_EQ(2u, runs);
    EXPECT_EQ((orv_status_t)14021, fresh.status);
}

/* A request frame by hand: the header in wire form, then the arguments. */
std::vector<orv_uint8_t> request_frame(orv_uint64_t seq, orv_uint16_t uniq, orv_uint16_t fn,
                                       const std::vector<orv_uint8_t> &args)
{
    orv_rpc_native_pkthdr_t h = {};
    h.rpc_seq_nonce = seq;
    h.rpc_payload_len = (orv_uint32_t)args.size();
    h.rpc_op_id = ORV_RPC_MSG_REQUEST;
    h.rpc_version = ORV_RPC_VERSION;
    h.rpc_flags = uniq;
    h.opset_code = 1;
    h.fn_code = fn;
    h.client_version = ORV_RPC_GENERATION_CURRENT;
    orv_rpc_native_pkthdr_otw_t otw;
    orv_rpc_native_pack_pkthdr(&h, &otw);
    std::vector<orv_uint8_t> frame(otw.b, otw.b + sizeof(otw.b));
    frame.insert(frame.end(), args.begin(), args.end());
    return frame;
}

bool send_all(int fd, const std::vector<orv_uint8_t> &bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = orv_test_sock_send(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0)
            return false;
        at += (size_t)n;
    }
    return true;
}

/* Reads n bytes (none kept); false on an end, an error or 30 s of silence. */
bool drain(int fd, size_t n)
{
    std::vector<orv_uint8_t> buf(65536);
    while (n > 0) {
        if (orv_test_sock_wait_readable(fd, 30000) <= 0)
            return false;
        ssize_t got = orv_test_sock_recv(fd, buf.data(), std::min(n, buf.size()));
        if (got <= 0)
            return false;
        n -= (size_t)got;
    }
    return true;
}

/* Resends of a kept reply to a peer that reads nothing stay queued on its
 * connection with the kept bytes: the server's stop ends that connection
 * before it frees them, not after (the queued sends then read and
 * released freed replies). */
TEST_F(FmOps, AStopWithResendsHeldOnAFullConnectionFreesTheirRepliesAfterThem)
{
    /* A reply of about a megabyte: the most entries of the longest names. */
    static orv_uint8_t name[512];
    memset(name, 'n', sizeof name);
    static std::vector<orv_fm_readdir_ent_t> ents(2048);
    for (orv_fm_readdir_ent_t &e : ents) {
        e = {};
        e.name.size = sizeof name;
        e.name.data = name;
    }
    orv_sim_fm_answer_t a;
    a.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        auto *res = static_cast<orv_fm_readdir_rpc_res_v1_t *>(outs[0]);
        res->entries.size = (orv_rpc_arrdim_t)ents.size();
        res->entries.data = ents.data();
    };
    fm.set_default(a);
    const std::vector<orv_uint8_t> frame = request_frame(4000, 3, 60, std::vector<orv_uint8_t>(56, 0));

    /* The first send is served and its reply kept. */
    int first = orv_test_sock_stream(0);
    ASSERT_EQ(0, orv_test_sock_connect(first, fm.port()));
    ASSERT_TRUE(send_all(first, frame));
    orv_rpc_native_replhdr_otw_t otw;
    ASSERT_TRUE(orv_test_sock_wait_readable(first, 30000) > 0);
    ASSERT_EQ((ssize_t)sizeof otw.b, orv_test_sock_recv(first, otw.b, sizeof otw.b));
    orv_rpc_native_replhdr_t rh;
    orv_rpc_native_unmarshal_replhdr(&otw, &rh);
    ASSERT_EQ(0, rh.rpc_status);
    ASSERT_GT(rh.rpc_payload_len, 1000000u);
    ASSERT_TRUE(drain(first, rh.rpc_payload_len));
    orv_test_sock_close(first);

    /* Sixteen resends, some 18 MB no socket holds, to a peer that reads
     * none of them. */
    int stuck = orv_test_sock_stream(0);
    int small = 4096;
    (void)setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(0, orv_test_sock_connect(stuck, fm.port()));
    for (int i = 0; i < 16; i++)
        ASSERT_TRUE(send_all(stuck, frame));
    ASSERT_TRUE(orv_test_wait_until([&] { return fm.replies_in_use() == 1; }, 60));
    EXPECT_EQ(1u, fm.requests().size()) << "a resend ran the call again";

    orv_sim_rpc_unbind(b);
    b = nullptr;
    fm.stop();
    EXPECT_EQ(0u, fm.replies_in_use());
    orv_test_sock_close(stuck);
}

} // namespace orv_fm_ops_test

/* The next source of a unity batch must not see this one's macros. */
#undef ORV_FM_OPS
