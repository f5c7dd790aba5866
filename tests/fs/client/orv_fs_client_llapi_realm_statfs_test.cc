/*
 * Realm and volume statfs with the policy manager's and file manager's
 * calls scripted (the real space reports run) and an injectable wall
 * clock: fresh figures, the background refresh inside the window, the
 * synchronous refresh others wait for, an interrupted wait, failed
 * refreshes, a volume mount's quota, and a volume's figures through the
 * statfs cache.
 */
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/orv_time.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_llapi_realm_statfs.h"
#include "fs/client/orv_fs_client_statfs_cache.h"
#include "tests/fs/client/orv_fs_client_test_util.h"
#include "tests/support/orv_test_thread.h"
#include "timerq/orv_timer_queue.h"

namespace orv_fs_client_llapi_realm_statfs_test {

std::atomic<orv_uint64_t> now_sec{1000};
void fake_clock(orv_timespec_t *now)
{
    now->ts_sec = (orv_uint32_t)now_sec.load();
    now->ts_nsec = 0;
}

/* The scripted calls. A report answers the next status of its script (0
 * when empty) with figures that grow per call; an asynchronous one waits
 * for release() before completing, a synchronous one blocks while gate is
 * closed. */
struct Script {
    std::mutex m;
    std::condition_variable cv;
    std::vector<orv_status_t> statuses;
    int realm_calls = 0, volume_calls = 0, fm_calls = 0;
    bool hold_async = false;
    bool gate_closed = false;
    int blocked = 0;
    std::vector<std::function<void()>> held;
    std::vector<std::thread> workers;
};
Script *script;

orv_status_t next_status()
{
    if (script->statuses.empty())
        return ORV_OK;
    orv_status_t s = script->statuses.front();
    script->statuses.erase(script->statuses.begin());
    return s;
}

/* The call's answer: at once, after the gate opens, or later. */
orv_status_t answer(bool async, std::function<void()> complete)
{
    std::unique_lock g(script->m);
    if (async && script->hold_async) {
        script->held.push_back(std::move(complete));
        return ORV_E_IN_PROGRESS;
    }
    script->blocked++;
    script->cv.notify_all();
    script->cv.wait(g, [] { return !script->gate_closed; });
    script->blocked--;
    return ORV_OK; /* the status is in the result */
}

orv_status_t fake_realm(const char *, orv_sec_creds_t *, orv_pm_report_space_args_t *, void *d1,
                        orv_gen_cli_chunk_cb_t closure, orv_pm_report_space_res_t *res)
{
    orv_status_t st;
    int n;
    {
        std::lock_guard g(script->m);
        n = ++script->realm_calls;
        st = next_status();
    }
    res->status = st;
    if (st == ORV_OK) {
        res->baygroup_total_bytes = 1000ull * n;
        res->baygroup_free_bytes = 400ull * n;
    }
    return answer(closure != nullptr, [closure, res, d1] { closure(res, d1, nullptr); });
}

orv_status_t fake_volume(const char *, orv_sec_creds_t *, orv_pm_report_space_volume_args_t *, void *d1,
                         orv_gen_cli_chunk_cb_t closure, orv_pm_report_space_volume_res_t *res)
{
    orv_status_t st;
    int n;
    {
        std::lock_guard g(script->m);
        n = ++script->volume_calls;
        st = next_status();
    }
    res->status = st;
    if (st == ORV_OK)
        for (orv_uint32_t i = 0; i < ORV_PM_SPACE_COUNTS; i++)
            res->counts[i] = 100ull * n + i;
    return answer(closure != nullptr, [closure, res, d1] { closure(res, d1, nullptr); });
}

orv_status_t fake_ogroup(const char *, orv_sec_creds_t *, orv_rpc_retry_token_t *, orv_fm_ogroup_info_get_args_t *,
                         orv_completion_t, orv_fm_ogroup_info_get_res_t *res)
{
    std::lock_guard g(script->m);
    script->fm_calls++;
    res->status = ORV_OK;
    res->vol_id = 31;
    return ORV_OK;
}

constexpr orv_fs_client_pm_calls_t fake_calls = {fake_realm, fake_volume, fake_ogroup};

struct Figures {
    orv_uint64_t total = 0, available = 0, quota = 0, used = 0;
    bool operator==(const Figures &o) const
    {
        return total == o.total && available == o.available && quota == o.quota && used == o.used;
    }
};
void fill_figures(orv_fs_client_llapi_realm_mountpoint_t *mp, void *result)
{
    auto *f = static_cast<Figures *>(result);
    f->total = mp->statfs_total;
    f->available = mp->statfs_available;
    f->quota = mp->statfs_vol_quota;
    f->used = mp->statfs_vol_used;
}

thread_local bool signalled = false;
orv_bool_t fake_impsig(void) { return signalled ? ORV_TRUE : ORV_FALSE; }

class RealmStatfs : public FsClientTest {
protected:
    Script s;
    orv_fs_client_llapi_realm_mountpoint_t mp{};
    orv_fs_client_llapi_realm_t realm{};
    orv_fs_client_cache_orvnode_t root{};
    orv_fs_client_pm_calls_t old_calls{};
    orv_fs_client_llapi_statfs_clock_t old_clock{};
    orv_interrupted_impsig_proc_t old_impsig{};

