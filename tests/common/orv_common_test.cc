/*
 * Drives the library's start, stop and use count through success, refusal and injected failure,
 * and checks that a failed start leaves nothing running. Tests that need a stopped library take
 * the environment's use away first and restore it afterwards, while the layer tests run beside
 * that use and compare the count before and after. Failures are injected through a step hook and a
 * replaced allocator, both plain functions, so their settings sit in variables at file level.
 * Those variables, and the library's own switches, outlive a test and have to be put back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_mgr_parse.h"
#include "common/orv_mem.h"
#include "common/orv_queue.h"
#include "common/orv_reed_sol.h"
#include "common/orv_shutdown.h"
#include "common/orv_skiplist.h"
#include "common/orv_random.h"
#include "common/orv_unicode.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

namespace {

orv_uint32_t refcnt()
{
    // Reading the count takes no use itself, so it can be called freely between starts and stops.
    orv_uint32_t n = 0;
    EXPECT_EQ(orv_common_get_refcnt(&n), ORV_OK);
    return n;
}

/* The test environment's use given back: the library is stopped for the
 * test and started again afterwards. */
struct CommonStopped : ::testing::Test {
    void SetUp() override
    {
        // Exactly one use is required, because stopping the runtime must bring the count to 0. A
        // use leaked by an earlier test is caught here and not blamed on this one.
        ASSERT_EQ(refcnt(), 1u) << "a layer still holds a use";
        orv_test_runtime_stop();
        ASSERT_EQ(refcnt(), 0u);
    }
    void TearDown() override
    {
        orv_common_init_step_hook = nullptr;
        // The hook and the options flag are reset before the restart: a start with the flag at 0
        // is refused, and a hook left behind could fail it. Tests may therefore return with either
        // one changed.
        orv_getopt_was_called = 1;
        // Uses that a failed test left behind are drained, so the runtime starts again from 0.
        while (refcnt() > 0)
            orv_common_shutdown();
        orv_test_runtime_start();
    }
};

/* What a started library has and a stopped one must not. */
void expect_fully_stopped(int step)
{
    // The step is only a label that tells which round of a caller's loop failed.
    EXPECT_EQ(refcnt(), 0u) << step;
    EXPECT_EQ(orv_common_initted, ORV_FALSE) << step;
    EXPECT_EQ(orv_common_shutdown_list, nullptr) << step;
    EXPECT_FALSE(orv_shutdown_check_initted()) << step;
    // Besides the flags, two services are tried for real: a stopped library refuses to create a
    // shutdown list and its allocator returns null.
    orv_shutdown_list_t *sl = nullptr;
    EXPECT_EQ(orv_shutdown_list_create(0, &sl), ORV_E_NOT_INITTED) << step;
    EXPECT_EQ(orv_malloc(8, ORV_MEM_POOL_ID__ORV_MAIN), nullptr) << step;
}

TEST_F(CommonStopped, StartBeforeTheOptionsWereParsedIsRefused)
{
    orv_getopt_was_called = 0;
    EXPECT_EQ(orv_common_init(), ORV_E_INIT_BEFORE_PARSE);
    expect_fully_stopped(0);
    orv_getopt_was_called = 1;
    ASSERT_EQ(orv_common_init(), ORV_OK);
    EXPECT_EQ(refcnt(), 1u);
    EXPECT_EQ(orv_common_initted, ORV_TRUE);
    EXPECT_NE(orv_common_shutdown_list, nullptr);
    orv_common_shutdown();
    expect_fully_stopped(0);
}

// The hook receives nothing but the step number, so the step to fail is passed through this
// variable. With 3 here, steps 1 and 2 pass and step 3 reports ORV_E_SYSTEM.
int failing_step;
orv_status_t fail_at_step(int step) { return step == failing_step ? (orv_status_t)ORV_E_SYSTEM : ORV_OK; }

