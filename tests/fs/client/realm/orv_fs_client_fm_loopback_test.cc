/*
 * The client core's file-manager call engines over the whole call chain
 * (the file-manager client's wrappers, the bind cache, the RPC layer) to
 * two loopback file managers that keep state: objects, callbacks, map
 * capabilities and writes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "common/orv_identity.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock.h"
#include "sim/realm/fm/orv_sim_fm.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "tests/fs/client/orv_fs_client_fm_test_calls.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_fs_client_fm_loopback_test {

constexpr orv_uint64_t FM1 = 0x0400000000000011ull, FM2 = 0x0400000000000012ull;
constexpr orv_uint64_t OBJ = 42, PINGPONG = 43;

std::vector<uint8_t> secret() { return std::vector<uint8_t>(20, 0x5C); }

class FmEnginesLoopback : public orv_fs_client_loopback_fixture {
protected:
    orv_sim_fm_t fm1, fm2;
    orv_sim_fm_state_t st1{FM1, secret()}, st2{FM2, secret()};

    void shape() override
    {
        ASSERT_EQ(ORV_OK, fm1.start());
        ASSERT_EQ(ORV_OK, fm2.start());
        fm1.set_state(&st1);
        fm2.set_state(&st2);
        realm.set_addrs(FM1, {orv_sim_loopback(fm1.port())});
        realm.set_addrs(FM2, {orv_sim_loopback(fm2.port())});
    }
    void SetUp() override
    {
        orv_rm_loopback::fixture::SetUp();
        if (HasFatalFailure())
            return;
        start_layers();
        if (HasFatalFailure())
            return;
        node = mount.make_node(FM1, OBJ, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        ASSERT_NE(node, nullptr);
        st1.add_object(object(OBJ, 4096));
        st1.moved(PINGPONG, FM2);
        st2.moved(PINGPONG, FM1);
    }
    void TearDown() override
    {
        stop_layers();
        fm1.stop();
        fm2.stop();
        orv_rm_loopback::fixture::TearDown();
    }

    static orv_sim_fm_object_t object(orv_uint64_t obj, orv_uint64_t length)
    {
        orv_sim_fm_object_t o;
        o.obj_id.dev_id = 0x0100000000000009ull;
        o.obj_id.obj_id = obj;
        o.obj_id.grp_id = 1;
        o.length = length;
        o.devices = {0x0100000000000021ull, 0x0100000000000022ull};
        return o;
    }
    orv_status_t get_r_cap(orv_fm_obj_get_r_capability_args_t *req, orv_uint32_t *rflags,
                           orv_fm_obj_get_r_capability_res_t *res)
    {
        return orv_fs_client_fm_get_r_capability(node, nullptr, nullptr, 0, rflags, req, res, nullptr, nullptr,
                                                 nullptr, nullptr);
    }
    orv_fm_obj_start_write_args_t write_request(orv_fm_cb_id_t cb, orv_uint64_t offset, orv_uint64_t length)
    {
        orv_fm_obj_start_write_args_t sw{};
        sw.target_mgr = FM1;
        sw.obj_id = node->obj_id;
        sw.offset = offset;
        sw.length = length;
        sw.callback_id = cb;
        return sw;
    }
    orv_status_t start_write(orv_fm_obj_start_write_args_t *sw, orv_fm_obj_start_write_res_t *res)
    {
        orv_fm_cb_id_t cb_out = 0;
        return orv_fs_client_fm_start_write(node, nullptr, nullptr, nullptr, &cb_out, 0, sw, res, nullptr, nullptr,
                                            nullptr, nullptr);
    }
    orv_status_t renew(orv_fm_renew_callback_args_t *req, orv_uint32_t no_delay, orv_fm_renew_callback_res_t *res)
    {
        return orv_fs_client_fm_renew_callback(node, nullptr, nullptr, no_delay, 0, req, nullptr, nullptr, nullptr,
                                               res);
    }
    /* A callback of the given type granted by the manager and kept in the
     * node's cache, as the layers above keep what get r capability brings. */
    orv_fm_cb_id_t grant_callback(orv_fm_cb_type_t type)
    {
        orv_fm_obj_get_r_capability_args_t req{};
        req.target_mgr = FM1;
        req.obj_id = node->obj_id;
        req.desired_cb_type = type;
        orv_fm_obj_get_r_capability_res_t res{};
        orv_uint32_t rflags = 0;
        EXPECT_EQ(ORV_OK, get_r_cap(&req, &rflags, &res));
        EXPECT_EQ(rflags, 0u);
        orv_int32_t out = 0;
        EXPECT_EQ(ORV_OK, orv_fs_client_callback_register(node, &res.reply_serial, res.callback_id,
                                                          res.callback_type, res.cb_client_handle,
                                                          &res.cb_expiration_time, nullptr, &out));
        orv_fm_cb_id_t id = res.callback_id;
        orv_fm_obj_get_r_capability_res_free(&res);
        return id;
    }
};

