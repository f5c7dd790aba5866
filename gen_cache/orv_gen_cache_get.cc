/*
 * Getting an entry (find it, or create it and start its load) and the
 * asynchronous load, reload and store of entries through the user's
 * slots, with their completions.
 *
 * Invariants: each running I/O holds one extra entry reference, one cache
 * reference and one count in io_in_progress_cnt, all dropped by its
 * completion; its op
 * handle waits on io_op_wait; io_status is 13500 exactly while an I/O runs
 * (or while a new entry is set up) and never 55 or 13500 after one.
 */
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "gen_cache/orv_gen_cache_internal.h"

static constexpr orv_uint32_t ORV_GEN_CACHE_GET_FLAGS = 0x1f;

/* Takes a new entry apart before it was ever used (mutex held). */
static void orv_gen_cache_ent_take_apart(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent, orv_uint8_t lockstate)
{
    ent->refcnt = 0;
    orv_gen_cache_ent_rw_dyn_clean(ent, lockstate);
    orv_gen_cache_partition_ent_rem_lru(cache->cache_partition, ent);
    orv_gen_cache_policy_free_ent_plru(cache, ent);
    if (cache->freed_proc != nullptr)
        cache->freed_proc(cache);
}

/* Completes an I/O that failed to start (mutex held on entry, released
 * on return), fires its waiters and drops the I/O's cache reference (the
 * caller holds one of its own). */
static void orv_gen_cache_io_failed_to_start(orv_gen_cache_ent_t *ent, orv_status_t rc, orv_uint32_t clear)
{
    orv_gen_cache_t *cache = ent->cache;
    orv_gen_cache_call_dyn_size_update(ent);
    orv_gen_cache_io_done(cache);
    ent->flags &= ~clear;
    ent->io_status = rc;
    orv_gen_cache_op_handle_t *w;
    orv_gen_cache_ent_rw_iodone_prep(ent, &w);
    orv_gen_cache_partition_unlock_by_partition(cache->cache_partition);
    orv_gen_cache_ent_rw_iodone_fire(ent, &w, rc);
    orv_gen_cache_release_deferred(cache);
}

/* The lock attempt of a get that found its entry (mutex held): *ls_p
 * becomes 0 when the entry is busy for arg or its lock is not free; a
 * status other than 0 and 13120 gave the get's reference back. */
static inline orv_status_t orv_gen_cache_get_lock(orv_gen_cache_ent_t *ent, void *arg, orv_uint32_t lock_flags,
                                                  orv_uint8_t *ls_p)
{
    if (*ls_p == 0)
        return ORV_OK;
    if (orv_gen_cache_ent_busy_for(ent, arg)) {
        *ls_p = 0;
        return ORV_OK;
    }
    orv_status_t rc = orv_gen_cache_ent_lock_try_held(ent, arg, lock_flags);
    if (rc == ORV_GEN_CACHE_ERR_WOULD_BLOCK) {
        *ls_p = 0;
        return ORV_OK;
    }
    if (rc != ORV_OK && rc != ORV_GEN_CACHE_ERR_CALLER_RELOAD)
        _orv_gen_cache_ent_release(ent, ORV_TRUE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE);
    return rc;
}

/* The hit of a get that neither inserts nor asks for a long-term lock:
 * the full path's steps for that case (the call counted, the search with
 * its reference, the lock attempt) in one short function. True when
 * answered (mutex released, *res filled, *rc_p its status); false with the
 * mutex held, *rc_p the search's failure (a miss) or 13109 when the cache
 * shuts down, where the full path goes on from there. */
