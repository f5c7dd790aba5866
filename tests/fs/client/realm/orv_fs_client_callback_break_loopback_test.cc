/*
 * Breaks, break-alls and reclaims over the file-manager client's callback
 * listener: a loopback file manager calls the listener through the
 * callback set's generated client side; the callback layer's own handlers
 * serve it. The bind cache holds the manager's host, so the peer check
 * passes for it (and a spoofed peer or another manager's name fails).
 */
#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "sim/realm/fm/orv_sim_fm.h"
#include "sim/realm/fm/orv_sim_fm_breaker.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "tests/fs/fm/client/orv_fm_ops_test_util.h"
#include "tests/fs/client/orv_fs_client_listener_test_util.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_fs_client_callback_break_loopback_test {

using orv_rm_loopback::FM; /* the bind cache holds 127.0.0.1 for it */
constexpr orv_uint64_t kMount = 3;

using orv_fs_client_listener_test::free_port;
using orv_fs_client_listener_test::loopback_only;
using orv_fs_client_listener_test::peer_of;
using orv_fs_client_listener_test::spoof_peer;

orv_fs_client_llapi_realm_t *the_realm;
orv_status_t realm_double(const orv_uint8_t *name, orv_fs_client_llapi_realm_t **out)
{
    *out = memcmp(name, the_realm->name, ORV_REALM_NAME_LEN) == 0 ? the_realm : nullptr;
    if (*out == nullptr)
        return ORV_E_NOT_FOUND;
    orv_fs_client_llapi_realm_take(*out); /* the break's to release */
    return ORV_OK;
}
/* The object's VFS-level lock: held by someone else while set. */
std::atomic<bool> held_elsewhere{false};
orv_status_t trylock_double(orv_fs_client_cache_orvnode_t *, orv_uint32_t)
{
    return held_elsewhere ? ORV_E_BUSY : ORV_OK;
}
/* Write-backs wait while hold_sync is set. */
std::mutex m;
std::condition_variable cv;
bool hold_sync = false;
int syncs = 0;
std::set<std::thread::id> sync_threads;
orv_status_t sync_double(orv_fs_client_cache_orvnode_t *)
{
    std::unique_lock<std::mutex> g(m);
    syncs++;
    sync_threads.insert(std::this_thread::get_id());
    cv.notify_all();
    cv.wait(g, [] { return !hold_sync; });
    return ORV_OK;
}

class BreakLoopback : public orv_rm_loopback::fixture {
protected:
    FakeMount mount;
    orv_net_addr_list_t *cb_addrs = nullptr;
    orv_uint16_t port = 0;
    /* The manager's server side, where the realm says it is: what the
     * client gives back (the reclaim's batched cancels) ends there. */
    orv_sim_fm_t fm_svr;
    orv_sim_fm_state_t fm_st{FM, std::vector<uint8_t>(20, 0x5C)};
    bool fm_svr_up = false;
    orv_sim_fm_breaker_t *fm = nullptr; /* the manager's callback side */
    std::vector<orv_fs_client_cache_orvnode_t *> nodes;
    bool up = false;

    void shape() override
    {
        ASSERT_EQ(ORV_OK, fm_svr.start());
        fm_svr_up = true;
        fm_svr.set_state(&fm_st);
        realm.set_addrs(FM, {orv_sim_loopback(fm_svr.port())});
    }

