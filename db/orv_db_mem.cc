/*
 * The memory, yield and fsync functions Berkeley DB calls. Blocks carry a
 * 40-byte header whose first 8 bytes hold the total size (request + 40);
 * totals up to 512 bytes come from the small freelist, up to 10240 from
 * the large one, larger ones from the general allocator, and growth within
 * one class keeps the block.
 */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sys_fileio.h"
#include "common/orv_sys_thread.h"
#include "db/orv_db_internal.h"

#define POOL ORV_MEM_POOL_ID__ORV_MAIN

static int sys_fsync(int fd) { return orv_sys_fileio_fsync(fd) == ORV_OK ? 0 : -1; }
int (*orv_db_fsync_sys)(int fd) = sys_fsync;

enum mem_class { SMALL, LARGE, GENERAL };
static mem_class class_of(orv_uint64_t total)
{
    return total <= ORV_DB_MEM_SMALL ? SMALL : total <= ORV_DB_MEM_LARGE ? LARGE : GENERAL;
}

static orv_uint64_t total_of(const void *p)
{
    orv_uint64_t total;
    memcpy(&total, (const char *)p - ORV_DB_MEM_HDR, sizeof(total));
    return total;
}

static void set_total(void *block, orv_uint64_t total) { memcpy(block, &total, sizeof(total)); }

/* A zeroed block of the class of total (the whole freelist item zeroed). */
static void *block_get(orv_uint64_t total)
{
    void *b;
    switch (class_of(total)) {
    case SMALL:
        if ((b = orv_freelist_get(orv_db_mem_small_freelist)) != nullptr)
            memset(b, 0, ORV_DB_MEM_SMALL);
        return b;
    case LARGE:
        if ((b = orv_freelist_get(orv_db_mem_large_freelist)) != nullptr)
            memset(b, 0, ORV_DB_MEM_LARGE);
        return b;
    default: return orv_malloc_zero(total, POOL);
    }
}

static void block_put(void *block, orv_uint64_t total)
{
    switch (class_of(total)) {
    case SMALL: orv_freelist_put(orv_db_mem_small_freelist, block); break;
    case LARGE: orv_freelist_put(orv_db_mem_large_freelist, block); break;
    default: orv_free(block, total, POOL); break;
    }
}

void *orv_db_malloc(size_t size)
{
    if (size > SIZE_MAX - ORV_DB_MEM_HDR)
        return nullptr;
    orv_uint64_t total = size + ORV_DB_MEM_HDR;
    char *b = (char *)block_get(total);
    if (b == nullptr)
        return nullptr;
    set_total(b, total);
    return b + ORV_DB_MEM_HDR;
}

void orv_db_free(void *p)
{
    if (p == nullptr)
        return;
    block_put((char *)p - ORV_DB_MEM_HDR, total_of(p));
}

void *orv_db_realloc(void *p, size_t size)
{
    if (p == nullptr)
        return orv_db_malloc(size);
    if (size == 0) {
        orv_db_free(p);
        return nullptr;
    }
    if (size > SIZE_MAX - ORV_DB_MEM_HDR)
        return nullptr;
    char *old_block = (char *)p - ORV_DB_MEM_HDR;
    orv_uint64_t old_total = total_of(p), total = size + ORV_DB_MEM_HDR;
    if (total <= old_total)
        return p;
    mem_class oc = class_of(old_total), nc = class_of(total);
    if (oc == nc && nc != GENERAL) {
        set_total(old_block, total);
        return p;
    }
    /* A new block: zeroed (the general one's tail included), the old
     * contents copied, the old block given back. */
    char *b = (char *)block_get(total);
    if (b == nullptr)
        return nullptr;
    memcpy(b + ORV_DB_MEM_HDR, p, old_total - ORV_DB_MEM_HDR);
    set_total(b, total);
    block_put(old_block, old_total);
    return b + ORV_DB_MEM_HDR;
}

int orv_db_yield(u_long, u_long)
{
    orv_sys_thread_yield();
    return 0;
}

int orv_db_fsync(int fd)
{
    static const orv_timespec_t retry_delay = {0, 500000000};
    int result = 0;
    orv_bool_t any_failed = ORV_FALSE;
    for (int attempt = 0; attempt < 2; attempt++) {
        orv_db_pr(2 | 4, 10, ORV_DB_PR_INT, fd);
        result = orv_db_fsync_sys(fd);
        if (result == 0)
            break;
        any_failed = ORV_TRUE;
        orv_sys_ts_delay(&retry_delay, ORV_FALSE);
    }
    orv_db_pr(2 | 4, 11, ORV_DB_PR_INT_INT, fd, result);
    /* A failed write-back may be lost even when the retry succeeds. */
    return any_failed ? -1 : result;
}

#undef POOL
