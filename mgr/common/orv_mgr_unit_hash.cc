/*
 * The per-type unit tables (see the header). A bucket's chain is used
 * only while its three slots are full, so a removal from a slot refills
 * it: from the chain when there is one, else from the third slot, which
 * keeps the occupied slots in front.
 */
#include "mgr/common/orv_mgr_unit_hash.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_trace.h"
#include "mgr/common/orv_mgr_lock.h"

orv_mgr_unit_hash_table_t *orv_mgr_unit_hash_tables[ORV_MGR_TYPE_COUNT];

static orv_uint32_t orv_mgr_unit_hash_buckets_of(orv_mgr_type_t type)
{
    switch (type) {
    case 2:
    case 4:
    case 8:
    case 25:
    case 30:
        return 13;
    default:
        return 1;
    }
}

static orv_mgr_unit_hash_bucket_t *orv_mgr_unit_hash_bucket(orv_mgr_id_t id)
{
    orv_mgr_unit_hash_table_t *t = orv_mgr_unit_hash_tables[orv_mgr_id_to_type(id)];
    return &t->buckets[(id ^ (id >> 32)) % t->n_buckets];
}

void orv_mgr_unit_hash_insert(orv_mgr_unit_t *mgr_unit)
{
    ORV_ASSERT(!(mgr_unit->flags & 0x0002));
    mgr_unit->hash_prev = nullptr;
    mgr_unit->hash_next = nullptr;
    orv_mgr_unit_hash_bucket_t *b = orv_mgr_unit_hash_bucket(mgr_unit->mgr_id);
    orv_mgr_unit_hash_slot_t *free_slot = nullptr;
    for (auto &s : b->slots)
        if (s.unit == nullptr) {
            free_slot = &s;
            break;
        }
    if (free_slot) {
        free_slot->unit = mgr_unit;
        free_slot->mgr_id = mgr_unit->mgr_id;
    } else {
        mgr_unit->hash_next = b->chain;
        if (b->chain)
            b->chain->hash_prev = mgr_unit;
        b->chain = mgr_unit;
    }
    mgr_unit->flags |= ORV_MGR_UNIT_F_HASHED;
}

static void orv_mgr_unit_hash_unlink(orv_mgr_unit_hash_bucket_t *b, orv_mgr_unit_t *u)
{
    if (u->hash_prev)
        u->hash_prev->hash_next = u->hash_next;
    else
        b->chain = u->hash_next;
    if (u->hash_next)
        u->hash_next->hash_prev = u->hash_prev;
    u->hash_prev = nullptr;
    u->hash_next = nullptr;
}

void orv_mgr_unit_hash_remove(orv_mgr_unit_t *mgr_unit)
{
    ORV_ASSERT(mgr_unit->flags & 0x0002);
    orv_mgr_unit_hash_bucket_t *b = orv_mgr_unit_hash_bucket(mgr_unit->mgr_id);
    if (b->cache.unit == mgr_unit || b->cache.mgr_id == mgr_unit->mgr_id)
        b->cache = {};
    orv_mgr_unit_hash_slot_t *slot = nullptr;
    for (auto &s : b->slots)
        if (s.unit == mgr_unit)
            slot = &s;
    if (slot) {
        *slot = {};
        orv_mgr_unit_t *refill = b->chain;
        if (refill) {
            orv_mgr_unit_hash_unlink(b, refill);
        } else if (slot != &b->slots[2] && b->slots[2].unit) {
            refill = b->slots[2].unit;
            b->slots[2] = {};
        }
        if (refill) {
            refill->flags &= ~ORV_MGR_UNIT_F_HASHED;
            orv_mgr_unit_hash_insert(refill);
        }
    } else {
        orv_mgr_unit_hash_unlink(b, mgr_unit);
    }
    mgr_unit->flags &= ~ORV_MGR_UNIT_F_HASHED;
    mgr_unit->hash_prev = nullptr;
    mgr_unit->hash_next = nullptr;
}

orv_mgr_unit_t *orv_mgr_unit_hash_find(orv_mgr_id_t mgr_id)
{
    orv_mgr_type_t type = orv_mgr_id_to_type(mgr_id);
    if (type < 1 || type > ORV_MGR_TYPE_MAX)
        return nullptr;
    orv_mgr_unit_hash_bucket_t *b = orv_mgr_unit_hash_bucket(mgr_id);
    if (b->cache.unit && b->cache.mgr_id == mgr_id)
        return b->cache.unit;
    orv_mgr_unit_t *hit = nullptr;
    for (auto &s : b->slots)
        if (s.unit && s.mgr_id == mgr_id) {
            hit = s.unit;
            break;
        }
    for (orv_mgr_unit_t *u = b->chain; !hit && u; u = u->hash_next)
        if (u->mgr_id == mgr_id)
            hit = u;
    if (hit) {
        b->cache.unit = hit;
        b->cache.mgr_id = mgr_id;
    }
    return hit;
}

int orv_mgr_unit_hash_walk(orv_mgr_type_t type, orv_mgr_unit_hash_walk_proc_t proc, void *user_data)
{
    ORV_ASSERT(type <= ORV_MGR_TYPE_MAX);
    orv_mgr_unit_hash_table_t *t = orv_mgr_unit_hash_tables[type];
    for (orv_uint32_t i = 0; i < t->n_buckets; i++) {
        orv_mgr_unit_hash_bucket_t *b = &t->buckets[i];
        for (auto &s : b->slots) {
            int r = s.unit ? proc(type, s.unit, user_data) : 0;
            if (r != 0)
                return r;
        }
        for (orv_mgr_unit_t *u = b->chain, *next; u; u = next) {
            next = u->hash_next; /* the procedure may take the unit out */
            int r = proc(type, u, user_data);
            if (r != 0)
                return r;
        }
    }
    return 0;
}

