/*
 * The worker pool: a fixed number of threads, "korvfs_thpool", taking
 * entries from the one dispatch queue of net/orv_sock_global.h and running
 * them: due callback timeouts, alternate dispatches and socket callbacks.
 *
 * Invariants:
 * - Each queued entry runs exactly once, on one worker, in the order the
 *   workers remove them; work runs without the dispatch lock, under the
 *   entry's context id.
 * - The pool size is fixed while the pool runs; it comes from
 *   orv_net_auto_opts.npool, and a size of 0 is raised to 1 (a pool
 *   without workers would never run what is queued).
 * - Stopping lets the workers run what is still queued; the last stop finds
 *   the queue empty (asserted).
 */
#pragma once

#include "common/orv_types.h"
#include "net/orv_sock_global.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

orv_status_t orv_sched_init(void);
orv_status_t orv_sched_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_sched_shutdown(void);
void orv_sched_shutdown_auto(void *ignored);
orv_bool_t orv_sched_check_initted(void);

/* Before the start: the size the next start uses. While running: the same
 * size is accepted silently, another one is refused with a warning. */
void orv_sched_set_thread_pool_size(orv_uint32_t count);
/* Before the start: the rounds of a pause an idle worker spends looking
 * for the next entry before it sleeps (ORV_SCHED_SPIN_ROUNDS unless set).
 * 0 where threads take turns on one processor, as the simulation's fibers
 * do: nothing can queue an entry while a worker spins, and the unlock and
 * relock around the spin stay as they are. */
#define ORV_SCHED_SPIN_ROUNDS 400u
void orv_sched_set_spin_rounds(orv_uint32_t rounds);
/* The pool size while the pool runs, else 0. */
extern orv_uint32_t orv_sock_sys_global_thread_count;

/* Queues a timeout's own entry (type 2, owner flag) and wakes one worker. */
void orv_sched_timeout_enq(orv_sock_disp_q_t *elem);
/* Takes the entry off the queue; true when it was still there. */
orv_bool_t orv_sched_timeout_del(orv_sock_disp_q_t *elem);
/* Queue primitives, dispatch lock held. enq appends (the caller signals
 * disp_cond); deq removes the head (null when empty); del removes e when
 * queued and tells whether it did. */
void orv_sock_sys_sched_enq(orv_sock_disp_q_t *e);
orv_sock_disp_q_t *orv_sock_sys_sched_deq(void);
orv_bool_t orv_sock_sys_sched_del(orv_sock_disp_q_t *e);
/* Dispatch lock held, after queueing: how many idle workers the caller
 * must signal on disp_cond (after dropping the lock, so that the woken
 * worker does not at once block on it) for every queued entry to have a
 * worker awake or on its way. A worker already signalled, one spinning for
 * work, or one still running that takes the next entry before it waits, is
 * not woken again; the count returned is taken as signalled. */
orv_uint32_t orv_sched_wakeups_locked(void);
/* Signals n workers on disp_cond; no lock needed. */
void orv_sched_signal_workers(orv_uint32_t n);
/* A worker that ran a socket's read callback may stay with the socket and
 * run the callback for its next data itself (net/generic's disp_func).
 * park: true, the worker counted as parked, when nothing is queued and all
 * but two workers at most are parked (so a pool of one or two never
 * parks); goes_on: nothing is queued, the parked worker may wait again;
 * unpark ends it. No lock needed. */
bool orv_sched_park(void);
bool orv_sched_park_goes_on(void);
void orv_sched_unpark(void);

/* Freelist initialisation of a new entry: marked free, flags 0; 0. */
orv_status_t orv_sock_generic_dqe_initproc(void *arg, void *rock);
