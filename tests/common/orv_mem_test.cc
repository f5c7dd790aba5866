/*
 * Exercises the orv_mem allocator mainly through its own bookkeeping: a test takes a snapshot of
 * the statistics or of the charged bytes, allocates or frees, and checks the exact difference. The
 * allocator's state is shared by the whole process, so tests compare with a baseline unless they
 * have just reset or restarted memory. Settings that are accepted only before start, such as
 * fenceposts, prefill, tracking and a footprint limit, are set through MemRestart, which restarts
 * memory and later brings the defaults back. Reclaim is watched through registered callbacks, and
 * these are removed before their argument goes away. Block sizes are passed again on free, because
 * the allocator charges and checks by the size the caller states.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_mem_internal.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

namespace {

constexpr orv_mem_pool_id_t MAIN = ORV_MEM_POOL_ID__ORV_MAIN;

/* Restarts memory with the given settings for one test and back to the
 * defaults afterwards. */
class MemRestart : public ::testing::Test {
protected:
    // The callback runs as part of the restart, when settings that are refused on started memory
    // can still be made. A failing ASSERT returns from this helper alone, so the test body goes on
    // and restarted_ is left as it was.
    void restart(const std::function<void()> &configure)
    {
        ASSERT_EQ(orv_test_env_restart_mem(configure), ORV_OK);
        restarted_ = true;
    }
    // An empty configure callback makes no settings, which is what brings the defaults back. Tests
    // that never restarted memory skip the cost of it.
    void TearDown() override
    {
        if (restarted_) {
            ASSERT_EQ(orv_test_env_restart_mem([] {}), ORV_OK);
        }
    }
    // Also written directly by a test that stops and starts the runtime itself: set while the
    // runtime is down, so that an early failure still leads to a restart, and cleared once it is
    // up again.
    bool restarted_ = false;
};

/* Counts its calls; frees nothing. */
/* An unconditional reclaim pass starts a reclaim-all of the freelists that
 * nothing in the library ends yet; a test that ran one ends it, so that
 * later tests find the freelists uncapped. */
void end_reclaim_all(void)
{
    orv_spinlock_lock(&orv_freelist_global_spinlock);
    orv_generic_freelist_reclaim_all_done();
    orv_spinlock_unlock(&orv_freelist_global_spinlock);
}

// calls is atomic because some tests cause passes on other threads, but seen is a plain vector:
// read it only when no pass can be running.
struct reclaim_probe {
    std::atomic<int> calls{0};
    std::vector<std::pair<size_t, int>> seen; /* (amount, ntry) */
    // The callback interface carries its state in arg, so one static function serves all probes,
    // and a registration is told apart by the pair of function and argument. Returning 0 reports
    // that nothing was freed, which keeps a failing allocation going on to its next try.
    static size_t proc(void *arg, size_t amount, int ntry)
    {
        auto *p = (reclaim_probe *)arg;
        p->calls++;
        p->seen.emplace_back(amount, ntry);
        return 0;
    }
};

/* A pointer as ~p prints it. */
std::string ptr_text(const void *p)
{
    char buf[32];
    orv_sprintf(buf, sizeof(buf), "~p", p);
    return buf;
}


// A zero-size request counts as a call and as a failure with a counter of its own, and is kept out
// of alloc_lowest_failures. A release of size 0 counts as a call and changes no charge, whether
// the pointer is null or not.
TEST(Mem, InternalLevelAccountsZeroSizesAndNullReleases)
{
    orv_mem_simple_stats_t before = orv_test_mem_stats();
    EXPECT_EQ(orv_malloc(0, MAIN), nullptr);
    char on_stack[8];
    orv_free(nullptr, 0, MAIN);
    orv_free(on_stack, 0, MAIN); /* freeing it for real would upset ASan */
    orv_mem_simple_stats_t after = orv_test_mem_stats();
    EXPECT_EQ(after.alloc_calls - before.alloc_calls, 1u);
    EXPECT_EQ(after.alloc_failures - before.alloc_failures, 1u);
    EXPECT_EQ(after.alloc_lowest_failures_zero - before.alloc_lowest_failures_zero, 1u);
    EXPECT_EQ(after.alloc_lowest_failures - before.alloc_lowest_failures, 0u);
    EXPECT_EQ(after.free_calls - before.free_calls, 2u);
    EXPECT_EQ(after.mem_allocated, before.mem_allocated);
}

TEST(Mem, AllocationsAreChargedAndReleased)
{
    orv_int64_t base = orv_mem_get_allocated_real();
    void *a = orv_malloc(100, MAIN);
    // The second block comes from another pool, yet both go into one total: 100 + 28 = 128.
    void *b = orv_malloc_zero(28, ORV_MEM_POOL_ID__ORV_SAM);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 28; i++)
        EXPECT_EQ(((unsigned char *)b)[i], 0);
    EXPECT_EQ(orv_mem_get_allocated_real() - base, 128);
    orv_free(a, 100, MAIN);
    orv_free(b, 28, ORV_MEM_POOL_ID__ORV_SAM);
    EXPECT_EQ(orv_mem_get_allocated_real(), base);
}

/* Each thread charges its own slot; what is read must be the exact sum,
 * also after the threads have ended and new ones took their slots over. */
