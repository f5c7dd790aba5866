/* The ACL cache: copies and their hit counts, inserts under the budget
 * with least-recently-used eviction, the default (all 0) limits that
 * refuse every insert, deallocation and the memory record. */
#include <cstring>
#include <string>

#include "fs/client/orv_fs_client_ace.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

// Runs the ACL cache on three bare orvnodes, with one attribute object supplying the entries to
// insert. A test calls start() with its limits, uses entries(n) to load the attribute, then
// inserts, copies or deallocates and checks the nodes, the memory record, the counters and the
// print log. The limits, the LRU chain and the memory record are globals, so TearDown empties the
// nodes, shuts the cache down and zeroes the limits before the next test.
class AclCache : public FsClientTest {
protected:
    orv_fs_client_cache_orvnode_t nodes[3]{};
    orv_fs_client_ace_acl_record_t rec{};
    orv_sm_attr_set_t set{};
    orv_sm_attr_obj_fs_ace_v1_t *attr = nullptr;

    void SetUp() override
    {
        FsClientTest::SetUp();
        for (int i = 0; i < 3; i++) {
            // These nodes are plain zeroed structs that no orvnode cache prepared, so the spinlock
            // has to be initialised by hand.
            orv_spinlock_init(&nodes[i].spinlock);
            nodes[i].obj_id.obj_id = 100 + i;
        }
        orv_sm_attr_set_init(&set);
        set.type = ORV_STOR_OBJ_TYPE_OBJ;
        ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_get(&set.u.obj.fs_ace.v1));
        set.u.obj.fs_ace_vers = 1;
        // attr only points into set; it is not released on its own, and TearDown frees the set as
        // a whole.
        attr = set.u.obj.fs_ace.v1;
    }
    void TearDown() override
    {
        // The lists go while the cache is still initialised. Nodes that hold none may be passed
        // too, so no test has to track which ones it filled.
        for (auto &n : nodes)
            orv_fs_client_ace_dealloc(&n);
        orv_fs_client_ace_shutdown();
        orv_sm_attr_set_free(&set);
        orv_fs_client_ace_memory_limit = orv_fs_client_ace_memory_limit_slab = 0;
        orv_fs_client_ace_memory_limit_extra = 0;
        FsClientTest::TearDown();
    }
    void start(orv_uint32_t limit, orv_uint32_t slab, orv_uint32_t extra)
    {
        // The limits are written before init, so a test that wants other limits shuts the cache
        // down and calls start() again.
        orv_fs_client_ace_memory_limit = limit;
        orv_fs_client_ace_memory_limit_slab = slab;
        orv_fs_client_ace_memory_limit_extra = extra;
        ASSERT_EQ(ORV_OK, orv_fs_client_ace_init());
    }
    /* The attribute holds n entries with permissions 1..n. */
    void entries(orv_uint32_t n)
    {
        // The attribute is reused between calls, so old entries go first. Deletion is by the
        // attr_index of the item in slot 0, which relies on a live entry sitting there as long as
        // n_used is above 0.
        while (attr->n_used > 0)
            ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_attr_delete(
                                  attr, static_cast<orv_fs_ace_attr_t *>(attr->items)[0].attr_index));
        for (orv_uint32_t i = 1; i <= n; i++) {
            orv_fs_ace_attr_t *e = nullptr;
            ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_attr_get_by_index(attr, (orv_uint16_t)i, ORV_SM_ATTR_GET_CREATE,
                                                                        &e));
            e->ace.permissions = i;
        }
    }
    static orv_uint64_t stat(orv_uint64_t orv_fs_client_internal_opstats_t::*f) { return orv_fs_client_opstats.*f; }
};