    void SetUp() override
    {
        spoof_peer = false;
        held_elsewhere = false;
        hold_sync = false;
        syncs = 0;
        sync_threads.clear();
        orv_rm_loopback::fixture::SetUp();
        if (HasFatalFailure())
            return;
        /* The callback layer starts the file-manager client with its
         * listener on a loopback port known beforehand. */
        port = free_port();
        orv_fm_client_cb_preinit_set_addr_list_proc(loopback_only);
        orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
        orv_fm_client_auto_opts_t opts = {port, 54050, 1};
        orv_getopt_fm_client_apply_auto(&opts);
        orv_fs_client_callback_ops_t c = {};
        c.request_peer = peer_of;
        orv_fs_client_callback_set_ops(&c);
        orv_fs_client_callback_break_ops_t b = {};
        b.realm_lookup = realm_double;
        b.vfs_level_trylock = trylock_double;
        b.sync_data = sync_double;
        orv_fs_client_callback_break_set_ops(&b);
        ASSERT_EQ(ORV_OK, orv_sock_init());
        ASSERT_EQ(ORV_OK, orv_timeout_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_trace_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_stats_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_packed_arg_init());
        mount.start();
        memcpy(mount.realm.name, name, sizeof(name));
        mount.mp.slot = kMount;
        the_realm = &mount.realm;
        const orv_net_addr_t me = orv_sim_loopback(9);
        ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&cb_addrs, &me));
        mount.mp.cb_addrs = cb_addrs;
        ASSERT_EQ(ORV_OK, orv_fs_client_fm_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_init());
        up = true;
        /* The bind cache learns the manager's hosts as a call to it would. */
        orv_uint64_t id = FM;
        orv_rm_bindcache_res_t res{};
        ASSERT_EQ(ORV_OK, orv_rm_bindcache_get_wrapper(0, name, nullptr, &id, nullptr, nullptr, nullptr, &res));
        orv_rm_client_bindcache_release(&res);
        fm = new orv_sim_fm_breaker_t(FM, name);
        ASSERT_EQ(ORV_OK, fm->start(port));
        orv_fs_client_opstats_reset();
    }
    void TearDown() override
    {
        if (fm != nullptr) {
            fm->stop();
            delete fm;
        }
        if (up) {
            for (auto *n : nodes) {
                n->callback = {};
                orv_fs_client_cache_orvnode_shared_release(n);
            }
            orv_fs_client_cap_shutdown();
            orv_fs_client_fm_shutdown();
            EXPECT_EQ(1, mount.realm.use_count) << "a break gives back the realm use its lookup took";
            mount.stop();
            orv_fs_client_packed_arg_shutdown();
            orv_fs_client_stats_shutdown();
            orv_fs_client_trace_shutdown();
            orv_timeout_shutdown();
            orv_sock_shutdown();
        }
        orv_net_addr_list_free(cb_addrs);
        orv_fs_client_callback_break_set_ops(nullptr);
        orv_fs_client_callback_set_ops(nullptr);
        orv_fm_client_cb_preinit_set_addr_list_proc(nullptr);
        if (fm_svr_up)
            fm_svr.stop();
        orv_rm_loopback::fixture::TearDown();
    }

    static orv_uint64_t handle(orv_uint64_t id) { return (kMount << 32) | id; }
    static orv_stor_obj_id_t obj(orv_uint64_t o) { return orv_fs_client_test_obj_id(o); }
    /* A cached object holding callback id (handle(id)) of type. */
    orv_fs_client_cache_orvnode_t *holder(orv_uint64_t o, orv_uint64_t id, orv_uint32_t type,
                                          orv_fs_client_cache_orvnode_type_t t = ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
    {
        orv_fs_client_cache_orvnode_t *n = mount.make_node(FM, o, t);
        nodes.push_back(n);
        if (id != 0)
            orv_fs_client_test_grant(n, id, type, handle(id));
        return n;
    }
    /* Object o (length bytes) in the manager's state, with this client's
     * RO callback id on it, granted there too. */
    orv_fs_client_cache_orvnode_t *held_by_the_manager(orv_uint64_t o, orv_uint64_t id, orv_uint64_t length)
    {
        orv_sim_fm_object_t ob;
        ob.obj_id = obj(o);
        ob.length = length;
        ob.devices = {0x0300000000000001ull};
        fm_st.add_object(ob);
        orv_fs_client_cache_orvnode_t *n = holder(o, id, ORV_FM_CB_TYPE_RO);
        orv_sim_fm_callback_t cb;
        cb.id = id;
        cb.handle = handle(id);
        cb.obj = o;
        cb.type = ORV_FM_CB_TYPE_RO;
        fm_st.grant(cb);
        return n;
    }
    static orv_sim_fm_break_t brk(orv_uint64_t o, orv_uint64_t id, orv_uint32_t event, orv_uint32_t old_type,
                                  orv_uint32_t new_type, orv_uint64_t seq = 20, orv_uint32_t flags = 0)
    {
        orv_sim_fm_break_t b;
        b.cb_id = id;
        b.handle = handle(id);
        b.obj_id = obj(o);
        b.event = event;
        b.old_type = old_type;
        b.new_type = new_type;
        b.flags = flags;
        b.reply_serial.fm_generation = 5;
        b.reply_serial.reply_seq = seq;
        return b;
    }
    /* The reclaim thread counts its walks when they end (atomically). */
    static orv_uint64_t reclaim_walks()
    {
        return __atomic_load_n(&orv_fs_client_opstats.orvnode__list_walk_on_cb_reclaim, __ATOMIC_RELAXED);
    }
    static void wait_reclaim_walk(orv_uint64_t before)
    {
        for (int i = 0; i < 10000 && reclaim_walks() == before; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_NE(reclaim_walks(), before);
    }
    /* One call to the manager on a binding of its own (another client's,
     * or this one's on another connection): fill sets its arguments, check
     * sees its result before it is freed. */
    template <auto Stub, typename Fill, typename Check> void call_apart(Fill fill, Check check)
    {
        orv_rpc_binding_t *b = nullptr;
        ASSERT_EQ(ORV_OK, orv_sim_fm_client_bind(fm_svr.sys(), fm_svr.port(), true, &b));
        orv_test_fm::call_records<decltype(Stub)> r;
        fill(r.template get<0>());
        EXPECT_EQ(ORV_OK, r.call(Stub, b));
        check(r.template get<1>());
        orv_sim_rpc_unbind(b);
    }

    /* A write of length bytes of object 1 started on a binding of its
     * own: its write id and capability handle. */
    std::pair<orv_fm_write_id_t, orv_sm_cap_handle_t> start_write_apart(orv_uint64_t length = 4096)
    {
        std::pair<orv_fm_write_id_t, orv_sm_cap_handle_t> started{0, 0};
        call_apart<&orv_fm_obj_start_write_rpc_v1_stub_core>(
            [&](orv_fm_obj_start_write_rpc_args_v1_t &a) {
                a.obj_id = obj(1);
                a.length = length;
            },
            [&](orv_fm_obj_start_write_rpc_res_v1_t &r) {
                EXPECT_EQ(r.status, ORV_OK);
                started = {r.write_id, r.map_cap.handle};
                orv_fm_obj_start_write_rpc_res_v1_t_free(&r);
            });
        return started;
    }

    /* The break threads may still be finishing after the answer. */
    static void settle(orv_fs_client_cache_orvnode_t *n) { orv_fs_client_test_wait_breaks_done(n); }
    /* The holder of object 1 let its callback go, and the file has the
     * length another client's change gave it. */
    void expect_let_go_and_cut(orv_fs_client_cache_orvnode_t *n, orv_uint64_t length)
    {
        settle(n);
        EXPECT_EQ(n->callback.cb_id, 0u);
        EXPECT_TRUE(fm_st.callbacks().empty());
        orv_sim_fm_object_t after;
        ASSERT_TRUE(fm_st.object(1, &after));
        EXPECT_EQ(after.length, length);
    }

    /* Another client's cut of object 1 to length (its holders let go)
     * applies, and only once the steady clock has passed deadline. */
    void expect_cut_after(orv_int64_t deadline, orv_uint64_t length)
    {
        auto brk = [&](const orv_sim_fm_callback_t &c, const orv_stor_obj_id_t &id) { return metadata_break(c, id); };
        ASSERT_EQ(ORV_OK, fm_st.set_length_as_another_client(1, length, brk));
        EXPECT_GT(orv_sim_realm_steady_s(), deadline);
        orv_sim_fm_object_t after;
        ASSERT_TRUE(fm_st.object(1, &after));
        EXPECT_EQ(after.length, length);
    }

    /* Another client's change breaks c (of object id) to none with event
     * METADATA, past the serial the holder took with its grant
     * (generation 5, 10); true when the holder answered 0. */
    bool metadata_break(const orv_sim_fm_callback_t &c, const orv_stor_obj_id_t &id)
    {
        orv_sim_fm_break_t b;
        b.cb_id = c.id;
        b.handle = c.handle;
        b.obj_id = id;
        b.event = ORV_FM_CB_EVENT_METADATA;
        b.old_type = c.type;
        b.new_type = ORV_FM_CB_TYPE_NONE;
        b.reply_serial.fm_generation = 5;
        b.reply_serial.reply_seq = 10 + c.reply_seq;
        return fm->brk(5, b).status == ORV_OK;
    }
};

TEST_F(BreakLoopback, EveryBreakVersionIsServedAndBreakAllAboveThreeIsTooNew)
{
    for (orv_uint32_t v = 1; v <= 5; v++) {
        orv_fs_client_cache_orvnode_t *n = holder(v, 10 + v, ORV_FM_CB_TYPE_RO);
        const orv_sim_fm_reply_t r = fm->brk(v, brk(v, 10 + v, ORV_FM_CB_EVENT_DELETE, ORV_FM_CB_TYPE_RO, 0));
        EXPECT_EQ(r.rpc_status, ORV_OK) << v;
        EXPECT_EQ(r.status, ORV_OK) << v;
        settle(n);
        EXPECT_EQ(n->callback.cb_id, 0u) << v;
    }
    for (orv_uint32_t v = 1; v <= 5; v++)
        EXPECT_EQ(fm->break_all(v).status, v <= 3 ? ORV_OK : ORV_FM_CLIENT_E_CB_VERSION_TOO_NEW) << v;
    const orv_uint64_t walks = reclaim_walks();
    EXPECT_EQ(fm->reclaim(1).status, ORV_OK);
    wait_reclaim_walk(walks);
    EXPECT_EQ(fm->replies().size(), 11u);
    EXPECT_EQ(orv_fs_client_opstats_exported.callback__breaks, 5u);
}

TEST_F(BreakLoopback, OnlyTheNamedManagersHostIsObeyed)
{
    orv_fs_client_cache_orvnode_t *n = holder(1, 11, ORV_FM_CB_TYPE_RO);
    const orv_uint16_t count = n->fm->break_all_count;
    /* Another manager's name from this host. */
    fm->set_mgr_id(FM + 0x100);
    EXPECT_EQ(fm->brk(5, brk(1, 11, ORV_FM_CB_EVENT_DELETE, ORV_FM_CB_TYPE_RO, 0)).status, ORV_FS_CLIENT_E_BAD_CB_ID);
    EXPECT_EQ(fm->break_all(3).status, ORV_FS_CLIENT_E_BAD_CB_ID);
    /* The manager's name from a host the bind cache does not hold for it. */
    fm->set_mgr_id(FM);
    spoof_peer = true;
    EXPECT_EQ(fm->brk(5, brk(1, 11, ORV_FM_CB_EVENT_DELETE, ORV_FM_CB_TYPE_RO, 0)).status, ORV_FS_CLIENT_E_BAD_CB_ID);
    EXPECT_EQ(fm->break_all(2).status, ORV_FS_CLIENT_E_BAD_CB_ID);
    EXPECT_EQ(fm->reclaim(10).status, ORV_FS_CLIENT_E_BAD_CB_ID);
    EXPECT_EQ(n->callback.cb_id, 11u);
    EXPECT_EQ(n->callback.cb_type, ORV_FM_CB_TYPE_RO);
    EXPECT_EQ(n->fm->break_all_count, count);
    spoof_peer = false;
    EXPECT_EQ(fm->brk(5, brk(1, 11, ORV_FM_CB_EVENT_DELETE, ORV_FM_CB_TYPE_RO, 0)).status, ORV_OK);
    settle(n);
}

TEST_F(BreakLoopback, TwoBreaksOfOneFileTheSecondParksAndRunsNextOnTheSameThread)
{
    orv_fs_client_cache_orvnode_t *n = holder(1, 11, ORV_FM_CB_TYPE_EX);
    orv_sim_fm_breaker_t other(FM, name);
    ASSERT_EQ(ORV_OK, other.start(port));
    {
        std::lock_guard<std::mutex> g(m);
        hold_sync = true;
    }
    orv_sim_fm_reply_t first, second;
    std::thread t1([&] { first = fm->brk(2, brk(1, 11, ORV_FM_CB_EVENT_OFFLINE, ORV_FM_CB_TYPE_EX, 1, 20)); });
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [] { return syncs == 1; }));
    }
    std::thread t2([&] { second = other.brk(2, brk(1, 11, ORV_FM_CB_EVENT_OFFLINE, ORV_FM_CB_TYPE_EX, 0, 21)); });
    for (int i = 0; i < 30000; i++) {
        orv_spinlock_lock(&n->spinlock);
        const bool parked = n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_BREAK_DEFERRED;
        orv_spinlock_unlock(&n->spinlock);
        if (parked)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_BREAK_DEFERRED);
    {
        std::lock_guard<std::mutex> g(m);
        hold_sync = false;
        cv.notify_all();
    }
    t1.join();
    t2.join();
    other.stop();
    EXPECT_EQ(first.status, ORV_OK);
    EXPECT_EQ(second.status, ORV_OK);
    settle(n);
    EXPECT_EQ(syncs, 2);
    EXPECT_EQ(sync_threads.size(), 1u) << "both on one break thread";
    EXPECT_EQ(n->callback.cb_id, 0u);
}

