/* The kernel's timeout thread (how it sleeps and wakes) and its per-thread
 * data keys. */
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace orv_linux_kernel_timeout_test {

template <typename Pred> bool wait_for(Pred pred)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* The timeout clock, counting the dispatcher's passes (one read each). */
std::atomic<orv_uint64_t> clock_ns{3000000ull * 1000000000ull};
std::atomic<int> dispatcher_passes{0};

void counting_clock(orv_timespec_t *ts)
{
    if (strcmp(current->comm, "korvfs_dispatch") == 0)
        dispatcher_passes++;
    orv_uint64_t ns = clock_ns.load();
    ts->ts_sec = (orv_timespec_sec_t)(ns / 1000000000ull);
    ts->ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000ull);
}

/* A timeout's first firing, relative to now. */
orv_timespec_t clock_in_ms(orv_uint64_t ms)
{
    orv_uint64_t ns = ms * 1000000ull;
    return orv_timespec_t{(orv_timespec_sec_t)(ns / 1000000000ull), (orv_timespec_nsec_t)(ns % 1000000000ull)};
}

std::vector<long> dispatcher_sleeps() { return orv_sim_sleep_record("korvfs_dispatch"); }

/* The engine on the counting clock and the stand-in's manual jiffies, which
 * move only when the test moves both clocks. */
class KernelTimeoutThread : public KernelLayer {
protected:
    void SetUp() override
    {
        orv_sim_clock_manual(true, false);
        prev_ = orv_timeout_clock_set(counting_clock);
        orv_sim_sleep_record_clear();
        ASSERT_EQ(orv_timeout_init(), ORV_OK);
        /* Settled: asleep for the default second. */
        ASSERT_TRUE(wait_for([] { return !dispatcher_sleeps().empty(); }));
        orv_sim_sleep_record_clear();
    }
    void TearDown() override
    {
        orv_timeout_shutdown();
        orv_timeout_clock_set(prev_);
        KernelLayer::TearDown();
    }
    static void advance_ms(unsigned long ms)
    {
        clock_ns += ms * 1000000ull;
        orv_sim_clock_advance(ms * HZ / 1000);
    }
    static void nothing(orv_timeout_t *, void *, void *) {}

    orv_timeout_clock_proc_t prev_ = nullptr;
};

TEST(KernelTimeoutSleep, ChoosesASecondOrTheTimeToAFineGrainedTimeoutDueWithinIt)
{
    orv_timeout_t first;
    memset(&first, 0, sizeof(first));
    orv_timespec_t now = {100, 900000000};
    struct {
        orv_timespec_t due;
        long ticks;
    } cases[] = {
        {{101, 150000000}, 250 * HZ / 1000}, /* nanoseconds borrowed from the seconds */
        {{102, 100000000}, HZ},              /* 1.2 s: a second first */
        {{100, 900000001}, 1},               /* under a millisecond still sleeps */
        {{100, 900000000}, 0},               /* due now: no sleep */
    };
    EXPECT_EQ(orv_linux_kernel_timeout_sleep_jiffies(nullptr, &now), HZ);
    for (auto &c : cases) {
        first.fire_time = c.due;
        EXPECT_EQ(orv_linux_kernel_timeout_sleep_jiffies(&first, &now), c.ticks) << c.due.ts_sec << "." << c.due.ts_nsec;
    }
}

TEST_F(KernelTimeoutThread, SleepsASecondOrUntilTheNextFineGrainedTimeout)
{
    /* Nothing fine-grained: a second at a time. */
    advance_ms(1000);
    ASSERT_TRUE(wait_for([] { return dispatcher_sleeps().size() >= 1; }));
    EXPECT_EQ(dispatcher_sleeps().back(), HZ);

    orv_timeout_t tm;
    orv_timeout_elem_init(&tm);
    orv_sim_sleep_record_clear();
    orv_timeout_add_fine_grain(nothing, nullptr, nullptr, clock_in_ms(250), orv_timespec_t{0, 0}, 0, &tm);
    ASSERT_TRUE(wait_for([] { return !dispatcher_sleeps().empty(); }));
    EXPECT_EQ(dispatcher_sleeps().back(), 250 * HZ / 1000);
    orv_timeout_cancel(&tm);
    orv_timeout_elem_uninit(&tm);

    /* 1.2 s ahead: a second, then the 200 ms left. */
    orv_timeout_elem_init(&tm);
    advance_ms(250);
    ASSERT_TRUE(wait_for([] {
        auto s = dispatcher_sleeps();
        return s.size() >= 2 && s.back() == HZ;
    }));
    orv_sim_sleep_record_clear();
    orv_timeout_add_fine_grain(nothing, nullptr, nullptr, clock_in_ms(1200), orv_timespec_t{0, 0}, 0, &tm);
    ASSERT_TRUE(wait_for([] { return !dispatcher_sleeps().empty(); }));
    EXPECT_EQ(dispatcher_sleeps().back(), HZ);
    orv_sim_sleep_record_clear();
    advance_ms(1000);
    ASSERT_TRUE(wait_for([] { return !dispatcher_sleeps().empty(); }));
    EXPECT_EQ(dispatcher_sleeps().front(), 200 * HZ / 1000);
    orv_timeout_cancel(&tm);
    orv_timeout_elem_uninit(&tm);
}

