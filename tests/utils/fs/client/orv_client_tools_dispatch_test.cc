/*
 * The program picks its tool by the base name it was started under: the
 * names are matched whole and case-sensitively, after the last "/" and
 * then the last backslash; anything else is refused before any tool runs.
 */
#include <gtest/gtest.h>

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

} // namespace
