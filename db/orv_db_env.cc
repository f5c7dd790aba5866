/*
 * Environments: one record per open home directory, shared by reference
 * count, with an exclusive lock file against other processes, cache,
 * transaction and lock sizing, recovery at every open, and a deadlock pass
 * and checkpoint at the last close. orv_db_env_lock is held across the
 * whole open (Berkeley DB's recovery included), the last close and rename.
 */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_string.h"
#include "db/orv_db_internal.h"
#include "debug/orv_debug_data.h"
#include "net/orv_sock.h"

// Finds the record behind a handle through app_private and accepts it only if it points back to
// the same env; a handle without a record yields null. It takes no lock and no reference, so the
// caller must already hold the environment open.
orv_db_env_data_t *orv_db_env_data_of(const DB_ENV *env)
{
    if (env == nullptr)
        return nullptr;
    orv_db_env_data_t *d = (orv_db_env_data_t *)env->app_private;
    return d != nullptr && d->env == env ? d : nullptr;
}

// Registering and deregistering both build the name here, because the two must match exactly: home
// "/data/a" gives "orv_db_env_stat./data/a/".
static orv_status_t env_stat_name(const char *home, char (&out)[ORV_DEBUG_DATA_NAME_SIZE])
{
    return orv_sprintf(out, sizeof(out), "%s.%s/", "orv_db_env_stat", home);
}

static orv_timespec_t half_of(orv_timespec_t t)
{
    // Seconds and nanoseconds are joined in 64 bits before halving, so that an odd second carries
    // over into ts_nsec: {5, 0} becomes {2, 500000000}.
    orv_uint64_t ns = ((orv_uint64_t)t.ts_sec * 1000000000u + t.ts_nsec) / 2;
    return orv_timespec_t{(orv_uint32_t)(ns / 1000000000u), (orv_uint32_t)(ns % 1000000000u)};
}

/* ---- sizing --------------------------------------------------------------------------- */

orv_status_t orv_db_env_cache_split(const orv_db_env_sizing_t *sizing, orv_uint32_t *gbytes, orv_uint32_t *bytes,
                                    int *ncache)
{
    // A cache_bytes of 0 selects the default size. Berkeley DB takes the size as whole gigabytes
    // plus a remainder below 1 GiB, so 5 GiB + 4096 bytes splits into gbytes 5 and bytes 4096. The
    // outputs are written only on success.
    orv_uint64_t total = sizing->cache_bytes != 0 ? sizing->cache_bytes : ORV_DB_DEFAULT_CACHE_BYTES;
    orv_uint64_t gb = total >> 30;
    // The gigabyte count must fit in 32 bits, or the cast below would silently cut a huge request
    // down to a small cache.
    if (gb > UINT32_MAX) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "db: gb ~u tmp ~lu, returning ~E ~S\n", (orv_uint32_t)gb, gb,
                ORV_E_NOMEM, 0);
        return ORV_E_NOMEM;
    }
    // A negative count is refused, while 0 means one cache region.
    if (sizing->cache_count < 0)
        return ORV_E_INVAL;
    *gbytes = (orv_uint32_t)gb;
    *bytes = (orv_uint32_t)(total & ((1u << 30) - 1));
    *ncache = sizing->cache_count != 0 ? sizing->cache_count : 1;
    return ORV_OK;
}

orv_uint32_t orv_db_env_max_txns(const orv_db_env_sizing_t *sizing)
{
    // An explicit max_txns comes first; with 0, or no sizing at all, the thread pool size is used
    // instead. Either value is raised to ORV_DB_MIN_TXNS, so a small explicit request can end up
    // larger than asked.
    orv_uint32_t n = sizing != nullptr ? sizing->max_txns : 0;
    if (n == 0)
        orv_sock_get_thpool_size(&n);
    return n < ORV_DB_MIN_TXNS ? ORV_DB_MIN_TXNS : n;
}

orv_status_t orv_db_env_lock_values_get(DB_ENV *env, orv_db_lock_sizing_t *out)
{
    u_int32_t v;
    int ret;
    // The first getter that fails ends the function and leaves the later fields of out unset, so
    // out may be read only after ORV_OK.
    if ((ret = env->get_lk_max_locks(env, &v)) != 0)
        return orv_db_status_from_bdb(ret);
    out->lk_locks = v;
    if ((ret = env->get_lk_max_lockers(env, &v)) != 0)
        return orv_db_status_from_bdb(ret);
    out->lk_lockers = v;
    if ((ret = env->get_lk_max_objects(env, &v)) != 0)
        return orv_db_status_from_bdb(ret);
    out->lk_objects = v;
    return ORV_OK;
}

