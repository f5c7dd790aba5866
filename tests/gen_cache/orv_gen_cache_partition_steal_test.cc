/*
 * Partition steal objects over the generic cache's partitions 1002 and
 * 1004: the weighted draw, grains, the three modes, returns, the
 * allocation forms and slab charges split by weights.
 */
#include <gtest/gtest.h>

#include "common/orv_freelist.h"
#include "common/orv_mem.h"
#include "gen_cache/orv_gen_cache.h"
#include "gen_cache/orv_gen_cache_partition_steal.h"
#include "gen_cache/orv_gen_cache_partitions.h"
#include "gen_cache/orv_gen_cache_plru.h"
#include "gen_cache/orv_gen_cache_stats_wire.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

namespace {

constexpr orv_gen_cache_partition_id_t A = ORV_GEN_CACHE_PARTITION_FM_ATTR, B = ORV_GEN_CACHE_PARTITION_SM_OBJ;

// Each test gets a started module with partitions A and B at 1 MiB and no minimum asked for, and a
// steal object g that it sets up itself. Charges are judged against the figures noted at the
// start, not against zero. TearDown expects both partitions back at those figures, so a test may
// leave bytes charged only if live is true and g still accounts for them.
class PartitionSteal : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(ORV_OK, orv_gen_cache_init());
        pa = orv_gen_cache_partition_get_by_id(A);
        pb = orv_gen_cache_partition_get_by_id(B);
        // Size and minimum are noted before size() changes them; TearDown writes them back while
        // the module is still up.
        saved[0] = {pa->gcp_size, pa->gcp_min};
        saved[1] = {pb->gcp_size, pb->gcp_min};
        size(A, 1 << 20);
        size(B, 1 << 20);
        steal_a = pa->gcp_consumed_steal;
        steal_b = pb->gcp_consumed_steal;
    }
    void TearDown() override
    {
        // A test that never set up g, such as the slab one, leaves live false, and g is then
        // neither returned nor destroyed. The return comes first because
        // ModesBeyondThePartitionsRoom, for one, ends with 2010 bytes still charged, and the
        // checks below expect none.
        if (live) {
            orv_gen_cache_partition_steal_return_all(&g);
            orv_gen_cache_partition_steal_destroy(&g);
        }
        EXPECT_EQ(steal_a, pa->gcp_consumed_steal);
        EXPECT_EQ(steal_b, pb->gcp_consumed_steal);
        size(A, saved[0].first, saved[0].second);
        size(B, saved[1].first, saved[1].second);
        orv_gen_cache_shutdown();
        orv_test_runtime_stop();
    }
    /* A partition's size with no minimum: its room is the size less what
     * its buckets and steals hold. */
    static void size(orv_gen_cache_partition_id_t id, orv_uint64_t bytes, orv_uint64_t min = 0)
    {
        orv_gen_cache_partition_lock_by_id(id);
        orv_gen_cache_partition_set_lock_held(id, bytes, min);
        orv_gen_cache_partition_unlock_by_id(id);
    }
    // Adds the partitions between init and finalize, A first, which decides who gets the odd byte
    // of a draw. With two false, A alone bears each draw. A failed init returns from here only,
    // not from the test, and leaves live false.
    void make(orv_uint64_t granularity, bool two = true, orv_uint64_t wa = 1, orv_uint64_t wb = 1)
    {
        ASSERT_EQ(ORV_OK, orv_gen_cache_partition_steal_init(&g, "test", granularity, nullptr));
        orv_gen_cache_partition_steal_add_partition(&g, A, wa);
        if (two)
            orv_gen_cache_partition_steal_add_partition(&g, B, wb);
        orv_gen_cache_partition_steal_finalize_config(&g);
        live = true;
    }
    /* Exactly n bytes of room in the partition. */
    static void give_room(orv_gen_cache_partition_id_t id, orv_uint64_t n)
    {
        const orv_gen_cache_partition_t *p = orv_gen_cache_partition_get_by_id(id);
        // Done twice because room() also takes off gcp_min, which may differ from the zero asked
        // for. The first call settles the minimum and the second adds it: with n = 1000 and
        // gcp_min at m, the size becomes consumption + 1000 + m and the room 1000.
        size(id, p->gcp_consumed_buckets + p->gcp_consumed_steal + n);
        size(id, p->gcp_consumed_buckets + p->gcp_consumed_steal + n + p->gcp_min);
    }
    // The arithmetic is unsigned and wraps if the partition holds more than its size allows, as it
    // can after a forced steal, so read it before one.
    orv_uint64_t room(const orv_gen_cache_partition_t *p) const
    {
        return p->gcp_size - p->gcp_consumed_buckets - p->gcp_consumed_steal - p->gcp_min;
    }

    orv_gen_cache_partition_t *pa = nullptr, *pb = nullptr;
    std::pair<orv_uint64_t, orv_uint64_t> saved[2];
    orv_uint64_t steal_a = 0, steal_b = 0;
    orv_gen_cache_partition_steal_t g{};
    bool live = false;
};

