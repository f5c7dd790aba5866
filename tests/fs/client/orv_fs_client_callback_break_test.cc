/* Callback breaks, break-alls and reclaims through their handlers, on the
 * callback threads, with a reply double in place of the listener's RPC:
 * versions, the peer check, parking, declines, would-block answers,
 * dirty recalls, held-back work, the walks, and a break storm. */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "common/orv_time.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_perm.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "tests/fs/client/orv_fs_client_cap_manager.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace orv_fs_client_callback_break_test {

constexpr orv_uint64_t kMgr = 0x0400000000000009ull;
constexpr orv_uint64_t kMount = 3; /* FakeMount's slot */

/* One request as the listener hands it over, and what was answered. */
struct Req {
    orv_fm_cb_break_rpc_args_v3_t brk{};
    orv_fm_cb_break_all_rpc_args_v2_t all{};
    orv_fm_cb_reclaim_request_rpc_args_v1_t reclaim{};
    orv_fm_cb_break_rpc_res_v5_t res{};
    std::atomic<int> replies{0};
    orv_status_t answered = 0;
};
orv_rpc_request_t *as_rpc(Req *r) { return reinterpret_cast<orv_rpc_request_t *>(r); }

std::mutex m;
std::condition_variable cv;

/* Run where a capability fetch applies its reply's attributes: the reply
 * is made and taken in, what the get asked for not yet entered. */
std::function<void(orv_fs_client_cache_orvnode_t *)> on_fetch_reply;
orv_status_t (*fetch_attrib_update)(orv_fs_client_cap_state_t *, orv_uint32_t);
orv_status_t attrib_update_then_hook(orv_fs_client_cap_state_t *st, orv_uint32_t mode)
{
    const orv_status_t rc = fetch_attrib_update(st, mode);
    if (on_fetch_reply)
        on_fetch_reply(st->orvnode);
    return rc;
}

/* Run where a lookup or create reply's permissions are about to be
 * entered: its grant registered, the bits not yet in. */
std::function<void(orv_fs_client_cache_orvnode_t *)> on_perm_insert;
void (*default_perm_insert)(orv_fs_client_cache_orvnode_t *, orv_sec_ucreds_t *, orv_uint32_t,
                            const orv_fm_reply_serial_t *);
void perm_insert_after_hook(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds, orv_uint32_t perms,
                            const orv_fm_reply_serial_t *serial)
{
    if (on_perm_insert)
        on_perm_insert(node);
    default_perm_insert(node, ucreds, perms, serial);
}

void note_reply(Req *r, orv_status_t status)
{
    std::lock_guard<std::mutex> g(m);
    r->answered = status;
    r->replies++;
    cv.notify_all();
}
orv_status_t reply_double(orv_rpc_request_t *request)
{
    Req *r = reinterpret_cast<Req *>(request);
    note_reply(r, r->res.status);
    return ORV_OK;
}

std::atomic<bool> peer_ok{true};
orv_status_t verified_double(orv_rpc_request_t *) { return peer_ok ? ORV_OK : 6701; }
orv_status_t peer_double(orv_rpc_request_t *, orv_net_addr_t *addr)
{
    *addr = {};
    addr->type = ORV_NET_ADDR_TYPE_IPV4;
    addr->u.ipv4.addr = 0x0B000001u;
    return ORV_OK;
}
orv_status_t holds_host_double(const orv_uint8_t *, orv_uint64_t, const orv_net_addr_t *) { return ORV_E_NOT_FOUND; }
orv_status_t quiet_start(orv_shutdown_list_t *) { return ORV_OK; }
orv_status_t quiet_register(orv_fm_client_cb_handler_t, orv_fm_client_cb_handler_t, orv_fm_client_cb_handler_t,
                            orv_fm_client_cb_handler_t, orv_uint64_t *handle)
{
    *handle = 77;
    return ORV_OK;
}
orv_status_t quiet_deregister(orv_uint64_t) { return ORV_OK; }

orv_fs_client_llapi_realm_t *the_realm;
orv_status_t realm_double(const orv_uint8_t *name, orv_fs_client_llapi_realm_t **out)
{
    *out = memcmp(name, the_realm->name, 8) == 0 ? the_realm : nullptr;
    if (*out == nullptr)
        return ORV_E_NOT_FOUND;
    orv_fs_client_llapi_realm_take(*out); /* the break's to release */
    return ORV_OK;
}

/* The object's VFS-level lock: a real mutex per orvnode, so that the
 * storm's users and breaks contend as they would on inodes. */
std::mutex locks_m;
std::map<orv_fs_client_cache_orvnode_t *, std::mutex> vfs_locks;
std::atomic<bool> held_elsewhere{false};
std::mutex &vfs_lock_of(orv_fs_client_cache_orvnode_t *n)
{
    std::lock_guard<std::mutex> g(locks_m);
    return vfs_locks[n];
}
orv_status_t trylock_double(orv_fs_client_cache_orvnode_t *n, orv_uint32_t retries)
{
    if (held_elsewhere)
        return ORV_E_BUSY;
    /* One try and retries more, 1 ms apart, as the VFS glue's. */
    for (orv_uint32_t i = 0;; i++) {
        if (vfs_lock_of(n).try_lock())
            return ORV_OK;
        if (i == retries)
            return ORV_E_BUSY;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
orv_status_t lock_double(orv_fs_client_cache_orvnode_t *n)
{
    vfs_lock_of(n).lock();
    return ORV_OK;
}
void unlock_double(orv_fs_client_cache_orvnode_t *n) { vfs_lock_of(n).unlock(); }

std::atomic<int> syncs{0}, deprecations{0}, page_drops{0};
std::atomic<orv_uint32_t> last_deprecate_flags{0};
/* While set, a write-back waits for release_sync. */
std::atomic<bool> hold_sync{false};
std::vector<std::thread::id> sync_threads;
/* While set, a write-back fails. */
std::atomic<bool> sync_fails{false};
orv_status_t sync_double(orv_fs_client_cache_orvnode_t *)
{
    std::unique_lock<std::mutex> g(m);
    sync_threads.push_back(std::this_thread::get_id());
    syncs++;
    cv.notify_all();
    cv.wait(g, [] { return !hold_sync.load(); });
    return sync_fails ? ORV_E_SYSTEM : ORV_OK;
}
orv_status_t deprecate_double(orv_fs_client_cache_orvnode_t *, orv_uint32_t flags)
{
    last_deprecate_flags = flags;
    deprecations++;
    return ORV_OK;
}
orv_status_t drop_pages_double(orv_fs_client_cache_orvnode_t *)
{
    page_drops++;
    return ORV_OK;
}
orv_bool_t dirty_double(orv_fs_client_cache_orvnode_t *n)
{
    orv_spinlock_lock(&n->spinlock);
    const bool d = n->sys_specific.dirty_pages > 0;
    orv_spinlock_unlock(&n->spinlock);
    return d;
}

class CallbackBreak : public FsClientTest {
protected:
    FakeMount mount;
    std::vector<orv_fs_client_cache_orvnode_t *> nodes;
    std::vector<Req *> reqs;

    void SetUp() override
    {
        FsClientTest::SetUp();
        orv_fs_client_callback_ops_t c = {};
        c.start_fm_client = quiet_start;
        c.listener_register = quiet_register;
        c.listener_deregister = quiet_deregister;
        c.request_verified = verified_double;
        c.request_peer = peer_double;
        c.mgr_holds_host = holds_host_double;
        orv_fs_client_callback_set_ops(&c);
        orv_fs_client_callback_break_ops_t b = {};
        b.send_reply = reply_double;
        b.realm_lookup = realm_double;
        b.vfs_level_trylock = trylock_double;
        b.vfs_level_lock = lock_double;
        b.vfs_level_unlock = unlock_double;
        b.sync_data = sync_double;
        b.deprecate_caps = deprecate_double;
        b.invalidate_buffers = drop_pages_double;
        orv_fs_client_callback_break_set_ops(&b);
        orv_fs_client_coherent_ops_t co = {};
        co.holds_dirty_data = dirty_double;
        orv_fs_client_coherent_set_ops(&co);
        peer_ok = true;
        held_elsewhere = false;
        hold_sync = false;
        sync_fails = false;
        syncs = deprecations = page_drops = 0;
        sync_threads.clear();
        mount.start();
        ASSERT_EQ(ORV_OK, orv_fs_client_fm_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_init());
        the_realm = &mount.realm;
    }
    void TearDown() override
    {
        for (auto *n : nodes) {
            n->callback = {};
            orv_fs_client_cache_orvnode_shared_release(n);
        }
        orv_fs_client_cap_shutdown();
        orv_fs_client_fm_shutdown();
        EXPECT_EQ(1, mount.realm.use_count) << "a break gives back the realm use its lookup took";
        mount.stop();
        for (Req *r : reqs)
            delete r;
        vfs_locks.clear();
        orv_fs_client_coherent_set_ops(nullptr);
        orv_fs_client_callback_break_set_ops(nullptr);
        orv_fs_client_callback_set_ops(nullptr);
        EXPECT_EQ(live_inodes.load(), 0);
        FsClientTest::TearDown();
    }

    static orv_fm_cb_client_handle_t handle(orv_uint32_t n) { return (kMount << 32) | n; }
    /* Registers callback id of type t on n as the grant of a reply with
     * serial rs would, expiring in ten minutes; out: the type the node
     * holds after. */
    static orv_status_t register_grant(orv_fs_client_cache_orvnode_t *n, const orv_fm_reply_serial_t &rs,
                                       orv_fm_cb_id_t id, orv_fm_cb_type_t t, orv_fm_cb_client_handle_t h,
                                       orv_fs_client_callback_handle_bucket_t *bucket = nullptr,
                                       orv_int32_t *out = nullptr)
    {
        orv_timespec_t exp{};
        orv_gettime_no_unique(&exp);
        exp.ts_sec += 600;
        orv_int32_t ignored = 0;
        return orv_fs_client_callback_register(n, &rs, id, t, h, &exp, bucket, out != nullptr ? out : &ignored);
    }
    static orv_fm_reply_serial_t serial(orv_uint32_t seq)
    {
        orv_fm_reply_serial_t rs{};
        rs.fm_generation = 5;
        rs.reply_seq = seq;
        return rs;
    }
    static orv_stor_obj_id_t obj(orv_uint64_t o) { return orv_fs_client_test_obj_id(o); }
    /* A cached object holding callback id (handle = id) of type. */
    orv_fs_client_cache_orvnode_t *holder(orv_uint64_t o, orv_fm_cb_id_t id, orv_fm_cb_type_t type,
                                          orv_fs_client_cache_orvnode_type_t t = ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
    {
        orv_fs_client_cache_orvnode_t *n = mount.make_node(kMgr, o, t);
        nodes.push_back(n);
        if (id != 0)
            orv_fs_client_test_grant(n, id, type, handle((orv_uint32_t)id));
        return n;
    }
    Req *break_req(orv_uint64_t o, orv_fm_cb_id_t id, orv_uint32_t event, orv_fm_cb_type_t old_type,
                   orv_fm_cb_type_t new_type, orv_uint64_t seq = 20, orv_uint32_t flags = 0,
                   orv_uint16_t obj_type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
    {
        Req *r = new Req;
        reqs.push_back(r);
        r->brk.cb_id = id;
        r->brk.cb_client_handle = handle((orv_uint32_t)id);
        r->brk.old_type = old_type;
        r->brk.cb_event = event;
        r->brk.obj_id = obj(o);
        r->brk.break_class = obj_type;
        r->brk.new_type = new_type;
        r->brk.mgr_id = kMgr;
        memcpy(r->brk.realm_name, mount.realm.name, sizeof(r->brk.realm_name));
        r->brk.reply_serial.fm_generation = 5;
        r->brk.reply_serial.reply_seq = seq;
        r->brk.break_flags = flags;
        return r;
    }
    /* What the listener does: a handler status other than 0 is the answer. */
    static orv_status_t call(orv_fm_client_cb_handler_t h, orv_uint32_t version, Req *r, void *args)
    {
        orv_status_t rc = h(as_rpc(r), version, args, &r->res);
        if (rc != ORV_OK)
            note_reply(r, rc);
        return rc;
    }
    static orv_status_t answer_of(Req *r)
    {
        std::unique_lock<std::mutex> g(m);
        EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return r->replies.load() > 0; }));
        return r->answered;
    }
    orv_status_t send_break(orv_uint32_t version, Req *r)
    {
        call(orv_fs_client_cb_break_handler, version, r, &r->brk);
        return answer_of(r);
    }
    static void quiesce(orv_fs_client_cache_orvnode_t *n) { orv_fs_client_test_wait_breaks_done(n); }
    /* Another client's change of n's mode or ACL, answered before it
     * returns: a metadata break of callback id (under handle) from EX to
     * read-only, serial 20. */
    void metadata_break_to_ro(orv_fs_client_cache_orvnode_t *n, orv_uint64_t o, orv_fm_cb_id_t id,
                              orv_fm_cb_client_handle_t h)
    {
        Req *b = break_req(o, id, ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_RO, 20);
        b->brk.cb_client_handle = h;
        EXPECT_EQ(send_break(5, b), ORV_OK);
        quiesce(n);
    }
    /* The coherence and permission layers over the scripted manager, for
     * the scope. */
    struct perm_layers {
        perm_layers()
        {
            EXPECT_EQ(ORV_OK, orv_fs_client_coherent_init());
            EXPECT_EQ(ORV_OK, orv_fs_client_perm_init());
            capmgr::install();
        }
        ~perm_layers()
        {
            capmgr::uninstall();
            orv_fs_client_perm_shutdown();
            orv_fs_client_coherent_shutdown();
        }
    };
    /* Counters are written by the callback threads. */
    static orv_uint64_t counter(const orv_uint64_t &c) { return __atomic_load_n(&c, __ATOMIC_RELAXED); }
    template <typename F> static void wait_until(F f)
    {
        for (int i = 0; i < 10000 && !f(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(f());
    }
};

TEST_F(CallbackBreak, VersionsOutsideEachHandlersRangeAreTooNew)
{
    struct Row {
        orv_fm_client_cb_handler_t h;
        orv_uint32_t version;
    } rows[] = {
        {orv_fs_client_cb_break_handler, 0},     {orv_fs_client_cb_break_handler, 6},
        {orv_fs_client_cb_break_all_handler, 0}, {orv_fs_client_cb_break_all_handler, 4},
        {orv_fs_client_cb_reclaim_request_handler, 0}, {orv_fs_client_cb_reclaim_request_handler, 2},
    };
    orv_fs_client_cache_orvnode_t *n = holder(1, 11, ORV_FM_CB_TYPE_RO);
    for (const Row &row : rows) {
        Req *r = break_req(1, 11, ORV_FM_CB_EVENT_DELETE, ORV_FM_CB_TYPE_RO, ORV_FM_CB_TYPE_NONE);
        r->all.mgr_id = r->reclaim.mgr_id = kMgr;
        void *args = row.h == orv_fs_client_cb_break_handler       ? (void *)&r->brk
                     : row.h == orv_fs_client_cb_break_all_handler ? (void *)&r->all
                                                                   : (void *)&r->reclaim;
        EXPECT_EQ(call(row.h, row.version, r, args), ORV_FM_CLIENT_E_CB_VERSION_TOO_NEW) << row.version;
    }
    EXPECT_EQ(n->callback.cb_id, 11u);
    EXPECT_EQ(n->fm->break_all_count, 1u);
    EXPECT_EQ(orv_fs_client_opstats.callback__reclaim_fail__version, 2u);
}

TEST_F(CallbackBreak, ASenderThatIsNotTheNamedManagerIsRefusedAndNothingChanges)
{
    orv_fs_client_cache_orvnode_t *n = holder(1, 11, ORV_FM_CB_TYPE_RO);
    peer_ok = false;
    Req *r = break_req(1, 11, ORV_FM_CB_EVENT_DELETE, ORV_FM_CB_TYPE_RO, ORV_FM_CB_TYPE_NONE);
    EXPECT_EQ(send_break(5, r), ORV_FS_CLIENT_E_BAD_CB_ID);
    r->all.mgr_id = r->reclaim.mgr_id = kMgr;
    memcpy(r->all.realm_name, mount.realm.name, 8);
    memcpy(r->reclaim.realm_name, mount.realm.name, 8);
    r->reclaim.reclaims_requested = 10;
    EXPECT_EQ(call(orv_fs_client_cb_break_all_handler, 3, r, &r->all), ORV_FS_CLIENT_E_BAD_CB_ID);
    EXPECT_EQ(call(orv_fs_client_cb_reclaim_request_handler, 1, r, &r->reclaim), ORV_FS_CLIENT_E_BAD_CB_ID);
    EXPECT_EQ(n->callback.cb_id, 11u);
    EXPECT_EQ(n->callback.cb_type, ORV_FM_CB_TYPE_RO);
    EXPECT_EQ(n->fm->break_all_count, 1u);
    EXPECT_EQ(deprecations.load(), 0);
    EXPECT_EQ(r->replies.load(), 3) << "each answered once, by the listener";
}

TEST_F(CallbackBreak, TheSecondBreakOfAFileParksAndRunsNextOnTheSameThread)
{
    orv_fs_client_cache_orvnode_t *n = holder(1, 11, ORV_FM_CB_TYPE_EX);
    hold_sync = true;
    Req *first = break_req(1, 11, ORV_FM_CB_EVENT_OFFLINE, ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_EX, 20);
    call(orv_fs_client_cb_break_handler, 2, first, &first->brk);
    wait_until([] { return syncs.load() == 1; });
    Req *second = break_req(1, 11, ORV_FM_CB_EVENT_OFFLINE, ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_NONE, 21);
    call(orv_fs_client_cb_break_handler, 2, second, &second->brk);
    wait_until([&] {
        orv_spinlock_lock(&n->spinlock);
        const bool parked = n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_BREAK_DEFERRED;
        orv_spinlock_unlock(&n->spinlock);
        return parked;
    });
    EXPECT_EQ(second->replies.load(), 0);
    {
        std::lock_guard<std::mutex> g(m);
        hold_sync = false;
        cv.notify_all();
    }
    EXPECT_EQ(answer_of(first), ORV_OK);
    EXPECT_EQ(answer_of(second), ORV_OK);
    quiesce(n);
    ASSERT_EQ(sync_threads.size(), 2u);
    EXPECT_EQ(sync_threads[0], sync_threads[1]);
    EXPECT_EQ(n->callback.cb_id, 0u) << "the second broke it to none";
    EXPECT_EQ(first->replies.load() + second->replies.load(), 2);
}

TEST_F(CallbackBreak, AnOfferedReadWriteCallbackOnAClosedCleanFileIsDeclinedUnlessBrokenBeforeRegister)
{
    orv_fs_client_cache_orvnode_t *n = holder(1, 11, ORV_FM_CB_TYPE_RO);
    EXPECT_EQ(send_break(2, break_req(1, 11, ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_RO, ORV_FM_CB_TYPE_RW)),
              ORV_FM_CLIENT_E_CB_DECLINED);
    quiesce(n);
    EXPECT_EQ(n->callback.cb_id, 0u);
    EXPECT_EQ(n->callback.cb_type, ORV_FM_CB_TYPE_NONE);
    EXPECT_EQ(orv_fs_client_opstats.callback__decline_break, 1u);

    /* A grant still being registered when its break came. */
    orv_spinlock_lock(&n->spinlock);
    n->callback.cb_client_handle = handle(12);
    orv_spinlock_unlock(&n->spinlock);
    EXPECT_EQ(send_break(2, break_req(1, 12, ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_RO, 30)),
              ORV_OK);
    quiesce(n);
    EXPECT_EQ(n->callback.cb_id, 12u);
    EXPECT_EQ(n->callback.cb_type, ORV_FM_CB_TYPE_RO);
    EXPECT_TRUE(n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_BROKEN_BEFORE_REGISTER);
    EXPECT_EQ(send_break(2, break_req(1, 12, ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_RO, ORV_FM_CB_TYPE_RW, 31)),
              ORV_OK);
    quiesce(n);
    EXPECT_EQ(n->callback.cb_type, ORV_FM_CB_TYPE_RW);
    EXPECT_EQ(orv_fs_client_opstats.callback__decline_break_averted, 1u);

    /* A stale break (older reply serial) is answered and ignored. */
    EXPECT_EQ(send_break(2, break_req(1, 12, ORV_FM_CB_EVENT_DELETE, ORV_FM_CB_TYPE_RW, ORV_FM_CB_TYPE_NONE, 25)),
              ORV_OK);
    quiesce(n);
    EXPECT_EQ(n->callback.cb_id, 12u);
    EXPECT_EQ(orv_fs_client_opstats.callback__reply_serial_ignored2, 1u);
}

TEST_F(CallbackBreak, ABreakForAnObjectStillBeingLookedUpLandsOnItsHandleBucket)
{
    orv_fs_client_cache_orvnode_t *dir = holder(7, 70, ORV_FM_CB_TYPE_RO, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    orv_fs_client_callback_handle_bucket_t bucket{};
    const orv_fm_cb_client_handle_t h = orv_fs_client_callback_handler_get_handle_from_parent(dir, &bucket);
    Req *r = break_req(8, 80, ORV_FM_CB_EVENT_DELETE, ORV_FM_CB_TYPE_RO, ORV_FM_CB_TYPE_NONE);
    r->brk.cb_client_handle = h;
    EXPECT_EQ(send_break(2, r), ORV_OK);
    EXPECT_EQ(bucket.break_seen, 1u);
    EXPECT_EQ(orv_fs_client_opstats.callback__breaks_objid_not_found, 1u);

    orv_fs_client_cache_orvnode_t *child = holder(8, 0, ORV_FM_CB_TYPE_NONE);
    orv_int32_t out = 0;
    EXPECT_EQ(register_grant(child, serial(40), 80, ORV_FM_CB_TYPE_RO, h, &bucket, &out), ORV_FS_CLIENT_E_CB_BROKEN);
    EXPECT_EQ(child->callback.cb_id, 0u);

    /* Neither cached nor on a bucket: unknown. */
    Req *lost = break_req(9, 90, ORV_FM_CB_EVENT_DELETE, ORV_FM_CB_TYPE_RO, ORV_FM_CB_TYPE_NONE);
    EXPECT_EQ(send_break(2, lost), ORV_FS_CLIENT_E_BAD_CB_ID);
    /* Cached, but another callback than the one broken. */
    EXPECT_EQ(send_break(2, break_req(7, 71, ORV_FM_CB_EVENT_DELETE, ORV_FM_CB_TYPE_RO, ORV_FM_CB_TYPE_NONE, 20, 0,
                                      ORV_FS_CLIENT_ORVNODE_TYPE_DIR)),
              ORV_FS_CLIENT_E_BAD_CB_ID);
    quiesce(dir);
    EXPECT_EQ(dir->callback.cb_id, 70u);
    EXPECT_EQ(orv_fs_client_opstats.callback__breaks_cbid_not_found, 1u);
}

/* The would-block answers of an EX to RO break that allows them. */
TEST_F(CallbackBreak, WouldBlockAnswersByVersionLockAndState)
{
    struct Row {
        orv_uint32_t version, flags;
        bool held, dirty, valid;
        orv_status_t want;
        bool attrs;
    } rows[] = {
        {5, 0x1, true, false, true, ORV_FM_CLIENT_E_WOULD_BLOCK, true},
        {5, 0x1, true, false, false, ORV_FM_CLIENT_E_WOULD_BLOCK_NO_ATTRS, false},
        {5, 0x3, false, true, true, ORV_FM_CLIENT_E_WOULD_BLOCK, true},   /* locked, dirty buffers */
        {5, 0x3, false, false, false, ORV_FM_CLIENT_E_WOULD_BLOCK_NO_ATTRS, false},
        {5, 0x1, false, false, true, ORV_OK, false},                      /* locked: processed */
        {4, 0x1, true, false, true, ORV_FM_CLIENT_E_WOULD_BLOCK, true},
        {4, 0x1, true, false, false, ORV_OK, false},
        {3, 0x1, true, false, true, ORV_FM_CLIENT_E_WOULD_BLOCK, false},
        {3, 0x1, false, false, true, ORV_OK, false},
        {5, 0x0, false, false, true, ORV_OK, false},                      /* the manager allows none */
    };
    orv_uint64_t o = 100;
    for (const Row &row : rows) {
        o++;
        orv_fs_client_cache_orvnode_t *n = holder(o, o, ORV_FM_CB_TYPE_EX);
        orv_mutex_lock(&n->attribs.lock);
        n->attribs.valid_mask = row.valid ? ORV_FS_CLIENT_ATTRIB_VALID_ALL : ORV_FS_CLIENT_ATTRIB_VALID_LENGTH;
        n->attribs.cached_length = 4096 * o;
        n->attribs.capacity_used = 8192;
        n->attribs.mtime = {1000, 1};
        n->attribs.ctime = {1000, 2};
        n->attribs.atime = {1000, 3};
        orv_mutex_unlock(&n->attribs.lock);
        orv_spinlock_lock(&n->spinlock);
        n->sys_specific.dirty_pages = row.dirty ? 1 : 0;
        orv_spinlock_unlock(&n->spinlock);
        held_elsewhere = row.held;
        const int deps = deprecations.load();
        Req *r = break_req(o, o, ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_RO, 20, row.flags);
        EXPECT_EQ(send_break(row.version, r), row.want) << row.version << " " << row.flags << " " << row.held;
        quiesce(n);
        const bool blocked = row.want != ORV_OK;
        EXPECT_EQ(n->callback.cb_type, blocked ? ORV_FM_CB_TYPE_EX : ORV_FM_CB_TYPE_RO);
        EXPECT_EQ(deprecations.load() - deps, blocked ? 0 : 1);
        if (row.attrs) {
            EXPECT_EQ(r->res.cached_length, 4096 * o);
            EXPECT_EQ(r->res.capacity, 8192u);
            EXPECT_EQ(r->res.mtime.ts_nsec, 1u);
            EXPECT_EQ(r->res.atime.ts_nsec, 3u);
            EXPECT_EQ(r->res.ctime.ts_nsec, 2u);
        } else {
            EXPECT_EQ(r->res.cached_length, 0u);
        }
        EXPECT_EQ(r->replies.load(), 1);
        orv_spinlock_lock(&n->spinlock);
        n->sys_specific.dirty_pages = 0;
        orv_spinlock_unlock(&n->spinlock);
    }
}

TEST_F(CallbackBreak, DirtyDataUnderReconstructionOrARecallIsReported)
{
    orv_fs_client_cache_orvnode_t *a = holder(1, 11, ORV_FM_CB_TYPE_EX);
    orv_fs_client_cache_orvnode_t *b = holder(2, 12, ORV_FM_CB_TYPE_EX);
    for (auto *n : {a, b}) {
        orv_spinlock_lock(&n->spinlock);
        n->sys_specific.dirty_pages = 3;
        orv_spinlock_unlock(&n->spinlock);
    }
    const orv_uint64_t recons = orv_fs_client_llapi_io_write_opstats.op__vfs_sync__dropped__recon;
    EXPECT_EQ(send_break(2, break_req(1, 11, ORV_FM_CB_EVENT_RECONSTRUCTING, ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_NONE)),
              ORV_OK);
    quiesce(a);
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(a, ORV_FS_CLIENT_SYNC_ERROR_KEEP), ORV_FS_CLIENT_E_IO);
    EXPECT_EQ(orv_fs_client_llapi_io_write_opstats.op__vfs_sync__dropped__recon, recons + 1);
    EXPECT_GE(page_drops.load(), 1) << "RECONSTRUCTING drops the file's pages";
    EXPECT_EQ(send_break(2, break_req(2, 12, ORV_FM_CB_EVENT_RECALL_CAPS_NOFLUSH, ORV_FM_CB_TYPE_EX,
                                      ORV_FM_CB_TYPE_EX)),
              ORV_FM_CLIENT_E_CB_FLUSH);
    quiesce(b);
    EXPECT_EQ(last_deprecate_flags.load(), 0x1003u);
    for (auto *n : {a, b}) {
        orv_spinlock_lock(&n->spinlock);
        n->sys_specific.dirty_pages = 0;
        orv_spinlock_unlock(&n->spinlock);
    }
}

/* Another client's change of a file (a truncation) breaks this client's
 * exclusive or write callback: the pages cached under it, written out
 * first, go, else a later partial-page write stores the cut bytes again.
 * A kept exclusive callback keeps them; a failed write-out keeps the
 * dirty pages rather than lose them. */
TEST_F(CallbackBreak, AMetadataBreakThatTakesAWriteCallbackDropsTheFilesPagesOnceWrittenOut)
{
    const struct {
        orv_fm_cb_type_t old_type, new_type;
        bool sync_fails;
        int drops;
    } rows[] = {
        {ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_NONE, false, 1},
        {ORV_FM_CB_TYPE_CW, ORV_FM_CB_TYPE_NONE, false, 1},
        {ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_RO, false, 1},
        {ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_EX, false, 0},
        {ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_NONE, true, 0},
    };
    orv_uint64_t o = 1;
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "old " << row.old_type << " new " << row.new_type << " sync fails "
                                        << row.sync_fails);
        orv_fs_client_cache_orvnode_t *n = holder(o, (orv_fm_cb_id_t)(10 + o), row.old_type);
        sync_fails = row.sync_fails;
        page_drops = 0;
        const int synced = syncs.load();
        send_break(2, break_req(o, (orv_fm_cb_id_t)(10 + o), ORV_FM_CB_EVENT_METADATA, row.old_type, row.new_type));
        quiesce(n);
        EXPECT_EQ(syncs.load(), synced + 1) << "written out first";
        EXPECT_EQ(page_drops.load(), row.drops);
        o++;
    }
}

/* A break is answered for the callback it names. While its write-out
 * waits, that callback is lost (here: given up) and the client takes a
 * new one with a newer reply: the answer must leave the new callback as
 * the manager granted it, neither cleared, lowered nor raised to the
 * type the old one was broken to. */
TEST_F(CallbackBreak, ABreakAnsweredAfterItsCallbackWasReplacedLeavesTheNewCallbackAlone)
{
    const struct {
        orv_fm_cb_type_t broken_to, new_type;
    } rows[] = {
        {ORV_FM_CB_TYPE_NONE, ORV_FM_CB_TYPE_EX},
        {ORV_FM_CB_TYPE_RO, ORV_FM_CB_TYPE_EX},
        {ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_RO},
    };
    orv_uint64_t o = 1;
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "broken to " << row.broken_to << " new type " << row.new_type);
        const orv_fm_cb_id_t old_id = (orv_fm_cb_id_t)(10 + o), new_id = (orv_fm_cb_id_t)(50 + o);
        orv_fs_client_cache_orvnode_t *n = holder(o, old_id, ORV_FM_CB_TYPE_EX);
        hold_sync = true;
        const int synced = syncs.load();
        Req *r = break_req(o, old_id, ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_EX, row.broken_to, 20);
        call(orv_fs_client_cb_break_handler, 5, r, &r->brk);
        wait_until([&] { return syncs.load() == synced + 1; });
        orv_fm_cb_id_t given_up = 0;
        ASSERT_EQ(ORV_OK, orv_fs_client_callback_invalidate(n, 0, &given_up));
        EXPECT_EQ(given_up, old_id);
        ASSERT_EQ(ORV_OK, register_grant(n, serial(30), new_id, row.new_type, handle((orv_uint32_t)new_id)));
        {
            std::lock_guard<std::mutex> g(m);
            hold_sync = false;
            cv.notify_all();
        }
        EXPECT_EQ(answer_of(r), ORV_OK);
        quiesce(n);
        orv_spinlock_lock(&n->spinlock);
        const orv_fs_client_orvnode_callback_t cb = n->callback;
        orv_spinlock_unlock(&n->spinlock);
        EXPECT_EQ(cb.cb_id, new_id);
        EXPECT_EQ(cb.cb_type, row.new_type);
        EXPECT_EQ(cb.cb_client_handle, handle((orv_uint32_t)new_id));
        EXPECT_EQ(ORV_OK, orv_fs_client_callback_lookup(n, nullptr, nullptr, nullptr, nullptr));
        o++;
    }
}

