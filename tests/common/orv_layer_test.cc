/* The layer pattern with a module lock created by a once-procedure, over
 * both builds: the procedure runs once, whichever entry point comes first
 * and however many threads race to it, and a lock that could not be
 * created keeps the layer from ever starting. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "tests/support/orv_test_log.h"

namespace {

// The once-procedure takes no argument, so it finds the record of the running test through this
// pointer.
orv_layer_t *test_layer;
std::atomic<int> once_runs;
std::atomic<int> real_inits;
orv_status_t lock_creation_status;

orv_status_t count_real_init(void)
{
    real_inits++;
    return ORV_OK;
}
void no_real_shutdown(void) {}
void no_shutdown_auto(void *) {}

// Creates the lock and then, if a test asks for it, overwrites the status to imitate a failure.
// The order matters: the forced status must be the last one written.
void test_layer_module_lock__init_once_proc(void)
{
    once_runs++;
    orv_layer_module_lock_create(test_layer);
    if (lock_creation_status != ORV_OK)
        test_layer->module_lock_status = lock_creation_status;
}

// Tests compare this count before and after to show that the layer gave back each use of the
// common layer it took.
orv_uint32_t common_uses()
{
    orv_uint32_t n = 0;
    EXPECT_EQ(orv_common_get_refcnt(&n), ORV_OK);
    return n;
}

/* A fresh layer record per test, its lock made by the procedure above. */
struct LayerOnce : ::testing::Test {
    // Each test gets a new fixture object and so a once-control that has not run. The counters are
    // globals and need the reset in SetUp.
    orv_layer_t layer = ORV_LAYER_INITIALIZER_ONCE("test_layer_init", "test_layer_shutdown", count_real_init,
                                                   no_real_shutdown, no_shutdown_auto,
                                                   test_layer_module_lock__init_once_proc);
    void SetUp() override
    {
        test_layer = &layer;
        once_runs = 0;
        real_inits = 0;
        lock_creation_status = ORV_OK;
    }
};

TEST_F(LayerOnce, LockIsCreatedOnceWhicheverEntryComesFirst)
{
    const orv_uint32_t uses = common_uses();
    EXPECT_FALSE(orv_layer_check_initted(&layer));
    // Merely asking whether the layer is started already runs the procedure.
    EXPECT_EQ(once_runs.load(), 1);
    for (int cycle = 0; cycle < 2; cycle++) {
        ASSERT_EQ(orv_layer_init(&layer), ORV_OK);
        ASSERT_EQ(orv_layer_init(&layer), ORV_OK);
        EXPECT_TRUE(orv_layer_check_initted(&layer));
        orv_layer_shutdown(&layer);
        orv_layer_shutdown(&layer);
        EXPECT_FALSE(orv_layer_is_initted(&layer));
    }
    EXPECT_EQ(once_runs.load(), 1);
    // In each of the two cycles only the first of the nested starts does the real work, and only
    // the last shutdown ends it.
    EXPECT_EQ(real_inits.load(), 2);
    EXPECT_EQ(common_uses(), uses);
}

TEST_F(LayerOnce, ThreadsRacingToTheFirstStartCreateTheLockOnce)
{
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back([&] {
            ready++;
            // Holds the threads back until all 8 are running, so that their first starts really
            // collide.
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int round = 0; round < 50; round++) {
                if (orv_layer_init(&layer) != ORV_OK) {
                    failures++;
                    // A failed start took no reference, so a shutdown here would be one too many.
                    continue;
                }
                orv_layer_shutdown(&layer);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(once_runs.load(), 1);
    EXPECT_FALSE(orv_layer_check_initted(&layer));
}

TEST_F(LayerOnce, ALockThatCouldNotBeCreatedRefusesEveryStart)
{
    // Set after SetUp has cleared it and before the first entry point, since the procedure reads
    // it just once.
    lock_creation_status = ORV_E_SYSTEM;
    const orv_uint32_t uses = common_uses();
    orv_test_log_capture cap;
    for (int attempt = 0; attempt < 2; attempt++)
        EXPECT_EQ(orv_layer_init(&layer), ORV_E_SYSTEM);
    EXPECT_FALSE(orv_layer_check_initted(&layer));
    // No start succeeded, so this shutdown fails an assertion on the reference count. The switch
    // is off for this one call and put back for the tests that follow.
    orv_assert_core_enabled = ORV_FALSE;
    orv_layer_shutdown(&layer);
    orv_assert_core_enabled = ORV_TRUE;
    EXPECT_EQ(once_runs.load(), 1);
    EXPECT_EQ(real_inits.load(), 0);
    EXPECT_EQ(common_uses(), uses);
    std::string logged;
    // Joined into one string so that the search does not depend on which entry holds the message.
    for (const auto &e : cap.syslog())
        logged += e.text;
    EXPECT_NE(logged.find("test_layer_init: no module lock ("), std::string::npos) << logged;
    EXPECT_NE(cap.out().find("(assert was test_layer_module_refcount > 0)"), std::string::npos) << cap.out();
}

} // namespace
