/* The file-manager memory families' checks that need no record type, compiled
 * once for the tests of every type. */
#include "tests/common/types/orv_fm_mem_kit.h"

#include <string.h>

#include <vector>

namespace orv_fm_test {

void expect_layout_identity(const orv_test::erased_family &f, const void *value, size_t expect_block)
{
    pool_kit kit;
    size_t wire_size = 0;
    ASSERT_EQ(f.desc->get_size(value, &wire_size), ORV_OK);
    std::vector<orv_otw_t> bytes(wire_size);
    ASSERT_EQ(orv_codec_encode_into(f.desc, value, bytes.data(), bytes.size(), nullptr), ORV_OK);
    auto dec_words = f.zeroed(); /* zeroed: an array's copy writes only size and data, not the pad between */
    void *dec = dec_words.data();
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(orv_codec_decode(f.desc, bytes.data(), bytes.data() + bytes.size(), dec, &block, &block_size, nullptr),
              ORV_OK);
    EXPECT_EQ(block_size, expect_block);

    pool_kit::mallocs.clear();
    void *copy = nullptr;
    size_t size = 99;
    ASSERT_EQ(f.dup(f.typed, dec, &copy, &size), ORV_OK);
    EXPECT_EQ(size, block_size);
    /* Two allocations: the record, then the block; none for no block. */
    ASSERT_EQ(pool_kit::mallocs.size(), block_size != 0 ? 2u : 1u);
    EXPECT_EQ(pool_kit::mallocs[0].size, f.size);
    void *cblock = block_size != 0 ? pool_kit::mallocs[1].ptr : nullptr;
    auto a = as_offsets(dec, f.size, block, block_size), b = as_offsets(copy, f.size, cblock, block_size);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++)
        EXPECT_EQ(a[i], b[i]) << "word " << i << " of a " << f.size << "-byte record and its block";
    std::vector<orv_otw_t> again(wire_size);
    ASSERT_EQ(orv_codec_encode_into(f.desc, copy, again.data(), again.size(), nullptr), ORV_OK);
    EXPECT_EQ(again, bytes);

    pool_kit::frees.clear();
    f.free(f.typed, dec);
    f.free(f.typed, copy);
    if (block_size != 0) {
        ASSERT_EQ(pool_kit::frees.size(), 2u);
        EXPECT_EQ(pool_kit::frees[0].ptr, block);
        EXPECT_EQ(pool_kit::frees[1].ptr, cblock);
        EXPECT_EQ(pool_kit::frees[0].size, block_size);
        EXPECT_EQ(pool_kit::frees[1].size, block_size);
    } else {
        EXPECT_TRUE(pool_kit::frees.empty());
    }
    orv_free(copy, f.size, ORV_MEM_POOL_ID__ORV_DEBUG);
}


} // namespace orv_fm_test
