/*
 * The read-write lock of the user credentials table, made for a table that
 * is read on every request and written rarely (an insert on a miss,
 * reclaim, a dump): readers count themselves in one of 64 counters, each
 * on its own cache line and picked by the page of the reader's stack, so
 * concurrent readers seldom share written memory; a writer raises its flag,
 * which turns new readers away until it is done, and waits for every
 * counter to drain. The read side is inline and makes two locked
 * instructions (count in, count out) when no writer is about.
 *
 * Invariants:
 * - writers are serialised by `writer_mutex`; `writer` is 1 from the
 *   moment a writer has it until its unlock;
 * - a reader is inside only while its counter holds its increment and it
 *   saw `writer` at 0 after making it (both sequentially consistent, so a
 *   writer that then reads the counters sees the reader).
 * Nothing is allocated; readers and writers must not nest.
 */
#pragma once

#include <atomic>

#include "common/orv_thread.h"
#include "common/orv_types.h"

inline constexpr orv_uint32_t ORV_SEC_UCREDS_LOCK_SLOTS = 64;

typedef struct orv_sec_ucreds_lock_s {
    struct alignas(64) slot {
        std::atomic<orv_uint32_t> readers;
    } slots[ORV_SEC_UCREDS_LOCK_SLOTS];
    std::atomic<orv_uint32_t> writer;
    orv_mutex_t writer_mutex;
} orv_sec_ucreds_lock_t;

/* 0 or the mutex's creation failure. */
orv_status_t orv_sec_ucreds_lock_init(orv_sec_ucreds_lock_t *lock);
void orv_sec_ucreds_lock_destroy(orv_sec_ucreds_lock_t *lock);
/* The read side's wait while a writer holds the lock: out of line. */
orv_uint32_t orv_sec_ucreds_read_lock_slow(orv_sec_ucreds_lock_t *lock, orv_uint32_t slot);

/* The read side returns the slot it counted in, for its unlock. Inline,
 * as the credentials cache's hit is little more than this. The slot comes
 * from the caller's stack address: threads run on different stacks, and
 * any slot is correct (only contention depends on the spread). */
static inline orv_uint32_t orv_sec_ucreds_read_lock(orv_sec_ucreds_lock_t *lock)
{
    orv_uint64_t page = (orv_uint64_t)(uintptr_t)__builtin_frame_address(0) >> 12;
    const orv_uint32_t slot = (orv_uint32_t)((page * 0x9E3779B97F4A7C15ull) >> 58) % ORV_SEC_UCREDS_LOCK_SLOTS;
    lock->slots[slot].readers.fetch_add(1, std::memory_order_seq_cst);
    if (__builtin_expect(lock->writer.load(std::memory_order_seq_cst) == 0, 1))
        return slot;
    return orv_sec_ucreds_read_lock_slow(lock, slot);
}

static inline void orv_sec_ucreds_read_unlock(orv_sec_ucreds_lock_t *lock, orv_uint32_t slot)
{
    lock->slots[slot].readers.fetch_sub(1, std::memory_order_release);
}
void orv_sec_ucreds_write_lock(orv_sec_ucreds_lock_t *lock);
void orv_sec_ucreds_write_unlock(orv_sec_ucreds_lock_t *lock);
