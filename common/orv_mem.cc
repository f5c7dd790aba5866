/*
 * The memory module: the chain of allocation levels, the process-wide byte
 * accounting with its footprint limit, the internal level that asks for
 * reclaim when the limit or the system allocator is hit, the settings, the
 * not-initialised handlers, and the module's start and stop.
 *
 * Invariants:
 * - The count lock guards the shared byte counts and the statistics record;
 *   it is never held while reclaim runs or while malloc(3)/free(3) is called.
 * - Without a footprint limit each thread charges its own slot (bytes and
 *   calls) without the count lock; only the slot's owner writes it. The
 *   charged total is orv_mem_allocated(_real) plus every slot's bytes: the
 *   sum of the sizes handed to the internal level and not yet released
 *   (fence words included). Readers sum under the count lock.
 * - A slot charges without the lock only within its headroom, the distance
 *   from the total to the high-water mark when the slot last took the lock;
 *   anything more goes through the lock, which raises the mark from the
 *   summed total. The mark is therefore exact for each thread's own
 *   history; a peak made only of several threads' lock-free charges at once
 *   is seen at the next locked charge or read.
 * - Level pointers change only in start and stop.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem_internal.h"
#include "common/orv_sys_heap.h"
#include "common/orv_thread_slot.h"
#include "gen_cache/orv_gen_cache_lock.h"

static constexpr size_t orv_mem_lowest_max = 2147418112; /* 0x7FFF0000 */
static constexpr int orv_mem_reclaim_tries = 5;

orv_malloc_proc_t _orv_malloc_proc = orv_malloc_not_initted;
orv_free_proc_t _orv_free_proc = orv_free_not_initted;
orv_malloc_proc_t orv_malloc_proc_fault = orv_malloc_not_initted;
orv_free_proc_t orv_free_proc_fault = orv_free_not_initted;
orv_malloc_proc_t orv_malloc_proc_midlevel = orv_malloc_not_initted;
orv_free_proc_t orv_free_proc_midlevel = orv_free_not_initted;
orv_malloc_proc_t orv_malloc_proc_site = orv_malloc_not_initted;
orv_free_proc_t orv_free_proc_site = orv_free_not_initted;
orv_malloc_proc_t orv_malloc_proc_internal = orv_malloc_not_initted;
orv_free_proc_t orv_free_proc_internal = orv_free_not_initted;

static constexpr orv_uint64_t orv_mem_default_pattern = 0xdeadbeefdeadbeefull;
static constexpr orv_uint64_t orv_mem_default_fence_pattern = 0xfeedfacec01ddee4ull;
static constexpr orv_uint64_t orv_mem_default_extra_cap = 10485760;

orv_mem_settings orv_mem_cfg = {
    ORV_FALSE, {orv_mem_default_pattern}, 0, orv_mem_default_fence_pattern, ORV_FALSE, {ORV_FALSE}, {ORV_FALSE},
    {ORV_FALSE}, {ORV_FALSE}, {ORV_FALSE},
};
orv_bool_t orv_mem_initted = ORV_FALSE;

std::atomic<orv_uint64_t> orv_mem_reclaim_extra_cap{orv_mem_default_extra_cap};
int orv_mem_badop_log_level = ORV_LOG_WARNING;
int orv_mem_badop_log_flags = ORV_LOG_PRINT;
int orv_mem_debug_log_level = ORV_LOG_INFO;
int orv_mem_debug_log_flags = ORV_LOG_PRINT;
orv_bool_t orv_mem_purify_report_leaks = ORV_TRUE;

/* Accounting, under the count lock. */
orv_spinlock_t orv_mem_count_alloc_spinlock;
orv_mem_simple_stats_t orv_mem_simple_stats;
static orv_int64_t orv_mem_allocated;
static orv_int64_t orv_mem_allocated_real;
static orv_int64_t orv_mem_max_allocated;
static orv_int64_t orv_mem_max_allocated_real;
static orv_int64_t orv_mem_max_footprint;
static orv_bool_t orv_mem_max_footprint_enabled;
static std::atomic<orv_uint64_t> orv_mem_alloc_lowest_failures{0};

/* ---- per-thread charge slots ------------------------------------------------------ */

