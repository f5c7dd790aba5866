/* The realm-manager memory family (one block per value) and the
 * freelist-backed lists. */
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "rm/common/orv_rm_common.h"
#include "rm/common/orv_rm_mem_all.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"

namespace {

TEST(RmTypesMem, MountArrayDupIsOneBlock)
{
    // The path bytes have no terminators; their lengths travel in mount_path.size.
    orv_uint8_t p0[5] = {'a', 'b', 'c', 'd', 'e'}, p2[7] = {'1', '2', '3', '4', '5', '6', '7'};
    orv_rm_mount_info_t mounts[3];
    memset(mounts, 0, sizeof(mounts));
    mounts[0].mount_path = {5, p0};
    // An empty path in the middle shows that it takes no room in the block and does not shift the
    // path after it.
    mounts[1].mount_path = {0, nullptr};
    mounts[2].mount_path = {7, p2};
    mounts[2].client_addr.type = ORV_NET_ADDR_TYPE_IPV6;
    orv_rm_mount_info_arr_a src = {3, mounts};
    orv_rm_mount_info_arr_a *dst = nullptr;
    size_t block = 0;
    ASSERT_EQ(orv_rm_mount_info_arr_a_dup(&src, &dst, &block), ORV_OK);
    ASSERT_NE(dst, nullptr);
    // The reported size covers the three records plus 5 + 0 + 7 path bytes. The small array record
    // that dst points to is a separate allocation and is not counted.
    EXPECT_EQ(block, 3 * sizeof(orv_rm_mount_info_t) + 12);
    orv_uint8_t *base = (orv_uint8_t *)dst->data;
    orv_uint8_t *paths = base + 3 * sizeof(orv_rm_mount_info_t);
    // Paths lie behind the last record in element order, so the third starts 5 bytes in, right
    // after the first. They point into the block and must not be freed one by one.
    EXPECT_EQ(dst->data[0].mount_path.data, paths);
    EXPECT_EQ(dst->data[1].mount_path.size, 0u);
    EXPECT_EQ(dst->data[2].mount_path.data, paths + 5);
    EXPECT_EQ(memcmp(dst->data[2].mount_path.data, p2, 7), 0);
    EXPECT_EQ(dst->data[2].client_addr.type, (orv_uint32_t)ORV_NET_ADDR_TYPE_IPV6);
    // This releases the block behind the record but not the record, which the caller returns with
    // the size and pool it came from. The order matters, because the free has to read the record.
    orv_rm_mount_info_arr_a_free(dst);
    orv_free(dst, sizeof(*dst), ORV_MEM_POOL_ID__ORV_MAIN);
}

TEST(RmTypesMem, VsmDupPlacesUnitsBehindAddresses)
{
    orv_net_addr_t addrs[2];
    memset(addrs, 0, sizeof(addrs));
    addrs[1].type = ORV_NET_ADDR_TYPE_IPV4;
    // Distinct values per unit make a misplaced or shifted copy visible in the check of the third
    // one.
    orv_rm_vsm_unit_t units[3] = {{1, 1}, {2, 2}, {3, 3}};
    orv_rm_vsm_info_t v;
    memset(&v, 0, sizeof(v));
    v.addrs = {2, addrs};
    v.mgr_units = {3, units};
    orv_rm_vsm_info_t *d = nullptr;
    // The block size is optional; a null pointer skips it.
    ASSERT_EQ(orv_rm_vsm_info_t_dup(&v, &d, nullptr), ORV_OK);
    // One block serves both arrays, so the units begin where the two addresses end.
    EXPECT_EQ((orv_uint8_t *)d->mgr_units.data, (orv_uint8_t *)d->addrs.data + 2 * sizeof(orv_net_addr_t));
    EXPECT_EQ(d->mgr_units.data[2].state, 3u);
    orv_rm_vsm_info_t_free(d);
    orv_free(d, sizeof(*d), ORV_MEM_POOL_ID__ORV_MAIN);

    // 101 addresses exceed the array's maximum. The duplicate is then refused as a whole and d
    // stays null, so there is nothing to free.
    std::vector<orv_net_addr_t> many(101);
    memset(many.data(), 0, many.size() * sizeof(orv_net_addr_t));
    v.addrs = {101, many.data()};
    d = nullptr;
    EXPECT_EQ(orv_rm_vsm_info_t_dup(&v, &d, nullptr), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(d, nullptr);
}

TEST(RmTypesMem, AllocationsAndRefusals)
{
    orv_rm_configdb_arr_a *a = nullptr;
    // A count of zero still yields a record, with size 0 and null data, and that record has to be
    // freed like any other.
    ASSERT_EQ(orv_rm_configdb_arr_a_alloc(0, &a), ORV_OK);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size, 0u);
    EXPECT_EQ(a->data, nullptr);
    orv_rm_configdb_arr_a_free(a);
    orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);