TEST_F(PartitionSteal, TheDrawSplitsByWeightWithTheRemainderFirst)
{
    make(1);
    // Computing a draw fills draw_target but charges nothing: after the steal below, A holds 51
    // bytes more, not 102. At weights 1 and 1, 101 gives each partition 50, and the odd byte goes
    // to A, which was added first.
    EXPECT_EQ(101u, orv_gen_cache_partition_steal_compute_draw(&g, ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE, 101));
    EXPECT_EQ(51u, g.draw_target[0]);
    EXPECT_EQ(50u, g.draw_target[1]);
    EXPECT_EQ(101u, orv_gen_cache_partition_steal(&g, 101, ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE));
    EXPECT_EQ(steal_a + 51, pa->gcp_consumed_steal);
    EXPECT_EQ(steal_b + 50, pb->gcp_consumed_steal);
    EXPECT_EQ(101u, g.gcps_current_real);
    orv_gen_cache_partition_return(&g, 101);
    EXPECT_EQ(steal_a, pa->gcp_consumed_steal);
    EXPECT_EQ(0u, g.gcps_current_desired);
}

TEST_F(PartitionSteal, GrainsTouchThePartitionsOnlyWhenTheirCountChanges)
{
    make(4096, false);
    // With a grain of 4096 the real charge is the desired total rounded up to whole grains: 1,
    // 4095 and 4096 bytes all cost 4096, and 4097 costs 8192. So only the first and the fourth
    // steal reach the partition.
    struct {
        orv_uint64_t draw;
        orv_uint64_t desired, real, partition_updates;
    } steps[] = {{1, 1, 4096, 1}, {4094, 4095, 4096, 1}, {1, 4096, 4096, 1}, {1, 4097, 8192, 2}};
    for (const auto &s : steps) {
        EXPECT_EQ(s.draw, orv_gen_cache_partition_steal(&g, s.draw, ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE));
        EXPECT_EQ(s.desired, g.gcps_current_desired);
        EXPECT_EQ(s.real, g.gcps_current_real);
        EXPECT_EQ(steal_a + s.real, pa->gcp_consumed_steal);
        EXPECT_EQ(s.partition_updates, g.stats.update_partition) << s.desired;
    }
    // Counted per steal, whether or not it reached the partition.
    EXPECT_EQ(4u, g.stats.update_steal);
    orv_gen_cache_partition_steal_return_all(&g);
    EXPECT_EQ(0u, g.gcps_current_real);
    // The high-water marks outlive the return that brought the current figures to 0.
    EXPECT_EQ(8192u, g.hiwat_real);
    EXPECT_EQ(4097u, g.hiwat_desired);
}

