/*
 * Keeping an open environment healthy: deadlock passes, checkpoints, log
 * archive lists and log cleaning, run either by one service thread per
 * environment (woken by its timers) or, in the default configuration, by
 * the one global-clean timer, which visits the open environments in turn
 * and holds a reference on the one it cleans.
 */
#include <cstring>

#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_string.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "db/orv_db_internal.h"

#define POOL ORV_MEM_POOL_ID__ORV_MAIN

void orv_db_env_check_deadlock(DB_ENV *env)
{
    orv_db_env_data_t *d = orv_db_env_data_of(env);
    if (d == nullptr)
        return;
    orv_uint64_t start = orv_db_trace_start();
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, &d->stats.dbe_check_deadlock);
    orv_status_t rc = ORV_OK;
    // An environment opened without locking has no lock table to search, so the pass only leaves a
    // debug record and counts as a success.
    if (d->no_locking) {
        orv_db_pr(1, 25, ORV_DB_PR_PTR_STR, (void *)env, d->name);
    } else {
        int aborted = 0;
        orv_db_pr(1, 0, ORV_DB_PR_PTR_STR, (void *)env, d->name);
        // DB_LOCK_OLDEST picks the oldest locker as the victim. Berkeley DB fails that locker's
        // lock request, and the thread that owns the transaction still has to abort it.
        int ret = env->lock_detect(env, 0, DB_LOCK_OLDEST, &aborted);
        orv_db_pr(1, 1, ORV_DB_PR_PTR_INT, (void *)env, ret);
        if (ret != 0) {
            rc = orv_db_status_from_bdb(ret);
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "orv_db_env_check_deadlock: lock_detect() (env %s) returned %d, translated to ~E\n", d->name, ret,
                    rc);
        } else if (aborted > 0 && orv_db_auto_opts.cklock_announce_aborted) {
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "orv_db_env_check_deadlock: lock_detect() (env %s) aborted %d transactions\n",
                    d->name, aborted);
        }
    }
    orv_opstat_end_op(&t, &d->stats.dbe_check_deadlock, rc == ORV_OK);
    orv_db_trace_rec(ORV_DB_TR_CHECK_DL, start, nullptr, rc, 0);
}

orv_status_t orv_db_env_clean_log(DB_ENV *env)
{
    orv_db_env_data_t *d = orv_db_env_data_of(env);
    if (d == nullptr)
        return ORV_E_INVAL;
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, &d->stats.dbe_log_clean);
    orv_status_t rc = ORV_OK;
    if (d->no_locking) {
        orv_db_pr(1 | 2, 26, ORV_DB_PR_PTR_STR, (void *)env, d->name);
        orv_opstat_end_op(&t, &d->stats.dbe_log_clean, ORV_TRUE);
        return ORV_OK;
    }
    char **list = nullptr;
    orv_db_pr(1 | 2, 2, ORV_DB_PR_PTR_STR, (void *)env, d->name);
    // DB_ARCH_ABS returns full paths, so the deletes below do not depend on the working directory.
    // The list holds only log files no longer in use, so how much is cleaned depends on how far
    // earlier checkpoints have advanced.
    int ret = env->log_archive(env, &list, DB_ARCH_ABS);
    orv_db_pr(1 | 2, 3, ORV_DB_PR_PTR_INT, (void *)env, ret);
    if (ret != 0) {
        rc = orv_db_status_from_bdb(ret);
        orv_db_pr(1 | 2, 17, ORV_DB_PR_PTR_INT_STATUS, (void *)env, ret, rc);
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "db: could not get unused-log list for cleaning env ~p: %d / ~E\n", env,
                ret, rc);
    } else if (list != nullptr) {
        // One file that cannot be deleted does not stop the rest: if the second of three fails,
        // the third is still deleted and the second's error is returned.
        for (char **p = list; *p != nullptr; p++) {
            orv_db_pr(1 | 2, 18, ORV_DB_PR_STR_PTR_STR, *p, (void *)env, d->name);
            orv_status_t del = orv_fileio_delete(*p, 0);
            orv_db_pr(1 | 2, 19, ORV_DB_PR_STR_PTR_STATUS, *p, (void *)env, del);
            if (del != ORV_OK) {
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "db: cleaning env ~p (%s), could not delete \"%s\": ~E\n", env,
                        d->name, *p, del);
                if (rc == ORV_OK)
                    rc = del;
            }
        }
        // Berkeley DB returns the array and its names as one block, so a single free releases
        // both.
        orv_db_free(list);
    }
    orv_opstat_end_op(&t, &d->stats.dbe_log_clean, rc == ORV_OK);
    return rc;
}