/* A file-manager reply carrying a file's length, as the attribute update
 * takes it. */
struct LengthReply {
    orv_stor_attr_obj_common_v1_t common{};
    orv_sm_attr_set_t set{};
    orv_fm_reply_serial_t serial{};
    LengthReply(orv_uint64_t seq, orv_uint64_t length)
    {
        set.type = ORV_STOR_OBJ_TYPE_OBJ;
        set.u.obj.common_vers = 1;
        set.u.obj.common.v1 = &common;
        common.valid_attrs = 1u << 3;
        common.rsrc_length = length;
        serial.fm_generation = 5;
        serial.reply_seq = seq;
    }
    orv_status_t apply(orv_fs_client_cache_orvnode_t *n)
    {
        orv_fs_client_llapi_attrib_update_t u;
        return _orv_fs_client_llapi_attrib_update(&set, n, nullptr, nullptr, &serial, 0, nullptr, nullptr, nullptr,
                                                  &u, nullptr, nullptr, nullptr, __FILE__, __LINE__);
    }
};

/* A reply the manager made before it broke the callback (a lower serial)
 * carries the attributes of before the change the break announces. When
 * it is applied only after the break dropped the attributes, it must not
 * make them valid again: under the callback the break left they would
 * stand for good, the change never seen. A reply made after the break
 * still loads them. */
