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
 * that both have the same block, pointers as offsets, and free with it,
 * in pool 1. */
template <typename T>
void expect_layout_identity(const family<T> &f, const T &value, size_t expect_block)
{
    orv_test::expect_layout_identity(orv_test::erase_family<T>(f), &value, expect_block, ORV_MEM_POOL_ID__ORV_DEBUG);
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
