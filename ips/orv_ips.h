/*
 * The storage transport's module frame: the module context, start and
 * stop (the layer pattern: the first start builds every sub-module on the
 * module's own shutdown list, the last stop runs that list), and the
 * periodic debug-state dump.
 *
 * The transport has no thread of its own: it runs on its callers'
 * threads, on the socket layer's dispatch threads and on the timeout
 * thread. A stop disables command timeouts first, then starts the
 * shutdown of all sessions (waiting at most 30 seconds each for the
 * session and command counters to drain), stops the debug-state timer,
 * and undoes the sub-modules back to the network layer.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_aevh.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_skel.h"
#include "ips/orv_ips_txt_types.h"
#include "ips/orv_ips_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* Zeroed at start before any sub-module starts. */
typedef struct orv_ips_ctx_s {
    orv_ips_mem_ctx_t mem;
    orv_ips_nexus_ctx_t nexus;
    orv_ips_txt_ctx_t txt;
    orv_ips_aevh_ctx_t aevh;
    orv_ips_skel_ctx_t skel; /* the target side's handlers */
} orv_ips_ctx_t;

extern orv_ips_ctx_t orv_ips_ctx;

orv_status_t orv_ips_init(void);
orv_status_t orv_ips_shutdown(void);
void orv_ips_shutdown_auto(void *ignored);
orv_status_t orv_ips_init_on_shutdown_list(orv_shutdown_list_t *sl);
/* Whether the module is started (under the module lock). */
orv_bool_t orv_ips_check_initted(void);
/* Creates the module lock (the kernel's locks need it); the entry points
 * run it once first. */
void orv_ips_module_lock__init_once_proc(void);

/* The dump of transmit queues and pending commands every 10 seconds is
 * written only while enabled (plain flag, no lock). */
void orv_ips_debug_state_enable(void);
void orv_ips_debug_state_disable(void);
extern volatile orv_bool_t orv_ips_debug_state_enabled;
/* One run of the dump (the timer's procedure). */
void orv_ips_debug_state_print_proc(orv_timeout_t *tm, void *arg1, void *arg2);

/* Starts the shutdown of every session: new sessions are refused from now
 * on, every session is aborted with 7548, then the command and session
 * counters are waited for (at most 30 seconds each). */
void orv_ips_nexus_shutdown_initiate(void *ignored);