TEST_F(CallbackBreak, AReplyOlderThanABreakDoesNotReloadTheAttributesItDropped)
{
    const struct {
        orv_uint32_t event;
        orv_fm_cb_type_t new_type;
        orv_uint64_t reply_seq;
        orv_status_t status;
        bool valid;
    } rows[] = {
        {ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_RO, 15, ORV_FS_CLIENT_E_ATTR_STALE, false},
        {ORV_FM_CB_EVENT_OFFLINE, ORV_FM_CB_TYPE_NONE, 15, ORV_FS_CLIENT_E_ATTR_STALE, false},
        {ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_RO, 25, ORV_OK, true},
    };
    orv_uint64_t o = 1;
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "event " << row.event << " to " << row.new_type << " reply "
                                        << row.reply_seq);
        orv_fs_client_cache_orvnode_t *n = holder(o, (orv_fm_cb_id_t)(10 + o), ORV_FM_CB_TYPE_EX);
        ASSERT_EQ(ORV_OK, LengthReply(10, 100).apply(n));
        ASSERT_TRUE(n->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_LENGTH);
        EXPECT_EQ(send_break(5, break_req(o, (orv_fm_cb_id_t)(10 + o), row.event, ORV_FM_CB_TYPE_EX, row.new_type, 20)),
                  ORV_OK);
        quiesce(n);
        ASSERT_FALSE(n->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_LENGTH) << "the break dropped them";
        EXPECT_EQ(LengthReply(row.reply_seq, 300).apply(n), row.status);
        orv_mutex_lock(&n->attribs.lock);
        EXPECT_EQ((n->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_LENGTH) != 0, row.valid);
        orv_mutex_unlock(&n->attribs.lock);
        o++;
    }
}