TEST(Mem, ChargesOfManyThreadsAddUpExactlyWhenRead)
{
    // In one round 8 threads make 400 allocations and 160 releases. They keep 30 blocks each of 8,
    // 16, up to 64 bytes, which is 30 * 288 = 8640 bytes, so 17280 bytes are held after the second
    // round.
    constexpr int threads = 8, per_thread = 50, kept = 30;
    orv_mem_simple_stats_t before = orv_test_mem_stats();
    orv_int64_t base = orv_mem_get_allocated_real();
    std::vector<std::pair<void *, size_t>> held;
    orv_int64_t held_bytes = 0;
    for (int round = 0; round < 2; round++) {
        // Sized before the threads start and never resized while they run, so each worker can
        // append to its own element without a lock.
        std::vector<std::vector<std::pair<void *, size_t>>> out(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; t++)
            workers.emplace_back([t, &out] {
                size_t size = (size_t)(t + 1) * 8;
                std::vector<void *> got;
                for (int i = 0; i < per_thread; i++)
                    got.push_back(orv_malloc(size, MAIN));
                for (int i = kept; i < per_thread; i++)
                    orv_free(got[i], size, MAIN);
                for (int i = 0; i < kept; i++)
                    out[t].emplace_back(got[i], size);
            });
        // The joins come before the statistics are read, so no charge is still under way, and they
        // end the threads, so the second round runs on new ones.
        for (auto &w : workers)
            w.join();
        for (auto &v : out)
            for (auto &b : v) {
                ASSERT_NE(b.first, nullptr);
                held.push_back(b);
                held_bytes += (orv_int64_t)b.second;
            }
        // Blocks of the first round are still held here in the second, so the expected figures
        // grow with the round and are measured from the snapshot taken before both.
        orv_mem_simple_stats_t now = orv_test_mem_stats();
        EXPECT_EQ(now.alloc_calls - before.alloc_calls, (orv_uint64_t)((round + 1) * threads * per_thread));
        EXPECT_EQ(now.free_calls - before.free_calls,
                  (orv_uint64_t)((round + 1) * threads * (per_thread - kept)));
        EXPECT_EQ(now.mem_allocated - before.mem_allocated, held_bytes);
        EXPECT_EQ(orv_mem_get_allocated_real() - base, held_bytes);
    }
    for (auto &b : held)
        orv_free(b.first, b.second, MAIN);
    EXPECT_EQ(orv_mem_get_allocated_real(), base);
}

/* The high-water mark of one thread's history is exact, and a reset of the
 * record lowers it so that the next peak is seen again. */
TEST(Mem, HighWaterMarkIsExactForOneThreadAndRestartsOnReset)
{
    // The record is shared by all threads, so it is cleared with the spinlock held that guards it.
    auto reset = [] {
        orv_spinlock_lock(&orv_mem_count_alloc_spinlock);
        orv_mem_simple_stats_reset(&orv_mem_simple_stats, sizeof(orv_mem_simple_stats));
        orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);
    };
    // Frees a block before it takes the next, so the peak is the largest size and not the sum:
    // {1000, 500, 1000, 200} peaks at 1000.
    auto peak_of = [](std::initializer_list<size_t> sizes) {
        for (size_t size : sizes) {
            void *p = orv_malloc(size, MAIN);
            ASSERT_NE(p, nullptr);
            orv_free(p, size, MAIN);
        }
    };
    // Everything happens in one new thread, since the mark is claimed to be exact for the history
    // of a single thread.
    std::thread([&] {
        reset();
        orv_int64_t base = orv_test_mem_stats().mem_allocated;
        peak_of({1000, 500, 1000, 200});
        EXPECT_EQ(orv_test_mem_stats().mem_max_allocated, base + 1000);
        // Without the lowered mark the 300-byte peak would stay hidden below the old base + 1000.
        // The reset also clears the call counters, so the checks below can expect plain values of
        // 1 instead of differences.
        reset();
        peak_of({300});
        orv_mem_simple_stats_t s = orv_test_mem_stats();
        EXPECT_EQ(s.mem_max_allocated, base + 300);
        EXPECT_EQ(s.mem_max_allocated_real, base + 300);
        EXPECT_EQ(s.alloc_calls, 1u);
        EXPECT_EQ(s.free_calls, 1u);
    }).join();
}

/* A reset made on another thread takes away the headroom a thread had
 * measured against the old mark: its next peak below that mark is seen. */
TEST(Mem, ResetOnAnotherThreadVoidsAThreadsHeadroom)
{
    // Hands the turn over: at 1 the worker has made its 2000-byte peak, at 2 the reset is done and
    // the worker may allocate again. Both sides spin, so the reset surely falls between the two
    // allocations.
    std::atomic<int> stage{0};
    orv_int64_t base = 0;
    std::thread worker([&] {
        void *p = orv_malloc(2000, MAIN); /* leaves the thread 2000 bytes of room */
        ASSERT_NE(p, nullptr);
        orv_free(p, 2000, MAIN);
        stage.store(1);
        while (stage.load() != 2)
            std::this_thread::yield();
        p = orv_malloc(300, MAIN);
        ASSERT_NE(p, nullptr);
        orv_free(p, 300, MAIN);
    });
    while (stage.load() != 1)
        std::this_thread::yield();
    orv_spinlock_lock(&orv_mem_count_alloc_spinlock);
    orv_mem_simple_stats_reset(&orv_mem_simple_stats, sizeof(orv_mem_simple_stats));
    // Read from the record itself under the same lock as the reset, so that no charge can come
    // between the two. The new peak is then base + 300; a thread still relying on its 2000 bytes
    // of old room would not report it.
    base = orv_mem_simple_stats.mem_allocated;
    orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);
    stage.store(2);
    worker.join();
    orv_mem_simple_stats_t s = orv_test_mem_stats();
    EXPECT_EQ(s.mem_max_allocated, base + 300);
    EXPECT_EQ(s.mem_max_allocated_real, base + 300);
    EXPECT_EQ(s.alloc_calls, 1u);
    EXPECT_EQ(s.free_calls, 1u);
}