    void SetUp() override
    {
        FsClientTest::SetUp();
        script = &s;
        now_sec = 1000;
        ASSERT_EQ(ORV_OK, orv_spinlock_init(&mp.statfs_spinlock));
        ASSERT_EQ(ORV_OK, orv_mutex_init(&mp.mountpoint_lock));
        ASSERT_EQ(ORV_OK, orv_cond_init(&mp.mountpoint_cond));
        memcpy(realm.name, "\x01realm-a", 8);
        mp.realm = &realm;
        root.obj_id.dev_id = 0x1234;
        root.obj_id.grp_id = 56;
        root.mountpoint = &mp;
        root.realm = &realm;
        mp.root = &root;
        mp.statfs_realm_figures = 1;
        ASSERT_EQ(ORV_OK, orv_fs_client_statfs_cache_policy_set(30, &mp)); /* fresh for 20 s */
        old_calls = orv_fs_client_pm_set_calls(&fake_calls);
        old_clock = orv_fs_client_llapi_statfs_set_clock(fake_clock);
        old_impsig = orv_timer_queue_set_impsig_proc(fake_impsig);
    }
    void TearDown() override
    {
        release();
        orv_timer_queue_set_impsig_proc(old_impsig);
        orv_fs_client_llapi_statfs_set_clock(old_clock);
        orv_fs_client_pm_set_calls(&old_calls);
        EXPECT_EQ(mp.statfs_refresh_in_progress, 0u);
        orv_cond_destroy(&mp.mountpoint_cond);
        orv_mutex_destroy(&mp.mountpoint_lock);
        orv_spinlock_destroy(&mp.statfs_spinlock);
        FsClientTest::TearDown();
    }
    orv_status_t statfs(Figures *f) { return orv_fs_client_llapi_realm_statfs(&mp, f, fill_figures); }
    /* Completes the held asynchronous reports (from threads of their own,
     * as the manager clients do) and waits for them. */
    void release()
    {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard g(s.m);
            held.swap(s.held);
            s.gate_closed = false;
            s.cv.notify_all();
        }
        std::vector<std::thread> ts;
        for (auto &h : held)
            ts.emplace_back(h);
        for (auto &t : ts)
            t.join();
    }
    void wait_for(const std::function<bool()> &cond)
    {
        for (int i = 0; i < 10000 && !cond(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(cond());
    }
    /* The first statfs of the mount: a synchronous refresh at 1000 s. */
    void first_refresh()
    {
        Figures f;
        ASSERT_EQ(ORV_OK, statfs(&f));
        ASSERT_EQ(f.total, 1000u);
        ASSERT_EQ(mp.statfs_last_refresh.ts_sec, 1000u);
    }
};

TEST_F(RealmStatfs, TheFirstCallRefreshesAndFreshFiguresAreUsedAsTheyAre)
{
    Figures f;
    ASSERT_EQ(ORV_OK, statfs(&f));
    EXPECT_EQ(f, (Figures{1000, 400, 0, 0}));
    EXPECT_EQ(orv_fs_client_opstats.statfs__launch_sync_refresh, 1u);
    for (orv_uint64_t t : {1000u, 1019u}) {
        now_sec = t;
        ASSERT_EQ(ORV_OK, statfs(&f));
        EXPECT_EQ(f.total, 1000u);
    }
    EXPECT_EQ(s.realm_calls, 1);
    EXPECT_EQ(orv_fs_client_opstats.statfs__use_cached_results, 2u);
}

TEST_F(RealmStatfs, TwoCallsInsideTheWindowAnswerCachedFiguresAndSendOneBackgroundRefresh)
{
    first_refresh();
    s.hold_async = true;
    now_sec = 1025; /* past the fresh interval, inside the window */
    Figures a, b;
    ASSERT_EQ(ORV_OK, statfs(&a));
    ASSERT_EQ(ORV_OK, statfs(&b));
    EXPECT_EQ(a, (Figures{1000, 400, 0, 0}));
    EXPECT_EQ(b, a);
    EXPECT_EQ(s.realm_calls, 2);
    EXPECT_EQ(orv_fs_client_opstats.statfs__launch_async_refresh, 1u);
    EXPECT_EQ(mp.statfs_refresh_in_progress, 1u);
    now_sec = 1026;
    release();
    EXPECT_EQ(mp.statfs_refresh_in_progress, 0u);
    ASSERT_EQ(ORV_OK, statfs(&a));
    EXPECT_EQ(a, (Figures{2000, 800, 0, 0}));
    EXPECT_EQ(mp.statfs_last_refresh.ts_sec, 1026u); /* when the refresh ended */
    EXPECT_EQ(s.realm_calls, 2);
}

TEST_F(RealmStatfs, PastTheWindowTheSecondCallerWaitsForTheFirstsRefresh)
{
    first_refresh();
    now_sec = 1040;
    s.gate_closed = true;
    Figures a, b;
    orv_status_t ra = 99, rb = 99;
    std::thread first([&] { ra = statfs(&a); });
    wait_for([&] {
        std::lock_guard g(s.m);
        return s.blocked == 1;
    });
    std::thread second([&] { rb = statfs(&b); });
    wait_for([] { return __atomic_load_n(&orv_fs_client_opstats.statfs__wait_for_refresh, __ATOMIC_RELAXED) == 1; });
    release();
    first.join();
    second.join();
    EXPECT_EQ(ra, ORV_OK);
    EXPECT_EQ(rb, ORV_OK);
    EXPECT_EQ(a, (Figures{2000, 800, 0, 0}));
    EXPECT_EQ(b, a);
    EXPECT_EQ(s.realm_calls, 2);
    EXPECT_EQ(orv_fs_client_opstats.statfs__launch_sync_refresh, 2u);
}

TEST_F(RealmStatfs, AnInterruptedWaitEndsWith6704AndLeavesTheRefreshRunning)
{
    first_refresh();
    now_sec = 1040;
    s.gate_closed = true;
    Figures a, b;
    orv_status_t ra = 99;
    std::thread first([&] { ra = statfs(&a); });
    wait_for([&] {
        std::lock_guard g(s.m);
        return s.blocked == 1;
    });
    orv_fs_client_test_printk_clear();
    signalled = true; /* this thread's signal */
    EXPECT_EQ(statfs(&b), 6704);
    signalled = false;
    EXPECT_EQ(orv_fs_client_test_printk_log(), "");
    EXPECT_EQ(mp.statfs_refresh_in_progress, 1u);
    release();
    first.join();
    EXPECT_EQ(ra, ORV_OK);
    EXPECT_EQ(a.total, 2000u);
    EXPECT_EQ(mp.statfs_last_refresh.ts_sec, 1040u);
}

TEST_F(RealmStatfs, AFailedRefreshKeepsTheOldFiguresAndTimeSoTheNextCallTriesAgain)
{
    first_refresh();
    struct {
        orv_status_t reply;
        orv_status_t rc;
        bool logged;
    } cases[] = {
        {14001, 6702, true},                        /* a manager's refusal, converted: reported */
        {ORV_PM_CLIENT_E_INTERRUPTED, 6704, false}, /* an interruption: quiet */
    };
    now_sec = 1040;
    for (const auto &c : cases) {
        s.statuses = {c.reply};
        orv_fs_client_test_printk_clear();
        Figures f{7, 7, 7, 7};
        EXPECT_EQ(statfs(&f), c.rc);
        EXPECT_EQ(f, (Figures{7, 7, 7, 7})); /* nothing filled */
        EXPECT_EQ(orv_fs_client_test_printk_log().empty(), !c.logged) << orv_fs_client_test_printk_log();
        EXPECT_EQ(mp.statfs_total, 1000u);
        EXPECT_EQ(mp.statfs_last_refresh.ts_sec, 1000u);
        EXPECT_EQ(mp.statfs_refresh_in_progress, 0u);
    }
    Figures f;
    EXPECT_EQ(statfs(&f), ORV_OK);
    EXPECT_EQ(s.realm_calls, 4);
    EXPECT_EQ(mp.statfs_last_refresh.ts_sec, 1040u);
}

/* Figures taken before the 32-bit seconds wrapped are as old as the seconds
 * counted since; figures from before the clock was set back are old, never
 * fresh until the clock passes them again. */
TEST_F(RealmStatfs, FiguresFromBeforeTheClockWrappedOrWasSetBackAreRefreshed)
{
    first_refresh();
    struct row {
        orv_uint32_t refreshed, later;
        bool refreshes;
    } rows[] = {
        {0xFFFFFFF0u, 0x00000003u, false}, /* 19 s across the wrap: fresh */
        {0xFFFFFFF0u, 0x0000000Fu, true},  /* 31 s across the wrap: past the window */
        {5000u, 4990u, true},              /* set back by 10 s */
    };
    for (const row &r : rows) {
        mp.statfs_last_refresh = {r.refreshed, 0};
        const int calls = s.realm_calls;
        now_sec = r.later;
        Figures f;
        ASSERT_EQ(ORV_OK, statfs(&f));
        EXPECT_EQ(s.realm_calls - calls, r.refreshes ? 1 : 0) << r.refreshed << " -> " << r.later;
        EXPECT_EQ(mp.statfs_refresh_in_progress, 0u);
    }
}

TEST_F(RealmStatfs, AVolumeMountKeepsItsObjectGroupQuotaAndUsedSpace)
{
    mp.statfs_realm_figures = 0;
    Figures f;
    ASSERT_EQ(ORV_OK, statfs(&f));
    EXPECT_EQ(f, (Figures{100, 101, 102, 103}));
    EXPECT_EQ(mp.statfs_ogroup, 31u);
    EXPECT_EQ(s.fm_calls, 1);
    EXPECT_EQ(s.volume_calls, 1);
    EXPECT_EQ(s.realm_calls, 0);
    EXPECT_EQ(orv_fs_client_opstats.statfs__launch_sync_refresh_volume, 1u);
    /* Inside the window: in the background. */
    now_sec = 1025;
    s.hold_async = true;
    ASSERT_EQ(ORV_OK, statfs(&f));
    EXPECT_EQ(f.total, 100u);
    release();
    EXPECT_EQ(orv_fs_client_opstats.statfs__launch_async_refresh_volume, 1u);
    EXPECT_EQ(mp.statfs_total, 200u);
}

/* ---- volume statfs ------------------------------------------------------------ */

class VolumeStatfs : public RealmStatfs {
protected:
    orv_fs_client_packed_args_t *pa = nullptr;
    orv_fs_client_statfs_cache_clock_t old_cache_clock{};
    void SetUp() override
    {
        RealmStatfs::SetUp();
        old_cache_clock = orv_fs_client_statfs_cache_set_clock(fake_clock);
        ASSERT_EQ(ORV_OK, orv_fs_client_statfs_cache_init());
        pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__IOCTL, 0);
        ASSERT_NE(pa, nullptr);
        orv_sys_gettime(&pa->timestamp);
        pa->ucreds = nullptr;
        orv_fs_client_sys_eintr_fill(&pa->eintr);
    }
    void TearDown() override
    {
        orv_fs_client_packed_args_put(pa);
        orv_fs_client_statfs_cache_shutdown();
        orv_fs_client_statfs_cache_set_clock(old_cache_clock);
        RealmStatfs::TearDown();
    }
    const orv_fs_client_statfs_report_t &report() { return orv_fs_client_llapi_statfs(pa)->pm.statfs.report; }
};

TEST_F(VolumeStatfs, TheVolumesFiguresComeFromTheCacheAndAreReloadedPastTheWindow)
{
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_volume_statfs(pa, &root));
    EXPECT_EQ(report().volume_id, 31u);
    EXPECT_EQ(report().counters[ORV_FS_CLIENT_STATFS_TOTAL], 100u);
    EXPECT_EQ(s.fm_calls, 1);
    EXPECT_EQ(s.volume_calls, 1);
    now_sec = 1030; /* not older than the window */
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_volume_statfs(pa, &root));
    EXPECT_EQ(s.volume_calls, 1);
    EXPECT_EQ(orv_fs_client_llapi_statfs(pa)->curtime.ts_sec, 1030u);
    now_sec = 1031;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_volume_statfs(pa, &root));
    EXPECT_EQ(s.fm_calls, 1); /* the known volume goes straight to the policy manager */
    EXPECT_EQ(s.volume_calls, 2);
    EXPECT_EQ(report().counters[ORV_FS_CLIENT_STATFS_TOTAL], 200u);
}