/* The first get r capability is a real call that brings the object's
 * attributes, a read map capability over its components and a granted
 * callback; a callback-only repeat finds the callback cached and makes no
 * call. */
TEST_F(FmEnginesLoopback, GetRCapabilityThenACallbackOnlyRepeatHitsTheCache)
{
    orv_fm_obj_get_r_capability_args_t req{};
    req.target_mgr = FM1;
    req.obj_id = node->obj_id;
    req.flags = 1;
    req.desired_cb_type = ORV_FM_CB_TYPE_RO;
    orv_fm_obj_get_r_capability_res_t res{};
    orv_uint32_t rflags = 0xFF;
    ASSERT_EQ(ORV_OK, get_r_cap(&req, &rflags, &res));
    EXPECT_EQ(rflags, 0u);
    ASSERT_EQ(1u, st1.callbacks().size());
    EXPECT_EQ(st1.callbacks()[0].id, res.callback_id);
    EXPECT_EQ(res.callback_type, (orv_fm_cb_type_t)ORV_FM_CB_TYPE_RO);
    EXPECT_EQ(res.reply_serial.fm_generation, st1.generation());
    EXPECT_EQ(2u, res.map_cap.map.components.size);
    EXPECT_EQ(2u, res.map_cap.secs.size);
    EXPECT_EQ(OBJ, res.map_cap.map.map_hdr.obj_id.obj_id);
    EXPECT_EQ(0u, res.map_cap.action_mask & 0x3c000000u) << "a read capability";
    orv_int32_t out = 0;
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_register(node, &res.reply_serial, res.callback_id, res.callback_type,
                                                      res.cb_client_handle, &res.cb_expiration_time, nullptr, &out));
    orv_fm_cb_id_t granted = res.callback_id;
    orv_fm_obj_get_r_capability_res_free(&res);

    orv_fm_obj_get_r_capability_args_t again{};
    again.target_mgr = FM1;
    again.obj_id = node->obj_id;
    again.desired_cb_type = ORV_FM_CB_TYPE_RO;
    orv_fm_obj_get_r_capability_res_t res2{};
    EXPECT_EQ(ORV_OK, get_r_cap(&again, &rflags, &res2));
    EXPECT_EQ(rflags, 1u);
    EXPECT_EQ(res2.callback_id, granted);
    EXPECT_EQ(1u, fm1.requests().size()) << "the repeat made no call";
    EXPECT_EQ(orv_fs_client_opstats.rpc__get_r_cap_cb_cache_hit, 1u);
    orv_fm_obj_get_r_capability_res_free(&res2);
}

/* 14018 from the manager that no longer serves the object: the engine
 * resends at once to the one it names, uncounted as a retry; two managers
 * naming each other end in 6816. */
TEST_F(FmEnginesLoopback, WrongManagerRedirectsBetweenTwoManagers)
{
    st1.moved(OBJ, FM2);
    st2.add_object(object(OBJ, 4096));
    orv_fm_obj_get_r_capability_args_t req{};
    req.target_mgr = FM1;
    req.obj_id = node->obj_id;
    req.flags = 1;
    orv_fm_obj_get_r_capability_res_t res{};
    orv_uint32_t rflags = 0;
    EXPECT_EQ(ORV_OK, get_r_cap(&req, &rflags, &res));
    EXPECT_EQ(req.target_mgr, FM2);
    EXPECT_EQ(1u, fm1.requests().size());
    EXPECT_EQ(1u, fm2.requests().size());
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__fm_get_r_cap, 0u);
    orv_fm_obj_get_r_capability_res_free(&res);

    orv_fm_obj_get_r_capability_args_t loop{};
    loop.target_mgr = FM1;
    loop.obj_id = node->obj_id;
    loop.obj_id.obj_id = PINGPONG;
    loop.flags = 1;
    orv_fm_obj_get_r_capability_res_t res2{};
    EXPECT_EQ(ORV_FS_CLIENT_E_STALE_MGR_ID, get_r_cap(&loop, &rflags, &res2));
    EXPECT_EQ(2u + ORV_FS_CLIENT_FM_WRONG_MGR_MAX + 1, fm1.requests().size() + fm2.requests().size());
    orv_fm_obj_get_r_capability_res_free(&res2);
}

