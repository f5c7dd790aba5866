/*
 * Checks the process-wide tables of cache partitions and cache slots: how an id finds its record
 * and name, and what taking and releasing a lock records. Partition ids run from 1000 to 1011 and
 * cache ids from 100 to 115, so the tests also probe the ids just outside. The records are shared
 * by the tests, so whatever a test changes it puts back. The last test rebuilds both tables with
 * other settings and then again with the usual ones.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/orv_error.h"
#include "gen_cache/orv_gen_cache_lock.h"

namespace {

TEST(GenCachePartitions, SizesMinimumsScrubCountsAndNames)
{
    const char *names[] = {"default", "fm_ogroup", "fm_attr", "fm_dir", "sm_obj", "fm_util_snap_path",
                           "fm_util_snap_ogroup", "other", "test_1", "test_2", "test_3", "test_4"};
    // The ids are contiguous, so id - 1000 is the index into names: 1003 gives "fm_dir", the one
    // partition with a scrub count of 500.
    for (orv_uint32_t id = 1000; id < 1012; id++) {
        orv_gen_cache_partition_t *p = orv_gen_cache_partition_get_by_id(id);
        ASSERT_NE(p, nullptr) << id;
        EXPECT_EQ(p->gcp_id, id);
        EXPECT_EQ(p->gcp_size, id == 1000 ? 524288u : 1u) << id;
        EXPECT_EQ(p->gcp_min, 1u) << id;
        EXPECT_EQ(p->gcp_effective, p->gcp_size);
        // The effective minimum equals the size, not gcp_min: for id 1000 it is 524288 although
        // gcp_min is 1.
        EXPECT_EQ(p->gcp_effective_min, p->gcp_size);
        EXPECT_EQ(p->gcp_entry_scrub_count, id == 1003 ? 500u : 1500u) << id;
        EXPECT_EQ(p->gcp_flags, ORV_GEN_CACHE_PARTITION_FLAG_MUTEX);
        EXPECT_STREQ(orv_gen_cache_partition_id_to_string(id), names[id - 1000]);
        EXPECT_EQ(std::string(p->gcp_lru_stats_name), std::string("gen_cache_stats.partition.") + names[id - 1000]);
        EXPECT_EQ(p->gcp_mutex_file, nullptr);
        EXPECT_NE(p->gcp_mutex_file_last, nullptr);
    }
    EXPECT_STREQ(orv_gen_cache_partition_id_to_string(999), "(invalid)");
    EXPECT_STREQ(orv_gen_cache_partition_id_to_string(1012), "(invalid)");
}

/* The holder is recorded in debug builds only. */
TEST(GenCachePartitions, LockRecordsTheHolder)
{
    // The lock call records its own source position, and the check below finds it by subtracting 4
    // from its own. Keep the distance between the two statements, or debug builds fail.
    orv_gen_cache_partition_lock_by_id(1004);
    orv_gen_cache_partition_t *p = orv_gen_cache_partition_get_by_id(1004);
#ifndef NDEBUG
    EXPECT_STREQ(p->gcp_mutex_file, __FILE__);
    EXPECT_EQ(p->gcp_mutex_line, (unsigned)__LINE__ - 4);
#endif
    orv_gen_cache_partition_unlock_by_partition(p);
    EXPECT_EQ(p->gcp_mutex_file, nullptr);
#ifndef NDEBUG
    EXPECT_STREQ(p->gcp_mutex_file_last, __FILE__);
#endif
    EXPECT_EQ(orv_gen_cache_partition_mutex(1004), &p->gcp_mutex);
}

