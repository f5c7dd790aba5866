/* The kernel's common module: refusals before anything registers, the
 * device's major, counting starts, rollback of a failed registration; and
 * the exception rollback handler. */
#include <string>

#include "common/orv_getopt_auto.h"
#include "common/orv_kernel_kmod.h"
#include "tests/common/linux/orv_linux_test_util.h"
#include "tests/support/orv_test_log.h"

namespace {

// Starts and stops the common module against a simulated kernel and looks at the traces a start
// leaves: the device list, the 'x' sub-device slot, option handler slot 3 and the count of starts.
// These are globals that outlive a test, so the fixture clears the handler before a test and
// unwinds the rest after it. The tests go from refused starts through nested ones to a failed
// registration. The exception handler test at the end stands apart and uses no fixture.
class CommonModule : public KernelLayer {
protected:
    /* A module start and shutdown of an earlier test leaves its handler
     * in slot 3 (it stays by design): each test starts without it. */
    void SetUp() override
    {
        KernelLayer::SetUp();
        orv_getopt_auto_set_opt_handler(3, nullptr);
    }
    void TearDown() override
    {
        // Starts nest, so one shutdown may not be enough: the loop runs until the count is 0, and
        // before the simulated failures and the major number are reset.
        while (orv_linux_kernel_mod_init_count > 0)
            orv_sys_common_mod_shutdown();
        orv_linux_kernel_pd_major_num = 0;
        orv_sim_set_uts_version(nullptr);
        orv_sim_chrdev_fail(0);
        orv_getopt_auto_set_opt_handler(3, nullptr);
        KernelLayer::TearDown();
    }
    static bool logged(const orv_test_log_capture &cap, const std::string &text) { return cap.syslog_has(text); }
    static bool listed(int major)
    {
        return orv_sim_proc_devices().find(std::to_string(major) + " orvinta\n") != std::string::npos;
    }
    static bool nothing_registered()
    {
        // A refusal must leave none of three traces: no device entry, no handler in slot 3 and no
        // counted start.
        return orv_sim_proc_devices().find("orvinta") == std::string::npos &&
               orv_getopt_auto_handlers[3] == nullptr && orv_linux_kernel_mod_init_count == 0;
    }
};

TEST_F(CommonModule, RefusalsComeBeforeAnythingRegisters)
{
    {
        orv_test_log_capture cap;
        orv_sim_set_uts_version("#1 Thu Dec 17 00:00:00 UTC 2026");
        EXPECT_EQ(orv_sys_common_mod_init(), -EINVAL);
        EXPECT_TRUE(logged(cap, "utsname.version indicates that the kernel IS NOT an SMP kernel"));
        EXPECT_TRUE(nothing_registered());
        orv_sim_set_uts_version(nullptr);
    }
    // Both values lie just outside the accepted majors, one at each end; 0 is no error but asks
    // the kernel to choose.
    for (int major : {255, -1}) {
        orv_test_log_capture cap;
        orv_linux_kernel_pd_major_num = major;
        EXPECT_EQ(orv_sys_common_mod_init(), -EINVAL) << major;
        EXPECT_TRUE(logged(cap, "orv_common: " + std::to_string(major) + " is not a valid major device number\n"));
        EXPECT_TRUE(logged(cap, "orv_common: load aborted\n"));
        EXPECT_TRUE(nothing_registered());
    }
}

TEST_F(CommonModule, MajorZeroTakesTheKernelsChoiceAndLaterStartsOnlyCount)
{
    orv_test_log_capture cap;
    ASSERT_EQ(orv_sys_common_mod_init(), 0);
    // The start writes the number the kernel chose back into the parameter variable, which held 0
    // until then.
    const int major = orv_linux_kernel_pd_major_num;
    EXPECT_GT(major, 0);
    EXPECT_TRUE(listed(major));
    EXPECT_TRUE(logged(cap, "orv_common: registered major number " + std::to_string(major) + " for device orvinta\n"));
    EXPECT_NE(orv_kernel_pdev_subdevs[(orv_uint8_t)'x'], nullptr);
    EXPECT_NE(orv_getopt_auto_handlers[3], nullptr);

    cap.clear();
    ASSERT_EQ(orv_sys_common_mod_init(), 0);
    EXPECT_FALSE(logged(cap, "registered major number"));
    EXPECT_TRUE(logged(cap, "orv_common: init complete\n"));
    // Two starts are counted, so this first stop takes the count from 2 to 1 and the device stays;
    // the next one reaches 0 and removes it.
    orv_sys_common_mod_shutdown();
    EXPECT_TRUE(listed(major));
    orv_sys_common_mod_shutdown();
    EXPECT_FALSE(listed(major));
    EXPECT_EQ(orv_kernel_pdev_subdevs[(orv_uint8_t)'x'], nullptr);
    EXPECT_NE(orv_getopt_auto_handlers[3], nullptr); /* the slot stays */

    orv_linux_kernel_pd_major_num = 200;
    ASSERT_EQ(orv_sys_common_mod_init(), 0);
    EXPECT_EQ(orv_linux_kernel_pd_major_num, 200);
    EXPECT_TRUE(listed(200));
}

TEST_F(CommonModule, AFailedRegistrationUndoesTheSubDeviceAndTheManager)
{
    orv_test_log_capture cap;
    orv_sim_chrdev_fail(-EBUSY);
    EXPECT_EQ(orv_sys_common_mod_init(), -EBUSY);
    // -16 is -EBUSY, and the 0 is the major as requested, since no number had been assigned.
    EXPECT_TRUE(logged(cap, "orv_common: got -16 registering orvinta at 0\n"));
    EXPECT_TRUE(logged(cap, "orv_common: load aborted\n"));
    EXPECT_EQ(orv_kernel_pdev_subdevs[(orv_uint8_t)'x'], nullptr);
    EXPECT_EQ(orv_linux_kernel_mod_init_count, 0);
    /* Everything was undone: a second start succeeds from scratch. */
    ASSERT_EQ(orv_sys_common_mod_init(), 0);
    EXPECT_NE(orv_kernel_pdev_subdevs[(orv_uint8_t)'x'], nullptr);
}

TEST(ExceptionHandler, ANegativeCounterRollsBackByOneThousandTwentyFour)
{
    orv_test_log_capture cap;
    orv_int32_t counter = -1000;
    orv_exception_begin_handler_proc(nullptr, &counter, "f.cc", 12);
    // -1000 + 1024 = 24.
    EXPECT_EQ(counter, 24);
    ASSERT_EQ(cap.syslog().size(), 1u);
    EXPECT_EQ(cap.syslog()[0].text, "orvinta exception: at f.cc:12, rollback: 24\n");
    // The counter is now 24, and neither this call nor the one with 0 may change it or log: a
    // rollback needs a value below zero.
    orv_exception_begin_handler_proc(nullptr, &counter, "f.cc", 13);
    counter = 0;
    orv_exception_begin_handler_proc(nullptr, &counter, "f.cc", 14);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(cap.syslog().size(), 1u);
}

} // namespace
