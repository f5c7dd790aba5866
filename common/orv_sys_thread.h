/*
 * The platform's own thread primitives, below the lock wrappers of the
 * threads layer (common/orv_thread.h).
 *
 * - The system mutex, once block, self id and yield are usable before any
 *   layer has started (the log's one-time set-up needs them). A failed lock
 *   or unlock is a programming error and panics; it is never returned.
 * - The platform thread layer (orv_sys_thread_*) and the POSIX layer under
 *   it (orv_pthread_v7_*) are use-counted; the first start sets up the
 *   default attributes (detached, stacks of at most 64 KiB) and the
 *   child-reaping signal action, the last stop undoes them.
 * - Every thread created through the platform layer is counted when it is
 *   launched, when it enters its root and when it exits; the POSIX layer's
 *   last stop waits (bounded) for the three counts to agree.
 */
#pragma once

#include <pthread.h>

#include <atomic>

#include "common/orv_types.h"

typedef struct orv_sys_mutex_s {
    pthread_mutex_t sys_mutex;
} orv_sys_mutex_t;

#define ORV_SYS_MUTEX_INITIALIZER {PTHREAD_MUTEX_INITIALIZER}

typedef pthread_once_t orv_sys_once_t;
#define ORV_SYS_ONCE_INIT PTHREAD_ONCE_INIT

/* 3 on failure. */
orv_status_t orv_sys_mutex_init(orv_sys_mutex_t *mutex);
/* 6 when held, 7 when not a mutex. */
orv_status_t orv_sys_mutex_destroy(orv_sys_mutex_t *mutex);
void _orv_sys_mutex_lock(orv_sys_mutex_t *mutex, const char *file, int line);
void _orv_sys_mutex_unlock(orv_sys_mutex_t *mutex, const char *file, int line);
#define orv_sys_mutex_lock(m) _orv_sys_mutex_lock((m), ORV_FILE_LINE)
#define orv_sys_mutex_unlock(m) _orv_sys_mutex_unlock((m), ORV_FILE_LINE)

/* Runs proc once per once block; 3 when the platform call fails. */
orv_status_t orv_sys_once(orv_sys_once_t *once, void (*proc)(void));

orv_thread_id_t orv_sys_thread_self_id(void);
/* Yields the processor; a failure is logged at warning priority with the
 * caller's location and otherwise ignored. */
void orv_sys_thread_yield(void);
void _orv_sys_thread_yield(const char *file, int line);
void __orv_sys_thread_yield_drop_prio(void);

/* ---- threads ---------------------------------------------------------- */

typedef void *orv_thread_arg_t;
typedef void (*orv_thread_proc_t)(orv_thread_arg_t arg);
typedef void (*orv_once_proc_t)(void);
typedef pthread_key_t orv_thread_data_key_t;
typedef orv_sys_once_t orv_once_t;
#define ORV_ONCE_INIT ORV_SYS_ONCE_INIT

/* Thread attributes prepared by a caller: `initted` says the caller set
 * them up, `init_status` is the result of that set-up (non-zero makes a
 * creation with them fail with 4). */
typedef struct orv_thread_attr_s {
    pthread_attr_t sys_attr;
    int initted;
    orv_status_t init_status;
} orv_thread_attr_t;

/* What a thread created by the platform layer starts with; allocated from
 * the C heap by the creator, freed by the new thread after proc returns. */
typedef struct orv_linux_user_thread_arg_s {
    orv_thread_proc_t proc;
    orv_thread_arg_t arg;
} orv_linux_user_thread_arg_t;

/* Counted by atomic increment only; read without a lock. */
extern std::atomic<orv_uint32_t> orv_thread_create_launched_count;
extern std::atomic<orv_uint32_t> orv_thread_create_entered_count;
extern std::atomic<orv_uint32_t> orv_thread_create_exited_count;

/* Platform thread layer: use-counted start (POSIX layer, process group,
 * reaping signal action on SIGUSR2) and stop (restores the saved action of
 * the same signal). Start: 0, the POSIX layer's status, or 3. */
orv_status_t orv_sys_thread_init(void);
void orv_sys_thread_shutdown(void);
/* Detached thread running proc(arg). 4 bad attr, 5 no start record, 43
 * process limit (EAGAIN twice, exited children reaped in between), 3 other
 * failures. The launched count keeps every attempt. */
orv_status_t orv_sys_thread_create(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg,
                                   orv_thread_attr_t *attr);
/* The one-argument form of the reaping handler: collects every exited
 * child without blocking. */
void orv_linux_user_thread_kill_handler(int ignored);
/* The system call behind orv_sys_thread_create (pthread_create); tests
 * replace it to provoke the process-limit path. */
extern int (*orv_linux_user_thread_create_proc)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

/* POSIX layer (use-counted). */
orv_status_t orv_pthread_v7_thread_init(void);
void orv_pthread_v7_thread_shutdown(void);
/* Default attributes of the POSIX layer (valid while it is started). */
pthread_attr_t *orv_pthread_v7_default_thread_attr(void);
pthread_condattr_t *orv_pthread_v7_default_cond_attr(void);
/* Adaptive kind when flag bit 0 is set, else normal; 3 on any failure. */
orv_status_t orv_pthread_v7_mutex_init(pthread_mutex_t *mutex, int flag);
/* 6 EBUSY, 7 EINVAL, 3 otherwise. */
orv_status_t orv_pthread_v7_mutex_destroy(pthread_mutex_t *mutex);
orv_status_t orv_pthread_v7_cond_init(pthread_cond_t *cond);
orv_status_t orv_pthread_v7_cond_destroy(pthread_cond_t *cond);
orv_status_t orv_pthread_v7_once(orv_once_t *once, orv_once_proc_t proc);
/* The key has no destructor; 5 ENOMEM, 3 otherwise. */
orv_status_t orv_pthread_v7_data_key_create(orv_thread_data_key_t *key_p);
/* 5 ENOMEM, 78 EINVAL, 3 otherwise. */
orv_status_t orv_pthread_v7_data_set(orv_thread_data_key_t key, void *data);
/* Stores the thread's value; 8 when it is null. */
orv_status_t orv_pthread_v7_data_get(orv_thread_data_key_t key, void **data_p);
/* A failure is logged at error priority and otherwise ignored. */
void orv_pthread_v7_data_key_delete(orv_thread_data_key_t key);
/* Uncounted creation (not used by the platform layer): 4 bad attr, 3
 * failure. */
orv_status_t orv_pthread_v7_thread_create(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg,
                                          orv_thread_attr_t *attr);
orv_thread_id_t orv_pthread_v7_thread_self_id(void);