TEST_F(BreakLoopback, ReadWriteOnAClosedCleanFileIsDeclinedButAcceptedAfterABreakBeforeRegister)
{
    orv_fs_client_cache_orvnode_t *n = holder(1, 11, ORV_FM_CB_TYPE_RO);
    EXPECT_EQ(fm->brk(3, brk(1, 11, ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_RO, ORV_FM_CB_TYPE_RW)).status,
              ORV_FM_CLIENT_E_CB_DECLINED);
    settle(n);
    EXPECT_EQ(n->callback.cb_id, 0u);

    orv_spinlock_lock(&n->spinlock);
    n->callback.cb_client_handle = handle(12); /* a grant being registered */
    orv_spinlock_unlock(&n->spinlock);
    EXPECT_EQ(fm->brk(3, brk(1, 12, ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_RO, 30)).status,
              ORV_OK);
    settle(n);
    EXPECT_EQ(fm->brk(3, brk(1, 12, ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_RO, ORV_FM_CB_TYPE_RW, 31)).status,
              ORV_OK);
    settle(n);
    EXPECT_EQ(n->callback.cb_id, 12u);
    EXPECT_EQ(n->callback.cb_type, ORV_FM_CB_TYPE_RW);
}

TEST_F(BreakLoopback, ABreakOfAnObjectBeingLookedUpLandsOnItsBucketAndTheRegistrationIsBroken)
{
    orv_fs_client_cache_orvnode_t *dir = holder(7, 70, ORV_FM_CB_TYPE_RO, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    orv_fs_client_callback_handle_bucket_t bucket{};
    const orv_fm_cb_client_handle_t h = orv_fs_client_callback_handler_get_handle_from_parent(dir, &bucket);
    orv_sim_fm_break_t b = brk(8, 80, ORV_FM_CB_EVENT_DELETE, ORV_FM_CB_TYPE_RO, 0);
    b.handle = h;
    EXPECT_EQ(fm->brk(4, b).status, ORV_OK);
    orv_fs_client_cache_orvnode_t *child = holder(8, 0, 0);
    orv_fm_reply_serial_t rs{};
    rs.fm_generation = 5;
    rs.reply_seq = 40;
    orv_timespec_t exp{};
    orv_gettime_no_unique(&exp);
    exp.ts_sec += 600;
    orv_int32_t out = 0;
    EXPECT_EQ(orv_fs_client_callback_register(child, &rs, 80, ORV_FM_CB_TYPE_RO, h, &exp, &bucket, &out),
              ORV_FS_CLIENT_E_CB_BROKEN);
    EXPECT_EQ(child->callback.cb_id, 0u);
}

TEST_F(BreakLoopback, AVersionFiveBreakOnAFileLockedElsewhereAnswersWouldBlockWithItsAttributes)
{
    orv_fs_client_cache_orvnode_t *n = holder(1, 11, ORV_FM_CB_TYPE_EX);
    orv_mutex_lock(&n->attribs.lock);
    n->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
    n->attribs.cached_length = 123456;
    n->attribs.capacity_used = 131072;
    n->attribs.mtime = {1700000000, 11};
    n->attribs.ctime = {1700000000, 22};
    n->attribs.atime = {1700000000, 33};
    orv_mutex_unlock(&n->attribs.lock);
    held_elsewhere = true;
    const orv_sim_fm_reply_t r =
        fm->brk(5, brk(1, 11, ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_RO, 20, 0x1));
    EXPECT_EQ(r.status, ORV_FM_CLIENT_E_WOULD_BLOCK);
    EXPECT_EQ(r.cached_length, 123456u);
    EXPECT_EQ(r.capacity, 131072u);
    EXPECT_EQ(r.mtime.ts_nsec, 11u);
    EXPECT_EQ(r.atime.ts_nsec, 33u);
    EXPECT_EQ(r.ctime.ts_nsec, 22u);
    settle(n);
    EXPECT_EQ(n->callback.cb_type, ORV_FM_CB_TYPE_EX) << "nothing changed";
    EXPECT_EQ(n->attribs.valid_mask, ORV_FS_CLIENT_ATTRIB_VALID_ALL);
    EXPECT_EQ(syncs, 0);
    /* Without attributes to give, version 5 says so. */
    orv_mutex_lock(&n->attribs.lock);
    n->attribs.valid_mask = 0;
    orv_mutex_unlock(&n->attribs.lock);
    EXPECT_EQ(fm->brk(5, brk(1, 11, ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_RO, 21, 0x1)).status,
              ORV_FM_CLIENT_E_WOULD_BLOCK_NO_ATTRS);
    settle(n);
    ASSERT_EQ(fm->replies().size(), 2u);
    EXPECT_EQ(fm->replies()[1].cached_length, 0u);
}

TEST_F(BreakLoopback, ReconstructionOfADirtyFileLatchesAnInputOutputError)
{
    orv_fs_client_cache_orvnode_t *n = holder(1, 11, ORV_FM_CB_TYPE_EX);
    orv_spinlock_lock(&n->spinlock);
    n->sys_specific.dirty_pages = 2;
    orv_spinlock_unlock(&n->spinlock);
    EXPECT_EQ(fm->brk(2, brk(1, 11, ORV_FM_CB_EVENT_RECONSTRUCTING, ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_EX)).status,
              ORV_OK);
    settle(n);
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(n, ORV_FS_CLIENT_SYNC_ERROR_KEEP), ORV_FS_CLIENT_E_IO);
    orv_spinlock_lock(&n->spinlock);
    n->sys_specific.dirty_pages = 0;
    orv_spinlock_unlock(&n->spinlock);
}

