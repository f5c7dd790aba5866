/*
 * The permission cache: the inline slot and chain entries per requester,
 * in-place updates of a requester's grant, eviction oldest first above the
 * budget, misses answered by the coherence engine, the snapshot root and
 * the unlink check.
 */
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_perm.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "tests/fs/client/orv_fs_client_cap_manager.h"

namespace {

// Inserts grants for made-up requesters into nodes' permission caches and reads back the check's
// answers together with the global memory counters. The four requesters in who differ in uniq
// alone, and insert passes one of them with its bits to the cache. SetUp starts the coherence
// engine before the permission layer; TearDown frees the node's grants first, then stops the two
// in reverse order. The scripted manager's call counts show whether a check was answered from the
// cache or had to ask.
class Perm : public CapLayerTest {
protected:
    orv_sec_ucreds_t who[4]{};
    orv_uint32_t saved_limit = 0;
    void SetUp() override
    {
        CapLayerTest::SetUp();
        for (int i = 0; i < 4; i++)
            who[i].uniq = 10 + i;
        saved_limit = orv_fs_client_perm_memory_limit;
        ASSERT_EQ(ORV_OK, orv_fs_client_coherent_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_perm_init());
    }
    void TearDown() override
    {
        orv_fs_client_perm_dealloc(node);
        orv_fs_client_perm_shutdown();
        // The budget is a global that the eviction test lowers, so it is put back for whatever
        // runs next.
        orv_fs_client_perm_memory_limit = saved_limit;
        orv_fs_client_coherent_shutdown();
        CapLayerTest::TearDown();
    }
    orv_status_t insert(orv_fs_client_cache_orvnode_t *n, int i, orv_uint32_t bits)
    {
        return orv_fs_client_perm_insert(n, &who[i], &bits);
    }
};

TEST_F(Perm, TheFirstRequesterIsInlineOthersCostAnEntryAndUpdatesReplaceTheGrant)
{
    ASSERT_EQ(ORV_OK, insert(node, 0, 0x1));
    EXPECT_EQ(orv_fs_client_perm_memory.num_static_perms, 1u);
    // The inline slot is part of the node and costs nothing against the budget; the second
    // requester below needs a chain entry of 40 bytes.
    EXPECT_EQ(orv_fs_client_perm_memory.dynamic_cur, 0u);
    ASSERT_EQ(ORV_OK, insert(node, 1, 0x3));
    EXPECT_EQ(orv_fs_client_perm_memory.num_dynamic_perms, 1u);
    EXPECT_EQ(orv_fs_client_perm_memory.dynamic_cur, 40u);
    EXPECT_EQ(orv_fs_client_perm_memory.num_perms, 2u);

    orv_uint32_t got = 0;
    // The cached grant 0x1 lacks bit 0x2 of the 0x3 asked for, so the check refuses, yet it still
    // hands back the bits that are held.
    EXPECT_EQ(ORV_FS_CLIENT_E_COHERENT_PERM, orv_fs_client_perm_check(node, &who[0], 0x3, &got));
    EXPECT_EQ(got, 0x1u);
    EXPECT_EQ(ORV_OK, orv_fs_client_perm_check(node, &who[1], 0x3, &got));
    EXPECT_EQ(got, 0x3u);
    /* A newer grant and a revocation replace the older ones in place. */
    ASSERT_EQ(ORV_OK, insert(node, 0, 0x3));
    ASSERT_EQ(ORV_OK, insert(node, 1, 0x1));
    EXPECT_EQ(ORV_OK, orv_fs_client_perm_check(node, &who[0], 0x3, nullptr));
    EXPECT_EQ(ORV_FS_CLIENT_E_COHERENT_PERM, orv_fs_client_perm_check(node, &who[1], 0x2, nullptr));
    EXPECT_EQ(orv_fs_client_perm_memory.num_perms, 2u);
    // A refusal that rests on a cached grant is final: the manager was not asked in any of the
    // checks so far.
    EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 0u);
    EXPECT_EQ(ORV_OK, orv_fs_client_perm_check(node, &who[0], 0, nullptr)); /* nothing asked */

    orv_fs_client_perm_dealloc(node);
    EXPECT_EQ(orv_fs_client_perm_memory.num_perms, 0u);
    EXPECT_EQ(orv_fs_client_perm_memory.dynamic_cur, 0u);
    // The high-water mark keeps the largest amount reached, one entry of 40 bytes, after the
    // current use is back at zero.
    EXPECT_EQ(orv_fs_client_perm_memory.highwater, 40u);
    orv_fs_client_perm_dealloc(node); /* nothing left: no counter moves */
    EXPECT_EQ(orv_fs_client_perm_memory.num_perms, 0u);
}

