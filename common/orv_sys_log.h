/*
 * The platform's log sinks, below the log front ends: the system log and
 * standard output. The log hands every finished message to exactly one of
 * orv_sys_log_string and orv_sys_print_string, under its output lock.
 */
#pragma once

#include "common/orv_types.h"

/* Opens the system log with this identity and these options, facility
 * LOG_LOCAL5. Without it the C library's defaults apply. */
void orv_sys_openlog(const char *ident, int option);
/* The option that puts the process id into every message (LOG_PID). */
#define ORV_SYS_LOG_OPT_PID 0x01
void orv_sys_closelog(void);

/* Sends str to the system log at prio; with ORV_LOG_PRINT in flags also
 * writes it to standard output, adding a newline when the non-empty text
 * lacks one. Flushes standard output and standard error. Always 0. */
orv_status_t orv_sys_log_string(int prio, int flags, const char *str, size_t size);
/* Writes str to standard output and flushes it. Always 0. */
orv_status_t orv_sys_print_string(const char *str, size_t size);
/* Writes exactly size bytes of str to standard output; 57 when fewer were
 * written. */
orv_status_t orv_sys_write_string(const char *str, size_t size);
/* For a program whose work is what it prints: registers (once) an exit
 * handler that flushes standard output and, when a write to it failed then
 * or earlier, prints "<progname>: write error: <reason>" on standard error
 * and ends the process with status 1. progname: argv[0], kept (its text
 * after the last '/' is printed). Register it before anything else that
 * uses atexit, so that it runs after their output. */
void orv_sys_stdout_check_at_exit(const char *progname);

/* Test seam: while a capture procedure is set, the sinks hand it what they
 * would have written instead of writing it. */
typedef enum orv_sys_log_dest_e {
    ORV_SYS_LOG_DEST_SYSLOG = 0,
    ORV_SYS_LOG_DEST_STDOUT = 1,
} orv_sys_log_dest_t;

/* prio and flags are those of orv_sys_log_string; orv_sys_print_string and
 * orv_sys_write_string pass -1 and 0. A text written to standard output
 * may arrive in more than one piece. A capture runs under the log's lock,
 * which every other lock may be held across: it must not log, nor call
 * code that logs or takes a lock (the log's lock is not re-entrant, and a
 * lock taken under it inverts the order for the thread that logs while
 * holding that lock). */
typedef void (*orv_sys_log_capture_proc_t)(void *arg, orv_sys_log_dest_t dest, int prio, int flags,
                                           const char *str, size_t size);

/* Sets (or with NULL clears) the capture procedure. Not for concurrent use
 * with logging threads. */
void orv_sys_log_set_capture(orv_sys_log_capture_proc_t proc, void *arg);