namespace {

/* The counts are written by their owner only (relaxed stores, no
 * read-modify-write), read by anyone under the count lock. A slot outlives
 * its thread: a thread that takes its number over later goes on from its
 * counts. */
struct alignas(64) orv_mem_slot {
    std::atomic<orv_int64_t> bytes;
    std::atomic<orv_uint64_t> alloc_calls;
    std::atomic<orv_uint64_t> free_calls;
    /* What `bytes` may reach without the lock: its value when the headroom
     * was measured plus that headroom. Kept as a bound rather than a count,
     * so that a release only lowers `bytes`. Written only under the count
     * lock: by the owner when it measures, and by whoever lowers the mark,
     * who takes every slot's headroom away. With slots off it stays 0 and
     * so does `bytes`, which sends every charge to the lock. */
    std::atomic<orv_int64_t> bytes_limit;
};

/* constinit: a program may start the runtime from a static constructor,
 * before any dynamic initialisation of this file would run and wipe it. */
constinit orv_mem_slot orv_mem_slot_table[ORV_THREAD_SLOTS];
/* Slots in use: no footprint limit can be set in this run. Fixed at start. */
constinit std::atomic<bool> orv_mem_slots_on{false};
/* Calls made under the count lock. */
orv_uint64_t orv_mem_locked_calls[2];
/* What the slots' calls were at the last reset of the record. */
orv_uint64_t orv_mem_slot_calls_base[2];

/* The calling thread's slot, or null when slots are off or none is free. */
inline orv_mem_slot *orv_mem_slot_self(void)
{
    if (!orv_mem_slots_on.load(std::memory_order_relaxed))
        return nullptr;
    int slot = orv_thread_slot_self();
    return slot >= 0 ? &orv_mem_slot_table[slot] : nullptr;
}

inline void orv_mem_slot_add(std::atomic<orv_int64_t> &v, orv_int64_t n)
{
    v.store(v.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

inline void orv_mem_slot_count_call(std::atomic<orv_uint64_t> &v)
{
    v.store(v.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

} // namespace

/* Count lock held: the bytes charged now. */
static orv_int64_t orv_mem_total(void)
{
    orv_int64_t total = orv_mem_allocated_real;
    if (orv_mem_slots_on.load(std::memory_order_relaxed)) {
        int used = orv_thread_slots_used();
        for (int i = 0; i < used; i++)
            total += orv_mem_slot_table[i].bytes.load(std::memory_order_relaxed);
    }
    return total;
}

/* Count lock held: calls of one kind (0 alloc, 1 free) since the last reset. */
static orv_uint64_t orv_mem_calls(int kind)
{
    orv_uint64_t calls = orv_mem_locked_calls[kind];
    int used = orv_thread_slots_used();
    for (int i = 0; i < used; i++) {
        const orv_mem_slot &s = orv_mem_slot_table[i];
        calls += (kind == 0 ? s.alloc_calls : s.free_calls).load(std::memory_order_relaxed);
    }
    return calls - orv_mem_slot_calls_base[kind];
}

/* Count lock held: raises the marks to the total now and returns it. */
static orv_int64_t orv_mem_mark_total(void)
{
    orv_int64_t total = orv_mem_total();
    if (total > orv_mem_max_allocated)
        orv_mem_max_allocated = total;
    if (total > orv_mem_max_allocated_real)
        orv_mem_max_allocated_real = total;
    return total;
}

static orv_uint64_t orv_mem_physmem;
static size_t orv_mem_pagesize;
static orv_mutex_t orv_mem_capture_mutex;

/* Start progress, so that a failed start and the stop undo exactly what
 * was done. */
enum orv_mem_start_step {
    ORV_MEM_STEP_NONE,
    ORV_MEM_STEP_COUNT_LOCK,
    ORV_MEM_STEP_LEVELS,
    ORV_MEM_STEP_RECLAIM,
    ORV_MEM_STEP_TRACK_LOCK,
    ORV_MEM_STEP_TRACK_TABLE,
    ORV_MEM_STEP_CAPTURE,
    ORV_MEM_STEP_GEN_CACHE,
    ORV_MEM_STEP_ENTRY,
    ORV_MEM_STEP_KEY,
};
static orv_mem_start_step orv_mem_step = ORV_MEM_STEP_NONE;

/* ---- misuse ------------------------------------------------------------------ */

/* Keeps the thread (and what it holds) where a debugger can find it. */
[[noreturn]] static void orv_mem_loop_forever(void)
{
    for (;;) {
        orv_timespec_t second = {1, 0};
        orv_sys_ts_delay(&second, ORV_FALSE);
    }
}

void orv_mem_bad_op(const char *reason, const char *file, int line)
{
    if (orv_mem_cfg.loop_bad_op) {
        _orv_log(file, line, (orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags,
                 "orv_mem: error detected, entering infinite loop on bad_op (%s) at ~F / ~S\n", reason, 1u);
        orv_mem_loop_forever();
    }
    if (orv_mem_cfg.abort_bad_op) {
        _orv_log(file, line, (orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags,
                 "orv_mem: panic on bad_op (%s) at ~F / ~S\n", reason, 1u);
        char text[160];
        snprintf(text, sizeof(text), "orv_mem: bad op: %s", reason);
        _orv_panic(file, line, text);
    }
}

static void orv_mem_not_initted_end(const char *loop_text, const char *panic_text, const char *file, int line)
{
    if (orv_mem_cfg.loop_bad_op) {
        orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags, "%s", loop_text);
        orv_mem_loop_forever();
    }
    if (orv_mem_cfg.abort_bad_op)
        _orv_panic(file, line, panic_text);
}

void *orv_malloc_not_initted(size_t size, orv_bool_t reclaim_enable, orv_mem_pool_id_t mem_pool, const char *file,
                             int line)
{
    orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags,
            "orv_mem: while not initted, attempt to malloc ~lu bytes (reclaim_enable=%d,pool=%d) from %s:%d ~S\n",
            (unsigned long)size, reclaim_enable, (int)mem_pool, file, line, 1u);
    orv_mem_not_initted_end("orv_mem: mem error detected, entering infinite loop (malloc while not initted)\n",
                            "orv_mem: while not initted, attempt to malloc", file, line);
    return nullptr;
}

void orv_free_not_initted(void *addr, size_t size, orv_bool_t, orv_mem_pool_id_t mem_pool, const char *file,
                          int line)
{
    orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags,
            "orv_mem: while not initted, attempt to free ~lu bytes at ~p (pool=%d) from %s:%d ~S\n",
            (unsigned long)size, addr, (int)mem_pool, file, line, 1u);
    orv_mem_not_initted_end("orv_mem: mem error detected, entering infinite loop (free while not initted)\n",
                            "orv_mem: while not initted, attempt to free", file, line);
}

/* ---- lowest and internal levels -------------------------------------------------- */

/* The system allocator refused the attempt of try `failed_try`: the
 * remaining tries, each after a reclaim pass; null when reclaim is not
 * allowed or the last try failed too. */
__attribute__((noinline)) static void *orv_malloc_lowest_after(size_t size, orv_bool_t reclaim_enable,
                                                               orv_mem_pool_id_t mem_pool, int failed_try)
{
    for (int ntry = failed_try; reclaim_enable; ) {
        orv_mem_reclaim_memory_ret(size, ntry);
        if (++ntry > orv_mem_reclaim_tries)
            break;
        if (size <= orv_mem_lowest_max) {
            void *p = orv_sys_malloc(size, mem_pool);
            if (p != nullptr)
                return p;
        }
    }
    return nullptr;
}

static void *orv_malloc_lowest(size_t size, orv_bool_t reclaim_enable, orv_mem_pool_id_t mem_pool)
{
    if (size == 0)
        return nullptr;
    if (size <= orv_mem_lowest_max) {
        void *p = orv_sys_malloc(size, mem_pool);
        if (p != nullptr)
            return p;
    }
    return orv_malloc_lowest_after(size, reclaim_enable, mem_pool, 1);
}

static void orv_free_lowest(void *addr, size_t size, orv_bool_t really_free, orv_mem_pool_id_t mem_pool)
{
    if (size != 0 && addr != nullptr && really_free)
        orv_sys_free(addr, size, mem_pool);
}

/* Count lock held. */
void orv_mem_simple_stats_sync(void)
{
    orv_int64_t total = orv_mem_mark_total();
    orv_mem_simple_stats.mem_allocated = total;
    orv_mem_simple_stats.mem_allocated_real = total;
    orv_mem_simple_stats.mem_max_allocated = orv_mem_max_allocated;
    orv_mem_simple_stats.mem_max_allocated_real = orv_mem_max_allocated_real;
    orv_mem_simple_stats.mem_footprint_limit = orv_mem_max_footprint;
    orv_mem_simple_stats.alloc_calls = orv_mem_calls(0);
    orv_mem_simple_stats.free_calls = orv_mem_calls(1);
}

static bool orv_mem_over_limit(void)
{
    orv_spinlock_lock(&orv_mem_count_alloc_spinlock);
    bool over = orv_mem_max_footprint > 0 && orv_mem_total() > orv_mem_max_footprint;
    orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);
    return over;
}

/* Count lock held: charges (or, with a negative size, takes back) bytes
 * on the slot, or on the shared counts without one. */
static void orv_mem_charge_locked(orv_mem_slot *slot, orv_int64_t size)
{
    if (slot != nullptr) {
        orv_mem_slot_add(slot->bytes, size);
    } else {
        orv_mem_allocated += size;
        orv_mem_allocated_real += size;
    }
}

/* After the lowest level refused a charged request: takes the charge back
 * and counts the failure. */
static void *orv_mem_lowest_failed(orv_mem_slot *slot, size_t size)
{
    orv_spinlock_lock(&orv_mem_count_alloc_spinlock);
    orv_mem_charge_locked(slot, -(orv_int64_t)size);
    orv_mem_simple_stats.alloc_failures++;
    if (size != 0)
        orv_mem_simple_stats.alloc_lowest_failures++;
    else
        orv_mem_simple_stats.alloc_lowest_failures_zero++;
    orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);
    orv_mem_capture_stats();
    return nullptr;
}

static void orv_mem_note_lowest_failure(size_t size)
{
    if (size != 0 && orv_mem_alloc_lowest_failures.fetch_add(1) == 0 && orv_mem_cfg.announce_first_lowest_failure)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "orv_mem: first alloc_lowest failure at ~S\n", 1u);
}

