/*
 * Lock wrappers, reader/writer locks, thread groups, barriers, thread
 * creation, per-thread data and once blocks: what every layer uses.
 *
 * Invariants:
 * - A lock, unlock, wait, signal or broadcast that fails is a programming
 *   error: one line goes to the standard error stream and the process
 *   panics. It is never returned as a status.
 * - Before orv_threads_init every create function returns 2 and touches
 *   nothing; every destroy does nothing, except the spinlock destroy, which
 *   destroys in any state. Destroy failures are logged and ignored.
 * - In user space a spinlock is a plain mutex, a reader/writer lock is the
 *   generic one (one mutex, two conditions, writers preferred). Taking a
 *   spinlock that is held spins a short while on try-locks before it
 *   sleeps on the platform lock: the sections it guards are a few
 *   instructions long, and sleeping costs two system calls and a switch.
 * - The wrappers reach the platform only through orv_sys_* (one compilation
 *   for the user and the module build); a zero-filled lock is a free lock
 *   in both, so static locks are written ORV_MUTEX_INITIALIZER.
 */
#pragma once

#include "common/orv_sys_thread.h"
#include "common/orv_types.h"

typedef struct orv_mutex_s {
    orv_sys_mutex_t sys_mutex;
} orv_mutex_t;

typedef struct orv_spinlock_s {
    orv_sys_spinlock_t sys_spinlock;
} orv_spinlock_t;

typedef struct orv_cond_s {
    orv_sys_cond_t sys_cond;
} orv_cond_t;

#define ORV_MUTEX_INITIALIZER {}
#define ORV_SPINLOCK_INITIALIZER {}
#define ORV_COND_INITIALIZER {}

/* Guarded by `mutex`: a waiting writer keeps new readers out; a releasing
 * writer wakes one writer before any reader. */
typedef struct orv_generic_rwlock_s {
    orv_sys_mutex_t mutex;
    orv_sys_cond_t rcond;
    orv_sys_cond_t wcond;
    int nreaders;
    int writing;
    int readers_waiting;
    int writers_waiting;
} orv_generic_rwlock_t;

typedef struct orv_rwlock_s {
    orv_generic_rwlock_t sys_rwlock;
} orv_rwlock_t;

/* Start/stop handshake of a set of service threads (see the functions
 * below for the four steps). */
typedef struct orv_thread_group_s {
    orv_mutex_t lock;
    orv_cond_t cond;
    int created;
    int running;
    int done;
    int want_shutdown;
    char *file;
    int line;
} orv_thread_group_t;

typedef struct orv_barrier_s {
    orv_mutex_t lock;
    orv_cond_t cond;
    int max;    /* threads per cycle */
    int cur;    /* arrived in the current cycle */
    int seq;    /* cycle number */
    int cancel; /* 1 once cancelled; final */
} orv_barrier_t;

/* ---- lock operations (inline; failures panic) ------------------------- */

static inline void _orv_mutex_lock(orv_mutex_t *mutex, const char *file, int line)
{
    _orv_sys_mutex_lock(&mutex->sys_mutex, file, line);
}

static inline void _orv_mutex_unlock(orv_mutex_t *mutex, const char *file, int line)
{
    _orv_sys_mutex_unlock(&mutex->sys_mutex, file, line);
}

/* The contended path of _orv_spinlock_lock: spins, then sleeps. */
void _orv_spinlock_lock_contended(orv_spinlock_t *spin, const char *file, int line);

static inline void _orv_spinlock_lock(orv_spinlock_t *spin, const char *file, int line)
{
    if (__builtin_expect(!_orv_sys_spinlock_lock_first(&spin->sys_spinlock, file, line), 0))
        _orv_spinlock_lock_contended(spin, file, line);
}

/* 1 when taken, 0 when held (by anyone, the caller too); never waits. */
static inline int _orv_spinlock_trylock(orv_spinlock_t *spin, const char *file, int line)
{
    return _orv_sys_spinlock_trylock(&spin->sys_spinlock, file, line);
}

static inline int _orv_mutex_trylock(orv_mutex_t *mutex, const char *file, int line)
{
    return _orv_sys_mutex_trylock(&mutex->sys_mutex, file, line);
}

static inline void _orv_spinlock_unlock(orv_spinlock_t *spin, const char *file, int line)
{
    _orv_sys_spinlock_unlock(&spin->sys_spinlock, file, line);
}

static inline void _orv_cond_wait(orv_cond_t *cond, orv_mutex_t *mutex, const char *file, int line)
{
    _orv_sys_cond_wait(&cond->sys_cond, &mutex->sys_mutex, file, line);
}

static inline void _orv_cond_signal(orv_cond_t *cond, const char *file, int line)
{
    _orv_sys_cond_signal(&cond->sys_cond, file, line);
}