// Tests minimums, not equality: current limits above the wanted ones pass, and a null wanted asks
// for nothing. It serves both a new handle, after env_lock_values_set, and a further open of an
// environment whose limits are already fixed.
orv_status_t check_lock_sizing(DB_ENV *env, const orv_db_lock_sizing_t *wanted)
{
    if (wanted == nullptr)
        return ORV_OK;
    orv_db_lock_sizing_t cur;
    orv_status_t rc = orv_db_env_lock_values_get(env, &cur);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: check_lock_sizing cannot get current values: ~E\n", rc);
        return rc;
    }
    // Each shortfall is logged before the single ORV_E_INVAL is returned, so one failed open names
    // all the limits that are too low.
    rc = ORV_OK;
    if (cur.lk_locks < wanted->lk_locks) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: check_lock_sizing env ~p max_lk_locks is ~u, wanted at least ~u: ~E\n",
                env, cur.lk_locks, wanted->lk_locks, ORV_E_INVAL);
        rc = ORV_E_INVAL;
    }
    if (cur.lk_lockers < wanted->lk_lockers) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "db: check_lock_sizing env ~p max_lk_lockers is ~u, wanted at least ~u: ~E\n", env, cur.lk_lockers,
                wanted->lk_lockers, ORV_E_INVAL);
        rc = ORV_E_INVAL;
    }
    if (cur.lk_objects < wanted->lk_objects) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "db: check_lock_sizing env ~p max_lk_objects is ~u, wanted at least ~u: ~E\n", env, cur.lk_objects,
                wanted->lk_objects, ORV_E_INVAL);
        rc = ORV_E_INVAL;
    }
    return rc;
}

// Limits are raised but not lowered: with 1000 locks and 1000 lockers in force, a wish for 5000
// and 500 sets the locks to 5000 and leaves the lockers at 1000. It has to run before env->open,
// which creates the lock region from these values.
static orv_status_t env_lock_values_set(DB_ENV *env, const orv_db_lock_sizing_t *wanted)
{
    orv_db_lock_sizing_t before, after;
    orv_status_t rc = orv_db_env_lock_values_get(env, &before);
    if (rc != ORV_OK)
        return rc;
    int ret = 0;
    if (wanted->lk_locks > before.lk_locks && (ret = env->set_lk_max_locks(env, wanted->lk_locks)) != 0)
        return orv_db_status_from_bdb(ret);
    if (wanted->lk_lockers > before.lk_lockers && (ret = env->set_lk_max_lockers(env, wanted->lk_lockers)) != 0)
        return orv_db_status_from_bdb(ret);
    if (wanted->lk_objects > before.lk_objects && (ret = env->set_lk_max_objects(env, wanted->lk_objects)) != 0)
        return orv_db_status_from_bdb(ret);
    // The limits are read back because a setter's zero return does not show what value is now in
    // force. A limit still below the wish makes the open fail here.
    if ((rc = orv_db_env_lock_values_get(env, &after)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: env_lock_values_set failed getting post lock values: ~E ~S\n", rc, 0);
        return rc;
    }
    if (after.lk_locks < wanted->lk_locks || after.lk_lockers < wanted->lk_lockers ||
        after.lk_objects < wanted->lk_objects) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: env_lock_values_set lk_locks requested ~u got ~u\n", wanted->lk_locks,
                after.lk_locks);
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: env_lock_values_set lk_lockers requested ~u got ~u\n",
                wanted->lk_lockers, after.lk_lockers);
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: env_lock_values_set lk_objects requested ~u got ~u\n",
                wanted->lk_objects, after.lk_objects);
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: env_lock_values_set lock sizings did not update correctly: ~E ~S\n",
                ORV_E_INVAL, 0);
        return ORV_E_INVAL;
    }
    if (after.lk_locks != before.lk_locks)
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "db: env_lock_values_set adjusted max_lk_locks from ~u to ~u\n",
                before.lk_locks, after.lk_locks);
    if (after.lk_lockers != before.lk_lockers)
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "db: env_lock_values_set adjusted max_lk_lockers from ~u to ~u\n",
                before.lk_lockers, after.lk_lockers);
    if (after.lk_objects != before.lk_objects)
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "db: env_lock_values_set adjusted max_lk_objects from ~u to ~u\n",
                before.lk_objects, after.lk_objects);
    return ORV_OK;
}

