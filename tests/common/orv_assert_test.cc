/* Assertions, panics and emergency exits: their reports and how they end. */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_str.h"

// Declared outside the unnamed namespace: inside it the name would mean a separate object with
// internal linkage.
extern std::atomic<orv_uint32_t> orv_log_panic_depth;

namespace {

/* Restores the process-wide settings after every test. */
class Assert : public ::testing::Test {
protected:
    // The threadsafe style runs each death test in a freshly started copy of the test program
    // instead of a bare fork.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override
    {
        orv_assert_core_enabled = ORV_TRUE;
        orv_panic_enable_dump_core_on_panic();
        orv_panic_disable_abort_pause_for_debugger();
    }
};

TEST_F(Assert, ResumesWhenCoreIsDisabled)
{
    orv_test_log_capture cap;
    orv_assert_core_enabled = ORV_FALSE;
    // The expected texts contain source line numbers. The first assertion must stay directly below
    // this line and the second directly below the first, or line and line + 1 no longer match.
    int line = __LINE__ + 1;
    ORV_ASSERT(1 == 2);
    ORV_ASSERT_TAG(2 == 3, "my tag");
    EXPECT_EQ(cap.out(), orv_test_cat("ORV_ASSERT failed at ", __FILE__, ":", line,
                                      " (assert was 1 == 2) {no_stack_traceback_support}\n"
                                      "ORV_ASSERT resuming execution after assert failure\n"
                                      "ORV_ASSERT failed at ",
                                      __FILE__, ":", line + 1,
                                      " (assert was 2 == 3 (my tag)) {no_stack_traceback_support}\n"
                                      "ORV_ASSERT resuming execution after assert failure\n"));
    // Four entries: each of the two failures logs its report and then the resuming line.
    for (const auto &e : cap.syslog()) {
        EXPECT_EQ(e.prio, ORV_LOG_ERR);
        EXPECT_EQ(e.flags, ORV_LOG_PRINT);
    }
    EXPECT_EQ(orv_log_panic_depth.load(), 0u) << "panic mode was left";
    // An assertion that holds logs nothing, so the count stays at four.
    ORV_ASSERT(1 == 1);
    EXPECT_EQ(cap.syslog().size(), 4u);
}

TEST_F(Assert, DumpsCoreByDefault)
{
    EXPECT_EXIT(
        {
            orv_test_log_capture cap(true);
            ORV_ASSERT(1 == 2);
        },
        ::testing::KilledBySignal(SIGABRT),
        "ORV_ASSERT failed at .*orv_assert_test.cc:[0-9]+ \\(assert was 1 == 2\\) \\{no_stack_traceback_support\\}");
}

TEST_F(Assert, ExitsWithOneWhenCoreDumpsAreDisabled)
{
    // The switch is thrown inside the statement, so it changes the child process and not this one.
    // The pattern is matched against the child's standard error.
    EXPECT_EXIT(
        {
            orv_test_log_capture cap(true);
            orv_panic_disable_dump_core_on_panic();
            ORV_ASSERT(1 == 2);
        },
        ::testing::ExitedWithCode(1),
        "assert was 1 == 2.*\norv_sys_assert_failed: coredump on panic DISABLED, not dumping core\n");
}

TEST_F(Assert, PanicDumpsCore)
{
    EXPECT_EXIT(
        {
            orv_test_log_capture cap(true);
            orv_panic("it broke");
        },
        ::testing::KilledBySignal(SIGABRT),
        "PANIC at .*orv_assert_test.cc:[0-9]+\npanic: \"it broke\"\npanic: \\{no_stack_traceback_support\\}\n");
}

TEST_F(Assert, PanicWithoutCoreDumpIsAnEmergencyExit)
{
    // The ^ and $ make this the child's whole output: without a core dump the "PANIC at" report is
    // not printed first.
    EXPECT_EXIT(
        {
            orv_test_log_capture cap(true);
            orv_panic_disable_dump_core_on_panic();
            orv_panic("it broke");
        },
        ::testing::ExitedWithCode(1),
        "^orv_panic: emergency exit: \"it broke\" status=1 at \\{no_stack_traceback_support\\}\n$");
}

TEST_F(Assert, EmergencyExitStatus)
{
    EXPECT_EXIT(
        {
            orv_test_log_capture cap(true);
            orv_emergency_exit_status("comp", "why", 3);
        },
        ::testing::ExitedWithCode(3), "comp: emergency exit: \"why\" status=3 at \\{no_stack_traceback_support\\}");
    // The last argument picks the status: ORV_FALSE ends with 0, though the exit is still reported
    // as an emergency.
    EXPECT_EXIT(
        {
            orv_test_log_capture cap(true);
            orv_emergency_exit("comp", "fine", ORV_FALSE);
        },
        ::testing::ExitedWithCode(0), "status=0");
}

/* Ends the waiting for a debugger after three waits. */
void three_waits(const orv_timespec_t *span)
{
    // The count lives in the death test's child. Status 8 reports a wait other than 60 seconds and
    // 7 the third wait, so the test's expected 7 confirms the length of each wait too.
    static int waits = 0;
    if (span->ts_sec != 60 || span->ts_nsec != 0)
        _exit(8);
    if (++waits == 3)
        _exit(7);
}

TEST_F(Assert, PanicWaitsForADebugger)
{
    // The message comes before each wait, so leaving from within the third one gives exactly
    // iterations 0, 1 and 2.
    EXPECT_EXIT(
        {
            orv_test_log_capture cap(true);
            orv_panic_enable_abort_pause_for_debugger();
            orv_panic_debugger_delay_proc = three_waits;
            orv_panic("stuck");
        },
        ::testing::ExitedWithCode(7),
        "^orv_panic: waiting for attachment with debugger \\[iteration=0\\]\\.\\.\\.\n"
        "orv_panic: waiting for attachment with debugger \\[iteration=1\\]\\.\\.\\.\n"
        "orv_panic: waiting for attachment with debugger \\[iteration=2\\]\\.\\.\\.\n$");
}

TEST_F(Assert, NestedPanicsAreCutAtDepthFour)
{
    // Three entries by hand make the panic's own the fourth. Each of the three lines a panic
    // normally reports is replaced by the notice, and the process still aborts.
    EXPECT_EXIT(
        {
            orv_test_log_capture cap(true);
            orv_log_panic_mode_enter();
            orv_log_panic_mode_enter();
            orv_log_panic_mode_enter();
            orv_panic("deep");
        },
        ::testing::KilledBySignal(SIGABRT),
        "^orv_log: max panic depth exceeded\norv_log: max panic depth exceeded\norv_log: max panic depth "
        "exceeded\n$");
}

/* Reads what a forked child writes to standard output. */
class stdout_pipe {
public:
    stdout_pipe()
    {
        // Text still buffered would otherwise be flushed into the pipe after the switch.
        fflush(stdout);
        EXPECT_EQ(pipe(fds_), 0);
        saved_ = dup(STDOUT_FILENO);
        dup2(fds_[1], STDOUT_FILENO);
        // Standard output is now this process's one write end of the pipe, and a forked child
        // inherits it.
        close(fds_[1]);
    }
    ~stdout_pipe()
    {
        restore();
        close(fds_[0]);
    }
    // Can be called repeatedly: saved_ becomes -1 once standard output is back, so the destructor
    // does nothing more after read_all.
    void restore()
    {
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    std::string read_all()
    {
        // Must come first: while this process still holds a write end, read never reports the end
        // of the data and the loop would block. The child's copy closes when it ends.
        restore();
        std::string text;
        char buf[256];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof(buf))) > 0)
            text.append(buf, (size_t)n);
        return text;
    }

