/*
 * Memory reclaim: the registry of reclaim callbacks (one circular ring per
 * type, each headed by a placeholder), the reclaim pass that asks them for
 * memory with amounts growing with each try, and the protocol that keeps a
 * callback from being removed while a pass may call it.
 *
 * Invariants:
 * - The reclaim lock guards the rings and the counters of running passes
 *   and removals. It is released around every callback, so no lock of the
 *   memory module is held while a callback runs; it may be held while the
 *   count lock is taken, never the other way round.
 * - A removal waits until no pass runs; a pass waits while a removal runs
 *   or waits. So a callback is never removed while a pass may call it.
 * - A thread never runs a pass inside its own pass (per-thread mark).
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem_internal.h"

static orv_spinlock_t orv_mem_reclaim_spinlock;
static orv_mem_reclaim_ent_t orv_mem_reclaim_cb_rings[ORV_MEM_RECLAIM_TYPE_COUNT];
static int orv_mem_reclaiming;
static int orv_mem_reclaim_removing;
static int orv_mem_reclaim_removing_pend;
const char *orv_mem_reclaim_lock_file;
int orv_mem_reclaim_lock_line;
static orv_thread_data_key_t orv_mem_reclaim_key;
static orv_bool_t orv_mem_reclaim_key_usable = ORV_FALSE;

/* Where a reclaim event would be traced (the trace facility's common
 * internal events); kept as the one seam for it. */
static inline void orv_mem_reclaim_trace(int, size_t, int) {}

static void orv_mem_reclaim_lock(const char *file, int line)
{
    orv_spinlock_lock(&orv_mem_reclaim_spinlock);
    orv_mem_reclaim_lock_file = file;
    orv_mem_reclaim_lock_line = line;
}

static void orv_mem_reclaim_unlock(void)
{
    orv_mem_reclaim_lock_file = nullptr;
    orv_mem_reclaim_lock_line = -orv_mem_reclaim_lock_line;
    orv_spinlock_unlock(&orv_mem_reclaim_spinlock);
}

static void orv_mem_reclaim_sleep_us(orv_uint32_t us)
{
    orv_sys_thread_yield();
    orv_timespec_t span = {0, us * 1000};
    orv_sys_ts_delay(&span, ORV_FALSE);
    orv_sys_thread_yield();
}

orv_status_t orv_mem_reclaim_init(void)
{
    orv_mem_reclaiming = 0;
    orv_mem_reclaim_removing = 0;
    orv_mem_reclaim_removing_pend = 0;
    orv_status_t status = orv_spinlock_init(&orv_mem_reclaim_spinlock);
    if (status != ORV_OK)
        return status;
    for (auto &ring : orv_mem_reclaim_cb_rings) {
        memset(&ring, 0, sizeof(ring));
        ring.type = ORV_MEM_RECLAIM_TYPE_BOGUS;
        ring.name = "orv_mem_reclaim_cb_ring placeholder";
        ring.next = ring.prev = &ring;
    }
    return ORV_OK;
}

void orv_mem_reclaim_shutdown(void) { orv_spinlock_destroy(&orv_mem_reclaim_spinlock); }

orv_status_t orv_mem_reclaim_key_init(void)
{
    orv_status_t status = orv_thread_data_key_create(&orv_mem_reclaim_key);
    if (status == ORV_OK)
        orv_mem_reclaim_key_usable = ORV_TRUE;
    return status;
}

void orv_mem_reclaim_key_shutdown(void)
{
    if (!orv_mem_reclaim_key_usable)
        return;
    orv_mem_reclaim_key_usable = ORV_FALSE;
    orv_thread_data_key_delete(orv_mem_reclaim_key);
}

static void orv_mem_reclaim_unlink(orv_mem_reclaim_ent_t *ent)
{
    ent->prev->next = ent->next;
    ent->next->prev = ent->prev;
    ent->next = ent->prev = nullptr;
}

int orv_mem_reclaim_removals_waiting(void)
{
    orv_mem_reclaim_lock(ORV_FILE_LINE);
    int waiting = orv_mem_reclaim_removing_pend;
    orv_mem_reclaim_unlock();
    return waiting;
}

/* Reclaim lock held. */
static orv_mem_reclaim_ent_t *orv_mem_reclaim_find(orv_mem_reclaim_proc_t proc, void *arg)
{
    for (int t = ORV_MEM_RECLAIM_TYPE_FREELIST; t < ORV_MEM_RECLAIM_TYPE_COUNT; t++) {
        orv_mem_reclaim_ent_t *ring = &orv_mem_reclaim_cb_rings[t];
        for (orv_mem_reclaim_ent_t *e = ring->next; e != ring; e = e->next)
            if (e->proc == proc && e->arg == arg)
                return e;
    }
    return nullptr;
}