TEST_F(Perm, AboveTheBudgetAnInsertEvictsAtMostAHundredEntriesOldestFirst)
{
    // The layer is stopped and started around the change, so that it runs with the new budget from
    // its start and with no entries counted yet.
    orv_fs_client_perm_shutdown();
    orv_fs_client_perm_memory_limit = 40 * 150;
    ASSERT_EQ(ORV_OK, orv_fs_client_perm_init());
    constexpr int kNodes = 160;
    std::vector<orv_fs_client_cache_orvnode_t *> nodes;
    for (int i = 0; i < kNodes; i++) {
        nodes.push_back(mount.make_node(kMgr, 1000 + i, ORV_FS_CLIENT_ORVNODE_TYPE_FILE));
        ASSERT_NE(nodes.back(), nullptr);
        ASSERT_EQ(ORV_OK, insert(nodes.back(), 0, 0x1)); /* inline */
        ASSERT_EQ(ORV_OK, insert(nodes.back(), 1, 0x1)); /* an entry */
    }
    /* 150 entries fit; the 151st passed the budget, the 152nd evicted 100. */
    EXPECT_EQ(orv_fs_client_opstats.op__perm_memory_reclaim, 1u);
    EXPECT_EQ(orv_fs_client_opstats.perm_cache_reclaim_bytes, 4000u);
    // The 152nd insert finds 151 entries, evicts 100 and adds its own, which makes 52; the eight
    // after it bring the total to 60, or 160 - 100.
    EXPECT_EQ(orv_fs_client_perm_memory.num_dynamic_perms, (orv_uint64_t)kNodes - 100);
    EXPECT_EQ(orv_fs_client_perm_memory.num_static_perms, (orv_uint64_t)kNodes);
    /* The oldest lost their entries (their inline slots stay). */
    orv_uint32_t got = 0;
    // Nodes 0 to 99 lost their chain entries, so node 100 has the oldest one left. Node 0 is asked
    // for the inline requester instead, and neither check may count as a miss.
    EXPECT_EQ(ORV_OK, orv_fs_client_perm_check(nodes[100], &who[1], 0x1, &got));
    EXPECT_EQ(ORV_OK, orv_fs_client_perm_check(nodes[0], &who[0], 0x1, &got));
    EXPECT_EQ(orv_fs_client_opstats.op__perm_check_miss, 0u);
    // The grants are freed while the test still holds its reference to the node.
    for (auto *n : nodes) {
        orv_fs_client_perm_dealloc(n);
        orv_fs_client_cache_orvnode_shared_release(n);
    }
    EXPECT_EQ(orv_fs_client_perm_memory.num_perms, 0u);
}

TEST_F(Perm, AMissAsksTheManagerThroughTheCoherenceEngine)
{
    capmgr::script(capmgr::GET_R_CAP, {{0, 0, ORV_FM_CB_TYPE_RO, 300}});
    orv_fm_cb_id_t old = 0;
    // Drops the node's callback, so the check can't rely on what the node already holds and has to
    // fetch a read capability.
    orv_fs_client_callback_invalidate(node, 0, &old);
    orv_uint32_t got = 7;
    EXPECT_EQ(ORV_FS_CLIENT_E_COHERENT_PERM, orv_fs_client_perm_check(node, &who[2], 0x3, &got));
    EXPECT_EQ(orv_fs_client_opstats.op__perm_check_miss, 1u);
    EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 1u);
    // The reply leaves a grant in the cache even though the access was refused.
    EXPECT_EQ(orv_fs_client_perm_memory.num_perms, 1u);
}

TEST_F(Perm, TheSnapshotRootGrantsReadAndSearchToAll)
{
    orv_fs_client_cache_orvnode_t *root = mount.make_node(kMgr, 77, ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT);
    ASSERT_NE(root, nullptr);
    orv_uint32_t got = 0;
    EXPECT_EQ(ORV_OK, orv_fs_client_perm_check(root, &who[3], 0x3, &got));
    EXPECT_EQ(got, 3u);
    // Bit 0x20 lies outside the fixed 0x3, so it is refused. The two counters below show that the
    // answer comes from the node's type: no grant is cached and the manager is not asked.
    EXPECT_EQ(ORV_FS_CLIENT_E_COHERENT_PERM, orv_fs_client_perm_check(root, &who[3], 0x20, nullptr));
    EXPECT_EQ(orv_fs_client_perm_memory.num_perms, 0u);
    EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 0u);
    orv_fs_client_cache_orvnode_shared_release(root);
}

TEST_F(Perm, UnlinkChecksTheDeleteBitTheDirectoryAsks)
{
    orv_fs_client_cache_orvnode_t *dir = mount.make_node(kMgr, 78, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    ASSERT_NE(dir, nullptr);
    // With the object flags marked as not valid, the unlink check passes without looking at a
    // grant and leaves got as it was.
    dir->attribs.valid_mask &= ~ORV_FS_CLIENT_ATTRIB_VALID_OBJ_FLAGS;
    orv_uint32_t got = 99;
    EXPECT_EQ(ORV_OK, orv_fs_client_perm_unlink_perm_check(dir, &who[0], &got));
    EXPECT_EQ(got, 99u); /* no check made */
    ASSERT_EQ(ORV_OK, insert(dir, 0, ORV_FS_CLIENT_PERM_DELETE_CHILD));
    dir->attribs.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_OBJ_FLAGS;
    dir->attribs.obj_flags = 0;
    EXPECT_EQ(ORV_OK, orv_fs_client_perm_unlink_perm_check(dir, &who[0], &got));
    // The grant is unchanged and covers DELETE_CHILD alone. With bit 36 set in the directory's
    // flags the check asks for something that grant lacks, so the same requester is now refused.
    dir->attribs.obj_flags = 1ull << 36;
    EXPECT_EQ(ORV_FS_CLIENT_E_COHERENT_PERM, orv_fs_client_perm_unlink_perm_check(dir, &who[0], &got));
    orv_fs_client_perm_dealloc(dir);
    orv_fs_client_cache_orvnode_shared_release(dir);
}

} // namespace
