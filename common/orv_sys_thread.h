/*
 * The platform's own thread primitives, below the lock wrappers of the
 * threads layer: usable before any layer has started (the log's one-time
 * set-up needs them). A failed lock or unlock is a programming error and
 * panics; it is never returned.
 */
#pragma once

#include <pthread.h>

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
void orv_sys_thread_yield(void);
