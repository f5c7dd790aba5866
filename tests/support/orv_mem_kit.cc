/* The memory families' layout identity, compiled once for every kit and
 * every record type. */
#include "tests/support/orv_mem_kit.h"

namespace orv_test {

void expect_layout_identity(const erased_family &f, const void *value, size_t expect_block, orv_mem_pool_id_t pool)
{
    pool_kit kit(pool);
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
    ASSERT_EQ(block_size, expect_block);

    kit.clear();
    void *copy = nullptr;
    size_t size = 99;
    ASSERT_EQ(f.dup(f.typed, dec, &copy, &size), ORV_OK);
    EXPECT_EQ(size, block_size);
    /* Two allocations: the record, then the block; none for no block. */
    ASSERT_EQ(kit.mallocs.size(), block_size != 0 ? 2u : 1u);
    EXPECT_EQ(kit.mallocs[0].size, f.size);
    void *cblock = block_size != 0 ? kit.mallocs[1].ptr : nullptr;
    auto a = as_offsets(dec, f.size, block, block_size), b = as_offsets(copy, f.size, cblock, block_size);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++)
        EXPECT_EQ(a[i], b[i]) << "word " << i << " of a " << f.size << "-byte record and its block";
    std::vector<orv_otw_t> again(wire_size);
    ASSERT_EQ(orv_codec_encode_into(f.desc, copy, again.data(), again.size(), nullptr), ORV_OK);
    EXPECT_EQ(again, bytes);

    kit.clear();
    f.free(f.typed, dec);
    f.free(f.typed, copy);
    if (block_size != 0) {
        ASSERT_EQ(kit.frees.size(), 2u);
        EXPECT_EQ(kit.frees[0].ptr, block);
        EXPECT_EQ(kit.frees[1].ptr, cblock);
        EXPECT_EQ(kit.frees[0].size, block_size);
        EXPECT_EQ(kit.frees[1].size, block_size);
    } else {
        EXPECT_TRUE(kit.frees.empty());
    }
    orv_free(copy, f.size, pool);
}

} // namespace orv_test
