/*
 * The short copies of the generated array codecs: every length around the
 * cut-overs of the inline moves copies exactly its bytes, and a padded run
 * ends in zeros up to the next multiple of 4 and touches nothing after it.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "common/orv_codec.h"

namespace {

constexpr size_t GUARD = 8;

TEST(CodecCopy, EveryLengthCopiesItsBytesAndNothingMore)
{
    std::vector<orv_uint8_t> src(300);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = (orv_uint8_t)(i * 7 + 1);
    for (size_t n = 0; n <= 260; n++) {
        SCOPED_TRACE(n);
        std::vector<orv_uint8_t> dst(n + 2 * GUARD, 0xee);
        orv_codec_copy_bytes(dst.data() + GUARD, src.data() + 3, n);
        EXPECT_EQ(memcmp(dst.data() + GUARD, src.data() + 3, n), 0);
        for (size_t i = 0; i < GUARD; i++) {
            EXPECT_EQ(dst[i], 0xee);
            EXPECT_EQ(dst[GUARD + n + i], 0xee);
        }
    }
}

TEST(CodecCopy, APaddedRunEndsInZerosUpToAWordAndNoFurther)
{
    std::vector<orv_uint8_t> src(200, 0x5a);
    for (size_t n = 0; n <= 140; n++) {
        SCOPED_TRACE(n);
        size_t padded = orv_codec_round4(n);
        std::vector<orv_uint8_t> dst(padded + GUARD, 0xee);
        orv_codec_put_padded(dst.data(), src.data(), n);
        EXPECT_EQ(memcmp(dst.data(), src.data(), n), 0);
        for (size_t i = n; i < padded; i++)
            EXPECT_EQ(dst[i], 0) << "pad byte " << i;
        for (size_t i = padded; i < dst.size(); i++)
            EXPECT_EQ(dst[i], 0xee) << "byte " << i;
    }
}

}  // namespace