orv_status_t orv_db_txn_checkpoint(DB_ENV *env, orv_uint32_t kbyte, orv_uint32_t min, orv_uint32_t flags)
{
    orv_db_env_data_t *d = orv_db_env_data_of(env);
    if (d == nullptr || flags > DB_FORCE)
        return ORV_E_INVAL;
    orv_uint64_t start = orv_db_trace_start();
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, &d->stats.dbe_txn_checkpoint);
    orv_status_t rc = ORV_OK;
    if (d->no_locking) {
        orv_db_pr(2, 27, ORV_DB_PR_PTR_STR, (void *)env, d->name);
    } else {
        // The service thread, direct callers and the last close can all ask for a checkpoint; this
        // lock lets one run at a time per environment.
        orv_mutex_lock(&d->checkpoint_lock);
        orv_db_pr(2, 8, ORV_DB_PR_PTR_STR, (void *)env, d->name);
        int ret = env->txn_checkpoint(env, kbyte, min, flags);
        orv_db_pr(2, 9, ORV_DB_PR_PTR_INT, (void *)env, ret);
        orv_mutex_unlock(&d->checkpoint_lock);
        if (ret != 0) {
            rc = orv_db_status_from_bdb(ret);
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "db: checkpoint for env ~p (%s) failed: ~E\n", env, d->name, rc);
        }
    }
    orv_opstat_end_op(&t, &d->stats.dbe_txn_checkpoint, rc == ORV_OK);
    orv_db_trace_rec(ORV_DB_TR_TXN_CKPT, start, env, rc, 0);
    return rc;
}

orv_status_t orv_db_log_archive(DB_ENV *env, orv_uint32_t flags, orv_db_log_archive_node_t **out_list)
{
    orv_db_env_data_t *d = orv_db_env_data_of(env);
    if (out_list == nullptr || d == nullptr || (flags & ~(orv_uint32_t)(DB_ARCH_ABS | DB_ARCH_LOG)) != 0)
        return ORV_E_INVAL;
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, &d->stats.dbe_log_archive);
    char **names = nullptr;
    int ret = env->log_archive(env, &names, flags);
    // With DB_ARCH_LOG, finding no log files is an empty answer, not an error.
    orv_status_t rc = ret == DB_NOTFOUND && (flags & DB_ARCH_LOG) ? ORV_OK : orv_db_status_from_bdb(ret);
    orv_db_log_archive_node_t **tail = out_list;
    // New nodes go behind those the caller's list already holds, so *out_list must be null or a
    // valid list on entry.
    while (*tail != nullptr)
        tail = &(*tail)->next;
    for (char **p = names; rc == ORV_OK && p != nullptr && *p != nullptr; p++) {
        orv_db_log_archive_node_t *n = (orv_db_log_archive_node_t *)orv_malloc_zero(sizeof(*n), POOL);
        // A node is linked only once it has its name. On ORV_E_NOMEM the nodes already linked stay
        // in the list, and the caller frees them with orv_db_log_archive_list_free.
        if (n == nullptr || (n->name = orv_strdup(*p)) == nullptr) {
            if (n != nullptr)
                orv_free(n, sizeof(*n), POOL);
            rc = ORV_E_NOMEM;
            break;
        }
        *tail = n;
        tail = &n->next;
    }
    if (names != nullptr)
        orv_db_free(names);
    orv_opstat_end_op(&t, &d->stats.dbe_log_archive, rc == ORV_OK);
    return rc;
}

void orv_db_log_archive_list_free(orv_db_log_archive_node_t *list)
{
    while (list != nullptr) {
        // The successor is read before the node is freed. A null list is accepted and does
        // nothing.
        orv_db_log_archive_node_t *next = list->next;
        orv_strfree(list->name);
        orv_free(list, sizeof(*list), POOL);
        list = next;
    }
}

