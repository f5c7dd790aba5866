/*
 * Telling file managers about callbacks, against a scripted manager at the
 * calls' seam: the batch cancel (full lists, empty lists, the timeout),
 * cancel-all with one RPC per manager, the read-write check, upgrades and
 * the resynchronisation.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/orv_hash.h"
#include "common/orv_time.h"
#include "common/orv_unicode.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_llapi_realm_internal.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_done.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace orv_fs_client_callback_cancel_test {

constexpr orv_uint64_t kMgr = 0x0400000000000009ull;

/* ---- the scripted manager ---- */

struct Manager {
    std::mutex m;
    std::condition_variable cv;
    std::vector<orv_fm_cb_id_t> cancelled;           /* cancel_callback */
    std::vector<std::vector<orv_fm_cb_id_t>> multis; /* cancel_callback_multi */
    std::vector<orv_uint32_t> cancel_all_flags;
    bool hold_cancel_all = false; /* answer cancel-alls only once released */
    bool answer_inline = false;   /* complete a cancel-all before the call returns */
    orv_status_t cancel_all_answer = 0;
    /* renew: what the next answers say (status, type, expiry, serial, flags). */
    orv_fm_renew_callback_res_t renew{};
    orv_status_t renew_call = 0;
    int renews = 0;

    void reset()
    {
        std::lock_guard<std::mutex> g(m);
        cancelled.clear();
        multis.clear();
        cancel_all_flags.clear();
        hold_cancel_all = false;
        answer_inline = false;
        cancel_all_answer = 0;
        renew = {};
        renew_call = 0;
        renews = 0;
    }
    size_t n_multis()
    {
        std::lock_guard<std::mutex> g(m);
        return multis.size();
    }
    bool wait_for(std::function<bool()> pred)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(10), pred);
    }
};
Manager mgr;

orv_status_t fake_cancel(const char *, orv_fm_cancel_callback_args_t *args, orv_completion_t,
                         orv_fm_cancel_callback_res_t *res)
{
    std::lock_guard g(mgr.m);
    mgr.cancelled.push_back(args->callback_id);
    res->status = ORV_OK;
    mgr.cv.notify_all();
    return ORV_OK;
}
/* Answered at once, or (with a completion) from a thread of its own. */
orv_status_t fake_multi(const char *, orv_fm_cancel_callback_multi_args_t *args, orv_completion_t c,
                        orv_fm_cancel_callback_multi_res_t *res)
{
    std::vector<orv_fm_cb_id_t> ids;
    for (orv_rpc_arrdim_t i = 0; i < args->cb_infos.size; i++)
        ids.push_back(args->cb_infos.data[i].cb_id);
    {
        std::lock_guard g(mgr.m);
        mgr.multis.push_back(ids);
        mgr.cv.notify_all();
    }
    res->status = ORV_OK;
    if (!orv_completion_is_set(&c))
        return ORV_OK;
    std::thread([c, res]() mutable { orv_completion_fire_once(&c, res); }).detach();
    return ORV_E_IN_PROGRESS;
}
orv_status_t fake_cancel_all(const char *, orv_fm_cancel_all_callbacks_args_t *args, orv_completion_t c,
                             orv_fm_cancel_all_callbacks_res_t *res)
{
    {
        std::lock_guard g(mgr.m);
        mgr.cancel_all_flags.push_back(args->flags);
        mgr.cv.notify_all();
    }
    auto answer = [c, res]() mutable {
        std::unique_lock g(mgr.m);
        mgr.cv.wait(g, [] { return !mgr.hold_cancel_all; });
        res->status = mgr.cancel_all_answer;
        g.unlock();
        if (orv_completion_is_set(&c))
            orv_completion_fire_once(&c, res);
    };
    if (!orv_completion_is_set(&c)) {
        answer();
        return ORV_OK;
    }
    bool now;
    {
        std::lock_guard g(mgr.m);
        now = mgr.answer_inline;
    }
    if (now)
        answer(); /* as an answer that arrives before the caller goes on */
    else
        std::thread(answer).detach();
    return ORV_E_IN_PROGRESS;
}

