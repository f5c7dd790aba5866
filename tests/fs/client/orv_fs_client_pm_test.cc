/* The space reports with their file-manager and policy-manager calls
 * scripted: which calls a volume report makes, the no-retry flag against
 * a retry class status, interruptions, the figures handed back, and the
 * statfs cache's load through the real volume report. */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/orv_time.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_pm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_statfs_cache.h"
#include "tests/fs/client/orv_fs_client_test_util.h"
#include "tests/support/orv_test_script.h"

namespace orv_fs_client_pm_test {

// Runs the realm and volume space reports, and the statfs cache on top of the latter, with three
// fake calls put in place of the real ones. A fake counts itself, takes the next status from its
// queue in script and passes it to answer, which either returns at once or completes from a worker
// thread. SpaceReport installs the fakes and builds the frame, and its run starts a report and
// checks that return value, completion and frame status agree. script is a global, so SetUp clears
// it, and workers must be joined before the frame they write to goes away.
constexpr orv_status_t RETRY_CLASS = 14098;
constexpr orv_status_t GIVE_UP = 14001; /* not worth another attempt */

/* The scripted calls: each answers the next status of its script (0 once
 * it is empty), at once or, when later, from another thread. */
struct {
    orv_test::script_queue<orv_status_t> fm, pm, realm;
    int fm_calls = 0, pm_calls = 0, realm_calls = 0;
    // False: a fake returns ORV_OK with its status in the result. True: it returns
    // ORV_E_IN_PROGRESS and the completion follows from a worker.
    bool later = false;
    orv_fm_ogroup_info_get_args_t fm_seen{};
    orv_volume_id_t pm_volume_seen = 0;
    // Guards workers, because a call started from a completion can add a thread while the test's
    // thread is collecting them.
    std::mutex lock;
    std::vector<std::thread> workers; /* joined by the test's thread */
} script;

// An empty queue means success, so a script lists just the failures that come first: {14098} gives
// 14098 on the first call and 0 from then on.
orv_status_t next(orv_test::script_queue<orv_status_t> &q)
{
    if (q.empty())
        return ORV_OK;
    orv_status_t s = q.front();
    q.pop_front();
    return s;
}

void join()
{
    std::vector<std::thread> ws;
    {
        // The threads are swapped out under the lock and joined outside it. A worker whose
        // completion makes another call needs this lock in answer, so joining while holding it
        // would deadlock.
        std::lock_guard g(script.lock);
        ws.swap(script.workers);
    }
    for (auto &w : ws)
        w.join();
}

template <typename R, typename F>
orv_status_t answer(orv_status_t st, R *res, F &&complete)
{
    // The status is stored before the thread is started, so the completion finds the result
    // already filled in.
    res->status = st;
    // ORV_OK says that the call was answered, not that it succeeded; a failure is carried by
    // res->status.
    if (!script.later)
        return ORV_OK; /* the status is in the result */
    std::lock_guard g(script.lock);
    script.workers.emplace_back(std::forward<F>(complete));
    return ORV_E_IN_PROGRESS;
}

orv_status_t fake_realm(const char *, orv_sec_creds_t *, orv_pm_report_space_args_t *, void *d1,
                        orv_gen_cli_chunk_cb_t closure, orv_pm_report_space_res_t *res)
{
    script.realm_calls++;
    orv_status_t st = next(script.realm);
    // The figures are filled in on success alone and differ from each other, so a test can tell
    // which one ended up in which field of the report.
    if (st == ORV_OK) {
        res->osd_blade_count = 12;
        res->baygroup_total_bytes = 1000;
        res->baygroup_free_bytes = 400;
        res->val_a = 77;
    }
    return answer(st, res, [closure, res, d1] { closure(res, d1, nullptr); });
}

orv_status_t fake_volume(const char *, orv_sec_creds_t *, orv_pm_report_space_volume_args_t *args, void *d1,
                         orv_gen_cli_chunk_cb_t closure, orv_pm_report_space_volume_res_t *res)
{
    script.pm_calls++;
    script.pm_volume_seen = args->volume_id;
    orv_status_t st = next(script.pm);
    if (st == ORV_OK) {
        res->osd_blade_count = 5;
        res->osd_spare_count = 2;
        // The value tells the position: counts[6] is 106, which lets the test follow a count to
        // its place in the report.
        for (orv_uint32_t i = 0; i < ORV_PM_SPACE_COUNTS; i++)
            res->counts[i] = 100 + i;
    }
    return answer(st, res, [closure, res, d1] { closure(res, d1, nullptr); });
}

orv_status_t fake_ogroup(const char *, orv_sec_creds_t *, orv_rpc_retry_token_t *, orv_fm_ogroup_info_get_args_t *args,
                         orv_completion_t completion, orv_fm_ogroup_info_get_res_t *res)
{
    script.fm_calls++;
    // Copied by value, so a test can look at the arguments after the report has returned.
    script.fm_seen = *args;
    orv_status_t st = next(script.fm);
    if (st == ORV_OK)
        res->vol_id = 31;
    // The lambda holds its own copy of the completion and is mutable because the firing function
    // takes that copy by address.
    return answer(st, res, [completion, res]() mutable { orv_completion_fire_once(&completion, res); });
}

// Filled by position: realm report, volume report, object-group lookup.
constexpr orv_fs_client_pm_calls_t fake_calls = {fake_realm, fake_volume, fake_ogroup};

class SpaceReport : public FsClientTest {
protected:
    orv_fs_client_packed_args_t *pa = nullptr;
    orv_fs_client_cache_orvnode_t root{};
    orv_fs_client_pm_calls_t old_calls{};
    // Atomic because done can run on a worker while run polls from the test's thread.
    std::atomic<int> done_calls{0};
    std::atomic<orv_status_t> done_status{99};

