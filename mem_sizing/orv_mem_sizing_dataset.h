/*
 * The debug-data set "mem_sizing.kernel": the kernel module's measured
 * memory-sizing record, read (never written) as its 212-byte wire form.
 * The caller owns the record and keeps it filled; the set reads it under
 * no lock, since nothing changes it once it is filled.
 */
#pragma once

#include "mem_sizing/orv_mem_sizing_marshall_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

#define ORV_MEM_SIZING_MEASURED_KERNEL_DATASET "mem_sizing.kernel"

/* Registers the set over *record (the registry must be started); with a
 * shutdown list its removal is registered there. The registry's status:
 * 9 when the name is taken. */
orv_status_t orv_mem_sizing_measured_kernel_register(orv_mem_sizing_measured_kernel_t *record,
                                                     orv_shutdown_list_t *shutdown_list);