TEST_F(PartitionSteal, ModesBeyondThePartitionsRoom)
{
    make(1);
    give_room(A, 1000);
    give_room(B, 1000);
    // 2001 is one byte more than the 1000 + 1000 of room, so this mode takes nothing and leaves no
    // partial charge. The next mode takes the 2000 that fit.
    EXPECT_EQ(0u, orv_gen_cache_partition_steal(&g, 2001, ORV_GEN_CACHE_PARTITION_STEAL_MODE_ALL_OR_NOTHING));
    EXPECT_EQ(steal_a, pa->gcp_consumed_steal);
    EXPECT_EQ(0u, g.gcps_current_real);
    EXPECT_EQ(2000u, orv_gen_cache_partition_steal(&g, 2001, ORV_GEN_CACHE_PARTITION_STEAL_MODE_MAX_POSSIBLE));
    EXPECT_EQ(2000u, g.gcps_current_real);
    EXPECT_EQ(0u, room(pa));
    EXPECT_EQ(0u, room(pb));
    /* Mode 1 charges whatever the partitions hold. */
    EXPECT_EQ(10u, orv_gen_cache_partition_steal(&g, 10, ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE));
    // 2000 from before plus the 10 forced in with no room left.
    EXPECT_EQ(2010u, g.gcps_current_real);
}

TEST_F(PartitionSteal, AModeThreeStealWithinTheChargedGrain)
{
    make(4096);
    /* Room for the first grain only. */
    give_room(A, 2048);
    give_room(B, 2048);
    // Equal weights put 2048 bytes of the first 4096-byte grain on each partition, which uses up
    // the room. Only 100 bytes are desired, but the whole grain is charged.
    EXPECT_EQ(100u, orv_gen_cache_partition_steal(&g, 100, ORV_GEN_CACHE_PARTITION_STEAL_MODE_ALL_OR_NOTHING));
    EXPECT_EQ(4096u, g.gcps_current_real);
    orv_uint64_t updates = g.stats.update_partition;
    // 100 + 5000 = 5100 needs a second grain, for which there is no room; the refusal must leave
    // the desired count at 100.
    EXPECT_EQ(0u, orv_gen_cache_partition_steal(&g, 5000, ORV_GEN_CACHE_PARTITION_STEAL_MODE_ALL_OR_NOTHING));
    EXPECT_EQ(100u, g.gcps_current_desired);
    EXPECT_EQ(4096u, g.gcps_current_real);
    // 100 + 3000 = 3100 still lies within the charged grain, so this succeeds with full partitions
    // and without updating them.
    EXPECT_EQ(3000u, orv_gen_cache_partition_steal(&g, 3000, ORV_GEN_CACHE_PARTITION_STEAL_MODE_ALL_OR_NOTHING));
    EXPECT_EQ(3100u, g.gcps_current_desired);
    EXPECT_EQ(updates, g.stats.update_partition);
    orv_gen_cache_partition_steal_return_all(&g);
    EXPECT_EQ(steal_a, pa->gcp_consumed_steal);
    EXPECT_EQ(steal_b, pb->gcp_consumed_steal);
}

TEST_F(PartitionSteal, AllocationAndFreelistForms)
{
    make(1);
    void *block = orv_gen_cache_partition_steal_malloc_zero(&g, 300, ORV_FALSE);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0, static_cast<char *>(block)[299]);
    EXPECT_EQ(300u, g.gcps_current_desired);
    orv_gen_cache_partition_steal_free(&g, block, 300);
    EXPECT_EQ(0u, g.gcps_current_desired);
    EXPECT_EQ(1u, g.stats.malloc_calls);
    EXPECT_EQ(1u, g.stats.free_calls);

    orv_freelist_t *fl = nullptr;
    ASSERT_EQ(ORV_OK, orv_freelist_create(0, 96, 16, 0, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0, &fl));
    void *item = orv_gen_cache_partition_steal_freelist_get(&g, fl, ORV_TRUE, 0);
    ASSERT_NE(nullptr, item);
    orv_uint64_t charged = g.gcps_current_desired;
    // The charge is for the freelist's item, which may be larger than the 96 bytes asked for; the
    // put gives the same amount back.
    EXPECT_GE(charged, 96u);
    EXPECT_EQ(ORV_OK, orv_gen_cache_partition_steal_freelist_put(&g, fl, item));
    EXPECT_EQ(0u, g.gcps_current_desired);
    EXPECT_EQ(1u, g.stats.freelist_get_calls);
    EXPECT_EQ(1u, g.stats.freelist_put_calls);

    /* No room: an allocation that need not succeed gets nothing. */
    give_room(A, 0);
    give_room(B, 0);
    EXPECT_EQ(nullptr, orv_gen_cache_partition_steal_malloc(&g, 64, ORV_FALSE));
    // An item was put back on this freelist just before, yet the get fails, because the charge has
    // no room.
    EXPECT_EQ(nullptr, orv_gen_cache_partition_steal_freelist_get(&g, fl, ORV_FALSE, 0));
    EXPECT_EQ(0u, g.gcps_current_desired);
    orv_freelist_destroy(fl);
}