    void SetUp() override
    {
        FsClientTest::SetUp();
        script.fm.clear();
        script.pm.clear();
        script.realm.clear();
        script.fm_calls = script.pm_calls = script.realm_calls = 0;
        script.later = false;
        script.fm_seen = {};
        script.pm_volume_seen = 0;
        // These two ids make up the object group that the lookup must ask for, and the statfs
        // cache's key uses the same pair.
        root.obj_id.dev_id = 0x1234;
        root.obj_id.grp_id = 56;
        // The frame is made by hand and not taken from the frame layer, so its state pointer has
        // to be aimed at the state embedded in it.
        pa = new orv_fs_client_packed_args_t{};
        pa->state = &pa->llapi_state;
        pa->common.orvnodes[0] = &root;
        orv_sys_gettime(&pa->timestamp);
        // The previous calls come back here, and TearDown reinstalls them.
        old_calls = orv_fs_client_pm_set_calls(&fake_calls);
    }
    void TearDown() override
    {
        // Workers write into results and run completions that lead back to this fixture, so they
        // must end before the calls are restored and the frame is deleted.
        join();
        orv_fs_client_pm_set_calls(&old_calls);
        delete pa;
        FsClientTest::TearDown();
    }
    static void done(orv_status_t status, void *self, void *)
    {
        auto *t = static_cast<SpaceReport *>(self);
        // The status is stored before the count goes up. run waits for the count and then reads
        // the status, so the other order could give it a stale value.
        t->done_status = status;
        t->done_calls++;
    }
    /* Runs a report, waiting for its completion in the background. */
    orv_status_t run(orv_status_t (*report)(orv_fs_client_packed_args_t *, orv_fs_client_pm_done_t, void *, void *),
                     bool background)
    {
        orv_fs_client_pm_op(pa)->no_retry = background ? 1 : 0;
        done_calls = 0;
        // Without a completion function the report waits for its answers itself, and its return
        // value is the outcome.
        if (!background)
            return report(pa, nullptr, nullptr, nullptr);
        /* A report that did not wait answers at once, and done does not run. */
        orv_status_t rc = report(pa, done, this, nullptr);
        if (rc != ORV_E_IN_PROGRESS) {
            // Joining first means that a completion wrongly started in the background would have
            // run by the time the count is checked.
            join();
            EXPECT_EQ(done_calls.load(), 0);
            EXPECT_EQ(pa->state->status, rc);
            return rc;
        }
        // Polls for about five seconds at least, so a completion that never comes fails the count
        // check below and does not hang the test.
        for (int i = 0; i < 5000 && done_calls.load() == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        join();
        // Checked after the join, so a second completion from a worker would be noticed as well.
        EXPECT_EQ(done_calls.load(), 1);
        EXPECT_EQ(pa->state->status, done_status.load());
        return done_status;
    }
};

TEST_F(SpaceReport, AVolumeReportAsksTheFileManagerOnlyWhenItsObjectGroupIsUnknown)
{
    struct {
        orv_volume_id_t known;
        bool background, later;
        int fm_calls;
    } cases[] = {
        {0, false, false, 1}, {0, true, false, 1}, {0, true, true, 1},
        {9, false, false, 0}, {9, true, false, 0}, {9, true, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "known " << c.known << " background " << c.background << " later "
                                        << c.later);
        script.fm_calls = script.pm_calls = 0;
        script.later = c.later;
        orv_fs_client_pm_op_t *op = orv_fs_client_pm_op(pa);
        // The previous round left its volume id in the report. Without this reset, a round meant
        // to start with an unknown volume would skip the file manager.
        op->statfs.report = {};
        op->statfs.report.volume_id = c.known;
        EXPECT_EQ(run(orv_fs_client_pm_report_space_volume, c.background), ORV_OK);
        EXPECT_EQ(script.fm_calls, c.fm_calls);
        EXPECT_EQ(script.pm_calls, 1);
        // With id 0 the file manager is asked first and its answer, 31, goes to the policy
        // manager; with 9 the lookup is skipped and 9 is used as it is.
        const orv_volume_id_t volume = c.known != 0 ? c.known : 31;
        EXPECT_EQ(script.pm_volume_seen, volume);
        EXPECT_EQ(op->statfs.report.volume_id, volume);
        EXPECT_EQ(op->statfs.report.words[0], 5u);
        EXPECT_EQ(op->statfs.report.words[1], 2u);
        /* The named figures, without the unnamed counts 5, 8, 11 and 12. */
        const orv_uint64_t kept[9] = {0, 1, 2, 3, 4, 6, 7, 9, 10};
        // The gaps shift the later figures down: counters[5] holds counts[6], which is 106, and
        // counters[8] holds counts[10], which is 110.
        for (orv_uint32_t i = 0; i < 9; i++)
            EXPECT_EQ(op->statfs.report.counters[i], 100u + kept[i]);
        // fm_seen keeps the arguments of the last lookup, so it says something about this round
        // only if a lookup was made in it.
        if (c.fm_calls != 0) {
            EXPECT_EQ(script.fm_seen.ogroup_id.dev_id, 0x1234u);
            EXPECT_EQ(script.fm_seen.ogroup_id.grp_id, 56u);
        }
    }
}

TEST_F(SpaceReport, ARetryClassStatusWaitsOutTheBackoffUnlessTheStepMayNotRetry)
{
    struct {
        const char *step;
        bool background;
        orv_status_t outcome;
        int fm_calls, pm_calls;
    } cases[] = {
        /* The object-group step retries only when the caller waits. */
        {"fm", false, ORV_OK, 2, 1},
        {"fm", true, RETRY_CLASS, 1, 0},
        /* The policy-manager step retries in every case. */
        {"pm", false, ORV_OK, 1, 2},
        {"pm", true, ORV_OK, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.step << " background " << c.background);
        script.fm_calls = script.pm_calls = 0;
        (std::string(c.step) == "fm" ? script.fm : script.pm) = {RETRY_CLASS};
        // Clears the volume id found by the previous round, so that the object-group step runs
        // again.
        orv_fs_client_pm_op(pa)->statfs.report = {};
        // The counter is not reset between rounds, so the test compares its growth.
        const orv_uint64_t retries = orv_fs_client_opstats.metadata_op_retry__pm_report_space_vol;
        // A volume report hands back converted statuses, so the raw status in the table goes
        // through the same conversion before it is compared.
        EXPECT_EQ(run(orv_fs_client_pm_report_space_volume, c.background),
                  orv_fs_client_internal_convert_status(c.outcome));
        EXPECT_EQ(script.fm_calls, c.fm_calls);
        EXPECT_EQ(script.pm_calls, c.pm_calls);
        EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__pm_report_space_vol - retries,
                  c.outcome == ORV_OK ? 1u : 0u);
        // Empties both queues, so a status that a failed round did not use can't reach the next
        // one.
        script.fm.clear();
        script.pm.clear();
    }
}

TEST_F(SpaceReport, InterruptionsEndAReportAtOnceWithoutALogLine)
{
    struct {
        const char *step;
        orv_status_t status;
    } cases[] = {
        {"realm", ORV_PM_CLIENT_E_INTERRUPTED}, {"realm", ORV_E_INTERRUPTED},
        {"fm", ORV_FM_CLIENT_E_INTERRUPTED},    {"fm", ORV_PM_CLIENT_E_INTERRUPTED},
        {"pm", ORV_PM_CLIENT_E_INTERRUPTED},    {"pm", ORV_E_INTERRUPTED},
    };
    for (bool background : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.step << " " << c.status << " background " << background);
            const std::string step = c.step;
            script.fm_calls = script.pm_calls = script.realm_calls = 0;
            (step == "realm" ? script.realm : step == "fm" ? script.fm : script.pm) = {c.status};
            orv_fs_client_pm_op(pa)->statfs.report = {};
            orv_fs_client_test_printk_clear();
            auto *report = step == "realm" ? orv_fs_client_pm_report_space : orv_fs_client_pm_report_space_volume;
            EXPECT_EQ(run(report, background), orv_fs_client_internal_convert_status(c.status));
            // A realm or file-manager interruption ends the report on its first call. The policy
            // manager is reached after one successful lookup, which makes two calls. A retry would
            // raise either number.
            EXPECT_EQ(script.realm_calls + script.fm_calls + script.pm_calls, step == "pm" ? 2 : 1);
            EXPECT_EQ(orv_fs_client_test_printk_log(), "");
        }
    }
    // Pins the converted value itself, since the loop compares against the conversion function and
    // would accept whatever that returned.
    EXPECT_EQ(orv_fs_client_internal_convert_status(ORV_PM_CLIENT_E_INTERRUPTED), ORV_FS_CLIENT_E_INTR);
}

