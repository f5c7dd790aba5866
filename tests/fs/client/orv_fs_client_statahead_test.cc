/*
 * Statahead over the orvnode cache with stand-in inodes, a scripted
 * coherent get and a directory lock the test holds as the looking-up
 * process would: the mount's level and the global limit, entries of other
 * volumes, the lock-free path, prefetches queued behind a held lock and
 * entered in one pass once it is free, failures giving everything back,
 * the drain at unmount, a worker that cannot start, and many prefetches
 * of two directories behind locks that come and go.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_statahead.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace orv_fs_client_statahead_test {

constexpr orv_uint64_t kMgr = 0x0400000000000011ull;

/* The scripted services, shared with the worker thread. */
struct Script {
    // Guards the script's state while launching threads, the statahead worker and the test's own
    // threads use it. A double must drop it before calling back into statahead, because the other
    // doubles lock it again and std::mutex is not recursive.
    std::mutex m;
    // One condition variable serves two kinds of waiter: lock_double waiting for a directory to
    // become free, and a test waiting for lock_waiters to change. Wakers therefore use notify_all
    // and each waiter checks its own predicate.
    std::condition_variable cv;
    /* The coherent get: answers at once, or keeps the completion. */
    bool hold = false;
    // Handed to the completion, not returned by the get: get_double returns ORV_E_IN_PROGRESS
    // whether it answers at once or holds.
    orv_status_t answer = ORV_OK;
    orv_status_t verify = ORV_OK; /* what the get writes into the parent record */
    int gets = 0;
    std::vector<std::pair<orv_fs_client_coherent_done_t, void *>> held;
    /* Each directory's lock: the "process" holds it; statahead's holds. */
    struct DirLock {
        // Two flags, so a test can take and release the process's side without touching
        // statahead's hold. The lock counts as free only when both are false.
        bool user = false, statahead = false;
    };
    // Keyed by address; a directory seen for the first time starts out free. std::map keeps
    // references valid across inserts, which lock_double needs since it holds one while it sleeps.
    std::map<const void *, DirLock> dir_locks;
    // locks counts only blocking acquisitions by lock_double. Successful trylocks are not counted
    // here, though unlocks counts the release of both kinds; expect_given_back makes up the
    // difference from an opstat.
    int lock_waiters = 0, locks = 0, unlocks = 0;
    std::vector<std::string> names;
    std::vector<const void *> entered_in; /* the directory of each name */
    bool name_without_lock = false;
    int dentry_refs = 0, shrinks = 0;
};
// The doubles are plain functions without a context argument, so they reach the running test's
// Script through this pointer, which SetUp sets.
Script *script;