static bool orv_gen_cache_get_hit(orv_gen_cache_t *cache, void *arg, unsigned int lockstate, const void *key,
                                  orv_gen_cache_res_t *res, orv_status_t *rc_p)
{
    orv_gen_cache_partition_t *p = cache->cache_partition;
    orv_gen_cache_partition_lock_by_partition(p);
    /* Statistics and the shutdown, one test for the common cache with
     * neither. */
    if (cache->flags & (ORV_GEN_CACHE_FLAG_STATS | ORV_GEN_CACHE_FLAG_SHUTTING_DOWN)) {
        if (orv_gen_cache_has_stats(cache))
            orv_gen_cache_stats_count_event(cache, &cache->stats.num_gets, cache->magent_stats.get_occurred,
                                            cache->magent_stats.get_count);
        if (cache->flags & ORV_GEN_CACHE_FLAG_SHUTTING_DOWN) {
            *rc_p = ORV_GEN_CACHE_ERR_SHUTTING_DOWN;
            return false;
        }
    }
    orv_gen_cache_ent_t *ent;
    orv_status_t rc = orv_gen_cache_search(cache, key, ORV_FALSE, ORV_TRUE, &ent);
    if (rc != ORV_OK) {
        *rc_p = rc;
        return false;
    }
    orv_uint8_t ls = (orv_uint8_t)lockstate; /* a word across the calls: one register */
    if (ls != 0 && cache->ops->ent_busy == nullptr) {
        /* orv_gen_cache_get_lock without flags or a busy slot: granted when
         * free, else no lock (the shutdown was tested in this hold). */
        if (orv_gen_cache_ent_lock_free(ent))
            ent->flags |= ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_DIRTY;
        else
            ls = 0;
    } else {
        rc = orv_gen_cache_get_lock(ent, arg, 0, &ls);
    }
    orv_gen_cache_partition_unlock_by_partition(p);
    if (rc == ORV_OK)
        *res = {ent, ORV_OK, ls};
    else
        *res = {nullptr, rc, 0};
    *rc_p = rc;
    return true;
}

/* One attempt of a get. searched, when set: orv_gen_cache_get_hit counted
 * the call and holds the mutex, *searched what it found (its search's
 * failure, or 13109). */