TEST_F(SpaceReport, TheRealmReportCopiesItsFiguresAndCountsWhatItGivesUpOn)
{
    struct {
        orv_test::script_queue<orv_status_t> answers;
        bool background;
        orv_status_t outcome;
        int calls;
        orv_uint64_t errors, retries;
    } cases[] = {
        {{}, false, ORV_OK, 1, 0, 0},
        {{RETRY_CLASS}, false, ORV_OK, 2, 0, 1},
        {{RETRY_CLASS}, true, RETRY_CLASS, 1, 0, 0},
        {{GIVE_UP}, false, GIVE_UP, 1, 1, 0},
        {{GIVE_UP}, true, GIVE_UP, 1, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << (c.answers.empty() ? 0 : c.answers.front()) << " background "
                                        << c.background);
        script.realm = c.answers;
        script.realm_calls = 0;
        // Starts the counters from zero, so the values below can be compared as they are.
        orv_fs_client_opstats_reset();
        orv_fs_client_pm_op_t *op = orv_fs_client_pm_op(pa);
        op->statfs.report = {};
        EXPECT_EQ(run(orv_fs_client_pm_report_space, c.background), orv_fs_client_internal_convert_status(c.outcome));
        EXPECT_EQ(script.realm_calls, c.calls);
        EXPECT_EQ(orv_fs_client_opstats.rpc__report_space, (orv_uint64_t)c.calls);
        // A status that is given up on counts as one error. A retry-class status that comes back
        // because retrying was switched off counts neither as an error nor as a retry.
        EXPECT_EQ(orv_fs_client_opstats.statfs__error_count__report_space, c.errors);
        EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__pm_report_space, c.retries);
        if (c.outcome == ORV_OK) {
            EXPECT_EQ(op->statfs.report.words[0], 12u);
            EXPECT_EQ(op->statfs.report.counters[0], 1000u);
            EXPECT_EQ(op->statfs.report.counters[1], 400u);
            // val_a lands in counters[6], apart from the total and free bytes in the first two
            // places.
            EXPECT_EQ(op->statfs.report.counters[6], 77u);
        }
    }
}