static inline void _orv_cond_broadcast(orv_cond_t *cond, const char *file, int line)
{
    _orv_sys_cond_broadcast(&cond->sys_cond, file, line);
}

#define orv_mutex_lock(m) _orv_mutex_lock((m), ORV_FILE_LINE)
#define orv_mutex_unlock(m) _orv_mutex_unlock((m), ORV_FILE_LINE)
#define orv_spinlock_lock(s) _orv_spinlock_lock((s), ORV_FILE_LINE)
#define orv_spinlock_unlock(s) _orv_spinlock_unlock((s), ORV_FILE_LINE)
#define orv_spinlock_trylock(s) _orv_spinlock_trylock((s), ORV_FILE_LINE)
#define orv_mutex_trylock(m) _orv_mutex_trylock((m), ORV_FILE_LINE)
#define orv_cond_wait(c, m) _orv_cond_wait((c), (m), ORV_FILE_LINE)
#define orv_cond_signal(c) _orv_cond_signal((c), ORV_FILE_LINE)
#define orv_cond_broadcast(c) _orv_cond_broadcast((c), ORV_FILE_LINE)

/* Takes both (distinct) locks, the one at the lower address first, so the
 * argument order never matters; the unlock releases spinlock1 then 2. */
void _orv_spinlock_double_lock(orv_spinlock_t *spinlock1, orv_spinlock_t *spinlock2, const char *file, int line);
void _orv_spinlock_double_unlock(orv_spinlock_t *spinlock1, orv_spinlock_t *spinlock2, const char *file,
                                 int line);
#define orv_spinlock_double_lock(a, b) _orv_spinlock_double_lock((a), (b), ORV_FILE_LINE)
#define orv_spinlock_double_unlock(a, b) _orv_spinlock_double_unlock((a), (b), ORV_FILE_LINE)

/* ---- creation and destruction ---------------------------------------- */

/* Adaptive mutex when flag bit 0 is set; 2 before start, 3 on failure.
 * leak_ok has no effect in user space. */
orv_status_t _orv_mutex_init(orv_mutex_t *mutex, const char *name, orv_bool_t leak_ok, int flag, const char *file,
                             int line);
void _orv_mutex_destroy(orv_mutex_t *mutex, const char *name, const char *file, int line);
orv_status_t _orv_spinlock_init(orv_spinlock_t *spin, const char *name, const char *file, int line);
void _orv_spinlock_destroy(orv_spinlock_t *spin, const char *name, const char *file, int line);
orv_status_t _orv_cond_init(orv_cond_t *cond, const char *name, const char *file, int line);
void _orv_cond_destroy(orv_cond_t *cond, const char *name, const char *file, int line);
orv_status_t _orv_rwlock_init(orv_rwlock_t *rwlock, const char *name, const char *file, int line);
void _orv_rwlock_destroy(orv_rwlock_t *rwlock, const char *name, const char *file, int line);

#define orv_mutex_init(m) _orv_mutex_init((m), #m, ORV_FALSE, 0, ORV_FILE_LINE)
#define orv_mutex_init_flag(m, flag) _orv_mutex_init((m), #m, ORV_FALSE, (flag), ORV_FILE_LINE)
#define orv_mutex_destroy(m) _orv_mutex_destroy((m), #m, ORV_FILE_LINE)
#define orv_spinlock_init(s) _orv_spinlock_init((s), #s, ORV_FILE_LINE)
#define orv_spinlock_destroy(s) _orv_spinlock_destroy((s), #s, ORV_FILE_LINE)
#define orv_cond_init(c) _orv_cond_init((c), #c, ORV_FILE_LINE)
#define orv_cond_destroy(c) _orv_cond_destroy((c), #c, ORV_FILE_LINE)
#define orv_rwlock_init(r) _orv_rwlock_init((r), #r, ORV_FILE_LINE)
#define orv_rwlock_destroy(r) _orv_rwlock_destroy((r), #r, ORV_FILE_LINE)

/* ---- reader/writer locks ---------------------------------------------- */

/* Zeroes the record, creates the mutex (named name) and both conditions;
 * a failure undoes what was created and returns its status. */
orv_status_t _orv_generic_rwlock_init(orv_generic_rwlock_t *rwlock, const char *name);
#define orv_generic_rwlock_init(r) _orv_generic_rwlock_init((r), #r)
/* 6 (and nothing destroyed) while held or waited for; else the first
 * failure of destroying wcond, rcond, mutex. */
orv_status_t orv_generic_rwlock_destroy(orv_generic_rwlock_t *rwlock);
void orv_generic_rwlock_read_lock(orv_generic_rwlock_t *rwlock);
void orv_generic_rwlock_read_unlock(orv_generic_rwlock_t *rwlock);
void orv_generic_rwlock_write_lock(orv_generic_rwlock_t *rwlock);
void orv_generic_rwlock_write_unlock(orv_generic_rwlock_t *rwlock);