orv_fs_client_fm_call_proc_t saved_call;
orv_status_t fake_renew(const orv_fm_client_op_t *op, orv_uint32_t, const char *, orv_uint32_t, orv_uint32_t,
                        orv_sec_creds_t *, orv_rpc_retry_token_t *, orv_timespec_t *, void *args, orv_completion_t,
                        void *res)
{
    EXPECT_EQ(op, &orv_fm_client_ops[24]) << "only renew-callback calls are expected";
    auto *a = static_cast<orv_fm_renew_callback_args_t *>(args);
    auto *r = static_cast<orv_fm_renew_callback_res_t *>(res);
    std::lock_guard g(mgr.m);
    mgr.renews++;
    *r = mgr.renew;
    r->mgr_id = a->target_mgr;
    return mgr.renew_call;
}

/* ---- the glue's side of the read-write check ---- */

std::atomic<int> busy_tries{0}; /* tries of the VFS-level lock that fail */
std::atomic<bool> dirty{false};
std::atomic<int> names_removed{0}, negative_purges{0};
orv_status_t fake_trylock(orv_fs_client_cache_orvnode_t *) { return busy_tries.fetch_sub(1) > 0 ? 6 : ORV_OK; }
orv_bool_t fake_dirty(orv_fs_client_cache_orvnode_t *) { return dirty.load(); }
void count_names(orv_fs_client_cache_orvnode_t *) { names_removed++; }
void count_negative(orv_fs_client_cache_orvnode_t *) { negative_purges++; }

class CallbackCancel : public FsClientTest {
protected:
    FakeMount mount;
    orv_fs_client_cache_orvnode_t *file = nullptr;
    orv_uint32_t realm_hash = 0;

