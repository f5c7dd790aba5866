/*
 * Drives small caches in a test partition through gets, lookups, locks, reloads, stores, evictions
 * and destroys, and checks results against the cache's and the partition's own counters. The
 * fixture's make() builds a cache from ops_, so a test changes ops_ before calling it, while tc
 * decides whether a load completes at once, fails or waits for tc_complete_pending(). Each
 * reference a get or lookup hands out has to be given back, by a release or by an unlock told to
 * drop it. A test that releases its cache itself also clears caches_. Shared state is read under
 * the partition mutex where other threads may be running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_timeout_clock.h"
#include "gen_cache/orv_gen_cache_internal.h"
#include "gen_cache/orv_gen_cache_lock.h"
#include "gen_cache/orv_gen_cache_stats.h"
#include "tests/gen_cache/orv_gen_cache_test_util.h"
#include "common/orv_freelist.h"
#include "debug/orv_debug_data.h"
#include "tests/support/orv_test_env.h"

namespace {

// The partition the test caches are charged to. Its mutex guards the cache flags, the counters and
// the LRU list that the tests look into.
orv_gen_cache_partition_t *part() { return orv_gen_cache_partition_get_by_id(ORV_GEN_CACHE_PARTITION_TEST_1); }

/* Cases run on a cache with statistics and on one without: a hit counts
 * and times its search only in the first. */
class GenCacheKinds : public GenCacheTest, public ::testing::WithParamInterface<orv_uint32_t> {};
// The parameter is the flag word handed to make(), so each TEST_P body runs once per kind of cache
// and may rely on c->stats counting only in the first.
INSTANTIATE_TEST_SUITE_P(StatsOnAndOff, GenCacheKinds,
                         ::testing::Values(ORV_GEN_CACHE_CREATE_DEPRECATE, ORV_GEN_CACHE_CREATE_NO_STATS),
                         [](const ::testing::TestParamInfo<orv_uint32_t> &i) {
                             return std::string(i.param == ORV_GEN_CACHE_CREATE_NO_STATS ? "NoStats" : "Stats");
                         });

/* ---- get, lookup, load ---- */

TEST_F(GenCacheTest, OneBucketNeverHashes)
{
    // With a single bucket the index can only be 0, so the hash op is never called. The four gets
    // leave three entries because the second get of key 2 is a hit.
    orv_gen_cache_t *c = make(1);
    for (orv_uint64_t k = 1; k <= 3; k++)
        orv_gen_cache_ent_release(get(c, k));
    orv_gen_cache_ent_release(get(c, 2));
    EXPECT_EQ(tc.hash_calls, 0);
    EXPECT_EQ(c->entries, 3u);
}

TEST_F(GenCacheTest, FailedLoadHeldElsewhere_LookupGivesFailureGetGivesEntry)
{
    orv_gen_cache_t *c = make();
    // The reference held here is what keeps the failed entry in the cache; without it the calls
    // below would find nothing to report on.
    orv_gen_cache_ent_t *held = failed_load(c, 7, 1234);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->io_status, 1234u);

    orv_uint64_t key = 7;
    orv_gen_cache_res_t res;
    // A lookup turns the entry's stored failure into its own return value and hands out no
    // reference. The get below returns 0 with the failed entry, so a caller of get has to look at
    // io_status itself.
    EXPECT_EQ(orv_gen_cache_ent_lookup(c, 0, 0, &key, &res), 1234u);
    EXPECT_EQ(res.ent, nullptr);
    EXPECT_EQ(orv_gen_cache_ent_get(c, 0, nullptr, nullptr, 0, &key, &res), 0u);
    EXPECT_EQ(res.ent, held);
    orv_gen_cache_ent_release(res.ent);
    orv_gen_cache_ent_release(held);
    EXPECT_EQ(c->entries, 0u) << "a failed entry goes with its last reference";
}

/* A drain waits for the load in flight: the wait leaves the partition
 * mutex (a short-hold lock no condition waits on) for the waiters' own
 * mutex, and the completion on another thread wakes it. */
TEST_F(GenCacheTest, DrainWaitsForTheLoadInFlightUntilItCompletes)
{
    orv_gen_cache_t *c = make();
    // In this mode the load stays in flight until tc_complete_pending(), which gives the drain
    // something to wait for.
    tc.mode = tc_mode::later;
    orv_gen_cache_ent_t *held = get(c, 7);
    ASSERT_NE(held, nullptr);
    std::atomic<bool> drained{false};
    std::thread drainer([&] {
        orv_gen_cache_drain(c);
        drained = true;
    });
    /* Seen under the mutex, the flag means the drainer is in its wait. */
    for (bool waiting = false; !waiting; std::this_thread::yield()) {
        // The flag is polled with the mutex taken and dropped on each round, so that the drainer
        // can get the mutex to set it.
        orv_gen_cache_partition_lock_by_partition(part());
        waiting = (c->flags & ORV_GEN_CACHE_FLAG_SHUTTING_DOWN) != 0;
        EXPECT_EQ(c->io_in_progress_cnt, 1);
        orv_gen_cache_partition_unlock_by_partition(part());
    }
    // This cannot race: the only load is still pending, and nothing but the call below completes
    // it.
    EXPECT_FALSE(drained);
    tc_complete_pending();
    drainer.join();
    EXPECT_TRUE(drained);
    EXPECT_EQ(c->io_in_progress_cnt, 0);
    // The drain waits for the load but leaves the entry to its holder, with the load's own result.
    EXPECT_EQ(held->io_status, 0u);
    orv_gen_cache_ent_release(held);
}

TEST_F(GenCacheTest, InsertMissGives13108AndReusesAFailedEntry)
{
    orv_gen_cache_t *c = make();
    // An insert get that misses returns ERR_CREATED together with an entry. That is not a failure:
    // the caller now owns the fill and has to end it with orv_gen_cache_ent_load_complete(), and
    // the cache starts no load of its own.
    orv_gen_cache_ent_t *ent = get(c, 9, ORV_GEN_CACHE_ERR_CREATED, ORV_GEN_CACHE_GET_INSERT);
    ASSERT_NE(ent, nullptr);
    EXPECT_TRUE(ent->flags & ORV_GEN_CACHE_ENT_CALLER_LOAD);
    EXPECT_EQ(tc.loads, 0);
    // A plain get during the fill joins the same entry and adds a reference.
    orv_gen_cache_ent_t *other = get(c, 9, 0, 0);
    orv_gen_cache_ent_load_complete(ent, 77);
    // The fill ended with 77, so the entry is failed but still referenced. A new insert get takes
    // that same entry over for another fill instead of making a second one for the key.
    orv_gen_cache_ent_t *again = get(c, 9, ORV_GEN_CACHE_ERR_CREATED, ORV_GEN_CACHE_GET_INSERT);
    EXPECT_EQ(again, ent);
    orv_gen_cache_ent_load_complete(again, 0);
    EXPECT_EQ(ent->io_status, 0u);
    // Three gets gave three references to one entry, so it is released three times.
    for (auto *e : {ent, other, again})
        orv_gen_cache_ent_release(e);
}

TEST_F(GenCacheTest, LoadFailingAtOnceReturnsTheFailureAndRemovesTheEntry)
{
    orv_gen_cache_t *c = make();
    tc.mode = tc_mode::fail;
    tc.fail_status = 4321;
    // When the load fails before it starts, the caller gets the status and no entry. The checks
    // after it show that the entry count, the in-flight count and the partition's count were all
    // taken back.
    EXPECT_EQ(get(c, 5, 4321), nullptr);
    EXPECT_EQ(c->entries, 0u);
    EXPECT_EQ(c->io_in_progress_cnt, 0);
    EXPECT_EQ(part()->gcp_ents_cur, 0u);
}

/* Refuses every allocation of the entry freelist's item size. */
orv_malloc_proc_t saved_malloc;
// Has to be set, like saved_malloc, before refusing_malloc is installed, since the hook reads
// both.
size_t refused_size;
// Atomic because the hook is process-wide and other threads may allocate while it is in place.
std::atomic<int> refused{0};
// Tells allocations apart by size alone, so a request of the same size from anywhere else is
// refused and counted too. Other sizes go on to the saved allocator.
void *refusing_malloc(size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file, int line)
{
    if (size == refused_size) {
        refused++;
        return nullptr;
    }
    return saved_malloc(size, reclaim, pool, file, line);
}

TEST_F(GenCacheTest, SixthFailedAllocationGives13116)
{
    // With no items made in advance, the get has to allocate its entry and so meets the refusing
    // hook.
    ops_.freelist_initial = 0;
    orv_gen_cache_t *c = make();
    refused_size = c->freelist->item_size_real;
    refused = 0;
    saved_malloc = _orv_malloc_proc;
    _orv_malloc_proc = refusing_malloc;
    orv_uint64_t key = 1;
    orv_gen_cache_res_t res;
    orv_status_t rc = orv_gen_cache_ent_get(c, 0, nullptr, nullptr, 0, &key, &res);
    // The real allocator goes back in before the checks, so nothing after the get runs with
    // refusals.
    _orv_malloc_proc = saved_malloc;
    EXPECT_EQ(rc, ORV_GEN_CACHE_ERR_NOMEM_AFTER_RECLAIM);
    EXPECT_EQ(res.ent, nullptr);
    // One get by the caller makes six attempts, and each attempt is refused once and counted as a
    // get of its own, hence 6 in both places.
    EXPECT_EQ(refused.load(), 6);
    EXPECT_EQ(c->stats.num_gets, 6u);
}

/* An insert that would reuse a failed idle entry but gets no op handle to
 * time its fill leaves the entry as it found it: failed, refused to
 * lookups, and reused by the next insert, never a valid hit. */
