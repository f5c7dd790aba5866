/*
 * The simulation platform's host records: locks and conditions published
 * in the seam's storage, the platform's private wait queues and its fault
 * report. The in-memory network uses them too, so they link without the
 * rest of the platform (beside the kernel stand-in's module build).
 */
#include <cstdio>

#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "sim/platform/orv_sim_platform.h"

/* ---- records in the seam's storage ------------------------------------------ */

template <typename R, typename Create, typename Destroy>
static R *orv_sim_record(std::atomic<R *> *slot, Create create, Destroy destroy)
{
    R *rec = slot->load(std::memory_order_acquire);
    if (rec != nullptr)
        return rec;
    R *made = create();
    if (made == nullptr)
        return nullptr;
    if (slot->compare_exchange_strong(rec, made, std::memory_order_acq_rel))
        return made;
    destroy(made); /* another task published its record first */
    return rec;
}

orv_sim_host_lock_t *orv_sim_lock_record_made(std::atomic<orv_sim_host_lock_t *> *slot, const char *name)
{
    const orv_sim_host_ops_t *h = orv_sim_h();
    return orv_sim_record(slot, [&] { return h->lock_create(name); }, [&](orv_sim_host_lock_t *l) {
        h->lock_destroy(l);
    });
}

orv_sim_host_cond_t *orv_sim_cond_record_made(std::atomic<orv_sim_host_cond_t *> *slot, const char *name)
{
    const orv_sim_host_ops_t *h = orv_sim_h();
    return orv_sim_record(slot, [&] { return h->cond_create(name); }, [&](orv_sim_host_cond_t *c) {
        h->cond_destroy(c);
    });
}

void orv_sim_platform_fault(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d sim platform: %s\n", file ? file : "?", line, what);
    std::fflush(stderr);
    orv_sys_panic(file, line, what);
    __builtin_unreachable();
}

orv_uint64_t orv_sim_now_ns(void) { return orv_sim_h()->now_ns(); }

void _orv_sim_waitq_lock(orv_sim_waitq_t *q, const char *file, int line)
{
    orv_sim_host_lock_t *l = orv_sim_lock_record(&q->lock, q->name);
    if (l == nullptr)
        orv_sim_platform_fault("no host record for a platform lock", file, line);
    orv_sim_h()->lock(l, file, line);
}

void _orv_sim_waitq_unlock(orv_sim_waitq_t *q, const char *file, int line)
{
    orv_sim_h()->unlock(q->lock.load(std::memory_order_acquire), file, line);
}

bool _orv_sim_waitq_wait(orv_sim_waitq_t *q, orv_uint64_t deadline_ns, const char *file, int line)
{
    orv_sim_host_cond_t *c = orv_sim_cond_record(&q->cond, q->name);
    if (c == nullptr)
        orv_sim_platform_fault("no host record for a platform condition", file, line);
    return orv_sim_h()->cond_wait_until(c, q->lock.load(std::memory_order_acquire), deadline_ns, file, line);
}

void orv_sim_waitq_broadcast(orv_sim_waitq_t *q)
{
    orv_sim_host_cond_t *c = orv_sim_cond_record(&q->cond, q->name);
    if (c != nullptr)
        orv_sim_h()->cond_broadcast(c);
}

