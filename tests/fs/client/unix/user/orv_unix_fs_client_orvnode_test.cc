/*
 * The user build's orvnode hooks over the orvnode cache: the use count of
 * takes and releases, destruction at the last release of a deleted node
 * or at the deletion's end with no holder left, the sync of a node with
 * no data cache running, the unsupported dumps and the errno setter.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "tests/fs/client/unix/user/orv_unix_fs_client_orvnode_fixture.h"

namespace {

class UnixOrvnode : public orv_unix_fs_client_orvnode_fixture {
protected:
    bool cached(orv_uint64_t obj)
    {
        const orv_stor_obj_id_t id = orv_fs_client_test_obj_id(obj);
        orv_fs_client_cache_orvnode_t *n = nullptr;
        if (orv_fs_client_cache_orvnode_lookup_if_available(&id, ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0, &mount.mp,
                                                            &mount.realm, -1, &n) != ORV_OK)
            return false;
        orv_fs_client_cache_orvnode_shared_release(n);
        return true;
    }
};

TEST_F(UnixOrvnode, TakesAndReleasesOfALiveNodeBalance)
{
    orv_fs_client_cache_orvnode_t *n = make(1);
    ASSERT_NE(n, nullptr);
    const orv_int64_t start = count(n);
    EXPECT_GE(start, 1);
    orv_sys_fs_client_orvnode_shared_take(n);
    orv_sys_fs_client_orvnode_shared_take(n);
    EXPECT_EQ(start + 2, count(n));
    orv_sys_fs_client_orvnode_shared_release(n);
    orv_sys_fs_client_orvnode_shared_release(n);
    EXPECT_EQ(start, count(n));
    EXPECT_TRUE(cached(1));
    EXPECT_EQ(0u, orv_fs_client_opstats.orvnode__destroy);
}

TEST_F(UnixOrvnode, TheLastHolderAfterTheDeleteEndDestroysTheNodeOnce)
{
    orv_fs_client_cache_orvnode_t *n = make(2);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(1, count(n)); /* the node cache's reference */
    orv_sys_fs_client_orvnode_shared_take(n); /* two holders across the deletion */
    orv_sys_fs_client_orvnode_shared_take(n);
    orv_sys_fs_client_orvnode_notify_delete__start(n, ORV_TRUE);
    orv_sys_fs_client_orvnode_notify_delete__end(n);
    EXPECT_EQ(2, count(n));
    EXPECT_NE(0u, n->sys_specific.flags & ORV_UNIX_FS_CLIENT_ORVNODE_SYS_DELETED);
    /* a deleted node is no longer handed to lookups once nobody holds it,
     * but is still there while held */
    orv_sys_fs_client_orvnode_shared_release(n);
    EXPECT_EQ(0u, orv_fs_client_opstats.orvnode__destroy);
    EXPECT_EQ(1u, orv_fs_client_cache_orvnode_count());
    orv_sys_fs_client_orvnode_shared_release(n);
    EXPECT_EQ(1u, orv_fs_client_opstats.orvnode__destroy);
    EXPECT_EQ(0u, orv_fs_client_cache_orvnode_count());
    EXPECT_FALSE(cached(2));
}

TEST_F(UnixOrvnode, TheDeleteEndWithNoHolderDestroysTheNodeItself)
{
    orv_fs_client_cache_orvnode_t *n = make(3);
    ASSERT_NE(n, nullptr);
    orv_fs_client_cache_orvnode_t *other = make(4);
    ASSERT_EQ(2u, orv_fs_client_cache_orvnode_count());
    orv_sys_fs_client_orvnode_notify_delete__end(n);
    EXPECT_EQ(1u, orv_fs_client_opstats.orvnode__destroy);
    EXPECT_EQ(1u, orv_fs_client_cache_orvnode_count());
    EXPECT_TRUE(cached(4));
    EXPECT_EQ(1, count(other));
}

TEST_F(UnixOrvnode, SyncWithoutADataCacheDumpsAndErrno)
{
    orv_fs_client_cache_orvnode_t *n = make(5);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(ORV_OK, orv_sys_fs_client_orvnode_sync_cached_data(n, 0, ~0ull, 0));
    orv_fs_client_dump_ctx_t ctx{};
    EXPECT_EQ(89, orv_sys_fs_client_cache_orvnode_dump_info_walkfunc(n, &ctx));
    EXPECT_EQ(1, ctx.status);
    ctx = {};
    EXPECT_EQ(89, orv_fs_client_cache_name_dump_info_walkfunc(n, &ctx));
    EXPECT_EQ(1, ctx.status);
    errno = 0;
    orv_sys_fs_client_errno_set(ENOENT);
    EXPECT_EQ(ENOENT, errno);
}

TEST(UnixOrvnodeDeathTest, AReleaseBelowZeroFailsItsAssertion)
{
    orv_fs_client_cache_orvnode_t n{};
    orv_spinlock_init(&n.spinlock);
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_sys_fs_client_orvnode_shared_release(&n);
        },
        "orvnode->sys_specific.use_count >= 0");
    orv_spinlock_destroy(&n.spinlock);
}

} // namespace
