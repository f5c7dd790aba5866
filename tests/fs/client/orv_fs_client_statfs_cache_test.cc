/* The statfs cache with the policy manager's volume space report replaced
 * by a scripted one and an injectable wall clock: which object groups share
 * an entry, the refused key and store, interrupted and failed reports
 * (answered at once or later), the known volume handed to a reload, and
 * the renew window's two thirds. */
#include <thread>

#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_statfs_cache.h"
#include "fs/fm/client/orv_fm_client.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace orv_fs_client_statfs_cache_test {

orv_timespec_t fake_now = {5000, 7};
void fake_clock(orv_timespec_t *now) { *now = fake_now; }

/* The scripted report. */
struct {
    int calls = 0;
    orv_status_t status = ORV_OK; /* the report's outcome */
    bool later = false;           /* answer 55 and complete from another thread */
    bool in_frame = false;        /* return 0 and leave the outcome in the frame */
    orv_uint32_t volume_seen = 0; /* the volume id the operation came in with */
    std::thread worker;
} pm;

orv_status_t fake_report(orv_fs_client_packed_args_t *pa, orv_fs_client_statfs_pm_done_t done, void *a1, void *a2)
{
    pm.calls++;
    orv_fs_client_statfs_op_t *op = orv_fs_client_statfs_op(pa);
    pm.volume_seen = op->report.volume_id;
    if (pm.status == ORV_OK) {
        op->report.volume_id = 40 + pm.calls;
        op->report.words[0] = 0xA0 + pm.calls;
        op->report.words[1] = 0xB0;
        for (orv_uint32_t i = 0; i < 9; i++)
            op->report.counters[i] = 1000ull * pm.calls + i;
    }
    if (pm.later) {
        const orv_status_t st = pm.status;
        pm.worker = std::thread([done, st, a1, a2] { done(st, a1, a2); });
        return ORV_E_IN_PROGRESS;
    }
    /* A report ends with its outcome in the frame; it may return 0 then. */
    pa->state->status = pm.status;
    return pm.in_frame ? ORV_OK : pm.status;
}

orv_uint64_t volume_errors() { return orv_fs_client_opstats.statfs__error_count__report_space_volume; }

class StatfsCache : public FsClientTest {
protected:
    orv_fs_client_packed_args_t *pa = nullptr;
    orv_fs_client_statfs_pm_call_t old_call{};
    orv_fs_client_statfs_cache_clock_t old_clock{};

    void SetUp() override
    {
        FsClientTest::SetUp();
        pm.calls = 0;
        pm.status = ORV_OK;
        pm.later = pm.in_frame = false;
        pm.volume_seen = 0;
        fake_now = {5000, 7};
        pa = new orv_fs_client_packed_args_t{};
        pa->state = &pa->llapi_state;
        old_call = orv_fs_client_statfs_cache_set_pm_call(fake_report);
        old_clock = orv_fs_client_statfs_cache_set_clock(fake_clock);
        ASSERT_EQ(ORV_OK, orv_fs_client_statfs_cache_init());
    }
    void TearDown() override
    {
        join();
        orv_fs_client_statfs_cache_shutdown();
        orv_fs_client_statfs_cache_set_pm_call(old_call);
        orv_fs_client_statfs_cache_set_clock(old_clock);
        delete pa;
        FsClientTest::TearDown();
    }
    void join()
    {
        if (pm.worker.joinable())
            pm.worker.join();
    }
    /* The statfs of one object group: the entry's data, or the failure. */
    orv_status_t statfs(orv_uint64_t device, orv_uint32_t group, orv_fs_client_statfs_cache_ent_t *copy)
    {
        orv_fs_client_statfs_cache_key_t key{device, group};
        orv_gen_cache_res_t res{};
        orv_status_t rc = orv_gen_cache_ent_get(orv_fs_client_statfs_cache, 0, pa, nullptr, 0, &key, &res);
        join();
        if (rc != ORV_OK)
            return rc;
        rc = res.ent->io_status;
        if (rc == ORV_OK && copy != nullptr)
            *copy = *static_cast<orv_fs_client_statfs_cache_ent_t *>(orv_gen_cache_ent_item(res.ent));
        if (rc != ORV_OK)
            orv_gen_cache_ent_invalidate(res.ent);
        orv_gen_cache_ent_release(res.ent);
        return rc;
    }
};

TEST_F(StatfsCache, ObjectGroupsShareAnEntryAndOnlyTheirOwn)
{
    struct {
        orv_uint64_t device;
        orv_uint32_t group;
        int calls_after; /* reports made so far */
        orv_uint32_t volume;
    } cases[] = {
        {0x100000002ull, 7, 1, 41}, /* first of its group */
        {0x100000002ull, 7, 1, 41}, /* another object of the same group */
        {0x100000002ull, 8, 2, 42}, /* another group on the same device */
        {0x200000001ull, 7, 3, 43}, /* the same group number on another device */
        {0, 9, 4, 44},              /* device 0 alone is a key */
        {0x100000002ull, 8, 4, 42},
    };
    for (const auto &c : cases) {
        orv_fs_client_statfs_cache_ent_t d{};
        ASSERT_EQ(ORV_OK, statfs(c.device, c.group, &d)) << c.device << "/" << c.group;
        EXPECT_EQ(pm.calls, c.calls_after) << c.device << "/" << c.group;
        EXPECT_EQ(d.device_id, c.device);
        EXPECT_EQ(d.group_id, c.group);
        EXPECT_EQ(d.report.volume_id, c.volume);
    }
}