/* The same for a grant broken before it was registered: the fetch that
 * asked for the callback brought attributes made with the grant, before
 * the break, applied before or after the break came. Under the type the
 * break left neither may stand as valid. */
TEST_F(CallbackBreak, AGrantBrokenBeforeItsRegistrationLeavesNoAttributesOfBeforeTheBreak)
{
    orv_uint64_t o = 1;
    for (const bool reply_first : {true, false}) {
        SCOPED_TRACE(testing::Message() << "reply applied " << (reply_first ? "before" : "after") << " the break");
        const orv_fm_cb_id_t old_id = (orv_fm_cb_id_t)(10 + o), new_id = (orv_fm_cb_id_t)(50 + o);
        orv_fs_client_cache_orvnode_t *n = holder(o, old_id, ORV_FM_CB_TYPE_EX);
        ASSERT_EQ(ORV_OK, LengthReply(10, 100).apply(n));
        /* The callback lost; the fetch of a new one out under a fresh handle. */
        orv_fm_cb_id_t given_up = 0;
        ASSERT_EQ(ORV_OK, orv_fs_client_callback_invalidate(n, 0, &given_up));
        orv_spinlock_lock(&n->spinlock);
        n->callback.cb_client_handle = handle((orv_uint32_t)new_id);
        orv_spinlock_unlock(&n->spinlock);
        LengthReply grant(15, 300);
        if (reply_first) {
            EXPECT_EQ(ORV_OK, grant.apply(n));
        }
        EXPECT_EQ(send_break(5, break_req(o, new_id, ORV_FM_CB_EVENT_METADATA, ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_RO, 20)),
                  ORV_OK);
        quiesce(n);
        if (!reply_first) {
            EXPECT_EQ(grant.apply(n), ORV_FS_CLIENT_E_ATTR_STALE);
        }
        orv_int32_t out = -1;
        EXPECT_EQ(ORV_FS_CLIENT_E_CB_BROKEN, register_grant(n, grant.serial, new_id, ORV_FM_CB_TYPE_EX,
                                                            handle((orv_uint32_t)new_id), nullptr, &out));
        EXPECT_EQ(out, (orv_int32_t)ORV_FM_CB_TYPE_RO);
        orv_fm_cb_type_t type = 0;
        EXPECT_EQ(ORV_OK, orv_fs_client_callback_lookup(n, nullptr, nullptr, &type, nullptr));
        EXPECT_EQ(type, ORV_FM_CB_TYPE_RO);
        orv_mutex_lock(&n->attribs.lock);
        EXPECT_FALSE(n->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_LENGTH);
        orv_mutex_unlock(&n->attribs.lock);
        o++;
    }
}

