/*
 * Helpers of the realm-manager message tests: encodings and the words in
 * them, addresses and node records, an allocator that counts what the
 * main pool gives and takes back, and death tests that read panics.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "rm/common/orv_rm_mgr_ops_wire.h"
#include "rm/common/orv_rm_ops_wire.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"

/* Panics print through the log: mirrored to stderr, where death tests read. */
#define ORV_RM_EXPECT_PANIC(stmt, text)        \
    EXPECT_DEATH(                              \
        {                                      \
            orv_test_log_capture mirror(true); \
            stmt;                              \
        },                                     \
        text)

namespace orv_rm_test {

typedef std::vector<orv_uint8_t> bytes_t;

inline bytes_t encode(const orv_codec_desc_t *desc, const void *value) { return orv_test::encoded(desc, value); }

/* A fixed record marshalled over a buffer of 0xAA bytes: a gap the
 * encoder leaves unwritten shows. */
inline bytes_t marshal_over(const orv_codec_desc_t *desc, const void *value)
{
    bytes_t out(desc->otw_size, 0xAA);
    size_t written = 0;
    EXPECT_EQ(orv_codec_encode_into(desc, value, out.data(), out.size(), &written), ORV_OK);
    EXPECT_EQ(written, out.size());
    return out;
}

/* Decodes the first len bytes of b (all of them by default) into out. */
inline orv_status_t decode(const orv_codec_desc_t *desc, const bytes_t &b, void *out, void **block = nullptr,
                           size_t *block_size = nullptr, size_t *read = nullptr, size_t len = SIZE_MAX)
{
    void *blk = nullptr;
    size_t bs = 0;
    return orv_codec_decode(desc, b.data(), b.data() + (len < b.size() ? len : b.size()), out,
                            block != nullptr ? block : &blk, block_size != nullptr ? block_size : &bs, read);
}

/* The wire sizes of fixed records. */
struct wire_size {
    const orv_codec_desc_t *desc;
    size_t wire;
};
inline void expect_wire_sizes(std::initializer_list<wire_size> sizes)
{
    for (const wire_size &s : sizes)
        EXPECT_EQ(s.desc->otw_size, s.wire) << s.desc->name;
}

inline orv_uint64_t at(const bytes_t &b, size_t off, size_t width)
{
    orv_uint64_t v = 0;
    EXPECT_LE(off + width, b.size());
    if (off + width <= b.size())
        memcpy(&v, b.data() + off, width);
    return v;
}
inline bool zeros(const bytes_t &b, size_t from, size_t to)
{
    for (size_t i = from; i <= to; i++)
        if (i >= b.size() || b[i] != 0)
            return false;
    return true;
}

inline orv_net_addr_t addr(orv_uint32_t type, orv_uint16_t port = 0)
{
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = type;
    if (type == ORV_NET_ADDR_TYPE_IPV4)
        a.u.ipv4.addr = 0x0a000001, a.u.ipv4.port = port;
    else if (type == ORV_NET_ADDR_TYPE_IPV6)
        a.u.ipv6.addr.addr[15] = 1, a.u.ipv6.port = port;
    return a;
}

inline orv_net_addr_config_t alias(orv_uint32_t addr_type, orv_uint32_t subnet_type)
{
    orv_net_addr_config_t c;
    memset(&c, 0, sizeof(c));
    c.ifc = 1;
    c.addr = addr(addr_type);
    c.subnet.type = subnet_type;
    return c;
}

/* A node record with its primary address and aliases (not owned). */
inline orv_rm_brick_info_t brick(orv_uint32_t primary, orv_rpc_arrdim_t n_aliases = 0,
                                 orv_net_addr_config_t *aliases = nullptr)
{
    orv_rm_brick_info_t b;
    memset(&b, 0, sizeof(b));
    memcpy(b.dataserial, "DS-0001", 7);
    b.brick_type = 1;
    b.primary_addr = addr(primary, 3260);
    b.addr_aliases = {n_aliases, aliases};
    b.brick_memory_size_mb = 4096;
    return b;
}

/* Counts what the main pool gives and takes back while alive. */
struct pool_count {
    static inline size_t mallocs = 0, frees = 0, taken = 0, back = 0;
    orv_malloc_proc_t next_malloc = _orv_malloc_proc;
    orv_free_proc_t next_free = _orv_free_proc;
    static inline pool_count *self = nullptr;
    pool_count()
    {
        reset();
        self = this;
        _orv_malloc_proc = on_malloc;
        _orv_free_proc = on_free;
    }
    ~pool_count()
    {
        _orv_malloc_proc = next_malloc;
        _orv_free_proc = next_free;
    }
    static void reset() { mallocs = frees = taken = back = 0; }
    /* Nothing allocated stays allocated. */
    static bool balanced() { return mallocs == frees && taken == back; }
    static void *on_malloc(size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file, int line)
    {
        void *p = self->next_malloc(size, reclaim, pool, file, line);
        mallocs += p != nullptr, taken += p != nullptr ? size : 0;
        return p;
    }
    static void on_free(void *addr, size_t size, orv_bool_t really, orv_mem_pool_id_t pool, const char *file, int line)
    {
        frees++, back += size;
        self->next_free(addr, size, really, pool, file, line);
    }
};

}  // namespace orv_rm_test
