/*
 * The POSIX side of the platform thread primitives: what the user build's
 * platform files share about POSIX threads (the shared headers name no
 * POSIX type). Only files of the POSIX layer and its tests include this.
 */
#pragma once

#include <pthread.h>

#include "common/orv_sys_thread.h"

/* The POSIX objects inside the shared lock records (one layout in both
 * builds: the records are sized for these; all-zero storage is the static
 * initialiser of each on this C library). */
static_assert(sizeof(pthread_mutex_t) <= sizeof(orv_sys_mutex_t) && alignof(pthread_mutex_t) <= 8);
static_assert(sizeof(pthread_mutex_t) <= sizeof(orv_sys_spinlock_t));
static_assert(sizeof(pthread_cond_t) <= sizeof(orv_sys_cond_t) && alignof(pthread_cond_t) <= 8);
static_assert(sizeof(pthread_once_t) == sizeof(orv_sys_once_t));
static_assert(sizeof(pthread_key_t) == sizeof(orv_thread_data_key_t));
static_assert(sizeof(pthread_attr_t) <= sizeof(((orv_thread_attr_t *)nullptr)->sys_attr) &&
              alignof(pthread_attr_t) <= 8);

static inline pthread_mutex_t *orv_posix_mutex(orv_sys_mutex_t *m) { return (pthread_mutex_t *)m->opaque; }
static inline pthread_mutex_t *orv_posix_spin(orv_sys_spinlock_t *s) { return (pthread_mutex_t *)s->opaque; }
static inline pthread_cond_t *orv_posix_cond(orv_sys_cond_t *c) { return (pthread_cond_t *)c->opaque; }
static inline pthread_once_t *orv_posix_once(orv_sys_once_t *o) { return (pthread_once_t *)o; }
static inline pthread_attr_t *orv_posix_attr(orv_thread_attr_t *a) { return (pthread_attr_t *)a->sys_attr; }

/* What a thread created by the platform layer starts with; allocated from
 * the C heap by the creator, freed by the new thread after proc returns. */
typedef struct orv_linux_user_thread_arg_s {
    orv_thread_proc_t proc;
    orv_thread_arg_t arg;
} orv_linux_user_thread_arg_t;

/* Waits of this process's locks so far, for the benchmarks' counters
 * per operation (each count a futex wait, or for `mutex_busy` a lock of
 * an ordinary mutex that found it held: an adaptive one watches it a
 * while first, so most but not all of those sleep). */
typedef struct orv_posix_lock_waits_s {
    orv_uint64_t handoff_sleeps; /* hand-off mutexes (the RPC lock) */
    orv_uint64_t mutex_busy;     /* every other mutex */
    orv_uint64_t cond_waits;
    orv_uint64_t watched_busy; /* mutex_busy of the watched mutex alone */
} orv_posix_lock_waits_t;
orv_posix_lock_waits_t orv_posix_lock_waits(void);
/* The ordinary mutex whose busy locks watched_busy counts (null: none). */
void orv_posix_lock_waits_watch(orv_sys_mutex_t *mutex);

/* Reports a failed POSIX lock operation and panics. */
[[noreturn]] void orv_posix_lock_op_failed(const char *op, const char *file, int line, int ret);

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
/* Uncounted creation (not used by the platform layer): 4 bad attr, 3
 * failure. */
orv_status_t orv_pthread_v7_thread_create(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg,
                                          orv_thread_attr_t *attr);
orv_thread_id_t orv_pthread_v7_thread_self_id(void);