/* Start write takes a write id and a read-write capability over the range;
 * end write gives the id back and the manager takes the attributes the
 * element's flags say. */
TEST_F(FmEnginesLoopback, StartWriteAndEndWriteRoundTrip)
{
    orv_fm_cb_id_t cb = grant_callback(ORV_FM_CB_TYPE_RW);
    st1.set_delta_capacity(512);
    orv_fm_obj_start_write_args_t sw = write_request(cb, 4096, 8192);
    orv_fm_obj_start_write_res_t swr{};
    ASSERT_EQ(ORV_OK, start_write(&sw, &swr));
    ASSERT_EQ(1u, st1.writes().size());
    EXPECT_EQ(swr.write_id, st1.writes()[0].id);
    EXPECT_EQ(swr.map_cap.offset, 4096u);
    EXPECT_EQ(swr.map_cap.length, 8192u);
    EXPECT_EQ(swr.delta_cap_used, 512u);
    EXPECT_EQ(0x3c000000u, swr.map_cap.action_mask & 0x3c000000u) << "a write capability";

    /* Batched: the first element done, the second busy once, then done;
     * the resend carries the done one cleared. */
    orv_fm_obj_start_write_res_t swr2{};
    ASSERT_EQ(ORV_OK, start_write(&sw, &swr2));
    orv_fm_obj_end_write_element_args_t elems[2] = {};
    const orv_fm_obj_start_write_res_t *w[2] = {&swr, &swr2};
    for (int i = 0; i < 2; i++) {
        elems[i].obj_id = node->obj_id;
        elems[i].write_id = w[i]->write_id;
        elems[i].cap_handle = w[i]->map_cap.handle;
        elems[i].new_attrs.flags = 1;
        elems[i].new_attrs.off_plus_len = 12288 + i;
        elems[i].new_attrs.rsrc_capacity_used = 12288;
        elems[i].new_attrs.time_data_mod.ts_sec = 1000 + i;
    }
    st1.script_elements({0, 14098});
    orv_fm_obj_end_write_args_t ew{};
    ew.target_mgr = FM1;
    ew.end_write_type = 2;
    ew.elems = {2, elems};
    orv_fm_obj_end_write_res_t ewr{};
    EXPECT_EQ(ORV_OK, orv_fs_client_fm_end_write(node, nullptr, nullptr, 0, &ew, &ewr, nullptr, nullptr, nullptr));
    EXPECT_EQ(elems[0].cap_handle, 0u);
    EXPECT_EQ(elems[1].cap_handle, 0u);
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__fm_batch_end_write, 1u);
    EXPECT_TRUE(st1.writes().empty());
    orv_sim_fm_object_t o;
    ASSERT_TRUE(st1.object(OBJ, &o));
    EXPECT_EQ(o.length, 12289u);
    EXPECT_EQ(o.capacity_used, 12288u);
    EXPECT_EQ(o.data_mod.ts_sec, 1001u);
    orv_fm_obj_end_write_res_free(&ewr);

    /* Single, with exact attributes, pending times (an exact length short
     * of the file's is the end of what its capability wrote: it cuts
     * nothing); then the same end again (its reply lost with a
     * connection), an unknown id, and the same end once the manager
     * restarted. */
    orv_fm_obj_start_write_res_t swr3{};
    ASSERT_EQ(ORV_OK, start_write(&sw, &swr3));
    orv_fm_obj_end_write_args_t one{};
    one.target_mgr = FM1;
    one.end_write_type = 1;
    one.elem.obj_id = node->obj_id;
    one.elem.write_id = swr3.write_id;
    one.elem.cap_handle = swr3.map_cap.handle;
    one.elem.new_attrs.flags = 0x25;
    one.elem.new_attrs.off_plus_len = 100;
    one.elem.new_attrs.time_data_mod.ts_sec = 5;
    orv_fm_obj_end_write_res_t r1{};
    EXPECT_EQ(ORV_OK, orv_fs_client_fm_end_write(node, nullptr, nullptr, 0, &one, &r1, nullptr, nullptr, nullptr));
    ASSERT_TRUE(st1.object(OBJ, &o));
    EXPECT_EQ(o.length, 12289u) << "an exact length cuts nothing";
    EXPECT_EQ(o.data_mod.ts_sec, 1001u) << "times pending: kept";
    orv_fm_obj_end_write_res_free(&r1);
    one.elem.new_attrs.off_plus_len = 20000;
    orv_fm_obj_end_write_res_t r2{};
    EXPECT_EQ(ORV_OK, orv_fs_client_fm_end_write(node, nullptr, nullptr, 0, &one, &r2, nullptr, nullptr, nullptr));
    ASSERT_TRUE(st1.object(OBJ, &o));
    EXPECT_EQ(o.length, 12289u) << "an end sent again applies nothing again";
    orv_fm_obj_end_write_res_free(&r2);
    /* The reply of an end write lost with its connection: the client sends
     * it again (no retry token, no cached reply) and is answered 0. */
    orv_fm_obj_start_write_res_t swr4{};
    ASSERT_EQ(ORV_OK, start_write(&sw, &swr4));
    orv_fm_obj_end_write_args_t lost = one;
    lost.elem.write_id = swr4.write_id;
    lost.elem.cap_handle = swr4.map_cap.handle;
    lost.elem.new_attrs.off_plus_len = 30000;
    const size_t sent = fm1.requests().size();
    orv_sim_fm_answer_t drop;
    drop.drop_reply = true;
    fm1.script({drop});
    orv_fm_obj_end_write_res_t r5{};
    EXPECT_EQ(ORV_OK, orv_fs_client_fm_end_write(node, nullptr, nullptr, 0, &lost, &r5, nullptr, nullptr, nullptr));
    EXPECT_EQ(fm1.requests().size(), sent + 2) << "sent again once";
    ASSERT_TRUE(st1.object(OBJ, &o));
    EXPECT_EQ(o.length, 30000u) << "an exact length past the file's grows it";
    orv_fm_obj_end_write_res_free(&r5);
    orv_fm_obj_start_write_res_free(&swr4);
    orv_fm_obj_end_write_args_t unknown = one;
    unknown.elem.write_id = swr3.write_id + 1000;
    orv_fm_obj_end_write_res_t r3{};
    EXPECT_EQ(14030u, orv_fs_client_fm_end_write(node, nullptr, nullptr, 0, &unknown, &r3, nullptr, nullptr, nullptr));
    orv_fm_obj_end_write_res_free(&r3);
    st1.restart();
    orv_fm_obj_end_write_res_t r4{};
    EXPECT_EQ(14030u, orv_fs_client_fm_end_write(node, nullptr, nullptr, 0, &one, &r4, nullptr, nullptr, nullptr))
        << "a restarted manager forgot what it ended";
    orv_fm_obj_end_write_res_free(&r4);
    orv_fm_obj_start_write_res_free(&swr);
    orv_fm_obj_start_write_res_free(&swr2);
    orv_fm_obj_start_write_res_free(&swr3);
}