TEST_F(GenCacheTest, InsertReusingAFailedEntryWithoutAnOpHandleLeavesItFailed)
{
    orv_gen_cache_t *c = make();
    orv_gen_cache_ent_t *held = failed_load(c, 7, 1234);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->io_status, 1234u);

    /* No new op handle, and the cached ones taken. */
    refused_size = orv_gen_cache_op_handle_freelist->item_size;
    saved_malloc = _orv_malloc_proc;
    _orv_malloc_proc = refusing_malloc;
    std::vector<orv_gen_cache_op_handle_t *> taken;
    // Takes handles until none is left. The loop ends because the hook refuses new ones and the
    // freelist holds only so many. They are kept in a vector so that they can be given back once
    // the insert has failed.
    while (orv_gen_cache_op_handle_t *op = orv_gen_cache_op_handle_alloc(ORV_FALSE))
        taken.push_back(op);
    orv_uint64_t key = 7;
    orv_gen_cache_res_t res;
    orv_status_t rc = orv_gen_cache_ent_get(c, ORV_GEN_CACHE_GET_INSERT, nullptr, nullptr, 0, &key, &res);
    _orv_malloc_proc = saved_malloc;
    for (auto *op : taken)
        orv_gen_cache_op_handle_free(op);
    EXPECT_EQ(rc, ORV_GEN_CACHE_ERR_NOMEM_AFTER_RECLAIM);
    EXPECT_EQ(res.ent, nullptr);
    // The entry must be exactly as before: still failed with 1234, and holding only the reference
    // taken by failed_load().
    EXPECT_EQ(held->io_status, 1234u);
    EXPECT_EQ(held->refcnt, 1);

    // Had the refused insert cleared the status, this lookup would hit an entry that nobody
    // filled.
    EXPECT_EQ(orv_gen_cache_ent_lookup(c, 0, 0, &key, &res), 1234u);
    // With handles available again the same insert succeeds in taking the entry over.
    orv_gen_cache_ent_t *again = get(c, 7, ORV_GEN_CACHE_ERR_CREATED, ORV_GEN_CACHE_GET_INSERT);
    EXPECT_EQ(again, held);
    orv_gen_cache_ent_load_complete(again, 0);
    orv_gen_cache_ent_release(again);
    orv_gen_cache_ent_release(held);
}

/* ---- reload and store ---- */

TEST_F(GenCacheTest, ReloadOfAnUnlockedEntryGives13122)
{
    orv_gen_cache_t *c = make();
    orv_gen_cache_ent_t *ent = get(c, 1);
    orv_gen_cache_op_res_t r;
    // The get gave a reference but not the lock, so the reload is refused and logged before the
    // reload op is called, which is why tc.reloads stays 0.
    std::string log = orv_test_logged([&] {
        EXPECT_EQ(orv_gen_cache_ent_reload(ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &r),
                  ORV_GEN_CACHE_ERR_BUSY);
    });
    EXPECT_NE(log.find("without holding its lock"), std::string::npos) << log;
    EXPECT_EQ(tc.reloads, 0);
    orv_gen_cache_ent_release(ent);
}

TEST_F(GenCacheTest, StoreFailureLeavesDirtyASuccessClearsIt)
{
    orv_gen_cache_t *c = make();
    orv_gen_cache_ent_t *ent = get(c, 1);
    lock(ent);
    struct {
        orv_status_t complete;
        bool dirty_after;
    } cases[] = {{99, true}, {0, false}};
    // The failing store runs first, so that the second round starts from a dirty entry and shows
    // the flag being cleared. Completion is immediate in this mode, so the call returns the
    // store's own status.
    for (const auto &k : cases) {
        tc.complete_status = k.complete;
        orv_gen_cache_res_t sr;
        EXPECT_EQ(orv_gen_cache_ent_store(ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &sr), k.complete);
        EXPECT_EQ((ent->flags & ORV_GEN_CACHE_ENT_DIRTY) != 0, k.dirty_after) << k.complete;
        EXPECT_EQ(ent->io_status, k.complete);
    }
    /* A store that does not even start also leaves the entry dirty. */
    tc.mode = tc_mode::fail;
    tc.fail_status = 31;
    orv_gen_cache_res_t sr;
    EXPECT_EQ(orv_gen_cache_ent_store(ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &sr), 31u);
    EXPECT_TRUE(ent->flags & ORV_GEN_CACHE_ENT_DIRTY);
    // STORING has to be taken back when the store op refuses to start, since no completion will
    // come to clear it.
    EXPECT_FALSE(ent->flags & ORV_GEN_CACHE_ENT_STORING);
    tc.mode = tc_mode::at_once;
    tc.complete_status = 0;
    ASSERT_EQ(orv_gen_cache_ent_store(ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &sr), 0u);
    orv_gen_cache_ent_unlock(ent, ORV_TRUE, ORV_TRUE);
}

TEST_F(GenCacheTest, ReloadCompletingOnTheCallersThreadCallsBackAfter55)
{
    orv_gen_cache_t *c = make();
    orv_gen_cache_ent_t *ent = get(c, 1);
    orv_gen_cache_op_res_t rr;
    lock(ent);
    // The callback writes here from another thread, so the wait below has to come before this
    // frame ends, and before the unlock.
    tc_catch<orv_gen_cache_op_res_t> caught;
    // The reload itself finishes on this thread, but with a callback given the call still answers
    // IN_PROGRESS and the result arrives only through the callback.
    EXPECT_EQ(orv_gen_cache_ent_reload(ent, 0, nullptr, nullptr, &caught, nullptr, tc_catch<orv_gen_cache_op_res_t>::cb,
                                       &rr),
              ORV_E_IN_PROGRESS);
    ASSERT_TRUE(caught.wait());
    EXPECT_EQ(caught.seen.status, 0u);
    EXPECT_EQ(caught.seen.ent, ent);
    EXPECT_NE(caught.thread, std::this_thread::get_id()) << "deferred to the alternate dispatch";
    EXPECT_EQ(tc.reloads, 1);
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
}

/* ---- the entry lock ---- */

TEST_F(GenCacheTest, SecondLockRequestIsGrantedAtUnlock)
{
    orv_gen_cache_t *c = make();
    orv_gen_cache_ent_t *ent = get(c, 1);
    orv_gen_cache_op_res_t r2;
    lock(ent);
    // Nobody held the lock, so it was granted without queueing, and only such grants count here.
    EXPECT_EQ(c->stats.lock_fastpath, 1u);
    tc_catch<orv_gen_cache_op_res_t> caught;
    // The lock belongs to the entry, not to a thread: a second request from the same thread queues
    // like any other. It passes a callback, because a blocking request here would wait for itself.
    EXPECT_EQ(orv_gen_cache_ent_lock(ent, 0, nullptr, nullptr, &caught, nullptr, tc_catch<orv_gen_cache_op_res_t>::cb,
                                     &r2),
              ORV_E_IN_PROGRESS);
    // A trylock never queues, so it reports that it would block, and the waiter above stays the
    // next in line.
    EXPECT_EQ(orv_gen_cache_ent_lock_try(ent, 0), ORV_GEN_CACHE_ERR_WOULD_BLOCK);
    // Keeps the reference and hands the lock to the queued request, which is why LOCKED is set
    // again once the callback has come.
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_FALSE);
    ASSERT_TRUE(caught.wait());
    EXPECT_EQ(caught.seen.status, 0u);
    EXPECT_TRUE(ent->flags & ORV_GEN_CACHE_ENT_LOCKED);
    // Ends the second grant and drops the one reference from the get, which served both holders.
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
}

TEST_F(GenCacheTest, CallerReloadOnAFailedEntryGives13120)
{
    orv_gen_cache_t *c = make();
    orv_gen_cache_ent_t *ent = failed_load(c, 1, 66);
    orv_gen_cache_op_res_t r;
    // The error code is a grant with a duty: the lock is held and the entry is marked as loading
    // on behalf of the caller, who has to finish with orv_gen_cache_ent_load_complete() before
    // unlocking.
    EXPECT_EQ(orv_gen_cache_ent_lock(ent, ORV_GEN_CACHE_LOCK_CALLER_RELOAD, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     &r),
              ORV_GEN_CACHE_ERR_CALLER_RELOAD);
    orv_uint32_t want = ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_RELOADING |
                        ORV_GEN_CACHE_ENT_CALLER_LOAD;
    // Masks and compares so that all four bits have to be set, while others may be.
    EXPECT_EQ(ent->flags & want, want);
    orv_gen_cache_ent_load_complete(ent, 0);
    EXPECT_EQ(ent->io_status, 0u);
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
}

TEST_F(GenCacheTest, CacheReloadOfAnInvalidEntryBeforeTheGrant)
{
    orv_gen_cache_t *c = make();
    struct {
        orv_status_t reload_status;
    } cases[] = {{0}, {88}};
    for (const auto &k : cases) {
        orv_gen_cache_ent_t *ent = get(c, 1);
        // The entry is cached but no longer valid, so the lock request has to reload it first. The
        // reload's status becomes the lock's: 0 grants it, 88 does not.
        orv_gen_cache_ent_invalidate(ent);
        tc.complete_status = k.reload_status;
        orv_gen_cache_op_res_t r;
        EXPECT_EQ(orv_gen_cache_ent_lock(ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &r), k.reload_status);
        // After a failed reload the lock was not granted, so there is only the reference to give
        // back.
        if (k.reload_status == 0)
            orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_FALSE);
        orv_gen_cache_ent_release(ent);
        // Back to success, as the same setting also decides how later loads complete.
        tc.complete_status = 0;
    }
    // One reload per case; the failed one is not tried again.
    EXPECT_EQ(tc.reloads, 2);
}