TEST_F(CommonStopped, FailureAtEveryStepRollsBackCompletely)
{
    orv_common_init_step_hook = fail_at_step;
    // No stop is called between rounds. The failed start must have rolled itself back, otherwise
    // the next round would begin with uses or modules left over.
    for (failing_step = 1; failing_step <= ORV_COMMON_INIT_STEPS; failing_step++) {
        EXPECT_EQ(orv_common_init(), ORV_E_SYSTEM) << failing_step;
        expect_fully_stopped(failing_step);
    }
    /* Every step was undone: each one starts again as the first time (the
     * unicode and Reed-Solomon starts assert on a second start). */
    orv_common_init_step_hook = nullptr;
    ASSERT_EQ(orv_common_init(), ORV_OK);
    orv_common_shutdown();
}

/* Fails the n-th allocation once memory is up (step 6 on), through the
 * allocator the memory start installed. */
unsigned alloc_fail_at, alloc_calls;
orv_malloc_proc_t real_malloc;
void *failing_malloc(size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file, int line)
{
    // Counting starts at 1 and one single call fails; later calls reach the real allocator again,
    // so the rollback runs with working memory.
    return ++alloc_calls == alloc_fail_at ? nullptr : real_malloc(size, reclaim, pool, file, line);
}
orv_status_t fail_nth_allocation(int step)
{
    // The swap is repeated in each start, as the entry point is put back when memory stops. The
    // hook itself reports success, so a failure can come only from the allocation.
    if (step == 6) {
        real_malloc = _orv_malloc_proc;
        _orv_malloc_proc = failing_malloc;
    }
    return ORV_OK;
}

TEST_F(CommonStopped, FailureAtEveryAllocationRollsBackCompletely)
{
    orv_common_init_step_hook = fail_nth_allocation;
    unsigned failed_starts = 0;
    for (alloc_fail_at = 1;; alloc_fail_at++) {
        ASSERT_LT(alloc_fail_at, 1000u);
        // The count is per start, which makes alloc_fail_at an index into this start's
        // allocations.
        alloc_calls = 0;
        orv_status_t status = orv_common_init();
        if (status == ORV_OK) {
            /* A start may live with a failed allocation (a freelist without
             * its slab); it then stops like any other. */
            _orv_malloc_proc = real_malloc;
            // The real allocator is already back, so allocations made by the stop do not add to
            // alloc_calls, which is compared below.
            orv_common_shutdown();
        } else {
            failed_starts++;
            /* The memory stop put its own entry points back. */
            EXPECT_NE(_orv_malloc_proc, failing_malloc);
        }
        expect_fully_stopped((int)alloc_fail_at);
        // If a start makes 40 allocations, round 41 fails none of them and is the last.
        if (alloc_calls < alloc_fail_at)
            break;
    }
    EXPECT_GT(failed_starts, 0u);
}

TEST_F(CommonStopped, NestedUsesAndTheFinalStopNotice)
{
    // The notice belongs to the stop that brings the count to 0. With two uses the first stop
    // prints nothing and the second prints the line; the switch is then turned off for later
    // tests.
    orv_common_enable_notify_final_shutdown();
    orv_test_log_capture cap;
    ASSERT_EQ(orv_common_init(), ORV_OK);
    ASSERT_EQ(orv_common_init(), ORV_OK);
    EXPECT_EQ(refcnt(), 2u);
    orv_common_shutdown();
    EXPECT_EQ(orv_common_initted, ORV_TRUE);
    EXPECT_EQ(cap.out(), "");
    orv_common_shutdown();
    orv_common_disable_notify_final_shutdown();
    EXPECT_EQ(cap.out(), "orv_common: final shutdown\n");
    expect_fully_stopped(0);
}

TEST_F(CommonStopped, StopWithoutAUseIsAnAssertionFailure)
{
    orv_test_log_capture cap;
    // With the core disabled a failed assertion is logged and control returns, which lets the test
    // read its text. The setting is global and is switched back before the checks.
    orv_assert_core_enabled = ORV_FALSE;
    orv_common_shutdown();
    orv_queue_shutdown();
    orv_assert_core_enabled = ORV_TRUE;
    EXPECT_NE(cap.out().find("(assert was orv_common_init_once_use_count > 0)"), std::string::npos) << cap.out();
    EXPECT_NE(cap.out().find("(assert was orv_queue_module_refcount > 0)"), std::string::npos) << cap.out();
    // The extra stop must leave the count alone; an unsigned count taken below 0 would show up as
    // 4294967295.
    EXPECT_EQ(refcnt(), 0u);
}