TEST_F(BreakLoopback, AReclaimOfTenStopsAtTenAndTheNextResumesAtTheCursor)
{
    for (orv_uint64_t o = 1; o <= 25; o++)
        holder(o, o, ORV_FM_CB_TYPE_RO);
    /* The reclaim thread changes callbacks under the orvnode lock. */
    auto given_back = [&] {
        size_t k = 0;
        for (auto *n : nodes) {
            orv_spinlock_lock(&n->spinlock);
            k += n->callback.cb_id == 0;
            orv_spinlock_unlock(&n->spinlock);
        }
        return k;
    };
    /* The ids the manager was given back, in batches of at most 128. */
    auto cancelled = [&](size_t want) {
        for (int i = 0; i < 10000 && fm_st.cancels().ids.size() < want; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<uint64_t> ids = fm_st.cancels().ids;
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    auto reclaim = [&](orv_uint32_t count, size_t want) {
        const orv_uint64_t before = reclaim_walks();
        EXPECT_EQ(fm->reclaim(count).status, ORV_OK);
        wait_reclaim_walk(before);
        EXPECT_EQ(given_back(), want);
        /* Each callback given back is cancelled at the manager, once. */
        std::vector<uint64_t> want_ids;
        for (size_t i = 0; i < nodes.size(); i++) {
            orv_spinlock_lock(&nodes[i]->spinlock);
            if (nodes[i]->callback.cb_id == 0)
                want_ids.push_back(i + 1);
            orv_spinlock_unlock(&nodes[i]->spinlock);
        }
        EXPECT_EQ(cancelled(want), want_ids);
    };
    reclaim(10, 10);
    reclaim(10, 20);
    reclaim(10, 25);
    EXPECT_EQ(__atomic_load_n(&orv_fs_client_opstats.callback__reclaims_done, __ATOMIC_RELAXED), 25u);
    for (orv_uint32_t n : fm_st.cancels().multi_sizes)
        EXPECT_LE(n, 10u) << "a batch holds no more than one walk gave back";
    const std::vector<orv_sim_fm_reply_t> replies = fm->replies();
    ASSERT_EQ(replies.size(), 3u);
    for (const auto &r : replies)
        EXPECT_EQ(r.status, ORV_OK);
}

/* Another client's write on an object this client holds a callback of:
 * the loopback manager breaks it through the listener before it answers
 * the writer. */
TEST_F(BreakLoopback, AnotherClientsConflictingWriteBreaksTheCallback)
{
    orv_sim_fm_state_t &st = fm_st;
    orv_fs_client_cache_orvnode_t *n = held_by_the_manager(1, 11, 0);
    st.set_conflict_breaker([&](const orv_sim_fm_callback_t &c, const orv_stor_obj_id_t &id) {
        orv_sim_fm_break_t b;
        b.cb_id = c.id;
        b.handle = c.handle;
        b.obj_id = id;
        b.event = 6; /* START_WRITE */
        b.old_type = c.type;
        b.new_type = ORV_FM_CB_TYPE_NONE;
        b.flags = ORV_FM_CB_BREAK_F_WOULD_BLOCK_OK;
        b.reply_serial.fm_generation = 5; /* as the grant's */
        b.reply_serial.reply_seq = 100;
        (void)fm->brk(5, b);
    });
    start_write_apart();
    st.set_conflict_breaker(nullptr);
    const auto replies = fm->replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, ORV_OK);
    EXPECT_EQ(replies[0].cb_id, 11u);
    settle(n);
    EXPECT_EQ(n->callback.cb_id, 0u);
    EXPECT_TRUE(st.callbacks().empty());
}

/* Another client's truncation of an object this client holds a callback
 * of: the loopback manager breaks the callback first (the holder answers
 * while the object still has its old length, so it may write back under
 * the callback), with a serial newer than any reply before, and only then
 * ends the callback and gives the object its new length. */
TEST_F(BreakLoopback, AnotherClientsTruncationBreaksTheCallbackBeforeTheLengthChanges)
{
    orv_sim_fm_state_t &st = fm_st;
    orv_fs_client_cache_orvnode_t *n = held_by_the_manager(1, 11, 100000);
    uint64_t length_at_break = 0, serial = 0;
    auto brk = [&](const orv_sim_fm_callback_t &c, const orv_stor_obj_id_t &id) {
        orv_sim_fm_object_t now;
        EXPECT_TRUE(st.object(1, &now));
        length_at_break = now.length;
        serial = c.reply_seq;
        return metadata_break(c, id);
    };
    ASSERT_EQ(ORV_OK, st.set_length_as_another_client(1, 4096, brk));
    EXPECT_EQ(length_at_break, 100000u);
    EXPECT_GT(serial, 0u);
    const auto replies = fm->replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, ORV_OK);
    expect_let_go_and_cut(n, 4096);
    /* No such file: nothing is broken. */
    EXPECT_EQ(14072, st.set_length_as_another_client(99, 0, brk));
    EXPECT_EQ(fm->replies().size(), 1u);
}