static orv_status_t orv_gen_cache_get_attempt(orv_gen_cache_t *cache, orv_uint32_t flags, void *arg, void *arg2,
                                              orv_uint8_t lockstate, const void *key, orv_gen_cache_res_t *res,
                                              const orv_status_t *searched)
{
    orv_gen_cache_partition_t *p = cache->cache_partition;
    if ((flags & ~ORV_GEN_CACHE_GET_FLAGS) || lockstate > 2 || ((flags & ORV_GEN_CACHE_GET_LONGTERM) && lockstate == 0)) {
        if (searched != nullptr)
            orv_gen_cache_partition_unlock_by_partition(p);
        return ORV_E_INVAL;
    }
    orv_bool_t insert = (flags & ORV_GEN_CACHE_GET_INSERT) != 0;
    orv_bool_t sync_fill = (flags & ORV_GEN_CACHE_GET_SYNC_FILL) != 0;
    orv_bool_t stats = orv_gen_cache_has_stats(cache);
    if (searched != nullptr) {
        if (*searched == ORV_GEN_CACHE_ERR_SHUTTING_DOWN) {
            orv_gen_cache_partition_unlock_by_partition(p);
            return ORV_GEN_CACHE_ERR_SHUTTING_DOWN;
        }
    } else if (!orv_gen_cache_enter(cache, &cache->stats.num_gets, cache->magent_stats.get_occurred,
                                    cache->magent_stats.get_count)) {
        return ORV_GEN_CACHE_ERR_SHUTTING_DOWN;
    }
    orv_bool_t no_lru = (flags & ORV_GEN_CACHE_GET_NO_LRU) != 0;
    orv_gen_cache_ent_t *ent = nullptr;
    orv_status_t rc = searched != nullptr ? *searched : orv_gen_cache_search(cache, key, no_lru, !no_lru, &ent);
    orv_bool_t is_new = ORV_FALSE;
    /* A reused failed entry's state, put back when its fill cannot start. */
    orv_status_t reused_status = ORV_OK;
    orv_uint32_t reused_invalid = 0;
    if (rc == ORV_OK) {
        orv_bool_t idle_failure = insert && ent->io_status != ORV_OK && ent->io_status != ORV_GEN_CACHE_IN_PROGRESS &&
                                  !(ent->flags & (ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_LOADING |
                                                  ORV_GEN_CACHE_ENT_STORING));
        if (!idle_failure) {
            orv_uint8_t ls = lockstate;
            orv_uint32_t lf = (insert ? ORV_GEN_CACHE_LOCK_CALLER_RELOAD : 0u) |
                              ((flags & ORV_GEN_CACHE_GET_LONGTERM) ? ORV_GEN_CACHE_LOCK_LONGTERM : 0u);
            rc = orv_gen_cache_get_lock(ent, arg, lf, &ls);
            orv_gen_cache_partition_unlock_by_partition(p);
            if (rc == ORV_OK || rc == ORV_GEN_CACHE_ERR_CALLER_RELOAD)
                *res = {ent, rc, ls};
            return rc;
        }
        /* A failed idle entry is filled again by the inserting caller. */
        reused_status = ent->io_status;
        reused_invalid = ent->flags & ORV_GEN_CACHE_ENT_INVALID;
        ent->flags |= ORV_GEN_CACHE_ENT_INVALID | ORV_GEN_CACHE_ENT_CALLER_LOAD;
        if (lockstate != 0)
            ent->flags |= ORV_GEN_CACHE_ENT_LOCKED;
        ent->io_status = ORV_GEN_CACHE_IN_PROGRESS;
    } else if (rc != ORV_GEN_CACHE_ERR_LOOKUP_MISS) {
        orv_gen_cache_partition_unlock_by_partition(p);
        return rc;
    } else {
        rc = orv_gen_cache_policy_get_ent_plru(cache, !(flags & ORV_GEN_CACHE_GET_NO_ENFORCE), &ent);
        if (rc != ORV_OK) {
            orv_gen_cache_partition_unlock_by_partition(p);
            return rc;
        }
        if (!insert) {
            orv_gen_cache_stats_count_event(cache, &cache->stats.num_misses, cache->magent_stats.miss_occurred,
                                            cache->magent_stats.miss_count);
            lockstate = 0;
            flags &= ~ORV_GEN_CACHE_GET_LONGTERM;
        }
        is_new = ORV_TRUE;
        ent->flags |= ORV_GEN_CACHE_ENT_INVALID;
        if (insert)
            ent->flags |= ORV_GEN_CACHE_ENT_CALLER_LOAD;
        ent->refcnt = 1;
        ent->dyn_size = ent->slab_size = 0;
        ent->rw_lock_wait_list = ent->rw_lock_wait_list_tail = nullptr;
        ent->io_op_wait = nullptr;
        if (lockstate != 0)
            ent->flags |= ORV_GEN_CACHE_ENT_LOCKED;
        ent->io_status = ORV_GEN_CACHE_IN_PROGRESS;
        ent->key = nullptr;
        ent->bucket_prev = ent->bucket_next = nullptr;
        rc = cache->ops->setkey(cache, ent, key, arg, arg2);
        orv_uint32_t bucket = 0;
        if (rc == ORV_OK) {
            GC_ASSERT(ent->key != ((void *)0));
            rc = orv_gen_cache_hash_key(cache, key, &bucket);
        }
        if (rc != ORV_OK) {
            orv_gen_cache_ent_take_apart(cache, ent, lockstate);
            orv_gen_cache_partition_unlock_by_partition(p);
            return rc;
        }
        orv_gen_cache_index_add(cache, ent, bucket);
        orv_gen_cache_partition_ent_ins_lru(p, ent);
    }

    /* A new or reused entry: start its fill. */
    if (flags & ORV_GEN_CACHE_GET_LONGTERM) {
        GC_ASSERT(ent->flags & ORV_GEN_CACHE_ENT_LOCKED);
        ent->flags |= ORV_GEN_CACHE_ENT_LONGTERM;
    }
    orv_gen_cache_op_handle_t *op = nullptr;
    if (!sync_fill && stats) {
        op = orv_gen_cache_op_handle_alloc(ORV_FALSE);
        if (op == nullptr) {
            if (is_new) {
                orv_gen_cache_index_rem(cache, ent);
                orv_gen_cache_ent_take_apart(cache, ent, lockstate);
            } else {
                /* Failed and idle again, as the search found it: with the
                 * status of a running fill left on it, the next get would
                 * take it for a loaded entry. */
                ent->flags &= ~(ORV_GEN_CACHE_ENT_CALLER_LOAD | ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_LONGTERM |
                                ORV_GEN_CACHE_ENT_INVALID);
                ent->flags |= reused_invalid;
                ent->io_status = reused_status;
                _orv_gen_cache_ent_release(ent, ORV_TRUE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE);
            }
            orv_gen_cache_partition_unlock_by_partition(p);
            return ORV_GEN_CACHE_ERR_NOMEM_NO_RECLAIM;
        }
        op->is_store = op->is_reload = ORV_FALSE;
        orv_gen_cache_op_handle_time(cache, op, insert ? &cache->stats.insert_io : &cache->stats.load_io,
                                     insert ? &cache->magent_stats.insert_io : &cache->magent_stats.load_io);
    }
    ent->flags &= ~ORV_GEN_CACHE_ENT_INVALID;
    ORV_GEN_CACHE_TRACE(cache, ORV_GEN_CACHE_TRACE_STATE, 19, orv_gen_cache_trace_fmt({2, 5}), cache->cache_id, ent);
    if (!sync_fill)
        ent->flags |= ORV_GEN_CACHE_ENT_LOADING | (insert ? ORV_GEN_CACHE_ENT_CALLER_LOAD : 0u);
    ent->io_op_wait = op;
    if (ent->refcnt <= 0) {
        orv_gen_cache_partition_unlock_by_partition(p);
        return ORV_GEN_CACHE_ERR_INVALID_ENT;
    }
    if (sync_fill) {
        rc = cache->ops->create_sync != nullptr ? cache->ops->create_sync(ent, arg, arg2) : ORV_GEN_CACHE_ERR_INTERNAL;
        ent->io_status = rc;
        if (rc != ORV_OK) {
            _orv_gen_cache_ent_release(ent, ORV_TRUE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE);
            orv_gen_cache_partition_unlock_by_partition(p);
            return rc;
        }
        orv_gen_cache_partition_unlock_by_partition(p);
        *res = {ent, ORV_OK, lockstate};
        return ORV_OK;
    }
    ent->refcnt++; /* the I/O's reference */
    orv_gen_cache_io_start(cache);
    if (insert) {
        orv_gen_cache_partition_unlock_by_partition(p);
        *res = {ent, ORV_GEN_CACHE_ERR_CREATED, lockstate};
        return ORV_GEN_CACHE_ERR_CREATED;
    }
    orv_gen_cache_partition_unlock_by_partition(p);
    ORV_GEN_CACHE_TRACE(cache, ORV_GEN_CACHE_TRACE_IO, 14, orv_gen_cache_trace_fmt({2, 5}), cache->cache_id, ent);
    rc = cache->ops->load != nullptr ? cache->ops->load(ent, arg, arg2) : ORV_GEN_CACHE_ERR_INTERNAL;
    if (rc == ORV_OK) {
        *res = {ent, ORV_OK, lockstate};
        return ORV_OK;
    }
    orv_gen_cache_partition_lock_by_partition(p);
    ent->refcnt--; /* the I/O's reference; the caller's remains */
    orv_gen_cache_io_failed_to_start(ent, rc,
                                     ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_LONGTERM);
    _orv_gen_cache_ent_release(ent, ORV_FALSE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE);
    return rc;
}