// Installed with set_errcall, this puts Berkeley DB's own diagnostics into the log, where they
// give more detail than the return code of the failed call.
void orv_db_errcall(const DB_ENV *, const char *, const char *message)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "berkeley-db: %s ~S\n", message, 0);
}

/* ---- open ------------------------------------------------------------------------------ */

static orv_status_t orv_db_env_excl_file_lock(const char *home, orv_fileio_handle_t **out)
{
    char path[4096];
    orv_status_t rc = orv_sprintf(path, sizeof(path), "%s%c%s", home, '/', ORV_DB_LOCK_FILE);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "db: ~F \"%s\" orv_sprintf failed: ~E\n", "orv_db_env_excl_file_lock",
                rc);
        return rc;
    }
    // ORV_FILEIO_LOCK_NOWAIT makes a lock held elsewhere fail at once. Waiting here would stall
    // the opens and closes of other environments too, since orv_db_env_lock is held.
    rc = orv_fileio_open(path, ORV_FILEIO_WRITE_ONLY | ORV_FILEIO_CREATE | ORV_FILEIO_LOCK | ORV_FILEIO_LOCK_NOWAIT,
                         out);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "db: Could not obtain exclusive lock on BDB environment '%s': (~E)\nAnother process has the BDB "
                "environment open\n",
                home, rc);
    return rc;
}

/* Closing the lock file releases its lock. */
static void close_lock_file(orv_fileio_handle_t **lock_file, bool at_close)
{
    orv_status_t rc = orv_fileio_close(lock_file);
    if (rc == ORV_OK)
        return;
    if (at_close)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: ~F Close of exclusive lock file failed: ~E\n", rc);
    else
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: ~F close of exclusive lock file failed: ~E\n", rc);
}

/* The service thread, its lock, condition and timers (not in the global
 * mode). */
static orv_status_t start_service(orv_db_env_data_t *d, const char *home)
{
    orv_status_t rc;
    // Each failure jumps to the label that undoes the finished steps in reverse order. The timers
    // are set up after the last checked step, so the unwinding does not have to deal with them.
    if ((rc = _orv_mutex_init(&d->th_lock, "&env_d->th_lock", ORV_FALSE, 0, ORV_FILE_LINE)) != ORV_OK)
        return rc;
    if ((rc = _orv_cond_init(&d->th_cond, "&env_d->th_cond", ORV_FILE_LINE)) != ORV_OK)
        goto no_cond;
    if ((rc = orv_thread_group_init(&d->thread_group)) != ORV_OK)
        goto no_group;
    // The thread finds its record through env->app_private, so the opener must have set that field
    // before this call.
    if ((rc = orv_thread_create(home, orv_db_env_service_thread, d->env, nullptr)) != ORV_OK)
        goto no_thread;
    orv_thread_group_created(&d->thread_group);
    orv_thread_group_wait_running(&d->thread_group);
    // All three elements are initialised even when the options below leave one unarmed, because
    // stop_service cancels and uninitialises all three.
    orv_timeout_elem_init(&d->deadlock_tm);
    orv_timeout_elem_init(&d->ckpt_tm);
    orv_timeout_elem_init(&d->clean_tm);
    {
        // The timers share one condition and the same first delay; the thread decides by the clock
        // what is due, not by which timer woke it. The deadlock timer is left out when
        // deadlock_always is set, the checkpoint timer when ckpt_threshold is not 0.
        const orv_timespec_t first = orv_db_auto_opts.cklock_interval;
        if (!d->deadlock_always)
            orv_timeout_cond(&d->th_cond, nullptr, first, d->deadlock_interval, ORV_TIMEOUT_FLAG_PERIODIC,
                             &d->deadlock_tm);
        if (orv_db_auto_opts.ckpt_threshold == 0)
            orv_timeout_cond(&d->th_cond, nullptr, first, d->ckpt_interval, ORV_TIMEOUT_FLAG_PERIODIC, &d->ckpt_tm);
        orv_timeout_cond(&d->th_cond, nullptr, first, d->clean_interval, ORV_TIMEOUT_FLAG_PERIODIC, &d->clean_tm);
    }
    return ORV_OK;
no_thread:
    orv_thread_group_destroy(&d->thread_group);
no_group:
    _orv_cond_destroy(&d->th_cond, "&env_d->th_cond", ORV_FILE_LINE);
no_cond:
    _orv_mutex_destroy(&d->th_lock, "&env_d->th_lock", ORV_FILE_LINE);
    return rc;
}