    void SetUp() override
    {
        FsClientTest::SetUp();
        mgr.reset();
        busy_tries = 0;
        dirty = false;
        names_removed = negative_purges = 0;
        orv_fs_client_test_quiet_callback_ops();
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_init());
        mount.start();
        ASSERT_EQ(ORV_OK, orv_fs_client_fm_init());
        /* The read-write check finds the mount's realm by its name. */
        ASSERT_EQ(ORV_OK, orv_unicode_hash_bucketless(mount.realm.name, nullptr, &realm_hash, nullptr));
        orv_mutex_lock(&llapi_realm_table_mutex);
        orv_hash_insert_nolock(llapi_realm_table, realm_hash, &mount.realm, 0);
        orv_mutex_unlock(&llapi_realm_table_mutex);
        orv_fs_client_callback_cancel_calls_t calls{fake_cancel, fake_multi, fake_cancel_all};
        orv_fs_client_callback_cancel_set_calls(&calls);
        orv_fs_client_callback_cancel_ops_t cops{};
        cops.vfs_level_trylock = fake_trylock;
        cops.holds_dirty_data = fake_dirty;
        orv_fs_client_callback_cancel_set_ops(&cops);
        orv_fs_client_coherent_ops_t ops{};
        ops.names_remove = count_names;
        ops.negative_names_purge = count_negative;
        orv_fs_client_coherent_set_ops(&ops);
        saved_call = orv_fs_client_fm_set_call_proc(fake_renew);
        file = callback_node(42, 500, ORV_FM_CB_TYPE_RW);
    }
    void TearDown() override
    {
        if (file != nullptr)
            orv_fs_client_cache_orvnode_shared_release(file);
        for (auto *n : extra)
            orv_fs_client_cache_orvnode_shared_release(n);
        orv_fs_client_fm_set_call_proc(saved_call);
        orv_mutex_lock(&llapi_realm_table_mutex);
        (void)orv_hash_delete_nolock(llapi_realm_table, realm_hash, &mount.realm, 0);
        orv_mutex_unlock(&llapi_realm_table_mutex);
        orv_fs_client_fm_shutdown();
        EXPECT_EQ(1, mount.realm.use_count) << "a read-write check gives back the realm use its lookup took";
        mount.stop();
        orv_fs_client_llapi_realm_shutdown();
        orv_fs_client_coherent_set_ops(nullptr);
        orv_fs_client_callback_cancel_set_ops(nullptr);
        orv_fs_client_callback_cancel_set_calls(nullptr);
        orv_fs_client_callback_set_ops(nullptr);
        FsClientTest::TearDown();
    }
    std::vector<orv_fs_client_cache_orvnode_t *> extra;
    /* A node of object obj holding callback id of type (serial 5/10). */
    orv_fs_client_cache_orvnode_t *callback_node(orv_uint64_t obj, orv_fm_cb_id_t id, orv_fm_cb_type_t type,
                                                 orv_fs_client_cache_orvnode_type_t kind = ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
    {
        orv_fs_client_cache_orvnode_t *n = mount.make_node(kMgr, obj, kind);
        EXPECT_NE(n, nullptr);
        orv_fm_reply_serial_t rs{};
        rs.fm_generation = 5;
        rs.reply_seq = 10;
        orv_fs_client_callback_check_fm_generation(n, &rs, 0);
        orv_timespec_t exp{};
        orv_gettime_no_unique(&exp);
        exp.ts_sec += 600;
        orv_int32_t out = 0;
        EXPECT_EQ(ORV_OK, orv_fs_client_callback_register(n, &rs, id, type, 0, &exp, nullptr, &out));
        return n;
    }
    orv_fs_client_callback_fm_table_entry_t *entry() { return file->fm; }
    orv_uint32_t list_count()
    {
        orv_mutex_lock(&entry()->batch_cancel_list_lock);
        const orv_uint32_t n = entry()->batch_cancel_list_cnt;
        orv_mutex_unlock(&entry()->batch_cancel_list_lock);
        return n;
    }
    orv_int32_t refs()
    {
        orv_fs_client_callback_fm_table_lock();
        const orv_int32_t n = entry()->ref_count;
        orv_fs_client_callback_fm_table_unlock();
        return n;
    }
    /* Read as the engines' threads write them: the counters atomically,
     * the node under its spin lock. */
#define STAT(field) __atomic_load_n(&orv_fs_client_opstats.field, __ATOMIC_RELAXED)
    static orv_fs_client_orvnode_callback_t cb_of(orv_fs_client_cache_orvnode_t *n, orv_uint32_t *fs_flags = nullptr)
    {
        orv_spinlock_lock(&n->spinlock);
        const orv_fs_client_orvnode_callback_t cb = n->callback;
        if (fs_flags != nullptr)
            *fs_flags = n->fs_flags;
        orv_spinlock_unlock(&n->spinlock);
        return cb;
    }
    static bool eventually(std::function<bool()> pred)
    {
        for (int i = 0; i < 10000; i++) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    }
};

std::vector<orv_fm_cb_id_t> ids(orv_fm_cb_id_t from, orv_fm_cb_id_t to)
{
    std::vector<orv_fm_cb_id_t> v;
    for (orv_fm_cb_id_t i = from; i <= to; i++)
        v.push_back(i);
    return v;
}

/* ---- batch cancel ---- */

/* The 129th id of a manager sends the 128 queued (synchronously when
 * offline, else from the alternate-dispatch pool) and is queued alone; the
 * list holds one reference on its entry while it is not empty. */