TEST_F(StatfsCache, AReportIsStoredUnchangedWithItsWallClockTime)
{
    pm.later = true;
    orv_fs_client_statfs_cache_ent_t d{};
    ASSERT_EQ(ORV_OK, statfs(3, 4, &d));
    EXPECT_EQ(pm.volume_seen, 0u); /* no volume known yet */
    EXPECT_EQ(d.load_time.ts_sec, 5000u);
    EXPECT_EQ(d.load_time.ts_nsec, 7u);
    EXPECT_EQ(d.report.words[0], 0xA1u);
    EXPECT_EQ(d.report.words[1], 0xB0u);
    for (orv_uint32_t i = 0; i < 9; i++)
        EXPECT_EQ(d.report.counters[i], 1000ull + i);
}

TEST_F(StatfsCache, AnAllZeroKeyIsRefused)
{
    EXPECT_EQ(statfs(0, 0, nullptr), ORV_FS_CLIENT_E_STATFS_CACHE_KEY);
    EXPECT_EQ(pm.calls, 0);
}

TEST_F(StatfsCache, AReloadHandsTheKnownVolumeToTheReport)
{
    ASSERT_EQ(ORV_OK, statfs(3, 4, nullptr));
    orv_fs_client_statfs_cache_key_t key{3, 4};
    orv_gen_cache_res_t res{};
    ASSERT_EQ(ORV_OK, orv_gen_cache_ent_get(orv_fs_client_statfs_cache, 0, pa, nullptr, 1, &key, &res));
    fake_now = {5030, 0};
    orv_gen_cache_op_res_t op_res{};
    EXPECT_EQ(ORV_OK, orv_gen_cache_ent_reload(res.ent, 0, pa, nullptr, nullptr, nullptr, nullptr, &op_res));
    auto *d = static_cast<orv_fs_client_statfs_cache_ent_t *>(orv_gen_cache_ent_item(res.ent));
    EXPECT_EQ(pm.calls, 2);
    EXPECT_EQ(pm.volume_seen, 41u);
    EXPECT_EQ(d->report.volume_id, 42u);
    EXPECT_EQ(d->load_time.ts_sec, 5030u);
    orv_gen_cache_ent_unlock(res.ent, ORV_FALSE, ORV_TRUE);
}

TEST_F(StatfsCache, FailedReportsFailTheLoadAndOnlyOthersThanInterruptionsAreLogged)
{
    const char *line = "fs client: failed to launch orv_fs_client_pm_report_space_volume() RPC: ";
    struct {
        orv_status_t status;
        bool logged;
    } outcomes[] = {
        {ORV_E_INTERRUPTED, false},
        {ORV_FM_CLIENT_E_INTERRUPTED, false},
        {15707, false}, /* the policy-manager client interrupted */
        {ORV_E_NOMEM, true},
        {2516, true}, /* the policy manager asks to retry later */
    };
    struct {
        bool later, in_frame;
    } ways[] = {{false, false}, {false, true}, {true, false}};
    orv_uint32_t group = 1;
    for (const auto &w : ways) {
        for (const auto &o : outcomes) {
            pm.later = w.later;
            pm.in_frame = w.in_frame;
            pm.status = o.status;
            const orv_uint64_t errors = volume_errors();
            orv_fs_client_test_printk_clear();
            EXPECT_EQ(statfs(9, group++, nullptr), orv_fs_client_internal_convert_status(o.status))
                << o.status << " later " << w.later << " in frame " << w.in_frame;
            const bool logged = orv_fs_client_test_printk_log().find(line) != std::string::npos;
            EXPECT_EQ(logged, o.logged) << o.status << " later " << w.later;
            EXPECT_EQ(volume_errors() - errors, o.logged ? 1u : 0u) << o.status;
            EXPECT_EQ(pa->state->status,
                      orv_fs_client_internal_convert_status(orv_fs_client_internal_convert_status(o.status)));
        }
    }
    /* A failed load leaves no entry: the next statfs asks again. */
    pm.status = ORV_OK;
    pm.later = pm.in_frame = false;
    const int calls = pm.calls;
    EXPECT_EQ(ORV_OK, statfs(9, 1, nullptr));
    EXPECT_EQ(pm.calls, calls + 1);
}

TEST_F(StatfsCache, TheCacheIsNeverWrittenBack)
{
    orv_fs_client_test_printk_clear();
    EXPECT_EQ(orv_fs_client_statfs_cache_store(nullptr, nullptr, nullptr), 1);
    EXPECT_NE(orv_fs_client_test_printk_log().find("orv_fs_client_statfs_cache_store was called erroneously.\n"),
              std::string::npos);
}

TEST(StatfsCachePolicy, TwoThirdsOfTheRenewWindowRoundDown)
{
    struct {
        orv_uint32_t window, two_thirds;
    } cases[] = {{10, 6}, {0, 0}, {1, 0}, {2, 1}, {3, 2}, {0x80000000u, 0x55555555u}, {0xFFFFFFFFu, 0xAAAAAAAAu}};
    for (const auto &c : cases) {
        orv_fs_client_llapi_realm_mountpoint_t mp{};
        EXPECT_EQ(ORV_OK, orv_fs_client_statfs_cache_policy_set(c.window, &mp));
        EXPECT_EQ(mp.statfs_renew_window, c.window);
        EXPECT_EQ(mp.statfs_renew_two_thirds, c.two_thirds) << c.window;
    }
}

} // namespace orv_fs_client_statfs_cache_test