TEST_F(CommonStopped, LayerStartTakesOneCommonUse)
{
    /* A layer starts the library itself when nobody else did. */
    ASSERT_EQ(orv_queue_init(), ORV_OK);
    EXPECT_EQ(refcnt(), 1u);
    ASSERT_EQ(orv_queue_init(), ORV_OK);
    // The layer keeps its own count: two queue starts hold one common use, and only the second
    // queue stop releases it.
    EXPECT_EQ(refcnt(), 1u);
    EXPECT_TRUE(orv_queue_check_initted());
    orv_queue_shutdown();
    EXPECT_TRUE(orv_queue_check_initted());
    EXPECT_EQ(refcnt(), 1u);
    orv_queue_shutdown();
    EXPECT_FALSE(orv_queue_check_initted());
    expect_fully_stopped(0);

    /* Before the options were parsed the layer gets 58 and stays stopped. */
    orv_getopt_was_called = 0;
    EXPECT_EQ(orv_queue_init(), ORV_E_INIT_BEFORE_PARSE);
    EXPECT_FALSE(orv_queue_check_initted());
}

// Runs with the environment's use in place, so the count is compared with its value at the start
// and not with 0. A layer that keeps a common use after its last stop fails in TearDown.
struct Layers : ::testing::Test {
    orv_uint32_t base = 0;
    void SetUp() override { base = refcnt(); }
    void TearDown() override { EXPECT_EQ(refcnt(), base); }
};

TEST_F(Layers, RealStartFailureLeavesEverythingAsBefore)
{
    {
        // The very first allocation fails, and only within this block, so the later start of the
        // same layer shows that the failure left it usable.
        orv_test_mem_fail_at fail(1);
        EXPECT_EQ(orv_queue_init(), ORV_E_NOMEM);
    }
    EXPECT_FALSE(orv_queue_check_initted());
    EXPECT_EQ(refcnt(), base);
    /* A nested start that fails half way (the skip list's freelist after
     * the random module) undoes its own list. */
    {
        orv_test_mem_fail_at fail(1);
        EXPECT_EQ(orv_skiplist_init(), ORV_E_NOMEM);
    }
    EXPECT_FALSE(orv_skiplist_check_initted());
    EXPECT_FALSE(orv_random_check_initted());
    ASSERT_EQ(orv_queue_init(), ORV_OK);
    orv_queue_shutdown();
}

TEST_F(Layers, StartOnAShutdownListIsStoppedByIt)
{
    orv_shutdown_list_t local;
    ASSERT_EQ(orv_shutdown_list_init_local(&local), ORV_OK);
    ASSERT_EQ(orv_skiplist_init_on_shutdown_list(&local), ORV_OK);
    EXPECT_TRUE(orv_skiplist_check_initted());
    EXPECT_TRUE(orv_random_check_initted());
    // The skip list brings the random module with it, and both hold a common use, hence two above
    // the base. Running the list stops both without a direct shutdown call.
    EXPECT_EQ(refcnt(), base + 2); /* one use each */
    orv_shutdown_list_run(&local, 0);
    EXPECT_FALSE(orv_skiplist_check_initted());
    EXPECT_FALSE(orv_random_check_initted());
}

TEST_F(Layers, TrackingLogsEveryStartAndStop)
{
    // A start logs the count after raising it and a stop logs it before lowering it, so two starts
    // and two stops give 1, 2, 2, 1.
    orv_common_module_init_shutdown_track = ORV_TRUE;
    orv_test_log_capture cap;
    ASSERT_EQ(orv_queue_init(), ORV_OK);
    ASSERT_EQ(orv_queue_init(), ORV_OK);
    orv_queue_shutdown();
    orv_queue_shutdown();
    orv_common_module_init_shutdown_track = ORV_FALSE;
    std::vector<std::string> lines;
    for (const auto &e : cap.syslog()) {
        lines.push_back(e.text);
        EXPECT_EQ(e.prio, ORV_LOG_NOTICE);
        EXPECT_EQ(e.flags & ORV_LOG_PRINT, ORV_LOG_PRINT);
    }
    const std::string tail = ": {no_stack_traceback_support}\n";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "orv_test orv_queue_init 1" + tail, "orv_test orv_queue_init 2" + tail,
                         "orv_test orv_queue_shutdown 2" + tail, "orv_test orv_queue_shutdown 1" + tail}));
}