    // The pointer still holds the address of the freed record, so it is cleared before the null
    // check below can mean anything.
    a = nullptr;
    EXPECT_EQ(orv_rm_configdb_arr_a_alloc(10241, &a), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(a, nullptr); /* the record it allocated is gone again */
    EXPECT_EQ(orv_rm_configdb_arr_a_alloc(1, nullptr), ORV_E_INVAL);

    orv_rm_mount_info_t m;
    memset(&m, 0, sizeof(m));
    // No address kind has the tag 7. Duplicating reports this as a status, whereas the alloc call
    // with a bad tag ends the program, as the death test below shows.
    m.client_addr.type = 7;
    orv_rm_mount_info_t *md = nullptr;
    EXPECT_EQ(orv_rm_mount_info_t_dup(&m, &md, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(md, nullptr);

    orv_rm_cli_status_info_t s, sd;
    memset(&s, 0, sizeof(s));
    s.client_id = 44;
    s.client_addr.type = ORV_NET_ADDR_TYPE_IPV4;
    // The simple form fills a record the caller already has, here on the stack, so no orv_free of
    // the record follows.
    ASSERT_EQ(orv_rm_cli_status_info_t_dup_simple(&s, &sd), ORV_OK);
    EXPECT_EQ(sd.client_id, 44u);
    orv_rm_cli_status_info_t_free(&sd); /* nothing to release */
}

TEST(RmTypesMem, BlobArrayBlockHoldsEntriesThenValues)
{
    orv_uint8_t v1[3] = {1, 2, 3}, v2[2] = {4, 5};
    orv_rm_blob_entry_t e[2];
    memset(e, 0, sizeof(e));
    e[0].data = {3, v1};
    e[1].data = {2, v2};
    orv_rm_blob_arr_a src = {2, e}, dst;
    ASSERT_EQ(orv_rm_blob_arr_a_dup_simple(&src, &dst), ORV_OK);
    // The values start behind both entries. The first is 3 bytes long, so the second begins at
    // offset 3 of the value area.
    orv_uint8_t *values = (orv_uint8_t *)dst.data + 2 * sizeof(orv_rm_blob_entry_t);
    EXPECT_EQ(dst.data[0].data.data, values);
    EXPECT_EQ(dst.data[1].data.data, values + 3);
    EXPECT_EQ(dst.data[1].data.data[1], 5);
    orv_rm_blob_arr_a_free(&dst);

    /* A shape from templates: each element takes its tags and counts. */
    orv_rm_mount_info_t templ[2];
    // The templates give tags and sizes only; their data pointers stay null. The call lays out
    // room for 4 + 9 path bytes, and the second path begins 4 bytes after the first.
    memset(templ, 0, sizeof(templ));
    templ[0].client_addr.type = ORV_NET_ADDR_TYPE_IPV4;
    templ[0].mount_path.size = 4;
    templ[1].mount_path.size = 9;
    orv_rm_mount_info_arr_a *a = nullptr;
    ASSERT_EQ(orv_rm_mount_info_arr_a_alloc(2, templ, &a), ORV_OK);
    EXPECT_EQ(a->data[0].client_addr.type, (orv_uint32_t)ORV_NET_ADDR_TYPE_IPV4);
    EXPECT_EQ(a->data[1].mount_path.size, 9u);
    EXPECT_EQ(a->data[1].mount_path.data, a->data[0].mount_path.data + 4);
    orv_rm_mount_info_arr_a_free(a);
    orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
}

TEST(RmTypesMemDeathTest, AllocWithABadAddressTagEndsTheProgram)
{
    orv_rm_mount_info_t *m = nullptr;
    // The statement runs in a child process and the pattern is matched against its stderr.
    // Pointing stdout at stderr lets the message match whichever of the two streams it is written
    // to.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_rm_mount_info_t_alloc(3, 0, &m);
        },
        "invalid type code for union orv_net_addr_v2_u");
}

/* Lists need the module (their freelists). */
struct RmLists : ::testing::Test {
    // One start for each test, paired with the stop in TearDown, so the tests outside this fixture
    // still find the module stopped.
    void SetUp() override { ASSERT_EQ(orv_rm_common_init(), ORV_OK); }
    // Runs even when an assertion ends the test body early, which keeps the start count balanced.
    void TearDown() override { orv_rm_common_shutdown(); }
};

TEST(RmListsBeforeStart, GetAndConversionsAnswerTwo)
{
    // The bogus pointer shows that asking for zero elements writes a null list. That request needs
    // no freelist and therefore succeeds before the start.
    orv_zombie_info_list_t *l = (orv_zombie_info_list_t *)1;
    EXPECT_EQ(orv_zombie_info_list_get(0, &l), ORV_OK);
    EXPECT_EQ(l, nullptr);
    // Two elements would have to come from a freelist, which does not exist yet.
    EXPECT_EQ(orv_zombie_info_list_get(2, &l), ORV_E_NOT_INITTED);
    orv_volume_id_arr_a arr = {0, nullptr};
    orv_volume_id_list_t *vl;
    // The conversion checks for the module before the length, so even an empty array is refused
    // here. The result in vl is not read.
    EXPECT_EQ(orv_volume_id_array_to_list(&arr, &vl), ORV_E_NOT_INITTED);
}

TEST(RmListsBeforeStart, AnEmptyListFreesWithoutTheModule)
{
    /* A tool that refuses its arguments frees its empty results before
     * the module has made a freelist: flat kinds and deep ones alike. */
    orv_brickset_info_list_free(nullptr);
    orv_volume_id_list_free(nullptr);
    orv_zombie_info_list_free(nullptr);
    orv_rm_vsm_info_list_free(nullptr);
    orv_snapshot_info_list_free(nullptr);
    // None of the frees above may start the module as a side effect.
    EXPECT_FALSE(orv_rm_common_check_initted());
}

TEST(RmListsStart, AFailedStartUndoesItself)
{
    /* Fail each allocation of a start in turn until one succeeds: every
     * failure leaves the module stopped with no freelist (ASan: no leak). */
    bool started = false;
    // The bound only stops a loop that would never succeed; in that case the last check fails.
    for (unsigned n = 1; n < 2000 && !started; n++) {
        orv_status_t rc;
        {
            // The failure is armed in an inner scope that holds nothing but the start, so the
            // checks and the shutdown run outside it.
            orv_test_mem_fail_at fail(n);
            rc = orv_rm_common_init();
        }
        if (rc == ORV_OK) {
            started = true;
            EXPECT_NE(orv_rm_addr_alias_range_freelist, nullptr);
            // The successful start has to be stopped as well, since the checks below expect null
            // freelists on both paths.
            orv_rm_common_shutdown();
        } else {
            EXPECT_FALSE(orv_rm_common_check_initted()) << n;
            // A failed start must not count as a use, or the next round would find the module half
            // started.
            EXPECT_EQ(orv_rm_common_is_initted, 0);
        }
        EXPECT_EQ(orv_rm_configdb_freelist, nullptr) << n;
        EXPECT_EQ(orv_rm_addr_alias_range_freelist, nullptr) << n;
    }
    EXPECT_TRUE(started);
}

TEST_F(RmLists, FailedGetReturnsEverythingItTook)
{
    /* The zombie freelist caches nothing: every element is an allocation,
     * so the third can be made to fail. */
    orv_freelist_perf_stats_t before, after;
    // The outstanding count before the call is the yardstick: two elements are handed out before
    // the third allocation fails, and both must have gone back.
    orv_freelist_stats_export(orv_zombie_info_freelist, &before);
    orv_zombie_info_list_t *l = (orv_zombie_info_list_t *)1;
    {
        orv_test_mem_fail_at fail(3);
        EXPECT_EQ(orv_zombie_info_list_get(5, &l), ORV_E_NOMEM);
    }
    // The caller gets no partial list, so it has nothing to free after a failure.
    EXPECT_EQ(l, nullptr);
    orv_freelist_stats_export(orv_zombie_info_freelist, &after);
    EXPECT_EQ(after.outstanding, before.outstanding);

    // After the failed request the same freelist must still serve a full one.
    ASSERT_EQ(orv_zombie_info_list_get(4, &l), ORV_OK);
    EXPECT_EQ(orv_zombie_info_list_count(l), 4u);
    orv_zombie_info_list_free(l);
    EXPECT_EQ(orv_zombie_info_list_count(nullptr), 0u);
}

TEST_F(RmLists, FlatArrayRoundTrip)
{
    orv_snapshot_map_t maps[3];
    // Clearing the records first also gives any padding a known value, because the round trip ends
    // in a memcmp over whole records.
    memset(maps, 0, sizeof(maps));
    for (int i = 0; i < 3; i++)
        maps[i].vol_id = 10 + i;
    orv_snapshot_map_arr_a src = {3, maps};
    orv_snapshot_map_list_t *l = nullptr;
    ASSERT_EQ(orv_snapshot_map_array_to_list(&src, &l), ORV_OK);
    ASSERT_EQ(orv_snapshot_map_list_count(l), 3u);
    // The list keeps the array's order: 10, 11, 12.
    EXPECT_EQ(l->map.vol_id, 10u);
    EXPECT_EQ(l->next->next->map.vol_id, 12u);
    EXPECT_EQ(l->next->next->next, nullptr);
    orv_snapshot_map_arr_a back;
    // Only the array record is the caller's here. The data behind it is still allocated, and
    // orv_snapshot_map_arr_a_free below releases it.
    ASSERT_EQ(orv_snapshot_map_list_to_array_noalloc(l, &back), ORV_OK);
    ASSERT_EQ(back.size, 3u);
    EXPECT_EQ(memcmp(back.data, maps, sizeof(maps)), 0);
    orv_snapshot_map_arr_a_free(&back);
    orv_snapshot_map_list_free(l);

    orv_snapshot_map_arr_a empty = {0, nullptr};
    // The variable still holds the freed list, so the null check shows that the conversion
    // overwrote it.
    ASSERT_EQ(orv_snapshot_map_array_to_list(&empty, &l), ORV_OK);
    EXPECT_EQ(l, nullptr);
    // Empty converts both ways without an error: a null list stands for size 0 with null data.
    ASSERT_EQ(orv_snapshot_map_list_to_array_noalloc(nullptr, &back), ORV_OK);
    EXPECT_EQ(back.size, 0u);
    EXPECT_EQ(back.data, nullptr);
}

TEST_F(RmLists, ArrayMaximaOfFlatKinds)
{
    orv_snapshot_info_list_t *l = nullptr;
    // The freelist hands out any length asked for here; the array's maximum applies only when the
    // list is converted.
    ASSERT_EQ(orv_snapshot_info_list_get(65, &l), ORV_OK);
    // The size 7 and the pointer 1 are markers. They must not reach a free call, as no real block
    // stands behind them.
    orv_snapshot_info_arr_a arr = {7, (orv_snapshot_info_t *)1};
    EXPECT_EQ(orv_snapshot_info_list_to_array_noalloc(l, &arr), ORV_E_NOMEM);
    EXPECT_EQ(arr.size, 7u); /* untouched */
    orv_snapshot_info_arr_a *na = (orv_snapshot_info_arr_a *)1;
    // The two forms differ on failure: this one sets the result to null, while the noalloc form
    // leaves the caller's record as it was.
    EXPECT_EQ(orv_snapshot_info_list_to_array(l, &na), ORV_E_NOMEM);
    EXPECT_EQ(na, nullptr);
    orv_snapshot_info_list_free(l);

    /* The alias ranges' conversion does not apply their maximum. */
    orv_rm_addr_alias_range_list_t *al = nullptr;
    ASSERT_EQ(orv_rm_addr_alias_range_list_get(100, &al), ORV_OK);
    orv_rm_addr_alias_range_arr_a aa;
    ASSERT_EQ(orv_rm_addr_alias_range_list_to_array_noalloc(al, &aa), ORV_OK);
    EXPECT_EQ(aa.size, 100u);
    // The data is a single flat block, so it can be returned directly with its exact size: 100
    // records.
    orv_free(aa.data, 100 * sizeof(orv_rm_addr_alias_range_t), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_rm_addr_alias_range_list_free(al);
}

/* The alias-range conversion keeps no maximum, so the array of a long
 * list still frees (its wire form stays bounded at 91): lists at the
 * maximum, just past it and far past it convert both ways and free. */
TEST_F(RmLists, AliasRangeListsOfAnyLengthConvertAndFree)
{
    for (orv_uint32_t n : {91u, 92u, 1000u, 65536u}) {
        // Adds the length to the failure messages, which would otherwise look alike in all four
        // rounds.
        SCOPED_TRACE(n);
        orv_rm_addr_alias_range_list_t *l = nullptr;
        ASSERT_EQ(orv_rm_addr_alias_range_list_get(n, &l), ORV_OK);
        orv_uint32_t i = 0;
        for (orv_rm_addr_alias_range_list_t *e = l; e != nullptr; e = e->next, i++) {
            e->info.start_addr.type = ORV_NET_ADDR_TYPE_IPV4;
            e->info.end_addr.type = ORV_NET_ADDR_TYPE_IPV6;
            // The cast keeps the low 8 bits, so the marks repeat every 256 elements: the last of
            // 1000 has index 999 and carries 231.
            e->info.brick_type = (orv_uint8_t)i;
        }
        orv_rm_addr_alias_range_arr_a aa;
        ASSERT_EQ(orv_rm_addr_alias_range_list_to_array_noalloc(l, &aa), ORV_OK);
        ASSERT_EQ(aa.size, n);
        EXPECT_EQ(aa.data[n - 1].brick_type, (orv_uint8_t)(n - 1));
        EXPECT_EQ(aa.data[n - 1].end_addr.type, (orv_uint32_t)ORV_NET_ADDR_TYPE_IPV6);
        size_t wire = 0;
        orv_test_log_capture quiet;
        // The maximum of 91 is applied when the wire size is worked out, so an array that converts
        // and frees normally may still be refused for sending.
        EXPECT_EQ(orv_rm_addr_alias_range_arr_a_get_size(&aa, &wire), n > 91 ? ORV_E_CODEC_ARRAY_MAX : ORV_OK);

        orv_rm_addr_alias_range_list_t *back = nullptr;
        ASSERT_EQ(orv_rm_addr_alias_range_array_to_list(&aa, &back), ORV_OK);
        EXPECT_EQ(orv_rm_addr_alias_range_list_count(back), n);
        // The second list holds its own elements, so it can go while both the array and the first
        // list are in use.
        orv_rm_addr_alias_range_list_free(back);
        orv_rm_addr_alias_range_arr_a_free(&aa);

        orv_rm_addr_alias_range_arr_a *na = nullptr;
        ASSERT_EQ(orv_rm_addr_alias_range_list_to_array(l, &na), ORV_OK);
        EXPECT_EQ(na->size, n);
        // The data goes first and the record after it, because the allocating form returns both.
        orv_rm_addr_alias_range_arr_a_free(na);
        orv_free(na, sizeof(*na), ORV_MEM_POOL_ID__ORV_MAIN);
        orv_rm_addr_alias_range_list_free(l);
    }
}

TEST_F(RmLists, DeepKindsOwnTheirBlocks)
{
    orv_uint8_t path[3] = {'/', 'v', '1'};
    orv_rm_mount_info_t m[2];
    memset(m, 0, sizeof(m));
    m[0].mount_path = {3, path};
    m[1].mount_path = {3, path};
    orv_rm_mount_info_arr_a *src = nullptr;
    orv_rm_mount_info_arr_a tmp = {2, m};
    // Puts the records and both paths into one source block, so freeing it below invalidates every
    // path pointer the list might have borrowed.
    ASSERT_EQ(orv_rm_mount_info_arr_a_dup(&tmp, &src, nullptr), ORV_OK);
    orv_rm_mount_info_list_t *l = nullptr;
    ASSERT_EQ(orv_rm_mount_info_array_to_list(src, &l), ORV_OK);
    orv_rm_mount_info_arr_a_free(src); /* the list keeps its own copies */
    orv_free(src, sizeof(*src), ORV_MEM_POOL_ID__ORV_MAIN);
    // Read after the source is gone: a shared pointer would show up here under ASan.
    EXPECT_EQ(memcmp(l->next->info.mount_path.data, "/v1", 3), 0);

    // The size 9 is a marker. The refusal comes from the kind of element and not the length, since
    // the list has just two.
    orv_rm_mount_info_arr_a untouched = {9, nullptr};
    std::string logged = orv_test_logged([&] {
        EXPECT_EQ(orv_rm_mount_info_list_to_array_noalloc(l, &untouched), ORV_E_NOMEM);
    });
    EXPECT_NE(logged.find("rm:tmpl: Cannot implement orv_rm_mount_info_list_to_array_noalloc because of nested "
                          "varlen components"),
              std::string::npos);
    EXPECT_EQ(untouched.size, 9u);
    orv_rm_mount_info_arr_a *na = (orv_rm_mount_info_arr_a *)1;
    // The allocating form is refused as well, but unlike the other it clears the result.
    EXPECT_EQ(orv_rm_mount_info_list_to_array(l, &na), ORV_E_NOMEM);
    EXPECT_EQ(na, nullptr);
    orv_rm_mount_info_list_free(l); /* releases each element's path block (ASan checks) */
}

} // namespace
