/*
 * The program picks its tool by the base name it was started under: the
 * names are matched whole and case-sensitively, after the last "/" and
 * then the last backslash; anything else is refused before any tool runs.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/orv_version.h"
#include "tests/utils/fs/client/orv_client_tools_process.h"
#include "utils/fs/client/orv_client_tools.h"

namespace {

TEST(ClientToolsDispatch, TheBaseNameSelectsTheTool)
{
    const struct {
        const char *argv0;
        orv_client_tool_fn want;
    } cases[] = {
        {"/usr/sbin/orv_quota", orv_quota},
        {"C:\\tools\\orvfs_stat", orvfs_stat},
        {"orvfs_trace", orvfs_trace},
        {"ORVFS_STAT", orvfs_stat},
        {"ORVFS_TRACE", orvfs_trace},
        {"./bin/ORV_QUOTA", orv_quota},
        {"/a\\b/orvfs_stat", orvfs_stat},
        {"Orvfs_Stat", nullptr},
        {"orvfs_stat.exe", nullptr},
        {"/usr/sbin/", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.want, orv_client_tools_pick(c.argv0)) << c.argv0;
}

TEST(ClientToolsDispatch, AnUnknownNameIsRefusedOnStandardError)
{
    char name[] = "/opt/Orvfs_Stat";
    char *argv[] = {name, nullptr};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, orv_client_tools_main(1, argv));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("Orvfs_Stat: could not identify main function to call\n", testing::internal::GetCapturedStderr());
}

/* The program as a process, started through links of its names and under
 * names it was given. */
TEST(ClientToolsDispatch, TheProgramRunsTheToolOfItsName)
{
    orv_test_tmpdir dir;
    const std::string quota = dir.file("orv_quota"), odd = dir.file("Orvfs_Stat");
    ASSERT_EQ(0, symlink(ORV_CLIENT_TOOLS_PROGRAM, quota.c_str()));
    ASSERT_EQ(0, symlink(ORV_CLIENT_TOOLS_PROGRAM, odd.c_str()));

    const orv_test_run_result stat = client_tools_run_as("C:\\tools\\orvfs_stat", {"-V"});
    EXPECT_EQ(0, stat.status);
    EXPECT_EQ(std::string("orvfs_stat utility version: ") + orv_version_bytes + "\n", stat.out);
    /* The quota tool speaks with its own name. */
    const orv_test_run_result q = orv_test_run({quota, "-V"});
    EXPECT_NE(std::string::npos, q.out.find("orv_quota")) << q.out;
    EXPECT_EQ(std::string::npos, (q.out + q.err).find("could not identify")) << q.err;

    const struct {
        std::vector<std::string> argv;
        std::string argv0, base;
    } refused[] = {
        {{odd, "-V"}, "", "Orvfs_Stat"},
        {{ORV_CLIENT_TOOLS_PROGRAM, "-V"}, "/usr/sbin/orvfs_stat.exe", "orvfs_stat.exe"},
        {{ORV_CLIENT_TOOLS_PROGRAM, "-V"}, "/usr/sbin/", ""},
    };
    for (const auto &c : refused) {
        const orv_test_run_result r = orv_test_run(c.argv, {}, {"", c.argv0});
        EXPECT_EQ(1, r.status) << c.base;
        EXPECT_EQ("", r.out) << c.base;
        EXPECT_EQ(c.base + ": could not identify main function to call\n", r.err);
    }
}

} // namespace