/* The attempts of a get past its hit, retried after a reclaim while
 * memory is short. Out of line, so that the hit keeps a small frame. */
[[gnu::noinline]] static orv_status_t orv_gen_cache_get_full(orv_gen_cache_t *cache, orv_uint32_t flags, void *arg,
                                                             void *arg2, orv_uint8_t lockstate, const void *key,
                                                             orv_gen_cache_res_t *res, orv_status_t hit_searched)
{
    /* hit_searched: what the hit's search found (never 0), or 0 when no
     * hit was tried. */
    const orv_status_t *searched = hit_searched != ORV_OK ? &hit_searched : nullptr;
    for (int attempt = 1; attempt <= 6; attempt++) {
        *res = {nullptr, ORV_GEN_CACHE_ERR_INTERNAL, 0};
        orv_status_t st = orv_gen_cache_get_attempt(cache, flags, arg, arg2, lockstate, key, res, searched);
        searched = nullptr;
        if (st != ORV_GEN_CACHE_ERR_NOMEM_NO_RECLAIM)
            return st;
        orv_mem_reclaim_memory_ret(2 * cache->ent_size_alloc + sizeof(orv_gen_cache_op_handle_t), attempt);
    }
    return ORV_GEN_CACHE_ERR_NOMEM_AFTER_RECLAIM;
}