/* A permission check that misses asks the manager, and a break for
 * another client's change of the mode or ACL may land after the manager
 * made the reply and before the check enters the bits it carried: with
 * the callback held (the break's work drops the permissions, none yet),
 * or on the grant the fetch brought, still to be registered. Entered,
 * the "allowed" of before the change would answer every later check
 * until the next break. The check's own answer is the reply's; nothing
 * is kept, and the next check asks again. */
TEST_F(CallbackBreak, APermissionReplyOlderThanABreakEntersNothing)
{
    perm_layers layers;
    fetch_attrib_update = orv_fs_client_cap_fetch_ops.attrib_update;
    orv_fs_client_cap_fetch_ops_t o{};
    o.attrib_update = attrib_update_then_hook;
    orv_fs_client_cap_fetch_set_ops(&o);
    orv_sec_ucreds_t who{};
    who.uniq = 7;
    const struct {
        const char *what;
        orv_fm_cb_id_t held;  /* the node's callback, 0: none */
        orv_fm_cb_id_t grant; /* the fetch's, 0: none asked */
    } rows[] = {
        {"callback held", 11, 0},
        {"grant broken before its registration", 0, 52},
    };
    orv_uint64_t o_id = 1;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        orv_fs_client_cache_orvnode_t *n = holder(o_id, r.held, ORV_FM_CB_TYPE_EX);
        capmgr::Answer stale;
        stale.cb_id = r.grant;
        stale.perms = 0x3;
        stale.reply_seq = 15;
        capmgr::script(capmgr::GET_R_CAP, {stale});
        bool sent = false;
        on_fetch_reply = [&](orv_fs_client_cache_orvnode_t *fetched) {
            if (fetched != n || sent)
                return;
            sent = true;
            orv_spinlock_lock(&n->spinlock);
            const orv_fm_cb_client_handle_t h = n->callback.cb_client_handle;
            orv_spinlock_unlock(&n->spinlock);
            metadata_break_to_ro(n, o_id, r.held != 0 ? r.held : r.grant, h);
        };
        orv_uint32_t got = 0;
        EXPECT_EQ(ORV_OK, orv_fs_client_perm_check(n, &who, 0x1, &got));
        EXPECT_EQ(got, 0x3u);
        EXPECT_TRUE(sent);
        on_fetch_reply = nullptr;
        orv_fm_cb_type_t type = 0;
        EXPECT_EQ(ORV_OK, orv_fs_client_callback_lookup(n, nullptr, nullptr, &type, nullptr));
        EXPECT_EQ(type, ORV_FM_CB_TYPE_RO);
        /* The change took the read right away; the manager says so now. */
        capmgr::Answer fresh;
        fresh.reply_seq = 25;
        capmgr::script(capmgr::GET_R_CAP, {fresh});
        const size_t asked = capmgr::count(capmgr::GET_R_CAP);
        EXPECT_EQ(ORV_FS_CLIENT_E_COHERENT_PERM, orv_fs_client_perm_check(n, &who, 0x1, &got));
        EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), asked + 1);
        EXPECT_EQ(got, 0u);
        /* A reply made after the break is kept. */
        EXPECT_EQ(ORV_FS_CLIENT_E_COHERENT_PERM, orv_fs_client_perm_check(n, &who, 0x1, nullptr));
        EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), asked + 1);
        orv_fs_client_perm_dealloc(n);
        o_id++;
    }
    on_fetch_reply = nullptr;
    orv_fs_client_cap_fetch_set_ops(nullptr);
}