/* Everything but a charge within the slot's headroom. */
__attribute__((noinline)) static void *orv_malloc_internal_locked(orv_mem_slot *slot, size_t size,
                                                                  orv_bool_t reclaim_enable,
                                                                  orv_mem_pool_id_t mem_pool)
{
    orv_spinlock_lock(&orv_mem_count_alloc_spinlock);
    orv_int64_t charged = orv_mem_total();
    /* Overflow is tested as such rather than by the sign of the sum: a
     * total driven below zero by a mismatched release must not make every
     * small request fail. */
    orv_int64_t total;
    if (size > (size_t)INT64_MAX || __builtin_add_overflow((orv_int64_t)size, charged, &total)) {
        orv_mem_locked_calls[0]++;
        orv_mem_simple_stats.alloc_failures++;
        orv_mem_simple_stats.alloc_failures_wrapped++;
        orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);
        return nullptr;
    }
    size_t target = 0;
    if (orv_mem_max_footprint > 0 && total > orv_mem_max_footprint) {
        if (!reclaim_enable) {
            orv_mem_locked_calls[0]++;
            orv_mem_simple_stats.alloc_failures++;
            orv_mem_simple_stats.alloc_failures_no_reclaim++;
            orv_mem_simple_stats.alloc_failures_footprint++;
            orv_mem_simple_stats.alloc_failures_footprint_no_reclaim++;
            orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);
            orv_mem_capture_stats();
            return nullptr;
        }
        target = size;
    }
    orv_mem_charge_locked(slot, (orv_int64_t)size);
    if (slot != nullptr)
        orv_mem_slot_count_call(slot->alloc_calls);
    else
        orv_mem_locked_calls[0]++;
    if (total > orv_mem_max_allocated)
        orv_mem_max_allocated = total;
    if (total > orv_mem_max_allocated_real)
        orv_mem_max_allocated_real = total;
    if (slot != nullptr)
        slot->bytes_limit.store(slot->bytes.load(std::memory_order_relaxed) + (orv_mem_max_allocated_real - total),
                                std::memory_order_relaxed);
    orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);

    bool short_of_target = false;
    if (target != 0) {
        size_t reclaimed = 0;
        for (int ntry = 1; ntry <= orv_mem_reclaim_tries; ntry++) {
            if (reclaimed >= target || !orv_mem_over_limit())
                break;
            reclaimed += orv_mem_reclaim_memory_ret(target, ntry);
        }
        short_of_target = reclaimed < target && orv_mem_over_limit();
    }
    if (short_of_target) {
        orv_spinlock_lock(&orv_mem_count_alloc_spinlock);
        orv_mem_simple_stats.alloc_failures_footprint++;
        orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);
    } else {
        void *p = orv_malloc_lowest(size, reclaim_enable, mem_pool);
        if (p != nullptr)
            return p;
        orv_mem_note_lowest_failure(size);
    }
    return orv_mem_lowest_failed(slot, size);
}

