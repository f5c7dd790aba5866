/*
 * The statistics block as the tools print it: every one of its nine
 * records goes to standard output only, at priority 7, each line behind a
 * tab, and the record printed is the one at its place in the block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"
#include "utils/fs/client/orv_client_tools_opstats.h"

namespace {

TEST(ClientToolsOpstats, EachRecordPrintsTabbedLinesToStandardOutputOnly)
{
    orv_test_runtime_start();
    static orv_fs_client_opstats_block_t block;
    memset(&block, 0, sizeof(block));
    block.cycles_per_sec = 1000000000;
    orv_client_tools_opstats_use_clock(&block);
    /* One counter set, in the exported record alone. */
    block.exported.op__dir_lookup = 987654321;
    for (int which = 0; which < ORV_CLIENT_TOOLS_OPSTATS_RECORDS; which++) {
        orv_test_log_capture cap;
        orv_client_tools_opstats_log(&block, (orv_client_tools_opstats_t)which);
        const std::string out = cap.out();
        EXPECT_TRUE(cap.syslog().empty()) << which;
        ASSERT_FALSE(out.empty()) << which;
        EXPECT_EQ('\n', out.back()) << which;
        for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1)
            EXPECT_EQ('\t', out[at]) << which << ": " << out.substr(at, 60);
        EXPECT_EQ(which == ORV_CLIENT_TOOLS_OPSTATS_EXPORTED, out.find("987654321") != std::string::npos) << which;
    }
    orv_test_runtime_stop();
}

} // namespace