private:
    int fds_[2];
    int saved_ = -1;
};

TEST_F(Assert, ForkChildDumpsCoreOncePerFlag)
{
    orv_test_log_capture cap;
    orv_bool_t first_time = ORV_TRUE;
    // Has to exist before the assertions below, since the child takes over standard output as it
    // is at the fork.
    stdout_pipe child_out;
    // i == 5 fails in both rounds. Round 0 finds the flag true, forks and clears it; round 1 finds
    // it false and only reports.
    for (int i = 0; i < 2; i++)
        ORV_ASSERT_FORK_CHILD_DUMP_CORE_ONCE(i == 5, &first_time, i == 0 ? "tagged" : nullptr);
    EXPECT_EQ(first_time, ORV_FALSE);

    int status = 0;
    pid_t child = waitpid(-1, &status, 0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "the child dumps core";
    // With no child left waitpid returns -1; 0 would mean that a second one is still running.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "only one child";
    EXPECT_EQ(child_out.read_all(), "ORV_ASSERT_FORK_CHILD_DUMP_CORE_ONCE IN ***CHILD*** PROCESS\n");

    std::string out = cap.out();
    EXPECT_NE(out.find("ORV_ASSERT_FORK_CHILD_DUMP_CORE_ONCE failed first time at "), std::string::npos) << out;
    EXPECT_NE(out.find("(assert was i == 5 (tagged)) {no_stack_traceback_support}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ORV_ASSERT_FORK_CHILD_DUMP_CORE_ONCE failed at "), std::string::npos) << out;
    EXPECT_NE(out.find("(assert was i == 5) {no_stack_traceback_support}\n"), std::string::npos) << out;
    EXPECT_EQ(orv_log_panic_depth.load(), 0u) << "no panic mode";

    orv_assert_failed_fork_child_dump_core_once(nullptr, "x", nullptr, "f", 1);
    EXPECT_EQ(cap.syslog().size(), 2u) << "a NULL flag does nothing";
}

} // namespace
