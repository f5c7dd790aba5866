/*
 * Assertions and panic. A failed assertion or a panic is a programming
 * error: it is reported through the log in panic mode and ends the process
 * as the settings say (core dump, exit, resume, or wait for a debugger).
 */
#pragma once

#include "common/orv_types.h"

extern orv_bool_t orv_assert_core_enabled;

void orv_assert_failed(const char *assert_string, const char *assert_tag, const char *file, int line);
void orv_assert_failed_fork_child_dump_core_once(orv_bool_t *first_time, const char *assert_string,
                                                 const char *assert_tag, const char *file, int line);
[[noreturn]] void _orv_panic(const char *file, int line, const char *str);
[[noreturn]] void orv_emergency_exit_status(const char *log_comp, const char *str, int status);
[[noreturn]] void orv_emergency_exit(const char *log_comp, const char *str, orv_bool_t exit_error);

/* User-space platform ends of an assertion and a panic. */
[[noreturn]] void orv_sys_assert_failed(void);
[[noreturn]] void orv_sys_panic(const char *file, int line, const char *str);

void orv_panic_enable_dump_core_on_panic(void);
void orv_panic_disable_dump_core_on_panic(void);
orv_bool_t orv_panic_should_dump_core_on_panic(void);
void orv_panic_enable_abort_pause_for_debugger(void);
void orv_panic_disable_abort_pause_for_debugger(void);

#define ORV_ASSERT(expr) \
    ((expr) ? (void)0 : orv_assert_failed(#expr, nullptr, ORV_FILE_LINE))
#define ORV_ASSERT_TAG(expr, tag) \
    ((expr) ? (void)0 : orv_assert_failed(#expr, (tag), ORV_FILE_LINE))
#define orv_panic(str) _orv_panic(ORV_FILE_LINE, (str))