/* The system allocator refused a request charged within the slot's
 * headroom at its first try: the remaining tries, then the failure
 * accounting. */
__attribute__((noinline)) static void *orv_malloc_internal_retry(size_t size, orv_bool_t reclaim_enable,
                                                                 orv_mem_pool_id_t mem_pool)
{
    void *p = orv_malloc_lowest_after(size, reclaim_enable, mem_pool, 1);
    if (p != nullptr)
        return p;
    orv_mem_note_lowest_failure(size);
    return orv_mem_lowest_failed(&orv_mem_slot_table[orv_thread_slot_mine], size);
}

__attribute__((noinline)) static void *orv_malloc_internal_slow(size_t size, orv_bool_t reclaim_enable,
                                                                orv_mem_pool_id_t mem_pool)
{
    return orv_malloc_internal_locked(orv_mem_slot_self(), size, reclaim_enable, mem_pool);
}

/* The fast path reads the thread's slot number once and calls nothing but
 * the system allocator; whatever it does not serve (no slot yet, slots
 * off, beyond the headroom, a lowered mark, a size the system allocator
 * is not asked for, a refusal) goes out of line. The one bound test
 * stands for all of the slot's states: slots off and a lowered mark both
 * leave no headroom. */
void *orv_malloc_internal(size_t size, orv_bool_t reclaim_enable, orv_mem_pool_id_t mem_pool, const char *, int)
{
    int n = orv_thread_slot_mine;
    if (__builtin_expect(n >= 0, 1)) {
        orv_mem_slot *slot = &orv_mem_slot_table[n];
        orv_int64_t bytes = slot->bytes.load(std::memory_order_relaxed);
        orv_int64_t charged;
        /* 1 .. the lowest level's largest size; a slot whose count was
         * driven to the edge of the range by mismatched releases goes to
         * the locked path's overflow test. */
        if (__builtin_expect(size - 1 < orv_mem_lowest_max &&
                                 !__builtin_add_overflow(bytes, (orv_int64_t)size, &charged) &&
                                 charged <= slot->bytes_limit.load(std::memory_order_relaxed),
                             1)) {
            /* Below the high-water mark: the slot alone, no lock. */
            slot->bytes.store(charged, std::memory_order_relaxed);
            orv_mem_slot_count_call(slot->alloc_calls);
            void *p = orv_sys_heap_alloc(size);
            if (__builtin_expect(p != nullptr, 1))
                return p;
            return orv_malloc_internal_retry(size, reclaim_enable, mem_pool);
        }
    }
    return orv_malloc_internal_slow(size, reclaim_enable, mem_pool);
}

__attribute__((noinline)) static void orv_free_internal_slow(void *addr, size_t size, orv_bool_t really_free,
                                                             orv_mem_pool_id_t mem_pool)
{
    orv_free_lowest(addr, size, really_free, mem_pool);
    orv_mem_slot *slot = orv_mem_slot_self();
    if (slot != nullptr) {
        orv_mem_slot_add(slot->bytes, -(orv_int64_t)size);
        orv_mem_slot_count_call(slot->free_calls);
        return;
    }
    orv_spinlock_lock(&orv_mem_count_alloc_spinlock);
    if (size != 0) {
        orv_mem_allocated -= (orv_int64_t)size;
        orv_mem_allocated_real -= (orv_int64_t)size;
    }
    orv_mem_locked_calls[1]++;
    orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);
}