TEST_F(AclCache, TheDefaultLimitsRefuseEveryInsert)
{
    start(0, 0, 0);
    // Copying from a node without a list gives an empty record and counts as an empty hit, not as
    // a failure.
    orv_fs_client_ace_copy_acl(&nodes[0], &rec);
    EXPECT_EQ(rec.num_aces, 0u);
    EXPECT_EQ(stat(&orv_fs_client_internal_opstats_t::op__acl_cache_hit_empty), 1u);

    entries(2);
    orv_fs_client_test_printk_clear();
    // With a budget of 0 the insert tries to reclaim, finds no node on the chain, logs that and
    // fails.
    EXPECT_EQ(orv_fs_client_ace_insert(&nodes[0], attr), ORV_E_NOMEM);
    const std::string log = orv_fs_client_test_printk_log();
    EXPECT_NE(log.find("fs_client: lru_chain is empty in ace_memory_reclaim, nothing reclaimed\n"), std::string::npos)
        << log;
    // A refused insert leaves no trace: no list, no flag on the node and nothing charged to the
    // memory record.
    EXPECT_EQ(nodes[0].acl_list, nullptr);
    EXPECT_EQ(nodes[0].fs_flags & ORV_FS_CLIENT_ORVNODE_F_HAS_ACL_ENTRY, 0u);
    EXPECT_EQ(orv_fs_client_ace_memory.num_dynamic_aces, 0u);
    EXPECT_EQ(orv_fs_client_ace_memory.dynamic_cur, 0u);
    /* An empty list needs its holder only: refused the same way. */
    EXPECT_EQ(orv_fs_client_ace_insert(&nodes[0], nullptr), ORV_E_NOMEM);
}