/* ---- the service thread ------------------------------------------------------------------ */

static bool reached(const orv_timespec_t &now, const orv_timespec_t &when)
{
    // Equal times count as reached: at {5, 200} a deadline of {5, 200} has come, at {5, 100} it
    // has not.
    return now.ts_sec > when.ts_sec || (now.ts_sec == when.ts_sec && now.ts_nsec >= when.ts_nsec);
}

static orv_timespec_t plus(orv_timespec_t a, const orv_timespec_t &b)
{
    orv_timespec_add(&a, &b);
    return a;
}

void orv_db_env_service_thread(void *arg)
{
    DB_ENV *env = (DB_ENV *)arg;
    orv_db_env_data_t *d = (orv_db_env_data_t *)env->app_private;
    orv_thread_group_t *g = &d->thread_group;
    /* th_lock before "running": once the opener can take th_lock, this
     * thread waits, and the timers' first signal cannot be lost. */
    orv_mutex_lock(&d->th_lock);
    orv_thread_group_running(g);
    // Zero deadlines make each enabled pass due at the first wake.
    orv_timespec_t next_deadlock = {0, 0}, next_ckpt = {0, 0}, next_clean = {0, 0}, now;
    while (!__atomic_load_n(&g->want_shutdown, __ATOMIC_ACQUIRE)) {
        // The wait gives up th_lock, and the passes below run with it held. A spurious wake starts
        // nothing early, because each pass checks its own deadline.
        orv_cond_wait(&d->th_cond, &d->th_lock);
        if (__atomic_load_n(&g->want_shutdown, __ATOMIC_ACQUIRE))
            break;
        orv_db_pr(1, 12, ORV_DB_PR_PTR, (void *)env);
        orv_timeout_gettime(&now);
        if (!d->deadlock_always && reached(now, next_deadlock)) {
            orv_db_pr(1, 16, ORV_DB_PR_PTR, (void *)env);
            orv_db_env_check_deadlock(env);
            // The deadline counts from the time read before the pass, so a long pass does not push
            // the next one back.
            next_deadlock = plus(now, d->deadlock_ck_min_interval);
            // The pass may have taken long, so the clock is read again for the next deadline. The
            // shutdown check between passes keeps a close from waiting for all of them.
            orv_timeout_gettime(&now);
            if (__atomic_load_n(&g->want_shutdown, __ATOMIC_ACQUIRE))
                break;
        }
        // A nonzero ckpt_threshold turns off only this periodic checkpoint; the one before
        // cleaning still runs.
        if (orv_db_auto_opts.ckpt_threshold == 0 && reached(now, next_ckpt)) {
            orv_db_pr(1, 16, ORV_DB_PR_PTR, (void *)env);
            orv_status_t rc = orv_db_txn_checkpoint(env, 0, 0, 0);
            if (rc != ORV_OK)
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "db: checkpoint for env ~p (%s) failed: ~E\n", env, d->name,
                        rc);
            next_ckpt = plus(now, d->ckpt_min_interval);
            orv_timeout_gettime(&now);
            if (__atomic_load_n(&g->want_shutdown, __ATOMIC_ACQUIRE))
                break;
        }
        if (reached(now, next_clean)) {
            orv_db_pr(1, 16, ORV_DB_PR_PTR, (void *)env);
            // Berkeley DB gives up a log file only after a checkpoint has moved past it, so
            // cleaning without one could find nothing to delete. If the checkpoint fails, cleaning
            // is skipped.
            orv_status_t rc = orv_db_txn_checkpoint(env, 0, 0, 0);
            if (rc != ORV_OK) {
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "db: checkpoint for env ~p (%s) (pre-clean) failed: ~E\n",
                        env, d->name, rc);
            } else if ((rc = orv_db_env_clean_log(env)) != ORV_OK) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: clean log for env ~p (%s) failed: ~E\n", env, d->name, rc);
            }
            // The deadline moves on after a failure too, so a failing clean is not retried at each
            // wake.
            next_clean = plus(now, d->clean_min_interval);
        }
        orv_db_pr(1, 13, ORV_DB_PR_PTR, (void *)env);
    }
    // th_lock is released before the thread reports done, because stop_service destroys it after
    // that report.
    orv_mutex_unlock(&d->th_lock);
    orv_thread_group_done(g);
}

