/*
 * Helpers of the wire-type tests: hand-written wire bytes, an allocation
 * counter swapped in for the allocator's entry points (with a failure
 * switch), and an aligned scratch record.
 */
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_codec.h"
#include "common/orv_error.h"
#include "tests/common/types/orv_codec_test_wire.h"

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

/* An IPv4 address of the test union with only its port set. */
inline orv_test_addr_t ipv4(orv_uint16_t port)
{
    orv_test_addr_t a = {};
    a.type = 1;
    a.u.ipv4.port = port;
    return a;
}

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

}  // namespace orv_test