/* With a slot: the charge is taken back first, so that the block goes to
 * the system allocator by a tail call and the path builds no frame. */
void orv_free_internal(void *addr, size_t size, orv_bool_t really_free, orv_mem_pool_id_t mem_pool, const char *,
                       int)
{
    int n = orv_thread_slot_mine;
    if (__builtin_expect(n >= 0 && orv_mem_slots_on.load(std::memory_order_relaxed), 1)) {
        orv_mem_slot *slot = &orv_mem_slot_table[n];
        orv_mem_slot_add(slot->bytes, -(orv_int64_t)size);
        orv_mem_slot_count_call(slot->free_calls);
        if (__builtin_expect(size != 0 && addr != nullptr && really_free, 1)) {
            void (*heap_free)(void *) = orv_sys_heap_free;
            if (__builtin_expect(heap_free != nullptr, 1))
                heap_free(addr);
            else
                orv_sys_free(addr, size, mem_pool);
        }
        return;
    }
    orv_free_internal_slow(addr, size, really_free, mem_pool);
}

/* ---- prefill level ----------------------------------------------------------------- */

void *orv_malloc_external(size_t size, orv_bool_t reclaim_enable, orv_mem_pool_id_t mem_pool, const char *file,
                          int line)
{
    void *p = orv_malloc_proc_fault(size, reclaim_enable, mem_pool, file, line);
    if (p != nullptr)
        orv_mem_fill_buf(p, size, orv_mem_cfg.prefill_pattern.load(std::memory_order_relaxed));
    return p;
}

void orv_free_external(void *addr, size_t size, orv_bool_t really_free, orv_mem_pool_id_t mem_pool,
                       const char *file, int line)
{
    orv_free_proc_fault(addr, size, really_free, mem_pool, file, line);
}

/* ---- helpers ------------------------------------------------------------------------- */

void *_orv_malloc_zero(size_t size, orv_mem_pool_id_t mem_pool, const char *file, int line)
{
    void *p = _orv_malloc_proc(size, ORV_TRUE, mem_pool, file, line);
    if (p != nullptr)
        memset(p, 0, size);
    return p;
}

static orv_status_t orv_malloc_aligned_common(size_t size, size_t alignment, void **addr_p, void **real_addr_p,
                                              size_t *real_size_p, bool zero)
{
    *addr_p = nullptr;
    *real_addr_p = nullptr;
    *real_size_p = 0;
    size_t real_size = alignment < 2 ? size : size + alignment;
    void *p = orv_malloc(real_size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (p == nullptr)
        return ORV_E_NOMEM;
    if (zero)
        memset(p, 0, real_size);
    *addr_p = alignment < 2 ? p : orv_mem_get_next_aligned(p, alignment);
    *real_addr_p = p;
    *real_size_p = real_size;
    return ORV_OK;
}

orv_status_t orv_malloc_aligned(size_t size, size_t alignment, void **addr_p, void **real_addr_p,
                                size_t *real_size_p)
{
    return orv_malloc_aligned_common(size, alignment, addr_p, real_addr_p, real_size_p, false);
}

orv_status_t orv_malloc_aligned_zero(size_t size, size_t alignment, void **addr_p, void **real_addr_p,
                                     size_t *real_size_p)
{
    return orv_malloc_aligned_common(size, alignment, addr_p, real_addr_p, real_size_p, true);
}

void orv_mem_zero_if_non_null(void *buf, size_t buf_sz)
{
    if (buf != nullptr && buf_sz != 0)
        memset(buf, 0, buf_sz);
}

void orv_mem_fill_buf(void *buf, size_t size, orv_uint64_t pattern)
{
    unsigned char bytes[8];
    for (int i = 0; i < 8; i++)
        bytes[i] = (unsigned char)(pattern >> (8 * i));
    auto *p = (unsigned char *)buf;
    size_t words = size / 8;
    for (size_t w = 0; w < words; w++, p += 8)
        memcpy(p, bytes, 8);
    memcpy(p, bytes, size % 8);
}

void *orv_mem_get_next_aligned(void *addr, size_t alignment)
{
    if (alignment == 0)
        return addr;
    uintptr_t a = (uintptr_t)addr;
    return (void *)((a + alignment - 1) / alignment * alignment);
}

size_t orv_mem_cache_alignment_get(void) { return 64; }

orv_status_t orv_mem_lock(void *, size_t) { return ORV_E_NOT_IMPLEMENTED; }
orv_status_t orv_mem_unlock(void *, size_t) { return ORV_E_NOT_IMPLEMENTED; }

/* ---- settings ------------------------------------------------------------------------- */

static bool orv_mem_refuse_after_init(const char *text)
{
    if (!orv_mem_initted)
        return false;
    orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags, "%s", text);
    return true;
}