/* The holder's setattr answered between the break's serial and the
 * break (the manager's lock is not held while it breaks) names the
 * callback with a newer serial: the holder takes the break as stale and
 * keeps the callback, so the manager breaks it again before the length
 * changes, not ending a callback its holder still trusts. */
TEST_F(BreakLoopback, AnotherClientsTruncationBreaksAgainACallbackARepliedSetattrNamedMeanwhile)
{
    orv_sim_fm_state_t &st = fm_st;
    orv_fs_client_cache_orvnode_t *n = held_by_the_manager(1, 11, 100000);
    int breaks = 0;
    auto brk = [&](const orv_sim_fm_callback_t &c, const orv_stor_obj_id_t &id) {
        if (breaks++ == 0)
            call_apart<&orv_fm_obj_setattr_rpc_v1_stub_core>(
                [&](orv_fm_obj_setattr_rpc_args_v1_t &a) {
                    a.obj_id = obj(1);
                    a.callback_id = 11;
                },
                [&](orv_fm_obj_setattr_rpc_res_v1_t &r) {
                    EXPECT_EQ(r.new_callback_type, ORV_FM_CB_TYPE_RO);
                    /* As the holder takes that reply (serials offset by the grant's). */
                    orv_spinlock_lock(&n->spinlock);
                    n->callback.cb_reply_seq = 10 + r.reply_serial.reply_seq;
                    orv_spinlock_unlock(&n->spinlock);
                    orv_fm_obj_setattr_rpc_res_v1_t_free(&r);
                });
        return metadata_break(c, id);
    };
    ASSERT_EQ(ORV_OK, st.set_length_as_another_client(1, 4096, brk));
    EXPECT_EQ(breaks, 2);
    expect_let_go_and_cut(n, 4096);
}

