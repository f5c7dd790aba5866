/*
 * What the simulation platform's files share: the host they run on and the
 * host records kept in the seam's opaque lock storage.
 *
 * A lock or condition of the seam is storage the library owns (all-zero is
 * a free lock, so static locks need no initialiser); the first use creates
 * the host's record and publishes its address there by compare-and-swap,
 * so two tasks racing to the first use agree on one record.
 */
#pragma once

#include <atomic>
#include <cstdint>

#include "common/orv_types.h"
#include "sim/core/orv_sim_host.h"

static inline const orv_sim_host_ops_t *orv_sim_h(void) { return orv_sim_host(); }

/* The host record of a lock in the seam's storage, created on first use;
 * name is kept for reports. Null only when the host cannot create one.
 * Inline up to the published record, there at nearly every call. */
orv_sim_host_lock_t *orv_sim_lock_record_made(std::atomic<orv_sim_host_lock_t *> *slot, const char *name);
orv_sim_host_cond_t *orv_sim_cond_record_made(std::atomic<orv_sim_host_cond_t *> *slot, const char *name);
static inline orv_sim_host_lock_t *orv_sim_lock_record(std::atomic<orv_sim_host_lock_t *> *slot, const char *name)
{
    orv_sim_host_lock_t *rec = slot->load(std::memory_order_acquire);
    return rec != nullptr ? rec : orv_sim_lock_record_made(slot, name);
}
static inline orv_sim_host_cond_t *orv_sim_cond_record(std::atomic<orv_sim_host_cond_t *> *slot, const char *name)
{
    orv_sim_host_cond_t *rec = slot->load(std::memory_order_acquire);
    return rec != nullptr ? rec : orv_sim_cond_record_made(slot, name);
}

/* [[noreturn]]: the host could not create a record for a lock in use. */
[[noreturn]] void orv_sim_platform_fault(const char *what, const char *file, int line);

/* Monotonic and wall time of the host as timespecs. */
orv_uint64_t orv_sim_now_ns(void);

/* A private lock and condition of the platform (for once blocks, the
 * timeout thread's wake-up and the in-memory network), created on first
 * use and kept for the life of the process. */
typedef struct orv_sim_waitq_s {
    std::atomic<orv_sim_host_lock_t *> lock;
    std::atomic<orv_sim_host_cond_t *> cond;
    const char *name;
} orv_sim_waitq_t;

void _orv_sim_waitq_lock(orv_sim_waitq_t *q, const char *file, int line);
void _orv_sim_waitq_unlock(orv_sim_waitq_t *q, const char *file, int line);
/* Lock held; false when deadline_ns (0: none) passed first. */
bool _orv_sim_waitq_wait(orv_sim_waitq_t *q, orv_uint64_t deadline_ns, const char *file, int line);
void orv_sim_waitq_broadcast(orv_sim_waitq_t *q);
#define orv_sim_waitq_lock(q) _orv_sim_waitq_lock((q), ORV_FILE_LINE)
#define orv_sim_waitq_unlock(q) _orv_sim_waitq_unlock((q), ORV_FILE_LINE)
#define orv_sim_waitq_wait(q, d) _orv_sim_waitq_wait((q), (d), ORV_FILE_LINE)
