/*
 * Memory debugging aids, the midlevel of the allocator chain: allocation
 * tracking with leak report and address lookup, fenceposts around every
 * block, and the fill of released blocks.
 *
 * Fenced block (F fence words per side, S8 = size rounded up to 8), in
 * 64-bit words: [0] size | [1..F] head fence | caller's area (S8/8 words,
 * its last word pre-set to the pattern so the tail pad holds pattern
 * bytes) | F tail-fence words.
 *
 * Invariants: the tracking lock is taken alone and never held across a
 * site-level call; a release found bad by its tracking record or its size
 * word is only reported: the block is then neither read further, filled
 * nor released.
 */
#include <stdlib.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem_internal.h"

// A tracked allocation gets its block from the site level, is dressed with size word and fences,
// and has a record linked into a hash table keyed by the address the caller receives. The release
// takes the same steps back: it unlinks the record, compares sizes, checks the fences, fills, and
// returns the whole block under the size it was obtained with. Both directions read the fence
// count and tracking flag from the settings, so these must stay the same while blocks are live.
// The lock must exist before the first tracked allocation and outlive the leak report, which moves
// remaining records to the list below.
orv_mem_track_t *orv_mem_leaked = nullptr;
static orv_spinlock_t orv_mem_track_spinlock;
static orv_mem_track_t **orv_mem_track_table = nullptr;

// Dropping the low 8 bits puts addresses of one 256-byte stretch in one bucket: 0x1234 and 0x12ff
// both hash from 0x12.
static size_t orv_mem_track_bucket(const void *addr) { return ((uintptr_t)addr >> 8) % ORV_MEM_TRACK_BUCKETS; }

