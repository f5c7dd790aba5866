/*
 * The checks of every wire-type test: hand-written wire bytes, an
 * allocation counter swapped in for the allocator's entry points (with a
 * failure switch), an aligned scratch record, and the checks every golden
 * encoding goes through (encoding, decoding, every truncation).
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_codec.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"

namespace orv_test {


typedef std::vector<orv_uint8_t> bytes_t;

/* "01 00 0a ff" -> bytes; spaces and '|' are separators. */
inline bytes_t hex(const char *text)
{
    bytes_t out;
    std::string digits;
    for (const char *p = text; *p != '\0'; p++)
        if (*p != ' ' && *p != '|')
            digits += *p;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back((orv_uint8_t)strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

/* Builds wire bytes field by field, little-endian. */
struct wire {
    bytes_t b;
    wire &u8(orv_uint64_t v) { return put(v, 1); }
    wire &u16(orv_uint64_t v) { return put(v, 2); }
    wire &u32(orv_uint64_t v) { return put(v, 4); }
    wire &u64(orv_uint64_t v) { return put(v, 8); }
    wire &zero(size_t n) { b.insert(b.end(), n, 0); return *this; }
    wire &raw(const bytes_t &x) { b.insert(b.end(), x.begin(), x.end()); return *this; }
    wire &put(orv_uint64_t v, int n)
    {
        for (int i = 0; i < n; i++)
            b.push_back((orv_uint8_t)(v >> (8 * i)));
        return *this;
    }
    operator bytes_t() const { return b; }
};

/* Counts every allocation and free made through the allocator's entry
 * points while alive; fail_at = N makes the Nth allocation fail. */
struct alloc_counter {
    static inline int mallocs = 0, frees = 0, fail_at = 0;
    static inline size_t malloc_bytes = 0, free_bytes = 0;
    static inline orv_malloc_proc_t next_malloc = nullptr;
    static inline orv_free_proc_t next_free = nullptr;

    alloc_counter()
    {
        mallocs = frees = fail_at = 0;
        malloc_bytes = free_bytes = 0;
        next_malloc = _orv_malloc_proc;
        next_free = _orv_free_proc;
        _orv_malloc_proc = count_malloc;
        _orv_free_proc = count_free;
    }
    ~alloc_counter()
    {
        _orv_malloc_proc = next_malloc;
        _orv_free_proc = next_free;
    }
    void reset() { mallocs = frees = 0, malloc_bytes = free_bytes = 0; }

    static void *count_malloc(size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file, int line)
    {
        if (fail_at != 0 && mallocs + 1 == fail_at) {
            mallocs++;
            return nullptr;
        }
        mallocs++;
        malloc_bytes += size;
        return next_malloc(size, reclaim, pool, file, line);
    }
    static void count_free(void *addr, size_t size, orv_bool_t really, orv_mem_pool_id_t pool, const char *file,
                           int line)
    {
        frees++;
        free_bytes += size;
        next_free(addr, size, really, pool, file, line);
    }
};

/* A zeroed record of any wire type (their alignment is at most 8). */
struct scratch {
    std::vector<orv_uint64_t> mem;
    explicit scratch(size_t size) : mem(size / sizeof(orv_uint64_t) + 1, 0) {}
    void *get() { return mem.data(); }
};

inline std::string dump(const orv_uint8_t *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x ", p[i]);
        s += b;
    }
    return s;
}

inline std::string show(const bytes_t &b) { return dump(b.data(), b.size()); }

/* A value of a wire type and its wire form written out by hand. */
struct golden {
    const char *what;
    const orv_codec_desc_t *desc;
    const void *value;
    bytes_t bytes;
    size_t block; /* block size of the decoded value */
};

/* The value encodes to exactly its bytes, and the sizing functions agree. */
inline void expect_encodes(const golden &g)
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

/* The bytes decode with one block of the expected size into a value that
 * compares equal and encodes to the same bytes; nothing stays allocated. */
inline void expect_decodes(const golden &g)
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

/* Every truncation of the bytes is refused with 2306 before any allocation. */
inline void expect_truncations_short(const golden &g)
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

}  // namespace orv_test

namespace orv_test {

/* The wire bytes of a value (orv_codec_encode), want its status. */
inline bytes_t encoded(const orv_codec_desc_t *desc, const void *value, orv_status_t want = ORV_OK)
{
    orv_otw_t *buf = nullptr;
    size_t size = 0;
    EXPECT_EQ(orv_codec_encode(desc, value, &buf, &size), want);
    bytes_t out(buf, buf + size);
    if (buf != nullptr)
        orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
    return out;
}

/* The little-endian value of width bytes at off. */
inline orv_uint64_t le_at(const bytes_t &b, size_t off, size_t width)
{
    orv_uint64_t v = 0;
    EXPECT_LE(off + width, b.size());
    if (off + width <= b.size())
        memcpy(&v, b.data() + off, width);
    return v;
}

/* Bytes from..to (inclusive) are all zero. */
inline bool zero_run(const bytes_t &b, size_t from, size_t to)
{
    for (size_t i = from; i <= to; i++)
        if (i >= b.size() || b[i] != 0)
            return false;
    return true;
}

/* Every cut of an encoding is refused with 2306 and allocates nothing. */
inline void expect_cuts_short(const char *what, const orv_codec_desc_t *desc, const bytes_t &bytes)
{
    expect_truncations_short(golden{what, desc, nullptr, bytes, 0});
}

}  // namespace orv_test