/* The statfs cache loads through the real volume report. */
class StatfsThroughTheReport : public SpaceReport {
protected:
    void SetUp() override
    {
        // The base fixture comes first, so the fake calls are in place before the cache is
        // started.
        SpaceReport::SetUp();
        orv_fs_client_statfs_cache_set_pm_call(nullptr);
        ASSERT_EQ(ORV_OK, orv_fs_client_statfs_cache_init());
    }
    void TearDown() override
    {
        // The cache stops while the fake calls and the frame still exist; the base TearDown
        // removes both.
        orv_fs_client_statfs_cache_shutdown();
        SpaceReport::TearDown();
    }
    orv_status_t load(orv_gen_cache_ent_t **ent, orv_uint32_t lock)
    {
        orv_fs_client_statfs_cache_key_t key{0x1234, 56};
        orv_gen_cache_res_t res{};
        orv_status_t rc = orv_gen_cache_ent_get(orv_fs_client_statfs_cache, 0, pa, nullptr, lock, &key, &res);
        join();
        // Two kinds of failure can come back. If the get itself fails, *ent is left alone; if an
        // entry was returned, its io_status is the outcome, and the caller has to release the
        // entry even when that is an error.
        if (rc != ORV_OK)
            return rc;
        *ent = res.ent;
        return res.ent->io_status;
    }
};