TEST_F(CallbackCancel, The129thIdSendsTheFirst128AndQueuesAlone)
{
    for (bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        mgr.reset();
        const orv_int32_t base = refs();
        for (orv_fm_cb_id_t id = 1; id <= 128; id++)
            ASSERT_EQ(ORV_OK, orv_fs_client_callback_batch_cancel_cb_insert_into_queue(kMgr, file, mount.realm.name,
                                                                                        id, offline));
        EXPECT_EQ(list_count(), 128u);
        EXPECT_EQ(refs(), base + 1) << "the list's one reference";
        EXPECT_EQ(mgr.n_multis(), 0u);
        ASSERT_EQ(ORV_OK, orv_fs_client_callback_batch_cancel_cb_insert_into_queue(kMgr, file, mount.realm.name, 129,
                                                                                    offline));
        ASSERT_TRUE(mgr.wait_for([] { return mgr.multis.size() == 1; }));
        {
            std::lock_guard g(mgr.m);
            EXPECT_EQ(mgr.multis[0], ids(1, 128));
        }
        EXPECT_EQ(list_count(), 1u);
        EXPECT_EQ(entry()->batch_cancel_list[0].cb_id, 129u);
        EXPECT_EQ(entry()->batch_cancel_list[0].obj_id.obj_id, 42u);
        /* The sent batch gave the list's reference back; the new list took one. */
        ASSERT_TRUE(eventually([&] { return refs() == base + 1; })) << refs();
        ASSERT_EQ(ORV_OK, orv_fs_client_callback_batch_cancel_cb(entry(), nullptr, nullptr, nullptr, 0));
        EXPECT_EQ(list_count(), 0u);
        EXPECT_EQ(refs(), base);
    }
}

/* An empty list answers 0 without an RPC; the 1-second timeout's walk sends
 * a non-empty one. An unknown manager is refused and logged. */
TEST_F(CallbackCancel, EmptyBatchesSendNothingAndTheTimeoutSendsTheRest)
{
    EXPECT_EQ(ORV_OK, orv_fs_client_callback_batch_cancel_cb(entry(), nullptr, nullptr, nullptr, 0));
    Done d;
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_fs_client_callback_batch_cancel_cb(entry(), Done::proc, &d, nullptr, 0));
    ASSERT_TRUE(d.wait());
    EXPECT_EQ(d.status.load(), ORV_OK);
    EXPECT_EQ(mgr.n_multis(), 0u);

    ASSERT_EQ(ORV_OK, orv_fs_client_callback_batch_cancel_cb_insert_into_queue(kMgr, file, mount.realm.name, 7,
                                                                                ORV_FALSE));
    orv_fs_client_callback_batch_cancel_launch_pending();
    ASSERT_TRUE(mgr.wait_for([] { return mgr.multis.size() == 1; }));
    EXPECT_EQ(mgr.multis[0], std::vector<orv_fm_cb_id_t>{7});
    EXPECT_TRUE(eventually([&] { return list_count() == 0; }));

    orv_fs_client_test_printk_clear();
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fs_client_callback_batch_cancel_cb_insert_into_queue(kMgr + 1, file,
                                                                                         mount.realm.name, 8,
                                                                                         ORV_TRUE));
    EXPECT_NE(orv_fs_client_test_printk_log().find("couldn't find FM data structure"), std::string::npos);
}

/* ---- cancel all ---- */

/* Two cancel-alls of one manager at once send one RPC; the second (queued
 * with its completion) completes with the first's result, both complete
 * with 0, and both raise break_all_count. A synchronous one arriving
 * meanwhile waits for the RPC in flight. */