orv_status_t orv_gen_cache_ent_get(orv_gen_cache_t *cache, orv_uint32_t flags, void *arg, void *arg2,
                                   orv_uint8_t lockstate, const void *key, orv_gen_cache_res_t *res)
{
    if (!orv_gen_cache_is_initted())
        return ORV_E_NOT_INITTED;
    if (key == nullptr) {
        *res = {nullptr, ORV_GEN_CACHE_ERR_BAD_KEY, 0};
        return ORV_GEN_CACHE_ERR_BAD_KEY;
    }
    /* One test for the call's entry and exit records. */
    const bool traced = ORV_GEN_CACHE_TRACE_ON(cache, ORV_GEN_CACHE_TRACE_CALLS);
    ORV_GEN_CACHE_TRACE_IF(traced, 0, orv_gen_cache_trace_fmt({2, 5, 5}), cache->cache_id, key, res);
    orv_status_t rc;
    /* A plain get that misses goes on with the mutex and the search of its
     * hit; a hit fills *res itself, every attempt of the full path starts
     * from an empty one. */
    if ((flags & ~ORV_GEN_CACHE_GET_NO_ENFORCE) != 0 || lockstate > 2) {
        rc = orv_gen_cache_get_full(cache, flags, arg, arg2, lockstate, key, res, ORV_OK);
        res->status = rc;
    } else if (!orv_gen_cache_get_hit(cache, arg, lockstate, key, res, &rc)) {
        rc = orv_gen_cache_get_full(cache, flags, arg, arg2, lockstate, key, res, rc);
        res->status = rc;
    }
#ifndef NDEBUG
    GC_ASSERT(rc != (((orv_status_t)13100) + 8) || (flags & ORV_GEN_CACHE_GET_INSERT));
#endif
    ORV_GEN_CACHE_TRACE_IF(traced, 1, orv_gen_cache_trace_fmt({2, 5, 5, 5, 7}), cache->cache_id, key, res->ent, res,
                           rc);
    return rc;
}

/* ---- reload and store ---- */