TEST(Mem, AlignedAllocationAndFill)
{
    void *addr, *real;
    size_t real_size;
    // The block is made larger by the alignment, 100 + 64 = 164 bytes, so that an aligned start
    // with 100 bytes after it fits wherever the block lies. The release takes real and real_size,
    // not the aligned address.
    ASSERT_EQ(orv_malloc_aligned_zero(100, 64, &addr, &real, &real_size), ORV_OK);
    EXPECT_EQ((uintptr_t)addr % 64, 0u);
    EXPECT_EQ(real_size, 164u);
    EXPECT_GE((char *)addr, (char *)real);
    EXPECT_LE((char *)addr + 100, (char *)real + real_size);
    orv_free(real, real_size, MAIN);
    // An alignment of 1 needs no padding: the aligned and the real address are the same and the
    // size stays 10.
    ASSERT_EQ(orv_malloc_aligned(10, 1, &addr, &real, &real_size), ORV_OK);
    EXPECT_EQ(addr, real);
    EXPECT_EQ(real_size, 10u);
    orv_free(real, real_size, MAIN);

    unsigned char buf[16];
    memset(buf, 0, sizeof(buf));
    // The fill starts at an odd address and its length is no multiple of 8. The value goes in low
    // byte first, as 1 to 8 and then 1 to 5, and bytes 0, 14 and 15 must stay zero to show that
    // neither end was overrun.
    orv_mem_fill_buf(buf + 1, 13, 0x0807060504030201ull);
    const unsigned char want[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 0, 0};
    EXPECT_EQ(memcmp(buf, want, sizeof(buf)), 0);
    // 65 is rounded up to the next multiple of 64, which is 128. An alignment of 0 means no
    // rounding, so no division or mask by zero may result from it.
    EXPECT_EQ(orv_mem_get_next_aligned((void *)65, 64), (void *)128);
    EXPECT_EQ(orv_mem_get_next_aligned((void *)65, 0), (void *)65);
    EXPECT_EQ(orv_mem_lock(buf, 1), ORV_E_NOT_IMPLEMENTED);
}

/* Memory restarted with a footprint limit 1000 bytes above what was
 * charged at the start, 900 of them held, and a reclaim probe. */
class FootprintLimit : public MemRestart {
protected:
    void SetUp() override
    {
        // The limit must be enabled before start, or later updates are refused. It starts out huge
        // so that the runtime's own start does not run into it; the narrow limit follows when the
        // charge is known.
        restart([] {
            orv_mem_set_footprint_size(1LL << 40);
            orv_mem_max_footprint_enable();
        });
        // Registered before the charge is read, so that anything allocated for the registration
        // belongs to the baseline and not to the 1000 bytes of room.
        ASSERT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_OTHER, reclaim_probe::proc, &probe), ORV_OK);
        probe_added_ = true;
        charged = orv_mem_get_allocated_real();
        // The force flag is needed because a limit is already set, and an update without it
        // replaces only a limit of zero.
        orv_mem_max_footprint_update(charged + 1000, ORV_TRUE);
        held = orv_malloc(900, MAIN);
        ASSERT_NE(held, nullptr);
    }
    // Undoes SetUp in reverse and tolerates a SetUp that stopped halfway. The probe is a member
    // and has to be unregistered while it still exists, and the held block goes back before the
    // base class restarts memory.
    void TearDown() override
    {
        if (probe_added_)
            orv_mem_remove_reclaim_cb(reclaim_probe::proc, &probe);
        if (held != nullptr)
            orv_free(held, 900, MAIN);
        MemRestart::TearDown();
    }
    reclaim_probe probe;
    orv_int64_t charged = 0;
    void *held = nullptr;

private:
    bool probe_added_ = false;
};

TEST_F(FootprintLimit, WithoutReclaimFailsAndCountsEachFailureOnce)
{
    EXPECT_EQ(orv_mem_footprint_limit_get(), charged + 1000);
    orv_mem_simple_stats_t before = orv_test_mem_stats();
    // 900 held + 200 asked = 1100, which is over the 1000 allowed. The one failure shows up in
    // several counters, once in each that applies, and the refused charge is taken back so that
    // the total stays at 900.
    EXPECT_EQ(orv_malloc_noreclaim(200, MAIN), nullptr);
    orv_mem_simple_stats_t after = orv_test_mem_stats();
    EXPECT_EQ(probe.calls.load(), 0);
    EXPECT_EQ(after.alloc_calls - before.alloc_calls, 1u);
    EXPECT_EQ(after.alloc_failures - before.alloc_failures, 1u);
    EXPECT_EQ(after.alloc_failures_no_reclaim - before.alloc_failures_no_reclaim, 1u);
    EXPECT_EQ(after.alloc_failures_footprint - before.alloc_failures_footprint, 1u);
    EXPECT_EQ(after.alloc_failures_footprint_no_reclaim - before.alloc_failures_footprint_no_reclaim, 1u);
    EXPECT_EQ(after.alloc_lowest_failures - before.alloc_lowest_failures, 0u);
    EXPECT_EQ(after.alloc_failures_wrapped - before.alloc_failures_wrapped, 0u);
    EXPECT_EQ(orv_mem_get_allocated_real(), charged + 900);

    /* With reclaim allowed and callbacks that free nothing: five passes,
     * then a footprint failure; the charge is taken back. */
    EXPECT_EQ(orv_malloc(200, MAIN), nullptr);
    orv_mem_simple_stats_t last = orv_test_mem_stats();
    EXPECT_EQ(probe.calls.load(), 5);
    // The counters of the tries count the requests that got that far, so a single request with
    // five passes raises the first and the fifth by 1 each. It still counts as one failure.
    EXPECT_EQ(last.mem_reclaims_1 - after.mem_reclaims_1, 1u);
    EXPECT_EQ(last.mem_reclaims_5 - after.mem_reclaims_5, 1u);
    EXPECT_EQ(last.alloc_failures_footprint - after.alloc_failures_footprint, 1u);
    EXPECT_EQ(last.alloc_lowest_failures - after.alloc_lowest_failures, 1u);
    EXPECT_EQ(last.alloc_failures_no_reclaim - after.alloc_failures_no_reclaim, 0u);
    EXPECT_EQ(orv_mem_get_allocated_real(), charged + 900);

    /* Updates without force only replace a zero limit. */
    orv_mem_max_footprint_update(charged + 5, ORV_FALSE);
    EXPECT_EQ(orv_mem_footprint_limit_get(), charged + 1000);
}