TEST_F(PartitionSteal, ASlabIsSplitByTheWeights)
{
    orv_freelist_t *fl = nullptr;
    ASSERT_EQ(ORV_OK, orv_freelist_create(0, 64, 16, 0, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0, &fl));
    /* A 4096-byte slab as the freelist would describe it. */
    fl->slab_begin = 0x10000;
    // The end is inclusive: 0x10FFF - 0x10000 + 1 = 4096. Weights 3 and 1 then give 3072 and 1024.
    fl->slab_end = 0x10FFF;
    orv_gen_cache_partition_charge_freelist_slab_internal(fl, 0, A, 3, B, 1);
    EXPECT_EQ(steal_a + 3072, pa->gcp_consumed_steal);
    EXPECT_EQ(steal_b + 1024, pb->gcp_consumed_steal);
    EXPECT_EQ(A, fl->slab_steal_partition[0]);
    EXPECT_EQ(1024u, fl->slab_steal_amount[1]);
    orv_gen_cache_partition_uncharge_freelist_slab(fl);
    /* Marked slab memory goes to gcp_slab; the same partition twice takes
     * it whole. */
    orv_uint64_t slab_a = pa->gcp_slab;
    orv_gen_cache_partition_charge_freelist_slab_internal(fl, ORV_FREELIST_STATE_SLAB_CHARGED_1, A, 3, A, 1);
    EXPECT_EQ(slab_a + 4096, pa->gcp_slab);
    EXPECT_EQ(steal_a, pa->gcp_consumed_steal);
    orv_gen_cache_partition_uncharge_freelist_slab(fl);
    EXPECT_EQ(slab_a, pa->gcp_slab);
    // No memory lies behind these bounds, so they are cleared before the destroy can act on them.
    fl->slab_begin = fl->slab_end = 0;
    orv_freelist_destroy(fl);
}

TEST_F(PartitionSteal, ObjectCachesAndTheStatisticsPrinter)
{
    orv_gen_cache_sizing_t sizing{};
    sizing.prop_fm_attr = 3;
    sizing.prop_sm_obj = 1;
    ASSERT_EQ(ORV_OK, orv_gen_cache_partition_steal_init_mgr_id(&g, "fm", 0x0400000000000001ull, 1, nullptr));
    // g is set up here without make(), so the flag is set by hand for TearDown to return the 400
    // bytes charged below.
    live = true;
    orv_gen_cache_partition_steal_from_obj_caches(&g, &sizing);
    // Two proportions are set, so two partitions join, with weights 3 and 1: of 400 bytes A bears
    // 400 * 3 / 4 = 300.
    EXPECT_EQ(2u, g.gcps_num_partitions);
    EXPECT_EQ(4u, g.weight_total);
    EXPECT_EQ(400u, orv_gen_cache_partition_steal_for_malloc(&g, 400, 2, ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE));
    EXPECT_EQ(steal_a + 300, pa->gcp_consumed_steal);
    orv_test_log_capture log;
    // The printer is given only the statistics, so the current figure is copied into them first.
    g.stats.current_desired = g.gcps_current_desired;
    orv_gen_cache_partition_steal_stat_t_log(ORV_LOG_NOTICE, ORV_LOG_PRINTONLY, "> ", &g.stats);
    EXPECT_NE(std::string::npos, log.out().find("> current_desired")) << log.out();
    EXPECT_NE(std::string::npos, log.out().find("> malloc_ops")) << log.out();
}

} // namespace