TEST_F(StatfsThroughTheReport, AReloadOfAKnownObjectGroupMakesOneCall)
{
    orv_gen_cache_ent_t *ent = nullptr;
    ASSERT_EQ(load(&ent, 0), ORV_OK);
    orv_gen_cache_ent_release(ent);
    EXPECT_EQ(script.fm_calls, 1);
    EXPECT_EQ(script.pm_calls, 1);
    // This get finds the entry loaded above, so the call counts stay at one. It asks for the entry
    // locked, and it stays that way through the reload until the unlock at the end.
    ASSERT_EQ(load(&ent, 1), ORV_OK);
    EXPECT_EQ(script.pm_calls, 1);
    auto *d = static_cast<orv_fs_client_statfs_cache_ent_t *>(orv_gen_cache_ent_item(ent));
    EXPECT_EQ(d->report.volume_id, 31u);
    orv_gen_cache_op_res_t op_res{};
    // The entry still carries volume 31 from its first load, so the reload goes straight to the
    // policy manager: the lookup count stays at 1 while the report count rises to 2.
    EXPECT_EQ(ORV_OK, orv_gen_cache_ent_reload(ent, 0, pa, nullptr, nullptr, nullptr, nullptr, &op_res));
    EXPECT_EQ(script.fm_calls, 1);
    EXPECT_EQ(script.pm_calls, 2);
    EXPECT_EQ(script.pm_volume_seen, 31u);
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
}

TEST_F(StatfsThroughTheReport, AnInterruptedReportFailsTheLoadWithoutALogLine)
{
    for (bool at_the_file_manager : {false, true}) {
        SCOPED_TRACE(at_the_file_manager);
        (at_the_file_manager ? script.fm : script.pm) = {ORV_PM_CLIENT_E_INTERRUPTED};
        orv_fs_client_test_printk_clear();
        const orv_uint64_t errors = orv_fs_client_opstats.statfs__error_count__report_space_volume;
        orv_gen_cache_ent_t *ent = nullptr;
        orv_status_t rc = load(&ent, 0);
        // Both rounds use the same key. Invalidating the failed entry keeps the second round from
        // finding it, so that round runs a report of its own.
        if (ent != nullptr) {
            orv_gen_cache_ent_invalidate(ent);
            orv_gen_cache_ent_release(ent);
        }
        EXPECT_EQ(rc, ORV_FS_CLIENT_E_INTR);
        EXPECT_EQ(orv_fs_client_test_printk_log(), "");
        // An interruption is not counted as a failed report.
        EXPECT_EQ(orv_fs_client_opstats.statfs__error_count__report_space_volume, errors);
    }
}

} // namespace orv_fs_client_pm_test
