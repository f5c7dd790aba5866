/* The file-manager common layer's hooks in the module build: the start
 * succeeds, with or without memory, as often as it is called, and neither
 * hook allocates, frees or logs. */
#include "fs/fm/common/orv_kernel_fm_common.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace orv_kernel_fm_common_test {

using KernelFmCommon = KernelLayer;

TEST_F(KernelFmCommon, HooksTouchNothing)
{
    orv_sim_printk_clear();
    const unsigned kmallocs = orv_sim_kernel.kmalloc_calls, kfrees = orv_sim_kernel.kfree_calls;
    const unsigned vmallocs = orv_sim_kernel.vmalloc_calls, caches = orv_sim_kernel.live_caches;
    orv_sim_kernel.kmalloc_fail.store(-1);
    orv_sim_kernel.vmalloc_fail.store(-1);
    /* A stop before any start, then start and stop twice: a rollback may
     * call the stop without the start having run. */
    orv_kernel_fm_common_shutdown();
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(orv_kernel_fm_common_init(), ORV_OK);
        orv_kernel_fm_common_shutdown();
    }
    EXPECT_EQ(orv_sim_kernel.kmalloc_calls, kmallocs);
    EXPECT_EQ(orv_sim_kernel.kfree_calls, kfrees);
    EXPECT_EQ(orv_sim_kernel.vmalloc_calls, vmallocs);
    EXPECT_EQ(orv_sim_kernel.live_caches, caches);
    EXPECT_EQ(orv_sim_printk_log(), "");
}

} // namespace orv_kernel_fm_common_test
