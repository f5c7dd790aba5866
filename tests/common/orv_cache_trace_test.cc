/* The cache trace module: its record lives exactly while it is started,
 * and a start that fails at any allocation undoes itself. */
#include "common/orv_cache_trace.h"
#include "common/orv_error.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"

namespace {

using namespace orv_test_trace;
using CacheTrace = Fixture;

// A name match alone is not enough: the lookup must also hand back this module's own control
// record, so another record registered as "cache" would not pass.
bool cache_record_registered()
{
    orv_trace_module_control_t *tmc = nullptr;
    return orv_trace_lookup_module("cache", &tmc) == ORV_OK && tmc == &orv_cache_trace_module_control;
}

TEST_F(CacheTrace, TheRecordLivesWhileTheModuleIsStarted)
{
    ASSERT_EQ(orv_cache_trace_init(), ORV_OK);
    EXPECT_TRUE(orv_cache_trace_module_initted);
    EXPECT_TRUE(cache_record_registered());
    ASSERT_EQ(orv_cache_trace_init(), ORV_OK); /* a second use only counts */
    orv_cache_trace_shutdown();
    EXPECT_TRUE(cache_record_registered());
    orv_cache_trace_shutdown();
    EXPECT_FALSE(orv_cache_trace_module_initted);
    EXPECT_FALSE(orv_cache_trace_check_initted());
    EXPECT_FALSE(cache_record_registered());
}

TEST_F(CacheTrace, AStartFailingAtAnyAllocationUndoesItself)
{
    unsigned failed = 0;
    // Fails the first allocation, then the second, and so on. The bound of 500 keeps the loop
    // finite should the exit test below never hold.
    for (unsigned n = 1;; n++) {
        ASSERT_LT(n, 500u);
        orv_status_t st;
        unsigned calls;
        {
            orv_test_mem_fail_at fail(n);
            st = orv_cache_trace_init();
            // The count has to be read while the injector still exists, since it goes away with
            // this block.
            calls = fail.calls();
        }
        if (st == ORV_OK) {
            // The use must be given back, or the next start would only count and allocate nothing
            // new to fail.
            orv_cache_trace_shutdown();
        } else {
            failed++;
            EXPECT_FALSE(orv_cache_trace_module_initted) << n;
            EXPECT_FALSE(orv_cache_trace_check_initted()) << n;
            EXPECT_FALSE(cache_record_registered()) << n;
        }
        // Fewer calls than n means the failure was never reached: a start with 5 allocations ends
        // the loop at n = 6.
        if (calls < n)
            break;
    }
    // Without this the loop could pass without one refused start.
    EXPECT_GT(failed, 0u);
    /* And it starts cleanly afterwards. */
    ASSERT_EQ(orv_cache_trace_init(), ORV_OK);
    EXPECT_TRUE(cache_record_registered());
    orv_cache_trace_shutdown();
}

} // namespace