orv_status_t get_double(orv_fs_client_packed_args_t *pa, orv_uint8_t, orv_fs_client_coherent_done_t done, void *a1,
                        void *)
{
    orv_status_t answer;
    {
        // This scope ends before done is called below: the completion can run on into name_double
        // and unlock_double, which take the same mutex, and would deadlock if it were still held.
        std::lock_guard g(script->m);
        script->gets++;
        *reinterpret_cast<orv_status_t *>(pa->op_word2) = script->verify;
        // The verify status has been written by now, so a held get carries the value from the time
        // it was issued; only the answer is chosen later, by complete_held.
        if (script->hold) {
            script->held.emplace_back(done, a1);
            return ORV_E_IN_PROGRESS;
        }
        answer = script->answer;
    }
    // Runs the completion on the caller's thread before the get returns. With a free directory, a
    // launch has therefore entered its name by the time it comes back.
    done(answer, a1, nullptr);
    return ORV_E_IN_PROGRESS;
}
// Refuses when either side holds the directory, which is what sends a prefetch to the worker's
// queue instead of the direct path.
orv_status_t trylock_double(orv_fs_client_cache_orvnode_t *dir)
{
    std::lock_guard g(script->m);
    Script::DirLock &l = script->dir_locks[dir];
    if (l.user || l.statahead)
        return ORV_E_BUSY;
    l.statahead = true;
    return ORV_OK;
}
orv_status_t lock_double(orv_fs_client_cache_orvnode_t *dir, const char *)
{
    std::unique_lock g(script->m);
    Script::DirLock &l = script->dir_locks[dir];
    script->lock_waiters++;
    // Wakes a test that waits for lock_waiters to reach 1, its proof that the worker is really
    // blocked on the directory.
    script->cv.notify_all();
    // The wait releases the mutex, so tests and other doubles go on meanwhile. Both flags are
    // checked again under the mutex, and statahead is set before it is released, so two waiters
    // cannot both win.
    script->cv.wait(g, [&l] { return !l.user && !l.statahead; });
    script->lock_waiters--;
    script->locks++;
    l.statahead = true;
    return ORV_OK;
}
void unlock_double(orv_fs_client_cache_orvnode_t *dir)
{
    std::lock_guard g(script->m);
    script->unlocks++;
    // Clears only statahead's flag; a process's hold is never dropped from here.
    script->dir_locks[dir].statahead = false;
    script->cv.notify_all();
}
void name_double(orv_fs_client_cache_orvnode_t *dir, orv_fs_client_llapi_realm_mountpoint_t *,
                 orv_fs_client_packed_args_t *pa)
{
    std::lock_guard g(script->m);
    // Recorded as a sticky flag, so a single name entered without the lock, on whichever thread,
    // still shows when the test checks at its end.
    if (!script->dir_locks[dir].statahead)
        script->name_without_lock = true;
    const orv_fs_client_statahead_op_t *op = orv_fs_client_statahead_op(pa);
    // Built from pointer and length, so the comparison in the tests covers the exact bytes and
    // does not depend on a terminator.
    script->names.emplace_back(reinterpret_cast<const char *>(op->name), op->name_len);
    script->entered_in.push_back(dir);
}
void dget_double(void *)
{
    std::lock_guard g(script->m);
    script->dentry_refs++;
}
void dput_double(void *)
{
    std::lock_guard g(script->m);
    script->dentry_refs--;
}
void shrink_double(orv_fs_client_llapi_realm_mountpoint_t *)
{
    std::lock_guard g(script->m);
    script->shrinks++;
}
orv_status_t failing_create(const char *, orv_thread_proc_t, orv_thread_arg_t) { return ORV_E_NOMEM; }

/* The counts, read under their lock. */
orv_uint32_t locked_read(const orv_uint32_t *count)
{
    orv_mutex_lock(&orv_fs_client_statahead_lock);
    const orv_uint32_t n = *count;
    orv_mutex_unlock(&orv_fs_client_statahead_lock);
    return n;
}
orv_uint32_t global_inflight() { return locked_read(&orv_fs_client_statahead_num_inflight); }

class Statahead : public FsClientTest {
protected:
    // GoogleTest builds a new fixture for each test, so the script's counters, held gets and
    // directory locks start empty every time.
    Script s;
    FakeMount mount;
    orv_fs_client_cache_orvnode_t *dir = nullptr;
    int dir_refs = 0;
    int dentry = 0; /* the directory's dentry: only its address is used */