/* The limit is the most that may be charged: a request that reaches it
 * exactly is served at once; one byte more fails, or with reclaim allowed
 * first asks for memory back. */
TEST_F(FootprintLimit, AdmitsARequestThatReachesItExactly)
{
    // The kind with reclaim has to come last: its 101-byte request may call the probe, and the
    // check for zero probe calls would see that in a following round.
    const struct {
        const char *what;
        orv_bool_t reclaim;
    } kinds[] = {{"without reclaim", ORV_FALSE}, {"with reclaim", ORV_TRUE}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.what);
        auto alloc = [&](size_t n) { return k.reclaim ? orv_malloc(n, MAIN) : orv_malloc_noreclaim(n, MAIN); };
        orv_mem_simple_stats_t before = orv_test_mem_stats();
        // 900 held + 100 = 1000, exactly the limit, so the comparison must let equality through.
        // The 101-byte request below makes 1001.
        void *exact = alloc(100);
        ASSERT_NE(exact, nullptr);
        EXPECT_EQ(orv_mem_get_allocated_real(), charged + 1000);
        orv_free(exact, 100, MAIN);
        orv_mem_simple_stats_t at_limit = orv_test_mem_stats();
        EXPECT_EQ(at_limit.alloc_failures, before.alloc_failures);
        EXPECT_EQ(at_limit.mem_reclaims_1, before.mem_reclaims_1) << "nothing to reclaim at the limit";
        EXPECT_EQ(probe.calls.load(), 0);

        void *over = alloc(101);
        orv_mem_simple_stats_t after = orv_test_mem_stats();
        // With reclaim allowed the outcome is left open, since a pass also asks callbacks other
        // than the probe and may get memory back. What is certain is that a first pass was
        // started, and a block that was served must be released.
        if (k.reclaim) {
            EXPECT_EQ(after.mem_reclaims_1 - at_limit.mem_reclaims_1, 1u);
            if (over != nullptr)
                orv_free(over, 101, MAIN);
        } else {
            EXPECT_EQ(over, nullptr);
            EXPECT_EQ(after.alloc_failures_footprint_no_reclaim - at_limit.alloc_failures_footprint_no_reclaim, 1u);
        }
    }
}

TEST(Mem, RequestAboveTheSystemCeilingFailsAfterFiveReclaimPasses)
{
    reclaim_probe probe;
    ASSERT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_OTHER, reclaim_probe::proc, &probe), ORV_OK);
    orv_mem_simple_stats_t before = orv_test_mem_stats();
    orv_int64_t charged = orv_mem_get_allocated_real();
    EXPECT_EQ(orv_malloc(0x7FFF0001, MAIN), nullptr);
    orv_mem_simple_stats_t after = orv_test_mem_stats();
    EXPECT_EQ(probe.calls.load(), 5);
    EXPECT_EQ(after.mem_reclaims_1 - before.mem_reclaims_1, 1u);
    EXPECT_EQ(after.mem_reclaims_2 - before.mem_reclaims_2, 1u);
    EXPECT_EQ(after.mem_reclaims_3 - before.mem_reclaims_3, 1u);
    EXPECT_EQ(after.mem_reclaims_4 - before.mem_reclaims_4, 1u);
    EXPECT_EQ(after.mem_reclaims_5 - before.mem_reclaims_5, 1u);
    EXPECT_EQ(after.alloc_lowest_failures - before.alloc_lowest_failures, 1u);
    EXPECT_EQ(orv_mem_get_allocated_real(), charged);
    /* The amounts: target capped at target + extra, doubled per try, and
     * an unconditional (0) ask at try 5. */
    const size_t target = 0x7FFF0001, extra = 10485760;
    ASSERT_EQ(probe.seen.size(), 5u);
    // Try 1 asks for the amount itself. Try 2 would double it, but the cap holds it at target +
    // extra, 2147418113 + 10485760 = 2157903873. Try 5 passes 0, which tells callbacks to free all
    // they can.
    EXPECT_EQ(probe.seen[0], std::make_pair(target, 1));
    EXPECT_EQ(probe.seen[1], std::make_pair(target + extra, 2));
    EXPECT_EQ(probe.seen[4], std::make_pair((size_t)0, 5));
    /* No reclaim allowed: one attempt, no pass. */
    EXPECT_EQ(orv_malloc_noreclaim(0x7FFF0001, MAIN), nullptr);
    EXPECT_EQ(probe.calls.load(), 5);
    // The probe is a local variable, so it has to be unregistered before the test returns; a later
    // pass would otherwise write to a dead object.
    orv_mem_remove_reclaim_cb(reclaim_probe::proc, &probe);
    end_reclaim_all();
}

/* A size beyond the signed range is an overflow wherever the thread stands:
 * with room under its high-water mark it must not pass for a small charge
 * and go to the system allocator after reclaim passes. */