/* A restart while the breaks are out forgets the callbacks: their holders
 * keep what those covered until they expire (a break of the generation
 * before may have been taken as stale), so the change waits for that
 * expiry before it applies, as it does when the restart came first. */
TEST_F(BreakLoopback, AnotherClientsTruncationWaitsForCallbacksARestartMidwayForgot)
{
    orv_sim_fm_state_t &st = fm_st;
    orv_fs_client_cache_orvnode_t *n = held_by_the_manager(1, 11, 100000);
    const orv_int64_t expiry = orv_sim_realm_now(1).ts_sec;
    {
        orv_sim_fm_callback_t cb = st.callbacks()[0];
        cb.expires.ts_sec = (orv_timespec_sec_t)expiry;
        st.grant(cb);
    }
    int breaks = 0;
    auto brk = [&](const orv_sim_fm_callback_t &c, const orv_stor_obj_id_t &id) {
        breaks++;
        st.restart();
        return metadata_break(c, id);
    };
    ASSERT_EQ(ORV_OK, st.set_length_as_another_client(1, 4096, brk));
    EXPECT_EQ(breaks, 1);
    EXPECT_GT(orv_sim_realm_now().ts_sec, expiry);
    orv_sim_fm_object_t after;
    ASSERT_TRUE(st.object(1, &after));
    EXPECT_EQ(after.length, 4096u);
    settle(n);
}

