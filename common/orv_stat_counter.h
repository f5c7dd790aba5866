/*
 * Statistics counters of a module that every thread updates: a record of
 * plain 64-bit fields (the layout its readers and printers expect), kept
 * once per thread slot and once shared. A thread counts in its slot's copy
 * with a plain add, no lock prefix: a locked add waits for every store
 * before it to drain, which on a parity kernel's path is the call's
 * largest fixed cost. A thread without a slot counts in the shared copy
 * with atomic adds. A reader adds the copies up.
 *
 * - Exact: a slot has one writer at a time, and a slot's next owner sees
 *   what the last one wrote (thread slots' claim and release), so no count
 *   is lost; a reader that follows a call (it joined the caller's thread
 *   or was told by it) sees it counted.
 * - A call in flight may be seen with its calls and not yet its bytes, or
 *   counted while its kernel still runs (counted before it, where noted).
 * - Zeroing is for a start, when no thread counts; a count running at the
 *   same time may survive it.
 * - Every access is a relaxed atomic one: a reader never sees a torn value
 *   and there is no data race. Counters give no ordering with anything
 *   else.
 */
#pragma once

#include <atomic>
#include <stddef.h>

#include "common/orv_thread_slot.h"
#include "common/orv_types.h"

static_assert(std::atomic_ref<orv_uint64_t>::is_always_lock_free, "counters must not need a lock");
static_assert(alignof(orv_uint64_t) >= std::atomic_ref<orv_uint64_t>::required_alignment,
              "every 64-bit field can be updated atomically");

/* One copy of a record, a cache line of its own. */
template <typename R> struct alignas(64) orv_stat_copy {
    R rec;
};

/* A record R of 64-bit counters: the shared copy and one per thread slot. */
template <typename R> struct orv_stat_set {
    static_assert(sizeof(R) % sizeof(orv_uint64_t) == 0, "a record of 64-bit counters");
    orv_stat_copy<R> shared;
    orv_stat_copy<R> slots[ORV_THREAD_SLOTS];
};

/* Adds n to a counter that only the calling thread writes. */
static inline void orv_stat_own_add(orv_uint64_t *counter, orv_uint64_t n)
{
    std::atomic_ref<orv_uint64_t> c(*counter);
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

/* Adds n to a counter that any thread may write. */
static inline void orv_stat_add(orv_uint64_t *counter, orv_uint64_t n)
{
    std::atomic_ref<orv_uint64_t>(*counter).fetch_add(n, std::memory_order_relaxed);
}

/* Counts one call of a routine and the bytes it read. */
template <typename R>
static inline void orv_stat_count(orv_stat_set<R> *set, orv_uint64_t R::*calls, orv_uint64_t R::*bytes,
                                  orv_uint64_t nbytes)
{
    const int slot = orv_thread_slot_self();
    if (__builtin_expect(slot >= 0, 1)) {
        R *r = &set->slots[slot].rec;
        orv_stat_own_add(&(r->*calls), 1);
        orv_stat_own_add(&(r->*bytes), nbytes);
    } else {
        R *r = &set->shared.rec;
        orv_stat_add(&(r->*calls), 1);
        orv_stat_add(&(r->*bytes), nbytes);
    }
}

/* The record's totals: every copy added up, field by field. */
template <typename R> static inline void orv_stat_read(orv_stat_set<R> *set, R *out)
{
    constexpr size_t count = sizeof(R) / sizeof(orv_uint64_t);
    auto load = [](const orv_stat_copy<R> &copy, size_t i) {
        return std::atomic_ref<orv_uint64_t>(((orv_uint64_t *)&copy.rec)[i]).load(std::memory_order_relaxed);
    };
    orv_uint64_t *to = (orv_uint64_t *)out;
    for (size_t i = 0; i < count; i++)
        to[i] = load(set->shared, i);
    const int used = orv_thread_slots_used();
    for (int s = 0; s < used && s < ORV_THREAD_SLOTS; s++)
        for (size_t i = 0; i < count; i++)
            to[i] += load(set->slots[s], i);
}

/* Zeroes every copy of the record. */
template <typename R> static inline void orv_stat_zero(orv_stat_set<R> *set)
{
    constexpr size_t count = sizeof(R) / sizeof(orv_uint64_t);
    auto zero = [](orv_stat_copy<R> &copy) {
        for (size_t i = 0; i < count; i++)
            std::atomic_ref<orv_uint64_t>(((orv_uint64_t *)&copy.rec)[i]).store(0, std::memory_order_relaxed);
    };
    zero(set->shared);
    for (orv_stat_copy<R> &copy : set->slots)
        zero(copy);
}