TEST(Mem, RequestBeyondTheSignedRangeFailsAsWrappedWithinAThreadsHeadroom)
{
    reclaim_probe probe;
    ASSERT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_OTHER, reclaim_probe::proc, &probe), ORV_OK);
    std::thread([&probe] {
        void *p = orv_malloc(4096, MAIN); /* leaves the thread 4096 bytes of room */
        ASSERT_NE(p, nullptr);
        orv_free(p, 4096, MAIN);
        orv_int64_t charged = orv_mem_get_allocated_real();
        orv_mem_simple_stats_t before = orv_test_mem_stats();
        // As signed 64-bit numbers these are -1 and the most negative value. Both would compare as
        // less than the 4096 bytes of room, so the size has to be checked before it is used as a
        // charge.
        for (size_t size : {~(size_t)0, (size_t)INT64_MAX + 1})
            EXPECT_EQ(orv_malloc(size, MAIN), nullptr) << size;
        orv_mem_simple_stats_t after = orv_test_mem_stats();
        EXPECT_EQ(after.alloc_calls - before.alloc_calls, 2u);
        EXPECT_EQ(after.alloc_failures - before.alloc_failures, 2u);
        // Both requests are counted as wrapped and not as lowest failures, and the probe stays
        // uncalled: no amount of reclaiming could serve such a size.
        EXPECT_EQ(after.alloc_failures_wrapped - before.alloc_failures_wrapped, 2u);
        EXPECT_EQ(after.alloc_lowest_failures - before.alloc_lowest_failures, 0u);
        EXPECT_EQ(probe.calls.load(), 0);
        EXPECT_EQ(orv_mem_get_allocated_real(), charged);
        /* The room is still there for an ordinary request. */
        p = orv_malloc(64, MAIN);
        ASSERT_NE(p, nullptr);
        orv_free(p, 64, MAIN);
    }).join();
    orv_mem_remove_reclaim_cb(reclaim_probe::proc, &probe);
}

TEST(MemReclaim, RegistrationRefusals)
{
    reclaim_probe a, b;
    // Types outside the valid range are refused before anything is registered. COUNT is the
    // exclusive upper bound and is as invalid as BOGUS.
    EXPECT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_BOGUS, reclaim_probe::proc, &a), ORV_E_INVAL);
    EXPECT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_COUNT, reclaim_probe::proc, &a), ORV_E_INVAL);
    /* The freelist module holds the one FREELIST slot. */
    EXPECT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_FREELIST, reclaim_probe::proc, &a), ORV_E_EXISTS);
    ASSERT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_OTHER, reclaim_probe::proc, &a), ORV_OK);
    // A duplicate is the same function with the same argument, even under another type. The next
    // line uses the same function with a different argument and is accepted.
    EXPECT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_NOTIFY_ALL, reclaim_probe::proc, &a), ORV_E_EXISTS);
    EXPECT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_NOTIFY_ALL, reclaim_probe::proc, &b), ORV_OK);
    orv_mem_remove_reclaim_cb(reclaim_probe::proc, &a);
    // Removal frees the pair for a new registration, so this would give ORV_E_EXISTS if the entry
    // were still there.
    EXPECT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_OTHER, reclaim_probe::proc, &a), ORV_OK);
    orv_mem_remove_reclaim_cb(reclaim_probe::proc, &a);
    orv_mem_remove_reclaim_cb(reclaim_probe::proc, &b);
    // The entry for b is already gone. Removing it again is reported in the log and otherwise has
    // no effect.
    std::string out = orv_test_logged([&] { orv_mem_remove_reclaim_cb(reclaim_probe::proc, &b); });
    EXPECT_NE(out.find("remove bogus reclaim callback"), std::string::npos) << out;
}

// Three kinds of callbacks are told apart by the try number. OTHER is asked at each try made here
// with the growing amount, NOTIFY_INITIAL hears of try 1 with an amount of 0, and NOTIFY_ALL hears
// of try 5, the unconditional one.
TEST(MemReclaim, RingsAreAskedByTry)
{
    reclaim_probe other, initial, all;
    ASSERT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_OTHER, reclaim_probe::proc, &other), ORV_OK);
    ASSERT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_NOTIFY_INITIAL, reclaim_probe::proc, &initial), ORV_OK);
    ASSERT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_NOTIFY_ALL, reclaim_probe::proc, &all), ORV_OK);

    orv_mem_reclaim_memory_ret(1000, 1);
    EXPECT_EQ(initial.calls.load(), 1);
    EXPECT_EQ(initial.seen.back().first, 0u);
    EXPECT_EQ(all.calls.load(), 0);
    EXPECT_EQ(other.seen.back(), std::make_pair((size_t)1000, 1));

    orv_mem_reclaim_memory_ret(1000, 2);
    // The amount is doubled per try: 1000 at try 1, 2000 at try 2. It is small enough here to stay
    // under the cap.
    EXPECT_EQ(other.seen.back(), std::make_pair((size_t)2000, 2));
    EXPECT_EQ(initial.calls.load(), 1);
    EXPECT_EQ(all.calls.load(), 0);

    orv_mem_reclaim_memory_ret(1000, 5);
    EXPECT_EQ(other.seen.back(), std::make_pair((size_t)0, 5));
    EXPECT_EQ(all.calls.load(), 1);
    EXPECT_EQ(initial.calls.load(), 1);

    /* Nothing to ask for, not unconditional: only the initial notice. */
    int before = other.calls;
    orv_mem_reclaim_memory_ret(0, 1);
    // An amount of 0 means an unconditional ask to an ordinary callback, so a request for nothing
    // at try 1 must not be passed on to it.
    EXPECT_EQ(other.calls.load(), before);
    EXPECT_EQ(initial.calls.load(), 2);

    orv_mem_remove_reclaim_cb(reclaim_probe::proc, &other);
    orv_mem_remove_reclaim_cb(reclaim_probe::proc, &initial);
    orv_mem_remove_reclaim_cb(reclaim_probe::proc, &all);
    end_reclaim_all();
}

/* A callback that itself allocates beyond the ceiling: its failure must not
 * start a pass inside the pass. */
std::atomic<int> nested_calls{0};
// The null result alone would not show nesting, as the request fails either way. The count does:
// an inner pass would call this function again and take it above 1.
size_t allocating_reclaim(void *, size_t, int)
{
    nested_calls++;
    EXPECT_EQ(orv_malloc(0x7FFF0001, MAIN), nullptr);
    return 0;
}

TEST(MemReclaim, ReclaimNeverNestsInOneThread)
{
    ASSERT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_OTHER, allocating_reclaim, nullptr), ORV_OK);
    nested_calls = 0;
    orv_mem_reclaim_memory_ret(64, 1);
    EXPECT_EQ(nested_calls.load(), 1);
    orv_mem_remove_reclaim_cb(allocating_reclaim, nullptr);
}

