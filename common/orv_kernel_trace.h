/*
 * The pseudo-device's trace sub-device 'x': a trace collector (ringdump)
 * drains a trace buffer into its own memory and cancels a waiting
 * collection. Only the 32-byte record passes through the device's kernel
 * copy; the collected bytes go straight to the caller's buffer named in it.
 */
#pragma once

#include <stddef.h>

#include "common/orv_kernel_kmod.h"
#include "common/orv_types.h"

#define ORV_KERNEL_TRACE_SUBDEV_IDENT 'x'
/* Read and write, 32 bytes, 'x', 1. */
#define ORV_KERNEL_TRACE_IOC_COLLECT 0xC0207801u
/* Read, 4 bytes, 'x', 2. */
#define ORV_KERNEL_TRACE_IOC_CANCEL 0x80047802u

/* Native little-endian, no padding. */
typedef struct orv_kernel_trace_collect_s {
    orv_uint32_t trace_id;       /* in */
    orv_uint32_t flags;          /* in: collect flags (4 is always added) */
    orv_uint64_t buf;            /* in: the caller's destination */
    orv_uint32_t length;         /* in: its size in bytes */
    orv_uint32_t bytes_returned; /* out */
    orv_uint32_t seqno;          /* out: this call's collect sequence number */
    orv_int32_t status;          /* out: the collect's status */
} orv_kernel_trace_collect_t;
static_assert(sizeof(orv_kernel_trace_collect_t) == 32);
static_assert(offsetof(orv_kernel_trace_collect_t, buf) == 8);
static_assert(offsetof(orv_kernel_trace_collect_t, bytes_returned) == 20);
static_assert(offsetof(orv_kernel_trace_collect_t, status) == 28);

typedef struct orv_kernel_trace_cancel_s {
    orv_uint32_t trace_id;
} orv_kernel_trace_cancel_t;
static_assert(sizeof(orv_kernel_trace_cancel_t) == 4);

extern orv_kernel_pdev_subdev_t orv_kernel_trace_subdev;

/* Fills orv_kernel_trace_subdev and registers it; the registration's
 * status. */
orv_status_t orv_kernel_trace_ioctl_init(void);
void orv_kernel_trace_ioctl_shutdown(void);
/* Cancel: 2 when the trace layer is stopped, else the cancel's status.
 * Collect: 2 when stopped (the record untouched), else 0 with the
 * collect's status in the record. Any other command: 19. */
orv_status_t orv_kernel_trace_ioctl(void *user_data, orv_uint32_t command, void *record, orv_uint32_t *out_word);
