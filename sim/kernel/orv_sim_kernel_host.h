/*
 * The kernel stand-in's own small lock for its tables: a spin on an atomic
 * flag that gives the processor away through the host. Held for a few
 * instructions and never across a call that waits; on the simulation's
 * host, where tasks share one thread, a holder only loses the processor
 * at a host call, so the spin ends as soon as the holder runs again.
 */
#pragma once

#include <stddef.h>

#include <atomic>
#include <vector>

struct orv_sim_leaf_lock {
    std::atomic<bool> held{false};
    void lock();
    void unlock() { held.store(false, std::memory_order_release); }
};

struct orv_sim_leaf_guard {
    orv_sim_leaf_lock &l;
    explicit orv_sim_leaf_guard(orv_sim_leaf_lock &lock) : l(lock) { l.lock(); }
    ~orv_sim_leaf_guard() { l.unlock(); }
    orv_sim_leaf_guard(const orv_sim_leaf_guard &) = delete;
    orv_sim_leaf_guard &operator=(const orv_sim_leaf_guard &) = delete;
};

/* A scripted run of errnos that calls take one at a time, first to last; 0
 * once spent. A vector and a read index: a deque of ints, with its range
 * inserts, was a fifth of the stand-in's first unit's code. */
struct orv_sim_fail_queue {
    std::vector<int> errs;
    size_t next = 0;
    void set(const int *first, const int *last)
    {
        errs.assign(first, last);
        next = 0;
    }
    int take(void) { return next < errs.size() ? errs[next++] : 0; }
};
