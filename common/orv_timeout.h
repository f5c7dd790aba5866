/*
 * Timeouts: call a procedure, or signal a condition, at a given time, once
 * or periodically. One-second timeouts sit on the engine's timer wheel,
 * fine-grained ones in a heap ordered by fire time; one dispatch thread,
 * "korvfs_dispatch", drives both. Due procedures run on the worker pool
 * (common/orv_sched.h), never on the dispatch thread; conditions are
 * signalled by the dispatch thread itself.
 *
 * Invariants (under the engine lock, which guards the heap, the wheel, the
 * batch of due timeouts and every element's status and link):
 * - IN_FG_LIST implies FINE_GRAIN and excludes IN_TW; IN_TW excludes
 *   FINE_GRAIN and IN_FG_LIST; an element in the wheel names its bucket.
 * - A cancelled element (CANCELLED) is never called again until re-armed.
 * - Procedures run without the engine lock; the running context on the
 *   running thread's stack tells whether the element may still be touched
 *   once its procedure returned (the procedure may tear it down).
 * - Lock order: engine lock, then the worker pool's dispatch lock.
 */
#pragma once

#include "common/orv_pairing_heap.h"
#include "common/orv_thread.h"
#include "common/orv_timer_wheel.h"
#include "common/orv_types.h"
#include "net/orv_sock_global.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef orv_uint32_t orv_timeout_status_t;
enum : orv_timeout_status_t {
    ORV_TIMEOUT_RUNNING = 0x01,    /* its procedure or signalling is in progress */
    ORV_TIMEOUT_CANCELLED = 0x02,  /* cancelled or torn down: must not fire again */
    ORV_TIMEOUT_PERIODIC = 0x04,
    ORV_TIMEOUT_COND = 0x08,
    ORV_TIMEOUT_FINE_GRAIN = 0x10,
    ORV_TIMEOUT_HANDED_OFF = 0x20, /* in the worker pool's queue, not yet taken up */
    ORV_TIMEOUT_IN_FG_LIST = 0x40,
    ORV_TIMEOUT_IN_TW = 0x80,
    ORV_TIMEOUT_REFIRE = 0x100, /* came due again while its procedure ran: handed off when that run ends */
};

typedef orv_uint32_t orv_timeout_flags_t;
enum : orv_timeout_flags_t {
    ORV_TIMEOUT_FLAG_ABSOLUTE = 1, /* `first` is a time, not a span from now */
    ORV_TIMEOUT_FLAG_PERIODIC = 2, /* re-armed after each firing, `interval` not zero */
};

typedef orv_sock_disp_q_t orv_user_timeout_alt_dispatch_data_t;

/* On the stack of the thread running the timeout. */
typedef struct orv_timeout_running_context_s {
    orv_thread_id_t tm_thread_id;
    orv_bool_t tm_initialized; /* cleared when the element is torn down by its own procedure */
} orv_timeout_running_context_t;

/* Owned by the caller, usually embedded in the caller's record. */
typedef struct orv_user_timeout_s {
    orv_timespec_t interval;
    orv_timespec_t fire_time;
    orv_timeout_status_t status;
    orv_user_timeout_alt_dispatch_data_t sched;
    orv_timeout_running_context_t *tm_running;
    union {
        orv_timer_wheel_elem_t twe;
        struct {
            orv_pairing_heap_node_t node;
            orv_uint64_t seq; /* arming order, which decides between equal fire times */
        } fg;
    } link;
} orv_timeout_t;

/* ---- elements ---------------------------------------------------------- */

/* Zeroes the element. The engine must be started. */
void _orv_timeout_elem_init(orv_timeout_t *tm, const char *file, int line);
/* Tears the element down: it must not be in the heap or the wheel; a
 * running procedure is told through its running context; afterwards the
 * element is marked cancelled. */
void _orv_timeout_elem_uninit(orv_timeout_t *tm, const char *file, int line);
#define orv_timeout_elem_init(tm) _orv_timeout_elem_init((tm), ORV_FILE_LINE)
#define orv_timeout_elem_uninit(tm) _orv_timeout_elem_uninit((tm), ORV_FILE_LINE)
/* Shutdown-list form of orv_timeout_elem_uninit. */
void orv_timeout_elem_uninit_auto(void *tm_arg);