TEST(GenCacheIds, NamesBothWays)
{
    struct {
        orv_gen_cache_id_t id;
        const char *name;
    } cases[] = {{100, "FM_object_attribute_cache"}, {103, "SM_object_cache"},
                 {105, "FM util snap path cache"},    {110, "orv_fs_client_identity_mapping_cache"},
                 {115, "test_e"}};
    for (const auto &c : cases) {
        EXPECT_STREQ(orv_gen_cache_id_to_string(c.id), c.name);
        orv_gen_cache_id_t id = 0;
        EXPECT_EQ(orv_gen_cache_id_string_to_type(c.name, &id), ORV_OK);
        EXPECT_EQ(id, c.id);
    }
    EXPECT_STREQ(orv_gen_cache_id_to_string(99), "(invalid)");
    // Starts at 7 to show that a failed lookup writes 0. "SM_object" is a prefix of
    // "SM_object_cache", so a partial name must not match.
    orv_gen_cache_id_t id = 7;
    EXPECT_EQ(orv_gen_cache_id_string_to_type("SM_object", &id), ORV_E_NOT_FOUND);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(orv_gen_cache_id_string_to_type("test_a", nullptr), ORV_OK);
}

TEST(GenCacheSlots, MapLockAndStore)
{
    EXPECT_EQ(orv_gen_cache_refcnt_map_id(100), 0u);
    EXPECT_EQ(orv_gen_cache_refcnt_map_id(115), 15u);
    // An arbitrary address that is compared but not dereferenced; the slot goes back to null
    // afterwards.
    auto *cache = (orv_gen_cache_t *)0x1234;
    orv_gen_cache_set_by_id(107, cache);
    EXPECT_EQ(orv_gen_cache_get_by_id(107), cache);
    orv_gen_cache_set_by_id(107, nullptr);

    orv_gen_cache_refcnt_lock(107);
    // The slot index is the cache id minus 100, so 107 is slot 7.
    orv_gen_cache_slot_t *gcs = orv_gen_cache_slots[7];
    EXPECT_STREQ(gcs->gcs_lock_file, __FILE__);
    orv_gen_cache_refcnt_unlock(107);
    EXPECT_EQ(gcs->gcs_lock_file, nullptr);
    EXPECT_STREQ(gcs->gcs_lock_file_last, __FILE__);
}

TEST(GenCacheDeathTest, UnknownCacheIdPanics)
{
    for (orv_gen_cache_id_t id : {99u, 116u}) {
        // Death tests match stderr, so the child points stdout there too before the panic prints.
        EXPECT_DEATH(
            {
                dup2(2, 1);
                orv_gen_cache_refcnt_map_id(id);
            },
            "gen_cache: bad cache_id")
            << id;
    }
}

#ifndef NDEBUG
TEST(GenCacheDeathTest, UnlockingAPartitionTwiceIsAnAssertion)
{
    // The first unlock clears gcp_mutex_file, so the second one, run in the child, finds it null
    // and trips the assertion.
    orv_gen_cache_partition_lock_by_id(1001);
    orv_gen_cache_partition_unlock_by_id(1001);
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_gen_cache_partition_unlock_by_id(1001);
        },
        "partition->gcp_mutex_file != \\(\\(void \\*\\)0\\)");
}
#endif

TEST(GenCacheStart, AlignedRecordsAndRestart)
{
    // The tables must be down first, since the new alignment and memory limit are meant to take
    // effect in the next init.
    orv_gen_cache_lock_shutdown();
    for (auto *p : orv_gen_cache_partitions)
        EXPECT_EQ(p, nullptr);
    orv_gen_cache_common_align = ORV_TRUE;
    orv_gen_cache_mem_limit_for_default_partition = 4096;
    ASSERT_EQ(orv_gen_cache_lock_init(), ORV_OK);
    for (auto *p : orv_gen_cache_partitions)
        EXPECT_EQ((uintptr_t)p % 64, 0u);
    for (auto *s : orv_gen_cache_slots)
        EXPECT_EQ((uintptr_t)s % 64, 0u);
    EXPECT_EQ(orv_gen_cache_partition_get_by_id(1000)->gcp_size, 4096u);
    orv_gen_cache_lock_shutdown();
    orv_gen_cache_common_align = ORV_FALSE;
    orv_gen_cache_mem_limit_for_default_partition = 524288;
    ASSERT_EQ(orv_gen_cache_lock_init(), ORV_OK);
}

} // namespace
