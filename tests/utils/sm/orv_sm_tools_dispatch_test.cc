/* orv_sm_tools as a process: which tool a name selects, the names the
 * build installs, and names that select nothing. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/utils/sm/orv_sm_tools_realm.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace orv_sm_tools_dispatch_test {

using orv_sm_tools_realm::mgr_text;
using orv_sm_tools_realm::SM;

const char *const CLI_USAGE = "The ID of the SM or reconstruct worker to use";

class SmToolsDispatch : public orv_sm_tools_realm::fixture {};

TEST_F(SmToolsDispatch, TheCliRunsUnderItsNameAfterASlashOrABackslashOrInCapitals)
{
    for (const char *argv0 : {"/x/orv_sm_cli", "a\\orv_sm_cli", "ORV_SM_CLI", "/x/y\\ORV_SM_CLI"}) {
        const auto r = run(argv0, {"--help"});
        EXPECT_EQ(0, r.status) << argv0 << "\n" << r.out << r.err;
        /* The option machinery writes the usage to the standard error. */
        EXPECT_NE(std::string::npos, r.err.find(CLI_USAGE)) << argv0 << "\n" << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("could not identify")) << argv0 << "\n" << r.err;
    }
    /* Help ends the tool before it starts anything: no request anywhere. */
    EXPECT_TRUE(sm.requests().empty());
    std::lock_guard g(realm.m);
    EXPECT_TRUE(realm.calls.empty());
}

TEST_F(SmToolsDispatch, ANameThatIsNoToolsPrintsTheDispatchMessageOnStandardErrorOnly)
{
    const struct {
        const char *argv0, *base;
    } cases[] = {
        {"Orv_Sm_Cli", "Orv_Sm_Cli"},
        {"/bin/orv_sm_cli.exe", "orv_sm_cli.exe"},
        {"orv_sm_tools", "orv_sm_tools"},
        {"", ""},
        {"/x/", ""},
        {"ORV_SM_LIST_MULT", "ORV_SM_LIST_MULT"},
    };
    for (const auto &c : cases) {
        const auto r = run(c.argv0, {mgr_text(SM)});
        EXPECT_EQ(1, r.status) << c.argv0;
        EXPECT_EQ(std::string(c.base) + ": could not identify main function to call\n", r.err) << c.argv0;
        EXPECT_EQ("", r.out) << c.argv0;
    }
    EXPECT_TRUE(sm.requests().empty());
}

TEST_F(SmToolsDispatch, AProcessStartedWithNoArgumentsAtAllDispatchesOnTheEmptyName)
{
    const auto r = orv_sm_tools_run(std::nullopt, {});
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(": could not identify main function to call\n", r.err);
    EXPECT_EQ("", r.out);
}

TEST_F(SmToolsDispatch, NamesThatShareAPrefixReachDifferentTools)
{
    /* A built tool shows itself by its missing positional argument. */
    const struct {
        const char *argv0, *tool, *says;
    } cases[] = {
        {"orv_sm_list", "orv_sm_list", "missing argument obj-id"},
        {"/usr/sbin/ORV_SM_LIST", "orv_sm_list", "missing argument obj-id"},
        {"orv_sm_list_multi", "orv_sm_list_multi", "missing argument sm_id"},
        {"ORV_SM_LIST_MULTI", "orv_sm_list_multi", "missing argument sm_id"},
        {"orv_sm_reconstruct_disk", "orv_sm_reconstruct_disk", "missing argument"},
        {"orv_sm_reconstruct_disk_push", "orv_sm_reconstruct_disk_push", "missing arguments\n  obj-id"},
    };
    for (const auto &c : cases) {
        const auto r = run(c.argv0, {});
        EXPECT_EQ(1, r.status) << c.argv0;
        EXPECT_NE(std::string::npos, (r.out + r.err).find(c.says)) << c.argv0 << "\n" << r.out << r.err;
        /* The tool refuses the missing arguments itself, naming no other tool. */
        for (const auto &other : cases) {
            if (strcmp(other.tool, c.tool) != 0 && strncmp(other.tool, c.tool, strlen(c.tool)) == 0) {
                EXPECT_EQ(std::string::npos, (r.out + r.err).find(other.tool)) << c.argv0 << "\n" << r.err;
            }
        }
    }
}

/* Every name the build puts beside the program is a link to it that
 * reaches a tool of that name. */
TEST_F(SmToolsDispatch, EachOfTheBuildsTwentyNamesReachesTheProgram)
{
    const std::string dir = ORV_SM_TOOLS_DIR;
    for (const orv_sm_tool_entry_t &t : orv_sm_tools) {
        const std::string link = dir + "/" + t.lower;
        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof(target) - 1), 0) << link;
        EXPECT_STREQ("orv_sm_tools", target) << link;
        const auto r = orv_sm_tools_run(link, {"--help"}, {}, 60);
        EXPECT_EQ(0, r.status) << link << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find("--help")) << link << "\n" << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("could not identify")) << link;
    }
}

/* Each tool's bring-up row is found by the name it is dispatched under. */
TEST(SmToolsTables, EveryDispatchedToolHasItsBringUp)
{
    for (const orv_sm_tool_entry_t &t : orv_sm_tools) {
        const orv_sm_tool_bringup_t *b = orv_sm_tool_bringup_find(t.lower);
        ASSERT_NE(nullptr, b) << t.lower;
        EXPECT_EQ(std::string(t.lower), b->tool);
        std::string upper = t.lower;
        for (char &ch : upper)
            ch = (char)toupper((unsigned char)ch);
        EXPECT_EQ(upper, t.upper);
    }
    EXPECT_EQ(nullptr, orv_sm_tool_bringup_find("orv_sm_tools"));
}

} // namespace orv_sm_tools_dispatch_test
