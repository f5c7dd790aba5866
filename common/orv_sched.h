/*
 * The worker pool "korvfs_thpool": a fixed number of threads that take
 * elements from the one dispatch queue of orv_sock_global_info (FIFO) and
 * run them: alternate dispatches, socket events (through
 * orv_sock_generic_disp_func_p) and timeouts.
 *
 * Invariants: the queue is read and changed only under disp_mutex; each
 * element runs exactly once on one thread; an element without the OWNED
 * flag goes back to disp_q_fl (marked free) after it ran.
 */
#pragma once

#include "common/orv_types.h"
#include "net/orv_sock_global.h"

/* The layer pattern: the first start creates the queue, its mutex,
 * condition and element freelist and npool threads (from
 * orv_net_auto_opts.npool; 0 is raised to 1), and waits until all run; the
 * last stop ends the threads once the queue is empty. */
orv_status_t orv_sched_init(void);
void orv_sched_shutdown(void);
orv_bool_t orv_sched_check_initted(void);

/* Before the start: sets orv_net_auto_opts.npool. While running, a
 * different count only logs a warning. */
void orv_sched_set_thread_pool_size(orv_uint32_t count);

/* Queue primitives; the caller holds disp_mutex. */
void orv_sock_sys_sched_enq(orv_sock_disp_q_t *elem);
orv_sock_disp_q_t *orv_sock_sys_sched_deq(void);
orv_bool_t orv_sock_sys_sched_del(orv_sock_disp_q_t *elem);

/* Freelist constructor of a dispatch element: marked free. */
orv_status_t orv_sock_generic_dqe_initproc(void *item, void *rock);
