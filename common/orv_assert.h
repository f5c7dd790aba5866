/*
 * Assertions and panic. A failed assertion or a panic is a programming
 * error: it is reported through the log in panic mode (at ORV_LOG_ERR, on
 * the system log and standard output) and ends the process as the
 * settings say: core dump, exit with status 1, resume after an assertion,
 * or wait for a debugger.
 */
#pragma once

#include "common/orv_types.h"

/* Settings; the defaults hold until the options are applied. */
/* A failed assertion ends the process (true) or resumes after the report. */
extern orv_bool_t orv_assert_core_enabled;
/* Ending the process dumps core (abort) rather than exiting with 1. */
extern orv_bool_t orv_panic_dump_core_on_panic;
/* A panic waits for a debugger instead of ending the process. */
extern orv_bool_t orv_panic_abort_pause_for_debugger;

void orv_panic_enable_dump_core_on_panic(void);
void orv_panic_disable_dump_core_on_panic(void);
orv_bool_t orv_panic_should_dump_core_on_panic(void);
void orv_panic_enable_abort_pause_for_debugger(void);
void orv_panic_disable_abort_pause_for_debugger(void);

/* The target of ORV_ASSERT: returns only when orv_assert_core_enabled is
 * false. assert_tag may be NULL. */
void orv_assert_failed(const char *assert_string, const char *assert_tag, const char *file, int line);
/* Reports a failed assertion without stopping the process; the first time
 * (*first_time true) a forked child dumps core. Clears *first_time. */
void orv_assert_failed_fork_child_dump_core_once(orv_bool_t *first_time, const char *assert_string,
                                                 const char *assert_tag, const char *file, int line);
[[noreturn]] void _orv_panic(const char *file, int line, const char *str);
/* End the process at once, without exit handlers, after one log line. */
[[noreturn]] void orv_emergency_exit_status(const char *log_comp, const char *str, int status);
[[noreturn]] void orv_emergency_exit(const char *log_comp, const char *str, orv_bool_t exit_error);

/* The wait between two "waiting for attachment with debugger" lines.
 * Points at the platform's interruptible sleep; tests replace it. */
typedef void (*orv_panic_delay_proc_t)(const orv_timespec_t *span);
extern orv_panic_delay_proc_t orv_panic_debugger_delay_proc;

/* ---- Platform ends (user space: common/ansi) ---- */

/* User space: abort, or exit with 1 when core dumps on panic are
 * disabled. The module build returns when its parameter says failed
 * assertions resume (the caller then logs that and goes on). */
void orv_sys_assert_failed(void);
/* Logs the panic, then aborts or exits with 1. */
[[noreturn]] void orv_sys_panic(const char *file, int line, const char *str);
/* Forks a child that ends as orv_sys_assert_failed does; the parent (also
 * when the fork fails) returns. The child takes no lock: another thread
 * may have held one at the fork. */
void orv_sys_assert_fork_child_dump_core(void);
/* Flushes standard output and standard error and ends the process with
 * status, without exit handlers. */
[[noreturn]] void orv_sys_exit_now(int status);
/* Sleeps for span; a signal ends the sleep early. */
void orv_sys_panic_debugger_delay(const orv_timespec_t *span);

#define ORV_ASSERT(expr) \
    ((expr) ? (void)0 : orv_assert_failed(#expr, nullptr, ORV_FILE_LINE))
#define ORV_ASSERT_TAG(expr, tag) \
    ((expr) ? (void)0 : orv_assert_failed(#expr, (tag), ORV_FILE_LINE))
/* Reports once per flag with a core dump from a forked child, and goes on. */
#define ORV_ASSERT_FORK_CHILD_DUMP_CORE_ONCE(expr, first_time_p, tag) \
    ((expr) ? (void)0                                                  \
            : orv_assert_failed_fork_child_dump_core_once((first_time_p), #expr, (tag), ORV_FILE_LINE))
#define orv_panic(str) _orv_panic(ORV_FILE_LINE, (str))
