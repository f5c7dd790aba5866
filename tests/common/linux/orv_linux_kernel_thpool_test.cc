/* The thread pool over kernel threads: a pool whose third thread cannot
 * start is torn down after the first two have started and left. */
#include <thread>

#include "common/orv_error.h"
#include "common/orv_thpool.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace orv_linux_kernel_thpool_test {

using KernelThreadPool = KernelLayer;

TEST_F(KernelThreadPool, AThirdThreadThatCannotStartTearsDownTheTwoStarted)
{
    auto launched = orv_thread_create_launched_count.load();
    auto exited = orv_thread_create_exited_count.load();
    orv_sim_kernel_thread_fail({0, 0, -EINVAL});
    orv_thpool_t *pool = (orv_thpool_t *)1;
    EXPECT_EQ(orv_thpool_create("korvfs_test_pool", 4, nullptr, &pool), ORV_E_SYSTEM);
    EXPECT_EQ(pool, (orv_thpool_t *)1);
    /* Two started and both have finished their work by the time the call
     * returns, then leave on their own (the count is the process's: a
     * thread of an earlier test may leave meanwhile too); the third counts
     * as launched though it never ran. */
    EXPECT_EQ(orv_thread_create_launched_count.load() - launched, 3u);
    while (orv_thread_create_exited_count.load() - exited < 2u)
        std::this_thread::yield();
    orv_thread_create_entered_count++;
    orv_thread_create_exited_count++;
    EXPECT_FALSE(orv_thpool_check_initted());
}

} // namespace orv_linux_kernel_thpool_test