TEST_F(CallbackCancel, TwoCancelAllsSendOneRpcAndBothRaiseTheBreakAllCount)
{
    const orv_uint16_t before = entry()->break_all_count;
    {
        std::lock_guard g(mgr.m);
        mgr.hold_cancel_all = true;
        mgr.cancel_all_answer = 14012;
    }
    Done first, second;
    EXPECT_EQ(ORV_E_IN_PROGRESS,
              orv_fs_client_callback_cancel_all_cbs(file, nullptr, ORV_FS_CLIENT_CALLBACK_CANCEL_ALL_FLAGS3,
                                                    Done::proc, &first, nullptr));
    ASSERT_TRUE(mgr.wait_for([] { return mgr.cancel_all_flags.size() == 1; }));
    EXPECT_EQ(ORV_E_IN_PROGRESS,
              orv_fs_client_callback_cancel_all_cbs(nullptr, entry(), 0, Done::proc, &second, nullptr));
    std::atomic<orv_status_t> sync_rc{0xFFFF};
    std::thread waiter([&] { sync_rc = orv_fs_client_callback_cancel_all_cbs(nullptr, entry(), 0, nullptr, nullptr,
                                                                             nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(first.calls.load() + second.calls.load(), 0);
    EXPECT_EQ(sync_rc.load(), 0xFFFF) << "the synchronous one waits for the RPC in flight";
    {
        std::lock_guard g(mgr.m);
        mgr.hold_cancel_all = false;
    }
    mgr.cv.notify_all();
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
    waiter.join();
    EXPECT_EQ(first.status.load(), ORV_OK);
    EXPECT_EQ(second.status.load(), ORV_OK);
    EXPECT_EQ(sync_rc.load(), ORV_OK);
    {
        std::lock_guard g(mgr.m);
        EXPECT_EQ(mgr.cancel_all_flags, std::vector<orv_uint32_t>{3}) << "one RPC, with the request flags 3";
    }
    orv_mutex_lock(&entry()->cancel_all_in_flight_lock);
    EXPECT_EQ(entry()->cancel_all_result, 14012);
    EXPECT_EQ(entry()->cancel_all_in_flight, 0u);
    EXPECT_EQ(entry()->cancel_all_waiters, 0u);
    orv_mutex_unlock(&entry()->cancel_all_in_flight_lock);
    orv_fs_client_callback_fm_table_lock();
    EXPECT_EQ(entry()->break_all_count, (orv_uint16_t)(before + 3));
    orv_fs_client_callback_fm_table_unlock();
    /* Every callback of the manager stopped being valid. */
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fs_client_callback_peek(file, nullptr, nullptr, nullptr, nullptr));

    /* A later one is a new RPC. */
    EXPECT_EQ(ORV_OK, orv_fs_client_callback_cancel_all_cbs(nullptr, entry(), 0, nullptr, nullptr, nullptr));
    std::lock_guard g(mgr.m);
    EXPECT_EQ(mgr.cancel_all_flags.size(), 2u);
}

/* Resynchronising cancels all callbacks with the manager (flag 0x1) and
 * makes every node of the manager drop its names, directories their
 * negative names too. */
TEST_F(CallbackCancel, ResynchronisingCancelsAllAndPurgesTheNames)
{
    orv_fs_client_cache_orvnode_t *dir = callback_node(43, 501, ORV_FM_CB_TYPE_RO, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    extra.push_back(dir);
    const orv_uint64_t m = kMgr;
    EXPECT_EQ(ORV_OK, orv_fs_client_callback_resynchronize_cb_state(nullptr, &m, mount.realm.name,
                                                                     ORV_FS_CLIENT_CALLBACK_RESYNC_CANCEL_ALL, 14012,
                                                                     nullptr, nullptr, nullptr));
    {
        std::lock_guard g(mgr.m);
        EXPECT_EQ(mgr.cancel_all_flags.size(), 1u);
    }
    EXPECT_EQ(names_removed.load(), 2);
    EXPECT_EQ(negative_purges.load(), 1);
    /* Without flag 0x1 no RPC; an unknown manager does nothing. */
    EXPECT_EQ(ORV_OK, orv_fs_client_callback_resynchronize_cb_state(file, nullptr, nullptr, 0, 6558, nullptr, nullptr,
                                                                     nullptr));
    const orv_uint64_t other = kMgr + 1;
    EXPECT_EQ(ORV_OK, orv_fs_client_callback_resynchronize_cb_state(nullptr, &other, mount.realm.name,
                                                                     ORV_FS_CLIENT_CALLBACK_RESYNC_CANCEL_ALL, 14012,
                                                                     nullptr, nullptr, nullptr));
    std::lock_guard g(mgr.m);
    EXPECT_EQ(mgr.cancel_all_flags.size(), 1u);
}

/* A resynchronisation given a completion calls it only once its own work
 * (the walk that purges the names, the entry's reference) is over, however
 * early the cancel-all answers: whoever is called may stop the layers at
 * once. */
TEST_F(CallbackCancel, AResynchronisationCompletesAfterItsWalk)
{
    struct AtCompletion {
        Done done;
        std::atomic<int> names{-1}, refs{-1};
        std::function<orv_int32_t()> refs_now;
        static void proc(orv_status_t status, void *self, void *)
        {
            auto *c = static_cast<AtCompletion *>(self);
            c->names = names_removed.load();
            c->refs = c->refs_now();
            Done::proc(status, &c->done, nullptr);
        }
    };
    const struct {
        const char *what;
        bool answer_inline;
    } rows[] = {{"answered before the walk starts", true}, {"answered from another thread", false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        names_removed = 0;
        {
            std::lock_guard g(mgr.m);
            mgr.answer_inline = r.answer_inline;
        }
        const orv_int32_t refs_before = refs();
        AtCompletion c;
        c.refs_now = [this] { return refs(); };
        EXPECT_EQ(ORV_E_IN_PROGRESS,
                  orv_fs_client_callback_resynchronize_cb_state(file, nullptr, nullptr,
                                                                ORV_FS_CLIENT_CALLBACK_RESYNC_CANCEL_ALL, 14012,
                                                                AtCompletion::proc, &c, nullptr));
        ASSERT_TRUE(c.done.wait());
        EXPECT_EQ(c.done.status.load(), ORV_OK);
        EXPECT_EQ(c.names.load(), 1) << "the walk ended before the completion";
        EXPECT_EQ(c.refs.load(), refs_before) << "the entry's reference was dropped before the completion";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(c.done.calls.load(), 1);
    }
}

/* ---- cancel and the read-write check ---- */

/* A read-write check keeps an RW callback the node still needs (dirty
 * data, an open file, a write capability, a start write in flight) and
 * ends with 6716; on a closed clean file it gives the callback back and
 * drops the cached length. A busy VFS-level lock is tried again 0.2 s
 * later. One check per node runs at a time. */
TEST_F(CallbackCancel, TheReadWriteCheckKeepsAnRwCallbackTheFileStillNeeds)
{
    struct row {
        const char *what;
        bool dirty, open, wcap, start_write;
    } rows[] = {
        {"dirty", true, false, false, false},
        {"open", false, true, false, false},
        {"write capability", false, false, true, false},
        {"start write", false, false, false, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const auto useful = STAT(callback__cancels_rwcheck_fail__orvnode_useful);
        dirty = r.dirty;
        orv_spinlock_lock(&file->spinlock);
        file->open_count = r.open ? 1 : 0;
        if (r.wcap)
            file->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_HAS_WRITE_CAP;
        file->u.file.start_writes = r.start_write ? 1 : 0;
        orv_spinlock_unlock(&file->spinlock);
        orv_fs_client_callback_cancel(file, 0, nullptr, nullptr, 0);
        ASSERT_TRUE(eventually([&] { return STAT(callback__cancels_rwcheck_fail__orvnode_useful) == useful + 1; }));
        orv_uint32_t fs_flags = 0;
        const orv_fs_client_orvnode_callback_t cb = cb_of(file, &fs_flags);
        EXPECT_EQ(cb.cb_type, (orv_fm_cb_type_t)ORV_FM_CB_TYPE_RW);
        EXPECT_EQ(cb.cb_id, 500u);
        EXPECT_EQ(fs_flags & ORV_FS_CLIENT_ORVNODE_F_CANCEL_IN_FLIGHT, 0u);
        orv_spinlock_lock(&file->spinlock);
        file->open_count = 0;
        file->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_HAS_WRITE_CAP;
        file->u.file.start_writes = 0;
        orv_spinlock_unlock(&file->spinlock);
    }
    dirty = false;
    {
        std::lock_guard g(mgr.m);
        EXPECT_TRUE(mgr.cancelled.empty());
    }

    /* Closed and clean: given back, after two busy tries of the lock. */
    busy_tries = 2;
    orv_fs_client_callback_cancel(file, 0, nullptr, nullptr, 0);
    orv_fs_client_callback_cancel(file, 0, nullptr, nullptr, 0); /* one check per node: ignored */
    ASSERT_TRUE(mgr.wait_for([] { return mgr.cancelled.size() == 1; }));
    EXPECT_EQ(mgr.cancelled[0], 500u);
    EXPECT_EQ(STAT(callback__cancels_rwcheck__sleep), 2u);
    EXPECT_EQ(STAT(callback__cancels_rwcheck__worked), 1u);
    EXPECT_EQ(STAT(callback__cancels_rwcheck), 5u);
    EXPECT_EQ(cb_of(file).cb_id, 0u);
    EXPECT_EQ(cb_of(file).cb_type, (orv_fm_cb_type_t)ORV_FM_CB_TYPE_NONE);
}

/* A node's callback invalidated with "cancel now" goes back at once with
 * its manager and id. */
TEST_F(CallbackCancel, InvalidatingWithCancelNowSendsTheCancel)
{
    EXPECT_EQ(ORV_OK, orv_fs_client_callback_invalidate(file, ORV_FS_CLIENT_CALLBACK_INVALIDATE_CANCEL_NOW, nullptr));
    ASSERT_TRUE(mgr.wait_for([] { return mgr.cancelled.size() == 1; }));
    EXPECT_EQ(mgr.cancelled[0], 500u);
    EXPECT_EQ(__atomic_load_n(&orv_fs_client_opstats_exported.callback__cancels, __ATOMIC_RELAXED), 1u);
}

/* ---- upgrade ---- */

/* The outcomes of a renewal: a stale reply serial keeps the type and takes
 * the expiry; a fresh one to EX invalidates the attributes; version 2's
 * flag 0x1 changes the expiry alone; a bad id drops the callback (6552),
 * type NONE clears it (6553); a callback replaced meanwhile is left
 * alone. */
TEST_F(CallbackCancel, UpgradeOutcomes)
{
    orv_timespec_t later{};
    orv_gettime_no_unique(&later);
    later.ts_sec += 3600;
    struct row {
        const char *what;
        orv_status_t call, res_status;
        orv_uint32_t version, flags, type;
        orv_uint64_t seq;
        bool replaced;
        orv_status_t want;
        orv_fm_cb_id_t want_id;
        orv_uint32_t want_type;
        bool want_expiry;
    } rows[] = {
        {"stale serial", 0, 0, 2, 0, ORV_FM_CB_TYPE_CW, 9, false, 0, 500, ORV_FM_CB_TYPE_RW, true},
        {"expiry only", 0, 0, 2, 0x1, ORV_FM_CB_TYPE_CW, 30, false, 0, 500, ORV_FM_CB_TYPE_RW, true},
        {"fresh to CW", 0, 0, 2, 0, ORV_FM_CB_TYPE_CW, 31, false, 0, 500, ORV_FM_CB_TYPE_CW, true},
        {"replaced meanwhile", 0, 0, 2, 0, ORV_FM_CB_TYPE_EX, 40, true, 0, 777, ORV_FM_CB_TYPE_RW, false},
        {"bad id", 0, ORV_FM_E_BAD_CB_ID, 2, 0, 0, 41, false, ORV_FS_CLIENT_E_CB_BROKEN, 0, 0, false},
        {"type none", 0, 0, 2, 0, ORV_FM_CB_TYPE_NONE, 50, false, ORV_FS_CLIENT_E_CB_NULL, 0, 0, true},
    };
    orv_uint64_t obj = 60;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        orv_fs_client_cache_orvnode_t *n = callback_node(obj++, 500, ORV_FM_CB_TYPE_RW);
        extra.push_back(n);
        orv_fm_reply_serial_t rs{};
        rs.fm_generation = 5;
        rs.reply_seq = 30;
        orv_fs_client_callback_check_and_update_reply_serial(n, &rs, ORV_FS_CLIENT_REPLY_SERIAL_CB);
        if (r.replaced) {
            orv_spinlock_lock(&n->spinlock);
            n->callback.cb_id = 777;
            orv_spinlock_unlock(&n->spinlock);
        }
        const orv_timespec_t before = n->callback.cb_exp_time;
        {
            std::lock_guard g(mgr.m);
            mgr.renew = {};
            mgr.renew.zero = r.version;
            mgr.renew.status = r.res_status;
            mgr.renew.reply_serial.fm_generation = 5;
            mgr.renew.reply_serial.reply_seq = r.seq;
            mgr.renew.callback_type = r.type;
            mgr.renew.cb_exp_time = later;
            mgr.renew.flags = r.flags;
            mgr.renew_call = r.call;
        }
        EXPECT_EQ(r.want, orv_fs_client_callback_upgrade(n, nullptr, nullptr, 500, ORV_FM_CB_TYPE_CW, 0, nullptr,
                                                         nullptr, nullptr));
        EXPECT_EQ(n->callback.cb_id, r.want_id);
        if (r.want_id != 0) {
            EXPECT_EQ(n->callback.cb_type, (orv_fm_cb_type_t)r.want_type);
        }
        EXPECT_EQ(n->callback.cb_exp_time.ts_sec == later.ts_sec, r.want_expiry) << before.ts_sec;
    }

    /* To EX from another type: the cached attributes go. */
    orv_fs_client_cache_orvnode_t *n = callback_node(obj++, 500, ORV_FM_CB_TYPE_RO);
    extra.push_back(n);
    n->attribs.valid_mask = 0xff;
    {
        std::lock_guard g(mgr.m);
        mgr.renew = {};
        mgr.renew.zero = 2;
        mgr.renew.reply_serial.fm_generation = 5;
        mgr.renew.reply_serial.reply_seq = 90;
        mgr.renew.callback_type = ORV_FM_CB_TYPE_EX;
        mgr.renew.cb_exp_time = later;
    }
    Done d;
    EXPECT_EQ(ORV_E_IN_PROGRESS,
              orv_fs_client_callback_upgrade(n, nullptr, nullptr, 500, ORV_FM_CB_TYPE_EX, 0, Done::proc, &d, nullptr));
    ASSERT_TRUE(d.wait());
    EXPECT_EQ(d.status.load(), ORV_OK);
    EXPECT_EQ(n->callback.cb_type, (orv_fm_cb_type_t)ORV_FM_CB_TYPE_EX);
    EXPECT_EQ(n->attribs.valid_mask & 0xffu, 0u);
    EXPECT_EQ(STAT(callback__upgrade), 7u);
}

/* Threads give ids up into one manager's batch while the timeout's walk
 * and cancel-alls run beside them: every id reaches the manager exactly
 * once, and the list's reference is back once it is empty. */
TEST_F(CallbackCancel, StressConcurrentBatchInsertsSendEveryIdOnce)
{
    const orv_int32_t base = refs();
    constexpr int kThreads = 4, kIds = 300;
    std::atomic<bool> stop{false};
    std::thread walker([&] {
        while (!stop) {
            orv_fs_client_callback_batch_cancel_launch_pending();
            (void)orv_fs_client_callback_cancel_all_cbs(nullptr, entry(), 0, nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kIds; i++)
                EXPECT_EQ(ORV_OK, orv_fs_client_callback_batch_cancel_cb_insert_into_queue(
                                      kMgr, file, mount.realm.name, (orv_fm_cb_id_t)(t * kIds + i + 1),
                                      (i % 2) != 0));
        });
    for (auto &t : threads)
        t.join();
    stop = true;
    walker.join();
    orv_fs_client_callback_batch_cancel_launch_pending();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard g(mgr.m);
        size_t n = 0;
        for (auto &m : mgr.multis)
            n += m.size();
        return n == (size_t)(kThreads * kIds);
    }));
    std::vector<int> seen(kThreads * kIds + 1, 0);
    {
        std::lock_guard g(mgr.m);
        for (auto &m : mgr.multis) {
            EXPECT_LE(m.size(), 128u);
            for (orv_fm_cb_id_t id : m)
                seen[id]++;
        }
    }
    for (int id = 1; id <= kThreads * kIds; id++)
        ASSERT_EQ(seen[id], 1) << id;
    EXPECT_TRUE(eventually([&] { return list_count() == 0 && refs() == base; })) << refs();
}

} // namespace orv_fs_client_callback_cancel_test

/* The next source of a unity batch must not see this one's macros. */
#undef STAT
