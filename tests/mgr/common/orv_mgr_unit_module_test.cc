/* The manager-unit module: a second use only counts, the use-count wait
 * gives up, the brick's serial is checked, the four verbose options, and
 * a unit left at shutdown panics in the unit check (its record still
 * there to be logged). */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "tests/mgr/common/orv_mgr_unit_module_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

using MgrModule = orv_test_mgr::module_runtime;

// The fixture has already started the module, so this init takes the count from 1 to 2 and the
// shutdown takes it back to 1. The common layer's count is read on both sides of the init because
// a second use must take no further reference there.
TEST_F(MgrModule, ASecondUseOnlyCounts)
{
    orv_uint32_t common_before = 0, common_after = 0, n = 0;
    ASSERT_EQ(orv_common_get_refcnt(&common_before), ORV_OK);
    ASSERT_EQ(orv_mgr_unit_init(nullptr), ORV_OK);
    ASSERT_EQ(orv_common_get_refcnt(&common_after), ORV_OK);
    EXPECT_EQ(common_after, common_before);
    ASSERT_EQ(orv_mgr_unit_get_refcnt(&n), ORV_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(orv_mgr_unit_is_initted);
    EXPECT_STREQ(orv_mgr_unit_hwserial, "SSSSSSSSSSSS");
    EXPECT_STREQ(orv_mgr_unit_sw_version, "7.1.0");
    EXPECT_EQ(orv_mgr_unit_brick_type, 4u);
    // The count is 2 already, so this wait is met without giving up.
    EXPECT_EQ(orv_mgr_unit_wait_refcnt_min(2), ORV_OK);
    orv_mgr_unit_shutdown();
    ASSERT_EQ(orv_mgr_unit_get_refcnt(&n), ORV_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_TRUE(orv_mgr_unit_module_in_use());
}

TEST_F(MgrModule, TheUseCountWaitGivesUp)
{
    const auto t0 = std::chrono::steady_clock::now();
    // The fixture's own use holds the count at 1 for the whole test, so a wait for 0 can't be met
    // and ends with 92.
    EXPECT_EQ(orv_mgr_unit_wait_refcnt_min(0), 92u);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900)); /* 2000 sleeps of 1 ms */
}

// Empties the fixture's set-up and teardown so that no start has happened when a test body begins.
// A test that needs the lower layers brings them up and down itself.
class MgrModuleStart : public orv_test_mgr::module_runtime {
protected:
    void SetUp() override {}
    void TearDown() override {}
};

TEST_F(MgrModuleStart, TheBrickSerialHasAtMost31Characters)
{
    // 31 is the longest serial accepted, 32 the first one too long, and 0 the empty serial,
    // refused with the same 52. The layers below are rebuilt in each round, so every init here is
    // a first start.
    for (size_t len : {31, 32, 0}) {
        SetUpBelowModule(len);
        orv_test_log_capture cap;
        orv_status_t st = orv_mgr_unit_init(nullptr);
        // Preset to 9 so that the 0 expected after a failed start must have been written by the
        // getter.
        orv_uint32_t n = 9;
        orv_mgr_unit_get_refcnt(&n);
        if (len == 31) {
            EXPECT_EQ(st, ORV_OK);
            EXPECT_EQ(strlen(orv_mgr_unit_hwserial), 31u);
            EXPECT_EQ(n, 1u);
            orv_mgr_unit_shutdown();
        } else {
            EXPECT_EQ(st, 52u) << len;
            EXPECT_EQ(n, 0u) << len; /* the failed start undid itself */
            EXPECT_FALSE(orv_mgr_unit_is_initted);
            EXPECT_TRUE(cap.syslog_has("mgr_unit: hwserial from devinfolib is bogus: ")) << len;
        }
        TearDownBelowModule();
    }
}

TEST_F(MgrModuleStart, VerboseOptionsAreAdvancedFlags)
{
    std::vector<std::string> words = {"prog", "--mgr-unit-stop-verbose", "--mgr-unit-finalize-verbose"};
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    // The closing null is not counted: the parser is given 3 words while argv holds 4 entries.
    argv.push_back(nullptr);
    // The first word is a local string that dies with the test, so the program name is saved
    // before the parse and put back after it.
    char *saved_prog = orv_progname;
    orv_optset_t set;
    orv_optset_init(&set, (int)words.size(), argv.data());
    orv_getopt_parse_only(&set, nullptr, nullptr, (int)words.size(), argv.data());
    orv_mgr_unit_apply_options(set.auto_opts);
    EXPECT_TRUE(orv_mgr_unit_stop_verbose);
    EXPECT_TRUE(orv_mgr_unit_finalize_verbose);
    EXPECT_FALSE(orv_mgr_unit_shutdown_verbose);
    EXPECT_FALSE(orv_mgr_type_shutdown_verbose);
    orv_optset_destroy(&set);
    orv_progname = saved_prog;
    // The option variables are globals that outlive this test. Applying the runtime's own option
    // set again clears what the two flags turned on.
    orv_getopt_apply_auto(orv_test_runtime_optset()->auto_opts);
    EXPECT_FALSE(orv_mgr_unit_stop_verbose);
}

using MgrModuleDeathTest = MgrModule;

TEST_F(MgrModuleDeathTest, AUnitLeftAtShutdownIsLoggedAndPanics)
{
    // In this style the child process runs the test again from its start, so register_type runs in
    // the child too. The block inside EXPECT_DEATH runs in the child alone, and the parent's
    // module keeps its use count.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    register_type(2);
    EXPECT_DEATH(
        {
            orv_test_log_capture log(true); /* the panic's lines to stderr */
            /* A backup leaves its type inactive: the unit check is reached. */
            create(id_of(2, 1), 1, nullptr, ORV_MGR_UNIT_CREATE_BACKUP);
            orv_mgr_unit_shutdown();
        },
        "one or more virtual managers outstanding at shutdown");
}

} // namespace
