/*
 * Statistics counters shared by every thread of a module. A counter is a
 * plain 64-bit field, so a record of counters keeps the layout its readers
 * and printers expect; every update and every read goes through a relaxed
 * atomic reference, so concurrent updates are never lost and a reader never
 * sees a torn value. Counters give no ordering with anything else.
 */
#pragma once

#include <atomic>

#include "common/orv_types.h"

static_assert(std::atomic_ref<orv_uint64_t>::is_always_lock_free, "counters must not need a lock");
static_assert(alignof(orv_uint64_t) >= std::atomic_ref<orv_uint64_t>::required_alignment,
              "every 64-bit field can be updated atomically");

/* Adds n to a counter. */
static inline void orv_stat_add(orv_uint64_t *counter, orv_uint64_t n)
{
    std::atomic_ref<orv_uint64_t>(*counter).fetch_add(n, std::memory_order_relaxed);
}

/* Counts one call of a routine and the bytes it read. */
static inline void orv_stat_count(orv_uint64_t *calls, orv_uint64_t *bytes, orv_uint64_t nbytes)
{
    orv_stat_add(calls, 1);
    orv_stat_add(bytes, nbytes);
}

/* Copies a record of count counters, each read atomically. */
static inline void orv_stat_read(orv_uint64_t *to, orv_uint64_t *from, size_t count)
{
    for (size_t i = 0; i < count; i++)
        to[i] = std::atomic_ref<orv_uint64_t>(from[i]).load(std::memory_order_relaxed);
}

/* Zeroes a record of count counters. */
static inline void orv_stat_zero(orv_uint64_t *counters, size_t count)
{
    for (size_t i = 0; i < count; i++)
        std::atomic_ref<orv_uint64_t>(counters[i]).store(0, std::memory_order_relaxed);
}