/* Busy for the requester whose arg is 1. */
int busy_for_one(orv_gen_cache_ent_t *, void *arg) { return arg == (void *)1; }

TEST_P(GenCacheKinds, BusyEntries)
{
    ops_.ent_busy = busy_for_one;
    orv_gen_cache_t *c = make(8, GetParam());
    orv_gen_cache_ent_t *ent = get(c, 1);
    /* A get or lookup asking for the lock gets the entry unlocked; a
     * trylock would block. */
    orv_uint64_t key = 1;
    orv_gen_cache_res_t res;
    // The requester argument is the value busy_for_one() looks for. The get still succeeds with a
    // reference, and only lockstate tells that the lock was not given.
    ASSERT_EQ(orv_gen_cache_ent_get(c, 0, (void *)1, nullptr, 1, &key, &res), 0u);
    EXPECT_EQ(res.lockstate, 0);
    orv_gen_cache_ent_release(res.ent);
    // No requester is passed to the lookup or to the trylock below, yet with a busy op in place
    // both are expected to decline the lock.
    ASSERT_EQ(orv_gen_cache_ent_lookup(c, 0, 2, &key, &res), 0u);
    EXPECT_EQ(res.lockstate, 0);
    orv_gen_cache_ent_release(res.ent);
    EXPECT_EQ(orv_gen_cache_ent_lock_try(ent, 0), ORV_GEN_CACHE_ERR_WOULD_BLOCK);
    /* A lock for a requester it is busy for reloads it once, then grants. */
    orv_gen_cache_op_res_t r;
    // busy_for_one() would still answer 1 after the reload, so the request has to be granted after
    // one reload instead of testing and reloading forever.
    EXPECT_EQ(orv_gen_cache_ent_lock(ent, 0, (void *)1, nullptr, nullptr, nullptr, nullptr, &r), 0u);
    EXPECT_EQ(tc.reloads, 1);
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_FALSE);
    /* Not busy for others: the fast path. */
    EXPECT_EQ(orv_gen_cache_ent_lock(ent, 0, (void *)2, nullptr, nullptr, nullptr, nullptr, &r), 0u);
    EXPECT_EQ(tc.reloads, 1);
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
}

/* A get asking for the lock of a cached key takes it when it is free and
 * gives the entry unlocked when it is held; an unlock that keeps the
 * reference leaves it, and the last release gives the entry back to the
 * reclaim accounting. */
TEST_P(GenCacheKinds, GetAskingTheLockOfACachedKeyTakesItOnlyWhenFree)
{
    orv_gen_cache_t *c = make(8, GetParam());
    // Loads the key and lets it go, so that the gets below are hits; this is the only load counted
    // at the end.
    orv_gen_cache_ent_release(get(c, 1));
    orv_uint64_t key = 1;
    orv_gen_cache_res_t a, b;
    ASSERT_EQ(orv_gen_cache_ent_get(c, 0, nullptr, nullptr, 1, &key, &a), 0u);
    EXPECT_EQ(a.lockstate, 1);
    EXPECT_TRUE(a.ent->flags & ORV_GEN_CACHE_ENT_LOCKED);
    // The other non-zero lock request does not wait either when the lock is held: it returns 0
    // with the entry and lockstate 0.
    ASSERT_EQ(orv_gen_cache_ent_get(c, 0, nullptr, nullptr, 2, &key, &b), 0u);
    EXPECT_EQ(b.ent, a.ent);
    EXPECT_EQ(b.lockstate, 0) << "held by the first get";
    EXPECT_EQ(a.ent->refcnt, 2);
    orv_gen_cache_ent_unlock(a.ent, ORV_FALSE, ORV_FALSE);
    EXPECT_FALSE(a.ent->flags & (ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_DIRTY));
    EXPECT_EQ(a.ent->refcnt, 2) << "the unlock kept its reference";
    orv_gen_cache_ent_release(a.ent);
    // The second get's reference is still out, so the entry does not count as reclaimable yet.
    EXPECT_EQ(c->reclaimable_ents, 0u);
    // A third reference on the same entry, now that the lock is free. The release and the unlock
    // after it bring the count from 2 to 0.
    ASSERT_EQ(orv_gen_cache_ent_get(c, 0, nullptr, nullptr, 1, &key, &a), 0u);
    EXPECT_EQ(a.lockstate, 1);
    orv_gen_cache_ent_release(b.ent);
    orv_gen_cache_ent_unlock(a.ent, ORV_FALSE, ORV_TRUE);
    EXPECT_EQ(a.ent->refcnt, 0);
    EXPECT_EQ(c->reclaimable_ents, c->entries);
    EXPECT_EQ(tc.loads, 1);
}

/* Each get is counted once, its search once, a miss once, whichever way
 * it takes (a hit, a miss that loads, a get of the full path). */
TEST_F(GenCacheTest, StatisticsCountEachGetAndItsSearchOnce)
{
    orv_gen_cache_t *c = make();
    orv_gen_cache_ent_release(get(c, 1));
    orv_gen_cache_ent_unlock(get(c, 1, 0, 0, 1), ORV_FALSE, ORV_TRUE);
    orv_gen_cache_ent_release(get(c, 1, 0, ORV_GEN_CACHE_GET_NO_LRU));
    // Three gets: a miss that loads, a hit asking for the lock, and a hit with NO_LRU. The miss
    // must not search the bucket again when it adds its entry, or the scans would come to 4.
    EXPECT_EQ(c->stats.num_gets, 3u);
    EXPECT_EQ(c->stats.num_misses, 1u);
    EXPECT_EQ(c->stats.num_bucket_scans, 3u);
    EXPECT_EQ(c->stats.lookup_internal.started, 3u);
    EXPECT_EQ(tc.loads, 1);
}

TEST_F(GenCacheTest, PendingLongTermLockRefusesOthersWith13117)
{
    orv_gen_cache_t *c = make();
    orv_gen_cache_ent_t *ent = get(c, 1);
    orv_gen_cache_op_res_t r2, r3;
    lock(ent);
    tc_catch<orv_gen_cache_op_res_t> lt;
    // The long-term request queues behind the current holder, and its mere presence in the queue
    // sets LONGTERM_WAIT.
    EXPECT_EQ(orv_gen_cache_ent_lock(ent, ORV_GEN_CACHE_LOCK_LONGTERM, nullptr, nullptr, &lt, nullptr,
                                     tc_catch<orv_gen_cache_op_res_t>::cb, &r2),
              ORV_E_IN_PROGRESS);
    EXPECT_TRUE(ent->flags & ORV_GEN_CACHE_ENT_LONGTERM_WAIT);
    // An ordinary request is turned away at once rather than queued, since it could wait for as
    // long as the long-term holder likes. The status is also stored in the result.
    EXPECT_EQ(orv_gen_cache_ent_lock(ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &r3),
              ORV_GEN_CACHE_ERR_LONGTERM);
    EXPECT_EQ(r3.status, ORV_GEN_CACHE_ERR_LONGTERM);
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_FALSE);
    ASSERT_TRUE(lt.wait());
    EXPECT_EQ(lt.seen.status, 0u);
    EXPECT_TRUE(ent->flags & ORV_GEN_CACHE_ENT_LONGTERM);
    // Refused in the same way once the long-term lock is granted, not only while it is pending.
    EXPECT_EQ(orv_gen_cache_ent_lock(ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &r3),
              ORV_GEN_CACHE_ERR_LONGTERM);
    // The long-term holder's unlock has to clear both flags, or the entry would refuse ordinary
    // locks from then on.
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
    EXPECT_FALSE(ent->flags & (ORV_GEN_CACHE_ENT_LONGTERM | ORV_GEN_CACHE_ENT_LONGTERM_WAIT));
}

/* ---- partitions ---- */

TEST_F(GenCacheTest, SizeOneEvictsOnTheLastRelease)
{
    orv_gen_cache_t *c = make();
    // No entry fits in one byte, so the cache is over its limit as soon as it holds anything.
    orv_gen_cache_partition_set(ORV_GEN_CACHE_PARTITION_TEST_1, 1, 1);
    // NO_ENFORCE lets the get go past the limit; the entry then lives only as long as it is
    // referenced.
    orv_gen_cache_ent_t *ent = get(c, 1, 0, ORV_GEN_CACHE_GET_NO_ENFORCE);
    ASSERT_NE(ent, nullptr);
    EXPECT_EQ(c->entries, 1u);
    orv_gen_cache_ent_release(ent);
    EXPECT_EQ(c->entries, 0u);
    EXPECT_GE(part()->gcp_lru_stats.evicted_ents, 1u);
}

TEST_F(GenCacheTest, OnlyReferencedEntriesAreEachMovedOnceThenInsufficient)
{
    orv_gen_cache_t *c = make();
    orv_gen_cache_ent_t *e[3];
    for (int i = 0; i < 3; i++)
        e[i] = get(c, (orv_uint64_t)i + 1);
    orv_gen_cache_partition_t *p = part();
    orv_gen_cache_partition_lock_by_partition(p);
    EXPECT_EQ(p->gcp_lru_head, e[0]);
    orv_uint64_t insufficient = p->gcp_lru_stats.eviction_insufficient;
    // Written straight to the field with the mutex held, so that the pass called next is the first
    // to meet the new limit.
    p->gcp_size = 1;
    orv_gen_cache_policy_evict_to_fit(p, 0);
    // The pass moves each referenced entry from the head to the tail and gives up after one round,
    // counting one insufficiency. Without that bound it would circle the list forever.
    EXPECT_EQ(p->gcp_lru_stats.eviction_insufficient, insufficient + 1);
    /* Each moved once: the order is the same, the first moved is at the head again. */
    EXPECT_EQ(p->gcp_lru_head, e[0]);
    EXPECT_EQ(p->gcp_lru_tail, e[2]);
    // The limit goes back up before the releases, or the last release of each entry would evict
    // it.
    p->gcp_size = 1 << 20;
    orv_gen_cache_partition_unlock_by_partition(p);
    EXPECT_EQ(c->entries, 3u);
    for (auto *x : e)
        orv_gen_cache_ent_release(x);
}

