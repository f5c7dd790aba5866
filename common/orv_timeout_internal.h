/*
 * The timeout engine's state shared between its portable part
 * (common/orv_timeout.cc) and its platform part, the dispatch thread and
 * its wake-up channel (common/posix/orv_posix_timeout.cc). Everything here
 * is guarded by orv_sys_timeout_mutex unless said otherwise.
 */
#pragma once

#include "common/orv_timeout.h"

extern orv_mutex_t orv_sys_timeout_mutex;
/* The earliest fine-grained timeout, or null. */
extern orv_timeout_t *orv_timeout_fg_list_first_cached;
/* The dispatch thread's group; its want_shutdown is read under its lock. */
extern orv_thread_group_t orv_timeout_threadgroup;

/* Platform part. Creates the wake-up channel and registers its closing on
 * sl: 0, or 3 when it cannot be created. */
orv_status_t orv_sys_timeout_kick_init(orv_shutdown_list_t *sl);
/* The longest the platform's dispatch thread sleeps without a kick after
 * a pass, counted from the time the pass was run for, in milliseconds;
 * 0 when the platform promises none (a timeout armed into an empty heap
 * then always kicks). */
extern const orv_uint32_t orv_sys_timeout_max_sleep_ms;
/* The dispatch thread "korvfs_dispatch". */
void orv_sys_timeout_proc(void *arg);
