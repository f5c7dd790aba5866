/*
 * Timer queue: lets the operations of one owner sleep whole seconds before
 * they continue, without a thread per sleeping operation. Delayed
 * operations sit on the queue's timer wheel; a periodic timeout runs the
 * wheel every 2 s while anything is queued. When a delay ends, a
 * synchronous waiter is woken, an asynchronous operation is re-dispatched
 * on the socket layer's alternate-dispatch pool. The owner can abort all
 * its operations at once.
 *
 * Every call except instantiate and deinstantiate is made with the
 * owner's mutex held; the wheel-run timeout takes it too.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_timer_wheel.h"
#include "common/orv_types.h"
#include "net/orv_sock_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_timer_queue_op_s orv_timer_queue_op_t;

enum : orv_uint32_t {
    ORV_TIMER_QUEUE_MODE_ASYNC = 1,
    ORV_TIMER_QUEUE_MODE_SYNC = 2,
    ORV_TIMER_QUEUE_DELAY_MIN = 1,
    ORV_TIMER_QUEUE_DELAY_MAX = 600,
    ORV_TIMER_QUEUE_RUN_INTERVAL = 2,
};

/* Continuation of an asynchronous operation whose delay ended (or that was
 * aborted), on the alternate-dispatch pool without the owner's mutex. */
typedef void (*orv_timer_queue_fn_t)(void *arg, orv_timer_queue_op_t *op);

typedef struct orv_timer_queue_s {
    const char *name;
    orv_mutex_t *mutex;
    const orv_uint32_t *enabled;
    orv_timer_queue_op_t *oldest, *newest; /* outstanding operations */
    orv_cond_t deactivate_cond;
    orv_timeout_t tw_run_timeout;
    orv_bool_t tw_run_timeout_active;
    orv_cond_t tw_run_timeout_active_cond;
    orv_uint32_t in_wheel;
    orv_timer_wheel_t *tw;
    orv_shutdown_list_t *shutdown_list;
} orv_timer_queue_t;

struct orv_timer_queue_op_s {
    orv_timer_queue_fn_t fn;
    void *arg;
    orv_uint32_t mode;
    orv_timer_queue_op_t *prev, *next;
    orv_timer_queue_t *timerq;
    orv_sock_alt_dispatch_data_t dispatch;
    orv_bool_t waiting;
    orv_cond_t delay_cond;
    orv_uint32_t *aborted;
    void *owner_data;
    orv_timer_wheel_elem_t twe;
    orv_bool_t in_wheel;
};

orv_status_t orv_timer_queue_init(void);
void orv_timer_queue_shutdown(void);
orv_status_t orv_timer_queue_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_timer_queue_check_initted(void);

orv_status_t orv_timer_queue_instantiate(orv_timer_queue_t *q, const char *name, orv_mutex_t *mutex,
                                         const orv_uint32_t *enabled, orv_shutdown_list_t *owner_sl);
/* Waits for the wheel-run timeout to stop and for the outstanding list to
 * empty; the owner cleared its enabled flag first. */
void orv_timer_queue_deinstantiate(orv_timer_queue_t *q);

orv_status_t orv_timer_queue_op_init(orv_timer_queue_op_t *op, void *arg, orv_uint32_t mode, orv_timer_queue_fn_t fn,
                                     void *owner_data, orv_uint32_t *aborted);
void orv_timer_queue_op_clean(orv_timer_queue_op_t *op);
void orv_timer_queue_op_enqueue_outstanding(orv_timer_queue_t *q, orv_timer_queue_op_t *op);
void orv_timer_queue_op_dequeue_outstanding(orv_timer_queue_op_t *op);
void orv_timer_queue_op_set_mode(orv_timer_queue_op_t *op, orv_uint32_t mode);
/* Puts the operation on the wheel for *delay seconds (0 counts as 1, more
 * than 600 as 600). */
void orv_timer_queue_insert(orv_timer_queue_op_t *op, const orv_uint32_t *delay);
/* The wheel's status: 0 when the operation was still in it. */
orv_status_t orv_timer_queue_op_remove(orv_timer_queue_op_t *op);
void orv_timer_queue_wait_on_cond(orv_timer_queue_op_t *op);
/* Stops early when the signal policy reports an interrupting signal; the
 * operation then stays in the wheel until the caller removes it. */
void orv_timer_queue_wait_on_cond_impsig_ok(orv_timer_queue_op_t *op);
void orv_timer_queue_abort_all(orv_timer_queue_t *q);

/* The signal check of the signal-aware wait: the platform's (below) unless
 * a test installs its own; null puts the platform's back. Returns the
 * check it replaced (null for the platform's). */
typedef orv_bool_t (*orv_interrupted_impsig_proc_t)(void);
orv_interrupted_impsig_proc_t orv_timer_queue_set_impsig_proc(orv_interrupted_impsig_proc_t proc);
orv_bool_t orv_timer_queue_interrupted(void);

/* The platform's part, one form per build (timerq/linux/): whether the
 * calling task has an interrupting signal pending (the user form never
 * does), and a wait on the condition that such a signal also ends (the
 * user form is the plain wait). */
orv_bool_t orv_timer_queue_sys_interrupted(void);
void orv_timer_queue_sys_cond_wait_impsig(orv_cond_t *cond, orv_mutex_t *mutex);
