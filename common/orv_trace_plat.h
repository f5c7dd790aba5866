/*
 * What the trace writer needs from the platform beyond the threads layer:
 * the clock and cycle counter it stamps with (replaceable by tests), the
 * cycle counter's rate, and the handful of file calls that spills use.
 * The kernel build supplies only this file's counterpart.
 *
 * Invariants: file calls report the file I/O layer's status codes (500 to
 * 521, 5 for memory); the clock has microsecond resolution and its
 * nanoseconds stay below 1000000000.
 */
#pragma once

#include <stddef.h>

#include "common/orv_types.h"

/* ---- time ---- */

/* The clock and cycle counter the writer stamps with; tests replace them
 * to make stamps predictable. */
typedef void (*orv_trace_gettime_proc_t)(orv_timespec_t *now);
typedef orv_uint64_t (*orv_trace_cycles_proc_t)(void);
extern orv_trace_gettime_proc_t orv_trace_gettime_proc;
extern orv_trace_cycles_proc_t orv_trace_cycles_proc;
extern orv_trace_cycles_proc_t orv_trace_cycles_per_sec_proc;

/* The wall clock and cycle counter of the time layer. */
void orv_trace_sys_gettime(orv_timespec_t *now);
orv_uint64_t orv_trace_sys_cycles(void);
/* The cycle counter's rate as the common library measured it at start
 * (orv_timer_cycles_per_sec_64). */
orv_uint64_t orv_trace_sys_cycles_per_sec(void);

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