static void stop_service(orv_db_env_data_t *d)
{
    // The flag is raised before the broadcast, and the broadcast is made under th_lock. The thread
    // gives up th_lock only inside its wait, so it either sees the flag at its next check or is
    // already waiting to be woken. Without the lock the wake could fall between its check and its
    // wait, and the close would hang until a timer fired.
    orv_thread_group_want_shutdown(&d->thread_group);
    orv_mutex_lock(&d->th_lock);
    orv_cond_broadcast(&d->th_cond);
    orv_mutex_unlock(&d->th_lock);
    orv_thread_group_wait_done(&d->thread_group);
    // The timers signal th_cond, so they must be cancelled before the condition is destroyed.
    orv_timeout_t *timers[] = {&d->deadlock_tm, &d->ckpt_tm, &d->clean_tm};
    for (orv_timeout_t *tm : timers) {
        orv_timeout_cancel(tm);
        orv_timeout_elem_uninit(tm);
    }
    orv_thread_group_destroy(&d->thread_group);
    _orv_cond_destroy(&d->th_cond, "&env_d->th_cond", ORV_FILE_LINE);
    _orv_mutex_destroy(&d->th_lock, "&env_d->th_lock", ORV_FILE_LINE);
}

static void list_unlink(orv_db_env_data_t *d)
{
    // A record without gl_prev is the head, so removing it moves the list head to its successor.
    // The caller holds orv_db_env_lock, which guards the links of the whole list.
    if (d->gl_prev != nullptr)
        d->gl_prev->gl_next = d->gl_next;
    else
        orv_db_env_data_list = d->gl_next;
    if (d->gl_next != nullptr)
        d->gl_next->gl_prev = d->gl_prev;
    d->gl_prev = d->gl_next = nullptr;
}

static void record_release(orv_db_env_data_t *d)
{
    // The name must be null or come from orv_strdup at this point. A caller that has put a literal
    // there has to clear it first.
    if (d->name != nullptr)
        orv_strfree(d->name);
    d->name = (char *)"destroying env";
    orv_freelist_put(orv_db_env_data_freelist, d);
}