std::atomic<bool> slow_entered{false}, slow_release{false};
// Keeps its pass open until slow_release is set, and reports through slow_entered that the pass is
// inside the callback.
size_t slow_reclaim(void *, size_t, int)
{
    slow_entered = true;
    while (!slow_release)
        std::this_thread::yield();
    return 0;
}

// Removal must not return while the callback may still run, because callers destroy the argument
// right afterwards, as the other tests here do with their probes on the stack.
TEST(MemReclaim, RemovalWaitsForARunningPass)
{
    ASSERT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_OTHER, slow_reclaim, nullptr), ORV_OK);
    slow_entered = false;
    slow_release = false;
    std::thread pass([] { orv_mem_reclaim_memory_ret(64, 1); });
    // The remover starts only when the pass is known to be inside the callback; a removal made
    // earlier could return at once and prove nothing.
    while (!slow_entered)
        std::this_thread::yield();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        orv_mem_remove_reclaim_cb(slow_reclaim, nullptr);
        removed = true;
    });
    // Samples for at least 50 ms that the removal has not come back while the callback is held
    // open. The pass has to be released before the joins, or neither thread could end.
    for (int i = 0; i < 50; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(removed.load());
    }
    slow_release = true;
    pass.join();
    remover.join();
    EXPECT_TRUE(removed.load());
}

/* A callback that reclaims again in its own thread once another thread's
 * removal waits for the pass it runs in: the inner call must come back
 * with nothing at once, not wait for the removal that waits for it. */
std::atomic<bool> inner_entered{false}, inner_returned{false};
size_t reclaim_again_once_a_removal_waits(void *, size_t, int)
{
    inner_entered = true;
    // Bounds the wait for the removal to show up. The 10 seconds are shorter than the 20 the test
    // waits, so a removal that never arrives is not mistaken for a deadlock.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (orv_mem_reclaim_removals_waiting() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    // Zero bytes reclaimed is the answer for a call made from inside a pass. The removal is
    // waiting by now, so blocking here would close the circle: removal waits for pass, pass waits
    // for removal.
    EXPECT_EQ(orv_mem_reclaim_memory_ret(64, 1), 0u);
    inner_returned = true;
    return 0;
}

TEST(MemReclaim, AReclaimInsideAPassDoesNotWaitForARemovalWaitingForThatPass)
{
    ASSERT_EQ(orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_OTHER, reclaim_again_once_a_removal_waits, nullptr),
              ORV_OK);
    inner_entered = false;
    inner_returned = false;
    std::thread pass([] { orv_mem_reclaim_memory_ret(64, 1); });
    while (!inner_entered)
        std::this_thread::yield();
    // Started after the callback was entered, so the removal finds the pass running and has to
    // wait for it.
    std::thread remover([] { orv_mem_remove_reclaim_cb(reclaim_again_once_a_removal_waits, nullptr); });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!inner_returned && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!inner_returned) {
        /* The two threads wait for each other for good: no join can end. */
        fprintf(stderr, "the inner reclaim waits for the removal that waits for its pass\n");
        std::abort();
    }
    pass.join();
    remover.join();
}

TEST_F(MemRestart, FencepostsCatchAOneByteOverrun)
{
    restart([] { orv_mem_set_fencepost(2); });
    orv_int64_t base = orv_mem_get_allocated_real();
    auto *p = (unsigned char *)orv_malloc(5, MAIN);
    ASSERT_NE(p, nullptr);
    /* 8 + 2*16 + 8 bytes charged; the caller's area 24 bytes in. */
    EXPECT_EQ(orv_mem_get_allocated_real() - base, 48);
    // The block is laid out as the size word, two head fence words, the data padded to 8 bytes and
    // two tail fence words. The word at -3 therefore holds the caller's size and the one at -1 is
    // the last head fence.
    EXPECT_EQ(((orv_uint64_t *)p)[-3], 5u);
    EXPECT_EQ(((orv_uint64_t *)p)[-1], 0xfeedfacec01ddee4ull);
    // The 5 bytes asked for are padded to 8 with three known bytes. Offset 5 is the first of them,
    // which is why the message says i=0.
    p[5] = 0;
    orv_test_log_capture log;
    // The log names the place of the orv_free call, so this must stay on the line directly above
    // it.
    int line = __LINE__ + 1;
    orv_free(p, 5, MAIN);
    ASSERT_EQ(log.syslog().size(), 1u);
    EXPECT_EQ(log.syslog()[0].prio, ORV_LOG_WARNING);
    EXPECT_EQ(log.syslog()[0].text, "orv_mem: fencepost tailpad error i=0 got 0x00 wanted 0xfa at " +
                                        std::string(__FILE__) + ":" + std::to_string(line) +
                                        " / {no_stack_traceback_support}\n");
    std::string out;
    /* Reported and released all the same. */
    EXPECT_EQ(orv_mem_get_allocated_real(), base);

    auto *q = (unsigned char *)orv_malloc(16, MAIN);
    ASSERT_NE(q, nullptr);
    q[-16] ^= 1; /* the first head-fence word */
    out = orv_test_logged([&] { orv_free(q, 16, MAIN); });
    EXPECT_NE(out.find("orv_mem: fencepost head error"), std::string::npos) << out;

    auto *r = (unsigned char *)orv_malloc(16, MAIN);
    ASSERT_NE(r, nullptr);
    // A 16-byte request needs no padding, so offset 16 is already the first byte of the tail fence
    // and the report says tail instead of tailpad.
    r[16] ^= 1;
    out = orv_test_logged([&] { orv_free(r, 16, MAIN); });
    EXPECT_NE(out.find("orv_mem: fencepost tail error"), std::string::npos) << out;
    EXPECT_EQ(orv_mem_get_allocated_real(), base);
}

