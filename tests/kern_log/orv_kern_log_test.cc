/* The kernel's log-stream stubs: a start is refused with 1 and leaves the
 * layer stopped, so every later start is refused the same way. */
#include <gtest/gtest.h>

#include "common/orv_error.h"
#include "kern_log/orv_kern_log.h"
#include "tests/support/orv_test_runtime.h"

TEST(KernLog, AStartIsRefusedAndLeavesTheCountAt0)
{
    orv_test_runtime_start();
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_kern_log_init());
        EXPECT_FALSE(orv_kern_log_check_initted());
    }
    orv_test_runtime_stop();
}