/* Steps 7 to 17 of an open, under orv_db_env_lock; undoes itself. */
static orv_status_t env_open_locked(orv_uint32_t flags, const char *home, const orv_db_env_sizing_t *sizing,
                                    orv_fileio_handle_t *lock_file, orv_uint64_t page_size, DB_ENV **out_env)
{
    DB_ENV *env = nullptr;
    orv_db_env_data_t *d = nullptr;
    // The settings from here to env->open go on the bare handle, because Berkeley DB sizes its
    // cache, lock and transaction regions when it opens. Once the handle exists, a failure must
    // leave through the fail label.
    int ret = db_env_create(&env, 0);
    orv_status_t rc = orv_db_status_from_bdb(ret);
    if (ret != 0)
        return rc;
    const orv_db_auto_opts_t *o = &orv_db_auto_opts;
    // DB_LOCK_OLDEST makes Berkeley DB look for deadlocks at each lock conflict. A refusal is
    // logged and the open goes on.
    if (o->cklock_always && (ret = env->set_lk_detect(env, DB_LOCK_OLDEST)) != 0)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: could not set_lk_detect on env %s: %d (~E)\n", home, ret,
                orv_db_status_from_bdb(ret));
    env->set_errcall(env, orv_db_errcall);
    if (sizing != nullptr) {
        orv_uint32_t gbytes, bytes;
        int ncache;
        if ((rc = orv_db_env_cache_split(sizing, &gbytes, &bytes, &ncache)) != ORV_OK)
            goto fail;
        if ((ret = env->set_cachesize(env, gbytes, bytes, ncache)) != 0) {
            rc = orv_db_status_from_bdb(ret);
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: could not set_cachesize on env %s: %d (~E)\n", home, ret, rc);
            goto fail;
        }
    }
    // This runs without a sizing too, since orv_db_env_max_txns then falls back to the thread pool
    // size.
    if ((ret = env->set_tx_max(env, orv_db_env_max_txns(sizing))) != 0) {
        rc = orv_db_status_from_bdb(ret);
        goto fail;
    }
    if (sizing != nullptr && sizing->lock_sizing != nullptr) {
        if ((rc = env_lock_values_set(env, sizing->lock_sizing)) != ORV_OK ||
            (rc = check_lock_sizing(env, sizing->lock_sizing)) != ORV_OK)
            goto fail;
    }
    if ((ret = env->set_lg_max(env, o->log_max_bytes)) != 0) {
        rc = orv_db_status_from_bdb(ret);
        goto fail;
    }
    {
        // DB_PRIVATE keeps the environment's regions in this process's memory, where another
        // process cannot take part in locking or caching; hence the lock file. DB_RECOVER requires
        // DB_CREATE and DB_INIT_TXN, so both stay set in the no-locking mode, which leaves out
        // DB_INIT_LOCK and DB_INIT_LOG.
        u_int32_t open_flags = DB_CREATE | DB_RECOVER | DB_THREAD | DB_INIT_MPOOL | DB_INIT_TXN | DB_PRIVATE;
        if (!(flags & ORV_DB_ENVOPEN_NOLOCKING))
            open_flags |= DB_INIT_LOCK | DB_INIT_LOG;
        if ((ret = env->open(env, home, open_flags, 0666)) != 0) {
            rc = orv_db_status_from_bdb(ret);
            goto fail;
        }
    }
    if ((d = (orv_db_env_data_t *)orv_freelist_get(orv_db_env_data_freelist)) == nullptr) {
        rc = ORV_E_NOMEM;
        goto fail;
    }
    // Only the fields from env onward are cleared; those declared before it keep what the
    // freelist's record carries. A new per-open field therefore belongs after env, and one that
    // must survive reuse belongs before it.
    memset((char *)d + offsetof(orv_db_env_data_t, env), 0, sizeof(*d) - offsetof(orv_db_env_data_t, env));
    d->env = env;
    d->refcnt = 1;
    d->page_size = page_size;
    d->lock_file = lock_file;
    d->no_locking = (flags & ORV_DB_ENVOPEN_NOLOCKING) ? 1 : 0;
    d->deadlock_always = o->cklock_always ? 1 : 0;
    d->deadlock_interval = o->cklock_interval;
    // Half the timer period is the least gap between two passes. With a 10 s interval, a pass at
    // 100 s blocks the next until 105 s: a wake at 103 s from another timer adds no pass, while
    // this timer's own wake at 110 s still counts even if it comes slightly early.
    d->deadlock_ck_min_interval = half_of(o->cklock_interval);
    d->ckpt_interval = o->ckpt_interval;
    d->ckpt_min_interval = half_of(o->ckpt_interval);
    d->clean_interval = d->clean_min_interval = o->clean_interval;
    // The record joins the list before it has a name. Lookups compare names, but they run under
    // orv_db_env_lock, and the failure path unlinks the record before that lock is released.
    d->gl_next = orv_db_env_data_list;
    if (orv_db_env_data_list != nullptr)
        orv_db_env_data_list->gl_prev = d;
    orv_db_env_data_list = d;
    env->app_private = d;
    if ((d->name = orv_strdup(home)) == nullptr) {
        rc = ORV_E_NOMEM;
        goto fail;
    }
    // With global cleaning there is no thread per environment; orv_db_env_global_clean_tmh cleans
    // the logs instead.
    if (!orv_db_env_global_clean && (rc = start_service(d, home)) != ORV_OK)
        goto fail;
    *out_env = env;
    return ORV_OK;
fail:
    // A null d means the failure came before a record was taken. The handle is closed either way,
    // as Berkeley DB requires even after a failed open. The lock file stays with the caller, which
    // closes it.
    if (d != nullptr) {
        list_unlink(d);
        record_release(d);
    }
    if ((ret = env->close(env, 0)) != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "db: could not close partially-created handle in low-memory situation: ret=%d (~E)\n", ret,
                orv_db_status_from_bdb(ret));
    return rc;
}

