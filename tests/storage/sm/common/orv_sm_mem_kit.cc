/* The storage-manager memory families' checks that need no record type,
 * compiled once for the tests of every type. */
#include "tests/storage/sm/common/orv_sm_mem_kit.h"

#include <string.h>

#include <vector>

namespace orv_sm_mem_test {

void expect_layout_identity(const orv_test::erased_family &f, const void *value)
{
    pool_kit kit;
    size_t wire_size = 0, core = 0;
    ASSERT_EQ(f.desc->get_size(value, &wire_size), ORV_OK);
    ASSERT_EQ(f.desc->get_size_core(value, &core), ORV_OK);
    std::vector<orv_otw_t> bytes(wire_size);
    ASSERT_EQ(orv_codec_encode_into(f.desc, value, bytes.data(), bytes.size(), nullptr), ORV_OK);
    auto dec_words = f.zeroed();
    void *dec = dec_words.data();
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(orv_codec_decode(f.desc, bytes.data(), bytes.data() + bytes.size(), dec, &block, &block_size, nullptr),
              ORV_OK);
    ASSERT_EQ(block_size, core);
    kit.clear();
    void *copy = nullptr;
    size_t size = 99;
    ASSERT_EQ(f.dup(f.typed, dec, &copy, &size), ORV_OK);
    EXPECT_EQ(size, core);
    ASSERT_EQ(kit.mallocs.size(), core != 0 ? 2u : 1u);
    EXPECT_EQ(kit.mallocs[0].size, f.size);
    void *cblock = core != 0 ? kit.mallocs[1].ptr : nullptr;
    EXPECT_EQ(as_offsets(dec, f.size, block, core), as_offsets(copy, f.size, cblock, core));
    std::vector<orv_otw_t> again(wire_size);
    ASSERT_EQ(orv_codec_encode_into(f.desc, copy, again.data(), again.size(), nullptr), ORV_OK);
    EXPECT_EQ(again, bytes);
    kit.clear();
    f.free(f.typed, dec);
    f.free(f.typed, copy);
    if (core != 0) {
        ASSERT_EQ(kit.frees.size(), 2u);
        EXPECT_EQ(kit.frees[0].ptr, block);
        EXPECT_EQ(kit.frees[1].ptr, cblock);
        EXPECT_EQ(kit.frees[0].size, core);
        EXPECT_EQ(kit.frees[1].size, core);
    } else {
        EXPECT_TRUE(kit.frees.empty());
    }
    orv_free(copy, f.size, kit.pool);
}

void expect_dup_failures(const orv_test::erased_family &f, const void *value)
{
    pool_kit kit;
    size_t core = 0;
    ASSERT_EQ(f.desc->get_size_core(value, &core), ORV_OK);
    for (size_t n = 1; n <= (core != 0 ? 2u : 1u); n++) {
        kit.fail_at = n;
        void *copy = nullptr;
        EXPECT_EQ(f.dup(f.typed, value, &copy, nullptr), ORV_E_NOMEM) << "allocation " << n;
        EXPECT_EQ(copy, nullptr);
    }
    if (core != 0) {
        kit.fail_at = kit.mallocs.size() + 1;
        auto dst_words = f.zeroed();
        void *dst = dst_words.data();
        memset(dst, 0x5a, f.size);
        void *d = dst;
        EXPECT_EQ(f.dup(f.typed, value, &d, nullptr), ORV_E_NOMEM);
        EXPECT_EQ(d, dst);
        for (size_t i = 0; i < f.size; i++)
            ASSERT_EQ(((const orv_uint8_t *)dst)[i], 0x5a) << "byte " << i << " of the destination";
    }
}

} // namespace orv_sm_mem_test
