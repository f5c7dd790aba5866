/*
 * The test kit of the memory families: an allocator that checks the pool
 * of every call, fails at the n-th allocation and records pointer, size
 * and pool of every allocation and free; a fixture with fence posts around
 * every block; a record and its block as words with pointers as offsets.
 */
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <cstddef>
#include <vector>

#include "common/orv_codec.h"
#include "common/orv_mem.h"
#include "tests/support/orv_test_env.h"

namespace orv_test {

/* Every call must name `pool` (any pool: ORV_MEM_POOL_ID__NOT_VALID) with
 * reclaim; the fail_at-th allocation fails; blocks come filled with
 * `fill`. At the end nothing taken is outstanding. */
struct pool_kit {
    struct call {
        void *ptr;
        size_t size;
        orv_mem_pool_id_t pool;
    };
    static inline std::vector<call> mallocs, frees;
    static inline size_t fail_at = 0, taken = 0, back = 0;
    static inline int fill = 0;
    static inline orv_mem_pool_id_t pool = ORV_MEM_POOL_ID__ORV_MAIN;
    static inline pool_kit *self = nullptr;
    orv_malloc_proc_t next_malloc = _orv_malloc_proc;
    orv_free_proc_t next_free = _orv_free_proc;

    explicit pool_kit(orv_mem_pool_id_t want = ORV_MEM_POOL_ID__ORV_MAIN)
    {
        mallocs.clear(), frees.clear(), fail_at = 0, taken = back = 0, fill = 0, pool = want;
        self = this;
        _orv_malloc_proc = on_malloc;
        _orv_free_proc = on_free;
    }
    ~pool_kit()
    {
        _orv_malloc_proc = next_malloc;
        _orv_free_proc = next_free;
        EXPECT_EQ(taken, back) << "bytes outstanding in the pool";
    }
    void clear() { mallocs.clear(), frees.clear(); }
    static void *on_malloc(size_t size, orv_bool_t reclaim, orv_mem_pool_id_t p, const char *file, int line)
    {
        if (pool != ORV_MEM_POOL_ID__NOT_VALID) {
            EXPECT_EQ(p, pool);
        }
        EXPECT_TRUE(reclaim);
        void *ptr = mallocs.size() + 1 == fail_at ? nullptr : self->next_malloc(size, reclaim, p, file, line);
        if (ptr != nullptr)
            memset(ptr, fill, size);
        mallocs.push_back({ptr, size, p});
        taken += ptr != nullptr ? size : 0;
        return ptr;
    }
    static void on_free(void *addr, size_t size, orv_bool_t really, orv_mem_pool_id_t p, const char *file, int line)
    {
        if (pool != ORV_MEM_POOL_ID__NOT_VALID) {
            EXPECT_EQ(p, pool);
        }
        frees.push_back({addr, size, p});
        back += size;
        self->next_free(addr, size, really, p, file, line);
    }
};

/* Memory restarted with two fence-post words around every block and
 * misuse fatal: an overrun ends the test when the block is given back. */
class fenced : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(orv_test_env_restart_mem([] {
                      orv_mem_set_fencepost(2);
                      orv_mem_enable_abort_bad_op();
                  }),
                  ORV_OK);
    }
    static void TearDownTestSuite()
    {
        orv_mem_disable_abort_bad_op();
        ASSERT_EQ(orv_test_env_restart_mem([] {}), ORV_OK);
    }
};

/* A record and its block as 8-byte words, every pointer into the block
 * replaced by its offset: two copies of one layout compare equal. */
inline std::vector<orv_uint64_t> as_offsets(const void *rec, size_t rec_size, const void *block, size_t size)
{
    std::vector<orv_uint64_t> out;
    auto base = (uintptr_t)block;
    auto take = [&](const void *p, size_t n) {
        for (size_t i = 0; i + 8 <= n; i += 8) {
            orv_uint64_t w;
            memcpy(&w, (const char *)p + i, 8);
            if (block != nullptr && w >= base && w <= base + size)
                w = (w - base) | (1ull << 63);
            out.push_back(w);
        }
        std::vector<orv_uint8_t> tail((const orv_uint8_t *)p + n / 8 * 8, (const orv_uint8_t *)p + n);
        for (auto b : tail)
            out.push_back(b);
    };
    take(rec, rec_size);
    take(block, size);
    return out;
}

/* A record type's codec, size, copy and free with the type erased, so
 * that a check run over many record types compiles once, in a source of
 * its kit, rather than once per type in every test that names one. */
struct erased_family {
    const orv_codec_desc_t *desc;
    size_t size; /* of the record */
    const void *typed; /* the kit's typed family */
    orv_status_t (*dup)(const void *typed, const void *rec, void **copy, size_t *block_size);
    void (*free)(const void *typed, void *rec);
    /* A zeroed record of the type, to decode into. */
    std::vector<std::max_align_t> zeroed() const
    {
        return std::vector<std::max_align_t>((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    }
};

/* F is a kit's family of T: its desc, dup(const T *, T **, size_t *) and
 * free(T *). The family must outlive the erased one (a check's call). */
template <typename T, typename F> erased_family erase_family(const F &f)
{
    return {f.desc, sizeof(T), &f,
            [](const void *typed, const void *rec, void **copy, size_t *block_size) {
                T *c = static_cast<T *>(*copy);
                orv_status_t rc = static_cast<const F *>(typed)->dup(static_cast<const T *>(rec), &c, block_size);
                *copy = c;
                return rc;
            },
            [](const void *typed, void *rec) { static_cast<const F *>(typed)->free(static_cast<T *>(rec)); }};
}

/* Decodes the value's encoding into a block of expect_block bytes,
 * duplicates the decoded record and checks that both lay out the same
 * block (pointers as offsets), encode alike and free with it, every
 * allocation and free in `pool` (orv_mem_kit.cc: once for every type). */
void expect_layout_identity(const erased_family &f, const void *value, size_t expect_block, orv_mem_pool_id_t pool);

}  // namespace orv_test