static void register_env_stats(DB_ENV *env, const char *home)
{
    char name[ORV_DEBUG_DATA_NAME_SIZE];
    orv_status_t rc = env_stat_name(home, name);
    if (rc == ORV_OK) {
        orv_debug_data_marshalling_proc_t collect, none;
        collect.status_proc = orv_db_env_stat_collect;
        none.status_proc = nullptr;
        rc = _orv_debug_data_fixed_register(name, env, 1080, 1076, &orv_db_env_stat_lock, ORV_DEBUG_DATA_LOCK_MUTEX,
                                            ORV_TRUE, collect, none, orv_debug_data_noop_zeroing_proc, nullptr);
    }
    // Statistics are optional: a failed registration is logged and the environment stays open.
    // ORV_E_EXISTS is not even logged.
    if (rc != ORV_OK && rc != ORV_E_EXISTS)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_db_envopen: Warning: unable to register ENV with debug_data. ~E\n",
                rc);
}

/* A further open of the open environment d; releases orv_db_env_lock. */
static orv_status_t share_open(orv_db_env_data_t *d, orv_uint32_t flags, const orv_db_env_sizing_t *sizing,
                               DB_ENV **out_env)
{
    // The environment is already sized, so only the lock limits are compared; the cache and
    // transaction sizes of the new request have no effect.
    orv_status_t rc = check_lock_sizing(d->env, sizing != nullptr ? sizing->lock_sizing : nullptr);
    // A no-locking request is refused for an environment that is already open, whichever mode it
    // was opened in.
    if (rc == ORV_OK && (flags & ORV_DB_ENVOPEN_NOLOCKING))
        rc = ORV_E_INVAL;
    if (rc == ORV_OK) {
        // The reference is taken only on success, so a refused open must not be matched by a
        // close.
        d->refcnt++;
        *out_env = d->env;
    }
    orv_mutex_unlock(&orv_db_env_lock);
    return rc;
}

orv_status_t orv_db_envopen(orv_uint32_t flags, const char *home, const orv_db_env_sizing_t *sizing,
                            DB_ENV **out_env)
{
    if ((flags != 0 && flags != ORV_DB_ENVOPEN_NOLOCKING) || home == nullptr || out_env == nullptr)
        return ORV_E_INVAL;
    *out_env = nullptr;
    orv_uint64_t start = orv_db_trace_start();
    orv_status_t rc;
    orv_fileio_stat_t st;
    orv_fileio_statfs_t sfs;
    orv_fileio_handle_t *lock_file = nullptr;
    DB_ENV *env = nullptr;
    void *record = nullptr;
    orv_mutex_lock(&orv_db_env_lock);
    // An exact name match is tried first because it needs no file system call.
    for (orv_db_env_data_t *d = orv_db_env_data_list; d != nullptr; d = d->gl_next)
        if (strcmp(d->name, home) == 0)
            return share_open(d, flags, sizing, out_env);
    if ((rc = orv_fileio_stat_name(home, &st)) != ORV_OK)
        goto out;
    if (st.mode != ORV_FILEIO_TYPE_DIR) {
        rc = ORV_E_FILEIO_NOT_DIR;
        goto out;
    }
    /* Another name of an open directory ("dir/", "./dir", a link) is the
     * same environment: a second one would recover the files under the
     * first, and its close would drop the lock file's lock, which the
     * process holds once whatever descriptors it has open on the file. */
    for (orv_db_env_data_t *d = orv_db_env_data_list; d != nullptr; d = d->gl_next)
        if (st.ino != 0 && d->dir_dev == st.dev && d->dir_ino == st.ino)
            return share_open(d, flags, sizing, out_env);
    // The lock file comes before env_open_locked, because recovery would rewrite files that
    // another process may have in use.
    if ((rc = orv_db_env_excl_file_lock(home, &lock_file)) != ORV_OK)
        goto out;
    // The file system's fi_atomic_io_len ends up as page_size in the record. A failure of either
    // call closes the lock file, so that a later attempt can take the lock again.
    if ((rc = orv_fileio_statfs_name(home, &sfs)) != ORV_OK ||
        (rc = env_open_locked(flags, home, sizing, lock_file, sfs.fi_atomic_io_len, &env)) != ORV_OK) {
        close_lock_file(&lock_file, false);
        goto out;
    }
    // The directory's identity is stored while orv_db_env_lock is still held, so the next open can
    // already match this environment under another name.
    orv_db_env_data_of(env)->dir_dev = st.dev;
    orv_db_env_data_of(env)->dir_ino = st.ino;
    register_env_stats(env, home);
    *out_env = env;
    record = env->app_private;
out:
    orv_mutex_unlock(&orv_db_env_lock);
    orv_db_trace_open_rec(ORV_DB_TR_ENVOPEN, start, record, home);
    return rc;
}

