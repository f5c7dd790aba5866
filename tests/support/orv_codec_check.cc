/*
 * The bodies of the wire-type checks (tests/support/orv_codec_check.h),
 * compiled once per binary rather than in every batch that names them.
 */
#include "tests/support/orv_codec_check.h"

#include <stdio.h>

namespace orv_test {

std::string dump(const orv_uint8_t *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x ", p[i]);
        s += b;
    }
    return s;
}

void expect_encodes(const golden &g)
{
    SCOPED_TRACE(g.what);
    bytes_t out(g.bytes.size() + 8, 0xcc);
    size_t written = 0;
    ASSERT_EQ(orv_codec_encode_into(g.desc, g.value, out.data(), out.size(), &written), ORV_OK);
    ASSERT_EQ(written, g.bytes.size());
    out.resize(written);
    EXPECT_EQ(show(out), show(g.bytes));
    if (g.desc->otw_size == 0) {
        size_t wire_size = 0, core = 0;
        EXPECT_EQ(g.desc->get_size(g.value, &wire_size), ORV_OK);
        EXPECT_EQ(wire_size, g.bytes.size());
        EXPECT_EQ(g.desc->get_size_core(g.value, &core), ORV_OK);
        EXPECT_EQ(core, g.block);
    }
}

void expect_decodes(const golden &g)
{
    SCOPED_TRACE(g.what);
    alloc_counter count;
    orv_test::scratch out(g.desc->mem_size);
    void *block = nullptr;
    size_t block_size = 99, read = 0;
    const orv_otw_t *in = g.bytes.data();
    ASSERT_EQ(orv_codec_decode(g.desc, in, in + g.bytes.size(), out.get(), &block, &block_size, &read), ORV_OK);
    EXPECT_EQ(read, g.bytes.size());
    EXPECT_EQ(block_size, g.block);
    EXPECT_EQ(alloc_counter::mallocs, g.block != 0 ? 1 : 0);
    if (g.desc->otw_size == 0) {
        size_t core = 0, wire_size = 0;
        EXPECT_EQ(g.desc->get_size_otw_internal(&in, &core, &wire_size, in + g.bytes.size()), ORV_OK);
        EXPECT_EQ(core, g.block);
        EXPECT_EQ(wire_size, g.bytes.size());
    }
    bytes_t again(g.bytes.size());
    ASSERT_EQ(orv_codec_encode_into(g.desc, out.get(), again.data(), again.size(), nullptr), ORV_OK);
    EXPECT_EQ(show(again), show(g.bytes));
    if (g.desc->cmp_full != nullptr) {
        int cmp = 7;
        EXPECT_EQ(g.desc->cmp_full(g.value, out.get(), &cmp, nullptr, 0), ORV_OK);
        EXPECT_EQ(cmp, 0);
    }
    if (block != nullptr)
        orv_free(block, block_size, orv_codec_pool(g.desc));
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
}

void expect_truncations_short(const golden &g)
{
    alloc_counter count;
    for (size_t len = 0; len < g.bytes.size(); len++) {
        SCOPED_TRACE(std::string(g.what) + " cut to " + std::to_string(len));
        /* A copy of exactly len bytes, so ASan sees any read past the end. */
        std::vector<orv_uint8_t> cut(g.bytes.begin(), g.bytes.begin() + len);
        cut.shrink_to_fit();
        orv_test::scratch out(g.desc->mem_size);
        void *block = nullptr;
        size_t block_size = 0;
        const orv_otw_t *in = len != 0 ? cut.data() : g.bytes.data();
        EXPECT_EQ(orv_codec_decode(g.desc, in, in + len, out.get(), &block, &block_size, nullptr),
                  ORV_E_CODEC_SHORT_DATA);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(block_size, 0u);
    }
    EXPECT_EQ(alloc_counter::mallocs, 0);
}

bytes_t encoded(const orv_codec_desc_t *desc, const void *value, orv_status_t want)
{
    orv_otw_t *buf = nullptr;
    size_t size = 0;
    EXPECT_EQ(orv_codec_encode(desc, value, &buf, &size), want);
    bytes_t out(buf, buf + size);
    if (buf != nullptr)
        orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
    return out;
}

orv_uint64_t le_at(const bytes_t &b, size_t off, size_t width)
{
    orv_uint64_t v = 0;
    EXPECT_LE(off + width, b.size());
    if (off + width <= b.size())
        memcpy(&v, b.data() + off, width);
    return v;
}

void expect_cuts_short(const char *what, const orv_codec_desc_t *desc, const bytes_t &bytes)
{
    expect_truncations_short(golden{what, desc, nullptr, bytes, 0});
}

void check_golden(const char *what, const orv_codec_desc_t *desc, const void *value, const bytes_t &bytes,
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

}  // namespace orv_test