static int orv_mgr_unit_hash_first_running_proc(orv_mgr_type_t, orv_mgr_unit_t *u, void *out)
{
    if (u->state != ORV_MGR_UNIT_STATE_RUN || (u->flags & ORV_MGR_UNIT_F_BACKUP))
        return 0;
    *(orv_mgr_unit_t **)out = u;
    return 1;
}

orv_mgr_unit_t *orv_mgr_unit_hash_first_running(orv_mgr_type_t type)
{
    orv_mgr_unit_t *found = nullptr;
    orv_mgr_unit_hash_walk(type, orv_mgr_unit_hash_first_running_proc, &found);
    return found;
}

static int orv_mgr_unit_hash_warn_proc(orv_mgr_type_t type, orv_mgr_unit_t *u, void *)
{
    if (u->state == ORV_MGR_UNIT_STATE_RUN)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mgr: deregistering manager type ~hu, manager ~M still in state ~u(%s)\n",
                type, &u->mgr_id, u->state, orv_mgr_unit_state_to_string(u->state));
    return 0;
}

void orv_mgr_unit_hash_warn_running(orv_mgr_type_t type)
{
    orv_mgr_type_lock_here(type);
    orv_mgr_unit_hash_walk(type, orv_mgr_unit_hash_warn_proc, nullptr);
    orv_mgr_type_unlock_here(type);
}

static int orv_mgr_unit_hash_outstanding_proc(orv_mgr_type_t, orv_mgr_unit_t *u, void *count)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: mgr_unit ~p (manager ~M) not shut down: refcnt %d state %u(%s)\n", u,
            &u->mgr_id, u->refcnt, u->state, orv_mgr_unit_state_to_string(u->state));
    ++*(int *)count;
    return 0;
}

static void orv_mgr_unit_hash_free_table(orv_mgr_type_t type)
{
    orv_mgr_unit_hash_table_t *t = orv_mgr_unit_hash_tables[type];
    orv_mgr_unit_hash_tables[type] = nullptr;
    void *real = t->real_addr;
    size_t size = t->real_size;
    orv_free(real, size, ORV_MEM_POOL_ID__ORV_MAIN);
}

void orv_mgr_unit_hash_shutdown(void *)
{
    int outstanding = 0;
    for (orv_mgr_type_t type = 0; type < ORV_MGR_TYPE_COUNT; type++) {
        if (!orv_mgr_unit_hash_tables[type])
            continue;
        orv_mgr_type_lock_here(type);
        orv_mgr_unit_hash_walk(type, orv_mgr_unit_hash_outstanding_proc, &outstanding);
        orv_mgr_type_unlock_here(type);
    }
    if (outstanding) {
        orv_trace_flush_all();
        orv_panic("mgr: one or more virtual managers outstanding at shutdown");
    }
    for (orv_mgr_type_t type = 0; type < ORV_MGR_TYPE_COUNT; type++) {
        if (!orv_mgr_unit_hash_tables[type])
            continue;
        orv_spinlock_destroy(&orv_mgr_unit_hash_tables[type]->spinlock);
        orv_mgr_unit_hash_free_table(type);
    }
}

orv_status_t orv_mgr_unit_hash_init(orv_shutdown_list_t *sl)
{
    orv_mgr_ops_lock_holder_file = nullptr;
    orv_mgr_ops_lock_holder_line = 0;
    orv_mgr_ops_lock_prev_holder_file = nullptr;
    orv_mgr_ops_lock_prev_holder_line = 0;
    orv_status_t st = orv_mutex_init(&orv_mgr_ops_mutex);
    if (st != ORV_OK || (st = orv_shutdown_mutex(sl, nullptr, &orv_mgr_ops_mutex)) != ORV_OK)
        return st;
    if ((st = orv_mutex_init(&orv_mgr_hash_lock_cond_helper_mutex)) != ORV_OK ||
        (st = orv_shutdown_mutex(sl, nullptr, &orv_mgr_hash_lock_cond_helper_mutex)) != ORV_OK)
        return st;
    if ((st = orv_shutdown_proc(sl, nullptr, orv_mgr_unit_hash_shutdown, nullptr)) != ORV_OK)
        return st;
    for (orv_mgr_type_t type = 0; type < ORV_MGR_TYPE_COUNT; type++) {
        orv_uint32_t n = orv_mgr_unit_hash_buckets_of(type);
        size_t size = sizeof(orv_mgr_unit_hash_table_t) + n * sizeof(orv_mgr_unit_hash_bucket_t);
        void *addr, *real;
        size_t real_size;
        if (orv_malloc_aligned_zero(size, 64, &addr, &real, &real_size) != ORV_OK)
            return ORV_E_NOMEM;
        orv_mgr_unit_hash_table_t *t = (orv_mgr_unit_hash_table_t *)addr;
        t->real_addr = real;
        t->real_size = real_size;
        orv_mgr_unit_hash_table_t *mut = t;
        if ((st = orv_spinlock_init(&mut->spinlock)) != ORV_OK) {
            orv_free(real, real_size, ORV_MEM_POOL_ID__ORV_MAIN);
            return st;
        }
        t->n_buckets = n;
        orv_mgr_unit_hash_tables[type] = t;
    }
    return ORV_OK;
}
