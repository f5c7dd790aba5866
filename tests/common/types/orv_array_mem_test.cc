/*
 * Memory families of the aggregation map, the storage id arrays and the
 * counted strings: maxima in T_alloc and T_dup, empty arrays that own no
 * block, the string array's block layout, allocation failures that undo
 * everything, and the layout kind the map's allocator refuses.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "common/orv_aggregation_map.h"
#include "common/orv_mem.h"
#include "common/orv_types_wire.h"
#include "tests/common/types/orv_codec_test_util.h"
#include "tests/support/orv_test_log.h"

namespace {

using orv_test::alloc_counter;

/* Allocates an array of n elements and frees it again; the allocation's status. */
template <typename A, orv_status_t (*Alloc)(orv_rpc_arrdim_t, A **), void (*Free)(A *)>
orv_status_t alloc_and_free(orv_rpc_arrdim_t n)
{
    A *a = nullptr;
    orv_status_t st = Alloc(n, &a);
    // Alloc leaves a null pointer on failure, so the status alone goes back. On success there are
    // two releases: Free gives up what the array owns but leaves the record itself, which needs
    // its own orv_free with the record's exact size.
    if (a != nullptr) {
        Free(a);
        orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_DEBUG);
    }
    return st;
}

TEST(ArrayMem, IdArrayMaxima)
{
    // Binding an alloc and free pair into alloc_and_free gives differently typed arrays one
    // signature, so a single loop can drive them. The max column is the largest count still
    // accepted.
    const struct {
        const char *what;
        orv_status_t (*alloc)(orv_rpc_arrdim_t);
        orv_rpc_arrdim_t max;
    } cases[] = {
        {"dev_id", alloc_and_free<orv_stor_dev_id_a, orv_stor_dev_id_a_alloc, orv_stor_dev_id_a_free>, 10240},
        {"grp_id",
         alloc_and_free<orv_stor_obj_grp_id_a, orv_stor_obj_grp_id_a_alloc, orv_stor_obj_grp_id_a_free>, 10000},
        {"uniq", alloc_and_free<orv_stor_obj_uniq_a, orv_stor_obj_uniq_a_alloc, orv_stor_obj_uniq_a_free>, 10000},
        {"obj_id", alloc_and_free<orv_stor_obj_id_a, orv_stor_obj_id_a_alloc, orv_stor_obj_id_a_free>, 10000},
        {"grp_only",
         alloc_and_free<orv_stor_obj_id_grp_only_a, orv_stor_obj_id_grp_only_a_alloc,
                        orv_stor_obj_id_grp_only_a_free>,
         10000},
        {"comp_obj", alloc_and_free<orv_agg_comp_obj_a, orv_agg_comp_obj_a_alloc, orv_agg_comp_obj_a_free>, 10000},
        {"string", alloc_and_free<orv_string_t, orv_string_t_alloc, orv_string_t_free>, 100000},
    };
    orv_test_log_capture quiet;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The tallies are static members, and the exact counts expected in these tests hold only
        // when counting starts at this object's construction, so each row gets its own.
        alloc_counter count;
        EXPECT_EQ(c.alloc(c.max), ORV_OK);
        // The limit is inclusive: 10240 device ids pass and 10241 must be refused with the array
        // status. The balance check below covers both calls, so a refused request may not leave a
        // record behind.
        EXPECT_EQ(c.alloc(c.max + 1), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
    }
    // Records are handed back to this pool by name throughout these tests, so the codecs' own pool
    // has to be the same one.
    EXPECT_EQ(orv_codec_pool(&orv_stor_dev_id_a_codec_desc), ORV_MEM_POOL_ID__ORV_DEBUG);
    EXPECT_EQ(orv_codec_pool(&orv_agg_full_map_t_codec_desc), ORV_MEM_POOL_ID__ORV_DEBUG);
    EXPECT_EQ(orv_stor_obj_id_a_alloc(1, nullptr), ORV_E_INVAL);
}

TEST(ArrayMem, EmptyArraysOwnNoBlock)
{
    orv_stor_obj_uniq_t one = 5;
    // Size 0 together with a non-null pointer to a stack variable: the free function must decide
    // by size, since releasing this address would corrupt the heap.
    orv_stor_obj_uniq_a empty = {0, &one};
    alloc_counter count;
    orv_stor_obj_uniq_a_free(&empty); /* data is not null, yet nothing is released */
    EXPECT_EQ(alloc_counter::frees, 0);

    orv_stor_obj_uniq_a *copy = nullptr;
    // 99 is a marker; the duplicate has to write 0 itself for the check below to pass.
    size_t block = 99;
    ASSERT_EQ(orv_stor_obj_uniq_a_dup(&empty, &copy, &block), ORV_OK);
    EXPECT_EQ(block, 0u);
    EXPECT_EQ(copy->size, 0u);
    EXPECT_EQ(alloc_counter::mallocs, 1); /* the record alone */
    orv_stor_obj_uniq_a_free(copy);
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_DEBUG);
}