/* A clock that moves two seconds on every read: each look at it finds the
 * one-second slice spent. */
std::atomic<orv_uint32_t> racing_seconds{1000};
// The atomic step gives each reader its own time: 1000, 1002, 1004 and so on, even when the test
// thread and the background eviction read together.
void racing_clock(orv_timespec_t *now)
{
    now->ts_sec = racing_seconds.fetch_add(2);
    now->ts_nsec = 0;
}

TEST_F(GenCacheTest, EvictionStopsAfterItsSliceAndFinishesInTheBackground)
{
    ops_.freelist_initial = 0;
    ops_.freelist_max = 0;
    orv_gen_cache_t *c = make(256);
    orv_gen_cache_partition_t *p = part();
    // 200 more than the number of entries evicted between two looks at the clock, so the first
    // slice cannot finish the work and exactly 200 entries are left over.
    const orv_uint64_t n = p->gcp_entry_scrub_count + 200;
    for (orv_uint64_t k = 0; k < n; k++)
        orv_gen_cache_ent_release(get(c, k));
    ASSERT_EQ(c->entries, n);
    // Switched only after the entries are in, so that filling the cache runs on the normal clock.
    orv_timeout_clock_proc_t saved = orv_timeout_clock_set(racing_clock);
    orv_gen_cache_partition_lock_by_partition(p);
    // The partition's statistics outlive single caches, so the events are compared with the count
    // from before.
    orv_uint64_t events = p->gcp_lru_stats.eviction_events;
    p->gcp_size = 1;
    orv_gen_cache_policy_evict_to_fit(p, 0);
    /* One slice evicted entries up to the clock check; the rest was left
     * to the background with the running mark set. */
    EXPECT_TRUE(p->gcp_flags & ORV_GEN_CACHE_PARTITION_FLAG_EVICTING);
    EXPECT_EQ(c->entries, n - p->gcp_entry_scrub_count);
    orv_gen_cache_partition_unlock_by_partition(p);
    // Polls for up to about ten seconds and drops the mutex between looks, because the background
    // eviction needs it to go on.
    for (int i = 0; i < 10000; i++) {
        orv_gen_cache_partition_lock_by_partition(p);
        bool running = p->gcp_flags & ORV_GEN_CACHE_PARTITION_FLAG_EVICTING;
        orv_gen_cache_partition_unlock_by_partition(p);
        if (!running)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The racing clock stays until the background work has ended, so that it too runs out of time
    // between its slices.
    orv_timeout_clock_set(saved);
    orv_gen_cache_partition_lock_by_partition(p);
    EXPECT_EQ(c->entries, 0u);
    EXPECT_GE(p->gcp_lru_stats.evict_background_opstat.successful, 1u);
    // At least two events: the slice run here and one or more in the background.
    EXPECT_GE(p->gcp_lru_stats.eviction_events, events + 2);
    p->gcp_size = 1 << 20;
    orv_gen_cache_partition_unlock_by_partition(p);
}

TEST_F(GenCacheTest, RefusingFitCheckGives13124UnlessFlag0x08)
{
    orv_gen_cache_t *c = make();
    // Makes the fit check refuse, so a get that has to add an entry fails and counts a memory
    // limit event. NO_ENFORCE below gets past the same refusal.
    tc.fit = 0;
    orv_uint64_t events = part()->gcp_lru_stats.get_ent_mem_limit_events;
    EXPECT_EQ(get(c, 1, ORV_GEN_CACHE_ERR_MEM_LIMIT), nullptr);
    EXPECT_EQ(part()->gcp_lru_stats.get_ent_mem_limit_events, events + 1);
    orv_gen_cache_ent_t *ent = get(c, 1, 0, ORV_GEN_CACHE_GET_NO_ENFORCE);
    ASSERT_NE(ent, nullptr);
    orv_gen_cache_ent_release(ent);
}

/* ---- lifetime, statistics, debug operations ---- */

TEST_F(GenCacheTest, SecondCreateGives13101AndOneDestroy)
{
    orv_gen_cache_t *a = make();
    orv_gen_cache_t *b = nullptr;
    // ERR_EXISTS still hands out the existing cache, with a reference of its own. The caller has
    // to release it just as after a create that returned 0.
    EXPECT_EQ(orv_gen_cache_create(0, ORV_GEN_CACHE_ID_TEST_A, ORV_GEN_CACHE_PARTITION_TEST_1, 4, &ops_, &b),
              ORV_GEN_CACHE_ERR_EXISTS);
    EXPECT_EQ(b, a);
    EXPECT_EQ(a->cache_refcnt.load(), 2);
    orv_gen_cache_release(b);
    EXPECT_EQ(orv_gen_cache_get_by_id(ORV_GEN_CACHE_ID_TEST_A), a);
    orv_gen_cache_release(a);
    // Both references are gone, so the fixture must not find the cache in its list and release it
    // again.
    caches_.clear();
    EXPECT_EQ(orv_gen_cache_get_by_id(ORV_GEN_CACHE_ID_TEST_A), nullptr);
}

TEST_F(GenCacheTest, ConcurrentCreatesOfOneIdShareOneCache)
{
    orv_gen_cache_t *got[8] = {};
    orv_status_t rc[8] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&, i] {
            rc[i] = orv_gen_cache_create(0, ORV_GEN_CACHE_ID_TEST_B, ORV_GEN_CACHE_PARTITION_TEST_1, 4, &ops_, &got[i]);
        });
    for (auto &t : threads)
        t.join();
    int created = 0;
    for (int i = 0; i < 8; i++) {
        EXPECT_TRUE(rc[i] == 0 || rc[i] == ORV_GEN_CACHE_ERR_EXISTS) << rc[i];
        created += rc[i] == 0;
        EXPECT_EQ(got[i], got[0]);
    }
    // Whatever the order, one create builds the cache and the other seven find it, all with the
    // same pointer and one reference each.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(got[0]->cache_refcnt.load(), 8);
    for (auto *c : got)
        caches_.push_back(c);
}

TEST_F(GenCacheTest, BadCreateArguments)
{
    orv_gen_cache_ops_t zero_item = ops_;
    zero_item.item_size = 0;
    struct {
        orv_uint32_t flags;
        orv_gen_cache_id_t id;
        orv_gen_cache_partition_id_t pid;
        orv_uint32_t nbuckets;
        const orv_gen_cache_ops_t *ops;
        orv_status_t want;
    } cases[] = {
        {0, 99, 1008, 4, &ops_, ORV_GEN_CACHE_ERR_BAD_CACHE_ID},
        {0, 111, 1012, 4, &ops_, ORV_GEN_CACHE_ERR_BAD_PARTITION_ID},
        {0x8, 111, 1008, 4, &ops_, ORV_E_INVAL},
        {0, 111, 1008, 0, &ops_, ORV_E_INVAL},
        {0, 111, 1008, 4, &zero_item, ORV_E_INVAL},
    };
    for (const auto &k : cases) {
        // Starts as a non-null value to show that a failing create sets its output to null.
        orv_gen_cache_t *c = (orv_gen_cache_t *)1;
        EXPECT_EQ(orv_gen_cache_create(k.flags, k.id, k.pid, k.nbuckets, k.ops, &c), k.want);
        EXPECT_EQ(c, nullptr);
    }
    EXPECT_EQ(orv_gen_cache_get_by_id(111), nullptr);
    // A refused create must not leave the charge for its buckets in the partition.
    EXPECT_EQ(part()->gcp_consumed_buckets, 0u);
}

TEST_P(GenCacheKinds, AShuttingDownCacheRefusesNewWorkWith13109)
{
    orv_gen_cache_t *c = make(8, GetParam());
    orv_gen_cache_ent_t *ent = get(c, 1);
    orv_gen_cache_partition_lock_by_partition(c->cache_partition);
    // Set by hand under the mutex, so that the refusals can be seen one call at a time without a
    // real destroy running.
    c->flags |= ORV_GEN_CACHE_FLAG_SHUTTING_DOWN;
    orv_gen_cache_partition_unlock_by_partition(c->cache_partition);
    orv_uint64_t key = 1;
    orv_gen_cache_res_t res;
    orv_gen_cache_op_res_t r;
    EXPECT_EQ(orv_gen_cache_ent_lookup(c, 0, 0, &key, &res), ORV_GEN_CACHE_ERR_SHUTTING_DOWN);
    EXPECT_EQ(orv_gen_cache_ent_get(c, 0, nullptr, nullptr, 0, &key, &res), ORV_GEN_CACHE_ERR_SHUTTING_DOWN);
    EXPECT_EQ(orv_gen_cache_ent_lock(ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &r),
              ORV_GEN_CACHE_ERR_SHUTTING_DOWN);
    EXPECT_EQ(orv_gen_cache_ent_lock_try(ent, 0), ORV_GEN_CACHE_ERR_SHUTTING_DOWN);
    EXPECT_EQ(orv_gen_cache_ent_reload(ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &r),
              ORV_GEN_CACHE_ERR_SHUTTING_DOWN);
    orv_gen_cache_partition_lock_by_partition(c->cache_partition);
    // Has to be cleared again, because the cache is not really going away: the release below and
    // the fixture's own still have to work as usual.
    c->flags &= ~ORV_GEN_CACHE_FLAG_SHUTTING_DOWN;
    orv_gen_cache_partition_unlock_by_partition(c->cache_partition);
    orv_gen_cache_ent_release(ent);
}