/* A lookup or create reply registers its grant and then enters the
 * permission bits it carried; a break for another client's change of the
 * mode or ACL may land between the two (its work finds no permissions to
 * drop). Entered, the "allowed" of before the change would answer every
 * later check under the callback the break left, no manager asked. */
TEST_F(CallbackBreak, ALookupReplyOlderThanABreakEntersNoPermissions)
{
    perm_layers layers;
    default_perm_insert = orv_fs_client_coherent_ops.perm_insert;
    orv_fs_client_coherent_ops_t co{};
    co.holds_dirty_data = dirty_double;
    co.perm_insert = perm_insert_after_hook;
    orv_fs_client_coherent_set_ops(&co);
    orv_sec_ucreds_t who{};
    who.uniq = 7;
    const struct {
        const char *what;
        bool brk;               /* a break between the registration and the insert */
        orv_fm_cb_type_t after; /* the type the node holds then */
        orv_status_t next;      /* the next check of the read right */
        size_t asks;            /* the manager calls it makes */
    } rows[] = {
        {"break between registration and insert", true, ORV_FM_CB_TYPE_RO, ORV_FS_CLIENT_E_COHERENT_PERM, 1},
        {"no break", false, ORV_FM_CB_TYPE_EX, ORV_OK, 0},
    };
    orv_uint64_t o_id = 1;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        orv_fs_client_cache_orvnode_t *n = holder(o_id, 0, 0);
        orv_fm_obj_get_r_capability_res_t rcap{};
        rcap.callback_id = 61;
        rcap.callback_type = ORV_FM_CB_TYPE_EX;
        rcap.cb_client_handle = orv_fs_client_callback_handler_get_handle(n);
        orv_gettime_no_unique(&rcap.cb_expiration_time);
        rcap.cb_expiration_time.ts_sec += 600;
        rcap.perm_word1 = 0x3; /* read and execute allowed */
        rcap.reply_serial = serial(15);
        bool sent = false;
        on_perm_insert = [&](orv_fs_client_cache_orvnode_t *inserted) {
            if (!r.brk || inserted != n || sent)
                return;
            sent = true;
            metadata_break_to_ro(n, o_id, rcap.callback_id, rcap.cb_client_handle);
        };
        orv_int32_t type_out = -1;
        (void)orv_fs_client_coherent_insert(n, &who, &rcap, nullptr, &rcap.reply_serial, nullptr, &type_out);
        on_perm_insert = nullptr;
        EXPECT_EQ(sent, r.brk);
        orv_fm_cb_type_t type = 0;
        EXPECT_EQ(ORV_OK, orv_fs_client_callback_lookup(n, nullptr, nullptr, &type, nullptr));
        EXPECT_EQ(type, r.after);
        /* The change took the read right away; the manager says so now. */
        capmgr::Answer fresh;
        fresh.reply_seq = 25;
        capmgr::script(capmgr::GET_R_CAP, {fresh});
        const size_t asked = capmgr::count(capmgr::GET_R_CAP);
        orv_uint32_t got = 0;
        EXPECT_EQ(r.next, orv_fs_client_perm_check(n, &who, 0x1, &got));
        EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), asked + r.asks);
        orv_fs_client_perm_dealloc(n);
        o_id++;
    }
    co.perm_insert = nullptr;
    orv_fs_client_coherent_set_ops(&co);
}

