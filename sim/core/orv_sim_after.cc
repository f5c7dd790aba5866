/*
 * The host after the outermost run: the process goes on once the run has
 * ended (a test binary's exit handlers stop layers whose locks the run
 * made), but no fiber will ever run again. So:
 *   - the simulation's locks are taken and released on the calling thread
 *     (one lock of this file serialises the callers); a lock some fiber of
 *     the run still holds can never be had, and ends the process with a
 *     message naming the holder;
 *   - a wait with a deadline times out at once (virtual time stays where
 *     the run ended, and nothing could signal), a wait without one ends the
 *     process; signals wake nobody;
 *   - records of the real host (made before any run) go to the real host;
 *     new records are the simulation's;
 *   - no task can be started.
 */
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sim/core/orv_sim_internal.h"

namespace orv_sim {

namespace {

std::recursive_mutex after_lock;
uint64_t after_now;
uint64_t after_next_id = uint64_t{1} << 48;
orv_sim_xoshiro_t after_rng;
/* Stands for whoever holds a lock after the run. */
fiber after_holder;

const orv_sim_host_ops_t &real = orv_sim_host_real;

bool is_sim(const orv_sim_host_lock_t *l)
{
    return reinterpret_cast<const sim_lock *>(l)->magic == kLockMagic;
}

bool is_sim(const orv_sim_host_cond_t *c)
{
    return reinterpret_cast<const sim_cond *>(c)->magic == kCondMagic;
}

sim_lock *as_lock(orv_sim_host_lock_t *l)
{
    return reinterpret_cast<sim_lock *>(l);
}

[[noreturn]] void after_fault(const char *what, const sim_lock *l, const char *file, int line)
{
    std::fprintf(stderr, "sim: after the run: %s (lock '%s' #%" PRIu64 ") at %s:%d", what,
                 l != nullptr && l->name != nullptr ? l->name : "?", l != nullptr ? l->id : 0, file ? file : "?",
                 line);
    if (l != nullptr && l->owner != nullptr && l->owner != &after_holder)
        std::fprintf(stderr, "; held by fiber %" PRIu64 " '%s' (taken at %s:%d), which the run left", l->owner->id,
                     l->owner->name.c_str(), l->site.file ? l->site.file : "?", l->site.line);
    std::fprintf(stderr, "\n");
    std::abort();
}

uint64_t after_now_ns()
{
    return after_now;
}

uint64_t after_wall_ns()
{
    return kWallStartNs + after_now;
}

void after_sleep_until(uint64_t) {}

orv_sim_host_task_t *after_task_start(orv_sim_host_task_fn_t, void *, const char *, size_t)
{
    return nullptr;
}

void after_task_join(orv_sim_host_task_t *)
{
    after_fault("a join (no task can end after the run)", nullptr, nullptr, 0);
}

void after_task_detach(orv_sim_host_task_t *) {}

uint64_t after_task_self()
{
    return UINT64_MAX;
}

void after_yield() {}

orv_sim_host_lock_t *after_lock_create(const char *name)
{
    std::lock_guard<std::recursive_mutex> g(after_lock);
    auto *l = new_record<sim_lock>(0, after_next_id++, name);
    l->cls = -1;
    return reinterpret_cast<orv_sim_host_lock_t *>(l);
}

void after_lock_destroy(orv_sim_host_lock_t *lock)
{
    if (!is_sim(lock))
        return real.lock_destroy(lock);
    std::lock_guard<std::recursive_mutex> g(after_lock);
    if (as_lock(lock)->owner != nullptr)
        after_fault("destroying a held lock", as_lock(lock), nullptr, 0);
    delete as_lock(lock);
}

bool after_trylock(orv_sim_host_lock_t *lock, const char *file, int line)
{
    if (!is_sim(lock))
        return real.trylock(lock, file, line);
    std::lock_guard<std::recursive_mutex> g(after_lock);
    sim_lock *l = as_lock(lock);
    if (l->owner != nullptr)
        return false;
    l->owner = &after_holder;
    l->site = {file, line};
    return true;
}

void after_lock_op(orv_sim_host_lock_t *lock, const char *file, int line)
{
    if (!is_sim(lock))
        return real.lock(lock, file, line);
    if (!after_trylock(lock, file, line))
        after_fault(as_lock(lock)->owner == &after_holder ? "a lock taken again" : "a lock that can never be had",
                    as_lock(lock), file, line);
}

void after_unlock(orv_sim_host_lock_t *lock, const char *file, int line)
{
    if (!is_sim(lock))
        return real.unlock(lock, file, line);
    std::lock_guard<std::recursive_mutex> g(after_lock);
    sim_lock *l = as_lock(lock);
    if (l->owner != &after_holder)
        after_fault("an unlock of a lock not held", l, file, line);
    l->owner = nullptr;
}

orv_sim_host_cond_t *after_cond_create(const char *name)
{
    std::lock_guard<std::recursive_mutex> g(after_lock);
    auto *c = new_record<sim_cond>(0, after_next_id++, name);
    return reinterpret_cast<orv_sim_host_cond_t *>(c);
}

void after_cond_destroy(orv_sim_host_cond_t *cond)
{
    if (!is_sim(cond))
        return real.cond_destroy(cond);
    delete reinterpret_cast<sim_cond *>(cond);
}

bool after_cond_wait_until(orv_sim_host_cond_t *cond, orv_sim_host_lock_t *lock, uint64_t deadline,
                           const char *file, int line)
{
    if (!is_sim(cond))
        return real.cond_wait_until(cond, lock, deadline, file, line);
    if (deadline == 0)
        after_fault("a wait nothing can end", as_lock(lock), file, line);
    after_unlock(lock, file, line);
    after_lock_op(lock, file, line);
    return false;
}

void after_cond_signal(orv_sim_host_cond_t *cond)
{
    if (!is_sim(cond))
        real.cond_signal(cond);
}

void after_cond_broadcast(orv_sim_host_cond_t *cond)
{
    if (!is_sim(cond))
        real.cond_broadcast(cond);
}

uint64_t after_random(const char *)
{
    std::lock_guard<std::recursive_mutex> g(after_lock);
    return orv_sim_xoshiro_next(&after_rng);
}

void after_note(const char *, uint64_t, uint64_t) {}

void after_task_local(void *, const void *, size_t) {}

const orv_sim_host_ops_t after_ops = {
    "sim",
    after_now_ns,
    after_wall_ns,
    after_sleep_until,
    after_task_start,
    after_task_join,
    after_task_detach,
    after_task_self,
    after_yield,
    after_lock_create,
    after_lock_destroy,
    after_lock_op,
    after_trylock,
    after_unlock,
    after_cond_create,
    after_cond_destroy,
    after_cond_wait_until,
    after_cond_signal,
    after_cond_broadcast,
    after_random,
    after_note,
    after_task_local,
    sim_mem_alloc,
    sim_mem_alloc_zero,
    sim_mem_free,
    sim_mem_info,
    nullptr, /* word_wait: tasks sleep on a lock and condition */
    nullptr,
    nullptr, /* processor: the tasks share one thread */
};

} // namespace

const orv_sim_host_ops_t *after_host(uint64_t final_now, uint64_t seed)
{
    std::lock_guard<std::recursive_mutex> g(after_lock);
    after_now = final_now;
    orv_sim_xoshiro_seed(&after_rng, orv_sim_stream_seed(seed, "after"));
    after_holder.id = UINT64_MAX;
    after_holder.name = "after the run";
    return &after_ops;
}

} // namespace orv_sim