/* A restart forgets the ids of the writes open then too: such a write is
 * still its client's until its lease ends (the end, reported again, counts
 * its bytes past the length), so another client's change waits for that
 * as well, or the end would grow the file back past the cut. */
TEST_F(BreakLoopback, AnotherClientsTruncationWaitsForWritesARestartForgot)
{
    orv_sim_fm_state_t &st = fm_st;
    (void)held_by_the_manager(1, 11, 100000);
    st.set_lease_s(1);
    start_write_apart();
    st.restart();
    expect_cut_after(orv_sim_realm_steady_s() + 1, 4096);
}

/* A holder ends its writes in its break's work, after it answers: another
 * client's change waits for the file's open writes to end, or an end after
 * the cut would count its bytes back past it; a write never ended holds
 * the change only for its lease. */
TEST_F(BreakLoopback, AnotherClientsTruncationWaitsForTheFilesOpenWrites)
{
    orv_sim_fm_state_t &st = fm_st;
    orv_fs_client_cache_orvnode_t *n = held_by_the_manager(1, 11, 100000);
    const auto started = start_write_apart(100000);
    const orv_fm_write_id_t write_id = started.first;
    const orv_sm_cap_handle_t cap = started.second;
    std::thread ender;
    auto brk = [&](const orv_sim_fm_callback_t &c, const orv_stor_obj_id_t &id) {
        const bool let_go = metadata_break(c, id);
        if (ender.joinable())
            return let_go;
        ender = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            call_apart<&orv_fm_obj_end_write_rpc_v3_stub_core>(
                [&](orv_fm_obj_end_write_rpc_args_v3_t &a) {
                    a.end_write_type = 1;
                    a.elem.obj_id = obj(1);
                    a.elem.write_id = write_id;
                    a.elem.cap_handle = cap;
                    a.elem.new_attrs.flags = 1;
                    a.elem.new_attrs.off_plus_len = 100000;
                },
                [](orv_fm_obj_end_write_rpc_res_v3_t &r) {
                    EXPECT_EQ(r.elem_status, ORV_OK);
                    orv_fm_obj_end_write_rpc_res_v3_t_free(&r);
                });
        });
        return let_go;
    };
    ASSERT_EQ(ORV_OK, st.set_length_as_another_client(1, 4096, brk));
    ender.join();
    EXPECT_TRUE(st.writes().empty());
    expect_let_go_and_cut(n, 4096);

    st.set_lease_s(1);
    start_write_apart();
    expect_cut_after(orv_sim_realm_steady_s() + 1, 0);
}

