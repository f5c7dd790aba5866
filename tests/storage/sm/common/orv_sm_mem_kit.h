/*
 * The test kit of the storage-manager memory families (over
 * tests/support/orv_mem_kit.h, in the main pool): the layout identity of a
 * decoded record and its copy, and the undoing of failed copies.
 */
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "common/orv_codec.h"
#include "tests/support/orv_mem_kit.h"
#include "tests/support/orv_test_log.h"

/* Panics print through the log: mirrored to stderr, where death tests read. */
#define ORV_SM_EXPECT_PANIC(stmt, text)        \
    EXPECT_DEATH(                              \
        {                                      \
            orv_test_log_capture mirror(true); \
            stmt;                              \
        },                                     \
        text)

namespace orv_sm_mem_test {

using orv_test::as_offsets;
using orv_test::fenced;
using orv_test::pool_kit;

template <typename T>
struct family {
    const orv_codec_desc_t *desc;
    orv_status_t (*dup)(const T *, T **, size_t *);
    void (*free)(T *);
};
#define ORV_SM_FAMILY(T) orv_sm_mem_test::family<T>{&T##_codec_desc, T##_dup, T##_free}

/* The value encodes, decodes into one block, and its T_dup lays out the
 * same block byte for byte (pointers as offsets); T_free gives each block
 * back through the pointer at its start with its exact size. */
template <typename T>
void expect_layout_identity(const family<T> &f, const T &value)
{
    pool_kit kit;
    size_t wire_size = 0, core = 0;
    ASSERT_EQ(f.desc->get_size(&value, &wire_size), ORV_OK);
    ASSERT_EQ(f.desc->get_size_core(&value, &core), ORV_OK);
    std::vector<orv_otw_t> bytes(wire_size);
    ASSERT_EQ(orv_codec_encode_into(f.desc, &value, bytes.data(), bytes.size(), nullptr), ORV_OK);
    T dec;
    memset((void *)&dec, 0, sizeof(dec));
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(orv_codec_decode(f.desc, bytes.data(), bytes.data() + bytes.size(), &dec, &block, &block_size, nullptr),
              ORV_OK);
    ASSERT_EQ(block_size, core);
    kit.clear();
    T *copy = nullptr;
    size_t size = 99;
    ASSERT_EQ(f.dup(&dec, &copy, &size), ORV_OK);
    EXPECT_EQ(size, core);
    ASSERT_EQ(kit.mallocs.size(), core != 0 ? 2u : 1u);
    EXPECT_EQ(kit.mallocs[0].size, sizeof(T));
    void *cblock = core != 0 ? kit.mallocs[1].ptr : nullptr;
    EXPECT_EQ(as_offsets(&dec, sizeof(T), block, core), as_offsets(copy, sizeof(T), cblock, core));
    std::vector<orv_otw_t> again(wire_size);
    ASSERT_EQ(orv_codec_encode_into(f.desc, copy, again.data(), again.size(), nullptr), ORV_OK);
    EXPECT_EQ(again, bytes);
    kit.clear();
    f.free(&dec);
    f.free(copy);
    if (core != 0) {
        ASSERT_EQ(kit.frees.size(), 2u);
        EXPECT_EQ(kit.frees[0].ptr, block);
        EXPECT_EQ(kit.frees[1].ptr, cblock);
        EXPECT_EQ(kit.frees[0].size, core);
        EXPECT_EQ(kit.frees[1].size, core);
    } else {
        EXPECT_TRUE(kit.frees.empty());
    }
    orv_free(copy, sizeof(T), kit.pool);
}

/* At every failing allocation of a T_dup into a new record: 5, nothing
 * kept, the pointer null; into a record passed in: 5, the record as it
 * was. */
template <typename T>
void expect_dup_failures(const family<T> &f, const T &value)
{
    pool_kit kit;
    size_t core = 0;
    ASSERT_EQ(f.desc->get_size_core(&value, &core), ORV_OK);
    for (size_t n = 1; n <= (core != 0 ? 2u : 1u); n++) {
        kit.fail_at = n;
        T *copy = nullptr;
        EXPECT_EQ(f.dup(&value, &copy, nullptr), ORV_E_NOMEM) << "allocation " << n;
        EXPECT_EQ(copy, nullptr);
    }
    if (core != 0) {
        kit.fail_at = kit.mallocs.size() + 1;
        T dst;
        memset((void *)&dst, 0x5a, sizeof(dst));
        T *d = &dst;
        EXPECT_EQ(f.dup(&value, &d, nullptr), ORV_E_NOMEM);
        EXPECT_EQ(d, &dst);
        for (size_t i = 0; i < sizeof(dst); i++)
            ASSERT_EQ(((const orv_uint8_t *)&dst)[i], 0x5a) << "byte " << i << " of the destination";
    }
}

}  // namespace orv_sm_mem_test
