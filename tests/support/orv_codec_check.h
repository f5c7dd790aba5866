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
#include "tests/support/orv_test_hex.h"

namespace orv_test {


typedef std::vector<orv_uint8_t> bytes_t;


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

std::string dump(const orv_uint8_t *p, size_t n);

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
void expect_encodes(const golden &g);

/* The bytes decode with one block of the expected size into a value that
 * compares equal and encodes to the same bytes; nothing stays allocated. */
void expect_decodes(const golden &g);

/* Every truncation of the bytes is refused with 2306 before any allocation. */
void expect_truncations_short(const golden &g);

/* The wire bytes of a value (orv_codec_encode), want its status. */
bytes_t encoded(const orv_codec_desc_t *desc, const void *value, orv_status_t want = ORV_OK);

/* The little-endian value of width bytes at off. */
orv_uint64_t le_at(const bytes_t &b, size_t off, size_t width);

/* Bytes from..to (inclusive) are all zero. */
inline bool zero_run(const bytes_t &b, size_t from, size_t to)
{
    for (size_t i = from; i <= to; i++)
        if (i >= b.size() || b[i] != 0)
            return false;
    return true;
}

/* Every cut of an encoding is refused with 2306 and allocates nothing. */
void expect_cuts_short(const char *what, const orv_codec_desc_t *desc, const bytes_t &bytes);

/* The value encodes to exactly the bytes, the bytes decode (with one block
 * of the given size) to a value that compares equal and encodes to the same
 * bytes, and every truncation is refused with 2306 without an allocation
 * left behind: the one check of the common types' golden encodings. */
void check_golden(const char *what, const orv_codec_desc_t *desc, const void *value, const bytes_t &bytes,
                  size_t block);

}  // namespace orv_test