/* The common engine of reload and store. */
static orv_status_t orv_gen_cache_ent_io(orv_gen_cache_ent_t *ent, orv_bool_t is_store, orv_uint32_t flags, void *arg,
                                         void *arg2, orv_completion_t cb, void *res, orv_status_t *res_status)
{
    orv_gen_cache_t *cache = ent->cache;
    orv_gen_cache_partition_t *p = cache->cache_partition;
    if (flags != 0)
        return *res_status = ORV_E_INVAL;
    orv_gen_cache_op_handle_t *op = orv_gen_cache_op_handle_alloc(ORV_TRUE);
    if (op == nullptr)
        return *res_status = ORV_GEN_CACHE_ERR_NOMEM;
    orv_gen_cache_partition_lock_by_partition(p);
    if (is_store)
        ent->flags |= ORV_GEN_CACHE_ENT_DIRTY;
    orv_status_t rc = ORV_OK;
    if (ent->refcnt <= 0)
        rc = ORV_GEN_CACHE_ERR_INVALID_ENT;
    else if (cache->flags & ORV_GEN_CACHE_FLAG_SHUTTING_DOWN)
        rc = ORV_GEN_CACHE_ERR_SHUTTING_DOWN;
    else if (ent->flags & (ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_STORING)) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                is_store ? "gen_cache: attempt to store cache entry ~p in cache %s while I/O is already in progress "
                           "from ~S\n"
                         : "gen_cache: attempt to reload cache entry ~p in cache %s while I/O is in progress from ~S\n",
                ent, cache->name, ORV_GEN_CACHE_STACK);
        rc = ORV_GEN_CACHE_ERR_BUSY;
    } else if (!is_store && !(ent->flags & ORV_GEN_CACHE_ENT_LOCKED)) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "gen_cache: attempt to reload cache entry ~p in cache %s without holding its lock from ~S\n", ent,
                cache->name, ORV_GEN_CACHE_STACK);
        rc = ORV_GEN_CACHE_ERR_BUSY;
    }
    if (rc != ORV_OK) {
        orv_gen_cache_partition_unlock_by_partition(p);
        orv_gen_cache_op_handle_free(op);
        return *res_status = rc;
    }
    op->is_store = is_store;
    op->is_reload = !is_store;
    orv_gen_cache_op_handle_time(cache, op, is_store ? &cache->stats.store_io : &cache->stats.reload_io,
                                 is_store ? &cache->magent_stats.store_io : &cache->magent_stats.reload_io);
    op->u.io.cb = cb;
    op->u.io.ent = ent;
    op->u.io.res = res;
    op->u.io.done = ORV_FALSE;
    op->u.io.tid = orv_thread_self_id();
    op->u.io.status = ORV_GEN_CACHE_IN_PROGRESS;
    ent->refcnt += 2; /* the handle's and the I/O's */
    GC_ASSERT(ent->io_op_wait == nullptr);
    ent->io_op_wait = op;
    ent->io_status = ORV_GEN_CACHE_IN_PROGRESS;
    orv_uint32_t io_bits;
    if (is_store) {
        io_bits = ORV_GEN_CACHE_ENT_STORING;
    } else {
        ent->flags &= ~(ORV_GEN_CACHE_ENT_INVALID | ORV_GEN_CACHE_ENT_CALLER_LOAD);
        io_bits = ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_RELOADING;
    }
    ent->flags |= io_bits;
    orv_gen_cache_io_start(cache);
    orv_gen_cache_partition_unlock_by_partition(p);

    ORV_GEN_CACHE_TRACE(cache, ORV_GEN_CACHE_TRACE_IO, is_store ? 16 : 11, orv_gen_cache_trace_fmt({2, 5}),
                        cache->cache_id, ent);
    orv_status_t (*slot)(orv_gen_cache_ent_t *, void *, void *) = is_store ? cache->ops->store : cache->ops->reload;
    rc = slot != nullptr ? slot(ent, arg, arg2) : ORV_GEN_CACHE_ERR_INTERNAL;
    if (rc != ORV_OK) {
        orv_gen_cache_partition_lock_by_partition(p);
        orv_gen_cache_io_failed_to_start(ent, rc, io_bits);
        _orv_gen_cache_ent_release(ent, ORV_FALSE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE); /* the I/O's */
    }
    if (orv_completion_is_set(&cb))
        return ORV_E_IN_PROGRESS;
    orv_mutex_lock(&op->lock);
    while (!op->u.io.done)
        orv_cond_wait(&op->cond, &op->lock);
    orv_mutex_unlock(&op->lock);
    rc = *res_status;
    GC_ASSERT(rc != ORV_GEN_CACHE_IN_PROGRESS);
    _orv_gen_cache_ent_release(ent, ORV_FALSE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE); /* the handle's */
    orv_gen_cache_op_handle_free(op);
    return rc;
}