    void SetUp() override
    {
        FsClientTest::SetUp();
        script = &s;
        orv_fs_client_test_quiet_callback_ops();
        mount.start();
        dir = mount.make_node(kMgr, 40, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
        ASSERT_NE(dir, nullptr);
        // The baseline includes the reference the fixture itself keeps until TearDown. Prefetches
        // must bring the count back to this value, not to zero.
        dir_refs = inode_of(dir)->refs;
        orv_fs_client_statahead_ops_t ops{};
        ops.coherent_get = get_double;
        ops.vfs_level_trylock = trylock_double;
        ops.vfs_level_lock = lock_double;
        ops.vfs_level_unlock = unlock_double;
        ops.dentry_take = dget_double;
        ops.dentry_drop = dput_double;
        ops.name_cache_work = name_double;
        ops.shrink_names = shrink_double;
        // Installed before init, so that a worker started there finds the doubles from its first
        // call.
        orv_fs_client_statahead_set_ops(&ops);
        // Level 1 with room for 128 prefetches. The policy test relies on this 128 as the limit
        // that zero, negative and refused settings leave in place.
        ASSERT_EQ(ORV_OK, orv_fs_client_statahead_policy_set(1, 128, &mount.mp));
        ASSERT_EQ(ORV_OK, orv_fs_client_statahead_init());
    }
    void TearDown() override
    {
        // Statahead stops first, while the doubles, the directory and the mount its worker may use
        // still exist.
        orv_fs_client_statahead_shutdown();
        orv_fs_client_statahead_set_ops(nullptr);
        orv_fs_client_statahead_set_thread_create(nullptr);
        // The limit is a global that policy_set changes, so it is put back for the tests that
        // follow.
        orv_fs_client_statahead_max_inflight = ORV_FS_CLIENT_STATAHEAD_MAX_INFLIGHT_DEFAULT;
        // TearDown also runs after a failed assertion in SetUp, where dir can still be null.
        if (dir != nullptr)
            orv_fs_client_cache_orvnode_shared_release(dir);
        mount.stop();
        FsClientTest::TearDown();
    }
    orv_status_t launch(orv_uint64_t obj, const std::string &name, orv_uint64_t dev_delta = 0,
                        orv_uint32_t grp_delta = 0)
    {
        return launch_in(dir, obj, name, dev_delta, grp_delta);
    }
    // The entry and the name it points to live only as long as this call, while a held get enters
    // its name much later. The launch must have copied the name by the time it returns.
    orv_status_t launch_in(orv_fs_client_cache_orvnode_t *in, orv_uint64_t obj, const std::string &name,
                           orv_uint64_t dev_delta = 0, orv_uint32_t grp_delta = 0)
    {
        orv_fs_client_statahead_entry_t e{};
        e.obj_id = orv_fs_client_test_obj_id(obj);
        // A nonzero delta moves the object off the device or group that the test ids normally
        // carry; the default of 0 leaves it there.
        e.obj_id.dev_id += dev_delta;
        e.obj_id.grp_id += grp_delta;
        e.name = reinterpret_cast<const orv_uint8_t *>(name.data());
        e.name_len = (orv_uint32_t)name.size();
        e.type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
        e.dentry = &dentry;
        return orv_fs_client_statahead(in, nullptr, &e);
    }
    bool cached(orv_uint64_t obj)
    {
        const orv_stor_obj_id_t id = orv_fs_client_test_obj_id(obj);
        orv_fs_client_cache_orvnode_t *n = nullptr;
        if (orv_fs_client_cache_orvnode_lookup_if_available(&id, ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0, &mount.mp,
                                                            &mount.realm, -1, &n) != ORV_OK)
            return false;
        // A hit comes with a shared reference, given back at once so that the probe does not keep
        // the node referenced.
        orv_fs_client_cache_orvnode_shared_release(n);
        return true;
    }
    /* Completes the held coherent gets with status. */
    void complete_held(orv_status_t status)
    {
        std::vector<std::pair<orv_fs_client_coherent_done_t, void *>> held;
        {
            std::lock_guard g(s.m);
            // Takes the whole batch under the mutex and completes it outside, since completions
            // call doubles that lock it. A get held in the meantime lands in the emptied vector
            // and waits for the next call.
            held.swap(s.held);
        }
        for (auto &h : held)
            h.first(status, h.second, nullptr);
    }
    /* Waits (up to 10 s) until every prefetch has ended. */
    void wait_idle()
    {
        // Polls both the global and the mount's count in 1 ms steps, 10000 at most, and stops as
        // soon as both are zero.
        for (int i = 0; i < 10000 && (global_inflight() != 0 || locked_read(&mount.mp.statahead_inflight) != 0); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(global_inflight(), 0u);
    }
    /* Everything the prefetches held is back. */
    void expect_given_back()
    {
        EXPECT_EQ(global_inflight(), 0u);
        EXPECT_EQ(locked_read(&mount.mp.statahead_inflight), 0u);
        EXPECT_EQ(inode_of(dir)->refs, dir_refs);
        std::lock_guard g(s.m);
        EXPECT_EQ(s.dentry_refs, 0);
        EXPECT_FALSE(s.dir_locks[dir].statahead);
        // Every hold is released once: blocking locks plus names done through trylock equal the
        // unlocks. One name in a free directory gives 0 + 1 = 1; three names queued behind a held
        // lock give 1 + 0 = 1.
        EXPECT_EQ(s.locks + (int)orv_fs_client_opstats.statahead__closure__done_by_thpool, s.unlocks);
        EXPECT_EQ(dir->statahead_last, nullptr);
    }
};

TEST_F(Statahead, ThePolicySetsTheLevelAndOnlyAPositiveLimit)
{
    struct {
        orv_uint32_t level;
        orv_int32_t max;
        orv_status_t rc;
        // The rows build on each other: the limit stays 128 until the fourth row sets 64, and the
        // last row expects that 64 to survive its refusal.
        orv_uint32_t max_after;
    } cases[] = {
        {0, 0, ORV_OK, 128}, {4, -1, ORV_OK, 128},      {5, 64, ORV_E_INVAL, 128},
        {2, 64, ORV_OK, 64}, {0xffffffffu, 0, ORV_E_INVAL, 64},
    };
    for (const auto &c : cases) {
        orv_fs_client_test_printk_clear();
        EXPECT_EQ(orv_fs_client_statahead_policy_set(c.level, c.max, &mount.mp), c.rc) << c.level;
        EXPECT_EQ(mount.mp.statahead_level, c.level); /* stored even when refused */
        EXPECT_EQ(orv_fs_client_statahead_max_inflight, c.max_after) << c.level;
        const bool logged = orv_fs_client_test_printk_log().find("orvfs: Statahead Max Inflight set to 64\n") !=
                            std::string::npos;
        // The message needs both a positive limit and an accepted level. The row with level 5 and
        // limit 64 is refused, so it must log nothing.
        EXPECT_EQ(logged, c.max > 0 && c.rc == ORV_OK) << c.level;
    }
}

TEST_F(Statahead, TheParserMayPrefetchOnlyInAVersionOneDirectoryNearItsMark)
{
    struct {
        orv_uint32_t level;
        orv_uint16_t version;
        orv_uint64_t position;
        orv_uint32_t mark;
        // The window is 96 wide: 1095 - 1000 = 95 is allowed and 1096 - 1000 = 96 is not.
        bool allowed;
    } cases[] = {
        {1, 1, 1095, 1000, true},  {1, 1, 1096, 1000, false}, {1, 1, 1000, 1000, true},
        {1, 1, 999, 1000, false}, /* before the mark: far past it unsigned */
        {1, 2, 1000, 1000, false}, {0, 1, 1000, 1000, false}, {4, 1, 1000, 1000, true},
    };
    for (const auto &c : cases) {
        // Written straight into the mount, bypassing policy_set, so that only the check itself is
        // under test.
        mount.mp.statahead_level = c.level;
        EXPECT_EQ(orv_fs_client_statahead_allowed(&mount.mp, c.version, c.position, c.mark, nullptr) == ORV_TRUE,
                  c.allowed)
            << c.level << " " << c.version << " " << c.position;
    }
}

TEST_F(Statahead, LevelZeroLaunchesNothing)
{
    // A limit of 0 leaves the maximum at 128, so the refusal below comes from the level alone.
    ASSERT_EQ(ORV_OK, orv_fs_client_statahead_policy_set(0, 0, &mount.mp));
    EXPECT_EQ(launch(50, "alpha"), ORV_FS_CLIENT_E_STATAHEAD_LAUNCH);
    EXPECT_EQ(s.gets, 0);
    EXPECT_FALSE(cached(50));
    EXPECT_EQ(orv_fs_client_opstats.statahead__launched, 0u);
    expect_given_back();
}

TEST_F(Statahead, AtTheMaximumALaunchFailsAndMovesNoCount)
{
    ASSERT_EQ(ORV_OK, orv_fs_client_statahead_policy_set(1, 2, &mount.mp));
    // Holding the gets keeps the first two prefetches in flight after their launches return, which
    // fills the limit of 2.
    s.hold = true;
    EXPECT_EQ(launch(50, "alpha"), ORV_OK);
    EXPECT_EQ(launch(51, "beta"), ORV_OK);
    EXPECT_EQ(launch(52, "gamma"), ORV_FS_CLIENT_E_STATAHEAD_LAUNCH);
    EXPECT_EQ(global_inflight(), 2u);
    EXPECT_EQ(locked_read(&mount.mp.statahead_inflight), 2u);
    // Still 2: the third launch is refused before it issues a get, and it leaves no node in the
    // cache either.
    EXPECT_EQ(s.gets, 2);
    EXPECT_FALSE(cached(52));
    complete_held(ORV_OK);
    wait_idle();
    EXPECT_EQ(s.names, (std::vector<std::string>{"alpha", "beta"}));
    /* Room again. */
    s.hold = false;
    // With hold off, the prefetch ends inside launch, so the check can follow without wait_idle.
    EXPECT_EQ(launch(52, "gamma"), ORV_OK);
    expect_given_back();
}

TEST_F(Statahead, EntriesOfAnotherDeviceOrGroupAreSkipped)
{
    struct {
        orv_uint64_t dev_delta;
        orv_uint32_t grp_delta;
    } cases[] = {{1, 0}, {0, 1}, {0x100, 7}};
    for (const auto &c : cases) {
        // A skipped entry reports ORV_OK, unlike a refused launch, yet issues no get and takes no
        // slot.
        EXPECT_EQ(launch(60, "other", c.dev_delta, c.grp_delta), ORV_OK);
        EXPECT_EQ(s.gets, 0);
        EXPECT_EQ(global_inflight(), 0u);
    }
    EXPECT_EQ(orv_fs_client_opstats.statahead__launched, 0u);
}

TEST_F(Statahead, APrefetchOfAFreeDirectoryEntersItsNameAtOnce)
{
    // A name of exactly ORV_FS_CLIENT_STATAHEAD_NAME_MAX bytes still fits; the launch further down
    // with one byte more is refused.
    EXPECT_EQ(launch(50, std::string(ORV_FS_CLIENT_STATAHEAD_NAME_MAX, 'n')), ORV_OK);
    EXPECT_EQ(s.names, (std::vector<std::string>{std::string(ORV_FS_CLIENT_STATAHEAD_NAME_MAX, 'n')}));
    EXPECT_FALSE(s.name_without_lock);
    EXPECT_EQ(orv_fs_client_opstats.statahead__launched, 1u);
    EXPECT_EQ(orv_fs_client_opstats.statahead__completed, 1u);
    EXPECT_EQ(orv_fs_client_opstats.statahead__closure__done_by_thpool, 1u);
    EXPECT_EQ(orv_fs_client_opstats.statahead__closure__work_loops, 1u);
    /* A name past the inline field is not launched. */
    EXPECT_EQ(launch(51, std::string(ORV_FS_CLIENT_STATAHEAD_NAME_MAX + 1, 'n')), ORV_FS_CLIENT_E_STATAHEAD_LAUNCH);
    expect_given_back();
}

TEST_F(Statahead, AFailedOrUnvouchedCoherentGetGivesEverythingBack)
{
    struct {
        orv_status_t answer, verify;
        // A pointer to member lets each row name the abort counter it expects: one for a get that
        // fails, one for a get that succeeds but whose parent record does not verify.
        orv_uint64_t orv_fs_client_internal_opstats_t::*counter;
    } cases[] = {
        {6702, ORV_OK, &orv_fs_client_internal_opstats_t::statahead__closure_abort__bad_rc},
        {ORV_OK, 6504, &orv_fs_client_internal_opstats_t::statahead__closure_abort__verify_parent},
    };
    // Advances with each case, so the second row prefetches an object the first one has not
    // touched.
    orv_uint64_t obj = 70;
    for (const auto &c : cases) {
        // Cleared per case, because each row expects its counter to be exactly 1.
        orv_fs_client_opstats_reset();
        s.answer = c.answer;
        s.verify = c.verify;
        orv_fs_client_test_printk_clear();
        EXPECT_EQ(launch(obj++, "alpha"), ORV_OK); /* best effort: the parser goes on */
        EXPECT_EQ(orv_fs_client_opstats.*c.counter, 1u);
        EXPECT_TRUE(s.names.empty());
        EXPECT_EQ(orv_fs_client_test_printk_log(), ""); /* quiet */
        expect_given_back();
    }
}

TEST_F(Statahead, PrefetchesQueuedBehindTheHeldLockAreEnteredInOnePassAfterItsRelease)
{
    {
        std::lock_guard g(s.m);
        // Makes trylock_double answer busy, so the prefetches below have to queue for the worker.
        s.dir_locks[dir].user = true; /* the looking-up process */
    }
    for (auto [obj, name] : {std::pair<int, const char *>{50, "alpha"}, {51, "beta"}, {52, "gamma"}})
        ASSERT_EQ(launch(obj, name), ORV_OK);
    {
        std::unique_lock g(s.m);
        // Waits until the worker sleeps in lock_double. By then all three launches have returned,
        // so the whole queue exists before the lock is freed.
        ASSERT_TRUE(s.cv.wait_for(g, std::chrono::seconds(10), [this] { return s.lock_waiters == 1; }));
        EXPECT_TRUE(s.names.empty());
        s.dir_locks[dir].user = false;
        s.cv.notify_all();
    }
    wait_idle();
    std::vector<std::string> names = s.names;
    // Sorted because the test fixes which names are entered, not their order within the pass.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_FALSE(s.name_without_lock);
    EXPECT_EQ(s.locks, 1); /* the worker's one wait served all three */
    EXPECT_EQ(orv_fs_client_opstats.statahead__closure__done_by_stata_thread, 3u);
    // Loops count names, not lock holds: three here against the single lock above.
    EXPECT_EQ(orv_fs_client_opstats.statahead__closure__work_loops, 3u);
    /* The worker counts its call once the pass is over. */
    for (int i = 0; i < 10000 && __atomic_load_n(&orv_fs_client_opstats.statahead__thread__work_calls,
                                                  __ATOMIC_RELAXED) == 0;
         i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(__atomic_load_n(&orv_fs_client_opstats.statahead__thread__work_calls, __ATOMIC_RELAXED), 1u);
    expect_given_back();
}

TEST_F(Statahead, TheDrainWaitsForTheMountsPrefetchesThenShrinksItsNames)
{
    s.hold = true;
    ASSERT_EQ(launch(50, "alpha"), ORV_OK);
    ASSERT_EQ(launch(51, "beta"), ORV_OK);
    std::atomic<bool> drained{false};
    // The drain blocks until the held gets complete, so it needs a thread of its own while the
    // test goes on.
    std::thread unmount([&] {
        orv_fs_client_statahead_drain_mountpoint(&mount.mp);
        drained = true;
    });
    // The level dropping to 0 shows that the drain has begun. Without this wait, the launch below
    // could still be accepted.
    for (int i = 0; i < 10000 && __atomic_load_n(&mount.mp.statahead_level, __ATOMIC_RELAXED) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(launch(52, "gamma"), ORV_FS_CLIENT_E_STATAHEAD_LAUNCH); /* off from the drain on */
    // Gives a drain that does not wait time to return and be caught by the next two checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(drained);
    EXPECT_EQ(s.shrinks, 0);
    complete_held(ORV_OK);
    unmount.join();
    EXPECT_TRUE(drained);
    EXPECT_EQ(s.shrinks, 1);
    // Both prefetches launched before the drain still enter their names; turning the level off
    // stops only new ones.
    EXPECT_EQ(s.names.size(), 2u);
    expect_given_back();
}

TEST_F(Statahead, AWorkerThatCannotStartLeavesStataheadOffAndTheMountWorking)
{
    // SetUp has already started statahead, so it is shut down before init is tried again with the
    // failing thread create.
    orv_fs_client_statahead_shutdown();
    orv_fs_client_statahead_set_thread_create(failing_create);
    orv_fs_client_test_printk_clear();
    EXPECT_EQ(orv_fs_client_statahead_init(), ORV_OK);
    EXPECT_NE(orv_fs_client_test_printk_log().find("orvfs: failed to start statahead worker, continuing anyway\n"),
              std::string::npos)
        << orv_fs_client_test_printk_log();
    // Level 1, version 1 and a position on its mark would normally pass, as the same call does at
    // the end of this test. Only the absent worker makes it refuse.
    EXPECT_FALSE(orv_fs_client_statahead_allowed(&mount.mp, 1, 0, 0, nullptr));
    EXPECT_EQ(launch(50, "alpha"), ORV_FS_CLIENT_E_STATAHEAD_LAUNCH);
    EXPECT_FALSE(cached(50));
    orv_fs_client_statahead_drain_mountpoint(&mount.mp); /* returns at once */
    // Without a worker the drain also leaves the names alone, in contrast to the drain test, which
    // expects one shrink.
    EXPECT_EQ(s.shrinks, 0);
    /* A later start with a worker runs again. */
    orv_fs_client_statahead_shutdown();
    orv_fs_client_statahead_set_thread_create(nullptr);
    ASSERT_EQ(orv_fs_client_statahead_init(), ORV_OK);
    // No policy_set comes in between, so the level from SetUp has to outlive the drain above.
    EXPECT_TRUE(orv_fs_client_statahead_allowed(&mount.mp, 1, 0, 0, nullptr));
}

TEST_F(Statahead, StressPrefetchesOfTwoDirectoriesBehindTogglingLocksEndInTheirOwnDirectories)
{
    orv_fs_client_cache_orvnode_t *dir2 = mount.make_node(kMgr, 41, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    ASSERT_NE(dir2, nullptr);
    const int dir2_refs = inode_of(dir2)->refs;
    // Leaves the completions to the completer thread, so launching, completing and the worker's
    // pass overlap.
    s.hold = true;
    std::atomic<bool> stop{false};
    /* The processes looking names up take and drop each directory's lock. */
    std::thread toggler([&] {
        for (unsigned i = 0; !stop; i++) {
            {
                std::lock_guard g(s.m);
                // The two low bits of i run through the four combinations: both free, only dir
                // held, only dir2 held, both held.
                s.dir_locks[dir].user = (i & 1) != 0;
                s.dir_locks[dir2].user = (i & 2) != 0;
                s.cv.notify_all();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // The loop can end on a step with a lock held, so both are freed before the thread exits
        // and no waiter is left asleep.
        std::lock_guard g(s.m);
        s.dir_locks[dir].user = s.dir_locks[dir2].user = false;
        s.cv.notify_all();
    });
    /* The coherent gets end on another thread, in the order they came. */
    std::thread completer([&] {
        while (!stop) {
            complete_held(ORV_OK);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        complete_held(ORV_OK);
    });
    // 1200 launches in total, with t * kEach + i giving each a number from 0 to 1199. Thread 1 at
    // i = 5 uses 305: object 1305, name "b305", in dir2.
    constexpr int kLaunchers = 4, kEach = 300;
    std::atomic<int> launched{0};
    std::vector<std::thread> launchers;
    for (int t = 0; t < kLaunchers; t++)
        launchers.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                orv_fs_client_cache_orvnode_t *in = (i & 1) ? dir2 : dir;
                const std::string name = std::string(in == dir ? "a" : "b") + std::to_string(t * kEach + i);
                // The launchers can outrun the limit of 128, and a refusal is expected then. Only
                // accepted launches are counted, and that count must match the names entered.
                if (launch_in(in, 1000 + t * kEach + i, name) == ORV_OK)
                    launched++;
            }
        });
    for (auto &l : launchers)
        l.join();
    // Has to come before stop: prefetches still in flight need the completer to end their gets and
    // the toggler to keep freeing the locks.
    wait_idle();
    stop = true;
    toggler.join();
    completer.join();
    // Keeps the checks below from passing on an empty list.
    EXPECT_GT(launched.load(), 0);
    // Held to the end of the test, so the final checks are written out here; expect_given_back
    // would lock the same mutex again.
    std::lock_guard g(s.m);
    ASSERT_EQ((int)s.names.size(), launched.load());
    // The first letter was chosen from the directory at launch, so a name entered in the wrong one
    // shows up here.
    for (size_t i = 0; i < s.names.size(); i++)
        EXPECT_EQ(s.entered_in[i], s.names[i][0] == 'a' ? (const void *)dir : (const void *)dir2) << s.names[i];
    EXPECT_FALSE(s.name_without_lock);
    EXPECT_EQ(s.dentry_refs, 0);
    EXPECT_EQ(inode_of(dir)->refs, dir_refs);
    EXPECT_EQ(inode_of(dir2)->refs, dir2_refs);
    EXPECT_EQ(dir->statahead_last, nullptr);
    EXPECT_EQ(dir2->statahead_last, nullptr);
    // The fixture releases only dir, so the second directory's reference is given back here,
    // before TearDown stops the mount.
    orv_fs_client_cache_orvnode_shared_release(dir2);
}

} // namespace orv_fs_client_statahead_test
