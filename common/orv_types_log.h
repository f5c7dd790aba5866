/*
 * Hand-written printers of three generated record types: the time stamp
 * (one "~T" line), the database serial (one 64-bit number, hi then lo)
 * and the operation statistics record (counts and durations in one
 * line). The generated printers of records that hold them call these with
 * a nested prefix. Declared in common/orv_types_wire.h.
 */
#pragma once

#include "common/orv_types_wire.h"

/* The duration of cycles at the process's cycle rate,
 * orv_timer_cycles_per_sec_64 (measured when the common library starts; a
 * program printing statistics counted elsewhere sets it to their rate
 * first). While it is 0 durations print as 0. */
orv_timespec_t orv_opstat_cycles_to_timespec(orv_uint64_t cycles);