int quiesce_rounds;
void count_quiesce() { quiesce_rounds++; }

/* The user's release of c, the fixture's list of caches cleared with it,
 * its destroy's quiesce waits counted in quiesce_rounds instead of slept:
 * what the release logged. */
std::string release_counting_quiesces(orv_gen_cache_t *c, std::vector<orv_gen_cache_t *> &caches)
{
    // The delay is a process-wide hook, so it is put back before returning. A destroy that meets
    // references calls it between its rounds.
    auto saved = orv_gen_cache_quiesce_delay_proc;
    orv_gen_cache_quiesce_delay_proc = count_quiesce;
    quiesce_rounds = 0;
    std::string log = orv_test_logged([&] {
        orv_gen_cache_release(c);
        caches.clear();
    });
    orv_gen_cache_quiesce_delay_proc = saved;
    return log;
}

TEST_F(GenCacheTest, DestroyWithAReferencedEntryWarnsWaitsAndUnhashesIt)
{
    orv_gen_cache_t *c = make();
    orv_gen_cache_ent_t *kept = get(c, 1);
    // Unreferenced, so the destroy frees this one itself and only the kept entry becomes an
    // orphan.
    orv_gen_cache_ent_release(get(c, 2));
    std::string log = release_counting_quiesces(c, caches_);
    EXPECT_EQ(quiesce_rounds, 3);
    EXPECT_NE(log.find("unexpectedly referenced entry"), std::string::npos) << log;
    EXPECT_NE(log.find("delaying (1)"), std::string::npos) << log;
    EXPECT_NE(log.find("has refcnt 1 in cache"), std::string::npos) << log;
    EXPECT_EQ(part()->gcp_ents_cur, 0u) << "the entry's charge left with its cache";
    EXPECT_EQ(orv_gen_cache_get_by_id(ORV_GEN_CACHE_ID_TEST_A), nullptr);
    /* Unhashed and left to its holder, in memory the cache keeps until
     * the holder's last release, which frees it and ends the destroy. */
    EXPECT_EQ(c->orphan_ents, 1u);
    // A second reference shows that the release returns false while others remain and true only
    // for the one that frees the entry.
    orv_gen_cache_ent_reference(kept);
    EXPECT_FALSE(orv_gen_cache_ent_release(kept));
    log = orv_test_logged([&] { EXPECT_TRUE(orv_gen_cache_ent_release(kept)); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(part()->gcp_ents_cur, 0u);
}

/* The cache went while one holder had the entry locked and another waited
 * for the lock: the unlock hands the lock on without touching the cache's
 * count (it is 0) or starting a reload, and only the last holder's release
 * ends the destroy. */
TEST_F(GenCacheTest, UnlockOfAnEntryOfADestroyedCacheAnswersItsWaiterAndFreesItOnce)
{
    struct {
        bool invalidate;
        orv_status_t waiter_gets;
    } cases[] = {{false, 0}, {true, ORV_GEN_CACHE_ERR_SHUTTING_DOWN}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.invalidate ? "invalidated" : "valid");
        orv_gen_cache_t *c = make();
        orv_gen_cache_ent_t *ent = get(c, 1);
        lock(ent);
        orv_gen_cache_ent_reference(ent); /* the waiter's own reference */
        orv_gen_cache_op_res_t r2;
        tc_catch<orv_gen_cache_op_res_t> caught;
        // Queued behind the lock taken above. The queue has to survive the destroy that follows,
        // as nothing else would answer this waiter.
        ASSERT_EQ(orv_gen_cache_ent_lock(ent, 0, nullptr, nullptr, &caught, nullptr,
                                         tc_catch<orv_gen_cache_op_res_t>::cb, &r2),
                  ORV_E_IN_PROGRESS);
        (void)release_counting_quiesces(c, caches_);
        ASSERT_EQ(c->orphan_ents, 1u);
        ASSERT_EQ(c->cache_refcnt.load(), 0);
        // An invalid entry needs a reload before a grant. The destroyed cache cannot start one, so
        // the waiter is told SHUTTING_DOWN instead of being given the lock.
        if (k.invalidate)
            orv_gen_cache_ent_invalidate(ent);
        // Drops the first holder's reference along with the lock; the waiter's own reference keeps
        // the entry, and so the cache's memory, for the checks below.
        std::string log = orv_test_logged([&] { orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE); });
        EXPECT_EQ(log, "");
        ASSERT_TRUE(caught.wait());
        EXPECT_EQ(caught.seen.status, k.waiter_gets);
        EXPECT_EQ(tc.reloads, 0);
        EXPECT_EQ(c->cache_refcnt.load(), 0) << "no second destroy queued";
        EXPECT_EQ(c->orphan_ents, 1u);
        log = orv_test_logged([&] {
            // A waiter that was granted the lock gives back lock and reference together; a refused
            // one has only its reference. Either way this is the last one, so c is not used again.
            if (k.waiter_gets == ORV_OK)
                orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
            else
                EXPECT_TRUE(orv_gen_cache_ent_release(ent));
        });
        EXPECT_EQ(log, "");
        EXPECT_EQ(part()->gcp_ents_cur, 0u);
    }
}

TEST_F(GenCacheTest, DeprecateAllMeeting13123And13119Gives13119)
{
    orv_gen_cache_t *a = make(); /* allows deprecation */
    // Static so that it outlives the test body, since this cache is released later through
    // caches_.
    static orv_gen_cache_ops_t ops_b;
    ops_b = ops_;
    orv_gen_cache_t *b = nullptr;
    // Created without the deprecate flag, so a request to deprecate this cache by its id is
    // refused.
    ASSERT_EQ(orv_gen_cache_create(0, ORV_GEN_CACHE_ID_TEST_B, ORV_GEN_CACHE_PARTITION_TEST_1, 4, &ops_b, &b), 0u);
    caches_.push_back(b);
    orv_gen_cache_ent_t *kept = get(a, 1);
    orv_gen_cache_ent_release(get(a, 2));
    EXPECT_EQ(orv_gen_cache_debug_deprecate(ORV_GEN_CACHE_ID_TEST_B), ORV_GEN_CACHE_ERR_DEBUG_OP);
    // Id 1 stands for all caches. The pass meets both a cache that refuses and one with a
    // referenced entry, and reports the second, after freeing the entry of key 2 that nobody held.
    EXPECT_EQ(orv_gen_cache_debug_deprecate(1), ORV_GEN_CACHE_ERR_DEPRECATE_ALL);
    EXPECT_EQ(a->entries, 1u);
    EXPECT_EQ(orv_gen_cache_debug_deprecate(ORV_GEN_CACHE_ID_TEST_C), ORV_E_NOT_FOUND);
    orv_gen_cache_ent_release(kept);
    // Succeeds although the second cache still does not allow it: in the form for all caches such
    // a cache is passed over.
    EXPECT_EQ(orv_gen_cache_debug_deprecate(1), 0u);

    orv_gen_cache_bucket_lengths_t bl;
    EXPECT_EQ(orv_gen_cache_debug_get_bucket_lengths("no such cache", &bl), ORV_E_NOT_FOUND);
    // The output is nulled on failure, so a caller may test it before freeing.
    EXPECT_EQ(bl.lengths, nullptr);
    EXPECT_EQ(orv_gen_cache_dump_contents_by_id(ORV_GEN_CACHE_ID_TEST_A), 1u);
}

/* Entries whose dynamic size their scrub takes back, all in one bucket. */
void value_sized(orv_gen_cache_ent_t *ent)
{
    // A value of 7 gives 700 bytes. The size follows the item's current value, so it changes
    // whenever the item does.
    orv_gen_cache_ent_dyn_size_set(ent, (orv_uint64_t)((tc_item *)orv_gen_cache_ent_item(ent))->value * 100, 0);
}
// With the value at 0 the next size report is 0, so scrubbing an entry takes its dynamic bytes off
// the partition in the middle of a removal.
void value_scrub(orv_gen_cache_ent_t *ent) { ((tc_item *)orv_gen_cache_ent_item(ent))->value = 0; }

/* Emptying a cache over its partition's limit: the first removal's size
 * change must not start an eviction that frees the entries the walk over
 * the buckets comes to next. */