struct kick_seen {
    std::atomic<int> ran{0};
    size_t sleeps = 0;
    int passes = 0;
};

void kick_while_running(orv_timeout_t *, void *arg, void *)
{
    auto *seen = (kick_seen *)arg;
    seen->sleeps = dispatcher_sleeps().size();
    seen->passes = dispatcher_passes.load();
    orv_sys_timeout_proc_kick();
    seen->ran = 1;
}

TEST_F(KernelTimeoutThread, AKickWhileRunningTimeoutsLoopsWithoutSleeping)
{
    kick_seen seen;
    orv_timeout_t tm;
    orv_timeout_elem_init(&tm);
    orv_timeout_add_fine_grain(kick_while_running, &seen, nullptr, clock_in_ms(0), orv_timespec_t{0, 0}, 0, &tm);
    ASSERT_TRUE(wait_for([&] { return seen.ran.load() != 0 && dispatcher_sleeps().size() > seen.sleeps; }));
    /* Another pass came before the next sleep (the jiffies never moved). */
    EXPECT_GT(dispatcher_passes.load(), seen.passes);
    orv_timeout_cancel(&tm);
    orv_timeout_elem_uninit(&tm);
}

/* ---- per-thread data -------------------------------------------------------------- */

using KernelThreadData = KernelLayer;

/* Another thread starts with no value of key, sets its own and clears it. */
static void expect_another_thread_sets_its_own(orv_thread_data_key_t key, int *mine)
{
    std::thread([&] {
        void *other = (void *)1;
        EXPECT_EQ(orv_thread_data_get(key, &other), ORV_E_NOT_FOUND);
        EXPECT_EQ(orv_thread_data_set(key, mine), ORV_OK);
        EXPECT_EQ(orv_thread_data_get(key, &other), ORV_OK);
        EXPECT_EQ(other, mine);
        EXPECT_EQ(orv_thread_data_set(key, nullptr), ORV_OK);
    }).join();
}

TEST_F(KernelThreadData, GetBeforeSetGivesNotFoundAndSettingNullAllocatesNothing)
{
    orv_thread_data_key_t key;
    ASSERT_EQ(orv_thread_data_key_create(&key), ORV_OK);
    void *value = (void *)1;
    EXPECT_EQ(orv_thread_data_get(key, &value), ORV_E_NOT_FOUND);
    EXPECT_EQ(value, nullptr);

    unsigned kmallocs = orv_sim_kernel.kmalloc_calls.load();
    EXPECT_EQ(orv_thread_data_set(key, nullptr), ORV_OK);
    EXPECT_EQ(orv_sim_kernel.kmalloc_calls.load(), kmallocs);

    int a = 0, b = 0;
    EXPECT_EQ(orv_thread_data_set(key, &a), ORV_OK);
    EXPECT_EQ(orv_thread_data_set(key, &b), ORV_OK);
    EXPECT_EQ(orv_thread_data_get(key, &value), ORV_OK);
    EXPECT_EQ(value, &b);
    /* Another thread has its own value. */
    expect_another_thread_sets_its_own(key, &a);
    EXPECT_EQ(orv_thread_data_get(key, &value), ORV_OK);
    EXPECT_EQ(value, &b);
    EXPECT_EQ(orv_thread_data_set(key, nullptr), ORV_OK);
    EXPECT_EQ(orv_thread_data_get(key, &value), ORV_E_NOT_FOUND);
    EXPECT_EQ(value, nullptr);
    orv_thread_data_key_delete(key);
}

/* A value set and cleared around every call (a caller's claim count)
 * reuses its entry: a clear keeps it, the next set of any thread takes
 * it without an allocation under its own thread's id, and the key's
 * deletion frees what it kept. Threads setting and clearing at once each
 * see their own value only. */
