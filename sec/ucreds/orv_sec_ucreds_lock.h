/*
 * The read-write lock of the user credentials table, made for a table that
 * is read on every request and written rarely (an insert on a miss,
 * reclaim, a dump): readers count themselves in one of 64 counters, each
 * on its own cache line and picked by the reading thread, so concurrent
 * readers share no written memory; a writer raises its flag, which turns
 * new readers away until it is done, and waits for every counter to drain.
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
/* The read side returns the slot it counted in, for its unlock. */
orv_uint32_t orv_sec_ucreds_read_lock(orv_sec_ucreds_lock_t *lock);
void orv_sec_ucreds_read_unlock(orv_sec_ucreds_lock_t *lock, orv_uint32_t slot);
void orv_sec_ucreds_write_lock(orv_sec_ucreds_lock_t *lock);
void orv_sec_ucreds_write_unlock(orv_sec_ucreds_lock_t *lock);