TEST_F(GenCacheTest, EmptyingACacheOverItsLimitRemovesEachEntryOnce)
{
    struct {
        const char *name;
        bool deprecate;
    } cases[] = {{"deprecate", true}, {"last release", false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ops_ = tc_ops();
        ops_.dyn_size_update = value_sized;
        ops_.scrub = value_scrub;
        // One bucket puts all six entries on a single chain, where an eviction during the walk
        // would free the very entry the walk goes to next.
        orv_gen_cache_t *c = make(1, ORV_GEN_CACHE_CREATE_DEPRECATE | ORV_GEN_CACHE_CREATE_DYN_SIZES);
        for (orv_uint64_t key = 1; key <= 6; key++)
            orv_gen_cache_ent_release(get(c, key));
        ASSERT_EQ(c->entries, 6u);
        orv_gen_cache_partition_t *p = part();
        orv_gen_cache_partition_lock_by_partition(p);
        // Lowered only once the entries are in and released, so the first size change during the
        // removal finds the partition over its limit.
        p->gcp_size = 1;
        orv_gen_cache_partition_unlock_by_partition(p);
        std::string log = orv_test_logged([&] {
            if (k.deprecate) {
                EXPECT_EQ(orv_gen_cache_debug_deprecate(ORV_GEN_CACHE_ID_TEST_A), 0u);
                EXPECT_EQ(c->entries, 0u);
            }
            orv_gen_cache_release(c);
            caches_.clear();
            // The destroy may end on another thread, so the partition is read only after it is
            // over.
            wait_caches_gone();
        });
        EXPECT_EQ(log.find("GC_ASSERT"), std::string::npos) << log;
        orv_gen_cache_partition_lock_by_partition(p);
        // An entry removed twice would be taken off twice, so these have to come out at exactly
        // zero.
        EXPECT_EQ(p->gcp_ents_cur, 0u);
        EXPECT_EQ(p->gcp_consumed_ents_dyn, 0u);
        EXPECT_EQ(p->gcp_consumed_ents_slab, 0u);
        EXPECT_EQ(p->gcp_flags & ORV_GEN_CACHE_PARTITION_FLAG_EVICTING, 0u);
        p->gcp_size = 1 << 20;
        orv_gen_cache_partition_unlock_by_partition(p);
    }
}

/* An entry left to its holder by its cache's destroy has given its charge
 * back; a size it reports at its unlock is charged to nothing. */
TEST_F(GenCacheTest, AnOrphanedEntrysUnlockChargesNothingToThePartition)
{
    ops_.dyn_size_update = value_sized;
    ops_.scrub = value_scrub;
    orv_gen_cache_partition_t *p = part();
    // Taken before the cache exists, so the final comparison shows that buckets, slabs and entries
    // have all been given back.
    const orv_gen_cache_bytecount_t before = orv_gen_cache_partition_consumed_current(p);
    orv_gen_cache_t *c = make(8, ORV_GEN_CACHE_CREATE_DEPRECATE | ORV_GEN_CACHE_CREATE_DYN_SIZES);
    orv_gen_cache_ent_t *ent = get(c, 1);
    lock(ent);
    (void)release_counting_quiesces(c, caches_);
    ASSERT_EQ(c->orphan_ents, 1u);
    ((tc_item *)orv_gen_cache_ent_item(ent))->value = 7;
    std::string log = orv_test_logged([&] {
        // The unlock is where the size op runs again and would report 7 * 100 = 700 bytes. The
        // reference is kept, so the release after it is a separate step.
        orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_FALSE);
        EXPECT_TRUE(orv_gen_cache_ent_release(ent)); /* the last holder ends the destroy */
    });
    EXPECT_EQ(log.find("GC_ASSERT"), std::string::npos) << log;
    orv_gen_cache_partition_lock_by_partition(p);
    EXPECT_EQ(p->gcp_ents_cur, 0u);
    EXPECT_EQ(p->gcp_consumed_ents_dyn, 0u);
    EXPECT_EQ(p->gcp_consumed_ents_slab, 0u);
    EXPECT_EQ(orv_gen_cache_partition_consumed_current(p), before);
    orv_gen_cache_partition_unlock_by_partition(p);
}

/* Holds a destroy's finish inside the cache's shutdown list until opened. */
struct finish_gate {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, open = false;
    // Runs on the thread that finishes the destroy. It first tells the test that it got there,
    // then waits for let_go(), but for ten seconds at most, so a failed test cannot block the
    // worker for good.
    static void hold(void *arg)
    {
        auto *g = (finish_gate *)arg;
        std::unique_lock<std::mutex> l(g->mu);
        g->held = true;
        g->cv.notify_all();
        g->cv.wait_for(l, std::chrono::seconds(10), [&] { return g->open; });
    }
    // Returns false if the finish has not reached the gate within ten seconds.
    bool wait_held()
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return held; });
    }
    void let_go()
    {
        std::lock_guard<std::mutex> g(mu);
        open = true;
        cv.notify_all();
    }
};

/* The last holder of an orphaned entry lets go under the partition mutex,
 * so the destroy finishes on the worker pool; the cache keeps its module
 * use until that finish ends. With the user's own use gone first, the
 * finish's drop is the module's last stop, run on the pool's worker. */
