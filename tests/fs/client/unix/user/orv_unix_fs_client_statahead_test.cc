/* The user build has no statahead: its layer starts and stops without a
 * worker, a level is accepted and nothing is ever allowed or launched. */
#include <gtest/gtest.h>

#include "fs/client/orv_fs_client_statahead.h"

TEST(UnixStatahead, NothingIsAllowedOrLaunchedWhateverTheLevel)
{
    ASSERT_EQ(ORV_OK, orv_fs_client_statahead_init());
    EXPECT_TRUE(orv_fs_client_statahead_check_initted());
    orv_fs_client_llapi_realm_mountpoint_t mp{};
    EXPECT_EQ(ORV_OK, orv_fs_client_statahead_policy_set(4, 8, &mp));
    EXPECT_FALSE(orv_fs_client_statahead_allowed(&mp, 1, 10, 0, nullptr));
    orv_fs_client_cache_orvnode_t dir{};
    orv_fs_client_statahead_entry_t e{};
    EXPECT_EQ(1u, orv_fs_client_statahead(&dir, nullptr, &e));
    orv_fs_client_statahead_drain_mountpoint(&mp);
    orv_fs_client_statahead_shutdown();
    EXPECT_FALSE(orv_fs_client_statahead_check_initted());
}