TEST_F(MemRestart, FenceSizeWordMismatchLeavesTheBlockAllocated)
{
    restart([] { orv_mem_set_fencepost(1); });
    orv_int64_t base = orv_mem_get_allocated_real();
    void *p = orv_malloc(32, MAIN);
    ASSERT_NE(p, nullptr);
    // The size given is compared with the one recorded in front of the block. On a mismatch
    // nothing is released, so the full 8 + 2 * 8 + 32 = 56 bytes stay charged and a second free
    // with the right size succeeds.
    std::string out = orv_test_logged([&] { orv_free(p, 24, MAIN); });
    EXPECT_NE(out.find("orv_mem: fencepost recorded size"), std::string::npos) << out;
    EXPECT_EQ(orv_mem_get_allocated_real() - base, 8 + 16 + 32);
    orv_free(p, 32, MAIN);
    EXPECT_EQ(orv_mem_get_allocated_real(), base);
}

TEST_F(MemRestart, PrefillAndPostfillUseThePattern)
{
    restart([] { orv_mem_enable_prefill(); });
    auto *p = (unsigned char *)orv_malloc(13, MAIN);
    ASSERT_NE(p, nullptr);
    // 0xdeadbeef twice, low byte first. A 13-byte block gets one full pattern and then its first 5
    // bytes, so the fill must stop at the requested size.
    const unsigned char pattern[8] = {0xef, 0xbe, 0xad, 0xde, 0xef, 0xbe, 0xad, 0xde};
    EXPECT_EQ(memcmp(p, pattern, 8), 0);
    EXPECT_EQ(memcmp(p + 8, pattern, 5), 0);
    // Clears the prefill, so that a pattern found at release can only come from the fill made on
    // free.
    memset(p, 0, 13);
    /* Look at the block as it reaches the level below, just before it
     * goes back to the system. */
    static unsigned char seen[13];
    // The hook is a plain function pointer, so the lambda cannot capture anything and the buffer
    // it copies to is static. It forwards to orv_free_internal to have the block really released,
    // and the saved pointer is put back right after the one free it watches.
    orv_free_proc_t saved = orv_free_proc_site;
    orv_free_proc_site = [](void *addr, size_t size, orv_bool_t really_free, orv_mem_pool_id_t pool,
                            const char *file, int line) {
        memcpy(seen, addr, sizeof(seen));
        orv_free_internal(addr, size, really_free, pool, file, line);
    };
    orv_free(p, 13, MAIN);
    orv_free_proc_site = saved;
    EXPECT_EQ(memcmp(seen, pattern, 8), 0);
    EXPECT_EQ(memcmp(seen + 8, pattern, 5), 0);
}

TEST_F(MemRestart, TrackingReportsMisusesAndFindsRanges)
{
    restart([] { orv_mem_enable_alloc_tracking(); });
    auto *p = (char *)orv_malloc(100, MAIN);
    ASSERT_NE(p, nullptr);
    void *start = nullptr;
    size_t len = 0;
    /* An inside address lives in another bucket than the start. */
    ASSERT_EQ(orv_mem_find_allocation_range(p + 99, &start, &len), ORV_OK);
    EXPECT_EQ(start, p);
    EXPECT_EQ(len, 100u);
    // The range is half open: offset 99 is the last byte of the block and offset 100 is already
    // outside it.
    EXPECT_EQ(orv_mem_find_allocation_range(p + 100, &start, &len), ORV_E_NOT_FOUND);

    orv_int64_t charged = orv_mem_get_allocated_real();
    // Tracking knows blocks by their start address. An address inside one has no record, so the
    // free is reported and nothing is released.
    std::string out = orv_test_logged([&] { orv_free(p + 8, 92, MAIN); });
    EXPECT_NE(out.find("no tracking for address"), std::string::npos) << out;
    EXPECT_EQ(orv_mem_get_allocated_real(), charged);

    out = orv_test_logged([&] { orv_free(p, 100, ORV_MEM_POOL_ID__ORV_SAM); });
    EXPECT_NE(out.find("but tracking record says it is in pool"), std::string::npos) << out;
    // A wrong pool is reported but the block is released all the same. The charge falls by its 100
    // bytes and by the tracking record, which is charged as well.
    EXPECT_EQ(orv_mem_get_allocated_real(), charged - 100 - (orv_int64_t)sizeof(orv_mem_track_t));

    /* A wrong size drops the record but leaves the block charged. */
    auto *q = (char *)orv_malloc(40, MAIN);
    ASSERT_NE(q, nullptr);
    charged = orv_mem_get_allocated_real();
    out = orv_test_logged([&] { orv_free(q, 41, MAIN); });
    EXPECT_NE(out.find("but recorded size is"), std::string::npos) << out;
    EXPECT_EQ(orv_mem_get_allocated_real(), charged - (orv_int64_t)sizeof(orv_mem_track_t));
    // The record is gone after the wrong-size free, so the allocator would not take the block back
    // a second time. It goes straight to the system, and its 40 bytes are taken off the charge
    // separately below.
    orv_sys_free(q, 40, MAIN); /* behind the allocator's back: it must stay charged */
    EXPECT_TRUE(orv_mem_report_tolerated_leaks());
    /* Teardown's restart logs the 40 bytes outstanding; put them right. */
    _orv_free_proc(nullptr, 40, ORV_FALSE, MAIN, __FILE__, __LINE__);
}