/* ---- close ----------------------------------------------------------------------------- */

orv_status_t orv_db_envclose(DB_ENV *env)
{
    orv_db_env_data_t *d = orv_db_env_data_of(env);
    if (d == nullptr)
        return ORV_E_INVAL;
    orv_uint64_t start = orv_db_trace_start();
    orv_mutex_lock(&orv_db_env_lock);
    ORV_ASSERT(d->refcnt > 0);
    // Only the last reference tears the environment down. Earlier closes return here without a
    // checkpoint, so a successful close does not mean that one was taken.
    if (--d->refcnt > 0) {
        orv_mutex_unlock(&orv_db_env_lock);
        return ORV_OK;
    }
    if (orv_db_auto_opts.dump_stats_at_exit)
        orv_db_env_stat_dump(env, d->name);
    char name[ORV_DEBUG_DATA_NAME_SIZE];
    // Collection is deregistered while the record and handle are still whole, so that it cannot
    // run into the teardown. ORV_E_NOT_FOUND is expected when the registration failed at open.
    orv_status_t rc = env_stat_name(d->name, name);
    if (rc == ORV_OK)
        rc = orv_debug_data_deregister(name);
    if (rc != ORV_OK && rc != ORV_E_NOT_FOUND)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_db_envopen: Warning: unable to deregister ENV with debug_data. ~E\n",
                rc);
    list_unlink(d);
    orv_strfree(d->name);
    // The deadlock pass and checkpoint below still print d->name, so it points to a literal
    // instead of freed memory.
    d->name = (char *)"destroying env";
    // The service thread uses env without holding a reference, so it must have ended before the
    // handle is closed.
    if (!orv_db_env_global_clean)
        stop_service(d);
    orv_db_env_check_deadlock(env);
    // This checkpoint leaves the next open's recovery less log to replay. It looks up the record
    // through env, so it has to come before record_release. A failure is kept for the result but
    // does not stop the close.
    orv_status_t ckpt_rc = orv_db_txn_checkpoint(env, 0, 0, 0);
    if (ckpt_rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "db: could not checkpoint env ~p at close time: ~E\n", env, ckpt_rc);
    // The pointer is saved now because the record goes back to the freelist before the lock file
    // is closed.
    orv_fileio_handle_t *lock_file = d->lock_file;
    // The literal must not reach orv_strfree in record_release.
    d->name = nullptr;
    record_release(d);
    env->app_private = nullptr;
    int ret = env->close(env, 0);
    // The lock file is closed last. If it were released before env->close, another process could
    // start recovery while this one was still writing.
    close_lock_file(&lock_file, true);
    orv_mutex_unlock(&orv_db_env_lock);
    // A close error takes precedence over a checkpoint error. In both cases the handle is gone and
    // must not be closed again.
    rc = ret != 0 ? orv_db_status_from_bdb(ret) : ckpt_rc;
    orv_db_trace_rec(ORV_DB_TR_ENVCLOSE, start, env, rc, 0);
    return rc;
}

void db_env_shutdown_auto(void *env)
{
    // Drops one reference, so the environment stays open if others remain. The result can only be
    // logged, as the function returns nothing.
    orv_status_t rc = orv_db_envclose((DB_ENV *)env);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db_env_shutdown_auto: got error ~E closing db environment\n", rc);
}

orv_status_t orv_db_envrename(DB_ENV *env, const char *old_name, const char *new_name, orv_uint32_t flags)
{
    if (flags != 0 || env == nullptr || old_name == nullptr || new_name == nullptr)
        return ORV_E_INVAL;
    orv_uint64_t start = orv_db_trace_start();
    orv_mutex_lock(&orv_db_env_lock);
    // The null transaction and null database name make this rename the whole file old_name,
    // outside any transaction of the caller.
    int ret = env->dbrename(env, nullptr, old_name, nullptr, new_name, 0);
    orv_mutex_unlock(&orv_db_env_lock);
    orv_db_trace_rename_rec(start, env->app_private, old_name, new_name);
    return orv_db_status_from_bdb(ret);
}