TEST_F(AclCache, CopiesKeepOrderAndMoveNodesToTheTail)
{
    start(64 * 64, 64 * 64, 0);
    entries(3);
    ASSERT_EQ(orv_fs_client_ace_insert(&nodes[0], attr), ORV_OK);
    // The item size is measured from the accounting: three entries and a holder make four items,
    // so it is dynamic_cur / 4.
    const orv_uint64_t item = orv_fs_client_ace_memory.dynamic_cur / orv_fs_client_ace_memory.num_dynamic_aces;
    EXPECT_EQ(orv_fs_client_ace_memory.num_dynamic_aces, 4u); /* three entries and a holder */
    EXPECT_GE(item, 64u);
    EXPECT_NE(nodes[0].fs_flags & ORV_FS_CLIENT_ORVNODE_F_HAS_ACL_ENTRY, 0u);
    EXPECT_EQ(stat(&orv_fs_client_internal_opstats_t::op__acl_cache_insert), 1u);

    orv_fs_client_ace_copy_acl(&nodes[0], &rec);
    ASSERT_EQ(rec.num_aces, 3u);
    for (orv_uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(rec.aces[i].permissions, i + 1);
    /* The only node is the tail already: no hit. */
    EXPECT_EQ(stat(&orv_fs_client_internal_opstats_t::op__acl_cache_hit), 0u);

    entries(1);
    // Node 1 now sits behind node 0, so the next copy from node 0 has to move it to the tail, and
    // that move is what counts as a hit.
    ASSERT_EQ(orv_fs_client_ace_insert(&nodes[1], attr), ORV_OK);
    orv_fs_client_ace_copy_acl(&nodes[0], &rec);
    EXPECT_EQ(stat(&orv_fs_client_internal_opstats_t::op__acl_cache_hit), 1u);
    void *tail = nullptr;
    // The chain links the holders, not the nodes, hence the comparison with acl_lru_holder.
    orv_list_dl_tail(&orv_fs_client_acl_orvnode_lru_chain, &tail);
    EXPECT_EQ(tail, nodes[0].acl_lru_holder);

    /* A new insert replaces the node's list. */
    entries(2);
    // Node 0 gives back four items and takes three (two entries and a holder). With the two items
    // of node 1 that makes five.
    ASSERT_EQ(orv_fs_client_ace_insert(&nodes[0], attr), ORV_OK);
    EXPECT_EQ(stat(&orv_fs_client_internal_opstats_t::op__acl_cache_dealloc), 1u);
    EXPECT_EQ(orv_fs_client_ace_memory.num_dynamic_aces, 2u + 3u);
    EXPECT_EQ(orv_fs_client_ace_memory.dynamic_cur, 5 * item);

    /* Deallocating a node without a list does nothing. */
    orv_fs_client_ace_dealloc(&nodes[2]);
    EXPECT_EQ(stat(&orv_fs_client_internal_opstats_t::op__acl_cache_dealloc), 1u);
    orv_fs_client_ace_dealloc(&nodes[1]);
    EXPECT_EQ(nodes[1].acl_list, nullptr);
    EXPECT_EQ(nodes[1].acl_lru_holder, nullptr);
    EXPECT_EQ(orv_fs_client_ace_memory.num_dynamic_aces, 3u);

    /* The dataset's zero operation: the high-water mark is what is in use. */
    orv_fs_client_ace_memory_t_zero(nullptr, 0);
    EXPECT_EQ(orv_fs_client_ace_memory.highwater, orv_fs_client_ace_memory.dynamic_cur);
}

TEST_F(AclCache, AFullBudgetEvictsTheLeastRecentlyUsedNode)
{
    /* Room for about six items of the real size. */
    entries(1);
    start(64 * 64, 64 * 64, 0);
    // This first insert only measures: one entry and a holder are two items, hence the division by
    // 2 below.
    ASSERT_EQ(orv_fs_client_ace_insert(&nodes[0], attr), ORV_OK);
    const orv_uint64_t item = orv_fs_client_ace_memory.dynamic_cur / 2;
    orv_fs_client_ace_shutdown();
    const orv_uint32_t budget = (orv_uint32_t)(6 * item);
    start(budget, 64 * 64, 64 * 64);
    entries(2);
    ASSERT_EQ(orv_fs_client_ace_insert(&nodes[0], attr), ORV_OK); /* 3 items */
    ASSERT_EQ(orv_fs_client_ace_insert(&nodes[1], attr), ORV_OK); /* 6 items */
    orv_fs_client_ace_copy_acl(&nodes[0], &rec);                  /* node 1 is now the oldest */
    orv_fs_client_test_printk_clear();
    // This needs three items while all six are in use. Evicting node 1 frees exactly three, so
    // node 0 can stay.
    ASSERT_EQ(orv_fs_client_ace_insert(&nodes[2], attr), ORV_OK);
    EXPECT_EQ(nodes[1].acl_list, nullptr);
    EXPECT_EQ(nodes[1].fs_flags & ORV_FS_CLIENT_ORVNODE_F_HAS_ACL_ENTRY, 0u);
    EXPECT_NE(nodes[0].acl_list, nullptr);
    EXPECT_NE(nodes[2].acl_list, nullptr);
    EXPECT_LE(orv_fs_client_ace_memory.dynamic_cur, orv_fs_client_ace_memory.dynamic_limit);
    // The evicted node held two entries and a holder; the bound asks for two items' worth at
    // least.
    EXPECT_GE(stat(&orv_fs_client_internal_opstats_t::op__acl_cache_memory_reclaim_amount), 2 * item);
    EXPECT_EQ(orv_fs_client_test_printk_log().find("nothing reclaimed"), std::string::npos);
}

TEST_F(AclCache, TheMemoryRecordPrintsAlignedValues)
{
    start(0, 0, 0);
    // The four values differ, so a line that printed another field's value would not match.
    orv_fs_client_ace_memory_stat_t m{1, 2, 3, 4};
    orv_fs_client_test_printk_clear();
    orv_fs_client_ace_memory_stat_t_p_printk("  ", &m);
    const std::string log = orv_fs_client_test_printk_log();
    for (const char *line : {"  num_dynamic_aces  1\n", "  dynamic_limit     2\n", "  dynamic_cur       3\n",
                             "  highwater         4\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

} // namespace