void orv_mem_enable_prefill(void)
{
    if (!orv_mem_refuse_after_init("orv_mem: attempt to activate prefill after subsystem initted (ignoring)\n"))
        orv_mem_cfg.prefill = ORV_TRUE;
}

void orv_mem_disable_prefill(void)
{
    if (!orv_mem_refuse_after_init("orv_mem: attempt to deactivate prefill after subsystem initted (ignoring)\n"))
        orv_mem_cfg.prefill = ORV_FALSE;
}

void orv_mem_set_prefill_pattern(orv_uint64_t pattern) { orv_mem_cfg.prefill_pattern = pattern; }

void orv_mem_set_fencepost(orv_uint32_t words)
{
    if (!orv_mem_refuse_after_init("orv_mem: attempt to set fencepost after subsystem initted (ignoring)\n"))
        orv_mem_cfg.fencepost_words = words;
}

void orv_mem_set_fencepost_fill_pattern(orv_uint64_t pattern)
{
    if (!orv_mem_refuse_after_init(
            "orv_mem: attempt to set fencepost fill pattern after subsystem initted (ignoring)\n"))
        orv_mem_cfg.fencepost_pattern = pattern;
}

void orv_mem_enable_alloc_tracking(void)
{
    if (!orv_mem_refuse_after_init("orv_mem: attempt to enable alloc tracking after subsystem initted (ignoring)\n"))
        orv_mem_cfg.track_alloc = ORV_TRUE;
}

void orv_mem_enable_abort_leak(void) { orv_mem_cfg.abort_leak = ORV_TRUE; }
void orv_mem_disable_abort_leak(void) { orv_mem_cfg.abort_leak = ORV_FALSE; }

void orv_mem_enable_abort_bad_op(void)
{
    orv_mem_cfg.abort_bad_op = ORV_TRUE;
    orv_mem_badop_log_level = ORV_LOG_ERR;
}

void orv_mem_disable_abort_bad_op(void)
{
    orv_mem_cfg.abort_bad_op = ORV_FALSE;
    if (!orv_mem_cfg.loop_bad_op)
        orv_mem_badop_log_level = ORV_LOG_WARNING;
}

orv_bool_t orv_mem_abort_bad_op_is_enabled(void) { return orv_mem_cfg.abort_bad_op; }

void orv_mem_enable_loop_bad_op(void)
{
    orv_mem_cfg.loop_bad_op = ORV_TRUE;
    orv_mem_badop_log_level = ORV_LOG_ERR;
}

void orv_mem_disable_loop_bad_op(void)
{
    orv_mem_cfg.loop_bad_op = ORV_FALSE;
    if (!orv_mem_cfg.abort_bad_op)
        orv_mem_badop_log_level = ORV_LOG_WARNING;
}

void orv_mem_set_show_footprint(void) { orv_mem_cfg.show_footprint = ORV_TRUE; }

void orv_mem_set_footprint_size(orv_int64_t bytes)
{
    if (orv_mem_initted) {
        orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags,
                "orv_mem: attempt to set footprint size after subsystem initted (ignoring) ~S\n", 1u);
        return;
    }
    orv_mem_max_footprint = bytes;
    orv_log((orv_log_prio_t)orv_mem_debug_log_level, orv_mem_debug_log_flags,
            "orv_mem: setting max memory footprint: ~lu bytes\n", (unsigned long)bytes);
}

void orv_mem_max_footprint_enable(void)
{
    if (orv_mem_initted) {
        orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags,
                "orv_mem: attempt to enable max footprint after subsystem initted (ignoring) ~S\n", 1u);
        return;
    }
    orv_mem_max_footprint_enabled = ORV_TRUE;
}

void orv_mem_max_footprint_update(orv_int64_t bytes, orv_bool_t force_update)
{
    if (!orv_mem_initted) {
        orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags,
                "orv_mem: attempt to update max footprint before initialization (ignoring) ~S\n", 1u);
        return;
    }
    if (!orv_mem_max_footprint_enabled) {
        orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags,
                "orv_mem: attempt to update max footprint without pre-init enable (ignoring) ~S\n", 1u);
        return;
    }
    orv_spinlock_lock(&orv_mem_count_alloc_spinlock);
    bool take = bytes != orv_mem_max_footprint && (force_update || orv_mem_max_footprint == 0);
    if (take) {
        orv_mem_max_footprint = bytes;
        orv_mem_simple_stats.mem_footprint_limit = bytes;
    }
    orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);
    if (take)
        orv_log((orv_log_prio_t)orv_mem_debug_log_level, orv_mem_debug_log_flags,
                "orv_mem: updating max memory footprint: ~lu bytes\n", (unsigned long)bytes);
}

void orv_mem_announce_first_alloc_lowest_failure(void) { orv_mem_cfg.announce_first_lowest_failure = ORV_TRUE; }