orv_status_t _orv_mem_add_reclaim_cb(orv_mem_reclaim_type_t type, orv_mem_reclaim_proc_t proc, void *arg,
                                     const char *file, int line, const char *name)
{
    if (!orv_mem_initted)
        return ORV_E_NOT_INITTED;
    auto *ent = (orv_mem_reclaim_ent_t *)orv_malloc_proc_site(sizeof(orv_mem_reclaim_ent_t), ORV_TRUE,
                                                              ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    if (ent == nullptr)
        return ORV_E_NOMEM;
    *ent = {type, proc, arg, file, line, name, nullptr, nullptr};

    const char *refusal = nullptr;
    orv_status_t status = ORV_OK;
    orv_mem_reclaim_lock(ORV_FILE_LINE);
    if (type <= ORV_MEM_RECLAIM_TYPE_BOGUS || type >= ORV_MEM_RECLAIM_TYPE_COUNT) {
        refusal = "orvfs: attempt to add a mem_reclaim callback with bad type=%d at %s:%d\n";
        status = ORV_E_INVAL;
    } else if (orv_mem_reclaim_find(proc, arg) != nullptr) {
        refusal = "orvfs: attempt to add duplicate mem_reclaim callback at %s:%d\n";
        status = ORV_E_EXISTS;
    } else if (type == ORV_MEM_RECLAIM_TYPE_FREELIST &&
               orv_mem_reclaim_cb_rings[type].next != &orv_mem_reclaim_cb_rings[type]) {
        refusal = "orvfs: attempt to add duplicate FREELIST mem_reclaim callback at %s:%d\n";
        status = ORV_E_EXISTS;
    } else {
        orv_mem_reclaim_ent_t *ring = &orv_mem_reclaim_cb_rings[type];
        ent->next = ring;
        ent->prev = ring->prev;
        ring->prev->next = ent;
        ring->prev = ent;
    }
    orv_mem_reclaim_unlock();
    if (status == ORV_OK)
        return ORV_OK;
    if (status == ORV_E_INVAL)
        orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags, refusal, (int)type, file, line);
    else
        orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags, refusal, file, line);
    orv_free_proc_site(ent, sizeof(*ent), ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    return status;
}

void _orv_mem_remove_reclaim_cb(orv_mem_reclaim_proc_t proc, void *arg, const char *file, int line,
                                const char *name)
{
    if (!orv_mem_initted)
        _orv_panic(file, line, "attempt to perform memory operation without initializing common library");
    orv_mem_reclaim_lock(ORV_FILE_LINE);
    orv_mem_reclaim_removing_pend++;
    while (orv_mem_reclaiming != 0) {
        orv_mem_reclaim_unlock();
        orv_mem_reclaim_sleep_us(500);
        orv_mem_reclaim_lock(ORV_FILE_LINE);
    }
    orv_mem_reclaim_removing_pend--;
    orv_mem_reclaim_removing++;
    orv_mem_reclaim_ent_t *ent = orv_mem_reclaim_find(proc, arg);
    if (ent != nullptr)
        orv_mem_reclaim_unlink(ent);
    orv_mem_reclaim_removing--;
    orv_mem_reclaim_unlock();
    if (ent == nullptr) {
        orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags,
                "memory subsystem saw attempt to remove bogus reclaim callback %s at %s:%d\n", name, file, line);
        return;
    }
    orv_free_proc_site(ent, sizeof(*ent), ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
}

void orv_mem_reclaim_remove_all(void)
{
    orv_mem_reclaim_lock(ORV_FILE_LINE);
    ORV_ASSERT(orv_mem_reclaiming == 0);
    for (int t = ORV_MEM_RECLAIM_TYPE_FREELIST; t < ORV_MEM_RECLAIM_TYPE_COUNT; t++) {
        orv_mem_reclaim_ent_t *ring = &orv_mem_reclaim_cb_rings[t];
        while (ring->next != ring) {
            orv_mem_reclaim_ent_t *ent = ring->next;
            orv_mem_reclaim_unlink(ent);
            orv_mem_reclaim_unlock();
            orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags,
                    "orv_mem: reclaim callback %s (type %d) from %s:%d never unregistered\n", ent->name, t, ent->file,
                    ent->line);
            orv_free_proc_site(ent, sizeof(*ent), ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, ORV_FILE_LINE);
            orv_mem_reclaim_lock(ORV_FILE_LINE);
        }
    }
    orv_mem_reclaim_unlock();
}