static inline void orv_rwlock_read_lock(orv_rwlock_t *rw) { orv_generic_rwlock_read_lock(&rw->sys_rwlock); }
static inline void orv_rwlock_read_unlock(orv_rwlock_t *rw) { orv_generic_rwlock_read_unlock(&rw->sys_rwlock); }
static inline void orv_rwlock_write_lock(orv_rwlock_t *rw) { orv_generic_rwlock_write_lock(&rw->sys_rwlock); }
static inline void orv_rwlock_write_unlock(orv_rwlock_t *rw) { orv_generic_rwlock_write_unlock(&rw->sys_rwlock); }

/* ---- thread groups ----------------------------------------------------- */

/* Zeroes the group, creates lock then cond (the lock is destroyed again
 * when the cond fails). */
orv_status_t _orv_thread_group_init(orv_thread_group_t *group, const char *file, int line);
void _orv_thread_group_destroy(orv_thread_group_t *group, const char *file, int line);
#define orv_thread_group_init(g) _orv_thread_group_init((g), ORV_FILE_LINE)
#define orv_thread_group_destroy(g) _orv_thread_group_destroy((g), ORV_FILE_LINE)

/* Creator: after each successful creation. */
void orv_thread_group_created(orv_thread_group_t *group);
/* Creator: after the last creation, waits until every thread runs. */
void orv_thread_group_wait_running(orv_thread_group_t *group);
/* New thread, first thing. */
void orv_thread_group_running(orv_thread_group_t *group);
/* Stopper: sets want_shutdown (the caller then wakes its threads). */
void orv_thread_group_want_shutdown(orv_thread_group_t *group);
/* Stopper: waits until every running thread is done. */
void orv_thread_group_wait_done(orv_thread_group_t *group);
/* Thread, on seeing want_shutdown, just before it returns. */
void orv_thread_group_done(orv_thread_group_t *group);

/* ---- barriers ----------------------------------------------------------- */

/* 7 for max_threads <= 0, 2 before start. */
orv_status_t orv_barrier_create(int max_threads, orv_barrier_t *barrier);
void orv_barrier_destroy(orv_barrier_t *barrier);
/* 0 when the cycle completed, 44 when cancelled, 2 before start. */
orv_status_t orv_barrier_sync(orv_barrier_t *barrier);
/* Marks the barrier cancelled (final) and wakes every waiter. */
void orv_barrier_cancel(orv_barrier_t *barrier);

/* ---- threads ------------------------------------------------------------ */

/* A detached thread (nobody joins it); 2 before start, else
 * orv_sys_thread_create's status. The name is not applied to the thread. */
orv_status_t _orv_thread_create(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg,
                                orv_thread_attr_t *attr, const char *file, int line);
#define orv_thread_create(name, proc, arg, attr) _orv_thread_create((name), (proc), (arg), (attr), ORV_FILE_LINE)

/* Per-thread data and once blocks (the platform's mapping of results). */
static inline orv_status_t orv_thread_data_key_create(orv_thread_data_key_t *key_p)
{
    return orv_sys_thread_data_key_create(key_p);
}
static inline orv_status_t orv_thread_data_set(orv_thread_data_key_t key, void *data)
{
    return orv_sys_thread_data_set(key, data);
}
static inline orv_status_t orv_thread_data_get(orv_thread_data_key_t key, void **data_p)
{
    return orv_sys_thread_data_get(key, data_p);
}
static inline void orv_thread_data_key_delete(orv_thread_data_key_t key) { orv_sys_thread_data_key_delete(key); }
static inline orv_status_t orv_thread_once(orv_once_t *once, orv_once_proc_t proc) { return orv_sys_once(once, proc); }
static inline orv_thread_id_t orv_thread_self_id(void) { return orv_sys_thread_self_id(); }

/* ---- layer start and stop ---------------------------------------------- */

/* Sets the threads-started flag; 0. */
orv_status_t orv_threads_init(void);
void orv_threads_shutdown(void);

/* ---- lock statistics and mutex tracing: nothing in user space ----------- */

void orv_thread_enable_lock_stat_tracing(void);
void orv_thread_disable_lock_stat_tracing(void);
orv_bool_t orv_thread_is_lock_stat_tracing_on(void);
void orv_thread_enable_mutex_trace(orv_mutex_t *mutex);
void orv_thread_disable_mutex_trace(orv_mutex_t *mutex);
void orv_thread_insert_all_lock_stat(int type, int id);
void orv_lockprof_fetch_stats(void **prof_ent_a, orv_uint32_t *num_ents_p);