/* In the heap or the wheel (not when only handed off or running). */
orv_bool_t orv_timeout_is_enqueued(orv_timeout_t *tm);
/* The element's invariants, under the engine lock. */
void orv_timeout_elem_debug_sanity(orv_timeout_t *tm);
void _orv_timeout_sanity_check(const char *file, int line);

/* ---- arming (asserts: not in the heap or wheel, valid times) ----------- */

/* On the wheel at the seconds of the fire time (the heap when the wheel is
 * switched off); a periodic interval must be valid and not zero. */
void orv_timeout_add(orv_timeout_proc_t proc, void *arg1, void *arg2, orv_timespec_t first, orv_timespec_t interval,
                     orv_timeout_flags_t flags, orv_timeout_t *tm);
/* In the heap, with nanosecond precision. */
void orv_timeout_add_fine_grain(orv_timeout_proc_t proc, void *arg1, void *arg2, orv_timespec_t first,
                                orv_timespec_t interval, orv_timeout_flags_t flags, orv_timeout_t *tm);
/* When due, signals signal_cond and broadcasts broadcast_cond (either may
 * be null) on the dispatch thread, under the engine lock; a signal nobody
 * waits for is lost, as with any condition. */
void orv_timeout_cond(orv_cond_t *signal_cond, orv_cond_t *broadcast_cond, orv_timespec_t first,
                      orv_timespec_t interval, orv_timeout_flags_t flags, orv_timeout_t *tm);
void orv_timeout_cond_fine_grain(orv_cond_t *signal_cond, orv_cond_t *broadcast_cond, orv_timespec_t first,
                                 orv_timespec_t interval, orv_timeout_flags_t flags, orv_timeout_t *tm);

/* ---- control ------------------------------------------------------------ */

/* Afterwards the procedure is not running and will not run again (from
 * its own procedure: returns at once, and it will not run again). */
void orv_timeout_cancel(orv_timeout_t *tm);
/* Afterwards the procedure will not start again but may still be running
 * on another thread. */
void orv_timeout_cancel_noblock(orv_timeout_t *tm);
/* An armed timeout whose time is ahead moves to the heap, due now. */
void orv_timeout_fire_asap(orv_timeout_t *tm);
/* The earliest fine-grained timeout, or null. */
orv_timeout_t *orv_timeout_fg_list_first(void);
/* Whether one-second timeouts use the wheel (set while options apply). */
void orv_timeout_tw_enable_set(orv_bool_t tw_enable);

/* ---- engine internals used by the worker pool and the dispatch thread --- */

/* Engine lock held, by the dispatch thread before it sleeps: fire every
 * fine-grained timeout due at cur_tm, then advance the wheel to it. The
 * thread must next look at the heap no later than the earliest timeout
 * left in it is due: later arming kicks it only for an earlier one. */
void orv_timeout_run_no_gettime(const orv_timespec_t *cur_tm);
/* Runs one due timeout; true when the dispatch thread must be kicked (the
 * caller kicks it). */
orv_bool_t orv_timeout_call_timeout_disp(orv_timeout_t *tm, const orv_timespec_t *cur_time, orv_bool_t lock_held);
/* Wakes the dispatch thread. */
void orv_sys_timeout_proc_kick(void);

/* ---- layer start and stop ---------------------------------------------- */

orv_status_t orv_timeout_init(void);
orv_status_t orv_timeout_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_timeout_shutdown(void);
void orv_timeout_shutdown_auto(void *ignored);
orv_bool_t orv_timeout_check_initted(void);

/* Runs a shutdown list; when it takes longer than max_run_time the process
 * ends (panic_flag: through a panic, else through the emergency exit). A
 * null max_run_time runs it without a limit, after a warning. */
void _orv_shutdown_list_run_with_timeout(orv_shutdown_list_t *list, int verbose_flag, orv_bool_t panic_flag,
                                         const orv_timespec_t *max_run_time, const char *list_name,
                                         const char *file, int line);
#define orv_shutdown_list_run_with_timeout(list, verbose, panic, max, name) \
    _orv_shutdown_list_run_with_timeout((list), (verbose), (panic), (max), (name), ORV_FILE_LINE)