/* A holder the manager could not reach (its break never answered) may
 * still cache the file: the manager keeps its callback and the file its
 * length, and answers the other client that it could not; once the
 * holder answers, the truncation goes through. */
TEST_F(BreakLoopback, AnotherClientsTruncationWaitsForAHolderItCouldNotReach)
{
    orv_sim_fm_state_t &st = fm_st;
    orv_fs_client_cache_orvnode_t *n = held_by_the_manager(1, 11, 100000);
    auto unreachable = [](const orv_sim_fm_callback_t &, const orv_stor_obj_id_t &) { return false; };
    EXPECT_EQ(ORV_E_UNREACHABLE, st.set_length_as_another_client(1, 4096, unreachable));
    orv_sim_fm_object_t now;
    ASSERT_TRUE(st.object(1, &now));
    EXPECT_EQ(now.length, 100000u);
    ASSERT_EQ(st.callbacks().size(), 1u);
    EXPECT_EQ(st.callbacks()[0].id, 11u);
    EXPECT_TRUE(fm->replies().empty());
    auto brk = [&](const orv_sim_fm_callback_t &c, const orv_stor_obj_id_t &id) { return metadata_break(c, id); };
    ASSERT_EQ(ORV_OK, st.set_length_as_another_client(1, 4096, brk));
    expect_let_go_and_cut(n, 4096);
}

} // namespace orv_fs_client_callback_break_loopback_test