TEST_F(MemRestart, LeakReportNamesEveryLeakedBlock)
{
    restart([] { orv_mem_enable_alloc_tracking(); });
    void *p = orv_malloc(77, MAIN);
    ASSERT_NE(p, nullptr);
    // Stopping the runtime is what reports the blocks that are still tracked. Their records are
    // kept on the orv_mem_leaked list, where they can be read afterwards.
    std::string out = orv_test_logged([] { orv_test_runtime_stop(); });
    EXPECT_NE(out.find("Leaked buffer"), std::string::npos) << out;
    EXPECT_NE(out.find("bytes outstanding"), std::string::npos) << out;
    ASSERT_NE(orv_mem_leaked, nullptr);
    EXPECT_EQ(orv_mem_leaked->addr, p);
    EXPECT_EQ(orv_mem_leaked->len, 77u);
    // The list has one entry, so the runtime's own tracked allocations were all returned during
    // the stop and just the block made here is left.
    EXPECT_EQ(orv_mem_leaked->next, nullptr);
    /* The platform's own release: the kernel's record of its blocks must
     * see them go. */
    orv_sys_free(orv_mem_leaked, sizeof(orv_mem_track_t), MAIN);
    orv_sys_free(p, 77, MAIN);
    // The runtime is brought up again here, as restarted_ is still set and TearDown will restart
    // it once more to get the defaults.
    ASSERT_EQ(orv_test_runtime_try_start(), ORV_OK);
}

TEST_F(MemRestart, StartAfterStopBeginsWithZeroedStatistics)
{
    /* What the runtime's own start allocates, counted from zero. */
    restart([] {});
    const orv_uint64_t start_calls = orv_test_mem_stats().alloc_calls;
    void *p = orv_malloc(10, MAIN);
    orv_free(p, 10, MAIN);
    // Makes sure the counter has moved past its value at start. Otherwise the equality after the
    // second restart would hold even if nothing had been zeroed.
    ASSERT_GT(orv_test_mem_stats().alloc_calls, start_calls);
    restart([] {});
    orv_mem_simple_stats_t s = orv_test_mem_stats();
    EXPECT_EQ(s.alloc_calls, start_calls);
    EXPECT_EQ(s.alloc_failures, 0u);
    EXPECT_EQ(s.mem_reclaims_1, 0u);
}

TEST_F(MemRestart, DebugSettingsAreRefusedOnceStarted)
{
    // Memory is already running here, as this test makes no restart. Each of the four settings is
    // refused with its own message and must leave the setting as it was.
    std::string out = orv_test_logged([] {
        orv_mem_enable_alloc_tracking();
        orv_mem_set_fencepost(2);
        orv_mem_enable_prefill();
        orv_mem_set_footprint_size(5);
    });
    EXPECT_NE(out.find("attempt to enable alloc tracking after subsystem initted"), std::string::npos) << out;
    EXPECT_NE(out.find("attempt to set fencepost after subsystem initted"), std::string::npos) << out;
    EXPECT_NE(out.find("attempt to activate prefill after subsystem initted"), std::string::npos) << out;
    EXPECT_NE(out.find("attempt to set footprint size after subsystem initted"), std::string::npos) << out;
    EXPECT_EQ(orv_mem_footprint_limit_get(), 0);
    /* Nothing took: a 5-byte block is unfenced, untracked and unfilled. */
    orv_int64_t base = orv_mem_get_allocated_real();
    void *p = orv_malloc(5, MAIN);
    // A fence or a tracking record would be charged on top of the block, so exactly 5 bytes shows
    // that neither is active.
    EXPECT_EQ(orv_mem_get_allocated_real() - base, 5);
    orv_free(p, 5, MAIN);
    // Even a forced update is refused when the footprint limit was not enabled before start.
    out = orv_test_logged([] { orv_mem_max_footprint_update(100, ORV_TRUE); });
    EXPECT_NE(out.find("without pre-init enable"), std::string::npos) << out;
}

TEST_F(MemRestart, NotInitialisedHandlersGiveNullAndFreeNothing)
{
    /* Stop memory as the common library would; allocation then reaches the
     * not-initialised handler. */
    orv_test_runtime_stop();
    // Set while the runtime is down, so that a failure before the start below still makes TearDown
    // bring memory back.
    restarted_ = true;
    char local[8];
    int line = 0;
    std::string out = orv_test_logged([&] {
        // Holds the line of the orv_malloc call below. The orv_free call must directly follow it,
        // as its message is expected one line later.
        line = __LINE__ + 1;
        EXPECT_EQ(orv_malloc(24, MAIN), nullptr);
        // A stack array can be passed because this handler logs the call and frees nothing.
        orv_free(local, sizeof(local), MAIN);
    });
    const std::string at = __FILE__ ":";
    // The whole text is compared, so no other message may appear. reclaim_enable=1 comes from
    // orv_malloc, which allows reclaim, and pool=2 is the number of MAIN.
    EXPECT_EQ(out, "orv_mem: while not initted, attempt to malloc 24 bytes (reclaim_enable=1,pool=2) from " + at +
                       std::to_string(line) + " {no_stack_traceback_support}\n" +
                       "orv_mem: while not initted, attempt to free 8 bytes at " + ptr_text(local) +
                       " (pool=2) from " + at + std::to_string(line + 1) + " {no_stack_traceback_support}\n");
    ASSERT_EQ(orv_test_runtime_try_start(), ORV_OK);
    restarted_ = false;
}

using MemDeathTest = MemRestart;

// The suite has its own name because GoogleTest runs suites whose names end in DeathTest before
// the others, ahead of tests that start threads.
TEST_F(MemDeathTest, AbortOnMisusePanicsWithTheReason)
{
    restart([] {
        orv_mem_set_fencepost(1);
        orv_mem_enable_abort_bad_op();
    });
    auto *p = (unsigned char *)orv_malloc(3, MAIN);
    ASSERT_NE(p, nullptr);
    // A 3-byte request is padded to 8, so offset 3 is the first padding byte and the free finds a
    // tailpad error.
    p[3] = 0;
    /* The panic text may go to either stream: look at both. */
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_free(p, 3, MAIN);
        },
        "orv_mem: bad op: fencepost tailpad error");
    // The panic happened in the child process of the death test, so here the block is still
    // allocated and still damaged. With the abort switched off, the same free reports the damage
    // and releases the block instead of ending the test program.
    orv_mem_disable_abort_bad_op();
    orv_test_logged([&] { orv_free(p, 3, MAIN); });
}

} // namespace