/* Renew extends the callback the manager holds; an id it does not hold is
 * 14040; after a restart the generation has moved and callbacks are gone;
 * an awol client is answered 14012. */
TEST_F(FmEnginesLoopback, RenewCallback)
{
    orv_fm_cb_id_t cb = grant_callback(ORV_FM_CB_TYPE_RO);
    orv_fm_renew_callback_args_t req{};
    req.target_mgr = FM1;
    req.obj_id = node->obj_id;
    req.callback_id = cb;
    orv_fm_renew_callback_res_t res{};
    EXPECT_EQ(ORV_OK, renew(&req, 0, &res));
    EXPECT_EQ(res.callback_type, (orv_fm_cb_type_t)ORV_FM_CB_TYPE_RO);
    EXPECT_EQ(res.cb_exp_time.ts_sec, st1.callbacks()[0].expires.ts_sec);
    EXPECT_EQ(res.reply_serial.reply_seq, st1.callbacks()[0].reply_seq);

    st1.restart();
    EXPECT_TRUE(st1.callbacks().empty());
    orv_fm_renew_callback_res_t gone{};
    EXPECT_EQ(ORV_FM_E_BAD_CB_ID, renew(&req, 0, &gone));
    EXPECT_EQ(gone.reply_serial.fm_generation, 2u);
    st1.set_awol(true);
    orv_fm_renew_callback_res_t awol{};
    EXPECT_EQ(ORV_FM_E_AWOL, renew(&req, 1, &awol));
}

