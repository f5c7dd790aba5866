/*
 * What the trace writer needs from the platform: a condition to sleep on
 * beside its mutex, one service thread, a per-thread slot for context ids,
 * the wall clock and the cycle counter, and the handful of file calls that
 * spills use. Everything the writer does to the operating system goes
 * through here, so the kernel build supplies only this file's counterpart.
 *
 * Invariants: file calls report the file I/O layer's status codes (500 to
 * 521, 5 for memory); the clock has microsecond resolution and its
 * nanoseconds stay below 1000000000.
 */
#pragma once

#include <pthread.h>
#include <stddef.h>

#include "common/orv_sys_thread.h"
#include "common/orv_types.h"

/* ---- conditions and the service thread ---- */

typedef struct orv_trace_cond_s {
    pthread_cond_t sys_cond;
} orv_trace_cond_t;
#define ORV_TRACE_COND_INITIALIZER {PTHREAD_COND_INITIALIZER}

/* 3 when the platform refuses. */
orv_status_t orv_trace_cond_init(orv_trace_cond_t *cond);
void orv_trace_cond_destroy(orv_trace_cond_t *cond);
/* Failures of these three panic, like every lock operation. */
void orv_trace_cond_wait(orv_trace_cond_t *cond, orv_sys_mutex_t *mutex);
void orv_trace_cond_signal(orv_trace_cond_t *cond);
void orv_trace_cond_broadcast(orv_trace_cond_t *cond);

/* Starts a detached thread running proc(arg); 3 on failure. */
orv_status_t orv_trace_thread_create(const char *name, void (*proc)(void *), void *arg);

/* ---- per-thread data ---- */

typedef pthread_key_t orv_trace_data_key_t;
/* 78 when no key can be had. */
orv_status_t orv_trace_data_key_create(orv_trace_data_key_t *key);
void orv_trace_data_key_delete(orv_trace_data_key_t key);
/* 3 on failure. */
orv_status_t orv_trace_data_set(orv_trace_data_key_t key, void *data);
/* 8 when the thread has stored nothing under the key. */
orv_status_t orv_trace_data_get(orv_trace_data_key_t key, void **data);

/* ---- time ---- */

/* The clock and cycle counter the writer stamps with; tests replace them
 * to make stamps predictable. */
typedef void (*orv_trace_gettime_proc_t)(orv_timespec_t *now);
typedef orv_uint64_t (*orv_trace_cycles_proc_t)(void);
extern orv_trace_gettime_proc_t orv_trace_gettime_proc;
extern orv_trace_cycles_proc_t orv_trace_cycles_proc;
extern orv_trace_cycles_proc_t orv_trace_cycles_per_sec_proc;

void orv_trace_sys_gettime(orv_timespec_t *now);
orv_uint64_t orv_trace_sys_cycles(void);
/* The cycle counter's rate, measured briefly the first time it is asked. */
orv_uint64_t orv_trace_sys_cycles_per_sec(void);

/* The process id (prego file names). */
orv_uint32_t orv_trace_sys_getpid(void);

/* ---- files ---- */

typedef struct orv_trace_file_s orv_trace_file_t;

enum : orv_uint32_t {
    ORV_TRACE_FILE_APPEND = 0x1,    /* create, append */
    ORV_TRACE_FILE_TRUNCATE = 0x2,  /* create, truncate, write only */
    ORV_TRACE_FILE_SYNC = 0x4,      /* synchronous writes */
    ORV_TRACE_FILE_EXCLUSIVE = 0x8, /* create only when missing (509 otherwise); implies TRUNCATE */
};

/* Opens or creates (permissions 0644) name; *file is null on failure. */
orv_status_t orv_trace_file_open(const char *name, orv_uint32_t flags, orv_trace_file_t **file);
/* Writes all len bytes unless an error intervenes; *written counts what
 * reached the file either way. */
orv_status_t orv_trace_file_write(orv_trace_file_t *file, const void *data, size_t len, size_t *written);
/* Closes and frees the handle; *file becomes null. */
orv_status_t orv_trace_file_close(orv_trace_file_t **file);
orv_status_t orv_trace_file_size(orv_trace_file_t *file, orv_uint64_t *size);
/* Bytes free (super-user reserve included) on the file's file system. */
orv_status_t orv_trace_file_bytes_avail(orv_trace_file_t *file, orv_uint64_t *avail);
orv_status_t orv_trace_file_rename(const char *from, const char *to);
/* Creates every missing directory of path, path itself included; existing
 * ones are no error. */
orv_status_t orv_trace_file_mkpath(const char *path);

/* Test seam: while set, a file write asks it how many of len bytes to
 * write (fewer makes a short write) and which status to report. */
typedef orv_status_t (*orv_trace_file_write_hook_t)(const orv_trace_file_t *file, size_t len, size_t *allow);
extern orv_trace_file_write_hook_t orv_trace_file_write_hook;