/* The wall clock's 32-bit seconds wrap, and a clock set back leaves the
 * entry's age unknown: an entry is then old, never young for good. */
TEST_F(VolumeStatfs, AnEntryLoadedBeforeTheClockWrappedOrWasSetBackIsReloaded)
{
    struct row {
        orv_uint64_t loaded, later;
        bool reloads;
    } rows[] = {
        {0xFFFFFFF0u, 0xFFFFFFFFu, false}, /* 15 s */
        {0xFFFFFFF0u, 0x0000000Eu, false}, /* 30 s across the wrap */
        {0xFFFFFFF0u, 0x0000000Fu, true},  /* 31 s across the wrap */
        {5000u, 4990u, true},              /* set back by 10 s */
    };
    orv_uint32_t grp = 100;
    for (const row &r : rows) {
        root.obj_id.grp_id = grp++; /* an entry of its own */
        now_sec = r.loaded;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_volume_statfs(pa, &root));
        const int calls = s.volume_calls;
        now_sec = r.later;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_volume_statfs(pa, &root));
        EXPECT_EQ(s.volume_calls - calls, r.reloads ? 1 : 0) << r.loaded << " -> " << r.later;
    }
}

TEST_F(VolumeStatfs, AFailedLoadOrReloadIsReturned)
{
    s.statuses = {14001};
    EXPECT_NE(orv_fs_client_llapi_volume_statfs(pa, &root), ORV_OK);
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_volume_statfs(pa, &root)); /* the failed entry is not kept */
    now_sec = 1100;
    s.statuses = {14001};
    EXPECT_NE(orv_fs_client_llapi_volume_statfs(pa, &root), ORV_OK);
    EXPECT_EQ(s.volume_calls, 3);
}

/* The load runs in the caller's frame: the answer waits for a report that
 * completes later, and the frame outlives it. */
TEST_F(VolumeStatfs, ALoadStillRunningIsWaitedForBeforeTheFiguresAreRead)
{
    s.hold_async = true;
    std::atomic<orv_status_t> rc{ORV_E_INVAL};
    std::thread caller([&] { rc = orv_fs_client_llapi_volume_statfs(pa, &root); });
    EXPECT_TRUE(orv_test_wait_until(
        [&] {
            std::lock_guard g(s.m);
            return !s.held.empty() || rc != ORV_E_INVAL;
        },
        30));
    release();
    caller.join();
    ASSERT_EQ(rc.load(), ORV_OK);
    EXPECT_EQ(report().counters[ORV_FS_CLIENT_STATFS_TOTAL], 100u);
    EXPECT_EQ(s.volume_calls, 1);
}

} // namespace orv_fs_client_llapi_realm_statfs_test