TEST_F(FmEnginesLoopback, UserQuotaAndIdTranslate)
{
    st1.set_quota(4096, 3);
    orv_fs_client_packed_args_t *op = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__USERQUOTA_GET, 0);
    ASSERT_NE(op, nullptr);
    op->common.orvnodes[0] = node;
    op->ucreds = nullptr;
    EXPECT_EQ(ORV_OK, orv_fs_client_fm_userquota_get(op, nullptr, nullptr, nullptr));
    orv_fs_client_fm_userquota_get_part_t *p = orv_fs_client_fm_userquota_get_part(op);
    EXPECT_EQ(p->cap_used, 4096u);
    EXPECT_EQ(p->num_files, 3u);
    orv_fs_client_packed_args_put(op);

    orv_identity_t from, to, out;
    memset(&from, 0, sizeof(from));
    memset(&to, 0, sizeof(to));
    memset(&out, 0, sizeof(out));
    orv_identity_get_temp_owner(&from);
    ASSERT_EQ(ORV_OK, orv_identity_get_nobody_identity(&to));
    st1.map_identity(from, to);
    mount.mp.root = node; /* the mount point's manager */
    EXPECT_EQ(ORV_OK, orv_fs_client_fm_id_translate(&mount.mp, nullptr, nullptr, &from, 0, &out, nullptr, nullptr,
                                                    nullptr));
    mount.mp.root = nullptr;
    int cmp = 1;
    EXPECT_EQ(ORV_OK, orv_identity_cmp(&out, &to, &cmp));
    EXPECT_EQ(0, cmp);
}

/* A client's report of an I/O error takes the device it names out, but
 * not one that still answers: a report that comes late (its command lost
 * with a connection reset, or sent once the device was back) would keep
 * every later file on that device refused. */
TEST_F(FmEnginesLoopback, AReportedErrorTakesOutOnlyADeviceThatNoLongerAnswers)
{
    constexpr orv_stor_dev_id_t kLost = 0x0100000000000021ull, kBack = 0x0100000000000022ull;
    st1.set_reports_lose_device(true);
    st1.set_device_checker([](orv_stor_dev_id_t d) { return d == kBack; });
    orv_sm_failure_report_t failures[2]{};
    failures[0].obj_id.dev_id = kLost;
    failures[1].obj_id.dev_id = kBack;
    orv_fm_obj_report_io_error_rpc_args_v1_t a{};
    a.target_mgr = FM1;
    a.obj_id = node->obj_id;
    a.failure.size = 2;
    a.failure.data = failures;
    orv_fm_obj_report_io_error_rpc_res_v1_t r{};
    orv_rpc_gen_op_t op{};
    op.call_name = "orv_fm_obj_report_io_error_rpc_v1";
    op.nins = op.nouts = 1;
    void *ins[] = {&a}, *outs[] = {&r};
    ASSERT_TRUE(st1.serve(&op, ins, outs));
    EXPECT_EQ(r.status, ORV_OK);
    EXPECT_EQ(st1.device_state(kLost), ORV_AGG_COMP_STATE_UNAVAILABLE);
    EXPECT_EQ(st1.device_state(kBack), ORV_AGG_COMP_STATE_NORMAL);
}

/* Scripted statuses stay on top of the state: three 14186 answers each
 * bring a delta capacity that the served fourth adds to its own; a
 * retryable answer to a renew that may not wait is 6711; a start write
 * during a setattr is refused before any call. */
