/*
 * The default identity of a user-space program: the process's effective
 * user and groups. The group-list limits need a process whose groups can
 * be set: a child as root, skipped otherwise.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "id/orv_id_api.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

namespace {

class UnixDefaultIdentity : public ::testing::Test {
protected:
    void SetUp() override { orv_test_runtime_start(); }
    void TearDown() override { orv_test_runtime_stop(); }
};

TEST_F(UnixDefaultIdentity, TheProcessUserAndGroups)
{
    orv_identity_t id;
    orv_user_groups_t groups;
    ASSERT_TRUE(orv_id_get_default_identity(&id, &groups, sizeof(groups)));
    EXPECT_EQ(ORV_IDENTITY_TYPE_UID, id.type);
    EXPECT_EQ((orv_uint32_t)geteuid(), id.u.uid);
    ASSERT_EQ(ORV_USER_GROUPS_TYPE_UNIX, groups.type);
    int n = getgroups(0, nullptr);
    EXPECT_EQ((orv_uint32_t)(1 + std::min(n, 32)), groups.u.gids.size);
    EXPECT_EQ((orv_uint32_t)getegid(), groups.u.gids.data[0]);
    orv_user_groups_t_free(&groups);
    /* Without a group list only the identity. */
    ASSERT_TRUE(orv_id_get_default_identity(&id, nullptr, 0));
    EXPECT_EQ((orv_uint32_t)geteuid(), id.u.uid);
}

/* In a child whose supplementary groups are set to n groups 1000..: the
 * list's size, its members in order, and whether the warning came. */
void child_with_groups(int n)
{
    std::vector<gid_t> set;
    for (int i = 0; i < n; i++)
        set.push_back((gid_t)(1000 + i));
    if (setgroups(set.size(), set.data()) != 0)
        _exit(10);
    orv_test_log_capture log;
    orv_identity_t id{};
    orv_user_groups_t g{};
    if (orv_unix_id_get_default_identity(&id, &g) != ORV_OK)
        _exit(11);
    int kept = std::min(n, 32);
    if (g.type != ORV_USER_GROUPS_TYPE_UNIX || g.u.gids.size != (orv_uint32_t)(kept + 1) ||
        g.u.gids.data[0] != (orv_uint32_t)getegid())
        _exit(12);
    for (int i = 0; i < kept; i++)
        if (g.u.gids.data[i + 1] != (orv_uint32_t)(1000 + i))
            _exit(13);
    bool warned = log.out().find("warning: user group vector size truncated to 32\n") != std::string::npos;
    if (warned != (n > 32))
        _exit(14);
    orv_user_groups_t_free(&g);
    _exit(0);
}

TEST_F(UnixDefaultIdentity, GroupListLimits)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "setting supplementary groups needs root";
    for (int n : {0, 32, 40}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            child_with_groups(n);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << n << " supplementary groups";
    }
}

} // namespace
