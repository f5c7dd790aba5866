/*
 * The test kit of the file-manager memory families: a pool-1 allocator that
 * fails at the n-th call and records every allocation and free, a fixture
 * that runs with fence posts around every block, the layout identity of a
 * decoded record and its copy, and the attribute set's 52 allocation values.
 */
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "fs/fm/common/orv_fm_ops_marshall_wire.h"
#include "tests/common/types/orv_stor_wire_util.h"
#include "tests/support/orv_mem_kit.h"
#include "tests/support/orv_test_env.h"

namespace orv_fm_test {

/* Pool-1 allocator (every call must name pool 1 with reclaim; the n-th
 * allocation fails; blocks come filled with `fill`: 0, records compare
 * equal byte for byte across their pad bytes; another byte shows what a
 * function leaves unwritten) and records as offsets. */
struct pool_kit : orv_test::pool_kit {
    pool_kit() : orv_test::pool_kit(ORV_MEM_POOL_ID__ORV_DEBUG) {}
};
using orv_test::as_offsets;

/* The five functions of a record type. */
template <typename T>
struct family {
    const orv_codec_desc_t *desc;
    orv_status_t (*dup)(const T *, T **, size_t *);
    void (*free)(T *);
};
#define FAMILY(T) family<T>{&T##_codec_desc, T##_dup, T##_free}

/* Decodes the value's encoding, duplicates the decoded record and checks
 * that both have the same block, pointers as offsets, and free with it. */
template <typename T>
void expect_layout_identity(const family<T> &f, const T &value, size_t expect_block)
{
    pool_kit kit;
    size_t wire_size = 0;
    ASSERT_EQ(f.desc->get_size(&value, &wire_size), ORV_OK);
    std::vector<orv_otw_t> bytes(wire_size);
    ASSERT_EQ(orv_codec_encode_into(f.desc, &value, bytes.data(), bytes.size(), nullptr), ORV_OK);
    T dec;
    memset((void *)&dec, 0, sizeof(dec)); /* an array's copy writes only size and data, not the pad between */
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(orv_codec_decode(f.desc, bytes.data(), bytes.data() + bytes.size(), &dec, &block, &block_size, nullptr),
              ORV_OK);
    EXPECT_EQ(block_size, expect_block);

    pool_kit::mallocs.clear();
    T *copy = nullptr;
    size_t size = 99;
    ASSERT_EQ(f.dup(&dec, &copy, &size), ORV_OK);
    EXPECT_EQ(size, block_size);
    /* Two allocations: the record, then the block; none for no block. */
    ASSERT_EQ(pool_kit::mallocs.size(), block_size != 0 ? 2u : 1u);
    EXPECT_EQ(pool_kit::mallocs[0].size, sizeof(T));
    void *cblock = block_size != 0 ? pool_kit::mallocs[1].ptr : nullptr;
    auto a = as_offsets(&dec, sizeof(T), block, block_size), b = as_offsets(copy, sizeof(T), cblock, block_size);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++)
        EXPECT_EQ(a[i], b[i]) << "word " << i << " of a " << sizeof(T) << "-byte record and its block";
    std::vector<orv_otw_t> again(wire_size);
    ASSERT_EQ(orv_codec_encode_into(f.desc, copy, again.data(), again.size(), nullptr), ORV_OK);
    EXPECT_EQ(again, bytes);

    pool_kit::frees.clear();
    f.free(&dec);
    f.free(copy);
    if (block_size != 0) {
        ASSERT_EQ(pool_kit::frees.size(), 2u);
        EXPECT_EQ(pool_kit::frees[0].ptr, block);
        EXPECT_EQ(pool_kit::frees[1].ptr, cblock);
        EXPECT_EQ(pool_kit::frees[0].size, block_size);
        EXPECT_EQ(pool_kit::frees[1].size, block_size);
    } else {
        EXPECT_TRUE(pool_kit::frees.empty());
    }
    orv_free(copy, sizeof(T), ORV_MEM_POOL_ID__ORV_DEBUG);
}

using orv_test::fenced;

/* The attribute set's 52 allocation values, in their order; call() passes
 * them to a T_alloc followed by the rest of its arguments. */
struct set_shape {
    orv_stor_obj_type_t set = 0;
    orv_uint8_t dco_common = 0;
    orv_rpc_arrdim_t dco_common_n = 0;
    orv_uint8_t dco_reserved = 0, gco_common = 0, gco_reserved = 0;
    orv_uint8_t obj_common = 0;
    orv_rpc_arrdim_t obj_common_n = 0;
    orv_uint8_t fs_ace = 0;
    orv_rpc_arrdim_t fs_ace_n = 0;
    const orv_stor_attr_obj_fs_ace_v1_t *fs_ace_data = nullptr;

    template <typename F, typename... Rest>
    orv_status_t call(F alloc, Rest... rest) const
    {
        const orv_uint8_t d = dco_reserved, g = gco_reserved;
        return alloc(set, dco_common, dco_common_n, 0, 0, nullptr, 0, 0, d, d, d, d, d,    /* dco */
                     gco_common, 0, 0, 0, 0, 0, g, g, g, g, g,                              /* gco */
                     obj_common, obj_common_n, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, /* obj */
                     fs_ace, fs_ace_n, fs_ace_data, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, rest...);
    }
};

}  // namespace orv_fm_test