void orv_mem_settings_restore_defaults(void)
{
    if (orv_mem_initted)
        return;
    orv_mem_cfg.prefill = ORV_FALSE;
    orv_mem_cfg.prefill_pattern = orv_mem_default_pattern;
    orv_mem_cfg.fencepost_words = 0;
    orv_mem_cfg.fencepost_pattern = orv_mem_default_fence_pattern;
    orv_mem_cfg.track_alloc = ORV_FALSE;
    orv_mem_cfg.abort_leak = ORV_FALSE;
    orv_mem_cfg.abort_bad_op = ORV_FALSE;
    orv_mem_cfg.loop_bad_op = ORV_FALSE;
    orv_mem_cfg.show_footprint = ORV_FALSE;
    orv_mem_cfg.announce_first_lowest_failure = ORV_FALSE;
    orv_mem_max_footprint = 0;
    orv_mem_max_footprint_enabled = ORV_FALSE;
    orv_mem_reclaim_extra_cap = orv_mem_default_extra_cap;
    orv_mem_badop_log_level = ORV_LOG_WARNING;
}

/* ---- queries and statistics ---------------------------------------------------------- */

orv_uint64_t orv_mem_physmem_get(void) { return orv_mem_physmem; }
size_t orv_mem_pagesize_get(void) { return orv_mem_pagesize; }
orv_int64_t orv_mem_footprint_limit_get(void) { return orv_mem_max_footprint; }

orv_int64_t orv_mem_get_allocated_real(void)
{
    orv_spinlock_lock(&orv_mem_count_alloc_spinlock);
    orv_int64_t v = orv_mem_total();
    orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);
    return v;
}

orv_uint64_t orv_mem_get_alloc_lowest_failures(void) { return orv_mem_alloc_lowest_failures.load(); }