TEST(ArrayMem, StringArrayKeepsRecordsThenBytes)
{
    orv_uint8_t abc[] = {'a', 'b', 'c'};
    // The template supplies the lengths, 3 and 0, from which the space for the bytes is computed.
    orv_string_t templ[2] = {{3, abc}, {0, nullptr}};
    orv_string_array_t *arr = nullptr;
    alloc_counter count;
    ASSERT_EQ(orv_string_array_t_alloc(2, templ, &arr), ORV_OK);
    ASSERT_EQ(alloc_counter::mallocs, 2);
    // Two allocations: the outer record, then one block with two orv_string_t records followed by
    // 3 bytes. The strings therefore have no blocks of their own to free.
    EXPECT_EQ(alloc_counter::malloc_bytes, sizeof(orv_string_array_t) + 2 * sizeof(orv_string_t) + 3);
    EXPECT_EQ(arr->data[0].size, 3u);
    EXPECT_EQ(arr->data[0].data, (orv_uint8_t *)(arr->data + 2));
    EXPECT_EQ(arr->data[1].size, 0u); /* no bytes of its own */
    // Overwriting the bytes shows that the duplicate takes the array's present contents.
    memcpy(arr->data[0].data, "xyz", 3);

    orv_string_array_t *copy = nullptr;
    size_t block = 0;
    ASSERT_EQ(orv_string_array_t_dup(arr, &copy, &block), ORV_OK);
    // The reported size covers the data block and leaves out the outer record.
    EXPECT_EQ(block, 2 * sizeof(orv_string_t) + 3);
    EXPECT_EQ(memcmp(copy->data[0].data, "xyz", 3), 0);
    // The string pointer must be moved to the copy's own block. Copied as it stands, it would
    // still point into arr and dangle once arr is freed.
    EXPECT_EQ(copy->data[0].data, (orv_uint8_t *)(copy->data + 2));
    orv_string_array_t_free(copy);
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_DEBUG);
    orv_string_array_t_free(arr);
    orv_free(arr, sizeof(*arr), ORV_MEM_POOL_ID__ORV_DEBUG);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
}

TEST(ArrayMem, FailedAllocationsUndoEverything)
{
    orv_uint8_t bytes[4] = {1, 2, 3, 4};
    orv_string_t s = {4, bytes};
    // Both calls need two allocations, a record and its bytes. With fail at 1 nothing has been
    // obtained yet; with 2 the record exists already and must be given back.
    for (int fail = 1; fail <= 2; fail++) {
        SCOPED_TRACE(fail);
        alloc_counter count;
        alloc_counter::fail_at = fail;
        orv_string_t *copy = nullptr;
        size_t block = 7;
        EXPECT_EQ(orv_string_t_dup(&s, &copy, &block), ORV_E_NOMEM);
        EXPECT_EQ(copy, nullptr);
        orv_string_t *made = nullptr;
        // The failure point is measured on the running tally, so what the duplicate has already
        // used is added to aim at this call's own first or second allocation.
        alloc_counter::fail_at = alloc_counter::mallocs + fail;
        EXPECT_EQ(orv_string_t_alloc(4, &made), ORV_E_NOMEM);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(alloc_counter::free_bytes, alloc_counter::malloc_bytes);
    }
}

TEST(ArrayMem, AggregationMapCopiesItsComponents)
{
    orv_agg_full_map_t *map = nullptr;
    alloc_counter count;
    ASSERT_EQ(orv_agg_full_map_t_alloc(ORV_AGG_TYPE_GRP_RAIDN_LEFT, 0, &map), ORV_OK);
    EXPECT_EQ(alloc_counter::mallocs, 1); /* type 7, no components: no block */
    EXPECT_EQ(map->layout_hdr.type, ORV_AGG_TYPE_GRP_RAIDN_LEFT);
    orv_agg_full_map_t_free(map);
    orv_free(map, sizeof(*map), ORV_MEM_POOL_ID__ORV_DEBUG);

    map = nullptr;
    ASSERT_EQ(orv_agg_full_map_t_alloc(ORV_AGG_TYPE_RAID0, 3, &map), ORV_OK);
    map->map_hdr.version = 42;
    // The count of 3 passed to the allocator sizes the components array; this is a separate field
    // in the layout header, set so that the copy can be checked for it.
    map->layout_hdr.hdr.raid0.num_comps = 3;
    for (orv_uint32_t i = 0; i < 3; i++)
        map->components.data[i].dev_id = 100 + i;
    orv_agg_full_map_t *copy = nullptr;
    size_t block = 0;
    ASSERT_EQ(orv_agg_full_map_t_dup(map, &copy, &block), ORV_OK);
    EXPECT_EQ(block, 3 * sizeof(orv_agg_comp_obj_t));
    EXPECT_EQ(copy->map_hdr.version, 42u);
    EXPECT_EQ(copy->layout_hdr.hdr.raid0.num_comps, 3);
    // The copy owns separate components, which is why both maps can be freed below without a
    // double release.
    EXPECT_NE(copy->components.data, map->components.data);
    EXPECT_EQ(copy->components.data[2].dev_id, 102u);
    orv_agg_full_map_t_free(copy);
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_DEBUG);
    orv_agg_full_map_t_free(map);
    orv_free(map, sizeof(*map), ORV_MEM_POOL_ID__ORV_DEBUG);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
}

TEST(ArrayMemDeathTest, AggregationMapRefusesLayoutKind8)
{
    orv_agg_full_map_t *map = nullptr;
    // Kind 8 ends the process instead of returning a status. The statement runs in a child
    // process, so the log capture is created inside it, and the pattern is matched against the
    // child's stderr.
    EXPECT_DEATH(
        {
            orv_test_log_capture cap(true);
            orv_agg_full_map_t_alloc(8, 0, &map);
        },
        "invalid type code for union orv_agg_layout_hdr_u");
}

} // namespace
