/*
 * The aggregation machine: one pass over one segment of a RAID request.
 * It makes the segment's stripes and one graph per stripe, gives back the
 * tokens the pass will not use (all but one when it used none), runs the
 * graph list and, with the full-write optimisation, the full-write graph,
 * and folds the outcome into the request's result record.
 *
 * States: INIT -> CREATE_STRIPES -> CREATE_DAG_LIST -> RUN_DAG_LIST ->
 * RUN_DAG_LIST_DONE -> DONE; a failure jumps to DONE with its status.
 *
 * References: while RUN_DAG_LIST runs, `agg_machine_ref_cnt` counts the
 * parties still to finish (the state itself, the graph list's callback
 * and the full-write graph); they and `agg_machine_rc` change only under
 * `op_lock`, and the party that drops the last one moves the machine on,
 * so RUN_DAG_LIST_DONE and DONE run exactly once.
 *
 * A watchdog fires 420 s after the pass started and reports, once, a pass
 * that has not finished.
 */
#pragma once

#include "common/orv_timeout.h"
#include "storage/sam/raid/orv_sam_raid_dag.h"

inline constexpr orv_uint32_t ORV_SAM_RAID_WATCHDOG_SECONDS = 420;

extern orv_freelist_t *orv_sam_raid_op_freelist;

/* The operation-record freelist, on sl. */
orv_status_t orv_sam_raid_aggregation_init(orv_shutdown_list_t *sl);

/* Runs the request's current pass: its status, or 55 when it goes on
 * asynchronously (it then ends in orv_sam_raid_agg_machine_closure). A
 * request that already has a pass resumes it. */
orv_status_t orv_sam_raid_agg_machine(orv_sam_packed_args_t *packed);

/* The graph list's completion callback. */
void orv_sam_raid_agg_machine_run_dag_list_closure(orv_sam_packed_args_t *packed, orv_status_t status);
/* The full-write graph's completion callback. */
void orv_sam_raid_agg_machine_fwo_dag_closure(orv_sam_raid_dag_t *dag, orv_sam_raid_dag_list_t *dag_list,
                                              orv_sam_packed_args_t *packed, orv_status_t status);
/* Builds the full-write stripe and graph from the gathered lists; the
 * list's status when a graph of it failed. */
orv_status_t orv_sam_raid_prepare_for_full_write_launch(orv_sam_raid_op_t *raid_op, orv_sam_packed_args_t *packed);
/* The watchdog's report (tm the firing timer, or null). */
void orv_sam_raid_debugging_proc(orv_timeout_t *tm, void *raid_op, void *ignored);

/* Where a pass that went asynchronous reports its end: the operation
 * loop's orv_sam_raid_agg_machine_closure (tests watch it here). */
extern void (*orv_sam_raid_agg_machine_async_end)(orv_sam_packed_args_t *packed, orv_status_t status);

/* The watchdog's timer; tests put a clock of their own behind it. */
extern void (*orv_sam_raid_watchdog_arm)(orv_timeout_t *tm, orv_timeout_proc_t proc, void *arg,
                                         orv_timespec_t first, orv_timespec_t interval);
/* Stops the timer: afterwards its procedure does not run (from the
 * procedure itself: returns at once). */
extern void (*orv_sam_raid_watchdog_cancel)(orv_timeout_t *tm);
/* Tears the timer down once stopped. */
extern void (*orv_sam_raid_watchdog_uninit)(orv_timeout_t *tm);

/* The graph of the full-write stripe: the non-redundant write (tests put
 * their own here). */
extern orv_sam_raid_dag_builder_t orv_sam_raid_full_write_dag_builder;