TEST(Common, ExitCheckWarnsAboutUsesLeft)
{
    orv_test_log_capture cap;
    orv_common_exit_check(); /* the test environment holds one use */
    auto logged = cap.syslog();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].text, "orv_common: common API not shut down (1 refs left)\n");
    EXPECT_EQ(logged[0].prio, ORV_LOG_ERR);
    EXPECT_EQ(logged[0].flags & ORV_LOG_PRINT, ORV_LOG_PRINT);
    // The same use is still held, but with the switch at 0 the check stays silent. The capture is
    // cleared first so that the earlier warning is not counted.
    orv_common_warn_initted_at_exit = 0;
    cap.clear();
    orv_common_exit_check();
    orv_common_warn_initted_at_exit = 1;
    EXPECT_TRUE(cap.entries().empty());
}

// Stands in for the real delay, so the 2000 waits of one millisecond cost no time.
int delays;
void count_delay(const orv_timespec_t *span)
{
    EXPECT_EQ(span->ts_sec, 0);
    EXPECT_EQ(span->ts_nsec, 1000000);
    delays++;
}

TEST(Common, WaitForUsesGivesUpAfterTwoThousandWaits)
{
    orv_common_delay_proc_t saved = orv_common_wait_delay_proc;
    orv_common_wait_delay_proc = count_delay;
    delays = 0;
    // The current count already meets the limit, so no wait happens. A limit of 0 cannot be met
    // while the environment holds its use, and the call runs into its timeout.
    EXPECT_EQ(orv_common_wait_refcnt_min(refcnt()), ORV_OK);
    EXPECT_EQ(delays, 0);
    EXPECT_EQ(orv_common_wait_refcnt_min(0), ORV_E_TIMED_OUT);
    EXPECT_EQ(delays, 2000);
    orv_common_wait_delay_proc = saved;
}

TEST(Common, SizeAndIntegerHelpers)
{
    // Values too large are cut to the maximum of the target, but a value with all bits set in its
    // own width becomes -1 as an int. So 0xffffffff gives -1 from 32 bits and 0x7fffffff from 64.
    EXPECT_EQ(orv_uint64_trim_to_uint32(4294967296ull), 4294967295u);
    EXPECT_EQ(orv_uint64_trim_to_uint32(7), 7u);
    EXPECT_EQ(orv_uint64_trim_to_int(2147483648ull), 2147483647);
    EXPECT_EQ(orv_uint64_trim_to_int(0xffffffffffffffffull), -1);
    EXPECT_EQ(orv_uint64_trim_to_int(0xffffffffull), 0x7fffffff);
    EXPECT_EQ(orv_uint32_trim_to_int(4294967295u), -1);
    EXPECT_EQ(orv_size_roundup(17, 8), 24u);
    EXPECT_EQ(orv_uint64_roundup(16, 8), 16u);
    // In these rows a size goes up to the next power of two, with 2 as the smallest: 0 gives 2,
    // 513 gives 1024, and 512 stays.
    struct {
        size_t in, out;
    } sizes[] = {{0, 2},       {3, 4},       {8, 8},          {9, 16},         {512, 512},       {513, 1024},
                 {2048, 2048}, {2049, 4096}, {4097, 8192},    {1048576, 1048576}, {1048577, 2097152}};
    for (const auto &c : sizes)
        EXPECT_EQ(orv_freebsd_jemalloc_real_size(c.in), c.out) << c.in;
}

} // namespace

namespace {

/* A started library prints manager ids without any layer registering them. */
TEST(CommonStarted, PrintsSystemValuesThroughTheFormatter)
{
    // The formatter takes the address of the id, not its value.
    orv_mgr_id_t id = 0x0100000000000005ull;
    char buf[64];
    ASSERT_EQ(orv_sprintf(buf, sizeof(buf), "~M", &id), ORV_OK);
    EXPECT_STREQ(buf, "0x0100000000000005(RM)");
}

} // namespace
