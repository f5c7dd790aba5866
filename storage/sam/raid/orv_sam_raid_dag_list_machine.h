/*
 * The graph-list machine: launches the graphs of one RAID pass one after
 * the other, lets them run concurrently once launched, holds back the
 * next graph while one waits for its stripe lock (so stripe locks are
 * asked for strictly in list order), counts the graphs in flight, keeps
 * the first failure and reports the list's status.
 *
 * While it launches, the machine holds a guard in `inflight_count`, so an
 * early completion cannot resume it; only the party that brings the count
 * to 0 moves the list to DONE. While a head waits for its lock the machine
 * has returned, and only the fire-next callback resumes it.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_dag.h"

/* Runs the list of raid_op: its status when every graph finished inside
 * the call (no callback follows), else 55 and callback(packed, status)
 * later. */
orv_status_t orv_sam_raid_dag_list_machine_start(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_list_cb_t callback);
/* Runs the machine from its current state. */
orv_status_t orv_sam_raid_dag_list_machine(orv_sam_raid_op_t *raid_op);
/* The `done_cb` of every graph the machine launches. */
void orv_sam_raid_dag_list_dag_done_cb(orv_sam_raid_dag_t *dag, orv_sam_raid_dag_list_t *dag_list,
                                       orv_sam_packed_args_t *packed, orv_status_t status);
/* A graph whose head waited has started its first level: launch the next. */
void orv_sam_raid_dag_list_fire_next_dag_cb(orv_sam_raid_dag_t *dag);