/* Reclaim lock held, a pass running; the lock is released around each
 * callback. */
static size_t orv_mem_reclaim_from_ring(int type, size_t amount, bool call_unconditionally, int ntry)
{
    orv_mem_reclaim_ent_t *ring = &orv_mem_reclaim_cb_rings[type];
    if (ring->next == ring || (amount == 0 && !call_unconditionally))
        return 0;
    size_t total = 0, remain = amount;
    /* Removals wait for this pass, so the ring cannot change under us. */
    for (orv_mem_reclaim_ent_t *e = ring->next; e != ring; e = e->next) {
        orv_mem_reclaim_trace(3, remain, ntry);
        orv_mem_reclaim_unlock();
        size_t got = e->proc(e->arg, remain, ntry);
        orv_mem_reclaim_lock(ORV_FILE_LINE);
        orv_mem_reclaim_trace(4, remain, ntry);
        total += got;
        remain = got >= remain ? 0 : remain - got;
    }
    return total;
}

size_t orv_mem_reclaim_memory_ret(size_t reclaim_target, int ntry)
{
    ORV_ASSERT(orv_mem_initted);
    orv_mem_reclaim_trace(1, reclaim_target, ntry);
    /* The thread's own mark is looked at before waiting for removals: a
     * thread inside its pass that waited here would wait for a removal
     * that waits for that pass. */
    void *mark = nullptr;
    if (!orv_mem_reclaim_key_usable || orv_thread_data_get(orv_mem_reclaim_key, &mark) == ORV_OK) {
        orv_mem_reclaim_trace(2, reclaim_target, ntry);
        return 0;
    }
    orv_mem_reclaim_lock(ORV_FILE_LINE);
    while (orv_mem_reclaim_removing != 0 || orv_mem_reclaim_removing_pend != 0) {
        orv_mem_reclaim_unlock();
        orv_mem_reclaim_sleep_us(50);
        orv_mem_reclaim_lock(ORV_FILE_LINE);
    }
    orv_status_t status = orv_thread_data_set(orv_mem_reclaim_key, (void *)1);
    if (status != ORV_OK) {
        orv_mem_reclaim_unlock();
        orv_mem_reclaim_trace(8, status, ntry);
        return 0;
    }
    orv_mem_reclaiming++;

    size_t scaled;
    orv_spinlock_lock(&orv_mem_count_alloc_spinlock);
    if (ntry <= 1) {
        orv_mem_simple_stats.mem_reclaims_1++;
        scaled = reclaim_target;
    } else if (ntry == 2) {
        orv_mem_simple_stats.mem_reclaims_2++;
        scaled = reclaim_target * 2;
    } else if (ntry == 3) {
        orv_mem_simple_stats.mem_reclaims_3++;
        scaled = reclaim_target * 4;
    } else if (ntry == 4) {
        orv_mem_simple_stats.mem_reclaims_4++;
        scaled = reclaim_target * 8;
    } else {
        orv_mem_simple_stats.mem_reclaims_5++;
        scaled = 0;
    }
    orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);

    size_t capped = reclaim_target + (size_t)orv_mem_reclaim_extra_cap.load(std::memory_order_relaxed);
    size_t amount = capped < scaled ? capped : scaled;
    bool unconditional = ntry >= 5;
    size_t total = 0;
    if (amount != 0 || unconditional) {
        size_t got = orv_mem_reclaim_from_ring(ORV_MEM_RECLAIM_TYPE_FREELIST, amount, unconditional, ntry);
        total += got;
        if (got < amount || unconditional)
            total += orv_mem_reclaim_from_ring(ORV_MEM_RECLAIM_TYPE_OTHER, got >= amount ? 0 : amount - got,
                                               unconditional, ntry);
    }
    if (ntry <= 1)
        total += orv_mem_reclaim_from_ring(ORV_MEM_RECLAIM_TYPE_NOTIFY_INITIAL, 0, true, ntry);
    if (unconditional)
        total += orv_mem_reclaim_from_ring(ORV_MEM_RECLAIM_TYPE_NOTIFY_ALL, 0, true, ntry);

    status = orv_thread_data_set(orv_mem_reclaim_key, nullptr);
    orv_mem_reclaiming--;
    orv_mem_reclaim_unlock();
    if (status != ORV_OK)
        orv_mem_reclaim_trace(8, status, ntry);
    orv_mem_reclaim_trace(2, reclaim_target, ntry);
    return total;
}