orv_status_t orv_gen_cache_ent_reload(orv_gen_cache_ent_t *ent, orv_uint32_t flags, void *arg, void *arg2,
                                      void *cb_arg, void *cb_arg2, orv_gen_cache_op_cb_t cb,
                                      orv_gen_cache_op_res_t *res)
{
    *res = {ORV_GEN_CACHE_ERR_INTERNAL, nullptr};
    if (!orv_gen_cache_is_initted())
        return ORV_E_NOT_INITTED;
    ORV_GEN_CACHE_TRACE(ent->cache, ORV_GEN_CACHE_TRACE_CALLS, 10, orv_gen_cache_trace_fmt({2, 5}),
                        ent->cache->cache_id, ent);
    res->ent = ent;
    return orv_gen_cache_ent_io(ent, ORV_FALSE, flags, arg, arg2, orv_completion_res(cb, cb_arg, cb_arg2), res,
                                &res->status);
}

orv_status_t orv_gen_cache_ent_store(orv_gen_cache_ent_t *ent, orv_uint32_t flags, void *arg, void *arg2,
                                     void *cb_arg, void *cb_arg2, orv_gen_cache_res_cb_t cb, orv_gen_cache_res_t *res)
{
    *res = {ent, ORV_GEN_CACHE_ERR_INTERNAL, 0};
    if (!orv_gen_cache_is_initted())
        return ORV_E_NOT_INITTED;
    ORV_GEN_CACHE_TRACE(ent->cache, ORV_GEN_CACHE_TRACE_CALLS, 8, orv_gen_cache_trace_fmt({2, 5}),
                        ent->cache->cache_id, ent);
    return orv_gen_cache_ent_io(ent, ORV_TRUE, flags, arg, arg2, orv_completion_res(cb, cb_arg, cb_arg2), res,
                                &res->status);
}

/* ---- completions ---- */

static void orv_gen_cache_ent_io_complete(orv_gen_cache_ent_t *ent, orv_status_t status, orv_bool_t is_store)
{
    GC_ASSERT(status != ((orv_status_t)55));
    GC_ASSERT(status != (((orv_status_t)13500) + 0));
    orv_gen_cache_t *cache = ent->cache;
    orv_gen_cache_partition_t *p = cache->cache_partition;
    orv_gen_cache_partition_lock_by_partition(p);
    if (is_store) {
        GC_ASSERT(ent->flags & ORV_GEN_CACHE_ENT_STORING);
        ent->flags &= ~ORV_GEN_CACHE_ENT_STORING;
        if (status == ORV_OK)
            ent->flags &= ~ORV_GEN_CACHE_ENT_DIRTY;
    } else {
        GC_ASSERT(ent->flags & ORV_GEN_CACHE_ENT_LOADING);
        ent->flags &= ~(ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_CALLER_LOAD | ORV_GEN_CACHE_ENT_RELOADING |
                        ORV_GEN_CACHE_ENT_OVERSUBSCRIBED);
    }
    GC_ASSERT(ent->refcnt > 0);
    ent->io_status = status;
    orv_gen_cache_call_dyn_size_update(ent);
    orv_gen_cache_op_handle_t *op;
    orv_gen_cache_ent_rw_iodone_prep(ent, &op);
    orv_gen_cache_partition_unlock_by_partition(p);
    ORV_GEN_CACHE_TRACE(cache, ORV_GEN_CACHE_TRACE_IO, is_store ? 17 : 15, orv_gen_cache_trace_fmt({2, 5, 7}),
                        cache->cache_id, ent, status);
    orv_gen_cache_ent_rw_iodone_fire(ent, &op, status);
    _orv_gen_cache_ent_release(ent, ORV_FALSE, ORV_TRUE, ORV_TRUE, 1, ORV_FILE_LINE);
}