TEST_F(GenCacheTest, ADestroyFinishedOnTheWorkerPoolHoldsItsUseToItsEnd)
{
    orv_gen_cache_t *c = make();
    orv_gen_cache_ent_t *ent = get(c, 1);
    lock(ent);
    (void)release_counting_quiesces(c, caches_);
    ASSERT_EQ(c->orphan_ents, 1u);
    finish_gate gate;
    // Added after the release, which works because the orphan has put off the finish. The finish
    // then runs this list and stops in the gate.
    ASSERT_EQ(orv_shutdown_proc(c->shutdown_list, nullptr, finish_gate::hold, &gate), ORV_OK);
    // Drops the last reference and with it sets off the finish on the pool.
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
    ASSERT_TRUE(gate.wait_held());
    EXPECT_FALSE(caches_gone()) << "the finish on the pool still holds the cache's use";
    // Gives up the user's own use, leaving the cache's as the last one. The module has to stay up
    // until the gate opens.
    orv_gen_cache_shutdown();
    EXPECT_TRUE(orv_gen_cache_is_initted()) << "the cache's use keeps the module";
    gate.let_go();
    for (int i = 0; i < 10000 && orv_gen_cache_is_initted(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(orv_gen_cache_is_initted()) << "the finish's drop did not stop the module";
    /* A start waits on the module lock for that stop to end. */
    std::promise<orv_status_t> started;
    std::future<orv_status_t> start = started.get_future();
    // Detached rather than joined: if the start never returned, a join would hang the test along
    // with it.
    std::thread([&started] { started.set_value(orv_gen_cache_init()); }).detach();
    if (start.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        /* The worker waits for itself holding the module locks: nothing
         * later in this process can start or stop them. */
        ADD_FAILURE() << "the module's last stop on a pool worker never ended";
        abort();
    }
    ASSERT_EQ(start.get(), 0u);
    EXPECT_EQ(module_uses(), 1u) << "a fresh start: the stop ran";
    // The fixture's idea of the module's uses is brought up to date after the restart, and the
    // partition gets its test size again.
    uses_ = module_uses();
    orv_gen_cache_partition_set(ORV_GEN_CACHE_PARTITION_TEST_1, 1 << 20, 1);
}

TEST_F(GenCacheTest, DatasetShowsReclaimableCountersRightAfterAZero)
{
    orv_gen_cache_t *c = make();
    orv_gen_cache_ent_release(get(c, 1));
    orv_gen_cache_partition_lock_by_partition(c->cache_partition);
    // Zeroing clears the collected counters only. The entry is still cached and idle, so the
    // marshalled copy has to show it, with its memory, from the cache's live fields. The mutex is
    // held across both steps so that nothing changes between them.
    orv_gen_cache_stat_t_zero(c, sizeof(orv_gen_cache_stat_t));
    EXPECT_EQ(c->stats.num_gets, 0u);
    orv_gen_cache_stat_t out;
    orv_gen_cache_stat_t_marshall_wrapper(c, &out);
    orv_gen_cache_partition_unlock_by_partition(c->cache_partition);
    EXPECT_EQ(out.reclaimable_ents, 1u);
    EXPECT_EQ(out.reclaimable_mem, c->reclaimable_mem);
    EXPECT_GT(out.reclaimable_mem, 0u);
    EXPECT_EQ(out.cache_id, ORV_GEN_CACHE_ID_TEST_A);
    EXPECT_EQ(out.nbuckets, 8u);
}

TEST_F(GenCacheTest, ReclaimCallbackFreesUnreferencedEntries)
{
    orv_gen_cache_t *c = make();
    for (orv_uint64_t k = 1; k <= 4; k++)
        orv_gen_cache_ent_release(get(c, k));
    // A request this small is met by part of the four idle entries, so the test asks only that
    // some memory came back and some entry went.
    size_t got = orv_gen_cache_reclaim_mem(nullptr, 1, 1);
    EXPECT_GT(got, 0u);
    EXPECT_LT(c->entries, 4u);
}

TEST_P(GenCacheKinds, GetAskingTheLockOfAMissingKeyLoadsUnlockedAndALockWaitsForTheLoad)
{
    orv_gen_cache_t *c = make(8, GetParam());
    tc.mode = tc_mode::later;
    orv_uint64_t key = 3;
    orv_gen_cache_res_t res;
    // Asks for the lock, but the key has to be loaded first, so the caller gets a loading entry
    // with lockstate 0 and has to ask again.
    ASSERT_EQ(orv_gen_cache_ent_get(c, 0, nullptr, nullptr, 1, &key, &res), 0u);
    EXPECT_EQ(res.lockstate, 0);
    orv_gen_cache_ent_t *ent = res.ent;
    EXPECT_TRUE(ent->flags & ORV_GEN_CACHE_ENT_LOADING);
    tc_catch<orv_gen_cache_op_res_t> caught;
    orv_gen_cache_op_res_t lr;
    EXPECT_EQ(orv_gen_cache_ent_lock(ent, 0, nullptr, nullptr, &caught, nullptr, tc_catch<orv_gen_cache_op_res_t>::cb,
                                     &lr),
              ORV_E_IN_PROGRESS);
    // The request is queued behind the load, not granted early, so nobody can hold the lock over
    // an item that is not filled yet.
    EXPECT_FALSE(ent->flags & ORV_GEN_CACHE_ENT_LOCKED);
    tc_complete_pending();
    ASSERT_TRUE(caught.wait());
    EXPECT_EQ(caught.seen.status, 0u);
    EXPECT_EQ(((tc_item *)orv_gen_cache_ent_item(ent))->value, 1) << "granted after the load";
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
}

TEST_P(GenCacheKinds, LastReleaseOfADirtyValidEntryLogsAndPinsIt)
{
    orv_gen_cache_t *c = make(8, GetParam());
    orv_gen_cache_ent_t *ent = get(c, 1);
    lock(ent);
    std::string log = orv_test_logged([&] { orv_gen_cache_ent_unlock(ent, ORV_TRUE, ORV_TRUE); });
    EXPECT_NE(log.find("dirty cache entry"), std::string::npos) << log;
    EXPECT_NE(log.find("released in cache test_a while dirty"), std::string::npos) << log;
    // Freeing a dirty entry would lose its changes, so the last release raises the count to 10000
    // instead, and the entry stays in the cache.
    EXPECT_EQ(ent->refcnt, 10000);
    EXPECT_EQ(c->entries, 1u);
    /* Take the pin back so that the cache goes cleanly. */
    orv_gen_cache_partition_lock_by_partition(c->cache_partition);
    // The flag goes first, or giving back the references would meet a dirty entry once more. The
    // release below then takes off all 10000 at once.
    ent->flags &= ~ORV_GEN_CACHE_ENT_DIRTY;
    orv_gen_cache_partition_unlock_by_partition(c->cache_partition);
    _orv_gen_cache_ent_release(ent, ORV_FALSE, ORV_FALSE, ORV_FALSE, 10000, __FILE__, __LINE__);
}

TEST_P(GenCacheKinds, InvalidatedEntryStaysWithItsHoldersAndGoesWithTheLast)
{
    orv_gen_cache_t *c = make(8, GetParam());
    orv_gen_cache_ent_t *a = get(c, 1);
    orv_gen_cache_ent_t *b = get(c, 1);
    // Both pointers are the same entry, so invalidating it through one is seen through the other.
    orv_gen_cache_ent_invalidate(a);
    EXPECT_FALSE(orv_gen_cache_ent_is_valid(b));
    // The lock is free, but an invalid entry needs a reload first, and a trylock does not wait for
    // one.
    EXPECT_EQ(orv_gen_cache_ent_lock_try(b, 0), ORV_GEN_CACHE_ERR_WOULD_BLOCK);
    orv_gen_cache_ent_release(a);
    EXPECT_EQ(c->entries, 1u);
    orv_gen_cache_ent_release(b);
    // An invalid entry is not kept for reuse: the last release removes it, and so the next get has
    // to load again.
    EXPECT_EQ(c->entries, 0u);
    orv_gen_cache_ent_release(get(c, 1));
    EXPECT_EQ(tc.loads, 2) << "a get loads the key afresh";
}

TEST_P(GenCacheKinds, AnEntryReferencedOnlyByLookupsKeepsItsLruPlace)
{
    orv_gen_cache_t *c = make(8, GetParam());
    orv_gen_cache_ent_t *e[3];
    for (int i = 0; i < 3; i++) {
        e[i] = get(c, (orv_uint64_t)i + 1);
        orv_gen_cache_ent_release(e[i]);
    }
    orv_uint64_t key = 1;
    orv_gen_cache_res_t res;
    ASSERT_EQ(orv_gen_cache_ent_lookup(c, 0, 0, &key, &res), 0u);
    orv_gen_cache_ent_release(res.ent);
    // The lookup and its release leave key 1 at the head, the next to be evicted. The get below
    // moves it to the tail.
    EXPECT_EQ(part()->gcp_lru_head, e[0]);
    ASSERT_EQ(orv_gen_cache_ent_get(c, 0, nullptr, nullptr, 0, &key, &res), 0u);
    orv_gen_cache_ent_release(res.ent);
    EXPECT_EQ(part()->gcp_lru_tail, e[0]) << "a get refreshes it";
}

TEST_P(GenCacheKinds, HitAndReleaseKeepTheLruOrderOfAMoveToTheTail)
{
    orv_gen_cache_t *c = make(8, GetParam());
    orv_gen_cache_ent_t *e[3];
    for (int i = 0; i < 3; i++) {
        e[i] = get(c, (orv_uint64_t)i + 1);
        orv_gen_cache_ent_release(e[i]);
    }
    /* The tail entry stays where it is; a middle one moves behind it. */
    for (int i : {2, 1, 1}) {
        orv_gen_cache_ent_t *again = get(c, (orv_uint64_t)i + 1);
        ASSERT_EQ(again, e[i]);
        orv_gen_cache_ent_release(again);
        EXPECT_EQ(part()->gcp_lru_tail, e[i]);
    }
    // The order began as e[0], e[1], e[2]. The get of e[2] left it alone and the first get of e[1]
    // made it e[0], e[2], e[1]; the links are checked in both directions.
    EXPECT_EQ(part()->gcp_lru_head, e[0]);
    EXPECT_EQ(e[0]->lru_next, e[2]);
    EXPECT_EQ(e[2]->lru_next, e[1]);
    EXPECT_EQ(e[1]->lru_prev, e[2]);
    EXPECT_EQ(e[1]->lru_next, nullptr);
    /* The head moves too: its successor becomes the head. */
    orv_gen_cache_ent_t *head = get(c, 1);
    ASSERT_EQ(head, e[0]);
    orv_gen_cache_ent_release(head);
    // The list is now e[2], e[1], e[0], and the new head must have lost its back link.
    EXPECT_EQ(part()->gcp_lru_head, e[2]);
    EXPECT_EQ(e[2]->lru_prev, nullptr);
    EXPECT_EQ(e[1]->lru_next, e[0]);
    EXPECT_EQ(e[0]->lru_prev, e[1]);
    EXPECT_EQ(e[0]->lru_next, nullptr);
    EXPECT_EQ(part()->gcp_lru_tail, e[0]);
}

/* Entries sit in bucket hash % count, for counts of every shape and hashes
 * across the 32-bit range (the fixture's hash is key * 2654435761). */
TEST_F(GenCacheTest, EntryBucketIsTheHashModuloTheBucketCount)
{
    // Only two of these counts are powers of two, so taking the low bits of the hash would not
    // pass for the remainder.
    for (orv_uint32_t nbuckets : {2u, 3u, 7u, 1000u, 4096u, 65521u}) {
        orv_gen_cache_t *c = make(nbuckets);
        for (orv_uint64_t key : {1ull, 2ull, 3ull, 1617ull, 0x7fffffffull, 0xfffffffeull, 0xffffffffull}) {
            orv_gen_cache_ent_t *ent = get(c, key);
            ASSERT_NE(ent, nullptr);
            // The product is 64 bits wide and the cast keeps its low 32. Key 3 gives 7963307283,
            // cut to 3668339987, which is bucket 4 of 7 and bucket 987 of 1000.
            EXPECT_EQ(ent->bucket, (orv_uint32_t)(key * 2654435761u) % nbuckets) << nbuckets << " " << key;
            orv_gen_cache_ent_release(ent);
        }
        orv_gen_cache_release(c);
        caches_.clear();
        // The next round creates a cache with the same id, so this one has to be gone completely.
        wait_caches_gone();
    }
}

TEST_F(GenCacheTest, StatisticsDatasetOnlyWithStatistics)
{
    struct {
        orv_uint32_t flags;
        orv_status_t read;
    } cases[] = {{ORV_GEN_CACHE_CREATE_DEPRECATE, 0}, {ORV_GEN_CACHE_CREATE_NO_STATS, ORV_E_NOT_FOUND}};
    for (const auto &k : cases) {
        orv_gen_cache_t *c = make(4, k.flags);
        orv_gen_cache_ent_release(get(c, 1));
        void *data = nullptr;
        orv_rpc_arrdim_t size = 0;
        EXPECT_EQ(orv_debug_data_read(0, "gen_cache_stats.test_a", &data, &size), k.read) << k.flags;
        if (data != nullptr) {
            ASSERT_EQ(size, sizeof(orv_gen_cache_stat_t));
            auto *st = (orv_gen_cache_stat_t *)data;
            EXPECT_EQ(st->num_gets, 1u);
            EXPECT_EQ(st->load_io.successful, 1u);
            // The reader owns the copy it was given and frees it with the size it was told.
            orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
        } else {
            /* Hits, misses and fast-path locks count nothing either. */
            orv_gen_cache_ent_t *ent = get(c, 1);
            orv_gen_cache_op_res_t lr;
            ASSERT_EQ(orv_gen_cache_ent_lock(ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &lr), 0u);
            orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
            orv_uint64_t missing = 9;
            orv_gen_cache_res_t res;
            EXPECT_EQ(orv_gen_cache_ent_lookup(c, 0, 0, &missing, &res), ORV_GEN_CACHE_ERR_LOOKUP_MISS);
            const orv_gen_cache_stat_t &st = c->stats;
            // The struct is there in a cache without statistics too, and each counter in it has to
            // stay at 0 after a load, a hit, a miss and a lock.
            for (orv_uint64_t v : {st.load_io.started, st.num_gets, st.num_lookups, st.num_misses,
                                   st.num_bucket_scans, st.num_bucket_elem_scans, st.lock_fastpath})
                EXPECT_EQ(v, 0u);
        }
        orv_gen_cache_release(c);
        caches_.clear();
        wait_caches_gone();
    }
    void *data = nullptr;
    orv_rpc_arrdim_t size = 0;
    // The dataset goes with its cache, also for the kind that had one.
    EXPECT_EQ(orv_debug_data_read(0, "gen_cache_stats.test_a", &data, &size), ORV_E_NOT_FOUND);
}

void tc_print(orv_gen_cache_ent_t *ent) { orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "entry %d\n", ((tc_item *)orv_gen_cache_ent_item(ent))->value); }

TEST_F(GenCacheTest, BucketLengthsAndDump)
{
    ops_.print_entry = tc_print;
    orv_gen_cache_t *c = make(1);
    for (orv_uint64_t k = 1; k <= 3; k++)
        orv_gen_cache_ent_release(get(c, k));
    orv_gen_cache_bucket_lengths_t bl;
    ASSERT_EQ(orv_debug_gen_cache_get_bucket_lengths_proc("test_a", &bl), 0u);
    // One 4-byte length per bucket, so a single bucket gives 4 bytes, and its length is 3 because
    // all three keys share it.
    ASSERT_EQ(bl.nbytes, 4u);
    EXPECT_EQ(bl.lengths[0], 3u);
    // The lengths array belongs to the caller.
    orv_free(bl.lengths, bl.nbytes, ORV_MEM_POOL_ID__ORV_MAIN);
    std::string log = orv_test_logged([&] { EXPECT_EQ(orv_gen_cache_dump_contents_by_id(ORV_GEN_CACHE_ID_TEST_A), 0u); });
    EXPECT_NE(log.find("3 entries found"), std::string::npos) << log;
    EXPECT_EQ(orv_gen_cache_dump_contents_by_id(ORV_GEN_CACHE_ID_TEST_B), ORV_E_NOT_FOUND);
}

TEST_F(GenCacheTest, ResetNamesCachesStillPublished)
{
    // Left in place on purpose: the reset has to name it by id and name and count it.
    make();
    std::string log = orv_test_logged([] { orv_gen_cache_reset(nullptr); });
    EXPECT_NE(log.find("cache 111(test_a) still exists!"), std::string::npos) << log;
    EXPECT_NE(log.find("not all caches were destroyed (n=1)"), std::string::npos) << log;
}

TEST_F(GenCacheTest, CreateUnwindsWhenAnyAllocationFails)
{
    // Fails the first allocation, then the second and so on, until a create gets through without
    // reaching the failing one. Each failure point of the create is visited in turn this way.
    for (unsigned n = 1;; n++) {
        orv_gen_cache_t *c = nullptr;
        orv_status_t rc;
        {
            // The inner scope ends the induced failure before the checks and the release run.
            orv_test_mem_fail_at fail(n);
            rc = orv_gen_cache_create(0, ORV_GEN_CACHE_ID_TEST_A, ORV_GEN_CACHE_PARTITION_TEST_1, 8, &ops_, &c);
        }
        if (rc == 0) {
            // Success at n = 1 would mean that no allocation was ever failed and the unwinding was
            // not tested.
            EXPECT_GT(n, 1u);
            orv_gen_cache_release(c);
            break;
        }
        EXPECT_EQ(c, nullptr) << n;
        EXPECT_EQ(orv_gen_cache_get_by_id(ORV_GEN_CACHE_ID_TEST_A), nullptr) << n;
        // Stops the loop if creates keep failing for some other reason.
        ASSERT_LT(n, 200u);
    }
    // Neither the failed creates nor the one that worked may leave a charge behind.
    EXPECT_EQ(part()->gcp_consumed_buckets, 0u);
    EXPECT_EQ(part()->gcp_slab, 0u);
}

TEST(GenCacheModule, OptionsReachTheModule)
{
    orv_getopt_auto_t a{};
    a.gen_cache_auto_opts.max_bytes = 1 << 22;
    a.gen_cache_auto_opts.mem_limit_enforcement = 0;
    // The options have to be applied before the init, which sizes partition 1000 from them: 1 <<
    // 22 is 4194304 bytes.
    orv_getopt_gen_cache_apply_auto(&a);
    EXPECT_EQ(orv_gen_cache_auto_opts.max_bytes, 1u << 22);
    EXPECT_EQ(orv_gen_cache_mem_limit_enforcement, 0u);
    ASSERT_EQ(orv_gen_cache_init(), 0u);
    EXPECT_EQ(orv_gen_cache_partition_get_by_id(1000)->gcp_size, 1u << 22);
    orv_gen_cache_shutdown();
    // These settings are global to the process, so the test puts back no size limit and
    // enforcement on for the tests after it.
    a.gen_cache_auto_opts = {0, 1};
    orv_getopt_gen_cache_apply_auto(&a);
    orv_gen_cache_set_mem_limit_enforce(orv_gen_cache_get_mem_limit_enforce_default());
    EXPECT_EQ(orv_gen_cache_mem_limit_enforcement, 1u);
}

TEST(GenCacheModule, PartitionSizesBeforeTheModuleHasAUser)
{
    ASSERT_FALSE(orv_gen_cache_check_initted());
    orv_gen_cache_partition_t *p1005 = orv_gen_cache_partition_get_by_id(1005);
    orv_uint64_t before = p1005->gcp_size;
    // Without a user of the module a size for partition 1005 is ignored, while the one for
    // partition 1000 below is kept and takes effect at the next init.
    orv_gen_cache_partition_set(1005, 12345, 1);
    EXPECT_EQ(p1005->gcp_size, before);
    orv_gen_cache_partition_set(1000, 65536, 1);
    ASSERT_EQ(orv_gen_cache_init(), 0u);
    EXPECT_EQ(orv_gen_cache_partition_get_by_id(1000)->gcp_size, 65536u);
    orv_gen_cache_shutdown();
    // Undoes what the call for partition 1000 left behind, so later starts do not inherit 65536.
    orv_gen_cache_partition_set(1000, 0x80000, 1);
    orv_gen_cache_auto_opts.max_bytes = 0;
}

/* ---- many threads ---- */

TEST_P(GenCacheKinds, StressGetsLocksReloadsReleasesAndEvictions)
{
    ops_.freelist_initial = 0;
    orv_gen_cache_t *c = make(16, GetParam());
    /* Room for a few dozen entries, so evictions run all the time. */
    orv_gen_cache_partition_set(ORV_GEN_CACHE_PARTITION_TEST_1, 40 * (c->ent_size_alloc + 16) + 16 * 8, 1);
    std::atomic<bool> stop{false};
    // Loads finish only through this thread, and lockers wait for them. The pass after the loop
    // picks up what was queued between the last round and the stop.
    std::thread completer([&] {
        while (!stop)
            tc_complete_pending();
        tc_complete_pending();
    });
    tc.mode = tc_mode::later;
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; t++) {
        threads.emplace_back([&, t] {
            // Seeded with the thread's number, so each thread draws the same random sequence in
            // each run; only the interleaving differs.
            std::mt19937 rng(t);
            for (int i = 0; i < 300; i++) {
                orv_uint64_t key = rng() % 64;
                orv_gen_cache_res_t res;
                orv_status_t rc =
                    orv_gen_cache_ent_get(c, ORV_GEN_CACHE_GET_NO_ENFORCE, nullptr, nullptr, 0, &key, &res);
                // A failed get gives no reference, so there is nothing to release.
                if (rc != 0)
                    continue;
                orv_gen_cache_ent_t *ent = res.ent;
                if (rng() % 2) {
                    orv_gen_cache_op_res_t lr;
                    if (rng() % 2) {
                        rc = orv_gen_cache_ent_lock(ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &lr);
                    } else {
                        /* The grant comes through the alternate dispatch. */
                        tc_catch<orv_gen_cache_op_res_t> caught;
                        rc = orv_gen_cache_ent_lock(ent, 0, nullptr, nullptr, &caught, nullptr,
                                                    tc_catch<orv_gen_cache_op_res_t>::cb, &lr);
                        if (rc == ORV_E_IN_PROGRESS) {
                            // The wait cannot be left out: the callback writes into caught, which
                            // ends with this block.
                            EXPECT_TRUE(caught.wait());
                            rc = caught.seen.status;
                        }
                    }
                    if (rc == 0 && rng() % 3 == 0) {
                        orv_gen_cache_op_res_t rr;
                        orv_gen_cache_ent_reload(ent, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &rr);
                    }
                    // ERR_CALLER_RELOAD also means that the lock is held, so it has to be unlocked
                    // like a plain grant.
                    if (rc == 0 || rc == ORV_GEN_CACHE_ERR_CALLER_RELOAD)
                        orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_FALSE);
                }
                orv_gen_cache_ent_release(ent);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    // Only after the joins, because a worker could still be waiting for a load that this thread
    // has to complete.
    stop = true;
    completer.join();
    orv_gen_cache_partition_t *p = part();
    orv_gen_cache_partition_lock_by_partition(p);
    EXPECT_EQ(c->io_in_progress_cnt, 0);
    orv_uint64_t unreferenced = 0;
    for (orv_uint32_t b = 0; b < c->nbuckets; b++)
        for (orv_gen_cache_ent_t *e = c->buckets[b]; e != nullptr; e = e->bucket_next) {
            EXPECT_EQ(e->refcnt, 0);
            EXPECT_FALSE(e->flags & (ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_LOADING));
            unreferenced++;
        }
    // Walking the buckets has to find as many entries as the cache counts, all idle, and the
    // reclaimable and partition counts have to agree with it.
    EXPECT_EQ(unreferenced, c->entries);
    EXPECT_EQ(c->reclaimable_ents, c->entries);
    EXPECT_EQ(p->gcp_ents_cur, c->entries);
    EXPECT_GT(p->gcp_lru_stats.evicted_ents, 0u);
    orv_gen_cache_partition_unlock_by_partition(p);
    orv_gen_cache_release(c);
    caches_.clear();
    wait_caches_gone();
    orv_gen_cache_partition_lock_by_partition(p);
    EXPECT_EQ(p->gcp_ents_cur, 0u);
    // With the cache destroyed, each kind of charge it made has to be off the partition.
    EXPECT_EQ(p->gcp_consumed_ents_dyn + p->gcp_consumed_ents_slab + p->gcp_consumed_buckets, 0u);
    orv_gen_cache_partition_unlock_by_partition(p);
}

} // namespace