static void orv_mem_misuse_log(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // ORV_FILE_LINE names this spot, not the offender, which is why messages carry the caller's
    // file and line in their own text.
    _orv_vlog(ORV_FILE_LINE, (orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags, format, ap);
    va_end(ap);
}

orv_status_t orv_mem_debug_init_lock(void)
{
    orv_mem_leaked = nullptr;
    return orv_spinlock_init(&orv_mem_track_spinlock);
}

void orv_mem_debug_shutdown_lock(void) { orv_spinlock_destroy(&orv_mem_track_spinlock); }

orv_status_t orv_mem_debug_init_table(void)
{
    // With tracking off the table stays null, which the leak report takes as nothing to do.
    if (!orv_mem_cfg.track_alloc)
        return ORV_OK;
    // Taken from calloc directly, outside the allocator chain, so it must be given back with free;
    // zeroed buckets are empty chains.
    orv_mem_track_table = (orv_mem_track_t **)calloc(ORV_MEM_TRACK_BUCKETS, sizeof(orv_mem_track_t *));
    return orv_mem_track_table != nullptr ? ORV_OK : ORV_E_NOMEM;
}

/* ---- midlevel ------------------------------------------------------------- */

static size_t orv_mem_round8(size_t size) { return (size + 7) & ~(size_t)7; }

// Allocation and release both compute the block size here, so they agree. With 2 fence words and
// size 13 it is 8 + 32 + 16 = 56 bytes, or 7 words.
static size_t orv_mem_fenced_size(size_t size)
{
    return 8 + 16 * (size_t)orv_mem_cfg.fencepost_words + orv_mem_round8(size);
}

void *orv_malloc_midlevel(size_t size, orv_bool_t reclaim_enable, orv_mem_pool_id_t mem_pool, const char *file,
                          int line)
{
    if (size == 0)
        return nullptr;
    const size_t fence = orv_mem_cfg.fencepost_words;
    size_t real_size = fence != 0 ? orv_mem_fenced_size(size) : size;
    void *block = orv_malloc_proc_site(real_size, reclaim_enable, mem_pool, file, line);
    if (block == nullptr)
        return nullptr;
    void *user = block;
    if (fence != 0) {
        const orv_uint64_t pattern = orv_mem_cfg.fencepost_pattern;
        auto *w = (orv_uint64_t *)block;
        size_t user_words = orv_mem_round8(size) / 8;
        w[0] = size;
        for (size_t i = 0; i < fence; i++) {
            w[1 + i] = pattern;
            w[fence + user_words + 1 + i] = pattern;
        }
        // Must come before the caller writes. With 2 fence words and size 13 this is w[4], bytes 8
        // to 15 of the area; the caller owns 8 to 12, and 13 to 15 keep the pattern for the tail
        // pad check.
        w[fence + user_words] = pattern;
        user = &w[fence + 1];
    }
    if (orv_mem_cfg.track_alloc) {
        // The record comes from the site level, below this one; taking it through this level would
        // track the record itself and recurse.
        auto *rec = (orv_mem_track_t *)orv_malloc_proc_site(sizeof(orv_mem_track_t), reclaim_enable,
                                                            ORV_MEM_POOL_ID__ORV_DEBUG, file, line);
        if (rec == nullptr) {
            // A block without a record would be reported as untracked when released, so the whole
            // allocation fails instead.
            orv_free_proc_site(block, real_size, ORV_TRUE, mem_pool, file, line);
            return nullptr;
        }
        rec->addr = user;
        rec->len = size;
        rec->mem_pool = mem_pool;
        // Only the pointer is stored, so the name must stay valid until the record is gone; the
        // leak report may print it at shutdown.
        rec->file = file;
        rec->line = line;
        size_t b = orv_mem_track_bucket(user);
        // The record is complete before it is linked, so a lookup under the lock cannot meet a
        // half-filled one.
        orv_spinlock_lock(&orv_mem_track_spinlock);
        rec->next = orv_mem_track_table[b];
        orv_mem_track_table[b] = rec;
        orv_spinlock_unlock(&orv_mem_track_spinlock);
    }
    return user;
}

/* Unlinks and returns the record of addr, or null. */
static orv_mem_track_t *orv_mem_track_unlink(void *addr)
{
    size_t b = orv_mem_track_bucket(addr);
    orv_spinlock_lock(&orv_mem_track_spinlock);
    // pp points at the link leading to the record, so the first entry and a later one are removed
    // by the same store.
    orv_mem_track_t **pp = &orv_mem_track_table[b];
    while (*pp != nullptr && (*pp)->addr != addr)
        pp = &(*pp)->next;
    orv_mem_track_t *rec = *pp;
    if (rec != nullptr)
        *pp = rec->next;
    orv_spinlock_unlock(&orv_mem_track_spinlock);
    return rec;
}

/* Checks the fences and tail pad of a fenced block whose size word has
 * been found right; reports the first bad word and the first bad byte. */
static void orv_mem_check_fences(const orv_uint64_t *w, size_t size, const char *file, int line)
{
    const size_t fence = orv_mem_cfg.fencepost_words;
    const orv_uint64_t pattern = orv_mem_cfg.fencepost_pattern;
    const size_t user_words = orv_mem_round8(size) / 8;
    for (size_t i = 0; i < fence; i++) {
        orv_uint64_t head = w[1 + i], tail = w[fence + user_words + 1 + i];
        if (head != pattern) {
            orv_mem_misuse_log("orv_mem: fencepost head error i=%u got 0x~016lx wanted 0x~016lx at %s:%d / ~S\n",
                               (unsigned)i, (unsigned long)head, (unsigned long)pattern, file, line, 1u);
            orv_mem_bad_op("fencepost head error", file, line);
            break;
        }
        if (tail != pattern) {
            orv_mem_misuse_log("orv_mem: fencepost tail error i=%d got 0x~016lx wanted 0x~016lx at %s:%d / ~S\n",
                               (int)i, (unsigned long)tail, (unsigned long)pattern, file, line, 1u);
            orv_mem_bad_op("fencepost tail error", file, line);
            break;
        }
    }
    const auto *area = (const unsigned char *)&w[fence + 1];
    // For size 13 this compares bytes 13 to 15 with pattern bits 40, 48 and 56 upward, the low
    // byte being first in memory. A size that is a multiple of 8 has no pad and skips the loop.
    for (size_t j = size; j < user_words * 8; j++) {
        unsigned wanted = (unsigned)(pattern >> (8 * (j % 8))) & 0xff;
        if (area[j] != wanted) {
            orv_mem_misuse_log("orv_mem: fencepost tailpad error i=%d got 0x~02x wanted 0x~02x at %s:%d / ~S\n",
                               (int)(j - size), (unsigned)area[j], wanted, file, line, 1u);
            orv_mem_bad_op("fencepost tailpad error", file, line);
            break;
        }
    }
}

void orv_free_midlevel(void *addr, size_t size, orv_bool_t really_free, orv_mem_pool_id_t mem_pool,
                       const char *file, int line)
{
    // Null has no record and no size word before it, so it must leave before either is looked for.
    if (addr == nullptr) {
        orv_free_proc_site(addr, size, really_free, mem_pool, file, line);
        return;
    }
    if (orv_mem_cfg.track_alloc) {
        // Find and unlink happen under one lock hold, so of two threads releasing the same block
        // only one gets its record.
        orv_mem_track_t *rec = orv_mem_track_unlink(addr);
        if (rec == nullptr) {
            orv_mem_misuse_log("orv_mem: attempt to free ~p:~lu at %s:%d / ~S : no tracking for address\n", addr,
                               (unsigned long)size, file, line, 1u);
            orv_mem_bad_op("freeing untracked address", file, line);
            return;
        }
        // Kept in a local because the record is released before the result is used again.
        bool len_ok = rec->len == size;
        if (!len_ok) {
            orv_mem_misuse_log("orv_mem: attempt to free ~p:~lu but recorded size is ~lu at %s:%d / ~S\n", addr,
                               (unsigned long)size, (unsigned long)rec->len, file, line, 1u);
        } else if (rec->mem_pool != mem_pool) {
            orv_mem_misuse_log(
                "orv_mem: attempt to free ~p:~lu from pool %d, but tracking record says it is in pool %d at %s:%d / "
                "~S\n",
                addr, (unsigned long)size, (int)mem_pool, (int)rec->mem_pool, file, line, 1u);
        }
        orv_free_proc_site(rec, sizeof(*rec), really_free, ORV_MEM_POOL_ID__ORV_DEBUG, file, line);
        if (!len_ok) {
            orv_mem_bad_op("size passed to free does not match size recorded at alloc time", file, line);
            return;
        }
    }
    const size_t fence = orv_mem_cfg.fencepost_words;
    auto *w = (orv_uint64_t *)addr - (fence + 1);
    if (size != 0 && fence != 0) {
        // The tail fence is located from the size, so a wrong size would make the check below read
        // the wrong words. Without tracking this is the only size comparison.
        if (w[0] != size) {
            orv_mem_misuse_log("orv_mem: fencepost recorded size ~lu, not passed-in size ~lu at %s:%d\n",
                               (unsigned long)w[0], (unsigned long)size, file, line);
            orv_mem_bad_op("fencepost recorded size does not match passed-in size", file, line);
            return;
        }
        orv_mem_check_fences(w, size, file, line);
    }
    // The fill follows the fence check and precedes the release, after which the memory is no
    // longer ours to write. It covers just the caller's size bytes.
    if (really_free && orv_mem_cfg.prefill)
        orv_mem_fill_buf(addr, size, orv_mem_cfg.prefill_pattern.load(std::memory_order_relaxed));
    if (size != 0 && fence != 0)
        orv_free_proc_site(w, orv_mem_fenced_size(size), really_free, mem_pool, file, line);
    else
        orv_free_proc_site(addr, size, really_free, mem_pool, file, line);
}

/* ---- lookup and leak report ------------------------------------------------ */

orv_status_t orv_mem_find_allocation_range(void *addr, void **range_start_p, size_t *range_len_p)
{
    if (!orv_mem_initted)
        return ORV_E_NOT_INITTED;
    if (!orv_mem_cfg.track_alloc)
        return ORV_E_NOT_ENABLED;
    // The end is exclusive: a block at 0x1000 of length 16 holds 0x100f but not 0x1010. Fences and
    // tail pad lie outside the range.
    auto contains = [addr](const orv_mem_track_t *r) {
        return (uintptr_t)r->addr <= (uintptr_t)addr && (uintptr_t)addr < (uintptr_t)r->addr + r->len;
    };
    orv_status_t status = ORV_E_NOT_FOUND;
    size_t own = orv_mem_track_bucket(addr);
    orv_spinlock_lock(&orv_mem_track_spinlock);
    // A block is hashed by its start, so an address further inside may belong to another bucket
    // and all may need scanning. With 4 buckets and own = 2 the order is 2, 0, 1, 3.
    for (size_t n = 0; n <= ORV_MEM_TRACK_BUCKETS && status != ORV_OK; n++) {
        /* Pass 0 is the address's own bucket, then every bucket in order. */
        size_t b = n == 0 ? own : n - 1;
        if (n != 0 && b == own)
            continue;
        for (orv_mem_track_t *r = orv_mem_track_table[b]; r != nullptr; r = r->next) {
            if (contains(r)) {
                *range_start_p = r->addr;
                *range_len_p = r->len;
                status = ORV_OK;
                break;
            }
        }
    }
    orv_spinlock_unlock(&orv_mem_track_spinlock);
    return status;
}

void orv_mem_debug_leak_report(void)
{
    if (orv_mem_track_table == nullptr)
        return;
    bool leaked = false;
    orv_spinlock_lock(&orv_mem_track_spinlock);
    for (size_t b = 0; b < ORV_MEM_TRACK_BUCKETS; b++) {
        while (orv_mem_track_table[b] != nullptr) {
            orv_mem_track_t *r = orv_mem_track_table[b];
            orv_mem_track_table[b] = r->next;
            orv_mem_misuse_log("Leaked buffer ~p:~lu (mem_pool_id = %d) allocated at %s:%d\n", r->addr,
                               (unsigned long)r->len, (int)r->mem_pool, r->file, r->line);
            // The record is moved rather than released, so leaks stay reachable from
            // orv_mem_leaked after the table is gone.
            r->next = orv_mem_leaked;
            orv_mem_leaked = r;
            leaked = true;
        }
    }
    orv_spinlock_unlock(&orv_mem_track_spinlock);
    if (orv_mem_cfg.abort_leak) {
        if (leaked)
            orv_panic("orv_mem: leaks detected by mem-track-alloc");
        if (orv_freelist_outstanding_at_destroy.load() != 0)
            orv_panic("orv_freelist: items were outstanding when a freelist was destroyed");
    }
    free(orv_mem_track_table);
    // A second report now returns at once. Tracked allocations and releases index the table
    // without a null test, so none may follow.
    orv_mem_track_table = nullptr;
}