void orv_mem_simple_stats_reset(void *data, size_t size)
{
    auto *stats = (orv_mem_simple_stats_t *)data;
    memset(stats, 0, size < sizeof(*stats) ? size : sizeof(*stats));
    orv_int64_t total = orv_mem_total();
    orv_mem_max_allocated = total;
    orv_mem_max_allocated_real = total;
    /* The mark came down: no slot may charge on its old headroom. An owner
     * charging meanwhile passes its bound and takes the lock next time. */
    int used = orv_thread_slots_used();
    for (int i = 0; i < used; i++) {
        orv_mem_slot &slot = orv_mem_slot_table[i];
        slot.bytes_limit.store(slot.bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    orv_mem_locked_calls[0] = orv_mem_locked_calls[1] = 0;
    orv_mem_slot_calls_base[0] = orv_mem_slot_calls_base[1] = 0;
    orv_mem_slot_calls_base[0] = orv_mem_calls(0);
    orv_mem_slot_calls_base[1] = orv_mem_calls(1);
    stats->mem_allocated = total;
    stats->mem_max_allocated = total;
    stats->mem_allocated_real = total;
    stats->mem_max_allocated_real = total;
    stats->mem_footprint_limit = orv_mem_max_footprint;
}

void orv_mem_capture_stats(void)
{
    orv_mutex_lock(&orv_mem_capture_mutex);
    orv_mutex_unlock(&orv_mem_capture_mutex);
}

void orv_mem_print_stats(void) {}
void orv_mem_site_histo_zero_stats(void) {}
void orv_mem_site_histo_print(void) {}
void orv_mem_enable_site_histo(void) {}

orv_bool_t orv_mem_report_tolerated_leaks(void)
{
    return orv_mem_cfg.abort_bad_op || orv_mem_cfg.loop_bad_op || orv_mem_cfg.abort_leak || orv_mem_cfg.track_alloc;
}

/* ---- start and stop ------------------------------------------------------------------------ */

static void orv_mem_set_levels(bool initted)
{
    if (!initted) {
        orv_malloc_proc_fault = orv_malloc_proc_midlevel = orv_malloc_proc_site = orv_malloc_proc_internal =
            orv_malloc_not_initted;
        orv_free_proc_fault = orv_free_proc_midlevel = orv_free_proc_site = orv_free_proc_internal =
            orv_free_not_initted;
        return;
    }
    orv_malloc_proc_site = orv_malloc_proc_internal = orv_malloc_internal;
    orv_free_proc_site = orv_free_proc_internal = orv_free_internal;
    bool fence_or_track = orv_mem_cfg.fencepost_words != 0 || orv_mem_cfg.track_alloc;
    orv_malloc_proc_midlevel = fence_or_track ? orv_malloc_midlevel : orv_malloc_internal;
    orv_free_proc_midlevel = (fence_or_track || orv_mem_cfg.prefill) ? orv_free_midlevel : orv_free_internal;
    orv_malloc_proc_fault = orv_malloc_proc_midlevel;
    orv_free_proc_fault = orv_free_proc_midlevel;
}

/* Undoes every start step up to `reached`, in the order of the stop. */
static void orv_mem_undo(orv_mem_start_step reached)
{
    if (reached >= ORV_MEM_STEP_KEY)
        orv_mem_reclaim_key_shutdown();
    if (reached >= ORV_MEM_STEP_ENTRY) {
        _orv_malloc_proc = orv_malloc_not_initted;
        _orv_free_proc = orv_free_not_initted;
    }
    orv_mem_initted = ORV_FALSE;
    if (reached >= ORV_MEM_STEP_GEN_CACHE)
        orv_gen_cache_lock_shutdown();
    if (reached >= ORV_MEM_STEP_CAPTURE)
        orv_mutex_destroy(&orv_mem_capture_mutex);
    if (reached >= ORV_MEM_STEP_RECLAIM)
        orv_mem_reclaim_remove_all();
    if (reached >= ORV_MEM_STEP_LEVELS)
        orv_mem_set_levels(false);
    if (reached >= ORV_MEM_STEP_ENTRY && orv_mem_cfg.show_footprint) {
        (void)orv_mem_mark_total();
        orv_log((orv_log_prio_t)orv_mem_debug_log_level, orv_mem_debug_log_flags,
                "orv_mem: memory footprint maximum: ~lu bytes (~lu real)\n", (unsigned long)orv_mem_max_allocated,
                (unsigned long)orv_mem_max_allocated_real);
    }
    if (reached >= ORV_MEM_STEP_TRACK_TABLE)
        orv_mem_debug_leak_report();
    orv_int64_t outstanding = reached >= ORV_MEM_STEP_ENTRY ? orv_mem_total() : 0;
    if (outstanding != 0) {
        orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags,
                "orv_mem: memory subsystem has ~ld bytes outstanding\n", (long)outstanding);
        if (orv_mem_cfg.abort_leak)
            orv_panic("orv_mem: core leaked, aborting\n");
    }
    if (reached >= ORV_MEM_STEP_TRACK_LOCK)
        orv_mem_debug_shutdown_lock();
    if (reached >= ORV_MEM_STEP_COUNT_LOCK)
        orv_spinlock_destroy(&orv_mem_count_alloc_spinlock);
    if (reached >= ORV_MEM_STEP_RECLAIM)
        orv_mem_reclaim_shutdown();
    orv_mem_step = ORV_MEM_STEP_NONE;
}

orv_status_t orv_mem_init(orv_uint64_t physmem)
{
    orv_mem_physmem = physmem;
    orv_status_t status = orv_sys_mem_getpagesize(&orv_mem_pagesize);
    if (status != ORV_OK)
        return status;

    memset(&orv_mem_simple_stats, 0, sizeof(orv_mem_simple_stats));
    orv_mem_badop_log_level = ORV_LOG_WARNING;
    orv_mem_initted = ORV_TRUE;
    status = orv_spinlock_init(&orv_mem_count_alloc_spinlock);
    if (status != ORV_OK) {
        orv_mem_undo(ORV_MEM_STEP_NONE);
        return status;
    }
    orv_mem_step = ORV_MEM_STEP_COUNT_LOCK;
    orv_mem_allocated = orv_mem_allocated_real = 0;
    orv_mem_max_allocated = orv_mem_max_allocated_real = 0;
    /* Nothing allocates while the module starts: the slots of earlier runs
     * (and of their threads, which keep them) start again from 0. */
    for (auto &slot : orv_mem_slot_table) {
        slot.bytes.store(0, std::memory_order_relaxed);
        slot.alloc_calls.store(0, std::memory_order_relaxed);
        slot.free_calls.store(0, std::memory_order_relaxed);
        slot.bytes_limit.store(0, std::memory_order_relaxed);
    }
    orv_mem_locked_calls[0] = orv_mem_locked_calls[1] = 0;
    orv_mem_slot_calls_base[0] = orv_mem_slot_calls_base[1] = 0;
    orv_mem_slots_on.store(!(orv_mem_max_footprint > 0 || orv_mem_max_footprint_enabled));
    orv_mem_simple_stats.mem_footprint_limit = orv_mem_max_footprint;

    orv_mem_set_levels(true);
    orv_mem_step = ORV_MEM_STEP_LEVELS;

    struct {
        orv_status_t (*proc)(void);
        orv_mem_start_step step;
    } const steps[] = {
        {orv_mem_reclaim_init, ORV_MEM_STEP_RECLAIM},
        {orv_mem_debug_init_lock, ORV_MEM_STEP_TRACK_LOCK},
        {orv_mem_debug_init_table, ORV_MEM_STEP_TRACK_TABLE},
    };
    for (const auto &s : steps) {
        status = s.proc();
        if (status != ORV_OK) {
            orv_mem_undo(orv_mem_step);
            return status;
        }
        orv_mem_step = s.step;
    }

    status = orv_mutex_init(&orv_mem_capture_mutex);
    if (status != ORV_OK) {
        orv_mem_undo(orv_mem_step);
        return status;
    }
    orv_mem_step = ORV_MEM_STEP_CAPTURE;
    status = orv_gen_cache_lock_init();
    if (status != ORV_OK) {
        orv_mem_undo(orv_mem_step);
        return status;
    }
    orv_mem_step = ORV_MEM_STEP_GEN_CACHE;

    _orv_malloc_proc = orv_mem_cfg.prefill ? orv_malloc_external : orv_malloc_proc_fault;
    _orv_free_proc = orv_free_proc_fault;
    orv_mem_step = ORV_MEM_STEP_ENTRY;

    status = orv_mem_reclaim_key_init();
    if (status != ORV_OK) {
        orv_mem_undo(orv_mem_step);
        return status;
    }
    orv_mem_step = ORV_MEM_STEP_KEY;
    return ORV_OK;
}

void orv_mem_shutdown(void) { orv_mem_undo(orv_mem_step); }