TEST_F(KernelThreadData, AClearedEntryServesTheNextSetAndGoesWithItsKey)
{
    /* What deleting a key that kept nothing frees. */
    orv_thread_data_key_t bare;
    ASSERT_EQ(orv_thread_data_key_create(&bare), ORV_OK);
    unsigned kfrees = orv_sim_kernel.kfree_calls.load();
    orv_thread_data_key_delete(bare);
    const unsigned bare_frees = orv_sim_kernel.kfree_calls.load() - kfrees;

    orv_thread_data_key_t key;
    ASSERT_EQ(orv_thread_data_key_create(&key), ORV_OK);
    const unsigned kmallocs = orv_sim_kernel.kmalloc_calls.load();
    kfrees = orv_sim_kernel.kfree_calls.load();
    int a = 0, b = 0;
    void *value = nullptr;
    ASSERT_EQ(orv_thread_data_set(key, &a), ORV_OK);
    ASSERT_EQ(orv_thread_data_set(key, nullptr), ORV_OK);
    ASSERT_EQ(orv_thread_data_set(key, &b), ORV_OK);
    EXPECT_EQ(orv_sim_kernel.kmalloc_calls.load() - kmallocs, 1u);
    EXPECT_EQ(orv_sim_kernel.kfree_calls.load(), kfrees);
    EXPECT_EQ(orv_thread_data_get(key, &value), ORV_OK);
    EXPECT_EQ(value, &b);
    expect_another_thread_sets_its_own(key, &a);
    EXPECT_EQ(orv_thread_data_get(key, &value), ORV_OK);
    EXPECT_EQ(value, &b);
    ASSERT_EQ(orv_thread_data_set(key, nullptr), ORV_OK);

    constexpr int kThreads = 8;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            int mine[1] = {t};
            for (int i = 0; i < 300; i++) {
                void *got = nullptr;
                if (orv_thread_data_get(key, &got) != ORV_E_NOT_FOUND || orv_thread_data_set(key, mine) != ORV_OK ||
                    orv_thread_data_get(key, &got) != ORV_OK || got != mine ||
                    orv_thread_data_set(key, nullptr) != ORV_OK)
                    wrong++;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(orv_thread_data_get(key, &value), ORV_E_NOT_FOUND);
    /* At most one entry per thread alive at once: no more were made. */
    const unsigned made = orv_sim_kernel.kmalloc_calls.load() - kmallocs;
    EXPECT_LE(made, (unsigned)kThreads);
    EXPECT_EQ(orv_sim_kernel.kfree_calls.load(), kfrees);
    orv_thread_data_key_delete(key);
    EXPECT_EQ(orv_sim_kernel.kfree_calls.load() - kfrees, made + bare_frees);
}

struct reuse_probe {
    orv_thread_data_key_t key;
    std::atomic<int> done{0};
    int pid = 0;
    orv_status_t got = ORV_OK;
    void *value = nullptr;
    std::atomic<int> hold{0}; /* keeps the probe's pid taken while set */
};

void set_and_leave(orv_thread_arg_t arg)
{
    auto *p = (reuse_probe *)arg;
    p->pid = current->pid;
    orv_thread_data_set(p->key, p);
    p->done = 1;
}

void look_and_leave(orv_thread_arg_t arg)
{
    auto *p = (reuse_probe *)arg;
    p->pid = current->pid;
    p->got = orv_thread_data_get(p->key, &p->value);
    p->done = 1;
    while (p->hold.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(KernelThreadData, AThreadsValuesGoWhenItsProcedureReturnsSoAReusedPidStartsEmpty)
{
    orv_thread_data_key_t key;
    ASSERT_EQ(orv_thread_data_key_create(&key), ORV_OK);
    reuse_probe first;
    first.key = key;
    auto exited = orv_thread_create_exited_count.load();
    ASSERT_EQ(orv_thread_create("td_first", set_and_leave, &first, nullptr), ORV_OK);
    ASSERT_TRUE(wait_for([&] { return orv_thread_create_exited_count.load() > exited && first.done.load(); }));
    ASSERT_TRUE(wait_for([&] { return orv_sim_find_task(first.pid) == nullptr; }));
    /* Pids are the lowest free number: a lower one freed meanwhile (an
     * earlier test's task ending late) goes first, so each probe keeps its
     * pid until one lands on the first's. None sees a value. */
    constexpr int kProbes = 8;
    reuse_probe probes[kProbes];
    int landed = -1, started = 0;
    exited = orv_thread_create_exited_count.load();
    /* Held probes let go however the test ends: they use probes[]. */
    struct release_all {
        reuse_probe *p;
        const int &n;
        orv_uint32_t exited;
        ~release_all()
        {
            for (int i = 0; i < n; i++)
                p[i].hold = 0;
            wait_for([&] { return orv_thread_create_exited_count.load() >= exited + n; });
        }
    } release{probes, started, exited};
    for (int i = 0; i < kProbes && landed < 0; i++) {
        probes[i].key = key;
        probes[i].hold = 1;
        ASSERT_EQ(orv_thread_create("td_second", look_and_leave, &probes[i], nullptr), ORV_OK);
        started++;
        ASSERT_TRUE(wait_for([&] { return probes[i].done.load() != 0; }));
        EXPECT_EQ(probes[i].got, ORV_E_NOT_FOUND) << "pid " << probes[i].pid;
        EXPECT_EQ(probes[i].value, nullptr) << "pid " << probes[i].pid;
        if (probes[i].pid == first.pid)
            landed = i;
    }
    EXPECT_GE(landed, 0) << "no probe got pid " << first.pid;
    orv_thread_data_key_delete(key);
}

} // namespace orv_linux_kernel_timeout_test
