/*
 * The memory families of the management records: one block per copy in
 * the layout decoding produces, the realm-root allocator's shape and its
 * refusals, the panics of T_free, and a sweep over every family that
 * leaves the main pool as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/fm/common/orv_fm_mgr_ops_marshall_wire.h"
#include "fs/fm/common/user/orv_fm_mgr_ops_alloc.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"

/* Panics print through the log: mirrored to stderr, where death tests read. */
#define EXPECT_PANIC(stmt, text)               \
    EXPECT_DEATH(                              \
        {                                      \
            orv_test_log_capture mirror(true); \
            stmt;                              \
        },                                     \
        text)

namespace orv_fm_mgr_ops_mem_test {

using orv_test::alloc_counter;
using orv_test::bytes_t;
using orv_test::encoded;

TEST(FmMgrMem, EmptyDebugResultCopiesWithoutABlock)
{
    orv_fm_debug_rpc_res_v1_t src = {};
    src.status = 3, src.value = 4;
    alloc_counter count;
    orv_fm_debug_rpc_res_v1_t dst, *d = &dst;
    memset(&dst, 0x55, sizeof(dst));
    size_t size = 99;
    ASSERT_EQ(orv_fm_debug_rpc_res_v1_t_dup(&src, &d, &size), ORV_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(dst.buf.data, nullptr);
    EXPECT_EQ(dst.buf.size, 0u);
    EXPECT_EQ(dst.value, 4u);
    orv_fm_debug_rpc_res_v1_t_free(&dst);
    EXPECT_EQ(alloc_counter::mallocs, 0);
    EXPECT_EQ(alloc_counter::frees, 0);
}

TEST(FmMgrMem, CopiesHoldExactlyTheirParts)
{
    /* Volume root, set of kind 0, three entries: a block of the three. */
    orv_fs_ace_t aces[3] = {};
    for (int i = 0; i < 3; i++)
        aces[i].permissions = 0x100 + i;
    orv_fm_dir_create_volume_root_rpc_args_v1_t v = {};
    v.aces = {3, aces};
    v.value12 = 12;
    {
        alloc_counter count;
        orv_fm_dir_create_volume_root_rpc_args_v1_t *copy = nullptr;
        size_t size = 0;
        ASSERT_EQ(orv_fm_dir_create_volume_root_rpc_args_v1_t_dup(&v, &copy, &size), ORV_OK);
        EXPECT_EQ(size, 3 * sizeof(orv_fs_ace_t));
        EXPECT_EQ(alloc_counter::mallocs, 2);
        EXPECT_EQ(copy->value12, 12u);
        EXPECT_EQ(copy->aces.data[2].permissions, 0x102u);
        EXPECT_NE(copy->aces.data, aces);
        orv_fm_dir_create_volume_root_rpc_args_v1_t_free(copy);
        EXPECT_EQ(alloc_counter::frees, 1);
        EXPECT_EQ(alloc_counter::free_bytes, 3 * sizeof(orv_fs_ace_t));
        orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    /* New volume, no exports or net configuration, two group ids. */
    orv_stor_obj_id_grp_only_t groups[2] = {{1, 2}, {3, 4}};
    orv_fm_notify_new_volume_info_rpc_args_v1_t n = {};
    n.group_ids = {2, groups};
    alloc_counter count;
    orv_fm_notify_new_volume_info_rpc_args_v1_t copy, *c = &copy;
    size_t size = 0;
    ASSERT_EQ(orv_fm_notify_new_volume_info_rpc_args_v1_t_dup(&n, &c, &size), ORV_OK);
    EXPECT_EQ(size, sizeof(groups));
    EXPECT_EQ(copy.group_ids.data[1].grp_id, 4u);
    orv_fm_notify_new_volume_info_rpc_args_v1_t_free(&copy);
    EXPECT_EQ(alloc_counter::frees, 1);
    EXPECT_EQ(alloc_counter::free_bytes, sizeof(groups));
}

TEST(FmMgrMem, RealmRootAllocBuildsItsShapeAndRefusesBadValues)
{
    typedef orv_fm_dir_create_realm_root_rpc_args_v1_t T;
    {
        alloc_counter count;
        T *r = nullptr;
        ASSERT_EQ(orv_fm_dir_create_realm_root_rpc_args_v1_t_alloc(3, 1, 8, 2, &r), ORV_OK);
        EXPECT_EQ(r->layout.type, 3);
        EXPECT_EQ(r->identity1.type, 1u);
        EXPECT_EQ(r->identity2.type, 8u);
        ASSERT_EQ(r->aces.size, 2u);
        EXPECT_NE(r->aces.data, nullptr);
        EXPECT_EQ(r->value5, 0u);
        orv_fm_dir_create_realm_root_rpc_args_v1_t_free(r);
        orv_free(r, sizeof(*r), ORV_MEM_POOL_ID__ORV_MAIN);
        EXPECT_EQ(alloc_counter::malloc_bytes, alloc_counter::free_bytes);
    }
    /* Into a record of the caller's: overwritten whole, no entries no block. */
    {
        T mine;
        memset(&mine, 0x77, sizeof(mine));
        T *r = &mine;
        ASSERT_EQ(orv_fm_dir_create_realm_root_rpc_args_v1_t_alloc(0, 0, 0, 0, &r), ORV_OK);
        EXPECT_EQ(r, &mine);
        EXPECT_EQ(mine.value1, 0u);
        EXPECT_EQ(mine.aces.data, nullptr);
    }
    {
        alloc_counter count;
        T *r = nullptr;
        orv_test_log_capture cap;
        EXPECT_EQ(orv_fm_dir_create_realm_root_rpc_args_v1_t_alloc(0, 0, 0, 129, &r), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(orv_fm_dir_create_realm_root_rpc_args_v1_t_alloc(0, 0, 0, 1, nullptr), ORV_E_INVAL);
        EXPECT_EQ(alloc_counter::malloc_bytes, alloc_counter::free_bytes);
        alloc_counter::fail_at = alloc_counter::mallocs + 1; /* the scratch record */
        EXPECT_EQ(orv_fm_dir_create_realm_root_rpc_args_v1_t_alloc(0, 0, 0, 1, nullptr), ORV_E_NOMEM);
        alloc_counter::fail_at = alloc_counter::mallocs + 3; /* the block, after scratch and record */
        EXPECT_EQ(orv_fm_dir_create_realm_root_rpc_args_v1_t_alloc(0, 0, 0, 1, &r), ORV_E_NOMEM);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(alloc_counter::malloc_bytes, alloc_counter::free_bytes);
    }
    T *r = nullptr;
    EXPECT_PANIC(orv_fm_dir_create_realm_root_rpc_args_v1_t_alloc(8, 0, 0, 0, &r),
                 "invalid type code for union orv_agg_layout_hdr_u");
    EXPECT_PANIC(orv_fm_dir_create_realm_root_rpc_args_v1_t_alloc(255, 0, 0, 0, &r),
                 "invalid type code for union orv_agg_layout_hdr_u");
    EXPECT_PANIC(orv_fm_dir_create_realm_root_rpc_args_v1_t_alloc(0, 9, 0, 0, &r),
                 "invalid type code for union orv_identity_u");
}

/* The generated allocators keep their scratch record where the records'
 * sizes say: the debug results on the stack (7 without any allocation),
 * the others from the pool (5 when even that fails). */
TEST(FmMgrMem, AllocatorsWithoutARecordPointer)
{
    alloc_counter count;
    EXPECT_EQ(orv_fm_debug_rpc_res_v1_t_alloc(1, nullptr), ORV_E_INVAL);
    EXPECT_EQ(orv_fm_debug_rpc_res_v2_t_alloc(1, nullptr), ORV_E_INVAL);
    EXPECT_EQ(alloc_counter::mallocs, 0);
    EXPECT_EQ(orv_fm_debug_rpc_args_v1_t_alloc(1, nullptr), ORV_E_INVAL);
    EXPECT_EQ(alloc_counter::mallocs, 1);
    alloc_counter::fail_at = 2;
    EXPECT_EQ(orv_fm_debug_rpc_args_v2_t_alloc(1, nullptr), ORV_E_NOMEM);
    EXPECT_EQ(alloc_counter::malloc_bytes, alloc_counter::free_bytes);

    /* A debug result with its bytes: one block of buf_size. */
    alloc_counter::fail_at = 0;
    orv_fm_debug_rpc_res_v2_t *d = nullptr;
    ASSERT_EQ(orv_fm_debug_rpc_res_v2_t_alloc(5, &d), ORV_OK);
    EXPECT_EQ(d->buf.size, 5u);
    orv_fm_debug_rpc_res_v2_t_free(d);
    orv_free(d, sizeof(*d), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(alloc_counter::malloc_bytes, alloc_counter::free_bytes);
}

TEST(FmMgrMem, FreeOfAParentInfoResultMeasuresItsSet)
{
    orv_fm_obj_update_parent_info_rpc_res_v1_t r = {};
    {
        alloc_counter count;
        orv_fm_obj_update_parent_info_rpc_res_v1_t_free(&r); /* kind 0: nothing */
        EXPECT_EQ(alloc_counter::frees, 0);
    }
    r.attrs.type = 4;
    EXPECT_PANIC(orv_fm_obj_update_parent_info_rpc_res_v1_t_free(&r), "rpc: get_size failed during _free\n");
    /* The all-ones kind is what an unset set holds, which the family's own
     * T_dup_noalloc copies: its free gives back nothing rather than stop. */
    r.attrs.type = 255;
    alloc_counter count;
    orv_fm_obj_update_parent_info_rpc_res_v1_t_free(&r);
    EXPECT_EQ(alloc_counter::frees, 0);
}

/* Every family: a copy encodes like its source, a copy of the copy into a
 * caller's record too, and frees give the main pool back all it gave. */
TEST(FmMgrMem, SweepOfEveryFamilyLeavesThePoolAsItWas)
{
    orv_uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    orv_fs_ace_t aces[2] = {};
    aces[1].permissions = 9;
    orv_stor_obj_id_grp_only_t groups[3] = {{1, 2}, {3, 4}, {5, 6}};
    orv_stor_attr_obj_common_v1_t common = {};

    orv_fm_debug_rpc_args_v1_t da1 = {};
    da1.buf = {7, bytes};
    orv_fm_debug_rpc_args_v2_t da2 = da1;
    orv_fm_debug_rpc_res_v1_t dr1 = {};
    dr1.buf = {3, bytes};
    orv_fm_debug_rpc_res_v2_t dr2 = {};
    dr2.buf = {6, bytes};
    orv_fm_dir_create_volume_root_rpc_args_v1_t vr = {};
    vr.attrs.type = 3;
    vr.attrs.u.obj.common.type = 1;
    vr.attrs.u.obj.common.u.v1 = {1, &common};
    vr.aces = {2, aces};
    orv_fm_dir_create_realm_root_rpc_args_v1_t rr = {};
    rr.aces = {2, aces};
    orv_fm_notify_new_volume_info_rpc_args_v1_t nv = {};
    nv.group_ids = {3, groups};
    orv_fm_obj_update_parent_info_rpc_res_v1_t up = {};
    up.attrs = vr.attrs;

#define SWEEP(T, v)                                                                  \
    {                                                                                \
        SCOPED_TRACE(#T);                                                            \
        bytes_t want = encoded(&T##_codec_desc, &v);                                  \
        T *copy = nullptr;                                                           \
        size_t size = 0;                                                             \
        ASSERT_EQ(T##_dup(&v, &copy, &size), ORV_OK);                                \
        EXPECT_GT(size, 0u);                                                         \
        EXPECT_EQ(orv_test::show(encoded(&T##_codec_desc, copy)), orv_test::show(want)); \
        T again;                                                                     \
        ASSERT_EQ(T##_dup_simple(copy, &again), ORV_OK);                             \
        EXPECT_EQ(orv_test::show(encoded(&T##_codec_desc, &again)), orv_test::show(want)); \
        T##_free(&again);                                                            \
        T##_free(copy);                                                              \
        orv_free(copy, sizeof(T), ORV_MEM_POOL_ID__ORV_MAIN);                        \
    }
    alloc_counter count;
    SWEEP(orv_fm_debug_rpc_args_v1_t, da1)
    SWEEP(orv_fm_debug_rpc_args_v2_t, da2)
    SWEEP(orv_fm_debug_rpc_res_v1_t, dr1)
    SWEEP(orv_fm_debug_rpc_res_v2_t, dr2)
    SWEEP(orv_fm_dir_create_volume_root_rpc_args_v1_t, vr)
    SWEEP(orv_fm_dir_create_realm_root_rpc_args_v1_t, rr)
    SWEEP(orv_fm_notify_new_volume_info_rpc_args_v1_t, nv)
    SWEEP(orv_fm_obj_update_parent_info_rpc_res_v1_t, up)
#undef SWEEP
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
    EXPECT_EQ(alloc_counter::free_bytes, alloc_counter::malloc_bytes);
}

} // namespace orv_fm_mgr_ops_mem_test

/* The next source of a unity batch must not see this one's macros. */
#undef EXPECT_PANIC