/* A file whose length is still to be set on storage keeps its cached
 * length through a break (the manager may not have it yet), but not
 * through one for another client's change once its end writes are in:
 * the manager's length is newer, and the next reply must set it. */
TEST_F(CallbackBreak, AnotherClientsChangeResetsALengthStillToBeSetOnceItsEndWritesAreIn)
{
    const struct {
        orv_uint32_t event;
        orv_uint32_t end_writes_out;
        bool reset;
    } rows[] = {
        {ORV_FM_CB_EVENT_METADATA, 0, true},
        {ORV_FM_CB_EVENT_METADATA, 1, false},
        {ORV_FM_CB_EVENT_OFFLINE, 0, false},
    };
    orv_uint64_t o = 1;
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "event " << row.event << " end writes out " << row.end_writes_out);
        orv_fs_client_cache_orvnode_t *n = holder(o, (orv_fm_cb_id_t)(10 + o), ORV_FM_CB_TYPE_EX);
        orv_fs_client_test_pend_own_length(n, 92, row.end_writes_out);
        send_break(2, break_req(o, (orv_fm_cb_id_t)(10 + o), row.event, ORV_FM_CB_TYPE_EX, ORV_FM_CB_TYPE_NONE));
        quiesce(n);
        orv_mutex_lock(&n->attribs.lock);
        EXPECT_EQ(n->attribs.cached_length, row.reset ? 0u : 92u);
        EXPECT_EQ((n->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_LENGTH_RESET) != 0, row.reset);
        orv_mutex_unlock(&n->attribs.lock);
        orv_fs_client_test_clear_own_length(n);
        o++;
    }
}

