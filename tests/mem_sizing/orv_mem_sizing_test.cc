/* Memory sizing: the edges of the computation and one realistic realm
 * against an independent reference (orv_mem_sizing_reference.py, which
 * printed the tables below); the kernel's measured record. */
#include <gtest/gtest.h>

#include <cstring>

#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_perm.h"
#include "common/orv_aggregation_map_types.h"
#include "common/orv_common.h"
#include "mem_sizing/orv_mem_sizing.h"

namespace orv_mem_sizing_test {

// The tests state sizes in these units. Being 64-bit, they let a product such as 64 * 1024 * GiB
// stay exact.
constexpr orv_uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
constexpr orv_rm_clientmode_t BALANCED = ORV_MEM_SIZING_CLIENTMODE_BALANCED, FAVOR_DF = 2;

// P is the physical memory in bytes, U the unit that sizes are rounded to, and K a footprint that
// replaces the computed one, with 0 for none. The result is filled with 0xA5 first, so a field the
// computation forgets shows up as garbage and not as a believable 0.
orv_mem_sizing_effective_t compute(const orv_rm_realm_mem_sizing_info_t &in, orv_uint64_t P, orv_uint64_t U,
                                   orv_uint64_t K, orv_rm_clientmode_t mode = BALANCED)
{
    orv_mem_sizing_effective_t out;
    memset(&out, 0xA5, sizeof(out));
    orv_mem_sizing_compute(&in, P, U, K, mode, &out);
    return out;
}

// The whole input is 0. The denominator has to become 1 before anything is divided by it, and both
// weights are raised to 1 as well.
TEST(MemSizing, ADenominatorOf0ReadsAs1AndBothWeightsAre1)
{
    orv_rm_realm_mem_sizing_info_t in{};
    orv_mem_sizing_effective_t out = compute(in, 8 * GiB, 4096, 0);
    EXPECT_EQ(1u, out.mem_sizing_fraction_denominator);
    EXPECT_EQ(1u, out.orv_mgr_dp_obj_caches_fm_weight);
    EXPECT_EQ(1u, out.orv_mgr_dp_obj_caches_sm_weight);
    /* Zeros that must not stay 0 read 1. */
    EXPECT_EQ(1u, out.fm_dir_cache_ents_per_bucket_fraction);
    EXPECT_EQ(1u, out.sm_obj_cache_ents_per_bucket_fraction);
    // Not every 0 is raised: this limit is passed on as 0. A change that turns all zeros into 1
    // would break it.
    EXPECT_EQ(0u, out.fm_reply_cache_mem_limit);
}

// The overhead of 4 GiB exceeds the 2 GiB of memory. The difference has to stop at 0, since an
// unsigned subtraction would wrap to a huge size and every share below would follow it.
TEST(MemSizing, MemoryBelowTheOverheadLeavesTheFloorsAndMinima)
{
    orv_rm_realm_mem_sizing_info_t in{};
    in.mem_sizing_fraction_denominator = 100;
    in.mem_sizing_system_overhead = 4 * GiB;
    in.mem_sizing_kmem_size_fraction = 50;
    in.orv_mgr_dp_fraction_balanced = 50;
    in.gw_dirent_entries_per_mb_balanced = 1000;
    in.gw_dirent_dirs_per_mb = 1000;
    in.gw_dirent_cache_hash_vhash_mem_fraction_balanced = 10;
    in.gw_dirent_name_mem_fraction_balanced = 10;
    // The four minima are all different (3, 5, 6 and 7 MiB), so a cache that takes its neighbour's
    // minimum is noticed.
    in.gw_orvnode_memory_minimum = 3 * MiB;
    in.gw_orvnode_memory_fraction_balanced = 10;
    in.gw_cap_cache_memory_minimum = 5 * MiB;
    in.gw_cap_cache_fraction_balanced = 10;
    in.gw_perm_cache_memory_minimum_balanced = 6 * MiB;
    in.gw_ace_cache_memory_minimum_balanced = 7 * MiB;
    in.gw_perm_cache_memory_fraction_balanced = in.gw_ace_cache_memory_fraction_balanced = 10;
    // The unit is 12288 bytes, which is no power of two. Rounding by masking off low bits would
    // give wrong results here, so it has to be done by division.
    const orv_uint64_t U = 3 * 4096;
    orv_mem_sizing_effective_t out = compute(in, 2 * GiB, U, 0);
    EXPECT_EQ(0u, out.physmem_avail);
    EXPECT_EQ(0u, out.mem_sizing_kmem_size);
    EXPECT_EQ(0u, out.orv_mgr_dp_footprint);
    EXPECT_EQ(0u, out.orv_mgr_dp_obj_caches);
    EXPECT_EQ(0u, out.physmem_avail_kernel);
    // 1000 entries per MiB of 0 MiB would be none, so these two counts are the fixed floors for
    // entries and directories.
    EXPECT_EQ(862910u, out.gw_dirent_entries_max);
    EXPECT_EQ(325000u, out.gw_dirent_dirs_max);
    // This floor is used as it stands and isn't rounded: 10000000 is no multiple of 12288. The
    // name memory on the next line is rounded.
    EXPECT_EQ(10000000u, out.gw_dirent_cache_hash_vhash_mem);
    // 9994240 is 813 units and 4096 bytes, so it goes up to 814 units, 10002432 bytes. With a unit
    // of 4096 it would already be a whole multiple and the rounding wouldn't show.
    EXPECT_EQ((9994240 + U - 1) / U * U, out.gw_dirent_name_mem);
    EXPECT_EQ(3 * MiB, out.gw_orvnode_memory);
    // 3 MiB is exactly 256 units of 12288 bytes, and 5 nodes for each unit make 1280. The factor
    // stays 5 with this larger unit, and a begun unit counts as a whole one.
    EXPECT_EQ((3 * MiB + U - 1) / U * 5, out.gw_orvnode_count);
    EXPECT_EQ(5 * MiB, out.gw_cap_cache_memory);
    EXPECT_EQ(6 * MiB, out.gw_perm_cache_memory);
    EXPECT_EQ(7 * MiB, out.gw_ace_cache_memory);
    EXPECT_EQ(776u, out.gw_orvnode_sz);
}

// The override of 16 GiB is four times the memory and isn't cut down to it. The kernel's share, 4
// GiB less 16 GiB, must then stop at 0 and not wrap.
TEST(MemSizing, AnOverrideAboveMemoryIsTakenAsIsAndFloorsTheKernelsShare)
{
    orv_rm_realm_mem_sizing_info_t in{};
    in.mem_sizing_fraction_denominator = 100;
    in.orv_mgr_dp_overhead_fraction = 10;
    in.orv_mgr_dp_overhead_fixed = 1000;
    orv_mem_sizing_effective_t out = compute(in, 4 * GiB, 4096, 16 * GiB);
    EXPECT_EQ(16 * GiB, out.orv_mgr_dp_footprint);
    // The general overhead follows the overridden footprint and not the 4 GiB of memory: 10 of 100
    // parts of 16 GiB is 1717986918, and the fixed 1000 makes 1717987918.
    EXPECT_EQ(16 * GiB / 10 + 1000, out.orv_mgr_dp_overhead_general);
    EXPECT_EQ(0u, out.physmem_avail_kernel);
    EXPECT_EQ(0u, out.physmem_avail_kernel_mb);
}

/* The object caches equal the override (nothing else is charged), split
 * one third to the attribute cache. */
TEST(MemSizing, ObjectCachesAbove1GiBAreSplitInKiBGranules)
{
    // At exactly 1 GiB the third is taken in bytes, 357913941. One byte more is counted as 1048577
    // KiB, a third of that is 349525 KiB, and the attribute cache gets 357913600. The other cache
    // takes the rest, so the two parts always add up to the whole.
    struct {
        orv_uint64_t caches, fm, sm;
    } cases[] = {
        {GiB, GiB / 3, GiB - GiB / 3},
        {GiB + 1, 1024 * ((GiB / 1024 + 1) / 3), GiB + 1 - 1024 * ((GiB / 1024 + 1) / 3)},
    };
    for (const auto &c : cases) {
        orv_rm_realm_mem_sizing_info_t in{};
        in.mem_sizing_fraction_denominator = 1;
        // With a denominator of 1 this fraction gives the object caches everything available, and
        // no overhead is set. That is why their size equals the override passed in.
        in.orv_mgr_dp_fraction_obj_caches_balanced = 1;
        in.orv_mgr_dp_obj_caches_fm_sm_fraction = 1;
        // Average sizes of 1 and 2 with an equal fraction give shares of 1 to 2, which is the one
        // third expected for the attribute cache.
        in.fm_attrcache_ent_avg_size_malloc = 1;
        in.sm_obj_cache_ent_avg_size_malloc = 2;
        orv_mem_sizing_effective_t out = compute(in, 64 * GiB, 4096, c.caches);
        // The split is only worth checking if the total is right, so a wrong total ends the test
        // here.
        ASSERT_EQ(c.caches, out.orv_mgr_dp_obj_caches);
        EXPECT_EQ(c.fm, out.orv_mgr_dp_fm_attrcache_mem) << c.caches;
        EXPECT_EQ(c.sm, out.orv_mgr_dp_sm_obj_cache_mem) << c.caches;
    }
}

// The two weights add up to twice the denominator, 2000 here. The attribute cache's part is about
// 2000 / 5000001, which truncates to 0 and is raised to 1. The other weight is what then remains,
// 1999, so the sum still holds.
TEST(MemSizing, AWeightRoundingTo0Reads1)
{
    orv_rm_realm_mem_sizing_info_t in{};
    in.mem_sizing_fraction_denominator = 1000;
    in.orv_mgr_dp_obj_caches_fm_sm_fraction = 1;
    in.fm_attrcache_ent_avg_size_malloc = 1;
    in.sm_obj_cache_ent_avg_size_malloc = 5000;
    orv_mem_sizing_effective_t out = compute(in, 8 * GiB, 4096, 0);
    EXPECT_EQ(1u, out.orv_mgr_dp_obj_caches_fm_weight);
    EXPECT_EQ(1999u, out.orv_mgr_dp_obj_caches_sm_weight);
}

TEST(MemSizing, ACacheMaximumOf0IsNoCapAndOneBelowTheMinimumWins)
{
    // The field perm is the size expected of both caches, since each case gives the permission and
    // the ACE cache the same fraction and limits.
    struct {
        orv_rm_clientmode_t mode;
        orv_uint64_t minimum, maximum, perm;
    } cases[] = {
        {BALANCED, 10 * MiB, 0, 100 * MiB},        /* fraction 100 MiB, no cap */
        {BALANCED, 10 * MiB, 50 * MiB, 50 * MiB},  /* capped */
        {BALANCED, 200 * MiB, 0, 200 * MiB},       /* raised to the minimum */
        {BALANCED, 200 * MiB, 150 * MiB, 150 * MiB}, /* the maximum wins */
        {FAVOR_DF, 10 * MiB, 0, 100 * MiB},        /* the other member of each pair */
    };
    for (const auto &c : cases) {
        orv_rm_realm_mem_sizing_info_t in{};
        in.mem_sizing_fraction_denominator = 1024;
        /* physmem_avail_kernel is all of memory: 1024 * 1 MiB / 1024 each. */
        in.gw_perm_cache_memory_fraction_balanced = in.gw_perm_cache_memory_fraction_favor_df = 100;
        // The fractions are set for both modes, but the limits below only for the mode under test.
        // The other mode's limits stay 0.
        in.gw_ace_cache_memory_fraction_balanced = in.gw_ace_cache_memory_fraction_favor_df = 100;
        (c.mode == BALANCED ? in.gw_perm_cache_memory_minimum_balanced : in.gw_perm_cache_memory_minimum_favor_df) =
            c.minimum;
        (c.mode == BALANCED ? in.gw_perm_cache_memory_maximum_balanced : in.gw_perm_cache_memory_maximum_favor_df) =
            c.maximum;
        (c.mode == BALANCED ? in.gw_ace_cache_memory_minimum_balanced : in.gw_ace_cache_memory_minimum_favor_df) =
            c.minimum;
        (c.mode == BALANCED ? in.gw_ace_cache_memory_maximum_balanced : in.gw_ace_cache_memory_maximum_favor_df) =
            c.maximum;
        // The minimum is applied before the maximum. In the fourth case 100 MiB is raised to 200
        // MiB and then cut to 150 MiB; the other order would end at 200 MiB.
        orv_mem_sizing_effective_t out = compute(in, 1024 * MiB, 4096, 0, c.mode);
        EXPECT_EQ(c.perm, out.gw_perm_cache_memory) << c.minimum << " " << c.maximum;
        EXPECT_EQ(c.perm, out.gw_ace_cache_memory) << c.minimum << " " << c.maximum;
    }
}

// The balanced mode is used, and nearly every favor_df input has another value than its balanced
// partner, so picking the wrong one of a pair changes a result. Many inputs are deliberately no
// whole pages or don't divide evenly, which makes the rounding visible.
TEST(MemSizing, ARealisticRealmMatchesTheReferenceFieldByField)
{
    orv_rm_realm_mem_sizing_info_t in{};
    in.realm_mem_sizing = 1ull;
    in.mem_sizing_fraction_denominator = 10000ull;
    // The overhead isn't a whole number of pages. It is reported rounded up, 2147500032, but
    // physmem_avail is memory less the unrounded figure: 68719476741 - 2147495993 = 66571980748.
    in.mem_sizing_system_overhead = 2147495993ull;
    // A quarter of physmem_avail is 16642995187 bytes. That is just short of 15872 MiB, and the
    // figure in MiB truncates to 15871.
    in.mem_sizing_kmem_size_fraction = 2500ull;
    in.orv_mgr_dp_prealloc_overhead = 314572807ull;
    // The footprint is 40 percent of physmem_avail less the preallocated overhead, in whole pages:
    // 6424369 pages, or 26314215424 bytes.
    in.orv_mgr_dp_fraction_balanced = 4000ull;
    in.orv_mgr_dp_fraction_favor_df = 2000ull;
    // Without an override the expected general overhead is this fixed part alone. The override
    // test above expects the fraction and the fixed part added together.
    in.orv_mgr_dp_overhead_fixed = 67108864ull;
    in.orv_mgr_dp_overhead_fraction = 100ull;
    in.orv_mgr_dp_default_trace_buffer_min = 8388608ull;
    in.orv_mgr_dp_default_trace_buffer_max = 268435456ull;
    // 50 of 10000 parts of the footprint is 131571077 bytes. It lies between the minimum and the
    // maximum above, so neither limit applies.
    in.orv_mgr_dp_default_trace_buffer_fraction = 50ull;
    in.orv_mgr_dp_obj_caches_fm_sm_fraction = 3000ull;
    in.orv_mgr_dp_mgr_reply_cache_op_fl_init = 512ull;
    in.orv_mgr_dp_mgr_reply_cache_op_fl_max = 8192ull;
    // The four cache shares are fractions of orv_mgr_dp_avail and not of the footprint. Each is
    // truncated on its own: 5 percent of 25992852091 is 1299642604. Together they take 90 percent,
    // so they needn't use up everything.
    in.orv_mgr_dp_fraction_mgr_cap_cache_balanced = 500ull;
    in.orv_mgr_dp_fraction_mgr_cap_cache_favor_df = 400ull;
    in.orv_mgr_dp_fraction_fm_cb_balanced = 1500ull;
    in.orv_mgr_dp_fraction_fm_cb_favor_df = 1000ull;
    in.orv_mgr_dp_fraction_fm_dir_cache_balanced = 2000ull;
    in.orv_mgr_dp_fraction_fm_dir_cache_favor_df = 1800ull;
    in.orv_mgr_dp_fraction_obj_caches_balanced = 5000ull;
    in.orv_mgr_dp_fraction_obj_caches_favor_df = 6000ull;
    in.fm_dir_cache_dir_slab_fraction = 7000ull;
    in.fm_dir_cache_dir_extra_fraction = 300ull;
    in.fm_dir_cache_ent_slab_fraction = 6500ull;
    in.fm_dir_cache_ent_extra_fraction = 200ull;
    // A 0 here comes out as 1, as it does for the other per-bucket fraction and the two dynamic
    // sizes that are set to 0 below.
    in.fm_dir_cache_ents_per_bucket_fraction = 0ull;
    in.fm_reply_cache_mem_limit = 67108864ull;
    in.fm_reply_cache_reply_size_max = 65536ull;
    in.fm_request_freelist_init = 256ull;
    in.fm_request_freelist_max = 4096ull;
    in.fm_request_queue_freelist_init = 64ull;
    in.fm_request_queue_freelist_max = 1024ull;
    in.avg_ents_per_dir = 24ull;
    // orv_mgr_dp_overhead adds up several of these inputs: the general part, the trace buffer, the
    // default cache memory for orv_mgr_dp, the volume and ogroup caches, the user freelist and the
    // heartbeat trace buffer. The sum is 321363333.
    in.gen_cache_mem_default_kernel = 16777216ull;
    in.gen_cache_mem_default_orv_mgr_dp = 33554432ull;
    in.gen_cache_mem_default_orv_mgr_rm = 8388608ull;
    in.gen_cache_mem_default_user = 4194304ull;
    in.fm_volume_cache_mem = 25165824ull;
    in.fm_ogroup_cache_mem = 12582912ull;
    in.fm_ogroup_ents_per_bucket_fraction = 20000ull;
    in.fm_attrcache_ent_avg_size_dyn = 0ull;
    // The weights use the malloc sizes. 1100 at a fraction of 3000 / 10000 counts as 330 against
    // 700, so the attribute cache gets 20000 * 330 / 1030 = 6407 and the object cache the
    // remaining 13593.
    in.fm_attrcache_ent_avg_size_malloc = 1100ull;
    in.fm_attrcache_ent_avg_size_slab = 1024ull;
    in.fm_attrcache_ents_per_bucket_fraction = 30000ull;
    in.sm_obj_cache_comp_size_malloc = 96ull;
    in.sm_obj_cache_ent_broadcast_size_dyn = 0ull;
    in.sm_obj_cache_ent_broadcast_size_malloc = 400ull;
    in.sm_obj_cache_ent_broadcast_size_slab = 384ull;
    in.sm_obj_cache_ent_broadcast_comps_default = 8ull;
    in.sm_obj_cache_ent_avg_size_dyn = 200ull;
    in.sm_obj_cache_ent_avg_size_malloc = 700ull;
    in.sm_obj_cache_ent_avg_size_slab = 640ull;
    in.sm_obj_cache_ents_per_bucket_fraction = 0ull;
    // These four fractions come out unchanged, but under names that start with orv_mgr_dp_.
    in.fm_attrcache_ent_slab_fraction = 8000ull;
    in.fm_attrcache_ent_extra_fraction = 500ull;
    in.sm_obj_cache_ent_slab_fraction = 7500ull;
    in.sm_obj_cache_ent_extra_fraction = 400ull;
    in.user_freelist_overhead = 50331648ull;
    in.mc_heartbeat_trace_buffer_size = 1048576ull;
    // The kernel's share is physmem_avail less the footprint and three overheads: this one, the
    // other processes' and the kernel's fixed one. That is 66571980748 - 26314215424 - 1476395008
    // = 38781370316.
    in.kernel_freelist_overhead = 268435456ull;
    in.other_process_overhead = 1073741824ull;
    in.kernel_fixed_overhead = 134217728ull;
    // Both values go into mem_sizing_kmem_overhead, which comes to 61706 whole pages. The fraction
    // applies to what is left after the fixed part. The result's own two fields of these names are
    // expected to be 0.
    in.kernel_malloc_overhead_fixed = 3145729ull;
    in.kernel_malloc_overhead_fraction = 150ull;
    // Entries and directories are counted per MiB of mem_sizing_kmem_size_mb and not of the larger
    // physmem_avail_kernel_mb: 90 * 15871 = 1428390 and 40 * 15871 = 634840.
    in.gw_dirent_entries_per_mb_balanced = 90ull;
    in.gw_dirent_entries_per_mb_favor_df = 60ull;
    in.gw_dirent_dirs_per_mb = 40ull;
    in.gw_dirent_entries_freelist_init_fraction = 1000ull;
    // A fraction may exceed the denominator. 12000 of 10000 parts makes the freelist maximum
    // 1714068, more than the 1428390 entries themselves.
    in.gw_dirent_entries_freelist_max_fraction = 12000ull;
    in.gw_dirent_cache_hash_vhash_mem_fraction_balanced = 200ull;
    in.gw_dirent_cache_hash_vhash_mem_fraction_favor_df = 100ull;
    // 3 percent of the kmem size is 499289855 bytes, which is rounded up to whole pages,
    // 499290112. The hash memory above isn't rounded.
    in.gw_dirent_name_mem_fraction_balanced = 300ull;
    in.gw_dirent_name_mem_fraction_favor_df = 150ull;
    in.gw_desiredvnodes_factor = 4ull;
    in.gw_minvnodes_factor = 2ull;
    in.gw_orvnode_memory_minimum = 67108864ull;
    // 6 percent of the kernel's share is 2326882218 bytes, well above the minimum. That is 568087
    // begun pages with 5 nodes each, so 2840435 nodes.
    in.gw_orvnode_memory_fraction_balanced = 600ull;
    in.gw_orvnode_memory_fraction_favor_df = 300ull;
    in.gw_orvnode_freelist_init_fraction_balanced = 1000ull;
    in.gw_orvnode_freelist_init_fraction_favor_df = 500ull;
    in.gw_orvnode_freelist_max_fraction_balanced = 10000ull;
    in.gw_orvnode_freelist_max_fraction_favor_df = 9000ull;
    // The hints are a quarter of the node count, 710108, and their freelist sizes are fractions of
    // that truncated number: 5 percent is 35505.
    in.gw_map_hint_fraction_balanced = 2500ull;
    in.gw_map_hint_fraction_favor_df = 1000ull;
    in.gw_map_hint_freelist_init_fraction_balanced = 500ull;
    in.gw_map_hint_freelist_init_fraction_favor_df = 250ull;
    in.gw_map_hint_freelist_max_fraction_balanced = 10000ull;
    in.gw_map_hint_freelist_max_fraction_favor_df = 5000ull;
    in.gw_cap_rcap_wcap_evict_proportion = 3ull;
    in.gw_cap_cache_memory_minimum = 16777216ull;
    in.gw_cap_cache_fraction_balanced = 100ull;
    in.gw_cap_cache_fraction_favor_df = 50ull;
    in.gw_perm_cache_memory_fraction_balanced = 20ull;
    in.gw_perm_cache_memory_fraction_favor_df = 10ull;
    in.gw_perm_cache_memory_minimum_balanced = 4194304ull;
    in.gw_perm_cache_memory_minimum_favor_df = 2097152ull;
    // The fraction alone would give 77562740 bytes, so this maximum takes effect. The ACE cache
    // has a maximum of 0, meaning no cap, and keeps its full 116344110.
    in.gw_perm_cache_memory_maximum_balanced = 67108864ull;
    in.gw_perm_cache_memory_maximum_favor_df = 0ull;
    in.gw_ace_cache_memory_fraction_balanced = 30ull;
    in.gw_ace_cache_memory_fraction_favor_df = 15ull;
    in.gw_ace_cache_memory_minimum_balanced = 8388608ull;
    in.gw_ace_cache_memory_minimum_favor_df = 4194304ull;
    in.gw_ace_cache_memory_maximum_balanced = 0ull;
    in.gw_ace_cache_memory_maximum_favor_df = 0ull;
    in.gw_ace_cache_freelist_slab_fraction = 6000ull;
    in.gw_ace_cache_freelist_extra_fraction = 1500ull;
    // The 5 extra bytes show that physmem is reported exactly as passed in and isn't rounded to
    // pages.
    orv_mem_sizing_effective_t out = compute(in, 64 * GiB + 5, 4096, 0);
    EXPECT_EQ(1u, out.realm_mem_sizing);
    // Each row holds a pointer to a member, so one loop can check all the fields and name the one
    // that differs.
    struct {
        const char *name;
        orv_uint64_t orv_mem_sizing_effective_t::*field;
        orv_uint64_t value;
    } expected[] = {
        {"mem_sizing_fraction_denominator", &orv_mem_sizing_effective_t::mem_sizing_fraction_denominator, 10000ull},
        {"physmem", &orv_mem_sizing_effective_t::physmem, 68719476741ull},
        {"physmem_avail", &orv_mem_sizing_effective_t::physmem_avail, 66571980748ull},
        {"mem_sizing_system_overhead", &orv_mem_sizing_effective_t::mem_sizing_system_overhead, 2147500032ull},
        {"mem_sizing_kmem_size", &orv_mem_sizing_effective_t::mem_sizing_kmem_size, 16642995187ull},
        {"mem_sizing_kmem_size_mb", &orv_mem_sizing_effective_t::mem_sizing_kmem_size_mb, 15871ull},
        {"mem_sizing_kmem_overhead", &orv_mem_sizing_effective_t::mem_sizing_kmem_overhead, 252747776ull},
        {"mem_sizing_kmem_avail", &orv_mem_sizing_effective_t::mem_sizing_kmem_avail, 16390247411ull},
        {"orv_mgr_dp_footprint", &orv_mem_sizing_effective_t::orv_mgr_dp_footprint, 26314215424ull},
        {"orv_mgr_dp_default_trace_buffer_size", &orv_mem_sizing_effective_t::orv_mgr_dp_default_trace_buffer_size, 131571077ull},
        {"orv_mgr_dp_overhead_general", &orv_mem_sizing_effective_t::orv_mgr_dp_overhead_general, 67108864ull},
        {"orv_mgr_dp_overhead", &orv_mem_sizing_effective_t::orv_mgr_dp_overhead, 321363333ull},
        {"orv_mgr_dp_avail", &orv_mem_sizing_effective_t::orv_mgr_dp_avail, 25992852091ull},
        {"orv_mgr_dp_mgr_reply_cache_op_fl_init", &orv_mem_sizing_effective_t::orv_mgr_dp_mgr_reply_cache_op_fl_init, 512ull},
        {"orv_mgr_dp_mgr_reply_cache_op_fl_max", &orv_mem_sizing_effective_t::orv_mgr_dp_mgr_reply_cache_op_fl_max, 8192ull},
        {"orv_mgr_dp_mgr_cap_cache", &orv_mem_sizing_effective_t::orv_mgr_dp_mgr_cap_cache, 1299642604ull},
        {"orv_mgr_dp_fm_cb", &orv_mem_sizing_effective_t::orv_mgr_dp_fm_cb, 3898927813ull},
        {"orv_mgr_dp_fm_dir_cache", &orv_mem_sizing_effective_t::orv_mgr_dp_fm_dir_cache, 5198570418ull},
        {"orv_mgr_dp_obj_caches", &orv_mem_sizing_effective_t::orv_mgr_dp_obj_caches, 12996426045ull},
        {"orv_mgr_dp_obj_caches_fm_sm_fraction", &orv_mem_sizing_effective_t::orv_mgr_dp_obj_caches_fm_sm_fraction, 3000ull},
        {"fm_dir_cache_dir_slab_fraction", &orv_mem_sizing_effective_t::fm_dir_cache_dir_slab_fraction, 7000ull},
        {"fm_dir_cache_dir_extra_fraction", &orv_mem_sizing_effective_t::fm_dir_cache_dir_extra_fraction, 300ull},
        {"fm_dir_cache_ent_slab_fraction", &orv_mem_sizing_effective_t::fm_dir_cache_ent_slab_fraction, 6500ull},
        {"fm_dir_cache_ent_extra_fraction", &orv_mem_sizing_effective_t::fm_dir_cache_ent_extra_fraction, 200ull},
        {"fm_reply_cache_mem_limit", &orv_mem_sizing_effective_t::fm_reply_cache_mem_limit, 67108864ull},
        {"fm_reply_cache_reply_size_max", &orv_mem_sizing_effective_t::fm_reply_cache_reply_size_max, 65536ull},
        {"fm_request_freelist_init", &orv_mem_sizing_effective_t::fm_request_freelist_init, 256ull},
        {"fm_request_freelist_max", &orv_mem_sizing_effective_t::fm_request_freelist_max, 4096ull},
        {"fm_request_queue_freelist_init", &orv_mem_sizing_effective_t::fm_request_queue_freelist_init, 64ull},
        {"fm_request_queue_freelist_max", &orv_mem_sizing_effective_t::fm_request_queue_freelist_max, 1024ull},
        {"avg_ents_per_dir", &orv_mem_sizing_effective_t::avg_ents_per_dir, 24ull},
        {"gen_cache_mem_default_kernel", &orv_mem_sizing_effective_t::gen_cache_mem_default_kernel, 16777216ull},
        {"gen_cache_mem_default_orv_mgr_dp", &orv_mem_sizing_effective_t::gen_cache_mem_default_orv_mgr_dp, 33554432ull},
        {"gen_cache_mem_default_orv_mgr_rm", &orv_mem_sizing_effective_t::gen_cache_mem_default_orv_mgr_rm, 8388608ull},
        {"gen_cache_mem_default_user", &orv_mem_sizing_effective_t::gen_cache_mem_default_user, 4194304ull},
        {"fm_volume_cache_mem", &orv_mem_sizing_effective_t::fm_volume_cache_mem, 25165824ull},
        {"fm_ogroup_cache_mem", &orv_mem_sizing_effective_t::fm_ogroup_cache_mem, 12582912ull},
        {"user_freelist_overhead", &orv_mem_sizing_effective_t::user_freelist_overhead, 50331648ull},
        {"mc_heartbeat_trace_buffer_size", &orv_mem_sizing_effective_t::mc_heartbeat_trace_buffer_size, 1048576ull},
        {"kernel_freelist_overhead", &orv_mem_sizing_effective_t::kernel_freelist_overhead, 268435456ull},
        {"other_process_overhead", &orv_mem_sizing_effective_t::other_process_overhead, 1073741824ull},
        {"kernel_fixed_overhead", &orv_mem_sizing_effective_t::kernel_fixed_overhead, 134217728ull},
        {"gw_desiredvnodes_factor", &orv_mem_sizing_effective_t::gw_desiredvnodes_factor, 4ull},
        {"gw_minvnodes_factor", &orv_mem_sizing_effective_t::gw_minvnodes_factor, 2ull},
        {"gw_cap_rcap_wcap_evict_proportion", &orv_mem_sizing_effective_t::gw_cap_rcap_wcap_evict_proportion, 3ull},
        {"fm_dir_cache_ents_per_bucket_fraction", &orv_mem_sizing_effective_t::fm_dir_cache_ents_per_bucket_fraction, 1ull},
        {"fm_ogroup_ents_per_bucket_fraction", &orv_mem_sizing_effective_t::fm_ogroup_ents_per_bucket_fraction, 20000ull},
        {"fm_attrcache_ent_avg_size_dyn", &orv_mem_sizing_effective_t::fm_attrcache_ent_avg_size_dyn, 1ull},
        {"fm_attrcache_ent_avg_size_malloc", &orv_mem_sizing_effective_t::fm_attrcache_ent_avg_size_malloc, 1100ull},
        {"fm_attrcache_ent_avg_size_slab", &orv_mem_sizing_effective_t::fm_attrcache_ent_avg_size_slab, 1024ull},
        {"fm_attrcache_ents_per_bucket_fraction", &orv_mem_sizing_effective_t::fm_attrcache_ents_per_bucket_fraction, 30000ull},
        {"sm_obj_cache_comp_size_malloc", &orv_mem_sizing_effective_t::sm_obj_cache_comp_size_malloc, 96ull},
        {"sm_obj_cache_ent_broadcast_size_dyn", &orv_mem_sizing_effective_t::sm_obj_cache_ent_broadcast_size_dyn, 1ull},
        {"sm_obj_cache_ent_broadcast_size_malloc", &orv_mem_sizing_effective_t::sm_obj_cache_ent_broadcast_size_malloc, 400ull},
        {"sm_obj_cache_ent_broadcast_size_slab", &orv_mem_sizing_effective_t::sm_obj_cache_ent_broadcast_size_slab, 384ull},
        {"sm_obj_cache_ent_broadcast_comps_default", &orv_mem_sizing_effective_t::sm_obj_cache_ent_broadcast_comps_default, 8ull},
        {"sm_obj_cache_ent_avg_size_dyn", &orv_mem_sizing_effective_t::sm_obj_cache_ent_avg_size_dyn, 200ull},
        {"sm_obj_cache_ent_avg_size_malloc", &orv_mem_sizing_effective_t::sm_obj_cache_ent_avg_size_malloc, 700ull},
        {"sm_obj_cache_ent_avg_size_slab", &orv_mem_sizing_effective_t::sm_obj_cache_ent_avg_size_slab, 640ull},
        {"sm_obj_cache_ents_per_bucket_fraction", &orv_mem_sizing_effective_t::sm_obj_cache_ents_per_bucket_fraction, 1ull},
        {"orv_mgr_dp_fm_attrcache_mem", &orv_mem_sizing_effective_t::orv_mgr_dp_fm_attrcache_mem, 4163903488ull},
        {"orv_mgr_dp_sm_obj_cache_mem", &orv_mem_sizing_effective_t::orv_mgr_dp_sm_obj_cache_mem, 8832522557ull},
        {"orv_mgr_dp_fm_attrcache_ent_slab_fraction", &orv_mem_sizing_effective_t::orv_mgr_dp_fm_attrcache_ent_slab_fraction, 8000ull},
        {"orv_mgr_dp_fm_attrcache_ent_extra_fraction", &orv_mem_sizing_effective_t::orv_mgr_dp_fm_attrcache_ent_extra_fraction, 500ull},
        {"orv_mgr_dp_sm_obj_cache_ent_slab_fraction", &orv_mem_sizing_effective_t::orv_mgr_dp_sm_obj_cache_ent_slab_fraction, 7500ull},
        {"orv_mgr_dp_sm_obj_cache_ent_extra_fraction", &orv_mem_sizing_effective_t::orv_mgr_dp_sm_obj_cache_ent_extra_fraction, 400ull},
        {"orv_mgr_dp_obj_caches_fm_weight", &orv_mem_sizing_effective_t::orv_mgr_dp_obj_caches_fm_weight, 6407ull},
        {"orv_mgr_dp_obj_caches_sm_weight", &orv_mem_sizing_effective_t::orv_mgr_dp_obj_caches_sm_weight, 13593ull},
        {"physmem_avail_kernel", &orv_mem_sizing_effective_t::physmem_avail_kernel, 38781370316ull},
        {"physmem_avail_kernel_mb", &orv_mem_sizing_effective_t::physmem_avail_kernel_mb, 36984ull},
        {"gw_dirent_entries_max", &orv_mem_sizing_effective_t::gw_dirent_entries_max, 1428390ull},
        {"gw_dirent_dirs_max", &orv_mem_sizing_effective_t::gw_dirent_dirs_max, 634840ull},
        {"gw_dirent_entries_freelist_init", &orv_mem_sizing_effective_t::gw_dirent_entries_freelist_init, 142839ull},
        {"gw_dirent_entries_freelist_max", &orv_mem_sizing_effective_t::gw_dirent_entries_freelist_max, 1714068ull},
        {"gw_dirent_cache_hash_vhash_mem", &orv_mem_sizing_effective_t::gw_dirent_cache_hash_vhash_mem, 332859903ull},
        {"gw_dirent_name_mem", &orv_mem_sizing_effective_t::gw_dirent_name_mem, 499290112ull},
        {"gw_orvnode_sz", &orv_mem_sizing_effective_t::gw_orvnode_sz, 776ull},
        {"gw_orvnode_memory", &orv_mem_sizing_effective_t::gw_orvnode_memory, 2326882218ull},
        {"gw_orvnode_count", &orv_mem_sizing_effective_t::gw_orvnode_count, 2840435ull},
        {"gw_orvnode_freelist_init", &orv_mem_sizing_effective_t::gw_orvnode_freelist_init, 284043ull},
        {"gw_orvnode_freelist_max", &orv_mem_sizing_effective_t::gw_orvnode_freelist_max, 2840435ull},
        {"gw_map_hint_entries", &orv_mem_sizing_effective_t::gw_map_hint_entries, 710108ull},
        {"gw_map_hint_freelist_init", &orv_mem_sizing_effective_t::gw_map_hint_freelist_init, 35505ull},
        {"gw_map_hint_freelist_max", &orv_mem_sizing_effective_t::gw_map_hint_freelist_max, 710108ull},
        {"gw_cap_cache_memory", &orv_mem_sizing_effective_t::gw_cap_cache_memory, 387813703ull},
        {"gw_perm_cache_memory", &orv_mem_sizing_effective_t::gw_perm_cache_memory, 67108864ull},
        {"gw_ace_cache_memory", &orv_mem_sizing_effective_t::gw_ace_cache_memory, 116344110ull},
        {"gw_ace_cache_memory_slab", &orv_mem_sizing_effective_t::gw_ace_cache_memory_slab, 69806466ull},
        {"gw_ace_cache_memory_extra", &orv_mem_sizing_effective_t::gw_ace_cache_memory_extra, 17451616ull},
        {"kernel_malloc_overhead_fixed", &orv_mem_sizing_effective_t::kernel_malloc_overhead_fixed, 0ull},
        {"kernel_malloc_overhead_fraction", &orv_mem_sizing_effective_t::kernel_malloc_overhead_fraction, 0ull},
    };
    // The count has to be changed by hand along with the table. It catches a lost row, but a field
    // newly added to the record doesn't trip it.
    static_assert(sizeof(expected) / sizeof(expected[0]) == 91, "every u64 field of the record");
    for (const auto &e : expected)
        EXPECT_EQ(e.value, out.*e.field) << e.name;
}

// The fraction helper takes the denominator first and multiplies before it divides: 7 * 3 / 4 is 5
// with remainder 1. Dividing first would give 3.
TEST(MemSizing, TheHelpersCount0AsOneAndTruncate)
{
    orv_uint64_t q = 0, r = 0;
    orv_mem_sizing_compute_fraction(0, 7, 3, &q, &r);
    EXPECT_EQ(21u, q);
    EXPECT_EQ(0u, r);
    orv_mem_sizing_compute_fraction(4, 7, 3, &q, &r);
    EXPECT_EQ(5u, q);
    EXPECT_EQ(1u, r);
    size_t init = 0, max = 0;
    // The arguments are denominator, entry size, memory and the two fractions. 100000 * 5 / 10 /
    // 100 gives 500 entries to start with. The second fraction gives 2000 more, and the maximum is
    // the sum of both.
    orv_mem_sizing_freelist_sizing_compute_from_mem(10, 100, 100000, 5, 20, &init, &max);
    EXPECT_EQ(500u, init);
    EXPECT_EQ(2500u, max);
    /* Each quotient truncates on its own: 99 * 1 / 1 / 0 -> 99 / 1. */
    orv_mem_sizing_freelist_sizing_compute_from_mem(0, 0, 99, 1, 0, &init, &max);
    EXPECT_EQ(99u, init);
    EXPECT_EQ(99u, max);
    // 100 / 3 / 7 truncates to 4 for each part, so the maximum is 8. Adding the fractions before
    // dividing would give 200 / 3 / 7 = 9.
    orv_mem_sizing_freelist_sizing_compute_from_mem(3, 7, 100, 1, 1, &init, &max);
    EXPECT_EQ(100u / 3 / 7, init);
    EXPECT_EQ(2 * (100u / 3 / 7), max);
}

/* Products past 64 bits are taken whole: a fine denominator (2^32) on a
 * 64 GiB machine, and a 64 TiB footprint split between the object caches
 * (figures from Python's unbounded integers). */
TEST(MemSizing, AProductPast64BitsIsTakenWhole)
{
    // 64 GiB is 2^36, so the products here are 2^66 and 2^67. Kept to 64 bits both would become 0,
    // but divided by 2^32 they give exactly 16 and 32 GiB.
    orv_rm_realm_mem_sizing_info_t fine{};
    fine.mem_sizing_fraction_denominator = 1ull << 32;
    fine.mem_sizing_kmem_size_fraction = 1ull << 30;
    fine.orv_mgr_dp_fraction_balanced = 1ull << 31;
    orv_mem_sizing_effective_t out = compute(fine, 64 * GiB, 4096, 0);
    EXPECT_EQ(16 * GiB, out.mem_sizing_kmem_size);
    EXPECT_EQ(16384u, out.mem_sizing_kmem_size_mb);
    EXPECT_EQ(32 * GiB, out.orv_mgr_dp_footprint);
    EXPECT_EQ(32 * GiB, out.physmem_avail_kernel);

    orv_rm_realm_mem_sizing_info_t big{};
    big.mem_sizing_fraction_denominator = 1000000;
    big.orv_mgr_dp_fraction_obj_caches_balanced = 1000000;
    big.orv_mgr_dp_obj_caches_fm_sm_fraction = 1000000;
    big.fm_attrcache_ent_avg_size_malloc = 992;
    big.sm_obj_cache_ent_avg_size_malloc = 2192;
    // The override is 64 TiB on a machine of 64 GiB. The split is taken in KiB: 992 / 3184 of 2^36
    // KiB truncates to 21410088229 KiB for the attribute cache, and the object cache gets the
    // remainder.
    out = compute(big, 64 * GiB, 4096, 64 * 1024 * GiB);
    EXPECT_EQ(64 * 1024 * GiB, out.orv_mgr_dp_obj_caches);
    EXPECT_EQ(21923930346496u, out.orv_mgr_dp_fm_attrcache_mem);
    EXPECT_EQ(48444813831168u, out.orv_mgr_dp_sm_obj_cache_mem);
    EXPECT_EQ(623115u, out.orv_mgr_dp_obj_caches_fm_weight);

    orv_uint64_t q = 0, r = 0;
    // 2^62 * 5 doesn't fit in 64 bits, but a third of it does. The remainder of 2 shows that the
    // low digits of the product were kept too.
    orv_mem_sizing_compute_fraction(3, 1ull << 62, 5, &q, &r);
    EXPECT_EQ(7686143364045646506u, q);
    EXPECT_EQ(2u, r);
    /* A quotient past 64 bits is the most a value holds. */
    orv_mem_sizing_compute_fraction(1, 1ull << 63, 4, &q, &r);
    // The true quotient is 2^65. It stops at the largest 64-bit value, and the remainder is then 0
    // by convention, not the result of a division.
    EXPECT_EQ(~0ull, q);
    EXPECT_EQ(0u, r);
    size_t init = 0, max = 0;
    // Both products pass 64 bits, though their quotients fit: half of 2^60 is 2^59 to start with,
    // and the other 2^60 added to it gives the maximum.
    orv_mem_sizing_freelist_sizing_compute_from_mem(1000, 1, 1ull << 60, 500, 1000, &init, &max);
    EXPECT_EQ(576460752303423488u, init);
    EXPECT_EQ(1729382256910270464u, max);
}

TEST(MemSizing, TheKernelsMeasuredRecordIsStable)
{
    orv_mem_sizing_measured_kernel_t a, b;
    // Only a is filled beforehand. The comparison covers whole records, padding included, so the
    // call has to write every byte and can't leave old contents behind the strings.
    memset(&a, 0xFF, sizeof(a));
    orv_mem_sizing_measured_get_for_kernel(&a);
    orv_mem_sizing_measured_get_for_kernel(&b);
    EXPECT_EQ(0, memcmp(&a, &b, sizeof(a)));
    // Byte 31 of both names must be 0, so that they can be read as C strings, as the comparison
    // with orv_build_platform does.
    EXPECT_EQ(0, a.platform[31]);
    EXPECT_EQ(0, a.variant[31]);
    EXPECT_STREQ(orv_build_platform, reinterpret_cast<const char *>(a.platform));
    EXPECT_EQ(8u, a.pointer_size);
    // The record is expected to say 1 here, which is no real page size, so code that reads it
    // can't take it for the unit to round to.
    EXPECT_EQ(1u, a.page_size);
    EXPECT_EQ(524288u, a.default_trace_buffer_size);
    EXPECT_EQ(sizeof(orv_agg_comp_obj_t), a.sizeof_orv_agg_comp_obj_t);
    EXPECT_NE(0u, a.sizeof_orv_vhash_table_t);
    EXPECT_EQ(sizeof(orv_fs_client_cap_t), a.sizeof_orv_fs_client_cap_t);
    // The sizes given as plain numbers pin the layout. A change to one of these structures fails
    // here even if all the code was rebuilt, while a check against sizeof would follow it.
    EXPECT_EQ(40u, a.sizeof_orv_fs_client_perm_t);
    EXPECT_EQ(64u, a.sizeof_orv_fs_client_ace_cache_entry_t);
    EXPECT_EQ(432u, a.sizeof_orv_fs_client_fm_state_trace_t);
    EXPECT_EQ(1136u, a.sizeof_orv_fs_client_llapi_io_trace_t);
    EXPECT_EQ(16u, a.const_orv_fs_client_perm_entry_freelist_init_items);
    EXPECT_EQ(1024u, a.const_orv_fs_client_cap_freelist_init_items);
}

} // namespace orv_mem_sizing_test
