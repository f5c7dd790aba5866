/* Log output, time and the ends of panics and assertions in the module
 * build, read back from the stand-in's kernel log. */
#include <string>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_sys_log.h"
#include "common/orv_time.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace orv_linux_kernel_log_test {

using KernelLog = KernelLayer;

// Writes through the log, clock, assertion and panic calls and compares what reaches the simulated
// kernel log. Tests that read the log clear it first, since it accumulates. Endings that halt the
// kernel run as death tests in a child process, so the globals set there do not reach other tests.
TEST_F(KernelLog, LinesCarryThePriorityAndLongTextIsCut)
{
    orv_sim_printk_clear();
    orv_sys_log_string(7, 0, "debug line\n", 11);
    EXPECT_EQ(orv_sim_printk_log(), "<7>debug line\n");
    orv_sim_printk_clear();
    orv_sys_print_string("printed\n", 8);
    EXPECT_EQ(orv_sim_printk_log(), "<6>printed\n");
    /* 2045 text bytes after the prefix, and a terminator after them. */
    orv_sim_printk_clear();
    std::string text(3000, 'a');
    // The z is the last of the 2045 characters kept, so a cut one place earlier or later shows.
    text[2044] = 'z';
    orv_sys_log_string(3, 0, text.c_str(), text.size());
    EXPECT_EQ(orv_sim_printk_log(), "<3>" + std::string(2044, 'a') + "z");
}

TEST_F(KernelLog, TimeHasMicrosecondResolution)
{
    orv_sim_set_wallclock(true, 1700000000, 123456);
    orv_timespec_t now;
    orv_sys_gettime(&now);
    orv_sim_set_wallclock(false, 0, 0);
    EXPECT_EQ(now.ts_sec, 1700000000u);
    // 123456 microseconds are 123456000 nanoseconds.
    EXPECT_EQ(now.ts_nsec, 123456000u);
    // Back on the real clock, each reading must still be a whole number of microseconds.
    for (int i = 0; i < 100; i++) {
        orv_sys_gettime(&now);
        EXPECT_EQ(now.ts_nsec % 1000, 0u);
    }
}

TEST_F(KernelLog, AFailedAssertionGoesOnWhenTheParameterIs0)
{
    const orv_bool_t core = orv_assert_core_enabled;
    orv_assert_core_enabled = ORV_TRUE;
    orv_linux_kernel_panic_failed_asserts = 0;
    orv_sim_printk_clear();
    orv_assert_failed("1 == 2", nullptr, "t.cc", 7);
    // The globals are put back before the checks, so a failed expectation cannot leave them
    // changed.
    orv_linux_kernel_panic_failed_asserts = 1;
    orv_assert_core_enabled = core;
    std::string log = orv_sim_printk_log();
    EXPECT_NE(log.find("<3>ORV_ASSERT failed at t.cc:7 (assert was 1 == 2)"), std::string::npos) << log;
    EXPECT_NE(log.find("ORV_ASSERT resuming execution after assert failure\n"), std::string::npos) << log;
}

using KernelLogDeathTest = KernelLayer;

TEST_F(KernelLogDeathTest, AFailedAssertionPanicsWhenTheParameterIs1)
{
    EXPECT_DEATH(
        {
            orv_assert_core_enabled = ORV_TRUE;
            orv_linux_kernel_panic_failed_asserts = 1;
            orv_assert_failed("1 == 2", nullptr, "t.cc", 7);
        },
        "ORV_ASSERT failed at t.cc:7.*Kernel panic - not syncing: OrvFS assert failed in kernel");
}

TEST_F(KernelLogDeathTest, APanicLogsItsPlaceAndText)
{
    EXPECT_DEATH(_orv_panic("p.cc", 9, "all is lost"),
                 "PANIC at p.cc:9.*panic: \"all is lost\".*Kernel panic - not syncing: all is lost");
}

} // namespace orv_linux_kernel_log_test