/* ---- global cleaning ---------------------------------------------------------------------- */

void orv_db_env_global_clean_tmh(orv_timeout_t *tm, void *env_record, void *)
{
    orv_db_pr(1, 14, ORV_DB_PR_NONE);
    orv_mutex_lock(&orv_db_env_lock);
    orv_db_env_data_t *d = orv_db_env_data_list;
    // env_record was noted by the previous run and its environment may have closed since, so the
    // pointer is compared with the list but not dereferenced. With null or no match, the walk
    // starts again at the head.
    for (orv_db_env_data_t *e = orv_db_env_data_list; env_record != nullptr && e != nullptr; e = e->gl_next)
        if (e == env_record) {
            d = e;
            break;
        }
    orv_db_env_data_t *successor = nullptr;
    DB_ENV *env = nullptr;
    if (d != nullptr) {
        // The reference keeps the environment open after the lock is dropped, so deleting log
        // files does not hold up other opens and closes.
        d->refcnt++;
        successor = d->gl_next;
        env = d->env;
    }
    orv_mutex_unlock(&orv_db_env_lock);
    if (env != nullptr) {
        orv_db_pr(1, 23, ORV_DB_PR_PTR, (void *)d);
        orv_status_t rc = orv_db_env_clean_log(env);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: cannot clean log for env ~p (%s): ~E\n", env, d->name, rc);
        char name[ORV_DB_TRACE_NAME_LEN];
        // The name is copied because orv_db_envclose may drop the last reference and free d->name.
        // That close takes orv_db_env_lock itself, so the lock must not be held here.
        orv_db_trace_name_copy(name, d->name);
        if ((rc = orv_db_envclose(env)) != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: cannot release reference on env ~p (%s) after cleaning: ~E\n",
                    env, name, rc);
            orv_db_pr(1, 24, ORV_DB_PR_PTR_STR_STATUS, (void *)env, name, rc);
        }
    }
    orv_mutex_lock(&orv_db_env_lock);
    orv_timeout_cancel_noblock(tm);
    if (orv_db_env_global_clean_running) {
        // The short interval separates neighbours in one round, the long one separates rounds.
        // With A, B and C open, A and B are each followed by clean_interval_active, and C by
        // clean_interval; its null successor sends the next run back to the head.
        orv_timespec_t after =
            successor != nullptr ? orv_db_auto_opts.clean_interval_active : orv_db_auto_opts.clean_interval;
        orv_timeout_add(orv_db_env_global_clean_tmh, successor, nullptr, after, orv_timespec_t{0, 0}, 0, tm);
    } else {
        // Not re-arming ends the chain of runs, and clearing the queued flag releases
        // orv_db_env_global_clean_stop from its wait.
        orv_db_env_global_clean_queued = ORV_FALSE;
        orv_cond_broadcast(&orv_db_env_global_clean_tmh_cond);
    }
    orv_mutex_unlock(&orv_db_env_lock);
    orv_db_pr(1, 15, ORV_DB_PR_NONE);
}

void orv_db_env_global_clean_stop(void *)
{
    orv_mutex_lock(&orv_db_env_lock);
    orv_db_env_global_clean_running = ORV_FALSE;
    // A queued run could be a whole interval away, so it is fired early to let it see the cleared
    // running flag.
    if (orv_db_env_global_clean_queued)
        orv_timeout_fire_asap(&orv_db_env_global_clean_tm);
    // The wait gives up orv_db_env_lock, which the handler needs to clear the queued flag.
    while (orv_db_env_global_clean_queued)
        orv_cond_wait(&orv_db_env_global_clean_tmh_cond, &orv_db_env_lock);
    orv_mutex_unlock(&orv_db_env_lock);
    // The handler still holds the lock when it broadcasts and may not have returned yet, so the
    // timer is cancelled outside the lock before its element is uninitialised.
    orv_timeout_cancel(&orv_db_env_global_clean_tm);
    orv_timeout_elem_uninit(&orv_db_env_global_clean_tm);
}

#undef POOL
