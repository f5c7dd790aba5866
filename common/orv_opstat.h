/*
 * Operation statistics: every layer counts its operations and their
 * durations (in cycle-counter ticks) in an orv_opstat_t the same way.
 *
 * Concurrency: `started` changes only by atomic adds and subtracts, so
 * begins and aborts from many threads count exactly; the end-of-operation
 * updates are relaxed loads and stores and the reset plain writes: no lock
 * and no locked instruction, so the owner of an opstat whose ends can race
 * protects it or accepts lost updates.
 */
#pragma once

#include "common/orv_types_wire.h"

typedef struct orv_timer_snapshot_cc64_s {
    orv_uint64_t cc; /* a cycle-counter reading */
} orv_timer_snapshot_cc64_t;

/* The two readings around one operation. */
typedef struct orv_timer_cc64_s {
    orv_timer_snapshot_cc64_t start;
    orv_timer_snapshot_cc64_t end;
} orv_timer_cc64_t;

/* timer (optional): its start reading; opstat (optional): one more
 * started operation. */
void orv_opstat_begin_op(orv_timer_cc64_t *timer, orv_opstat_t *opstat);
/* timer (optional): its end reading; then as orv_opstat_end_op_notimer. */
void orv_opstat_end_op(orv_timer_cc64_t *timer, orv_opstat_t *opstat, orv_bool_t successful);
/* Counts one finished operation of duration end - start of timer (0
 * without one) as successful or not: its count, longest and cumulative
 * duration. */
void orv_opstat_end_op_notimer(const orv_timer_cc64_t *timer, orv_opstat_t *opstat, orv_bool_t successful);
/* One started operation less (opstat optional). */
void orv_opstat_abort_op(orv_opstat_t *opstat);
/* Adds every counter of addend to sum, the longest durations included. */
void orv_opstat_add(orv_opstat_t *sum, const orv_opstat_t *addend);
/* Every counter 0 except started, which keeps the operations still in
 * flight (started - successful - unsuccessful, not below 0). */
void orv_opstat_reset(orv_opstat_t *opstat);
