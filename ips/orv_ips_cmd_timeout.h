/*
 * Command timeouts: every command registered with a CMD reference (and
 * every login) carries an expiry timer. At each expiry a command that
 * has not left the transmit queues is re-armed until it is 600 seconds
 * old (then it ends with 7544); a command that was written is kept while
 * a task query shows that the device still has it; logins, task
 * management and commands past their caller's deadline end at once with
 * 7552. A lost login or a lost data-in transfer takes its session down.
 *
 * Expiries are absolute times of the timeout services' clock (replaceable
 * by tests), each one configured delay after the previous one.
 *
 * Locks: session, then command (through id references); the in-progress
 * lock guards the enable flag and the count of running timer procedures.
 */
#pragma once

#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_status_t { ORV_IPS_E_USER_TIMEOUT = 7552 };

/* A command's times: 0 means not set. */
static inline bool orv_ips_cmd_time_is_set(const orv_timespec_t &t)
{
    return t.ts_sec != 0 || t.ts_nsec != 0;
}
static inline bool orv_ips_cmd_time_before(const orv_timespec_t &a, const orv_timespec_t &b)
{
    return a.ts_sec < b.ts_sec || (a.ts_sec == b.ts_sec && a.ts_nsec < b.ts_nsec);
}

/* The configured command timeout (75 s by default), how long a command
 * never sent may wait from its start (600 s), and the expiry of task
 * management (15 s); set at start. */
extern orv_timespec_t orv_ips_cmd_timeout_timespec;
extern orv_timespec_t orv_ips_cmd_initial_timeout;
extern orv_timespec_t orv_ips_cmd_task_mgmt_timeout;

/* The settings, the in-progress lock and condition (on sl); enables the
 * timer procedures. */
orv_status_t orv_ips_cmd_timeout_init(orv_shutdown_list_t *sl);

/* Locks the command and arms its timer; the lock status otherwise. */
orv_status_t orv_ips_cmd_set_expire_time(orv_ips_idref_t *cmdref);
/* The next expiry (one delay after the last, never past the caller's
 * deadline) armed; commands without a timer are left alone. Command
 * locked by the caller. */
void orv_ips_cmd_set_expire_time_nolock(orv_ips_idref_t *cmdref);

/* The timer procedure (arg1 the session id, arg2 the tag). */
void orv_ips_cmd_timeout(orv_timeout_t *tm, void *sid, void *tag);
/* Starts a task query about cd: 0, 55 (one is outstanding) or 5. */
orv_status_t orv_ips_cmd_task_query(orv_ips_idref_t *sidref, orv_ips_cmd_desc_t *cd);
/* The query's outcome (task_cd null when it failed before it was sent). */
void orv_ips_cmd_task_query__callback(orv_ips_cmd_desc_t *task_cd, void *op, void *unused);
/* Gives up on the command with status (session and command locked). */
void orv_ips_cmd_timeout_final(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_status_t status);
/* Stops the timer procedures and waits for running ones (a shutdown step). */
void orv_ips_cmd_timeout_disable(void *ignored);

/* Logs one command's timing report at error level (msg null: "IPS
 * timeout info"); sidref (or null) names its session, locked here. */
void orv_ips_cmd_print_timeout_info(orv_ips_cmd_desc_t *cd, orv_ips_idref_t *sidref, const char *msg);
/* Prints every command in the command table on standard output. */
void orv_ips_cmd_print_pending(void);
