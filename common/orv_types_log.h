/*
 * Hand-written printers of three generated record types: the time stamp
 * (one "~T" line), the database serial (one 64-bit number, hi then lo)
 * and the operation statistics record (counts and durations in one
 * line). The generated printers of records that hold them call these with
 * a nested prefix. Declared in common/orv_types_wire.h.
 */
#pragma once

#include "common/orv_types_wire.h"

/* Processor cycles per second by which operation durations (kept in
 * cycles) become times; set by the time layer once it has measured the
 * cycle counter. While it is 0 durations print as 0. */
extern orv_uint64_t orv_opstat_cycles_per_sec;

/* The duration of cycles at orv_opstat_cycles_per_sec. */
orv_timespec_t orv_opstat_cycles_to_timespec(orv_uint64_t cycles);