TEST_F(FmEnginesLoopback, ScriptedStatusesComeBeforeTheState)
{
    orv_fm_cb_id_t cb = grant_callback(ORV_FM_CB_TYPE_RW);
    st1.set_delta_capacity(5);
    orv_sim_fm_answer_t delta;
    delta.res_status = ORV_FM_E_DELTA_CAP;
    delta.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        static_cast<orv_fm_obj_start_write_rpc_res_v1_t *>(outs[0])->delta_cap_used = 1000;
    };
    fm1.script({delta, delta, delta});
    const size_t before = fm1.requests().size();
    orv_fm_obj_start_write_args_t sw = write_request(cb, 0, 4096);
    orv_fm_obj_start_write_res_t swr{};
    ASSERT_EQ(ORV_OK, start_write(&sw, &swr));
    EXPECT_EQ(swr.delta_cap_used, 3005u);
    EXPECT_EQ(fm1.requests().size(), before + 4);
    EXPECT_EQ(1u, st1.writes().size()) << "only the served call took a write id";
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__fm_start_write__delta_cap, 3u);
    orv_fm_obj_start_write_res_free(&swr);

    orv_sim_fm_answer_t busy;
    busy.res_status = 2516;
    fm1.script({busy});
    orv_fm_renew_callback_args_t rq{};
    rq.target_mgr = FM1;
    rq.obj_id = node->obj_id;
    rq.callback_id = cb;
    orv_fm_renew_callback_res_t rr{};
    EXPECT_EQ(ORV_FS_CLIENT_E_DEADLOCK_AVOIDED, renew(&rq, 1, &rr));

    orv_spinlock_lock(&node->spinlock);
    node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS;
    orv_spinlock_unlock(&node->spinlock);
    const size_t now = fm1.requests().size();
    orv_fm_obj_start_write_res_t refused{};
    EXPECT_EQ(ORV_FS_CLIENT_E_SETATTR_IN_FLIGHT, start_write(&sw, &refused));
    EXPECT_EQ(fm1.requests().size(), now);
    orv_spinlock_lock(&node->spinlock);
    node->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS;
    orv_spinlock_unlock(&node->spinlock);
}

/* The layer's stop waits for a call still on the wire. */
TEST_F(FmEnginesLoopback, ShutdownWaitsForACallInFlight)
{
    orv_fm_cb_id_t cb = grant_callback(ORV_FM_CB_TYPE_RO);
    orv_sim_fm_answer_t slow;
    slow.delay_ms = 300;
    fm1.script({slow});
    std::atomic<bool> returned{false};
    orv_fm_renew_callback_args_t rq{};
    rq.target_mgr = FM1;
    rq.obj_id = node->obj_id;
    rq.callback_id = cb;
    orv_fm_renew_callback_res_t rr{};
    auto done = [](orv_fm_renew_callback_res_t *, void *a1, void *) {
        static_cast<std::atomic<bool> *>(a1)->store(true);
    };
    ASSERT_EQ(55u, orv_fs_client_fm_renew_callback(node, nullptr, nullptr, 0, 0, &rq, &returned, nullptr, done, &rr));
    EXPECT_EQ(orv_fs_client_fm_inflight_sum(), 1u);
    orv_fs_client_fm_shutdown();
    EXPECT_EQ(orv_fs_client_fm_inflight_sum(), 0u);
    EXPECT_EQ(rr.status, ORV_OK);
    while (!returned.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(ORV_OK, orv_fs_client_fm_init());
}

/* Every engine asynchronously, many at once, over a manager that answers
 * some calls at random with a retry class status, a redirect to itself or
 * a slow reply: each call completes exactly once and no state is left. */
TEST_F(FmEnginesLoopback, StressEveryEngineCompletesOnceUnderRandomFaults)
{
    orv_fm_cb_id_t cb = grant_callback(ORV_FM_CB_TYPE_RW);
    mount.mp.root = node;
    orv_sim_fm_answer_t busy, self, slow;
    busy.res_status = 2516;
    self.res_status = ORV_FM_E_WRONG_MGR;
    self.mgr_id = FM1;
    slow.delay_ms = 20;
    fm1.random_faults(7, 300, {busy, self, slow});
    constexpr int kEach = 8;
    std::vector<orv_fs_client_fm_test_call> cs(kEach * 5);
    for (int i = 0; i < kEach * 5; i++)
        orv_fs_client_fm_test_launch(cs[i], i, node, &mount.mp, FM1, cb);
    orv_fs_client_fm_test_wait_all(cs);
    fm1.random_faults(0, 0, {});
    mount.mp.root = nullptr;
}

} // namespace orv_fs_client_fm_loopback_test