void orv_gen_cache_ent_load_complete(orv_gen_cache_ent_t *ent, orv_status_t status)
{
    orv_gen_cache_ent_io_complete(ent, status, ORV_FALSE);
}

void orv_gen_cache_ent_store_complete(orv_gen_cache_ent_t *ent, orv_status_t status)
{
    orv_gen_cache_ent_io_complete(ent, status, ORV_TRUE);
}

orv_status_t orv_gen_cache_ent_auto_reload(orv_gen_cache_ent_t *ent, orv_bool_t cache_reload, void *arg, void *arg2)
{
    orv_gen_cache_t *cache = ent->cache;
    orv_gen_cache_partition_t *p = cache->cache_partition;
    orv_gen_cache_op_handle_t *op = nullptr;
    if (cache->flags & ORV_GEN_CACHE_FLAG_STATS) {
        op = orv_gen_cache_op_handle_alloc(ORV_FALSE);
        if (op == nullptr) {
            orv_gen_cache_partition_unlock_by_partition(p);
            return ORV_GEN_CACHE_ERR_NOMEM_NO_RECLAIM;
        }
        op->is_store = op->is_reload = ORV_FALSE;
        orv_gen_cache_op_handle_time(cache, op, &cache->stats.reload_io, &cache->magent_stats.reload_io);
    }
    if (orv_gen_cache_has_stats(cache))
        cache->stats.num_reload_auto++;
    if (ent->refcnt <= 0) {
        if (op != nullptr) {
            orv_gen_cache_op_handle_end_timing(op, ORV_FALSE);
            orv_gen_cache_op_handle_free(op);
        }
        orv_gen_cache_partition_unlock_by_partition(p);
        return ORV_GEN_CACHE_ERR_INVALID_ENT;
    }
    GC_ASSERT(ent->io_op_wait == nullptr);
    ent->io_op_wait = op;
    ent->refcnt++;
    ent->io_status = ORV_GEN_CACHE_IN_PROGRESS;
    ent->flags &= ~ORV_GEN_CACHE_ENT_INVALID;
    ent->flags |= ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_RELOADING;
    if (!cache_reload)
        ent->flags |= ORV_GEN_CACHE_ENT_CALLER_LOAD;
    orv_gen_cache_io_start(cache);
    orv_gen_cache_partition_unlock_by_partition(p);
    if (!cache_reload)
        return ORV_GEN_CACHE_ERR_CALLER_RELOAD;
    ORV_GEN_CACHE_TRACE(cache, ORV_GEN_CACHE_TRACE_IO, 11, orv_gen_cache_trace_fmt({2, 5}), cache->cache_id, ent);
    orv_status_t rc = cache->ops->reload != nullptr ? cache->ops->reload(ent, arg, arg2) : ORV_GEN_CACHE_ERR_INTERNAL;
    if (rc == ORV_OK)
        return ORV_OK;
    orv_gen_cache_partition_lock_by_partition(p);
    if (orv_gen_cache_has_stats(cache))
        cache->stats.num_reload_auto_sync_fail++;
    orv_gen_cache_io_failed_to_start(ent, rc, ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_RELOADING);
    _orv_gen_cache_ent_release(ent, ORV_FALSE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE);
    return ORV_OK;
}

void orv_gen_cache_ent_auto_reload_fail(orv_gen_cache_ent_t *ent, orv_status_t status) { ent->io_status = status; }