TEST_F(CallbackBreak, BreakWorkOnADirectoryIsHeldBackWhileAnOperationAsksForIt)
{
    orv_fs_client_cache_orvnode_t *d = holder(7, 70, ORV_FM_CB_TYPE_RO, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    orv_fs_client_callback_allow_pending_break_work(d);
    EXPECT_EQ(send_break(2, break_req(7, 70, ORV_FM_CB_EVENT_DIR_UPDATE, ORV_FM_CB_TYPE_RO, ORV_FM_CB_TYPE_RO, 20, 0,
                                      ORV_FS_CLIENT_ORVNODE_TYPE_DIR)),
              ORV_OK);
    quiesce(d);
    const orv_uint16_t held = d->callback.pending_break_work;
    EXPECT_NE(held, 0u);
    orv_uint16_t work = 0;
    orv_fs_client_callback_process_pending_break_work(d, &work);
    EXPECT_EQ(work, held);
    EXPECT_EQ(d->callback.pending_break_work, 0u);
    EXPECT_FALSE(d->fs_flags & ORV_FS_CLIENT_ORVNODE_F_HOLD_BREAK_WORK);
    /* Asked again after the hold ended: what it saw may be stale. */
    orv_fs_client_callback_process_pending_break_work(d, &work);
    EXPECT_EQ(work, 0x1000u);
}

TEST_F(CallbackBreak, AReclaimGivesBackAtMostItsCountAndTheNextResumesAtTheCursor)
{
    for (orv_uint64_t o = 1; o <= 25; o++)
        holder(o, o, ORV_FM_CB_TYPE_RO);
    nodes[3]->open_count = 1; /* in use: skipped */
    auto reclaim = [&](orv_uint32_t count) {
        Req *r = break_req(1, 1, 0, 0, 0);
        r->reclaim.reclaims_requested = count;
        r->reclaim.mgr_id = kMgr;
        memcpy(r->reclaim.realm_name, mount.realm.name, 8);
        const orv_uint64_t walks = counter(orv_fs_client_opstats.orvnode__list_walk_on_cb_reclaim);
        EXPECT_EQ(call(orv_fs_client_cb_reclaim_request_handler, 1, r, &r->reclaim), ORV_OK);
        EXPECT_EQ(answer_of(r), ORV_OK);
        wait_until([&] { return counter(orv_fs_client_opstats.orvnode__list_walk_on_cb_reclaim) == walks + 1; });
    };
    auto given_back = [&] {
        std::set<orv_fs_client_cache_orvnode_t *> s;
        for (auto *n : nodes) {
            orv_spinlock_lock(&n->spinlock);
            if (n->callback.cb_id == 0)
                s.insert(n);
            orv_spinlock_unlock(&n->spinlock);
        }
        return s;
    };
    reclaim(10);
    const auto first = given_back();
    EXPECT_EQ(first.size(), 10u);
    EXPECT_EQ(counter(orv_fs_client_opstats.callback__reclaims_done), 10u);
    reclaim(10);
    const auto both = given_back();
    EXPECT_EQ(both.size(), 20u) << "the second took ten others";
    orv_spinlock_lock(&nodes[3]->spinlock);
    EXPECT_EQ(nodes[3]->callback.cb_id, 4u);
    orv_spinlock_unlock(&nodes[3]->spinlock);
    EXPECT_EQ(counter(orv_fs_client_opstats.callback__reclaims_requested), 20u);
    orv_spinlock_lock(&nodes[3]->spinlock);
    nodes[3]->open_count = 0;
    orv_spinlock_unlock(&nodes[3]->spinlock);
}

TEST_F(CallbackBreak, ABreakAllInvalidatesEveryCallbackOfTheManagerEvenFromAnOlderGeneration)
{
    orv_fs_client_cache_orvnode_t *f = holder(1, 11, ORV_FM_CB_TYPE_RO);
    orv_fs_client_cache_orvnode_t *d = holder(2, 12, ORV_FM_CB_TYPE_RO, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    Req *r = break_req(1, 1, 0, 0, 0);
    r->all.mgr_id = kMgr;
    memcpy(r->all.realm_name, mount.realm.name, 8);
    r->all.reply_serial.fm_generation = 7;
    r->all.reply_serial.reply_seq = 99;
    EXPECT_EQ(call(orv_fs_client_cb_break_all_handler, 2, r, &r->all), ORV_OK);
    EXPECT_EQ(answer_of(r), ORV_OK);
    EXPECT_EQ(f->fm->break_all_count, 2u);
    EXPECT_EQ(f->fm->fm_generation, 7u);
    EXPECT_EQ(f->fm->break_all_reply_seq, 99u);
    wait_until([] { return deprecations.load() == 2; });
    EXPECT_EQ(last_deprecate_flags.load(), 0x400bu);
    orv_fm_cb_id_t id = 0;
    orv_fm_cb_type_t type = 0;
    EXPECT_NE(orv_fs_client_callback_lookup(f, &id, nullptr, &type, nullptr), ORV_OK);
    EXPECT_NE(orv_fs_client_callback_lookup(d, &id, nullptr, &type, nullptr), ORV_OK);

    /* An older generation is logged and still breaks everything. */
    Req *old = break_req(1, 1, 0, 0, 0);
    old->all = r->all;
    old->all.reply_serial.fm_generation = 3;
    EXPECT_EQ(call(orv_fs_client_cb_break_all_handler, 3, old, &old->all), ORV_OK);
    EXPECT_EQ(answer_of(old), ORV_OK);
    EXPECT_EQ(f->fm->break_all_count, 3u);
    EXPECT_EQ(f->fm->fm_generation, 7u);
    wait_until([] { return deprecations.load() == 4; });
}

/* Breaks of every kind against files that readers and writers hold
 * locked, dirty and open: each break is answered exactly once and every
 * frame and reference is given back. */
TEST_F(CallbackBreak, StressBreakStormAgainstFilesInUse)
{
    constexpr int kFiles = 8, kBreakers = 4, kPerBreaker = 150, kUsers = 4;
    for (int i = 1; i <= kFiles; i++)
        holder((orv_uint64_t)i, (orv_fm_cb_id_t)i, ORV_FM_CB_TYPE_EX);
    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int u = 0; u < kUsers; u++)
        users.emplace_back([&, u] {
            std::mt19937 rng(u);
            while (!stop) {
                orv_fs_client_cache_orvnode_t *n = nodes[rng() % kFiles];
                std::mutex &l = vfs_lock_of(n);
                l.lock();
                orv_spinlock_lock(&n->spinlock);
                n->open_count++;
                n->sys_specific.dirty_pages = (int)(rng() % 2);
                orv_spinlock_unlock(&n->spinlock);
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
                orv_spinlock_lock(&n->spinlock);
                n->open_count--;
                orv_spinlock_unlock(&n->spinlock);
                l.unlock();
            }
        });
    static const orv_uint32_t events[] = {ORV_FM_CB_EVENT_DELETE,         ORV_FM_CB_EVENT_METADATA,
                                          ORV_FM_CB_EVENT_OFFLINE,        ORV_FM_CB_EVENT_RECONSTRUCTING,
                                          ORV_FM_CB_EVENT_UPGRADE_EX,     ORV_FM_CB_EVENT_RECALL_CAPS_NOFLUSH,
                                          ORV_FM_CB_EVENT_LINK_CHANGED,   ORV_FM_CB_EVENT_UPGRADE_CW};
    std::vector<std::vector<Req *>> sent(kBreakers);
    for (int b = 0; b < kBreakers; b++)
        for (int i = 0; i < kPerBreaker; i++) {
            const orv_uint64_t f = 1 + (orv_uint64_t)((b * 7 + i) % kFiles);
            sent[b].push_back(break_req(f, f, events[i % 8], ORV_FM_CB_TYPE_EX,
                                        (orv_fm_cb_type_t)((i / 8) % 6), 100 + (orv_uint64_t)i, (orv_uint32_t)(i % 4)));
        }
    std::vector<std::thread> breakers;
    for (int b = 0; b < kBreakers; b++)
        breakers.emplace_back([&, b] {
            for (size_t i = 0; i < sent[b].size(); i++) {
                Req *r = sent[b][i];
                call(orv_fs_client_cb_break_handler, 1 + (orv_uint32_t)(i % 5), r, &r->brk);
            }
        });
    for (auto &t : breakers)
        t.join();
    for (auto &v : sent)
        for (Req *r : v)
            (void)answer_of(r);
    stop = true;
    for (auto &t : users)
        t.join();
    for (auto *n : nodes)
        quiesce(n);
    for (auto &v : sent)
        for (Req *r : v)
            EXPECT_EQ(r->replies.load(), 1);
    for (auto *n : nodes) {
        orv_spinlock_lock(&n->spinlock);
        n->sys_specific.dirty_pages = 0;
        orv_spinlock_unlock(&n->spinlock);
    }
}

} // namespace orv_fs_client_callback_break_test
