/*
 * One check of a wire type against its hand-written bytes, for the type
 * families of identities, managers, storage nodes and quotas: the value
 * encodes to exactly the bytes, the bytes decode (with one block of the
 * expected size) to a value that compares equal and encodes to the same
 * bytes, and every truncation of the bytes is refused with 2306 without an
 * allocation left behind.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/orv_codec.h"
#include "tests/common/types/orv_codec_test_util.h"

namespace orv_test {

inline void check_golden(const char *what, const orv_codec_desc_t *desc, const void *value, const bytes_t &bytes,
                         size_t block)
{
    SCOPED_TRACE(what);
    bytes_t out(bytes.size() + 8, 0xcc);
    size_t written = 0;
    ASSERT_EQ(orv_codec_encode_into(desc, value, out.data(), out.size(), &written), ORV_OK);
    out.resize(written);
    EXPECT_EQ(dump(out.data(), out.size()), dump(bytes.data(), bytes.size()));
    if (desc->otw_size == 0) {
        size_t wire_size = 0, core = 0;
        EXPECT_EQ(desc->get_size(value, &wire_size), ORV_OK);
        EXPECT_EQ(wire_size, bytes.size());
        EXPECT_EQ(desc->get_size_core(value, &core), ORV_OK);
        EXPECT_EQ(core, block);
    }

    alloc_counter count;
    scratch back(desc->mem_size);
    void *blk = nullptr;
    size_t blk_size = 99, read = 0;
    const orv_otw_t *in = bytes.data();
    ASSERT_EQ(orv_codec_decode(desc, in, in + bytes.size(), back.get(), &blk, &blk_size, &read), ORV_OK);
    EXPECT_EQ(read, bytes.size());
    EXPECT_EQ(blk_size, block);
    bytes_t again(bytes.size());
    ASSERT_EQ(orv_codec_encode_into(desc, back.get(), again.data(), again.size(), nullptr), ORV_OK);
    EXPECT_EQ(dump(again.data(), again.size()), dump(bytes.data(), bytes.size()));
    if (desc->cmp_full != nullptr) {
        int cmp = 7;
        EXPECT_EQ(desc->cmp_full(value, back.get(), &cmp, nullptr, 0), ORV_OK);
        EXPECT_EQ(cmp, 0);
    }
    if (blk != nullptr)
        orv_free(blk, blk_size, ORV_MEM_POOL_ID__ORV_MAIN);

    count.reset();
    for (size_t len = 0; len < bytes.size(); len++) {
        /* Exactly len bytes, so that ASan sees any read past the end. */
        std::vector<orv_uint8_t> cut(bytes.begin(), bytes.begin() + len);
        cut.shrink_to_fit();
        scratch sink(desc->mem_size);
        void *b = nullptr;
        size_t bs = 0;
        const orv_otw_t *p = len != 0 ? cut.data() : bytes.data();
        EXPECT_EQ(orv_codec_decode(desc, p, p + len, sink.get(), &b, &bs, nullptr), ORV_E_CODEC_SHORT_DATA)
            << "cut to " << len;
    }
    EXPECT_EQ(alloc_counter::mallocs, 0);
}

} // namespace orv_test
